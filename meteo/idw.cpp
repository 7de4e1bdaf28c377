/*
 * Estimates a value at a point from station values by inverse distance weighting, by the nearest
 * station or by a plain mean, the last two also with a shift to the point's elevation. Stations
 * are indexed from 1, and values below -bound count as missing. The weighting functions first fill
 * the caller's work array with one weight per station, then reduce it to a normalised mean. Where
 * no station can contribute, the result is -bound - 1, which itself fails the validity test, so
 * callers can detect it.
 */
#include "meteo/idw.h"

#include <cmath>

// Powers are cut to thousandths: 2.0005 gives 2000 and so takes the inverse-square branch of
// Weight.
int IdwMode(double power) { return static_cast<int>(std::floor(1000.0 * power)); }

double StoredMaxDistance(double maxDistance, int mode)
{
    // Mode 2000 compares squared distances and needs no root, so its limit must be squared too: 50
    // is stored as 2500. Other modes keep the plain distance.
    return mode == 2000 ? maxDistance * maxDistance : maxDistance;
}

namespace
{
// Weight of a station at squared distance d2 (mode as in IdwMode).
inline double Weight(double d2, const IdwSettings& set)
{
    if (set.mode == 2000)
    {
        // A station exactly at the point would divide by zero; it is weighted as if one length
        // unit away.
        if (d2 == 0.0) d2 = 1.0;
        return d2 <= set.maxDistance ? 1.0 / d2 : 0.0;
    }
    if (set.mode == 1000)
    {
        if (d2 == 0.0) d2 = 1.0;
        const double d = std::sqrt(d2);
        return d <= set.maxDistance ? 1.0 / d : 0.0;
    }
    if (d2 <= 0.0) d2 = 1.0;
    const double d = std::sqrt(d2);
    return d <= set.maxDistance ? std::pow(d, -set.power) : 0.0;
}

double WeightedMean(const StationView& s, const double* work, double missing)
{
    double sumWeights = 0.0;
    for (int i = 1; i <= s.n; ++i) sumWeights += work[i];
    // Happens when every station is missing or beyond the maximum distance, or when there are
    // none.
    if (sumWeights == 0.0) return missing;
    double sum = 0.0;
    for (int i = 1; i <= s.n; ++i)
        if (work[i] > 0.0) sum += work[i] * s.v[i];
    return sum / sumWeights;
}
}  // namespace

double IdwValue(const StationView& s, double* work, double x, double y, const IdwSettings& set)
{
    for (int i = 1; i <= s.n; ++i)
    {
        if (s.v[i] < -set.bound)
        {
            work[i] = 0.0;
            continue;
        }
        const double dx = s.x[i] - x;
        const double dy = s.y[i] - y;
        work[i] = Weight(dx * dx + dy * dy, set);
    }
    return WeightedMean(s, work, -set.bound - 1.0);
}

// The point must be in the same rotated frame as xr and yr. The distance limit applies to the
// stretched distance: with ratio 2, a station 3 away along x counts as 6 away.
double AnisotropicIdwValue(const StationView& s, const double* xr, const double* yr, double* work, double x,
                           double y, double ratio, const IdwSettings& set)
{
    for (int i = 1; i <= s.n; ++i)
    {
        if (s.v[i] < -set.bound)
        {
            work[i] = 0.0;
            continue;
        }
        const double dx = (xr[i] - x) * ratio;
        const double dy = yr[i] - y;
        work[i] = Weight(dx * dx + dy * dy, set);
    }
    return WeightedMean(s, work, -set.bound - 1.0);
}

double NearestStationValue(const StationView& s, double* work, double x, double y, double bound)
{
    int nearest = 0;
    double best = 0.0;
    for (int i = 1; i <= s.n; ++i)
    {
        const double dx = s.x[i] - x;
        const double dy = s.y[i] - y;
        // Stored for missing stations as well, so work holds squared distances here, not weights.
        work[i] = dx * dx + dy * dy;
        if (s.v[i] < -bound) continue;
        // With <= the last of several equally near stations wins; NearestStationLapseValue keeps
        // the first.
        if (nearest == 0 || work[i] <= best)
        {
            nearest = i;
            best = work[i];
        }
    }
    return nearest == 0 ? -bound - 1.0 : s.v[nearest];
}

namespace
{
// Station value v at altitude zs moved to elevation z (see NearestStationLapseValue).
double LapseShifted(double v, double zs, double z, double l1, double h, double l2, bool precipitationType)
{
    // A dry station stays dry at any elevation.
    if (precipitationType && v == 0.0) return 0.0;
    if (h > -9998.0)
    {
        // The path is split at h, with l1 applying below and l2 above. From zs = 500 to z = 1200
        // with h = 1000, the shift is 500 l1 + 200 l2.
        if (zs <= h) return z <= h ? v + (z - zs) * l1 : v + (h - zs) * l1 + (z - h) * l2;
        return z > h ? v + (z - zs) * l2 : v + (h - zs) * l2 + (z - h) * l1;
    }
    return v + (z - zs) * l1;
}
}  // namespace

double NearestStationLapseValue(const StationView& s, double x, double y, double z, double l1, double h,
                                double l2, bool precipitationType, double bound)
{
    int nearest = 0;
    double best = 0.0;
    for (int i = 1; i <= s.n; ++i)
    {
        if (s.v[i] < -bound) continue;
        const double dx = s.x[i] - x;
        const double dy = s.y[i] - y;
        const double d2 = dx * dx + dy * dy;
        if (nearest == 0 || d2 < best)
        {
            nearest = i;
            best = d2;
        }
    }
    if (nearest == 0) return -bound - 1.0;
    return LapseShifted(s.v[nearest], s.z[nearest], z, l1, h, l2, precipitationType);
}

namespace
{
// Mean of valueOf(i) over the stations i with a valid value; -bound - 1 without any.
template <class ValueOf>
double MeanOverValidStations(const StationView& s, double bound, ValueOf valueOf)
{
    double sum = 0.0;
    int count = 0;
    for (int i = 1; i <= s.n; ++i)
        if (s.v[i] >= -bound)
        {
            sum += valueOf(i);
            ++count;
        }
    return count > 0 ? sum / count : -bound - 1.0;
}
}  // namespace

double MeanOfValidStations(const StationView& s, double bound)
{
    return MeanOverValidStations(s, bound, [&](int i) { return s.v[i]; });
}

double MeanLapseValue(const StationView& s, double z, double l1, double h, double l2, bool precipitationType,
                      double bound)
{
    return MeanOverValidStations(
        s, bound, [&](int i) { return LapseShifted(s.v[i], s.z[i], z, l1, h, l2, precipitationType); });
}

// Turns the point clockwise by phi radians about (xll, yll): an offset of (1, 0) with phi = pi/2
// becomes (0, -1).
void RotatePoint(double x, double y, double xll, double yll, double phi, double& xr, double& yr)
{
    const double dx = x - xll;
    const double dy = y - yll;
    const double r = std::sqrt(dx * dx + dy * dy);
    double alpha = 0.0;
    // At the pivot itself the angle is arbitrary, because r = 0 cancels it.
    if (dx == 0.0)
        alpha = dy > 0.0 ? 1.570796326795 : -1.570796326795;
    else
        alpha = std::atan2(dy, dx);
    const double a = alpha - phi;
    xr = r * std::cos(a) + xll;
    yr = r * std::sin(a) + yll;
}
