// Staged set-up of the configuration object on a small catchment: the stages
// in their order, the grid-store layout they leave, the settings handed to the
// driver, the sub-step count and the release.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kernel/stringformat.h"
#include "setup_test_util.h"
#include "staged_catchment.h"
#include "testutil.h"

using setuptest::N;
using setuptest::Rows;
using setuptest::TextGrid;
using stagedtest::Filled;

namespace
{
std::string SetupControlFile()
{
    return "# a small catchment\n"
           "$set $grids = grids/\n"
           "[output_interval]\n"
           "6 progress interval\n"
           "1 search radius warnings\n"
           "0\n"
           "60 shift in minutes\n"
           "WriteAsciiGrids = 1\n"
           "DefaultOutputDirectory = out/\n"
           "\n"
           "[output_list]\n"
           "1\n"
           "7\n"
           "[coordinates]\n"
           "47.5\n"
           "9.25\n"
           "15\n"
           "1\n"
           "[meteo_data_count]\n"
           "0\n"
           "[meteo_names]\n"
           "\n"
           "[model_time]\n"
           "0\n1\n1\n2005\n23\n31\n12\n2005\n"
           "[zone_grid]\n"
           "$grids//zones.asc\n"
           "[elevation_model]\n"
           "$grids//dem.asc\n"
           "[standard_grids]\n"
           "3\n"
           "$grids//landuse.asc landuse 0\n"
           "lai.asc lai fillcode = 0 readcode = 0 defaultValue = 5\n"
           "$grids//soil.asc soil_types 0 persistent = 0 2 periodicity = 1 M 1\n"
           // the albedo the land-use parameter grids need, as a variable grid
           "[variable_grids]\n"
           "1\n"
           "albedo.asc albedo 0 0.5\n"
           "0 write code\n"
           "0 read flag: filled with the default\n"
           // one-line entries for the codes of the grids: land use 4, soil 2
           "[landuse_table]\n"
           "1\n"
           "4 settlement 0.2 50 50 50 50 50 50 50 50 50 50 50 50 1 120 240 366 1 3 3 1 "
           "0.02 0.05 0.05 0.02 0.5 0.9 0.9 0.5 0.3 0.5 0.5 0.3 1 3.45\n"
           "[soil_table]\n"
           "1\n"
           "2 silt 25 40 1e-5 300 1 0.4 0.05 2.0 1.5 4 0.2 1000 0.9\n"
           "[irrigation]\n"
           "0\n"
           "[radiation_correction]\n"
           "0\n"
           "[region_transition_distance]\n"
           "150 m\n";
}

// The catchment files (the zones of the staged catchment: 4 rows x 5 columns
// of 100 m, codes 3, 7 and 12) in a scratch directory, which is the working
// directory while the test runs.
struct SetupFixture : setuptest::GeometryFixture
{
    SetupFixture() : cwd(dir.Path())
    {
        std::filesystem::create_directories(dir.File("grids"));
        // derived grids keep the directory part of their source's name
        std::filesystem::create_directories(dir.File("out/grids"));
        // the zone grid with its header in capitals
        dir.Write("grids/zones.asc", TextGrid(stagedtest::Zones(), 1000, 2000, 100, true));
        Rows dem(4, std::vector<double>(5));
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 5; ++c)
                dem[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = 500 + (4 - r) * 100;
        dir.Write("grids/dem.asc", TextGrid(dem, 1000, 2000, 100));
        dir.Write("grids/landuse.asc", TextGrid(Filled(4), 1000, 2000, 100));
        dir.Write("grids/soil.asc", TextGrid(Filled(2), 1000, 2000, 100));
        control = dir.Write("run.ctl", SetupControlFile());
        config = std::make_unique<torvi_test::ConfigAccess<>>(err, log.log.get(), control, nullptr, 0, 2,
                                                              store.data());
    }

    // Runs the stages until the object reports done; the number of calls.
    int RunAll()
    {
        int done = 0, calls = 0;
        while (!done && calls < 100)
        {
            EXPECT_EQ(config->InitStep(done), 0);
            ++calls;
        }
        return calls;
    }

