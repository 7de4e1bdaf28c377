// The step of the TOPMODEL soil model: flow-time queue, glacier zones, the
// delayed baseflow, the water balance of a zone over a rain event and its
// recession, and the storage section with a warm start.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <utility>
#include <vector>

#include "kernel/gridstore.h"
#include "kernel/statistic.h"
#include "topmodel_fixture.h"

using torvi_test::CodeOf;
using torvi_test::SoilSectionText;

namespace
{
class TopmodelStepTest : public torvi_test::TopmodelTest
{
protected:
    // One zone of sixteen cells (code 1) with topographic indices 8 .. 12.
    void OneZone()
    {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                soilZones[r][c] = 1;
                topoIndex[r][c] = 8 + (r + 2 * c) % 5;
            }
    }
    static SoilSectionText OneZoneSection(double minutes, int method)
    {
        SoilSectionText t;
        t.minutes = minutes;
        t.method = method;
        t.codeRow = "1";
        t.rows = {"0.02", "1e-4", "1", "2", "5", "10", "50", "0.02", "0.5", "1", "0.5", "4", "0.5", "0.3"};
        return t;
    }

    // Water of a zone in mm: root zone, drainage and interflow storages minus
    // the mean deficit, the runoff in transit in the queue, the content of the
    // direct-runoff linear storage and, with method 2, of the delayed-baseflow
    // storage; the inactive storage's content when `inactive`.
    // Glacier cells (`ice` above 0) hold no soil water; the mean deficit is
    // that of the soil, the zone's share of it.
    double ZoneWater(bodenmodellklasse& m, int zone, bool inactive = false, double** ice = nullptr)
    {
        double sum = 0, w = 0;
        double** SUZ = m.Grid(bodenmodellklasse::kSUZ);
        double** SIF = m.Grid(bodenmodellklasse::kSIF);
        double** SBia = m.Grid(bodenmodellklasse::kSBia);
        double** nFKia = m.Grid(bodenmodellklasse::kNFKia);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
                if (soilZones[r][c] == zone)
                {
                    w += 1;
                    if (ice && ice[r][c] > 0) continue;
                    sum += soilStorage[r][c] * fieldCapacity[r][c] + SUZ[r][c] + SIF[r][c];
                    if (inactive) sum += SBia[r][c] * nFKia[r][c];
                }
        const std::size_t z = static_cast<std::size_t>(zone);
        double water = sum / w - m.soilShare[z] * m.SDmean[z];
        const std::vector<FlowTimeRecord>& q = m.FlowTimes(zone);
        for (int j = 2; j <= static_cast<int>(m.MaxTime(zone)); ++j)
            water += q[static_cast<std::size_t>(j)].sx / w;
        const double dt = 60.0 * 1440.0 / (m.stepsPerDay * 60.0);
        const double e = std::exp(-dt / m.Parameters().At(topmodel::kRowKQD, zone));
        water += e / (1 - e) * m.QDzone[z];
        if (m.Method() == 2)
        {
            const double e2 = std::exp(-dt / m.Parameters().At(topmodel::kRowKQBB, zone));
            water += e2 / (1 - e2) * m.QBB[z];
        }
        return water;
    }

