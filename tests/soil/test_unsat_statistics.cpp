// Zone statistics of the unsaturated zone: which tables a sub-step feeds
// (water stores only at the step's end), how a cell's glacier share enters
// the zone value, subbasin values set as a whole, and the solver
// repetitions summed by the cell loop's workers.
#include <gtest/gtest.h>
#include <omp.h>

#include <sstream>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/diaglog.h"
#include "soil/unsatstatistics.h"
#include "testutil.h"

namespace
{
constexpr int kCatchmentRows = 2;
constexpr int kCatchmentCols = 2;

// A 2 x 2 catchment of one zone (code 7), every cell of relative area 1.
struct Catchment
{
    torvi_test::ScratchDir dir;
    std::ostringstream screen;
    DiagnosticsLog log{dir.File("diag.xml"), 4, screen};
    std::vector<ZoneRecord> zones = std::vector<ZoneRecord>(2);
    std::vector<double> cells = std::vector<double>((kCatchmentRows + 1) * (kCatchmentCols + 1), 0.0);
    std::vector<double*> rows = std::vector<double*>(kCatchmentRows + 1, nullptr);

    Catchment()
    {
        zones[1].f(3) = 7;
        zones[1].f(4) = 1.0;
        for (int r = 1; r <= kCatchmentRows; ++r)
            rows[r] = &cells[static_cast<std::size_t>(r * (kCatchmentCols + 1))];
    }
    double** Grid() { return rows.data(); }
    ZoneTableSource Source()
    {
        ZoneTableSource s;
        s.log = &log;
        s.nrows = kCatchmentRows;
        s.ncols = kCatchmentCols;
        s.zoneTable = zones.data();
        s.numZones = 1;
        return s;
    }
    void Open(UnsatZoneStatistics& st, const std::string& key, int code = 2001)
    {
        st.Open(Source(), key, dir.File(key + ".stat"), code, 6, key, "unsatzon", nullptr, 0);
    }
};

double ZoneValue(UnsatZoneStatistics& st, const std::string& key)
{
    return st.Table(key)->Table()->CurrentValues()[1];
}
}  // namespace

// Fluxes are summed every sub-step, stores only after the last one; a table
// never opened or without its grid takes nothing, one switched off by its
// code is fed (it writes nothing).
TEST(UnsatZoneStatistics, SubStepFeedsTakeStoresOnlyAtTheStepEnd)
{
    Catchment k;
    UnsatZoneStatistics st;
    k.Open(st, "SB_2");
    k.Open(st, "GWN");
    k.Open(st, "ROOT");
    k.Open(st, "MACRO", 1000);  // switched off
    double** grid = k.Grid();
    const std::vector<UnsatZoneStatistics::FeedSpec> specs = {{"SB_2", grid, 1.0, true},
                                                              {"GWN", grid, 2.0},
                                                              {"ROOT", nullptr, 1.0},
                                                              {"QD", grid, 1.0},
                                                              {"MACRO", grid, 1.0}};
    auto keys = [&](bool last)
    {
        std::vector<ZoneStatisticsTable*> tables;
        for (const UnsatZoneStatistics::Feed& f : st.Feeds(specs, last)) tables.push_back(f.table);
        return tables;
    };
    EXPECT_EQ(keys(false), (std::vector<ZoneStatisticsTable*>{st.Table("GWN"), st.Table("MACRO")}));
    EXPECT_EQ(keys(true),
              (std::vector<ZoneStatisticsTable*>{st.Table("SB_2"), st.Table("GWN"), st.Table("MACRO")}));
    EXPECT_TRUE(st.Has("ROOT"));
    EXPECT_FALSE(st.Has("QD"));
    EXPECT_EQ(st.Table("QD"), nullptr);
    st.Finish();
}

// Cell values (4, 8, 5, 0) with glacier shares (0, 0.5, 1, 0) and factor 2:
// the glacierized shares add zero with their weight, so the zone value is
// (2*4*1 + 2*8*0.5) / (1 + 1 + 1 + 1) = 4, whatever the thread count.
TEST(UnsatZoneStatistics, GlacierShareAddsZeroWithItsWeightOnAnyThreadCount)
{
    Catchment k;
    double** grid = k.Grid();
    grid[1][1] = 4.0;
    grid[1][2] = 8.0;
    grid[2][1] = 5.0;
    const double glacier[kCatchmentRows + 1][kCatchmentCols + 1] = {{0, 0, 0}, {0, 0.0, 0.5}, {0, 1.0, 0.0}};
    CellDomain domain;
    domain.firstRow = 1;
    domain.lastRow = kCatchmentRows;
    domain.ncols = kCatchmentCols;
    const int previous = omp_get_max_threads();
    for (int threads : {1, 3})
    {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        UnsatZoneStatistics st;
        k.Open(st, "GWN" + std::to_string(threads));
        st.BeginStep();
        const std::vector<UnsatZoneStatistics::Feed> feeds =
            st.Feeds({{("GWN" + std::to_string(threads)).c_str(), grid, 2.0}}, false);
        ASSERT_EQ(feeds.size(), 1u);
        CellLoop(domain).ForEachCell([&](int r, int c)
                                     { UnsatZoneStatistics::AddCell(feeds, r, c, 1, glacier[r][c]); });
        st.EndStep(StepDate{24, 1, 6, 2005});
        EXPECT_DOUBLE_EQ(ZoneValue(st, "GWN" + std::to_string(threads)), 4.0);
        st.Finish();
    }
    omp_set_num_threads(previous);
}

// A subbasin's runoff goes into its table as a whole; a key without a table is ignored.
TEST(UnsatZoneStatistics, SubbasinValueSetAsAWhole)
{
    Catchment k;
    UnsatZoneStatistics st;
    k.Open(st, "QD");
    st.BeginStep();
    st.SetZoneMean("QD", 1, 2.5);
    st.SetZoneMean("QI", 1, 9.0);
    st.EndStep(StepDate{24, 1, 6, 2005});
    EXPECT_DOUBLE_EQ(ZoneValue(st, "QD"), 2.5);
    st.Flush();
    st.Finish();
    EXPECT_NE(k.dir.Read("QD.stat").find("2.5"), std::string::npos) << k.dir.Read("QD.stat");
}

// The cell loop's workers add their repetitions at once; taking them starts the count again.
TEST(UnsatZoneStatistics, RepetitionsSumOverWorkersAndStartAgainWhenTaken)
{
    UnsatZoneStatistics st;
#pragma omp parallel for num_threads(4) schedule(static)
    for (int i = 0; i < 1000; ++i) st.AddRepetitions(1, i % 2);
    const UnsatZoneStatistics::Repetitions taken = st.TakeRepetitions();
    EXPECT_EQ(taken.halved, 1000);
    EXPECT_EQ(taken.unconverged, 500);
    EXPECT_EQ(st.TakeRepetitions().halved, 0);
    EXPECT_EQ(st.TakeRepetitions().unconverged, 0);
}
