// Dynamic phenology of one cell: forcing and chilling units, positions in
// the per-cell fix-point list, and the four schemes with their start days,
// thresholds and leaf fall.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tables/phenology.h"
#include "tables_test_util.h"

namespace
{
using tablestest::TableTest;

// A block of a dynamic-phenology method with the given fix-point days and
// per-fix-point values. With the days 1 -1 30 366, fix point 2 is the one the
// phenology moves and fix point 3 lies 30 days after the cell's start.
std::string PhenologyBlock(const std::string& method, const std::string& extra,
                           const std::string& days = "1 -1 30 366", const std::string& values = "1 1 5 1")
{
    // canopy resistance and roughness length must be above 0, albedo and
    // vegetation cover shares of at most 1: one at every fix point
    std::istringstream in(values);
    std::string ones;
    for (std::string v; in >> v;) ones += ones.empty() ? "1" : " 1";
    return "7 beech { method = " + method +
           "; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; JulDays = " + days + "; Albedo = " + ones +
           "; rsc = " + ones + "; LAI = " + values + "; Z0 = " + ones + "; VCF = " + ones +
           "; RootDepth = " + values + "; AltDep = " + values + "; " + extra + " }\n";
}

const char* const kDp1Keys =
    "F* = 50; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 200;";

class PhenologyTest : public TableTest
{
protected:
    landuse_entry Entry(const std::string& method, const std::string& extra,
                        const std::string& days = "1 -1 30 366", const std::string& values = "1 1 5 1")
    {
        landuse_entry e(1);
        ParseLanduseBlock(e, Log(), PhenologyBlock(method, extra, days, values), method);
        return e;
    }

    // the state of one cell, all zero
    double S = 0, P = -1, Ch = 0, F = 0, leafFall = 0, counter = 0;
    std::vector<double> list = std::vector<double>(6, 0.0);
    PhenologyCell Cell(bool withList)
    {
        PhenologyCell c;
        c.forcingSum = &S;
        c.startDay = &P;
        c.chillingSum = &Ch;
        c.threshold = &F;
        c.list = withList ? list.data() : nullptr;
        c.leafFallDay = &leafFall;
        c.coldDayCounter = &counter;
        return c;
    }
};
}  // namespace

TEST(PhenologyUnits, ForcingUnitIsLogisticAboveTheBaseTemperature)
{
    // 25 - 5 - 18.4 = 1.6: 28.4 / (1 + exp(-0.296))
    EXPECT_NEAR(ForcingUnit(25.0, 5.0), 16.2864, 1e-4);
    EXPECT_NEAR(ForcingUnit(25.0, 5.0), 28.4 / (1.0 + std::exp(-0.296)), 1e-12);
    EXPECT_EQ(ForcingUnit(5.0, 5.0), 0.0);
    EXPECT_EQ(ForcingUnit(-3.0, 5.0), 0.0);
    // just above the base: 28.4 / (1 + exp(0.185 * 18.4))
    EXPECT_NEAR(ForcingUnit(5.0 + 1e-9, 5.0), 0.91365, 1e-4);
}

TEST(PhenologyUnits, ChillingUnitIsATriangleBetweenTheOffsets)
{
    const double bc = 4.6;  // base temperature of chilling; offsets -3.4 and 12
    EXPECT_DOUBLE_EQ(ChillingUnit(bc, bc, -3.4, 12.0), 1.0);
    EXPECT_DOUBLE_EQ(ChillingUnit((bc - 3.4) / 2.0, bc, -3.4, 12.0), 0.5);
    EXPECT_DOUBLE_EQ(ChillingUnit((bc + 12.0) / 2.0, bc, -3.4, 12.0), 0.5);
    EXPECT_EQ(ChillingUnit(-3.4, bc, -3.4, 12.0), 0.0);
    EXPECT_EQ(ChillingUnit(12.0, bc, -3.4, 12.0), 0.0);
    EXPECT_EQ(ChillingUnit(20.0, bc, -3.4, 12.0), 0.0);
}

TEST(PhenologyUnits, MoistureStressRaisesTheForcing)
{
    EXPECT_EQ(ForcingMultiplier(true, 76.725, 3.45, 0.0), 1.0);  // no stress factor
    EXPECT_EQ(ForcingMultiplier(false, 0.0, 3.45, 2.0), 1.0);    // no soil-moisture grid
    EXPECT_EQ(ForcingMultiplier(true, 2.0, 3.45, 2.0), 1.0);     // below HReduDry
    // halfway between HReduDry and 150: g = 0.5
    EXPECT_DOUBLE_EQ(ForcingMultiplier(true, (3.45 + 150.0) / 2.0, 3.45, 2.0), 2.0);
}

