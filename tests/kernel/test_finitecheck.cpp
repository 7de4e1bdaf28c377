// States that stop being finite numbers: the first value of a loop's rows
// that is not finite, chosen the same whatever thread noted which row; the
// number words of a storage content file that are not finite, and the
// sections holding them noted as not saved; the first cell of a grid or stack
// that its file would hold as no finite number, and a state grid or stack of
// the run's end holding one left unfinished in the state set.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "kernel/finitecheck.h"
#include "kernel/memoryhandling.h"
#include "kernel/modelobj.h"
#include "kernel/stateset.h"
#include "kernel/storagefile.h"
#include "kernel_test_util.h"
#include "setup_access.h"

namespace
{
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::nan("");

TEST(NonFiniteValue, EachSlotKeepsItsFirstValueAndTheEarliestPassLayerAndRowIsReported)
{
    NonFiniteValue slot;
    EXPECT_TRUE(slot.Check(1e308, 2, 1, 3, 4, "head"));
    EXPECT_TRUE(slot.Check(-0.0, 2, 1, 3, 4, "head"));
    EXPECT_FALSE(slot.found);
    EXPECT_FALSE(slot.Check(kInf, 2, 1, 3, 5, "head"));
    EXPECT_FALSE(slot.Check(kNan, 1, 1, 3, 6, "transmissivity"));  // later in the row: not kept
    EXPECT_TRUE(slot.found);
    EXPECT_EQ(slot.col, 5);
    EXPECT_EQ(slot.value, kInf);
    EXPECT_STREQ(slot.what, "head");

    struct Case
    {
        const char* name;
        std::vector<NonFiniteValue> slots;  // rows 0 .. n
        int row, layer, stage;              // row 0: none
    };
    const NonFiniteValue none;
    const auto at = [](int stage, int layer, int row)
    { return NonFiniteValue{true, stage, layer, row, 1, "x", kNan}; };
    const Case cases[] = {
        {"nothing noted", {none, none, none}, 0, 0, 0},
        {"the lowest row of one pass", {none, none, at(2, 1, 2), at(2, 1, 3)}, 2, 1, 2},
        {"an earlier pass before a lower row", {none, at(3, 1, 1), none, at(1, 2, 3)}, 3, 2, 1},
        {"a lower layer before a lower row", {none, at(2, 2, 1), at(2, 1, 2)}, 2, 1, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const NonFiniteValue first = FirstNonFinite(c.slots, 0, static_cast<int>(c.slots.size()) - 1);
        EXPECT_EQ(first.found, c.row != 0);
        EXPECT_EQ(first.row, c.row);
        EXPECT_EQ(first.layer, c.layer);
        EXPECT_EQ(first.stage, c.stage);
    }
    EXPECT_EQ(StepText(StepDate{24, 2, 1, 2020}), "2.1.2020, 24 h");
}

TEST(NonFiniteWord, OnlyNumberWordsBeforeTheLabelCount)
{
    struct Case
    {
        const char* text;
        int line;  // 0: none
        const char* word;
        const char* label;
    };
    const Case cases[] = {
        {"[routing_model]\n11 (routing subbasin)\n0.5 1e-300 -2 (values)\n", 0, "", ""},
        {"[routing_model]\n0.5 nan 2 (reservoir 1)\n", 2, "nan", "(reservoir 1)"},
        {"1 2\n-nan (x)\n", 2, "-nan", "(x)"},
        {"3 -inf\n", 1, "-inf", ""},
        {"1e999 (overflows)\n", 1, "1e999", "(overflows)"},
        {"1 (infinity of the label and nan)\n2 (inf)\n", 0, "", ""},
        {"1 information\n", 0, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const NonFiniteWord w = FirstNonFiniteWord(c.text);
        EXPECT_EQ(w.found, c.line != 0);
        EXPECT_EQ(w.line, c.line);
        EXPECT_EQ(w.word, c.word);
        EXPECT_EQ(w.label, c.label);
    }
}

class NonFiniteSections : public kerneltest::LoggedScratchTest
{
protected:
    stateset::StateSet set_;  // closed: the file itself is checked
};

// Each section that holds a number that is not finite is noted as not
// saved, once, with the line and its label; a sound section is not.
TEST_F(NonFiniteSections, EachSectionHoldingOneIsNotedOnceWithItsLineAndLabel)
{
    const std::string path = dir_ + "storage.txt";
    std::ofstream(path)
        << "[routing_model]\n11 (routing subbasin)\n0.5 nan (reservoir 1)\ninf (reservoir 2)\n"
           "[unsatzon_model]\n1 2 3 (sound)\n[snow_model]\n4 -inf (snow storage)\n";
    storagefile::ReportNonFiniteSections(&set_, log_.get(), path);
    EXPECT_EQ(set_.UnsavedSections(), (std::vector<std::string>{"[routing_model]", "[snow_model]"}));
    const std::string screen = screen_.str();
    EXPECT_NE(screen.find("the storage content file " + path +
                          ", section [routing_model], line 3 (reservoir 1) "
                          "holds nan, not a finite number: the section is not saved"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("section [snow_model], line 8 (snow storage) holds -inf"), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("line 4"), std::string::npos) << screen;

    // a missing file, and no log, note nothing
    set_.ClearUnsaved();
    storagefile::ReportNonFiniteSections(&set_, log_.get(), dir_ + "missing.txt");
    storagefile::ReportNonFiniteSections(&set_, nullptr, path);
    EXPECT_TRUE(set_.UnsavedSections().empty());
}

// The first cell whose value its file would not hold as a finite number:
// rows first, then columns, then levels; a value beyond the largest float
// counts only for a file of single precision; nodata and missing rows are
// finite.
TEST(NonFiniteCell, TheFirstCellThatItsFileWouldHoldAsNoFiniteNumber)
{
    struct Placed
    {
        int row, col, level;
        double value;
    };
    struct Case
    {
        const char* name;
        std::vector<Placed> placed;  // into a 2 x 3 stack of levels 0 .. 2 filled with nodata
        bool asFloat;
        bool missingRow1;
        int row, col, level;  // row 0: none
    };
    const Case cases[] = {
        {"nodata and ordinary values", {{1, 1, 0, 0.25}, {2, 3, 2, -1e300}}, false, false, 0, 0, 0},
        {"a nan", {{2, 2, 1, kNan}}, false, false, 2, 2, 1},
        {"the earlier row first", {{2, 1, 0, kNan}, {1, 3, 2, -kInf}}, false, false, 1, 3, 2},
        {"the earlier column first", {{1, 3, 0, kInf}, {1, 2, 2, kNan}}, false, false, 1, 2, 2},
        {"the lower level of one cell first", {{1, 2, 2, kNan}, {1, 2, 1, kInf}}, false, false, 1, 2, 1},
        {"beyond the largest float, in a file of doubles", {{1, 1, 0, 1e39}}, false, false, 0, 0, 0},
        {"beyond the largest float, in a file of floats", {{2, 3, 1, -1e39}}, true, false, 2, 3, 1},
        {"the largest float itself", {{1, 1, 1, std::numeric_limits<float>::max()}}, true, false, 0, 0, 0},
        {"a missing row is written as nodata", {{1, 1, 0, kNan}, {2, 2, 0, kInf}}, false, true, 2, 2, 0},
    };
    memory_handling mh;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OwnedStack stack(mh, 2, 3, 2);
        OwnedMatrix grid(mh, 2, 3);
        for (int r = 1; r <= 2; ++r)
            for (int col = 1; col <= 3; ++col)
            {
                grid.get()[r][col] = kerneltest::kNodata;
                for (int k = 0; k <= 2; ++k) stack.get()[r][col][k] = kerneltest::kNodata;
            }
        for (const Placed& p : c.placed)
        {
            stack.get()[p.row][p.col][p.level] = p.value;
            if (p.level == 0) grid.get()[p.row][p.col] = p.value;
        }
        double** const gridRows = grid.get();
        double*** const stackRows = stack.get();
        double* const row1 = gridRows[1];
        double** const stackRow1 = stackRows[1];
        if (c.missingRow1)
        {
            gridRows[1] = nullptr;
            stackRows[1] = nullptr;
        }
        const NonFiniteCell s = FirstNonFiniteLevel(stackRows, 2, 3, 2, c.asFloat);
        gridRows[1] = row1;
        stackRows[1] = stackRow1;
        EXPECT_EQ(s.found, c.row != 0);
        EXPECT_EQ(s.row, c.row);
        EXPECT_EQ(s.col, c.col);
        EXPECT_EQ(s.level, c.row != 0 ? c.level : -1);

        // the grid: level 0 of the stack
        if (c.missingRow1) gridRows[1] = nullptr;
        const NonFiniteCell g = FirstNonFiniteCell(gridRows, 2, 3, c.asFloat);
        gridRows[1] = row1;
        const bool atLevel0 = c.row != 0 && c.level == 0;
        if (c.row == 0 || atLevel0)
        {
            EXPECT_EQ(g.found, atLevel0);
            EXPECT_EQ(g.row, c.row);
            EXPECT_EQ(g.col, c.col);
            EXPECT_EQ(g.level, -1);
        }
    }
    EXPECT_FALSE(FirstNonFiniteCell(nullptr, 2, 3, false).found);
    EXPECT_FALSE(FirstNonFiniteLevel(nullptr, 2, 3, 2, true).found);
}

class StateGridWriter : public torvi_test::SetupAccess<modelobject>
{
public:
    using SetupAccess::SetupAccess;
};

// A 2 x 3 object of the soil model writing into a scratch output folder,
// its state grids and stacks members of the open set `set_`.
class NonFiniteStates : public kerneltest::LoggedScratchTest
{
protected:
    NonFiniteStates() : obj_(log_.get(), torvi_test::FilesSetup("control.txt", true, false, dir_, dir_))
    {
        obj_.moduleName = "soil_model";
        obj_.EditSetup(
            [&](CommonSetup& s)
            {
                s.nrows = 2;
                s.ncols = 3;
                s.lastRow = 2;
                s.stateSet = &set_;
            });
        grid_.Allocate(mh_, 2, 3);
        stack_.Allocate(mh_, 2, 3, 2);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c)
            {
                grid_.get()[r][c] = c == 1 ? kerneltest::kNodata : 0.5 * r;
                for (int k = 0; k <= 2; ++k) stack_.get()[r][c][k] = c == 1 ? kerneltest::kNodata : 0.25 * k;
            }
        set_.Open();
    }
    // Writes the grid (or the stack) as a state of the run's end.
    void WriteState(bool stack, const std::string& name, bool text, bool dbl)
    {
        const stateset::EndOfRunWrite endOfRun(&set_);
        if (stack)
            obj_.WriteStack(name, stack_.get(), 2, text, dbl);
        else
            obj_.WriteGrid(name, grid_.get(), text, dbl);
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ + name); }

    stateset::StateSet set_;
    StateGridWriter obj_;
    memory_handling mh_;
    OwnedMatrix grid_;
    OwnedStack stack_;
};

// A state grid or stack of the run's end that its file would hold as no
// finite number is not written and stays unfinished in the set, which then
// is not put in place; the message names the member, its cell (and level)
// and the value; the state file of an earlier run stays as it was. A sound
// member -- nodata cells included -- is whole, and so is a value beyond the
// largest float in a file of doubles or of text.
TEST_F(NonFiniteStates, AMemberHoldingOneStaysUnfinishedAndIsNamedWithItsCell)
{
    struct Case
    {
        const char* name;
        bool stack, text, dbl;
        int row, col, level;
        double value;
        const char* message;  // "": the member is whole
    };
    const Case cases[] = {
        {"sound text grid", false, true, false, 0, 0, 0, 0.0, ""},
        {"sound float stack", true, false, false, 0, 0, 0, 0.0, ""},
        {"nan in a text grid", false, true, false, 2, 2, 0, kNan,
         "the state grid {dir}state.asc of soil_model holds nan in the cell in row 2, column 2, not a finite "
         "number: it is not saved, and none of the states of the run's end is put in place"},
        {"inf in a double grid", false, false, true, 1, 3, 0, kInf,
         "the state grid {dir}state.asc of soil_model holds inf in the cell in row 1, column 3, not a finite "
         "number"},
        {"beyond the floats in a float grid", false, false, false, 2, 3, 0, -1e39,
         "the state grid {dir}state.asc of soil_model holds -1e+39 in the cell in row 2, column 3, beyond "
         "the largest value of a file of single precision: it is not saved"},
        {"beyond the floats in a double grid", false, false, true, 2, 3, 0, -1e39, ""},
        {"beyond the floats in a text grid", false, true, false, 2, 3, 0, 1e39, ""},
        {"nan in a text stack", true, true, false, 2, 3, 2, kNan,
         "the state stack {dir}state.asc of soil_model holds nan in the cell in row 2, column 3, level 2, "
         "not a finite number: it is not saved"},
        {"-inf at level 0 of a double stack", true, false, true, 1, 2, 0, -kInf,
         "the state stack {dir}state.asc of soil_model holds -inf in the cell in row 1, column 2, level 0, "
         "not a finite number"},
        {"beyond the floats in a float stack", true, false, false, 1, 2, 1, 3.5e38,
         "the state stack {dir}state.asc of soil_model holds 3.5e+38 in the cell in row 1, column 2, level "
         "1, beyond the largest value of a file of single precision"},
    };
    const std::string path = dir_ + "state.asc";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        screen_.str("");
        torvi_test::WriteTextFile(path, "EARLIER RUN\n");
        set_.Open();
        double& cell = c.stack ? stack_.get()[c.row > 0 ? c.row : 1][c.col > 0 ? c.col : 1][c.level]
                               : grid_.get()[c.row > 0 ? c.row : 1][c.col > 0 ? c.col : 1];
        const double kept = cell;
        if (c.row > 0) cell = c.value;
        WriteState(c.stack, "state.asc", c.text, c.dbl);
        cell = kept;

        const bool whole = std::string(c.message).empty();
        EXPECT_EQ(set_.Members(), std::vector<std::string>{path});
        EXPECT_EQ(set_.UnfinishedGrids().empty(), whole);
        // a member not saved has nothing of the grid under its temporary name
        if (whole)
        {
            EXPECT_TRUE(Exists("state.asc.partial"));
        }
        else if (Exists("state.asc.partial"))
        {
            EXPECT_EQ(torvi_test::ReadTextFile(dir_ + "state.asc.partial"), "");
        }
        std::string message = c.message;
        if (!whole)
        {
            message.replace(message.find("{dir}"), 5, dir_);
            EXPECT_NE(screen_.str().find(message), std::string::npos) << screen_.str();
        }
        else
        {
            EXPECT_EQ(screen_.str().find("state.asc"), std::string::npos) << screen_.str();
        }
        set_.Discard();
        EXPECT_EQ(torvi_test::ReadTextFile(path), "EARLIER RUN\n");
        EXPECT_FALSE(Exists("state.asc.partial"));
    }
}

// A member written once more whole within the set counts as whole (the last
// write of the run's end is the state); a grid written outside the run's
// end -- no member -- is written as it stands.
TEST_F(NonFiniteStates, OnlyTheStatesOfTheRunsEndAreChecked)
{
    grid_.get()[1][2] = kNan;
    obj_.WriteGrid("rain.asc", grid_.get(), true, false);
    EXPECT_NE(torvi_test::ReadTextFile(dir_ + "rain.asc").find("nan"), std::string::npos);
    EXPECT_TRUE(set_.Members().empty());

    WriteState(false, "state.asc", true, false);
    EXPECT_EQ(set_.UnfinishedGrids(), std::vector<std::string>{dir_ + "state.asc"});
    grid_.get()[1][2] = 1.0;
    WriteState(false, "state.asc", true, false);
    EXPECT_TRUE(set_.UnfinishedGrids().empty());
    const stateset::CommitResult committed = set_.Commit(dir_, "");
    ASSERT_TRUE(committed.whole) << committed.failed;
    EXPECT_EQ(torvi_test::ReadTextFile(dir_ + "state.asc").find("nan"), std::string::npos);
}
}  // namespace
