// End-to-end runs of torvi-topmodel on scratch copies of the example
// catchment with the TOPMODEL example's control file (examples/
// example_topmodel.ctl): banner and usage, diagnostics options, exit status
// of failures (codes above 255 included), the wiring errors of routing and
// the infiltration model, a run without meteorological input, tracers that
// no module takes, and the Ctrl-C menu answered on standard input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::DiagLine;
using torvi_test::ExpectClosedDiagFile;
using torvi_test::ExpectInOrder;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;
using torvi_test::SplitLines;

namespace
{
RunResult RunTopmodel(const ScratchDir& dir, const std::vector<std::string>& args,
                      const RunOptions& options = RunOptions())
{
    RunOptions o = options;
    o.environment.push_back("OMP_NUM_THREADS=1");
    return RunProgram(TORVI_TOPMODEL_EXE, args, dir.Path(), o);
}

// A scratch copy of the example catchment with the TOPMODEL control file.
class TopmodelCatchment : public ScratchDir
{
public:
    TopmodelCatchment()
    {
        example_ = torvi_test::CopyTopmodelExampleCatchment(*this);
        EXPECT_FALSE(example_.empty());
    }
    // The example's control file, to be changed by the test.
    ControlText Example() const { return ControlText(example_); }
    // The example from 1 January to the given day of 2020.
    ControlText UntilDay(int day, int month = 1) const
    {
        return Example().Section("model_time", "24\n1\n1\n2020\n24\n" + std::to_string(day) + "\n" +
                                                   std::to_string(month) + "\n2020");
    }
    // Without meteorological input: the land-surface modules, the corrections
    // and routing off, a uniform precipitation grid of 3 mm as the soil
    // model's water input.
    ControlText WithoutMeteo() const
    {
        ControlText t = Example();
        t.Section("meteo_data_count", "0").Section("meteo_names", "");
        for (const char* s :
             {"radiation_correction", "evapotranspiration", "snow_model", "interception_model"})
            t.Section(s, "0\n1440");
        t.Section("precipitation_correction", "0\n0.0\n1.0\n0.0\n1.0\n0.0");
        t.Section("routing_model", "0\n1440");
        t.Replace("[standard_grids]\n7\n",
                  "[standard_grids]\n8\nrain  precipitation  fillcode = 0  readcode = 0  defaultValue = 3  "
                  "writecode = 0\n");
        return t;
    }
    void WriteControlFile(const std::string& name, const ControlText& text) const
    {
        Write(name, text.Text());
    }

    // Rows of a statistics table (after the three header lines).
    std::vector<std::string> StatRows(const std::string& file) const
    {
        std::vector<std::string> lines = SplitLines(Read(file));
        if (lines.size() <= 3) return {};
        return std::vector<std::string>(lines.begin() + 3, lines.end());
    }

private:
    std::string example_;
};

std::string MaskDates(const std::string& text)
{
    std::string masked =
        std::regex_replace(text, std::regex(R"([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4})"), "<date>");
    return std::regex_replace(masked, std::regex(R"([0-9]{2}:[0-9]{2}:[0-9]{2})"), "<time>");
}

const char* const kUsage =
    "\nusage: torvi-topmodel <1st cntrl-file> [<2nd cntrl-file> ... [n-th cntrl-file]] "
    "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]]\n";

const char* const kMenu =
    "Ctrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all grids and "
    "buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on with simulation\n\nchoose "
    "one of the above options: ";

// ---------------------------------------------------------------------------
// entry point

TEST(TopmodelEntry, NoArgumentShowsBannerUsageAndEndsWithCode2)
{
    ScratchDir dir;
    RunResult r = RunTopmodel(dir, {});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.filesWritten, std::vector<std::string>{"Torvi_Diag.xml"});
    const std::string out = MaskDates(r.out);
    EXPECT_EQ(out.rfind(std::string(76, '-') +
                            "\nTorvi-KLV (OpenMP) \n64-bit Version on Linux \n"
                            "Version: Topmodel 10.00.01, last change: Date: <date> <time> , compiled at "
                            "<date>, <time>\n",
                        0),
              0u)
        << out;
    EXPECT_EQ(out.find('$'), std::string::npos);
    ExpectInOrder(out, {"TOPMODEL soil model", "\n" + std::string(75, '-') + "\n", kUsage,
                        "Execption 2 caught at top level!\n", "Program aborted with exit code 2\n"});
    EXPECT_EQ(out.find("exitcode"), std::string::npos);
    const std::string xml = r.ReadFile("Torvi_Diag.xml");
    EXPECT_NE(xml.find("\t<line level=\"0\" description= \";usage: torvi-topmodel &lt;1st cntrl-file&gt;"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find(DiagLine(0, "Execption 2 caught at top level!")), std::string::npos) << xml;
    ExpectClosedDiagFile(dir.File("Torvi_Diag.xml"));
}

// The level word is compared in upper case; anything else is DEBUG (4).
TEST(TopmodelEntry, DiagnosticsOptionsAloneRunNothingAndEndWithZero)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string file;
        bool debugLines;
    };
    const Case cases[] = {
        {{"-diaglevel:warning"}, "Torvi_Diag.xml", false},
        {{"-diaglevel:verbose", "-diagfile:mine.xml"}, "mine.xml", true},
        {{"-diagfile:first.xml", "-diaglevel:INFO", "-diagfile:"}, "Torvi_Diag.xml", false},
        {{"-diagfile:a.xml", "-diagfile:b.xml"}, "b.xml", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args.front());
        ScratchDir dir;
        RunResult r = RunTopmodel(dir, c.args);
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        EXPECT_EQ(r.filesWritten, std::vector<std::string>{c.file});
        ExpectInOrder(r.out, {"exitcode 0\n", "o.k.\n\nthe end.\n"});
        const std::string xml = r.ReadFile(c.file);
        EXPECT_EQ(xml.find(DiagLine(4, "exitcode 0")) != std::string::npos, c.debugLines) << xml;
        EXPECT_EQ(xml.find("level=\"4\"") != std::string::npos, c.debugLines) << xml;
        ExpectClosedDiagFile(dir.File(c.file));
    }
}

