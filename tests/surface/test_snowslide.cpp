// Snow slides: order of the cells, deposition limits, where sliding snow
// goes and that the pass keeps the snow of the catchment.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "kernel/memoryhandling.h"
#include "surface/snowslide.h"
#include "surface_test_helpers.h"

namespace
{
using surfacetest::ND;

// A 3 x 4 catchment, one zone (column 4 outside) unless a test changes it.
class SnowSlideTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : {"zone", "z", "total", "liquid", "solid", "input", "mobile", "deposition",
                                 "max", "orow", "ocol", "f1", "f2", "f3", "f4", "slope"})
            grids_[name].Allocate(mh_, 3, 4);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                G("zone")[r][c] = c <= 3 ? 1 : ND;
                G("z")[r][c] = 100.0 * (4 - r) + c;  // row 3 lowest
                G("max")[r][c] = 100.0;
                G("slope")[r][c] = 10.0;
            }
        g_.nrows = 3;
        g_.ncols = 4;
        g_.nodata = ND;
        g_.zone = G("zone");
        g_.total = G("total");
        g_.liquid = G("liquid");
        g_.solid = G("solid");
        g_.inputMass = G("input");
        g_.mobileMass = G("mobile");
        g_.deposition = G("deposition");
        g_.maxDeposition = G("max");
        g_.orderRow = G("orow");
        g_.orderCol = G("ocol");
        for (int k = 1; k <= 4; ++k) g_.slideFraction[k] = G("f" + std::to_string(k));
        g_.slope = G("slope");
        g_.minSlideSlope = 30;
        g_.slideMassFrac = 0.1;
    }

    double** G(const std::string& name) { return grids_[name].get(); }

    void Pack(int r, int c, double total, double liquid)
    {
        G("total")[r][c] = total;
        G("liquid")[r][c] = liquid;
        G("solid")[r][c] = total - liquid;
    }

    double Sum()
    {
        double s = 0;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) s += G("total")[r][c];
        return s;
    }

    void Run()
    {
        SnowSlideOrder(3, 4, ND, G("zone"), G("z"), G("orow"), G("ocol"));
        SnowSlidePass(g_);
    }

    memory_handling mh_;
    std::map<std::string, OwnedMatrix> grids_;
    SnowSlideGrids g_;
};
}  // namespace

TEST_F(SnowSlideTest, OrderRunsFromTheLowestCellAndKeepsTiesInRowOrder)
{
    // rows 2 and 3 of column 1 .. 3 at the same height
    for (int c = 1; c <= 3; ++c) G("z")[2][c] = G("z")[3][c] = 50;
    G("z")[1][2] = 10;
    SnowSlideOrder(3, 4, ND, G("zone"), G("z"), G("orow"), G("ocol"));
    const int expected[][2] = {{1, 2}, {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {1, 1}, {1, 3}};
    int k = 0;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c, ++k)
        {
            SCOPED_TRACE(k);
            EXPECT_EQ(G("orow")[r][c], expected[k][0]);
            EXPECT_EQ(G("ocol")[r][c], expected[k][1]);
        }
    EXPECT_EQ(G("orow")[1][4], ND);
    EXPECT_EQ(G("ocol")[3][4], ND);
}

TEST_F(SnowSlideTest, DepositionLimitOfTheSlope)
{
    EXPECT_DOUBLE_EQ(MaxDepositionOfSlope(0, 55, 1), 1.0);
    EXPECT_DOUBLE_EQ(MaxDepositionOfSlope(27.5, 55, 2), 1.0);
    EXPECT_DOUBLE_EQ(MaxDepositionOfSlope(55, 55, 2), 0.0);
    EXPECT_DOUBLE_EQ(MaxDepositionOfSlope(70, 55, 2), 0.0);
    EXPECT_DOUBLE_EQ(MaxDepositionOfSlope(0, 0, 2), 0.0);  // a limit slope of 0: nothing settles
}

