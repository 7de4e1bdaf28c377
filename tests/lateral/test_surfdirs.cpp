// Surface flow directions: cell kinds, slope and aspect, outflow shares of the
// aspect and drop splits, the stability count, and the plan curvature grid.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lateral/surfdirs.h"
#include "surfflow_fixture.h"

namespace surfdirstest
{
using namespace surfflow;
// the no-data value of the surface grids, before any other of that name
using surfflow_test::Grid;
using surfflow_test::InteriorWindow;

namespace
{
SurfaceFlowSettings Settings(int method, double cellSize = 10.0)
{
    SurfaceFlowSettings s;
    s.method = method;
    s.cellSize = cellSize;
    return s;
}

// SlopeAspect and FlowDirectionWeights of one cell of a grid, as the
// velocity pass runs them.
struct Directions
{
    SlopeAspectResult sa;
    int kind = 0;
    DirectionWeights weights;
};

Directions CellDirections(const SurfaceGridView& grids, int row, int col, int method,
                          double planCurvature = 0.0, int n = 0, const DirectionWeights* previous = nullptr)
{
    const SurfaceFlowSettings s = Settings(method);
    CellWindow w;
    FillWindow(grids, row, col, w);
    Directions d;
    d.sa = SlopeAspect(s, w);
    d.kind = d.sa.kind;
    if (previous) d.weights = *previous;
    FlowDirectionWeights(s, w, planCurvature, n, d.sa.slope, d.sa.aspect, 0.0, d.kind, d.weights);
    return d;
}

SurfaceGridView View(Grid& zone, Grid& elevation, Grid* head = nullptr)
{
    SurfaceGridView v;
    v.nrows = zone.Nrows();
    v.ncols = zone.Ncols();
    v.zone = zone.Rows();
    v.elevation = elevation.Rows();
    v.head = head ? head->Rows() : nullptr;
    return v;
}
}  // namespace

// Interior cell with aspect exactly east: the flow spreads to north-east and
// south-east where the plan curvature is 0 or less, and stays east otherwise.
TEST(FlowDirectionWeights, AspectEastSpreadsWhereThePlanCurvatureIsNotPositive)
{
    // N, NE, E, SE, S, SW, W, NW around a cell at 10 m: the east side lower
    const CellWindow w = InteriorWindow(10.0, {10.0, 9.0, 9.0, 9.0, 10.0, 10.5, 10.5, 10.5});
    const double main = 1.0 / (1.0 + std::sqrt(2.0));
    const double side = (1.0 / std::sqrt(2.0)) / (1.0 + std::sqrt(2.0));
    for (int method : {1, 3})
    {
        for (double curvature : {0.0, -0.02})
        {
            int kind = kInteriorCell;
            DirectionWeights dw;
            FlowDirectionWeights(Settings(method), w, curvature, 0, 0.1, 90.0, 0.0, kind, dw);
            SCOPED_TRACE("method " + std::to_string(method) + " curvature " + std::to_string(curvature));
            EXPECT_NEAR(dw.share[3], main, 1e-4);
            EXPECT_NEAR(dw.share[3], 0.4142, 1e-4);
            EXPECT_NEAR(dw.share[2], side, 1e-4);
            EXPECT_NEAR(dw.share[4], side, 1e-4);
            EXPECT_NEAR(dw.share[2], 0.2929, 1e-4);
            EXPECT_NEAR(dw.share[2], dw.share[4], 1e-5);  // the degree factor 0.017453
            EXPECT_EQ(dw.mainDirection, 3);
            EXPECT_EQ(kind, kInteriorCell);
        }
        int kind = kInteriorCell;
        DirectionWeights dw;
        FlowDirectionWeights(Settings(method), w, 0.001, 0, 0.1, 90.0, 0.0, kind, dw);
        EXPECT_DOUBLE_EQ(dw.share[3], 1.0);
        EXPECT_DOUBLE_EQ(dw.share[2] + dw.share[4], 0.0);
    }
    // methods 2, 4 and 5 never spread
    for (int method : {2, 4, 5})
    {
        int kind = kInteriorCell;
        DirectionWeights dw;
        FlowDirectionWeights(Settings(method), w, -1.0, 0, 0.1, 90.0, 0.0, kind, dw);
        EXPECT_DOUBLE_EQ(dw.share[3], 1.0) << method;
        EXPECT_DOUBLE_EQ(dw.share[2] + dw.share[4], 0.0) << method;
    }
}

// Between two sectors the side away from the aspect gets the smaller share;
// a side leading to a higher neighbour loses its share and the rest is
// renormalised.
TEST(FlowDirectionWeights, SideSharesFollowTheAspectAndSkipHigherNeighbours)
{
    const CellWindow w = InteriorWindow(10.0, {10.0, 9.0, 9.0, 9.0, 10.0, 10.5, 10.5, 10.5});
    int kind = kInteriorCell;
    DirectionWeights dw;
    FlowDirectionWeights(Settings(1), w, 0.0, 0, 0.1, 80.0, 0.0, kind, dw);  // 10 degrees north of east
    EXPECT_EQ(dw.mainDirection, 3);
    // delta = -10 degrees: the clockwise side (south-east) takes the larger share
    EXPECT_NEAR(dw.share[4] / dw.share[2], std::cos(35 * 0.017453) / std::sin(35 * 0.017453), 1e-12);
    EXPECT_GT(dw.share[4], dw.share[2]);
    EXPECT_NEAR(dw.share[2] + dw.share[3] + dw.share[4], 1.0, 1e-12);

    CellWindow higherNe = w;
    higherNe.nbElevation[2] = 10.2;
    kind = kInteriorCell;
    DirectionWeights dw2;
    FlowDirectionWeights(Settings(1), higherNe, 0.0, 0, 0.1, 80.0, 0.0, kind, dw2);
    EXPECT_DOUBLE_EQ(dw2.share[2], 0.0);
    EXPECT_NEAR(dw2.share[3] / dw2.share[4], dw.share[3] / dw.share[4], 1e-12);
    EXPECT_NEAR(dw2.share[3] + dw2.share[4], 1.0, 1e-12);
    // an aspect of exactly 337.5 degrees lies between north-west and north
    kind = kInteriorCell;
    DirectionWeights dw3;
    FlowDirectionWeights(Settings(2), InteriorWindow(10.0, {9, 9, 9, 9, 9, 9, 9, 9}), 0.0, 0, 0.1, 337.5, 0.0,
                         kind, dw3);
    EXPECT_EQ(dw3.mainDirection, 1);
    EXPECT_DOUBLE_EQ(dw3.share[1], 1.0);
}

// The direction cases on small grids, each through SlopeAspect and
// FlowDirectionWeights as the velocity pass calls them.
TEST(FlowDirectionWeights, DirectionCases)
{
    struct Case
    {
        std::string name;
        int nrows, ncols;
        std::vector<double> zone, elevation;
        int row, col, method;
        int kind;                    // after FlowDirectionWeights
        int main;                    // main direction
        std::vector<double> shares;  // directions 1 to 8
    };
    const double nd = kNodata;
    const std::vector<Case> cases = {
        {"interior cell whose aspect directions lead uphill takes the drop split",
         3,
         3,
         {1, 1, 1, 1, 1, 1, 1, 1, 1},
         {11, 11, 11, 9, 10, 9, 11, 11, 11},
         2,
         2,
         1,
         kBorderCell,
         3,
         {0, 0, 0.5, 0, 0, 0, 0.5, 0}},
        {"same, method 2: the earlier of the two steepest",
         3,
         3,
         {1, 1, 1, 1, 1, 1, 1, 1, 1},
         {11, 11, 11, 9, 10, 9, 11, 11, 11},
         2,
         2,
         2,
         kBorderCell,
         3,
         {0, 0, 1, 0, 0, 0, 0, 0}},
        {"border cell, two equal steepest drops, method 2",
         2,
         3,
         {1, 1, 1, 1, 1, 1},
         {9, 10, 9, 10, 9.5, 10},
         1,
         2,
         2,
         kBorderCell,
         3,
         {0, 0, 1, 0, 0, 0, 0, 0}},
        {"border cell, two equal steepest drops, method 4",
         2,
         3,
         {1, 1, 1, 1, 1, 1},
         {9, 10, 9, 10, 9.5, 10},
         1,
         2,
         4,
         kBorderCell,
         3,
         {0, 0, 1, 0, 0, 0, 0, 0}},
        {"border cell, two equal steepest drops, method 5",
         2,
         3,
         {1, 1, 1, 1, 1, 1},
         {9, 10, 9, 10, 9.5, 10},
         1,
         2,
         5,
         kBorderCell,
         3,
         {0, 0, 1, 0, 0, 0, 0, 0}},
        {"border cell, drop split of method 1 by drop per distance",
         2,
         3,
         {1, 1, 1, 1, 1, 1},
         {9, 10, 9.5, 10, 9.5, 10},
         1,
         2,
         1,
         kBorderCell,
         7,
         {0, 0, 0.25, 0, 0.25, 0, 0.5, 0}},
        {"a drop of exactly 1e-5 gets no share",
         2,
         2,
         {1, 1, 1, 1},
         {1e-5, 0.0, 1.0, 1.0},
         1,
         1,
         1,
         kBorderCell,
         0,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a drop of 2e-5 gets the share",
         2,
         2,
         {1, 1, 1, 1},
         {2e-5, 0.0, 1.0, 1.0},
         1,
         1,
         1,
         kBorderCell,
         3,
         {0, 0, 1, 0, 0, 0, 0, 0}},
        {"a neighbour in zone 0 takes water but makes the cell a border cell",
         3,
         3,
         {1, 1, 1, 1, 1, 0, 1, 1, 1},
         {10.5, 10.5, 10.5, 10.5, 10, 9, 10.5, 10.5, 10.5},
         2,
         2,
         1,
         kBorderCell,
         3,
         {0, 0, 1, 0, 0, 0, 0, 0}},
        {"a neighbour without a zone takes no water",
         3,
         3,
         {1, 1, 1, 1, 1, nd, 1, 1, 1},
         {10.5, 10.5, 10.5, 10.5, 10, 9, 10.5, 10.5, 10.5},
         2,
         2,
         1,
         kBorderCell,
         0,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a cell without a lower neighbour keeps its water",
         3,
         3,
         {1, 1, 1, 1, 1, 1, 1, 1, 1},
         {11, 11, 11, 11, 10, 11, 11, 11, 11},
         2,
         2,
         1,
         kBorderCell,
         0,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"flat interior cell (slope 0) takes the drop split: nothing lower",
         3,
         3,
         {1, 1, 1, 1, 1, 1, 1, 1, 1},
         {10, 10, 10, 10, 10, 10, 10, 10, 10},
         2,
         2,
         1,
         kInteriorCell,
         0,
         {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Grid zone(c.nrows, c.ncols), elevation(c.nrows, c.ncols);
        for (int i = 0; i < c.nrows * c.ncols; ++i)
        {
            zone[1 + i / c.ncols][1 + i % c.ncols] = c.zone[static_cast<std::size_t>(i)];
            elevation[1 + i / c.ncols][1 + i % c.ncols] = c.elevation[static_cast<std::size_t>(i)];
        }
        const Directions d = CellDirections(View(zone, elevation), c.row, c.col, c.method);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.weights.mainDirection, c.main);
        for (int k = 1; k <= 8; ++k)
            EXPECT_NEAR(d.weights.share[k], c.shares[k - 1], 1e-12) << "direction " << k;
        EXPECT_EQ(d.weights.share[0], 0.0);  // no stability count in the first sub-time step
    }
}

// Slope and aspect: the first steepest direction; ties by central differences,
// a border cell's missing neighbours mirrored, a zone-0 neighbour not counted.
TEST(SlopeAspect, TiesTakeTheAspectOfCentralDifferences)
{
    const SurfaceFlowSettings s = Settings(1, 10.0);
    // unique steepest drop to the south-west
    SlopeAspectResult r = SlopeAspect(s, InteriorWindow(10.0, {9.8, 9.8, 9.8, 9.8, 9.8, 8.0, 9.8, 9.8}));
    EXPECT_EQ(r.kind, kInteriorCell);
    EXPECT_DOUBLE_EQ(r.aspect, 225.0);
    EXPECT_DOUBLE_EQ(r.slope, 2.0 / (1.414 * 10.0));
    // north and east tie: gx = gy = -1/L, aspect 45 (north-east), slope the drop rate
    r = SlopeAspect(s, InteriorWindow(10.0, {9.0, 10.0, 9.0, 10.0, 11.0, 10.0, 11.0, 10.0}));
    EXPECT_NEAR(r.aspect, 45.0, 1e-9);
    EXPECT_DOUBLE_EQ(r.slope, 0.1);
    // south tie with west: aspect 225
    r = SlopeAspect(s, InteriorWindow(10.0, {11.0, 10.0, 11.0, 10.0, 9.0, 10.0, 9.0, 10.0}));
    EXPECT_NEAR(r.aspect, 225.0, 1e-9);
    // gx = 0: aspect 180 when gy > 0, else 0
    r = SlopeAspect(s, InteriorWindow(10.0, {11.0, 10.5, 10.0, 9.0, 10.0, 9.0, 10.0, 10.5}));
    EXPECT_DOUBLE_EQ(r.aspect, 180.0);

    // A border cell (east neighbour in zone 0): slope an inclination in
    // degrees from the mirrored east level 2 * 10 - 10.5 = 9.5.
    CellWindow w = InteriorWindow(10.0, {10.5, 10.5, 9.0, 10.5, 10.5, 10.5, 10.5, 10.5});
    w.positive[3] = false;
    r = SlopeAspect(s, w);
    EXPECT_EQ(r.kind, kBorderCell);
    EXPECT_NEAR(r.aspect, 90.0, 1e-12);
    EXPECT_NEAR(r.slope, std::atan(1.0 / 20.0) * 57.29577951307855, 1e-12);
    // the same neighbour in zone 1: interior, drop rate toward it
    w.positive[3] = true;
    r = SlopeAspect(s, w);
    EXPECT_EQ(r.kind, kInteriorCell);
    EXPECT_DOUBLE_EQ(r.slope, 0.1);
    EXPECT_DOUBLE_EQ(r.aspect, 90.0);

    // A corner cell with nothing to compare: slope and aspect 0.
    CellWindow alone;
    alone.elevation = 5.0;
    r = SlopeAspect(s, alone);
    EXPECT_EQ(r.kind, kBorderCell);
    EXPECT_EQ(r.slope, 0.0);
    EXPECT_EQ(r.aspect, 0.0);
}

// Methods 3 to 5 compare water surfaces, methods 1 and 2 the ground.
TEST(SlopeAspect, WaterSurfaceMethodsAddTheDepths)
{
    CellWindow w = InteriorWindow(10.0, {9.9, 10.5, 10.5, 10.5, 10.5, 10.5, 10.5, 10.5}, 0.0);
    w.nbDepth[1] = 0.3;  // north lies lower, but its water surface is higher
    w.nbDepth[3] = 0.0;
    w.nbElevation[3] = 10.05;
    EXPECT_EQ(SlopeAspect(Settings(1), w).aspect, 0.0);
    EXPECT_EQ(SlopeAspect(Settings(2), w).aspect, 0.0);
    w.depth = 0.1;
    for (int method : {3, 4, 5}) EXPECT_EQ(SlopeAspect(Settings(method), w).aspect, 90.0) << method;
    w.river = true;
    const SlopeAspectResult river = SlopeAspect(Settings(3), w);
    EXPECT_EQ(river.kind, kRiverCell);
    int kind = river.kind;
    DirectionWeights dw;
    dw.share[3] = 0.25;
    EXPECT_FALSE(FlowDirectionWeights(Settings(3), w, 0.0, 1, 0.0, 0.0, 0.0, kind, dw));
    EXPECT_EQ(dw.share[3], 0.25);  // a river cell is left alone
}

// The stability count: directions whose share changed by at most 0.01 since
// the previous sub-time step; 0 in the first sub-time step of a call.
TEST(FlowDirectionWeights, StabilityCountToleratesChangesUpToOneHundredth)
{
    // border cell (row 1) with drops 0.309 east and 0.691 west: method 1
    // shares 0.309 and 0.691
    Grid zone(2, 3, 1.0);
    struct Case
    {
        double eastDrop;
        int n;
        int expected;
    };
    for (const Case& c : std::vector<Case>{{0.309, 1, 8}, {0.311, 1, 6}, {0.309, 0, 0}, {0.311, 5, 6}})
    {
        Grid elevation(2, 3, {10.0 - (1.0 - c.eastDrop), 10.0, 10.0 - c.eastDrop, 12, 12, 12});
        DirectionWeights previous;
        previous.share[3] = 0.300;
        previous.share[7] = 0.700;
        const Directions d = CellDirections(View(zone, elevation), 1, 2, 1, 0.0, c.n, &previous);
        EXPECT_NEAR(d.weights.share[3], c.eastDrop, 1e-9);
        EXPECT_EQ(d.weights.share[0], c.expected) << c.eastDrop << " n " << c.n;
    }
}

// Methods 1 and 2 find their directions from the ground alone, so the
// velocity pass keeps a cell's shares, main direction and kind after the
// first sub-time step: KeepDirectionWeights must give, bit for bit, what
// FlowDirectionWeights computes anew on a later sub-time step with other
// heads and storage. Method 5 follows the water surface, so there the
// directions of the later sub-time step differ and must not be kept.
TEST(FlowDirectionWeights, KeptDirectionsEqualRecomputedOnesWhereTheDepthDoesNotCount)
{
    Grid zone(4, 5, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, kNodata});
    Grid elevation(4, 5, {14.0, 13.2, 12.9, 13.1, 13.6, 13.0, 12.1, 11.7, 12.0, 12.8,
                          12.2, 11.0, 11.9, 10.6, 12.1, 11.9, 10.4, 10.1, 10.9, 9.0});
    Grid firstHead(4, 5, 0.0);
    Grid laterHead(4, 5, {0.0, 0.3, 0.0, 0.9, 0.0, 0.2, 0.0, 1.4, 0.0, 0.6,
                          0.0, 2.1, 0.0, 0.0, 0.7, 0.0, 0.0, 1.8, 0.0, 0.0});
    for (int method : {1, 2, 5})
    {
        const SurfaceFlowSettings s = Settings(method);
        int differing = 0;
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c)
            {
                if (zone.Rows()[r][c] == kNodata) continue;
                const double curvature = (r + c) % 2 ? -0.001 : 0.002;
                // first sub-time step: directions from the ground with the first heads
                CellWindow w0;
                FillWindow(View(zone, elevation, &firstHead), r, c, w0);
                const SlopeAspectResult sa0 = SlopeAspect(s, w0);
                int kind = sa0.kind;
                DirectionWeights first;
                const bool renewed =
                    FlowDirectionWeights(s, w0, curvature, 0, sa0.slope, sa0.aspect, 5.0, kind, first);
                if (!renewed) continue;
                // a later sub-time step with other heads and storage
                CellWindow w1;
                FillWindow(View(zone, elevation, &laterHead), r, c, w1);
                const SlopeAspectResult sa1 = SlopeAspect(s, w1);
                int recomputedKind = sa1.kind;
                DirectionWeights recomputed = first;
                FlowDirectionWeights(s, w1, curvature, 3, sa1.slope, sa1.aspect, 42.0, recomputedKind,
                                     recomputed);
                DirectionWeights kept = first;
                KeepDirectionWeights(w1, 3, 42.0, kept);
                bool same = recomputedKind == kind && kept.mainDirection == recomputed.mainDirection &&
                            kept.waterLevel == recomputed.waterLevel;
                for (int k = 0; k <= 8; ++k) same = same && kept.share[k] == recomputed.share[k];
                if (method == 5)
                {
                    differing += same ? 0 : 1;
                }
                else
                {
                    EXPECT_TRUE(same) << "method " << method << " row " << r << " column " << c;
                }
            }
        if (method == 5)
        {
            EXPECT_GT(differing, 0) << "method 5 follows the water surface";
        }
    }
}

