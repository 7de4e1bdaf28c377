// Snow levels of the layered pack as layers of the Picard iteration: their
// hydraulic tables come from the snow property entry, ice reduces their
// conductivity with the snow's effectiveness, they drain sideways with the
// snow's drainage density, the water input enters the top level, and water
// is conserved over many sub-steps whatever the thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <vector>

#include "column_fixture.h"
#include "kernel/cellloop.h"
#include "soil/hydraulics.h"
#include "soil/snowcolumn.h"
#include "soil/soilheat.h"

using columntest::CellStacks;
using columntest::MakeSoil;
using columntest::SoilSpec;
using columntest::UniformTheta;

namespace
{
using columntest::kEmpty;

// Snow entry of `levels` levels of 0.1 m: theta_s 0.9, theta_r 0.02,
// alpha 5 1/m, n 2, Ks 1e-4 m/s, density 200 kg/m3, maxratio 500.
soil_entry SnowEntry(int levels) { return columntest::SnowLevels(levels, 500.0); }

// A column loaded by hand: `levels` snow levels of 0.1 m (a full pack, top
// index -levels) above `spec.layers` soil layers, soil surface at 0.
struct SnowColumn
{
    soil_entry soil;
    soil_entry snow;
    SoilColumn c;
    HydraulicsInput p;
    SnowColumn(const SoilSpec& spec, int levels, double soilTheta, double snowTheta)
        : soil(MakeSoil(spec)), snow(SnowEntry(levels)), c(levels, spec.layers)
    {
        const int nl = spec.layers;
        c.layers = nl;
        c.top = -levels;
        c.groundwaterLayer = nl;
        c.lowestLayer = 1;
        c.UseSoilTables(soil, nl);
        c.UseSnowTables(snow, levels);
        c.z[0] = 0.0;
        for (int k = 1; k <= nl; ++k)
        {
            c.d[k] = spec.thickness;
            c.z[k] = c.z[k - 1] - spec.thickness;
            c.thetaSat[k] = spec.thetaSat;
            c.thetaRes[k] = spec.thetaRes;
            c.ks[k] = soil.ksat[static_cast<std::size_t>(k)];
            c.thetaFc[k] = soil.ThetaFromSuction(k, 3.45);
            Set(k, soilTheta);
        }
        for (int k = 0; k > -levels; --k)
        {
            const int l = k + levels;
            c.d[k] = 0.1;
            c.z[k - 1] = c.z[k] + 0.1;
            c.thetaSat[k] = 0.9;
            c.thetaRes[k] = 0.02;
            c.ks[k] = 1e-4;
            c.thetaFc[k] = snow.ThetaFromSuction(l, 3.45);
            Set(k, snowTheta);
        }
        p.soil = &soil;
        p.dt = 3600.0;
    }
    void Set(int k, double t)
    {
        c.theta[k] = c.theta0[k] = c.thetaIt[k] = c.thetaF[k] = t;
        c.frozenFactor[k] = c.liquidFraction[k] = 1.0;
    }
    double Zc(int k) const { return (c.z[k - 1] + c.z[k]) / 2.0; }
};
}  // namespace

