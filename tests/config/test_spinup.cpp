// "[SpinUp]": the settings for the driver and the hydrologic response units,
// on the small catchment of staged_catchment.h.
#include <gtest/gtest.h>

#include "staged_catchment.h"

using stagedtest::Catchment;
using stagedtest::ControlParts;
using stagedtest::Filled;
using stagedtest::Grid;
using stagedtest::InScanOrder;
using stagedtest::N;
using stagedtest::Rows;

namespace
{

// Collects what InitSpinUp hands back, so a test can check the code and the outputs together after
// the call. The numbers start at values the tests never expect from InitSpinUp, which tells "set
// to 0" apart from "not touched".
struct SpinUpResult
{
    int code = -1;
    int spinUpSwitch = -5, preSpinUp = -5, repeatCnt = -5;  // -5: left as the caller set them
    std::unique_ptr<SpinUpTable> units;
};

// A catchment whose control file ends with the given "[SpinUp]" text, set
// up, then InitSpinUp.
struct SpinUpCatchment : Catchment<>
{
    // Nothing is set up here: Run is called from InitSpinUp, so a test can write its grid files
    // between the two. Each file named in standardGrids must be written in that gap.
    SpinUpCatchment(const std::string& spinUp, const std::vector<std::string>& standardGrids = {})
        : Catchment<>(Parts(spinUp, standardGrids))
    {
    }
    // Static because it is called in the initialiser list, before the base class that takes its
    // result exists.
    static ControlParts Parts(const std::string& spinUp, const std::vector<std::string>& standardGrids)
    {
        ControlParts p;
        p.extra = spinUp;
        p.standardGrids = standardGrids;
        return p;
    }
    SpinUpResult InitSpinUp()
    {
        SpinUpResult r;
        // The set-up must come first, since InitSpinUp works on its grids and goes on in the
        // control file. The check is an EXPECT because the ASSERT macros return without a value
        // and do not compile in a function that returns one.
        const int setup = Run();
        EXPECT_EQ(setup, 0) << log.Screen();
        // The outputs are captured by reference, so whatever was assigned before a stop is still
        // in r.
        r.code = configtest::CodeOf(
            [&] { config->InitSpinUp(r.spinUpSwitch, r.preSpinUp, r.repeatCnt, r.units); });
        return r;
    }
};

TEST(SpinUp, WithoutSectionEverythingOff)
{
    SpinUpCatchment f("");
    const SpinUpResult r = f.InitSpinUp();
    ASSERT_EQ(r.code, 0) << f.log.Screen();
    EXPECT_EQ(r.spinUpSwitch, 0);
    // Without the section these two are set to 0, whereas a switch of 0 leaves them as they were
    // (next test).
    EXPECT_EQ(r.preSpinUp, 0);
    EXPECT_EQ(r.repeatCnt, 0);
    ASSERT_NE(r.units, nullptr);
    // Entry 0 is a placeholder with id 0 and an empty key. Real units count from 1, so the size is
    // the number of units plus one.
    ASSERT_EQ(r.units->units.size(), 1u);
    EXPECT_EQ(r.units->units[0].id, 0u);
    EXPECT_TRUE(r.units->units[0].key.empty());
    EXPECT_EQ(f.config->FindGrid("HydrologicResponseUnits"), 0);
    EXPECT_EQ(f.config->controlFile, nullptr) << "control file closed";
    EXPECT_TRUE(f.Logged("Creating HRUs"));
}

// The last line would stop the reading with code 17 if it were parsed, so code 0 and the two
// values of -5 show that reading ends at the switch.
TEST(SpinUp, SwitchZeroReadsNothingMore)
{
    SpinUpCatchment f("[SpinUp]\n0 no SpinUp\nnot a number\n");
    const SpinUpResult r = f.InitSpinUp();
    ASSERT_EQ(r.code, 0) << f.log.Screen();
    EXPECT_EQ(r.spinUpSwitch, 0);
    EXPECT_EQ(r.preSpinUp, -5);
    EXPECT_EQ(r.repeatCnt, -5);
    EXPECT_EQ(f.config->controlFile, nullptr) << "control file closed";
}

// The repetitions may follow on the line of the pre-spin-up value or stand on the next one;
// trailing words are ignored in both layouts.
TEST(SpinUp, SettingsOnOneOrTwoLines)
{
    for (const char* values : {"1 3 pre-SpinUp and repetitions\n", "1\n3 repetitions\n"})
    {
        SpinUpCatchment f(std::string("[SpinUp]\n1 switch\n") + values + "0 numGrids\n",
                          {"hru.asc HydrologicResponseUnits 0"});
        // With numGrids 0 this grid has to be there, otherwise the call stops with 1030 (see
        // GivenGridMissing).
        f.dir.Write("hru.asc", Grid(Filled(4)));
        const SpinUpResult r = f.InitSpinUp();
        ASSERT_EQ(r.code, 0) << f.log.Screen();
        EXPECT_EQ(r.spinUpSwitch, 1);
        EXPECT_EQ(r.preSpinUp, 1);
        EXPECT_EQ(r.repeatCnt, 3);
        EXPECT_EQ(f.config->controlFile, nullptr);
    }
}

// One grid of class width 100: 250 and 299 share a unit, 300 makes the next.
TEST(SpinUp, UnitsFromClassWidths)
{
    // The section reads in order: switch 1, pre-spin-up 0 with 2 repetitions, one grid, then its
    // name, class width and conversion. The classes are 250/100 = 2, 299/100 = 2 and 300/100 = 3.
    SpinUpCatchment f("[SpinUp]\n1\n0 2\n1\nelev 100 linear\n", {"elev.asc elev fillcode = 0 readcode = 1"});
    // scan order of the catchment cells: (1,2) (1,3) (1,4) (2,1) ...
    f.dir.Write("elev.asc", Grid(InScanOrder({250, 299, 300})));
    const SpinUpResult r = f.InitSpinUp();
    ASSERT_EQ(r.code, 0) << f.log.Screen();
    EXPECT_EQ(r.repeatCnt, 2);

    double** hru = f.Data("HydrologicResponseUnits");
    double** master = f.Data("MasterHydrologicResponseUnits");
    ASSERT_NE(hru, nullptr);
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(f.Values(hru), InScanOrder({1, 1, 2}));
    // The master grid holds each unit's number only at the first cell where the unit was met,
    // (1,2) and (1,4), and nodata elsewhere.
    EXPECT_EQ(f.Values(master), (Rows{{N, 1, N, 2, N}, {N, N, N, N, N}, {N, N, N, N, N}, {N, N, N, N, N}}));

    ASSERT_EQ(r.units->units.size(), 3u);
    const HydrologicResponseUnit& first = r.units->units[1];
    EXPECT_EQ(first.id, 1u);
    EXPECT_EQ(first.key, "0002'");
    EXPECT_EQ(first.row, 1);
    EXPECT_EQ(first.column, 2);
    EXPECT_FALSE(first.flag);
    EXPECT_EQ(r.units->units[2].key, "0003'");
    EXPECT_EQ(r.units->units[2].column, 4);

    // registered after the derived grids, both written once
    const int index = f.config->FindGrid("HydrologicResponseUnits");
    EXPECT_EQ(f.config->FindGrid("MasterHydrologicResponseUnits"), index + 1);
    // The unit grid thus sits at standardGridCount + 1 and the master at + 2; neither is included
    // in standardGridCount.
    EXPECT_EQ(f.config->standardGridCount + 2, index + 1);
    EXPECT_TRUE(f.Exists("out/All_HydrologicResponseUnits"));
    EXPECT_TRUE(f.Exists("out/Master_HydrologicResponseUnits"));
}

// Two grids; where the second is nodata the key holds the first class only.
TEST(SpinUp, SecondGridNodataKeepsFirstClassOnly)
{
    SpinUpCatchment f("[SpinUp]\n1\n0 1\n2\na 10 plain\nb 1 sqrt\n",
                      {"a.asc a fillcode = 0 readcode = 1", "b.asc b fillcode = 0 readcode = 1"});
    f.dir.Write("a.asc", Grid(InScanOrder({15})));
    // The root is taken of the absolute value, so -16 and 16 both give class 4. With 15/10 = 1
    // from the first grid the third cell repeats the key of the first and joins unit 1.
    f.dir.Write("b.asc", Grid(InScanOrder({-16, N, 16, N})));
    const SpinUpResult r = f.InitSpinUp();
    ASSERT_EQ(r.code, 0) << f.log.Screen();
    ASSERT_EQ(r.units->units.size(), 3u);
    EXPECT_EQ(r.units->units[1].key, "0001'0004'");
    EXPECT_EQ(r.units->units[2].key, "0001'");
    EXPECT_EQ(f.Values(f.Data("HydrologicResponseUnits")), InScanOrder({1, 2}));
}

// With numGrids 0 the given grid is renumbered in the order its codes are met.
TEST(SpinUp, UnitsFromAGivenGrid)
{
    SpinUpCatchment f("[SpinUp]\n1\n0 1\n0\n", {"given.asc HydrologicResponseUnits 0"});
    f.dir.Write("given.asc", Grid(InScanOrder({7, 3, 7})));
    const SpinUpResult r = f.InitSpinUp();
    ASSERT_EQ(r.code, 0) << f.log.Screen();
    EXPECT_EQ(f.Values(f.Data("HydrologicResponseUnits")), InScanOrder({1, 2, 1}));
    EXPECT_EQ(f.Values(f.Data("MasterHydrologicResponseUnits")),
              (Rows{{N, 1, 2, N, N}, {N, N, N, N, N}, {N, N, N, N, N}, {N, N, N, N, N}}));
    ASSERT_EQ(r.units->units.size(), 3u);
    // The key keeps the original code as plain text, without padding or apostrophe, while the grid
    // itself now holds the new number.
    EXPECT_EQ(r.units->units[1].key, "7");
    EXPECT_EQ(r.units->units[2].key, "3");
}

struct SpinUpErrorCase
{
    // Also used as the suffix of the test name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    const char* section;
    int code;
    const char* message;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const SpinUpErrorCase& c, std::ostream* os) { *os << c.name; }

// The first five cases break the section one item later each time and give 17. The others are well
// formed but fail on the grids; for "huge", 1000000/100 = 10000 no longer fits four digits.
const SpinUpErrorCase kSpinUpErrors[] = {
    {"SwitchMissing", "[SpinUp]\nnone\n", 17, "SpinUp-switch not found"},
    {"PreSpinUpMissing", "[SpinUp]\n1\nx\n", 17, "doTemperaturePreSpinUp not found"},
    {"RepeatCntMissing", "[SpinUp]\n1\n0 x\n", 17, "repeatCnt not found"},
    {"NumGridsMissing", "[SpinUp]\n1\n0 1\nx\n", 17, "numGrids not found"},
    {"DefinitionShort", "[SpinUp]\n1\n0 1\n1\nelev\n", 17, " error reading HRU defintions "},
    {"GridNotInStore", "[SpinUp]\n1\n0 1\n1\nnothing 100 linear\n", 33, "nothing"},
    {"ClassAbove9999", "[SpinUp]\n1\n0 1\n1\nhuge 100 linear\n", 1031, "re-classify result of "},
    {"GivenGridMissing", "[SpinUp]\n1\n0 1\n0\n", 1030, "HydrologicResponseUnits"},
};

class SpinUpErrors : public ::testing::TestWithParam<SpinUpErrorCase>
{
};

TEST_P(SpinUpErrors, StopWithTheirCodeAndCloseTheControlFile)
{
    const SpinUpErrorCase& c = GetParam();
    // All cases share this set-up, though only ClassAbove9999 names the grid in its section.
    SpinUpCatchment f(c.section, {"huge.asc huge fillcode = 0 readcode = 1"});
    f.dir.Write("huge.asc", Grid(Filled(1000000)));
    const SpinUpResult r = f.InitSpinUp();
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(f.Logged(c.message)) << f.log.Screen();
    EXPECT_EQ(f.config->controlFile, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpinUpErrors, ::testing::ValuesIn(kSpinUpErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// Every cell is too large, so the message must name the first catchment cell in scan order, row 1
// and column 2.
TEST(SpinUp, ClassError1031NamesGridRowAndColumn)
{
    SpinUpCatchment f("[SpinUp]\n1\n0 1\n1\nhuge 100 linear\n", {"huge.asc huge fillcode = 0 readcode = 1"});
    f.dir.Write("huge.asc", Grid(Filled(1000000)));
    const SpinUpResult r = f.InitSpinUp();
    ASSERT_EQ(r.code, 1031);
    EXPECT_TRUE(f.Logged("10000 for grid huge at row=1 and col=2. Only 10'000 Classes")) << f.log.Screen();
}

// Classes are rounded down, not towards zero: -50/100 = -0.5 gives -1. A key part is padded to
// four characters including the minus sign, and a longer number is kept whole rather than cut.
TEST(HruClasses, ClassAndKeyParts)
{
    HruDefinition plain{"g", 100, "linear"};
    HruDefinition root{"g", 1, "use_sqrt"};
    EXPECT_EQ(HruClassOf(250, plain), 2);
    EXPECT_EQ(HruClassOf(299, plain), 2);
    EXPECT_EQ(HruClassOf(300, plain), 3);
    EXPECT_EQ(HruClassOf(-16, root), 4);
    EXPECT_EQ(HruClassOf(-50, plain), -1);
    EXPECT_EQ(HruKeyPart(2), "0002'");
    EXPECT_EQ(HruKeyPart(-1), "-001'");
    EXPECT_EQ(HruKeyPart(9999), "9999'");
    EXPECT_EQ(HruKeyPart(-12345), "-12345'");
    EXPECT_EQ(HruGivenKey(7.0), "7");
    EXPECT_EQ(HruGivenKey(-9999.0), "-9999");
}
}  // namespace
