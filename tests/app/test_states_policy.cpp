// The driver's policy on the states a warm start reads, without a log (a
// tool or test driving the driver): a move that cannot be finished, and a
// run over states whose move was finished for a killed run, are refused all
// the same; a run that follows those states takes them over, and their
// record stays until a commit into their folder replaces it; a folder not
// flushed after the last move is said to hold every state; and a commit
// whose record could not be removed says so, a rerun of its period then
// refused with a message true to what happened.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "app/driver.h"
#include "kernel/commonsetup.h"
#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/stateset.h"
#include "testutil.h"

namespace
{
namespace fs = std::filesystem;

// An in-place folder `chain/` (input and output folder of the run) holding
// the state "a.asc" and a record of its move, finished, dated 2.1.2020, 24 h.
struct PolicyChainFolder
{
    torvi_test::ScratchDir dir;
    CommonSetup setup;
    stateset::StateSet ownSet;

    PolicyChainFolder()
    {
        setup.inputDirectory = setup.outputDirectory = dir.File("chain") + "/";
        dir.Write("chain/a.asc", "THE STATE\n");
        unsigned long long size = 0, sum = 0;
        EXPECT_TRUE(stateset::FileChecksum(dir.File("chain/a.asc"), size, sum));
        char member[64];
        std::snprintf(member, sizeof member, "%llu %016llx 5 a.asc\n", size, sum);
        dir.Write(
            "chain/state_set.commit",
            std::string("torvi state set commit 2\nthe states\nstates 2020 1 2 24\n1\n") + member + "end\n");
    }
    bool RecordKept() const { return fs::exists(dir.File("chain/state_set.commit")); }

    // A run's commit of the state "a.asc" (its text `text`) into the folder,
    // dated `day`.1.2020, 24 h; `hook` is called at every move.
    bool CommitState(const std::string& text, int day, const std::function<void(int, int)>& hook = {})
    {
        stateset::StateSet set;
        set.Open();
        {
            stateset::EndOfRunWrite scope(&set);
            std::FILE* f = std::fopen(set.GridTarget(dir.File("chain/a.asc")).c_str(), "w");
            if (!f) return false;
            std::fputs(text.c_str(), f);
            std::fclose(f);
            set.GridWritten(dir.File("chain/a.asc"));
        }
        set.SetStatesDate(stateset::StatesDate{2020, 1, day, 24, true});
        set.SetMoveHook(hook);
        const stateset::CommitResult result = set.Commit(setup.outputDirectory, "the states");
        recordLeft = result.recordLeft;
        recordLeftReason = result.recordLeftReason;
        return result.whole;
    }
    std::string recordLeft;
    int recordLeftReason = 0;
};

int RefusalCode(const std::function<void()>& step)
{
    try
    {
        step();
    }
    catch (const ModelError& e)
    {
        return e.code;
    }
    return 0;
}

// Without a log, every retry over the states is refused with the code of a
// refused move, the record staying; a damaged record too. A run that
// follows the states is admitted and leaves the record (it may still fail,
// be stopped or write its states elsewhere), so that a retry is still
// refused; the commit of the next states into the folder then replaces the
// record and removes it. Before, a run without a log skipped the refusal of
// a move that cannot be finished and went on, and the admitted run removed
// the record at once.
TEST(StatesPolicyWithoutALog, RefusesAsWithOneAndKeepsTheRecordUntilACommitIntoTheFolder)
{
    PolicyChainFolder f;
    for (int retry = 1; retry <= 2; ++retry)
    {
        StatesPolicy policy;
        policy.FinishInterruptedMoves(f.setup, f.ownSet, nullptr);
        EXPECT_EQ(RefusalCode(
                      [&] {
                          policy.AdmitRun(StepDate{24, 2, 1, 2020}, nullptr);
                      }),
                  DriverCore::kInterruptedCommitCode)
            << retry;
        EXPECT_TRUE(f.RecordKept()) << retry;
    }
    StatesPolicy next;
    next.FinishInterruptedMoves(f.setup, f.ownSet, nullptr);
    EXPECT_EQ(RefusalCode([&] { next.AdmitRun(StepDate{24, 3, 1, 2020}, nullptr); }), 0);
    EXPECT_TRUE(f.RecordKept());
    StatesPolicy retry;
    retry.FinishInterruptedMoves(f.setup, f.ownSet, nullptr);
    EXPECT_EQ(RefusalCode(
                  [&] {
                      retry.AdmitRun(StepDate{24, 2, 1, 2020}, nullptr);
                  }),
              DriverCore::kInterruptedCommitCode);
    ASSERT_TRUE(f.CommitState("THE NEXT STATE\n", 3));
    EXPECT_FALSE(f.RecordKept());
    EXPECT_EQ(f.dir.Read("chain/a.asc"), "THE NEXT STATE\n");

    f.dir.Write("chain/state_set.commit", "torvi state set commit 2\n");
    StatesPolicy damaged;
    EXPECT_EQ(RefusalCode([&] { damaged.FinishInterruptedMoves(f.setup, f.ownSet, nullptr); }),
              DriverCore::kInterruptedCommitCode);
}

// A folder that could not be flushed after the last move: the message says
// the states were all put in place and the record is kept for the next run
// to check, not that some of them were put in place.
TEST(StatesPolicyWithoutALog, AFolderNotFlushedAfterTheLastMoveIsSaidToHoldEveryState)
{
    PolicyChainFolder f;
    StatesPolicy policy;
    policy.FinishInterruptedMoves(f.setup, f.ownSet, nullptr);
    const std::string text =
        policy.SavedStates(StatesPolicy::Placed::kAllUnflushed,
                           f.setup.outputDirectory + " could not be flushed to the disk (Input/output error)",
                           f.setup.outputDirectory + "storage.txt", f.setup.inputDirectory + "storage.txt");
    EXPECT_EQ(text, "were all put in place, but their folder " + f.setup.outputDirectory +
                        " could not be flushed to the disk (Input/output error), so the record " +
                        f.setup.outputDirectory +
                        "state_set.commit of the move was kept: the next run that reads states from that "
                        "folder checks them against it");
}
}  // namespace

