// teilmodellklasse: base of every process submodel (evapotranspiration, snow
// and glacier, interception, irrigation, radiation correction, regional
// superposition, unsaturated zone, groundwater, surface routing, silting-up,
// discharge routing and special output).
//
// It adds to modelobject what all submodels share:
// - the module's own control-file section: the flow control parameter (0
//   switches the module off, otherwise it selects the method) and the time
//   interval in minutes; an active module's constructor reads on from there;
// - the per-step hook RunStep with the progress line, and the sub-step count;
// - the solar geometry of the step (pure formulas in kernel/solar.h);
// - per-module tracer storage (storage and flux grids, zone sums, statistics);
// - three mixing formulas for solute concentrations;
// - the report of a floating-point exception raised by the SIGFPE handler;
// - the zone ranking of "zonegrid_soilmodel" used by the snow and soil models.
//
// The set-up record every submodel constructor takes, CommonSetup, is in
// kernel/commonsetup.h.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dataflow.h"
#include "kernel/modelobj.h"
#include "kernel/solar.h"

struct GridStoreEntry;    // kernel/gridstore.h
struct StatisticsRecord;  // kernel/statistic.h
class zonalstatistic;     // kernel/statistic.h
class landuse_entry;      // parameter tables
class soil_entry;
struct multilayer_landuse_entry;

// Dump options of the command line ("-dumpmode[:<maximum>]",
// "-closeAfterDump", "-repairAfterDump"), handed by the driver to every
// submodel (the modules with storage files use them).
struct DumpOptions
{
    bool dumpMode = false;
    bool closeAfterDump = false;
    bool repairAfterDump = false;
    long maxDumpFiles = 0;  // 0: no limit
};

// One tracer of the "[substance_transport]" table, as the modules need it.
// The driver fills a table of count + 1 records (index 0 unused) from the
// configuration's tracer table.
struct TracerSettings
{
    std::string name;  // three characters, lower case
    int radioactive = 0;
    int evaporating = 0;
    double minConcentration = 0.0;
    double maxConcentration = 0.0;
    double halfLife = -9999.0;  // days; -9999 for a stable tracer
    double groundwaterInitial = 0.0;
    double soilInitial = 0.0;
    double decayFactor = 1.0;         // per step of the module, set by InitTracers for radioactive tracers
    std::string path;                 // directory (or path prefix) of the tracer's files
    std::string statisticsExtension;  // extension of the statistics files
    std::string gridExtension;        // extension of the storage grid files
    int statisticsCode = 0;
    int gridCode = 0;
};

// Tracer storage of one tracer in one module.
struct TracerStore
{
    std::vector<ZoneRecord> zoneSums;    // zones 0 .. numZones: sums, code, share, sum
    ZoneRecord* zoneSumsData = nullptr;  // the pointer the statistics table reads through
    std::unique_ptr<zonalstatistic> statistics;
    std::string statisticsFileName;
    std::string storageFileName;
    int storageIndex = 0;                   // GridStore entry of "concstor_tracer_<i>_<module>"
    double** storage = nullptr;             // owned by the module
    int fluxIndex = 0;                      // GridStore entry of "concflux_tracer_<i>_<module>"
    double** flux = nullptr;                // owned by the module
    double** inputConcentration = nullptr;  // input concentration grid, set by the module (borrowed)
};

// Result of the zone ranking of a zone grid. Zones are numbered 1 .. count in
// ascending order of their codes; record 0 holds the catchment.
struct RankedZones
{
    double** grid = nullptr;        // the ranked zone grid (borrowed from the GridStore)
    std::vector<ZoneRecord> table;  // records 0 .. count
    std::vector<int> indexByCode;   // codes 0 .. highestCode, 0 for a code not in the grid
    int count = 0;
    int highestCode = 0;
    std::string fileName;                        // the zone grid's file
    std::vector<std::pair<int, int>> firstCell;  // zones 0 .. count: the first cell (row, column), row by row
};