    torvi_test::WorkingDirectory cwd;
    std::string control;
};

TEST(StagedSetup, GridStoreLayoutAfterAllStages)
{
    SetupFixture f;
    ASSERT_EQ(f.err, 0);
    int calls = 0;
    ASSERT_EQ(configtest::CodeOf([&] { calls = f.RunAll(); }), 0) << f.log.Screen();
    EXPECT_EQ(calls, 24);  // stages 0 .. 22, then the closing call
    EXPECT_EQ(f.config->setupDone, 1);
    EXPECT_EQ(f.config->controlFile, nullptr);

    // zone grid, elevation model, standard grids, process grids, variable
    // grids, then the derived and land-use parameter grids as the stages make them
    const char* labels[] = {"",
                            "[zone_grid]",
                            "[elevation_model]",
                            "landuse1",
                            "lai",
                            "soil_types",
                            "MPIRegions",
                            "MPIHelper",
                            "MPIHalo",
                            "albedo",
                            "CellSizeX",
                            "CellSizeY",
                            "RelCellArea",
                            "CoordX",
                            "CoordY",
                            "SurfaceEvaporationResistance",
                            "root_depth1",
                            "vegetation_coverage_degree1",
                            "leaf_area_index1",
                            "SurfaceCanopyResistance1",
                            "SurfaceIntercepResistance1",
                            "RoughnessLength1",
                            "VegetationStart1",
                            "VegetationStop1",
                            "VegetationDuration1",
                            "slope_angle",
                            "slope_aspect",
                            "regression_regions",
                            "regression_weights1"};
    const int last = static_cast<int>(sizeof labels / sizeof labels[0]) - 1;
    for (int i = 1; i <= last; ++i)
    {
        EXPECT_EQ(f.store[static_cast<std::size_t>(i)].shortName, labels[i]) << "entry " << i;
        EXPECT_NE(f.store[static_cast<std::size_t>(i)].data, nullptr) << "entry " << i;
    }
    EXPECT_FALSE(f.store[static_cast<std::size_t>(last + 1)].InUse());
    // the count of registered grids reaches the last entry of the configuration
    EXPECT_EQ(f.config->standardGridCount + 2, last);

    // geometry from the header in capitals
    EXPECT_EQ(f.config->Setup().ncols, 5);
    EXPECT_EQ(f.config->Setup().nrows, 4);
    EXPECT_DOUBLE_EQ(f.config->Setup().xllcorner, 1000);
    EXPECT_DOUBLE_EQ(f.config->Setup().yllcorner, 2000);
    EXPECT_DOUBLE_EQ(f.config->Setup().cellsize, 100);

    // the elevation model comes from its file; the maximum over the active cells
    EXPECT_DOUBLE_EQ(f.store[2].data[1][1], 900.0);
    EXPECT_DOUBLE_EQ(f.config->GetMaxElevation(), 900.0);
    EXPECT_EQ(f.config->elevationGrid, f.store[2].data);

    // a created standard grid: its default in the catchment, nodata elsewhere
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c)
            EXPECT_EQ(f.store[4].data[r][c], stagedtest::Zones()[r - 1][c - 1] == N ? N : 5.0)
                << r << "," << c;
    EXPECT_EQ(f.store[4].fileName, "lai");
    // a grid whose re-read values stay only for a while keeps its set-up
    // content, as read: the soil code (its restore replaces codes again)
    ASSERT_NE(f.store[5].setupCopy, nullptr);
    EXPECT_EQ(f.store[5].setupCopy[2][2], 2.0);
    EXPECT_EQ(f.store[3].setupCopy, nullptr);

    // one land-use layer: the land-use grid itself
    EXPECT_EQ(f.config->landuseLayerCount, 1);
    ASSERT_EQ(f.config->landuseLayers.size(), 2u);
    EXPECT_EQ(f.config->landuseLayers[1], f.store[3].data);

    // land use 4 and soil 2 replaced by their table indices in the catchment
    EXPECT_EQ(f.store[3].data[2][2], 1.0);
    EXPECT_EQ(f.store[5].data[2][2], 1.0);
    // the albedo from the land-use table in the catchment, nodata outside it
    EXPECT_DOUBLE_EQ(f.store[9].data[2][2], 0.2);
    EXPECT_EQ(f.store[9].data[1][1], N);

