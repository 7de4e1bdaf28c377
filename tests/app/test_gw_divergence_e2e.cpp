// The example catchment with a productive lower aquifer: 200 m of gravel
// conducting 1e-2 m/s (T = 2 m2/s, as coarse valley fills and karst reach)
// in place of the weathered rock, over two days.
#include <gtest/gtest.h>

#include <string>

#include "app_test_helpers.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
class ProductiveAquiferRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
    }

    // The example with the productive layer 2, solved by `method`.
    RunResult RunWith(int method) const
    {
        ControlText text(example_);
        text.Section("model_time", apptest::ModelTime(1, 1, 2, 1))
            .Replace("aquifer_thickness_2 fillcode = 0  readcode = 0  defaultValue = 25 ",
                     "aquifer_thickness_2 fillcode = 0  readcode = 0  defaultValue = 200 ")
            .Replace("gw_k_x_2            fillcode = 0  readcode = 0  defaultValue = 5e-6 ",
                     "gw_k_x_2            fillcode = 0  readcode = 0  defaultValue = 1e-2 ")
            .Replace("gw_k_y_2            fillcode = 0  readcode = 0  defaultValue = 5e-6 ",
                     "gw_k_y_2            fillcode = 0  readcode = 0  defaultValue = 1e-2 ")
            .Replace(
                "2          method: 1 = successive over-relaxation, 2 = line solver",
                std::to_string(method) + "          method: 1 = successive over-relaxation, 2 = line solver");
        const std::string name = "method" + std::to_string(method) + ".ctl";
        dir_.Write(name, text.Text());
        return RunProgram(TORVI_RICHARDS_EXE, {name}, "", dir_.Path());
    }

    ScratchDir dir_;
    std::string example_;
};

// With the shipped line solver (32 sub-steps a day, S = 0.03 on cells of
// 100 m: T dt / (S dy^2) = 18 against a bound of 0.5) the set-up warns,
// naming the layer, a cell and the cures; should the run stop, its message
// says that the line solver's explicit part diverged and what to change,
// never that a concentration or a balance is not a number without why. By
// over-relaxation the same aquifer runs without that warning.
TEST_F(ProductiveAquiferRun, LineSolverWarnsAndExplainsItsDivergenceOverRelaxationRuns)
{
    const RunResult line = RunWith(2);
    EXPECT_NE(line.out.find("in modul groundwater_flow: layer 2 is solved by the line solver (method 2)"),
              std::string::npos)
        << line.out;
    EXPECT_NE(line.out.find(": 18 (T 2 m2/s, dt 2700 s, S 0.03, dy 100 m)"), std::string::npos) << line.out;
    EXPECT_NE(line.out.find("Choose over-relaxation (method 1), or at least 1152 sub-steps per step instead "
                            "of 32 in [soil_surface_groundwater_substeps] (the sub-steps of the soil model "
                            "and the surface routing as well, so the soil step costs as many times more)"),
              std::string::npos)
        << line.out;
    EXPECT_EQ(line.out.find("layer 1 is solved by the line solver"), std::string::npos) << line.out;
    ASSERT_TRUE(line.exitStatus == 0 || line.exitStatus == 105) << line.exitStatus << line.out;
    if (line.exitStatus == 105)
    {
        EXPECT_NE(line.out.find("the line solver (method 2) diverged in its explicit part"),
                  std::string::npos)
            << line.out;
        EXPECT_NE(line.out.find("choose over-relaxation (method 1)"), std::string::npos) << line.out;
    }

    const RunResult sor = RunWith(1);
    EXPECT_EQ(sor.exitStatus, 0) << sor.out;
    EXPECT_EQ(sor.out.find("line solver"), std::string::npos) << sor.out;
    EXPECT_NE(sor.out.find("end of initialization reached"), std::string::npos) << sor.out;
}
}  // namespace
