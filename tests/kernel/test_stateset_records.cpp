// The commit record of a set of states after its moves: the record of a move
// finished for a killed run can stay with the states (keeping their date)
// until it is removed; a record of the earlier form (no sizes or checksums)
// is told apart from a damaged one; and a folder that cannot be flushed
// after the last move leaves every state in place with the record kept.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/stateset.h"
#include "testutil.h"

namespace
{
namespace fs = std::filesystem;

// A folder `states/` of a scratch folder with the earlier states "a.asc" and
// "b.asc", and a set of new ones written as a run's end writes them.
struct RecordKeepingFolder
{
    torvi_test::ScratchDir dir;
    stateset::StateSet set;

    RecordKeepingFolder()
    {
        for (const char* name : {"a.asc", "b.asc"}) dir.Write(std::string("states/") + name, "EARLIER\n");
    }
    std::string Folder() const { return dir.File("states"); }
    std::string Path(const std::string& name) const { return dir.File("states/" + name); }

    // The two new states, whole and not yet in place, dated 2.1.2020, 24 h.
    void NewStates()
    {
        set.Open();
        stateset::EndOfRunWrite scope(&set);
        for (const char* name : {"a.asc", "b.asc"})
        {
            std::FILE* f = std::fopen(set.GridTarget(Path(name)).c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fprintf(f, "NEW %s\n", name);
            std::fclose(f);
            set.GridWritten(Path(name));
        }
        set.SetStatesDate(stateset::StatesDate{2020, 1, 2, 24, true});
    }
    // Commits with `hook` called at every move (a throw ends it there, as a
    // kill would).
    stateset::CommitResult Commit(const std::function<void(int, int)>& hook)
    {
        set.SetMoveHook(hook);
        return set.Commit(Folder(), "the states at the end of the step of 2.1.2020, 24 h");
    }
    std::map<std::string, std::string> Files() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(Folder()))
            files[entry.path().filename().string()] = dir.Read("states/" + entry.path().filename().string());
        return files;
    }
};

struct KilledAtAMove
{
};

// A commit killed after its first move, finished with its record kept: the
// record stays and checks clean as often as it is met (nothing left to
// move, the date still known), also beside the temporaries of a later run
// stopped before its own commit, and a commit without states leaves it;
// the next commit of states replaces it and removes it, as its removal
// does; then the folder holds whole sets only. Before, a later run's
// temporaries made the record refused as a mix.
TEST(FinishedMoveRecord, StaysWithTheStatesUntilItIsRemoved)
{
    RecordKeepingFolder f;
    ASSERT_NO_FATAL_FAILURE(f.NewStates());
    EXPECT_THROW(f.Commit(
                     [](int done, int)
                     {
                         if (done == 1) throw KilledAtAMove{};
                     }),
                 KilledAtAMove);
    using Outcome = stateset::InterruptedCommit::Outcome;
    for (int meeting : {1, 2})
    {
        const stateset::InterruptedCommit found =
            stateset::FinishInterruptedCommit(f.Folder(), nullptr, true);
        ASSERT_EQ(found.outcome, Outcome::kFinished) << meeting << ": " << found.problem;
        EXPECT_EQ(found.movedNow, meeting == 1 ? 1 : 0);
        EXPECT_EQ(stateset::DateText(found.states), "2.1.2020, 24 h");
        EXPECT_EQ(f.dir.Read("states/a.asc"), "NEW a.asc\n");
        EXPECT_EQ(f.dir.Read("states/b.asc"), "NEW b.asc\n");
        EXPECT_TRUE(fs::exists(f.Path("state_set.commit"))) << meeting;
        // a later run stopped before its own commit
        f.dir.Write("states/a.asc.partial", "A LATER RUN'S\n");
    }
    stateset::StateSet none;
    none.Open();
    EXPECT_TRUE(none.Commit(f.Folder(), "no states").whole);
    EXPECT_TRUE(fs::exists(f.Path("state_set.commit")));
    ASSERT_EQ(stateset::FinishInterruptedCommit(f.Folder(), nullptr, true).outcome, Outcome::kFinished);

    RecordKeepingFolder g;
    g.dir.Write("states/state_set.commit", f.dir.Read("states/state_set.commit"));
    ASSERT_NO_FATAL_FAILURE(g.NewStates());
    g.set.SetStatesDate(stateset::StatesDate{2020, 1, 3, 24, true});
    const stateset::CommitResult committed = g.Commit({});
    ASSERT_TRUE(committed.whole) << committed.failed;
    EXPECT_TRUE(committed.recordLeft.empty());
    EXPECT_EQ(stateset::FinishInterruptedCommit(g.Folder(), nullptr, true).outcome, Outcome::kNone);

    std::string problem;
    ASSERT_TRUE(stateset::RemoveCommitRecord(f.Folder(), problem)) << problem;
    EXPECT_EQ(stateset::FinishInterruptedCommit(f.Folder(), nullptr, true).outcome, Outcome::kNone);
    fs::remove(f.Path("a.asc.partial"));
    EXPECT_EQ(f.Files().size(), 2u);
}

