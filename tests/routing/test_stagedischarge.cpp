// Water-level/discharge table of a channel: Manning velocity, flood-plain
// split, sub-channels and delays, row look-up and the table file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "routing/routunits.h"
#include "routing/stagedischarge.h"
#include "routing_fixture.h"

namespace
{
using routing::BuildChannel;
using routing::Channel;
using routing::ChannelParameters;

ChannelParameters Params(double widthMain, double depthMain, double length, double area)
{
    ChannelParameters p;
    p.kMain = 2;
    p.kFlood = 5;
    p.widthMain = widthMain;
    p.widthFlood = 50;
    p.depthMain = depthMain;
    p.manningMain = 30;
    p.manningFlood = 15;
    p.slope = 0.004;
    p.length = length;
    p.area = area;
    return p;
}

// Velocity of the Manning equation with the model's exponent, by bisection
// on v - M sqrt(I) (A/P)^0.66667 with A = Q/v, P = 2A/b + b.
double BisectVelocity(double Q, double b, double M, double slopeRoot)
{
    auto f = [&](double v)
    {
        const double A = Q / v;
        return v - std::pow(A / (2.0 * A / b + b), 0.66667) * M * slopeRoot;
    };
    double lo = 1e-9, hi = 100.0;
    for (int i = 0; i < 200; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        (f(mid) > 0 ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
}

TEST(RoutingUnits, ConversionsAndMix)
{
    EXPECT_DOUBLE_EQ(routing::ToDepth(1, 1, 60), 3.6);
    EXPECT_NEAR(routing::ToDischarge(3.6, 1, 60), 1.0, 1e-7);
    EXPECT_DOUBLE_EQ(routing::MixConcentration(1, 3, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(routing::MixConcentration(1, 3, -1, 3), 2.5);  // weights count by their amount
    EXPECT_DOUBLE_EQ(routing::MixConcentration(1, 3, 0, 0), 0.0);
    const double values[] = {99, 1, 4, 2};
    EXPECT_DOUBLE_EQ(routing::MaxOverSubsteps(values, 3), 4.0);  // element 0 is not a sub-step
    EXPECT_DOUBLE_EQ(routing::MaxOverSubsteps(values, 1), 1.0);
}

TEST(WQTable, ManningVelocityMatchesBisection)
{
    for (double Q : {0.05, 1.0, 40.0})
        for (double b : {0.5, 5.0, 30.0})
        {
            double h = 0, R = 0, v = 1.0;
            const double slopeRoot = std::sqrt(0.004);
            const double got = routing::ManningVelocity(Q, b, h, R, v, 30, slopeRoot, 0.005, 50);
            const double ref = BisectVelocity(Q, b, 30, slopeRoot);
            EXPECT_NEAR(got, ref, 0.01 * std::max(1.0, ref)) << "Q " << Q << " b " << b;
            EXPECT_DOUBLE_EQ(v, got);
            // the depth belongs to the velocity before the last, within the tolerance
            EXPECT_NEAR(h, Q / got / b, h * 0.0051 / got);
            EXPECT_GT(R, 0.0);
        }
    // no discharge: no depth, no velocity
    double h = 1, R = 1, v = 1;
    EXPECT_EQ(routing::ManningVelocity(0.0, 2.0, h, R, v, 30, 0.06, 0.005, 50), 0.0);
    EXPECT_EQ(h, 0.0);
    EXPECT_EQ(R, 0.0);
}

TEST(WQTable, DefaultsReplaceValuesNotAboveZero)
{
    ChannelParameters zero;
    zero.kMain = -3;
    const Channel c = BuildChannel(zero, 1, 1000, 3, 1, 60);
    EXPECT_DOUBLE_EQ(c.kMain, std::exp(-1.0 / 0.01));
    EXPECT_DOUBLE_EQ(c.kFlood, std::exp(-1.0 / 0.01));
    EXPECT_DOUBLE_EQ(c.widthMain, 0.1);
    EXPECT_DOUBLE_EQ(c.widthFlood, 0.1);
    EXPECT_DOUBLE_EQ(c.depthMain, 0.1);
    EXPECT_DOUBLE_EQ(c.manningMain, 1.0);
    EXPECT_DOUBLE_EQ(c.manningFlood, 1.0);
    EXPECT_DOUBLE_EQ(c.slopeRoot, 0.0316);
    EXPECT_DOUBLE_EQ(c.length, 1.0);
    EXPECT_DOUBLE_EQ(c.area, 1e-6);
    // given values are kept; the storage constants become factors per step
    const Channel g = BuildChannel(Params(4, 1, 2000, 50), 1, 1000, 3, 1, 60);
    EXPECT_DOUBLE_EQ(g.kMain, std::exp(-0.5));
    EXPECT_DOUBLE_EQ(g.kFlood, std::exp(-0.2));
    EXPECT_DOUBLE_EQ(g.slopeRoot, std::sqrt(0.004));
    EXPECT_DOUBLE_EQ(g.widthFlood, 50.0);
}

TEST(WQTable, RowsAreLogSpacedFromTheTop)
{
    const Channel c = BuildChannel(Params(4, 1, 2000, 50), 1, 1000, 3, 1, 60);
    ASSERT_EQ(c.table.rows, 4);
    const double expected[] = {0, 1, 10, 100, 1000};
    for (int i = 1; i <= 4; ++i)
    {
        EXPECT_NEAR(c.table.qSpec[i], expected[i], 1e-9 * expected[i]);
        EXPECT_NEAR(c.table.qMm[i], expected[i] * 0.0036, 1e-12);
        EXPECT_NEAR(c.table.Q[i], expected[i] / 1000 * 50, 1e-9);
        EXPECT_NEAR(c.table.travelTime[i], 2000 / c.table.v[i] / 3600, 1e-12);
    }
}

TEST(WQTable, RowLookup)
{
    const Channel c = BuildChannel(ChannelParameters{}, 1, 1000, 3, 1, 60);
    const struct
    {
        double x;
        int row;
    } cases[] = {{0, 1}, {0.1, 2}, {1, 3}, {10, 4}, {100, 4}, {-5, 1}, {NAN, 1}};
    for (const auto& k : cases) EXPECT_EQ(routing::WQTableRow(c, k.x), k.row) << k.x;
    // a table without spread always answers row 1
    for (double qMax : {1.0, 0.5})
    {
        const Channel flat = BuildChannel(ChannelParameters{}, 1, qMax, 3, 1, 60);
        for (double x : {0.0, 0.1, 100.0}) EXPECT_EQ(routing::WQTableRow(flat, x), 1);
    }
    // the step length converts mm per step into l/s/km2: daily steps shift the rows
    const Channel daily = BuildChannel(ChannelParameters{}, 1, 1000, 3, 1, 1440);
    EXPECT_EQ(routing::WQTableRow(daily, 1), 2);
}

TEST(WQTable, WithinBankNoFloodPlain)
{
    const Channel c = BuildChannel(Params(10, 5, 2000, 50), 1, 1000, 10, 1, 60);
    for (int i = 1; i <= c.table.rows; ++i)
    {
        EXPECT_LE(c.table.hMain[i], 5.0);
        EXPECT_EQ(c.table.floodShare[i], 0.0);
        EXPECT_EQ(c.table.vFlood[i], 0.0);
        EXPECT_EQ(c.table.hFlood[i], 0.0);
        EXPECT_DOUBLE_EQ(c.table.v[i], c.table.vMain[i]);
    }
}

TEST(WQTable, FloodPlainSplitLevelsTheWaterSurfaces)
{
    // a shallow main channel of 1 m: the large rows spill onto the plains
    const Channel c = BuildChannel(Params(4, 0.3, 5000, 500), 1, 2000, 10, 1, 60);
    int flooded = 0;
    for (int i = 1; i <= c.table.rows; ++i)
    {
        if (c.table.floodShare[i] == 0.0) continue;
        ++flooded;
        EXPECT_NEAR(c.table.hMain[i] - c.table.hFlood[i], 0.3, 0.0101) << i;
        EXPECT_GT(c.table.hFlood[i], 0.0);
        EXPECT_GT(c.table.floodShare[i], 0.0);
        EXPECT_LT(c.table.floodShare[i], 1.0);
        // the mean velocity is the discharge-weighted mean of both parts
        const double f = c.table.floodShare[i];
        EXPECT_NEAR(c.table.v[i], (1 - f) * c.table.vMain[i] + f * c.table.vFlood[i], 1e-12);
    }
    EXPECT_GE(flooded, 3);
    EXPECT_GT(c.table.floodShare[c.table.rows], 0.5);
}

TEST(WQTable, SubChannelsAndDelays)
{
    // short and fast: the travel times differ by less than a step: one sub-channel
    const Channel one = BuildChannel(Params(4, 1, 500, 50), 1, 1000, 3, 4, 60);
    ASSERT_LE(one.table.travelTime[1], one.table.travelTime[4] + 1.0);
    EXPECT_EQ(one.table.subChannels, 1.0);
    // long: split until the spread per sub-channel is at most one step
    const Channel many = BuildChannel(Params(4, 1, 60000, 50), 1, 1000, 3, 4, 60);
    const double n = many.table.subChannels, t1 = many.table.travelTime[1], tn = many.table.travelTime[4];
    ASSERT_GT(n, 1.0);
    EXPECT_GE(tn / n + 1.0, t1 / n);
    EXPECT_LT(tn / (n - 1) + 1.0, t1 / (n - 1));
    int largest = 0;
    for (int i = 1; i <= 4; ++i)
    {
        EXPECT_EQ(many.table.delay[i], static_cast<int>(many.table.travelTime[i] / n / 60 * 60 * 4)) << i;
        largest = std::max(largest, many.table.delay[i]);
    }
    EXPECT_EQ(many.table.registerLength, static_cast<int>((4 + largest) * n));
    EXPECT_EQ(many.fillPos.size(), static_cast<std::size_t>(n) + 2);
}

// The sub-channel count from its closed form equals the count the split
// reaches one sub-channel at a time; a step of no length, or a spread of more
// steps than a channel keeps, no longer splits without end.
TEST(WQTable, SubChannelCountOfTheSplitWithoutEndlessLoop)
{
    struct SpreadCase
    {
        double first, last, dt;
    };
    for (const SpreadCase& c :
         {SpreadCase{10.0, 1.0, 60.0}, SpreadCase{3.0, 1.0, 60.0}, SpreadCase{2.0000001, 1.0, 60.0},
          SpreadCase{100.0, 0.5, 15.0}, SpreadCase{7.0, 0.1, 1.0}, SpreadCase{1000.3, 3.7, 1440.0}})
    {
        double stepwise = 1.0;
        do stepwise += 1.0;
        while (c.last / stepwise + c.dt / 60.0 < c.first / stepwise);
        EXPECT_EQ(routing::SubChannelsForSpread(c.first, c.last, c.dt), stepwise) << c.first << " " << c.dt;
    }
    const double beyond = routing::kMostSubChannels + 1.0;
    EXPECT_EQ(routing::SubChannelsForSpread(10.0, 1.0, 0.0), beyond);
    EXPECT_EQ(routing::SubChannelsForSpread(10.0, 1.0, -60.0), beyond);
    EXPECT_EQ(routing::SubChannelsForSpread(1e30, 1.0, 60.0), beyond);

    // a table built at a step of 0 (the set-up's loop once never ended) and
    // one whose travel times spread over more steps than a channel keeps:
    // both come back with the count beyond the limit and no state sized by it
    for (double dt : {0.0, 1.0})
    {
        ChannelParameters slow = Params(4, 1, 1e7, 50);
        slow.manningMain = slow.manningFlood = 1e-3;
        const Channel c = BuildChannel(slow, 1, 1000, 3, 4, dt);
        EXPECT_EQ(c.table.subChannels, beyond) << dt;
        EXPECT_EQ(c.table.registerLength, 0) << dt;
        EXPECT_TRUE(c.fillPos.empty()) << dt;
    }
}

class WQTableFile : public torvi_test::RoutingTest
{
};

TEST_F(WQTableFile, OutletChannelFileAsReviewed)
{
    MakeArrays(3, 0, 0, 1, {10, 0.5, 0.25, 0.25});
    arrays_.codeToIndex.assign(40, 0);
    arrays_.codeToIndex[11] = 1;
    arrays_.codeToIndex[22] = 2;
    arrays_.codeToIndex[33] = 3;
    routing::SubbasinChannels sub(log_.get(), &arrays_, 33, 60, 1, 0, 0, 10, 1);
    ChannelParameters p = Params(4, 1, 2000, 50);
    p.slope = 0;  // printed as the default root squared
    sub.SetChannelParams(1, 22, {}, 1, 0, p, 1, 1000, 3);
    torvi_test::WorkingDirectory wd(dir_);
    sub.WriteWQTable();
    const std::string got = scratch_.Read("wq_table.002");  // by zone index, not code
    const std::string want = torvi_test::ReadTextFile(std::string(TORVI_TEST_DATA) + "/routing/wq_table.002");
    std::istringstream g(got), w(want);
    std::string gl, wl;
    int line = 0;
    while (std::getline(w, wl))
    {
        ++line;
        ASSERT_TRUE(std::getline(g, gl)) << "missing line " << line;
        EXPECT_EQ(gl, wl) << "line " << line;
    }
    EXPECT_FALSE(std::getline(g, gl)) << "extra line " << gl;
    EXPECT_NE(got.find("intervals for w-q-table[-]        :       4\n"), std::string::npos);
    EXPECT_NE(got.find("slope angle            [1/1]      :  0.0010\n"), std::string::npos);
}

TEST_F(WQTableFile, NamesAndFirstLinesByChannelKind)
{
    MakeArrays(5, 2, 0, 2, {10, 0.2, 0.2, 0.2, 0.2, 0.2});
    routing::SubbasinChannels sub(log_.get(), &arrays_, 5, 60, 1, 1, 1, 10, 1);
    const ChannelParameters p = Params(4, 1, 2000, 5);
    sub.SetChannelParams(1, 1, {}, 2, 0, p, 1, 1000, 3);
    sub.SetChannelParams(2, 2, {3, 4}, 2, 0, p, 1, 1000, 3);
    sub.SetChannelParams(3, 2, {}, 2, 0, p, 1, 1000, 3);  // inflow number 2
    torvi_test::WorkingDirectory wd(dir_);
    sub.WriteWQTable();
    auto first = [&](const std::string& name)
    {
        std::istringstream in(scratch_.Read(name));
        std::string line;
        std::getline(in, line);
        return line;
    };
    EXPECT_EQ(first("wq_table.001"),
              "waterlevel-discharge-table for the channel of subbasin 1 to the outlet of subbasin 5");
    EXPECT_EQ(
        first("wq_table.002"),
        "waterlevel-discharge-table for the channel of subbasins 2, 3 and 4 to the outlet of subbasin 5");
    EXPECT_EQ(first("wq_tabZL.002"),
              "waterlevel-discharge-table for the channel of inflow 2 to the outlet of subbasin 5");
    EXPECT_NE(scratch_.Read("wq_table.001").find("sub-intervals (time)   [-]        :       2  \n"),
              std::string::npos);
}

TEST_F(WQTableFile, UnopenableFileIsReportedAndSkipped)
{
    MakeArrays(2, 0, 0, 1, {10, 0.5, 0.5});
    routing::SubbasinChannels sub(log_.get(), &arrays_, 2, 60, 2, 0, 0, 10, 1);
    sub.SetChannelParams(1, 1, {}, 1, 0, Params(4, 1, 2000, 5), 1, 1000, 3);
    sub.SetChannelParams(2, 2, {}, 1, 0, Params(4, 1, 2000, 5), 1, 1000, 3);
    scratch_.Write("wq_table.001/blocker", "");  // a directory where the file should go
    torvi_test::WorkingDirectory wd(dir_);
    EXPECT_NO_THROW(sub.WriteWQTable());
    EXPECT_NE(Screen().find("error opening file wq_table.001 (check user rights or disk space)"),
              std::string::npos);
    EXPECT_FALSE(scratch_.Read("wq_table.002").empty());
}

}  // namespace
