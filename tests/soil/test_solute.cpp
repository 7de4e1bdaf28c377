// Solutes carried by the soil water: infiltration, flow between the layers,
// exports with interflow, baseflow and exfiltration, mixing of the saturated
// zone, decay, and the surface level's direct runoff.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "soil/soilcolumn.h"
#include "soil/solute.h"

namespace
{

// A column of NL layers, all arrays indexed 0..NL, no water moving.
struct SoluteTestColumn
{
    // Each array has nl + 1 entries so that index 0 can hold the surface level and 1..nl the
    // layers. Start and end water contents are equal, so a test sets thetaStart or thetaEnd itself
    // when the water changes.
    explicit SoluteTestColumn(int nl, double thickness = 0.1, double theta = 0.3)
        : d(nl + 1, thickness),
          thetaStart(nl + 1, theta),
          thetaEnd(nl + 1, theta),
          thetaSat(nl + 1, 0.4),
          q(nl + 1, 0.0),
          interflow(nl + 1, 0.0),
          baseflow(nl + 1, 0.0),
          exfiltration(nl + 1, 0.0),
          riverInflow(nl + 1, 0.0),
          groundwaterInflow(nl + 1, 0.0),
          m(nl + 1, 0.0)
    {
        flow.layers = nl;
        // With the groundwater layer at the bottom, the saturated zone is that one layer and
        // mixing moves nothing between layers; tests of the mixing set a higher layer.
        flow.groundwaterLayer = nl;
        // Over 1000 s a flux of 1e-6 m/s is 1 mm of water, and a default layer holds 0.1 m x 0.3 =
        // 30 mm, so the expected numbers can be worked out by hand.
        flow.dt = 1000.0;
    }
    // The pointers are set anew at every call, because a test that assigns a whole vector, as in
    // c.m = {...}, may move its storage.
    SoluteColumnFlow& Flow()
    {
        flow.d = d.data();
        flow.thetaStart = thetaStart.data();
        flow.thetaEnd = thetaEnd.data();
        flow.thetaSat = thetaSat.data();
        flow.q = q.data();
        flow.interflow = interflow.data();
        flow.baseflow = baseflow.data();
        flow.exfiltration = exfiltration.data();
        flow.riverInflow = riverInflow.data();
        flow.groundwaterInflow = groundwaterInflow.data();
        return flow;
    }
    // Moves m on by one sub-step in place and returns the exports of that sub-step alone, so
    // callers running several must add them up. Direct runoff is not among them:
    // SoluteDirectRunoff takes it from m[0] afterwards.
    SoluteExports Run(const SoluteKind& kind, const SoluteBoundary& boundary = {})
    {
        SoluteExports out;
        SoluteTransportColumn(Flow(), kind, boundary, m.data(), out);
        return out;
    }
    // Includes the surface level m[0]. The sum is a mass only for a solute kept as amounts;
    // concentrations would need their water as weights.
    double Stored() const { return std::accumulate(m.begin(), m.end(), 0.0); }

    SoluteColumnFlow flow;
    std::vector<double> d, thetaStart, thetaEnd, thetaSat, q, interflow, baseflow, exfiltration, riverInflow,
        groundwaterInflow, m;
};

// A solute whose m holds amounts, so that concentration is amount per mm of water. A maxConc of 0
// means no upper limit, and a decay factor of 1 means no loss.
SoluteKind Amounts(double maxConc = 0.0, double decay = 1.0)
{
    SoluteKind k;
    k.maxConc = maxConc;
    k.decayFactor = decay;
    return k;
}

// A solute whose m holds concentrations and which leaves with the evaporating water, so
// evaporation does not change m.
SoluteKind Concentrations()
{
    SoluteKind k;
    k.evaporating = true;
    return k;
}

}  // namespace

