// The flow step of the groundwater module, once per sub-step: leakage between
// the layers, the layer start (layer 1 at the unsaturated zone's level),
// transmissivities, the solution of every layer, Darcy fluxes, the boundary
// inflow, baseflow, the flow and balance pass with the tracer mixing, and the
// control point.
//
// Every pass runs in the kit's loops: rows to threads, each row writing its
// own cells; the over-relaxation sweep in two row colours and its largest
// error and relaxation sums per row, merged in row order. Heads, fluxes and
// balances are therefore the same at any thread count.
//
// A sub-step is a dozen short passes over the cells (the sweeps of the
// over-relaxation as many as it takes): all of them run in one parallel
// region (RunInTeam), the threads waiting at a barrier between two passes
// instead of being started anew for each. Passes that read only their own
// cell (or heads no pass of theirs changes) are joined into one (the boundary
// inflow's reset, leakage and the layer start; Darcy fluxes, the boundary
// inflow and baseflow; the layers of the transmissivities and of the line
// solver), and
// the head reset and the tracer update of a layer share their rows with the
// balance pass of the layer below. Each cell sees the same values in the
// same order as with one region per pass.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/lateralloop.h"
#include "kernel/nodata.h"
#include "kernel/stringformat.h"
#include "lateral/gwflow.h"
#include "lateral/gwtransmissivity.h"

namespace
{
// Distance to the surface within which surface water raises the top layer, m.
constexpr double kSurfaceBand = 0.001;

// The quantity named when a tracer concentration is not a finite number.
constexpr const char* kTracerQuantity = "a tracer concentration";

// A figure of a message, six significant digits as the log writes numbers.
std::string Sig(double value) { return FormatText("%g", value); }
}  // namespace

void gwflowclass::BeginStep(const StepDate& date)
{
    if (!IsActive()) return;
    gw::GwflowState& s = state_;
    if (s.soilExchange && !s.askedKnown && !omp_in_parallel())
    {
        // the first step of a run: the exchange the soil takes next is the
        // one in the grid (zero, or the last one of the run a warm start
        // continues)
        CellLoop loop(CellDomainOf(*this));
        loop.ForEachCell([&](int r, int c) { s.asked[r][c] = s.baseflow[r][c]; });
        s.askedKnown = true;
    }
    if (omp_in_parallel())
    {
        SetDate(date);
        return;
    }
    teilmodellklasse::RunStep(date);
}

double gwflowclass::LevelOfUnsaturatedZone(int r, int c, bool inclusive) const
{
    const gw::GwflowState& s = state_;
    const double dist = s.distance[r][c];
    double h = s.elevation[r][c] + dist;
    const bool atSurface = inclusive ? std::fabs(dist) <= kSurfaceBand : std::fabs(dist) < kSurfaceBand;
    if (atSurface)
    {
        if (s.pondUse == 1 && s.ponding)
            h += s.ponding[r][c] / 1000.0;
        else if (s.siltingStorage && s.siltingStorage[r][c] > 0.0)
            h += s.siltingStorage[r][c] / 1000.0;
    }
    return h;
}

gwsolve::LayerView gwflowclass::ViewOf(int k) const
{
    const gw::GwflowState& s = state_;
    const gw::LayerGrids& g = s.grids[static_cast<std::size_t>(k)];
    gwsolve::LayerView v;
    v.layer = k;
    v.head = g.head;
    v.oldHead = g.oldHead;
    v.oldOldHead = g.oldOldHead;
    v.iterationHead = g.iterationHead;
    v.tx = g.tx;
    v.ty = g.ty;
    v.storage = g.storage;
    v.top = g.upperLimit;
    v.fixedHead = g.fixedHead;
    v.fixedFlux = g.fixedFlux;
    v.leakage = g.leakage;
    v.leakageAbove = k > 1 ? s.grids[static_cast<std::size_t>(k - 1)].leakage : nullptr;
    v.fixedHeadAbove = k > 1 ? s.grids[static_cast<std::size_t>(k - 1)].fixedHead : nullptr;
    v.fixedHeadBelow = k < s.layers ? s.grids[static_cast<std::size_t>(k + 1)].fixedHead : nullptr;
    v.zone = zoneGrid;
    v.glacier = s.glacier;
    v.cellSizeX = s.cellSizeX;
    v.cellSizeY = s.cellSizeY;
    v.cellsize = Setup().cellsize;
    v.nrows = Setup().nrows;
    v.ncols = Setup().ncols;
    v.nodata = Setup().nodata;
    v.zoneBorders = flowControl == 3;
    v.dt = s.dt;
    v.alpha = s.alpha;
    v.sorParameter = s.sorParameter;
    v.adaptive = s.adaptiveRelaxation == 1;
    return v;
}

