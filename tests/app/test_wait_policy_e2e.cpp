// End-to-end runs of torvi-richards: how its threads wait between the loops
// of a step. Unless the user chose (OMP_WAIT_POLICY, GOMP_SPINCOUNT), the
// program starts itself again with a bounded spin of its waiting threads; the
// OpenMP runtime's own report of what it read (OMP_DISPLAY_ENV=verbose, on
// standard error, once per start) shows the waiting the run had.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::CountOf;
using torvi_test::LastReportedRuntimeSetting;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
struct WaitPolicyCase
{
    const char* what;
    std::vector<std::string> environment;  // bare names are removed
    int starts;                            // starts of the program the runtime reports
    const char* policy;                    // OMP_WAIT_POLICY the run had (PASSIVE when unset)
    const char* spinCount;                 // GOMP_SPINCOUNT the run had
};

const WaitPolicyCase kWaitCases[] = {
    {"no choice: restarted with a bounded spin",
     {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"},
     2,
     "PASSIVE",
     "10000"},
    {"the user's active policy", {"OMP_WAIT_POLICY=active", "GOMP_SPINCOUNT"}, 1, "ACTIVE", "30000000000"},
    {"the user's passive policy", {"OMP_WAIT_POLICY=passive", "GOMP_SPINCOUNT"}, 1, "PASSIVE", "0"},
    {"the user's bounded spin", {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT=2500"}, 1, "PASSIVE", "2500"},
    {"the user's spin count with a unit", {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT=2k"}, 1, "PASSIVE", "2000"},
    // values the runtime rejects (it warns and ignores them) count as not set
    {"an empty policy", {"OMP_WAIT_POLICY=", "GOMP_SPINCOUNT"}, 2, "PASSIVE", "10000"},
    {"a policy the runtime does not know", {"OMP_WAIT_POLICY=fast", "GOMP_SPINCOUNT"}, 2, "PASSIVE", "10000"},
    {"an empty spin count", {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT="}, 2, "PASSIVE", "10000"},
    {"a spin count that is no number", {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT=lots"}, 2, "PASSIVE", "10000"},
};
}  // namespace

// The restarted program gets its arguments (the control file it cannot open)
// and writes its banner and messages once; a policy the user set is kept.
TEST(WaitPolicy, RestartedWithABoundedSpinAndItsArgumentsUnlessTheUserChoseHowToWait)
{
    TORVI_SKIP_WITHOUT_GNU_OPENMP();
    for (const WaitPolicyCase& c : kWaitCases)
    {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        RunOptions options;
        options.environment = c.environment;
        options.environment.push_back("OMP_DISPLAY_ENV=verbose");
        const RunResult r = RunProgram(TORVI_RICHARDS_EXE, {"nothere.ctl"}, dir.Path(), options);
        EXPECT_EQ(r.exitStatus, 28) << r.out;
        EXPECT_EQ(CountOf(r.err, "OPENMP DISPLAY ENVIRONMENT BEGIN"), static_cast<std::size_t>(c.starts))
            << r.err;
        EXPECT_EQ(LastReportedRuntimeSetting(r.err, "OMP_WAIT_POLICY"), c.policy) << r.err;
        EXPECT_EQ(LastReportedRuntimeSetting(r.err, "GOMP_SPINCOUNT"), c.spinCount) << r.err;
        EXPECT_EQ(CountOf(r.out, "Torvi-KLV (OpenMP)"), 1u) << r.out;
        EXPECT_EQ(CountOf(r.out,
                          "error opening nothere.ctl (No such file or directory; relative names are "
                          "taken from the folder " +
                              dir.Path()),
                  1u)
            << r.out;
        EXPECT_EQ(CountOf(r.out, "Program aborted with exit code 28\n"), 1u) << r.out;
    }
}

// Started through the dynamic loader, the program does not start again (it
// would start the loader in its place) and runs on with the runtime's
// settings.
TEST(WaitPolicy, StartedThroughTheDynamicLoaderRunsOnWithoutRestart)
{
    TORVI_SKIP_WITHOUT_GNU_OPENMP();
    const std::string loader = torvi_test::DynamicLoader();
    if (loader.empty()) GTEST_SKIP() << "the tests are linked without a dynamic loader";
    ScratchDir dir;
    RunOptions options;
    options.environment = {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_DISPLAY_ENV=verbose"};
    const RunResult r = RunProgram(loader, {TORVI_RICHARDS_EXE, "nothere.ctl"}, dir.Path(), options);
    EXPECT_EQ(r.exitStatus, 28) << r.out << r.err;
    EXPECT_EQ(CountOf(r.err, "OPENMP DISPLAY ENVIRONMENT BEGIN"), 1u) << r.err;
    EXPECT_EQ(CountOf(r.out, "error opening nothere.ctl (No such file or directory"), 1u) << r.out;
}