TEST(SoluteDecay, HalfLifeOfOneDayWhateverTheSubSteps)
{
    EXPECT_NEAR(SoluteDecayFactor(1.0, 86400.0), 0.5, 1e-9);
    // The factors of n equal sub-steps multiply to the factor of the whole day: with n = 24 each
    // covers 3600 s, and its 24th power must again be 0.5.
    for (int n : {1, 4, 24, 96})
        EXPECT_NEAR(std::pow(SoluteDecayFactor(1.0, 86400.0 / n), n), 0.5, 1e-9) << n;
    EXPECT_NEAR(SoluteDecayFactor(10.0, 10 * 86400.0), 0.5, 1e-9);
    EXPECT_EQ(SoluteDecayFactor(0.0, 3600.0), 1.0);  // unset half-life: no decay
    EXPECT_EQ(SoluteDecayFactor(-1.0, 3600.0), 1.0);
}

TEST(SoluteDecay, EveryLevelDecaysOncePerSubStepAndTheLossIsReported)
{
    SoluteTestColumn c(3);
    c.m = {4.0, 10.0, 20.0, 30.0};
    const int n = 4;
    // The factor belongs to the sub-step's length, here a quarter of a day; a factor for the whole
    // day would be applied four times.
    const SoluteKind kind = Amounts(0.0, SoluteDecayFactor(1.0, 86400.0 / n));
    double decayed = 0.0;
    for (int s = 0; s < n; ++s) decayed += c.Run(kind).decayed;
    const std::vector<double> expected = {2.0, 5.0, 10.0, 15.0};
    for (int k = 0; k <= 3; ++k) EXPECT_NEAR(c.m[k], expected[k], 1e-8) << k;
    // The levels hold 64 units at the start, surface included, and half of that must be reported
    // as lost over the four runs.
    EXPECT_NEAR(decayed, 32.0, 1e-8);
}

TEST(SoluteColumn, EvaporationConcentratesOnlyTheNonEvaporatingSolute)
{
    // the layer lost a third of its water by evaporation before the transport
    SoluteTestColumn amounts(1, 0.1, 0.2), concs(1, 0.1, 0.2);
    amounts.m = {0.0, 30.0};  // 30 units in 30 mm of water at 0.3: concentration 1
    concs.m = {0.0, 1.0};
    amounts.Run(Amounts());
    concs.Run(Concentrations());
    EXPECT_DOUBLE_EQ(amounts.m[1], 30.0);
    // The 30 units now sit in 0.2 x 100 = 20 mm, which gives 1.5; the amount itself is unchanged.
    EXPECT_DOUBLE_EQ(SoluteLayerConcentration(Amounts(), amounts.m[1], 0.2, 0.1), 1.5);
    EXPECT_DOUBLE_EQ(concs.m[1], 1.0);
    EXPECT_DOUBLE_EQ(SoluteLayerConcentration(Concentrations(), concs.m[1], 0.2, 0.1), 1.0);
}

TEST(SoluteColumn, InfiltrationTakesTheShareOfTheSurfaceWaterAndTheRestRunsOff)
{
    struct Case
    {
        double maxConc;
        double intoLayer, runoff, leftOnSurface;
    };
    // 2 mm at the surface with 10 units: 1 mm infiltrates, 1 mm runs off
    const Case cases[] = {{0.0, 5.0, 5.0, 0.0}, {2.0, 2.0, 2.0, 6.0}, {10.0, 5.0, 5.0, 0.0}};
    for (const Case& cs : cases)
    {
        SoluteTestColumn c(1);
        c.m = {10.0, 30.0};
        c.q[0] = -1e-6;
        // The transport needs the runoff as well as the infiltration to know the share that
        // infiltrates, here 1 of 2 mm.
        c.flow.directRunoff = 1e-6;
        const SoluteKind kind = Amounts(cs.maxConc);
        c.Run(kind);
        EXPECT_NEAR(c.m[1], 30.0 + cs.intoLayer, 1e-12) << cs.maxConc;
        // Must follow Run, since it works on what infiltration left in m[0] and lowers it in turn:
        // without a limit 5 units remain and all leave with the last mm; with a limit of 2, 8
        // remain and 2 leave.
        const double qd = SoluteDirectRunoff(kind, c.m[0], 1e-6, 1000.0);
        EXPECT_NEAR(qd, cs.runoff, 1e-12) << cs.maxConc;
        EXPECT_NEAR(c.m[0], cs.leftOnSurface, 1e-12) << cs.maxConc;
    }
}

