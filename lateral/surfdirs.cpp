/*
 * Turns a cell's 3 x 3 neighbourhood into the shares of its outflow toward the eight neighbours.
 * FillWindow copies the grids into a window, SlopeAspect classes the cell and finds its steepest
 * drop, and FlowDirectionWeights takes kind, slope and aspect into a split along the aspect,
 * falling back to a split by drops. The caller carries the shares from one sub-time step to the
 * next, because the stability count compares new shares with old ones. The plan curvature that
 * steers the aspect split comes from a separate pass over whole grids.
 */
#include "lateral/surfdirs.h"

#include <cmath>

#include "kernel/nodata.h"

namespace surfflow
{
namespace
{
constexpr double kDegreesPerRadian = 57.29577951307855;
constexpr double kRadiansPerDegree = 0.017453;  // as the spreading angles use it
constexpr double kDropRateDiagonal = 1.414;     // diagonal distance of the drop rates, in L
constexpr double kSqrt2 = 1.4142135;            // diagonal distance of the drop split
constexpr double kStableShareChange = 0.01;
constexpr double kMinDrop = 1e-5;  // m: smaller drops get no share
constexpr double kMinShare = 1e-4;
}  // namespace

void FillWindow(const SurfaceGridView& g, int row, int col, CellWindow& w)
{
    w.elevation = g.elevation[row][col];
    w.depth = g.head ? g.head[row][col] : 0.0;
    w.river = g.riverDepth && g.riverWidth && g.riverDepth[row][col] > 0.0 && g.riverWidth[row][col] > 0.0;
    // Both loops must fill the same fields by the same rules, or a cell's flow would depend on its
    // place in the grid; this one only spares the bounds test.
    if (row > 1 && row < g.nrows && col > 1 && col < g.ncols)
    {
        // off the grid's edges every neighbour lies inside
#pragma GCC unroll 8
        for (int k = 1; k <= 8; ++k)
        {
            const int r = row + kDirRow[k];
            const int c = col + kDirCol[k];
            w.inside[k] = true;
            const double z = g.zone[r][c];
            w.listed[k] = !IsMissing(z, g.nodata);
            w.positive[k] = w.listed[k] && z > 0.0;
            w.nbElevation[k] = g.elevation[r][c];
            w.nbDepth[k] = g.head ? g.head[r][c] : 0.0;
        }
        return;
    }
    for (int k = 1; k <= 8; ++k)
    {
        const int r = row + kDirRow[k];
        const int c = col + kDirCol[k];
        w.inside[k] = r >= 1 && r <= g.nrows && c >= 1 && c <= g.ncols;
        if (!w.inside[k])
        {
            // A reused window would otherwise keep the entries of the cell it held before.
            w.listed[k] = w.positive[k] = false;
            w.nbElevation[k] = w.nbDepth[k] = 0.0;
            continue;
        }
        const double z = g.zone[r][c];
        w.listed[k] = !IsMissing(z, g.nodata);
        w.positive[k] = w.listed[k] && z > 0.0;
        w.nbElevation[k] = g.elevation[r][c];
        w.nbDepth[k] = g.head ? g.head[r][c] : 0.0;
    }
}

SlopeAspectResult SlopeAspect(const SurfaceFlowSettings& settings, const CellWindow& w)
{
    SlopeAspectResult out;
    if (w.river)
    {
        out.kind = kRiverCell;
        return out;
    }
    const bool usesDepth = settings.UsesDepth();
    // One neighbour outside the grid or in a zone not above 0 makes a border cell, so a cell on
    // the grid's edge is never interior.
    bool interior = true;
    for (int k = 1; k <= 8; ++k) interior = interior && w.positive[k];
    out.kind = interior ? kInteriorCell : kBorderCell;

    const double L = settings.cellSize;
    const double cellLevel = w.CellLevel(usesDepth);
    double s[9];
    for (int k = 1; k <= 8; ++k)
    {
        if (!w.positive[k])
        {
            // Low enough to lose against any plausible drop rate. With no usable neighbour all
            // eight rates tie at this value, and the tie branch below ends with slope 0 and aspect
            // 0.
            s[k] = -9999.0;  // outside, or a zone not above 0 (only a border cell has such)
            continue;
        }
        const double distance = IsDiagonal(k) ? kDropRateDiagonal * L : L;
        s[k] = (cellLevel - w.Level(k, usesDepth)) / distance;
    }
    int main = 1;
    for (int k = 2; k <= 8; ++k)
        if (s[k] > s[main]) main = k;
    int reaching = 0;
    // Exact comparison works because s[main] is itself one of the values, so a single steepest
    // direction counts 1. Its own bearing is then the aspect: main = 3 gives (3 - 1) * 45 = 90
    // degrees, east.
    for (int k = 1; k <= 8; ++k)
        if (s[k] == s[main]) ++reaching;
    out.slope = s[main];
    out.aspect = (main - 1) * 45.0;
    if (reaching == 1) return out;

    // A tie: the aspect of the central differences of N, E, S and W.
    auto orthogonal = [&](int k)
    {
        if (w.positive[k]) return w.Level(k, usesDepth);
        const int o = Opposite(k);
        if (w.positive[o]) return 2.0 * cellLevel - w.nbElevation[o];
        // With neither side usable, both ends of the axis return the cell's level and the axis
        // adds no gradient.
        return cellLevel;
    };
    const double gx = (orthogonal(3) - orthogonal(7)) / (2.0 * L);
    const double gy = (orthogonal(1) - orthogonal(5)) / (2.0 * L);
    // The aspect points downhill. Ground falling to the east has gx < 0 and gy = 0, giving 180 - 0
    // - 90 = 90; falling equally to the east and south, gy / gx = -1 gives 180 + 45 - 90 = 135.
    if (gx != 0.0)
        out.aspect = 180.0 - std::atan(gy / gx) * kDegreesPerRadian + 90.0 * gx / std::fabs(gx);
    else
        out.aspect = gy > 0.0 ? 180.0 : 0.0;
    if (out.kind == kBorderCell)
    {
        if (gx == 0.0 && gy == 0.0)
        {
            out.slope = 0.0;
            out.aspect = 0.0;
        }
        else
        {
            out.slope = std::atan(std::sqrt(gx * gx + gy * gy)) * kDegreesPerRadian;
        }
    }
    return out;
}

namespace
{
// Divides shares 1 to 8 by their sum. A sum of 1 leaves every share as it
// is, and a finite positive sum leaves a share of 0 at 0: those divisions
// are skipped (a cell mostly sends all its water one way).
void Normalize(double sum, double share[9])
{
    // Both callers rule out a sum of 0 first, which would turn the shares into NaN. Element 0, the
    // stability count, is not touched.
    if (sum == 1.0) return;
    const bool keepsZero = sum > 0.0 && std::isfinite(sum);
    for (int k = 1; k <= 8; ++k)
        if (share[k] != 0.0 || !keepsZero) share[k] /= sum;
}

// Shares of the aspect split; false when every share went to a higher neighbour.
bool AspectSplit(const SurfaceFlowSettings& settings, const CellWindow& w, double planCurvature,
                 double aspect, DirectionWeights& out)
{
    // An aspect of exactly 337.5 degrees lies on the border of north-west and
    // north: it goes to north, so that the sector stays within 0 to 7.
    if (!std::isfinite(aspect)) return false;
    // Sectors are 45 degrees wide and centred on the directions: 350 becomes -10 and floor(12.5 /
    // 45) = 0, north; 100 gives floor(122.5 / 45) = 2, so main is 3, east.
    double theta = aspect;
    if (theta >= 337.5) theta -= 360.0;
    int sector = static_cast<int>(std::floor((theta + 22.5) / 45.0));
    if (sector < 0 || sector > 7) sector = 0;
    const int main = sector + 1;
    out.share[main] = 1.0;
    out.mainDirection = main;
    if (settings.Spreads())
    {
        const double delta = (theta - 45.0 * sector) * kRadiansPerDegree;
        const double quarter = 45.0 * kRadiansPerDegree;
        double p, q;
        if (delta > 0.0)
        {
            p = std::fabs(std::cos(quarter - delta) * std::cos(delta));
            q = std::fabs(std::sin(quarter - delta) * std::cos(delta));
        }
        else
        {
            p = std::fabs(std::sin(quarter + delta) * std::cos(delta));
            q = std::fabs(std::cos(quarter + delta) * std::cos(delta));
        }
        double m = std::cos(delta);
        if (m < kMinShare) m = 0.0;
        if (p < kMinShare) p = 0.0;
        if (q < kMinShare) q = 0.0;
        const double sum = m + p + q;
        out.share[main] = m / sum;
        // Where the curvature is above 0 the side shares stay 0, and Normalize below lifts the
        // main share back to 1. For an aspect exactly on a direction m = 1 and p = q = 0.707, so
        // spreading gives 0.414 to the main direction and 0.293 to either side.
        if (planCurvature <= 0.0)
        {
            out.share[main == 1 ? 8 : main - 1] = p / sum;
            out.share[main == 8 ? 1 : main + 1] = q / sum;
        }
    }
    const bool usesDepth = settings.UsesDepth();
    const double cellLevel = w.CellLevel(usesDepth);
    double sum = 0.0;
    for (int k = 1; k <= 8; ++k)
    {
        // Only a strictly higher neighbour loses its share; one at the same level keeps it.
        if (out.share[k] > 0.0 && w.Level(k, usesDepth) > cellLevel) out.share[k] = 0.0;
        sum += out.share[k];
    }
    // The caller then runs DropSplit, which overwrites the shares and the main direction set here.
    if (sum == 0.0) return false;
    Normalize(sum, out.share);
    return true;
}

void DropSplit(const SurfaceFlowSettings& settings, const CellWindow& w, DirectionWeights& out)
{
    const bool usesDepth = settings.UsesDepth();
    const double cellLevel = w.CellLevel(usesDepth);
    for (int k = 1; k <= 8; ++k)
    {
        out.share[k] = 0.0;
        // This test is weaker than positive: a neighbour with a zone value of 0 or less can
        // receive water here, though Level leaves out its depth.
        if (!w.listed[k]) continue;
        const double drop = cellLevel - w.Level(k, usesDepth);
        // The cell size is left out because it cancels when the shares are normalized. Drops of
        // 0.3 m to the east and 0.1414 m to the south-east give 0.3 and 0.1, so shares of 0.75 and
        // 0.25.
        if (drop > kMinDrop) out.share[k] = IsDiagonal(k) ? drop / kSqrt2 : drop;
    }
    int main = 0;
    double best = 0.0;
    for (int k = 1; k <= 8; ++k)
    {
        // The first of equal directions wins, and main stays 0 where no neighbour is lower by more
        // than kMinDrop.
        if (out.share[k] > best)
        {
            best = out.share[k];
            main = k;
        }
    }
    out.mainDirection = main;
    if (!settings.Spreads())
    {
        for (int k = 1; k <= 8; ++k) out.share[k] = 0.0;
        if (main != 0) out.share[main] = 1.0;
        return;
    }
    double sum = 0.0;
    for (int k = 1; k <= 8; ++k) sum += out.share[k];
    if (sum > 0.0) Normalize(sum, out.share);
}
}  // namespace

namespace
{
// The water level and the stability count against the previous shares.
void SettleDirectionWeights(const CellWindow& w, int n, double surfaceStorageMm, const double previous[9],
                            DirectionWeights& weights)
{
    weights.waterLevel = surfaceStorageMm / 1000.0 + w.elevation;
    // DirectionalFlux keeps its stored fluxes only at a count of 8, so a wider tolerance would let
    // it reuse them for longer.
    int stable = 0;
    if (n >= 1)
        for (int k = 1; k <= 8; ++k)
            if (std::fabs(weights.share[k] - previous[k]) <= kStableShareChange) ++stable;
    weights.share[0] = stable;
}
}  // namespace

void KeepDirectionWeights(const CellWindow& w, int n, double surfaceStorageMm, DirectionWeights& weights)
{
    double previous[9];
    // Compared with themselves, all eight shares count as stable from n = 1 on.
    for (int k = 1; k <= 8; ++k) previous[k] = weights.share[k];
    SettleDirectionWeights(w, n, surfaceStorageMm, previous, weights);
}

bool FlowDirectionWeights(const SurfaceFlowSettings& settings, const CellWindow& w, double planCurvature,
                          int n, double slope, double aspect, double surfaceStorageMm, int& kind,
                          DirectionWeights& weights)
{
    if (kind == kRiverCell) return false;
    double previous[9];
    // The old shares are saved for the stability count before they are cleared; AspectSplit writes
    // only the directions it uses and relies on the zeros.
    for (int k = 1; k <= 8; ++k)
    {
        previous[k] = weights.share[k];
        weights.share[k] = 0.0;
    }
    weights.mainDirection = 0;
    bool split = false;
    if (kind == kInteriorCell && slope != 0.0)
    {
        split = AspectSplit(settings, w, planCurvature, aspect, weights);
        if (!split) kind = kBorderCell;
    }
    if (!split) DropSplit(settings, w, weights);
    SettleDirectionWeights(w, n, surfaceStorageMm, previous, weights);
    return true;
}

void GridWindow(double** grid, int row, int col, double z[10])
{
    z[0] = 0.0;
    // Element i + 1 comes from row offset i / 3 - 1 and column offset i % 3 - 1: i = 5 reads (row,
    // col + 1) into z[6]. No bounds are checked, so the cell must lie off the grid's edges.
    for (int i = 0; i < 9; ++i) z[i + 1] = grid[row - 1 + i / 3][col - 1 + i % 3];
}

double PlanCurvatureOf(const double z[10], double L, double nodata)
{
    for (int i = 1; i <= 9; ++i)
        if (IsMissing(z[i], nodata)) return nodata;
    const double G = (z[6] - z[4]) / (2.0 * L);
    const double H = (z[2] - z[8]) / (2.0 * L);
    // Without a gradient the quotient below would be 0 / 0.
    if (G == 0.0 && H == 0.0) return 0.0;
    const double L2 = L * L;
    const double D = ((z[4] + z[6]) / 2.0 - z[5]) / L2;
    const double E = ((z[2] + z[8]) / 2.0 - z[5]) / L2;
    const double F = (z[3] + z[7] - z[1] - z[9]) / (4.0 * L2);
    // Example with L = 1 for a nose falling southward: rows (0, 1, 0), (-1, 0, -1), (-2, -1, -2)
    // give G = 0, H = 1, D = -1, E = 0 and F = 0, so the result is -2.
    return 2.0 * (D * H * H + E * G * G - F * G * H) / (G * G + H * H);
}

void FillFromNeighbours(double** grid, int nrows, int ncols, int row, int col, double nodata)
{
    double sum = 0.0;
    int count = 0;
    for (int k = 1; k <= 8; ++k)
    {
        const int r = row + kDirRow[k];
        const int c = col + kDirCol[k];
        if (r < 1 || r > nrows || c < 1 || c > ncols || IsMissing(grid[r][c], nodata)) continue;
        sum += grid[r][c];
        ++count;
    }
    if (count > 0) grid[row][col] = sum / count;
}

void ComputePlancurvature(double** elevation, double** curvature, int nrows, int ncols, int firstRow,
                          int lastRow, double L, double** mpiRegions, int processNumber, double nodata)
{
    if (firstRow == 1)
        for (int c = 1; c <= ncols; ++c) curvature[1][c] = nodata;
    if (lastRow == nrows)
        for (int c = 1; c <= ncols; ++c) curvature[nrows][c] = nodata;
    // Each window reaches one row further, so the elevation rows next to the active ones must be
    // filled where they exist.
    const int from = firstRow > 2 ? firstRow : 2;
    const int to = lastRow < nrows - 1 ? lastRow : nrows - 1;
    for (int r = from; r <= to; ++r)
    {
        curvature[r][1] = nodata;
        curvature[r][ncols] = nodata;
        for (int c = 2; c <= ncols - 1; ++c)
        {
            double z[10];
            GridWindow(elevation, r, c, z);
            curvature[r][c] = PlanCurvatureOf(z, L, nodata);
        }
    }
    // Filling waits until all rows are computed, so that a cell can draw on the row below it.
    // Corner (1, 1) takes the value of (2, 2), its only neighbour off the edges, and (1, 2) then
    // averages over the filled corner as well.
    for (int r = firstRow; r <= lastRow; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (IsMissing(elevation[r][c], nodata)) continue;
            if (mpiRegions && mpiRegions[r][c] != processNumber) continue;
            if (IsMissing(curvature[r][c], nodata)) FillFromNeighbours(curvature, nrows, ncols, r, c, nodata);
        }
    }
}
}  // namespace surfflow
