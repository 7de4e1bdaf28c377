/*
 * Moves water between the soil column, the groundwater below it and a neighbouring river, and
 * derives the water table from the result. BeginGroundwaterStep prepares the cell, then each
 * sub-step runs GroundwaterBeforeIteration, the iteration and GroundwaterAfterIteration, and
 * EndGroundwaterStep closes the step. GroundwaterCell carries the rate, the table and the start
 * values between these calls, while the column's groundwaterInflow hands the fill per layer from
 * the exchange walk to the recharge calculation. SurfaceWaterInteraction supplies the river
 * sources and sinks that the after-iteration part books and accounts for.
 */
#include "soil/gwexchange.h"

#include <algorithm>
#include <cmath>

#include "kernel/riverlinks.h"
#include "soil/gwtable.h"

namespace
{
constexpr double kSaturatedShare = 0.9995;  // a layer above this share of theta_s counts as saturated

// With theta_s = 0.45 the limit is 0.449775, so a layer at 0.4498 already counts as full.
bool Saturated(const SoilColumn& c, int k) { return c.theta[k] > kSaturatedShare * c.thetaSat[k]; }
}  // namespace

// The distance is negative for a table below the surface, so with a positive inverseKelsqlat the
// outflow decays with depth: -2 m at 0.5 1/m leaves exp(-1), about 37 % of qbReduction. The factor
// dt * 1000 turns mm into m/s, and the max calls keep zero counts out of the divisor.
double BaseflowRecessionRate(double distance, double inverseKelsqlat, double qbReduction, int count,
                             double dt, int n)
{
    return std::exp(distance * inverseKelsqlat) * qbReduction /
           (static_cast<double>(std::max(1, count)) * dt * 1000.0 * std::max(1, n));
}

// The scan starts at the bottom and stops at the first layer that is not full, so a saturated
// layer perched above a drier one does not count as groundwater.
int GroundwaterLayerOf(const SoilColumn& c)
{
    int g = c.layers;
    while (g >= 1 && Saturated(c, g)) --g;
    return std::max(1, g);
}

ExchangeWalk GroundwaterExchangeWalk(SoilColumn& c, double x, double dt, double* fromBelow)
{
    const int nl = c.layers;
    for (int k = 0; k <= nl; ++k) fromBelow[k] = 0.0;
    ExchangeWalk w;
    w.rate = x;
    // water from below fills the layers from the deepest unsaturated one up
    if (x < 0.0)
    {
        int f = nl;
        while (f >= 1 && Saturated(c, f)) --f;
        w.thetaGw = f >= 1 ? c.theta[f] : c.theta[1];
        double rest = x;
        while (rest < 0.0)
        {
            if (f > 0)
            {
                // Free space expressed as a rate: 0.05 free in a layer of 0.2 m is 0.01 m, or
                // about 2.8e-6 m/s over 3600 s. Each pass either fills a layer and moves up or
                // uses up the rest, so the loop ends.
                const double a = (c.thetaSat[f] - c.theta[f]) * c.d[f] / dt;
                if (-rest >= a)
                {
                    c.theta[f] = c.thetaSat[f];
                    fromBelow[f] = a;
                    w.thetaGw = f == 1 ? c.thetaSat[1] : c.theta[f - 1];
                    rest += a;
                    --f;
                }
                else
                {
                    c.theta[f] += -rest * dt / c.d[f];
                    fromBelow[f] = -rest;
                    w.thetaGw = c.theta[f];
                    rest = 0.0;
                }
            }
            else
            {
                w.surfaceRate = -rest;  // the rest leaves at the surface
                // GroundwaterStorageChange adds element 0 to the baseflow, so water that only
                // passed through to the surface does not count as a loss of groundwater.
                fromBelow[0] = w.surfaceRate;
                rest = 0.0;
            }
        }
    }
    // Searched again after the fill, because layers that were just saturated move the groundwater
    // layer upward.
    int g = GroundwaterLayerOf(c);
    w.thetaGw = c.theta[g];
    if (x >= 0.0)
    {
        // the layers from g down give their water above field capacity
        double rest = x;
        for (int k = g; k <= nl; ++k)
        {
            const double fc = c.thetaFc[k];
            // Layers at or below field capacity give nothing and are passed over. This happens for
            // x = 0 too, so g can move down without any outflow.
            if (c.theta[k] > fc)
            {
                const double after = c.theta[k] - rest * dt / c.d[k];
                if (after >= fc)
                {
                    c.theta[k] = after;
                    w.thetaGw = after;
                    rest = 0.0;
                    break;
                }
                rest -= (c.theta[k] - fc) * c.d[k] / dt;
                c.theta[k] = fc;
            }
            w.thetaGw = k < nl ? c.theta[k + 1] : 0.0;
            ++g;
        }
        // If the column could give only 3e-6 of a requested 5e-6 m/s, the rate becomes 3e-6. In
        // that case g has run to nl + 1 and is brought back to the last layer below.
        w.rate = x - rest;  // the exchange that took place
        g = std::min(g, nl);
    }
    w.layer = g;
    return w;
}

