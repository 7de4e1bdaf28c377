// Solutes of the soil model: the tracers' stores (levels 0..NL per cell)
// and grids, their initial values, the tracer records the soil columns work
// on, the tracer of the runoff per subbasin, the concentration grids and the
// tracer files of the control point.
//
// A tracer that does not evaporate is kept as an amount (concentration x mm
// of water) per level, an evaporating one as the concentration of the level
// (soil/solute.h). The runoff grids "_CONC_QD_<t>_" and "_CONC_QI_<t>_" hold
// for each cell the tracer of the driver sub-step's direct runoff and
// interflow: the amount summed over the soil sub-steps, or for an evaporating
// tracer the flow-weighted concentration.
#include "soil/unsatsolute.h"

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/riverlinks.h"
#include "kernel/statistic.h"
#include "kernel/stringformat.h"
#include "kernel/teilmod.h"
#include "soil/gwexchange.h"
#include "soil/unsatgw.h"
#include "soil/unsathandles.h"
#include "soil/unsatregistry.h"
#include "soil/unsatrunoff.h"
#include "soil/unsatstate.h"
#include "tables/soiltab.h"

namespace
{
// Layer thickness of a soil type, 0 below its last layer.
double ThicknessOf(const soil_entry& soil, int k)
{
    // The index test comes on top of layer_count because the loops run to the model's common layer
    // count, which can exceed the layers a soil type has. Such layers get thickness 0 and
    // therefore hold no water and no amount.
    const std::size_t u = static_cast<std::size_t>(k);
    return k <= soil.layer_count && u < soil.thickness.size() ? soil.thickness[u] : 0.0;
}
}  // namespace

