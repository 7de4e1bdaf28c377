// torvi-topmodel chained in one folder (its initial states read from the
// folder it writes to): the available soil moisture that the set-up derives
// from the soil table is a state of that folder too, so the chain goes on as
// the same chain in two folders, a failed run leaves that state as it was,
// every retry of a killed run is refused until the chain's next period ran
// (or the record is removed to compute it again), a record of the earlier
// version names the builds that wrote it and its remedy, and a Ctrl-C pressed during the set-up cancels the
// run as "cancel now" with every state as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "state_set_fixture.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
namespace fs = std::filesystem;

// The states a warm start of the example reads.
const char* const kStates[] = {"storage.txt", "sd.asc",    "suz.asc", "sif.asc",
                               "sbia.asc",    "nfkia.asc", "ssp.asc", "soil.$fk"};

// The first line in which two texts differ, both versions of it ("" when
// the texts are the same).
std::string FirstDifference(const std::string& a, const std::string& b)
{
    const std::vector<std::string> x = torvi_test::SplitLines(a), y = torvi_test::SplitLines(b);
    for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i)
    {
        const std::string p = i < x.size() ? x[i] : "(none)", q = i < y.size() ? y[i] : "(none)";
        if (p != q) return "line " + std::to_string(i + 1) + ": " + p + " | " + q;
    }
    return a == b ? "" : "the line ends";
}

class TopmodelInPlaceChain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyTopmodelExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
    }
    // The example from `startDay` to `endDay` of January 2020, reading its
    // grids (and with `warm` its states) from `input`/ and writing to `output`/.
    std::string Text(int startDay, int endDay, bool warm, const std::string& input,
                     const std::string& output) const
    {
        ControlText t = statesettest::TopmodelJanuaryDays(example_, startDay, endDay, warm);
        t.Replace("InitialStateDirectory = grids/", "InitialStateDirectory = " + input + "/")
            .Replace("DefaultOutputDirectory = output/", "DefaultOutputDirectory = " + output + "/");
        return t.Text();
    }
    // `options` follow the control file on the command line.
    RunResult Run(const std::string& name, const std::string& control, RunOptions o = RunOptions(),
                  const std::vector<std::string>& options = {}) const
    {
        dir_.Write(name + ".ctl", control);
        o.killAfterSeconds = 300;
        o.environment.push_back("OMP_NUM_THREADS=1");
        std::vector<std::string> args{name + ".ctl"};
        args.insert(args.end(), options.begin(), options.end());
        return RunProgram(TORVI_TOPMODEL_EXE, args, dir_.Path(), o);
    }
    // A cold run of the first day into `folder`/, which then also holds the
    // catchment's grids: the folder a warm start of the second day reads.
    void FirstDayInto(const std::string& folder) const
    {
        dir_.Write(folder + "/.keep", "");
        const RunResult r = Run(folder + "_first", Text(1, 1, false, "grids", folder));
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        for (const auto& entry : fs::directory_iterator(dir_.File("grids")))
        {
            const fs::path to = dir_.File(folder + "/" + entry.path().filename().string());
            if (!fs::exists(to)) fs::copy_file(entry.path(), to);
        }
    }
    std::map<std::string, std::string> States(const std::string& folder) const
    {
        std::map<std::string, std::string> states;
        for (const char* name : kStates)
        {
            states[name] = dir_.Read(folder + "/" + name);
            EXPECT_FALSE(states[name].empty()) << name;
        }
        return states;
    }
    void ExpectStatesAsTheyWere(const std::string& folder,
                                const std::map<std::string, std::string>& before) const
    {
        for (const auto& state : before)
            EXPECT_TRUE(dir_.Read(folder + "/" + state.first) == state.second) << state.first;
        for (const auto& entry : fs::directory_iterator(dir_.File(folder)))
            EXPECT_NE(entry.path().extension(), ".partial") << entry.path();
    }

    ScratchDir dir_;
    std::string example_;
};

// The second day run in the folder it starts from gives what it gives when
// it writes to a folder of its own: every grid, table and state the same.
// (The set-up wrote the available soil moisture of the soil table over the
// state of that name before the soil model read it: the saturation deficit
// and the discharge of the second day were off.)
TEST_F(TopmodelInPlaceChain, InPlaceWarmStartEqualsTheChainInTwoFolders)
{
    ASSERT_NO_FATAL_FAILURE(FirstDayInto("apart"));
    ASSERT_NO_FATAL_FAILURE(FirstDayInto("inplace"));
    const std::map<std::string, std::string> firstDay = States("inplace");
    dir_.Write("second/.keep", "");
    RunResult r = Run("second", Text(2, 2, true, "apart", "second"));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    // the same control file name: the tables' heads name it
    r = Run("second", Text(2, 2, true, "inplace", "inplace"));
    ASSERT_EQ(r.exitStatus, 0) << r.out;

    std::size_t compared = 0;
    for (const auto& entry : fs::directory_iterator(dir_.File("second")))
    {
        const std::string name = entry.path().filename().string();
        if (name == ".keep") continue;
        EXPECT_EQ(FirstDifference(dir_.Read("inplace/" + name), dir_.Read("second/" + name)), "") << name;
        ++compared;
    }
    EXPECT_GE(compared, 20u);
    // the chain went on: the states are the second day's
    EXPECT_FALSE(dir_.Read("inplace/sd.asc") == firstDay.at("sd.asc"));
}

