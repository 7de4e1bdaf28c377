// Signal handlers: the Ctrl-C request, the floating-point-error flags, SIGINT
// around file access, and the end of a run on a real arithmetic fault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfenv>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kernel/diaglog.h"
#include "kernel/signals.h"
#include "kernel_test_util.h"
#include "testutil.h"

using torvi_test::ReadTextFile;
using torvi_test::ScratchDir;

namespace
{
constexpr char kCtrlCText[] = "\nCntr-C pressed! please wait...\n\n";
constexpr char kFpeText[] = "floating point error\n";

// Collects what is written to file descriptor 1 (the handlers use write(2)).
class StdoutCapture
{
public:
    explicit StdoutCapture(const std::string& file) : file_(file)
    {
        std::cout.flush();
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutCapture() { Stop(); }

    std::string Stop()
    {
        if (saved_ >= 0)
        {
            std::fflush(stdout);
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
        return ReadTextFile(file_);
    }

private:
    std::string file_;
    int saved_ = -1;
};

using kerneltest::SigintAction;

void RestoreDefaultSigfpe()
{
    struct sigaction sa
    {
    };
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGFPE, &sa, nullptr);
}

class SignalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetCurrentApplication(&application_);
        ClearFloatingPointErrorFlag();
    }
    void TearDown() override
    {
        UnregisterFloatingPointErrorFlag(&soilFlag_);
        UnregisterFloatingPointErrorFlag(&snowFlag_);
        SetCurrentApplication(nullptr);
        SetCtrlCFlag(0);
        ClearFloatingPointErrorFlag();
        RestoreDefaultSigint();
        RestoreDefaultSigfpe();
    }

    std::string CaptureFile() const { return dir_.File("stdout.txt"); }

    int application_ = 0;  // any object stands for the run in progress
    volatile std::sig_atomic_t soilFlag_ = 0;
    volatile std::sig_atomic_t snowFlag_ = 0;
    ScratchDir dir_;
};

TEST_F(SignalTest, CtrlCSetsTheFlagOnceWithOneMessage)
{
    InstallCtrlCHandler();
    StdoutCapture capture(CaptureFile());
    std::raise(SIGINT);
    const int flagAfterFirst = CtrlCFlag();
    const bool ignoredAfterFirst = SigintAction() == SIG_IGN;
    std::raise(SIGINT);  // ignored until the handler is installed again
    InstallCtrlCHandler();
    std::raise(SIGINT);  // handler installed, request still pending: nothing
    const std::string out = capture.Stop();

    EXPECT_EQ(flagAfterFirst, 1);
    EXPECT_TRUE(ignoredAfterFirst);
    EXPECT_EQ(CtrlCFlag(), 1);
    EXPECT_EQ(out, kCtrlCText);
}

TEST_F(SignalTest, CtrlCAfterTheRequestWasTakenIsHandledAgain)
{
    InstallCtrlCHandler();
    StdoutCapture capture(CaptureFile());
    std::raise(SIGINT);
    const int taken = TakeCtrlCFlag();
    const int afterTake = CtrlCFlag();
    InstallCtrlCHandler();
    std::raise(SIGINT);
    const std::string out = capture.Stop();

    EXPECT_EQ(taken, 1);
    EXPECT_EQ(afterTake, 0);
    EXPECT_EQ(CtrlCFlag(), 1);
    EXPECT_EQ(out, std::string(kCtrlCText) + kCtrlCText);
}

TEST_F(SignalTest, MenuAnswerInTheFlagBlocksFurtherRequests)
{
    SetCtrlCFlag(99);  // "cancel with next interval" chosen
    InstallCtrlCHandler();
    StdoutCapture capture(CaptureFile());
    std::raise(SIGINT);
    EXPECT_EQ(capture.Stop(), "");
    EXPECT_EQ(CtrlCFlag(), 99);
}

TEST_F(SignalTest, NoCurrentApplicationNoEffect)
{
    SetCurrentApplication(nullptr);
    InstallCtrlCHandler();
    InstallFloatingPointHandler();
    StdoutCapture capture(CaptureFile());
    std::raise(SIGINT);
    std::raise(SIGFPE);
    EXPECT_EQ(capture.Stop(), "");
    EXPECT_EQ(CtrlCFlag(), 0);
    EXPECT_EQ(FloatingPointErrorFlag(), 0);
    EXPECT_EQ(SigintAction(), &OnCtrlC);
}

