// Surface routing: one sub-step of the surface flow. The surface water of
// every cell (the soil model's direct runoff of the sub-step) moves between
// the cells in sub-time steps of equal length; what reaches a river cell
// leaves as direct runoff, the rest stays on the surface. At the end the
// runoff of every cell enters the flow-time zones of its subbasin.
#include "lateral/surfstep.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel/cellloop.h"
#include "kernel/errors.h"
#include "kernel/lateralloop.h"
#include "kernel/nodata.h"
#include "kernel/statistic.h"
#include "lateral/surfdirs.h"
#include "lateral/surfflux.h"
#include "lateral/surfrout.h"
#include "tables/landuse.h"

namespace surfflow
{
SubTimeStepPlan PlanSubTimeStep(double T, double critical, double minStep, double maxStep)
{
    SubTimeStepPlan p;
    p.subTimeStep = T / (std::trunc(T / critical) + 1.0);
    if (p.subTimeStep < minStep)
        p.subTimeStep = minStep;
    else if (p.subTimeStep > maxStep)
        p.subTimeStep = maxStep;
    // within int: the set-up holds T / minStep to at most kMostSubTimeSteps
    p.span = static_cast<int>(std::min(std::trunc(T / p.subTimeStep), kMostSubTimeSteps)) + 1;
    return p;
}

int NextCheckpoint(int n, int span, double T, double maxStep)
{
    return static_cast<int>(std::min(std::trunc(n + span / (T / maxStep)), 2.0 * kMostSubTimeSteps + 2.0));
}

int SubTimeStepCount(double T, double dt, double minStep)
{
    int n = 0;
    for (double elapsed = 0.0; elapsed < T - minStep / 2.0; elapsed += dt) ++n;
    return n;
}
}  // namespace surfflow

namespace
{
constexpr double kNoVelocity = 1e36;  // critical step without flowing water

// Runs work on the one thread of a `single` construct: an error code is kept
// in the loop (thrown after the team's region), never thrown out of it.
template <class Work>
void Guarded(CellLoop& loop, const Work& work)
{
    try
    {
        work();
    }
    catch (const ModelError& e)
    {
        loop.FailQuietly(e.code);
    }
    catch (...)
    {
        loop.FailQuietly(kNonIntegerExceptionCode);
    }
}

// Adds the wall time of its scope to a pass's total.
class PassTimer
{
public:
    explicit PassTimer(double& total) : total_(total), start_(omp_get_wtime()) {}
    ~PassTimer() { total_ += omp_get_wtime() - start_; }
    PassTimer(const PassTimer&) = delete;
    PassTimer& operator=(const PassTimer&) = delete;

private:
    double& total_;
    double start_;
};

// Stores value unless the slot holds the same bits already: most shares,
// directions and fluxes of a cell are the same from one sub-time step to
// the next, and a memory line left unwritten need not go back to memory.
inline void StoreChanged(double& slot, double value)
{
    std::uint64_t held, next;
    std::memcpy(&held, &slot, sizeof held);
    std::memcpy(&next, &value, sizeof next);
    if (held != next) slot = value;
}

void AtomicMin(std::atomic<double>& shared, double value)
{
    double current = shared.load();
    while (value < current && !shared.compare_exchange_weak(current, value))
    {
    }
}
}  // namespace

surfflow::SurfaceFlowSettings surfaceroutingclass::FlowSettings() const
{
    surfflow::SurfaceFlowSettings s;
    s.method = st_.flowpathMethod;
    s.cellSize = Setup().cellsize;
    s.maxErrorVelocity = st_.maxErrorVelocity;
    s.maxIterVelocity = st_.maxIterVelocity;
    s.maxErrorANL = st_.maxErrorANL;
    s.maxIterANL = st_.maxIterANL;
    s.minSubTimeStep = st_.minSubTimeStep;
    s.maxSubTimeStep = st_.maxSubTimeStep;
    s.minFlowDepthCrops = st_.minFlowDepthCrops;
    s.concentrationFactor = st_.concentrationFactor;
    return s;
}

