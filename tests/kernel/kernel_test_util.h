// Helpers of the kernel tests: a fixture base with a scratch directory and a
// diagnostics log whose screen copy is captured, the submodel set-up of the
// small test grid, the error code of a call, the nodata value of the test
// grids, a run at a given thread count and the current SIGINT handler.
// File helpers (ReadTextFile, WriteTextFile, SplitLines) come from testutil.h.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <string>

#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/teilmod.h"
#include "module_fixture.h"
#include "testutil.h"

namespace kerneltest
{
// A fresh scratch directory per test (dir_, ending with '/' so that it serves
// as an input or output directory as it stands; removed after the test) and a
// diagnostics log writing "diag.xml" into it up to level 4, with the screen
// copy of every message kept in screen_.
class LoggedScratchTest : public ::testing::Test
{
protected:
    LoggedScratchTest()
        : dir_(scratch_.Path() + "/"), log_(std::make_unique<DiagnosticsLog>(dir_ + "diag.xml", 4, screen_))
    {
    }

    torvi_test::ScratchDir scratch_;
    std::string dir_;
    std::ostringstream screen_;
    std::unique_ptr<DiagnosticsLog> log_;
};

// The nodata value of the grids the tests build.
inline constexpr double kNodata = -9999.0;

// Runs fn with the given OpenMP thread count, restoring the previous one.
template <class Fn>
void WithThreads(int threads, Fn fn)
{
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    fn();
    omp_set_num_threads(previous);
}

// The handler installed for SIGINT.
inline void (*SigintAction())(int)
{
    struct sigaction current;
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
}

using torvi_test::CodeOf;
using torvi_test::SetFourByFiveGrid;
}  // namespace kerneltest
