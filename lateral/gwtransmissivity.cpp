/*
 * Derives tx and ty, the couplings of a cell with its east and south neighbours, from the head,
 * thickness and conductivity grids of one layer. ComputeLayer hands rows to the loop,
 * ComputeLayerRow writes both values per column, and CellTransmissivities goes through Interface,
 * which builds a Side for each partner before the dry-cell rules and the mean are applied. A row
 * writes only its own entries and merely reads the row below, so rows share no written data.
 */
#include "lateral/gwtransmissivity.h"

#include <algorithm>

#include "kernel/nodata.h"

namespace gwtransm
{
double AdjustedThickness(bool topLayer, double thickness, const FrostInput& frost, double nodata)
{
    if (!topLayer) return thickness;
    // A depth at or below nodata counts as no frost, so nodata has to lie below every real depth.
    // Thickness 5, frozen 2 and scaling 0.5 give 4.
    if (frost.hasFrozen)
        return frost.frozen > nodata ? std::max(0.0, thickness - frost.frozen * frost.scaling) : thickness;
    // The sign is turned because thaw counts downwards: -1.5 in a layer of 4 leaves 1.5.
    if (frost.hasThaw) return frost.thaw > nodata ? std::min(thickness, -frost.thaw) : thickness;
    return thickness;
}

double SaturatedThickness(double head, double top, double thickness, double adjusted, bool strict)
{
    const double limit = top + kSaturationMargin;
    const bool full = strict ? head > limit : head >= limit;
    // With top 10, thickness 5 and adjusted 4, a head of 8 gives 2 and a head of 5 gives -1;
    // InterfaceTransmissivity treats the negative result as dry.
    return full ? thickness : head - top + adjusted;
}

double InterfaceTransmissivity(const Side& cell, const Side& neighbour, bool neighbourCounts)
{
    double l = cell.transmissivity;
    double m = neighbourCounts ? neighbour.transmissivity : 0.0;
    // A dry cell takes water from a higher wet neighbour only.
    if (l <= 0.0)
        l = (m > 0.0 && neighbour.head > cell.head && cell.conductivity > 0.0 && cell.glacier == 0.0) ? m
                                                                                                      : 0.0;
    // A dry neighbour takes water from a higher wet cell only.
    if (m <= 0.0)
        m = (l > 0.0 && neighbourCounts && cell.head > neighbour.head && neighbour.conductivity > 0.0 &&
             neighbour.glacier == 0.0)
                ? l
                : 0.0;
    // Sides 2 and 6 give 24 / 8 = 3. A dry side that took over the other's value makes both equal,
    // so the mean is that value; two dry sides skip the division 0 / 0.
    return l + m > 0.0 ? 2.0 * l * m / (l + m) : 0.0;
}

double GlacierFraction(double** glacier, int row, int col, double nodata)
{
    if (!glacier) return 0.0;
    const double g = glacier[row][col];
    if (IsMissing(g, nodata)) return 0.0;
    return std::clamp(g, 0.0, 1.0);
}

namespace
{
FrostInput FrostAt(const LayerGrids& g, int row, int col)
{
    FrostInput f;
    f.scaling = g.frozenScaling;
    if (g.frozen)
    {
        f.hasFrozen = true;
        f.frozen = g.frozen[row][col];
    }
    else if (g.thaw)
    {
        f.hasThaw = true;
        f.thaw = g.thaw[row][col];
    }
    return f;
}

// Own transmissivity of a cell in one direction (conductivity grid k).
double OwnAt(const LayerGrids& g, int row, int col, double** k, double glacier, bool strict, bool neighbour)
{
    const double d = (neighbour && glacier >= 1.0) ? 0.0 : g.thickness[row][col];
    const double adjusted = AdjustedThickness(g.topLayer, d, FrostAt(g, row, col), g.nodata);
    const double b = SaturatedThickness(g.head[row][col], g.top[row][col], d, adjusted, strict);
    return OwnTransmissivity(b, k[row][col], glacier);
}

// The neighbour counts when it lies in the grid, inside the zone grid and,
// with zone borders, in the same zone.
bool Counts(const LayerGrids& g, int row, int col, int nrow, int ncol)
{
    // Callers pass only row + 1 or col + 1, so upper bounds suffice. This must precede the zone
    // lookup, which would otherwise read past the grid.
    if (nrow > g.nrows || ncol > g.ncols) return false;
    const double zn = g.zone[nrow][ncol];
    if (IsMissing(zn, g.nodata)) return false;
    return !g.zoneBorders || zn == g.zone[row][col];
}

double Interface(const LayerGrids& g, int row, int col, double** k, double glacier, bool strictOwn, int nrow,
                 int ncol)
{
    const bool counts = Counts(g, row, col, nrow, ncol);
    const Side cell{OwnAt(g, row, col, k, glacier, strictOwn, false), g.head[row][col], k[row][col], glacier};
    Side neighbour;
    if (counts)
    {
        const double gn = GlacierFraction(g.glacier, nrow, ncol, g.nodata);
        neighbour = Side{OwnAt(g, nrow, ncol, k, gn, false, true), g.head[nrow][ncol], k[nrow][ncol], gn};
    }
    return InterfaceTransmissivity(cell, neighbour, counts);
}
}  // namespace

CellPair CellTransmissivities(const LayerGrids& g, int row, int col)
{
    const double glacier = GlacierFraction(g.glacier, row, col, g.nodata);
    if (glacier >= 1.0) return CellPair{};
    CellPair p;
    // Only the cell's own saturation test in x is strict; y and both neighbours use >=. The
    // results differ only when the head equals the limit exactly.
    p.tx = col < g.ncols ? Interface(g, row, col, g.kx, glacier, true, row, col + 1) : 0.0;
    p.ty = row < g.nrows ? Interface(g, row, col, g.ky, glacier, false, row + 1, col) : 0.0;
    return p;
}

void ComputeLayerRow(const LayerGrids& grids, const CellDomain& domain, int row, ColumnSpan span)
{
    for (int c = span.first; c <= span.last; ++c)
    {
        const CellPair p = domain.IsComputed(row, c) ? CellTransmissivities(grids, row, c) : CellPair{};
        grids.tx[row][c] = p.tx;
        grids.ty[row][c] = p.ty;
    }
}

void ComputeLayer(CellLoop& loop, const LayerGrids& grids)
{
    loop.ForEachRow([&](int r, ColumnSpan span) { ComputeLayerRow(grids, loop.Domain(), r, span); });
}
}  // namespace gwtransm
