// Routing subbasin: outlet phases, elements in series, inflows, area check,
// riverflow records, state record and the balance of a whole subbasin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <type_traits>

#include "kernel/modelobj.h"
#include "kernel/riverlinks.h"
#include "routing/routunits.h"
#include "routing/subbasin.h"
#include "routing_fixture.h"

namespace
{
using routing::routingclass;

using routingtest::File;

routing::ChannelParameters Steady(double length, double area)
{
    routing::ChannelParameters p;
    p.kMain = 3;
    p.kFlood = 6;
    p.widthMain = 8;
    p.widthFlood = 40;
    p.depthMain = 50;  // never floods
    p.manningMain = 30;
    p.manningFlood = 10;
    p.slope = 0.002;
    p.length = length;
    p.area = area;
    return p;
}

// Hourly date of step n (n = 1: 1 January 2001, 1 h).
StepDate Hour(int n)
{
    StepDate d{(n - 1) % 24 + 1, 1 + (n - 1) / 24, 1, 2001};
    return d;
}

class SubbasinTest : public torvi_test::RoutingTest
{
protected:
    // zones 1 and 2 drain into subbasin 3; 30 km2 in all, one inflow slot
    void Arrays(int S, int tracers = 0) { MakeArrays(3, 1, tracers, S, {30, 1.0 / 3, 1.0 / 3, 1.0 / 3}); }
    std::unique_ptr<routingclass> Make(routing::SubbasinCounts counts, double area = 30.0)
    {
        std::vector<routing::ReservoirTracer> tracers(arrays_.tracers + 1);
        for (int k = 1; k <= arrays_.tracers; ++k) tracers[k].name = "t" + std::to_string(k);
        return std::make_unique<routingclass>(log_.get(), &arrays_, 3, 60.0, counts, area, 1.0, tracers, dir_,
                                              dir_, 0);
    }
    File Control(const std::string& text)
    {
        return File(std::fopen(scratch_.Write("control.txt", text).c_str(), "r"));
    }
    void Step(routingclass& sub, int n, const std::vector<double>& zoneRunoff)
    {
        for (int z = 1; z <= 3; ++z) arrays_.qgRouting[0][z] = zoneRunoff[z];
        const StepDate d = n > 0 ? Hour(n) : StepDate{};
        if (n > 0) sub.ReadExternalInflows(d);
        arrays_.CopyToSubsteps(1, 4);
        sub.RouteStep(d);
    }
    // A subbasin with two tributary channels, a constant inflow, an abstraction
    // and a reservoir, as the state records are written and read with.
    std::unique_ptr<routingclass> StateSubbasin(int tracers)
    {
        Arrays(2, tracers);
        arrays_.Resize(3, 2, tracers, 2);
        auto sub = Make({1, 1, 1, 1, 1});
        sub->Channels().SetChannelParams(1, 1, {}, 2, 0, Steady(9000, 10), 1, 2000, 8);
        sub->Channels().SetChannelParams(2, 2, {}, 2, 0, Steady(7000, 10), 1, 2000, 8);
        sub->SetZulaufModus(3, 2, routing::kInflowConstant, "", 0, 1.5, 0, {1, 1, 1, 2001});
        sub->Channels().SetChannelParams(3, 2, {}, 2, 0, Steady(5000, 4), 1, 2000, 8);
        sub->SetAblaufModus(4, "AL 1 = intern 0 0.5 1 mm", 2, {1, 1, 1, 2001});
        sub->SetSpeicherParams(5, "SP 1 file = sp1.out V0 = 1e5 C0 = 1 1", 2);
        File control = Control("[abstraction_rule_reservoir_1]\n2\n0 0\n1e7 10\n");
        sub->PrepareReservoirs(control.get(), {1, 1, 1, 2001});
        sub->CheckSubbasinArea();
        return sub;
    }
    // The record of a fresh StateSubbasin(1) as the storage file holds it.
    std::string WrittenStateRecord()
    {
        auto sub = StateSubbasin(1);
        sub->Channels().LinkSharedArrays();
        arrays_.CopyToSubsteps(1, 5);
        sub->Channels().InitialiseChannels();
        {
            File out(std::fopen(scratch_.File("state.txt").c_str(), "w"));
            sub->WriteSubbasinState(out.get());
        }
        return torvi_test::ReadTextFile(scratch_.File("state.txt"));
    }

