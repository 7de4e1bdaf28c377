// The layered snow pack in the soil column: percolation through the levels,
// removal and merging of levels, the top index, the outflow into the soil,
// and loading and storing the levels of a cell.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "column_fixture.h"
#include "soil/snowcolumn.h"

namespace
{
using columntest::kEmpty;

// Snow type of `levels` levels of 0.1 m, dry density 200 kg/m3, with the
// freezing curve of the heat scheme.
soil_entry SnowColumnType(int levels)
{
    soil_entry s = columntest::SnowLevels(levels, 1000.0);
    for (int l = 1; l <= levels; ++l) s.BuildFreezingTables(l, 1.22);
    return s;
}

// One pack's levels 0..NS, filled level by level.
struct Pack
{
    int ns;
    std::vector<double> swes, swel, density, theta, thetaSat, d, liquid, T;
    explicit Pack(int levels)
        : ns(levels),
          swes(U(levels) + 1, 0.0),
          swel(U(levels) + 1, 0.0),
          density(U(levels) + 1, kEmpty),
          theta(U(levels) + 1, kEmpty),
          thetaSat(U(levels) + 1, 0.9),
          d(U(levels) + 1, kEmpty),
          liquid(U(levels) + 1, 1.0),
          T(U(levels) + 1, kEmpty)
    {
    }
    static std::size_t U(int l) { return static_cast<std::size_t>(l); }
    // a level holding `solid` and `liquidMm` mm in `thickness` m at `temperature`
    void Set(int l, double solid, double liquidMm, double thickness, double temperature = -5.0)
    {
        const std::size_t u = U(l);
        swes[u] = solid;
        swel[u] = liquidMm;
        d[u] = thickness;
        theta[u] = density[u] = (solid + liquidMm) / (1000.0 * thickness);
        liquid[u] = liquidMm / (solid + liquidMm);
        T[u] = temperature;
    }
    SnowLevelArrays Arrays()
    {
        SnowLevelArrays a;
        a.levels = ns;
        a.swes = swes.data();
        a.swel = swel.data();
        a.density = density.data();
        a.theta = theta.data();
        a.thetaSat = thetaSat.data();
        a.d = d.data();
        a.liquid = liquid.data();
        a.temperature = T.data();
        return a;
    }
    double Water() const
    {
        double w = 0.0;
        for (int l = 1; l <= ns; ++l) w += swes[U(l)] + swel[U(l)];
        return w;
    }
};

class SnowColumnTest : public ::testing::Test
{
protected:
    double Percolate(Pack& pack)
    {
        p_.properties = &props_;
        return SnowPercolation(pack.Arrays(), p_);
    }
    soil_entry props_ = SnowColumnType(3);
    SnowPercolationParameters p_;
};
// One snow level of 0.5 m (90 mm solid, 9 mm held: its holding capacity) on
// a column of soil layers of 0.1 m, wired to the step's percolation.
struct WetLevelOnColumn
{
    soil_entry props = SnowColumnType(1);
    SoilColumn c;
    std::vector<double> swes{0, 90}, swel{0, 9}, dens{kEmpty, 99.0 / 500.0}, t;
    double upper = 1;
    SnowCellStep s;

    WetLevelOnColumn(int layers, double thetaSat, double theta, double levelTemperature)
        : c(1, layers), t{kEmpty, levelTemperature, 0.5}
    {
        c.layers = layers;
        for (int k = 1; k <= layers; ++k)
        {
            c.d[k] = 0.1;
            c.thetaSat[k] = thetaSat;
            c.theta[k] = theta;
            c.z[k] = -0.1 * k;
        }
        c.z[0] = 0.0;
        c.top = -1;
        c.d[0] = 0.5;
        c.thetaSat[0] = 0.9;
        c.theta[0] = 99.0 / 500.0;
        c.liquidFraction[0] = 9.0 / 99.0;
        s.state.levels = 1;
        s.state.swes = swes.data();
        s.state.swel = swel.data();
        s.state.density = dens.data();
        s.state.upperIndex = &upper;
        s.properties = &props;
        s.percolation.properties = &props;
        s.temperature = t.data();
    }
};
}  // namespace