TEST_F(SnowSlideTest, SteepCellPassesASliceOfItsSnowDownhill)
{
    // the cell in the middle slides: three quarters down, a quarter to the left
    Pack(2, 2, 100, 10);
    G("slope")[2][2] = 35;
    G("f4")[2][2] = 3;
    G("f2")[2][2] = 1;
    Pack(3, 2, 20, 0);
    Run();
    EXPECT_DOUBLE_EQ(G("input")[2][2], 10.0);
    EXPECT_DOUBLE_EQ(G("total")[2][2], 90.0);
    EXPECT_DOUBLE_EQ(G("liquid")[2][2], 9.0);
    EXPECT_DOUBLE_EQ(G("solid")[2][2], 81.0);
    EXPECT_DOUBLE_EQ(G("deposition")[3][2], 7.5);
    EXPECT_DOUBLE_EQ(G("deposition")[2][1], 2.5);
    EXPECT_DOUBLE_EQ(G("total")[3][2], 27.5);
    EXPECT_DOUBLE_EQ(G("solid")[2][1], 2.5);  // a bare cell gets solid snow
    EXPECT_DOUBLE_EQ(G("liquid")[2][1], 0.0);
    EXPECT_DOUBLE_EQ(G("mobile")[2][2], 0.0);
    EXPECT_NEAR(Sum(), 120.0, 1e-12);
    // step grids outside the zones are nodata
    EXPECT_EQ(G("input")[1][4], ND);
}

TEST_F(SnowSlideTest, SlopeAtTheMinimumSlidesAndBelowItDoesNot)
{
    Pack(1, 1, 50, 0);
    G("slope")[1][1] = 30;
    G("f4")[1][1] = 1;
    Pack(1, 2, 50, 0);
    G("slope")[1][2] = 29.999;
    G("f4")[1][2] = 1;
    G("slope")[3][3] = 50;
    Run();
    EXPECT_DOUBLE_EQ(G("input")[1][1], 5.0);
    EXPECT_DOUBLE_EQ(G("deposition")[2][1], 5.0);
    EXPECT_DOUBLE_EQ(G("input")[1][2], 0.0);
    EXPECT_DOUBLE_EQ(G("deposition")[2][2], 0.0);
    // a steep cell without snow starts nothing
    EXPECT_DOUBLE_EQ(G("input")[3][3], 0.0);
}

TEST_F(SnowSlideTest, SnowBeyondTheLimitMovesOnOrStaysWhereItCannotGo)
{
    // (1,1) slides down onto (2,1), which takes 2 mm and has no way on: the
    // rest stays there as mobile snow and is added to its storage
    Pack(1, 1, 100, 0);
    G("slope")[1][1] = 40;
    G("f4")[1][1] = 1;
    G("max")[2][1] = 2;
    Run();
    EXPECT_DOUBLE_EQ(G("deposition")[2][1], 2.0);
    EXPECT_DOUBLE_EQ(G("mobile")[2][1], 8.0);
    EXPECT_DOUBLE_EQ(G("total")[2][1], 10.0);
    EXPECT_NEAR(Sum(), 100.0, 1e-12);

    // the lower cell was treated before: what reaches it is not passed on
    // in this step even with a slide fraction of its own
    SetUp();
    Pack(1, 1, 100, 0);
    G("slope")[1][1] = 40;
    G("f4")[1][1] = 1;
    G("max")[2][1] = 0;
    G("f4")[2][1] = 1;
    G("slope")[2][1] = 40;
    Run();
    EXPECT_DOUBLE_EQ(G("mobile")[2][1], 10.0);
    EXPECT_DOUBLE_EQ(G("deposition")[3][1], 0.0);
    EXPECT_DOUBLE_EQ(G("total")[2][1], 10.0);
}

TEST_F(SnowSlideTest, NoSlideIntoAnotherZoneOrOutOfTheGrid)
{
    G("zone")[3][2] = 2;
    Pack(2, 2, 100, 20);
    G("slope")[2][2] = 60;
    G("f4")[2][2] = 1;  // towards the other zone
    Pack(1, 3, 40, 0);
    G("slope")[1][3] = 60;
    G("f1")[1][3] = 1;  // out of the grid
    G("f3")[1][3] = 1;  // outside the catchment
    Run();
    // all weights 0: the slice stays as mobile snow and goes back home
    EXPECT_DOUBLE_EQ(G("input")[2][2], 10.0);
    EXPECT_DOUBLE_EQ(G("mobile")[2][2], 10.0);
    EXPECT_DOUBLE_EQ(G("deposition")[3][2], 0.0);
    EXPECT_NEAR(G("total")[2][2], 100.0, 1e-12);
    EXPECT_NEAR(G("liquid")[2][2], 20.0, 1e-12);
    EXPECT_NEAR(G("total")[1][3], 40.0, 1e-12);
    EXPECT_EQ(G("total")[1][4], 0.0);
}