TEST(PhenologyLists, PositionStopsAtTheFirstLaterOrUnsetDay)
{
    struct Case
    {
        std::vector<double> p;
        int n;
        int t;
        int position;
    } cases[] = {
        {{0, 1, 100, 200, 366}, 4, 150, 3},       // first day at or after t
        {{0, 1, 100, 200, 366}, 4, 100, 2},       // t on a fix point
        {{0, 1, -1, 200, 366}, 4, 150, 2},        // a stage not reached yet
        {{0, 1, 100, -9999, -9999}, 4, 150, 2},   // empty marks: the one before
        {{0, 1, 100, 200, 300}, 4, 350, 4},       // after the last fix point: bounded at n
        {{0, 1, 100, 200, 300, 400}, 4, 350, 4},  // never beyond n, whatever follows
    };
    for (const Case& c : cases) EXPECT_EQ(PositionInList(c.p.data(), c.n, c.t), c.position) << "t = " << c.t;
}

TEST(PhenologyLists, StartAndLeafFallStayInsideTheList)
{
    const std::vector<int> days = {0, 1, -1, 30, 366};
    std::vector<double> p = {0, 1, -1, 30, 366, 77};
    SetStartInList(p.data(), 4, 2, 120, days);
    EXPECT_EQ(p[2], 120);
    EXPECT_EQ(p[3], 150);  // 30 days after the start
    SetStartInList(p.data(), 4, 4, 200, days);
    EXPECT_EQ(p[4], 200);
    EXPECT_EQ(p[5], 77);  // no write past the last fix point
    SetStartInList(p.data(), 4, 0, 200, days);
    EXPECT_EQ(p[0], 0);  // position 0 is the forcing bound, never a day

    // leaf fall at fix point 3 on day 250: fix point 4 moves with it, earlier
    // points after the day, negative or out of order become the day before
    std::vector<double> q = {0, 1, 260, 280, 330};
    ShiftListForLeafFall(q.data(), 4, 3, 250);
    EXPECT_EQ(q[3], 250);
    EXPECT_EQ(q[4], 300);
    EXPECT_EQ(q[2], 249);
    EXPECT_EQ(q[1], 1);
    std::vector<double> r = {0, 1, 100, 200, 300};
    ShiftListForLeafFall(r.data(), 4, 4, 250);  // no fix point after it: nothing moves
    EXPECT_EQ(r, (std::vector<double>{0, 1, 100, 200, 300}));
}

TEST_F(PhenologyTest, FirstSchemeSetsTheStartWhenTheForcingSumPassesItsThreshold)
{
    const landuse_entry e = Entry("DynamicPhenology_1", kDp1Keys);
    PhenologyCell cell = Cell(false);
    // before the end of dormancy (day 30) nothing is summed
    PhenologyDay(e, cell, 20, 25.0, 1.0);
    EXPECT_EQ(S, 0.0);
    // 16.29 per day at 25 degrees: the sum passes 50 on the fourth day
    const int start = 100;
    for (int t = start; t < start + 3; ++t)
    {
        PhenologyDay(e, cell, t, 25.0, 1.0);
        EXPECT_EQ(P, -1) << t;
    }
    PhenologyDay(e, cell, start + 3, 25.0, 1.0);
    EXPECT_NEAR(S, 4 * 16.2864, 1e-3);
    EXPECT_EQ(P, start + 3);
    // once started, the sum stays
    PhenologyDay(e, cell, start + 4, 25.0, 1.0);
    EXPECT_NEAR(S, 4 * 16.2864, 1e-3);
    // the reset day starts the next year's search
    PhenologyDay(e, cell, 300, 25.0, 1.0);
    EXPECT_EQ(S, 0.0);
    EXPECT_EQ(P, -1);
}

TEST_F(PhenologyTest, SecondSchemeChillsThroughDormancyAndSetsItsThreshold)
{
    landuse_entry e = Entry("DynamicPhenology_2", std::string(kDp1Keys) +
                                                      " DP2_t0_dorm = 300; DP2_t1_dorm = 40; DP2_T_Bf = 5;"
                                                      " DP2_T_Bc = 4.6; DP2_Par_a = 100; DP2_Par_b = -0.01;");
    e.SetPhenologyActive(false);
    PhenologyCell cell = Cell(false);
    Ch = 7;
    PhenologyDay(e, cell, 299, 4.6, 1.0);  // t0 - 1: the chilling sum restarts
    EXPECT_EQ(Ch, 0.0);
    PhenologyDay(e, cell, 310, 4.6, 1.0);  // in dormancy: one full unit
    PhenologyDay(e, cell, 10, 0.6, 1.0);   // after the turn of the year: half a unit
    EXPECT_DOUBLE_EQ(Ch, 1.5);
    PhenologyDay(e, cell, 39, 20.0, 1.0);  // t1 - 1: the threshold from the chilling
    EXPECT_DOUBLE_EQ(F, 100.0 * std::exp(-0.01 * 1.5));
    EXPECT_EQ(S, 0.0);
    for (int t = 40; P < 0 && t < 60; ++t) PhenologyDay(e, cell, t, 25.0, 1.0);
    EXPECT_EQ(P, 46);  // seven days of 16.29 pass 98.5
}