TEST(SoluteColumn, EvaporatingSoluteInfiltratesAtTheSurfaceConcentration)
{
    SoluteTestColumn c(1);
    c.m = {3.0, 1.0};
    c.q[0] = -3e-6;  // 3 mm into 30 mm
    // The end water content has to match the 3 mm that entered, 30 + 3 = 33 mm, because the new
    // concentration is the mass divided by the water at the end.
    c.thetaEnd[1] = 0.33;
    c.Run(Concentrations());
    EXPECT_NEAR(c.m[1], (30.0 * 1.0 + 3.0 * 3.0) / 33.0, 1e-12);
    // For a concentration the surface value stays 3 after infiltration, so 1 mm of runoff carries
    // 3 units.
    EXPECT_DOUBLE_EQ(SoluteDirectRunoff(Concentrations(), c.m[0], 1e-6, 1000.0), 3.0);
}

TEST(SoluteColumn, UpwardFluxAtTheSurfaceBringsTheLayerConcentrationUp)
{
    SoluteTestColumn c(1);
    c.m = {0.0, 30.0};
    // Positive q is upward and negative q downward; q[k] is the flux between level k and the layer
    // below it.
    c.q[0] = 1e-6;  // 1 mm up at concentration 1
    c.Run(Amounts());
    EXPECT_NEAR(c.m[0], 1.0, 1e-12);
    EXPECT_NEAR(c.m[1], 29.0, 1e-12);
    SoluteTestColumn capped(1);
    capped.m = {0.0, 30.0};
    capped.q[0] = 1e-6;
    // The limit holds for the upward flux too: 1 mm carries 0.25 units instead of 1.
    capped.Run(Amounts(0.25));
    EXPECT_NEAR(capped.m[0], 0.25, 1e-12);
}

TEST(SoluteColumn, FlowDownAndInterflowCarryTheLayerConcentrations)
{
    SoluteTestColumn c(3);
    c.m = {0.0, 30.0, 60.0, 90.0};  // concentrations 1, 2, 3
    c.q[1] = -1e-6;                 // 1 mm from layer 1 into layer 2
    c.interflow[2] = 1e-6;          // 1 mm of interflow out of layer 2
    c.baseflow[3] = 2e-6;           // 2 mm of baseflow out of layer 3
    const SoluteExports out = c.Run(Amounts());
    EXPECT_NEAR(c.m[1], 29.0, 1e-12);
    // Layer 2 gains 1 unit from above and loses 2 with interflow, 60 + 1 - 2. The outflow leaves
    // at the concentration of 2 from the start of the sub-step, not at that of the mixture with
    // the inflow.
    EXPECT_NEAR(c.m[2], 59.0, 1e-12);
    EXPECT_NEAR(c.m[3], 84.0, 1e-12);
    EXPECT_NEAR(out.interflow, 2.0, 1e-12);
    EXPECT_NEAR(out.baseflow, 6.0, 1e-12);
}