TEST(SnowLevelHydraulics, SuctionConductivityAndRatioOfTheSnowLevelsComeFromTheSnowEntry)
{
    SoilSpec spec;
    spec.layers = 4;
    SnowColumn t(spec, 2, 0.3, 0.3);
    // index 0 is level 2 of the snow entry, index -1 level 1
    EXPECT_EQ(&t.c.TableEntry(0), &t.snow);
    EXPECT_EQ(t.c.TableLayer(-1), 1);
    EXPECT_EQ(&t.c.TableEntry(1), &t.soil);
    // the same water content: the snow's and the soil's suction differ
    const double th = t.snow.ThetaFromSuction(2, 0.8);  // a table point of the snow: 0.8 m
    EXPECT_NEAR(t.c.SuctionFromTheta(0, th), 0.8, 1e-12);
    EXPECT_GT(std::fabs(t.c.SuctionFromTheta(1, th) - 0.8), 0.1);
    EXPECT_EQ(t.c.RelativeConductivity(-1, 1.0, 0.3), t.snow.RelativeConductivity(1, 1.0, 0.3));
    EXPECT_EQ(t.c.RelativeConductivity(0, 1.0, 0.9), 1.0);  // at theta_s of the snow
    // the ratio limit: the snow entry's inside the pack, the larger one at the boundary
    EXPECT_EQ(t.c.maxRatio[-1], 500.0);
    EXPECT_EQ(t.c.maxRatio[0], 1000.0);
    EXPECT_EQ(t.c.maxRatio[1], 1000.0);

    // heads of the snow levels from the snow's retention curve
    t.Set(0, th);
    t.Set(-1, th);
    UpdateLayerCoefficients(t.c, t.p, 0);
    EXPECT_NEAR(t.c.psi0[0], 0.8, 1e-12);
    EXPECT_NEAR(t.c.h[0], 0.05 - 0.8, 1e-12);
    EXPECT_NEAR(t.c.h[-1], 0.15 - 0.8, 1e-12);
}

TEST(SnowLevelHydraulics, IceOfTheSnowLevelsActsWithTheSnowEffectiveness)
{
    SoilSpec spec;
    spec.layers = 3;
    SnowColumn t(spec, 2, 0.3, 0.3);
    for (int k = -1; k <= 3; ++k) t.c.liquidFraction[k] = 0.5;
    UpdateFrozenFactors(t.c, 0.4, 0.6);
    EXPECT_NEAR(t.c.frozenFactor[-1], 0.8, 1e-15);  // 1 - 0.5 * 0.4
    EXPECT_NEAR(t.c.frozenFactor[0], 0.8, 1e-15);
    EXPECT_NEAR(t.c.frozenFactor[1], 0.7, 1e-15);  // 1 - 0.5 * 0.6
    // the head of a snow level follows the suction at r theta
    UpdateLayerCoefficients(t.c, t.p, 0);
    EXPECT_NEAR(t.c.h[0], t.Zc(0) - t.snow.SuctionFromTheta(2, 0.8 * 0.3), 1e-12);
    EXPECT_NEAR(t.c.h[1], t.Zc(1) - t.soil.SuctionFromTheta(1, 0.7 * 0.3), 1e-12);

    // a snow level emptied by its fluxes: ice keeps its water with the snow's
    // effectiveness (lower limit theta_r + (theta0 - theta_r) (1 - L) e)
    t.Set(0, 0.3);
    t.c.liquidFraction[0] = 0.5;
    t.c.q[-1] = 0.0;
    t.c.q[0] = -0.3 * 0.1 / 3600.0;  // all of it downward in the sub-step
    t.c.q[1] = t.c.q[0];             // layer 1 passes it on
    t.c.q[2] = t.c.q[3] = t.c.q[0];
    t.p.snowEffectiveness = 0.4;
    t.p.frozenEffectiveness = 0.0;
    RedistributeExcess(t.c, t.p, 1);
    const double limit = 0.02 + (0.3 - 0.02) * 0.5 * 0.4;
    EXPECT_NEAR((t.c.q[0] - t.c.q[-1]) * 3600.0 / 0.1 + 0.3, limit, 1e-12);
}

TEST(SnowLevelHydraulics, SnowLevelsDrainSidewaysWithTheSnowDrainageDensity)
{
    SoilSpec spec;
    spec.layers = 4;
    spec.ksatDecay = 0.5;  // 1e-5, 5e-6, ... m/s
    SnowColumn t(spec, 2, spec.thetaSat, 0.9);
    t.p.channelDensity = 2.0;
    t.p.tanBeta = 0.5;
    t.p.snowDrainageDensity = 0.3;
    // equal heads: no vertical flow, the interflow stays as computed
    for (int k = -1; k <= 4; ++k) t.c.h[k] = -1.0;
    ComputeLayerFluxes(t.c, t.p);
    // the bottom level lies on a less permeable soil: kr 1 (theta_s) * 1e-4 * 0.1 m * 0.3
    EXPECT_NEAR(t.c.interflow[0], 3e-6, 1e-18);
    // between two equal levels there is none
    EXPECT_EQ(t.c.interflow[-1], 0.0);
    // the soil layer drains with the channel density: 1e-5 * 0.1 * 2 * min(1, 0.5)
    EXPECT_NEAR(t.c.interflow[1], 1e-6, 1e-18);
    // without the snow's drainage density the snow levels keep their water
    t.p.snowDrainageDensity = 0.0;
    ComputeLayerFluxes(t.c, t.p);
    EXPECT_EQ(t.c.interflow[0], 0.0);
    EXPECT_NEAR(t.c.interflow[1], 1e-6, 1e-18);
}

