// The soil-column step on synthetic columns without a control file: water
// balance over long runs, the wetting front, hydrostatic equilibrium, gravity
// drainage, convergence of the Picard iteration and of the sub-steps, a fully
// glacierized cell, and independence of the thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "column_fixture.h"
#include "kernel/cellloop.h"
#include "soil/hydraulics.h"
#include "testutil.h"

using columntest::CellStacks;
using columntest::MakeSoil;
using columntest::SoilSpec;
using columntest::UniformTheta;

namespace
{
struct RunTotals
{
    double input = 0, directflow = 0, interflow = 0, storageChange = 0;
    int maxIterations = 0;
    int maxSubSteps = 0;
};

// Runs `steps` model steps of one column with a constant water input (mm
// per step) and sums its balance terms.
RunTotals RunColumn(const soil_entry& soil, CellStacks& cell, const ColumnSettings& s, ColumnCellInput in,
                    double inputPerStep, int steps)
{
    SoilColumn column(0, soil.layer_count);
    RunTotals t;
    const double before = cell.StorageMm(soil);
    in.soil = &soil;
    in.waterInput = inputPerStep;
    for (int step = 0; step < steps; ++step)
        for (int sub = 0; sub < s.driverSubSteps; ++sub)
        {
            ColumnCellState st = cell.State();
            ColumnCellOutput out;
            EXPECT_EQ(SoilColumnStep(column, s, in, st, out), 0);
            t.input += inputPerStep / s.driverSubSteps;
            t.directflow += out.directflow;
            t.interflow += out.interflow;
            t.maxIterations = std::max(t.maxIterations, out.maxIterationsUsed);
            t.maxSubSteps = std::max(t.maxSubSteps, out.subSteps);
        }
    t.storageChange = cell.StorageMm(soil) - before;
    return t;
}

// Deepest layer wetter than the initial profile by 0.01.
int FrontLayer(const CellStacks& cell, const std::vector<double>& initial)
{
    int front = 0;
    for (std::size_t k = 1; k < initial.size(); ++k)
        if (cell.theta[k] > initial[k] + 0.01) front = static_cast<int>(k);
    return front;
}
}  // namespace

TEST(SoilColumnStep, BalanceOfAWettedColumn)
{
    // A 2 m column of 20 layers of one soil, wetted from above; with and
    // without sub-steps, with and without interflow.
    struct Case
    {
        int method;
        int driverSubSteps;
        double inputMm;  // per hour
        double decay;    // of ksat per layer (interflow with < 1)
        double density;
        double ksat;
    } cases[] = {
        {2, 1, 2.0, 1.0, 0.0, 5e-6},  {3, 1, 2.0, 1.0, 0.0, 1e-4}, {2, 4, 2.0, 1.0, 0.0, 5e-6},
        {3, 1, 50.0, 1.0, 0.0, 5e-6},  // more than the soil takes: infiltration excess
        {2, 1, 5.0, 0.8, 2.0, 5e-6},  {3, 1, 5.0, 0.8, 2.0, 1e-4},
    };
    for (const Case& cs : cases)
    {
        SoilSpec spec;
        spec.ksatDecay = cs.decay;
        spec.ksat = cs.ksat;
        const soil_entry soil = MakeSoil(spec);
        const std::vector<double> initial = UniformTheta(soil, 3.0);
        CellStacks cell(soil, initial);
        ColumnSettings s;
        s.method = cs.method;
        s.minDynamicStep = 300.0;
        s.driverSubSteps = cs.driverSubSteps;
        ColumnCellInput in;
        in.channelDensity = cs.density;
        in.tanBeta = 0.2;

        int front = 0;
        RunTotals total;
        for (int block = 0; block < 30; ++block)
        {
            const RunTotals t = RunColumn(soil, cell, s, in, cs.inputMm, 10);
            total.input += t.input;
            total.directflow += t.directflow;
            total.interflow += t.interflow;
            total.storageChange += t.storageChange;
            total.maxSubSteps = std::max(total.maxSubSteps, t.maxSubSteps);
            const int now = FrontLayer(cell, initial);
            EXPECT_GE(now, front) << "the wetting front moved up";
            front = now;
        }
        const double residual = total.input - total.directflow - total.interflow - total.storageChange;
        EXPECT_NEAR(residual, 0.0, 1e-9 * total.input)
            << "method " << cs.method << " input " << cs.inputMm << " decay " << cs.decay;
        EXPECT_GT(front, 3);
        if (cs.density > 0.0)
        {
            EXPECT_GT(total.interflow, 0.0);
        }
        if (cs.inputMm > 20.0)
        {
            EXPECT_GT(total.directflow, 0.0);
        }
        if (cs.method == 3 && cs.ksat > 5e-5)
        {
            EXPECT_GT(total.maxSubSteps, 1);
        }
    }
}

