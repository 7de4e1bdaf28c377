// End-to-end runs of the application driver of torvi-richards on the bundled
// example catchment: set-up and teardown, the number of steps without
// meteorological input and with SpinUp, the dump options, several control
// files, modules switched on before they are built, the external-coupling
// files, and the Ctrl-C menu.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::DiagLine;
using torvi_test::ExpectClosedDiagFile;
using torvi_test::ExpectInOrder;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

using torvi_test::CountOf;

namespace fs = std::filesystem;

namespace
{
// A scratch copy of the example catchment (grids and control file) with an
// empty output directory.
class ExampleRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
    }

    // The example without meteorological input, with every process module
    // off and special output of the albedo at one catchment cell, so that
    // every step leaves one line in output/points.txt.
    ControlText Quiet() const
    {
        ControlText text = torvi_test::QuietExample(example_);
        text.Section("special_output",
                     "1\n1440\nnumfiles = 1;\n{\n filename = points.txt;\n header = albedo;\n"
                     " entity { ID = albedo; Symbol = ALB; Xcoords = 3514950; "
                     "Ycoords = 5314550; }\n}");
        return text;
    }
    // the snow model's step of 30 minutes is shorter than a shift of 60
    // minutes from the hour of the data to the end of the step (code 63)
    ControlText StepShorterThanTheShift() const
    {
        return Quiet()
            .Replace("0          minutes from the hour", "60         minutes from the hour")
            .Section("snow_model", "0\n30");
    }

    static std::string SpinUp(int repetitions)
    {
        return "1\n0 " + std::to_string(repetitions) + "\n1\nsoil_types 1 linear";
    }

    std::string Write(const std::string& name, const ControlText& text) const
    {
        return dir_.Write(name, text.Text());
    }

    RunResult Run(const std::vector<std::string>& args, const RunOptions& options = RunOptions()) const
    {
        return RunProgram(TORVI_RICHARDS_EXE, args, dir_.Path(), options);
    }

    // Data lines of the special-output file (after its three header lines).
    std::vector<std::string> PointLines(const std::string& file = "output/points.txt") const
    {
        std::vector<std::string> lines = torvi_test::SplitLines(dir_.Read(file));
        EXPECT_GE(lines.size(), 3u) << file;
        if (lines.size() < 3) return {};
        return std::vector<std::string>(lines.begin() + 3, lines.end());
    }

    ScratchDir dir_;
    std::string example_;
};

// ---- the example ------------------------------------------------------------------

TEST_F(ExampleRun, ExampleRunsToTheEndAndWritesTheDerivedAndStandardGrids)
{
    // every module of the example as shipped, over its first week (the
    // regression cases run the whole period)
    dir_.Write(
        "example.ctl",
        torvi_test::ControlText(example_).Section("model_time", "24\n1\n1\n2020\n24\n7\n1\n2020").Text());
    RunResult r = Run({"example.ctl"});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    ExpectInOrder(r.out, {"file modapuzr, compiled at ", "end of initialization reached...\n",
                          "reached end of simulation sucessfully\n", "o.k.\n\ndeleting modules...\n",
                          "exitcode 0\n", "the end.\n"});
    EXPECT_EQ(r.out.find("FATAL"), std::string::npos) << r.out;
    // the release order of the teardown: the meteorological inputs, last
    // first, then the modules in the order that lays out the storage content
    // file: routing, unsaturated zone, (silting-up,) surface routing, then snow
    std::string released = "reached end of simulation sucessfully\n";
    for (const char* input : {"sunshine_duration", "global_radiation", "wind_speed", "vapor_pressure",
                              "air_humidity", "precipitation", "temperature"})
        released += std::string("deleting interpolator for ") + input + "\ndeleting module " + input + "\n";
    const std::size_t flushed = r.out.find("deleting interpolator for sunshine_duration\n");
    ASSERT_NE(flushed, std::string::npos) << r.out;
    // the statistics tables of the inputs are written out before: drop those lines
    const std::size_t end = r.out.find("reached end of simulation sucessfully\n");
    ASSERT_NE(end, std::string::npos);
    r.out.erase(end + std::string("reached end of simulation sucessfully\n").size(),
                flushed - end - std::string("reached end of simulation sucessfully\n").size());
    // the routing subbasins of the example's river network go first
    for (const char* code : {"11", "12", "13"}) released += std::string(" free memory TG ") + code + "\n";
    for (const char* module :
         {"routing_model", "unsatzon_model", "SiltingUpModel", "SurfaceRoutingModel", "interception_model",
          "irrigation", "snow_model", "evapotranspiration", "radiation_correction", "RegionalSuperposition",
          "precipitation_correction", "groundwater_flow", "tracer_ini", "special_output", "defaults"})
        released += std::string("deleting module ") + module + "\n";
    EXPECT_NE(r.out.find(released + "o.k.\n"), std::string::npos) << r.out;

    // derived grids of the set-up, the standard grids of the step, the
    // interpolated temperature of the last day and the inputs' zone means
    for (const char* grid : {"zones.$csx", "zones.$csy", "zones.$rca", "zones.$cx", "zones.$cy", "zones.$w1",
                             "dem.$sl", "dem.$ex", "landuse_codes.asc", "soil_codes.asc", "albedo.asc",
                             "temperature.asc", "temperature.stat", "precipitation.stat", "wind_speed.stat"})
    {
        EXPECT_TRUE(r.Wrote(std::string("output/") + grid)) << grid;
    }
    // text grids of the example's geometry
    for (const char* grid : {"output/albedo.asc", "output/dem.$sl"})
    {
        const std::string text = dir_.Read(grid);
        EXPECT_EQ(text.rfind("ncols", 0), 0u) << grid << ": " << text.substr(0, 100);
    }
    EXPECT_TRUE(r.Wrote("example.ctl.$$$"));
    ExpectClosedDiagFile(dir_.File("Torvi_Diag.xml"));
}

