// The test fixture of the process modules: a scratch directory, a
// diagnostics log whose screen copy is captured, a grid store, and the common
// set-up of a small catchment that a submodel constructor takes as it stands.
//
// The catchment: 4 rows x 5 columns of 100 m (lower-left corner 1000/2000),
// rows 1 .. 4 active with columns 1 .. 4 (column 5 lies outside), two zones:
// code 1 in columns 1 .. 2, code 2 in columns 3 .. 4. Grid store entry 1 holds
// the zone grid ("zone_grid"). The model time ends on 31.12.2005 24 h.
//
// A module test writes the control file with Section (or WriteControl),
// creates the module with setup_, adds its input grids with AddGrid and reads
// failures with CodeOf:
//
//     class SnowTest : public torvi_test::ModuleTest {};
//     TEST_F(SnowTest, SwitchedOffDoesNothing)
//     {
//         Section("snow_model", "0 flow control\n60 minutes\n");
//         int error = 0;
//         schneemodellklasse snow(&error, setup_);
//         EXPECT_EQ(snow.IsActive(), 0);
//     }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/gridstore.h"
#include "kernel/memoryhandling.h"
#include "kernel/teilmod.h"
#include "testutil.h"

namespace torvi_test
{
// The submodel set-up of the 4 x 5 test grid (lower-left corner 1000/2000,
// cells of 100 m, rows 1 .. 4 active): messages go to `log`, the control file
// is "control.txt" in `dir`, and `dir` is the input and output directory.
// The grid store, the active columns and the zones are the fixture's own.
inline void SetFourByFiveGrid(CommonSetup& setup, DiagnosticsLog* log, const std::string& dir)
{
    setup.log = log;
    setup.controlFile = dir + "control.txt";
    setup.xllcorner = 1000;
    setup.yllcorner = 2000;
    setup.cellsize = 100;
    setup.ncols = 5;
    setup.nrows = 4;
    setup.firstRow = 1;
    setup.lastRow = 4;
    setup.outputDirectory = dir;
    setup.inputDirectory = dir;
}

class ModuleTest : public ::testing::Test
{
protected:
    static constexpr int kRows = 4;
    static constexpr int kCols = 5;
    static constexpr double kNodata = -9999.0;

    ModuleTest()
        : dir_(scratch_.Path() + "/"), log_(std::make_unique<DiagnosticsLog>(dir_ + "diag.xml", 4, screen_))
    {
        store_.resize(kGridStoreSize);
        zoneGrid_.Allocate(mh_, kRows, kCols);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) zoneGrid_[r][c] = c <= 2 ? 1 : (c <= 4 ? 2 : kNodata);
        store_[1].shortName = "zone_grid";
        store_[1].fileName = "zones.asc";
        store_[1].data = zoneGrid_.get();
        for (int r = 0; r <= kRows; ++r) columns_[r] = ColumnRange{1, 4};
        zones_[0].f(3) = 1;
        zones_[1].f(3) = 1;
        zones_[1].f(4) = 0.5;
        zones_[2].f(3) = 2;
        zones_[2].f(4) = 0.5;

        SetFourByFiveGrid(setup_, log_.get(), dir_);
        setup_.nodata = kNodata;
        setup_.latitude = 50;
        setup_.longitude = 10;
        setup_.referenceMeridian = 15;
        setup_.progressInterval = 1;
        setup_.shiftMinutes = 0;
        setup_.activeColumns = columns_;
        setup_.gridStore = store_.data();
        setup_.zoneTable = zones_;
        setup_.zoneIndexByCode = zoneIndex_;
        setup_.numZones = 2;
        setup_.maxZoneCode = 2;
        setup_.end = StepDate{24, 31, 12, 2005};
    }

    // Modules first (they may write to the log when they go), then the log.
    void TearDown() override { log_->Close(); }

    // Appends the section "[name]" with its body (lines ending in '\n') to
    // the control file.
    void Section(const std::string& name, const std::string& body)
    {
        control_ += "[" + name + "]\n" + body;
        WriteTextFile(setup_.controlFile, control_);
    }
    // Replaces the whole control file.
    void WriteControl(const std::string& text)
    {
        control_ = text;
        WriteTextFile(setup_.controlFile, control_);
    }

    // A new grid of the catchment filled with `value` (nodata outside the
    // zones), registered at the first free store entry under `label`;
    // returns its rows (owned by the fixture).
    double** AddGrid(const std::string& label, double value)
    {
        grids_.emplace_back(std::make_unique<OwnedMatrix>());
        OwnedMatrix& grid = *grids_.back();
        grid.Allocate(mh_, kRows, kCols);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) grid[r][c] = zoneGrid_[r][c] == kNodata ? kNodata : value;
        for (int i = 2; i < kGridStoreSize; ++i)
        {
            if (store_[i].InUse()) continue;
            store_[i].shortName = label;
            store_[i].fileName = label + ".asc";
            store_[i].data = grid.get();
            break;
        }
        return grid.get();
    }

    std::string Screen() const { return screen_.str(); }
    void ClearScreen() { screen_.str(std::string()); }

    ScratchDir scratch_;
    std::string dir_;  // ends with '/'
    std::ostringstream screen_;
    std::unique_ptr<DiagnosticsLog> log_;
    memory_handling mh_;
    std::vector<GridStoreEntry> store_;
    OwnedMatrix zoneGrid_;
    ColumnRange columns_[kRows + 1];
    ZoneRecord zones_[3];
    int zoneIndex_[3] = {0, 1, 2};
    CommonSetup setup_;
    std::string control_;
    std::vector<std::unique_ptr<OwnedMatrix>> grids_;
};
}  // namespace torvi_test
