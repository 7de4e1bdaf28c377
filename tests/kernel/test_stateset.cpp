// The states of a run's end as one set: the grids and stacks its write codes
// write at the end and the storage content file wait under temporary names
// until the set is put in place whole; a set that is not whole leaves the
// folder as it was; a commit stopped between its moves is finished by the
// next run, or refused; a state whose name is a link is written where the
// link points; the states of now written after an early end; and a
// statistics table whose rows cannot be written reports it once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/gridstore.h"
#include "kernel/memoryhandling.h"
#include "kernel/modelobj.h"
#include "kernel/stateset.h"
#include "kernel/statistic.h"
#include "kernel/storagefile.h"
#include "setup_access.h"
#include "testutil.h"

using torvi_test::ScratchDir;

namespace
{
namespace fs = std::filesystem;

constexpr int kSetRows = 2;
constexpr int kSetCols = 3;

class StateWriter : public torvi_test::SetupAccess<modelobject>
{
public:
    using modelobject::SetDate;
    using SetupAccess::SetupAccess;
};

// An object writing text grids into a scratch output folder through a store
// whose run ends on 2.1.2005, 24 h, its states members of `set`.
struct StateSetFixture
{
    ScratchDir dir;
    std::ostringstream screen;
    DiagnosticsLog log;
    stateset::StateSet set;
    std::vector<GridStoreEntry> store;
    StateWriter obj;
    std::vector<std::unique_ptr<OwnedMatrix>> grids;
    OwnedStack stack;

    StateSetFixture()
        : log(dir.File("diag.xml"), 4, screen),
          store(kGridStoreSize),
          obj(&log, torvi_test::FilesSetup("control.txt", true, false, dir.Path() + "/", dir.Path() + "/"))
    {
        obj.moduleName = "soil_model";
        obj.EditSetup(
            [&](CommonSetup& s)
            {
                s.ncols = kSetCols;
                s.nrows = kSetRows;
                s.lastRow = kSetRows;
                s.gridStore = store.data();
                s.stateSet = &set;
            });
        obj.SetEndDate(StepDate{24, 2, 1, 2005});
        obj.SetDate(StepDate{24, 1, 1, 2005});
    }
    ~StateSetFixture()
    {
        for (int i = 1; i < kGridStoreSize; ++i) obj.ReleaseGrid(i);
    }

