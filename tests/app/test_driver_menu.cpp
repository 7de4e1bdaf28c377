// The application driver of torvi-richards in-process, on a scratch copy of
// the example catchment: the Ctrl-C menu of the time loop and the menu of the
// wait for the external synchronisation file, answered from a prepared
// standard input; a Ctrl-C that is still unanswered when the run ends; the
// steps at which the model waits for the external model; the wait between two
// looks for the synchronisation file; the semaphore file that informs the
// external model; the dump options of the command line.
//
// The runs are coupled to an external model at every step (interval I), which
// the test plays: the driver's wait for the synchronisation file is the place
// where the test drops that file and presses Ctrl-C (SIGINT raised with the
// program's handler installed), exactly between two steps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/modapuzr.h"
#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/signals.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::DiagLine;
using torvi_test::ScratchDir;
using torvi_test::WorkingDirectory;

using torvi_test::CountOf;

namespace fs = std::filesystem;

namespace
{
// The process's standard input is read from a file while the object lives.
class StandardInputFrom
{
public:
    explicit StandardInputFrom(const std::string& path) : saved_(::dup(STDIN_FILENO))
    {
        const int fd = ::open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << path;
        if (fd >= 0)
        {
            ::dup2(fd, STDIN_FILENO);
            ::close(fd);
        }
        __fpurge(stdin);
        std::clearerr(stdin);
    }
    ~StandardInputFrom()
    {
        __fpurge(stdin);
        if (saved_ >= 0)
        {
            ::dup2(saved_, STDIN_FILENO);
            ::close(saved_);
        }
        else
        {
            ::close(STDIN_FILENO);
        }
        std::clearerr(stdin);
    }
    StandardInputFrom(const StandardInputFrom&) = delete;
    StandardInputFrom& operator=(const StandardInputFrom&) = delete;

private:
    int saved_;
};

bool CtrlCHandlerInstalled()
{
    struct sigaction action;
    sigaction(SIGINT, nullptr, &action);
    return action.sa_handler == &OnCtrlC;
}

// Ctrl-C as the user presses it: SIGINT reaches the program's handler, which
// records the request (and ignores further SIGINTs until it is installed again).
void PressCtrlC()
{
    InstallCtrlCHandler();
    std::raise(SIGINT);
}

// The driver with the external model played by the test. Each wait of the
// driver for the synchronisation file is numbered (one per step); the file is
// dropped before the wait, except in the wait `ctrlCWhileWaiting`, where
// Ctrl-C is pressed first and the file comes only with the `pollsUntilFile`-th
// look of the waiting loop.
class ScriptedApplication : public ModellApplication
{
public:
    std::function<void(int wait)> afterWait;  // called once the file was found
    int ctrlCWhileWaiting = 0;
    int pollsUntilFile = 1;
    int waits = 0;
    int polls = 0;

    int WaitForFile(const std::string& path, long ticks) override
    {
        ++waits;
        if (waits == ctrlCWhileWaiting)
        {
            pending_ = path;
            PressCtrlC();
        }
        else
        {
            torvi_test::WriteTextFile(path, "ready\n");
        }
        const int found = ModellApplication::WaitForFile(path, ticks);
        if (afterWait) afterWait(waits);
        return found;
    }

    void BusyWait(long /*ticks*/) override
    {
        ++polls;
        if (!pending_.empty() && polls >= pollsUntilFile)
        {
            torvi_test::WriteTextFile(pending_, "ready\n");
            pending_.clear();
        }
    }

private:
    std::string pending_;
};

// Scratch copy of the example without meteorological input and with every
// module off; SpinUp mode 1 repeats its one step `steps` times; the albedo at
// one catchment cell goes to output/points.txt, whose lines stay buffered
// until a flush; the external model is served at every step. No grid is
// written during the steps, so that only the menu can install the Ctrl-C
// handler again between a Ctrl-C and the next step.
class DriverInProcess : public ::testing::Test
{
protected:
    static constexpr int kSteps = 4;

