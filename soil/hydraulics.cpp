#include "soil/hydraulics.h"

#include <algorithm>
#include <cmath>

#include "soil/gwexchange.h"
#include "tables/soiltab.h"

namespace
{
// Moves a layer index down while the next layer has a river source or sink.
int FollowRiverLayers(const SoilColumn& c, int k, int last)
{
    while (k < last && (c.riverSource[k + 1] > 0.0 || c.riverSink[k + 1] > 0.0)) ++k;
    return k;
}

// Head difference below which two layer heads count as equal, m.
constexpr double kHeadTolerance = 0.001;
// Suction of field capacity, m.
constexpr double kFieldCapacitySuction = 3.45;

// The value v after `halvings` steps v += -step * v0 with step = 0.5, 0.25,
// ... (each step removing half of what is left). The sum is exact in
// floating point, so the closed form v0 * 2^-halvings gives the same bits;
// values whose last steps would reach the subnormal range take the steps.
double ReducedByHalvings(double v0, int halvings)
{
    if (v0 == 0.0) return 0.0;  // the steps end at +0 whatever the sign of the zero
    if (std::fabs(v0) >= 0x1p-900 && std::isfinite(v0)) return v0 * std::ldexp(1.0, -halvings);
    double v = v0, step = 0.5;
    for (int i = 0; i < halvings; ++i)
    {
        v += step * -1.0 * v0;
        step *= 0.5;
    }
    return v;
}
}  // namespace

void UpdateFrozenFactors(SoilColumn& c, double snowEffectiveness, double soilEffectiveness)
{
    for (int k = c.top + 1; k <= c.layers; ++k)
        c.frozenFactor[k] =
            1.0 - (1.0 - c.liquidFraction[k]) * (k <= 0 ? snowEffectiveness : soilEffectiveness);
}

int IterationExtentEnd(const SoilColumn& c)
{
    const int nl = c.layers;
    const int start = FollowRiverLayers(c, std::max(c.lowestLayer, c.groundwaterLayer), nl);
    return std::min(nl, start + 2);
}

int FluxExtentEnd(const SoilColumn& c)
{
    const int nl = c.layers;
    const int start = FollowRiverLayers(c, std::max(c.lowestLayer, c.groundwaterLayer + 1), nl);
    return std::min(nl - 1, start);
}

int RedistributionExtentEnd(const SoilColumn& c)
{
    const int nl = c.layers;
    const int start = FollowRiverLayers(c, std::max(c.lowestLayer, c.groundwaterLayer + 3), nl);
    return std::min(nl, start + 2);
}

int ErrorExtentEnd(const SoilColumn& c) { return FollowRiverLayers(c, IterationExtentEnd(c), c.layers); }

void UpdateLayerCoefficients(SoilColumn& c, const HydraulicsInput& p, int iteration)
{
    const int g = c.groundwaterLayer;
    const int last = std::min(IterationExtentEnd(c), c.layers - 1);
    const double table = c.z[0] + p.groundwaterDistance;  // elevation of the groundwater table
    // the suction of the sub-step's start, for every layer the extent reaches
    // (layers that join later, below a river layer, get theirs when they join)
    if (iteration == 0) c.suctionStartThrough = c.top;
    for (int k = c.top + 1; k <= last; ++k)
    {
        const double r = c.frozenFactor[k];
        if (k > c.suctionStartThrough) c.psi0[k] = c.SuctionFromTheta(k, r * c.theta0[k]);
        const double zc = (c.z[k - 1] + c.z[k]) / 2.0;
        // head from the mean suction; the suction of the iterate is looked up
        // only where the head takes it (not where the water table sets it)
        auto meanSuctionHead = [&]()
        {
            // the iterate starts at the start value: its suction is known then
            const double psi =
                c.thetaIt[k] == c.theta0[k] ? c.psi0[k] : c.SuctionFromTheta(k, r * c.thetaIt[k]);
            const double psiMean = (psi + c.psi0[k]) / 2.0;
            return zc - psiMean;
        };
        if (k < g)
            c.h[k] = meanSuctionHead();
        else if (k == g)
        {
            if (c.z[k - 1] < table)
                c.h[k] = meanSuctionHead();
            else if (c.z[k] <= table)
                c.h[k] = table;
            else
                c.h[k] = meanSuctionHead();
        }
        else
            c.h[k] = zc >= c.h[g] ? meanSuctionHead() : c.h[g];  // hydrostatic below the water table
    }
    c.suctionStartThrough = std::max(c.suctionStartThrough, last);
}

