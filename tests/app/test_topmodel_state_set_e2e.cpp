// What a failed run of torvi-topmodel leaves of the states a warm start
// reads: a soil model's statistics table failing at the end of the run ends
// with its code and a closed diagnostics file (no abort); two failures in a
// row keep both earlier copies of the storage content file; the storage
// content file failing at the teardown of an in-place chain leaves the
// states the run started from; a set-up that fails before the storage
// content file is named leaves the output folder as it was and says so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
namespace fs = std::filesystem;

class TopmodelStateSetRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyTopmodelExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
        dir_.Write("output/storage.txt", "EARLIER RUN\n");
    }
    // The example from `startDay` to `endDay` of January 2020; `warm` starts
    // from the states in the input folder.
    std::string Days(int startDay, int endDay, bool warm) const
    {
        ControlText t(example_);
        t.Section("model_time", "24\n" + std::to_string(startDay) + "\n1\n2020\n24\n" +
                                    std::to_string(endDay) + "\n1\n2020");
        if (warm)
            t.Replace("0          read flag of the storage grids and section",
                      "1          read flag of the storage grids and section");
        return t.Text();
    }
    RunResult Run(const std::string& control, RunOptions o = RunOptions()) const
    {
        dir_.Write("run.ctl", control);
        o.killAfterSeconds = 300;
        return RunProgram(TORVI_TOPMODEL_EXE, {"run.ctl"}, dir_.Path(), o);
    }
    void LinkToFullDevice(const std::string& name) const
    {
        fs::remove(dir_.File(name));
        fs::create_symlink("/dev/full", dir_.File(name));
    }

    ScratchDir dir_;
    std::string example_;
};

class TopmodelSoilTableAtTheEnd : public TopmodelStateSetRun,
                                  public ::testing::WithParamInterface<const char*>
{
};

// The table's header is written at the set-up; while the first step's output
// waits at the land-use grid (a FIFO), the table is put on a full device.
TEST_P(TopmodelSoilTableAtTheEnd, EndsWithItsCodeAndAClosedDiagnosticsFile)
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
    const RunResult r = Run(Days(1, 1, false), o);
    ASSERT_TRUE(held) << r.out;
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

TEST_F(TopmodelStateSetRun, TwoFailuresInARowKeepBothEarlierCopies)
{
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    LinkToFullDevice("output/reservoir_12.out");
    torvi_test::ExpectEndedWith(Run(Days(1, 2, false)), 37, {"output/storage.txt.earlier_run\n"},
                                dir_.Path());
    dir_.Write("output/storage.txt", "THE RUN BEFORE\n");
    torvi_test::ExpectEndedWith(Run(Days(1, 2, false)), 37, {"output/storage.txt.earlier_run_2\n"},
                                dir_.Path());
    EXPECT_EQ(dir_.Read("output/storage.txt.earlier_run"), "EARLIER RUN\n");
    EXPECT_EQ(dir_.Read("output/storage.txt.earlier_run_2"), "THE RUN BEFORE\n");
}

// An in-place chain (input and output folder both output/): the storage
// content file failing at the teardown leaves the folder's states byte for
// byte as the run found them.
TEST_F(TopmodelStateSetRun, InPlaceChainWhoseTeardownFailsKeepsTheStatesItStartedFrom)
{
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::string text = Days(1, 1, false);
    ASSERT_EQ(Run(text).exitStatus, 0);
    std::map<std::string, std::string> start;
    for (const auto& entry : fs::directory_iterator(dir_.File("output")))
        start[entry.path().filename().string()] = dir_.Read("output/" + entry.path().filename().string());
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
    LinkToFullDevice("output/storage.txt.partial");
    torvi_test::ExpectEndedWith(Run(text), 18,
                                {"the states at the end of the run could not be saved whole, so none of them "
                                 "was put in place: the output folder still holds the earlier states as they "
                                 "were (the storage content file output/storage.txt is the one this run "
                                 "started from)\n"},
                                dir_.Path());
    for (const char* name : {"storage.txt", "suz.asc", "sif.asc", "snowstorage_solid.asc"})
        EXPECT_TRUE(dir_.Read(std::string("output/") + name) == start[name]) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.File("output/storage.txt.partial"))));
}

TEST_F(TopmodelStateSetRun, SetUpFailureBeforeTheStorageFileIsNamedLeavesTheFolderAsItWas)
{
    fs::remove(dir_.File("grids/soil.asc"));
    torvi_test::ExpectEndedWith(
        Run(Days(1, 2, false)), 21,
        {"the run ends with code 21 during its set-up, before the name of its storage "
         "content file was read: the files of the output folder are left as they were"},
        dir_.Path());
    EXPECT_EQ(dir_.Read("output/storage.txt"), "EARLIER RUN\n");
    EXPECT_FALSE(fs::exists(dir_.File("output/storage.txt.earlier_run")));
}
}  // namespace
