// Code replacement in the land-use, soil and irrigation grids: codes become
// table indices, replacements never chain, codes missing from their table
// stop the set-up; the multilayer land-use codes and the land-use layer
// grids; and the example catchment through the staged set-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "setup_test_util.h"
#include "testutil.h"

using setuptest::N;
using setuptest::Rows;

namespace
{
// 3 rows x 4 columns; zone nodata at (1,1), (3,1) and (3,4)
const Rows kCodeZones{{N, 1, 1, 1}, {1, 1, 2, 2}, {N, 2, 2, N}};

// Fixture for calling the code checks on their own, without the staged set-up. A test first fills
// a table with one of the `...Codes` methods, then puts a grid into the store with `Put`, runs the
// check on the returned index and reads the cells back with `Values`.
struct CodesFixture : setuptest::GeometryFixture
{
    // The zone grid has to be in place and ranked before a test puts in its own grid: it gives the
    // geometry that `Grid` and `Put` read, and it decides which 9 of the 12 cells belong to the
    // catchment.
    CodesFixture()
    {
        SetZones(kCodeZones, 100.0);
        Rank();
    }

    // Record 0 is a header whose code is the number of records, so land uses count from 1: {10,
    // 20, 30} gives the records 3, 10, 20, 30, and code 20 has index 2.
    void LanduseCodes(const std::vector<int>& codes)
    {
        std::vector<landuse_entry>& t = config->landuseTable;
        t.clear();
        t.emplace_back(static_cast<int>(codes.size()));
        for (int code : codes) t.emplace_back(code);
        // Taken only after the last `emplace_back`, since a growing vector moves its records and
        // would leave an earlier pointer dangling.
        config->landuseTableRef = t.data();
    }
    void SoilCodes(const std::vector<int>& codes)
    {
        std::vector<soil_entry>& t = config->soilTable;
        // One record more than there are codes, for the header. An empty list leaves the header
        // alone with count 0, which the missing-code test uses as a table without entries.
        t.assign(codes.size() + 1, soil_entry());
        t[0].code = static_cast<int>(codes.size());
        for (std::size_t k = 0; k < codes.size(); ++k) t[k + 1].code = codes[k];
    }
    void IrrigationCodes(const std::vector<int>& codes)
    {
        std::vector<irrigation_entry>& t = config->irrigationTable;
        t.assign(codes.size() + 1, irrigation_entry());
        t[0].code = static_cast<int>(codes.size());
        for (std::size_t k = 0; k < codes.size(); ++k) t[k + 1].code = codes[k];
    }
    // Multilayer types: code and layer codes as written.
    void MultilayerTypes(const std::vector<std::pair<int, std::vector<int>>>& types)
    {
        // Types follow the same layout, with a header record holding the count. Once this table
        // has entries, the land-use grid is read as type codes, and the land-use table serves to
        // look up the layer codes.
        std::vector<multilayer_landuse_entry>& t = config->multilayerTable;
        t.clear();
        t.emplace_back(static_cast<int>(types.size()));
        for (const auto& type : types)
        {
            multilayer_landuse_entry e(type.first);
            e.writtenCode = type.first;
            e.layerCount = static_cast<int>(type.second.size());
            // The layer list also starts with its own count, so layer k is at position k: the
            // layers {5, 8, -9999} are stored as 3, 5, 8, -9999.
            e.layerCodes.push_back(e.layerCount);
            e.layerCodes.insert(e.layerCodes.end(), type.second.begin(), type.second.end());
            // The codes as written are kept apart because the check overwrites `layerCodes` with
            // land-use indices.
            e.writtenLayerCodes = e.layerCodes;
            t.push_back(e);
        }
        config->multilayerTableRef = t.data();
    }

    // Copies a store grid, whose rows and columns count from 1, into rows counting from 0 that
    // compare with a literal table. The label must be in the store, because `Data` returns null
    // for an unknown one. The size is fixed to the 3 x 4 cells of `kCodeZones`.
    Rows Values(const std::string& label)
    {
        double** g = Data(label);
        Rows rows(3, std::vector<double>(4));
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                rows[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] = g[r][c];
        return rows;
    }
};
}  // namespace