TEST(SoilColumnStep, HydrostaticEquilibriumStaysPut)
{
    SoilSpec spec;
    const soil_entry soil = MakeSoil(spec);
    // total head -2.5 m everywhere: suction = elevation + 2.5
    std::vector<double> theta(21, 0.0);
    for (int k = 1; k <= 20; ++k)
        theta[static_cast<std::size_t>(k)] = soil.ThetaFromSuction(k, -(k - 0.5) * 0.1 + 2.5);
    CellStacks cell(soil, theta);
    for (int k = 1; k <= 20; ++k) EXPECT_NEAR(cell.head[static_cast<std::size_t>(k)], -2.5, 1e-9);
    ColumnSettings s;
    ColumnCellInput in;
    const RunTotals t = RunColumn(soil, cell, s, in, 0.0, 48);
    for (int k = 1; k <= 20; ++k)
        EXPECT_NEAR(cell.theta[static_cast<std::size_t>(k)], theta[static_cast<std::size_t>(k)], 1e-9);
    EXPECT_NEAR(t.storageChange, 0.0, 1e-9);
    EXPECT_LE(t.maxIterations, 2);
}

TEST(SoilColumnStep, GravityDrainageOfAWetProfileConservesWater)
{
    // A uniformly wet column over a closed bottom drains downward: the top
    // dries step by step, the bottom gets wetter, no water is lost.
    SoilSpec spec;
    spec.ksat = 2e-5;
    const soil_entry soil = MakeSoil(spec);
    const std::vector<double> initial = UniformTheta(soil, 0.15);
    CellStacks cell(soil, initial);
    const double before = cell.StorageMm(soil);
    ColumnSettings s;
    s.method = 3;
    ColumnCellInput in;
    SoilColumn column(0, 20);
    in.soil = &soil;
    double topTheta = cell.theta[1];
    for (int step = 0; step < 72; ++step)
    {
        ColumnCellState st = cell.State();
        ColumnCellOutput out;
        ASSERT_EQ(SoilColumnStep(column, s, in, st, out), 0);
        EXPECT_LE(cell.theta[1], topTheta + 1e-12);
        topTheta = cell.theta[1];
        if (step == 0)
        {
            for (int k = 1; k < 20; ++k) EXPECT_LE(cell.flux[static_cast<std::size_t>(k)], 0.0) << k;
        }
        EXPECT_EQ(out.directflow, 0.0);
    }
    EXPECT_LT(cell.theta[1], initial[1] - 0.02);
    EXPECT_GT(cell.theta[20], initial[20]);
    EXPECT_NEAR(cell.StorageMm(soil), before, 1e-9 * before);
}

