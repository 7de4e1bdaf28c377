// Zone statistics table of a module: over the module's zones or over another
// zone set of the module (subbasins), sums gathered per row and added at the
// end of the step.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/teilmod.h"
#include "kernel/zonetable.h"
#include "kernel_test_util.h"
#include "module_fixture.h"

using torvi_test::SplitLines;

namespace
{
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
        if (c.bySubbasin)
            table.Open(*owner_, subbasins, 3, file, 2001, 3, "melt", "snow", nullptr, 0);
        else
            table.Open(*owner_, file, 2001, 3, "melt", "snow", nullptr, 0);
        ASSERT_TRUE(table.IsOpen());
        // a first step, whose sums the next step starts without
        table.Reset();
        table.Add(4, 1, 1, 50.0, 1.0);
        table.End(2005, 5, 1, 1);
        table.Reset();
        // cells of several rows, a weighted pair, and the sums of the module's own weighting
        table.Add(1, 1, 1, 2.0, 1.0);
        table.Add(3, 2, 1, 4.0, 1.0);
        table.Add(2, 3, 2, 5.0, 0.5);
        table.Add(2, 4, 2, 1.0, 1.5);
        table.AddSums(4, c.bySubbasin ? 3 : 2, 2.0, 9.0, 3.0);
        table.Add(1, 1, 0, 1000.0, 1.0);  // zone 0: no zone, ignored
        table.End(2005, 5, 1, 2);
        table.Finish();
        EXPECT_FALSE(table.IsOpen());

        const std::vector<std::string> lines = SplitLines(scratch_.Read(file));
        ASSERT_EQ(lines.size(), 5u) << file << "\n" << scratch_.Read(file);
        EXPECT_EQ(lines[0], c.columns);
        EXPECT_EQ(lines[1], "melt_submodel:snow");
        EXPECT_EQ(lines[2], c.shares);
        EXPECT_EQ(lines[3].substr(0, 20), "2005\t 5\t 1\t 1\t50.000");
        EXPECT_EQ(lines[4], c.means);
    }
}
}  // namespace