    // derived grids written once into the output directory, then kept silent
    for (const char* name :
         {"out/grids/zones.$rca", "out/grids/zones.$csx", "out/grids/zones.$csy", "out/grids/zones.$cx",
          "out/grids/zones.$cy", "out/grids/dem.$sl", "out/grids/dem.$ex", "out/grids/zones.$w1"})
        EXPECT_TRUE(f.Exists(name)) << name;
    for (int i = 10; i <= last; ++i) EXPECT_EQ(f.store[static_cast<std::size_t>(i)].ones, 0) << "entry " << i;
    EXPECT_NE(configtest::ReadFile(f.dir.File("out/grids/zones.$rca")).find("ncols"), std::string::npos);

    // the stages in their order
    const std::string screen = f.log.Screen();
    std::size_t at = 0;
    for (const char* step :
         {"compiling symbols in control file", "ranking zones from grids/zones.asc for defaults",
          "before reading variable grids0", "Checking cell sizes for variable Cells...",
          "1.: checking codes in land use grid", "generateMultiLayerParameterGrids...", "check_SOIL_Codes...",
          "make_Slope_and_Aspect...", "check_ice_firn_grid...",
          "ice-grid not found in memory (at position 27)", "MakeRegionWeightGrids...",
          "ranking regions from grids/zones.$r1", "GetCouplingParameters..."})
    {
        const std::size_t found = screen.find(step, at);
        EXPECT_NE(found, std::string::npos) << step << "\n" << screen;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(screen.find("make_nFK_kWert_and_Na..."), std::string::npos);

    // Release frees every grid of the configuration and clears its entries
    f.config->Release();
    for (int i = 1; i <= last; ++i)
        EXPECT_FALSE(f.store[static_cast<std::size_t>(i)].InUse()) << "entry " << i;
    f.config.reset();
}

TEST(StagedSetup, SettingsHandedToTheDriver)
{
    SetupFixture f;
    ASSERT_EQ(configtest::CodeOf([&] { f.RunAll(); }), 0) << f.log.Screen();
    ConfigSettings s;
    EXPECT_EQ(f.config->HandOverSettings(s), 0);

    EXPECT_EQ(s.common.controlFile, f.control + ".$$$");
    EXPECT_TRUE(f.config->copyName.empty());
    EXPECT_EQ(s.common.progressInterval, 6);
    EXPECT_EQ(s.searchRadiusWarning, 1);
    EXPECT_EQ(s.thirdSwitch, 0);
    EXPECT_DOUBLE_EQ(s.common.shiftMinutes, 60.0);
    EXPECT_DOUBLE_EQ(f.config->TimeShiftHours(), 1.0);
    EXPECT_EQ(s.meteoCount, 0);
    EXPECT_DOUBLE_EQ(s.common.latitude, 47.5);
    EXPECT_DOUBLE_EQ(s.common.longitude, 9.25);
    EXPECT_DOUBLE_EQ(s.common.referenceMeridian, 15);
    EXPECT_DOUBLE_EQ(s.common.localTimeShift, 1);
    ASSERT_EQ(s.common.outputListCount, 1);
    EXPECT_EQ(s.outputListCodes[1], 7);
    // the shared record points at the handed-over codes
    ASSERT_EQ(s.common.outputList, s.outputListCodes.data());
    EXPECT_EQ(s.common.outputList[1], 7);
    EXPECT_EQ(s.registeredGridCount, 26);

    ASSERT_EQ(s.common.numZones, 3);
    EXPECT_EQ(s.common.maxZoneCode, 12);
    EXPECT_EQ(s.common.zoneTable[1].f(3), 3);
    EXPECT_EQ(s.common.zoneTable[3].f(3), 12);
    EXPECT_EQ(s.common.zoneIndexByCode[7], 2);
    EXPECT_DOUBLE_EQ(s.common.zoneTable[0].f(4), 14 * 0.01);  // 14 cells of 0.01 km2
    EXPECT_EQ(s.common.activeColumns[1].first, 2);
    EXPECT_EQ(s.common.activeColumns[1].last, 4);
    EXPECT_EQ(s.common.activeColumns[4].first, 2);
    EXPECT_EQ(s.common.activeColumns[4].last, 3);
    EXPECT_EQ(s.common.numRegions, 1);
    EXPECT_EQ(s.common.maxRegionCode, 1);
    EXPECT_EQ(s.common.regionIndexByCode[1], 1);
    EXPECT_EQ(s.common.regionTable[1][kRegionCellCount], 14);

    EXPECT_EQ(s.common.ncols, 5);
    EXPECT_EQ(s.common.nrows, 4);
    EXPECT_EQ(s.common.firstRow, 1);
    EXPECT_EQ(s.common.lastRow, 4);
    EXPECT_DOUBLE_EQ(s.common.xllcorner, 1000);
    EXPECT_DOUBLE_EQ(s.common.yllcorner, 2000);
    EXPECT_DOUBLE_EQ(s.common.cellsize, 100);
    EXPECT_DOUBLE_EQ(s.common.nodata, N);
    EXPECT_EQ(s.common.start.hour, 0);
    EXPECT_EQ(s.common.start.day, 1);
    EXPECT_EQ(s.common.start.month, 1);
    EXPECT_EQ(s.common.start.year, 2005);
    EXPECT_EQ(s.common.end.hour, 23);
    EXPECT_EQ(s.common.end.day, 31);
    EXPECT_EQ(s.common.end.month, 12);
    EXPECT_EQ(s.common.end.year, 2005);
    EXPECT_EQ(f.config->EndKey(), TimeKey(StepDate{23, 31, 12, 2005}));
    // the tables by reference; no irrigation table without "[irrigation]" switched on
    EXPECT_EQ(s.common.landuseTable, f.config->landuseTableRef);
    EXPECT_EQ(s.common.soilTable, f.config->soilTableRef);
    EXPECT_EQ(s.common.multilayerTable, f.config->multilayerTableRef);
    EXPECT_EQ(s.irrigationTable, nullptr);
    EXPECT_EQ(s.irrigationTable, nullptr);
    EXPECT_TRUE(s.common.writeAsciiGrids);
    EXPECT_FALSE(s.common.writeDoubleGrids);
    EXPECT_EQ(s.common.inputDirectory, "");
    EXPECT_EQ(s.common.outputDirectory, "out/");
    ASSERT_NE(s.cellsPerProcess, nullptr);
    ASSERT_EQ(s.cellsPerProcess->size(), 1u);
    EXPECT_EQ((*s.cellsPerProcess)[0], 14);
    EXPECT_TRUE(s.processList1->empty());
    EXPECT_TRUE(s.processList2->empty());
}

struct SubStepCase
{
    const char* name;
    std::string text;
    int code;
    int count;
};
void PrintTo(const SubStepCase& c, std::ostream* os) { *os << c.name; }

const SubStepCase kSubSteps[] = {
    {"SectionMissing", "[model_time]\n1\n", 0, 1},
    {"Zero", "[soil_surface_groundwater_substeps]\n0\n", 17, 0},
    {"Largest", "[soil_surface_groundwater_substeps]\n1440\n", 0, 1440},
    {"BeyondADailyStepOfMinutes", "[soil_surface_groundwater_substeps]\n1441\n", 17, 0},
    {"Four", "[x]\n2\n[soil_surface_groundwater_substeps]\n4 sub-steps\n", 0, 4},
    {"NoNumber", "[soil_surface_groundwater_substeps]\nmany\n", 17, 0},
};

class SubStepTable : public ::testing::TestWithParam<SubStepCase>
{
};

TEST_P(SubStepTable, Count)
{
    const SubStepCase& sc = GetParam();
    setuptest::GeometryFixture f;
    f.config->SetControlFilePath(f.dir.Write("run.ctl.$$$", sc.text));
    int count = -1;
    EXPECT_EQ(configtest::CodeOf([&] { count = f.config->ReadSubStepCount(); }), sc.code) << f.log.Screen();
    if (sc.code == 0)
        EXPECT_EQ(count, sc.count);
    else if (sc.text.find("many") == std::string::npos)
        EXPECT_TRUE(f.Logged("[soil_surface_groundwater_substeps]: the sub-step count ")) << f.log.Screen();
    else
        EXPECT_TRUE(
            f.Logged("error in control file, sub step counter from "
                     "[soil_surface_groundwater_substeps] not found; defaultsnot found!"))
            << f.log.Screen();
    EXPECT_EQ(f.config->controlFile, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, SubStepTable, ::testing::ValuesIn(kSubSteps),
                         [](const ::testing::TestParamInfo<SubStepCase>& info) { return info.param.name; });

TEST(SubSteps, ControlFileMissing)
{
    setuptest::GeometryFixture f;
    f.config->SetControlFilePath(f.dir.File("gone.$$$"));
    EXPECT_EQ(configtest::CodeOf([&] { f.config->ReadSubStepCount(); }), 28);
    EXPECT_TRUE(f.Logged("Error opening " + f.dir.File("gone.$$$")));
}

// ---- model kind, failing stages --------------------------------------------------------

// The configuration object of torvi-topmodel (model kind 1).
struct TopmodelConfig : defaultini
{
    TopmodelConfig(int& err, DiagnosticsLog* log, const std::string& control, StatisticsRecord* records,
                   int recordCount, int /*modelKind*/, GridStoreEntry* store)
        : defaultini(err, log, control, records, recordCount, 1, store)
    {
    }
};

// The small catchment with the irrigation switched on but no irrigation table.
template <class Config>
void SwitchIrrigationOn(stagedtest::Catchment<Config>& f)
{
    std::string text = configtest::ReadFile(f.control);
    const std::size_t at = text.find("[irrigation]\n0\n");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 15, "[irrigation]\n1\n");
    f.dir.Write("run.ctl", text);
}

// torvi-topmodel reads no irrigation table, hands none over, and makes its
// soil grids in stage 17, between the soil codes and slope and aspect.
TEST(StagedSetup, ModelKindOneMakesTheTopmodelSoilGridsAndReadsNoIrrigation)
{
    stagedtest::Catchment<TopmodelConfig> f;
    SwitchIrrigationOn(f);
    ASSERT_EQ(f.Run(), 0) << f.log.Screen();
    EXPECT_EQ(f.config->irrigationSwitch, 0);
    const std::string screen = f.log.Screen();
    const std::size_t soil = screen.find("check_SOIL_Codes...");
    const std::size_t topmodel = screen.find("make_nFK_kWert_and_Na...");
    const std::size_t slope = screen.find("make_Slope_and_Aspect...");
    ASSERT_NE(topmodel, std::string::npos) << screen;
    EXPECT_LT(soil, topmodel);
    EXPECT_LT(topmodel, slope);

    // only model kind 2 hands an irrigation table over
    irrigation_entry table[1];
    f.config->irrigationTableRef = table;
    ConfigSettings s;
    f.config->HandOverSettings(s);
    EXPECT_EQ(s.irrigationTable, nullptr);
    f.config->modelKind = 2;
    f.config->HandOverSettings(s);
    EXPECT_EQ(s.irrigationTable, table);
    f.config->irrigationTableRef = nullptr;

    // torvi-richards reads the irrigation sections of the same control file
    stagedtest::Catchment<> richards;
    SwitchIrrigationOn(richards);
    EXPECT_NE(richards.Run(), 0);
}

// The model's nodata value is the zone grid's, and every value at or below
// it counts as missing: a zone grid whose nodata value lies above -9999 (a
// catchment raster written with nodata 0) is refused at the set-up, naming
// the file, the value, why and what to write instead; -9999 and below run.
// -9999 in the digits of a float, -inf and nan run as -9999 (the model's
// nodata value is then exactly -9999; before, -9998.9999 was kept and -inf
// refused). A header without its nodata line is named as such, not read
// with the grid's first cells as its nodata value.
TEST(StagedSetup, ZoneGridNodataValueAboveMinus9999IsRefused)
{
    struct Case
    {
        const char* nodata;  // the zone grid's and the elevation model's; "" for no nodata line
        int code;
        const char* message;  // the model's nodata value when the set-up runs ("": as declared)
    } cases[] = {
        {"0", 22,
         "zones.asc: the zone grid declares the nodata value 0, above -9999: the model's nodata value is the "
         "zone grid's, and every value at or below it counts as missing in every grid, so real values at or "
         "below 0 (an evaporation of 0 mm, a temperature below 0 degrees) would be lost; write the zone grid "
         "with \"nodata_value -9999\" and -9999 in its nodata cells (or a lower nodata value, such as "
         "-99999)\n"},
        {"-1", 22, "zones.asc: the zone grid declares the nodata value -1, above -9999"},
        {"-9998.5", 22, "zones.asc: the zone grid declares the nodata value -9998.5, above -9999"},
        {"", 22,
         "zones.asc: its header has no nodata line: its sixth line must give \"nodata_value\" and the grid's "
         "nodata value, but the file has the number -9999 there"},
        {"-9999", 0, ""},
        {"-9998.9999", 0, "-9999"},  // -9999 in the digits of a float
        {"-9999.0001", 0, "-9999"},
        {"-inf", 0, "-9999"},
        {"nan", 0, "-9999"},
        {"-99999", 0, ""},
        {"-3.4028234663852886e+38", 0, ""},
        {"inf", 22, "zones.asc: the zone grid declares the nodata value inf, above -9999"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("nodata ") + c.nodata);
        stagedtest::Catchment<> f;
        for (const char* name : {"zones.asc", "dem.asc"})
        {
            std::string grid = f.dir.Read(name);
            if (*c.nodata)
                grid = torvi_test::WithNodata(grid, c.nodata);
            else
                grid.erase(grid.find("nodata_value -9999\n"), 19);
            f.dir.Write(name, grid);
        }
        ASSERT_EQ(f.Run(), c.code) << f.log.Screen();
        if (c.code == 0)
        {
            EXPECT_EQ(ExactText(f.config->Setup().nodata), *c.message ? c.message : c.nodata);
            continue;
        }
        EXPECT_EQ(f.config->setupStage, 6);
        EXPECT_TRUE(f.Logged("error reading " + f.dir.File(c.message))) << f.log.Screen();
    }
}

// An unreadable standard grid in stage 8 ends the set-up with the grid
// reader's code; the grids of the entries before it stay registered (and are
// released with the configuration).
TEST(StagedSetup, UnreadableStandardGridEndsStageEight)
{
    stagedtest::ControlParts parts;
    parts.standardGrids = {"made made fillcode = 0 readcode = 0 defaultValue = 2",
                           "missing.asc missing fillcode = 0 readcode = 1"};
    stagedtest::Catchment<> f(parts);
    EXPECT_EQ(f.Run(), 21);
    EXPECT_TRUE(f.Logged("missing.asc")) << f.log.Screen();
    EXPECT_EQ(f.config->setupStage, 8);
    EXPECT_EQ(f.store[3].shortName, "made");
    ASSERT_NE(f.store[3].data, nullptr);
    EXPECT_EQ(f.store[3].data[2][2], 2.0);
    EXPECT_EQ(f.store[2].shortName, "[elevation_model]");
    EXPECT_NE(f.store[2].data, nullptr);
    EXPECT_EQ(f.store[4].data, nullptr);
}

// Stage 1 opens the preprocessed copy that stage 0 wrote.
TEST(StagedSetup, PreprocessedCopyThatCannotBeOpenedGives28)
{
    SetupFixture f;
    int done = 0;
    ASSERT_EQ(configtest::CodeOf([&] { f.config->InitStep(done); }), 0) << f.log.Screen();
    const std::string copy = f.control + ".$$$";
    ASSERT_TRUE(std::filesystem::remove(copy));
    EXPECT_EQ(configtest::CodeOf([&] { f.config->InitStep(done); }), 28);
    EXPECT_TRUE(f.Logged("error opening " + copy)) << f.log.Screen();
    EXPECT_EQ(done, 0);
}

}  // namespace