    void SetUp() override
    {
        const std::string example = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example.empty());
        ControlText text = torvi_test::QuietExample(example);
        text.Section("SpinUp", "1\n0 " + std::to_string(kSteps) + "\n1\nsoil_types 1 linear")
            .Section("special_output",
                     "1\n1440\nnumfiles = 1;\n{\n filename = points.txt;\n header = albedo;\n"
                     " entity { ID = albedo; Symbol = ALB; Xcoords = 3514950; Ycoords = 5314550; }\n}")
            .Section("ExternalCoupling", "1\nsync.txt\n100\nI\n60\n0\n0\n0\ninform.txt\ngo_on")
            .Replace("writecode = 1", "writecode = 0");
        text_ = text.Text();
        dir_.Write("run.ctl", text_);
        cwd_ = std::make_unique<WorkingDirectory>(dir_.Path());
        log_ = std::make_unique<DiagnosticsLog>(dir_.File("diag.xml"), 4, screen_);
    }

    void TearDown() override
    {
        SetCurrentApplication(nullptr);
        SetCtrlCFlag(0);
        RestoreDefaultSigint();
        std::signal(SIGFPE, SIG_DFL);
        cwd_.reset();
    }

    // init, run and teardown as the entry point does them, with `answers` on
    // standard input; returns the result of run. Codes thrown pass on.
    int Run(ScriptedApplication& app, const std::string& answers)
    {
        dir_.Write("answers.txt", answers);
        StandardInputFrom input(dir_.File("answers.txt"));
        std::vector<std::string> storage = {"torvi-richards", "run.ctl"};
        std::vector<char*> argv;
        for (auto& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        app.init(log_.get(), 2, argv.data(), 1);
        SetCurrentApplication(&app);
        InstallCtrlCHandler();
        const int result = app.run();
        app.ClearMemory();
        SetCurrentApplication(nullptr);
        remainingAnswer_ = ReadMenuAnswer(stdin);
        return result;
    }

    // Data lines of the special-output file on disk now.
    std::size_t PointLinesOnDisk() const { return CountOf(dir_.Read("output/points.txt"), "\n-9999\t"); }

    std::string Diag()
    {
        log_->Close();
        return dir_.Read("diag.xml");
    }

    ScratchDir dir_;
    std::string text_;  // the control file
    std::unique_ptr<WorkingDirectory> cwd_;
    std::ostringstream screen_;
    std::unique_ptr<DiagnosticsLog> log_;
    int remainingAnswer_ = -1;
};

const char* const kTimeLoopMenu =
    "Ctrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all grids and "
    "buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on\n\nchoose one of the "
    "above options: ";

// ---- coupling ------------------------------------------------------------------------------------

// Without meteorological input every step is dated -9999: a unit-based
// interval waits at the first step only (-9999 against the start value -1),
// interval I at every step. Each pass ends the inputs, so the external model
// is informed after every step.
TEST_F(DriverInProcess, CouplingIntervalDecidesAtWhichStepsTheModelWaits)
{
    const struct
    {
        char interval;
        int waits;
    } cases[] = {{'I', kSteps}, {'H', 1}, {'D', 1}, {'M', 1}, {'Y', 1}};
    for (const auto& c : cases)
    {
        dir_.Write("run.ctl",
                   ControlText(text_)
                       .Section("ExternalCoupling", std::string("1\nsync.txt\n100\n") + c.interval +
                                                        "\n60\n0\n0\n0\ninform.txt\ngo_on")
                       .Text());
        std::vector<std::string> informed;
        ScriptedApplication app;
        app.afterWait = [&](int)
        {
            informed.push_back(dir_.Read("inform.txt"));
            fs::remove(dir_.File("inform.txt"));
        };
        EXPECT_EQ(Run(app, ""), 0) << c.interval;
        EXPECT_EQ(app.waits, c.waits) << c.interval;
        EXPECT_EQ(app.StepsRun(), kSteps) << c.interval;
        // before the first wait nothing was written; before every later one the step before it informed
        if (!informed.empty())
        {
            EXPECT_EQ(informed[0], "") << c.interval;
        }
        for (std::size_t i = 1; i < informed.size(); ++i) EXPECT_EQ(informed[i], "go_on") << c.interval;
        EXPECT_EQ(dir_.Read("inform.txt"), "go_on") << c.interval;
        fs::remove(dir_.File("inform.txt"));
    }
}

// ---- the time-loop menu --------------------------------------------------------------------

// Ctrl-C is pressed during step 2; the menu comes at the start of step 3.
struct MenuCase
{
    const char* name;
    const char* answers;             // standard input
    int result;                      // of run
    int steps;                       // steps made
    std::size_t linesOnDiskInStep3;  // special-output lines on disk after the menu
    int remaining;                   // the answer left on standard input
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class TimeLoopMenu : public DriverInProcess, public ::testing::WithParamInterface<MenuCase>
{
};

TEST_P(TimeLoopMenu, AnswerDecidesHowTheRunGoesOn)
{
    const MenuCase& c = GetParam();
    ScriptedApplication app;
    std::size_t linesInStep3 = 99;
    bool handlerAfterMenu = false;
    int flagAfterMenu = -1;
    app.afterWait = [&](int wait)
    {
        if (wait == 2) PressCtrlC();
        if (wait == 3)
        {
            linesInStep3 = PointLinesOnDisk();
            handlerAfterMenu = CtrlCHandlerInstalled();
            flagAfterMenu = CtrlCFlag();
        }
    };
    const int result = Run(app, c.answers);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(app.StepsRun(), c.steps);
    EXPECT_EQ(CountOf(screen_.str(), kTimeLoopMenu), 1u) << screen_.str();
    EXPECT_EQ(linesInStep3, c.linesOnDiskInStep3);
    EXPECT_TRUE(handlerAfterMenu) << "a second Ctrl-C must reach the handler again";
    EXPECT_EQ(flagAfterMenu, c.result == 99 ? 99 : 0);
    EXPECT_EQ(remainingAnswer_, c.remaining);
    // the teardown writes every buffered line
    EXPECT_EQ(PointLinesOnDisk(), static_cast<std::size_t>(c.steps));
    const std::string xml = Diag();
    EXPECT_EQ(xml.find("cancel the model"), std::string::npos) << "the menu is for the screen only";
    EXPECT_EQ(xml.find("Ctrl-C was pressed during the last time step"), std::string::npos);
    // a run cancelled in step 3 makes no SpinUp repetition after it
    EXPECT_EQ(CountOf(xml, "SpinUp reached end of defined time range"),
              static_cast<std::size_t>(c.steps - 1));
}

INSTANTIATE_TEST_SUITE_P(Driver, TimeLoopMenu,
                         ::testing::Values(MenuCase{"ZeroGoesOn", "0\n", 0, 4, 0, 0},
                                           MenuCase{"ThreeFlushesEveryBufferAndGoesOn", "3\n", 0, 4, 2, 0},
                                           MenuCase{"OneEndsAfterTheCurrentStep", "1\n", 99, 3, 0, 0},
                                           MenuCase{"ThirteenTakesOneAndLeavesThree", "13\n", 99, 3, 0, 3},
                                           MenuCase{"BlanksAndLineEndsAreSkipped", " \n\n 3\n", 0, 4, 2, 0},
                                           MenuCase{"AboveThreeGoesOn", "7\n", 0, 4, 0, 0},
                                           MenuCase{"NoDigitGoesOn", "x\n", 0, 4, 0, 0},
                                           MenuCase{"NoAnswerAtAllGoesOn", "", 0, 4, 0, 0}),
                         [](const ::testing::TestParamInfo<MenuCase>& info)
                         { return std::string(info.param.name); });

TEST_F(DriverInProcess, CtrlCDuringTheLastStepIsUnansweredAndTheRunReturns1WithAWarning)
{
    ScriptedApplication app;
    app.afterWait = [&](int wait)
    {
        if (wait == kSteps) PressCtrlC();
    };
    EXPECT_EQ(Run(app, "2\n"), 1);
    EXPECT_EQ(app.StepsRun(), kSteps);
    EXPECT_EQ(screen_.str().find(kTimeLoopMenu), std::string::npos) << "no menu after the last step";
    EXPECT_EQ(remainingAnswer_, 2) << "standard input untouched";
    const std::string warning =
        "Ctrl-C was pressed during the last time step and could not be answered any more; the run ends "
        "normally with status 1";
    torvi_test::ExpectInOrder(screen_.str(), {warning + "\n", "reached end of simulation sucessfully\n"});
    EXPECT_EQ(PointLinesOnDisk(), static_cast<std::size_t>(kSteps));  // normal teardown
    EXPECT_NE(Diag().find(DiagLine(2, warning)), std::string::npos);
}

// ---- the menu while waiting for the synchronisation file -------------------------------------

// Ctrl-C is pressed while the driver waits in step 2 for the synchronisation
// file; it comes at the `polls`-th look.
struct WaitCase
{
    const char* name;
    const char* answers;
    int polls;
    std::size_t waitMenus;  // shown in step 2
    std::size_t timeLoopMenus;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitMenu : public DriverInProcess, public ::testing::WithParamInterface<WaitCase>
{
};

TEST_P(WaitMenu, AnswerOtherThanTwoGoesOnWaiting)
{
    const WaitCase& c = GetParam();
    ScriptedApplication app;
    app.ctrlCWhileWaiting = 2;
    app.pollsUntilFile = c.polls;
    EXPECT_EQ(Run(app, c.answers), 0);
    EXPECT_EQ(app.StepsRun(), kSteps);
    EXPECT_EQ(app.polls, c.polls);
    const std::string out = screen_.str();
    const std::string menu =
        "Ctrl-C pressed while waiting for sync.txt\nCancel the model? \n0 = no (continue)\n2 = cancel now "
        "without saving buffers!\n\nchoose one of the above options: ";
    EXPECT_EQ(CountOf(out, menu), c.waitMenus) << out;
    EXPECT_EQ(CountOf(out, kTimeLoopMenu), c.timeLoopMenus) << out;
    EXPECT_EQ(CountOf(out, "found it! "), static_cast<std::size_t>(kSteps));
    EXPECT_EQ(remainingAnswer_, 0);
}

INSTANTIATE_TEST_SUITE_P(Driver, WaitMenu,
                         ::testing::Values(WaitCase{"ZeroWaitsOn", "0\n", 2, 1, 0},
                                           WaitCase{"AboveThreeWaitsOn", "5\n", 2, 1, 0},
                                           // a kept 1 or 3 shows the menu again at the next look
                                           WaitCase{"KeptOneAsksAgain", "1\n0\n", 2, 2, 0},
                                           WaitCase{"KeptThreeAsksAgain", "3\n0\n", 2, 2, 0},
                                           // a 1 still kept when the file comes is answered by the time loop
                                           WaitCase{"KeptOneReachesTheTimeLoop", "1\n0\n", 1, 1, 1}),
                         [](const ::testing::TestParamInfo<WaitCase>& info)
                         { return std::string(info.param.name); });

TEST_F(DriverInProcess, WaitMenuAnswer2StopsTheRunWith98ThroughTheErrorPath)
{
    ScriptedApplication app;
    app.ctrlCWhileWaiting = 2;
    try
    {
        Run(app, "2\n");
        FAIL() << "the run must stop";
    }
    catch (const ModelError& error)
    {
        EXPECT_EQ(error.code, 98);
    }
    torvi_test::ExpectInOrder(screen_.str(), {"choose one of the above options: ",
                                              "Exception in Modellapplication::WaitForFile() caught!\n",
                                              "Exception in Modellapplication::run() caught!\n"});
    EXPECT_EQ(app.StepsRun(), 1);
}

// ---- dump options of the command line ---------------------------------------------------------------

TEST(DumpOptions, ReadFromTheArgumentsAfterTheProgramName)
{
    const struct
    {
        std::vector<std::string> args;  // argv[0] first
        bool dumpMode, closeAfterDump, repairAfterDump;
        long maxDumpFiles;
        int code;          // 0: read; else the code thrown
        std::string info;  // INFO message on the screen; empty: none
    } cases[] = {
        {{"torvi", "run.ctl"}, false, false, false, 0, 0, ""},
        {{"torvi", "-dumpmode", "run.ctl"}, true, false, false, 0, 0, ""},
        {{"torvi", "-dumpmode:20"},
         true,
         false,
         false,
         20,
         0,
         "max dumpfiles given in argument -dumpmode:20 read as 20(__cplusplus defined as 199711)\n"},
        {{"torvi", "-dumpmode:"},
         true,
         false,
         false,
         0,
         0,
         "max dumpfiles given in argument -dumpmode: read as 0(__cplusplus defined as 199711)\n"},
        {{"torvi", "-dumpmode:  -3 files"}, true, false, false, -3, 0, "read as -3("},
        {{"torvi", "-closeAfterDump", "-repairAfterDump"}, false, true, true, 0, 0, ""},
        // one argument sets one option, the dump mode first
        {{"torvi", "-dumpmode-closeAfterDump"}, true, false, false, 0, 0, ""},
        {{"/opt/-dumpmode/torvi", "run.ctl"}, false, false, false, 0, 0, ""},
        {{"torvi", "-dumpmode:abc"}, false, false, false, 0, 1061, ""},
        {{"torvi", "-dumpmode:-99999999999999999999"}, false, false, false, 0, 1061, ""},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> storage = c.args;
        std::vector<char*> argv;
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        ScratchDir dir;
        std::ostringstream screen;
        DiagnosticsLog log(dir.File("diag.xml"), 4, screen);
        const std::string label = storage.size() > 1 ? storage[1] : storage[0];
        try
        {
            const DumpOptions o = ReadDumpOptions(log, static_cast<int>(storage.size()), argv.data());
            EXPECT_EQ(c.code, 0) << label;
            EXPECT_EQ(o.dumpMode, c.dumpMode) << label;
            EXPECT_EQ(o.closeAfterDump, c.closeAfterDump) << label;
            EXPECT_EQ(o.repairAfterDump, c.repairAfterDump) << label;
            EXPECT_EQ(o.maxDumpFiles, c.maxDumpFiles) << label;
        }
        catch (const ModelError& error)
        {
            EXPECT_EQ(error.code, c.code) << label;
            EXPECT_NE(
                screen.str().find("in argument list: invalid number of max dumpfiles given in argument " +
                                  storage[1] + ", stopped at "),
                std::string::npos)
                << screen.str();
        }
        if (c.info.empty())
            EXPECT_EQ(screen.str().find(" read as "), std::string::npos) << label;
        else
            EXPECT_NE(screen.str().find(c.info), std::string::npos) << label << "\n" << screen.str();
    }
}

// ---- waiting and the semaphore file --------------------------------------------------------------

class DriverHelpers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cwd_ = std::make_unique<WorkingDirectory>(dir_.Path());
        log_ = std::make_unique<DiagnosticsLog>(dir_.File("diag.xml"), 4, screen_);
        app_.log = log_.get();
    }
    void TearDown() override
    {
        SetCtrlCFlag(0);
        cwd_.reset();
    }