    std::string InflowTable(int rows, double value, int missingRow = -1)
    {
        std::string t = "YY MM DD HH Q\n";
        for (int n = 1; n <= rows; ++n)
        {
            if (n == missingRow) continue;
            const StepDate d = Hour(n);
            t += std::to_string(d.year) + " 1 " + std::to_string(d.day) + " " + std::to_string(d.hour) + " " +
                 (n == 3 ? std::string("-9999") : std::to_string(value + 0.01 * n)) + "\n";
        }
        return scratch_.Write("inflow.txt", t);
    }
};

// The subbasin takes the step's date whole: four loose numbers, in whatever
// order, make no date.
TEST(SubbasinStepDate, TakenWhole)
{
    static_assert(std::is_invocable_v<decltype(&routingclass::RouteStep), routingclass&, const StepDate&>);
    static_assert(
        !std::is_invocable_v<decltype(&routingclass::RouteStep), routingclass&, int, int, int, int>);
    static_assert(!std::is_invocable_v<decltype(&routingclass::ReadExternalInflows), routingclass&, int, int,
                                       int, int>);
}

TEST_F(SubbasinTest, OutletPassesWithoutElements)
{
    Arrays(2);
    auto sub = Make({1, 0, 0, 0, 0});
    sub->Channels().SetChannelParams(1, 1, {}, 2, 0, Steady(100, 10), 500, 500, 4);
    sub->CheckSubbasinArea();
    for (int z = 1; z <= 3; ++z) arrays_.qgRouting[0][z] = 1.0;
    sub->Channels().LinkSharedArrays();
    arrays_.CopyToSubsteps(1, 4);
    sub->Channels().InitialiseChannels();
    Step(*sub, 1, {0, 1.0, 1.0, 1.0});
    // own zone 1/2 of the area and channel 1/2, both 1 mm: 1 mm at the outlet
    EXPECT_NEAR(arrays_.qgRouting[0][3], 1.0, 1e-12);
    EXPECT_NEAR(arrays_.qgSubsteps[0][2][3], 1.0, 1e-12);
}

TEST_F(SubbasinTest, ElementsWithoutChannelRouteTheOwnRunoff)
{
    Arrays(1);
    auto sub = Make({0, 0, 0, 1, 0}, 10.0);
    sub->SetAblaufModus(1, "AL 1 = extern ab1.out 0 1 0.5 mm", 1, {1, 1, 1, 2001});
    sub->CheckSubbasinArea();
    sub->Channels().LinkSharedArrays();
    sub->Channels().InitialiseChannels();
    Step(*sub, 1, {0, 0, 0, 2.0});
    EXPECT_NEAR(arrays_.qgRouting[0][3], 1.5, 1e-12);
    // more than the outlet holds: the outlet stays at 0, never below
    auto greedy = Make({0, 0, 0, 2, 0}, 10.0);
    greedy->SetAblaufModus(1, "AL 1 = extern ab1.out 0 1 5 mm", 1, {1, 1, 1, 2001});
    greedy->SetAblaufModus(2, "AL 2 = extern ab2.out 0 1 5 mm", 1, {1, 1, 1, 2001});
    Step(*greedy, 1, {0, 0, 0, 2.0});
    EXPECT_GE(arrays_.qgRouting[0][3], 0.0);
    EXPECT_GE(arrays_.qgSubsteps[0][1][3], 0.0);
}

// A negative inflow (a transfer out of the subbasin) takes at most the water
// at the outlet, and an abstraction at most the water of each routing
// sub-step: the outlet never goes below 0 (a negative inflow once left it at
// -0.52 mm and took the water of the subbasins downstream), and what the
// record asked beyond the river's water is counted for the run's WARNING.
TEST_F(SubbasinTest, ARecordAskingMoreThanTheRiverCarriesIsCutAndCounted)
{
    Arrays(2);
    // -2 m3/s over the outlet's 10 km2 in an hour is 0.72 mm; the own zone gives 0.2 mm
    auto sub = Make({0, 0, 1, 0, 0}, 10.0);
    sub->SetZulaufModus(1, 1, routing::kInflowConstant, "", 0, -2.0, 0, {1, 1, 1, 2001});
    sub->Channels().SetChannelParams(1, 1, {}, 2, 0, Steady(1000, 4), 1, 2000, 8);
    sub->CheckSubbasinArea();
    sub->Channels().LinkSharedArrays();
    arrays_.CopyToSubsteps(1, 4);
    sub->Channels().InitialiseChannels();
    for (int n = 0; n <= 3; ++n)  // the initialisation pass counts nothing
    {
        Step(*sub, n, {0, 0, 0, 0.2});
        EXPECT_EQ(arrays_.qgRouting[0][3], 0.0) << n;
        for (int k = 1; k <= 2; ++k) EXPECT_EQ(arrays_.qgSubsteps[0][k][3], 0.0) << n;
    }
    std::vector<routing::RiverShortfall> cut = sub->Shortfalls();
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].source, "inflow ZL 1 (constant -2 m3/s)");
    EXPECT_EQ(cut[0].first.day, 1);
    EXPECT_EQ(cut[0].first.hour, 1);
    EXPECT_NEAR(cut[0].volume, 3 * (0.72 - 0.2) * 10.0 * 1000.0, 1e-6);

    // a positive inflow is routed whole, and nothing is cut
    Arrays(2);
    auto in = Make({0, 0, 1, 0, 0}, 10.0);
    in->SetZulaufModus(1, 1, routing::kInflowConstant, "", 0, 2.0, 0, {1, 1, 1, 2001});
    in->Channels().SetChannelParams(1, 1, {}, 2, 0, Steady(1000, 4), 1, 2000, 8);
    in->CheckSubbasinArea();
    in->Channels().LinkSharedArrays();
    arrays_.CopyToSubsteps(1, 4);
    in->Channels().InitialiseChannels();
    Step(*in, 1, {0, 0, 0, 0.2});
    EXPECT_NEAR(arrays_.qgRouting[0][3], 0.92, 1e-9);
    EXPECT_TRUE(in->Shortfalls().empty());

    // 0.25 mm taken from sub-steps of 0.1 and 0.5 mm: the first gives its 0.1
    Arrays(2);
    auto ab = Make({0, 0, 0, 1, 0}, 10.0);
    ab->SetAblaufModus(1, "AL 1 = extern ab1.out 0 1 0.25 mm", 2, {1, 1, 1, 2001});
    ab->CheckSubbasinArea();
    ab->Channels().LinkSharedArrays();
    ab->Channels().InitialiseChannels();
    arrays_.qgRouting[0][3] = 0.3;
    arrays_.qgSubsteps[0][1][3] = 0.1;
    arrays_.qgSubsteps[0][2][3] = 0.5;
    ab->RouteStep(Hour(1));
    EXPECT_EQ(arrays_.qgSubsteps[0][1][3], 0.0);
    EXPECT_NEAR(arrays_.qgSubsteps[0][2][3], 0.25, 1e-12);
    cut = ab->Shortfalls();
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].source, "abstraction AL 1 (recorded in " + dir_ + "ab1.out)");
    EXPECT_NEAR(cut[0].volume, 0.15 / 2 * 10.0 * 1000.0, 1e-6);
}

TEST_F(SubbasinTest, ReservoirsInSeriesAndTheLastTakesIrrigation)
{
    Arrays(1);
    auto sub = Make({0, 0, 0, 0, 2}, 10.0);
    sub->SetSpeicherParams(1, "SP 1 file = sp1.out V0 = 1e5 C0 = 0", 1);
    sub->SetSpeicherParams(2, "SP 2 file = sp2.out V0 = 2e5 C0 = 0", 1);
    File control = Control(
        "[abstraction_rule_reservoir_1]\n2\n0 0\n1e7 100\n[abstraction_rule_reservoir_2]\n2\n0 0\n1e7 10\n");
    sub->PrepareReservoirs(control.get(), {1, 1, 1, 2001});
    std::vector<ZoneRecord> withdrawals(4);
    withdrawals[3].v[1] = 0.0;
    withdrawals[3].v[3] = 1.0 / 3;
    std::vector<std::vector<double>> maxirrig(1, std::vector<double>(6, 0.0)), fromRes = maxirrig;
    double* maxirrigRows[] = {maxirrig[0].data()};
    double* fromResRows[] = {fromRes[0].data()};
    std::vector<char> served(6, 0);
    fromRes[0][3] = routing::ToDepth(500.0 / 3600, 10, 60);  // irrigation took 500 m3 from the reservoir
    sub->SetIrrigation({withdrawals.data(), maxirrigRows, fromResRows, &served});
    sub->CheckSubbasinArea();
    sub->Channels().LinkSharedArrays();
    Step(*sub, 1, {0, 0, 0, 0.36});  // 1 m3/s over 10 km2
    const routing::Reservoir& r1 = sub->Reservoirs()[1];
    const routing::Reservoir& r2 = sub->Reservoirs()[2];
    EXPECT_NEAR(r1.Terms().rate[routing::ReservoirTerms::kInflow], 1.0, 1e-6);
    EXPECT_NEAR(r2.Terms().rate[routing::ReservoirTerms::kInflow], r1.outflow, 1e-6);
    EXPECT_EQ(r1.Terms().volume[routing::ReservoirTerms::kIrrigation], 0.0);
    EXPECT_NEAR(r2.Terms().volume[routing::ReservoirTerms::kIrrigation], 500.0, 1e-3);
    EXPECT_NEAR(fromRes[0][3], routing::ToDepth(r2.state[0] / 3600, 10, 60), 1e-12);
    EXPECT_NEAR(arrays_.qgRouting[0][3], routing::ToDepth(r2.outflow, 10, 60), 1e-12);
}

