#include <algorithm>
#include <cmath>

#include "kernel/nodata.h"
#include "soil/columndump.h"
#include "soil/columnsolute.h"
#include "soil/columnsurface.h"
#include "soil/gwexchange.h"
#include "soil/hydraulics.h"
#include "soil/rootuptake.h"
#include "soil/snowcolumn.h"
#include "soil/soilcolumn.h"
#include "soil/soilheat.h"
#include "tables/soiltab.h"

// The step of one soil column: the set-up of the cell, its soil sub-steps and the
// end of the step, as stages that hand the step's working values on by reference.

namespace
{
// Iterations above which a sub-step is reported in the iteration log.
constexpr int kLoggedIterations = 100;

// Copies the soil table values and the state stacks of a cell into the column.
void LoadColumn(SoilColumn& c, const soil_entry& soil, const ColumnCellState& st, int nl)
{
    c.layers = nl;
    c.top = 0;
    c.d[0] = 0.0;
    c.z[0] = st.elevation[0];
    c.theta[0] = 0.0;
    c.h[0] = st.head[0];
    c.UseSoilTables(soil, nl);
    const std::vector<double>& ksat = soil.GetLayerKsat();
    for (int k = 1; k <= nl; ++k)
    {
        const std::size_t u = static_cast<std::size_t>(k);
        c.d[k] = soil.thickness[u];
        c.thetaSat[k] = soil.theta_sat[u];
        c.thetaRes[k] = soil.theta_res[u];
        c.ks[k] = ksat[u];
        c.thetaFc[k] = soil.FieldCapacity(k);
        c.theta[k] = st.theta[k];
        c.h[k] = st.head[k];
        c.z[k] = st.elevation[k];
        c.q[k] = st.flux[k];
        c.frozenFactor[k] = 1.0;
        c.liquidFraction[k] = 1.0;
    }
    c.frozenFactor[0] = 1.0;
    c.liquidFraction[0] = 1.0;
}

void StoreColumn(const SoilColumn& c, ColumnCellState& st)
{
    for (int k = 1; k <= c.layers; ++k)
    {
        st.theta[k] = c.theta[k];
        st.head[k] = c.h[k];
        st.elevation[k] = c.z[k];
        st.flux[k] = c.q[k];
    }
}

// Index of the clay layer: the first layer whose summed thickness reaches the
// clay depth (NL for a shallower profile); -9999 without clay.
int ClayLayer(const SoilColumn& c, double clayDepth)
{
    if (!(clayDepth > 0.0)) return -9999;
    double sum = 0.0;
    for (int k = 1; k <= c.layers; ++k)
    {
        sum += c.d[k];
        if (sum >= clayDepth) return k;
    }
    return c.layers;
}
// Control-point values of the last sub-step.
void ClearPointDetail(ColumnPointDetail& p)
{
    std::fill(p.withdrawal.begin(), p.withdrawal.end(), 0.0);
    std::fill(p.interflow.begin(), p.interflow.end(), 0.0);
    p.infiltration = 0.0;
}

void AddPointWithdrawal(ColumnPointDetail& p, const SoilColumn& c, int nroot, double toMm)
{
    const int layers = std::min(c.layers, static_cast<int>(p.withdrawal.size()) - 1);
    for (int i = 1; i <= layers; ++i)
    {
        if (i <= nroot) p.withdrawal[static_cast<std::size_t>(i)] += c.transpiration[i] * toMm;
        p.withdrawal[0] += c.evaporation[i] * toMm;
    }
}

void SetPointFlows(ColumnPointDetail& p, const SoilColumn& c, int nl, double toMm)
{
    const int last = std::min(nl, static_cast<int>(p.interflow.size()) - 1);
    for (int k = 1; k <= last; ++k) p.interflow[static_cast<std::size_t>(k)] = c.interflow[k] * toMm;
    p.infiltration = -c.q[0] * toMm;  // into the soil
}

// What the iteration of one sub-step reports.
struct SubStepIteration
{
    int iterations = 0;   // of the first attempt over the whole sub-step (the log line)
    double err = 0.0;     // its last change
    long total = 0;       // over all attempts and pieces
    int most = 0;         // most iterations of one attempt
    int halved = 0;       // attempts repeated as two halves
    int unconverged = 0;  // pieces that kept an unconverged iterate
};

// The Picard iteration of one sub-step. When it does not converge, the
// sub-step is computed again from its start as two halves, in time order,
// each half split again while it does not converge, down to 2^maxHalvings
// pieces (whose last iterate is kept). The fluxes, interflow, river terms
// and drainage of the sub-step are then the time-weighted means of the
// pieces, so that the sub-step's balance is that of the pieces; theta0 is
// the start of the whole sub-step again and theta its end. A sub-step that
// converges at once is left exactly as the iteration made it.
SubStepIteration IterateSubStep(SoilColumn& c, HydraulicsInput& p, const ColumnSettings& s, int top, int nl)
{
    SubStepIteration r;
    bool converged = false;
    r.iterations = PicardIteration(c, p, s.maxError, s.maxIterations, &r.err, &converged);
    r.total = r.iterations;
    r.most = r.iterations;
    const int deepest = std::min(30, s.maxHalvings);
    if (converged) return r;
    if (deepest <= 0)
    {
        r.unconverged = 1;
        return r;
    }

    const double dt = p.dt;
    for (int k = top; k <= nl; ++k)
    {
        c.thetaStep[k] = c.thetaPiece[k] = c.theta0[k];
        c.qSum[k] = c.interflowSum[k] = c.riverSourceSum[k] = c.riverSinkSum[k] = 0.0;
    }
    double drainage = 0.0, riverIn = 0.0, riverEx = 0.0, riverInRate = 0.0, riverExRate = 0.0;
    int pending[32];  // levels of the pieces still to compute, the next one last
    int count = 0;
    pending[count++] = 1;
    pending[count++] = 1;
    r.halved = 1;
    while (count > 0)
    {
        const int level = pending[--count];
        const double length = std::ldexp(dt, -level);
        for (int k = top; k <= nl; ++k)
            c.theta0[k] = c.thetaIt[k] = c.thetaF[k] = c.theta[k] = c.thetaPiece[k];
        p.dt = length;
        double err = 0.0;
        const int i = PicardIteration(c, p, s.maxError, s.maxIterations, &err, &converged);
        r.total += i;
        r.most = std::max(r.most, i);
        if (!converged && level < deepest)
        {
            pending[count++] = level + 1;  // the second half, after
            pending[count++] = level + 1;  // the first half
            ++r.halved;
            continue;
        }
        if (!converged) ++r.unconverged;
        const double w = std::ldexp(1.0, -level);  // the piece's share of the sub-step
        for (int k = top; k <= nl; ++k)
        {
            c.thetaPiece[k] = c.theta[k];
            c.qSum[k] += w * c.q[k];
            c.interflowSum[k] += w * c.interflow[k];
            c.riverSourceSum[k] += w * c.riverSource[k];
            c.riverSinkSum[k] += w * c.riverSink[k];
        }
        drainage += w * c.drainageRate;
        riverIn += w * p.riverInfiltrationSum;
        riverEx += w * p.riverExfiltrationSum;
        riverInRate += w * c.riverInfiltrationRate;
        riverExRate += w * c.riverExfiltrationRate;
    }
    p.dt = dt;
    for (int k = top; k <= nl; ++k)
    {
        c.theta0[k] = c.thetaStep[k];
        c.theta[k] = c.thetaPiece[k];
        c.q[k] = c.qSum[k];
        c.interflow[k] = c.interflowSum[k];
        c.riverSource[k] = c.riverSourceSum[k];
        c.riverSink[k] = c.riverSinkSum[k];
    }
    c.drainageRate = drainage;
    p.riverInfiltrationSum = riverIn;
    p.riverExfiltrationSum = riverEx;
    c.riverInfiltrationRate = riverInRate;
    c.riverExfiltrationRate = riverExRate;
    return r;
}
}  // namespace