double GroundwaterLayerContent(const SoilColumn& c, double thetaGw, double dt, bool riverSinks)
{
    const int g = c.groundwaterLayer;
    // Fluxes are positive upward, so q[g - 1] > 0 is water lost to the layer above. Only a net
    // loss changes the content: 1e-6 m/s over 3600 s from 0.2 m lowers it by 0.018, while a net
    // gain leaves it as it was.
    double out = c.q[g - 1] + c.transpiration[g] + c.evaporation[g] + c.interflow[g] - c.riverSource[g];
    if (riverSinks) out += c.riverSink[g];
    if (out > 0.0) thetaGw = std::max(c.thetaFc[g], thetaGw - out * dt / c.d[g]);
    return thetaGw;
}

// Between field capacity and saturation the table is interpolated linearly in layer g: with 0.2,
// 0.4 and a content of 0.3, a layer of 0.5 m has its table 0.25 m above its lower boundary. At or
// below field capacity it sits on that boundary, and within 1e-4 of saturation at the top of the
// layer.
double WaterTableElevation(const SoilColumn& c, double thetaGw)
{
    const int g = c.groundwaterLayer;
    const double fc = c.thetaFc[g];
    double w;
    if (g == 1 && Saturated(c, 1))
        w = c.z[0];
    else if (c.thetaSat[g] - thetaGw > 1e-4 && thetaGw > fc)
        w = (thetaGw - fc) * c.d[g] / (c.thetaSat[g] - fc) + c.z[g];
    else if (thetaGw <= fc)
        w = c.z[g];
    else
        w = c.z[g - 1];
    if (g > 1) w = std::min(w, c.z[g - 1]);
    return w;
}

double GroundwaterStorageCoefficient(const SoilColumn& c, bool tableFell)
{
    const int g = c.groundwaterLayer;
    // After a rise, a layer only 0.002 short of saturation would yield 0.002; the floor below
    // returns 0.01 instead.
    const double s = tableFell ? c.thetaSat[g] - c.thetaFc[g] : c.thetaSat[g] - c.theta[g];
    return std::max(0.01, s);
}

namespace
{
// First layer whose summed thickness from the surface reaches `depth` (at
// most NL); 0 for a depth at or above the surface.
int LayerAtDepth(const SoilColumn& c, double depth)
{
    // The caller uses the 0 as an exclusive upper end for its upward loop, which then reaches
    // layer 1.
    if (depth <= 0.0) return 0;
    double sum = 0.0;
    for (int k = 1; k <= c.layers; ++k)
    {
        sum += c.d[k];
        if (sum >= depth) return k;
    }
    return c.layers;
}
}  // namespace

