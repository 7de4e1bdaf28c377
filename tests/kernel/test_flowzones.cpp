// The one flow-time zone rule of the soil models and surface routing: travel
// times in seconds or zone values, none above 0 giving zone 1 with a warning
// that counts the cells.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/flowzones.h"
#include "kernel_test_util.h"

namespace
{
using kerneltest::LoggedScratchTest;

class FlowTimeZoneGrid : public LoggedScratchTest
{
protected:
    // One row of five cells; the last is not a cell of the module.
    std::vector<double> row_{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    std::vector<double*> rows_{nullptr, row_.data()};
    int Build(double stepMinutes)
    {
        return BuildFlowTimeZones(
            *log_, "soil_model", "ft.asc", rows_.data(), 1, 5, [](int, int c) { return c <= 4; }, stepMinutes,
            -9999.0);
    }
};

TEST_F(FlowTimeZoneGrid, TravelTimesInSecondsBecomeZones)
{
    // 60-minute steps: 7201 s is zone 3; 0 s, -5 s and nodata are zone 1
    row_ = {0.0, 7201.0, 0.0, -5.0, -9999.0, -9999.0};
    EXPECT_EQ(Build(60.0), 3);
    EXPECT_EQ(row_, (std::vector<double>{0.0, 3.0, 1.0, 1.0, 1.0, -9999.0}));
    EXPECT_NE(
        screen_.str().find("soil_model: 3 cells of flow time grid ft.asc have no travel time above 0: their "
                           "runoff reaches the subbasin outlet in flow-time zone 1"),
        std::string::npos)
        << screen_.str();
}

TEST_F(FlowTimeZoneGrid, ZoneValuesKeepTheirZoneAndFollowTheSameRule)
{
    // zones from a module that converted the grid before: kept; others as above
    row_ = {0.0, 4.0, 1.0, NAN, 0.5, 7.0};
    EXPECT_EQ(Build(0.0), 1);
    EXPECT_EQ(row_[1], 4.0);
    EXPECT_EQ(row_[2], 1.0);
    EXPECT_EQ(row_[3], 1.0);
    EXPECT_EQ(row_[4], 1.0);  // a part of a zone: the first zone
    EXPECT_EQ(row_[5], 7.0);
}

TEST_F(FlowTimeZoneGrid, NoWarningWhenEveryCellHasATravelTime)
{
    row_ = {0.0, 1.0, 3600.0, 3601.0, 1e12, -1.0};
    EXPECT_EQ(Build(60.0), 0);
    EXPECT_EQ(row_, (std::vector<double>{0.0, 1.0, 1.0, 2.0, 1000000.0, -1.0}));
    EXPECT_EQ(screen_.str().find("flow time grid"), std::string::npos);
}
}  // namespace