// Works tracer by tracer: settings, input grid, point file, store, runoff grids, baseflow sums and
// last the concentration grid, which is derived from the finished store. The other methods take
// the pointers set here as given, so this has to run before them.
void SoilSolutes::Init(const SoluteModel& m, const UnsatModelSettings& settings)
{
    const SoilModelContext& module = m.context;
    const CommonSetup& setup = module.Setup();
    DiagnosticsLog& log = module.Log();
    const SoilCells& cells = m.cells;
    const int tracerCount = module.TracerCount();
    // Done before the early return, so that a run without tracers still drops old records and
    // Count() gives 0.
    Create(tracerCount);
    if (tracerCount < 1) return;
    const int nl = m.soilLayers;
    double*** theta = m.grids.theta.levels;
    double** level = m.grids.groundwaterLevel.data;
    const int row = settings.controlRow, column = settings.controlColumn;
    const bool pointHere = settings.HasControlPoint() && module.InThisProcess(row, column);
    // Length of one driver sub-step; an interval of 60 with 4 sub-steps gives 900. The lower limit
    // of 1 prevents a division by zero.
    const double driverStep = module.TimeInterval() * 60.0 / std::max(module.SubSteps(), 1);

    for (int t = 1; t <= tracerCount; ++t)
    {
        TracerSettings& ts = module.Tracer(t);
        TracerStore& store = module.TracerStoreOf(t);
        SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
        // The flags count as set only at exactly 1; with another value the tracer is kept as an
        // amount, or gets half-life 0.
        x.kind.evaporating = ts.evaporating == 1;
        x.kind.maxConc = ts.maxConcentration;
        x.halfLifeDays = ts.radioactive == 1 ? ts.halfLife : 0.0;
        // the columns decay by their own sub-step; the table keeps that of a driver sub-step
        ts.decayFactor = SoluteDecayFactor(x.halfLifeDays, driverStep);

        x.input = setup
                      .gridStore[module.RequireOneOf4Grids(
                          label::TracerFluxLabelOf(t, label::kTracerFromInterception),
                          label::TracerFluxLabelOf(t, label::kTracerFromSnow),
                          label::TracerFluxLabelOf(t, label::kTracerFromIrrigation),
                          label::TracerFluxLabelOf(t, label::kTracerFromInput))]
                      .data;

        if (pointHere)
        {
            const std::string name =
                setup.outputDirectory + ts.path + ts.name.substr(0, 3) + "point." + ts.statisticsExtension;
            FilePtr f(std::fopen(name.c_str(), "wt"));
            if (!f) ThrowFatal(log, 65, "error opening tracer concentration file ", name);
            std::fprintf(
                f.get(), "YY\tMM\tDD\tHH\t%s[%d][%d]",
                ("tracer concentration for tracer " + std::to_string(t) + " (" + ts.name + ") ").c_str(), row,
                column);
            for (int k = 1; k <= nl; ++k) std::fprintf(f.get(), "[%d]\t", k);
            std::fputs("\n", f.get());
            // release() hands the file over, so FilePtr does not close it a second time. The
            // result of the close is checked because buffered output may fail only then.
            if (!CloseWrittenFile(f.release()))
                ThrowFatal(log, 65, "error writing tracer concentration file ", name,
                           FileAccessReason(name, errno));
            // Reserved only where the point lies in this process. Elsewhere the width stays 0,
            // which is how AppendPointRecords and WritePointBuffers know that there is nothing to
            // record.
            x.point.Reserve(name, nl, PointBufferRecords(nl + 1));
        }

        // the store: read back on a warm start, else from the initial concentrations
        double*** stack = nullptr;
        if (module.TracerReadFlag() == 1)
        {
            long levels = 0;
            stack = m.registry.ReadStack(store.storageFileName, levels);
            // The loops index levels up to nl in each cell, so a stack with another level count
            // cannot be used and ends the run.
            if (levels != nl)
                ThrowFatal(log, 13, "wrong number of levels in stack ", store.storageFileName, " (there are ",
                           levels, " levels, it must be ", nl, ")");
            // the stores of the computed cells: finite amounts the model can hold
            CheckStateGrid(log, store.storageFileName, ts.name, nullptr, stack, 1, nl, setup.nrows,
                           setup.ncols,
                           [&](int r, int c, StateRange& cell)
                           {
                               // The range is set on every call, and the return value tells
                               // whether the cell is one of the computed ones; inactive cells hold
                               // nodata, which is no valid amount.
                               cell = kStorageRange;
                               return cells.IsActive(r, c);
                           });
        }
        else
        {
            stack = m.registry.NewStack(nl);
            for (int r = 1; r <= setup.nrows; ++r)
                for (int c = 1; c <= setup.ncols; ++c)
                {
                    double* cell = stack[r][c];
                    if (!cells.IsActive(r, c))
                    {
                        // Inactive cells have no soil to look up, so they are marked and skipped
                        // before SoilOf.
                        for (int k = 1; k <= nl; ++k) cell[k] = setup.nodata;
                        continue;
                    }
                    const soil_entry& soil = cells.SoilOf(r, c);
                    // no water table in the column (level 0): soil water throughout
                    int g = level ? static_cast<int>(level[r][c]) : nl;
                    // Layers above g start with the soil concentration, g and those below with the
                    // groundwater one. With nl = 10, level 7 gives layers 1 to 6 soil water and 7
                    // to 10 groundwater; level 0 becomes 11, so that k < g holds for all ten.
                    // Without a level grid only layer nl counts as groundwater.
                    if (g <= 0) g = nl + 1;
                    for (int k = 1; k <= nl; ++k)
                        cell[k] = SoluteLayerStore(x.kind, k < g ? ts.soilInitial : ts.groundwaterInitial,
                                                   theta[r][c][k], ThicknessOf(soil, k));
                }
        }
        x.store = stack;
        // This is the store entry's own 2-D grid, not a copy. It is registered below together with
        // the stack, so whatever is put into x.concentration is what SubbasinOutput writes under
        // storageIndex.
        x.concentration = store.storage;
        const std::string storeLabel = label::TracerStorageLabelOf(t, module.ModuleName().c_str());
        module.RegisterGrid(store.storageIndex, store.storageFileName, store.storage, stack, nl, storeLabel,
                            ts.gridCode, 1, setup.nrows);
        m.registry.Note(storeLabel, store.storageIndex);

        const int silting = module.FindGrid(label::TracerFluxLabelOf(t, label::kTracerFromSiltingUp));
        // The silting grid is optional: an index of 0 or less means there is none, and CellOf then
        // reports hasSilting as false.
        x.silting = silting > 0 ? setup.gridStore[silting].data : nullptr;
        // Runs over the addresses of the two members, so the same code allocates, registers and
        // fills both grids, and the address decides the label.
        for (double*** grid : {&x.directRunoff, &x.interflow})
        {
            *grid = m.registry.NewGrid();
            m.registry.Register(
                std::string(), *grid, nullptr, 1,
                label::TracerRunoffLabelOf(grid == &x.directRunoff ? label::kTracerDirectRunoffPrefix
                                                                   : label::kTracerInterflowPrefix,
                                           t),
                0);
            // Computed cells start at 0, so a reader before the first column step finds no tracer
            // instead of an undefined value.
            for (int r = 1; r <= setup.nrows; ++r)
                for (int c = 1; c <= setup.ncols; ++c)
                    (*grid)[r][c] = cells.IsActive(r, c) ? 0.0 : setup.nodata;
        }
        // Subbasins are numbered from 1, hence the extra element. The lower limit keeps a negative
        // zone count from becoming a huge size in the cast.
        x.baseflow.assign(static_cast<std::size_t>(std::max(setup.numZones, 0)) + 1, SoluteBaseflowSum());

        // the concentration of the groundwater layer
        for (int r = 1; r <= setup.nrows; ++r)
            for (int c = 1; c <= setup.ncols; ++c)
            {
                if (!cells.IsActive(r, c))
                {
                    x.concentration[r][c] = setup.nodata;
                    continue;
                }
                // Layer whose concentration stands for the groundwater. Unlike in the initial
                // store above, level 0 here means layer 1, because a valid layer index is needed;
                // without a level grid it is nl.
                const int g = std::clamp(level ? static_cast<int>(level[r][c]) : nl, 1, nl);
                double conc = x.store[r][c][g];
                if (!x.kind.evaporating)
                {
                    // Water of the layer in mm, which turns the amount back into a concentration:
                    // content 0.3 in a layer 0.1 thick is 30 mm, so an amount of 60 gives 2. A
                    // layer without water gets 0 rather than a division by zero.
                    const double water = theta[r][c][g] * 1000.0 * ThicknessOf(cells.SoilOf(r, c), g);
                    conc = water > 0.0 ? conc / water : 0.0;
                    // A maxConc of 0 or less means no upper limit. Only the grid value is limited;
                    // the amount in the store stays as it is.
                    if (x.kind.maxConc > 0.0) conc = std::min(conc, x.kind.maxConc);
                }
                x.concentration[r][c] = conc;
            }
    }
}

