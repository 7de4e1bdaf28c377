// Altitude regressions of a meteorological variable: three straight lines
// over three elevation bands, optionally with a horizontal plane in x and y
// that replaces the intercept of the lowest band.
//
// The coefficients of a step come from a regression file or are computed from
// the step's station values (the elevation-dependent regression). A
// coefficient below -bound is invalid (bound: the input's nodata bound).
#pragma once

#include "meteo/idw.h"

struct RegressionSet
{
    double a1 = 0, b1 = 0, h1 = 0;  // intercept and gradient below h1
    double a2 = 0, b2 = 0, h2 = 0;  // from h1 to h2
    double a3 = 0, b3 = 0;          // above h2
    // Plane c0 + cx (x - x0) + cy (y - y0) in place of a1. A set read from a
    // regression file has its origin at x0 = y0 = 0, and a c0 below -bound
    // there is the file's mark of "no plane". A plane fitted to the step's
    // stations (planeFitted) has its origin at the first valid station and
    // is used whatever the size of its numbers.
    double c0 = 0, cx = 0, cy = 0;
    double x0 = 0, y0 = 0;
    bool planeFitted = false;
};

// Value at a cell or point with coordinates (x, y) and elevation z; -bound -
// 1 when a1 is invalid. The plane is used when it was fitted or, in a set
// read from a regression file, when c0 is not below -bound: a coordinate
// is a position, whatever its size (projected eastings and northings lie far
// below -9999 m in many map projections), never a missing value.
double RegressionValue(const RegressionSet& set, double x, double y, double z, double bound);

// Value at elevation z of a point whose position is not known (the lines of
// the bands alone, no plane); -bound - 1 when a1 is invalid.
double RegressionValueAtElevation(const RegressionSet& set, double z, double bound);

// Parameters of the elevation-dependent regression.
struct ElevationRegressionParameters
{
    double lower = 0.0;           // L: lower inversion
    double upper = 0.0;           // U: upper inversion
    double tolerance = 0.0;       // T
    int overlap = 0;              // > 0: stations next to L belong to both groups
    double clusterRange = 0.0;    // K
    double upperLapse = -9999.0;  // R: gradient above the upper band limit (<= -9998: none)
};

// Determinant of the 3x3 matrix with the columns p, q, r.
double Determinant3(const double p[3], const double q[3], const double r[3]);

// Computes the coefficient set from the valid station values (v > -bound).
// Returns the number of degenerate cases met (a division by zero avoided by a
// horizontal line, or a plane left out because the stations lie on one
// straight line): the caller warns once per step when it is not zero.
int ComputeElevationRegression(const StationView& stations, const ElevationRegressionParameters& p,
                               double bound, RegressionSet& out);
