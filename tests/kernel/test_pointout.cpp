// Special output: the section's files and entities, the header lines, point
// positions, sub-step sums, buffered writing and the set-up errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "kernel/gridstore.h"
#include "kernel/pointout.h"
#include "kernel_test_util.h"

using torvi_test::ReadTextFile;
using torvi_test::SplitLines;

namespace
{
// A 4 x 5 grid (xll 1000, yll 2000, cells of 100 m) with the grids
// "groundwater_recharge", "temperature" and the 3-level stack "theta".
class SpecialOutputTest : public kerneltest::LoggedScratchTest
{
protected:
    // The grids are shared by pointer and not copied into the store, so a test that assigns to
    // recharge_ or temperature_ after Make still sees the new value in the next output line.
    void SetUp() override
    {
        store_.resize(kGridStoreSize);

        zones_.Allocate(mh_, 4, 5);
        recharge_.Allocate(mh_, 4, 5);
        temperature_.Allocate(mh_, 4, 5);
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c) zones_[r][c] = 1;
        // Rows, columns and levels are all counted from 1 here, as in the loops below, and
        // TearDown has to free the stack with the same row bounds, 1 to 4.
        theta_ = mh_.matrix3d(1, 4, 1, 5, 3, 0);
        // Each cell and level gets a value of its own, so a wrong index shows in the output: row
        // 2, column 2, level 3 holds 0.3 + 2 + 0.2 = 2.5, the number expected in the sub-step
        // test.
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c)
                for (int l = 1; l <= 3; ++l) theta_[r][c][l] = 0.1 * l + r + c / 10.0;
        Register(1, "zone_grid", zones_.get());
        // entry 2 stays empty: later grids must still be found
        Register(3, "groundwater_recharge", recharge_.get());
        Register(4, "temperature", temperature_.get());
        // A stack is entered through levelData and levels and leaves data unset, which is why
        // Register is not used for it. The level count of 3 is the limit that the "level above the
        // stack" case runs into.
        store_[5].shortName = "theta";
        store_[5].fileName = "theta.stk";
        store_[5].levelData = theta_;
        store_[5].levels = 3;

        // The array is indexed by the row number from 1, so four rows need five entries.
        for (int r = 0; r <= 4; ++r) columns_[r] = ColumnRange{1, 5};
        kerneltest::SetFourByFiveGrid(setup_, log_.get(), dir_);
        setup_.activeColumns = columns_;
        // This pointer leads into the vector's own storage, so store_ must keep its size from here
        // on; a later resize could leave setup_ pointing at freed memory.
        setup_.gridStore = store_.data();
        setup_.zoneTable = zoneTable_;
        setup_.zoneIndexByCode = zoneIndex_;
        setup_.numZones = 1;
        setup_.maxZoneCode = 1;
    }

    // The output object is a local of each test body and is gone by now, so nothing still uses the
    // log or theta_ when they are released. theta_ is a raw pointer and needs this explicit call.
    void TearDown() override
    {
        log_.reset();
        mh_.Free3DMatrix(theta_, 1, 4);
    }

    // The label is the name an entity's ID has to give. Only the pointer is stored, so the matrix
    // must outlive its entry.
    void Register(int i, const std::string& label, double** data)
    {
        store_[i].shortName = label;
        store_[i].fileName = label + ".asc";
        store_[i].data = data;
    }

    // A "[special_output]" section with one file holding the given entities.
    void WriteSection(const std::string& entities, const std::string& fileName = "points.txt")
    {
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before Make reads it. Opening also truncates, so a second call replaces the earlier
        // section. The sections before and after check that reading starts and ends at the right
        // one.
        std::ofstream(setup_.controlFile) << "[other]\n1\n60\n[special_output]\n1\n60\n\nnumfiles = 1;\n{\n"
                                          << "  filename = " << fileName << ";\n  header = test_header;\n"
                                          << entities << "}\n[next_section]\n";
    }

    // The object is returned even when set-up fails, so that tests can look at its state. Callers
    // preset error to -1, which makes a 0 proof that the constructor has set it.
    std::unique_ptr<SpecialOutputClass> Make(int runSubSteps, int* error)
    {
        return std::make_unique<SpecialOutputClass>(setup_, error, runSubSteps);
    }

    std::string Screen() const { return screen_.str(); }

    std::vector<GridStoreEntry> store_;
    // Declared before the matrices allocated through it: members are destroyed in reverse order,
    // so it outlives them.
    memory_handling mh_;
    OwnedMatrix zones_, recharge_, temperature_;
    double*** theta_ = nullptr;
    ColumnRange columns_[5];
    ZoneRecord zoneTable_[2];
    int zoneIndex_[2] = {0, 1};
    CommonSetup setup_;
};