void gwflowclass::RunStep(const StepDate& /*date*/)
{
    if (!IsActive()) return;
    gw::GwflowState& s = state_;
    s.dt = 60.0 * timeInterval / std::max(1, subSteps);
    ResetTracerSums();

    // what the passes share, made on the control thread
    SubStepShared shared;
    shared.transmissivity = TransmissivityGrids();
    shared.views.resize(static_cast<std::size_t>(s.layers) + 1);
    for (int k = 1; k <= s.layers; ++k) shared.views[static_cast<std::size_t>(k)] = ViewOf(k);
    PrepareRowFigures();
    // the boundary inflow of the step starts anew with its first sub-step
    const bool firstOfStep = !s.boundaryStepStarted;
    s.boundaryStepStarted = true;
    if (firstOfStep)
    {
        s.subStepsOfStep = 0;
        s.boundaryRowsAdded = false;
    }
    ++s.subStepsOfStep;
    // The step's last sub-step adds the step's boundary inflow to the table
    // inside its own team, so that the step's output needs no threads of its
    // own for it (a further sub-step adds the rows anew).
    const bool addBoundaryRows = s.boundaryTable.IsActive() && s.subStepsOfStep >= std::max(1, subSteps);
    if (addBoundaryRows)
    {
        if (s.boundaryRowsAdded)
            s.boundaryTable.ClearSums();
        else
            s.boundaryTable.Reset();
        s.boundaryRowsAdded = true;
    }
    if (s.method == 2)
    {
        const int columns = Setup().ncols;
        lineScratch_.Reserve([columns] { return gwsolve::LineScratch(columns); });
    }
    CellLoop loop(CellDomainOf(*this));
    // the head reset and the tracer update visit every column of the rows
    CellDomain rows;
    rows.firstRow = Setup().firstRow;
    rows.lastRow = Setup().lastRow;
    rows.ncols = Setup().ncols;
    rows.nodata = Setup().nodata;
    CellLoop wholeRows(rows);

    RunInTeam(loop,
              [&]
              {
                  StartPass(loop, firstOfStep);
                  TransmissivityPass(loop, shared.transmissivity);
                  SolveLayers(loop, shared.views);
                  FluxPass(loop, shared.views, addBoundaryRows);
                  BalancePasses(loop, wholeRows);
              });
    wholeRows.ThrowIfFailed();
    ThrowIfNotFinite();
    if (s.soilExchange) s.askedKnown = true;
    RecordControlPoint();
}

void gwflowclass::PrepareRowFigures()
{
    rowFigures_.resize(static_cast<std::size_t>(state_.layers) + 1);
    for (auto& rows : rowFigures_)
        rows.assign(static_cast<std::size_t>(Setup().nrows) + 2, gwsolve::RowFigures{});
    nonFinite_.assign(static_cast<std::size_t>(Setup().nrows) + 2, NonFiniteValue{});
}

void gwflowclass::CheckFinite(double value, int stage, int k, int r, int c, const char* what)
{
    if (std::isfinite(value) || static_cast<std::size_t>(r) >= nonFinite_.size()) return;
    nonFinite_[static_cast<std::size_t>(r)].Check(value, stage, k, r, c, what);
}

void gwflowclass::CheckHead(double head, int k, int r, int c)
{
    if ((std::isfinite(head) && std::fabs(head) <= gw::kHeadLimit) ||
        static_cast<std::size_t>(r) >= nonFinite_.size())
        return;
    NonFiniteValue& slot = nonFinite_[static_cast<std::size_t>(r)];
    if (!slot.found) slot = NonFiniteValue{true, kHeadStage, k, r, c, "the hydraulic head", head};
}

void gwflowclass::ThrowIfNotFinite()
{
    const NonFiniteValue v = FirstNonFinite(nonFinite_, 0, static_cast<int>(nonFinite_.size()) - 1);
    if (!v.found) return;
    // a finite value noted is a head beyond the range of a head
    const std::string state = std::isfinite(v.value) ? " is " + Sig(v.value) + " m, outside " +
                                                           gw::kHeadRange.Text() + gw::kHeadRangeNote
                                                     : " is not a finite number (" + Sig(v.value) + ")";
    ThrowFatal(*log, kNonFiniteStateCode, "in modul ", kModuleName, ": ", v.what, " of layer ", v.layer,
               " at the cell in row ", v.row, ", column ", v.col, state, " in the step of ", StepText(Date()),
               ", sub-step ", state_.subStepsOfStep, " of ", std::max(1, subSteps), ": ", DivergenceAdvice(v),
               "; the heads, flows and balances of the aquifer would carry it on; the run stops here");
}

