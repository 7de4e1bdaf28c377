// Land-use parameter grids: set-up values and clamps, the day-end update
// over an hourly run, the vegetation period, the albedo requirement, dynamic
// phenology on the grids, and the soil-storage shift of torvi-topmodel.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "setup_test_util.h"
#include "testutil.h"

using setuptest::N;
using setuptest::Rows;

namespace
{
// 2 rows x 3 columns; (1,3) lies outside the catchment
const Rows kLanduseZones{{1, 1, N}, {1, 1, 1}};

// A land-use block with fix points on days 1, 120, 240 and 366.
std::string Block(int code, const std::string& method, const std::string& extra,
                  const std::string& days = "1 120 240 366", const std::string& lai = "1 3 3 1")
{
    return std::to_string(code) + " crop { method = " + method +
           "; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;" + " JulDays = " + days +
           "; Albedo = 0.2 0.25 0.25 0.2; rsc = 60 80 80 60; LAI = " + lai +
           "; Z0 = 0.02 0.05 0.05 0.02; VCF = 0.5 0.9 0.9 0.5; RootDepth = 0.005 0.4 0.4 0.005;"
           " AltDep = 0 0 0 0; " +
           extra + " }\n";
}

const char* const kDp1Keys =
    "F* = 50; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 91; maxStartJDforDP1 = 200;";

struct LanduseFixture : setuptest::GeometryFixture
{
    // The land-use table read from a "[landuse_table]" with these blocks, the
    // land-use indices of layer 1, and the run's start date.
    LanduseFixture(const std::vector<std::string>& blocks, const Rows& landuse, int day, int month, int year,
                   bool withAlbedo = true)
    {
        SetZones(kLanduseZones, 100.0);
        Rank();
        Put("dem", {{400, 400, 400}, {400, 400, 400}}, "dem.asc");
        if (withAlbedo) Put("albedo", {{0.9, 0.9, 0.9}, {0.9, 0.9, 0.9}}, "albedo.asc");
        const int index = Put("landuse1", landuse, "landuse.asc");
        config->landuseLayers.assign(2, store[static_cast<std::size_t>(index)].data);
        config->landuseLayerCount = 1;

        std::string text = "[landuse_table]\n" + std::to_string(blocks.size()) + "\n";
        for (const std::string& b : blocks) text += b;
        config->SetControlFilePath(dir.Write("tables.ctl", text));
        config->OpenControlFile();
        config->ReadLanduseTable(2);
        config->CloseControlFile();

        config->startDay = day;
        config->startMonth = month;
        config->startYear = year;
        config->outputSettings.progressInterval = 1;
        config->SetOutputDirectory(dir.Path() + "/");
    }

    int MakeGrids()
    {
        return configtest::CodeOf([&] { config->MakeLanduseParameterGrids(1); });
    }

    double At(const std::string& label, int r, int c)
    {
        double** g = Data(label);
        return g ? g[r][c] : -12345.0;
    }

    const landuse_entry& Entry(int i) { return config->landuseTable[static_cast<std::size_t>(i)]; }
};
}  // namespace

