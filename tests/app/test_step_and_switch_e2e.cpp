// End-to-end runs of the example catchment with a module switched on by a
// negative flow control, and with a time step, a shift, a reservoir's
// release sub-step or a shortest surface-flow sub-time step that would make
// a loop endless or a count leave the range of int. A switch other than 0
// runs the module as on; each bad step ends at the set-up with code and
// message naming the setting, never by a signal or the time limit.
#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
struct StepSettingCase
{
    const char* name;
    const char* example;  // example.ctl or the lake variant, two days each
    const char* from;     // text replaced (every occurrence) ...
    const char* to;       // ... by this
    int code;             // 0: the run ends normally
    const char* message;  // expected in the output; for code 0, not expected
};
void PrintTo(const StepSettingCase& c, std::ostream* os) { *os << c.name; }

class StepSettingRun : public ::testing::TestWithParam<StepSettingCase>
{
};

TEST_P(StepSettingRun, EndsAtTheSetUpNamingTheSettingOrRunsAsOn)
{
    const StepSettingCase& c = GetParam();
    ScratchDir dir;
    ControlText text = torvi_test::CopyExampleOverTwoDays(dir, c.example);
    ASSERT_NE(text.Text().find(c.from), std::string::npos) << c.from;
    text.Replace(c.from, c.to);
    const RunResult r = torvi_test::RunControlOnOneThread(TORVI_RICHARDS_EXE, dir, text, 120);
    if (c.code == 0)
    {
        torvi_test::ExpectEndedWith(r, 0, {}, dir.Path());
        EXPECT_EQ(r.out.find(c.message), std::string::npos) << r.out;
        return;
    }
    torvi_test::ExpectStopped(r, dir, c.code, c.message);
    // refused before the first step: no module wrote a progress line
    EXPECT_EQ(r.out.find("(time of meteo data)"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StepSettingRun,
    ::testing::Values(
        // a step of 0 once never ended (routing's sub-channel split)
        StepSettingCase{"TimeStepZero", "example.ctl", "$set $time = 1440", "$set $time = 0", 17,
                        "error in control file, time interval (minutes) for [RegionalSuperposition]: 0 is "
                        "outside 1 .. 44640"},
        StepSettingCase{"TimeStepNegative", "example.ctl", "$set $time = 1440", "$set $time = -1", 17,
                        "time interval (minutes) for [RegionalSuperposition]: -1 is outside 1 .. 44640"},
        // a step beyond int in the release sub-steps once ran to 105; in the
        // lake variant the surface flow's sub-time steps never ended
        StepSettingCase{"TimeStepHuge", "example.ctl", "$set $time = 1440", "$set $time = 1e30", 17,
                        "time interval (minutes) for [RegionalSuperposition]: 1e+30 is outside 1 .. 44640"},
        StepSettingCase{"TimeStepHugeWithLakes", "example_lake.ctl", "$set $time = 1440", "$set $time = 1e30",
                        17,
                        "time interval (minutes) for [RegionalSuperposition]: 1e+30 is outside 1 .. 44640"},
        // one module's own interval, the others' left as they are
        StepSettingCase{"RoutingIntervalZero", "example.ctl",
                        "[routing_model]\n1          flow control: 1 = on\n$time",
                        "[routing_model]\n1          flow control: 1 = on\n0", 17,
                        "time interval (minutes) for [routing_model]: 0 is outside 1 .. 44640"},
        StepSettingCase{
            "ShiftBeyondTheLongestStep", "example.ctl",
            "0          minutes from the hour of the meteorological data",
            "1e30       minutes from the hour of the meteorological data", 17,
            "[output_interval]: the time shift 1e+30 minutes is longer than the longest time step "
            "of 44640 minutes"},
        // a release sub-step that once made more sub-steps than an int holds
        StepSettingCase{"ReservoirReleaseSubStepTiny", "example.ctl", "dTmin = 3600", "dTmin = 1e-300", 35,
                        "for reservoir 1: dTmin = 1e-300 s makes "},
        StepSettingCase{"SurfaceFlowShortestSubTimeStepTiny", "example_lake.ctl",
                        "60         shortest sub-time step, s", "1e-9       shortest sub-time step, s", 10,
                        "the minimum sub time step [s] in [SurfaceRoutingModel] (1e-09) makes "},
        // the snow model on by a negative switch once was taken for off by the
        // glacier cells' check
        StepSettingCase{"SnowSwitchedOnNegative", "example.ctl",
                        "[snow_model]\n1          flow control: 1 = on",
                        "[snow_model]\n-1         flow control: 1 = on", 0, "but the snow model is off"}),
    [](const ::testing::TestParamInfo<StepSettingCase>& info) { return std::string(info.param.name); });
}  // namespace
