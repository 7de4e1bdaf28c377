// End-to-end runs of the TOPMODEL example with a module switched on by a
// negative flow control: 0 is off and every other value on, so each run
// computes what the run with 1 computes, to the same routed discharge and
// soil tables, and a switched-on soil model writes its states. A time step
// of 0 ends at the set-up naming the setting.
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
    RunResult RunTwoDays(const std::string& from, const std::string& to, const std::string& out,
                         const std::string& from2 = "", const std::string& to2 = "") const
    {
        ControlText t(example_);
        t.Replace("10         end day", "2          end day").Replace("output/", out + "/");
        EXPECT_NE(t.Text().find(from), std::string::npos) << from;
        t.Replace(from, to);
        if (!from2.empty())
        {
            EXPECT_NE(t.Text().find(from2), std::string::npos) << from2;
            t.Replace(from2, to2);
        }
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
// only for a positive switch)
TEST_F(TopmodelNegativeSwitch, RoutingOnByMinusOneGivesTheResultsOfSwitchOne)
{
    const RunResult reference = RunTwoDays("[routing_model]\n1", "[routing_model]\n1", "on");
    ASSERT_EQ(reference.exitStatus, 0) << reference.out;
    const RunResult r = RunTwoDays("[routing_model]\n1 ", "[routing_model]\n-1", "minus");
    ASSERT_EQ(r.termSignal, 0) << r.out << r.err;
    ASSERT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    for (const char* table : {"discharge.stat", "qg.stat", "sd.stat"})
    {
        const std::string expected = dir_.Read(std::string("on/") + table);
        ASSERT_FALSE(expected.empty()) << table;
        EXPECT_EQ(dir_.Read(std::string("minus/") + table), expected) << table;
    }
}

// the soil model on by -1 (routing off) computed its steps but once left its
// states out of the storage content file (written only for a positive switch)
TEST_F(TopmodelNegativeSwitch, SoilModelOnByMinusOneWritesItsStates)
{
    const RunResult reference = RunTwoDays("[routing_model]\n1 ", "[routing_model]\n0 ", "soil_on");
    ASSERT_EQ(reference.exitStatus, 0) << reference.out;
    const RunResult r = RunTwoDays("[routing_model]\n1 ", "[routing_model]\n0 ", "soil_minus",
                                   "[soil_model]\n1 ", "[soil_model]\n-1");
    ASSERT_EQ(r.termSignal, 0) << r.out << r.err;
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    for (const char* table : {"qg.stat", "sd.stat"})
        EXPECT_EQ(dir_.Read(std::string("soil_minus/") + table), dir_.Read(std::string("soil_on/") + table))
            << table;
    EXPECT_NE(dir_.Read("soil_minus/storage.txt").find("[soil_model]"), std::string::npos);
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
