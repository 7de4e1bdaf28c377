// A small catchment for in-process tests of the land-surface modules: a
// 3 x 4 grid of one zone (the last cell of row 3 outside), a grid store the
// test fills with the grids it needs, the common set-up values, a captured
// log and a control file written by the test.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/gridstore.h"
#include "kernel/memhand.h"
#include "kernel/statistic.h"
#include "kernel/teilmod.h"
#include "testutil.h"

namespace surfacetest
{
constexpr int kRows = 3;
constexpr int kCols = 4;

class SurfaceFixture : public ::testing::Test
{
protected:
    SurfaceFixture()
        : dir_(scratch_.Path() + "/"), log_(std::make_unique<DiagnosticsLog>(dir_ + "diag.xml", 4, screen_))
    {
        store_.resize(kGridStoreSize);
        zones_ = AddGrid("zone_grid", 1.0);
        zones_[3][4] = -9999.0;
        AddGrid("[elevation_model]", 0.0);
        regions_.Allocate(mh_, kRows, kCols);  // all cells belong to process 0
        for (int r = 0; r <= kRows; ++r) columns_[r] = ColumnRange{1, kCols};
        zoneTable_[0].f(3) = 1;
        zoneTable_[0].f(4) = 1;
        zoneTable_[1].f(3) = 1;
        zoneTable_[1].f(4) = 1;

        setup_.log = log_.get();
        setup_.controlFile = dir_ + "control.txt";
        setup_.statisticsRecords = records_;
        setup_.statisticsRecordCount = 200;
        setup_.latitude = 50;
        setup_.longitude = 10;
        setup_.referenceMeridian = 15;
        setup_.progressInterval = 1;
        setup_.xllcorner = 0;
        setup_.yllcorner = 0;
        setup_.cellsize = 100;
        setup_.ncols = kCols;
        setup_.nrows = kRows;
        setup_.firstRow = 1;
        setup_.lastRow = kRows;
        setup_.activeColumns = columns_;
        setup_.gridStore = store_.data();
        setup_.zoneTable = zoneTable_;
        setup_.zoneIndexByCode = zoneIndex_;
        setup_.numZones = 1;
        setup_.maxZoneCode = 1;
        setup_.start = StepDate{0, 1, 1, 2005};
        setup_.end = StepDate{24, 31, 12, 2005};
        setup_.outputDirectory = dir_;
        setup_.inputDirectory = dir_;
        setup_.mpiRegions = regions_.get();
    }

    // Registers a grid of the given value in the next free store entry.
    double** AddGrid(const std::string& label, double value)
    {
        grids_.emplace_back(mh_, kRows, kCols);
        OwnedMatrix& m = grids_.back();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 0; c <= kCols; ++c) m[r][c] = value;
        int i = 1;
        while (store_[static_cast<std::size_t>(i)].InUse()) ++i;
        store_[static_cast<std::size_t>(i)].shortName = label;
        store_[static_cast<std::size_t>(i)].data = m.get();
        return m.get();
    }

    // Data of a registered grid; null when absent.
    double** Grid(const std::string& label)
    {
        for (std::size_t i = 1; i < store_.size(); ++i)
            if (store_[i].InUse() && store_[i].shortName == label) return store_[i].data;
        return nullptr;
    }

    int IndexOf(const std::string& label) const
    {
        for (std::size_t i = 1; i < store_.size(); ++i)
            if (store_[i].InUse() && store_[i].shortName == label) return static_cast<int>(i);
        return 0;
    }

    void WriteControl(const std::string& text) { std::ofstream(setup_.controlFile) << text; }
    std::string Screen() const { return screen_.str(); }
    bool Logged(const std::string& text) const { return screen_.str().find(text) != std::string::npos; }

    torvi_test::ScratchDir scratch_;
    std::string dir_;
    std::ostringstream screen_;
    std::unique_ptr<DiagnosticsLog> log_;
    memory_handling mh_;
    std::vector<GridStoreEntry> store_;
    std::deque<OwnedMatrix> grids_;
    OwnedMatrix regions_;
    double** zones_ = nullptr;
    ColumnRange columns_[kRows + 1];
    ZoneRecord zoneTable_[2];
    int zoneIndex_[2] = {0, 1};
    StatisticsRecord records_[200];
    CommonSetup setup_;
};

// The error code a call throws; -1 when it returns.
template <class Fn>
int CodeOf(Fn fn)
{
    try
    {
        fn();
    }
    catch (const ModelError& e)
    {
        return e.code;
    }
    return -1;
}
}  // namespace surfacetest
