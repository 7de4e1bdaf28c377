// Upper boundary of the soil column: snow runoff, ponds, macropores, direct
// runoff, and the water balance of a column with root uptake, evaporation
// and a pond.
#include <gtest/gtest.h>

#include <vector>

#include "column_fixture.h"
#include "soil/columnsurface.h"

using columntest::CellStacks;
using columntest::Column;
using columntest::MakeSoil;
using columntest::SoilSpec;
using columntest::UniformTheta;

namespace
{
struct StepSums
{
    double directflow = 0, excess = 0, infiltration = 0, interflow = 0, transpiration = 0, evaporation = 0;
    double drainage = 0, macropore = 0;
};

StepSums Step(SoilColumn& column, const ColumnSettings& s, const ColumnCellInput& in, CellStacks& cell,
              double* pond = nullptr)
{
    ColumnCellState st = cell.State();
    if (pond) st.pondingStorage = *pond;
    ColumnCellOutput out;
    EXPECT_EQ(SoilColumnStep(column, s, in, st, out), 0);
    if (pond) *pond = st.pondingStorage;
    cell.groundwaterLevel = st.groundwaterLevel;
    StepSums r;
    r.directflow = out.directflow;
    r.excess = out.infiltrationExcess;
    r.infiltration = out.totalInfiltration;
    r.interflow = out.interflow;
    r.transpiration = out.realTranspiration;
    r.evaporation = out.realEvaporation;
    r.drainage = out.drainage;
    r.macropore = out.macroporeInfiltration;
    return r;
}
}  // namespace

TEST(ColumnSurface, SaturatedColumnSendsTheWholeInputToDirectRunoff)
{
    SoilSpec spec;
    const soil_entry soil = MakeSoil(spec);
    CellStacks cell(soil, std::vector<double>(21, spec.thetaSat));
    SoilColumn column(0, 20);
    ColumnSettings s;
    ColumnCellInput in;
    in.soil = &soil;
    in.waterInput = 6.0;
    const StepSums r = Step(column, s, in, cell);
    EXPECT_NEAR(r.directflow, 6.0, 1e-9);
    EXPECT_NEAR(r.excess, 6.0, 1e-9);
    EXPECT_NEAR(r.infiltration, 0.0, 1e-9);
}

// The silting-up term of one of 60 driver sub-steps: a share of the step's
// silting-up runoff (with the water left standing after the last sub-step),
// or all the water standing on the surface.
TEST(ColumnSurface, SiltingUpTermOfADriverSubStep)
{
    struct Case
    {
        SiltingMode mode;
        double grid, standing, term;
    };
    for (const Case& c :
         {Case{SiltingMode::DirectRunoff, 6.0, 0.0, 0.1}, Case{SiltingMode::DirectRunoff, 6.0, 0.5, 0.6},
          Case{SiltingMode::SurfaceStorage, 6.0, 0.0, 6.0}, Case{SiltingMode::None, 6.0, 0.5, 0.0}})
        EXPECT_DOUBLE_EQ(SiltingUpTermOfSubStep(c.mode, c.grid, 60, c.standing), c.term);
    EXPECT_DOUBLE_EQ(SiltingUpTermOfSubStep(SiltingMode::DirectRunoff, 6.0, 0, 0.0),
                     6.0);  // no sub-steps: one
}

TEST(ColumnSurface, PondHoldsWaterUpToItsLimit)
{
    SoilSpec spec;
    const soil_entry soil = MakeSoil(spec);
    CellStacks cell(soil, std::vector<double>(21, spec.thetaSat));
    SoilColumn column(0, 20);
    ColumnSettings s;
    ColumnCellInput in;
    in.soil = &soil;
    in.waterInput = 15.0;
    in.maxPonding = 20.0;
    double pond = 0.0;
    StepSums r = Step(column, s, in, cell, &pond);
    EXPECT_NEAR(pond, 15.0, 1e-9);
    EXPECT_NEAR(r.directflow, 0.0, 1e-9);
    r = Step(column, s, in, cell, &pond);
    EXPECT_NEAR(pond, 20.0, 1e-9);
    EXPECT_NEAR(r.directflow, 10.0, 1e-9);  // only the part above the limit runs off
    EXPECT_EQ(r.excess, 0.0);

    // the pond serves transpiration first
    std::vector<VegetationLayer> veg(1);
    veg[0].present = true;
    veg[0].potentialTranspiration = 2.0;
    veg[0].rootDepth = 0.3;
    in.vegetation = veg.data();
    in.vegetationLayers = 1;
    in.waterInput = 0.0;
    r = Step(column, s, in, cell, &pond);
    EXPECT_NEAR(r.transpiration, 2.0, 1e-9);
    EXPECT_NEAR(pond, 18.0, 1e-9);
}

