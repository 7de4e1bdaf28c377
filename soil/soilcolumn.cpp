#include "soil/soilcolumn.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

#include "soil/columndump.h"
#include "soil/columnsolute.h"
#include "soil/columnsurface.h"
#include "soil/gwexchange.h"
#include "soil/hydraulics.h"
#include "soil/rootuptake.h"
#include "soil/snowcolumn.h"
#include "soil/soilheat.h"
#include "tables/soiltab.h"

namespace
{
constexpr double kNodata = -9999.0;
// Iterations above which a sub-step is reported in the iteration log.
constexpr int kLoggedIterations = 100;

struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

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
}  // namespace

SoilColumn::SoilColumn(int maxSnowLevels, int maxLayers)
    : maxSnow_(std::max(0, maxSnowLevels)), maxLayers_(std::max(1, maxLayers))
{
    // one range for all quantities: the top snow level at 1 - NS, one spare
    // element on either side
    const int lowest = -maxSnow_ - 1;
    const int highest = maxLayers_ + 1;
    ColumnArray* const all[] = {&d,
                                &thetaSat,
                                &thetaRes,
                                &theta,
                                &theta0,
                                &thetaIt,
                                &thetaF,
                                &thetaFc,
                                &psi0,
                                &h,
                                &z,
                                &q,
                                &interflow,
                                &riverSource,
                                &riverSink,
                                &transpiration,
                                &evaporation,
                                &frozenFactor,
                                &liquidFraction,
                                &ks,
                                &maxRatio,
                                &krMean,
                                &macroporeInflow,
                                &rootWeight,
                                &thetaStep,
                                &thetaPiece,
                                &qSum,
                                &interflowSum,
                                &riverSourceSum,
                                &riverSinkSum,
                                &temperature,
                                &temperatureWork,
                                &liquidSlope,
                                &heatCapacity,
                                &conductivity,
                                &heatFlux,
                                &temperatureChange,
                                &heatLower,
                                &heatDiagonal,
                                &heatUpper,
                                &heatRhs,
                                &conductivityMemo,
                                &memoPorosity,
                                &memoDry,
                                &memoTheta,
                                &memoLiquid};
    // one block, every quantity starting on a cache line of its own, so that
    // the arrays a sub-step touches lie together in the thread's memory
    constexpr std::size_t kLine = 64 / sizeof(double);
    const int count = highest - lowest + 1;
    const std::size_t stride = (static_cast<std::size_t>(count) + kLine - 1) / kLine * kLine;
    const std::size_t quantities = sizeof all / sizeof all[0];
    storage_.assign(stride * quantities + kLine, 0.0);
    double* block = storage_.data();
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(block) % 64 / sizeof(double);
    if (misalignment != 0) block += kLine - misalignment;
    for (std::size_t i = 0; i < quantities; ++i) all[i]->Attach(block + i * stride, lowest, count);
    memoPorosity.Fill(lowest, highest, std::numeric_limits<double>::quiet_NaN());
    tables_.assign(static_cast<std::size_t>(highest - lowest + 1), LayerTables{});
}

namespace
{
// The suction rows of a layer, none when the entry has no tables for it.
LayerSuction SuctionRowOf(const soil_entry& entry, int layer)
{
    const std::size_t u = static_cast<std::size_t>(layer);
    return u < entry.suction_points.size() && u < entry.theta_suction_table.size() ? entry.SuctionRow(layer)
                                                                                   : LayerSuction{};
}
}  // namespace

SoilColumn::LayerTables SoilColumn::TablesOf(const soil_entry& entry, int layer)
{
    LayerTables t{&entry, layer, SuctionRowOf(entry, layer), LayerConductivity{}};
    // the conductivity rows (without them the entry's own look-up is taken)
    const std::size_t u = static_cast<std::size_t>(layer);
    constexpr std::size_t K = soil_entry::kTableSize;
    if (u < entry.theta_k_table.size() && u < entry.k_rel_table.size() && entry.theta_k_table[u].size() > K &&
        entry.k_rel_table[u].size() > K)
    {
        t.conductivity.thetas = entry.theta_k_table[u].data();
        t.conductivity.relative = entry.k_rel_table[u].data();
        t.conductivity.index = u < entry.k_index.size() ? &entry.k_index[u] : nullptr;
        t.conductivity.remember = t.conductivity.index && t.conductivity.index->ordered;
    }
    t.rememberSuction = t.suction.thetas && t.suction.index && t.suction.index->ordered;
    return t;
}