    struct BalanceResult
    {
        double input = 0, output = 0, evaporation = 0, residual = 0;
    };
    // A rain event of `rainSteps` steps of `rain` mm, then a recession;
    // `evaporation` mm per step leave the root zone between two steps where
    // it holds more than 10 %.
    // With glacier cells (`ice` above 0), the rain on them is the snow
    // model's, which gives the zone `glacierRunoff` mm before every soil
    // step; the balance is the soil's.
    BalanceResult RunBalance(bodenmodellklasse& m, int steps, int rainSteps, double rain, double evaporation,
                             bool inactive, double** ice = nullptr, double glacierRunoff = 0.0)
    {
        BalanceResult b;
        const double start = ZoneWater(m, 1, inactive, ice);
        for (int s = 1; s <= steps; ++s)
        {
            const double p = s <= rainSteps ? rain : 0.0;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 4; ++c) precipitation[r][c] = p;
            b.input += p * m.soilShare[1];
            if (ice) m.GetQg()[0][1] = glacierRunoff;
            m.RunStep(StepDate{s % 24, 1 + s / 24 % 28, 1 + s / 672 % 12, 2005});
            b.output += m.GetQg()[0][1] - (ice ? glacierRunoff : 0.0);
            if (evaporation > 0)
            {
                double sum = 0;
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= 4; ++c)
                    {
                        const double take = soilStorage[r][c] > 0.1 ? evaporation : 0.0;
                        soilStorage[r][c] -= take / fieldCapacity[r][c];
                        sum += take;
                    }
                b.evaporation += sum / 16;
            }
        }
        b.residual = b.input - b.output - b.evaporation - (ZoneWater(m, 1, inactive, ice) - start);
        return b;
    }
};

TEST_F(TopmodelStepTest, QueueDeliversDirectRunoffAfterTheTravelTime)
{
    AddInputs();
    double** times = AddGrid("flow_times", 3600);
    times[1][1] = 3 * 3600;  // zone 1: maxzeit 3
    double** snow = AddGrid("snowstorage_solid", 0);
    snow[1][1] = 50;  // the snowmelt of this cell is all direct runoff (QDsnow 1)
    SoilSectionText t;
    t.rows[13] = "1 1";
    t.rows[3] = "1 1";  // k_ELS_QD 60 minutes
    int error = 0;
    auto m = Build(t, error);
    ASSERT_EQ(error, 0) << Screen();
    ASSERT_EQ(m->MaxTime(1), 3.0);
    std::vector<double> inflow, outflow;
    for (int s = 1; s <= 5; ++s)
    {
        precipitation[1][1] = s == 1 ? 10 : 0;
        m->RunStep(StepDate{s, 1, 1, 2005});
        EXPECT_EQ(precipitation[1][1], 0.0);  // the snowmelt part leaves the water input
        inflow.push_back(m->QDin[1]);
        outflow.push_back(m->QDzone[1]);
    }
    EXPECT_EQ(m->Grid(bodenmodellklasse::kPeak)[1][1], 10.0);
    // 10 mm of one of eight cells arrive two steps later, in no other step
    const std::vector<double> expected = {0, 0, 1.25, 0, 0};
    const double e = std::exp(-1.0);
    double qd = 0;
    for (std::size_t s = 0; s < 5; ++s)
    {
        EXPECT_DOUBLE_EQ(inflow[s], expected[s]) << s + 1;
        qd = (1 - e) * expected[s] + e * qd;  // linear storage: exponential recession after the pulse
        EXPECT_NEAR(outflow[s], qd, 1e-15) << s + 1;
    }
}

// A zone all of glacier has no soil: its runoff is the snow model's glacier
// runoff alone, its baseflow and deficit 0, its cells saturated.
TEST_F(TopmodelStepTest, ZoneAllOfGlacierGivesTheSnowModelsRunoff)
{
    AddInputs();
    double** ice = AddGrid("ice_firn", kNodata);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 3; c <= 4; ++c) ice[r][c] = 1;
    SoilSectionText t;
    t.method = 2;
    int error = 0;
    auto m = Build(t, error);
    ASSERT_EQ(error, 0) << Screen();
    EXPECT_EQ(m->soilShare[2], 0.0);
    EXPECT_EQ(m->soilShare[1], 1.0);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) precipitation[r][c] = 5;
    for (int step = 1; step <= 3; ++step)
    {
        m->GetQg()[0][2] = 7.5;  // the snow model's glacier runoff
        m->RunStep(StepDate{step, 1, 1, 2005});
        EXPECT_EQ(m->GetQg()[0][2], 7.5);
        EXPECT_EQ(m->QB[2], 0.0);
        EXPECT_EQ(m->QBB[2], 0.0);
        EXPECT_EQ(m->SDmean[2], 0.0);
    }
    EXPECT_GT(m->QB[1], 0.0);
    EXPECT_NE(m->GetQg()[0][1], 7.5);
    // the glacier cells are saturated
    EXPECT_EQ(soilStorage[2][3], 1.0);
    EXPECT_EQ(m->Grid(bodenmodellklasse::kSD)[2][3], 0.0);
    EXPECT_EQ(m->Grid(bodenmodellklasse::kSSP)[2][3], 1.0);
}

