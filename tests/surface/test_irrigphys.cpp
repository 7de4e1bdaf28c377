// Irrigation physics with literal numbers: the demand rules of one cell, the
// serving plan of the zones and the surface-water supply with a shortage
// worked out by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/riverlinks.h"
#include "surface/irrigphys.h"

namespace
{
// Field 15 of a river record: the routing index (first of two 32-bit integers).
void LinkRiver(riverflow_table& r, std::int32_t routingIndex)
{
    const std::int32_t link[2] = {routingIndex, 1};
    std::memcpy(&r.routingLinkStorage, link, sizeof link);
}

irrigation_entry Schedule(int origin, std::vector<std::int64_t> months, std::vector<std::int64_t> days,
                          std::vector<double> amounts)
{
    irrigation_entry e;
    e.method = 1;
    e.origin = origin;
    e.rows = static_cast<int>(months.size());
    e.month = {0};
    e.day = {0};
    e.amount = {0.0};
    e.month.insert(e.month.end(), months.begin(), months.end());
    e.day.insert(e.day.end(), days.begin(), days.end());
    e.amount.insert(e.amount.end(), amounts.begin(), amounts.end());
    return e;
}

irrigation_entry Controlled(int method, int origin, double threshold = 0.0)
{
    irrigation_entry e;
    e.method = method;
    e.origin = origin;
    e.min_ETR_ETP = threshold;
    return e;
}
}  // namespace

TEST(IrrigationDemand, ScheduleRowGivesItsDailyAmountSpreadOverTheHoursOfThatDayOnly)
{
    const irrigation_entry e = Schedule(2, {4, 5, 5}, {30, 15, 15}, {7.0, 24.0, 99.0});
    irrig::CellState cell;
    double day = 0.0;
    for (int hour = 1; hour <= 24; ++hour)
    {
        const double a = irrig::CellDemand(e, cell, StepDate{0, 15, 5, 2020}, 60.0);
        EXPECT_DOUBLE_EQ(a, 1.0) << hour;  // the first row of the date counts
        day += a;
    }
    EXPECT_DOUBLE_EQ(day, 24.0);
    EXPECT_EQ(irrig::CellDemand(e, cell, StepDate{0, 14, 5, 2020}, 60.0), 0.0);
    EXPECT_EQ(irrig::CellDemand(e, cell, StepDate{0, 16, 5, 2020}, 60.0), 0.0);
    EXPECT_DOUBLE_EQ(irrig::CellDemand(e, cell, StepDate{0, 30, 4, 2020}, 1440.0), 7.0);
}

TEST(IrrigationDemand, MethodTwoFollowsTheScheduleOfTheStepsYear)
{
    irrigation_entry e;
    e.method = 2;
    e.origin = 2;
    e.commonYearEvents = {{3, 1, 10.0}};
    e.leapYearEvents = {{2, 29, 10.0}};
    irrig::CellState cell;
    EXPECT_DOUBLE_EQ(irrig::CellDemand(e, cell, StepDate{0, 29, 2, 2020}, 1440.0), 10.0);
    EXPECT_EQ(irrig::CellDemand(e, cell, StepDate{0, 1, 3, 2020}, 1440.0), 0.0);
    EXPECT_DOUBLE_EQ(irrig::CellDemand(e, cell, StepDate{0, 1, 3, 2021}, 1440.0), 10.0);
}

