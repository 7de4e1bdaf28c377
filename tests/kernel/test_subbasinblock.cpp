// The reader of per-subbasin parameter blocks: where the first column goes
// under each rule, the copies of the subbasins between listed codes, the
// conversion, and a table of damaged blocks with their codes and messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel/subbasinblock.h"
#include "kernel_test_util.h"

namespace
{
using kerneltest::CodeOf;

// Subbasins with the codes 2, 4, 5, 7 and 9 (zones 1 .. 5).
class SubbasinBlockReaderTest : public kerneltest::LoggedScratchTest
{
protected:
    SubbasinBlockReaderTest()
    {
        const std::vector<int> codes = {2, 4, 5, 7, 9};
        zones_.count = 5;
        zones_.highestCode = 9;
        index_.assign(10, 0);
        zones_.codeOfZone.assign(6, 0);
        for (int z = 1; z <= 5; ++z)
        {
            index_[static_cast<std::size_t>(codes[static_cast<std::size_t>(z - 1)])] = z;
            zones_.codeOfZone[static_cast<std::size_t>(z)] = codes[static_cast<std::size_t>(z - 1)];
        }
        zones_.indexByCode = index_.data();
    }

    // The code row and one parameter row; the values of zones 1 .. 5.
    std::vector<double> Read(const std::string& text, FirstCodeRule rule, std::string* rest = nullptr,
                             const SubbasinBlockReader::Conversion& convert = nullptr)
    {
        torvi_test::StreamPtr f = torvi_test::TextStream(text);
        SubbasinBlockReader block(f.get(), zones_, "module_x", "run.ctl", *log_);
        block.ReadCodeRow(rule);
        std::vector<double> values;
        block.ReadRow(values, "pause", convert, " (minimum)", "\n");
        if (rest) *rest = torvi_test::RestOfStream(f.get());
        return values;
    }

    SubbasinBlockZones zones_;
    std::vector<int> index_;
};
}  // namespace

TEST_F(SubbasinBlockReaderTest, TheSubbasinsBetweenListedCodesTakeTheValuesOfTheLowerOne)
{
    std::string rest;
    const std::vector<double> v = Read("2 5\n9 rest of the code line\n\n  1.5 2.5 3.5 surplus words\nnext\n",
                                       FirstCodeRule::MustBeSmallest, &rest);
    EXPECT_EQ(v, (std::vector<double>{0, 1.5, 1.5, 2.5, 2.5, 3.5}));
    EXPECT_EQ(rest, "next\n");
}

// A code is a whole number as every integer of the control file: written as a
// real it is that code, with the values of the integers (these rows ended 10,
// "error reading code[0]").
TEST_F(SubbasinBlockReaderTest, CodesWrittenAsWholeRealsAreThoseCodes)
{
    const std::vector<double> expected = Read("2 9\n1 5\n", FirstCodeRule::MustBeSmallest);
    for (const char* row : {"2.0 9\n1 5\n", "2 9.0\n1 5\n", "2e0 0.9e1\n1 5\n", "+2 90e-1\n1 5\n"})
    {
        SCOPED_TRACE(row);
        EXPECT_EQ(Read(row, FirstCodeRule::MustBeSmallest), expected);
    }
}

TEST_F(SubbasinBlockReaderTest, TheFirstCodeAboveTheSmallestUnderEachRule)
{
    // listed 5 and 9: zone 1 (code 2) is read as well, zone 2 copies it
    EXPECT_EQ(Read("5 9\n1 3 5\n", FirstCodeRule::SmallestReadToo), (std::vector<double>{0, 1, 1, 3, 3, 5}));
    // listed 5 and 9: the first column covers zones 1 .. 3
    EXPECT_EQ(Read("5 9\n1 5\n", FirstCodeRule::SmallestTakesFirstColumn),
              (std::vector<double>{0, 1, 1, 1, 1, 5}));
    EXPECT_EQ(CodeOf([&] { Read("5 9\n1 5\n", FirstCodeRule::MustBeSmallest); }), 10);
    EXPECT_NE(
        screen_.str().find("error! subbasin code 5 (from run.ctl) is not the smallest code 2 in module_x"),
        std::string::npos)
        << screen_.str();
}

TEST_F(SubbasinBlockReaderTest, ACopiedValueIsTheConvertedOne)
{
    const auto minutes = [](double hours, int) { return hours * 60.0; };
    EXPECT_EQ(Read("2 7 9\n1 2 3\n", FirstCodeRule::MustBeSmallest, nullptr, minutes),
              (std::vector<double>{0, 60, 60, 60, 120, 180}));
    // the conversion sees the code of the subbasin whose value it converts
    std::vector<int> seen;
    Read("2 7 9\n1 2 3\n", FirstCodeRule::MustBeSmallest, nullptr,
         [&](double v, int code)
         {
             seen.push_back(code);
             return v;
         });
    EXPECT_EQ(seen, (std::vector<int>{2, 7, 9}));
}

