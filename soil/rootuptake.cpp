/*
 * Turns potential transpiration and soil evaporation rates into withdrawals from the layers of one
 * soil column. The distribution runs first: it fills the column's root weights, transpiration and
 * evaporation rates from the current water contents and returns the number of root layers. The two
 * withdrawal functions take that number, read the rates back from the same column and lower its
 * water contents. Rates are in m/s, so a change of water content is rate times dt over layer
 * thickness.
 */
#include "soil/rootuptake.h"

#include <algorithm>
#include <cmath>

#include "tables/soiltab.h"

namespace
{
// y at x on the line through (x1, y1) and (x2, y2); y1 when x1 = x2.
double Linear(double x1, double y1, double x2, double y2, double x)
{
    if (x1 == x2) return y1;
    return (x - x1) / (x2 - x1) * y2 + (x2 - x) / (x2 - x1) * y1;
}
}  // namespace

int RootUptakeDistribution(SoilColumn& c, const soil_entry& soil, const RootParameters& rp, double ep,
                           double dt, double evapMaxDepth, double& rootDepth, double cover, double tp, int g)
{
    const int nl = c.layers;
    // Keeps r above zero for the divisions below and hands the raised depth back to the caller.
    if (rootDepth < c.d[1]) rootDepth = c.d[1];
    const double r = rootDepth;
    const double zb = c.z[0] - r - 1e-5;  // elevation of the root-zone bottom

    // root shape
    int nroot = 0;
    double sum = 0.0;
    for (int i = 1; i <= nl; ++i)
    {
        const bool bottom = c.z[i] <= zb;
        // The bottom layer counts only with its part inside the root zone. With 0.3 m layers, r =
        // 0.5 and rootDist = 0, the parts are 0.3 and 0.2 m, the raw weights 0.42 and 0.08,
        // normalised 0.84 and 0.16.
        const double di = bottom ? c.z[i - 1] - zb - 1e-5 : c.d[i];
        const double zeta = bottom ? r - di / 2.0 : (c.z[0] - c.z[i]) - di / 2.0;
        const double w = (1.0 - zeta / r) * (1.0 + rp.rootDist * zeta / r) * (di / r);
        c.rootWeight[i] = w;
        sum += w;
        nroot = i;
        if (bottom) break;
    }
    for (int i = 1; i <= nroot; ++i) c.rootWeight[i] = sum != 0.0 ? c.rootWeight[i] / sum : 0.0;

    // wet and dry stress: a reduced layer passes its share on
    double leftOver = 0.0;
    for (int i = 1; i <= nroot; ++i)
    {
        const double ts = c.thetaSat[i], tr = c.thetaRes[i], th = c.theta[i];
        double thetaDry = soil.ThetaFromSuction(i, rp.hReduDry);
        // Falls back to a third of the way from residual to saturated content, so the divisor
        // thetaDry - tr stays positive.
        if (thetaDry <= tr) thetaDry = (2.0 * tr + ts) / 3.0;
        double rho = 0.0;
        if (th > rp.tReduWet * ts)
        {
            const double s = Linear(rp.tReduWet * ts, 1.0, ts, rp.limitReduWet, std::min(th, ts));
            if (s < 1.0) rho = 1.0 - s;
        }
        // Dry stress comes second and replaces a reduction found for wet stress.
        if (th < thetaDry)
        {
            if (th > tr)
            {
                const double f = (th - tr) / (thetaDry - tr);
                if (f < 1.0) rho = 1.0 - f;
            }
            else
                rho = 1.0;
        }
        if (rho <= 0.0) continue;
        const double moved = rho * c.rootWeight[i];
        c.rootWeight[i] -= moved;
        // Going downward, the next layer still has its unstressed share here, and what it receives
        // is then subject to its own stress. Weights 0.6 and 0.1 with rho 0.5: 0.3 moves, layer 2
        // takes 0.2, and 0.1 goes to evaporation.
        if (i < g && i < nroot)
        {
            const double room = 2.0 * c.rootWeight[i + 1];  // at most three times its own share
            const double taken = std::min(moved, room);
            c.rootWeight[i + 1] += taken;
            leftOver += moved - taken;
        }
        else
            leftOver += moved;
    }

    for (int i = 1; i <= nroot; ++i) c.transpiration[i] = cover * tp * c.rootWeight[i];

    // soil evaporation from the layers down to the evaporation depth
    double e = leftOver * tp * cover + ep;
    double above = 0.0;
    for (int i = 1; i <= nl && (i == 1 || above < evapMaxDepth); ++i)
    {
        const double s = (c.thetaSat[i] - c.theta[i]) / c.thetaSat[i];
        // A half-saturated layer (s = 0.5) offers 0.75 of the remaining demand, a saturated one
        // all of it.
        double ei = (1.0 - s * s) * e;
        if (c.theta[i] <= (c.transpiration[i] * cover + ei) * dt / c.d[i])
            ei = (1.0 - cover) * c.theta[i] * c.d[i] / dt;
        c.evaporation[i] = std::min(ei, e);
        e -= c.evaporation[i];
        above += c.d[i];
    }
    return nroot;
}