// A record of the first form (the member names only, as the earlier version
// wrote it) is refused as that version's, with nothing moved, counting the
// files it lists whose temporary is still beside them (none: every move was
// made); one that names a file outside its folder is refused for that name;
// one that is not whole stays "damaged".
TEST(FinishedMoveRecord, ARecordOfTheEarlierFormIsToldApartFromADamagedOne)
{
    struct Case
    {
        const char* record;
        bool earlierForm;
        const char* problem;
        int temporariesLeft;
    };
    const Case cases[] = {
        {"torvi state set commit\nthe states\n2\n5 a.asc\n5 b.asc\nend\n", true,
         "written by an earlier version of the program", 1},
        {"torvi state set commit\nthe states\n1\n5 b.asc\nend\n", true,
         "written by an earlier version of the program", 0},
        {"torvi state set commit\nthe states\n1\n10 ../outside\nend\n", false,
         "the record names \"../outside\", which is not a file of the folder", 0},
        {"torvi state set commit\nthe states\n2\n5 a.asc\n", false, "the commit record is damaged", 0},
    };
    for (const Case& c : cases)
    {
        RecordKeepingFolder f;
        f.dir.Write("outside.partial", "NOT A STATE\n");
        f.dir.Write("states/a.asc.partial", "WAITING\n");
        f.dir.Write("states/state_set.commit", c.record);
        const std::map<std::string, std::string> before = f.Files();
        const stateset::InterruptedCommit found =
            stateset::FinishInterruptedCommit(f.Folder(), nullptr, true);
        EXPECT_EQ(found.outcome, stateset::InterruptedCommit::Outcome::kRefused) << c.record;
        EXPECT_EQ(found.earlierForm, c.earlierForm) << c.record;
        EXPECT_EQ(found.temporariesLeft, c.temporariesLeft) << c.record;
        EXPECT_NE(found.problem.find(c.problem), std::string::npos) << found.problem;
        EXPECT_TRUE(f.Files() == before) << c.record;
    }
}

// The folder cannot be flushed after the last move (here it is taken away
// at that moment): Commit fails naming the folder, but says that every state
// was moved, and the record stays for the next run to check.
TEST(FinishedMoveRecord, AFolderNotFlushedAfterTheLastMoveIsToldFromAStateNotMoved)
{
    RecordKeepingFolder f;
    ASSERT_NO_FATAL_FAILURE(f.NewStates());
    const std::string away = f.dir.File("away");
    const stateset::CommitResult unflushed = f.Commit(
        [&](int done, int members)
        {
            if (done == members) fs::rename(f.Folder(), away);
        });
    EXPECT_FALSE(unflushed.whole);
    EXPECT_TRUE(unflushed.allMovedUnflushed);
    EXPECT_TRUE(unflushed.movedSome);
    EXPECT_EQ(unflushed.failed, f.Folder());
    EXPECT_NE(unflushed.reason, 0);
    EXPECT_EQ(f.dir.Read("away/a.asc"), "NEW a.asc\n");
    EXPECT_EQ(f.dir.Read("away/b.asc"), "NEW b.asc\n");
    EXPECT_TRUE(fs::exists(f.dir.File("away/state_set.commit")));

    // a move refused is not such a case
    RecordKeepingFolder g;
    ASSERT_NO_FATAL_FAILURE(g.NewStates());
    const stateset::CommitResult refused = g.Commit(
        [&](int done, int)
        {
            if (done != 1 || fs::is_directory(g.Path("b.asc"))) return;
            fs::remove(g.Path("b.asc"));
            fs::create_directories(g.Path("b.asc/in_the_way"));
        });
    EXPECT_FALSE(refused.whole);
    EXPECT_FALSE(refused.allMovedUnflushed);
}

