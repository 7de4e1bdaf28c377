// Tracers in the soil-column step on synthetic columns: the mass balance of
// a tracer kept as an amount over long runs (with and without sub-steps,
// pond, cap and decay), decay by the half-life whatever the sub-step count,
// and the enrichment of a non-evaporating tracer under evaporation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "column_fixture.h"
#include "soil/columnsolute.h"
#include "soil/columnsurface.h"

using columntest::CellStacks;
using columntest::MakeSoil;
using columntest::SoilSpec;
using columntest::UniformTheta;

namespace
{
// One cell with one tracer: its levels 0..NL and the column's tracer record.
struct TracerCell
{
    std::vector<double> store;
    SoluteTracerCell tracer;
    SoluteCellStep step;

    // `conc` everywhere in the profile (amounts for a non-evaporating tracer).
    TracerCell(const soil_entry& soil, const CellStacks& cell, bool evaporating, double conc)
        : store(static_cast<std::size_t>(soil.layer_count) + 1, 0.0)
    {
        tracer.kind.evaporating = evaporating;
        for (int k = 1; k <= soil.layer_count; ++k)
            store[static_cast<std::size_t>(k)] =
                SoluteLayerStore(tracer.kind, conc, cell.theta[static_cast<std::size_t>(k)],
                                 soil.thickness[static_cast<std::size_t>(k)]);
        tracer.store = store.data();
        step.count = 1;
        step.tracers = &tracer;
    }
    double Stored() const
    {
        double sum = 0.0;
        for (double m : store) sum += m;
        return sum;
    }
    double Concentration(const soil_entry& soil, const CellStacks& cell, int k) const
    {
        const std::size_t u = static_cast<std::size_t>(k);
        return SoluteLayerConcentration(tracer.kind, store[u], cell.theta[u], soil.thickness[u]);
    }
};

struct TracerTotals
{
    double input = 0, direct = 0, interflow = 0, baseflow = 0, decayed = 0, water = 0;
};

// Runs `steps` steps of the cell and sums the tracer's balance terms.
TracerTotals RunCell(const soil_entry& soil, CellStacks& cell, TracerCell& tracer, const ColumnSettings& s,
                     ColumnCellInput in, int steps, double* pond = nullptr)
{
    SoilColumn column(0, soil.layer_count);
    TracerTotals t;
    in.soil = &soil;
    in.solute = &tracer.step;
    for (int step = 0; step < steps; ++step)
        for (int sub = 0; sub < s.driverSubSteps; ++sub)
        {
            ColumnCellState st = cell.State();
            if (pond) st.pondingStorage = *pond;
            ColumnCellOutput out;
            EXPECT_EQ(SoilColumnStep(column, s, in, st, out), 0);
            if (pond) *pond = st.pondingStorage;
            const SoluteTracerCell& x = tracer.tracer;
            t.input += x.inputAmount + x.riverAmount;
            t.direct += x.direct;
            t.interflow += x.interflow;
            t.baseflow += x.baseflowAmount + x.exfiltrationAmount;
            t.decayed += x.decayed;
            t.water += out.directflow + out.interflow;
        }
    return t;
}
}  // namespace

