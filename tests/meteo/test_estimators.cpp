// Point estimators of the interpolation: inverse distance, anisotropy,
// nearest station, lapse rates, and the scenario value of a day.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "meteo/idw.h"
#include "meteo/scenario.h"
#include "meteo_test_helpers.h"

using meteotest::Stations;

namespace
{
IdwSettings Settings(double power, double maxDistance, double bound = 999.0)
{
    IdwSettings s;
    s.mode = IdwMode(power);
    s.power = power;
    s.maxDistance = StoredMaxDistance(maxDistance, s.mode);
    s.bound = bound;
    return s;
}
}  // namespace

TEST(InverseDistance, ModesFollowThePowerAndSquaredDistanceOnlyForTwo)
{
    EXPECT_EQ(IdwMode(1.0), 1000);
    EXPECT_EQ(IdwMode(2.0), 2000);
    EXPECT_EQ(IdwMode(2.0005), 2000);  // squared distances for 2 <= p < 2.001
    EXPECT_EQ(IdwMode(1.5), 1500);
    EXPECT_DOUBLE_EQ(StoredMaxDistance(50000, 2000), 2.5e9);
    EXPECT_DOUBLE_EQ(StoredMaxDistance(50000, 1500), 50000);
}

TEST(InverseDistance, StationAtTheCellCountsAsDistanceOne)
{
    Stations s;
    s.Add(100, 100, 0, 10);  // at the point: distance 0 -> 1
    s.Add(101, 100, 0, 20);  // distance 1
    std::vector<double> work(3);
    EXPECT_DOUBLE_EQ(IdwValue(s.View(), work.data(), 100, 100, Settings(2, 1000)), 15.0);
}

TEST(InverseDistance, WeightsAndMaximumDistanceByPower)
{
    Stations s;
    s.Add(0, 0, 0, 10);
    s.Add(999, 0, 0, 20);   // inside D = 1000 of the origin
    s.Add(1001, 0, 0, 99);  // beyond D
    std::vector<double> work(4);
    // cell at (500, 0): distances 500, 499, 501
    struct Case
    {
        double power, expected;
    } cases[] = {
        {2.0, (10 / 250000.0 + 20 / 249001.0) / (1 / 250000.0 + 1 / 249001.0)},
        {1.0, (10 / 500.0 + 20 / 499.0) / (1 / 500.0 + 1 / 499.0)},
        {1.5, (10 * std::pow(500.0, -1.5) + 20 * std::pow(499.0, -1.5)) /
                  (std::pow(500.0, -1.5) + std::pow(499.0, -1.5))},
    };
    for (const Case& c : cases)
    {
        Stations t;
        t.Add(0, 0, 0, 10);
        t.Add(999, 0, 0, 20);
        t.Add(1502, 0, 0, 99);  // 1002 m away from the cell
        EXPECT_NEAR(IdwValue(t.View(), work.data(), 500, 0, Settings(c.power, 1000)), c.expected, 1e-12)
            << "power " << c.power;
    }
    // p = 2, D = 1000 from a cell at the origin: 999 counts, 1001 does not
    const double v = IdwValue(s.View(), work.data(), 0, 0, Settings(2, 1000));
    EXPECT_NEAR(v, (10 / 1.0 + 20 / (999.0 * 999.0)) / (1 + 1 / (999.0 * 999.0)), 1e-12);
    EXPECT_EQ(work[3], 0.0);
}

TEST(InverseDistance, MissingValuesHaveNoWeightAndNoStationGivesTheMissingValue)
{
    Stations s;
    s.Add(0, 0, 0, -1000);  // below -999: missing
    s.Add(10, 0, 0, -999);  // exactly -bound: valid
    std::vector<double> work(3);
    EXPECT_DOUBLE_EQ(IdwValue(s.View(), work.data(), 0, 0, Settings(2, 1e6)), -999.0);
    Stations far;
    far.Add(5000, 0, 0, 3);
    EXPECT_DOUBLE_EQ(IdwValue(far.View(), work.data(), 0, 0, Settings(2, 1000)), -1000.0);
}

