// Root-water uptake and soil evaporation of the soil column: root weights,
// wet and dry stress, the withdrawal limits, the walk below the groundwater
// level and the evaporation depth.
#include <gtest/gtest.h>

#include "column_fixture.h"
#include "soil/rootuptake.h"

using columntest::Column;
using columntest::SoilSpec;

namespace
{
SoilSpec SixLayers()
{
    SoilSpec spec;
    spec.layers = 6;
    return spec;
}

// A water content without stress: between the dry-stress and wet-stress limits.
double Unstressed(const Column& t) { return t.soil.ThetaFromSuction(1, 1.0); }
}  // namespace

TEST(RootUptake, RootWeightsFollowTheRootShape)
{
    struct Case
    {
        double rootDepth, rootDist;
        int nroot;
        double w1, w2, w3;
    } cases[] = {
        {0.3, 0.0, 4, 5.0 / 9, 3.0 / 9, 1.0 / 9},  // the 4th layer only touches the bottom: weight 0
        {0.3, 1.0, 4, 35.0 / 73, 27.0 / 73, 11.0 / 73},
        {0.25, 0.0, 3, 0.64, 0.32, 0.04},  // half of layer 3 in the root zone
        {0.02, 0.0, 2, 1.0, 0.0, 0.0},     // raised to the first layer's thickness
    };
    for (const Case& cs : cases)
    {
        Column t(SixLayers(), 0.0);
        for (int k = 1; k <= 6; ++k) t.SetTheta(k, Unstressed(t));
        double root = cs.rootDepth;
        const double tp = 1e-7;
        const int nroot = RootUptakeDistribution(t.c, t.soil, RootParameters{cs.rootDist, 3.45, 0.95, 0.0},
                                                 0.0, 3600.0, 0.1, root, 1.0, tp, 6);
        EXPECT_EQ(nroot, cs.nroot) << cs.rootDepth;
        EXPECT_GE(root, 0.1);
        double sum = 0.0;
        for (int i = 1; i <= nroot; ++i) sum += t.c.transpiration[i];
        EXPECT_NEAR(sum, tp, 1e-20);
        EXPECT_NEAR(t.c.transpiration[1], cs.w1 * tp, 1e-20);
        EXPECT_NEAR(t.c.transpiration[2], cs.w2 * tp, 1e-20);
        EXPECT_NEAR(t.c.transpiration[3], cs.w3 * tp, 1e-20);
        EXPECT_NEAR(t.c.transpiration[4], 0.0, 1e-20);
        EXPECT_EQ(t.c.evaporation[1], 0.0);  // no stress, no evaporation demand
    }
}

TEST(RootUptake, StressPassesTheShareDownOrToEvaporation)
{
    const double tp = 1e-7;
    {
        // a dry top layer passes its 5/9 to the layer below (3/9 -> 8/9)
        Column t(SixLayers(), 0.0);
        for (int k = 1; k <= 6; ++k) t.SetTheta(k, Unstressed(t));
        t.SetTheta(1, 0.05);  // theta_r
        double root = 0.3;
        RootUptakeDistribution(t.c, t.soil, RootParameters{}, 0.0, 3600.0, 0.1, root, 1.0, tp, 6);
        EXPECT_NEAR(t.c.transpiration[1], 0.0, 1e-20);
        EXPECT_NEAR(t.c.transpiration[2], 8.0 / 9 * tp, 1e-20);
        EXPECT_NEAR(t.c.transpiration[3], 1.0 / 9 * tp, 1e-20);
    }
    {
        // weights 3/4 and 1/4: the layer below takes at most twice its own
        // share more; the rest (1/4) becomes soil evaporation demand
        Column t(SixLayers(), 0.0);
        for (int k = 1; k <= 6; ++k) t.SetTheta(k, Unstressed(t));
        t.SetTheta(1, 0.05);
        double root = 0.2;
        RootUptakeDistribution(t.c, t.soil, RootParameters{}, 0.0, 3600.0, 0.1, root, 1.0, tp, 6);
        EXPECT_NEAR(t.c.transpiration[2], 0.75 * tp, 1e-20);
        const double s = (0.45 - 0.05) / 0.45;
        EXPECT_NEAR(t.c.evaporation[1], (1.0 - s * s) * 0.25 * tp, 1e-20);
        EXPECT_EQ(t.c.evaporation[2], 0.0);  // below the evaporation depth
    }
    {
        // wet stress at saturation: factor LimitReduWet
        Column t(SixLayers(), 0.45);
        double root = 0.1;
        RootUptakeDistribution(t.c, t.soil, RootParameters{0.0, 3.45, 0.95, 0.5}, 0.0, 3600.0, 0.1, root, 1.0,
                               tp, 1);
        EXPECT_NEAR(t.c.transpiration[1], 0.5 * tp, 1e-20);
    }
    {
        // a half-dry layer: f = (theta - theta_r) / (theta_H - theta_r)
        Column t(SixLayers(), 0.0);
        const double thetaH = t.soil.ThetaFromSuction(1, 3.45);
        const double theta = 0.05 + 0.25 * (thetaH - 0.05);
        t.SetTheta(1, theta);
        double root = 0.1;
        RootUptakeDistribution(t.c, t.soil, RootParameters{}, 0.0, 3600.0, 0.1, root, 1.0, tp, 1);
        EXPECT_NEAR(t.c.transpiration[1], 0.25 * tp, 1e-18);
    }
}

