// Tracer table "[substance_transport]": names, radioactivity, evaporation,
// concentration limits and output settings of the transported solutes.
#include <gtest/gtest.h>

#include "config/defltuzr.h"
#include "config_test_util.h"
#include "kernel/teilmod.h"

using configtest::CapturedLog;
using configtest::ScratchDir;

namespace
{
// Every key word a tracer line needs, after its name and the two kind words.
const std::string kKeys =
    " min_conc = 0.5 soilini = 1 gwini = 2 statcode = 1001 gridcode = 2 path = /tr/ statext = .s gridext = .g"
    " max_conc = 100 mg/l";

// Builds a control file with another section in front, so that the reader has to search for its
// heading. The given lines end the file unless they bring a further section themselves.
std::string Section(const std::string& count, const std::string& lines)
{
    return "[model_time]\n0\n\n[substance_transport]\n" + count + "\n" + lines;
}

// Runs one complete reading in its constructor: the text is written to a scratch file,
// tracer_ini_class reads it, and the results stay in the members for the test to check. The order
// of the members matters. The log is built from dir and so comes after it, and tracer is declared
// last so that it is destroyed while the log and the output variables still exist.
struct Reading
{
    explicit Reading(const std::string& text) : log(dir)
    {
        const std::string path = dir.Write("run.ctl.$$$", text);
        // Created in the body and not in the initialiser list, because the control file must be on
        // disk before the constructor of tracer_ini_class opens it. That constructor reports
        // failure through err, so the tests check err and need no exception handling.
        tracer = std::make_unique<tracer_ini_class>(err, log.log.get(), ControlFileSetup(path), count, table);
    }
    // Looks for a part of the captured text, so an expected message may be a fragment of what was
    // logged.
    bool Logged(const std::string& text) const { return log.Screen().find(text) != std::string::npos; }

    ScratchDir dir;
    CapturedLog log;
    // The two numbers start at -1, which is no result the tests expect, so a 0 found later was
    // really assigned.
    int err = -1;
    int count = -1;
    // A marker that is not null and must not be dereferenced. It lets the tests for count 0 and
    // for errors prove that the table was set to nullptr and not merely left alone.
    tracer_info* table = reinterpret_cast<tracer_info*>(1);
    std::unique_ptr<tracer_ini_class> tracer;
};

TEST(TracerTable, TwoTracersWithAllSettings)
{
    // The two lines differ in every setting, so a value stored in the wrong record or field shows
    // up. The second also writes "min_conc=0" without blanks.
    Reading r(
        Section("2 tracers",
                "Tritium radioactive half_time = 4500 d evaporating" + kKeys + "\n" +
                    "Chloride non_radioactive non_evaporating min_conc=0 soilini = 3 gwini = 4 statcode = 0 "
                    "gridcode = 11 path = ./ statext = .cls gridext = .clg max_conc = 2.5 g/l\n"));
    ASSERT_EQ(r.err, 0) << r.log.Screen();
    ASSERT_EQ(r.count, 2);
    ASSERT_NE(r.table, nullptr);
    EXPECT_EQ(r.tracer->moduleName, "tracer_ini");

    // Records count from 1 in the order of the lines; record 0 is no tracer, so a table for two
    // tracers has three records.
    const tracer_info& h = r.table[1];
    EXPECT_EQ(h.name, "tri");
    EXPECT_EQ(h.radioactive, 1);
    EXPECT_DOUBLE_EQ(h.half_time, 4500.0);
    EXPECT_EQ(h.evaporating, 1);
    EXPECT_DOUBLE_EQ(h.min_conc, 0.5);
    // The measure is checked but not converted: "100 mg/l" is stored as 100 and "2.5 g/l" below as
    // 2.5.
    EXPECT_DOUBLE_EQ(h.max_conc, 100.0);
    EXPECT_DOUBLE_EQ(h.soilini, 1.0);
    EXPECT_DOUBLE_EQ(h.gwini, 2.0);
    EXPECT_EQ(h.statcode, 1001);
    EXPECT_EQ(h.gridcode, 2);
    EXPECT_EQ(h.path, "/tr/");
    EXPECT_EQ(h.statext, ".s");
    EXPECT_EQ(h.gridext, ".g");

    const tracer_info& c = r.table[2];
    EXPECT_EQ(c.name, "chl");
    EXPECT_EQ(c.radioactive, 0);
    // -9999 marks a tracer without a half-life. Code that uses half_time has to look at
    // radioactive first or handle this value.
    EXPECT_DOUBLE_EQ(c.half_time, -9999.0);
    EXPECT_EQ(c.evaporating, 0);
    EXPECT_DOUBLE_EQ(c.min_conc, 0.0);
    EXPECT_DOUBLE_EQ(c.max_conc, 2.5);
    EXPECT_DOUBLE_EQ(c.soilini, 3.0);
    EXPECT_DOUBLE_EQ(c.gwini, 4.0);
    EXPECT_EQ(c.gridcode, 11);
    EXPECT_EQ(c.path, "./");

    // Record 0 stays empty.
    EXPECT_EQ(r.table[0].name, "");
    EXPECT_EQ(r.table[0].statcode, 0);
    EXPECT_TRUE(r.Logged("reading parameters for tracer 2 ..."));

    // The records handed to the submodels' tracer set-up.
    std::vector<TracerSettings> settings;
    // Record 0 is copied too, which is why two tracers give three settings and an index means the
    // same tracer in both tables.
    CopyTracerSettings(r.table, r.count, settings);
    ASSERT_EQ(settings.size(), 3u);
    EXPECT_EQ(settings[1].name, "tri");
    EXPECT_DOUBLE_EQ(settings[1].halfLife, 4500.0);
    EXPECT_DOUBLE_EQ(settings[1].groundwaterInitial, 2.0);
    EXPECT_DOUBLE_EQ(settings[1].soilInitial, 1.0);
    EXPECT_EQ(settings[1].statisticsExtension, ".s");
    EXPECT_EQ(settings[2].halfLife, -9999.0);
    EXPECT_EQ(settings[2].gridCode, 11);
    EXPECT_EQ(settings[2].evaporating, 0);

    // Called after the last use of r.table, since it empties the tracers held by the object.
    r.tracer->Release();
    EXPECT_TRUE(r.tracer->tracers.empty());
}

// The line after the count has neither kind word and would end in error 56 if it were read. A
// count of 0 is a valid end of the reading: no error, a null table and the control file closed.
TEST(TracerTable, CountZeroReadsNoLine)
{
    Reading r(Section("0", "this line is not a tracer\n"));
    EXPECT_EQ(r.err, 0) << r.log.Screen();
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.table, nullptr);
    EXPECT_EQ(r.tracer->controlFile, nullptr);
}