// Averages the concentration grid per subbasin with baseflow times relative area as weight. It
// relies on the grid still holding the groundwater layer as Init left it, so it must run before
// TopLayerConcentrations overwrites it with layer 1.
void SoilSolutes::InitialRunoff(const SoluteModel& m, SubbasinRunoffState& s,
                                const std::function<double(int, int)>& relativeArea) const
{
    const CommonSetup& setup = m.context.Setup();
    double** zoneGrid = m.context.ZoneGrid();
    const int tracerCount = m.context.TracerCount();
    double** baseflow = m.grids.baseflow.data;
    // Without tracers or a baseflow grid there is no weight to average with, and the totals are
    // left untouched.
    if (tracerCount < 1 || !baseflow) return;
    for (int t = 1; t <= tracerCount; ++t)
    {
        const SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
        std::vector<double> sum(static_cast<std::size_t>(s.SubbasinCount()) + 1, 0.0);
        std::vector<double> weight(sum.size(), 0.0);
        for (int r = 1; r <= setup.nrows; ++r)
            for (int c = 1; c <= setup.ncols; ++c)
            {
                if (!m.cells.IsActive(r, c)) continue;
                // The zone grid stores codes as floating-point numbers; they are rounded before
                // the lookup, so that 2.9999999 is not cut to code 2. The table turns the code
                // into the subbasin index used for the sums.
                const std::size_t i = static_cast<std::size_t>(
                    setup.zoneIndexByCode[static_cast<int>(std::lround(zoneGrid[r][c]))]);
                const double a = relativeArea(r, c);
                sum[i] += baseflow[r][c] * x.concentration[r][c] * a;
                weight[i] += baseflow[r][c] * a;
            }
        for (int i = 1; i <= s.SubbasinCount(); ++i)
        {
            const std::size_t u = static_cast<std::size_t>(i);
            // Two cells of equal area with baseflow 1 and 3 and concentrations 10 and 2 give (10 +
            // 6) / 4 = 4. A subbasin without baseflow gets 0.
            s.SetTracerTotal(t, i, weight[u] > 0.0 ? sum[u] / weight[u] : 0.0);
        }
    }
}

