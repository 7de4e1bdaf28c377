// Region weight grids: own region and the nearest two others within the
// transition distance, and their weights.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kernel/stringformat.h"
#include "setup_test_util.h"

using setuptest::GeometryFixture;
using setuptest::N;
using setuptest::Rows;

namespace
{
// Prepares a configuration that needs only Make() to produce weights. The constructor sets and
// ranks the zones, then points the configuration at a one-section control file. A test that wants
// its own regions must put a "regression_regions" grid before calling Make(); without one, a
// single region is made from the zones.
struct RegionFixture : GeometryFixture
{
    RegionFixture(const Rows& zones, double transition, double cellSize = 1.0)
    {
        SetZones(zones, cellSize);
        Rank();
        // std::to_string writes fixed notation with six decimals, so 4.0 becomes "4.000000" and
        // even -1e30 is written out with all its integer digits. A distance finer than six
        // decimals would not survive the round trip.
        config->SetControlFilePath(dir.Write(
            "run.ctl",
            "[region_transition_distance]\n" + std::to_string(transition) + " # cell-size units\n"));
    }
    // Gives the result as a code, 0 for success, so that the failure tests can compare it with 17,
    // 28 or 3 and still look at the log afterwards.
    int Make()
    {
        return configtest::CodeOf([&] { config->MakeRegionWeightGrids(); });
    }
};
}  // namespace

TEST(RegionWeights, WithoutRegionGridOneRegionWithWeightOne)
{
    // Two zone codes are used on purpose: both must end up in region 1, which shows that the
    // created region does not follow the zones.
    RegionFixture f({{1, 1, N}, {N, 2, 2}}, 2.0);
    const int before = f.config->standardGridCount;
    ASSERT_EQ(f.Make(), 0) << f.log.Screen();
    EXPECT_EQ(f.config->Setup().numRegions, 1);
    double** regions = f.Data("regression_regions");
    double** w1 = f.Data("regression_weights1");
    // ASSERT ends the test here if a grid is absent; the loops below would otherwise index a null
    // pointer.
    ASSERT_TRUE(regions && w1);
    // One table serves both grids, because region code and weight are both 1 in the catchment and
    // both nodata outside it. It counts from 0 while the grids count from 1, hence the r - 1 and c
    // - 1.
    const Rows expected{{1, 1, N}, {N, 1, 1}};
    for (int r = 1; r <= 2; ++r)
    {
        for (int c = 1; c <= 3; ++c)
        {
            EXPECT_EQ(regions[r][c], expected[r - 1][c - 1]) << r << "," << c;
            EXPECT_EQ(w1[r][c], expected[r - 1][c - 1]) << r << "," << c;
        }
    }
    // only the weights are written, named after the created region grid
    EXPECT_EQ(f.store[static_cast<std::size_t>(f.config->FindGrid("regression_regions"))].fileName,
              f.dir.File("zones.$r1"));
    EXPECT_TRUE(f.Exists("zones.$w1"));
    EXPECT_FALSE(f.Exists("zones.$r1"));
    EXPECT_FALSE(f.Exists("zones.$w2"));
    EXPECT_EQ(f.config->FindGrid("regression_regions2"), 0);
    EXPECT_EQ(f.config->FindGrid("regression_weights2"), 0);
    // both grids are counted, the created region grid too
    EXPECT_EQ(f.config->standardGridCount, before + 2);
    EXPECT_TRUE(f.Logged("generating region weight grids"));
}