TEST_F(SubbasinTest, RiverflowRecords)
{
    Arrays(1, 1);
    auto sub = Make({1, 0, 0, 0, 0});
    sub->Channels().SetChannelParams(1, 1, {}, 1, 0, Steady(2000, 10), 1, 2000, 12);
    sub->CheckSubbasinArea();
    for (int z = 1; z <= 3; ++z) arrays_.qgRouting[0][z] = 0.5;
    arrays_.qgRouting[1][1] = 4.0;
    sub->Channels().LinkSharedArrays();
    arrays_.CopyToSubsteps(1, 4);
    sub->Channels().InitialiseChannels();
    std::vector<riverflow_table> records(4);
    std::memset(records.data(), 0, sizeof(riverflow_table) * records.size());
    records[1].flow_mm[2] = 99;  // beyond the tracer count: untouched
    records[1].infiltrationTaken = 7;
    sub->FillRiverflowTable(records.data(), 5);
    const riverflow_table& r = records[1];
    EXPECT_EQ(r.channelValue, 10.0);
    EXPECT_EQ(r.infiltrationTaken, 0.0);
    EXPECT_EQ(r.flow_mm[1], 4.0);
    EXPECT_EQ(r.flow_mm[2], 99.0);
    EXPECT_DOUBLE_EQ(r.flowm3s, routing::ToDischarge(0.5, 10, 60));
    int link[2];
    std::memcpy(link, &r.routingLinkStorage, sizeof link);
    EXPECT_EQ(link[0], 5);
    EXPECT_EQ(link[1], 1);
    EXPECT_DOUBLE_EQ(r.speed, sub->Channels().GetChannel(1).table.v[sub->Channels().WQTableRow(1, 0.5)]);
    // the soil model's exchange (m3/s) leaves the channel's runoff in the next step
    records[1].infiltrationTaken = routing::ToDischarge(0.2, 10, 60);
    records[1].spare = 3;
    Step(*sub, 1, {0, 0.5, 0.5, 0.5});
    EXPECT_NEAR(arrays_.qgSubsteps[0][1][1], 0.3, 1e-9);
    sub->UpdateRiverflowTable();
    EXPECT_EQ(records[1].infiltrationTaken, 0.0);
    EXPECT_EQ(records[1].spare, 0.0);
    EXPECT_DOUBLE_EQ(records[1].flowm3s, routing::ToDischarge(records[1].flow_mm[0], 10, 60));
}

TEST_F(SubbasinTest, ExternalInflows)
{
    Arrays(1);
    const std::string table = InflowTable(4, 2.0);
    auto sub = Make({0, 0, 1, 0, 0});
    sub->Channels().SetChannelParams(1, 1, {}, 1, 0, Steady(100, 5), 500, 500, 4);
    sub->SetZulaufModus(1, 1, routing::kInflowExtern, table, 0, 0, 5, {2, 1, 1, 2001});
    sub->ReadExternalInflows(StepDate{2, 1, 1, 2001});
    EXPECT_NEAR(arrays_.qgRouting[0][4], routing::ToDepth(2.02, 5, 60), 1e-12);
    sub->ReadExternalInflows(StepDate{3, 1, 1, 2001});  // -9999: nothing
    EXPECT_EQ(arrays_.qgRouting[0][4], 0.0);
    EXPECT_EQ(torvi_test::CodeOf([&] { sub->ReadExternalInflows(StepDate{5, 1, 1, 2001}); }), 36);
    EXPECT_NE(Screen().find("should be: 2001.1.1, 5. h."), std::string::npos);
    sub->ReadExternalInflows(StepDate{4, 1, 1, 2001});  // the last row; the next read finds the end
    EXPECT_EQ(torvi_test::CodeOf([&] { sub->ReadExternalInflows(StepDate{5, 1, 1, 2001}); }), 39);
    // a table that begins after the model start
    auto late = Make({0, 0, 1, 0, 0});
    late->Channels().SetChannelParams(1, 1, {}, 1, 0, Steady(100, 5), 500, 500, 4);
    EXPECT_EQ(torvi_test::CodeOf(
                  [&] {
                      late->SetZulaufModus(1, 1, routing::kInflowExtern, table, 0, 0, 5, {24, 31, 12, 2000});
                  }),
              38);
    EXPECT_NE(Screen().find("starting date 31.12.2000, 24. h in " + table + " not found"), std::string::npos);
    EXPECT_EQ(
        torvi_test::CodeOf(
            [&] {
                late->SetZulaufModus(1, 1, routing::kInflowExtern, table + "x", 0, 0, 5, {1, 1, 1, 2001});
            }),
        37);
}

// A table of an extern inflow that opens but holds a row that cannot be read
// (in the first block, or on the way to the start date) is a read error of
// that file, code 203, not a file that cannot be opened (37, which it used
// to be reported as).
TEST_F(SubbasinTest, InflowTableWithABadRowIsAReadErrorOfThatFile)
{
    Arrays(1);
    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"a value that is no number", "YY MM DD HH Q\n2001 1 1 1 2.0\n2001 1 1 2 abc\n"},
        {"a date that is no number", "YY MM DD HH Q\n2001 1 1 1 2.0\n2001 1 x 2 1.0\n2001 1 1 3 2.0\n"},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        const std::string table = scratch_.Write("bad_inflow.txt", k.text);
        auto sub = Make({0, 0, 1, 0, 0});
        sub->Channels().SetChannelParams(1, 1, {}, 1, 0, Steady(100, 5), 500, 500, 4);
        EXPECT_EQ(torvi_test::CodeOf(
                      [&] {
                          sub->SetZulaufModus(1, 1, routing::kInflowExtern, table, 0, 0, 5, {2, 1, 1, 2001});
                      }),
                  203);
        EXPECT_NE(Screen().find("error analysing or reading " + table + " at row "), std::string::npos)
            << Screen();
        EXPECT_NE(Screen().find("for inflow 1"), std::string::npos) << Screen();
        EXPECT_EQ(Screen().find("error opening"), std::string::npos) << Screen();
    }
}

TEST_F(SubbasinTest, AreaAdjustedToTheZoneGridKeepsAbstractionVolumes)
{
    Arrays(1);
    auto sub = Make({1, 0, 0, 1, 0}, 25.0);  // the zone grid says 20 km2 (zones 1 and 3)
    sub->Channels().SetChannelParams(1, 1, {}, 1, 0, Steady(100, 10), 500, 500, 4);
    sub->SetAblaufModus(2, "AL 1 = extern ab1.out 1 0.5 2 m3/s", 1, {1, 1, 1, 2001});
    routing::Abstraction& a = sub->Abstractions()[1];
    const double qminBefore = a.qmin * a.Area(), amaxBefore = a.amax * a.Area();
    sub->CheckSubbasinArea();
    EXPECT_NE(Screen().find("Basin 3: area in contr.file: 25 <-> zone-grid 20 (adjusted to the latter)"),
              std::string::npos);
    EXPECT_DOUBLE_EQ(sub->SubbasinArea(), 20.0);
    EXPECT_NEAR(a.qmin * a.Area(), qminBefore, 1e-12);
    EXPECT_NEAR(a.amax * a.Area(), amaxBefore, 1e-12);
}