TEST_F(SignalTest, NewApplicationStartsWithoutAPendingRequest)
{
    SetCtrlCFlag(1);
    int next = 0;
    SetCurrentApplication(&next);
    EXPECT_EQ(CtrlCFlag(), 0);
    EXPECT_EQ(CurrentApplication(), &next);
}

// A file access is never interrupted: a press during it is kept and answered
// (flag, message) once the access is over, after a write and after a read
// alike; without a press the writer installs the handler again and the
// reader gives SIGINT its default action.
TEST_F(SignalTest, CtrlCDuringFileAccessIsAnsweredRightAfterIt)
{
    struct Case
    {
        SigintIgnoreGuard::After after;
        int presses;
        void (*expected)(int);  // action of SIGINT after the access
    };
    const Case cases[] = {{SigintIgnoreGuard::After::InstallHandler, 0, &OnCtrlC},
                          {SigintIgnoreGuard::After::RestoreDefault, 0, SIG_DFL},
                          {SigintIgnoreGuard::After::InstallHandler, 1, SIG_IGN},
                          {SigintIgnoreGuard::After::RestoreDefault, 1, SIG_IGN},
                          {SigintIgnoreGuard::After::RestoreDefault, 3, SIG_IGN}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.presses);
        SetCtrlCFlag(0);
        InstallCtrlCHandler();
        StdoutCapture capture(CaptureFile());
        int flagDuring = -1;
        {
            SigintIgnoreGuard guard(c.after);
            for (int i = 0; i < c.presses; ++i) std::raise(SIGINT);
            flagDuring = CtrlCFlag();
        }
        const std::string out = capture.Stop();
        EXPECT_EQ(flagDuring, 0);  // nothing answered while the file is open
        EXPECT_EQ(CtrlCFlag(), c.presses > 0 ? 1 : 0);
        EXPECT_EQ(out, c.presses > 0 ? std::string(kCtrlCText) : std::string());
        // answered: further presses wait for the menu, as after any press
        EXPECT_EQ(SigintAction(), c.expected);
    }
}

// During a run (its set-up, time loop, teardown and the move of its states
// into place) every press is recorded, between file accesses and right after
// a read alike: a read no longer gives SIGINT its default action, which ended
// the program halfway through its set-up, its teardown or the move of its
// states. Once the run is over, a read restores the default action again.
TEST_F(SignalTest, CtrlCDuringARunIsRecordedAfterReadsToo)
{
    StdoutCapture capture(CaptureFile());
    {
        const RunSigint run;
        EXPECT_EQ(SigintAction(), &OnCtrlC);
        {
            SigintIgnoreGuard guard(SigintIgnoreGuard::After::RestoreDefault);
        }
        EXPECT_EQ(SigintAction(), &OnCtrlC);
        std::raise(SIGINT);
        EXPECT_EQ(CtrlCFlag(), 1);
        {
            SigintIgnoreGuard guard(SigintIgnoreGuard::After::RestoreDefault);
            std::raise(SIGINT);  // kept, the request is pending already
        }
        EXPECT_NE(SigintAction(), SIG_DFL);
    }
    EXPECT_EQ(capture.Stop(), kCtrlCText);
    EXPECT_EQ(TakeCtrlCFlag(), 1);
    {
        SigintIgnoreGuard guard(SigintIgnoreGuard::After::RestoreDefault);
    }
    EXPECT_EQ(SigintAction(), SIG_DFL);
}

