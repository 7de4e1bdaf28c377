// End-to-end runs of torvi-richards: banner and usage, diagnostics options,
// diagnostics-file fallback, control files and exit status. The control files
// are minimal valid runs of a scratch copy of the example catchment.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::DiagLine;
using torvi_test::ExpectClosedDiagFile;
using torvi_test::ExpectInOrder;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;
using torvi_test::SplitLines;

namespace
{
// Build date and time in the banner vary from build to build.
std::string MaskDates(const std::string& text)
{
    // Matches the layout of the compiler's __DATE__, where a one-digit day is padded with a blank:
    // "Jan  5 2024" fits through the [ 0-9] in front of the last digit, as does "Jan 15 2024".
    std::string masked =
        std::regex_replace(text, std::regex(R"([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4})"), "<date>");
    // Works on the text whose dates are already masked, so a banner ending in "build Jan  5 2024
    // 10:11:12" comes out as "build <date> <time>", the form the expected banner is written in.
    return std::regex_replace(masked, std::regex(R"([0-9]{2}:[0-9]{2}:[0-9]{2})"), "<time>");
}

// Runs the program with the scratch folder as its working folder, so relative names in `args` and
// the files the run leaves are found there. The tests' expected messages quote the same folder
// through dir.Path().
RunResult RunTorvi(const ScratchDir& dir, const std::vector<std::string>& args)
{
    return RunProgram(TORVI_RICHARDS_EXE, args, "", dir.Path());
}

// A scratch copy of the example catchment for the control files of a test.
class CatchmentDir : public ScratchDir
{
public:
    // The ScratchDir base is complete before example_ is initialised, so the folder can already be
    // handed over here to take the copy.
    CatchmentDir() : example_(torvi_test::CopyExampleCatchment(*this)) {}

    // Writes a valid minimal control file (the example without input and with
    // every module off) under `name`.
    void WriteControlFile(const std::string& name) const
    {
        // An empty example_ marks the test as failed but does not stop it: the control file is
        // still written and the run still starts, so this failure is the one to read first when
        // others follow it.
        EXPECT_FALSE(example_.empty());
        Write(name, torvi_test::QuietExample(example_).Text());
    }

private:
    // What the copying of the catchment returned; each control file is built from it, so one copy
    // serves several control files in a test.
    std::string example_;
};

// Files that a run of one minimal control file `controlFile` writes, with the
// diagnostics file `diagFile`, sorted: the grid read with hole filling leaves
// the model log, the set-up writes the preprocessed control file, the derived
// grids and the standard grids.
std::vector<std::string> FilesOfTheRun(const std::string& diagFile,
                                       const std::string& controlFile = "run.ctl")
{
    // The control file itself is not listed, since the test writes it before the run; what the run
    // adds is its preprocessed form, for example run.ctl.$$$. A file the set-up newly writes or no
    // longer writes has to be changed here, because the tests compare the whole list for equality.
    std::vector<std::string> files = {diagFile,
                                      controlFile + ".$$$",
                                      "modell_0.log",
                                      "output/albedo.asc",
                                      "output/dem.$ex",
                                      "output/dem.$sl",
                                      "output/landuse_codes.asc",
                                      "output/soil_codes.asc",
                                      "output/zones.$csx",
                                      "output/zones.$csy",
                                      "output/zones.$cx",
                                      "output/zones.$cy",
                                      "output/zones.$rca",
                                      "output/zones.$w1"};
    // The place of the two variable names depends on their spelling: Torvi_Diag.xml sorts to the
    // front (capitals come before small letters), d.xml also comes before modell_0.log, but x.xml
    // goes to the very end, after run.ctl.$$$. Without the sort the comparison as vectors would
    // fail on order alone.
    std::sort(files.begin(), files.end());
    return files;
}

// The usage as the screen shows it. In the diagnostics file the same text looks different: line
// breaks become semicolons and "<" becomes "&lt;".
const char* const kUsage =
    "\nusage: torvi-richards|torvi-mpi <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] "
    "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-dumpmode "
    "[-closeAfterDump|-repairAfterDump]]\n\n";

// A call without arguments is an error with its own exit status, yet it still goes through the
// banner, the diagnostics file and the common abort messages.
TEST(EntryPoint, NoArgumentShowsBannerUsageAndEndsWithCode2)
{
    ScratchDir dir;
    RunResult r = RunTorvi(dir, {});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.filesWritten, std::vector<std::string>{"Torvi_Diag.xml"});

