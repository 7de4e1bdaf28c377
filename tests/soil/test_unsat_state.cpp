// Initial state of one soil column and the texts of the soil model's
// start-up (point-file headers, buffer sizes, configuration string).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "soil/unsatpoint.h"
#include "soil/unsatstate.h"
#include "tables/soiltab.h"
#include "testutil.h"

namespace
{
// Four layers of 0.2, 0.2, 0.3 and 0.3 m: bottoms at 0.2, 0.4, 0.7 and 1.0 m.
class ColumnStateTest : public ::testing::Test
{
protected:
    // Members are initialised in their declaration order, so the scratch directory and the screen
    // stream already exist when the log, which uses both, is constructed.
    ColumnStateTest() : log_(scratch_.File("diag.xml"), 4, screen_)
    {
        // Two horizons of two layers each: layers 1 and 2 are 0.2 m thick with theta_sat 0.45,
        // layers 3 and 4 are 0.3 m thick with theta_sat 0.40. The expected saturated contents in
        // the tests below depend on this split.
        ParseSoilBlock(
            soil_, log_,
            "1 loam { method = MultipleHorizons;\n layers = 2 2; ksat = 1e-5; theta_sat = 0.45 0.40;"
            " theta_res = 0.05 0.04;\n alpha = 2.0 1.5; Par_n = 1.5 1.4; thickness = 0.2 0.3;\n}\n");
        GeodeticLevels(1500.0, soil_, 4, levels_);
    }

    torvi_test::ScratchDir scratch_;
    std::ostringstream screen_;
    DiagnosticsLog log_;
    soil_entry soil_;
    // Index 0 is the surface and 1 to 4 are the layer bottoms, so layer l lies between levels_[l -
    // 1] and levels_[l].
    double levels_[5] = {};
};
}  // namespace

TEST_F(ColumnStateTest, GeodeticLevelsAreSurfaceAndLayerBottoms)
{
    ASSERT_EQ(soil_.layer_count, 4);
    const double expected[] = {1500, 1499.8, 1499.6, 1499.3, 1499.0};
    for (int l = 0; l <= 4; ++l) EXPECT_NEAR(levels_[l], expected[l], 1e-9) << l;
}

TEST(InitialGroundwater, LayerFromTheDivisor)
{
    struct Case
    {
        int nl;
        double divisor;
        int layer;  // 0: outside the layers
    };
    for (const Case& c : {Case{4, 2, 2}, Case{4, 1, 4}, Case{4, 3, 2}, Case{10, 2, 5}, Case{4, 100, 1},
                          Case{4, 0.9, 4}, Case{4, 0.5, 0}, Case{4, 0, 0}, Case{4, -2, 0}, Case{1, 1, 1}})
        EXPECT_EQ(InitialGroundwaterLayer(c.nl, c.divisor), c.layer) << c.nl << " " << c.divisor;
}

// The result equals the number of layer bottoms strictly above the table, with distances negative
// below the surface. At -0.5 m the bottoms at 0.2 and 0.4 m lie above it, giving 2. A table
// exactly on a bottom does not count that bottom: -0.2 gives 0 and -0.21 gives 1.
TEST_F(ColumnStateTest, GroundwaterLayerFromTheDepthOfTheTable)
{
    struct Case
    {
        double distance;
        int layer;
    };
    for (const Case& c : {Case{-0.5, 2}, Case{-0.1, 0}, Case{-0.2, 0}, Case{-0.21, 1}, Case{-0.7, 2},
                          Case{-1.0, 3}, Case{-2.0, 4}, Case{0.3, 0}})
        EXPECT_EQ(GroundwaterLayerFromDistance(levels_, 4, c.distance), c.layer) << c.distance;
}