TEST_F(SnowColumnTest, LevelWithLittleSolidWaterVanishesAndItsWaterLeavesAtOnce)
{
    Pack pack(3);
    pack.Set(2, 10.0, 0.0, 0.05);
    pack.Set(3, 0.04, 0.5, 0.01);
    const double out = Percolate(pack);
    EXPECT_NEAR(out, 0.54, 1e-12);
    // the level above moved down; the top two were empty
    EXPECT_NEAR(pack.swes[3], 10.0, 1e-12);
    EXPECT_DOUBLE_EQ(pack.swes[2], 0.0);
    EXPECT_DOUBLE_EQ(pack.theta[2], kEmpty);
    EXPECT_DOUBLE_EQ(pack.theta[1], kEmpty);
    EXPECT_EQ(SnowTopIndex(pack.swes.data(), 3), -1);
}

TEST_F(SnowColumnTest, LiquidWaterAboveTheHoldingCapacityDrainsAndSetsTheTemperature)
{
    Pack pack(3);
    pack.Set(3, 20.0, 5.0, 0.1);
    const double out = Percolate(pack);
    EXPECT_NEAR(out, 3.0, 1e-12);  // 10 % of 20 mm stay liquid
    EXPECT_NEAR(pack.swes[3], 20.0, 1e-12);
    EXPECT_NEAR(pack.swel[3], 2.0, 1e-12);
    EXPECT_NEAR(pack.d[3], 0.1 * 22.0 / 25.0, 1e-12);
    EXPECT_NEAR(pack.theta[3], 0.25, 1e-12);
    EXPECT_NEAR(pack.density[3], 0.25, 1e-12);
    // L = 1/11: the temperature at which the heat scheme's liquid fraction of
    // the level (water content 0.25) is 1/11
    ASSERT_LT(pack.T[3], 0.0);
    double fraction[4], slope[4];
    props_.LiquidWaterFraction(0, fraction, slope, pack.T.data(), pack.theta.data());
    EXPECT_NEAR(fraction[3], 1.0 / 11.0, 1e-12);
    EXPECT_NEAR(pack.T[3], props_.TemperatureOfLiquidFraction(3, 1.0 / 11.0, 0.25, 0.0), 1e-12);
}

TEST_F(SnowColumnTest, DryLevelKeepsItsTemperature)
{
    // all solid: no liquid share to follow, the level keeps its temperature
    Pack pack(3);
    pack.Set(3, 20.0, 0.0, 0.1, -3.0);
    EXPECT_DOUBLE_EQ(Percolate(pack), 0.0);
    EXPECT_DOUBLE_EQ(pack.T[3], -3.0);
    EXPECT_DOUBLE_EQ(pack.swes[3], 20.0);
}

TEST_F(SnowColumnTest, MeltFromTheLiquidFractionSplitsTheSolidWater)
{
    // the heat scheme set half of the level's water liquid
    Pack pack(3);
    pack.Set(3, 30.0, 0.0, 0.15);
    pack.liquid[3] = 0.5;
    const double out = Percolate(pack);
    EXPECT_NEAR(pack.swes[3], 15.0, 1e-12);
    EXPECT_NEAR(pack.swel[3], 1.5, 1e-12);
    EXPECT_NEAR(out, 13.5, 1e-12);
    EXPECT_NEAR(pack.Water() + out, 30.0, 1e-12);
}

TEST_F(SnowColumnTest, LightBottomLevelIsCompactedAndMergedWithTheOneAbove)
{
    props_ = SnowColumnType(2);
    Pack pack(2);
    pack.Set(1, 5.0, 0.0, 0.025, -4.0);
    pack.Set(2, 2.0, 0.0, 0.02, -8.0);  // density 0.1 < 0.8 * 0.2
    EXPECT_DOUBLE_EQ(Percolate(pack), 0.0);
    EXPECT_NEAR(pack.swes[2], 7.0, 1e-12);
    EXPECT_NEAR(pack.d[2], 0.01 + 0.025, 1e-12);
    EXPECT_NEAR(pack.density[2], 7.0 / 35.0, 1e-12);
    // the dry levels' temperatures weighted by their solid water
    EXPECT_NEAR(pack.T[2], (5.0 * -4.0 + 2.0 * -8.0) / 7.0, 1e-12);
    EXPECT_DOUBLE_EQ(pack.theta[1], kEmpty);
    EXPECT_DOUBLE_EQ(pack.swes[1], 0.0);
}

