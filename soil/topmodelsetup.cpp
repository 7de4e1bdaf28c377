// Set-up of the TOPMODEL soil model: input grids, the flow-time distribution,
// statistics tables, the registered grids, the initial deficits and baseflow,
// glacier zones, lakes and slope stability.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "kernel/cellloop.h"
#include "kernel/flowzones.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "kernel/statistic.h"
#include "kernel/stringformat.h"
#include "kernel/valuerange.h"
#include "soil/bodenmod.h"
#include "tables/multilay.h"
#include "tables/soiltab.h"

namespace
{
// Applied to both signs: the baseflow at zero deficit grows with exp(-mean index), so strongly
// negative values drive it up. At -100 the factor is about 2.7e43, still well inside a double.
constexpr double kTopographicIndexLimit = 100.0;  // ln(m)
}  // namespace

// Turns a cell's zone code into its 1-based zone index by a table lookup. Missing cells and codes
// outside the table give 0, which callers must take as "no soil zone" before they index per-zone
// data; slot 0 belongs to no zone.
int bodenmodellklasse::ZoneOf(int row, int col) const
{
    const double v = zoneGrid[row][col];
    if (IsMissing(v, Setup().nodata)) return 0;
    const long code = std::lround(v);
    // The range test must come before the lookup, as the code is used directly as an array index.
    // A negative code or one above maxZoneCode gives 0.
    return code >= 0 && code <= Setup().maxZoneCode ? Setup().zoneIndexByCode[code] : 0;
}

// Record number of the cell in its zone's flow-time distribution, never below 1. It relies on
// flowTimes already holding steps, not seconds, so it is meaningful only once
// BuildFlowTimeDistribution has converted the grid. A value of 3 gives record 3, a value of 0
// gives record 1.
int bodenmodellklasse::FlowRecordOf(int row, int col) const
{
    if (!flowTimes) return 1;
    const int steps = static_cast<int>(flowTimes[row][col]);
    return steps < 1 ? 1 : steps;
}

// Takes the deepest root over the land-use layers. Layer 1 is the starting value even if it is
// missing, so depths of 0.3, no data and 0.8 give 0.8, while a cell without data in each layer
// returns the no-data value. The comparison relies on no data lying below valid depths.
double bodenmodellklasse::RootDepthOf(int row, int col) const
{
    double rd = rootDepth[1][row][col];
    for (int l = 2; l <= landuseLayers; ++l)
    {
        const double v = rootDepth[static_cast<std::size_t>(l)][row][col];
        if (v > Setup().nodata && v > rd) rd = v;
    }
    return rd;
}

// Looks up the drainable porosity by soil type. Entry 0 of the soil table holds in its code the
// highest valid type number, so valid types run from 1 to that number. Without a table, or for a
// missing or unknown type, the result is 0, which callers must not divide by.
double bodenmodellklasse::FillablePorosityOf(int row, int col) const
{
    const double v = soilTypes[row][col];
    if (!Setup().soilTable || IsMissing(v, Setup().nodata) || v < 1 || v > Setup().soilTable[0].code)
        return 0.0;
    return Setup().soilTable[static_cast<int>(v)].drainable_porosity;
}

// A lake cell counts only while lake modelling is on; ReadLakeModel sets lakeCodes after a
// non-zero control value, so the null test comes before the grid access.
bool bodenmodellklasse::IsGlacierOrLake(int row, int col) const
{
    if (IsGlacierCell(row, col)) return true;
    return lakeFlowControl != 0 && lakeCodes && !IsMissing(lakeCodes[row][col], Setup().nodata);
}

