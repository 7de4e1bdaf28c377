// Geometry of a regular station mesh (stations in rows and columns, such as
// the nodes of an atmospheric model, possibly turned against the grid): its
// main direction, the mean spacing along and across it, the four stations
// around a cell, bilinear values between them, and the mesh columns that the
// bicubic splines run along.
//
// Station arrays are 1-based (n + 1 entries). Coordinates marked "rotated"
// are the stations and cells turned so that the mesh is aligned with the axes.
#pragma once

#include <array>
#include <vector>

#include "meteo/idw.h"

// Main direction of the mesh in degrees (-45 .. 45) and the axis ratio b/a:
// 0.995 when the mesh is turned, 1 (and slope 0) when it is aligned.
struct MeshOrientation
{
    double slopeDegrees = 0.0;
    double ratio = 1.0;
};

// Nearest neighbours of the stations (unrotated coordinates); a station whose
// only candidates were all skipped has neighbour 0.
std::vector<int> MeshNeighbours(int n, const double* x, const double* y);

// Main direction from the directions between neighbouring stations.
MeshOrientation DetectMeshOrientation(int n, const double* x, const double* y);

// Mean distance to the next station to the right (horizontal) and above
// (vertical), rotated coordinates; -9999 when no station has such a neighbour.
struct MeshSpacing
{
    double horizontal = -9999.0;
    double vertical = -9999.0;
};
MeshSpacing AverageStationSpacing(int n, const double* xr, const double* yr);

// Tolerance of the box searches, as a fraction of the spacing.
constexpr double kMeshTolerance = 0.25;

// First station i with x0 + c1 < xr[i] < x0 + c2 and y0 + e1 < yr[i] < y0 + e2,
// or 0.
int FindStationInBox(int n, const double* xr, const double* yr, double x0, double y0, double c1, double c2,
                     double e1, double e2);

// The neighbour of station `from` one mesh step away in a direction; 0 when
// there is none or `from` is 0.
enum class MeshStep
{
    Left,
    Right,
    Up,
    Down
};
int MeshNeighbour(int n, const double* xr, const double* yr, int from, MeshStep step, const MeshSpacing& h);

// Corner order of the look-up stations of a cell.
enum MeshCorner
{
    kUpperRight = 0,
    kUpperLeft = 1,
    kLowerLeft = 2,
    kLowerRight = 3
};
using MeshCorners = std::array<int, 4>;

// The four look-up stations around the cell at rotated (x, y); 0 for a
// corner that the mesh does not have.
MeshCorners ChooseLookupStations(int n, const double* xr, const double* yr, double x, double y,
                                 const MeshSpacing& h);

// Bilinear value at rotated (x, y) between the corners; false when the cell
// must fall back to inverse distance (a corner missing, out of 1 .. n, or
// without a valid value, or a degenerate cell).
bool BilinearValue(const StationView& s, const double* xr, const double* yr, const MeshCorners& corners,
                   double x, double y, double bound, double& value);

// The stations arranged into mesh columns, each from top (largest y) to
// bottom, columns in the order of creation (from the left). False when the
// columns differ in length.
bool BuildStationColumns(int n, const double* xr, const double* yr, const MeshSpacing& h,
                         std::vector<std::vector<int>>& columns);