TEST(LanduseParameters, SetUpValuesNodataCellsAndClamps)
{
    // the land use leaves the roughness length and the vegetation cover (a
    // share, which the table holds to 0 .. 1) to their standard grids
    LanduseFixture f({Block(10, "VariableDayCount", "useInternalParameters = 01011111;")},
                     {{1, N, N}, {1, 1, 1}}, 1, 6, 2001);
    f.Put("RoughnessLength1", {{0.005, 0.5, 0.5}, {0.5, 0.3, 0.005}}, "z0.asc");
    f.Put("vegetation_coverage_degree1", {{1.2, 1.2, 1.2}, {1.2, 1.2, 1.2}}, "vcf.asc");
    ASSERT_EQ(f.MakeGrids(), 0) << f.log.Screen();
    EXPECT_TRUE(f.Logged("1"));

    // 1 June 2001 is day 152
    DiagnosticsLog& log = *f.log.log;
    const landuse_entry& e = f.Entry(1);
    EXPECT_DOUBLE_EQ(f.At("leaf_area_index1", 2, 1), e.LAIAtDay(log, 152, 1, 2, 1, 400));
    EXPECT_DOUBLE_EQ(f.At("albedo", 2, 1), e.AlbedoAtDate(log, 1, 6, 2001, 1, 400, 2, 1));
    EXPECT_DOUBLE_EQ(f.At("vegetation_coverage_degree1", 2, 1), 1.0);  // 1.2 as read, but clamped
    EXPECT_DOUBLE_EQ(f.At("SurfaceCanopyResistance1", 2, 1), e.CanopyResistanceAtDay(log, 152, 1, 2, 1, 400));
    EXPECT_DOUBLE_EQ(f.At("SurfaceEvaporationResistance", 2, 1), 200.0);
    EXPECT_DOUBLE_EQ(f.At("RoughnessLength1", 1, 1), 0.01);  // as read, but clamped
    EXPECT_DOUBLE_EQ(f.At("RoughnessLength1", 2, 2), 0.3);
    EXPECT_DOUBLE_EQ(f.At("VegetationStop1", 2, 1), -1.0);
    EXPECT_DOUBLE_EQ(f.At("VegetationDuration1", 2, 1), 0.0);

    // a catchment cell without land use: nodata everywhere, the albedo too
    for (const char* label :
         {"root_depth1", "leaf_area_index1", "vegetation_coverage_degree1", "SurfaceCanopyResistance1",
          "SurfaceIntercepResistance1", "RoughnessLength1", "VegetationStart1", "VegetationStop1",
          "VegetationDuration1", "albedo", "SurfaceEvaporationResistance"})
        EXPECT_EQ(f.At(label, 1, 2), N) << label;
    // outside the catchment the albedo stays as read
    EXPECT_EQ(f.At("root_depth1", 1, 3), N);
    EXPECT_EQ(f.At("albedo", 1, 3), 0.9);
}

TEST(LanduseParameters, HourlyRunChangesParametersOnlyAtDayEnds)
{
    // set up with the parameters of 9 January; the balance of the vegetation
    // period restarts on day 11
    LanduseFixture f({Block(10, "VariableDayCount", "JDVegetationResetForBalance = 11;")},
                     {{1, N, N}, {1, 1, 1}}, 9, 1, 2001);
    ASSERT_EQ(f.MakeGrids(), 0) << f.log.Screen();
    DiagnosticsLog& log = *f.log.log;
    const landuse_entry& e = f.Entry(1);
    double lai = f.At("leaf_area_index1", 2, 2);
    EXPECT_DOUBLE_EQ(lai, e.LAIAtDay(log, 9, 1, 2, 2, 400));
    double duration = 0;
    for (int day = 10; day <= 12; ++day)
    {
        for (int hour = 1; hour <= 24; ++hour)
        {
            ASSERT_EQ(configtest::CodeOf(
                          [&] {
                              f.config->UpdateLanduseParameters(StepDate{hour, day, 1, 2001}, 60.0);
                          }),
                      0)
                << f.log.Screen();
            const double now = f.At("leaf_area_index1", 2, 2);
            if (hour < 24)
            {
                EXPECT_EQ(now, lai) << day << " " << hour;
            }
            else
            {
                EXPECT_NE(now, lai) << day;
                EXPECT_DOUBLE_EQ(now, e.LAIAtDay(log, day, 1, 2, 2, 400)) << day;
            }
            lai = now;
            // the vegetation period counts steps, and starts again at the end of its reset day
            duration = (day == 11 && hour == 24) ? 1.0 : duration + 1.0;
            EXPECT_EQ(f.At("VegetationDuration1", 2, 2), duration) << day << " " << hour;
            EXPECT_EQ(f.At("VegetationDuration1", 1, 3), N);
        }
        EXPECT_TRUE(f.Logged("   actual parameters " + std::to_string(day) + ".1.2001 24. h")) << day;
    }
    // the reset day of the table raised the reset flag of every registered grid
    EXPECT_EQ(f.store[1].vegResetFlag, 1);
    EXPECT_EQ(f.store[static_cast<std::size_t>(f.config->FindGrid("root_depth1"))].vegResetFlag, 1);
    EXPECT_EQ(f.store[1].vegOutputFlag, 0);
    // the step date of the last day end is kept
    EXPECT_EQ(f.config->Date().day, 12);
    EXPECT_EQ(f.config->Date().hour, 24);
}

