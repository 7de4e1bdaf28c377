// General sections: "[output_interval]", "[output_list]", "[coordinates]",
// "[meteo_data_count]", "[meteo_names]" and "[model_time]".
#include <gtest/gtest.h>

#include "config/defltuzr.h"
#include "config_access.h"
#include "config_test_util.h"

using configtest::CapturedLog;
using configtest::CodeOf;
using configtest::ScratchDir;

namespace
{
// Feeds small control files to the configuration reader and compares the values, error codes and
// log text that come out. Tables of cases drive most of the tests: a case supplies text,
// ControlFile or ReadTime puts section headings around it where needed, and a ModelTimeFixture
// writes it to its scratch directory, runs the reader and returns the code, 0 meaning success.
// Output settings land in the fixture's out and in the configuration's Setup(), model times in the
// configuration itself. Each test builds its own fixture, so no state passes from one case to the
// next.
const char* const kRestOfFile =
    "[coordinates]\n51.05 geographic latitude\n13.74\n15\n1.5\n\n"
    "[meteo_data_count]\n2\n\n"
    "[meteo_names]\ntemperature  air temperature\nprecipitation\n\n";

// The line break added behind outputInterval leaves an empty line when the text already ends in
// one, and an empty line is what ends the key lines. rest replaces all later sections, so an error
// case can drop one or cut it short.
std::string ControlFile(const std::string& outputInterval, const std::string& outputList = "0\n",
                        const std::string& rest = kRestOfFile)
{
    return "[output_interval]\n" + outputInterval + "\n[output_list]\n" + outputList + "\n" + rest;
}

// A configuration object with its own scratch directory and captured log.
struct ModelTimeFixture
{
    // log needs a finished dir, and config receives pointers into log and store, so the
    // declaration order of these members matters: C++ initialises them as declared and destroys
    // them in reverse, config before what it points to.
    ModelTimeFixture() : log(dir), store(kGridStoreSize)
    {
        config = std::make_unique<torvi_test::ConfigAccess<>>(err, log.log.get(), dir.File("run.ctl"),
                                                              nullptr, 0, 2, store.data());
    }
    ScratchDir dir;
    CapturedLog log;
    std::vector<GridStoreEntry> store;
    int err = -1;
    std::unique_ptr<torvi_test::ConfigAccess<>> config;
    OutputSettings out;