TEST_F(SubbasinBlockReaderTest, DamagedBlocksStopWithTheirCodeAndMessage)
{
    struct Case
    {
        const char* text;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"x 9\n1 2\n", 10, "error reading code[0] for module_x\npossible error by using"},
        {"2 x\n1 2\n", 10, "error reading code[2] for module_x"},
        // a code with a fraction or running on into letters is named as any integer setting (it was
        // "error reading code[2]"), a whole number beyond int like 4294967296
        {"2 1.5 9\n1 2\n", 17,
         "error in control file, subbasin code of [module_x]: 1.5 is the real number 1.5, not an integer"},
        {"2 9x\n1 2\n", 17,
         "subbasin code of [module_x]: 9x is not an integer: the number 9 runs on into \"x\""},
        {"2 1e10\n1 2\n", 17, "subbasin code of [module_x]: 1e10 is outside -2147483648 .. 2147483647\n"},
        {"2 5", 10, "error reading code[5] for module_x"},  // the file ends in the row
        {"2 3 9\n1 2\n", 10, "error! there is no code 3 (from run.ctl) for a subbasin in module_x"},
        {"2 11\n1 2\n", 10, "error! there is no code 11 (from run.ctl)"},
        {"0 9\n1 2\n", 10, "error! there is no code 0 (from run.ctl)"},
        {"2 7 5 9\n1 2 3 4\n", 10,
         "error! subbasin code 5 (from run.ctl) does not follow the code 7 in ascending order"},
        {"2 2 9\n1 2\n", 10, "error! subbasin code 2 (from run.ctl) does not follow the code 2"},
        {"2 4294967296 9\n", 17,
         "error in control file, subbasin code of [module_x]: 4294967296 is outside -2147483648 .. "
         "2147483647\n"},
        // a row with too few values does not borrow from the next line
        {"2 9\n1\n2\n", 10, "error reading pause[9] for module_x (minimum)\npossible error"},
        {"2 9\n", 10, "error reading pause[2] for module_x (minimum)"},
        {"2 9\n1 2x\n", 10, "error reading pause[9]"},
        {"2 9\n1 nan\n", 17, "error in control file, pause of [module_x]: nan is outside finite numbers\n"},
        {"2 9\n1e999 1\n", 17, "pause of [module_x]: 1e999 is outside finite numbers"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        screen_.str("");
        EXPECT_EQ(CodeOf([&] { Read(c.text, FirstCodeRule::SmallestReadToo); }), c.code);
        EXPECT_NE(screen_.str().find(c.message), std::string::npos) << screen_.str();
        // the block's faults end with the hint (and the row's text after it)
        if (c.code == 10)
        {
            EXPECT_NE(screen_.str().find("parameters of subbasin 1 will be assigned!"), std::string::npos);
        }
    }
    screen_.str("");
    CodeOf([&] { Read("2 9\n1\n", FirstCodeRule::SmallestReadToo); });
    EXPECT_NE(screen_.str().find("will be assigned!\n\n"), std::string::npos) << screen_.str();
}

// A zone code of the grid without parameters in the block is named with its
// grid and first cell: the smallest code, read too when the codes begin
// above it (a row then holds one value per listed code only), and the
// highest, when the code row's line ends before it. They were refused for a
// parameter of another code ("error reading pause[9]") or for a number of
// the next row taken for a code ("there is no code 1").
TEST_F(SubbasinBlockReaderTest, AZoneCodeWithoutParametersIsNamedWithItsGridAndFirstCell)
{
    zones_.gridFile = "grids/zones.asc";
    zones_.firstCell = {{0, 0}, {20, 30}, {1, 2}, {2, 2}, {5, 1}, {6, 6}};
    struct Case
    {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"4 9\n1 2\n",
         "zone code 2 has no parameters in module_x: the zone grid grids/zones.asc holds it (first at row "
         "20, "
         "column 30), but the subbasin codes begin with 4, above it: the smallest zone code is read too and "
         "takes the first value of every parameter row, so the row of pause holds no value for code 9"},
        {"2 7\n1 2\n",
         "zone code 9 has no parameters in module_x: the zone grid grids/zones.asc holds it (first at row 6, "
         "column 6), but the subbasin codes end with 7 on their line, and the next line begins with \"1\"; "
         "the code row ends with the highest zone code"},
        {"2 7\nx y\n", "zone code 9 has no parameters in module_x: the zone grid grids/zones.asc holds it"},
        // a row short by more than the smallest zone's value is short as any row
        {"4 9\n1\n", "error reading pause[4] for module_x (minimum)"},
        // codes on a line of their own, one of no zone: that code is named
        {"2 4\n3 9\n1 2 3\n", "error! there is no code 3 (from run.ctl)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        screen_.str("");
        EXPECT_EQ(CodeOf([&] { Read(c.text, FirstCodeRule::SmallestReadToo); }), 10);
        EXPECT_NE(screen_.str().find(c.message), std::string::npos) << screen_.str();
        EXPECT_NE(screen_.str().find("parameters of subbasin 1 will be assigned!"), std::string::npos);
    }
    // without the grid's file the code alone is named
    zones_.gridFile.clear();
    screen_.str("");
    CodeOf([&] { Read("4 9\n1 2\n", FirstCodeRule::SmallestReadToo); });
    EXPECT_NE(
        screen_.str().find("zone code 2 has no parameters in module_x, but the subbasin codes begin with 4"),
        std::string::npos)
        << screen_.str();
}

TEST_F(SubbasinBlockReaderTest, TheBlockMessageIsOneFatalLineOfTheDiagnosticsFile)
{
    CodeOf([&] { Read("2 3 9\n", FirstCodeRule::SmallestReadToo); });
    log_->Close();
    const std::string xml = torvi_test::ReadTextFile(dir_ + "diag.xml");
    EXPECT_NE(
        xml.find("<line level=\"0\" description= \";--error--;error! there is no code 3 (from run.ctl) for "
                 "a subbasin in module_x;possible error"),
        std::string::npos)
        << xml;
}
