// The end-to-end runner itself: arguments, standard input and output, exit
// status, files written, and the SIGINT-then-answer sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
// Checks the test runner against small shell scripts whose effects are known in advance, so a
// failure points to the runner and not to the model. A script gets either a fixed input text or
// RunOptions that tie signals and answers to its output, and RunResult is compared with what it
// must have done.
TEST(Runner, CapturesOutputStatusAndWrittenFiles)
{
    ScratchDir dir;
    dir.Write("old.txt", "unchanged");
    dir.Write("touched.txt", "before");
    // With sh -c the first argument after the script becomes $0, which is why arg1 shows up in the
    // output.
    RunResult r = RunProgram("/bin/sh",
                             {"-c",
                              "read line; echo \"got $line $0\"; echo oops >&2; echo x > new.txt; "
                              "mkdir -p sub; echo y > sub/deep.txt; echo after > touched.txt; exit 7",
                              "arg1"},
                             "hello\n", dir.Path());
    EXPECT_EQ(r.exitStatus, 7);
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.out, "got hello arg1\n");
    EXPECT_EQ(r.err, "oops\n");
    // touched.txt keeps its size of six bytes, so size alone would not reveal the rewrite.
    EXPECT_EQ(r.filesWritten, (std::vector<std::string>{"new.txt", "sub/deep.txt", "touched.txt"}));
    EXPECT_TRUE(r.Wrote("new.txt"));
    EXPECT_FALSE(r.Wrote("old.txt"));
    EXPECT_EQ(r.ReadFile("sub/deep.txt"), "y\n");
}

TEST(Runner, SigintIsSentAfterTheOutputAndThenTheAnswerIsFed)
{
    ScratchDir dir;
    RunOptions options;
    options.sigintAfterOutput = "choose: ";
    // The trapped signal can make read fail, so the script retries until answer.txt has content,
    // at most 100 times.
    options.stdinText = "2\n";
    // The shell notes the interrupt, then reads the answer that follows it.
    RunResult r = RunProgram("/bin/sh",
                             {"-c",
                              "trap 'echo interrupted' INT; printf 'choose: '; "
                              "i=0; while [ ! -s answer.txt ] && [ $i -lt 100 ]; do i=$((i+1)); "
                              "read a && echo \"$a\" > answer.txt; done; "
                              "echo \"answer $(cat answer.txt)\""},
                             dir.Path(), options);
    EXPECT_TRUE(r.sigintSent);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("interrupted\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("answer 2\n"), std::string::npos) << r.out;
}

TEST(Runner, EachFurtherSigintWaitsForItsTextAfterThePreviousOne)
{
    ScratchDir dir;
    RunOptions options;
    // "got 0" is printed only after the first answer was read, so the second signal cannot come
    // too early.
    options.interrupts = {{{"first? "}, "0\n"}, {{"got 0", "second? "}, "1\n"}};
    // Each question waits for its interrupt, then reads the answer that follows it.
    RunResult r = RunProgram("/bin/sh",
                             {"-c",
                              "n=0; trap 'n=$((n+1))' INT; printf 'first? '; "
                              "while [ $n -lt 1 ]; do sleep 0.02; done; read a; echo \"got $a\"; "
                              "printf 'second? '; while [ $n -lt 2 ]; do sleep 0.02; done; read b; "
                              "echo \"got $b after $n\"; read c || echo end of input"},
                             dir.Path(), options);
    EXPECT_EQ(r.sigintsSent, 2);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    // The last read must meet end of input, so standard input has to be closed after the final
    // answer.
    EXPECT_EQ(r.out, "first? got 0\nsecond? got 1 after 2\nend of input\n");
}

TEST(Runner, ProgramEndedByASignalReportsIt)
{
    ScratchDir dir;
    RunResult r = RunProgram("/bin/sh", {"-c", "kill -TERM $$"}, "", dir.Path());
    // A process killed by a signal has no exit code, hence -1.
    EXPECT_EQ(r.exitStatus, -1);
    EXPECT_EQ(r.termSignal, SIGTERM);
}

TEST(Runner, MissingProgramExitsWith127)
{
    ScratchDir dir;
    RunResult r = RunProgram(dir.File("no-such-program"), {}, "", dir.Path());
    EXPECT_EQ(r.exitStatus, 127);
}
}  // namespace
