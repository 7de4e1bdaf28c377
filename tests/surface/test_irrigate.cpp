// The irrigation module on the 4 x 5 test catchment (zone 1: columns 1-2,
// zone 2: columns 3-4): its section and grids, the code-60 wiring errors, the
// two statistics tables, the shortage of two zones worked out by hand, and
// the balance with discharge routing: in every step the surface water applied
// to the cells equals the water routing takes from channels and reservoirs.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "kernel/statistic.h"
#include "kernel/stringformat.h"
#include "module_fixture.h"
#include "routing/abfluss.h"
#include "routing/reservoir.h"
#include "routing/subbasin.h"
#include "surface/irrigate.h"
#include "tables/irrigtab.h"

namespace
{
irrigation_entry Dated(int origin, std::vector<std::int64_t> days, std::vector<double> amounts, int month = 6)
{
    irrigation_entry e;
    e.method = 1;
    e.origin = origin;
    e.rows = static_cast<int>(days.size());
    e.month.assign(days.size() + 1, month);
    e.day = {0};
    e.day.insert(e.day.end(), days.begin(), days.end());
    e.amount = {0.0};
    e.amount.insert(e.amount.end(), amounts.begin(), amounts.end());
    return e;
}

// The numbers of the last line of a statistics file.
std::vector<double> LastRow(const std::string& path)
{
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    std::istringstream s(last);
    std::vector<double> v;
    double x = 0;
    while (s >> x) v.push_back(x);
    return v;
}

// Routing's arrays as the irrigation module sees them, two zones, no tracer.
struct RoutingArraysFake
{
    std::vector<double> m{0, 0, 0}, r{0, 0, 0};
    double* mRows[1] = {m.data()};
    double* rRows[1] = {r.data()};
    int tributaries[5] = {0, 1, 0, 0, 0};
    int downstream[3] = {0, 2, 0};
    int subbasins[3] = {0, 1, 2};
    int* targets[3] = {tributaries, downstream, subbasins};
    std::vector<double> relative{0.16, 0.5, 0.5}, factor{1, 1, 1};
    double* abfrel[2] = {relative.data(), factor.data()};
    RoutingIrrigationView View() { return RoutingIrrigationView{mRows, rRows, targets, abfrel, nullptr}; }
};

class IrrigationTest : public torvi_test::ModuleTest
{
protected:
    IrrigationTest()
    {
        zones_[0].f(4) = 0.16;  // 16 cells of 100 m
        setup_.statisticsRecords = records_;
        setup_.statisticsRecordCount = 200;
        setup_.start = StepDate{24, 1, 6, 2020};
        precipitation_ = AddGrid("precipitation", 1.0);
        codes_ = AddGrid("irrigation_codes", 0.0);
        pumping_ = AddGrid("Max_Pumping", 100.0);
        amounts_ = AddGrid("irrigation_amounts", 0.0);
        AddGrid("SB_1_grid", 0.3);
        AddGrid("SBLOW_grid", 0.2);
        AddGrid("SBHIGH_grid", 0.4);
        AddGrid("ETR2ETP", 1.0);
        AddGrid("root_depth1", 0.5);
        table_.resize(3);
        table_[0].code = 2;
    }

    void Control(const std::string& tables = "gw.stat 0\nsw.stat 0\n", const std::string& step = "1440")
    {
        Section("irrigation", "1 flow control\n" + step + " minutes\n" + tables);
    }
    std::unique_ptr<irrigationclass> Make()
    {
        int error = 0;
        std::unique_ptr<irrigationclass> m;
        const int code =
            torvi_test::CodeOf([&] { m = std::make_unique<irrigationclass>(&error, setup_, table_.data()); });
        EXPECT_EQ(code, 0) << Screen();
        return m;
    }
    void Wire(irrigationclass& m)
    {
        m.SetRiverflowTable(nullptr);
        m.LinkSoilTracerStorage();
        m.SetRoutingArrays(fake_.View());
    }
    // Irrigation code of every cell of a zone's columns.
    void Codes(int zone, double code)
    {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 2 * zone - 1; c <= 2 * zone; ++c) codes_[r][c] = code;
    }

    StatisticsRecord records_[200];
    std::vector<irrigation_entry> table_;
    RoutingArraysFake fake_;
    double** precipitation_ = nullptr;
    double** codes_ = nullptr;
    double** pumping_ = nullptr;
    double** amounts_ = nullptr;
};

TEST_F(IrrigationTest, SwitchedOffOrInSpinUpModeOneItDoesNothing)
{
    Section("irrigation", "0\n1440\n");
    int error = 0;
    irrigationclass off(&error, setup_, table_.data());
    EXPECT_EQ(off.GetIrrigationWithdrawals(), nullptr);
    off.SetRoutingArrays(RoutingIrrigationView());  // no routing needed
    off.RunStep(StepDate{24, 1, 6, 2020});
    EXPECT_EQ(precipitation_[1][1], 1.0);

    WriteControl("");
    Control();
    setup_.spinUpMode = 1;
    table_[1] = Dated(2, {1}, {10.0});
    Codes(1, 1);
    irrigationclass spinUp(&error, setup_, table_.data());
    EXPECT_EQ(spinUp.GetIrrigationWithdrawals(), nullptr);
    spinUp.RunStep(StepDate{24, 1, 6, 2020});
    EXPECT_EQ(precipitation_[1][1], 1.0);
}