// Collects pointers into the shared grid store, not copies. The later in-place conversions of K
// and topo in InitialiseZones therefore change the stored grids themselves. This has to run before
// the other set-up steps that read these grids.
void bodenmodellklasse::LookUpInputGrids()
{
    auto required = [&](const std::string& label) { return Setup().gridStore[RequireGrid(label)].data; };
    // An absent optional grid leaves a null pointer, and later code tests that pointer to switch
    // the related part off.
    auto optional = [&](const std::string& label)
    {
        const int i = FindGrid(label);
        return i > 0 ? Setup().gridStore[i].data : nullptr;
    };
    K = required("hydraulic_conductivity");
    topo = required("topographic_faktor");
    SB = required("soil_storage");
    nFK = required("available_soil_moisture");
    // The layer count comes from the first land-use entry of the multilayer table; without that
    // table, or with a count below 1, one layer is used.
    landuseLayers = Setup().multilayerTable ? Setup().multilayerTable[1].layerCount : 1;
    if (landuseLayers < 1) landuseLayers = 1;
    // Slot 0 stays null so that layer numbers index directly: three layers give four slots and the
    // grids root_depth1 to root_depth3.
    rootDepth.assign(static_cast<std::size_t>(landuseLayers) + 1, nullptr);
    for (int l = 1; l <= landuseLayers; ++l)
        rootDepth[static_cast<std::size_t>(l)] = required("root_depth" + std::to_string(l));
    soilTypes = required("soil_types");
    snowSolid = optional("snowstorage_solid");
    flowTimes = optional("flow_times");
    if (flowTimes) flowTimeFileName = Setup().gridStore[FindGrid(label::kFlowTimes)].fileName;
    iceFirn = optional("ice_firn");
}