TEST(SnowLevelHydraulics, PicardIterationWithSnowLevelsConverges)
{
    SoilSpec spec;
    spec.layers = 10;
    const soil_entry soilType = MakeSoil(spec);
    SnowColumn t(spec, 3, soilType.ThetaFromSuction(1, 3.0), 0.25);
    for (int k = 1; k <= 10; ++k) t.c.h[k] = t.Zc(k) - t.soil.SuctionFromTheta(k, t.c.theta[k]);
    t.p.infiltrationRate = 2.0 / 3600.0 / 1000.0;  // 2 mm/h of rain on the pack
    double err = 1.0;
    const int iterations = PicardIteration(t.c, t.p, 1e-8, 200, &err);
    EXPECT_LT(iterations, 200);
    EXPECT_LE(err, iterations > 20 ? 5e-8 : 1e-8) << iterations;
    // a further pass confirms the fixed point
    UpdateLayerCoefficients(t.c, t.p, iterations);
    ComputeLayerFluxes(t.c, t.p);
    RedistributeExcess(t.c, t.p, 10);
    EXPECT_LT(IterationError(t.c, t.p, iterations + 1), 1e-6);
    // the rain entered the top level, water left the pack into the soil, and
    // nothing flowed up from the soil into the snow
    EXPECT_NEAR(t.c.q[-3], -2.0 / 3600.0 / 1000.0, 1e-20);
    EXPECT_LT(t.c.q[0], 0.0);
    double water = 0.0;  // change of the column, mm
    for (int k = -2; k <= 10; ++k) water += (t.c.theta[k] - t.c.theta0[k]) * t.c.d[k] * 1000.0;
    EXPECT_NEAR(water, 2.0 + t.c.q[10] * 3600.0 * 1000.0, 1e-9);
}

namespace
{
constexpr int kLevels = 5;

// One cell with a pack of three levels on a soil column, water only.
struct SnowCell
{
    CellStacks soil;
    std::vector<double> swes, swel, theta, head, geo, flux, thick, dens, temperature;
    double upper = kLevels;
    SnowCell(const soil_entry& soilType, double suction, double packMm)
        : soil(soilType, UniformTheta(soilType, suction)),
          swes(kLevels + 1, 0.0),
          swel(kLevels + 1, 0.0),
          theta(kLevels + 1, 0.02),
          head(kLevels + 1, 0.0),
          geo(kLevels + 1, 0.0),
          flux(kLevels + 1, 0.0),
          thick(kLevels + 1, kEmpty),
          dens(kLevels + 1, kEmpty),
          temperature(kLevels + 2, kEmpty)
    {
        for (int m = kLevels - 1; m >= 0; --m)
            geo[static_cast<std::size_t>(m)] = geo[static_cast<std::size_t>(m) + 1] + 0.1;
        for (int l = 3; l <= kLevels; ++l)
        {
            swes[static_cast<std::size_t>(l)] = packMm / 3.0;
            swel[static_cast<std::size_t>(l)] = 0.05 * packMm / 3.0;
        }
    }
    double PackMm() const
    {
        double s = 0.0;
        for (int l = 1; l <= kLevels; ++l)
            s += swes[static_cast<std::size_t>(l)] + swel[static_cast<std::size_t>(l)];
        return s;
    }
    // One driver step of the cell; returns the runoff of the step, mm.
    // With `heat` the soil layers' temperatures are `soilT` (layers 1..NL)
    // and the levels' `snowT` (levels 0..NS).
    double Step(SoilColumn& column, const ColumnSettings& settings, const soil_entry& soilType,
                const soil_entry& snowType, double rain, ColumnCellOutput& out,
                const HeatCellInput* heat = nullptr, double* soilT = nullptr, double* snowT = nullptr)
    {
        SnowCellStep s;
        s.state.levels = kLevels;
        s.state.swes = swes.data();
        s.state.swel = swel.data();
        s.state.theta = theta.data();
        s.state.head = head.data();
        s.state.elevation = geo.data();
        s.state.flux = flux.data();
        s.state.thickness = thick.data();
        s.state.density = dens.data();
        s.state.upperIndex = &upper;
        s.state.temperature = snowT;
        s.properties = &snowType;
        s.percolation.properties = &snowType;
        s.temperature = temperature.data();
        s.rain = rain;
        s.totalBefore = PackMm();
        swel[0] = 0.0;
        ColumnCellInput in;
        in.soil = &soilType;
        in.heat = heat;
        ColumnCellState st = soil.State();
        st.snow = &s;
        st.temperature = soilT;
        SoilColumnStep(column, settings, in, st, out);
        return out.directflow + out.interflow;
    }
};

ColumnSettings SnowSettings()
{
    ColumnSettings s;
    s.method = 3;  // many sub-steps under the permeable snow
    s.minDynamicStep = 300.0;
    s.snowDrainageDensity = 0.3;
    return s;
}
}  // namespace