surfflow::HeadGrids surfaceroutingclass::HeadView() const
{
    surfflow::HeadGrids g;
    g.nrows = Setup().nrows;
    g.ncols = Setup().ncols;
    g.nodata = Setup().nodata;
    g.zone = zoneGrid;
    g.mpiRegions = Setup().mpiRegions;
    g.processNumber = processNumber;
    g.flowControl = flowControl;
    g.cellSize = Setup().cellsize;
    g.elevation = elevationGrid;
    g.head = st_.head.data;
    g.headOld = st_.headOld.data;
    g.manning = st_.manning.data;
    g.roughnessX = st_.roughnessX.data;
    g.roughnessY = st_.roughnessY.data;
    g.riverDepth = st_.riverDepth;
    g.riverWidth = st_.riverWidth;
    g.cellSizeX = st_.cellSizeX;
    g.cellSizeY = st_.cellSizeY;
    g.velocity = st_.velocity.levels;
    g.velocityPlain = st_.velocity.data;
    g.fluxes = st_.fluxes.levels;
    g.fluxesPlain = st_.fluxes.data;
    return g;
}

void surfaceroutingclass::RunStep(const StepDate& date)
{
    if (!IsActive()) return;
    if (!fpe_) fpe_ = std::make_unique<surfflow::FpeReporter>(log);
    dump_.SetOptions(log, dumpOptions);
    dump_.SetDate(date);
    const surfflow::SurfaceFlowSettings settings = FlowSettings();
    const bool levels = st_.flowpathMethod == 6;
    const double T = timeInterval / std::max(subSteps, 1) * 60.0;
    const double minStep = st_.minSubTimeStep;
    const double maxStep = st_.maxSubTimeStep;

    for (auto* sums : {&st_.storageSumBefore, &st_.storageSumAfter, &st_.riverInflowSum})
        for (ZoneRecord& z : *sums) z.v[0] = z.v[1] = 0.0;

    CellLoop loop(CellDomainOf(*this));
    double* seconds = st_.passSeconds;
    {
        PassTimer timer(seconds[SurfaceRoutingState::kPreparePass]);
        PreparePass(loop);
    }

    double elapsed = 0.0;
    st_.subTimeStep = minStep;
    int n = 0, checkpoint = 0, span = 0;
    // the shortest crossing time of the first sub-time step, found by the team
    std::atomic<double> critical{kNoVelocity};
    // the sub-time step's length, fixed in its first sub-time step, and the
    // checkpoints (on one thread of the team)
    const auto plan = [&]()
    {
        if (n == 0)
        {
            const surfflow::SubTimeStepPlan p =
                surfflow::PlanSubTimeStep(T, critical.load(), minStep, maxStep);
            st_.subTimeStep = p.subTimeStep;
            span = p.span;
        }
        if (n == checkpoint) checkpoint = surfflow::NextCheckpoint(n, span, T, maxStep);
    };
    // The sub-time steps run inside one team of threads, the passes shared
    // among it and the planning and the accounts done by one of them, so
    // that short passes do not each start the threads anew. Every thread
    // reads n, elapsed and `more` after the barrier that ends the single
    // construct writing them.
    bool more = elapsed < T - minStep / 2.0;
    surfflow::HeadGrids heads = HeadView();
    surfflow::TeamSweeps sweeps;
    if (levels) PrepareLevelPasses(heads, sweeps);
    // the velocity pass of each sub-time step is prepared on one thread before
    // it: the first here, the others at the end of the sub-time step before
    if (more && !levels) PrepareVelocityPass(settings, n);
    RunInTeam(loop,
              [&]
              {
                  const bool timing = omp_get_thread_num() == 0;
                  double mark = omp_get_wtime();
                  const auto lap = [&](int pass)
                  {
                      if (!timing) return;
                      const double now = omp_get_wtime();
                      seconds[pass] += now - mark;
                      mark = now;
                  };
                  while (more)
                  {
                      // the sub-time step the levels are solved with (the
                      // shortest one in the first sub-time step of a call,
                      // before the plan below fixes the call's length);
                      // read by every thread before the plan's barrier
                      const double sweepStep = st_.subTimeStep;
                      if (levels)
                      {
                          surfflow::FaceConductancesInTeam(heads, loop);
                          const int swept = surfflow::RepeatSweepsInTeam(heads, loop, st_.maxIterVelocity,
                                                                         st_.maxErrorVelocity, sweepStep,
                                                                         dump_, *log, sweeps);
                          if (timing) st_.levelSweeps += swept;
                          surfflow::FaceVelocitiesInTeam(heads, loop, riverFaces_);
                          lap(SurfaceRoutingState::kLevelPass);
                          FaceBudgetPass(loop, sweepStep);
                          lap(SurfaceRoutingState::kLevelSumPass);
                      }
                      else
                      {
                          VelocityPass(loop, settings, n, checkpoint, date);
                          lap(SurfaceRoutingState::kVelocityPass);
                      }
                      if (n == 0)
                      {
                          StableStepInTeam(loop, critical);
                          lap(SurfaceRoutingState::kStablePass);
                      }
#pragma omp single
                      {
                          Guarded(loop, plan);
                          // whether a cell of the level scheme sends more
                          // than it holds, read by the team after the barrier
                          if (levels) levelLimited_ = AnyRowFlagged();
                          // the apply pass's accounts, on the same thread and barrier
                          if (!levels) Guarded(loop, [&]() { PrepareApplyPass(n >= 1); });
                      }
                      if (levels)
                      {
                          ApplyPassLevels(loop, sweepStep);
                      }
                      else
                      {
                          mark = omp_get_wtime();
                          ApplyPass(loop, n >= 1);
                      }
#pragma omp single
                      {
                          // the apply pass's accounts summed before the
                          // next sub-time step empties them
                          SumRowAccounts();
                          ++n;
                          elapsed += st_.subTimeStep;
                          more = elapsed < T - minStep / 2.0 && !loop.Failed();
                          if (more && !levels) Guarded(loop, [&]() { PrepareVelocityPass(settings, n); });
                      }
                      lap(SurfaceRoutingState::kApplyPass);
                  }
              });
    st_.subTimeStepCount = n;
    PassTimer timer(seconds[SurfaceRoutingState::kEndOfCallPass]);
    EndOfCall();
}

