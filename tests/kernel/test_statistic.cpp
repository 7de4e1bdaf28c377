// Per-zone statistics tables: header, rows per kind and interval, buffered
// writing, published records, output list, and the goodness-of-fit tables of
// routed discharge.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/statistic.h"
#include "testutil.h"

using torvi_test::ScratchDir;
using torvi_test::SplitLines;

namespace
{

// Zones with codes 3, 7, 9 (zone numbers 1, 2, 3) and area shares.
struct ZoneSet
{
    // Record 0 is an unused slot: zones count from 1, so the vector holds one record more than
    // there are codes.
    std::vector<ZoneRecord> records;
    // The tables receive the address of this pointer, not the vector, so it must stay valid for as
    // long as a table uses the zones.
    ZoneRecord* pointer = nullptr;

    // Both vectors must have the same length; the loop runs over codes and reads shares at the
    // same index.
    ZoneSet(const std::vector<double>& codes, const std::vector<double>& shares) : records(codes.size() + 1)
    {
        for (std::size_t i = 0; i < codes.size(); ++i)
        {
            records[i + 1].f(3) = codes[i];
            records[i + 1].f(4) = shares[i];
            records[i + 1].f(1) = 99;  // stale sums: the table must clear them
            records[i + 1].f(2) = 99;
            records[i + 1].f(5) = 99;
        }
        // Taken once, after the vector has its final size. Resizing records later, or copying a
        // ZoneSet, would leave the pointer on a buffer that is not the object's own.
        pointer = records.data();
    }
    int Count() const { return static_cast<int>(records.size()) - 1; }
};

// The member order matters: log is built from dir and screen, so both must be declared before it,
// and they are destroyed after it.
struct Harness
{
    ScratchDir dir;
    std::ostringstream screen;
    DiagnosticsLog log;
    Harness() : log(dir.File("diag.xml"), 4, screen) {}
    std::string Read(const std::string& name) const { return dir.Read(name); }
};

// Step values of the three zones (one cell each, weight 1); NAN = no cell.
const double kSteps[4][3] = {{1, 2, 4}, {3, 4, 8}, {5, NAN, 6}, {7, 6, 2}};

// One model step is reset, add, end, in that order. The zone sums hold a single step, so without
// the reset the values of the step before would be counted again.
void RunFourSteps(zonalstatistic& table)
{
    for (int s = 0; s < 4; ++s)
    {
        table.ResetZoneSums();
        // A zone without a cell in a step is skipped rather than added as zero, so that neither
        // its value nor its area enters the sums. This happens to zone 2 in step 3.
        for (int z = 0; z < 3; ++z)
            if (!std::isnan(kSteps[s][z])) table.AddZoneValue(1, 1, z + 1, kSteps[s][z], 1.0);
        // The date fields run hour, day, month, year, the reverse of the printed columns: {2, 1,
        // 5, 2005} appears as 2005, 5, 1, 2.
        table.EndStatStep(StepDate{s + 1, 1, 5, 2005});
    }
}

struct KindCase
{
    // The thousands give the kind and the remainder the number of steps per row: 5002 is kind 5
    // with a row every 2 steps.
    int code;
    const char* columns;  // first header line after the date labels
    const char* shares;   // third header line after the date fields
    const char* row1;     // values of the row after step 2
    const char* row2;     // values of the row after step 4
    // Values stored per row, which can exceed the printed ones: kinds 1 and 3 print the total
    // alone but store 2, and 7002 prints one value but stores 3.
    int valuesPerRow;
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to name the parameter in
// its output; otherwise it would dump the bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os) { *os << "statistics kind " << c.code; }

// Interval 2, zones 3/7/9 with shares 0.25/0.25/0.5, output list 3, 9.
// Mean kinds: interval sums of values over interval sums of areas.
// Sum kinds: interval sum of values over the last step's area sum.
const KindCase kKindCases[] = {
    {1002, "\ttot_average", "\t1.0000", "\t3.667", "\t5.200", 2},
    {2002, "\t\"3\"\t\"7\"\t\"9\"\ttot_average", "\t0.2500000\t0.2500000\t0.5000000\t1.0000",
     "\t2.000\t3.000\t6.000\t3.667", "\t6.000\t6.000\t4.000\t5.200", 4},
    {3002, "\ttot_average", "\t1.0000", "\t7.333", "\t8.667", 2},
    {4002, "\t\"3\"\t\"7\"\t\"9\"\ttot_average", "\t0.2500000\t0.2500000\t0.5000000\t1.0000",
     "\t4.000\t6.000\t12.000\t7.333", "\t12.000\t6.000\t8.000\t8.667", 4},
    {5002, "\t\"3\"\t\"9\"\ttot_average", "\t0.2500000\t0.5000000\t1.0000", "\t2.000\t6.000\t3.667",
     "\t6.000\t4.000\t5.200", 3},
    {6002, "\t\"3\"\t\"9\"\ttot_average", "\t0.2500000\t0.5000000\t1.0000", "\t4.000\t12.000\t7.333",
     "\t12.000\t8.000\t8.667", 3},
    // above 6: the total only, summed like kind 3
    {7002, "\ttot_average", "\t1.0000", "\t7.333", "\t8.667", 3},
};

class StatisticKinds : public ::testing::TestWithParam<KindCase>
{
};

// Runs the whole life of a table once per kind: construct, publish and write the header, four
// steps, flush. Two rows result, after steps 2 and 4.
TEST_P(StatisticKinds, HeaderAndRowsFollowTheKind)
{
    const KindCase& c = GetParam();
    Harness h;
    ZoneSet zones({3, 7, 9}, {0.25, 0.25, 0.5});
    // Entry 0 is a placeholder, as the list is read from index 1; the count passed with it is 2,
    // not 3.
    const int list[] = {0, 3, 9};
    int error = 0;
    // Must be a variable: the constructor replaces it with the full path, which is checked below.
    std::string name = "table.txt";
    // Without an area grid (null, 0 rows, 0 columns) every cell counts with area 1. The 3 after
    // the code is the number of decimals in the rows.
    zonalstatistic table(&error, &h.log, nullptr, 0, 0, &zones.pointer, zones.Count(), c.code, 3, name,
                         h.dir.Path() + "/", 2, list);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(name, h.dir.Path() + "/table.txt");
    EXPECT_EQ(zones.records[1].f(1), 0.0);  // step sums cleared at construction
    EXPECT_EQ(zones.records[2].f(5), 0.0);

    std::vector<StatisticsRecord> records(200);
    // A record with a non-null values pointer counts as occupied, so the table has to pass over
    // entry 0 and return index 1.
    static double taken[2];
    records[0].values = taken;  // entry 0 is taken by another table
    EXPECT_EQ(table.WriteStatHeader("runoff", "soil", records.data(), 200), 1);
    // Worked totals: steps 1 and 2 add up to 22 over 6 cells, giving 3.667 as a mean (kind 1) and
    // 22 / 3 = 7.333 as a sum (kind 3). Steps 3 and 4 add up to 26 over 5 cells, giving 5.200 and,
    // with the 3 cells of step 4, 8.667.
    RunFourSteps(table);
    // The three lines are the header, which goes to the file at once, while both finished rows are
    // still in memory.
    EXPECT_EQ(SplitLines(h.Read("table.txt")).size(), 3u) << "rows stay in the buffer until a flush";
    table.FinishStatistics();

    const std::vector<std::string> lines = SplitLines(h.Read("table.txt"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], std::string("YY\tMM\tDD\tHH") + c.columns);
    EXPECT_EQ(lines[1], "runoff_submodel:soil");
    EXPECT_EQ(lines[2], std::string("--\t--\t--\t--") + c.shares);
    EXPECT_EQ(lines[3], std::string("2005\t 5\t 1\t 2") + c.row1);
    EXPECT_EQ(lines[4], std::string("2005\t 5\t 1\t 4") + c.row2);

    const StatisticsRecord& r = records[1];
    EXPECT_EQ(r.count, c.valuesPerRow);
    EXPECT_EQ(r.year, 0);
    ASSERT_NE(r.name, nullptr);
    EXPECT_EQ(*r.name, "runoff_submodel:soil");
    // the total's column code is 0, its share 1.0; current values hold the newest row
    const int kind = c.code / 1000;
    // Zone columns ahead of the total: all three zones for kinds 2 and 4, the two listed ones for
    // 5 and 6, none otherwise. Columns count from 1, so the total sits at columns + 1.
    const int columns = (kind == 2 || kind == 4) ? 3 : (kind == 5 || kind == 6) ? 2 : 0;
    EXPECT_EQ(r.codes[columns + 1], 0);
    EXPECT_EQ(r.areaShares[columns + 1], 1.0);
    if (columns > 0)
    {
        EXPECT_EQ(r.codes[1], 3);
    }
    // Step 4 closed an interval, and closing one has to empty the accumulator, or the next row
    // would include the old steps.
    EXPECT_EQ(r.accumulator[1], 0.0);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, StatisticKinds, ::testing::ValuesIn(kKindCases));

// An inactive table must accept the full sequence of calls without touching the file, the name,
// the record table or the zones, so that callers need not ask whether it is active.
TEST(Statistic, CodesOfThousandOrLessSwitchTheTableOff)
{
    // 1000 is the limiting case: it is still off, although its thousands digit would give kind 1.
    for (int code : {0, 500, 1000})
    {
        Harness h;
        ZoneSet zones({3}, {1.0});
        int error = 0;
        std::string name = "off.txt";
        zonalstatistic table(&error, &h.log, nullptr, 0, 0, &zones.pointer, 1, code, 3, name,
                             h.dir.Path() + "/", 0, nullptr);
        EXPECT_EQ(error, 0);
        EXPECT_FALSE(table.IsActive());
        EXPECT_EQ(name, "off.txt");
        std::vector<StatisticsRecord> records(3);
        EXPECT_EQ(table.WriteStatHeader("q", "m", records.data(), 3), -1);
        table.ResetZoneSums();
        table.AddZoneValue(1, 1, 1, 5.0, 1.0);
        table.EndStatStep(StepDate{1, 1, 1, 2005});
        table.FlushStatBuffer();
        table.FinishStatistics();
        EXPECT_FALSE(torvi_test::FileExists(h.dir.File("off.txt")));
        EXPECT_TRUE(records[0].IsFree());
        EXPECT_EQ(zones.records[1].f(1), 99.0) << "an inactive table leaves the zone sums alone";
    }
}

// Covers what a cell contributes: value times weight times area to the sum, and weight times area
// to the divisor.
TEST(Statistic, AreaWeightingEveryStepWithEmptyZoneAndSixDigits)
{
    Harness h;
    ZoneSet zones({3, 7}, {0.4, 0.6});
    // 2 x 2 relative cell areas; a nodata area and cells outside count with area 1
    std::vector<double> row1 = {0, 2.0, 0.5}, row2 = {0, -9999.0, 1.0};
    // Rows and columns of the grid count from 1, hence the null row pointer and the leading 0 in
    // both rows.
    double* area[] = {nullptr, row1.data(), row2.data()};
    int error = 0;
    std::string name = h.dir.File("area.txt");
    // With 99 as the number of decimals the rows fall back to six significant digits without
    // trailing zeros: 2 rather than 2.000, and 0.333333.
    zonalstatistic table(&error, &h.log, area, 2, 2, &zones.pointer, 2, 2001, 99, name, "/ignored/", 0,
                         nullptr);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(name, h.dir.File("area.txt")) << "absolute names keep their directory";
    EXPECT_EQ(table.WriteStatHeader("q", "m", nullptr, 0), -1);  // no record table: unpublished

    table.ResetZoneSums();
    table.AddZoneValue(1, 1, 1, 1.0, 1.0);  // area 2
    table.AddZoneValue(1, 2, 1, 4.0, 1.0);  // area 0.5
    table.AddZoneValue(2, 1, 1, 3.0, 1.0);  // nodata area: 1
    table.AddZoneValue(5, 9, 1, 2.0, 0.5);  // outside the grid: area 1, weight 0.5
    table.EndStatStep(StepDate{24, 31, 12, 2005});
    // zone 1: (2 + 2 + 3 + 1) / (2 + 0.5 + 1 + 0.5) = 2; zone 2 had no cell: 0, nothing in the total
    table.ResetZoneSums();
    table.AddZoneValue(2, 2, 2, 1.0 / 3.0, 1.0);
    table.EndStatStep(StepDate{1, 1, 1, 2006});
    table.FinishStatistics();

    const std::vector<std::string> lines = SplitLines(torvi_test::ReadTextFile(name));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\ttot_average");
    EXPECT_EQ(lines[2], "--\t--\t--\t--\t0.4000000\t0.6000000\t1.0000");
    EXPECT_EQ(lines[3], "2005\t12\t31\t24\t2\t0\t2");
    // The total is the mean over the cells that were added, not over the zone shares: weighting
    // with 0.4 and 0.6 would have given 0.2.
    EXPECT_EQ(lines[4], "2006\t 1\t 1\t 1\t0\t0.333333\t0.333333");
}

// Uses an interval of 24 hourly steps, so that 48 steps give two rows, each dated with the last
// step of its interval. With one zone the total repeats the zone's value.
TEST(Statistic, LongIntervalGivesOneRowWithMeansOrSumsOfTheSteps)
{
    for (int kind : {2, 4})
    {
        Harness h;
        ZoneSet zones({5}, {1.0});
        int error = 0;
        std::string name = "daily.txt";
        zonalstatistic table(&error, &h.log, nullptr, 0, 0, &zones.pointer, 1, kind * 1000 + 24, 2, name,
                             h.dir.Path() + "/", 0, nullptr);
        table.WriteStatHeader("q", "m", nullptr, 0);
        for (int hour = 1; hour <= 48; ++hour)
        {
            table.ResetZoneSums();
            table.AddZoneValue(0, 0, 1, hour, 1.0);
            // Hours 25 to 48 become hours 1 to 24 of the next day, 29 February of a leap year.
            table.EndStatStep(StepDate{hour <= 24 ? hour : hour - 24, hour <= 24 ? 28 : 29, 2, 2004});
        }
        table.FinishStatistics();
        const std::vector<std::string> lines = SplitLines(h.Read("daily.txt"));
        ASSERT_EQ(lines.size(), 5u);
        // hours 1..24: mean 12.5, sum 300; hours 25..48: mean 36.5, sum 876
        if (kind == 2)
        {
            EXPECT_EQ(lines[3], "2004\t 2\t28\t24\t12.50\t12.50");
            EXPECT_EQ(lines[4], "2004\t 2\t29\t24\t36.50\t36.50");
        }
        else
        {
            EXPECT_EQ(lines[3], "2004\t 2\t28\t24\t300.00\t300.00");
            EXPECT_EQ(lines[4], "2004\t 2\t29\t24\t876.00\t876.00");
        }
    }
}

// Code 2000 lies above the limit of 1000, so the table is active and creates its file, but an
// interval of 0 steps never completes and no row is produced.
TEST(Statistic, IntervalZeroWritesTheHeaderOnly)
{
    Harness h;
    ZoneSet zones({5}, {1.0});
    int error = 0;
    std::string name = "none.txt";
    zonalstatistic table(&error, &h.log, nullptr, 0, 0, &zones.pointer, 1, 2000, 2, name, h.dir.Path() + "/",
                         0, nullptr);
    table.WriteStatHeader("q", "m", nullptr, 0);
    for (int i = 0; i < 3; ++i)
    {
        table.ResetZoneSums();
        table.AddZoneValue(0, 0, 1, 1.0, 1.0);
        table.EndStatStep(StepDate{i, 1, 1, 2005});
    }
    table.EndStatStep(StepDate{9, 1, 1, 2005});  // without a reset
    table.FinishStatistics();
    EXPECT_EQ(SplitLines(h.Read("none.txt")).size(), 3u);
}

// The codes of the list are matched against the zones in ascending zone order, so a list holding
// only existing codes is still refused when they are out of order.
TEST(Statistic, OutputListMustFollowTheZoneOrder)
{
    Harness h;
    ZoneSet zones({3, 7}, {0.5, 0.5});
    int error = 0;
    std::string name = "list.txt";
    const int reversed[] = {0, 7, 3};
    // Code 7 is found as zone 2; 3 would then have to lie behind it, so 3 is the code the message
    // names although zone 1 has it.
    zonalstatistic bad(&error, &h.log, nullptr, 0, 0, &zones.pointer, 2, 5001, 2, name, "", 2, reversed);
    EXPECT_EQ(error, 1);
    EXPECT_FALSE(bad.ConstructionSucceeded());
    EXPECT_NE(h.screen.str().find("there is a code in the output list which no zone exists for (3)"),
              std::string::npos)
        << h.screen.str();

    // The same variable serves all three tables, so it is cleared here to keep the failure of the
    // first from being taken for one of the second.
    error = 0;
    const int ordered[] = {0, 3, 7};
    zonalstatistic good(&error, &h.log, nullptr, 0, 0, &zones.pointer, 2, 5001, 2, name, "", 2, ordered);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(good.ConstructionSucceeded());

    // a list longer than the zones counts only as far as there are zones
    const int longer[] = {0, 3, 7, 11};
    zonalstatistic trimmed(&error, &h.log, nullptr, 0, 0, &zones.pointer, 2, 5001, 2, name, "", 3, longer);
    EXPECT_EQ(error, 0);
    // Two zone columns plus the total; the surplus code 11 is dropped without an error.
    EXPECT_EQ(trimmed.ValuesPerRow(), 3);
}

// No FinishStatistics is called before the file is read: the rows must have been written by the
// step that filled the buffer.
TEST(Statistic, FullBufferIsAppendedAtOnce)
{
    Harness h;
    ZoneSet zones({5}, {1.0});
    int error = 0;
    std::string name = "long.txt";
    zonalstatistic table(&error, &h.log, nullptr, 0, 0, &zones.pointer, 1, 1001, 1, name, h.dir.Path() + "/",
                         0, nullptr);
    // A row takes 8 bytes for each of its 2 values plus 32 more, so 2097152 / 48 gives 43690 whole
    // rows, with 32 bytes left over.
    ASSERT_EQ(table.Capacity(), 43690);
    table.WriteStatHeader("q", "m", nullptr, 0);
    for (long i = 0; i < 43690; ++i)
    {
        table.ResetZoneSums();
        table.AddZoneValue(0, 0, 1, 1.0, 1.0);
        table.EndStatStep(StepDate{1, 1, 1, 2005});
    }
    EXPECT_EQ(table.BufferedRows(), 0);
    EXPECT_EQ(SplitLines(h.Read("long.txt")).size(), 3u + 43690u);
    // 43690 rows of 48 bytes are 2097120 bytes, the used part named in the message.
    EXPECT_NE(h.screen.str().find("write " + name + "(2097120 of 2097152 buffer-bytes)"), std::string::npos);

    // capacity of a table with many columns
    ZoneSet many(std::vector<double>(100, 1.0), std::vector<double>(100, 0.01));
    zonalstatistic wide(&error, &h.log, nullptr, 0, 0, &many.pointer, 100, 2001, 1, name, "", 0, nullptr);
    // 101 values are the 100 zones and the total: 840 bytes per row, hence 2496 rows.
    EXPECT_EQ(wide.Capacity(), 2097152 / (8 * 101 + 32));
}

// Construction does not open the file, so a bad path shows only when the header is written, and
// there as an exception rather than through the error variable.
TEST(Statistic, MissingDirectoryFailsWithCode15)
{
    Harness h;
    ZoneSet zones({5}, {1.0});
    int error = 0;
    std::string name = "no/such/dir/t.txt";
    zonalstatistic table(&error, &h.log, nullptr, 0, 0, &zones.pointer, 1, 1001, 1, name, h.dir.Path() + "/",
                         0, nullptr);
    try
    {
        table.WriteStatHeader("q", "m", nullptr, 0);
        // FAIL records the failure and returns from the test; it is reached only if the header
        // call did not throw.
        FAIL() << "expected code 15";
    }
    catch (const ModelError& e)
    {
        EXPECT_EQ(e.code, 15);
    }
    EXPECT_NE(h.screen.str().find("error opening \n" + name), std::string::npos);
}

// ---------------------------------------------------------------------------
// routed discharge

TEST(RoutStatistic, HeaderWithoutTotalAndObservedRecord)
{
    Harness h;
    ZoneSet zones({3, 7}, {0.4, 0.6});
    // Indexed by zone number with entry 0 unused. These shares, not the 0.4 and 0.6 of the zone
    // records, are the ones the header prints.
    std::vector<double> relative = {0, 0.25, 0.75};
    int error = 0;
    std::string name = "q.txt";
    routstatistic table(&error, &h.log, nullptr, 1, 1, &zones.pointer, relative.data(), 2, 2001, 5, name,
                        h.dir.Path() + "/", 0, nullptr);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(table.ValuesPerRow(), 2);
    std::vector<StatisticsRecord> records(200);
    // Two free records are needed: the routed values take entry 0 and the observed ones entry 1.
    EXPECT_EQ(table.WriteStatHeader("routed discharge [ m3 per sec ] ", "routing_model", records.data(), 200),
              1);
    // The suffix is attached to the title as it stands, so the trailing blank of the title stays
    // in the published name.
    EXPECT_EQ(*records[0].name, "routed discharge [ m3 per sec ] _submodel:routing_model");
    EXPECT_EQ(records[0].count, 2);
    EXPECT_EQ(*records[1].name, "observed Runoff");
    EXPECT_EQ(records[1].count, 2);

    for (int s = 1; s <= 2; ++s)
    {
        table.ResetZoneSums();
        table.AddZoneValue(0, 0, 1, 10.0 * s, 1.0);
        table.AddZoneValue(0, 0, 2, 1.5 * s, 1.0);
        table.EndRoutStatStep(StepDate{s, 1, 6, 2005});
    }
    // The date is held as year, month, day, hour, so index 3 is the hour of the latest step.
    EXPECT_EQ(table.ObservedDate()[3], 2);
    // Read before the final flush: the published values follow the newest row, not what has
    // reached the file.
    EXPECT_EQ(records[0].values[1], 20.0);
    table.FinishStatistics();
    const std::vector<std::string> lines = SplitLines(h.Read("q.txt"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"3\"\t\"7\"");
    EXPECT_EQ(lines[2], "--\t--\t--\t--\t0.2500000\t0.7500000");
    EXPECT_EQ(lines[3], "2005\t 6\t 1\t 1\t10.00000\t1.50000");
    EXPECT_EQ(lines[4], "2005\t 6\t 1\t 2\t20.00000\t3.00000");
}

// Differs from the plain table, whose inactive header call returns -1. The relative shares may be
// null here because the table is off.
TEST(RoutStatistic, InactiveHeaderReturnsZero)
{
    Harness h;
    ZoneSet zones({3}, {1.0});
    int error = 0;
    std::string name = "q.txt";
    routstatistic table(&error, &h.log, nullptr, 1, 1, &zones.pointer, nullptr, 1, 1000, 5, name, "", 0,
                        nullptr);
    EXPECT_EQ(table.WriteStatHeader("q", "m", nullptr, 0), 0);
}

// The sums are, in order: number of pairs, sum of d, sum of d squared, number of observations,
// their sum, and the sum of their squares.
TEST(FitMeasures, HandComputedAndUndefinedCases)
{
    FitSums s;
    // d = 1, -1, 2; observed 2, 4, 6: variance 4
    s.f(1) = 3, s.f(2) = 2, s.f(3) = 6, s.f(4) = 3, s.f(5) = 12, s.f(6) = 56;
    FitMeasures m = ComputeFitMeasures(s);
    EXPECT_TRUE(m.valid);
    // 1 minus the sum of d squared over the squared deviations of the observations: 56 - 12 * 12 /
    // 3 = 8, so 1 - 6 / 8 = 0.25.
    EXPECT_DOUBLE_EQ(m.rSquare, 0.25);
    // Here the variance of d replaces its plain squares, so a constant offset between the series
    // costs nothing: 1 - 2.3333 / 4 = 0.4167.
    EXPECT_DOUBLE_EQ(m.coefficient, 1.0 - ((6.0 - 4.0 / 3.0) / 2.0) / 4.0);

    FitSums two = s;
    // Fewer than three pairs give no measure, however good the other sums are; -9999 marks it as
    // undefined.
    two.f(1) = 2;  // two pairs only
    EXPECT_FALSE(ComputeFitMeasures(two).valid);
    EXPECT_EQ(ComputeFitMeasures(two).rSquare, -9999.0);

    FitSums flat;
    // Constant observations have no variance (75 - 15 * 15 / 3 = 0), which would be the divisor.
    // Field 2 is not set and relies on the sums starting at zero.
    flat.f(1) = 3, flat.f(3) = 1, flat.f(4) = 3, flat.f(5) = 15, flat.f(6) = 75;  // 5, 5, 5
    EXPECT_EQ(ComputeFitMeasures(flat).coefficient, -9999.0);
}

TEST(RoutStatistic, FitTablesOnAHandComputedCase)
{
    Harness h;
    ZoneSet zones({3, 7}, {0.4, 0.6});
    std::vector<double> relative = {0, 0.4, 0.6};
    int error = 0;
    std::string name = "fit.txt";
    routstatistic table(&error, &h.log, nullptr, 1, 1, &zones.pointer, relative.data(), 2, 2001, 5, name,
                        h.dir.Path() + "/", 0, nullptr);
    table.WriteStatHeader("routed discharge [mm per subbasin] ", "routing_model", nullptr, 0);
    table.ResetZoneSums();
    table.AddZoneValue(0, 0, 1, 1.0, 1.0);
    table.AddZoneValue(0, 0, 2, 2.0, 1.0);
    table.EndRoutStatStep(StepDate{1, 1, 6, 2005});

    // Indexed by shift + 10 and then by zone number, so row 0 is shift -10, row 10 is shift 0 and
    // row 20 is shift +10.
    std::vector<std::vector<FitSums>> lin(kFitShifts, std::vector<FitSums>(3));
    std::vector<std::vector<FitSums>> lg(kFitShifts, std::vector<FitSums>(3));
    // shift 0, zone 1: d = 1, -1, 2 against 2, 4, 6 -> R2 0.25, coefficient 0.416667
    FitSums& z1 = lin[10][1];
    z1.f(1) = 3, z1.f(2) = 2, z1.f(3) = 6, z1.f(4) = 3, z1.f(5) = 12, z1.f(6) = 56;
    // shift 0, zone 2: two pairs only
    FitSums& z2 = lin[10][2];
    z2.f(1) = 2, z2.f(2) = 1, z2.f(3) = 1, z2.f(4) = 2, z2.f(5) = 3, z2.f(6) = 5;
    // log sums, shift +1, zone 1: d = 0.5, -0.5, 0.5, -0.5 against 1..4 -> both 0.8
    FitSums& l1 = lg[11][1];
    // The mean of d is 0, so both measures agree: 1 - 1 / 5 for the squares, and 1 - (1/3) / (5/3)
    // for the variances.
    l1.f(1) = 4, l1.f(2) = 0, l1.f(3) = 1, l1.f(4) = 4, l1.f(5) = 10, l1.f(6) = 30;
    // log sums, shift -10, zone 2: constant observations
    FitSums& l2 = lg[0][2];
    l2.f(1) = 3, l2.f(3) = 1, l2.f(4) = 3, l2.f(5) = 15, l2.f(6) = 75;

    std::vector<FitSums*> linRows, logRows;
    for (int s = 0; s < kFitShifts; ++s)
    {
        // The table takes arrays of row pointers, so lin and lg must not be resized from here on.
        linRows.push_back(lin[s].data());
        logRows.push_back(lg[s].data());
    }
    // Set only now, because ResetZoneSums before the step would have cleared these marks.
    zones.records[2].f(2) = 42.0;  // must stay: no meaningful coefficient for zone 2
    zones.records[2].f(1) = 7.0;
    table.WriteFitTables(linRows.data(), logRows.data());
    table.FinishStatistics();

    const std::vector<std::string> lines = SplitLines(h.Read("fit.txt"));
    // 3 header lines, 1 row, 4 blocks of (separator + 21 lines), closing separator
    ASSERT_EQ(lines.size(), 3u + 1u + 4u * 22u + 1u);
    // Index of the first separator, after 3 header lines and 1 row. In each block shift s stands
    // at the block's start + 11 + s.
    const std::size_t lin0 = 4;
    EXPECT_EQ(lines[3], "2005\t 6\t 1\t 1\t1.00000\t2.00000") << "buffered rows precede the fit tables";
    EXPECT_EQ(lines[lin0], "----------------------");
    EXPECT_EQ(lines[lin0 + 1], "lin. R-square\t-10\t-9999.0000\t-9999.0000");
    // The label of shift 0 is in capitals to set it apart from the other shifts.
    EXPECT_EQ(lines[lin0 + 11], "LIN. R-SQUARE\t0\t0.2500\t-9999.0000");
    EXPECT_EQ(lines[lin0 + 21], "lin. R-square\t10\t-9999.0000\t-9999.0000");
    const std::size_t log0 = lin0 + 22;
    EXPECT_EQ(lines[log0], "----------------------");
    EXPECT_EQ(lines[log0 + 1], "log. R-square\t-10\t-9999.0000\t-9999.0000");
    EXPECT_EQ(lines[log0 + 11], "LOG. R-SQUARE\t0\t-9999.0000\t-9999.0000");
    EXPECT_EQ(lines[log0 + 12], "log. R-square\t1\t0.8000\t-9999.0000");
    // The coefficient blocks follow both R-square blocks, again linear before logarithmic.
    const std::size_t cl0 = log0 + 22;
    EXPECT_EQ(lines[cl0 + 11], "COEFF.VAR.LIN\t0\t0.4167\t-9999.0000");
    const std::size_t cg0 = cl0 + 22;
    EXPECT_EQ(lines[cg0 + 1], "coeff.var.log\t-10\t-9999.0000\t-9999.0000");
    EXPECT_EQ(lines[cg0 + 12], "coeff.var.log\t1\t0.8000\t-9999.0000");
    EXPECT_EQ(lines.back(), "----------------------");

    // Field 2 of the zone record receives the linear coefficient at shift 0, unrounded, whereas
    // the table prints 0.4167.
    EXPECT_NEAR(zones.records[1].f(2), 1.0 - ((6.0 - 4.0 / 3.0) / 2.0) / 4.0, 1e-12);
    EXPECT_EQ(zones.records[1].f(1), 1.0);
    EXPECT_EQ(zones.records[2].f(2), 42.0);
    EXPECT_EQ(zones.records[2].f(1), 7.0);
}

}  // namespace