void SoilColumn::UseSoilTables(const soil_entry& soil, int soilLayers)
{
    // every cell takes its rows: when the entry holds all rows of its layers
    // (the rule), their pointers are written in place, else layer by layer
    const std::size_t n = static_cast<std::size_t>(std::max(0, soilLayers));
    constexpr std::size_t K = soil_entry::kTableSize;
    bool complete = n < soil.suction_points.size() && n < soil.theta_suction_table.size() &&
                    n < soil.suction_index.size() && n < soil.theta_k_table.size() &&
                    n < soil.k_rel_table.size() && n < soil.k_index.size();
    for (std::size_t u = 1; complete && u <= n; ++u)
        complete = soil.theta_k_table[u].size() > K && soil.k_rel_table[u].size() > K;
    for (int k = 1; k <= soilLayers; ++k)
    {
        LayerTables& t = tables_[Slot(k)];
        if (complete)
        {
            const std::size_t u = static_cast<std::size_t>(k);
            t.entry = &soil;
            t.layer = k;
            t.suction.points = soil.suction_points[u].data();
            t.suction.thetas = soil.theta_suction_table[u].data();
            t.suction.index = &soil.suction_index[u];
            t.conductivity.thetas = soil.theta_k_table[u].data();
            t.conductivity.relative = soil.k_rel_table[u].data();
            t.conductivity.index = &soil.k_index[u];
            t.conductivity.remember = soil.k_index[u].ordered;
            t.conductivity.last = 1;
            t.rememberSuction = soil.suction_index[u].ordered;
            t.lastSuction = 1;
        }
        else
            t = TablesOf(soil, k);
        maxRatio[k] = soil.maxratio;
    }
    maxRatio[0] = soil.maxratio;  // the snow-soil boundary, raised by the snow entry's value
}

void SoilColumn::UseSnowTables(const soil_entry& snow, int snowLevels)
{
    for (int l = 0; l <= snowLevels; ++l)
    {
        const int k = l - snowLevels;
        tables_[Slot(k)] = TablesOf(snow, l);
        if (k < 0) maxRatio[k] = snow.maxratio;
    }
    maxRatio[0] = std::max(maxRatio[0], snow.maxratio);
}

int AppendIterationLog(const ColumnSettings& s, int row, int col, int iterations, double err)
{
    int code = 0;
#pragma omp critical(torvi_soil_column_log)
    {
        std::unique_ptr<std::FILE, FileCloser> f(std::fopen(s.iterationLogPath.c_str(), "a"));
        if (!f)
            code = 5;
        else
            std::fprintf(f.get(), "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n", s.stepDay,
                         s.stepMonth, s.stepHour, row, col, iterations, err);
    }
    return code;
}

void SoilColumnPool::Reserve()
{
    const std::size_t threads = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
    if (columns_.size() < threads) columns_.resize(threads);
}

void SoilColumn::EnsureVegetationLayers(int vegetationLayers)
{
    const std::size_t size = static_cast<std::size_t>(std::max(0, vegetationLayers) + 2);
    if (vegetationPresent.size() >= size) return;
    vegetationPresent.assign(size, 0);
    vegetationReal.assign(size, 0.0);
    vegetationDemand.assign(size, 0.0);
    vegetationServed.assign(size, 0.0);
}

SoilColumn& SoilColumnPool::ForThisThread()
{
    // each thread touches only its own slot
    std::unique_ptr<SoilColumn>& slot = columns_.at(static_cast<std::size_t>(omp_get_thread_num()));
    if (!slot) slot = std::make_unique<SoilColumn>(maxSnow_, maxLayers_);
    return *slot;
}

