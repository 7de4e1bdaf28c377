// The driver's policy on the states a warm start reads, without a log (a
// tool or test driving the driver): a move that cannot be finished, and a
// run over states whose move was finished for a killed run, are refused all
// the same; a run that follows those states takes them over; and a folder
// not flushed after the last move is said to hold every state.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/driver.h"
#include "kernel/commonsetup.h"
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
// follows the states removes the record. Before, a run without a log
// skipped the refusal of a move that cannot be finished and went on.
TEST(StatesPolicyWithoutALog, RefusesAsWithOneAndReleasesTheRecordForTheNextPeriod)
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
    EXPECT_FALSE(f.RecordKept());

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