// Copies the concentration grid into the aquifer stores, so like InitialRunoff it needs the grid
// as Init left it, before TopLayerConcentrations replaces its values.
void SoilSolutes::SetAquiferStores(const SoluteModel& m, const SoilGroundwaterLink& groundwater)
{
    if (!groundwater.ModelOn()) return;
    const CommonSetup& setup = m.context.Setup();
    for (int t = 1; t <= m.context.TracerCount(); ++t)
    {
        const std::size_t u = static_cast<std::size_t>(t);
        double** aquifer = groundwater.TracerStore(u);
        // A tracer may have no store in the groundwater model; it is passed over and the others
        // are still set.
        if (!aquifer) continue;
        for (int r = 1; r <= setup.nrows; ++r)
            for (int c = 1; c <= setup.ncols; ++c)
                if (m.cells.IsActive(r, c)) aquifer[r][c] = tracers_[u].concentration[r][c];
    }
}

// ---------------------------------------------------------------------------
// per step

void SoilSolutes::PrepareLoop(const SoluteModel& m, bool groundwaterModel)
{
    // Must run before each column loop: CellOf, StoreCell and AddRunoff use the pointers, sizes
    // and flags cached here instead of fetching them per cell.
    if (m.context.TracerCount() < 1) return;
    const int rows = m.context.Setup().nrows;
    const std::size_t count = tracers_.empty() ? 0 : tracers_.size() - 1;
    // Each thread gets its own records, so CellOf can fill them without locking.
    scratch_.Reserve(
        [count]
        {
            Scratch scratch;
            scratch.tracers.resize(count);
            return scratch;
        });
    // Row() computes its index from rows_, so this value and the size of rowBalance_ have to
    // change together.
    rows_ = rows;
    // Each tracer takes rows + 1 entries, with row 0 unused. With 100 rows, tracer 2 in row 3 is
    // at 1 * 101 + 3 = 104. Emptying them here makes SumBalance add only the loop that follows.
    rowBalance_.assign(count * (static_cast<std::size_t>(rows) + 1), SoluteBalance());
    theta_ = m.grids.theta.levels;
    level_ = m.grids.groundwaterLevel.data;
    geodetic_ = groundwaterModel ? m.grids.geodeticHeads.levels : nullptr;
    groundwaterModel_ = groundwaterModel;
    layers_ = m.soilLayers;
    nodata_ = m.context.Setup().nodata;
}