// Irrigation on without routing: every missing routing array stops the set-up
// with its own message and code 60.
TEST_F(IrrigationTest, MissingRoutingArraysStopWithCode60)
{
    Control();
    struct Case
    {
        std::function<void(RoutingIrrigationView&)> drop;  // the array routing does not have
        std::string detail;
    };
    const Case cases[] = {
        {[](RoutingIrrigationView& v) { v.fromChannels = nullptr; },
         "\n(Adress of array maxirrig[] is NULL\n"},
        {[](RoutingIrrigationView& v) { v.fromReservoirs = nullptr; },
         "\n(Adress of array maxirrigFromReservoirs[] is NULL\n"},
        {[](RoutingIrrigationView& v) { v.targets = nullptr; },
         "if irrigation is modelled, also routing has to be modelled! \n(Adress of array routing-target is "
         "NULL)\n"},
        {[](RoutingIrrigationView& v) { v.areaShares = nullptr; },
         "if irrigation is modelled, also routing has to be modelled! \n(Adress of array abfrel is NULL)\n"},
    };
    for (const Case& c : cases)
    {
        auto m = Make();
        ClearScreen();
        RoutingIrrigationView arrays = fake_.View();
        c.drop(arrays);
        EXPECT_EQ(torvi_test::CodeOf([&] { m->SetRoutingArrays(arrays); }), 60) << c.detail;
        // the log shows the level apart from the text
        EXPECT_NE(Screen().find("if irrigation is modelled, also routing has to be modelled!"),
                  std::string::npos);
        EXPECT_NE(Screen().find(c.detail), std::string::npos) << Screen();
    }
}

TEST_F(IrrigationTest, EveryGridItReadsIsRequiredAtSetUp)
{
    Control();
    for (const char* label : {"precipitation", "irrigation_codes", "Max_Pumping", "irrigation_amounts",
                              "SB_1_grid", "SBLOW_grid", "SBHIGH_grid", "ETR2ETP", "root_depth1"})
    {
        GridStoreEntry* entry = nullptr;
        for (auto& e : store_)
            if (e.shortName == label) entry = &e;
        ASSERT_NE(entry, nullptr) << label;
        entry->shortName = "hidden";
        int error = 0;
        EXPECT_EQ(torvi_test::CodeOf([&] { irrigationclass m(&error, setup_, table_.data()); }), 33) << label;
        entry->shortName = label;
    }
}

TEST_F(IrrigationTest, SectionWithoutTheSecondTableStopsWith17)
{
    Section("irrigation", "1\n1440\ngw.stat 0\n");
    int error = 0;
    EXPECT_EQ(torvi_test::CodeOf([&] { irrigationclass m(&error, setup_, table_.data()); }), 17);
}

// Zone 1: column 1 irrigated from groundwater (20 mm, one cell capped at 5 mm
// by pumping), column 2 code 0 but for one cell watered with surface water;
// zone 2 partly irrigated from surface water.
// Both tables count every cell of a zone, with 0 where its water does not
// come from the table's source.
TEST_F(IrrigationTest, TablesCountEveryCellAndGroundwaterIsCappedByPumping)
{
    Control("gw.stat 2001\nsw.stat 2001\n");
    table_[1] = Dated(1, {1}, {20.0});
    table_[2] = Dated(2, {1}, {8.0});
    for (int r = 1; r <= kRows; ++r) codes_[r][1] = 1;
    pumping_[1][1] = 5.0;
    codes_[1][2] = 2;
    codes_[1][3] = 2;
    codes_[2][3] = 2;
    fake_.r[1] = 100.0;  // the reservoirs cover the demands
    fake_.r[2] = 100.0;
    auto m = Make();
    Wire(*m);
    m->RunStep(StepDate{24, 1, 6, 2020});
    EXPECT_EQ(amounts_[1][1], 5.0);
    EXPECT_EQ(amounts_[2][1], 20.0);
    EXPECT_EQ(amounts_[2][2], 0.0);
    EXPECT_EQ(amounts_[1][2], 8.0);
    EXPECT_EQ(amounts_[1][3], 8.0);
    EXPECT_EQ(amounts_[1][4], 0.0);
    EXPECT_EQ(precipitation_[1][1], 6.0);
    EXPECT_EQ(precipitation_[2][2], 1.0);
    EXPECT_EQ(precipitation_[1][3], 9.0);
    EXPECT_DOUBLE_EQ(m->View().groundwaterVolume, (5.0 + 3 * 20.0) / 1000.0 * 1e4);
    EXPECT_DOUBLE_EQ(m->View().surfaceVolume, 3 * 8.0 / 1000.0 * 1e4);
    // the reservoir share used goes back to routing
    EXPECT_DOUBLE_EQ(fake_.r[1], 1.0);
    EXPECT_DOUBLE_EQ(fake_.r[2], 2.0);
    const ZoneRecord* w = m->GetIrrigationWithdrawals();
    ASSERT_NE(w, nullptr);
    EXPECT_DOUBLE_EQ(w[2].f(2) / w[2].f(5), 2.0);
    EXPECT_DOUBLE_EQ(w[1].f(2) / w[1].f(5), 1.0);
    EXPECT_EQ(w[2].f(4), 0.5);
    m->Release();
    // date, zone 1, zone 2, total
    const std::vector<double> gw = LastRow(dir_ + "gw.stat");
    ASSERT_EQ(gw.size(), 7u);
    EXPECT_NEAR(gw[4], 65.0 / 8, 1e-6);  // the surface-water cell counts with 0
    EXPECT_NEAR(gw[5], 0.0, 1e-9);
    const std::vector<double> sw = LastRow(dir_ + "sw.stat");
    ASSERT_EQ(sw.size(), 7u);
    EXPECT_NEAR(sw[4], 1.0, 1e-6);
    EXPECT_NEAR(sw[5], 2.0, 1e-6);
    // totals over the 16 cells
    EXPECT_NEAR(gw[6], 65.0 / 16, 1e-6);
    EXPECT_NEAR(sw[6], 24.0 / 16, 1e-6);
}

