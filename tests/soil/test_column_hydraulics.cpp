// Layer hydraulics of the soil column with literal numbers: Darcy fluxes,
// conductivities, heads, interflow and drainage, the flux limitation, the
// redistribution of water outside [theta_r, theta_s], the new water contents,
// the sub-step counts and the water between two depths.
#include <gtest/gtest.h>

#include <cmath>

#include "column_fixture.h"
#include "soil/hydraulics.h"

using columntest::MakeSoil;
using columntest::SoilSpec;

using columntest::Column;

TEST(ColumnHydraulics, DarcyFluxAndConductivityMeans)
{
    EXPECT_DOUBLE_EQ(DarcyFlux(1e-5, 0.0, -1.0, 0.1, 0.1), -1e-4);  // downward
    EXPECT_DOUBLE_EQ(DarcyFlux(1e-5, -1.0, 0.0, 0.1, 0.3), 5e-5);   // upward
    EXPECT_DOUBLE_EQ(DarcyFlux(1e-5, -0.7, -0.7, 0.1, 0.1), 0.0);
    // thickness-weighted harmonic mean: 1e-5 * 1e-6 * 0.4 / (1e-6 * 0.1 + 1e-5 * 0.3)
    EXPECT_NEAR(HarmonicConductivity(1e-5, 1e-6, 0.1, 0.3), 4e-12 / 3.1e-6, 1e-20);
    EXPECT_DOUBLE_EQ(HarmonicConductivity(2e-6, 2e-6, 0.1, 0.3), 2e-6);
    EXPECT_EQ(HarmonicConductivity(0.0, 0.0, 0.1, 0.1), 0.0);
}

TEST(ColumnHydraulics, HeadsFromMeanSuctionAndHydrostaticBelowGroundwater)
{
    SoilSpec spec;
    spec.layers = 6;
    Column t(spec, 0.0);
    const double th08 = t.soil.ThetaFromSuction(1, 0.8);  // a table point: suction 0.8 m
    const double th16 = t.soil.ThetaFromSuction(1, 1.6);
    for (int k = 1; k <= 6; ++k) t.SetTheta(k, th08);
    t.c.thetaIt[1] = th16;  // the iterate differs from the start in layer 1
    t.c.groundwaterLayer = 4;
    t.p.groundwaterDistance = -0.33;  // water table inside layer 4 (-0.3 .. -0.4)
    t.c.h[6] = -7.0;                  // the bottom head is never recomputed
    UpdateLayerCoefficients(t.c, t.p, 0);
    EXPECT_NEAR(t.c.psi0[1], 0.8, 1e-12);
    EXPECT_NEAR(t.c.h[1], -0.05 - (0.8 + 1.6) / 2.0, 1e-12);
    EXPECT_NEAR(t.c.h[2], -0.15 - 0.8, 1e-12);
    EXPECT_NEAR(t.c.h[4], -0.33, 1e-12);  // groundwater layer: the table elevation
    // below it: hydrostatic (centre below the groundwater head)
    EXPECT_NEAR(t.c.h[5], -0.33, 1e-12);
    EXPECT_EQ(t.c.h[6], -7.0);
}

TEST(ColumnHydraulics, SaturatedFluxIsKsTimesGradientAndEqualHeadsGiveNoFlux)
{
    SoilSpec spec;
    spec.layers = 4;
    Column t(spec, spec.thetaSat);
    // equal water contents: the heads differ by the layer spacing, unit
    // gradient; the surface takes what the layers pass on
    t.p.infiltrationRate = spec.ksat;
    UpdateLayerCoefficients(t.c, t.p, 0);
    ComputeLayerFluxes(t.c, t.p);
    for (int k = 0; k <= 3; ++k) EXPECT_NEAR(t.c.q[k], -spec.ksat, 1e-18) << k;

    // equal heads: no flow between the layers
    t.p.infiltrationRate = 0.0;
    for (int k = 1; k <= 4; ++k) t.c.h[k] = -1.0;
    const int last = FluxExtentEnd(t.c);
    for (int k = 1; k <= last; ++k) EXPECT_EQ(DarcyFlux(spec.ksat, t.c.h[k], t.c.h[k + 1], 0.1, 0.1), 0.0);
}