TEST(ColumnSurface, SnowCoveredCellSendsItsFractionToDirectRunoff)
{
    SoilSpec spec;
    const soil_entry soil = MakeSoil(spec);
    for (double solid : {50.0, 5.0})
    {
        CellStacks cell(soil, UniformTheta(soil, 5.0));  // dry soil takes the rest
        SoilColumn column(0, 20);
        ColumnSettings s;
        ColumnCellInput in;
        in.soil = &soil;
        in.waterInput = 4.0;
        in.snowStorageSolid = solid;
        in.snowRunoffFraction = 0.3;
        const StepSums r = Step(column, s, in, cell);
        EXPECT_NEAR(r.directflow, solid > 10.0 ? 1.2 : 0.0, 1e-9) << solid;
        EXPECT_NEAR(r.infiltration, solid > 10.0 ? 2.8 : 4.0, 1e-9) << solid;
        EXPECT_NEAR(r.excess, r.directflow, 1e-12);  // the snow runoff counts as excess
    }
}

TEST(ColumnSurface, MacroporesFillTheirLayersFromBelow)
{
    SoilSpec spec;
    spec.layers = 4;
    Column t(spec, 0.3);
    t.soil.PMacroThresh = 1e-6;
    t.soil.MacroCapacity = 2e-6;
    t.soil.MacroDepth = 0.25;  // layers 1 and 2
    t.soil.CapacityRedu = 1.0;
    const double dt = 3600.0;
    double offered = 4e-6;
    double m = MacroporeInfiltration(t.c, t.soil, dt, offered);
    EXPECT_NEAR(m, 7.2, 1e-9);  // min(capacity, v - threshold) for one hour
    EXPECT_NEAR(t.c.theta[2], 0.372, 1e-12);
    EXPECT_EQ(t.c.theta[1], 0.3);
    EXPECT_NEAR(offered, 2e-6, 1e-18);
    EXPECT_NEAR(t.c.macroporeInflow[2], 2e-6, 1e-18);

    // a layer at saturation takes nothing: the flow passes to the layer above
    t.c.theta[2] = 0.45;
    offered = 4e-6;
    m = MacroporeInfiltration(t.c, t.soil, dt, offered);
    EXPECT_NEAR(m, 7.2, 1e-9);
    EXPECT_NEAR(t.c.theta[1], 0.372, 1e-12);
    EXPECT_EQ(t.c.macroporeInflow[2], 0.0);

    // a layer with little room is filled to saturation, the rest goes up
    t.c.theta[1] = 0.3;
    t.c.theta[2] = 0.45 - 0.02;  // 2 mm of room
    offered = 4e-6;
    m = MacroporeInfiltration(t.c, t.soil, dt, offered);
    EXPECT_NEAR(m, 7.2, 1e-9);
    EXPECT_NEAR(t.c.theta[2], 0.45, 1e-12);
    EXPECT_NEAR(t.c.theta[1], 0.3 + 0.052, 1e-12);

    // the table's default threshold lets nothing through
    Column u(spec, 0.3);
    offered = 1e-4;
    EXPECT_EQ(MacroporeInfiltration(u.c, u.soil, dt, offered), 0.0);
    EXPECT_EQ(offered, 1e-4);
}

TEST(ColumnSurface, DrySoilTakingEverythingMakesNoExcess)
{
    SurfaceWater w;
    w.input = 3.6;
    w.offered = 1e-6;
    const SurfaceRunoff r =
        SurfaceRunoffAfterIteration(w, -1e-6, 0.0, 3600.0, SiltingMode::None, nullptr, 0.0);
    EXPECT_EQ(r.excess, 0.0);
    EXPECT_NEAR(r.infiltration, 3.6, 1e-12);
    EXPECT_EQ(r.directflow, 0.0);
    // the silting-up term joins the direct runoff
    w.silting = 0.5;
    EXPECT_NEAR(SurfaceRunoffAfterIteration(w, -1e-6, 0.0, 3600.0, SiltingMode::DirectRunoff, nullptr, 0.0)
                    .directflow,
                0.5, 1e-12);
}

