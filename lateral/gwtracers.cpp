// Solutes in the groundwater: one concentration grid per tracer and layer,
// decay of radioactive tracers every sub-step, upwind mixing with the water
// volumes of the flow and balance pass, and one per-zone statistics table per
// tracer and layer.
#include <algorithm>
#include <cmath>
#include <string>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "lateral/gwflow.h"
#include "lateral/gwtransmissivity.h"

namespace gw
{
namespace
{
// The first four characters of the module name go into every file name built below; a shorter name
// is taken whole.
const std::string kShortModule = std::string(gwflowclass::kModuleName).substr(0, 4);
}  // namespace

// The module comes before the layer number here, while TracerGridName puts the layer first, so a
// table and a grid of the same tracer and layer keep different names even with equal extensions.
// Only the first three characters of the tracer name are used, so tracers that share a path and
// extension must differ in these. The path is joined without a separator and has to bring its own.
std::string TracerStatisticsName(const std::string& path, const std::string& tracer, int layer,
                                 const std::string& extension)
{
    return path + tracer.substr(0, 3) + kShortModule + std::to_string(layer) + "." + extension;
}

std::string TracerGridName(const std::string& path, const std::string& tracer, int layer,
                           const std::string& extension)
{
    return path + tracer.substr(0, 3) + std::to_string(layer) + kShortModule + "." + extension;
}

// Gives the fraction of a tracer left after one sub-step, so applying it once per sub-step
// compounds to the decay of the whole interval. With a half time of 1 day, an interval of 1440
// minutes and 2 sub-steps, days is 0.5 and the factor about 0.707; two sub-steps leave 0.5.
double SubStepDecayFactor(double halfTimeDays, double intervalMinutes, int subSteps)
{
    // A sub-step count of zero or less is taken as one, which keeps the division valid.
    const double days = intervalMinutes / (subSteps > 0 ? subSteps : 1) / 60.0 / 24.0;
    return std::exp(-days / (1.442695041111 * halfTimeDays));
}

// Inflows enter as positive volumes and outflows as negative ones. Stored water of 10 at
// concentration 2, an inflow of 5 at 8 and an outflow of 5 at the cell's own 2 give (20 + 40 - 10)
// / 10 = 5 for a total of 10.
double MixedConcentration(double concentration, const CellVolumes& v, const CarriedConcentrations& carried)
{
    const double total = v.Total();
    // A cell left without water gets concentration 0 and the division below is avoided.
    if (total <= 0.0) return 0.0;
    // Upwind mixing: the cell's water at its concentration, each volume at
    // the concentration of the cell it comes from (an outflow at the cell's
    // own), over the new volume. The mass moved between the cells is kept.
    const double mixed = (concentration * v.stored + v.north * carried.north + v.east * carried.east +
                          v.south * carried.south + v.west * carried.west + v.above * carried.above +
                          v.below * carried.below) /
                         total;
    // While the outflows take no more than the stored water the result is a
    // mean of what mixes. Outflows beyond it (the cell flushed more than once
    // in the sub-step) weigh the cell's concentration negatively, and the
    // result leaves that range and grows without bound as W nears 0: it is
    // held at the nearest end of the range, the bounded value that keeps the
    // most of the mass. The rounding of a mean is left as it is.
    double lowest = concentration, highest = concentration;
    const double volumes[] = {v.north, v.east, v.south, v.west, v.above, v.below};
    const double carriedIn[] = {carried.north, carried.east,  carried.south,
                                carried.west,  carried.above, carried.below};
    for (int i = 0; i < 6; ++i)
    {
        // A side that moves no water must not widen the range, whatever concentration was set for
        // it. An outflow carries the cell's own concentration and so leaves the range as it is.
        if (volumes[i] == 0.0) continue;
        lowest = std::min(lowest, carriedIn[i]);
        highest = std::max(highest, carriedIn[i]);
    }
    // The tolerance scales with the larger end of the range, so rounding alone does not trigger
    // the clamp. Stored water of 1 at 2, an inflow of 10 at 8 and an outflow of 10.5 at 2 leave
    // 0.5 and give 61 / 0.5 = 122, far outside 2 to 8, so 8 is returned.
    const double slack = kMixingSlack * std::max(std::fabs(lowest), std::fabs(highest));
    if (mixed < lowest - slack || mixed > highest + slack) return std::clamp(mixed, lowest, highest);
    return mixed;
}
}  // namespace gw

