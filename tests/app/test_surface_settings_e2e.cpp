// End-to-end runs of the example catchments (torvi-richards, two days) with
// one setting of the land-surface sections beyond its meaning: interception,
// snow and layered snow, glacier runoff storages, evapotranspiration and the
// soil model's channel network density. Each such value used to run on and
// create water from nothing (a negative interception capacity evaporates
// water the leaves never held, a melt threshold far below absolute zero melts
// the glaciers without end, a glacier storage starting at 1e30 mm per step
// gives that much runoff) or leave negative storages; the set-up now refuses
// it before the first step, naming section, key, value and range.
#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::ScratchDir;

namespace
{
struct SurfaceSettingCase
{
    const char* name;
    const char* example;  // "example.ctl" or "example_lake.ctl"
    const char* from;     // the example's line (start) ...
    const char* to;       // ... replaced by this
    int code;
    const char* message;
};
void PrintTo(const SurfaceSettingCase& c, std::ostream* os) { *os << c.name; }

class SurfaceSettingRefusal : public ::testing::TestWithParam<SurfaceSettingCase>
{
};

TEST_P(SurfaceSettingRefusal, StopsAtTheSetUpNamingSectionKeyValueAndRange)
{
    const SurfaceSettingCase& c = GetParam();
    ScratchDir dir;
    ControlText text = torvi_test::CopyExampleOverTwoDays(dir, c.example);
    ASSERT_NE(text.Text().find(c.from), std::string::npos) << c.from;
    text.Replace(c.from, c.to);
    torvi_test::ExpectStopped(torvi_test::RunControlOnOneThread(TORVI_RICHARDS_EXE, dir, text), dir, c.code,
                              c.message);
    // refused before the first step: no routed discharge of any day
    const std::string output = std::string(c.example) == "example.ctl" ? "output" : "output_lake";
    EXPECT_EQ(dir.Read(output + "/discharge.stat").find("2020\t"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SurfaceSettingRefusal,
    ::testing::Values(
        // interception capacity per unit of leaf area index, mm
        SurfaceSettingCase{"InterceptionHmaxNegative", "example.ctl", "0.2        hmax", "-1         hmax",
                           17,
                           "parameter interception storage maximum water layer thickness for "
                           "[interception_model]: -1 is outside 0 .. 10"},
        SurfaceSettingCase{"InterceptionHmaxHuge", "example.ctl", "0.2        hmax", "1e30       hmax", 17,
                           "[interception_model]: 1e30 is outside 0 .. 10"},
        // snow: melt threshold, water holding share, degree-day factor
        SurfaceSettingCase{"SnowMeltThresholdBelowAbsoluteZero", "example.ctl", "0.0        T0, degC",
                           "-1e30      T0, degC", 17,
                           "T0 for [snow_model]: -1e30 is outside -273.149999999 .. 100"},
        SurfaceSettingCase{"SnowWaterHoldingShareAboveOne", "example.ctl", "0.1        CWH,",
                           "1.5        CWH,", 17, "CWH for [snow_model]: 1.5 is outside 0 .. 1"},
        SurfaceSettingCase{"SnowDegreeDayFactorNegative", "example.ctl", "2.0        C0,", "-1         C0,",
                           17, "C0 for [snow_model]: -1 is outside 0 .. 100"},
        // the layered snow pack's liquid water share
        SurfaceSettingCase{"LayeredSnowWaterHoldingNegative", "example.ctl",
                           "0.1        dWaterHoldingCapacity", "-1e30      dWaterHoldingCapacity", 17,
                           "dWaterHoldingCapacity of [LayeredSnowModel]: -1e30 is outside 0 .. 1"},
        // glacier runoff storages: their outflows at the start, a recession constant, a degree-day factor
        SurfaceSettingCase{"GlacierInitialIceOutflowHuge", "example.ctl", "0          initial Qice_els",
                           "1e30       initial Qice_els", 17,
                           "initial Qice_els for [ice_firn]: 1e30 is outside 0 .. 1000"},
        SurfaceSettingCase{"GlacierInitialSnowOutflowNegative", "example.ctl", "0          initial Qsnow_els",
                           "-1         initial Qsnow_els", 17,
                           "initial Qsnow_els for [ice_firn]: -1 is outside 0 .. 1000"},
        SurfaceSettingCase{"GlacierRecessionNegative", "example.ctl", "3          kice_els",
                           "-1         kice_els", 17, "kice_els for [ice_firn]: -1 is outside 0 .. 1e+06"},
        SurfaceSettingCase{"GlacierIceDegreeDayFactorHuge", "example.ctl", "6.0        DDFice",
                           "1e30       DDFice", 17, "DDFice  for [ice_firn]: 1e30 is outside 0 .. 100"},
        // the day share of the temperature amplitude leaves 0 .. 1 over the year
        SurfaceSettingCase{
            "AmplitudeVariabilityBeyondTheDayShare", "example.ctl", "0.6 0.1    ", "0.6 -1e30  ", 10,
            "annual variability of the day share of the temperature amplitude in [evapotranspiration] "
            "(the day share 0.6 stays within 0 .. 1 over the year): -1e+30 is outside -0.4 .. 0.4"},
        // the lake variant's channel network density (interflow of the soil layers)
        SurfaceSettingCase{"LakeChannelNetworkDensityNegative", "example_lake.ctl",
                           "10    10      channel network density", "10    -1e30   channel network density",
                           17,
                           "channel network density of [unsatzon_model] for subbasin 13: -1e+30 is outside "
                           "0 .. 1000"},
        // both left negative storages in a two-day run of the lake variant
        SurfaceSettingCase{
            "BaseflowAtTheSurfaceNegative", "example_lake.ctl", "1     1       QB reduction factor",
            "1     -1      QB reduction factor", 17,
            "QB reduction factor of [unsatzon_model] for subbasin 13: -1 is outside 0 .. 1000"},
        SurfaceSettingCase{
            "SnowRunoffShareNegative", "example_lake.ctl", "0     0       snow runoff fraction",
            "-1    0       snow runoff fraction", 17,
            "snow runoff fraction of [unsatzon_model] for subbasin 11: -1 is outside 0 .. 1"}));
}  // namespace