void surfaceroutingclass::PreparePass(CellLoop& loop)
{
    const bool levels = st_.flowpathMethod == 6;
    loop.ForEachCell(
        [&](int r, int c)
        {
            const double df = st_.directflow[r][c];
            double h = df / 1000.0;
            if (levels)
            {
                h += elevationGrid[r][c];
                st_.headOld.data[r][c] = h;
            }
            st_.head.data[r][c] = h;
            st_.surfaceStorage[r][c] = df;
            for (int t = 1; t <= tracerCount; ++t)
            {
                const std::size_t u = static_cast<std::size_t>(t);
                double& stored = tracers[u]->storage[r][c];
                stored = st_.concQD[u][r][c];
                if (!st_.siltingUpStoragesFound && tracerTable[u].radioactive)
                    stored *= tracerTable[u].decayFactor;
                st_.siltingUpStorage[u][r][c] = 0.0;
                st_.concQD[u][r][c] = 0.0;
            }
            st_.directflow[r][c] = 0.0;
        });
}

void surfaceroutingclass::PrepareVelocityPass(const surfflow::SurfaceFlowSettings& settings, int n)
{
    const std::size_t stride = static_cast<std::size_t>(Setup().ncols) + 2;
    fpe_->TakeRaised(fpeFlag);
    if (!KeepsDirections(settings, n))
        cellKind_.resize((static_cast<std::size_t>(Setup().nrows) + 2) * stride);
    if (n >= 1) rowAccount_.assign(static_cast<std::size_t>(Setup().nrows) + 2, RowAccount());
}