TEST(CodeReplacement, LanduseCodesBecomeTableIndices)
{
    CodesFixture f;
    f.LanduseCodes({10, 20, 30});
    // outside the catchment: 20 matches a code and is replaced, 77 is left alone
    const int index = f.Put("landuse", {{20, 10, 20, 30}, {10, 20, 30, 10}, {77, 30, 10, N}}, "landuse.asc");
    // A code other than 0 means the check threw, and the cell comparisons below would then only
    // repeat that failure, so the test ends here and prints the log.
    ASSERT_EQ(configtest::CodeOf([&] { f.config->CheckLanduseCodes(index); }), 0) << f.log.Screen();
    EXPECT_EQ(f.Values("landuse"), (Rows{{2, 1, 2, 3}, {1, 2, 3, 1}, {77, 3, 1, N}}));
    EXPECT_TRUE(f.Logged("1.: checking codes in land use grid"));
    EXPECT_TRUE(f.Logged("2.:replacing codes in land use grid " + f.dir.File("landuse.asc")));
    EXPECT_TRUE(f.Logged("10 replaced by 1 ..."));
    EXPECT_TRUE(f.Logged("20 replaced by 2 ..."));
    EXPECT_TRUE(f.Logged("30 replaced by 3 ..."));
    // One message per replaced code, not per cell: code 10 stands in four cells and is still
    // reported once.
    EXPECT_EQ(configtest::CountOf(f.log.Screen(), " replaced by "), 3u);
}

TEST(CodeReplacement, SwappedCodesDoNotChain)
{
    // Replacing record by record in the same cells would fail here: the 2 at row 2, column 1 would
    // become 1 for record 1, then 2 again for record 2. Each cell must be looked up once by its
    // original code, so it ends as 1.
    CodesFixture f;
    // records 1 .. 3 carry the codes 2, 1 and 3
    f.LanduseCodes({2, 1, 3});
    const int index = f.Put("landuse", {{N, 1, 2, 1}, {2, 2, 1, 3}, {N, 1, 2, N}}, "landuse.asc");
    f.config->CheckLanduseCodes(index);
    EXPECT_EQ(f.Values("landuse"), (Rows{{N, 2, 1, 2}, {1, 1, 2, 3}, {N, 2, 1, N}}));
    EXPECT_TRUE(f.Logged("2 replaced by 1 ..."));
    EXPECT_TRUE(f.Logged("1 replaced by 2 ..."));
    // a record whose code is its index changes nothing and says nothing
    EXPECT_FALSE(f.Logged("3 replaced by"));
}

TEST(CodeReplacement, FractionalCodesAreReplacedByTheirWholeCode)
{
    CodesFixture f;
    f.SoilCodes({2, 7});
    // The fraction is cut off, not rounded: 7.9 counts as code 7 and gets index 2, while rounding
    // would look for a code 8 that the table does not have. In the same way 2.5 counts as 2 and
    // gets index 1.
    const int index = f.Put("soil_types", {{N, 2.5, 2, 7.9}, {7, 2, 2, 2}, {N, 7, 7, N}}, "soil.asc");
    f.config->CheckSoilCodes(index);
    EXPECT_EQ(f.Values("soil_types"), (Rows{{N, 1, 1, 2}, {2, 1, 1, 1}, {N, 2, 2, N}}));
    // Compares addresses, not values: after the check the member refers to the very cells held in
    // the store, so it sees the replaced codes.
    EXPECT_EQ(f.config->soilTypesGrid, f.Data("soil_types"));
}

