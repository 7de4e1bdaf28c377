// Point estimators over the stations of one data file: inverse-distance
// weighting (plain and anisotropic), the nearest station, and the nearest
// station shifted to the cell's elevation by lapse rates.
//
// A station value v is valid when v >= -bound (bound: the input's nodata
// bound); an estimator without any usable station returns -bound - 1.
// Every estimator takes a work array of at least n + 1 doubles that belongs
// to the calling thread and receives weights or squared distances.
#pragma once

// The stations of one data file, 1-based arrays of n + 1 entries.
struct StationView
{
    int n = 0;
    const double* x = nullptr;
    const double* y = nullptr;
    const double* z = nullptr;  // altitude
    const double* v = nullptr;  // current values
};

// Weighting of inverse distance, chosen once from the power p:
// floor(1000 p) == 1000 weights 1/d, == 2000 weights 1/d^2 on squared
// distances, anything else d^-p.
int IdwMode(double power);

// Maximum distance as the estimators compare it: squared for mode 2000.
double StoredMaxDistance(double maxDistance, int mode);

struct IdwSettings
{
    int mode = 2000;
    double power = 2.0;
    double maxDistance = 0.0;  // as stored: squared for mode 2000
    double bound = 9999.0;
};

// Inverse distance at (x, y). A station exactly at the point counts as
// distance 1. Stations farther than the maximum distance get no weight.
double IdwValue(const StationView& s, double* work, double x, double y, const IdwSettings& set);

// The same in rotated coordinates (xr, yr are the rotated station
// coordinates): the distance along the main axis is shrunk by `ratio` (b/a).
double AnisotropicIdwValue(const StationView& s, const double* xr, const double* yr, double* work, double x,
                           double y, double ratio, const IdwSettings& set);

// Value of the nearest valid station (the last of several at equal distance).
double NearestStationValue(const StationView& s, double* work, double x, double y, double bound);

// Nearest valid station (the first of several at equal distance) moved to
// elevation z: lapse rate l1 below the inversion height h and l2 above it
// (h <= -9998: l1 everywhere). With `precipitationType`, a station value of
// exactly 0 stays 0.
double NearestStationLapseValue(const StationView& s, double x, double y, double z, double l1, double h,
                                double l2, bool precipitationType, double bound);

// ---- a point without a position ----------------------------------------------
// A point known by its elevation alone (the precipitation correction's samples
// of a regression) has no distance to any station: the positional estimators
// answer there with the plain mean of the valid stations, which no coordinate
// enters (the limit of inverse distance far from every station, without the
// maximum distance).
double MeanOfValidStations(const StationView& s, double bound);

// The mean of every valid station moved to elevation z by the lapse rates as
// NearestStationLapseValue moves the nearest one.
double MeanLapseValue(const StationView& s, double z, double l1, double h, double l2, bool precipitationType,
                      double bound);

// Rotates (x, y) about the grid's lower-left corner (xll, yll) by -phi.
void RotatePoint(double x, double y, double xll, double yll, double phi, double& xr, double& yr);