std::string gwflowclass::DivergenceAdvice(const NonFiniteValue& v)
{
    const gw::GwflowState& s = state_;
    const std::string layer = std::to_string(v.layer);
    if (v.stage == kTransmissivityStage)
        return "the transmissivities are formed from the heads of the sub-step before, "
               "the conductivities and the thicknesses of the layer (" +
               label::LayerLabelOf(label::kGwKxPrefix, v.layer) + ", " +
               label::LayerLabelOf(label::kGwKyPrefix, v.layer) + ")";
    if (std::string(v.what) == kTracerQuantity)
        return "the tracer mixing gave it while the water of the cell is finite: it mixes the concentrations "
               "of the cell and of the water flowing in, never beyond their range, so one of them is not a "
               "finite number; check the tracer's initial concentration in groundwater, its half-life and "
               "the concentration grids a warm start reads";
    if (std::string lake = LakeLevelAdvice(v); !lake.empty()) return lake;
    std::string text;
    const std::string inflow = FixedInflowAdvice(v.layer);
    if (s.method == 2)
    {
        const CellDomain domain = CellDomainOf(*this);
        const gwsolve::AcrossRowSurvey survey =
            gwsolve::SurveyAcrossRows(ViewOf(v.layer), domain, Setup().firstRow, Setup().lastRow);
        if (survey.largest.figure > gwsolve::kAcrossRowBound)
            return "the line solver (method 2) diverged in its explicit part: it takes the flow "
                   "across the rows (to the cells north and south) from the heads at the start of the "
                   "sub-step, which holds only while T dt / (S dy^2) stays at or below " +
                   Sig(gwsolve::kAcrossRowBound) + ", and in layer " + layer + " it reaches " +
                   Sig(survey.largest.figure) + " at the cell in row " + std::to_string(survey.row) +
                   ", column " + std::to_string(survey.col) + " (T " + Sig(survey.largest.transmissivity) +
                   " m2/s, dt " + Sig(s.dt) + " s); " +
                   AcrossRowCureTextOf(
                       survey.largest.figure,
                       s.grids[static_cast<std::size_t>(v.layer)].storage[survey.row][survey.col], v.layer) +
                   inflow;
        text =
            "the line solver (method 2) kept its explicit flow across the rows within its bound "
            "(T dt / (S dy^2) at most " +
            Sig(survey.largest.figure) + " in layer " + layer + ")";
    }
    else if (s.method == 1)
    {
        text = "the over-relaxation (method 1) weighs the new heads by alpha " + Sig(s.alpha);
        if (s.alpha < 0.5)
            text +=
                " and the heads at the start of the sub-step by " + Sig(1.0 - s.alpha) +
                ", an explicit part that diverges where the flow is fast: choose an alpha of 1 (implicit)";
        else
            text += ", an implicit solution that does not diverge by itself";
    }
    else
    {
        text = "no method solves the heads (method " + std::to_string(s.method) + ")";
    }
    if (!inflow.empty()) return text + inflow;
    return text +
           "; check the fixed heads, fixed inflows, conductivities and storage coefficients of layer " +
           layer;
}

std::string gwflowclass::LakeLevelAdvice(const NonFiniteValue& v)
{
    const gw::GwflowState& s = state_;
    if (s.pondUse != 1 || !s.ponding || !s.lakeCodes) return "";
    const CellDomain d = CellDomainOf(*this);
    double ponded = 0.0;
    int row = 0, col = 0;
    for (int r = d.firstRow; r <= d.lastRow; ++r)
    {
        const ColumnSpan span = d.Columns(r);
        for (int c = span.first; c <= span.last; ++c)
        {
            // a lake cell whose sub-steps start layer 1 at the lake's level
            if (!d.IsComputed(r, c) || !(s.lakeCodes[r][c] >= 0.0) ||
                !(std::fabs(s.distance[r][c]) < kSurfaceBand) || !(s.ponding[r][c] > ponded))
                continue;
            ponded = s.ponding[r][c];
            row = r;
            col = c;
        }
    }
    // the lake is the cause where its water lifts a start head by a tenth or
    // more of the head's departure from the surface
    const double lift = ponded / 1000.0;
    const double departure =
        std::isfinite(v.value) ? std::fabs(v.value - s.elevation[v.row][v.col]) : gw::kHeadLimit;
    if (row == 0 || lift < departure / 10.0) return "";
    return "layer 1 starts each sub-step at a lake cell from the lake's level, and the lake's water stands " +
           Sig(ponded) + " mm deep (" + Sig(lift) + " m) on the lake cell in row " + std::to_string(row) +
           ", column " + std::to_string(col) + " (lake code " + Sig(s.lakeCodes[row][col]) +
           "): the lake's stored volume, spread over its cells, gives that level; check the stored volume "
           "of the lake (a warm start reads it from the storage content file, and the set-up warns of one "
           "beyond what the lake holds by its table)";
}

std::string gwflowclass::FixedInflowAdvice(int k)
{
    const gw::GwflowState& s = state_;
    const gw::LayerGrids& g = s.grids[static_cast<std::size_t>(k)];
    const CellDomain d = CellDomainOf(*this);
    double rise = 0.0, flux = 0.0;
    int row = 0, col = 0;
    for (int r = d.firstRow; r <= d.lastRow; ++r)
    {
        const ColumnSpan span = d.Columns(r);
        for (int c = span.first; c <= span.last; ++c)
        {
            const double q = g.fixedFlux[r][c];
            if (!d.IsComputed(r, c) || IsMissing(q, Setup().nodata) || q == 0.0 ||
                !IsMissing(g.fixedHead[r][c], Setup().nodata))
                continue;
            const double storage = g.storage[r][c] > 0.0 ? g.storage[r][c] : 1.0;
            const double cellRise = std::fabs(q) * s.dt / storage;
            if (cellRise <= rise) continue;
            rise = cellRise;
            flux = q;
            row = r;
            col = c;
        }
    }
    if (row == 0) return "";
    return "; the layer's largest fixed inflow (" + label::LayerLabelOf(label::kGwFixedFluxPrefix, k) +
           "), " + Sig(flux) + " m/s at the cell in row " + std::to_string(row) + ", column " +
           std::to_string(col) + ", moves its head by " + Sig(rise) +
           " m in each sub-step: a fixed inflow is a rate per unit area of the cell (m/s), not a discharge "
           "(m3/s); check it";
}