// The shortage of two zones: zone 1 (10 mm demanded, no reservoir, 6 mm in
// its channel) drains into zone 2 (5 mm demanded, 2 mm in its reservoir, 8 mm
// in its channel). Zone 1 takes 6 mm, which leaves zone 2's channel
// 8 - 6 x 0.5 / 0.5 = 2 mm; zone 2 gets 2 mm from the reservoir and 2 mm from
// the channel. The cells get 6 and 4 mm.
TEST_F(IrrigationTest, ShortageScalesTheSurfaceWaterAmountsOfTwoZonesByHand)
{
    Control();
    table_[1] = Dated(2, {1}, {10.0});
    table_[2] = Dated(2, {1}, {5.0});
    Codes(1, 1);
    Codes(2, 2);
    fake_.m = {0, 6.0, 8.0};
    fake_.r = {0, 0.0, 2.0};
    auto m = Make();
    Wire(*m);
    m->RunStep(StepDate{24, 1, 6, 2020});
    for (int r = 1; r <= kRows; ++r)
    {
        EXPECT_NEAR(amounts_[r][1], 6.0, 1e-12);
        EXPECT_NEAR(amounts_[r][4], 4.0, 1e-12);
        EXPECT_NEAR(precipitation_[r][2], 7.0, 1e-12);
    }
    EXPECT_TRUE(m->View().supply.shortage);
    EXPECT_NEAR(fake_.m[1], 0.6, 1e-12);
    EXPECT_NEAR(fake_.m[2], 2.0 / 3.0, 1e-12);
    EXPECT_EQ(fake_.r[2], 2.0);
    const ZoneRecord* w = m->GetIrrigationWithdrawals();
    EXPECT_NEAR(w[1].f(2) / w[1].f(5), 6.0, 1e-12);
    EXPECT_NEAR(w[2].f(2) / w[2].f(5), 4.0, 1e-12);
    EXPECT_NEAR(m->View().surfaceVolume, (8 * 6.0 + 8 * 4.0) / 1000.0 * 1e4, 1e-9);
}

TEST_F(IrrigationTest, HourlyScheduleAndSoilMoistureRuleInTheModule)
{
    Control("gw.stat 0\nsw.stat 0\n", "60");
    table_[1] = Dated(1, {15}, {24.0}, 5);
    table_[2].method = 3;
    table_[2].origin = 1;
    Codes(1, 1);
    Codes(2, 2);
    auto m = Make();
    Wire(*m);
    double day = 0.0;
    for (int h = 1; h <= 24; ++h)
    {
        m->RunStep(StepDate{h, 15, 5, 2020});
        EXPECT_DOUBLE_EQ(amounts_[1][1], 1.0);
        day += amounts_[1][1];
        // SB_1 0.3 above SBLOW 0.2: no soil-moisture irrigation
        EXPECT_EQ(amounts_[1][3], 0.0);
    }
    EXPECT_DOUBLE_EQ(day, 24.0);
    m->RunStep(StepDate{1, 16, 5, 2020});
    EXPECT_EQ(amounts_[1][1], 0.0);
}

// The "[irrigation]" section of the storage content file: the amounts in
// progress of the soil-moisture rule and the soil state it decides on come
// back on a warm start, so that the next step goes on as the run that never
// stopped; a section naming a cell outside the catchment or a negative
// amount stops the set-up with 71, a missing one starts cold with a warning.
// At the end of a run the soil model releases its grids before irrigation
// writes its section: the section holds the soil state kept when the driver
// asked for it, not what the soil grids hold afterwards (freed memory in a
// real run).
TEST_F(IrrigationTest, WarmStartSectionHoldsTheSoilStateKeptBeforeTheSoilReleases)
{
    Control();
    table_[2].method = 3;
    table_[2].origin = 1;
    Codes(1, 2);
    double** water = nullptr;
    for (const auto& entry : store_)
        if (entry.shortName == "SB_1_grid") water = entry.data;
    ASSERT_NE(water, nullptr);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 2; ++c) water[r][c] = 0.25;
    auto m = Make();
    Wire(*m);
    m->ReadIrrigationStorage("storage.txt", 0);
    m->RunStep(StepDate{24, 1, 6, 2020});
    m->KeepSoilStateForStorage();
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) water[r][c] = -1.0;  // the soil's grids are gone
    m->Release();
    const std::string section = torvi_test::ReadTextFile(dir_ + "storage.txt");
    EXPECT_NE(section.find("\t0.25\t"), std::string::npos) << section;
    EXPECT_EQ(section.find("\t-1\t"), std::string::npos) << section;
}

