// Parameter tables of the configuration: reading the multilayer land-use,
// land-use, soil and irrigation tables, replacing the codes of the land-use,
// soil and irrigation grids by table indices, the land-use layer grids, and
// releasing all of it at the end of the run.
//
// After the code replacement every module finds a cell's parameters by
// taking the cell value as an index into the table (records 1 .. N).
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "config/defltuzr.h"
#include "kernel/gridlabels.h"
#include "kernel/stateset.h"

namespace
{
constexpr double kEmptyLayer = -9999.0;
const std::string kFrameLine = std::string(71, '-') + "\n";

// Texts and code of one kind of code check.
struct CodeCheckTexts
{
    const char* checking;   // log line before the check
    const char* replacing;  // log line before the replacement, followed by the grid's file name
    const char* subject;    // FATAL message: what the missing code is
    const char* tail;       // FATAL message: after the grid's label
    int errorCode;
};

const CodeCheckTexts kLanduseTexts = {"1.: checking codes in land use grid",
                                      "2.:replacing codes in land use grid ", "land use ",
                                      ")\nis not present in the land use table in the control file \n", 31};
const CodeCheckTexts kMultilayerTexts = {
    "1.: checking codes in land use grid", "2.:replacing codes in land use grid ", "land use ",
    ")\nis not present in the multilayer-landuse-table in the control file \n", 311};
const CodeCheckTexts kSoilTexts = {"1.: checking soil type codes", "2.:replacing soil type codes ",
                                   "soil type ", ")\nis not present in the control file \n", 32};
const CodeCheckTexts kIrrigationTexts = {
    "1.: checking codes in irrigation grid", "2.:replacing codes in irrigation grid ", "irrigation type ",
    ")\nis not present in the irrigation table in the control file \n", 31};

// Checks that every code of the grid inside the catchment is the code of a
// record 1 .. N (codes[k] is the code of record k), then replaces every code
// by its record index. Cells are matched by their code truncated towards
// zero, the same test for the check and the replacement; the replacement
// compares a copy of the grid, so that replacements never chain. With
// positiveOnly (irrigation) cells holding 0 or less are not checked.
void CheckAndReplaceCodes(defaultini& config, int storeIndex, const std::vector<int>& codes,
                          const CodeCheckTexts& texts, bool positiveOnly)
{
    GridStoreEntry& entry = config.Setup().gridStore[storeIndex];
    double** grid = entry.data;
    if (!grid) return;
    DiagnosticsLog& log = *config.log;
    const int rows = config.Setup().nrows;
    const int cols = config.Setup().ncols;
    const double nodata = config.Setup().nodata;
    double** zone = config.Setup().gridStore[1].data;
    const int n = static_cast<int>(codes.size()) - 1;
    const std::size_t width = static_cast<std::size_t>(cols) + 1;

    // scratch copy of the codes as they are before any replacement
    std::vector<double> original((static_cast<std::size_t>(rows) + 1) * width, 0.0);
    auto at = [&](int r, int c) -> double& { return original[static_cast<std::size_t>(r) * width + c]; };

    LogMessage(log, texts.checking);
    for (int r = 1; r <= rows; ++r)
    {
        for (int c = 1; c <= cols; ++c)
        {
            const double value = grid[r][c];
            at(r, c) = value;
            if (!zone || !(zone[r][c] > nodata)) continue;
            if (positiveOnly && !(value > 0)) continue;
            const double code = std::trunc(value);
            bool found = false;
            for (int k = 1; k <= n && !found; ++k) found = codes[static_cast<std::size_t>(k)] == code;
            if (!found)
                ThrowFatal(log, texts.errorCode, "\n", kFrameLine, texts.subject, value, " in grid ",
                           entry.fileName, " (", entry.shortName, texts.tail, kFrameLine, "\n");
        }
    }

    LogMessage(log, texts.replacing, entry.fileName);
    for (int k = 1; k <= n; ++k)
    {
        const int code = codes[static_cast<std::size_t>(k)];
        if (code == k) continue;
        LogMessage(log, code, " replaced by ", k, " ...");
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                if (std::trunc(at(r, c)) == code) grid[r][c] = k;
    }
    SyncGridAfterWrite(&config, storeIndex, grid);
    SyncGridBeforeOutput(&config, storeIndex, grid);
}

// Code of a parameter-table record as written in the control file.
template <class Entry>
int RecordCode(const Entry& e)
{
    return e.code;
}
int RecordCode(const landuse_entry& e) { return e.GetLanduseCode(); }

// Codes of a parameter table by record index (element 0, the record of the
// entry count, holds 0), as the code checks compare them with a grid.
template <class Entry>
std::vector<int> TableCodes(const std::vector<Entry>& table)
{
    std::vector<int> codes(table.empty() ? 1 : table.size(), 0);
    for (std::size_t k = 1; k < table.size(); ++k) codes[k] = RecordCode(table[k]);
    return codes;
}

// The land-use codes named by the multilayer entries must all be in the
// land-use table; then they are replaced by land-use table indices, matched
// against the codes as written.
void CheckMultilayerLayerCodes(defaultini& config)
{
    DiagnosticsLog& log = *config.log;
    const double nodata = config.Setup().nodata;
    const std::vector<int> landuseCodes = TableCodes(config.LanduseTable());
    const int n = static_cast<int>(landuseCodes.size()) - 1;
    std::vector<multilayer_landuse_entry>& table = config.MultilayerTable();
    const int m = static_cast<int>(table.size()) - 1;

    for (int j = 1; j <= m; ++j)
    {
        const multilayer_landuse_entry& entry = table[static_cast<std::size_t>(j)];
        for (int k = 1; k <= entry.layerCount && k < static_cast<int>(entry.writtenLayerCodes.size()); ++k)
        {
            const int code = entry.writtenLayerCodes[static_cast<std::size_t>(k)];
            if (!(code > nodata))
            {
                // an empty layer, allowed above the first
                if (k == 1)
                    ThrowFatal(
                        log, 312, "\n\n", kFrameLine,
                        "Error: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid "
                        "entry (not 9999 or larger):\nHere, line ",
                        j, " contains ", code, " as first layer code.\n", kFrameLine, "\n");
                continue;
            }
            bool found = false;
            for (int i = 1; i <= n && !found; ++i) found = landuseCodes[static_cast<std::size_t>(i)] == code;
            if (!found)
                ThrowFatal(
                    log, 312, "\n", kFrameLine, "Error: not all layer codes from landuse ", entry.code,
                    " from MultiLayer_Landuse-Table\nare present in the landuse-table in the control file: "
                    "Here, code ",
                    code, " is missing.\n", kFrameLine, "\n");
        }
    }

    for (int k = 1; k <= n; ++k)
    {
        const int code = landuseCodes[static_cast<std::size_t>(k)];
        if (code == k) continue;
        for (int j = 1; j <= m; ++j)
        {
            multilayer_landuse_entry& entry = table[static_cast<std::size_t>(j)];
            const int layers =
                std::min<int>(entry.layerCount, static_cast<int>(entry.writtenLayerCodes.size()) - 1);
            for (int q = 1; q <= layers; ++q)
            {
                if (entry.writtenLayerCodes[static_cast<std::size_t>(q)] != code) continue;
                entry.layerCodes[static_cast<std::size_t>(q)] = k;
                LogMessage(log, "Code replacement in MultiLayer-Landuse ", j, ": changed Layer-Code #", q,
                           " from ", code, " to ", k);
            }
        }
    }
}
}  // namespace

