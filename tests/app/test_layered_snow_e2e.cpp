// End-to-end run of the example catchment over winter days with soil heat
// and the layered snow pack: the snow model's solid storage and the solid
// water of the pack (level 0 of the "SnowWaterEquivalentSolid" stack), both
// written date-stamped every step, agree at every step and every cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace fs = std::filesystem;

namespace
{
const char* const kSnowHeatSection =
    "1\n11\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n334000\n1000\n1.22\n0."
    "5\n"
    "60\n1800\n1\n1\nsoiltemp.txt\nthawdepth.stat 0\ntsoil.stk\n0\nthawdepth.asc\n0\n";

// The solid-water stack written every step, the others not at all.
const char* const kLayeredSnowSection =
    "1\n1\n400\n500\n0\n0.3\n0.1\n0\n0\nswes.stk\n2\nswel.stk\n0\ntsnow.stk\n0\nthsnow.stk\n0\nhhsnow."
    "stk\n0\n"
    "hgsnow.stk\n0\nqsnow.stk\n0\nthick.stk\n0\ndens.stk\n0\nupper.asc\n0\n";

// The five layers fix the stack's length: a cell has six values there, level 0 and these five,
// which is the factor 6 in the test below.
const char* const kSnowProperties =
    "1\n1 snow { method = MultipleHorizons;\n layers = 5; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02;\n"
    " alpha = 5.0; Par_n = 2.0; thickness = 0.1; DryDensity = 200;\n}\n";

class LayeredSnowRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
    }

    // Directory order is unspecified, so the names are sorted; for names that differ just in their
    // date stamp this is also the order of time.
    std::vector<std::string> Outputs(const std::string& prefix) const
    {
        std::vector<std::string> names;
        for (const auto& f : fs::directory_iterator(fs::path(dir_.Path()) / "output"))
        {
            const std::string name = f.path().filename().string();
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The numbers of a text file after `header` lines.
    std::vector<double> Values(const std::string& name, int header) const
    {
        std::istringstream in(dir_.Read("output/" + name));
        std::string line;
        // The loop condition itself consumes the header lines and stops early in a shorter file,
        // which then yields no values.
        for (int i = 0; i < header && std::getline(in, line); ++i)
        {
        }
        std::vector<double> v;
        while (std::getline(in, line))
        {
            std::istringstream words(line);
            // std::stod throws on a word that is no number, so a header count that is too small
            // fails the test instead of shifting the values.
            std::string word;
            while (words >> word) v.push_back(std::stod(word));
        }
        return v;
    }

    ScratchDir dir_;
    std::string example_;
};

// the date stamp of a file name ("<base>_YYYYMMDD.HHH")
std::string Stamp(const std::string& name) { return name.substr(name.rfind('_') + 1); }
}  // namespace

TEST_F(LayeredSnowRun, PackEqualsTheSnowStorageAtEveryStep)
{
    ControlText text(example_);
    // From hour 24 of 1 January to hour 24 of 8 January 2020, eight days counting both ends; the
    // check below asks for at least seven stacks.
    text.Section("model_time", "24\n1\n1\n2020\n24\n8\n1\n2020");
    text.Section("heat_transfer", kSnowHeatSection);
    text.Section("LayeredSnowModel", kLayeredSnowSection);
    text.Section("LayeredSnowProperties", kSnowProperties);
    // Write code 2 gives the storage grid one date-stamped file per step, like the stack;
    // otherwise the stamps compared below would find no partner.
    text.Replace("snowstorage_solid.asc\n3", "snowstorage_solid.asc\n2");
    dir_.Write("run.ctl", text.Text());
    const RunResult r = RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path());
    ASSERT_EQ(r.exitStatus, 0) << r.out;

    const std::vector<std::string> stacks = Outputs("swes_");
    const std::vector<std::string> grids = Outputs("snowstor");
    ASSERT_GE(stacks.size(), 7u) << r.out;
    int compared = 0;
    double most = 0.0;
    for (const std::string& stack : stacks)
    {
        // Files are paired by date stamp, not by list position, so a missing grid is reported for
        // its own day and different days are not compared.
        const auto grid = std::find_if(grids.begin(), grids.end(),
                                       [&](const std::string& g) { return Stamp(g) == Stamp(stack); });
        ASSERT_NE(grid, grids.end()) << "no snow storage grid of " << stack;
        const std::vector<double> levels = Values(stack, 12);
        const std::vector<double> solid = Values(*grid, 6);
        // The stack lists a cell's six levels one after the other: cell 2 fills values 12 to 17,
        // and value 12 is its level 0.
        ASSERT_EQ(levels.size(), solid.size() * 6) << stack;
        for (std::size_t cell = 0; cell < solid.size(); ++cell)
        {
            // Cells without data carry -9999 in the storage grid and are left out.
            if (solid[cell] == -9999.0) continue;
            EXPECT_NEAR(levels[cell * 6], solid[cell], 1e-9) << stack << " cell " << cell;
            most = std::max(most, solid[cell]);
            ++compared;
        }
    }
    // Both checks keep the test from passing on empty ground: some cells must have been compared,
    // and some of them must have held snow.
    EXPECT_GT(compared, 0);
    EXPECT_GT(most, 0.0) << "no snow in the winter days";
}