// One glacier cell among the eight of zone 2: the other seven keep the
// soil's zone step, exactly as a zone of those seven cells alone (the
// glacier cell outside the catchment), and their runoff, 7/8 of that zone's
// over the whole zone, is added to the snow model's glacier runoff. The
// glacier runoff used to be the zone's whole runoff, the soil's dropped.
TEST_F(TopmodelStepTest, PartlyGlacierZoneAddsItsSoilsRunoffToTheGlacierRunoff)
{
    struct Steps
    {
        std::vector<double> qg, qd, qi, qb, qbb, sdMean, sd;
    } runs[2];
    for (int glacier : {1, 0})
    {
        SCOPED_TRACE(glacier ? "glacier cell" : "cell outside");
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        AddInputs();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) topoIndex[r][c] = 8 + (r + 2 * c) % 5;
        double** times = AddGrid("flow_times", 0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) times[r][c] = (r + c - 3) * 1500.0;  // 1 to 3 steps
        double** ice = AddGrid("ice_firn", 0.0);
        if (glacier)
            ice[2][3] = 1;
        else
            soilZones[2][3] = kNodata;
        SoilSectionText t;
        t.method = 2;
        int error = 0;
        std::unique_ptr<bodenmodellklasse> m;
        ASSERT_EQ(CodeOf([&] { m = Build(t, error); }), 0) << Screen();
        ASSERT_EQ(error, 0) << Screen();
        EXPECT_EQ(m->soilShare[2], glacier ? 0.875 : 1.0);
        Steps& out = runs[glacier];
        for (int step = 1; step <= 8; ++step)
        {
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 4; ++c) precipitation[r][c] = step <= 3 ? 20.0 : 0.0;
            m->GetQg()[0][2] = 7.5;  // the snow model's glacier runoff of the step
            ASSERT_EQ(CodeOf([&] { m->RunStep(StepDate{step, 1, 1, 2005}); }), 0) << Screen();
            out.qg.push_back(m->GetQg()[0][2]);
            out.qd.push_back(m->QDzone[2]);
            out.qi.push_back(m->QImean[2]);
            out.qb.push_back(m->QB[2]);
            out.qbb.push_back(m->QBB[2]);
            out.sdMean.push_back(m->SDmean[2]);
            out.sd.push_back(m->Grid(bodenmodellklasse::kSD)[3][4]);
        }
        m->Release();
    }
    const Steps &g = runs[1], &alone = runs[0];
    double soilRunoff = 0;
    for (std::size_t i = 0; i < g.qg.size(); ++i)
    {
        SCOPED_TRACE(i + 1);
        EXPECT_NEAR(g.sdMean[i], alone.sdMean[i], 1e-9);
        EXPECT_NEAR(g.sd[i], alone.sd[i], 1e-9);
        for (auto [a, b] : {std::pair{g.qd[i], alone.qd[i]},
                            {g.qi[i], alone.qi[i]},
                            {g.qb[i], alone.qb[i]},
                            {g.qbb[i], alone.qbb[i]}})
            EXPECT_NEAR(a, 0.875 * b, 1e-12);
        EXPECT_NEAR(g.qg[i], 7.5 + g.qd[i] + g.qi[i] + g.qb[i] + g.qbb[i], 1e-12);
        EXPECT_NEAR(g.qg[i], 7.5 + 0.875 * alone.qg[i], 1e-11);
        soilRunoff += g.qg[i] - 7.5;
    }
    EXPECT_GT(soilRunoff, 1.0);  // the soil's runoff is not small beside the glacier's
    EXPECT_GT(alone.qd[3], 0.0);
}