// ---- steps ---------------------------------------------------------------------------

TEST_F(ExampleRun, WithoutMeteorologicalInputTheRunMakesExactlyOneStepDatedMinus9999)
{
    Write("run.ctl", Quiet());
    RunResult r = Run({"run.ctl"});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const std::vector<std::string> lines = PointLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("-9999\t-9999\t-9999\t-9999\t0\\.[0-9]+"))) << lines[0];
}

struct SpinUpCase
{
    int mode;
    int repetitions;
    std::size_t steps;
};
void PrintTo(const SpinUpCase& c, std::ostream* os)
{
    *os << "SpinUp mode " << c.mode << ", " << c.repetitions << " repetitions";
}

class SpinUpRuns : public ExampleRun, public ::testing::WithParamInterface<SpinUpCase>
{
};

// Mode 1 runs the period as often as the repetition count says, any other
// mode once; with SpinUp on, a count below 1 makes no step.
TEST_P(SpinUpRuns, RepetitionCountDecidesHowOftenThePeriodRuns)
{
    const SpinUpCase& c = GetParam();
    std::string spinUp = SpinUp(c.repetitions);
    spinUp[0] = static_cast<char>('0' + c.mode);
    Write("run.ctl", Quiet().Section("SpinUp", spinUp));
    RunResult r = Run({"run.ctl"});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(PointLines().size(), c.steps);
    const std::string info = "SpinUp reached end of defined time range for run #";
    EXPECT_EQ(CountOf(r.out, info), c.steps > 1 ? c.steps - 1 : 0);
    if (c.mode == 1 && c.repetitions == 3)
    {
        const std::string xml = r.ReadFile("Torvi_Diag.xml");
        ExpectInOrder(xml,
                      {DiagLine(3, info + "1, resetting inputs and starting again now (repetition 2 of 3)"),
                       DiagLine(3, info + "2, resetting inputs and starting again now (repetition 3 of 3)")});
    }
}

INSTANTIATE_TEST_SUITE_P(Driver, SpinUpRuns,
                         ::testing::Values(SpinUpCase{1, 3, 3}, SpinUpCase{1, 1, 1}, SpinUpCase{1, 0, 0},
                                           SpinUpCase{1, -2, 0}, SpinUpCase{2, 3, 1}, SpinUpCase{2, 0, 0}),
                         [](const ::testing::TestParamInfo<SpinUpCase>& info)
                         {
                             const int n = info.param.repetitions;
                             return "Mode" + std::to_string(info.param.mode) +
                                    (n < 0 ? "Minus" + std::to_string(-n) : std::to_string(n)) +
                                    "Repetitions";
                         });