TEST(ColumnHydraulics, InterflowAndDrainageOfUnsaturatedLayers)
{
    SoilSpec spec;
    spec.layers = 4;
    spec.ksatDecay = 0.5;  // interflow needs a less permeable layer below
    // Equal heads in all layers: no vertical flow, so the flux limitation
    // leaves the interflow as computed.
    auto fluxes = [](Column& t)
    {
        for (int k = 1; k <= 4; ++k) t.c.h[k] = -1.0;
        ComputeLayerFluxes(t.c, t.p);
    };
    struct Case
    {
        double density, tanBeta;
        bool drains;
        double interflow;  // expected I[1], m/s
    } cases[] = {
        {2.0, 0.3, false, 1e-5 * 0.1 * 2.0 * 0.3},
        {2.0, 3.0, false, 1e-5 * 0.1 * 2.0 * 1.0},  // slope factor at most 1
        // drains of 100 m distance on 1000 m cells: 2 kr Ks d a / L^2
        {0.0, 0.0, true, 2.0 * 1e-5 * 0.1 * 1000.0 / (100.0 * 100.0)},
    };
    for (const Case& cs : cases)
    {
        Column t(spec, spec.thetaSat);
        t.p.channelDensity = cs.density;
        t.p.tanBeta = cs.tanBeta;
        t.p.drainage = cs.drains;
        t.p.drainageLevel = 1;
        t.p.drainageDistance = 100.0;
        fluxes(t);
        EXPECT_NEAR(t.c.interflow[1], cs.interflow, 1e-18);
        EXPECT_NEAR(t.c.drainageRate, cs.drains ? cs.interflow : 0.0, 1e-18);
        EXPECT_EQ(t.c.q[1], 0.0);
    }

    // limited to the water above field capacity
    Column t(spec, 0.0);
    for (int k = 1; k <= 4; ++k) t.SetTheta(k, t.c.thetaFc[k] + 1e-4);
    t.p.channelDensity = 1000.0;
    t.p.tanBeta = 1.0;
    fluxes(t);
    EXPECT_NEAR(t.c.interflow[1], 1e-4 * 0.1 / 3600.0, 1e-15);

    // none from a layer as permeable as the one below, from the groundwater
    // layer, or where the head lies 3.45 m or more below the layer bottom
    SoilSpec uniform = spec;
    uniform.ksatDecay = 1.0;
    Column u(uniform, uniform.thetaSat);
    u.p.channelDensity = 2.0;
    u.p.tanBeta = 1.0;
    fluxes(u);
    EXPECT_EQ(u.c.interflow[1], 0.0);
    Column g(spec, spec.thetaSat);
    g.p.channelDensity = 2.0;
    g.p.tanBeta = 1.0;
    g.c.groundwaterLayer = 1;
    fluxes(g);
    EXPECT_EQ(g.c.interflow[1], 0.0);
    Column dry(spec, spec.thetaSat);
    dry.p.channelDensity = 2.0;
    dry.p.tanBeta = 1.0;
    for (int k = 1; k <= 4; ++k) dry.c.h[k] = -3.6;
    ComputeLayerFluxes(dry.c, dry.p);
    EXPECT_EQ(dry.c.interflow[1], 0.0);
    EXPECT_GT(dry.c.interflow[2], 0.0);  // -0.2 - (-3.6) < 3.45
}

