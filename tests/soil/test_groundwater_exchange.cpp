// Exchange of the soil column with the groundwater below and with a river:
// the storage recession, the exchange walk, the water table, the storage
// coefficient, and the river infiltration limited by the river's flow.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "column_fixture.h"
#include "kernel/riverlinks.h"
#include "soil/gwexchange.h"

using columntest::Column;
using columntest::SoilSpec;

namespace
{
SoilSpec FourHalfMetreLayers()
{
    SoilSpec spec;
    spec.layers = 4;
    spec.thickness = 0.5;
    return spec;
}

double StoredMm(const Column& col)
{
    double sum = 0.0;
    for (int k = 1; k <= col.c.layers; ++k) sum += col.c.theta[k] * col.c.d[k] * 1000.0;
    return sum;
}
}  // namespace

TEST(BaseflowRecession, RateFromTheTableDepthAndTheZoneValues)
{
    // QB-Red.Faktor mm per driver sub-step at a table at the surface, less with depth
    EXPECT_DOUBLE_EQ(BaseflowRecessionRate(0.0, 0.25, 0.5, 1, 3600.0, 1), 0.5 / 3.6e6);
    EXPECT_DOUBLE_EQ(BaseflowRecessionRate(-2.0, 0.25, 0.5, 2, 900.0, 2),
                     std::exp(-0.5) * 0.5 / (2 * 900.0 * 1000.0 * 2));
    // kelsqlat negative (inverse 0): the factor alone
    EXPECT_DOUBLE_EQ(BaseflowRecessionRate(-3.0, 0.0, 1.0, 1, 3600.0, 1), 1.0 / 3.6e6);
}

TEST(ExchangeWalk, WaterFromBelowIntoASaturatedColumnLeavesAtTheSurface)
{
    Column col(FourHalfMetreLayers(), 0.45);
    std::vector<double> f(5, 0.0);
    const ExchangeWalk w = GroundwaterExchangeWalk(col.c, -2e-6, 3600.0, f.data());
    EXPECT_DOUBLE_EQ(w.surfaceRate, 2e-6);
    EXPECT_DOUBLE_EQ(f[0], 2e-6);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(f[static_cast<std::size_t>(k)], 0.0);
    EXPECT_DOUBLE_EQ(w.rate, -2e-6);  // the grid keeps the whole exchange
    EXPECT_EQ(w.layer, 1);
    EXPECT_DOUBLE_EQ(StoredMm(col), 4 * 0.5 * 0.45 * 1000.0);
}

TEST(ExchangeWalk, WaterFromBelowFillsFromTheDeepestUnsaturatedLayer)
{
    Column col(FourHalfMetreLayers(), 0.30);
    col.SetTheta(4, 0.45);
    std::vector<double> f(5, 0.0);
    const double before = StoredMm(col);
    // 0.15 * 0.5 m fills layer 3; the rest goes into layer 2
    const double x = -(0.075 + 0.02) / 3600.0;
    const ExchangeWalk w = GroundwaterExchangeWalk(col.c, x, 3600.0, f.data());
    EXPECT_DOUBLE_EQ(col.c.theta[3], 0.45);
    EXPECT_NEAR(col.c.theta[2], 0.34, 1e-12);
    EXPECT_DOUBLE_EQ(col.c.theta[1], 0.30);
    EXPECT_NEAR(f[3], 0.075 / 3600.0, 1e-18);
    EXPECT_NEAR(f[2], 0.02 / 3600.0, 1e-18);
    EXPECT_EQ(w.surfaceRate, 0.0);
    EXPECT_EQ(w.layer, 2);
    EXPECT_NEAR(StoredMm(col) - before, 95.0, 1e-9);
}

TEST(ExchangeWalk, LargeOutflowDrainsToFieldCapacityAndKeepsTheRest)
{
    Column col(FourHalfMetreLayers(), 0.45);
    col.SetTheta(1, 0.30);
    const double fc = col.c.thetaFc[2];
    std::vector<double> f(5, 0.0);
    const double before = StoredMm(col);
    const double x = 1e-3;  // far more than the layers hold above field capacity
    const ExchangeWalk w = GroundwaterExchangeWalk(col.c, x, 3600.0, f.data());
    // the groundwater layer is layer 1 (all below it saturated): every layer
    // gives its water above field capacity
    for (int k = 1; k <= 4; ++k) EXPECT_DOUBLE_EQ(col.c.theta[k], fc) << k;
    EXPECT_EQ(w.layer, 4);
    EXPECT_NEAR(w.rate, ((0.30 - fc) + 3 * (0.45 - fc)) * 0.5 / 3600.0,
                1e-15);  // the exchange that took place
    EXPECT_NEAR(before - StoredMm(col), w.rate * 3.6e6, 1e-9);
}

