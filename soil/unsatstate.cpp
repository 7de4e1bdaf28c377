/*
 * Works out the geometry and water state of one soil column at a time: level elevations, water
 * contents and heads, the groundwater layer, the drainage layer and the root-zone mean. The
 * functions share no state and write only to arrays of the caller. GeodeticLevels comes first
 * where a levels array is needed: entry 0 is the surface, entry l the bottom of layer l.
 */
#include "soil/unsatstate.h"

#include <algorithm>
#include <cmath>

#include "tables/soiltab.h"

namespace
{
std::size_t U(int i) { return static_cast<std::size_t>(i); }
}  // namespace

void GeodeticLevels(double surface, const soil_entry& soil, int nl, double* levels)
{
    levels[0] = surface;
    for (int l = 1; l <= nl; ++l) levels[l] = levels[l - 1] - soil.thickness[U(l)];
}

int InitialGroundwaterLayer(int nl, double iniGwLevel)
{
    if (!(iniGwLevel > 0.0)) return 0;
    // With nl = 11, a value of 2 gives floor(10 / 2) + 1.4999, thus layer 6; 0.5 gives 21.4999,
    // beyond the column, and so 0. The negated tests also send NaN to 0.
    const double g = std::floor(static_cast<double>(nl - 1) / iniGwLevel) + 1.4999;
    if (!(g < static_cast<double>(nl) + 1.0)) return 0;
    return static_cast<int>(g);
}

int GroundwaterLayerFromDistance(const double* levels, int nl, double distance)
{
    const double d = -distance;
    int g = 0;
    for (int k = 1; k <= nl; ++k)
    {
        // The distance is negative below the surface. With layer bottoms at depths 1, 2 and 3,
        // -2.5 returns 2, the last layer wholly above the water table.
        if (d <= levels[0] - levels[k]) break;
        g = k;
    }
    return g;
}

void HydrostaticTheta(const soil_entry& soil, const double* levels, int nl, int g, double* theta)
{
    theta[0] = soil.theta_sat[1];
    // Suction is the height of a layer's middle above this reference, the middle of the first
    // saturated layer, or the column's bottom if there is none.
    const double reference = g < nl ? levels[g + 1] + 0.5 * soil.thickness[U(g + 1)] : levels[nl];
    for (int l = 1; l <= nl; ++l)
    {
        if (l <= g)
            theta[l] = soil.ThetaFromSuction(l, levels[l] + 0.5 * soil.thickness[U(l)] - reference);
        else
            theta[l] = soil.theta_sat[U(l)];
    }
}

void HeadsFromTheta(const soil_entry& soil, const double* levels, const double* theta, int nl, double* heads)
{
    heads[0] = levels[0];
    for (int l = 1; l <= nl; ++l)
        heads[l] = (levels[l - 1] + levels[l]) * 0.5 - soil.SuctionFromTheta(l, theta[l]);
}

GroundwaterPosition ScanGroundwater(const soil_entry& soil, const double* levels, const double* theta, int nl,
                                    bool keepDistance, double distance)
{
    GroundwaterPosition p;
    p.thetaInGw = theta[1];
    p.distance = keepDistance ? distance : levels[nl] - levels[0];
    enum
    {
        Searching,
        InRun,
        Finished
    } state = Searching;
    for (int l = nl - 1; l >= 1 && state != Finished; --l)
    {
        const bool saturated = theta[l] > 0.9995 * soil.theta_sat[U(l)];
        if (saturated)
        {
            // Overwritten at each saturated layer going up, so it ends at the top of the run.
            if (!keepDistance) p.distance = levels[l - 1] - levels[0];
            p.level = l;
            p.thetaInGw = theta[l - 1];
            state = InRun;
        }
        else if (state == InRun || soil.theta_sat[U(l)] != theta[nl])
        {
            // Before a run is found, an unsaturated layer is passed over only if its saturation
            // content equals theta[nl].
            state = Finished;
        }
    }
    return p;
}

double LowerBoundaryTemperature(const HeatTransferSettings& heat, double elevation)
{
    return heat.lowBoundBase + heat.lapseRate * elevation;
}

int DrainageLayer(const double* levels, int nl, double drainageDepth)
{
    // With layers 0.1 thick, a depth of 1.0 becomes 0.99 and picks layer 10 despite rounding.
    const double e = drainageDepth - 0.01;
    if (e <= 0.0) return 0;
    for (int k = 1; k <= nl; ++k)
        if (levels[0] - levels[k] >= e) return k;
    return nl + 1;
}

double MeanRootZoneTheta(const soil_entry& soil, const double* theta, int nl, double rootDepth)
{
    // Also keeps the division at the end away from zero.
    if (rootDepth <= 0.0) return theta[1];
    double profile = 0.0;
    for (int l = 1; l <= nl; ++l) profile += soil.thickness[U(l)];
    double z = std::min(rootDepth, profile - 1e-8);
    if (rootDepth == 9999.0) z = profile - 1e-8;
    double sum = 0.0;
    double top = 0.0;
    for (int l = 1; l <= nl; ++l)
    {
        const double bottom = top + soil.thickness[U(l)];
        if (bottom <= z)
        {
            sum += theta[l] * soil.thickness[U(l)];
        }
        else
        {
            const double part = z - top;
            if (part > 1e-8) sum += theta[l] * part;
            break;
        }
        top = bottom;
    }
    return sum / rootDepth;
}