    ScratchDir dir_;
    std::unique_ptr<WorkingDirectory> cwd_;
    std::ostringstream screen_;
    std::unique_ptr<DiagnosticsLog> log_;
    ModellApplication app_;
};

double ThreadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TEST_F(DriverHelpers, BusyWaitSleepsForTheIntervalInsteadOfSpinning)
{
    const long ticks = CLOCKS_PER_SEC / 10;
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuSeconds();
    app_.BusyWait(ticks);
    const double cpu = ThreadCpuSeconds() - cpuStart;
    const auto wall = std::chrono::steady_clock::now() - wallStart;
    EXPECT_GE(wall, std::chrono::milliseconds(100));
    EXPECT_LT(cpu, 0.05) << "a spinning wait would use the whole interval of processor time";
}

TEST_F(DriverHelpers, BusyWaitReturnsAtOnceWhenCtrlCIsPending)
{
    SetCtrlCFlag(1);
    app_.BusyWait(CLOCKS_PER_SEC * 3600L);  // an hour, were the request not seen
    EXPECT_EQ(CtrlCFlag(), 1) << "the request stays for the menu";
}

struct SemaphoreCase
{
    const char* name;
    const char* target;
    const char* text;
    // how the temporary file is prepared: "" nothing, "dir" a directory in its
    // place, "full" a link to a device that refuses every write
    const char* obstacle;
    const char* error;  // ERROR message (level 1) in the diagnostics file; empty: none
};

void PrintTo(const SemaphoreCase& c, std::ostream* os) { *os << c.name; }

class SemaphoreFile : public DriverHelpers, public ::testing::WithParamInterface<SemaphoreCase>
{
};

TEST_P(SemaphoreFile, IsWrittenUnderTheTargetNameOrTheFailureIsAnError)
{
    const SemaphoreCase& c = GetParam();
    const std::string temporary = "Torvi_KLV_temporary_semaphore.file";
    const std::string obstacle = c.obstacle;
    if (obstacle == "dir") fs::create_directory(dir_.File(temporary));
    if (obstacle == "full")
    {
        TORVI_FULL_DEVICE_OR_SKIP(dir_.File("full_device"));
        fs::create_symlink(dir_.File("full_device"), dir_.File(temporary));
    }
    app_.WriteSemaphoreFile(c.target, c.text);
    log_->Close();
    const std::string xml = dir_.Read("diag.xml");
    const std::string error = c.error;
    if (error.empty())
    {
        EXPECT_EQ(dir_.Read(c.target), c.text ? c.text : "");
        EXPECT_TRUE(torvi_test::FileExists(dir_.File(c.target)));
        EXPECT_FALSE(torvi_test::FileExists(dir_.File(temporary)));
        EXPECT_EQ(xml.find("level=\"1\""), std::string::npos) << xml;
    }
    else
    {
        EXPECT_NE(xml.find("<line level=\"1\" description= \"" + error), std::string::npos) << xml;
        EXPECT_NE(xml.find(c.target), std::string::npos) << "the message names the file\n" << xml;
        EXPECT_FALSE(torvi_test::FileExists(dir_.File(c.target)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Driver, SemaphoreFile,
    ::testing::Values(SemaphoreCase{"Written", "inform.txt", "next step", "", ""},
                      SemaphoreCase{"NullTextGivesAnEmptyFile", "inform.txt", nullptr, "", ""},
                      SemaphoreCase{"CannotBeCreated", "inform.txt", "x", "dir",
                                    "semaphore file Torvi_KLV_temporary_semaphore.file cannot be created ("},
                      SemaphoreCase{"CannotBeWritten", "inform.txt", "x", "full",
                                    "error writing semaphore file Torvi_KLV_temporary_semaphore.file"},
                      SemaphoreCase{"CannotBeRenamed", "no/such/dir/inform.txt", "x", "",
                                    "semaphore file Torvi_KLV_temporary_semaphore.file cannot be renamed to "
                                    "no/such/dir/inform.txt"}),
    [](const ::testing::TestParamInfo<SemaphoreCase>& info) { return std::string(info.param.name); });

}  // namespace
