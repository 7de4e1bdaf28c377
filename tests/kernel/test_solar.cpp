// Solar geometry of the submodels: declination, equation of time, elevation,
// azimuth, illumination, sunrise/sunset and the day/night split of a step.
// Reference values were worked out independently from the formulas (double
// precision, pi = 3.141592653, 57.29577952383886 degrees per radian).
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/solar.h"

namespace
{
constexpr double kTol = 1e-9;

struct DateCase
{
    int day, month;
    double declination, equationOfTime;
};

TEST(SolarGeometry, DeclinationAndEquationOfTimeTable)
{
    const DateCase cases[] = {
        {1, 1, -22.981739177332, -0.053333333333},   {21, 3, -0.503476680917, -0.119677419355},
        {21, 6, 23.399133243305, -0.025000000000},   {15, 8, 13.835517811740, -0.059838709677},
        {23, 9, -0.906101370088, 0.120888888889},    {21, 12, -23.400000000000, 0.032419354839},
        {31, 12, -23.054150498741, -0.045537634409}, {28, 2, -8.745041326744, -0.210595238095},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.day << "." << c.month);
        EXPECT_NEAR(solar::SolarDeclination(c.day, c.month), c.declination, kTol);
        EXPECT_NEAR(solar::EquationOfTime(c.day, c.month), c.equationOfTime, kTol);
    }
}

TEST(SolarGeometry, EquationOfTimeInterpolatesBetweenFirstDaysOfMonths)
{
    // First day of a month: the table value of that month; December runs
    // towards the January value at index 13.
    EXPECT_NEAR(solar::EquationOfTime(1, 2), -13.6 / 60, kTol);
    EXPECT_NEAR(solar::EquationOfTime(1, 11), 16.4 / 60, kTol);
    // 16 March: 16/31 of the March value, 15/31 of the April value
    EXPECT_NEAR(solar::EquationOfTime(16, 3), (16.0 / 31 * -12.6 + 15.0 / 31 * -4.2) / 60, kTol);
    // a missing date (-9999) stays inside the table
    EXPECT_TRUE(std::isfinite(solar::EquationOfTime(-9999, -9999)));
    EXPECT_TRUE(std::isfinite(solar::SolarDeclination(-9999, -9999)));
}

TEST(SolarGeometry, DeclinationFollowsTheSeasons)
{
    EXPECT_NEAR(solar::SolarDeclination(21, 6), 23.4, 0.01);
    EXPECT_NEAR(solar::SolarDeclination(21, 12), -23.4, 0.01);
    EXPECT_NEAR(solar::SolarDeclination(21, 3), 0.0, 1.0);
    EXPECT_NEAR(solar::SolarDeclination(23, 9), 0.0, 1.0);
}

struct SunCase
{
    int day, month;
    double lat, lon, meridian, hour;
    double elevationDeg, azimuth, elevationRad;
};

TEST(SolarGeometry, ElevationAndAzimuthTable)
{
    const SunCase cases[] = {
        {21, 6, 50, 10, 15, 12, 63.069115615704, 2.950618715901, 1.100763723608},
        {21, 6, 50, 10, 15, 6, 14.416079647519, 1.232829242702, 0.251608055032},
        {21, 12, 50, 10, 15, 12, 16.490642371905, 3.066197779203, 0.287816005105},
        // midnight in December: the depth below the horizon is positive, the
        // azimuth routine gives a negative elevation
        {21, 12, 50, 10, 15, 0, 63.166826262622, 6.122490083536, -1.102469095990},
        {21, 3, 0, 0, 0, 12, 88.135593962159, 1.844283742255, 1.538256302552},
        {15, 8, -33.9, 18.4, 30, 9.5, 22.624595423405, 0.937029640008, 0.394873681996},
        {1, 1, 65, 25, 30, 14, 0.058795027773, 3.528566076563, 0.001026166818},
        {10, 10, 47.5, 8.5, 15, 17.25, 4.198720869450, 4.431987841765, 0.073281503530},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.day << "." << c.month << " lat " << c.lat << " hour " << c.hour);
        EXPECT_NEAR(solar::SolarElevation(c.day, c.month, c.lat, c.lon, c.meridian, c.hour), c.elevationDeg,
                    kTol);
        double azimuth = 0, elevation = 0;
        solar::SolarAzimuth(c.day, c.month, c.lat, c.lon, c.meridian, c.hour, azimuth, elevation);
        EXPECT_NEAR(azimuth, c.azimuth, kTol);
        EXPECT_NEAR(elevation, c.elevationRad, kTol);
    }
}

