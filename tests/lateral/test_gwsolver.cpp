// The groundwater solvers without the module: leakage direction, the
// over-relaxation cell update and relaxation factor, the tridiagonal solve,
// the line solver's segments, the 1-D steady parabola, the convergence of the
// over-relaxation towards a direct solve, thread-count independence, and the
// cures the messages name when a solve cannot be trusted.
#include <gtest/gtest.h>
#include <omp.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/lateralloop.h"
#include "kernel/stringformat.h"
#include "kernel/teilmod.h"
#include "lateral/gwflow.h"
#include "lateral/gwsolver.h"
#include "lateral_test_helpers.h"

namespace
{
// A 1-based grid of rows x cols (one cell of border all round).
class SolverGrid
{
public:
    SolverGrid(int rows, int cols, double value)
        : cols_(cols), data_((rows + 2) * (cols + 2), value), rows_(rows + 2)
    {
        Point();
    }
    SolverGrid(const SolverGrid& other) : cols_(other.cols_), data_(other.data_), rows_(other.rows_.size())
    {
        Point();
    }
    SolverGrid& operator=(const SolverGrid&) = delete;
    double** get() { return rows_.data(); }
    double* operator[](int r) { return rows_[r]; }

private:
    void Point()
    {
        for (std::size_t r = 0; r < rows_.size(); ++r) rows_[r] = data_.data() + r * (cols_ + 2);
    }
    int cols_;
    std::vector<double> data_;
    std::vector<double*> rows_;
};

// One layer of rows x cols cells of 100 m, all in zone 1.
struct SolverLayer
{
    int rows, cols;
    SolverGrid head, oldHead, oldOld, iter, tx, ty, storage, top, fixedHead, fixedFlux, leakage, zone;
    SolverGrid boundary;  // boundary inflow, m3
    SolverLayer(int r, int c)
        : rows(r),
          cols(c),
          head(r, c, 10.0),
          oldHead(r, c, 10.0),
          oldOld(r, c, 10.0),
          iter(r, c, 10.0),
          tx(r, c, 0.0),
          ty(r, c, 0.0),
          storage(r, c, 0.1),
          top(r, c, 5.0),
          fixedHead(r, c, kNodata),
          fixedFlux(r, c, kNodata),
          leakage(r, c, 0.0),
          zone(r, c, 1.0),
          boundary(r, c, 0.0)
    {
    }
    gwsolve::LayerView View(double dt)
    {
        gwsolve::LayerView v;
        v.head = head.get();
        v.oldHead = oldHead.get();
        v.oldOldHead = oldOld.get();
        v.iterationHead = iter.get();
        v.tx = tx.get();
        v.ty = ty.get();
        v.storage = storage.get();
        v.top = top.get();
        v.fixedHead = fixedHead.get();
        v.fixedFlux = fixedFlux.get();
        v.leakage = leakage.get();
        v.zone = zone.get();
        v.cellsize = 100.0;
        v.nrows = rows;
        v.ncols = cols;
        v.nodata = kNodata;
        v.dt = dt;
        return v;
    }
    CellDomain Domain()
    {
        CellDomain d;
        d.firstRow = 1;
        d.lastRow = rows;
        d.ncols = cols;
        d.nodata = kNodata;
        d.zone = zone.get();
        return d;
    }
    void StartSubStep()
    {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) oldHead[r][c] = iter[r][c] = head[r][c];
    }
};

// Runs a test's loops on a set number of threads.
struct ThreadCount
{
    int saved = omp_get_max_threads();
    explicit ThreadCount(int n) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(saved); }
};

// Sweeps until the largest error is at most `tolerance`; returns the sweeps.
int SolveBySor(SolverLayer& l, const gwsolve::LayerView& v, double tolerance, int most = 100000)
{
    CellLoop loop(l.Domain());
    const CellDomain& d = loop.Domain();
    std::vector<double> rowError(static_cast<std::size_t>(l.rows) + 1, 0.0);
    for (int n = 1; n <= most; ++n)
    {
        ColouredRowSweep(
            loop, [&](int r, ColumnSpan span) { rowError[r] = gwsolve::SorRow(v, d, r, span).maxError; });
        double e = 0.0;
        for (double x : rowError) e = std::max(e, x);
        if (e <= tolerance) return n;
    }
    return most;
}

// One line-solver pass; it books its boundary inflow in l.boundary.
double LinePass(SolverLayer& l, const gwsolve::LayerView& v)
{
    CellLoop loop(l.Domain());
    const CellDomain& d = loop.Domain();
    PerThreadScratch<gwsolve::LineScratch> scratch([&] { return gwsolve::LineScratch(l.cols); });
    std::vector<double> rowError(static_cast<std::size_t>(l.rows) + 1, 0.0);
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        { rowError[r] = gwsolve::LineSolverRow(v, d, r, span, scratch.Local(), l.boundary.get()).maxError; });
    double e = 0.0;
    for (double x : rowError) e = std::max(e, x);
    return e;
}

// The boundary inflow of the solved over-relaxation heads, into l.boundary.
void SorBoundary(SolverLayer& l, const gwsolve::LayerView& v)
{
    CellLoop loop(l.Domain());
    const CellDomain& d = loop.Domain();
    loop.ForEachRow([&](int r, ColumnSpan span)
                    { gwsolve::SorBoundaryRow(v, d, r, span, l.boundary.get()); });
}
}  // namespace