void ComputeLayerFluxes(SoilColumn& c, HydraulicsInput& p)
{
    const int g = c.groundwaterLayer;
    const int top = c.top;
    const double dt = p.dt;

    // Permafrost: the layer-1 conductivity may cap the offered rate.
    double rate = p.infiltrationRate;
    if (p.permafrostLayer1Ksat >= 0.0 && p.permafrostLayer1Ksat < std::fabs(rate))
        rate = std::copysign(p.permafrostLayer1Ksat, rate);
    c.q[top] = -rate;
    c.drainageRate = 0.0;  // the drainage of this evaluation
    if (p.groundwater) SurfaceWaterInteraction(c, p);

    const int last = FluxExtentEnd(c);
    // relative conductivities at the mean water content of the sub-step, of
    // the layers whose inter-layer conductivity takes them (down to g + 1;
    // below the groundwater layer the conductivity is Ks)
    for (int k = top + 1; k <= std::min(last + 1, g + 1); ++k)
        c.krMean[k] = c.RelativeConductivity(k, c.frozenFactor[k], (c.theta0[k] + c.thetaIt[k]) / 2.0);

    const double lateral = p.channelDensity * std::min(1.0, p.tanBeta);
    for (int k = top + 1; k <= last; ++k)
    {
        double kk;
        const int clay = c.clayLayer;
        if (clay == k || clay == k + 1)
            kk = p.clayKsat *
                 c.RelativeConductivity(k, c.frozenFactor[k], (c.theta0[clay] + c.thetaIt[clay]) / 2.0);
        else if (k > g)
            kk = c.ks[k];
        else
        {
            const double maxRatio = c.maxRatio[k];  // at the snow-soil boundary the larger of the two
            double ku = c.krMean[k], kl = c.krMean[k + 1];
            if (ku > maxRatio * kl) kl = ku / maxRatio;
            if (kl > maxRatio * ku) ku = kl / maxRatio;
            if (ku == 0.0) ku = kl;
            if (kl == 0.0) kl = ku;
            ku *= c.ks[k];
            kl *= c.ks[k + 1];
            kk = k >= g - 1 ? HarmonicConductivity(ku, kl, c.d[k], c.d[k + 1]) : std::max(ku, kl);
        }
        double flux = DarcyFlux(kk, c.h[k], c.h[k + 1], c.d[k], c.d[k + 1]);
        if (k == 0 && flux > 0.0) flux = 0.0;  // no upward flow from the soil into the snow
        c.q[k] = flux;

        // interflow and drainage of the unsaturated layers
        double inter = 0.0;
        const bool lateralFlow = c.ks[k] > c.ks[k + 1];
        const bool drains = p.drainage && k >= 1 && k == p.drainageLevel && p.drainageDistance > 0.0;
        if (k < g && c.z[k] - c.h[k] < kFieldCapacitySuction && (lateralFlow || drains))
        {
            const double available = c.thetaIt[k] - c.thetaFc[k];
            const double limit = std::max(0.0, available * c.d[k] / dt);
            const double kr = c.RelativeConductivity(k, c.frozenFactor[k], c.thetaIt[k]);
            // snow levels drain sideways with the snow's drainage density
            if (lateralFlow) inter = kr * c.ks[k] * c.d[k] * (k <= 0 ? p.snowDrainageDensity : lateral);
            if (drains)
            {
                const double dr =
                    2.0 * kr * c.ks[k] * c.d[k] * p.cellSize / (p.drainageDistance * p.drainageDistance);
                c.drainageRate = std::min(dr, limit);
                inter += c.drainageRate;
            }
            inter = std::min(inter, limit);
        }
        c.interflow[k] = inter;
    }

    HeadAfterFlux cache;
    for (int k = top + 1; k <= last; ++k)
        if (k != 0) c.q[k] = LimitInterlayerFlux(c, p, k, cache);
}

double LimitInterlayerFlux(SoilColumn& c, const HydraulicsInput& p, int k)
{
    HeadAfterFlux none;
    return LimitInterlayerFlux(c, p, k, none);
}

