// The commit record of a set of states after its moves: the record of a move
// finished for a killed run can stay with the states (keeping their date)
// until it is removed; a record of the earlier form (no sizes or checksums)
// is told apart from a damaged one; and a folder that cannot be flushed
// after the last move leaves every state in place with the record kept.
#include <gtest/gtest.h>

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
    bool Commit(const std::function<void(int, int)>& hook, std::string& failed, int& reason, bool& moved)
    {
        set.SetMoveHook(hook);
        return set.Commit(Folder(), "the states at the end of the step of 2.1.2020, 24 h", failed, reason,
                          moved);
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
    std::string failed;
    int reason = 0;
    bool moved = false;
    EXPECT_THROW(f.Commit(
                     [](int done, int)
                     {
                         if (done == 1) throw KilledAtAMove{};
                     },
                     failed, reason, moved),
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
    EXPECT_TRUE(none.Commit(f.Folder(), "no states", failed, reason, moved));
    EXPECT_TRUE(fs::exists(f.Path("state_set.commit")));
    ASSERT_EQ(stateset::FinishInterruptedCommit(f.Folder(), nullptr, true).outcome, Outcome::kFinished);

    RecordKeepingFolder g;
    g.dir.Write("states/state_set.commit", f.dir.Read("states/state_set.commit"));
    ASSERT_NO_FATAL_FAILURE(g.NewStates());
    g.set.SetStatesDate(stateset::StatesDate{2020, 1, 3, 24, true});
    ASSERT_TRUE(g.Commit({}, failed, reason, moved)) << failed;
    EXPECT_TRUE(g.set.RecordLeft().empty());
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
    std::string failed;
    int reason = 0;
    bool moved = false;
    EXPECT_FALSE(f.Commit(
        [&](int done, int members)
        {
            if (done == members) fs::rename(f.Folder(), away);
        },
        failed, reason, moved));
    EXPECT_TRUE(f.set.AllMovedButUnflushed());
    EXPECT_TRUE(moved);
    EXPECT_EQ(failed, f.Folder());
    EXPECT_NE(reason, 0);
    EXPECT_EQ(f.dir.Read("away/a.asc"), "NEW a.asc\n");
    EXPECT_EQ(f.dir.Read("away/b.asc"), "NEW b.asc\n");
    EXPECT_TRUE(fs::exists(f.dir.File("away/state_set.commit")));

    // a move refused is not such a case
    RecordKeepingFolder g;
    ASSERT_NO_FATAL_FAILURE(g.NewStates());
    EXPECT_FALSE(g.Commit(
        [&](int done, int)
        {
            if (done != 1 || fs::is_directory(g.Path("b.asc"))) return;
            fs::remove(g.Path("b.asc"));
            fs::create_directories(g.Path("b.asc/in_the_way"));
        },
        failed, reason, moved));
    EXPECT_FALSE(g.set.AllMovedButUnflushed());
}
}  // namespace