// The second day of an in-place chain killed before its last move, then
// run twice more (a job retried by its batch system): both retries are
// refused (71) with every state of the second day in place and the record
// keeping their date; a cold start of that day is refused with the same
// remedy; after the record is removed, as the message says, the day is
// computed again on purpose from its own end states (a spin-up). Before,
// the second retry computed the day again without a word.
TEST_F(TopmodelInPlaceChain, EveryRetryOfAKilledRunIsRefusedUntilTheRecordIsRemoved)
{
    ASSERT_NO_FATAL_FAILURE(FirstDayInto("inplace"));
    ASSERT_EQ(
        Run("second", Text(2, 2, true, "inplace", "inplace"), RunOptions(), {"-stopcommit:-1"}).termSignal,
        SIGKILL);
    const char* const remedy =
        "Run next the period that starts with the step after 2.1.2020, 24 h; to compute that period again on "
        "purpose (a spin-up that repeats it from those states, or a cold start), remove "
        "inplace/state_set.commit first";
    std::map<std::string, std::string> secondDay;
    for (int retry = 1; retry <= 2; ++retry)
    {
        torvi_test::ExpectEndedWith(Run("second", Text(2, 2, true, "inplace", "inplace")), 71, {remedy},
                                    dir_.Path());
        if (retry == 1) secondDay = States("inplace");
        ExpectStatesAsTheyWere("inplace", secondDay);
        EXPECT_TRUE(fs::exists(dir_.File("inplace/state_set.commit"))) << retry;
    }
    torvi_test::ExpectEndedWith(Run("second", Text(2, 2, false, "inplace", "inplace")), 71, {remedy},
                                dir_.Path());
    ExpectStatesAsTheyWere("inplace", secondDay);

    fs::remove(dir_.File("inplace/state_set.commit"));
    const RunResult again = Run("second", Text(2, 2, true, "inplace", "inplace"));
    ASSERT_EQ(again.exitStatus, 0) << again.out;
    EXPECT_FALSE(dir_.Read("inplace/sd.asc") == secondDay.at("sd.asc"));
}

// A commit record of the first form, as the earlier version left it when it
// was killed inside its commit: beside a waiting temporary, and with every
// temporary gone (all its moves made). The run is refused (71) with a
// message of its own that says which builds wrote that form and, from the
// temporaries left, whether the move is unfinished (the next run once with
// such a build) or every move was made (the record may be removed); the
// folder stays as it was. Before, the message named "that earlier version"
// without saying which, nor how to tell that the states are whole.
TEST_F(TopmodelInPlaceChain, ARecordOfTheEarlierVersionNamesItsRemedy)
{
    ASSERT_NO_FATAL_FAILURE(FirstDayInto("inplace"));
    const std::string head =
        "a run that was putting its states in place in inplace/ ended before it was done "
        "(inplace/state_set.commit was left), and the record of the move is of the first form, told apart by "
        "its first line \"torvi state set commit\" without a form number (this build's records begin with "
        "\"torvi state set commit 2\" or \"torvi state set commit 3\"): it was written by an earlier build, "
        "whose records listed the files only, without their sizes or checksums, so this build cannot tell "
        "from it whether the states are whole and does not finish the move. ";
    for (const bool waiting : {true, false})
    {
        if (waiting) dir_.Write("inplace/sd.asc.partial", dir_.Read("inplace/sd.asc"));
        dir_.Write("inplace/state_set.commit",
                   "torvi state set commit\nthe states\n2\n6 sd.asc\n7 suz.asc\nend\n");
        const std::map<std::string, std::string> before = States("inplace");
        torvi_test::ExpectEndedWith(
            Run("second", Text(2, 2, true, "inplace", "inplace")), 71,
            {head + (waiting
                         ? "1 of the 2 files it lists still has its temporary beside it (the file's name "
                           "with \".partial\" appended), so the move is unfinished: run the next run of "
                           "the chain once with an earlier build that writes records of that form (a build "
                           "whose records begin with that line alone), which finishes the move; the chain "
                           "then goes on with this build as from the whole set of states. Remove "
                           "inplace/state_set.commit only when the folder's states are known to be whole"
                         : "None of the 2 files it lists has its temporary left beside it (the file's name "
                           "with \".partial\" appended): every move was made, so the folder holds the "
                           "whole set of states unless a temporary was removed by hand since; then remove "
                           "inplace/state_set.commit, and the chain goes on with this build")},
            dir_.Path());
        for (const auto& state : before)
            EXPECT_TRUE(dir_.Read("inplace/" + state.first) == state.second) << waiting;
        EXPECT_EQ(fs::exists(dir_.File("inplace/sd.asc.partial")), waiting);
        EXPECT_TRUE(fs::exists(dir_.File("inplace/state_set.commit")));
        fs::remove(dir_.File("inplace/sd.asc.partial"));
    }
}