TEST(SoilColumnStep, BalanceWithUptakeEvaporationAndPond)
{
    // input = storage change + outflows + evapotranspiration (+ pond
    // change); the drains are part of the interflow; macropore water is
    // stored in the layers it reaches
    for (int variant : {0, 1, 2})
    {
        const double maxPond = variant == 1 ? 5.0 : 0.0;
        SoilSpec spec;
        spec.ksatDecay = 0.85;
        soil_entry soil = MakeSoil(spec);
        if (variant == 2)
        {
            // macropores down to 0.35 m take what exceeds 1 mm/h
            soil.PMacroThresh = 1.0 / 3.6e6;
            soil.MacroCapacity = 5.0 / 3.6e6;
            soil.MacroDepth = 0.35;
            soil.CapacityRedu = 0.5;
        }
        CellStacks cell(soil, UniformTheta(soil, 1.5));
        SoilColumn column(0, 20);
        ColumnSettings s;
        s.method = 3;
        s.minDynamicStep = 300.0;
        std::vector<VegetationLayer> veg(2);
        for (int k = 0; k < 2; ++k)
        {
            veg[static_cast<std::size_t>(k)].present = true;
            veg[static_cast<std::size_t>(k)].potentialTranspiration = 0.15 + 0.1 * k;
            veg[static_cast<std::size_t>(k)].rootDepth = 0.4 + 0.3 * k;
            veg[static_cast<std::size_t>(k)].cover = 0.7;
            veg[static_cast<std::size_t>(k)].roots.rootDist = 1.0;
        }
        ColumnCellInput in;
        in.soil = &soil;
        in.vegetation = veg.data();
        in.vegetationLayers = 2;
        in.potentialEvaporation = 0.1;
        in.channelDensity = 1.5;
        in.tanBeta = 0.1;
        in.maxPonding = maxPond;
        in.drainage = variant == 2;
        in.drainageLevel = 4;
        in.drainageDistance = 30.0;
        double pond = 0.0, drainage = 0.0, macropore = 0.0;
        const double before = cell.StorageMm(soil);
        double input = 0.0, out = 0.0, et = 0.0, transpiration = 0.0, evaporation = 0.0;
        for (int step = 0; step < 240; ++step)
        {
            in.waterInput = (step % 48) < 8 ? 12.0 : 0.0;  // a wet spell every two days
            const StepSums r = Step(column, s, in, cell, &pond);
            input += in.waterInput;
            out += r.directflow + r.interflow;
            et += r.transpiration + r.evaporation;
            transpiration += r.transpiration;
            evaporation += r.evaporation;
            drainage += r.drainage;
            macropore += r.macropore;
        }
        const double storage = cell.StorageMm(soil) - before + pond;
        EXPECT_NEAR(input - out - et - storage, 0.0, 1e-9 * input) << variant;
        if (variant == 2)
        {
            EXPECT_GT(drainage, 0.0);
            EXPECT_GT(macropore, 0.0);
        }
        EXPECT_GT(transpiration, 0.0);
        EXPECT_GT(evaporation, 0.0);
        EXPECT_GT(out, 0.0);
    }
}

TEST(ColumnSurface, FrozenTopLayerOfPermafrostLimitsTheInfiltration)
{
    SoilSpec spec;
    const soil_entry soil = MakeSoil(spec);
    for (double thaw : {0.05, 0.15, -9999.0})
    {
        CellStacks cell(soil, UniformTheta(soil, 5.0));
        SoilColumn column(0, 20);
        ColumnSettings s;
        s.permafrostGrid = true;
        s.permafrostKsat = 1e-9;
        ColumnCellInput in;
        in.soil = &soil;
        in.waterInput = 5.0;
        in.permafrostThawDepth = thaw;
        const StepSums r = Step(column, s, in, cell);
        if (thaw == 0.05)
        {
            // layer 1 lies below the thaw depth: at most its reduced conductivity enters
            EXPECT_LE(r.infiltration, 1e-9 * 3600.0 * 1000.0 + 1e-12);
            EXPECT_NEAR(r.directflow, 5.0 - r.infiltration, 1e-9);
        }
        else
        {
            // a thawed top layer takes the input
            EXPECT_NEAR(r.infiltration, 5.0, 1e-9) << thaw;
        }
    }
}

TEST(ColumnSurface, RatioOfRealToPotentialTranspirationForIrrigation)
{
    SoilSpec spec;
    const soil_entry soil = MakeSoil(spec);
    std::vector<VegetationLayer> veg(2);
    veg[0].present = veg[1].present = true;
    veg[0].potentialTranspiration = 0.2;
    veg[1].potentialTranspiration = 0.3;
    veg[0].rootDepth = veg[1].rootDepth = 0.5;
    for (double high : {0.0, 1.0})
    {
        // a dry soil under stress transpires less than the demand
        CellStacks cell(soil, UniformTheta(soil, 20.0));
        SoilColumn column(0, 20);
        ColumnSettings s;
        ColumnCellInput in;
        in.soil = &soil;
        in.vegetation = veg.data();
        in.vegetationLayers = 2;
        in.irrigation = true;
        in.storageHigh = high;
        std::vector<double> grids(3, 0.0);
        ColumnCellState st = cell.State();
        st.realTranspiration = grids.data();
        ColumnCellOutput out;
        ASSERT_EQ(SoilColumnStep(column, s, in, st, out), 0);
        EXPECT_NEAR(out.potentialTranspiration, 0.5, 1e-12);
        EXPECT_GT(out.realTranspiration, 0.0);
        EXPECT_LT(out.realTranspiration, 0.5);
        EXPECT_NEAR(grids[1] + grids[2], out.realTranspiration, 1e-12);
        EXPECT_NEAR(grids[0], out.realTranspiration + out.realEvaporation, 1e-12);
        // only when the root zone is below the storage high mark
        EXPECT_NEAR(out.etr2etp, high > out.rootZoneTheta ? out.realTranspiration / 0.5 : 1.0, 1e-12);
    }
}