TEST_F(SnowColumnTest, GapUnderAThickTopLevelIsClosedAndTheTopLevelSplit)
{
    Pack pack(3);
    pack.Set(1, 10.0, 0.0, 0.25);
    pack.Set(3, 8.0, 0.0, 0.04);
    const double out = Percolate(pack);
    EXPECT_DOUBLE_EQ(out, 0.0);
    // level 2 took the top level; level 1 split off the thickness beyond 0.1 m
    EXPECT_NEAR(pack.d[1], 0.15, 1e-12);
    // the light level 2 under a filled level 1 is then compacted to the dry density
    EXPECT_NEAR(pack.d[2], 6.25 / 0.2 / 1000.0, 1e-12);
    EXPECT_NEAR(pack.swes[1], 10.0 * 0.15 / 0.4, 1e-12);
    EXPECT_NEAR(pack.swes[2], 10.0 * 0.25 / 0.4, 1e-12);
    EXPECT_NEAR(pack.Water(), 18.0, 1e-12);
    EXPECT_EQ(SnowTopIndex(pack.swes.data(), 3), -3);
}

// The pack on a full column: its bottom level is saturated (its water cannot
// leave into the soil) when the heat melts 60 % of it. The level shrank with
// its solid water twice (by the melt and by the water let go), to 26.4 mm of
// room for 36 mm of solid water; its water content was capped at 1 and the
// next percolation, which reads the level's water from its water content,
// dropped 9.6 mm (in the example, irrigation keeping the soil full: 4.19 of a
// 21.05 mm pack on 23 February in one cell, the catchment 0.29 mm short by 31
// March). The level keeps the thickness its solid water fills; what does not
// fit runs out at the bottom.
TEST_F(SnowColumnTest, SaturatedLevelMeltingOnAFullColumnKeepsItsWater)
{
    Pack pack(3);
    pack.Set(3, 60.0, 30.0, 0.1);  // water content 0.9 = theta_s
    pack.liquid[3] = 0.6;
    const double out1 = Percolate(pack);
    EXPECT_NEAR(out1, 54.0, 1e-12);  // 3.6 mm held, then no pore room left for them
    EXPECT_NEAR(pack.swes[3], 36.0, 1e-12);
    EXPECT_NEAR(pack.theta[3] * pack.d[3] * 1000.0, pack.Water(), 1e-9);
    EXPECT_LE(pack.theta[3], 0.9 + 1e-15);
    // the next percolation (no further melt) finds the same water
    pack.liquid[3] = 0.0;
    const double out2 = Percolate(pack);
    EXPECT_NEAR(pack.Water() + out1 + out2, 90.0, 1e-9);
    EXPECT_NEAR(pack.swes[3], 36.0, 1e-9);
}

// Rain or melt water from the levels above flows into a level in the
// iteration and, above the level's holding capacity, runs out again at the
// percolation after it. The level shrank by the share of the water that ran
// out, as if that water had been its own snow: 5 mm passing through a level of
// 20 mm of ice and 2 mm of held water made it 0.0815 m thin instead of 0.1 m
// (density 0.22 -> 0.27), passed in 24 parts 0.0798 m (0.276): every pass of
// water compacted the pack, more so the more sub-steps the day had. The water
// that came and went leaves the level's thickness alone.
TEST_F(SnowColumnTest, WaterFlowingThroughALevelLeavesItsThicknessAlone)
{
    for (int parts : {1, 24})
    {
        Pack pack(3);
        pack.Set(3, 20.0, 2.0, 0.1, -1.0);
        double out = 0.0;
        for (int i = 0; i < parts; ++i)
        {
            // the iteration brought 5 mm / parts of liquid water into the level
            const double water = pack.theta[3] * pack.d[3] * 1000.0 + 5.0 / parts;
            pack.theta[3] = water / (pack.d[3] * 1000.0);
            pack.liquid[3] = 1.0 - pack.swes[3] / water;
            out += Percolate(pack);
        }
        EXPECT_NEAR(out, 5.0, 1e-9) << parts;
        EXPECT_NEAR(pack.swes[3], 20.0, 1e-9) << parts;
        EXPECT_NEAR(pack.swel[3], 2.0, 1e-9) << parts;
        EXPECT_NEAR(pack.d[3], 0.1, 1e-12) << parts;
        EXPECT_NEAR(pack.density[3], 0.22, 1e-12) << parts;
    }
    // water the level lets go of its own still takes its thickness with it
    Pack pack(3);
    pack.Set(3, 20.0, 5.0, 0.1);
    EXPECT_NEAR(Percolate(pack), 3.0, 1e-12);
    EXPECT_NEAR(pack.d[3], 0.1 * 22.0 / 25.0, 1e-12);
}

