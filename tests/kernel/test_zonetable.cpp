// The zone statistics table of a module: sums added cell by cell on the
// control thread come out exactly as the statistics table adds them, sums
// gathered per row inside a cell loop do not depend on the thread count, a
// zone's value may be set as a whole, a table may be moved once open, and a
// module's table runs over its own zones or another zone set of its own.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/diaglog.h"
#include "kernel/runoffview.h"
#include "kernel/statistic.h"
#include "kernel/teilmod.h"
#include "kernel/zonetable.h"
#include "module_fixture.h"
#include "testutil.h"

using torvi_test::ScratchDir;

namespace
{

constexpr int kZoneRows = 9;
constexpr int kZoneCols = 7;
constexpr int kZones = 3;

// A small catchment: three zones (codes 11, 12, 13; shares 0.2, 0.3, 0.5)
// laid out in diagonal bands so that every row holds several zones, uneven
// relative cell areas, and cell values of very different magnitude, so that
// the order of the additions shows in the last bits of the sums.
struct ZoneCatchment
{
    ScratchDir dir;
    std::ostringstream screen;
    DiagnosticsLog log;
    std::vector<double> areaCells, valueCells;
    std::vector<double*> area, value;  // rows 0 .. kZoneRows, columns 1 .. kZoneCols
    std::vector<ZoneRecord> zoneTable;

    ZoneCatchment()
        : log(dir.File("diag.xml"), 4, screen),
          areaCells((kZoneRows + 1) * (kZoneCols + 1), 0.0),
          valueCells((kZoneRows + 1) * (kZoneCols + 1), 0.0),
          area(kZoneRows + 1, nullptr),
          value(kZoneRows + 1, nullptr),
          zoneTable(kZones + 1)
    {
        for (int r = 1; r <= kZoneRows; ++r)
        {
            area[r] = &areaCells[static_cast<std::size_t>(r * (kZoneCols + 1))];
            value[r] = &valueCells[static_cast<std::size_t>(r * (kZoneCols + 1))];
            for (int c = 1; c <= kZoneCols; ++c)
            {
                area[r][c] = 0.3 + 0.137 * ((r * 5 + c * 3) % 11);
                value[r][c] = (c % 2 == 0 ? 3.3e15 : 0.1) * (1.0 + 0.01 * r) + 0.7 * c;
            }
        }
        const double shares[kZones + 1] = {0.0, 0.2, 0.3, 0.5};
        for (int z = 1; z <= kZones; ++z)
        {
            zoneTable[static_cast<std::size_t>(z)].f(3) = 10 + z;
            zoneTable[static_cast<std::size_t>(z)].f(4) = shares[z];
        }
    }

    static int ZoneOf(int r, int c) { return 1 + (r + 2 * c) % kZones; }

    ZoneTableSource Source()
    {
        ZoneTableSource s;
        s.log = &log;
        s.relCellArea = area.data();
        s.nrows = kZoneRows;
        s.ncols = kZoneCols;
        s.zoneTable = zoneTable.data();
        s.numZones = kZones;
        return s;
    }

