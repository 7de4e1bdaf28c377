// Glacier cells and permafrost, cell by cell: firn layers from the elevation,
// melt of snow, firn and ice with debris, the glacier runoff storages and the
// permafrost thaw depth.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "surface/glacier.h"
#include "surface_test_helpers.h"

namespace
{
using surfacetest::ND;

glacier::GlacierMeltParameters DegreeDay(int method)
{
    glacier::GlacierMeltParameters p;
    p.method = method;
    p.DDFice = 6.0;
    p.DDFfirn = 4.0;
    p.DDFsnow = 3.0;
    p.MF = 2.0;
    p.T0 = 0.0;
    p.T0R = 1.0;
    p.transzone = 1.0;
    p.CWH = 0.1;
    p.stepsPerDay = 1.0;
    return p;
}

glacier::GlacierForcing Warm(double T)
{
    glacier::GlacierForcing f;
    f.T = T;
    return f;
}
}  // namespace

TEST(GlacierMethods, StaticAndDynamicMethods)
{
    for (int m : {1, 2, 11, 12, 13}) EXPECT_TRUE(glacier::IsGlacierMethod(m)) << m;
    for (int m : {0, 3, 10, 14}) EXPECT_FALSE(glacier::IsGlacierMethod(m)) << m;
    EXPECT_FALSE(glacier::IsDynamicGlacierMethod(2));
    EXPECT_TRUE(glacier::IsDynamicGlacierMethod(13));
    EXPECT_TRUE(glacier::UsesRadiationMelt(13));
    EXPECT_FALSE(glacier::UsesRadiationMelt(11));
}

TEST(FirnLayers, InitialLayersGrowWithTheElevationAboveTheFirnBase)
{
    // 200 m above the base with 0.1 per metre: 20 mm in each of 3 layers
    double layers[4] = {0, 0, 0, 0};
    glacier::InitialFirnStack(layers, 3, 2700.0, 2500.0, 0.1);
    EXPECT_DOUBLE_EQ(layers[1], 20.0);
    EXPECT_DOUBLE_EQ(layers[3], 20.0);
    EXPECT_DOUBLE_EQ(layers[0], 60.0);
    // a base above the cell: no firn
    glacier::InitialFirnStack(layers, 3, 2400.0, 2500.0, 0.1);
    EXPECT_EQ(layers[0], 0.0);
    EXPECT_EQ(layers[2], 0.0);
}

TEST(FirnLayers, FirnMeltWalksTheLayersFromTheTop)
{
    struct Case
    {
        std::vector<double> layers;  // 1 .. n
        double F;
        std::vector<double> after;
        double ice;
    } cases[] = {
        {{30, 50}, 40, {0, 40}, 0},   // the second layer gives the rest
        {{10, 10}, 35, {0, 0}, 15},   // more than all firn: the rest melts as ice
        {{ND, 25}, 5, {0, 20}, 0},    // an unset layer is empty
        {{30, ND}, 10, {20, ND}, 0},  // the walk ends in the first layer; the unset one holds nothing
    };
    for (const Case& c : cases)
    {
        std::vector<double> stack(c.layers.size() + 1, 0.0);
        for (std::size_t k = 0; k < c.layers.size(); ++k) stack[k + 1] = c.layers[k];
        const double ice = glacier::RemoveFirn(stack.data(), static_cast<int>(c.layers.size()), c.F, ND);
        EXPECT_DOUBLE_EQ(ice, c.ice) << c.F;
        double sum = 0;
        for (std::size_t k = 0; k < c.after.size(); ++k)
        {
            EXPECT_DOUBLE_EQ(stack[k + 1], c.after[k]) << c.F << " layer " << k + 1;
            if (c.after[k] != ND) sum += c.after[k];
        }
        EXPECT_DOUBLE_EQ(stack[0], sum) << c.F;
    }
}