TEST_F(IrrigationTest, WarmStartSectionCarriesTheIrrigationInProgress)
{
    Control();
    table_[2].method = 3;
    table_[2].origin = 1;
    Codes(1, 2);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) pumping_[r][c] = 1000.0;
    double** water = nullptr;
    for (const auto& entry : store_)
        if (entry.shortName == "SB_1_grid") water = entry.data;
    ASSERT_NE(water, nullptr);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 2; ++c) water[r][c] = 0.1;  // below SBLOW 0.2: irrigation starts
    auto first = Make();
    Wire(*first);
    first->ReadIrrigationStorage("storage.txt", 0);  // name kept, nothing read
    first->RunStep(StepDate{24, 1, 6, 2020});
    const double started = amounts_[1][1];
    EXPECT_NEAR(started, (0.4 - 0.1) * 0.5 * 1000.0, 1e-9);
    water[1][1] = 0.15;  // still dry: the amount in progress goes on
    first->Release();
    const std::string section = torvi_test::ReadTextFile(dir_ + "storage.txt");
    EXPECT_NE(section.find("[irrigation]"), std::string::npos);

    // a warm start from it: the same amount the next day, from the soil
    // state the section holds (0.15 as the run ended, not the grid's 0.3)
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) water[r][c] = 0.3;
    auto warm = Make();
    Wire(*warm);
    warm->ReadIrrigationStorage("storage.txt", 1);
    EXPECT_EQ(water[1][1], 0.15);
    warm->RunStep(StepDate{24, 2, 6, 2020});
    EXPECT_EQ(amounts_[1][1], started);
    warm->Release();

    // unsafe sections, and the largest values a section may hold: a root zone
    // of 0.5 m filled from dry to saturation in a daily step is 500 mm
    const struct
    {
        const char* cells;
        int code;
    } sections[] = {
        {"1 (cells)\n99\t1\t5\t0.3\t1(row, column", 71},                // no cell of the catchment
        {"1 (cells)\n1\t1\t-5\t0.3\t1(row, column", 71},                // a negative amount
        {"2 (cells)\n1\t1\t5\t0.3\t1(row\n1\t1\t5\t0.3\t1(row", 71},    // a cell twice
        {"1 (cells)\n1\t1\t5\t0.3\t1.01(row, column", 71},              // ETR above ETP
        {"1 (cells)\n1\t1\t5\t0.3\t1(row\n1\t2\t5\t0.3\t1(row", 71},    // more cells than counted
        {"1 (cells)\n1\t1\t500\t0.3\t1(row\n\n[snow_model]\n1\t2", 0},  // the limits themselves
    };
    for (const auto& c : sections)
    {
        torvi_test::WriteTextFile(
            dir_ + "bad.txt", "[irrigation]\n2 (number of subbasins)\n1\t0\n2\t0\n" + std::string(c.cells));
        auto m = Make();
        Wire(*m);
        EXPECT_EQ(torvi_test::CodeOf([&] { m->ReadIrrigationStorage("bad.txt", 1); }), c.code) << c.cells;
    }
    auto cold = Make();
    Wire(*cold);
    EXPECT_EQ(torvi_test::CodeOf([&] { cold->ReadIrrigationStorage("none.txt", 1); }), 0);

    // the channel water a stream owes survives the restart until routing gives it
    torvi_test::WriteTextFile(dir_ + "owed.txt", "[irrigation]\n2 (n)\n1\t0\n2\t2.5\n0 (cells)\n");
    auto owing = Make();
    Wire(*owing);
    std::vector<double> given(3, 0.0);
    RoutingIrrigationView withGiven = fake_.View();
    withGiven.given = given.data();
    owing->SetRoutingArrays(withGiven);
    owing->ReadIrrigationStorage("owed.txt", 1);
    owing->RunStep(StepDate{24, 2, 6, 2020});
    EXPECT_EQ(owing->Owed(2), 2.5);
}

// A section that no run writes stops the warm start with 71, naming the
// file, the line and what it holds where something else is due.
TEST_F(IrrigationTest, WarmStartRefusesOnlyWhatNoRunWritesNamingTheLine)
{
    Control();
    table_[2].method = 3;
    table_[2].origin = 2;
    Codes(1, 2);
    const std::string head = "[irrigation]\n2 (number of subbasins)\n1\t0\n2\t0\n";
    const std::string cell = "\t5\t0.3\t1(row, column, irrigation in progress)\n";
    const struct
    {
        const char* name;
        std::string text;  // the section (with `head`: the owed water on lines 3 and 4)
        const char* message;
    } cases[] = {
        {"outside the catchment", head + "1 (cells)\n1\t5" + cell,
         "irrigated cell 1: row 1, column 5 is no cell of the catchment in bad.txt, line 6"},
        {"beyond the grid", head + "1 (cells)\n99\t1" + cell,
         "irrigated cell 1: row 99, column 1 is no cell of the catchment in bad.txt, line 6"},
        {"listed twice", head + "2 (cells)\n1\t1" + cell + "1\t1" + cell,
         "irrigated cell 2 of row 1, column 1: listed twice in bad.txt, line 7"},
        {"negative", head + "1 (cells)\n1\t1\t-5\t0.3\t1(row)\n",
         "irrigation in progress of row 1, column 1: -5, a negative amount in bad.txt, line 6"},
        {"not a number", head + "1 (cells)\n1\t1\tnan\t0.3\t1(row)\n",
         "irrigation in progress of row 1, column 1: nan in bad.txt, line 6 is outside"},
        {"infinite", head + "1 (cells)\n1\t1\t5\t0.3\tinf(row)\n",
         "ratio of real to potential transpiration of row 1, column 1: inf in bad.txt, line 6 is outside"},
        {"no number", head + "1 (cells)\n1\t1\t5\t(row)\n",
         "root-zone water content of row 1, column 1: no number in \"1\t1\t5\" in bad.txt, line 6"},
        // a count one too high: the list ends at the next section or at the
        // end of the file, and the count's line is named
        {"count one too high", head + "2 (number of irrigated cells)\n1\t1" + cell + "\n[snow_model]\n1\t2\n",
         "number of irrigated cells: 2 cells counted, but 1 cell lines follow before the next section "
         "\"[snow_model]\" on line 8 in bad.txt, line 5"},
        {"count one too high at the end", head + "3 (number of irrigated cells)\n1\t1" + cell + "1\t2" + cell,
         "number of irrigated cells: 3 cells counted, but 2 cell lines follow before the end of the file "
         "in bad.txt, line 5"},
        {"count one too low", head + "1 (number of irrigated cells)\n1\t1" + cell + "1\t2" + cell,
         "number of irrigated cells: more cells are listed than the 1 counted, line 7 holds one more, "
         "\"1\t2\t5\t0.3\t1\" in bad.txt, line 5"},
        {"subbasins", "[irrigation]\n3 (number of subbasins)\n",
         "number of subbasins: 2 expected (the subbasins of this run), found \"3\" in bad.txt, line 2"},
    };
    for (const auto& c : cases)
    {
        torvi_test::WriteTextFile(dir_ + "bad.txt", c.text);
        auto m = Make();
        Wire(*m);
        ClearScreen();
        EXPECT_EQ(torvi_test::CodeOf([&] { m->ReadIrrigationStorage("bad.txt", 1); }), 71) << c.name;
        std::string expected = c.message;
        expected.insert(expected.find("bad.txt"), dir_);
        EXPECT_NE(Screen().find("(irrigation) error in storage file content reading " + expected),
                  std::string::npos)
            << c.name << "\n"
            << Screen();
    }
}

