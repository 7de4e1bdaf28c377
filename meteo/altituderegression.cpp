#include "meteo/altituderegression.h"

#include <algorithm>
#include <cmath>

namespace
{
// The value of the band of z; the plane in place of a1 only at a position.
double BandValue(const RegressionSet& s, const double* position, double z, double bound)
{
    if (s.a1 < -bound) return -bound - 1.0;
    int k = 2;
    if (z > s.h2)
        k = 3;
    else if (z < s.h1)
        k = 1;
    const double a = k == 1 ? s.a1 : (k == 2 ? s.a2 : s.a3);
    const double b = k == 1 ? s.b1 : (k == 2 ? s.b2 : s.b3);
    if ((s.planeFitted || s.c0 >= -bound) && position)
    {
        const double plane = s.c0 + s.cx * (position[0] - s.x0) + s.cy * (position[1] - s.y0);
        if (k == 1) return plane + s.b1 * z;
        return plane - s.a1 + a + b * z;
    }
    return a + b * z;
}
}  // namespace

double RegressionValue(const RegressionSet& s, double x, double y, double z, double bound)
{
    const double position[2] = {x, y};
    return BandValue(s, position, z, bound);
}

double RegressionValueAtElevation(const RegressionSet& s, double z, double bound)
{
    return BandValue(s, nullptr, z, bound);
}

double Determinant3(const double p[3], const double q[3], const double r[3])
{
    return p[0] * q[1] * r[2] + q[0] * r[1] * p[2] + r[0] * p[1] * q[2] - p[2] * q[1] * r[0] -
           q[2] * r[1] * p[0] - p[1] * r[2] * q[0];
}

namespace
{
// Sums of one elevation group.
struct Group
{
    int n = 0;
    double sz = 0, sv = 0, szz = 0, szv = 0;
    double zmin = 0, zmax = 0;