// ---------------------------------------------------------------------------
// reading the tables

void defaultini::ReadMultilayerLanduse(int /*modelKind*/)
{
    const bool found = ReadMultilayerLanduseTable(*this, multilayerTable);
    multilayerTableRef = found ? multilayerTable.data() : nullptr;
}

void defaultini::ReadLanduseTable(int kind)
{
    landuseTable = ::ReadLanduseTable(*this, kind);
    landuseTableRef = landuseTable.data();

    // Leaf fall of "DynamicPhenology_4" moves the fix point DP4_SPSLF and the
    // one after it: both must exist.
    const int n = static_cast<int>(landuseTable.size()) - 1;
    for (int i = 1; i <= n; ++i)
    {
        const landuse_entry& e = landuseTable[static_cast<std::size_t>(i)];
        if (e.GetMethod() != kLanduseMethodDynPhen4) continue;
        const int s = e.GetDP4_SPSLF();
        const int points = e.GetFixPointCount();
        if (s < 1 || s > points - 1)
            ThrowFatal(*log, 29, "landuse table code ", e.GetLanduseCode(), ": parameter \"DP4_SPSLF\" is ",
                       s, ", but it must name a fix point from 1 to ", points - 1,
                       " (the fix point of the start of leaf fall, followed by one more)");
    }
}

