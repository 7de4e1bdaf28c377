// The top level of torvi-richards in-process: option parsing, the order of the
// calls per control file, and how results and errors become the exit status.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/modapuzr.h"
#include "kernel/errors.h"
#include "kernel/signals.h"
#include "testutil.h"

using torvi_test::ScratchDir;

namespace
{
TEST(CommandLine, DiagnosticsLevelNames)
{
    // Names match in full and in any letter case; everything else, including the empty string, a
    // trailing blank or a shortened "WARN", falls back to 4.
    const struct
    {
        const char* value;
        int level;
    } cases[] = {{"FATAL", 0},   {"error", 1}, {"warning", 2}, {"Info", 3}, {"DEBUG", 4},
                 {"verbose", 4}, {"", 4},      {"INFO ", 4},   {"WARN", 4}, {"fatal1", 4}};
    for (const auto& c : cases)
        EXPECT_EQ(DiagnosticsLevelFromName(c.value), c.level) << "value: \"" << c.value << "\"";
}

// argv as the program gets it (argv[0] is the program name).
struct Args
{
    explicit Args(std::vector<std::string> a) : storage(std::move(a))
    {
        // The program name has to go in before any pointer is taken, because inserting shifts the
        // strings and may reallocate them.
        storage.insert(storage.begin(), "torvi-richards");
        // These pointers refer to the strings inside storage, so storage must not change while
        // argv is in use.
        for (auto& s : storage) argv.push_back(s.data());
        // The closing null follows the C convention for argv and is not counted by argc().
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }
    std::vector<std::string> storage;
    std::vector<char*> argv;
};

TEST(CommandLine, OptionsAndControlFiles)
{
    const struct
    {
        std::vector<std::string> args;
        std::string file;
        int level;
        // Indices count the program name as 0: with "a.ctl", "-diaglevel:warning", "b.ctl" the
        // control files are 1 and 3. In the last case "dir-dumpmode/run.ctl" at 4 is passed over
        // although it does not begin with the option, leaving only 5.
        std::vector<int> controlFiles;
    } cases[] = {
        {{}, "", 4, {}},
        {{"run.ctl"}, "", 4, {1}},
        {{"-diagfile:a.xml", "-diagfile:b.xml", "run.ctl"}, "b.xml", 4, {3}},
        {{"a.ctl", "-diaglevel:warning", "b.ctl"}, "", 2, {1, 3}},
        {{"-diaglevel:INFO", "-diaglevel:bogus"}, "", 4, {}},
        {{"-DIAGLEVEL:INFO", "-Diagfile:x"}, "", 4, {1, 2}},  // option names are case-sensitive
        {{"-dumpmode:5", "-closeAfterDump", "-repairAfterDump", "dir-dumpmode/run.ctl", "run.ctl"},
         "",
         4,
         {5}},
    };
    for (const auto& c : cases)
    {
        Args a(c.args);
        DiagnosticsOptions options = ParseDiagnosticsOptions(a.argc(), a.argv.data());
        EXPECT_EQ(options.fileName, c.file);
        EXPECT_EQ(options.maxLevel, c.level);
        EXPECT_EQ(ControlFileIndices(a.argc(), a.argv.data()), c.controlFiles);
    }
}

// An application that records the calls of the top level.
struct Calls
{
    std::vector<std::string> events;
    std::vector<int> results;  // result of run() per application, in order
    int failInitOf = -1;       // index of the control-file argument whose init fails
    bool runThrowsBadAlloc = false;
};

class RecordingApplication : public ModellApplication
{
public:
    explicit RecordingApplication(Calls& calls) : calls_(calls) {}
    ~RecordingApplication() override { calls_.events.push_back("delete " + name_); }

