// Grid table: "[zone_grid]", "[elevation_model]" and "[standard_grids]" with
// positional and key-style lines.
#include <gtest/gtest.h>

#include "config/defltuzr.h"
#include "config_access.h"
#include "config_test_util.h"

using configtest::CapturedLog;
using configtest::CodeOf;
using configtest::ScratchDir;

namespace
{
// Wraps the standard-grid text into a full control file. The argument must begin with the count
// line, since nothing is added between it and the "[standard_grids]" heading. The words behind
// zones.asc are part of the input: only the first word may end up as the file name.
std::string GridFile(const std::string& standardGrids)
{
    return "[zone_grid]\nzones.asc  the subbasins\n\n[elevation_model]\n/abs/dem.asc\n\n[standard_grids]\n" +
           standardGrids + "\n[variable_grids]\n0\n";
}

// Owns what one reading of the grid table needs, so each test starts with an empty store and its
// own log. Read() returns the code of the reading, and the tests then look at config, store and
// log directly.
struct GridTableFixture
{
    // The log is built from dir, so dir has to stay declared before it. The config is created in
    // the body, when the log and the store it gets pointers to already exist.
    GridTableFixture() : log(dir), store(kGridStoreSize)
    {
        config = std::make_unique<torvi_test::ConfigAccess<>>(err, log.log.get(), dir.File("run.ctl"),
                                                              nullptr, 0, 2, store.data());
    }
    // Writes the text as the control file, opens it and reads only the grid table. The result is 0
    // after a good reading and otherwise the code the reading stopped with, 17 or 12 in the cases
    // below.
    int Read(const std::string& text)
    {
        config->SetControlFilePath(dir.Write("run.ctl", text));
        // A fatal ASSERT is possible only in a function returning void, so a failed opening is
        // reported here and the reading is tried all the same.
        EXPECT_TRUE(config->OpenControlFile());
        return CodeOf([&] { config->ReadGridTable(); });
    }
    // Looks for a part of the log, so an expected message may be an excerpt.
    bool Logged(const std::string& text) const { return log.Screen().find(text) != std::string::npos; }