// The name is the first three characters of the first word, lower case and
// padded with '_'; the half-life of a non-radioactive tracer is ignored.
struct TracerLineCase
{
    const char* name;
    // The tracer line without its line end; the test adds that and the section around it.
    std::string line;
    const char* tracerName;
    int radioactive;
    double halfTime;
    int evaporating;
    double maxConc;
};
// GoogleTest calls this to show a parameter; without it the raw bytes of the struct would be
// printed.
void PrintTo(const TracerLineCase& c, std::ostream* os) { *os << c.name; }

// Apart from the names, the cases show what the reader tolerates: blanks before the name, no
// blanks around the "=" of half_time, a measure in mixed case, and the key words in any order
// after the name. A missing measure for max_conc works here because nothing follows the number;
// MaxConcMeasureTakenFromNextWord below shows the opposite.
const TracerLineCase kLineCases[] = {
    {"ShortNamePadded", "T non_radioactive evaporating" + kKeys, "t__", 0, -9999.0, 1, 100.0},
    {"TwoLetterName", "  Cl non_radioactive evaporating" + kKeys, "cl_", 0, -9999.0, 1, 100.0},
    {"UpperCaseLowered", "NO3 non_radioactive evaporating" + kKeys, "no3", 0, -9999.0, 1, 100.0},
    {"HalfTimeOfNonRadioactiveIgnored", "Na non_radioactive half_time = 7 d non_evaporating" + kKeys, "na_",
     0, -9999.0, 0, 100.0},
    {"HalfLifeZeroAccepted", "Rn radioactive half_time = 0 d evaporating" + kKeys, "rn_", 1, 0.0, 1, 100.0},
    {"HalfLifeWithoutBlanks", "Rn radioactive half_time=3.5 d evaporating" + kKeys, "rn_", 1, 3.5, 1, 100.0},
    {"MaxConcWithoutMeasure",
     "S non_radioactive evaporating min_conc = 0 soilini = 1 gwini = 2 statcode = 1 gridcode = 2 path = p "
     "statext = s gridext = g max_conc = 5",
     "s__", 0, -9999.0, 1, 5.0},
    {"MaxConcKgPerKg",
     "S non_radioactive evaporating min_conc = 0 soilini = 1 gwini = 2 statcode = 1 gridcode = 2 path = p "
     "statext = s gridext = g max_conc = 0.25 Kg/Kg",
     "s__", 0, -9999.0, 1, 0.25},
    {"KeyWordsInAnyOrder",
     "Br gridext = g path = p max_conc = 7 mg/l soilini = 1 gwini = 2 gridcode = 2 statcode = 1 statext = s "
     "min_conc = 0 non_evaporating non_radioactive",
     "br_", 0, -9999.0, 0, 7.0},
};