TEST(LanduseParameters, DayEndUpdateAndStepCountDoNotDependOnTheThreadCount)
{
    // Two days of hourly steps over a day end that restarts the vegetation
    // period: the day's parameters and the step count, found cell by cell in
    // one pass, come out the same with one thread and with four.
    const int saved = omp_get_max_threads();
    std::vector<std::vector<double>> results;
    for (int threads : {1, 4})
    {
        omp_set_num_threads(threads);
        LanduseFixture f({Block(10, "VariableDayCount", "JDVegetationResetForBalance = 11;")},
                         {{1, N, 1}, {1, 1, N}}, 9, 1, 2001);
        ASSERT_EQ(f.MakeGrids(), 0) << f.log.Screen();
        std::vector<double> all;
        for (int day = 10; day <= 11; ++day)
            for (int hour = 1; hour <= 24; ++hour)
            {
                ASSERT_EQ(configtest::CodeOf(
                              [&] {
                                  f.config->UpdateLanduseParameters(StepDate{hour, day, 1, 2001}, 60.0);
                              }),
                          0);
                for (const char* label : {"VegetationDuration1", "leaf_area_index1", "root_depth1"})
                    for (int r = 1; r <= 2; ++r)
                        for (int c = 1; c <= 3; ++c) all.push_back(f.At(label, r, c));
            }
        results.push_back(all);
    }
    omp_set_num_threads(saved);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], results[1]);
    // the reset day's end restarts the count at one step
    EXPECT_EQ(results[0][results[0].size() - 18 + 4], 1.0);
}

TEST(LanduseParameters, DayEndValuesAreClampedForTheRichardsModel)
{
    LanduseFixture f({Block(10, "VariableDayCount", "useInternalParameters = 01111111;")},
                     {{1, 1, N}, {1, 1, 1}}, 10, 1, 2001);
    ASSERT_EQ(f.MakeGrids(), 0);
    double** z0 = f.Data("RoughnessLength1");
    z0[2][1] = 0.0;
    z0[2][2] = 0.004;
    f.config->UpdateLanduseParameters(StepDate{24, 10, 5, 2001}, 60.0);  // 10 May, day 130
    EXPECT_EQ(f.At("RoughnessLength1", 2, 1), 0.01);                     // 0 or below: 0.01
    EXPECT_EQ(f.At("RoughnessLength1", 2, 2), 0.004);                    // positive values stay at day ends
    EXPECT_EQ(f.At("SurfaceCanopyResistance1", 2, 1), 80.0);
    EXPECT_DOUBLE_EQ(f.At("vegetation_coverage_degree1", 2, 1), 0.9);  // the table's share
}

TEST(LanduseParameters, MissingAlbedoGridGives12)
{
    LanduseFixture f({Block(10, "VariableDayCount", "")}, {{1, 1, N}, {1, 1, 1}}, 10, 1, 2001, false);
    EXPECT_EQ(f.MakeGrids(), 12);
    EXPECT_TRUE(
        f.Logged("Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as "
                 "standard or variable grid (there, it can be created automatically)"));
}

