// The interpolator on the small test catchment: its section (names, stored
// values and the errors of every item), and one step of post-processing.
#include <gtest/gtest.h>

#include <string>

#include "meteo/meteoint.h"
#include "meteo_test_helpers.h"
#include "module_fixture.h"

using meteotest::Tail;
using torvi_test::CodeOf;

namespace
{
// Each test writes its control section, builds the interpolator through Create, steps it with
// Interpolate and ReadNextRecord, and calls Release at the end. The two stations and the three-day
// period set here are shared, so a changed reading or coordinate shifts the expected numbers in
// several tests.
class InterpolatorTest : public torvi_test::ModuleTest
{
protected:
    InterpolatorTest()
    {
        AddGrid("elevation", 500.0);  // store entry 2
        AddGrid("RelCellArea", 1.0);
        AddGrid("CoordX", 1200.0);
        AddGrid("CoordY", 2200.0);
        // The fields run hour, day, month, year. The period covers exactly the three records of
        // the station file.
        setup_.start = StepDate{24, 1, 1, 2001};
        setup_.end = StepDate{24, 3, 1, 2001};
        // The three heading lines give altitude, x and y of each station. Station 1 is at 400 m
        // and 1000/2000, station 2 at 800 m and 1500/2300.
        stations_ =
            scratch_.Write("s.dat",
                           "title\nYY MM DD HH 400 800\nYY MM DD HH 1000 1500\nYY MM DD HH 2000 2300\n"
                           "names\n2001 1 1 24 -5 2000\n2001 1 2 24 3 4\n2001 1 3 24 5 6\n");
    }

    // An interpolator section: method line, data file line, the method's own
    // line, then the values from the result grid on (`tail`).
    std::string Body(const std::string& method, const std::string& methodLine, const std::string& tail) const
    {
        return method + "\n" + stations_ + " AdditionalColumns=0\n" + methodLine + "\n" + tail;
    }
    // Returns the code the constructor stopped with, 0 when it ran through. `out` is assigned only
    // after a complete construction, so it stays empty on an error and must not be dereferenced
    // then.
    int Create(const std::string& name, std::unique_ptr<meteointerpol>& out)
    {
        return CodeOf([&] { out = std::make_unique<meteointerpol>(&error_, setup_, name, 20); });
    }

