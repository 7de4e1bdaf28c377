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
TEST(Runner, CapturesOutputStatusAndWrittenFiles)
{
    ScratchDir dir;
    dir.Write("old.txt", "unchanged");
    dir.Write("touched.txt", "before");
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

TEST(Runner, ProgramEndedByASignalReportsIt)
{
    ScratchDir dir;
    RunResult r = RunProgram("/bin/sh", {"-c", "kill -TERM $$"}, "", dir.Path());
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
