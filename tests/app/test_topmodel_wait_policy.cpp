// End-to-end runs of torvi-topmodel: waiting threads spin a bounded while,
// then sleep, unless the user chose how they wait (the OpenMP runtime's report of what it read, on
// standard error with OMP_DISPLAY_ENV=verbose, once per start of the program).
#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

using torvi_test::CountOf;
using torvi_test::LastReportedRuntimeSetting;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

TEST(TopmodelWaitPolicy, RestartedWithABoundedSpinAndItsArgumentsUnlessTheUserChose)
{
    TORVI_SKIP_WITHOUT_GNU_OPENMP();
    for (const char* policy : {"", "active"})
    {
        SCOPED_TRACE(policy);
        ScratchDir dir;
        RunOptions options;
        options.environment = {"GOMP_SPINCOUNT", "OMP_DISPLAY_ENV=verbose",
                               *policy ? std::string("OMP_WAIT_POLICY=") + policy : "OMP_WAIT_POLICY"};
        const RunResult r = RunProgram(TORVI_TOPMODEL_EXE, {"nothere.ctl"}, dir.Path(), options);
        EXPECT_EQ(r.exitStatus, 28) << r.out;
        EXPECT_EQ(CountOf(r.err, "OPENMP DISPLAY ENVIRONMENT BEGIN"), *policy ? 1u : 2u) << r.err;
        EXPECT_EQ(LastReportedRuntimeSetting(r.err, "OMP_WAIT_POLICY"), *policy ? "ACTIVE" : "PASSIVE");
        EXPECT_EQ(LastReportedRuntimeSetting(r.err, "GOMP_SPINCOUNT"), *policy ? "30000000000" : "10000");
        EXPECT_EQ(CountOf(r.out, "error opening nothere.ctl (No such file or directory"), 1u) << r.out;
    }
}

// Started through the dynamic loader it runs on as started; a policy the
// runtime rejects counts as not set.
TEST(TopmodelWaitPolicy, StartedThroughTheDynamicLoaderRunsOnAndARejectedPolicyCountsAsNotSet)
{
    TORVI_SKIP_WITHOUT_GNU_OPENMP();
    const std::string loader = torvi_test::DynamicLoader();
    struct Case
    {
        const char* what;
        bool throughLoader;
        const char* policy;
        std::size_t starts;
    } cases[] = {{"through the loader", true, "OMP_WAIT_POLICY", 1},
                 {"empty policy", false, "OMP_WAIT_POLICY=", 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.throughLoader && loader.empty()) continue;
        ScratchDir dir;
        RunOptions options;
        options.environment = {"GOMP_SPINCOUNT", "OMP_DISPLAY_ENV=verbose", c.policy};
        const RunResult r = c.throughLoader
                                ? RunProgram(loader, {TORVI_TOPMODEL_EXE, "nothere.ctl"}, dir.Path(), options)
                                : RunProgram(TORVI_TOPMODEL_EXE, {"nothere.ctl"}, dir.Path(), options);
        EXPECT_EQ(r.exitStatus, 28) << r.out << r.err;
        EXPECT_EQ(CountOf(r.err, "OPENMP DISPLAY ENVIRONMENT BEGIN"), c.starts) << r.err;
        EXPECT_EQ(CountOf(r.out, "error opening nothere.ctl (No such file or directory"), 1u) << r.out;
    }
}
