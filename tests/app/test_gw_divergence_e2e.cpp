// The example catchment with a productive lower aquifer: 200 m of gravel
// conducting 1e-2 m/s (T = 2 m2/s, as coarse valley fills and karst reach)
// in place of the weathered rock, or a confined gravel of 0.05 m/s, over two
// days; and the example solved by an over-relaxation that cannot converge.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app_test_helpers.h"
#include "config/defltuzr.h"
#include "lateral/gwflow.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
// The groundwater messages name sub-step counts up to the most the
// configuration accepts, no more.
static_assert(gw::kMostSubSteps == defaultini::kMaxSubStepCount);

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
        return RunAquifer(method, "200", "1e-2", "0.03", "method" + std::to_string(method) + ".ctl");
    }

    // The example over two days with layer 2 of `thickness` m, conductivity
    // `conductivity` m/s and storage coefficient `storage`, solved by
    // `method`; `more` replaces further lines of the control file (pairs).
    RunResult RunAquifer(int method, const std::string& thickness, const std::string& conductivity,
                         const std::string& storage, const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& more = {}) const
    {
        ControlText text(example_);
        text.Section("model_time", apptest::ModelTime(1, 1, 2, 1))
            .Replace("aquifer_thickness_2 fillcode = 0  readcode = 0  defaultValue = 25 ",
                     "aquifer_thickness_2 fillcode = 0  readcode = 0  defaultValue = " + thickness + " ")
            .Replace("gw_k_x_2            fillcode = 0  readcode = 0  defaultValue = 5e-6 ",
                     "gw_k_x_2            fillcode = 0  readcode = 0  defaultValue = " + conductivity + " ")
            .Replace("gw_k_y_2            fillcode = 0  readcode = 0  defaultValue = 5e-6 ",
                     "gw_k_y_2            fillcode = 0  readcode = 0  defaultValue = " + conductivity + " ")
            .Replace("gw_storage_coeff_2  fillcode = 0  readcode = 0  defaultValue = 0.03 ",
                     "gw_storage_coeff_2  fillcode = 0  readcode = 0  defaultValue = " + storage + " ")
            .Replace(
                "2          method: 1 = successive over-relaxation, 2 = line solver",
                std::to_string(method) + "          method: 1 = successive over-relaxation, 2 = line solver");
        for (const auto& [from, to] : more) text.Replace(from, to);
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
    EXPECT_NE(
        line.out.find("Choose over-relaxation (method 1) with sweeps enough for each solve to meet its "
                      "bound (maxiter, now 50, against maxerror_allowed, now 0.001 m; the run's end "
                      "reports the solves that stopped short of it), or at least 1152 sub-steps per step "
                      "instead "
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

// A confined gravel aquifer (0.05 m/s, S = 0.001) in layer 2: the line
// solver's figure reaches 337.5 at 32 sub-steps of a daily step, beyond what
// any sub-step count the set-up accepts (at most 1440) can keep. The warning
// and the stop say so and name only cures the set-up accepts: over-relaxation,
// a time step of 96 min at 1440 sub-steps, a storage coefficient up to 1 or a
// smaller conductivity -- never the 21,600 sub-steps it would take.
TEST_F(ProductiveAquiferRun, ConfinedGravelNamesOnlyCuresTheSetUpAccepts)
{
    const RunResult line = RunAquifer(2, "25", "0.05", "0.001", "confined.ctl");
    ASSERT_TRUE(line.exitStatus == 0 || line.exitStatus == 105) << line.exitStatus << line.out;
    EXPECT_NE(line.out.find(": 337.5 (T 1.25 m2/s, dt 2700 s, S 0.001, dy 100 m)"), std::string::npos)
        << line.out;
    const std::string cures =
        "over-relaxation (method 1), which solves the aquifer as it is given sweeps enough for each solve to "
        "meet its bound (maxiter, now 50, against maxerror_allowed, now 0.001 m; the run's end reports the "
        "solves that stopped short of it): no sub-step count the set-up accepts is enough: the bound would "
        "take 21600 sub-steps per step, and the most it accepts, 1440 instead of 32 in "
        "[soil_surface_groundwater_substeps]";
    EXPECT_NE(line.out.find("Choose " + cures), std::string::npos) << line.out;
    EXPECT_NE(line.out.find("still leave T dt / (S dy^2) at 7.5; a time step of at most 96 min (at 1440 "
                            "sub-steps per step) would keep it. Otherwise only a change of the aquifer keeps "
                            "the line solver bounded: a storage coefficient of at least 0.675 "
                            "(gw_storage_coeff_2, now 0.001) or a conductivity 675 times smaller (gw_k_y_2)"),
              std::string::npos)
        << line.out;
    EXPECT_EQ(line.out.find("at least 21600 sub-steps"), std::string::npos) << line.out;
    EXPECT_EQ(line.out.find("shorter by as much"), std::string::npos) << line.out;
    if (line.exitStatus == 105)
    {
        EXPECT_NE(line.out.find("; choose " + cures), std::string::npos) << line.out;
    }
}

// The example by over-relaxation at a sor-parameter of 1.99 and the shipped
// 50 sweeps and 0.001 m: every sub-step of layer 1 stops far from its bound
// (57 to 387 times it over ten days). The run ends normally with one
// WARNING, at its end, counting the solves stopped short of their bound and
// naming the largest last change, its ratio, layer, step and the cures; at a
// sor-parameter of 1.5 it converges and says nothing.
TEST_F(ProductiveAquiferRun, OverRelaxationFarFromItsBoundWarnsOnceAndRuns)
{
    const std::string sor = "1.5        sor-parameter (0 or below: adaptive relaxation)";
    const std::string warning = "in modul groundwater_flow: ";
    const std::string stopped = " layer solves by over-relaxation (method 1) stopped at their most sweeps";
    const RunResult far = RunAquifer(1, "25", "5e-6", "0.03", "sor199.ctl",
                                     {{sor, "1.99       sor-parameter (0 or below: adaptive relaxation)"}});
    EXPECT_EQ(far.exitStatus, 0) << far.out;
    EXPECT_EQ(torvi_test::CountOf(far.out, stopped), 1u) << far.out;
    EXPECT_NE(far.out.find(" of the run's 128" + stopped +
                           " (maxiter 50) without meeting their bound "
                           "(maxerror_allowed 0.001 m); the largest last head "
                           "change, "),
              std::string::npos)
        << far.out;
    EXPECT_NE(far.out.find(" was left in layer 1 in the step of "), std::string::npos) << far.out;
    EXPECT_NE(far.out.find("In [groundwater_flow] give it a sor-parameter nearer 1: at 1.99"),
              std::string::npos)
        << far.out;
    // said at the end of the run, after its last step
    EXPECT_GT(far.out.find(stopped), far.out.find("reached end of simulation sucessfully")) << far.out;

    const RunResult converged = RunAquifer(1, "25", "5e-6", "0.03", "sor15.ctl");
    EXPECT_EQ(converged.exitStatus, 0) << converged.out;
    EXPECT_EQ(converged.out.find(stopped), std::string::npos) << converged.out;
}

// The confined gravel of the line solver's refusal (layer 2 0.05 m/s, S =
// 0.001) by over-relaxation at a sor-parameter of 1.5 and 500 sweeps, the
// cure the refusal and the WARNING name: a few solves still stop at their
// 500th sweep above the bound of 0.001 m, and the run says so once, at its
// end, with their count and the largest last change. Before, a solve stopped
// less than ten times its bound away went unsaid.
TEST_F(ProductiveAquiferRun, ConfinedGravelByOverRelaxationSaysEverySolveStoppedShortOfItsBound)
{
    const RunResult r = RunAquifer(1, "25", "0.05", "0.001", "gravel500.ctl",
                                   {{"50         maxiter: most iterations per layer and sub-step",
                                     "500        maxiter: most iterations per layer and sub-step"}});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    const std::string stopped =
        " of the run's 128 layer solves by over-relaxation (method 1) stopped at their "
        "most sweeps (maxiter 500) without meeting their bound (maxerror_allowed 0.001 "
        "m); the largest last head change, ";
    EXPECT_EQ(torvi_test::CountOf(r.out, stopped), 1u) << r.out;
    const std::size_t at = r.out.find(stopped);
    ASSERT_NE(at, std::string::npos) << r.out;
    // the count before the text, the largest change after it: above the bound
    const std::size_t lineStart = r.out.rfind('\n', at) + 1;
    const std::string head = r.out.substr(lineStart, at - lineStart);
    const long count = std::stol(head.substr(head.rfind(' ') + 1));
    EXPECT_GE(count, 1);
    EXPECT_LE(count, 128);
    const double change = std::stod(r.out.substr(at + stopped.size()));
    EXPECT_GT(change, 0.001) << r.out;
    EXPECT_NE(r.out.find(" was left in layer 2 in the step of "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("give it more sweeps (maxiter, now 500)"), std::string::npos) << r.out;
}
// The count of layer solves that the run's end WARNING says stopped short of
// their bound (0 without the WARNING).
long UnconvergedCount(const std::string& out)
{
    const std::string stopped = " of the run's ";
    const std::size_t at = out.find(stopped);
    if (at == std::string::npos || out.find(" layer solves by over-relaxation", at) == std::string::npos)
        return 0;
    const std::size_t lineStart = out.rfind('\n', at) + 1;
    const std::string head = out.substr(lineStart, at - lineStart);
    return std::stol(head.substr(head.rfind(' ') + 1));
}

struct FewSweepsCase
{
    int maxIterations;
    const char* sor;  // the sor-parameter as written; 0: adaptive relaxation
};

void PrintTo(const FewSweepsCase& c, std::ostream* os)
{
    *os << "maxiter " << c.maxIterations << ", sor-parameter " << c.sor;
}

class OverRelaxationOfFewSweeps : public ProductiveAquiferRun,
                                  public ::testing::WithParamInterface<FewSweepsCase>
{
};

// The example by over-relaxation at one and two sweeps (maxiter 1, 2) at a
// fixed factor of 1.5, 1 and adaptively: every solve, or every solve of
// layer 1, stops short of its bound. The WARNING's first cure is more sweeps,
// with a maxiter to try, and followed it lowers the count of such solves
// (at one sweep to 1 of 128 at 1.5, none at 1, 29 adaptively; at two to
// none). Before, at 1.5 the first cure was a factor nearer 1, which at one
// sweep leaves every solve 592 to 599 times its bound away, and at a factor
// of 1 "another sor-parameter (now 1, between 1 and 2)".
TEST_P(OverRelaxationOfFewSweeps, TheFirstCureNamedLowersTheCountOfUnconvergedSolves)
{
    const FewSweepsCase c = GetParam();
    const std::string maxiter = "50         maxiter: most iterations per layer and sub-step";
    const std::string sor = "1.5        sor-parameter (0 or below: adaptive relaxation)";
    // the line `from` with its value replaced by `value`
    const auto line = [](const std::string& value, const std::string& from)
    { return value + from.substr(from.find(' ')); };
    const std::string name = "few" + std::to_string(c.maxIterations) + "_" + c.sor;
    const RunResult r =
        RunAquifer(1, "25", "5e-6", "0.03", name + ".ctl",
                   {{maxiter, line(std::to_string(c.maxIterations), maxiter)}, {sor, line(c.sor, sor)}});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const long before = UnconvergedCount(r.out);
    ASSERT_GE(before, 1) << r.out;
    const std::string first = "In [groundwater_flow] give it more sweeps: a maxiter of ";
    const std::size_t at = r.out.find(first);
    ASSERT_NE(at, std::string::npos) << r.out;
    const int more = std::stoi(r.out.substr(at + first.size()));
    EXPECT_GT(more, c.maxIterations);
    // nothing the run has or that leaves it as it is
    EXPECT_EQ(r.out.find("between 1 and 2"), std::string::npos) << r.out;
    if (c.maxIterations == 1 || std::string(c.sor) != "1.5")
    {
        EXPECT_EQ(r.out.find("sor-parameter nearer 1"), std::string::npos) << r.out;
    }

    const RunResult followed =
        RunAquifer(1, "25", "5e-6", "0.03", name + "_followed.ctl",
                   {{maxiter, line(std::to_string(more), maxiter)}, {sor, line(c.sor, sor)}});
    ASSERT_EQ(followed.exitStatus, 0) << followed.out;
    EXPECT_LT(UnconvergedCount(followed.out), before) << followed.out;
}

INSTANTIATE_TEST_SUITE_P(Example, OverRelaxationOfFewSweeps,
                         ::testing::Values(FewSweepsCase{1, "1.5"}, FewSweepsCase{1, "1.0"},
                                           FewSweepsCase{1, "0"}, FewSweepsCase{2, "1.5"},
                                           FewSweepsCase{2, "1.0"}, FewSweepsCase{2, "0"}),
                         [](const ::testing::TestParamInfo<FewSweepsCase>& i)
                         {
                             const std::string sor = i.param.sor;
                             return "Maxiter" + std::to_string(i.param.maxIterations) +
                                    (sor == "0"     ? "Adaptive"
                                     : sor == "1.0" ? "Factor1"
                                                    : "Factor15");
                         });
}  // namespace