TEST(ExchangeWalk, SmallOutflowComesFromTheGroundwaterLayer)
{
    Column col(FourHalfMetreLayers(), 0.45);
    col.SetTheta(1, 0.30);
    col.SetTheta(2, 0.40);
    std::vector<double> f(5, 0.0);
    const ExchangeWalk w = GroundwaterExchangeWalk(col.c, 0.005 / 3600.0, 3600.0, f.data());
    EXPECT_EQ(w.layer, 2);
    EXPECT_NEAR(col.c.theta[2], 0.39, 1e-12);
    EXPECT_NEAR(w.thetaGw, 0.39, 1e-12);
    EXPECT_DOUBLE_EQ(w.rate, 0.005 / 3600.0);
}

TEST(WaterTable, ElevationFromTheGroundwaterLayersContent)
{
    Column col(FourHalfMetreLayers(), 0.30);
    col.c.groundwaterLayer = 3;  // layer 3 spans -1.0 .. -1.5
    const double fc = col.c.thetaFc[3];
    EXPECT_DOUBLE_EQ(WaterTableElevation(col.c, fc), -1.5);
    EXPECT_DOUBLE_EQ(WaterTableElevation(col.c, fc - 0.01), -1.5);
    EXPECT_DOUBLE_EQ(WaterTableElevation(col.c, 0.45), -1.0);
    EXPECT_NEAR(WaterTableElevation(col.c, (fc + 0.45) / 2.0), -1.25, 1e-12);
    col.c.groundwaterLayer = 1;
    for (int k = 1; k <= 4; ++k) col.SetTheta(k, 0.45);
    EXPECT_DOUBLE_EQ(WaterTableElevation(col.c, 0.45), 0.0);
}

TEST(WaterTable, StorageCoefficientNeverBelowOnePercent)
{
    Column col(FourHalfMetreLayers(), 0.449);
    col.c.groundwaterLayer = 2;
    EXPECT_DOUBLE_EQ(GroundwaterStorageCoefficient(col.c, false), 0.01);
    EXPECT_DOUBLE_EQ(GroundwaterStorageCoefficient(col.c, true), 0.45 - col.c.thetaFc[2]);
    col.SetTheta(2, 0.30);
    EXPECT_NEAR(GroundwaterStorageCoefficient(col.c, false), 0.15, 1e-12);
}

namespace
{
// A river cell of a four-layer column: river bed 0.8 m below the surface
// (layer 2), 5 m wide, on a 100 m cell.
struct RiverSetup
{
    Column col{FourHalfMetreLayers(), 0.30};
    GroundwaterCell gw;
    riverflow_table record{};
    RiverSetup(double tableDepth, int g)
    {
        col.c.groundwaterLayer = g;
        for (int k = g + 1; k <= 4; ++k) col.SetTheta(k, 0.45);
        gw.river.depth = 0.8;
        gw.river.width = 5.0;
        gw.river.kolmation = 1e-5;
        gw.river.link = 1;
        gw.river.record = &record;
        col.p.groundwater = &gw;
        col.p.surfaceWaterInteraction = 2;
        col.p.cellSize = 100.0;
        col.p.groundwaterDistance = -tableDepth;
        record.flowm3s = 1.0;
        record.speed = 0.5;
    }
};
}  // namespace

TEST(SurfaceWaterInteraction, GroundwaterAboveTheBedExfiltrates)
{
    RiverSetup s(0.3, 1);  // table in layer 1, above the bed at -0.8
    SurfaceWaterInteraction(s.col.c, s.col.p);
    const double re = 1e-5 * (0.5) * 5.0 / 100.0;
    EXPECT_NEAR(s.col.c.riverExfiltrationRate, re, 1e-18);
    EXPECT_EQ(s.col.c.riverInfiltrationRate, 0.0);
    double placed = 0.0;
    for (int k = 1; k <= 4; ++k) placed += s.col.c.riverSink[k];
    EXPECT_NEAR(placed, s.col.p.riverExfiltrationSum, 1e-20);
    EXPECT_NEAR(s.col.p.riverExfiltrationSum, re, 1e-18);
    EXPECT_GT(s.col.c.riverSink[1], 0.0);
}

