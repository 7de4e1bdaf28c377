#include "kernel/splines.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "kernel/errors.h"

namespace
{
constexpr double kNaturalEnd = 9.9e29;  // slopes above this mean a natural end
constexpr double kNaturalSlope = 1e30;
constexpr double kMaxSplineCells = 1e9;  // per dimension; beyond that the set-up is broken

// Number of spline-grid cells over an extent: trunc(extent / res + 0.49999) + 1,
// 0 when the extent is empty or not finite.
int SplineCellCount(double extent, double res)
{
    const double n = std::trunc(extent / res + 0.49999) + 1.0;
    if (!std::isfinite(n) || n < 1.0) return 0;
    if (n > kMaxSplineCells) return -1;
    return static_cast<int>(n);
}
}  // namespace

TSplines::TSplines(double** meshX, double** meshY, double** cellX, double** cellY, int meshRows, double swX,
                   double swY, double dx, double dy, double sourceNodata, double xll, double yll,
                   double cellSize, int meshCols, int modelRows, int modelCols, double modelNodata,
                   double angle, double refinement, int wrap, double** mask, DiagnosticsLog* logSink)
    : memory_handling(logSink),
      meshX_(meshX),
      meshY_(meshY),
      cellX_(cellX),
      cellY_(cellY),
      mask_(mask),
      meshRows_(std::max(meshRows, 0)),
      meshCols_(std::max(meshCols, 0)),
      modelRows_(std::max(modelRows, 0)),
      modelCols_(std::max(modelCols, 0)),
      swX_(swX),
      swY_(swY),
      dx_(dx),
      dy_(dy),
      sourceNodata_(sourceNodata),
      modelNodata_(modelNodata),
      xll_(xll),
      yll_(yll),
      cellSize_(cellSize),
      angle_(angle),
      refinement_(refinement),
      wrap_(wrap ? 1 : 0)
{
    // The south-west node seen from the model's lower-left corner in the
    // unrotated frame; it places nodes with missing coordinates.
    rotatedSwX_ = swX_;
    rotatedSwY_ = swY_;
    RotatePoint(rotatedSwX_, rotatedSwY_, angle_);

    // Extent of the mesh: western column, eastern column, southern row,
    // northern row (missing coordinates do not count).
    const double inf = std::numeric_limits<double>::infinity();
    minX_ = inf;
    maxX_ = -inf;
    minY_ = inf;
    maxY_ = -inf;
    for (int r = 1; r <= meshRows_ && meshCols_ > 0; ++r)
    {
        minX_ = std::min(minX_, meshX_[r][1]);
        maxX_ = std::max(maxX_, meshX_[r][meshCols_]);
    }
    for (int c = 1; c <= meshCols_ && meshRows_ > 0; ++c)
    {
        minY_ = std::min(minY_, meshY_[meshRows_][c]);
        maxY_ = std::max(maxY_, meshY_[1][c]);
    }
    res_ = cellSize_ / refinement_;
    if (res_ > 0.0 && std::isfinite(res_))
    {
        ny_ = SplineCellCount(maxY_ - minY_, res_);
        nx_ = SplineCellCount(maxX_ - minX_, res_);
        if (ny_ < 0 || nx_ < 0) Fatal(1, "FATAL: spline grid too large for the station mesh");
    }

    FindSplineGridBounds();
    const int svRows = anyNeeded_ ? i1_ - i0_ + 3 : 1;
    const int svCols = anyNeeded_ ? j1_ - j0_ + 3 : 1;
    flagCols_ = svCols + 1;
    flags_.assign(static_cast<std::size_t>(svRows + 1) * flagCols_, 0);
    MarkNeededCells();
    // The row splines of the needed rows: nodes, values and second
    // derivatives at the mesh columns (one place more for the wrap node).
    rowX_.Allocate(*this, svRows, meshCols_ + 2);
    rowV_.Allocate(*this, svRows, meshCols_ + 2);
    rowD_.Allocate(*this, svRows, meshCols_ + 2);
    rowBuilt_.assign(static_cast<std::size_t>(svRows) + 1, 0);

    if (anyNeeded_)
    {
        columnValue_.Allocate(*this, ny_ + 2, meshCols_ + 2);
        columnX_.Allocate(*this, ny_ + 2, meshCols_ + 2);
        columnY_.Allocate(*this, ny_ + 2, meshCols_ + 2);
    }
    const std::size_t work = static_cast<std::size_t>(std::max(meshRows_, meshCols_)) + 3;
    workX_.assign(work, 0.0);
    workY_.assign(work, 0.0);
    workD2_.assign(work, 0.0);
    workU_.assign(work, 0.0);
}