    double** NewGrid(double value)
    {
        grids.push_back(std::make_unique<OwnedMatrix>(obj, kSetRows, kSetCols));
        double** g = grids.back()->get();
        for (int r = 1; r <= kSetRows; ++r)
            for (int c = 1; c <= kSetCols; ++c) g[r][c] = value;
        return g;
    }
    int Register(const std::string& file, int code, double** data)
    {
        const int index = obj.FindFreeGridEntry();
        obj.RegisterGrid(index, file, data, nullptr, 1, file, code, 1, kSetRows);
        return index;
    }
    int RegisterStack(const std::string& file, int code, double value)
    {
        stack = OwnedStack(obj, kSetRows, kSetCols, 2);
        for (int r = 1; r <= kSetRows; ++r)
            for (int c = 1; c <= kSetCols; ++c)
                for (int k = 0; k <= 2; ++k) stack.get()[r][c][k] = value;
        const int index = obj.FindFreeGridEntry();
        obj.RegisterGrid(index, file, nullptr, stack.get(), 2, file, code, 1, kSetRows);
        return index;
    }
    void AtTheRunsEnd() { obj.SetDate(StepDate{24, 2, 1, 2005}); }
    std::string Path(const std::string& name) const { return dir.File(name); }
    bool Exists(const std::string& name) const { return fs::exists(fs::symlink_status(dir.File(name))); }
    // The storage content file's section of this run.
    bool WriteStorage(bool append)
    {
        return storagefile::WriteSection(&set, Path("storage.txt_0"), append, "[snow_model]",
                                         [](std::FILE* f) { std::fputs("1 (number of subasins)\n", f); });
    }
    // The files of the folder that the tests look at, as an earlier run left them.
    void EarlierRun()
    {
        for (const char* name : {"theta.stk", "gwst.asc", "storage.txt_0", "rain.asc"})
            dir.Write(name, std::string("EARLIER ") + name);
    }
    // The set of this run's end, whole and not yet in place: a grid, a stack
    // and the storage content file. Returns each member's text by name.
    std::map<std::string, std::string> WholeNewSet()
    {
        set.Open();
        const int groundwater = Register("gwst.asc", 3, NewGrid(1.5));
        const int theta = RegisterStack("theta.stk", 3, 0.25);
        AtTheRunsEnd();
        obj.UpdateStatisticGrids(groundwater, true, false);
        obj.WriteRegisteredGrid(theta);
        EXPECT_TRUE(WriteStorage(false));
        std::map<std::string, std::string> texts;
        for (const char* name : kMembers) texts[name] = dir.Read(std::string(name) + ".partial");
        return texts;
    }
    // Puts the set in place until `stop` moves are made: there the commit
    // ends as a killed process would (nothing after it runs).
    void CommitStoppedAfter(int stop)
    {
        struct Killed
        {
        };
        set.SetMoveHook(
            [stop](int moved, int)
            {
                if (moved == stop) throw Killed{};
            });
        EXPECT_THROW(set.Commit(dir.Path(), "the states of 2.1.2005"), Killed);
    }
    // Every file of the folder (links as the text of their target).
    std::map<std::string, std::string> Folder() const
    {
        std::map<std::string, std::string> files;
        std::error_code ec;  // a link into a loop of links is no file
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            if (entry.is_regular_file(ec))
                files[entry.path().filename().string()] = dir.Read(entry.path().filename().string());
        return files;
    }
    static constexpr const char* kMembers[] = {"gwst.asc", "theta.stk", "storage.txt_0"};
};

TEST(StateSet, TheStatesOfTheRunsEndWaitUnderTemporaryNamesUntilTheSetIsPutInPlace)
{
    StateSetFixture f;
    f.EarlierRun();
    f.set.Open();
    const int groundwater = f.Register("gwst.asc", 3, f.NewGrid(1.5));
    const int rain = f.Register("rain.asc", 1, f.NewGrid(2.0));
    const int theta = f.RegisterStack("theta.stk", 3, 0.25);
    f.AtTheRunsEnd();
    f.obj.UpdateStatisticGrids(groundwater, true, false);
    f.obj.UpdateStatisticGrids(rain, true, false);
    f.obj.WriteRegisteredGrid(theta);
    ASSERT_TRUE(f.WriteStorage(false));
    ASSERT_TRUE(f.WriteStorage(true));

    // a grid of every step is no state: it goes in place at once
    EXPECT_NE(f.dir.Read("rain.asc").find("ncols"), std::string::npos);
    EXPECT_FALSE(f.Exists("rain.asc.partial"));
    for (const char* name : {"theta.stk", "gwst.asc", "storage.txt_0"})
    {
        EXPECT_EQ(f.dir.Read(name), std::string("EARLIER ") + name) << name;
        EXPECT_TRUE(f.Exists(std::string(name) + ".partial")) << name;
    }
    EXPECT_EQ(f.set.Members(),
              (std::vector<std::string>{f.Path("gwst.asc"), f.Path("theta.stk"), f.Path("storage.txt_0")}));
    EXPECT_TRUE(f.set.UnfinishedGrids().empty());

    const stateset::CommitResult committed = f.set.Commit(f.dir.Path(), "");
    ASSERT_TRUE(committed.whole) << committed.failed;
    EXPECT_FALSE(f.set.IsOpen());
    EXPECT_NE(f.dir.Read("gwst.asc").find("1.5\t1.5\t1.5"), std::string::npos) << f.dir.Read("gwst.asc");
    EXPECT_EQ(f.dir.Read("theta.stk").rfind("stack_ncols", 0), 0u);
    EXPECT_EQ(f.dir.Read("storage.txt_0"),
              "[snow_model]\n1 (number of subasins)\n[snow_model]\n1 (number of subasins)\n");
    for (const char* name : {"theta.stk", "gwst.asc", "storage.txt_0"})
        EXPECT_FALSE(f.Exists(std::string(name) + ".partial")) << name;
}

// A set that is not whole (a member that failed, or a final name taken by a
// folder) leaves every file of the folder as it was, and no temporary.
TEST(StateSet, ASetThatIsNotWholeLeavesTheFolderAsItWas)
{
    for (const std::string how : {"discarded", "folder in the way"})
    {
        StateSetFixture f;
        f.EarlierRun();
        f.set.Open();
        const int groundwater = f.Register("gwst.asc", 3, f.NewGrid(1.5));
        const int theta = f.RegisterStack("theta.stk", 3, 0.25);
        f.AtTheRunsEnd();
        f.obj.UpdateStatisticGrids(groundwater, true, false);
        f.obj.WriteRegisteredGrid(theta);
        ASSERT_TRUE(f.WriteStorage(false));
        if (how == "discarded")
        {
            f.set.Discard();
        }
        else
        {
            fs::remove(f.Path("theta.stk"));
            fs::create_directory(f.Path("theta.stk"));
            const stateset::CommitResult committed = f.set.Commit(f.dir.Path(), "");
            EXPECT_FALSE(committed.whole);
            EXPECT_FALSE(committed.movedSome);
            EXPECT_EQ(committed.failed, f.Path("theta.stk"));
            EXPECT_TRUE(fs::is_directory(f.Path("theta.stk")));
        }
        EXPECT_FALSE(f.set.IsOpen()) << how;
        for (const char* name : {"gwst.asc", "storage.txt_0"})
            EXPECT_EQ(f.dir.Read(name), std::string("EARLIER ") + name) << how << " " << name;
        for (const char* name : {"theta.stk", "gwst.asc", "storage.txt_0"})
            EXPECT_FALSE(f.Exists(std::string(name) + ".partial")) << how << " " << name;
    }
}

// A run killed between the moves of its commit (after none, some or all of
// them, its record still there) leaves a folder whose next run finishes the
// moves: the folder then holds the whole new set, no temporary and no
// record.
TEST(StateSet, ACommitStoppedBetweenItsMovesIsFinishedByTheNextRun)
{
    for (int stop = 0; stop <= 3; ++stop)
    {
        StateSetFixture f;
        f.EarlierRun();
        const std::map<std::string, std::string> whole = f.WholeNewSet();
        f.CommitStoppedAfter(stop);
        EXPECT_TRUE(f.Exists("state_set.commit")) << stop;

        const stateset::InterruptedCommit found = stateset::FinishInterruptedCommit(f.dir.Path(), nullptr);
        EXPECT_EQ(found.outcome, stateset::InterruptedCommit::Outcome::kFinished) << stop << found.problem;
        EXPECT_EQ(found.members, 3);
        EXPECT_EQ(found.movedNow, 3 - stop);
        EXPECT_EQ(found.what, "the states of 2.1.2005");
        for (const auto& [name, text] : whole)
        {
            EXPECT_EQ(f.dir.Read(name), text) << stop << " " << name;
            EXPECT_FALSE(f.Exists(name + ".partial")) << stop << " " << name;
        }
        EXPECT_FALSE(f.Exists("state_set.commit")) << stop;
        EXPECT_EQ(stateset::FinishInterruptedCommit(f.dir.Path(), nullptr).outcome,
                  stateset::InterruptedCommit::Outcome::kNone);
    }
}

// Moves that cannot be finished are refused, nothing more moved and the
// record kept: a record that is not whole, a member with neither its
// temporary nor its final file, a move refused (a folder in the way), and a
// temporary that the asking run's own set has written over.
TEST(StateSet, AnInterruptedCommitThatCannotBeFinishedIsRefused)
{
    struct Case
    {
        const char* how;
        const char* problem;
    };
    const Case cases[] = {{"damaged record", "the commit record is damaged"},
                          {"member gone", "nor"},
                          {"folder in the way", "cannot be moved over"},
                          {"written over", "this run has already written over"}};
    for (const Case& c : cases)
    {
        StateSetFixture f;
        f.EarlierRun();
        f.WholeNewSet();
        f.CommitStoppedAfter(1);
        const std::string how = c.how;
        stateset::StateSet asking;
        if (how == "damaged record")
            f.dir.Write("state_set.commit", "torvi state set commit\nthe states\n3\n8 gwst.asc\n");
        if (how == "member gone")
        {
            fs::remove(f.Path("storage.txt_0"));
            fs::remove(f.Path("storage.txt_0.partial"));
        }
        if (how == "folder in the way")
        {
            fs::remove(f.Path("storage.txt_0"));
            fs::create_directories(f.Path("storage.txt_0/inside"));
        }
        if (how == "written over")
        {
            asking.Open();
            std::FILE* file = std::fopen(asking.StorageTarget(f.Path("storage.txt_0")).c_str(), "a");
            ASSERT_NE(file, nullptr);
            std::fclose(file);
        }
        const std::map<std::string, std::string> before = f.Folder();
        const stateset::InterruptedCommit found = stateset::FinishInterruptedCommit(f.dir.Path(), &asking);
        EXPECT_EQ(found.outcome, stateset::InterruptedCommit::Outcome::kRefused) << how;
        EXPECT_NE(found.problem.find(c.problem), std::string::npos) << how << ": " << found.problem;
        EXPECT_TRUE(f.Folder() == before) << how;
        EXPECT_TRUE(f.Exists("state_set.commit")) << how;
    }
}

// A state whose final name is a symbolic link (relative or absolute) stays
// a link: the set writes and moves the file it points to.
TEST(StateSet, AStateWhoseNameIsALinkStaysALinkAndIsWrittenWhereItPoints)
{
    StateSetFixture f;
    f.dir.Write("kept/gwst.asc", "EARLIER");
    f.dir.Write("kept/storage.txt_0", "EARLIER");
    fs::create_symlink("kept/gwst.asc", f.Path("gwst.asc"));
    fs::create_symlink(f.Path("kept/storage.txt_0"), f.Path("storage.txt_0"));
    f.set.Open();
    const int groundwater = f.Register("gwst.asc", 3, f.NewGrid(1.5));
    f.AtTheRunsEnd();
    f.obj.UpdateStatisticGrids(groundwater, true, false);
    ASSERT_TRUE(f.WriteStorage(false));
    EXPECT_TRUE(f.Exists("kept/gwst.asc.partial"));
    const stateset::CommitResult committed = f.set.Commit(f.dir.Path(), "");
    ASSERT_TRUE(committed.whole) << committed.failed;
    for (const char* name : {"gwst.asc", "storage.txt_0"})
    {
        EXPECT_TRUE(fs::is_symlink(f.Path(name))) << name;
        EXPECT_FALSE(f.Exists(std::string("kept/") + name + ".partial")) << name;
        EXPECT_FALSE(f.Exists(std::string(name) + ".partial")) << name;
    }
    EXPECT_NE(f.dir.Read("kept/gwst.asc").find("1.5\t1.5\t1.5"), std::string::npos);
    EXPECT_EQ(f.dir.Read("kept/storage.txt_0"), "[snow_model]\n1 (number of subasins)\n");
}

// A member whose write fails stays unfinished; its message names the final
// name; the temporary of a killed run does not come before the first section.
// (The write fails at a temporary's name taken by a folder with a file in
// it, which the set cannot free: it is not this run's and stays.)
TEST(StateSet, AFailedMemberStaysUnfinishedAndAStaleTemporaryIsEmptiedFirst)
{
    StateSetFixture f;
    f.set.Open();
    f.dir.Write("gwst.asc.partial/kept", "NOT OF THIS RUN");
    f.dir.Write("storage.txt_0.partial", "LEFT BY A KILLED RUN\n");
    const int groundwater = f.Register("gwst.asc", 3, f.NewGrid(1.5));
    f.AtTheRunsEnd();
    EXPECT_EQ(torvi_test::CodeOf([&] { f.obj.UpdateStatisticGrids(groundwater, true, false); }), 26);
    EXPECT_NE(f.screen.str().find("error creating " + f.Path("gwst.asc") + " for writing in text mode"),
              std::string::npos)
        << f.screen.str();
    EXPECT_EQ(f.set.UnfinishedGrids(), std::vector<std::string>{f.Path("gwst.asc")});
    ASSERT_TRUE(f.WriteStorage(true));
    EXPECT_EQ(f.dir.Read("storage.txt_0.partial"), "[snow_model]\n1 (number of subasins)\n");
    f.set.Discard();
    EXPECT_EQ(f.dir.Read("gwst.asc.partial/kept"), "NOT OF THIS RUN");
}

// A temporary's name that an earlier run or anyone else left as a link
// (here to a file of the catchment) is freed first: the state goes into a
// plain file of its own, the link's target stays as it was, and the final
// name becomes the plain file of the new state, not the link.
TEST(StateSet, APlantedTemporaryLinkLeavesItsTargetUnchanged)
{
    StateSetFixture f;
    f.EarlierRun();
    f.dir.Write("victim.asc", "NOT A STATE\n");
    for (const char* name : {"gwst.asc.partial", "storage.txt_0.partial"})
        fs::create_symlink("victim.asc", f.Path(name));
    const std::map<std::string, std::string> whole = f.WholeNewSet();
    const stateset::CommitResult committed = f.set.Commit(f.dir.Path(), "");
    ASSERT_TRUE(committed.whole) << committed.failed;
    EXPECT_EQ(f.dir.Read("victim.asc"), "NOT A STATE\n");
    for (const auto& [name, text] : whole)
    {
        EXPECT_FALSE(fs::is_symlink(f.Path(name))) << name;
        EXPECT_EQ(f.dir.Read(name), text) << name;
    }
}

// A state whose name leads to a device (a copy of the null device made in
// the scratch folder) or to a FIFO is written through that node, outside the
// set, and the node stays what it was: never renamed over by a plain file.
TEST(StateSet, AStateLeadingToADeviceOrAFifoIsWrittenThroughAndTheNodeStays)
{
    StateSetFixture f;
    ASSERT_EQ(::mkfifo(f.Path("gwst.asc").c_str(), 0600), 0);
    // the reader's end held open, so that the writer's opening does not wait
    const int reader = ::open(f.Path("gwst.asc").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const bool device = ::mknod(f.Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (device) fs::create_symlink("null", f.Path("storage.txt_0"));
    f.set.Open();
    const int groundwater = f.Register("gwst.asc", 3, f.NewGrid(1.5));
    f.AtTheRunsEnd();
    f.obj.UpdateStatisticGrids(groundwater, true, false);
    ASSERT_TRUE(f.WriteStorage(false));
    EXPECT_FALSE(f.Exists("gwst.asc.partial"));
    EXPECT_TRUE(f.set.UnfinishedGrids().empty());
    const stateset::CommitResult committed = f.set.Commit(f.dir.Path(), "");
    ASSERT_TRUE(committed.whole) << committed.failed;
    EXPECT_TRUE(fs::is_fifo(f.Path("gwst.asc")));
    char text[64] = {};
    EXPECT_GT(::read(reader, text, sizeof text - 1), 0);
    EXPECT_EQ(std::string(text).rfind("ncols", 0), 0u) << text;
    ::close(reader);
    if (!device) GTEST_SKIP() << "no device node may be made here (mknod refused); the FIFO was checked";
    EXPECT_TRUE(fs::is_character_file(f.Path("null")));
    EXPECT_FALSE(f.Exists("null.partial"));
    EXPECT_TRUE(f.set.Members().empty());
}

// Ends the test process should a file access wait (for a FIFO's reader or
// writer) longer than a file access of these tests ever takes.
struct NodeWaitWatchdog
{
    NodeWaitWatchdog() { ::alarm(30); }
    ~NodeWaitWatchdog() { ::alarm(0); }
};

// Opens the set of `f` and writes the groundwater grid gwst.asc as one of
// its states at the run's end; the code the write ended with (0: none).
int GroundwaterStateWrittenAtTheEnd(StateSetFixture& f)
{
    f.set.Open();
    const int groundwater = f.Register("gwst.asc", 3, f.NewGrid(1.5));
    f.AtTheRunsEnd();
    return torvi_test::CodeOf([&] { f.obj.UpdateStatisticGrids(groundwater, true, false); });
}

// A state whose name leads to a FIFO that no program reads fails at once
// (a grid: code 26, its message naming the FIFO; a section of the storage
// content file: not saved), and the FIFO stays what it was. Before, the
// writer's open waited for a reader for ever.
TEST(StateSet, AStateLeadingToAFifoWithoutAReaderFailsAtOnceNamingIt)
{
    const NodeWaitWatchdog watchdog;
    StateSetFixture f;
    ASSERT_EQ(::mkfifo(f.Path("gwst.asc").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(f.Path("pipe").c_str(), 0600), 0);
    fs::create_symlink("pipe", f.Path("storage.txt_0"));
    EXPECT_EQ(GroundwaterStateWrittenAtTheEnd(f), 26);
    EXPECT_NE(f.screen.str().find("error creating " + f.Path("gwst.asc") +
                                  " for writing in text mode. (No such device or address"),
              std::string::npos)
        << f.screen.str();
    EXPECT_NE(f.screen.str().find(f.Path("gwst.asc") + " is a FIFO that no program reads"), std::string::npos)
        << f.screen.str();
    errno = 0;
    EXPECT_FALSE(f.WriteStorage(false));
    const int reason = errno;
    EXPECT_EQ(reason, ENXIO);
    EXPECT_NE(stateset::WhyNotOpened(&f.set, f.Path("storage.txt_0"), reason)
                  .find(f.Path("storage.txt_0") + " leads to the FIFO " + f.Path("pipe") +
                        ", which no program reads"),
              std::string::npos);
    f.set.Discard();
    EXPECT_TRUE(fs::is_fifo(f.Path("gwst.asc")));
    EXPECT_TRUE(fs::is_fifo(f.Path("pipe")));
    EXPECT_TRUE(fs::is_symlink(f.Path("storage.txt_0")));
}

// A state whose name is a link into a loop of links (kept in a folder of its
// own) has no file: its write fails, naming the link, the loop's links stay
// links and nothing is written beside them; the storage content file goes
// the same way. Before, the set wrote a temporary beside whichever link of
// the loop it stopped at and put it in place over that link.
TEST(StateSet, AStateLinkedIntoALoopOfLinksFailsAndTheLoopStays)
{
    StateSetFixture f;
    fs::create_directory(f.Path("loop"));
    fs::create_symlink("b", f.Path("loop/a"));
    fs::create_symlink("a", f.Path("loop/b"));
    fs::create_symlink("loop/a", f.Path("gwst.asc"));
    fs::create_symlink("loop/b", f.Path("storage.txt_0"));
    EXPECT_EQ(stateset::PlaceOf(f.Path("gwst.asc")), f.Path("gwst.asc"));
    EXPECT_EQ(GroundwaterStateWrittenAtTheEnd(f), 26);
    EXPECT_NE(f.screen.str().find("error creating " + f.Path("gwst.asc") +
                                  " for writing in text mode. (Too many levels of symbolic links"),
              std::string::npos)
        << f.screen.str();
    EXPECT_NE(f.screen.str().find(f.Path("gwst.asc") + " is a link that leads into a loop of links"),
              std::string::npos)
        << f.screen.str();
    EXPECT_FALSE(f.WriteStorage(false));
    f.set.Commit(f.dir.Path(), "");
    std::vector<std::string> inLoop;
    for (const auto& entry : fs::directory_iterator(f.Path("loop")))
    {
        inLoop.push_back(entry.path().filename().string());
        EXPECT_TRUE(entry.is_symlink()) << entry.path();
    }
    EXPECT_EQ(inLoop.size(), 2u);
    EXPECT_TRUE(fs::is_symlink(f.Path("gwst.asc")));
    EXPECT_TRUE(fs::is_symlink(f.Path("storage.txt_0")));
}

// Names whose links the system does not follow to their end: a loop (of
// one link, of two) is told from a chain of more links than the system
// follows that ends at a file, directly or through a linked folder; the
// message of a state that cannot be opened says which, and a chain short
// enough is followed. Before, a chain of 45 links was called a loop.
TEST(StateSet, ALoopOfLinksIsToldFromAChainLongerThanTheSystemFollows)
{
    ScratchDir dir;
    dir.Write("end.asc", "THE FILE\n");
    fs::create_symlink("self", dir.File("self"));
    fs::create_symlink("pair_b", dir.File("pair_a"));
    fs::create_symlink("pair_a", dir.File("pair_b"));
    // chain_k leads to chain_(k+1), the last to end.asc
    const auto chain = [&](const std::string& name, int links, const std::string& end)
    {
        for (int k = 0; k < links; ++k)
            fs::create_symlink(k + 1 == links ? end : name + std::to_string(k + 1),
                               dir.File(name + std::to_string(k)));
    };
    chain("long", 45, "end.asc");
    chain("short", 5, "end.asc");
    fs::create_directory(dir.File("folder"));
    chain("folder_link", 45, "folder");
    dir.Write("folder/inside.asc", "THE FILE\n");
    struct Case
    {
        std::string name;
        bool unfollowed;
        bool loop;
    };
    const Case cases[] = {{"self", true, true},
                          {"pair_a", true, true},
                          {"long0", true, false},
                          {"short0", false, false},
                          {"folder_link0/inside.asc", true, false}};
    for (const Case& c : cases)
    {
        const std::string path = dir.File(c.name);
        EXPECT_EQ(stateset::LeadsIntoLoop(path), c.unfollowed) << c.name;
        if (!c.unfollowed) continue;
        EXPECT_EQ(stateset::LinksLoop(path), c.loop) << c.name;
        const std::string why = stateset::WhyNotOpened(nullptr, path, ELOOP);
        EXPECT_EQ(
            why.rfind(path + (c.loop ? " is a link that leads into a loop of links, so there is no file "
                                       "to hold the state"
                                     : " is the first link of a chain of more links than the system "
                                       "follows (40), so the file at its end cannot be reached to hold "
                                       "the state: link the name to that file through fewer links"),
                      0),
            0u)
            << why;
    }
    EXPECT_EQ(dir.Read("end.asc"), "THE FILE\n");
}

// A state whose name leads to a unix socket cannot be opened (No such
// device or address): the message names the socket, as it names a FIFO.
// Before, it gave the system's reason only.
TEST(StateSet, AStateLeadingToAUnixSocketIsNamedAsOne)
{
    ScratchDir dir;
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir.File("socket");
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink("socket", dir.File("gwst.asc"));
    errno = 0;
    EXPECT_EQ(::open(dir.File("gwst.asc").c_str(), O_WRONLY | O_NONBLOCK), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(stateset::WhyNotOpened(nullptr, dir.File("gwst.asc"), ENXIO),
              dir.File("gwst.asc") + " leads to the unix socket " + path +
                  ", which cannot be opened as a file: a state is never written into a socket");
    EXPECT_EQ(stateset::WhyNotOpened(nullptr, path, ENXIO),
              path +
                  " is a unix socket, which cannot be opened as a file: a state is never written into a "
                  "socket");
    ::close(sock);
}

// A temporary's name taken by a folder holding a file (not this run's, so
// not removed) fails that member, and the message names the temporary, the
// name that failed: for a grid and for a section of the storage content
// file. Before, it named the final name only.
TEST(StateSet, ATemporaryNameTakenByAFolderIsNamedInTheMessage)
{
    StateSetFixture f;
    f.dir.Write("gwst.asc.partial/kept", "NOT OF THIS RUN");
    f.dir.Write("storage.txt_0.partial/kept", "NOT OF THIS RUN");
    EXPECT_EQ(GroundwaterStateWrittenAtTheEnd(f), 26);
    EXPECT_FALSE(f.WriteStorage(false));
    storagefile::ReportUnsaved(&f.set, f.log, f.Path("storage.txt_0"), "[snow_model]", EISDIR,
                               "the section [snow_model] is not saved");
    for (const char* name : {"gwst.asc", "storage.txt_0"})
        EXPECT_NE(f.screen.str().find(f.Path(name) +
                                      ".partial, the name the state is written under until the run's states "
                                      "are put in place, is a folder that is not this run's"),
                  std::string::npos)
            << name << ": " << f.screen.str();
    f.set.Discard();
    EXPECT_EQ(f.dir.Read("gwst.asc.partial/kept"), "NOT OF THIS RUN");
}

// The record lists each member by its name in the folder with the size and
// checksum of what was written, and the states' date; only a whole record
// of this form is read.
TEST(CommitRecord, OnlyAWholeRecordOfThisFormIsRead)
{
    const std::string member = "33 00000000000000ff 9 theta.stk\n";
    const std::string head = "torvi state set commit 2\nthe states\n";
    stateset::CommitRecord r;
    ASSERT_TRUE(stateset::ParseCommitRecord(head + "states 2020 4 5 24\n1\n" + member + "end\n", r));
    EXPECT_EQ(r.what, "the states");
    EXPECT_TRUE(r.states.known);
    EXPECT_EQ(stateset::DateText(r.states), "5.4.2020, 24 h");
    ASSERT_EQ(r.members.size(), 1u);
    EXPECT_EQ(r.members[0].name, "theta.stk");
    EXPECT_EQ(r.members[0].size, 33u);
    EXPECT_EQ(r.members[0].checksum, 255u);
    ASSERT_TRUE(stateset::ParseCommitRecord(
                    head + "states none\n2\n" + member + "4 a\nb\n 00000000000000ff 1 x\nend\n", r) == false);
    ASSERT_TRUE(stateset::ParseCommitRecord(head + "states none\n1\n4 00000000000000ff 3 a b\nend\n", r));
    EXPECT_EQ(r.members[0].name, "a b");
    EXPECT_FALSE(r.states.known);
    for (const std::string& bad :
         {std::string("torvi state set commit\nthe states\n1\n9 theta.stk\nend\n"),  // the first form
          head + "states 2020 4 5 24\n1\n" + member,                                 // no end
          head + "states 2020 4 5 24\n1\n" + member + "end\nmore\n",                 // more after it
          head + "states 2020 13 5 24\n1\n" + member + "end\n",                      // no such month
          head + "states 2020 4 5\n1\n" + member + "end\n",                          // no hour
          head + "states 2020 4 5 24\n2\n" + member + "end\n",                       // a member short
          head + "states 2020 4 5 24\n1\n33 ff 9 theta.stk\nend\n",                  // short checksum
          head + "states 2020 4 5 24\n1\n33 00000000000000ff 12 theta.stk\nend\n",   // name too short
          head + "states 2020 4 5 24\n1\n-3 00000000000000ff 9 theta.stk\nend\n"})
        EXPECT_FALSE(stateset::ParseCommitRecord(bad, r)) << bad;
}

TEST(CommitRecord, OnlyNamesInsideTheFolderMayBeActedOn)
{
    for (const char* good : {"theta.stk", "states/theta.stk", "a..b", ".hidden"})
        EXPECT_EQ(stateset::RefusedMemberName(good), "") << good;
    for (const char* bad : {"", "../x", "/etc/passwd", ".", "..", "a/../../x", "a//b", "a/./b", "a/",
                            "state_set.commit", "sub/state_set.commit.partial", "theta.stk.partial"})
        EXPECT_NE(stateset::RefusedMemberName(bad), "") << bad;
}

TEST(CommitRecord, HoursRunOnAcrossDaysMonthsAndYears)
{
    using stateset::HoursOf;
    using stateset::StatesDate;
    EXPECT_EQ(HoursOf(StatesDate{2019, 12, 31, 24, true}), HoursOf(StatesDate{2020, 1, 1, 0, true}));
    EXPECT_EQ(HoursOf(StatesDate{2020, 2, 29, 24, true}) + 1, HoursOf(StatesDate{2020, 3, 1, 1, true}));
    EXPECT_EQ(HoursOf(StatesDate{2021, 3, 1, 0, true}) - HoursOf(StatesDate{2021, 2, 28, 0, true}), 24);
    EXPECT_LT(HoursOf(StatesDate{2020, 4, 4, 24, true}), HoursOf(StatesDate{2020, 4, 5, 24, true}));
}

// The roll-forward acts only on files of the record's folder: a record
// naming a file elsewhere (by "..", by its absolute name) or the folder
// itself is refused, the record kept and every file as it was, even when a
// temporary beside the named file holds exactly what the record lists. A
// member's link in the folder may lead elsewhere: that file is moved.
TEST(CommitRecord, ARecordNamingAFileOutsideItsFolderIsRefused)
{
    for (const std::string how : {"..", "absolute", ".", "link"})
    {
        ScratchDir dir;
        dir.Write("states/.keep", "");
        dir.Write("outside/victim", "NOT A STATE\n");
        dir.Write("outside/victim.partial", "WRITTEN OVER IT\n");
        unsigned long long size = 0, sum = 0;
        ASSERT_TRUE(stateset::FileChecksum(dir.File("outside/victim.partial"), size, sum));
        std::string name = how == ".." ? "../outside/victim" : how == "." ? "." : dir.File("outside/victim");
        if (how == "link")
        {
            fs::create_symlink("../outside/victim", dir.File("states/victim"));
            name = "victim";
        }
        char line[64];
        std::snprintf(line, sizeof line, "%llu %016llx %zu ", size, sum, name.size());
        dir.Write("states/state_set.commit", "torvi state set commit 2\nthe states\nstates none\n1\n" +
                                                 std::string(line) + name + "\nend\n");
        const stateset::InterruptedCommit found =
            stateset::FinishInterruptedCommit(dir.File("states") + "/", nullptr);
        if (how == "link")
        {
            EXPECT_EQ(found.outcome, stateset::InterruptedCommit::Outcome::kFinished) << found.problem;
            EXPECT_EQ(dir.Read("outside/victim"), "WRITTEN OVER IT\n");
            EXPECT_TRUE(fs::is_symlink(dir.File("states/victim")));
            continue;
        }
        EXPECT_EQ(found.outcome, stateset::InterruptedCommit::Outcome::kRefused) << how;
        EXPECT_NE(found.problem.find("which is not a file of the folder"), std::string::npos)
            << found.problem;
        EXPECT_EQ(dir.Read("outside/victim"), "NOT A STATE\n") << how;
        EXPECT_EQ(dir.Read("outside/victim.partial"), "WRITTEN OVER IT\n") << how;
        EXPECT_TRUE(fs::exists(dir.File("states/state_set.commit"))) << how;
    }
}

// A member that is neither waiting whole nor moved -- its temporaries
// removed after the kill, a temporary changed or made a link, the moved
// final file replaced -- is refused: nothing is moved, the record stays.
// So is a waiting temporary that is no plain file (a FIFO that no program
// writes, a device node), without opening it or waiting, and a member whose
// name has become a link into a loop of links; the nodes and links stay
// what they are. (Before, the FIFO was opened for its checksum and the run
// waited for ever, and the loop's link was replaced.)
TEST(CommitRecord, AMemberNeitherWaitingWholeNorMovedIsRefused)
{
    const NodeWaitWatchdog watchdog;
    struct Case
    {
        const char* how;
        const char* problem;
    };
    const Case cases[] = {
        {"temporaries removed", "is gone and"},
        {"temporary changed", "is not the file that run wrote"},
        {"temporary a link", "is not the file that run wrote"},
        {"moved file replaced", "is not the file that run wrote (it was removed, replaced"},
        {"temporary a fifo", "storage.txt_0.partial is not the file that run wrote"},
        {"temporary a device", "storage.txt_0.partial is not the file that run wrote"},
        {"final name a loop of links", "theta.stk is a link that leads into a loop of links"}};
    for (const Case& c : cases)
    {
        StateSetFixture f;
        f.EarlierRun();
        const std::map<std::string, std::string> whole = f.WholeNewSet();
        f.CommitStoppedAfter(1);  // the grid moved, the stack and the storage content file waiting
        const std::string how = c.how;
        if (how == "temporaries removed")
            for (const char* name : {"theta.stk.partial", "storage.txt_0.partial"}) fs::remove(f.Path(name));
        if (how == "temporary changed") f.dir.Write("storage.txt_0.partial", "[snow_model]\n2\n");
        if (how == "temporary a link")
        {
            f.dir.Write("copy", whole.at("storage.txt_0"));
            fs::remove(f.Path("storage.txt_0.partial"));
            fs::create_symlink("copy", f.Path("storage.txt_0.partial"));
        }
        if (how == "moved file replaced") f.dir.Write("gwst.asc", "A BACKUP\n");
        const std::string node = f.Path("storage.txt_0.partial");
        if (how == "temporary a fifo" || how == "temporary a device") fs::remove(node);
        if (how == "temporary a fifo")
        {
            ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0);
        }
        if (how == "temporary a device" && ::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            continue;  // no device node may be made here
        if (how == "final name a loop of links")
        {
            fs::remove(f.Path("theta.stk"));
            fs::create_symlink("theta.stk", f.Path("theta.stk"));
        }
        const std::map<std::string, std::string> before = f.Folder();
        const stateset::InterruptedCommit found = stateset::FinishInterruptedCommit(f.dir.Path(), nullptr);
        EXPECT_EQ(found.outcome, stateset::InterruptedCommit::Outcome::kRefused) << how;
        EXPECT_NE(found.problem.find(c.problem), std::string::npos) << how << ": " << found.problem;
        EXPECT_TRUE(f.Folder() == before) << how;
        EXPECT_TRUE(f.Exists("state_set.commit")) << how;
        EXPECT_TRUE(how == "temporary a fifo"             ? fs::is_fifo(node)
                    : how == "temporary a device"         ? fs::is_character_file(node)
                    : how == "final name a loop of links" ? fs::is_symlink(f.Path("theta.stk"))
                                                          : true)
            << how;
    }
}

// The date of the states goes with the record to the run that finishes it.
TEST(CommitRecord, TheStatesDateReachesTheRunThatFinishesTheMoves)
{
    StateSetFixture f;
    f.WholeNewSet();
    f.set.SetStatesDate(stateset::StatesDate{2005, 1, 2, 24, true});
    f.CommitStoppedAfter(2);
    const stateset::InterruptedCommit found = stateset::FinishInterruptedCommit(f.dir.Path(), nullptr);
    ASSERT_EQ(found.outcome, stateset::InterruptedCommit::Outcome::kFinished) << found.problem;
    EXPECT_TRUE(found.states.known);
    EXPECT_EQ(stateset::DateText(found.states), "2.1.2005, 24 h");
}

// Without an open set (a module on its own) every write goes to its final name.
TEST(StateSet, WithoutAnOpenSetTheStatesGoStraightToTheirNames)
{
    StateSetFixture f;
    f.EarlierRun();
    const int groundwater = f.Register("gwst.asc", 3, f.NewGrid(1.5));
    f.AtTheRunsEnd();
    f.obj.UpdateStatisticGrids(groundwater, true, false);
    ASSERT_TRUE(f.WriteStorage(false));
    EXPECT_NE(f.dir.Read("gwst.asc").find("ncols"), std::string::npos);
    EXPECT_EQ(f.dir.Read("storage.txt_0"), "[snow_model]\n1 (number of subasins)\n");
    EXPECT_FALSE(f.Exists("gwst.asc.partial"));
}

// After a step that is not the last, the states of now are written under the
// names the run's end would give them, through the objects that write them
// each step; grids of other write codes are left alone.
TEST(StateSet, TheStatesOfNowAreWrittenAsAtTheRunsEnd)
{
    StateSetFixture f;
    f.set.Open();
    const int groundwater = f.Register("gwst.asc", 3, f.NewGrid(1.5));
    const int daily = f.Register("snow.asc", 5, f.NewGrid(4.0));      // date-stamped, plain copy at the end
    const int everyStep = f.Register("rain.asc", 1, f.NewGrid(2.0));  // no state
    const int theta = f.RegisterStack("theta.stk", 3, 0.25);
    for (int index : {groundwater, daily, everyStep}) f.obj.UpdateStatisticGrids(index, true, false);
    f.obj.WriteRegisteredGrid(theta);
    for (const char* name : {"gwst.asc", "theta.stk", "snow.asc"}) ASSERT_FALSE(f.Exists(name)) << name;
    fs::remove(f.Path("rain.asc"));

    WriteEndOfRunStates(f.store.data(), kGridStoreSize);
    EXPECT_EQ(f.set.Members(),
              (std::vector<std::string>{f.Path("gwst.asc"), f.Path("snow.asc"), f.Path("theta.stk")}));
    const stateset::CommitResult committed = f.set.Commit(f.dir.Path(), "");
    ASSERT_TRUE(committed.whole) << committed.failed;
    EXPECT_NE(f.dir.Read("gwst.asc").find("1.5\t1.5\t1.5"), std::string::npos);
    EXPECT_NE(f.dir.Read("snow.asc").find("4\t4\t4"), std::string::npos);
    EXPECT_EQ(f.dir.Read("theta.stk").rfind("stack_ncols", 0), 0u);
    EXPECT_FALSE(f.Exists("rain.asc"));
}

// A table whose rows cannot be written ends the run with its code once: the
// rows leave the buffer, so that the release and a destructor that finish
// the table do not fail on them again.
TEST(StatisticsTableOnAFullDevice, FailsOnceAndFinishesQuietly)
{
    ScratchDir dir;
    TORVI_FULL_DEVICE_OR_SKIP(dir.File("full_device"));
    std::ostringstream screen;
    DiagnosticsLog log(dir.File("diag.xml"), 4, screen);
    std::vector<ZoneRecord> zones(2);
    zones[1].f(3) = 11;
    zones[1].f(4) = 1;
    ZoneRecord* pointer = zones.data();
    int error = 0;
    std::string name = "qd.stat";
    zonalstatistic table(&error, &log, nullptr, 0, 0, &pointer, 1, 2001, 3, name, dir.Path() + "/", 0,
                         nullptr);
    ASSERT_EQ(error, 0);
    std::vector<StatisticsRecord> records(200);
    table.WriteStatHeader("direct runoff", "soil", records.data(), 200);
    fs::remove(name);
    fs::create_symlink(dir.File("full_device"), name);
    for (int step = 1; step <= 2; ++step)
    {
        table.ResetZoneSums();
        table.AddZoneValue(1, 1, 1, 0.5, 1.0);
        table.EndStatStep(StepDate{24, step, 1, 2020});
    }
    EXPECT_EQ(torvi_test::CodeOf([&] { table.FlushStatBuffer(); }), 16);
    EXPECT_EQ(torvi_test::CodeOf([&] { table.FlushStatBuffer(); }), 0);
    EXPECT_EQ(torvi_test::CodeOf([&] { table.FinishStatistics(); }), 0);
    EXPECT_EQ(torvi_test::CountOf(screen.str(), "cannot close " + name), 1u) << screen.str();
}
}  // namespace
