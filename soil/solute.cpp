// Solutes carried by the soil water of one cell (see soil/solute.h).
#include "soil/solute.h"

#include <algorithm>
#include <cmath>

#include "kernel/teilmod.h"
#include "soil/soilcolumn.h"

namespace
{

// Shares of a layer's outflows that its own water can serve.
constexpr double kFullyServed = 0.99999;
// Water content below which a layer has no concentration of its own.
constexpr double kDryLayer = 0.001;

// A flux of `water` mm carrying `amount`, capped at maxConc x water (both
// signs: an upward flux is a negative amount).
double Capped(const SoluteKind& kind, double amount, double waterMm)
{
    if (kind.evaporating || kind.maxConc <= 0.0) return amount;
    const double cap = kind.maxConc * std::fabs(waterMm);
    return waterMm >= 0.0 ? std::min(amount, cap) : std::max(amount, -cap);
}

// Concentration of layer k's own water at the start of the sub-step.
double OwnConc(const SoluteColumnFlow& f, const SoluteKind& kind, const double* m, int k)
{
    if (kind.evaporating) return m[k];
    const double th = f.thetaStart[k];
    return th > kDryLayer ? m[k] / (th * 1000.0 * f.d[k]) : 0.0;
}

// Lowest layer of the transport: below the groundwater layer while water
// comes in from the aquifer or exchanges with the river.
int LowestTransportLayer(const SoluteColumnFlow& f)
{
    const int nl = f.layers;
    if (f.groundwaterLayer >= nl - 1) return nl;
    int last = std::max(f.groundwaterLayer + 1, 1);
    while (last < nl && f.groundwaterModel && f.groundwaterInflow != nullptr &&
           f.groundwaterInflow[last + 1] > 0.0)
        ++last;
    while (last < nl && (f.riverInflow[last + 1] > 0.0 || f.exfiltration[last + 1] > 0.0)) ++last;
    return last;
}

// Interflow and baseflow of layer k (split by the groundwater layer when the
// column gives them in one array).
double InterflowOf(const SoluteColumnFlow& f, int k)
{
    if (f.baseflow == nullptr && k >= f.groundwaterLayer && f.groundwaterLayer >= 1) return 0.0;
    return f.interflow[k];
}
double BaseflowOf(const SoluteColumnFlow& f, int k)
{
    if (f.baseflow != nullptr) return f.baseflow[k];
    return k >= f.groundwaterLayer && f.groundwaterLayer >= 1 ? f.interflow[k] : 0.0;
}

}  // namespace

SoluteColumnFlow SoluteFlowOfColumn(const SoilColumn& column, double dt, double directRunoff,
                                    double interflowTotal, bool groundwaterModel, double aquiferBelow)
{
    SoluteColumnFlow f;
    f.layers = column.layers;
    f.groundwaterLayer = column.groundwaterLayer;
    f.dt = dt;
    f.d = column.d.OneBased();
    f.thetaStart = column.theta0.OneBased();
    f.thetaEnd = column.theta.OneBased();
    f.thetaSat = column.thetaSat.OneBased();
    f.q = column.q.OneBased();
    f.interflow = column.interflow.OneBased();
    f.baseflow = nullptr;
    f.exfiltration = column.riverSink.OneBased();
    f.riverInflow = column.riverSource.OneBased();
    const bool inflow = column.groundwaterInflow.size() > static_cast<std::size_t>(column.layers);
    f.groundwaterInflow = inflow ? column.groundwaterInflow.data() : nullptr;
    f.directRunoff = directRunoff;
    f.interflowTotal = interflowTotal;
    f.groundwaterModel = groundwaterModel;
    f.aquiferBelow = aquiferBelow;
    return f;
}

double SoluteDecayFactor(double halfTimeDays, double subStepSeconds)
{
    if (!(halfTimeDays > 0.0)) return 1.0;
    return std::exp(-(subStepSeconds / 86400.0) / (halfTimeDays * 1.442695041111));
}