TEST_F(PhenologyTest, ThirdSchemeFixesAForcingControlledStage)
{
    // the third method needs its fix points from day 1 to day 366; fix point 2
    // waits for a forcing sum of 100 until day 150 at the latest
    const landuse_entry f =
        Entry("DynamicPhenology_3", std::string(kDp1Keys) + " ForcingThreshold = -1 100 -1 -1;",
              "1 150 250 366", "0 0 0 0");
    std::vector<double> p(5, 0.0);
    InitialFixPointList(f, p.data(), 4, 1, 400.0);
    EXPECT_EQ(p, (std::vector<double>{0, 1, -1, 250, 366}));

    double S = 0, P = 0, Ch = 0, F = 0;
    PhenologyCell cell;
    cell.forcingSum = &S;
    cell.startDay = &P;
    cell.chillingSum = &Ch;
    cell.threshold = &F;
    cell.list = p.data();
    // 20 degree-days above 5 per day: the threshold 100 is reached on day 64
    for (int t = 60; t <= 64; ++t) PhenologyDay(f, cell, t, 25.0, 1.0);
    EXPECT_EQ(p[2], 64);
    EXPECT_EQ(p[0], 100);
    // a colder cell gets the stage at the latest on its fix-point day
    std::vector<double> q = {0, 1, -1, 250, 366};
    S = 0;
    cell.list = q.data();
    PhenologyDay(f, cell, 150, 6.0, 1.0);
    EXPECT_EQ(q[2], 150);
    // day 1 starts over
    PhenologyDay(f, cell, 1, 6.0, 1.0);
    EXPECT_EQ(S, 0.0);
    EXPECT_EQ(q, (std::vector<double>{0, 1, -1, 250, 366}));

    // a start in mid-season: stages already passed take their days
    std::vector<double> r(5, 0.0);
    InitialFixPointList(f, r.data(), 4, 200, 800.0);
    EXPECT_EQ(r, (std::vector<double>{100, 1, 150, 250, 366}));
}

TEST_F(PhenologyTest, FourthSchemeStartsLeafFallAfterFiveColdDays)
{
    // fix point 4 is the latest day of leaf fall
    landuse_entry e =
        Entry("DynamicPhenology_4",
              std::string(kDp1Keys) +
                  " DP4_t0_dorm = 300; DP4_t1_dorm = 40; DP4_T0 = 5; DP4_T1 = 5; DP4_Par_a = 80;"
                  " DP4_Par_b = -5; DP4_T_xylstop = 10; DP4_t_xs1 = 200; DP4_SPSLF = 4;",
              "1 -1 30 280 366", "1 1 5 5 1");
    e.SetPhenologyActive(false);
    list = {0, 1, 120, 150, 280, 366};
    P = 120;  // started in spring
    PhenologyCell cell = Cell(true);
    cell.movingAverage7 = 8.0;  // below the xylem stop temperature
    for (int t = 250; t < 254; ++t) PhenologyDay(e, cell, t, 8.0, 1.0);
    EXPECT_EQ(counter, 4.0);
    EXPECT_EQ(leafFall, 0.0);
    // a warm day in between restarts the count
    cell.movingAverage7 = 12.0;
    PhenologyDay(e, cell, 254, 12.0, 1.0);
    EXPECT_EQ(counter, 0.0);
    cell.movingAverage7 = 8.0;
    for (int t = 255; t < 260; ++t) PhenologyDay(e, cell, t, 8.0, 1.0);
    EXPECT_EQ(counter, 5.0);
    EXPECT_EQ(leafFall, 259.0);
    // fix point 4 (leaf fall) is the day; fix point 5 moves as far
    EXPECT_EQ(list[4], 259.0);
    EXPECT_EQ(list[5], 366.0 - 21.0);
    EXPECT_EQ(list[3], 150.0);

    // without cold days leaf fall begins on its latest day
    leafFall = 0;
    counter = 0;
    list = {0, 1, 120, 150, 280, 366};
    cell.movingAverage7 = 15.0;
    PhenologyDay(e, cell, 279, 15.0, 1.0);
    EXPECT_EQ(leafFall, 0.0);
    PhenologyDay(e, cell, 280, 15.0, 1.0);
    EXPECT_EQ(leafFall, 280.0);
}

// The phenology day count follows each date's own February, as the land-use
// interpolation does: 1 March is day 61 in 2020 and day 60 in 2021.
TEST(PhenologyCalendar, DayOfYearUsesTheDatesOwnFebruary)
{
    struct Case
    {
        int day, month;
        long year;
        int expected;
    };
    const Case cases[] = {{1, 1, 2020, 1},     {29, 2, 2020, 60},   {1, 3, 2020, 61}, {1, 3, 2021, 60},
                          {31, 12, 2020, 366}, {31, 12, 2021, 365}, {1, 3, 1900, 60}, {1, 3, 2000, 61}};
    for (const Case& c : cases)
        EXPECT_EQ(GregorianDayOfYear(c.day, c.month, c.year), c.expected)
            << c.day << "." << c.month << "." << c.year;
}
