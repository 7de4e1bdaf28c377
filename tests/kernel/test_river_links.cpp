// River records shared by the soil model, routing and irrigation: their
// layout, field 15, the validity of a river link, and the booking of river
// infiltration that never takes the same water twice.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstddef>
#include <cstring>

#include "kernel/riverlinks.h"

TEST(RiverRecord, FieldsSitAtTheirIndices)
{
    riverflow_table r{};
    const double* base = reinterpret_cast<const double*>(&r);
    EXPECT_EQ(&r.flow_mm[0], base + 0);
    EXPECT_EQ(&r.flow_mm[9], base + 9);
    EXPECT_EQ(&r.flowm3s, base + 10);
    EXPECT_EQ(&r.speed, base + 11);
    EXPECT_EQ(&r.channelValue, base + 12);
    EXPECT_EQ(&r.infiltrationTaken, base + 13);
    EXPECT_EQ(&r.spare, base + 14);
    EXPECT_EQ(&r.routingLinkStorage, base + 15);
}

TEST(RiverRecord, Field15HoldsTwoIntegersAndSurvivesACopy)
{
    riverflow_table r{};
    WriteRoutingLink(r, RiverRoutingLink{7, -3});
    const riverflow_table copy = r;  // records travel as doubles
    const RiverRoutingLink link = ReadRoutingLink(copy);
    EXPECT_EQ(link.routingIndex, 7);
    EXPECT_EQ(link.channelIndex, -3);
    // the first integer lies in the lower address half of the double
    std::int32_t first = 0;
    std::memcpy(&first, &copy.routingLinkStorage, sizeof first);
    EXPECT_EQ(first, 7);
    // a fresh record links nothing
    EXPECT_EQ(ReadRoutingLink(riverflow_table{}).routingIndex, 0);
}

TEST(RiverRecord, RecordsStartAtZeroAndRoutingStartsEachStep)
{
    RiverRecords records(3);
    ASSERT_EQ(records.ZoneCount(), 3);
    riverflow_table* t = records.Data();
    for (int z = 0; z <= 3; ++z) EXPECT_EQ(t[z].flowm3s, 0.0);
    t[2].flowm3s = 4.0;
    t[2].infiltrationTaken = 1.5;
    t[2].spare = 9.0;
    records.BeginStep();
    EXPECT_EQ(t[2].infiltrationTaken, 0.0);
    EXPECT_EQ(t[2].spare, 0.0);
    EXPECT_EQ(t[2].flowm3s, 4.0);
    BeginRiverStep(nullptr, 3);  // routing accepts a null table
}

TEST(RiverLink, CodeMapsToAZoneOnlyInsideTheZoneTable)
{
    // codes 0..5; code 3 has no zone
    const int index[] = {0, 1, 2, 0, 3, 4};
    struct Case
    {
        long code;
        int zone;
    } cases[] = {{-9999, 0}, {-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 0}, {5, 4}, {6, 0}, {32767, 0}};
    for (const Case& c : cases) EXPECT_EQ(RiverLinkZone(c.code, 5, index), c.zone) << c.code;
}

TEST(RiverLink, InvalidLinkMessageNamesTheCode)
{
    const std::string m = InvalidRiverLinkMessage(17);
    EXPECT_EQ(
        m,
        "FATAL: \n\n -------- error! ---------------------------------------------\n\nThere is a river link "
        "\"17\" from the river link grid\nwhich is not valid for the current routing structure -> there is "
        "no routing \ndescription for a river with code 17\nPlease check your River link grid if there are "
        "cells defined as routing link 17 and replace those values by nodata (-9999).\n"
        "-------------------------------------------------------------\n\n");
}

TEST(RiverBooking, CellsNeverTakeMoreThanTheRiverCarries)
{
    riverflow_table r{};
    r.flowm3s = 2.0;
    EXPECT_DOUBLE_EQ(FreeRiverFlow(r), 2.0);
    EXPECT_DOUBLE_EQ(BookRiverInfiltration(r, 1.5), 1.5);
    EXPECT_DOUBLE_EQ(BookRiverInfiltration(r, 1.0), 0.5);  // capped at what is left
    EXPECT_DOUBLE_EQ(BookRiverInfiltration(r, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(r.infiltrationTaken, 2.0);
    EXPECT_DOUBLE_EQ(FreeRiverFlow(r), 0.0);
}

TEST(RiverBooking, ManyThreadsTogetherTakeExactlyTheFlow)
{
    riverflow_table r{};
    r.flowm3s = 10.0;
    double total = 0.0;
#pragma omp parallel for reduction(+ : total) num_threads(4)
    for (int i = 0; i < 1000; ++i) total += BookRiverInfiltration(r, 0.037);
    EXPECT_NEAR(total, 10.0, 1e-9);
    EXPECT_NEAR(r.infiltrationTaken, 10.0, 1e-9);
}
