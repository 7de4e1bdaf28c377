// The diagnostics file on a full device, for both programs (this test
// program knows both): a run whose messages cannot all reach the file does
// not end 0 without a word. It ends with the diagnostics file's code (a run
// that fails keeps its own code), says so on standard error, and the screen
// still shows every message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
struct DiagnosticsFileCase
{
    const char* name;
    bool topmodel;
    bool withoutSoilGrid;  // the run fails at its set-up (code 21)
    int code;
};

class DiagnosticsFileOnAFullDevice : public ::testing::TestWithParam<DiagnosticsFileCase>
{
};

TEST_P(DiagnosticsFileOnAFullDevice, EndsWithACodeAndSaysSo)
{
    const DiagnosticsFileCase& c = GetParam();
    ScratchDir dir;
    const std::string full = dir.File("full_device");
    TORVI_FULL_DEVICE_OR_SKIP(full);
    const std::string example =
        c.topmodel ? torvi_test::CopyTopmodelExampleCatchment(dir) : torvi_test::CopyExampleCatchment(dir);
    ASSERT_FALSE(example.empty());
    ControlText text(example);
    text.Section("model_time", "24\n1\n1\n2020\n24\n1\n1\n2020");
    dir.Write("run.ctl", text.Text());
    if (c.withoutSoilGrid) std::filesystem::remove(dir.File("grids/soil.asc"));
    RunOptions o;
    o.killAfterSeconds = 300;
    const RunResult r = RunProgram(c.topmodel ? TORVI_TOPMODEL_EXE : TORVI_RICHARDS_EXE,
                                   {"run.ctl", "-diagfile:" + full}, dir.Path(), o);
    ASSERT_EQ(r.termSignal, 0) << r.out;
    // the exit status keeps the code's low byte
    EXPECT_EQ(r.exitStatus, c.code & 0xFF) << r.out << r.err;
    EXPECT_NE(
        r.err.find("FATAL: the diagnostics file " + full +
                   " could not be written (No space left on device): the messages from then on are missing "
                   "from it (the screen shows them all); program aborted with exit code " +
                   std::to_string(c.code) + "\n"),
        std::string::npos)
        << r.err;
    // the screen has the messages the file lost
    EXPECT_NE(r.out.find(c.withoutSoilGrid ? "error opening grids/soil.asc" : "exitcode 0"),
              std::string::npos)
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(Programs, DiagnosticsFileOnAFullDevice,
                         ::testing::Values(DiagnosticsFileCase{"Richards", false, false, 320},
                                           DiagnosticsFileCase{"Topmodel", true, false, 320},
                                           DiagnosticsFileCase{"RichardsFailingRun", false, true, 21}),
                         [](const ::testing::TestParamInfo<DiagnosticsFileCase>& info)
                         { return std::string(info.param.name); });
}  // namespace
