// What torvi-richards does with the things around its states that it does
// not own: a state linked to a device node or a FIFO is written through and
// the node stays what it is; one linked to a FIFO without a reader, a
// socket, a loop of links or too long a chain of links fails naming it; a
// temporary's name planted as a link leaves the link's target as it was; a
// commit record that names a file outside its folder, or whose temporaries
// were removed after a kill, is refused with the folder as it was; every
// retry of a run killed while it put its states in place is refused instead
// of computing its period twice, and the chain then goes on exactly; a
// -stopcommit: that is not a whole number is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "kernel/stateset.h"
#include "state_set_fixture.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunOptions;
using torvi_test::RunResult;

namespace
{
namespace fs = std::filesystem;

class RichardsStateSafety : public statesettest::StateSetRun
{
protected:
    RichardsStateSafety() : StateSetRun(statesettest::Richards()) {}

    // The example from `startDay` to `endDay` January with every state
    // written at the end, into output/ or, `inPlace`, into grids/ (its
    // input and output folder); `warm` starts from the states there.
    std::string StatesRun(int startDay, int endDay, bool warm, bool inPlace) const
    {
        ControlText text(example_);
        text.Section("model_time", apptest::ModelTime(startDay, 1, endDay, 1));
        if (inPlace) text.Replace("DefaultOutputDirectory = output/", "DefaultOutputDirectory = grids/");
        return statesettest::RichardsStates(text, warm).Text();
    }
    static RunOptions OneThread()
    {
        RunOptions o;
        o.environment = {"OMP_NUM_THREADS=1"};
        return o;
    }
    // The chain's control texts (see the fixture).
    ChainText Chain() const { return RichardsChain(); }
};

// True while the process `pid` has not ended (a zombie has ended).
bool Running(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A state stack linked to a device node (a copy of the null device made in
// the scratch folder), a state grid linked to a FIFO (its reader held open
// by the test) and a temporary's name planted as a link to a file of the
// catchment: the run ends 0, the device and the FIFO stay what they were
// (the grid read from the FIFO), the planted link's target is unchanged,
// and the other states are in place. Before, each node became a plain file
// and the planted link's target got the state.
TEST_F(RichardsStateSafety, StatesLinkedToADeviceOrAFifoLeaveTheNodesAndAPlantedLinkItsTarget)
{
    dir_.Write("nodes/victim.txt", "NOT A STATE\n");
    const bool device = ::mknod(dir_.File("nodes/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (device) fs::create_symlink("../nodes/null", dir_.File("output/theta.stk"));
    ASSERT_EQ(::mkfifo(dir_.File("nodes/gwlevel").c_str(), 0600), 0);
    fs::create_symlink("../nodes/gwlevel", dir_.File("output/gwlevel.asc"));
    fs::create_symlink("../nodes/victim.txt", dir_.File("output/hh.stk.partial"));
    const int reader = ::open(dir_.File("nodes/gwlevel").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::size_t fromFifo = 0;
    RunOptions o;
    o.alongside = [&](int pid)
    {
        char buffer[65536];
        while (Running(pid))
        {
            pollfd p{reader, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t got = ::read(reader, buffer, sizeof buffer);
            if (got > 0) fromFifo += static_cast<std::size_t>(got);
        }
    };
    const RunResult r = Run(StatesRun(1, 1, false, false), o);
    ::close(reader);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_fifo(dir_.File("nodes/gwlevel")));
    EXPECT_TRUE(fs::is_symlink(dir_.File("output/gwlevel.asc")));
    EXPECT_GT(fromFifo, 0u);
    EXPECT_EQ(dir_.Read("nodes/victim.txt"), "NOT A STATE\n");
    EXPECT_FALSE(fs::is_symlink(dir_.File("output/hh.stk")));
    EXPECT_EQ(dir_.Read("output/hh.stk").empty(), false);
    EXPECT_EQ(dir_.Read(Storage()).rfind("[routing_model]\n", 0), 0u);
    for (const auto& entry : fs::directory_iterator(dir_.File("output")))
        EXPECT_NE(entry.path().extension(), ".partial") << entry.path();
    for (const auto& entry : fs::directory_iterator(dir_.File("nodes")))
        EXPECT_NE(entry.path().extension(), ".partial") << entry.path();
    if (!device) GTEST_SKIP() << "no device node may be made here (mknod refused); the FIFO was checked";
    EXPECT_TRUE(fs::is_character_file(dir_.File("nodes/null")));
}

// Runs `control` (as run.ctl) in `dir` on one thread with a watchdog of a
// minute, so that a run waiting at a FIFO for ever ends the test instead.
RunResult RunWatchedAtNodes(const torvi_test::ScratchDir& dir, const std::string& control)
{
    dir.Write("run.ctl", control);
    RunOptions o;
    o.environment = {"OMP_NUM_THREADS=1"};
    o.killAfterSeconds = 60;
    return torvi_test::RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir.Path(), o);
}

// A state grid linked to a FIFO that no program reads, to a unix socket,
// into a loop of links in another folder, or to the first link of a chain of
// more links than the system follows (45, ending at a plain file): the run
// ends 26 at once, naming the FIFO, the socket or the link and saying which
// of loop and chain it is, the earlier storage content file is kept, and
// the nodes and links stay what they were with nothing written beside them.
// Before, the run waited for a reader for ever in its last step (ended here
// by the watchdog), the loop's link was replaced by a plain file holding the
// state, exit 0, the socket was named by the system's reason only, and the
// chain was called a loop.
TEST_F(RichardsStateSafety, AStateAtAFifoWithoutAReaderASocketOrLinksNotFollowedFailsNamingIt)
{
    constexpr int kChainLinks = 45;
    struct Case
    {
        const char* node;
        const char* reason;
        std::string why;
        std::size_t inNodes;
    };
    const Case cases[] = {
        {"fifo", "No such device or address",
         "output/gwlevel.asc leads to the FIFO nodes/gwlevel, which no program reads: a state is written "
         "into a FIFO only while a program reads it",
         1},
        {"socket", "No such device or address",
         "output/gwlevel.asc leads to the unix socket nodes/gwlevel, which cannot be opened as a file: a "
         "state "
         "is never written into a socket",
         1},
        {"loop", "Too many levels of symbolic links",
         "output/gwlevel.asc is a link that leads into a loop of links, so there is no file to hold the "
         "state",
         2},
        {"chain", "Too many levels of symbolic links",
         "output/gwlevel.asc is the first link of a chain of more links than the system follows (40), so the "
         "file at its end cannot be reached to hold the state: link the name to that file through fewer "
         "links",
         kChainLinks + 1}};
    for (const Case& c : cases)
    {
        const std::string node = c.node;
        fs::remove_all(dir_.File("nodes"));
        fs::create_directory(dir_.File("nodes"));
        if (node == "fifo")
        {
            ASSERT_EQ(::mkfifo(dir_.File("nodes/gwlevel").c_str(), 0600), 0);
        }
        if (node == "socket")
        {
            const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(sock, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = dir_.File("nodes/gwlevel");
            ASSERT_LT(path.size(), sizeof address.sun_path);
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            ::close(sock);
        }
        if (node == "loop")
        {
            fs::create_symlink("gwlevel_b", dir_.File("nodes/gwlevel"));
            fs::create_symlink("gwlevel", dir_.File("nodes/gwlevel_b"));
        }
        if (node == "chain")
        {
            dir_.Write("nodes/end.asc", "NOT A STATE\n");
            for (int k = 0; k + 1 < kChainLinks; ++k)
                fs::create_symlink("link" + std::to_string(k + 1),
                                   dir_.File(k == 0 ? "nodes/gwlevel" : "nodes/link" + std::to_string(k)));
            fs::create_symlink("end.asc", dir_.File("nodes/link" + std::to_string(kChainLinks - 1)));
        }
        fs::remove(dir_.File("output/gwlevel.asc"));
        fs::create_symlink("../nodes/gwlevel", dir_.File("output/gwlevel.asc"));
        torvi_test::ExpectEndedWith(
            RunWatchedAtNodes(dir_, StatesRun(1, 1, false, false)), 26,
            {std::string("error creating output/gwlevel.asc for writing in text mode. (") + c.reason, c.why,
             "the run ends with code 26 inside a time step, before its states were those of a whole step, "
             "so none of them was put in place: the output folder still holds the earlier states as they "
             "were"},
            dir_.Path());
        EXPECT_EQ(dir_.Read(Storage()), "EARLIER RUN\n") << node;
        EXPECT_TRUE(fs::is_symlink(dir_.File("output/gwlevel.asc"))) << node;
        std::size_t inNodes = 0;
        for (const auto& entry : fs::directory_iterator(dir_.File("nodes")))
        {
            ++inNodes;
            const std::string name = entry.path().filename().string();
            const fs::file_status status = fs::symlink_status(entry.path());
            EXPECT_TRUE(node == "fifo"      ? fs::is_fifo(status)
                        : node == "socket"  ? fs::is_socket(status)
                        : name == "end.asc" ? fs::is_regular_file(status)
                                            : fs::is_symlink(status))
                << node << ": " << name;
        }
        EXPECT_EQ(inNodes, c.inNodes) << node;
        if (node == "chain")
        {
            EXPECT_EQ(dir_.Read("nodes/end.asc"), "NOT A STATE\n");
        }
        for (const auto& entry : fs::directory_iterator(dir_.File("output")))
            EXPECT_NE(entry.path().extension(), ".partial") << entry.path();
    }
}

// A commit record beside an in-place chain's states whose waiting
// temporary is a FIFO that no program writes, or a device node (private
// nodes of the scratch folder): the next run is refused (71) at its set-up
// without waiting, the node and every state as they were. Before, the
// FIFO's opening made the set-up wait for ever (ended here by the
// watchdog).
TEST_F(RichardsStateSafety, ARecordWaitingOnAFifoOrADeviceIsRefusedWithoutWaiting)
{
    ASSERT_EQ(Run(StatesRun(1, 1, false, true), OneThread()).exitStatus, 0);
    for (const std::string node : {"fifo", "device"})
    {
        const std::string temporary = dir_.File("grids/gwlevel.asc.partial");
        fs::remove(temporary);
        if (node == "fifo")
        {
            ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
        }
        if (node == "device" && ::mknod(temporary.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) continue;
        dir_.Write("grids/state_set.commit",
                   "torvi state set commit 2\nthe states\nstates 2020 1 1 24\n1\n12 00000000000000ff 11 "
                   "gwlevel.asc\nend\n");
        const std::map<std::string, std::string> before = Files("grids");
        torvi_test::ExpectEndedWith(RunWatchedAtNodes(dir_, StatesRun(2, 2, true, true)), 71,
                                    {"the move cannot be finished: grids/gwlevel.asc.partial is not the file "
                                     "that run wrote (it is not a plain file"},
                                    dir_.Path());
        EXPECT_TRUE(Files("grids") == before) << node;
        EXPECT_TRUE(node == "fifo" ? fs::is_fifo(temporary) : fs::is_character_file(temporary)) << node;
    }
    fs::remove(dir_.File("grids/gwlevel.asc.partial"));
}

// A commit record beside the states that names a file outside its folder
// -- by "..", by its absolute name -- or the folder itself, with a temporary
// beside the named file, in the record's form and in the earlier one: the
// run is refused (71) before it reads a state, naming the file (also in
// the earlier form, which this version does not finish), and the outside
// file, the temporary, the record and the folder stay as they were. Before,
// the earlier form moved the temporary over the outside file and the run
// went on.
TEST_F(RichardsStateSafety, ARecordNamingAFileOutsideItsFolderIsRefused)
{
    ASSERT_EQ(Run(StatesRun(1, 1, false, true), OneThread()).exitStatus, 0);
    dir_.Write("outside/victim", "NOT A STATE\n");
    dir_.Write("outside/victim.partial", "WRITTEN OVER IT\n");
    unsigned long long size = 0, sum = 0;
    ASSERT_TRUE(stateset::FileChecksum(dir_.File("outside/victim.partial"), size, sum));
    for (const std::string& name :
         {std::string("../outside/victim"), dir_.File("outside/victim"), std::string(".")})
        for (bool earlierForm : {false, true})
        {
            char line[96];
            std::snprintf(line, sizeof line, "%llu %016llx %zu ", size, sum, name.size());
            const std::string record = earlierForm
                                           ? "torvi state set commit\nthe states\n1\n" +
                                                 std::to_string(name.size()) + " " + name + "\nend\n"
                                           : "torvi state set commit 2\nthe states\nstates 2020 1 1 24\n1\n" +
                                                 std::string(line) + name + "\nend\n";
            dir_.Write("grids/state_set.commit", record);
            const std::map<std::string, std::string> before = Files("grids");
            const RunResult r = Run(StatesRun(2, 2, true, true), OneThread());
            torvi_test::ExpectEndedWith(
                r, 71, {"the record names \"" + name + "\", which is not a file of the folder grids/"},
                dir_.Path());
            EXPECT_EQ(dir_.Read("outside/victim"), "NOT A STATE\n") << name;
            EXPECT_EQ(dir_.Read("outside/victim.partial"), "WRITTEN OVER IT\n") << name;
            EXPECT_TRUE(Files("grids") == before) << name;
        }
}

// After a run of an in-place chain killed after its first move, the
// temporaries are removed (a tidy-up): the next run cannot tell the states
// from a mix and is refused (71), the folder as it was. Before, it said that
// the move was finished (0 files moved) and ran on from a mix.
TEST_F(RichardsStateSafety, TemporariesRemovedAfterAKillAreRefused)
{
    ASSERT_EQ(Run(StatesRun(1, 1, false, true), OneThread()).exitStatus, 0);
    ASSERT_EQ(Run(StatesRun(2, 2, true, true), OneThread(), "1").termSignal, SIGKILL);
    for (const auto& entry : fs::directory_iterator(dir_.File("grids")))
        if (entry.path().extension() == ".partial") fs::remove(entry.path());
    const std::map<std::string, std::string> before = Files("grids");
    torvi_test::ExpectEndedWith(Run(StatesRun(3, 3, true, true), OneThread()), 71,
                                {"the move cannot be finished: ", ".partial is gone and grids/",
                                 " is not the file that run wrote (it was removed, replaced or changed)",
                                 "The folder may hold a mix of the states of two runs"},
                                dir_.Path());
    EXPECT_TRUE(Files("grids") == before);
}

// An in-place chain whose second day is killed before its last move: every
// retry is refused until the chain's next period has put its states in
// place (see the fixture), whatever that period did before. Before, the
// record went at the set-up of any run of the next period, so that a retry
// after that period failed, was killed or wrote elsewhere computed the
// second day again from its own end states; every retry repeated that the
// move was finished now.
TEST_F(RichardsStateSafety, TheRetryOfAKilledRunIsRefusedAndTheChainGoesOnExactly)
{
    ExpectRetriesRefusedUntilTheNextPeriodPutsItsStatesInPlace(Chain());
}

// States put in place by a next period cancelled with the Ctrl-C answer
// "cancel with next interval" keep their date (see the fixture), after a
// killed and retried W and after a whole one. Before, their commit removed
// the record, the run ended "o.k." with no word of their date, and W
// retried and N run again both ended 0 computing from them.
TEST_F(RichardsStateSafety, StatesLeftByACancelledRunKeepTheirDateAfterAKilledRun)
{
    ExpectStatesLeftBeforeThePeriodsEndKeepTheirDate(Chain(), true);
}

TEST_F(RichardsStateSafety, StatesLeftByACancelledRunKeepTheirDateAfterAWholeRun)
{
    ExpectStatesLeftBeforeThePeriodsEndKeepTheirDate(Chain(), false);
}

// The record of a killed run outlives a next period whose commit fails at
// any flush (see the fixture). Before, the folder failing to flush just
// after the new record removed the record, and W's retry ended 0.
TEST_F(RichardsStateSafety, AFailedFlushOfTheNextPeriodKeepsTheRetryOfAKilledRunRefused)
{
    ExpectAFailedFlushKeepsTheRetryRefused(Chain());
}

// -stopcommit: (and -failflush:) followed by anything but a whole number is
// refused as an option that is not understood, before any run. Before, it was read as 0
// and the run ended itself at its first move.
TEST_F(RichardsStateSafety, AStopCommitThatIsNotAWholeNumberIsRefused)
{
    const RunResult r = Run(StatesRun(1, 1, false, false), RunOptions(), "abc");
    torvi_test::ExpectEndedWith(
        r, 2,
        {"the option -stopcommit:abc is not understood: it takes a whole number of moves after its colon"},
        dir_.Path());
    EXPECT_EQ(dir_.Read(Storage()), "EARLIER RUN\n");
    torvi_test::ExpectEndedWith(
        RunWithOptions(StatesRun(1, 1, false, false), {"-failflush:2x"}, RunOptions()), 2,
        {"the option -failflush:2x is not understood: it takes a whole number of flushes after its colon"},
        dir_.Path());
    EXPECT_EQ(dir_.Read(Storage()), "EARLIER RUN\n");
}
}  // namespace