TEST(TopmodelEntry, MissingControlFileEndsWithCode28AndTheRestDoesNotRun)
{
    TopmodelCatchment dir;
    dir.WriteControlFile("second.ctl", dir.WithoutMeteo());
    RunResult r = RunTopmodel(dir, {"nothere.ctl", "second.ctl"});
    EXPECT_EQ(r.exitStatus, 28);
    ExpectInOrder(r.out,
                  {"error opening nothere.ctl (No such file or directory; relative names are taken from "
                   "the folder " +
                       dir.Path() + ")\n",
                   "exceptions in ModellApplication::init() caught!\n", "Execption 28 caught at top level!\n",
                   "Program aborted with exit code 28\n"});
    EXPECT_EQ(r.out.find("second.ctl"), std::string::npos);
    EXPECT_EQ(r.out.find("the end."), std::string::npos);
    EXPECT_EQ(r.filesWritten, std::vector<std::string>{"Torvi_Diag.xml"});
    ExpectClosedDiagFile(dir.File("Torvi_Diag.xml"));
}

TEST(TopmodelEntry, NoDiagnosticsFileAtAllEndsWithStatus64)
{
    ScratchDir dir;
    dir.Write("Torvi_Diag.xml/blocker", "");  // a directory in the way of the default name
    RunResult r = RunTopmodel(dir, {"-diagfile:no/such/dir/d.xml", "run.ctl"});
    EXPECT_EQ(r.exitStatus, 320 & 0xFF);
    EXPECT_NE(r.err.find("exit code 320"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Torvi-KLV"), std::string::npos);
}

// ---------------------------------------------------------------------------
// set-up and time loop

TEST(TopmodelDriver, WiringErrorsOfTheSoilChainStopTheSetUp)
{
    TopmodelCatchment dir;
    // the infiltration model on with the soil model off
    dir.WriteControlFile("inf.ctl", dir.UntilDay(2).Section("soil_model", "0\n1440"));
    RunResult r = RunTopmodel(dir, {"inf.ctl"});
    EXPECT_EQ(r.exitStatus, 47) << r.out;
    ExpectInOrder(
        r.out, {"Das Infiltrationsmodell kann nur ausgefuehrt werden",
                "exceptions in ModellApplication::init() caught!\n", "Execption 47 caught at top level!\n"});
}

TEST(TopmodelDriver, RoutingWithoutTheSoilModelsRunoffStopsWith43)
{
    TopmodelCatchment dir;
    // routing on (the example's network), the soil and infiltration models off
    dir.WriteControlFile(
        "run.ctl", dir.UntilDay(2).Section("soil_model", "0\n1440").Section("infiltration_model", "0\n1440"));
    RunResult r = RunTopmodel(dir, {"run.ctl"});
    EXPECT_EQ(r.exitStatus, 43) << r.out;
    ExpectInOrder(r.out, {"exceptions in ModellApplication::init() caught!\n",
                          "Execption 43 caught at top level!\n", "Program aborted with exit code 43\n"});
}

TEST(TopmodelDriver, WithoutMeteorologicalInputOneStepDatedMinus9999)
{
    TopmodelCatchment dir;
    dir.WriteControlFile("run.ctl", dir.WithoutMeteo());
    RunResult r = RunTopmodel(dir, {"run.ctl"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    const std::vector<std::string> rows = dir.StatRows("output/qg.stat");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfind("-9999\t-9999\t-9999\t-9999\t", 0), 0u) << rows[0];
    ExpectInOrder(r.out, {"end of simulation reached successfully!\n", "free memory ...\n",
                          "meteointerpolators are freed...\n", "now removing modules...\n",
                          "o.k.\n\nthe end.\n", "exitcode 0\n", "o.k.\n\nthe end.\n"});
    // routing is off: the soil model creates the storage content file, snow is off
    const std::string storage = dir.Read("output/storage.txt");
    EXPECT_EQ(storage.rfind("[soil_model]\n", 0), 0u) << storage;
    EXPECT_EQ(storage.find("[snow_model]"), std::string::npos);
}

TEST(TopmodelDriver, TracersAreReadButNoModuleCarriesThem)
{
    TopmodelCatchment dir;
    dir.WriteControlFile(
        "run.ctl",
        dir.UntilDay(2).Section(
            "substance_transport",
            "2\nChloride non_radioactive non_evaporating min_conc=0 soilini = 4 gwini = 5 statcode = 2001 "
            "gridcode = 3 path = ./ statext = cls gridext = clg max_conc = 0 mg/l\n"
            "Bromide non_radioactive non_evaporating min_conc=0 soilini = 1 gwini = 1 statcode = 2001 "
            "gridcode = 3 path = ./ statext = cls gridext = clg max_conc = 0 mg/l"));
    RunResult r = RunTopmodel(dir, {"run.ctl"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("reading parameters for tracer 2"), std::string::npos);
    EXPECT_EQ(r.out.find("concstor_tracer_"), std::string::npos);
    for (const std::string& f : r.filesWritten)
    {
        EXPECT_EQ(f.find(".cls"), std::string::npos) << f;
        EXPECT_EQ(f.find(".clg"), std::string::npos) << f;
    }
    EXPECT_TRUE(r.Wrote("output/qg.stat"));
}

// ---------------------------------------------------------------------------
// Ctrl-C menu: SIGINT once the third day's temperature is interpolated,
// repeated while the program has a file open (it ignores SIGINT then).

RunOptions CtrlCAt(const std::string& afterOutput, const std::string& answer)
{
    RunOptions o;
    o.sigintAfterOutput = afterOutput;
    o.sigintRepeatUntil = "Cntr-C pressed!";
    o.stdinText = answer;
    return o;
}

TEST(TopmodelCtrlC, AnswersThatGoOnRunThePeriodToItsEnd)
{
    int late = 0;  // runs whose first press was answered only after the last step
    for (const char* answer : {"0\n", "5\n", "-1\n", "no\n", ""})
    {
        SCOPED_TRACE(answer);
        TopmodelCatchment dir;
        dir.WriteControlFile("run.ctl", dir.UntilDay(30, 4));
        RunOptions o = CtrlCAt("temperature 3.1.2020 24. h", answer);
        // a later Ctrl-C, at the step after the first menu, brings the menu
        // again (not after the end of the input); the first press may be
        // answered days after it was sent on a busy machine
        const bool again = !std::string(answer).empty();
        if (again) o.interrupts = {{{kMenu, "temperature "}, "0\n"}};
        RunResult r = RunTopmodel(dir, {"run.ctl"}, o);
        // The program ignores SIGINT while it has a file open: on a machine
        // busy with other work every repeated press may fall into such
        // moments until the period is over. That run shows nothing about the
        // answers (the late press is the subject of its own test).
        if (r.out.find("could not be answered any more") != std::string::npos)
        {
            ++late;
            continue;
        }
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        ExpectInOrder(r.out, {"Cntr-C pressed! please wait...", kMenu, "exitcode 0\n"});
        if (again) ExpectInOrder(r.out, {kMenu, "temperature ", kMenu, "exitcode 0\n"});
        EXPECT_EQ(std::string(answer).empty(),
                  r.out.find("standard input is at its end") != std::string::npos);
        EXPECT_EQ(dir.StatRows("output/qg.stat").size(), 121u);
    }
    if (late == 5) GTEST_SKIP() << "every press was answered only after the period's last step";
}

TEST(TopmodelCtrlC, AnswerOneEndsAfterTheStepAndWritesTheStorageFile)
{
    TopmodelCatchment dir;
    // a period long enough that the press is answered well before its end
    dir.WriteControlFile("run.ctl", dir.UntilDay(30, 4));
    RunResult r = RunTopmodel(dir, {"run.ctl"}, CtrlCAt("temperature 3.1.2020 24. h", "1\n"));
    EXPECT_EQ(r.exitStatus, 99) << r.out;
    ExpectInOrder(r.out, {kMenu, "end of simulation reached successfully!\n", "exitcode 99\n"});
    const std::size_t days = dir.StatRows("output/qg.stat").size();
    EXPECT_GE(days, 3u);
    EXPECT_LT(days, 121u);
    // the end-of-run grids of the last step were written
    EXPECT_TRUE(r.Wrote("output/sd.asc"));
    const std::string storage = dir.Read("output/storage.txt");
    EXPECT_EQ(storage.rfind("[routing_model]\n", 0), 0u);
    ExpectInOrder(storage, {"[routing_model]\n", "[soil_model]\n", "[snow_model]\n"});
}

TEST(TopmodelCtrlC, AnswerTwoEndsAtOnceWithoutSavingBuffers)
{
    TopmodelCatchment dir;
    dir.WriteControlFile("run.ctl", dir.UntilDay(30, 4));
    RunResult r = RunTopmodel(dir, {"run.ctl"}, CtrlCAt("temperature 3.1.2020 24. h", "2\n"));
    EXPECT_EQ(r.exitStatus, 98) << r.out;
    ExpectInOrder(r.out, {kMenu, "program manually killed by pressing Ctrl-C and selecting 2!\n",
                          "Exception in Modellapplication::run() caught!\n",
                          "Execption 98 caught at top level!\n", "Program aborted with exit code 98\n"});
    EXPECT_FALSE(r.Wrote("output/storage.txt"));
    EXPECT_FALSE(r.Wrote("output/sd.asc"));
    ExpectClosedDiagFile(dir.File("Torvi_Diag.xml"));
}

// Answer 3 writes the buffered tables (the evapotranspiration table keeps its
// rows in memory until then): a later answer 2, which saves nothing, finds
// them in their files up to the flush.
TEST(TopmodelCtrlC, AnswerThreeFlushesTheBuffersAndGoesOn)
{
    // On a busy machine a press may be answered only after the period's last
    // step (the program ignores SIGINT while it has a file open); such a run
    // shows nothing about the answers and is tried again.
    const auto late = [](const RunResult& r)
    { return r.out.find("could not be answered any more") != std::string::npos; };
    bool shown = false;
    for (int attempt = 1; attempt <= 3 && !shown; ++attempt)
    {
        SCOPED_TRACE(attempt);
        TopmodelCatchment dir;
        dir.WriteControlFile("run.ctl", dir.UntilDay(29, 2));
        RunResult unflushed = RunTopmodel(dir, {"run.ctl"}, CtrlCAt("temperature 5.1.2020 24. h", "2\n"));
        if (late(unflushed)) continue;
        ASSERT_EQ(unflushed.exitStatus, 98) << unflushed.out;
        EXPECT_TRUE(dir.StatRows("output/etr.stat").empty());

        TopmodelCatchment again;
        again.WriteControlFile("run.ctl", again.UntilDay(29, 2));
        RunOptions o = CtrlCAt("temperature 5.1.2020 24. h", "3\n");
        o.interrupts = {{{kMenu, "temperature "}, "2\n"}};
        RunResult r = RunTopmodel(again, {"run.ctl"}, o);
        if (late(r)) continue;
        shown = true;
        ExpectInOrder(r.out, {kMenu, kMenu});
        ASSERT_EQ(r.exitStatus, 98) << r.out;
        const std::size_t rows = again.StatRows("output/etr.stat").size();
        EXPECT_GE(rows, 5u);
        EXPECT_LT(rows, 60u);
    }
    if (!shown) GTEST_SKIP() << "every press was answered only after the period's last step";
}

TEST(TopmodelCtrlC, AfterAnswerOneTheNextControlFileRunsFromItsStart)
{
    TopmodelCatchment dir;
    dir.WriteControlFile("first.ctl", dir.UntilDay(30, 4));
    dir.WriteControlFile("second.ctl", dir.WithoutMeteo().Replace("storage.txt", "second.txt"));
    RunResult r = RunTopmodel(dir, {"first.ctl", "second.ctl"}, CtrlCAt("temperature 3.1.2020 24. h", "1\n"));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    ExpectInOrder(r.out, {kMenu, "compiling symbols in control file second.ctl", "exitcode 0\n"});
    EXPECT_TRUE(r.Wrote("output/storage.txt"));
    EXPECT_TRUE(r.Wrote("output/second.txt"));
}

// ---------------------------------------------------------------------------
// warm start

// The state files of the TOPMODEL example, written at the end of a run
// (write code 3): the soil model's six state grids, the root zone's content
// and capacity (the available soil moisture follows the root depth), snow
// cover, days and age, intercepted water, the albedo, and the storage content
// file with the soil model's and the snow model's sections.
const char* const kStateFiles[] = {"sd.asc",
                                   "suz.asc",
                                   "sif.asc",
                                   "sbia.asc",
                                   "nfkia.asc",
                                   "ssp.asc",
                                   "sb.asc",
                                   "soil.$fk",
                                   "snowstorage_solid.asc",
                                   "snowstorage_liquid.asc",
                                   "snowstorage_total.asc",
                                   "snowdays.asc",
                                   "snowage.asc",
                                   "istor.asc",
                                   "istor_Layer_1.asc",
                                   "albedo.asc",
                                   "storage.txt"};

// The example from `startDay` to `endDay` of January with every state written
// at its end; `warm` starts it from the states in grids/.
ControlText WarmText(const TopmodelCatchment& dir, int startDay, int endDay, bool warm)
{
    ControlText t = dir.Example();
    t.Section("model_time",
              "24\n" + std::to_string(startDay) + "\n1\n2020\n24\n" + std::to_string(endDay) + "\n1\n2020");
    t.Replace("snowdays.asc\n0", "snowdays.asc\n3").Replace("snowage.asc\n0", "snowage.asc\n3");
    t.Replace(
        "albedo          albedo              fillcode = 0  readcode = 0  defaultValue = 0.2  writecode = 1",
        std::string(warm ? "albedo.asc      albedo              fillcode = 0  readcode = 1"
                         : "albedo          albedo              fillcode = 0  readcode = 0") +
            "  defaultValue = 0.2  writecode = 3");
    t.Replace(
        "sb_start        soil_storage        fillcode = 0  readcode = 0  defaultValue = 0.6  writecode = 0",
        std::string(warm ? "sb.asc          soil_storage        fillcode = 0  readcode = 1"
                         : "sb_start        soil_storage        fillcode = 0  readcode = 0") +
            "  defaultValue = 0.6  writecode = 3  outname = sb.asc");
    if (warm)
    {
        t.Replace("0          read flag of the storage grids and section",
                  "1          read flag of the storage grids and section")
            .Replace("0          readgrid flag", "1          readgrid flag")
            .Replace("0          readgrid: 1 = start", "1          readgrid: 1 = start");
    }
    return t;
}

// The numbers of a text line, or nothing when a token is not a number.
std::vector<std::string> Tokens(const std::string& line)
{
    std::vector<std::string> t;
    std::istringstream in(line);
    std::string w;
    while (in >> w) t.push_back(w);
    return t;
}

// Two printed numbers agree to 1e-9 relative, or within one unit of their
// last printed digit (a value printed with seven digits on a rounding edge).
bool SameNumber(const std::string& a, const std::string& b)
{
    if (a == b) return true;
    char* endA = nullptr;
    char* endB = nullptr;
    const double x = std::strtod(a.c_str(), &endA), y = std::strtod(b.c_str(), &endB);
    if (*endA != '\0' || *endB != '\0') return false;
    const std::size_t dot = a.find('.');
    const bool plain = a.find_first_of("eE") == std::string::npos && dot != std::string::npos;
    const double unit = plain ? std::pow(10.0, -static_cast<double>(a.size() - dot - 1)) : 0.0;
    return std::fabs(x - y) <= 1e-9 * std::max(std::fabs(x), std::fabs(y)) ||
           std::fabs(x - y) <= 1.0001 * unit;
}

// Compares an output file of the continued run with the continuous run's:
// a grid cell by cell, the storage content file number by number, a table
// row by row for the dates of the continued run (rows that carry no date,
// such as the goodness-of-fit tables over the run, are left out). Returns the
// number of differing values and describes the first in *first.
long DifferingValues(const std::string& name, const std::string& continuous, const std::string& continued,
                     std::string* first)
{
    const std::vector<std::string> a = SplitLines(continuous), b = SplitLines(continued);
    long differing = 0;
    auto compareLines = [&](const std::string& x, const std::string& y, std::size_t line)
    {
        const std::vector<std::string> tx = Tokens(x), ty = Tokens(y);
        for (std::size_t k = 0; k < std::max(tx.size(), ty.size()); ++k)
            if (k >= tx.size() || k >= ty.size() || !SameNumber(tx[k], ty[k]))
            {
                if (differing++ == 0)
                    *first = name + " line " + std::to_string(line + 1) + ": " +
                             (k < tx.size() ? tx[k] : "-") + " against " + (k < ty.size() ? ty[k] : "-");
            }
    };
    const bool table = name.find(".stat") != std::string::npos || name.find(".out") != std::string::npos;
    // a binary grid value by value (a warm start from a storage content file
    // of printed numbers leaves the last bits of the states apart)
    std::vector<double> x, y;
    double nodataX = 0.0, nodataY = 0.0;
    if (!table && continuous.compare(0, 5, "ncols") != 0 &&
        torvi_test::GridFileValues(continuous, x, nodataX) &&
        torvi_test::GridFileValues(continued, y, nodataY))
    {
        if (x.size() != y.size() || nodataX != nodataY) return *first = name + ": grids of other sizes", 1;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!(std::fabs(x[i] - y[i]) <= 1e-9 * std::max(std::fabs(x[i]), std::fabs(y[i]))) &&
                differing++ == 0)
            {
                std::ostringstream text;
                text.precision(17);
                text << name << " value " << i << ": " << x[i] << " against " << y[i];
                *first = text.str();
            }
        return differing;
    }
    if (!table)
    {
        if (a.size() != b.size()) return *first = name + ": line counts differ", 1;
        for (std::size_t i = 0; i < a.size(); ++i) compareLines(a[i], b[i], i);
        return differing;
    }
    // rows by their date: year, month, day and hour
    auto dateOf = [](const std::string& line)
    {
        const std::vector<std::string> t = Tokens(line);
        return t.size() > 4 && t[0] == "2020" ? t[0] + " " + t[1] + " " + t[2] + " " + t[3] : std::string();
    };
    std::size_t rows = 0;
    for (std::size_t i = 0; i < b.size(); ++i)
    {
        const std::string date = dateOf(b[i]);
        if (date.empty()) continue;
        ++rows;
        std::size_t j = 0;
        while (j < a.size() && dateOf(a[j]) != date) ++j;
        if (j == a.size())
        {
            if (differing++ == 0) *first = name + ": no row of " + date + " in the continuous run";
            continue;
        }
        compareLines(a[j], b[i], i);
    }
    if (rows == 0) return *first = name + ": no dated rows", 1;
    return differing;
}

// Runs the example continuously over 1 to 10 January, then stopped after
// five days and continued from the state grids and storage content file the
// first half wrote, `edit` applied to every control file; every table and grid
// of the second half must agree with the continuous run to 1e-9 or the
// printed digits. Returns the storage content file of the first half.
std::string ExpectChainEqualsTheContinuousRun(TopmodelCatchment& dir,
                                              const std::function<void(ControlText&)>& edit)
{
    const auto text = [&](int startDay, int endDay, bool warm)
    {
        ControlText t = WarmText(dir, startDay, endDay, warm);
        edit(t);
        return t;
    };
    std::filesystem::remove_all(dir.File("continuous"));
    std::filesystem::remove_all(dir.File("second"));
    dir.WriteControlFile("continuous.ctl", text(1, 10, false).Replace("output/", "continuous/"));
    dir.Write("continuous/.keep", "");
    RunResult r = RunTopmodel(dir, {"continuous.ctl"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    dir.WriteControlFile("first.ctl", text(1, 5, false));
    r = RunTopmodel(dir, {"first.ctl"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    for (const char* name : kStateFiles)
    {
        const std::string state = dir.Read(std::string("output/") + name);
        EXPECT_FALSE(state.empty()) << name << " is not written";
        dir.Write(std::string("grids/") + name, state);
    }
    dir.WriteControlFile("second.ctl", text(6, 10, true).Replace("output/", "second/"));
    dir.Write("second/.keep", "");
    r = RunTopmodel(dir, {"second.ctl"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;

    std::size_t compared = 0;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.File("second")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
    {
        if (name == ".keep") continue;
        const std::string continuous = dir.Read("continuous/" + name);
        EXPECT_FALSE(continuous.empty()) << name;
        std::string first;
        EXPECT_EQ(DifferingValues(name, continuous, dir.Read("second/" + name), &first), 0) << first;
        ++compared;
    }
    EXPECT_GE(compared, 40u);
    return dir.Read("grids/storage.txt");
}

// Stopped after five days and continued from its state grids and storage
// content file, the example goes on as the continuous run: every table and
// grid of the second half agrees to 1e-9 or the printed digits. (The storage
// section used to keep the flow-time queues and direct-runoff stores only, not
// the subbasins' mean saturation deficits after the last step, and the root
// zone's capacity was rebuilt from the root depth of the restart day: zone
// 12's deficit 1.18 mm off, the runoff up to 4.6 % off.)
TEST(TopmodelWarmStart, WarmStartAtTheFifthOfJanuaryEqualsTheContinuousRun)
{
    TopmodelCatchment dir;
    const std::string storage = ExpectChainEqualsTheContinuousRun(dir, [](ControlText&) {});
    ASSERT_FALSE(HasFailure());
    ExpectInOrder(storage, {"[routing_model]\n", "[soil_model]\n", "(SDmean:\tmean saturation deficit)\n",
                            "(QBB:\tdelayed baseflow)\n", "[snow_model]\n"});

    // a section written before the mean deficits were kept is still read
    const std::size_t means = storage.find("(SDmean");
    const std::size_t from = storage.rfind('\n', means) + 1;
    const std::size_t to =
        storage.find("(QBB:\tdelayed baseflow)\n") + std::strlen("(QBB:\tdelayed baseflow)\n");
    dir.Write("grids/storage.txt", storage.substr(0, from) + storage.substr(to));
    RunResult r = RunTopmodel(dir, {"-diaglevel:INFO", "second.ctl"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.ReadFile("Torvi_Diag.xml")
                  .find("the section soil_model of storage.txt holds no mean saturation deficits"),
              std::string::npos);

    // the continued run reads the routing and soil sections: without either, it stops
    const std::size_t soil = storage.find("[soil_model]"), snow = storage.find("[snow_model]");
    dir.Write("grids/storage.txt", storage.substr(0, soil) + storage.substr(snow));
    r = RunTopmodel(dir, {"second.ctl"});
    EXPECT_EQ(r.exitStatus, 71) << r.out;
    EXPECT_NE(r.out.find("section soil_model"), std::string::npos) << r.out;
    dir.Write("grids/storage.txt", storage.substr(soil));
    r = RunTopmodel(dir, {"second.ctl"});
    EXPECT_EQ(r.exitStatus, 71) << r.out;
    EXPECT_NE(r.out.find("routing_model"), std::string::npos) << r.out;
}

// The same chain under a zone nodata below -9999 (every grid written -99999),
// in text and in binary grids: it goes on as the continuous run, and every
// grid the runs write holds -99999 wherever it holds nothing.
TEST(TopmodelWarmStart, WarmStartUnderALowerZoneNodataEqualsTheContinuousRunInTextAndBinaryGrids)
{
    TopmodelCatchment dir;
    const std::string shipped = dir.File("shipped_grids");
    std::filesystem::copy(dir.File("grids"), shipped);
    for (const apptest::ZoneNodataCase& c : apptest::kLowerZoneNodataChains)
    {
        SCOPED_TRACE(c.Name());
        c.WriteGrids(dir, shipped);
        ExpectChainEqualsTheContinuousRun(dir, [&](ControlText& t) { c.Edit(t); });
        EXPECT_GT(apptest::ExpectOnlyDeclaredNodata(dir, "continuous", c.Value()), 10);
        EXPECT_GT(apptest::ExpectOnlyDeclaredNodata(dir, "second", c.Value()), 10);
    }
}
}  // namespace