TEST(CodeReplacement, IrrigationChecksOnlyPositiveCells)
{
    CodesFixture f;
    f.IrrigationCodes({5});
    const int index = f.Put("irrigation_codes", {{N, 5, 0, -3}, {5, 0, 5, 0}, {N, 5, 5, N}}, "irr.asc");
    ASSERT_EQ(configtest::CodeOf([&] { f.config->CheckIrrigationCodes(index); }), 0) << f.log.Screen();
    // 0 and -3 have no record in the table, yet they neither stop the check nor change; only the
    // cells with 5 become index 1.
    EXPECT_EQ(f.Values("irrigation_codes"), (Rows{{N, 1, 0, -3}, {1, 0, 1, 0}, {N, 1, 1, N}}));
    EXPECT_TRUE(f.Logged("1.: checking codes in irrigation grid"));
    EXPECT_TRUE(f.Logged("2.:replacing codes in irrigation grid "));
}

TEST(CodeReplacement, MissingCodesStopTheSetUp)
{
    struct Case
    {
        // The label is used both to put the grid into the store and to choose the check to run.
        // `LANDUSE` in the message stands for the grid's path, which is known only once the
        // scratch directory exists.
        const char* label;
        std::vector<int> codes;  // empty: a table of its header only
        double missing;
        int error;
        const char* message;
    } cases[] = {
        {"landuse",
         {1, 2},
         40,
         31,
         "land use 40 in grid LANDUSE (landuse)\nis not present in the land use table in the control file "
         "\n"},
        {"soil_types",
         {1, 2},
         5,
         32,
         "soil type 5 in grid LANDUSE (soil_types)\nis not present in the control file \n"},
        {"irrigation_codes",
         {1, 2},
         9,
         31,
         "irrigation type 9 in grid LANDUSE (irrigation_codes)\nis not present in the irrigation table in "
         "the "
         "control file \n"},
        {"soil_types",
         {},
         1,
         32,
         "soil type 1 in grid LANDUSE (soil_types)\nis not present in the control file \n"},
    };
    // The last case has a table without records, so the codes 1 and 2 are both missing. The
    // message must name 1, the code of the first catchment cell in scan order.
    for (const Case& c : cases)
    {
        CodesFixture f;
        f.LanduseCodes(c.codes);
        f.SoilCodes(c.codes);
        f.IrrigationCodes(c.codes);
        // The missing code is at row 2, column 4, inside the catchment. Outside it an unknown code
        // would be left alone, as the 77 in the first test is.
        const Rows before{{N, 1, 2, 1}, {2, 2, 1, c.missing}, {N, 1, 2, N}};
        const int index = f.Put(c.label, before, "grid.asc");
        const std::string label = c.label;
        const int code = configtest::CodeOf(
            [&]
            {
                if (label == "landuse")
                    f.config->CheckLanduseCodes(index);
                else if (label == "soil_types")
                    f.config->CheckSoilCodes(index);
                else
                    f.config->CheckIrrigationCodes(index);
            });
        EXPECT_EQ(code, c.error) << c.label;
        std::string message = c.message;
        const std::size_t at = message.find("LANDUSE");
        if (at != std::string::npos) message.replace(at, 7, f.dir.File("grid.asc"));
        // The whole framed block is compared, so the dashed lines and the line breaks within the
        // message are checked along with the words.
        EXPECT_TRUE(f.Logged(std::string(71, '-') + "\n" + message + std::string(71, '-') + "\n"))
            << f.log.Screen();
        // All cells are checked before any is replaced, so a failed check must not leave a grid
        // that mixes codes and indices.
        EXPECT_EQ(f.Values(c.label), before) << "the grid stays as it was";
    }
}

// Index 0 is what `FindGrid` returns for a label that is not in the store, so a set-up without one
// of these grids can pass the result straight on. The checks must then return before they log
// anything.
TEST(CodeReplacement, AbsentGridIsNoFailure)
{
    CodesFixture f;
    f.LanduseCodes({});
    EXPECT_EQ(configtest::CodeOf(
                  [&]
                  {
                      f.config->CheckLanduseCodes(0);
                      f.config->CheckSoilCodes(0);
                      f.config->CheckIrrigationCodes(0);
                  }),
              0);
    EXPECT_FALSE(f.Logged("checking"));
}