TEST_F(ColumnStateTest, HydrostaticWaterContentAboveTheMiddleOfTheFirstSaturatedLayer)
{
    double theta[5] = {};
    // Passing 2 makes layer 3 the first saturated one. Suction is the height of a layer's middle
    // above the reference at 0.55 m: 0.55 - 0.1 = 0.45 m for layer 1 and 0.55 - 0.3 = 0.25 m for
    // layer 2.
    HydrostaticTheta(soil_, levels_, 4, 2, theta);
    EXPECT_DOUBLE_EQ(theta[0], 0.45);
    // middle of layer 3 lies 0.55 m below the surface
    EXPECT_NEAR(theta[1], soil_.ThetaFromSuction(1, 0.45), 1e-9);
    EXPECT_NEAR(theta[2], soil_.ThetaFromSuction(2, 0.25), 1e-9);
    EXPECT_DOUBLE_EQ(theta[3], 0.40);
    EXPECT_DOUBLE_EQ(theta[4], 0.40);
    EXPECT_LT(theta[1], theta[2]);
    EXPECT_LT(theta[2], 0.45);

    // the table at the profile bottom: the bottom is the reference
    HydrostaticTheta(soil_, levels_, 4, 4, theta);
    // With the reference at 1.0 m, the middle of layer 4 at 0.85 m leaves a suction of 0.15 m, so
    // even the bottom layer is unsaturated.
    EXPECT_NEAR(theta[4], soil_.ThetaFromSuction(4, 0.15), 1e-9);
    EXPECT_NEAR(theta[1], soil_.ThetaFromSuction(1, 0.9), 1e-9);

    double heads[5] = {};
    // The call above overwrote theta for the deeper table, so the profile is rebuilt before the
    // heads are derived from it.
    HydrostaticTheta(soil_, levels_, 4, 2, theta);
    HeadsFromTheta(soil_, levels_, theta, 4, heads);
    EXPECT_DOUBLE_EQ(heads[0], 1500);
    for (int l = 1; l <= 4; ++l)
        EXPECT_NEAR(heads[l], (levels_[l - 1] + levels_[l]) / 2 - soil_.SuctionFromTheta(l, theta[l]), 1e-12);
    EXPECT_NEAR(heads[4], 1499.15, 1e-9);  // saturated: the layer's middle
}

// Distance is the top of the saturated run and thetaInGw is the content of the layer just above
// it: saturation from layer 3 gives -0.4 m and theta[3 - 1] = 0.35. Without such a run the level
// is 0, the distance is the profile bottom at -1.0 m and thetaInGw is the content of layer 1. A
// saturated bottom layer alone does not make a run.
TEST_F(ColumnStateTest, GroundwaterScanFindsTheTopOfTheSaturatedRunAboveTheBottomLayer)
{
    struct Case
    {
        const char* what;
        double theta[5];
        double distance, level, thetaInGw;
    };
    const Case cases[] = {
        {"saturated from layer 3 down", {0.45, 0.30, 0.35, 0.40, 0.40}, -0.4, 3, 0.35},
        {"saturated from layer 2 down", {0.45, 0.30, 0.45, 0.40, 0.40}, -0.2, 2, 0.30},
        {"unsaturated everywhere", {0.45, 0.30, 0.35, 0.30, 0.30}, -1.0, 0, 0.30},
        {"only the bottom layer saturated", {0.45, 0.30, 0.35, 0.30, 0.40}, -1.0, 0, 0.30},
        {"a saturated layer above an unsaturated one", {0.45, 0.45, 0.35, 0.30, 0.40}, -1.0, 0, 0.45},
        // theta_sat of layer 3 equals the water content of layer 4: the search goes on
        {"searching past a layer at the bottom's content", {0.45, 0.30, 0.45, 0.30, 0.40}, -0.2, 2, 0.30},
    };
    for (const Case& c : cases)
    {
        const GroundwaterPosition p = ScanGroundwater(soil_, levels_, c.theta, 4, false, 0.0);
        EXPECT_NEAR(p.distance, c.distance, 1e-9) << c.what;
        EXPECT_EQ(p.level, c.level) << c.what;
        EXPECT_DOUBLE_EQ(p.thetaInGw, c.thetaInGw) << c.what;
    }
    // The same profile gave -0.4 m in the first case. With the flag set, the distance passed in is
    // returned instead of the one found by the scan.
    const double theta[5] = {0.45, 0.30, 0.35, 0.40, 0.40};
    EXPECT_DOUBLE_EQ(ScanGroundwater(soil_, levels_, theta, 4, true, -0.55).distance, -0.55);
}