// The folder `folder` of the scratch folder made read-only (or writable
// again, `writable`).
void SetWritable(const ScratchDir& dir, const std::string& folder, bool writable)
{
    fs::permissions(dir.File(folder),
                    writable ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec
                             : fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
}

// The states folder of an in-place chain whose second day was killed before
// its last move made read-only (as a shared or archived folder is), and the
// next period run into a folder of its own -- by another user when the test
// runs as root, whom a read-only folder does not stop. While the move is
// unfinished the run is refused (71), saying that it may not finish the move
// and what the user can do; once a retry has finished it, the run reads the
// states and ends 0 with the folder and its record as they were, giving what
// a run from a writable folder gives. Before, that run was refused (71)
// because it could not remove the record, with no remedy.
TEST_F(TopmodelInPlaceChain, AReadOnlyStatesFolderIsReadAndAnUnfinishedMoveThereSaysWhatToDo)
{
    ASSERT_NO_FATAL_FAILURE(FirstDayInto("inplace"));
    ASSERT_EQ(
        Run("second", Text(2, 2, true, "inplace", "inplace"), RunOptions(), {"-stopcommit:-1"}).termSignal,
        SIGKILL);
    RunOptions other;
    SetWritable(dir_, "inplace", false);
    if (::access(dir_.File("inplace").c_str(), W_OK) == 0)
    {
        if (::geteuid() != 0)
        {
            SetWritable(dir_, "inplace", true);
            GTEST_SKIP() << "this test may write in a read-only folder without being root, and has no other "
                            "user to run the program as";
        }
        // nobody, who may read the catchment and write only where all may
        other.userId = 65534;
        fs::permissions(dir_.Path(), fs::perms::all);
    }
    dir_.Write("next/.keep", "");
    fs::permissions(dir_.File("next"), fs::perms::all);
    const auto runNext = [&](const std::string& name)
    {
        // the files every run writes where it runs, made anew
        for (const char* file : {"Torvi_Diag.xml", "modell_0.log", "modell.log"}) fs::remove(dir_.File(file));
        return Run(name, Text(3, 3, true, "inplace", "next"), other);
    };

    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(dir_.File("inplace")))
        before[entry.path().filename().string()] = dir_.Read("inplace/" + entry.path().filename().string());
    const RunResult refused = runNext("third_refused");
    if (refused.exitStatus == 125)
    {
        SetWritable(dir_, "inplace", true);
        GTEST_SKIP() << "the program could not be run as another user (it, or the test's folder, lies "
                        "where that user cannot reach)";
    }
    torvi_test::ExpectEndedWith(
        refused, 71,
        {"a run that was putting its states in place in inplace/ ended before it was done "
         "(inplace/state_set.commit was left), and this run may not finish the move: "
         "inplace/storage.txt.partial cannot be moved over inplace/storage.txt (Permission denied). Every "
         "state that run wrote is whole, those not yet moved under their temporary names (the name with "
         "\".partial\" appended): run once with the right to write in inplace/ (as its owner, or with its "
         "write permission given back), which finishes the move; a warm start from the folder then continues "
         "from those states"},
        dir_.Path());
    for (const auto& [name, text] : before) EXPECT_TRUE(dir_.Read("inplace/" + name) == text) << name;

    SetWritable(dir_, "inplace", true);
    torvi_test::ExpectEndedWith(Run("second", Text(2, 2, true, "inplace", "inplace")), 71,
                                {"the move is finished now (1 of "}, dir_.Path());
    const std::map<std::string, std::string> secondDay = States("inplace");
    const std::string record = dir_.Read("inplace/state_set.commit");
    SetWritable(dir_, "inplace", false);
    const RunResult next = runNext("third");
    SetWritable(dir_, "inplace", true);
    ASSERT_EQ(next.exitStatus, 0) << next.out << next.err;
    EXPECT_EQ(next.out.find("the move is finished"), std::string::npos) << next.out;
    ExpectStatesAsTheyWere("inplace", secondDay);
    EXPECT_EQ(dir_.Read("inplace/state_set.commit"), record);

    dir_.Write("writable/.keep", "");
    ASSERT_EQ(Run("third", Text(3, 3, true, "inplace", "writable")).exitStatus, 0);
    for (const char* name : kStates)
        EXPECT_TRUE(dir_.Read(std::string("next/") + name) == dir_.Read(std::string("writable/") + name))
            << name;
}