TEST(ColumnHydraulics, FluxThatWouldReverseTheGradientIsCutUntilHeadsAgree)
{
    SoilSpec spec;
    spec.layers = 4;
    Column t(spec, 0.0);
    const double wet = t.soil.ThetaFromSuction(1, 0.2);
    const double dry = t.soil.ThetaFromSuction(2, 2.0);
    t.SetTheta(1, wet);
    t.SetTheta(2, dry);
    t.c.h[1] = t.Zc(1) - 0.2;
    t.c.h[2] = t.Zc(2) - 2.0;
    // a downward flux that would move almost all of layer 1's water into layer 2
    t.c.q[0] = 0.0;
    t.c.q[1] = -(wet - dry) * 0.1 / 3600.0;
    t.c.q[2] = 0.0;
    const double q = LimitInterlayerFlux(t.c, t.p, 1);
    EXPECT_LT(q, 0.0);
    EXPECT_GT(q, -(wet - dry) * 0.1 / 3600.0);
    const double th1 = (q - 0.0) * 3600.0 / 0.1 + wet;
    const double th2 = (0.0 - q) * 3600.0 / 0.1 + dry;
    const double h1 = t.Zc(1) - t.soil.SuctionFromTheta(1, th1);
    const double h2 = t.Zc(2) - t.soil.SuctionFromTheta(2, th2);
    EXPECT_NEAR(h1, h2, 0.001);

    // a flux that keeps the gradient stays as it is
    t.c.q[1] = -1e-8;
    EXPECT_EQ(LimitInterlayerFlux(t.c, t.p, 1), -1e-8);

    // an upward flux into a nearly saturated layer is cut to its free pore rate
    t.SetTheta(1, spec.thetaSat - 0.01);
    t.SetTheta(2, spec.thetaSat);
    t.c.h[1] = t.c.h[2] = -1.0;
    t.c.q[1] = 0.02 * 0.1 / 3600.0;
    EXPECT_NEAR(LimitInterlayerFlux(t.c, t.p, 1), 0.01 * 0.1 / 3600.0, 1e-15);
}

TEST(ColumnHydraulics, RedistributionPushesExcessAndDeficitIntoTheBoundaryFluxes)
{
    SoilSpec spec;
    spec.layers = 4;
    const double rate = 0.1 / 3600.0;  // m/s per unit of water content in a 0.1 m layer
    {
        // excess: water entering from above is pushed back at the surface
        Column t(spec, 0.3);
        t.SetTheta(1, spec.thetaSat - 0.01);
        t.c.q[0] = -0.02 * rate;
        RedistributeExcess(t.c, t.p, 10);
        EXPECT_NEAR(t.c.q[0], -0.01 * rate, 1e-18);
        EXPECT_NEAR(t.c.thetaF[1], spec.thetaSat, 1e-12);
    }
    {
        // excess with water rising from below and leaving upward: the
        // inflow from below gives way
        Column t(spec, 0.3);
        t.SetTheta(2, spec.thetaSat - 0.01);
        t.c.q[1] = 0.01 * rate;  // out of layer 2 upward
        t.c.q[2] = 0.04 * rate;  // into layer 2 from below
        RedistributeExcess(t.c, t.p, 10);
        EXPECT_NEAR(t.c.q[2], 0.02 * rate, 1e-18);
        EXPECT_NEAR(t.c.q[1], 0.01 * rate, 1e-18);
    }
    {
        // deficit of a draining layer: the outflow below is reduced to theta_r
        Column t(spec, 0.3);
        t.SetTheta(3, spec.thetaRes + 0.005);
        t.c.q[3] = -0.01 * rate;
        RedistributeExcess(t.c, t.p, 10);
        EXPECT_NEAR(t.c.q[3], -0.005 * rate, 1e-18);
    }
    {
        // deficit from interflow with inflow from below: the interflow gives way
        Column t(spec, 0.3);
        t.SetTheta(2, spec.thetaRes + 0.005);
        t.c.q[2] = 0.001 * rate;
        t.c.interflow[2] = 0.016 * rate;
        RedistributeExcess(t.c, t.p, 10);
        EXPECT_NEAR(t.c.interflow[2], 0.006 * rate, 1e-18);
    }
    {
        // nothing outside the range: nothing changes
        Column t(spec, 0.3);
        t.c.q[1] = -0.01 * rate;
        RedistributeExcess(t.c, t.p, 10);
        EXPECT_EQ(t.c.q[1], -0.01 * rate);
        EXPECT_EQ(t.c.q[0], 0.0);
    }
}