    void Add(double z, double v)
    {
        if (n == 0)
            zmin = zmax = z;
        else
        {
            zmin = std::min(zmin, z);
            zmax = std::max(zmax, z);
        }
        ++n;
        sz += z;
        sv += v;
        szz += z * z;
        szv += z * v;
    }
    // Merges a group whose elevations lie closer than the cluster range into one point.
    void Cluster(double range)
    {
        if (n <= 1 || zmax - zmin >= range) return;
        const double mz = sz / n;
        const double mv = sv / n;
        n = 1;
        sz = mz;
        sv = mv;
        szz = mz * mz;
        szv = mv * mz;
        zmin = zmax = mz;
    }
    void Clear() { *this = Group{}; }
};

// Least-squares line of a group; a group of identical elevations gives the
// horizontal line through its mean value (counted as degenerate).
bool FitLine(const Group& g, double missing, double& a, double& b, int& degenerate)
{
    a = b = missing;
    if (g.n <= 1) return false;
    const double sxx = g.szz - g.sz * g.sz / g.n;
    if (sxx == 0.0)
    {
        b = 0.0;
        a = g.sv / g.n;
        ++degenerate;
        return true;
    }
    b = (g.szv - g.sz * g.sv / g.n) / sxx;
    a = (g.sv - g.sz * b) / g.n;
    return true;
}

// Steps 1 to 5: the stations below and above the lower band limit L, with
// the overlap at L, clusters and two single points.
void SplitIntoGroups(const StationView& s, const ElevationRegressionParameters& p, double bound, Group& lower,
                     Group& upper)
{
    const double L = p.lower;
    // 1. Lower group z <= L, upper group z > L.
    for (int i = 1; i <= s.n; ++i)
    {
        if (!(s.v[i] > -bound)) continue;
        if (s.z[i] <= L)
            lower.Add(s.z[i], s.v[i]);
        else
            upper.Add(s.z[i], s.v[i]);
    }
    // 2. The stations next to L on either side, valid or not.
    double zlo = -1e8, zhi = 1e9;
    for (int i = 1; i <= s.n; ++i)
    {
        if (s.z[i] < L) zlo = std::max(zlo, s.z[i]);
        if (s.z[i] > L) zhi = std::min(zhi, s.z[i]);
    }
    // 3. Overlap of the groups at L.
    for (int i = 1; i <= s.n; ++i)
    {
        if (!(s.v[i] > -bound)) continue;
        if (s.z[i] == zlo && (p.overlap > 0 || upper.n == 1)) upper.Add(s.z[i], s.v[i]);
        if (s.z[i] == zhi && (p.overlap > 0 || lower.n == 1)) lower.Add(s.z[i], s.v[i]);
    }
    // 4. Clusters.
    lower.Cluster(p.clusterRange);
    upper.Cluster(p.clusterRange);
    // 5. Two single points.
    if (lower.n == 1 && upper.n == 1)
    {
        if (upper.sz - lower.sz < p.clusterRange)
        {
            upper.Clear();
        }
        else
        {
            Group both = lower;
            both.Add(upper.sz, upper.sv);
            lower = upper = both;
        }
    }
}

// Step 8: the line of a group of one station (or none) completed from the other group.
void CompleteLines(const Group& lower, const Group& upper, double L, RegressionSet& r, int& degenerate)
{
    const double vl = lower.n == 1 ? lower.sv : 0.0, zl = lower.n == 1 ? lower.sz : 0.0;
    const double vu = upper.n == 1 ? upper.sv : 0.0, zu = upper.n == 1 ? upper.sz : 0.0;
    if (lower.n == 0 && upper.n == 1)
    {
        r.a1 = r.a2 = vu;
        r.b1 = r.b2 = 0.0;
    }
    else if (lower.n == 0)
    {
        r.a1 = r.a2;
        r.b1 = r.b2;
    }
    else if (lower.n == 1 && upper.n == 0)
    {
        r.a1 = r.a2 = vl;
        r.b1 = r.b2 = 0.0;
    }
    else if (lower.n == 1)
    {
        if (L - zl != 0.0)
            r.b1 = (L * r.b2 + r.a2 - vl) / (L - zl);
        else
        {
            r.b1 = 0.0;
            ++degenerate;
        }
        r.a1 = L * (r.b2 - r.b1) + r.a2;
    }
    else if (upper.n == 0)
    {
        r.a2 = r.a1;
        r.b2 = r.b1;
    }
    else if (upper.n == 1)
    {
        if (L - zu != 0.0)
            r.b2 = (L * r.b1 + r.a1 - vu) / (L - zu);
        else
        {
            r.b2 = 0.0;
            ++degenerate;
        }
        r.a2 = L * (r.b1 - r.b2) + r.a1;
    }
}

// Step 9: the band limits h1 and h2 and the assembly of the three lines.
void AssembleBands(const ElevationRegressionParameters& p, double bound, RegressionSet& r, int& degenerate)
{
    const double L = p.lower;
    const double U = p.upper;
    r.h2 = (r.a2 >= -bound && r.b1 != r.b2) ? (r.a2 - r.a1) / (r.b1 - r.b2) : L;
    r.h1 = 0.0;
    bool transition = false;
    if (r.h2 < L - p.tolerance || r.h2 > U + p.tolerance)
    {
        r.h2 = U;
        r.h1 = L;
        transition = L > 0.0;
    }
    if (transition)
    {
        r.a3 = r.a2;
        r.b3 = r.b2;
        if (U - L != 0.0)
            r.b2 = (r.b3 * U + r.a3 - r.a1 - L * r.b1) / (U - L);
        else
        {
            r.b2 = 0.0;
            ++degenerate;
        }
        r.a2 = L * (r.b1 - r.b2) + r.a1;
    }
    else
    {
        r.a3 = r.a2;
        r.b3 = r.b2;
        r.a2 = r.a1;
        r.b2 = r.b1;
        r.b1 = 0.0;
    }
}

// Step 11: the plane of the residuals G = a1 + (v - line) over x and y, solved by
// Cramer's rule. The sums are taken about the first valid station, which
// becomes the plane's origin: the plane is the same, but the determinant
// keeps its precision with coordinates of millions of metres, so that
// stations on one straight line are recognised, and a catchment moved with
// its stations by whole metres gives the same plane to the last bit.
void FitResidualPlane(const StationView& s, double bound, double missing, RegressionSet& r, int& degenerate)
{
    r.c0 = r.cx = r.cy = missing;
    r.x0 = r.y0 = 0.0;
    r.planeFitted = false;
    int valid = 0;
    double x0 = 0.0, y0 = 0.0;
    for (int i = 1; i <= s.n; ++i)
    {
        if (!(s.v[i] > -bound)) continue;
        if (++valid == 1)
        {
            x0 = s.x[i];
            y0 = s.y[i];
        }
    }
    if (valid > 3)
    {
        double sn = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0, sg = 0, sxg = 0, syg = 0;
        for (int i = 1; i <= s.n; ++i)
        {
            if (!(s.v[i] > -bound)) continue;
            const double z = s.z[i];
            double line = 0.0;
            if (z < r.h1)
                line = r.a1 + r.b1 * z;
            else if (z <= r.h2)
                line = r.a2 + r.b2 * z;
            else
                line = r.a3 + r.b3 * z;
            const double g = r.a1 + (s.v[i] - line);
            const double x = s.x[i] - x0, y = s.y[i] - y0;
            sn += 1;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
            syy += y * y;
            sg += g;
            sxg += x * g;
            syg += y * g;
        }
        const double c1[3] = {sn, sx, sy}, c2[3] = {sx, sxx, sxy}, c3[3] = {sy, sxy, syy};
        const double rhs[3] = {sg, sxg, syg};
        const double det = Determinant3(c1, c2, c3);
        // the spread of the stations about their mean in x and in y
        const double spreadX = sxx - sx * sx / sn, spreadY = syy - sy * sy / sn;
        if (std::fabs(det) > 1e-10 * sn * spreadX * spreadY && det != 0.0)
        {
            r.cx = Determinant3(c1, rhs, c3) / det;
            r.cy = Determinant3(c1, c2, rhs) / det;
            r.c0 = (sg - sx * r.cx - sy * r.cy) / sn;  // at the origin
            r.x0 = x0;
            r.y0 = y0;
            r.planeFitted = true;
        }
        else
        {
            ++degenerate;
        }
    }
}
}  // namespace