TEST(SoluteColumn, ADryLayerPassesOnOnlyTheWaterFromAbove)
{
    SoluteTestColumn c(2);
    c.m = {0.0, 30.0, 0.0};
    c.thetaStart[2] = 0.0005;  // 0.05 mm of own water, 1 mm demanded by interflow
    c.q[1] = -1e-6;
    c.interflow[2] = 1e-6;
    const SoluteExports out = c.Run(Amounts());
    // share served by the layer: 0.05; the rest passes at layer 1's new concentration 29/30
    EXPECT_NEAR(out.interflow, 0.95 * 29.0 / 30.0, 1e-12);
    // The part of the inflow that interflow does not take stays in layer 2, 1 - 0.918 = 0.082
    // units, so no solute is lost in the dry layer.
    EXPECT_NEAR(c.m[1] + c.m[2] + out.interflow, 30.0, 1e-12);
}

TEST(SoluteColumn, RiverWaterBringsItsConcentration)
{
    SoluteTestColumn c(2);
    c.flow.groundwaterLayer = 0;  // unsaturated column: no mixing
    c.m = {0.0, 30.0, 30.0};
    c.riverInflow[2] = 2e-6;
    c.exfiltration[1] = 1e-6;
    // The first boundary value is the river's concentration and the second the groundwater's: 2 mm
    // at 4 bring 8 units into layer 2.
    const SoluteExports out = c.Run(Amounts(), SoluteBoundary{4.0, 0.0});
    EXPECT_NEAR(out.riverInput, 8.0, 1e-12);
    EXPECT_NEAR(out.exfiltration, 1.0, 1e-12);
    EXPECT_NEAR(c.m[1], 29.0, 1e-12);
    EXPECT_NEAR(c.m[2], 38.0, 1e-12);
}

TEST(SoluteColumn, SaturatedZoneMixesWithAndWithoutTheAquifer)
{
    SoluteTestColumn c(3);
    c.flow.groundwaterLayer = 2;
    c.d[3] = 0.3;
    c.m = {0.0, 5.0, 10.0, 40.0};
    c.Run(Amounts());
    EXPECT_NEAR(c.m[1], 5.0, 1e-12);
    // Layers 2 and 3 share their 50 units by the water they hold, 30 and 90 mm, which gives 12.5
    // and 37.5. Layer 1 lies above the groundwater layer and keeps its 5.
    EXPECT_NEAR(c.m[2], 12.5, 1e-12);
    EXPECT_NEAR(c.m[3], 37.5, 1e-12);

    SoluteTestColumn g(3);
    g.flow.groundwaterLayer = 2;
    g.flow.groundwaterModel = true;
    g.flow.aquiferBelow = 1.0;
    g.d[3] = 0.3;
    g.m = {0.0, 5.0, 10.0, 40.0};
    const SoluteExports out = g.Run(Amounts(), SoluteBoundary{0.0, 1.0});
    // Here the water is in metres: 0.03 + 0.09 in the two layers and 0.4 in the aquifer. The
    // aquifer's 400 units mix with the layers' 50, and dividing by 1000 below turns the result
    // back into units per mm.
    const double conc = 450.0 / 0.52;  // (50 + 1 x 0.4 x 1000 x 1) / (0.12 + 0.4)
    EXPECT_NEAR(g.m[2], 0.03 * conc, 1e-9);
    EXPECT_NEAR(g.m[3], 0.09 * conc, 1e-9);
    EXPECT_NEAR(out.aquiferConc, conc / 1000.0, 1e-12);

    SoluteTestColumn e(3);
    e.flow.groundwaterLayer = 2;
    e.d[3] = 0.3;
    e.m = {0.0, 1.0, 2.0, 4.0};
    e.Run(Concentrations());
    // Concentrations mix weighted by water, (2 x 30 + 4 x 90) / 120 = 3.5, and both layers end
    // with the same value.
    EXPECT_NEAR(e.m[2], 3.5, 1e-12);
    EXPECT_NEAR(e.m[3], 3.5, 1e-12);
}

