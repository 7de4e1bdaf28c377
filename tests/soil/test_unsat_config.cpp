// Soil model configuration without a module: unit conversions of the
// subbasin parameters, the subbasin block reader, the tuning lines and the
// completion of the soil table's thermal values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "soil/unsatcfg.h"
#include "tables/soiltab.h"
#include "testutil.h"

namespace
{
using File = torvi_test::StreamPtr;
using torvi_test::RestOfStream;
using torvi_test::TextStream;

// Each test sets up a zone table through SetCodes, feeds a parameter block as text through Read or
// CodeOf, and then checks the values by zone, the exit code or the text captured in screen_.
class SubbasinBlockTest : public ::testing::Test
{
protected:
    // The default codes 1 to 8 equal their zone numbers, so tests that keep them can use code and
    // zone interchangeably.
    SubbasinBlockTest() : log_(scratch_.File("diag.xml"), 4, screen_) { SetCodes({1, 2, 3, 4, 5, 6, 7, 8}); }

    // Zone codes in ascending order: zone i has codes[i - 1].
    void SetCodes(const std::vector<int>& codes)
    {
        zones_.count = static_cast<int>(codes.size());
        zones_.highestCode = codes.back();
        // Indexed by code, with 0 meaning that no zone has it. The size rests on the last code
        // being the highest, so the list must be ascending and not empty.
        index_.assign(static_cast<std::size_t>(codes.back()) + 1, 0);
        // Zones count from 1, so slot 0 stays unused.
        zones_.codeOfZone.assign(codes.size() + 1, 0);
        for (std::size_t i = 0; i < codes.size(); ++i)
        {
            index_[static_cast<std::size_t>(codes[i])] = static_cast<int>(i) + 1;
            zones_.codeOfZone[i + 1] = codes[i];
        }
        // Taken after the assign above, which may move the vector's storage; a pointer from an
        // earlier SetCodes call may dangle.
        zones_.indexByCode = index_.data();
    }

    // Passing rest also returns what the reader left in the stream, which shows that it stops
    // right after the block.
    SubbasinParameters Read(const std::string& text, std::string* rest = nullptr)
    {
        File f = TextStream(text);
        SubbasinParameters p = ReadSubbasinBlock(f.get(), zones_, "unsatzon_model", "run.ctl", log_);
        if (rest) *rest = RestOfStream(f.get());
        return p;
    }

    int CodeOf(const std::string& text)
    {
        // The qualification is needed: a plain CodeOf would find this member instead of the helper
        // that turns a stop into its code.
        return torvi_test::CodeOf([&] { Read(text); });
    }

    torvi_test::ScratchDir scratch_;
    std::ostringstream screen_;
    // Must stay declared after scratch_ and screen_, because members are initialised in
    // declaration order and the log is built from both.
    DiagnosticsLog log_;
    SubbasinZones zones_;
    std::vector<int> index_;
};
}  // namespace

TEST(SubbasinUnits, RecessionConstantsGoFromHoursToMinutesWithAFloorOf006)
{
    struct Case
    {
        double hours, minutes;
    };
    // 0.0005 h is 0.03 min and is raised to 0.06, while 0.001 h lands exactly on the floor.
    for (const Case& c : {Case{0.0005, 0.06}, Case{2, 120}, Case{0.001, 0.06}, Case{0.0009999, 0.06},
                          Case{0, 0.06}, Case{-3, 0.06}, Case{24, 1440}})
        EXPECT_DOUBLE_EQ(RecessionMinutes(c.hours), c.minutes) << c.hours;
}