TEST(FlowDirectionWeights, WaterLevelIsStorageAboveTheGround)
{
    int kind = kBorderCell;
    DirectionWeights dw;
    CellWindow w;
    w.elevation = 412.5;
    FlowDirectionWeights(Settings(1), w, 0.0, 0, 0.0, 0.0, 37.0, kind, dw);
    EXPECT_DOUBLE_EQ(dw.waterLevel, 412.537);
}

// Plan curvature of a quadratic surface: the window formula is exact for it,
// so it equals the analytic (z_xx z_y^2 - 2 z_xy z_x z_y + z_yy z_x^2) /
// (z_x^2 + z_y^2) at the centre (x east, y north).
TEST(Plancurvature, QuadraticSurfaceMatchesTheAnalyticCurvature)
{
    struct Surface
    {
        double a, b, c, d, e;  // z = a x^2 + b y^2 + c x y + d x + e y
    };
    const double L = 25.0;
    for (const Surface& s : std::vector<Surface>{{0.001, 0.0, 0.0, 0.0, -0.05},
                                                 {0.0, -0.002, 0.0, 0.03, 0.0},
                                                 {0.001, 0.0005, 0.0008, 0.02, -0.04}})
    {
        auto z = [&](double x, double y)
        { return 100.0 + s.a * x * x + s.b * y * y + s.c * x * y + s.d * x + s.e * y; };
        const double window[10] = {0,       z(-L, L), z(0, L),   z(L, L),  z(-L, 0),
                                   z(0, 0), z(L, 0),  z(-L, -L), z(0, -L), z(L, -L)};
        const double zx = s.d, zy = s.e, zxx = 2 * s.a, zyy = 2 * s.b, zxy = s.c;
        const double expected = (zxx * zy * zy - 2 * zxy * zx * zy + zyy * zx * zx) / (zx * zx + zy * zy);
        EXPECT_NEAR(PlanCurvatureOf(window, L), expected, 1e-12);
    }
    // a valley along y (contours converge): positive; a ridge: negative
    auto valley = [&](double x, double y) { return 0.002 * x * x - 0.05 * y; };
    const double v[10] = {0,
                          valley(-L, L),
                          valley(0, L),
                          valley(L, L),
                          valley(-L, 0),
                          valley(0, 0),
                          valley(L, 0),
                          valley(-L, -L),
                          valley(0, -L),
                          valley(L, -L)};
    EXPECT_GT(PlanCurvatureOf(v, L), 0.0);
    double ridge[10];
    for (int i = 0; i < 10; ++i) ridge[i] = -v[i];
    ridge[0] = 0;
    EXPECT_LT(PlanCurvatureOf(ridge, L), 0.0);
    // flat window
    const double flat[10] = {0, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    EXPECT_EQ(PlanCurvatureOf(flat, L), 0.0);
    double touching[10] = {0, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    touching[9] = kNodata;
    EXPECT_EQ(PlanCurvatureOf(touching, L), kNodata);
}

// A grid of 5 rows: rows 2 to 4 computed from their windows, the edge rows
// and columns filled from their neighbours in row order, a filled cell
// counting for the cells after it.
TEST(Plancurvature, EdgesAreFilledInRowOrder)
{
    const double L = 10.0;
    Grid elevation(5, 4), curvature(5, 4, 123.0);
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 4; ++c) elevation[r][c] = 100.0 - 2.0 * r + 0.3 * c * c + 0.1 * r * c;
    ComputePlancurvature(elevation.Rows(), curvature.Rows(), 5, 4, 1, 5, L);
    double computed[6][5] = {};
    for (int r = 2; r <= 4; ++r)
        for (int c = 2; c <= 3; ++c)
        {
            // the window by hand: north-west corner first, row by row
            const double z[10] = {0,
                                  elevation[r - 1][c - 1],
                                  elevation[r - 1][c],
                                  elevation[r - 1][c + 1],
                                  elevation[r][c - 1],
                                  elevation[r][c],
                                  elevation[r][c + 1],
                                  elevation[r + 1][c - 1],
                                  elevation[r + 1][c],
                                  elevation[r + 1][c + 1]};
            double fromGrid[10];
            GridWindow(elevation.Rows(), r, c, fromGrid);
            for (int i = 1; i <= 9; ++i) EXPECT_EQ(fromGrid[i], z[i]);
            computed[r][c] = PlanCurvatureOf(z, L);
            EXPECT_DOUBLE_EQ(curvature[r][c], computed[r][c]);
            EXPECT_NE(computed[r][c], 0.0);
        }
    // (1,1): only (2,2) is known then; (1,2): (1,1) already filled, (2,2), (2,3)
    EXPECT_DOUBLE_EQ(curvature[1][1], computed[2][2]);
    EXPECT_DOUBLE_EQ(curvature[1][2], (computed[2][2] + computed[2][2] + computed[2][3]) / 3.0);
    // every cell ends with a value
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_NE(curvature[r][c], kNodata) << r << "," << c;
    // (5,4), the last cell: its neighbours (4,3), (4,4) and (5,3) as they are at the end
    EXPECT_DOUBLE_EQ(curvature[5][4], (curvature[4][3] + curvature[4][4] + curvature[5][3]) / 3.0);
}

// A window touching a nodata elevation gives nodata, replaced by the mean of
// the valid neighbouring curvatures; the nodata cell itself and cells of
// another process stay as they are.
TEST(Plancurvature, WindowsTouchingNodataAreFilledFromTheirNeighbours)
{
    const double L = 20.0;
    Grid elevation(7, 7), curvature(7, 7), mpi(7, 7, 0.0);
    for (int r = 1; r <= 7; ++r)
        for (int c = 1; c <= 7; ++c)
            elevation[r][c] = 50.0 + 0.02 * r * r - 0.5 * c + 0.04 * c * c + 0.03 * r * c;
    elevation[2][2] = kNodata;
    mpi[7][7] = 1.0;  // another process
    ComputePlancurvature(elevation.Rows(), curvature.Rows(), 7, 7, 1, 7, L, mpi.Rows(), 0);
    EXPECT_EQ(curvature[2][2], kNodata);
    EXPECT_EQ(curvature[7][7], kNodata);
    // (3,3) touches (2,2): filled after (2,3), (2,4) and (3,2), before its
    // other neighbours change
    const double mean3 = (curvature[2][3] + curvature[2][4] + curvature[3][2] + curvature[3][4] +
                          curvature[4][2] + curvature[4][3] + curvature[4][4]) /
                         7.0;
    EXPECT_DOUBLE_EQ(curvature[3][3], mean3);
    // Cells whose neighbours are all nodata at their turn keep nodata: (1,1),
    // (1,2) and (2,1) next to the nodata elevation; every other one is filled.
    for (int r = 1; r <= 7; ++r)
        for (int c = 1; c <= 7; ++c)
        {
            const bool keeps =
                (r == 2 && c == 2) || (r == 7 && c == 7) || (r == 1 && c <= 2) || (r == 2 && c == 1);
            EXPECT_EQ(curvature[r][c] == kNodata, keeps) << r << "," << c;
        }

    // FillFromNeighbours without a valid neighbour keeps the value
    Grid lonely(1, 1, 3.5);
    FillFromNeighbours(lonely.Rows(), 1, 1, 1, 1);
    EXPECT_EQ(lonely[1][1], 3.5);
}

// Only the module's active rows are touched; the grid's first row becomes
// nodata only when the active rows begin there.
TEST(Plancurvature, OnlyTheActiveRowsAreComputed)
{
    Grid elevation(6, 4), curvature(6, 4, 7.0);
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 4; ++c) elevation[r][c] = 10.0 * r + c * c;
    ComputePlancurvature(elevation.Rows(), curvature.Rows(), 6, 4, 3, 4, 5.0);
    for (int c = 1; c <= 4; ++c)
    {
        EXPECT_EQ(curvature[1][c], 7.0);
        EXPECT_EQ(curvature[2][c], 7.0);
        EXPECT_EQ(curvature[5][c], 7.0);
        EXPECT_EQ(curvature[6][c], 7.0);
    }
    EXPECT_NE(curvature[3][2], 7.0);
    EXPECT_NE(curvature[3][1], kNodata);  // filled
}
}  // namespace surfdirstest