SubStepCounts ReconcileSubSteps(int soilSteps, int heatSteps)
{
    SubStepCounts r;
    int n = std::max(1, soilSteps);
    int h = std::max(1, heatSteps);
    if (h > 2 * n)
    {
        h = (h / n + 1) * n;
        r.heatPerSoil = h / n;
    }
    else if (h > n)
    {
        n = h;
        r.heatPerSoil = 1;
    }
    else
    {
        h = n;
        r.heatPerSoil = 1;
    }
    r.soil = n;
    r.heat = h;
    return r;
}

int DynamicSubStepCount(const SoilColumn& c, double externalStep, double minStep, bool hasWaterInput,
                        double groundwaterLevel)
{
    double stable = externalStep;
    for (int k = c.top + 1; k <= c.layers && (k == c.top + 1 || k < groundwaterLevel); ++k)
    {
        double kr = 1.0;
        if (!hasWaterInput)
        {
            const double cap = c.liquidFraction[k] < 1.0 ? std::max(0.5, c.liquidFraction[k]) : 1.0;
            kr = c.RelativeConductivity(k, cap, c.theta[k]);
        }
        if (kr <= 0.0 || c.ks[k] <= 0.0) continue;
        stable = std::min(stable, c.d[k] / (c.ks[k] * kr));
    }
    return static_cast<int>(std::ceil(externalStep / std::max(minStep, stable)));
}

double SoilMoistureBetweenDepths(double z1, double z2, int nl, const double* d, const double* theta,
                                 const double* thetaSat, int mode)
{
    if (!(z2 > 0.0 && z1 >= -1e-4)) return kNodata;
    double profile = -1e-8;
    for (int k = 1; k <= nl; ++k) profile += d[k];
    const double lower = (z2 <= profile && z2 != 9999.0) ? z2 : profile;
    if (lower - z1 <= 1e-8) return 1.0;
    double sum = 0.0, upper = 0.0;
    for (int k = 1; k <= nl && upper < lower; ++k)
    {
        const double bottom = upper + d[k];
        const double part = std::min(bottom, lower) - std::max(upper, z1);
        if (part > 0.0) sum += (mode == 1 ? theta[k] : theta[k] / thetaSat[k]) * part;
        upper = bottom;
    }
    return mode == 1 ? sum : sum / (lower - z1);
}

namespace
{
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
    const soil_entry& soil = *in.soil;
    // a soil type with more layers than the column was sized for keeps its
    // lower layers as they are
    const int nl = std::min(soil.layer_count, c.MaxLayers());
    LoadColumn(c, soil, st, nl);
    c.groundwaterLayer = std::min(nl, std::max(1, static_cast<int>(st.groundwaterLevel)));
    c.clayLayer = ClayLayer(c, in.clayDepth);
    // heat model: the temperatures and the heat sub-steps the step asks for
    const HeatCellInput* heat = in.heat && st.temperature ? in.heat : nullptr;
    if (heat)
        for (int k = 1; k <= nl; ++k) c.temperature[k] = st.temperature[k];
    // the layered pack: with the heat model its temperatures are the column's
    // the layered pack: its levels join the column above the soil (c.top < 0)
    SnowCellStep* const snow = st.snow;
    if (snow)
    {
        if (heat) snow->temperature = &c.temperature[-c.MaxSnowLevels()];
        BeginSnowStep(c, *snow);
    }
    // with the layered pack the water input is the pack's melt and the rain
    const double waterInput = snow ? snow->waterInput : in.waterInput;
    int heatSteps = in.heatSubSteps;
    if (heat) heatSteps = HeatSubStepCount(c, soil, *heat, s.intervalMinutes, s.driverSubSteps);

    HydraulicsInput p;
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