// The boundary inflow of the sub-step cleared (and that of the step with the
// step's first sub-step), leakage between the layers and the start of the
// layers, row by row: all read and write only the cell itself (the leakage
// the heads before the start).
void gwflowclass::StartPass(CellLoop& loop, bool firstOfStep)
{
    gw::GwflowState& s = state_;
    const CellDomain& d = loop.Domain();
    loop.ForEachRowInTeam(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!d.IsComputed(r, c)) continue;
                s.boundaryVolume[r][c] = 0.0;
                if (firstOfStep) s.boundaryInflow[r][c] = 0.0;
            }
            LeakageOfRow(d, r, span);
            for (int c = span.first; c <= span.last; ++c)
                if (d.IsComputed(r, c)) StartCell(r, c);
        });
}

// L_b between layers b and b + 1, positive when water rises into b: every
// column of the row's range (0 outside the computed cells).
void gwflowclass::LeakageOfRow(const CellDomain& d, int r, ColumnSpan span)
{
    gw::GwflowState& s = state_;
    for (int b = 1; b < s.layers; ++b)
    {
        const gw::LayerGrids& upper = s.grids[static_cast<std::size_t>(b)];
        const gw::LayerGrids& lower = s.grids[static_cast<std::size_t>(b + 1)];
        for (int c = span.first; c <= span.last; ++c)
        {
            if (!d.IsComputed(r, c) || gwtransm::GlacierFraction(s.glacier, r, c, Setup().nodata) >= 1.0)
            {
                if (!d.mpiRegions || d.mpiRegions[r][c] == d.processNumber) upper.leakage[r][c] = 0.0;
                continue;
            }
            const double direction =
                gwsolve::LeakageDirection(upper.head[r][c], lower.head[r][c], lower.upperLimit[r][c]);
            // a cell without a kolmation factor exchanges nothing
            const double kolmation = upper.kolmation[r][c] > Setup().nodata ? upper.kolmation[r][c] : 0.0;
            upper.leakage[r][c] = direction * kolmation;
        }
    }
}

double gwflowclass::HeldBackFromSoil(int r, int c) const
{
    const gw::GwflowState& s = state_;
    if (!s.soilExchange || !s.askedKnown) return 0.0;
    // asked over the sub-step less what the soil gave (its mm of the sub-step)
    return s.asked[r][c] * s.dt - s.baseflow[r][c] / 1000.0;
}

// Two-steps-back heads, the top layer at the unsaturated zone's level, the
// lower layers from their own heads, and the decay of the solutes. Water
// the soil column could not give in the last exchange stays in the top
// layer: its head starts that far below the soil's level, so the layer
// draws it back from its neighbours instead of moving it twice.
void gwflowclass::StartCell(int r, int c)
{
    gw::GwflowState& s = state_;
    if (gwtransm::GlacierFraction(s.glacier, r, c, Setup().nodata) >= 1.0) return;
    for (int k = 1; k <= s.layers; ++k)
    {
        gw::LayerGrids& g = s.grids[static_cast<std::size_t>(k)];
        g.oldOldHead[r][c] = g.oldHead[r][c];
        if (k == 1)
        {
            const double held = HeldBackFromSoil(r, c);
            const double storage = g.storage[r][c];
            g.head[r][c] = LevelOfUnsaturatedZone(r, c, false) - (storage > 0.0 ? held / storage : 0.0);
        }
        g.oldHead[r][c] = g.iterationHead[r][c] = g.head[r][c];
        DecayTracers(k, r, c);
    }
}

