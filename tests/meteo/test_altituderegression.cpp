// Altitude regressions: the value at a cell and the elevation-dependent
// regression computed from station values.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "meteo/altituderegression.h"
#include "meteo_test_helpers.h"

using meteotest::Stations;

namespace
{
ElevationRegressionParameters Params(double L, double U, double T, int overlap, double K, double R = -9999)
{
    ElevationRegressionParameters p;
    p.lower = L;
    p.upper = U;
    p.tolerance = T;
    p.overlap = overlap;
    p.clusterRange = K;
    p.upperLapse = R;
    return p;
}

// Stations in three places (never on one line) with values of two lines
// that meet at `meet`: below L the line 20 - 0.006 z, above it a line
// through the lower line's value at `meet` with the gradient g.
Stations TwoLines(double meet, double g, const std::vector<double>& lowZ, const std::vector<double>& highZ)
{
    Stations s;
    const double xs[] = {0, 1000, 0, 1000, 500, 200};
    const double ys[] = {0, 0, 1000, 1000, 300, 800};
    int k = 0;
    const double vMeet = 20 - 0.006 * meet;
    for (double z : lowZ) s.Add(xs[k % 6], ys[k % 6], z, 20 - 0.006 * z), ++k;
    for (double z : highZ) s.Add(xs[k % 6], ys[k % 6], z, vMeet + g * (z - meet)), ++k;
    return s;
}
}  // namespace

TEST(RegressionValue, BandsAndPlane)
{
    RegressionSet r;
    r.a1 = 10, r.b1 = -0.004, r.h1 = 500;
    r.a2 = 12, r.b2 = -0.008, r.h2 = 1000;
    r.a3 = 5, r.b3 = -0.001;
    r.c0 = -10000;  // invalid: no plane
    EXPECT_DOUBLE_EQ(RegressionValue(r, 0, 0, 400, 999), 10 - 1.6);
    EXPECT_DOUBLE_EQ(RegressionValue(r, 0, 0, 500, 999), 12 - 4.0);  // h1 <= z <= h2: band 2
    EXPECT_DOUBLE_EQ(RegressionValue(r, 0, 0, 1200, 999), 5 - 1.2);
    r.c0 = 11, r.cx = 0.001, r.cy = -0.002;
    // with the plane: c0 + cx x + cy y - a1 + a_k + b_k z, band 1 without a1
    EXPECT_DOUBLE_EQ(RegressionValue(r, 100, 50, 400, 999), 11 + 0.1 - 0.1 - 1.6);
    EXPECT_DOUBLE_EQ(RegressionValue(r, 100, 50, 1200, 999), 11 + 0.1 - 0.1 - 10 + 5 - 1.2);
    // a point known by its elevation only: no plane
    EXPECT_DOUBLE_EQ(RegressionValueAtElevation(r, 1200, 999), 5 - 1.2);
    // a position at or far below -9999 m (projected eastings and northings) is
    // a position: the plane applies there as anywhere
    for (const double x : {-9999.0, -9999.0 * (1.0 + 0x1p-30), -6.0e6})
    {
        EXPECT_DOUBLE_EQ(RegressionValue(r, x, 50, 1200, 999), 11 + 0.001 * x - 0.1 - 10 + 5 - 1.2) << x;
        EXPECT_DOUBLE_EQ(RegressionValue(r, 100, x, 400, 999), 11 + 0.1 - 0.002 * x - 1.6) << x;
    }
    // a plane fitted to the stations is used whatever its intercept at x = y =
    // 0 (far below -bound with eastings of millions of metres); a set from a
    // regression file marks "no plane" by such a c0
    r.c0 = -19355.5;
    EXPECT_DOUBLE_EQ(RegressionValue(r, 6e6, 0, 1200, 999), 5 - 1.2);
    r.planeFitted = true;
    EXPECT_DOUBLE_EQ(RegressionValue(r, 6e6, 0, 1200, 999), -19355.5 + 6000 - 10 + 5 - 1.2);
    r.a1 = -1000;
    EXPECT_DOUBLE_EQ(RegressionValue(r, 0, 0, 400, 999), -1000.0);
}

