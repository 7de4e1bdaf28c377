// Snow slides and deposition of the sliding snow.
#include "surface/snowslide.h"

#include <algorithm>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/nodata.h"

namespace
{
// The grids are 1-based. The bounds are tested before the zone is read, so callers may pass a row
// or column one step outside the grid.
bool Valid(const SnowSlideGrids& g, int r, int c)
{
    return r >= 1 && r <= g.nrows && c >= 1 && c <= g.ncols && !IsMissing(g.zone[r][c], g.nodata);
}

// A neighbour takes part when it lies inside the grid, is valid and belongs
// to the same zone.
bool SameZoneNeighbour(const SnowSlideGrids& g, int r, int c, int nr, int nc)
{
    return Valid(g, nr, nc) && g.zone[nr][nc] == g.zone[r][c];
}

// Adds A mm to a storage, the liquid share kept.
void AddToStorage(double& total, double& liquid, double& solid, double A)
{
    // Liquid is scaled before total changes, because the factor needs the old total. With total
    // 10, liquid 2 and A 5, liquid becomes 3, total 15 and solid 12. An empty storage has no share
    // to keep, so the added snow counts as solid.
    if (total > 0.0)
    {
        liquid = liquid * (total + A) / total;
        total += A;
        solid = total - liquid;
    }
    else
    {
        liquid = 0.0;
        total = A;
        solid = A;
    }
}
}  // namespace