// A cell is a glacier cell for "ice_firn" above 0 (ice or firn); a grid that
// holds 0 off the glacier, as the examples' does, used to make every cell a
// glacier cell and every zone a glacier zone, whose runoff then stayed at
// what it was.
TEST_F(TopmodelStepTest, OnlyCellsOfIceOrFirnMakeGlacierZones)
{
    AddInputs();
    double** ice = AddGrid("ice_firn", 0.0);
    ice[2][3] = 2;  // one firn cell in zone 2
    SoilSectionText t;
    int error = 0;
    auto m = Build(t, error);
    ASSERT_EQ(error, 0) << Screen();
    EXPECT_EQ(m->soilShare[1], 1.0);
    EXPECT_EQ(m->soilShare[2], 0.875);
    m->GetQg()[0][1] = m->GetQg()[0][2] = 7.5;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) precipitation[r][c] = 5;
    m->RunStep(StepDate{1, 1, 1, 2005});
    // zone 1 has no glacier: the value found is not its runoff
    EXPECT_NEAR(m->GetQg()[0][1], m->QDzone[1] + m->QImean[1] + m->QB[1], 1e-15);
    EXPECT_NEAR(m->GetQg()[0][2], 7.5 + m->QDzone[2] + m->QImean[2] + m->QB[2], 1e-15);
    EXPECT_GT(m->QB[1], 0.0);
    EXPECT_GT(m->QB[2], 0.0);
    EXPECT_EQ(m->Grid(bodenmodellklasse::kSD)[2][3], 0.0);  // the firn cell is saturated
    EXPECT_GT(m->Grid(bodenmodellklasse::kSD)[1][1], 0.0);  // ground of value 0 is not
    EXPECT_LT(soilStorage[1][1], 1.0);
}

TEST_F(TopmodelStepTest, DelayedBaseflowOnlyWithMethodTwo)
{
    for (int method : {1, 2})
    {
        SCOPED_TRACE(method);
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        AddInputs();
        SoilSectionText t;
        t.method = method;
        t.rows[8] = "0.5 0.5";  // QBBini
        int error = 0;
        auto m = Build(t, error);
        ASSERT_EQ(error, 0) << Screen();
        m->RunStep(StepDate{1, 1, 1, 2005});
        const double qbb = m->QBB[1];
        if (method == 1)
        {
            EXPECT_EQ(qbb, 0.0);
            EXPECT_EQ(m->QBBin[1], 0.0);
        }
        else
        {
            // QBB = (1 - e2) QBBin + e2 QBBini with e2 = exp(-60/6000)
            const double e2 = std::exp(-60.0 / 6000.0);
            EXPECT_NEAR(qbb, (1 - e2) * m->QBBin[1] + e2 * 0.5, 1e-15);
            EXPECT_GT(m->QBBin[1], 0.0);
        }
        EXPECT_NEAR(m->GetQg()[0][1], m->QDzone[1] + m->QImean[1] + m->QB[1] + qbb, 1e-15);
        m->Release();
    }
}

TEST_F(TopmodelStepTest, SlopeStabilityGridsAreUsedWhenAllSevenExist)
{
    AddInputs();
    AddGrid("root_cohesion", 1000);
    AddGrid("soil_cohesion", 2000);
    AddGrid("wet_soil_density", 1800);
    AddGrid("internal_friction_angle", 0.6);
    AddGrid("soil_depth", 1.5);
    double** index = AddGrid("soil_stability_index", 0);
    double** slope = AddGrid("slope_angle", 25);
    slope[1][1] = 0;
    int error = 0;
    auto m = Build(SoilSectionText(), error);
    ASSERT_EQ(error, 0) << Screen();
    m->RunStep(StepDate{1, 1, 1, 2005});
    EXPECT_EQ(index[1][1], -1.0);  // flat
    const double sd = m->Grid(bodenmodellklasse::kSD)[2][2];
    EXPECT_NEAR(index[2][2], topmodel::SlopeStabilityIndex(1.5, 1800, 25, 0.6, 3000, sd, 0.1), 1e-12);
}

