// Construction order, the section "[soil_model]" with its per-subbasin table,
// and the accessors the driver calls.
#include "soil/bodenmod.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/statistic.h"
#include "kernel/stringformat.h"
#include "kernel/subbasinblock.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"

bodenmodellklasse::bodenmodellklasse(int* errorOut, const CommonSetup& setup, const std::string& section)
    : teilmodellklasse(setup, section, errorOut, 1, true)
{
    ConstructGuarded(errorOut,
                     [&]
                     {
                         if (!IsActive()) return;
                         LogMessage(*log, "file bodenmod, compiled at ", __DATE__, " ", __TIME__);
                         try
                         {
                             ReadSectionHead();
                             // the soil model's own zone set replaces the configuration's
                             RankZones(soilZones);
                             UseRankedZones(soilZones);
                             for (std::vector<ZoneRecord>* acc : {&accSD, &accQI, &accQBB})
                             {
                                 *acc = soilZones.table;
                                 for (ZoneRecord& r : *acc) r.f(1) = r.f(2) = r.f(5) = 0.0;
                             }
                             LookUpInputGrids();
                             BuildFlowTimeDistribution();
                             CreateStatisticsTables();
                             ReadZoneTable();
                             // [soil_model]: 1 reads the state grids and the storage section, 0 cold start
                             readStorageFlag = ReadInt("read control parameter for storage grids for ");
                             // [soil_model]: storage content file (input directory for reading, output for
                             // writing)
                             storageFileName = ReadWord("name of the storage content file ");
                             CloseControlFileChecked();
                             RegisterOwnGrids();
                             if (readStorageFlag == 1) ReadAvailableSoilMoistureState();
                             InitialiseZones();
                             SetUpGlacierZones();
                             ReadLakeModel("[lake_model]");
                             if (readStorageFlag != 0) ReadSoilStorage();
                             sdAsRead.clear();
                             SetUpSlopeStability();
                         }
                         catch (...)
                         {
                             DetachOwnGrids();
                             throw;
                         }
                     });
}

void bodenmodellklasse::DetachOwnGrids()
{
    for (int& index : gridIndex)
        if (index > 0)
        {
            ReleaseGrid(index);
            index = 0;
        }
}

bodenmodellklasse::~bodenmodellklasse()
{
    DetachOwnGrids();
    // never thrown from here: a table whose last rows fail has written its message
    for (SoilStatisticsTable& t : stats)
    {
        try
        {
            t.table.Finish();
        }
        catch (...)
        {
        }
    }
}

void bodenmodellklasse::ReadSectionHead()
{
    const std::string sec = " [" + moduleName + "]";
    // [soil_model]: 2 adds the delayed baseflow, any other value runs without it
    method = ReadInt("Methode fuer" + sec);
    struct GridLine
    {
        OwnGrid grid;
        const char* name;
        const char* code;
    };
    // [soil_model]: file name and write code of each state and flux grid
    const GridLine lines[] = {
        {kSD, "Name des Saettigungsdefizit-Grids fuer", "Writegrid Saettigungsdefizit in"},
        {kSUZ, "Name des SUZ-Grids fuer", "Writegrid Drainage in"},
        {kSIF, "Name des SIF-Grids fuer", "Writegrid Drainage in"},
        {kSBia, "Name des SBia-Grids fuer", "Writegrid SBia-Grid in"},
        {kNFKia, "Name des nFKia-Grids fuer", "Writegrid nFKia-Grid in"},
        {kSSP, "Name des SSP-Grids fuer", "Writegrid SSP-Grid in"},
        {kQD, "Name des QD-Grids fuer", "Writegrid QD-Grid in"},
        {kQI, "Name des QI-Grids fuer", "Writegrid QI-Grid in"},
    };
    for (const GridLine& l : lines)
    {
        gridFileName[l.grid] = ReadWord(l.name + sec);
        gridWriteCode[l.grid] = ReadInt(l.code + sec);
    }
    // [soil_model]: the largest direct runoff of each cell, written at the end of the run
    gridFileName[kPeak] = ReadWord("Name des Peakflow-Grids fuer" + sec);
    gridWriteCode[kPeak] = 3;
    gridFileName[kSBold] = "$$sbold_grid$$";
    gridWriteCode[kSBold] = 0;

    // [soil_model]: nine statistics files with their codes; the QBB line is read with either method
    const char* const statKeys[kStatTables] = {
        "Name des QDstatfiles fuer",  "Name des QIstatfiles fuer",  "Name des QBstatfiles fuer",
        "Name des QBstatfiles fuer",  "Name des Qgstatfiles fuer",  "Name des SBstatfiles fuer",
        "Name des SUZstatfiles fuer", "Name des SIFstatfiles fuer", "Name des SDstatfiles fuer"};
    for (int t = 0; t < kStatTables; ++t)
    {
        SoilStatisticsTable& s = stats[static_cast<std::size_t>(t)];
        const std::string key = statKeys[t] + sec;
        if (!controlFile || !textscan::ReadWord(controlFile, s.fileName, 1200) ||
            !ReadIntValueWord(controlFile, s.code, key))
            ControlFileError("[" + moduleName + "]", key);
        textscan::SkipRestOfLine(controlFile);
    }
}