TEST(LanduseParameters, DynamicPhenologySetsTheStartWhenTheForcingSumPassesItsThreshold)
{
    // fix point 2 moves with the cell's start; fix point 3 follows 30 days later
    LanduseFixture f({Block(7, "DynamicPhenology_1", kDp1Keys, "1 -1 30 366", "1 1 5 1")},
                     {{1, 1, N}, {1, 1, 1}}, 1, 4, 2001);
    f.Put("temperature", {{25, 25, 25}, {25, 25, 25}}, "temperature.asc");
    ASSERT_EQ(f.MakeGrids(), 0) << f.log.Screen();
    for (const char* label :
         {"TemperatureAVG", "StartDayOfLeaveFall", "TemperatureMOVAVG7", "SumOfForcingUnits1", "Pheno_start1",
          "SumOfChillingUnits1", "FStar_ForcingThreshold1"})
        EXPECT_NE(f.Data(label), nullptr) << label;

    // daily steps from 1 April (day 91, the reset day of the phenology)
    std::vector<double> start, lai;
    for (int day = 1; day <= 6; ++day)
    {
        ASSERT_EQ(configtest::CodeOf(
                      [&] {
                          f.config->UpdateLanduseParameters(StepDate{24, day, 4, 2001}, 1440.0);
                      }),
                  0)
            << f.log.Screen();
        start.push_back(f.At("Pheno_start1", 2, 2));
        lai.push_back(f.At("leaf_area_index1", 2, 2));
        EXPECT_EQ(f.At("TemperatureMOVAVG7", 2, 2), 25.0);
        EXPECT_EQ(f.At("TemperatureAVG", 2, 2), 0.0);  // the day's mean starts again
    }
    // 16.29 forcing units a day pass 50 on the fourth day after the reset
    EXPECT_EQ(start, (std::vector<double>{-1, -1, -1, -1, 95, 95}));
    EXPECT_NEAR(f.At("SumOfForcingUnits1", 2, 2), 4 * 16.2864, 1e-3);
    // the leaf area is held until the start, then rises towards fix point 3
    EXPECT_EQ(lai[4], 1.0);
    EXPECT_NEAR(lai[5], 1.0 + 4.0 / 30.0, 1e-12);
}

TEST(LanduseParameters, DailyMeanTemperatureAndItsSevenDayMean)
{
    LanduseFixture f({Block(7, "DynamicPhenology_1", kDp1Keys, "1 -1 30 366", "1 1 5 1")},
                     {{1, 1, N}, {1, 1, 1}}, 1, 6, 2001);
    f.Put("temperature", {{0, 0, 0}, {0, 0, 0}}, "temperature.asc");
    ASSERT_EQ(f.MakeGrids(), 0) << f.log.Screen();
    double** temperature = f.Data("temperature");
    // six-hourly steps; day d of June has a constant temperature of d degrees
    for (int day = 1; day <= 9; ++day)
    {
        temperature[2][2] = day;
        for (int hour = 6; hour <= 24; hour += 6)
        {
            ASSERT_EQ(configtest::CodeOf(
                          [&] {
                              f.config->UpdateLanduseParameters(StepDate{hour, day, 6, 2001}, 360.0);
                          }),
                      0)
                << f.log.Screen();
            if (hour < 24)
            {
                EXPECT_DOUBLE_EQ(f.At("TemperatureAVG", 2, 2), day * hour / 24.0) << day << " " << hour;
            }
        }
        // the mean of the days so far, at most the last seven
        const int first = std::max(1, day - 6);
        const double mean = (first + day) / 2.0;
        EXPECT_DOUBLE_EQ(f.At("TemperatureMOVAVG7", 2, 2), mean) << day;
        EXPECT_EQ(f.At("TemperatureAVG", 2, 2), 0.0) << day;
    }
}

