// States that stop being finite numbers: the first value of a loop's rows
// that is not finite, chosen the same whatever thread noted which row; the
// number words of a storage content file that are not finite, and the
// sections holding them noted as not saved.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <vector>

#include "kernel/finitecheck.h"
#include "kernel/stateset.h"
#include "kernel/storagefile.h"
#include "kernel_test_util.h"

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
}  // namespace