TEST(SoluteSurface, WaterInputAndPondOverflow)
{
    // An amount simply grows by concentration times water, 2 + 3 x 5 = 17, whatever the pond holds
    // and whichever way the flag is set.
    EXPECT_DOUBLE_EQ(SoluteWaterInput(Amounts(), 2.0, 3.0, 5.0, 0.0, false), 17.0);
    EXPECT_DOUBLE_EQ(SoluteWaterInput(Amounts(), 2.0, 3.0, 5.0, 10.0, true), 17.0);
    // With the flag set, the input mixes with the pond, (2 x 10 + 4 x 30) / 40 = 3.5; without it,
    // the surface takes the concentration of the input. With neither water nor pond the result is
    // 0, not a division by zero.
    EXPECT_DOUBLE_EQ(SoluteWaterInput(Concentrations(), 2.0, 4.0, 30.0, 10.0, true), 3.5);
    EXPECT_DOUBLE_EQ(SoluteWaterInput(Concentrations(), 2.0, 4.0, 30.0, 10.0, false), 4.0);
    EXPECT_DOUBLE_EQ(SoluteWaterInput(Concentrations(), 2.0, 4.0, 0.0, 0.0, true), 0.0);

    double m0 = 40.0;  // pond of 20 mm, 5 mm over its maximum
    // The overflow takes its share of the pond's solute, 5 of 20 mm or 0.25 x 40 = 10, and lowers
    // m0 by it.
    EXPECT_DOUBLE_EQ(SolutePondOverflow(Amounts(), m0, 5e-6, 0.25, 1000.0), 10.0);
    EXPECT_DOUBLE_EQ(m0, 30.0);
    // A quarter of 30 would be 7.5, but at a limit of 1 the 5 mm can carry only 5 units.
    EXPECT_DOUBLE_EQ(SolutePondOverflow(Amounts(1.0), m0, 5e-6, 0.25, 1000.0), 5.0);
    EXPECT_DOUBLE_EQ(m0, 25.0);
    // no overflow: nothing leaves
    EXPECT_DOUBLE_EQ(SolutePondOverflow(Amounts(), m0, 0.0, 0.0, 1000.0), 0.0);
    EXPECT_DOUBLE_EQ(m0, 25.0);
    EXPECT_DOUBLE_EQ(SoluteDirectRunoff(Amounts(), m0, 0.0, 1000.0), 0.0);
}

TEST(SoluteSurface, LayerStoreAndConcentration)
{
    EXPECT_DOUBLE_EQ(SoluteLayerStore(Amounts(), 2.0, 0.3, 0.1), 60.0);
    EXPECT_DOUBLE_EQ(SoluteLayerStore(Concentrations(), 2.0, 0.3, 0.1), 2.0);
    EXPECT_DOUBLE_EQ(SoluteLayerConcentration(Amounts(), 60.0, 0.3, 0.1), 2.0);
    // For an almost dry layer a fixed 99999 is returned instead of the quotient, which would be 60
    // / 0.01 = 6000.
    EXPECT_DOUBLE_EQ(SoluteLayerConcentration(Amounts(), 60.0, 0.0001, 0.1), 99999.0);
    // A stored concentration is returned as it is, so a water content of 0 does no harm here.
    EXPECT_DOUBLE_EQ(SoluteLayerConcentration(Concentrations(), 7.0, 0.0, 0.1), 7.0);
}

