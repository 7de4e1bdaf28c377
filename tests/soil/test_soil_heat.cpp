// Heat conduction and frozen soil in the soil column: layer properties, the
// explicit and implicit schemes against the analytic half-space solution and
// the energy balance, the heat sub-step rule, thaw depth, and the frozen soil
// in a whole column step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "column_fixture.h"
#include "soil/soilheat.h"

namespace
{
using columntest::MakeSoil;
using columntest::SoilSpec;

// A soil of equal layers with dry thermal values and frozen-soil tables.
soil_entry MakeHeatSoil(const SoilSpec& spec, double dryConductivity = 2.0)
{
    soil_entry s = MakeSoil(spec);
    const std::size_t size = static_cast<std::size_t>(spec.layers + 1);
    s.DryThermalConduct.assign(size, dryConductivity);
    s.DryDensity.assign(size, 1500.0);
    s.DryHeatCapacity.assign(size, 800.0);
    for (int k = 1; k <= spec.layers; ++k) s.BuildFreezingTables(k, 1.22);
    return s;
}

// Loads the geometry and a uniform water content and temperature of `soil`
// into a column with the surface at elevation 0.
void LoadColumn(SoilColumn& c, const soil_entry& soil, double theta, double temperature)
{
    c.top = 0;
    c.layers = soil.layer_count;
    c.z[0] = 0.0;
    for (int k = 1; k <= c.layers; ++k)
    {
        const std::size_t u = static_cast<std::size_t>(k);
        c.d[k] = soil.thickness[u];
        c.z[k] = c.z[k - 1] - c.d[k];
        c.thetaSat[k] = soil.theta_sat[u];
        c.thetaRes[k] = soil.theta_res[u];
        c.theta[k] = theta;
        c.temperature[k] = temperature;
        c.liquidFraction[k] = 1.0;
        c.macroporeInflow[k] = 0.0;
    }
}

HeatCellInput Input(const HeatTransferSettings& h, double air, double lower)
{
    HeatCellInput in;
    in.settings = &h;
    in.airTemperature = air;
    in.lowerTemperature = lower;
    in.nFactor = 1.0;
    return in;
}

// Largest deviation from the half-space solution T = Ts + (T0 - Ts) erf(z / (2 sqrt(kappa t)))
// after a step change of the surface from T0 to Ts, implicit scheme, layers of dz, steps of dt.
double HalfSpaceError(double dz, double dt, double hours)
{
    SoilSpec spec;
    spec.thickness = dz;
    spec.layers = static_cast<int>(std::lround(3.0 / dz));
    const soil_entry soil = MakeHeatSoil(spec);
    SoilColumn c(0, spec.layers);
    const double t0 = 5.0, ts = 15.0;  // no frost: no latent heat, constant properties
    LoadColumn(c, soil, 0.25, t0);
    HeatTransferSettings h;
    h.method = 11;
    const HeatCellInput in = Input(h, ts, t0);
    const int steps = static_cast<int>(std::lround(hours * 3600.0 / dt));
    for (int i = 0; i < steps; ++i) HeatSubStep(c, soil, in, 60.0, dt);
    const double kappa = c.conductivity[1] / c.heatCapacity[1];
    const double t = steps * dt;
    double worst = 0.0;
    for (int k = 1; k <= c.layers; ++k)
    {
        const double z = (k - 0.5) * dz;
        const double exact = ts + (t0 - ts) * std::erf(z / (2.0 * std::sqrt(kappa * t)));
        worst = std::max(worst, std::fabs(c.temperature[k] - exact));
    }
    return worst;
}
}  // namespace