TEST(ColumnHydraulics, NewWaterContentsAreClampedAndTheIterateRelaxed)
{
    SoilSpec spec;
    spec.layers = 3;
    Column t(spec, 0.3);
    const double rate = 0.1 / 3600.0;
    t.c.q[1] = -0.1 * rate;  // layer 1 loses 0.1, layer 2 gains 0.1
    t.c.q[0] = 0.0;
    double err = IterationError(t.c, t.p, 1);
    EXPECT_NEAR(t.c.theta[1], 0.2, 1e-12);
    EXPECT_NEAR(t.c.theta[2], 0.4, 1e-12);
    EXPECT_NEAR(err, 0.1, 1e-12);
    EXPECT_NEAR(t.c.thetaIt[1], 0.25, 1e-12);  // first iterations: mean of old and new
    // from the fourth iteration on a running mean: c = 2 in iteration 5
    t.c.thetaIt[1] = 0.22;
    err = IterationError(t.c, t.p, 5);
    EXPECT_NEAR(err, 0.0, 1e-12);
    EXPECT_NEAR(t.c.thetaIt[1], (2.0 * 0.22 + 0.2) / 3.0, 1e-12);
    // water contents never leave [0, 1]
    t.c.q[1] = -10.0 * rate;
    IterationError(t.c, t.p, 1);
    EXPECT_EQ(t.c.theta[1], 0.0);
    EXPECT_EQ(t.c.theta[2], 1.0);
}

TEST(ColumnHydraulics, ExtentsFollowTheGroundwaterLayer)
{
    SoilSpec spec;
    spec.layers = 20;
    Column t(spec, 0.3);
    t.c.groundwaterLayer = 5;
    EXPECT_EQ(IterationExtentEnd(t.c), 7);
    EXPECT_EQ(FluxExtentEnd(t.c), 6);
    EXPECT_EQ(RedistributionExtentEnd(t.c), 10);
    EXPECT_EQ(ErrorExtentEnd(t.c), 7);
    t.c.riverSink[8] = 1e-7;  // a sink below extends the new water contents
    EXPECT_EQ(ErrorExtentEnd(t.c), 8);
    t.c.groundwaterLayer = 20;
    EXPECT_EQ(IterationExtentEnd(t.c), 20);
    EXPECT_EQ(FluxExtentEnd(t.c), 19);
}

TEST(ColumnSubSteps, HeatAndSoilSubStepsAreReconciled)
{
    struct Case
    {
        int n, h, soil, heat, perSoil;
    } cases[] = {
        {2, 5, 2, 6, 3},  // H > 2n: next multiple of n above H
        {2, 4, 4, 4, 1},  // n < H <= 2n: n = H
        {1, 2, 2, 2, 1},  // method 2, heat asks for 2
        {1, 3, 1, 4, 4},  // method 2, heat asks for more than 2: H + 1 in one soil step
        {3, 2, 3, 3, 1},  // H <= n: H = n
        {1, 1, 1, 1, 1},
    };
    for (const Case& c : cases)
    {
        const SubStepCounts r = ReconcileSubSteps(c.n, c.h);
        EXPECT_EQ(r.soil, c.soil) << c.n << " " << c.h;
        EXPECT_EQ(r.heat, c.heat) << c.n << " " << c.h;
        EXPECT_EQ(r.heatPerSoil, c.perSoil) << c.n << " " << c.h;
    }
}

