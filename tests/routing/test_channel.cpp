// Channel routing of a subbasin: delay registers, linear storages, merging,
// observed substitution, river exchange, tracers, steady state and balance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "kernel/riverlinks.h"
#include "routing/routunits.h"
#include "routing_fixture.h"

namespace
{
using routing::ChannelParameters;
using routing::SubbasinChannels;

// A channel that passes its translated inflow through unchanged storages
// (storage constants 0.01 steps: factors of e^-100) and never floods.
ChannelParameters PassThrough()
{
    ChannelParameters p;
    p.widthMain = 5;
    p.depthMain = 100;
    p.manningMain = 30;
    p.slope = 0.01;
    p.length = 1;
    p.area = 1;
    return p;
}

ChannelParameters Realistic(double kMain, double length, double depthMain)
{
    ChannelParameters p;
    p.kMain = kMain;
    p.kFlood = 3 * kMain;
    p.widthMain = 6;
    p.widthFlood = 60;
    p.depthMain = depthMain;
    p.manningMain = 30;
    p.manningFlood = 12;
    p.slope = 0.002;
    p.length = length;
    p.area = 80;
    return p;
}

// One OL channel from zone 1 to subbasin 2, whose own zone has no area, so
// that the outlet carries exactly the channel's outflow.
class ChannelRouting : public torvi_test::RoutingTest
{
protected:
    // A two-row table: up to `threshold` mm per step row 1 with `lowDelay`,
    // above it row 2 with `highDelay`.
    void Build(int S, int lowDelay, int highDelay, double threshold = 5.0, int tracers = 0,
               int substitute = 0)
    {
        MakeArrays(2, 0, tracers, S, {1, 1, 0});
        sub_ = std::make_unique<SubbasinChannels>(log_.get(), &arrays_, 2, 60.0, 1, 0, 0, 1.0, 1.0);
        // row 1 reaches up to the top of the table (threshold), row 2 lies above it
        const double qSpecMax = threshold / 0.0036;
        sub_->SetChannelParams(1, 1, {}, S, substitute, PassThrough(), qSpecMax / 10, qSpecMax, 1);
        routing::WQTable& t = sub_->GetChannel(1).table;
        ASSERT_EQ(t.subChannels, 1.0);
        t.delay[1] = lowDelay;
        t.delay[2] = highDelay;
        t.registerLength = S + std::max(lowDelay, highDelay);
        sub_->ComputeChannelWeights();
    }
    // A realistic reach of `length` m with flood plains (main-channel
    // storage constant 3, bank-full depth 0.4 m) and S storages, its table
    // from `qSpecMin` to 2000 l/s/km2 in 12 rows.
    SubbasinChannels& Reach(int S, double length, double qSpecMin)
    {
        MakeArrays(2, 0, 0, S, {1, 1, 0});
        sub_ = std::make_unique<SubbasinChannels>(log_.get(), &arrays_, 2, 60.0, 1, 0, 0, 1.0, 1.0);
        sub_->SetChannelParams(1, 1, {}, S, 0, Realistic(3, length, 0.4), qSpecMin, 2000, 12);
        sub_->ComputeChannelWeights();
        return *sub_;
    }
    void Start(double q, double concentration = 0.0)
    {
        SetRunoff(1, q, concentration);
        sub_->LinkSharedArrays();
        sub_->InitialiseChannels();
    }
    // One step with the inflow of zone 1 per sub-step; returns the outlet.
    std::vector<double> Step(const std::vector<double>& inflow, int month = 1)
    {
        for (int k = 1; k <= arrays_.subSteps; ++k) arrays_.qgSubsteps[0][k][1] = inflow[k - 1];
        sub_->RouteOwnRunoff();
        sub_->RouteChannels(month);
        const auto& out = sub_->OutletFlow()[0];
        return std::vector<double>(out.begin() + 1, out.begin() + 1 + arrays_.subSteps);
    }
    std::unique_ptr<SubbasinChannels> sub_;
};

TEST_F(ChannelRouting, RegisterCases)
{
    struct Case
    {
        const char* name;
        int S, lowDelay, highDelay;
        double start;
        std::vector<std::vector<double>> inflow, outflow;
        double observed = -1;  // value in the observed window, when >= -9999
    };
    const Case cases[] = {
        {"delay 0 passes the inflow within the step", 2, 0, 0, 1, {{1, 2}, {3, 4}}, {{1, 2}, {3, 4}}},
        {"a delay of two steps", 1, 2, 2, 5, {{1}, {2}, {3}, {4}}, {{5}, {5}, {1}, {2}}},
        // 10 -> 1: the delay grows from 1 to 3; the gap takes the new inflow (smaller than 10)
        {"drop fills the gap with the new inflow",
         1,
         3,
         1,
         10,
         {{10}, {1}, {2}, {2}, {2}, {2}},
         {{10}, {10}, {1}, {1}, {1}, {2}}},
        // the last written value 0.5 is below the new inflow 2: the gap keeps 0.5
        {"drop fills the gap with the last value",
         2,
         3,
         1,
         10,
         {{10, 0.5}, {2, 2}, {2, 2}, {2, 2}},
         {{10, 10}, {0.5, 0.5}, {0.5, 2}, {2, 2}}},
        // 1 -> 10: the delay shrinks from 3 to 1 and the older water is overwritten
        {"rise overwrites", 1, 3, 1, 1, {{1}, {10}, {10}, {10}, {10}}, {{1}, {1}, {10}, {10}, {10}}},
        {"observed value replaces the runoff", 1, 0, 0, 1, {{1}, {2}}, {{7}, {7}}, 7},
        {"negative observed value keeps the runoff", 1, 0, 0, 1, {{1}, {2}}, {{1}, {2}}, -9999},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Build(c.S, c.lowDelay, c.highDelay, 5.0, 0, c.observed >= -9999 ? 1 : 0);
        if (c.observed >= -9999)
        {
            arrays_.observedColumn[1] = 1;
            arrays_.observedWindow.assign(21, std::vector<double>(2, 0.0));
            arrays_.observedWindow[10][1] = c.observed;
        }
        Start(c.start);
        for (std::size_t n = 0; n < c.inflow.size(); ++n)
        {
            const std::vector<double> out = Step(c.inflow[n]);
            for (int k = 0; k < c.S; ++k) EXPECT_NEAR(out[k], c.outflow[n][k], 1e-12) << "step " << n + 1;
        }
    }
}

TEST_F(ChannelRouting, ObservedValueFillsTheRegisterAtStart)
{
    Build(1, 2, 2, 5.0, 0, 1);
    arrays_.observedColumn[1] = 1;
    arrays_.observedWindow.assign(21, std::vector<double>(2, 0.0));
    arrays_.observedWindow[10][1] = 4;
    Start(1);
    EXPECT_EQ(arrays_.registers[0][1][1], 4.0);
    EXPECT_EQ(arrays_.registers[0][1][arrays_.registers[0][1].size() - 1], 4.0);
    // the channel storages start from the simulated value
    EXPECT_EQ(sub_->GetChannel(1).Qaus(1, 1), 1.0);
}

TEST_F(ChannelRouting, LinkAndInitialiseSetRegistersAndWritePositions)
{
    Build(4, 3, 1);
    Start(1.0);  // row 1: delay 3
    const auto& R = arrays_.registers[0][1];
    EXPECT_EQ(R.size(), static_cast<std::size_t>(4 + 3 + 4 + 1));
    for (std::size_t p = 1; p < R.size(); ++p) EXPECT_EQ(R[p], 1.0);
    EXPECT_EQ(sub_->GetChannel(1).fillPos[1], 4 + 3);
    EXPECT_EQ(sub_->GetChannel(1).qvzuq[1], 0.0);
    // a register is never created twice
    EXPECT_EQ(torvi_test::CodeOf([&] { sub_->LinkSharedArrays(); }), 1);
}

TEST_F(ChannelRouting, TracerWithoutHalfLifeLeavesNoTracerInTheRegister)
{
    Build(1, 2, 2, 5.0, 2);
    arrays_.halfLife[1] = -9999;  // stable
    arrays_.halfLife[2] = 1.0;    // one day
    Start(1.0, 3.0);
    for (int n = 0; n < 3; ++n)
    {
        for (int tr = 1; tr <= 2; ++tr) arrays_.qgSubsteps[tr][1][1] = 3.0;
        Step({1.0});
        // the outlet carries the inflow's concentration of the same sub-step
        EXPECT_DOUBLE_EQ(sub_->OutletFlow()[1][1], 3.0);
        EXPECT_DOUBLE_EQ(sub_->OutletFlow()[2][1], 3.0);
        for (int p = 1; p <= 3; ++p) EXPECT_EQ(arrays_.registers[1][1][p], 0.0) << p;
    }
    // a radioactive tracer decays over the delay of two hourly steps
    const double factor = std::exp(-(2 * 60.0 / 1 / 60 / 24) / (1.0 * 1.442695041111));
    EXPECT_DOUBLE_EQ(sub_->DelayDecay()[2], factor);
    EXPECT_NEAR(arrays_.registers[2][1][3], 3.0 * factor, 1e-12);
}

TEST_F(ChannelRouting, RiverExchangeSkippedInTheInitialisationPass)
{
    Build(2, 0, 0);
    std::vector<riverflow_table> records(3);
    for (auto& r : records) std::memset(&r, 0, sizeof r);
    records[1].channelValue = 1.0;       // km2
    records[1].infiltrationTaken = 0.5;  // m3/s into the ground
    arrays_.riverflow = records.data();
    Start(10.0);
    std::vector<double> out = Step({10, 10}, 0);
    EXPECT_DOUBLE_EQ(out[0], 10.0);
    EXPECT_DOUBLE_EQ(records[1].infiltrationTaken, 0.5);
    out = Step({10, 10}, 6);
    EXPECT_NEAR(out[0], 10.0 - 1.8, 1e-12);  // 0.5 m3/s over 1 km2 in an hour: 1.8 mm
    EXPECT_NEAR(out[1], 10.0 - 1.8, 1e-12);
    EXPECT_DOUBLE_EQ(records[1].infiltrationTaken, 1.8);
}

// A subbasin with an OL, a SUMTRIB and a ZL channel, 1 mm per step in every
// zone and a constant inflow: the outlet stays where it starts.
TEST_F(ChannelRouting, SteadyStateThroughEveryChannelKind)
{
    const int S = 4;
    const double dt = 60, inflow = 2.0, subbasinArea = 100.0;
    MakeArrays(5, 1, 1, S, {100, 0.2, 0.1, 0.3, 0.0, 0.4});
    arrays_.halfLife[1] = -9999;
    SubbasinChannels sub(log_.get(), &arrays_, 5, dt, 1, 1, 1, subbasinArea, 1.0);
    // deep main channels: the flow stays within the banks
    sub.SetChannelParams(1, 1, {}, S, 0, Realistic(2, 30000, 50), 1, 2000, 12);
    sub.SetChannelParams(2, 2, {3}, S, 0, Realistic(4, 50000, 50), 1, 2000, 12);
    sub.SetChannelParams(3, 1, {}, S, 0, Realistic(1, 8000, 50), 1, 2000, 12);
    sub.SetInflow(1, routing::kInflowConstant, inflow);
    sub.ComputeChannelWeights();
    for (int z = 1; z <= 5; ++z) SetRunoff(z, 1.0, 2.0);
    arrays_.qgRouting[1][6] = 2.0;
    sub.LinkSharedArrays();
    arrays_.CopyToSubsteps(1, 6);
    sub.InitialiseChannels();
    EXPECT_GT(sub.GetChannel(2).table.subChannels, 1.0);
    const double expected = 1.0 + routing::ToDepth(inflow, subbasinArea, dt);
    for (int n = 0; n < 50; ++n)
    {
        for (int z = 1; z <= 5; ++z) SetRunoff(z, 1.0, 2.0);
        arrays_.CopyToSubsteps(6, 6);
        sub.RouteOwnRunoff();
        sub.RouteChannels(n == 0 ? 0 : 3);
        for (int k = 1; k <= S; ++k)
        {
            ASSERT_NEAR(sub.OutletFlow()[0][k], expected, 1e-12) << "step " << n << " sub-step " << k;
            ASSERT_NEAR(sub.OutletFlow()[1][k], 2.0, 1e-12);
        }
    }
}

TEST_F(ChannelRouting, BalanceOverRandomInflowWithinOneRow)
{
    for (int S : {1, 4})
    {
        SCOPED_TRACE(S);
        MakeArrays(2, 0, 0, S, {1, 1, 0});
        SubbasinChannels sub(log_.get(), &arrays_, 2, 60.0, 1, 0, 0, 1.0, 1.0);
        sub.SetChannelParams(1, 1, {}, S, 0, Realistic(3, 15000, 50), 300, 2000, 12);
        sub.ComputeChannelWeights();
        const routing::Channel& ch = sub.GetChannel(1);
        ASSERT_EQ(ch.table.subChannels, 1.0);
        // inflow drawn inside row r+1 of the table, so the delay row never changes
        const int r = 6;
        const double lo = ch.table.qMm[r] * 1.001, hi = ch.table.qMm[r + 1] * 0.999;
        ASSERT_GT(ch.table.delay[r + 1], 0);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> draw(lo, hi);
        SetRunoff(1, 0.5 * (lo + hi));
        sub.LinkSharedArrays();
        sub.InitialiseChannels();
        const double before = sub.HeldWater();
        double in = 0.0, out = 0.0;
        for (int n = 0; n < 1000; ++n)
        {
            for (int k = 1; k <= S; ++k)
            {
                arrays_.qgSubsteps[0][k][1] = draw(rng);
                in += arrays_.qgSubsteps[0][k][1] / S;
            }
            sub.RouteOwnRunoff();
            sub.RouteChannels(1);
            for (int k = 1; k <= S; ++k) out += sub.OutletFlow()[0][k] / S;
        }
        const double after = sub.HeldWater();
        EXPECT_NEAR(in - out - (after - before), 0.0, 1e-9 * in);
        EXPECT_GT(after, 0.0);
    }
}

// The two storages of a slot against the single storage that re-split its
// previous outflow y by the previous share p,
//     out = (1-km)(1-f) x + km (1-p) y + (1-kf) f x + kf p y,
// which they equal when both constants are the same or the flow is steady.
TEST(ChannelStorages, EqualTheSingleStorageForEqualConstantsAndInSteadyState)
{
    struct Case
    {
        const char* name;
        double x, share, km, kf, y, p, flood;  // flood: the flood plain's part of y
    };
    const Case cases[] = {
        {"equal constants, the share rises", 4.0, 0.6, 0.7, 0.7, 1.5, 0.1, 0.15},
        {"equal constants, the share falls", 0.5, 0.0, 0.3, 0.3, 3.0, 0.8, 2.4},
        {"equal constants, split unlike the share", 2.0, 0.4, 0.9, 0.9, 2.5, 0.4, 2.0},
        {"steady on the flood plain", 3.0, 0.35, 0.5, 0.95, 3.0, 0.35, 1.05},
        {"steady in the main channel", 0.8, 0.0, 0.2, 0.99, 0.8, 0.0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double single = (1 - c.km) * (1 - c.share) * c.x + c.km * (1 - c.p) * c.y +
                              (1 - c.kf) * c.share * c.x + c.kf * c.p * c.y;
        double out = c.y, flood = c.flood;
        EXPECT_NEAR(routing::AdvanceChannelStorages(c.x, c.share, c.km, c.kf, out, flood), single, 1e-12);
        EXPECT_EQ(out, routing::AdvanceChannelStorages(c.x, c.share, c.km, c.kf, out = c.y, flood = c.flood));
    }
    // in steady state the flood plain carries its share of the flow
    double out = 3.0, flood = 1.05;
    routing::AdvanceChannelStorages(3.0, 0.35, 0.5, 0.95, out, flood);
    EXPECT_NEAR(flood, 1.05, 1e-12);
}

// Without inflow each storage recedes as exp(-n/k); with any sequence of
// shares the inflow minus the outflow equals the change of what they hold.
TEST(ChannelStorages, RecessionAndBalanceOverChangingShares)
{
    const double kMain = 2.0, kFlood = 7.0;
    const double km = std::exp(-1 / kMain), kf = std::exp(-1 / kFlood);
    double out = 5.0, flood = 2.0;
    for (int n = 1; n <= 10; ++n) routing::AdvanceChannelStorages(0.0, 0.5, km, kf, out, flood);
    EXPECT_NEAR(out, 3.0 * std::exp(-10 / kMain) + 2.0 * std::exp(-10 / kFlood), 1e-12);
    EXPECT_NEAR(flood, 2.0 * std::exp(-10 / kFlood), 1e-12);
    // a linear storage holds k/(1-k) times its outflow: kMain + 1/2 steps of it for small steps
    EXPECT_NEAR(routing::StorageContent(1.0, 0.0, std::exp(-1 / 50.0), 0.9), 50.0 - 0.5, 2e-3);

    std::mt19937 rng(5);
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    out = 1.0, flood = 0.0;
    const double before = routing::StorageContent(out, flood, km, kf);
    double in = 0.0, left = 0.0;
    for (int n = 0; n < 500; ++n)
    {
        const double x = 10 * draw(rng);
        in += x;
        left += routing::AdvanceChannelStorages(x, draw(rng) < 0.5 ? 0.0 : draw(rng), km, kf, out, flood);
    }
    EXPECT_NEAR(in - left - (routing::StorageContent(out, flood, km, kf) - before), 0.0, 1e-12 * in);
}

// Started at a steady discharge on the flood plains, a channel passes it on
// unchanged: both storages start at their steady outflows (the flood plain
// its share of the flow). While the start put the whole outflow in the main
// channel (and the storages were one), the outflow fell 15.7 % below the
// inflow in the first step and stayed there for steps.
TEST_F(ChannelRouting, InitialisationStartsBothStoragesSteady)
{
    for (int S : {1, 3})
    {
        SCOPED_TRACE(S);
        SubbasinChannels& sub = Reach(S, 20000, 1);
        const double q = 2.5;
        SetRunoff(1, q);
        sub.LinkSharedArrays();
        sub.InitialiseChannels();
        const routing::Channel& ch = sub.GetChannel(1);
        const double share = ch.table.floodShare[sub.WQTableRow(1, q)];
        ASSERT_GT(share, 0.1);
        for (int s = 1; s <= ch.SubChannelCount(); ++s)
        {
            EXPECT_EQ(ch.qvzuq[s], share);
            for (int k = 1; k <= S; ++k) EXPECT_EQ(ch.QausFlood(s, k), share * q);
        }
        for (int n = 0; n < 30; ++n)
        {
            const std::vector<double> out = Step(std::vector<double>(S, q));
            for (int k = 0; k < S; ++k) ASSERT_NEAR(out[k], q, 1e-12) << "step " << n << " sub-step " << k;
        }
    }
}

// The inflow of step n (0, 1, ...) per sub-step: `base` and a sine-squared
// wave of 6 mm per step over the first 48 steps.
std::vector<double> FloodWave(int n, int S, double base)
{
    std::vector<double> inflow(S);
    for (int k = 1; k <= S; ++k)
    {
        const double t = n + (k - 0.5) / S;
        inflow[k - 1] = base + (t < 48 ? 6.0 * std::pow(std::sin(M_PI * t / 48), 2) : 0.0);
    }
    return inflow;
}

// A flood wave through a 20 km reach with flood plains (21 sub-channels)
// whose delay stays the same throughout: the volume routed to the outlet is
// the inflow less what the channel holds at the end. While each slot was a
// single storage whose outflow was re-split between main channel and flood
// plain by the previous share, the flood plain was handed water it never
// received: over 400 steps, back to steady flow, the run created 50.7 %
// (S = 1) and 61.8 % (S = 4) of the routed wave, and the outflow peaked at
// 2.78 mm per step (now 1.35) for an inflow peak of 6.05.
TEST_F(ChannelRouting, BalanceOfAFloodWaveThroughFloodPlains)
{
    for (int S : {1, 4})
    {
        SCOPED_TRACE(S);
        SubbasinChannels& sub = Reach(S, 20000, 1);
        const routing::Channel& ch = sub.GetChannel(1);
        ASSERT_EQ(ch.table.subChannels, 21.0);
        const double base = 0.05;
        SetRunoff(1, base);
        sub.LinkSharedArrays();
        sub.InitialiseChannels();
        const std::vector<int> writePositions = ch.fillPos;
        const double before = sub.HeldWater();
        double in = 0.0, out = 0.0, peak = 0.0, largestShare = 0.0, heldMost = 0.0;
        for (int n = 0; n < 400; ++n)
        {
            const std::vector<double> inflow = FloodWave(n, S, base);
            for (double q : inflow) in += q / S;
            for (double q : Step(inflow))
            {
                out += q / S;
                peak = std::max(peak, q);
            }
            ASSERT_EQ(ch.fillPos, writePositions) << "the delay changed in step " << n;
            // while the wave passes, too
            ASSERT_NEAR(in - out - (sub.HeldWater() - before), 0.0, 1e-9 * in) << "step " << n;
            heldMost = std::max(heldMost, sub.HeldWater() - before);
            largestShare = std::max(largestShare, ch.qvzuq[1]);
        }
        const double after = sub.HeldWater();
        std::printf(
            "flood wave through 20 km with flood plains, S = %d: outflow peak %.3f mm, residual %.2e\n", S,
            peak, (in - out - (after - before)) / in);
        EXPECT_GT(largestShare, 0.5);
        EXPECT_GT(heldMost, 0.5 * (in - 400 * base));  // most of the wave was in the reach at once
        EXPECT_NEAR(in - out - (after - before), 0.0, 1e-9 * in);
        EXPECT_LT(peak, 1.4);
    }
}

// A short channel whose delay shortens and lengthens with the wave: the
// register's overwrite and gap fill (the translation as the model defines
// it) then add or remove water, which the storages no longer add to. The run
// starts and ends steady, with the same content. Measured before the
// storages were kept apart: -1.08 % (S = 1) and +0.36 % (S = 4) of the
// routed wave; now +0.062 %.
TEST_F(ChannelRouting, BalanceOfAFloodWaveWithChangingDelayMeasured)
{
    for (int S : {1, 4})
    {
        SubbasinChannels& sub = Reach(S, 15000, 300);
        const double base = 0.05;
        SetRunoff(1, base);
        sub.LinkSharedArrays();
        sub.InitialiseChannels();
        const double before = sub.HeldWater();
        double in = 0.0, out = 0.0;
        const int steps = 400;
        for (int n = 0; n < steps; ++n)
        {
            const std::vector<double> inflow = FloodWave(n, S, base);
            for (double q : inflow) in += q / S;
            for (double q : Step(inflow)) out += q / S;
        }
        for (int k = 1; k <= S; ++k) ASSERT_NEAR(sub.OutletFlow()[0][k], base, 1e-9);  // steady again
        EXPECT_NEAR(sub.HeldWater(), before, 1e-9);
        const double created = (out - in) / (in - steps * base);
        std::printf("flood wave, 15 km, %g sub-channels, S = %d: water created %.3f %% of the routed wave\n",
                    sub.GetChannel(1).table.subChannels, S, 100 * created);
        EXPECT_LT(std::fabs(created), 1e-3);
    }
}

TEST_F(ChannelRouting, SummedTributariesMergeByArea)
{
    // zones 1 and 2 joined into one channel; zone 3 is the subbasin
    MakeArrays(3, 0, 1, 1, {10, 0.25, 0.75, 0.0});
    SubbasinChannels sub(log_.get(), &arrays_, 3, 60, 0, 1, 0, 10, 1);
    sub.SetChannelParams(1, 2, {1}, 1, 0, PassThrough(), 1, 1000, 3);
    sub.ComputeChannelWeights();
    SetRunoff(1, 4.0, 1.0);
    SetRunoff(2, 0.0, 9.0);
    sub.LinkSharedArrays();
    sub.InitialiseChannels();
    sub.RouteOwnRunoff();
    sub.RouteChannels(1);
    // merged: (0.25 * 4 + 0.75 * 0) / 1 = 1 mm; the concentration of the water that flows
    EXPECT_NEAR(arrays_.qgSubsteps[0][1][2], 1.0, 1e-12);
    EXPECT_NEAR(arrays_.qgSubsteps[1][1][2], 1.0, 1e-12);
    EXPECT_NEAR(sub.OutletFlow()[0][1], 1.0, 1e-12);
    // no runoff at all: no concentration
    SetRunoff(1, 0.0, 1.0);
    SetRunoff(2, 0.0, 9.0);
    sub.RouteOwnRunoff();
    sub.RouteChannels(1);
    EXPECT_EQ(arrays_.qgSubsteps[1][1][2], 0.0);
}

TEST_F(ChannelRouting, InternInflowArrivesInCubicMetresPerSecond)
{
    MakeArrays(1, 1, 0, 2, {10, 1.0});
    SubbasinChannels sub(log_.get(), &arrays_, 1, 60, 0, 0, 1, 10, 1);
    ChannelParameters p = PassThrough();
    p.area = 2.0;
    sub.SetChannelParams(1, 1, {}, 2, 0, p, 1, 1000, 3);
    sub.SetInflow(1, routing::kInflowIntern, 0.0);
    sub.ComputeChannelWeights();
    sub.LinkSharedArrays();
    sub.InitialiseChannels();
    for (int k = 1; k <= 2; ++k) arrays_.qgSubsteps[0][k][2] = 1.0;  // m3/s from an abstraction upstream
    sub.RouteOwnRunoff();
    sub.RouteChannels(1);
    EXPECT_NEAR(arrays_.qgRouting[0][2], routing::ToDepth(1.0, 2.0, 60), 1e-12);
    // 1 m3/s over the subbasin's 10 km2
    EXPECT_NEAR(sub.OutletFlow()[0][2], routing::ToDepth(1.0, 10.0, 60), 1e-9);
}

}  // namespace
