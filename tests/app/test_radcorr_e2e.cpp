// End-to-end runs of the example catchment with the radiation correction on.
#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::ExpectInOrder;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
// Runs the radiation correction once with a full section and once with a truncated one, judging
// each by exit status and console text. SetUp copies the example into dir_ and keeps the control
// text in example_; if that is empty, the fatal assertion skips the test body. RunWith then swaps
// in the section, writes run.ctl and starts the program inside dir_.
class RadiationCorrectionRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
    }

    RunResult RunWith(const std::string& section) const
    {
        ControlText text = torvi_test::QuietExample(example_);
        text.Section("radiation_correction", section);
        dir_.Write("run.ctl", text.Text());
        return RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path());
    }

    ScratchDir dir_;
    std::string example_;
};

TEST_F(RadiationCorrectionRun, TheExampleRunsWithShadingAndTemperatureModification)
{
    const RunResult r = RunWith("1\n1440\n2\ntkorr.asc\n0\n1.0\nexkorr.asc\n1\nshadow.asc\n1\n1\n4\n");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    ExpectInOrder(r.out, {"initializing module radiation_correction", "expokorr, compiled at ",
                          "end of initialization reached", "deleting module radiation_correction"});
}

TEST_F(RadiationCorrectionRun, AnIncompleteSectionStopsTheSetUpWith17)
{
    // The section ends where the full one continues with 1.0, so the message must name that
    // scaling factor.
    const RunResult r = RunWith("1\n1440\n2\ntkorr.asc\n0\n");
    EXPECT_EQ(r.exitStatus, 17) << r.out;
    ExpectInOrder(r.out, {"error in control file, scaling factor for Tkorr for [radiation_correction]"});
    EXPECT_EQ(r.out.find("end of initialization reached"), std::string::npos);
}
}  // namespace