TEST(SoilHeatProperties, ConductivityOfDryWetFrozenAndPartlyFrozenLayers)
{
    struct Case
    {
        const char* what;
        double thetaSat, theta, liquid, expected;
    };
    const double lw = 0.5562, li = 2.33;
    const Case cases[] = {
        {"dry, with air", 0.4, 0.0, 1.0, 0.4 * 0.0262 + 0.6 * 2.0},
        {"saturated, unfrozen", 0.4, 0.4, 1.0, std::pow(2.0, 0.6) * std::pow(lw, 0.4)},
        {"saturated, frozen", 0.4, 0.4, 0.0, std::pow(2.0, 0.6) * std::pow(li, 0.4)},
        {"half wet, half frozen", 0.4, 0.2, 0.5,
         0.2 * 0.0262 + 0.8 * std::pow(2.0, 0.6 / 0.8) * std::pow(lw, 0.1 / 0.8) * std::pow(li, 0.1 / 0.8)},
        {"no solids and no water", 1.0, 0.0, 1.0, 2.0},
    };
    for (const Case& k : cases)
    {
        SoilSpec spec;
        spec.layers = 1;
        spec.thetaSat = k.thetaSat;
        spec.thetaRes = 0.0;
        const soil_entry soil = MakeHeatSoil(spec);
        SoilColumn c(0, 1);
        LoadColumn(c, soil, k.theta, 1.0);
        c.liquidFraction[1] = k.liquid;
        ThermalConductivity(c, soil, 0, HeatTransferSettings());
        EXPECT_NEAR(c.conductivity[1], k.expected, 1e-12) << k.what;
    }
}

TEST(SoilHeatProperties, AColumnReusedAcrossLevelsAndSettingsGivesTheConductivityOfAFreshOne)
{
    // a thread's column is reused from cell to cell and sub-step to sub-step:
    // every change of porosity, dry conductivity, water content, liquid
    // fraction or the water and ice conductivities must reach the result
    struct Change
    {
        const char* what;
        double thetaSat, theta, liquid, dry, lamWater, lamIce;
    };
    const Change changes[] = {
        {"start", 0.4, 0.2, 1.0, 2.0, 0.5562, 2.33},
        {"same again", 0.4, 0.2, 1.0, 2.0, 0.5562, 2.33},
        {"wetter", 0.4, 0.3, 1.0, 2.0, 0.5562, 2.33},
        {"part frozen", 0.4, 0.3, 0.4, 2.0, 0.5562, 2.33},
        {"other soil", 0.45, 0.3, 0.4, 2.0, 0.5562, 2.33},
        {"other dry conductivity", 0.45, 0.3, 0.4, 1.5, 0.5562, 2.33},
        {"other water conductivity", 0.45, 0.3, 0.4, 1.5, 0.6, 2.33},
        {"other ice conductivity", 0.45, 0.3, 0.4, 1.5, 0.6, 2.2},
        {"saturated", 0.45, 0.45, 0.4, 1.5, 0.6, 2.2},
    };
    SoilColumn reused(0, 1);
    for (const Change& k : changes)
    {
        SoilSpec spec;
        spec.layers = 1;
        spec.thetaSat = k.thetaSat;
        spec.thetaRes = 0.0;
        const soil_entry soil = MakeHeatSoil(spec, k.dry);
        HeatTransferSettings h;
        h.lamWater = k.lamWater;
        h.lamIce = k.lamIce;
        SoilColumn fresh(0, 1);
        for (SoilColumn* c : {&fresh, &reused})
        {
            LoadColumn(*c, soil, k.theta, 1.0);
            c->liquidFraction[1] = k.liquid;
            c->conductivity[1] = -1.0;  // whatever the level held before
            ThermalConductivity(*c, soil, 0, h);
        }
        EXPECT_EQ(reused.conductivity[1], fresh.conductivity[1]) << k.what;
        EXPECT_GT(fresh.conductivity[1], 0.0) << k.what;
    }
}

TEST(SoilHeatProperties, UnfrozenLayerHasNoLatentTermAndFrostAddsIt)
{
    SoilSpec spec;
    spec.layers = 2;
    const soil_entry soil = MakeHeatSoil(spec);
    SoilColumn c(0, 2);
    LoadColumn(c, soil, 0.3, 4.0);
    c.temperature[2] = -0.8;
    const HeatTransferSettings h;
    LayerHeatProperties(c, soil, 0, h);
    EXPECT_EQ(c.liquidFraction[1], 1.0);
    EXPECT_EQ(c.liquidSlope[1], 0.0);
    EXPECT_NEAR(c.heatCapacity[1], 0.3 * 1000.0 * 4187.0 + 1500.0 * 800.0, 1e-6);
    // below the freezing point part of the water is ice and the latent term dominates
    EXPECT_LT(c.liquidFraction[2], 1.0);
    EXPECT_GT(c.liquidSlope[2], 0.0);
    EXPECT_GT(c.heatCapacity[2], 3.0 * c.heatCapacity[1]);
}

