// End-to-end runs of torvi-richards on the bundled example catchment for the
// configuration's variable and periodic grids, the hydrologic response units
// of SpinUp and the external coupling.
//
// Without meteorological input every pass of the time loop is dated -9999;
// SpinUp mode 1 repeats that single step as often as its repetition count
// says, which gives the runs below several steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace fs = std::filesystem;

namespace
{
constexpr double N = -9999.0;
using Cells = std::vector<std::vector<double>>;

// A text grid: its six header lines and its cells.
struct TextGrid
{
    std::vector<std::string> header;
    Cells cells;
};

TextGrid ParseGrid(const std::string& text)
{
    TextGrid g;
    std::istringstream in(text);
    std::string line;
    for (int i = 0; i < 6 && std::getline(in, line); ++i) g.header.push_back(line);
    while (std::getline(in, line))
    {
        std::istringstream values(line);
        std::vector<double> row;
        for (double v; values >> v;) row.push_back(v);
        if (!row.empty()) g.cells.push_back(row);
    }
    return g;
}

std::string FormatGrid(const std::vector<std::string>& header, const Cells& cells)
{
    std::ostringstream out;
    for (const std::string& line : header) out << line << "\n";
    for (const auto& row : cells)
    {
        for (std::size_t c = 0; c < row.size(); ++c) out << (c ? "\t" : "") << row[c];
        out << "\n";
    }
    return out.str();
}

class ConfigRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
        zones_ = ParseGrid(dir_.Read("grids/zones.asc"));
        ASSERT_EQ(zones_.cells.size(), 40u);
    }

    // The example with its standard grids replaced by `standardGrids` (the
    // land-use and soil grids are left out: no code replacement is wanted here),
    // without meteorological input: one step dated -9999.
    ControlText Control(const std::vector<std::string>& standardGrids) const
    {
        std::string grids = std::to_string(standardGrids.size());
        for (const std::string& line : standardGrids) grids += "\n" + line;
        // Without meteorological input the process modules of the example
        // are switched off too: the single step is dated -9999.
        ControlText text = torvi_test::QuietExample(example_);
        text.Section("standard_grids", grids);
        return text;
    }

    // Catchment cells take the values in turn, in scan order (rows from the
    // top, columns from the left); nodata elsewhere.
    Cells InScanOrder(const std::vector<double>& values) const
    {
        Cells cells = zones_.cells;
        std::size_t next = 0;
        for (auto& row : cells)
            for (double& v : row)
                if (v != N) v = values[next++ % values.size()];
        return cells;
    }
    Cells Filled(double value) const { return InScanOrder({value}); }
    Cells Uniform(double value) const
    {
        return Cells(zones_.cells.size(), std::vector<double>(zones_.cells[0].size(), value));
    }
    void WriteGrid(const std::string& name, const Cells& cells) const
    {
        dir_.Write(name, FormatGrid(zones_.header, cells));
    }
    Cells ReadCells(const std::string& name) const { return ParseGrid(dir_.Read(name)).cells; }

    RunResult Run(const ControlText& text, const RunOptions& options = RunOptions()) const
    {
        dir_.Write("run.ctl", text.Text());
        return RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path(), options);
    }

    // SpinUp mode 1 with `steps` repetitions and units of 100 m elevation bands.
    static std::string SpinUpSteps(int steps)
    {
        return "1\n0 " + std::to_string(steps) + "\n1\nelevation_model 100 linear";
    }

    // Output files whose names begin with `prefix`, sorted.
    std::vector<std::string> OutputFiles(const std::string& directory, const std::string& prefix) const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.File(directory)))
        {
            const std::string name = e.path().filename().string();
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDir dir_;
    std::string example_;
    TextGrid zones_;
};

// ---- set-up: zones, derived grids, region weights ------------------------------------------