TEST(GroundwaterSolver, LeakageDirectionByTheThreeCases)
{
    struct Case
    {
        double upper, lower, lowerTop, direction;
    };
    const Case cases[] = {
        {10.0, 8.0, 9.0, -1.0},  // upper above, lower below its top: the fall to the top, at most -1
        {8.5, 8.0, 9.0, 0.0},    // upper still below the lower top
        {9.4, 8.0, 9.0, -0.4},   // partly
        {8.0, 12.0, 9.0, 1.0},   // lower above: u - v clamped
        {8.0, 8.25, 9.0, 0.25},  {10.0, 9.5, 9.0, -0.5},  // both above the top: u - v
        {20.0, 10.0, 9.0, -1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.upper);
        EXPECT_NEAR(gwsolve::LeakageDirection(c.upper, c.lower, c.lowerTop), c.direction, 1e-12);
    }
    // the leakage is the direction times the kolmation factor
    EXPECT_DOUBLE_EQ(gwsolve::LeakageDirection(10.0, 8.0, 9.0) * 2e-6, -2e-6);
}

TEST(GroundwaterSolver, SorCellUpdateRelaxationAndError)
{
    // isolated cell: rises by q dt / S
    gwsolve::SorCell cell;
    cell.head = cell.oldHead = 100.0;
    cell.storage = 0.1;
    cell.dt = 3600.0;
    cell.area = 1e4;
    cell.source = cell.storage / cell.dt * cell.oldHead + 1e-8;
    EXPECT_NEAR(gwsolve::SorValue(cell) - 100.0, 0.00036, 1e-12);
    // no storage and no coupling: the head is kept and reported
    cell.storage = 0.0;
    bool singular = false;
    EXPECT_EQ(gwsolve::SorValue(cell, &singular), 100.0);
    EXPECT_TRUE(singular);
    // explicit time weight: the neighbours' old values count
    gwsolve::SorCell e;
    e.head = e.oldHead = 1.0;
    e.east = 3.0;  // alpha 0: the old value
    e.cEast = 1.0;
    e.storage = 1.0;
    e.area = 1.0;
    e.dt = 1.0;
    e.alpha = 0.0;
    e.source = 1.0;
    EXPECT_DOUBLE_EQ(gwsolve::SorValue(e), (1.0 + 3.0 - 1.0) / 1.0);

    EXPECT_EQ(gwsolve::RelaxationFactor(5.0, 5.0, 0.3), 1.0);   // iteration head = head
    EXPECT_EQ(gwsolve::RelaxationFactor(5.0, 4.0, -2.0), 1.0);  // r = -1
    EXPECT_DOUBLE_EQ(gwsolve::RelaxationFactor(5.0, 4.0, 0.5), 1.5);
    EXPECT_EQ(gwsolve::RelaxationFactor(5.0, 4.0, 3.0), 2.0);          // at most 2
    EXPECT_DOUBLE_EQ(gwsolve::RelaxationFactor(5.0, 4.0, -0.5), 0.5);  // may lie below 1

    EXPECT_DOUBLE_EQ(gwsolve::CellError(-0.5, false), 0.5);
    EXPECT_DOUBLE_EQ(gwsolve::CellError(-0.5, true), 0.1);  // at or above the top: a fifth
}

TEST(GroundwaterSolver, SorRowFixedHeadsRelaxationAndTop)
{
    SolverLayer l(1, 3);
    for (int c = 1; c <= 3; ++c) l.tx[1][c] = c < 3 ? 1e-2 : 0.0;
    l.head[1][1] = l.oldHead[1][1] = 12.0;
    l.fixedHead[1][3] = 7.0;
    l.oldOld[1][3] = 99.0;
    // sor-parameter 1: h* unchanged
    SolverLayer ref = l;
    gwsolve::LayerView v = l.View(3600.0);
    v.sorParameter = 1.0;
    const CellDomain d = l.Domain();
    const gwsolve::RowFigures once = gwsolve::SorRow(v, d, 1, ColumnSpan{1, 3});
    EXPECT_EQ(l.head[1][3], 7.0);  // fixed head in head, old head, two-steps-back head
    EXPECT_EQ(l.oldHead[1][3], 7.0);
    EXPECT_EQ(l.oldOld[1][3], 7.0);
    // cell 1 by the formula, with its east neighbour still at 10
    gwsolve::SorCell c1;
    c1.head = c1.oldHead = 12.0;
    c1.east = 10.0;
    c1.north = c1.south = c1.west = 12.0;
    c1.cEast = 1e-2;
    c1.storage = 0.1;
    c1.area = 1e4;
    c1.dt = 3600.0;
    c1.source = 0.1 / 3600.0 * 12.0;
    const double star = gwsolve::SorValue(c1);
    EXPECT_DOUBLE_EQ(l.head[1][1], star);
    // the largest error: heads above the top count a fifth; the fixed cell adds none
    EXPECT_NEAR(once.maxError, std::max(std::fabs(star - 12.0), std::fabs(l.head[1][2] - 10.0)) / 5.0, 1e-15);

    // fixed relaxation 1.5: w + 1.5 delta
    gwsolve::LayerView vr = ref.View(3600.0);
    vr.sorParameter = 1.5;
    gwsolve::SorRow(vr, ref.Domain(), 1, ColumnSpan{1, 3});
    EXPECT_DOUBLE_EQ(ref.head[1][1], 12.0 + 1.5 * (star - 12.0));
}