    ScratchDir dir;
    CapturedLog log;
    // The config holds a raw pointer to these entries: resizing the vector after the constructor
    // could leave it dangling.
    std::vector<GridStoreEntry> store;
    int err = -1;
    // Declared last and so destroyed first, while the log and the store it points to still live.
    std::unique_ptr<torvi_test::ConfigAccess<>> config;
};

// One standard-grid line and the settings expected from it. File name and label have no field,
// because the test takes them from the first two words of the line.
struct LineCase
{
    // Becomes part of the test name, so it must be unique and made of letters and digits.
    const char* name;
    std::string line;
    // True if no fill code stands right behind the label. A positional code keeps this false even
    // where a fillcode key replaces its value, as in "landuse 2 fillcode = 5".
    bool keyStyle;
    int fillCode, readCode;
    double defaultValue;
    int writeCode;
    // The same as the input file name unless the line has an outname key.
    const char* firstFileName;  // output name of the store entry
    const char* statFile;
    int statCode;
    // periodN and periodM are -1 and the unit is empty for a grid without periodicity.
    int periodN;
    const char* periodUnit;
    int periodM;
    bool persistent;
    // Stays 0 unless a periodic grid has persistent = 0: "persistent = 0 24" gives 24 with a
    // periodicity and has no effect without one.
    int duration;
};
// googletest finds this overload by argument-dependent lookup and prints the case name instead of
// the bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// The first row shows the defaults of a line with only a positional fill code: read code 1,
// default value 0, write code 0, no statistics, no period, persistent. The other rows differ from
// these where their line has a key for it.
const LineCase kLines[] = {
    {"PositionalWithNothingBehind", "landuse.asc landuse 1", false, 1, 1, 0.0, 0, "landuse.asc", "", 0, -1,
     "", -1, true, 0},
    {"KeyStyleCreatedGrid", "soil.asc soil_types fillcode = 2 readcode = 0 defaultValue = 3 writecode = 21",
     true, 2, 0, 3.0, 21, "soil.asc", "", 0, -1, "", -1, true, 0},
    {"PositionalFillCodeReplacedByKey", "lu.asc landuse 2 fillcode = 5", false, 5, 1, 0.0, 0, "lu.asc", "", 0,
     -1, "", -1, true, 0},
    {"KeysWithoutBlanksAndInAnyOrder", "a.asc a writecode=4 readcode=2 fillcode=3", true, 3, 2, 0.0, 4,
     "a.asc", "", 0, -1, "", -1, true, 0},
    {"PersistentWithoutPeriodicityHasNoEffect", "a.asc a 1 persistent = 0 24", false, 1, 1, 0.0, 0, "a.asc",
     "", 0, -1, "", -1, true, 0},
    {"PeriodicForLimitedSteps", "lai.asc lai fillcode = 1 periodicity = 1 M 1 persistent = 0 24", true, 1, 1,
     0.0, 0, "lai.asc", "", 0, 1, "M", 1, false, 24},
    {"PeriodicAndPersistent", "x.asc x 0 periodicity = 2 DAY 6", false, 0, 1, 0.0, 0, "x.asc", "", 0, 2,
     "DAY", 6, true, 0},
    {"OutputNameAndStatistics",
     "height.asc height 1 writecode = 1 outname = out/height.asc statfile = height.stat statcode = 5001",
     false, 1, 1, 0.0, 1, "out/height.asc", "height.stat", 5001, -1, "", -1, true, 0},
    {"UnreadableRealKeepsDefault", "a.asc a 1 defaultValue = none", false, 1, 1, 0.0, 0, "a.asc", "", 0, -1,
     "", -1, true, 0},
    // integers written as whole real numbers are taken as those integers
    {"IntegersWrittenAsWholeReals", "a.asc a 1.0 readcode = 0.0 writecode = 2e1 statcode = 2.001e3", false, 1,
     0, 0.0, 20, "a.asc", "", 2001, -1, "", -1, true, 0},
    {"PeriodicWithWholeReals", "a.asc a 1 periodicity = 1.0 M 2e0 persistent = 0.0 24.0", false, 1, 1, 0.0, 0,
     "a.asc", "", 0, 1, "M", 2, false, 24},
    // a persistent grid needs no duration: the next key is no duration
    {"PersistentWithoutDuration", "a.asc a 1 periodicity = 1 M 1 persistent = 1 writecode = 3", false, 1, 1,
     0.0, 3, "a.asc", "", 0, 1, "M", 1, true, 0},
    {"KeyValueEndingWithPunctuation", "a.asc a fillcode = 2; readcode = 0;", true, 2, 0, 0.0, 0, "a.asc", "",
     0, -1, "", -1, true, 0},
    {"NegativeDefaultValue", "t.asc t fillcode = 0 readcode = -1 defaultValue = -2.5", true, 0, -1, -2.5, 0,
     "t.asc", "", 0, -1, "", -1, true, 0},
};

class GridLineTable : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(GridLineTable, Settings)
{
    const LineCase& c = GetParam();
    GridTableFixture f;
    // Stops here on failure, since the entries below would hold no settings to compare.
    ASSERT_EQ(f.Read(GridFile("1\n" + c.line + "\n")), 0) << f.log.Screen();
    ASSERT_EQ(f.config->standardGridCount, 1);
    // Entries 1 and 2 belong to the zone grid and the elevation model, so the first standard grid
    // is entry 3 in both the table and the store.
    const GridTableEntry& g = f.config->gridTable[3];
    const GridStoreEntry& e = f.store[3];
    std::istringstream words(c.line);
    std::string fileName, label;
    words >> fileName >> label;
    EXPECT_EQ(g.fileName, fileName);
    EXPECT_EQ(e.fileName, fileName);
    EXPECT_EQ(e.shortName, label);
    EXPECT_EQ(g.keyStyle, c.keyStyle);
    EXPECT_EQ(g.fillCode, c.fillCode);
    EXPECT_EQ(g.readCode, c.readCode);
    EXPECT_DOUBLE_EQ(g.defaultValue, c.defaultValue);
    EXPECT_EQ(g.writeCode, c.writeCode);
    EXPECT_EQ(e.firstFileName, c.firstFileName);
    EXPECT_EQ(g.statFile, c.statFile);
    // The statistics file is kept in the table and in the store, and both have to agree.
    EXPECT_EQ(e.statisticsFileName, c.statFile);
    EXPECT_EQ(e.statisticsCode, c.statCode);
    EXPECT_EQ(g.periodN, c.periodN);
    EXPECT_EQ(g.periodUnit, c.periodUnit);
    EXPECT_EQ(g.periodM, c.periodM);
    EXPECT_EQ(g.IsPeriodic(), c.periodN > 0);
    EXPECT_EQ(g.persistent, c.persistent);
    EXPECT_EQ(g.persistDuration, c.duration);
    // These four start values do not depend on the line, so they are the same for every case.
    EXPECT_EQ(g.unitCount, 0);
    EXPECT_EQ(g.subUnitCount, 0);
    EXPECT_EQ(g.lastWatched, 9999);
    EXPECT_EQ(g.lastWatchedSecond, 9999);
}

INSTANTIATE_TEST_SUITE_P(Cases, GridLineTable, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(GridTable, ZoneGridElevationModelAndSeveralStandardGrids)
{
    GridTableFixture f;
    // Words behind the count are ignored, and the blank line uses up no grid: soil_types still has
    // to land in entry 4.
    const std::string grids =
        "3 standard grids\n"
        "landuse.asc landuse 1\n"
        "\n"
        "soil.asc soil_types fillcode = 1 readcode = 1 writecode = 0\n"
        "irr.asc irrigation_codes 0 readcode = 0 defaultValue = 1\n";
    ASSERT_EQ(f.Read(GridFile(grids)), 0) << f.log.Screen();
    EXPECT_EQ(f.store[1].fileName, "zones.asc");
    EXPECT_EQ(f.store[1].shortName, "[zone_grid]");
    EXPECT_EQ(f.store[2].fileName, "/abs/dem.asc");
    EXPECT_EQ(f.store[2].shortName, "[elevation_model]");
    EXPECT_EQ(f.config->standardGridCount, 3);
    EXPECT_EQ(f.store[3].shortName, "landuse");
    EXPECT_EQ(f.store[4].shortName, "soil_types");
    EXPECT_EQ(f.store[5].shortName, "irrigation_codes");
    EXPECT_EQ(f.config->gridTable[5].readCode, 0);
    EXPECT_DOUBLE_EQ(f.config->gridTable[5].defaultValue, 1.0);
    // Three grids fill entries 3 to 5, so 6 is the first free one.
    EXPECT_FALSE(f.store[6].InUse());
}

// A count of 0 is valid input: the two leading grids are stored and nothing follows them.
TEST(GridTable, NoStandardGrids)
{
    GridTableFixture f;
    ASSERT_EQ(f.Read(GridFile("0\n")), 0) << f.log.Screen();
    EXPECT_EQ(f.config->standardGridCount, 0);
    EXPECT_TRUE(f.store[2].InUse());
    EXPECT_FALSE(f.store[3].InUse());
}

struct GridErrorCase
{
    const char* name;
    // The whole control file, not just a grid line, so that a case can leave out a section or end
    // early.
    std::string text;
    const char* message;
};
void PrintTo(const GridErrorCase& c, std::ostream* os) { *os << c.name; }

// Messages are matched character by character, spacing included, so a reworded log text needs its
// row changed too. Grid numbers in them count from 1 within the section. In PeriodSubUnitMissing
// the periodicity takes three words, so the next key, persistent, is read as the third and
// rejected.
const GridErrorCase kGridErrors[] = {
    {"KeyStyleWithoutFillCode", GridFile("1\na.asc a readcode = 1\n"),
     "error in control file, \nerror reading the fillcode for standard grid 1 (found neither in old nor in "
     "new "
     "style standard grid definition) in\n; defaultsnot found!"},
    {"KeyStyleWithUnreadableFillCode", GridFile("1\na.asc a fillcode = x\n"),
     "fillcode of standard grid 1 (a) in [standard_grids]: x is not an integer; the setting takes a whole "
     "number"},
    // an integer word is a whole number, or the set-up stops naming the key
    // and the word: before, "readcode = 0.9" and "readcode = 0x1" were read
    // as 0 (the grid created from its default value instead of read), and
    // "readcode = yes" kept the default
    {"ReadCodeWithAFraction", GridFile("1\ntopo.asc topo_index 1 readcode = 0.9\n"),
     "error in control file, readcode of standard grid 1 (topo_index) in [standard_grids]: 0.9 is the real "
     "number 0.9, not an integer; the setting takes a whole number, such as 2, 2.0 or 2e0"},
    {"ReadCodeInHexadecimal", GridFile("1\na.asc a 1 readcode = 0x1\n"),
     "readcode of standard grid 1 (a) in [standard_grids]: 0x1 is not an integer: the number 0 runs on into "
     "\"x1\""},
    {"ReadCodeNotANumber", GridFile("1\na.asc a 1 readcode = yes\n"),
     "readcode of standard grid 1 (a) in [standard_grids]: yes is not an integer"},
    {"PositionalFillCodeWithAFraction", GridFile("1\na.asc a 1.5 readcode = 1\n"),
     "fill code of standard grid 1 (a) in [standard_grids]: 1.5 is the real number 1.5, not an integer"},
    {"WriteCodeRunningOnIntoLetters", GridFile("1\na.asc a 1 writecode = 3x\n"),
     "writecode of standard grid 1 (a) in [standard_grids]: 3x is not an integer"},
    {"StatCodeBeyondInt", GridFile("1\na.asc a 1 statfile = a.stat statcode = 99999999999\n"),
     "statcode of standard grid 1 (a) in [standard_grids]: 99999999999 is outside -2147483648 .. 2147483647"},
    {"PeriodWithAFraction", GridFile("1\na.asc a 1 periodicity = 1.5 M 1\n"),
     "periodicity of standard grid 1 (a) in [standard_grids]: 1.5 is the real number 1.5"},
    {"PeriodSubUnitMissing", GridFile("1\na.asc a 1 periodicity = 1 M persistent = 0 24\n"),
     "periodicity of standard grid 1 (a) in [standard_grids]: persistent is not an integer"},
    {"PersistentDurationWithAFraction", GridFile("1\na.asc a 1 periodicity = 1 M 1 persistent = 0 2.5\n"),
     "persistent of standard grid 1 (a) in [standard_grids]: 2.5 is the real number 2.5"},
    {"LineWithOneWord", GridFile("2\na.asc a 1\nlonely\n"),
     "error in control file, \nerror reading a grid name or identifier 2 in\n; defaultsnot found!"},
    {"FewerLinesThanTheCount",
     "[zone_grid]\nz.asc\n[elevation_model]\nd.asc\n[standard_grids]\n2\na.asc a 1\n",
     "error reading a grid name or identifier 2 in"},
    {"CountUnreadable", GridFile("some\n"), "couner/number of grids ; defaultsnot found!"},
    {"ZoneGridMissing", "[elevation_model]\nd.asc\n[standard_grids]\n0\n", "[zone_grid]; (EOF)not found!"},
    {"ElevationModelMissing", "[zone_grid]\nz.asc\n[standard_grids]\n0\n",
     "[elevation_model]; (EOF)not found!"},
    {"StandardGridsMissing", "[zone_grid]\nz.asc\n[elevation_model]\nd.asc\n",
     "[standard_grids]; (EOF)not found!"},
    {"ZoneGridNameMissing", "[zone_grid]\n", "error in control file,  Name for ; defaultsnot found!"},
};

class GridErrorTable : public ::testing::TestWithParam<GridErrorCase>
{
};

TEST_P(GridErrorTable, Stops17)
{
    const GridErrorCase& c = GetParam();
    GridTableFixture f;
    // Not fatal, so the message is still checked when the code differs.
    EXPECT_EQ(f.Read(c.text), 17);
    EXPECT_TRUE(f.Logged(c.message)) << f.log.Screen();
}

INSTANTIATE_TEST_SUITE_P(Cases, GridErrorTable, ::testing::ValuesIn(kGridErrors),
                         [](const ::testing::TestParamInfo<GridErrorCase>& info) { return info.param.name; });

// Standard grids start at entry 3, so 998 of them would reach entry 1000, one past the last index
// of a store of 1000. No grid lines follow the count, yet the code is 12 and not the 17 of a
// missing name: the room is checked before the missing line is noticed.
TEST(GridTable, MoreStandardGridsThanTheStoreHolds)
{
    GridTableFixture f;
    EXPECT_EQ(f.Read(GridFile("998\n")), 12);
    EXPECT_TRUE(f.Logged("no free grid in memory,(max. 1000)!"));
}
}  // namespace