TEST_F(SnowColumnTest, SnowPercolationBalanceOverMeltAndRefreeze)
{
    // melt and refreezing driven by the liquid fraction, over many sub-steps:
    // the pack's water plus what ran out stays what it was
    Pack pack(3);
    pack.Set(1, 12.0, 0.5, 0.06);
    pack.Set(2, 25.0, 1.0, 0.1);
    pack.Set(3, 40.0, 2.0, 0.12);
    const double start = pack.Water();
    double out = 0.0;
    for (int i = 0; i < 60; ++i)
    {
        for (int l = 1; l <= 3; ++l)
            if (pack.theta[static_cast<std::size_t>(l)] >= 0.0)
                pack.liquid[static_cast<std::size_t>(l)] = 0.05 + 0.04 * ((i + l) % 5);
        out += Percolate(pack);
        ASSERT_NEAR(pack.Water() + out, start, 1e-9) << "sub-step " << i;
        for (int l = 1; l <= 3; ++l)
        {
            const std::size_t u = static_cast<std::size_t>(l);
            if (pack.theta[u] >= 0.0)
            {
                ASSERT_LE(pack.swel[u], 0.1 * pack.swes[u] + 1e-12);
            }
        }
    }
    EXPECT_GT(out, 0.0);
}

TEST(SnowTopIndex, CountsTheLevelsAboveTheBottomWithoutAGap)
{
    struct Case
    {
        std::vector<double> swes;  // levels 0..3
        int top;
    };
    const Case cases[] = {{{0, 0, 0, 0}, 0},  {{0, 0, 0, 4}, -1}, {{0, 0, 3, 4}, -2},
                          {{0, 1, 3, 4}, -3}, {{0, 1, 0, 4}, -1}, {{0, 1, 3, 0}, 0}};
    for (const Case& c : cases) EXPECT_EQ(SnowTopIndex(c.swes.data(), 3), c.top);
}

TEST(SnowOutflowIntoSoil, FillsLayersOneAndTwoThenReportsTheRest)
{
    SoilColumn c(0, 3);
    c.layers = 3;
    for (int k = 1; k <= 3; ++k)
    {
        c.d[k] = 0.1;
        c.thetaSat[k] = 0.4;
        c.theta[k] = 0.3;
    }
    // 10 mm of room in each of layers 1 and 2
    EXPECT_NEAR(SnowOutflowIntoSoil(c, 4.0), 0.0, 1e-12);
    EXPECT_NEAR(c.theta[1], 0.34, 1e-12);
    EXPECT_NEAR(SnowOutflowIntoSoil(c, 20.0), 4.0, 1e-12);
    EXPECT_NEAR(c.theta[1], 0.4, 1e-12);
    EXPECT_NEAR(c.theta[2], 0.4, 1e-12);
    EXPECT_DOUBLE_EQ(c.theta[3], 0.3);
}