TEST(SubbasinUnits, BaseflowRecessionIsStoredAsItsReciprocalAndNegativeAsZero)
{
    EXPECT_EQ(InverseBaseflowRecession(-1), 0.0);
    EXPECT_DOUBLE_EQ(InverseBaseflowRecession(4), 0.25);
    EXPECT_DOUBLE_EQ(InverseBaseflowRecession(0.5), 2.0);
    // a length without a finite reciprocal is kept as a negative one: the
    // storage content file once ended the run with 18 for its inf
    for (double noReciprocal : {0.0, -0.0, 4.9e-324, 1e-309})
        EXPECT_EQ(InverseBaseflowRecession(noReciprocal), 0.0) << noReciprocal;
    // Tiny but still usable: 1e300 fits in a double, whereas the reciprocal of 1e-309 above would
    // overflow to infinity.
    EXPECT_DOUBLE_EQ(InverseBaseflowRecession(1e-300), 1e300);
}

TEST_F(SubbasinBlockTest, FirstAndLastCodeGiveEveryZoneBetweenTheValuesOfTheFirst)
{
    std::string rest;
    const SubbasinParameters p =
        Read("1\t8\n3\t0.0005\n8\t2\n14\t15\n-1\t4\n0.01\t0.02\n0.1\t0.2\nnext line\n", &rest);
    ASSERT_EQ(p.Count(), 8);
    // Only codes 1 and 8 are listed, so zones 2 to 7 repeat zone 1's column: 3 h gives 180 min and
    // 8 h gives 480 min.
    for (int z = 1; z <= 7; ++z)
    {
        const std::size_t u = static_cast<std::size_t>(z);
        EXPECT_EQ(p.code[u], z);
        EXPECT_DOUBLE_EQ(p.kelsqd[u], 180) << z;
        EXPECT_DOUBLE_EQ(p.kelsqi[u], 480) << z;
        EXPECT_DOUBLE_EQ(p.channelDensity[u], 14) << z;
        // The -1 in the fourth value row is stored as exactly zero, hence the exact comparison.
        EXPECT_EQ(p.inverseKelsqlat[u], 0.0) << z;
        EXPECT_DOUBLE_EQ(p.qbReduction[u], 0.01) << z;
        EXPECT_DOUBLE_EQ(p.snowRunoffFraction[u], 0.1) << z;
    }
    EXPECT_DOUBLE_EQ(p.kelsqd[8], 0.06);
    EXPECT_DOUBLE_EQ(p.kelsqi[8], 120);
    EXPECT_DOUBLE_EQ(p.channelDensity[8], 15);
    EXPECT_DOUBLE_EQ(p.inverseKelsqlat[8], 0.25);
    EXPECT_DOUBLE_EQ(p.qbReduction[8], 0.02);
    EXPECT_DOUBLE_EQ(p.snowRunoffFraction[8], 0.2);
    EXPECT_EQ(rest, "next line\n");
}

TEST_F(SubbasinBlockTest, AFirstCodeAboveZoneOneStillReadsZoneOne)
{
    // listed 3 and 8: rows hold values for zones 1, 3 and 8
    const SubbasinParameters p = Read("3 8\n1 3 8\n1 1 1\n1 1 1\n1 2 4\n1 1 1\n1 1 1\n");
    // Slot 0 is a filler. Zone 2 takes the value of zone 1, and zones 4 to 7 take that of zone 3,
    // the nearest listed zone below them.
    const double expected[] = {0, 1, 1, 3, 3, 3, 3, 3, 8};
    for (int z = 1; z <= 8; ++z)
        EXPECT_DOUBLE_EQ(p.kelsqd[static_cast<std::size_t>(z)], expected[z] * 60) << z;
    // The row 1 2 4 belongs to zones 1, 3 and 8, so zone 2 inherits 1/1 and zone 5 inherits 1/2.
    EXPECT_DOUBLE_EQ(p.inverseKelsqlat[2], 1.0);
    EXPECT_DOUBLE_EQ(p.inverseKelsqlat[5], 0.5);
    EXPECT_DOUBLE_EQ(p.inverseKelsqlat[8], 0.25);
}