// Between two runs of a chain a user may take fields out of the irrigation
// grid, stop irrigating a crop or change a crop's rule. The warm start goes
// on: the water in progress that the present rule does not continue is
// dropped, one above what a step of the rule brings is capped there, and a
// WARNING says how much and where it goes. What the first step applies, and
// the tables count, is then what the present rule gives. Before, each of
// these stopped the set-up with code 71.
TEST_F(IrrigationTest, WarmStartAfterAChangeOfIrrigationDropsOrCapsTheWaterInProgress)
{
    Control();
    const struct
    {
        const char* name;
        int method;         // of the rule of the cell in row 1, column 1 (-1: no irrigation type)
        double inProgress;  // in the storage file, mm
        double applied;     // on 2 June, mm
        const char* warning;
        const char* storedMethod = "";  // the method column of the cell's line (none: an earlier version)
    } cases[] = {
        // the cells whose water in progress is dropped: not the listed cell
        // without water in progress (before, a cell taken out of the grid
        // counted with 0 m3, one of a crop no longer irrigated did not)
        {"taken out of the irrigation grid", -1, 37.5, 0.0,
         "1 cells without an irrigation type or with a rule that does not irrigate: 375 m3 in progress "
         "dropped (at most 37.5 mm on a cell)"},
        {"taken out without water in progress", -1, 0.0, 0.0, nullptr},
        {"no longer irrigated", 0, 37.5, 0.0,
         "1 cells without an irrigation type or with a rule that does not irrigate: 375 m3 in progress "
         "dropped (at most 37.5 mm on a cell)"},
        // a dated rule of 30 mm on 2 June: its schedule goes on
        {"soil-moisture rule changed to dates", 1, 37.5, 30.0,
         "1 cells of a dated rule with more in progress than a step of their schedule brings: 375 m3 "
         "in progress dropped (at most 37.5 mm on a cell), their schedules go on"},
        // a root zone of 0.5 m: a daily step brings at most 500 mm; still dry, it goes on with them
        {"soil-moisture rule above its step", 3, 600.0, 500.0,
         "1 cells of a soil-moisture or transpiration rule with more in progress than a step of their rule "
         "brings: 1000 m3 in progress dropped (at most 600 mm on a cell), the rest goes on as the most a "
         "step of their rule brings"},
        {"soil-moisture rule unchanged", 3, 37.5, 37.5, nullptr},
        {"soil-moisture rule unchanged, its method stored", 3, 37.5, 37.5, nullptr, "\t3"},
        // the last date's 37.5 mm is no irrigation in progress of the new
        // rule: the dry root zone (0.1, below 0.2) is filled to 0.4 over 0.5 m
        // as a fresh soil-moisture rule does (before: 37.5 mm went on, without WARNING)
        {"dated rule changed to soil moisture", 3, 37.5, 150.0,
         "1 cells of a soil-moisture or transpiration rule that was a dated rule (its amount of the last "
         "date): 375 m3 in progress dropped (at most 37.5 mm on a cell), their rules decide anew, from the "
         "soil moisture (method 3) or from the ratio of real to potential evapotranspiration (method 4)",
         "\t1"},
    };
    for (const auto& c : cases)
    {
        table_[2] = Dated(2, {2}, {30.0});
        if (c.method >= 0) table_[2].method = c.method;
        Codes(1, c.method >= 0 ? 2 : 0);
        torvi_test::WriteTextFile(dir_ + "changed.txt",
                                  "[irrigation]\n2 (number of subbasins)\n1\t0\n2\t0\n2 (cells)\n1\t1\t" +
                                      ExactText(c.inProgress) + "\t0.1\t1" + c.storedMethod +
                                      "(row, column)\n1\t2\t0\t0.1\t1" + c.storedMethod + "(row)\n");
        auto m = Make();
        Wire(*m);
        fake_.r = {0, 1000.0, 1000.0};  // the reservoir gives what is asked
        ClearScreen();
        EXPECT_EQ(torvi_test::CodeOf([&] { m->ReadIrrigationStorage("changed.txt", 1); }), 0) << c.name;
        const std::string screen = Screen();
        if (c.warning)
        {
            EXPECT_NE(screen.find("irrigation: storage content file " + dir_ + "changed.txt"),
                      std::string::npos)
                << c.name << "\n"
                << screen;
            EXPECT_NE(screen.find(c.warning), std::string::npos) << c.name << "\n" << screen;
            EXPECT_NE(
                screen.find("The dropped water is not applied and not taken from its source (wells, "
                            "reservoirs or streams): it enters neither the precipitation nor the tables "
                            "gw.stat and sw.stat, so the water balance still closes"),
                std::string::npos)
                << c.name << "\n"
                << screen;
        }
        else
            EXPECT_EQ(screen.find("WARNING"), std::string::npos) << c.name << "\n" << screen;
        for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= 4; ++col) precipitation_[r][col] = 1.0;
        m->RunStep(StepDate{24, 2, 6, 2020});
        EXPECT_NEAR(amounts_[1][1], c.applied, 1e-9) << c.name;
        // what the cell gets is what its table counts, the water from the reservoir
        EXPECT_NEAR(precipitation_[1][1], 1.0 + c.applied, 1e-9) << c.name;
        double applied = 0.0;  // m3 over the cells of 100 m
        for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= 4; ++col) applied += amounts_[r][col] * 10.0;
        EXPECT_NEAR(m->View().surfaceVolume, applied, 1e-6) << c.name;
        m->Release();
    }
}