// Builds for each zone the share of its cells that drains to the outlet after 1, 2, ... steps. The
// grid is first converted from seconds to steps, then the longest time per zone sizes the records,
// the cell weights are summed into them and turned into shares, and a last backward pass makes the
// sums cumulative. The order matters, since each stage uses the previous result.
void bodenmodellklasse::BuildFlowTimeDistribution()
{
    const int n = Setup().numZones;
    const double dt = timeInterval;
    LogMessage(*log, "looking for longest flow travel time");
    maxzeit.assign(static_cast<std::size_t>(n) + 1, 0.0);
    if (flowTimes)
    {
        // travel times in seconds to steps; none above 0 puts the cell in zone 1
        BuildFlowTimeZones(
            *log, moduleName, flowTimeFileName, flowTimes, Setup().nrows, Setup().ncols,
            [&](int r, int c)
            {
                // The callback may be asked about a column outside the row's active span, so the
                // span is tested here along with the zone.
                const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
                return c >= span.first && c <= span.last && !IsMissing(zoneGrid[r][c], Setup().nodata);
            },
            dt, Setup().nodata);
        // Runs after the conversion, so maxzeit is in steps. A zone without cells keeps 0.
        for (int r = 1; r <= Setup().nrows; ++r)
        {
            const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
            for (int c = span.first; c <= span.last; ++c)
            {
                // Cells whose code is not in the zone table have index 0 and do not count towards
                // a maximum.
                const int z = !IsMissing(zoneGrid[r][c], Setup().nodata) ? ZoneOf(r, c) : 0;
                if (z > 0)
                    maxzeit[static_cast<std::size_t>(z)] =
                        std::max(maxzeit[static_cast<std::size_t>(z)], flowTimes[r][c]);
            }
        }
    }
    else
    {
        LogMessage(
            *log, "INFO: no flow travel time grid for surface runoff was read in ", moduleName,
            ":\nall surface runoff reaches the subbasin outlet at once (apart from the linear storage).\n"
            "Such a grid holds each cell's travel time to its subbasin outlet in seconds,\n"
            "which the model reclassifies into time steps.");
        // One step per zone makes record 1 the whole distribution.
        for (int z = 1; z <= n; ++z) maxzeit[static_cast<std::size_t>(z)] = 1.0;
    }

    zoneFZT.assign(static_cast<std::size_t>(n) + 1, {});
    for (int z = 1; z <= n; ++z)
    {
        const int m = static_cast<int>(maxzeit[static_cast<std::size_t>(z)]);
        // One slot more than the longest time keeps the records 1-based, and the minimum of 1
        // keeps record 1 present because FlowRecordOf never returns less. A longest time of 4
        // gives 5 slots, a time of 0 gives 2.
        zoneFZT[static_cast<std::size_t>(z)].assign(static_cast<std::size_t>(std::max(1, m)) + 1,
                                                    FlowTimeRecord());
    }

    if (flowTimes)
    {
        for (int r = 1; r <= Setup().nrows; ++r)
        {
            const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
            for (int c = span.first; c <= span.last; ++c)
            {
                const int z = ZoneOf(r, c);
                if (IsMissing(zoneGrid[r][c], Setup().nodata) || z == 0) continue;
                // The index stays within the zone's records, because maxzeit was taken over the
                // same cells that are visited here.
                FlowTimeRecord& rec =
                    zoneFZT[static_cast<std::size_t>(z)][static_cast<std::size_t>(FlowRecordOf(r, c))];
                // Both sums start equal. The shares are later computed from n, and the backward
                // pass at the end accumulates both.
                rec.n += WeightOf(r, c);
                rec.relCellSum += WeightOf(r, c);
            }
        }
        LogMessage(*log, std::string(static_cast<std::size_t>(Setup().nrows), '.'));
    }

    // the distribution goes to the model's own log file in the working directory
    FilePtr file(std::fopen("modell.log", "a"));
    if (!file) ThrowFatal(*log, 5, "logdatei laesst sich nicht oeffnen");
    if (flowTimes)
    {
        std::fputs("Fliesszeitverteilung:\n", file.get());
        WriteFlowTimeDistribution(
            *log, file.get(), n,
            [&](int z)
            {
                // Summary of one zone: its code from the zone table, its longest time in steps and
                // the total weight of its records. This total is the divisor for the shares.
                const std::vector<FlowTimeRecord>& recs = zoneFZT[static_cast<std::size_t>(z)];
                const int m = static_cast<int>(maxzeit[static_cast<std::size_t>(z)]);
                double sum = 0.0;
                for (int j = 1; j <= m; ++j) sum += recs[static_cast<std::size_t>(j)].n;
                return FlowTimeSubbasin{static_cast<int>(Setup().zoneTable[z].f(3)), m, sum};
            },
            [&](int z, double sum)
            {
                std::vector<FlowTimeRecord>& recs = zoneFZT[static_cast<std::size_t>(z)];
                const int m = static_cast<int>(maxzeit[static_cast<std::size_t>(z)]);
                for (int j = 1; j <= m; ++j)
                {
                    FlowTimeRecord& rec = recs[static_cast<std::size_t>(j)];
                    // Must be taken while n still holds the weight of this record alone. With
                    // weights 2, 3 and 5 the shares are 0.2, 0.3 and 0.5.
                    rec.rel = rec.n / sum;
                    rec.zonenwert = j;
                }
            },
            [&](int z, int j)
            { return zoneFZT[static_cast<std::size_t>(z)][static_cast<std::size_t>(j)].rel; },
            {"all cells in flow time grid " + flowTimeFileName + ", sub basin ",
             "Error in flow-travel-time grid: the first time zone of subbasin "});
    }
    else
    {
        // The full share in record 1 lets the surface runoff of a step leave without being spread
        // over later steps.
        for (int z = 1; z <= n; ++z) zoneFZT[static_cast<std::size_t>(z)][1].rel = 1.0;
        std::fputs("Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n", file.get());
    }
    file.reset();

    // steady state of the queue: record j holds the sums over records j .. maxzeit
    for (int z = 1; z <= n; ++z)
    {
        std::vector<FlowTimeRecord>& recs = zoneFZT[static_cast<std::size_t>(z)];
        const int m = static_cast<int>(maxzeit[static_cast<std::size_t>(z)]);
        // Runs from the last record down, so each record adds a successor that is already
        // cumulative. Weights 2, 3 and 5 become 10, 8 and 5, while rel keeps the single shares.
        // Zones with one record are left unchanged.
        for (int j = m - 1; j >= 1; --j)
        {
            recs[static_cast<std::size_t>(j)].n += recs[static_cast<std::size_t>(j) + 1].n;
            recs[static_cast<std::size_t>(j)].relCellSum += recs[static_cast<std::size_t>(j) + 1].relCellSum;
        }
    }
}

