// Soil grids of torvi-topmodel: the available soil moisture of the root zone,
// the saturated conductivity and the fillable porosity of every cell, from
// its soil type and the root depth of its first vegetation layer.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "config/defltuzr.h"
#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/nodata.h"
#include "kernel/statecheck.h"
#include "kernel/stateset.h"
#include "kernel/stringformat.h"
#include "kernel/valuerange.h"

namespace
{
struct TopmodelGridSpec
{
    const char* label;
    const char* extension;  // appended to the soil grid's file name without its extension
    GridRef TopmodelSoilGrids::*target;
};

const TopmodelGridSpec kTopmodelGrids[] = {
    {"available_soil_moisture", ".$fk", &TopmodelSoilGrids::availableSoilMoisture},
    {"hydraulic_conductivity", ".$k", &TopmodelSoilGrids::hydraulicConductivity},
    {"fillable_porosity", ".$na", &TopmodelSoilGrids::fillablePorosity},
};

// Soil-table index of a "soil_types" value; 0 when it names no record.
int SoilIndex(const std::vector<soil_entry>& table, double value)
{
    const double x = std::trunc(value);
    if (!(x >= 1) || x >= static_cast<double>(table.size())) return 0;
    return static_cast<int>(x);
}
}  // namespace

void defaultini::MakeTopmodelSoilGrids()
{
    topmodelGrids = TopmodelSoilGrids();
    const int soilIndex = FindGrid(label::kSoilTypes);
    if (soilIndex == 0) return;
    double** soil = Setup().gridStore[soilIndex].data;
    const std::string soilFile = Setup().gridStore[soilIndex].fileName;
    double** zone = Setup().gridStore[1].data;

    for (const TopmodelGridSpec& spec : kTopmodelGrids)
    {
        GridRef& ref = topmodelGrids.*spec.target;
        const int found = FindGrid(spec.label);
        if (found > 0)
        {
            // given in the control file: used as it is
            ref = {found, Setup().gridStore[found].data};
            continue;
        }
        const bool available = spec.target == &TopmodelSoilGrids::availableSoilMoisture;
        double** rootDepth = nullptr;
        if (available)
        {
            rootDepth = landuseParameters.RootDepth(1);
            if (!rootDepth)
            {
                const int index = FindGrid(label::LayerLabelOf(label::kRootDepth, 1));
                rootDepth = index > 0 ? Setup().gridStore[index].data : nullptr;
            }
            if (!rootDepth)
                ThrowFatal(
                    *log, 33, "could not find grid with label \"root_depth1\".\n",
                    "The available soil moisture is the root depth of the first land-use layer times the "
                    "field capacity: a land-use grid and the land-use table are needed, or the grid \"",
                    spec.label, "\" must be read as a standard grid");
        }

        const int index = FindFreeGridEntry();
        if (index == 0)
            ThrowFatal(*log, 12, "no free grid found in memeory (at position ", kGridStoreLimit, ")");
        double** grid = RegisterNewGrid(index, DerivedGridFileName(soilFile, spec.extension), spec.label);
        ref = {index, grid};
        // cells outside the catchment's column ranges hold nodata, as in every created grid
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = 1; c <= Setup().ncols; ++c) grid[r][c] = Setup().nodata;

        for (int r = 1; r <= Setup().nrows; ++r)
        {
            const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
            for (int c = span.first; c <= span.last; ++c)
            {
                const bool catchment = zone && !IsMissing(zone[r][c], Setup().nodata);
                const int s = SoilIndex(soilTable, soil[r][c]);
                const soil_entry* e = s > 0 ? &soilTable[static_cast<std::size_t>(s)] : nullptr;
                double v = Setup().nodata;
                if (available)
                {
                    if (catchment && e && !IsMissing(rootDepth[r][c], Setup().nodata))
                        v = rootDepth[r][c] * e->FCap * 10.0;
                }
                else if (catchment && e)
                {
                    v = spec.target == &TopmodelSoilGrids::hydraulicConductivity ? e->ksat_topmodel
                                                                                 : e->mSB * 0.01;
                }
                grid[r][c] = v;
            }
        }

        // Written once, at set-up. The available soil moisture is also a
        // state that a warm start reads (from the folder of the initial
        // states, which may be this output folder): it joins the run's state
        // set, so that it replaces the state of that name only together with
        // the whole set at the run's end, and never before the soil model has
        // read it.
        std::optional<stateset::EndOfRunWrite> endOfRun;
        if (available) endOfRun.emplace(Setup().stateSet);
        WriteGridOnce(index);
    }
    KeepCapacityPerRootDepth(topmodelGrids.availableSoilMoisture.data);
}

