// Helpers of the kernel tests: a fixture base with a scratch directory and a
// diagnostics log whose screen copy is captured, the submodel set-up of the
// small test grid, and the error code of a call.
// File helpers (ReadTextFile, WriteTextFile, SplitLines) come from testutil.h.
#pragma once

#include <gtest/gtest.h>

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

using torvi_test::CodeOf;
using torvi_test::SetFourByFiveGrid;
}  // namespace kerneltest
