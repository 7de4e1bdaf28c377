// Land-use table: one-line and block entries, the "[landuse_table]" reader,
// the day of year, monthly and fix-point interpolation with altitude shift,
// the dynamic-phenology paths, the vegetation period and the n-factor, and
// the by-date operations from a parallel loop on one shared table.
#include <omp.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tables/landuse.h"
#include "tables_test_util.h"

// Interpolated values agree to rounding.
#define EXPECT_CLOSE(a, b) EXPECT_NEAR((a), (b), 1e-12)

namespace
{
using tablestest::TableTest;

// The example block of the land-use table documentation.
const char* const kGrassland =
    "2 grassland { method = VariableDayCount;\n"
    "   RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = 3.45;\n"
    "   JulDays = 1 120 200 366; Albedo = 0.25 0.25 0.25 0.25;\n"
    "   rsc = 80 80 80 80; LAI = 1 3 3 1; Z0 = 0.02 0.05 0.05 0.02;\n"
    "   VCF = 0.8 0.9 0.9 0.8; RootDepth = 0.3 0.4 0.4 0.3; AltDep = 0 0 0 0;\n"
    "}\n";

// One-line entry: code, name, albedo, 12 monthly rsc, 4 days, 4 LAI, 4 Z0,
// 4 VCF, 4 root depths, RootDist and HReduDry.
const char* const kMeadowLine =
    "5 meadow 0.2 10 20 30 40 50 60 70 80 90 100 110 120 100 150 250 330 1 2 3 4 "
    "0.01 0.02 0.03 0.04 0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 0.7 2.5\n";

// The values of a list divided by 10: shares where the list holds 0 .. 10.
std::string LanduseTenths(const std::string& values)
{
    std::istringstream in(values);
    std::string out;
    for (double v; in >> v;) out += (out.empty() ? "" : " ") + std::to_string(v / 10.0);
    return out;
}

// A block of method VariableDayCount with the given fix points, LAI and AltDep
// and further keys; albedo and vegetation cover (shares) are a tenth of the LAI.
std::string Block(int code, const std::string& method, const std::string& days, const std::string& lai,
                  const std::string& altDep, const std::string& extra = "")
{
    const std::string tenths = LanduseTenths(lai);
    return std::to_string(code) + " test { method = " + method +
           "; RootDist = 1; TReduWet = 0.9; HReduDry = 3; JulDays = " + days + "; Albedo = " + tenths +
           "; rsc = " + lai + "; LAI = " + lai + "; Z0 = " + lai + "; VCF = " + tenths +
           "; RootDepth = " + lai + "; AltDep = " + altDep + "; " + extra + "}\n";
}

class LanduseTest : public TableTest
{
protected:
    landuse_entry ParseBlock(const std::string& text, const std::string& method = "VariableDayCount")
    {
        landuse_entry e(1);
        ParseLanduseBlock(e, Log(), text, method);
        return e;
    }
    int BlockError(const std::string& text, const std::string& method)
    {
        return ErrorCode([&] { ParseBlock(text, method); });
    }
};

// ---------------------------------------------------------------------------
// day of year and monthly values

TEST_F(LanduseTest, DayOfYearUsesTheGregorianCalendar)
{
    landuse_entry e(1);
    struct Case
    {
        int day, month, year, expected;
    } cases[] = {{1, 3, 2000, 61},    {1, 3, 1900, 60},    {1, 3, 2004, 61}, {1, 3, 2001, 60},
                 {31, 12, 1900, 365}, {31, 12, 2000, 366}, {1, 1, 2001, 1},  {29, 2, 2004, 60}};
    for (const Case& c : cases)
        EXPECT_EQ(e.DayOfYear(c.day, c.month, c.year), c.expected)
            << c.day << "." << c.month << "." << c.year;
    // The entry's month table keeps February at 28 days.
    EXPECT_EQ(e.GetMonthLengths()[2], 28);
    EXPECT_EQ(e.GetMonthLengths()[0], 31);

    struct Bad
    {
        int day, month, year;
    } bad[] = {{32, 12, 2000}, {40, 12, 2001}, {1, 13, 2001}, {1, 0, 2001}, {-5, 1, 2001}};
    for (const Bad& c : bad)
        EXPECT_EQ(ErrorCode([&] { e.DayOfYear(c.day, c.month, c.year); }), 150)
            << c.day << "." << c.month << "." << c.year;
}

TEST_F(LanduseTest, MonthlyResistancesBelongToTheFifteenth)
{
    landuse_entry e(1);
    e.ParseOneLineEntry(Log(), kMeadowLine, 2);
    auto rsc = [&](int d, int m, int y) { return e.CanopyResistanceAtDate(Log(), d, m, y, 1, 400.0, 1, 1); };
    for (int m = 1; m <= 12; ++m) EXPECT_NEAR(rsc(15, m, 2001), 10.0 * m, 1e-12) << "month " << m;

    struct Case
    {
        int day, month, year;
        double expected;
    } cases[] = {
        {1, 1, 2001, 15.0 / 31 * 120 + 16.0 / 31 * 10},  // across the turn of the year
        {31, 1, 2001, 15.0 / 31 * 10 + 16.0 / 31 * 20},  // month end
        {28, 2, 2001, 15.0 / 28 * 20 + 13.0 / 28 * 30},  // end of a short February
        {29, 2, 2004, 15.0 / 29 * 20 + 14.0 / 29 * 30},  // leap day
        {1, 3, 2001, 18.0 / 31 * 20 + 13.0 / 31 * 30},   // before the 15th: current month's length
        {14, 3, 2001, 5.0 / 31 * 20 + 26.0 / 31 * 30},  {31, 12, 2001, 15.0 / 31 * 120 + 16.0 / 31 * 10},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(rsc(c.day, c.month, c.year), c.expected, 1e-12) << c.day << "." << c.month;

    // Soil evaporation follows rsc month by month; interception is 20 throughout.
    for (int m = 1; m <= 12; ++m)
    {
        EXPECT_CLOSE(e.EvaporationResistanceAtDate(Log(), 3, m, 2001, 1, 400, 1, 1), rsc(3, m, 2001));
        EXPECT_CLOSE(e.InterceptionResistanceAtDate(Log(), 20, m, 2001, 1, 400, 1, 1), 20.0);
    }

    // By day of year: 366 and 0 count as 1 January.
    const double jan1 = rsc(1, 1, 2001);
    EXPECT_CLOSE(e.CanopyResistanceAtDay(Log(), 366, 1, 1, 1, 400), jan1);
    EXPECT_CLOSE(e.CanopyResistanceAtDay(Log(), 0, 1, 1, 1, 400), jan1);
    EXPECT_CLOSE(e.CanopyResistanceAtDay(Log(), 74, 1, 1, 1, 400), rsc(15, 3, 2001));
    EXPECT_CLOSE(e.CanopyResistanceAtDay(Log(), 75, 1, 1, 1, 400, 29), rsc(15, 3, 2004));

    EXPECT_EQ(ErrorCode([&] { e.CanopyResistanceAtDay(Log(), -3, 1, 1, 1, 400); }), 153);
    EXPECT_EQ(ErrorCode([&] { rsc(1, 13, 2001); }), 154);
    EXPECT_EQ(ErrorCode([&] { rsc(1, 0, 2001); }), 154);
    EXPECT_EQ(ErrorCode([&] { rsc(32, 12, 2004); }), 150);
}

// ---------------------------------------------------------------------------
// one-line entries

TEST_F(LanduseTest, FreshEntryDefaultsAreKeptByOneLineEntries)
{
    // What the constructor sets and a one-line entry does not read: the
    // vegetation period of the balance never stops, resets on day 1, and all
    // eight parameters come from the table.
    landuse_entry fresh(7);
    landuse_entry line(3);
    line.ParseOneLineEntry(Log(), kMeadowLine, 2);
    for (const landuse_entry* e : {&fresh, &line})
    {
        EXPECT_EQ(e->GetStartVegetationPeriodForBalance(), 0);
        EXPECT_EQ(e->GetStopVegetationPeriodForBalance(), 1000);
        EXPECT_EQ(e->GetJDVegetationResetForBalance(), 1);
        EXPECT_EQ(e->GetJDVegetationWriteForBalance(), 0);
        EXPECT_EQ(e->GetIntercepCap(), -1.0);
        EXPECT_EQ(e->GetUseInternalParameters(), 255);
        EXPECT_EQ(e->GetUseInternalParametersText(), "11111111");
        EXPECT_EQ(e->GetTStart(), 0);
        EXPECT_EQ(e->GetStartFixPoint(), 0);
        EXPECT_FALSE(e->IsPhenologyActive());
        EXPECT_EQ(e->GetMonthLengths()[0], 31);
        EXPECT_EQ(e->GetMonthLengths()[2], 28);
    }
    EXPECT_EQ(fresh.GetLanduseCode(), 7);
    EXPECT_EQ(fresh.GetMethod(), 0);
    EXPECT_EQ(fresh.GetFixPointCount(), 0);
    // a one-line entry has a start of 0 (none) and never reaches the stop
    // fix point 1000
    EXPECT_EQ(line.VegetationStartAtDay(Log(), 150, 1, 1, 1, 400), 0.0);
    EXPECT_EQ(line.VegetationStopAtDay(Log(), 330, 1, 1, 1, 400), -1.0);
}

TEST_F(LanduseTest, OneLineEntryIsCompleted)
{
    for (int kind : {2, 1})
    {
        landuse_entry e(3);
        e.ParseOneLineEntry(Log(), kMeadowLine, kind);
        EXPECT_EQ(e.GetLanduseCode(), 5);
        EXPECT_EQ(e.GetLanduseName(), "meadow");
        EXPECT_EQ(e.GetMethod(), 1);
        EXPECT_EQ(e.GetFixPointCount(), 4);
        EXPECT_EQ(e.GetJulDays(), (std::vector<int>{330 - 366, 100, 150, 250, 330}));
        EXPECT_EQ(e.GetAlbedos(), std::vector<double>(5, 0.2));
        EXPECT_EQ(e.GetLAIs(), (std::vector<double>{4, 1, 2, 3, 4}));
        EXPECT_EQ(e.GetRootDepths(), (std::vector<double>{0.4, 0.1, 0.2, 0.3, 0.4}));
        EXPECT_EQ(e.GetAltDeps(), (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
        const std::vector<double>& rsc = e.GetCanopyResistances();
        ASSERT_EQ(rsc.size(), 14u);
        EXPECT_EQ(rsc[0], 120);
        EXPECT_EQ(rsc[13], 10);
        EXPECT_EQ(e.GetEvaporationResistances(), rsc);
        EXPECT_EQ(e.GetInterceptionResistances(), std::vector<double>(14, 20.0));
        EXPECT_EQ(e.GetTReduWet(), 0.95);
        EXPECT_EQ(e.GetLimitReduWet(), 0.0);
        EXPECT_EQ(e.GetUseInternalParameters(), 255);
        // torvi-topmodel reads no RootDist and HReduDry, even when they stand on the line
        EXPECT_EQ(e.GetRootDist(), kind == 2 ? 0.7 : 0.0);
        EXPECT_EQ(e.GetHReduDry(), kind == 2 ? 2.5 : 0.0);
    }

    // The fix points of an old entry move with altitude: +10 days for the
    // first two and -10 for the last two at 800 m.
    landuse_entry e(3);
    e.ParseOneLineEntry(Log(), kMeadowLine, 2);
    EXPECT_CLOSE(e.LAIAtDay(Log(), 125, 1, 1, 1, 400.0), 1.5);
    EXPECT_CLOSE(e.LAIAtDay(Log(), 135, 1, 1, 1, 800.0), 1.5);
    EXPECT_CLOSE(e.LAIAtDay(Log(), 240, 1, 1, 1, 800.0), 3.0);
}

TEST_F(LanduseTest, OneLineEntryWithMissingOrBadValuesFails)
{
    const std::string full = kMeadowLine;
    struct Case
    {
        std::string line;
        int code;  // code named in the message
    } cases[] = {
        {"7 bare 0.2\n", 7},                                              // ends after the albedo
        {"x meadow 0.2 10 20\n", 3},                                      // code not a number: preset code
        {"5 meadow abc" + full.substr(full.find(" 10 ")), 5},             // albedo not a number
        {full.substr(0, full.find(" 0.7 2.5")) + "\n", 5},                // kind-2 extras missing
        {"5 meadow 0.2 10 20 30 40 50 60 70 80 90 100 110 1e 100\n", 5},  // bad monthly value
        {"\n", 3},                                                        // blank line
    };
    for (const Case& c : cases)
    {
        landuse_entry e(3);
        EXPECT_EQ(ErrorCode([&] { e.ParseOneLineEntry(Log(), c.line, 2); }), 29) << c.line;
        EXPECT_NE(Screen().find("landuse table code " + std::to_string(c.code) +
                                ": some values could not be read\n" + c.line),
                  std::string::npos)
            << c.line;
    }
    // The same line without the extras is complete for torvi-topmodel.
    landuse_entry e(3);
    EXPECT_EQ(ErrorCode([&] { e.ParseOneLineEntry(Log(), cases[3].line, 1); }), 0);
}

// ---------------------------------------------------------------------------
// blocks

TEST_F(LanduseTest, ExampleBlockIsParsedAndInterpolated)
{
    auto table = ReadLanduseTable(Reader(std::string("[landuse_table]\n1 entry\n") + kGrassland), 2);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].GetLanduseCode(), 1);
    const landuse_entry& e = table[1];
    EXPECT_EQ(e.GetLanduseCode(), 2);
    EXPECT_EQ(e.GetLanduseName(), "grassland");
    EXPECT_EQ(e.GetMethod(), 2);
    EXPECT_EQ(e.GetJulDays(), (std::vector<int>{0, 1, 120, 200, 366}));
    EXPECT_EQ(e.GetRootDist(), 1.0);
    EXPECT_EQ(e.GetTReduWet(), 0.95);
    EXPECT_EQ(e.GetLimitReduWet(), 0.5);
    EXPECT_EQ(e.GetHReduDry(), 3.45);
    EXPECT_EQ(e.GetLAIs(), (std::vector<double>{1, 1, 3, 3, 1}));
    // defaults of absent keys
    EXPECT_EQ(e.GetUseInternalParameters(), 255);
    EXPECT_EQ(e.GetUseInternalParametersText(), "11111111");
    EXPECT_EQ(e.GetStartVegetationPeriodForBalance(), 0);
    EXPECT_EQ(e.GetStopVegetationPeriodForBalance(), 0);
    EXPECT_EQ(e.GetJDVegetationResetForBalance(), -1);
    EXPECT_EQ(e.GetJDVegetationWriteForBalance(), -1);
    EXPECT_EQ(e.GetIntercepCap(), -1.0);
    EXPECT_EQ(e.GetTStart(), -1);
    EXPECT_FALSE(e.IsPhenologyActive());
    EXPECT_EQ(e.GetInterceptionResistances(), std::vector<double>(5, 20.0));
    EXPECT_EQ(e.GetEvaporationResistances(), std::vector<double>(5, 200.0));
    EXPECT_EQ(e.GetSR_StemDiameters(), std::vector<double>(5, 0.01));
    EXPECT_EQ(e.GetSR_ResidCovrgs(), std::vector<double>(5, 0.01));
    EXPECT_EQ(e.GetNFactors(), std::vector<double>(5, -9999.9));
    EXPECT_EQ(e.GetSoilTillageCount(), 0);
    EXPECT_EQ(e.GetSoilTillageDays(), std::vector<int>{-9999});
    EXPECT_EQ(e.GetSR_Cultivation(), 3);
    EXPECT_EQ(e.GetSR_CropDistX(), 0.3);
    EXPECT_EQ(e.GetSR_K_ST(), 10.0);
    EXPECT_EQ(e.GetSR_C_WR(), 1.5);
    EXPECT_EQ(e.GetSR_RoughCoeff1()[1], 0.0198);
    EXPECT_EQ(e.GetSR_RoughCoeff2()[3], 0.142);
    EXPECT_EQ(e.GetNfFreezing(), -9999.9);

    // Values at dates; AltDep 0 makes the altitude irrelevant.
    DiagnosticsLog& log = Log();
    for (double z : {0.0, 400.0, 1500.0})
    {
        EXPECT_CLOSE(e.LAIAtDate(log, 1, 3, 2001, 1, z, 1, 1), 1.0 + 2.0 * 59 / 119);
        EXPECT_CLOSE(e.LAIAtDate(log, 1, 3, 2000, 1, z, 1, 1), 1.0 + 2.0 * 60 / 119);
        EXPECT_CLOSE(e.RoughnessLengthAtDate(log, 15, 7, 2001, 1, z, 1, 1), 0.05);
        EXPECT_CLOSE(e.RoughnessLengthAtDate(log, 31, 12, 2001, 1, z, 1, 1), 0.05 / 166 + 0.02 * 165 / 166);
        EXPECT_CLOSE(e.VegetationCoverAtDate(log, 1, 1, 2001, 1, z, 1, 1), 0.8);
        EXPECT_CLOSE(e.RootDepthAtDate(log, 9, 6, 2001, 1, z, 1, 1), 0.4);
        EXPECT_CLOSE(e.RootDepthAtDay(log, 80, 1, 1, 1, z), 0.3 + 0.1 * 79 / 119);
        EXPECT_CLOSE(e.AlbedoAtDate(log, 2, 8, 2001, 1, z, 1, 1), 0.25);
        EXPECT_CLOSE(e.CanopyResistanceAtDate(log, 2, 8, 2001, 1, z, 1, 1), 80.0);
        EXPECT_CLOSE(e.EvaporationResistanceAtDate(log, 2, 8, 2001, 1, z, 1, 1), 200.0);
    }
}

TEST_F(LanduseTest, BlockKeysAndTheirSpecialRules)
{
    const std::string base = Block(4, "VariableDayCount", "60 150 250 340", "1 2 3 4", "0 0 0 0", "");
    auto with = [&](const std::string& extra)
    {
        std::string text = base;
        text.insert(text.rfind('}'), extra);
        return ParseBlock(text);
    };
    landuse_entry e = with("useInternalParameters = 10000001;");
    EXPECT_EQ(e.GetUseInternalParameters(), 129);
    EXPECT_EQ(e.GetUseInternalParametersText(), "10000001");
    EXPECT_TRUE(e.UsesInternalParameter(kUseRoughnessLength));
    EXPECT_TRUE(e.UsesInternalParameter(kUseAlbedo));
    EXPECT_FALSE(e.UsesInternalParameter(kUseLAI));
    EXPECT_EQ(with("useInternalParameters = 101 ;").GetUseInternalParameters(), 128 + 32);

    EXPECT_EQ(with("SR_cultivation = nonconserving;").GetSR_Cultivation(), 2);
    EXPECT_EQ(with("SR_cultivation = conserving;").GetSR_Cultivation(), 1);
    EXPECT_EQ(with("SR_cultivation = other;").GetSR_Cultivation(), 3);

    e = with(
        "SoilTillage = 100, 200; SR_rough_coeff1 = 1 2 3; n-factor = 0.5 0.6 0.7 0.8; IntercepCap = 1.5;"
        "JDVegetationResetForBalance = 90; StartVegetationPeriodForBalance = 2;");
    EXPECT_EQ(e.GetSoilTillageCount(), 2);
    EXPECT_EQ(e.GetSoilTillageDays(), (std::vector<int>{200 - 366, 100, 200}));
    EXPECT_EQ(e.GetSR_RoughCoeff1()[0], 3.0);
    EXPECT_EQ(e.GetSR_RoughCoeff1()[1], 1.0);
    EXPECT_EQ(e.GetSR_RoughCoeff2()[1], 0.0198);
    EXPECT_EQ(e.GetNFactors(), (std::vector<double>{0.8, 0.5, 0.6, 0.7, 0.8}));
    EXPECT_EQ(e.GetIntercepCap(), 1.5);
    EXPECT_EQ(e.GetJDVegetationResetForBalance(), 90);
    EXPECT_EQ(e.GetStartVegetationPeriodForBalance(), 2);

    // A list with more values than fix points uses the first n.
    std::string longer = base;
    longer.replace(longer.find("RootDepth = 1 2 3 4"), 19, "RootDepth = 1 2 3 4 5");
    EXPECT_EQ(ParseBlock(longer).GetRootDepths(), (std::vector<double>{4, 1, 2, 3, 4}));

    // A key inside a longer word counts (plain substring search).
    std::string inWord = base;
    inWord.replace(inWord.find("RootDist = 1"), 12, "MyRootDist = 2.5");
    EXPECT_EQ(ParseBlock(inWord).GetRootDist(), 2.5);

    // The name ends at white space: a brace right after it belongs to the name.
    landuse_entry glued = ParseBlock(
        "8 forest{ method = VariableDayCount; RootDist = 1; TReduWet = 1; "
        "HReduDry = 2; JulDays = 1 366; Albedo = 0.1 0.2; rsc = 1 2; LAI = 1 2; "
        "Z0 = 1 2; VCF = 0.1 0.2; RootDepth = 1 2; AltDep = 0 0; }");
    EXPECT_EQ(glued.GetLanduseName(), "forest{");
    EXPECT_EQ(glued.GetFixPointCount(), 2);
}

// The water-use values, albedo, vegetation and residue cover and root depth
// held to their meaning: each bad value below once passed, LimitReduWet of
// -1e30 ending a run with nan soil temperatures, SR_ResidCovrg of -1 with nan
// surface-flow velocities, the others running to 0 with another discharge.
TEST_F(LanduseTest, ValuesOutsideTheirMeaningStopTheEntryNamingKeyFixPointAndRange)
{
    struct Case
    {
        const char* from;
        const char* to;
        const char* message;  // null: accepted
    } cases[] = {
        {"RootDist = 1.0", "RootDist = -2", "parameter \"RootDist\" of land use 2: -2 is outside -1 or more"},
        {"TReduWet = 0.95", "TReduWet = 1.5", "parameter \"TReduWet\" of land use 2: 1.5 is outside 0 .. 1"},
        {"LimitReduWet = 0.5", "LimitReduWet = -1e30",
         "parameter \"LimitReduWet\" of land use 2: -1e+30 is outside 0 .. 1"},
        {"HReduDry = 3.45", "HReduDry = -1",
         "parameter \"HReduDry\" of land use 2: -1 is outside 0 .. 150 (excluded) m"},
        {"HReduDry = 3.45", "HReduDry = 150",
         "parameter \"HReduDry\" of land use 2: 150 is outside 0 .. 150 (excluded) m"},
        {"Albedo = 0.25 0.25 0.25 0.25", "Albedo = 0.25 0.25 0.25 -1",
         "parameter \"Albedo\" of land use 2: -1 at fix point 4 is outside 0 .. 1"},
        {"VCF = 0.8 0.9 0.9 0.8", "VCF = 0.8 0.9 1.1 0.8",
         "parameter \"VCF\" of land use 2: 1.1 at fix point 3 is outside 0 .. 1"},
        {"RootDepth = 0.3 0.4 0.4 0.3", "RootDepth = 0.3 -0.4 0.4 0.3",
         "parameter \"RootDepth\" of land use 2: -0.4 at fix point 2 is outside 0 .. 100 m"},
        {"RootDepth = 0.3 0.4 0.4 0.3", "RootDepth = 1e30 0.4 0.4 0.3",
         "parameter \"RootDepth\" of land use 2: 1e+30 at fix point 1 is outside 0 .. 100 m"},
        {"rsc = 80 80 80 80", "rsc = 80 -1 80 80",
         "parameter \"rsc\" of land use 2: -1 at fix point 2 is outside 0 or more s/m"},
        {"Z0 = 0.02 0.05 0.05 0.02", "Z0 = 0.02 0.05 0.05 0",
         "parameter \"Z0\" of land use 2: 0 at fix point 4 is outside 0 (excluded) or more m"},
        {"AltDep = 0 0 0 0;", "AltDep = 0 0 0 0; SR_ResidCovrg = -1 0.1 0.1 0.3;",
         "parameter \"SR_ResidCovrg\" of land use 2: -1 at fix point 1 is outside 0 .. 1"},
        // the ends of the ranges
        {"RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = 3.45;",
         "RootDist = -1; TReduWet = 1; LimitReduWet = 0; HReduDry = 0;", nullptr},
        {"Albedo = 0.25 0.25 0.25 0.25", "Albedo = 0 1 1 0", nullptr},
        {"VCF = 0.8 0.9 0.9 0.8; RootDepth = 0.3 0.4 0.4 0.3", "VCF = 0 1 1 0; RootDepth = 0 100 100 0",
         nullptr},
        {"AltDep = 0 0 0 0;", "AltDep = 0 0 0 0; SR_ResidCovrg = 0 1 1 0;", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.to);
        std::string text = kGrassland;
        ASSERT_NE(text.find(c.from), std::string::npos);
        text.replace(text.find(c.from), std::string(c.from).size(), c.to);
        EXPECT_EQ(BlockError(text, "VariableDayCount"), c.message ? 29 : 0) << Screen();
        if (c.message)
        {
            EXPECT_NE(Screen().find(std::string(c.message) + "\n"), std::string::npos) << Screen();
            EXPECT_NE(Screen().find("landuse table code 2: some values could not be read"),
                      std::string::npos);
        }
    }

    // the one-line form: its albedo and a vegetation cover
    const struct
    {
        const char* from;
        const char* to;
        const char* message;
    } lines[] = {
        {"meadow 0.2 ", "meadow 1.2 ", "parameter \"Albedo\" of land use 5: 1.2 at fix point 1"},
        {"0.5 0.6 0.7 0.8", "0.5 0.6 0.7 1.8", "parameter \"VCF\" of land use 5: 1.8 at fix point 4"}};
    for (const auto& c : lines)
    {
        std::string line = kMeadowLine;
        line.replace(line.find(c.from), std::string(c.from).size(), c.to);
        landuse_entry e(1);
        EXPECT_EQ(ErrorCode([&] { e.ParseOneLineEntry(Log(), line, 2); }), 29) << c.to;
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
    }
}

TEST_F(LanduseTest, BadBlocksFailWithTheGenericMessage)
{
    const std::string base = Block(4, "VariableDayCount", "60 150 250 340", "1 2 3 4", "0 0 0 0");
    auto replaced = [&](const std::string& from, const std::string& to)
    {
        std::string text = base;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case
    {
        const char* what;
        std::string text;
        const char* named;  // the message that comes before the generic one, or ""
    } cases[] = {
        {"missing Albedo", replaced("Albedo", "Albedx"), ""},
        {"missing HReduDry", replaced("HReduDry = 3;", ""), ""},
        {"short LAI list", replaced("LAI = 1 2 3 4", "LAI = 1 2 3"), ""},
        {"bad JulDays", replaced("JulDays = 60 150", "JulDays = 60 1a50"),
         "[landuse_table] JulDays of land use 4: 1a50 is not an integer: the number 1 runs on into \"a50\""},
        // a whole day written as a real is that day; one with a fraction is named
        {"JulDays with a fraction", replaced("JulDays = 60 150", "JulDays = 60 150.5"),
         "[landuse_table] JulDays of land use 4: 150.5 is the real number 150.5, not an integer"},
        {"switches without 0 or 1", replaced("AltDep", "useInternalParameters = yes; AltDep"), ""},
        {"unknown cultivation", replaced("AltDep", "SR_cultivation = plough; AltDep"),
         "no valid value for parameter \"SR_cultivation\" for land use 4"},
        {"short rs_evaporation", replaced("AltDep", "rs_evaporation = 1 2; AltDep"), ""},
        // an integer value is a whole number: "30.5" was 30, "0x1E" 0
        {"integer with a fraction", replaced("AltDep", "StartVegetationPeriodForBalance = 30.5; AltDep"),
         "parameter \"StartVegetationPeriodForBalance\" of land use 4: 30.5 is not a whole number"},
        {"integer running on", replaced("AltDep", "StartVegetationPeriodForBalance = 0x1E; AltDep"),
         "parameter \"StartVegetationPeriodForBalance\" of land use 4: 0x1E is not a whole number"},
    };
    for (const Case& c : cases)
    {
        const int before = FatalCount();
        EXPECT_EQ(BlockError(c.text, "VariableDayCount"), 29) << c.what;
        const int named = *c.named ? 1 : 0;
        EXPECT_EQ(FatalCount() - before, 1 + named) << c.what;
        if (named)
        {
            EXPECT_NE(Screen().find(c.named), std::string::npos) << c.what;
        }
        EXPECT_NE(Screen().find("landuse table code 4: some values could not be read\n" +
                                c.text.substr(c.text.find('{'))),
                  std::string::npos)
            << c.what;
    }

    // An unknown method keyword is reported on its own.
    const int before = FatalCount();
    EXPECT_EQ(BlockError(base, "Static"), 29);
    EXPECT_EQ(FatalCount() - before, 1);
    EXPECT_NE(Screen().find("landuse table method unknown " + base), std::string::npos);
}

TEST_F(LanduseTest, DynamicPhenologyKeysAndDayListChecks)
{
    const std::string dp = "DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 150;";
    // DynamicPhenology_1 without F*: the named message, then the generic one.
    int before = FatalCount();
    EXPECT_EQ(BlockError(Block(6, "DynamicPhenology_1", "1 -1 30 366", "1 2 3 4", "0 0 0 0", dp),
                         "DynamicPhenology_1"),
              29);
    EXPECT_EQ(FatalCount() - before, 2);
    EXPECT_NE(Screen().find("parameter \"F*\" not found for land use 6"), std::string::npos);

    // DynamicPhenology_2 defaults its offsets with an INFO message.
    landuse_entry e2 =
        ParseBlock(Block(6, "DynamicPhenology_2", "1 -1 30 366", "1 2 3 4", "0 0 0 0",
                         dp + " F* = 80; DP2_t0_dorm = 280; DP2_t1_dorm = 20; DP2_T_Bf = 4; DP2_T_Bc = 3; "
                              "DP2_Par_a = 600; DP2_Par_b = -0.01; DP2_Offset_2 = 10;"),
                   "DynamicPhenology_2");
    EXPECT_EQ(e2.GetMethod(), 4);
    EXPECT_EQ(e2.GetFStar(), 80.0);
    EXPECT_EQ(e2.GetDP2_t0_dorm(), 280);
    EXPECT_EQ(e2.GetDP2_Par_b(), -0.01);
    EXPECT_EQ(e2.GetDP2_Offset_1(), -3.4);
    EXPECT_EQ(e2.GetDP2_Offset_2(), 10.0);
    EXPECT_EQ(e2.GetStartFixPoint(), 2);
    EXPECT_NE(Screen().find("parameter \"DP2_Offset_1\" not found for land use 6; Using default of -3.4"),
              std::string::npos);
    EXPECT_EQ(Screen().find("\"DP2_Offset_2\" not found"), std::string::npos);

    // DynamicPhenology_3 needs fix points from day 1 to day 366.
    const std::string dp3 = dp + " ForcingThreshold = -1 50 -1;";
    struct Case
    {
        const char* days;
        const char* message;
    } cases[] = {
        {"1 180 365",
         "Error in Landuse Table (Code: 6): for Method DynamicPhenology_3 the last sample day (JulDay) must "
         "be "
         "366 and not 365"},
        {"2 180 366",
         "Error in Landuse Table (Code: 6): for Method DynamicPhenology_3 the first sample day (JulDay) must "
         "be "
         "1 and not 2"},
    };
    for (const Case& c : cases)
    {
        before = FatalCount();
        EXPECT_EQ(
            BlockError(Block(6, "DynamicPhenology_3", c.days, "1 2 3", "0 0 0", dp3), "DynamicPhenology_3"),
            29);
        EXPECT_EQ(FatalCount() - before, 2);
        const std::size_t specific = Screen().find(c.message);
        ASSERT_NE(specific, std::string::npos) << c.days;
        EXPECT_NE(Screen().find("landuse table code 6: some values could not be read", specific),
                  std::string::npos);
    }
    landuse_entry e3 =
        ParseBlock(Block(6, "DynamicPhenology_3", "1 180 366", "1 2 3", "0 0 0", dp3), "DynamicPhenology_3");
    EXPECT_EQ(e3.GetForcingThresholds(), (std::vector<double>{-1, -1, 50, -1}));
    EXPECT_EQ(e3.GetForcingThreshold(2), 50.0);
    EXPECT_EQ(e3.GetForcingThreshold(7), -1.0);
    EXPECT_EQ(e2.GetForcingThreshold(2), -1.0);
}

// ---------------------------------------------------------------------------
// the section reader

TEST_F(LanduseTest, ReaderTakesBlocksAndOneLineEntriesInFileOrder)
{
    const std::string text =
        std::string("[other]\n3\n[landuse_table]\n3 entries\n") + kGrassland +
        Block(7, "VariableDayCount", "1 366", "1 2", "0 0", "JDVegetationResetForBalance = 120;") +
        kMeadowLine + "[next_section]\n";
    auto table = ReadLanduseTable(Reader(text), 2);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0].GetLanduseCode(), 3);
    EXPECT_EQ(table[1].GetLanduseCode(), 2);
    EXPECT_EQ(table[2].GetLanduseCode(), 7);
    EXPECT_EQ(table[3].GetLanduseCode(), 5);
    EXPECT_EQ(table[3].GetMethod(), 1);
    // first entry with a reset day of at least 1; no write day of at least 1
    EXPECT_EQ(table[0].GetJDVegetationResetForBalance(), 120);
    EXPECT_EQ(table[0].GetJDVegetationWriteForBalance(), 365);

    auto empty = ReadLanduseTable(Reader("[landuse_table]\n0\n"), 2);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].GetLanduseCode(), 0);
    EXPECT_EQ(empty[0].GetJDVegetationResetForBalance(), 1);
    EXPECT_EQ(empty[0].GetJDVegetationWriteForBalance(), 365);
}