TEST(SurfaceWaterInteraction, RiverInfiltrationIsLimitedByTheFreeFlow)
{
    struct Case
    {
        double flow, taken, speed;
    } cases[] = {{1.0, 0.0, 0.5}, {1.0, 0.999999, 0.5}, {1.0, 1.0, 0.5}, {1.0, 0.0, 0.0}};
    for (const Case& cs : cases)
    {
        RiverSetup s(1.6, 4);  // table in layer 4, below the bed
        s.record.flowm3s = cs.flow;
        s.record.infiltrationTaken = cs.taken;
        s.record.speed = cs.speed;
        s.col.p.dt = 3600.0;
        SurfaceWaterInteraction(s.col.c, s.col.p);
        const double hw = cs.speed > 0.0 ? cs.flow / cs.speed / 5.0 : 0.0;
        const double head = -0.8 + hw;
        const double groundHead = s.col.c.h[2];  // the table lies below the river layer
        const double wanted = std::max(0.0, (head - groundHead) * 1e-5 * 5.0 * 100.0);
        const double expected = std::min(wanted, cs.flow - cs.taken) / 1e4;
        EXPECT_NEAR(s.col.c.riverInfiltrationRate, expected, 1e-15) << cs.taken << " " << cs.speed;
        double placed = 0.0;
        for (int k = 1; k <= 4; ++k) placed += s.col.c.riverSource[k];
        EXPECT_NEAR(placed, s.col.c.riverInfiltrationRate, 1e-18);
        EXPECT_EQ(s.col.c.riverExfiltrationRate, 0.0);
    }
}

TEST(SurfaceWaterInteraction, TableExactlyAtTheBedTakesRiverWater)
{
    RiverSetup s(0.8, 2);
    SurfaceWaterInteraction(s.col.c, s.col.p);
    EXPECT_GT(s.col.c.riverInfiltrationRate, 0.0);
    EXPECT_EQ(s.col.c.riverExfiltrationRate, 0.0);
}

TEST(SurfaceWaterInteraction, NothingWithoutRiverOrOnALake)
{
    {
        RiverSetup s(1.6, 4);
        s.gw.river.width = 0.0;
        SurfaceWaterInteraction(s.col.c, s.col.p);
        EXPECT_EQ(s.col.c.riverInfiltrationRate, 0.0);
    }
    {
        RiverSetup s(1.6, 4);
        s.gw.lake = true;
        SurfaceWaterInteraction(s.col.c, s.col.p);
        EXPECT_EQ(s.col.c.riverInfiltrationRate, 0.0);
    }
    {
        RiverSetup s(1.6, 4);  // exfiltration only
        s.col.p.surfaceWaterInteraction = 1;
        SurfaceWaterInteraction(s.col.c, s.col.p);
        EXPECT_EQ(s.col.c.riverInfiltrationRate, 0.0);
    }
}

TEST(SurfaceWaterInteraction, BookingGivesBackWhatTheRiverNoLongerHas)
{
    RiverSetup s(1.6, 4);
    SurfaceWaterInteraction(s.col.c, s.col.p);
    const double ri = s.col.p.riverInfiltrationSum;
    ASSERT_GT(ri, 0.0);
    // fill theta as the iteration would
    for (int k = 1; k <= 4; ++k) s.col.c.theta[k] += s.col.c.riverSource[k] * 3600.0 / s.col.c.d[k];
    const double before = StoredMm(s.col);
    // another cell took all but a quarter of this cell's wish in the meantime
    s.record.infiltrationTaken = s.record.flowm3s - 0.25 * ri * 1e4;
    const double booked = BookCellRiverInfiltration(s.col.c, s.col.p, s.gw.river);
    EXPECT_NEAR(booked, 0.25 * ri, 1e-15);
    EXPECT_NEAR(s.record.infiltrationTaken, s.record.flowm3s, 1e-12);
    EXPECT_NEAR(before - StoredMm(s.col), 0.75 * ri * 3.6e6, 1e-9);
}

