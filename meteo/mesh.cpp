/*
 * Derives the geometry of a station mesh from bare coordinates and interpolates within it.
 * Orientation comes first, on unrotated coordinates: directions between nearest neighbours are
 * counted in classes and averaged. The later steps expect coordinates turned to the axes: the mean
 * spacing sizes search boxes, a box finds the station one step away, and such steps lead to the
 * corners of a cell or along the mesh columns. Index 0 means no station, so a failed step passes
 * through the next one without a special test. The functions share no state.
 */
#include "meteo/mesh.h"

#include <cmath>
#include <limits>

namespace
{
constexpr double kPi = 3.14159265359;

double SquaredDistance(const double* x, const double* y, int i, int j)
{
    const double dx = x[j] - x[i], dy = y[j] - y[i];
    return dx * dx + dy * dy;
}
}  // namespace

std::vector<int> MeshNeighbours(int n, const double* x, const double* y)
{
    // Entries not yet handled are still 0, so the pair test below can match only stations with a
    // smaller index than i.
    std::vector<int> neighbour(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 1; i <= n; ++i)
    {
        int best = 0;
        double bestD = 0.0;
        int lastCloser = 0;
        double lastCloserD = 0.0;
        bool lastCloserSkipped = false;
        for (int j = 1; j <= n; ++j)
        {
            if (j == i) continue;
            const double d = SquaredDistance(x, y, i, j);
            if (best != 0 && !(d < bestD)) continue;
            // Noted even if the pair test rejects j, since the check after the loop may bring it
            // back. Distances are squared there: a skipped station at 100 replaces a best one at
            // 102 (101 < 102), but not one at 100.5.
            lastCloser = j;
            lastCloserD = d;
            // A pair is counted once: j already chose i.
            lastCloserSkipped = neighbour[static_cast<std::size_t>(j)] == i;
            if (lastCloserSkipped) continue;
            best = j;
            bestD = d;
        }
        // A skipped station that is practically as near is taken after all.
        if (best != 0 && lastCloser != 0 && lastCloserSkipped && 1.01 * lastCloserD < bestD)
            best = lastCloser;
        neighbour[static_cast<std::size_t>(i)] = best;
    }
    return neighbour;
}

MeshOrientation DetectMeshOrientation(int n, const double* x, const double* y)
{
    const std::vector<int> neighbour = MeshNeighbours(n, x, y);
    std::vector<double> direction(static_cast<std::size_t>(n) + 1, 0.0);
    std::array<int, 18> count{};
    for (int i = 1; i <= n; ++i)
    {
        const int j = neighbour[static_cast<std::size_t>(i)];
        if (j == 0) continue;  // without neighbour: not counted
        double a = std::atan2(y[j] - y[i], x[j] - x[i]);
        // A line between two stations has no sense of direction: 170 degrees and -10 are the same,
        // so angles are folded into -90 .. 90.
        if (a > kPi / 2.0) a -= kPi;
        if (a < -kPi / 2.0) a += kPi;
        const double d = a * 180.0 / kPi;
        direction[static_cast<std::size_t>(i)] = d;
        // Class b covers 10 b - 5 to 10 b + 5 degrees, modulo 180. Thus -3 gives 362, then 2,
        // class 0, and -80 gives 285, class 28 % 18 = 10, around 100 degrees.
        ++count[static_cast<std::size_t>(static_cast<int>(std::fmod(d + 365.0, 360.0) / 10.0) % 18)];
    }
    int chosen = 0;
    for (int b = 1; b < 18; ++b)
        if (count[static_cast<std::size_t>(b)] > count[static_cast<std::size_t>(chosen)]) chosen = b;

    double sum = 0.0;
    int counted = 0;
    for (int i = 1; i <= n; ++i)
    {
        if (neighbour[static_cast<std::size_t>(i)] == 0) continue;
        const double d = direction[static_cast<std::size_t>(i)];
        if (static_cast<int>(std::fmod(d + 365.0, 360.0) / 10.0) % 18 != chosen) continue;
        // Brings the angle to the side of its class before averaging: -80 becomes 100. Class 0
        // straddles zero, so -3 first becomes 177 and is then moved back to -3; otherwise 177 and
        // 3 would average to 90.
        double e = std::fmod(d + 360.0, 180.0);
        if (chosen == 0 && e > 5.0) e -= 180.0;
        if (e < chosen * 10.0 - 5.0 || e > chosen * 10.0 + 5.0) continue;
        sum += e;
        ++counted;
    }
    MeshOrientation o;
    if (counted == 0) return o;
    double m = sum / counted;
    // Rows and columns are perpendicular, so a mean of 100 degrees describes the same mesh as 10.
    if (m > 45.0) m -= 90.0;
    if (std::fabs(m) > 0.001)
    {
        o.slopeDegrees = m;
        o.ratio = 0.995;
    }
    return o;
}