// The solution of every layer. The line solver makes one pass per layer, and
// the layers do not read each other's heads (only the leakage, fixed in the
// sub-step): one pass over the rows of all layers, then the bookkeeping of
// each layer in layer order on one thread while the others go on. The
// over-relaxation sweeps a layer until it converges: per sweep two colours
// and the merge of the row figures on one thread, which decides for the
// whole team whether the layer is swept again.
void gwflowclass::SolveLayers(CellLoop& loop, const std::vector<gwsolve::LayerView>& views)
{
    gw::GwflowState& s = state_;
    const CellDomain& d = loop.Domain();
    if (s.method == 2)
    {
        // the layers of a row on one thread, in layer order: each adds its
        // boundary inflow to the cell's volume as the layer by layer
        // solution did
        loop.ForEachRowInTeam(
            [&](int r, ColumnSpan span)
            {
                for (std::size_t k = 1; k < views.size(); ++k)
                    rowFigures_[k][static_cast<std::size_t>(r)] =
                        gwsolve::LineSolverRow(views[k], d, r, span, lineScratch_.Local(), s.boundaryVolume);
            });
        // the flux pass that follows reads none of what the bookkeeping writes
        loop.OnOneThreadNoWait(
            [&]
            {
                for (int k = 1; k <= s.layers; ++k)
                {
                    s.iteration = 0;
                    s.relaxationSum = s.relaxationCount = 0.0;
                    const gwsolve::RowFigures total = MergedFigures(k, d);
                    WarnSingular(total, k);
                    ++s.iteration;
                    EndLayerSolution(k, total.maxError);
                }
            });
        return;
    }
    if (s.method != 1)
    {
        // no solver: the heads stay, every layer counts one pass
        loop.OnOneThread(
            [&]
            {
                for (int k = 1; k <= s.layers; ++k)
                {
                    s.iteration = 1;
                    s.relaxationSum = s.relaxationCount = 0.0;
                    EndLayerSolution(k, s.lastError);
                }
            });
        return;
    }
    for (int k = 1; k <= s.layers; ++k)
    {
        const gwsolve::LayerView& v = views[static_cast<std::size_t>(k)];
        std::vector<gwsolve::RowFigures>& figures = rowFigures_[static_cast<std::size_t>(k)];
        loop.OnOneThread(
            [&]
            {
                s.iteration = 0;
                s.relaxationSum = s.relaxationCount = 0.0;
            });
        bool again = true;
        while (again)
        {
            ColouredRowSweepInTeam(
                loop, [&](int r, ColumnSpan span)
                { figures[static_cast<std::size_t>(r)] = gwsolve::SorRow(v, d, r, span); });
            again = loop.ValueOfOneThread(false,
                                          [&]
                                          {
                                              ++s.iteration;
                                              const gwsolve::RowFigures total = MergedFigures(k, d);
                                              s.relaxationSum = total.factorSum;
                                              s.relaxationCount = total.factorCount;
                                              WarnSingular(total, k);
                                              const bool more = s.iteration < s.maxIterations &&
                                                                total.maxError > s.maxError;
                                              if (more) return true;
                                              NoteUnconverged(k, total.maxError);
                                              EndLayerSolution(k, total.maxError);
                                              return false;
                                          });
        }
    }
}

// The figures of a layer's solution, and the progress line.
void gwflowclass::EndLayerSolution(int k, double error)
{
    gw::GwflowState& s = state_;
    s.lastError = error;
    s.sweepTotal += s.iteration;
    ++s.layerSolutions;
    if (!ProgressDue(Date().hour)) return;
    if (s.method == 1)
    {
        const gw::LayerGrids& g = s.grids[static_cast<std::size_t>(k)];
        const double count = CountOscillations(g.head, g.oldHead, g.oldOldHead);
        const double relaxation = s.adaptiveRelaxation == 1
                                      ? (s.relaxationCount > 0.0 ? s.relaxationSum / s.relaxationCount : 0.0)
                                      : s.sorParameter;
        const double average = count < 1.0 ? 0.0 : s.oscillationSum / count;
        LogMessage(*log, "GWlevel ", k, ", MPI-rank ", processNumber, ", Steps ", s.iteration, " err ", error,
                   ", SOR ", relaxation, ", osc. at ", count, " points (av: ", average, ", max ",
                   s.oscillationMax, ")");
    }
    else
    {
        LogMessage(*log, "GWlevel ", k, ", MPI-rank ", processNumber, ", Steps ", s.iteration);
    }
}

void gwflowclass::WarnSingular(const gwsolve::RowFigures& figures, int k)
{
    gw::GwflowState& s = state_;
    if (!figures.singular || s.singularWarned) return;
    s.singularWarned = true;
    LogMessage(*log, "WARNING: in modul ", kModuleName, ": cell (row ", figures.firstSingular.row,
               ", column ", figures.firstSingular.col, ") of layer ", k,
               " has no storage coefficient and no flow to a neighbour; its head is kept "
               "(reported once per run)");
}

gwsolve::RowFigures gwflowclass::MergedFigures(int k, const CellDomain& d) const
{
    // per-row figures merged in row order
    const std::vector<gwsolve::RowFigures>& rows = rowFigures_[static_cast<std::size_t>(k)];
    gwsolve::RowFigures total;
    for (int r = d.firstRow; r <= d.lastRow; ++r)
    {
        const gwsolve::RowFigures& f = rows[static_cast<std::size_t>(r)];
        total.maxError = std::max(total.maxError, f.maxError);
        total.factorSum += f.factorSum;
        total.factorCount += f.factorCount;
        if (f.singular && !total.singular)
        {
            total.singular = true;
            total.firstSingular = f.firstSingular;
        }
    }
    return total;
}

double gwflowclass::SorSweep(int k)
{
    if (!IsActive()) return 0.0;
    gw::GwflowState& s = state_;
    const gwsolve::LayerView v = ViewOf(k);
    PrepareRowFigures();
    CellLoop loop(CellDomainOf(*this));
    const CellDomain& d = loop.Domain();
    std::vector<gwsolve::RowFigures>& figures = rowFigures_[static_cast<std::size_t>(k)];
    RunInTeam(loop,
              [&]
              {
                  ColouredRowSweepInTeam(
                      loop, [&](int r, ColumnSpan span)
                      { figures[static_cast<std::size_t>(r)] = gwsolve::SorRow(v, d, r, span); });
              });
    const gwsolve::RowFigures total = MergedFigures(k, d);
    s.relaxationSum = total.factorSum;
    s.relaxationCount = total.factorCount;
    WarnSingular(total, k);
    return total.maxError;
}