    const std::string out = MaskDates(r.out);
    // rfind with start position 0 can match at the very beginning or not at all, so a result of 0
    // means "starts with". Any output ahead of the banner would fail this.
    EXPECT_EQ(
        out.rfind(std::string(76, '-') +
                      "\nTorvi-KLV (OpenMP) \n64-bit Version on Linux \n"
                      "Version: Richards, Version 10.00.01, last change Date: <date> , build <date> <time>\n",
                  0),
        0u)
        << out;
    EXPECT_EQ(out.find('$'), std::string::npos);
    // The line breaks on both sides of the 75 dashes keep the 76 dashes that open the banner from
    // being taken for this line.
    ExpectInOrder(out, {"\n" + std::string(75, '-') + "\n", kUsage,
                        "\n-dumpmode: if soil moisture or soil temperatures",
                        "\n-closeAfterDump: Torvi stops the program execution immediately",
                        "\n-repairAfterDump: let Torvi try to repair the unexpected results",
                        "flooded with other dump files.\n", "Exception 2 caught at top level!\n",
                        "Program aborted with exit code 2\n"});
    // "exitcode" in one word belongs to the normal end of a run; the abort message writes "exit
    // code" in two.
    EXPECT_EQ(out.find("exitcode"), std::string::npos);

    const std::string path = dir.File("Torvi_Diag.xml");
    std::vector<std::string> lines = SplitLines(r.ReadFile("Torvi_Diag.xml"));
    // Stops the test before the fixed indices below are used; with too few lines, n - 4 would also
    // wrap around, being unsigned.
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0], "<?xml version='1.0' encoding='UTF-8'?>");
    EXPECT_EQ(lines[1], "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" ");
    EXPECT_EQ(lines[2], "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ");
    EXPECT_EQ(lines[3],
              "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
              "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">");
    EXPECT_EQ(lines[5], DiagLine(4, "--"));  // the dash line shrinks to two dashes
    // The number is the message level, counted along the list in the usage text: 0 is FATAL, 1
    // ERROR, 2 WARNING, 3 INFO and 4 DEBUG.
    EXPECT_EQ(lines[6], DiagLine(4, "Torvi-KLV (OpenMP) "));
    const std::size_t n = lines.size();
    // The closing lines are counted from the end, so the length of the usage and option texts
    // before them does not matter.
    EXPECT_EQ(lines[n - 4], DiagLine(0, "Exception 2 caught at top level!"));
    EXPECT_EQ(lines[n - 3], DiagLine(0, "Program aborted with exit code 2"));
    // The finish line carries the time of the run, so its form is checked instead of its text;
    // regex_match has to cover the whole line, from the tab to the closing "/>".
    EXPECT_TRUE(std::regex_match(lines[n - 2],
                                 std::regex("\t<line level=\"3\" description= \"Torvi finished at "
                                            "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\"/>")))
        << lines[n - 2];
    EXPECT_EQ(lines[n - 1], "</Diag>");
    // The usage is logged at level 0 and the option descriptions at level 3, each as one entry
    // whose leading line break has become the semicolon.
    EXPECT_NE(r.ReadFile("Torvi_Diag.xml")
                  .find("\t<line level=\"0\" description= \";usage: torvi-richards|torvi-mpi &lt;1-st "
                        "cntrl-file&gt;"),
              std::string::npos);
    EXPECT_NE(
        r.ReadFile("Torvi_Diag.xml").find("\t<line level=\"3\" description= \";-dumpmode: if soil moisture"),
        std::string::npos);
    ExpectClosedDiagFile(path);
}

// The reference for a good run: the modules are torn down before the exit code is reported, and
// "the end." comes last. Other tests use the absence of these texts as a sign of an abort.
TEST(EntryPoint, ControlFileRunsAndTheProgramEndsNormally)
{
    CatchmentDir dir;
    dir.WriteControlFile("run.ctl");
    RunResult r = RunTorvi(dir, {"run.ctl"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    ExpectInOrder(r.out, {"Torvi-KLV (OpenMP) \n", "compiling symbols in control file run.ctl\n",
                          "deleting modules...\n", "exitcode 0\n", "o.k.\n\nthe end.\n"});
    EXPECT_EQ(r.out.find("FATAL"), std::string::npos);
    std::vector<std::string> lines = SplitLines(r.ReadFile("Torvi_Diag.xml"));
    ASSERT_GE(lines.size(), 4u);
    // Counted from the end: exit code, closing words, finish line, closing tag. The two line
    // breaks inside "o.k.\n\nthe end.\n" show up as two semicolons, while the last one is dropped.
    EXPECT_EQ(lines[lines.size() - 4], DiagLine(4, "exitcode 0"));
    EXPECT_EQ(lines[lines.size() - 3], DiagLine(4, "o.k.;;the end."));
    EXPECT_EQ(lines.back(), "</Diag>");
    ExpectClosedDiagFile(dir.File("Torvi_Diag.xml"));
}

TEST(EntryPoint, MissingControlFileEndsWithCode28)
{
    ScratchDir dir;
    RunResult r = RunTorvi(dir, {"nothere.ctl"});
    EXPECT_EQ(r.exitStatus, 28);
    ExpectInOrder(r.out,
                  {"error opening nothere.ctl (No such file or directory; relative names are taken from "
                   "the folder " +
                       dir.Path() + ")\n",
                   "Exception 28 caught at top level!\n", "Program aborted with exit code 28\n"});
    // The closing words belong to the normal end, so they must not follow an abort.
    EXPECT_EQ(r.out.find("the end."), std::string::npos);
    const std::string xml = r.ReadFile("Torvi_Diag.xml");
    EXPECT_NE(xml.find(DiagLine(0,
                                "error opening nothere.ctl (No such file or directory; relative names are "
                                "taken from the folder " +
                                    dir.Path() + ")")),
              std::string::npos)
        << xml;
    ExpectClosedDiagFile(dir.File("Torvi_Diag.xml"));
}

TEST(EntryPoint, ControlFilesRunInCommandLineOrderAndAnErrorStopsTheRest)
{
    CatchmentDir dir;
    dir.WriteControlFile("first.ctl");
    // The first file runs to its end, the second fails: it was tried after the first.
    RunResult r = RunTorvi(dir, {"first.ctl", "second.ctl"});
    // second.ctl is not written until further down, so this status comes from failing to open it,
    // after first.ctl has run through.
    EXPECT_EQ(r.exitStatus, 28) << r.out;
    ExpectInOrder(r.out, {"compiling symbols in control file first.ctl\n", "deleting modules...\n",
                          "error opening second.ctl", "Exception 28 caught at top level!\n"});
    // The preprocessed control file shows that the first run got through its set-up.
    EXPECT_TRUE(r.Wrote("first.ctl.$$$"));

    // The first fails: the second (which exists) and the third are never run.
    dir.WriteControlFile("second.ctl");
    r = RunTorvi(dir, {"missing.ctl", "second.ctl", "third.ctl"});
    EXPECT_EQ(r.exitStatus, 28) << r.out;
    EXPECT_NE(r.out.find("error opening missing.ctl"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("second.ctl"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("third.ctl"), std::string::npos) << r.out;
    // filesWritten covers this run alone: first.ctl.$$$ and the output grids of the run before
    // still lie in the folder but are not listed. The diagnostics file, written anew, is.
    EXPECT_EQ(r.filesWritten, std::vector<std::string>{"Torvi_Diag.xml"});

    // Both run, each torn down before the next starts; the status is the last run's.
    r = RunTorvi(dir, {"second.ctl", "first.ctl"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    // The teardown of second.ctl has to stand between the two "compiling" lines, and the order is
    // now the reverse of the names, so the command line decides it.
    ExpectInOrder(r.out,
                  {"compiling symbols in control file second.ctl\n", "deleting modules...\n",
                   "compiling symbols in control file first.ctl\n", "deleting modules...\n", "exitcode 0\n"});
    EXPECT_TRUE(r.Wrote("second.ctl.$$$"));
    EXPECT_TRUE(r.Wrote("first.ctl.$$$"));
}

TEST(EntryPoint, DumpOptionsAreNotControlFiles)
{
    CatchmentDir dir;
    dir.WriteControlFile("run.ctl");
    // A control-file path that merely contains "-dumpmode" is not run either.
    RunResult r = RunTorvi(dir, {"-dumpmode:3", "-closeAfterDump", "x-dumpmode/run.ctl", "run.ctl"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out.find("error opening"), std::string::npos) << r.out;
    const std::string compiling = "compiling symbols in control file ";
    const std::size_t first = r.out.find(compiling);
    ASSERT_NE(first, std::string::npos) << r.out;
    // The 8 is the length of "run.ctl\n". Comparing right behind the prefix matters: a run of
    // x-dumpmode/run.ctl would also end in "run.ctl\n", but would differ here at its first letter.
    EXPECT_EQ(r.out.compare(first, compiling.size() + 8, compiling + "run.ctl\n"), 0) << r.out;
    EXPECT_EQ(r.out.find(compiling, first + 1), std::string::npos) << r.out;  // one run only
    EXPECT_EQ(r.filesWritten, FilesOfTheRun("Torvi_Diag.xml"));
    // The skipped path is named in a warning; the options themselves are not.
    const std::string warning =
        " holds a dump option's name; it is taken as a dump option, not run as a control file";
    // The two plain options are checked against the same warning text, so changing its wording in
    // the program without changing it here would leave those two checks passing for nothing.
    EXPECT_NE(r.out.find("argument x-dumpmode/run.ctl" + warning), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("argument -dumpmode:3" + warning), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("argument -closeAfterDump" + warning), std::string::npos) << r.out;
    EXPECT_NE(
        r.ReadFile("Torvi_Diag.xml").find("<line level=\"2\" description= \"argument x-dumpmode/run.ctl"),
        std::string::npos);
}

// -diagfile: and -diaglevel: as they reach the diagnostics file.
struct DiagOptionCase
{
    // Also becomes the last part of the test's name, so it must be unique among the cases and hold
    // no blanks or punctuation.
    const char* name;
    std::vector<std::string> args;  // besides the control file run.ctl
    const char* diagFile;           // the diagnostics file written
    // The exit code line at level 4 stands for all DEBUG lines in the check.
    bool debugWritten;              // DEBUG lines (banner, "exitcode") in the file
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const DiagOptionCase& c, std::ostream* os) { *os << c.name; }

class DiagOptions : public ::testing::TestWithParam<DiagOptionCase>
{
};

// The options are put ahead of run.ctl, and each case has its own scratch copy, so the list of
// files written shows which diagnostics name was used.
TEST_P(DiagOptions, ChooseTheFileAndTheMaximumLevel)
{
    const DiagOptionCase& c = GetParam();
    CatchmentDir dir;
    dir.WriteControlFile("run.ctl");
    std::vector<std::string> args = c.args;
    args.push_back("run.ctl");
    RunResult r = RunTorvi(dir, args);
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    // one diagnostics file only, and no option taken for a control file
    EXPECT_EQ(r.filesWritten, FilesOfTheRun(c.diagFile));
    EXPECT_EQ(r.out.find("error opening"), std::string::npos) << r.out;
    const std::string xml = r.ReadFile(c.diagFile);
    // Compares two truth values, so the line must be there when expected and missing when not:
    // with -diaglevel:info, level 4 lies above the maximum of 3 and the line is left out.
    EXPECT_EQ(xml.find(DiagLine(4, "exitcode 0")) != std::string::npos, c.debugWritten) << xml;
    EXPECT_NE(r.out.find("exitcode 0"), std::string::npos);  // the screen shows every level
    ExpectClosedDiagFile(dir.File(c.diagFile));
}

// Level names are read without regard to case, and an unknown or empty one means DEBUG. The last
// option counts even when it is unknown: error followed by nonsense gives DEBUG, not ERROR. As the
// check looks for a DEBUG line, it does not tell INFO, WARNING and FATAL apart.
INSTANTIATE_TEST_SUITE_P(
    EntryPoint, DiagOptions,
    ::testing::Values(
        DiagOptionCase{"Defaults", {}, "Torvi_Diag.xml", true},
        DiagOptionCase{"DiagFile", {"-diagfile:d.xml"}, "d.xml", true},
        DiagOptionCase{"LastDiagFileWins", {"-diagfile:a.xml", "-diagfile:b.xml"}, "b.xml", true},
        DiagOptionCase{"EmptyDiagFile", {"-diagfile:"}, "Torvi_Diag.xml", true},
        DiagOptionCase{"LevelInfo", {"-diaglevel:info"}, "Torvi_Diag.xml", false},
        DiagOptionCase{"LevelWarning", {"-diaglevel:WARNING"}, "Torvi_Diag.xml", false},
        DiagOptionCase{"LevelMixedCaseDebug", {"-diaglevel:dEbUg"}, "Torvi_Diag.xml", true},
        DiagOptionCase{"UnknownLevelIsDebug", {"-diaglevel:verbose"}, "Torvi_Diag.xml", true},
        DiagOptionCase{"EmptyLevelIsDebug", {"-diaglevel:"}, "Torvi_Diag.xml", true},
        DiagOptionCase{"LastLevelWins", {"-diaglevel:DEBUG", "-diaglevel:fatal"}, "Torvi_Diag.xml", false},
        DiagOptionCase{
            "LastUnknownLevelWins", {"-diaglevel:error", "-diaglevel:nonsense"}, "Torvi_Diag.xml", true},
        DiagOptionCase{"LevelAndFile", {"-diaglevel:info", "-diagfile:x.xml"}, "x.xml", false}),
    [](const ::testing::TestParamInfo<DiagOptionCase>& info) { return std::string(info.param.name); });

// At the strictest level the file must still explain why the run ended, and still be a complete
// document.
TEST(EntryPoint, DiagnosticsLevelKeepsFatalMessages)
{
    ScratchDir dir;
    RunResult r = RunTorvi(dir, {"-diaglevel:FATAL", "nothere.ctl"});
    EXPECT_EQ(r.exitStatus, 28);
    std::vector<std::string> lines = SplitLines(r.ReadFile("Torvi_Diag.xml"));
    // header, start line, the three FATAL messages, finish line, closing tag
    ASSERT_EQ(lines.size(), 11u) << r.ReadFile("Torvi_Diag.xml");
    // Indices 0 to 3 are the header and 4 the start line, so the level 0 lines run from 5 to 8;
    // the finish line and the closing tag at 9 and 10 make up the eleven.
    EXPECT_EQ(lines[5], DiagLine(0,
                                 "error opening nothere.ctl (No such file or directory; relative names are "
                                 "taken from the folder " +
                                     dir.Path() + ")"));
    EXPECT_EQ(lines[6], DiagLine(0, "exceptions in ModellApplication::init() caught!"));
    EXPECT_EQ(lines[7], DiagLine(0, "Exception 28 caught at top level!"));
    EXPECT_EQ(lines[8], DiagLine(0, "Program aborted with exit code 28"));
}

TEST(EntryPoint, UnwritableDiagnosticsPathFallsBackToTheDefaultName)
{
    CatchmentDir dir;
    dir.WriteControlFile("run.ctl");
    RunResult r = RunTorvi(dir, {"-diagfile:no/such/dir/d.xml", "run.ctl"});
    EXPECT_EQ(r.exitStatus, 0);
    // The warning comes ahead of the banner, whose 76 dashes end the expected text. The path that
    // could not be opened does not end the run: it goes on to status 0 with the default name.
    EXPECT_EQ(r.out.rfind("(mpi-rank 0) \n ----- Warning -----\n error opening diagnostics output file "
                          "no/such/dir/d.xml\n(mpi-rank 0) \nusing default name Torvi_Diag.xml in actual "
                          "working directory\n -------------------\n\n\n" +
                              std::string(76, '-'),
                          0),
              0u)
        << r.out;
    EXPECT_EQ(r.filesWritten, FilesOfTheRun("Torvi_Diag.xml"));
    ExpectClosedDiagFile(dir.File("Torvi_Diag.xml"));
}

// Both names have to fail to get here: the one given lies in a folder that does not exist, and the
// default is blocked by a directory.
TEST(EntryPoint, NoDiagnosticsFileAtAllEndsWithCode320OnStandardError)
{
    CatchmentDir dir;
    dir.WriteControlFile("run.ctl");
    dir.Write("Torvi_Diag.xml/blocker", "");  // a directory in the way of the default name
    RunResult r = RunTorvi(dir, {"-diagfile:no/such/dir/d.xml", "run.ctl"});
    // An exit status keeps the low 8 bits of the code, so 320 arrives as 320 - 256 = 64. The full
    // number can be read from standard error, which is checked below.
    EXPECT_EQ(r.exitStatus, 320 & 0xFF);
    EXPECT_NE(r.out.find("(mpi-rank 0) Error opening diagnostics output file Torvi_Diag.xml\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("exit code 320"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Torvi-KLV"), std::string::npos);  // no banner without a log
}

}  // namespace