TEST(SolarGeometry, NoonSunAtMidLatitudeInSummer)
{
    // At local solar noon the sun stands 90 - 50 + 23.4 degrees high; west of
    // the reference meridian noon comes later by the clock.
    const double noon = 12.0 + (15.0 - 10.0) / 15.0 - solar::EquationOfTime(21, 6);
    EXPECT_NEAR(solar::SolarElevation(21, 6, 50, 10, 15, noon), 90 - 50 + 23.4, 0.01);
    double azimuth = 0, elevation = 0;
    solar::SolarAzimuth(21, 6, 50, 10, 15, noon + 0.01, azimuth, elevation);
    EXPECT_NEAR(azimuth, 3.14159, 0.02);  // due south
    solar::SolarAzimuth(21, 6, 50, 10, 15, 9.0, azimuth, elevation);
    EXPECT_LT(azimuth, 3.14159);  // morning: east of south
    solar::SolarAzimuth(21, 6, 50, 10, 15, 15.0, azimuth, elevation);
    EXPECT_GT(azimuth, 3.14159);  // afternoon: west of south
}

TEST(SolarGeometry, IlluminationCosine)
{
    const double zenith = 0.7, azimuth = 2.5;
    // flat ground: the cosine of the zenith angle
    EXPECT_NEAR(solar::IlluminationCosine(azimuth, zenith, 1.0, 0.0), std::cos(zenith), kTol);
    // a slope facing the sun at the sun's zenith angle is hit head-on
    EXPECT_NEAR(solar::IlluminationCosine(azimuth, zenith, azimuth, zenith), 1.0, kTol);
    // facing away from the sun at the same angle
    EXPECT_NEAR(solar::IlluminationCosine(azimuth, zenith, azimuth + 3.14159265358979, zenith),
                std::cos(2 * zenith), kTol);
}

struct RiseCase
{
    int day, month;
    double lat, lon, meridian;
    double sunrise, sunset;
    solar::DayKind kind;
};

TEST(SolarGeometry, SunriseSunsetTable)
{
    using K = solar::DayKind;
    const RiseCase cases[] = {
        {21, 6, 50, 10, 15, 4.288732234809, 20.427934431857, K::Normal},
        {21, 12, 50, 10, 15, 8.370610507030, 16.231217449959, K::Normal},
        {21, 3, 0, 0, 0, 6.119677419355, 18.119677419355, K::Normal},
        {21, 6, 0, 7, 15, 6.558333333333, 18.558333333333, K::Normal},
        {15, 8, -33.9, 18.4, 30, 7.468234010559, 18.198110075463, K::Normal},
        {1, 4, 60, 25, 30, 5.950196220735, 18.856470445931, K::Normal},
        // no sunrise and no sunset: 24 and 0 without any correction
        {21, 6, 80, 10, 15, 24, 0, K::PolarDay},
        {21, 12, 80, 10, 15, 24, 0, K::PolarNight},
        {21, 6, -80, 10, 15, 24, 0, K::PolarNight},
        {21, 12, -80, 10, 15, 24, 0, K::PolarDay},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.day << "." << c.month << " lat " << c.lat);
        double rise = -1, set = -1;
        EXPECT_EQ(solar::SunriseSunset(c.day, c.month, c.lat, c.lon, c.meridian, rise, set), c.kind);
        EXPECT_NEAR(rise, c.sunrise, kTol);
        EXPECT_NEAR(set, c.sunset, kTol);
    }
}

TEST(SolarGeometry, EquatorHasTwelveHourDaysAllYear)
{
    for (int month = 1; month <= 12; ++month)
        for (int day = 1; day <= solar::MonthLength(month); ++day)
        {
            double rise = 0, set = 0;
            solar::SunriseSunset(day, month, 0.0, 12.0, 15.0, rise, set);
            const double correction = (15.0 - 12.0) / 15.0 - solar::EquationOfTime(day, month);
            ASSERT_NEAR(rise - correction, 6.0, kTol) << day << "." << month;
            ASSERT_NEAR(set - correction, 18.0, kTol) << day << "." << month;
        }
}

struct SplitCase
{
    const char* what;
    double hour, shiftHours, intervalMinutes, sunrise, sunset;
    solar::DayKind kind;
    double before, after, night, daylight;
    int flag;
};