// Zone ranking of one zone grid (control thread only). Cells of the rows 1 ..
// nrows within each row's active columns (all columns 1 .. ncols when
// activeColumns is null) that are not nodata count; a value is rounded to the
// nearest integer code. Records: f(1) weighted cell count (relative cell area,
// or 1 without relCellArea), f(2) cell count, f(3) code, f(4) share of the
// weighted total (record 0: catchment area in km2 for a cell size in metres),
// f(5) weighted cell count; the first cell of each zone. Errors: code outside 0 .. 32767 (3), more than
// 16000 zones or more than 10000 subbasins (4), no valid cell (7).
RankedZones RankZoneGrid(double** grid, int nrows, int ncols, const ColumnRange* activeColumns, double nodata,
                         double** relCellArea, double cellsize, const std::string& fileName,
                         const std::string& moduleName, DiagnosticsLog& log);

// The mixing formulas of solute concentrations (pure).
inline double MixProductOf(double a, double b) { return a * b; }
// Weighted mean of two concentrations; 0 when the weights add up to 0.
inline double MixWeightedMeanOf(double a, double b, double p, double q)
{
    return p + q == 0.0 ? 0.0 : (a * p + b * q) / (p + q);
}
// a b / (b - d); 0 when b equals d.
inline double MixRatioOf(double a, double b, double d) { return b - d == 0.0 ? 0.0 : a * b / (b - d); }

// The time interval a module's section may give, minutes: from a minute
// (the module's step is the whole minutes of its interval) to 31 days (the
// longest step whose sub-steps and routing registers the modules size).
inline constexpr double kShortestTimeInterval = 1.0;
inline constexpr double kLongestTimeInterval = 44640.0;

class teilmodellklasse : public modelobject
{
public:
    // Reads the section "[<name>]" of the control file: flow control
    // parameter and time interval. A missing section stops the run with 17
    // when `required`, and switches the module off silently otherwise. A time
    // interval shorter than the shift of "[output_interval]" stops with 63; a
    // control file that cannot be opened with 28. Errors are thrown as
    // ModelError after their FATAL message. An active module's control file
    // stays open, positioned after the time-interval line, for the derived
    // constructor; an inactive module's file is closed.
    teilmodellklasse(const CommonSetup& setup, const std::string& name, int* errorOut, int defaultSubSteps,
                     bool required, int initialError = 0);
    ~teilmodellklasse() override;
    teilmodellklasse(const teilmodellklasse&) = delete;
    teilmodellklasse& operator=(const teilmodellklasse&) = delete;

    virtual int IsActive() const { return flowControl; }
    // The module's on/off, the one test every caller makes of the flow
    // control parameter: 0 is off, every other value (a negative one too) on.
    bool IsOn() const { return IsActive() != 0; }
    // Time interval in minutes, truncated to an integer.
    virtual int GetTimeStep() const { return static_cast<int>(timeInterval); }
    virtual int GetSubSteps() const { return subSteps; }
    virtual void SetSubSteps(int count) { subSteps = count; }

    // Reports a floating-point exception flagged by the SIGFPE handler, with
    // the caller's context values; clears a flag that was reported before.
    virtual void ReportFpe(int i1, int i2, int i3, int i4, double a1, double a2, double a3, double a4,
                           double a5);

    // Solar geometry at the object's reference meridian (see kernel/solar.h).
    virtual double SolarDeclination(int day, int month) const;
    virtual double EquationOfTime(int day, int month) const;
    virtual double SolarElevation(int day, int month, double lat, double lon, double hour) const;
    virtual void SolarAzimuth(int day, int month, double& azimuth, double& elevation, double lat, double lon,
                              double hour) const;
    virtual double IlluminationCosine(double sunAzimuth, double sunZenith, double slopeAzimuth,
                                      double slopeAngle) const;
    // Sunrise and sunset in hours; on a polar day and in a polar night 24 and
    // 0, told apart by the result.
    virtual solar::DayKind SunriseSunset(int day, int month, double& rise, double& set, double lat,
                                         double lon) const;
    // Splits the current step into daylight and night (stored in the members
    // sunrise .. nightFlag below).
    virtual void DaylightFraction();