int ComputeElevationRegression(const StationView& s, const ElevationRegressionParameters& p, double bound,
                               RegressionSet& out)
{
    const double missing = -bound - 1.0;
    int degenerate = 0;
    RegressionSet r;

    // 1. - 5. The two groups of stations.
    Group lower, upper;
    SplitIntoGroups(s, p, bound, lower, upper);

    if (lower.n == 0 && upper.n == 0)
    {
        // 6. No station: nothing valid.
        r.a1 = r.b1 = r.a2 = r.b2 = r.h1 = r.h2 = missing;
        r.a3 = r.a2;
        r.b3 = r.b2;
        r.b1 = 0.0;
    }
    else
    {
        // 7. Least squares per group.
        FitLine(lower, missing, r.a1, r.b1, degenerate);
        FitLine(upper, missing, r.a2, r.b2, degenerate);
        // 8. Complete the lines.
        CompleteLines(lower, upper, p.lower, r, degenerate);
        // 9. Band limits and the assembly of the three lines.
        AssembleBands(p, bound, r, degenerate);
    }

    // 10. Fixed gradient above the upper band limit.
    if (p.upperLapse > -9998.0)
    {
        r.a3 = r.b3 * r.h2 + r.a3 - p.upperLapse * r.h2;
        r.b3 = p.upperLapse;
    }

    // 11. Plane of the residuals over x and y.
    FitResidualPlane(s, bound, missing, r, degenerate);
    out = r;
    return degenerate;
}