// A press during a read that the run ends with is not answered, and is not
// carried to the next control file's application.
TEST_F(SignalTest, CtrlCDuringAFailedFileAccessIsNotAnswered)
{
    InstallCtrlCHandler();
    try
    {
        SigintIgnoreGuard guard(SigintIgnoreGuard::After::RestoreDefault);
        std::raise(SIGINT);
        throw std::runtime_error("read error");
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_EQ(CtrlCFlag(), 0);
    EXPECT_NE(SigintAction(), &OnCtrlC);
    EXPECT_NE(SigintAction(), SIG_DFL);
    int next = 0;
    SetCurrentApplication(&next);
    InstallCtrlCHandler();
    EXPECT_EQ(CtrlCFlag(), 0);
    EXPECT_EQ(SigintAction(), &OnCtrlC);
}

TEST_F(SignalTest, RaisedFpeSetsEveryModuleFlagOnceWithOneMessage)
{
    ASSERT_TRUE(RegisterFloatingPointErrorFlag(&soilFlag_, true));
    ASSERT_TRUE(RegisterFloatingPointErrorFlag(&snowFlag_));
    InstallFloatingPointHandler();
    StdoutCapture capture(CaptureFile());
    std::raise(SIGFPE);
    const bool raised = soilFlag_ == 1 && snowFlag_ == 1 && FloatingPointErrorFlag() == 1;
    snowFlag_ = 2;  // the snow model reported it; the soil model has not yet
    std::raise(SIGFPE);
    const bool silentWhilePending = snowFlag_ == 2;
    soilFlag_ = 2;  // reported by the soil model: still not cleared
    std::raise(SIGFPE);
    const bool silentWhileReported = snowFlag_ == 2;
    soilFlag_ = 0;  // the next report cleared it
    std::raise(SIGFPE);
    const std::string out = capture.Stop();

    EXPECT_TRUE(raised);
    EXPECT_TRUE(silentWhilePending);
    EXPECT_TRUE(silentWhileReported);
    EXPECT_EQ(soilFlag_, 1);
    EXPECT_EQ(snowFlag_, 1);
    EXPECT_EQ(out, std::string(kFpeText) + kFpeText);
}

TEST_F(SignalTest, RaisedFpeWithoutModulesUsesTheProcessFlag)
{
    InstallFloatingPointHandler();
    StdoutCapture capture(CaptureFile());
    std::raise(SIGFPE);
    std::raise(SIGFPE);
    const int flag = FloatingPointErrorFlag();
    ClearFloatingPointErrorFlag();
    std::raise(SIGFPE);
    EXPECT_EQ(capture.Stop(), std::string(kFpeText) + kFpeText);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(FloatingPointErrorFlag(), 1);
}

TEST_F(SignalTest, UnregisteredModuleFlagIsLeftAlone)
{
    ASSERT_TRUE(RegisterFloatingPointErrorFlag(&snowFlag_));
    UnregisterFloatingPointErrorFlag(&snowFlag_);
    InstallFloatingPointHandler();
    StdoutCapture capture(CaptureFile());
    std::raise(SIGFPE);
    capture.Stop();
    EXPECT_EQ(snowFlag_, 0);
    EXPECT_EQ(FloatingPointErrorFlag(), 1);
}

// A real division by zero with the divide-by-zero trap on: the faulting
// instruction would run again after the handler, so the run must end with the
// fault code, and the diagnostics file must still be closed.
void DivideByZeroInARun(const std::string& diagFile)
{
    std::ostringstream screen;
    DiagnosticsLog log(diagFile, 4, screen);
    log << "INFO: before the fault"
        << "[end-entry]";
    SetFaultDiagnosticsFile(diagFile);
    static int application = 0;
    SetCurrentApplication(&application);
    InstallFloatingPointHandler();
    if (feenableexcept(FE_DIVBYZERO) == -1) std::_Exit(77);
    volatile double zero = 0.0;
    volatile double result = 1.0 / zero;
    (void)result;
    std::_Exit(0);  // not reached when the trap works
}

TEST(SignalFaultTest, RealArithmeticFaultEndsTheRunWithTheFaultCode)
{
#if !(defined(__x86_64__) || defined(__i386__))
    GTEST_SKIP() << "floating-point traps are only relied on for x86";
#endif
    // The forked child writes into this test's scratch directory.
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchDir dir;
    const std::string diagFile = dir.File("diag.xml");
    EXPECT_EXIT(DivideByZeroInARun(diagFile), ::testing::ExitedWithCode(kFloatingPointFaultCode), "");
    const std::string text = ReadTextFile(diagFile);
    EXPECT_NE(text.find("description= \"before the fault\"/>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t<line level=\"0\" description= \"floating point exception (arithmetic fault), "
                        "program aborted with exit code 104\"/>\n</Diag>\n"),
              std::string::npos)
        << text;
    if (torvi_test::HaveXmllint())
    {
        std::string errors;
        EXPECT_TRUE(torvi_test::XmlWellFormed(diagFile, &errors)) << errors;
    }
}

}  // namespace