// The example's zone codes are met in the order 13, 11, 12 and ranked 11, 12,
// 13; on an elevation model rising by one cell size per row towards the north
// every cell has slope 45 degrees and aspect 180 (south); without a region
// grid the whole catchment is one region of weight 1.
TEST_F(ConfigRun, SetUpRanksZonesAndDerivesCoordinatesSlopeAspectAndRegionWeights)
{
    ControlText text =
        Control({"zones.asc codes fillcode = 0 readcode = 1 statfile = codes.txt statcode = 2001"});
    const std::size_t rows = zones_.cells.size(), cols = zones_.cells[0].size();
    Cells plane = Uniform(0);
    for (std::size_t row = 0; row < rows; ++row)
        for (double& v : plane[row]) v = 500.0 + 100.0 * static_cast<double>(rows - row);
    WriteGrid("grids/dem.asc", plane);
    const RunResult r = Run(text);
    ASSERT_EQ(r.exitStatus, 0) << r.out;

    // zone means of a grid holding the zone codes: the columns in ascending code order
    const std::string stats = dir_.Read("output/codes.txt");
    EXPECT_NE(stats.find("\"11\"\t\"12\"\t\"13\"\t"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\t11.00000\t12.00000\t13.00000\t"), std::string::npos) << stats;

    const Cells x = ReadCells("output/zones.$cx"), y = ReadCells("output/zones.$cy");
    const Cells area = ReadCells("output/zones.$rca"), weights = ReadCells("output/zones.$w1");
    const Cells slope = ReadCells("output/dem.$sl"), aspect = ReadCells("output/dem.$ex");
    for (const Cells* g : {&x, &y, &area, &weights, &slope, &aspect})
    {
        ASSERT_EQ(g->size(), rows);
        ASSERT_EQ((*g)[0].size(), cols);
    }
    for (std::size_t row = 0; row < rows; ++row)
    {
        for (std::size_t col = 0; col < cols; ++col)
        {
            EXPECT_NEAR(slope[row][col], 45.0, 1e-4) << row << "," << col;
            EXPECT_NEAR(aspect[row][col], 180.0, 1e-4) << row << "," << col;
            if (zones_.cells[row][col] == N)
            {
                for (const Cells* g : {&x, &y, &area, &weights}) EXPECT_EQ((*g)[row][col], N);
                continue;
            }
            // lower-left corners: the first column at xllcorner, the last row at yllcorner
            EXPECT_DOUBLE_EQ(x[row][col], 3512500.0 + 100.0 * static_cast<double>(col)) << row << "," << col;
            EXPECT_DOUBLE_EQ(y[row][col], 5312500.0 + 100.0 * static_cast<double>(rows - 1 - row))
                << row << "," << col;
            EXPECT_EQ(area[row][col], 1.0);
            EXPECT_EQ(weights[row][col], 1.0);
        }
    }
    EXPECT_FALSE(r.Wrote("output/zones.$w2"));
    EXPECT_FALSE(r.Wrote("output/zones.$r1"));
}

// ---- variable and periodic grids ----------------------------------------------------------

TEST_F(ConfigRun, VariableGridWithReadFlagZeroHoldsItsDefaultWithoutAFile)
{
    ControlText text = Control({});
    text.Section("variable_grids", "1\nnever_there.asc soil_storage 0 5\n1 written every step\n0 not read");
    const RunResult r = Run(text);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(ReadCells("output/never_there.asc"), Filled(5));
    EXPECT_EQ(r.out.find("never_there.asc for"), std::string::npos) << "the file is never opened";
}

// Re-read at the first step (unit H, the hour -9999 counting as a new unit),
// shown for one step, then the set-up content again.
TEST_F(ConfigRun, NonPersistentPeriodicGridHoldsItsRereadValuesForItsDuration)
{
    ControlText text =
        Control({"per.asc per fillcode = 0 readcode = 1 writecode = 2 periodicity = 1 H 1 persistent = 0 1"});
    text.Section("SpinUp", SpinUpSteps(3));
    WriteGrid("grids/per.asc", Filled(1));
    WriteGrid("grids/per.asc_-9999-9999-9999-9999", Filled(9));
    const RunResult r = Run(text);
    ASSERT_EQ(r.exitStatus, 0) << r.out;

    // one date-stamped grid per step, the repeated date numbered _001, _002
    const std::vector<std::string> written = OutputFiles("output", "per_");
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(ReadCells("output/" + written[0]), Filled(9)) << written[0];
    EXPECT_EQ(ReadCells("output/" + written[1]), Filled(1)) << written[1];
    EXPECT_EQ(ReadCells("output/" + written[2]), Filled(1)) << written[2];
}

// A re-read land-use grid brings back the codes of its file, and so does
// the set-up content that returns after the duration: both pass the code
// replacement again, so the grid keeps holding land-use table indices.
TEST_F(ConfigRun, RereadAndRestoredLandUseGridHoldTableIndices)
{
    ControlText text = Control(
        {"lu.asc landuse fillcode = 0 readcode = 1 writecode = 2 periodicity = 1 H 1 persistent = 0 1",
         "albedo albedo fillcode = 0 readcode = 0 defaultValue = 0.2"});
    std::string control = text.Text();
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"\n1 arable_land {", "\n10 arable_land {"},
          {"\n2 grassland {", "\n20 grassland {"}})
    {
        ASSERT_NE(control.find(from), std::string::npos) << from;
        control.replace(control.find(from), from.size(), to);
    }
    ControlText codes(control);
    codes.Section("SpinUp", SpinUpSteps(2));
    WriteGrid("grids/lu.asc", Filled(10));
    WriteGrid("grids/lu.asc_-9999-9999-9999-9999", Filled(20));
    const RunResult r = Run(codes);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const std::vector<std::string> written = OutputFiles("output", "lu_");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(ReadCells("output/" + written[0]), Filled(2)) << "re-read code 20 is entry 2";
    EXPECT_EQ(ReadCells("output/" + written[1]), Filled(1)) << "restored code 10 is entry 1";
}