TEST(GlacierSurface, Method11MeltsFirnAcrossTwoLayers)
{
    // DDFfirn 4 at 10 degrees: 40 mm of firn in the step
    const glacier::GlacierMeltParameters p = DegreeDay(11);
    double firn[3] = {80, 30, 50};
    glacier::GlacierSurfaceMelt m = glacier::IceAndFirnMelt(p, Warm(10.0), 1.0, 0.0, 0.0, firn, 2, ND);
    EXPECT_DOUBLE_EQ(m.firn, 40.0);
    EXPECT_DOUBLE_EQ(m.ice, 0.0);
    EXPECT_DOUBLE_EQ(firn[1], 0.0);
    EXPECT_DOUBLE_EQ(firn[2], 40.0);
    EXPECT_DOUBLE_EQ(firn[0], 40.0);

    // 35 mm on 10 + 10 mm of firn (5 mm of snow melt w taken off): 15 mm melt as ice
    double thin[3] = {20, 10, 10};
    m = glacier::IceAndFirnMelt(p, Warm(10.0), 1.0, 0.0, 5.0, thin, 2, ND);
    EXPECT_DOUBLE_EQ(m.firn, 35.0);
    EXPECT_DOUBLE_EQ(m.ice, 15.0);
    EXPECT_EQ(thin[0], 0.0);

    // no firn left: ice melt by DDFice
    m = glacier::IceAndFirnMelt(p, Warm(10.0), 1.0, 0.0, 0.0, thin, 2, ND);
    EXPECT_DOUBLE_EQ(m.ice, 60.0);
    EXPECT_DOUBLE_EQ(m.firn, 0.0);
}

TEST(GlacierSurface, DebrisSnowAndColdStopTheIceMelt)
{
    glacier::GlacierMeltParameters p = DegreeDay(1);
    // debris 0 stops the ice melt; a hole in the debris grid counts 1, as does no grid
    const double zero = 0.0, hole = ND, half = 0.5, justAboveHole = ND + 1.0;
    EXPECT_EQ(glacier::DebrisFactor(&zero, ND), 0.0);
    EXPECT_EQ(glacier::DebrisFactor(&hole, ND), 1.0);
    EXPECT_EQ(glacier::DebrisFactor(&justAboveHole, ND), 1.0);
    EXPECT_EQ(glacier::DebrisFactor(nullptr, ND), 1.0);
    glacier::GlacierForcing f = Warm(5.0);
    f.debris = glacier::DebrisFactor(&zero, ND);
    EXPECT_EQ(glacier::IceAndFirnMelt(p, f, 1.0, 0.0, 0.0, nullptr, 0, ND).ice, 0.0);
    f.debris = glacier::DebrisFactor(&hole, ND);
    EXPECT_DOUBLE_EQ(glacier::IceAndFirnMelt(p, f, 1.0, 0.0, 0.0, nullptr, 0, ND).ice, 30.0);
    f.debris = glacier::DebrisFactor(&half, ND);
    p.debrisScaling = 2.0;
    EXPECT_DOUBLE_EQ(glacier::IceAndFirnMelt(p, f, 1.0, 0.0, 0.0, nullptr, 0, ND).ice, 30.0);
    p.debrisScaling = 1.0;
    f.debris = 1.0;

    // snow left on the glacier, a cold step, or a snow melt above the ice melt: nothing
    EXPECT_EQ(glacier::IceAndFirnMelt(p, f, 1.0, 0.5, 0.0, nullptr, 0, ND).ice, 0.0);
    EXPECT_EQ(glacier::IceAndFirnMelt(p, Warm(0.0), 1.0, 0.0, 0.0, nullptr, 0, ND).ice, 0.0);
    EXPECT_EQ(glacier::IceAndFirnMelt(p, f, 1.0, 0.0, 31.0, nullptr, 0, ND).ice, 0.0);
    EXPECT_DOUBLE_EQ(glacier::IceAndFirnMelt(p, f, 1.0, 0.0, 10.0, nullptr, 0, ND).ice, 20.0);
}

TEST(GlacierSurface, StaticGlacierValueTellsIceFromFirn)
{
    const glacier::GlacierMeltParameters p = DegreeDay(1);
    const glacier::GlacierSurfaceMelt ice =
        glacier::IceAndFirnMelt(p, Warm(5.0), 1.0, 0.0, 0.0, nullptr, 0, ND);
    EXPECT_DOUBLE_EQ(ice.ice, 30.0);
    EXPECT_EQ(ice.firn, 0.0);
    const glacier::GlacierSurfaceMelt firn =
        glacier::IceAndFirnMelt(p, Warm(5.0), 2.0, 0.0, 0.0, nullptr, 0, ND);
    EXPECT_EQ(firn.ice, 0.0);
    EXPECT_DOUBLE_EQ(firn.firn, 20.0);
}

