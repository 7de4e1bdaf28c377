// Land-use parameter grids (config/landuseparams.h): set-up, the day-end
// update of the parameters and the vegetation period, dynamic phenology, and
// torvi-topmodel's shift of soil water between the active and the inactive
// storage when the roots deepen or withdraw. The grids change only at the
// step that ends a day, so that between two day ends every module sees the
// same parameters; the phenology sums are updated just before them.
//
// Everything here runs on the time-loop thread, between the modules' steps.
#include "config/landuseparams.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "config/defltuzr.h"
#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/nodata.h"
#include "tables/phenology.h"

namespace
{
constexpr double kNodataMark = -9999.0;

// The grid "temperature" is needed from the first update on.
const char* const kTemperatureLabel = "temperature";

bool IsActive(const defaultini& c, int r, int col)
{
    double** zone = c.Setup().gridStore[1].data;
    if (!zone || !(zone[r][col] > c.Setup().nodata)) return false;
    return !c.Setup().mpiRegions || c.Setup().mpiRegions[r][col] == c.processNumber;
}

// The rows 1 .. nrows over their active columns (every column with
// `allColumns`), in the kit's cell loop.
CellDomain RowsOf(const defaultini& c, bool allColumns)
{
    CellDomain d;
    d.firstRow = 1;
    d.lastRow = c.Setup().nrows;
    d.ncols = c.Setup().ncols;
    d.nodata = c.Setup().nodata;
    d.activeColumns = allColumns ? nullptr : c.Setup().activeColumns;
    return d;
}

// Visits every active cell: the rows 1 .. nrows over their active columns,
// rows handed out to the threads; fn works on its own cell only (a fatal
// error of a cell is thrown after the loop).
template <class Fn>
void ForActiveCells(const defaultini& c, Fn fn)
{
    CellLoop(RowsOf(c, false))
        .ForEachRow(
            [&](int r, ColumnSpan span)
            {
                for (int col = span.first; col <= span.last; ++col)
                    if (IsActive(c, r, col)) fn(r, col);
            });
}

// Table index of a layer-grid value: 0 for nodata and for values that name no
// record.
int LanduseIndex(const std::vector<landuse_entry>& table, double value)
{
    if (!(value > kNodataMark)) return 0;
    const double x = std::trunc(value);
    if (x < 1 || x >= static_cast<double>(table.size())) return 0;
    return static_cast<int>(x);
}

int WriteCodeOf(const GridStoreEntry& e)
{
    const int hundreds = (e.minFlag ? 1 : 0) + (e.maxFlag ? 2 : 0);
    return e.ones + 10 * e.tens + 100 * hundreds + 1000 * e.thousands;
}

[[noreturn]] void NoFreeEntry(defaultini& c)
{
    ThrowFatal(*c.log, 12, "no free grid found in memory (at position ", kGridStoreLimit, ")\n");
}

// Rows of the parameter grids: the active rows and one more on each side.
long FirstGridRow(const defaultini& c) { return std::max(1, c.Setup().firstRow - 1); }
long LastGridRow(const defaultini& c) { return std::min(c.Setup().nrows, c.Setup().lastRow + 1); }

// A grid of this label already in the store (read as a standard or variable
// grid, or a state of an earlier run) is taken as it is; otherwise a
// zero-filled grid is created and registered under the label, file name
// the label, never written.
GridRef FindOrCreateGrid(defaultini& c, const std::string& label)
{
    const int found = c.FindGrid(label);
    if (found > 0) return {found, c.Setup().gridStore[found].data};
    const int index = c.FindFreeGridEntry();
    if (index == 0) NoFreeEntry(c);
    double** grid = c.matrix(1, c.Setup().nrows, 1, c.Setup().ncols, 0);
    c.RegisterOwnedGrid(index, label, grid, label, 0, FirstGridRow(c), LastGridRow(c));
    return {index, grid};
}

// The same for a stack of levels 0 .. lastLevel per cell; `created` tells
// whether its start values must be filled in. withData: the entry also has a
// grid (the value the stack stands for).
GridRef FindOrCreateStack(defaultini& c, const std::string& label, long lastLevel, int writeCode,
                          long firstRow, long lastRow, bool withData, double***& levels, bool& created)
{
    created = false;
    const int found = c.FindGrid(label, true);
    if (found > 0 && c.Setup().gridStore[found].levelData)
    {
        levels = c.Setup().gridStore[found].levelData;
        return {found, c.Setup().gridStore[found].data};
    }
    if (found > 0)
    {
        // a plain grid of that label: it gets its levels here
        GridStoreEntry& e = c.Setup().gridStore[found];
        e.levelData = c.matrix3d(1, c.Setup().nrows, 0, c.Setup().ncols, lastLevel, 0);
        e.levels = lastLevel;
        if (withData && !e.data) e.data = c.matrix(1, c.Setup().nrows, 1, c.Setup().ncols, 0);
        c.NoteRegisteredGrid(found, false);
        levels = e.levelData;
        created = true;
        return {found, e.data};
    }
    const int index = c.FindFreeGridEntry();
    if (index == 0) NoFreeEntry(c);
    double*** stack = c.matrix3d(1, c.Setup().nrows, 0, c.Setup().ncols, lastLevel, 0);
    double** grid = withData ? c.matrix(1, c.Setup().nrows, 1, c.Setup().ncols, 0) : nullptr;
    try
    {
        c.RegisterGrid(index, label, grid, stack, lastLevel, label, writeCode, firstRow, lastRow);
    }
    catch (...)
    {
        c.Free3DMatrix(stack, 1, c.Setup().nrows);
        if (grid) c.FreeMatrix(grid, 1, c.Setup().nrows, 1, c.Setup().ncols);
        throw;
    }
    c.NoteRegisteredGrid(index, true);
    levels = stack;
    created = true;
    return {index, grid};
}

// Value of a layer grid at a cell.
double& At(std::vector<GridRef>& grids, int layer, int r, int col)
{
    return grids[static_cast<std::size_t>(layer)].data[r][col];
}

// Every per-layer grid of a cell that has no land use (or lies outside the
// catchment) gets nodata. Albedo only for a catchment cell of layer 1.
void SetLayerCellNodata(LanduseParameterGrids& g, int layer, int r, int col, bool catchment)
{
    for (std::vector<GridRef>* grids :
         {&g.rootDepth, &g.leafAreaIndex, &g.vegetationCover, &g.canopyResistance, &g.interceptionResistance,
          &g.roughnessLength, &g.vegetationStart, &g.vegetationStop, &g.vegetationDuration})
        At(*grids, layer, r, col) = kNodataMark;
    if (layer == 1)
    {
        g.evaporationResistance.data[r][col] = kNodataMark;
        if (catchment) g.albedo.data[r][col] = kNodataMark;
    }
    if (g.dynamicPhenology)
    {
        for (std::vector<GridRef>* grids : {&g.forcingSum, &g.startDay, &g.chillingSum, &g.forcingThreshold})
            At(*grids, layer, r, col) = kNodataMark;
    }
}

void Clamp(double& v, double low)
{
    if (v < low) v = low;
}

// ---- temperature bookkeeping of dynamic phenology -----------------------------

void LookUpPhenologyInputs(defaultini& c, LanduseParameterGrids& g, bool withMoisture)
{
    if (g.inputsLookedUp) return;
    const int index = c.FindGrid(kTemperatureLabel);
    if (index < 1 || index > 999)
        ThrowFatal(*c.log, 33, "could not find grid with label \"", kTemperatureLabel,
                   "\". \nThis grid must be present (either by interpolating ",
                   "or by reading or as standard grid) for using dynamic phenology");
    g.temperatureIndex = index;
    g.rootZoneSuctionIndex = withMoisture ? c.FindGrid(label::kRootZoneSuction) : 0;
    g.inputsLookedUp = true;
}

// The day's mean temperature grows by each step's share of the day.
void AccumulateTemperature(defaultini& c, const LanduseParameterGrids& g, double stepMinutes)
{
    double** temperature = c.Setup().gridStore[g.temperatureIndex].data;
    double** average = g.temperatureAverage.data;
    if (!temperature || !average) return;
    ForActiveCells(c, [&](int r, int col) { average[r][col] += stepMinutes * temperature[r][col] / 1440.0; });
}

// The last seven daily means move one level down, the day's mean comes in
// at level 1, and the grid value is their mean.
void UpdateSevenDayMean(defaultini& c, LanduseParameterGrids& g)
{
    g.movingAverageDays = std::min(g.movingAverageDays + 1, 7);
    double*** levels = g.movingAverage7Levels;
    double** mean = g.movingAverage7.data;
    double** average = g.temperatureAverage.data;
    if (!levels || !mean || !average) return;
    const double days = g.movingAverageDays;
    ForActiveCells(c,
                   [&](int r, int col)
                   {
                       double* v = levels[r][col];
                       for (int i = 7; i >= 2; --i) v[i] = v[i - 1];
                       v[1] = average[r][col];
                       double sum = 0.0;
                       for (int i = 1; i <= 7; ++i) sum += v[i];
                       mean[r][col] = sum / days;
                   });
    c.UpdateStatisticGrids(g.movingAverage7.index, true, false);
}

void ResetDayTemperature(defaultini& c, const LanduseParameterGrids& g)
{
    double** average = g.temperatureAverage.data;
    if (average) ForActiveCells(c, [&](int r, int col) { average[r][col] = 0.0; });
}

// ---- day end ------------------------------------------------------------------

bool IsDayEnd(const defaultini& c, std::int64_t hour)
{
    return hour + static_cast<std::int64_t>(c.TimeShiftHours()) == 24;
}

void WriteProgressLine(defaultini& c, const StepDate& date)
{
    const int interval = c.ProgressInterval();
    const std::string label = std::string(20 - 17, ' ') + "actual parameters";  // a field 20 wide
    if (interval <= 1)
    {
        LogMessage(*c.log, "INFO: ", label, " ", date.day, ".", date.month, ".", date.year, " ", date.hour,
                   ". h");
        return;
    }
    // the stored hour is that of the previous step
    const std::int64_t shifted = static_cast<std::int64_t>(c.TimeShiftHours()) + c.Date().hour;
    if (shifted % interval == 0)
        LogMessage(*c.log, "INFO: ", label, " ", date.day, ".", date.month, ".", date.year, " ", date.hour,
                   ". h ", "(time of meteo data)");
}

// On the table's reset and write days of the vegetation-period balance every
// registered grid resets, respectively writes, its vegetation-period sum.
void RaiseVegetationFlags(defaultini& c, const StepDate& date)
{
    if (c.LanduseTable().empty()) return;
    const landuse_entry& header = c.LanduseTable()[0];
    const int t = header.DayOfYear(date.day, date.month, date.year);
    const bool reset = header.GetJDVegetationResetForBalance() == t;
    const bool write = header.GetJDVegetationWriteForBalance() == t;
    if (!reset && !write) return;
    for (int i = 1; i < kGridStoreSize && c.Setup().gridStore[i].InUse(); ++i)
    {
        if (reset) c.Setup().gridStore[i].vegResetFlag = 1;
        if (write) c.Setup().gridStore[i].vegOutputFlag = 1;
    }
}

// Every step: the vegetation period counts its steps. At the end of a day
// dayEndCell(r, col) first updates each active cell of the row (its own cell
// only), in the same pass: the day's parameters then start the count, as
// when the update ran as a pass of its own before it.
template <class DayEndCell>
void CountVegetationSteps(defaultini& c, LanduseParameterGrids& g, const DayEndCell& dayEndCell)
{
    const int layers = g.layers;
    double** zone = c.Setup().gridStore[1].data;
    // the active cells count, every cell of the process outside the zone
    // grid is nodata (one pass over the rows: the two sets do not meet)
    CellLoop(RowsOf(c, true))
        .ForEachRow(
            [&](int r, ColumnSpan)
            {
                const ColumnSpan span = RowColumns(c.Setup().activeColumns, r, c.Setup().ncols);
                for (int col = span.first; col <= span.last; ++col)
                    if (IsActive(c, r, col))
                    {
                        dayEndCell(r, col);
                        for (int k = 1; k <= layers; ++k)
                            if (At(g.vegetationStart, k, r, col) >= 0 && At(g.vegetationStop, k, r, col) <= 0)
                                At(g.vegetationDuration, k, r, col) += 1.0;
                    }
                if (!zone) return;
                for (int col = 1; col <= c.Setup().ncols; ++col)
                    if (!(zone[r][col] > c.Setup().nodata) &&
                        (!c.Setup().mpiRegions || c.Setup().mpiRegions[r][col] == c.processNumber))
                        for (int k = 1; k <= layers; ++k) At(g.vegetationDuration, k, r, col) = kNodataMark;
            });
}

void CountVegetationSteps(defaultini& c, LanduseParameterGrids& g)
{
    CountVegetationSteps(c, g, [](int, int) {});
}

// Land-use record of a layer at an active cell. A layer value that names no
// record leaves the cell without vegetation: its day-end parameters of this
// layer (and albedo and soil-evaporation resistance for layer 1) become
// nodata, and there is no record (nullptr).
const landuse_entry* LayerEntryOrNodata(defaultini& c, LanduseParameterGrids& g, int k, int r, int col)
{
    const int x = LanduseIndex(c.LanduseTable(), c.LanduseLayers()[static_cast<std::size_t>(k)][r][col]);
    if (x != 0) return &c.LanduseTable()[static_cast<std::size_t>(x)];
    for (std::vector<GridRef>* grids :
         {&g.rootDepth, &g.leafAreaIndex, &g.vegetationCover, &g.interceptionResistance, &g.canopyResistance,
          &g.roughnessLength, &g.vegetationStart, &g.vegetationStop})
        At(*grids, k, r, col) = kNodataMark;
    if (k == 1)
    {
        g.albedo.data[r][col] = kNodataMark;
        g.evaporationResistance.data[r][col] = kNodataMark;
    }
    return nullptr;
}

// On the day of year that closes the vegetation balance of the land use, the
// vegetation period of the cell starts anew: start and stop unknown (-1),
// duration zero.
void ResetVegetationPeriodOnBalanceDay(LanduseParameterGrids& g, const landuse_entry& e, int t, int k, int r,
                                       int col)
{
    if (t != e.GetJDVegetationResetForBalance()) return;
    At(g.vegetationStart, k, r, col) = -1.0;
    At(g.vegetationStop, k, r, col) = -1.0;
    At(g.vegetationDuration, k, r, col) = 0.0;
}

// Day-end parameters of one layer at an active cell of torvi-richards: the
// parameters whose bit is set follow the table; the clamps apply always.
void UpdateLayerCell(defaultini& c, LanduseParameterGrids& g, int k, int r, int col, int day, int month,
                     int year)
{
    DiagnosticsLog& log = *c.log;
    const landuse_entry* entry = LayerEntryOrNodata(c, g, k, r, col);
    if (!entry) return;
    const landuse_entry& e = *entry;
    const double z = c.Setup().gridStore[2].data ? c.Setup().gridStore[2].data[r][col] : 0.0;
    const int t = e.DayOfYear(day, month, year);
    if (k == 1)
    {
        if (e.UsesInternalParameter(kUseAlbedo))
            g.albedo.data[r][col] = e.AlbedoAtDate(log, day, month, year, k, z, r, col);
        if (e.UsesInternalParameter(kUseEvaporationResistance))
            g.evaporationResistance.data[r][col] =
                e.EvaporationResistanceAtDate(log, day, month, year, k, z, r, col);
    }
    double& rootDepth = At(g.rootDepth, k, r, col);
    double& lai = At(g.leafAreaIndex, k, r, col);
    double& cover = At(g.vegetationCover, k, r, col);
    double& canopy = At(g.canopyResistance, k, r, col);
    double& interception = At(g.interceptionResistance, k, r, col);
    double& roughness = At(g.roughnessLength, k, r, col);
    if (e.UsesInternalParameter(kUseRootDepth)) rootDepth = e.RootDepthAtDay(log, t, k, r, col, z);
    if (e.UsesInternalParameter(kUseLAI)) lai = e.LAIAtDay(log, t, k, r, col, z);
    if (e.UsesInternalParameter(kUseVegetationCover)) cover = e.VegetationCoverAtDay(log, t, k, r, col, z);
    if (e.UsesInternalParameter(kUseCanopyResistance))
        canopy = e.CanopyResistanceAtDate(log, day, month, year, k, z, r, col);
    if (e.UsesInternalParameter(kUseInterceptionResistance))
        interception = e.InterceptionResistanceAtDate(log, day, month, year, k, z, r, col);
    if (e.UsesInternalParameter(kUseRoughnessLength))
        roughness = e.RoughnessLengthAtDay(log, t, k, r, col, z);

    double& start = At(g.vegetationStart, k, r, col);
    double& stop = At(g.vegetationStop, k, r, col);
    ResetVegetationPeriodOnBalanceDay(g, e, t, k, r, col);
    if (start <= 0) start = e.VegetationStartAtDay(log, t, k, r, col, z);
    if (stop < 0) stop = e.VegetationStopAtDay(log, t, k, r, col, z);

    Clamp(rootDepth, 0.01);
    cover = std::min(std::max(cover, 0.0), 1.0);
    Clamp(lai, 0.0);
    Clamp(interception, 0.0);
    if (roughness <= 0) roughness = 0.01;
}

// The same for torvi-topmodel: every parameter from the table.
void UpdateLayerCellAllParameters(defaultini& c, LanduseParameterGrids& g, int k, int r, int col, int day,
                                  int month, int year)
{
    DiagnosticsLog& log = *c.log;
    const landuse_entry* entry = LayerEntryOrNodata(c, g, k, r, col);
    if (!entry) return;
    const landuse_entry& e = *entry;
    const double z = c.Setup().gridStore[2].data ? c.Setup().gridStore[2].data[r][col] : 0.0;
    const int t = e.DayOfYear(day, month, year);
    if (k == 1)
    {
        g.albedo.data[r][col] = e.AlbedoAtDay(log, t, k, r, col, z);
        g.evaporationResistance.data[r][col] =
            e.EvaporationResistanceAtDate(log, day, month, year, k, z, r, col);
    }
    double& rootDepth = At(g.rootDepth, k, r, col);
    double& lai = At(g.leafAreaIndex, k, r, col);
    double& cover = At(g.vegetationCover, k, r, col);
    double& canopy = At(g.canopyResistance, k, r, col);
    double& interception = At(g.interceptionResistance, k, r, col);
    double& roughness = At(g.roughnessLength, k, r, col);
    rootDepth = e.RootDepthAtDay(log, t, k, r, col, z);
    lai = e.LAIAtDay(log, t, k, r, col, z);
    cover = e.VegetationCoverAtDay(log, t, k, r, col, z);
    canopy = e.CanopyResistanceAtDate(log, day, month, year, k, z, r, col);
    interception = e.InterceptionResistanceAtDate(log, day, month, year, k, z, r, col);
    roughness = e.RoughnessLengthAtDay(log, t, k, r, col, z);

    double& start = At(g.vegetationStart, k, r, col);
    double& stop = At(g.vegetationStop, k, r, col);
    ResetVegetationPeriodOnBalanceDay(g, e, t, k, r, col);
    if (start < 0) start = e.VegetationStartAtDate(log, day, month, year, k, z, r, col);
    if (stop < 0) stop = e.VegetationStopAtDay(log, t, k, r, col, z);

    Clamp(rootDepth, 0.01);
    cover = std::min(std::max(cover, 0.0), 1.0);
    Clamp(lai, 0.0);
    Clamp(canopy, 0.0);
    Clamp(interception, 0.0);
    Clamp(roughness, 0.01);
}
}  // namespace