// Opens one output table per statistic. The headers and the stats entries share the index t, so
// the header texts must stay in the order of the table constants.
void bodenmodellklasse::CreateStatisticsTables()
{
    const char* const headers[kStatTables] = {
        "gebildeter Direktabfluss in mm je Zone (QD)",
        "gebildeter Interflow in mm je Zone (Summe aus QBB, QB und QI)",
        "gebildeter schneller Basisabfluss in mm je Zone (Summe aus QBB und QB)",
        "gebildeter verzoegerter Basisabfluss in mm je Zone (QBB)",
        "gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und QD)",
        "Bodenspeicher in 1/1 je Zone ",
        "Drainspeicher in mm je Zone ",
        "Interflowspeicher in mm je Zone ",
        "Saettigungsdefizit in mm je Zone  "};
    for (int t = 0; t < kStatTables; ++t)
    {
        // Delayed baseflow belongs to method 2, so with other methods this table is never opened
        // and must not be written to.
        if (t == kStatQBB && method != 2) continue;
        SoilStatisticsTable& s = stats[static_cast<std::size_t>(t)];
        s.table.Open(*this, s.fileName, s.code, 6, headers[t], moduleName, Setup().statisticsRecords,
                     Setup().statisticsRecordCount);
    }
}

// Allocates the model's own grids, fills them from stored state files or with start values, and
// enters them in the grid store. The labels are indexed by the OwnGrid constants and must keep
// their order. The start values need SB, nFK, the zone grid and the converted parameters, so these
// must be ready before.
void bodenmodellklasse::RegisterOwnGrids()
{
    const char* const labels[kOwnGrids] = {"saturation_deficite",
                                           "unsaturated_zone_storage",
                                           "interflow_storage",
                                           "inaktive_soil_moisture",
                                           "inaktive_field_capacity",
                                           "saturated_soil_partition",
                                           "soil_storage_old",
                                           "directflow",
                                           "interflow",
                                           "peakflow"};
    double** configZones = Setup().gridStore[1].data;
    for (int g = 0; g < kOwnGrids; ++g)
    {
        OwnedMatrix& grid = grids[static_cast<std::size_t>(g)];
        grid.Allocate(*this, Setup().nrows, Setup().ncols);
        // Grids up to kSSP carry the state between runs and can be read back. The ones after it
        // are always filled here, even when the state is read.
        if (g <= kSSP && readStorageFlag == 1)
        {
            double** data = grid.get();
            ReadGrid(gridFileName[static_cast<std::size_t>(g)], &data, 1, false, true, 0.0, false, false);
            // Stored values are checked before the model uses them, each grid against its own
            // physical range.
            CheckSoilZoneCells(gridFileName[static_cast<std::size_t>(g)], labels[g], data,
                               StoredStateRange(static_cast<OwnGrid>(g)), "state grid");
        }
        else
        {
            // Covers the full matrix, not just the active columns, so that no element is left
            // without a value.
            for (int r = 1; r <= Setup().nrows; ++r)
                for (int c = 1; c <= Setup().ncols; ++c)
                {
                    double v = 0.0;
                    const int z = ZoneOf(r, c);
                    const std::size_t uz = static_cast<std::size_t>(z);
                    // The old root-zone content starts equal to the current one, taken before the
                    // no-data tests, so it also carries over the missing values of SB.
                    if (g == kSBold)
                        v = SB[r][c];
                    else if (g <= kSSP && configZones && IsMissing(configZones[r][c], Setup().nodata))
                        v = Setup().nodata;
                    else if (g > kSSP && IsMissing(zoneGrid[r][c], Setup().nodata))
                        v = Setup().nodata;
                    else if (g == kSD)
                        v = InitialDeficit(r, c, uz);
                    else if (g == kSIF)
                        v = params[topmodel::kRowSUZini][uz];
                    else if (g == kSBia)
                        v = 1.0;
                    grid[r][c] = v;
                }
        }
        // Index 0 is the sign that the store is full, so it can never be the index of a registered
        // grid.
        const int index = FindFreeGridEntry();
        if (index == 0) ThrowFatal(*log, 12, "no free grid left in memory at position ", kGridStoreLimit);
        RegisterGrid(index, gridFileName[static_cast<std::size_t>(g)], grid.get(), nullptr, 1, labels[g],
                     gridWriteCode[static_cast<std::size_t>(g)], 1, Setup().nrows);
        gridIndex[static_cast<std::size_t>(g)] = index;
    }
}

