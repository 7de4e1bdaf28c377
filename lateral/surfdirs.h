// Surface flow directions of one cell: cell kind, slope and aspect, the
// outflow shares toward the eight neighbours, and the plan curvature of the
// terrain that decides whether the flow of a cell on a slope spreads.
//
// Directions 1 to 8 run clockwise from north, rows growing southward:
// 1 N (row-1), 2 NE (row-1, col+1), 3 E (col+1), 4 SE (row+1, col+1),
// 5 S (row+1), 6 SW (row+1, col-1), 7 W (col-1), 8 NW (row-1, col-1).
//
// The level of a cell is its elevation (m), plus its water depth (m) for the
// flowpath methods 3, 4 and 5 that compare water surfaces; a neighbour adds
// its depth only when it lies inside the grid with a zone value above 0.
//
// Everything here is pure: the surface routing copies a cell's 3 x 3
// neighbourhood into a CellWindow, calls the functions and copies the results
// into its stacks. The plan-curvature functions work on whole grids (1-based
// row pointers) and run once at set-up.
#pragma once

#include "kernel/nodata.h"

namespace surfflow
{

// Row and column offsets of directions 1 to 8 (element 0 unused).
constexpr int kDirRow[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kDirCol[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
// The direction pointing the other way (k +- 4).
constexpr int Opposite(int k) { return k > 4 ? k - 4 : k + 4; }
constexpr bool IsDiagonal(int k) { return k % 2 == 0; }

// Cell kinds.
constexpr int kRiverCell = 1;
constexpr int kInteriorCell = 2;
constexpr int kBorderCell = 3;

// Settings of the flow scheme ("[SurfaceRoutingModel]").
struct SurfaceFlowSettings
{
    int method = 1;                    // FlowpathMethod, 1 to 5 here
    double cellSize = 0.0;             // L, m
    double maxErrorVelocity = 0.001;   // m/s
    int maxIterVelocity = 20;          // velocity iteration steps
    double maxErrorANL = 0.001;        // m, wake length behind plant stems
    int maxIterANL = 20;               // wake-length and backwater iteration steps
    double minSubTimeStep = 1.0;       // s
    double maxSubTimeStep = 60.0;      // s
    double minFlowDepthCrops = 0.001;  // m, flow depth from which the stems act
    double concentrationFactor = 1.0;  // 1/1

    // Methods 3 to 5 compare water surfaces, 1 and 2 ground elevations.
    bool UsesDepth() const { return method >= 3 && method <= 5; }
    // Methods 1 and 3 spread the flow of an interior cell on a slope.
    bool Spreads() const { return method == 1 || method == 3; }
};

// A cell and its eight neighbours as one flow computation sees them.
struct CellWindow
{
    double elevation = 0.0;  // m
    double depth = 0.0;      // water depth, m
    bool river = false;      // river depth and river width both above 0

    // Per direction 1 to 8 (element 0 unused):
    bool inside[9] = {};         // lies inside the grid
    bool listed[9] = {};         // inside, zone value not nodata
    bool positive[9] = {};       // inside, zone value above 0
    double nbElevation[9] = {};  // m (0 outside the grid)
    double nbDepth[9] = {};      // m (0 outside the grid)

    double CellLevel(bool usesDepth) const { return usesDepth ? elevation + depth : elevation; }
    double Level(int k, bool usesDepth) const
    {
        return (usesDepth && positive[k]) ? nbElevation[k] + nbDepth[k] : nbElevation[k];
    }
};

// Borrowed views of the grids a window is filled from (1-based, rows
// 1..nrows, columns 1..ncols). riverDepth and riverWidth may be null (no
// river cells); head may be null (all depths 0).
struct SurfaceGridView
{
    int nrows = 0;
    int ncols = 0;
    double nodata = kNodata;
    double** zone = nullptr;
    double** elevation = nullptr;
    double** head = nullptr;  // water depth, m (SurfaceRoutingHead of methods 1 to 5)
    double** riverDepth = nullptr;
    double** riverWidth = nullptr;
};

// Fills the window of cell (row, col) from the grids.
void FillWindow(const SurfaceGridView& grids, int row, int col, CellWindow& window);

struct SlopeAspectResult
{
    double slope = 0.0;   // largest drop rate (m/m); for a border cell with a tie an inclination in degrees
    double aspect = 0.0;  // degrees clockwise from north
    int kind = 0;         // kRiverCell, kInteriorCell or kBorderCell
};

// Kind, slope and aspect of a cell. The main direction is the steepest drop
// (drop over L, or over 1.414 L diagonally), the first in the order 1 to 8;
// a tie takes its aspect from central differences of the four orthogonal
// neighbours. An interior cell lies off the grid's edges with all eight
// neighbours in zones above 0.
SlopeAspectResult SlopeAspect(const SurfaceFlowSettings& settings, const CellWindow& window);

struct DirectionWeights
{
    // Element 0: the stability count (directions whose share changed by at
    // most 0.01 since the previous sub-time step); 1 to 8: outflow shares,
    // summing to 1 or all 0. In: the previous shares; out: the new ones.
    double share[9] = {};
    int mainDirection = 0;    // 1 to 8, 0 when no direction leads downhill
    double waterLevel = 0.0;  // surface storage / 1000 + elevation, m
};

// Outflow shares of a cell that is not a river cell (a river cell is left
// unchanged and the result is false). An interior cell on a slope sends its
// water along the aspect (methods 1 and 3: also to the two directions beside
// it where the plan curvature is 0 or less), except to higher neighbours;
// every other cell, and an interior one whose aspect directions all lead
// uphill (its kind then becomes border), shares among its lower neighbours in
// proportion to drop per distance (methods 2, 4, 5: all to the steepest).
// n is the sub-time-step counter of the call (the stability count is 0 at
// n = 0); surfaceStorageMm gives the water level of the result.
bool FlowDirectionWeights(const SurfaceFlowSettings& settings, const CellWindow& window, double planCurvature,
                          int n, double slope, double aspect, double surfaceStorageMm, int& kind,
                          DirectionWeights& weights);

// Where the directions do not depend on the water depth (methods 1 and 2),
// a cell's shares, main direction and kind are the same on every sub-time
// step of a step: after the first one, the shares and main direction of the
// previous sub-time step are kept, and only the stability count (for n >= 1)
// and the water level are renewed, exactly as FlowDirectionWeights would
// make them. Not for a river cell.
void KeepDirectionWeights(const CellWindow& window, int n, double surfaceStorageMm,
                          DirectionWeights& weights);

// The 3 x 3 window z[1..9] of a grid around (row, col), row by row from the
// north-west corner (z[5] the cell; z[0] unused).
void GridWindow(double** grid, int row, int col, double z[10]);

// Plan curvature (1/m) of the 3 x 3 elevation window z[1..9] (row by row
// from the north-west corner, z[5] the cell) after Zevenbergen and Thorne,
// with G = (z6 - z4)/2L, H = (z2 - z8)/2L; 0 on flat ground, nodata when
// any elevation is nodata. Negative where the contours diverge (noses).
double PlanCurvatureOf(const double z[10], double cellSize, double nodata = kNodata);

// Sets grid[row][col] to the mean of its neighbours inside the grid whose
// value is not nodata; with no such neighbour the cell keeps its value.
void FillFromNeighbours(double** grid, int nrows, int ncols, int row, int col, double nodata = kNodata);

// The curvature grid of the elevation grid over the active rows firstRow ..
// lastRow: rows 2 .. nrows-1 (within the active rows) and columns 2 ..
// ncols-1 are computed, the grid's first and last row (when active) and
// columns 1 and ncols become nodata; then, in row and column order, every
// active cell with an elevation, an "MPIRegions" value equal to the process
// number (mpiRegions may be null) and a nodata curvature is filled from its
// neighbours, the cells filled before it included.
void ComputePlancurvature(double** elevation, double** curvature, int nrows, int ncols, int firstRow,
                          int lastRow, double cellSize, double** mpiRegions = nullptr, int processNumber = 0,
                          double nodata = kNodata);
}  // namespace surfflow