void SurfaceWaterInteraction(SoilColumn& c, HydraulicsInput& p)
{
    const int nl = c.layers;
    // Cleared before the first return, so that a cell without river exchange reports zero rates
    // and sums.
    c.riverInfiltrationRate = 0.0;
    c.riverExfiltrationRate = 0.0;
    p.riverInfiltrationSum = 0.0;
    p.riverExfiltrationSum = 0.0;
    if (p.surfaceWaterInteraction < 1 || !p.groundwater || p.groundwater->lake) return;
    for (int k = 1; k <= nl; ++k) c.riverSource[k] = c.riverSink[k] = 0.0;
    const RiverCell& river = p.groundwater->river;
    const double depth = river.depth, width = river.width;
    // The negated comparisons also reject NaN, and the width must be positive because it is a
    // divisor below.
    if (!(depth > 0.0) || !(width > 0.0)) return;
    const double dt = p.dt;
    const double cs = p.cellSize;
    const int r = std::max(1, LayerAtDepth(c, depth));
    const double bed = c.z[0] - depth;
    const double table = c.z[0] + p.groundwaterDistance;
    const int g = c.groundwaterLayer;
    double ri = 0.0, re = 0.0;
    if (table > bed)
    {
        // groundwater above the river bed runs into the river
        re = river.kolmation > 0.0 ? river.kolmation * (table - bed) * width / cs : 0.0;
        // Drainable water per metre of height, averaged over the start of the sub-step and the
        // current iterate. A layer at or below field capacity makes it zero or negative, and place
        // then puts nothing.
        const double a = (c.theta0[g] + c.thetaIt[g]) / 2.0 - c.thetaFc[g];
        double rest = re;
        auto place = [&](int k, double height)
        {
            const double part = std::min(rest, std::max(0.0, height * a / dt));
            c.riverSink[k] += part;
            rest -= part;
        };
        // The table lies in a layer above the bed, so the sinks cover the stretch from the table
        // down to the bed: part of g, the whole layers between and the upper part of r.
        if (g < r)
        {
            place(g, table - c.z[g]);
            for (int k = g + 1; k < r; ++k) place(k, c.d[k]);
            place(r, c.z[r - 1] - bed);
        }
        else
        {
            place(r, table - bed);
        }
        // What the layers could not supply is dropped, which keeps the exfiltration equal to the
        // sum of the sinks.
        re -= rest;
    }
    else if (river.link > 0 && p.surfaceWaterInteraction >= 2 && river.record)
    {
        // the river infiltrates, limited by what is left of its flow
        const riverflow_table& rec = *river.record;
        // Water depth from flow over speed and width: 6 m3/s at 1.5 m/s in an 8 m channel stands
        // 0.5 m deep.
        const double hw = rec.speed > 0.0 ? rec.flowm3s / rec.speed / width : 0.0;
        const double riverHead = bed + hw;
        const double groundHead = g < r ? table : c.h[r];
        double m3s = river.kolmation > 0.0
                         ? std::max(0.0, (riverHead - groundHead) * river.kolmation * width * cs)
                         : 0.0;
        if (m3s > 0.0) m3s = std::max(0.0, std::min(m3s, FreeRiverFlow(rec)));
        ri = m3s / (cs * cs);
        double rest = ri;
        auto fill = [&](int k)
        {
            const double free = (c.thetaSat[k] - (c.theta0[k] + c.thetaIt[k]) / 2.0) * c.d[k] / dt;
            const double part = std::min(rest, std::max(0.0, free));
            c.riverSource[k] += part;
            rest -= part;
        };
        // Sources go first from the bed layer down to the groundwater layer, then up the bank to
        // just below the layer that holds the river's water surface. Each takes no more than its
        // mean free space.
        if (g >= r)
            for (int k = r; k <= g; ++k) fill(k);
        const int surface = LayerAtDepth(c, depth - hw);
        for (int k = r - 1; k > surface; --k) fill(k);
        ri -= rest;
    }
    c.riverInfiltrationRate = ri;
    c.riverExfiltrationRate = re;
    p.riverInfiltrationSum = ri;
    p.riverExfiltrationSum = re;
}

double BookCellRiverInfiltration(SoilColumn& c, HydraulicsInput& p, const RiverCell& river)
{
    if (river.link <= 0 || !river.record) return 0.0;
    const double cs2 = p.cellSize * p.cellSize;
    const double wanted = std::max(0.0, p.riverInfiltrationSum);
    const double booked = BookRiverInfiltration(*river.record, wanted * cs2) / cs2;
    // For a booking of 3e-7 out of 4e-7 m/s, keep is 0.75 and each source returns a quarter. Theta
    // drops by the same water, because the iteration had already worked with the full source.
    if (booked < wanted)
    {
        // the river had less left than the cell took: the sources give back
        // the difference
        const double keep = wanted > 0.0 ? booked / wanted : 0.0;
        for (int k = 1; k <= c.layers; ++k)
        {
            if (!(c.riverSource[k] > 0.0)) continue;
            const double back = c.riverSource[k] * (1.0 - keep);
            c.riverSource[k] -= back;
            c.theta[k] -= back * p.dt / c.d[k];
        }
        p.riverInfiltrationSum = booked;
    }
    c.riverInfiltrationRate = p.riverInfiltrationSum;
    return p.riverInfiltrationSum;
}

void BeginGroundwaterStep(SoilColumn& c, const ColumnSettings& s, GroundwaterCell& gw, HydraulicsInput& p)
{
    const std::size_t size = static_cast<std::size_t>(c.layers) + 1;
    // One element more than there are layers, since index 0 holds the part that leaves at the
    // surface.
    if (c.groundwaterInflow.size() < size) c.groundwaterInflow.assign(size, 0.0);
    std::fill(c.groundwaterInflow.begin(), c.groundwaterInflow.end(), 0.0);
    gw.rate = gw.baseflow;
    gw.exchangedMm = 0.0;
    gw.surfaceRate = 0.0;
    gw.tableAtStart = c.z[0] + gw.distance;
    p.groundwaterDistance = gw.distance;
    // The null pointer makes SurfaceWaterInteraction return early when the groundwater model is
    // off.
    p.groundwater = s.groundwaterModel ? &gw : nullptr;
    p.surfaceWaterInteraction = s.surfaceWaterInteraction;
}