void defaultini::CheckRelativeSoilStorage()
{
    // the soil model fills and empties the root zone by the share SB of its
    // capacity: above 1 it holds more than it can, below 0 it gives water it
    // does not have
    CheckGridWithin(label::kSoilStorage, "relative root-zone storage", ValueRange{0.0, 1.0});
}

void defaultini::CheckTracerInputConcentrations()
{
    // the solutes the precipitation brings: a negative concentration takes
    // mass from the stores it reaches (the interception, snow and soil stores
    // would hold negative masses)
    for (int i = 1; i <= kMaxTracers; ++i)
        CheckGridWithin(label::TracerFluxLabelOf(i, label::kTracerFromInput),
                        "concentration of tracer " + std::to_string(i) + " in the precipitation",
                        ValueRange{0.0, kMaxTracerConcentration});
}

void defaultini::CheckGridWithin(const std::string& gridLabel, const std::string& meaning,
                                 const ValueRange& range)
{
    const int index = FindGrid(gridLabel);
    if (index <= 0) return;
    const std::string what = gridLabel + " (" + meaning + ")";
    auto checkDefault = [&](const char* section, const char* key, double value)
    { CheckControlValue(log, moduleName, std::string(section) + " " + key + " of " + what, value, range); };
    if (index >= 3 && index <= 2 + standardGridCount && gridTable[index].readCode <= 0)
        return checkDefault("[standard_grids]", "defaultValue", gridTable[index].defaultValue);
    for (const VariableGrid& v : variableGrids)
        if (v.entry == index && v.readFlag != 1)
            return checkDefault("[variable_grids]", "default value", v.defaultValue);
    double** zone = Setup().gridStore[1].data;
    CheckStateGrid(
        *log, Setup().gridStore[index].fileName, gridLabel, Setup().gridStore[index].data, nullptr, 0, 0,
        Setup().nrows, Setup().ncols,
        [&](int r, int c, StateRange& cellRange)
        {
            const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
            if (c < span.first || c > span.last || !zone || IsMissing(zone[r][c], Setup().nodata))
                return false;
            cellRange = StateRange(range);
            return true;
        },
        "grid");
}

void defaultini::KeepCapacityPerRootDepth(double** available)
{
    TopmodelSoilGrids& t = topmodelGrids;
    // root depths of layers 1 .. L
    std::vector<double**> roots(1, nullptr);
    for (int k = 1; k <= landuseParameters.Layers(); ++k) roots.push_back(landuseParameters.RootDepth(k));
    t.capacityColumns = Setup().ncols;
    t.capacityPerRootDepth.assign(
        static_cast<std::size_t>(Setup().nrows + 1) * static_cast<std::size_t>(Setup().ncols + 1), 0.0);
    if (!available || roots.size() < 2 || !roots[1]) return;
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int col = 1; col <= Setup().ncols; ++col)
        {
            // the first layer's depth unless a later one is strictly deeper
            double depth = roots[1][r][col];
            for (std::size_t k = 2; k < roots.size(); ++k)
                if (roots[k] && roots[k][r][col] > depth) depth = roots[k][r][col];
            const double a = available[r][col];
            if (a > 0 && depth > 0)
                t.capacityPerRootDepth[static_cast<std::size_t>(r) *
                                           static_cast<std::size_t>(Setup().ncols + 1) +
                                       static_cast<std::size_t>(col)] = a / depth;
        }
}

double defaultini::AvailableSoilMoistureAt(int row, int col, double rootDepth) const
{
    const TopmodelSoilGrids& t = topmodelGrids;
    const std::size_t i = static_cast<std::size_t>(row) * static_cast<std::size_t>(t.capacityColumns + 1) +
                          static_cast<std::size_t>(col);
    if (i >= t.capacityPerRootDepth.size() || !(rootDepth > 0)) return 0.0;
    return t.capacityPerRootDepth[i] * rootDepth;
}