void surfaceroutingclass::VelocityPass(CellLoop& loop, const surfflow::SurfaceFlowSettings& settings, int n,
                                       int checkpoint, const StepDate& date)
{
    using namespace surfflow;
    const SurfaceGridView view{Setup().nrows, Setup().ncols, Setup().nodata, zoneGrid,
                               elevationGrid, st_.head.data, st_.riverDepth, st_.riverWidth};
    const bool keepDirections = KeepsDirections(settings, n);
    const std::size_t stride = static_cast<std::size_t>(Setup().ncols) + 2;
    // From the second sub-time step on its length is known, and each cell's
    // share of its outflow is found here, with its fluxes at hand.
    const bool shareOutflow = n >= 1;
    // this thread's last land use (each thread of the team runs this)
    int keptLandUse = -1;
    SurfaceLandUse landUse;
    // this thread's window and flow state, every field the cell computation
    // reads set again per cell (clearing the structs per cell costs more
    // than the cell's arithmetic)
    CellWindow w;
    DirectionWeights dw;
    CellFlow cell;
    loop.ForEachCellInTeam(
        [&](int r, int c)
        {
            if (keepDirections && n != checkpoint && KeptCellSettled(r, c))
            {
                ShareOutflow(r, c);
                return;
            }
            FillWindow(view, r, c, w);
            signed char& keptKind = cellKind_[static_cast<std::size_t>(r) * stride + c];
            double* shares = st_.weights.levels[r][c];
            double* vel = st_.velocity.levels[r][c];
            double* flux = st_.fluxes.levels[r][c];
            for (int k = 0; k <= 8; ++k) dw.share[k] = shares[k];
            dw.mainDirection = static_cast<int>(vel[0]);
            dw.waterLevel = 0.0;
            int kind = keptKind;
            bool renewed = false;
            if (keepDirections)
            {
                renewed = kind != kRiverCell;
                if (renewed) KeepDirectionWeights(w, n, st_.surfaceStorage[r][c], dw);
            }
            else
            {
                const SlopeAspectResult sa = SlopeAspect(settings, w);
                kind = sa.kind;
                renewed = FlowDirectionWeights(settings, w, st_.plancurvature.data[r][c], n, sa.slope,
                                               sa.aspect, st_.surfaceStorage[r][c], kind, dw);
                keptKind = static_cast<signed char>(kind);
            }
            if (renewed)
            {
                for (int k = 0; k <= 8; ++k) StoreChanged(shares[k], dw.share[k]);
                const double main = dw.mainDirection;
                StoreChanged(vel[0], main);
                StoreChanged(st_.velocity.data[r][c], main);
                vel[9] = dw.waterLevel;
            }
            const int lu = TopLandUse(st_.landuse.data() + 1, st_.landuseLayers, r, c);
            if (lu != keptLandUse)
            {
                landUse = SurfaceLandUseAtDate(Setup().landuseTable[lu], *log, date, st_.landuseLayers,
                                               elevationGrid[r][c], r, c);
                // without residue or stems the parameters are the land use's alone
                keptLandUse = UsesResidueCover(landUse.cultivation) ? -1 : lu;
            }
            cell.weights = &dw;
            cell.limitFactor = 1.0;
            cell.criticalShearStress = st_.criticalShearStress.data[r][c];
            for (int k = 0; k <= 8; ++k)
            {
                cell.velocity[k] = vel[k];
                cell.flux[k] = flux[k];
            }
            DirectionalFlux(settings, w, landUse, r, c, n, checkpoint, kind, cell, fpe_.get());
            for (int k = 1; k <= 8; ++k) StoreChanged(vel[k], cell.velocity[k]);
            for (int k = 0; k <= 8; ++k) StoreChanged(flux[k], cell.flux[k]);
            StoreChanged(st_.fluxes.data[r][c], cell.flux[0]);
            if (shareOutflow) ShareOutflow(r, c);
        });
}