TEST(ColumnSolute, BalanceOfATracerOverLongRuns)
{
    // input = stored + decayed + left with the runoff, to 1e-9 of the input
    struct Case
    {
        int method, driverSubSteps;
        double inputMm;   // per step of an hour
        double maxPond;   // mm (0: no pond)
        double maxConc;   // cap (0: none)
        double halfLife;  // days (0: stable)
        double decay;     // of ksat per layer (interflow with < 1)
    };
    const Case cases[] = {
        {2, 1, 4.0, 0.0, 0.0, 0.0, 1.0},   {2, 3, 20.0, 0.0, 0.0, 2.0, 0.7}, {3, 1, 30.0, 0.0, 2.5, 0.0, 0.7},
        {3, 2, 30.0, 10.0, 0.0, 1.0, 0.7}, {2, 1, 40.0, 5.0, 2.5, 0.5, 1.0},
    };
    for (const Case& c : cases)
    {
        SoilSpec spec;
        spec.layers = 12;
        spec.ksat = 5e-6;
        spec.ksatDecay = c.decay;
        const soil_entry soil = MakeSoil(spec);
        CellStacks cell(soil, UniformTheta(soil, 2.0));
        TracerCell tracer(soil, cell, false, 1.5);
        tracer.tracer.kind.maxConc = c.maxConc;
        tracer.tracer.halfLifeDays = c.halfLife;
        tracer.tracer.input = 3.0;
        ColumnSettings s;
        s.method = c.method;
        s.driverSubSteps = c.driverSubSteps;
        s.minDynamicStep = 60.0;
        ColumnCellInput in;
        in.waterInput = c.inputMm;
        in.channelDensity = 0.002;
        in.tanBeta = 0.3;
        in.maxPonding = c.maxPond;
        double pond = 0.0;
        const double before = tracer.Stored();
        const TracerTotals t = RunCell(soil, cell, tracer, s, in, 48, c.maxPond > 0.0 ? &pond : nullptr);
        ASSERT_GT(t.input, 0.0);
        const double residual =
            before + t.input - tracer.Stored() - t.decayed - t.direct - t.interflow - t.baseflow;
        EXPECT_NEAR(residual, 0.0, 1e-9 * t.input)
            << "method " << c.method << " subs " << c.driverSubSteps << " pond " << c.maxPond << ": in "
            << t.input << " stored " << tracer.Stored() << " direct " << t.direct << " interflow "
            << t.interflow << " decayed " << t.decayed;
        if (c.inputMm >= 30.0)
        {
            EXPECT_GT(t.direct, 0.0);  // the surface ran off (or overflowed)
        }
        if (c.halfLife > 0.0)
        {
            EXPECT_GT(t.decayed, 0.0);
        }
        if (c.decay < 1.0)
        {
            EXPECT_GT(t.interflow, 0.0);
        }
        if (c.maxConc > 0.0)
        {
            EXPECT_LE(t.direct + t.interflow, c.maxConc * t.water * (1 + 1e-12));
        }
    }
}

TEST(ColumnSolute, HalfLifeOfOneDayHalvesTheMassPerDayWhateverTheSubSteps)
{
    // no water in or out: only decay changes the mass; one day of steps
    struct Case
    {
        int method, driverSubSteps;
        double interval;  // minutes
        int steps;        // per day
    };
    const Case cases[] = {
        {2, 1, 1440.0, 1}, {2, 4, 1440.0, 1}, {3, 1, 1440.0, 1}, {2, 1, 60.0, 24}, {3, 3, 60.0, 24}};
    for (const Case& c : cases)
    {
        SoilSpec spec;
        spec.layers = 8;
        const soil_entry soil = MakeSoil(spec);
        CellStacks cell(soil, UniformTheta(soil, 1.0));
        TracerCell tracer(soil, cell, false, 2.0);
        tracer.tracer.halfLifeDays = 1.0;
        ColumnSettings s;
        s.method = c.method;
        s.driverSubSteps = c.driverSubSteps;
        s.intervalMinutes = c.interval;
        s.minDynamicStep = 300.0;
        const double before = tracer.Stored();
        const TracerTotals t = RunCell(soil, cell, tracer, s, ColumnCellInput(), c.steps);
        EXPECT_NEAR(tracer.Stored(), 0.5 * before, 1e-9 * before)
            << "method " << c.method << " subs " << c.driverSubSteps << " interval " << c.interval;
        EXPECT_NEAR(t.decayed, 0.5 * before, 1e-9 * before);
    }
}