TEST_F(LanduseTest, ReaderErrors)
{
    EXPECT_EQ(ErrorCode([&] { ReadLanduseTable(Reader("[soil_table]\n0\n"), 2); }), 17);

    // A blank line where entry 2 is expected is a one-line entry that fails.
    EXPECT_EQ(
        ErrorCode([&]
                  { ReadLanduseTable(Reader(std::string("[landuse_table]\n2\n") + kMeadowLine + "\n"), 2); }),
        29);
    EXPECT_NE(Screen().find("landuse table code 2: some values could not be read"), std::string::npos);

    // A first line without the word "method" is no block.
    const std::string noMethod = "[landuse_table]\n1\n2 grass { VariableDayCount; RootDist = 1; }\n";
    EXPECT_EQ(ErrorCode([&] { ReadLanduseTable(Reader(noMethod), 2); }), 29);

    // Fewer entries than announced, an unclosed block, a negative count.
    EXPECT_EQ(
        ErrorCode([&] { ReadLanduseTable(Reader(std::string("[landuse_table]\n2\n") + kMeadowLine), 2); }),
        29);
    EXPECT_EQ(ErrorCode(
                  [&] {
                      ReadLanduseTable(
                          Reader("[landuse_table]\n1\n2 g { method = VariableDayCount;\nRootDist = 1;\n"), 2);
                  }),
              29);
    EXPECT_EQ(ErrorCode([&] { ReadLanduseTable(Reader("[landuse_table]\n-1\n"), 2); }), 29);
}

