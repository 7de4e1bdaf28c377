// Helpers of the parameter-table tests: a scratch directory per test, a
// diagnostics log whose screen copy is captured, a reader object on a control
// file written into the scratch directory, and the error code of a call.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "testutil.h"

namespace tablestest
{
class TableTest : public ::testing::Test
{
protected:
    void SetUp() override { log_ = std::make_unique<DiagnosticsLog>(dir_ + "/diag.xml", 4, screen_); }
    void TearDown() override
    {
        reader_.reset();
        log_.reset();
    }

    DiagnosticsLog& Log() { return *log_; }
    std::string Screen() const { return screen_.str(); }

    // Number of FATAL messages written to the diagnostics file so far.
    int FatalCount() const
    {
        const std::string text = torvi_test::ReadTextFile(dir_ + "/diag.xml");
        int count = 0;
        for (std::size_t p = text.find("<line level=\"0\""); p != std::string::npos;
             p = text.find("<line level=\"0\"", p + 1))
            ++count;
        return count;
    }

    // A reader object positioned on a fresh control file with this content.
    modelobject& Reader(const std::string& content)
    {
        const std::string path = dir_ + "/control.txt";
        torvi_test::WriteTextFile(path, content);
        reader_ = std::make_unique<modelobject>(log_.get(), ControlFileSetup(path));
        reader_->OpenControlFile();
        return *reader_;
    }

    template <class F>
    static int ErrorCode(F f)
    {
        return torvi_test::CodeOf(f);
    }

private:
    torvi_test::ScratchDir scratch_;
    std::string dir_ = scratch_.Path();
    std::ostringstream screen_;
    std::unique_ptr<DiagnosticsLog> log_;
    std::unique_ptr<modelobject> reader_;
};
}  // namespace tablestest