// Start deficit in mm as SDini times the field capacity, for example 0.3 x 200 mm = 60 mm. The
// product is checked rather than SDini alone, since a large factor can be acceptable on a small
// field capacity and too large on another cell.
double bodenmodellklasse::InitialDeficit(int row, int col, std::size_t zone) const
{
    const double sdIni = params[topmodel::kRowSDini][zone];
    const double deficit = sdIni * nFK[row][col];
    // The product with a no-data value is not a deficit, so it is returned without the range
    // check.
    if (IsMissing(nFK[row][col], Setup().nodata)) return deficit;  // a cell without a root zone
    const StateRange stored = StoredStateRange(kSD);
    // The message gives both factors and the cell, because the table value alone does not show
    // which field capacity took the product out of range.
    CheckControlValue(log, moduleName,
                      "SDini of [" + moduleName + "] for subbasin " +
                          std::to_string(static_cast<long long>(codes[zone])) + ": " + ExactText(sdIni) +
                          " x nFK " + ExactText(nFK[row][col]) + " mm in row " + std::to_string(row) +
                          ", column " + std::to_string(col) + ", the initial saturation deficit",
                      deficit, ValueRange{stored.lo, stored.hi, false, false, "mm"});
    return deficit;
}

// Range that a stored value of the given grid may have. It serves both the check of grids read
// from file and the check of the computed start deficits, so a change here affects both.
StateRange bodenmodellklasse::StoredStateRange(OwnGrid g)
{
    // Deficits may be negative where the soil is oversaturated; the storages
    // hold no negative water; the saturated share of the root zone is
    // 1 - deficit / contact depth: at most 1, below 0 where the deficit
    // reaches below the roots.
    switch (g)
    {
        case kSD:
        case kNFKia:
            return StateRange{-kWaterDepthLimit, kWaterDepthLimit};
        case kSBia:
            return StateRange{0.0, 1.0};
        case kSSP:
            // lowest() stands for "no lower bound"; min() would be the smallest positive double. A
            // deficit of 300 mm over a contact depth of 200 mm gives 1 - 1.5 = -0.5, a valid
            // state.
            return StateRange{std::numeric_limits<double>::lowest(), 1.0};
        default:
            return StateRange{0.0, kWaterDepthLimit};
    }
}

// Checks a grid only where the soil model uses it. Returning false from the callback leaves a cell
// out, so cells outside the active columns or without a known zone may hold any value.
void bodenmodellklasse::CheckSoilZoneCells(const std::string& file, const std::string& name, double** grid,
                                           StateRange range, const char* kind)
{
    CheckStateGrid(
        *log, file, name, grid, nullptr, 0, 0, Setup().nrows, Setup().ncols,
        [&](int r, int c, StateRange& out)
        {
            const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
            if (c < span.first || c > span.last || IsMissing(zoneGrid[r][c], Setup().nodata) ||
                ZoneOf(r, c) == 0)
                return false;
            out = range;
            return true;
        },
        kind);
}