    void init(DiagnosticsLog*, int, char** argv, int index) override
    {
        // Stored before the possible throw, so that the destructor can still name the application
        // whose init failed.
        name_ = argv[index];
        calls_.events.push_back("init " + name_);
        if (index == calls_.failInitOf) throw ModelError{17};
    }
    int run() override
    {
        struct sigaction sigint, sigfpe;
        // A null new action only queries the installed handler and leaves it in place.
        sigaction(SIGINT, nullptr, &sigint);
        sigaction(SIGFPE, nullptr, &sigfpe);
        const bool ready = CurrentApplication() == this && sigint.sa_handler == &OnCtrlC &&
                           (sigfpe.sa_flags & SA_SIGINFO) && sigfpe.sa_sigaction == &OnFloatingPointError;
        calls_.events.push_back(std::string("run ") + name_ + (ready ? "" : " (handlers not ready)"));
        // Thrown after the run event is recorded, so the list shows that run() was entered.
        if (calls_.runThrowsBadAlloc) throw std::bad_alloc();
        const int result = calls_.results.empty() ? 0 : calls_.results.front();
        // Taking the front result off the shared list hands the next one to the next application;
        // an empty list yields 0.
        if (!calls_.results.empty()) calls_.results.erase(calls_.results.begin());
        return result;
    }
    void ClearMemory() override { calls_.events.push_back("clear " + name_); }

private:
    // Refers to the fixture's object, which must outlive the application since the destructor
    // still writes to it.
    Calls& calls_;
    std::string name_;
};

class TopLevel : public ::testing::Test
{
protected:
    int Main(std::vector<std::string> args)
    {
        // The added option takes argv[1], so the first argument a test passes has index 2, which
        // matters for failInitOf.
        args.insert(args.begin(), "-diagfile:" + DiagFile());
        Args a(args);
        const int status = RichardsMain(a.argc(), a.argv.data(), screen_, errors_,
                                        [this] { return std::make_unique<RecordingApplication>(calls_); });
        currentAfterRun_ = CurrentApplication();
        return status;
    }
    void TearDown() override
    {
        // Signal handlers belong to the whole process and would otherwise carry over into later
        // tests.
        RestoreDefaultSigint();
        std::signal(SIGFPE, SIG_DFL);
    }
    std::string DiagFile() const { return dir_.File("diag.xml"); }
    std::string Diag() const { return torvi_test::ReadTextFile(DiagFile()); }

    ScratchDir dir_;
    Calls calls_;
    std::ostringstream screen_, errors_;
    void* currentAfterRun_ = nullptr;
};

TEST_F(TopLevel, EachControlFileRunsWithAFreshApplicationAndTheLastResultCounts)
{
    // The first run's 99 neither stops the second control file nor reaches the exit status, which
    // is 3.
    calls_.results = {99, 3};
    EXPECT_EQ(Main({"a.ctl", "-diaglevel:INFO", "b.ctl"}), 3);
    EXPECT_EQ(calls_.events,
              (std::vector<std::string>{"init a.ctl", "run a.ctl", "clear a.ctl", "delete a.ctl",
                                        "init b.ctl", "run b.ctl", "clear b.ctl", "delete b.ctl"}));
    EXPECT_EQ(currentAfterRun_, nullptr);
    EXPECT_NE(screen_.str().find("exitcode 3\no.k.\n\nthe end.\n"), std::string::npos) << screen_.str();
}

TEST_F(TopLevel, ErrorCodeOfASetUpStopsTheProgram)
{
    calls_.failInitOf = 2;  // the second argument, a.ctl
    EXPECT_EQ(Main({"a.ctl", "b.ctl"}), 17);
    // A failed init leads straight to the delete, with no run or clear, and b.ctl is never
    // started.
    EXPECT_EQ(calls_.events, (std::vector<std::string>{"init a.ctl", "delete a.ctl"}));
    EXPECT_EQ(currentAfterRun_, nullptr);
    const std::string xml = Diag();
    EXPECT_NE(xml.find("\t<line level=\"0\" description= \"Exception 17 caught at top level!\"/>\n"
                       "\t<line level=\"0\" description= \"Program aborted with exit code 17\"/>\n"),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.substr(xml.size() - 8), "</Diag>\n");
}

TEST_F(TopLevel, NonIntegerExceptionEndsWith103AndClosesTheFile)
{
    calls_.runThrowsBadAlloc = true;
    EXPECT_EQ(Main({"a.ctl", "b.ctl"}), 103);
    // After the throw from run() the application is deleted without ClearMemory() being called,
    // and b.ctl is not reached.
    EXPECT_EQ(calls_.events, (std::vector<std::string>{"init a.ctl", "run a.ctl", "delete a.ctl"}));
    EXPECT_EQ(currentAfterRun_, nullptr);
    const std::string xml = Diag();
    EXPECT_NE(
        xml.find("\t<line level=\"0\" description= \"Exception caught at top level: std::bad_alloc!\"/>\n"
                 "\t<line level=\"0\" description= \"Program aborted with exit code 103\"/>\n"),
        std::string::npos)
        << xml;
    EXPECT_EQ(xml.substr(xml.size() - 8), "</Diag>\n");
    if (torvi_test::HaveXmllint())
    {
        EXPECT_TRUE(torvi_test::XmlWellFormed(DiagFile()));
    }
}

TEST_F(TopLevel, HandlersAreInstalledOnlyAfterTheSetUp)
{
    EXPECT_EQ(Main({"a.ctl"}), 0);
    // The bare "run a.ctl" carries the check: run() would have added " (handlers not ready)" had
    // the current application or either signal handler not been set by then.
    EXPECT_EQ(calls_.events,
              (std::vector<std::string>{"init a.ctl", "run a.ctl", "clear a.ctl", "delete a.ctl"}));
}

}  // namespace