// ---------------------------------------------------------------------------
// fix points and altitude

TEST_F(LanduseTest, FixPointsMoveWithAltitude)
{
    landuse_entry e =
        ParseBlock(Block(3, "VariableDayCount", "60 150 250 340", "1 2 3 4", "0.025 0.025 0.025 0.025"));
    DiagnosticsLog& log = Log();
    std::vector<int> shifted;
    e.ShiftFixPointDays(log, -1, 400.0, shifted);
    EXPECT_EQ(shifted, (std::vector<int>{-26, 60, 150, 250, 340}));
    e.ShiftFixPointDays(log, -1, 1000.0, shifted);
    EXPECT_EQ(shifted, (std::vector<int>{-26, 75, 165, 265, 355}));
    e.ShiftFixPointDays(log, -1, 0.0, shifted);
    EXPECT_EQ(shifted, (std::vector<int>{-26, 50, 140, 240, 330}));
    EXPECT_EQ(e.FixPointIndex(log, 75, -1, 1000.0), 1);
    EXPECT_EQ(e.FixPointIndex(log, 76, -1, 1000.0), 2);
    EXPECT_EQ(e.FixPointIndex(log, 356, -1, 1000.0), 5);

    struct Case
    {
        double altitude;
        int day;
        double lai;
    } cases[] = {
        {400, 60, 1.0},
        {400, 105, 1.5},
        {1000, 75, 1.0},
        {1000, 165, 2.0},
        {1000, 120, 1.5},
        {0, 50, 1.0},
        {0, 140, 2.0},
        {0, 95, 1.5},
        // before the first fix point: from the unshifted last fix point of the
        // previous year (340 - 366 = -26) with the last fix point's value
        {1000, 60, (4.0 * 15 + 1.0 * 86) / 101},
        // after the last fix point: the same interval with t - 366
        {1000, 360, (4.0 * 81 + 1.0 * 20) / 101},
    };
    for (const Case& c : cases)
        EXPECT_CLOSE(e.LAIAtDay(log, c.day, 1, 1, 1, c.altitude), c.lai) << c.altitude << " m, day " << c.day;
}