TEST(MultilayerCodes, GridHoldsTypeIndicesAndLayersHoldLanduseIndices)
{
    CodesFixture f;
    // The codes 8, 5 and 3 get the indices 1, 2 and 3. Type 30 with layers 5, 8 and -9999
    // therefore turns into 2, 1 and -9999, the empty layer keeping its mark, and type 40 into 1, 2
    // and 3.
    f.LanduseCodes({8, 5, 3});
    f.MultilayerTypes({{30, {5, 8, -9999}}, {40, {8, 5, 3}}});
    const int index = f.Put("landuse", {{30, 30, 40, 40}, {30, 40, 30, 40}, {N, 40, 30, N}}, "landuse.asc");
    ASSERT_EQ(configtest::CodeOf([&] { f.config->CheckLanduseCodes(index); }), 0) << f.log.Screen();
    EXPECT_EQ(f.Values("landuse"), (Rows{{1, 1, 2, 2}, {1, 2, 1, 2}, {N, 2, 1, N}}));
    const auto& t = f.config->multilayerTable;
    EXPECT_EQ(t[1].layerCodes, (std::vector<int>{3, 2, 1, -9999}));
    EXPECT_EQ(t[2].layerCodes, (std::vector<int>{3, 1, 2, 3}));
    EXPECT_EQ(t[1].writtenLayerCodes, (std::vector<int>{3, 5, 8, -9999}));
    EXPECT_TRUE(f.Logged("Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 5 to 2"));
    EXPECT_TRUE(f.Logged("Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 8 to 1"));
    EXPECT_FALSE(f.Logged("changed Layer-Code #3"));  // code 3 is land use 3 already

    // one grid per layer; empty layers and cells outside the catchment
    const int layers = f.config->MakeLanduseLayerGrids();
    // Runs after the check because it builds on the replaced grid: a cell with type 1 gets 2 in
    // `landuse1`, 1 in `landuse2` and nodata in `landuse3`. The outside cell at row 1, column 1
    // holds a type index in `landuse` but nodata in the layers.
    EXPECT_EQ(layers, 3);
    EXPECT_EQ(f.Values("landuse1"), (Rows{{N, 2, 1, 1}, {2, 1, 2, 1}, {N, 1, 2, N}}));
    EXPECT_EQ(f.Values("landuse2"), (Rows{{N, 1, 2, 2}, {1, 2, 1, 2}, {N, 2, 1, N}}));
    EXPECT_EQ(f.Values("landuse3"), (Rows{{N, N, 3, 3}, {N, 3, N, 3}, {N, 3, N, N}}));
    // Four entries for three layers: position 0 keeps the grid of type indices, so that layer k is
    // found at position k.
    ASSERT_EQ(f.config->landuseLayers.size(), 4u);
    EXPECT_EQ(f.config->landuseLayers[0], f.Data("landuse"));
    EXPECT_EQ(f.config->landuseLayers[3], f.Data("landuse3"));
}

// Error 311 stands for a grid cell whose type is not in the multilayer table, 312 for a fault in
// that table itself. In the third case the faulty type 40 occurs in no cell, so the table is
// checked whether or not the grid uses the type.
TEST(MultilayerCodes, LayerCodesMustBeLandUses)
{
    struct Case
    {
        std::vector<std::pair<int, std::vector<int>>> types;
        double cell;
        int error;
        const char* message;
    } cases[] = {
        {{{30, {5, 8}}},
         50,
         311,
         "land use 50 in grid LANDUSE (landuse)\nis not present in the multilayer-landuse-table in the "
         "control "
         "file \n"},
        {{{30, {5, 9}}},
         30,
         312,
         "Error: not all layer codes from landuse 30 from MultiLayer_Landuse-Table\nare present in the "
         "landuse-table in the control file: Here, code 9 is missing.\n"},
        {{{30, {5, 8}}, {40, {-9999, 5}}},
         30,
         312,
         "Error: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry (not 9999 or "
         "larger):\nHere, line 2 contains -9999 as first layer code.\n"},
    };
    for (const Case& c : cases)
    {
        CodesFixture f;
        f.LanduseCodes({8, 5});
        f.MultilayerTypes(c.types);
        const int index = f.Put("landuse", {{N, 30, 30, 30}, {30, 30, c.cell, 30}, {N, 30, 30, N}}, "lu.asc");
        EXPECT_EQ(configtest::CodeOf([&] { f.config->CheckLanduseCodes(index); }), c.error);
        std::string message = c.message;
        const std::size_t at = message.find("LANDUSE");
        // Only the 311 message contains the placeholder; for the others `find` returns `npos`, and
        // `replace` would throw on that position.
        if (at != std::string::npos) message.replace(at, 7, f.dir.File("lu.asc"));
        EXPECT_TRUE(f.Logged(message)) << f.log.Screen();
    }
}