TEST_F(SubbasinTest, StateRecordRoundTrip)
{
    auto build = [&](int tracers) { return StateSubbasin(tracers); };
    std::vector<riverflow_table> records(4);
    std::memset(records.data(), 0, sizeof(riverflow_table) * records.size());
    auto first = build(1);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> draw(0.01, 2.0);
    for (int z = 1; z <= 3; ++z) arrays_.qgRouting[0][z] = 0.3;
    first->Channels().LinkSharedArrays();
    arrays_.CopyToSubsteps(1, 5);
    first->Channels().InitialiseChannels();
    first->FillRiverflowTable(records.data(), 1);
    for (int n = 1; n <= 30; ++n) Step(*first, n, {0, draw(rng), draw(rng), draw(rng)});
    first->UpdateRiverflowTable();
    const routing::RoutingArrays saved = arrays_;
    const std::vector<riverflow_table> savedRecords = records;
    {
        File out(std::fopen(scratch_.File("state.txt").c_str(), "w"));
        first->WriteSubbasinState(out.get());
    }
    // a fresh subbasin reads it back exactly
    auto second = build(1);
    for (int z = 1; z <= 3; ++z) arrays_.qgRouting[0][z] = 0.7;
    second->Channels().LinkSharedArrays();
    second->Channels().InitialiseChannels();
    std::vector<riverflow_table> fresh(4);
    std::memset(fresh.data(), 0, sizeof(riverflow_table) * fresh.size());
    second->FillRiverflowTable(fresh.data(), 1);
    {
        File in(std::fopen(scratch_.File("state.txt").c_str(), "r"));
        second->ReadSubbasinState(in.get(), "state.txt");
    }
    for (int tr = 0; tr <= 1; ++tr)
        for (int slot : {1, 2, 5}) EXPECT_EQ(arrays_.registers[tr][slot], saved.registers[tr][slot]) << slot;
    // every channel's storages, those of the inflow's channel 3 included
    for (int c = 1; c <= 3; ++c)
    {
        EXPECT_EQ(second->Channels().GetChannel(c).qaus, first->Channels().GetChannel(c).qaus) << c;
        EXPECT_EQ(second->Channels().GetChannel(c).qausFlood, first->Channels().GetChannel(c).qausFlood) << c;
        EXPECT_EQ(second->Channels().GetChannel(c).qvzuq, first->Channels().GetChannel(c).qvzuq) << c;
    }
    EXPECT_EQ(second->Reservoirs()[1].state, first->Reservoirs()[1].state);
    for (int z = 1; z <= 2; ++z)
    {
        EXPECT_EQ(fresh[z].flow_mm[0], savedRecords[z].flow_mm[0]);
        EXPECT_EQ(fresh[z].flowm3s, savedRecords[z].flowm3s);
        EXPECT_EQ(fresh[z].speed, savedRecords[z].speed);
    }
    // written with one tracer, read with none: 71 at the first mismatching label
    auto other = build(0);
    other->Channels().LinkSharedArrays();
    other->FillRiverflowTable(fresh.data(), 1);
    File in(std::fopen(scratch_.File("state.txt").c_str(), "r"));
    EXPECT_EQ(torvi_test::CodeOf([&] { other->ReadSubbasinState(in.get(), "state.txt"); }), 71);
    EXPECT_NE(Screen().find("error reading channel storages in file state.txt (position 3)"),
              std::string::npos)
        << Screen();
    auto released = build(1);
    released->Release();
    EXPECT_NE(Screen().find(" free memory TG 3"), std::string::npos);
}

// A run without groundwater (a SpinUp) has no riverflow table, and its
// records hold no riverflow pairs. A run with the table reads such a record,
// its river records staying as the set-up filled them; a run without the
// table reads past the pairs of a run with it, everything after them read as
// written. Before, both stopped the warm start with code 71.
TEST_F(SubbasinTest, RiverflowPairsAreReadWhereBothRunsHaveTheTableAndOtherwiseLeftOrSkipped)
{
    const auto run = [&](riverflow_table* table, const std::string& file)
    {
        auto sub = StateSubbasin(1);
        for (int z = 1; z <= 3; ++z) arrays_.qgRouting[0][z] = 0.3;
        sub->Channels().LinkSharedArrays();
        arrays_.CopyToSubsteps(1, 5);
        sub->Channels().InitialiseChannels();
        sub->FillRiverflowTable(table, 1);
        for (int n = 1; n <= 12; ++n) Step(*sub, n, {0, 0.2 * n, 0.1 * n, 0.4});
        sub->UpdateRiverflowTable();
        File out(std::fopen(scratch_.File(file).c_str(), "w"));
        sub->WriteSubbasinState(out.get());
        return sub->Reservoirs()[1].state;
    };
    std::vector<riverflow_table> written(4);
    std::memset(written.data(), 0, sizeof(riverflow_table) * written.size());
    const std::vector<double> withTable = run(written.data(), "with.txt");
    const std::vector<double> without = run(nullptr, "without.txt");
    EXPECT_NE(torvi_test::ReadTextFile(scratch_.File("with.txt")).find("(riverflow_table["),
              std::string::npos);
    EXPECT_EQ(torvi_test::ReadTextFile(scratch_.File("without.txt")).find("(riverflow_table["),
              std::string::npos);

    const auto read = [&](riverflow_table* table, const std::string& file, routing::StateReadNotes& notes)
    {
        auto sub = StateSubbasin(1);
        for (int z = 1; z <= 3; ++z) arrays_.qgRouting[0][z] = 0.7;
        sub->Channels().LinkSharedArrays();
        sub->Channels().InitialiseChannels();
        sub->FillRiverflowTable(table, 1);
        File in(std::fopen(scratch_.File(file).c_str(), "r"));
        EXPECT_EQ(torvi_test::CodeOf([&] { notes = sub->ReadSubbasinState(in.get(), file); }), 0) << Screen();
        return sub->Reservoirs()[1].state;
    };
    // written without the table, read with it: the records as a set-up fills them
    std::vector<riverflow_table> records(4), filled(4);
    std::memset(records.data(), 0, sizeof(riverflow_table) * records.size());
    std::memset(filled.data(), 0, sizeof(riverflow_table) * filled.size());
    {
        auto fresh = StateSubbasin(1);
        for (int z = 1; z <= 3; ++z) arrays_.qgRouting[0][z] = 0.7;
        fresh->Channels().LinkSharedArrays();
        fresh->FillRiverflowTable(filled.data(), 1);
    }
    routing::StateReadNotes notes;
    EXPECT_EQ(read(records.data(), "without.txt", notes), without);
    EXPECT_TRUE(notes.riverflowMissing);
    EXPECT_FALSE(notes.riverflowSkipped);
    for (int z = 1; z <= 2; ++z)
    {
        EXPECT_EQ(records[z].flow_mm[0], filled[z].flow_mm[0]) << z;
        EXPECT_EQ(records[z].flowm3s, filled[z].flowm3s) << z;
        EXPECT_EQ(records[z].speed, filled[z].speed) << z;
        EXPECT_GT(records[z].flow_mm[0], 0.0) << z;
    }
    // written with the table, read without: the pairs are skipped, the reservoir read after them
    notes = routing::StateReadNotes{};
    EXPECT_EQ(read(nullptr, "with.txt", notes), withTable);
    EXPECT_TRUE(notes.riverflowSkipped);
    EXPECT_FALSE(notes.riverflowMissing);
    // both with the table: nothing to say
    notes = routing::StateReadNotes{};
    read(records.data(), "with.txt", notes);
    EXPECT_FALSE(notes.riverflowSkipped || notes.riverflowMissing);
    EXPECT_EQ(records[1].flow_mm[0], written[1].flow_mm[0]);
    EXPECT_EQ(records[2].speed, written[2].speed);
}