// Base temperature plus lapse rate times elevation. The defaults give 12 - 0.007 * 1500 = 1.5, and
// the changed settings give 8 - 0.005 * 400 = 6.
TEST(LowerBoundaryTemperature, FallsWithElevation)
{
    HeatTransferSettings heat;
    EXPECT_NEAR(LowerBoundaryTemperature(heat, 1500), 1.5, 1e-12);
    EXPECT_DOUBLE_EQ(LowerBoundaryTemperature(heat, 0), 12);
    heat.lowBoundBase = 8;
    heat.lapseRate = -0.005;
    EXPECT_NEAR(LowerBoundaryTemperature(heat, 400), 6, 1e-12);
}

TEST(DrainageLayer, FirstLayerReachingTheDrainDepth)
{
    const double levels[] = {100, 99.8, 99.6, 99.3};
    struct Case
    {
        double depth;
        int layer;
    };
    for (const Case& c : {Case{0.5, 3}, Case{0.01, 0}, Case{0, 0}, Case{0.21, 1}, Case{0.22, 2},
                          Case{0.71, 3}, Case{0.72, 4}})
        EXPECT_EQ(DrainageLayer(levels, 3, c.depth), c.layer) << c.depth;
}

TEST_F(ColumnStateTest, MeanWaterContentOfTheRootZone)
{
    soil_entry twoLayers;
    ParseSoilBlock(twoLayers, log_,
                   "2 sand { method = MultipleHorizons;\n layers = 1 1; ksat = 1e-5; theta_sat = 0.45 0.40;"
                   " theta_res = 0.05 0.04;\n alpha = 2.0 1.5; Par_n = 1.5 1.4; thickness = 0.2 0.3;\n}\n");
    const double theta[] = {0.45, 0.3, 0.4};
    // Each layer is weighted by the thickness the roots reach: all 0.2 m of layer 1 and 0.1 m of
    // layer 2, about 0.333. A root depth of zero returns the content of layer 1 rather than
    // dividing by zero.
    EXPECT_NEAR(MeanRootZoneTheta(twoLayers, theta, 2, 0.3), (0.2 * 0.3 + 0.1 * 0.4) / 0.3, 1e-12);
    EXPECT_DOUBLE_EQ(MeanRootZoneTheta(twoLayers, theta, 2, 0.0), 0.3);
    EXPECT_NEAR(MeanRootZoneTheta(twoLayers, theta, 2, 0.2), 0.3, 1e-12);
    // deeper than the profile: the whole profile, divided by the root depth
    EXPECT_NEAR(MeanRootZoneTheta(twoLayers, theta, 2, 1.0), (0.06 + 0.12 - 0.4e-8) / 1.0, 1e-9);
    EXPECT_NEAR(MeanRootZoneTheta(twoLayers, theta, 2, 9999), (0.06 + 0.12 - 0.4e-8) / 9999, 1e-12);
}

// ---- start-up texts ----------------------------------------------------------------