// ---------------------------------------------------------------------------
// the example catchment through the staged set-up

namespace
{
// Cell values of a text grid file (rows of the file in order).
std::vector<double> FileValues(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    // Skips the six header lines, ncols to nodata_value. A file that cannot be opened gives an
    // empty list, which the size checks in the test catch.
    for (int i = 0; i < 6; ++i) std::getline(in, line);
    std::vector<double> values;
    double v;
    while (in >> v) values.push_back(v);
    return values;
}

// Lists the cells row by row from the top, the order of `FileValues`, so that equal positions in
// the two lists mean the same cell.
std::vector<double> GridValues(double** grid, int rows, int cols)
{
    std::vector<double> values;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) values.push_back(grid[r][c]);
    return values;
}

// One-line land-use entry (code, name, albedo, 12 monthly canopy resistances,
// 4 days, 4 LAI, 4 Z0, 4 VCF, 4 root depths, RootDist, HReduDry).
std::string LanduseLine(int code, const std::string& name)
{
    return std::to_string(code) + " " + name +
           " 0.2 50 50 50 50 50 50 50 50 50 50 50 50 1 120 240 366 1 3 3 1 0.02 0.05 0.05 0.02 0.5 0.9 0.9 "
           "0.5"
           " 0.3 0.5 0.5 0.3 1 3.45\n";
}

// One-line soil entry of torvi-richards: FCap, mSB, ksat, suction, method 1,
// van Genuchten parameters, 4 layers of 0.2 m.
std::string SoilLine(int code, const std::string& name)
{
    return std::to_string(code) + " " + name + " 25 40 1e-5 300 1 0.4 0.05 2.0 1.5 4 0.2 1000 0.9\n";
}
}  // namespace