// Damaged records of the storage file: a number that is not a whole word,
// not finite or cut by a zero byte stops the warm start with 71 naming what
// was read. The reader took the number before a letter ("3x" as subbasin 3)
// or a zero byte ("0.5<NUL>1" as 0.5) and went on.
TEST_F(SubbasinTest, DamagedStateRecordsStopWith71)
{
    const std::string written = WrittenStateRecord();
    const std::size_t reservoir = written.find(" (reservoir 1)");
    const std::size_t volume = written.rfind('\n', reservoir) + 1;  // the reservoir's line
    ASSERT_NE(reservoir, std::string::npos);
    const std::size_t firstRegister = written.find('\n', written.find("(tracer/flow index")) + 1;
    struct Case
    {
        std::string text;
        const char* message;
    } cases[] = {
        {"3x" + written.substr(1), "error reading subbasin code in file state.txt (position 1)"},
        {written.substr(0, firstRegister) + "nan" + written.substr(written.find(' ', firstRegister)),
         "error reading register values in file state.txt (position 2): nan is not a finite number"},
        {written.substr(0, firstRegister) + "0.5" + std::string(1, '\0') + "1" +
             written.substr(written.find(' ', firstRegister)),
         "error reading register values in file state.txt (position 2)"},
        {written.substr(0, volume) + "-5" + written.substr(written.find(' ', volume)),
         "error reading the stored volume of reservoir 1 of subbasin 3 in file state.txt: -5 m3"},
        // beyond the largest lake on earth, as V0 is held
        {written.substr(0, volume) + "1.01e14" + written.substr(written.find(' ', volume)),
         "error reading the stored volume of reservoir 1 of subbasin 3 in file state.txt: 1.01e+14 m3 is not "
         "a finite volume of 0 .. 1e+14 m3 (line "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        torvi_test::WriteTextFile(scratch_.File("damaged.txt"), c.text);
        auto sub = StateSubbasin(1);
        sub->Channels().LinkSharedArrays();
        screen_.str("");
        File in(std::fopen(scratch_.File("damaged.txt").c_str(), "r"));
        EXPECT_EQ(torvi_test::CodeOf([&] { sub->ReadSubbasinState(in.get(), "state.txt"); }), 71);
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
    }
}

// What a run can store passes: a reservoir emptied by its release keeps a
// rounding residue of either sign, and a capped release lets a reservoir fill
// far above its rule table (here up to 1e7 m3; said in a WARNING, the volume
// kept as read).
// Before, volumes above ten times the table stopped the warm start with 71.
TEST_F(SubbasinTest, StoredVolumesARunCanWriteAreRead)
{
    const std::string written = WrittenStateRecord();
    const std::size_t reservoir = written.find(" (reservoir 1)");
    ASSERT_NE(reservoir, std::string::npos);
    const std::size_t volume = written.rfind('\n', reservoir) + 1;
    struct Case
    {
        const char* text;
        double value;
        bool above;
    };
    for (const Case& c :
         {Case{"-2.3283064365386963e-10", -2.3283064365386963e-10, false}, Case{"0", 0.0, false},
          Case{"3.8359e+06", 3.8359e6, false}, Case{"2.5e+07", 2.5e7, true}, Case{"1e+14", 1e14, true}})
    {
        SCOPED_TRACE(c.text);
        torvi_test::WriteTextFile(scratch_.File("stored.txt"), written.substr(0, volume) + c.text +
                                                                   written.substr(written.find(' ', volume)));
        auto sub = StateSubbasin(1);
        sub->Channels().LinkSharedArrays();
        screen_.str("");
        File in(std::fopen(scratch_.File("stored.txt").c_str(), "r"));
        EXPECT_EQ(torvi_test::CodeOf([&] { sub->ReadSubbasinState(in.get(), "state.txt"); }), 0) << Screen();
        EXPECT_EQ(sub->Reservoirs()[1].state[0], c.value);
        EXPECT_EQ(Screen().find("lies above what the reservoir can hold by its table") != std::string::npos,
                  c.above)
            << Screen();
    }
}

// A stored tracer concentration of a reservoir is a mix of what flowed in:
// 0 or more but for a rounding residue, and as large as a run's inflows
// bring, as long as its mass in the stored water (or in 1e12 m3) stays a
// number. Beyond that the record is damaged: code 71 with the bounds. Before,
// -1 gave negative concentrations downstream and 1e308 ended in inf.
TEST_F(SubbasinTest, StoredConcentrationsARunCanWriteAreReadAndTheOthersStopWith71)
{
    const std::string written = WrittenStateRecord();
    const std::size_t reservoir = written.find(" (reservoir 1)");
    ASSERT_NE(reservoir, std::string::npos);
    const std::size_t line = written.rfind('\n', reservoir) + 1;
    const std::size_t concentration = written.find(' ', line) + 1;  // after the volume
    struct Case
    {
        const char* volume;
        const char* value;
        const char* message;  // null: read as written
    };
    for (const Case& c : {Case{"1e5", "0", nullptr}, Case{"1e5", "-1.1102230246251565e-16", nullptr},
                          Case{"1e5", "2.5e+09", nullptr}, Case{"1e5", "1.7e+296", nullptr},
                          Case{"1e14", "1.7e+294", nullptr}, Case{"0", "1.7e+296", nullptr},
                          Case{"1e5", "-1",
                               ": -1 is outside -1e-09 .. 1.797693134862316e+296 (no run writes a "
                               "concentration below 0, nor one whose mass in the stored 100000 m3, or in "
                               "1e+12 m3, overflows)"},
                          Case{"1e5", "-1e-06", ": -1e-06 is outside -1e-09 .. 1.797693134862316e+296"},
                          Case{"1e5", "1e+300", ": 1e+300 is outside -1e-09 .. 1.797693134862316e+296"},
                          Case{"1e14", "1e+295", ": 1e+295 is outside -1e-09 .. 1.7976931348623156e+294"},
                          // not finite: named as the reservoir's concentration, not as its code
                          Case{"1e5", "nan", ": nan (not a finite number) is outside -1e-09 .. "},
                          Case{"1e5", "inf", ": inf (not a finite number) is outside -1e-09 .. "},
                          Case{"1e5", "-inf", ": -inf (not a finite number) is outside -1e-09 .. "}})
    {
        SCOPED_TRACE(std::string(c.volume) + " m3, " + c.value);
        torvi_test::WriteTextFile(scratch_.File("stored.txt"),
                                  written.substr(0, line) + c.volume + " " + c.value +
                                      written.substr(written.find(' ', concentration)));
        auto sub = StateSubbasin(1);
        sub->Channels().LinkSharedArrays();
        screen_.str("");
        File in(std::fopen(scratch_.File("stored.txt").c_str(), "r"));
        const int code = torvi_test::CodeOf([&] { sub->ReadSubbasinState(in.get(), "state.txt"); });
        if (c.message == nullptr)
        {
            EXPECT_EQ(code, 0) << Screen();
            EXPECT_EQ(sub->Reservoirs()[1].state[1], std::stod(c.value));
            continue;
        }
        EXPECT_EQ(code, 71);
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
        EXPECT_NE(Screen().find("error reading the stored concentration of tracer 1 of reservoir 1 of "
                                "subbasin 3 in file state.txt:"),
                  std::string::npos)
            << Screen();
        EXPECT_EQ(Screen().find("reservoir code"), std::string::npos) << Screen();
    }
}

// Two channels of unchanging delay, an external inflow, an extern
// abstraction and a reservoir: what enters the subbasin leaves it, is
// abstracted or is still held in its registers, storages and reservoir.
TEST_F(SubbasinTest, BalanceOfASubbasinWithEveryElement)
{
    for (int S : {1, 3})
    {
        SCOPED_TRACE(S);
        Arrays(S);
        const int steps = 300;
        const std::string table = InflowTable(steps + 1, 1.0);
        auto sub = Make({2, 0, 1, 1, 1});
        // one table row only (qSpecMin = qSpecMax): the delay and the flood share never change
        sub->Channels().SetChannelParams(1, 1, {}, S, 0, Steady(20000, 10), 500, 500, 4);
        sub->Channels().SetChannelParams(2, 2, {}, S, 0, Steady(12000, 10), 500, 500, 4);
        sub->Channels().SetChannelParams(3, 1, {}, S, 0, Steady(8000, 6), 500, 500, 4);
        sub->SetZulaufModus(3, 1, routing::kInflowExtern, table, 0, 0, 5, {1, 1, 1, 2001});
        sub->SetAblaufModus(4, "AL 1 = extern ab1.out 0.05 0.3 0.4 mm", S, {1, 1, 1, 2001});
        sub->SetSpeicherParams(5, "SP 1 file = sp1.out V0 = 2e6 C0 = 0", S);
        File control = Control("[abstraction_rule_reservoir_1]\n2\n0 0\n1e8 40\n");
        sub->PrepareReservoirs(control.get(), {1, 1, 1, 2001});
        sub->CheckSubbasinArea();
        for (int z = 1; z <= 3; ++z) arrays_.qgRouting[0][z] = 0.4;
        sub->Channels().LinkSharedArrays();
        arrays_.CopyToSubsteps(1, 4);
        sub->Channels().InitialiseChannels();
        ASSERT_GT(sub->Channels().GetChannel(1).table.delay[1], 0);

        // the channels' water over their areas (10, 10 and the inflow's 6 km2)
        auto channelStore = [&]() { return sub->ChannelWater(); };
        const double storeBefore = channelStore();
        const double volumeBefore = sub->Reservoirs()[1].state[0];
        std::mt19937 rng(17);
        std::uniform_real_distribution<double> draw(0.0, 1.5);
        double input = 0, atOutlet = 0, reservoirIn = 0, released = 0, abstracted = 0;
        for (int n = 1; n <= steps; ++n)
        {
            std::vector<double> q = {0, draw(rng), draw(rng), draw(rng)};
            for (int z = 1; z <= 3; ++z) input += q[z] * 10.0 * 1000.0;
            input += (n == 3 ? 0.0 : 1.0 + 0.01 * n) * 3600.0;  // the inflow table, -9999 in step 3
            for (int z = 1; z <= 3; ++z) arrays_.qgRouting[0][z] = q[z];
            const StepDate d = Hour(n);
            sub->ReadExternalInflows(d);
            arrays_.CopyToSubsteps(1, 4);
            // the outlet before the reservoir: what channels and own zone deliver
            sub->RouteStep(d);
            const routing::Reservoir& r = sub->Reservoirs()[1];
            reservoirIn += r.Terms().volume[routing::ReservoirTerms::kInflow];
            released += r.Terms().volume[routing::ReservoirTerms::kRelease];
            abstracted += r.Terms().volume[routing::ReservoirTerms::kAbstraction];
            atOutlet += r.Terms().rate[routing::ReservoirTerms::kInflow] / 16.6666667 * 60 * 1000 * 60 / 60;
            ASSERT_GT(r.state[0], 1e4);
        }
        const double storeAfter = channelStore();
        const double volumeAfter = sub->Reservoirs()[1].state[0];
        EXPECT_GT(abstracted, 0.0);
        // channels and own zone: in = delivered to the reservoir + held
        EXPECT_NEAR(input - atOutlet - (storeAfter - storeBefore), 0.0, 1e-9 * input);
        // the reservoir: what it got = released + abstracted + held
        EXPECT_NEAR(reservoirIn - released - abstracted - (volumeAfter - volumeBefore), 0.0, 1e-9 * input);
        // together, within the 2e-9 the conversion constant 16.6666667 adds per m3/s
        EXPECT_NEAR(input - released - abstracted - (storeAfter - storeBefore) - (volumeAfter - volumeBefore),
                    0.0, 3e-9 * input);
    }
}

TEST_F(SubbasinTest, IrrigationWithdrawalsOncePerZoneAndStep)
{
    Arrays(2);
    // subbasin 2 drains zone 1; subbasin 3 drains zone 2 (subbasin 2's outlet)
    auto up =
        std::make_unique<routingclass>(log_.get(), &arrays_, 2, 60.0, routing::SubbasinCounts{1, 0, 0, 0, 0},
                                       20.0, 1.0, std::vector<routing::ReservoirTracer>(1), dir_, dir_, 0);
    up->Channels().SetChannelParams(1, 1, {}, 2, 0, Steady(100, 10), 500, 500, 4);
    up->CheckSubbasinArea();
    auto down = Make({1, 0, 0, 0, 0});
    down->Channels().SetChannelParams(1, 2, {}, 2, 0, Steady(100, 20), 500, 500, 4);
    down->CheckSubbasinArea();
    std::vector<ZoneRecord> withdrawals(4);
    for (auto& w : withdrawals)
    {
        w.v[1] = 0.25;  // mm per step
        w.v[3] = 1.0 / 3;
    }
    std::vector<std::vector<double>> maxirrig(1, std::vector<double>(6, 0.0)), fromRes = maxirrig;
    double* maxirrigRows[] = {maxirrig[0].data()};
    double* fromResRows[] = {fromRes[0].data()};
    std::vector<char> served(6, 0);
    std::vector<double> given(6, 0.0);
    up->SetIrrigation({withdrawals.data(), maxirrigRows, fromResRows, &served, &given});
    down->SetIrrigation({withdrawals.data(), maxirrigRows, fromResRows, &served, &given});
    for (int z = 1; z <= 3; ++z) arrays_.qgRouting[0][z] = 0.0;  // no runoff: the outlet pass stores 0
    up->Channels().LinkSharedArrays();
    down->Channels().LinkSharedArrays();
    arrays_.CopyToSubsteps(1, 4);
    up->Channels().InitialiseChannels();
    down->Channels().InitialiseChannels();
    up->RouteStep(StepDate{1, 1, 1, 2001});
    // the dry tributary zone 1 gives nothing: it was handed -0.25 mm, a
    // negative inflow that the channel carried down as water taken twice
    EXPECT_EQ(arrays_.qgSubsteps[0][1][1], 0.0);
    EXPECT_EQ(given[1], 0.0);
    EXPECT_TRUE(served[2]);
    EXPECT_EQ(arrays_.qgSubsteps[0][1][2], 0.0);  // the outlet never below 0
    EXPECT_EQ(given[2], 0.0);
    down->RouteStep(StepDate{1, 1, 1, 2001});
    EXPECT_EQ(arrays_.qgSubsteps[0][1][2], 0.0);  // zone 2 was served at its outlet: not again
    // the initialisation pass takes nothing
    std::fill(served.begin(), served.end(), 0);
    for (int k = 1; k <= 2; ++k) arrays_.qgSubsteps[0][k][1] = 1.0;
    up->RouteStep(StepDate{0, 0, 0, 0});
    EXPECT_FALSE(served[1]);
}

// A run saved after 40 steps and continued from the record equals the run
// that never stopped (tables of one row, so that the write positions that the
// record does not hold restart where they were).
TEST_F(SubbasinTest, WarmStartContinuesTheSavedState)
{
    const int S = 2;
    auto build = [&]()
    {
        Arrays(S, 1);
        arrays_.halfLife[1] = 5.0;
        auto sub = Make({1, 1, 0, 0, 1});
        sub->Channels().SetChannelParams(1, 1, {}, S, 0, Steady(15000, 10), 400, 400, 4);
        sub->Channels().SetChannelParams(2, 2, {}, S, 0, Steady(9000, 10), 400, 400, 4);
        sub->SetSpeicherParams(3, "SP 1 file = sp1.out V0 = 3e5 C0 = 2", S);
        File control = Control("[abstraction_rule_reservoir_1]\n2\n0 0\n1e7 15\n");
        sub->PrepareReservoirs(control.get(), {1, 1, 1, 2001});
        sub->CheckSubbasinArea();
        for (int z = 1; z <= 3; ++z) arrays_.qgRouting[0][z] = 0.5;
        sub->Channels().LinkSharedArrays();
        arrays_.CopyToSubsteps(1, 4);
        sub->Channels().InitialiseChannels();
        return sub;
    };
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> draw(0.0, 1.2);
    std::vector<std::vector<double>> runoff(81);
    for (auto& q : runoff) q = {0, draw(rng), draw(rng), draw(rng)};
    auto step = [&](routingclass& sub, int n)
    {
        for (int z = 1; z <= 3; ++z) arrays_.qgRouting[1][z] = 1.0 + 0.1 * z;
        Step(sub, n, runoff[n]);
        return arrays_.qgRouting;
    };
    auto continuous = build();
    for (int n = 1; n <= 40; ++n) step(*continuous, n);
    {
        File out(std::fopen(scratch_.File("state.txt").c_str(), "w"));
        continuous->WriteSubbasinState(out.get());
    }
    std::vector<std::vector<std::vector<double>>> expected;
    for (int n = 41; n <= 80; ++n) expected.push_back(step(*continuous, n));

    auto warm = build();
    {
        File in(std::fopen(scratch_.File("state.txt").c_str(), "r"));
        warm->ReadSubbasinState(in.get(), "state.txt");
    }
    for (int n = 41; n <= 80; ++n)
    {
        const auto got = step(*warm, n);
        ASSERT_EQ(got[0][3], expected[n - 41][0][3]) << "step " << n;
        ASSERT_EQ(got[1][3], expected[n - 41][1][3]) << "step " << n;
    }
}

// A stream that runs dry within the step: the tributary zone's runoff falls
// from 0.4 to 0.1 mm over its two sub-steps while irrigation, deciding on the
// step before, asks 0.3 mm of it; the outlet holds 0.05 mm while 0.2 mm are
// asked there. Before, the tributary lost 0.3 mm in both sub-steps (-0.2 mm
// handed to the channel in the second) and the outlet was clipped at 0:
// 0.5 mm booked to the fields, 0.25 + 0.05 mm given. The streams give what
// they hold, sub-step by sub-step, and say so.
TEST_F(SubbasinTest, DryStreamGivesIrrigationOnlyTheWaterItHolds)
{
    Arrays(2);
    auto sub =
        std::make_unique<routingclass>(log_.get(), &arrays_, 2, 60.0, routing::SubbasinCounts{1, 0, 0, 0, 0},
                                       20.0, 1.0, std::vector<routing::ReservoirTracer>(1), dir_, dir_, 0);
    sub->Channels().SetChannelParams(1, 1, {}, 2, 0, Steady(100, 10), 500, 500, 4);
    sub->CheckSubbasinArea();
    std::vector<ZoneRecord> withdrawals(4);
    for (auto& w : withdrawals) w.v[3] = 1.0 / 3;
    withdrawals[1].v[1] = 0.3;  // the tributary zone, mm over the zone
    withdrawals[2].v[1] = 0.2;  // the subbasin's own zone
    std::vector<std::vector<double>> maxirrig(1, std::vector<double>(6, 0.0)), fromRes = maxirrig;
    double* maxirrigRows[] = {maxirrig[0].data()};
    double* fromResRows[] = {fromRes[0].data()};
    std::vector<char> served(6, 0);
    std::vector<double> given(6, 0.0);
    sub->SetIrrigation({withdrawals.data(), maxirrigRows, fromResRows, &served, &given});
    for (int z = 1; z <= 3; ++z) arrays_.qgRouting[0][z] = 0.0;
    sub->Channels().LinkSharedArrays();
    arrays_.CopyToSubsteps(1, 4);
    sub->Channels().InitialiseChannels();
    arrays_.qgSubsteps[0][1][1] = 0.4;
    arrays_.qgSubsteps[0][2][1] = 0.1;
    sub->RouteStep(StepDate{1, 1, 1, 2001});
    // the tributary: 0.3 of the first sub-step, all 0.1 of the second
    EXPECT_NEAR(arrays_.qgSubsteps[0][1][1], 0.1, 1e-15);
    EXPECT_EQ(arrays_.qgSubsteps[0][2][1], 0.0);
    EXPECT_NEAR(given[1], (0.3 + 0.1) / 2, 1e-15);
    // the outlet: what it held, converted to the zone
    const double toZone = withdrawals[2].v[3] / arrays_.relativeArea[2] * sub->Channels().subbasinFactor;
    double left = 0.0;
    for (int k = 1; k <= 2; ++k)
    {
        EXPECT_GE(arrays_.qgSubsteps[0][k][2], 0.0);
        left += arrays_.qgSubsteps[0][k][2] / 2;
    }
    EXPECT_NEAR(arrays_.qgRouting[0][2], left, 1e-15);
    EXPECT_LT(given[2], withdrawals[2].v[1]);
    // the outlet gave exactly what it lost: its runoff before minus after
    EXPECT_NEAR(
        given[2] * toZone + left,
        maxirrig[0][2] * withdrawals[2].v[3] / arrays_.relativeArea[2] * sub->Channels().subbasinFactor,
        1e-12);
}

// A record written after 30 steps with river records, damaged line by line
// as a hand or a tool may damage it: each damage ends 71 with a message that
// names the file, the line where the reading stopped, what was expected
// there and what was found. Before, a line added after a register, a
// register line moved and a negative flow velocity were read as data (the
// added values taken for the storage outflows, the label's own values passed
// over with it), and the other refusals named the item and the line only.
TEST_F(SubbasinTest, DamagedRecordLinesStopWith71SayingWhatWasExpectedAndFound)
{
    std::vector<riverflow_table> records(4);
    std::memset(records.data(), 0, sizeof(riverflow_table) * records.size());
    {
        auto sub = StateSubbasin(1);
        for (int z = 1; z <= 3; ++z) arrays_.qgRouting[0][z] = 0.3;
        sub->Channels().LinkSharedArrays();
        arrays_.CopyToSubsteps(1, 5);
        sub->Channels().InitialiseChannels();
        sub->FillRiverflowTable(records.data(), 1);
        for (int n = 1; n <= 30; ++n) Step(*sub, n, {0, 0.1 * n, 0.2, 0.3});
        sub->UpdateRiverflowTable();
        File out(std::fopen(scratch_.File("state.txt").c_str(), "w"));
        sub->WriteSubbasinState(out.get());
    }
    const std::string written = torvi_test::ReadTextFile(scratch_.File("state.txt"));
    // the lines of the record, each with its line end
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < written.size();)
    {
        const std::size_t end = written.find('\n', at);
        lines.push_back(written.substr(at, end - at + 1));
        at = end + 1;
    }
    // index (from 0) of the line holding `text`, the n-th such line from 1
    const auto lineOf = [&](const std::string& text, int n = 1)
    {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos && --n == 0) return i;
        ADD_FAILURE() << text;
        return std::size_t{0};
    };
    const auto join = [](const std::vector<std::string>& l)
    {
        std::string t;
        for (const std::string& s : l) t += s;
        return t;
    };
    // the first register (tracer 0 of subbasin 1): its last full line and the short one after it
    const std::size_t firstHeader = lineOf("0 1 (tracer/flow index");
    const std::size_t secondHeader = lineOf("1 1 (tracer/flow index");
    const std::size_t shortLine = secondHeader - 1, lastFull = secondHeader - 2;
    // the register of tracer 0 of subbasin 2 (94 values: nine lines of ten and one of four)
    const std::size_t thirdHeader = lineOf("0 2 (tracer/flow index");
    const std::size_t inflowStorages = lineOf("(wqtab[local tributary 3].Qaus[subchannel 1]");

    struct Case
    {
        const char* name;
        std::function<void(std::vector<std::string>&)> damage;
        std::size_t line;      // index of the line the message names
        std::string message;   // what comes after "error reading "
        std::string expected;  // after ": expected "
        std::string found;     // after ", found "
    };
    const Case cases[] = {
        {"LineAddedAfterTheInflowRegister",
         [&](std::vector<std::string>& l) { l.insert(l.begin() + inflowStorages, "9 9\n"); }, inflowStorages,
         "channel storages", "the label \".Qaus[subchannel\" directly after the values",
         "the end of the line"},
        {"LineAddedWithOneValue",
         [&](std::vector<std::string>& l) { l.insert(l.begin() + inflowStorages, "9\n"); }, inflowStorages,
         "channel storages", "2 values before the label \".Qaus[subchannel\" on the line",
         "1 and the end of the line"},
        {"RegisterLineSwappedWithTheNext",
         [&](std::vector<std::string>& l) { std::swap(l[lastFull], l[shortLine]); }, lastFull,
         "register values", "values 111 to 120 of the register on this line, ten to a line",
         "2 and the end of the line"},
        {"RegisterLineWithOneValueMore",
         [&](std::vector<std::string>& l) { l[firstHeader + 1].insert(l[firstHeader + 1].size() - 1, "7"); },
         firstHeader + 1, "register values", "the end of the line after value 10 of the register", "\"7\""},
        {"RegisterOfAnotherLength",
         [&](std::vector<std::string>& l) { l.erase(l.begin() + thirdHeader + 1); }, thirdHeader + 9,
         "register values", "a register of 94 values",
         "one of 84 (a register's length follows the time step"},
        {"RegisterWaterBeyondAnyStorage",
         [&](std::vector<std::string>& l)
         { l[firstHeader + 1] = "1e300" + l[firstHeader + 1].substr(l[firstHeader + 1].find(' ')); },
         firstHeader + 1, "register values", "value 1 of the register within -1e+12 .. 1e+12", "\"1e300\""},
        {"ValuesBeforeTheLabelOfTheStorages",
         [&](std::vector<std::string>& l)
         {
             std::string& s = l[inflowStorages];
             s.insert(s.find(" (wqtab"), " 0.5");
         },
         inflowStorages, "channel storages", "the label \".Qaus[subchannel\" directly after the values",
         "\"0.5 (wqtab[local tributary 3].Qaus[subchannel 1][1..2])\""},
        {"NegativeFlowVelocity",
         [&](std::vector<std::string>& l)
         {
             std::string& s = l[lineOf(".flowm3s/speed")];
             s = s.substr(0, s.find(' ')) + " -1 (riverflow_table[1].flowm3s/speed\n";
         },
         lineOf(".flowm3s/speed"), "riverflow table values",
         "the flow velocity of riverflow_table[1], 0 m/s or more", "-1 m/s"},
        {"ReservoirLabelMisspelt",
         [&](std::vector<std::string>& l)
         { l[lineOf("(number of reservoirs)")] = "1 (number of reservoir)\n"; },
         lineOf("(number of reservoirs)"), "reservoir code",
         "the label \"(number of reservoirs)\" directly after the values", "\"(number of reservoir)\""},
        {"ReservoirCountOneTooHigh",
         [&](std::vector<std::string>& l)
         { l[lineOf("(number of reservoirs)")] = "2 (number of reservoirs)\n"; },
         lineOf("(number of reservoirs)"), "reservoir code",
         "the reservoir count 1 of subbasin 3 before the label \"(number of reservoirs)\"", "\"2\""},
        {"RecordOfAnotherSubbasin", [&](std::vector<std::string>& l) { l[0][0] = '4'; }, 0, "subbasin code",
         "the record of subbasin 3", "\"4\""},
        {"RegisterHeaderOfAnotherSubbasin",
         [&](std::vector<std::string>& l)
         { l[thirdHeader] = "0 3 (tracer/flow index and tributary subbasin)\n"; },
         thirdHeader, "tributary index",
         "2, the tributary index 2 (subbasin 2), after the tracer/flow index 0", "\"3\""},
        {"ReservoirLineWithoutItsConcentration",
         [&](std::vector<std::string>& l)
         {
             std::string& s = l[lineOf("(reservoir 1)")];
             s = s.substr(0, s.find(' ')) + "  (reservoir 1)\n";
         },
         lineOf("(reservoir 1)"), "reservoir code", "value 2 of the 2 before the label \"(reservoir 1)\"",
         "1 values and the label \"(reservoir\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> damaged = lines;
        c.damage(damaged);
        torvi_test::WriteTextFile(scratch_.File("damaged.txt"), join(damaged));
        auto sub = StateSubbasin(1);
        sub->Channels().LinkSharedArrays();
        std::vector<riverflow_table> read(4);
        std::memset(read.data(), 0, sizeof(riverflow_table) * read.size());
        sub->FillRiverflowTable(read.data(), 1);
        screen_.str("");
        File in(std::fopen(scratch_.File("damaged.txt").c_str(), "r"));
        EXPECT_EQ(torvi_test::CodeOf([&] { sub->ReadSubbasinState(in.get(), "state.txt"); }), 71);
        const std::string head = "error reading " + c.message + " in file state.txt (position ";
        EXPECT_NE(Screen().find(head), std::string::npos) << head << "\n" << Screen();
        const std::string where = "), line " + std::to_string(c.line + 1) + ": expected " + c.expected;
        EXPECT_NE(Screen().find(where), std::string::npos) << where << "\n" << Screen();
        EXPECT_NE(Screen().find(", found " + c.found), std::string::npos) << c.found << "\n" << Screen();
    }
    // the record as written reads, and so does a register holding water below
    // 0, which a run writes where the river took more than a channel's inflow
    std::vector<std::string> negative = lines;
    negative[firstHeader + 1] =
        "-0.5" + negative[firstHeader + 1].substr(negative[firstHeader + 1].find(' '));
    torvi_test::WriteTextFile(scratch_.File("negative.txt"), join(negative));
    for (const char* file : {"state.txt", "negative.txt"})
    {
        SCOPED_TRACE(file);
        auto sub = StateSubbasin(1);
        sub->Channels().LinkSharedArrays();
        std::vector<riverflow_table> read(4);
        sub->FillRiverflowTable(read.data(), 1);
        File in(std::fopen(scratch_.File(file).c_str(), "r"));
        EXPECT_EQ(torvi_test::CodeOf([&] { sub->ReadSubbasinState(in.get(), file); }), 0) << Screen();
        EXPECT_EQ(read[1].speed, records[1].speed);
    }
    EXPECT_EQ(arrays_.registers[0][1][1], -0.5);
}

}  // namespace
