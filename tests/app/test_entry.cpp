// End-to-end runs of torvi-richards: banner and usage, diagnostics options,
// diagnostics-file fallback, control files and exit status.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Build date and time in the banner vary from build to build.
std::string MaskDates(const std::string& text)
{
    std::string masked =
        std::regex_replace(text, std::regex(R"([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4})"), "<date>");
    return std::regex_replace(masked, std::regex(R"([0-9]{2}:[0-9]{2}:[0-9]{2})"), "<time>");
}

// Each text must occur after the previous one.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts)
{
    std::size_t pos = 0;
    for (const std::string& part : parts)
    {
        std::size_t hit = text.find(part, pos);
        ASSERT_NE(hit, std::string::npos) << "missing (in order): \"" << part << "\"\nin:\n" << text;
        pos = hit + part.size();
    }
}

std::string Line(int level, const std::string& description)
{
    return "\t<line level=\"" + std::to_string(level) + "\" description= \"" + description + "\"/>";
}

void ExpectWellFormed(const std::string& path)
{
    if (!torvi_test::HaveXmllint()) return;
    std::string errors;
    EXPECT_TRUE(torvi_test::XmlWellFormed(path, &errors)) << errors;
}

RunResult RunTorvi(const ScratchDir& dir, const std::vector<std::string>& args)
{
    return RunProgram(TORVI_RICHARDS_EXE, args, "", dir.Path());
}

const char* const kUsage =
    "\nusage: torvi-richards|torvi-mpi <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] "
    "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-dumpmode "
    "[-closeAfterDump|-repairAfterDump]]\n\n";

TEST(EntryPoint, NoArgumentShowsBannerUsageAndEndsWithCode2)
{
    ScratchDir dir;
    RunResult r = RunTorvi(dir, {});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.filesWritten, std::vector<std::string>{"Torvi_Diag.xml"});

    const std::string out = MaskDates(r.out);
    EXPECT_EQ(
        out.rfind(std::string(76, '-') +
                      "\nTorvi-KLV (OpenMP) \n64-bit Version on Linux \n"
                      "Version: Richards, Version 10.00.01, last change Date: <date> , build <date> <time>\n",
                  0),
        0u)
        << out;
    EXPECT_EQ(out.find('$'), std::string::npos);
    ExpectInOrder(out, {"\n" + std::string(75, '-') + "\n", kUsage,
                        "\n-dumpmode: if soil moisture or soil temperatures",
                        "\n-closeAfterDump: Torvi stops the program execution immediately",
                        "\n-repairAfterDump: let Torvi try to repair the unexpected results",
                        "flooded with other dump files.\n", "Exception 2 caught at top level!\n",
                        "Program aborted with exit code 2\n"});
    EXPECT_EQ(out.find("exitcode"), std::string::npos);

    const std::string path = dir.File("Torvi_Diag.xml");
    std::vector<std::string> lines = SplitLines(r.ReadFile("Torvi_Diag.xml"));
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0], "<?xml version='1.0' encoding='UTF-8'?>");
    EXPECT_EQ(lines[1], "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" ");
    EXPECT_EQ(lines[2], "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ");
    EXPECT_EQ(lines[3],
              "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
              "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">");
    EXPECT_EQ(lines[5], Line(4, "--"));  // the dash line shrinks to two dashes
    EXPECT_EQ(lines[6], Line(4, "Torvi-KLV (OpenMP) "));
    const std::size_t n = lines.size();
    EXPECT_EQ(lines[n - 4], Line(0, "Exception 2 caught at top level!"));
    EXPECT_EQ(lines[n - 3], Line(0, "Program aborted with exit code 2"));
    EXPECT_TRUE(std::regex_match(lines[n - 2],
                                 std::regex("\t<line level=\"3\" description= \"Torvi finished at "
                                            "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\"/>")))
        << lines[n - 2];
    EXPECT_EQ(lines[n - 1], "</Diag>");
    EXPECT_NE(r.ReadFile("Torvi_Diag.xml")
                  .find("\t<line level=\"0\" description= \";usage: torvi-richards|torvi-mpi &lt;1-st "
                        "cntrl-file&gt;"),
              std::string::npos);
    EXPECT_NE(
        r.ReadFile("Torvi_Diag.xml").find("\t<line level=\"3\" description= \";-dumpmode: if soil moisture"),
        std::string::npos);
    ExpectWellFormed(path);
}

TEST(EntryPoint, ControlFileRunsAndTheProgramEndsNormally)
{
    ScratchDir dir;
    dir.Write("run.ctl", "# control file\n");
    RunResult r = RunTorvi(dir, {"run.ctl"});
    EXPECT_EQ(r.exitStatus, 0);
    ExpectInOrder(r.out, {"Torvi-KLV (OpenMP) \n", "exitcode 0\n", "o.k.\n\nthe end.\n"});
    EXPECT_EQ(r.out.find("FATAL"), std::string::npos);
    std::vector<std::string> lines = SplitLines(r.ReadFile("Torvi_Diag.xml"));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[lines.size() - 4], Line(4, "exitcode 0"));
    EXPECT_EQ(lines[lines.size() - 3], Line(4, "o.k.;;the end."));
    EXPECT_EQ(lines.back(), "</Diag>");
    ExpectWellFormed(dir.File("Torvi_Diag.xml"));
}

