// "[multilayer_landuse]": entries with their layer codes and canopy
// parameters, the optional section, and the errors 110, 111 and 112.
#include <string>
#include <vector>

#include "tables/multilay.h"
#include "tables_test_util.h"

namespace
{
using tablestest::TableTest;

// Fixture for the table tests: each test hands section text to Read and checks the returned error
// code, the table it filled and, through Screen(), the messages printed.
class MultilayerTest : public TableTest
{
protected:
    // Returns 0 when the table was read, otherwise the error number. The table goes straight to
    // the reader, so a test sees what happens to its earlier contents. found is optional and is
    // written only once the read function has returned; a read that breaks off leaves it as it
    // was.
    int Read(const std::string& content, std::vector<multilayer_landuse_entry>& table, bool* found = nullptr)
    {
        modelobject& reader = Reader(content);
        return ErrorCode(
            [&]
            {
                const bool f = ReadMultilayerLanduseTable(reader, table);
                if (found) *found = f;
            });
    }
};
}  // namespace

TEST_F(MultilayerTest, ReadsLayerCodesAndCanopyParameters)
{
    std::vector<multilayer_landuse_entry> t;
    bool found = false;
    // The foreign section in front shows that the table is looked up by its heading. The word
    // after the count is ignored, the first entry runs over two lines, and the last parameter of
    // type 32 has no semicolon before the closing brace.
    ASSERT_EQ(Read("[other]\n1\n[multilayer_landuse]\n3 types\n"
                   "30 mixed_forest { Landuse_Layers = 5, 8, -9999;\n"
                   "   k_extinct = 0.5; LAI_scale = 8; }\n"
                   "31 orchard { Landuse_Layers = 2, 7 3, 4; }\n"
                   "32 hedge { Landuse_Layers = 1,x,2,3; LAI_scale = 12 }\n",
                   t, &found),
              0)
        << Screen();
    ASSERT_TRUE(found);
    // Three entries give four elements, because index 0 is a header whose code holds the number of
    // entries. Types therefore start at index 1.
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].code, 3);

    EXPECT_EQ(t[1].code, 30);
    EXPECT_EQ(t[1].writtenCode, 30);
    EXPECT_EQ(t[1].name, "mixed_forest");
    EXPECT_EQ(t[1].layerCount, 3);
    // layerCodes carries its own count in front: three codes give {3, 5, 8, -9999}, so layer n
    // sits at index n. The -9999 written in the entry counts as a layer like the others.
    EXPECT_EQ(t[1].layerCodes, (std::vector<int>{3, 5, 8, -9999}));
    EXPECT_EQ(t[1].writtenLayerCodes, t[1].layerCodes);
    EXPECT_DOUBLE_EQ(t[1].k_extinct, 0.5);
    EXPECT_DOUBLE_EQ(t[1].LAI_scale, 8.0);
    EXPECT_EQ(t[1].LayerCode(3), -9999);
    EXPECT_EQ(t[1].LayerCode(4), -9999);  // beyond the type's layers

    // two codes separated only by a blank give the first of them
    EXPECT_EQ(t[2].layerCodes, (std::vector<int>{3, 2, 7, 4}));
    // Type 31 sets neither canopy parameter, so these are the defaults, 0.3 and 10.
    EXPECT_DOUBLE_EQ(t[2].k_extinct, 0.3);
    EXPECT_DOUBLE_EQ(t[2].LAI_scale, 10.0);

    // a piece without a number gives nothing
    EXPECT_EQ(t[3].layerCodes, (std::vector<int>{3, 1, 2, 3}));
    EXPECT_DOUBLE_EQ(t[3].LAI_scale, 12.0);
}

TEST_F(MultilayerTest, MissingSectionMeansNoTable)
{
    // Both start out wrong on purpose, with two elements and true, so the checks below prove that
    // a missing section empties the table and resets the flag.
    std::vector<multilayer_landuse_entry> t(2);
    bool found = true;
    EXPECT_EQ(Read("[landuse_table]\n0\n", t, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_TRUE(t.empty());

    // a section with no entries is a table of its header only
    EXPECT_EQ(Read("[multilayer_landuse]\n0\n", t, &found), 0);
    EXPECT_TRUE(found);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].code, 0);
}

