// Soil grids of torvi-topmodel: available soil moisture, hydraulic
// conductivity and fillable porosity from the soil table and the root depth,
// their file names, grids supplied by the control file, and the errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kernel/stateset.h"
#include "setup_test_util.h"
#include "staged_catchment.h"

using setuptest::N;
using setuptest::Rows;

namespace
{
// 2 rows x 3 columns; (1,2) lies outside the catchment
const Rows kTopsoilZones{{1, N, 1}, {1, 2, 2}};

struct TopsoilFixture : setuptest::GeometryFixture
{
    TopsoilFixture() : setuptest::GeometryFixture(1)
    {
        SetZones(kTopsoilZones, 100.0);
        Rank();
        config->SetAsciiGridOutput(true);
        // soil 1: FCap 25, mSB 40; soil 2: FCap 10, mSB 30
        config->soilTable.assign(3, soil_entry());
        config->soilTable[0].code = 2;
        config->soilTable[1].FCap = 25;
        config->soilTable[1].mSB = 40;
        config->soilTable[1].ksat_topmodel = 1e-5;
        config->soilTable[2].FCap = 10;
        config->soilTable[2].mSB = 30;
        config->soilTable[2].ksat_topmodel = 3e-6;
    }
    int Make()
    {
        return configtest::CodeOf([&] { config->MakeTopmodelSoilGrids(); });
    }
    double At(const std::string& label, int r, int c) { return Data(label)[r][c]; }
};
}  // namespace

TEST(TopmodelSoilGrids, ValuesFromSoilTableAndRootDepth)
{
    TopsoilFixture f;
    f.Put("soil_types", {{1, N, 2}, {1, 2, 1}}, "soil.asc");
    f.Put("root_depth1", {{1.2, N, 1.2}, {0.5, 1.0, 1.2}}, "root_depth1");
    ASSERT_EQ(f.Make(), 0) << f.log.Screen();

    EXPECT_DOUBLE_EQ(f.At("available_soil_moisture", 1, 1), 300.0);  // 1.2 m x 25 % x 10
    EXPECT_DOUBLE_EQ(f.At("available_soil_moisture", 1, 3), 120.0);
    EXPECT_DOUBLE_EQ(f.At("available_soil_moisture", 2, 1), 125.0);
    EXPECT_DOUBLE_EQ(f.At("fillable_porosity", 1, 1), 0.4);
    EXPECT_DOUBLE_EQ(f.At("fillable_porosity", 2, 2), 0.3);
    EXPECT_DOUBLE_EQ(f.At("hydraulic_conductivity", 2, 3), 1e-5);
    EXPECT_DOUBLE_EQ(f.At("hydraulic_conductivity", 1, 3), 3e-6);
    // outside the catchment nodata in all three
    for (const char* label : {"available_soil_moisture", "hydraulic_conductivity", "fillable_porosity"})
        EXPECT_EQ(f.At(label, 1, 2), N) << label;

    // written once, beside the soil grid, under its name with their extensions
    for (const char* name : {"soil.$fk", "soil.$k", "soil.$na"}) EXPECT_TRUE(f.Exists(name)) << name;
    const GridStoreEntry& e = f.store[static_cast<std::size_t>(f.config->FindGrid("fillable_porosity"))];
    EXPECT_EQ(e.fileName, f.dir.File("soil.$na"));
    EXPECT_EQ(e.ones, 0);
    EXPECT_EQ(f.config->topmodelGrids.availableSoilMoisture.data, f.Data("available_soil_moisture"));
}