// Brings grids and zones to a consistent start: K per step, mean index and Q0, then topo', mean
// deficit and baseflow, and finally the cell deficits and first runoff. It must run once per
// set-up, because K and topo are overwritten in place and a second pass would convert them again.
void bodenmodellklasse::InitialiseZones()
{
    const int n = Setup().numZones;
    const double dt = timeInterval;
    double** SD = Grid(kSD);
    double** SIF = Grid(kSIF);

    // conductivity in m/s to mm per step
    for (int r = 1; r <= Setup().nrows; ++r)
    {
        const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
        // For example 1e-5 m/s and a step of 60 minutes give 36 mm per step. Cells without a zone
        // become no data.
        for (int c = span.first; c <= span.last; ++c)
            K[r][c] = !IsMissing(zoneGrid[r][c], Setup().nodata) ? topmodel::ConductivityPerStep(K[r][c], dt)
                                                                 : Setup().nodata;
    }

    // visits the valid cells of the soil zones with their zone and weight
    auto forCells = [&](auto&& body)
    {
        for (int r = 1; r <= Setup().nrows; ++r)
        {
            const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
            for (int c = span.first; c <= span.last; ++c)
            {
                const int z = ZoneOf(r, c);
                if (IsMissing(zoneGrid[r][c], Setup().nodata) || z == 0) continue;
                body(r, c, z, WeightOf(r, c));
            }
        }
    };
    // Resets the value sum in field 2 and the weight sums in fields 1 and 5. The zone table is
    // used twice below, first for the index and then for the deficits, so each use has to start
    // from zero.
    auto clear = [&](std::vector<ZoneRecord>& t)
    {
        for (ZoneRecord& rec : t) rec.f(1) = rec.f(2) = rec.f(5) = 0.0;
    };
    std::vector<ZoneRecord>& zones = soilZones.table;

    // The topographic index is the logarithm of the upslope area per contour
    // length over the slope: e^100 lies far beyond any landscape, and larger
    // values overflow the baseflow at zero deficit.
    CheckSoilZoneCells(Setup().gridStore[FindGrid(label::kTopographicIndex)].fileName,
                       label::kTopographicIndex, topo,
                       StateRange{-kTopographicIndexLimit, kTopographicIndexLimit}, "grid");

    // The soil of a zone is the ground outside its glacier cells, which the
    // snow model drains: the mean index, the deficits and the baseflow are
    // those of the soil part, its share of the zone's area scales the
    // baseflow to the zone.
    auto forSoilCells = [&](auto&& body)
    {
        forCells(
            [&](int r, int c, int z, double w)
            {
                if (!IsGlacierCell(r, c)) body(r, c, z, w);
            });
    };
    // Total weight of a zone with its glacier cells, the denominator of the soil share.
    std::vector<double> zoneWeight(static_cast<std::size_t>(n) + 1, 0.0);
    forCells([&](int, int, int z, double w) { zoneWeight[static_cast<std::size_t>(z)] += w; });

    // zone mean topographic index and the baseflow at zero deficit
    clear(zones);
    forSoilCells(
        [&](int r, int c, int z, double w)
        {
            zones[static_cast<std::size_t>(z)].f(2) += topo[r][c];
            zones[static_cast<std::size_t>(z)].f(1) += w;
            zones[static_cast<std::size_t>(z)].f(5) += w;
        });
    // A zone without glacier cells keeps exactly 1: both weight sums then add the same numbers in
    // the same order, so the comparison below finds them equal. With a soil weight of 8 out of 10
    // the share is 0.8.
    soilShare.assign(static_cast<std::size_t>(n) + 1, 1.0);
    for (int z = 1; z <= n; ++z)
    {
        const std::size_t uz = static_cast<std::size_t>(z);
        const double soilWeight = zones[uz].f(5);
        meanIndex[uz] = soilWeight != 0.0 ? zones[uz].f(2) / soilWeight : Setup().nodata;
        if (soilWeight != zoneWeight[uz])
            soilShare[uz] = zoneWeight[uz] > 0.0 ? soilWeight / zoneWeight[uz] : 0.0;
        // a zone all of glacier has no soil and no baseflow
        Q0[uz] = soilWeight != 0.0
                     ? topmodel::BaseflowAtZeroDeficit(dt, params.At(topmodel::kRowTkorr, z), meanIndex[uz])
                     : 0.0;
    }

    // the deficits as read, which the storage section's mean deficits go with
    if (readStorageFlag == 1)
    {
        // Flat copy, row after row, with ncols + 1 values per row to keep the 1-based indices:
        // with 100 columns, row 2 and column 5 are at 2 x 101 + 5 = 207. It has to be taken here,
        // because the cell deficits are recomputed from the zone mean further down.
        sdAsRead.assign(
            static_cast<std::size_t>(Setup().nrows + 1) * static_cast<std::size_t>(Setup().ncols + 1),
            Setup().nodata);
        forCells(
            [&](int r, int c, int, double)
            {
                sdAsRead[static_cast<std::size_t>(r) * static_cast<std::size_t>(Setup().ncols + 1) +
                         static_cast<std::size_t>(c)] = SD[r][c];
            });
    }

    // topo' and the mean deficit
    clear(zones);
    forCells(
        [&](int r, int c, int z, double w)
        {
            const std::size_t uz = static_cast<std::size_t>(z);
            // With an index of 9, a zone mean of 7 and m = 20 mm, topo' is 40 mm. Glacier cells
            // get their topo' as well but stay out of the mean deficit.
            topo[r][c] = (topo[r][c] - meanIndex[uz]) * params.At(topmodel::kRowM, z);
            if (IsGlacierCell(r, c)) return;
            zones[uz].f(2) += SD[r][c];
            zones[uz].f(1) += w;
            zones[uz].f(5) += w;
        });
    for (int z = 1; z <= n; ++z)
    {
        const std::size_t uz = static_cast<std::size_t>(z);
        // The baseflow in the next line reads SDmean, Q0 and soilShare, so all three must be set
        // for the zone before.
        SDmean[uz] = zones[uz].f(5) != 0.0 ? zones[uz].f(2) / zones[uz].f(5) : 0.0;
        QB[uz] = BaseflowOfZone(z);
        QBB[uz] = params.At(topmodel::kRowQBBini, z);
    }

    // the cells' deficits and the first interflow
    clear(accQI);
    forCells(
        [&](int r, int c, int z, double w)
        {
            const std::size_t uz = static_cast<std::size_t>(z);
            // Replaces the read or initial deficit by the one that follows from the zone mean:
            // with a mean of 50 mm, a topo' of 40 gives 10 mm and a topo' of 60 gives -10 mm, an
            // oversaturated cell.
            SD[r][c] = SDmean[uz] - topo[r][c];
            // The storage keeps the fraction kQI per step and releases the rest: a retention of
            // 0.9 and 5 mm in store give 0.5 mm of interflow.
            accQI[uz].f(2) += (1.0 - params.At(topmodel::kRowKQI, z)) * SIF[r][c];
            accQI[uz].f(1) += w;
            accQI[uz].f(5) += w;
        });
    for (int z = 1; z <= n; ++z)
    {
        const std::size_t uz = static_cast<std::size_t>(z);
        const double qi = accQI[uz].f(5) != 0.0 ? accQI[uz].f(2) / accQI[uz].f(5) : 0.0;
        // Start value for the zone's runoff, mean interflow plus baseflow. A zone without cells
        // adds no interflow.
        Qg[0][z] = qi + QB[uz];
    }
}