TEST(SnowLevelColumn, BalanceOfSnowAndSoilOverManySubSteps)
{
    SoilSpec spec;
    spec.layers = 10;
    const soil_entry soilType = MakeSoil(spec);
    const soil_entry snowType = SnowEntry(kLevels);
    SnowCell cell(soilType, 2.0, 45.0);
    SoilColumn column(kLevels, spec.layers);
    const ColumnSettings settings = SnowSettings();
    const double before = cell.soil.StorageMm(soilType) + cell.PackMm();
    double rain = 0.0, runoff = 0.0;
    int subSteps = 0, packSteps = 0;
    for (int step = 0; step < 48; ++step)
    {
        const double r = step % 4 == 0 ? 3.0 : 0.5;
        ColumnCellOutput out;
        packSteps += cell.upper <= kLevels ? 1 : 0;
        runoff += cell.Step(column, settings, soilType, snowType, r, out);
        rain += r;
        subSteps += out.subSteps;
        ASSERT_GE(cell.PackMm(), 0.0);
    }
    EXPECT_GT(subSteps, 48 * 2);  // the permeable snow levels ask for short sub-steps
    EXPECT_GT(packSteps, 10);     // the pack lay on the soil over many steps
    EXPECT_GT(runoff, 0.0);       // the snow's interflow at least
    const double after = cell.soil.StorageMm(soilType) + cell.PackMm();
    EXPECT_NEAR(rain - runoff - (after - before), 0.0, 1e-9);
}

TEST(SnowLevelColumn, ResultsWithSnowLevelsDoNotDependOnTheThreadCount)
{
    SoilSpec spec;
    spec.layers = 10;
    spec.ksatDecay = 0.8;
    const soil_entry soilType = MakeSoil(spec);
    const soil_entry snowType = SnowEntry(kLevels);
    const ColumnSettings settings = SnowSettings();
    const int cells = 36;
    auto runAll = [&](int threads)
    {
        std::vector<std::unique_ptr<SnowCell>> all;
        for (int i = 0; i < cells; ++i)
            all.push_back(std::make_unique<SnowCell>(soilType, 0.5 + 0.2 * (i % 7), 10.0 + 3.0 * (i % 5)));
        std::vector<double> runoff(static_cast<std::size_t>(cells), 0.0);
        CellDomain domain;
        domain.firstRow = 1;
        domain.lastRow = 6;
        domain.ncols = 6;
        omp_set_num_threads(threads);
        omp_set_schedule(omp_sched_dynamic, 1);
        SoilColumnPool pool(kLevels, spec.layers);
        pool.Reserve();
        for (int step = 0; step < 8; ++step)
        {
            CellLoop loop(domain);
            loop.ForEachCell(
                [&](int row, int col)
                {
                    const std::size_t u = static_cast<std::size_t>((row - 1) * 6 + col - 1);
                    ColumnCellOutput out;
                    runoff[u] += all[u]->Step(pool.ForThisThread(), settings, soilType, snowType,
                                              0.5 * static_cast<double>(u % 4), out);
                });
        }
        std::vector<double> values = runoff;
        for (const auto& c : all)
        {
            values.insert(values.end(), c->soil.theta.begin(), c->soil.theta.end());
            values.insert(values.end(), c->swes.begin(), c->swes.end());
            values.insert(values.end(), c->swel.begin(), c->swel.end());
        }
        return values;
    };
    columntest::ExpectSameAtOneAndFourThreads(runAll);
}