TEST(SolarGeometry, DaylightFractionTable)
{
    using K = solar::DayKind;
    const double r = 4.288732234809, s = 20.427934431857;  // 21 June, 50 N, 10 E
    const SplitCase cases[] = {
        {"hour with sunrise", 5, 0, 60, r, s, K::Normal, r - 4, 0, r - 4, 1 - (r - 4), 0},
        {"hour with sunset", 21, 0, 60, r, s, K::Normal, 0, 21 - s, 21 - s, 1 - (21 - s), 0},
        {"night hour", 2, 0, 60, r, s, K::Normal, 0, 1, 1, 0, 1},
        {"midday hour", 12, 0, 60, r, s, K::Normal, 0, 0, 0, 1, 0},
        {"shift moves the step", 4, 1, 60, r, s, K::Normal, r - 4, 0, r - 4, 1 - (r - 4), 0},
        {"daily step", 24, 0, 1440, r, s, K::Normal, r, 24 - s, (r + 24 - s) / 24, 1 - (r + 24 - s) / 24, 0},
        {"two-day step measured against a day", 24, 0, 2880, 6, 18, K::Normal, 6, 6, 0.5, 0.5, 0},
        {"sunset after midnight, before it", 1.5, 0, 60, 2, 25, K::Normal, 0, 0.5, 0.5, 0.5, 0},
        {"sunset after midnight, morning", 3, 0, 60, 2, 25, K::Normal, 0, 0, 0, 1, 0},
        {"mostly night counts as night", 5, 0, 60, 4.96, 20, K::Normal, 0.96, 0, 1, 0, 1},
        {"polar day", 1, 0, 60, 24, 0, K::PolarDay, 0, 0, 0, 1, 0},
        {"polar day, half-hour shift", 0, 0.5, 60, 24, 0, K::PolarDay, 0, 0, 0, 1, 0},
        {"polar night", 12, 0, 60, 24, 0, K::PolarNight, 0, 1, 1, 0, 1},
        {"polar night, daily step", 24, 0, 1440, 24, 0, K::PolarNight, 0, 24, 1, 0, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const solar::DaylightSplit d =
            solar::DaylightFraction(c.hour, c.shiftHours, c.intervalMinutes, c.sunrise, c.sunset, c.kind);
        EXPECT_NEAR(d.nightBeforeSunrise, c.before, kTol);
        EXPECT_NEAR(d.nightAfterSunset, c.after, kTol);
        EXPECT_NEAR(d.nightFraction, c.night, kTol);
        EXPECT_NEAR(d.daylightFraction, c.daylight, kTol);
        EXPECT_EQ(d.nightFlag, c.flag);
    }
}

// A longitude or meridian of the 0 .. 360 convention is the same place as the
// angle 360 degrees less: the meridian of UTC+13 (195) is -165, and the sun
// stands where it stands for -165.
TEST(SolarGeometry, WrappedAngleGivesTheSamePlaceWithinHalfATurn)
{
    const struct
    {
        double degrees, wrapped;
    } cases[] = {{195, -165},  {210, -150}, {190, -170}, {360, 0},     {180, 180},
                 {-180, -180}, {-190, 170}, {-360, 0},   {9.35, 9.35}, {0, 0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(solar::WrappedAngle(c.degrees), c.wrapped) << c.degrees;
    double az1 = 0, el1 = 0, az2 = 0, el2 = 0;
    solar::SolarAzimuth(21, 6, -21.1, 185.0, 195.0, 10.0, az1, el1);
    solar::SolarAzimuth(21, 6, -21.1, solar::WrappedAngle(185.0), solar::WrappedAngle(195.0), 10.0, az2, el2);
    EXPECT_NEAR(az1, az2, 1e-12);
    EXPECT_NEAR(el1, el2, 1e-12);
}

// The local hour of a step: the truncated sum of the data's hour and the
// shift. Before, a shift of 1e30 h was converted to int as it stood
// (undefined); a sum beyond a day's reach is now held at +-kLargestLocalHour
// and a sum that is not a number keeps the data's hour.
TEST(SolarGeometry, LocalHourTruncatesTheShiftedHourAndStaysDefined)
{
    const struct
    {
        int hour;
        double shift;
        int local;
    } cases[] = {{12, 0.0, 12},   {12, 1.5, 13},  {12, -1.5, 10},      {0, -0.5, 0},         {23, 14.0, 37},
                 {1, -12.0, -11}, {24, 24.0, 48}, {12, 1e30, 1000000}, {12, -1e30, -1000000}};
    for (const auto& c : cases)
        EXPECT_EQ(solar::LocalHour(c.hour, c.shift), c.local) << c.hour << " " << c.shift;
    EXPECT_EQ(solar::LocalHour(7, std::nan("")), 7);
}
}  // namespace
