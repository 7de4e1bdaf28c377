// What a failed or killed run of torvi-richards leaves of the states a warm
// start reads: a soil model's statistics table failing at the end of the run
// ends with its code and a closed diagnostics file (no abort); an earlier
// run's storage content file is left in place by two failures in a row; a set-up that fails before the
// storage content file is named and the Ctrl-C answer "cancel now" leave the output folder as it was and say
// so; a state stack failing in the last step leaves the output folder's states as they were; a run killed
// while it moves its states into place leaves a folder from which the next run goes on exactly as from the
// whole new set, or which it refuses.
#include <gtest/gtest.h>

#include <csignal>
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

class RichardsStateSetRun : public statesettest::StateSetRun
{
protected:
    RichardsStateSetRun() : StateSetRun(statesettest::Richards()) {}

    // The example from 1 January to `endDay` January.
    std::string Days(int endDay) const
    {
        ControlText text(example_);
        text.Section("model_time", apptest::ModelTime(1, 1, endDay, 1));
        return text.Text();
    }
    // The example from `startDay` to `endDay` January with every state
    // written at the end, in place in grids/ (its input and output folder);
    // `warm` starts from the states there.
    std::string InPlace(int startDay, int endDay, bool warm) const
    {
        ControlText text(example_);
        text.Section("model_time", apptest::ModelTime(startDay, 1, endDay, 1))
            .Replace("DefaultOutputDirectory = output/", "DefaultOutputDirectory = grids/");
        return statesettest::RichardsStates(text, warm).Text();
    }
};

class RichardsSoilTableAtTheEnd : public RichardsStateSetRun,
                                  public ::testing::WithParamInterface<const char*>
{
};