// Water input = runoff + change of the zone's water, over a rain event and a
// long recession, hourly and daily, with and without the delayed baseflow.
TEST_F(TopmodelStepTest, ZoneWaterBalanceOverARainEventAndItsRecession)
{
    struct Case
    {
        double minutes;
        int method;
        bool flowTimes;
        int steps, rainSteps;
        double rain;
    } cases[] = {
        {60, 1, false, 400, 12, 6},   {60, 1, true, 400, 12, 6},    {60, 2, true, 400, 12, 6},
        {1440, 1, false, 120, 5, 40}, {1440, 2, false, 120, 5, 40},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.minutes) + " min, method " + std::to_string(c.method) +
                     (c.flowTimes ? ", flow times" : ""));
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        AddInputs();
        OneZone();
        if (c.flowTimes)
        {
            double** times = AddGrid("flow_times", 0);
            for (int r = 1; r <= kRows; ++r)
                for (int col = 1; col <= 4; ++col) times[r][col] = (r + col) * 1500.0 * c.minutes / 60;
        }
        int error = 0;
        auto m = Build(OneZoneSection(c.minutes, c.method), error);
        ASSERT_EQ(error, 0) << Screen();
        const BalanceResult b = RunBalance(*m, c.steps, c.rainSteps, c.rain, 0.0, false);
        EXPECT_GT(b.output, 0.2 * b.input);
        EXPECT_NEAR(b.residual, 0.0, 1e-9 * b.input) << "input " << b.input << " runoff " << b.output;
        std::cout << "balance " << c.minutes << " min, method " << c.method
                  << (c.flowTimes ? ", flow times" : "") << ": input " << b.input << " mm, runoff "
                  << b.output << " mm, residual " << b.residual << " mm\n";
        m->Release();
    }
}

// The same with evapotranspiration between the steps and an inactive
// storage below the root zone, which joins the saturated zone in the cells
// where that reaches the root zone. Its water goes with it: the balance
// closes (the step used to fill the storage from the deficit and drop it,
// SD += (1 - SBia) nFKia, nFKia = 0, losing nFKia = 20 mm in every such cell).
TEST_F(TopmodelStepTest, ZoneWaterBalanceWithInactiveStorageAndEvapotranspiration)
{
    struct Case
    {
        const char* what;
        double evaporation;
        double nFKia, SBia;
    } cases[] = {
        {"evapotranspiration", 0.05, 0, 1}, {"inactive storage", 0, 20, 0.5}, {"both", 0.05, 20, 0.5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        AddInputs();
        OneZone();
        int error = 0;
        auto m = Build(OneZoneSection(60, 1), error);
        ASSERT_EQ(error, 0) << Screen();
        double** nfkia = m->Grid(bodenmodellklasse::kNFKia);
        double** sbia = m->Grid(bodenmodellklasse::kSBia);
        for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= 4; ++col)
            {
                nfkia[r][col] = c.nFKia;
                sbia[r][col] = c.SBia;
            }
        const BalanceResult b = RunBalance(*m, 400, 12, 6, c.evaporation, true);
        std::cout << "balance with " << c.what << ": input " << b.input << " mm, runoff " << b.output
                  << " mm, evapotranspiration " << b.evaporation << " mm, residual " << b.residual << " mm\n";
        EXPECT_NEAR(b.residual, 0.0, 1e-9 * b.input);
        if (c.nFKia > 0)
        {
            int joined = 0;
            for (int r = 1; r <= kRows; ++r)
                for (int col = 1; col <= 4; ++col) joined += nfkia[r][col] == 0.0 ? 1 : 0;
            EXPECT_GT(joined, 0);
            EXPECT_LT(joined, 16);
        }
        m->Release();
    }
}
}  // namespace