// Fills the calling thread's scratch and returns a pointer to it, valid until that thread's next
// call. The column step works on these records, and StoreCell then takes over the runoff tracer
// and the balance terms.
SoluteCellStep* SoilSolutes::CellOf(int r, int c, std::size_t thread, const GroundwaterCell* gw,
                                    const SoilGroundwaterLink& groundwater)
{
    const int tracerCount = Count();
    if (tracerCount < 1) return nullptr;
    Scratch& scratch = scratch_[thread];
    SoluteCellStep& s = scratch.step;
    s.count = tracerCount;
    s.tracers = scratch.tracers.data();
    s.groundwaterModel = groundwaterModel_ && gw != nullptr;
    s.aquiferBelow = 0.0;
    double** aquiferThickness = groundwater.AquiferThickness();
    if (s.groundwaterModel && aquiferThickness && geodetic_)
    {
        const double* z = geodetic_[r][c];
        // Part of the aquifer below the soil column: thickness 20 under a column of depth 8 leaves
        // 12. An aquifer that ends within the column gives 0, not a negative thickness.
        s.aquiferBelow = std::max(0.0, aquiferThickness[r][c] - (z[0] - z[layers_]));
    }
    auto value = [&](double** g)
    {
        const double v = g ? g[r][c] : 0.0;
        // A missing grid or a nodata cell counts as no flux; otherwise the marker would enter the
        // balance as a large negative input.
        return v == nodata_ ? 0.0 : v;
    };
    for (int t = 1; t <= tracerCount; ++t)
    {
        const std::size_t u = static_cast<std::size_t>(t);
        const SoilTracer& x = tracers_[u];
        // The records count from 0 while the tracers count from 1, hence t - 1 here and in
        // StoreCell.
        SoluteTracerCell& rec = s.tracers[t - 1];
        rec.kind = x.kind;
        rec.halfLifeDays = x.halfLifeDays;
        // Points into the stack itself, so changes made through the record are already in the
        // store and StoreCell has no levels to copy back.
        rec.store = x.store[r][c];
        rec.input = value(x.input);
        // Kept apart from the value, because rec.silting is 0 both for a missing entry and for a
        // real value of 0.
        rec.hasSilting = x.silting != nullptr && x.silting[r][c] != nodata_;
        rec.silting = value(x.silting);
        // Only tracers 1 to 9 are read from the river record; those above 9, and cells without a
        // river, get 0.
        rec.river = gw && gw->river.record && t <= 9 ? gw->river.record->flow_mm[t] : 0.0;
        double** aquifer = s.groundwaterModel ? groundwater.TracerStore(u) : nullptr;
        // Address of the cell in the groundwater model's own grid, so a value written through it
        // reaches that model directly. It is null when the aquifer takes no part.
        rec.aquifer = aquifer ? &aquifer[r][c] : nullptr;
    }
    return &s;
}

void SoilSolutes::StoreCell(int r, int c, const SoluteCellStep& s, bool computed)
{
    for (int t = 1; t <= s.count; ++t)
    {
        SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
        if (!computed)
        {
            // A cell that was not computed is set to 0, so that AddRunoff does not count the
            // tracer of an earlier sub-step again. It adds nothing to the balance.
            x.directRunoff[r][c] = x.interflow[r][c] = 0.0;
            continue;
        }
        const SoluteTracerCell& rec = s.tracers[t - 1];
        x.directRunoff[r][c] = rec.direct;
        x.interflow[r][c] = rec.interflow;
        // The store of an evaporating tracer is a concentration, so there are no amounts to
        // balance; its runoff grids are set all the same.
        if (x.kind.evaporating) continue;
        // this row belongs to this thread for the whole loop
        SoluteBalance& b = Row(t, r);
        b.input += rec.inputAmount;
        b.river += rec.riverAmount;
        b.direct += rec.direct;
        b.interflow += rec.interflow;
        b.baseflow += rec.baseflowAmount;
        b.exfiltration += rec.exfiltrationAmount;
        b.decayed += rec.decayed;
    }
}

// Adds the rows in fixed order, so the total does not depend on how the rows were shared among the
// threads. The rows are not emptied here: call it once per PrepareLoop, or the same amounts count
// twice.
void SoilSolutes::SumBalance()
{
    for (std::size_t t = 1; t < tracers_.size(); ++t)
    {
        SoluteBalance& total = tracers_[t].balance;
        for (int r = 1; r <= rows_; ++r) total += Row(static_cast<int>(t), r);
    }
}