TEST(LanduseParameters, DynamicPhenologyWithoutTemperatureGives33)
{
    LanduseFixture f({Block(7, "DynamicPhenology_1", kDp1Keys, "1 -1 30 366", "1 1 5 1")},
                     {{1, 1, N}, {1, 1, 1}}, 1, 4, 2001);
    ASSERT_EQ(f.MakeGrids(), 0) << f.log.Screen();
    EXPECT_EQ(configtest::CodeOf(
                  [&] {
                      f.config->UpdateLanduseParameters(StepDate{1, 1, 4, 2001}, 60.0);
                  }),
              33);
    EXPECT_TRUE(
        f.Logged("could not find grid with label \"temperature\". \nThis grid must be present (either by "
                 "interpolating or by reading or as standard grid) for using dynamic phenology"));
}

TEST(LanduseParameters, PerCellFixPointsStartFromTheTableAndAreKeptAtTheEnd)
{
    const std::string dp3 =
        "F* = 50; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 1; maxStartJDforDP1 = 200;"
        " ForcingThreshold = -1 100 -1 -1;";
    LanduseFixture f({Block(8, "DynamicPhenology_3", dp3, "1 150 250 366", "1 5 5 1")},
                     {{1, 1, N}, {1, 1, 1}}, 1, 4, 2001);
    ASSERT_EQ(f.MakeGrids(), 0) << f.log.Screen();
    const int index = f.config->FindGrid("MultipleStartTimes1", true);
    ASSERT_GT(index, 0);
    double*** stack = f.store[static_cast<std::size_t>(index)].levelData;
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(f.store[static_cast<std::size_t>(index)].ones, 3);  // written at the end of the run
    const std::vector<double> cell(stack[2][2], stack[2][2] + 5);
    EXPECT_EQ(cell, (std::vector<double>{0, 1, -1, 250, 366}));
    EXPECT_EQ(stack[1][3][1], N);  // outside the catchment

    f.config->Release();
    f.config.reset();
    EXPECT_TRUE(std::filesystem::exists(f.dir.File("MultipleStartTimes1_End")));
}

TEST(LanduseParameters, LeafFallFixPointMustBeInsideTheTable)
{
    const std::string dp4 = std::string(kDp1Keys) +
                            " DP4_t0_dorm = 300; DP4_t1_dorm = 40; DP4_T0 = 5; DP4_T1 = 5; DP4_Par_a = 80;"
                            " DP4_Par_b = -5; DP4_T_xylstop = 10; DP4_t_xs1 = 200; DP4_SPSLF = 4;";
    setuptest::GeometryFixture f;
    f.config->SetControlFilePath(
        f.dir.Write("t.ctl", "[landuse_table]\n1\n" + Block(9, "DynamicPhenology_4", dp4, "1 -1 30 366")));
    f.config->OpenControlFile();
    // fix point 4 is the last one: leaf fall would move a fifth
    EXPECT_EQ(configtest::CodeOf([&] { f.config->ReadLanduseTable(2); }), 29);
    f.config->CloseControlFile();
    EXPECT_TRUE(
        f.Logged("landuse table code 9: parameter \"DP4_SPSLF\" is 4, but it must name a fix point from 1 "
                 "to 3"));
}

// ---------------------------------------------------------------------------
// torvi-topmodel