TEST_F(ExampleRun, PreSpinUpNeedsTheTemperatureAsFirstMeteorologicalInput)
{
    Write("run.ctl", Quiet().Section("SpinUp", "1\n1 3\n1\nsoil_types 1 linear"));
    RunResult r = Run({"run.ctl"});
    EXPECT_EQ(r.exitStatus, 1035 & 0xFF) << r.out;
    ExpectInOrder(r.out,
                  {"end of initialization reached...\n",
                   "temperature interpolation not found. This is required for pre-SpinUp! (no regions "
                   "should be used for pre-SpinUp)\n",
                   "Exception in Modellapplication::run() caught!\n", "Exception 1035 caught at top level!"});
}

// ---- command line ------------------------------------------------------------------------

struct DumpCase
{
    const char* argument;
    int status;
    const char* message;  // on the screen, without the level prefix
};
void PrintTo(const DumpCase& c, std::ostream* os) { *os << "argument \"" << c.argument << '"'; }

std::string DumpCaseName(const ::testing::TestParamInfo<DumpCase>& info)
{
    static const char* const kNames[] = {"Twenty", "EmptyIsZero", "LeadingBlankTrailingText", "NotANumber",
                                         "OutOfRange"};
    return kNames[info.index];
}

class DumpOptionRuns : public ExampleRun, public ::testing::WithParamInterface<DumpCase>
{
};