TEST(RegionWeights, TwoRegionsFadeOverTheTransitionDistance)
{
    RegionFixture f(setuptest::Uniform(1, 10, 1), 4.0);
    f.Put("regression_regions", {{1, 1, 1, 1, 1, 2, 2, 2, 2, 2}}, "regions.asc");
    ASSERT_EQ(f.Make(), 0) << f.log.Screen();
    EXPECT_EQ(f.config->Setup().numRegions, 2);
    double** w1 = f.Data("regression_weights1");
    double** r2 = f.Data("regression_regions2");
    double** w2 = f.Data("regression_weights2");
    ASSERT_TRUE(w1 && r2 && w2);
    EXPECT_EQ(f.config->FindGrid("regression_regions3"), 0);

    // distance to the other region 5, 4, 3, 2, 1 cells; l = 4
    const double own[5] = {1.0, 1.0, 0.875, 0.75, 0.625};
    // The limit is inclusive: column 2 lies exactly 4 cells away and still names region 2,
    // although its weight is already 0. Column 1, at 5 cells, gets code 0 for no neighbour.
    const double other[5] = {0, 2, 2, 2, 2};
    for (int c = 1; c <= 5; ++c)
    {
        // Own weight is 0.5 + distance / (2 * l), capped at 1. Column 5 is 1 cell away: 0.5 + 1/8
        // = 0.625. Column 3 is 3 cells away: 0.5 + 3/8 = 0.875.
        EXPECT_DOUBLE_EQ(w1[1][c], own[c - 1]) << c;
        EXPECT_DOUBLE_EQ(w2[1][c], 1.0 - own[c - 1]) << c;
        EXPECT_EQ(r2[1][c], other[c - 1]) << c;
        // the region of the east side mirrors the west side
        EXPECT_DOUBLE_EQ(w1[1][11 - c], own[c - 1]) << 11 - c;
        EXPECT_EQ(r2[1][11 - c], other[c - 1] == 0 ? 0 : 1) << 11 - c;
    }
    EXPECT_TRUE(f.Exists("regions.$w1"));
    EXPECT_TRUE(f.Exists("regions.$r2"));
    EXPECT_TRUE(f.Exists("regions.$w2"));
    EXPECT_FALSE(f.Exists("regions.$r3"));
    // The region grid was supplied here, so it is not written out under a derived name.
    EXPECT_FALSE(f.Exists("regions.$r1"));
}

TEST(RegionWeights, DiagonalDistanceCountsInWholeCells)
{
    RegionFixture f(setuptest::Uniform(2, 2, 1), 4.0);
    f.Put("regression_regions", {{1, 1}, {1, 2}}, "regions.asc");
    ASSERT_EQ(f.Make(), 0);
    // the other region lies sqrt(2) cells away from (1,1): one whole cell
    EXPECT_DOUBLE_EQ(f.Data("regression_weights1")[1][1], 0.625);
    EXPECT_DOUBLE_EQ(f.Data("regression_weights2")[1][1], 0.375);
}

TEST(RegionWeights, TransitionDistanceZeroKeepsOwnRegion)
{
    RegionFixture f(setuptest::Uniform(1, 4, 1), 0.0, 0.5);
    f.Put("regression_regions", {{1, 1, 2, 2}}, "regions.asc");
    ASSERT_EQ(f.Make(), 0);
    // Zero is replaced by 0.01, which keeps the divisor in the weight formula above zero. The
    // nearest other cell is still farther away than that, so the own region keeps the full weight
    // even at the border between columns 2 and 3.
    EXPECT_DOUBLE_EQ(f.config->regionWeighting.transitionDistance, 0.01);
    for (int c = 1; c <= 4; ++c)
    {
        EXPECT_DOUBLE_EQ(f.Data("regression_weights1")[1][c], 1.0);
        EXPECT_DOUBLE_EQ(f.Data("regression_weights2")[1][c], 0.0);
    }
}

// A distance is not negative: before, -3 was taken as 0.01.
TEST(RegionWeights, TransitionDistanceNegativeStopsTheSetUp)
{
    for (double d : {-3.0, -1e30})
    {
        RegionFixture f(setuptest::Uniform(1, 4, 1), d, 0.5);
        f.Put("regression_regions", {{1, 1, 2, 2}}, "regions.asc");
        EXPECT_EQ(f.Make(), 17);
        EXPECT_NE(f.log.Screen().find("[region_transition_distance] transition distance: " + ExactText(d) +
                                      " is outside 0 or more"),
                  std::string::npos)
            << f.log.Screen();
    }
}

