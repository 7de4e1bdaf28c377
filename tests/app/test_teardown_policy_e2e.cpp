// How torvi-richards ends when its states cannot all be saved, and when
// Ctrl-C is pressed while it ends: a press while the states of the run's end
// are moved into place is answered once they are all in place (a WARNING and status 1), never by
// ending the program halfway; a failure without the states of a whole step
// (during the set-up, or a module's grid inside a step) leaves the earlier
// set of states in the output folder untouched as a whole; and a run that
// finished an earlier run's move at its set-up does not say the folder was
// left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "state_set_fixture.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunOptions;
using torvi_test::RunResult;

namespace
{
namespace fs = std::filesystem;

constexpr const char* kPressedWhileEnding =
    "Ctrl-C was pressed while the run was ending (its buffers written, its states put in place) "
    "and could not be answered any more; the run ends normally with status 1\n";

class TeardownPolicyRun : public statesettest::StateSetRun
{
protected:
    TeardownPolicyRun() : StateSetRun(statesettest::Richards()) {}

    // The example from `startDay` to `endDay` January with every state
    // written at the end into `folder` (in place when it is "grids/": the
    // input folder too, read from with `warm`).
    std::string Days(int startDay, int endDay, bool warm, const std::string& folder = "output/") const
    {
        ControlText text(example_);
        text.Section("model_time", apptest::ModelTime(startDay, 1, endDay, 1))
            .Replace("DefaultOutputDirectory = output/", "DefaultOutputDirectory = " + folder);
        return statesettest::RichardsStates(text, warm).Text();
    }

    torvi_test::RunResult RunWith(const std::string& control, const std::vector<std::string>& options,
                                  RunOptions o = RunOptions()) const
    {
        dir_.Write("run.ctl", control);
        o.killAfterSeconds = 300;
        std::vector<std::string> args{"run.ctl"};
        args.insert(args.end(), options.begin(), options.end());
        return torvi_test::RunProgram(program_.exe, args, dir_.Path(), o);
    }