struct FailedRunCase
{
    const char* name;
    // in the chain's folder: a temporary's name taken by a folder, or an
    // output made a link to a private full device
    const char* fullFile;
    int code;
    const char* message;
};

class TopmodelFailedInPlaceRun : public TopmodelInPlaceChain,
                                 public ::testing::WithParamInterface<FailedRunCase>
{
};

// A warm start in place that fails -- the storage content file at its end,
// or a table of the soil model at the set-up -- leaves every state the run
// started from byte for byte, the available soil moisture among them.
TEST_P(TopmodelFailedInPlaceRun, LeavesTheAvailableSoilMoistureAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(FirstDayInto("inplace"));
    const std::map<std::string, std::string> before = States("inplace");
    const std::string full = std::string("inplace/") + GetParam().fullFile;
    fs::remove(dir_.File(full));
    // a temporary's name (made afresh by the run) is taken by a folder
    // holding a file, which the run cannot free; another output is put on
    // a full device
    const bool temporary = fs::path(full).extension() == ".partial";
    if (temporary)
    {
        dir_.Write(full + "/not_this_runs", "");
    }
    else
    {
        TORVI_FULL_DEVICE_OR_SKIP(dir_.File("full_device"));
        fs::create_symlink(dir_.File("full_device"), dir_.File(full));
    }
    torvi_test::ExpectEndedWith(Run("second", Text(2, 3, true, "inplace", "inplace")), GetParam().code,
                                {GetParam().message}, dir_.Path());
    if (temporary)
    {
        EXPECT_TRUE(fs::exists(dir_.File(full + "/not_this_runs")));
    }
    fs::remove_all(dir_.File(full));
    ExpectStatesAsTheyWere("inplace", before);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TopmodelFailedInPlaceRun,
    ::testing::Values(
        FailedRunCase{"StorageFileAtTheEnd", "storage.txt.partial", 18,
                      "the states at the end of the run could not be saved whole, so none of them was put in "
                      "place: the output folder still holds the earlier states as they were"},
        FailedRunCase{
            "SoilTableAtTheSetUp", "qd.stat", 16,
            "the run ends with code 16 during its set-up, before the name of its storage content file "
            "was read: the states of the output folder are left as they were"}),
    [](const ::testing::TestParamInfo<FailedRunCase>& info) { return std::string(info.param.name); });

class TopmodelCtrlCDuringTheSetUp : public TopmodelInPlaceChain, public ::testing::WithParamInterface<bool>
{
};

// Ctrl-C during the set-up (no answer on standard input): while the soil
// model writes the head of a table, or right after it (when a read or such a
// head used to give SIGINT its default action, so that the press ended the
// program by the signal). The run is cancelled as with "cancel now": status
// 98, its messages, and every state of the folder as it was.
TEST_P(TopmodelCtrlCDuringTheSetUp, EndsAsCancelNowWithTheStatesAsTheyWere)
{
    const bool duringTheWrite = GetParam();
    ASSERT_NO_FATAL_FAILURE(FirstDayInto("inplace"));
    const std::map<std::string, std::string> before = States("inplace");
    const std::string first = dir_.File("inplace/qd.stat"), later = dir_.File("inplace/sd.stat");
    for (const std::string& fifo : {first, later})
    {
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    RunOptions o;
    bool pressed = false;
    o.alongside = [&](int pid)
    {
        if (duringTheWrite)
            pressed = torvi_test::CtrlCWhileWritingToFifo(pid, first, 120);
        else
            pressed = torvi_test::WhileWaitingAtFifo(pid, first, 120, [] {}) && ::kill(pid, SIGINT) == 0;
        // held at a later head of the set-up until the press has come
        if (!torvi_test::WhileWaitingAtFifo(pid, later, 120, [] {})) pressed = false;
    };
    const RunResult r = Run("second", Text(2, 3, true, "inplace", "inplace"), o);
    ASSERT_TRUE(pressed) << r.out;
    torvi_test::ExpectEndedWith(
        r, 98,
        {"program manually killed by pressing Ctrl-C during the set-up!\n",
         "the run is cancelled without saving: no storage content file or state grid of "
         "it is written, and the states of the output folder are left as they were\n"},
        dir_.Path());
    EXPECT_EQ(r.out.find("choose one of the above options"), std::string::npos) << r.out;
    ExpectStatesAsTheyWere("inplace", before);
}

INSTANTIATE_TEST_SUITE_P(Moments, TopmodelCtrlCDuringTheSetUp, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WhileATableHeadIsWritten"
                                                           : "RightAfterATableHead");
                         });
}  // namespace