TEST(Determinant, ThreeByThree)
{
    const double p[3] = {2, 0, 1}, q[3] = {1, 3, 0}, r[3] = {0, 1, 4};
    // columns p q r: det = 2*(3*4 - 0*1) - 1*(0*4 - 1*1) + 0 = 24 + 1 = 25
    EXPECT_DOUBLE_EQ(Determinant3(p, q, r), 25.0);
}

TEST(ElevationRegression, TwoStationsEachGroupTakesTheOtherStation)
{
    Stations s;
    s.Add(0, 0, 400, 10);
    s.Add(100, 0, 900, 7);
    RegressionSet r;
    EXPECT_EQ(ComputeElevationRegression(s.View(), Params(500, 1000, 100, 0, 0), 999, r), 0);
    // both lines through the two points (gradient -0.006), parallel: h2 = L, assembly b
    EXPECT_DOUBLE_EQ(r.h1, 0.0);
    EXPECT_DOUBLE_EQ(r.h2, 500.0);
    EXPECT_NEAR(r.b2, -0.006, 1e-12);
    EXPECT_NEAR(r.b3, -0.006, 1e-12);
    EXPECT_EQ(r.b1, 0.0);
    EXPECT_NEAR(r.a2 + r.b2 * 400, 10, 1e-9);
    EXPECT_NEAR(r.a3 + r.b3 * 900, 7, 1e-9);
    EXPECT_LT(r.c0, -999);  // two stations: no plane
    EXPECT_NEAR(RegressionValue(r, 0, 0, 650, 999), 8.5, 1e-9);
}

TEST(ElevationRegression, ExactLineBelowTheInversionGivesAFlatPlane)
{
    Stations s;
    const double zs[] = {100, 200, 250, 380, 450};
    const double xs[] = {0, 1000, 0, 1000, 300}, ys[] = {0, 0, 1000, 1000, 700};
    for (int i = 0; i < 5; ++i) s.Add(xs[i], ys[i], zs[i], 20 - 0.006 * zs[i]);
    RegressionSet r;
    ComputeElevationRegression(s.View(), Params(500, 1000, 100, 0, 0), 999, r);
    EXPECT_DOUBLE_EQ(r.h2, 500.0);
    EXPECT_NEAR(r.a1, 20, 1e-9);
    EXPECT_NEAR(r.a2, 20, 1e-9);
    EXPECT_NEAR(r.b2, -0.006, 1e-12);
    EXPECT_NEAR(r.c0, r.a1, 1e-9);
    EXPECT_NEAR(r.cx, 0, 1e-12);
    EXPECT_NEAR(r.cy, 0, 1e-12);
    for (double z : {150.0, 300.0, 700.0})
        EXPECT_NEAR(RegressionValue(r, 400, 400, z, 999), 20 - 0.006 * z, 1e-9) << z;
}

TEST(ElevationRegression, AssemblyByWhereTheLinesMeet)
{
    const std::vector<double> low{600, 700, 800, 900};
    const std::vector<double> high{1100, 1200, 1400, 1600};
    // meeting inside the band [L - T, U + T]: lower line up to h2, upper line above (assembly b)
    {
        const Stations s = TwoLines(1300, 0.004, low, high);
        RegressionSet r;
        ComputeElevationRegression(s.View(), Params(1000, 1500, 100, 0, 0), 999, r);
        EXPECT_DOUBLE_EQ(r.h1, 0.0);
        EXPECT_NEAR(r.h2, 1300, 1e-6);
        EXPECT_NEAR(RegressionValueAtElevation(r, 800, 999), 20 - 0.006 * 800, 1e-9);
        EXPECT_NEAR(RegressionValueAtElevation(r, 1500, 999), 20 - 0.006 * 1300 + 0.004 * 200, 1e-9);
    }
    // meeting at 2000, outside: h1 = L, h2 = U and a transition line between them (assembly a)
    {
        const Stations s = TwoLines(2000, 0.004, low, high);
        RegressionSet r;
        ComputeElevationRegression(s.View(), Params(1000, 1500, 100, 0, 0), 999, r);
        EXPECT_DOUBLE_EQ(r.h1, 1000.0);
        EXPECT_DOUBLE_EQ(r.h2, 1500.0);
        const double lowerAtL = 20 - 0.006 * 1000;
        const double upperAtU = (20 - 0.006 * 2000) + 0.004 * (1500 - 2000);
        EXPECT_NEAR(r.a2 + r.b2 * 1000, lowerAtL, 1e-9);
        EXPECT_NEAR(r.a2 + r.b2 * 1500, upperAtU, 1e-9);
        EXPECT_NEAR(RegressionValueAtElevation(r, 1250, 999), (lowerAtL + upperAtU) / 2, 1e-9);
        EXPECT_NEAR(RegressionValueAtElevation(r, 1800, 999), upperAtU + 0.004 * 300, 1e-9);
    }
}