const char* kTen = " = 2 = 4 = 2 = 10 = 1.5 = 25 = 12 = 0.004 = 2000 = 10";

// Irrigation and discharge routing together: zone 1 (subbasin 1 with a
// reservoir) drains into zone 2 (subbasin 2, the outlet). Surface water only;
// the amounts change from day to day, so routing must take each step's own
// withdrawals (it rewrites the records in place, irrigation refills them).
class IrrigationRoutingBalance : public IrrigationTest
{
protected:
    // From day `dryFrom` on (0: never) both zones give no more runoff. Steps
    // from day `firstDay_`; with `readFrom_` a warm start from that storage
    // content file, with `writeTo_` the routing and irrigation sections
    // written there at the end.
    void Run(int steps, double reservoirVolume, int reservoirSubbasin = 1, int dryFrom = 0)
    {
        table_[1] = Dated(2, {2, 3, 4, 5, 6, 7}, {3.0, 9.0, 1.0, 40.0, 4.0, 0.0});
        table_[2] = Dated(2, {2, 3, 4, 5, 6, 7}, {2.0, 0.5, 6.0, 3.0, 30.0, 5.0});
        if (noRule_) table_[1].method = table_[2].method = 0;
        Codes(1, 1);
        Codes(2, 2);
        codes_[4][2] = 0;  // one cell without irrigation
        const std::string reservoir =
            "  SP 1 file = sp1.out V0 = " + std::to_string(reservoirVolume) + " C0 = 0\n";
        WriteControl(
            "[irrigation]\n" + std::to_string(irrigationSwitch_) + "\n" + std::to_string(stepMinutes_) +
            "\ngw.stat 0\nsw.stat 0\n" + "[routing_model]\n1 flow control\n" + std::to_string(stepMinutes_) +
            " minutes\n" +
            "10 3000 50 2 qspec range, intervals, sub-steps\nQout.txt 2001\nnone.txt\n0\n0 Zeitoffset\n"
            "TG 1 = 0.08 = 1\n" +
            (reservoirSubbasin == 1 ? reservoir : "") + "TG 2 = 0.16 = 1\n  OL 1" + kTen + "\n" +
            (reservoirSubbasin == 2 ? reservoir : "") +
            "end of the descriptions\n"
            "[abstraction_rule_reservoir_1]\n2\n0 0\n1e7 100\n"
            "[output_interval]\n1\n0\n1 unit\n");
        auto irrigation = Make();
        int error = 0;
        CommonSetup routingSetup = setup_;
        routingSetup.start = StepDate{24, firstDay_, 6, 2020};
        routingSetup.end = routingSetup.start;
        const int readFlag = readFrom_.empty() ? 0 : 1;
        const std::string storage = readFrom_.empty() ? writeTo_ : readFrom_;
        // the channels' water level-discharge tables and the storage content
        // file go to the working folder
        torvi_test::WorkingDirectory inScratch(dir_);
        abflussmodellklasse routing(&error, routingSetup, "routing_model", 0, nullptr, readFlag);
        ASSERT_EQ(error, 0);
        ASSERT_EQ(routing.SubbasinCount(), 2);
        std::vector<double> runoff{0, 2.0, 1.0};
        double* qg[1] = {runoff.data()};
        routing.SetQg(SubbasinRunoffView(qg, 0, 0, nullptr));
        routing.InitLakeModel(false);
        routing.InitialiseNetwork();
        // as the driver: irrigation's state first, then its withdrawals to routing
        if (!storage.empty()) irrigation->ReadIrrigationStorage(storage.c_str(), readFlag);
        routing.SetIrrigationWithdrawals(irrigation->GetIrrigationWithdrawals());
        routing.SetRiverflowTable(nullptr);
        routing.ReadRoutingStorage(storage.empty() ? nullptr : storage.c_str(), readFlag);
        routing.SetInitialised(1);
        irrigation->SetRoutingArrays(routing.ArraysForIrrigation());

        const double zoneArea = 0.08;  // km2
        // the water owed at a warm start was applied before it
        double appliedSum = 0.0, givenSum = -(irrigation->Owed(1) + irrigation->Owed(2)) * zoneArea * 1000.0;
        const int perDay = 1440 / stepMinutes_;
        for (int n = (firstDay_ - 1) * perDay + 1; n <= steps; ++n)
        {
            const int day = 1 + (n - 1) / perDay, hour = 24 / perDay * ((n - 1) % perDay + 1);
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 4; ++c) precipitation_[r][c] = 0.0;
            if (dryFrom > 0 && day >= dryFrom) runoff = {0.0, 0.0, 0.0};
            if (wetFrom_ > 0 && day >= wetFrom_) runoff = {0.0, 2.0, 1.0};
            const double owedBefore = irrigation->Owed(1) + irrigation->Owed(2);
            irrigation->RunStep(StepDate{hour, day, 6, 2020});
            routing.RunStep(StepDate{hour, day, 6, 2020});
            const ZoneRecord* w = irrigation->GetIrrigationWithdrawals();
            // routing's net channel withdrawals (mm over each zone) and the
            // reservoir's irrigation volume
            const double channels = w ? (w[1].f(2) + w[2].f(2)) * zoneArea * 1000.0 : 0.0;
            // routing books the reservoir's share through its m3/s conversion,
            // whose factor 16.6666667 (1000/60 rounded) adds 2e-9 of the volume:
            // the one term that does not close to 1e-9, taken out here
            const double reservoirs = routing.Subbasin(reservoirSubbasin)
                                          .Reservoirs()[1]
                                          .Terms()
                                          .volume[routing::ReservoirTerms::kIrrigation] /
                                      (16.6666667 * 0.06);
            const double applied = irrigation->View().surfaceVolume;
            double onCells = 0.0;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 4; ++c) onCells += precipitation_[r][c] * 10.0;  // mm x 1e4 m2 / 1000
            EXPECT_NEAR(onCells, applied, 1e-9 * std::max(1.0, applied)) << "day " << day;
            // what the streams gave, and what they owe after this step
            const double* given = routing.GetIrrigationGiven();
            const double fromStreams = (given[1] + given[2]) * zoneArea * 1000.0;
            const double owed = (irrigation->Owed(1) + irrigation->Owed(2)) * zoneArea * 1000.0;
            appliedSum += applied;
            givenSum += fromStreams + reservoirs;
            given_.push_back(fromStreams);
            reservoirsTotal_ += reservoirs;
            EXPECT_NEAR(appliedSum, givenSum + owed, 1e-9 * std::max(1.0, appliedSum)) << "day " << day;
            if (owed == 0.0 && owedBefore == 0.0)
            {
                EXPECT_NEAR(channels + reservoirs, applied, 1e-9 * std::max(1.0, applied))
                    << "day " << day << ": channels " << channels << " m3, reservoir " << reservoirs << " m3";
            }
            owedMost_ = std::max(owedMost_, owed);
            if (day >= 2) usedReservoir_ = usedReservoir_ || reservoirs > 0.0;
            if (day >= 2) usedChannels_ = usedChannels_ || channels > 0.0;
            if (day >= 2) appliedTotal_ += applied;
            if (day >= 2) shortage_ = shortage_ || irrigation->View().supply.shortage;
            applied_.push_back(applied);
            owed_.push_back(owed);
        }
        // routing writes the storage content file, irrigation adds its section
        routing.Release();
        irrigation->Release();
    }
    int firstDay_ = 1;
    int wetFrom_ = 0;               // from this day on (0: never) the runoff is back after `dryFrom`
    int irrigationSwitch_ = 1;      // the flow control parameter of "[irrigation]"
    bool noRule_ = false;           // both crops at method 0: irrigated by no rule
    std::vector<double> given_;     // per step from the first: m3 the streams gave
    double reservoirsTotal_ = 0.0;  // m3 the reservoir gave
    std::string readFrom_, writeTo_;
    std::vector<double> applied_, owed_;  // per step from the first: m3 applied, m3 owed after it
    int stepMinutes_ = 1440;
    bool usedReservoir_ = false, usedChannels_ = false, shortage_ = false;
    double appliedTotal_ = 0.0, owedMost_ = 0.0;
};