void defaultini::ReadSoilTable(int kind)
{
    soilTable = ::ReadSoilTable(*this, kind);
    soilTableRef = soilTable.data();
}

void defaultini::ReadIrrigationTable(int kind)
{
    // only torvi-richards irrigates
    irrigationTable.clear();
    irrigationTableRef = nullptr;
    if (kind <= 1) return;
    irrigationSwitch = ReadIrrigationSections(*this, monthLengths, irrigationTable);
    if (irrigationSwitch != 0) irrigationTableRef = irrigationTable.data();
}

void defaultini::ReportIrrigationRuleError(int position) { ThrowIrrigationRuleError(*log, position); }

bool defaultini::HasMultilayerTable() const { return multilayerTableRef != nullptr; }

// ---------------------------------------------------------------------------
// code replacement

void defaultini::CheckLanduseCodes(int storeIndex)
{
    if (storeIndex <= 0 || processNumber != 0)
    {
        if (storeIndex > 0)
        {
            SyncGridAfterWrite(this, storeIndex, Setup().gridStore[storeIndex].data);
            SyncGridBeforeOutput(this, storeIndex, Setup().gridStore[storeIndex].data);
        }
        return;
    }
    if (HasMultilayerTable())
    {
        CheckAndReplaceCodes(*this, storeIndex, TableCodes(multilayerTable), kMultilayerTexts, false);
        CheckMultilayerLayerCodes(*this);
        return;
    }
    CheckAndReplaceCodes(*this, storeIndex, TableCodes(landuseTable), kLanduseTexts, false);
}

void defaultini::CheckSoilCodes(int storeIndex)
{
    if (storeIndex <= 0) return;
    soilTypesGrid = Setup().gridStore[storeIndex].data;
    if (processNumber != 0) return;
    CheckAndReplaceCodes(*this, storeIndex, TableCodes(soilTable), kSoilTexts, false);
}

void defaultini::CheckIrrigationCodes(int storeIndex)
{
    if (storeIndex <= 0) return;
    irrigationCodesGrid = Setup().gridStore[storeIndex].data;
    if (processNumber != 0) return;
    CheckAndReplaceCodes(*this, storeIndex, TableCodes(irrigationTable), kIrrigationTexts, true);
}

// ---------------------------------------------------------------------------
// land-use layer grids

int defaultini::MakeLanduseLayerGrids()
{
    const int layers = multilayerTable.size() > 1 ? multilayerTable[1].layerCount : 0;
    const int landuseIndex = FindGrid(label::kLanduse);
    double** landuse = landuseIndex > 0 ? Setup().gridStore[landuseIndex].data : nullptr;
    landuseLayers.assign(static_cast<std::size_t>(layers) + 1, nullptr);
    landuseLayers[0] = landuse;
    if (!landuse) return layers;

    if (FindFreeGridEntry() == 0)
        ThrowFatal(*log, 12, "no free grid found in memory (at position ", kGridStoreLimit, ")\n");

    double** zone = Setup().gridStore[1].data;
    const int n = static_cast<int>(multilayerTable.size()) - 1;
    for (int l = 1; l <= layers; ++l)
    {
        const int index = FindFreeGridEntry();
        const std::string label = "landuse" + std::to_string(l);
        double** grid = RegisterNewGrid(index, label, label);
        landuseLayers[static_cast<std::size_t>(l)] = grid;

        for (int r = 1; r <= Setup().nrows; ++r)
        {
            for (int c = 1; c <= Setup().ncols; ++c)
            {
                const bool catchment = zone && zone[r][c] > Setup().nodata &&
                                       (!Setup().mpiRegions || Setup().mpiRegions[r][c] == processNumber);
                if (!catchment)
                {
                    grid[r][c] = Setup().nodata;
                    continue;
                }
                const double m = std::trunc(landuse[r][c]);
                if (m < 1 || m > n)
                {
                    grid[r][c] = kEmptyLayer;
                    continue;
                }
                grid[r][c] = multilayerTable[static_cast<std::size_t>(m)].LayerCode(l);
            }
        }
    }
    return layers;
}

// ---------------------------------------------------------------------------
// release