TEST(GroundwaterSolver, TridiagonalSolveAgainstAKnownSolution)
{
    // x = (1, 2, 3, 4) for a diagonally dominant system
    std::vector<double> a = {0.0, -1.0, -2.0, -1.0}, b = {4.0, 5.0, 6.0, 3.0}, e = {-1.0, -2.0, -1.0, 0.0};
    const std::vector<double> x0 = {1.0, 2.0, 3.0, 4.0};
    std::vector<double> d(4), x(4);
    for (int i = 0; i < 4; ++i)
        d[i] = (i > 0 ? a[i] * x0[i - 1] : 0.0) + b[i] * x0[i] + (i < 3 ? e[i] * x0[i + 1] : 0.0);
    ASSERT_TRUE(gwsolve::SolveTridiagonal(4, a.data(), b.data(), e.data(), d.data(), x.data()));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], x0[i], 1e-13);
    // one cell: x = d / b
    double b1 = -2.0, d1 = 3.0, x1 = 0.0, a1 = 0.0, e1 = 0.0;
    ASSERT_TRUE(gwsolve::SolveTridiagonal(1, &a1, &b1, &e1, &d1, &x1));
    EXPECT_DOUBLE_EQ(x1, -1.5);
    // a zero pivot is refused
    double b0 = 0.0, d0 = 1.0, x0s = 7.0;
    EXPECT_FALSE(gwsolve::SolveTridiagonal(1, &a1, &b0, &e1, &d0, &x0s));
    EXPECT_EQ(x0s, 7.0);
}

TEST(GroundwaterSolver, LineSolverSegments)
{
    const double dt = 3600.0, S = 0.1, dx = 100.0;
    {
        // a one-cell segment in the middle row: x = d / b with its north and south terms
        SolverLayer l(3, 3);
        l.ty[1][2] = 2e-3;  // couples (1,2) and (2,2)
        l.ty[2][2] = 1e-3;  // couples (2,2) and (3,2)
        l.oldHead[1][2] = l.head[1][2] = 11.0;
        l.oldHead[3][2] = l.head[3][2] = 9.5;
        l.fixedFlux[2][2] = 2e-8;
        const gwsolve::LayerView v = l.View(dt);
        gwsolve::LineScratch scratch(3);
        gwsolve::LineSolverRow(v, l.Domain(), 2, ColumnSpan{1, 3}, scratch);
        const double J = 2e-3 / dx * (10.0 - 11.0) / dx;
        const double K = 1e-3 / dx * (9.5 - 10.0) / dx;
        const double d = dx * (-S * 10.0 / dt + J - K - 2e-8);
        const double b = -dx * S / dt;
        EXPECT_NEAR(l.head[2][2], d / b, 1e-12);
        // the isolated cells of the row rise by their fixed inflow only
        EXPECT_EQ(l.head[2][1], 10.0);
    }
    {
        // a row of fixed heads: copied, the pass changes nothing else
        SolverLayer l(1, 4);
        for (int c = 1; c <= 4; ++c)
        {
            l.fixedHead[1][c] = 3.0 + c;
            l.tx[1][c] = 1e-2;
        }
        EXPECT_EQ(LinePass(l, l.View(dt)), 0.0);
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(l.head[1][c], 3.0 + c);
    }
    {
        // a segment ending before a fixed-head cell takes that head on its right-hand side
        SolverLayer l(1, 3);
        l.tx[1][1] = l.tx[1][2] = 1e-2;
        l.fixedHead[1][3] = 4.0;  // its current head is still 10
        const gwsolve::LayerView v = l.View(dt);
        LinePass(l, v);
        // the 2 x 2 system of the segment, solved by hand
        const double t = 1e-2 / dx, s = dx * S / dt;
        const double b1 = -s - t, e1 = t, a2 = t, b2 = -s - t - t;
        const double d1 = -s * 10.0, d2 = -s * 10.0 - t * 4.0;
        const double x2 = (d2 - a2 * d1 / b1) / (b2 - a2 * e1 / b1);
        const double x1 = (d1 - e1 * x2) / b1;
        EXPECT_NEAR(l.head[1][1], x1, 1e-12);
        EXPECT_NEAR(l.head[1][2], x2, 1e-12);
        EXPECT_EQ(l.head[1][3], 4.0);
        EXPECT_LT(l.head[1][2], l.head[1][1]);  // drained towards the fixed head
    }
    {
        // flow control 3: a segment stops at a zone border, even with a positive Tx across it
        std::unique_ptr<SolverLayer> runs[2];
        for (int i = 0; i < 2; ++i)
        {
            runs[i] = std::make_unique<SolverLayer>(1, 4);
            SolverLayer& l = *runs[i];
            for (int c = 1; c <= 4; ++c) l.tx[1][c] = c < 4 ? 1e-2 : 0.0;
            l.zone[1][3] = l.zone[1][4] = 2.0;
            l.head[1][1] = 12.0;
            l.head[1][4] = i == 0 ? 10.0 : 30.0;  // only the other zone differs
            gwsolve::LayerView v = l.View(dt);
            v.zoneBorders = true;
            LinePass(l, v);
        }
        EXPECT_EQ(runs[0]->head[1][1], runs[1]->head[1][1]);
        EXPECT_EQ(runs[0]->head[1][2], runs[1]->head[1][2]);
        EXPECT_NE(runs[0]->head[1][3], runs[1]->head[1][3]);
    }
    {
        // an isolated cell with a fixed inflow rises by q dt / S; with S = 0 it is kept and reported
        SolverLayer l(1, 2);
        l.fixedFlux[1][1] = 1e-8;
        l.fixedFlux[1][2] = 1e-8;
        l.storage[1][2] = 0.0;
        gwsolve::LineScratch scratch(2);
        const gwsolve::RowFigures f =
            gwsolve::LineSolverRow(l.View(dt), l.Domain(), 1, ColumnSpan{1, 2}, scratch);
        EXPECT_NEAR(l.head[1][1] - 10.0, 0.00036, 1e-12);
        EXPECT_EQ(l.head[1][2], 10.0);
        EXPECT_TRUE(f.singular);
        EXPECT_EQ(f.firstSingular.col, 2);
    }
}