// The run ends with the table's code, the states of its end still put in
// place, and a complete diagnostics file.
TEST_P(RichardsSoilTableAtTheEnd, EndsWithItsCodeAndAClosedDiagnosticsFile)
{
    TORVI_FULL_DEVICE_OR_SKIP(FullDevice());
    const std::string table = std::string("output/") + GetParam();
    const RunResult r = RunWithTableFailingAtTheEnd(Days(1), table);
    torvi_test::ExpectEndedWith(
        r, 16,
        {"reached end of simulation sucessfully", "cannot close " + table + " (No space left on device",
         "the run ends with code 16; the storage content file output/storage.txt_0 "
         "was written whole, with the model states at the end of the step of "
         "1.1.2020, 24 h",
         "Exception in Modellapplication::ClearMemory() caught!", "Program aborted with exit code 16"},
        dir_.Path());
    EXPECT_EQ(dir_.Read("output/storage.txt_0").rfind("[routing_model]\n", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(SoilTables, RichardsSoilTableAtTheEnd,
                         ::testing::Values("gwstand.stat", "gwn.stat", "sb1.stat", "qd.stat", "qb.stat",
                                           "qi.stat"),
                         [](const ::testing::TestParamInfo<const char*>& info)
                         {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// Two runs in a row that fail before their states are whole (a reservoir
// table on a full device at the set-up): each leaves the earlier storage
// content file in place as it was, and says so.
TEST_F(RichardsStateSetRun, TwoFailuresInARowLeaveTheEarlierStorageFileInPlace)
{
    TORVI_FULL_DEVICE_OR_SKIP(FullDevice());
    LinkToFullDevice("output/reservoir_12.out");
    for (int run = 1; run <= 2; ++run)
        torvi_test::ExpectEndedWith(
            Run(Days(2)), 37,
            {"the run ends with code 37 during its set-up, before its states were those of a whole step, so "
             "none of them was put in place: the output folder still holds the earlier states as they were "
             "(the storage content file output/storage.txt_0 is an earlier run's)\n"},
            dir_.Path());
    EXPECT_EQ(dir_.Read("output/storage.txt_0"), "EARLIER RUN\n");
    EXPECT_FALSE(fs::exists(dir_.File("output/storage.txt_0.earlier_run")));
}

// A set-up that fails before the soil model's section named the storage
// content file, and the Ctrl-C answer "cancel now": every file of the output
// folder stays as it was, and the last message says so.
TEST_F(RichardsStateSetRun, SetUpFailureBeforeTheStorageFileIsNamedAndCancelNowLeaveTheFolderAsItWas)
{
    fs::rename(dir_.File("grids/soil.asc"), dir_.File("soil.asc"));
    torvi_test::ExpectEndedWith(
        Run(Days(2)), 21,
        {"error opening grids/soil.asc",
         "the run ends with code 21 during its set-up, before the name of its storage "
         "content file was read: the states of the output folder are left as they were",
         "Program aborted with exit code 21"},
        dir_.Path());
    EXPECT_EQ(dir_.Read("output/storage.txt_0"), "EARLIER RUN\n");
    EXPECT_FALSE(fs::exists(dir_.File("output/storage.txt_0.earlier_run")));

    fs::rename(dir_.File("soil.asc"), dir_.File("grids/soil.asc"));
    RunOptions o;
    o.sigintAfterOutput = "temperature 1.1.2020 24. h";
    o.sigintRepeatUntil = "choose one of the above options: ";
    o.stdinText = "2\n";
    const RunResult r = Run(Days(4), o);
    ASSERT_EQ(r.termSignal, 0) << r.out;
    EXPECT_EQ(r.exitStatus, 98) << r.out;
    torvi_test::ExpectInOrder(r.out,
                              {"program manually killed by pressing Ctrl-C and selecting 2!\n",
                               "the run is cancelled without saving: no storage content file or state "
                               "grid of it is written, and the states of the output folder are left as "
                               "they were\n"});
    EXPECT_EQ(dir_.Read("output/storage.txt_0"), "EARLIER RUN\n");
    EXPECT_FALSE(fs::exists(dir_.File("output/storage.txt_0.earlier_run")));
}

// The soil water stack is written inside the last step, as the soil model
// computes it; when it fails there, no state of the run goes in place and
// the output folder keeps an earlier run's states byte for byte -- its
// storage content file is not moved aside -- and the last message says so.
TEST_F(RichardsStateSetRun, AStateStackFailingInTheLastStepLeavesTheFolderAsItWas)
{
    ControlText first(Days(1));
    ASSERT_EQ(Run(statesettest::RichardsStates(first, false).Text()).exitStatus, 0);
    const std::map<std::string, std::string> earlier = Files("output");
    // the stack's temporary name taken by a folder holding a file: the
    // run cannot free it, and the stack's write fails
    dir_.Write("output/theta.stk.partial/not_this_runs", "");
    ControlText second(Days(2));
    torvi_test::ExpectEndedWith(Run(statesettest::RichardsStates(second, false).Text()), 26,
                                {"error opening output/theta.stk (Is a directory",
                                 "the run ends with code 26; the states at its end could not be saved whole "
                                 "(output/theta.stk), so none of them was put in place: the output folder "
                                 "still holds the earlier states as they were (the storage content file "
                                 "output/storage.txt_0 is an earlier run's)\n"},
                                dir_.Path());
    const std::map<std::string, std::string> after = Files("output");
    statesettest::ExpectEarlierStatesKept(
        earlier, after,
        {"storage.txt_0", "theta.stk", "hh.stk", "hgeo.stk", "gwlevel.asc", "tsoil.stk", "swes.stk",
         "snowstorage_solid.asc", "istor.asc", "chlunsat.clg"});
    EXPECT_EQ(dir_.Read("output/theta.stk.partial/not_this_runs"), "");
}

// An in-place chain of days 1, 2 and 3 whose second run is killed while it
// moves its states into place: after one move, after five, just before the
// storage content file (the last), and after every move with the record of
// the move still there. The third run finishes the move (and says so when
// it moves a file; after every move there is nothing to say) and ends
// exactly as the undisturbed chain does, every file of the folder byte for
// byte. A record that is not whole is refused, the folder left as it was.
// Before, the third run started silently from a mix of the two runs' states.
TEST_F(RichardsStateSetRun, KilledCommitIsFinishedAndTheWarmStartContinuesAsFromTheWholeSet)
{
    RunOptions one;
    one.environment = {"OMP_NUM_THREADS=1"};
    ASSERT_EQ(Run(InPlace(1, 1, false), one).exitStatus, 0);
    const std::map<std::string, std::string> afterDay1 = Files("grids");
    ASSERT_EQ(Run(InPlace(2, 2, true), one).exitStatus, 0);
    ASSERT_EQ(Run(InPlace(3, 3, true), one).exitStatus, 0);
    const std::map<std::string, std::string> undisturbed = Files("grids");

    for (const char* stop : {"1", "5", "-1", "1000"})
    {
        PutFiles("grids", afterDay1);
        const RunResult r2 = Run(InPlace(2, 2, true), one, stop);
        ASSERT_EQ(r2.termSignal, SIGKILL) << stop << "\n" << r2.out;
        const RunResult r3 = Run(InPlace(3, 3, true), one);
        ASSERT_EQ(r3.exitStatus, 0) << stop << "\n" << r3.out;
        if (std::string(stop) == "1000")
            EXPECT_EQ(r3.out.find("the move is finished now"), std::string::npos) << r3.out;
        else
            torvi_test::ExpectInOrder(r3.out,
                                      {"a run that was putting its states in place in grids/ ended "
                                       "before it was done (grids/state_set.commit was left); the move is "
                                       "finished now (",
                                       "the states at the end of the step of 2.1.2020, 24 h"});
        const std::map<std::string, std::string> chain = Files("grids");
        for (const auto& [name, text] : undisturbed)
            EXPECT_TRUE(chain.count(name) && chain.at(name) == text) << "stopped at " << stop << ": " << name;
        for (const auto& [name, text] : chain)
            EXPECT_EQ(undisturbed.count(name), 1u) << "stopped at " << stop << ": " << name;
    }

    PutFiles("grids", afterDay1);
    ASSERT_EQ(Run(InPlace(2, 2, true), RunOptions(), "-1").termSignal, SIGKILL);
    dir_.Write("grids/state_set.commit", "torvi state set commit\n");
    const std::map<std::string, std::string> mix = Files("grids");
    torvi_test::ExpectEndedWith(
        Run(InPlace(3, 3, true)), 71,
        {"a run that was putting its states in place in grids/ ended before it "
         "was done (grids/state_set.commit was left), and the move cannot be finished: "
         "the commit record is damaged. The folder may hold a mix of the states of two "
         "runs"},
        dir_.Path());
    EXPECT_TRUE(Files("grids") == mix);
}
}  // namespace