namespace
{
// Every parameter of the per-subbasin table reaches the runoff of its own
// zone: changing it for zone 2 changes zone 2's runoff and leaves zone 1's.
// A zone of sixteen cells, one of them glacier: the rain on the other
// fifteen = the zone's runoff beyond the glacier runoff + the change of the
// soil's water, hourly with flow times and the delayed baseflow, and daily.
// (The soil's runoff of such a zone used to be dropped and its deficit held
// at 0.)
TEST_F(TopmodelStepTest, ZoneWaterBalanceWithAGlacierCell)
{
    for (double minutes : {60.0, 1440.0})
    {
        SCOPED_TRACE(minutes);
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        AddInputs();
        OneZone();
        double** ice = AddGrid("ice_firn", 0.0);
        ice[3][2] = 1;
        const int method = minutes < 100 ? 2 : 1;
        if (minutes < 100)
        {
            double** times = AddGrid("flow_times", 0);
            for (int r = 1; r <= kRows; ++r)
                for (int col = 1; col <= 4; ++col) times[r][col] = (r + col) * 1500.0;
        }
        int error = 0;
        auto m = Build(OneZoneSection(minutes, method), error);
        ASSERT_EQ(error, 0) << Screen();
        EXPECT_EQ(m->soilShare[1], 15.0 / 16.0);
        const BalanceResult b = minutes < 100 ? RunBalance(*m, 400, 12, 6, 0.0, false, ice, 2.5)
                                              : RunBalance(*m, 120, 5, 40, 0.0, false, ice, 2.5);
        EXPECT_GT(b.output, 0.2 * b.input);
        EXPECT_NEAR(b.residual, 0.0, 1e-9 * b.input) << "input " << b.input << " runoff " << b.output;
        m->Release();
    }
}

TEST_F(TopmodelStepTest, EverySubbasinParameterReachesItsZonesRunoff)
{
    const std::vector<std::string> changed = {"0.02 0.03", "1e-4 2e-4", "1 3",       "2 4",    "5 8",
                                              "10 3",      "100 20",    "0.01 0.05", "0 1",    "1 2",
                                              "0.5 0.4",   "4 6",       "0.5 0.9",   "0.3 0.6"};
    auto run = [&](const SoilSectionText& t)
    {
        grids_.clear();
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        AddInputs();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) topoIndex[r][c] = 8 + (r + 2 * c) % 5;
        double** snow = AddGrid("snowstorage_solid", 0);
        snow[1][1] = snow[1][3] = 50;  // one snow-covered cell per zone
        int error = 0;
        auto m = Build(t, error);
        EXPECT_EQ(error, 0) << Screen();
        std::vector<double> qg;
        for (int s = 1; s <= 10; ++s)
        {
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 4; ++c) precipitation[r][c] = s <= 4 ? 15.0 + 3 * r : 0.0;
            // evapotranspiration between the steps makes the capillary refill act
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 4; ++c) soilStorage[r][c] *= 0.97;
            m->RunStep(StepDate{s, 1, 1, 2005});
            qg.push_back(m->GetQg()[0][1]);
            qg.push_back(m->GetQg()[0][2]);
        }
        m->Release();
        return qg;
    };
    SoilSectionText base;
    base.method = 2;
    const std::vector<double> reference = run(base);
    for (std::size_t row = 0; row < changed.size(); ++row)
    {
        SCOPED_TRACE(topmodel::ZoneParameterName(static_cast<int>(row) + 1));
        SoilSectionText t = base;
        t.rows[row] = changed[row];
        const std::vector<double> qg = run(t);
        double zone1 = 0, zone2 = 0;
        for (std::size_t k = 0; k < qg.size(); k += 2)
        {
            zone1 = std::max(zone1, std::fabs(qg[k] - reference[k]));
            zone2 = std::max(zone2, std::fabs(qg[k + 1] - reference[k + 1]));
        }
        EXPECT_EQ(zone1, 0.0);
        EXPECT_GT(zone2, 1e-9 * (1 + std::fabs(reference[1])));
    }
    // the method: the delayed baseflow adds to the runoff
    SoilSectionText one = base;
    one.method = 1;
    EXPECT_NE(run(one), reference);
}
}  // namespace