TEST(GlacierSurface, RadiationMethodsAddTheSeasonalRadiationFactor)
{
    glacier::GlacierMeltParameters p = DegreeDay(2);
    p.stepsPerDay = 2.0;
    glacier::GlacierForcing f = Warm(4.0);
    f.radiation = 100.0;
    f.snowRadiationFactor = 0.01;
    f.iceRadiationFactor = 0.02;
    // (MF/n + A I) (T - T0)
    EXPECT_DOUBLE_EQ(glacier::SnowMeltRate(p, f), (1.0 + 1.0) * 4.0);
    EXPECT_DOUBLE_EQ(glacier::FirnMeltRate(p, f), (1.0 + 1.0) * 4.0);
    EXPECT_DOUBLE_EQ(glacier::IceMeltRate(p, f), (1.0 + 2.0) * 4.0);
    p.method = 11;
    EXPECT_DOUBLE_EQ(glacier::SnowMeltRate(p, f), 3.0 * 4.0 / 2.0);
    EXPECT_DOUBLE_EQ(glacier::IceMeltRate(p, f), 6.0 * 4.0 / 2.0);
}

TEST(GlacierSnow, PrecipitationFillsBothStoragesAndSnowMeltsFromTheGlacier)
{
    const glacier::GlacierMeltParameters p = DegreeDay(1);
    // 1.5 degrees: a quarter of the 8 mm falls as snow
    glacier::GlacierForcing f = Warm(1.5);
    f.P = 8.0;
    glacier::GlacierCellState s;
    s.solid = 10.0;
    s.glacierSolid = 2.0;
    const glacier::GlacierSnowResult r = glacier::GlacierCellSnow(p, f, 10.0, 2.0, s);
    EXPECT_DOUBLE_EQ(r.snowFraction, 2.0);
    EXPECT_DOUBLE_EQ(r.rainFraction, 6.0);
    // cell: 12 mm of snow, 4.5 mm melt, 7.5 solid hold 0.75 of the 10.5 liquid
    EXPECT_DOUBLE_EQ(r.cell.melted, 4.5);
    EXPECT_DOUBLE_EQ(s.solid, 7.5);
    EXPECT_DOUBLE_EQ(s.liquid, 0.75);
    EXPECT_DOUBLE_EQ(r.cell.outflow, 9.75);
    // glacier: all 4 mm of snow melt, and everything flows out
    EXPECT_DOUBLE_EQ(r.glacierSnowMelted, 4.0);
    EXPECT_DOUBLE_EQ(r.snowMeltOnGlacier, 10.0);
    EXPECT_EQ(s.glacierSolid, 0.0);
    EXPECT_EQ(s.glacierLiquid, 0.0);

    // no snow before the step on the glacier: its fresh snow does not melt
    glacier::GlacierCellState fresh;
    const glacier::GlacierSnowResult r2 = glacier::GlacierCellSnow(p, f, 0.0, 0.0, fresh);
    EXPECT_EQ(r2.glacierSnowMelted, 0.0);
    EXPECT_DOUBLE_EQ(fresh.glacierSolid, 2.0);
}

TEST(GlacierRunoff, StorageRecessionAndEmptySubbasin)
{
    // k = 1/ln 2: half of the difference is passed on each step
    const double k = 1.0 / std::log(2.0);
    EXPECT_NEAR(glacier::GlacierStorageStep(4.0, k, 10.0), 7.0, 1e-12);
    EXPECT_NEAR(glacier::StoredWater(4.0, k), 4.0, 1e-12);
    glacier::GlacierRunoffStorages s{4.0, 2.0, 1.0};
    // share 0.5: inputs per glacier area are doubled, the outflow is per subbasin
    const double q = glacier::GlacierRunoffStep(s, k, k, k, 3.0, 1.0, 0.0, 0.5);
    EXPECT_NEAR(s.ice, 5.0, 1e-12);
    EXPECT_NEAR(s.firn, 2.0, 1e-12);
    EXPECT_NEAR(s.snow, 0.5, 1e-12);
    EXPECT_NEAR(q, 3.75, 1e-12);
    // a subbasin with glacier share 0 empties all three storages
    EXPECT_EQ(glacier::GlacierRunoffStep(s, k, k, k, 3.0, 1.0, 0.0, 0.0), 0.0);
    EXPECT_EQ(s.ice + s.firn + s.snow, 0.0);
}