TEST(ColumnStepWithGroundwater, WaterFromBelowASaturatedColumnJoinsTheDirectRunoff)
{
    SoilSpec spec = FourHalfMetreLayers();
    const soil_entry soil = columntest::MakeSoil(spec);
    columntest::CellStacks cell(soil, columntest::UniformTheta(soil, 0.0));
    SoilColumn column(0, 4);
    ColumnSettings s;
    s.groundwaterModel = true;  // the rate comes from the groundwater model
    GroundwaterCell gw;
    gw.baseflow = -1e-7;
    gw.distance = 0.0;
    ColumnCellInput in;
    in.soil = &soil;
    in.groundwater = &gw;
    ColumnCellState st = cell.State();
    ColumnCellOutput out;
    const double before = cell.StorageMm(soil);
    ASSERT_EQ(SoilColumnStep(column, s, in, st, out), 0);
    const double change = cell.StorageMm(soil) - before;
    EXPECT_NEAR(out.directflow, 0.36, 1e-9);
    EXPECT_NEAR(gw.baseflow, -0.36, 1e-9);  // mm of the step, into the column
    EXPECT_NEAR(-gw.baseflow - out.directflow - out.interflow - change, 0.0, 1e-9);
    EXPECT_NEAR(gw.distance, 0.0, 1e-12);  // the table stays at the surface
    EXPECT_EQ(st.groundwaterLevel, 1.0);
}

TEST(ColumnStepWithGroundwater, WaterFromBelowASaturatedPondCellStaysInThePond)
{
    SoilSpec spec = FourHalfMetreLayers();
    const soil_entry soil = columntest::MakeSoil(spec);
    columntest::CellStacks cell(soil, columntest::UniformTheta(soil, 0.0));
    SoilColumn column(0, 4);
    ColumnSettings s;
    s.groundwaterModel = true;
    ColumnCellInput in;
    in.soil = &soil;
    in.maxPonding = 10.0;  // mm
    auto step = [&](double pondBefore, double& pond, double& directflow)
    {
        GroundwaterCell gw;
        gw.baseflow = -1e-7;  // 0.36 mm in the hour, out at the surface
        gw.distance = 0.0;
        in.groundwater = &gw;
        ColumnCellState st = cell.State();
        st.pondingStorage = pondBefore;
        ColumnCellOutput out;
        ASSERT_EQ(SoilColumnStep(column, s, in, st, out), 0);
        pond = st.pondingStorage;
        directflow = out.directflow;
    };
    double pond = 0, direct = 0;
    step(2.0, pond, direct);
    EXPECT_NEAR(pond, 2.36, 1e-9);  // the pond takes the exfiltration
    EXPECT_NEAR(direct, 0.0, 1e-12);
    step(9.9, pond, direct);  // only what exceeds the pond's limit runs off
    EXPECT_NEAR(pond, 10.0, 1e-12);
    EXPECT_NEAR(direct, 0.26, 1e-9);
}

TEST(ColumnStepWithGroundwater, LakeCellUnderItsPondHasNoRiverExchange)
{
    SoilSpec spec = FourHalfMetreLayers();
    const soil_entry soil = columntest::MakeSoil(spec);
    columntest::CellStacks cell(soil, columntest::UniformTheta(soil, 0.0));
    ColumnSettings s;
    s.groundwaterModel = true;
    s.surfaceWaterInteraction = 2;
    s.cellSize = 100.0;
    s.lakeMode = 1;
    auto exfiltration = [&](bool lakeCell, double pond)
    {
        SoilColumn column(0, 4);
        columntest::CellStacks copy = cell;
        GroundwaterCell gw;
        gw.distance = -0.3;  // table above the river bed at 0.8 m
        gw.river.depth = 0.8;
        gw.river.width = 5.0;
        gw.river.kolmation = 1e-5;
        ColumnCellInput in;
        in.soil = &soil;
        in.groundwater = &gw;
        in.maxPonding = 100.0;
        in.lakeCell = lakeCell;
        ColumnCellState st = copy.State();
        st.pondingStorage = pond;
        ColumnCellOutput out;
        EXPECT_EQ(SoilColumnStep(column, s, in, st, out), 0);
        return out.riverExfiltration;
    };
    EXPECT_GT(exfiltration(false, 5.0), 0.0);  // a river cell outside the lake
    EXPECT_EQ(exfiltration(true, 5.0), 0.0);   // the lake's pond covers the river
    EXPECT_GT(exfiltration(true, 0.5), 0.0);   // a lake cell with less than 1 mm of pond
}