namespace
{
TEST_F(TopmodelStepTest, StatisticsRowsGridOutputAndFlush)
{
    AddInputs();
    StatisticsRecord records[20];
    setup_.statisticsRecords = records;
    setup_.statisticsRecordCount = 20;
    SoilSectionText t;
    t.method = 2;
    t.statCode = "2001";  // every zone, one row per step
    t.gridCodes = "1";    // plain name every step
    int error = 0;
    auto m = Build(t, error);
    ASSERT_EQ(error, 0) << Screen();
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) precipitation[r][c] = 12;
    m->RunStep(StepDate{1, 1, 1, 2005});
    auto values = [&](bodenmodellklasse::StatTable table) { return m->Statistics(table)->CurrentValues(); };
    for (int z = 1; z <= 2; ++z)
    {
        const std::size_t uz = static_cast<std::size_t>(z);
        EXPECT_NEAR(values(bodenmodellklasse::kStatQD)[uz], m->QDzone[uz], 1e-12);
        EXPECT_NEAR(values(bodenmodellklasse::kStatQI)[uz], m->QImean[uz] + m->QB[uz] + m->QBB[uz], 1e-12);
        EXPECT_NEAR(values(bodenmodellklasse::kStatQB)[uz], m->QB[uz] + m->QBB[uz], 1e-12);
        EXPECT_NEAR(values(bodenmodellklasse::kStatQBB)[uz], m->QBB[uz], 1e-12);
        EXPECT_NEAR(values(bodenmodellklasse::kStatQg)[uz], m->GetQg()[0][z], 1e-12);
        EXPECT_NEAR(values(bodenmodellklasse::kStatSD)[uz], m->SDmean[uz], 1e-9);
        double sb = 0, suz = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
                if ((c <= 2 ? 1 : 2) == z)
                {
                    sb += soilStorage[r][c] / 8;
                    suz += m->Grid(bodenmodellklasse::kSUZ)[r][c] / 8;
                }
        EXPECT_NEAR(values(bodenmodellklasse::kStatSB)[uz], sb, 1e-12);
        EXPECT_NEAR(values(bodenmodellklasse::kStatSUZ)[uz], suz, 1e-12);
    }
    // the state grids of the step are written; the peak flow only at the end
    for (const char* g :
         {"sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc", "qd.asc", "qi.asc"})
        EXPECT_TRUE(torvi_test::FileExists(dir_ + g)) << g;
    EXPECT_FALSE(torvi_test::FileExists(dir_ + "peak.asc"));
    // flushing writes the buffered rows behind the three header lines
    EXPECT_EQ(torvi_test::SplitLines(torvi_test::ReadTextFile(dir_ + "qg.stat")).size(), 3u);
    m->FlushStatistics();
    EXPECT_EQ(torvi_test::SplitLines(torvi_test::ReadTextFile(dir_ + "qg.stat")).size(), 4u);
    EXPECT_EQ(torvi_test::SplitLines(torvi_test::ReadTextFile(dir_ + "qbb.stat")).size(), 4u);
    m->Release();
}

TEST_F(TopmodelStepTest, RunoffArrayOnlyForFlowControlOne)
{
    AddInputs();
    SoilSectionText t;
    t.flowControl = 2;
    int error = 0;
    auto m = Build(t, error);
    ASSERT_EQ(error, 0) << Screen();
    EXPECT_EQ(m->GetQg(), nullptr);
    ASSERT_NE(m->GetStorageFileName(), nullptr);
    EXPECT_EQ(*m->GetStorageFileName(), "storage.txt");
}