TEST(EntryPoint, MissingControlFileEndsWithCode28)
{
    ScratchDir dir;
    RunResult r = RunTorvi(dir, {"nothere.ctl"});
    EXPECT_EQ(r.exitStatus, 28);
    ExpectInOrder(r.out, {"error opening nothere.ctl\n", "Exception 28 caught at top level!\n",
                          "Program aborted with exit code 28\n"});
    EXPECT_EQ(r.out.find("the end."), std::string::npos);
    const std::string xml = r.ReadFile("Torvi_Diag.xml");
    EXPECT_NE(xml.find(Line(0, "error opening nothere.ctl")), std::string::npos) << xml;
    ExpectWellFormed(dir.File("Torvi_Diag.xml"));
}

TEST(EntryPoint, ControlFilesRunInCommandLineOrderAndAnErrorStopsTheRest)
{
    ScratchDir dir;
    dir.Write("first.ctl", "");
    // The first file runs, the second fails: it was tried after the first.
    RunResult r = RunTorvi(dir, {"first.ctl", "second.ctl"});
    EXPECT_EQ(r.exitStatus, 28);
    EXPECT_NE(r.out.find("error opening second.ctl"), std::string::npos);

    // The first fails: the second (which exists) and the third are never run.
    dir.Write("second.ctl", "");
    r = RunTorvi(dir, {"missing.ctl", "second.ctl", "third.ctl"});
    EXPECT_EQ(r.exitStatus, 28);
    EXPECT_NE(r.out.find("error opening missing.ctl"), std::string::npos);
    EXPECT_EQ(r.out.find("third.ctl"), std::string::npos);

    r = RunTorvi(dir, {"first.ctl", "second.ctl"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find("exitcode 0"), std::string::npos);
}

TEST(EntryPoint, DumpOptionsAreNotControlFiles)
{
    ScratchDir dir;
    dir.Write("run.ctl", "");
    RunResult r = RunTorvi(dir, {"-dumpmode:3", "-closeAfterDump", "x-dumpmode/run.ctl", "run.ctl"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out.find("error opening"), std::string::npos) << r.out;
}

// -diagfile: and -diaglevel: as they reach the diagnostics file.
struct DiagOptionCase
{
    std::vector<std::string> args;  // besides the control file run.ctl
    const char* diagFile;           // the file written
    bool debugWritten;              // DEBUG lines (banner, "exitcode") in the file
};

class DiagOptions : public ::testing::TestWithParam<DiagOptionCase>
{
};

TEST_P(DiagOptions, ChooseTheFileAndTheMaximumLevel)
{
    const DiagOptionCase& c = GetParam();
    ScratchDir dir;
    dir.Write("run.ctl", "");
    std::vector<std::string> args = c.args;
    args.push_back("run.ctl");
    RunResult r = RunTorvi(dir, args);
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.filesWritten, std::vector<std::string>{c.diagFile});
    const std::string xml = r.ReadFile(c.diagFile);
    EXPECT_EQ(xml.find(Line(4, "exitcode 0")) != std::string::npos, c.debugWritten) << xml;
    EXPECT_NE(r.out.find("exitcode 0"), std::string::npos);  // the screen shows every level
    ExpectWellFormed(dir.File(c.diagFile));
}

INSTANTIATE_TEST_SUITE_P(
    EntryPoint, DiagOptions,
    ::testing::Values(DiagOptionCase{{}, "Torvi_Diag.xml", true},
                      DiagOptionCase{{"-diagfile:d.xml"}, "d.xml", true},
                      DiagOptionCase{{"-diagfile:a.xml", "-diagfile:b.xml"}, "b.xml", true},
                      DiagOptionCase{{"-diagfile:"}, "Torvi_Diag.xml", true},
                      DiagOptionCase{{"-diaglevel:info"}, "Torvi_Diag.xml", false},
                      DiagOptionCase{{"-diaglevel:WARNING"}, "Torvi_Diag.xml", false},
                      DiagOptionCase{{"-diaglevel:dEbUg"}, "Torvi_Diag.xml", true},
                      DiagOptionCase{{"-diaglevel:verbose"}, "Torvi_Diag.xml", true},
                      DiagOptionCase{{"-diaglevel:"}, "Torvi_Diag.xml", true},
                      DiagOptionCase{{"-diaglevel:DEBUG", "-diaglevel:fatal"}, "Torvi_Diag.xml", false},
                      DiagOptionCase{{"-diaglevel:error", "-diaglevel:nonsense"}, "Torvi_Diag.xml", true},
                      DiagOptionCase{{"-diaglevel:info", "-diagfile:x.xml"}, "x.xml", false}));

TEST(EntryPoint, DiagnosticsLevelKeepsFatalMessages)
{
    ScratchDir dir;
    RunResult r = RunTorvi(dir, {"-diaglevel:FATAL", "nothere.ctl"});
    EXPECT_EQ(r.exitStatus, 28);
    std::vector<std::string> lines = SplitLines(r.ReadFile("Torvi_Diag.xml"));
    ASSERT_EQ(lines.size(), 10u) << r.ReadFile("Torvi_Diag.xml");
    EXPECT_EQ(lines[5], Line(0, "error opening nothere.ctl"));
    EXPECT_EQ(lines[6], Line(0, "Exception 28 caught at top level!"));
    EXPECT_EQ(lines[7], Line(0, "Program aborted with exit code 28"));
}

TEST(EntryPoint, UnwritableDiagnosticsPathFallsBackToTheDefaultName)
{
    ScratchDir dir;
    dir.Write("run.ctl", "");
    RunResult r = RunTorvi(dir, {"-diagfile:no/such/dir/d.xml", "run.ctl"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out.rfind("(mpi-rank 0) \n ----- Warning -----\n error opening diagnostics output file "
                          "no/such/dir/d.xml\n(mpi-rank 0) \nusing default name Torvi_Diag.xml in actual "
                          "working directory\n -------------------\n\n\n" +
                              std::string(76, '-'),
                          0),
              0u)
        << r.out;
    EXPECT_EQ(r.filesWritten, std::vector<std::string>{"Torvi_Diag.xml"});
    ExpectWellFormed(dir.File("Torvi_Diag.xml"));
}

TEST(EntryPoint, NoDiagnosticsFileAtAllEndsWithCode320OnStandardError)
{
    ScratchDir dir;
    dir.Write("run.ctl", "");
    dir.Write("Torvi_Diag.xml/blocker", "");  // a directory in the way of the default name
    RunResult r = RunTorvi(dir, {"-diagfile:no/such/dir/d.xml", "run.ctl"});
    EXPECT_EQ(r.exitStatus, 320 & 0xFF);
    EXPECT_NE(r.out.find("(mpi-rank 0) Error opening diagnostics output file Torvi_Diag.xml\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("exit code 320"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Torvi-KLV"), std::string::npos);  // no banner without a log
}

}  // namespace
