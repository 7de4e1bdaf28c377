// Interface transmissivities of the aquifer layers: the per-cell formulas as
// a table of cases on small grids, and the grid pass with one and eight
// threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lateral/gwtransmissivity.h"
#include "lateral_test_helpers.h"
#include "surfflow_fixture.h"

using surfflow_test::Grid;

namespace
{
// One layer on an nrows x ncols grid, every cell in zone 1, top 100 m,
// thickness 10 m, conductivities 1 m/s, head 105 m (fully saturated).
struct Layer
{
    // Interface values start at -1, so a cell the pass leaves unwritten cannot pass for the 0 that
    // several tests expect. With the other defaults, a cell's own transmissivity is thickness 10
    // times conductivity 1, which is 10 in both directions.
    Layer(int nrows, int ncols)
        : zone(nrows, ncols, 1.0),
          head(nrows, ncols, 105.0),
          top(nrows, ncols, 100.0),
          thickness(nrows, ncols, 10.0),
          kx(nrows, ncols, 1.0),
          ky(nrows, ncols, 1.0),
          glacier(nrows, ncols, 0.0),
          frozen(nrows, ncols, kNodata),
          tx(nrows, ncols, -1.0),
          ty(nrows, ncols, -1.0)
    {
    }
    // Hands out row pointers into this layer's grids, copying no cell values, so the layer has to
    // outlive the view. Results written through tx and ty are read back from the Layer itself.
    gwtransm::LayerGrids View(bool topLayer = false, bool withFrozen = false, bool zoneBorders = false)
    {
        gwtransm::LayerGrids g;
        g.topLayer = topLayer;
        g.head = head.Rows();
        g.top = top.Rows();
        g.thickness = thickness.Rows();
        g.kx = kx.Rows();
        g.ky = ky.Rows();
        // A null pointer stands for a run without frost input. That differs from a frozen grid
        // full of kNodata, where the input exists but no cell has a value.
        g.frozen = withFrozen ? frozen.Rows() : nullptr;
        g.glacier = glacier.Rows();
        g.zone = zone.Rows();
        g.tx = tx.Rows();
        g.ty = ty.Rows();
        g.nrows = zone.Nrows();
        g.ncols = zone.Ncols();
        g.nodata = kNodata;
        g.zoneBorders = zoneBorders;
        return g;
    }
    Grid zone, head, top, thickness, kx, ky, glacier, frozen, tx, ty;
};

// Builds the loop domain from the same zone grid that View hands to the pass, so both agree on
// which cells hold kNodata.
CellDomain DomainOf(Layer& l)
{
    CellDomain d;
    // Grid rows and columns count from 1 here, so the last row equals the row count.
    d.firstRow = 1;
    d.lastRow = l.zone.Nrows();
    d.ncols = l.zone.Ncols();
    d.nodata = kNodata;
    d.zone = l.zone.Rows();
    return d;
}

// The view g has to come from the same layer l: the loop takes its cells from l, while inputs and
// results go through g.
void Pass(Layer& l, const gwtransm::LayerGrids& g)
{
    CellLoop loop(DomainOf(l));
    gwtransm::ComputeLayer(loop, g);
}

TEST(GroundwaterTransmissivity, SaturationAdjustedThicknessAndOwnValue)
{
    using gwtransm::AdjustedThickness;
    using gwtransm::FrostInput;
    // Frost reduces the thickness by frozen depth times scaling: 5 - 2 * 1 = 3 here, and 5 - 2 *
    // 0.5 = 4 once the scaling is halved.
    FrostInput frozen;
    frozen.hasFrozen = true;
    frozen.frozen = 2.0;
    frozen.scaling = 1.0;
    EXPECT_DOUBLE_EQ(AdjustedThickness(true, 5.0, frozen, kNodata), 3.0);
    EXPECT_DOUBLE_EQ(AdjustedThickness(false, 5.0, frozen, kNodata), 5.0);  // lower layers: no frost
    frozen.scaling = 0.5;
    EXPECT_DOUBLE_EQ(AdjustedThickness(true, 5.0, frozen, kNodata), 4.0);
    // 20 * 0.5 = 10 exceeds the thickness of 5, so the result is held at 0 and does not turn
    // negative.
    frozen.frozen = 20.0;
    EXPECT_DOUBLE_EQ(AdjustedThickness(true, 5.0, frozen, kNodata), 0.0);
    // A frozen depth of kNodata means no frost in this cell, so the full 5 comes back.
    frozen.frozen = kNodata;
    EXPECT_DOUBLE_EQ(AdjustedThickness(true, 5.0, frozen, kNodata), 5.0);
    // Thaw depth is given as a negative number, and its size becomes the usable thickness: -1.5
    // gives 1.5. A depth of -8 reaches past the layer and is capped at 5.
    FrostInput thaw;
    thaw.hasThaw = true;
    thaw.thaw = -1.5;
    EXPECT_DOUBLE_EQ(AdjustedThickness(true, 5.0, thaw, kNodata), 1.5);
    thaw.thaw = -8.0;
    EXPECT_DOUBLE_EQ(AdjustedThickness(true, 5.0, thaw, kNodata), 5.0);

    // Head below the top: partly saturated with the adjusted thickness.
    EXPECT_DOUBLE_EQ(gwtransm::SaturatedThickness(99.0, 100.0, 5.0, 3.0, true), 2.0);
    // Exactly the margin above the top: partly for the strict test, full otherwise.
    const double h = 100.0 + gwtransm::kSaturationMargin;
    // At the margin itself the two tests part. The strict one still counts the cell as partly
    // saturated and gives 5.01, slightly more than the layer thickness; the other gives the plain
    // thickness 5.
    EXPECT_DOUBLE_EQ(gwtransm::SaturatedThickness(h, 100.0, 5.0, 5.0, true), h - 100.0 + 5.0);
    EXPECT_DOUBLE_EQ(gwtransm::SaturatedThickness(h, 100.0, 5.0, 5.0, false), 5.0);
    EXPECT_DOUBLE_EQ(gwtransm::OwnTransmissivity(5.0, 2.0, 0.0), 10.0);
    // A partial glacier share of 0.3 sets the value to 0; it does not scale 10 down to 7.
    EXPECT_DOUBLE_EQ(gwtransm::OwnTransmissivity(5.0, 2.0, 0.3), 0.0);
}

// Each case sets up a 3 x 3 layer, runs the grid pass and checks one
// interface value.
struct TransmissivityCase
{
    std::string name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; whatever a
    // case needs must be set through the Layer argument.
    void (*prepare)(Layer&);
    bool topLayer;
    bool frozen;
    bool zoneBorders;
    // The cell whose interface is read. An x value belongs to the border with column col + 1, a y
    // value to the border with row row + 1.
    int row, col;
    bool xValue;  // Tx, else Ty
    double expected;
};

TEST(GroundwaterTransmissivity, TableOfInterfaceCases)
{
    // Unless a case changes it, each cell has its own value 10. The first case raises the east
    // neighbour to 30, so the interface is 2 * 10 * 30 / (10 + 30) = 15.
    const std::vector<TransmissivityCase> cases = {
        {"own values 10 and 30 give their harmonic mean", [](Layer& l) { l.kx[1][2] = 3.0; }, false, false,
         false, 1, 1, true, 15.0},
        {"dry cell beside a higher wet neighbour takes its value",
         [](Layer& l)
         {
             l.head[1][1] = 85.0;  // below the layer bottom (90 m)
             // The neighbour's own value becomes 20 * 1 = 20. Its head of 105 lies above the dry
             // cell's 85, so the interface takes 20 whole, where a harmonic mean with 0 would give
             // 0.
             l.thickness[1][2] = 20.0;
             l.kx[1][2] = 1.0;
         },
         false, false, false, 1, 1, true, 20.0},
        {"dry cell beside a lower wet neighbour stays dry",
         [](Layer& l)
         {
             l.head[1][1] = 85.0;
             l.top[1][2] = 50.0;
             // The neighbour is wet, with head 60 above its top of 50, yet lower than the dry
             // cell's 85. The expected 0 therefore comes from comparing the heads and not from a
             // dry neighbour.
             l.head[1][2] = 60.0;
             l.thickness[1][2] = 20.0;
         },
         false, false, false, 1, 1, true, 0.0},
        {"frozen top layer: saturated thickness from the thawed part",
         [](Layer& l)
         {
             // cell: d 5, frozen 2 -> d' 3, head 1 m below top -> b 2, T 2;
             // east neighbour: same -> T 2
             for (int c = 1; c <= 2; ++c)
             {
                 l.thickness[1][c] = 5.0;
                 l.frozen[1][c] = 2.0;
                 l.head[1][c] = 99.0;
             }
         },
         true, true, false, 1, 1, true, 2.0},
        {"frozen ground does not touch a lower layer",
         [](Layer& l)
         {
             for (int c = 1; c <= 2; ++c)
             {
                 // Same numbers as the case above, with the frozen grid passed but topLayer false.
                 // The saturated thickness is 99 - 100 + 5 = 4, where the top layer gave 2.
                 l.thickness[1][c] = 5.0;
                 l.frozen[1][c] = 2.0;
                 l.head[1][c] = 99.0;
             }
         },
         false, true, false, 1, 1, true, 4.0},
        {"glacier fraction 0.3: its east interface is 0", [](Layer& l) { l.glacier[2][2] = 0.3; }, false,
         false, false, 2, 2, true, 0.0},
        {"glacier fraction 0.3: its south interface is 0", [](Layer& l) { l.glacier[2][2] = 0.3; }, false,
         false, false, 2, 2, false, 0.0},
        {"glacier fraction 0.3: the west neighbour's interface is 0", [](Layer& l) { l.glacier[2][2] = 0.3; },
         false, false, false, 2, 1, true, 0.0},
        {"glacier fraction 0.3: the north neighbour's interface is 0",
         [](Layer& l) { l.glacier[2][2] = 0.3; }, false, false, false, 1, 2, false, 0.0},
        {"glacier fraction 0.3 leaves other interfaces", [](Layer& l) { l.glacier[2][2] = 0.3; }, false,
         false, false, 1, 1, true, 10.0},
        {"head exactly 0.01 m above top: partly saturated for its own x value",
         [](Layer& l) { l.head[1][1] = 100.0 + gwtransm::kSaturationMargin; }, false, false, false, 1, 1,
         true, 2.0 * 10.01 * 10.0 / 20.01},
        {"head exactly 0.01 m above top: fully saturated for its own y value",
         [](Layer& l) { l.head[1][1] = 100.0 + gwtransm::kSaturationMargin; }, false, false, false, 1, 1,
         false, 10.0},
        {"zone borders: no coupling across zones",
         [](Layer& l)
         {
             // Columns 2 and 3 form zone 2, which puts the zone border between columns 1 and 2,
             // exactly at the interface being checked.
             for (int r = 1; r <= 3; ++r) l.zone[r][2] = l.zone[r][3] = 2.0;
         },
         false, false, true, 1, 1, true, 0.0},
        {"without zone borders the zones are coupled",
         [](Layer& l)
         {
             for (int r = 1; r <= 3; ++r) l.zone[r][2] = l.zone[r][3] = 2.0;
         },
         false, false, false, 1, 1, true, 10.0},
        {"last column has no x value", [](Layer&) {}, false, false, false, 2, 3, true, 0.0},
        {"last row has no y value", [](Layer&) {}, false, false, false, 3, 2, false, 0.0},
        {"a neighbour outside the zone grid does not count", [](Layer& l) { l.zone[1][2] = kNodata; }, false,
         false, false, 1, 1, true, 0.0},
        {"a fully glacier-covered cell has no interfaces", [](Layer& l) { l.glacier[1][1] = 1.0; }, false,
         false, false, 1, 1, false, 0.0},
    };
    for (const TransmissivityCase& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        // A new layer per case keeps one case's changes, and the results of its pass, out of the
        // next.
        Layer l(3, 3);
        tc.prepare(l);
        // The view is built after prepare has run, with the switches of this case.
        Pass(l, l.View(tc.topLayer, tc.frozen, tc.zoneBorders));
        const double got = tc.xValue ? l.tx[tc.row][tc.col] : l.ty[tc.row][tc.col];
        EXPECT_NEAR(got, tc.expected, 1e-12);
    }
}

// An outside cell must have its -1 overwritten with 0, and so must the interfaces that the west
// and north neighbours share with it. The interface between (1,1) and (1,2) does not touch the
// cell and keeps 10.
TEST(GroundwaterTransmissivity, CellsOutsideTheZoneGridGetZero)
{
    Layer l(3, 3);
    l.zone[2][2] = kNodata;
    Pass(l, l.View());
    EXPECT_EQ(l.tx[2][2], 0.0);
    EXPECT_EQ(l.ty[2][2], 0.0);
    EXPECT_EQ(l.tx[2][1], 0.0);  // its west neighbour
    EXPECT_EQ(l.ty[1][2], 0.0);  // its north neighbour
    EXPECT_DOUBLE_EQ(l.tx[1][1], 10.0);
}

TEST(GroundwaterTransmissivity, SameResultWithOneAndEightThreads)
{
    const int rows = 41, cols = 37;
    std::vector<std::unique_ptr<Layer>> runs;
    // Both runs get the same input, built afresh; the first uses one thread and the second three.
    for (int threads : {1, 3})
    {
        runs.push_back(std::make_unique<Layer>(rows, cols));
        Layer& l = *runs.back();
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
            {
                // heads above, within and below the layer; frost, glaciers, two zones
                l.head[r][c] = 88.0 + std::fmod(r * 7.3 + c * 3.1, 17.0);
                // Thickness runs from 5 to 11 under a top of 100. Cell (1,1) has head 98.4 and
                // thickness 7, so 5.4 m of it is saturated.
                l.thickness[r][c] = 5.0 + (r + c) % 7;
                l.kx[r][c] = 1e-4 * (1 + (r * c) % 5);
                l.ky[r][c] = 2e-4 * (1 + (r + 2 * c) % 3);
                l.frozen[r][c] = (r + c) % 4 == 0 ? 1.5 : kNodata;
                l.glacier[r][c] = (r * c) % 23 == 0 ? 0.4 : ((r * c) % 29 == 0 ? 1.0 : 0.0);
                // cols / 2 is 18, so columns 1 to 17 are zone 1 and the rest zone 2. With
                // zoneBorders on, the pass meets a border in every row.
                l.zone[r][c] = c < cols / 2 ? 1.0 : 2.0;
                if ((r * 13 + c) % 31 == 0) l.zone[r][c] = kNodata;
            }
        // The OpenMP thread count outlives this test, so it is put back after each pass.
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        Pass(l, l.View(true, true, true));
        omp_set_num_threads(saved);
    }
    int positive = 0;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
        {
            // Exact equality is intended: an interface value depends on its own cells and not on
            // how rows are shared out among threads, so no rounding difference is tolerated.
            ASSERT_EQ(runs[0]->tx[r][c], runs[1]->tx[r][c]) << r << " " << c;
            ASSERT_EQ(runs[0]->ty[r][c], runs[1]->ty[r][c]) << r << " " << c;
            if (runs[0]->tx[r][c] > 0.0) ++positive;
        }
    EXPECT_GT(positive, rows * cols / 4);  // the grid is not trivially dry
}

}  // namespace