void GroundwaterBeforeIteration(SoilColumn& c, const ColumnSettings& s, GroundwaterCell& gw,
                                const ColumnCellInput& in, ColumnCellState& st, double dt, int n)
{
    if (!s.groundwaterModel && !gw.externalTableApplied)
        gw.rate =
            BaseflowRecessionRate(gw.distance, gw.inverseKelsqlat, gw.qbReduction, s.driverSubSteps, dt, n);
    // Layer and level must be saved before the walk changes them, because the recharge is computed
    // from their movement over the sub-step.
    gw.previousLayer = c.groundwaterLayer;
    gw.previousLevel = c.z[0] + gw.distance;
    const ExchangeWalk w = GroundwaterExchangeWalk(c, gw.rate, dt, c.groundwaterInflow.data());
    gw.rate = w.rate;
    gw.surfaceRate = w.surfaceRate;
    gw.thetaGw = w.thetaGw;
    c.groundwaterLayer = w.layer;
    st.groundwaterLevel = w.layer;
    // Mode 1 treats only lake cells with enough ponding as lakes, and other nonzero modes treat
    // every cell as one, which switches off its river exchange.
    gw.lake = s.lakeMode != 0 && (s.lakeMode != 1 || (in.lakeCell && st.pondingStorage >= 1.0));
}

void GroundwaterAfterIteration(SoilColumn& c, const ColumnSettings& s, GroundwaterCell& gw, bool pond,
                               ColumnCellState& st, HydraulicsInput& p, double dt, ColumnCellOutput& out)
{
    const double toMm = dt * 1000.0;
    // Booking comes first because it can lower the river sources, theta and the infiltration sum
    // that the layer content and the recharge below read.
    if (s.groundwaterModel && s.surfaceWaterInteraction >= 2) BookCellRiverInfiltration(c, p, gw.river);
    const int g = c.groundwaterLayer;
    if (st.groundwaterLevel == std::floor(st.groundwaterLevel))
        gw.thetaGw = GroundwaterLayerContent(c, gw.thetaGw, dt, s.groundwaterModel);
    else
        gw.thetaGw = c.thetaFc[g];
    const double table = WaterTableElevation(c, gw.thetaGw);
    gw.distance = table - c.z[0];
    p.groundwaterDistance = gw.distance;

    StorageChangeInput sc;
    sc.previousLayer = gw.previousLayer;
    sc.newLayer = g;
    sc.previousLevel = gw.previousLevel;
    sc.newLevel = table;
    sc.dt = dt;
    sc.z = c.z.OneBased();
    sc.theta = c.theta.OneBased();
    sc.thetaSat = c.thetaSat.OneBased();
    sc.thetaOld = c.theta0.OneBased();
    sc.fromBelow = c.groundwaterInflow.data();
    sc.d = c.d.OneBased();
    sc.q = c.q.OneBased();
    sc.baseflow = gw.rate;
    sc.riverInfiltration = p.riverInfiltrationSum;
    sc.riverExfiltration = p.riverExfiltrationSum;
    sc.groundwaterModel = s.groundwaterModel;
    sc.externalTableApplied = gw.externalTableApplied;
    const double recharge = GroundwaterStorageChange(sc);
    out.groundwaterRecharge += recharge;
    // The sign decides the target: capillaryRise accumulates the negative values, so percolation
    // and capillaryRise together add up to the recharge.
    if (recharge > 0.0)
        out.percolation += recharge;
    else
        out.capillaryRise += recharge;
    if (!pond) out.directflow += gw.surfaceRate * toMm;
    gw.exchangedMm += gw.rate * toMm;
}

void EndGroundwaterStep(const SoilColumn& c, GroundwaterCell& gw, ColumnCellState& st)
{
    gw.baseflow = gw.exchangedMm;
    const double table = c.z[0] + gw.distance;
    // Compares against the table at the start of the whole step, not of the last sub-step.
    gw.storageCoefficient = GroundwaterStorageCoefficient(c, gw.tableAtStart > table);
    st.groundwaterLevel = c.groundwaterLayer;
}