TEST_F(SubbasinBlockTest, CodesMaySpanTwoLinesAndSurplusValuesAreIgnored)
{
    // Codes now differ from zone numbers, which shows that results are indexed by zone while
    // p.code returns the code.
    SetCodes({11, 12, 13});
    std::string rest;
    // The code list runs on to the second line until the highest code, 13, is reached; the words
    // after it and the fourth value, 99, are dropped.
    const SubbasinParameters p = Read(
        "11 12\n13 trailing words\n1 2 3 99\n1 2 3\n\n5 6 7\n1 1 1\n0 0 0\n"
        "0.5 0.5 0.5\n80\n",
        &rest);
    EXPECT_DOUBLE_EQ(p.kelsqd[1], 60);
    EXPECT_DOUBLE_EQ(p.kelsqd[3], 180);
    EXPECT_DOUBLE_EQ(p.channelDensity[2], 6);  // the blank line is passed over
    EXPECT_EQ(p.code[3], 13);
    EXPECT_EQ(rest, "80\n");
}

TEST_F(SubbasinBlockTest, FaultsOfTheBlockStopWith10AndShowTheHint)
{
    struct Case
    {
        const char* text;
        const char* message;
    };
    // The bracket after code is a position counted from 0, but after a parameter it names the
    // subbasin: in the kelsqi case the second row lacks its value for 8.
    const Case cases[] = {
        {"x 8\n", "error reading code[0] for unsatzon_model\npossible error by using"},
        {"1 x\n", "error reading code[1] for unsatzon_model"},
        {"1 9\n", "error! there is no code 9 (from run.ctl) for a subbasin in unsatzon_model\npossible"},
        {"0 8\n", "error! there is no code 0 (from run.ctl)"},
        // codes out of order would give zones other zones' values
        {"1 5 3 8\n1 1 1 1\n", "error! subbasin code 3 (from run.ctl) does not follow the code 5"},
        {"1 8\n1 1\n1\n", "error reading kelsqi[8] for unsatzon_model"},
        {"1 8\n1 1\n1 1\n1 1\n1 1\n", "error reading QB-Red.Faktor[1] for unsatzon_model"},
        {"1 8\n1 1\n1 1\n1 1\n1 1\n1 1\n", "error reading SnowRunoff_fraction[1]"},
    };
    for (const Case& c : cases)
    {
        // Emptied for each case, or a message left by an earlier one could satisfy the searches
        // below.
        screen_.str("");
        EXPECT_EQ(CodeOf(c.text), 10) << c.text;
        EXPECT_NE(screen_.str().find(c.message), std::string::npos) << c.text << "\n" << screen_.str();
        EXPECT_NE(screen_.str().find("parameters of subbasin 1 will be assigned!"), std::string::npos);
    }
    // The hint of the QB-Red.Faktor error ends with one more line break.
    screen_.str("");
    CodeOf("1 8\n1 1\n1 1\n1 1\n1 1\n");
    EXPECT_NE(screen_.str().find("will be assigned!\n"), std::string::npos) << screen_.str();
}

TEST_F(SubbasinBlockTest, ACodeWithoutAZoneIsRejected)
{
    // Code 5 lies below the highest code, so it has an index slot holding 0; code 9 in the test
    // above lies beyond the index altogether.
    SetCodes({1, 2, 8});
    screen_.str("");
    EXPECT_EQ(CodeOf("1 5 8\n"), 10);
    EXPECT_NE(screen_.str().find("there is no code 5"), std::string::npos);
}

// ---- tuning lines ----------------------------------------------------------------

TEST(SoilTuningLines, KeysInAnyOrderUntilTheFirstEmptyLine)
{
    SoilTuning t;
    // The second max_iterations stands after the empty line, so 250 must survive.
    File f = TextStream("   max_iterations = 250\nmax_error=1e-6\n\nmax_iterations = 7\n");
    ReadTuningLines(f.get(), t, nullptr);
    EXPECT_DOUBLE_EQ(t.maxIterations, 250);
    EXPECT_DOUBLE_EQ(t.maxError, 1e-6);
}

TEST(SoilTuningLines, ALastLineWithoutLineFeedIsNotRead)
{
    SoilTuning t;
    File f = TextStream("max_error = 0.1");
    ReadTuningLines(f.get(), t, nullptr);
    // Both expected values are the defaults of SoilTuning, so nothing was taken from the
    // unfinished line.
    EXPECT_DOUBLE_EQ(t.maxError, 1e-5);
    EXPECT_DOUBLE_EQ(t.maxIterations, 100);
}