TEST_P(DumpOptionRuns, MaximumNumberOfDumpFiles)
{
    const DumpCase& c = GetParam();
    Write("run.ctl", Quiet());
    RunResult r = Run({c.argument, "run.ctl"});
    EXPECT_EQ(r.exitStatus, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Driver, DumpOptionRuns,
    ::testing::Values(
        DumpCase{"-dumpmode:20", 0,
                 "max dumpfiles given in argument -dumpmode:20 read as 20(__cplusplus defined as "
                 "199711)\n"},
        DumpCase{"-dumpmode:", 0,
                 "max dumpfiles given in argument -dumpmode: read as 0(__cplusplus defined as "
                 "199711)\n"},
        DumpCase{"-dumpmode: 7 files", 0, "read as 7(__cplusplus"},
        DumpCase{
            "-dumpmode:abc", 1061 & 0xFF,
            ") in argument list: invalid number of max dumpfiles given in argument -dumpmode:abc, stopped at "
            "abc LONG_MAX is defined as9223372036854775807\n"},
        DumpCase{
            "-dumpmode:99999999999999999999", 1061 & 0xFF,
            "Error (C-lib errno: 34) in argument list: invalid number of max dumpfiles given in argument "
            "-dumpmode:99999999999999999999, stopped at  LONG_MAX"}),
    DumpCaseName);

TEST_F(ExampleRun, BadDumpFileCountStopsTheSetUpAfterTheFatalMessages)
{
    Write("run.ctl", Quiet());
    RunResult r = Run({"-dumpmode:abc", "run.ctl"});
    ASSERT_EQ(r.exitStatus, 37) << r.out;
    ExpectInOrder(r.out, {"Error (C-lib errno: ", "exceptions in ModellApplication::init() caught!\n",
                          "Exception 1061 caught at top level!\n"});
    EXPECT_EQ(r.out.find("end of initialization reached"), std::string::npos);
    ExpectClosedDiagFile(dir_.File("Torvi_Diag.xml"));
}

TEST_F(ExampleRun, MissingControlFileEndsWith28)
{
    RunResult r = Run({"nothere.ctl"});
    EXPECT_EQ(r.exitStatus, 28) << r.out;
    ExpectInOrder(r.out, {"nothere.ctl", "exceptions in ModellApplication::init() caught!\n",
                          "Exception 28 caught at top level!\n"});
}

// ---- several control files -------------------------------------------------------------

TEST_F(ExampleRun, ControlFilesRunInOrderAndTheStatusIsThatOfTheLast)
{
    fs::create_directories(fs::path(dir_.Path()) / "out_b");
    Write("a.ctl", Quiet());
    Write("b.ctl", Quiet().Replace("DefaultOutputDirectory = output/", "DefaultOutputDirectory = out_b/"));
    RunResult r = Run({"a.ctl", "b.ctl"});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    ExpectInOrder(r.out, {"compiling symbols in control file a.ctl", "deleting modules...",
                          "compiling symbols in control file b.ctl", "deleting modules...", "exitcode 0"});
    EXPECT_EQ(PointLines("output/points.txt").size(), 1u);
    EXPECT_EQ(PointLines("out_b/points.txt").size(), 1u);

    // The second run fails (a module's time step shorter than the shift of
    // the data): its code is the exit status, after the first ran.
    Write("c.ctl", StepShorterThanTheShift());
    r = Run({"a.ctl", "c.ctl"});
    EXPECT_EQ(r.exitStatus, 63) << r.out;
    ExpectInOrder(r.out, {"compiling symbols in control file a.ctl", "deleting modules...",
                          "compiling symbols in control file c.ctl", "Exception 63 caught at top level!"});
}

TEST_F(ExampleRun, AnErrorInTheFirstControlFileEndsTheProgramBeforeTheSecond)
{
    fs::create_directories(fs::path(dir_.Path()) / "out_b");
    Write("a.ctl", StepShorterThanTheShift());
    Write("b.ctl", Quiet().Replace("DefaultOutputDirectory = output/", "DefaultOutputDirectory = out_b/"));
    RunResult r = Run({"a.ctl", "b.ctl"});
    EXPECT_EQ(r.exitStatus, 63) << r.out;
    EXPECT_EQ(r.out.find("b.ctl"), std::string::npos) << r.out;
    EXPECT_FALSE(r.Wrote("out_b/points.txt"));
    EXPECT_FALSE(r.Wrote("b.ctl.$$$"));
}

// ---- irrigation needs discharge routing ------------------------------------------------

// Irrigation switched on with routing off: the wiring stops the set-up with
// code 60 and names the first routing array that is missing.
TEST_F(ExampleRun, IrrigationWithoutRoutingStopsWithCode60)
{
    // the example irrigates its farmland; routing switched off
    ControlText text(example_);
    text.Section("routing_model", "0\n1440");
    Write("run.ctl", text);
    RunResult r = Run({"run.ctl"});
    EXPECT_EQ(r.exitStatus, 60) << r.out;
    ExpectInOrder(
        r.out, {"if irrigation is modelled, also routing has to be modelled!",
                "\n(Adress of array maxirrig[] is NULL\n", "exceptions in ModellApplication::init() caught!",
                "Exception 60 caught at top level!"});
    EXPECT_EQ(r.out.find("end of initialization reached"), std::string::npos);
}

// The snow model switched on in the example: its section is read, and
// without the soil model's subbasin grid the set-up stops with 33.
TEST_F(ExampleRun, SnowModelSwitchedOnNeedsItsGrids)
{
    ControlText text = Quiet();
    text.Section(
        "snow_model",
        "1\n1440\n1\n1.0\n0.0\n0.0\n0.1\n0.5\n2.0\n1.0\n0.5\n0.01\n1.0\n3.0\n0.4\n0.9\n"
        "rain.asc\n0\nrain.txt 0\nsnow.asc\n0\nsnow.txt 0\nsnowdays.asc\n0\nsnowdays.txt 0\n"
        "snowage.asc\n0\nsnowage.txt 0\nalbedo.txt 0\noutflow.asc\n0\noutflow.txt 0\n"
        "meltonly.asc\n0\nmeltonly.txt 0\nsolid.asc\n0\nliquid.asc\n0\ntotal.txt 0\ntotal.asc\n0\n0");
    Write("run.ctl", text);
    RunResult r = Run({"run.ctl"});
    EXPECT_EQ(r.exitStatus, 33) << r.out;
    ExpectInOrder(r.out,
                  {"initializing module snow_model", "file snowmod, compiled at ",
                   "Wether corr_temperature, temperature or temperature_14",
                   "exceptions in ModellApplication::init() caught!", "Exception 33 caught at top level!"});
}

// Groundwater switched on in the example without the soil model: its section
// is read, and without the soil model's groundwater grids the set-up stops
// with 33.
TEST_F(ExampleRun, GroundwaterSwitchedOnNeedsTheSoilModelsGrids)
{
    ControlText text = Quiet();
    text.Section("groundwater_flow",
                 "1\n1440\n1\n100\n0.001\n1.0\n1.2\n0\n1\n0 0\ngw_control.txt\n0\n"
                 "heads1.asc\n0\nflowx1.asc\n0\nflowy1.asc\n0\nbalance1.asc\n0");
    Write("run.ctl", text);
    RunResult r = Run({"run.ctl"});
    EXPECT_EQ(r.exitStatus, 33) << r.out;
    ExpectInOrder(
        r.out, {"initializing module groundwater_flow", "file gwflow, compiled at ",
                "in modul groundwater_flow: Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model",
                "groundwater_recharge not found in memory", "exceptions in ModellApplication::init() caught!",
                "Exception 33 caught at top level!"});
}

// Every module reads its own section: without it the set-up stops with 17,
// except special output, whose section is optional.
class ModuleSections : public ExampleRun, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(ModuleSections, MissingSectionStopsTheSetUpWith17)
{
    const std::string section = std::string("[") + GetParam() + "]";
    Write("run.ctl", Quiet().Replace(section, "[renamed_" + std::string(GetParam()) + "]"));
    RunResult r = Run({"run.ctl"});
    if (section == "[special_output]")
    {
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        return;
    }
    EXPECT_EQ(r.exitStatus, 17) << r.out;
    ExpectInOrder(r.out,
                  {"error in control file, " + section + "; ", "not found!\n",
                   "exceptions in ModellApplication::init() caught!\n", "Exception 17 caught at top level!"});
}

INSTANTIATE_TEST_SUITE_P(Driver, ModuleSections,
                         ::testing::Values("RegionalSuperposition", "precipitation_correction",
                                           "radiation_correction", "evapotranspiration", "snow_model",
                                           "interception_model", "SiltingUpModel", "unsatzon_model",
                                           "SurfaceRoutingModel", "irrigation", "groundwater_flow",
                                           "routing_model", "special_output"));

// ---- external coupling ---------------------------------------------------------------

std::string Coupling(const std::string& semaphoreFile)
{
    return "1\nsync.txt\n100\nI\n60\n0\n0\n0\n" + semaphoreFile + "\ngo_on";
}

TEST_F(ExampleRun, CoupledStepWaitsForTheSynchronisationFileAndWritesTheSemaphoreFile)
{
    Write("run.ctl", Quiet().Section("ExternalCoupling", Coupling("inform.txt")));
    dir_.Write("sync.txt", "ready\n");
    RunResult r = Run({"run.ctl"});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    ExpectInOrder(r.out, {"waiting for external synchronisation file sync.txt...\n", "found it! \n"});
    EXPECT_FALSE(torvi_test::FileExists(dir_.File("sync.txt")));  // taken by the model
    EXPECT_EQ(dir_.Read("inform.txt"), "go_on");
    EXPECT_FALSE(torvi_test::FileExists(dir_.File("Torvi_KLV_temporary_semaphore.file")));
}

TEST_F(ExampleRun, SemaphoreFileThatCannotBeMovedIsReportedAsError)
{
    Write("run.ctl", Quiet().Section("ExternalCoupling", Coupling("no/such/dir/inform.txt")));
    dir_.Write("sync.txt", "ready\n");
    RunResult r = Run({"run.ctl"});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const std::string xml = r.ReadFile("Torvi_Diag.xml");
    EXPECT_NE(xml.find("<line level=\"1\" description= \"semaphore file Torvi_KLV_temporary_semaphore.file "
                       "cannot be renamed to no/such/dir/inform.txt"),
              std::string::npos)
        << xml;
}

TEST_F(ExampleRun, CtrlCWhileWaitingForTheSynchronisationFileAnswer2EndsWith98)
{
    Write("run.ctl", Quiet().Section("ExternalCoupling", Coupling("inform.txt")));
    RunOptions options;
    options.sigintAfterOutput = "waiting for external synchronisation file sync.txt...";
    options.stdinText = "2\n";
    options.killAfterSeconds = 120;
    RunResult r = Run({"run.ctl"}, options);
    ASSERT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.exitStatus, 98) << r.out;
    ExpectInOrder(r.out,
                  {"Ctrl-C pressed while waiting for sync.txt\nCancel the model? \n0 = no (continue)\n2 = "
                   "cancel now without saving buffers!\n\nchoose one of the above options: ",
                   "Exception in Modellapplication::WaitForFile() caught!\n",
                   "Exception in Modellapplication::run() caught!\n", "Exception 98 caught at top level!\n"});
    ExpectClosedDiagFile(dir_.File("Torvi_Diag.xml"));
}

