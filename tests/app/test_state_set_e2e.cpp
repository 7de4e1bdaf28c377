// What a failed run of torvi-richards leaves of the states a warm start
// reads: a soil model's statistics table failing at the end of the run ends
// with its code and a closed diagnostics file (no abort); an earlier run's
// storage content file moved aside by a second failure does not replace the
// first copy; a set-up that fails before the storage content file is named
// and the Ctrl-C answer "cancel now" leave the output folder as it was and
// say so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
namespace fs = std::filesystem;

class RichardsStateSetRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
        dir_.Write("output/storage.txt_0", "EARLIER RUN\n");
    }
    // The example from 1 January to `endDay` January.
    std::string Days(int endDay) const
    {
        ControlText text(example_);
        text.Section("model_time", apptest::ModelTime(1, 1, endDay, 1));
        return text.Text();
    }
    RunResult Run(const std::string& control, RunOptions o = RunOptions()) const
    {
        dir_.Write("run.ctl", control);
        o.killAfterSeconds = 300;
        return RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path(), o);
    }
    void LinkToFullDevice(const std::string& name) const
    {
        fs::remove(dir_.File(name));
        fs::create_symlink("/dev/full", dir_.File(name));
    }

    ScratchDir dir_;
    std::string example_;
};

class RichardsSoilTableAtTheEnd : public RichardsStateSetRun,
                                  public ::testing::WithParamInterface<const char*>
{
};

// The table's header is written at the set-up; while the first step's output
// waits at the land-use grid (a FIFO), the table is put on a full device, so
// that its rows fail at the end of the run. The run ends with the table's
// code, the states of its end still put in place, and a complete
// diagnostics file.
TEST_P(RichardsSoilTableAtTheEnd, EndsWithItsCodeAndAClosedDiagnosticsFile)
{
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string table = std::string("output/") + GetParam();
    ASSERT_EQ(::mkfifo(dir_.File("output/landuse_codes.asc").c_str(), 0600), 0);
    RunOptions o;
    bool held = false;
    o.alongside = [&](int pid)
    {
        held = torvi_test::WhileWaitingAtFifo(pid, dir_.File("output/landuse_codes.asc"), 120,
                                              [&] { LinkToFullDevice(table); });
    };
    const RunResult r = Run(Days(1), o);
    ASSERT_TRUE(held) << r.out;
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
// table on a full device at the set-up): each moves the storage content file
// it finds aside, the second under a name of its own, so that both earlier
// copies are kept.
TEST_F(RichardsStateSetRun, TwoFailuresInARowKeepBothEarlierCopies)
{
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    LinkToFullDevice("output/reservoir_12.out");
    torvi_test::ExpectEndedWith(
        Run(Days(2)), 37,
        {"the run ends with code 37 during its set-up; the storage content file "
         "output/storage.txt_0 was not written; the file of that name from an earlier "
         "run was renamed output/storage.txt_0.earlier_run\n"},
        dir_.Path());
    dir_.Write("output/storage.txt_0", "THE RUN BEFORE\n");
    torvi_test::ExpectEndedWith(
        Run(Days(2)), 37,
        {"the run ends with code 37 during its set-up; the storage content file "
         "output/storage.txt_0 was not written; the file of that name from an earlier "
         "run was renamed output/storage.txt_0.earlier_run_2\n"},
        dir_.Path());
    EXPECT_EQ(dir_.Read("output/storage.txt_0.earlier_run"), "EARLIER RUN\n");
    EXPECT_EQ(dir_.Read("output/storage.txt_0.earlier_run_2"), "THE RUN BEFORE\n");
    EXPECT_FALSE(fs::exists(dir_.File("output/storage.txt_0")));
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
         "content file was read: the files of the output folder are left as they were",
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
    torvi_test::ExpectInOrder(r.out, {"program manually killed by pressing Ctrl-C and selecting 2!\n",
                                      "the run is cancelled without saving: no storage content file or state "
                                      "grid of it is written, and the files of the output folder are left as "
                                      "they were\n"});
    EXPECT_EQ(dir_.Read("output/storage.txt_0"), "EARLIER RUN\n");
    EXPECT_FALSE(fs::exists(dir_.File("output/storage.txt_0.earlier_run")));
}
}  // namespace
