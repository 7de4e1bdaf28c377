// CommonSetup: the one set-up record of a run. The configuration fills its
// shared settings when it hands them over (config/defltuzr.h,
// ConfigSettings), the driver adds what it owns and hands the record to every
// submodel constructor. Each model object keeps the record it was given whole
// and reads it through modelobject::Setup(); only named setters of the base
// change it (the configuration filling the record it produces, a soil model
// installing its own zone set, the driver moving the end of the run). A new
// shared setting is one field here and one line in the hand-over.
#pragma once

#include <cstdint>
#include <string>

class DiagnosticsLog;     // kernel/diaglog.h
struct StatisticsRecord;  // kernel/statistic.h
struct GridStoreEntry;    // kernel/gridstore.h
struct ZoneRecord;        // kernel/modelobj.h
struct ColumnRange;       // kernel/modelobj.h
struct SpinUpTable;       // kernel/spinuptable.h
namespace stateset
{
class StateSet;  // kernel/stateset.h
}
class landuse_entry;  // parameter tables
class soil_entry;
struct multilayer_landuse_entry;

// A date as the meteorological data stamp it: the one date type of the run.
// The driver hands the step's date to every submodel's RunStep (and the other
// step entry points), the base keeps it (modelobject::Date()); the start and
// end of the run are two of them. Every field is a small number: the period
// of the control file is bounded when it is read (years 0 .. 9999, hours
// within +-100000), and a data row whose date does not fit is a bad row.
struct StepDate
{
    int hour = 0;
    int day = 0;
    int month = 0;
    int year = 0;
};

// The date of four numbers read as wide integers that their reader has
// bounded to the range of the fields.
inline StepDate BoundedDate(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year)
{
    return StepDate{static_cast<int>(hour), static_cast<int>(day), static_cast<int>(month),
                    static_cast<int>(year)};
}

// The common set-up values: filled by the configuration's hand-over and the
// driver, kept by the driver and handed to every submodel constructor.
// Everything is borrowed; the configuration (or the driver) owns it for the
// whole run.
struct CommonSetup
{
    DiagnosticsLog* log = nullptr;
    std::string controlFile;  // the preprocessed copy of the control file

    // the driver's table of statistics records (200 entries)
    StatisticsRecord* statisticsRecords = nullptr;
    int statisticsRecordCount = 200;

    // [coordinates]: position of the catchment and the local time
    double latitude = 0.0;           // degrees north
    double longitude = 0.0;          // degrees east
    double referenceMeridian = 0.0;  // meridian of the local standard time, degrees east
    double localTimeShift = 0.0;     // shift of data time to local time, hours

    // [output_interval]
    int progressInterval = 1;   // hours between progress lines (1: every step)
    double shiftMinutes = 0.0;  // from the hour stamp of the meteorological data to the step end

    // grid geometry
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;
    double nodata = -9999.0;
    int ncols = 0;
    int nrows = 0;
    int firstRow = 1;  // first and last active row
    int lastRow = 0;
    ColumnRange* activeColumns = nullptr;  // rows 1 .. nrows

    // [output_list]: zone codes in entries 1 .. outputListCount
    int outputListCount = 0;
    const int* outputList = nullptr;

    GridStoreEntry* gridStore = nullptr;

    // the states of the run's end, written as one set (the driver's; none:
    // every state goes straight to its file)
    stateset::StateSet* stateSet = nullptr;

    // zone set of the configuration
    ZoneRecord* zoneTable = nullptr;  // records 0 .. numZones
    int* zoneIndexByCode = nullptr;   // codes 0 .. maxZoneCode
    int numZones = 0;
    int maxZoneCode = 0;

    // region set of the configuration
    int numRegions = 0;
    int maxRegionCode = 0;
    double** regionTable = nullptr;
    int* regionIndexByCode = nullptr;

    // model time
    StepDate start;
    StepDate end;

    // parameter tables (records 0 .. N)
    landuse_entry* landuseTable = nullptr;
    soil_entry* soilTable = nullptr;
    multilayer_landuse_entry* multilayerTable = nullptr;

    // output format flags and directories
    bool writeAsciiGrids = false;
    bool writeDoubleGrids = false;
    std::string inputDirectory;
    std::string outputDirectory;

    // the three arrays of the active-cell set-up
    double** mpiRegions = nullptr;
    double** mpiHelper = nullptr;
    double** mpiHalo = nullptr;

    // SpinUp
    int spinUpMode = 0;
    SpinUpTable* spinUpTable = nullptr;
};

// A record that names only the control file: the set-up of the objects that
// read the control file before the rest of the record exists (the
// configuration itself).
inline CommonSetup ControlFileSetup(const std::string& path)
{
    CommonSetup setup;
    setup.controlFile = path;
    return setup;
}