class TracerLineTable : public ::testing::TestWithParam<TracerLineCase>
{
};

TEST_P(TracerLineTable, Fields)
{
    const TracerLineCase& c = GetParam();
    // The count of 1 matches the single line; a larger one would make the reader look for another
    // tracer and fail.
    Reading r(Section("1", c.line + "\n"));
    ASSERT_EQ(r.err, 0) << r.log.Screen();
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.table[1].name, c.tracerName);
    EXPECT_EQ(r.table[1].radioactive, c.radioactive);
    EXPECT_DOUBLE_EQ(r.table[1].half_time, c.halfTime);
    EXPECT_EQ(r.table[1].evaporating, c.evaporating);
    EXPECT_DOUBLE_EQ(r.table[1].max_conc, c.maxConc);
}

// The name of the case becomes the end of the test name, so names must be unique and free of
// blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, TracerLineTable, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<TracerLineCase>& info)
                         { return info.param.name; });

// Holds the text of a whole control file, not only a tracer line, so that a case can also spoil
// the count or leave out the section.
struct TracerErrorCase
{
    const char* name;
    std::string text;
    int code;
    // A fragment that must appear in the log exactly, including line breaks and blanks.
    const char* message;
};
void PrintTo(const TracerErrorCase& c, std::ostream* os) { *os << c.name; }

// Has no blank at either end: the tracer name before it brings its own, and kKeys starts with one.
// It must stay above kTracerErrors, because objects in one source file are initialised in the
// order of their definition and the table is built from this string.
const std::string kPlain = "non_radioactive non_evaporating";