double LimitInterlayerFlux(SoilColumn& c, const HydraulicsInput& p, int k, HeadAfterFlux& cache)
{
    const double dt = p.dt;
    const double dk = c.z[k - 1] - c.z[k];
    const double dk1 = c.z[k] - c.z[k + 1];
    const double zck = (c.z[k - 1] + c.z[k]) / 2.0;
    const double zck1 = (c.z[k] + c.z[k + 1]) / 2.0;
    const double rk = c.frozenFactor[k], rk1 = c.frozenFactor[k + 1];
    auto suctionK = [&c, k](double content) { return c.SuctionFromTheta(k, content); };
    auto suctionK1 = [&c, k](double content) { return c.SuctionFromTheta(k + 1, content); };
    // the flux and interflow of layer k are worked on in registers and
    // written back once; the other terms of the two layers stay fixed here
    double q = c.q[k];
    double in = c.interflow[k];
    const double qAbove = c.q[k - 1], qBelow = c.q[k + 1], inBelow = c.interflow[k + 1];
    const double th0k = c.theta0[k], th0k1 = c.theta0[k + 1];
    double thk = 0.0, thk1 = 0.0;
    auto contents = [&]()
    {
        thk = (q - in - qAbove) * dt / dk + th0k;
        thk1 = (qBelow - inBelow - q) * dt / dk1 + th0k1;
    };
    contents();
    // an upward flux must not overfill the layer above
    if (q > 0.0 && thk > c.thetaSat[k])
    {
        const double rho = std::fabs((c.thetaSat[k] - th0k) * dk / dt) / q;
        q = rho < 1.0 ? rho * q : 0.0;
        contents();
    }
    // the head of layer k after the flux was found by the previous layer's
    // limitation when its water content is the same
    double hk = cache.layer == k && cache.theta == thk ? cache.head : zck - suctionK(rk * thk);
    double hk1 = zck1 - suctionK1(rk1 * thk1);
    auto finish = [&]()
    {
        cache.layer = k + 1;
        cache.theta = thk1;
        cache.head = hk1;
        c.q[k] = q;
        c.interflow[k] = in;
        return q;
    };
    const double hu = c.h[k], hl = c.h[k + 1];
    auto reversed = [&]()
    { return (hu > hl && hk1 > hk + kHeadTolerance) || (hl > hu && hk1 < hk - kHeadTolerance); };
    if (!reversed()) return finish();

    // bisection on one factor of the flux and the interflow
    const double q0 = q, i0 = in;
    double step = 0.5, direction = -1.0;
    constexpr int kHalvings = 51;
    // Often the gradient stays reversed down to a vanishing flux (the other
    // fluxes of the two layers reverse it): every halving then steps down.
    // When the two water contents move in opposite directions with the
    // factor, the head difference is monotone in it, so a clear reversal at
    // both ends (start and last halving) means every halving in between is
    // reversed too, and the bisection ends where those steps lead.
    const double sinkShare = q0 - i0;
    if (sinkShare == 0.0 || (sinkShare > 0.0) == (q0 > 0.0))
    {
        constexpr double kMargin = 1e-6;  // m, far above round-off of the heads
        auto clearlyReversed = [&]()
        {
            return (hu > hl && hk1 > hk + kHeadTolerance + kMargin) ||
                   (hl > hu && hk1 < hk - kHeadTolerance - kMargin);
        };
        if (clearlyReversed())
        {
            // Every one of these halvings takes half the remaining value, so
            // q and I end at exactly 2^-51 of their start values.
            q = ReducedByHalvings(q0, kHalvings);
            in = ReducedByHalvings(i0, kHalvings);
            contents();
            hk = zck - suctionK(rk * thk);
            hk1 = zck1 - suctionK1(rk1 * thk1);
            if (clearlyReversed()) return finish();
            q = q0;  // not reversed all the way: the halvings one by one
            in = i0;
        }
    }
    for (int halving = 0; halving < kHalvings; ++halving)
    {
        q += step * direction * q0;
        in += step * direction * i0;
        contents();
        hk = zck - suctionK(rk * thk);
        hk1 = zck1 - suctionK1(rk1 * thk1);
        if (reversed())
            direction = -1.0;
        else if (std::fabs(hk1 - hk) <= kHeadTolerance)
            break;
        else
            direction = 1.0;
        step *= 0.5;
    }
    return finish();
}

namespace
{
// A rest of a flux that the layer cannot take: the river infiltration of the
// layer gives way (rule R1 of the excess correction).
void ReduceRiverSource(SoilColumn& c, HydraulicsInput& p, int k, double& qb)
{
    if (p.riverSourceActive && c.riverSource[k] > 0.0)
    {
        c.riverSource[k] += qb;
        p.riverInfiltrationSum += qb;
        qb = 0.0;
    }
}

// An upward flux into a layer that has no water to give moves into the
// layer's interflow or river exfiltration. Returns false when neither can
// take it.
bool MoveIntoSinks(SoilColumn& c, HydraulicsInput& p, int k, double& flux)
{
    double& in = c.interflow[k];
    if (in > 0.0)
    {
        const double m = std::min(in, flux);
        in -= m;
        flux -= m;
        return true;
    }
    double& b = c.riverSink[k];
    if (p.riverSinkActive && b > 0.0)
    {
        const double m = std::min(b, flux);
        b -= m;
        p.riverExfiltrationSum -= m;
        flux -= m;
        return true;
    }
    return false;
}
}  // namespace