// One row between two fixed heads (h = 10 at both ends, L = 10 cells of 100 m
// apart), uniform T and inflow q: the steady state of T h'' + q = 0 is the
// parabola h(x) = 10 + q x (L - x) / (2 T), which the 3-point scheme holds
// exactly at its nodes.
TEST(GroundwaterSolver, SteadyParabolaOfOneRowBetweenFixedHeads)
{
    const ThreadCount one(1);  // many short sweeps; threads are checked apart
    const int n = 11;
    const double T = 5e-3, q = 1e-8, dx = 100.0, L = (n - 1) * dx;
    const auto parabola = [&](int c)
    {
        const double x = (c - 1) * dx;
        return 10.0 + q * x * (L - x) / (2.0 * T);
    };
    const auto make = [&]
    {
        auto l = std::make_unique<SolverLayer>(1, n);
        for (int c = 1; c <= n; ++c)
        {
            l->tx[1][c] = c < n ? T : 0.0;
            l->fixedFlux[1][c] = q;
        }
        l->fixedHead[1][1] = l->fixedHead[1][n] = 10.0;
        return l;
    };
    // the line solver with a very long step reaches it in one pass
    auto line = make();
    LinePass(*line, line->View(1e14));
    // over-relaxation over long steps until the heads stop moving
    auto sor = make();
    gwsolve::LayerView v = sor->View(1e12);
    v.sorParameter = 1.6;
    for (int step = 0; step < 3; ++step)
    {
        sor->StartSubStep();
        SolveBySor(*sor, v, 1e-10);
    }
    for (int c = 1; c <= n; ++c)
    {
        SCOPED_TRACE(c);
        EXPECT_NEAR(line->head[1][c], parabola(c), 1e-6);
        EXPECT_NEAR(sor->head[1][c], parabola(c), 1e-6);
    }
    EXPECT_GT(parabola(6), 10.09);  // a real mound: q L^2 / (8 T) = 0.25 m
}

// The boundary inflow of a steady line of n cells between fixed heads of 12
// and 10 m at its ends, along a row (x) and along a column (y, which the
// line solver moves on the old heads): the neighbour of the upper fixed head
// takes T dh/L times the cell width per second from it, that of the lower one
// gives as much, with L the distance between the fixed cells; no other cell
// books any. A fixed inflow of 2e-8 m/s into the third cell is booked there;
// the ends take it back in inverse proportion to their distance (3/5 through
// the nearer first cell, 2/5 through the last).
TEST(GroundwaterSolver, SteadyBoundaryInflowIsTDeltaHOverL)
{
    const ThreadCount one(1);
    const int n = 6;
    const double T = 2e-3, dx = 100.0, L = (n - 1) * dx, dh = 2.0, q = 2e-8;
    struct Case
    {
        bool alongRow;
        int method;  // 1 over-relaxation, 2 line solver
        double dt;   // s; the line solver moves a column explicitly
        int subSteps;
        bool fixedInflow;
    };
    for (const Case& k :
         {Case{true, 1, 1e9, 20, false}, Case{true, 2, 1e9, 20, false}, Case{false, 1, 1e9, 20, false},
          Case{false, 2, 1e5, 4000, false}, Case{true, 2, 1e9, 20, true}, Case{false, 1, 1e9, 20, true}})
    {
        SCOPED_TRACE(std::to_string(k.alongRow) + " method " + std::to_string(k.method) + " inflow " +
                     std::to_string(k.fixedInflow));
        SolverLayer l(k.alongRow ? 1 : n, k.alongRow ? n : 1);
        const auto at = [&](SolverGrid& g, int i) -> double& { return k.alongRow ? g[1][i] : g[i][1]; };
        for (int i = 1; i <= n; ++i)
        {
            if (i < n) at(k.alongRow ? l.tx : l.ty, i) = T;
            at(l.head, i) = at(l.oldHead, i) = at(l.iter, i) = 11.0;
        }
        at(l.fixedHead, 1) = 12.0;
        at(l.fixedHead, n) = 10.0;
        const int middle = 3;
        if (k.fixedInflow) at(l.fixedFlux, middle) = q;
        gwsolve::LayerView v = l.View(k.dt);
        for (int step = 0; step < k.subSteps; ++step)
        {
            l.StartSubStep();
            for (int i = 1; i <= n; ++i) at(l.boundary, i) = 0.0;
            if (k.method == 1)
            {
                SolveBySor(l, v, 1e-13);
                SorBoundary(l, v);
            }
            else
            {
                LinePass(l, v);
            }
        }
        // T dh / L per m of width over the cell width and the sub-step
        const double through = T * dh / L * dx * k.dt;
        const double added = k.fixedInflow ? q * dx * dx * k.dt : 0.0;
        const double toFirst = double(n - middle) / (n - 1), toLast = double(middle - 1) / (n - 1);
        EXPECT_NEAR(at(l.boundary, 2), through - added * toFirst, 1e-9 * through);
        EXPECT_NEAR(at(l.boundary, n - 1), -through - added * toLast, 1e-9 * through);
        EXPECT_NEAR(at(l.boundary, middle), added, 1e-9 * through);
        for (int i : {1, 4, n}) EXPECT_EQ(at(l.boundary, i), 0.0) << i;
    }
}