// Works in three sweeps: clear the step grids, release and pass on snow cell by cell in the order
// grids' sequence, then book deposition and mobile mass into the storages. Until that last sweep,
// moved snow exists only in the step grids.
void SnowSlidePass(const SnowSlideGrids& g)
{
    // reset of the step grids
    for (int r = 1; r <= g.nrows; ++r)
    {
        const ColumnSpan span = RowColumns(g.activeColumns, r, g.ncols);
        for (int c = span.first; c <= span.last; ++c)
        {
            const double v = Valid(g, r, c) ? 0.0 : g.nodata;
            g.inputMass[r][c] = v;
            g.mobileMass[r][c] = v;
            g.deposition[r][c] = v;
        }
    }

    // from the lowest cell to the highest
    static const int dr[5] = {0, -1, 0, 0, 1};
    // Directions 1 to 4 are the row above, the column before, the column after and the row below;
    // slideFraction uses the same index.
    static const int dc[5] = {0, 0, -1, 1, 0};
    for (int pr = 1; pr <= g.nrows; ++pr)
    {
        const ColumnSpan span = RowColumns(g.activeColumns, pr, g.ncols);
        for (int pc = span.first; pc <= span.last; ++pc)
        {
            if (!Valid(g, pr, pc)) continue;
            // pr, pc is only a slot in the processing sequence; the cell to work on is the one
            // stored there.
            const int r = static_cast<int>(g.orderRow[pr][pc]);
            const int c = static_cast<int>(g.orderCol[pr][pc]);
            if (!Valid(g, r, c)) continue;

            double weight[5] = {0, 0, 0, 0, 0};
            double W = 0.0;
            for (int k = 1; k <= 4; ++k)
            {
                if (SameZoneNeighbour(g, r, c, r + dr[k], c + dc[k])) weight[k] = g.slideFraction[k][r][c];
                W += weight[k];
            }
            // Scales the shares to sum to 1 so that all of h is handed out: 0.2 and 0.3 become 0.4
            // and 0.6.
            if (W > 0.0)
                for (int k = 1; k <= 4; ++k) weight[k] /= W;

            const bool glaciers = g.glacierFraction && g.glacierTotal;
            const double v = glaciers ? std::clamp(g.glacierFraction[r][c], 0.0, 1.0) : 0.0;
            const double S = g.total[r][c];
            const double G = glaciers ? g.glacierTotal[r][c] : 0.0;
            g.inputMass[r][c] = 0.0;
            if ((S > 0.0 || G > 0.0) && g.slope[r][c] >= g.minSlideSlope)
            {
                const double f = g.slideMassFrac;
                if (v < 1.0 && S > 0.0)
                {
                    // Storages are depths over their own part of the cell, while inputMass is a
                    // depth over the whole cell, hence the area factor. With S 100, f 0.1 and v
                    // 0.25, 7.5 mm moves and the total drops to 90.
                    g.inputMass[r][c] = S * f * (1.0 - v);
                    g.total[r][c] = S * (1.0 - f);
                    g.liquid[r][c] *= 1.0 - f;
                    g.solid[r][c] = g.total[r][c] - g.liquid[r][c];
                }
                if (glaciers && G > 0.0 && v > 0.0)
                {
                    g.inputMass[r][c] += G * f * v;
                    g.glacierTotal[r][c] = G * (1.0 - f);
                    g.glacierLiquid[r][c] *= 1.0 - f;
                    g.glacierSolid[r][c] = g.glacierTotal[r][c] - g.glacierLiquid[r][c];
                }
            }

            // Includes what earlier cells of the sequence pushed here above the deposition limit.
            const double h = g.inputMass[r][c] + g.mobileMass[r][c];
            if (W == 0.0)
            {
                // With no receiving neighbour the snow stays here as mobile mass, and the last
                // sweep returns it to this cell.
                g.mobileMass[r][c] = h;
                continue;
            }
            // h already contains the old mobile mass; keeping it would count that snow twice.
            g.mobileMass[r][c] = 0.0;
            for (int k = 1; k <= 4; ++k)
            {
                const int nr = r + dr[k];
                const int nc = c + dc[k];
                if (!(weight[k] > 0.0) || !SameZoneNeighbour(g, r, c, nr, nc)) continue;
                // Deposition accumulates over all donors. With 3 mm present, weight 0.5, h 10 and
                // limit 5, D is 8: 5 stays deposited and 3 becomes mobile. A neighbour later in
                // the sequence passes that on; one already handled keeps it until the last sweep.
                const double D = g.deposition[nr][nc] + weight[k] * h;
                const double limit = g.maxDeposition[nr][nc];
                if (limit >= D)
                {
                    g.deposition[nr][nc] = D;
                }
                else
                {
                    g.deposition[nr][nc] = limit;
                    g.mobileMass[nr][nc] += D - limit;
                }
            }
        }
    }

    // what moved goes back into the storages
    for (int r = 1; r <= g.nrows; ++r)
    {
        const ColumnSpan span = RowColumns(g.activeColumns, r, g.ncols);
        for (int c = span.first; c <= span.last; ++c)
        {
            if (!Valid(g, r, c)) continue;
            // A is a whole-cell depth, so adding it to both parts conserves mass: their areas sum
            // to the cell.
            const double A = g.deposition[r][c] + g.mobileMass[r][c];
            const bool glaciers = g.glacierFraction && g.glacierTotal;
            const double v = glaciers ? g.glacierFraction[r][c] : 0.0;
            // each storage holds the snow of its own part of the cell
            if (v < 1.0) AddToStorage(g.total[r][c], g.liquid[r][c], g.solid[r][c], A);
            if (glaciers && v > 0.0)
                AddToStorage(g.glacierTotal[r][c], g.glacierLiquid[r][c], g.glacierSolid[r][c], A);
        }
    }
}

void SnowSlideOrder(int nrows, int ncols, double nodata, double** zone, double** elevation, double** orderRow,
                    double** orderCol)
{
    struct Cell
    {
        int row, col;
        double z;
    };
    std::vector<Cell> cells;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (!IsMissing(zone[r][c], nodata))
                cells.push_back(Cell{r, c, elevation ? elevation[r][c] : 0.0});
    // Equal elevations keep their row-by-row order, which is also the full order when no elevation
    // grid is given.
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.z < b.z; });
    std::size_t k = 0;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
        {
            if (IsMissing(zone[r][c], nodata))
            {
                orderRow[r][c] = nodata;
                orderCol[r][c] = nodata;
                continue;
            }
            // The k-th valid slot in row order receives the k-th lowest cell. Both scans use the
            // same missing test, so k stays within the list.
            orderRow[r][c] = cells[k].row;
            orderCol[r][c] = cells[k].col;
            ++k;
        }
}

double MaxDepositionOfSlope(double s, double maxSlope, double factor)
{
    // Returning here also keeps a zero maxSlope from being a divisor when s is not negative. Below
    // the limit the capacity falls linearly from factor on flat ground: s 30, maxSlope 60 and
    // factor 100 give 50.
    if (s >= maxSlope) return 0.0;
    return std::max(0.0, (1.0 - s / maxSlope) * factor);
}