// Baseflow of the soil part scaled to the whole zone. With Q0 = 10 mm, SDmean equal to m and a
// share of 0.8 the result is 10 x 0.368 x 0.8, about 2.9 mm.
double bodenmodellklasse::BaseflowOfZone(int z) const
{
    const std::size_t uz = static_cast<std::size_t>(z);
    // Before InitialiseZones has sized soilShare, the zone counts as all soil.
    const double share = uz < soilShare.size() ? soilShare[uz] : 1.0;
    if (share <= 0.0) return 0.0;
    return share * topmodel::ZoneBaseflow(Q0[uz], SDmean[uz], params.At(topmodel::kRowM, z));
}

// Marks each zone with at least one glacier cell. Without an ice and firn grid the function
// returns early and glacierZone is not sized, so its size has to be checked before it is indexed.
void bodenmodellklasse::SetUpGlacierZones()
{
    if (!iceFirn) return;
    glacierZone.assign(static_cast<std::size_t>(Setup().numZones) + 1, 0);
    for (int r = 1; r <= Setup().nrows; ++r)
    {
        const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
        for (int c = span.first; c <= span.last; ++c)
            if (zoneGrid[r][c] > Setup().nodata && IsGlacierCell(r, c))
                glacierZone[static_cast<std::size_t>(ZoneOf(r, c))] = 1;
    }
}