TEST(RootUptake, WithdrawalNeverGoesBelowItsLimits)
{
    Column t(SixLayers(), 0.0);
    const double dt = 3600.0;
    t.SetTheta(1, 0.01);
    t.SetTheta(2, 0.06);
    t.SetTheta(3, 0.3);
    // demands larger than the water: layer 1 to 0, layer 2 to theta_r
    t.c.transpiration[1] = 0.02 * 0.1 / dt;
    t.c.transpiration[2] = 0.08 * 0.1 / dt;
    t.c.transpiration[3] = 0.01 * 0.1 / dt;
    const double real = WithdrawTranspiration(t.c, t.soil, 3, 6.0, dt);
    EXPECT_EQ(t.c.theta[1], 0.0);
    EXPECT_EQ(t.c.theta[2], 0.05);
    EXPECT_NEAR(t.c.theta[3], 0.29, 1e-12);
    EXPECT_NEAR(real * dt / 0.1, 0.01 + 0.01 + 0.01, 1e-12);  // exactly the water taken
}

TEST(RootUptake, DemandBelowTheGroundwaterLevelIsMetFromTheGroundwaterLayer)
{
    Column t(SixLayers(), 0.0);
    const double dt = 3600.0;
    for (int k = 1; k <= 6; ++k) t.SetTheta(k, 0.45);
    const double fc = t.c.thetaFc[2];
    t.SetTheta(2, fc + 0.01);  // the groundwater layer holds 0.01 above field capacity
    t.c.groundwaterLayer = 2;
    t.c.transpiration[1] = 0.001 * 0.1 / dt;
    t.c.transpiration[3] = 0.004 * 0.1 / dt;  // met from layer 2
    t.c.transpiration[4] = 0.008 * 0.1 / dt;  // 0.006 more from layer 2, then layer 3 gives the rest
    const double real = WithdrawTranspiration(t.c, t.soil, 4, 2.0, dt);
    EXPECT_NEAR(t.c.theta[1], 0.449, 1e-12);
    EXPECT_NEAR(t.c.theta[2], fc, 1e-12);            // never below field capacity
    EXPECT_NEAR(t.c.theta[3], 0.45 - 0.002, 1e-12);  // the walk moved on to layer 3
    EXPECT_NEAR(t.c.theta[4], 0.45, 1e-12);          // its own water is not touched
    EXPECT_NEAR(real * dt / 0.1, 0.001 + 0.004 + 0.006 + 0.002, 1e-12);

    // a walk that meets a layer at field capacity leaves the demand unmet
    Column u(SixLayers(), 0.0);
    for (int k = 1; k <= 6; ++k) u.SetTheta(k, u.c.thetaFc[k]);
    u.c.groundwaterLayer = 1;
    u.c.transpiration[2] = 0.004 * 0.1 / dt;
    EXPECT_EQ(WithdrawTranspiration(u.c, u.soil, 2, 1.0, dt), 0.0);
    EXPECT_EQ(u.c.theta[1], u.c.thetaFc[1]);
}

TEST(RootUptake, EvaporationDrawsFromTheTopLayersOnly)
{
    const double dt = 3600.0, ep = 1e-7;
    for (double depth : {0.05, 0.1, 0.25})
    {
        Column t(SixLayers(), 0.3);
        double root = 0.1;
        RootUptakeDistribution(t.c, t.soil, RootParameters{}, ep, dt, depth, root, 0.0, 0.0, 6);
        const int layers = depth > 0.2 ? 3 : 1;  // layer 1 always, then while the depth above lies within
        double sum = 0.0;
        for (int i = 1; i <= 6; ++i)
        {
            if (i > layers)
            {
                EXPECT_EQ(t.c.evaporation[i], 0.0) << depth << " " << i;
            }
            else
            {
                EXPECT_GT(t.c.evaporation[i], 0.0) << depth << " " << i;
            }
            sum += t.c.evaporation[i];
        }
        const double s = (0.45 - 0.3) / 0.45;
        EXPECT_NEAR(t.c.evaporation[1], (1.0 - s * s) * ep, 1e-20);
        EXPECT_LE(sum, ep);
        // withdrawn only down to the root layers
        const double before = t.c.theta[1];
        const double taken = WithdrawEvaporation(t.c, 1, dt);
        EXPECT_NEAR(taken, t.c.evaporation[1], 1e-20);
        EXPECT_NEAR(before - t.c.theta[1], taken * dt / 0.1, 1e-15);
        EXPECT_EQ(t.c.lowestLayer, 1);
    }
    // without cover nothing is transpired
    Column t(SixLayers(), 0.3);
    double root = 0.3;
    RootUptakeDistribution(t.c, t.soil, RootParameters{}, 0.0, dt, 0.1, root, 0.0, 1e-7, 6);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(t.c.transpiration[i], 0.0);
}
