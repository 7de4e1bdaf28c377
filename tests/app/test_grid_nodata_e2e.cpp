// Runs of torvi-richards on the example (1 to 3 January) whose fixed-head
// grid of the aquifer declares a nodata value of its own (-99999, or the
// float nodata value of GIS programs, -3.4028234663852886e+38) in its header
// and its nodata cells: those cells are not fixed, as with -9999, and every
// output equals the run of the shipped grid byte for byte. A fixed-head grid
// whose nodata value lies above the model's is refused naming that value.
#include <gtest/gtest.h>

#include <algorithm>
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

const char* const kFixedHeads = "grids/gw_fixed_head.asc";

// The text with every white-space separated word "-9999" replaced by `nodata`
// (the header's nodata value and the nodata cells), the separators kept.
std::string WithNodata(const std::string& text, const std::string& nodata)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size())
    {
        const std::size_t end = std::min(text.find_first_of(" \t\r\n", i), text.size());
        const std::string word = text.substr(i, end - i);
        out += word == "-9999" ? nodata : word;
        const std::size_t next = std::min(text.find_first_not_of(" \t\r\n", end), text.size());
        out += text.substr(end, next - end);
        i = next;
    }
    return out;
}

class GridNodataRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
        shipped_ = dir_.Read(kFixedHeads);
        ASSERT_NE(shipped_.find("nodata_value\t-9999\n"), std::string::npos);
    }
    // The run of 1 to 3 January with the fixed heads given by `grid`, its
    // outputs written to `out`/ (the control file keeps its name, which the
    // tables' headers show).
    RunResult Run(const std::string& grid, const std::string& out) const
    {
        dir_.Write(kFixedHeads, grid);
        ControlText text(example_);
        text.Section("model_time", apptest::ModelTime(1, 1, 3, 1))
            .Replace("DefaultOutputDirectory = output/", "DefaultOutputDirectory = " + out + "/");
        dir_.Write(out + "/.keep", "");
        dir_.Write("run.ctl", text.Text());
        RunOptions o;
        o.killAfterSeconds = 300;
        return RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path(), o);
    }
    std::vector<std::string> Outputs(const std::string& out) const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.File(out)))
            if (e.path().filename() != ".keep") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDir dir_;
    std::string example_, shipped_;
};

TEST_F(GridNodataRun, FixedHeadsWithTheGridsOwnNodataValueRunAsWithTheModels)
{
    RunResult r = Run(shipped_, "shipped");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const std::vector<std::string> names = Outputs("shipped");
    ASSERT_GT(names.size(), 50u);
    for (const char* nodata : {"-99999", "-3.4028234663852886e+38"})
    {
        SCOPED_TRACE(nodata);
        const std::string grid = WithNodata(shipped_, nodata);
        ASSERT_NE(grid.find(std::string("nodata_value\t") + nodata + "\n"), std::string::npos);
        const std::string out = nodata[3] == '9' ? "lower" : "float";
        r = Run(grid, out);
        // before, 1,512 cells held fixed heads of -99999 m, and -3.4e38 m
        // was refused as a head no aquifer has
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        EXPECT_EQ(Outputs(out), names);
        int shown = 0;
        for (const std::string& name : names)
            if (dir_.Read(out + "/" + name) != dir_.Read("shipped/" + name) && shown++ < 5)
                ADD_FAILURE() << name << " differs from the run with the nodata value -9999";
    }
}

TEST_F(GridNodataRun, AFixedHeadGridWhoseNodataValueLiesAboveTheModelsIsRefusedNamingIt)
{
    const RunResult r = Run(WithNodata(shipped_, "-1"), "above");
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.exitStatus, 24) << said;
    EXPECT_NE(said.find("gw_fixed_head.asc has not the specified grid measures"), std::string::npos) << said;
    EXPECT_NE(said.find("nodata value: the file declares -1, the model -9999; a file's nodata value must "
                        "not lie above the model's, or its nodata cells would be read as data"),
              std::string::npos)
        << said;
}
}  // namespace
