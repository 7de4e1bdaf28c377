// Runs of torvi-richards on the example (1 to 2 January) with a value that
// would make a state stop being a finite number: a groundwater conductivity
// of 1e308 m/s stops the set-up naming the module and the cell, and no
// output holds nan or inf; an inflow of 1e308 m3/s makes the register of the
// inflow's channel overflow, which stops the step naming the subbasin, the
// element and the step. Neither run writes its storage content file.
#include <gtest/gtest.h>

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

class NonFiniteRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
    }
    RunResult Run() const
    {
        ControlText text(example_);
        text.Section("model_time", apptest::ModelTime(1, 1, 2, 1));
        dir_.Write("run.ctl", text.Text());
        RunOptions o;
        o.killAfterSeconds = 300;
        return RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path(), o);
    }
    // Files of the output folder holding "nan" or "inf" as a word.
    std::vector<std::string> OutputsWithNonFiniteNumbers() const
    {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir_.File("output")))
        {
            const std::string text = dir_.Read("output/" + e.path().filename().string());
            for (const char* word : {"nan", "inf", "NaN", "Inf"})
            {
                const std::size_t at = text.find(word);
                const bool alone = at != std::string::npos &&
                                   (at == 0 || std::string(" \t\n-").find(text[at - 1]) != std::string::npos);
                if (alone) found.push_back(e.path().filename().string());
            }
        }
        return found;
    }

    ScratchDir dir_;
    std::string example_;
};

TEST_F(NonFiniteRun, ConductivityNoAquiferHasStopsTheSetUpNamingModuleAndCell)
{
    // row 30, column 10: a valley cell of the example
    std::vector<std::string> lines = torvi_test::SplitLines(dir_.Read("grids/gw_k_1.asc"));
    std::string row = lines[5 + 30];
    std::size_t at = 0;
    for (int c = 1; c < 10; ++c) at = row.find('\t', at) + 1;
    row.replace(at, row.find('\t', at) - at, "1e308");
    lines[5 + 30] = row;
    std::string grid;
    for (const std::string& l : lines) grid += l + "\n";
    dir_.Write("grids/gw_k_1.asc", grid);

    torvi_test::ExpectEndedWith(
        Run(), 22,
        {"in modul groundwater_flow: grid gw_k_1.asc (gw_k_x_1): the cell in row 30, column "
         "10 holds 1e+308, outside 0 .. 10 m/s, the range of a hydraulic conductivity",
         "Program aborted with exit code 22"},
        dir_.Path());
    EXPECT_TRUE(OutputsWithNonFiniteNumbers().empty());
    EXPECT_FALSE(fs::exists(dir_.File("output/storage.txt_0")));
}

TEST_F(NonFiniteRun, InflowThatOverflowsItsChannelStopsTheStepNamingTheSubbasinAndElement)
{
    std::vector<std::string> lines = torvi_test::SplitLines(dir_.Read("meteo/transfer_inflow.dat"));
    ASSERT_EQ(lines[2].rfind("2020 1 1 24 0.040 ", 0), 0u);
    lines[2] = "2020 1 1 24 1e308 3.0";
    std::string table;
    for (const std::string& l : lines) table += l + "\n";
    dir_.Write("meteo/transfer_inflow.dat", table);

    torvi_test::ExpectEndedWith(
        Run(), 105,
        {"in modul routing_model: subbasin 11: the delay register of the water of the channel of inflow 1 "
         "(value 1) holds inf, not a finite number, after its routing in the step of 1.1.2020, 24 h",
         "Program aborted with exit code 105"},
        dir_.Path());
    EXPECT_TRUE(OutputsWithNonFiniteNumbers().empty());
    EXPECT_FALSE(fs::exists(dir_.File("output/storage.txt_0")));
}
}  // namespace