TEST(GlacierRunoff, StorageBalanceOverManySteps)
{
    // melt in = runoff out + change of the water held in the three storages
    glacier::GlacierRunoffStorages s{1.0, 0.5, 0.2};
    const double kI = 5.0, kF = 20.0, kS = 2.0, a = 0.3;
    const auto held = [&]
    {
        return a * (glacier::StoredWater(s.ice, kI) + glacier::StoredWater(s.firn, kF) +
                    glacier::StoredWater(s.snow, kS));
    };
    const double before = held();
    double in = 0.0, out = 0.0;
    for (int t = 0; t < 500; ++t)
    {
        const double qi = t % 24 < 12 ? 0.4 + 0.001 * t : 0.0;
        const double qf = 0.1 * (t % 7);
        const double qs = t < 100 ? 0.3 : 0.0;
        in += qi + qf + qs;
        out += glacier::GlacierRunoffStep(s, kI, kF, kS, qi, qf, qs, a);
    }
    EXPECT_GT(out, 0.5 * in);
    EXPECT_NEAR(in - out - (held() - before), 0.0, 1e-9 * in);
}

TEST(SnowOnGlacierStatistics, NameFromTheTotalMeltStatistics)
{
    EXPECT_EQ(glacier::SnowOnGlacierStatisticsName("glac.txt"), "glac_qsgl_.txt");
    EXPECT_EQ(glacier::SnowOnGlacierStatisticsName("a.b.stat"), "a.b_qsgl_.stat");
    EXPECT_EQ(glacier::SnowOnGlacierStatisticsName("glac"), "glac_qsgl_");
    EXPECT_EQ(glacier::SnowOnGlacierStatisticsName("out.d/glac"), "out.d/glac_qsgl_");
}

TEST(Permafrost, ThawDepthGrowsWithSnowFreeDaysAndCutsTheRootDepth)
{
    glacier::PermafrostParameters p;
    p.minSnowAgeRefreeze = 3.0;
    p.maxSweSnowFree = 5.0;
    glacier::PermafrostCell c;
    for (int d = 0; d < 10; ++d)
    {
        c.rootDepth = 1.0;  // the land-use update sets it again every step
        glacier::PermafrostStep(p, 4.0, 0.1, 1.0, c);
    }
    EXPECT_DOUBLE_EQ(c.snowFreeDays, 10.0);
    EXPECT_NEAR(c.thawDepth, 0.316227766, 1e-9);
    EXPECT_NEAR(c.rootDepth, 0.316227766, 1e-9);

    // snow: the thaw depth holds, then the snow cover refreezes the ground
    glacier::PermafrostStep(p, 6.0, 0.1, 2.0, c);
    glacier::PermafrostStep(p, 6.0, 0.1, 2.0, c);
    EXPECT_NEAR(c.thawDepth, 0.316227766, 1e-9);
    for (int s = 0; s < 4; ++s)
    {
        c.rootDepth = 1.0;
        glacier::PermafrostStep(p, 6.0, 0.1, 2.0, c);
    }
    EXPECT_DOUBLE_EQ(c.snowCoverDays, 3.0);
    EXPECT_EQ(c.thawDepth, 0.0);
    EXPECT_EQ(c.snowFreeDays, 0.0);
    EXPECT_EQ(c.rootDepth, 0.0);
    // snow-free again: the counter of snow days starts over
    glacier::PermafrostStep(p, 0.0, 0.1, 1.0, c);
    EXPECT_EQ(c.snowCoverDays, 0.0);
    EXPECT_DOUBLE_EQ(c.thawDepth, 0.1);
}