// Reads the lake switch and method from the control file and prepares the ponding grids. Lake
// modelling needs a lake grid, a non-zero control value and no spin-up; otherwise the function
// returns before any grid is changed.
void bodenmodellklasse::ReadLakeModel(const std::string& section)
{
    const int lakeIndex = FindGrid(label::kLakeCodes);
    if (lakeIndex <= 0)
    {
        LogMessage(*log, "INFO: --> no LAKE-grid was found in ", moduleName, "\n",
                   "Lake modelling is switched off for ", moduleName);
        return;
    }
    if (!OpenControlFile()) ThrowFatal(*log, 28, "error opening ", Setup().controlFile);
    SeekSection(section, true);
    // [lake_model]: 0 switches lake modelling off
    lakeFlowControl = ReadInt("flow control parameter for " + section);
    // Overrides the value just read, so a spin-up run is always without lakes.
    if (Setup().spinUpMode != 0) lakeFlowControl = 0;
    if (lakeFlowControl == 0)
    {
        CloseControlFile();
        return;
    }
    // [lake_model]: 1 keeps the grids, 2 lowers the elevation of lake cells by the ponding depth
    lakeMethod = ReadInt("initialization method for " + section);
    if (std::fclose(controlFile) != 0)
    {
        // After fclose the stream must not be used again, even if closing failed, so the pointer
        // is cleared before the error is raised.
        controlFile = nullptr;
        ThrowFatal(*log, 11, "error closing ", Setup().controlFile,
                   "after reading initialization method for ", section);
    }
    controlFile = nullptr;
    lakeCodes = Setup().gridStore[lakeIndex].data;
    // Checked before the grids below are converted or lowered.
    if (lakeMethod != 1 && lakeMethod != 2)
        ThrowFatalWithoutPrefix(
            *log, 211, "\n\n=======================================\n", "!!!! ERROR !!!! \n\n ",
            "Error in initialization method for ", section, ".\n",
            "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
            "In either case, theta_soil will be set to saturation,\n",
            "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n",
            "will be set to 0.", "\n\n=======================================\n");
    pondingTop = Setup().gridStore[RequireGrid(label::kPondingStorageTop)].data;
    maxPonding = Setup().gridStore[RequireGrid(label::kMaxPondingStorage)].data;
    // ponding depth m to mm in the shared grid (cells with data only)
    for (int r = 1; r <= Setup().nrows; ++r)
    {
        const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
        for (int c = span.first; c <= span.last; ++c)
            if (!IsMissing(zoneGrid[r][c], Setup().nodata) && !IsMissing(maxPonding[r][c], Setup().nodata))
                maxPonding[r][c] *= 1000.0;
    }
    if (lakeMethod == 2 && elevationGrid)
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = 1; c <= Setup().ncols; ++c)
                if (!IsMissing(zoneGrid[r][c], Setup().nodata) && lakeCodes[r][c] >= 0 &&
                    !IsMissing(maxPonding[r][c], Setup().nodata))
                    elevationGrid[r][c] -= maxPonding[r][c] / 1000.0;
}

// Switches the stability index on only if all seven grids exist. The member pointers are set after
// that test, so with one grid absent none of them is assigned here.
void bodenmodellklasse::SetUpSlopeStability()
{
    const char* const labels[] = {
        "root_cohesion", "soil_cohesion",        "wet_soil_density", "internal_friction_angle",
        "soil_depth",    "soil_stability_index", "slope_angle"};
    double** found[7] = {};
    slopeStability = true;
    for (int i = 0; i < 7; ++i)
    {
        const int index = FindGrid(labels[i]);
        found[i] = index > 0 ? Setup().gridStore[index].data : nullptr;
        if (!found[i]) slopeStability = false;
    }
    if (!slopeStability) return;
    // The positions follow the order of the labels array above; both must be changed together.
    rootCohesion = found[0];
    soilCohesion = found[1];
    wetDensity = found[2];
    frictionAngle = found[3];
    soilDepth = found[4];
    stabilityIndex = found[5];
    slopeAngle = found[6];
}