TEST(ExampleCatchment, LanduseAndSoilGridsHoldTableIndicesAfterTheSetUp)
{
    setuptest::GeometryFixture f;  // for the scratch directory and the log
    // Declared after the fixture and so destroyed before it, which ends the stay in the scratch
    // directory before that directory is removed. The control file needs it because its paths,
    // such as grids/zones.asc, are relative.
    torvi_test::WorkingDirectory cwd(f.dir.Path());
    std::filesystem::create_directories(f.dir.File("grids"));
    std::filesystem::create_directories(f.dir.File("out/grids"));
    for (const char* name : {"zones.asc", "dem.asc", "landuse.asc", "soil.asc"})
        std::filesystem::copy_file(std::string(TORVI_EXAMPLES_DIR) + "/grids/" + name,
                                   f.dir.File("grids/") + name);

    // The tables list their codes out of order, so that no code equals its record number: land
    // uses 4, 3, 2, 1 and soils 3, 1, 2. Every code in the grids therefore has to change, and a
    // grid left unreplaced cannot pass.
    const std::string control =
        "[output_interval]\n1\n0\n0\n0\nWriteAsciiGrids = 1\nDefaultOutputDirectory = out/\n\n"
        "[output_list]\n0\n[coordinates]\n47.5\n9.25\n15\n1\n[meteo_data_count]\n0\n[meteo_names]\n\n"
        "[model_time]\n0\n1\n5\n2001\n23\n31\n12\n2001\n"
        "[zone_grid]\ngrids/zones.asc\n[elevation_model]\ngrids/dem.asc\n"
        "[standard_grids]\n3\n"
        "grids/landuse.asc landuse 0\n"
        "grids/soil.asc soil_types 0\n"
        "albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2\n"
        "[variable_grids]\n0\n"
        "[landuse_table]\n4\n" +
        LanduseLine(4, "settlement") + LanduseLine(3, "forest") + LanduseLine(2, "grassland") +
        LanduseLine(1, "arable") + "[soil_table]\n3\n" + SoilLine(3, "loam") + SoilLine(1, "sand") +
        SoilLine(2, "silt") +
        "[irrigation]\n0\n[radiation_correction]\n0\n[region_transition_distance]\n150 m\n";
    const std::string path = f.dir.Write("run.ctl", control);
    int err = -1;
    // Takes the place of the fixture's own object, which was constructed before run.ctl was
    // written. The fixture's destructor then releases this one.
    f.config = std::make_unique<torvi_test::ConfigAccess<>>(err, f.log.log.get(), path, nullptr, 0, 2,
                                                            f.store.data());
    ASSERT_EQ(err, 0);
    const int code = configtest::CodeOf(
        [&]
        {
            int done = 0;
            // Each call advances the set-up until `done` is set; the limit of 100 keeps a set-up
            // that never finishes from hanging the test.
            for (int calls = 0; !done && calls < 100; ++calls) f.config->InitStep(done);
        });
    ASSERT_EQ(code, 0) << f.log.Screen();

    // land use: codes 4, 3, 2, 1 in records 1 .. 4, the grid under the label landuse1
    EXPECT_EQ(f.config->FindGrid("landuse"), 0);
    // Even without a multilayer table the land-use grid ends up as layer 1, which is why the plain
    // label is no longer found above.
    double** landuse = f.Data("landuse1");
    ASSERT_NE(landuse, nullptr);
    EXPECT_EQ(f.config->landuseLayerCount, 1);
    // Maps each code in the file to its record number, with nodata mapped to itself. `at` throws
    // for a code not listed here, so an unexpected value in the example grids fails the test.
    const std::map<double, double> landuseIndex{{4, 1}, {3, 2}, {2, 3}, {1, 4}, {N, N}};
    const std::map<double, double> soilIndex{{3, 1}, {1, 2}, {2, 3}, {N, N}};
    const std::vector<double> landuseCodes = FileValues(f.dir.File("grids/landuse.asc"));
    const std::vector<double> soilCodes = FileValues(f.dir.File("grids/soil.asc"));
    const std::vector<double> landuseNow = GridValues(landuse, 40, 50);
    const std::vector<double> soilNow = GridValues(f.Data("soil_types"), 40, 50);
    // The lengths must agree before the loop, which reads all four lists at the same position.
    ASSERT_EQ(landuseCodes.size(), landuseNow.size());
    ASSERT_EQ(soilCodes.size(), soilNow.size());
    for (std::size_t i = 0; i < landuseNow.size(); ++i)
    {
        EXPECT_EQ(landuseNow[i], landuseIndex.at(landuseCodes[i])) << "cell " << i;
        EXPECT_EQ(soilNow[i], soilIndex.at(soilCodes[i])) << "cell " << i;
    }
    for (const char* line :
         {"4 replaced by 1 ...", "3 replaced by 2 ...", "2 replaced by 3 ...", "1 replaced by 4 ...",
          "check_SOIL_Codes...", "generateMultiLayerParameterGrids..."})
        EXPECT_TRUE(f.Logged(line)) << line;
    // One message for each of the four land uses and three soils, as each of them changes its
    // value.
    EXPECT_EQ(configtest::CountOf(f.log.Screen(), " replaced by "), 4u + 3u);
    // the parameter grids follow the replaced land use
    EXPECT_NE(f.Data("root_depth1"), nullptr);
    // The names of the parameter grids end in the number of their land-use layer, here 1.
    EXPECT_NE(f.Data("VegetationDuration1"), nullptr);
}
