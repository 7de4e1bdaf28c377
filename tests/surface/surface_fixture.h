// The module fixture of the land-surface tests: the shared small catchment
// (tests/common/module_fixture.h) with the elevation model, "MPIRegions" of
// process 0, the driver's table of statistics records, and lookups of the
// grids the modules register.
#pragma once

#include <string>

#include "kernel/statistic.h"
#include "kernel/teilmod.h"
#include "module_fixture.h"

namespace surfacetest
{
using torvi_test::CodeOf;
constexpr int kRows = 4;  // the shared catchment's size
constexpr int kCols = 5;

// A stable tracer "cl_" whose grid and statistics files go to `directory`.
inline TracerSettings StableTracer(const std::string& directory)
{
    TracerSettings t;
    t.name = "cl_";
    t.maxConcentration = 1000.0;
    t.path = directory;
    t.statisticsExtension = "sta";
    t.gridExtension = "asc";
    return t;
}

class SurfaceFixture : public torvi_test::ModuleTest
{
protected:
    static_assert(surfacetest::kRows == ModuleTest::kRows && surfacetest::kCols == ModuleTest::kCols);

    SurfaceFixture()
    {
        AddGrid("[elevation_model]", 0.0);
        regions_.Allocate(mh_, kRows, kCols);  // every cell belongs to process 0
        setup_.mpiRegions = regions_.get();
        setup_.statisticsRecords = records_;
        setup_.statisticsRecordCount = 200;
        setup_.start = StepDate{0, 1, 1, 2005};
    }

    // Data of the first registered grid with this label; null when absent.
    double** Grid(const std::string& label)
    {
        const int i = IndexOf(label);
        return i > 0 ? store_[static_cast<std::size_t>(i)].data : nullptr;
    }

    int IndexOf(const std::string& label) const
    {
        for (std::size_t i = 1; i < store_.size(); ++i)
            if (store_[i].InUse() && store_[i].shortName == label) return static_cast<int>(i);
        return 0;
    }

    bool Logged(const std::string& text) const { return Screen().find(text) != std::string::npos; }
    bool Outside(int r, int c) const { return zoneGrid_[r][c] == kNodata; }

    OwnedMatrix regions_;
    StatisticsRecord records_[200];
};
}  // namespace surfacetest