    // sub-steps
    const int count = std::max(1, s.driverSubSteps);
    const double externalStep = s.intervalMinutes * 60.0 / count;
    int n = 1;
    if (s.method == 3)
        n = DynamicSubStepCount(c, externalStep, s.minDynamicStep, waterInput != 0.0, st.groundwaterLevel);
    const SubStepCounts steps = ReconcileSubSteps(n, heatSteps);
    n = steps.soil;
    out.subSteps = n;
    out.heatSubSteps = steps.heat;
    const double dt = externalStep / n;
    p.dt = dt;
    const double toMm = dt * 1000.0;  // m/s -> mm per sub-step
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
    const int layersV = in.vegetation ? std::max(0, in.vegetationLayers) : 0;
    c.EnsureVegetationLayers(layersV);
    char* present = c.vegetationPresent.data();
    double* realT = c.vegetationReal.data();  // mm of the step per vegetation layer
    double* demand = c.vegetationDemand.data();
    double* served = c.vegetationServed.data();
    for (int k = 0; k <= layersV + 1; ++k)
    {
        present[k] = k >= 1 && k <= layersV && in.vegetation[k - 1].present;
        realT[k] = 0.0;
    }
    double potentialT = 0.0;
    const bool pond = in.maxPonding > 0.0;
    double largestRoot = 0.0;