// A plain sum without area weights, like the balance terms, so the two can be compared. Level 0 is
// included. For an evaporating tracer it would add up concentrations, which is no amount.
double SoilSolutes::Stored(int t, const CommonSetup& setup, const SoilCells& cells, int nl) const
{
    const SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
    double sum = 0.0;
    for (int r = 1; r <= setup.nrows; ++r)
        for (int c = 1; c <= setup.ncols; ++c)
        {
            if (!cells.IsActive(r, c)) continue;
            for (int k = 0; k <= nl; ++k) sum += x.store[r][c][k];
        }
    return sum;
}

void SoilSolutes::BeginStep(const SoilModelContext& module)
{
    for (int t = 1; t <= module.TracerCount(); ++t)
    {
        SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
        // The sums collect over all AddRunoff calls until SubbasinOutput reads them, so they are
        // emptied per step and not per sub-step.
        std::fill(x.baseflow.begin(), x.baseflow.end(), SoluteBaseflowSum());
        TracerStore& store = module.TracerStoreOf(t);
        if (store.statistics) store.statistics->ResetZoneSums();
    }
}

// Reads the runoff grids filled by StoreCell, so it belongs after the column loop of the same
// sub-step.
void SoilSolutes::AddRunoff(SubbasinRunoffState& s, const SoilCells& cells, int r, int c, std::size_t i,
                            std::size_t z, double w, double a, double directflow, double interflow,
                            double baseflow)
{
    double*** theta = theta_;
    double** level = level_;
    const int g = std::clamp(level ? static_cast<int>(level[r][c]) : layers_, 1, layers_);
    const int tracerCount = Count();
    for (int t = 1; t <= tracerCount; ++t)
    {
        const std::size_t u = static_cast<std::size_t>(t);
        SoilTracer& x = tracers_[u];
        const bool evaporating = x.kind.evaporating;
        FlowZoneRecord& d = s.DirectZone(u, i, z);
        // An evaporating tracer's grid holds a concentration and needs the flow as factor;
        // otherwise it already holds the amount. With flow 3, w 0.5 and a 0.1, concentration 2 and
        // amount 6 both add 0.3. Divided by the relCellSum of 0.15 this gives back 2.
        d.sx += x.directRunoff[r][c] * (evaporating ? directflow : 1.0) * w * a;
        d.n += directflow * w;
        d.relCellSum += directflow * w * a;
        FlowZoneRecord& f = s.InterflowZone(u, i, z);
        f.sx += x.interflow[r][c] * (evaporating ? interflow : 1.0) * w * a;
        f.n += interflow * w;
        f.relCellSum += interflow * w * a;
        // the concentration of the groundwater layer, weighted by the
        // baseflow (evaporating) or the cell (with the groundwater model
        // only cells that give water to the river)
        if (groundwaterModel_ && !(baseflow > 0.0)) continue;
        // Taken from the store and not from x.concentration, which holds layer 1 once a step has
        // been output.
        const double conc = SoluteLayerConcentration(x.kind, x.store[r][c][g], theta[r][c][g],
                                                     ThicknessOf(cells.SoilOf(r, c), g));
        x.baseflow[i].Add(x.kind, conc, baseflow, w, a, 1);
    }
}

// Overwrites the groundwater-layer values that Init put into the same grid. Inactive cells are not
// touched and keep their nodata.
void SoilSolutes::TopLayerConcentrations(const SoluteModel& m)
{
    const CommonSetup& setup = m.context.Setup();
    double*** theta = m.grids.theta.levels;
    for (int t = 1; t <= m.context.TracerCount(); ++t)
    {
        SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
        for (int r = 1; r <= setup.nrows; ++r)
            for (int c = 1; c <= setup.ncols; ++c)
                if (m.cells.IsActive(r, c))
                    x.concentration[r][c] = SoluteLayerConcentration(x.kind, x.store[r][c][1], theta[r][c][1],
                                                                     ThicknessOf(m.cells.SoilOf(r, c), 1));
    }
}

