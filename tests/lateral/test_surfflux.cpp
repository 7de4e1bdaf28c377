// Surface flow velocities and fluxes per direction (methods 1 to 5), the flow
// resistance of residue and plant stems, and the floating-point report.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "lateral/surfflux.h"
#include "surfflow_fixture.h"
#include "tables/landuse.h"
#include "testutil.h"

namespace surffluxtest
{
using namespace surfflow;
// the no-data value of the surface grids, before any other of that name
using surfflow_test::InteriorWindow;

namespace
{
SurfaceFlowSettings FluxSettings(int method, double L = 10.0)
{
    SurfaceFlowSettings s;
    s.method = method;
    s.cellSize = L;
    s.maxErrorVelocity = 1e-6;
    s.maxIterVelocity = 200;
    s.maxErrorANL = 1e-5;
    s.maxIterANL = 100;
    s.minSubTimeStep = 1.0;
    s.maxSubTimeStep = 60.0;
    s.minFlowDepthCrops = 0.001;
    s.concentrationFactor = 1.0;
    return s;
}

// A border cell (row 1 of a grid) at 10 m with water depth h whose east
// neighbour lies `drop` lower; all other neighbours inside lie higher.
CellWindow EastDrop(double h, double drop)
{
    CellWindow w;
    w.elevation = 10.0;
    w.depth = h;
    for (int k = 3; k <= 7; ++k)
    {
        w.inside[k] = w.listed[k] = w.positive[k] = true;
        w.nbElevation[k] = 11.0;
    }
    w.nbElevation[3] = 10.0 - drop;
    return w;
}

DirectionWeights OneDirection(int k, double share = 1.0)
{
    DirectionWeights dw;
    dw.share[k] = share;
    dw.mainDirection = k;
    return dw;
}

struct FluxRun
{
    CellFlow cell;
    FlowWorkCounters counters;
};

FluxRun Flux(const SurfaceFlowSettings& s, const CellWindow& w, const DirectionWeights& dw, int kind,
             const SurfaceLandUse& lu = SurfaceLandUse{}, int n = 0)
{
    FluxRun run;
    run.cell.weights = &dw;
    DirectionalFlux(s, w, lu, 1, 2, n, 0, kind, run.cell, nullptr, &run.counters);
    return run;
}

double SumOfFluxes(const CellFlow& c)
{
    double sum = 0.0;
    for (int k = 1; k <= 8; ++k) sum += c.flux[k];
    return sum;
}
}  // namespace

// Method 5: L = 100 m, shortest sub-time step 1 s, h = 0.1 m, slope 0.01 east:
// v = min(5, 10 * 0.1^0.66667 * 0.1) and flux = v * L * h.
TEST(DirectionalFlux, MethodFiveSimplifiedVelocity)
{
    SurfaceFlowSettings s = FluxSettings(5, 100.0);
    s.minSubTimeStep = 1.0;
    const CellWindow w = EastDrop(0.1, 0.9);  // level 10.1 against 9.1: slope 1 / 100
    const DirectionWeights dw = OneDirection(3);
    const FluxRun run = Flux(s, w, dw, kBorderCell);
    EXPECT_NEAR(run.cell.velocity[3], 0.2154, 1e-4);
    EXPECT_NEAR(run.cell.velocity[3], 10.0 * std::pow(0.1, 0.66667) * 0.1, 1e-12);
    EXPECT_NEAR(run.cell.flux[3], 2.154, 1e-3);
    EXPECT_DOUBLE_EQ(run.cell.flux[0], run.cell.flux[3]);
    for (int k : {1, 2, 4, 5, 6, 7, 8}) EXPECT_EQ(run.cell.flux[k], 0.0);
    // the velocity cap S / (20 dt_min) of a steep slope
    const FluxRun steep = Flux(s, EastDrop(1.0, 99.0), dw, kBorderCell);  // slope 1, h 1 m
    EXPECT_DOUBLE_EQ(steep.cell.velocity[3], 100.0 / 20.0);
    EXPECT_EQ(steep.counters.resistanceCalls, 0);
}

// An interior cell whose neighbour's water surface lies above the cell's
// ground takes the slope across the cell (opposite neighbour to neighbour):
// method 5 moves water along it even against a negative drop; methods 3 and 4
// do not, their flux limit being negative.
TEST(DirectionalFlux, CrossCellSlopeMovesWaterOnlyWithMethodFive)
{
    CellWindow w = InteriorWindow(10.0, {12, 12, 10.05, 12, 12, 12, 12, 12}, 0.1);
    w.nbDepth[3] = 0.1;  // east level 10.15 above the cell's 10.1; west level 12
    const DirectionWeights dw = OneDirection(3);
    const double X = (12.0 - 10.15) / (2.0 * 100.0);
    const FluxRun five = Flux(FluxSettings(5, 100.0), w, dw, kInteriorCell);
    EXPECT_NEAR(five.cell.velocity[3], 10.0 * std::pow(0.1, 0.66667) * std::sqrt(X), 1e-12);
    EXPECT_GT(five.cell.flux[3], 0.0);
    for (int method : {3, 4})
    {
        const FluxRun r = Flux(FluxSettings(method), w, dw, kInteriorCell);
        EXPECT_EQ(r.cell.flux[3], 0.0) << method;
        EXPECT_EQ(r.cell.velocity[3], 0.0) << method;
    }
}

// Methods 1 to 4: the cases without flow, each against a base case that flows.
TEST(DirectionalFlux, CasesWithoutFlow)
{
    struct Case
    {
        std::string name;
        int method;
        double h;
        double drop;
        double share;
        int maxIterVelocity;
        bool flows;
    };
    const std::vector<Case> cases = {
        {"base case, method 1", 1, 0.05, 0.2, 1.0, 200, true},
        {"base case, method 2", 2, 0.05, 0.2, 1.0, 200, true},
        {"base case, method 3", 3, 0.05, 0.2, 1.0, 200, true},
        {"base case, method 4", 4, 0.05, 0.2, 1.0, 200, true},
        {"no water", 1, 0.0, 0.2, 1.0, 200, false},
        {"no share", 2, 0.05, 0.2, 0.0, 200, false},
        {"no velocity iteration", 1, 0.05, 0.2, 1.0, 0, false},
        {"negative iteration count", 4, 0.05, 0.2, 1.0, -3, false},
        {"no drop", 2, 0.05, 0.0, 1.0, 200, false},
        {"negative drop", 1, 0.05, -0.1, 1.0, 200, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SurfaceFlowSettings s = FluxSettings(c.method);
        s.maxIterVelocity = c.maxIterVelocity;
        const DirectionWeights dw = OneDirection(3, c.share);
        const FluxRun r = Flux(s, EastDrop(c.h, c.drop), dw, kBorderCell);
        if (c.flows)
        {
            EXPECT_GT(r.cell.flux[3], 0.0);
            EXPECT_GT(r.cell.velocity[3], 0.0);
        }
        else
        {
            for (int k = 0; k <= 8; ++k) EXPECT_EQ(r.cell.flux[k], 0.0) << k;
            EXPECT_EQ(r.cell.velocity[3], 0.0);
        }
    }
    // a positive drop with a slope across the cell that is not above 0
    CellWindow w = InteriorWindow(10.0, {12, 12, 10.0, 12, 12, 12, 9.9, 12}, 0.1);
    w.nbDepth[3] = 0.05;  // east level 10.05: drop 0.05, slope (9.9 - 10.05) / 20 < 0
    const DirectionWeights east = OneDirection(3);
    const FluxRun r = Flux(FluxSettings(3), w, east, kInteriorCell);
    EXPECT_EQ(r.cell.flux[3], 0.0);
}

// A river cell gets kind 1 and keeps all its shares 0, so it never sends water.
TEST(DirectionalFlux, RiverCellHasNoOutflow)
{
    const SurfaceFlowSettings s = FluxSettings(1);
    CellWindow w = InteriorWindow(10.0, {9, 9, 9, 9, 9, 9, 9, 9}, 0.3);
    w.river = true;
    const SlopeAspectResult sa = SlopeAspect(s, w);
    int kind = sa.kind;
    DirectionWeights dw;  // a river cell's shares stay 0
    FlowDirectionWeights(s, w, 0.0, 0, sa.slope, sa.aspect, 300.0, kind, dw);
    const FluxRun r = Flux(s, w, dw, kind);
    EXPECT_EQ(SumOfFluxes(r.cell), 0.0);
    EXPECT_EQ(r.cell.flux[0], 0.0);
}

// The overall limit uses K_k = 2 L^2 w_k Y_k / dt_max of the last direction
// with a share: a weak last direction throttles the whole cell. It only ever
// lowers fluxes, and a cell with one direction keeps its flux.
TEST(DirectionalFlux, OverallLimitTakesTheLastDirectionAndNeverRaises)
{
    const SurfaceFlowSettings s = FluxSettings(1);
    CellWindow w = EastDrop(0.05, 1.0);
    w.nbElevation[5] = 9.99;  // south: drop 0.01
    DirectionWeights dw;
    dw.share[3] = 1.0 / 1.01;
    dw.share[5] = 0.01 / 1.01;
    dw.mainDirection = 3;
    const FluxRun both = Flux(s, w, dw, kBorderCell);
    const double L = s.cellSize;
    const double lastLimit = 2.0 * L * L * dw.share[5] * 0.01 / s.maxSubTimeStep;
    EXPECT_LT(both.cell.limitFactor, 1.0);
    EXPECT_NEAR(SumOfFluxes(both.cell), lastLimit, 1e-12 * lastLimit + 1e-18);
    EXPECT_DOUBLE_EQ(both.cell.flux[0], both.cell.flux[3]);  // the main direction

    // east alone: the same per-direction computation, no throttling
    const DirectionWeights eastOnly = OneDirection(3, dw.share[3]);
    const FluxRun east = Flux(s, w, eastOnly, kBorderCell);
    EXPECT_GE(east.cell.limitFactor, 1.0);
    EXPECT_NEAR(both.cell.flux[3], east.cell.flux[3] * both.cell.limitFactor, 1e-15);
    EXPECT_LT(both.cell.flux[3], east.cell.flux[3]);

    // a table of depths and drops: the factor never exceeds 1, fluxes stay >= 0
    for (double h : {0.001, 0.01, 0.1, 1.0})
        for (double drop : {0.001, 0.1, 2.0})
        {
            CellWindow ww = EastDrop(h, drop);
            ww.nbElevation[4] = 10.0 - drop / 2;
            DirectionWeights split;
            split.share[3] = 0.6;
            split.share[4] = 0.4;
            split.mainDirection = 3;
            const FluxRun r = Flux(s, ww, split, kBorderCell);
            EXPECT_LE(r.cell.limitFactor, 1.0);
            for (int k = 1; k <= 8; ++k) EXPECT_GE(r.cell.flux[k], 0.0);
            EXPECT_LE(SumOfFluxes(r.cell), s.cellSize * s.cellSize * h / s.maxSubTimeStep * (1 + 1e-12));
        }
}

// With the plain Strickler coefficient the velocity iteration ends at the
// fixed point v = K sqrt(X) (q_max / (v S))^0.66667, whose closed form is
// v = (K sqrt(X) (q_max / S)^0.66667)^(1 / 1.66667); a tighter tolerance
// brings the result closer to it. The iteration takes the mean of the last
// two velocities and stops when two successive ones differ by at most
// MaxErrorVelocity; its error oscillates while it shrinks (by about 0.58 a
// step), so the distance to the fixed point at the stop can reach a few
// tens of times the tolerance (at most 29 times over 295 depth-slope pairs).
TEST(DirectionalFlux, VelocityIterationConvergesToTheManningStricklerFixedPoint)
{
    const double K = 10.0;
    SurfaceLandUse plain;
    plain.cultivation = 3;
    plain.K = K;
    double worst = 0.0;  // largest |v - exact| / tolerance
    for (double h : {0.02, 0.05, 0.2})
        for (double X : {0.001, 0.01, 0.1})
        {
            SurfaceFlowSettings s = FluxSettings(2);
            s.maxSubTimeStep = 600.0;
            const double L = s.cellSize;
            const double Y = X * L;
            const double qmax = std::min(2.0 * L * L * Y / s.maxSubTimeStep, L * L * h / s.maxSubTimeStep);
            const double exact = std::pow(K * std::sqrt(X) * std::pow(qmax / L, 0.66667), 1.0 / 1.66667);
            ASSERT_LT(qmax / (exact * L), h);  // the depth limit does not act
            double previousError = 1e9;
            for (double tolerance : {1e-3, 1e-5, 1e-8})
            {
                SCOPED_TRACE("h " + std::to_string(h) + " X " + std::to_string(X) + " tolerance " +
                             std::to_string(tolerance));
                s.maxErrorVelocity = tolerance;
                const DirectionWeights dw = OneDirection(3);
                const FluxRun r = Flux(s, EastDrop(h, Y), dw, kBorderCell, plain);
                const double v = r.cell.velocity[3];
                EXPECT_LT(r.counters.velocityIterations, s.maxIterVelocity);
                const double residual = std::fabs(v - K * std::sqrt(X) * std::pow(qmax / (v * L), 0.66667));
                EXPECT_LE(residual, 50.0 * tolerance);
                EXPECT_LE(std::fabs(v - exact), 50.0 * tolerance);
                worst = std::max(worst, std::fabs(v - exact) / tolerance);
                EXPECT_LE(std::fabs(v - exact), previousError + 1e-15);
                previousError = std::fabs(v - exact);
                EXPECT_NEAR(r.cell.flux[3], qmax, 100.0 * tolerance * qmax / v);  // carries the limited flux
            }
        }
    RecordProperty("largest error over tolerance", std::to_string(worst));
    std::printf("velocity iteration: largest |v - v_exact| / MaxErrorVelocity = %.2f\n", worst);
}

// Shallow water: R is capped at the depth and the velocity is K sqrt(X) h^0.66667.
TEST(DirectionalFlux, DepthLimitCapsTheHydraulicRadius)
{
    SurfaceLandUse plain;
    plain.K = 12.0;
    SurfaceFlowSettings s = FluxSettings(1);
    s.maxSubTimeStep = 5.0;  // a large flux limit: R from the iteration exceeds h
    const double h = 0.003, X = 0.02;
    const DirectionWeights dw = OneDirection(3);
    const FluxRun r = Flux(s, EastDrop(h, X * s.cellSize), dw, kBorderCell, plain);
    EXPECT_NEAR(r.cell.velocity[3], 12.0 * std::sqrt(X) * std::pow(h, 0.66667), 1e-12);
    EXPECT_NEAR(r.cell.flux[3], r.cell.velocity[3] * s.cellSize * h, 1e-15);
    // below 1e-4 m nothing moves
    const FluxRun thin = Flux(s, EastDrop(5e-5, X * s.cellSize), dw, kBorderCell, plain);
    EXPECT_EQ(thin.cell.flux[3], 0.0);
    EXPECT_EQ(thin.cell.velocity[3], 0.0);
}

// Concentration: where the shear stress reaches the critical one, the flow
// narrows by the concentration factor (deeper, faster); not below it, and not
// with a factor of 1.
TEST(DirectionalFlux, ConcentrationWhereTheShearStressIsCritical)
{
    SurfaceFlowSettings s = FluxSettings(2);
    s.maxSubTimeStep = 600.0;
    const DirectionWeights dw = OneDirection(3);
    const CellWindow w = EastDrop(0.2, 0.5);  // slope 0.05
    FluxRun base = Flux(s, w, dw, kBorderCell);
    s.concentrationFactor = 3.0;
    FluxRun r;
    r.cell.weights = &dw;
    r.cell.criticalShearStress = 0.9;
    DirectionalFlux(s, w, SurfaceLandUse{}, 1, 2, 0, 0, kBorderCell, r.cell, nullptr, &r.counters);
    EXPECT_GT(r.cell.velocity[3], base.cell.velocity[3] * 1.2);
    EXPECT_NEAR(r.cell.flux[3], base.cell.flux[3], 1e-4 * base.cell.flux[3]);  // the same water, narrower
    FluxRun firm;
    firm.cell.weights = &dw;
    firm.cell.criticalShearStress = 1e6;
    DirectionalFlux(s, w, SurfaceLandUse{}, 1, 2, 0, 0, kBorderCell, firm.cell);
    EXPECT_DOUBLE_EQ(firm.cell.velocity[3], base.cell.velocity[3]);
}

// Between checkpoints a cell whose eight shares are stable keeps its
// velocities and fluxes; only the main direction's flux is set again.
TEST(DirectionalFlux, StableCellsAreRecomputedOnlyAtCheckpoints)
{
    const SurfaceFlowSettings s = FluxSettings(1);
    DirectionWeights dw = OneDirection(3);
    dw.share[0] = 8.0;
    CellFlow cell;
    cell.weights = &dw;
    cell.velocity[3] = 0.42;
    cell.flux[3] = 0.007;
    cell.flux[0] = 99.0;
    const CellWindow w = EastDrop(0.05, 0.2);
    EXPECT_FALSE(DirectionalFlux(s, w, SurfaceLandUse{}, 1, 2, 3, 10, kBorderCell, cell));
    EXPECT_EQ(cell.velocity[3], 0.42);
    EXPECT_EQ(cell.flux[3], 0.007);
    EXPECT_EQ(cell.flux[0], 0.007);
    EXPECT_TRUE(DirectionalFlux(s, w, SurfaceLandUse{}, 1, 2, 10, 10, kBorderCell, cell));  // checkpoint
    EXPECT_NE(cell.velocity[3], 0.42);
    CellFlow first;
    first.weights = &dw;
    EXPECT_TRUE(DirectionalFlux(s, w, SurfaceLandUse{}, 1, 2, 0, 10, kBorderCell, first));  // n = 0
    dw.share[0] = 7.0;
    EXPECT_TRUE(DirectionalFlux(s, w, SurfaceLandUse{}, 1, 2, 3, 10, kBorderCell, first));
    dw.share[0] = 8.0;
    EXPECT_TRUE(DirectionalFlux(FluxSettings(5), w, SurfaceLandUse{}, 1, 2, 3, 10, kBorderCell, first));
    // main direction 0: level 0 keeps what it has
    DirectionWeights none;
    none.share[0] = 8.0;
    CellFlow still;
    still.weights = &none;
    still.flux[0] = 0.5;
    DirectionalFlux(s, w, SurfaceLandUse{}, 1, 2, 3, 10, kBorderCell, still);
    EXPECT_EQ(still.flux[0], 0.5);
}

// Every land-use value and setting the fluxes read changes a result.
TEST(DirectionalFlux, EverySettingChangesTheFlux)
{
    SurfaceLandUse stems;
    stems.cultivation = 2;
    stems.stemDiameter = 0.005;
    stems.residueCover = 0.3;
    SurfaceLandUse residue = stems;
    residue.cultivation = 1;
    const CellWindow w = EastDrop(0.03, 0.3);
    const DirectionWeights dw = OneDirection(3);
    auto velocity = [&](const SurfaceFlowSettings& s, const SurfaceLandUse& lu)
    { return Flux(s, w, dw, kBorderCell, lu).cell.velocity[3]; };
    const SurfaceFlowSettings base = FluxSettings(1);
    const double stemV = velocity(base, stems);
    const double residueV = velocity(base, residue);
    struct Change
    {
        std::string name;
        SurfaceFlowSettings s;
        SurfaceLandUse lu;
        double reference;
    };
    std::vector<Change> changes;
    auto add = [&](const std::string& name, const SurfaceLandUse& lu, double reference, auto edit)
    {
        Change c{name, base, lu, reference};
        edit(c.s, c.lu);
        changes.push_back(c);
    };
    add("K", stems, stemV, [](SurfaceFlowSettings&, SurfaceLandUse& l) { l.K = 15.0; });
    add("stem diameter", stems, stemV,
        [](SurfaceFlowSettings&, SurfaceLandUse& l) { l.stemDiameter = 0.012; });
    add("spacing along", stems, stemV, [](SurfaceFlowSettings&, SurfaceLandUse& l) { l.cropDistX = 0.1; });
    add("spacing across", stems, stemV, [](SurfaceFlowSettings&, SurfaceLandUse& l) { l.cropDistY = 0.1; });
    add("min flow depth of crops", stems, stemV,
        [](SurfaceFlowSettings& s, SurfaceLandUse&) { s.minFlowDepthCrops = 0.5; });
    add("wake tolerance", stems, stemV, [](SurfaceFlowSettings& s, SurfaceLandUse&) { s.maxErrorANL = 0.5; });
    add("wake steps", stems, stemV, [](SurfaceFlowSettings& s, SurfaceLandUse&) { s.maxIterANL = 1; });
    add("residue cover", residue, residueV,
        [](SurfaceFlowSettings&, SurfaceLandUse& l) { l.residueCover = 0.8; });
    add("rough coeff 1", residue, residueV,
        [](SurfaceFlowSettings&, SurfaceLandUse& l) { l.rough1[0] = 0.05; });
    add("velocity tolerance", stems, stemV,
        [](SurfaceFlowSettings& s, SurfaceLandUse&) { s.maxErrorVelocity = 0.05; });
    add("velocity steps", stems, stemV,
        [](SurfaceFlowSettings& s, SurfaceLandUse&) { s.maxIterVelocity = 1; });
    add("longest sub-time step", stems, stemV,
        [](SurfaceFlowSettings& s, SurfaceLandUse&) { s.maxSubTimeStep = 20.0; });
    add("cell size", stems, stemV, [](SurfaceFlowSettings& s, SurfaceLandUse&) { s.cellSize = 25.0; });
    for (const Change& c : changes) EXPECT_NE(velocity(c.s, c.lu), c.reference) << c.name;
    // shortest sub-time step: method 5's cap
    SurfaceFlowSettings five = FluxSettings(5);
    const double capped = Flux(five, EastDrop(0.5, 9.0), dw, kBorderCell).cell.velocity[3];
    five.minSubTimeStep = 2.0;
    EXPECT_NE(Flux(five, EastDrop(0.5, 9.0), dw, kBorderCell).cell.velocity[3], capped);
}

// FlowResistance as one table: drag-coefficient bands at their exact
// boundaries, stems that do not act, R = 0, the Reynolds split of residue.
TEST(FlowResistance, Cases)
{
    const SurfaceFlowSettings s = FluxSettings(1);
    SurfaceLandUse stems;
    stems.cultivation = 2;
    stems.K = 8.0;
    stems.C_WR = 1.7;
    stems.stemDiameter = 0.01;
    struct Band
    {
        double v;
        double cW;
    };
    for (const Band& b : std::vector<Band>{{0.08, 1.0},  // Re_d exactly 800
                                           {0.8, 1.2},   // exactly 8000
                                           {1.0, 1.7},   // exactly 10000: SR_C_WR
                                           {0.5, 1.0},   // 5000
                                           {0.9, 1.2},   // 9000
                                           {2.0, 1.7}})  // 20000
    {
        StemResistanceDetail d;
        const double J = FlowResistance(s, stems, b.v, 0.05, 0.5, 0.1, nullptr, &d);
        ASSERT_TRUE(d.stemsAct);
        EXPECT_EQ(d.dragCoefficient, b.cW) << "v " << b.v;
        EXPECT_GT(J, 0.0);
        EXPECT_LT(J, stems.K);  // the stems add resistance
    }
    StemResistanceDetail low;
    FlowResistance(s, stems, 0.05, 0.05, 0.5, 0.1, nullptr, &low);  // Re_d 500
    EXPECT_DOUBLE_EQ(low.dragCoefficient, 3.07 * std::pow(500.0, -0.168));

    // stems that do not act leave the soil surface's K
    SurfaceLandUse thin = stems;
    thin.stemDiameter = 0.0009;
    StemResistanceDetail none;
    EXPECT_NEAR(FlowResistance(s, thin, 0.1, 0.05, 0.5, 0.1, nullptr, &none), 8.0, 1e-12);
    EXPECT_FALSE(none.stemsAct);
    EXPECT_NEAR(FlowResistance(s, stems, 0.1, 0.0005, 0.5, 0.1), 8.0, 1e-12);  // 0 < R < MinFlowDepthCrops
    EXPECT_EQ(FlowResistance(s, stems, 0.1, 0.0, 0.5, 0.1), 0.001);            // R = 0
    EXPECT_EQ(FlowResistance(s, thin, 0.1, 0.0, 0.5, 0.1), 0.001);

    // residue: SR_rough_coeff1 below Re 20000, SR_rough_coeff2 from it on
    SurfaceLandUse residue;
    residue.cultivation = 1;
    residue.rough1[0] = 0.02, residue.rough1[1] = 0.7, residue.rough1[2] = 0.14;
    residue.rough2[0] = 0.5, residue.rough2[1] = 0.3, residue.rough2[2] = 0.4;
    const double r = 0.3;
    auto expected = [&](const double* c, double re)
    { return 1.0 / (c[0] * std::pow(100 * r, c[1]) / std::pow(re, c[2])); };
    EXPECT_DOUBLE_EQ(FlowResistance(s, residue, 0.5, 0.01, r, 0.1), expected(residue.rough2, 20000.0));
    EXPECT_DOUBLE_EQ(FlowResistance(s, residue, 0.25, 0.0199, r, 0.1), expected(residue.rough1, 19900.0));

    // any other cultivation: K
    SurfaceLandUse other;
    other.cultivation = 3;
    other.K = 23.0;
    EXPECT_EQ(FlowResistance(s, other, 0.3, 0.02, 0.5, 0.1), 23.0);
    other.cultivation = 7;
    EXPECT_EQ(FlowResistance(s, other, 0.3, 0.0, 0.5, 0.1), 23.0);
}

// The wake-length and backwater iterations end converged, well within their
// step limit, over plausible crops in subcritical flow; the wake length is
// then a fixed point of its equation.
TEST(FlowResistance, WakeAndBackwaterIterationsConverge)
{
    SurfaceFlowSettings s = FluxSettings(1);
    s.maxErrorANL = 1e-5;
    s.maxIterANL = 100;
    int mostWake = 0, mostBackwater = 0, cases = 0;
    for (double d : {0.002, 0.005, 0.01})
        for (double spacing : {0.15, 0.3})
            for (double R : {0.01, 0.05})
                for (double v : {0.02, 0.05, 0.1})
                    for (double z : {0.03, 0.1})
                    {
                        SurfaceLandUse crop;
                        crop.cultivation = 2;
                        crop.stemDiameter = d;
                        crop.cropDistX = spacing;
                        crop.cropDistY = 2 * spacing;
                        StemResistanceDetail det;
                        const double J = FlowResistance(s, crop, v, R, 0.5, z, nullptr, &det);
                        SCOPED_TRACE("d " + std::to_string(d) + " R " + std::to_string(R) + " v " +
                                     std::to_string(v) + " z " + std::to_string(z));
                        ASSERT_TRUE(det.stemsAct);
                        EXPECT_TRUE(det.wakeConverged);
                        EXPECT_TRUE(det.backwaterConverged);
                        EXPECT_LT(det.wakeIterations, s.maxIterANL);
                        EXPECT_LT(det.backwaterIterations, s.maxIterANL);
                        EXPECT_TRUE(std::isfinite(J));
                        EXPECT_GT(J, 0.001);
                        EXPECT_LT(J, crop.K);
                        // fixed point of the wake length
                        const double cW = det.dragCoefficient;
                        double I = z;
                        if (cW * I / (v * v) > 0.04) I = v * v / cW / 25.0;
                        const double next =
                            128.9 * cW * d *
                            std::pow(1.0 + 9.8159 * det.wakeLength * I / (0.5 * v * v), -2.14);
                        EXPECT_NEAR(det.wakeLength, next, 2 * s.maxErrorANL);
                        EXPECT_GT(det.backwaterTerm, 0.0);
                        EXPECT_LT(det.backwaterTerm, 1.0);
                        mostWake = std::max(mostWake, det.wakeIterations);
                        mostBackwater = std::max(mostBackwater, det.backwaterIterations);
                        ++cases;
                    }
    EXPECT_EQ(cases, 72);
    RecordProperty("most wake-length steps", mostWake);
    RecordProperty("most backwater steps", mostBackwater);
}

// At the Froude cap the backwater recursion does not settle: it ends after
// MaxIterANL steps, and without steps (MaxIterANL <= 0) beta is 0.4.
TEST(FlowResistance, BackwaterIterationEndsAtItsLimitAtTheFroudeCap)
{
    SurfaceFlowSettings s = FluxSettings(1);
    s.maxIterANL = 100;
    SurfaceLandUse dense;
    dense.cultivation = 2;
    dense.stemDiameter = 0.01;
    dense.cropDistX = 0.1;
    dense.cropDistY = 0.1;
    StemResistanceDetail det;
    FlowResistance(s, dense, 0.5, 0.02, 0.5, 0.1, nullptr, &det);  // Fr 1.13, capped
    EXPECT_FALSE(det.backwaterConverged);
    EXPECT_EQ(det.backwaterIterations, 100);
    s.maxIterANL = 0;
    FlowResistance(s, dense, 0.5, 0.02, 0.5, 0.1, nullptr, &det);
    EXPECT_EQ(det.backwaterTerm, 0.4);
    EXPECT_EQ(det.backwaterIterations, 0);
    EXPECT_EQ(det.wakeIterations, 0);
    EXPECT_DOUBLE_EQ(det.wakeLength, 50 * 0.01);
}

// The floating-point report: written once for a raised flag, even with many
// workers reporting at the same time; the next report clears the flag.
TEST(FpeReporter, ReportsOnceAndClears)
{
    torvi_test::ScratchDir scratch;
    std::ostringstream screen;
    DiagnosticsLog log(scratch.Path() + "/diag.xml", 4, screen);
    FpeReporter fpe(&log);
    fpe.Report(1, 2, 99, 3, 0.5, 0.1, 0.2, 0, 0);
    EXPECT_EQ(fpe.State(), 0);
    EXPECT_EQ(screen.str().find("fpe"), std::string::npos);

    volatile std::sig_atomic_t signalFlag = 1;  // raised by the handler
    fpe.TakeRaised(signalFlag);
    EXPECT_EQ(signalFlag, 0);
    EXPECT_EQ(fpe.State(), 1);
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < 400; ++i) fpe.Report(i, 7, 99, 1 + i % 8, 0.25, 0.5, 0.75, 0, 0);
    const std::string text = screen.str();
    const std::size_t first = text.find("fpe in i1: ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("fpe in i1: ", first + 1), std::string::npos);
    EXPECT_NE(text.find(", i2: 7, i3: 99, i4: "), std::string::npos);
    EXPECT_NE(text.find("\na1: 0.25 a2: 0.5 a3: 0.75 a4: 0 a5: 0 "), std::string::npos);
    EXPECT_NE(fpe.State(), 1);
    fpe.Report(0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(fpe.State(), 0);
}

// The land use of a cell: the top-most layer holding one; the land-use
// table's surface-flow parameters.
TEST(SurfaceLandUse, TopLayerAndTableValues)
{
    surfflow_test::Grid layer1(1, 2, {4, 5}), layer2(1, 2, {-9999, 2});
    double** layers[2] = {layer1.Rows(), layer2.Rows()};
    EXPECT_EQ(TopLandUse(layers, 2, 1, 1), 4);
    EXPECT_EQ(TopLandUse(layers, 2, 1, 2), 2);
    EXPECT_EQ(TopLandUse(layers, 1, 1, 2), 5);
    surfflow_test::Grid empty(1, 1, -9999);
    double** none[1] = {empty.Rows()};
    EXPECT_EQ(TopLandUse(none, 1, 1, 1), -1);
    EXPECT_TRUE(UsesResidueCover(1));
    EXPECT_TRUE(UsesResidueCover(2));
    EXPECT_FALSE(UsesResidueCover(3));
}

// A land use of the table for a cell at a date: cultivation, coefficients and
// spacings as given, residue cover and stem diameter by day of year; another
// cultivation keeps the residue cover 0.5.
TEST(SurfaceLandUse, TableValuesAtADate)
{
    torvi_test::ScratchDir scratch;
    std::ostringstream screen;
    DiagnosticsLog log(scratch.Path() + "/diag.xml", 4, screen);
    const std::string block =
        "7 maize { method = VariableDayCount; RootDist = 1; TReduWet = 0.9; HReduDry = 3; "
        "JulDays = 1 120 200 366; Albedo = 0.2 0.2 0.2 0.2; rsc = 80 80 80 80; LAI = 1 2 3 1; "
        "Z0 = 0.02 0.02 0.02 0.02; VCF = 0.5 0.5 0.5 0.5; RootDepth = 0.3 0.3 0.3 0.3; AltDep = 0 0 0 0; "
        "SR_cultivation = nonconserving; SR_K_ST = 14; SR_C_WR = 1.8; SR_CropDistX = 0.2; SR_CropDistY = "
        "0.75; "
        "SR_rough_coeff1 = 0.03 0.6 0.15; SR_rough_coeff2 = 0.4 0.5 0.3; "
        "SR_StemDiameter = 0.002 0.01 0.02 0.002; SR_ResidCovrg = 0.1 0.1 0.5 0.1; }\n";
    landuse_entry e(1);
    ParseLanduseBlock(e, log, block, "VariableDayCount");
    const SurfaceLandUse lu =
        SurfaceLandUseAtDate(e, log, StepDate{0, 19, 7, 2001}, 1, 300.0, 1, 1);  // day 200
    EXPECT_EQ(lu.cultivation, 2);
    EXPECT_EQ(lu.K, 14.0);
    EXPECT_EQ(lu.C_WR, 1.8);
    EXPECT_EQ(lu.cropDistX, 0.2);
    EXPECT_EQ(lu.cropDistY, 0.75);
    EXPECT_EQ(lu.rough1[0], 0.03);
    EXPECT_EQ(lu.rough1[2], 0.15);
    EXPECT_EQ(lu.rough2[1], 0.5);
    EXPECT_NEAR(lu.stemDiameter, 0.02, 1e-12);
    EXPECT_NEAR(lu.residueCover, 0.5, 1e-12);
    const SurfaceLandUse spring =
        SurfaceLandUseAtDate(e, log, StepDate{0, 30, 4, 2001}, 1, 300.0, 1, 1);  // day 120
    EXPECT_NEAR(spring.stemDiameter, 0.01, 1e-12);

    landuse_entry plain(1);
    std::string other = block;
    other.replace(other.find("nonconserving"), 13, "other");
    ParseLanduseBlock(plain, log, other, "VariableDayCount");
    const SurfaceLandUse p = SurfaceLandUseAtDate(plain, log, StepDate{0, 19, 7, 2001}, 1, 300.0, 1, 1);
    EXPECT_EQ(p.cultivation, 3);
    EXPECT_EQ(p.residueCover, 0.5);
}

// A pass of directions and fluxes over a hillslope gives the same result with
// one and with four threads, and never sends more water out of a cell in a
// longest sub-time step than it holds (methods 1 to 4).
TEST(DirectionalFlux, GridPassIsIndependentOfTheThreadCount)
{
    const int n = 40;
    surfflow_test::Grid zone(n, n, 1.0), elevation(n, n), head(n, n);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
        {
            const double x = (c - n / 2.0) * 10.0;
            elevation[r][c] = 300.0 - 0.04 * r * 10.0 + 0.06 * std::fabs(x) + std::sin(0.07 * x + 0.05 * r);
            head[r][c] = 0.001 + 0.02 * (0.5 + 0.5 * std::cos(0.3 * r - 0.2 * c));
        }
    zone[5][5] = 0.0;
    zone[9][12] = kNodata;
    SurfaceGridView view;
    view.nrows = view.ncols = n;
    view.zone = zone.Rows();
    view.elevation = elevation.Rows();
    view.head = head.Rows();
    SurfaceLandUse stems;
    stems.cultivation = 2;
    stems.stemDiameter = 0.004;
    for (int method : {1, 2, 3, 4, 5})
    {
        SurfaceFlowSettings s = FluxSettings(method);
        s.concentrationFactor = 2.0;
        std::vector<std::vector<double>> results;
        for (int threads : {1, 4})
        {
            std::vector<double> out(static_cast<std::size_t>(n * n * 9), 0.0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= n; ++c)
                {
                    if (zone[r][c] == kNodata) continue;
                    CellWindow w;
                    FillWindow(view, r, c, w);
                    const SlopeAspectResult sa = SlopeAspect(s, w);
                    int kind = sa.kind;
                    DirectionWeights dw;
                    FlowDirectionWeights(s, w, (r + c) % 3 - 1.0, 0, sa.slope, sa.aspect, 1000 * w.depth,
                                         kind, dw);
                    CellFlow cell;
                    cell.weights = &dw;
                    DirectionalFlux(s, w, stems, r, c, 0, 0, kind, cell);
                    for (int k = 0; k <= 8; ++k)
                        out[static_cast<std::size_t>(((r - 1) * n + c - 1) * 9 + k)] = cell.flux[k];
                    if (method != 5)
                    {
                        double sum = 0.0;
                        for (int k = 1; k <= 8; ++k) sum += cell.flux[k];
                        EXPECT_LE(sum * s.maxSubTimeStep, 100.0 * w.depth * (1 + 1e-12));
                    }
                }
            results.push_back(out);
        }
        EXPECT_EQ(results[0], results[1]) << "method " << method;
        double total = 0.0;
        for (double f : results[0]) total += f;
        EXPECT_GT(total, 0.0) << "method " << method;
    }
}
}  // namespace surffluxtest
