// Per-cell physics of potential evapotranspiration with literal numbers.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/solar.h"
#include "surface/evapphys.h"

namespace evapphystest
{
using namespace evap;

// ---- psychrometrics, checked against the worked numbers of FAO Irrigation and
// Drainage Paper 56 where the formula is the same (values there in kPa) ----------

TEST(EvapPsychrometrics, SaturationVapourPressureMatchesFao56Tables)
{
    // FAO-56 Annex 2, Table 2.3 and Example 3: 25 degC -> 3.168 kPa, 15 degC -> 1.705 kPa,
    // 24.5 degC -> 3.075 kPa
    EXPECT_NEAR(SaturationVapourPressure(25.0) / 10.0, 3.168, 0.002);
    EXPECT_NEAR(SaturationVapourPressure(15.0) / 10.0, 1.705, 0.002);
    EXPECT_NEAR(SaturationVapourPressure(24.5) / 10.0, 3.075, 0.002);
    EXPECT_NEAR(SaturationVapourPressure(0.0), 6.1078, 1e-12);
}

TEST(EvapPsychrometrics, SlopeOfSaturationCurveMatchesFao56Table)
{
    // FAO-56 Table 2.4: 25 degC -> 0.189 kPa/degC, 10 degC -> 0.082 kPa/degC
    EXPECT_NEAR(SaturationSlope(25.0) / 10.0, 0.189, 0.001);
    EXPECT_NEAR(SaturationSlope(10.0) / 10.0, 0.082, 0.001);
}

TEST(EvapPsychrometrics, PsychrometricConstantMatchesFao56Example2)
{
    // FAO-56 Example 2: at 1800 m the pressure is 81.8 kPa and gamma 0.054 kPa/degC
    EXPECT_NEAR(PsychrometricConstant(818.0, 20.0) / 10.0, 0.054, 0.0005);
    EXPECT_NEAR(LatentHeat(20.0), 2453.36, 1e-9);
    EXPECT_NEAR(EvaporationEnergy(20.0), 681.492, 1e-9);
}

TEST(EvapPsychrometrics, PressureFromElevation)
{
    EXPECT_DOUBLE_EQ(PressureFromElevation(0.0, 15.0), 1013.0);
    EXPECT_NEAR(PressureFromElevation(1800.0, 20.0), 1013.0 * std::exp(-1800.0 / 8577.6), 1e-9);
    EXPECT_NEAR(PressureFromElevation(1800.0, 20.0), 821.2, 0.1);
}

// ---- solar geometry of the clear-sky radiation against FAO-56 Examples 8 and 9 ---

TEST(EvapRadiation, DayLengthAndExtraterrestrialRadiationMatchFao56Examples)
{
    // 3 September at 20 degrees south: N = 11.7 h, Ra = 32.2 MJ/m2/day
    double rise = 0.0, set = 0.0;
    solar::SunriseSunset(3, 9, -20.0, 0.0, 0.0, rise, set);
    EXPECT_NEAR(set - rise, 11.7, 0.05);

    // Clear-sky radiation without an atmosphere (tau = 1) over the whole day in
    // 240 sub-intervals is the extraterrestrial radiation. The model has no
    // correction for the Earth-Sun distance (0.985 on that day in FAO-56) and
    // its own declination, so it lies within 2.5 % of the published value.
    const int n = 240;
    double cz[n + 1] = {0.0};
    for (int i = 1; i <= n; ++i)
    {
        double azimuth = 0.0, elevation = 0.0;
        solar::SolarAzimuth(3, 9, -20.0, 0.0, 0.0, (i - 0.5) * 24.0 / n, azimuth, elevation);
        cz[i] = std::cos(kPiSolar / 2.0 - elevation);
    }
    const double ra = ClearSkyRadiation(cz, n, 24.0 / n, 1.0, 1013.0);  // Wh/m2
    EXPECT_NEAR(ra * 0.0036, 32.2, 32.2 * 0.025);
}

TEST(EvapRadiation, ClearSkyRadiationOfSubIntervals)
{
    const double cz[4] = {0.0, 0.5, 1.0, 0.5};
    // 1367 * 2 h * (0.7^2 * 0.5 + 0.7 * 1 + 0.7^2 * 0.5) at sea-level pressure
    EXPECT_NEAR(ClearSkyRadiation(cz, 3, 2.0, 0.7, 1013.0), 1367.0 * 2.0 * (0.49 + 0.7), 1e-9);
    // a sub-interval with the sun below the horizon adds nothing
    const double low[3] = {0.0, -0.01, 1.0};
    EXPECT_NEAR(ClearSkyRadiation(low, 2, 1.0, 0.7, 1013.0), 1367.0 * 0.7, 1e-9);
    EXPECT_DOUBLE_EQ(ClearSkyRadiation(cz, 0, 1.0, 0.7, 1013.0), 0.0);
}

TEST(EvapRadiation, TransmissivityOfTheDay)
{
    // 20 December: ((12 - 1) 30.5 + 10 + 20) = 365.5 days -> cos of almost 2 pi
    EXPECT_NEAR(Transmissivity(0.7, 0.1, 20, 12), 0.7 + 0.1 * std::cos(365.5 * 2.0 * kPiAnnual / 365.0),
                1e-12);
    EXPECT_NEAR(Transmissivity(0.7, 0.1, 20, 12), 0.8, 1e-4);
}

// ---- sunshine threshold and the sunshine/ratio/cloudiness relations --------------

TEST(EvapSunshine, QuadraticRoots)
{
    double x1 = 0.0, x2 = 0.0;
    EXPECT_EQ(QuadraticRoots(-3.0, 2.0, x1, x2), 2);
    EXPECT_DOUBLE_EQ(x1, 1.0);
    EXPECT_DOUBLE_EQ(x2, 2.0);
    EXPECT_EQ(QuadraticRoots(-2.0, 1.0, x1, x2), 1);
    EXPECT_DOUBLE_EQ(x1, 1.0);
    EXPECT_DOUBLE_EQ(x2, 1.0);
    x1 = x2 = 5.0;
    EXPECT_EQ(QuadraticRoots(0.0, 1.0, x1, x2), 0);
    EXPECT_DOUBLE_EQ(x1, 0.0);
    EXPECT_EQ(QuadraticRoots(std::nan(""), 1.0, x1, x2), 0);
}

TEST(EvapSunshine, ThresholdOfTheSunshineModel)
{
    struct Case
    {
        double cs[4];
        ThresholdResult result;
        double s0;
    };
    const Case cases[] = {
        // cubic: the smaller root of the derivative, the larger (4.636) lies outside [0, 1]
        {{0.072, -0.808, 1.749, -0.239}, ThresholdResult::Found, 0.2431029169},
        {{0.0, 1.0, 0.0, 0.0}, ThresholdResult::Found, 0.0},       // linear through 0
        {{-0.25, 1.0, 0.0, 0.0}, ThresholdResult::Found, 0.25},    // linear
        {{0.5, 1.0, 0.0, 0.0}, ThresholdResult::NoRoot, 0.0},      // root -0.5
        {{-0.06, -0.1, 1.0, 0.0}, ThresholdResult::Found, 0.3},    // quadratic: roots -0.2, 0.3
        {{0.0, 0.0, 0.0, 0.0}, ThresholdResult::NoRelation, 0.0},  // no relation at all
        {{1.0, 0.0, 1.0, 0.0}, ThresholdResult::NoRoot, 0.0},      // no real root
    };
    for (const Case& c : cases)
    {
        double s0 = -1.0;
        EXPECT_EQ(SunshineThreshold(c.cs, s0), c.result) << c.cs[0] << " " << c.cs[1];
        if (c.result == ThresholdResult::Found)
        {
            EXPECT_NEAR(s0, c.s0, 1e-9);
        }
    }
}

TEST(EvapSunshine, SunshineRatioAndCloudiness)
{
    const double cs[4] = {0.072, -0.808, 1.749, -0.239};
    const double s0 = 0.2431029169;
    EXPECT_DOUBLE_EQ(SunshineFromRatio(cs, s0, s0), 0.0);  // not above the threshold
    EXPECT_DOUBLE_EQ(SunshineFromRatio(cs, s0, 0.1), 0.0);
    EXPECT_NEAR(SunshineFromRatio(cs, s0, 0.5), 0.072 - 0.404 + 1.749 * 0.25 - 0.239 * 0.125, 1e-12);
    EXPECT_DOUBLE_EQ(SunshineFromRatio(cs, s0, 1.0), 0.774);

    const double c[4] = {0.2, 0.3, 0.3, 0.2};
    EXPECT_DOUBLE_EQ(RadiationRatioFromSunshine(c, 0.0), 0.2);
    EXPECT_DOUBLE_EQ(RadiationRatioFromSunshine(c, 1.0), 1.0);
    EXPECT_NEAR(RadiationRatioFromSunshine(c, 0.5), 0.2 + 0.15 + 0.075 + 0.025, 1e-12);

    EXPECT_DOUBLE_EQ(RadiationRatio(300.0, 600.0), 0.5);
    EXPECT_DOUBLE_EQ(RadiationRatio(900.0, 600.0), 1.0);
    EXPECT_DOUBLE_EQ(RadiationRatio(-5.0, 600.0), 0.0);
    EXPECT_DOUBLE_EQ(RadiationRatio(300.0, 0.0), 0.0);

    EXPECT_DOUBLE_EQ(Cloudiness(0.0), 0.997);
    EXPECT_NEAR(Cloudiness(0.5), 0.4473 * 0.5 + 0.997 - 1.4059 * 0.25, 1e-12);
    EXPECT_DOUBLE_EQ(Cloudiness(1.1), 0.0);
    EXPECT_DOUBLE_EQ(Cloudiness(0.1), std::min(1.0, 0.04473 + 0.997 - 0.014059));
}

TEST(EvapRadiation, CorrectedRadiation)
{
    // a measured value: G (1 + (1 - c0) s (f - 1))
    EXPECT_NEAR(CorrectedMeasuredRadiation(500.0, 0.2, 0.5, 1.2), 500.0 * (1.0 + 0.8 * 0.5 * 0.2), 1e-12);
    EXPECT_DOUBLE_EQ(CorrectedMeasuredRadiation(500.0, 0.2, 0.0, 1.2), 500.0);  // diffuse only
    // the clear-sky value: Rclear (c0 + (c1 s + c2 s^2 + c3 s^3) f)
    const double c[4] = {0.2, 0.3, 0.3, 0.2};
    EXPECT_NEAR(CorrectedClearSkyRadiation(1000.0, c, 1.0, 1.5), 1000.0 * (0.2 + 0.8 * 1.5), 1e-9);
    EXPECT_NEAR(CorrectedClearSkyRadiation(1000.0, c, 1.0, 1.0), 1000.0, 1e-9);
}

// ---- single-layer methods --------------------------------------------------------

TEST(EvapSingleLayer, MonthlyValueOfTheDay)
{
    double pec[14] = {0};
    for (int m = 0; m < 14; ++m) pec[m] = m;  // February 2, March 3, April 4
    // Hamon: (-15, PEC[m-1]) .. (15, PEC[m]) and (16, PEC[m]) .. (length + 16, PEC[m+1])
    EXPECT_DOUBLE_EQ(MonthlyValueOfDay(pec, 15, 3, 31, -15.0, 16.0), 3.0);
    EXPECT_DOUBLE_EQ(MonthlyValueOfDay(pec, 16, 3, 31, -15.0, 16.0), 3.0);
    EXPECT_NEAR(MonthlyValueOfDay(pec, 1, 3, 31, -15.0, 16.0), 2.0 + 16.0 / 30.0, 1e-12);
    EXPECT_NEAR(MonthlyValueOfDay(pec, 31, 3, 31, -15.0, 16.0), 3.0 + 15.0 / 31.0, 1e-12);
    // the temperature amplitude: (-15.5, A[m-1]) .. (15, A[m]) and (16, A[m]) .. (length + 15, A[m+1])
    EXPECT_NEAR(MonthlyValueOfDay(pec, 1, 3, 31, -15.5, 15.0), 2.0 + 16.5 / 30.5, 1e-12);
    EXPECT_NEAR(MonthlyValueOfDay(pec, 31, 3, 31, -15.5, 15.0), 3.0 + 15.0 / 30.0, 1e-12);
    // around the turn of the year: December at index 0, January at 13
    double a[14] = {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1};
    EXPECT_NEAR(MonthlyValueOfDay(a, 1, 1, 31, -15.0, 16.0), 12.0 - 11.0 * 16.0 / 30.0, 1e-12);
    EXPECT_NEAR(MonthlyValueOfDay(a, 31, 12, 31, -15.0, 16.0), 12.0 - 11.0 * 15.0 / 31.0, 1e-12);
}

TEST(EvapSingleLayer, HamonWendlingHaude)
{
    // Hamon at 10 degC, PEC 1, half a day of daylight, a daily step
    EXPECT_NEAR(HamonEvapotranspiration(10.0, 1.0, 0.5, 1440.0), 1.5506463972, 1e-9);
    EXPECT_NEAR(HamonEvapotranspiration(10.0, 1.0, 0.5, 60.0), 1.5506463972 / 24.0, 1e-9);
    EXPECT_DOUBLE_EQ(HamonEvapotranspiration(10.0, 1.0, 0.0, 1440.0), 0.0);

    // Wendling: R = 3000 Wh/m2, albedo 0.2, fk 0.8, 15 degC
    EXPECT_NEAR(WendlingEvapotranspiration(3000.0, 0.2, 0.8, 15.0, 1440.0), 1.8703768116, 1e-9);
    // at night only the coast term remains
    EXPECT_NEAR(WendlingEvapotranspiration(0.0, 0.2, 1.0, 15.0, 1440.0), 93.0 * 37.0 / (150.0 * 138.0),
                1e-12);

    // Haude: saturation over water and over ice, the deficit and the cap of 7 mm/day
    EXPECT_NEAR(HaudeSaturationPressure(20.0), 23.3183273806, 1e-9);
    EXPECT_NEAR(HaudeSaturationPressure(-5.0), 4.0150544297, 1e-9);
    EXPECT_DOUBLE_EQ(HaudeDeficit(true, 0.6, 0.0, 23.0), 0.4);
    EXPECT_NEAR(HaudeDeficit(true, 1.2, 0.0, 23.0), -0.2, 1e-12);  // not clamped here
    EXPECT_DOUBLE_EQ(HaudeDeficit(false, 0.0, 11.5, 23.0), 0.5);
    EXPECT_DOUBLE_EQ(HaudeDeficit(false, 0.0, 30.0, 23.0), 0.0);
    EXPECT_DOUBLE_EQ(HaudeDeficit(false, 0.0, -1.0, 23.0), 1.0);
    EXPECT_NEAR(HaudeEvapotranspiration(0.3, 23.3183273806, 0.4, 1440.0), 2.7981992857, 1e-9);
    EXPECT_DOUBLE_EQ(HaudeEvapotranspiration(0.5, 30.0, 1.0, 1440.0), 7.0);
    EXPECT_DOUBLE_EQ(HaudeEvapotranspiration(0.5, 30.0, 1.0, 720.0), 3.5);
    EXPECT_LT(HaudeEvapotranspiration(0.3, 23.0, -0.2, 1440.0), 0.0);  // the module clamps at 0
}

TEST(EvapSingleLayer, DayNightTemperatureSplit)
{
    // B 0.5, amplitude 10 K, sea level, 60 % of the amplitude by day, no annual term
    TemperatureSplit s = SplitTemperature(0.5, 10.0, 0.0, 1000.0, 0.6, 0.0);
    EXPECT_DOUBLE_EQ(s.dayRise, 3.0);
    EXPECT_DOUBLE_EQ(s.nightDrop, 2.0);
    // the amplitude falls with the height scale; the annual term moves the split
    s = SplitTemperature(1.0, 10.0, 1000.0, 1000.0, 0.5, 0.1);
    EXPECT_NEAR(s.dayRise, 0.6 * 10.0 / std::exp(1.0), 1e-12);
    EXPECT_NEAR(s.nightDrop, 0.4 * 10.0 / std::exp(1.0), 1e-12);
    s = SplitTemperature(0.0, 10.0, 0.0, 1000.0, 0.6, 0.0);  // night: no split
    EXPECT_DOUBLE_EQ(s.dayRise, 0.0);
    EXPECT_DOUBLE_EQ(AnnualSplitTerm(0.2, 365), 0.2 * std::cos(2.0 * kPiAnnual));
    EXPECT_NEAR(AnnualSplitTerm(0.2, 0), 0.2, 1e-15);
}

// ---- Penman-Monteith -------------------------------------------------------------

TEST(EvapPenman, AerodynamicAndCanopyResistance)
{
    EXPECT_NEAR(AerodynamicResistance(0.1, 0.0), 132.50, 0.005);  // 4.72 (ln 200)^2
    EXPECT_NEAR(AerodynamicResistance(0.1, 2.0), 132.5006278467 / 2.08, 1e-9);
    EXPECT_DOUBLE_EQ(AerodynamicResistance(3.0, 2.0), 25.0 / 2.08);  // tall canopy, z0 not used
    EXPECT_DOUBLE_EQ(AerodynamicResistance(30.0, 0.0), 25.0);

    EXPECT_NEAR(CanopyResistance(3.0, 0.8, 60.0, true), 60.0 / (1.0 - std::pow(0.6, 2.4)), 1e-12);
    EXPECT_NEAR(CanopyResistance(3.0, 0.8, 60.0, false), 1.0 / (4e-4 * 2.4), 1e-12);
    EXPECT_DOUBLE_EQ(CanopyResistance(0.0, 0.8, 60.0, true), 2500.0);
    EXPECT_DOUBLE_EQ(CanopyResistance(3.0, 0.0, 60.0, false), 2500.0);
    EXPECT_DOUBLE_EQ(CanopyResistance(3.0, 0.8, 0.0, true), 0.0);
}

PenmanWeather DayWeather()
{
    PenmanWeather w;
    w.dayPart = true;
    w.t = 20.0;
    w.fraction = 1.0;
    w.pressure = 1000.0;
    w.vapourPressure = 12.0;
    w.wind = 2.0;
    w.sunshine = 0.6;
    w.netShortwave = 500.0;
    w.diffuseFraction = 0.2;
    w.dtMinutes = 60.0;
    return w;
}

PenmanLayer Grass()
{
    PenmanLayer l;
    l.cover = 0.8;
    l.lai = 3.0;
    l.rsc = 60.0;
    l.z0 = 0.1;
    l.rsi = 10.0;
    l.rss = 150.0;
    return l;
}

TEST(EvapPenman, OneLayerDayPartWorkedNumbers)
{
    PenmanCarry carry;
    const PenmanResult r = PenmanMonteith(Grass(), DayWeather(), carry);
    // worked by hand: L = 72.562 Wh/m2, D = 0.56449 mm, A = 0.26799 mm, Q = 0.29650 mm,
    // G = 2.19583, ra = 63.7022 s/m, rs = 84.922 s/m, K = 0.47580 mm
    EXPECT_NEAR(r.transpiration, 0.2349890084, 1e-9);
    EXPECT_NEAR(r.interception, 0.3174206790, 1e-9);
    EXPECT_NEAR(r.soil, 0.2030183547, 1e-9);
    EXPECT_NEAR(carry.ra1, 63.7022249263, 1e-9);
    EXPECT_NEAR(carry.qDay, 0.2965008213, 1e-9);
    EXPECT_DOUBLE_EQ(carry.qNight, 0.0);
}

TEST(EvapPenman, SaturatedAirLeavesOnlyTheRadiationTerm)
{
    PenmanWeather w = DayWeather();
    w.vapourPressure = 30.0;  // above saturation at 20 degC
    PenmanCarry carry;
    const PenmanResult r = PenmanMonteith(Grass(), w, carry);
    const double g = SaturationSlope(20.0) / PsychrometricConstant(1000.0, 20.0);
    const double ra = AerodynamicResistance(0.1, 2.0);
    const double rs = CanopyResistance(3.0, 0.8, 60.0, true);
    // A from the absorbed energy; the long-wave term uses the (high) vapour pressure
    const double tk = 293.15;
    const double lw = (0.48 - 0.065 * std::sqrt(30.0)) * (0.2 + 0.8 * 0.6) * 5.67e-8 * tk * tk * tk * tk;
    const double d = 0.9 * (500.0 - lw) / EvaporationEnergy(20.0);
    const double a = 0.8 * d * (1.0 - std::exp(-0.9));
    EXPECT_NEAR(r.transpiration, a * g / (1.0 + g + rs / ra), 1e-12);
    EXPECT_NEAR(r.soil, (d - a) * g / (1.0 + g + 150.0 / ra), 1e-12);
}

TEST(EvapPenman, NightPartWithoutNetRadiationHasOnlyTheAerodynamicTerm)
{
    PenmanWeather w = DayWeather();
    w.dayPart = false;
    w.fraction = 0.5;
    w.netShortwave = 0.0;
    PenmanCarry carry;
    const PenmanResult r = PenmanMonteith(Grass(), w, carry);
    EXPECT_DOUBLE_EQ(carry.qNight, 0.0);  // D < 0: nothing left below
    const double g = SaturationSlope(20.0) / PsychrometricConstant(1000.0, 20.0);
    const double ra = AerodynamicResistance(0.1, 2.0);
    const double k = 0.5 * 60.0 * 60.0 * 0.216876 * (SaturationVapourPressure(20.0) - 12.0) / 293.15 / ra;
    EXPECT_NEAR(r.soil, k / (1.0 + g + 150.0 / ra), 1e-12);
    EXPECT_LT(r.transpiration, k / (1.0 + g + CanopyResistance(3.0, 0.8, 60.0, false) / ra));
}

TEST(EvapPenman, BareLayerAbsorbsNothing)
{
    PenmanLayer bare = Grass();
    bare.lai = 0.0;
    PenmanCarry carry;
    const PenmanResult r = PenmanMonteith(bare, DayWeather(), carry);
    const double g = SaturationSlope(20.0) / PsychrometricConstant(1000.0, 20.0);
    const double ra = carry.ra1;
    const double k = 60.0 * 60.0 * 0.216876 * (SaturationVapourPressure(20.0) - 12.0) / 293.15 / ra;
    EXPECT_NEAR(r.transpiration, k / (1.0 + g + 2500.0 / ra), 1e-12);  // rs = 2500, A = 0
    EXPECT_NEAR(carry.qDay, 0.5644885065, 1e-9);                       // all energy passes
}

TEST(EvapPenman, LowerLayerUsesTheTopLayersResistanceAndLeafArea)
{
    PenmanLayer top = Grass();
    top.lowest = false;
    top.laiScale = 10.0;
    PenmanLayer below = Grass();
    below.layer = 2;
    below.lai = 1.0;
    PenmanCarry carry;
    const PenmanResult r1 = PenmanMonteith(top, DayWeather(), carry);
    EXPECT_DOUBLE_EQ(r1.soil, 0.0);  // not the lowest layer
    carry.laiAbove = 3.0;
    const double qBefore = carry.qDay;
    const PenmanResult r2 = PenmanMonteith(below, DayWeather(), carry);
    const double ra = carry.ra1 + 30.0;
    const double g = SaturationSlope(20.0) / PsychrometricConstant(1000.0, 20.0);
    const double a = 0.8 * qBefore * (1.0 - std::exp(-0.3));
    const double k = 60.0 * 60.0 * 0.216876 * (SaturationVapourPressure(20.0) - 12.0) / 293.15 / ra;
    EXPECT_NEAR(r2.transpiration, (a * g + k) / (1.0 + g + CanopyResistance(1.0, 0.8, 60.0, true) / ra),
                1e-12);
    EXPECT_NEAR(carry.qDay, qBefore - a, 1e-12);
    EXPECT_NEAR(r2.soil, ((qBefore - a) * g + k) / (1.0 + g + 150.0 / ra), 1e-12);
}

TEST(EvapPenman, OpenWaterTakesAllTheEnergy)
{
    PenmanLayer lake;
    lake.lake = true;
    lake.cover = 0.0;
    lake.lai = 0.0;
    lake.rsc = 0.0;
    lake.z0 = 0.001;
    lake.rsi = 10.0;
    lake.rss = 150.0;
    PenmanCarry carry;
    PenmanWeather w = DayWeather();
    w.haveNetRadiation = true;
    w.netRadiation = 400.0;
    const PenmanResult r = PenmanMonteith(lake, w, carry);
    const double g = SaturationSlope(20.0) / PsychrometricConstant(1000.0, 20.0);
    const double ra = AerodynamicResistance(0.001, 2.0);
    const double k = 60.0 * 60.0 * 0.216876 * (SaturationVapourPressure(20.0) - 12.0) / 293.15 / ra;
    EXPECT_NEAR(r.transpiration, (400.0 / EvaporationEnergy(20.0) * g + k) / (1.0 + g), 1e-12);
    EXPECT_DOUBLE_EQ(r.interception, 0.0);
    EXPECT_DOUBLE_EQ(r.soil, 0.0);
}

TEST(EvapPenman, NetRadiationIsSharedByThePartsOfADailyStep)
{
    PenmanLayer bare = Grass();
    bare.cover = 0.0;
    PenmanWeather day = DayWeather();
    day.dtMinutes = 1440.0;
    day.haveNetRadiation = true;
    day.netRadiation = 3000.0;
    day.fraction = 0.6;
    PenmanWeather night = day;
    night.dayPart = false;
    night.fraction = 0.4;
    PenmanCarry carry;
    PenmanMonteith(bare, night, carry);
    PenmanMonteith(bare, day, carry);
    EXPECT_DOUBLE_EQ(carry.qNight, 0.4 * 3000.0 / EvaporationEnergy(20.0));
    EXPECT_DOUBLE_EQ(carry.qDay, 0.6 * 3000.0 / EvaporationEnergy(20.0));
}

// FAO-56 Example 18 (Brussels, 6 July, 100 m): Rn = 13.28 MJ/m2 of the day,
// mean temperature 16.9 degC, vapour pressure deficit 0.589 kPa, u2 = 2.078
// m/s, G = 0; the reference evapotranspiration is 3.9 mm/day. Bare ground
// with the reference surface's resistances (rs = 70 s/m, ra = 208/u2) takes
// it as soil evaporation. The daily step's night and day parts (16.1 hours
// of daylight) share the day's net radiation and give the single-call value.
TEST(EvapPenman, Fao56Example18ThroughTheDailyNetRadiationPath)
{
    const double u2 = 2.078;
    const double ra = 208.0 / u2;
    PenmanLayer ground;
    ground.cover = 0.0;
    ground.lai = 0.0;
    ground.rsc = 0.0;
    ground.rss = 70.0;
    // the roughness length whose aerodynamic resistance is 208/u2 at this wind
    ground.z0 = 20.0 / std::exp(std::sqrt(ra * (0.54 * u2 + 1.0) / 4.72));
    ASSERT_NEAR(AerodynamicResistance(ground.z0, u2), ra, 1e-9);
    PenmanWeather whole;
    whole.t = 16.9;
    whole.fraction = 1.0;
    whole.dtMinutes = 1440.0;
    whole.pressure = 1001.0;
    whole.vapourPressure = SaturationVapourPressure(16.9) - 5.89;
    whole.wind = u2;
    whole.haveNetRadiation = true;
    whole.netRadiation = 13.28e6 / 3600.0;  // Wh/m2 of the day
    PenmanCarry alone;
    const double single = PenmanMonteith(ground, whole, alone).soil;
    EXPECT_NEAR(single, 3.9, 0.05);

    PenmanWeather day = whole;
    day.fraction = 16.1 / 24.0;
    PenmanWeather night = whole;
    night.dayPart = false;
    night.fraction = 1.0 - day.fraction;
    const bool present[2] = {false, true};
    const PenmanLayer layers[2] = {ground, ground};
    double et[2], ei[2];
    const PenmanCellResult daily = PenmanMonteithCell(1, present, layers, night, day, et, ei);
    EXPECT_NEAR(daily.soilEvaporation, single, 0.01 * single);
}

TEST(EvapPenman, CellSumsTheLayersAndSkipsPartsBelowOnePercent)
{
    const int n = 2;
    bool present[3] = {false, true, true};
    PenmanLayer layers[3];
    layers[1] = Grass();
    layers[1].lowest = false;
    layers[2] = Grass();
    layers[2].layer = 2;
    layers[2].lai = 1.0;
    PenmanWeather day = DayWeather();
    PenmanWeather night = DayWeather();
    night.dayPart = false;
    night.fraction = 0.005;  // below 1 %: not computed
    double et[3], ei[3];
    const PenmanCellResult cell = PenmanMonteithCell(n, present, layers, night, day, et, ei);

    PenmanCarry carry;
    const PenmanResult r1 = PenmanMonteith(layers[1], day, carry);
    carry.laiAbove = 3.0;
    const PenmanResult r2 = PenmanMonteith(layers[2], day, carry);
    EXPECT_NEAR(et[1], r1.transpiration, 1e-12);
    EXPECT_NEAR(et[2], r2.transpiration, 1e-12);
    EXPECT_NEAR(cell.soilEvaporation, r2.soil, 1e-12);
    EXPECT_NEAR(et[0], r1.transpiration + r2.transpiration + r2.soil, 1e-12);
    EXPECT_NEAR(ei[0], r1.interception + r2.interception, 1e-12);

    // a layer without land use gets 0; the first layer with one takes the top
    // layer's part (energy and resistance), and the missing leaf area counts 0
    present[1] = false;
    PenmanMonteithCell(n, present, layers, night, day, et, ei);
    EXPECT_DOUBLE_EQ(et[1], 0.0);
    PenmanLayer asTop = layers[2];
    asTop.layer = 1;
    PenmanCarry alone;
    const PenmanResult r2alone = PenmanMonteith(asTop, day, alone);
    EXPECT_NEAR(et[2], r2alone.transpiration, 1e-12);
    EXPECT_NEAR(et[0], r2alone.transpiration + r2alone.soil, 1e-12);
}
}  // namespace evapphystest
