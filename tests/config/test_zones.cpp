// Zones, regions and active cells: ranking of zone and region codes, zone
// areas and fractions, per-row active columns, and the process grids.
#include <gtest/gtest.h>

#include "setup_test_util.h"

using setuptest::GeometryFixture;
using setuptest::N;
using setuptest::Rows;

namespace
{
// Ranks a 3 x 4 grid through the fixture, then reads the results back from the set-up. Zone
// records start at 1, so code 3 becomes zone 1, code 7 zone 2 and code 12 zone 3, although 7 is
// met first.
TEST(ZoneRanking, CodesInAscendingOrderWhateverOrderTheyAreMet)
{
    GeometryFixture f;
    // codes met in the order 7, 3, 12; a value of 3.7 belongs to code 3
    f.SetZones({{7, 3, N, N}, {12, 7, 3.7, N}, {N, N, N, N}}, 1000.0);
    f.Rank();
    auto& c = *f.config;

    // Fatal on a mismatch, because records 1 to 3 of the zone table are read below.
    ASSERT_EQ(c.Setup().numZones, 3);
    EXPECT_EQ(c.Setup().maxZoneCode, 12);
    EXPECT_EQ(c.Setup().zoneTable[1].f(3), 3);
    EXPECT_EQ(c.Setup().zoneTable[2].f(3), 7);
    EXPECT_EQ(c.Setup().zoneTable[3].f(3), 12);
    // The lookup is indexed by the code itself, so it needs the highest code plus one entries: 12
    // + 1 = 13. The loop below reads up to index 12 and relies on this size.
    ASSERT_EQ(c.zoneSet.IndexByCodeSize(), 13u);
    for (int code = 0; code <= 12; ++code)
    {
        // Index 0 marks a code that no cell holds; this is unambiguous because ranked zones count
        // from 1.
        const int expected = code == 3 ? 1 : code == 7 ? 2 : code == 12 ? 3 : 0;
        EXPECT_EQ(c.Setup().zoneIndexByCode[code], expected) << "code " << code;
    }
    // areas and cell counts count cells; the weighting area equals the area
    const double cells[4] = {0, 2, 2, 1};
    // Five cells lie in the catchment: 7 twice, 12 once, and 3 twice because 3.7 is cut to 3. The
    // fractions are therefore 2/5, 2/5 and 1/5.
    for (int k = 1; k <= 3; ++k)
    {
        EXPECT_EQ(c.Setup().zoneTable[k].f(1), cells[k]);
        EXPECT_EQ(c.Setup().zoneTable[k].f(2), cells[k]);
        EXPECT_EQ(c.Setup().zoneTable[k].f(5), cells[k]);
        EXPECT_DOUBLE_EQ(c.Setup().zoneTable[k].f(4), cells[k] / 5.0);
    }
    // record 0: the catchment area in km2 (5 cells of 1 km2)
    EXPECT_DOUBLE_EQ(c.Setup().zoneTable[0].f(4), 5.0);
    EXPECT_EQ(c.Setup().zoneTable[0].f(1), 0);
    EXPECT_EQ(c.Setup().zoneTable[0].f(3), 0);

    // active columns per row; a row of nodata has the empty range 0 .. -1
    EXPECT_EQ(c.Setup().activeColumns[1].first, 1);
    EXPECT_EQ(c.Setup().activeColumns[1].last, 2);
    EXPECT_EQ(c.Setup().activeColumns[2].first, 1);
    EXPECT_EQ(c.Setup().activeColumns[2].last, 3);
    // With first 0 and last -1, a loop from first to last does no work for such a row.
    EXPECT_EQ(c.Setup().activeColumns[3].first, 0);
    EXPECT_EQ(c.Setup().activeColumns[3].last, -1);
    EXPECT_TRUE(f.Logged("ranking zones from " + f.dir.File("zones.asc") + " for defaults"));
}

// Checks that zone fractions refer to the catchment and not to the whole grid: 20 of 50 cells give
// 0.4, whereas 20 of all 100 cells would give 0.2.
TEST(ZoneRanking, CatchmentAreaAndFractionsOfALargerGrid)
{
    GeometryFixture f;
    // 10 x 10 cells of 1000 m, 50 of them in the catchment: 20 in zone 1, 30 in zone 2
    Rows zones = setuptest::Uniform(10, 10, N);
    // Fills the upper five rows only: i / 10 is the row and i % 10 the column, so rows 0 and 1
    // become zone 1, rows 2 to 4 zone 2, and the rest stays nodata.
    for (int i = 0; i < 50; ++i)
        zones[static_cast<std::size_t>(i / 10)][static_cast<std::size_t>(i % 10)] = i < 20 ? 1 : 2;
    f.SetZones(zones, 1000.0);
    f.Rank();
    EXPECT_DOUBLE_EQ(f.config->Setup().zoneTable[0].f(4), 50.0);
    EXPECT_DOUBLE_EQ(f.config->Setup().zoneTable[1].f(4), 0.4);
    EXPECT_DOUBLE_EQ(f.config->Setup().zoneTable[2].f(4), 0.6);
}

// One cell value and the outcome of ranking it. A non-zero code is the code the run must end with,
// and zoneCode is then not looked at.
struct CodeCase
{
    const char* name;
    double value;
    int code;      // 0: accepted
    int zoneCode;  // the zone's code when accepted
};
// GoogleTest finds this overload through the namespace of CodeCase, so the two have to stay in the
// same namespace.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

// The two values below zero end differently: -1 lies above the nodata value, so it counts as a
// code and is out of range (3), while -10000 lies below it and counts as a missing cell (7).
const CodeCase kCodes[] = {
    {"ZeroIsAZone", 0.0, 0, 0},       {"HighestCode", 32767.0, 0, 32767},
    {"FractionTruncated", 4.7, 0, 4}, {"AboveHighest", 32768.0, 3, 0},
    {"Negative", -1.0, 3, 0},         {"BelowNodataIsNodata", -10000.0, 7, 0},  // (before: code 3)
};

class ZoneCodeTable : public ::testing::TestWithParam<CodeCase>
{
};

TEST_P(ZoneCodeTable, RangeOfCodes)
{
    const CodeCase& cc = GetParam();
    GeometryFixture f;
    // The second cell is nodata, so the value under test is the only one that can form a zone. If
    // it is taken as missing too, the grid has no zone at all.
    f.SetZones({{cc.value, N}}, 1.0);
    const int code = configtest::CodeOf([&] { f.Rank(); });
    EXPECT_EQ(code, cc.code) << f.log.Screen();
    if (cc.code == 0)
    {
        ASSERT_EQ(f.config->Setup().numZones, 1);
        EXPECT_EQ(f.config->Setup().zoneTable[1].f(3), cc.zoneCode);
        EXPECT_EQ(f.config->Setup().maxZoneCode, cc.zoneCode);
    }
    else if (cc.code == 7)  // a cell below the nodata value is missing: no zone is left
    {
        EXPECT_TRUE(f.Logged("all cells in the zone grid " + f.dir.File("zones.asc") + " are NODATA!"))
            << f.log.Screen();
    }
    else
    {
        EXPECT_TRUE(f.Logged("invalid zone code in " + f.dir.File("zones.asc") +
                             "!\n (codes has to be between 0 and 32767)!"))
            << f.log.Screen();
    }
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ZoneCodeTable, ::testing::ValuesIn(kCodes),
                         [](const ::testing::TestParamInfo<CodeCase>& info) { return info.param.name; });

// Tries the limit from both sides: 16001 distinct codes stop the ranking with code 4, 16000 pass.
TEST(ZoneRanking, MoreThan16000ZonesEndTheRun)
{
    GeometryFixture f;
    Rows zones(1, std::vector<double>(16001));
    // Codes 0 to 16000 all lie within the permitted 0 to 32767, so only the number of zones can be
    // the reason for the stop.
    for (int i = 0; i < 16001; ++i) zones[0][static_cast<std::size_t>(i)] = i;
    f.SetZones(zones, 1.0);
    EXPECT_EQ(configtest::CodeOf([&] { f.Rank(); }), 4);
    EXPECT_TRUE(f.Logged("too much zones in " + f.dir.File("zones.asc") + ", (max. 16000)!"))
        << f.log.Screen();

    // 16000 distinct codes are still fine
    GeometryFixture g;
    // Replaces code 16000 by a second 5, which leaves the codes 0 to 15999. The grid still has
    // 16001 cells, so the limit applies to distinct codes and not to cells.
    zones[0][16000] = 5;
    g.SetZones(zones, 1.0);
    EXPECT_EQ(configtest::CodeOf([&] { g.Rank(); }), 0);
    EXPECT_EQ(g.config->Setup().numZones, 16000);
}

TEST(ZoneRanking, AllNodataEndsTheRun)
{
    GeometryFixture f;
    f.SetZones(setuptest::Uniform(2, 3, N), 1.0);
    EXPECT_EQ(configtest::CodeOf([&] { f.Rank(); }), 7);
    EXPECT_TRUE(f.Logged("all cells in the zone grid " + f.dir.File("zones.asc") + " are NODATA!"));
}

// Sets up the grid store by hand and lets MakeProcessGrids append its three entries. With five
// standard grids in entries 3 to 7 the new ones land in 8 to 10, and the standard grid count grows
// from 5 to 8.
TEST(ProcessGrids, FollowTheStandardGridsAndCoverTheCatchment)
{
    GeometryFixture f;
    f.SetZones({{1, 1, N}, {N, 2, 2}}, 10.0);
    // elevation model and standard grids in entries 2 .. 7, known by name only, not read yet
    for (int i = 2; i <= 7; ++i)
    {
        f.store[static_cast<std::size_t>(i)].fileName = "grid" + std::to_string(i) + ".asc";
        f.store[static_cast<std::size_t>(i)].shortName = i == 5 ? "river_links" : "g" + std::to_string(i);
    }
    // Only the river grid gets data, since its cells are needed to split the four catchment cells
    // into two river cells and two regular ones.
    f.store[5].data = f.Grid({{1, 0, 0}, {0, 0, 3}});  // river cells at (1,1) and (2,3)
    f.config->NoteRegisteredGrid(5, false);
    f.config->standardGridCount = 5;

    // The two lists start with a value each so that the checks below can tell an emptied list from
    // one that was left alone.
    std::vector<long> cells, list1{7}, list2{8};
    int firstActive = 0, lastActive = 0;
    f.config->MakeProcessGrids(cells, list1, list2, firstActive, lastActive);

    EXPECT_EQ(f.store[8].shortName, "MPIRegions");
    EXPECT_EQ(f.store[9].shortName, "MPIHelper");
    EXPECT_EQ(f.store[10].shortName, "MPIHalo");
    for (int i = 8; i <= 10; ++i)
    {
        EXPECT_EQ(f.store[static_cast<std::size_t>(i)].fileName, "");
        EXPECT_EQ(f.store[static_cast<std::size_t>(i)].ones, 0);
    }
    EXPECT_EQ(f.config->standardGridCount, 8);
    EXPECT_EQ(firstActive, 1);
    EXPECT_EQ(lastActive, 2);
    // One element for the single instance 0, holding all four catchment cells.
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0], 4);
    EXPECT_TRUE(list1.empty());
    EXPECT_TRUE(list2.empty());

    // The first process grid carries instance number 0 inside the catchment and nodata outside.
    // The second is 0 and the third nodata throughout, whether or not a cell belongs to the
    // catchment.
    const Rows regions{{0, 0, N}, {N, 0, 0}};
    for (int r = 1; r <= 2; ++r)
    {
        for (int c = 1; c <= 3; ++c)
        {
            EXPECT_EQ(f.store[8].data[r][c], regions[r - 1][c - 1]) << r << "," << c;
            EXPECT_EQ(f.store[9].data[r][c], 0.0);
            EXPECT_EQ(f.store[10].data[r][c], N);
        }
    }
    EXPECT_TRUE(f.Logged("MPI regular cells: 2\nMPI river cells: 2")) << f.log.Screen();
    EXPECT_TRUE(f.Logged("MPI num cells: 4 for instance: 0"));

    // a grid registered later takes the entry after the process grids
    EXPECT_EQ(f.config->FindFreeGridEntry(), 11);
}