    int error = 0;
    const bool dumping = s.dump && s.dump->dumpMode && in.dumpCell;
    int lastRootLayers = 0;  // root layers of the previous root uptake
    if (in.solute) SolutesBeginCell(*in.solute);
    for (int sub = 1; sub <= n; ++sub)
    {
        if (dumping && heat && in.dumpCell->heat)
        {
            // the surface of the sub-step's start, without touching the snow model's energy balance
            DumpHeatValues& dh = *in.dumpCell->heat;
            HeatCellInput copy = *heat;
            double energy = heat->energyBalance ? *heat->energyBalance : 0.0;
            if (heat->energyBalance) copy.energyBalance = &energy;
            const HeatSurface surface = SurfaceCondition(c, copy, s.intervalMinutes);
            dh.heatStep = externalStep / steps.heat;
            dh.heatSteps = steps.heat;
            dh.heatPerSoil = steps.heatPerSoil;
            dh.air = heat->airTemperature;
            dh.lower = heat->lowerTemperature;
            dh.surface = surface.temperature;
            dh.nFactor = surface.nFactor;
        }
        if (dumping) TakeSnapshot(ThreadSnapshot(), c, *in.dumpCell, lastRootLayers, p.infiltrationRate);
        const double share = 1.0 / (static_cast<double>(count) * n);
        SurfaceWater w;
        w.input = waterInput * share;  // mm per sub-step
        w.silting = in.siltingTerm / n;
        for (int k = 1; k <= layersV; ++k)
        {
            served[k] = 0.0;
            demand[k] = in.vegetation[k - 1].potentialTranspiration * share;
            if (present[k]) potentialT += demand[k];
        }
        const double potentialE = in.potentialEvaporation * share;
        for (int k = c.top; k <= nl; ++k)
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
        if (in.pointDetail && sub == n) ClearPointDetail(*in.pointDetail);
        c.drainageRate = 0.0;
        p.riverInfiltrationSum = 0.0;
        p.riverExfiltrationSum = 0.0;
        if (in.solute) SolutesBeginSubStep(*in.solute, c, dt);

        // upper boundary: snow runoff, surface stores, offered rate, macropores
        // (with the layered pack the water input enters its top level instead)
        if (!snow && in.snowStorageSolid > 10.0 && w.input > 0.0)
        {
            w.snowRunoff = in.snowRunoffFraction * w.input;
            w.input -= w.snowRunoff;
        }
        if (in.solute)
        {
            in.solute->pondBefore = st.pondingStorage;
            SolutesWaterInput(*in.solute, SoluteSurfaceWater{w.input, w.snowRunoff, w.silting, pond,
                                                             in.silting == SiltingMode::SurfaceStorage});
        }
        if (!pond)
        {
            if (in.silting == SiltingMode::SurfaceStorage)
            {
                w.input += ServeTranspirationFromStore(w.silting, layersV, present, demand, served);
                w.silting = 0.0;
            }
        }
        else
        {
            st.pondingStorage += w.silting + w.snowRunoff;
            w.input += ServeTranspirationFromStore(st.pondingStorage, layersV, present, demand, served);
            st.pondingStorage = w.input;  // all water on the surface is offered to the soil
            w.silting = 0.0;
            w.snowRunoff = 0.0;
        }
        w.offered = w.input / toMm;
        w.snowRunoffRate = w.snowRunoff / toMm;
        // no macropore flow under a lake or under the snow levels
        const bool macroporesOpen =
            (s.lakeMode == 0 || (s.lakeMode == 1 && (!in.lakeCell || st.pondingStorage < 1.0))) &&
            (!snow || c.top == 0);
        if (macroporesOpen) w.macropore = MacroporeInfiltration(c, soil, dt, w.offered);

        // root-water uptake and soil evaporation per vegetation layer
        double evaporation = 0.0;
        for (int k = 1; k <= layersV; ++k)
        {
            if (!present[k]) continue;
            const VegetationLayer& v = in.vegetation[k - 1];
            const bool lowest = k == layersV || !present[k + 1];
            for (int i = 1; i <= nl; ++i) c.transpiration[i] = c.evaporation[i] = 0.0;
            double root = v.rootDepth;
            const int nroot = RootUptakeDistribution(c, soil, v.roots, lowest ? potentialE / toMm : 0.0, dt,
                                                     soil.EvapMaxDepth, root, v.cover, demand[k] / toMm,
                                                     c.groundwaterLayer);
            if (in.pointDetail && sub == n) AddPointWithdrawal(*in.pointDetail, c, nroot, toMm);
            largestRoot = std::max(largestRoot, root);
            lastRootLayers = nroot;
            realT[k] += served[k] + WithdrawTranspiration(c, soil, nroot, st.groundwaterLevel, dt) * toMm;
            evaporation += WithdrawEvaporation(c, nroot, dt) * toMm;
        }

        if (in.groundwater) GroundwaterBeforeIteration(c, s, *in.groundwater, in, st, dt, n);
        // (then, in this order: the baseflow and groundwater exchange with the
        // groundwater layer, the heat sub-steps of this soil sub-step, and the
        // snow percolation before the iteration; each acts on theta)
        if (heat)
        {
            for (int h = 0; h < steps.heatPerSoil; ++h)
                HeatSubStep(c, soil, *heat, s.intervalMinutes, externalStep / steps.heat);
            // the pack's water is split by the liquid fraction at the temperature
            // the heat sub-steps ended with (the fraction of the last sub-step's
            // start would undo its warming or cooling)
            if (snow && heat->snow && c.top < 0)
                LiquidFractionAtTemperature(c, *heat->snow, heat->snowOffset);
            UpdateFrozenFactors(c, s.frozenEffectivenessSnow, s.frozenEffectivenessSoil);
        }

        // the pack percolates (its top may drop); the water input enters its top level
        if (snow) SnowBeforeIteration(c, *snow);
        const int top = c.top;  // the iteration's top index
        for (int k = top; k <= nl; ++k) c.theta0[k] = c.thetaIt[k] = c.thetaF[k] = c.theta[k];
        p.infiltrationRate = w.offered;

        const SubStepIteration solved = IterateSubStep(c, p, s, top, nl);
        const int iterations = solved.iterations;
        const double err = solved.err;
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
            if (!pond)
                w.snowRunoffRate += snowLateral;
            else
            {
                st.pondingStorage += snowLateral * toMm;
                w.snowRunoffRate = 0.0;
            }
        }
        if (snow) SnowAfterIteration(c, *snow, c.q[0], w.snowRunoffRate * toMm);
        if (dumping)
        {
            DumpStepValues v;
            v.hour = s.stepHour;
            v.day = s.stepDay;
            v.month = s.stepMonth;
            v.year = s.dump->stepYear;
            v.subSteps = n;
            v.dt = dt;
            v.top = c.top;
            v.subStep = sub;
            v.row = in.row;
            v.col = in.col;
            const int code = DumpAfterSubStep(*s.dump, ThreadSnapshot(), c, *in.dumpCell, v);
            if (code != 0) return code;
        }
        // the river booking, before the iteration log line
        if (in.groundwater) GroundwaterAfterIteration(c, s, *in.groundwater, pond, st, p, dt, out);
        if (iterations > kLoggedIterations && error == 0)
            error = AppendIterationLog(s, in.row, in.col, iterations, err);

