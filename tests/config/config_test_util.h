// Helpers of the configuration tests: a scratch directory per test, a
// diagnostics log whose screen copy is captured, and the error code of a call.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "testutil.h"

namespace configtest
{
// The scratch directory of the shared test helpers: a fresh directory per
// test, removed with everything in it afterwards.
using torvi_test::ScratchDir;

inline std::string ReadFile(const std::string& path) { return torvi_test::ReadTextFile(path); }

// A diagnostics log writing into the scratch directory; the screen copy of
// every message is kept for the checks.
struct CapturedLog
{
    explicit CapturedLog(const ScratchDir& dir)
        : log(std::make_unique<DiagnosticsLog>(dir.File("diag.xml"), 4, screen))
    {
    }
    std::string Screen() const { return screen.str(); }
    std::ostringstream screen;
    std::unique_ptr<DiagnosticsLog> log;
};

using torvi_test::CodeOf;
using torvi_test::CountOf;
}  // namespace configtest