// The levels of the stacks without snow hold -9999 (as the shipped runs and
// the earlier runs under a lower zone nodata wrote them); a level emptied in
// the step takes the model's nodata value, -9999 or the zone grid's lower one,
// so that a stack holds the nodata value its header declares.
TEST(SnowLevelsOfACell, LoadedAndStoredBack)
{
    for (const double empty : {kEmpty, -99999.0})
    {
        SCOPED_TRACE(empty);
        const soil_entry props = SnowColumnType(3);
        SoilColumn c(3, 2);
        c.layers = 2;
        std::vector<double> swes = {0, 0, 6, 10}, swel = {0, 0, 0.5, 1},
                            temper = {kEmpty, kEmpty, kEmpty, -4};
        std::vector<double> theta(4, 0.1), head(4, 0.0), geo = {800.3, 800.2, 800.1, 800.0}, flux(4, 0.0);
        std::vector<double> thick = {kEmpty, kEmpty, kEmpty, 0.05}, dens = {kEmpty, kEmpty, kEmpty, 0.22};
        double upper = 3;
        SnowCellState s;
        s.levels = 3;
        s.swes = swes.data();
        s.swel = swel.data();
        s.temperature = temper.data();
        s.theta = theta.data();
        s.head = head.data();
        s.elevation = geo.data();
        s.flux = flux.data();
        s.thickness = thick.data();
        s.density = dens.data();
        s.upperIndex = &upper;
        s.empty = empty;
        std::vector<double> t(5, kEmpty);
        t[4] = 1.5;  // soil layer 1
        LoadSnowLevels(c, s, props, t.data());
        EXPECT_EQ(c.top, -2);
        EXPECT_DOUBLE_EQ(upper, 2.0);
        // level 3 (index 0) kept its values
        EXPECT_NEAR(c.theta[0], 11.0 / 50.0, 1e-12);
        EXPECT_DOUBLE_EQ(c.d[0], 0.05);
        EXPECT_DOUBLE_EQ(t[3], -4.0);
        // level 2 (index -1): density and thickness completed, temperature from below
        EXPECT_DOUBLE_EQ(dens[2], 0.2);
        EXPECT_NEAR(c.d[-1], 6.5 / 0.2 / 1000.0, 1e-12);
        EXPECT_NEAR(c.theta[-1], 0.2, 1e-12);
        EXPECT_DOUBLE_EQ(t[2], -4.0);
        // level 1 (index -2) is empty
        EXPECT_DOUBLE_EQ(c.theta[-2], empty);
        EXPECT_DOUBLE_EQ(c.d[-2], empty);
        EXPECT_DOUBLE_EQ(thick[1], empty);
        EXPECT_DOUBLE_EQ(dens[1], empty);
        EXPECT_DOUBLE_EQ(t[1], empty);
        EXPECT_DOUBLE_EQ(c.z[0], 800.0);
        // the levels' boundaries follow their thicknesses up from the soil surface
        EXPECT_NEAR(c.z[-1], 800.05, 1e-12);
        EXPECT_NEAR(c.z[-2], 800.05 + 6.5 / 0.2 / 1000.0, 1e-12);
        EXPECT_DOUBLE_EQ(c.z[-3], 800.3);  // above the pack: as loaded

        // half of level 2 melted away in the step
        swes[2] = 3.0;
        const SnowStorageGrids g = StoreSnowLevels(c, s, t.data(), 17.5);
        EXPECT_DOUBLE_EQ(swes[0], 13.0);
        EXPECT_DOUBLE_EQ(swel[0], 1.5);
        EXPECT_DOUBLE_EQ(g.total, 14.5);
        EXPECT_DOUBLE_EQ(g.melt, 3.0);
        EXPECT_DOUBLE_EQ(upper, 2.0);
        EXPECT_DOUBLE_EQ(thick[1], empty);
        // a pack that grew in the step reports no negative melt
        EXPECT_DOUBLE_EQ(StoreSnowLevels(c, s, t.data(), 10.0).melt, 0.0);
    }
}

TEST(SnowAfterIteration, WaterFlowingIntoAWetLevelStaysLiquidAndThePackDoesNotGrow)
{
    // A wet level (90 mm solid, 9 mm liquid: the holding capacity) over a
    // full column takes 20 mm per sub-step from below. That water is liquid:
    // it runs out again and the solid water stays 90 mm. Split by the level's
    // liquid share of 1/11 instead, 18.2 mm of it froze each sub-step without
    // any heat (a pack on a wet, irrigated column grew by some 30 mm a day and
    // lay on into spring under 13 degC air).
    WetLevelOnColumn w(2, 0.45, 0.45, -1.9);
    SoilColumn& c = w.c;
    SnowCellStep& s = w.s;
    const std::vector<double>& swes = w.swes;
    const std::vector<double>& swel = w.swel;
    double out = 0.0;
    for (int i = 0; i < 10; ++i)
    {
        c.theta[0] += 20.0 / (1000.0 * c.d[0]);  // the iteration's inflow from below
        s.rest = 0.0;  // as the percolation before the iteration leaves it with a full column
        SnowAfterIteration(c, s, 0.0, 0.0);
        out += s.rest;
        ASSERT_NEAR(swes[1], 90.0, 1e-9) << "sub-step " << i;
        if (i == 0)
        {
            EXPECT_NEAR(swel[1], 9.0, 1e-9);  // held at the holding capacity, 20 mm out
        }
        ASSERT_NEAR(out + swes[1] + swel[1], 99.0 + 20.0 * (i + 1), 1e-9) << "sub-step " << i;
        ASSERT_NEAR(c.theta[0] * c.d[0] * 1000.0, swes[1] + swel[1], 1e-9) << "sub-step " << i;
    }
    EXPECT_GE(out, 200.0 - 1e-9);
    EXPECT_EQ(c.top, -1);
}