// Tracers and layers are numbered from 1: table[1] to table[count] are read, and entry 0 of both
// vectors stays unused, so the other methods start their tracer loops at 1. Exceptions do not
// leave this method; they end up as a code in error, if the caller passed one.
void gwflowclass::InitTracers(int* error, int count, const TracerSettings* table, StatisticsRecord* records,
                              int recordCount)
{
    if (error) *error = 0;
    if (!IsActive() || count < 1 || !table) return;
    gw::GwflowState& s = state_;
    const CellDomain domain = CellDomainOf(*this);
    try
    {
        s.tracers.clear();
        s.tracerStepStarted = false;
        s.tracers.resize(static_cast<std::size_t>(count) + 1);
        for (int t = 1; t <= count; ++t)
        {
            const TracerSettings& ts = table[t];
            gw::Tracer& tr = s.tracers[static_cast<std::size_t>(t)];
            tr.name = ts.name;
            tr.radioactive = ts.radioactive;
            // The factor is set under the same test that DecayTracers uses before it multiplies.
            if (ts.radioactive == 1)
                tr.decayFactor = gw::SubStepDecayFactor(ts.halfLife, timeInterval, subSteps);
            tr.layers.resize(static_cast<std::size_t>(s.layers) + 1);
            for (int k = 1; k <= s.layers; ++k)
            {
                gw::LayerTracer& lt = tr.layers[static_cast<std::size_t>(k)];
                const gw::LayerGrids& g = s.grids[static_cast<std::size_t>(k)];
                lt.table = std::make_unique<ZoneStatisticsTable>();
                lt.table->Open(*this, gw::TracerStatisticsName(ts.path, ts.name, k, ts.statisticsExtension),
                               ts.statisticsCode, 99,
                               "tracer concentration for tracer " + std::to_string(t) + " in layer " +
                                   std::to_string(k) + " (" + ts.name + ") ",
                               moduleName, records, recordCount);
                const int entry = FindFreeGridEntry();
                if (entry == 0) ThrowFatal(*log, 12, "no free grid left ", kGridStoreLimit);
                lt.gridFile = gw::TracerGridName(ts.path, ts.name, k, ts.gridExtension);
                if (s.gridRead == 1)
                {
                    ReadGrid(lt.gridFile, &lt.concentration, 0, true, true, Setup().nodata, false, false, 0,
                             true);
                    // The grid is entered in owned_ before its values are checked, so it is
                    // already recorded should the check throw.
                    owned_.push_back(OwnedGrid{lt.concentration, 1, Setup().nrows});
                    CheckComputedCells(lt.gridFile, ts.name, lt.concentration,
                                       {-kStorageValueLimit, kStorageValueLimit, true}, nullptr);
                }
                else
                {
                    lt.concentration = NewLayerGrid();
                    for (int r = s.gridFirstRow; r <= s.gridLastRow; ++r)
                        for (int c = 1; c <= Setup().ncols; ++c)
                        {
                            const ColumnSpan span = domain.Columns(r);
                            // The row range is tested before IsComputed is asked, since the loop
                            // runs over the grid's own rows. Cells that fail get nodata. For a
                            // non-evaporating tracer, thickness 2, storage 0.1 and an initial
                            // value of 5 give 2 * 0.1 * 1000 * 5 = 1000; an evaporating one starts
                            // at 5.
                            const bool active = r >= Setup().firstRow && r <= Setup().lastRow &&
                                                c >= span.first && c <= span.last && domain.IsComputed(r, c);
                            // a non-evaporating tracer starts as a mass per area of the layer
                            lt.concentration[r][c] =
                                !active ? Setup().nodata
                                : ts.evaporating != 0
                                    ? ts.groundwaterInitial
                                    : g.thickness[r][c] * g.storage[r][c] * 1000.0 * ts.groundwaterInitial;
                        }
                }
                const std::string label = std::string(label::kTracerStoragePrefix) + std::to_string(t) +
                                          "_layer_" + std::to_string(k) + "_" + kModuleName;
                RegisterGrid(entry, lt.gridFile, lt.concentration, nullptr, 1, label, ts.gridCode,
                             s.gridFirstRow, s.gridLastRow);
                // An index above 0 marks a registered grid; ReleaseTracers relies on this.
                lt.index = entry;
            }
            const int entry = FindFreeGridEntry();
            if (entry == 0) ThrowFatal(*log, 12, "no free grid left ", kGridStoreLimit);
            // One grid serves all layers of the tracer. It holds the new concentrations from
            // MixTracers until UpdateTracersOfRow copies them, so a layer must be copied back
            // before the next one is mixed.
            tr.flux = NewLayerGrid();
            const std::string label = label::TracerFluxLabelOf(t, kModuleName);
            RegisterGrid(entry, label, tr.flux, nullptr, 1, label, 0, s.gridFirstRow, s.gridLastRow);
            tr.fluxIndex = entry;
        }
        // The count is set only once every tracer is complete; after an exception it keeps its
        // former value.
        tracerCount = count;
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

void gwflowclass::ResetTracerSums()
{
    // every sub-step starts the sums anew; the step's row holds the last one
    const bool first = !state_.tracerStepStarted;
    for (std::size_t t = 1; t < state_.tracers.size(); ++t)
        for (gw::LayerTracer& lt : state_.tracers[t].layers)
            if (lt.table)
            {
                // The first call after InitTracers resets the tables fully, later calls clear only
                // the sums. Layer entry 0 has no table and is skipped by the test above.
                if (first)
                    lt.table->Reset();
                else
                    lt.table->ClearSums();
            }
    state_.tracerStepStarted = true;
}

// Decays one cell in place, so it must run once per cell, layer and sub-step. There is no nodata
// test: the caller has to pass computed cells only. MixTracers reads the same grids, so a
// neighbour that decays later is mixed in undecayed.
void gwflowclass::DecayTracers(int k, int r, int c)
{
    for (std::size_t t = 1; t < state_.tracers.size(); ++t)
    {
        gw::Tracer& tr = state_.tracers[t];
        if (tr.radioactive == 1) tr.layers[static_cast<std::size_t>(k)].concentration[r][c] *= tr.decayFactor;
    }
}

// Reads the old concentrations of the cell and its neighbours and writes only to the flux grid, so
// the order in which the cells of a layer are mixed does not change the result. The total given
// here serves the statistics alone.
void gwflowclass::MixTracers(int k, int r, int c, const gw::CellVolumes& v, double total)
{
    gw::GwflowState& s = state_;
    // With entry 0 unused, a size below 2 means there are no tracers.
    if (s.tracers.size() < 2) return;
    const gw::LayerGrids& g = s.grids[static_cast<std::size_t>(k)];
    const gw::LayerGrids* above = k > 1 ? &s.grids[static_cast<std::size_t>(k - 1)] : nullptr;
    const bool hasBelow = k < s.layers;
    // The zone code is used directly as an index, so the cell must have a valid code.
    const int zone = Setup().zoneIndexByCode ? Setup().zoneIndexByCode[static_cast<int>(zoneGrid[r][c])] : 0;
    // Without relative cell areas every cell weighs 1 (a mean concentration).
    const double a = relCellArea ? relCellArea[r][c] : 1.0;
    // concentration carried by a flux: from the upstream side
    const auto upwind =
        [&](double flow, double fromNeighbour, double fromCell, bool neighbourIsUpstreamWhenPositive)
    {
        if (flow > 0.0) return neighbourIsUpstreamWhenPositive ? fromNeighbour : fromCell;
        if (!IsMissing(flow, Setup().nodata))
            return neighbourIsUpstreamWhenPositive ? fromCell : fromNeighbour;
        return 0.0;
    };
    for (std::size_t t = 1; t < s.tracers.size(); ++t)
    {
        gw::Tracer& tr = s.tracers[t];
        double** conc = tr.layers[static_cast<std::size_t>(k)].concentration;
        const double own = conc[r][c];
        gw::CarriedConcentrations in;
        // Each face is stored once, with positive flow towards the higher row or column. If
        // flowY[r - 1][c] is 3, this cell takes the concentration of row r - 1, and that row,
        // seeing the same face as its south side, takes its own. Both sides use one concentration,
        // so what leaves one cell enters the other.
        if (r > 1) in.north = upwind(g.flowY[r - 1][c], conc[r - 1][c], own, true);
        if (c < Setup().ncols) in.east = upwind(g.flowX[r][c], conc[r][c + 1], own, false);
        if (r < Setup().nrows) in.south = upwind(g.flowY[r][c], conc[r + 1][c], own, false);
        if (c > 1) in.west = upwind(g.flowX[r][c - 1], conc[r][c - 1], own, true);
        // Leakage is stored with the upper layer of a pair. Negative values carry water down, at
        // the upper layer's concentration, others carry it up; the test for the layer below
        // mirrors this one.
        if (above)
            in.above = above->leakage[r][c] < 0.0
                           ? tr.layers[static_cast<std::size_t>(k - 1)].concentration[r][c]
                           : own;
        if (hasBelow)
            in.below =
                g.leakage[r][c] >= 0.0 ? tr.layers[static_cast<std::size_t>(k + 1)].concentration[r][c] : own;
        const double mixed = gw::MixedConcentration(own, v, in);
        tr.flux[r][c] = mixed;
        gw::LayerTracer& lt = tr.layers[static_cast<std::size_t>(k)];
        // Total and concentration are weighted by relative area, and the weight is summed along:
        // area 0.5 and concentration 4 add 2 and 0.5.
        if (lt.table) lt.table->AddSums(r, zone, a * total, mixed * a, a);
    }
}

// Row r may be copied only after the rows on both sides are mixed, because they read its old
// concentrations.
void gwflowclass::UpdateTracersOfRow(int k, const CellDomain& d, int r)
{
    gw::GwflowState& s = state_;
    if (s.tracers.size() < 2) return;
    const ColumnSpan span = d.Columns(r);
    for (int c = 1; c <= Setup().ncols; ++c)
    {
        if (d.mpiRegions && d.mpiRegions[r][c] != d.processNumber) continue;
        const bool outside = zoneGrid[r][c] <= Setup().nodata;
        // These conditions have to match the cells that were mixed. In others, such as cells fully
        // under a glacier, the flux grid may hold values of another layer or sub-step, so they
        // keep their concentration.
        const bool mixed = !outside && c >= span.first && c <= span.last && d.IsComputed(r, c) &&
                           gwtransm::GlacierFraction(s.glacier, r, c, Setup().nodata) < 1.0;
        for (std::size_t t = 1; t < s.tracers.size(); ++t)
        {
            gw::Tracer& tr = s.tracers[t];
            double** conc = tr.layers[static_cast<std::size_t>(k)].concentration;
            if (outside)
                conc[r][c] = Setup().nodata;
            else if (mixed)
                conc[r][c] = tr.flux[r][c];
        }
    }
}

void gwflowclass::ReleaseTracers()
{
    for (std::size_t t = 1; t < state_.tracers.size(); ++t)
    {
        gw::Tracer& tr = state_.tracers[t];
        for (gw::LayerTracer& lt : tr.layers)
        {
            // The registered entry is given up before the memory behind it is freed. Resetting
            // index and pointer keeps either from being released twice.
            if (lt.index > 0) ReleaseGrid(lt.index);
            lt.index = 0;
            FreeOwnedGrid(lt.concentration);
            lt.concentration = nullptr;
        }
        if (tr.fluxIndex > 0) ReleaseGrid(tr.fluxIndex);
        tr.fluxIndex = 0;
        FreeOwnedGrid(tr.flux);
        tr.flux = nullptr;
    }
    state_.tracers.clear();
    tracerCount = 0;
}

void gwflowclass::FreeTracers()
{
    if (!IsActive() || state_.tracers.empty()) return;
    // The tables must be finished first, since ReleaseTracers destroys them when it clears the
    // vector. A second call finds the vector empty and returns above.
    for (std::size_t t = 1; t < state_.tracers.size(); ++t)
        for (gw::LayerTracer& lt : state_.tracers[t].layers)
            if (lt.table) lt.table->Finish();
    ReleaseTracers();
}
