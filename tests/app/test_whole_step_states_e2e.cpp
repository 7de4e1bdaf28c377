// The states torvi-richards leaves when an output fails after a whole step:
// the set it puts in place is the one a run ending at that step writes,
// grid for grid, also for the grids that a module changes after writing them
// within the step (the potential transpiration, served in part by the snow
// cover; the ponding storage of the lake variant).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "kernel/stateset.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
namespace fs = std::filesystem;

struct WholeStepCase
{
    const char* name;
    const char* controlFile;                                   // in the examples folder
    const char* outputFolder;                                  // its DefaultOutputDirectory
    std::vector<std::pair<std::string, std::string>> changes;  // lines of the control file replaced
};

class WholeStepStates : public ::testing::TestWithParam<WholeStepCase>
{
protected:
    void SetUp() override
    {
        torvi_test::CopyExampleCatchment(dir_);
        example_ = torvi_test::ReadTextFile(std::string(TORVI_EXAMPLES_DIR) + "/" + GetParam().controlFile);
        ASSERT_FALSE(example_.empty());
    }
    // The example from 5 January to `endDay` January, its outputs in `out`/.
    RunResult Run(int endDay, const std::string& out, RunOptions o = RunOptions()) const
    {
        ControlText text(example_);
        text.Section("model_time", apptest::ModelTime(5, 1, endDay, 1));
        for (const auto& change : GetParam().changes) text.Replace(change.first, change.second);
        std::string body = text.Text();
        const std::string from = std::string("DefaultOutputDirectory = ") + GetParam().outputFolder;
        const std::size_t at = body.find(from);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) body.replace(at, from.size(), "DefaultOutputDirectory = " + out + "/");
        dir_.Write(out + "/.keep", "");
        dir_.Write(out + ".ctl", body);
        o.killAfterSeconds = 300;
        return RunProgram(TORVI_RICHARDS_EXE, {out + ".ctl"}, dir_.Path(), o);
    }

    ScratchDir dir_;
    std::string example_;
};

// The land-use codes grid fails in the second step, after its routing (put
// on a full device while the first step waits at the soil codes grid, a
// FIFO): the run puts the states of that step in place. The snow that fell
// in the first step has served part of the second step's evapotranspiration
// demand by then. Every grid and stack that the failed run leaves equals that
// of a run ending at that step; their commit record stays, keeping their
// date and the period's end, and the run's last word names them and the
// period to run next. Before, the record was removed and nothing said so;
// and the failed run wrote the tracer stores of irrigation, which no step
// writes and a run ending at that step does not.
TEST_P(WholeStepStates, TheSetAfterAFailedStandardGridIsTheOneARunEndingAtThatStepWrites)
{
    const std::string full = dir_.File("full_device");
    TORVI_FULL_DEVICE_OR_SKIP(full);
    RunResult r = Run(6, "twodays");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    dir_.Write("failed/.keep", "");
    ASSERT_EQ(::mkfifo(dir_.File("failed/soil_codes.asc").c_str(), 0600), 0);
    RunOptions o;
    bool held = false;
    o.alongside = [&](int pid)
    {
        held = torvi_test::WhileWaitingAtFifo(pid, dir_.File("failed/soil_codes.asc"), 120,
                                              [&]
                                              {
                                                  fs::remove(dir_.File("failed/landuse_codes.asc"));
                                                  fs::create_symlink(full,
                                                                     dir_.File("failed/landuse_codes.asc"));
                                              });
    };
    r = Run(8, "failed", o);
    ASSERT_TRUE(held) << r.out;
    torvi_test::ExpectEndedWith(
        r, 18,
        {"write error failed/landuse_codes.asc",
         "the run ends with code 18; the storage content file failed/storage.txt_0 was "
         "written whole, with the model states at the end of the step of 6.1.2020, "
         "24 h\n",
         "the run ended before the end of its period (8.1.2020, 24 h): the states it put in place in failed/ "
         "are those at the end of the step of 6.1.2020, 24 h, and failed/state_set.commit, the record of "
         "their "
         "move, keeps that date. Run next the period that starts with the step after 6.1.2020, 24 h (the "
         "rest "
         "of this period runs to 8.1.2020, 24 h)",
         "Program aborted with exit code 18"},
        dir_.Path());
    // the record keeps the states' date with them, so that only the rest of
    // the period may start from them
    stateset::CommitRecord record;
    ASSERT_TRUE(stateset::ParseCommitRecord(dir_.Read("failed/state_set.commit"), record));
    EXPECT_EQ(stateset::DateText(record.states), "6.1.2020, 24 h");
    EXPECT_EQ(stateset::DateText(record.periodEnd), "8.1.2020, 24 h");
    EXPECT_EQ(record.stepHours, 24);
    std::size_t compared = 0;
    for (const auto& entry : fs::directory_iterator(dir_.File("twodays")))
    {
        const std::string name = entry.path().filename().string();
        const std::string extension = entry.path().extension().string();
        // grids, stacks and the storage content file; the tables are not
        // flushed by a failed run
        if (extension != ".asc" && extension != ".stk" && name != "storage.txt_0") continue;
        // the failed grid (a link to the device), and the standard grids of
        // every step after it, which keep the first step's values
        if (name == "landuse_codes.asc" || name == "soil_codes.asc" || name == "albedo.asc") continue;
        if (!fs::exists(dir_.File("failed/" + name))) continue;
        EXPECT_TRUE(dir_.Read("failed/" + name) == dir_.Read("twodays/" + name)) << name;
        ++compared;
    }
    EXPECT_GE(compared, 10u);
    // and no state that a run ending at that step does not write (a tracer
    // store that its module never writes in a step)
    for (const auto& entry : fs::directory_iterator(dir_.File("failed")))
    {
        const std::string name = entry.path().filename().string();
        const std::string extension = entry.path().extension().string();
        if (extension == ".asc" || extension == ".stk" || extension == ".clg")
        {
            EXPECT_TRUE(fs::exists(dir_.File("twodays/" + name))) << name;
        }
    }
    for (const char* name : {"storage.txt_0", "etp.asc", "etp_Layer_1.asc"})
        EXPECT_TRUE(fs::exists(dir_.File(std::string("failed/") + name))) << name;
}

INSTANTIATE_TEST_SUITE_P(Examples, WholeStepStates,
                         ::testing::Values(WholeStepCase{"Example", "example.ctl", "output/", {}},
                                           WholeStepCase{"Lake",
                                                         "example_lake.ctl",
                                                         "output_lake/",
                                                         {{"pond.asc      ponding_storage\n0",
                                                           "pond.asc      ponding_storage\n3"}}}),
                         [](const ::testing::TestParamInfo<WholeStepCase>& info)
                         { return std::string(info.param.name); });
}  // namespace
