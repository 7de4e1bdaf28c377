// What a failed run of torvi-topmodel leaves of the states a warm start
// reads: a soil model's statistics table failing at the end of the run ends
// with its code and a closed diagnostics file (no abort); two failures in a
// row keep both earlier copies of the storage content file; the storage
// content file failing at the teardown of an in-place chain leaves the
// states the run started from; a set-up that fails before the storage
// content file is named leaves the output folder as it was and says so.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "state_set_fixture.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunOptions;
using torvi_test::RunResult;

namespace
{
namespace fs = std::filesystem;

class TopmodelStateSetRun : public statesettest::StateSetRun
{
protected:
    TopmodelStateSetRun() : StateSetRun(statesettest::Topmodel()) {}

    // The example from `startDay` to `endDay` of January 2020; `warm` starts
    // from the states in the input folder.
    std::string Days(int startDay, int endDay, bool warm) const
    {
        return statesettest::TopmodelJanuaryDays(example_, startDay, endDay, warm).Text();
    }
    // The same with its input folder `from` and its output folder `to`.
    std::string Folders(int startDay, int endDay, bool warm, const std::string& from,
                        const std::string& to) const
    {
        return ControlText(Days(startDay, endDay, warm))
            .Replace("InitialStateDirectory = grids/", "InitialStateDirectory = " + from + "/")
            .Replace("DefaultOutputDirectory = output/", "DefaultOutputDirectory = " + to + "/")
            .Text();
    }
    // The in-place chain's control texts (see the fixture).
    ChainText Chain() const
    {
        return [this](int startHour, int startDay, int endDay, bool warm, const std::string& input,
                      const std::string& output)
        {
            ControlText text(Folders(startDay, endDay, warm, input, output));
            return text.Section("model_time", statesettest::JanuaryTime(startHour, startDay, endDay)).Text();
        };
    }
    // The folder `name` made anew with the catchment's grids in it (a run
    // reads its grids from its input folder too).
    void FolderWithGrids(const std::string& name) const { PutFiles(name, Files("grids")); }
};

class TopmodelSoilTableAtTheEnd : public TopmodelStateSetRun,
                                  public ::testing::WithParamInterface<const char*>
{
};

TEST_P(TopmodelSoilTableAtTheEnd, EndsWithItsCodeAndAClosedDiagnosticsFile)
{
    TORVI_FULL_DEVICE_OR_SKIP(FullDevice());
    const std::string table = std::string("output/") + GetParam();
    const RunResult r = RunWithTableFailingAtTheEnd(Days(1, 1, false), table);
    torvi_test::ExpectEndedWith(r, 16,
                                {"cannot close " + table + " (No space left on device",
                                 "the run ends with code 16; the storage content file output/storage.txt was "
                                 "written whole",
                                 "Program aborted with exit code 16"},
                                dir_.Path());
}

INSTANTIATE_TEST_SUITE_P(SoilTables, TopmodelSoilTableAtTheEnd,
                         ::testing::Values("qd.stat", "qi.stat", "qb.stat", "sb.stat", "sd.stat",
                                           "infex.stat"),
                         [](const ::testing::TestParamInfo<const char*>& info)
                         {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// Two runs in a row that fail at the set-up: each leaves the earlier storage
// content file in place as it was, and says so.
TEST_F(TopmodelStateSetRun, TwoFailuresInARowLeaveTheEarlierStorageFileInPlace)
{
    TORVI_FULL_DEVICE_OR_SKIP(FullDevice());
    LinkToFullDevice("output/reservoir_12.out");
    for (int run = 1; run <= 2; ++run)
        torvi_test::ExpectEndedWith(Run(Days(1, 2, false)), 37,
                                    {"the output folder still holds the earlier states as they were (the "
                                     "storage content file output/storage.txt is an earlier run's)\n"},
                                    dir_.Path());
    EXPECT_EQ(dir_.Read("output/storage.txt"), "EARLIER RUN\n");
    EXPECT_FALSE(fs::exists(dir_.File("output/storage.txt.earlier_run")));
}

// An in-place chain (input and output folder both output/): the storage
// content file failing at the teardown leaves the folder's states byte for
// byte as the run found them.
TEST_F(TopmodelStateSetRun, InPlaceChainWhoseTeardownFailsKeepsTheStatesItStartedFrom)
{
    std::string text = Days(1, 1, false);
    ASSERT_EQ(Run(text).exitStatus, 0);
    std::map<std::string, std::string> start = Files("output");
    for (const char* name : {"storage.txt", "suz.asc", "sif.asc", "snowstorage_solid.asc"})
        ASSERT_FALSE(start[name].empty()) << name;
    // the run reads its grids from output/ too
    for (const auto& entry : fs::directory_iterator(dir_.File("grids")))
        if (!fs::exists(dir_.File("output/" + entry.path().filename().string())))
            fs::copy_file(entry.path(), dir_.File("output/" + entry.path().filename().string()));
    text = Days(2, 2, true);
    const std::string from = "InitialStateDirectory = grids/";
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), "InitialStateDirectory = output/");
    // the storage content file's temporary name taken by a folder holding
    // a file: the run cannot free it, and no section can be written
    dir_.Write("output/storage.txt.partial/not_this_runs", "");
    torvi_test::ExpectEndedWith(Run(text), 18,
                                {"the states at the end of the run could not be saved whole, so none of them "
                                 "was put in place: the output folder still holds the earlier states as they "
                                 "were (the storage content file output/storage.txt is the one this run "
                                 "started from)\n"},
                                dir_.Path());
    for (const char* name : {"storage.txt", "suz.asc", "sif.asc", "snowstorage_solid.asc"})
        EXPECT_TRUE(dir_.Read(std::string("output/") + name) == start[name]) << name;
    EXPECT_EQ(dir_.Read("output/storage.txt.partial/not_this_runs"), "");
}

TEST_F(TopmodelStateSetRun, SetUpFailureBeforeTheStorageFileIsNamedLeavesTheFolderAsItWas)
{
    fs::remove(dir_.File("grids/soil.asc"));
    torvi_test::ExpectEndedWith(
        Run(Days(1, 2, false)), 21,
        {"the run ends with code 21 during its set-up, before the name of its storage "
         "content file was read: the states of the output folder are left as they were"},
        dir_.Path());
    EXPECT_EQ(dir_.Read("output/storage.txt"), "EARLIER RUN\n");
    EXPECT_FALSE(fs::exists(dir_.File("output/storage.txt.earlier_run")));
}
// An in-place chain whose second day is killed before its last move: every
// retry is refused until the chain's next period has put its states in
// place (see the fixture), whatever that period did before. Before, a retry
// after the next period failed at its set-up, was killed or wrote its
// states elsewhere computed the second day again from its own end states.
TEST_F(TopmodelStateSetRun, TheRetryOfAKilledRunIsRefusedUntilTheNextPeriodPutsItsStatesInPlace)
{
    ExpectRetriesRefusedUntilTheNextPeriodPutsItsStatesInPlace(Chain());
}

// States put in place by a next period cancelled with the Ctrl-C answer
// "cancel with next interval" keep their date (see the fixture), after a
// killed and retried W and after a whole one. Before, their commit removed
// the record, the run ended "o.k." with no word of their date, and W
// retried and N run again both ended 0 computing from them.
TEST_F(TopmodelStateSetRun, StatesLeftByACancelledRunKeepTheirDateAfterAKilledRun)
{
    ExpectStatesLeftBeforeThePeriodsEndKeepTheirDate(Chain(), true);
}

TEST_F(TopmodelStateSetRun, StatesLeftByACancelledRunKeepTheirDateAfterAWholeRun)
{
    ExpectStatesLeftBeforeThePeriodsEndKeepTheirDate(Chain(), false);
}

// The record of a killed run outlives a next period whose commit fails at
// any flush (see the fixture). Before, the third flush failing (the folder
// just after the new record) removed the record, and W's retry ended 0.
TEST_F(TopmodelStateSetRun, AFailedFlushOfTheNextPeriodKeepsTheRetryOfAKilledRunRefused)
{
    ExpectAFailedFlushKeepsTheRetryRefused(Chain());
}

// A chain in three folders (days 1, 2 and 3; each run reads the states of
// the one before) whose second run is killed while it moves its states into
// place: after two moves and just before the storage content file (the
// last). The third run finishes the move in its input folder, says so, and
// ends exactly as the undisturbed chain, every file of its output folder
// byte for byte. Before, it started silently from a mix.
TEST_F(TopmodelStateSetRun, KilledCommitIsFinishedAndTheWarmStartContinuesAsFromTheWholeSet)
{
    RunOptions one;
    one.environment = {"OMP_NUM_THREADS=1"};
    for (const char* folder : {"day1", "day2", "day3"}) FolderWithGrids(folder);
    ASSERT_EQ(Run(Folders(1, 1, false, "grids", "day1"), one).exitStatus, 0);
    ASSERT_EQ(Run(Folders(2, 2, true, "day1", "day2"), one).exitStatus, 0);
    ASSERT_EQ(Run(Folders(3, 3, true, "day2", "day3"), one).exitStatus, 0);
    const std::map<std::string, std::string> undisturbed = Files("day3");

    for (const char* stop : {"2", "-1"})
    {
        for (const char* folder : {"day2", "day3"}) FolderWithGrids(folder);
        const RunResult r2 = Run(Folders(2, 2, true, "day1", "day2"), one, stop);
        ASSERT_EQ(r2.termSignal, SIGKILL) << stop << "\n" << r2.out;
        const RunResult r3 = Run(Folders(3, 3, true, "day2", "day3"), one);
        ASSERT_EQ(r3.exitStatus, 0) << stop << "\n" << r3.out;
        torvi_test::ExpectInOrder(r3.out, {"a run that was putting its states in place in day2/ ended "
                                           "before it was done (day2/state_set.commit was left); the move is "
                                           "finished now ("});
        const std::map<std::string, std::string> chain = Files("day3");
        for (const auto& [name, text] : undisturbed)
            EXPECT_TRUE(chain.count(name) && chain.at(name) == text) << "stopped at " << stop << ": " << name;
        // day 3 wrote its states into day3/: the record stays with day 2's
        // states until a run puts its states into day2/
        EXPECT_TRUE(fs::exists(dir_.File("day2/state_set.commit"))) << stop;
    }
}
}  // namespace