double SoluteWaterInput(const SoluteKind& kind, double m0, double cIn, double inputMm, double pondMm,
                        bool pondCell)
{
    if (!kind.evaporating) return m0 + cIn * inputMm;
    return pondCell ? MixWeightedMeanOf(m0, cIn, pondMm, inputMm) : cIn;
}

void SoluteTransportColumn(const SoluteColumnFlow& f, const SoluteKind& kind, const SoluteBoundary& boundary,
                           double* m, SoluteExports& out)
{
    out = SoluteExports{};
    out.aquiferConc = boundary.groundwater;
    const int nl = f.layers;
    if (nl < 1) return;
    const double dt = f.dt;
    const double dt1000 = dt * 1000.0;
    const int last = LowestTransportLayer(f);
    const double surfaceWater = (f.directRunoff - f.q[0]) * dt1000;  // mm at the surface this sub-step

    double fromAbove = 0.0;  // bottom outflow of the layer above (positive downward)
    for (int k = 1; k <= last; ++k)
    {
        // share of the outflows the layer's own water serves
        const double avail = f.thetaStart[k] * f.d[k] / dt;
        const double demand = InterflowOf(f, k) + BaseflowOf(f, k) - f.q[k] + f.exfiltration[k];
        double share = 1.0;
        if (f.thetaStart[k] > 0.0 && demand > avail && avail > 0.0) share = avail / demand;
        if (share > kFullyServed) share = 1.0;

        const double own = OwnConc(f, kind, m, k);
        // concentration of the water passing through from above
        double pass = 0.0;
        if (k == 1)
        {
            if (kind.evaporating)
                pass = m[0];
            else if (surfaceWater > 0.0)
                pass = m[0] / surfaceWater;
        }
        else if (kind.evaporating)
            pass = m[k - 1];
        else if (f.thetaEnd[k - 1] > 0.0)
            pass = m[k - 1] / (f.thetaEnd[k - 1] * 1000.0 * f.d[k - 1]);

        // amount leaving with an outflow `rate` of the layer
        auto leaving = [&](double rate)
        { return Capped(kind, (share * own + (1.0 - share) * pass) * rate * dt1000, rate * dt1000); };

        // top inflow: infiltration from the surface or the outflow of the layer above
        double top = fromAbove;
        if (k == 1)
        {
            const double q0 = f.q[0];
            if (q0 < 0.0)
            {
                double inf = 0.0;
                if (kind.evaporating)
                    inf = m[0] * (-q0) * dt1000;
                else if (surfaceWater > 0.0)
                    inf = (-q0 * dt1000 / surfaceWater) * m[0];
                top = Capped(kind, inf, -q0 * dt1000);
            }
            else
                top = Capped(kind, -own * q0 * dt1000, -q0 * dt1000);
        }
        // bottom outflow; the bottom of the column is closed to the solute
        double bottom = 0.0;
        if (k < nl)
        {
            const double qk = f.q[k];
            if (qk <= 0.0)
                bottom = leaving(-qk);
            else
                bottom = Capped(kind, -OwnConc(f, kind, m, k + 1) * qk * dt1000, -qk * dt1000);
        }
        const double inter = leaving(InterflowOf(f, k));
        const double base = leaving(BaseflowOf(f, k));
        const double exfil = leaving(f.exfiltration[k]);
        const double river = f.riverInflow[k] > 0.0 ? f.riverInflow[k] * boundary.river * dt1000 : 0.0;
        double fromBelow = 0.0;
        if (f.groundwaterModel && f.groundwaterInflow != nullptr && f.groundwaterInflow[k] > 0.0)
            fromBelow = boundary.groundwater * f.groundwaterInflow[k] * dt1000;

        const double change = top - bottom - inter - base - exfil + river + fromBelow;
        if (kind.evaporating)
        {
            const double water = f.d[k] * 1000.0 * f.thetaEnd[k];
            m[k] = water > 0.0 ? (f.thetaStart[k] * 1000.0 * f.d[k] * m[k] + change) / water : 0.0;
            out.interflow += inter / dt1000;
        }
        else
        {
            m[k] += change;
            if (k == 1) m[0] -= top;
            out.interflow += inter;
        }
        out.baseflow += base;
        out.exfiltration += exfil;
        out.riverInput += river;
        out.groundwaterInput += fromBelow;
        fromAbove = bottom;
    }
    // the outflow of the lowest transported layer joins the layer below it
    if (last < nl)
    {
        const int k = last + 1;
        if (kind.evaporating)
        {
            const double water = f.d[k] * 1000.0 * f.thetaEnd[k];
            m[k] = water > 0.0 ? (f.thetaStart[k] * 1000.0 * f.d[k] * m[k] + fromAbove) / water : 0.0;
        }
        else
            m[k] += fromAbove;
    }

    // saturated zone: layers G..NL (and the aquifer below) are fully mixed
    if (kind.evaporating) out.interflow = f.interflowTotal > 0.0 ? out.interflow / f.interflowTotal : 0.0;
    const int g = std::max(f.groundwaterLayer, 1);
    if (f.groundwaterLayer >= 1 && g <= nl)
    {
        const double aquifer = f.groundwaterModel ? f.aquiferBelow : 0.0;
        const double aquiferSat = f.groundwaterModel ? f.thetaSat[kind.evaporating ? nl : g] : 0.0;
        double mass = 0.0, water = 0.0;
        for (int k = g; k <= nl; ++k)
        {
            const double w = f.thetaEnd[k] * f.d[k];
            mass += kind.evaporating ? m[k] * w : m[k];
            water += w;
        }
        if (f.groundwaterModel)
        {
            mass += boundary.groundwater * aquiferSat * aquifer * (kind.evaporating ? 1.0 : 1000.0);
            water += aquifer * aquiferSat;
        }
        const double conc = water > 0.0 ? mass / water : 0.0;  // evaporating: conc; else amount per m
        for (int k = g; k <= nl; ++k) m[k] = kind.evaporating ? conc : f.d[k] * f.thetaEnd[k] * conc;
        if (f.groundwaterModel) out.aquiferConc = kind.evaporating ? conc : conc / 1000.0;
    }

    // decay of every level
    if (kind.decayFactor != 1.0)
        for (int k = 0; k <= nl; ++k)
        {
            if (!kind.evaporating) out.decayed += m[k] * (1.0 - kind.decayFactor);
            m[k] *= kind.decayFactor;
        }
}