    // Returns 0 when all sections from [output_interval] to [meteo_names] were read, otherwise the
    // code of the error that ended the reading.
    int ReadOutput(const std::string& text)
    {
        const std::string path = dir.Write("run.ctl", text);
        return CodeOf([&] { config->ReadOutputSettings(path, out); });
    }
    // ReadModelTime works on the file that is already open, so the path must be set and the file
    // opened first. The check is an EXPECT because gtest's ASSERT macros return without a value
    // and do not compile in a function that returns int.
    int ReadTime(const std::string& modelTime)
    {
        config->SetControlFilePath(dir.Write("run.ctl", "[model_time]\n" + modelTime));
        EXPECT_TRUE(config->OpenControlFile());
        return CodeOf([&] { config->ReadModelTime(); });
    }
    bool Logged(const std::string& text) const { return log.Screen().find(text) != std::string::npos; }
};

// ---- [output_interval] -------------------------------------------------------

struct IntervalCase
{
    // Becomes part of the test's name, so it must be unique within its table and consist of
    // letters and digits, as gtest requires.
    const char* name;
    std::string text;
    int progress, warning, third;
    double shift;
    bool ascii, dbl;
    const char* inputDir;
    const char* outputDir;
};
// gtest finds this overload through the argument's namespace, so it must stay beside the type.
// Without it a case would be printed as raw bytes.
void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

// The two switches are reduced differently: 5 and -1 both give 1 for the search-radius warning but
// 0 for the third switch. A value left out counts as 0, and the negative shift -30 becomes 0. Text
// behind a number is ignored, as in "6 hours". A key line may follow the first value directly, and
// the values it displaces stay 0. A directory ends at the first blank, so "/in/dir/ trailing"
// gives "/in/dir/".
const IntervalCase kIntervals[] = {
    {"OnlyFirstValue", "24\n", 24, 0, 0, 0.0, false, false, "", ""},
    {"AllFourValues", "1\n1\n1\n30.5\n", 1, 1, 1, 30.5, false, false, "", ""},
    {"SwitchesAboveOne", "24\n5\n5\n60\n", 24, 1, 0, 60.0, false, false, "", ""},
    {"SwitchesBelowZero", "24\n-1\n-1\n60\n", 24, 1, 0, 60.0, false, false, "", ""},
    {"NegativeShift", "24\n0\n0\n-30\n", 24, 0, 0, 0.0, false, false, "", ""},
    {"ValuesWithComments", "6 hours\n1 warn\n0 third\n45 minutes\n", 6, 1, 0, 45.0, false, false, "", ""},
    {"SwitchesWrittenAsWholeReals", "24\n1.0\n1e0\n60\n", 24, 1, 1, 60.0, false, false, "", ""},
    {"KeyLines",
     "24\n0\n0\n60\nWriteAsciiGrids = 1\nWriteDoubleGrids = 1\n  InitialStateDirectory = /in/dir/ trailing\n"
     "\tDefaultOutputDirectory=/out/\n",
     24, 0, 0, 60.0, true, true, "/in/dir/", "/out/"},
    {"KeyLinesEndAtEmptyLine", "24\n0\n0\n60\n\nWriteAsciiGrids = 1\n", 24, 0, 0, 60.0, false, false, "", ""},
    {"KeyLineRightAfterFirstValue", "24\nWriteAsciiGrids = 1\n", 24, 0, 0, 0.0, true, false, "", ""},
    {"OnlyFirstKeyOfALine", "24\n0\n0\n0\nWriteAsciiGrids = 1 WriteDoubleGrids = 1\n", 24, 0, 0, 0.0, true,
     false, "", ""},
    {"FlagSwitchedOff", "24\n0\n0\n0\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1\n", 24, 0, 0, 0.0, false,
     true, "", ""},
    // the key lines' switches as the four values: a whole real is its integer
    {"KeyLineSwitchesWrittenAsWholeReals", "24\n0\n0\n0\nWriteAsciiGrids = 1.0\nWriteDoubleGrids = 0e0\n", 24,
     0, 0, 0.0, true, false, "", ""},
};

class OutputIntervalTable : public ::testing::TestWithParam<IntervalCase>
{
};

TEST_P(OutputIntervalTable, ValuesFlagsAndDirectories)
{
    const IntervalCase& c = GetParam();
    ModelTimeFixture f;
    // Ends the test when reading fails, so that fields which were never filled are not compared.
    ASSERT_EQ(f.ReadOutput(ControlFile(c.text)), 0) << f.log.Screen();
    EXPECT_EQ(f.out.progressInterval, c.progress);
    EXPECT_EQ(f.out.searchRadiusWarning, c.warning);
    EXPECT_EQ(f.out.thirdSwitch, c.third);
    EXPECT_DOUBLE_EQ(f.out.shiftMinutes, c.shift);
    EXPECT_EQ(f.config->Setup().writeAsciiGrids, c.ascii);
    EXPECT_EQ(f.config->Setup().writeDoubleGrids, c.dbl);
    EXPECT_EQ(f.config->Setup().inputDirectory, c.inputDir);
    EXPECT_EQ(f.config->Setup().outputDirectory, c.outputDir);
    // The sections after it are read as usual.
    EXPECT_DOUBLE_EQ(f.out.latitude, 51.05);
    EXPECT_EQ(f.out.meteoCount, 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputIntervalTable, ::testing::ValuesIn(kIntervals),
                         [](const ::testing::TestParamInfo<IntervalCase>& info) { return info.param.name; });

struct ErrorCase
{
    const char* name;
    // A complete control file, not just one section's body as in IntervalCase, because some cases
    // leave out a whole section.
    std::string text;
    int code;
    const char* message;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Code 97 stands for subbasin codes out of order, and the other cases give 17. The list begins
// with its count: "3\n3\n7\n7\n" announces three codes and fails because 7 comes twice, so the
// codes must rise strictly. "2\n1\n" announces two codes and supplies one. Switches must be whole
// numbers: 0.5 is rejected here, whereas kIntervals has 1.0 accepted as 1.
const ErrorCase kErrors[] = {
    {"ProgressIntervalZero", ControlFile("0\n"), 17, "progress interval 0 is invalid"},
    {"ProgressIntervalNegative", ControlFile("-3\n1\n"), 17, "progress interval -3 is invalid"},
    // a switch that is no whole number was read as its leading digits
    {"SwitchWithAFraction", ControlFile("24\n0.5\n"), 17,
     "[output_interval] search-radius warning switch: 0.5 is the real number 0.5, not an integer"},
    // "0.9" and "0x1" on a key line were read as 0 (text grids off)
    {"KeyLineSwitchWithAFraction", ControlFile("24\n0\n0\n0\nWriteAsciiGrids = 0.9\n"), 17,
     "[output_interval] WriteAsciiGrids: 0.9 is the real number 0.9, not an integer"},
    {"KeyLineSwitchInHexadecimal", ControlFile("24\n0\n0\n0\nWriteDoubleGrids = 0x1\n"), 17,
     "[output_interval] WriteDoubleGrids: 0x1 is not an integer: the number 0 runs on into \"x1\""},
    {"SwitchInHexadecimal", ControlFile("24\n1\n0x1\n"), 17,
     "[output_interval] third switch: 0x1 is not an integer: the number 0 runs on into \"x1\""},
    {"ProgressIntervalMissing", ControlFile("hourly\n"), 17,
     "error in control file, output control; not found!"},
    {"OutputIntervalMissing", "[output_list]\n0\n" + std::string(kRestOfFile), 17,
     "error in control file, [output_interval]; (EOF)not found!"},
    {"OutputListRepeatedCode", ControlFile("24\n", "3\n3\n7\n7\n"), 97,
     "Error in control file: order of subbasin codes in output_list!"},
    {"OutputListDescending", ControlFile("24\n", "2\n7\n3\n"), 97, ".look in [output_list]"},
    {"OutputListCountMissing", ControlFile("24\n", "all\n"), 17,
     "error in control file, number of subbasins in output list; defaultsnot found!"},
    {"OutputListCodesMissing", ControlFile("24\n", "2\n1\n"), 17, "codes in output-list; defaultsnot found!"},
    {"CoordinatesMissing", ControlFile("24\n", "0\n", "[meteo_data_count]\n0\n[meteo_names]\n"), 17,
     "[coordinates]; (EOF)not found!"},
    {"LongitudeMissing", ControlFile("24\n", "0\n", "[coordinates]\n51\n\n[meteo_data_count]\n0\n"), 17,
     "geographic longitude; defaultsnot found!"},
    {"MeteoCountMissing", ControlFile("24\n", "0\n", "[coordinates]\n1\n2\n3\n4\n[meteo_data_count]\nnone\n"),
     17, "number of meteorological variables"},
    {"MeteoNamesMissing", ControlFile("24\n", "0\n", "[coordinates]\n1\n2\n3\n4\n[meteo_data_count]\n1\n"),
     17, "[meteo_names]; (EOF)not found!"},
};

class OutputErrorTable : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(OutputErrorTable, CodeAndMessage)
{
    const ErrorCase& c = GetParam();
    ModelTimeFixture f;
    // Not an ASSERT, so the log and the file handle are still checked when the code differs.
    EXPECT_EQ(f.ReadOutput(c.text), c.code);
    EXPECT_TRUE(f.Logged(c.message)) << f.log.Screen();
    // The file is closed on the error path too.
    EXPECT_EQ(f.config->controlFile, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputErrorTable, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// The path is never written, so opening already fails. Code 28 tells this apart from the 17 given
// for a section that is absent from an existing file.
TEST(OutputSettings, MissingFileGives28)
{
    ModelTimeFixture f;
    const std::string path = f.dir.File("absent.ctl");
    EXPECT_EQ(CodeOf([&] { f.config->ReadOutputSettings(path, f.out); }), 28);
    EXPECT_TRUE(f.Logged("Error opening " + path));
}

// Codes and names are stored from index 1 with a filler at index 0, so three codes make four
// entries. Only the first word of a line counts: "2  first" gives 2, and "temperature  air
// temperature" gives "temperature".
TEST(OutputSettings, OutputListCoordinatesAndMeteoNames)
{
    ModelTimeFixture f;
    ASSERT_EQ(f.ReadOutput(ControlFile("24\n", "3\n2  first\n5\n19\n")), 0) << f.log.Screen();
    EXPECT_EQ(f.out.outputListCount, 3);
    EXPECT_EQ(f.out.outputListCodes, (std::vector<int>{0, 2, 5, 19}));
    EXPECT_DOUBLE_EQ(f.out.latitude, 51.05);
    EXPECT_DOUBLE_EQ(f.out.longitude, 13.74);
    EXPECT_DOUBLE_EQ(f.out.referenceMeridian, 15.0);
    EXPECT_DOUBLE_EQ(f.out.localTimeShift, 1.5);
    EXPECT_EQ(f.out.meteoCount, 2);
    EXPECT_EQ(f.out.meteoNames, (std::vector<std::string>{"", "temperature", "precipitation"}));
}

TEST(OutputSettings, EmptyOutputListReadsNoCodes)
{
    ModelTimeFixture f;
    // The count 0 is followed directly by the next section: no code is read.
    ASSERT_EQ(f.ReadOutput(ControlFile("24\n", "0\n")), 0) << f.log.Screen();
    EXPECT_EQ(f.out.outputListCount, 0);
    // Just the filler at index 0 is left.
    EXPECT_EQ(f.out.outputListCodes.size(), 1u);
}

// The count 3 fixes the list at four entries including the filler. The empty line after humidity
// ends the names, so the third name stays empty and the [model_time] heading is not taken for it.
TEST(OutputSettings, FewerMeteoNamesThanTheCountLeaveEmptyNames)
{
    ModelTimeFixture f;
    const std::string rest =
        "[coordinates]\n1\n2\n3\n4\n[meteo_data_count]\n3\n[meteo_names]\ntemperature\nhumidity\n\n"
        "[model_time]\n0\n";
    ASSERT_EQ(f.ReadOutput(ControlFile("24\n", "0\n", rest)), 0) << f.log.Screen();
    EXPECT_EQ(f.out.meteoNames, (std::vector<std::string>{"", "temperature", "humidity", ""}));
}

// ---- [model_time] ------------------------------------------------------------

struct TimeCase
{
    const char* name;
    std::string text;  // start h d m y, end h d m y
    std::int64_t start[4];
    std::int64_t end[4];
    int february;  // the configuration's February (end year)
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

// Years below 1000 have 1900 added: 97 gives 1997 and 999 gives 2899, while 1000 stays. Months are
// limited to 1..12 and days to 1 up to the month's length, so day 40 of month 13 becomes 31
// December. February follows the Gregorian leap rule for the year of its own date: 29 February is
// kept in 2000 but becomes the 28th in 1900 and 2100. Hours pass unchanged, even -7 and 30.
const TimeCase kTimes[] = {
    {"TwoDigitYear", "0\n1\n1\n97\n23\n31\n12\n2001\n", {0, 1, 1, 1997}, {23, 31, 12, 2001}, 28},
    {"OneDigitYear", "0\n1\n1\n5\n0\n1\n1\n999\n", {0, 1, 1, 1905}, {0, 1, 1, 2899}, 28},
    {"FourDigitYearKept", "0\n1\n1\n1000\n0\n1\n1\n2000\n", {0, 1, 1, 1000}, {0, 1, 1, 2000}, 29},
    {"StartFebruaryByItsOwnYear", "0\n29\n2\n2000\n0\n1\n1\n2001\n", {0, 29, 2, 2000}, {0, 1, 1, 2001}, 28},
    {"StartFebruaryCenturyYear", "0\n29\n2\n1900\n0\n1\n1\n2004\n", {0, 28, 2, 1900}, {0, 1, 1, 2004}, 29},
    {"EndFebruary2000IsLeap", "0\n1\n1\n1999\n0\n29\n2\n2000\n", {0, 1, 1, 1999}, {0, 29, 2, 2000}, 29},
    {"EndFebruary2004", "0\n1\n1\n2003\n0\n30\n2\n2004\n", {0, 1, 1, 2003}, {0, 29, 2, 2004}, 29},
    {"EndFebruary2100NotLeap", "0\n1\n1\n2099\n0\n29\n2\n2100\n", {0, 1, 1, 2099}, {0, 28, 2, 2100}, 28},
    {"EndFebruary2001", "0\n1\n1\n2000\n0\n29\n2\n2001\n", {0, 1, 1, 2000}, {0, 28, 2, 2001}, 28},
    {"ThirtyFirstOfApril", "0\n31\n4\n2001\n0\n31\n4\n2002\n", {0, 30, 4, 2001}, {0, 30, 4, 2002}, 28},
    {"MonthAndDayBelowRange", "0\n0\n0\n2001\n0\n-5\n-1\n2002\n", {0, 1, 1, 2001}, {0, 1, 1, 2002}, 28},
    {"MonthAndDayAboveRange", "0\n40\n13\n2001\n0\n32\n14\n2002\n", {0, 31, 12, 2001}, {0, 31, 12, 2002}, 28},
    {"HoursNotAdjusted",
     "-7 start hour\n1\n1\n2001\n30 end hour\n1\n1\n2002\n",
     {-7, 1, 1, 2001},
     {30, 1, 1, 2002},
     28},
};

class ModelTimeTable : public ::testing::TestWithParam<TimeCase>
{
};

TEST_P(ModelTimeTable, DatesBroughtIntoRange)
{
    const TimeCase& c = GetParam();
    ModelTimeFixture f;
    ASSERT_EQ(f.ReadTime(c.text), 0) << f.log.Screen();
    const auto& d = *f.config;
    EXPECT_EQ(d.startHour, c.start[0]);
    EXPECT_EQ(d.startDay, c.start[1]);
    EXPECT_EQ(d.startMonth, c.start[2]);
    EXPECT_EQ(d.startYear, c.start[3]);
    EXPECT_EQ(d.Setup().end.hour, c.end[0]);
    EXPECT_EQ(d.Setup().end.day, c.end[1]);
    EXPECT_EQ(d.Setup().end.month, c.end[2]);
    EXPECT_EQ(d.Setup().end.year, c.end[3]);
    // The table is indexed by month number and ends up with the end year's February: a start on 29
    // February 2000 with an end in 2001 keeps its day, yet leaves 28 here.
    EXPECT_EQ(d.monthLengths[2], c.february);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelTimeTable, ::testing::ValuesIn(kTimes),
                         [](const ::testing::TestParamInfo<TimeCase>& info) { return info.param.name; });

// Seven of the eight values are given, so reading fails at the last one and the message has to
// name the end year.
TEST(ModelTime, MissingValueNamesIt)
{
    ModelTimeFixture f;
    EXPECT_EQ(f.ReadTime("0\n1\n1\n2001\n0\n1\n1\n"), 17);
    EXPECT_TRUE(f.Logged("error in control file, end year in ; defaultsnot found!")) << f.log.Screen();
}

// Writes the file itself because ReadTime would add the very heading that must be absent. The
// search for it runs to the end of the file, hence "(EOF)" in the message.
TEST(ModelTime, MissingSection)
{
    ModelTimeFixture f;
    f.config->SetControlFilePath(f.dir.Write("run.ctl", "[output_interval]\n24\n"));
    ASSERT_TRUE(f.config->OpenControlFile());
    EXPECT_EQ(CodeOf([&] { f.config->ReadModelTime(); }), 17);
    EXPECT_TRUE(f.Logged("[model_time]; (EOF)not found!"));
}
}  // namespace
