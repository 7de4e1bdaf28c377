// Binding grids once at set-up: a missing required grid stops the set-up,
// an optional one gives an empty handle, the water input follows the
// module's order, and the binding journal records what was bound.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel_test_util.h"
#include "setup_access.h"

namespace
{
// A model object with a 2 × 3 grid and a store of its own. All registered grids share one block of
// cells, so tests tell them apart by store index or label, not by content.
class GridBindTest : public kerneltest::LoggedScratchTest
{
protected:
    GridBindTest() : store_(kGridStoreSize), obj_(log_.get(), ControlFileSetup("control.txt"))
    {
        obj_.moduleName = "snow_model";
        obj_.EditSetup(
            [&](CommonSetup& s)
            {
                s.nrows = 2;
                s.ncols = 3;
                s.lastRow = 2;
                // The setup keeps a bare pointer into store_, so the vector must not be resized
                // afterwards.
                s.gridStore = store_.data();
            });
        // Rows and columns count from 1: cell (r, c) is cells_[4r + c], and row 0 and column 0 are
        // only padding.
        rows_[0] = cells_;
        rows_[1] = cells_ + 4;
        rows_[2] = cells_ + 8;
    }
    void Register(int index, const char* label)
    {
        obj_.RegisterGrid(index, "", rows_, nullptr, 1, label, 0, 1, 2);
    }

    std::vector<GridStoreEntry> store_;
    torvi_test::SetupAccess<modelobject> obj_;
    double cells_[12] = {};
    double* rows_[3] = {};
};

TEST_F(GridBindTest, RequiredGridIsBoundOrStopsTheSetUpWith33)
{
    Register(4, label::kPrecipitation);
    const BoundGrid p = BindGrid(obj_, label::kPrecipitation);
    EXPECT_TRUE(p);
    EXPECT_EQ(p.index, 4);
    EXPECT_EQ(p.data, static_cast<double**>(rows_));
    // The handle refers to the registered rows and holds no copy: the value written to row 1,
    // column 2 shows up in cells_[4 + 2].
    p[1][2] = 7.0;
    EXPECT_EQ(cells_[6], 7.0);
    EXPECT_EQ(kerneltest::CodeOf([&] { BindGrid(obj_, label::kTemperature); }), 33);
    EXPECT_NE(screen_.str().find("temperature not found in memory"), std::string::npos);
}

TEST_F(GridBindTest, OptionalGridGivesAnEmptyHandle)
{
    const BoundGrid g = BindOptionalGrid(obj_, label::kLakeCodes);
    EXPECT_FALSE(g);
    EXPECT_EQ(g.data, nullptr);
    Register(2, label::kIceFirn);
    // The first label is missing, so the search goes on to the second. When no label is found the
    // handle is empty and the set-up continues.
    EXPECT_EQ(BindFirstOf(obj_, {label::kGlacierizedCells, label::kIceFirn}).index, 2);
    EXPECT_FALSE(BindFirstOf(obj_, {label::kGlacierCodes}));
}

TEST_F(GridBindTest, OwnEntryIsBoundAtItsIndexAndAMissingRequiredOneStops)
{
    // another module's grid of the same label comes first in the store
    Register(2, label::kTangensBeta);
    Register(6, label::kTangensBeta);
    // The index decides here, whereas a search by label stops at the first match, entry 2.
    EXPECT_EQ(BindOwnEntry(obj_, 6, label::kTangensBeta, true).index, 6);
    EXPECT_EQ(BindOptionalGrid(obj_, label::kTangensBeta).index, 2);
    // not registered by the module: optional empty, required from the store or code 33
    EXPECT_FALSE(BindOwnEntry(obj_, 0, label::kPondingStorage, false));
    // Index 0 stands for a grid the module did not register. The search by label then finds the
    // other module's entry.
    EXPECT_EQ(BindOwnEntry(obj_, 0, label::kTangensBeta, true).index, 2);
    EXPECT_EQ(kerneltest::CodeOf([&] { BindOwnEntry(obj_, 0, label::kPondingStorage, true); }), 33);
    EXPECT_NE(screen_.str().find("ponding_storage not found in memory"), std::string::npos);
}

TEST_F(GridBindTest, WaterInputTakesTheFirstCandidateTheStoreHolds)
{
    Register(3, label::kPrecipitation);
    EXPECT_EQ(BindWaterInput(obj_, {label::kThroughfallGround, label::kPrecipitation}).label,
              "precipitation");
    Register(5, label::kThroughfallGround);
    // The order of the candidates counts, not the order in the store: throughfall at 5 wins over
    // precipitation at 3.
    EXPECT_EQ(BindWaterInput(obj_, {label::kThroughfallGround, label::kPrecipitation}).index, 5);
    EXPECT_EQ(kerneltest::CodeOf([&] { BindWaterInput(obj_, {label::kSnowcoverOutflow}); }), 33);
    EXPECT_EQ(kerneltest::CodeOf(
                  [&] {
                      BindWaterInput(obj_, {label::kSnowcoverOutflow, label::kThroughfall});
                  }),
              33);
}

TEST_F(GridBindTest, JournalRecordsEveryBinding)
{
    std::vector<BindingRecord> journal;
    Register(2, label::kPrecipitation);
    // The precipitation grid registered before this call is not in the journal, yet it counts
    // among the two used store entries below.
    SetBindingJournal(&journal);
    Register(1, label::kZoneGrid);
    BindGrid(obj_, label::kZoneGrid);
    BindOptionalGrid(obj_, label::kFlowTimes);
    // The journal is a local vector, so it is detached before an assertion can leave the test and
    // the vector goes away. The look-up after this must add no record.
    SetBindingJournal(nullptr);
    BindOptionalGrid(obj_, label::kFlowTimes);
    ASSERT_EQ(journal.size(), 3u);  // every registration and look-up while the journal is set
    EXPECT_TRUE(journal[0].registration);
    EXPECT_EQ(journal[0].label, "[zone_grid]");
    EXPECT_EQ(journal[1].module, "snow_model");
    EXPECT_EQ(journal[1].label, "[zone_grid]");
    EXPECT_EQ(journal[1].index, 1);
    EXPECT_TRUE(journal[1].required);
    EXPECT_FALSE(journal[1].registration);
    // A look-up that finds nothing is recorded too, with index 0.
    EXPECT_EQ(journal[2].index, 0);
    EXPECT_FALSE(journal[2].required);
    EXPECT_EQ(journal[2].storeEntriesUsed, 2);
}
}  // namespace