double SoluteDirectRunoff(const SoluteKind& kind, double& m0, double runoffRate, double dt)
{
    if (kind.evaporating) return m0;
    if (!(runoffRate > 0.0)) return 0.0;
    const double q = std::min(Capped(kind, m0, runoffRate * dt * 1000.0), m0);
    m0 -= q;
    return q;
}

double SolutePondOverflow(const SoluteKind& kind, double& m0, double runoffRate, double share, double dt)
{
    if (kind.evaporating) return m0;
    if (!(runoffRate > 0.0) || !(share > 0.0)) return 0.0;
    const double q = Capped(kind, std::min(share, 1.0) * m0, runoffRate * dt * 1000.0);
    m0 -= q;
    return q;
}

double SoluteLayerStore(const SoluteKind& kind, double conc, double theta, double d)
{
    return kind.evaporating ? conc : conc * theta * 1000.0 * d;
}

double SoluteLayerConcentration(const SoluteKind& kind, double store, double theta, double d)
{
    if (kind.evaporating) return store;
    return theta > 0.0001 ? store / (theta * 1000.0 * d) : 99999.0;
}

void SoluteBaseflowSum::Add(const SoluteKind& kind, double store, double flow, double w, double a,
                            int subSteps)
{
    const double weight = kind.evaporating ? flow * w : w;
    if (kind.evaporating && !(flow > 0.0)) return;
    sx += store * weight * subSteps * a;
    n += weight;
    relCellSum += weight * a;
}

double SoluteRunoffConcentration(double baseflow, double baseflowConc, double interflow, double interflowConc,
                                 double directRunoff, double directConc)
{
    const double total = baseflow + interflow + directRunoff;
    if (!(total > 0.0)) return 0.0;
    return (baseflowConc * baseflow + interflow * interflowConc + directRunoff * directConc) / total;
}