// ---- Ctrl-C in the time loop ----------------------------------------------------------------

// A run that would go on practically for ever (SpinUp repetitions without
// input), until it is interrupted; no file is written during the steps, so
// the signal always reaches the handler.
class CtrlCRuns : public ExampleRun
{
protected:
    // Ctrl-C once the period runs a second time, with `answer`; when
    // `laterAnswer` is given, Ctrl-C once more after the first menu and a
    // repetition that followed it.
    RunResult Interrupt(const std::string& answer, const std::string& laterAnswer = "")
    {
        Write("run.ctl", Quiet()
                             .Section("SpinUp", SpinUp(2000000000))
                             .Section("special_output", "0\n1440")
                             .Replace("writecode = 1", "writecode = 0"));
        RunOptions options;
        options.sigintAfterOutput = "(repetition 2 of 2000000000)";
        options.stdinText = answer;
        if (!laterAnswer.empty())
            options.interrupts = {
                {{"choose one of the above options: ", "resetting inputs and starting again now"},
                 laterAnswer}};
        options.killAfterSeconds = 120;
        RunResult r = Run({"run.ctl"}, options);
        EXPECT_EQ(r.sigintsSent, laterAnswer.empty() ? 1 : 2);
        EXPECT_FALSE(r.timedOut) << "a Ctrl-C did not reach the program";
        return r;
    }
};