// The available soil moisture is also a state that a warm start reads, from
// a folder that may be this output folder: while the run's state set is
// open, the set-up writes it as a member of the set, so that the state of
// that name stays as it was until the whole set is put in place (and stays
// for good when the set is discarded). The other two grids are written at
// once.
TEST(TopmodelSoilGrids, TheAvailableSoilMoistureJoinsTheStateSet)
{
    for (const bool putInPlace : {false, true})
    {
        SCOPED_TRACE(putInPlace);
        stateset::StateSet set;  // outlives the configuration
        TopsoilFixture f;
        f.config->SetStateSet(&set);
        f.Put("soil_types", {{1, N, 2}, {1, 2, 1}}, "soil.asc");
        f.Put("root_depth1", {{1.2, N, 1.2}, {0.5, 1.0, 1.2}}, "root_depth1");
        f.dir.Write("soil.$fk", "THE EARLIER STATE\n");
        set.Open();
        ASSERT_EQ(f.Make(), 0) << f.log.Screen();
        EXPECT_EQ(f.dir.Read("soil.$fk"), "THE EARLIER STATE\n");
        EXPECT_TRUE(f.Exists("soil.$k"));
        EXPECT_TRUE(f.Exists("soil.$na"));
        EXPECT_EQ(set.Members(), std::vector<std::string>{f.dir.File("soil.$fk")});
        if (putInPlace)
            ASSERT_TRUE(set.Commit(f.dir.Path(), "").whole);
        else
            set.Discard();
        EXPECT_EQ(f.dir.Read("soil.$fk") == "THE EARLIER STATE\n", !putInPlace);
        EXPECT_EQ(f.dir.Read("soil.$fk").rfind("ncols", 0) == 0, putInPlace);
        EXPECT_FALSE(f.Exists(std::string("soil.$fk") + stateset::kTemporarySuffix));
    }
}

TEST(TopmodelSoilGrids, SuppliedGridIsUsedAsItIs)
{
    TopsoilFixture f;
    f.Put("soil_types", {{1, N, 2}, {1, 2, 1}}, "soil");  // a file name without extension
    f.Put("root_depth1", {{1, N, 1}, {1, 1, 1}}, "root_depth1");
    const int given = f.Put("hydraulic_conductivity", {{7, 7, 7}, {7, 7, 7}}, "k.asc");
    ASSERT_EQ(f.Make(), 0) << f.log.Screen();
    EXPECT_EQ(f.config->topmodelGrids.hydraulicConductivity.index, given);
    EXPECT_EQ(f.At("hydraulic_conductivity", 1, 1), 7.0);
    EXPECT_TRUE(f.Exists("soil.$fk"));
    EXPECT_TRUE(f.Exists("soil.$na"));
    EXPECT_FALSE(f.Exists("soil.$k"));
}

TEST(TopmodelSoilGrids, NothingWithoutSoilGridAndStopWithoutRootDepth)
{
    TopsoilFixture f;
    ASSERT_EQ(f.Make(), 0);
    EXPECT_EQ(f.config->FindGrid("available_soil_moisture"), 0);
    EXPECT_EQ(f.config->topmodelGrids.fillablePorosity.index, 0);

    // the available soil moisture needs the root depth of the first layer
    f.Put("soil_types", {{1, N, 2}, {1, 2, 1}}, "soil.asc");
    EXPECT_EQ(f.Make(), 33);
    EXPECT_TRUE(f.Logged("could not find grid with label \"root_depth1\""));
}

namespace
{
// A grid held to a range at the set-up: given as a default value or read from
// its file, each case run to its code and message.
struct GridRangeCase
{
    const char* name;
    std::string standardGrid;   // line of "[standard_grids]", empty: none
    std::string variableGrids;  // body of "[variable_grids]"
    stagedtest::Rows file;      // the grid's file, when not empty
    int modelKind;
    int code;
    const char* message;
};

void RunGridRangeCases(const std::vector<GridRangeCase>& cases, const std::string& fileName)
{
    for (const GridRangeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        stagedtest::ControlParts parts;
        if (!c.standardGrid.empty()) parts.standardGrids = {c.standardGrid};
        parts.variableGrids = c.variableGrids;
        stagedtest::Catchment<> f(parts);
        if (!c.file.empty()) f.dir.Write(fileName, stagedtest::Grid(c.file));
        f.modelKind = c.modelKind;
        EXPECT_EQ(f.Run(), c.code) << f.log.Screen();
        if (c.message)
        {
            EXPECT_TRUE(f.Logged(c.message)) << f.log.Screen();
        }
    }
}
}  // namespace