namespace
{
// A pack of one level below 0 degC on a column at the same temperature: the
// level holds liquid water at the share the heat scheme's freezing curve
// gives at that temperature, no water enters, none can flow out of it (its
// conductivity and the soil's are negligible). With the air at the level's
// temperature no heat flows; with warmer air the level warms and melts by the
// freezing curve. `steps` model steps of `intervalMinutes` with `subSteps`
// driver sub-steps; returns the level's water afterwards, mm.
struct FrozenLevelAtRest
{
    static constexpr double kT0 = -3.0;
    static constexpr double kSolid = 40.0;  // mm
    static constexpr double kThickness = 0.15;
    double air = kT0;
    double intervalMinutes = 1440.0;
    int steps = 1;
    double liquidShare = 0.0;
    double temperatureAfter = 0.0;
    double liquidAfter = 0.0;
    double thetaAfter = 0.0;
    soil_entry snowType = SnowEntry(kLevels);

    double Run(int subSteps)
    {
        SoilSpec spec;
        spec.layers = 6;
        spec.ksat = 1e-20;  // the soil neither takes the level's water nor moves its own
        soil_entry soilType = MakeSoil(spec);
        snowType = SnowEntry(kLevels);
        const std::size_t soilSize = static_cast<std::size_t>(spec.layers + 1);
        const std::size_t snowSize = static_cast<std::size_t>(kLevels + 1);
        soilType.DryThermalConduct.assign(soilSize, 2.0);
        soilType.DryDensity.assign(soilSize, 1500.0);
        soilType.DryHeatCapacity.assign(soilSize, 800.0);
        snowType.DryThermalConduct.assign(snowSize, 0.3);
        snowType.DryHeatCapacity.assign(snowSize, 0.0);
        snowType.ksat.assign(snowSize, 1e-20);
        for (int k = 1; k <= spec.layers; ++k) soilType.BuildFreezingTables(k, 1.22);
        for (int l = 1; l <= kLevels; ++l) snowType.BuildFreezingTables(l, 1.22);

        SnowCell cell(soilType, 2.0, 0.0);
        const std::size_t u = kLevels;
        // the share the heat scheme gives the level at kT0 (its water content
        // depends on the share: a fixed point)
        double share = 0.0;
        for (int i = 0; i < 50; ++i)
        {
            std::vector<double> th(snowSize, kSolid / (1.0 - share) / (1000.0 * kThickness));
            std::vector<double> tt(snowSize, kT0), fraction(snowSize), slope(snowSize);
            snowType.LiquidWaterFraction(0, fraction.data(), slope.data(), tt.data(), th.data());
            share = fraction[u];
        }
        liquidShare = share;
        cell.swes[u] = kSolid;
        cell.swel[u] = kSolid * share / (1.0 - share);
        cell.thick[u] = kThickness;
        cell.dens[u] = (cell.swes[u] + cell.swel[u]) / kThickness / 1000.0;
        std::vector<double> snowT(snowSize, kEmpty);
        snowT[u] = kT0;
        std::vector<double> soilT(soilSize, kT0);

        HeatTransferSettings h;
        h.active = 1;
        h.method = 11;
        HeatCellInput heat;
        heat.settings = &h;
        heat.airTemperature = air;
        heat.lowerTemperature = kT0;
        heat.layeredSnow = true;
        heat.snow = &snowType;
        heat.snowOffset = -kLevels;
        ColumnSettings settings;
        settings.intervalMinutes = intervalMinutes;
        settings.driverSubSteps = subSteps;
        SoilColumn column(kLevels, spec.layers);
        for (int step = 0; step < steps * subSteps; ++step)
        {
            ColumnCellOutput out;
            cell.Step(column, settings, soilType, snowType, 0.0, out, &heat, soilT.data(), snowT.data());
        }
        temperatureAfter = snowT[u];
        liquidAfter = cell.swel[u];
        thetaAfter = cell.theta[u];
        return cell.swes[u] + cell.swel[u];
    }
};
}  // namespace