TEST(SoilHeatSurface, NFactorFromTheLandUseOrTheSection)
{
    HeatTransferSettings h;
    h.nFactorFreezing = 0.8;
    h.nFactorThawing = 1.3;
    struct Case
    {
        double dated, freezing, thawing, air, expected;
    };
    const Case cases[] = {
        {0.7, 0.5, 0.9, -4.0, 0.7},          // dated value
        {-9999.9, 0.5, 0.9, -4.0, 0.5},      // nf_freezing in frost
        {-9999.9, 0.5, 0.9, 4.0, 0.9},       // nf_thawing otherwise
        {-9999.9, -9999.9, 0.9, -4.0, 0.8},  // section's freezing value
        {-9999.9, 0.5, -9999.9, 0.0, 1.3},   // section's thawing value (0 degC is not frost)
    };
    for (const Case& k : cases)
        EXPECT_EQ(ResolveNFactor(k.dated, k.freezing, k.thawing, k.air, h), k.expected)
            << k.dated << " " << k.air;
}

TEST(SoilHeatSurface, ImplicitSchemeScalesTheSurfaceByTheNFactorTheExplicitOneDoesNot)
{
    SoilSpec spec;
    spec.layers = 10;
    const soil_entry soil = MakeHeatSoil(spec);
    auto run = [&](int method, double nFactor, double air)
    {
        HeatTransferSettings h;
        h.method = method;
        SoilColumn c(0, spec.layers);
        LoadColumn(c, soil, 0.2, 3.0);
        HeatCellInput in = Input(h, air, 3.0);
        in.nFactor = nFactor;
        for (int i = 0; i < 12; ++i) HeatSubStep(c, soil, in, 60.0, 600.0);
        std::vector<double> t;
        for (int k = 1; k <= spec.layers; ++k) t.push_back(c.temperature[k]);
        return t;
    };
    // implicit: n = 0.5 with -10 degC is a surface at -5 degC
    const std::vector<double> half = run(11, 0.5, -10.0), direct = run(11, 1.0, -5.0);
    for (std::size_t i = 0; i < half.size(); ++i) EXPECT_NEAR(half[i], direct[i], 1e-12) << i;
    // explicit: the air temperature stands as the surface temperature
    const std::vector<double> a = run(1, 0.5, -10.0), b = run(1, 1.0, -10.0);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << i;
    EXPECT_LT(a[0], half[0]);
}

TEST(SoilHeatImplicit, MatchesTheHalfSpaceSolutionAfterASurfaceStep)
{
    // 2 cm layers, 15 min steps, two days: the front has gone about 0.3 m deep
    const double error = HalfSpaceError(0.02, 900.0, 48.0);
    EXPECT_LT(error, 0.05) << "K of a 10 K step";
}

TEST(SoilHeatImplicit, ConvergesToTheHalfSpaceSolutionWithFinerLayersAndSteps)
{
    const double coarse = HalfSpaceError(0.08, 3600.0, 48.0);
    const double medium = HalfSpaceError(0.04, 1800.0, 48.0);
    const double fine = HalfSpaceError(0.02, 900.0, 48.0);
    EXPECT_LT(medium, 0.6 * coarse) << coarse << " " << medium;
    EXPECT_LT(fine, 0.6 * medium) << medium << " " << fine;
}