// ---------------------------------------------------------------------------
// set-up

namespace
{
// Set-up, stage 1: what the table asks for.
void NoteWhatTheTableAsks(const std::vector<landuse_entry>& table, LanduseParameterGrids& g)
{
    const int n = static_cast<int>(table.size()) - 1;
    for (int i = 1; i <= n; ++i)
    {
        const landuse_entry& e = table[static_cast<std::size_t>(i)];
        g.fixPointLevels = std::max(g.fixPointLevels, e.GetFixPointCount());
        if (e.GetMethod() >= kLanduseMethodDynPhen1 && e.GetMethod() <= kLanduseMethodDynPhen4)
            g.dynamicPhenology = true;
        if (e.GetMethod() == kLanduseMethodDynPhen3 || e.GetMethod() == kLanduseMethodDynPhen4)
            g.cellFixPoints = true;
    }
}

// Set-up, stage 2: each entry's day of year of the start date (index 1 ..
// n); the start of the phenology of entries that begin the run after their
// latest start day.
std::vector<int> StartDaysOfYear(std::vector<landuse_entry>& table, int startD, int startM, int startY)
{
    const int n = static_cast<int>(table.size()) - 1;
    std::vector<int> d0(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 1; i <= n; ++i)
    {
        landuse_entry& e = table[static_cast<std::size_t>(i)];
        d0[static_cast<std::size_t>(i)] = e.DayOfYear(startD, startM, startY);
        const int method = e.GetMethod();
        if (method != kLanduseMethodDynPhen1 && method != kLanduseMethodDynPhen2 &&
            method != kLanduseMethodDynPhen4)
            continue;
        e.SetPhenologyActive(true);
        if (e.GetMaxStartJDforDP1() < d0[static_cast<std::size_t>(i)])
            e.SetTStart(e.GetMaxStartJDforDP1() - e.GetJulDay(e.GetStartFixPoint() + 1));
    }
    return d0;
}

// Set-up, stage 3: the single grids (albedo, soil-evaporation resistance and
// the temperature grids of dynamic phenology).
void MakeSingleGrids(defaultini& c, LanduseParameterGrids& g)
{
    const int albedo = c.FindGrid(label::kAlbedo);
    if (albedo == 0)
        ThrowFatal(*c.log, 12,
                   "Albedo Grid not found for use within Landuse-Table.\n This grid must be read "
                   "in as standard or variable grid (there, it can be created automatically)");
    g.albedo = {albedo, c.Setup().gridStore[albedo].data};
    g.evaporationResistance = FindOrCreateGrid(c, "SurfaceEvaporationResistance");
    if (!g.dynamicPhenology) return;
    g.temperatureAverage = FindOrCreateGrid(c, "TemperatureAVG");
    g.leafFallDay = FindOrCreateGrid(c, "StartDayOfLeaveFall");
    bool created = false;
    g.movingAverage7 = FindOrCreateStack(
        c, "TemperatureMOVAVG7", 7, WriteCodeOf(c.Setup().gridStore[g.temperatureAverage.index]),
        FirstGridRow(c), LastGridRow(c), true, g.movingAverage7Levels, created);
    // its grid value is the mean itself, not a copy of level 1
    c.Setup().gridStore[g.movingAverage7.index].suppressLevelCopy = 1;
    if (!created) return;
    double** zone = c.Setup().gridStore[1].data;
    for (int r = 1; r <= c.Setup().nrows; ++r)
        for (int col = 1; col <= c.Setup().ncols; ++col)
        {
            const double v = zone && !IsMissing(zone[r][col], c.Setup().nodata) ? 0.0 : kNodataMark;
            if (g.movingAverage7.data) g.movingAverage7.data[r][col] = v;
            for (int level = 0; level <= 7; ++level) g.movingAverage7Levels[r][col][level] = v;
        }
}

// Set-up, stage 4: the grids of layers 1 .. L, handed to the entries of
// dynamic phenology. Gives, per layer, whether its stack of per-cell fix
// points was made here (its start values are still to be filled in).
std::vector<bool> MakeLayerGrids(defaultini& c, LanduseParameterGrids& g, int L)
{
    for (std::vector<GridRef>* grids :
         {&g.rootDepth, &g.vegetationCover, &g.leafAreaIndex, &g.canopyResistance, &g.interceptionResistance,
          &g.roughnessLength, &g.vegetationStart, &g.vegetationStop, &g.vegetationDuration, &g.forcingSum,
          &g.startDay, &g.chillingSum, &g.forcingThreshold, &g.multipleStartTimes})
        grids->assign(static_cast<std::size_t>(L) + 1, GridRef());
    g.forcingSumLayers.assign(static_cast<std::size_t>(L) + 1, nullptr);
    g.startDayLayers.assign(static_cast<std::size_t>(L) + 1, nullptr);
    g.forcingThresholdLayers.assign(static_cast<std::size_t>(L) + 1, nullptr);
    g.fixPointStacks.assign(static_cast<std::size_t>(L) + 1, nullptr);
    std::vector<bool> newStack(static_cast<std::size_t>(L) + 1, false);
    for (int j = 1; j <= L; ++j)
    {
        const std::size_t jj = static_cast<std::size_t>(j);
        const std::string layer = std::to_string(j);
        g.rootDepth[jj] = FindOrCreateGrid(c, "root_depth" + layer);
        g.vegetationCover[jj] = FindOrCreateGrid(c, "vegetation_coverage_degree" + layer);
        g.leafAreaIndex[jj] = FindOrCreateGrid(c, "leaf_area_index" + layer);
        g.canopyResistance[jj] = FindOrCreateGrid(c, "SurfaceCanopyResistance" + layer);
        g.interceptionResistance[jj] = FindOrCreateGrid(c, "SurfaceIntercepResistance" + layer);
        g.roughnessLength[jj] = FindOrCreateGrid(c, "RoughnessLength" + layer);
        g.vegetationStart[jj] = FindOrCreateGrid(c, "VegetationStart" + layer);
        g.vegetationStop[jj] = FindOrCreateGrid(c, "VegetationStop" + layer);
        g.vegetationDuration[jj] = FindOrCreateGrid(c, "VegetationDuration" + layer);
        if (!g.dynamicPhenology) continue;
        g.forcingSum[jj] = FindOrCreateGrid(c, "SumOfForcingUnits" + layer);
        g.startDay[jj] = FindOrCreateGrid(c, "Pheno_start" + layer);
        g.chillingSum[jj] = FindOrCreateGrid(c, "SumOfChillingUnits" + layer);
        g.forcingThreshold[jj] = FindOrCreateGrid(c, "FStar_ForcingThreshold" + layer);
        g.forcingSumLayers[jj] = g.forcingSum[jj].data;
        g.startDayLayers[jj] = g.startDay[jj].data;
        g.forcingThresholdLayers[jj] = g.forcingThreshold[jj].data;
        if (!g.cellFixPoints) continue;
        bool created = false;
        double*** stack = nullptr;
        // written at the end of the run (write code 3) for a later run
        g.multipleStartTimes[jj] = FindOrCreateStack(c, "MultipleStartTimes" + layer, g.fixPointLevels, 3, 1,
                                                     c.Setup().nrows, false, stack, created);
        g.fixPointStacks[jj] = stack;
        newStack[jj] = created;
        if (j == 1) g.endStackIndex = g.multipleStartTimes[jj].index;
    }
    if (!g.dynamicPhenology) return newStack;
    const int n = static_cast<int>(c.LanduseTable().size()) - 1;
    for (int i = 1; i <= n; ++i)
    {
        landuse_entry& e = c.LanduseTable()[static_cast<std::size_t>(i)];
        if (e.GetMethod() < kLanduseMethodDynPhen1 || e.GetMethod() > kLanduseMethodDynPhen4) continue;
        e.SetStartDayGrids(g.startDayLayers.data());
        e.SetForcingThresholdGrids(g.forcingThresholdLayers.data());
        e.SetForcingSumGrids(g.forcingSumLayers.data());
        e.SetFixPointStack(g.cellFixPoints ? g.fixPointStacks.data() : nullptr, g.fixPointLevels);
    }
    return newStack;
}

// Set-up, stage 5 for a new per-cell fix-point list of layer j: it starts
// from the table's days.
void StartFixPointLists(defaultini& c, const LanduseParameterGrids& g, int j, const std::vector<int>& d0)
{
    const std::size_t jj = static_cast<std::size_t>(j);
    double** layerGrid = c.LanduseLayers()[jj];
    double*** stack = g.fixPointStacks[jj];
    double** elevation = c.Setup().gridStore[2].data;
    for (int r = 1; r <= c.Setup().nrows; ++r)
        for (int col = 1; col <= c.Setup().ncols; ++col)
        {
            const int x = IsActive(c, r, col) ? LanduseIndex(c.LanduseTable(), layerGrid[r][col]) : 0;
            if (x > 0)
            {
                const double z = elevation ? elevation[r][col] : 0.0;
                InitialFixPointList(c.LanduseTable()[static_cast<std::size_t>(x)], stack[r][col],
                                    g.fixPointLevels, d0[static_cast<std::size_t>(x)], z);
            }
            else
            {
                for (int level = 1; level <= g.fixPointLevels; ++level) stack[r][col][level] = kNodataMark;
            }
        }
}

// Set-up, stage 5 at a cell of layer j with the land use e: the phenology
// sums that an earlier run did not leave, then the parameters of the start
// date t0 (startD.startM.startY) and their clamps.
void StartValuesOfCell(defaultini& c, LanduseParameterGrids& g, landuse_entry& e, int j, int row, int col,
                       int t0, int startD, int startM, int startY)
{
    double** elevation = c.Setup().gridStore[2].data;
    const double z = elevation ? elevation[row][col] : 0.0;
    const int method = e.GetMethod();
    if (g.dynamicPhenology && (method == kLanduseMethodDynPhen1 || method == kLanduseMethodDynPhen2 ||
                               method == kLanduseMethodDynPhen4))
    {
        double& S = At(g.forcingSum, j, row, col);
        double& P = At(g.startDay, j, row, col);
        double& Ch = At(g.chillingSum, j, row, col);
        double& F = At(g.forcingThreshold, j, row, col);
        if (S < 0) S = 0.0;
        if (P < 0) P = e.GetTStart();
        // chilling sums of an earlier run: the entry's own scheme runs from the start
        if (Ch < 0)
            Ch = 0.0;
        else
            e.SetPhenologyActive(false);
        if (F < 0) F = e.GetFStar();
    }
    DiagnosticsLog& lg = *c.log;
    if (e.UsesInternalParameter(kUseRootDepth))
        At(g.rootDepth, j, row, col) = e.RootDepthAtDay(lg, t0, j, row, col, z);
    if (e.UsesInternalParameter(kUseLAI))
        At(g.leafAreaIndex, j, row, col) = e.LAIAtDay(lg, t0, j, row, col, z);
    if (e.UsesInternalParameter(kUseVegetationCover))
        At(g.vegetationCover, j, row, col) = e.VegetationCoverAtDay(lg, t0, j, row, col, z);
    if (e.UsesInternalParameter(kUseCanopyResistance))
        At(g.canopyResistance, j, row, col) =
            e.CanopyResistanceAtDate(lg, startD, startM, startY, j, z, row, col);
    if (e.UsesInternalParameter(kUseInterceptionResistance))
        At(g.interceptionResistance, j, row, col) =
            e.InterceptionResistanceAtDate(lg, startD, startM, startY, j, z, row, col);
    if (e.UsesInternalParameter(kUseRoughnessLength))
        At(g.roughnessLength, j, row, col) = e.RoughnessLengthAtDay(lg, t0, j, row, col, z);
    double& start = At(g.vegetationStart, j, row, col);
    if (start <= 0) start = e.VegetationStartAtDay(lg, t0, j, row, col, z);
    At(g.vegetationDuration, j, row, col) = 0.0;
    At(g.vegetationStop, j, row, col) = -1.0;
    if (j == 1)
    {
        if (e.UsesInternalParameter(kUseEvaporationResistance))
            g.evaporationResistance.data[row][col] =
                e.EvaporationResistanceAtDate(lg, startD, startM, startY, j, z, row, col);
        if (e.UsesInternalParameter(kUseAlbedo))
            g.albedo.data[row][col] = e.AlbedoAtDate(lg, startD, startM, startY, j, z, row, col);
        Clamp(g.evaporationResistance.data[row][col], 0.0);
    }
    Clamp(At(g.rootDepth, j, row, col), 0.01);
    double& cover = At(g.vegetationCover, j, row, col);
    cover = std::min(std::max(cover, 0.0), 1.0);
    Clamp(At(g.leafAreaIndex, j, row, col), 0.0);
    Clamp(At(g.canopyResistance, j, row, col), 0.0);
    Clamp(At(g.interceptionResistance, j, row, col), 0.0);
    Clamp(At(g.roughnessLength, j, row, col), 0.01);
}
}  // namespace