std::string Tail(const std::string& text) { return text.substr(text.size() > 3000 ? text.size() - 3000 : 0); }

TEST_F(CtrlCRuns, Answer2EndsAtOnceWith98WithoutTeardownAndClosesTheXmlFile)
{
    RunResult r = Interrupt("2\n");
    EXPECT_EQ(r.exitStatus, 98) << Tail(r.out);
    ExpectInOrder(
        r.out, {"Cntr-C pressed! please wait...",
                "Ctrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all "
                "grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on"
                "\n\nchoose one of the above options: ",
                "program manually killed by pressing Ctrl-C and selecting 2!\n"});
    EXPECT_EQ(r.out.find("reached end of simulation"), std::string::npos);
    EXPECT_EQ(r.out.find("caught"), std::string::npos);  // no error path
    const std::string xml = r.ReadFile("Torvi_Diag.xml");
    EXPECT_NE(xml.find(DiagLine(2, "program manually killed by pressing Ctrl-C and selecting 2!")),
              std::string::npos);
    EXPECT_EQ(xml.find("cancel the model"), std::string::npos);  // the menu is for the screen only
    ExpectClosedDiagFile(dir_.File("Torvi_Diag.xml"));
}

// Answers 0 and 3 go on, and the next Ctrl-C is answered again: here with 1,
// which ends the run after its step.
TEST_F(CtrlCRuns, Answers0And3GoOnAndTheNextCtrlCIsAnsweredAgain)
{
    for (const char* answer : {"0\n", "3\n"})
    {
        RunResult r = Interrupt(answer, "1\n");
        EXPECT_EQ(r.exitStatus, 99) << answer << Tail(r.out);
        const std::string menu = "choose one of the above options: ";
        ExpectInOrder(r.out, {"Cntr-C pressed! please wait...", menu,
                              "resetting inputs and starting again now", "Cntr-C pressed! please wait...",
                              menu, "reached end of simulation sucessfully\n", "exitcode 99\n"});
        EXPECT_EQ(CountOf(r.out, menu), 2u) << answer;
        ExpectClosedDiagFile(dir_.File("Torvi_Diag.xml"));
    }
}

TEST_F(CtrlCRuns, Answer1EndsAfterTheCurrentStepWithTeardownAndStatus99)
{
    RunResult r = Interrupt("1\n");
    EXPECT_EQ(r.exitStatus, 99) << Tail(r.out);
    ExpectInOrder(r.out, {"choose one of the above options: ", "reached end of simulation sucessfully\n",
                          "deleting modules...\n", "exitcode 99\n", "the end.\n"});
    // the step after the answer is the last: no SpinUp repetition follows it
    const std::size_t answered = r.out.find("choose one of the above options: ");
    EXPECT_EQ(r.out.find("SpinUp reached end", answered), std::string::npos);
    ExpectClosedDiagFile(dir_.File("Torvi_Diag.xml"));
}
}  // namespace
