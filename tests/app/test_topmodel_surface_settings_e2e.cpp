// End-to-end runs of the TOPMODEL example (two days) with a setting of the
// land-surface sections it shares with torvi-richards beyond its meaning: an
// interception capacity of 1e30 mm or an annual variability that drives the
// day share of the temperature amplitude out of 0 .. 1 used to run to 0 with
// a routed discharge of 1e28 m3/s; the set-up now refuses them.
#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::ScratchDir;

namespace
{
struct TopmodelSurfaceCase
{
    const char* name;
    const char* from;
    const char* to;
    int code;
    const char* message;
};
void PrintTo(const TopmodelSurfaceCase& c, std::ostream* os) { *os << c.name; }

class TopmodelSurfaceSetting : public ::testing::TestWithParam<TopmodelSurfaceCase>
{
};

TEST_P(TopmodelSurfaceSetting, StopsAtTheSetUpNamingSectionKeyValueAndRange)
{
    const TopmodelSurfaceCase& c = GetParam();
    ScratchDir dir;
    ControlText text = torvi_test::CopyExampleOverTwoDays(dir, "example_topmodel.ctl");
    ASSERT_NE(text.Text().find(c.from), std::string::npos) << c.from;
    text.Replace(c.from, c.to);
    torvi_test::ExpectStopped(torvi_test::RunControlOnOneThread(TORVI_TOPMODEL_EXE, dir, text), dir, c.code,
                              c.message);
    EXPECT_EQ(dir.Read("output/discharge.stat").find("2020\t"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TopmodelSurfaceSetting,
    ::testing::Values(
        TopmodelSurfaceCase{"InterceptionHmaxHuge", "0.2        hmax", "1e30       hmax", 17,
                            "parameter interception storage maximum water layer thickness for "
                            "[interception_model]: 1e30 is outside 0 .. 10"},
        TopmodelSurfaceCase{
            "AmplitudeVariabilityHuge", "0.6 0.1    ", "0.6 1e30   ", 10,
            "annual variability of the day share of the temperature amplitude in [evapotranspiration] "
            "(the day share 0.6 stays within 0 .. 1 over the year): 1e+30 is outside -0.4 .. 0.4"}));
}  // namespace