TEST(PointFileHeaders, ProfileFilesListTheLayers)
{
    EXPECT_EQ(PointFileHeader(PointFileKind::Theta, 5, 7, 3, 1),
              "YY\tMM\tDD\tHH\ttheta[5][7][1]\t[2]\t[3]\t\n");
    // This file starts at index 0, so it has one column more than there are layers.
    EXPECT_EQ(PointFileHeader(PointFileKind::EtrDetail, 5, 7, 3, 1),
              "YY\tMM\tDD\tHH\tetr[5][7](etr[0] is evaporation from first layer)[0]\t[1]\t[2]\t[3]\t\n");
    EXPECT_EQ(PointFileHeader(PointFileKind::HydraulicHead, 1, 2, 2, 1),
              "YY\tMM\tDD\tHH\thhyd[1][2][1]\t[2]\t\n");
    EXPECT_EQ(PointFileHeader(PointFileKind::QBottom, 1, 2, 1, 1), "YY\tMM\tDD\tHH\tq_bottom[1][2][1]\t\n");
    EXPECT_EQ(PointFileHeader(PointFileKind::Interflow, 1, 2, 1, 1),
              "YY\tMM\tDD\tHH\tinterflow_per_layer[1][2][1]\t\n");
    EXPECT_EQ(PointFileHeader(PointFileKind::Temperature, 1, 2, 1, 1), "YY\tMM\tDD\tHH\ttemper[1][2][1]\t\n");
}

TEST(PointFileHeaders, OtherDataEndsWithSixColumnsPerVegetationLayer)
{
    // The soil layer count of 5 adds no columns here; the 2 vegetation layers add 12 to the fixed
    // ones.
    EXPECT_EQ(
        PointFileHeader(PointFileKind::OtherData, 3, 4, 5, 2),
        "YY\tMM\tDD\tHH\totherdata[3][4]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\t"
        "QDRAIN\tACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1"
        "\tLAI_2\tVCF_2\tRSC_2\tRSI_2\tROOT_2\tZ0_2\n");
}

TEST(PointFileHeaders, BufferRecordsFillTwoMebibytes)
{
    // The expected counts fit 8 bytes per value plus 32 per record: 11 values take 120 bytes, and
    // 2097152 / 120 rounds down to 17476. A record larger than the whole buffer still yields one.
    EXPECT_EQ(PointBufferRecords(11), 17476);  // NL = 10
    EXPECT_EQ(PointBufferRecords(31), 2097152 / 280);
    EXPECT_EQ(PointBufferRecords(1000000), 1);
}

// Without a region grid every tested process accepts a valid point; with one, the cell's value
// must equal the process number. Rows and columns count from 1, so a zero in either means the
// point is not here.
TEST(PointFileHeaders, ControlPointLiesInTheProcessOfItsRegion)
{
    // regions of a 1 x 3 grid: process 0, 1, 0
    double row[] = {0, 0, 1, 0};
    double* regions[] = {nullptr, row};
    struct Case
    {
        int row, column;
        double** regions;
        int process;
        bool here;
    };
    const Case cases[] = {
        {1, 2, nullptr, 0, true},  {1, 2, nullptr, 3, true}, {1, 2, regions, 1, true},
        {1, 2, regions, 0, false}, {1, 3, regions, 0, true}, {0, 2, nullptr, 0, false},
        {1, 0, nullptr, 0, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ControlPointInProcess(k.row, k.column, k.regions, k.process), k.here)
            << k.row << "/" << k.column << " process " << k.process;
}

TEST(ConfigurationString, PartsInTheirOrder)
{
    // Parts that are off leave no placeholder, and a number of 0 drops the srf part. The dr part
    // is joined to srf without a comma, while the last part keeps its trailing comma.
    EXPECT_EQ(ConfigurationString(false, true, 2, false, false, true), "+ir,+srf2,+po,");
    EXPECT_EQ(ConfigurationString(true, true, 1, true, true, true), "+ft,+ir,+srf1+dr,+cl,+po,");
    EXPECT_EQ(ConfigurationString(false, false, 0, false, false, false), "");
}

TEST(ConfigurationString, GlacierStatisticsNameGetsImmoBeforeTheExtension)
{
    // The insertion point is the last dot, so "a.b.c" keeps its first one. A name without a dot
    // gives an empty string, not the name with a suffix.
    EXPECT_EQ(ImmobilisedStatisticsName("out/sb2.stat"), "out/sb2_immo.stat");
    EXPECT_EQ(ImmobilisedStatisticsName("a.b.c"), "a.b_immo.c");
    EXPECT_EQ(ImmobilisedStatisticsName("noextension"), "");
}