// The relative root-zone storage "soil_storage" of torvi-topmodel holds 0 .. 1
// in every cell of the catchment. A default value of 1e30 once ran two steps
// and ended 105 with inf and nan in the runoff tables; -1 ended 0 with a
// negative storage.
TEST(TopmodelSoilGrids, RelativeSoilStorageOutsideZeroToOneStopsTheSetUp)
{
    const stagedtest::Rows inside = stagedtest::Filled(0.6);
    stagedtest::Rows cellAbove = inside;
    cellAbove[1][3] = 1.2;  // row 2, column 4
    stagedtest::Rows outsideCatchment = inside;
    outsideCatchment[0][0] = 7;  // not a cell of the catchment
    const std::vector<GridRangeCase> cases = {
        {"default above one",
         "sb soil_storage fillcode = 0 readcode = 0 defaultValue = 1e30",
         "0\n",
         {},
         1,
         17,
         "error in control file, [standard_grids] defaultValue of soil_storage (relative root-zone storage): "
         "1e+30 is outside 0 .. 1"},
        {"default negative",
         "sb soil_storage fillcode = 0 readcode = 0 defaultValue = -1",
         "0\n",
         {},
         1,
         17,
         "[standard_grids] defaultValue of soil_storage (relative root-zone storage): -1 is outside 0 .. 1"},
        {"variable grid's default",
         "",
         "1\nsb.asc soil_storage 0 -0.5\n0\n0\n",
         {},
         1,
         17,
         "[variable_grids] default value of soil_storage (relative root-zone storage): -0.5 is outside 0 .. "
         "1"},
        {"grid cell above one", "sb.asc soil_storage fillcode = 0 readcode = 1", "0\n", cellAbove, 1, 22,
         "grid sb.asc (soil_storage): the cell in row 2, column 4 holds 1.2, outside 0 .. 1"},
        {"grid from a variable grid's file", "", "1\nsb.asc soil_storage 0 0.5\n0\n1\n", cellAbove, 1, 22,
         "grid sb.asc (soil_storage): the cell in row 2, column 4 holds 1.2, outside 0 .. 1"},
        // accepted: the ends of the range, a value outside the catchment, and
        // torvi-richards, which has no use for the grid
        {"default one",
         "sb soil_storage fillcode = 0 readcode = 0 defaultValue = 1",
         "0\n",
         {},
         1,
         0,
         nullptr},
        {"default zero",
         "sb soil_storage fillcode = 0 readcode = 0 defaultValue = 0",
         "0\n",
         {},
         1,
         0,
         nullptr},
        {"outside the catchment", "sb.asc soil_storage fillcode = 0 readcode = 1", "0\n", outsideCatchment, 1,
         0, nullptr},
        {"torvi-richards",
         "sb soil_storage fillcode = 0 readcode = 0 defaultValue = 1e30",
         "0\n",
         {},
         2,
         0,
         nullptr},
    };
    RunGridRangeCases(cases, "sb.asc");
}

// The concentration of a tracer in the precipitation ("concflux_tracer_<i>_input")
// lies in 0 .. 1e6 on every cell of the catchment, in both programs. A default
// of -1 once ran to 0 with negative tracer masses in the interception, snow
// and soil stores.
TEST(TracerInputGrids, ANegativeConcentrationInThePrecipitationStopsTheSetUp)
{
    stagedtest::Rows cellNegative = stagedtest::Filled(2.5);
    cellNegative[2][1] = -0.1;  // row 3, column 2
    const std::vector<GridRangeCase> cases = {
        {"default negative",
         "rain concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = -1",
         "0\n",
         {},
         2,
         17,
         "error in control file, [standard_grids] defaultValue of concflux_tracer_1_input (concentration of "
         "tracer 1 in the precipitation): -1 is outside 0 .. 1e+06"},
        {"default huge, second tracer, torvi-topmodel",
         "rain concflux_tracer_2_input fillcode = 0 readcode = 0 defaultValue = 1e30",
         "0\n",
         {},
         1,
         17,
         "[standard_grids] defaultValue of concflux_tracer_2_input (concentration of tracer 2 in the "
         "precipitation): 1e+30 is outside 0 .. 1e+06"},
        {"variable grid's default",
         "",
         "1\nrain.asc concflux_tracer_1_input 0 -2\n0\n0\n",
         {},
         2,
         17,
         "[variable_grids] default value of concflux_tracer_1_input (concentration of tracer 1 in the "
         "precipitation): -2 is outside 0 .. 1e+06"},
        {"grid cell negative", "rain.asc concflux_tracer_1_input fillcode = 0 readcode = 1", "0\n",
         cellNegative, 2, 22,
         "grid rain.asc (concflux_tracer_1_input): the cell in row 3, column 2 holds -0.1, outside 0 .. "
         "1e+06"},
        {"default zero",
         "rain concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = 0",
         "0\n",
         {},
         2,
         0,
         nullptr},
        {"grid within the range", "rain.asc concflux_tracer_1_input fillcode = 0 readcode = 1", "0\n",
         stagedtest::Filled(2.5), 2, 0, nullptr},
    };
    RunGridRangeCases(cases, "rain.asc");
}