TEST_F(IrrigationRoutingBalance, BalanceOfSurfaceWaterAppliedAndTakenEveryStep)
{
    Run(7, 2000.0);
    EXPECT_TRUE(usedReservoir_);
    EXPECT_TRUE(usedChannels_);
    EXPECT_TRUE(shortage_);
    EXPECT_GT(appliedTotal_, 100.0);
}

TEST_F(IrrigationRoutingBalance, BalanceWithAFullReservoir)
{
    Run(7, 1.0e6);
    EXPECT_TRUE(usedReservoir_);
    EXPECT_GT(appliedTotal_, 100.0);
}

TEST_F(IrrigationRoutingBalance, BalanceWithTheReservoirInTheOutletSubbasin)
{
    Run(7, 2000.0, 2);
    EXPECT_TRUE(usedReservoir_);
    EXPECT_TRUE(usedChannels_);
}

// Hourly steps: the daily amounts spread over the hours, the same balance.
TEST_F(IrrigationRoutingBalance, BalanceOnHourlySteps)
{
    stepMinutes_ = 60;
    Run(24 * 4, 2000.0, 2);
    EXPECT_TRUE(usedReservoir_);
    EXPECT_TRUE(usedChannels_);
    EXPECT_GT(appliedTotal_, 10.0);
}

