// "[ExternalCoupling]": settings, binding, reading the external grids and the
// output for the external model, on the small catchment of staged_catchment.h.
#include <gtest/gtest.h>

#include <filesystem>

#include "staged_catchment.h"

using stagedtest::Catchment;
using stagedtest::ControlParts;
using stagedtest::Filled;
using stagedtest::Grid;
using stagedtest::N;
using stagedtest::Rows;

namespace
{
// The pieces of an [ExternalCoupling] section, with defaults that together pass the set-up; a test
// overwrites just the pieces it is about. The reads, writes and stats pieces begin with the number
// of their entries. That number must match what follows, because the next setting is read straight
// after the last entry.
struct SectionParts
{
    // 1 switches the coupling on. 0 ends the reading of the section at once, while 2 still has the
    // entries read and bound but leaves the coupling off.
    std::string mode = "1";
    // The first character of the line is the value, so a leading blank is an error; the word after
    // it is a remark.
    std::string interval = "D interval";
    // An entry is the file name, the internal grid name, the fill code and the rename code. Rename
    // code 0 deletes the file once it has been read.
    std::string reads = "1\next_gw.asc GWTableExtern 0 0\n";
    std::string writes = "1\nrech_out.asc recharge Sum\n";
    std::string stats = "0\n";
    // The first word of each line is the value and the rest a remark, so the content written for
    // the external model is "GO" and not "GO content".
    std::string tail = "inform.sem semaphore name\nGO content\n";
};

// Joins the pieces in the order in which the settings are read. The mode and interval pieces get
// their line end here, while the other four must bring their own, or the next setting would
// continue on the same line. The fixed values sync.sem, 50 and 60 are the ones that
// AllValuesEntriesSharingAndSpanningLines looks for.
std::string CouplingSection(const SectionParts& p)
{
    return "[ExternalCoupling]\n" + p.mode + " mode\nsync.sem synchronisation file\n50 ticks\n" + p.interval +
           "\n60 external step\n" + p.reads + p.writes + p.stats + p.tail;
}

// Internal grids for the exchange: "GWTableExtern" (0) and "recharge" (1).
ControlParts Parts(const std::string& section, const std::string& inputDirectory = "")
{
    ControlParts parts;
    // The recharge grid starts at 1 in its valid cells, and EveryStepWritten counts on that: three
    // writes without a change to the grid must give a running total of 3.
    parts.standardGrids = {"gw GWTableExtern fillcode = 0 readcode = 0 defaultValue = 0",
                           "rech recharge fillcode = 0 readcode = 0 defaultValue = 1"};
    parts.extra = section;
    parts.inputDirectory = inputDirectory;
    return parts;
}

// Published statistics records of two tables (kinds 2 and 1) of the driver.
struct PublishedTables
{
    // The records filled by Publish point into these vectors and strings without owning them. The
    // object therefore has to stay alive, and its vectors must not be resized, as long as the
    // records are in use.
    PublishedTables()
    {
        zones = {0, 2, 4, 6, 8};  // entries 1 .. 3 zones, 4 the total
        total = {0, 5, 0};        // entry 1 the total
        // Codes of the zones in entries 1 to 3. They open the lines of a statistics file, as in
        // "3\t6" for the first zone.
        zoneCodes = {0, 3, 7, 12, 0};
        totalCodes = {0, 0, 0};
        // The accumulators start at zero and are as long as their value arrays, since an entry has
        // the same index in both.
        zonesAcc.assign(5, 0.0);
        totalAcc.assign(3, 0.0);
    }
    // Points record r at the zonal or the total table. The lines expected in a statistics file are
    // entries 1 to count - 1: a count of 4 gives the three zones without the total in entry 4, and
    // a count of 2 gives entry 1 alone.
    void Publish(StatisticsRecord& r, bool zonal)
    {
        r.count = zonal ? 4 : 2;
        r.values = zonal ? zones.data() : total.data();
        r.accumulator = zonal ? zonesAcc.data() : totalAcc.data();
        r.codes = zonal ? zoneCodes.data() : totalCodes.data();
        r.name = zonal ? &zonalName : &totalName;
    }
    std::vector<double> zones, total, zonesAcc, totalAcc;
    std::vector<int> zoneCodes, totalCodes;
    // The settings ask for soil_moisture although the title has a blank there: an underscore in
    // the setting also matches a blank in the title.
    std::string zonalName = "soil moisture_submodel:unsatzon model";
    std::string totalName = "percolation_submodel:unsatzon model";
};

using CouplingCatchment = Catchment<>;

// ---- settings -----------------------------------------------------------------------

TEST(CouplingSettings, WithoutSectionCouplingIsOff)
{
    CouplingCatchment f(Parts(""));
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    EXPECT_FALSE(f.config->IsCouplingActive());
    EXPECT_EQ(f.config->GetCouplingWaitInterval(), 100);
    EXPECT_EQ(f.config->GetCouplingInterval(), 'I');
    EXPECT_EQ(f.config->HasExternalGWTable(), 0);
    // With no entries there is nothing to look up, so binding succeeds although no record has been
    // published.
    EXPECT_EQ(configtest::CodeOf([&] { f.config->BindExternalGrids(f.records.data(), 200); }), 0);
    EXPECT_EQ(f.config->controlFile, nullptr);
}

TEST(CouplingSettings, ModeZeroReadsNothingElse)
{
    // The line after the mode holds neither ticks nor an interval, so a set-up that read on would
    // stop with an error. The wait interval checked below is still the default of 100.
    CouplingCatchment f(Parts("[ExternalCoupling]\n0 off\nnothing useful follows\n"));
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    EXPECT_FALSE(f.config->IsCouplingActive());
    EXPECT_EQ(f.config->GetCouplingWaitInterval(), 100);
}

TEST(CouplingSettings, AllValuesEntriesSharingAndSpanningLines)
{
    SectionParts p;
    p.interval = "H hourly";
    // Entries are read word by word, not line by line. The first one ends with the codes 1 and 0,
    // and b.asc already begins the second, whose name follows on the next line and whose codes 0
    // and 2 stand on the third. What is left of that last line is skipped, so the count of the
    // write entries is found at the start of a line.
    p.reads = "2\na.asc GWTableExtern 1 0 b.asc\nrecharge\n0 2 rest of the line\n";
    p.writes = "1\nout.asc recharge SumTotal_DM\n";
    p.stats = "1 statistics\nst.txt soil_moisture Mean\n";
    CouplingCatchment f(Parts(CouplingSection(p)));
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    const CouplingSettings& s = f.config->coupling.Settings();
    EXPECT_TRUE(f.config->IsCouplingActive());
    EXPECT_EQ(f.config->GetSemaphoreFileName(), "sync.sem");
    EXPECT_EQ(f.config->GetCouplingWaitInterval(), 50);
    EXPECT_EQ(f.config->GetCouplingInterval(), 'H');
    EXPECT_EQ(f.config->GetExternalTimeStep(), 60);
    ASSERT_EQ(s.readGrids.size(), 2u);
    EXPECT_EQ(s.readGrids[0].fillCode, 1);
    EXPECT_EQ(s.readGrids[1].fileName, "b.asc");
    EXPECT_EQ(s.readGrids[1].entity, "recharge");
    EXPECT_EQ(s.readGrids[1].renameCode, 2);
    ASSERT_EQ(s.writeGrids.size(), 1u);
    EXPECT_EQ(s.writeGrids[0].writeCode, "SumTotal_DM");
    // A summing code needs an accumulator, and it exists as soon as the set-up is done, before any
    // binding. An entry with the code Current has none, see GridWriteCodes.
    EXPECT_NE(s.writeGrids[0].accumulator, nullptr);
    ASSERT_EQ(s.statistics.size(), 1u);
    EXPECT_EQ(s.statistics[0].entity, "soil_moisture");
    EXPECT_EQ(f.config->GetInformFileName(), "inform.sem");
    EXPECT_EQ(f.config->GetInformFileContent(), "GO");
    // A read entry for GWTableExtern turns this on; without the section it is 0.
    EXPECT_EQ(f.config->HasExternalGWTable(), 1);
}

// Codes written as whole real numbers are those integers.
TEST(CouplingSettings, CodesWrittenAsWholeRealsAreTaken)
{
    SectionParts p;
    p.mode = "1.0";
    // 2e0 is 2 times 10 to the power 0, thus 2, and 1.0 has no fraction. By contrast 0.5 and 0x1
    // are refused, see kSettingErrors.
    p.reads = "1\na.asc GWTableExtern 1.0 2e0\n";
    CouplingCatchment f(Parts(CouplingSection(p)));
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    const CouplingSettings& s = f.config->coupling.Settings();
    EXPECT_TRUE(f.config->IsCouplingActive());
    ASSERT_EQ(s.readGrids.size(), 1u);
    EXPECT_EQ(s.readGrids[0].fillCode, 1);
    EXPECT_EQ(s.readGrids[0].renameCode, 2);
}

struct SettingErrorCase
{
    const char* name;
    SectionParts parts;
    int code;
    // A piece of the expected log text. It can be the whole message or just its distinctive part,
    // as for the two interval cases, where one row spells the text out and the other gives its
    // beginning.
    const char* message;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const SettingErrorCase& c, std::ostream* os) { *os << c.name; }

// Applies one change to the default pieces, so a case differs from a valid section in nothing but
// that change. The parameter is a plain function pointer, so the lambdas passed here must not
// capture anything.
SectionParts With(void (*change)(SectionParts&))
{
    SectionParts p;
    change(p);
    return p;
}

// Errors found while the section is read. The code depends on the fault as well as on the setting:
// 0x1 as a fill code gives 10, but 4294967297 as a rename code gives 17. That number is 2^32 + 1
// and would become the valid code 1 if it were cut to 32 bits. In StepMissing the word "none"
// takes the line where the external time step is expected, and in ReadEntryShort the "x" of the
// next line lands in the place of the rename code.
const SettingErrorCase kSettingErrors[] = {
    {"IntervalLineBeginsWithBlank", With([](SectionParts& p) { p.interval = " D"; }), 10,
     "-----------------error------------\nerror reading Coupling Mode (I, H, D, M or Y) for external gw "
     "table "
     "grid defaults\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter "
     "block\n"},
    {"IntervalUnknown", With([](SectionParts& p) { p.interval = "W weekly"; }), 10,
     "error reading Coupling Mode"},
    {"ReadEntryShort", With([](SectionParts& p) { p.reads = "1\na.asc GWTableExtern 0\nx\n"; }), 10,
     "error reading external (read) grid name/entity/fill code/rename code defaults"},
    {"WriteEntryShort",
     With(
         [](SectionParts& p)
         {
             // The text must end right after the count. Since entries may span lines, the words of
             // the statistics and the tail would otherwise be taken as the file name, grid name
             // and write code of this entry.
             p.writes = "1\n";
             p.stats = "";
             p.tail = "";
         }),
     10, "error reading external (write) grid name/entity/Writecodedefaults"},
    {"StatEntryShort",
     With(
         [](SectionParts& p)
         {
             p.stats = "1\n";
             // Without this the line "inform.sem semaphore name" would supply exactly the three
             // words that a statistics entry needs, and no error would arise here.
             p.tail = "";
         }),
     10, "error reading external (write) Statfile name/entity/writecodedefaults"},
    // the codes of an entry are whole numbers: before, "0x1" was read as the
    // fill code 0 and "x1" as the rename code, and "0.5" as 0 and ".5"
    {"FillCodeInHexadecimal", With([](SectionParts& p) { p.reads = "1\na.asc GWTableExtern 0x1 0\n"; }), 10,
     "error in control file, fill code of external (read) grid 1 in [ExternalCoupling]: 0x1 is not an "
     "integer: the number 0 runs on into \"x1\"; the setting takes a whole number, such as 2, 2.0 or 2e0"},
    {"RenameCodeWithAFraction", With([](SectionParts& p) { p.reads = "1\na.asc GWTableExtern 0 0.5\n"; }), 10,
     "rename code of external (read) grid 1 in [ExternalCoupling]: 0.5 is the real number 0.5, not an "
     "integer"},
    {"RenameCodeBeyondInt", With([](SectionParts& p) { p.reads = "1\na.asc GWTableExtern 0 4294967297\n"; }),
     17,
     "rename code of external (read) grid 1 in [ExternalCoupling]: 4294967297 is outside -2147483648 .. "
     "2147483647"},
    {"ModeWithAFraction", With([](SectionParts& p) { p.mode = "1.5"; }), 17,
     "Coupling mode: 1.5 is the real number 1.5, not an integer"},
    {"ModeRunningOnIntoLetters", With([](SectionParts& p) { p.mode = "1x"; }), 17,
     "Coupling mode: 1x is not an integer: the number 1 runs on into \"x\""},
    {"StepMissing", With([](SectionParts& p) { p.interval = "D\nnone"; }), 17,
     "the external model's timestep in minutes "},
    {"SemaphoreContentMissing", With([](SectionParts& p) { p.tail = "inform.sem\n"; }), 17,
     "semaphore Content for informing the external model "},
};

class CouplingSettingErrors : public ::testing::TestWithParam<SettingErrorCase>
{
};

TEST_P(CouplingSettingErrors, StopTheSetUp)
{
    const SettingErrorCase& c = GetParam();
    CouplingCatchment f(Parts(CouplingSection(c.parts)));
    // The set-up hands its error back as the return value of Run; errors of later calls on the
    // configuration are caught through CodeOf instead.
    EXPECT_EQ(f.Run(), c.code);
    EXPECT_TRUE(f.Logged(c.message)) << f.log.Screen();
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, so the case names must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, CouplingSettingErrors, ::testing::ValuesIn(kSettingErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- binding ----------------------------------------------------------------------------

struct BindErrorCase
{
    const char* name;
    SectionParts parts;
    // Expected from BindExternalGrids. The set-up before it has to succeed, because the section is
    // well formed and just a name in it is unknown.
    int code;
    const char* message;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const BindErrorCase& c, std::ostream* os) { *os << c.name; }

// The code tells which list holds the unknown name: 1003 for read grids, 1004 for write grids,
// 1005 for statistics. "Recharge" fails although "recharge" exists, as upper and lower case are
// distinct.
const BindErrorCase kBindErrors[] = {
    {"ReadEntityMissing", With([](SectionParts& p) { p.reads = "1\nx.asc nothere 0 0\n"; }), 1003,
     "error looking for internal grid to read from x.asc, with internal name \"nothere\""},
    {"WriteEntityMissing", With([](SectionParts& p) { p.writes = "1\ny.asc Recharge Sum\n"; }), 1004,
     "error looking for internal grid to write to y.asc with internal name \"Recharge\"\npossible reason"},
    {"StatisticMissing", With([](SectionParts& p) { p.stats = "1\ns.txt evaporation Sum\n"; }), 1005,
     "error looking for zonal statistic with internal name \"evaporation\""},
    // mode 2 reads and binds everything without coupling
    {"InactiveModeStillBinds",
     With(
         [](SectionParts& p)
         {
             p.mode = "2";
             p.reads = "1\nx.asc nothere 0 0\n";
         }),
     1003, "nothere"},
};

class CouplingBindErrors : public ::testing::TestWithParam<BindErrorCase>
{
};

TEST_P(CouplingBindErrors, StopWithTheirCode)
{
    const BindErrorCase& c = GetParam();
    CouplingCatchment f(Parts(CouplingSection(c.parts)));
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    // Matters for the row with mode 2, where the coupling must be off and binding must still fail.
    // For the other rows the condition is false from the start.
    EXPECT_FALSE(c.parts.mode == "2" && f.config->IsCouplingActive());
    PublishedTables tables;
    // Soil moisture is the one title on offer, so a search for evaporation finds no record.
    tables.Publish(f.records[0], true);
    EXPECT_EQ(configtest::CodeOf([&] { f.config->BindExternalGrids(f.records.data(), 200); }), c.code);
    EXPECT_TRUE(f.Logged(c.message)) << f.log.Screen();
}

INSTANTIATE_TEST_SUITE_P(Cases, CouplingBindErrors, ::testing::ValuesIn(kBindErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// Binds the two statistics in both orders of the settings, so the second search cannot rely on
// where the first one ended: percolation lies in front of soil moisture in the records, whichever
// entry asks first.
TEST(CouplingBinding, StatisticsFindRecordsByTitleInEitherOrder)
{
    for (const bool zonalFirst : {true, false})
    {
        SectionParts p;
        p.stats = zonalFirst ? "2\nz.txt soil_moisture Sum\nt.txt percolation Sum\n"
                             : "2\nt.txt percolation Sum\nz.txt soil_moisture Sum\n";
        CouplingCatchment f(Parts(CouplingSection(p)));
        ASSERT_EQ(f.Run(), 0) << f.log.Screen();
        PublishedTables tables;
        tables.Publish(f.records[0], false);  // percolation in record 0
        // Records 0 to 2 share one title and the same arrays, so the check on the total below
        // holds whichever of them is taken.
        for (int i = 1; i <= 2; ++i) tables.Publish(f.records[i], false);
        tables.Publish(f.records[3], true);  // soil moisture in record 3
        ASSERT_EQ(configtest::CodeOf([&] { f.config->BindExternalGrids(f.records.data(), 200); }), 0)
            << f.log.Screen();
        const auto& stats = f.config->coupling.Settings().statistics;
        const ExternalStatistic& zonal = stats[zonalFirst ? 0 : 1];
        const ExternalStatistic& total = stats[zonalFirst ? 1 : 0];
        // Compares addresses, not numbers: the bound entry must refer to the arrays of the table
        // itself, so that later steps see their current values.
        EXPECT_EQ(zonal.record.values, tables.zones.data());
        EXPECT_EQ(total.record.values, tables.total.data());
        EXPECT_EQ(f.records[3].values, tables.zones.data()) << "the table itself is unchanged";
    }
}

// ---- reading the external grids --------------------------------------------------------------

struct RenameCase
{
    const char* name;
    // 1 renames the file after reading, 0 deletes it, and 2 leaves it in place.
    int renameCode;
    // Put directly in front of the file name, so it has to end with a slash unless it is empty.
    const char* inputDirectory;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.name; }

class ExternalGridReading : public ::testing::TestWithParam<RenameCase>
{
};

TEST_P(ExternalGridReading, ReadThenRenameDeleteOrKeep)
{
    const RenameCase& c = GetParam();
    SectionParts p;
    p.reads = "1\next_gw.asc GWTableExtern 0 " + std::to_string(c.renameCode) + "\n";
    CouplingCatchment f(Parts(CouplingSection(p), c.inputDirectory));
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    ASSERT_EQ(configtest::CodeOf([&] { f.config->BindExternalGrids(f.records.data(), 200); }), 0);

    // the external model drops its grid (in the input directory) and the synchronisation file
    const std::string dir = c.inputDirectory;
    std::filesystem::create_directories(f.dir.File("in"));
    f.dir.Write(dir + "ext_gw.asc", Grid(Filled(-2.5)));
    // The synchronisation file lies outside the input directory even when the grid lies inside it.
    f.dir.Write("sync.sem", "ready\n");
    ASSERT_EQ(configtest::CodeOf(
                  [&] {
                      // The fields of StepDate are hour, day, month and year: {6, 1, 5, 2001}
                      // becomes 2001_05_01_06 in the new file name.
                      f.config->ReadExternalGrids(StepDate{6, 1, 5, 2001});
                  }),
              0)
        << f.log.Screen();

    EXPECT_EQ(f.Values(f.Data("GWTableExtern")), Filled(-2.5));
    // Reading also removes the synchronisation file, whatever the rename code says about the grid.
    EXPECT_FALSE(f.Exists("sync.sem"));
    const bool kept = f.Exists(dir + "ext_gw.asc");
    std::vector<std::string> renamed;
    // The new name ends in a number that the test does not know in advance, so it counts the files
    // that begin with the known part. The search covers the directory of the grid, where a renamed
    // file has to stay.
    for (const auto& e : std::filesystem::directory_iterator(f.dir.File(dir.empty() ? "." : dir)))
        if (e.path().filename().string().rfind("ext_gw.asc_2001_05_01_06_", 0) == 0)
            renamed.push_back(e.path().filename().string());
    EXPECT_EQ(kept, c.renameCode != 0 && c.renameCode != 1);
    EXPECT_EQ(renamed.size(), c.renameCode == 1 ? 1u : 0u);
}

const RenameCase kRenameCases[] = {
    {"Rename", 1, ""},
    {"Delete", 0, ""},
    {"Keep", 2, ""},
    {"RenameInInputDirectory", 1, "in/"},
    {"DeleteInInputDirectory", 0, "in/"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExternalGridReading, ::testing::ValuesIn(kRenameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExternalGridReadingErrors, MissingSynchronisationFileAfterReading)
{
    CouplingCatchment f(Parts(CouplingSection(SectionParts())));
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    f.config->BindExternalGrids(f.records.data(), 200);
    // The grid is present and readable, so the one thing missing is sync.sem, and the call fails
    // when it tries to delete it.
    f.dir.Write("ext_gw.asc", Grid(Filled(1)));
    EXPECT_EQ(configtest::CodeOf([&] { f.config->ReadExternalGrids(StepDate{6, 1, 5, 2001}); }), 1001);
    EXPECT_TRUE(f.Logged("error deleting semaphore file sync.sem"));
}

// ---- output for the external model ---------------------------------------------------------------

// Three steps with the internal grid at 1, 2 and 6, the third a write step.
TEST(ExternalOutput, GridWriteCodes)
{
    struct Case
    {
        const char* code;
        double written;    // at cell (2, 2) of the written grid
        // -1 stands for a write code that has no accumulator at all.
        double afterward;  // accumulator after the write
    };
    // Mean is (1 + 2 + 6) / 3 = 3 and Sum is 1 + 2 + 6 = 9, and both start again from 0. SumTotal
    // expects 6, the value of the write step alone, without the 1 and 2 of the accumulating steps,
    // and it keeps that sum. Current is the last grid.
    const Case cases[] = {{"Mean", 3, 0}, {"Sum", 9, 0}, {"SumTotal", 6, 6}, {"Current", 6, -1}};
    for (const Case& c : cases)
    {
        SectionParts p;
        p.writes = std::string("1\nout_grid.asc recharge ") + c.code + "\n";
        CouplingCatchment f(Parts(CouplingSection(p)));
        ASSERT_EQ(f.Run(), 0) << f.log.Screen();
        f.config->BindExternalGrids(f.records.data(), 200);
        double** recharge = f.Data("recharge");
        const double values[] = {1, 2, 6};
        for (int step = 0; step < 3; ++step)
        {
            // Nodata cells are left alone, so that cell (1, 1) can show below that they stay
            // nodata in the accumulator and in the written grid.
            for (int r = 1; r <= 4; ++r)
                for (int col = 1; col <= 5; ++col)
                    if (recharge[r][col] != N) recharge[r][col] = values[step];
            // WriteExternalData adds the current step itself before it writes. An additional
            // AccumulateExternalStats in the write step would count the value 6 twice.
            if (step < 2)
                f.config->AccumulateExternalStats();
            else
                f.config->WriteExternalData(StepDate{0, 1, 5, 2001}, false, false, false);
        }
        const std::string text = configtest::ReadFile(f.dir.File("out/out_grid.asc"));
        ASSERT_FALSE(text.empty()) << c.code;
        double** written = nullptr;
        f.config->ReadGrid("out/out_grid.asc", &written, 0, true, false, 0, false, true);
        EXPECT_DOUBLE_EQ(written[2][2], c.written) << c.code;
        EXPECT_EQ(written[1][1], N) << c.code;
        // ReadGrid has allocated the matrix for the caller, who must free it with the same bounds,
        // rows 1 to 4 and columns 1 to 5.
        f.config->FreeMatrix(written, 1, 4, 1, 5);
        double** acc = f.config->coupling.Settings().writeGrids[0].accumulator;
        if (c.afterward >= 0)
        {
            ASSERT_NE(acc, nullptr);
            EXPECT_DOUBLE_EQ(acc[2][2], c.afterward) << c.code;
            EXPECT_EQ(acc[1][1], N) << c.code;
        }
        else
        {
            EXPECT_EQ(acc, nullptr);
        }
        // The write starts a new interval for every code tested, including SumTotal, which keeps
        // its sum. Otherwise the next mean would be divided by too many steps.
        EXPECT_EQ(f.config->coupling.Settings().stepCount, 0);
    }
}

// With interval I every step writes: "Sum" and "Mean" equal the current grid,
// "SumTotal" is the running total.
TEST(ExternalOutput, EveryStepWritten)
{
    SectionParts p;
    p.interval = "I";
    p.writes = "3\nsum.asc recharge Sum\nmean.asc recharge Mean\ntotal.asc recharge SumTotal\n";
    CouplingCatchment f(Parts(CouplingSection(p)));
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    f.config->BindExternalGrids(f.records.data(), 200);
    // No accumulating call is needed, as each write is a complete interval of one step. The files
    // are overwritten, so the last step is what remains to be read.
    for (int step = 1; step <= 3; ++step)
        f.config->WriteExternalData(StepDate{0, 1, 5, 2001}, false, false, false);
    const auto cell = [&](const char* name)
    {
        double** g = nullptr;
        f.config->ReadGrid(std::string("out/") + name, &g, 0, true, false, 0, false, true);
        const double v = g[2][2];
        f.config->FreeMatrix(g, 1, 4, 1, 5);
        return v;
    };
    EXPECT_DOUBLE_EQ(cell("sum.asc"), 1);
    EXPECT_DOUBLE_EQ(cell("mean.asc"), 1);
    // Three writes of the value 1 add up to 3, while Sum and Mean have been reset after each
    // write.
    EXPECT_DOUBLE_EQ(cell("total.asc"), 3);
}

TEST(ExternalOutput, EndOfPeriodCopiesByCode)
{
    SectionParts p;
    // The directory is part of the file name here: the end-of-period text has to go between "sub/"
    // and "dm.asc", not in front of the whole path.
    p.writes = "2\nsub/dm.asc recharge SumTotal_DM\nsub/y.asc recharge SumTotal_Y\n";
    CouplingCatchment f(Parts(CouplingSection(p)));
    std::filesystem::create_directories(f.dir.File("out/sub"));
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    f.config->BindExternalGrids(f.records.data(), 200);
    // Day, month and year all end with this step, so the letters after the underscore in the write
    // code alone decide which copies appear.
    f.config->WriteExternalData(StepDate{0, 31, 12, 2001}, true, true, true);
    EXPECT_TRUE(f.Exists("out/sub/SumTotal_EndOf_Day_2001_12_31_dm.asc"));
    EXPECT_TRUE(f.Exists("out/sub/SumTotal_EndOf_Month_2001_12_dm.asc"));
    EXPECT_FALSE(f.Exists("out/sub/SumTotal_EndOf_Year_2001_dm.asc"));
    EXPECT_TRUE(f.Exists("out/sub/SumTotal_EndOf_Year_2001_y.asc"));
    EXPECT_FALSE(f.Exists("out/sub/SumTotal_EndOf_Day_2001_12_31_y.asc"));
}

TEST(ExternalOutput, StatisticsFiles)
{
    SectionParts p;
    // Sum must come before Mean here, because the numbers expected below depend on the order in
    // which the two use their common accumulator.
    p.stats =
        "4\nsum.txt soil_moisture Sum\nmean.txt soil_moisture Mean\ntotal.txt percolation SumTotal_DMY\n"
        "now.txt percolation Now\n";
    CouplingCatchment f(Parts(CouplingSection(p)));
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    PublishedTables tables;
    tables.Publish(f.records[0], true);
    tables.Publish(f.records[1], false);
    f.config->BindExternalGrids(f.records.data(), 200);

    f.config->AccumulateExternalStats();  // both tables' accumulators take the values once
    f.config->WriteExternalData(StepDate{0, 1, 5, 2001}, false, false, false);
    // "Sum" and "Mean" of the same table share its accumulator: both added the
    // values at the accumulating step; "Sum" takes them and resets it
    EXPECT_EQ(configtest::ReadFile(f.dir.File("sum.txt")),
              "soil moisture_submodel:unsatzon model; 3 zones\n3\t6\n7\t12\n12\t18\n");
    // For zone 3 with the value 2, the accumulating step adds 2 for each of the two entries,
    // giving 4. Sum adds 2 more, writes 6 and resets to 0. Mean then adds 2 and divides by two
    // steps, which leaves 1.
    EXPECT_EQ(configtest::ReadFile(f.dir.File("mean.txt")),
              "soil moisture_submodel:unsatzon model; 3 zones\n3\t1\n7\t2\n12\t3\n");
    // The value 5 is added once in the accumulating step and once in the write, giving 10. The
    // title says 3 zones although this table has a single line, with code 0.
    EXPECT_EQ(configtest::ReadFile(f.dir.File("total.txt")),
              "percolation_submodel:unsatzon model; 3 zones\n0\t10\n");
    EXPECT_EQ(configtest::ReadFile(f.dir.File("now.txt")),
              "percolation_submodel:unsatzon model; 3 zones\n0\t5\n");
    EXPECT_DOUBLE_EQ(tables.totalAcc[1], 10) << "SumTotal keeps its accumulator";
}

// A statistics file that cannot be created is reported, and the run goes on.
TEST(ExternalOutput, UncreatableStatisticsFileIsAnError)
{
    SectionParts p;
    // The directory is not created anywhere in the test, so opening the file for writing fails.
    p.stats = "1\nno_such_dir/st.txt soil_moisture Sum\n";
    CouplingCatchment f(Parts(CouplingSection(p)));
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    PublishedTables tables;
    tables.Publish(f.records[0], true);
    f.config->BindExternalGrids(f.records.data(), 200);
    EXPECT_EQ(configtest::CodeOf(
                  [&] {
                      f.config->WriteExternalData(StepDate{0, 1, 5, 2001}, false, false, false);
                  }),
              0);
    EXPECT_TRUE(f.Logged("statistics file for the external model cannot be created: no_such_dir/st.txt"))
        << f.log.Screen();
    // written as an ERROR (level 1) to the diagnostics file
    const std::string diagnostics = configtest::ReadFile(f.dir.File("diag.xml"));
    EXPECT_NE(diagnostics.find("level=\"1\" description= \"statistics file for the external model"),
              std::string::npos)
        << diagnostics;
}

// ---- names ---------------------------------------------------------------------------------------

TEST(CouplingNames, EndOfPeriodRenamedAndTitle)
{
    // Both kinds of slash separate directories, and the text is inserted after the last one of
    // either kind.
    EXPECT_EQ(EndOfPeriodFileName("a/b\\c/g.asc", CouplingPeriod::Day, StepDate{0, 1, 5, 2001}),
              "a/b\\c/SumTotal_EndOf_Day_2001_05_01_g.asc");
    EXPECT_EQ(EndOfPeriodFileName("g", CouplingPeriod::Month, StepDate{0, 1, 5, 2001}),
              "SumTotal_EndOf_Month_2001_05_g");
    EXPECT_EQ(EndOfPeriodFileName("d\\g", CouplingPeriod::Year, StepDate{0, 1, 5, 2001}),
              "d\\SumTotal_EndOf_Year_2001_g");
    // The hour and the number passed last are appended after the date; day, month and hour are
    // padded to two digits.
    EXPECT_EQ(RenamedExternalGridName("g", StepDate{6, 1, 5, 2001}, 1234), "g_2001_05_01_06_1234");
    EXPECT_EQ(ExternalStatisticTitle("q_submodel:m", 3), "q_submodel:m; 3 zones");
    // A title of 120 characters is cut to its first 100, followed by three dots and a different
    // word after the count.
    const std::string longTitle(120, 'x');
    EXPECT_EQ(ExternalStatisticTitle(longTitle, 3), std::string(100, 'x') + "...; 3 Gebiete");
    // The wanted text may stand anywhere in the title, but upper and lower case must agree.
    EXPECT_TRUE(StatisticTitleMatches("soil moisture_submodel:x", "moisture_sub"));
    EXPECT_FALSE(StatisticTitleMatches("soil moisture_submodel:x", "Moisture"));
    EXPECT_TRUE(HasEndOfDayCopy("SumTotal_DMY"));
    EXPECT_TRUE(HasEndOfMonthCopy("SumTotal_DM"));
    EXPECT_TRUE(HasEndOfMonthCopy("SumTotal_MY"));
    // Each period needs its own letter after the underscore: D alone gives no monthly copy, and DM
    // no yearly one.
    EXPECT_FALSE(HasEndOfMonthCopy("SumTotal_D"));
    EXPECT_FALSE(HasEndOfYearCopy("SumTotal_DM"));
    EXPECT_TRUE(HasEndOfYearCopy("SumTotal_MY"));
}

}  // namespace