TEST_F(LanduseTest, ShiftedDaysOutsideTheYearFail)
{
    landuse_entry e = ParseBlock(Block(9, "VariableDayCount", "1 100 200 366", "1 2 3 4", "0.01 0 0 0.01"));
    DiagnosticsLog& log = Log();
    std::vector<int> shifted;
    struct Case
    {
        double altitude;
        int code;
        const char* message;
    } cases[] = {
        {350, 0, ""},  // -0.5 days truncate to no shift
        {300, 0, ""},  // day 0 passes
        {200, 0, ""},  // day -1 passes
        // the message names the table, the entry and the values the day came from
        {100, 152,
         "altitude correction resulted in a Julian day of -2 for fix point 1 (JD should lie within -1 .. "
         "366)\nin [landuse_table], land use 9 (test), fix point 1: JulDays 1 + AltDep 0.01 days per m x "
         "(altitude 100 m - 400 m)"},
        {500, 152,
         "altitude correction resulted in a Julian day of 367 for fix point 4 (JD should lie within -1 .. "
         "366)\nin [landuse_table], land use 9 (test), fix point 4: JulDays 366 + AltDep 0.01 days per m x "
         "(altitude 500 m - 400 m)"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ErrorCode([&] { e.ShiftFixPointDays(log, -1, c.altitude, shifted); }), c.code)
            << c.altitude;
        if (c.code)
        {
            EXPECT_NE(Screen().find(c.message), std::string::npos) << c.altitude;
        }
    }
    e.ShiftFixPointDays(log, -1, 200, shifted);
    EXPECT_EQ(shifted[1], -1);

    // The root depth names the cell whose evaluation failed.
    const int before = FatalCount();
    EXPECT_EQ(ErrorCode([&] { e.RootDepthAtDay(log, 10, 1, 7, 9, 100.0); }), 152);
    EXPECT_EQ(FatalCount() - before, 2);
    EXPECT_NE(
        Screen().find("Coordinates: i=7, j=9\nLayer=1\nAltitude=100m\nJulday=10\nLanduse Code=9\nTStart=-1"),
        std::string::npos);
    EXPECT_EQ(ErrorCode([&] { e.LAIAtDay(log, 10, 1, 7, 9, 500.0); }), 152);
    EXPECT_EQ(ErrorCode([&] { e.AlbedoAtDate(log, 40, 12, 2001, 1, 400.0, 1, 1); }), 150);
}