bool surfaceroutingclass::KeptCellSettled(int r, int c)
{
    // A cell whose directions are kept (methods 1 and 2 after the first
    // sub-time step) has the stability count 8 unless a share is not a
    // number, and between checkpoints then keeps its velocities and fluxes:
    // only the stability count, the water level and the flux of the main
    // direction are set again, as the full computation would set them.
    const std::size_t stride = static_cast<std::size_t>(Setup().ncols) + 2;
    if (cellKind_[static_cast<std::size_t>(r) * stride + c] == surfflow::kRiverCell) return false;
    double* shares = st_.weights.levels[r][c];
    int stable = 0;
    for (int k = 1; k <= 8; ++k)
        if (std::fabs(shares[k] - shares[k]) <= 0.01) ++stable;
    if (stable < 8) return false;
    StoreChanged(shares[0], stable);
    double* vel = st_.velocity.levels[r][c];
    double* flux = st_.fluxes.levels[r][c];
    const int main = static_cast<int>(vel[0]);
    StoreChanged(vel[0], main);
    StoreChanged(st_.velocity.data[r][c], main);
    vel[9] = st_.surfaceStorage[r][c] / 1000.0 + elevationGrid[r][c];
    if (main >= 1 && main <= 8) StoreChanged(flux[0], flux[main]);
    StoreChanged(st_.fluxes.data[r][c], flux[0]);
    return true;
}

void surfaceroutingclass::ShareOutflow(int r, int c)
{
    const double L2 = Setup().cellsize * Setup().cellsize;
    const std::size_t at = static_cast<std::size_t>(r) * (static_cast<std::size_t>(Setup().ncols) + 2) + c;
    const double rate = OutflowRate(r, c);
    outflowRate_[at] = rate;
    const double out = rate * st_.subTimeStep * 1000.0 / L2;
    const double S = st_.surfaceStorage[r][c];
    const double f = surfflow::OutflowFactor(S, out);
    outflowFactor_[at] = f;
    if (f < 1.0) rowAccount_[static_cast<std::size_t>(r)].heldBack += out - S;
}

double surfaceroutingclass::StableSubTimeStep()
{
    CellLoop loop(CellDomainOf(*this));
    std::atomic<double> least{kNoVelocity};
    RunInTeam(loop, [&] { StableStepInTeam(loop, least); });
    return least.load();
}

void surfaceroutingclass::StableStepInTeam(CellLoop& loop, std::atomic<double>& least)
{
    const bool levels = st_.flowpathMethod == 6;
    const double L = Setup().cellsize;
#pragma omp single
    least.store(kNoVelocity);
    // the minimum does not depend on the order in which the rows meet
    loop.ForEachRowInTeam(
        [&](int r, ColumnSpan span)
        {
            double d = kNoVelocity;
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!IsValidCell(r, c)) continue;
                const double* vel = st_.velocity.levels[r][c];
                const double* shares = st_.weights.levels[r][c];
                for (int k = 1; k <= 8; ++k)
                {
                    if (levels)
                    {
                        if (vel[k] != 0.0) d = std::min(d, std::fabs(L / vel[k]));
                    }
                    else if (shares[k] > 1e-4 && vel[k] > 1e-5)
                        d = std::min(d, L / vel[k]);
                }
            }
            AtomicMin(least, d);
        });
}

void surfaceroutingclass::PrepareLevelPasses(surfflow::HeadGrids& heads, surfflow::TeamSweeps& sweeps)
{
    const std::size_t stride = static_cast<std::size_t>(Setup().ncols) + 2;
    const std::size_t cells = (static_cast<std::size_t>(Setup().nrows) + 2) * stride;
    rowAccount_.assign(static_cast<std::size_t>(Setup().nrows) + 2, RowAccount());
    rowFlag_.assign(static_cast<std::size_t>(Setup().nrows) + 2, 0);
    if (levelStart_.size() != cells)
    {
        levelStart_.assign(cells, 0.0);
        levelLimit_.assign(cells, 1.0);
        levelLimitNext_.assign(cells, 1.0);
        levelFaceE_.assign(cells, 0.0);
        levelFaceS_.assign(cells, 0.0);
    }
    heads.faceRateE = levelFaceE_.data();
    heads.faceRateS = levelFaceS_.data();
    heads.faceStride = stride;
    if (flowControl != 3) return;
    // closed subbasins: each stops its sweeps by its own test
    if (sweepZone_.size() != cells)
    {
        sweepZone_.assign(cells, 0);
        for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
        {
            const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
            for (int c = span.first; c <= span.last; ++c)
                if (IsValidCell(r, c))
                    sweepZone_[static_cast<std::size_t>(r) * stride + c] = SubbasinOf(r, c);
        }
    }
    heads.sweepZone = sweepZone_.data();
    heads.sweepZoneStride = stride;
    sweeps.SizeZones(st_.storageSumBefore.size());
}