    CellDomain Domain() const
    {
        CellDomain d;
        d.firstRow = 1;
        d.lastRow = kZoneRows;
        d.ncols = kZoneCols;
        return d;
    }
};

std::vector<double> TableValues(const ZoneStatisticsTable& t) { return t.Table()->CurrentValues(); }

void ExpectBitEqual(const std::vector<double>& a, const std::vector<double>& b, const std::string& what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << what << ", value " << i;
}

// ---- cell by cell on the control thread -------------------------------------------------------

// A module that walks its cells after its loop adds through AddInOrder; its
// zone values must be exactly those of the statistics table fed the same
// cells in the same order, for every kind of table, while summing the same
// cells row by row gives other last bits on this catchment.
// The step's date reaches the tables whole: four loose numbers, in whatever
// order, make no date.
TEST(ZoneStatisticsTable, TakesTheStepDateWhole)
{
    static_assert(
        std::is_invocable_v<decltype(&ZoneStatisticsTable::End), ZoneStatisticsTable&, const StepDate&>);
    static_assert(!std::is_invocable_v<decltype(&ZoneStatisticsTable::End), ZoneStatisticsTable&, long, long,
                                       long, long>);
    static_assert(!std::is_invocable_v<decltype(&zonalstatistic::EndStatStep), zonalstatistic&, long, long,
                                       long, long, int>);
    static_assert(!std::is_invocable_v<decltype(&TimeKey), long, long, long, long>);
}

TEST(ZoneStatisticsTable, AddInOrderSumsExactlyAsTheCellWalk)
{
    ZoneCatchment k;
    // The fixture is sensitive: per-row partial sums differ from the plain walk.
    double walk = 0.0, byRows = 0.0;
    for (int r = 1; r <= kZoneRows; ++r)
    {
        double row = 0.0;
        for (int c = 1; c <= kZoneCols; ++c)
            if (ZoneCatchment::ZoneOf(r, c) == 2)
            {
                walk += k.value[r][c] * k.area[r][c];
                row += k.value[r][c] * k.area[r][c];
            }
        byRows += row;
    }
    ASSERT_NE(walk, byRows) << "the catchment no longer tells the summation orders apart";

    const int codes[] = {2001, 4001, 1001, 2003};
    for (int code : codes)
    {
        SCOPED_TRACE("statistics code " + std::to_string(code));
        ZoneStatisticsTable table;
        const std::string name = "t" + std::to_string(code) + ".stat";
        table.Open(k.Source(), k.dir.File(name), code, 6, "quantity", "module", nullptr, 0);

        std::vector<ZoneRecord> reference(k.zoneTable);
        ZoneRecord* referenceData = reference.data();
        int error = 0;
        std::string referenceName = k.dir.File("ref" + name);
        zonalstatistic direct(&error, &k.log, k.area.data(), kZoneRows, kZoneCols, &referenceData, kZones,
                              code, 6, referenceName, "", 0, nullptr);
        ASSERT_EQ(error, 0);
        direct.WriteStatHeader("quantity", "module", nullptr, 0);

        for (int step = 1; step <= 3; ++step)
        {
            table.Reset();
            direct.ResetZoneSums();
            for (int r = 1; r <= kZoneRows; ++r)
                for (int c = 1; c <= kZoneCols; ++c)
                {
                    const double v = k.value[r][c] * step;
                    const double weight = c % 2 ? 1.0 : 0.25;  // partly glacierised cells count in parts
                    table.AddInOrder(r, c, ZoneCatchment::ZoneOf(r, c), v, weight);
                    direct.AddZoneValue(r, c, ZoneCatchment::ZoneOf(r, c), v, weight);
                }
            table.End(StepDate{24, step, 1, 2020});
            direct.EndStatStep(StepDate{24, step, 1, 2020});
            ExpectBitEqual(TableValues(table), direct.CurrentValues(), "step " + std::to_string(step));
        }
        table.Finish();
        direct.FinishStatistics();
        EXPECT_EQ(k.dir.Read(name), k.dir.Read("ref" + name));
        EXPECT_FALSE(k.dir.Read(name).empty());
    }
}

// ---- per row inside a cell loop --------------------------------------------------------------

TEST(ZoneStatisticsTable, RowSumsDoNotDependOnTheThreadCount)
{
    ZoneCatchment k;
    auto run = [&](int threads)
    {
        const int previous = omp_get_max_threads();
        omp_set_num_threads(threads);
        ZoneStatisticsTable table;
        table.Open(k.Source(), k.dir.File("rows" + std::to_string(threads) + ".stat"), 2001, 6, "q", "m",
                   nullptr, 0);
        table.Reset();
        CellLoop loop(k.Domain());
        loop.ForEachCell([&](int r, int c)
                         { table.Add(r, c, ZoneCatchment::ZoneOf(r, c), k.value[r][c], 1.0); });
        table.End(StepDate{24, 1, 1, 2020});
        omp_set_num_threads(previous);
        return TableValues(table);
    };
    const std::vector<double> one = run(1);
    ExpectBitEqual(run(3), one, "3 threads");
    ExpectBitEqual(run(4), one, "4 threads");

    // and the values are the area-weighted zone means
    double sum = 0.0, weight = 0.0;
    for (int r = 1; r <= kZoneRows; ++r)
        for (int c = 1; c <= kZoneCols; ++c)
            if (ZoneCatchment::ZoneOf(r, c) == 2)
            {
                sum += k.value[r][c] * k.area[r][c];
                weight += k.area[r][c];
            }
    EXPECT_NEAR(one[2], sum / weight, 1e-6 * std::fabs(sum / weight));
}

// ---- whole zones, switched-off and moved tables ----------------------------------------------

// A subbasin's runoff is set for the zone as a whole: the zone shows that
// value, and the total weighs it with the zone's area share.
TEST(ZoneStatisticsTable, ZoneMeanSetAsAWholeIsWeightedWithTheZoneShare)
{
    ZoneCatchment k;
    ZoneStatisticsTable table;
    table.Open(k.Source(), k.dir.File("qd.stat"), 2001, 6, "direct discharge", "soil", nullptr, 0);
    table.Reset();
    table.SetZoneMean(1, 4.0);
    table.SetZoneMean(3, 2.0);
    table.SetZoneMean(0, 100.0);       // zone 0 is no subbasin: ignored
    table.SetZoneMean(kZones + 1, 9);  // beyond the zone table: ignored
    table.End(StepDate{24, 1, 1, 2020});
    const std::vector<double> v = TableValues(table);
    ASSERT_EQ(v.size(), static_cast<std::size_t>(kZones + 2));
    EXPECT_DOUBLE_EQ(v[1], 4.0);
    EXPECT_DOUBLE_EQ(v[2], 0.0);  // no value for zone 2 this step
    EXPECT_DOUBLE_EQ(v[3], 2.0);
    EXPECT_DOUBLE_EQ(v[4], (0.2 * 4.0 + 0.5 * 2.0) / (0.2 + 0.5));
}

TEST(ZoneStatisticsTable, SwitchedOffTableWritesNothingAndMovedTableKeepsItsZones)
{
    ZoneCatchment k;
    {
        ZoneStatisticsTable off;
        off.Open(k.Source(), k.dir.File("off.stat"), 1000, 6, "q", "m", nullptr, 0);
        EXPECT_TRUE(off.IsOpen());
        EXPECT_FALSE(off.IsActive());
        off.Reset();
        off.Add(1, 1, 1, 5.0, 1.0);
        off.AddInOrder(1, 1, 1, 5.0, 1.0);
        off.AddSums(1, 1, 1.0, 5.0, 1.0);
        off.SetZoneMean(1, 5.0);
        off.End(StepDate{24, 1, 1, 2020});
        off.Finish();
        EXPECT_TRUE(k.dir.Read("off.stat").empty());
    }

    // Tables kept in a vector that grows after they were opened.
    std::vector<ZoneStatisticsTable> tables(1);
    tables[0].Open(k.Source(), k.dir.File("moved.stat"), 2001, 6, "q", "m", nullptr, 0);
    tables.resize(16);
    ZoneStatisticsTable& t = tables[0];
    t.Reset();
    t.AddInOrder(1, 1, 2, 3.0, 1.0);
    t.Add(2, 1, 3, 7.0, 1.0);
    t.End(StepDate{24, 1, 1, 2020});
    const std::vector<double> v = TableValues(t);
    EXPECT_DOUBLE_EQ(v[2], 3.0);
    EXPECT_DOUBLE_EQ(v[3], 7.0);
    t.Finish();
    EXPECT_NE(k.dir.Read("moved.stat").find("\"12\""), std::string::npos) << "zone codes in the header";
}

// ---- the per-subbasin runoff array -------------------------------------------------------------

TEST(SubbasinRunoffView, WaterAndTracerRowsOfTheBorrowedArray)
{
    std::vector<double> water = {0, 1.5, 2.5}, tracer1 = {0, 10, 20}, tracer2 = {0, 30, 40};
    double* rows[3] = {water.data(), tracer1.data(), tracer2.data()};
    std::vector<ZoneRecord> zones(3);
    zones[1].f(3) = 101;
    zones[2].f(3) = 102;
    const SubbasinRunoffView view(rows, 2, 2, zones.data());
    EXPECT_FALSE(view.Empty());
    EXPECT_EQ(view.Tracers(), 2);
    EXPECT_EQ(view.Zones(), 2);
    EXPECT_EQ(view.ZoneCode(2), 102);
    EXPECT_EQ(view.Water(2), 2.5);
    EXPECT_EQ(view.Tracer(2, 1), 30.0);
    view.Water(1) = 4.0;  // writes go to the owner's array
    EXPECT_EQ(water[1], 4.0);
    EXPECT_EQ(view.Rows(), rows);
    EXPECT_TRUE(SubbasinRunoffView().Empty());
    EXPECT_EQ(SubbasinRunoffView(rows, 0, 2, nullptr).ZoneCode(1), -1);
}

// ---- a module's tables over its zones and over another zone set ---------------------------------

// The module's own zones or a zone set of its own (subbasins): the header
// names that set's codes and shares, a step starts from zeros, sums of the
// module's own weighting join the cells, and zone 0 is no zone.
class ZoneTableTest : public torvi_test::ModuleTest
{
protected:
    void SetUp() override
    {
        WriteControl("[test_module]\n1   method\n60  minutes\n");
        int error = 0;
        owner_ = std::make_unique<teilmodellklasse>(setup_, "test_module", &error, 1, true);
        ASSERT_EQ(error, 0) << Screen();
    }
    void TearDown() override
    {
        owner_.reset();
        ModuleTest::TearDown();
    }