TEST(SoluteBalance, InputEqualsStoredPlusDecayedPlusExported)
{
    struct Case
    {
        int groundwaterLayer;
        bool aquifer;
        double maxConc;
    };
    // transport range ending above, at and with the groundwater model
    const Case cases[] = {{2, false, 0.0}, {1, false, 0.0}, {3, false, 3.0}, {2, true, 0.0}, {4, true, 5.0}};
    for (const Case& cs : cases)
    {
        SoluteTestColumn c(4);
        c.flow.groundwaterLayer = cs.groundwaterLayer;
        c.flow.groundwaterModel = cs.aquifer;
        c.flow.aquiferBelow = 2.0;
        c.flow.dt = 600.0;
        c.d = {0.0, 0.05, 0.1, 0.2, 0.4};
        // Layer 2 starts with 0.0008 x 100 = 0.08 mm while its interflow asks for 1.2 mm per
        // sub-step, so the balance also covers the path through a dry layer.
        c.thetaStart = {0.0, 0.25, 0.0008, 0.35, 0.38};
        c.thetaEnd = {0.0, 0.27, 0.01, 0.34, 0.38};
        c.m = {1.0, 12.0, 0.0, 50.0, 150.0};
        const SoluteKind kind = Amounts(cs.maxConc, SoluteDecayFactor(2.0, c.flow.dt));
        SoluteBoundary boundary{6.0, 1.5};
        const double aquiferStore = 0.4 * 1000.0 * 2.0;  // mm of water in the aquifer per unit concentration
        // The aquifer's solute is not in m, so it is added to the content at both the start and
        // the end when the groundwater model is on: 1.5 x 800 = 1200 units at the start.
        const double start = c.Stored() + (cs.aquifer ? boundary.groundwater * aquiferStore : 0.0);
        double in = 0.0, out = 0.0, decayed = 0.0;
        for (int s = 0; s < 50; ++s)
        {
            // alternating wet and dry sub-steps
            const bool wet = s % 2 == 0;
            c.q = {wet ? -4e-6 : 1e-6, wet ? -2e-6 : 5e-7, -1e-6, wet ? 3e-7 : -3e-7, 0.0};
            c.interflow = {0.0, 1e-6, 2e-6, 0.0, 0.0};
            c.baseflow = {0.0, 0.0, 0.0, 5e-7, 1e-6};
            c.exfiltration = {0.0, 0.0, 0.0, 0.0, wet ? 0.0 : 2e-7};
            c.riverInflow = {0.0, 0.0, 0.0, wet ? 1e-6 : 0.0, 0.0};
            c.groundwaterInflow = {0.0, 0.0, 0.0, 0.0, wet ? 0.0 : 4e-7};
            c.flow.directRunoff = wet ? 2e-6 : 0.0;
            const double input = 2.0 * (wet ? 4.0 : 0.5);
            // The order matters: the input enters the surface level first, Run then infiltrates
            // from it, and the direct runoff takes its part of the remainder.
            c.m[0] = SoluteWaterInput(kind, c.m[0], 2.0, wet ? 4.0 : 0.5, 0.0, false);
            in += input;
            const SoluteExports e = c.Run(kind, boundary);
            out += SoluteDirectRunoff(kind, c.m[0], c.flow.directRunoff, c.flow.dt);
            in += e.riverInput + e.groundwaterInput;
            out += e.interflow + e.baseflow + e.exfiltration;
            decayed += e.decayed;
            // The mixed concentration is handed on to the next sub-step; keeping the old one would
            // refill the aquifer each time and break the balance.
            if (cs.aquifer) boundary.groundwater = e.aquiferConc;
        }
        const double end = c.Stored() + (cs.aquifer ? boundary.groundwater * aquiferStore : 0.0);
        // These two checks make sure that the balance does not close merely because nothing left
        // or decayed.
        EXPECT_GT(out, 0.0);
        EXPECT_GT(decayed, 0.0);
        EXPECT_NEAR(in - out - decayed - (end - start), 0.0, 1e-9 * in)
            << cs.groundwaterLayer << " " << cs.aquifer << " " << cs.maxConc;
    }
}