// On one layer with varied transmissivities, the over-relaxation's heads
// approach a direct (Gaussian) solve of the same implicit equations as the
// error bound shrinks.
TEST(GroundwaterSolver, SorConvergesToTheDirectSolution)
{
    const ThreadCount one(1);
    const int rows = 6, cols = 7, n = rows * cols;
    const double dt = 86400.0, area = 1e4;
    SolverLayer l(rows, cols);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
        {
            l.tx[r][c] = c < cols ? 1e-3 * (1 + (r * c) % 4) : 0.0;
            l.ty[r][c] = r < rows ? 2e-3 * (1 + (r + c) % 3) : 0.0;
            l.head[r][c] = l.oldHead[r][c] = l.iter[r][c] = 10.0 + 0.3 * std::sin(r * 1.7 + c);
            l.fixedFlux[r][c] = (r + 2 * c) % 5 == 0 ? 3e-7 : kNodata;
            l.leakage[r][c] = 1e-8 * ((r + c) % 3 - 1);
        }
    l.fixedHead[1][1] = 9.0;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) l.top[r][c] = 20.0;  // below the top: full error weight
    // the direct solve: (sum C + A S/dt) h - sum C_i h_i = R A
    std::vector<double> m(static_cast<std::size_t>(n) * n, 0.0), rhs(n, 0.0);
    const auto at = [&](int r, int c) { return (r - 1) * cols + (c - 1); };
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
        {
            const int i = at(r, c);
            if (l.fixedHead[r][c] != kNodata)
            {
                m[i * n + i] = 1.0;
                rhs[i] = l.fixedHead[r][c];
                continue;
            }
            double diag = area * 0.1 / dt;
            const auto couple = [&](int rr, int cc, double C)
            {
                if (C == 0.0) return;
                m[i * n + at(rr, cc)] -= C;
                diag += C;
            };
            if (r > 1) couple(r - 1, c, l.ty[r - 1][c]);
            if (c < cols) couple(r, c + 1, l.tx[r][c]);
            if (r < rows) couple(r + 1, c, l.ty[r][c]);
            if (c > 1) couple(r, c - 1, l.tx[r][c - 1]);
            m[i * n + i] += diag;
            const double q = l.fixedFlux[r][c] != kNodata ? l.fixedFlux[r][c] : 0.0;
            rhs[i] = (0.1 / dt * l.oldHead[r][c] + l.leakage[r][c] + q) * area;
        }
    for (int k = 0; k < n; ++k)  // Gaussian elimination (diagonally dominant)
        for (int i = k + 1; i < n; ++i)
        {
            const double f = m[i * n + k] / m[k * n + k];
            if (f == 0.0) continue;
            for (int j = k; j < n; ++j) m[i * n + j] -= f * m[k * n + j];
            rhs[i] -= f * rhs[k];
        }
    std::vector<double> direct(n, 0.0);
    for (int i = n - 1; i >= 0; --i)
    {
        double s = rhs[i];
        for (int j = i + 1; j < n; ++j) s -= m[i * n + j] * direct[j];
        direct[i] = s / m[i * n + i];
    }

    double previous = 1e300;
    for (double tolerance : {1e-3, 1e-5, 1e-7, 1e-9})
    {
        SolverLayer run = l;
        gwsolve::LayerView v = run.View(dt);
        v.sorParameter = 1.3;
        SolveBySor(run, v, tolerance);
        double deviation = 0.0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                deviation = std::max(deviation, std::fabs(run.head[r][c] - direct[at(r, c)]));
        SCOPED_TRACE(tolerance);
        EXPECT_LT(deviation, previous);
        EXPECT_LT(deviation, 50.0 * tolerance);
        previous = deviation;
    }
    EXPECT_LT(previous, 1e-7);
}

// Both solvers give bit-identical heads at 1 and 3 threads.
TEST(GroundwaterSolver, SameHeadsWithOneAndEightThreads)
{
    const int rows = 41, cols = 37;
    for (int method : {1, 2})
    {
        std::vector<std::unique_ptr<SolverLayer>> runs;
        for (int threads : {1, 3})
        {
            runs.push_back(std::make_unique<SolverLayer>(rows, cols));
            SolverLayer& l = *runs.back();
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                {
                    l.tx[r][c] = c < cols ? 1e-3 * (1 + (r * c) % 5) : 0.0;
                    l.ty[r][c] = r < rows ? 1e-3 * (1 + (r + 2 * c) % 3) : 0.0;
                    l.head[r][c] = l.oldHead[r][c] = l.iter[r][c] =
                        10.0 + std::fmod(r * 0.37 + c * 0.11, 1.3);
                    if ((r * 7 + c) % 29 == 0) l.fixedHead[r][c] = 9.0;
                    if ((r + c) % 11 == 0) l.fixedFlux[r][c] = 1e-7;
                }
            gwsolve::LayerView v = l.View(3600.0);
            v.adaptive = true;
            const int saved = omp_get_max_threads();
            omp_set_num_threads(threads);
            if (method == 1)
            {
                SolveBySor(l, v, 0.0, 25);
                SorBoundary(l, v);
            }
            else
            {
                LinePass(l, v);
            }
            omp_set_num_threads(saved);
        }
        double booked = 0.0;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
            {
                ASSERT_EQ(runs[0]->head[r][c], runs[1]->head[r][c]) << method;
                ASSERT_EQ(runs[0]->boundary[r][c], runs[1]->boundary[r][c]) << method;
                booked += std::fabs(runs[0]->boundary[r][c]);
            }
        EXPECT_GT(booked, 0.0);
    }
}