namespace
{
// A commit whose record cannot be removed after the last move (its name
// taken by a folder holding a file, put back afterwards as the record that
// stayed): the commit puts the state in place and says that the record was
// left; the run's WARNING says what the record does to the next runs and
// how to compute the period again on purpose. A rerun of that period is
// then refused without saying that a run ended before it was done, the
// next period admitted. Before, the failed removal was not noticed, and the
// rerun's refusal said that the run ended before it was done, though it
// ended normally.
TEST(StatesPolicyAfterACommit, ARecordThatCouldNotBeRemovedIsSaidAndItsRefusalIsTrue)
{
    PolicyChainFolder f;
    fs::remove(f.dir.File("chain/state_set.commit"));
    const std::string record = f.dir.File("chain/state_set.commit");
    const std::string kept = f.dir.File("kept.commit");
    const auto blockRemoval = [&](int moved, int members)
    {
        if (moved != members) return;
        fs::rename(record, kept);
        f.dir.Write("chain/state_set.commit/a_file", "");
    };
    ASSERT_TRUE(f.CommitState("THE STATE OF DAY 2\n", 2, blockRemoval));
    EXPECT_EQ(f.recordLeft, record);
    EXPECT_EQ(f.dir.Read("chain/a.asc"), "THE STATE OF DAY 2\n");
    fs::remove_all(record);
    fs::rename(kept, record);

    const std::string folder = f.setup.outputDirectory;
    EXPECT_EQ(StatesPolicy::RecordLeftWarning(f.recordLeft, f.recordLeftReason, folder,
                                              stateset::StatesDate{2020, 1, 2, 24, true}),
              "WARNING: the states at the end of the run are in place, but " + record +
                  ", the record of their move, could not be removed (Directory not empty): it keeps their "
                  "date, 2.1.2020, 24 h, so a run that reads its states from " +
                  folder +
                  " and does not start after that date (this period once more) is refused (code 71) until a "
                  "run puts its states into " +
                  folder + "; to compute this period again on purpose, remove " + record + " first");

    std::ostringstream screen;
    DiagnosticsLog log(f.dir.File("diag.xml"), 4, screen);
    StatesPolicy rerun;
    rerun.FinishInterruptedMoves(f.setup, f.ownSet, &log);
    EXPECT_EQ(RefusalCode(
                  [&] {
                      rerun.AdmitRun(StepDate{24, 2, 1, 2020}, &log);
                  }),
              DriverCore::kInterruptedCommitCode);
    torvi_test::ExpectInOrder(
        screen.str(),
        {"the states in " + folder + " are those at the end of the step of 2.1.2020, 24 h (" + record +
             ", the record of their move into place, keeps their date: the run that put them "
             "there ended before it was done, or could not remove the record)",
         "remove " + record + " first"});
    // nothing was moved now: no word of a finished move
    EXPECT_EQ(screen.str().find("the move is finished now"), std::string::npos) << screen.str();
    StatesPolicy next;
    next.FinishInterruptedMoves(f.setup, f.ownSet, &log);
    EXPECT_EQ(RefusalCode([&] { next.AdmitRun(StepDate{24, 3, 1, 2020}, &log); }), 0);
}
}  // namespace