// Code 58 stands for too many tracers, 59 for two names that shorten to the same three letters, 56
// for a fault in a tracer line, and 17 for a missing section or unreadable count. Some cases put a
// bad setting in front of kKeys, which holds the same key word again with a good value. They fail
// because the first occurrence counts: "soilini = -1" is reported although "soilini = 1" follows.
// In CountLargerThanLines the heading of the next section is taken as the second tracer line.
const TracerErrorCase kTracerErrors[] = {
    {"TenTracers", Section("10", ""), 58,
     "not more than 9 tracer species are allowed at one time (they need a very lot of memory!)"},
    {"SameFirstThreeLetters",
     Section("2", "Chloride " + kPlain + kKeys + "\nchlorine " + kPlain + kKeys + "\n"), 59,
     "\n----------- ERROR in substance_transport ---------\n\nsubstance #2 and substance #1 have the "
     "same\nfirst "
     "3 chars (lowercase) in its name (chl <-> chl)\n"},
    {"ShortNameBesideLongName", Section("2", "Chl " + kPlain + kKeys + "\nchloride " + kPlain + kKeys + "\n"),
     59,
     "\n----------- ERROR in substance_transport ---------\n\nsubstance #2 and substance #1 have the "
     "same\nfirst "
     "3 chars (lowercase) in its name (chl <-> chl)\n"},
    {"NoRadioactivityWord", Section("1", "Cl non_evaporating" + kKeys + "\n"), 56,
     "error reading parameters for tracer 1:\n need a key word \"radioactive\" or \"non_radioactive\"\n(may "
     "be, "
     "the number of tracers (1) is wrong?\n"},
    {"RadioactiveWithoutHalfTime", Section("1", "Cs radioactive evaporating" + kKeys + "\n"), 56,
     "error in tracer_info_table tracer 1: need a \"half_time = xxxx d\" sequence!"},
    {"HalfTimeWithoutEquals",
     Section("1", "Cs radioactive evaporating min_conc 0 soilini 1 gwini 2 max_conc 3 half_time 30 d\n"), 56,
     "error reading half_time for tracer 1: no \"half_time =\" found!"},
    {"HalfTimeInHours", Section("1", "Cs radioactive half_time = 10 h evaporating" + kKeys + "\n"), 56,
     "error reading half_time for tracer 1: no \"d\" for measure found!"},
    {"HalfTimeNegative", Section("1", "Cs radioactive half_time = -1 d evaporating" + kKeys + "\n"), 56,
     "error in half_time for tracer 1: must be greater than 0!"},
    {"HalfTimeNotANumber", Section("1", "Cs radioactive half_time = long evaporating" + kKeys + "\n"), 56,
     "error reading half_time for tracer 1"},
    {"NoEvaporationWord", Section("1", "Cl non_radioactive" + kKeys + "\n"), 56,
     "error reading parameters for tracer 1:\n need a key word \"evaporating\" or \"non_evaporating\"\n(may "
     "be, "
     "the number of tracers (1) is wrong?"},
    {"MinConcMissing",
     Section("1", "Cl " + kPlain +
                      " soilini = 1 gwini = 2 statcode = 1 gridcode = 2 path = p statext = s "
                      "gridext = g max_conc = 1 g/l\n"),
     56, "error reading parameters for tracer 1:\nneed a key word \"min_conc = xxxx\""},
    {"MinConcNotANumber", Section("1", "Cl " + kPlain + " min_conc = low" + kKeys + "\n"), 56,
     "error reading min_conc for tracer 1"},
    {"MaxConcWrongMeasure",
     Section("1", "Cl " + kPlain +
                      " min_conc = 0 soilini = 1 gwini = 2 statcode = 1 gridcode = 2 path = p "
                      "statext = s gridext = g max_conc = 5 mmol/l\n"),
     56,
     "error reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are "
     "allowed!)\nread here: mmol/l"},
    {"MaxConcMeasureTakenFromNextWord",
     Section("1", "Cl " + kPlain +
                      " max_conc = 5 min_conc = 0 soilini = 1 gwini = 2 statcode = 1 gridcode = 2 "
                      "path = p statext = s gridext = g\n"),
     56, "read here: min_conc"},
    // a cap below 0 made the water leaving a store carry negative masses
    {"MaxConcNegative",
     Section("1", "Cl " + kPlain +
                      " min_conc = 0 soilini = 1 gwini = 2 statcode = 1 gridcode = 2 path = p "
                      "statext = s gridext = g max_conc = -1 mg/l\n"),
     56, "error reading max_conc for tracer 1: -1 is not a concentration of 0 or more"},
    {"MaxConcNan",
     Section("1", "Cl " + kPlain +
                      " min_conc = 0 soilini = 1 gwini = 2 statcode = 1 gridcode = 2 path = p "
                      "statext = s gridext = g max_conc = nan mg/l\n"),
     56, "error reading max_conc for tracer 1: nan is not a concentration of 0 or more"},
    {"SoiliniNegative", Section("1", "Cl " + kPlain + " soilini = -1" + kKeys + "\n"), 56,
     "error reading soilini for tracer 1: -1 is outside 0 .. 1e+06"},
    {"SoiliniNotANumber", Section("1", "Cl " + kPlain + " soilini = wet" + kKeys + "\n"), 56,
     "error reading soilini for tracer 1!"},
    {"GwiniWithoutEquals",
     Section("1", "Cl " + kPlain +
                      " min_conc = 0 soilini = 1 statcode = 1 gridcode = 2 path = p statext = s "
                      "gridext = g max_conc = 1 g/l gwini 4\n"),
     56, "error reading gwini for tracer 1: no \"gwini =\" found!"},
    {"StatcodeWithoutBlank",
     Section("1", "Cl " + kPlain +
                      " min_conc=0 soilini = 1 gwini = 2 statcode= 1 gridcode = 2 path = p "
                      "statext = s gridext = g max_conc = 1 g/l\n"),
     56, "error reading statcode for tracer 1:\nneed a key word \"statcode = xxxx\""},
    {"GridcodeNotANumber",
     Section("1", "Cl " + kPlain +
                      " min_conc = 0 soilini = 1 gwini = 2 statcode = 1 gridcode = all path = p "
                      "statext = s gridext = g max_conc = 1 g/l\n"),
     56, "error reading gridcode for tracer 1!"},
    // a code is a whole number: before, "0x7D1" was the statistics code 0
    {"StatcodeInHexadecimal",
     Section("1", "Cl " + kPlain +
                      " min_conc = 0 soilini = 1 gwini = 2 statcode = 0x7D1 gridcode = 2 path = p "
                      "statext = s gridext = g max_conc = 1 g/l\n"),
     56, "error reading statcode for tracer 1: 0x7D1 is not a whole number within int"},
    {"GridcodeWithAFraction",
     Section("1", "Cl " + kPlain +
                      " min_conc = 0 soilini = 1 gwini = 2 statcode = 1 gridcode = 2.5 path = p "
                      "statext = s gridext = g max_conc = 1 g/l\n"),
     56, "error reading gridcode for tracer 1: 2.5 is not a whole number within int"},
    {"PathMissing",
     Section("1", "Cl " + kPlain +
                      " min_conc = 0 soilini = 1 gwini = 2 statcode = 1 gridcode = 2 statext = s "
                      "gridext = g max_conc = 1 g/l\n"),
     56, "error reading path for tracer 1:\nneed a key word \"path = xxxx\""},
    {"GridextWithoutWord",
     Section("1", "Cl " + kPlain +
                      " min_conc = 0 soilini = 1 gwini = 2 statcode = 1 gridcode = 2 path = p "
                      "statext = s max_conc = 1 g/l gridext = \n"),
     56, "error reading gridext for tracer 1!"},
    {"CountLargerThanLines", Section("2", "Cl " + kPlain + kKeys + "\n[special_output]\n0\n"), 56,
     "error reading parameters for tracer 2:\n need a key word \"radioactive\" or \"non_radioactive\"\n(may "
     "be, "
     "the number of tracers (2) is wrong?"},
    {"FileEndsBeforeTracerLine", Section("2", "Cl " + kPlain + kKeys + "\n"), 56,
     "error reading parameters for tracer 2:\nthe control file ends before the line of this tracer"},
    {"SectionMissing", "[model_time]\n0\n", 17, "[substance_transport]; (EOF)not found!"},
    {"CountUnreadable", Section("many", ""), 17, " number of tracers in ; tracer_ininot found!"},
};