// The streams run dry on day 4: irrigation decided on day 3's runoff and
// applies day 4's amounts before routing finds no water. Before, routing
// booked the whole withdrawal and handed the tributary a negative inflow;
// the fields got 361 m3 the streams never gave. Now the streams give what
// they hold, the rest is owed and the fields' water equals the water given
// plus the water owed, step by step.
TEST_F(IrrigationRoutingBalance, BalanceWhenTheStreamsRunDry)
{
    Run(7, 2000.0, 1, 4);
    EXPECT_TRUE(usedChannels_);
    EXPECT_GT(owedMost_, 1.0);  // m3
    std::cout << "most channel water owed " << owedMost_ << " m3\n";
}

// Warm started on day 5, after the streams ran dry on day 4 and owe the
// fields water, irrigation and routing go on as the run that never stopped:
// the section holds the water owed as the next step settles it (what the
// last step asked less what routing gave in it). Before, it held the amount
// settled at the start of the last step, before that step asked and routing
// gave.
TEST_F(IrrigationRoutingBalance, WarmStartWhileTheStreamsOweWaterEqualsTheContinuousRun)
{
    Run(7, 2000.0, 1, 4);
    const std::vector<double> applied = applied_, owed = owed_;
    ASSERT_EQ(applied.size(), 7u);
    applied_.clear();
    owed_.clear();
    writeTo_ = "owing.txt";
    Run(4, 2000.0, 1, 4);
    ASSERT_GT(owed_.back(), 1.0);  // m3 owed when the run stops
    EXPECT_EQ(owed_.back(), owed[3]);
    applied_.clear();
    owed_.clear();
    writeTo_.clear();
    readFrom_ = "owing.txt";
    firstDay_ = 5;
    Run(7, 2000.0, 1, 4);
    ASSERT_EQ(applied_.size(), 3u);
    for (std::size_t i = 0; i < applied_.size(); ++i)
    {
        EXPECT_NEAR(applied_[i], applied[4 + i], 1e-9 * (1.0 + applied[4 + i])) << "day " << 5 + i;
        EXPECT_NEAR(owed_[i], owed[4 + i], 1e-9 * (1.0 + owed[4 + i])) << "day " << 5 + i;
    }
}

// Irrigation switched off for a warm start while the streams still owe the
// fields of the earlier run: the streams give that water all the same, as a
// warm start with irrigation on and no crop irrigated does, step by step, and
// the water the fields got in the first run equals what the streams and the
// reservoir gave over both runs. The reservoir gives nothing. While the
// streams stay dry the water stays owed and goes to the storage content file.
// Before, the section was not read with irrigation off: the owed water stayed
// in the streams.
TEST_F(IrrigationRoutingBalance, BalanceWhenIrrigationIsSwitchedOffWhileTheStreamsOweWater)
{
    writeTo_ = "owing.txt";
    Run(4, 2000.0, 1, 4);
    const double owed = owed_.back();
    ASSERT_GT(owed, 1.0);  // m3
    const std::string storage = torvi_test::ReadTextFile(dir_ + "owing.txt");
    writeTo_.clear();
    readFrom_ = "owing.txt";
    firstDay_ = 5;
    const auto warmStart = [&](int irrigationSwitch, bool noRule, int wetFrom)
    {
        torvi_test::WriteTextFile(dir_ + "owing.txt", storage);
        irrigationSwitch_ = irrigationSwitch;
        noRule_ = noRule;
        wetFrom_ = wetFrom;
        given_.clear();
        owed_.clear();
        reservoirsTotal_ = 0.0;
        Run(6, 2000.0, 1, 4);
    };
    // the runoff back on day 5: the streams give what they owe
    warmStart(1, true, 5);
    const std::vector<double> givenWithoutRule = given_;
    ClearScreen();
    warmStart(0, false, 5);
    // the water in progress of day 4 is dropped, with the WARNING of a crop no longer irrigated
    EXPECT_NE(Screen().find("15 cells while irrigation is switched off in this run: 550 m3 in progress "
                            "dropped (at most 6 mm on a cell)"),
              std::string::npos)
        << Screen();
    EXPECT_NE(Screen().find("it enters neither the precipitation nor any irrigation table, so the water "
                            "balance still closes; the channel water the streams owe is still taken"),
              std::string::npos)
        << Screen();
    ASSERT_EQ(given_.size(), 2u);
    for (std::size_t i = 0; i < given_.size(); ++i)
        EXPECT_NEAR(given_[i], givenWithoutRule[i], 1e-12) << "day " << 5 + i;
    EXPECT_NEAR(given_[0] + given_[1], owed, 1e-9 * owed);
    EXPECT_EQ(owed_.back(), 0.0);
    EXPECT_EQ(reservoirsTotal_, 0.0);
    // the streams still dry: the water stays owed, for the run after
    warmStart(0, false, 0);
    EXPECT_NEAR(owed_.back() + given_[0] + given_[1], owed, 1e-9 * owed);
    EXPECT_GT(owed_.back(), 0.0);
    const std::string written = torvi_test::ReadTextFile(dir_ + "owing.txt");
    EXPECT_NE(written.find("[irrigation]\n2 (number of subbasins)\n"), std::string::npos) << written;
    EXPECT_NE(written.find("0 (number of irrigated cells)"), std::string::npos) << written;
}

}  // namespace