    std::unique_ptr<teilmodellklasse> owner_;
};

TEST_F(ZoneTableTest, TablesOverTheModuleZonesAndOverSubbasinsCarryTheirOwnCodesAndMeans)
{
    // three subbasins with codes 7, 8, 9 (record 0 unused)
    ZoneRecord subbasins[4];
    const double codes[4] = {0, 7, 8, 9}, shares[4] = {1.0, 0.2, 0.3, 0.5};
    for (int z = 0; z <= 3; ++z)
    {
        subbasins[z].f(3) = codes[z];
        subbasins[z].f(4) = shares[z];
        subbasins[z].f(2) = 99.0;  // stale sums: the table starts from its own zeros
    }
    const struct
    {
        bool bySubbasin;
        const char* columns;
        const char* shares;
        const char* means;
    } cases[] = {
        // zones 1 and 2 of the module: zone 1 3.0, zone 2 (4 + 9) / 5
        {false, "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\ttot_average", "--\t--\t--\t--\t0.5000000\t0.5000000\t1.0000",
         "2005\t 5\t 1\t 2\t3.000\t2.600\t2.714"},
        // subbasins 7, 8, 9: 3.0, 4 / 2, 9 / 3; total 19 / 7
        {true, "YY\tMM\tDD\tHH\t\"7\"\t\"8\"\t\"9\"\ttot_average",
         "--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000\t1.0000",
         "2005\t 5\t 1\t 2\t3.000\t2.000\t3.000\t2.714"},
    };
    for (const auto& c : cases)
    {
        const std::string file = c.bySubbasin ? "subbasins.txt" : "zones.txt";
        ZoneStatisticsTable table;
        ZoneTableSource source = ZoneTableSource::Of(*owner_);
        if (c.bySubbasin)
        {
            source.zoneTable = subbasins;
            source.numZones = 3;
        }
        table.Open(source, file, 2001, 3, "melt", "snow", nullptr, 0);
        ASSERT_TRUE(table.IsOpen());
        // a first step, whose sums the next step starts without
        table.Reset();
        table.Add(4, 1, 1, 50.0, 1.0);
        table.End(StepDate{1, 1, 5, 2005});
        table.Reset();
        // cells of several rows, a weighted pair, and the sums of the module's own weighting
        table.Add(1, 1, 1, 2.0, 1.0);
        table.Add(3, 2, 1, 4.0, 1.0);
        table.Add(2, 3, 2, 5.0, 0.5);
        table.Add(2, 4, 2, 1.0, 1.5);
        table.AddSums(4, c.bySubbasin ? 3 : 2, 2.0, 9.0, 3.0);
        table.Add(1, 1, 0, 1000.0, 1.0);  // zone 0: no zone, ignored
        table.End(StepDate{2, 1, 5, 2005});
        table.Finish();
        EXPECT_FALSE(table.IsOpen());

        const std::vector<std::string> lines = torvi_test::SplitLines(scratch_.Read(file));
        ASSERT_EQ(lines.size(), 5u) << file << "\n" << scratch_.Read(file);
        EXPECT_EQ(lines[0], c.columns);
        EXPECT_EQ(lines[1], "melt_submodel:snow");
        EXPECT_EQ(lines[2], c.shares);
        EXPECT_EQ(lines[3].substr(0, 20), "2005\t 5\t 1\t 1\t50.000");
        EXPECT_EQ(lines[4], c.means);
    }
}
}  // namespace
