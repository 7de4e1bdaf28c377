// Layered snow pack: new snow fills the levels from the bottom, removal
// empties them from the top.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "surface/snowlayers.h"

namespace
{
constexpr double E = -9999.0;

// Three levels of 0.1 m with dry densities 100, 200 and 300 kg/m3.
struct Pack
{
    std::vector<double> solid = {0, 0, 0, 0}, liquid = {0, 0, 0, 0}, thickness = {0, E, E, E},
                        density = {0, E, E, E}, temperature = {0, E, E, E};
    std::vector<double> levelThickness = {0, 0.1, 0.1, 0.1}, dryDensity = {0, 100, 200, 300};
    double upper = 4;
    LayeredSnowCell cell;

    explicit Pack(bool heat = false)
    {
        cell.levels = 3;
        cell.solid = solid.data();
        cell.liquid = liquid.data();
        cell.thickness = thickness.data();
        cell.density = density.data();
        cell.temperature = heat ? temperature.data() : nullptr;
        cell.upperIndex = &upper;
        cell.levelThickness = levelThickness.data();
        cell.dryDensity = dryDensity.data();
        cell.freshSnowOffset = -2;
    }
};
}  // namespace

TEST(LayeredSnowPack, NewSnowStartsAtTheBottomLevel)
{
    Pack p;
    UpdateLayeredSnowPack(p.cell, 0.5, 20, -3);
    EXPECT_DOUBLE_EQ(p.solid[3], 10.0);
    EXPECT_DOUBLE_EQ(p.solid[0], 10.0);
    EXPECT_DOUBLE_EQ(p.upper, 3.0);
    EXPECT_DOUBLE_EQ(p.thickness[3], 10.0 / 300);
    EXPECT_NEAR(p.density[3], 0.3, 1e-12);
    EXPECT_EQ(p.thickness[2], E);
}

TEST(LayeredSnowPack, FullLevelsPassTheRestUpAndLevelOneTakesEverythingLeft)
{
    Pack p;
    UpdateLayeredSnowPack(p.cell, 1, 50, -3);
    EXPECT_DOUBLE_EQ(p.solid[3], 30.0);
    EXPECT_DOUBLE_EQ(p.solid[2], 20.0);
    EXPECT_DOUBLE_EQ(p.upper, 2.0);
    EXPECT_NEAR(p.thickness[3], 0.1, 1e-12);
    UpdateLayeredSnowPack(p.cell, 1, 200, -3);
    EXPECT_DOUBLE_EQ(p.solid[1], 200.0);
    EXPECT_NEAR(p.thickness[1], 2.0, 1e-12);  // beyond its 0.1 m
    EXPECT_DOUBLE_EQ(p.solid[0], 250.0);
    EXPECT_DOUBLE_EQ(p.upper, 1.0);
}

TEST(LayeredSnowPack, NewSnowCarriesItsTemperature)
{
    Pack p(true);
    p.solid[3] = 10;
    p.thickness[3] = 0.05;
    p.temperature[3] = -5;
    p.upper = 3;
    UpdateLayeredSnowPack(p.cell, 1, 10, -1);  // at -1 - 2 degrees
    EXPECT_DOUBLE_EQ(p.temperature[3], -4.0);
    EXPECT_NEAR(p.thickness[3], 0.05 + 10.0 / 300, 1e-12);
    // on an empty level the new snow's temperature, never above 0
    Pack q(true);
    UpdateLayeredSnowPack(q.cell, 1, 5, 6);
    EXPECT_DOUBLE_EQ(q.temperature[3], 0.0);
}

TEST(LayeredSnowPack, RemovalEmptiesLevelsFromTheTop)
{
    Pack p;
    UpdateLayeredSnowPack(p.cell, 1, 50, -3);  // 20 in level 2, 30 in level 3
    p.liquid[2] = 1;
    p.liquid[3] = 2;
    UpdateLayeredSnowPack(p.cell, 1, -25, -3);
    EXPECT_DOUBLE_EQ(p.solid[2], 0.0);
    EXPECT_EQ(p.thickness[2], E);
    EXPECT_EQ(p.density[2], E);
    EXPECT_DOUBLE_EQ(p.liquid[0], 1.0);
    EXPECT_DOUBLE_EQ(p.solid[3], 25.0);
    const double density3 = p.density[3];
    EXPECT_NEAR(p.thickness[3], 27.0 / density3 / 1000, 1e-12);
    EXPECT_DOUBLE_EQ(p.upper, 3.0);
    EXPECT_DOUBLE_EQ(p.solid[0], 25.0);

    // more than the whole pack: every level empty, all water handed on
    UpdateLayeredSnowPack(p.cell, 2, -100, -3);
    EXPECT_DOUBLE_EQ(p.solid[0], 0.0);
    EXPECT_DOUBLE_EQ(p.upper, 4.0);
    EXPECT_DOUBLE_EQ(p.liquid[0], 3.0);
    EXPECT_EQ(p.thickness[3], E);

    // removing from no pack changes nothing
    UpdateLayeredSnowPack(p.cell, 1, -5, -3);
    EXPECT_DOUBLE_EQ(p.upper, 4.0);
}

// Under a zone nodata below -9999 a level whose snow is all taken holds the
// model's nodata value in thickness, density and temperature (before, -9999
// beside the -99999 of the stacks' other levels); a level holding -9999, as
// earlier runs wrote it, or the model's nodata is empty alike.
TEST(LayeredSnowPack, EmptiedLevelsTakeTheModelsNodataAndEitherMarkerIsEmpty)
{
    for (const double nodata : {E, -99999.0})
        for (const double before : {E, -99999.0})
        {
            SCOPED_TRACE(std::to_string(nodata) + " levels before " + std::to_string(before));
            Pack p(true);
            p.cell.empty = nodata;
            for (int l = 1; l <= 3; ++l) p.thickness[l] = p.density[l] = p.temperature[l] = before;
            UpdateLayeredSnowPack(p.cell, 1, 50, -3);  // 20 in level 2, 30 in level 3
            EXPECT_DOUBLE_EQ(p.thickness[3], 0.1);
            EXPECT_DOUBLE_EQ(p.thickness[2], 0.1);
            EXPECT_EQ(p.thickness[1], before);
            UpdateLayeredSnowPack(p.cell, 1, -60, -3);
            for (int l = 2; l <= 3; ++l)
            {
                EXPECT_EQ(p.thickness[l], nodata) << l;
                EXPECT_EQ(p.density[l], nodata) << l;
                EXPECT_EQ(p.temperature[l], nodata) << l;
            }
            EXPECT_DOUBLE_EQ(p.upper, 4.0);
        }
}

TEST(LayeredSnowPack, RemovalFromALevelOfDensityZeroLeavesNoThickness)
{
    Pack p;
    p.solid[3] = 10;
    p.density[3] = 0;
    p.thickness[3] = 0.03;
    p.upper = 3;
    UpdateLayeredSnowPack(p.cell, 1, -4, 0);
    EXPECT_DOUBLE_EQ(p.solid[3], 6.0);
    EXPECT_DOUBLE_EQ(p.thickness[3], 0.0);
}