void surfaceroutingclass::CellInOutflow(int row, int col, double dt)
{
    CellInOutflow(row, col, dt, OutflowRate(row, col));
}

void surfaceroutingclass::CellInOutflow(int row, int col, double dt, double outflowRate)
{
    using namespace surfflow;
    const std::size_t stride = static_cast<std::size_t>(Setup().ncols) + 2;
    const double* share = outflowFactor_.empty() ? nullptr : outflowFactor_.data();
    // the neighbours' rows of the zone grid and the flux stack (rows outside
    // the grid are never read)
    const bool inside = row > 1 && row < Setup().nrows && col > 1 && col < Setup().ncols;
    const double* zoneRows[3] = {row > 1 ? zoneGrid[row - 1] : nullptr, zoneGrid[row],
                                 row < Setup().nrows ? zoneGrid[row + 1] : nullptr};
    double** fluxRows[3] = {row > 1 ? st_.fluxes.levels[row - 1] : nullptr, st_.fluxes.levels[row],
                            row < Setup().nrows ? st_.fluxes.levels[row + 1] : nullptr};
    double qin = 0.0;
    if (inside && tracerCount == 0)
    {
        // a cell off the grid's edges without tracers: the same sum, in the
        // same order, without the edge tests
#pragma GCC unroll 8
        for (int k = 1; k <= 8; ++k)
        {
            const int c = col + kDirCol[k];
            if (IsMissing(zoneRows[1 + kDirRow[k]][c], Setup().nodata)) continue;
            qin += (share ? share[static_cast<std::size_t>(row + kDirRow[k]) * stride + c] : 1.0) *
                   fluxRows[1 + kDirRow[k]][c][Opposite(k)];
        }
        st_.qIn.data[row][col] = qin * dt;
        st_.qOut.data[row][col] =
            (share ? share[static_cast<std::size_t>(row) * stride + col] : 1.0) * (outflowRate * dt);
        return;
    }
    for (int t = 1; t <= tracerCount; ++t) tracers[static_cast<std::size_t>(t)]->flux[row][col] = 0.0;
    for (int k = 1; k <= 8; ++k)
    {
        const int r = row + kDirRow[k], c = col + kDirCol[k];
        if (!inside && (r < 1 || r > Setup().nrows || c < 1 || c > Setup().ncols)) continue;
        if (IsMissing(zoneRows[1 + kDirRow[k]][c], Setup().nodata)) continue;
        const double f = (share ? share[static_cast<std::size_t>(r) * stride + c] : 1.0) *
                         fluxRows[1 + kDirRow[k]][c][Opposite(k)];
        qin += f;
        for (int t = 1; t <= tracerCount; ++t)
        {
            const std::vector<double>& copy = concentrationCopy_[static_cast<std::size_t>(t)];
            const double conc = copy.empty() ? tracers[static_cast<std::size_t>(t)]->storage[r][c]
                                             : copy[static_cast<std::size_t>(r) * stride + c];
            tracers[static_cast<std::size_t>(t)]->flux[row][col] += f * conc;
        }
    }
    for (int t = 1; t <= tracerCount; ++t)
        tracers[static_cast<std::size_t>(t)]->flux[row][col] *= 1000.0 * dt;
    st_.qIn.data[row][col] = qin * dt;
    st_.qOut.data[row][col] =
        (share ? share[static_cast<std::size_t>(row) * stride + col] : 1.0) * (outflowRate * dt);
}