TEST(ColumnSolute, EvaporationConcentratesANonEvaporatingTracerOnly)
{
    SoilSpec spec;
    spec.layers = 10;
    const soil_entry soil = MakeSoil(spec);
    VegetationLayer bare;
    bare.present = true;
    bare.rootDepth = 0.3;
    ColumnSettings s;
    ColumnCellInput in;
    in.vegetation = &bare;
    in.vegetationLayers = 1;
    in.potentialEvaporation = 3.0;  // mm per hour

    CellStacks amounts(soil, UniformTheta(soil, 0.5));
    TracerCell salt(soil, amounts, false, 2.0);
    const double mass = salt.Stored();
    const double water = amounts.StorageMm(soil);
    const double before = salt.Concentration(soil, amounts, 1);
    RunCell(soil, amounts, salt, s, in, 24);
    ASSERT_LT(amounts.StorageMm(soil), water - 1.0);  // the soil lost water
    EXPECT_NEAR(salt.Stored(), mass, 1e-12 * mass);   // but not its salt
    EXPECT_GT(salt.Concentration(soil, amounts, 1), before * 1.01);

    CellStacks concentrations(soil, UniformTheta(soil, 0.5));
    TracerCell isotope(soil, concentrations, true, 2.0);
    isotope.tracer.input = 2.0;
    RunCell(soil, concentrations, isotope, s, in, 24);
    for (int k = 1; k <= soil.layer_count; ++k)
        EXPECT_NEAR(isotope.Concentration(soil, concentrations, k), 2.0, 1e-9) << k;
}

TEST(ColumnSolute, PondKeepsItsShareOfTheTracerAndExportsOnlyWithItsOverflow)
{
    // 2 mm infiltrate out of a pond of 8 mm: a quarter of the pond's tracer
    // enters layer 1; without overflow nothing runs off, with 2 mm of
    // overflow out of 8 + 2 mm a fifth of the rest leaves
    SoilSpec spec;
    spec.layers = 4;
    for (const double overflow : {0.0, 2.0})
    {
        columntest::Column col(spec, 0.3);
        const double dt = 1000.0;
        col.c.q[0] = -2.0 / (dt * 1000.0);
        std::vector<double> store(5, 0.0);
        store[0] = 16.0;  // 2 per mm of the 8 mm
        SoluteTracerCell tracer;
        tracer.store = store.data();
        SoluteCellStep s;
        s.count = 1;
        s.tracers = &tracer;
        SolutesBeginCell(s);
        SolutesBeginSubStep(s, col.c, dt);
        SolutesAfterIteration(s, col.c, dt, SoluteSurfaceResult{overflow, 0.0, 6.0, 0.0}, true);
        const double left = 16.0 - 16.0 * 2.0 / (8.0 + overflow);
        EXPECT_NEAR(store[1], 16.0 * 2.0 / (8.0 + overflow), 1e-12) << overflow;
        EXPECT_NEAR(tracer.direct, overflow > 0.0 ? left * overflow / (overflow + 6.0) : 0.0, 1e-12);
        EXPECT_NEAR(store[0] + tracer.direct, left, 1e-12);
    }
}

TEST(ColumnSolute, AquiferConcentrationFillsTheSaturatedLayersOfAnEvaporatingTracer)
{
    SoilSpec spec;
    spec.layers = 6;
    columntest::Column col(spec, 0.3);
    col.c.groundwaterLayer = 3;
    std::vector<double> conc(7, 1.0), amount(7, 1.0);
    double aquifer[2] = {5.0, 5.0};
    SoluteTracerCell tracers[2];
    tracers[0].kind.evaporating = true;
    tracers[0].store = conc.data();
    tracers[0].aquifer = &aquifer[0];
    tracers[1].store = amount.data();
    tracers[1].aquifer = &aquifer[1];
    SoluteCellStep s;
    s.count = 2;
    s.tracers = tracers;
    s.groundwaterModel = true;
    SolutesBeginSubStep(s, col.c, 600.0);
    EXPECT_EQ(conc, (std::vector<double>{1.0, 1.0, 1.0, 1.0, 5.0, 5.0, 5.0}));
    EXPECT_EQ(amount, std::vector<double>(7, 1.0));
    // after the sub-step the aquifer takes the mixed concentration of the saturated zone
    s.aquiferBelow = 1.0;
    SolutesAfterIteration(s, col.c, 600.0, SoluteSurfaceResult{}, false);
    // evaporating: (1 * 0.03 + 5 * 0.09 + 5 * 0.45) / (0.12 + 0.45), layers 3..6 and 1 m of aquifer
    const double mixed = (1.0 * 0.03 + 5.0 * 0.09 + 5.0 * 0.45) / (0.12 + 0.45);
    EXPECT_NEAR(aquifer[0], mixed, 1e-12);
    for (int k = 3; k <= 6; ++k) EXPECT_NEAR(conc[static_cast<std::size_t>(k)], mixed, 1e-12) << k;
}