TEST(ProcessGrids, NoFreeEntryEndsTheRun)
{
    GeometryFixture f;
    f.SetZones({{1}}, 1.0);
    // A short name alone makes an entry count as taken; no data is needed. With 2 to 999 occupied,
    // the search runs out and reports position 1000.
    for (int i = 2; i <= 999; ++i) f.store[static_cast<std::size_t>(i)].shortName = "taken";
    std::vector<long> cells, l1, l2;
    int a = 0, b = 0;
    EXPECT_EQ(configtest::CodeOf([&] { f.config->MakeProcessGrids(cells, l1, l2, a, b); }), 12);
    EXPECT_TRUE(
        f.Logged("when trying to create MPI-Regions: no free grid found in memory (at position 1000)"));
}

// Regions are ranked by ascending code like zones, but only over cells that have a zone. The 9 at
// (1,4) and the 0 at (3,1) lie outside, so 9 does not raise the highest code and 0 is not rejected
// as invalid.
TEST(RegionRanking, CodesMeansAndCounts)
{
    GeometryFixture f;
    f.SetZones({{1, 1, 1, N}, {1, 1, 1, 1}, {N, 1, 1, 1}}, 1.0);
    // region 5 in the west, region 2 in the east; outside the zones anything goes
    const int index = f.Put("regression_regions", {{5, 5, 2, 9}, {5, 5, 2, 2}, {0, 5, 2, 2}}, "regions.asc");
    f.config->RankRegions(index);
    auto& c = *f.config;

    ASSERT_EQ(c.Setup().numRegions, 2);
    EXPECT_EQ(c.Setup().maxRegionCode, 5);
    EXPECT_EQ(c.Setup().regionIndexByCode[2], 1);
    EXPECT_EQ(c.Setup().regionIndexByCode[5], 2);
    EXPECT_EQ(c.Setup().regionIndexByCode[3], 0);
    // region 1 = code 2: cells (1,3) (2,3) (2,4) (3,3) (3,4)
    EXPECT_EQ(c.Setup().regionTable[1][kRegionCellCount], 5);
    // The rows add up to 1 + 2 + 2 + 3 + 3 = 11 and the columns to 3 + 3 + 4 + 3 + 4 = 17. The
    // whole-number means beside them are 2 (from 2.2) and 3 (from 3.4).
    EXPECT_DOUBLE_EQ(c.Setup().regionTable[1][kRegionMeanRowExact], 11.0 / 5.0);
    EXPECT_DOUBLE_EQ(c.Setup().regionTable[1][kRegionMeanColumnExact], 17.0 / 5.0);
    EXPECT_EQ(c.Setup().regionTable[1][kRegionMeanRow], 2);
    EXPECT_EQ(c.Setup().regionTable[1][kRegionMeanColumn], 3);
    // region 2 = code 5: cells (1,1) (1,2) (2,1) (2,2) (3,2)
    EXPECT_EQ(c.Setup().regionTable[2][kRegionCellCount], 5);
    EXPECT_DOUBLE_EQ(c.Setup().regionTable[2][kRegionMeanRowExact], 9.0 / 5.0);
    // The exact mean 1.8 becomes 1: the whole-number mean is cut off, not rounded.
    EXPECT_EQ(c.Setup().regionTable[2][kRegionMeanRow], 1);
    EXPECT_EQ(c.Setup().regionTable[0][kRegionCellCount], 0);
    EXPECT_TRUE(f.Logged("ranking regions from " + f.dir.File("regions.asc") + " for defaults"));
}