void RedistributeExcess(SoilColumn& c, HydraulicsInput& p, int passes)
{
    const double dt = p.dt;
    const int last = RedistributionExtentEnd(c);
    for (int pass = 0; pass < passes; ++pass)
    {
        bool changed = false;
        for (int k = last; k >= c.top + 1; --k)
        {
            double& qt = c.q[k - 1];
            double& qb = c.q[k];
            double& in = c.interflow[k];
            double& a = c.riverSource[k];
            const double dk = c.d[k];
            const double th0 = c.theta0[k];
            const double thf = (qb - qt - in - c.riverSink[k] + a) * dt / dk + th0;
            c.thetaF[k] = thf;
            if (thf > c.thetaSat[k])
            {
                changed = true;
                const double x = (thf - c.thetaSat[k]) * dk / dt;
                if (qt <= 0.0 && qb > 0.0)
                {
                    qt += x;
                    if (qt > 0.0)
                    {
                        qb -= qt;
                        qt = 0.0;
                        if (qb < 0.0) ReduceRiverSource(c, p, k, qb);
                    }
                }
                else if (qt <= 0.0)
                {
                    qt += x;
                    if (qt > 0.0 && p.riverSourceActive && a > 0.0)
                    {
                        const double m = std::min(qt, a);
                        qt -= m;
                        a -= m;
                        p.riverInfiltrationSum -= m;
                    }
                }
                else if (qb >= 0.0)
                {
                    qb -= x;
                    if (qb < 0.0) ReduceRiverSource(c, p, k, qb);
                }
                else if (p.riverSourceActive && a > 0.0)
                {
                    const double m = std::min(x, a);
                    a -= m;
                    p.riverInfiltrationSum -= m;
                }
                continue;  // a layer in excess keeps its interflow as it is
            }
            if (thf < c.thetaRes[k])
            {
                changed = true;
                const double e = k <= 0 ? p.snowEffectiveness : p.frozenEffectiveness;
                const double thl = c.thetaRes[k] + (th0 - c.thetaRes[k]) * (1.0 - c.liquidFraction[k]) * e;
                double y;
                if (th0 > thl)
                    y = (thl - thf) * dk / dt;
                else if (th0 > thf)
                    y = (th0 - thf) * dk / dt;
                else
                    y = -qb;
                if (qt <= 0.0 && qb <= 0.0)
                {
                    qb += y;
                    if (qb > 0.0 && !MoveIntoSinks(c, p, k, qb)) qb = 0.0;
                }
                else if (qt > 0.0 && qb <= 0.0)
                {
                    qt -= y;
                    if (qt < 0.0)
                    {
                        qb -= qt;
                        qt = 0.0;
                        if (qb > 0.0) MoveIntoSinks(c, p, k, qb);
                    }
                }
                else if (qt <= 0.0)
                {
                    if (in > 0.0)
                        in = std::max(0.0, in - y);
                    else if (p.riverSinkActive && c.riverSink[k] > 0.0)
                    {
                        const double m = std::min(c.riverSink[k], y);
                        c.riverSink[k] -= m;
                        p.riverExfiltrationSum -= m;
                    }
                }
                else
                {
                    qt -= y;
                    if (qt < 0.0)
                    {
                        double need = -qt;
                        MoveIntoSinks(c, p, k, need);
                        qt = -need;
                    }
                }
            }
            in = std::max(0.0, in);
        }
        if (!changed) break;
    }
}

double IterationError(SoilColumn& c, const HydraulicsInput& p, int iteration)
{
    const double dt = p.dt;
    const int last = ErrorExtentEnd(c);
    double err = 0.0;
    const double weight = iteration >= 4 ? static_cast<double>(iteration - 3) : 0.0;
    for (int k = c.top + 1; k <= last; ++k)
    {
        const double prev = c.theta[k];
        double th = (c.q[k] - c.q[k - 1] - c.interflow[k] - c.riverSink[k] + c.riverSource[k]) * dt / c.d[k] +
                    c.theta0[k];
        th = std::min(1.0, std::max(0.0, th));
        c.theta[k] = th;
        err = std::max(err, std::fabs(prev - th));
        if (iteration <= 3)
            c.thetaIt[k] = (prev + th) / 2.0;
        else
            c.thetaIt[k] = (weight * c.thetaIt[k] + th) / (weight + 1.0);  // running mean
    }
    return err;
}

int PicardIteration(SoilColumn& c, HydraulicsInput& p, double maxError, int maxIterations, double* lastError,
                    bool* converged)
{
    double tol = maxError;
    int i = 0;
    double err = 0.0;
    do
    {
        UpdateLayerCoefficients(c, p, i);
        ++i;
        ComputeLayerFluxes(c, p);
        RedistributeExcess(c, p, 10);
        if (i == 21) tol = 5.0 * maxError;
        err = IterationError(c, p, i);
    } while (err > tol && i < maxIterations);
    if (lastError) *lastError = err;
    if (converged) *converged = !(err > tol);
    return i;
}
