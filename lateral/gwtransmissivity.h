// Interface transmissivities of the aquifer layers.
//
// The x value of a cell couples it with its east neighbour (column + 1), the
// y value with its south neighbour (row + 1). Each is the harmonic mean of the
// two cells' own transmissivities (saturated thickness times conductivity),
// with these rules:
// - a partly saturated cell uses the layer thickness reduced by frozen ground
//   (or limited to the thaw depth) in the top layer;
// - a cell touched by a glacier (fraction above 0) has no own transmissivity,
//   and a fully glacier-covered cell takes no part at all;
// - water may flow from a wet cell into a dry one, never out of a dry one;
// - no coupling across the grid border, into cells outside the catchment, and
//   with the zone-border option not across zone borders.
//
// The per-cell formulas are free functions (inputs in, value out); the grid
// pass of one layer runs them row by row in the shared cell loop.
#pragma once

#include "kernel/cellloop.h"

namespace gwtransm
{
// A head this far above the layer top counts as fully saturated, m.
constexpr double kSaturationMargin = 0.01;

// Frozen or thawing ground of the top layer at one cell.
struct FrostInput
{
    bool hasFrozen = false;  // a frozen-soil grid exists (it takes precedence)
    double frozen = 0.0;     // frozen depth, m (nodata: none)
    bool hasThaw = false;    // a thaw-depth grid exists
    double thaw = 0.0;       // thaw depth, negative downwards, m (nodata: none)
    double scaling = 1.0;    // scaling of the frozen depth
};

// Thickness that a partly saturated cell uses: in the top layer the thickness
// less the scaled frozen depth (not below 0), or at most the thaw depth;
// otherwise the thickness itself. Nodata frost values leave the thickness.
double AdjustedThickness(bool topLayer, double thickness, const FrostInput& frost, double nodata);

// Saturated thickness: the full thickness when the head lies above
// top + kSaturationMargin (strictly above when `strict`, at or above
// otherwise), else head - top + adjusted thickness (may be negative).
double SaturatedThickness(double head, double top, double thickness, double adjusted, bool strict);

// Own transmissivity: saturated thickness x conductivity; 0 for a cell
// touched by a glacier.
inline double OwnTransmissivity(double saturated, double conductivity, double glacier)
{
    return glacier > 0.0 ? 0.0 : saturated * conductivity;
}

// One side of an interface: own transmissivity, head, conductivity in the
// direction of the interface and glacier fraction.
struct Side
{
    double transmissivity = 0.0;
    double head = 0.0;
    double conductivity = 0.0;
    double glacier = 0.0;
};

// Interface value between a cell and its neighbour (the neighbour counts or
// not): dry-cell rules, then the harmonic mean 2 L M / (L + M), 0 when the
// sum is not positive.
double InterfaceTransmissivity(const Side& cell, const Side& neighbour, bool neighbourCounts);

// The grids of one layer and the shared grids of the pass. Grids are borrowed;
// a null frost grid means none; a null glacier grid means no glaciers.
struct LayerGrids
{
    bool topLayer = false;
    double** head = nullptr;
    double** top = nullptr;
    double** thickness = nullptr;
    double** kx = nullptr;
    double** ky = nullptr;
    double** frozen = nullptr;  // top layer only
    double** thaw = nullptr;    // top layer only, used when there is no frozen grid
    double frozenScaling = 1.0;
    double** glacier = nullptr;
    double** zone = nullptr;  // the zone grid (rows 1 .. nrows)
    double** tx = nullptr;    // written
    double** ty = nullptr;    // written
    int nrows = 0;
    int ncols = 0;
    double nodata = -9999.0;
    bool zoneBorders = false;  // no coupling across zone borders
};

// Glacier fraction clamped to 0 .. 1; 0 without a glacier grid or for nodata.
double GlacierFraction(double** glacier, int row, int col, double nodata);

// The x and y values of one cell of a computed cell (the cell's own
// computed-ness is checked by the caller).
struct CellPair
{
    double tx = 0.0;
    double ty = 0.0;
};
CellPair CellTransmissivities(const LayerGrids& g, int row, int col);

// Tx and Ty of every column of one row's active range (0 for cells that are
// not computed or fully glacier covered): reads the row and the one below.
void ComputeLayerRow(const LayerGrids& grids, const CellDomain& domain, int row, ColumnSpan span);

// One pass over the loop's rows (ComputeLayerRow of each). Rows are
// independent; throws the loop's first error code.
void ComputeLayer(CellLoop& loop, const LayerGrids& grids);
}  // namespace gwtransm