void defaultini::ReleaseParameterTables()
{
    for (multilayer_landuse_entry& e : multilayerTable) e.Release();
    multilayerTable.clear();
    landuseTable.clear();
    soilTable.clear();
    for (irrigation_entry& e : irrigationTable) e.Release();
    irrigationTable.clear();
    multilayerTableRef = nullptr;
    landuseTableRef = nullptr;
    soilTableRef = nullptr;
    irrigationTableRef = nullptr;
    landuseLayers.clear();
    soilTypesGrid = nullptr;
    irrigationCodesGrid = nullptr;

    // The per-cell fix points of dynamic phenology are kept for a later run:
    // layer 1's stack once more under the file name with "_End" appended.
    const LanduseParameterGrids grids = landuseParameters.Release();
    topmodelGrids = TopmodelSoilGrids();
    const int index = grids.endStackIndex;
    if (index > 0 && index < kGridStoreSize && Setup().gridStore && Setup().gridStore[index].levelData)
    {
        const stateset::EndOfRunWrite endOfRun(Setup().stateSet);
        WriteStack(Setup().gridStore[index].fileName + "_End", Setup().gridStore[index].levelData,
                   grids.fixPointLevels, Setup().writeAsciiGrids, Setup().writeDoubleGrids);
    }
}

// ---------------------------------------------------------------------------
// the land-use parameter grids: the configuration's calls, answered by its
// collaborator (config/landuseparams.cpp)

void defaultini::MakeLanduseParameterGrids(int layerCount) { landuseParameters.Make(*this, layerCount); }

void defaultini::UpdateLanduseParameters(const StepDate& date, double stepMinutes)
{
    landuseParameters.Update(*this, date, stepMinutes);
}

void defaultini::UpdateLanduseParametersAndSoilStorage(const StepDate& date, double stepMinutes,
                                                       double** soilStorageOld,
                                                       double** saturatedSoilPartition,
                                                       double** inactiveFieldCapacity,
                                                       double** inactiveSoilMoisture)
{
    landuseParameters.UpdateWithSoilStorage(
        *this, date, stepMinutes,
        TopmodelRootZoneStores{soilStorageOld, saturatedSoilPartition, inactiveFieldCapacity,
                               inactiveSoilMoisture});
}

void defaultini::DynamicPhenologyStep(int dayOfYear, int layerCount)
{
    landuseParameters.AdvancePhenology(*this, dayOfYear, layerCount);
}

// The root zone of a TOPMODEL cell moves with the day's root depth: the
// storages it leaves or enters keep their water.
SoilStorageShift ShiftSoilStorage(const SoilStorageShift& before, double newAvailableSoilMoisture)
{
    SoilStorageShift s = before;
    const double a = before.availableSoilMoisture;
    const double a1 = newAvailableSoilMoisture;
    // Without available soil moisture before or after there is nothing to
    // move: the cell keeps its storages.
    if (!(a > 0) || !(a1 > 0)) return s;
    const double ic = before.inactiveFieldCapacity;
    const double im = before.inactiveSoilMoisture;
    // An inactive storage of negative capacity (as an earlier version could
    // leave it below a root zone without fillable pores) holds no water the
    // roots could take or share: the cell keeps its storages until the soil
    // step has given that storage's deficit back to the saturated zone.
    if (ic < 0.0) return s;
    if (a1 > a && ic + a >= a1)
    {
        // the roots grow into the inactive storage and take its water along
        s.soilStorage = (before.soilStorage * a + (a1 - a) * im) / a1;
        s.inactiveFieldCapacity = ic - (a1 - a);
    }
    else if (a1 > a)
    {
        // the roots grow through the whole inactive storage and beyond, into
        // soil whose water the model does not hold: the root zone keeps the
        // water of both storages
        s.soilStorage = (before.soilStorage * a + im * ic) / a1;
        s.inactiveFieldCapacity = 0.0;
        s.inactiveSoilMoisture = 1.0;
    }
    else if (a1 < a)
    {
        // the roots withdraw: the soil left behind keeps its water in the
        // inactive storage
        s.inactiveSoilMoisture = (im * ic + (a - a1) * before.soilStorage) / (ic + a - a1);
        s.inactiveFieldCapacity = ic + (a - a1);
    }
    s.saturatedPartition = (before.saturatedPartition - 1.0) * a / a1 + 1.0;
    s.availableSoilMoisture = a1;
    return s;
}