// What a step of each rule can bring at most: the bound of an amount in
// progress that a warm start reads.
TEST(IrrigationDemand, LargestStepAmountOfEachRule)
{
    irrigation_entry leapOnly;
    leapOnly.method = 2;
    leapOnly.leapYearEvents = {{2, 29, 12.0}, {3, 1, 8.0}};
    const struct
    {
        const char* name;
        irrigation_entry entry;
        double deepestRoot, dt, expected;
    } cases[] = {
        {"schedule, daily", Schedule(2, {4, 5, 5}, {30, 15, 15}, {7.0, 24.0, 99.0}), 2.0, 1440.0, 99.0},
        {"schedule, hourly", Schedule(2, {4, 5}, {30, 15}, {7.0, 24.0}), 2.0, 60.0, 1.0},
        {"schedule of a leap year", leapOnly, 2.0, 1440.0, 12.0},
        {"soil moisture, 1.2 m of roots", Controlled(3, 1), 1.2, 1440.0, 1200.0},
        {"transpiration ratio, hourly", Controlled(4, 2, 0.6), 1.2, 60.0, 50.0},
        {"no rule", Controlled(0, 2), 1.2, 1440.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(irrig::LargestStepAmount(c.entry, c.deepestRoot, c.dt), c.expected) << c.name;
}

TEST(IrrigationDemand, SoilMoistureRuleFillsTheRootZoneAndStopsTheNextDay)
{
    const irrigation_entry e = Controlled(3, 2);
    irrig::CellState cell;
    cell.rootWater = 0.4;
    cell.lowWater = 0.5;
    cell.highWater = 0.8;
    cell.rootDepth = 0.5;
    // (0.8 - 0.4) m3/m3 x 0.5 m x 1000 mm/m
    const double first = irrig::CellDemand(e, cell, StepDate{0, 1, 6, 2020}, 1440.0);
    EXPECT_NEAR(first, 200.0, 1e-12);
    cell.amountInProgress = first;
    for (double wet : {0.5, 0.6})
    {
        cell.rootWater = wet;
        EXPECT_EQ(irrig::CellDemand(e, cell, StepDate{0, 2, 6, 2020}, 1440.0), 0.0) << wet;
    }
}

TEST(IrrigationDemand, SubDailyIrrigationGoesOnUntilTheUpperThreshold)
{
    const irrigation_entry e = Controlled(3, 2);
    irrig::CellState cell;
    cell.rootWater = 0.4;
    cell.lowWater = 0.5;
    cell.highWater = 0.8;
    cell.rootDepth = 0.5;
    const double first = irrig::CellDemand(e, cell, StepDate{0, 1, 6, 2020}, 60.0);
    EXPECT_NEAR(first, 200.0 / 24.0, 1e-12);
    cell.amountInProgress = first;
    cell.rootWater = 0.45;  // still dry: the amount in progress is kept, not recomputed
    EXPECT_EQ(irrig::CellDemand(e, cell, StepDate{0, 1, 6, 2020}, 60.0), first);
    cell.rootWater = 0.7;  // above the lower threshold, below the upper: goes on
    EXPECT_EQ(irrig::CellDemand(e, cell, StepDate{0, 1, 6, 2020}, 60.0), first);
    cell.rootWater = 0.8;
    EXPECT_EQ(irrig::CellDemand(e, cell, StepDate{0, 1, 6, 2020}, 60.0), 0.0);
}

TEST(IrrigationDemand, EvapotranspirationRatioRuleAndItsThreshold)
{
    const irrigation_entry e = Controlled(4, 2, 0.7);
    irrig::CellState cell;
    cell.rootWater = 0.3;
    cell.highWater = 0.35;
    cell.rootDepth = 1.0;
    cell.etrToEtp = 0.69;
    EXPECT_NEAR(irrig::CellDemand(e, cell, StepDate{0, 1, 7, 2020}, 1440.0), 50.0, 1e-9);
    cell.etrToEtp = 0.7;
    EXPECT_EQ(irrig::CellDemand(e, cell, StepDate{0, 1, 7, 2020}, 1440.0), 0.0);
    // stressed, but the root zone already above the upper threshold: no negative irrigation
    cell.etrToEtp = 0.2;
    cell.rootWater = 0.4;
    EXPECT_EQ(irrig::CellDemand(e, cell, StepDate{0, 1, 7, 2020}, 1440.0), 0.0);
}

TEST(IrrigationDemand, GroundwaterIrrigationIsCappedByWhatPumpingCanTake)
{
    irrig::CellState cell;
    cell.maxPumping = 3.5;
    EXPECT_DOUBLE_EQ(irrig::CellDemand(Schedule(1, {6}, {1}, {20.0}), cell, StepDate{0, 1, 6, 2020}, 1440.0),
                     3.5);
    // surface water is not capped by pumping
    EXPECT_DOUBLE_EQ(irrig::CellDemand(Schedule(2, {6}, {1}, {20.0}), cell, StepDate{0, 1, 6, 2020}, 1440.0),
                     20.0);
    cell.maxPumping = 0.0;
    EXPECT_EQ(irrig::CellDemand(Schedule(1, {6}, {1}, {20.0}), cell, StepDate{0, 1, 6, 2020}, 1440.0), 0.0);
}

TEST(IrrigationServing, TributariesUpstreamFirstThenTheOutletsEachOnce)
{
    // zones 1 and 2 join in 3, 3 and 4 join in 5 (the outlet); zone 1 listed twice
    const int tributaries[11] = {0, 1, 2, 1, 3, 4, 0, 5, 5, 5, 5};
    const int downstream[6] = {0, 3, 3, 5, 5, 0};
    const irrig::ServingPlan p = irrig::ServingPlanOf(tributaries, downstream, 5);
    EXPECT_EQ(p.order, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(p.downstream, (std::vector<int>{0, 3, 3, 5, 5, 0}));
    // a map that points outside the zones or at itself ends the chain
    const int bad[4] = {0, 7, 2, -1};
    const int none[7] = {0, 0, 0, 0, 0, 0, 0};
    const irrig::ServingPlan q = irrig::ServingPlanOf(none, bad, 3);
    EXPECT_EQ(q.order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(q.downstream, (std::vector<int>{0, 0, 0, 0}));
}

namespace
{
// Two zones: zone 1 (40 % of 10 km2) drains into zone 2 (60 %).
struct TwoZones
{
    irrig::SupplyInput in;
    irrig::ServingPlan plan;
    double M[3] = {0, 6.0, 8.0};
    double R[3] = {0, 0.0, 2.0};
    TwoZones(double d1, double d2)
    {
        in.zones = 2;
        in.demand = {0, d1, d2};
        in.share = {0, 0.4, 0.6};
        in.catchmentArea = 10.0;
        in.dtMinutes = 1440.0;
        const int tributaries[5] = {0, 1, 0, 0, 0};
        const int downstream[3] = {0, 2, 0};
        plan = irrig::ServingPlanOf(tributaries, downstream, 2);
    }
};
}  // namespace

// By hand: A = (0, min(5, 2) = 2); zone 1 takes D1 = min(6, 10) = 6 mm, which
// leaves zone 2's channel 8 - 6 x 0.4 / 0.6 = 4 mm; zone 2 takes D2 =
// min(4, 5 - 2) = 3 mm. Satisfied parts m = (6/10, 3/3); applied fractions
// (0 + 0.6 x 10) / 10 = 0.6 and (2 + 3) / 5 = 1.
TEST(IrrigationSupply, TwoZoneShortageComputedByHand)
{
    TwoZones t(10.0, 5.0);
    const irrig::SupplyResult s = irrig::SurfaceWaterSupply(t.in, t.plan, t.M, t.R, nullptr);
    EXPECT_TRUE(s.shortage);
    EXPECT_DOUBLE_EQ(s.reservoir[1], 0.0);
    EXPECT_DOUBLE_EQ(s.reservoir[2], 2.0);
    EXPECT_DOUBLE_EQ(s.channel[1], 6.0);
    EXPECT_DOUBLE_EQ(s.channel[2], 3.0);
    EXPECT_DOUBLE_EQ(s.satisfied[1], 0.6);
    EXPECT_DOUBLE_EQ(s.satisfied[2], 1.0);
    EXPECT_DOUBLE_EQ(s.applied[1], 0.6);
    EXPECT_DOUBLE_EQ(s.applied[2], 1.0);
    // routing's arrays: the satisfied parts and the reservoir shares used
    EXPECT_DOUBLE_EQ(t.M[1], 0.6);
    EXPECT_DOUBLE_EQ(t.M[2], 1.0);
    EXPECT_DOUBLE_EQ(t.R[1], 0.0);
    EXPECT_DOUBLE_EQ(t.R[2], 2.0);
    // water applied (mm x share) equals water taken from reservoir and channels
    for (int z = 1; z <= 2; ++z)
        EXPECT_NEAR(s.applied[z] * t.in.demand[z], s.reservoir[z] + s.channel[z], 1e-12) << z;
}

TEST(IrrigationSupply, WithoutShortageTheAmountsStayAsDemanded)
{
    TwoZones t(4.0, 2.0);
    t.R[1] = 5.0;  // zone 1 served by its reservoir alone, zone 2 by its own
    t.R[2] = 2.0;
    const irrig::SupplyResult s = irrig::SurfaceWaterSupply(t.in, t.plan, t.M, t.R, nullptr);
    EXPECT_FALSE(s.shortage);
    EXPECT_DOUBLE_EQ(s.applied[1], 1.0);
    EXPECT_DOUBLE_EQ(s.applied[2], 1.0);
    EXPECT_DOUBLE_EQ(t.R[1], 4.0);
    EXPECT_DOUBLE_EQ(t.R[2], 2.0);
    EXPECT_EQ(s.channel[1], 0.0);
    EXPECT_EQ(s.channel[2], 0.0);
}

// A zone its reservoir serves fully keeps its amounts when another zone is
// short: the reservoir gives the whole demand, so the cells get it.
TEST(IrrigationSupply, ZoneServedByItsReservoirKeepsItsAmountsDuringAShortageElsewhere)
{
    TwoZones t(10.0, 5.0);
    t.R[2] = 8.0;
    const irrig::SupplyResult s = irrig::SurfaceWaterSupply(t.in, t.plan, t.M, t.R, nullptr);
    EXPECT_TRUE(s.shortage);
    EXPECT_DOUBLE_EQ(s.reservoir[2], 5.0);
    EXPECT_DOUBLE_EQ(s.applied[2], 1.0);
    EXPECT_DOUBLE_EQ(s.applied[1], 0.6);
    EXPECT_DOUBLE_EQ(t.R[2], 5.0);
}

TEST(IrrigationSupply, RiverRecordsOfTheServedZoneAndBelowLoseTheWaterTaken)
{
    TwoZones t(10.0, 5.0);
    riverflow_table rivers[3];
    std::memset(rivers, 0, sizeof rivers);
    for (int z = 1; z <= 2; ++z)
    {
        rivers[z].flowm3s = 5.0;
        rivers[z].channelValue = 2.0;
        LinkRiver(rivers[z], z);
    }
    irrig::SurfaceWaterSupply(t.in, t.plan, t.M, t.R, rivers);
    // zone 1 takes 6 mm over 4 km2 in a day: 10 x 6 x 0.4 / (1440 x 0.06) m3/s
    const double q1 = 10.0 * 6.0 * 0.4 / (1440.0 * 0.06);
    const double q2 = 10.0 * 3.0 * 0.6 / (1440.0 * 0.06);
    EXPECT_NEAR(rivers[1].flowm3s, 5.0 - q1, 1e-12);
    EXPECT_NEAR(rivers[2].flowm3s, 5.0 - q1 - q2, 1e-12);
    EXPECT_NEAR(rivers[1].flow_mm[0], rivers[1].flowm3s / 2.0 * 1440.0 * 0.06, 1e-12);
    // a record without routing link is left alone; a negative flow becomes 0
    riverflow_table unlinked[3];
    std::memset(unlinked, 0, sizeof unlinked);
    unlinked[1].flowm3s = 5.0;
    unlinked[2].flowm3s = 0.1;
    LinkRiver(unlinked[2], 2);
    TwoZones u(10.0, 5.0);
    irrig::SurfaceWaterSupply(u.in, u.plan, u.M, u.R, unlinked);
    EXPECT_EQ(unlinked[1].flowm3s, 5.0);
    EXPECT_EQ(unlinked[2].flowm3s, 0.0);
    EXPECT_EQ(unlinked[2].flow_mm[0], 0.0);
}