namespace
{
// States put in place before the end of their run's period (5.1.2020, 24 h,
// the period to 12.1.2020, 24 h in daily steps): only a run whose first step
// is the step after them is admitted -- a daily or an hourly one; the retry
// of an earlier period, the cancelled period run again, a run after a gap
// and the period after the cancelled one are refused, the record staying.
// A record without the length of the steps (an earlier build's) admits no
// start, and says how to go on: before, every start within the rest of the
// period was admitted. Before that, the record was removed by the commit of
// those states, and every one of these runs started from them.
TEST(StatesPolicyEarlyStates, OnlyTheStepAfterThemTakesThemOver)
{
    struct Case
    {
        StepDate start;
        int stepHours;
        bool admitted;
    };
    const Case cases[] = {
        {{24, 2, 1, 2020}, 24, false},   // the retry of the period before
        {{24, 3, 1, 2020}, 24, false},   // the cancelled period once more
        {{24, 5, 1, 2020}, 24, false},   // the step of the states
        {{24, 6, 1, 2020}, 24, true},    // the step after them
        {{1, 6, 1, 2020}, 24, true},     // the step after them, in hours
        {{24, 7, 1, 2020}, 24, false},   // after a gap
        {{24, 13, 1, 2020}, 24, false},  // the period after the cancelled one
        {{24, 6, 1, 2020}, 0, false},    // steps not known: not even the day after
        {{24, 9, 1, 2020}, 0, false},    // nor later within the period
        {{24, 13, 1, 2020}, 0, false},
    };
    for (const Case& c : cases)
    {
        PolicyChainFolder f;
        std::string record = f.dir.Read("chain/state_set.commit");
        record.replace(0, std::string("torvi state set commit 2").size(), "torvi state set commit 3");
        record.replace(record.find("states 2020 1 2 24\n"), std::string("states 2020 1 2 24\n").size(),
                       "states 2020 1 5 24\nperiod 2020 1 12 24 " + std::to_string(c.stepHours) + "\n");
        f.dir.Write("chain/state_set.commit", record);
        std::ostringstream screen;
        DiagnosticsLog log(f.dir.File("diag.xml"), 4, screen);
        StatesPolicy policy;
        policy.FinishInterruptedMoves(f.setup, f.ownSet, &log);
        const int code = RefusalCode([&] { policy.AdmitRun(c.start, &log); });
        const std::string trace = std::to_string(c.start.day) + ".1, " + std::to_string(c.start.hour) +
                                  " h, steps of " + std::to_string(c.stepHours) + " h";
        EXPECT_EQ(code, c.admitted ? 0 : DriverCore::kInterruptedCommitCode) << trace;
        EXPECT_TRUE(f.RecordKept()) << trace;
        if (c.stepHours == 0)
            torvi_test::ExpectInOrder(
                screen.str(),
                {"but the record does not give the length of that run's steps (an earlier build "
                 "wrote it so), so this run, which starts with the step of ",
                 "cannot tell whether that is the step after them. Nothing is lost",
                 "remove " + f.dir.File("chain/state_set.commit") + " and run it again"});
        else if (!c.admitted)
            torvi_test::ExpectInOrder(
                screen.str(),
                {"the states in " + f.setup.inputDirectory +
                     " are those at the end of the step of 5.1.2020, 24 h, put in place by a run that ended "
                     "before the end of its period (12.1.2020, 24 h; " +
                     f.dir.File("chain/state_set.commit") +
                     ", the record of their move, keeps their date), but this run starts with the step of ",
                 "which is not the step after them",
                 "Run next the period that starts with the step after 5.1.2020, 24 h (the rest of that "
                 "period "
                 "runs to 12.1.2020, 24 h); to start from those states with another step on purpose",
                 "remove " + f.dir.File("chain/state_set.commit") + " first"});
    }
}
}  // namespace
