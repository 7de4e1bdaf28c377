// TSplines: cubic-spline interpolation of station values given on a mesh
// (stations arranged in rows and columns, such as the nodes of an atmospheric
// model) onto the model grid.
//
// A two-pass tensor-product scheme on an auxiliary spline grid whose cells
// have the model's cell size (divided by a refinement factor): first a
// natural cubic spline along every mesh column gives values at the y levels of
// the spline-grid rows, then a natural cubic spline along every needed
// spline-grid row; every model cell finally takes the row splines' value at
// its own x, linearly between the two row levels its y lies between (so a
// cell is evaluated where its coordinates are, as by the other point
// estimators, and planes are reproduced exactly). Missing station
// values split the splines into separate pieces; cells that no spline covers
// get the model's nodata value.
//
// All arrays are 1-based. Two nodes of one spline at the same coordinate
// write a message to standard output and throw ModelError{82}.
#pragma once

#include <vector>

#include "kernel/memoryhandling.h"

class TSplines : public memory_handling
{
public:
    // meshX/meshY: mesh rows × mesh columns station coordinates (row 1 in the
    // north, column 1 in the west); cellX/cellY: model rows × model columns
    // cell coordinates; swX/swY: coordinates of the mesh's south-west node;
    // dx/dy: mesh spacings; sourceNodata: missing mesh values (at or below it
    // + 0.01); xll/yll/cellSize: model grid; modelNodata: mask values of cells
    // outside (without a mask: missing cell coordinates), and the value of
    // cells that are not computed; coordinates are positions otherwise; angle:
    // rotation of the mesh (radians); refinement: spline-grid cells per model
    // cell side; wrap: one extra node beyond the last mesh row and column;
    // mask: optional model-grid mask. The mesh and grids are borrowed.
    TSplines(double** meshX, double** meshY, double** cellX, double** cellY, int meshRows, double swX,
             double swY, double dx, double dy, double sourceNodata, double xll, double yll, double cellSize,
             int meshCols, int modelRows, int modelCols, double modelNodata, double angle, double refinement,
             int wrap, double** mask, DiagnosticsLog* log = nullptr);
    ~TSplines() override;
    TSplines(const TSplines&) = delete;
    TSplines& operator=(const TSplines&) = delete;

    // Rotates (x, y) about the model's lower-left corner: the direction θ of
    // the point from the corner becomes θ − angle.
    virtual void RotatePoint(double& x, double& y, double angle);
    // Second derivatives y2[first..last] of the cubic spline through
    // (x[i], y[i]); slopes above 9.9e29 mean natural ends (y2 = 0).
    virtual void SplineSecondDerivatives(const double* x, const double* y, int first, int last, double* y2,
                                         double slopeStart, double slopeEnd);
    // Value of the spline at `position`; x[1..n] (n + 1 places: place n + 1
    // is the wrap node or missing). `lower` is the search start and comes back
    // as the lower bracketing index, `upper` as the upper one. A bracket with
    // a value or second derivative at or below missingThreshold + 0.01 gives
    // missingResult.
    virtual void SplineValue(double* x, double* y, int& lower, int& upper, double* y2, double position,
                             double missingThreshold, double missingResult, int n, double& result);
    // Second derivatives of the column splines through the mesh values
    // (mesh rows × mesh columns) into secondDerivs (same shape); missing
    // nodes get the model nodata value.
    virtual void ColumnSplines(double** values, double** secondDerivs);
    // Column pass, row pass and transfer onto target (model rows × columns).
    virtual void InterpolateToGrid(double** values, double** secondDerivs, double** target);
    virtual void FindSplineGridBounds();
    virtual void CopyToModelGrid(double** target);
    virtual void MarkNeededCells();

    // Spline-grid geometry, exposed for tests and diagnostics.
    int SplineRows() const { return ny_; }
    int SplineColumns() const { return nx_; }
    int FirstNeededRow() const { return i0_; }
    int LastNeededRow() const { return i1_; }
    int FirstNeededColumn() const { return j0_; }
    int LastNeededColumn() const { return j1_; }
    double MinX() const { return minX_; }
    double MaxX() const { return maxX_; }
    double MinY() const { return minY_; }
    double MaxY() const { return maxY_; }
    double Resolution() const { return res_; }

private:
    // Spline cell (u, v) of a model cell; false when the cell is not computed
    // (the mask's nodata, or without a mask a missing coordinate) or lies
    // outside the spline grid.
    bool ModelCellSplineCell(int row, int col, int& u, int& v) const;
    bool InNeededPart(int u, int v) const { return u >= i0_ && u <= i1_ && v >= j0_ && v <= j1_; }
    bool Missing(double v) const { return v <= sourceNodata_ + 0.01; }
    // Coordinates of a mesh node: the station's position, whatever its size
    // (every node of a mesh holds a station).
    double NodeY(int meshRow, int meshCol) const;
    double NodeX(int meshRow, int meshCol) const;
    double RowLevel(int u) const { return minY_ + (ny_ + wrap_ - u) * res_; }
    // Value of the row spline of spline row `row` at x (the source nodata
    // value where it has none); `lower` carries the search start.
    double RowSplineValue(int row, double x, int& lower);
    // The position, moved onto the outer node (first or last) when it lies
    // beyond it by no more than a rounding error.
    double OntoNodes(double position, double first, double last) const;
    short& Flag(int u, int v) { return flags_[(u - i0_ + 1) * flagCols_ + (v - j0_ + 1)]; }
    [[noreturn]] static void CoincidentNodes(double xLower, int lower, double xUpper, int upper);

    double** meshX_;
    double** meshY_;
    double** cellX_;
    double** cellY_;
    double** mask_;
    int meshRows_, meshCols_, modelRows_, modelCols_;
    double swX_, swY_, dx_, dy_;
    double sourceNodata_, modelNodata_;
    double xll_, yll_, cellSize_, angle_, refinement_;
    int wrap_;

    double minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0, res_ = 0;
    int ny_ = 0, nx_ = 0;
    int i0_ = 1, i1_ = 0, j0_ = 1, j1_ = 0;  // needed part (empty when i0 > i1)
    bool anyNeeded_ = false;

    std::vector<short> flags_;  // (i1 − i0 + 3) × (j1 − j0 + 3), offset by i0 − 1 / j0 − 1, row-major
    int flagCols_ = 0;
    OwnedMatrix columnValue_;  // (ny + 2) × (mesh columns + 2)
    OwnedMatrix columnX_;
    OwnedMatrix columnY_;
    // row splines of the needed rows (offset by i0 − 1): nodes, values and
    // second derivatives at the mesh columns, and whether the row is built
    OwnedMatrix rowX_, rowV_, rowD_;
    std::vector<char> rowBuilt_;
    // work arrays, 1-based with one spare place
    std::vector<double> workX_, workY_, workD2_, workU_;
    double rotatedSwX_ = 0, rotatedSwY_ = 0;
};