double surfaceroutingclass::OutflowRate(int row, int col) const
{
    double qout = 0.0;
    const double* own = st_.fluxes.levels[row][col];
    for (int k = 1; k <= 8; ++k)
        if (own[k] > 0.0) qout += own[k];
    return qout;
}

void surfaceroutingclass::PrepareApplyPass(bool sharesFound)
{
    const std::size_t stride = static_cast<std::size_t>(Setup().ncols) + 2;
    concentrationCopy_.resize(static_cast<std::size_t>(tracerCount) + 1);
    for (int t = 1; t <= tracerCount; ++t)
        concentrationCopy_[static_cast<std::size_t>(t)].resize(static_cast<std::size_t>(Setup().nrows + 2) *
                                                               static_cast<std::size_t>(Setup().ncols + 2));
    if (!sharesFound)
    {
        rowAccount_.assign(static_cast<std::size_t>(Setup().nrows) + 2, RowAccount());
        outflowFactor_.assign((static_cast<std::size_t>(Setup().nrows) + 2) * stride, 1.0);
        outflowRate_.resize((static_cast<std::size_t>(Setup().nrows) + 2) * stride);
    }
}

void surfaceroutingclass::ApplyPass(CellLoop& loop, bool sharesFound)
{
    const std::size_t stride = static_cast<std::size_t>(Setup().ncols) + 2;
    // Called by every thread of the team of the sub-time steps, after
    // PrepareApplyPass on one of them.
    // the neighbours' concentrations as they were before the pass
    if (tracerCount > 0)
        loop.ForEachRowInTeam(
            [&](int r, ColumnSpan span)
            {
                for (int t = 1; t <= tracerCount; ++t)
                {
                    std::vector<double>& copy = concentrationCopy_[static_cast<std::size_t>(t)];
                    double** stored = tracers[static_cast<std::size_t>(t)]->storage;
                    for (int c = span.first; c <= span.last; ++c)
                        copy[static_cast<std::size_t>(r) * stride + c] = stored[r][c];
                }
            });
    const double L2 = Setup().cellsize * Setup().cellsize;
    const double dt = st_.subTimeStep;
    // the share of its outflow each cell can send, from the water it holds at
    // the start of the sub-time step
    if (!sharesFound) loop.ForEachCellInTeam([&](int r, int c) { ShareOutflow(r, c); });
    loop.ForEachCellInTeam(
        [&](int r, int c)
        {
            CellInOutflow(r, c, dt, outflowRate_[static_cast<std::size_t>(r) * stride + c]);
            double S = st_.surfaceStorage[r][c];
            const double qin = st_.qIn.data[r][c] * 1000.0 / L2;
            // a cell that sends less than computed sends all its water
            const double qout = outflowFactor_[static_cast<std::size_t>(r) * stride + c] < 1.0
                                    ? S
                                    : st_.qOut.data[r][c] * 1000.0 / L2;
            for (int t = 1; t <= tracerCount; ++t)
            {
                TracerStore& tr = *tracers[static_cast<std::size_t>(t)];
                const double conc = tr.storage[r][c];
                tr.storage[r][c] = S * conc + tr.flux[r][c] / L2 - conc * qout;  // mass
            }
            const surfflow::CellStorageUpdate u = surfflow::UpdateCellStorage(S, qin, qout);
            rowAccount_[static_cast<std::size_t>(r)].deficit += qout - u.outflow;
            S = u.storage;
            st_.qIn.data[r][c] = qin;
            st_.qOut.data[r][c] = u.outflow;
            for (int t = 1; t <= tracerCount; ++t)
            {
                double& stored = tracers[static_cast<std::size_t>(t)]->storage[r][c];
                stored = S > 0.0 ? stored / S : 0.0;
            }
            if (IsRiverCell(r, c))
            {
                st_.directflow[r][c] += S;
                for (int t = 1; t <= tracerCount; ++t)
                {
                    double& stored = tracers[static_cast<std::size_t>(t)]->storage[r][c];
                    st_.concQD[static_cast<std::size_t>(t)][r][c] += stored * S;
                    stored = 0.0;
                }
                S = 0.0;
                st_.head.data[r][c] = 0.0;
            }
            else
            {
                st_.directflow[r][c] = 0.0;
                for (int t = 1; t <= tracerCount; ++t) st_.concQD[static_cast<std::size_t>(t)][r][c] = 0.0;
                st_.head.data[r][c] = S / 1000.0;
            }
            st_.surfaceStorage[r][c] = S;
        });
    // The accounts are summed at the end of the sub-time step, on the thread
    // that then empties them for the next one (SumRowAccounts).
}

