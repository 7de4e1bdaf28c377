// Snow pack physics of one cell: rain/snow split, deposition, the melt
// methods, refreezing, sublimation, the energy balances, outflow, albedo,
// snow age and the water balance of long runs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "surface/snowphys.h"

namespace snowphystest
{
using namespace snowphys;

namespace
{
SnowParameters Params(int method, double minutes = 60.0)
{
    SnowParameters p;
    p.method = method;
    p.transzone = 1.0;
    p.T0R = 0.0;
    p.T0 = 0.0;
    p.CWH = 0.1;
    p.CRFR = 0.5;
    p.C0 = 2.0;
    p.C1 = 1.0;
    p.C2 = 0.5;
    p.minutes = minutes;
    return p;
}

SnowCellValues Pack(double solid, double liquid, double P = 0.0)
{
    SnowCellValues v;
    v.solid = solid;
    v.liquid = liquid;
    v.total = solid + liquid;
    v.waterInput = P;
    return v;
}

SnowForcing Air(double T)
{
    SnowForcing f;
    f.T = T;
    return f;
}
}  // namespace

TEST(SnowSplit, TransitionZone)
{
    struct Case
    {
        double T, share;
    } cases[] = {{-5, 1}, {-1, 1}, {-0.5, 0.75}, {0, 0.5}, {0.5, 0.25}, {1, 0}, {7, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.T);
        EXPECT_DOUBLE_EQ(SnowFractionOfPrecipitation(c.T, 0.0, 1.0), c.share);
    }
    // shifted threshold, and no transition zone at all
    EXPECT_DOUBLE_EQ(SnowFractionOfPrecipitation(1.5, 2.0, 0.5), 1.0);
    EXPECT_DOUBLE_EQ(SnowFractionOfPrecipitation(2.0, 2.0, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(SnowFractionOfPrecipitation(2.0, 2.0, 0.0), 1.0);
    EXPECT_DOUBLE_EQ(SnowFractionOfPrecipitation(2.01, 2.0, 0.0), 0.0);
}

TEST(SnowSplit, NewWaterEntersThePackAndALakeTakesNoSnow)
{
    SnowParameters p = Params(1);
    SnowCellValues v = Pack(10, 1, 8);
    SnowForcing f = Air(0.5);  // a quarter snow
    f.weight = 0.5;
    SnowBalanceResult r = SnowCellBalance(p, f, v);
    EXPECT_DOUBLE_EQ(r.snowShare, 0.25);
    EXPECT_DOUBLE_EQ(v.snowFraction, 2.0);
    EXPECT_DOUBLE_EQ(v.rainFraction, 6.0);
    EXPECT_DOUBLE_EQ(v.waterInput, 8.0);
    // weighted by b; melt of 2 * 0.5 / 24 mm per hour, weighted
    EXPECT_DOUBLE_EQ(v.solid, 11.0);
    EXPECT_DOUBLE_EQ(v.liquid, 4.0);
    EXPECT_DOUBLE_EQ(v.total, 15.0);
    EXPECT_DOUBLE_EQ(r.melt, 0.5 * 2.0 * 0.5 / 24.0);

    SnowCellValues lake = Pack(0, 0, 8);
    f.T = -3;
    f.lakeSurface = true;
    r = SnowCellBalance(p, f, lake);
    EXPECT_DOUBLE_EQ(r.snowShare, 0.0);
    EXPECT_DOUBLE_EQ(lake.snowFraction, 0.0);
    EXPECT_DOUBLE_EQ(lake.rainFraction, 8.0);
}

TEST(SnowSplit, DepositionRaisesWaterInputAndSnow)
{
    // method 10 with D = 0.5 and 10 mm of snow: 15 mm reach the cell as snow
    SnowParameters p = Params(10);
    SnowCellValues v = Pack(0, 0, 10);
    SnowForcing f = Air(-4);
    f.depositionIndex = 0.5;
    SnowCellBalance(p, f, v);
    EXPECT_DOUBLE_EQ(v.waterInput, 15.0);
    EXPECT_DOUBLE_EQ(v.snowFraction, 15.0);
    EXPECT_DOUBLE_EQ(v.rainFraction, 0.0);
    EXPECT_DOUBLE_EQ(v.solid, 15.0);

    // a method without deposition ignores the index
    p.method = 1;
    SnowCellValues w = Pack(0, 0, 10);
    SnowCellBalance(p, f, w);
    EXPECT_DOUBLE_EQ(w.waterInput, 10.0);
    EXPECT_DOUBLE_EQ(w.snowFraction, 10.0);

    // a daily step deposits once: its night and day calls share the step's 10 mm
    p = Params(13, 1440);
    SnowCellValues d = Pack(0, 0, 10);
    SnowForcing night = f;
    night.weight = 0.66;
    SnowForcing day = f;
    day.weight = 0.34;
    SnowPackStep(p, &night, day, d);
    EXPECT_NEAR(d.waterInput, 15.0, 1e-12);
    EXPECT_NEAR(d.snowFraction, 15.0, 1e-12);
    EXPECT_NEAR(d.solid + d.liquid, 15.0, 1e-12);
}

// A daily step whose night is cold and whose day is warm: each call splits
// the step's input at its own temperature and adds its share; the step's
// snow, rain and water input are the weighted sums of the two calls.
TEST(SnowSplit, DailyStepSumsTheSnowAndRainOfItsCalls)
{
    const SnowParameters p = Params(10, 1440);
    SnowForcing night = Air(-5);
    night.weight = 0.4;
    night.depositionIndex = 0.5;
    SnowForcing day = night;
    day.T = 5;
    day.weight = 0.6;
    SnowCellValues v = Pack(0, 0, 10);
    const PackStepResult r = SnowPackStep(p, &night, day, v);
    EXPECT_NEAR(v.snowFraction, 0.4 * 10 * 1.5, 1e-12);
    EXPECT_NEAR(v.rainFraction, 0.6 * 10, 1e-12);
    EXPECT_NEAR(v.waterInput, 10 + 0.4 * 5, 1e-12);
    EXPECT_NEAR(v.snowFraction + v.rainFraction, v.waterInput, 1e-12);
    // 6 mm of snow and 6 mm of rain entered the pack, part of it has left
    EXPECT_NEAR(v.solid + v.liquid + r.outflow.outflow, 12.0, 1e-12);
}

TEST(SnowSplit, GlacierPartUsesTheCellsSnowAndRain)
{
    SnowParameters p = Params(1);
    SnowCellValues v = Pack(0, 0, 10);
    v.snowFraction = 3;
    v.rainFraction = 1;
    SnowForcing f = Air(-4);
    f.glacierPart = true;
    SnowCellBalance(p, f, v);
    EXPECT_DOUBLE_EQ(v.solid, 3.0);
    EXPECT_DOUBLE_EQ(v.liquid, 1.0);
    EXPECT_DOUBLE_EQ(v.snowFraction, 3.0);
}

TEST(SnowSeason, DayNumberIsNotTheDayOfTheYear)
{
    EXPECT_EQ(SeasonalDayNumber(1, 3), 63);
    EXPECT_EQ(SeasonalDayNumber(1, 2), 29);
    EXPECT_EQ(SeasonalDayNumber(15, 1), 15);
    EXPECT_EQ(SeasonalDayNumber(31, 12), 31 + 11 * 31);
    // day number 80 is the mean; a quarter year later the maximum
    EXPECT_DOUBLE_EQ(SeasonalFactor(2, 4, 18, 3), 3.0);
    EXPECT_NEAR(SeasonalFactor(2, 4, 1, 1), 3.0 + std::sin(-79 * 0.017214206), 1e-12);
    EXPECT_NEAR(SeasonalFactor(1, 5, 1, 3), 3.0 - 2.0 * std::sin(17 * 0.017214206), 1e-12);
}

TEST(SnowSeason, VapourPressures)
{
    EXPECT_NEAR(IceVapourPressure(0), 6.1078, 1e-12);
    EXPECT_NEAR(IceVapourPressure(5), 9.151263583889952, 1e-9);
    EXPECT_NEAR(AirSaturationVapourPressure(0), 6.1071, 1e-12);  // over ice at the melting point
    EXPECT_NEAR(AirSaturationVapourPressure(-2), 4.693129024232883, 1e-6);
    EXPECT_NEAR(AirSaturationVapourPressure(10), 6.1078 * std::exp(170.8085 / 244.175), 1e-12);
    EXPECT_NEAR(SurfaceIceVapourPressure(273.16), 6.1071, 1e-12);
}

TEST(SnowSeason, CloudFactor)
{
    EXPECT_DOUBLE_EQ(CloudFactor(0.1, 0.0), 0.24);
    EXPECT_DOUBLE_EQ(CloudFactor(0, 0.2), 0.08);
    EXPECT_DOUBLE_EQ(CloudFactor(0, 0.3), 0.17);
    EXPECT_DOUBLE_EQ(CloudFactor(0, 0.6), 0.2);
}

TEST(SnowSeason, WetBulbLiesBetweenDewPointAndAirTemperature)
{
    for (double T : {-5.0, 2.0, 10.0})
    {
        SCOPED_TRACE(T);
        const double es = AirSaturationVapourPressure(T);
        // saturated air: the wet bulb is the air temperature
        EXPECT_NEAR(WetBulbTemperature(T, es, 0), T, 1.0);
        const double dry = WetBulbTemperature(T, 0.3 * es, 0);
        EXPECT_LT(dry, T - 1.0);
        EXPECT_GT(dry, T - 15.0);
    }
    // completely dry air gives a finite wet bulb
    EXPECT_TRUE(std::isfinite(WetBulbTemperature(3, 0.0, 500)));
}

TEST(SnowMelt, IndexMethods)
{
    struct Case
    {
        int method;
        double T, wind, weight, melt;
    } cases[] = {
        {1, 6, 0, 1, 0.5}, {8, 6, 9, 1, 0.5},   {9, 6, 0, 0.5, 0.25},     {10, 3, 0, 1, 0.25},
        {2, 6, 2, 1, 0.5}, {12, 6, 0, 1, 0.25}, {13, 6, 4, 0.25, 0.1875}, {14, 6, 2, 1, 0.5},
        {1, 0, 0, 1, 0},   {2, -3, 2, 1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.method);
        SCOPED_TRACE(c.T);
        SnowParameters p = Params(c.method);
        SnowCellValues v = Pack(40, 2);
        SnowForcing f = Air(c.T);
        f.wind = c.wind;
        f.weight = c.weight;
        EXPECT_DOUBLE_EQ(SnowCellBalance(p, f, v).melt, c.melt);
        // no refreezing in the index methods: liquid water stays liquid
        EXPECT_DOUBLE_EQ(v.liquid, 2.0);
        EXPECT_DOUBLE_EQ(v.solid, 40.0);
    }
    // no solid snow, no melt
    SnowCellValues bare = Pack(0, 3);
    EXPECT_DOUBLE_EQ(SnowCellBalance(Params(1), Air(8), bare).melt, 0.0);
}

TEST(SnowMelt, CombinationMethod)
{
    // daily step (n = 1), 10 mm of rain at 5 degrees, W = 1 + 0.5 * 2
    SnowParameters p = Params(3, 1440);
    SnowForcing f = Air(5);
    f.wind = 2;
    f.meltFactor = 3;
    SnowCellValues v = Pack(50, 0, 10);
    EXPECT_NEAR(SnowCellBalance(p, f, v).melt, 22.48810750419925, 1e-9);
    // method 4 takes the vapour pressure of its grid
    p.method = 4;
    f.vapourPressure = 9;
    v = Pack(50, 0, 10);
    EXPECT_NEAR(SnowCellBalance(p, f, v).melt, 22.031117824773414, 1e-9);

    // 2.4 mm per day exactly: seasonal index with the radiation correction
    p.method = 3;
    f.haveRadiationCorrection = true;
    f.radiationCorrection = 0.2;
    v = Pack(50, 0, 2.4);
    EXPECT_DOUBLE_EQ(SnowCellBalance(p, f, v).melt, 5 * 0.6 * 3);
    f.haveRadiationCorrection = false;
    v = Pack(50, 0, 0);
    EXPECT_DOUBLE_EQ(SnowCellBalance(p, f, v).melt, 15.0);
}

TEST(SnowMelt, CombinationMethodRefreezes)
{
    // R = |0.5 * 3 * (-2 - 0) / 1| = 3 mm
    SnowParameters p = Params(3, 1440);
    SnowForcing f = Air(-2);
    f.meltFactor = 3;
    SnowCellValues v = Pack(20, 5);
    EXPECT_DOUBLE_EQ(SnowCellBalance(p, f, v).melt, 0.0);
    EXPECT_DOUBLE_EQ(v.liquid, 2.0);
    EXPECT_DOUBLE_EQ(v.solid, 23.0);
    EXPECT_DOUBLE_EQ(v.total, 25.0);
    // less water than the refreezing capacity: all of it freezes
    v = Pack(20, 1);
    SnowCellBalance(p, f, v);
    EXPECT_DOUBLE_EQ(v.liquid, 0.0);
    EXPECT_DOUBLE_EQ(v.solid, 21.0);
    // the layered pack hears of the water that froze (already weighted: half a step freezes 1.5 mm)
    p.layeredSnowActive = true;
    f.weight = 0.5;
    v = Pack(20, 5);
    SnowBalanceResult r = SnowCellBalance(p, f, v);
    ASSERT_EQ(r.changeCount, 1);
    EXPECT_EQ(r.changes[0].mode, 1);
    EXPECT_DOUBLE_EQ(r.changes[0].weight * r.changes[0].amount, 1.5);
    EXPECT_DOUBLE_EQ(v.solid, 21.5);
    // with less water than that, only the water there was
    v = Pack(20, 1);
    r = SnowCellBalance(p, f, v);
    ASSERT_EQ(r.changeCount, 1);
    EXPECT_DOUBLE_EQ(r.changes[0].weight * r.changes[0].amount, 1.0);
    // not with the soil heat model
    p.heatTransferActive = true;
    v = Pack(20, 5);
    EXPECT_EQ(SnowCellBalance(p, f, v).changeCount, 0);
}

TEST(SnowMelt, LayeredPackHearsOfNewSnow)
{
    SnowParameters p = Params(1);
    p.layeredSnowActive = true;
    SnowForcing f = Air(-3);
    f.weight = 0.4;
    SnowCellValues v = Pack(0, 0, 5);
    SnowBalanceResult r = SnowCellBalance(p, f, v);
    ASSERT_EQ(r.changeCount, 1);
    EXPECT_EQ(r.changes[0].mode, 0);
    EXPECT_DOUBLE_EQ(r.changes[0].weight, 0.4);
    EXPECT_DOUBLE_EQ(r.changes[0].amount, 5.0);
    EXPECT_DOUBLE_EQ(v.solid, 2.0);
}

namespace
{
SnowForcing EnergyForcing(double T)
{
    SnowForcing f = Air(T);
    f.wind = 2;
    f.relativeHumidity = 0.8;
    f.cloudiness = 0.5;
    f.albedo = 0.8;
    f.elevation = 500;
    return f;
}
}  // namespace

// Without solid snow the pack and surface temperatures are the model's
// nodata value, -9999 or a zone grid's lower one (before, -9999 under every
// zone nodata: grids declaring -99999 held -9999 in the cells without snow).
TEST(SnowEnergy, NoSolidSnowMeansNoPackTemperatures)
{
    for (const double nodata : {kNodata, -99999.0})
        for (double T : {4.0, -4.0})
        {
            SCOPED_TRACE(std::to_string(nodata) + " at " + std::to_string(T));
            SnowParameters p = Params(5);
            p.nodata = nodata;
            SnowCellValues v = Pack(0, 0);
            v.snowTemperature = 270;
            v.surfaceTemperature = 268;
            EXPECT_DOUBLE_EQ(SnowCellBalance(p, EnergyForcing(T), v).melt, 0.0);
            EXPECT_EQ(v.snowTemperature, nodata);
            EXPECT_EQ(v.surfaceTemperature, nodata);
        }
}

TEST(SnowEnergy, ColdPackWithLiquidWaterRefreezesFromTheMeltingPointResidual)
{
    // one evaluation at 273.16 K: residual -131.994 W/m2, so 1.40794 mm
    // refreeze in an hour; the latent flux sublimates 0.036859 mm
    SnowParameters p = Params(5);
    SnowCellValues v = Pack(50, 3);
    v.snowTemperature = 268.16;
    v.surfaceTemperature = 265;
    SnowBalanceResult r = SnowCellBalance(p, EnergyForcing(-2), v);
    EXPECT_DOUBLE_EQ(r.melt, 0.0);
    EXPECT_TRUE(r.searchConverged);
    EXPECT_NEAR(v.surfaceTemperature, 273.16, 1e-12);
    EXPECT_NEAR(v.sublimation, 0.036859273346314225, 1e-9);
    EXPECT_NEAR(v.solid, 51.37107644054277, 1e-8);
    EXPECT_NEAR(v.liquid, 1.5920642861109118, 1e-8);
    EXPECT_NEAR(v.total, v.solid + v.liquid, 1e-12);
    EXPECT_NEAR(v.snowTemperature, 268.70925494583736, 1e-8);
    EXPECT_DOUBLE_EQ(v.energyBalance, 0.0);

    // only 1 mm of water: all of it freezes and warms the pack
    v = Pack(50, 1);
    v.snowTemperature = 268.16;
    SnowCellBalance(p, EnergyForcing(-2), v);
    EXPECT_DOUBLE_EQ(v.liquid, 0.0);
    EXPECT_NEAR(v.solid, 50.963140726653684, 1e-8);
    EXPECT_NEAR(v.snowTemperature, 271.9067181124535, 1e-8);
}

TEST(SnowEnergy, ColdPackSurfaceSearchConverges)
{
    SnowParameters p = Params(5);
    for (double T : {-2.0, -8.0, -15.0})
    {
        for (double cloud : {0.0, 0.5, 1.0})
        {
            SCOPED_TRACE(T);
            SCOPED_TRACE(cloud);
            SnowForcing f = EnergyForcing(T);
            f.cloudiness = cloud;
            SnowCellValues v = Pack(80, 0);
            v.snowTemperature = 265;
            SnowBalanceResult r = SnowCellBalance(p, f, v);
            EXPECT_TRUE(r.searchConverged);
            const double Q = T + kMeltingPointK;
            ASSERT_LE(v.surfaceTemperature, kMeltingPointK);
            if (Q - v.surfaceTemperature < 13.0)
                EXPECT_LE(std::fabs(ColdSurfaceResidual(p, f, 0, 0, 0, v.surfaceTemperature)), 0.25);
            else
                EXPECT_DOUBLE_EQ(v.surfaceTemperature, Q - 13.0);
            // the pack temperature moves towards the surface without passing it
            EXPECT_LE(v.snowTemperature, kMeltingPointK);
            EXPECT_GE(v.snowTemperature, std::min(265.0, v.surfaceTemperature) - 1e-9);
            EXPECT_LE(v.snowTemperature, std::max(265.0, v.surfaceTemperature) + 1e-9);
            EXPECT_NEAR(v.total, 80.0 - v.sublimation, 1e-9);
        }
    }
}

TEST(SnowEnergy, ObservedSurfaceTemperatureIsTakenAsIs)
{
    SnowParameters p = Params(5);
    SnowForcing f = EnergyForcing(-6);
    f.haveSurfaceTemperature = true;
    f.surfaceTemperature = -9;  // degrees Celsius
    SnowCellValues v = Pack(30, 0);
    SnowCellBalance(p, f, v);
    EXPECT_NEAR(v.surfaceTemperature, 264.16, 1e-12);
    f.surfaceTemperature = 266.16;  // already K
    v = Pack(30, 0);
    SnowCellBalance(p, f, v);
    EXPECT_NEAR(v.surfaceTemperature, 266.16, 1e-12);
}

TEST(SnowEnergy, MissingTemperaturesStartFromTheAir)
{
    // surface temperature nodata: Q - 3, limited to the melting point
    SnowParameters p = Params(5);
    SnowForcing f = EnergyForcing(-20);
    f.haveSurfaceTemperature = true;  // one evaluation at the start value
    f.surfaceTemperature = 0;         // degrees Celsius
    SnowCellValues v = Pack(30, 0);
    v.snowTemperature = 0;  // unknown: the air temperature
    SnowCellBalance(p, f, v);
    EXPECT_NEAR(v.surfaceTemperature, 273.16, 1e-12);
    EXPECT_LT(v.snowTemperature, 273.16);
    EXPECT_GE(v.snowTemperature, 253.16);
}

TEST(SnowEnergy, WarmMoistAirMeltsThePack)
{
    SnowParameters p = Params(5);
    SnowForcing f = EnergyForcing(6);
    f.relativeHumidity = 0.9;
    f.globalRadiation = 400;
    f.albedo = 0.6;
    SnowCellValues v = Pack(60, 2, 0);
    v.snowTemperature = 273.16;
    SnowBalanceResult r = SnowCellBalance(p, f, v);
    EXPECT_GT(v.energyBalance, 0.0);
    // all the energy of the hour melts snow at 0 degrees
    const double expected = 3600 * v.energyBalance / (60 * 2100 + 2 * 4180) * 2100 * 60 / 337500;
    EXPECT_NEAR(r.melt, expected, 1e-9);
    EXPECT_DOUBLE_EQ(v.snowTemperature, 273.16);
    EXPECT_DOUBLE_EQ(v.surfaceTemperature, 273.16);
    // condensation (V > 0) leaves the storage and the sublimation output alone
    EXPECT_DOUBLE_EQ(v.solid, 60.0);
    EXPECT_DOUBLE_EQ(v.sublimation, 0.0);

    // the scaling factor scales the melt energy
    p.EnBalScaling = 0.5;
    SnowCellValues w = Pack(60, 2, 0);
    w.snowTemperature = 273.16;
    EXPECT_NEAR(SnowCellBalance(p, f, w).melt, expected / 2, 1e-9);
}

TEST(SnowEnergy, SublimationLargerThanTheStorageEmptiesIt)
{
    // dry sunny air just above freezing: wet bulb below 0, no melt, the
    // energy sublimates far more than the 0.01 mm there are
    SnowParameters p = Params(5);
    SnowForcing f = EnergyForcing(1);
    f.relativeHumidity = 0.1;
    f.globalRadiation = 600;
    f.albedo = 0.5;
    SnowCellValues v = Pack(0.01, 0);
    v.snowTemperature = 273.16;
    v.sublimation = 99;
    SnowBalanceResult r = SnowCellBalance(p, f, v);
    EXPECT_DOUBLE_EQ(r.melt, 0.0);
    EXPECT_DOUBLE_EQ(v.energyBalance, 0.0);
    EXPECT_DOUBLE_EQ(v.solid, 0.0);
    EXPECT_DOUBLE_EQ(v.sublimation, 0.01);
    EXPECT_EQ(v.snowTemperature, kNodata);
    EXPECT_EQ(v.surfaceTemperature, kNodata);

    // the same on a cold pack: strong wind in dry air
    f = EnergyForcing(-5);
    f.relativeHumidity = 0.05;
    f.wind = 30;
    v = Pack(0.002, 0);
    v.snowTemperature = 268;
    SnowCellBalance(p, f, v);
    EXPECT_DOUBLE_EQ(v.solid, 0.0);
    EXPECT_DOUBLE_EQ(v.sublimation, 0.002);
}

TEST(SnowOutflow, PackHoldsOnlyItsCapacity)
{
    struct Case
    {
        double melt, solid, liquid;
        double melted, outflow, meltOutflow, solidAfter, liquidAfter;
    } cases[] = {
        // melt within capacity
        {1, 100, 5, 1, 0, 0, 99, 6},
        // melt beyond capacity: 10.9 - 9.9 flows out
        {1, 100, 9.9, 1, 1.0, 1.0, 99, 9.9},
        // melt of more than there is
        {30, 20, 0, 20, 20, 20, 0, 0},
        // rain on a cold pack: outflow without melt
        {0, 50, 8, 0, 3, 0, 50, 5},
        // a negative melt freezes at most the liquid water
        {-4, 10, 1, -1, 0, 0, 11, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.melt);
        double s = c.solid, l = c.liquid;
        OutflowResult o = MeltAndOutflow(c.melt, 0.1, s, l);
        EXPECT_NEAR(o.melted, c.melted, 1e-12);
        EXPECT_NEAR(o.outflow, c.outflow, 1e-12);
        EXPECT_NEAR(o.meltOutflow, c.meltOutflow, 1e-12);
        EXPECT_NEAR(s, c.solidAfter, 1e-12);
        EXPECT_NEAR(l, c.liquidAfter, 1e-12);
    }
}

TEST(SnowSurface, AlbedoAndAge)
{
    EXPECT_DOUBLE_EQ(SnowAlbedo(10, 0.5, 0.4, 0.9), 0.4 + 0.5 * std::exp(-0.5));
    EXPECT_DOUBLE_EQ(SnowAlbedo(10, -0.5, 0.4, 0.9), 0.4 + 0.5 * std::exp(-1.2));
    EXPECT_DOUBLE_EQ(SnowAlbedo(0, 3, 0.4, 0.9), 0.9);
    // fresh snow resets the age; 0.8 mm do not
    EXPECT_DOUBLE_EQ(NextSnowAge(4, -2, 1.5, 50, 0, 1, 24), 0.0);
    EXPECT_DOUBLE_EQ(NextSnowAge(4, -2, 0.8, 50, 0, 1, 24), 4 + 1.0 / 24);
    EXPECT_DOUBLE_EQ(NextSnowAge(4, 1, 1.5, 50, 0, 1, 1), 0.0);  // T0R + transzone itself
    EXPECT_DOUBLE_EQ(NextSnowAge(4, 1.1, 1.5, 50, 0, 1, 1), 5.0);
    EXPECT_DOUBLE_EQ(NextSnowAge(4, -2, 1.5, 5, 0, 1, 1), 5.0);  // a thin pack only ages
}

TEST(SnowPack, DailyStepAddsNightAndDayMelt)
{
    SnowParameters p = Params(1, 1440);
    SnowForcing night = Air(2);
    night.weight = 0.4;
    SnowForcing day = Air(6);
    day.weight = 0.6;
    SnowCellValues v = Pack(100, 0);
    PackStepResult r = SnowPackStep(p, &night, day, v);
    EXPECT_EQ(r.callCount, 2);
    EXPECT_DOUBLE_EQ(r.melt, 0.4 * 2 * 2 + 0.6 * 2 * 6);
    EXPECT_DOUBLE_EQ(r.outflow.melted, 8.8);
    // 8.8 mm of water stay in a pack that holds 9.12
    EXPECT_NEAR(v.liquid, 8.8, 1e-12);
    EXPECT_DOUBLE_EQ(r.outflow.outflow, 0.0);
    EXPECT_NEAR(v.total, v.solid + v.liquid, 1e-12);
}

namespace
{
// A synthetic winter of hourly or daily steps: cold spells with snow, thaws
// with rain, sunny days and nights.
SnowForcing WinterForcing(int step, bool daily)
{
    SnowForcing f;
    const double phase = step * (daily ? 1.0 : 1.0 / 24.0);
    f.T = -6.0 + 0.08 * phase + 5.0 * std::sin(phase * 0.7) + (daily ? 0.0 : 3.0 * std::sin(step * 0.26));
    f.wind = 1.0 + 2.0 * std::fabs(std::sin(step * 0.1));
    f.relativeHumidity = 0.55 + 0.4 * std::fabs(std::cos(step * 0.05));
    f.cloudiness = std::fabs(std::sin(step * 0.03));
    f.globalRadiation = (daily ? 2000.0 : 150.0) * std::max(0.0, std::sin(step * 0.26));
    f.albedo = 0.7;
    f.elevation = 800;
    f.vapourPressure = 5.0;
    f.depositionIndex = 0.2 * std::sin(step * 0.4);
    f.meltFactor = 2.5;
    return f;
}

double WinterPrecipitation(int step) { return step % 5 == 0 ? 3.0 + 2.0 * std::sin(step * 0.9) : 0.0; }
}  // namespace

TEST(SnowPack, BalanceOfEveryMethodOverAWinter)
{
    for (int method = 1; method <= 14; ++method)
    {
        for (bool daily : {false, true})
        {
            SCOPED_TRACE(method);
            SCOPED_TRACE(daily);
            SnowParameters p = Params(method, daily ? 1440 : 60);
            p.layeredSnowActive = true;
            SnowCellValues v;
            double in = 0, precipitation = 0, out = 0, vapour = 0, melted = 0, peak = 0;
            const int steps = daily ? 150 : 3000;
            for (int s = 0; s < steps; ++s)
            {
                v.waterInput = WinterPrecipitation(s);
                precipitation += v.waterInput;
                SnowForcing day = WinterForcing(s, daily);
                SnowForcing night = day;
                night.T -= 4;
                night.weight = 0.45;
                day.weight = daily ? 0.55 : 1.0;
                const double solidBefore = v.solid;
                PackStepResult r = SnowPackStep(p, daily ? &night : nullptr, day, v);
                double layered = 0.0;  // what the changes hand to a layered pack
                for (int c = 0; c < r.callCount; ++c)
                {
                    in += r.calls[c].added;
                    vapour += r.calls[c].vapourLoss;
                    for (int k = 0; k < r.calls[c].changeCount; ++k)
                        layered += r.calls[c].changes[k].weight * r.calls[c].changes[k].amount;
                }
                // a layered pack that takes the changes and the melt stays equal to the solid storage
                ASSERT_NEAR(v.solid - solidBefore, layered - r.outflow.melted, 1e-9) << s;
                // the step's snow and rain are what entered the pack; the energy balance reports its vapour
                ASSERT_NEAR(v.snowFraction + v.rainFraction,
                            r.calls[0].added + (daily ? r.calls[1].added : 0.0), 1e-9)
                    << s;
                if (IsEnergyBalanceMethod(method))
                {
                    ASSERT_NEAR(v.sublimation, r.calls[0].vapourLoss + (daily ? r.calls[1].vapourLoss : 0.0),
                                1e-12);
                }
                out += r.outflow.outflow;
                melted += r.outflow.melted;
                peak = std::max(peak, v.total);
                ASSERT_GE(v.solid, 0.0);
                ASSERT_GE(v.liquid, -1e-12);
                ASSERT_LE(v.liquid, p.CWH * v.solid + 1e-9);
                ASSERT_NEAR(v.total, v.solid + v.liquid, 1e-9);
            }
            // water in - out - change of storage (started empty)
            EXPECT_NEAR(in - out - vapour - (v.solid + v.liquid), 0.0, 1e-9 * in);
            if (!HasDeposition(method))
            {
                EXPECT_NEAR(in, precipitation, 1e-9 * precipitation);
            }
            if (!IsEnergyBalanceMethod(method))
            {
                EXPECT_EQ(vapour, 0.0);
            }
            // the winter builds a pack and melts it
            EXPECT_GT(peak, 10.0);
            EXPECT_GT(melted, 10.0);
            EXPECT_GT(out, 10.0);
        }
    }
}
}  // namespace snowphystest