TSplines::~TSplines()
{
    // The matrices go back through FreeMatrix with the bounds they were made with.
    rowX_.Reset();
    rowV_.Reset();
    rowD_.Reset();
    columnValue_.Reset();
    columnX_.Reset();
    columnY_.Reset();
}

void TSplines::RotatePoint(double& x, double& y, double angle)
{
    const double ddx = x - xll_;
    const double ddy = y - yll_;
    const double r = std::sqrt(ddx * ddx + ddy * ddy);
    double theta;
    if (ddx == 0.0)
        theta = ddy >= 0.0 ? 1.570796326795 : -1.570796326795;
    else
        theta = std::atan2(ddy, ddx);
    x = xll_ + r * std::cos(theta - angle);
    y = yll_ + r * std::sin(theta - angle);
}

void TSplines::CoincidentNodes(double xLower, int lower, double xUpper, int upper)
{
    std::cout << "The two input coordinates " << xLower << " (index " << lower << ") \n"
              << "and " << xUpper << " (index " << upper << ") for the 1-D-Splineevaluation are the same!"
              << std::endl;
    throw ModelError{82};
}

void TSplines::SplineSecondDerivatives(const double* x, const double* y, int first, int last, double* y2,
                                       double slopeStart, double slopeEnd)
{
    if (last < first) return;
    // Two nodes at one coordinate leave the system singular.
    for (int i = first + 1; i <= last; ++i)
        if (x[i] == x[i - 1]) CoincidentNodes(x[i - 1], i - 1, x[i], i);
    if (last == first)
    {
        y2[first] = 0.0;
        return;
    }
    if (workU_.size() < static_cast<std::size_t>(last) + 2) workU_.resize(static_cast<std::size_t>(last) + 2);
    double* u = workU_.data();

    if (slopeStart > kNaturalEnd)
    {
        y2[first] = 0.0;
        u[first] = 0.0;
    }
    else
    {
        const double h = x[first + 1] - x[first];
        y2[first] = -0.5;
        u[first] = (3.0 / h) * ((y[first + 1] - y[first]) / h - slopeStart);
    }
    for (int i = first + 1; i < last; ++i)
    {
        const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const double p = sig * y2[i - 1] + 2.0;
        y2[i] = (sig - 1.0) / p;
        const double jump = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        u[i] = (6.0 * jump / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
    }
    double qn = 0.0, un = 0.0;
    if (slopeEnd <= kNaturalEnd)
    {
        const double h = x[last] - x[last - 1];
        qn = 0.5;
        un = (3.0 / h) * (slopeEnd - (y[last] - y[last - 1]) / h);
    }
    y2[last] = (un - qn * u[last - 1]) / (qn * y2[last - 1] + 1.0);
    for (int k = last - 1; k >= first; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

void TSplines::SplineValue(double* x, double* y, int& lower, int& upper, double* y2, double position,
                           double missingThreshold, double missingResult, int n, double& result)
{
    int lo = std::clamp(lower, 0, std::max(n, 0));
    while (lo >= 1 && position < x[lo]) --lo;
    while (lo < n && position >= x[lo + 1]) ++lo;
    // A position exactly on the last node lies on the last piece of the spline.
    if (lo == n && n >= 2 && position == x[n]) lo = n - 1;
    int up = lo + 1;
    while (up <= n && position > x[up]) ++up;
    lower = lo;
    upper = up;

    const double limit = missingThreshold + 0.01;
    // Wrap option: a missing upper node borrows the lower node's value for
    // this evaluation.
    bool borrowed = false;
    if (wrap_ && lo >= 1 && lo <= n && up <= n + 1 && (y[up] <= limit || y2[up] <= limit))
    {
        y[up] = y[lo];
        y2[up] = y2[lo];
        borrowed = true;
    }
    auto restore = [&]()
    {
        if (borrowed)
        {
            y[up] = missingThreshold;
            y2[up] = missingThreshold;
        }
    };

    if (lo < 1 || lo > n || up < 2 || up > n + 1 || y[lo] <= limit || y[up] <= limit || y2[lo] <= limit ||
        y2[up] <= limit)
    {
        restore();
        result = missingResult;
        return;
    }
    if (x[up] == x[lo])
    {
        restore();
        CoincidentNodes(x[lo], lo, x[up], up);
    }
    const double h = x[up] - x[lo];
    const double a = (x[up] - position) / h;
    const double b = (position - x[lo]) / h;
    result = a * y[lo] + b * y[up] + ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[up]) * (h * h) / 6.0;
    restore();
}

double TSplines::NodeY(int meshRow, int meshCol) const { return meshY_[meshRow][meshCol]; }

double TSplines::NodeX(int meshRow, int meshCol) const { return meshX_[meshRow][meshCol]; }

bool TSplines::ModelCellSplineCell(int row, int col, int& u, int& v) const
{
    // With a mask the mask alone says which cells are computed: a coordinate
    // is a position, whatever its size (eastings of many map projections lie
    // far below -9999 m). Without one, cells whose coordinates are missing
    // are not computed.
    const double limit = modelNodata_ + 0.01;
    const double x = cellX_[row][col];
    const double y = cellY_[row][col];
    if (mask_ ? mask_[row][col] <= limit : (x <= limit || y <= limit)) return false;
    if (ny_ < 1 || nx_ < 1) return false;
    const double ud = ny_ - std::trunc((y - minY_) / res_ + 0.4999);
    const double vd = std::trunc((x - minX_) / res_) + 1.0;
    if (!(ud >= 1.0 && ud <= ny_ && vd >= 1.0 && vd <= nx_)) return false;
    u = static_cast<int>(ud);
    v = static_cast<int>(vd);
    return true;
}

void TSplines::FindSplineGridBounds()
{
    i0_ = ny_;
    i1_ = 1;
    j0_ = nx_;
    j1_ = 1;
    anyNeeded_ = false;
    for (int r = 1; r <= modelRows_; ++r)
    {
        for (int c = 1; c <= modelCols_; ++c)
        {
            int u = 0, v = 0;
            if (!ModelCellSplineCell(r, c, u, v)) continue;
            anyNeeded_ = true;
            i0_ = std::min(i0_, u);
            i1_ = std::max(i1_, u);
            j0_ = std::min(j0_, v);
            j1_ = std::max(j1_, v);
        }
    }
    if (!anyNeeded_)
    {
        i0_ = 1;
        i1_ = 0;
        j0_ = 1;
        j1_ = 0;
        return;
    }
    // one spline cell of margin where the spline grid allows
    if (i0_ > 1) --i0_;
    if (i1_ < ny_) ++i1_;
    if (j0_ > 1) --j0_;
    if (j1_ < nx_) ++j1_;
}

void TSplines::MarkNeededCells()
{
    if (!anyNeeded_) return;
    for (int r = 1; r <= modelRows_; ++r)
    {
        for (int c = 1; c <= modelCols_; ++c)
        {
            int u = 0, v = 0;
            if (ModelCellSplineCell(r, c, u, v) && InNeededPart(u, v)) Flag(u, v) = 1;
        }
    }
}

void TSplines::ColumnSplines(double** values, double** secondDerivs)
{
    const int m = meshRows_;
    std::vector<double> nodeY(static_cast<std::size_t>(m) + 3, 0.0);
    std::vector<double> nodeV(static_cast<std::size_t>(m) + 3, 0.0);
    for (int b = 1; b <= meshCols_; ++b)
    {
        for (int r = 1; r <= m; ++r)
        {
            nodeY[r] = NodeY(r, b);
            nodeV[r] = values[r][b];
        }
        int r = 1;
        while (r <= m)
        {
            if (Missing(nodeV[r]))
            {
                secondDerivs[r][b] = modelNodata_;
                ++r;
                continue;
            }
            const int start = r;
            while (r <= m && !Missing(nodeV[r])) ++r;
            const int end = r - 1;
            // each run of present stations has its own natural spline
            for (int i = start; i <= end; ++i)
            {
                workX_[i] = nodeY[i];
                workY_[i] = nodeV[i];
            }
            int last = end;
            if (wrap_)
            {
                workX_[end + 1] = nodeY[end] - dy_;
                workY_[end + 1] = nodeV[end];
                last = end + 1;
            }
            SplineSecondDerivatives(workX_.data(), workY_.data(), start, last, workD2_.data(), kNaturalSlope,
                                    kNaturalSlope);
            for (int i = start; i <= end; ++i) secondDerivs[i][b] = workD2_[i];
        }
    }
}

void TSplines::InterpolateToGrid(double** values, double** secondDerivs, double** target)
{
    if (!anyNeeded_)
    {
        CopyToModelGrid(target);
        return;
    }
    const int m = meshRows_;
    const int nc = meshCols_;

    // Pass 1: along every mesh column, values and x positions at the levels
    // of the spline-grid rows.
    std::vector<double> ys(static_cast<std::size_t>(m) + 3, 0.0);
    std::vector<double> vs(ys.size(), 0.0);
    std::vector<double> ds(ys.size(), 0.0);
    for (int b = 1; b <= nc; ++b)
    {
        // nodes from south to north, so that y grows
        for (int p = 1; p <= m; ++p)
        {
            const int r = m - p + 1;
            ys[p] = NodeY(r, b);
            vs[p] = values[r][b];
            ds[p] = Missing(vs[p]) ? modelNodata_ : secondDerivs[r][b];
        }
        if (wrap_ && m >= 1 && !Missing(values[1][b]))
        {
            ys[m + 1] = ys[m] + dy_;
            vs[m + 1] = values[1][b];
            ds[m + 1] = secondDerivs[1][b];
        }
        else
        {
            ys[m + 1] = vs[m + 1] = ds[m + 1] = modelNodata_;
        }

        int pair = 1;  // mesh rows pair and pair + 1
        int lower = 1, upper = 2;
        for (int g = 1; g <= ny_; ++g)
        {
            const double level = RowLevel(g);
            double xpos;
            if (m >= 2)
            {
                if (pair + 1 < m && NodeY(pair + 1, b) > level) ++pair;
                const double ya = NodeY(pair, b), yb = NodeY(pair + 1, b);
                const double xa = NodeX(pair, b), xb = NodeX(pair + 1, b);
                xpos = ya == yb ? xa : xa + (xb - xa) * (level - ya) / (yb - ya);
            }
            else
            {
                xpos = m == 1 ? NodeX(1, b) : 0.0;
            }
            columnX_[g][b] = xpos;
            columnY_[g][b] = level;
            SplineValue(ys.data(), vs.data(), lower, upper, ds.data(), OntoNodes(level, ys[1], ys[m]),
                        sourceNodata_, modelNodata_, m, columnValue_[g][b]);
        }
    }

    // Pass 2: a spline along every spline-grid row that a cell needs (its
    // own row, or the neighbouring row its y lies towards), through the
    // column values. The cells are evaluated on these splines in the transfer.
    std::fill(rowBuilt_.begin(), rowBuilt_.end(), 0);
    for (int d = i0_; d <= i1_; ++d)
    {
        bool needed = false;
        for (int e = std::max(d - 1, i0_); e <= std::min(d + 1, i1_) && !needed; ++e)
            for (int k = j0_; k <= j1_ && !needed; ++k) needed = Flag(e, k) != 0;
        if (!needed) continue;
        const int slot = d - i0_ + 1;
        double* rx = rowX_[slot];
        double* rv = rowV_[slot];
        double* rd = rowD_[slot];
        for (int b = 1; b <= nc; ++b)
        {
            rx[b] = columnX_[d][b];
            rv[b] = columnValue_[d][b];
        }
        rx[nc + 1] = wrap_ ? rotatedSwX_ + nc * dx_ : modelNodata_;
        rv[nc + 1] = rd[nc + 1] = modelNodata_;
        int b = 1;
        while (b <= nc)
        {
            if (Missing(rv[b]))
            {
                rd[b] = modelNodata_;
                ++b;
                continue;
            }
            const int start = b;
            while (b <= nc && !Missing(rv[b])) ++b;
            const int end = b - 1;
            for (int i = start; i <= end; ++i)
            {
                workX_[i] = rx[i];
                workY_[i] = rv[i];
            }
            int last = end;
            if (wrap_)
            {
                workX_[end + 1] = rotatedSwX_ + end * dx_;
                workY_[end + 1] = rv[end];
                last = end + 1;
            }
            SplineSecondDerivatives(workX_.data(), workY_.data(), start, last, workD2_.data(), kNaturalSlope,
                                    kNaturalSlope);
            for (int i = start; i <= end; ++i) rd[i] = workD2_[i];
        }
        rowBuilt_[static_cast<std::size_t>(slot)] = 1;
    }

    CopyToModelGrid(target);
}

double TSplines::OntoNodes(double position, double first, double last) const
{
    // The outer rows and columns of a turned mesh lie on the spline grid's
    // edges only up to rounding: a position beyond the outer node by a
    // rounding error is taken as on it.
    const double tolerance = 1e-6 * res_;
    const double low = std::min(first, last), high = std::max(first, last);
    if (position < low && position >= low - tolerance) return low;
    if (position > high && position <= high + tolerance) return high;
    return position;
}

double TSplines::RowSplineValue(int row, double x, int& lower)
{
    const int slot = row - i0_ + 1;
    if (meshCols_ < 1 || row < i0_ || row > i1_ || !rowBuilt_[static_cast<std::size_t>(slot)])
        return sourceNodata_;
    int upper = 0;
    double value = sourceNodata_;
    const double position = OntoNodes(x, rowX_[slot][1], rowX_[slot][meshCols_]);
    SplineValue(rowX_[slot], rowV_[slot], lower, upper, rowD_[slot], position, modelNodata_, sourceNodata_,
                meshCols_, value);
    return value;
}

void TSplines::CopyToModelGrid(double** target)
{
    for (int r = 1; r <= modelRows_; ++r)
    {
        // search starts of the two row splines, carried along the model row
        int lowerOwn = 1, lowerNext = 1;
        for (int c = 1; c <= modelCols_; ++c)
        {
            int u = 0, v = 0;
            if (!(anyNeeded_ && ModelCellSplineCell(r, c, u, v) && InNeededPart(u, v)))
            {
                target[r][c] = modelNodata_;
                continue;
            }
            // The row spline of the cell's spline row at the cell's own x; a
            // cell between two row levels takes the value linearly between
            // the two row splines (a cell on a level, or next to a row without
            // a value there, the value of its own row).
            const double x = cellX_[r][c];
            const double y = cellY_[r][c];
            const double own = RowSplineValue(u, x, lowerOwn);
            double value = own;
            const double level = RowLevel(u);
            if (!Missing(own) && y != level)
            {
                const int next = y < level ? u + 1 : u - 1;  // rows run from north to south
                const double other = RowSplineValue(next, x, lowerNext);
                if (!Missing(other))
                {
                    const double t = (y - level) / (RowLevel(next) - level);
                    value = own + t * (other - own);
                }
            }
            target[r][c] = value;
        }
    }
}
