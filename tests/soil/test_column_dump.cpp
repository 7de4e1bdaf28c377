// Dump mode of the soil column: the checks after a sub-step, the dump file
// names and contents, the shared counter with its maximum, stopping and
// repairing; and the soil model writing dump files during a run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "column_fixture.h"
#include "soil/columndump.h"
#include "testutil.h"
#include "unsat_test_util.h"

using columntest::Column;
using columntest::SoilSpec;
using torvi_test::FileExists;

namespace
{
// Four layers fix numbers used further down: array indices 0 to 4 in the binary dump, and the
// layer numbers in the file names.
SoilSpec FourLayers()
{
    SoilSpec s;
    s.layers = 4;
    return s;
}

// Reads the file unchanged, without newline translation. A file that cannot be opened gives an
// empty string, so callers check the size before they read values at offsets.
std::string Bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

// Copies the bytes out instead of casting the pointer, because the dump has no padding and its
// doubles start at offsets such as 12 that are not multiples of 8. The offset is not checked:
// offset plus sizeof(T) must lie within `bytes`.
template <class T>
T At(const std::string& bytes, std::size_t offset)
{
    T v{};
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// Baseflow limits are inclusive: 10 and -10 pass, 10.01 and -10.5 do not. A water content may lie
// slightly above saturation (0.4505 passes, 0.452 does not) but not at -0.01, while the nodata
// value -9999 is skipped.
TEST(ColumnDumpCheck, RangesOfBaseflowAndWaterContents)
{
    struct Case
    {
        double baseflow;
        int layer;  // 0: none changed
        double theta;
        bool dgw, theta_;
        int index;
    };
    const Case cases[] = {
        {10.0, 0, 0, false, false, 0},     {-10.0, 0, 0, false, false, 0},
        {10.01, 0, 0, true, false, 0},     {-10.5, 0, 0, true, false, 0},
        {0.0, 3, -0.01, false, true, 3},   {0.0, 3, -9999.0, false, false, 0},
        {0.0, 2, 0.4505, false, false, 0}, {0.0, 2, 0.452, false, true, 2},
    };
    for (const Case& k : cases)
    {
        // A fresh column per case, so that the layer changed in one case cannot be flagged in the
        // next.
        Column col(FourLayers(), 0.3);
        if (k.layer) col.c.theta[k.layer] = k.theta;
        const DumpFindings f = CheckColumn(col.c, k.baseflow);
        EXPECT_EQ(f.dgw, k.dgw) << k.baseflow << " " << k.theta;
        EXPECT_EQ(f.theta, k.theta_) << k.baseflow << " " << k.theta;
        // The index is compared just for flagged cases; the 0 in the other rows is a filler and is
        // not tested.
        if (k.theta_)
        {
            EXPECT_EQ(f.thetaIndex, k.index);
        }
        EXPECT_FALSE(f.thetaSnow);
    }
}

TEST(ColumnDumpCheck, EmptySnowLevelUnderAFilledOneIsFlagged)
{
    // Two snow levels above four soil layers: the snow takes indices -1 (top) and 0 (bottom), the
    // soil 1 to 4, hence the loop from -1.
    SoilColumn c(2, 4);
    c.layers = 4;
    for (int k = -1; k <= 4; ++k)
    {
        c.theta[k] = 0.3;
        c.thetaSat[k] = 0.9;
    }
    c.theta[0] = -9999.0;  // bottom snow level empty under level 1 (index -1)
    const DumpFindings f = CheckColumn(c, 0.0);
    EXPECT_TRUE(f.thetaSnow);
    EXPECT_EQ(f.thetaSnowIndex, 0);
    EXPECT_FALSE(f.theta);  // nodata is no water content out of range
    // The date is given as hour, day, month, year but is written the other way round with two
    // digits each: {7, 1, 6, 2005} becomes 2005060107.
    EXPECT_EQ(DumpFileName(f, 0, 2, 3, 1, StepDate{7, 1, 6, 2005}),
              "MPI_0_thetasnow(0)_dump_row_2_col_3_substep_1_2005060107.dmp");
}

TEST(ColumnDumpCheck, FileNameListsTheChecksInOrder)
{
    // All three flags are set together; the name puts theta first, then dgw, then thetasnow, and
    // gives an index for the two water content checks but none for dgw.
    DumpFindings f;
    f.dgw = f.theta = f.thetaSnow = true;
    f.thetaIndex = 3;
    f.thetaSnowIndex = -1;
    EXPECT_EQ(DumpFileName(f, 0, 12, 7, 4, StepDate{0, 31, 12, 1999}),
              "MPI_0_theta(3)_dgw_thetasnow(-1)_dump_row_12_col_7_substep_4_1999123100.dmp");
}

// Drives DumpAfterSubStep on single columns. Each Misbehave call starts from a new column, but the
// control record with its file counter and the captured screen text carry over, so a test with
// several calls sees their sum.
class ColumnDumpTest : public ::testing::Test
{
protected:
    ColumnDumpTest() : log_(dir_.Path() + "/diag.xml", 4, screen_)
    {
        control_.dumpMode = true;
        control_.log = &log_;
        control_.directory = dir_.Path() + "/";
        cell_.vegetationLayers = 1;
        // The cell record holds pointers into the fixture's own arrays. There are two
        // transpiration entries for one vegetation layer, and the binary dump contains both.
        cell_.realTranspirationGrids = transpiration_;
        cell_.landuseValues = landuse_;
        cell_.soilType = 1;
    }

    // One misbehaving sub-step of a fresh column at `row`; returns the code.
    int Misbehave(int row, double baseflow, double thetaLayer2 = 0.3)
    {
        Column col(FourLayers(), 0.3);
        baseflow_ = baseflow;
        // The repair writes through this pointer, so the baseflow is a member that the test can
        // read after the call.
        cell_.baseflow = &baseflow_;
        // The snapshot must come before layer 2 is changed: the dump then shows the state at the
        // start of the sub-step (0.3), while the check sees the changed column. The baseflow is
        // already out of range here and is dumped that way.
        TakeSnapshot(snapshot_, col.c, cell_, 3, 1e-6);
        col.c.theta[2] = thetaLayer2;
        step_.row = row;
        step_.col = 2;
        const int code = DumpAfterSubStep(control_, snapshot_, col.c, cell_, step_);
        // The column is gone when the method returns, so the water content of layer 2, repaired or
        // not, is kept for the test.
        theta2_ = col.c.theta[2];
        return code;
    }
    std::string Screen() const { return screen_.str(); }
    // Moves on by one character after a hit, so overlapping matches would count too.
    std::size_t Count(const std::string& text) const
    {
        std::size_t n = 0;
        for (std::size_t p = screen_.str().find(text); p != std::string::npos;
             p = screen_.str().find(text, p + 1))
            ++n;
        return n;
    }
    std::string DumpPath(int row, const char* parts = "dgw_") const
    {
        return dir_.Path() + "/MPI_0_" + parts + "dump_row_" + std::to_string(row) +
               "_col_2_substep_1_2005060107.dmp";
    }

    // The order of these members matters: the log is constructed from the directory and the screen
    // stream, so both must be declared before it, and they also outlive it.
    torvi_test::ScratchDir dir_;
    std::ostringstream screen_;
    DiagnosticsLog log_;
    ColumnDumpControl control_;
    ColumnDumpCell cell_;
    ColumnSnapshot snapshot_;
    DumpStepValues step_{StepDate{7, 1, 6, 2005}, 1.0, 3600.0, 0, 1, 0, 0};
    double transpiration_[2] = {0.25, 0.125};
    double landuse_[1] = {4.0};
    double baseflow_ = 0.0;
    double theta2_ = 0.0;
};

// Three bad sub-steps against a maximum of two files. Baseflow goes back to the nearer limit (20
// to 10, -30 to -10); a water content goes to 0 from below and to saturation, 0.45, from above.
TEST_F(ColumnDumpTest, MaximumOfTwoFilesRepairsAllAndWritesTheMessageTwice)
{
    control_.maxDumpFiles = 2;
    control_.repairAfterDump = true;
    EXPECT_EQ(Misbehave(1, 20.0), 0);
    EXPECT_DOUBLE_EQ(baseflow_, 10.0);
    EXPECT_EQ(Misbehave(2, -30.0, -0.2), 0);
    EXPECT_DOUBLE_EQ(baseflow_, -10.0);
    EXPECT_DOUBLE_EQ(theta2_, 0.0);
    EXPECT_EQ(Misbehave(3, 15.0, 0.6), 0);  // no file, still repaired
    EXPECT_DOUBLE_EQ(baseflow_, 10.0);
    EXPECT_DOUBLE_EQ(theta2_, 0.45);
    // The counter runs past the maximum: it also counts the third sub-step, which wrote no file.
    EXPECT_EQ(control_.counter.load(), 3);

    EXPECT_TRUE(FileExists(DumpPath(1)));
    EXPECT_TRUE(FileExists(DumpPath(2, "theta(2)_dgw_")));
    EXPECT_FALSE(FileExists(DumpPath(3, "theta(2)_dgw_")));
    EXPECT_FALSE(FileExists(DumpPath(1) + "_asc"));  // without heat and snow: the binary file only
    EXPECT_EQ(Count("---- command line option -repairAfterDump active! --------\nsetting the misbehaving "
                    "parameter back to what is expected of it :-)"),
              2u)
        << Screen();
    EXPECT_EQ(Count("\n continuing from now on without that message..."), 1u);
}

TEST_F(ColumnDumpTest, BinaryFileHoldsTheSnapshotInOrder)
{
    ASSERT_EQ(Misbehave(1, 20.0), 0);
    const std::string b = Bytes(DumpPath(1));
    const std::size_t span = 4 + 1;  // indices 0..NL without snow levels
    const std::size_t arrays = 4 + 3 * 8 + 2 * 8 + 14 * span * 8;
    // Here `arrays` is 4 + 24 + 16 + 560 = 604 and the file has 652 bytes. The assertion ends the
    // test on a shorter file, before any read could run past its end.
    ASSERT_EQ(b.size(), arrays + 4 + 8 + 16 + 8 + 8 + 4);
    EXPECT_EQ(At<std::int32_t>(b, 0), 3);
    EXPECT_DOUBLE_EQ(At<double>(b, 12), 1e-6);  // offered rate
    EXPECT_DOUBLE_EQ(At<double>(b, 20), 20.0);  // baseflow before the repair
    EXPECT_DOUBLE_EQ(At<double>(b, 28), 0.25);
    EXPECT_DOUBLE_EQ(At<double>(b, 36), 0.125);
    // the last array is theta, from index 0 to NL
    EXPECT_DOUBLE_EQ(At<double>(b, 4 + 3 * 8 + 2 * 8 + 13 * span * 8 + 2 * 8), 0.3);
    EXPECT_EQ(At<std::int32_t>(b, arrays), 1);               // soil type
    EXPECT_DOUBLE_EQ(At<double>(b, arrays + 4), 4.0);        // land use of layer 1
    // Soil type and land use take 4 + 8 = 12 bytes, and hour, day and month another 12, which puts
    // the year at 24.
    EXPECT_EQ(At<std::int32_t>(b, arrays + 12 + 12), 2005);  // hour, day, month, year
    EXPECT_DOUBLE_EQ(At<double>(b, arrays + 28 + 8), 3600.0);
}

TEST_F(ColumnDumpTest, CloseAfterDumpStopsWith199AfterTheFirstFile)
{
    control_.closeAfterDump = true;
    EXPECT_EQ(Misbehave(1, 20.0), 199);
    EXPECT_TRUE(FileExists(DumpPath(1)));
    EXPECT_NE(Screen().find("-------- command line option -closeAfterDump active! ----"), std::string::npos);
    EXPECT_NE(Screen().find(" a dumpfile has been written and Torvi aborts now.\n"), std::string::npos);
}

// A failed open still raises the counter and still returns 199, so the code alone does not prove
// that a file exists; the messages tell the two cases apart.
TEST_F(ColumnDumpTest, UnopenableDumpFileIsNamedInAWarningAndNotClaimedWritten)
{
    control_.closeAfterDump = true;
    control_.directory = dir_.Path() + "/no such directory/";
    EXPECT_EQ(Misbehave(1, 20.0), 199);
    EXPECT_EQ(control_.counter.load(), 1);
    EXPECT_NE(Screen().find("the dump file " + dir_.Path() + "/no such directory/MPI_0_dgw_dump_row_1"),
              std::string::npos)
        << Screen();
    EXPECT_EQ(Screen().find("a dumpfile has been written"), std::string::npos);
}

TEST_F(ColumnDumpTest, LayeredSnowAddsTheTextFile)
{
    // Entry 0 of each array is not a snow level: the 5 in swes[0] must not show up in the text,
    // which lists levels 1 and 2. The arrays are local, so cell_ may point to them just within
    // this test.
    double swes[3] = {5, 2, 3}, swel[3] = {0, 0.1, 0.2}, dens[3] = {-9999, 0.2, 0.3},
           thick[3] = {-9999, 0.01, 0.0133};
    cell_.swes = swes;
    cell_.swel = swel;
    cell_.density = dens;
    cell_.thickness = thick;
    cell_.snowLevels = 2;
    ASSERT_EQ(Misbehave(1, 20.0), 0);
    const std::string text = torvi_test::ReadTextFile(DumpPath(1) + "_asc");
    // Searching backwards from position 0 can match at the start alone, so this tests how the file
    // begins.
    EXPECT_EQ(
        text.rfind("this file contains some values in human readabel format for layered snow model and "
                   "heat transfer model\n     swes 2.000000\t3.000000\t\ndump.swes 2.000000\t3.000000\t\n",
                   0),
        0u)
        << text;
    EXPECT_NE(text.find("dump.densSnow 0.200000\t0.300000\t\n"), std::string::npos) << text;
}

// ---- the soil model in dump mode --------------------------------------------

class UnsatDumpTest : public unsattest::UnsatSetupTest
{
protected:
    // Three cells with a groundwater exchange out of range; runs two steps.
    int RunWith(const DumpOptions& options)
    {
        AddGrid("precipitation", 0.0);  // the water input: a dry step
        EXPECT_EQ(Build(unsattest::SectionSpec{}), 0) << Screen();
        model_->SetDumpOptions(options);
        // The grid pointer gives access to the model's own values, so the three diagonal cells
        // enter the first step outside the limits of -10 and 10.
        double** baseflow = model_->Grid("baseflow");
        baseflow[1][1] = 20.0;
        baseflow[2][2] = -12.0;
        baseflow[3][3] = 11.0;
        try
        {
            for (int hour = 1; hour <= 2; ++hour)
            {
                model_->BeginStep(StepDate{hour, 1, 6, 2005});
                model_->RunStep(StepDate{hour, 1, 6, 2005});
                model_->SubbasinRunoff(StepDate{hour, 1, 6, 2005});
            }
        }
        catch (const ModelError& e)
        {
            // Within the model a stop arrives as an exception; its code is returned so that tests
            // can compare it with 199 as for a single column.
            return e.code;
        }
        return 0;
    }
    // Counts files of hour 1 alone, over columns 1 to 3 of each row; a dump from the second step
    // has another date in its name and is not counted.
    int DumpFiles() const
    {
        int n = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 3; ++c)
                if (FileExists(dir_ + "MPI_0_dgw_dump_row_" + std::to_string(r) + "_col_" +
                               std::to_string(c) + "_substep_1_2005060101.dmp"))
                    ++n;
        return n;
    }
};

TEST_F(UnsatDumpTest, TwoDumpFilesAndTheRunGoesOnWithRepair)
{
    DumpOptions o;
    o.dumpMode = true;
    o.repairAfterDump = true;
    o.maxDumpFiles = 2;
    ASSERT_EQ(RunWith(o), 0) << Screen();
    // Three cells are out of range but two files are allowed. Which two cells get them is left
    // open.
    EXPECT_EQ(DumpFiles(), 2);
    // repaired to the limits; the exchange with the groundwater below then
    // computes the baseflow of the following sub-steps afresh
    double** baseflow = model_->Grid("baseflow");
    for (int k = 1; k <= 3; ++k) EXPECT_LE(std::fabs(baseflow[k][k]), 10.0) << k;
}

TEST_F(UnsatDumpTest, CloseAfterDumpStopsWith199AfterTheFirstFile)
{
    DumpOptions o;
    o.dumpMode = true;
    o.closeAfterDump = true;
    EXPECT_EQ(RunWith(o), 199);
    // One file or more: the test does not depend on how many of the three cells wrote theirs
    // before the run stopped.
    EXPECT_GE(DumpFiles(), 1);
    EXPECT_TRUE(Said(" a dumpfile has been written and Torvi aborts now.\n")) << Screen();
}

TEST_F(ColumnDumpTest, TemperatureExtremeIsFlaggedAndRepairedWithTheHeatModel)
{
    control_.repairAfterDump = true;
    // Surface -4 and lower 3 close the profile at both ends. With layers at -2, -1, 0 and 1 it
    // rises steadily, so no unchanged layer is warmer or colder than both its neighbours.
    DumpHeatValues heat;
    heat.air = -4.0;
    heat.surface = -4.0;
    heat.nFactor = 0.5;
    heat.lower = 3.0;
    cell_.heat = &heat;
    baseflow_ = 0.0;
    cell_.baseflow = &baseflow_;
    struct Case
    {
        int layer;
        double value;
        double repaired;
    };
    // layers at -2, -1, 0, 1 degC before and after the sub-step; 80 degC is clamped to 70 and
    // then, still the warmest, set to its warmest neighbour
    const Case cases[] = {{2, 5.0, 0.0}, {3, -6.0, -1.0}, {4, 80.0, 3.0}};
    // Each case gets its own row, and thus its own file name.
    int row = 1;
    for (const Case& k : cases)
    {
        Column col(FourLayers(), 0.3);
        for (int l = 1; l <= 4; ++l) col.c.temperature[l] = -3.0 + l;
        TakeSnapshot(snapshot_, col.c, cell_, 0, 0.0);
        col.c.temperature[k.layer] = k.value;
        step_.row = row;
        step_.col = 2;
        EXPECT_EQ(DumpAfterSubStep(control_, snapshot_, col.c, cell_, step_), 0);
        EXPECT_DOUBLE_EQ(col.c.temperature[k.layer], k.repaired) << k.value;
        const std::string name = dir_.Path() + "/MPI_0_heat(" + std::to_string(k.layer) + ")_dump_row_" +
                                 std::to_string(row) + "_col_2_substep_1_2005060107.dmp";
        EXPECT_TRUE(FileExists(name)) << name;
        const std::string text = torvi_test::ReadTextFile(name + "_asc");
        EXPECT_NE(text.find("     temper_sl "), std::string::npos);
        EXPECT_NE(text.find("dump.Tsurf -4.000000\t\n"), std::string::npos) << text;
        ++row;
    }
    // an unchanged profile between its neighbours is not flagged
    Column col(FourLayers(), 0.3);
    for (int l = 1; l <= 4; ++l) col.c.temperature[l] = -3.0 + l;
    TakeSnapshot(snapshot_, col.c, cell_, 0, 0.0);
    EXPECT_EQ(DumpAfterSubStep(control_, snapshot_, col.c, cell_, step_), 0);
    // Still 3, one for each case above: the unchanged profile added nothing.
    EXPECT_EQ(control_.counter.load(), 3);
}

}  // namespace