TEST(SoilHeatImplicit, BalanceOfHeatContentAndBoundaryFluxesIsClosed)
{
    // uneven layers and properties; the flux at each boundary is the scheme's own
    const int nl = 12;
    SoilColumn c(0, nl);
    c.top = 0;
    c.layers = nl;
    for (int k = 1; k <= nl; ++k)
    {
        c.d[k] = 0.05 + 0.02 * (k % 4);
        c.conductivity[k] = 0.4 + 0.3 * ((k * 7) % 5);
        c.heatCapacity[k] = 1.2e6 + 4e5 * ((k * 3) % 4);
        c.temperature[k] = 4.0 * std::sin(0.7 * k) - 1.0;
        c.macroporeInflow[k] = 0.0;
    }
    const double dt = 1800.0, ts = -12.0, tlb = 6.0;
    double inSum = 0.0, outSum = 0.0, content = 0.0, scale = 0.0;
    for (int step = 0; step < 48; ++step)
    {
        std::vector<double> before(static_cast<std::size_t>(nl) + 1);
        for (int k = 1; k <= nl; ++k) before[static_cast<std::size_t>(k)] = c.temperature[k];
        SolveHeatImplicit(c, dt, ts, tlb, false, 0.0);
        inSum += dt * 2.0 * c.conductivity[1] / c.d[1] * (ts - c.temperature[1]);
        outSum += dt * 2.0 * c.conductivity[nl] / c.d[nl] * (c.temperature[nl] - tlb);
        for (int k = 1; k <= nl; ++k)
        {
            const double change =
                c.heatCapacity[k] * c.d[k] * (c.temperature[k] - before[static_cast<std::size_t>(k)]);
            content += change;
            scale += std::fabs(change);
        }
    }
    ASSERT_GT(scale, 1e5);
    EXPECT_NEAR(inSum - outSum - content, 0.0, 1e-9 * scale) << inSum << " " << outSum << " " << content;
}

TEST(SoilHeatImplicit, MacroporeWaterBringsItsTemperatureIntoTheLayer)
{
    SoilSpec spec;
    spec.layers = 5;
    const soil_entry soil = MakeHeatSoil(spec);
    HeatTransferSettings h;
    h.method = 12;
    auto layer3 = [&](double inflow)
    {
        SoilColumn c(0, spec.layers);
        LoadColumn(c, soil, 0.2, 2.0);
        c.macroporeInflow[3] = inflow;
        HeatCellInput in = Input(h, 12.0, 2.0);
        HeatSubStep(c, soil, in, 60.0, 600.0);
        return c.temperature[3];
    };
    const double dry = layer3(0.0), wet = layer3(1e-5);
    EXPECT_GT(wet, dry + 0.05);
    EXPECT_LT(wet, 12.0);
}

TEST(SoilHeatExplicit, NoLayerEndsWarmerOrColderThanBothNeighbours)
{
    SoilSpec spec;
    spec.layers = 8;
    spec.thickness = 0.02;  // thin layers and a long step: far beyond the stable step
    const soil_entry soil = MakeHeatSoil(spec);
    HeatTransferSettings h;
    h.method = 1;
    SoilColumn c(0, spec.layers);
    LoadColumn(c, soil, 0.2, 0.0);
    for (int k = 1; k <= spec.layers; ++k) c.temperature[k] = k % 2 ? 12.0 : 3.0;
    const double air = 6.0, lower = 5.0;
    const HeatCellInput in = Input(h, air, lower);
    for (int step = 0; step < 5; ++step)
    {
        std::vector<double> old(static_cast<std::size_t>(spec.layers) + 2);
        for (int k = 1; k <= spec.layers; ++k) old[static_cast<std::size_t>(k)] = c.temperature[k];
        old[0] = air;
        old[static_cast<std::size_t>(spec.layers) + 1] = lower;
        HeatSubStep(c, soil, in, 60.0, 3600.0);
        for (int k = 1; k <= spec.layers; ++k)
        {
            const double a = old[static_cast<std::size_t>(k) - 1], b = old[static_cast<std::size_t>(k) + 1];
            EXPECT_LE(c.temperature[k], std::max({a, b, old[static_cast<std::size_t>(k)]}) + 1e-12)
                << step << " " << k;
            EXPECT_LE(c.temperature[k], std::max(a, b) + 1e-12) << step << " " << k;
            EXPECT_GE(c.temperature[k], std::min(a, b) - 1e-12) << step << " " << k;
        }
    }
}