// Nodata in a zone grid merely puts a cell outside the catchment, but in a region grid it is an
// error (code 3) wherever the cell has a zone. The second part tries the limit of 30 regions from
// both sides.
TEST(RegionRanking, NodataInsideTheCatchmentAndTooManyRegions)
{
    {
        GeometryFixture f;
        f.SetZones({{1, 1}}, 1.0);
        const int index = f.Put("regression_regions", {{1, N}}, "regions.asc");
        EXPECT_EQ(configtest::CodeOf([&] { f.config->RankRegions(index); }), 3);
        EXPECT_TRUE(f.Logged("invalid region code in " + f.dir.File("regions.asc") +
                             "!\n (codes has to be between 1 and 32767)!\n"))
            << f.log.Screen();
    }
    for (int regions : {30, 31})
    {
        GeometryFixture f;
        f.SetZones(setuptest::Uniform(1, regions, 1), 1.0);
        Rows codes(1);
        // Gives the cells of the single row the codes 1, 2, 3 and so on, so the number of columns
        // equals the number of regions.
        for (int i = 1; i <= regions; ++i) codes[0].push_back(i);
        const int index = f.Put("regression_regions", codes, "regions.asc");
        EXPECT_EQ(configtest::CodeOf([&] { f.config->RankRegions(index); }), regions > 30 ? 4 : 0);
        if (regions > 30)
            EXPECT_TRUE(f.Logged("too much zones in " + f.dir.File("regions.asc") + ", (max. 30)!\n"));
        else
            EXPECT_EQ(f.config->Setup().numRegions, 30);
    }
}