namespace
{
// The working values of one cell's step, handed by reference from stage to
// stage: the set-up of the cell fills them, each soil sub-step reads them and
// adds to the step's sums, the end of the step turns them into outputs.
struct CellStepWork
{
    const soil_entry* soil = nullptr;
    int nl = 0;                           // soil layers of the column
    const HeatCellInput* heat = nullptr;  // heat model of the cell, or none
    SnowCellStep* snow = nullptr;         // layered snow pack of the cell, or none
    double waterInput = 0.0;              // mm of the step (the pack's melt and rain with the pack)
    HydraulicsInput p;
    int count = 1;              // driver sub-steps of the step
    double externalStep = 0.0;  // s per driver sub-step
    SubStepCounts steps;
    int n = 1;                // soil sub-steps per driver sub-step
    double dt = 0.0;          // s per soil sub-step
    double toMm = 0.0;        // m/s -> mm per sub-step
    double share = 0.0;       // a soil sub-step's share of the step
    int layersV = 0;          // vegetation layers
    char* present = nullptr;  // per vegetation layer (the thread's arrays)
    double* realT = nullptr;  // mm of the step per vegetation layer
    double* demand = nullptr;
    double* served = nullptr;
    double potentialT = 0.0;
    bool pond = false;
    double largestRoot = 0.0;
    int error = 0;
    bool dumping = false;
    int lastRootLayers = 0;  // root layers of the previous root uptake
};

// Set-up of the cell: the column loaded from the soil table and the cell's
// state, the heat model's temperatures, the layered pack's levels and the
// hydraulic inputs of the iteration.
void LoadCell(SoilColumn& c, const ColumnSettings& s, const ColumnCellInput& in, ColumnCellState& st,
              CellStepWork& w)
{
    const soil_entry& soil = *in.soil;
    w.soil = &soil;
    // a soil type with more layers than the column was sized for keeps its
    // lower layers as they are
    const int nl = std::min(soil.layer_count, c.MaxLayers());
    w.nl = nl;
    LoadColumn(c, soil, st, nl);
    c.groundwaterLayer = std::min(nl, std::max(1, static_cast<int>(st.groundwaterLevel)));
    c.clayLayer = ClayLayer(c, in.clayDepth);
    // heat model: the temperatures and the heat sub-steps the step asks for
    const HeatCellInput* heat = in.heat && st.temperature ? in.heat : nullptr;
    w.heat = heat;
    if (heat)
        for (int k = 1; k <= nl; ++k) c.temperature[k] = st.temperature[k];
    // the layered pack: with the heat model its temperatures are the column's
    // the layered pack: its levels join the column above the soil (c.top < 0)
    SnowCellStep* const snow = st.snow;
    w.snow = snow;
    if (snow)
    {
        if (heat) snow->temperature = &c.temperature[-c.MaxSnowLevels()];
        BeginSnowStep(c, *snow);
    }
    // with the layered pack the water input is the pack's melt and the rain
    w.waterInput = snow ? snow->waterInput : in.waterInput;

    HydraulicsInput& p = w.p;
    p.soil = &soil;
    p.channelDensity = in.channelDensity;
    p.tanBeta = in.tanBeta;
    p.groundwaterDistance = in.groundwaterDistance;
    p.drainage = in.drainage;
    p.drainageLevel = in.drainageLevel;
    p.drainageDistance = in.drainageDistance;
    p.cellSize = s.cellSize;
    p.clayKsat = s.clayKsat;
    p.riverSourceActive = s.groundwaterModel && s.surfaceWaterInteraction >= 2;
    p.riverSinkActive = s.groundwaterModel && s.surfaceWaterInteraction >= 1;
    p.frozenEffectiveness = s.frozenEffectivenessSoil;
    p.snowEffectiveness = s.frozenEffectivenessSnow;
    p.snowDrainageDensity = s.snowDrainageDensity;
}

// Set-up of the cell: the soil and heat sub-step counts, the groundwater
// exchange, the permafrost conductivity and the vegetation layers.
void PrepareSubSteps(SoilColumn& c, const ColumnSettings& s, const ColumnCellInput& in, ColumnCellState& st,
                     ColumnCellOutput& out, CellStepWork& w)
{
    const int nl = w.nl;
    HydraulicsInput& p = w.p;
    int heatSteps = in.heatSubSteps;
    if (w.heat) heatSteps = HeatSubStepCount(c, *w.soil, *w.heat, s.intervalMinutes, s.driverSubSteps);

    // sub-steps
    w.count = std::max(1, s.driverSubSteps);
    w.externalStep = s.intervalMinutes * 60.0 / w.count;
    int n = 1;
    if (s.method == 3)
        n = DynamicSubStepCount(c, w.externalStep, s.minDynamicStep, w.waterInput != 0.0,
                                st.groundwaterLevel);
    w.steps = ReconcileSubSteps(n, heatSteps);
    w.n = w.steps.soil;
    out.subSteps = w.n;
    out.heatSubSteps = w.steps.heat;
    w.dt = w.externalStep / w.n;
    p.dt = w.dt;
    w.toMm = w.dt * 1000.0;  // m/s -> mm per sub-step
    w.share = 1.0 / (static_cast<double>(w.count) * w.n);
    if (in.groundwater) BeginGroundwaterStep(c, s, *in.groundwater, p);

    // permafrost: layers below the thaw depth conduct with the reduced value
    // (the sub-step count above takes the table values)
    if (s.permafrostGrid && in.permafrostThawDepth > kNodata)
    {
        double depth = 0.0;
        for (int k = 1; k <= nl; ++k)
        {
            depth += c.d[k];
            if (depth > in.permafrostThawDepth)
            {
                c.ks[k] = s.permafrostKsat;
                if (k == 1) p.permafrostLayer1Ksat = s.permafrostKsat;
            }
        }
    }

    // vegetation layers (the thread's arrays grow once to the largest count)
    w.layersV = in.vegetation ? std::max(0, in.vegetationLayers) : 0;
    c.EnsureVegetationLayers(w.layersV);
    w.present = c.vegetationPresent.data();
    w.realT = c.vegetationReal.data();
    w.demand = c.vegetationDemand.data();
    w.served = c.vegetationServed.data();
    for (int k = 0; k <= w.layersV + 1; ++k)
    {
        w.present[k] = k >= 1 && k <= w.layersV && in.vegetation[k - 1].present;
        w.realT[k] = 0.0;
    }
    w.pond = in.maxPonding > 0.0;
    w.dumping = s.dump && s.dump->dumpMode && in.dumpCell;
}

// The dump of the sub-step's start: the heat values of the surface (without
// touching the snow model's energy balance) and the column's snapshot.
void DumpSubStepStart(const SoilColumn& c, const ColumnSettings& s, const ColumnCellInput& in,
                      const CellStepWork& w)
{
    const HeatCellInput* heat = w.heat;
    if (heat && in.dumpCell->heat)
    {
        DumpHeatValues& dh = *in.dumpCell->heat;
        HeatCellInput copy = *heat;
        double energy = heat->energyBalance ? *heat->energyBalance : 0.0;
        if (heat->energyBalance) copy.energyBalance = &energy;
        const HeatSurface surface = SurfaceCondition(c, copy, s.intervalMinutes);
        dh.heatStep = w.externalStep / w.steps.heat;
        dh.heatSteps = w.steps.heat;
        dh.heatPerSoil = w.steps.heatPerSoil;
        dh.air = heat->airTemperature;
        dh.lower = heat->lowerTemperature;
        dh.surface = surface.temperature;
        dh.nFactor = surface.nFactor;
    }
    TakeSnapshot(ThreadSnapshot(), c, *in.dumpCell, w.lastRootLayers, w.p.infiltrationRate);
}

// Start of a soil sub-step: the sub-step's share of the water input and of the
// transpiration demand, the column's fluxes cleared.
void BeginSoilSubStep(SoilColumn& c, const ColumnCellInput& in, CellStepWork& w, bool last, SurfaceWater& sw)
{
    sw.input = w.waterInput * w.share;  // mm per sub-step
    sw.silting = in.siltingTerm / w.n;
    for (int k = 1; k <= w.layersV; ++k)
    {
        w.served[k] = 0.0;
        w.demand[k] = in.vegetation[k - 1].potentialTranspiration * w.share;
        if (w.present[k]) w.potentialT += w.demand[k];
    }
    for (int k = c.top; k <= w.nl; ++k)
    {
        c.q[k] = 0.0;
        c.interflow[k] = 0.0;
        c.riverSource[k] = 0.0;
        c.riverSink[k] = 0.0;
        c.transpiration[k] = 0.0;
        c.evaporation[k] = 0.0;
        c.theta0[k] = c.thetaIt[k] = c.thetaF[k] = c.theta[k];
    }
    c.lowestLayer = 1;
    if (in.pointDetail && last) ClearPointDetail(*in.pointDetail);
    c.drainageRate = 0.0;
    w.p.riverInfiltrationSum = 0.0;
    w.p.riverExfiltrationSum = 0.0;
    if (in.solute) SolutesBeginSubStep(*in.solute, c, w.dt);
}

// Upper boundary: snow runoff, surface stores, offered rate, macropores
// (with the layered pack the water input enters its top level instead).
void UpperBoundary(SoilColumn& c, const ColumnSettings& s, const ColumnCellInput& in, ColumnCellState& st,
                   CellStepWork& w, SurfaceWater& sw)
{
    if (!w.snow && in.snowStorageSolid > 10.0 && sw.input > 0.0)
    {
        sw.snowRunoff = in.snowRunoffFraction * sw.input;
        sw.input -= sw.snowRunoff;
    }
    if (in.solute)
    {
        in.solute->pondBefore = st.pondingStorage;
        SolutesWaterInput(*in.solute, SoluteSurfaceWater{sw.input, sw.snowRunoff, sw.silting, w.pond,
                                                         in.silting == SiltingMode::SurfaceStorage});
    }
    if (!w.pond)
    {
        if (in.silting == SiltingMode::SurfaceStorage)
        {
            sw.input += ServeTranspirationFromStore(sw.silting, w.layersV, w.present, w.demand, w.served);
            sw.silting = 0.0;
        }
    }
    else
    {
        st.pondingStorage += sw.silting + sw.snowRunoff;
        sw.input += ServeTranspirationFromStore(st.pondingStorage, w.layersV, w.present, w.demand, w.served);
        st.pondingStorage = sw.input;  // all water on the surface is offered to the soil
        sw.silting = 0.0;
        sw.snowRunoff = 0.0;
    }
    sw.offered = sw.input / w.toMm;
    sw.snowRunoffRate = sw.snowRunoff / w.toMm;
    // no macropore flow under a lake or under the snow levels
    const bool macroporesOpen =
        (s.lakeMode == 0 || (s.lakeMode == 1 && (!in.lakeCell || st.pondingStorage < 1.0))) &&
        (!w.snow || c.top == 0);
    if (macroporesOpen) sw.macropore = MacroporeInfiltration(c, *w.soil, w.dt, sw.offered);
}

// Root-water uptake and soil evaporation per vegetation layer; returns the
// soil evaporation of the sub-step, mm.
double RootUptake(SoilColumn& c, const ColumnCellInput& in, const ColumnCellState& st, CellStepWork& w,
                  bool last)
{
    const soil_entry& soil = *w.soil;
    const double potentialE = in.potentialEvaporation * w.share;
    double evaporation = 0.0;
    for (int k = 1; k <= w.layersV; ++k)
    {
        if (!w.present[k]) continue;
        const VegetationLayer& v = in.vegetation[k - 1];
        const bool lowest = k == w.layersV || !w.present[k + 1];
        for (int i = 1; i <= w.nl; ++i) c.transpiration[i] = c.evaporation[i] = 0.0;
        double root = v.rootDepth;
        const int nroot = RootUptakeDistribution(c, soil, v.roots, lowest ? potentialE / w.toMm : 0.0, w.dt,
                                                 soil.EvapMaxDepth, root, v.cover, w.demand[k] / w.toMm,
                                                 c.groundwaterLayer);
        if (in.pointDetail && last) AddPointWithdrawal(*in.pointDetail, c, nroot, w.toMm);
        w.largestRoot = std::max(w.largestRoot, root);
        w.lastRootLayers = nroot;
        w.realT[k] += w.served[k] + WithdrawTranspiration(c, soil, nroot, st.groundwaterLevel, w.dt) * w.toMm;
        evaporation += WithdrawEvaporation(c, nroot, w.dt) * w.toMm;
    }
    return evaporation;
}

// Before the iteration, in this order: the baseflow and groundwater exchange
// with the groundwater layer, the heat sub-steps of this soil sub-step, and
// the snow percolation (its top may drop; the water input enters its top
// level); each acts on theta.
void BeforeIteration(SoilColumn& c, const ColumnSettings& s, const ColumnCellInput& in, ColumnCellState& st,
                     const CellStepWork& w)
{
    const HeatCellInput* heat = w.heat;
    if (in.groundwater) GroundwaterBeforeIteration(c, s, *in.groundwater, in, st, w.dt, w.n);
    if (heat)
    {
        for (int h = 0; h < w.steps.heatPerSoil; ++h)
            HeatSubStep(c, *w.soil, *heat, s.intervalMinutes, w.externalStep / w.steps.heat);
        // the pack's water is split by the liquid fraction at the temperature
        // the heat sub-steps ended with (the fraction of the last sub-step's
        // start would undo its warming or cooling)
        if (w.snow && heat->snow && c.top < 0) LiquidFractionAtTemperature(c, *heat->snow, heat->snowOffset);
        UpdateFrozenFactors(c, s.frozenEffectivenessSnow, s.frozenEffectivenessSoil);
    }
    if (w.snow) SnowBeforeIteration(c, *w.snow);
}

// The iteration of the sub-step and its counts; the interflow of the snow
// levels leaves at the surface, the pack takes what the iteration moved.
SubStepIteration IterateColumn(SoilColumn& c, const ColumnSettings& s, ColumnCellState& st,
                               ColumnCellOutput& out, CellStepWork& w, SurfaceWater& sw)
{
    const int top = c.top;  // the iteration's top index
    for (int k = top; k <= w.nl; ++k) c.theta0[k] = c.thetaIt[k] = c.thetaF[k] = c.theta[k];
    w.p.infiltrationRate = sw.offered;

    const SubStepIteration solved = IterateSubStep(c, w.p, s, top, w.nl);
    out.iterations += solved.total;
    out.layerIterations += solved.total * (ErrorExtentEnd(c) - top);
    out.maxIterationsUsed = std::max(out.maxIterationsUsed, solved.most);
    out.halvedSubSteps += solved.halved;
    out.unconvergedSubSteps += solved.unconverged;
    if (top < 0)
    {
        // the interflow of the snow levels leaves at the surface
        double snowLateral = 0.0;
        for (int k = top + 1; k <= 0; ++k) snowLateral += c.interflow[k];
        if (!w.pond)
            sw.snowRunoffRate += snowLateral;
        else
        {
            st.pondingStorage += snowLateral * w.toMm;
            sw.snowRunoffRate = 0.0;
        }
    }
    if (w.snow) SnowAfterIteration(c, *w.snow, c.q[0], sw.snowRunoffRate * w.toMm);
    return solved;
}

// The dump of the sub-step's end; returns the dump's error code.
int DumpSubStepEnd(SoilColumn& c, const ColumnSettings& s, const ColumnCellInput& in, const CellStepWork& w,
                   int sub)
{
    DumpStepValues v;
    v.date = s.stepDate;
    v.subSteps = w.n;
    v.dt = w.dt;
    v.top = c.top;
    v.subStep = sub;
    v.row = in.row;
    v.col = in.col;
    return DumpAfterSubStep(*s.dump, ThreadSnapshot(), c, *in.dumpCell, v);
}

// Surface after the iteration: what did not infiltrate (into the soil, or
// into the pack's top level) runs off or stays in the pond (groundwater
// leaving at the surface of a pond cell stays in the pond); the sub-step's
// fluxes are added to the step's outputs.
void SurfaceAndOutputs(SoilColumn& c, const ColumnCellInput& in, ColumnCellState& st, ColumnCellOutput& out,
                       const CellStepWork& w, const SurfaceWater& sw, int top, double evaporation, bool last)
{
    const double toMm = w.toMm;
    const double pondExfiltration = w.pond && in.groundwater ? in.groundwater->surfaceRate : 0.0;
    SurfaceRunoff r = SurfaceRunoffAfterIteration(sw, c.q[top], pondExfiltration, w.dt, in.silting,
                                                  w.pond ? &st.pondingStorage : nullptr, in.maxPonding);
    if (top < 0) r.infiltration = c.q[0] < 0.0 ? -c.q[0] * toMm : 0.0;  // into the soil
    double lateral = 0.0;
    for (int k = 1; k < c.groundwaterLayer; ++k) lateral += c.interflow[k];
    if (in.solute)
        SolutesAfterIteration(*in.solute, c, w.dt,
                              SoluteSurfaceResult{r.directflow, sw.silting, st.pondingStorage, lateral},
                              w.pond);

    out.infiltrationExcess += r.excess;
    out.totalInfiltration += r.infiltration;
    out.directflow += r.directflow;
    out.macroporeInfiltration += sw.macropore;
    out.interflow += lateral * toMm;
    out.drainage += c.drainageRate * toMm;
    out.riverInfiltration += w.p.riverInfiltrationSum * toMm;
    out.riverExfiltration += w.p.riverExfiltrationSum * toMm;
    out.realEvaporation += evaporation;
    if (in.pointDetail && last) SetPointFlows(*in.pointDetail, c, w.nl, toMm);
}

// One soil sub-step of the cell: upper boundary, root uptake, groundwater
// exchange, heat and snow percolation, the iteration, the river booking and
// the surface. Returns the dump's error code (0 otherwise).
int SoilSubStep(SoilColumn& c, const ColumnSettings& s, const ColumnCellInput& in, ColumnCellState& st,
                ColumnCellOutput& out, CellStepWork& w, int sub)
{
    const bool last = sub == w.n;
    if (w.dumping) DumpSubStepStart(c, s, in, w);
    SurfaceWater sw;
    BeginSoilSubStep(c, in, w, last, sw);
    UpperBoundary(c, s, in, st, w, sw);
    const double evaporation = RootUptake(c, in, st, w, last);
    BeforeIteration(c, s, in, st, w);
    const int top = c.top;  // the iteration's top index
    const SubStepIteration solved = IterateColumn(c, s, st, out, w, sw);
    if (w.dumping)
    {
        const int code = DumpSubStepEnd(c, s, in, w, sub);
        if (code != 0) return code;
    }
    // the river booking, before the iteration log line
    if (in.groundwater) GroundwaterAfterIteration(c, s, *in.groundwater, w.pond, st, w.p, w.dt, out);
    if (solved.iterations > kLoggedIterations && w.error == 0)
        w.error = AppendIterationLog(s, in.row, in.col, solved.iterations, solved.err);
    SurfaceAndOutputs(c, in, st, out, w, sw, top, evaporation, last);
    return 0;
}

// End of the step: transpiration sums, the profile's and the root zone's
// water, the thaw depth, and the column's state stored back into the cell.
void FinishCell(SoilColumn& c, const ColumnCellInput& in, ColumnCellState& st, ColumnCellOutput& out,
                const CellStepWork& w)
{
    const int nl = w.nl;
    const HeatCellInput* heat = w.heat;
    if (in.solute) SolutesEndCell(*in.solute);
    if (in.groundwater) EndGroundwaterStep(c, *in.groundwater, st);

    double sumT = 0.0;
    for (int k = 1; k <= w.layersV; ++k) sumT += w.realT[k];
    out.realTranspiration = sumT;
    out.potentialTranspiration = w.potentialT;
    if (st.realTranspiration)
    {
        for (int k = 1; k <= w.layersV; ++k) st.realTranspiration[k] += w.realT[k];
        st.realTranspiration[0] += sumT + out.realEvaporation;
    }

    const double* d1 = c.d.OneBased();
    out.profileWater =
        1000.0 * SoilMoistureBetweenDepths(0.0, 9999.0, nl, d1, c.theta.OneBased(), c.thetaSat.OneBased(), 1);
    // root zone
    const double* th1 = c.theta.OneBased();
    const double* ts1 = c.thetaSat.OneBased();
    const double largestRoot = w.largestRoot;
    out.rootDepthMm = 1000.0 * largestRoot;
    double saturation;
    if (largestRoot > 0.0)
    {
        out.rootZoneTheta = SoilMoistureBetweenDepths(0.0, largestRoot, nl, d1, th1, ts1, 1) / largestRoot;
        saturation = SoilMoistureBetweenDepths(0.0, largestRoot, nl, d1, th1, ts1, 0);
    }
    else
    {
        out.rootZoneTheta = c.theta[1];
        saturation = c.theta[1] / c.thetaSat[1];
    }
    out.rootZoneSuction = w.soil->SuctionFromTheta(1, saturation);
    if (heat && heat->freezingTemperature)
    {
        out.thawDepth = ThawDepth(c, heat->freezingTemperature, heat->lowerTemperature);
        if (heat->groundwaterModel)
            out.frozenInGroundwater = FrozenSoilInGroundwater(c, heat->freezingTemperature, out.thawDepth);
    }
    if (heat)
        for (int k = 1; k <= nl; ++k) st.temperature[k] = c.temperature[k];
    if (in.irrigation)
        out.etr2etp = in.storageHigh > out.rootZoneTheta && w.potentialT > 0.0 ? sumT / w.potentialT : 1.0;
    StoreColumn(c, st);
    if (w.snow)
    {
        EndSnowStep(c, *w.snow);
        out.directflow += w.snow->surplus;
        out.infiltrationExcess += w.snow->surplus;
    }
}
}  // namespace

int SoilColumnStep(SoilColumn& c, const ColumnSettings& s, const ColumnCellInput& in, ColumnCellState& st,
                   ColumnCellOutput& out)
{
    out = ColumnCellOutput{};
    if (in.glacierFraction >= 1.0 || in.soil == nullptr)
    {
        // glacier: soil state unchanged, fluxes 0, no pond on the ice
        if (in.glacierFraction >= 1.0) st.pondingStorage = 0.0;
        return 0;
    }
    out.computed = true;
    CellStepWork w;
    LoadCell(c, s, in, st, w);
    PrepareSubSteps(c, s, in, st, out, w);
    if (in.solute) SolutesBeginCell(*in.solute);
    for (int sub = 1; sub <= w.n; ++sub)
    {
        const int code = SoilSubStep(c, s, in, st, out, w, sub);
        if (code != 0) return code;
    }
    FinishCell(c, in, st, out, w);
    return w.error;
}