void SoilSolutes::SubbasinOutput(const SoluteModel& m, SubbasinRunoffState& s, const StepDate& date)
{
    const SoilModelContext& module = m.context;
    const int tracerCount = module.TracerCount();
    if (tracerCount < 1) return;
    // Has to come before WriteRegisteredGrid, since the registered 2-D grid is x.concentration and
    // would otherwise go out with old values.
    TopLayerConcentrations(m);
    for (int t = 1; t <= tracerCount; ++t)
    {
        const std::size_t u = static_cast<std::size_t>(t);
        SoilTracer& x = tracers_[u];
        TracerStore& store = module.TracerStoreOf(t);
        module.WriteRegisteredGrid(store.storageIndex);
        for (int i = 1; i <= s.SubbasinCount(); ++i)
        {
            const double cb = x.baseflow[static_cast<std::size_t>(i)].Concentration();
            s.SetTracerBaseflow(t, i, cb);
            const RunoffArray &qii = s.Interflow(), &qdd = s.DirectRunoff();
            // Mixes the three runoff parts into one concentration. Index 0 of the runoff arrays is
            // the water and index t the tracer, so both must already be set for this step.
            s.SetTracerTotal(t, i,
                             SoluteRunoffConcentration(s.Baseflow().At(0, i), cb, qii.At(0, i), qii.At(t, i),
                                                       qdd.At(0, i), qdd.At(t, i)));
            // The zone records may be fewer than the subbasins, or none; the runoff concentrations
            // above are set regardless.
            if (static_cast<std::size_t>(i) < store.zoneSums.size())
            {
                ZoneRecord& z = store.zoneSums[static_cast<std::size_t>(i)];
                z.f(2) = s.Total().At(t, i);
                z.f(1) = 1.0;
                z.f(5) = 1.0;
            }
        }
        // Closes the step after the loop, when the records of all subbasins are filled.
        if (store.statistics) store.statistics->EndStatStep(date);
    }
}

// ---------------------------------------------------------------------------
// control point

void SoilSolutes::AppendPointRecords(const SoluteModel& m, const UnsatModelSettings& settings,
                                     const StepDate& date)
{
    const int tracerCount = m.context.TracerCount();
    if (tracerCount < 1) return;
    const int r = settings.controlRow, c = settings.controlColumn;
    double*** theta = m.grids.theta.levels;
    for (int t = 1; t <= tracerCount; ++t)
    {
        SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
        // The width is tested first, so the control row and column are not used as an index when
        // no point file was set up.
        if (x.point.width == 0 || !m.cells.IsActive(r, c)) continue;
        if (double* v = x.point.Append(date))
        {
            const soil_entry& soil = m.cells.SoilOf(r, c);
            for (int k = 1; k <= m.soilLayers; ++k)
            {
                const double store = x.store[r][c][k];
                const double water = ThicknessOf(soil, k) * 1000.0 * theta[r][c][k];
                // An amount of 100 in a layer 0.2 thick with water content 0.25, thus 50 mm, is
                // recorded as 2. At a content of 1e-5 or less the record holds 1e9 instead of a
                // quotient. The limit maxConc is not applied here.
                v[k - 1] =
                    x.kind.evaporating ? store : (theta[r][c][k] > 1e-5 ? store / water : 1000000000.0);
            }
        }
        if (x.point.Full()) WritePointBuffer(x.point, m.soilLayers, m.context.Log());
    }
}

// Also writes buffers that are only partly filled, which AppendPointRecords leaves in memory until
// they are full.
void SoilSolutes::WritePointBuffers(int nl, DiagnosticsLog& log)
{
    for (std::size_t t = 1; t < tracers_.size(); ++t)
        if (tracers_[t].point.width > 0) WritePointBuffer(tracers_[t].point, nl, log);
}

void SoilSolutes::Flush(const SoilModelContext& module, int nl)
{
    WritePointBuffers(nl, module.Log());
    // Entries may be null, and a tracer may have no statistics, so both are tested before the
    // flush.
    for (std::size_t t = 1; t < module.TracerStores().size(); ++t)
        if (module.TracerStores()[t] && module.TracerStores()[t]->statistics)
            module.TracerStores()[t]->statistics->FlushStatBuffer();
}