double WithdrawTranspiration(SoilColumn& c, const soil_entry& soil, int nroot, double groundwaterLevel,
                             double dt)
{
    double real = 0.0;
    int j = c.groundwaterLayer;  // walk below the groundwater level, only downward
    for (int i = 1; i <= nroot; ++i)
    {
        double& t = c.transpiration[i];
        if (i <= groundwaterLevel)
        {
            c.theta[i] -= t * dt / c.d[i];
            if (c.theta[i] < 0.0)
            {
                if (i == 1)
                {
                    // The overdraft is negative, so adding it cuts the rate to the water the layer
                    // really held.
                    t += c.theta[i] * c.d[i] / dt;
                    c.theta[i] = 0.0;
                }
                else
                {
                    t -= (c.thetaRes[i] - c.theta[i]) * c.d[i] / dt;
                    c.theta[i] = c.thetaRes[i];
                }
            }
            real += t;
            continue;
        }
        if (j > nroot || t <= 0.0) continue;
        // met from the groundwater layer and below, never under field capacity
        const double fieldCapacity = soil.FieldCapacity(j);
        double demand = t * dt / c.d[j];
        while (demand > 0.0)
        {
            if (c.theta[j] - demand >= fieldCapacity)
            {
                c.theta[j] -= demand;
                const double m = c.d[j] * demand / dt;
                t -= m;
                c.transpiration[j] += m;
                real += m;
                break;
            }
            if (c.theta[j] <= fieldCapacity)
            {
                // The walk position outlives this root layer: the next one starts a layer deeper.
                ++j;  // the rest of this demand is not met
                break;
            }
            const double given = c.theta[j] - fieldCapacity;
            c.theta[j] = fieldCapacity;
            const double m = c.d[j] * given / dt;
            t -= m;
            c.transpiration[j] += m;
            real += m;
            demand -= given;
            // Keeps the water depth when the thickness changes: 0.02 in 0.3 m is 6 mm, hence 0.01
            // in 0.6 m.
            if (j + 1 <= c.layers && c.d[j + 1] > 0.0) demand *= c.d[j] / c.d[j + 1];
            ++j;
            if (j > nroot) break;
        }
    }
    return real;
}

double WithdrawEvaporation(SoilColumn& c, int nroot, double dt)
{
    double sum = 0.0;
    int i = 1;
    for (; i <= nroot && c.evaporation[i] > 0.0; ++i)
    {
        c.theta[i] -= c.evaporation[i] * dt / c.d[i];
        sum += c.evaporation[i];
    }
    // The loop ends one past the last layer drawn from; a deeper earlier value stays.
    c.lowestLayer = std::max(c.lowestLayer, i - 1);
    return sum;
}