TEST_F(MultilayerTest, DifferentLayerCountsNameBothTypes)
{
    std::vector<multilayer_landuse_entry> t;
    // Types 1 and 2 agree on three layers and type 7 has two. The message compares type 7 with
    // type 2, the entry just before it, and not with the first one.
    EXPECT_EQ(Read("[multilayer_landuse]\n3\n"
                   "1 a { Landuse_Layers = 1, 2, 3; }\n"
                   "2 b { Landuse_Layers = 1, 2, 3; }\n"
                   "7 c { Landuse_Layers = 1, 2; }\n",
                   t),
              111);
    EXPECT_NE(
        Screen().find("The numbers of landuse layers has to be equal for all multilayer-landuse types\n"
                      "(here: multilayer-landuse type 7: 2 layers, but multilayer-landuse type 2: 3 layers)"),
        std::string::npos)
        << Screen();
}

TEST_F(MultilayerTest, UnreadableEntriesGive110)
{
    struct Case
    {
        const char* entry;
        const char* why;
    } cases[] = {
        {"forest { Landuse_Layers = 1; }\n", "no code"},
        {"4 forest { Landuse_Layers = 1; k_extinct = high; }\n", "k_extinct not a number"},
        {"4 forest { Landuse_Layers = x; }\n", "no layer code"},
        {"4 forest { layers = 1, 2; }\n", "no Landuse_Layers on the entry line"},
        {"4 forest { Landuse_Layers = 1,\n", "the section ends inside the entry"},
        // codes are whole numbers, not their leading digits
        {"4 forest { Landuse_Layers = 1, 2.5; }\n", "a layer code with a fraction (was 2)"},
        {"4 forest { Landuse_Layers = 0x1; }\n", "a layer code running on into letters (was 0)"},
        {"4x forest { Landuse_Layers = 1; }\n", "a code running on into letters (was 4, named x)"},
    };
    // Each case declares one entry and gets a fresh table. The message checks after the loop rely
    // on Screen() still holding the output of all these runs.
    for (const Case& c : cases)
    {
        std::vector<multilayer_landuse_entry> t;
        EXPECT_EQ(Read(std::string("[multilayer_landuse]\n1\n") + c.entry, t), 110) << c.why;
    }
    EXPECT_NE(Screen().find("multilayer_landuse_table code 4: some parameters could not be read\n"),
              std::string::npos);
    // a code that is no whole number is named with its word
    EXPECT_NE(
        Screen().find("[multilayer_landuse] code of an entry: 4x is not an integer: the number 4 runs on "
                      "into \"x\""),
        std::string::npos)
        << Screen();
    // so is a layer code (before: "some parameters could not be read" and the entry)
    for (const char* named :
         {"[multilayer_landuse] Landuse_Layers of entry 4: 2.5 is the real number 2.5, not an integer",
          "[multilayer_landuse] Landuse_Layers of entry 4: 0x1 is not an integer: the number 0 runs on into "
          "\"x1\""})
        EXPECT_NE(Screen().find(named), std::string::npos) << named;
    std::vector<multilayer_landuse_entry> big;
    // 1e10 is a whole number, so it passes the test that rejects 2.5, but it doesn't fit the
    // 32-bit integer range.
    EXPECT_EQ(Read("[multilayer_landuse]\n1\n4 forest { Landuse_Layers = 1, 1e10; }\n", big), 110);
    EXPECT_NE(Screen().find("Landuse_Layers of entry 4: 1e10 is outside -2147483648 .. 2147483647"),
              std::string::npos);

    std::vector<multilayer_landuse_entry> t;
    EXPECT_EQ(Read("[multilayer_landuse]\n2\n1 a { Landuse_Layers = 1; }\n", t), 110);  // one entry short
    // whole numbers written as reals are the codes
    ASSERT_EQ(Read("[multilayer_landuse]\n1\n4.0 a { Landuse_Layers = 1.0, 2e0; }\n", t), 0) << Screen();
    EXPECT_EQ(t[1].code, 4);
    EXPECT_EQ(t[1].layerCodes, (std::vector<int>{2, 1, 2}));
}

TEST_F(MultilayerTest, EntryTextWithoutLayerKeyGives112)
{
    // Calls the entry parser directly on one text, without a section or table around it. Here a
    // missing Landuse_Layers gives 112, whereas an entry line lacking it gives 110 when read
    // through the table.
    multilayer_landuse_entry e(1);
    EXPECT_EQ(ErrorCode([&] { ParseMultilayerEntry(e, Log(), "4 forest { k_extinct = 0.4; }"); }), 112);
    EXPECT_NE(Screen().find("multiple landuse table: parameter Landuse_Layers not found "),
              std::string::npos);
}
