// End-to-end runs of the example catchment with soil heat: the soil
// temperatures over a few winter weeks, the degree-day pre-SpinUp and its
// grids, and the pre-SpinUp without soil heat.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::ExpectInOrder;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace fs = std::filesystem;

namespace
{
// Soil heat on, implicit scheme; the temperature stack and the thaw depth
// written date-stamped every step.
const char* const kHeatSection =
    "1\n11\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n334000\n1000\n1.22\n0."
    "5\n"
    "60\n1800\n1\n1\nsoiltemp.txt\nthawdepth.stat 0\ntsoil.stk\n2\nthawdepth.asc\n2\n";

class SoilHeatRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
    }

    // The example over the first `days` days of January.
    ControlText Example(int days) const
    {
        ControlText text(example_);
        text.Section("model_time", "24\n1\n1\n2020\n24\n" + std::to_string(days) + "\n1\n2020");
        return text;
    }

    RunResult Run(const ControlText& text) const
    {
        dir_.Write("run.ctl", text.Text());
        return RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path());
    }

    // Files of the output directory whose names start with `prefix`.
    std::vector<std::string> Outputs(const std::string& prefix) const
    {
        std::vector<std::string> names;
        for (const auto& f : fs::directory_iterator(fs::path(dir_.Path()) / "output"))
        {
            const std::string name = f.path().filename().string();
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        return names;
    }

    // The numbers of a text grid file after its six header lines.
    std::vector<double> GridValues(const std::string& name) const
    {
        std::istringstream in(dir_.Read("output/" + name));
        std::string line;
        for (int i = 0; i < 6 && std::getline(in, line); ++i)
        {
        }
        std::vector<double> v;
        double x;
        while (in >> x) v.push_back(x);
        return v;
    }

    ScratchDir dir_;
    std::string example_;
};

TEST_F(SoilHeatRun, PreSpinUpWithoutSoilHeatStopsWith16)
{
    ControlText text = Example(5);
    text.Section("SpinUp", "1\n1 0\n1\nsoil_types 1 linear")
        .Section("heat_transfer", "0")
        .Section("LayeredSnowModel", "0");
    const RunResult r = Run(text);
    EXPECT_EQ(r.exitStatus, 1040 & 0xFF) << r.out;
    EXPECT_EQ(r.exitStatus, 16);
    ExpectInOrder(r.out,
                  {"end of initialization reached",
                   "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"});
}

TEST_F(SoilHeatRun, PreSpinUpWritesTheDegreeDayGridsAndTheTemperatureStack)
{
    ControlText text = Example(20);
    text.Section("heat_transfer", kHeatSection);
    text.Section("SpinUp", "1\n1 0\n1\nsoil_types 1 linear");  // pre-SpinUp only, no model step
    const RunResult r = Run(text);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    ExpectInOrder(
        r.out, {"temperature pre-SpinUp ",
                "pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now."});
    for (const char* grid :
         {"FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature", "Soil_Temperature_Stack"})
        EXPECT_FALSE(Outputs(grid).empty()) << grid;
    const std::vector<std::string> fdd = Outputs("FreezingDegreeDays");
    ASSERT_FALSE(fdd.empty());
    double most = 0.0;
    for (double v : GridValues(fdd.front())) most = std::max(most, v);
    EXPECT_GT(most, 0.0) << "no frost day in January";
}

TEST_F(SoilHeatRun, SoilTemperaturesEvolveOverWinterDays)
{
    ControlText text = Example(8);
    text.Section("heat_transfer", kHeatSection);
    const RunResult r = Run(text);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    // one date-stamped temperature stack per step, and they change
    const std::vector<std::string> stacks = Outputs("tsoi");
    ASSERT_GE(stacks.size(), 7u) << r.out;
    std::vector<std::string> sorted = stacks;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NE(dir_.Read("output/" + sorted.front()), dir_.Read("output/" + sorted.back()));
    EXPECT_FALSE(Outputs("thaw").empty());
}
}  // namespace