TEST(SoilColumnStep, PicardIterationConvergesAndSubStepsConvergeToOneSolution)
{
    SoilSpec spec;
    spec.ksat = 1e-5;
    const soil_entry soil = MakeSoil(spec);
    const std::vector<double> initial = UniformTheta(soil, 5.0);

    // one sub-step: the residual falls below the tolerance well within the limit
    {
        SoilColumn column(0, 20);
        CellStacks cell(soil, initial);
        ColumnSettings s;
        ColumnCellInput in;
        in.soil = &soil;
        in.waterInput = 10.0;
        for (int step = 0; step < 10; ++step)
        {
            ColumnCellState st = cell.State();
            ColumnCellOutput out;
            ASSERT_EQ(SoilColumnStep(column, s, in, st, out), 0);
            EXPECT_LT(out.maxIterationsUsed, s.maxIterations);
            // the last iteration's change is below the tolerance: one more
            // pass of the same sub-step barely moves the water contents
        }
    }

    // Shorter sub-steps approach one solution: the profile after 6 hours of
    // 4 mm/h with 1, 4, 16 and 64 sub-steps per hour.
    std::vector<std::vector<double>> profiles;
    for (int m : {1, 4, 16, 64})
    {
        CellStacks cell(soil, initial);
        ColumnSettings s;
        s.driverSubSteps = m;
        s.maxError = 1e-9;
        s.maxIterations = 400;
        ColumnCellInput in;
        RunColumn(soil, cell, s, in, 4.0, 6);
        profiles.push_back(cell.theta);
    }
    auto distance = [&](std::size_t a, std::size_t b)
    {
        double d = 0.0;
        for (std::size_t k = 1; k <= 20; ++k) d = std::max(d, std::fabs(profiles[a][k] - profiles[b][k]));
        return d;
    };
    const double e1 = distance(0, 3), e4 = distance(1, 3), e16 = distance(2, 3);
    EXPECT_GT(e1, 0.0);
    EXPECT_LT(e4, e1);
    EXPECT_LT(e16, e4);
}

TEST(SoilColumnStep, PicardResidualFallsBelowTolerance)
{
    SoilSpec spec;
    const soil_entry soil = MakeSoil(spec);
    const std::vector<double> initial = UniformTheta(soil, 5.0);
    SoilColumn c(0, 20);
    CellStacks cell(soil, initial);
    // load by hand and iterate one wetting sub-step
    c.layers = 20;
    c.top = 0;
    c.UseSoilTables(soil, 20);
    c.groundwaterLayer = 20;
    c.lowestLayer = 1;
    c.z[0] = 0.0;
    for (int k = 1; k <= 20; ++k)
    {
        const std::size_t u = static_cast<std::size_t>(k);
        c.d[k] = 0.1;
        c.z[k] = cell.elevation[u];
        c.thetaSat[k] = spec.thetaSat;
        c.thetaRes[k] = spec.thetaRes;
        c.ks[k] = spec.ksat;
        c.thetaFc[k] = soil.ThetaFromSuction(k, 3.45);
        c.frozenFactor[k] = c.liquidFraction[k] = 1.0;
        c.theta[k] = c.theta0[k] = c.thetaIt[k] = c.thetaF[k] = initial[u];
        c.h[k] = cell.head[u];
    }
    HydraulicsInput p;
    p.soil = &soil;
    p.dt = 3600.0;
    p.infiltrationRate = 5.0 / 3600.0 / 1000.0;
    double err = 1.0;
    const int iterations = PicardIteration(c, p, 1e-8, 200, &err);
    EXPECT_LT(iterations, 200);
    // the tolerance, five times larger from the 21st iteration on
    EXPECT_LE(err, iterations > 20 ? 5e-8 : 1e-8) << iterations;
    // a further pass confirms the fixed point
    UpdateLayerCoefficients(c, p, iterations);
    ComputeLayerFluxes(c, p);
    RedistributeExcess(c, p, 10);
    EXPECT_LT(IterationError(c, p, iterations + 1), 1e-6);
}

TEST(SoilColumnStep, GlacierCellIsLeftUnchanged)
{
    SoilSpec spec;
    const soil_entry soil = MakeSoil(spec);
    const std::vector<double> initial = UniformTheta(soil, 1.0);
    CellStacks cell(soil, initial);
    const CellStacks copy = cell;
    SoilColumn column(0, 20);
    ColumnSettings s;
    ColumnCellInput in;
    in.soil = &soil;
    in.waterInput = 10.0;
    in.glacierFraction = 1.0;
    ColumnCellState st = cell.State();
    ColumnCellOutput out;
    out.directflow = 7.0;
    ASSERT_EQ(SoilColumnStep(column, s, in, st, out), 0);
    EXPECT_FALSE(out.computed);
    EXPECT_EQ(out.directflow, 0.0);
    EXPECT_EQ(out.totalInfiltration, 0.0);
    EXPECT_EQ(out.interflow, 0.0);
    EXPECT_EQ(cell.theta, copy.theta);
    EXPECT_EQ(cell.head, copy.head);
    EXPECT_EQ(cell.flux, copy.flux);
}