// The record of a killed run, its move finished and kept, then a commit of
// the next states with each flush of that commit failing in turn (the
// states, their folder, the new record, the folder after the record, the
// folder after the moves): wherever nothing was moved, the earlier record is
// in force as it was, byte for byte, with the earlier states; once every
// flush is made the new states are in place and no record is left. Before,
// a folder that could not be flushed just after the new record was written
// removed the record, and with it the killed run's protection.
TEST(FinishedMoveRecord, AFailedFlushOfACommitLeavesTheEarlierRecordInForce)
{
    RecordKeepingFolder killed;
    ASSERT_NO_FATAL_FAILURE(killed.NewStates());
    EXPECT_THROW(killed.Commit(
                     [](int done, int)
                     {
                         if (done == 1) throw KilledAtAMove{};
                     }),
                 KilledAtAMove);
    ASSERT_EQ(stateset::FinishInterruptedCommit(killed.Folder(), nullptr, true).outcome,
              stateset::InterruptedCommit::Outcome::kFinished);
    const std::map<std::string, std::string> kept = killed.Files();
    ASSERT_EQ(kept.count("state_set.commit"), 1u);

    int failing = 1;
    for (; failing < 20; ++failing)
    {
        RecordKeepingFolder f;
        for (const auto& [name, text] : kept) f.dir.Write("states/" + name, text);
        ASSERT_NO_FATAL_FAILURE(f.NewStates());
        f.set.SetStatesDate(stateset::StatesDate{2020, 1, 3, 24, true});
        int flushes = 0;
        stateset::SetFlushHook([&](const std::string&, bool) { return ++flushes == failing ? EIO : 0; });
        const stateset::CommitResult result = f.Commit({});
        stateset::SetFlushHook({});
        if (result.whole)
        {
            EXPECT_EQ(f.dir.Read("states/a.asc"), "NEW a.asc\n");
            EXPECT_FALSE(fs::exists(f.Path("state_set.commit")));
            break;
        }
        EXPECT_EQ(result.reason, EIO) << failing;
        if (result.movedSome) continue;  // the new record stands for the moves made
        EXPECT_TRUE(f.Files() == kept) << "flush " << failing << " failing: " << result.failed;
    }
    // the states, their folder, the record, its folder, the folder after the moves
    EXPECT_GE(failing, 6);
}

// States put in place before the end of their run's period keep their
// record, of the third form, with their date, the period's end and the
// length of the run's steps; it checks clean as a finished move as often as
// it is met, and the next commit of states replaces and removes it.
TEST(FinishedMoveRecord, StatesBeforeThePeriodsEndKeepTheirRecord)
{
    RecordKeepingFolder f;
    ASSERT_NO_FATAL_FAILURE(f.NewStates());
    f.set.SetEarlyEnd(stateset::StatesDate{2020, 1, 12, 24, true}, 24);
    const stateset::CommitResult result = f.Commit({});
    ASSERT_TRUE(result.whole) << result.failed;
    EXPECT_TRUE(result.recordKept);
    EXPECT_EQ(f.dir.Read("states/a.asc"), "NEW a.asc\n");
    const std::string record = f.dir.Read("states/state_set.commit");
    EXPECT_EQ(record.rfind("torvi state set commit 3\nthe states at the end of the step of 2.1.2020, 24 h\n"
                           "states 2020 1 2 24\nperiod 2020 1 12 24 24\n2\n",
                           0),
              0u)
        << record;
    for (int meeting : {1, 2})
    {
        const stateset::InterruptedCommit found =
            stateset::FinishInterruptedCommit(f.Folder(), nullptr, true);
        ASSERT_EQ(found.outcome, stateset::InterruptedCommit::Outcome::kFinished) << found.problem;
        EXPECT_EQ(found.movedNow, 0) << meeting;
        EXPECT_EQ(stateset::DateText(found.states), "2.1.2020, 24 h");
        EXPECT_EQ(stateset::DateText(found.periodEnd), "12.1.2020, 24 h");
        EXPECT_EQ(found.stepHours, 24);
    }

    // the next commit is an ordinary one unless it is given a period's end
    RecordKeepingFolder g;
    g.dir.Write("states/state_set.commit", record);
    ASSERT_NO_FATAL_FAILURE(g.NewStates());
    g.set.SetStatesDate(stateset::StatesDate{2020, 1, 3, 24, true});
    const stateset::CommitResult next = g.Commit({});
    ASSERT_TRUE(next.whole) << next.failed;
    EXPECT_FALSE(next.recordKept);
    EXPECT_FALSE(fs::exists(g.Path("state_set.commit")));

    // a period line that is not whole makes the record damaged
    stateset::CommitRecord parsed;
    EXPECT_TRUE(stateset::ParseCommitRecord(record, parsed));
    for (const char* bad : {"period 2020 1 12 24\n", "period 2020 13 12 24 24\n", "period 2020 1 12 24 x\n"})
    {
        std::string text = record;
        text.replace(text.find("period "), std::string("period 2020 1 12 24 24\n").size(), bad);
        EXPECT_FALSE(stateset::ParseCommitRecord(text, parsed)) << bad;
    }
}
}  // namespace