double gwflowclass::LineSolverSweep(int k)
{
    if (!IsActive()) return 0.0;
    const gwsolve::LayerView v = ViewOf(k);
    const int columns = Setup().ncols;
    lineScratch_.Reserve([columns] { return gwsolve::LineScratch(columns); });
    PrepareRowFigures();
    CellLoop loop(CellDomainOf(*this));
    const CellDomain& d = loop.Domain();
    std::vector<gwsolve::RowFigures>& figures = rowFigures_[static_cast<std::size_t>(k)];
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        {
            figures[static_cast<std::size_t>(r)] =
                gwsolve::LineSolverRow(v, d, r, span, lineScratch_.Local(), state_.boundaryVolume);
        });
    const gwsolve::RowFigures total = MergedFigures(k, d);
    WarnSingular(total, k);
    return total.maxError;
}

double gwflowclass::CountOscillations(double** head, double** oldHead, double** oldOldHead)
{
    gw::GwflowState& s = state_;
    s.oscillations = 0;
    s.oscillationSum = 0.0;
    s.oscillationMax = 0.0;
    if (!IsActive()) return 0.0;
    const CellDomain d = CellDomainOf(*this);
    for (int r = d.firstRow; r <= d.lastRow; ++r)
    {
        const ColumnSpan span = d.Columns(r);
        for (int c = span.first; c <= span.last; ++c)
        {
            if (!d.IsComputed(r, c)) continue;
            const double change = head[r][c] - oldHead[r][c];
            if (!gwsolve::Oscillates(oldHead[r][c] - oldOldHead[r][c], change, s.maxError)) continue;
            ++s.oscillations;
            s.oscillationSum += std::fabs(change);
            s.oscillationMax = std::max(s.oscillationMax, std::fabs(change));
        }
    }
    return static_cast<double>(s.oscillations);
}

void gwflowclass::ComputeDarcyFlows()
{
    if (!IsActive()) return;
    CellLoop loop(CellDomainOf(*this));
    loop.ForEachRow([&](int r, ColumnSpan span) { DarcyFlowsOfRow(loop.Domain(), r, span); });
}

void gwflowclass::DarcyFlowsOfRow(const CellDomain& d, int r, ColumnSpan span)
{
    gw::GwflowState& s = state_;
    const auto glacierAt = [&](int row, int c)
    { return gwtransm::GlacierFraction(s.glacier, row, c, Setup().nodata); };
    for (int k = 1; k <= s.layers; ++k)
    {
        const gw::LayerGrids& g = s.grids[static_cast<std::size_t>(k)];
        for (int c = span.first; c <= span.last; ++c)
        {
            if (d.mpiRegions && d.mpiRegions[r][c] != d.processNumber) continue;
            if (IsMissing(zoneGrid[r][c], Setup().nodata) || glacierAt(r, c) >= 1.0)
            {
                g.flowX[r][c] = g.flowY[r][c] = 0.0;
                continue;
            }
            const double dx = s.cellSizeX ? s.cellSizeX[r][c] : Setup().cellsize;
            const double dy = s.cellSizeY ? s.cellSizeY[r][c] : Setup().cellsize;
            if (c == Setup().ncols)
                g.flowX[r][c] = 0.0;
            else if (IsMissing(zoneGrid[r][c + 1], Setup().nodata))
                g.flowX[r][c] = Setup().nodata;
            else if (glacierAt(r, c + 1) >= 1.0)
                g.flowX[r][c] = 0.0;
            else
                g.flowX[r][c] = (g.head[r][c] - g.head[r][c + 1]) * g.kx[r][c] / dx;
            if (r == Setup().nrows)
                g.flowY[r][c] = 0.0;
            else if (IsMissing(zoneGrid[r + 1][c], Setup().nodata))
                g.flowY[r][c] = Setup().nodata;
            else if (glacierAt(r + 1, c) >= 1.0)
                g.flowY[r][c] = 0.0;
            else
                g.flowY[r][c] = (g.head[r][c] - g.head[r + 1][c]) * g.ky[r][c] / dy;
        }
    }
}

// "baseflow": the fall of the top layer over the sub-step as a rate, m/s,
// and the water the soil column held back from the last exchange (the top
// layer started that much lower), which the soil is asked for again.
void gwflowclass::BaseflowCell(int r, int c)
{
    gw::GwflowState& s = state_;
    const gw::LayerGrids& top = s.grids[1];
    double rate = 0.0;
    if (gwtransm::GlacierFraction(s.glacier, r, c, Setup().nodata) < 1.0)
    {
        rate = (top.oldHead[r][c] - top.head[r][c]) * top.storage[r][c] / s.dt;
        if (top.storage[r][c] > 0.0) rate += HeldBackFromSoil(r, c) / s.dt;
    }
    s.baseflow[r][c] = rate;
    if (s.soilExchange) s.asked[r][c] = rate;
}