// The root zone's capacity A follows the root depth; the water S A + IM IC
// of the root zone and the inactive storage below it stays. The rule used to
// scale A by old / new depth (deeper roots, smaller root zone) and, where the
// root zone grew past the inactive storage, to fill the new part: 100 mm at
// S = 0.6 growing to 200 mm with 50 mm inactive at 0.3 made 25 mm of water.
TEST(SoilStorageShift, BalanceOfTheRootZoneAndTheInactiveStorageWhenTheRootsChange)
{
    struct Case
    {
        const char* what;
        double A1, IC;  // new capacity, inactive capacity before
        double S, IC1, IM1;
    } cases[] = {
        {"deeper, into the inactive storage", 200, 150, (0.6 * 100 + 100 * 0.3) / 200, 50, 0.3},
        {"deeper, through the inactive storage", 200, 50, (0.6 * 100 + 0.3 * 50) / 200, 0, 1},
        {"shallower", 50, 40, 0.6, 90, (0.3 * 40 + 50 * 0.6) / 90},
        {"unchanged", 100, 40, 0.6, 40, 0.3},
    };
    for (const Case& k : cases)
    {
        SoilStorageShift s;
        s.availableSoilMoisture = 100;
        s.soilStorage = 0.6;
        s.inactiveFieldCapacity = k.IC;
        s.inactiveSoilMoisture = 0.3;
        s.saturatedPartition = 0.5;
        const SoilStorageShift t = ShiftSoilStorage(s, k.A1);
        EXPECT_DOUBLE_EQ(t.availableSoilMoisture, k.A1) << k.what;
        EXPECT_DOUBLE_EQ(t.soilStorage, k.S) << k.what;
        EXPECT_DOUBLE_EQ(t.inactiveFieldCapacity, k.IC1) << k.what;
        EXPECT_DOUBLE_EQ(t.inactiveSoilMoisture, k.IM1) << k.what;
        // the unsaturated depth of the root zone stays: (1 - P) A
        EXPECT_DOUBLE_EQ((1 - t.saturatedPartition) * k.A1, 0.5 * 100) << k.what;
        EXPECT_NEAR(
            t.soilStorage * t.availableSoilMoisture + t.inactiveSoilMoisture * t.inactiveFieldCapacity,
            0.6 * 100 + 0.3 * k.IC, 1e-12)
            << k.what;
    }

    // no available soil moisture before or after: the cell keeps its storages
    SoilStorageShift s;
    s.soilStorage = 0.6;
    s.saturatedPartition = 0.5;
    for (double a : {0.0, 100.0})
    {
        s.availableSoilMoisture = a;
        const SoilStorageShift none = ShiftSoilStorage(s, 100.0 - a);
        EXPECT_EQ(none.availableSoilMoisture, a);
        EXPECT_EQ(none.soilStorage, 0.6);
        EXPECT_EQ(none.saturatedPartition, 0.5);
        EXPECT_FALSE(std::isnan(none.inactiveSoilMoisture));
    }
}

TEST(LanduseParameters, BothUpdatesWaitForTheDayEndOfTheShiftedClock)
{
    // A time shift of 1.5 h ends the day at hour 23 (whole hours of the shift).
    // Root depth 0.005 on 1 January (0.01 after the clamp), 0.4 on 10 May
    // (day 130), canopy resistance 80 there.
    for (const bool topmodel : {false, true})
    {
        LanduseFixture f({Block(10, "VariableDayCount", "")}, {{1, 1, N}, {1, 1, 1}}, 1, 1, 2001);
        ASSERT_EQ(f.MakeGrids(), 0) << f.log.Screen();
        f.config->SetTimeShift(1.5);
        f.Put("available_soil_moisture", {{100, 100, N}, {100, 100, 100}}, "asm.asc");
        f.Put("soil_storage", {{0.6, 0.6, N}, {0.6, 0.6, 0.6}}, "ss.asc");
        double** old = f.Grid({{0, 0, 0}, {0, 0, 0}});
        double** partition = f.Grid({{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}});
        double** capacity = f.Grid({{40, 40, 40}, {40, 40, 40}});
        double** moisture = f.Grid({{0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}});
        const char* const parameters[] = {"root_depth1", "leaf_area_index1", "SurfaceCanopyResistance1",
                                          "albedo", "available_soil_moisture"};
        std::vector<double> setUp;
        for (const char* label : parameters) setUp.push_back(f.At(label, 2, 2));
        ASSERT_EQ(setUp[0], 0.01);

        for (int hour = 1; hour <= 24; ++hour)
        {
            const int code = configtest::CodeOf(
                [&]
                {
                    if (topmodel)
                        f.config->UpdateLanduseParametersAndSoilStorage(StepDate{hour, 10, 5, 2001}, 60.0,
                                                                        old, partition, capacity, moisture);
                    else
                        f.config->UpdateLanduseParameters(StepDate{hour, 10, 5, 2001}, 60.0);
                });
            ASSERT_EQ(code, 0) << f.log.Screen();
            const std::string what =
                std::string(topmodel ? "topmodel" : "richards") + ", hour " + std::to_string(hour);
            // the vegetation period counts every step
            EXPECT_EQ(f.At("VegetationDuration1", 2, 2), hour) << what;
            if (hour < 23)
            {
                for (std::size_t k = 0; k < setUp.size(); ++k)
                    EXPECT_EQ(f.At(parameters[k], 2, 2), setUp[k]) << what << " " << parameters[k];
                EXPECT_EQ(capacity[2][2], 40) << what;
            }
        }
        EXPECT_DOUBLE_EQ(f.At("root_depth1", 2, 2), 0.4);
        EXPECT_NE(f.At("leaf_area_index1", 2, 2), setUp[1]);
        // the canopy resistance is clamped at day ends only in torvi-topmodel
        EXPECT_EQ(f.At("SurfaceCanopyResistance1", 2, 2), 80.0);
        // torvi-topmodel moves the soil water once, at the day end
        EXPECT_DOUBLE_EQ(f.At("available_soil_moisture", 2, 2), topmodel ? 100 * 0.4 / 0.01 : 100.0);
        EXPECT_EQ(f.config->Date().hour, 23);
        for (double** g : {old, partition, capacity, moisture}) f.config->FreeMatrix(g, 1, 2, 1, 3);
    }
}