TEST(RegionWeights, ThreeOrMoreRegionsSumToOne)
{
    Rows zones = setuptest::Uniform(8, 9, 1);
    // Two opposite corners leave the catchment, although the region grid below carries codes there
    // (1 and 3). The loop expects nodata in all six grids at these cells.
    zones[0][0] = zones[7][8] = N;
    RegionFixture f(zones, 3.0);
    Rows regions(8, std::vector<double>(9));
    // Rows change the code every three rows, columns add 2 in columns 4 to 7 only. This gives
    // codes 1 to 5: r = 3, c = 4 yields 1 + 1 + 2 = 4, and r = 7, c = 4 yields 5. Code 3 occurs in
    // separate patches.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 9; ++c)
            regions[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = 1 + (r / 3) + 2 * (c / 4 % 2);
    f.Put("regression_regions", regions, "regions.asc");
    ASSERT_EQ(f.Make(), 0) << f.log.Screen();
    ASSERT_GE(f.config->Setup().numRegions, 3);
    double** r1 = f.Data("regression_regions");
    double** r2 = f.Data("regression_regions2");
    double** r3 = f.Data("regression_regions3");
    double** w1 = f.Data("regression_weights1");
    double** w2 = f.Data("regression_weights2");
    double** w3 = f.Data("regression_weights3");
    ASSERT_TRUE(r2 && r3 && w1 && w2 && w3);
    // Guards against an empty pass: if no cell had a third region, the checks on r3 would be
    // skipped unnoticed.
    bool sawThree = false;
    for (int r = 1; r <= 8; ++r)
    {
        for (int c = 1; c <= 9; ++c)
        {
            if (zones[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] == N)
            {
                for (double** g : {r1, r2, r3, w1, w2, w3}) EXPECT_EQ(g[r][c], N);
                continue;
            }
            // The sum is compared with a tolerance because the three weights are rounded
            // separately.
            EXPECT_NEAR(w1[r][c] + w2[r][c] + w3[r][c], 1.0, 1e-12) << r << "," << c;
            for (double** w : {w1, w2, w3})
            {
                EXPECT_GE(w[r][c], 0.0);
                EXPECT_LE(w[r][c], 1.0);
            }
            EXPECT_NE(r2[r][c], r1[r][c]);
            // A code of 0 means no third region within reach; its weight must then be exactly 0,
            // so that the other two carry the whole sum.
            if (r3[r][c] > 0)
            {
                sawThree = true;
                EXPECT_NE(r3[r][c], r1[r][c]);
                EXPECT_NE(r3[r][c], r2[r][c]);
            }
            else
            {
                EXPECT_EQ(w3[r][c], 0.0);
            }
        }
    }
    EXPECT_TRUE(sawThree);
    EXPECT_TRUE(f.Exists("regions.$w3"));
    EXPECT_TRUE(f.Exists("regions.$r3"));
}

TEST(RegionWeights, ControlFileErrors)
{
    {
        RegionFixture f(setuptest::Uniform(1, 2, 1), 1.0);
        // Replaces the path set by the constructor. The file opens, but lacks the transition
        // distance section, which gives 17; a file that cannot be opened gives 28 below.
        f.config->SetControlFilePath(f.dir.Write("other.ctl", "[model_time]\n1\n"));
        EXPECT_EQ(f.Make(), 17);
    }
    {
        RegionFixture f(setuptest::Uniform(1, 2, 1), 1.0);
        f.config->SetControlFilePath(f.dir.File("missing.ctl"));
        EXPECT_EQ(f.Make(), 28);
        EXPECT_TRUE(f.Logged("error opening " + f.dir.File("missing.ctl")));
    }
    {
        // a catchment cell without a region code
        RegionFixture f(setuptest::Uniform(1, 2, 1), 1.0);
        f.Put("regression_regions", {{1, N}}, "regions.asc");
        EXPECT_EQ(f.Make(), 3);
    }
}

TEST(RegionWeights, PureWeightFormulas)
{
    const TwoRegionWeights near = WeightsOfTwoRegions(1.0, 4.0);
    EXPECT_DOUBLE_EQ(near.w1, 0.625);
    EXPECT_DOUBLE_EQ(near.w2, 0.375);
    // Beyond the transition distance the formula would give 0.5 + 6/8 = 1.25; the cap holds it at
    // 1.
    const TwoRegionWeights far = WeightsOfTwoRegions(6.0, 4.0);
    EXPECT_DOUBLE_EQ(far.w1, 1.0);
    EXPECT_DOUBLE_EQ(far.w2, 0.0);
    // A negative distance counts as 0, which is an even split. Without that lower bound, 0.5 - 8/8
    // would make the own weight -0.5.
    const TwoRegionWeights negative = WeightsOfTwoRegions(-8.0, 4.0);
    EXPECT_DOUBLE_EQ(negative.w1, 0.5);
    EXPECT_DOUBLE_EQ(negative.w2, 0.5);

    // equal distances to both others share their weight equally
    const ThreeRegionWeights t = WeightsOfThreeRegions(2.0, 2.0, 4.0);
    EXPECT_NEAR(t.w1 + t.w2 + t.w3, 1.0, 1e-12);
    EXPECT_NEAR(t.w2, t.w3, 1e-12);
    EXPECT_GT(t.w1, t.w2);
}