    // Creates the tracer storage of the module: per tracer the zone sums, a
    // statistics table with its file and header, and the storage and flux
    // grids registered in the GridStore. `table` holds records 1 .. count;
    // the module keeps its own copy (with the decay factor for its own time
    // step). A module that is switched off creates nothing. Errors come back
    // through `error` (103 for anything that is not an integer code).
    virtual void InitTracers(int* error, int count, const TracerSettings* table, StatisticsRecord* records,
                             int recordCount);
    virtual double MixProduct(double a, double b) const { return MixProductOf(a, b); }
    virtual double MixWeightedMean(double a, double b, double p, double q) const
    {
        return MixWeightedMeanOf(a, b, p, q);
    }
    virtual double MixRatio(double a, double b, double d) const { return MixRatioOf(a, b, d); }
    // Finishes the tracer statistics, releases and frees the tracer grids.
    virtual void FreeTracers();

    // The dump options of the command line (kept in dumpOptions).
    virtual void SetDumpOptions(const DumpOptions& options) { dumpOptions = options; }
    // Writes what the module's statistics tables still buffer (at the end of
    // the run and before a dump); nothing by default.
    virtual void FlushStatistics() {}

    // Per-step hook: stores the step date and writes the progress line.
    // Overrides call it first.
    virtual void RunStep(const StepDate& date);

    // What the module's set-up bindings cannot show of its step's data flow
    // (kernel/dataflow.h): grids of other modules it writes into, and grids
    // it reads only in a later stage of its step. Nothing by default.
    virtual DataFlowNotes DataFlow() const { return {}; }

    // Ranks "zonegrid_soilmodel" (RankZoneGrid). Code 33 when the grid is
    // missing.
    void RankZones(RankedZones& result);

    // Copies the source grid into `target` at every active cell where the
    // mask grid holds data (GridStore indices). Nothing when target is null.
    void CopyMaskedCells(int sourceIndex, int maskIndex, double** target);

    // Lets the SIGFPE handler raise this module's flag (the unsaturated zone
    // registers as the guard). Unregistered by the destructor.
    void EnableFpeReports(bool isGuard);

    // True when the progress line is due at this hour.
    bool ProgressDue(std::int64_t hour) const;
    // Start of a step: keeps the date and, when due, writes the progress line
    // "<module> <day>.<month>.<year> <hour>. h (time of meteo data)<note>".
    void StartStep(const StepDate& date, const std::string& note = std::string());

    // ---- fields ------------------------------------------------------------
    int flowControl = 0;      // 0: module off; otherwise its method
    double timeInterval = 0;  // minutes
    double stepsPerDay = 0;   // 1440 / time interval
    int subSteps = 0;

    double** zoneGrid = nullptr;       // GridStore entry 1 (the soil model puts its ranking here)
    double** elevationGrid = nullptr;  // GridStore entry 2

    volatile std::sig_atomic_t fpeFlag = 0;  // 0 nothing pending, 1 raised, 2 reported

    const double pi = solar::kPi;
    double equationOfTimeTable[14] = {};

    // results of DaylightFraction for the current step
    double sunrise = 0;  // hours, 0 .. 24
    double sunset = 0;
    double nightBeforeSunrise = 0;  // hours of the step
    double nightAfterSunset = 0;
    double nightFraction = 0;
    double daylightFraction = 0;
    int nightFlag = 0;

    // tracers (index 1 .. tracerCount; index 0 unused)
    int tracerCount = 0;
    std::vector<TracerSettings> tracerTable;
    std::vector<std::unique_ptr<TracerStore>> tracers;
    int tracerReadFlag = 0;  // 1: the storage grids are read from their files (warm start)

    DumpOptions dumpOptions;  // set by SetDumpOptions

protected:
    // Closes the control file; failure: "FATAL: error closing " and 11.
    void CloseControlFileChecked();
    // Installs a soil model's own zone ranking in place of the configuration's
    // zone set: its zone grid, table and code index (borrowed from `zones`,
    // which the module keeps for the run).
    void UseRankedZones(RankedZones& zones);

private:
    void ReleaseTracerMemory();
    bool fpeRegistered_ = false;
};
