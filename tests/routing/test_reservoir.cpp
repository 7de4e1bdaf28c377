// Reservoirs and lake reservoirs: keys, output table, release sub-steps,
// balance, level-volume tables and the exchange with the lake cells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/stringformat.h"
#include "routing/reservoir.h"
#include "routing/routunits.h"
#include "routing_fixture.h"
#include "setup_access.h"

namespace
{
// A 1-based grid of rows x columns.
struct TestGrid
{
    TestGrid(int rows, int columns, double value)
        : data((rows + 1) * (columns + 1), value), pointers(rows + 1)
    {
        for (int r = 0; r <= rows; ++r) pointers[r] = data.data() + r * (columns + 1);
    }
    double** get() { return pointers.data(); }
    double* operator[](int r) { return pointers[r]; }
    std::vector<double> data;
    std::vector<double*> pointers;
};

// A stack of one level per cell.
struct TestStack
{
    TestStack(int rows, int columns) : cells((rows + 1) * (columns + 1), 0.0), grid(rows, columns, 0.0)
    {
        rowsOf.resize(rows + 1);
        cellPointers.resize((rows + 1) * (columns + 1));
        for (int r = 0; r <= rows; ++r)
        {
            for (int c = 0; c <= columns; ++c)
                cellPointers[r * (columns + 1) + c] = &cells[r * (columns + 1) + c];
            rowsOf[r] = cellPointers.data() + r * (columns + 1);
        }
    }
    double*** get() { return rowsOf.data(); }
    std::vector<double> cells;
    TestGrid grid;
    std::vector<double*> cellPointers;
    std::vector<double**> rowsOf;
};

class ReservoirTest : public torvi_test::RoutingTest
{
protected:
    ReservoirTest() { MakeArrays(2, 1, 0, 1, {10, 0.5, 0.5}); }
    routing::Reservoir Make(const std::string& text, int tracers = 0)
    {
        routing::Reservoir r;
        std::vector<routing::ReservoirTracer> t(tracers + 1);
        for (int k = 1; k <= tracers; ++k) t[k] = {"tr" + std::to_string(k), k == 1 ? 1 : 0, 10.0};
        r.AttachToSubbasin(log_.get(), t, 2, 2, dir_);
        r.ReadReservoirParams(std::stoi(text.substr(3)), text.substr(text.find(' ', 3)));
        return r;
    }
    void Prepare(routing::Reservoir& r, const std::string& rules, double dt = 60)
    {
        const std::string path = scratch_.Write("control.txt", rules);
        routingtest::File f(std::fopen(path.c_str(), "r"));
        r.Prepare(f.get(), arrays_, dt, {1, 1, 1, 2001});
    }
    std::vector<routing::Abstraction> none_ = std::vector<routing::Abstraction>(1);
};

TEST_F(ReservoirTest, KeysOfTheElementsOwnText)
{
    EXPECT_EQ(Make("SP 3 file = r3.out V0 = 2.5e6 C0 = 0 0 0 0 0 0 0 0 0").BufferCapacity(), 7489);
    EXPECT_EQ(Make("SP 3 file = r3.out V0 = 2.5e6 C0 = 1 2 3 4 5 6 7 8 9", 9).BufferCapacity(), 5957);
    routing::Reservoir r = Make("SP 3 file = r3.out V0 = 2.5e6 C0 = 4 5 6 dTmin = 300", 2);
    EXPECT_EQ(r.state[0], 2.5e6);
    EXPECT_EQ(r.state[1], 4.0);
    EXPECT_EQ(r.state[2], 5.0);
    EXPECT_EQ(r.DtMin(), 300.0);
    EXPECT_EQ(r.OutputFile(), dir_ + "r3.out");
    EXPECT_EQ(Make("SP 3 file = r3.out C0 = 0 V0 = 7").state[0], 7.0);  // keys in any order
    // without tracers the concentrations are not read, a negative one too
    EXPECT_EQ(Make("SP 3 file = r3.out V0 = 7 C0 = -1").state[0], 7.0);
    struct
    {
        const char* text;
        int tracers;
        const char* message;
    } errors[] = {
        {"SP 3 file = r3.out C0 = 0", 0, "for reservoir 3: no \"V0 =\" found!"},
        {"SP 3 V0 = 1 C0 = 0", 0, "for reservoir 3: no \"file =\" found!"},
        {"SP 3 file = r3.out V0 = 1", 0, "for reservoir 3: no \"C0 =\" found!"},
        {"SP 3 file = r3.out V0 = 1 C0 = 1", 2, "for reservoir 3: \"C0 =\" holds 1 values for 2 tracers"},
        {"SP 3 file = r3.out V0 = 1 C0 = 0 dTmin = 0", 0, "for reservoir 3: dTmin must be > 0"},
        // numbers that are no finite numbers count as not given
        {"SP 3 file = r3.out V0 = nan C0 = 0", 0, "for reservoir 3: no \"V0 =\" found!"},
        {"SP 3 file = r3.out V0 = 1e999 C0 = 0", 0, "for reservoir 3: no \"V0 =\" found!"},
        {"SP 3 file = r3.out V0 = -5 C0 = 0", 0,
         "for reservoir 3: V0 = -5 m3 is not a volume of 0 m3 or more"},
        {"SP 3 file = r3.out V0 = 1 C0 = 4 inf", 2, "for reservoir 3: \"C0 =\" holds 1 values for 2 tracers"},
        // a negative initial concentration of a tracer the model carries
        // (once the example ran to 0 with negative tracer masses); one beyond
        // the tracers is not read
        {"SP 3 file = r3.out V0 = 1 C0 = 4 -1", 2,
         "for reservoir 3: C0 = -1 of tracer 2 is not a concentration of 0 or more"},
        {"SP 3 file = r3.out V0 = 1 C0 = 0 dTmin = inf", 0, "for reservoir 3: dTmin must be > 0"},
        {"SP 3 file = r3.out V0 = 1 C0 = 0 dTmin = x", 0, "for reservoir 3: dTmin must be > 0"},
        {"SP 3 file = ", 0, "for reservoir 3: no \"file =\" found!"},
    };
    for (const auto& e : errors)
    {
        screen_.str("");
        EXPECT_EQ(torvi_test::CodeOf([&] { Make(e.text, e.tracers); }), 35) << e.text;
        EXPECT_NE(Screen().find(e.message), std::string::npos) << e.message;
    }
}

TEST_F(ReservoirTest, HeaderAndRecords)
{
    MakeArrays(2, 1, 1, 1, {10, 0.5, 0.5});
    routing::Reservoir r = Make("SP 3 file = r3.out V0 = 1000 C0 = 0 0", 1);
    r.WriteReservoirHeader();
    const std::string text = scratch_.Read("r3.out");
    std::istringstream in(text);
    std::string l1, l2, l3;
    std::getline(in, l1);
    std::getline(in, l2);
    std::getline(in, l3);
    EXPECT_EQ(l2, "reservoir_3");
    EXPECT_EQ(l1.rfind("YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]", 0), 0u);
    EXPECT_EQ(l1, l3);
    EXPECT_EQ(l1.substr(l1.size() - 20), "Err[mm]\tErr[m3s]\ttr1");
    Prepare(r, "[abstraction_rule_reservoir_3]\n2\n0 0\n1e3 0\n");
    // above the table a plain reservoir passes its inflow; its lake columns stay 0
    r.ReservoirBalance(arrays_, {2.0, 0.0}, none_, 60, 0, 0, StepDate{1, 1, 1, 2001});
    EXPECT_NEAR(r.outflow, 2.0, 1e-12);  // the mean of 60 sub-steps
    r.BufferRecord(StepDate{1, 1, 1, 2001});
    r.FlushBuffer(1);
    std::string row;
    std::getline(in, row);  // nothing yet in the stream copy
    std::istringstream again(scratch_.Read("r3.out"));
    for (int i = 0; i < 4; ++i) std::getline(again, row);
    EXPECT_EQ(row,
              "2001\t 1\t 1\t "
              "1\t0\t0\t1000\t7200\t0\t2\t7200\t0\t2\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0"
              "\t0\t0\t0\t0\t0");
}

TEST_F(ReservoirTest, SubStepsAndClamps)
{
    // 1 m3/s at every volume up to 1e9 m3
    const std::string one = "[abstraction_rule_reservoir_3]\n2\n0 1\n1e9 1\n";
    routing::Reservoir r = Make("SP 3 file = r3.out V0 = 1000 C0 = 0 dTmin = 300");
    Prepare(r, one);
    // 12 sub-steps: three of 1, one of 1/3 (the volume runs out), eight of 0
    EXPECT_NEAR(r.ReservoirRelease(arrays_, none_, 0.0, 60, StepDate{1, 1, 1, 2001}), (3 + 1.0 / 3) / 12,
                1e-12);
    // a sub-step longer than the step: no release
    routing::Reservoir slow = Make("SP 3 file = r3.out V0 = 1000 C0 = 0 dTmin = 7200");
    Prepare(slow, one);
    EXPECT_EQ(slow.ReservoirRelease(arrays_, none_, 0.0, 60, StepDate{1, 1, 1, 2001}), 0.0);
    // a release that would empty the reservoir is cut to V / 60 / dt
    routing::Reservoir fast = Make("SP 3 file = r3.out V0 = 3600 C0 = 0");
    Prepare(fast, "[abstraction_rule_reservoir_3]\n2\n0 10\n1e9 10\n");
    fast.ReservoirBalance(arrays_, {0.0}, none_, 60, 0, 0, StepDate{1, 1, 1, 2001});
    EXPECT_DOUBLE_EQ(fast.outflow, 1.0);
    EXPECT_NEAR(fast.state[0], 0.0, 1e-9);
    EXPECT_EQ(fast.ShortfallVolume(), 0.0);
    // irrigation and abstractions take at most the reservoir's water; the rest is counted
    routing::Reservoir dry = Make("SP 3 file = r3.out V0 = 1000 C0 = 0");
    Prepare(dry, "[abstraction_rule_reservoir_3]\n2\n0 0\n1e9 0\n");
    dry.ReservoirBalance(arrays_, {0.0}, none_, 60, 0, 0, StepDate{});  // the initialisation counts nothing
    dry.ReservoirBalance(arrays_, {0.0}, none_, 60, 800, 500, StepDate{2, 1, 1, 2001});
    EXPECT_EQ(dry.state[0], 0.0);
    EXPECT_NEAR(dry.ShortfallVolume(), 300.0, 1e-9);
    EXPECT_EQ(dry.ShortfallFirst().hour, 2);
    // above the table the inflow passes, capped by TargetCap
    routing::Reservoir capped = Make("SP 3 file = r3.out V0 = 1e6 C0 = 0");
    Prepare(capped, "[abstraction_rule_reservoir_3]\n2\n0 0\n1e3 0\nTargetCap = 3\n");
    capped.ReservoirBalance(arrays_, {5.0}, none_, 60, 0, 0, StepDate{1, 1, 1, 2001});
    EXPECT_NEAR(capped.outflow, 3.0, 1e-12);
    // WeekDays without hour lists: never through the table
    routing::Reservoir closed = Make("SP 3 file = r3.out V0 = 1e3 C0 = 0");
    Prepare(closed, "[abstraction_rule_reservoir_3]\n2\n0 1\n1e9 1\nWeekDays = 1234567\n");
    EXPECT_EQ(closed.ReservoirRelease(arrays_, none_, 0.0, 60, StepDate{1, 1, 1, 2001}), 0.0);
    EXPECT_EQ(torvi_test::CodeOf([&] { Prepare(closed, "[abstraction_rule_reservoir_4]\n2\n0 1\n1e9 1\n"); }),
              34);
}

TEST_F(ReservoirTest, BalanceWithRuleReleaseAndAbstractions)
{
    for (double dt : {60.0, 1440.0})
    {
        SCOPED_TRACE(dt);
        routing::Reservoir r = Make("SP 5 file = r5.out V0 = 5e7 C0 = 0 dTmin = 600");
        Prepare(r,
                "[abstraction_rule_reservoir_5]\n3 1 180\n0 0 0\n1e7 2 1\n1e8 20 8\n"
                "[abstraction_rule_abstraction_1]\n2\n0 0\n1e8 0.5\nWeekDays = 1234567\nstart_hour = "
                "0\nstop_hour = 24\n",
                dt);
        std::vector<routing::Abstraction> abstractions(2);
        abstractions[1].AttachToSubbasin(log_.get(), {""}, 10, 1, dt, dir_);
        std::size_t pos = 0;
        abstractions[1].ReadAbstractionParams(1, " = intern_with_rule_from_reservoir", pos, {1, 1, 1, 2001});
        const std::string path = scratch_.File("control.txt");
        routingtest::File f(std::fopen(path.c_str(), "r"));
        abstractions[1].ReadAbstractionRules(f.get());

        std::mt19937 rng(3);
        std::uniform_real_distribution<double> q(0.0, 30.0);
        const double start = r.state[0];
        double in = 0, out = 0, irrigation = 0, abstracted = 0;
        int day = 1, month = 1, hour = 0;
        for (int n = 0; n < 1000; ++n)
        {
            hour += static_cast<int>(dt / 60);
            while (hour > 24)
            {
                hour -= 24;
                if (++day > 28)
                {
                    day = 1;
                    month = month % 12 + 1;
                }
            }
            const double Q = q(rng), I = 100.0 * (n % 3), B = 50.0 * (n % 2);
            r.ReservoirBalance(arrays_, {Q}, abstractions, dt, I, B, StepDate{hour, day, month, 2001});
            in += Q * 60 * dt;
            out += r.outflow * 60 * dt;
            irrigation += I;
            abstracted += r.Terms().volume[routing::ReservoirTerms::kAbstraction];
            ASSERT_GT(r.state[0], 1e5);  // no clamp acts
        }
        EXPECT_GT(abstracted, 0.0);
        EXPECT_NEAR(r.state[0] - start, in - out - irrigation - abstracted, 1e-9 * in);
    }
}

class LakeTest : public ReservoirTest
{
protected:
    LakeTest()
        : codes(3, 4, 0),
          ponding(3, 4, 0),
          maxPond(3, 4, 0),
          zones(3, 4, 2),
          elevation(3, 4, 600),
          evaporation(3, 4, 0),
          precipitation(3, 4, 0)
    {
        zones[1][4] = -9999;
        geometry.cellSize = 100;
        geometry.rows = 3;
        geometry.columns = 4;
        geometry.validColumns.assign(4, {1, 4});
        grids.lakeCodes = codes.get();
        grids.ponding = ponding.get();
        grids.maxPonding = maxPond.get();
        grids.zones = zones.get();
        grids.elevation = elevation.get();
        grids.evaporation = evaporation.get();
        grids.precipitation = precipitation.get();
        arrays_.codeToIndex = {0, 1, 2};
    }
    void Cell(int r, int c, double ground, double maxPonding, int lake = 7)
    {
        codes[r][c] = lake;
        elevation[r][c] = ground;
        maxPond[r][c] = maxPonding;
    }
    routing::Reservoir MakeLake(const std::string& text = "SP 7 file = r7.out V0 = 0 C0 = 0")
    {
        routing::Reservoir r = Make(text);
        r.AttachLake(grids, geometry, arrays_.codeToIndex);
        torvi_test::WorkingDirectory wd(dir_);
        r.BuildLakeTable();
        return r;
    }
    TestGrid codes, ponding, maxPond, zones, elevation, evaporation, precipitation;
    routing::LakeGrids grids;
    routing::LakeGeometry geometry;
};

TEST_F(LakeTest, TableRowsByDepth)
{
    Cell(2, 2, 500, 2500);
    EXPECT_EQ(MakeLake().GetLake().Table().Rows(), 251);
    Cell(2, 2, 500, 20000);
    EXPECT_EQ(MakeLake().GetLake().Table().Rows(), 1021);
}

TEST_F(LakeTest, OneCellLake)
{
    Cell(2, 2, 500, 2000);
    routing::Reservoir r = MakeLake();
    const routing::LevelVolumeTable& t = r.GetLake().Table();
    ASSERT_EQ(t.Rows(), 201);
    EXPECT_NEAR(t.volume[0], 20000.0, 1e-6);
    EXPECT_NEAR(t.level[0], 502.0, 1e-12);
    EXPECT_EQ(t.volume[200], 0.0);
    EXPECT_NEAR(r.LevelFromVolume(10000), 501.0, 1e-9);
    EXPECT_NEAR(r.VolumeFromLevel(501.5), 15000.0, 1e-6);
    // beyond the ends the end segments are extended
    EXPECT_NEAR(r.LevelFromVolume(30000), 503.0, 1e-9);
    EXPECT_NEAR(r.LevelFromVolume(-10000), 499.0, 1e-9);
    const std::string file = scratch_.Read("W_V_Table_07.dat");
    EXPECT_EQ(file.rfind("waterlevel-volume-table lake 7\nLevel[m a.s.l.]\tVolume[m^3]\n502\t20000\n", 0),
              0u);
    EXPECT_NE(file.find("\n500\t0\n"), std::string::npos);
}

TEST_F(LakeTest, CellChecks)
{
    Cell(1, 1, 500, 2000);
    Cell(1, 2, 500.5, 1500);  // same level 502
    Cell(1, 3, 500, 2100);    // 502.1: differs by more than 1 cm
    EXPECT_EQ(torvi_test::CodeOf([&] { MakeLake(); }), 213);
    EXPECT_NE(Screen().find("Value at row 1, col 3 is 500\n"), std::string::npos);
    Cell(1, 3, 500, 2000);
    zones[1][2] = 1;  // in another subbasin
    EXPECT_EQ(torvi_test::CodeOf([&] { MakeLake(); }), 224);
    EXPECT_NE(Screen().find("Lake 7 must be located completely within subbasin 2."), std::string::npos);
    EXPECT_EQ(torvi_test::CodeOf([&] { MakeLake("SP 8 file = r8.out V0 = 0 C0 = 0"); }), 224);
    EXPECT_NE(Screen().find("Lake 8 has no cells in subbasin 2"), std::string::npos);
}

// A lake starts from any volume its level holds below the highest land:
// at its full volume as its table sums it, above it with a WARNING that
// prints both volumes to ten digits, and a dammed lake of 2.75e12 m3 (Lake
// Victoria) on nine cells of 20 km 1000 m deep. A volume whose level lies
// above 9000 m stops the set-up with 17. Before, any V0 above the table's
// top (its float sum) or 1e12 m3 was refused.
TEST_F(LakeTest, InitialVolumeUpToTheHighestLevel)
{
    geometry.cellSize = 20000;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) Cell(r, c, 500, 1e6);
    const double full = MakeLake().GetLake().Table().volume[0];
    ASSERT_NEAR(full, 3.6e12, 1.0);
    const double highest = 3.6e9 * (9000.0 - 500.0);
    struct Case
    {
        double volume;
        int code;
        const char* message;  // "" for none
    };
    const Case cases[] = {
        {0.0, 0, ""},
        {full, 0, ""},
        {2.75e12, 0, ""},
        {full * (1.0 + 1e-12), 0, ""},  // the full volume as written
        {3.6000001e12, 0,
         "WARNING: V0 of reservoir 7 of subbasin 2 in [routing_model], 3.6000001e+12 m3, lies above what the "
         "lake can hold by its table, 3.6e+12 m3; the run goes on from it"},
        {2.36e13, 0, ", 2.36e+13 m3, lies above what the lake can hold by its table, 3.6e+12 m3"},
        {highest, 0, "lies above what the lake can hold"},
        {highest * 1.001, 17,
         "V0: 3.0630599999999996e+13 is outside 0 .. 3.0600000000027832e+13 m3 (the lake at a level of 9000 "
         "m, "
         "above the "
         "highest land, by its table's top segment extended)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.volume);
        screen_.str("");
        const std::string text = "SP 7 file = r7.out V0 = " + ExactText(c.volume) + " C0 = 0";
        EXPECT_EQ(torvi_test::CodeOf([&] { MakeLake(text); }), c.code) << Screen();
        if (std::string(c.message).empty())
            EXPECT_EQ(Screen().find("WARNING"), std::string::npos) << Screen();
        else
            EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
    }
}

TEST_F(LakeTest, BelowSeaLevel)
{
    Cell(2, 2, -30, 2000);
    routing::Reservoir r = MakeLake();
    EXPECT_NEAR(r.GetLake().Table().level[0], -28.0, 1e-12);
    EXPECT_NEAR(r.LevelFromVolume(10000), -29.0, 1e-9);
}

TEST_F(LakeTest, BalanceOfCellTermsAndPondingEqualsVolume)
{
    // three ground levels 1 cm apart from the table rows, one common top
    Cell(1, 1, 500.00, 3000);
    Cell(1, 2, 500.50, 2500);
    Cell(2, 1, 501.20, 1800);
    Cell(2, 2, 502.00, 1000);
    routing::Reservoir r = MakeLake("SP 7 file = r7.out V0 = 15000 C0 = 0");
    r.DistributeLakeWater(r.state[0]);
    EXPECT_NEAR(r.GetLake().PondedVolume(), 15000.0, 1e-6);
    Prepare(r, "[abstraction_rule_reservoir_7]\n2\n0 0\n1e5 0.5\n");
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> draw(0.0, 3.0);
    for (int n = 0; n < 200; ++n)
    {
        // the soil model changes the ponding of the wet cells by rain and evaporation only
        for (int row = 1; row <= 2; ++row)
            for (int c = 1; c <= 2; ++c)
            {
                precipitation[row][c] = draw(rng);
                evaporation[row][c] = std::min(draw(rng), ponding[row][c] + precipitation[row][c]);
                if (ponding[row][c] > 0) ponding[row][c] += precipitation[row][c] - evaporation[row][c];
            }
        r.ReservoirBalance(arrays_, {0.2}, none_, 60, 0, 0, StepDate{n % 24 + 1, 1 + n / 24, 1, 2001});
        const routing::ReservoirTerms& t = r.Terms();
        ASSERT_NEAR(t.volume[routing::ReservoirTerms::kError], 0.0, 1e-9 * r.state[0]) << n;
        ASSERT_NEAR(r.GetLake().PondedVolume(), r.state[0], 1e-9 * r.state[0]) << n;
        ASSERT_GT(t.area, 0.0);
    }
}

// The lake cells lose water to the ground below (infiltration into their
// columns) and get rain and evaporation: the exchange column holds what the
// cells' water changed by besides rain and evaporation, and the error column
// stays 0. Before, without exchange grids the exchange was 0 and the error
// column held the infiltration (-51.5 m3 on the example's first day).
TEST_F(LakeTest, ExchangeWithTheGroundClosesTheLakeBalance)
{
    Cell(1, 1, 500.0, 2000);
    Cell(1, 2, 501.0, 1000);
    routing::Reservoir r = MakeLake("SP 7 file = r7.out V0 = 20000 C0 = 0");
    r.DistributeLakeWater(r.state[0]);  // level 501.5: 1.5 m and 0.5 m deep
    Prepare(r, "[abstraction_rule_reservoir_7]\n2\n0 0\n1e5 0\n");
    // rain 4 mm, evaporation 1 mm on both cells; the lower cell loses 30 mm to the ground
    for (int c = 1; c <= 2; ++c)
    {
        precipitation[1][c] = 4.0;
        evaporation[1][c] = 1.0;
        ponding[1][c] += 3.0;
    }
    ponding[1][1] -= 30.0;
    r.ReservoirBalance(arrays_, {0.5}, none_, 60, 0, 0,
                       StepDate{24, 1, 4, 2001});  // 1800 m3 from the subbasin
    const routing::ReservoirTerms& t = r.Terms();
    EXPECT_NEAR(t.volume[routing::ReservoirTerms::kPrecipitation], 80.0, 1e-9);
    EXPECT_NEAR(t.volume[routing::ReservoirTerms::kEvaporation], 20.0, 1e-9);
    EXPECT_NEAR(t.volume[routing::ReservoirTerms::kGroundwater], -300.0, 1e-9);
    EXPECT_NEAR(t.volume[routing::ReservoirTerms::kInflow], 1800.0, 1e-9);
    EXPECT_NEAR(t.volume[routing::ReservoirTerms::kError], 0.0, 1e-9);
    EXPECT_NEAR(r.state[0], 20000.0 + 1800.0 + 80.0 - 20.0 - 300.0, 1e-9);
    EXPECT_NEAR(r.GetLake().PondedVolume(), r.state[0], 1e-9);
}

TEST_F(LakeTest, TracersPassBetweenCellsAndReservoir)
{
    MakeArrays(2, 1, 1, 1, {10, 0.5, 0.5});
    TestStack tracer(3, 4);
    grids.tracers = {nullptr, tracer.get()};
    Cell(1, 1, 500, 2000);
    Cell(1, 2, 501, 1000);
    routing::Reservoir r = Make("SP 7 file = r7.out V0 = 0 C0 = 0", 1);
    r.AttachLake(grids, geometry, arrays_.codeToIndex);
    {
        torvi_test::WorkingDirectory wd(dir_);
        r.BuildLakeTable();
    }
    // cell (1,1) holds 1.5 m of water at concentration 4, (1,2) 0.5 m at 8
    ponding[1][1] = 1500;
    ponding[1][2] = 500;
    tracer.get()[1][1][0] = 4;
    tracer.get()[1][2][0] = 8;
    r.InitVolumeFromCells();
    EXPECT_NEAR(r.state[0], 20000.0, 1e-6);  // level 501.5 over both cells
    EXPECT_EQ(r.state[1], 4.0);              // from the first wet cell
    std::vector<double> w(2);
    r.GetLake().CollectLakeWater(w);
    EXPECT_NEAR(w[0], 20000.0, 1e-6);
    EXPECT_NEAR(w[1], (15000 * 4 + 5000 * 8) / 20000.0, 1e-12);
    r.state[1] = 6.0;
    r.DistributeLakeWater(5000.0);  // level 500.5: the higher cell falls dry
    EXPECT_NEAR(ponding[1][1], 500.0, 1e-9);
    EXPECT_EQ(ponding[1][2], 0.0);
    EXPECT_EQ(tracer.get()[1][1][0], 6.0);
    EXPECT_EQ(tracer.get()[1][2][0], 0.0);
}

TEST_F(ReservoirTest, TracersMixWithTheInflowAndDecay)
{
    MakeArrays(2, 1, 2, 1, {10, 0.5, 0.5});
    routing::Reservoir r = Make("SP 3 file = r3.out V0 = 3600 C0 = 10 10", 2);  // tracer 1 decays (10 d)
    Prepare(r, "[abstraction_rule_reservoir_3]\n2\n0 0\n1e9 0\n");
    arrays_.qgRouting[1][2] = 0.0;
    arrays_.qgRouting[2][2] = 20.0;
    r.ReservoirBalance(arrays_, {1.0, 0, 0}, none_, 60, 0, 0, StepDate{1, 1, 1, 2001});  // 3600 m3 in
    const double decay = std::exp(-(60.0 / 60 / 24) / (1.442695041111 * 10.0));
    EXPECT_NEAR(r.state[1], 10.0 * decay / 2, 1e-12);
    EXPECT_NEAR(r.state[2], 15.0, 1e-12);
    // the initialisation pass leaves the concentrations alone and adds no inflow
    r.ReservoirBalance(arrays_, {1.0, 0, 0}, none_, 60, 0, 0, StepDate{0, 0, 0, 0});
    EXPECT_NEAR(r.state[2], 15.0, 1e-12);
    EXPECT_NEAR(r.state[0], 7200.0, 1e-9);
}

TEST_F(LakeTest, GridsBoundThroughTheGridStore)
{
    std::vector<GridStoreEntry> store(kGridStoreSize);
    torvi_test::SetupAccess<modelobject> owner(
        log_.get(), torvi_test::FilesSetup(dir_ + "control.txt", false, false, dir_, dir_));
    owner.moduleName = "routingmodel";
    owner.EditSetup([&](CommonSetup& s) { s.gridStore = store.data(); });
    TestStack tracer(3, 4);
    const struct
    {
        const char* label;
        double** data;
    } entries[] = {{"lake_codes", codes.get()},
                   {"ponding_storage_top", ponding.get()},
                   {"max_ponding_storage", maxPond.get()},
                   {"zonegrid_soilmodel", zones.get()},
                   {"[elevation_model]", elevation.get()},
                   {"real_transpiration0", evaporation.get()}};
    int i = 1;
    for (const auto& e : entries)
    {
        store[i].shortName = e.label;
        store[i++].data = e.data;
    }
    EXPECT_EQ(torvi_test::CodeOf([&] { routing::BindLakeGrids(owner, 0); }), 33);  // no "PrecOnLakes"
    store[i].shortName = "PrecOnLakes";
    store[i++].data = precipitation.get();
    store[i].shortName = "concstor_tracer_1_unsatzon_model";
    store[i++].levelData = tracer.get();
    const routing::LakeGrids g = routing::BindLakeGrids(owner, 1);
    EXPECT_EQ(g.ponding, ponding.get());  // the top layer stands in
    EXPECT_EQ(g.downwardFlux, nullptr);
    EXPECT_EQ(g.baseflow, nullptr);
    EXPECT_EQ(g.tracers[1], tracer.get());
    EXPECT_EQ(g.precipitation, precipitation.get());
}

}  // namespace