TEST(InverseDistance, AnisotropyShrinksDistancesAlongTheMainAxis)
{
    // b/a = 0.5, slope 0: a station 1000 m to the east counts as 500 m, one 1000 m north as 1000 m.
    const double xll = 0, yll = 0;
    Stations s;
    s.Add(2000, 1000, 0, 10);  // east of the cell
    s.Add(1000, 2000, 0, 40);  // north of the cell
    std::vector<double> xr{0}, yr{0};
    for (int i = 1; i <= 2; ++i)
    {
        double a = 0, b = 0;
        RotatePoint(s.x[i], s.y[i], xll, yll, 0.0, a, b);
        xr.push_back(a);
        yr.push_back(b);
    }
    std::vector<double> work(3);
    const double v =
        AnisotropicIdwValue(s.View(), xr.data(), yr.data(), work.data(), 1000, 1000, 0.5, Settings(2, 1e6));
    EXPECT_NEAR(work[1], 1.0 / 250000.0, 1e-18);
    EXPECT_NEAR(work[2], 1.0 / 1000000.0, 1e-18);
    EXPECT_NEAR(v, (10 / 250000.0 + 40 / 1e6) / (1 / 250000.0 + 1 / 1e6), 1e-12);
}

TEST(InverseDistance, RotationAboutTheGridCorner)
{
    double xr = 0, yr = 0;
    RotatePoint(110, 100, 100, 100, 1.570796326795, xr, yr);  // east turned by -90 degrees: south
    EXPECT_NEAR(xr, 100, 1e-9);
    EXPECT_NEAR(yr, 90, 1e-9);
    RotatePoint(100, 120, 100, 100, 0.0, xr, yr);  // dx = 0: straight north stays
    EXPECT_NEAR(xr, 100, 1e-9);
    EXPECT_NEAR(yr, 120, 1e-9);
}

TEST(NearestStation, TakesTheLastOfEqualDistancesAndSkipsMissingValues)
{
    Stations s;
    s.Add(-10, 0, 0, 1);
    s.Add(10, 0, 0, 2);     // same distance: the later one wins
    s.Add(1, 0, 0, -5000);  // nearest, but missing
    std::vector<double> work(4);
    EXPECT_DOUBLE_EQ(NearestStationValue(s.View(), work.data(), 0, 0, 999), 2.0);
    Stations none;
    none.Add(0, 0, 0, -5000);
    EXPECT_DOUBLE_EQ(NearestStationValue(none.View(), work.data(), 0, 0, 999), -1000.0);
}

TEST(NearestStationLapse, InversionAndLapseRates)
{
    Stations s;
    s.Add(0, 0, 500, 10);
    s.Add(5000, 0, 2000, 0);
    struct Case
    {
        double z, h, l2, expected;
    } cases[] = {
        {1500, 1000, 0.002, 10 + 500 * -0.0065 + 500 * 0.002},                // the worked case: 7.75
        {800, 1000, 0.002, 10 + 300 * -0.0065},                               // both below the inversion
        {1500, -9999, -9999, 10 + 1000 * -0.0065},                            // no inversion
        {300, 400, 0.002, 10 + (400 - 500) * 0.002 + (300 - 400) * -0.0065},  // station above, cell below
    };
    for (const Case& c : cases)
        EXPECT_NEAR(NearestStationLapseValue(s.View(), 10, 0, c.z, -0.0065, c.h, c.l2, false, 999),
                    c.expected, 1e-12)
            << c.z;
    EXPECT_NEAR(NearestStationLapseValue(s.View(), 10, 0, 1500, -0.0065, 1000, 0.002, false, 999), 7.75,
                1e-12);
    // P-type: no rain stays no rain at any elevation
    EXPECT_EQ(NearestStationLapseValue(s.View(), 4990, 0, 100, 0.001, -9999, -9999, true, 999), 0.0);
    EXPECT_NEAR(NearestStationLapseValue(s.View(), 4990, 0, 100, 0.001, -9999, -9999, false, 999), -1.9,
                1e-12);
}

TEST(Scenario, DayValuesBetweenMidMonths)
{
    double monthly[13] = {0};
    for (int m = 1; m <= 12; ++m) monthly[m] = m;
    monthly[2] = 2;
    monthly[3] = 4;
    EXPECT_NEAR(ScenarioDayValue(monthly, 1, 3), 2.928571428571, 1e-9);  // 1 March
    monthly[12] = 1;
    monthly[1] = 3;
    EXPECT_NEAR(ScenarioDayValue(monthly, 31, 12), 2.032258064516, 1e-9);  // 31 December
    EXPECT_NEAR(ScenarioDayValue(monthly, 16, 12), (1.0 / 31) * 3 + (30.0 / 31) * 1, 1e-12);
    EXPECT_NEAR(ScenarioDayValue(monthly, 15, 1), (30.0 / 31) * 3 + (1.0 / 31) * 1, 1e-12);  // D(0) = D(12)
}