// Calls ZoneSet and RegionSet directly. The region ranking takes the zone rows themselves as its
// mask, not the ranked ZoneSet.
TEST(ZoneRanking, ZoneAndRegionSetsOnTheirOwnAndCleared)
{
    // the sets rank plain grids without a configuration object
    configtest::ScratchDir dir;
    configtest::CapturedLog log(dir);
    // Rows and columns count from 1, so element 0 of each vector is padding and the row pointer 0
    // is null. Code 4 covers three cells and code 9 one.
    std::vector<double> z1{0, 4, 4, N}, z2{0, N, 9, 4};
    double* zoneRows[3] = {nullptr, z1.data(), z2.data()};
    ZoneSet zones;
    zones.Rank(zoneRows, 2, 3, N, 100.0, "zones", *log.log);
    ASSERT_EQ(zones.Count(), 2);
    EXPECT_EQ(zones.MaxCode(), 9);
    EXPECT_EQ(zones.Table()[1].f(3), 4);
    EXPECT_EQ(zones.Table()[2].f(1), 1);
    EXPECT_DOUBLE_EQ(zones.Table()[0].f(4), 4 * 0.01);  // four cells of 1 ha
    EXPECT_EQ(zones.ActiveColumns()[2].first, 2);
    EXPECT_EQ(zones.ActiveColumns()[2].last, 3);

    std::vector<double> r1{0, 2, 2, 7}, r2{0, 5, 5, 5};  // (2,1) lies outside the zones
    double* regionRows[3] = {nullptr, r1.data(), r2.data()};
    RegionSet regions;
    regions.Rank(regionRows, zoneRows, 2, 3, N, "regions", *log.log);
    // The 7 at (1,3) falls on a nodata zone cell and forms no region, which leaves codes 2 and 5.
    // Without the mask there would be three regions, and code 5 would have three cells instead of
    // two.
    ASSERT_EQ(regions.Count(), 2);
    EXPECT_EQ(regions.IndexByCode()[5], 2);
    EXPECT_EQ(regions.Table()[1][kRegionCellCount], 2);
    EXPECT_EQ(regions.Table()[2][kRegionCellCount], 2);

    // After Clear the tables are null and the counts 0, so a table pointer fetched earlier must
    // not be used any more.
    zones.Clear();
    regions.Clear();
    EXPECT_EQ(zones.Count(), 0);
    EXPECT_EQ(zones.Table(), nullptr);
    EXPECT_EQ(zones.ActiveColumns(), nullptr);
    EXPECT_EQ(regions.Count(), 0);
    EXPECT_EQ(regions.Table(), nullptr);
}

}  // namespace