TEST(SoluteColumn, TheSoilColumnsSinkSplitsIntoInterflowAndBaseflowAtTheGroundwaterLayer)
{
    SoilColumn col(0, 3);
    col.layers = 3;
    col.groundwaterLayer = 3;
    for (int k = 1; k <= 3; ++k)
    {
        col.d[k] = 0.1;
        // theta0 is the water content at the start of the step and theta that at its end; equal
        // values mean no change of storage.
        col.theta0[k] = col.theta[k] = 0.3;
        col.thetaSat[k] = 0.4;
    }
    col.interflow[1] = 1e-6;  // 1 mm of interflow from layer 1
    // The column keeps both sinks in one array; the entry at the groundwater layer must come out
    // as baseflow, 2 mm x 3 = 6 units, and the one above it as interflow.
    col.interflow[3] = 2e-6;  // 2 mm of drainage from the groundwater layer
    col.riverSink[2] = 1e-6;  // 1 mm of exfiltration from layer 2
    col.riverSource[3] = 1e-6;
    std::vector<double> m = {0.0, 30.0, 60.0, 90.0};  // concentrations 1, 2, 3
    SoluteExports out;
    const SoluteColumnFlow flow = SoluteFlowOfColumn(col, 1000.0, 0.0, 1e-6, false, 0.0);
    EXPECT_EQ(flow.layers, 3);
    // Without groundwater inflow the pointer is null, and the transport has to accept that.
    EXPECT_EQ(flow.groundwaterInflow, nullptr);
    SoluteTransportColumn(flow, Amounts(), SoluteBoundary{5.0, 0.0}, m.data(), out);
    EXPECT_NEAR(out.interflow, 1.0, 1e-12);
    EXPECT_NEAR(out.baseflow, 6.0, 1e-12);
    EXPECT_NEAR(out.exfiltration, 2.0, 1e-12);
    EXPECT_NEAR(out.riverInput, 5.0, 1e-12);
    EXPECT_NEAR(m[1], 29.0, 1e-12);
    EXPECT_NEAR(m[2], 58.0, 1e-12);
    // 90 + 5 from the river - 6 with baseflow = 89.
    EXPECT_NEAR(m[3], 89.0, 1e-12);
}

TEST(SoluteSubbasin, BaseflowSumsAndTheMixOfTheRunoffComponents)
{
    SoluteBaseflowSum amounts;
    amounts.Add(Amounts(), 2.0, 0.0, 1.0, 1.0, 2);
    amounts.Add(Amounts(), 5.0, 3.0, 0.5, 2.0, 2);
    // A cell without baseflow still adds its amount here, 2 x 2 = 4, next to 10 from the second
    // cell; for concentrations below, such a cell adds nothing.
    EXPECT_DOUBLE_EQ(amounts.sx, 2.0 * 2 + 5.0 * 0.5 * 2 * 2.0);
    EXPECT_DOUBLE_EQ(amounts.n, 1.5);
    EXPECT_DOUBLE_EQ(amounts.Concentration(), 14.0 / 2.0);

    SoluteBaseflowSum concs;
    concs.Add(Concentrations(), 2.0, 0.0, 1.0, 1.0, 1);  // no baseflow: not counted
    concs.Add(Concentrations(), 4.0, 3.0, 1.0, 1.0, 1);
    concs.Add(Concentrations(), 1.0, 1.0, 1.0, 1.0, 1);
    EXPECT_DOUBLE_EQ(concs.n, 4.0);
    // Concentrations are weighted by baseflow, (4 x 3 + 1 x 1) / (3 + 1); an empty sum gives 0
    // instead of 0 / 0.
    EXPECT_DOUBLE_EQ(concs.Concentration(), 13.0 / 4.0);
    EXPECT_DOUBLE_EQ(SoluteBaseflowSum{}.Concentration(), 0.0);

    // The arguments are pairs of runoff and concentration, mixed by flow: (2 x 1 + 1 x 4 + 1 x 10)
    // / 4 = 4. Without any runoff the result is 0.
    EXPECT_DOUBLE_EQ(SoluteRunoffConcentration(2.0, 1.0, 1.0, 4.0, 1.0, 10.0), 16.0 / 4.0);
    EXPECT_DOUBLE_EQ(SoluteRunoffConcentration(0.0, 1.0, 0.0, 4.0, 0.0, 10.0), 0.0);
}