TEST(SoilStorageShift, DayEndUpdateMovesTheWaterOfTheCell)
{
    // root depth 0.005 on day 1 (clamped to 0.01), 0.4 on day 120
    LanduseFixture f({Block(10, "VariableDayCount", "")}, {{1, 1, N}, {1, 1, 1}}, 1, 1, 2001);
    ASSERT_EQ(f.MakeGrids(), 0);
    f.Put("available_soil_moisture", {{100, 100, N}, {100, 100, 100}}, "asm.asc");
    f.Put("soil_storage", {{0.6, 0.6, N}, {0.6, 0.6, 0.6}}, "ss.asc");
    double** old = f.Grid({{0, 0, 0}, {0, 0, 0}});
    double** partition = f.Grid({{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}});
    double** capacity = f.Grid({{40, 40, 40}, {40, 40, 40}});
    double** moisture = f.Grid({{0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}});
    const double before = f.At("root_depth1", 2, 2);
    EXPECT_EQ(before, 0.01);
    // without the soil model's grids no cell changes
    f.config->UpdateLanduseParametersAndSoilStorage(StepDate{24, 30, 4, 2001}, 1440.0, nullptr, partition,
                                                    capacity, moisture);
    EXPECT_EQ(f.At("root_depth1", 2, 2), before);
    // 30 April: root depth 0.4
    f.config->UpdateLanduseParametersAndSoilStorage(StepDate{24, 30, 4, 2001}, 1440.0, old, partition,
                                                    capacity, moisture);
    EXPECT_DOUBLE_EQ(f.At("root_depth1", 2, 2), 0.4);
    // the capacity grows with the roots, from 100 to 4000 mm, past the 40 mm
    // of the inactive storage: the root zone keeps the water of both
    EXPECT_DOUBLE_EQ(f.At("available_soil_moisture", 2, 2), 100 * 0.4 / 0.01);
    EXPECT_DOUBLE_EQ(capacity[2][2], 0);
    EXPECT_DOUBLE_EQ(moisture[2][2], 1);
    EXPECT_DOUBLE_EQ(old[2][2], (0.6 * 100 + 0.3 * 40) / 4000);
    EXPECT_DOUBLE_EQ(f.At("soil_storage", 2, 2), old[2][2]);
    EXPECT_DOUBLE_EQ(partition[2][2], (0.5 - 1) * 100 / 4000 + 1);
    EXPECT_EQ(capacity[1][3], 40);  // outside the catchment
    for (double** g : {old, partition, capacity, moisture}) f.config->FreeMatrix(g, 1, 2, 1, 3);
}