TEST(ColumnSubSteps, DynamicCountFollowsThicknessOverConductivity)
{
    struct Case
    {
        double ksat, minStep;
        bool input;
        int n;
    } cases[] = {
        {1e-5, 60.0, true, 1},    // d/Ks = 10000 s > 3600 s
        {1e-4, 60.0, true, 4},    // 1000 s
        {1e-3, 60.0, true, 36},   // 100 s
        {1e-3, 300.0, true, 12},  // never shorter than the minimum step
        {1e-2, 60.0, true, 60},   // 10 s: limited to 3600 / 60
        {1e-3, 60.0, false, 1},   // no input: dry layers conduct little
    };
    for (const Case& cs : cases)
    {
        SoilSpec spec;
        spec.layers = 5;
        spec.ksat = cs.ksat;
        Column t(spec, 0.0);
        for (int k = 1; k <= 5; ++k) t.SetTheta(k, t.soil.ThetaFromSuction(k, 20.0));
        EXPECT_EQ(DynamicSubStepCount(t.c, 3600.0, cs.minStep, cs.input, t.c.groundwaterLayer), cs.n)
            << cs.ksat;
    }
}

TEST(ColumnProfile, SoilMoistureBetweenDepths)
{
    const double d[] = {0, 0.1, 0.2, 0.3};
    const double th[] = {0, 0.3, 0.2, 0.1};
    const double ts[] = {0, 0.4, 0.4, 0.4};
    EXPECT_NEAR(SoilMoistureBetweenDepths(0.0, 0.25, 3, d, th, ts, 1), 0.3 * 0.1 + 0.2 * 0.15, 1e-12);
    EXPECT_NEAR(SoilMoistureBetweenDepths(0.0, 0.25, 3, d, th, ts, 0), (0.75 * 0.1 + 0.5 * 0.15) / 0.25,
                1e-12);
    // below the profile and 9999: the profile depth (less 1e-8 m)
    const double whole = 0.3 * 0.05 + 0.2 * 0.2 + 0.1 * 0.3;
    EXPECT_NEAR(SoilMoistureBetweenDepths(0.05, 9999.0, 3, d, th, ts, 1), whole, 1e-8);
    EXPECT_NEAR(SoilMoistureBetweenDepths(0.05, 2.0, 3, d, th, ts, 1), whole, 1e-8);
    EXPECT_EQ(SoilMoistureBetweenDepths(0.0, 0.0, 3, d, th, ts, 1), -9999.0);
    EXPECT_EQ(SoilMoistureBetweenDepths(-0.001, 0.2, 3, d, th, ts, 1), -9999.0);
    EXPECT_NEAR(SoilMoistureBetweenDepths(-5e-5, 0.1, 3, d, th, ts, 1), 0.3 * 0.1, 1e-12);
    EXPECT_EQ(SoilMoistureBetweenDepths(0.2, 0.2, 3, d, th, ts, 0), 1.0);
}

TEST(ColumnHydraulics, FrozenLayerConductsAsDryAndKeepsItsIce)
{
    SoilSpec spec;
    spec.layers = 4;
    Column t(spec, 0.3);
    t.c.liquidFraction[2] = 0.0;  // layer 2 frozen through
    UpdateFrozenFactors(t.c, 1.0, 1.0);
    EXPECT_EQ(t.c.frozenFactor[1], 1.0);
    EXPECT_EQ(t.c.frozenFactor[2], 0.0);
    t.p.frozenEffectiveness = 1.0;
    // the relative conductivity of the frozen layer is taken at water content 0
    for (int k = 1; k <= 4; ++k) t.c.h[k] = t.Zc(k) - 1.0;
    ComputeLayerFluxes(t.c, t.p);
    EXPECT_EQ(t.c.krMean[2], t.soil.RelativeConductivity(2, 1.0, 0.0));
    // a deficit aims at the starting water content: the ice keeps its water;
    // unfrozen, the layer drains to theta_r
    const double rate = 0.1 / 3600.0;
    for (double liquid : {0.0, 1.0})
    {
        t.c.liquidFraction[2] = liquid;
        for (int k = 0; k <= 4; ++k) t.c.q[k] = 0.0;
        t.SetTheta(3, 0.1);
        t.c.q[2] = -0.3 * rate;  // would drain layer 2 to 0
        RedistributeExcess(t.c, t.p, 10);
        EXPECT_NEAR(t.c.q[2], liquid == 0.0 ? 0.0 : -0.25 * rate, 1e-18) << liquid;
    }
}
