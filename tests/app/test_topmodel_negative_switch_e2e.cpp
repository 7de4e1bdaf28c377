// End-to-end runs of the TOPMODEL example with a module switched on by a
// negative flow control: 0 is off and every other value on, so each run
// computes what the run with 1 computes, to the same routed discharge and
// soil tables, and the storage content file of a switched-on soil model is
// written. A time step of 0 ends at the set-up naming the setting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
class TopmodelNegativeSwitch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyTopmodelExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
    }

    // The example's first two days with `from` replaced by `to`, run into `out`/.
    RunResult RunTwoDays(const std::string& from, const std::string& to, const std::string& out) const
    {
        ControlText t(example_);
        t.Replace("10         end day", "2          end day").Replace("output/", out + "/");
        EXPECT_NE(t.Text().find(from), std::string::npos) << from;
        t.Replace(from, to);
        dir_.Write(out + ".ctl", t.Text());
        dir_.Write(out + "/.keep", "");
        RunOptions o;
        o.killAfterSeconds = 120;
        o.environment.push_back("OMP_NUM_THREADS=1");
        return RunProgram(TORVI_TOPMODEL_EXE, {out + ".ctl"}, dir_.Path(), o);
    }

    ScratchDir dir_;
    std::string example_;
};

// the routing on by -1 once crashed in its first step (its network was built
// only for a positive switch); the soil model on by -1 once handed routing no
// runoff (code 43)
TEST_F(TopmodelNegativeSwitch, RunsTheModuleAsOnWithTheResultsOfSwitchOne)
{
    const RunResult reference = RunTwoDays("[routing_model]\n1", "[routing_model]\n1", "on");
    ASSERT_EQ(reference.exitStatus, 0) << reference.out;
    const std::vector<std::string> tables = {"discharge.stat", "qg.stat", "sd.stat"};
    for (const char* section : {"routing_model", "soil_model"})
    {
        SCOPED_TRACE(section);
        const std::string out = std::string("minus_") + section;
        const std::string head = std::string("[") + section + "]\n";
        const RunResult r = RunTwoDays(head + "1 ", head + "-1", out);
        ASSERT_EQ(r.termSignal, 0) << r.out << r.err;
        ASSERT_FALSE(r.timedOut) << r.out;
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        for (const std::string& table : tables)
        {
            const std::string expected = dir_.Read("on/" + table);
            ASSERT_FALSE(expected.empty()) << table;
            EXPECT_EQ(dir_.Read(out + "/" + table), expected) << table;
        }
        EXPECT_NE(dir_.Read(out + "/storage.txt").find("[soil_model]"), std::string::npos);
    }
}

// the same file once stopped with the infiltration model's message; every
// module's step is held to 1 .. 44640 minutes by the first section read
TEST_F(TopmodelNegativeSwitch, TimeStepZeroEndsAtTheSetUpNamingTheSetting)
{
    const RunResult r = RunTwoDays("$set $time = 1440", "$set $time = 0", "zero");
    ASSERT_EQ(r.termSignal, 0) << r.out << r.err;
    EXPECT_EQ(r.exitStatus, 17) << r.out;
    EXPECT_NE(r.out.find("error in control file, time interval (minutes) for [RegionalSuperposition]: 0 is "
                         "outside 1 .. 44640"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("(time of meteo data)"), std::string::npos) << r.out;
}
}  // namespace