TEST(SoilHeatSubSteps, RuleForTheNumberOfHeatSubSteps)
{
    SoilSpec spec;
    spec.layers = 10;
    const soil_entry soil = MakeHeatSoil(spec);
    HeatTransferSettings h;
    h.method = 11;
    SoilColumn c(0, spec.layers);
    // a day step with the default longest step of 1800 s: at least 48
    LoadColumn(c, soil, 0.25, 5.0);
    EXPECT_GE(HeatSubStepCount(c, soil, Input(h, 5.0, 5.0), 1440.0), 48);
    // a half-hour step with a small change of the top layer: one
    LoadColumn(c, soil, 0.25, 5.0);
    EXPECT_EQ(HeatSubStepCount(c, soil, Input(h, 5.5, 5.0), 30.0), 1);
    // a sharp frost on a warm column with thin layers: more steps than the longest-step rule asks
    spec.thickness = 0.02;
    const soil_entry thin = MakeHeatSoil(spec);
    SoilColumn t(0, spec.layers);
    LoadColumn(t, thin, 0.25, 10.0);
    const int sharp = HeatSubStepCount(t, thin, Input(h, -20.0, 10.0), 60.0);
    EXPECT_GT(sharp, 2);
    EXPECT_LE(sharp, 60);  // never shorter than the shortest step of 60 s
    // Driver sub-steps: H divides the driver sub-step, so that a day of 1, 4
    // or 32 driver sub-steps runs heat sub-steps of the same length (at most
    // the longest step of 1800 s) and as many over the day. Counted on the
    // whole day, every one of 32 sub-steps ran 48 heat sub-steps of 56 s:
    // 1536 a day, and a day of the example took 32 times the heat work.
    for (const int count : {1, 4, 32})
    {
        LoadColumn(c, soil, 0.25, 5.0);
        const int perSubStep = HeatSubStepCount(c, soil, Input(h, 5.0, 5.0), 1440.0, count);
        EXPECT_EQ(perSubStep, (48 + count - 1) / count) << count;
        EXPECT_LE(86400.0 / count / perSubStep, 1800.0) << count;
    }
    // with the soil sub-steps: H = 48 with n = 1 gives 49 heat steps in one soil step
    const SubStepCounts r = ReconcileSubSteps(1, 48);
    EXPECT_EQ(r.heat, 49);
    EXPECT_EQ(r.heatPerSoil, 49);
}

TEST(SoilHeatOutputs, FreezingTemperatureFromTheLiquidFractionTable)
{
    soil_entry s;
    s.frozen_steps = 4;
    s.liquid_saturation_table = {
        {}, {1.0, 0.9, 0.6, 0.4, 0.1}, {1.0, 0.4, 0.3, 0.2, 0.1}, {1.0, 0.9, 0.8, 0.7, 0.6}};
    EXPECT_DOUBLE_EQ(LayerFreezingTemperature(s, 1, 0.5), -7.5);
    EXPECT_DOUBLE_EQ(LayerFreezingTemperature(s, 2, 0.5), -2.5);
    EXPECT_DOUBLE_EQ(LayerFreezingTemperature(s, 3, 0.5), -10.0);
}

TEST(SoilHeatOutputs, ThawDepthAndFrozenLayersInTheGroundwater)
{
    SoilColumn c(0, 3);
    c.top = 0;
    c.layers = 3;
    c.groundwaterLayer = 2;
    for (int k = 0; k <= 3; ++k) c.z[k] = 100.0 - 0.1 * k;
    for (int k = 1; k <= 3; ++k) c.d[k] = 0.1;
    const double tf[4] = {0.0, -0.5, -0.5, -0.5};
    struct Case
    {
        double t1, t2, t3, lower, thaw, frozen;
    };
    const Case cases[] = {
        {2.0, -1.0, -2.0, -3.0, -0.05 - 2.5 / 3.0 * 0.1, 0.1},  // thawed on top of frozen ground
        {2.0, 2.0, 2.0, -1.0, -0.3, 0.0},                       // thawed to the bottom, frost below
        {-2.0, -2.0, -2.0, -3.0, 0.0, 0.2},                     // all frozen: no crossing
    };
    for (const Case& k : cases)
    {
        c.temperature[1] = k.t1;
        c.temperature[2] = k.t2;
        c.temperature[3] = k.t3;
        const double thaw = ThawDepth(c, tf, k.lower);
        EXPECT_NEAR(thaw, k.thaw, 1e-12) << k.t1 << " " << k.t3;
        EXPECT_NEAR(FrozenSoilInGroundwater(c, tf, thaw), k.frozen, 1e-12) << k.t1 << " " << k.t3;
    }
}