void LanduseParameters::Make(defaultini& c, int layerCount)
{
    LogMessage(*c.log, "1");
    if (c.LanduseLayers().size() < 2 || layerCount < 1 || c.LanduseTable().empty()) return;
    LanduseParameterGrids& g = grids_;
    g = LanduseParameterGrids();
    const int L = layerCount;
    g.layers = L;
    const int startD = static_cast<int>(c.StartDay());
    const int startM = static_cast<int>(c.StartMonth());
    const int startY = static_cast<int>(c.StartYear());

    NoteWhatTheTableAsks(c.LanduseTable(), g);
    const std::vector<int> d0 = StartDaysOfYear(c.LanduseTable(), startD, startM, startY);
    MakeSingleGrids(c, g);
    const std::vector<bool> newStack = MakeLayerGrids(c, g, L);

    // start values
    for (int j = 1; j <= L; ++j)
    {
        const std::size_t jj = static_cast<std::size_t>(j);
        double** layerGrid = c.LanduseLayers()[jj];
        if (newStack[jj] && g.fixPointStacks[jj]) StartFixPointLists(c, g, j, d0);
        for (long r = FirstGridRow(c); r <= LastGridRow(c); ++r)
        {
            const int row = static_cast<int>(r);
            for (int col = 1; col <= c.Setup().ncols; ++col)
            {
                const bool active = IsActive(c, row, col);
                const int x = active ? LanduseIndex(c.LanduseTable(), layerGrid[row][col]) : 0;
                if (x == 0)
                    SetLayerCellNodata(g, j, row, col, active);
                else
                    StartValuesOfCell(c, g, c.LanduseTable()[static_cast<std::size_t>(x)], j, row, col,
                                      d0[static_cast<std::size_t>(x)], startD, startM, startY);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// per step

void LanduseParameters::Update(defaultini& c, const StepDate& date, double stepMinutes)
{
    LanduseParameterGrids& g = grids_;
    if (g.layers < 1) return;
    if (g.dynamicPhenology)
    {
        LookUpPhenologyInputs(c, g, true);
        AccumulateTemperature(c, g, stepMinutes);
    }
    if (IsDayEnd(c, date.hour))
    {
        WriteProgressLine(c, date);
        if (g.dynamicPhenology) UpdateSevenDayMean(c, g);
        c.SetDate(date);
        const int d = date.day;
        const int m = date.month;
        const int y = date.year;
        if (g.dynamicPhenology) c.DynamicPhenologyStep(GregorianDayOfYear(d, m, date.year), g.layers);
        // the day's parameters, the day's temperature sum started anew and
        // the step counted, cell by cell in one pass
        double** average = g.dynamicPhenology ? g.temperatureAverage.data : nullptr;
        CountVegetationSteps(c, g,
                             [&](int r, int col)
                             {
                                 for (int k = 1; k <= g.layers; ++k)
                                     UpdateLayerCell(c, g, k, r, col, d, m, y);
                                 if (average) average[r][col] = 0.0;
                             });
        RaiseVegetationFlags(c, date);
        return;
    }
    CountVegetationSteps(c, g);
}

void LanduseParameters::UpdateWithSoilStorage(defaultini& c, const StepDate& date, double stepMinutes,
                                              const TopmodelRootZoneStores& stores)
{
    LanduseParameterGrids& g = grids_;
    bool counted = false;
    if (g.dynamicPhenology)
    {
        LookUpPhenologyInputs(c, g, false);
        AccumulateTemperature(c, g, stepMinutes);
    }
    if (IsDayEnd(c, date.hour))
    {
        if (!omp_in_parallel()) WriteProgressLine(c, date);
        if (g.dynamicPhenology) UpdateSevenDayMean(c, g);
        if (g.layers >= 1 && stores.Complete())
        {
            double** soilStorageOld = stores.soilStorageOld;
            double** saturatedSoilPartition = stores.saturatedSoilPartition;
            double** inactiveFieldCapacity = stores.inactiveFieldCapacity;
            double** inactiveSoilMoisture = stores.inactiveSoilMoisture;
            // the phenology of the day of the stored (previous) step date
            const int previousDay = GregorianDayOfYear(c.Date().day, c.Date().month, c.Date().year);
            c.SetDate(date);
            if (g.dynamicPhenology) c.DynamicPhenologyStep(previousDay, g.layers);

            const int d = date.day;
            const int m = date.month;
            const int y = date.year;
            const int asmIndex = c.TopmodelGrids().availableSoilMoisture.data
                                     ? c.TopmodelGrids().availableSoilMoisture.index
                                     : c.FindGrid(label::kAvailableSoilMoisture);
            double** available = asmIndex > 0 ? c.Setup().gridStore[asmIndex].data : nullptr;
            const int storageIndex = c.FindGrid(label::kSoilStorage);
            double** storage = c.SoilStorageGrid()
                                   ? c.SoilStorageGrid()
                                   : (storageIndex > 0 ? c.Setup().gridStore[storageIndex].data : nullptr);
            // the proportion of capacity to root depth, taken at set-up; a
            // grid given only later takes it from the depths before this update
            if (c.TopmodelGrids().capacityPerRootDepth.empty()) c.KeepCapacityPerRootDepth(available);
            // the day's parameters and soil stores and the step counted, cell
            // by cell in one pass
            counted = true;
            CountVegetationSteps(c, g,
                                 [&](int r, int col)
                                 {
                                     // the largest root depth before the update, the first layer's
                                     // unless a later one is strictly deeper
                                     int deepest = 1;
                                     double oldDepth = At(g.rootDepth, 1, r, col);
                                     for (int k = 2; k <= g.layers; ++k)
                                         if (At(g.rootDepth, k, r, col) > oldDepth)
                                         {
                                             oldDepth = At(g.rootDepth, k, r, col);
                                             deepest = k;
                                         }
                                     for (int k = 1; k <= g.layers; ++k)
                                         UpdateLayerCellAllParameters(c, g, k, r, col, d, m, y);
                                     if (!available || !storage) return;
                                     SoilStorageShift before;
                                     before.availableSoilMoisture = available[r][col];
                                     before.soilStorage = storage[r][col];
                                     before.inactiveFieldCapacity = inactiveFieldCapacity[r][col];
                                     before.inactiveSoilMoisture = inactiveSoilMoisture[r][col];
                                     before.saturatedPartition = saturatedSoilPartition[r][col];
                                     const SoilStorageShift after = ShiftSoilStorage(
                                         before,
                                         c.AvailableSoilMoistureAt(r, col, At(g.rootDepth, deepest, r, col)));
                                     available[r][col] = after.availableSoilMoisture;
                                     storage[r][col] = after.soilStorage;
                                     inactiveFieldCapacity[r][col] = after.inactiveFieldCapacity;
                                     inactiveSoilMoisture[r][col] = after.inactiveSoilMoisture;
                                     saturatedSoilPartition[r][col] = after.saturatedPartition;
                                     soilStorageOld[r][col] = after.soilStorage;
                                 });
        }
        if (g.dynamicPhenology) ResetDayTemperature(c, g);
        RaiseVegetationFlags(c, date);
    }
    if (g.layers >= 1 && !counted) CountVegetationSteps(c, g);
}

// ---------------------------------------------------------------------------
// dynamic phenology

void LanduseParameters::AdvancePhenology(defaultini& c, int dayOfYear, int layerCount)
{
    LanduseParameterGrids& g = grids_;
    std::vector<landuse_entry>& landuseTable = c.LanduseTable();
    const int t = dayOfYear;
    const int n = static_cast<int>(landuseTable.size()) - 1;
    // the dormancy of the second and fourth method begins: their own scheme takes over
    for (int i = 1; i <= n; ++i)
    {
        landuse_entry& e = landuseTable[static_cast<std::size_t>(i)];
        if ((e.GetMethod() == kLanduseMethodDynPhen2 && t == e.GetDP2_t0_dorm()) ||
            (e.GetMethod() == kLanduseMethodDynPhen4 && t == e.GetDP4_t0_dorm()))
            e.SetPhenologyActive(false);
    }
    double** zone = c.Setup().gridStore[1].data;
    double** average = g.temperatureAverage.data;
    if (!zone || !average) return;
    // the root zone's suction (m), compared with the land use's HReduDry
    double** rootZoneSuction =
        g.rootZoneSuctionIndex > 0 ? c.Setup().gridStore[g.rootZoneSuctionIndex].data : nullptr;
    const int layers = std::min(layerCount, g.layers);
    for (int r = 1; r <= c.Setup().nrows; ++r)
    {
        for (int col = 1; col <= c.Setup().ncols; ++col)
        {
            if (!(zone[r][col] > c.Setup().nodata)) continue;
            for (int k = 1; k <= layers; ++k)
            {
                const int x =
                    LanduseIndex(landuseTable, c.LanduseLayers()[static_cast<std::size_t>(k)][r][col]);
                if (x == 0) continue;
                const landuse_entry& e = landuseTable[static_cast<std::size_t>(x)];
                if (e.GetMethod() < kLanduseMethodDynPhen1 || e.GetMethod() > kLanduseMethodDynPhen4)
                    continue;
                const double multiplier = ForcingMultiplier(rootZoneSuction != nullptr,
                                                            rootZoneSuction ? rootZoneSuction[r][col] : 0.0,
                                                            e.GetHReduDry(), e.GetStressFactorDynPhen());
                PhenologyCell cell;
                cell.forcingSum = &At(g.forcingSum, k, r, col);
                cell.startDay = &At(g.startDay, k, r, col);
                cell.chillingSum = &At(g.chillingSum, k, r, col);
                cell.threshold = &At(g.forcingThreshold, k, r, col);
                double*** stack = g.fixPointStacks[static_cast<std::size_t>(k)];
                cell.list = stack ? stack[r][col] : nullptr;
                cell.leafFallDay = g.leafFallDay.data ? &g.leafFallDay.data[r][col] : nullptr;
                cell.coldDayCounter = g.movingAverage7Levels ? &g.movingAverage7Levels[r][col][0] : nullptr;
                cell.movingAverage7 = g.movingAverage7.data ? g.movingAverage7.data[r][col] : 0.0;
                PhenologyDay(e, cell, t, average[r][col], multiplier);
            }
        }
    }
}

LanduseParameterGrids LanduseParameters::Release()
{
    LanduseParameterGrids released = std::move(grids_);
    grids_ = LanduseParameterGrids();
    return released;
}