// The percolation of every sub-step sets the level's temperature from its
// liquid share. Set off the heat scheme's own curve (an exponent misplaced,
// the shift by the saturation left out), the next heat step read a liquid
// fraction of 0.12 where the pack held 0.091 and drained 2.5 to 4.5 % of the
// level's water per sub-step with no heat supplied: a frozen pack lost more
// the more driver sub-steps the day had.
TEST(SnowLevelColumn, FrozenLevelAtRestKeepsItsWaterAtOneAndTwentyFourSubSteps)
{
    for (int subSteps : {1, 24})
    {
        FrozenLevelAtRest level;
        const double after = level.Run(subSteps);
        ASSERT_GT(level.liquidShare, 0.01);
        ASSERT_LT(level.liquidShare, 0.1 / 1.1);  // within the holding capacity
        const double before = FrozenLevelAtRest::kSolid / (1.0 - level.liquidShare);
        EXPECT_NEAR(after, before, 1e-9) << subSteps << " sub-steps";
        EXPECT_NEAR(level.temperatureAfter, FrozenLevelAtRest::kT0, 1e-9) << subSteps << " sub-steps";
    }
}

// Under air warmer than the pack, the level warms and its liquid share grows
// with the freezing curve; with the water held below the holding capacity
// nothing drains. The percolation after the heat sub-steps split the level's
// water by the liquid fraction from the start of the last heat sub-step and set
// the temperature back to it: the last heat sub-step was lost. With hourly
// steps each soil sub-step has one heat sub-step, so the pack never warmed:
// still at -3.000 degC after 24 hourly steps under air at -2 degC, where one
// daily step (49 heat sub-steps, the last one lost) warmed it to -2.456 degC
// and its liquid water from 2.58 to 3.23 mm.
TEST(SnowLevelColumn, LevelWarmsUnderWarmerAirAlikeInDailyAndHourlySteps)
{
    struct Case
    {
        double interval;
        int steps, subSteps;
    };
    std::vector<double> temperature, liquid;
    for (const Case& c : {Case{1440.0, 1, 1}, Case{1440.0, 1, 24}, Case{60.0, 24, 1}})
    {
        FrozenLevelAtRest level;
        level.air = -2.0;
        level.intervalMinutes = c.interval;
        level.steps = c.steps;
        const double after = level.Run(c.subSteps);
        const double before = FrozenLevelAtRest::kSolid / (1.0 - level.liquidShare);
        EXPECT_NEAR(after, before, 1e-9) << c.interval << " " << c.subSteps;  // nothing drained
        // the liquid share is the freezing curve's at the level's temperature
        std::vector<double> th(kLevels + 1, level.thetaAfter), tt(kLevels + 1, level.temperatureAfter);
        std::vector<double> fraction(kLevels + 1), slope(kLevels + 1);
        level.snowType.LiquidWaterFraction(0, fraction.data(), slope.data(), tt.data(), th.data());
        EXPECT_NEAR(level.liquidAfter / after, fraction[kLevels], 1e-9) << c.interval << " " << c.subSteps;
        temperature.push_back(level.temperatureAfter);
        liquid.push_back(level.liquidAfter);
    }
    EXPECT_GT(temperature[0], FrozenLevelAtRest::kT0 + 0.2);
    for (std::size_t i = 1; i < temperature.size(); ++i)
    {
        EXPECT_NEAR(temperature[i], temperature[0], 0.02) << i;
        EXPECT_NEAR(liquid[i], liquid[0], 0.02 * liquid[0]) << i;
    }
}