// The baseflow at zero deficit of a subbasin is exp(ln(6e7 dt Tkorr) - mean
// index): a negative transmissivity has no logarithm (the baseflow, the
// runoff and the routed discharge become nan), and one far beyond that of
// the most open karst (about 10 m2/s) is no ground's and overflows. The
// recession parameter m (above 0, refused with its own message) scales the
// topographic index of every cell into the deficit: beyond kLargestM metres
// its millimetres overflow. A negative conductivity scaling, capacity,
// initial content, rate or bypass threshold, or a share outside 0 .. 1,
// takes water out of stores that do not hold it: the routed discharge grows
// from nothing (ranges in soil/topcell.h).
void bodenmodellklasse::CheckZoneParameter(int row, double value, int code) const
{
    ValueRange range{0.0, 0.0};
    if (!topmodel::ZoneParameterLimits(row, range)) return;
    CheckControlValue(log, moduleName,
                      std::string(topmodel::ZoneParameterName(row)) + " of [" + moduleName +
                          "] for subbasin " + std::to_string(code),
                      value, range);  // NaN fails
}

void bodenmodellklasse::ReadZoneTable()
{
    const int n = Setup().numZones;
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    for (std::vector<double>* v :
         {&meanIndex, &Q0, &SDmean, &QB, &QBB, &QBBin, &QDin, &QDzone, &QImean, &QBcMean})
        v->assign(size, 0.0);
    for (std::vector<double>& row : params.rows) row.assign(size, 0.0);
    codes.assign(size, 0.0);
    QgColumns = n + 1;
    qgValues_.assign(2 * (static_cast<std::size_t>(QgColumns) + 1), 0.0);
    qgRows_ = {qgValues_.data(), qgValues_.data() + QgColumns + 1};
    Qg = qgRows_.data();

    SubbasinBlockZones zones;
    zones.count = n;
    zones.highestCode = Setup().maxZoneCode;
    zones.indexByCode = Setup().zoneIndexByCode;
    zones.codeOfZone.assign(size, 0);
    for (int z = 1; z <= n; ++z)
        zones.codeOfZone[static_cast<std::size_t>(z)] = static_cast<int>(Setup().zoneTable[z].f(3));
    SubbasinBlockReader block(controlFile, zones, moduleName, Setup().controlFile, *log);
    // the first column belongs to the zone of the smallest code
    block.ReadCodeRow(FirstCodeRule::SmallestTakesFirstColumn);
    for (int row = 1; row <= topmodel::kZoneParameterRows; ++row)
    {
        block.ReadRow(params[row], topmodel::ZoneParameterName(row),
                      [&](double v, int code)
                      {
                          if (row == topmodel::kRowM && v <= 0.0)
                              ThrowFatal(*log, 1, "recession parameter m for subbasin ", code,
                                         " is negative! (", v, ")\n");
                          CheckZoneParameter(row, v, code);
                          return topmodel::ConvertedZoneParameter(row, v, timeInterval);
                      });
    }
    for (int z = 1; z <= n; ++z) codes[static_cast<std::size_t>(z)] = Setup().zoneTable[z].f(3);
}

// ---------------------------------------------------------------------------
// accessors

void bodenmodellklasse::SelectWaterInput(int interceptionFirstFlag)
{
    if (!IsActive()) return;
    interceptionFirst = interceptionFirstFlag;
    if (waterInput) return;
    const std::string throughfall = "throughfall" + std::to_string(0);
    const int index = interceptionFirst
                          ? RequireOneOf3Grids(label::kSnowcoverOutflow, throughfall, label::kPrecipitation)
                          : RequireOneOf3Grids(throughfall, label::kSnowcoverOutflow, label::kPrecipitation);
    waterInput = Setup().gridStore[index].data;
}

// the runoff goes to routing and snow only at flow control 1; other values run the model without it
double** bodenmodellklasse::GetQg() { return flowControl == 1 ? Qg : nullptr; }

const std::string* bodenmodellklasse::GetStorageFileName() const
{
    return IsOn() ? &storageFileName : nullptr;
}

void bodenmodellklasse::InitTracers(int* error, int count, const TracerSettings* table,
                                    StatisticsRecord* records, int recordCount)
{
    if (error) *error = 0;
    try
    {
        teilmodellklasse::InitTracers(error, count, table, records, recordCount);
    }
    catch (const ModelError& e)
    {
        if (error) *error = e.code;
    }
    catch (...)
    {
        if (error) *error = kNonIntegerExceptionCode;
    }
}

void bodenmodellklasse::FreeTracers() { teilmodellklasse::FreeTracers(); }