// A day shift or a start day beyond any day is refused with 152 and the day
// it gives, before it becomes a day: an AltDep of 2147483647 days per metre
// and a start-day cell of 1e300 were converted to int first (undefined; the
// release build gave some day and refused it with 152 naming that day).
TEST_F(LanduseTest, ShiftsAndStartDaysBeyondAnyDayFailBeforeTheyBecomeDays)
{
    DiagnosticsLog& log = Log();
    std::vector<int> shifted;
    struct Case
    {
        const char* altDep;
        double altitude;
        const char* message;
    } cases[] = {
        {"2147483647 0 0 0", 600,
         "altitude correction resulted in a Julian day of 4.29497e+11 for fix point 1 (JD should lie within "
         "-1 .. 366)\nin [landuse_table], land use 9 (test), fix point 1: JulDays 1 + AltDep 2.147483647e+09 "
         "days "
         "per m x (altitude 600 m - 400 m)"},
        {"-2147483647 0 0 0", 600,
         "a Julian day of -4.29497e+11 for fix point 1 (JD should lie within -1 .. 366)\nin [landuse_table], "
         "land use 9 (test), fix point 1: JulDays 1 + AltDep -2.147483647e+09 days per m"},
        {"0 1e308 0 0", 1e300,
         "a Julian day of inf for fix point 2 (JD should lie within -1 .. 366)\nin [landuse_table], land use "
         "9 "
         "(test), fix point 2: JulDays 100 + AltDep 1e+308 days per m x (altitude 1e+300 m - 400 m)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.altDep);
        landuse_entry e = ParseBlock(Block(9, "VariableDayCount", "1 100 200 366", "1 2 3 4", c.altDep));
        EXPECT_EQ(ErrorCode([&] { e.ShiftFixPointDays(log, -1, c.altitude, shifted); }), 152);
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
    }
    // the start day of a cell, read from its grid
    landuse_entry e = ParseBlock(
        Block(4, "DynamicPhenology_1", "1 -1 30 366", "1 2 3 4", "0 0 0 0",
              "F* = 100; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 150;"),
        "DynamicPhenology_1");
    double startDays[3] = {120, 1e300, -3e9};
    double* row = startDays;
    std::vector<double**> layers{nullptr, &row};
    e.SetStartDayGrids(layers.data());
    EXPECT_EQ(ErrorCode([&] { e.LAIAtDay(log, 200, 1, 0, 0, 400); }), 0);
    EXPECT_EQ(ErrorCode([&] { e.LAIAtDay(log, 200, 1, 0, 1, 400); }), 152);
    EXPECT_NE(Screen().find("a Julian day of 1e+300 for fix point 2 (JD should lie within -1 .. 366)\nin "
                            "[landuse_table], land use 4 (test), fix point 2: the cell's start day 1e+300 "
                            "(start-day grid) for the start fix point"),
              std::string::npos)
        << Screen();
    EXPECT_EQ(ErrorCode([&] { e.LAIAtDay(log, 200, 1, 0, 2, 400); }), 152);
    EXPECT_NE(Screen().find("a Julian day of -3e+09 for fix point 2"), std::string::npos) << Screen();
    // the fix point after the start one counts its days from the start day
    double late[1] = {350};
    double* lateRow = late;
    std::vector<double**> lateLayers{nullptr, &lateRow};
    e.SetStartDayGrids(lateLayers.data());
    EXPECT_EQ(ErrorCode([&] { e.LAIAtDay(log, 200, 1, 0, 0, 400); }), 152);
    EXPECT_NE(Screen().find("a Julian day of 380 for fix point 3 (JD should lie within -1 .. 366)\nin "
                            "[landuse_table], land use 4 (test), fix point 3: the cell's start day 350 + "
                            "JulDays 30 (days after the start)"),
              std::string::npos)
        << Screen();
}

TEST_F(LanduseTest, DynamicPhenologyHoldsTheValueUntilTheCellStarts)
{
    landuse_entry e = ParseBlock(
        Block(4, "DynamicPhenology_1", "1 -1 30 366", "1 2 3 4", "0 0 0 0",
              "F* = 100; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 150;"),
        "DynamicPhenology_1");
    EXPECT_EQ(e.GetMethod(), 3);
    EXPECT_EQ(e.GetStartFixPoint(), 2);
    EXPECT_EQ(e.GetMaxStartJDforDP1(), 150);
    DiagnosticsLog& log = Log();
    // Without a start day the fix point's predecessor holds all year.
    EXPECT_CLOSE(e.LAIAtDay(log, 100, 1, 2, 3, 400), 1.0);
    EXPECT_CLOSE(e.LAIAtDay(log, 250, 1, 2, 3, 400), 1.0);

    // The cell (layer 1, row 2, column 3) started on day 120.
    std::vector<double> cells(4 * 5, 0.0);
    std::vector<double*> rows(4);
    for (int r = 0; r < 4; ++r) rows[static_cast<std::size_t>(r)] = &cells[static_cast<std::size_t>(r) * 5];
    std::vector<double**> layers{nullptr, rows.data()};
    rows[2][3] = 120;
    e.SetStartDayGrids(layers.data());
    EXPECT_CLOSE(e.LAIAtDay(log, 100, 1, 2, 3, 400), 1.0);
    EXPECT_CLOSE(e.LAIAtDay(log, 120, 1, 2, 3, 400), 1.0);
    EXPECT_CLOSE(e.LAIAtDay(log, 135, 1, 2, 3, 400), 2.5);  // 15 of the 30 days after the start
    EXPECT_CLOSE(e.LAIAtDay(log, 200, 1, 2, 3, 400), 3.0 + 50.0 / 216);
    // Another cell that has not started yet.
    rows[1][1] = -1;
    EXPECT_CLOSE(e.LAIAtDay(log, 200, 1, 1, 1, 400), 1.0);
}

TEST_F(LanduseTest, PerCellFixPointsAndForcing)
{
    landuse_entry e =
        ParseBlock(Block(5, "DynamicPhenology_3", "1 100 200 366", "1 2 3 4", "0 0 0 0",
                         "DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 1; maxStartJDforDP1 = 150; "
                         "ForcingThreshold = -1 50 -1 -1;"),
                   "DynamicPhenology_3");
    DiagnosticsLog& log = Log();
    // Without the cell lists the table's fix points are used.
    EXPECT_CLOSE(e.LAIAtDay(log, 150, 1, 1, 1, 400), 2.5);

    double list[5] = {0, 1, 90, 210, 366};  // lower forcing bound, then the cell's fix-point days
    double* cell = list;
    double** row = &cell;  // row 0, column 0
    double*** rows = &row;
    std::vector<double***> stack{nullptr, rows};
    double sum = 25;
    double* sumCell = &sum;
    double** sumRows = &sumCell;  // row 0, column 0
    std::vector<double**> sums{nullptr, sumRows};
    e.SetFixPointStack(stack.data(), 4);
    e.SetForcingSumGrids(sums.data());
    EXPECT_EQ(e.GetFixPointLevels(), 4);
    // forcing-controlled stage: halfway from the bound 0 to the threshold 50
    EXPECT_CLOSE(e.LAIAtDay(log, 50, 1, 0, 0, 400), 1.5);
    // stages in days
    EXPECT_CLOSE(e.LAIAtDay(log, 150, 1, 0, 0, 400), 2.5);
    EXPECT_CLOSE(e.LAIAtDay(log, 366, 1, 0, 0, 400), 4.0);
    list[0] = 50;  // threshold equal to the bound: the stage's first value
    EXPECT_CLOSE(e.LAIAtDay(log, 50, 1, 0, 0, 400), 1.0);
}

TEST_F(LanduseTest, VegetationPeriodOfTheBalance)
{
    landuse_entry e =
        ParseBlock(Block(2, "VariableDayCount", "60 150 250 340", "1 2 3 4", "0.025 0.025 0.025 0.025",
                         "StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 4;"));
    DiagnosticsLog& log = Log();
    struct Case
    {
        int day;
        double start, stop;
    } cases[] = {{60, -1, -1},  {150, 150, -1}, {200, -1, -1}, {250, 250, -1},
                 {300, -1, -1}, {340, -1, 340}, {350, -1, -1}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(e.VegetationStartAtDay(log, c.day, 1, 1, 1, 400), c.start) << c.day;
        EXPECT_EQ(e.VegetationStopAtDay(log, c.day, 1, 1, 1, 400), c.stop) << c.day;
    }
    // on the shifted days at 1000 m
    EXPECT_EQ(e.VegetationStartAtDay(log, 165, 1, 1, 1, 1000), 165);
    EXPECT_EQ(e.VegetationStartAtDay(log, 150, 1, 1, 1, 1000), -1);
    EXPECT_EQ(e.VegetationStopAtDate(log, 21, 12, 2001, 1, 1000, 1, 1), 355);

    // From the first fix point on: the days after the last fix point belong to
    // the interval of the first one, but are no fix-point day.
    landuse_entry first =
        ParseBlock(Block(2, "VariableDayCount", "60 150 250 340", "1 2 3 4", "0 0 0 0",
                         "StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 3;"));
    EXPECT_EQ(first.VegetationStartAtDay(log, 60, 1, 1, 1, 400), 60);
    EXPECT_EQ(first.VegetationStartAtDay(log, 350, 1, 1, 1, 400), -1);
    EXPECT_EQ(first.VegetationStartAtDay(log, 30, 1, 1, 1, 400), -1);

    landuse_entry none = ParseBlock(Block(2, "VariableDayCount", "60 150", "1 2", "0 0"));
    EXPECT_EQ(none.VegetationStartAtDay(log, 150, 1, 1, 1, 400), 0);
    EXPECT_EQ(none.VegetationStopAtDay(log, 150, 1, 1, 1, 400), 0);
}

TEST_F(LanduseTest, NFactorIgnoresAltitude)
{
    landuse_entry e = ParseBlock(Block(2, "VariableDayCount", "1 100 200 366", "1 2 3 4",
                                       "0.01 0.01 0.01 0.01", "n-factor = 0.5 1.0 0.8 0.5;"));
    DiagnosticsLog& log = Log();
    for (double z : {400.0, 900.0})
    {
        EXPECT_CLOSE(e.NFactorAtDay(log, 50, 1, 1, 1, z), 0.5 * 50 / 99 + 1.0 * 49 / 99);
        EXPECT_CLOSE(e.NFactorAtDay(log, 150, 1, 1, 1, z), 0.9);
        EXPECT_CLOSE(e.NFactorAtDate(log, 1, 1, 2001, 1, z, 1, 1), 0.5);
    }
}

// ---------------------------------------------------------------------------
// the by-date operations from parallel cell loops

TEST_F(LanduseTest, ByDateOperationsGiveTheSameResultsInParallel)
{
    const std::string text =
        std::string("[landuse_table]\n4\n") + kMeadowLine +
        Block(
            3, "VariableDayCount", "60 150 250 340", "1 2 3 4", "0.025 0.025 -0.025 0.01",
            "n-factor = 0.5 1 0.8 0.6; SR_ResidCovrg = 0.1 0.2 0.3 0.4; StartVegetationPeriodForBalance = 2; "
            "StopVegetationPeriodForBalance = 3;") +
        Block(4, "DynamicPhenology_1", "1 -1 30 366", "1 2 3 4", "0 0 0 0",
              "F* = 100; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 150;") +
        Block(9, "VariableDayCount", "1 100 200 366", "1 2 3 4", "0.01 0 0 0.01");
    std::vector<landuse_entry> table = ReadLanduseTable(Reader(text), 2);

    // start days of the phenology entry per cell (layer 1, row 0, columns 0..3)
    double startDays[4] = {-1, 90, 120, 160};
    double* row = startDays;
    std::vector<double**> layers{nullptr, &row};
    table[3].SetStartDayGrids(layers.data());

    struct Job
    {
        int entry, day, month, column;
        double altitude;
    };
    std::vector<Job> jobs;
    const int lengths[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int entry = 1; entry <= 4; ++entry)
        for (int month = 1; month <= 12; ++month)
            for (int day = 1; day <= lengths[month]; day += entry == 4 ? 10 : 1)
                for (double altitude : {0.0, 400.0, 1000.0})
                    jobs.push_back({entry, day, month, (day + month) % 4, altitude});

    const int kValues = 8;
    auto evaluate = [&](const Job& j, double* out, DiagnosticsLog& log) -> int
    {
        const landuse_entry& e = table[static_cast<std::size_t>(j.entry)];
        try
        {
            out[0] = e.AlbedoAtDate(log, j.day, j.month, 2004, 1, j.altitude, 0, j.column);
            out[1] = e.SR_ResidCovrgAtDate(log, j.day, j.month, 2004, 1, j.altitude, 0, j.column);
            out[2] = e.NFactorAtDate(log, j.day, j.month, 2004, 1, j.altitude, 0, j.column);
            out[3] = e.DayOfYear(j.day, j.month, 2004);
            out[4] = e.CanopyResistanceAtDate(log, j.day, j.month, 2004, 1, j.altitude, 0, j.column);
            out[5] = e.LAIAtDate(log, j.day, j.month, 2004, 1, j.altitude, 0, j.column);
            out[6] = e.VegetationStartAtDate(log, j.day, j.month, 2004, 1, j.altitude, 0, j.column);
            out[7] = e.RootDepthAtDate(log, j.day, j.month, 2004, 1, j.altitude, 0, j.column);
        }
        catch (const ModelError& err)
        {
            return err.code;
        }
        return 0;
    };

    const std::size_t n = jobs.size();
    std::vector<double> serial(n * kValues, 0.0), parallel(n * kValues, 0.0);
    std::vector<int> serialCodes(n), parallelCodes(n);
    for (std::size_t k = 0; k < n; ++k) serialCodes[k] = evaluate(jobs[k], &serial[k * kValues], Log());
    DiagnosticsLog& log = Log();
#pragma omp parallel for num_threads(4) schedule(dynamic, 7)
    for (long k = 0; k < static_cast<long>(n); ++k)
    {
        const std::size_t uk = static_cast<std::size_t>(k);
        parallelCodes[uk] = evaluate(jobs[uk], &parallel[uk * kValues], log);
    }

    int failures = 0;
    for (std::size_t k = 0; k < n; ++k)
    {
        EXPECT_EQ(serialCodes[k], parallelCodes[k]) << k;
        if (serialCodes[k])
            ++failures;
        else
            for (int v = 0; v < kValues; ++v)
                ASSERT_EQ(serial[k * kValues + static_cast<std::size_t>(v)],
                          parallel[k * kValues + static_cast<std::size_t>(v)])
                    << "job " << k << " value " << v;
    }
    // The last entry leaves the year at 0 m and 1000 m: those calls fail with
    // 152 in both runs, the others succeed.
    EXPECT_GT(failures, 0);
    EXPECT_LT(failures, static_cast<int>(n));
}
}  // namespace

#undef EXPECT_CLOSE