    // The folder's files as `expected` holds them, byte for byte, nothing
    // more (no temporary, no commit record, no copy moved aside).
    void ExpectFiles(const std::string& folder, const std::map<std::string, std::string>& expected,
                     const std::string& why) const
    {
        const std::map<std::string, std::string> now = Files(folder);
        for (const auto& [name, text] : expected)
            EXPECT_TRUE(now.count(name) && now.at(name) == text) << why << ": " << name;
        for (const auto& [name, text] : now) EXPECT_EQ(expected.count(name), 1u) << why << ": " << name;
    }
};

// Ctrl-C at the moves of the states into place (the run presses it itself
// at the end of its teardown before the first move, after the first, and
// just before the last, the storage content file's): the moves go on, the run ends with status 1 and says
// why, and the folder holds the whole new set, as the undisturbed run leaves it. Before, a reader had given
// SIGINT its default action, and the press ended the program by the signal with the folder half moved.
TEST_F(TeardownPolicyRun, CtrlCWhileTheStatesAreMovedIsAnsweredOnceTheyAreInPlace)
{
    RunOptions one;
    one.environment = {"OMP_NUM_THREADS=1"};
    ASSERT_EQ(RunWith(Days(1, 1, false, "grids/"), {}, one).exitStatus, 0);
    const std::map<std::string, std::string> afterDay1 = Files("grids");
    ASSERT_EQ(RunWith(Days(2, 2, true, "grids/"), {}, one).exitStatus, 0);
    const std::map<std::string, std::string> undisturbed = Files("grids");
    for (const char* moves : {"0", "1", "-1"})
    {
        PutFiles("grids", afterDay1);
        const RunResult r =
            RunWith(Days(2, 2, true, "grids/"), {std::string("-interruptcommit:") + moves}, one);
        torvi_test::ExpectEndedWith(
            r, 1, {"Cntr-C pressed! please wait...", kPressedWhileEnding, "exitcode 1"}, dir_.Path());
        ExpectFiles("grids", undisturbed, std::string("pressed after the move ") + moves);
    }
}

// A failure without the states of a whole step: no state of the run goes in
// place, and the output folder keeps the earlier run's whole set byte for
// byte -- its storage content file is not renamed aside, which left the
// earlier grids beside no storage content file.
struct NoStateCase
{
    const char* name;
    const char* fullFile;      // the output on a full device
    bool groundwaterFluxGrid;  // groundwater's flux grid written every step (inside the step)
    int code;
    const char* when;
};

class TeardownPolicyNoState : public TeardownPolicyRun, public ::testing::WithParamInterface<NoStateCase>
{
};

TEST_P(TeardownPolicyNoState, LeavesTheEarlierSetOfStatesUntouched)
{
    TORVI_FULL_DEVICE_OR_SKIP(FullDevice());
    const NoStateCase& c = GetParam();
    ASSERT_EQ(RunWith(Days(1, 1, false), {}).exitStatus, 0);
    const std::map<std::string, std::string> earlier = Files("output");
    ControlText second(Days(1, 2, false));
    if (c.groundwaterFluxGrid)
        second.Replace("gwflowx1.asc   Darcy flux in x, layer 1\n0",
                       "gwflowx1.asc   Darcy flux in x, layer 1\n1");
    LinkToFullDevice(c.fullFile);
    torvi_test::ExpectEndedWith(
        RunWith(second.Text(), {}), c.code,
        {std::string("the run ends with code ") + std::to_string(c.code) + c.when +
         ", before its states were those of a whole step, so none of them was put in place: the output "
         "folder still holds the earlier states as they were (the storage content file "
         "output/storage.txt_0 is an earlier run's)\n"},
        dir_.Path());
    const std::map<std::string, std::string> after = Files("output");
    statesettest::ExpectEarlierStatesKept(earlier, after,
                                          {"storage.txt_0", "theta.stk", "hh.stk", "hgeo.stk", "gwlevel.asc",
                                           "tsoil.stk", "swes.stk", "snowstorage_solid.asc", "istor.asc"});
}

INSTANTIATE_TEST_SUITE_P(Failures, TeardownPolicyNoState,
                         ::testing::Values(NoStateCase{"ReservoirTableAtTheSetUp", "output/reservoir_12.out",
                                                       false, 37, " during its set-up"},
                                           NoStateCase{"GroundwaterGridInsideAStep", "output/gwflowx1.asc",
                                                       true, 18, " inside a time step"}),
                         [](const ::testing::TestParamInfo<NoStateCase>& info)
                         { return std::string(info.param.name); });

// A run that finishes at its set-up the move an earlier, killed run left
// unfinished, and then fails before its states are whole: its last message
// says that the folder holds the states moved into place at the set-up, not
// that it was left as it was.
TEST_F(TeardownPolicyRun, AFailureAfterFinishingAnEarlierMoveSaysTheMoveWasFinished)
{
    TORVI_FULL_DEVICE_OR_SKIP(FullDevice());
    ASSERT_EQ(RunWith(Days(1, 1, false, "grids/"), {}).exitStatus, 0);
    ASSERT_EQ(RunWith(Days(2, 2, true, "grids/"), {"-stopcommit:-1"}).termSignal, SIGKILL);
    LinkToFullDevice("grids/reservoir_12.out");
    torvi_test::ExpectEndedWith(
        RunWith(Days(3, 3, true, "grids/"), {}), 37,
        {"the move is finished now (",
         "the run ends with code 37 during its set-up, before its states were those of a whole step, so none "
         "of them was put in place: the output folder holds the states whose move into place, left "
         "unfinished by an earlier run, was finished at this run's set-up (the storage content file "
         "grids/storage.txt_0 is the one this run started from)\n"},
        dir_.Path());
    // the record stays until a run puts its states there: a retry of the
    // killed run is still refused
    EXPECT_TRUE(fs::exists(dir_.File("grids/state_set.commit")));
}
}  // namespace
