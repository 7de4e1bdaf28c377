// Variable grids, periodic standard grids, the per-step output of the
// configuration's grids and their zone statistics, on the small catchment of
// staged_catchment.h.
#include <gtest/gtest.h>

#include "staged_catchment.h"
#include "tables/multilay.h"

using stagedtest::Catchment;
using stagedtest::ControlParts;
using stagedtest::Filled;
using stagedtest::Grid;
using stagedtest::N;
using stagedtest::Rows;

namespace
{

// Records the code replacement that the periodic re-read asks for.
struct RecordingConfig : defaultini
{
    using defaultini::defaultini;
    void CheckLanduseCodes(int index) override { calls.push_back("landuse " + std::to_string(index)); }
    void CheckSoilCodes(int index) override { calls.push_back("soil " + std::to_string(index)); }
    void CheckIrrigationCodes(int index) override { calls.push_back("irrigation " + std::to_string(index)); }
    void MakeLanduseParameterGrids(int) override {}  // no land-use table here
    bool HasMultilayerTable() const override { return multilayer; }
    void RebuildLanduseLayers(int index) override { calls.push_back("layers " + std::to_string(index)); }
    bool multilayer = false;
    std::vector<std::string> calls;
};

// Entries after set-up without variable grids: 1 zones, 2 elevation, the
// standard grids, then the three process grids.
constexpr int kProcessGrids = 3;

// ---- "[variable_grids]" ------------------------------------------------------------

TEST(VariableGrids, FilledWithoutFileAndReadFromFile)
{
    ControlParts parts;
    parts.variableGrids =
        "2\n"
        "never_opened.asc soil_storage 0 5  state of the soil storage\n"
        "0 write code\n"
        "0 read flag: fill with the default\n"
        "second.asc second 0 -1\n"
        "0\n"
        "1 read flag: from the file\n";
    Catchment<> f(parts);
    f.dir.Write("second.asc", Grid(Filled(3.5)));
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();

    // the variable grids follow the standard and process grids
    const int first = 2 + kProcessGrids + 1;
    EXPECT_EQ(f.config->firstVariableGridEntry, first);
    EXPECT_EQ(f.config->variableGridCount, 2);
    EXPECT_EQ(f.store[first].shortName, "soil_storage");
    EXPECT_EQ(f.store[first + 1].shortName, "second");
    EXPECT_EQ(f.store[first].fileName, "never_opened.asc");

    EXPECT_EQ(f.Values(f.store[first].data), Filled(5)) << "5 in the catchment, nodata elsewhere";
    EXPECT_FALSE(f.Logged("never_opened.asc"));
    EXPECT_EQ(f.Values(f.store[first + 1].data), Filled(3.5));
    EXPECT_EQ(f.config->soilStorageGrid, f.store[first].data);
    // the count of registered grids covers them (the derived grids follow)
    EXPECT_EQ(f.config->FindGrid("CellSizeX"), first + 2);
}

TEST(VariableGrids, CountZeroRegistersNothing)
{
    Catchment<> f;
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    EXPECT_EQ(f.config->variableGridCount, 0);
    EXPECT_EQ(f.config->soilStorageGrid, nullptr);
    EXPECT_EQ(f.store[2 + kProcessGrids + 1].shortName, "CellSizeX");
}

struct VariableGridErrorCase
{
    const char* name;
    const char* section;  // body of "[variable_grids]"; null: no section
    int code;
    const char* message;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const VariableGridErrorCase& c, std::ostream* os) { *os << c.name; }

const VariableGridErrorCase kVariableGridErrors[] = {
    {"SectionMissing", nullptr, 17, "[variable_grids]"},
    {"CountUnreadable", "none\n", 17, " number of variable grids "},
    {"LineWithTwoValues", "1\nfile.asc label\n", 17, "file for vargrid 1 or the identifier"},
    {"SecondLineShort", "2\na.asc a 0 1\n0\n0\nb.asc\n", 17, "file for vargrid 2 or the identifier"},
    {"WriteCodeMissing", "1\na.asc a 0 1\nx\n", 17, "Writegrid for a variable grid "},
    {"ReadFlagMissing", "1\na.asc a 0 1\n0\n", 17, "Readgrid for a variable grid "},
    {"FileMissing", "1\nmissing.asc a 0 1\n0\n1\n", 21, "missing.asc"},
};

class VariableGridErrors : public ::testing::TestWithParam<VariableGridErrorCase>
{
};

TEST_P(VariableGridErrors, StopTheSetUp)
{
    const VariableGridErrorCase& c = GetParam();
    ControlParts parts;
    parts.variableGrids = c.section ? c.section : "";
    Catchment<> f(parts);
    if (!c.section)
    {
        // the control file without the section
        std::string text = configtest::ReadFile(f.control);
        text.replace(text.find("[variable_grids]\n"), 17, "");
        f.dir.Write("run.ctl", text);
    }
    EXPECT_EQ(f.Run(), c.code);
    EXPECT_TRUE(f.Logged(c.message)) << f.log.Screen();
    EXPECT_EQ(f.config->controlFile, nullptr) << "control file closed";
}

INSTANTIATE_TEST_SUITE_P(Cases, VariableGridErrors, ::testing::ValuesIn(kVariableGridErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- per-step output ----------------------------------------------------------------

TEST(GridOutput, EachStepHandsEveryGridOnce)
{
    ControlParts parts;
    // write code 10: a sum over the run, so the entry's sum grid grows by one value per step
    parts.standardGrids = {"std.asc std fillcode = 0 readcode = 0 defaultValue = 2 writecode = 10"};
    parts.variableGrids = "2\nv1.asc v1 0 5\n10\n0\nv2.asc v2 0 7\n10\n0\n";
    Catchment<> f(parts);
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();

    for (int h = 1; h <= 3; ++h)
    {
        f.config->WriteStandardGrids(StepDate{h, 1, 5, 2001});
        f.config->WriteVariableGrids(StepDate{h, 1, 5, 2001});
    }
    const auto sumAt = [&](const char* label) { return f.store[f.config->FindGrid(label)].meanGrid[2][2]; };
    EXPECT_DOUBLE_EQ(sumAt("std"), 3 * 2.0);
    EXPECT_DOUBLE_EQ(sumAt("v1"), 3 * 5.0);
    EXPECT_DOUBLE_EQ(sumAt("v2"), 3 * 7.0);
    EXPECT_EQ(f.config->Date().hour, 3);
    EXPECT_EQ(f.config->Date().month, 5);
}

TEST(GridOutput, StandardGridWrittenByItsWriteCode)
{
    ControlParts parts;
    parts.standardGrids = {"lai.asc lai fillcode = 0 readcode = 0 defaultValue = 5 writecode = 1"};
    Catchment<> f(parts);
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    EXPECT_FALSE(f.Exists("out/lai.asc"));
    f.config->WriteStandardGrids(StepDate{1, 1, 5, 2001});
    EXPECT_TRUE(f.Exists("out/lai.asc"));
}

// Without variable grids the output runs up to the last registered entry,
// derived grids included; with variable grids it stops before them.
TEST(GridOutput, DerivedGridsHandedOnlyWithoutVariableGrids)
{
    for (const bool withVariableGrids : {false, true})
    {
        ControlParts parts;
        if (withVariableGrids) parts.variableGrids = "1\nv.asc v 0 1\n0\n0\n";
        Catchment<> f(parts);
        ASSERT_EQ(f.Run(), 0) << f.log.Screen();
        const int last = f.config->standardGridCount + 2;
        GridStoreEntry& derived = f.store[last];
        ASSERT_NE(derived.data, nullptr);
        // give the last derived grid a sum over the run
        f.config->RegisterGrid(last, derived.fileName, derived.data, nullptr, 1, derived.shortName, 10, 1, 4);
        f.config->WriteStandardGrids(StepDate{1, 1, 5, 2001});
        f.config->WriteVariableGrids(StepDate{1, 1, 5, 2001});
        EXPECT_EQ(derived.stepCount, withVariableGrids ? 0.0 : 1.0) << derived.shortName;
    }
}

// ---- periodic standard grids ---------------------------------------------------------

struct PeriodicStep
{
    int hour, day, month;
    double expected;  // grid value at cell (2, 2) after the step; re-read files carry the step number
    bool reread;
};

struct PeriodicCase
{
    const char* name;
    const char* periodicity;
    std::vector<PeriodicStep> steps;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const PeriodicCase& c, std::ostream* os) { *os << c.name; }

const PeriodicCase kPeriodicCases[] = {
    // n = 1, unit M, m = 1: the first step and the first step of each month
    {"MonthlyAtFirstStepOfMonth",
     "1 M 1",
     {{22, 31, 5, 1, true}, {23, 31, 5, 1, false}, {0, 1, 6, 3, true}, {1, 1, 6, 3, false}}},
    // n = 2, unit D, m = 3: the third step of every second day, the first day counting
    {"EverySecondDayThirdStep",
     "2 D 3",
     {{5, 1, 5, 0, false},
      {6, 1, 5, 0, false},
      {7, 1, 5, 0, false},
      {0, 2, 5, 0, false},
      {1, 2, 5, 0, false},
      {2, 2, 5, 6, true},
      {0, 3, 5, 6, false},
      {1, 3, 5, 6, false},
      {2, 3, 5, 6, false}}},
    // a unit word without H, D, M or Y never re-reads
    {"UnknownUnitNeverRereads", "1 X 1", {{0, 1, 5, 0, false}, {1, 1, 5, 0, false}, {0, 2, 5, 0, false}}},
};

class PeriodicSchedule : public ::testing::TestWithParam<PeriodicCase>
{
};

TEST_P(PeriodicSchedule, RereadsAtTheScheduledSteps)
{
    const PeriodicCase& c = GetParam();
    ControlParts parts;
    parts.standardGrids = {std::string("per.asc per fillcode = 0 readcode = 1 periodicity = ") +
                           c.periodicity};
    Catchment<> f(parts);
    f.dir.Write("per.asc", Grid(Filled(0)));
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    int step = 0;
    for (const PeriodicStep& s : c.steps)
    {
        ++step;
        if (s.reread)
            f.dir.Write(PeriodicGridFileName("per.asc", StepDate{s.hour, s.day, s.month, 2001}),
                        Grid(Filled(step)));
        ASSERT_EQ(configtest::CodeOf(
                      [&] {
                          f.config->ReadPeriodicGrids(StepDate{s.hour, s.day, s.month, 2001}, 60);
                      }),
                  0)
            << "step " << step << f.log.Screen();
        EXPECT_EQ(f.Data("per")[2][2], s.expected) << "step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PeriodicSchedule, ::testing::ValuesIn(kPeriodicCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PeriodicGrids, FileNameCarriesTheDate)
{
    EXPECT_EQ(PeriodicGridFileName("dir/per.asc", StepDate{6, 1, 5, 2001}), "dir/per.asc_2001050106");
}

TEST(PeriodicGrids, TemporaryValuesForTheirDurationThenSetUpValuesInActiveCells)
{
    ControlParts parts;
    parts.standardGrids = {"tmp.asc tmp fillcode = 0 readcode = 1 periodicity = 1 D 2 persistent = 0 3"};
    Catchment<> f(parts);
    f.dir.Write("tmp.asc", Grid(Filled(1)));
    f.dir.Write("tmp.asc_2001050101", Grid(setuptest::Uniform(4, 5, 9)));
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();

    const double expected[] = {1, 9, 9, 9, 1, 1};  // re-read at the second step, restored 3 steps later
    for (int h = 0; h < 6; ++h)
    {
        f.config->ReadPeriodicGrids(StepDate{h, 1, 5, 2001}, 60);
        EXPECT_EQ(f.Data("tmp")[2][1], expected[h]) << "hour " << h;
    }
    double** grid = f.Data("tmp");
    // cells outside the active columns keep the re-read values
    EXPECT_EQ(grid[1][1], 9);
    EXPECT_EQ(grid[1][5], 9);
    EXPECT_EQ(grid[3][5], 9);
    EXPECT_EQ(grid[4][2], 1);
}

TEST(PeriodicGrids, MissingFileStopsWithTheGridReadersCode)
{
    ControlParts parts;
    parts.standardGrids = {"per.asc per fillcode = 0 readcode = 1 periodicity = 1 M 1"};
    Catchment<> f(parts);
    f.dir.Write("per.asc", Grid(Filled(0)));
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    EXPECT_EQ(configtest::CodeOf([&] { f.config->ReadPeriodicGrids(StepDate{0, 1, 5, 2001}, 60); }), 21);
    EXPECT_TRUE(f.Logged("per.asc_2001050100"));
}

// A re-read (and a restored) land-use or soil grid holds codes again: the code
// replacement runs on it.
TEST(PeriodicGrids, RereadGridsPassTheCodeReplacementAgain)
{
    ControlParts parts;
    parts.standardGrids = {"lu.asc landuse fillcode = 0 readcode = 1 periodicity = 1 D 1",
                           "so.asc soil_types fillcode = 0 readcode = 1 periodicity = 1 D 1 persistent = 0 1",
                           "other.asc other fillcode = 0 readcode = 1 periodicity = 1 D 1"};
    Catchment<RecordingConfig> f(parts);
    for (const char* name : {"lu.asc", "so.asc", "other.asc"})
    {
        f.dir.Write(name, Grid(Filled(1)));
        f.dir.Write(std::string(name) + "_2001050100", Grid(Filled(2)));
    }
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    f.config->calls.clear();
    f.config->ReadPeriodicGrids(StepDate{0, 1, 5, 2001}, 60);
    EXPECT_EQ(f.config->calls, (std::vector<std::string>{"landuse 3", "soil 4"}));
    f.config->calls.clear();
    f.config->ReadPeriodicGrids(StepDate{1, 1, 5, 2001}, 60);  // the soil grid's set-up content comes back
    EXPECT_EQ(f.config->calls, (std::vector<std::string>{"soil 4"}));
    EXPECT_EQ(f.Data("soil_types")[2][2], 1);
}

// The land-use layers are rebuilt after a re-read only for a grid whose file
// name is exactly "landuse", and only with a multilayer table.
TEST(PeriodicGrids, LayersRebuiltForTheFileNameLanduseOnly)
{
    for (const bool multilayer : {false, true})
    {
        ControlParts parts;
        parts.standardGrids = {"landuse lu fillcode = 0 readcode = 1 periodicity = 1 D 1",
                               "landuse.asc lu2 fillcode = 0 readcode = 1 periodicity = 1 D 1"};
        Catchment<RecordingConfig> f(parts);
        for (const char* name : {"landuse", "landuse.asc"})
        {
            f.dir.Write(name, Grid(Filled(1)));
            f.dir.Write(std::string(name) + "_2001050100", Grid(Filled(2)));
        }
        ASSERT_EQ(f.Run(), 0) << f.log.Screen();
        f.config->multilayer = multilayer;
        f.config->calls.clear();
        f.config->ReadPeriodicGrids(StepDate{0, 1, 5, 2001}, 60);
        EXPECT_EQ(f.config->calls,
                  multilayer ? std::vector<std::string>{"layers 3"} : std::vector<std::string>{});
    }
}

// Layer k of a cell is the k-th layer code of the multilayer entry that the
// land-use grid selects; -9999 beyond the entry's layers or for a value that
// is no entry of the table.
TEST(PeriodicGrids, LandUseLayersFromTheMultilayerTable)
{
    ControlParts parts;
    parts.standardGrids = {"lu.asc lu fillcode = 0 readcode = 1"};
    Catchment<> f(parts);
    f.dir.Write("lu.asc", Grid(stagedtest::InScanOrder({1, 2, 5})));
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();

    std::vector<multilayer_landuse_entry> table(3);
    table[0].code = 2;  // number of entries
    table[1].layerCodes = {2, 3, 4};
    table[1].layerCount = 2;
    table[2].layerCodes = {1, 7};
    table[2].layerCount = 1;
    f.config->multilayerTableRef = table.data();
    double** layer1 = f.config->matrix(1, 4, 1, 5, 0);
    double** layer2 = f.config->matrix(1, 4, 1, 5, 0);
    f.config->landuseLayers = {layer1, layer1, layer2};

    f.config->RebuildLanduseLayers(f.config->FindGrid("lu"));
    EXPECT_EQ(f.Values(layer1), stagedtest::InScanOrder({3, 7, N}, 0));
    EXPECT_EQ(f.Values(layer2), stagedtest::InScanOrder({4, N, N}, 0));
    f.config->multilayerTableRef = nullptr;
    f.config->landuseLayers.assign(1, nullptr);
    f.config->FreeMatrix(layer1, 1, 4, 1, 5);
    f.config->FreeMatrix(layer2, 1, 4, 1, 5);
}

// ---- zone statistics of the grids ------------------------------------------------------

TEST(GridStatistics, ZoneMeansPerStep)
{
    ControlParts parts;
    parts.standardGrids = {"code.asc code fillcode = 0 readcode = 1 statfile = code.txt statcode = 2001",
                           "plain.asc plain fillcode = 0 readcode = 0 defaultValue = 1"};
    Catchment<> f(parts);
    f.dir.Write("code.asc", Grid(stagedtest::Zones()));  // each cell holds its zone code
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();

    f.config->InitGridStatistics();
    ASSERT_EQ(f.config->gridStatistics.size(), 1u) << "only the grid with a statistics file";
    ASSERT_FALSE(f.records[0].IsFree());
    EXPECT_EQ(*f.records[0].name, "code_submodel:(default)");

    for (int h = 1; h <= 2; ++h)
    {
        f.config->ResetGridStatistics();
        f.config->AddGridStatistics();
        f.config->EndGridStatisticsStep(StepDate{h, 1, 5, 2001});
    }
    f.config->FlushGridStatistics();
    const std::string text = configtest::ReadFile(f.dir.File("out/code.txt"));
    EXPECT_NE(text.find("YY\tMM\tDD\tHH\t\"3\"\t\"7\"\t\"12\"\ttot_average\n"), std::string::npos) << text;
    // zones of 4, 6 and 4 cells: total (12 + 42 + 48) / 14
    EXPECT_NE(text.find("2001\t 5\t 1\t 1\t3.00000\t7.00000\t12.00000\t7.28571\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("2001\t 5\t 1\t 2\t"), std::string::npos) << text;
}
}  // namespace