// Darcy fluxes, the boundary inflow and baseflow of a row: all read the new
// heads (the boundary inflow those of the rows above and below as well),
// none reads what another writes.
void gwflowclass::FluxPass(CellLoop& loop, const std::vector<gwsolve::LayerView>& views, bool addBoundaryRows)
{
    const CellDomain& d = loop.Domain();
    loop.ForEachRowInTeam(
        [&](int r, ColumnSpan span)
        {
            DarcyFlowsOfRow(d, r, span);
            BoundaryInflowOfRow(d, views, r, span);
            if (addBoundaryRows) AddBoundaryInflowOfRow(d, r, span);
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!d.IsComputed(r, c)) continue;
                BaseflowCell(r, c);
                for (int k = 1; k <= state_.layers; ++k)
                    CheckHead(state_.grids[static_cast<std::size_t>(k)].head[r][c], k, r, c);
                CheckFinite(state_.baseflow[r][c], kHeadStage, 1, r, c, "the baseflow");
            }
        });
}

// Volumes of every cell over the sub-step, its balance in mm and the mixing
// of the solutes with them.
void gwflowclass::BalanceCell(int k, int r, int c)
{
    gw::GwflowState& s = state_;
    const gw::LayerGrids& g = s.grids[static_cast<std::size_t>(k)];
    if (gwtransm::GlacierFraction(s.glacier, r, c, Setup().nodata) >= 1.0)
    {
        g.balance[r][c] = 0.0;
        return;
    }
    const gw::LayerGrids* above = k > 1 ? &s.grids[static_cast<std::size_t>(k - 1)] : nullptr;
    const bool hasBelow = k < s.layers;
    const double dt = s.dt;
    const double dx = s.cellSizeX ? s.cellSizeX[r][c] : Setup().cellsize;
    const double dy = s.cellSizeY ? s.cellSizeY[r][c] : Setup().cellsize;
    const double area = dx * dy;
    const double h = g.head[r][c];
    const double h0 = g.oldHead[r][c];
    const double b =
        h0 >= g.upperLimit[r][c] ? g.thickness[r][c] : h0 - g.upperLimit[r][c] + g.thickness[r][c];
    gw::CellVolumes v;
    v.stored = area * g.storage[r][c] * std::max(b, 0.0);
    // a neighbour exchanges water when it is a catchment cell and the face has a flow
    const auto open = [&](double zone, double flow)
    { return !IsMissing(zone, Setup().nodata) && !IsMissing(flow, Setup().nodata); };
    if (r > 1 && open(zoneGrid[r - 1][c], g.flowY[r - 1][c]))
        v.north = (g.head[r - 1][c] - h) / dy * g.ty[r - 1][c] * dx * dt;
    if (c < Setup().ncols && open(zoneGrid[r][c + 1], g.flowX[r][c]))
        v.east = (g.head[r][c + 1] - h) / dx * g.tx[r][c] * dy * dt;
    if (r < Setup().nrows && open(zoneGrid[r + 1][c], g.flowY[r][c]))
        v.south = (g.head[r + 1][c] - h) / dy * g.ty[r][c] * dx * dt;
    if (c > 1 && open(zoneGrid[r][c - 1], g.flowX[r][c - 1]))
        v.west = (g.head[r][c - 1] - h) / dx * g.tx[r][c - 1] * dy * dt;
    if (above) v.above = -above->leakage[r][c] * area * dt;
    if (hasBelow) v.below = g.leakage[r][c] * area * dt;
    const double total = v.Total();
    // a fixed head takes or gives whatever its neighbours draw; a
    // fixed inflow enters the cell like the lateral volumes
    const double fixedInflow = !IsMissing(g.fixedFlux[r][c], Setup().nodata) ? g.fixedFlux[r][c] * dt : 0.0;
    g.balance[r][c] = !IsMissing(g.fixedHead[r][c], Setup().nodata)
                          ? 0.0
                          : ((h - h0) * g.storage[r][c] - (total - v.stored) / area - fixedInflow) * 1000.0;
    MixTracers(k, r, c, v, total);
}

// The balance pass of every layer, then for each layer the heads of the
// cells outside the catchment set to nodata (their process grid is nodata as
// well, so they belong to no process) and the tracer update. Layer k + 1's
// balance reads layer k's updated concentration of its own cell only and
// writes the shared mixing grid after the update has read it: it shares the
// rows of layer k's reset and update (pass j: reset and update of layer j,
// balance of layer j + 1).
void gwflowclass::BalancePasses(CellLoop& loop, CellLoop& wholeRows)
{
    const gw::GwflowState& s = state_;
    const CellDomain& d = loop.Domain();
    for (int j = 0; j <= s.layers; ++j)
        wholeRows.ForEachRowInTeam(
            [&](int r, ColumnSpan)
            {
                if (j > 0)
                {
                    double** head = s.grids[static_cast<std::size_t>(j)].head;
                    for (int c = 1; c <= Setup().ncols; ++c)
                        if (zoneGrid[r][c] <= Setup().nodata) head[r][c] = Setup().nodata;
                    UpdateTracersOfRow(j, d, r);
                }
                if (j == s.layers) return;
                const ColumnSpan span = d.Columns(r);
                for (int c = span.first; c <= span.last; ++c)
                {
                    if (!d.IsComputed(r, c)) continue;
                    BalanceCell(j + 1, r, c);
                    CheckFinite(s.grids[static_cast<std::size_t>(j + 1)].balance[r][c], kBalanceStage, j + 1,
                                r, c, "the balance");
                    for (std::size_t t = 1; t < s.tracers.size(); ++t)
                        CheckFinite(s.tracers[t].flux[r][c], kBalanceStage, j + 1, r, c, kTracerQuantity);
                }
            });
}