MeshSpacing AverageStationSpacing(int n, const double* xr, const double* yr)
{
    double sumH = 0.0, sumV = 0.0;
    int countH = 0, countV = 0;
    for (int i = 1; i <= n; ++i)
    {
        // -9999 means not found yet; the tests against -1000 recognise it, as real distances are
        // not negative.
        double h = -9999.0, v = -9999.0;
        for (int j = 1; j <= n; ++j)
        {
            if (j == i) continue;
            const double dx = xr[j] - xr[i], dy = yr[j] - yr[i];
            const double d = std::sqrt(dx * dx + dy * dy);
            // Stations less than or exactly 45 degrees off the x axis count as horizontal, the
            // rest as vertical. Looking only right and up keeps a pair from being counted from
            // both ends.
            if (std::fabs(dy) <= std::fabs(dx))
            {
                if (dx > 0.0 && (d < h || h < -1000.0)) h = d;
            }
            else if (dy > 0.0 && (d < v || v < -1000.0))
                v = d;
        }
        if (h > -1000.0)
        {
            sumH += h;
            ++countH;
        }
        if (v > -1000.0)
        {
            sumV += v;
            ++countV;
        }
    }
    MeshSpacing s;
    if (countH > 0) s.horizontal = sumH / countH;
    if (countV > 0) s.vertical = sumV / countV;
    return s;
}

int FindStationInBox(int n, const double* xr, const double* yr, double x0, double y0, double c1, double c2,
                     double e1, double e2)
{
    // The limits are exclusive and the smallest index wins when several stations lie in the box.
    for (int i = 1; i <= n; ++i)
        if (x0 + c1 < xr[i] && xr[i] < x0 + c2 && y0 + e1 < yr[i] && yr[i] < y0 + e2) return i;
    return 0;
}

int MeshNeighbour(int n, const double* xr, const double* yr, int from, MeshStep step, const MeshSpacing& h)
{
    // From a corner that was not found no further corner follows.
    if (from < 1 || from > n) return 0;
    // With a spacing of 1000 both ways, a step right accepts x offsets between 750 and 1250 and y
    // offsets between -250 and 250. A spacing of -9999 reverses the limits, which leaves the box
    // empty and the result 0.
    const double t = kMeshTolerance, dh = h.horizontal, dv = h.vertical;
    const double x0 = xr[from], y0 = yr[from];
    switch (step)
    {
        case MeshStep::Left:
            return FindStationInBox(n, xr, yr, x0, y0, -(1 + t) * dh, -(1 - t) * dh, -t * dv, t * dv);
        case MeshStep::Right:
            return FindStationInBox(n, xr, yr, x0, y0, (1 - t) * dh, (1 + t) * dh, -t * dv, t * dv);
        case MeshStep::Up:
            return FindStationInBox(n, xr, yr, x0, y0, -t * dh, t * dh, (1 - t) * dv, (1 + t) * dv);
        case MeshStep::Down:
            return FindStationInBox(n, xr, yr, x0, y0, -t * dh, t * dh, -(1 + t) * dv, -(1 - t) * dv);
    }
    return 0;
}