// Cells outside the computed ones keep nodata heads and transmissivities; a
// neighbour of such a cell is not coupled to it (neither solver).
TEST(GroundwaterSolver, NodataNeighboursOutsideTheCatchmentCoupleNothing)
{
    for (int method : {1, 2})
    {
        SolverLayer l(2, 2);
        l.zone[1][1] = kNodata;
        l.head[1][1] = l.oldHead[1][1] = kNodata;
        l.tx[1][1] = l.ty[1][1] = kNodata;  // couples (1,1) east and south
        l.tx[2][1] = 1e-3;
        gwsolve::LayerView v = l.View(3600.0);
        v.sorParameter = 1.0;
        if (method == 1)
            SolveBySor(l, v, 1e-12);
        else
            LinePass(l, v);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c)
            {
                if (r + c == 2) continue;
                EXPECT_NEAR(l.head[r][c], 10.0, 1e-12) << method << " " << r << c;
            }
    }
}

// The line solver's cures name only what the set-up accepts: the sub-steps
// per step of [soil_surface_groundwater_substeps] up to their most, a time
// step of a minute or more, a storage coefficient up to 1. Each row gives the
// settings of a warning; every cure named keeps T dt / (S dy^2) at or below
// 0.5 when applied. Where no sub-step count is enough the text says so.
TEST(GroundwaterSolver, LineSolverCuresAreSettingsTheSetUpAccepts)
{
    struct Case
    {
        const char* name;
        double figure;
        int subSteps;
        double stepMinutes;
        double storage;
        int subStepsNeeded;
        bool subStepsSuffice;
        int timeStepSubSteps;
        double longestStepMinutes;  // 0: none named
        double storageNeeded;       // 0: none named
        double conductivityFactor;
    };
    const Case cases[] = {
        // gravel of 0.05 m/s under a confined storage coefficient of 0.001
        // in a daily step of 32 sub-steps: 21,600 sub-steps would do, 1,440
        // is the most, hourly data at 1,440 sub-steps would
        {"confined gravel", 337.5, 32, 1440.0, 0.001, 21600, false, 1440, 96.0, 0.675, 675.0},
        // 200 m of gravel at 1e-2 m/s, S 0.03: 1,152 sub-steps are accepted
        // (a storage coefficient of 1.08 would be needed: none is named)
        {"productive valley fill", 18.0, 32, 1440.0, 0.03, 1152, true, 32, 40.0, 0.0, 36.0},
        // an hourly step: 4.1666 min rounds down to 4.16
        {"hourly step", 7.2, 1, 60.0, 0.1, 15, true, 1, 4.16, 0.0, 14.4},
        // exactly the most sub-steps, and just beyond them
        {"at the most", 22.5, 32, 1440.0, 0.01, 1440, true, 32, 32.0, 0.45, 45.0},
        // (figures a hair beyond a bound round away from it)
        {"beyond the most", 22.5000001, 32, 1440.0, 0.01, 1441, false, 1440, 1430.0, 0.451, 45.1},
        // no time step of a minute or more, no storage coefficient up to 1
        {"nothing but the aquifer", 1e5, 1, 60.0, 0.1, 200000, false, 1440, 0.0, 0.0, 200000.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        gwsolve::AcrossRowSettings s;
        s.figure = c.figure;
        s.subSteps = c.subSteps;
        s.mostSubSteps = gw::kMostSubSteps;
        s.stepMinutes = c.stepMinutes;
        s.shortestStepMinutes = kShortestTimeInterval;
        s.storage = c.storage;
        const gwsolve::AcrossRowCures cures = gwsolve::CuresOfAcrossRow(s);
        EXPECT_EQ(cures.subStepsNeeded, c.subStepsNeeded);
        EXPECT_EQ(cures.subStepsSuffice, c.subStepsSuffice);
        EXPECT_EQ(cures.timeStepSubSteps, c.timeStepSubSteps);
        EXPECT_NEAR(cures.longestStepMinutes, c.longestStepMinutes, 1e-9 * c.longestStepMinutes);
        EXPECT_NEAR(cures.storageNeeded, c.storageNeeded, 1e-12);
        EXPECT_NEAR(cures.conductivityFactor, c.conductivityFactor, 1e-9 * c.conductivityFactor);

        // the figure each named cure leaves
        const auto figureAt = [&](double minutes, int subSteps, double storage, double factor) {
            return c.figure * (minutes / subSteps) / (c.stepMinutes / c.subSteps) * (c.storage / storage) /
                   factor;
        };
        if (cures.subStepsSuffice)
        {
            EXPECT_LE(cures.subStepsNeeded, gw::kMostSubSteps);
            EXPECT_LE(figureAt(c.stepMinutes, cures.subStepsNeeded, c.storage, 1.0),
                      gwsolve::kAcrossRowBound);
        }
        if (cures.longestStepMinutes > 0.0)
        {
            EXPECT_GE(cures.longestStepMinutes, kShortestTimeInterval);
            EXPECT_LE(cures.timeStepSubSteps, gw::kMostSubSteps);
            EXPECT_LE(figureAt(cures.longestStepMinutes, cures.timeStepSubSteps, c.storage, 1.0),
                      gwsolve::kAcrossRowBound * (1.0 + 1e-12));
        }
        if (cures.storageNeeded > 0.0)
        {
            EXPECT_LE(cures.storageNeeded, 1.0);
            EXPECT_LE(figureAt(c.stepMinutes, c.subSteps, cures.storageNeeded, 1.0),
                      gwsolve::kAcrossRowBound * (1.0 + 1e-12));
        }
        EXPECT_LE(figureAt(c.stepMinutes, c.subSteps, c.storage, cures.conductivityFactor),
                  gwsolve::kAcrossRowBound * (1.0 + 1e-12));

        const std::string text =
            gwsolve::AcrossRowCureText(s, " in [substeps]", "gw_storage_coeff_2", "gw_k_y_2");
        EXPECT_EQ(text.rfind("choose over-relaxation (method 1)", 0), 0u) << text;
        const std::string atLeast = "at least " + std::to_string(c.subStepsNeeded) + " sub-steps per step";
        const std::string most =
            std::to_string(gw::kMostSubSteps) + " instead of " + std::to_string(c.subSteps);
        if (c.subStepsSuffice)
        {
            EXPECT_NE(text.find(atLeast + " instead of " + std::to_string(c.subSteps) + " in [substeps]"),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find("no sub-step count"), std::string::npos) << text;
        }
        else
        {
            EXPECT_EQ(text.find(atLeast), std::string::npos) << text;
            EXPECT_NE(text.find("no sub-step count the set-up accepts is enough: the bound would take " +
                                std::to_string(c.subStepsNeeded) +
                                " sub-steps per step, and the most it "
                                "accepts, " +
                                most + " in [substeps], still leave T dt / (S dy^2) at "),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("a conductivity " + FormatText("%g", c.conductivityFactor) +
                                " times smaller (gw_k_y_2)"),
                      std::string::npos)
                << text;
        }
        EXPECT_EQ(text.find("shorter by as much"), std::string::npos) << text;
        if (c.longestStepMinutes > 0.0)
        {
            EXPECT_NE(text.find("a time step of at most " + FormatText("%g", c.longestStepMinutes) +
                                " min (at " + std::to_string(c.timeStepSubSteps)),
                      std::string::npos)
                << text;
        }
        else
        {
            EXPECT_EQ(text.find("a time step of at most"), std::string::npos) << text;
        }
        // a change of the aquifer is named only where no sub-step count is enough
        EXPECT_EQ(text.find("storage coefficient of at least") != std::string::npos,
                  c.storageNeeded > 0.0 && !c.subStepsSuffice)
            << text;
    }
}

// Every over-relaxation solve that stopped at its most sweeps above its bound
// is counted, whatever the ratio, and the one with the largest last change
// kept; one converged or with a bound of 0 is not. Before, a solve 9.9 times
// its bound away went unsaid. The cures name more sweeps and, for a fixed
// factor whose sweeps cannot shrink the change tenfold, one nearer 1.
TEST(GroundwaterSolver, UnconvergedSolveFiguresAndCures)
{
    EXPECT_EQ(gwsolve::UnconvergedRatio(0.0005, 0.001), 0.0);  // converged
    EXPECT_EQ(gwsolve::UnconvergedRatio(0.3, 0.0), 0.0);       // a fixed count of sweeps
    EXPECT_DOUBLE_EQ(gwsolve::UnconvergedRatio(0.387, 0.001), 387.0);

    gwsolve::UnconvergedSolve u;
    EXPECT_FALSE(u.Note(1, 0.001, 0.001));  // met its bound
    EXPECT_FALSE(u.Note(1, 0.3, 0.0));
    EXPECT_EQ(u.count, 0);
    EXPECT_EQ(u.layer, 0);
    EXPECT_TRUE(u.Note(1, 0.0011, 0.001));  // 1.1 times
    EXPECT_EQ(u.layer, 1);
    EXPECT_TRUE(u.Note(2, 0.0099, 0.001));  // 9.9 times
    EXPECT_EQ(u.layer, 2);
    EXPECT_TRUE(u.Note(1, 0.3, 0.001));
    EXPECT_FALSE(u.Note(3, 0.2, 0.001));  // nearer than layer 1's
    EXPECT_EQ(u.count, 4);
    EXPECT_EQ(u.layer, 1);
    EXPECT_DOUBLE_EQ(u.ratio, 300.0);
    EXPECT_EQ(u.error, 0.3);

    struct Case
    {
        int maxIterations;
        double sor;
        bool adaptive;
        const char* expected;
    };
    const Case cases[] = {
        // 0.99 per sweep: 50 sweeps cannot shrink the change tenfold
        {50, 1.99, false,
         "give it a sor-parameter nearer 1: at 1.99 the sweeps shrink the largest head change by a factor of "
         "0.99 per sweep at best in the long run (the distance of the sor-parameter from 1), 0.605 over 50 "
         "sweeps; or adaptive relaxation (a sor-parameter of 0 or below), or far more sweeps (maxiter, now "
         "50)"},
        // under-relaxation as slow
        {10, 0.2, false, "give it a sor-parameter nearer 1: at 0.2 the sweeps shrink"},
        // 500 sweeps at 1.99 could: no factor is blamed
        {500, 1.99, false,
         "give it more sweeps (maxiter, now 500), another sor-parameter (now 1.99, between 1 and 2) or "
         "adaptive relaxation (a sor-parameter of 0 or below)"},
        {50, 1.5, false, "give it more sweeps (maxiter, now 50), another sor-parameter (now 1.5"},
        {50, 0.0, true,
         "give it more sweeps (maxiter, now 50), or a fixed relaxation factor (a sor-parameter between 1 and "
         "2) "
         "in place of the adaptive one"},
    };
    for (const Case& c : cases)
    {
        const std::string text = gwsolve::UnconvergedCureText(c.maxIterations, c.sor, c.adaptive);
        EXPECT_EQ(text.rfind(c.expected, 0), 0u) << text;
    }
}

// A run of few sweeps is told to sweep more first, with a maxiter to try: its
// first sweeps change the heads by about as much at any factor (the example
// at one sweep stops every solve 592 to 603 times its bound at 1, 1.2, 1.5,
// 1.8 and adaptively). A factor nearer 1 follows only where it changes the
// sweeps (a fixed factor other than 1, more than one sweep); a factor of 1 is
// never sent to another factor between 1 and 2 (one nearer 1 is no cure it
// has not), and with many sweeps it is sent above 1. Before, one and two
// sweeps at 1.5 named a factor nearer 1 first, and a factor of 1 "another
// sor-parameter (now 1, between 1 and 2)".
TEST(GroundwaterSolver, UnconvergedCuresOfFewSweepsNameMoreSweepsFirst)
{
    EXPECT_EQ(gwsolve::SweepsToTry(0), 10);  // 0 makes one sweep
    EXPECT_EQ(gwsolve::SweepsToTry(1), 10);
    EXPECT_EQ(gwsolve::SweepsToTry(2), 20);
    EXPECT_EQ(gwsolve::SweepsToTry(INT_MAX / 3), INT_MAX);
    struct Case
    {
        int maxIterations;
        double sor;
        bool adaptive;
        const char* text;  // the whole text, or its beginning ending in "..."
    };
    const std::string firstSweeps =
        "; the first sweeps of a solve change the heads by about as much at any "
        "relaxation factor";
    const Case cases[] = {
        {1, 1.5, false, "give it more sweeps: a maxiter of 10 or more (now 1)"},
        {1, 1.0, false, "give it more sweeps: a maxiter of 10 or more (now 1)"},
        {1, 0.0, true, "give it more sweeps: a maxiter of 10 or more (now 1)"},
        {0, 1.5, false, "give it more sweeps: a maxiter of 10 or more (now 0)"},
        {2, 1.0, false, "give it more sweeps: a maxiter of 20 or more (now 2)"},
        {2, 0.0, true, "give it more sweeps: a maxiter of 20 or more (now 2)"},
        {9, 1.0, false, "give it more sweeps: a maxiter of 90 or more (now 9)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gwsolve::UnconvergedCureText(c.maxIterations, c.sor, c.adaptive), c.text + firstSweeps);
    EXPECT_EQ(gwsolve::UnconvergedCureText(2, 1.5, false),
              "give it more sweeps: a maxiter of 20 or more (now 2)" + firstSweeps +
                  "; then a sor-parameter nearer 1 (now 1.5)");
    EXPECT_EQ(gwsolve::UnconvergedCureText(3, 0.2, false),
              "give it more sweeps: a maxiter of 30 or more (now 3)" + firstSweeps +
                  "; then a sor-parameter nearer 1 (now 0.2)");
    // a factor whose rate cannot shrink the change tenfold even over the
    // sweeps to try: with the more sweeps at one sweep (neither alone lowers
    // the example's count at 1.99: 128 of 128 solves at 10 sweeps), first
    // at more
    EXPECT_EQ(
        gwsolve::UnconvergedCureText(1, 1.99, false)
            .rfind(
                "give it more sweeps: a maxiter of 10 or more (now 1) with a sor-parameter nearer 1 (at 1.99 "
                "the "
                "sweeps shrink the largest head change by a factor of 0.99 per sweep at best in the long run "
                "(the distance of the sor-parameter from 1), 0.904 over 10 sweeps)",
                0),
        0u);
    EXPECT_EQ(
        gwsolve::UnconvergedCureText(5, 1.99, false).rfind("give it a sor-parameter nearer 1: at 1.99", 0),
        0u);
    // ten sweeps are many: the factors' long-run rates decide
    EXPECT_EQ(
        gwsolve::UnconvergedCureText(10, 1.0, false),
        "give it more sweeps (maxiter, now 10), over-relaxation (a sor-parameter above 1 and below 2, now "
        "1) or adaptive relaxation (a sor-parameter of 0 or below)");
    EXPECT_EQ(
        gwsolve::UnconvergedCureText(10, 1.9, false).rfind("give it a sor-parameter nearer 1: at 1.9", 0),
        0u);
}