TEST_F(ConfigRun, RereadLandUseCodeMissingFromTheTableStopsTheRun)
{
    ControlText text = Control({"lu.asc landuse fillcode = 0 readcode = 1 periodicity = 1 H 1",
                                "albedo albedo fillcode = 0 readcode = 0 defaultValue = 0.2"});
    WriteGrid("grids/lu.asc", Filled(1));
    WriteGrid("grids/lu.asc_-9999-9999-9999-9999", InScanOrder({1, 2, 9}));
    const RunResult r = Run(text);
    EXPECT_EQ(r.exitStatus, 31) << r.out;
    EXPECT_NE(r.out.find("land use 9 in grid lu.asc (landuse1)"), std::string::npos) << r.out;
}

TEST_F(ConfigRun, MissingPeriodicFileStopsTheRunWithTheGridReadersCode)
{
    ControlText text = Control({"per.asc per fillcode = 0 readcode = 1 periodicity = 1 H 1"});
    WriteGrid("grids/per.asc", Filled(1));
    const RunResult r = Run(text);
    EXPECT_EQ(r.exitStatus, 21) << r.out;
    EXPECT_NE(r.out.find("still error opening grids/per.asc_-9999-9999-9999-9999 - no retry."),
              std::string::npos)
        << r.out;
}

// ---- hydrologic response units ---------------------------------------------------------------

// Class width 100: 250 and 299 fall into one unit, 300 into the next.
TEST_F(ConfigRun, HydrologicResponseUnitsFromClassWidths)
{
    ControlText text = Control({"cls.asc cls fillcode = 0 readcode = 1"});
    text.Section("SpinUp", "1\n0 1\n1\ncls 100 linear");
    WriteGrid("grids/cls.asc", InScanOrder({250, 299, 300}));
    const RunResult r = Run(text);
    ASSERT_EQ(r.exitStatus, 0) << r.out;

    EXPECT_EQ(ReadCells("output/All_HydrologicResponseUnits"), InScanOrder({1, 1, 2}));
    // each unit's first cell in scan order
    Cells master = Uniform(N);
    int found = 0;
    for (std::size_t row = 0; row < master.size() && found < 3; ++row)
        for (std::size_t col = 0; col < master[row].size() && found < 3; ++col)
            if (zones_.cells[row][col] != N)
            {
                ++found;
                if (found == 1) master[row][col] = 1;
                if (found == 3) master[row][col] = 2;
            }
    EXPECT_EQ(ReadCells("output/Master_HydrologicResponseUnits"), master);
}