void surfaceroutingclass::SumRowAccounts()
{
    // in row order, whichever thread handled a row: the same sums at any
    // thread count
    for (RowAccount& a : rowAccount_)
    {
        st_.createdWater += a.deficit;
        st_.heldBackOutflow += a.heldBack;
        a = RowAccount();
    }
}

void surfaceroutingclass::ApplyPassLevels(CellLoop& loop, double dt)
{
    // Each cell's water changes by the flow through its faces over the
    // sub-time step, from the levels the sweeps left: the water moves only
    // across faces, and a river cell receives what flows into it (with the
    // water standing on it at the start, its rain). The face budget pass
    // has done so with all inflows. Where a cell would send more than it
    // holds (sweeps stopped before the levels settled), its outflows are cut
    // to its water, the cut booked as held back, and every cell's water is
    // found anew with the inflows its sources can send.
    if (!levelLimited_) return;
    LimitOutflows(loop, dt);
    const surfflow::HeadGrids g = HeadView();
    const std::size_t stride = static_cast<std::size_t>(Setup().ncols) + 2;
    loop.ForEachRowInTeam(
        [&](int r, ColumnSpan span)
        {
            RowAccount& account = rowAccount_[static_cast<std::size_t>(r)];
            account = RowAccount();
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!IsValidCell(r, c)) continue;
                const std::size_t at = static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c);
                // the budget with the inflows the sources send
                const CellBudget b = FaceBudget(g, r, c, dt, levelLimit_.data());
                // the water the budget pass handed to a river cell replaced
                if (IsRiverCell(r, c)) st_.directflow[r][c] -= FaceBudget(g, r, c, dt, nullptr).held;
                CommitLevelBudget(r, c, b, levelLimit_[at], levelLimitSettled_, account);
            }
        });
}

void surfaceroutingclass::EndOfCall()
{
    SurfaceStatistics& storageStat = st_.stat[4];
    // the surface storage of the step is the water standing at its end, not
    // the mean over its sub-steps
    storageStat.table.ClearSums();
    for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
    {
        const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
        for (int c = span.first; c <= span.last; ++c)
        {
            if (!IsValidCell(r, c)) continue;
            const bool river = IsRiverCell(r, c);
            const double S = st_.surfaceStorage[r][c];
            const int s = SubbasinOf(r, c);
            const double w =
                relCellArea && !IsMissing(relCellArea[r][c], Setup().nodata) ? relCellArea[r][c] : 1.0;
            for (int t = 1; t <= tracerCount; ++t)
            {
                const std::size_t u = static_cast<std::size_t>(t);
                TracerStore& tr = *tracers[u];
                const double conc = tr.storage[r][c];
                st_.siltingUpStorage[u][r][c] = conc;
                tr.storage[r][c] = 0.0;
                if (river)
                {
                    double& qd = st_.concQD[u][r][c];
                    qd = st_.directflow[r][c] > 0.0 ? qd / st_.directflow[r][c] : 0.0;
                }
                if (static_cast<std::size_t>(s) < tr.zoneSums.size())
                {
                    ZoneRecord& z = tr.zoneSums[static_cast<std::size_t>(s)];
                    z.v[0] += S;
                    z.v[1] += conc * w * S;
                    z.v[4] += S * w;
                }
            }
            storageStat.table.AddInOrder(r, c, s, S, 1.0);
        }
    }
    AccumulateFlowTimeZones();
}