TEST(SoilHeatColumn, ColdSpellFreezesFromTheTopAndSlowsTheWater)
{
    SoilSpec spec;
    spec.layers = 15;
    spec.ksat = 2e-6;
    const soil_entry soil = MakeHeatSoil(spec);
    HeatTransferSettings h;
    h.method = 11;
    std::vector<double> theta(static_cast<std::size_t>(spec.layers) + 1, 0.40);
    struct Run
    {
        std::vector<double> temperature;
        double infiltration = 0.0, thaw = 0.0;
        int heatSteps = 0;
    };
    auto run = [&](double air)
    {
        columntest::CellStacks cell(soil, theta);
        std::vector<double> temper(static_cast<std::size_t>(spec.layers) + 1, 2.0);
        std::vector<double> tf(static_cast<std::size_t>(spec.layers) + 1, 0.0);
        for (int k = 1; k <= spec.layers; ++k)
            tf[static_cast<std::size_t>(k)] = LayerFreezingTemperature(soil, k, 0.5);
        SoilColumn c(0, spec.layers);
        ColumnSettings s;
        s.intervalMinutes = 1440.0;
        s.frozenEffectivenessSoil = 1.0;
        HeatCellInput heatIn = Input(h, air, 4.0);
        heatIn.freezingTemperature = tf.data();
        Run r;
        for (int day = 0; day < 6; ++day)
        {
            ColumnCellInput in;
            in.soil = &soil;
            in.waterInput = day == 5 ? 20.0 : 0.0;  // rain on the last day
            in.heat = &heatIn;
            ColumnCellState st = cell.State();
            st.temperature = temper.data();
            ColumnCellOutput out;
            EXPECT_EQ(SoilColumnStep(c, s, in, st, out), 0);
            cell.groundwaterLevel = st.groundwaterLevel;
            r.infiltration = out.totalInfiltration;
            r.thaw = out.thawDepth;
            r.heatSteps = out.heatSubSteps;
        }
        r.temperature = temper;
        return r;
    };
    const Run cold = run(-15.0), mild = run(6.0);
    EXPECT_GE(cold.heatSteps, 48);
    // frozen from the top: colder towards the surface, the deepest layer still above 0 degC
    EXPECT_LT(cold.temperature[1], -5.0);
    for (int k = 1; k < spec.layers; ++k)
        EXPECT_LE(cold.temperature[static_cast<std::size_t>(k)],
                  cold.temperature[static_cast<std::size_t>(k) + 1])
            << k;
    EXPECT_GT(cold.temperature[static_cast<std::size_t>(spec.layers)], 0.0);
    EXPECT_GT(mild.temperature[1], 2.0);
    EXPECT_EQ(cold.thaw, 0.0);  // no thawed layer above frozen ground
    // the frozen top takes up much less of the rain
    EXPECT_LT(cold.infiltration, 0.5 * mild.infiltration) << cold.infiltration << " " << mild.infiltration;
}

TEST(SoilHeatInitial, SnowLevelsBetweenTheSoilAndTheAirAndNeverAboveZero)
{
    // three levels of 0.2 m, the lower two with solid snow; the pack top at 0.4 m
    const double solid[4] = {0.0, 0.0, 30.0, 40.0};
    const double height[4] = {100.6, 100.4, 100.2, 100.0};
    const double thickness[4] = {0.0, 0.2, 0.2, 0.2};
    double t[4] = {1, 1, 1, 1};
    EXPECT_EQ(InitialSnowTemperatures(3, solid, height, thickness, 2.0, -10.0, t), 2);
    EXPECT_EQ(t[0], kHeatNodata);
    EXPECT_EQ(t[1], kHeatNodata);
    EXPECT_NEAR(t[2], 2.0 * 0.25 - 10.0 * 0.75, 1e-12);  // centre 0.1 m below the top of 0.4 m
    EXPECT_NEAR(t[3], 2.0 * 0.75 - 10.0 * 0.25, 1e-12);
    // a warm day: no level above 0 degC
    EXPECT_EQ(InitialSnowTemperatures(3, solid, height, thickness, 2.0, 5.0, t), 2);
    EXPECT_EQ(t[2], 0.0);
    // no solid snow in the bottom level: no pack
    const double none[4] = {0.0, 5.0, 5.0, 0.0};
    EXPECT_EQ(InitialSnowTemperatures(3, none, height, thickness, 2.0, -10.0, t), 4);
}

