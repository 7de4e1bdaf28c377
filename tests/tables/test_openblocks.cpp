// Table blocks whose closing "}" is missing: the block search stops at the
// next section or the next block, and the error names the entry left open
// rather than running on into what follows.
#include <string>
#include <vector>

#include "tables/landuse.h"
#include "tables/multilay.h"
#include "tables/soiltab.h"
#include "tables_test_util.h"

namespace
{
using tablestest::TableTest;

// The four entry texts stop before their closing brace, so each test closes an entry by appending
// "}\n" or leaves it open by omitting it. Each text ends in a newline, so whatever is appended
// starts on a line of its own.
const char* const kGrass =
    "2 grass { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = "
    "3.45;\n"
    "   JulDays = 1 366; Albedo = 0.25 0.25; rsc = 80 80; LAI = 1 3; Z0 = 0.02 0.05;\n"
    "   VCF = 0.8 0.9; RootDepth = 0.3 0.4; AltDep = 0 0;\n";
const char* const kForest =
    "3 forest { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = "
    "3.45;\n"
    "   JulDays = 1 366; Albedo = 0.12 0.12; rsc = 110 110; LAI = 10 10; Z0 = 1.5 1.5;\n"
    "   VCF = 0.95 0.95; RootDepth = 1.2 1.2; AltDep = 0 0;\n";
const char* const kLoam =
    "1 loam { method = MultipleHorizons;\n"
    "   layers = 5 10; ksat = 2.0e-5 8.0e-6; theta_sat = 0.41 0.38; theta_res = 0.06 0.05;\n"
    "   alpha = 1.24 0.9; Par_n = 1.28 1.25; thickness = 0.1 0.2;\n";
const char* const kSilt =
    "2 silt { method = MultipleHorizons;\n"
    "   layers = 5 10; ksat = 5.0e-6 2.0e-6; theta_sat = 0.45 0.43; theta_res = 0.07 0.07;\n"
    "   alpha = 0.8 0.6; Par_n = 1.35 1.3; thickness = 0.1 0.2;\n";

// Adds nothing to TableTest; the derived class only gives these tests a suite name of their own.
class OpenBlockTest : public TableTest
{
};
}  // namespace

TEST_F(OpenBlockTest, LastLanduseEntryOpenBeforeTheNextSectionGives29NamingIt)
{
    // Grass and the soil entry are closed, which leaves forest as the only open block.
    const std::string text = std::string("[landuse_table]\n2\n") + kGrass + "}\n" + kForest +
                             "\n[soil_table]\n1\n" + kLoam + "}\n";
    EXPECT_EQ(ErrorCode([&] { ReadLanduseTable(Reader(text), 2); }), 29);
    // The number after "code" is the entry's place in the table, not the code written in it:
    // forest is written as 3 but comes second, so the message says 2.
    EXPECT_NE(Screen().find("landuse table code 2: the block \"3 forest { method = VariableDayCount;"),
              std::string::npos)
        << Screen();
    EXPECT_NE(Screen().find("is still open (no closing \"}\") where the line \"[soil_table]\" begins"),
              std::string::npos)
        << Screen();
}

TEST_F(OpenBlockTest, MiddleLanduseEntryOpenIsBlamedNotTheNextOne)
{
    // The only "}" belongs to forest. A search that simply took the next brace would close grass
    // there and swallow the forest entry.
    const std::string text = std::string("[landuse_table]\n2\n") + kGrass + kForest + "}\n";
    EXPECT_EQ(ErrorCode([&] { ReadLanduseTable(Reader(text), 2); }), 29);
    EXPECT_NE(Screen().find("landuse table code 1: the block \"2 grass {"), std::string::npos) << Screen();
    EXPECT_NE(Screen().find("where the line \"3 forest {"), std::string::npos) << Screen();
}

TEST_F(OpenBlockTest, SoilEntryOpenBeforeTheNextEntryGives29NamingIt)
{
    const std::string text = std::string("[soil_table]\n2\n") + kLoam + kSilt + "}\n";
    EXPECT_EQ(ErrorCode([&] { ReadSoilTable(Reader(text), 2); }), 29);
    // Only the first line of the open entry is quoted, so the closing quote follows
    // "MultipleHorizons;" directly.
    EXPECT_NE(
        Screen().find("Soil table code 1: the block \"1 loam { method = MultipleHorizons;\" is still open"),
        std::string::npos)
        << Screen();
}

TEST_F(OpenBlockTest, MultilayerEntryOpenBeforeTheNextSectionGives110)
{
    std::vector<multilayer_landuse_entry> table;
    // This reader reports an open block with 110, where the land-use and soil readers give 29.
    const std::string text =
        "[multilayer_landuse]\n1\n1 alpine_forest { Landuse_Layers = 3 2;\n[landuse_table]\n0\n";
    EXPECT_EQ(ErrorCode([&] { ReadMultilayerLanduseTable(Reader(text), table); }), 110);
    EXPECT_NE(Screen().find(
                  "multilayer_landuse_table code 1: the block \"1 alpine_forest { Landuse_Layers = 3 2;\""),
              std::string::npos)
        << Screen();
}

TEST_F(OpenBlockTest, ClosedBlocksStillRead)
{
    // Counterpart to the first test: with the forest brace in place, the section header that
    // follows must not raise an error.
    const std::string text =
        std::string("[landuse_table]\n2\n") + kGrass + "}\n" + kForest + "}\n[soil_table]\n";
    // Two entries give a size of 3, because the returned table holds one element more than the
    // count.
    EXPECT_EQ(ErrorCode([&] { EXPECT_EQ(ReadLanduseTable(Reader(text), 2).size(), 3u); }), 0);
}