        // surface: what did not infiltrate (into the soil, or into the pack's
        // top level) runs off or stays in the pond
        // (groundwater leaving at the surface of a pond cell stays in the pond)
        const double pondExfiltration = pond && in.groundwater ? in.groundwater->surfaceRate : 0.0;
        SurfaceRunoff r = SurfaceRunoffAfterIteration(w, c.q[top], pondExfiltration, dt, in.silting,
                                                      pond ? &st.pondingStorage : nullptr, in.maxPonding);
        if (top < 0) r.infiltration = c.q[0] < 0.0 ? -c.q[0] * toMm : 0.0;  // into the soil
        double lateral = 0.0;
        for (int k = 1; k < c.groundwaterLayer; ++k) lateral += c.interflow[k];
        if (in.solute)
            SolutesAfterIteration(*in.solute, c, dt,
                                  SoluteSurfaceResult{r.directflow, w.silting, st.pondingStorage, lateral},
                                  pond);

        out.infiltrationExcess += r.excess;
        out.totalInfiltration += r.infiltration;
        out.directflow += r.directflow;
        out.macroporeInfiltration += w.macropore;
        out.interflow += lateral * toMm;
        out.drainage += c.drainageRate * toMm;
        out.riverInfiltration += p.riverInfiltrationSum * toMm;
        out.riverExfiltration += p.riverExfiltrationSum * toMm;
        out.realEvaporation += evaporation;
        if (in.pointDetail && sub == n) SetPointFlows(*in.pointDetail, c, nl, toMm);
    }

    if (in.solute) SolutesEndCell(*in.solute);
    if (in.groundwater) EndGroundwaterStep(c, *in.groundwater, st);

    double sumT = 0.0;
    for (int k = 1; k <= layersV; ++k) sumT += realT[k];
    out.realTranspiration = sumT;
    out.potentialTranspiration = potentialT;
    if (st.realTranspiration)
    {
        for (int k = 1; k <= layersV; ++k) st.realTranspiration[k] += realT[k];
        st.realTranspiration[0] += sumT + out.realEvaporation;
    }

    const double* d1 = c.d.OneBased();
    out.profileWater =
        1000.0 * SoilMoistureBetweenDepths(0.0, 9999.0, nl, d1, c.theta.OneBased(), c.thetaSat.OneBased(), 1);
    // root zone
    const double* th1 = c.theta.OneBased();
    const double* ts1 = c.thetaSat.OneBased();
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
    out.rootZoneSuction = soil.SuctionFromTheta(1, saturation);
    if (heat && heat->freezingTemperature)
    {
        out.thawDepth = ThawDepth(c, heat->freezingTemperature, heat->lowerTemperature);
        if (heat->groundwaterModel)
            out.frozenInGroundwater = FrozenSoilInGroundwater(c, heat->freezingTemperature, out.thawDepth);
    }
    if (heat)
        for (int k = 1; k <= nl; ++k) st.temperature[k] = c.temperature[k];
    if (in.irrigation)
        out.etr2etp = in.storageHigh > out.rootZoneTheta && potentialT > 0.0 ? sumT / potentialT : 1.0;
    StoreColumn(c, st);
    if (snow)
    {
        EndSnowStep(c, *snow);
        out.directflow += snow->surplus;
        out.infiltrationExcess += snow->surplus;
    }
    return error;
}