MeshCorners ChooseLookupStations(int n, const double* xr, const double* yr, double x, double y,
                                 const MeshSpacing& h)
{
    MeshCorners c{0, 0, 0, 0};
    int nearest = 0;
    double best = std::numeric_limits<double>::infinity();
    for (int i = 1; i <= n; ++i)
    {
        const double dx = xr[i] - x, dy = yr[i] - y;
        const double d = dx * dx + dy * dy;
        if (d < best)
        {
            best = d;
            nearest = i;
        }
    }
    if (nearest == 0) return c;
    const double dx = xr[nearest] - x, dy = yr[nearest] - y;
    auto step = [&](int from, MeshStep s) { return MeshNeighbour(n, xr, yr, from, s, h); };
    // The quadrant in which the nearest station lies, seen from the cell, decides which corner it
    // is. The opposite corner is reached in two steps, so it stays 0 if the corner between is
    // missing.
    if (dx > 0.0 && dy > 0.0)
    {
        c[kUpperRight] = nearest;
        c[kUpperLeft] = step(nearest, MeshStep::Left);
        c[kLowerLeft] = step(c[kUpperLeft], MeshStep::Down);
        c[kLowerRight] = step(nearest, MeshStep::Down);
    }
    else if (dx > 0.0)
    {
        c[kLowerRight] = nearest;
        c[kLowerLeft] = step(nearest, MeshStep::Left);
        c[kUpperLeft] = step(c[kLowerLeft], MeshStep::Up);
        c[kUpperRight] = step(nearest, MeshStep::Up);
    }
    else if (dy <= 0.0)
    {
        c[kLowerLeft] = nearest;
        c[kUpperLeft] = step(nearest, MeshStep::Up);
        c[kUpperRight] = step(c[kUpperLeft], MeshStep::Right);
        c[kLowerRight] = step(nearest, MeshStep::Right);
    }
    else
    {
        c[kUpperLeft] = nearest;
        c[kUpperRight] = step(nearest, MeshStep::Right);
        c[kLowerLeft] = step(nearest, MeshStep::Down);
        c[kLowerRight] = step(c[kLowerLeft], MeshStep::Right);
    }
    return c;
}

bool BilinearValue(const StationView& s, const double* xr, const double* yr, const MeshCorners& corners,
                   double x, double y, double bound, double& value)
{
    // Works on a copy, as the validity of a corner depends on the current values while the
    // caller's corners stay for later records.
    MeshCorners c = corners;
    for (int& k : c)
        if (k < 1 || k > s.n || s.v[k] < -bound) k = 0;
    // One station in four corners needs no interpolation and would give a zero cell width below;
    // four zeros mean nothing usable.
    if (c[0] == c[1] && c[1] == c[2] && c[2] == c[3])
    {
        if (c[0] == 0) return false;
        value = s.v[c[0]];
        return true;
    }
    for (int k : c)
        if (k == 0) return false;
    const int ur = c[kUpperRight], ul = c[kUpperLeft], ll = c[kLowerLeft], lr = c[kLowerRight];
    const double dx = xr[ur] - xr[ul], dy = yr[ll] - yr[ul];
    if (dx == 0.0 || dy == 0.0) return false;
    // u runs from left to right and w from top to bottom. At u = w = 0.25 the weights are 0.5625
    // upper left, 0.1875 upper right and lower left, and 0.0625 lower right.
    const double u = (x - xr[ul]) / dx, w = (y - yr[ul]) / dy;
    value = (1 - u) * (1 - w) * s.v[ul] + u * (1 - w) * s.v[ur] + (1 - u) * w * s.v[ll] + u * w * s.v[lr];
    return true;
}

bool BuildStationColumns(int n, const double* xr, const double* yr, const MeshSpacing& h,
                         std::vector<std::vector<int>>& columns)
{
    columns.clear();
    std::vector<char> assigned(static_cast<std::size_t>(n) + 1, 0);
    // Also ends the walks: a step to no station or to one already placed is not free.
    auto free = [&](int i) { return i != 0 && !assigned[static_cast<std::size_t>(i)]; };
    for (;;)
    {
        int s = 0;
        for (int i = 1; i <= n; ++i)
            if (free(i) && (s == 0 || xr[i] < xr[s])) s = i;
        if (s == 0) break;
        std::vector<int> column;
        for (int k = s; free(k); k = MeshNeighbour(n, xr, yr, k, MeshStep::Down, h))
        {
            column.push_back(k);
            assigned[static_cast<std::size_t>(k)] = 1;
        }
        // The start may lie anywhere in its column, so the walk upwards resumes from s and inserts
        // in front to keep the order from top to bottom.
        for (int k = MeshNeighbour(n, xr, yr, s, MeshStep::Up, h); free(k);
             k = MeshNeighbour(n, xr, yr, k, MeshStep::Up, h))
        {
            column.insert(column.begin(), k);
            assigned[static_cast<std::size_t>(k)] = 1;
        }
        columns.push_back(std::move(column));
    }
    for (const auto& column : columns)
        if (column.size() != columns.front().size()) return false;
    return true;
}