TEST(ElevationRegression, FixedGradientAboveTheUpperLimitIsContinuous)
{
    const Stations s = TwoLines(1300, 0.004, {600, 700, 800, 900}, {1100, 1200, 1400, 1600});
    RegressionSet plain, fixed;
    ComputeElevationRegression(s.View(), Params(1000, 1500, 100, 0, 0), 999, plain);
    ComputeElevationRegression(s.View(), Params(1000, 1500, 100, 0, 0, -0.0065), 999, fixed);
    EXPECT_DOUBLE_EQ(fixed.b3, -0.0065);
    EXPECT_NEAR(fixed.a3 + fixed.b3 * fixed.h2, plain.a3 + plain.b3 * plain.h2, 1e-9);
}

TEST(ElevationRegression, ValueExactlyMinusBoundIsNotValidHereAndNoStationInvalidatesAll)
{
    Stations s;
    s.Add(0, 0, 400, -999);  // valid for the other methods, not for the regression
    s.Add(10, 0, 900, -5000);
    RegressionSet r;
    ComputeElevationRegression(s.View(), Params(500, 1000, 100, 0, 0), 999, r);
    EXPECT_LT(r.a1, -999);
    EXPECT_LT(r.c0, -999);
    EXPECT_DOUBLE_EQ(RegressionValue(r, 0, 0, 600, 999), -1000.0);
}

TEST(ElevationRegression, DegenerateStationsGiveFiniteLinesAndNoPlane)
{
    // four stations on one straight line in x and y, two at one elevation below L
    Stations s;
    s.Add(3512000, 5312000, 300, 12);
    s.Add(3513000, 5313000, 300, 11);
    s.Add(3514000, 5314000, 900, 8);
    s.Add(3515000, 5315000, 1100, 7);
    RegressionSet r;
    const int degenerate = ComputeElevationRegression(s.View(), Params(500, 1500, 100, 0, 0), 999, r);
    EXPECT_GE(degenerate, 2);  // lower group at one elevation, stations on one line
    for (double v : {r.a1, r.b1, r.a2, r.b2, r.a3, r.b3, r.h1, r.h2}) EXPECT_TRUE(std::isfinite(v));
    EXPECT_LT(r.c0, -999);  // no plane
    for (double z : {200.0, 500.0, 1000.0, 2000.0})
        EXPECT_TRUE(std::isfinite(RegressionValue(r, 3513000, 5313000, z, 999)));
}

TEST(ElevationRegression, ClusterMergesAGroupIntoItsMeanPoint)
{
    Stations s;
    s.Add(0, 0, 300, 10);
    s.Add(10, 0, 320, 12);  // within K = 50 of the first: one point (310, 11)
    s.Add(0, 10, 900, 5);
    s.Add(10, 10, 1100, 3);
    RegressionSet r;
    ComputeElevationRegression(s.View(), Params(500, 1500, 2000, 0, 50), 999, r);
    // lower group one point, upper line 5 - 0.01 (z - 900): b1 joins (310, 11) with the upper line at L
    const double upperAtL = 5 - 0.01 * (500 - 900);
    const double b1 = (upperAtL - 11) / (500 - 310);
    EXPECT_NEAR(RegressionValueAtElevation(r, 310, 999), 11.0, 1e-9);
    EXPECT_NEAR(RegressionValueAtElevation(r, 400, 999), 11 + b1 * 90, 1e-9);
    EXPECT_NEAR(RegressionValueAtElevation(r, 1000, 999), 4.0, 1e-9);
}