    // Path of the station file that Body puts into the section. A test with other stations has to
    // replace it before it calls Body.
    std::string stations_;
    int error_ = 0;
};

// Only the text before the first blank is the key for the section and the result grid. With
// weighting 2 the search radius is kept squared: 50000 * 50000 = 2.5e9.
TEST_F(InterpolatorTest, NameBeforeABlankNamesSectionAndGridAndThePowerTwoSquaresTheDistance)
{
    Section("temperature", Body("1", "none", Tail("stat.txt 1001")));
    std::unique_ptr<meteointerpol> input;
    ASSERT_EQ(Create("temperature and more words", input), 0) << Screen();
    EXPECT_EQ(error_, 0);
    EXPECT_EQ(input->Name(), "temperature");
    EXPECT_EQ(store_[20].shortName, "temperature");
    EXPECT_DOUBLE_EQ(input->MaxDistance(), 2.5e9);
    EXPECT_EQ(input->DataFile(0).n, 2);
    const StepDate& date = input->CurrentDate();
    // Day and month in one number: 1 * 100 + 1 = 101.
    EXPECT_EQ(date.day * 100 + date.month, 101);
    EXPECT_EQ(date.year, 2001);
    // Read before Release, so the header has to be in the file as soon as construction is done.
    const std::string header = torvi_test::ReadTextFile(dir_ + "stat.txt");
    EXPECT_NE(header.find("weighting =  2.0,  maxentf =    50000, control file"), std::string::npos)
        << header;
    EXPECT_NE(Screen().find("initializing interpolator for temperature and more words"), std::string::npos);
    input->Release();
}

TEST_F(InterpolatorTest, LimitsReplaceResultsAndPercentScenariosBecomeFactors)
{
    // nearest station; limits 0, 0, 1000, 1000; scenario method 3 (percent): +10 % all year
    Section("x", Body("4", "none",
                      Tail("none 0", "2.0", "50000", "0", "1", "0\n0\n1000\n1000",
                           "1\n3\n1\n1000 2000 10 10 10 10 10 10 10 10 10 10 10 10")));
    std::unique_ptr<meteointerpol> input;
    ASSERT_EQ(Create("x", input), 0) << Screen();
    ASSERT_EQ(input->ScenarioTable().size(), 1u);
    // Columns 0 and 1 hold the two leading numbers of the row, the twelve months start at column
    // 2: 10 percent becomes 1 + 10 / 100 = 1.1.
    EXPECT_DOUBLE_EQ(input->ScenarioTable()[0][2], 1.1);
    input->Interpolate(StepDate{24, 1, 1, 2001});
    // every cell lies nearer to the first station (1000/2000) than to the second (1500/2300)
    double** grid = input->ResultGrid();
    // Zero stays zero under any factor, so this checks the limit alone; the factor shows in the
    // 3.3 of the second day.
    EXPECT_DOUBLE_EQ(grid[1][1], 0.0 * 1.1);  // -5 below the lower limit 0
    EXPECT_EQ(grid[1][5], kNodata);           // outside the zones
    // Interpolate works on the record loaded last, so the next day must be read before its grid is
    // computed.
    input->ReadNextRecord();
    input->Interpolate(StepDate{24, 2, 1, 2001});
    EXPECT_NEAR(grid[2][2], 3 * 1.1, 1e-12);
    // The first call loads 3 January, the last day of the period; the second one sets the end
    // flag.
    input->ReadNextRecord();
    input->ReadNextRecord();  // past the end date
    EXPECT_NE(input->IsAtEnd(), 0);
    // Rewinding alone loads no record; the read after it brings back 1 January, and the end flag
    // is clear again.
    input->RewindInput();
    input->ReadNextRecord();
    EXPECT_EQ(input->CurrentDate().day, 1);  // the start record again
    EXPECT_EQ(input->IsAtEnd(), 0);
    // Station values count from index 1 and keep the reading of the file, without limit or
    // scenario factor.
    EXPECT_DOUBLE_EQ(input->DataFile(0).values[1], -5.0);
    input->Release();
}

TEST_F(InterpolatorTest, StationMeshGivesTheBilinearValueOfAPlane)
{
    // a square of four stations around every cell (1200/2200); the values form a plane
    stations_ = scratch_.Write("mesh.dat",
                               "title\nYY MM DD HH 400 400 400 400\nYY MM DD HH 1000 1400 1000 1400\n"
                               "YY MM DD HH 2000 2000 2400 2400\nnames\n2001 1 1 24 1 5 9 13\n");
    Section("x", Body("5", "none", Tail()));
    std::unique_ptr<meteointerpol> input;
    ASSERT_EQ(Create("x", input), 0) << Screen();
    EXPECT_DOUBLE_EQ(input->AnisotropyRatio(), 1.0);  // an aligned mesh is not rotated
    EXPECT_NE(Screen().find("avg. horizontal distance: 400 m"), std::string::npos) << Screen();
    input->Interpolate(StepDate{24, 1, 1, 2001});
    // The plane is 1 + 4 * (x - 1000) / 400 + 8 * (y - 2000) / 400, at 1200/2200 thus 1 + 2 + 4 =
    // 7.
    EXPECT_NEAR(input->ResultGrid()[1][1], 7.0, 1e-12);
    input->Release();
}

// One faulty section with the code and the message it has to cause. All fields but the faulty one
// are valid, so that an earlier check does not stop the set-up first.
struct SectionErrorCase
{
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    const char* method;
    const char* methodLine;
    std::string tail;
    int code;
    // Searched for as a part of the screen output, so it need not be the whole line.
    const char* message;
};

class SectionErrors : public InterpolatorTest, public ::testing::WithParamInterface<SectionErrorCase>
{
};

TEST_P(SectionErrors, StopTheSetUpWithTheirCode)
{
    const SectionErrorCase& c = GetParam();
    Section("x", Body(c.method, c.methodLine, c.tail));
    std::unique_ptr<meteointerpol> input;
    EXPECT_EQ(Create("x", input), c.code) << Screen();
    // The code also has to arrive through the pointer handed to the constructor, not just through
    // the stop itself.
    EXPECT_EQ(error_, c.code);
    EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
}

// The short inputs end right before the item named in the message: "1000 2000 1 2 3" has five
// numbers, so column 6 fails, and the eleven grid names a to k leave month 12 without one. Method
// 12 takes one value or three, hence the error for two.
INSTANTIATE_TEST_SUITE_P(
    Interpolator, SectionErrors,
    ::testing::Values(SectionErrorCase{"MethodThirteen", "13", "none", Tail(), 53,
                                       "interpolation method has to range from 1..12 (here: 13)"},
                      SectionErrorCase{"RegressionParametersShort", "10", "0 1000 100 0", Tail(), 49,
                                       "error reading the required 5 or 6 regression parameters"},
                      SectionErrorCase{"LapseRateWithTwoValues", "12", "-0.0065 700", Tail(), 49,
                                       "error reading the required parameter \"lapse rate\""},
                      SectionErrorCase{"PictureMappingShort", "9", "1 2 3", Tail(), 49,
                                       "error reading the required 5 GIF-Mapping parameters"},
                      SectionErrorCase{"RatioZero", "1", "none", Tail("none 0", "2", "100", "0", "0"), 54,
                                       "ratio of anisotropy has to range from +1 to >0 liegen"},
                      SectionErrorCase{"SlopeBeyondNinety", "1", "none",
                                       Tail("none 0", "2", "100", "91", "0.5"), 54,
                                       "anisotropy slope has to range from -90 to +90 degree"},
                      SectionErrorCase{"ScenarioRowShort", "1", "none",
                                       Tail("none 0", "2", "100", "0", "1", "-1e6\n-1e6\n1e6\n1e6",
                                            "1\n1\n1\n1000 2000 1 2 3"),
                                       48, "scenario-data row 1, column 6 in x: read error!"},
                      // the row count sizes the scenario table: a billion rows took
                      // 112 GB before the first row was read
                      SectionErrorCase{"ScenarioRowsOfABillion", "1", "none",
                                       Tail("none 0", "2", "100", "0", "1", "-1e6\n-1e6\n1e6\n1e6",
                                            "1\n1\n1000000000\n1000 2000 1 2 3"),
                                       17, "SzenNum in x: 1e+09 is outside 0 .. 100000"},
                      SectionErrorCase{"ScenarioGridsEleven", "1", "none",
                                       Tail("none 0", "2", "100", "0", "1", "-1e6\n-1e6\n1e6\n1e6",
                                            "1\n5\na\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk"),
                                       17, "scenario grid for month 12 in x not found!"},
                      SectionErrorCase{"StatisticsCodeMissing", "1", "none", Tail("stat.txt"), 17,
                                       "name of the statistic result file in x"}),
    [](const ::testing::TestParamInfo<SectionErrorCase>& info) { return std::string(info.param.name); });

// Two depths of failure: without any section x the code is 17, while a section that ends after its
// method line gives 49 at the data file name.
TEST_F(InterpolatorTest, MissingSectionAndMissingDataFileLine)
{
    std::unique_ptr<meteointerpol> input;
    Section("y", "1\n");
    EXPECT_EQ(Create("x", input), 17);
    WriteControl("[x]\n1\n");
    EXPECT_EQ(Create("x", input), 49);
    EXPECT_NE(Screen().find("error reading station data file name nr. 0 for interpolation of x"),
              std::string::npos);
}

}  // namespace
