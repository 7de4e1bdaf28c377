// The one flow-time zone rule of the soil models and surface routing: travel
// times in seconds or zone values, none above 0 giving zone 1 with a warning
// that counts the cells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

// The distribution of the zones in the log file: a line per subbasin with its
// shares, and the two stops for a subbasin without cells or without cells in
// its first zone (each line ended before the stop).
struct DistributionCase
{
    const char* name;
    std::vector<std::vector<double>> weights;  // per subbasin, zones 1 .. m
    int code;                                  // 0: written
    const char* message;
    const char* file;
};

class FlowTimeDistribution : public LoggedScratchTest, public ::testing::WithParamInterface<DistributionCase>
{
};

TEST_P(FlowTimeDistribution, SharesPerSubbasinOrTheStop)
{
    const DistributionCase& p = GetParam();
    std::vector<std::vector<double>> shares(p.weights.size());
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const int code = kerneltest::CodeOf(
        [&]
        {
            WriteFlowTimeDistribution(
                *log_, f, static_cast<int>(p.weights.size()),
                [&](int s)
                {
                    const std::vector<double>& w = p.weights[static_cast<std::size_t>(s - 1)];
                    double sum = 0.0;
                    for (double v : w) sum += v;
                    return FlowTimeSubbasin{100 + s, static_cast<int>(w.size()), sum};
                },
                [&](int s, double sum)
                {
                    for (double v : p.weights[static_cast<std::size_t>(s - 1)])
                        shares[static_cast<std::size_t>(s - 1)].push_back(v / sum);
                },
                [&](int s, int k)
                { return shares[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(k - 1)]; },
                {"all cells in ft.asc, subbasin ",
                 "in flow-travel-time grid: the first time zone of subbasin "});
        });
    std::rewind(f);
    std::string text;
    for (int ch = std::fgetc(f); ch != EOF; ch = std::fgetc(f)) text += static_cast<char>(ch);
    std::fclose(f);
    EXPECT_EQ(code, p.code);
    EXPECT_EQ(text, p.file);
    if (p.message[0])
    {
        EXPECT_NE(screen_.str().find(p.message), std::string::npos) << screen_.str();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlowTimeDistribution,
    ::testing::Values(
        DistributionCase{"written",
                         {{1.0, 3.0}, {2.0}},
                         0,
                         "",
                         "TG\t 101\t(  2\tZonen):\t0.250\t0.750\nTG\t 102\t(  1\tZonen):\t1.000\n"},
        DistributionCase{"noCells",
                         {{1.0}, {0.0, 0.0}},
                         6,
                         "all cells in ft.asc, subbasin 102 are NODATA!",
                         "TG\t 101\t(  1\tZonen):\t1.000\nTG\t 102\t(  2\tZonen):\n"},
        DistributionCase{
            "noZones", {{}}, 6, "all cells in ft.asc, subbasin 101 are NODATA!", "TG\t 101\t(  0\tZonen):\n"},
        DistributionCase{"firstZoneEmpty",
                         {{0.0, 2.0}},
                         61,
                         "in flow-travel-time grid: the first time zone of subbasin 1 has no cells!",
                         "TG\t 101\t(  2\tZonen):\t0.000\t1.000\n"}),
    [](const ::testing::TestParamInfo<DistributionCase>& i) { return std::string(i.param.name); });
}  // namespace