TEST_F(SnowSlideTest, PassKeepsTheSnowOfTheCatchment)
{
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
        {
            Pack(r, c, 10.0 * r + 3 * c, 0.5 * c);
            G("slope")[r][c] = 25.0 + 5 * ((r * 7 + c * 3) % 4);
            G("max")[r][c] = (r + c) % 3;
            for (int k = 1; k <= 4; ++k) G("f" + std::to_string(k))[r][c] = (r + 2 * c + k) % 3;
        }
    const double before = Sum();
    for (int step = 0; step < 20; ++step) Run();
    EXPECT_NEAR(Sum(), before, 1e-9);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
        {
            EXPECT_NEAR(G("solid")[r][c] + G("liquid")[r][c], G("total")[r][c], 1e-9);
            EXPECT_GE(G("liquid")[r][c], 0.0);
        }
}

// On a partly glacierized cell the snow of each part slides by the part's
// share of the cell, and snow that arrives goes into both parts: the snow of
// the catchment, each part weighted by its share, is kept.
TEST_F(SnowSlideTest, SlideBalanceWithGlacierizedCells)
{
    for (const char* name : {"v", "gtotal", "gliquid", "gsolid"}) grids_[name].Allocate(mh_, 3, 4);
    g_.glacierFraction = G("v");
    g_.glacierTotal = G("gtotal");
    g_.glacierLiquid = G("gliquid");
    g_.glacierSolid = G("gsolid");
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
        {
            G("slope")[r][c] = 35.0;
            G("f4")[r][c] = 1.0;                                      // everything slides down the rows
            G("v")[r][c] = r == 1 ? 0.25 * c : (r == 2 ? 2.0 : 0.0);  // above 1 counts as 1
            Pack(r, c, 10.0 * r, 1.0);
            G("gtotal")[r][c] = G("v")[r][c] > 0.0 ? 40.0 : 0.0;
            G("gliquid")[r][c] = G("v")[r][c] > 0.0 ? 4.0 : 0.0;
            G("gsolid")[r][c] = G("gtotal")[r][c] - G("gliquid")[r][c];
        }
    G("max")[2][2] = 0.0;
    const auto cellSnow = [&]
    {
        double s = 0.0;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c)
            {
                const double v = std::min(1.0, std::max(0.0, G("v")[r][c]));
                s += (1.0 - v) * G("total")[r][c] + v * G("gtotal")[r][c];
            }
        return s;
    };
    const double before = cellSnow();
    Run();
    EXPECT_NEAR(cellSnow(), before, 1e-9);
    // the top row (nothing arrives there): 10 % of each part leaves, by the part's share
    EXPECT_DOUBLE_EQ(G("input")[1][1], 10.0 * 0.1 * 0.75 + 40.0 * 0.1 * 0.25);
    EXPECT_DOUBLE_EQ(G("input")[1][3], 10.0 * 0.1 * 0.25 + 40.0 * 0.1 * 0.75);
    EXPECT_DOUBLE_EQ(G("total")[1][3], 9.0);
    EXPECT_DOUBLE_EQ(G("gtotal")[1][3], 36.0);
    EXPECT_DOUBLE_EQ(G("gliquid")[1][3] + G("gsolid")[1][3], G("gtotal")[1][3]);
    // an all-glacier cell slides and takes snow on its glacier part only
    EXPECT_DOUBLE_EQ(G("input")[2][2], 4.0);
    EXPECT_DOUBLE_EQ(G("total")[2][2], 20.0);
    EXPECT_GT(G("gtotal")[2][1], 36.0);
    // a cell without glacier keeps no glacier snow
    EXPECT_EQ(G("gtotal")[3][1], 0.0);
}