double gwflowclass::FixedCellStorageChange(int k, int r, int c) const
{
    const gw::GwflowState& s = state_;
    const gw::LayerGrids& g = s.grids[static_cast<std::size_t>(k)];
    const double dx = s.cellSizeX ? s.cellSizeX[r][c] : Setup().cellsize;
    const double dy = s.cellSizeY ? s.cellSizeY[r][c] : Setup().cellsize;
    // the top layer's water is the soil column's, which gives the fall of
    // the head as "baseflow" (the over-relaxation leaves a fixed cell's old
    // head at the fixed head: its column gives nothing); a lower layer holds
    // its own, changed from the head the layer started the sub-step with
    // (which a fixed cell keeps as its iteration head)
    const double start = k == 1 ? g.oldHead[r][c] : g.iterationHead[r][c];
    return (g.head[r][c] - start) * g.storage[r][c] * dx * dy;
}

void gwflowclass::BoundaryInflowOfRow(const CellDomain& d, const std::vector<gwsolve::LayerView>& views,
                                      int r, ColumnSpan span)
{
    gw::GwflowState& s = state_;
    if (s.method == 1)
        for (std::size_t k = 1; k < views.size(); ++k)
            gwsolve::SorBoundaryRow(views[k], d, r, span, s.boundaryVolume);
    for (int c = span.first; c <= span.last; ++c)
    {
        if (!d.IsComputed(r, c) || gwtransm::GlacierFraction(s.glacier, r, c, Setup().nodata) >= 1.0)
            continue;
        double& volume = s.boundaryVolume[r][c];
        for (int k = 1; k <= s.layers; ++k)
            if (!IsMissing(s.grids[static_cast<std::size_t>(k)].fixedHead[r][c], Setup().nodata))
                volume += FixedCellStorageChange(k, r, c);
        const double dx = s.cellSizeX ? s.cellSizeX[r][c] : Setup().cellsize;
        const double dy = s.cellSizeY ? s.cellSizeY[r][c] : Setup().cellsize;
        s.boundaryInflow[r][c] += volume / (dx * dy) * 1000.0;
    }
}

void gwflowclass::AddBoundaryInflowOfRow(const CellDomain& d, int r, ColumnSpan span)
{
    gw::GwflowState& s = state_;
    for (int c = span.first; c <= span.last; ++c)
    {
        if (!d.IsComputed(r, c)) continue;
        const int code = static_cast<int>(zoneGrid[r][c]);
        if (!Setup().zoneIndexByCode || code < 0 || code > Setup().maxZoneCode) continue;
        s.boundaryTable.Add(r, c, Setup().zoneIndexByCode[code], s.boundaryInflow[r][c], 1.0);
    }
}

void gwflowclass::WriteBoundaryInflow(const StepDate& date)
{
    gw::GwflowState& s = state_;
    s.boundaryStepStarted = false;
    const bool added = s.boundaryRowsAdded;
    s.boundaryRowsAdded = false;
    if (!s.boundaryTable.IsActive()) return;
    if (!added)
    {
        // a step without its last sub-step (or without any)
        s.boundaryTable.Reset();
        CellLoop loop(CellDomainOf(*this));
        loop.ForEachRow([&](int r, ColumnSpan span) { AddBoundaryInflowOfRow(loop.Domain(), r, span); });
    }
    s.boundaryTable.End(date);
}

void gwflowclass::WriteStepOutput(const StepDate& date)
{
    if (!IsActive()) return;
    gw::GwflowState& s = state_;
    WriteBoundaryInflow(date);
    // the statistics of every grid of the module in one cell loop
    std::vector<int> grids{s.baseflowIndex};
    for (int k = 1; k <= s.layers; ++k)
    {
        const gw::LayerIndices& ix = s.indices[static_cast<std::size_t>(k)];
        for (int index : {ix.head, ix.oldHead, ix.flowX, ix.flowY, ix.balance}) grids.push_back(index);
    }
    for (std::size_t t = 1; t < s.tracers.size(); ++t)
        for (int k = 1; k <= s.layers; ++k)
            grids.push_back(s.tracers[t].layers[static_cast<std::size_t>(k)].index);
    UpdateStatisticGrids(grids, true);
    for (std::size_t t = 1; t < s.tracers.size(); ++t)
        for (int k = 1; k <= s.layers; ++k)
        {
            gw::LayerTracer& lt = s.tracers[t].layers[static_cast<std::size_t>(k)];
            if (lt.table) lt.table->End(date);
        }
    s.tracerStepStarted = false;
}