class TracerErrorTable : public ::testing::TestWithParam<TracerErrorCase>
{
};

// A failure hands out nothing, not even the tracers read before it: in FileEndsBeforeTracerLine
// the first line is good, yet the count is 0 and the table null. Callers can therefore rely on
// count and table agreeing after an error. The control file must be closed on each of these paths
// too.
TEST_P(TracerErrorTable, CodeMessageAndNoTable)
{
    const TracerErrorCase& c = GetParam();
    Reading r(c.text);
    EXPECT_EQ(r.err, c.code);
    EXPECT_TRUE(r.Logged(c.message)) << r.log.Screen();
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.table, nullptr);
    EXPECT_EQ(r.tracer->controlFile, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, TracerErrorTable, ::testing::ValuesIn(kTracerErrors),
                         [](const ::testing::TestParamInfo<TracerErrorCase>& info)
                         { return info.param.name; });

// The tracer line given here is valid, so the missing progress message shows that the limit of 9
// is checked on the count alone, before a line is read.
TEST(TracerTable, TenTracersStopBeforeAnyLine)
{
    Reading r(Section("10", "Cl " + kPlain + kKeys + "\n"));
    EXPECT_EQ(r.err, 58);
    EXPECT_FALSE(r.Logged("reading parameters for tracer"));
}

// Builds the objects by hand because Reading would write the control file first.
TEST(TracerTable, MissingControlFileGives28)
{
    ScratchDir dir;
    CapturedLog log(dir);
    int err = -1, count = -1;
    tracer_info* table = nullptr;
    // File only forms the path inside the scratch folder; nothing is written there, so opening it
    // has to fail.
    const std::string path = dir.File("absent.$$$");
    tracer_ini_class t(err, log.log.get(), ControlFileSetup(path), count, table);
    EXPECT_EQ(err, 28);
    EXPECT_NE(log.Screen().find("error opening " + path), std::string::npos);
}
}  // namespace