TEST(SoilColumnStep, ResultsDoNotDependOnTheThreadCount)
{
    SoilSpec spec;
    spec.ksatDecay = 0.9;
    const soil_entry soil = MakeSoil(spec);
    const int cells = 64;
    auto runAll = [&](int threads)
    {
        std::vector<CellStacks> stacks;
        std::vector<ColumnCellInput> inputs;
        for (int i = 0; i < cells; ++i)
        {
            stacks.emplace_back(soil, UniformTheta(soil, 0.5 + 0.1 * (i % 17)));
            ColumnCellInput in;
            in.soil = &soil;
            in.row = i;
            in.waterInput = 0.5 * (i % 7);
            in.channelDensity = 1.0;
            in.tanBeta = 0.05 * (i % 5);
            inputs.push_back(in);
        }
        ColumnSettings s;
        s.method = 3;
        std::vector<double> runoff(static_cast<std::size_t>(cells), 0.0);
        // 8 rows of 8 cells in the kernel's cell loop, rows one at a time
        CellDomain domain;
        domain.firstRow = 1;
        domain.lastRow = 8;
        domain.ncols = 8;
        omp_set_num_threads(threads);
        omp_set_schedule(omp_sched_dynamic, 1);
        SoilColumnPool pool(0, 20);
        pool.Reserve();
        for (int step = 0; step < 12; ++step)
        {
            CellLoop loop(domain);
            loop.ForEachCell(
                [&](int row, int col)
                {
                    const std::size_t u = static_cast<std::size_t>((row - 1) * 8 + col - 1);
                    ColumnCellState st = stacks[u].State();
                    ColumnCellOutput out;
                    SoilColumnStep(pool.ForThisThread(), s, inputs[u], st, out);
                    runoff[u] += out.directflow + out.interflow;
                });
        }
        std::vector<double> all = runoff;
        for (const CellStacks& c : stacks) all.insert(all.end(), c.theta.begin(), c.theta.end());
        return all;
    };
    columntest::ExpectSameAtOneAndFourThreads(runAll);
}

TEST(SoilColumnStep, SlowSubStepsWriteOneIterationLogLineEach)
{
    const torvi_test::ScratchDir scratch;
    const std::string dir = scratch.Path();
    SoilSpec spec;
    const soil_entry soil = MakeSoil(spec);
    CellStacks cell(soil, UniformTheta(soil, 5.0));
    SoilColumn column(0, 20);
    ColumnSettings s;
    s.maxError = 1e-300;  // never reached: every sub-step runs to the limit
    s.maxIterations = 150;
    s.iterationLogPath = dir + "/modell_0.log";
    s.stepDate = StepDate{12, 7, 3, 2000};
    ColumnCellInput in;
    in.soil = &soil;
    in.row = 4;
    in.col = 11;
    in.waterInput = 5.0;
    ColumnCellState st = cell.State();
    ColumnCellOutput out;
    ASSERT_EQ(SoilColumnStep(column, s, in, st, out), 0);
    EXPECT_EQ(out.maxIterationsUsed, 150);
    const std::string text = torvi_test::ReadTextFile(s.iterationLogPath);
    EXPECT_EQ(text.rfind(" 7. 3., 12 h r=  4, c= 11 : ziter=150, max_err = ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);

    // the default limit of 100 iterations never writes a line
    s.maxIterations = 100;
    st = cell.State();
    ASSERT_EQ(SoilColumnStep(column, s, in, st, out), 0);
    EXPECT_EQ(torvi_test::ReadTextFile(s.iterationLogPath), text);
    EXPECT_EQ(out.subSteps, 1);                   // method 2: one soil sub-step
    EXPECT_EQ(out.rootZoneTheta, cell.theta[1]);  // no vegetation: theta of layer 1

    // a log that cannot be opened: code 5 for the caller
    s.maxIterations = 150;
    s.iterationLogPath = dir + "/missing/modell_0.log";
    st = cell.State();
    EXPECT_EQ(SoilColumnStep(column, s, in, st, out), 5);
    EXPECT_EQ(AppendIterationLog(s, 1, 1, 101, 0.1), 5);
}