namespace
{
// Largest deviation from T = T0 + (Ts - T0) erfc(z / (2 sqrt(kappa t))) after
// 1, 5 and 10 days of a surface step from 5 to 15 degC on a uniform unfrozen
// soil of `dz` layers over 5 m, hourly steps with the heat sub-steps of the
// step rule (explicit or implicit scheme).
std::vector<double> ErfcErrors(int method, double dz)
{
    SoilSpec spec;
    spec.thickness = dz;
    spec.layers = static_cast<int>(std::lround(5.0 / dz));
    const soil_entry soil = MakeHeatSoil(spec);
    SoilColumn c(0, spec.layers);
    const double t0 = 5.0, ts = 15.0;
    LoadColumn(c, soil, 0.25, t0);
    HeatTransferSettings h;
    h.method = method;
    const HeatCellInput in = Input(h, ts, t0);
    std::vector<double> errors;
    int hour = 0;
    for (int day : {1, 5, 10})
    {
        for (; hour < 24 * day; ++hour)
        {
            const int heat = ReconcileSubSteps(1, HeatSubStepCount(c, soil, in, 60.0)).heat;
            for (int i = 0; i < heat; ++i) HeatSubStep(c, soil, in, 60.0, 3600.0 / heat);
        }
        const double kappa = c.conductivity[1] / c.heatCapacity[1];
        const double t = hour * 3600.0;
        double worst = 0.0;
        for (int k = 1; k <= c.layers; ++k)
        {
            const double z = (k - 0.5) * dz;
            const double exact = t0 + (ts - t0) * std::erfc(z / (2.0 * std::sqrt(kappa * t)));
            worst = std::max(worst, std::fabs(c.temperature[k] - exact));
        }
        errors.push_back(worst);
    }
    return errors;
}
}  // namespace

TEST(SoilHeatSchemes, BothSchemesFollowTheErfcSolutionOfASurfaceStep)
{
    for (int method : {5, 11})
        for (double dz : {0.05, 0.02, 0.01})
        {
            const std::vector<double> errors = ErfcErrors(method, dz);
            for (std::size_t i = 0; i < errors.size(); ++i)
                EXPECT_LT(errors[i], 0.2) << "method " << method << ", layers " << dz << " m, day "
                                          << (i == 0 ? 1 : (i == 1 ? 5 : 10));
        }
}

TEST(SoilHeatSubSteps, ExplicitSchemeStaysWithinItsStabilityLimit)
{
    SoilSpec spec;
    spec.layers = 50;
    spec.thickness = 0.02;
    const soil_entry soil = MakeHeatSoil(spec);
    SoilColumn c(0, spec.layers);
    LoadColumn(c, soil, 0.25, 5.0);
    HeatTransferSettings h;
    h.method = 5;
    const HeatCellInput in = Input(h, 15.0, 5.0);
    const int explicitSteps = HeatSubStepCount(c, soil, in, 60.0);
    const double limit = ExplicitHeatStepLimit(c);
    // uniform layers: C d^2 / (3 lambda) at the surface layer
    EXPECT_NEAR(limit, c.heatCapacity[1] * 0.02 * 0.02 / (3.0 * c.conductivity[1]), 1e-9 * limit);
    EXPECT_LE(3600.0 / explicitSteps, limit);
    // two driver sub-steps: each lasts half the hour
    EXPECT_LE(1800.0 / HeatSubStepCount(c, soil, in, 60.0, 2), limit);
}