TEST(SnowPercolationOfASubStep, OutflowBeforeTheIterationFillsTheSoilAndAfterItRunsOff)
{
    // A level of 90 mm solid water holds 34 mm of liquid water when the
    // sub-step starts: the 25 mm above its holding capacity run out before
    // the iteration and go into soil layers 1 and 2 (20 mm of room each, 40
    // mm in all). In the iteration 10 mm of rain reach the level; they run
    // out at the percolation after it and leave as the pack's surplus,
    // although 15 mm of room are left in the soil.
    WetLevelOnColumn w(3, 0.4, 0.2, -0.01);
    SoilColumn& c = w.c;
    SnowCellStep& s = w.s;
    w.swel[1] = 34.0;
    c.theta[0] = 124.0 / 500.0;
    c.liquidFraction[0] = 34.0 / 124.0;
    SnowBeforeIteration(c, s);
    EXPECT_NEAR(w.swes[1], 90.0, 1e-9);
    EXPECT_NEAR(w.swel[1], 9.0, 1e-9);
    EXPECT_NEAR(s.intoSoil, 25.0, 1e-9);
    EXPECT_NEAR(s.rest, 0.0, 1e-12);
    EXPECT_NEAR(c.theta[1], 0.4, 1e-12);   // 20 mm
    EXPECT_NEAR(c.theta[2], 0.25, 1e-12);  // 5 mm, room for 15 mm more
    EXPECT_DOUBLE_EQ(c.theta[3], 0.2);

    EXPECT_NEAR(c.d[0], 0.5 * 99.0 / 124.0, 1e-12);  // the level shrank with the water it lost
    c.theta[0] = (99.0 + 10.0) / (1000.0 * c.d[0]);  // the rain the iteration brought
    SnowAfterIteration(c, s, 0.0, 0.0);
    EXPECT_NEAR(w.swes[1], 90.0, 1e-9);
    EXPECT_NEAR(w.swel[1], 9.0, 1e-9);
    EXPECT_NEAR(s.intoSoil, 25.0, 1e-9);  // the soil took nothing more
    EXPECT_NEAR(c.theta[1], 0.4, 1e-12);
    EXPECT_NEAR(c.theta[2], 0.25, 1e-12);
    EXPECT_DOUBLE_EQ(c.theta[3], 0.2);
    EXPECT_NEAR(s.rest, 10.0, 1e-9);
    EXPECT_NEAR(s.surplus, 10.0, 1e-9);
    EXPECT_NEAR(s.outflowSum, 10.0, 1e-9);  // water entered the soil at its surface
    // no water lost or made: 124 mm in the pack, 10 mm of rain
    EXPECT_NEAR(w.swes[1] + w.swel[1] + s.intoSoil + s.surplus, 124.0 + 10.0, 1e-9);
}

TEST(SnowWaterOfTheFlowIsLiquid, LevelsKeepTheirSolidWaterAtMostTheWaterTheyHold)
{
    SoilColumn c(2, 1);
    c.layers = 1;
    std::vector<double> swes = {0, 40, 50}, swel = {0, 4, 5};
    SnowCellState s;
    s.levels = 2;
    s.swes = swes.data();
    s.swel = swel.data();
    c.d[-1] = c.d[0] = 0.1;
    c.theta[-1] = 0.64;  // 20 mm came in: 64 mm, 40 of them solid
    c.theta[0] = 0.3;    // more went out than the level's liquid water: all solid
    c.liquidFraction[-1] = c.liquidFraction[0] = 0.5;
    SnowWaterOfTheFlowIsLiquid(c, s);
    EXPECT_NEAR(c.liquidFraction[-1], 24.0 / 64.0, 1e-12);
    EXPECT_NEAR(c.liquidFraction[0], 0.0, 1e-12);
}