// numGrids 0: the given grid is renumbered in the order its codes are met.
TEST_F(ConfigRun, HydrologicResponseUnitsFromAGivenGrid)
{
    ControlText text = Control({"given.asc HydrologicResponseUnits fillcode = 0 readcode = 1"});
    text.Section("SpinUp", "1\n0 1\n0");
    WriteGrid("grids/given.asc", InScanOrder({7, 3}));
    const RunResult r = Run(text);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(ReadCells("output/given.asc"), InScanOrder({1, 2}));
    EXPECT_TRUE(r.Wrote("output/MasterHydrologicResponseUnits"));
}

// ---- external coupling -------------------------------------------------------------------------

// Two steps coupled at every step: the test plays the external model. It
// drops the synchronisation file and the external grids; after the model's
// semaphore file appears it drops them again for the second step.
TEST_F(ConfigRun, CoupledRunReadsTheExternalGridsAndWaitsAgainAtTheNextInterval)
{
    ControlText text = Control(
        {"a a fillcode = 0 readcode = 0 defaultValue = 0", "b b fillcode = 0 readcode = 0 defaultValue = 0"});
    text.Section("SpinUp", SpinUpSteps(2));
    text.Section("ExternalCoupling",
                 "1\nsync.txt\n100\nI every step\n60\n"
                 "2\next_a.asc a 0 1\next_b.asc b 0 0\n"
                 "2\nmean_a.asc a Mean\nsum_b.asc b Sum\n"
                 "0\ninform.txt\nnext_step");
    WriteGrid("grids/ext_a.asc", Filled(1.5));
    WriteGrid("grids/ext_b.asc", Filled(2.5));
    dir_.Write("sync.txt", "ready\n");

    std::atomic<bool> stop{false};
    std::atomic<bool> secondDropped{false};
    std::thread externalModel(
        [&]
        {
            const std::string inform = dir_.File("inform.txt");
            while (!stop && !fs::exists(inform)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (stop) return;
            fs::remove(inform);
            WriteGrid("grids/ext_a.asc", Filled(4.5));
            WriteGrid("grids/ext_b.asc", Filled(6.5));
            dir_.Write("sync.txt", "ready\n");
            secondDropped = true;
        });
    RunOptions options;
    options.killAfterSeconds = 300;  // safety net only
    const RunResult r = Run(text, options);
    stop = true;
    externalModel.join();
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    ASSERT_TRUE(secondDropped);

    std::size_t waits = 0;
    for (std::size_t p = r.out.find("waiting for external synchronisation file sync.txt");
         p != std::string::npos; p = r.out.find("waiting for external synchronisation file sync.txt", p + 1))
        ++waits;
    EXPECT_EQ(waits, 2u);
    EXPECT_FALSE(fs::exists(dir_.File("sync.txt")));
    EXPECT_FALSE(fs::exists(dir_.File("grids/ext_a.asc"))) << "renamed";
    EXPECT_EQ(OutputFiles("grids", "ext_a.asc_-9999_-9999_-9999_-9999_").size(), 2u);
    EXPECT_FALSE(fs::exists(dir_.File("grids/ext_b.asc"))) << "deleted";
    EXPECT_EQ(OutputFiles("grids", "ext_b.asc").size(), 0u);
    // every step is a write step: the mean and the sum hold the second step's values
    EXPECT_EQ(ReadCells("output/mean_a.asc"), Filled(4.5));
    EXPECT_EQ(ReadCells("output/sum_b.asc"), Filled(6.5));
    EXPECT_EQ(dir_.Read("inform.txt"), "next_step");
}

TEST_F(ConfigRun, CouplingIntervalLineBeginningWithABlankStopsWith10)
{
    ControlText text = Control({});
    text.Section("ExternalCoupling", "1\nsync.txt\n100\n I\n60\n0\n0\n0\ninform.txt\ngo");
    const RunResult r = Run(text);
    EXPECT_EQ(r.exitStatus, 10) << r.out;
    EXPECT_NE(r.out.find("error reading Coupling Mode (I, H, D, M or Y) for external gw table grid defaults"),
              std::string::npos)
        << r.out;
}

TEST_F(ConfigRun, WriteEntityNotInTheGridStoreStopsWith1004)
{
    ControlText text = Control({});
    text.Section("ExternalCoupling",
                 "1\nsync.txt\n100\nI\n60\n0\n1\nout.asc no_such_grid Sum\n0\ninform.txt\ngo");
    const RunResult r = Run(text);
    EXPECT_EQ(r.exitStatus, 1004 & 0xFF) << r.out;
    EXPECT_NE(
        r.out.find("error looking for internal grid to write to out.asc with internal name \"no_such_grid\""),
        std::string::npos)
        << r.out;
}

// ---- impossible grid headers -------------------------------------------------------------------

// A zone grid whose header declares sizes the file cannot hold stops the set-up
// with 22 naming the file, before anything of that size is allocated.
struct BadHeaderCase
{
    const char* name;
    std::string zoneFile;  // the whole file
};
void PrintTo(const BadHeaderCase& c, std::ostream* os) { *os << c.name; }

std::string TextZoneHeader(const std::string& ncols, const std::string& nrows)
{
    return "ncols " + ncols + "\nnrows " + nrows + "\nxllcorner 3512500\nyllcorner 5311000\ncellsize 100\n" +
           "nodata_value -9999\n" + std::string(200, '1') + "\n";
}

std::string BinaryZoneFile(double ncols, double nrows, bool asFloat)
{
    const double header[12] = {ncols, nrows, 3512500, 5311000, 100, -9999, 0, 0, 0, 0, 0, 0};
    std::string bytes;
    for (double v : header)
    {
        if (asFloat)
        {
            const float f = static_cast<float>(v);
            bytes.append(reinterpret_cast<const char*>(&f), sizeof f);
        }
        else
            bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    return bytes + std::string(4000, '\0');
}

class BadZoneHeader : public ConfigRun, public ::testing::WithParamInterface<BadHeaderCase>
{
};

TEST_P(BadZoneHeader, StopsWithTheGridReadersCodeNamingTheFile)
{
    dir_.Write("grids/zones.asc", GetParam().zoneFile);
    const RunResult r = Run(ControlText(example_));
    EXPECT_EQ(r.exitStatus, 22) << r.out;
    EXPECT_NE(r.out.find("error reading grids/zones.asc: its header declares"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadZoneHeader,
    ::testing::Values(BadHeaderCase{"TwoBillionColumns", TextZoneHeader("2000000000", "40")},
                      BadHeaderCase{"TwoBillionRows", TextZoneHeader("50", "2000000000")},
                      BadHeaderCase{"ABillionRowsInExponentForm", TextZoneHeader("50", "1e9")},
                      BadHeaderCase{"NegativeColumns", TextZoneHeader("-1", "40")},
                      BadHeaderCase{"ColumnsNotANumber", TextZoneHeader("nan", "40")},
                      BadHeaderCase{"InfiniteRows", TextZoneHeader("50", "inf")},
                      BadHeaderCase{"ZeroRows", TextZoneHeader("50", "0.5")},
                      BadHeaderCase{"BinaryDoubleMinusOneColumns", BinaryZoneFile(-1, 40, false)},
                      BadHeaderCase{"BinaryDoubleLongerThanTheFile", BinaryZoneFile(50, 40, false)},
                      BadHeaderCase{"BinaryFloatMinusOneColumns", BinaryZoneFile(-1, 40, true)}),
    [](const ::testing::TestParamInfo<BadHeaderCase>& info) { return std::string(info.param.name); });

TEST_F(ConfigRun, ElevationCellThatIsNotAFiniteNumberOrNoElevationStopsTheSetUp)
{
    struct Case
    {
        const char* value;    // the third value of the fifth row
        const char* message;  // what the stop says about it
    };
    const Case cases[] = {
        // refused by the grid reader, like every value that is not a finite number
        {"nan",
         "error reading grid grids/dem.asc: the cell in row 5, column 3 holds nan, not a finite number"},
        // (a missing value of a GIS export of 32-bit integers, -2147483648,
        // lies below the nodata value: a missing cell, as -9999)
        {"-5000",
         "elevation model dem.asc: the cell in row 5, column 3 (-5000 m) is not an "
         "elevation between -1000 and 9000 m"},
        {"9120",
         "elevation model dem.asc: the cell in row 5, column 3 (9120 m) is not an elevation between "
         "-1000 and 9000 m"},
    };
    const std::string original = dir_.Read("grids/dem.asc");
    for (const Case& k : cases)
    {
        TextGrid dem = ParseGrid(original);
        std::string text = FormatGrid(dem.header, dem.cells);
        std::istringstream in(text);
        std::string line, out;
        for (int i = 0; std::getline(in, line); ++i)
        {
            if (i == 6 + 4)
            {
                std::istringstream values(line);
                std::string v, joined;
                for (int c = 0; values >> v; ++c)
                    joined += (c ? "\t" : "") + (c == 2 ? std::string(k.value) : v);
                line = joined;
            }
            out += line + "\n";
        }
        dir_.Write("grids/dem.asc", out);
        const RunResult r = Run(ControlText(example_));
        EXPECT_EQ(r.exitStatus, 22) << k.value << "\n" << r.out;
        EXPECT_NE(r.out.find(k.message), std::string::npos) << r.out;
    }
}

// ---- numbers at and beyond their limits ------------------------------------------------------

// Worst cases of a mutation sweep over the example's control file: each ends
// with a FATAL naming the value and its section, the exit status is the
// section's code and the diagnostics file is closed and well formed.
struct BadNumberCase
{
    const char* name;
    const char* from;     // text of the example replaced ...
    const char* to;       // ... by this
    int code;             // exit status
    const char* message;  // part of the screen text
};
void PrintTo(const BadNumberCase& c, std::ostream* os) { *os << c.name; }

class BadControlNumber : public ConfigRun, public ::testing::WithParamInterface<BadNumberCase>
{
};

TEST_P(BadControlNumber, EndsWithTheSectionsCodeNamingTheValue)
{
    const BadNumberCase& c = GetParam();
    ControlText text(example_);
    ASSERT_NE(text.Text().find(c.from), std::string::npos) << c.from;
    text.Replace(c.from, c.to);
    const RunResult r = Run(text);
    EXPECT_EQ(r.exitStatus, c.code) << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    const std::string xml = dir_.Read("Torvi_Diag.xml");
    EXPECT_NE(xml.find(c.message), std::string::npos) << xml;
    torvi_test::ExpectClosedDiagFile(dir_.File("Torvi_Diag.xml"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadControlNumber,
    ::testing::Values(
        BadNumberCase{"LandUseCountBeyondInt", "[landuse_table]\n4 ", "[landuse_table]\n4294967300 ", 17,
                      "[landuse_table]: 4294967300 is outside -2147483648 .. 2147483647"},
        BadNumberCase{"LandUseCountTooLargeForATable", "[landuse_table]\n4 ", "[landuse_table]\n2147483647 ",
                      29, "[landuse_table]: the number of entries 2147483647 is outside 0 .. 100000"},
        BadNumberCase{"SoilCountTooLargeForATable", "[soil_table]\n3 ", "[soil_table]\n1000000 ", 30,
                      "[soil_table]: the number of entries 1000000 is outside 0 .. 100000"},
        BadNumberCase{"SubStepsBelowInt", "[soil_surface_groundwater_substeps]\n32\n",
                      "[soil_surface_groundwater_substeps]\n-2147483649\n", 17,
                      "-2147483649 is outside -2147483648 .. 2147483647"},
        BadNumberCase{"YearOfTwentyDigits", "2020       starting year", "20202020202020202020 starting year",
                      17, "20202020202020202020 is outside"},
        BadNumberCase{"YearOfFiveDigits", "2020       starting year", "20200 starting year", 17,
                      "[model_time] start year: 20200 is outside 0 .. 9999"},
        BadNumberCase{"JulDaysEndingAtTheSmallestInt", "JulDays = 1 366; Albedo = 0.12 0.12;",
                      "JulDays = 1 -2147483648; Albedo = 0.12 0.12;", 29,
                      "JulDays value -2147483648 is outside -100000 .. 100000"},
        BadNumberCase{"StandardGridCountAtIntMaximum", "[standard_grids]\n21\n",
                      "[standard_grids]\n2147483647\n", 12, "no free grid in memory"},
        BadNumberCase{"LatitudeNotANumber", "47.95      geographic latitude", "nan geographic latitude", 17,
                      "geographic latitude: nan is outside finite numbers"},
        BadNumberCase{"SoilLayersBeyondAnyProfile", "layers = 5 10; ksat = 1.0e-5",
                      "layers = 5 2000000000; ksat = 1.0e-5", 29,
                      "Soil table code 3: some values could not be read"},
        BadNumberCase{"StartHourOverflowingTheTimeKey", "24         starting hour",
                      "9223372036854775807 starting hour", 17,
                      "[model_time] starting hour: 9223372036854775807 is outside -100000 .. 100000"},
        BadNumberCase{
            "VariableGridFillCodeBeyondInt", "[variable_grids]\n0\n",
            "[variable_grids]\n1\ngrids/dem.asc extra 4294967300 0\n0\n0\n", 17,
            "[variable_grids] fill code of grid 1: 4294967300 is outside -2147483648 .. 2147483647"},
        BadNumberCase{"VariableGridDefaultNotFinite", "[variable_grids]\n0\n",
                      "[variable_grids]\n1\ngrids/dem.asc extra 0 inf\n0\n0\n", 17,
                      "[variable_grids] default value of grid 1: inf is outside finite numbers"},
        BadNumberCase{"SpinUpClassWidthNotFinite", "[SpinUp]\n0 ",
                      "[SpinUp]\n1\n0\n1\n1\nsoil_types nan linear\n#", 17,
                      "[SpinUp] class width of soil_types: nan is outside finite numbers"},
        BadNumberCase{"TransitionDistanceBeyondAnyGrid", "500        distance over which",
                      "9223372036854775808 distance over which", 17,
                      "[region_transition_distance]: 9.22337e+18 is more than a million cells of 100"},
        // an integer setting written as a real number: before, read as its
        // leading digits (1e3 sub-steps ran as 1, exit 0); a whole one is that
        // integer, held to its range
        BadNumberCase{"SubStepsWrittenWithAnExponent", "[soil_surface_groundwater_substeps]\n32\n",
                      "[soil_surface_groundwater_substeps]\n1e9\n", 17,
                      "[soil_surface_groundwater_substeps]: the sub-step count 1000000000 is outside 1 .. "},
        // an integer word running on into letters: before, read as the digits
        // before the letter ("0x20" sub-steps refused as 0, "30 0x0A" as the
        // control point read as column 0, "0x7D1" as a statistics code ran as 0)
        BadNumberCase{"SubStepsInHexadecimal", "[soil_surface_groundwater_substeps]\n32\n",
                      "[soil_surface_groundwater_substeps]\n0x20\n", 17,
                      ": 0x20 is not an integer: the number 0 runs on into "},
        BadNumberCase{
            "GroundwaterControlColumnInHexadecimal", "30 10      control point", "30 0x0A    control point",
            17, "control_row/column for control point fluxes in groundwater_flow: 0x0A is not an integer"},
        BadNumberCase{"StatisticsCodeInHexadecimal", "etp.stat 2001", "etp.stat 0x7D1", 17,
                      "Name of ETP-stat.file for [evapotranspiration]: 0x7D1 is not an integer: the number 0 "
                      "runs on into "},
        BadNumberCase{"MeteoStatisticsCodeWithAFraction", "temperature.stat 2001", "temperature.stat 2001.5",
                      17, ": 2001.5 is the real number 2001.5, not an integer"},
        // the optional statistics line of the cloudiness
        BadNumberCase{"CloudinessStatisticsCodeInHexadecimal", "cloudiness.stat 0", "cloudiness.stat 0x7D1",
                      17,
                      "code of the cloudiness statistics for [evapotranspiration]: 0x7D1 is not an integer"},
        // routing sub-steps beyond their range: before, "values ... not found"
        BadNumberCase{"RoutingSubStepsBeyondTheirRange", "1 3000 60 6   specific discharge",
                      "1 3000 60 1e9 specific discharge", 17,
                      "routing sub-steps per time step (time interval splitting): 1e9 is outside 1 .. 10000"},
        BadNumberCase{"SubStepsWithAFraction", "[soil_surface_groundwater_substeps]\n32\n",
                      "[soil_surface_groundwater_substeps]\n2.5\n", 17,
                      ": 2.5 is the real number 2.5, not an integer"},
        BadNumberCase{"GroundwaterLayersWithAFraction", "2          number of layers",
                      "2.5        number of layers", 17,
                      "number of layers in groundwater_flow: 2.5 is the real number 2.5, not an integer"},
        // the site and the groundwater solver held to their meaning: before,
        // a latitude of 1e30 ran to 0 with a changed result, an alpha of -1
        // or a sor-parameter of 1e30 ended 105 in the first step
        // a station value is missing below -bound or above bound: a bound of
        // -1 ran to 0 with precipitation where the stations had none
        BadNumberCase{
            "MeteoNodataBoundNegative", "999                                nodata bound: values below -999",
            "-1                                 nodata bound: values below -999", 17,
            "(station values below -bound or above bound are missing): -1 is outside 0 (excluded) or more"},
        // a negative catch correction once ran to 0 with 540 m3/s at the lake
        // variant's outlet
        BadNumberCase{"RainCatchCorrectionNegative", "1.05       rain constant", "-1e30      rain constant",
                      17, "Konstante Regen fuer [precipitation_correction]: -1e30 is outside 0 .. 100"},
        BadNumberCase{"LatitudeBeyondAPole", "47.95      geographic latitude",
                      "1e30       geographic latitude", 17,
                      "[coordinates] geographic latitude: 1e+30 is outside -90 .. 90 degrees"},
        BadNumberCase{"LongitudeBeyondTheDateLine", "9.35       geographic longitude",
                      "-1e30      geographic longitude", 17,
                      "[coordinates] geographic longitude: -1e+30 is outside -360 .. 360 degrees"},
        BadNumberCase{"GroundwaterAlphaBelowZero", "1.0        alpha: weight", "-1         alpha: weight", 17,
                      "alpha in [groundwater_flow] (the weight of the new heads: 1 implicit, 0 explicit): -1 "
                      "is outside 0 .. 1"},
        BadNumberCase{"GroundwaterSorParameterDiverging", "1.5        sor-parameter",
                      "1e30       sor-parameter", 17,
                      "adaptive relaxation): 1e+30 is outside 2 (excluded) or less"},
        BadNumberCase{"OutputListCountBeyondInt", "[output_list]\n3 ", "[output_list]\n-4294967300 ", 17,
                      "-4294967300 is outside -2147483648 .. 2147483647"}),
    [](const ::testing::TestParamInfo<BadNumberCase>& info) { return std::string(info.param.name); });

}  // namespace
