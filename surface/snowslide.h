// Snow slides: on steep slopes a share of the snow pack starts to slide and
// is passed to the lower neighbours by their slide fractions, where it
// settles up to each cell's deposition limit; what cannot settle moves on
// with the cell's own sliding snow. Cells are treated from the lowest to the
// highest, so snow that reaches a cell treated before stays there for this
// step. Everything that moved is put back into the snow storages at the end.
#pragma once

#include "kernel/modelobj.h"

// The grids of one slide pass (1-based, borrowed). A cell is valid where the
// zone grid holds a value; only each row's active columns count.
struct SnowSlideGrids
{
    int nrows = 0;
    int ncols = 0;
    double nodata = -9999.0;
    const ColumnRange* activeColumns = nullptr;  // null: every column
    double** zone = nullptr;
    // snow storages of the cell (mm)
    double** total = nullptr;
    double** liquid = nullptr;
    double** solid = nullptr;
    // step grids (mm): starting to slide, arrived but not settled, settled
    double** inputMass = nullptr;
    double** mobileMass = nullptr;
    double** deposition = nullptr;
    double** maxDeposition = nullptr;  // mm a cell can take per step
    // the k-th valid cell in row-major order holds row and column of the
    // k-th lowest cell
    double** orderRow = nullptr;
    double** orderCol = nullptr;
    // shares of a cell's sliding snow towards the neighbour above (row - 1),
    // left (column - 1), right (column + 1) and below (row + 1): [1] .. [4]
    double** slideFraction[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    double** slope = nullptr;  // degrees
    double minSlideSlope = 30.0;
    double slideMassFrac = 0.01;
    // glaciers: the glacierized fraction of a cell and the snow on its
    // glacierized part (all null without glaciers). The snow of each part
    // slides by its share of the cell; what arrives goes into both parts.
    double** glacierFraction = nullptr;
    double** glacierTotal = nullptr;
    double** glacierLiquid = nullptr;
    double** glacierSolid = nullptr;
};

// The order of the slides: every cell where the zone grid holds a value
// becomes an entry (row, column, elevation), sorted by ascending elevation
// with equal elevations in row-major order; the k-th such cell in row-major
// order receives the row and column of the k-th entry. Other cells: nodata.
void SnowSlideOrder(int nrows, int ncols, double nodata, double** zone, double** elevation, double** orderRow,
                    double** orderCol);

// Deposition limit of a cell with slope s (degrees): (1 - s / maxSlope) *
// factor below maxSlope, at least 0; 0 from maxSlope on.
double MaxDepositionOfSlope(double s, double maxSlope, double factor);

// One pass over the catchment (control thread).
void SnowSlidePass(const SnowSlideGrids& g);