// Three points in all: (1050, 2350) is column 1, row 1; (1450, 2050) is column 5, row 4; and
// (1150, 2250) is column 2, row 2. Tests that set recharge_[1][1], recharge_[4][5] and
// temperature_[2][2] rely on these places.
const char* kTwoEntities =
    "  entity {\n    ID = groundwater_recharge; Symbol = GWR;\n    Xcoords = 1050, 1450;\n"
    "    Ycoords = 2350, 2050;\n  }\n"
    "  entity {\n    ID = temperature;\n    Symbol = T;\n    Xcoords = 1150;\n    Ycoords = 2250;\n  }\n";

TEST_F(SpecialOutputTest, HeaderLinesNameEverPointByCellAndByCoordinates)
{
    WriteSection(
        std::string(kTwoEntities) +
        "  entity { ID = theta; Symbol = TH; Xcoords = 1150 1250; Ycoords = 2250,2250; Level = 2, 3; }\n");
    int error = -1;
    auto so = Make(1, &error);
    ASSERT_EQ(error, 0) << Screen();
    ASSERT_EQ(so->files.size(), 1u);
    const SpecialOutputFile& f = *so->files[0];
    EXPECT_EQ(f.fileName, dir_ + "points.txt");
    // Columns count points, not entities: 2 + 1 + 2.
    EXPECT_EQ(f.columns, 5);
    // Room is reckoned as 8 bytes for each point, 8 more, and 32 for the line: 2097152 / 80 gives
    // 26214 whole lines.
    EXPECT_EQ(f.capacity, 2097152 / (6 * 8 + 32));
    EXPECT_EQ(so->controlFile, nullptr);
    const auto lines = SplitLines(ReadTextFile(dir_ + "points.txt"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\tGWR/1/1\tGWR/5/4\tT/2/2\tTH/2/2/2\tTH/3/2/3");
    EXPECT_EQ(lines[1], "test_header");
    EXPECT_EQ(lines[2],
              "YY\tMM\tDD\tHH\tGWR/1050/2350\tGWR/1450/2050\tT/1150/2250\tTH/1150/2250/2\tTH/1250/2250/3");
    EXPECT_EQ(f.entities[0]->storeIndex, 3);  // found past the empty entry 2
    EXPECT_EQ(f.entities[2]->storeIndex, 5);
}

// A point on a cell border belongs to the cell on its left and to the one above: x = 1100 gives
// ceil(1) = 1 and y = 2100 gives 4 - floor(1) = 3, while 1100.1 and 2099.9 fall into column 2 and
// row 4.
TEST_F(SpecialOutputTest, PointsFallIntoTheirCells)
{
    struct Case
    {
        double x, y;
        int column, row;
    };
    // column = ceil((x - xll) / cell size), row = rows - floor((y - yll) / cell size)
    const Case cases[] = {
        {1000.5, 2000.5, 1, 4}, {1100, 2100, 1, 3}, {1100.1, 2099.9, 2, 4},
        {1499.9, 2399.9, 5, 1}, {1250, 2175, 3, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << "/" << c.y);
        // The stream's default of six significant digits is enough to write coordinates such as
        // 2099.9 without rounding them across a border.
        std::ostringstream entity;
        entity << "entity { ID = temperature; Symbol = T; Xcoords = " << c.x << "; Ycoords = " << c.y
               << "; }\n";
        WriteSection(entity.str());
        int error = -1;
        auto so = Make(1, &error);
        ASSERT_EQ(error, 0) << Screen();
        EXPECT_EQ(so->files[0]->entities[0]->columns[0], c.column);
        EXPECT_EQ(so->files[0]->entities[0]->rows[0], c.row);
    }
}

// Calls with true and a sub-step number feed the sums; the call with false ends the step and adds
// one line to the buffer. The unknown grid is no set-up error: its column stays in the file and
// holds -9999.
TEST_F(SpecialOutputTest, SubStepQuantitiesAreSummedOthersTakenAtTheStepEnd)
{
    WriteSection(std::string(kTwoEntities) +
                 "  entity { ID = theta; Symbol = TH; Xcoords = 1150; Ycoords = 2250; Level = 3; }\n"
                 "  entity { ID = no_such_grid; Symbol = X; Xcoords = 1150; Ycoords = 2250; }\n");
    int error = -1;
    auto so = Make(4, &error);
    ASSERT_EQ(error, 0) << Screen();
    EXPECT_TRUE(so->files[0]->entities[0]->summed);
    EXPECT_FALSE(so->files[0]->entities[1]->summed);

    for (int step = 1; step <= 2; ++step)
    {
        for (int k = 1; k <= 4; ++k)
        {
            recharge_[1][1] = k * step;      // point 1
            recharge_[4][5] = 0.5;           // point 2
            temperature_[2][2] = 100.0 + k;  // changes every sub-step
            // The date is given as hour, day, month, year but printed as year, month, day, hour.
            so->WriteSpecialOutput(StepDate{step, 1, 6, 2005}, true, k);
        }
        // Set after the last sub-step, so that 7.5 in the output can come neither from a sum nor
        // from one of the values 101 to 104.
        temperature_[2][2] = 7.5 * step;  // the value at the end of the step
        so->WriteSpecialOutput(StepDate{step, 1, 6, 2005}, false, 0);
    }
    // The three header lines are written at set-up, while data lines wait in memory for a flush or
    // a full buffer.
    EXPECT_EQ(SplitLines(ReadTextFile(dir_ + "points.txt")).size(), 3u);  // still buffered
    so->FlushSpecialOutput();
    const auto lines = SplitLines(ReadTextFile(dir_ + "points.txt"));
    ASSERT_EQ(lines.size(), 5u);
    // Point 1 sums to 1 + 2 + 3 + 4 = 10 and point 2 to 4 * 0.5 = 2. The next line has 2 + 4 + 6 +
    // 8 = 20 and not 30, so the sums must restart after each step.
    EXPECT_EQ(lines[3], "2005\t6\t1\t1\t10\t2\t7.5\t2.5\t-9999");
    EXPECT_EQ(lines[4], "2005\t6\t1\t2\t20\t2\t15\t2.5\t-9999");
    EXPECT_NE(Screen().find("write " + dir_ + "points.txt"), std::string::npos);
    // The report counts 5 * 8 + 32 = 72 bytes a line, 144 for two, without the extra 8 bytes that
    // the capacity allows for.
    EXPECT_NE(Screen().find("(" + std::to_string((5 * 8 + 32) * 2) + " of 2097152 buffer-bytes)"),
              std::string::npos);

    // a second flush finds nothing to write
    so->FlushSpecialOutput();
    EXPECT_EQ(SplitLines(ReadTextFile(dir_ + "points.txt")).size(), 5u);
}

// With a single sub-step even the recharge is taken at the step end: the line shows 4, neither the
// 3 of the sub-step call nor the sum 7.
TEST_F(SpecialOutputTest, WithoutSubStepsNothingIsSummed)
{
    WriteSection(kTwoEntities);
    int error = -1;
    auto so = Make(1, &error);
    ASSERT_EQ(error, 0);
    EXPECT_FALSE(so->files[0]->entities[0]->summed);
    recharge_[1][1] = 3;
    so->WriteSpecialOutput(StepDate{24, 2, 1, 2006}, true, 1);
    recharge_[1][1] = 4;
    so->WriteSpecialOutput(StepDate{24, 2, 1, 2006}, false, 0);
    so->FlushSpecialOutput();
    EXPECT_EQ(SplitLines(ReadTextFile(dir_ + "points.txt"))[3], "2006\t1\t2\t24\t4\t0\t0");
}

TEST_F(SpecialOutputTest, PointsOutsideTheActiveRowsGiveNodata)
{
    // The active rows have to be narrowed before Make, because the constructor is handed setup_.
    // Row 1 is still part of the grid, so its point is accepted at set-up and gives -9999 in each
    // line.
    setup_.firstRow = 2;
    setup_.lastRow = 4;
    WriteSection(kTwoEntities);
    int error = -1;
    auto so = Make(1, &error);
    ASSERT_EQ(error, 0);
    recharge_[1][1] = 5;  // row 1 is not active
    recharge_[4][5] = 6;
    for (int h = 1; h <= 2; ++h) so->WriteSpecialOutput(StepDate{h, 1, 1, 2005}, false, 0);
    so->FlushSpecialOutput();
    const auto lines = SplitLines(ReadTextFile(dir_ + "points.txt"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "2005\t1\t1\t1\t-9999\t6\t0");
    EXPECT_EQ(lines[4], "2005\t1\t1\t2\t-9999\t6\t0");
}

TEST_F(SpecialOutputTest, FullBufferIsWrittenAtTheStepThatFillsIt)
{
    // 100 points: room for floor(2097152 / 840) = 2496 lines
    std::ostringstream xs, ys;
    for (int i = 0; i < 100; ++i)
    {
        // Columns repeat after 5 points and rows after 4, so the 100 points cover all 20 cells
        // five times and none lies outside the grid.
        xs << (i ? ", " : "") << 1050 + 100 * (i % 5);
        ys << (i ? ", " : "") << 2050 + 100 * (i % 4);
    }
    WriteSection("entity { ID = temperature; Symbol = T; Xcoords = " + xs.str() + "; Ycoords = " + ys.str() +
                 "; }\n");
    int error = -1;
    auto so = Make(1, &error);
    ASSERT_EQ(error, 0) << Screen();
    ASSERT_EQ(so->files[0]->capacity, 2496);
    // These 2495 steps leave room for exactly one more line; the next call fills the buffer and
    // writes it without a flush. The hour is taken modulo 24 only to keep it a valid hour.
    for (int step = 1; step < 2496; ++step) so->WriteSpecialOutput(StepDate{step % 24, 1, 1, 2005}, false, 0);
    EXPECT_EQ(SplitLines(ReadTextFile(dir_ + "points.txt")).size(), 3u);
    so->WriteSpecialOutput(StepDate{0, 2, 1, 2005}, false, 0);
    EXPECT_EQ(SplitLines(ReadTextFile(dir_ + "points.txt")).size(), 3u + 2496u);
    EXPECT_TRUE(so->files[0]->lines.empty());
    // 2496 lines of 100 * 8 + 32 = 832 bytes are 2076672.
    EXPECT_NE(Screen().find("(2076672 of 2097152 buffer-bytes)"), std::string::npos);
}

TEST_F(SpecialOutputTest, SetUpErrors)
{
    struct Case
    {
        const char* what;
        std::string entities;
        std::string fileName;
        int code;
        const char* message;
    };
    // Messages are searched as literal text, so their spelling has to match the kernel's to the
    // letter. Points are counted from 0 in them but levels from 1, which makes level 0 an error.
    // The grid ends at x = 1500 and starts at y = 2000, so 1500.5 and 1999 are just outside.
    const Case cases[] = {
        {"X and Y counts differ",
         "entity { ID = temperature; Symbol = T; Xcoords = 1050, 1150; Ycoords = 2050; }", "p.txt", 1006,
         "Error in section [special_output]: count of X coordinates dos not match the number of Y "
         "coordinates "
         "for entity temperature"},
        {"levels not one per point",
         "entity { ID = theta; Symbol = TH; Xcoords = 1050, 1150, 1250; Ycoords = 2050, 2050, 2050; "
         "Level = 1, 2; }",
         "p.txt", 1007,
         "number of levels dos not match the number of X and Y coordinates for entity theta. EIther each "
         "point "
         "has a level or none has."},
        {"level above the stack",
         "entity { ID = theta; Symbol = TH; Xcoords = 1050; Ycoords = 2050; Level = 4; }", "p.txt", 1007,
         "level 4, defined for point 0 of entity theta, is above the 3 levels of the grid."},
        {"level below 1", "entity { ID = theta; Symbol = TH; Xcoords = 1050; Ycoords = 2050; Level = 0; }",
         "p.txt", 1007, "level 0, defined for point 0 of entity theta, is below 1."},
        {"x outside",
         "entity { ID = temperature; Symbol = T; Xcoords = 1050, 1500.5; Ycoords = 2050, 2050; }", "p.txt",
         1008,
         "Error in section [special_output]: x-coordinate 1500.5, defined as point 1 for entity temperature, "
         "is "
         "located outside the actual grid."},
        {"y outside", "entity { ID = temperature; Symbol = T; Xcoords = 1050; Ycoords = 1999; }", "p.txt",
         1008,
         "y-coordinate 1999, defined as point 0 for entity temperature, is located outside the actual grid."},
        {"file cannot be created", "", "no_such_dir/p.txt", 1007,
         "error opening file for special output of file\n"},
        {"no file name", "", "", 104, "Error in section [special_output]"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // WriteSection puts in a filename key in every case, so a section without that key is
        // written by hand.
        if (c.fileName.empty())
            std::ofstream(setup_.controlFile)
                << "[special_output]\n1\n60\nnumfiles = 1;\n{\n header = h;\n}\n";
        else
            WriteSection(c.entities + "\n", c.fileName);
        // Without clearing the captured text, a message from an earlier case could satisfy the
        // search of this one.
        screen_.str(std::string());
        int error = -1;
        auto so = Make(1, &error);
        EXPECT_EQ(error, c.code);
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
        EXPECT_EQ(so->controlFile, nullptr);
    }
}

// An integer of the section with a fraction is named with its key and word
// (a level "1.5" ended the list at that word, "numfiles = 1.5" read as none).
TEST_F(SpecialOutputTest, IntegersWithAFractionStopWith104NamingTheWord)
{
    const struct
    {
        const char* section;
        const char* message;
    } cases[] = {
        {"[special_output]\n1\n60\nnumfiles = 1.5;\n",
         "error in control file, [special_output] numfiles: 1.5 is the real number 1.5, not an integer"},
        {nullptr,
         "error in control file, [special_output] Level: 1.5 is the real number 1.5, not an integer"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        // A null section stands for the Level case, which needs a complete file block around its
        // entity.
        if (c.section)
            std::ofstream(setup_.controlFile) << c.section;
        else
            WriteSection(
                "entity { ID = theta; Symbol = TH; Xcoords = 1050; Ycoords = 2050; Level = 1.5; }\n");
        screen_.str(std::string());
        int error = -1;
        auto so = Make(1, &error);
        EXPECT_EQ(error, 104);
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
    }
}

// The section is switched on by its 1, so a missing count is an error here, whereas a section that
// is absent or switched off gives 0.
TEST_F(SpecialOutputTest, MissingNumfilesGives104)
{
    std::ofstream(setup_.controlFile) << "[special_output]\n1\n60\nfiles = 1;\n";
    int error = -1;
    auto so = Make(1, &error);
    EXPECT_EQ(error, 104);
    EXPECT_TRUE(so->files.empty());
}

TEST_F(SpecialOutputTest, MissingOrSwitchedOffSectionMeansNoOutput)
{
    std::ofstream(setup_.controlFile) << "[other]\n1\n60\n";
    int error = -1;
    auto so = Make(1, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(so->IsActive(), 0);
    EXPECT_TRUE(so->files.empty());
    EXPECT_EQ(so->controlFile, nullptr);
    // Both calls must be harmless on an object without files, so the caller need not ask IsActive
    // first.
    so->WriteSpecialOutput(StepDate{1, 1, 1, 2005}, false, 0);
    so->FlushSpecialOutput();
    EXPECT_EQ(Screen().find("FATAL"), std::string::npos);
    EXPECT_EQ(Screen().find("not found"), std::string::npos);

    // The 0 below the section name switches it off, and the file named in it must then not even be
    // created.
    std::ofstream(setup_.controlFile) << "[special_output]\n0\n60\nnumfiles = 1;\n{ filename = x.txt; }\n";
    so = Make(1, &error);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(so->files.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ + "x.txt"));
}

TEST_F(SpecialOutputTest, SeveralFilesAndAnEmptyOne)
{
    // The first name is relative and is placed in the scratch directory; the second already
    // carries that directory and must not get it twice.
    std::ofstream(setup_.controlFile)
        << "[special_output]\n1\n60\nnumfiles = 2;\n"
        << "{ filename = a.txt; header = first;\n entity { ID = temperature; Symbol = T; Xcoords = 1050; "
           "Ycoords = 2050; }\n}\n\n"
        << "{\n filename = " << dir_ << "b.txt;\n header = second;\n}\n";
    int error = -1;
    auto so = Make(1, &error);
    ASSERT_EQ(error, 0) << Screen();
    ASSERT_EQ(so->files.size(), 2u);
    EXPECT_EQ(so->files[1]->fileName, dir_ + "b.txt");  // an absolute name stays
    EXPECT_EQ(so->files[1]->columns, 0);
    // With no points a line still takes 8 + 32 = 40 bytes: 2097152 / 40 gives 52428.
    EXPECT_EQ(so->files[1]->capacity, 52428);
    temperature_[4][1] = 2.25;
    so->WriteSpecialOutput(StepDate{12, 3, 4, 2005}, false, 0);
    so->FlushSpecialOutput();
    EXPECT_EQ(SplitLines(ReadTextFile(dir_ + "a.txt"))[3], "2005\t4\t3\t12\t2.25");
    // A file without entities still gets its three header lines and the date of each step.
    EXPECT_EQ(ReadTextFile(dir_ + "b.txt"), "YY\tMM\tDD\tHH\nsecond\nYY\tMM\tDD\tHH\n2005\t4\t3\t12\n");
}

TEST_F(SpecialOutputTest, AppendFailureStopsWith65AndReleaseForgetsTheFiles)
{
    std::filesystem::create_directory(dir_ + "out");
    WriteSection(kTwoEntities, "out/p.txt");
    int error = -1;
    auto so = Make(1, &error);
    ASSERT_EQ(error, 0);
    so->WriteSpecialOutput(StepDate{1, 1, 1, 2005}, false, 0);
    // Set-up has already created the file, so removing its directory now makes the reopening at
    // the flush fail. This error arrives as a thrown ModelError and not through the error
    // argument; if nothing were thrown, code would stay 0 and the check below would fail.
    std::filesystem::remove_all(dir_ + "out");
    int code = 0;
    try
    {
        so->FlushSpecialOutput();
    }
    catch (const ModelError& e)
    {
        code = e.code;
    }
    EXPECT_EQ(code, 65);
    EXPECT_NE(Screen().find("\nerror opening file " + dir_ + "out/p.txt"), std::string::npos);

    // The buffered line that could not be written is dropped with its file, so the next flush has
    // nothing to open and does not throw.
    so->Release();
    EXPECT_TRUE(so->files.empty());
    so->FlushSpecialOutput();  // nothing left to write
}

TEST(SpecialOutputKeys, ValuesAndLists)
{
    // The block mixes the allowed forms: no blank before the equals sign, stray words after a
    // value, several separators and a key given twice.
    const std::string block =
        "filename = a.txt extra;  ID= grid_1 ; Xcoords = 1, 2;3\t4 ; Ycoords = 5;"
        "Xcoords = 7,8; Level = 2 x;";
    bool found = false;
    EXPECT_EQ(ReadKeyString(block, "filename", found), "a.txt");
    EXPECT_TRUE(found);
    EXPECT_EQ(ReadKeyString(block, "ID", found), "grid_1");
    // A missing key must set found back to false, as it is still true from the call before.
    ReadKeyString(block, "Symbol", found);
    EXPECT_FALSE(found);
    EXPECT_EQ(ReadKeyInt("numfiles = 3;", "numfiles", found), 3);
    EXPECT_TRUE(found);
    ReadKeyInt("numfiles = three;", "numfiles", found);
    EXPECT_FALSE(found);
    // a whole real is that integer ("2.0" was no number); one with a fraction none
    EXPECT_EQ(ReadKeyInt("numfiles = 2.0;", "numfiles", found), 2);
    EXPECT_TRUE(found);
    ReadKeyInt("numfiles = 2.5;", "numfiles", found);
    EXPECT_FALSE(found);
    EXPECT_EQ(ReadKeyInts("Level = 1.0 2e0 3;", "Level"), (std::vector<int>{1, 2, 3}));
    // a list comes from the last occurrence of its key
    EXPECT_EQ(ReadKeyDoubles(block, "Xcoords"), (std::vector<double>{7, 8}));
    // A semicolon only separates numbers, like a comma, blank or tab; the list ends at the first
    // word that is no number, here Y.
    EXPECT_EQ(ReadKeyDoubles("Xcoords = 1, 2;3\t4 ; Y", "Xcoords"), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(ReadKeyInts(block, "Level"), (std::vector<int>{2}));
    EXPECT_TRUE(ReadKeyInts(block, "Missing").empty());
}
}  // namespace