TEST(SoilTuningLines, RepeatedKeysKeepTheLastAndOtherLinesAreIgnored)
{
    SoilTuning t;
    // Covers a leading tab, a line without a key and text behind the number; the later 2e-3
    // replaces 1e-3.
    File f = TextStream("\tmax_error = 1e-3\ncomment line\nmax_error = 2e-3 # tighter\n");
    ReadTuningLines(f.get(), t, nullptr);
    EXPECT_DOUBLE_EQ(t.maxError, 2e-3);
}

TEST(SoilTuningLines, AValueThatIsNoNumberKeepsTheSettingAndWarns)
{
    torvi_test::ScratchDir dir;
    std::ostringstream screen;
    DiagnosticsLog log(dir.File("diag.xml"), 4, screen);
    SoilTuning t;
    File f = TextStream("max_iterations = many\nmax_error = \n");
    ReadTuningLines(f.get(), t, &log);
    EXPECT_DOUBLE_EQ(t.maxIterations, 100);
    EXPECT_DOUBLE_EQ(t.maxError, 1e-5);
    EXPECT_NE(screen.str().find("no number in \"max_iterations = many\""), std::string::npos) << screen.str();
    // False is kept for a line that names a key but gives no usable value, here for want of the
    // equals sign; a line without a key counts as fine.
    EXPECT_TRUE(ApplyTuningLine("nothing here", t));
    EXPECT_FALSE(ApplyTuningLine("max_error 3", t));
}

// ---- soil table --------------------------------------------------------------------

TEST(SoilThermalValues, MissingDryValuesAndKMinAreFilledFromTheHeatSettings)
{
    torvi_test::ScratchDir dir;
    std::ostringstream screen;
    DiagnosticsLog log(dir.File("diag.xml"), 4, screen);
    std::vector<soil_entry> table(2);
    // The functions below receive only a pointer, so entry 0 carries the number of soils that
    // follow it.
    table[0].code = 1;
    ParseSoilBlock(table[1], log,
                   "1 loam { method = MultipleHorizons;\n layers = 2 1; ksat = 1e-5; theta_sat = 0.45 0.40;"
                   " theta_res = 0.05 0.04;\n alpha = 2.0 1.5; Par_n = 1.5 1.4; thickness = 0.1 0.2;\n"
                   " DryHeatCapacity = 900 700;\n}\n");
    // Two horizons of 2 and 1 layers make 3 layers.
    ASSERT_EQ(table[1].layer_count, 3);
    EXPECT_EQ(LargestLayerCount(table.data()), 3);
    // A negative density marks a value the block did not give; this confirms there is a gap to
    // fill before the completion runs.
    ASSERT_LT(table[1].DryDensity[2], 0);

    HeatTransferSettings heat;
    CompleteThermalValues(table.data(), heat);
    for (int l = 1; l <= 3; ++l)
    {
        const std::size_t u = static_cast<std::size_t>(l);
        EXPECT_DOUBLE_EQ(table[1].DryDensity[u], 1500) << l;
        EXPECT_DOUBLE_EQ(table[1].DryThermalConduct[u], 0.58) << l;
        // The given capacities are kept: 900 for the first horizon's layers 1 and 2, 700 for layer
        // 3.
        EXPECT_DOUBLE_EQ(table[1].DryHeatCapacity[u], l <= 2 ? 900 : 700) << l;
    }
    EXPECT_DOUBLE_EQ(table[1].KMinFrozenSoil, 1e-10);
    EXPECT_NEAR(table[1].log_KMinFrozenSoil, std::log(1e-10), 1e-12);
    // An assertion rather than an expectation, since the next line reads element 3.
    ASSERT_GT(table[1].liquid_saturation_table.size(), 3u);
    EXPECT_FALSE(table[1].liquid_saturation_table[3].empty());
}