TEST_F(TopmodelStepTest, LakeCellsAreSaturated)
{
    AddInputs();
    double** lakes = AddGrid("lake_codes", kNodata);
    AddGrid("ponding_storage_top", 0);
    AddGrid("max_ponding_storage", 1);
    lakes[2][2] = 3;
    int error = 0;
    auto m = Build(SoilSectionText(), error, "[lake_model]\n1 lakes\n1 method\n");
    ASSERT_EQ(error, 0) << Screen();
    precipitation[2][2] = 10;
    soilStorage[2][2] = 0.2;
    m->RunStep(StepDate{1, 1, 1, 2005});
    EXPECT_EQ(soilStorage[2][2], 1.0);
    EXPECT_EQ(m->Grid(bodenmodellklasse::kSD)[2][2], 0.0);
    EXPECT_EQ(m->Grid(bodenmodellklasse::kQD)[2][2], 0.0);
    EXPECT_EQ(m->Grid(bodenmodellklasse::kSBold)[2][2], 1.0);
    EXPECT_EQ(precipitation[2][2], 10.0);  // the lake's water input is not the soil's
    EXPECT_NE(soilStorage[2][1], 1.0);
}
}  // namespace

namespace
{
// The report of an impossible capillary refill (1 - SSP exactly 0 while
// SSP < M, which finite values never reach): log, "modell.log" and 55.
class ExposedSoilModel : public bodenmodellklasse
{
public:
    using bodenmodellklasse::bodenmodellklasse;
    using bodenmodellklasse::CapillaryFault;
};

TEST_F(TopmodelStepTest, CapillaryFaultIsReportedAndStopsWith55)
{
    AddInputs();
    WriteControl("[soil_model]\n" + SoilSectionText().Body());
    int error = 0;
    ExposedSoilModel m(&error, setup_, "soil_model");
    topmodel::CellState s;
    s.SSP = 1;
    s.SB = 0.25;
    s.SD = 12.5;
    topmodel::CellFlux f;
    f.M = 0.75;
    f.Kap0 = 2;
    ClearScreen();
    EXPECT_EQ(CodeOf([&] { m.CapillaryFault(2, 3, s, 80, f); }), 55);
    EXPECT_NE(
        Screen().find(
            "Fehler bei Kapillarflow in Zelle 2,3dump: SSPneu = 0.75, kapillarflow = 2 \n      SSP[2][3] "
            "= 1, nFK[2][3] = 80\n      SB[2][3]  = 0.25, SD[2][3] = 12.5\n"),
        std::string::npos)
        << Screen();
    const std::string logText = ModelLog();
    EXPECT_NE(
        logText.find(
            "\nFehler bei Kapillarflow in Zelle 2, 3\ndump: SSPneu = 0.750000, kapillarflow = 2.000000 \n"
            "      SSP[2][3] = 1.000000, nFK[2][3] = 80.000000\n      SB[2][3]  = 0.250000, "
            "SD[2][3] = 12.500000\n\n"),
        std::string::npos)
        << logText;
}
}  // namespace

namespace
{
// With relative cell areas the direct runoff reaching the outlet is the
// area-weighted mean of the cells' direct runoff.
TEST_F(TopmodelStepTest, DirectRunoffInflowIsAreaWeighted)
{
    AddInputs();
    double** area = AddGrid("RelCellArea", 1);
    area[1][1] = 2;
    double** snow = AddGrid("snowstorage_solid", 0);
    snow[1][1] = 50;
    SoilSectionText t;
    t.rows[13] = "1 1";  // all snowmelt is direct runoff
    int error = 0;
    auto m = Build(t, error);
    ASSERT_EQ(error, 0) << Screen();
    precipitation[1][1] = 9;
    m->RunStep(StepDate{1, 1, 1, 2005});
    EXPECT_DOUBLE_EQ(m->QDin[1], 9.0 * 2 / 9);
    EXPECT_EQ(m->QDin[2], 0.0);
}
}  // namespace
