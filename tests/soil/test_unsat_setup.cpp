// Set-up of the soil model from small control files: "[unsatzon_model]" and
// its checks, the companion sections, the initial state from the
// groundwater level or from storage grids, statistics headers, control-point
// files, the start-up report and lakes.
#include <cmath>
#include <functional>
#include <limits>

#include "soil/unsatstate.h"
#include "unsat_test_util.h"

using torvi_test::FileExists;
using torvi_test::ReadTextFile;
using unsattest::SectionSpec;
using unsattest::UnsatSetupTest;

namespace
{
// The values are read by position, so the order of the lines matters. The tests below rely on a
// few of them: the first line is the switch and the second the method, 12 and -0.007 give the
// lower boundary temperature, 1500 fills the dry density of the soil table, and 0.8 and 1.3 are
// the two n-factors. Leaving out a line would shift every value behind it.
const char* const kHeatSection =
    "[heat_transfer]\n1  on\n2  method\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n"
    "2090\n334000\n1000\n1.22\n0.5\n60\n1800\n0.8\n1.3\ntemper.txt\nthaw.stat "
    "0\ntemper.stk\n0\nthaw.asc\n0\n";
}

// ---- "[unsatzon_model]" ---------------------------------------------------------------

TEST_F(UnsatSetupTest, SwitchedOffTheModuleReadsNothingMoreAndHandsOutNothing)
{
    // Taken before Build, so that the comparison at the end shows that a switched-off model adds
    // no entry to the grid store.
    const int before = FirstFreeEntry();
    // Only the 0 may be read. The line "not a method" could not be parsed as a method number, so a
    // return of 0 shows that reading stops at the switch.
    ASSERT_EQ(Build("[unsatzon_model]\n0\n60\nnot a method\n"), 0) << Screen();
    EXPECT_EQ(model_->IsActive(), 0);
    EXPECT_TRUE(model_->GetRecessionConstants().Empty());
    EXPECT_EQ(model_->GetStorageFileName(), nullptr);
    EXPECT_EQ(model_->GetQg(), nullptr);
    EXPECT_EQ(model_->GetRiverflowTable(), nullptr);
    EXPECT_EQ(model_->GetReadFlag(), 0);
    EXPECT_FALSE(model_->IsHeatTransferActive());
    EXPECT_EQ(FirstFreeEntry(), before);
    EXPECT_EQ(model_->Setup().numZones, 2);  // the configuration's zone set stays
}

// The checks cover values that are taken as they stand and values that the set-up changes on the
// way in, such as file names that gain a directory or a suffix.
TEST_F(UnsatSetupTest, SectionValuesSubbasinsAndStorageNameAreRead)
{
    SectionSpec spec;
    spec.readFlag = 0;
    spec.storageName = "states.txt";
    ASSERT_EQ(Build(spec), 0) << Screen();
    const UnsatModelSettings& s = model_->Settings();
    EXPECT_EQ(s.method, 2);
    EXPECT_DOUBLE_EQ(s.claySaturatedConductivity, 1e-7);
    EXPECT_DOUBLE_EQ(s.iniGwLevel, 2);
    EXPECT_EQ(s.statistics[kStatInfilt].name, "infilt.stat");
    EXPECT_EQ(s.grids[kGridIrrigation].name, "irrig.asc");
    // Point file names are joined with the output directory during set-up, while the statistics
    // and grid names above are kept exactly as written in the section.
    EXPECT_EQ(s.pointFiles[kPointInterflow], dir_ + "interflow.txt");
    // The storage name does not come back as given: "states.txt" becomes "states.txt_0". Code that
    // opens the file has to use this getter and not the name from the control file.
    EXPECT_STREQ(model_->GetStorageFileName(), "states.txt_0");
    EXPECT_EQ(model_->GetReadFlag(), 0);
    const RecessionConstantsView recession = model_->GetRecessionConstants();
    ASSERT_FALSE(recession.Empty());
    // The recession arrays are indexed by subbasin starting at 1, so [1] and [2] are the two
    // subbasins of the section.
    EXPECT_DOUBLE_EQ(recession.directRunoff[1], 120);
    EXPECT_DOUBLE_EQ(recession.directRunoff[2], 180);
    EXPECT_DOUBLE_EQ(recession.interflow[2], 300);
    EXPECT_DOUBLE_EQ(model_->Subbasins().inverseKelsqlat[1], 0.0);
    EXPECT_DOUBLE_EQ(model_->Subbasins().inverseKelsqlat[2], 0.25);
    EXPECT_EQ(model_->Setup().numZones, 2);
    EXPECT_EQ(model_->SoilLayers(), 4);
    EXPECT_EQ(soils_[0].layer_count, 4);
    EXPECT_TRUE(Said("file unsatzon, compiled at "));
    EXPECT_TRUE(Said("There was no flow travel time grid for surface runoff read in"));
}

TEST_F(UnsatSetupTest, MethodThreeReadsTheDynamicStepLines)
{
    SectionSpec spec;
    spec.method = 3;
    ASSERT_EQ(Build(spec), 0) << Screen();
    EXPECT_DOUBLE_EQ(model_->Settings().minDynamicTimeStep, 30.0);
    EXPECT_EQ(model_->Settings().substepGrid.name, "substeps.asc");
    // StoreIndexOf returns a position above 0 for a label that is in the store and 0 for one that
    // is not, which is why the tests compare with 0 and not with -1.
    EXPECT_GT(model_->StoreIndexOf("number_of_substeps"), 0);
}

// The method stands near the top of the section, but a bad one is reported only after the point
// file lines have been read. A fault in those earlier lines would therefore be reported first,
// with its own code.
TEST_F(UnsatSetupTest, MethodOtherThanTwoOrThreeStopsWith91AfterThePointFiles)
{
    SectionSpec spec;
    spec.method = 1;
    spec.stopAfterPointFiles = true;  // nothing after them is needed to find the fault
    EXPECT_EQ(Build(spec), 91);
    EXPECT_TRUE(
        Said("in modul unsatzon_model:\ninvalid method (1)\npossible values are:\n 2 for Finite "
             "Differences with fixed timestep\n 3 for Finite Differences with dynamically calculated "
             "timestep\n"))
        << Screen();
}

TEST_F(UnsatSetupTest, ControlPointOutsideTheGridStopsWith8Or9)
{
    struct Case
    {
        const char* point;
        int code;
        const char* message;
    };
    // The grid has 3 rows and 4 columns, so row 4 and column 5 are the first indices past the end.
    // A negative row is refused like one that is too large. Row 0 switches the point output off
    // and is accepted even with column 3 behind it.
    const Case cases[] = {
        {"4 1", 8,
         "in modul unsatzon_model:\nrow index (4) for output-cell must be between 1 and 3 "
         "(Input as row col) or 0 0 "},
        {"-1 1", 8, "row index (-1) for output-cell"},
        {"1 5", 9,
         "in modul unsatzon_model:\ncolumn index (5) for output-cell must be between 1 and 4 "
         "(Input as row col) or 0 0 "},
        {"0 3", 0, nullptr},
    };
    for (const Case& c : cases)
    {
        // The captured screen text has to be emptied for each case. Otherwise Said could find the
        // message of an earlier case and pass although this Build printed nothing.
        screen_.str("");
        Drop();
        SectionSpec spec;
        spec.controlPoint = c.point;
        EXPECT_EQ(Build(spec), c.code) << c.point;
        if (c.message)
        {
            EXPECT_TRUE(Said(c.message)) << Screen();
        }
    }
    // row 0 with a column: no point file
    EXPECT_FALSE(FileExists(dir_ + "theta.txt"));
}

TEST_F(UnsatSetupTest, ALineThatIsMissingNamesItsDescription)
{
    SectionSpec spec;
    std::string text = SectionText(spec);
    // Cutting the text in front of "sb05.asc" makes the reader meet the end of the file exactly
    // where it wants that grid name. The message then has to name the description of the missing
    // line, so a user can find the place.
    text = text.substr(0, text.find("sb05.asc"));  // ends after the statistics lines
    EXPECT_EQ(Build(text), 17);
    EXPECT_TRUE(Said("error in control file, name of the SB05-Grids in ; unsatzon_model")) << Screen();
}

TEST_F(UnsatSetupTest, BadSubbasinBlockStopsWith10)
{
    SectionSpec spec;
    // The first line names the two subbasins 1 and 2, but the next line gives only one value.
    // Reading succeeds for the first subbasin and fails at the second, hence the index 2 in the
    // expected message.
    spec.block = "1 2\n1\n";
    EXPECT_EQ(Build(spec), 10);
    EXPECT_TRUE(Said("error reading kelsqd[2] for unsatzon_model\npossible error")) << Screen();
    EXPECT_TRUE(Said("at least the first AND the last subbasin code have"));
}

// ---- companion sections -------------------------------------------------------------

TEST_F(UnsatSetupTest, WithoutCompanionSectionsTheDefaultsHold)
{
    // No companion section follows the model section here, so every value checked below is a
    // default. Changing a default in the model means changing it here as well.
    ASSERT_EQ(Build(SectionSpec()), 0) << Screen();
    EXPECT_FALSE(model_->IsHeatTransferActive());
    EXPECT_DOUBLE_EQ(model_->Heat().lowBoundBase, 12);
    EXPECT_DOUBLE_EQ(model_->Heat().factor, 1.22);
    EXPECT_DOUBLE_EQ(model_->Tuning().maxError, 1e-5);
    EXPECT_DOUBLE_EQ(model_->Tuning().maxIterations, 100);
    EXPECT_DOUBLE_EQ(model_->Permafrost().reducedKsat, 1e-9);
    EXPECT_EQ(model_->Permafrost().thawDepth, nullptr);
    // A negative dry density marks a soil layer whose value was not given. Only the heat transfer
    // set-up replaces it, so it has to be still negative here.
    EXPECT_LT(soils_[1].DryDensity[1], 0);  // no completion without heat transfer
    EXPECT_EQ(model_->StoreIndexOf("T_Lower_Boundary_Condition"), 0);
}

TEST_F(UnsatSetupTest, HeatTransferSwitchedOffReadsOnlyItsSwitch)
{
    // The text after the switch is no number. Build would fail on it if the reader went on after
    // the 0.
    ASSERT_EQ(Build(SectionText(SectionSpec()) + "[heat_transfer]\n0\nnothing that is a number\n"), 0)
        << Screen();
    EXPECT_FALSE(model_->IsHeatTransferActive());
    EXPECT_EQ(model_->Heat().method, 0);
}

TEST_F(UnsatSetupTest, HeatTransferSetsItsValuesLowerBoundaryAndCompletesTheSoilTable)
{
    // Each set-up in these tests that switches heat transfer on has a "temperature" grid in the
    // store before Build is called.
    AddGrid("temperature", 5.0);
    ASSERT_EQ(Build(SectionText(SectionSpec()) + kHeatSection), 0) << Screen();
    EXPECT_TRUE(model_->IsHeatTransferActive());
    const HeatTransferSettings& h = model_->Heat();
    EXPECT_EQ(h.method, 2);
    EXPECT_DOUBLE_EQ(h.nFactorFreezing, 0.8);
    EXPECT_DOUBLE_EQ(h.nFactorThawing, 1.3);
    EXPECT_EQ(h.temperaturePointFile, dir_ + "temper.txt");
    EXPECT_EQ(h.temperatureStack.name, "temper.stk");
    EXPECT_EQ(h.thawDepthGrid.name, "thaw.asc");

    // 12 degC minus 0.7 K per 100 m at 1500 m
    double** t = model_->Grid("T_Lower_Boundary_Condition");
    ASSERT_NE(t, nullptr);
    // 12 - 0.007 * 1500 = 1.5 degrees for a cell at 1500 m. The gradient in the section is per
    // metre, so -0.007 stands for the 0.7 K per 100 m. Column 4 lies outside the catchment and
    // keeps the nodata value.
    EXPECT_NEAR(t[2][2], 1.5, 1e-12);
    EXPECT_EQ(t[2][4], -9999);
    EXPECT_TRUE(FileExists(dir_ + "T_Lower_Boundary_Condition_000"));
    ASSERT_NE(model_->Stack("Soil_Temperature_Stack"), nullptr);
    EXPECT_EQ(model_->Stack("Soil_Temperature_Stack")[1][1][3], 0.0);
    // The temperature stack exists but holds only zeros after the set-up. The pending flag tells
    // that these zeros are not yet a temperature profile, so they must not be taken for a real
    // state of 0 degrees.
    EXPECT_TRUE(model_->TemperatureProfilePending());
    EXPECT_GT(model_->StoreIndexOf("ThawDepthTMod"), 0);
    EXPECT_EQ(model_->StoreIndexOf("frozenSoilInGroundwater"), 0);  // no groundwater model grids
    // The same layers have a negative density when the set-up runs without heat transfer. Here all
    // four get the 1500 of the heat section.
    for (int l = 1; l <= 4; ++l)
        EXPECT_DOUBLE_EQ(soils_[1].DryDensity[static_cast<std::size_t>(l)], 1500) << l;
    EXPECT_DOUBLE_EQ(soils_[1].KMinFrozenSoil, 1e-10);
}

// A boundary grid that is already in the store has priority. With the heat section alone the cell
// would get 1.5, so finding 3.0 shows that nothing was computed over it, and no file is written
// for it either.
TEST_F(UnsatSetupTest, ALowerBoundaryGridOfTheStoreIsKept)
{
    AddGrid("temperature", 5.0);
    AddGrid("T_Lower_Boundary_Condition", 3.0);
    ASSERT_EQ(Build(SectionText(SectionSpec()) + kHeatSection), 0) << Screen();
    EXPECT_EQ(model_->Grid("T_Lower_Boundary_Condition")[2][2], 3.0);
    EXPECT_FALSE(FileExists(dir_ + "T_Lower_Boundary_Condition_000"));
}

TEST_F(UnsatSetupTest, TuningSectionSetsToleranceAndIterations)
{
    // The spacing is varied on purpose: leading blanks, blanks around the equals sign and none at
    // all have to be accepted. The second max_error, behind the empty line, must have no effect,
    // otherwise the tolerance would end up as 1 and not 1e-6.
    ASSERT_EQ(Build(SectionText(SectionSpec()) +
                    "[unsatzon_tuning]\n   max_iterations = 250\nmax_error=1e-6\n\nmax_error = 1\n"),
              0)
        << Screen();
    EXPECT_DOUBLE_EQ(model_->Tuning().maxIterations, 250);
    EXPECT_DOUBLE_EQ(model_->Tuning().maxError, 1e-6);
}

// Whether the section is required depends on the store: it is wanted only if the snow model's
// grids are there and heat transfer is off. The three Builds go through the section missing, the
// section present, and heat transfer on.
TEST_F(UnsatSetupTest, PermafrostSectionIsRequiredWhenTheSnowModelsGridsExistAndHeatIsOff)
{
    double** thaw = AddGrid("PermafrostThawDepth", 0.5);
    AddGrid("SnowFreeDaysGrid", 0.0);
    AddGrid("ThawCoeffPermaFrost", 0.0);
    EXPECT_EQ(Build(SectionSpec()), 17);
    EXPECT_TRUE(Said("error in control file, [permafrost]; (EOF)not found!")) << Screen();

    // Drop takes away the model, but grids put into the store with AddGrid stay. The snow grids
    // are therefore still present for the next two Builds.
    Drop();
    ASSERT_EQ(Build(SectionText(SectionSpec()) + "[permafrost]\n1\n0.5\n0.2\npf.stat 0\n2e-10\n"), 0)
        << Screen();
    EXPECT_DOUBLE_EQ(model_->Permafrost().reducedKsat, 2e-10);
    // This compares pointers: the model works on the store's own thaw depth array and holds no
    // copy, so values written there later are seen by the soil model.
    EXPECT_EQ(model_->Permafrost().thawDepth, thaw);

    // with heat transfer the section is not read
    Drop();
    AddGrid("temperature", 5.0);
    ASSERT_EQ(Build(SectionText(SectionSpec()) + kHeatSection), 0) << Screen();
    EXPECT_EQ(model_->Permafrost().thawDepth, nullptr);
}

// ---- grids and initial state ----------------------------------------------------------

TEST_F(UnsatSetupTest, InitialStateFromTheGroundwaterLevelIsHydrostatic)
{
    // Remembers where the model's own entries will start, so that LabelsFrom can list only what
    // this Build added.
    const int first = FirstFreeEntry();
    ASSERT_EQ(Build(SectionSpec()), 0) << Screen();  // ini_gw_level 2: layers 3 and 4 saturated
    double*** theta = model_->Stack("theta");
    double*** geo = model_->Stack("geodetic_heads");
    double*** heads = model_->Stack("hydraulic_heads");
    ASSERT_TRUE(theta && geo && heads);
    const soil_entry& soil = soils_[1];
    // Level 0 of the geodetic heads is the surface and level l is the lower edge of layer l. With
    // thicknesses of 0.2, 0.2, 0.3 and 0.3 m, level 3 is 1500 - 0.7 = 1499.3 and level 4 is
    // 1499.0.
    EXPECT_NEAR(geo[2][2][0], 1500, 1e-9);
    EXPECT_NEAR(geo[2][2][3], 1499.3, 1e-9);
    EXPECT_NEAR(geo[2][2][4], 1499.0, 1e-9);
    EXPECT_DOUBLE_EQ(theta[2][2][0], 0.45);
    // The suction is the height of a layer's middle above the middle of layer 3, the first
    // saturated one. The middles lie 0.1, 0.3 and 0.55 m below the surface, so layer 1 gets 0.55 -
    // 0.1 = 0.45 m and layer 2 gets 0.55 - 0.3 = 0.25 m.
    EXPECT_NEAR(theta[2][2][1], soil.ThetaFromSuction(1, 0.45), 1e-9);
    EXPECT_NEAR(theta[2][2][2], soil.ThetaFromSuction(2, 0.25), 1e-9);
    EXPECT_DOUBLE_EQ(theta[2][2][3], 0.40);
    EXPECT_DOUBLE_EQ(theta[2][2][4], 0.40);
    // A hydraulic head is the elevation of the layer's middle minus its suction. Layer 4 is
    // saturated and has no suction, so its head is its middle, 1499.0 + 0.15. For layer 1 the
    // middle is 1499.9 and the suction is taken back from its water content.
    EXPECT_NEAR(heads[2][2][4], 1499.15, 1e-9);
    EXPECT_NEAR(heads[2][2][1], 1499.9 - soil.SuctionFromTheta(1, theta[2][2][1]), 1e-9);
    // outside the catchment
    for (int l = 1; l <= 4; ++l)
    {
        EXPECT_EQ(theta[1][4][l], -9999) << l;
        EXPECT_EQ(geo[1][4][l], -9999) << l;
    }
    // Distances to the groundwater are negative below the surface. The table lies at the lower
    // edge of layer 2, so 0.2 + 0.2 m gives -0.4, and the level grid names layer 3, the uppermost
    // saturated layer.
    EXPECT_NEAR(model_->Grid("groundwater_distance")[1][1], -0.4, 1e-9);
    EXPECT_EQ(model_->Grid("groundwater_level")[1][1], 3);
    // This grid holds the water content of layer 2, the unsaturated layer directly above the
    // groundwater level of 3, and not that of the saturated layer itself.
    EXPECT_DOUBLE_EQ(model_->Grid("Theta_in_GWLEVEL")[1][1], theta[1][1][2]);
    EXPECT_EQ(model_->Grid("groundwater_level")[1][4], -9999);
    // The grid holds the slope as an angle in radians, whatever its label suggests: 45 degrees
    // give about 0.785, while the tangent would be 1.
    EXPECT_NEAR(model_->Grid("tangens_beta")[1][1], 3.141592653 / 4, 1e-9);

    // The comparison covers the order as well as the names, so moving the creation of a grid in
    // the set-up fails here even if all grids still exist. A warm start creates its first grids in
    // another order.
    const std::vector<std::string> expected = {"groundwater_distance",
                                               "geodetic_heads",
                                               "theta",
                                               "hydraulic_heads",
                                               "baseflow",
                                               "groundwater_level",
                                               "Theta_in_GWLEVEL",
                                               "q_down",
                                               "q_downext",
                                               "SB_1_grid",
                                               "MeanThetaInRootZone",
                                               "GWTableExtern",
                                               "Balance",
                                               "tangens_beta",
                                               "SB_2_grid",
                                               "macropore_infiltration",
                                               "ROOTgrid",
                                               "groundwater_recharge",
                                               "Capillar_Uprise",
                                               "Percolation",
                                               "directflow",
                                               "interflow",
                                               "infiltration_excess",
                                               "total_infiltration",
                                               "infiltration_saturation"};
    EXPECT_EQ(LabelsFrom(first), expected);
    // The stack counts 4 levels although its columns also have an index 0. The level count is the
    // number of soil layers, and loops over layers run from 1 to 4.
    EXPECT_EQ(store_[static_cast<std::size_t>(model_->StoreIndexOf("theta"))].levels, 4);
    EXPECT_EQ(store_[static_cast<std::size_t>(model_->StoreIndexOf("theta"))].fileName, "theta.stk");
}

TEST_F(UnsatSetupTest, InitialGroundwaterDivisorOutsideTheLayersStopsWith13)
{
    // The number divides the layer count: 4 / 2 puts the table below layer 2, but 4 / 0.5 would be
    // layer 8, a negative divisor gives a negative layer and 0 gives no finite one. All three must
    // be stopped before the result is used as an index.
    for (const char* divisor : {"0", "-1", "0.5"})
    {
        Drop();
        screen_.str("");
        SectionSpec spec;
        spec.iniGwLevel = divisor;
        EXPECT_EQ(Build(spec), 13) << divisor;
        EXPECT_TRUE(Said("places the initial groundwater table outside the soil layers 1 .. 4")) << Screen();
    }
}

TEST_F(UnsatSetupTest, SoilTypesWithFewerLayersOrCellsWithoutSoilStopWith13)
{
    soils_.resize(3);
    // Entry 0 of the soil table is no soil type. Its code holds the number of types that follow,
    // so it has to be raised by hand together with the size of the vector.
    soils_[0].code = 2;
    ParseSoilBlock(soils_[2], *log_,
                   "2 thin { method = MultipleHorizons;\n layers = 1 2; ksat = 1e-5; theta_sat = 0.45 0.40;"
                   " theta_res = 0.05 0.04;\n alpha = 2.0 1.5; Par_n = 1.5 1.4; thickness = 0.2 0.3;\n}\n");
    soils_[2].code = 2;
    // Growing the vector can move its elements to other memory, so the set-up's raw pointer has to
    // be taken again. Without this line Build could read freed memory.
    setup_.soilTable = soils_.data();
    EXPECT_EQ(Build(SectionSpec()), 13);
    EXPECT_TRUE(Said("soil type 2 (thin) has 3 layers, but the soil model unsatzon_model needs 4 layers"))
        << Screen();

    Drop();
    // Shrinking a vector does not move its elements, so the table pointer set above stays valid
    // and only the count in entry 0 has to follow.
    soils_.resize(2);
    soils_[0].code = 1;
    // Gives one cell the code 5 while the table holds only type 1. The message has to name row 2
    // and column 3, which are counted from 1.
    for (GridStoreEntry& e : store_)
        if (e.shortName == "soil_types") e.data[2][3] = 5;
    EXPECT_EQ(Build(SectionSpec()), 13);
    EXPECT_TRUE(Said("cell row/column 2/3 of unsatzon_model has no soil type of the soil table")) << Screen();
}

TEST_F(UnsatSetupTest, ReadFlagTwoPlacesTheTableFromTheDistanceGrid)
{
    // The stream is a temporary object that is closed at the end of the statement, so the whole
    // file is on disk before Build reads it. The first data line is row 1: the -2 belongs to row
    // 2, column 3 and the -0.1 to row 3, column 1.
    std::ofstream(dir_ + "gwst.asc") << "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                                        "nodata_value -9999\n-0.5 -0.5 -0.5 -9999\n-0.5 -0.5 -2 -9999\n"
                                        "-0.1 -0.5 -0.5 -9999\n";
    SectionSpec spec;
    spec.readFlag = 2;
    ASSERT_EQ(Build(spec), 0) << Screen();
    double*** theta = model_->Stack("theta");
    // table 0.5 m deep: layers 3 and 4 saturated, the distance stays as read
    EXPECT_DOUBLE_EQ(theta[1][1][3], 0.40);
    // The margin of 0.9995 makes sure that layer 2 is really drained and not just below saturation
    // through rounding.
    EXPECT_LT(theta[1][1][2], 0.45 * 0.9995);
    // The layer edges lie at 0.2, 0.4, 0.7 and 1.0 m, so a table at 0.5 m falls into layer 3. The
    // given distance must not be moved to the layer edge at -0.4, as the cold start would have it.
    EXPECT_DOUBLE_EQ(model_->Grid("groundwater_distance")[1][1], -0.5);
    EXPECT_EQ(model_->Grid("groundwater_level")[1][1], 3);
    // below the profile: nothing saturated above the bottom layer's own reference
    EXPECT_LT(theta[2][3][4], 0.40);
    // The profile is only 1.0 m deep, so this table lies 1 m below its bottom. The distance is
    // kept and not cut off at the profile depth.
    EXPECT_DOUBLE_EQ(model_->Grid("groundwater_distance")[2][3], -2);
    // within layer 1: the whole column saturated
    EXPECT_DOUBLE_EQ(theta[3][1][1], 0.45);
    // A depth of 0.1 m is inside layer 1, which reaches down to 0.2 m, so the level is 1 and every
    // layer counts as saturated.
    EXPECT_EQ(model_->Grid("groundwater_level")[3][1], 1);
    EXPECT_DOUBLE_EQ(model_->Grid("groundwater_distance")[3][1], -0.1);
}

TEST_F(UnsatSetupTest, WarmStartFromStorageGridsGivesTheStateThatWasWritten)
{
    ASSERT_EQ(Build(SectionSpec()), 0) << Screen();
    WriteStates();
    double*** before = model_->Stack("theta");
    // The values are copied before Drop, because the stacks belong to the model that is about to
    // go.
    const double theta11 = before[1][1][1];
    const double head12 = model_->Stack("hydraulic_heads")[1][2][2];
    Drop();

    const int first = FirstFreeEntry();
    SectionSpec spec;
    spec.readFlag = 1;
    ASSERT_EQ(Build(spec), 0) << Screen();
    // binary double grids: the very values
    EXPECT_EQ(model_->Stack("theta")[1][1][1], theta11);
    EXPECT_EQ(model_->Stack("hydraulic_heads")[1][2][2], head12);
    EXPECT_NEAR(model_->Grid("groundwater_distance")[1][1], -0.4, 1e-9);
    EXPECT_EQ(model_->Grid("groundwater_level")[1][1], 3);
    const std::vector<std::string> firstLabels = LabelsFrom(first);
    // Has to be an ASSERT: with fewer than 8 labels the iterator begin() + 8 below would point
    // past the end of the vector.
    ASSERT_GE(firstLabels.size(), 8u);
    // At a warm start the stacks read from storage come first, beginning with theta, while a cold
    // start begins with the groundwater distance. Only the first 8 labels are compared, as these
    // are the ones whose order is of interest here.
    EXPECT_EQ(std::vector<std::string>(firstLabels.begin(), firstLabels.begin() + 8),
              (std::vector<std::string>{"theta", "geodetic_heads", "hydraulic_heads", "groundwater_distance",
                                        "groundwater_level", "Theta_in_GWLEVEL", "baseflow", "q_down"}));
}

TEST_F(UnsatSetupTest, StorageStacksAndLevelsAreCheckedAgainstTheLayers)
{
    ASSERT_EQ(Build(SectionSpec()), 0) << Screen();
    // Writes 3 levels of a 4-layer stack. The level count stored with the file is what the reader
    // compares with the soil layers, so a stack of another profile is refused and not read with
    // its layers shifted.
    model_->WriteStack("theta.stk", model_->Stack("theta"), 3, true, true);  // one level short
    Drop();
    SectionSpec spec;
    spec.readFlag = 3;
    EXPECT_EQ(Build(spec), 13);
    EXPECT_TRUE(Said("wrong number of levels in stack theta.stk (there are 3 level, it must be 4"))
        << Screen();

    // a groundwater level that is no layer index
    ASSERT_EQ((model_.reset(), Build(SectionSpec())), 0);
    // Replaces the short stack from above. All other storage grids have to be valid too, so that
    // reading gets as far as the groundwater level and fails there and nowhere earlier.
    model_->WriteStack("theta.stk", model_->Stack("theta"), 4, true, true);
    model_->WriteStack("hgeo.stk", model_->Stack("geodetic_heads"), 4, true, true);
    model_->WriteStack("hh.stk", model_->Stack("hydraulic_heads"), 4, true, true);
    model_->WriteGrid("gwst.asc", model_->Grid("groundwater_distance"), true, true);
    model_->WriteGrid("gwtheta.asc", model_->Grid("Theta_in_GWLEVEL"), true, true);
    model_->WriteGrid("deltagw.asc", model_->Grid("baseflow"), true, true);
    Drop();
    // The 7 stands in row 2, column 2. With 4 layers the level may be 0 to 4, and a larger value
    // would later index past the end of a soil column.
    std::ofstream(dir_ + "gwlevel.asc") << "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                                           "nodata_value -9999\n3 3 3 -9999\n3 7 3 -9999\n3 3 3 -9999\n";
    screen_.str("");
    EXPECT_EQ(Build(spec), 13);
    EXPECT_TRUE(
        Said("groundwater level 7 of cell row/column 2/2 in gwlevel.asc is not a soil layer index "
             "between 0 and 4"))
        << Screen();
}

TEST_F(UnsatSetupTest, DrainageLevelAndPondingGrids)
{
    AddGrid("drainage_depth", 0.5);
    AddGrid("drainage_distance", 10.0);
    double** maxPond = AddGrid("max_ponding_storage", 0.02);
    SectionSpec spec;
    spec.drainage = 1;
    spec.pond = 1;
    spec.surfaceWater = 2;
    ASSERT_EQ(Build(spec), 0) << Screen();
    // A drain 0.5 m deep lies between the layer edges at 0.4 and 0.7 m, hence layer 3.
    EXPECT_EQ(model_->Grid("drainage_level")[1][1], 3);
    EXPECT_EQ(model_->Grid("drainage_level")[1][4], 0);  // outside: left at 0
    EXPECT_DOUBLE_EQ(maxPond[1][1], 20.0);               // m to mm
    // The conversion to mm is done in place in the store's grid, and only for cells of the
    // catchment. Cell 1/4 lies outside and therefore still holds the value in metres.
    EXPECT_DOUBLE_EQ(maxPond[1][4], 0.02);
    EXPECT_EQ(model_->Grid("ponding_storage")[1][1], 0.0);
    EXPECT_EQ(model_->ConfigurationString(), "+srf2,+dr,+po,");
}

// ---- statistics, point files, report -------------------------------------------------------

TEST_F(UnsatSetupTest, StatisticsTablesGetTheirHeaders)
{
    SectionSpec spec;
    // This code makes the set-up create the statistics tables whose headers are read below. Each
    // header carries the quantity, its unit and the name of the submodel.
    spec.statisticsCode = 2001;
    ASSERT_EQ(Build(spec), 0) << Screen();
    const std::string gwstand = ReadTextFile(dir_ + "gwstand.stat");
    EXPECT_NE(gwstand.find("\"1\""), std::string::npos) << gwstand;
    EXPECT_NE(gwstand.find("groundwater level [m below surface] (GWSTAND)_submodel:unsatzon_model"),
              std::string::npos)
        << gwstand;
    EXPECT_NE(
        ReadTextFile(dir_ + "qg.stat").find("total runoff [mm per zone] (sum of QB, QI und QD)_submodel:"),
        std::string::npos);
    EXPECT_NE(ReadTextFile(dir_ + "infilt.stat").find("total_infiltration_per_zone_[mm] _submodel:"),
              std::string::npos);
    // without drainage, ponding or the river links there is no table
    for (const char* absent : {"qdrain.stat", "pond.stat", "gwin.stat", "gwex.stat"})
        EXPECT_FALSE(FileExists(dir_ + absent)) << absent;
}

TEST_F(UnsatSetupTest, ControlPointFilesGetTheirHeadersAndTheReportItsWater)
{
    // The report modell_0.log is read from dir_ below, so the working directory has to be switched
    // there before Build writes it.
    torvi_test::WorkingDirectory cwd(dir_);
    SectionSpec spec;
    spec.controlPoint = "2 3";
    ASSERT_EQ(Build(spec), 0) << Screen();
    // The headers follow the layer numbers: theta has one column for each layer 1 to 4, while etr
    // has an extra column [0] for the evaporation from the first layer. Tabs and the trailing tab
    // are part of the expected text.
    EXPECT_EQ(ReadTextFile(dir_ + "theta.txt"), "YY\tMM\tDD\tHH\ttheta[2][3][1]\t[2]\t[3]\t[4]\t\n");
    EXPECT_EQ(ReadTextFile(dir_ + "etr.txt"),
              "YY\tMM\tDD\tHH\tetr[2][3](etr[0] is evaporation from first layer)[0]\t[1]\t[2]\t[3]\t[4]\t\n");
    for (const char* name : {"qbottom.txt", "hhyd.txt", "other.txt", "interflow.txt"})
        EXPECT_TRUE(FileExists(dir_ + name)) << name;
    EXPECT_FALSE(FileExists(dir_ + "temper.txt"));
    // The capacity is the buffer size divided by the size of one record, cut to a whole number.
    // Theta has 5 values of 8 bytes plus 32, so 2097152 / 72 gives 29127 records. The other-data
    // file has 25 values, and 2097152 / 232 gives 9039.
    EXPECT_EQ(model_->PointBufferCapacity(kPointTheta), 2097152 / (5 * 8 + 32));
    EXPECT_EQ(model_->PointBufferCapacity(kPointOtherData), 2097152 / (25 * 8 + 32));

    double*** theta = model_->Stack("theta");
    double water = 0;
    // The leading 0 lets the index be the layer number, as in the model's stacks. Water content
    // times thickness, summed over the layers, is the water column in metres.
    const double thickness[] = {0, 0.2, 0.2, 0.3, 0.3};
    for (int l = 1; l <= 4; ++l) water += theta[2][3][l] * thickness[l];
    // The control point is reported in mm, the mean over the cells in m. Since all cells have the
    // same soil and groundwater depth, the mean is equal to the one column summed above, and only
    // the factor 1000 differs.
    EXPECT_NEAR(model_->Statistics().Start().controlPoint, water * 1000, 1e-9);
    EXPECT_NEAR(model_->Statistics().Start().free, water, 1e-9);  // every cell alike
    const std::string report = ReadTextFile(dir_ + "modell_0.log");
    char line[160];
    // The expected line is printed with the same %lf, so both texts are rounded to six decimals
    // and can be compared as strings.
    std::snprintf(line, sizeof line,
                  "soil water content (for control point r=2 c=3) at model-start: %lf mm\n", water * 1000);
    EXPECT_NE(report.find(line), std::string::npos) << report;
    std::snprintf(line, sizeof line, "mean soil water content for all cells at model-start: %lf m^3/m^2\n",
                  water);
    EXPECT_NE(report.find(line), std::string::npos) << report;
    EXPECT_NE(
        report.find("mean soil water content for partly or completely glacierized cells at model-start: "
                    "0.000000 m^3/m^2\n"),
        std::string::npos);
}

// The control point belongs to the process of its region: another process
// writes no point files, records nothing and reports no control-point
// water, but process 0 still reports the means over its own cells.
TEST_F(UnsatSetupTest, AControlPointOfAnotherProcessGetsNoFilesAndNoReportLine)
{
    torvi_test::WorkingDirectory cwd(dir_);
    // Puts column 3 into region 1 and all other columns into region 0. The control point 2/3 thus
    // belongs to another process than the one under test.
    AddGrid("MPIRegions", [](int, int c) { return c == 3 ? 1.0 : 0.0; });
    AddGrid("MPIHelper", 0.0);
    SectionSpec spec;
    spec.controlPoint = "2 3";
    ASSERT_EQ(Build(spec), 0) << Screen();
    for (const char* name : {"theta.txt", "etr.txt", "qbottom.txt", "hhyd.txt", "other.txt", "interflow.txt"})
        EXPECT_FALSE(FileExists(dir_ + name)) << name;
    EXPECT_EQ(model_->Statistics().Start().controlPoint, 0.0);
    const std::string report = ReadTextFile(dir_ + "modell_0.log");
    EXPECT_EQ(report.find("for control point"), std::string::npos) << report;
    EXPECT_NE(report.find("mean soil water content for all cells at model-start: "), std::string::npos);
    EXPECT_GT(model_->Statistics().Start().free, 0.0);

    // the same point in this process's region
    Drop();
    // Column 2 is in region 0. The region grids are still in the store after Drop, so moving the
    // point is the only change, and files and control-point water have to appear again.
    spec.controlPoint = "2 2";
    ASSERT_EQ(Build(spec), 0) << Screen();
    EXPECT_TRUE(FileExists(dir_ + "theta.txt"));
    EXPECT_GT(model_->Statistics().Start().controlPoint, 0.0);
}

TEST_F(UnsatSetupTest, PointFileThatCannotBeCreatedStopsWith62)
{
    torvi_test::WorkingDirectory cwd(dir_);
    // The directory is never created, so opening a file in it fails. A control point is needed as
    // well, because without one no point file would be opened.
    setup_.outputDirectory = dir_ + "missing/";
    SectionSpec spec;
    spec.controlPoint = "1 1";
    EXPECT_EQ(Build(spec), 62);
    EXPECT_TRUE(
        Said("error opening file for hydraulic head (single point) \n-> check disk space or user "
             "rights"))
        << Screen();
}

// ---- lakes ----------------------------------------------------------------------------------------

TEST_F(UnsatSetupTest, WithoutLakeGridLakesAreOff)
{
    ASSERT_EQ(Build(SectionSpec()), 0) << Screen();
    EXPECT_TRUE(
        Said("no LAKE-grid was found in unsatzon_model\nLake modelling is switched off for "
             "unsatzon_model."));
    EXPECT_EQ(model_->LakeControl(), 0);
}

TEST_F(UnsatSetupTest, LakeCellsBecomeSaturatedColumns)
{
    // A lake code of 0 already counts as a lake. Only the nodata value means that a cell has none,
    // so a test for codes above 0 would lose this cell.
    AddGrid("lake_codes", [](int r, int c) { return r == 1 && c == 1 ? 0.0 : -9999.0; });
    double** maxPond = AddGrid("max_ponding_storage", 1.5);
    SectionSpec spec;
    spec.pond = 1;
    ASSERT_EQ(Build(SectionText(spec) + "[lake_model]\n1\n1\n"), 0) << Screen();
    double*** theta = model_->Stack("theta");
    for (int l = 1; l <= 3; ++l) EXPECT_DOUBLE_EQ(theta[1][1][l], l <= 2 ? 0.45 : 0.40) << l;
    // A lake column has its groundwater table at the surface: the level is layer 1 and the
    // distance is 0, so every layer below is saturated.
    EXPECT_EQ(model_->Grid("groundwater_level")[1][1], 1);
    EXPECT_EQ(model_->Grid("groundwater_distance")[1][1], 0);
    EXPECT_LT(theta[1][2][1], 0.45);  // no lake

    // method 2 also lowers the elevation by the maximum ponding storage
    Drop();
    maxPond[1][1] = 1.5;  // the set-up turned it into mm
    ASSERT_EQ(Build(SectionText(spec) + "[lake_model]\n1\n2\n"), 0) << Screen();
    // 1500 - 1.5 = 1498.5 m: the ponding depth is taken off in metres, although its grid is kept
    // in mm. The result also shows that method 1 in the first Build left the elevation alone,
    // since otherwise the depth would be missing twice.
    EXPECT_NEAR(store_[2].data[1][1], 1500 - 1.5, 1e-9);
    EXPECT_EQ(store_[2].data[1][2], 1500);
    EXPECT_EQ(model_->Grid("tangens_beta")[1][1], 3.141592653 / 4);  // computed before the lakes
}

// Three ways to fail with a lake grid in the store: ponding switched off, an unknown method, and
// no [lake_model] section at all. The first two give 215, the last one 17 like any other missing
// section.
TEST_F(UnsatSetupTest, LakesNeedPondingAndAKnownMethod)
{
    AddGrid("lake_codes", 1.0);
    ASSERT_EQ(Build(SectionText(SectionSpec()) + "[lake_model]\n1\n1\n"), 215);
    EXPECT_TRUE(
        Said("Error in initialization method for [lake_model].\npond_use must be set in unsatzon_model\n"))
        << Screen();

    Drop();
    // With ponding and its grid in place the first check is passed, so the next Build gets as far
    // as the method and fails on the 3.
    AddGrid("max_ponding_storage", 1.0);
    SectionSpec spec;
    spec.pond = 1;
    EXPECT_EQ(Build(SectionText(spec) + "[lake_model]\n1\n3\n"), 215);
    EXPECT_TRUE(Said("Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN)."));

    Drop();
    EXPECT_EQ(Build(spec), 17);  // lake grid but no section
}

// ---- irrigation and glaciers ------------------------------------------------------------------------

namespace
{
// Finds a grid in the store by its label and returns the store's own array, so writing through it
// changes the input of the next Build. Unlike model_->Grid it also works while no model exists. An
// unknown label gives nullptr, and the callers index the result directly, so a misspelt label ends
// the test run with a crash.
double** StoreGrid(std::vector<GridStoreEntry>& store, const std::string& label)
{
    for (GridStoreEntry& e : store)
        if (e.shortName == label && e.data) return e.data;
    return nullptr;
}
}  // namespace

TEST_F(UnsatSetupTest, IrrigationGridsFromTheRetentionCurveAndTheRootZone)
{
    // The model gets a plain pointer to these elements, so the vector has to stay alive and
    // unchanged in size until the last Build of this test.
    std::vector<irrigation_entry> table(2);
    // As in the soil table, entry 0 holds the number of entries. The grid below holds 1, the
    // position in the table, and not the 7, which is the code of that entry.
    table[0].code = 1;
    table[1].code = 7;
    table[1].method = 3;
    table[1].psi_dry = 2.0;
    table[1].psi_wet = 0.5;
    irrigation_ = table.data();
    AddGrid("irrigation_codes", [](int r, int c) { return r == 1 && c == 2 ? -9999.0 : 1.0; });
    // Two cells get special root depths: 0.3 m reaches 0.1 m into layer 2, and 0 m is the case
    // where a mean over the root depth would divide by zero.
    StoreGrid(store_, "root_depth1")[2][2] = 0.3;
    StoreGrid(store_, "root_depth1")[2][1] = 0.0;
    ASSERT_EQ(Build(SectionSpec()), 0) << Screen();

    const soil_entry& soil = soils_[1];
    double** low = model_->Grid("SBLOW_grid");
    double** high = model_->Grid("SBHIGH_grid");
    ASSERT_TRUE(low && high);
    // The roots of this cell end in layer 2, so the retention curve of layer 2 is used. The dry
    // suction of 2.0 m gives the lower limit and the wet one of 0.5 m the upper limit of the water
    // content.
    EXPECT_DOUBLE_EQ(low[2][2], soil.ThetaFromSuction(2, 2.0));
    EXPECT_DOUBLE_EQ(high[2][2], soil.ThetaFromSuction(2, 0.5));
    EXPECT_EQ(low[1][2], -9999);  // no irrigation code
    EXPECT_EQ(high[1][2], -9999);
    EXPECT_EQ(model_->Grid("ETR2ETP")[2][2], 1.0);
    // The sign tells who owns the grid: positive if this model created ETR2ETP, negative if it was
    // found in the store. The last part of this test checks the negative case.
    EXPECT_GT(model_->EtrToEtpIndex(), 0);
    EXPECT_EQ(model_->Grid("Max_Pumping")[2][2], 0.0);
    EXPECT_EQ(model_->Grid("irrigation_amounts")[2][2], 0.0);

    double*** theta = model_->Stack("theta");
    double** sb1 = model_->Grid("SB_1_grid");
    // The mean is weighted by the rooted part of each layer: 0.2 m of layer 1 and 0.1 m of layer
    // 2, divided by the root depth of 0.3 m.
    EXPECT_NEAR(sb1[2][2], (0.2 * theta[2][2][1] + 0.1 * theta[2][2][2]) / 0.3, 1e-12);
    EXPECT_DOUBLE_EQ(sb1[2][1], theta[2][1][1]);  // no roots: the top layer
    EXPECT_EQ(sb1[2][4], -9999);
    // After the set-up this grid holds a suction and no water content, whatever its label says. It
    // is worked out from the mean water content with the curve of layer 1.
    EXPECT_DOUBLE_EQ(model_->Grid("MeanThetaInRootZone")[2][2], soil.SuctionFromTheta(1, sb1[2][2]));
    EXPECT_EQ(model_->ConfigurationString(), "+ir,");
    Drop();

    // an ETR2ETP grid of another module is kept and marked
    AddGrid("ETR2ETP", 0.7);
    ASSERT_EQ(Build(SectionSpec()), 0) << Screen();
    EXPECT_LT(model_->EtrToEtpIndex(), 0);
    EXPECT_EQ(StoreGrid(store_, "ETR2ETP")[2][2], 0.7);
}

TEST_F(UnsatSetupTest, GlacierZonesAndTheGlacierStatisticsAndReport)
{
    torvi_test::WorkingDirectory cwd(dir_);
    // Covers half of each cell in column 3 with ice. The catchment has columns 1 to 3 and so 9
    // cells, of which 3 are partly glacierized.
    AddGrid("GlacierizedCells", [](int, int c) { return c == 3 ? 0.5 : 0.0; });
    AddGrid("GlacierizedCellsOld", 0.0);
    AddGrid("GlacierMassBalance", 0.0);
    SectionSpec spec;
    spec.statisticsCode = 2001;
    ASSERT_EQ(Build(spec), 0) << Screen();
    // Zones are counted from 1, so two zones need three entries and entry 0 is not a zone.
    ASSERT_EQ(model_->GlacierZones().size(), 3u);
    EXPECT_EQ(model_->GlacierZones()[1].glacierized, 0);
    EXPECT_DOUBLE_EQ(model_->GlacierZones()[1].freeSum, 6);
    EXPECT_EQ(model_->GlacierZones()[2].glacierized, 1);
    // Zone 2 has 3 cells that are half covered, which gives 3 * 0.5 = 1.5 cells of glacier and 1.5
    // free cells. Zone 1 has 6 cells without ice.
    EXPECT_DOUBLE_EQ(model_->GlacierZones()[2].glacierSum, 1.5);
    EXPECT_DOUBLE_EQ(model_->GlacierZones()[2].freeSum, 1.5);
    EXPECT_NE(ReadTextFile(dir_ + "sb2_immo.stat")
                  .find("immobilised or mobilised soil water by glacier resizing 0..profile depth per zone "
                        "_submodel:unsatzon_model"),
              std::string::npos);

    double*** theta = model_->Stack("theta");
    const double thickness[] = {0, 0.2, 0.2, 0.3, 0.3};
    double water = 0;
    for (int l = 1; l <= 4; ++l) water += theta[1][1][l] * thickness[l];
    // The soil under the ice counts as saturated: 0.4 m at 0.45 and 0.6 m at 0.40 give 0.18 + 0.24
    // = 0.42 m of water.
    const double saturated = 0.45 * 0.4 + 0.40 * 0.6;
    // Both parts are divided by all 9 cells and not by their own area. The free part is 6 + 1.5 =
    // 7.5 cells, and the glacier part is 1.5 * 0.42 / 9 = 0.07 m. The two numbers therefore add up
    // to the mean over the whole catchment.
    EXPECT_NEAR(model_->Statistics().Start().free, 7.5 * water / 9, 1e-12);
    EXPECT_NEAR(model_->Statistics().Start().glacier, 1.5 * saturated / 9, 1e-12);
    char line[200];
    std::snprintf(
        line, sizeof line,
        "mean soil water content for partly or completely glacierized cells at model-start: %lf m^3/m^2\n",
        1.5 * saturated / 9);
    EXPECT_NE(ReadTextFile(dir_ + "modell_0.log").find(line), std::string::npos);
}

TEST_F(UnsatSetupTest, NegativeHeatSwitchCountsAsOff)
{
    // Nothing follows the -1, so the set-up can only succeed if reading stops at the switch as it
    // does for 0.
    ASSERT_EQ(Build(SectionText(SectionSpec()) + "[heat_transfer]\n-1\n"), 0) << Screen();
    EXPECT_FALSE(model_->IsHeatTransferActive());
    EXPECT_TRUE(Said("negative switch (-1) in [heat_transfer]: heat transfer is switched off"));
}

TEST_F(UnsatSetupTest, LakeCellsWithAStoredStateKeepItUnlessPondedEnough)
{
    // read flag 2 reads the distance and ponding grids; cell 1/1 is ponded 0.2 mm, 1/2 2 mm
    const std::string header =
        "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -9999\n";
    std::ofstream(dir_ + "gwst.asc") << header
                                     << "-0.5 -0.5 -0.5 -9999\n-0.5 -0.5 -0.5 -9999\n-0.5 -0.5 -0.5 -9999\n";
    std::ofstream(dir_ + "pond.asc") << header << "0.2 2 0 -9999\n0 0 0 -9999\n0 0 0 -9999\n";
    AddGrid("lake_codes", [](int r, int c) { return r == 1 && c <= 2 ? 3.0 : -9999.0; });
    AddGrid("max_ponding_storage", 1.0);
    SectionSpec spec;
    spec.pond = 1;
    spec.readFlag = 2;
    ASSERT_EQ(Build(SectionText(spec) + "[lake_model]\n1\n2\n"), 0) << Screen();
    EXPECT_DOUBLE_EQ(model_->Grid("groundwater_distance")[1][1], -0.5);  // 0.2 mm: kept
    EXPECT_DOUBLE_EQ(model_->Grid("groundwater_distance")[1][2], 0.0);   // 2 mm: a lake column
    EXPECT_DOUBLE_EQ(model_->Stack("theta")[1][2][1], 0.45);
    // the elevation drops on both lake cells
    EXPECT_NEAR(store_[2].data[1][1], 1499, 1e-9);
    // 1500 minus a maximum ponding of 1 m. Unlike the groundwater distance and the slope, the
    // elevation does not depend on how much water is on the cell now.
    EXPECT_NEAR(store_[2].data[1][2], 1499, 1e-9);
    EXPECT_EQ(StoreGrid(store_, "slope_angle")[1][2], 0.0);
    EXPECT_EQ(StoreGrid(store_, "slope_angle")[1][1], 45.0);
}

// A warm start of lakes set up by method 2 (read flag 1): the stored soil
// state under the lake is kept, but the lake is flat, drains nowhere and is
// not irrigated on every cell the lake stands on, as in the run that wrote
// the states; slope and drain layer are no stored state. Before, the read
// flag kept the cell's slope of 45 degrees and its drain in layer 3.
TEST_F(UnsatSetupTest, LakeMethodTwoAtAWarmStartFlattensAndUndrainsThePondedLakeCells)
{
    AddGrid("lake_codes", [](int r, int c) { return r == 1 && c <= 2 ? 3.0 : -9999.0; });
    AddGrid("max_ponding_storage", 1.0);
    AddGrid("drainage_depth", 0.5);
    AddGrid("drainage_distance", 10.0);
    SectionSpec spec;
    spec.pond = 1;
    spec.drainage = 1;
    const std::string lakes = "[lake_model]\n1\n2\n";
    ASSERT_EQ(Build(SectionText(spec) + lakes), 0) << Screen();
    // the run that writes the states: every lake cell flat and undrained
    for (int c = 1; c <= 2; ++c)
    {
        EXPECT_EQ(StoreGrid(store_, "slope_angle")[1][c], 0.0) << c;
        // -1 marks a drain that the lake has switched off. It differs from 0, which is used for
        // cells outside the catchment or without a drain layer.
        EXPECT_EQ(model_->Grid("drainage_level")[1][c], -1) << c;
    }
    EXPECT_EQ(model_->Grid("drainage_level")[2][1], 3);
    model_->Stack("theta")[1][2][1] = 0.3;  // the column below the lake as the run left it
    WriteStates();
    const std::string header =
        "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -9999\n";
    // Written after WriteStates, so that these ponding values are the ones the next run reads,
    // whatever was stored before.
    std::ofstream(dir_ + "pond.asc") << header << "0.2 2 0 -9999\n0 0 0 -9999\n0 0 0 -9999\n";
    Drop();
    // the input grid as the next run reads it
    for (int c = 1; c <= 2; ++c) StoreGrid(store_, "slope_angle")[1][c] = 45.0;

    spec.readFlag = 1;
    // The slope of both lake cells was set back to 45 in the store, because the first Build had
    // flattened the array itself. Otherwise a slope of 0 would be found below even if this Build
    // did nothing.
    ASSERT_EQ(Build(SectionText(spec) + lakes), 0) << Screen();
    // 2 mm of lake: flat and undrained, its stored column kept
    EXPECT_EQ(StoreGrid(store_, "slope_angle")[1][2], 0.0);
    EXPECT_EQ(model_->Grid("drainage_level")[1][2], -1);
    // 0.3 is neither the saturated 0.45 nor a value the cold start would give, so it can only come
    // from the stored state.
    EXPECT_EQ(model_->Stack("theta")[1][2][1], 0.3);
    // 0.2 mm: no lake on the cell yet, which keeps its slope and drain
    EXPECT_EQ(StoreGrid(store_, "slope_angle")[1][1], 45.0);
    EXPECT_EQ(model_->Grid("drainage_level")[1][1], 3);
}

TEST_F(UnsatSetupTest, ADrainBelowTheProfileDrainsTheBottomLayer)
{
    // In column 1 the drain lies 1 m below the bottom of the profile, and in the other columns it
    // is only 5 mm deep. These are the two ends of the range: the first is moved to the bottom
    // layer, the second gives no drain.
    AddGrid("drainage_depth", [](int, int c) { return c == 1 ? 2.0 : 0.005; });
    AddGrid("drainage_distance", 10.0);
    SectionSpec spec;
    spec.drainage = 1;
    ASSERT_EQ(Build(spec), 0) << Screen();
    EXPECT_EQ(model_->Grid("drainage_level")[1][1], 4);
    EXPECT_EQ(model_->Grid("drainage_level")[1][2], 0);  // 0.005 m: no drain layer
    // If the first and the last place of the text are the same, it occurs once, although three
    // cells have such a drain. Both searches would also agree if the text were missing, which the
    // next check rules out.
    EXPECT_EQ(screen_.str().find("lies below the soil profile in unsatzon_model"),
              screen_.str().rfind("lies below the soil profile in unsatzon_model"));  // reported once
    EXPECT_TRUE(Said("drainage depth 2 of cell row/column 1/1 lies below the soil profile")) << Screen();
}

TEST_F(UnsatSetupTest, SpinUpOnResponseUnitsNeedsTheirGridsAndSwitchesLakesOff)
{
    // The first Build fails because the store has no response units yet. The grids are added
    // afterwards, and the spin-up mode stays set for the second Build.
    setup_.spinUpMode = 1;
    EXPECT_EQ(Build(SectionSpec()), 33);
    EXPECT_TRUE(Said("HydrologicResponseUnits not found in memory")) << Screen();

    double** units = AddGrid("HydrologicResponseUnits", 1.0);
    AddGrid("MasterHydrologicResponseUnits", -9999.0);
    AddGrid("lake_codes", 0.0);
    AddGrid("max_ponding_storage", 1.0);
    SectionSpec spec;
    spec.pond = 1;
    ASSERT_EQ(Build(SectionText(spec) + "[lake_model]\n1\n1\n"), 0) << Screen();
    EXPECT_EQ(model_->HydrologicUnits(), units);
    EXPECT_EQ(model_->LakeControl(), 0);
    // Cell 1/1 has a lake code and the section switches lakes on, but in spin-up mode the column
    // must stay as the groundwater depth made it.
    EXPECT_LT(model_->Stack("theta")[1][1][1], 0.45);  // no lake column
}

// The states a run writes at the ends of what a column can hold are read
// back at a warm start; the values just beyond them (not a number, infinite,
// beyond the physical bound) stop the set-up.
TEST_F(UnsatSetupTest, WarmStartReadsTheExtremeStatesARunWritesAndRefusesTheValuesBeyond)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Each case sets its own surface height, so the elevation array of the store is looked up by
    // its label and changed directly.
    double** elevation = nullptr;
    for (auto& e : store_)
        if (e.InUse() && e.shortName == "[elevation_model]") elevation = e.data;
    ASSERT_TRUE(elevation);
    // the cell in row 2, column 2: its layers' water contents, heads and
    // groundwater grids, set from the cold-start state
    struct Column
    {
        // The pointers lead into the live arrays of the model, so a case changes the state that
        // WriteStates then stores. Element 0 of the theta pointers is never set, so cases may only
        // use layers 1 to 4.
        double** theta;  // [layer][0]: the value of each layer 1 .. 4
        double* head;
        double* gwDistance;
        double* gwLevel;
        double* gwTheta;
        double* baseflow;
        const double* geo;  // levels 0 (surface) .. 4 (profile bottom)
        const soil_entry* soil;
        // Mean of the upper and lower edge of a layer: with a surface of 1500 m, layer 1 gives 0.5
        // * (1500 + 1499.8) = 1499.9.
        double Middle(int l) const { return 0.5 * (geo[l - 1] + geo[l]); }
    };
    using Set = std::function<void(const Column&)>;
    auto eachLayer = [](const std::function<void(const Column&, int)>& f)
    {
        // The function is captured by value. It comes in as a reference to a temporary that is
        // gone once the table of cases has been built, so capturing the reference would leave it
        // dangling when the case runs.
        return [f](const Column& col)
        {
            for (int l = 1; l <= 4; ++l) f(col, l);
        };
    };
    // The accepted cases lie at the edge of what is allowed and the refused ones just past it.
    // There is no tolerance: a water content of 0 is read back, but -1e-9 and 1 + 1e-9 stop the
    // set-up.
    const struct
    {
        const char* name;
        double surface;  // m above datum
        Set set;
        int code;
        // The start of the text shows which check has spoken. Values that are not finite are
        // reported with the file name, such as theta.stk, and values out of range with the label
        // of the grid, such as (theta). A groundwater level that is no layer index has its own
        // message and the code 13.
        const char* message;
    } cases[] = {
        // a saturated column under a 0.5 m pond: heads above the surface
        {"saturated and ponded", 1500.0,
         eachLayer(
             [](const Column& c, int l)
             {
                 *c.theta[l] = c.soil->theta_sat[static_cast<std::size_t>(l)];
                 // With 0.5 m of water on the surface the head of each layer is 1500.5 m, the
                 // groundwater distance becomes positive and the level is 0. A range check that
                 // expects heads below the surface would wrongly refuse this state.
                 c.head[l] = c.geo[0] + 0.5;
                 *c.gwDistance = 0.5;
                 *c.gwLevel = 0;
                 *c.gwTheta = c.soil->theta_sat[1];
             }),
         0, ""},
        // dried out to residual: the largest suction of the retention table
        {"dry at residual", 1500.0,
         eachLayer(
             [](const Column& c, int l)
             {
                 *c.theta[l] = c.soil->theta_res[static_cast<std::size_t>(l)];
                 c.head[l] = c.Middle(l) - c.soil->SuctionFromTheta(l, *c.theta[l]);
                 *c.gwDistance = c.geo[4] - c.geo[0];
                 *c.gwLevel = 4;
                 *c.gwTheta = c.soil->theta_res[4];
                 *c.baseflow = 0.0;
             }),
         0, ""},
        {"on the highest summit", 8849.0,
         eachLayer([](const Column& c, int l) { c.head[l] = c.geo[0] + 2.0; }), 0, ""},
        {"below sea level, dry", -430.0,
         eachLayer([](const Column& c, int l) { c.head[l] = c.Middle(l) - 150.0; }), 0, ""},
        {"the lower edge: no water at all", 1500.0,
         eachLayer([](const Column& c, int l) { *c.theta[l] = 0.0; }), 0, ""},
        {"baseflow of a cloudburst", 1500.0, [](const Column& c) { *c.baseflow = 1e6; }, 0, ""},
        {"water content above the pore volume", 1500.0, [](const Column& c) { *c.theta[3] = 1.0 + 1e-9; }, 22,
         "(theta): the cell in row 2, column 2, level 3 holds 1.000000001, outside 0 .. 1"},
        {"water content not a number", 1500.0, [](const Column& c) { *c.theta[1] = NAN; }, 22,
         "theta.stk: the cell in row 2, column 2, level 1 holds nan, not a finite number"},
        {"negative water content", 1500.0, [](const Column& c) { *c.theta[4] = -1e-9; }, 22,
         "(theta): the cell in row 2, column 2, level 4 holds -1e-09, outside 0 .. 1"},
        {"head infinite", 1500.0, [](const Column& c) { c.head[2] = -inf; }, 22,
         "hh.stk: the cell in row 2, column 2, level 2 holds -inf, not a finite number"},
        {"head beyond any land", 1500.0, [](const Column& c) { c.head[2] = 1.1e7; }, 22,
         "(hydraulic_heads): the cell in row 2, column 2, level 2 holds 1.1e+07, outside"},
        {"groundwater distance not a number", 1500.0, [](const Column& c) { *c.gwDistance = NAN; }, 22,
         "gwst.asc: the cell in row 2, column 2 holds nan, not a finite number"},
        {"groundwater level below the profile", 1500.0, [](const Column& c) { *c.gwLevel = 5; }, 13,
         "groundwater level 5 of cell row/column 2/2 in gwlevel.asc is not a soil layer index between 0 and "
         "4"},
        {"groundwater water content above the pore volume", 1500.0, [](const Column& c) { *c.gwTheta = 1.5; },
         22, "(Theta_in_GWLEVEL): the cell in row 2, column 2 holds 1.5, outside 0 .. 1"},
        {"baseflow infinite", 1500.0, [](const Column& c) { *c.baseflow = inf; }, 22,
         "deltagw.asc: the cell in row 2, column 2 holds inf, not a finite number"},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        Drop();
        // The elevation grid outlives Drop, so it has to be filled again for every case. Otherwise
        // the summit of 8849 m would stay in force for the cases behind it.
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) elevation[r][c] = k.surface;
        // Each case starts from a valid cold start and changes only its own values, so that a
        // refusal can be traced to that one change.
        ASSERT_EQ(Build(SectionSpec()), 0) << Screen();
        double*** theta = model_->Stack("theta");
        double* layers[5];
        for (int l = 1; l <= 4; ++l) layers[l] = &theta[2][2][l];
        k.set(Column{layers, model_->Stack("hydraulic_heads")[2][2],
                     &model_->Grid("groundwater_distance")[2][2], &model_->Grid("groundwater_level")[2][2],
                     &model_->Grid("Theta_in_GWLEVEL")[2][2], &model_->Grid("baseflow")[2][2],
                     model_->Stack("geodetic_heads")[2][2], &soils_[1]});
        WriteStates();
        // Read before Drop takes the model away. It is compared exactly further down, since the
        // storage grids keep the full double values.
        const double head = model_->Stack("hydraulic_heads")[2][2][1];
        Drop();
        screen_.str("");
        SectionSpec warm;
        warm.readFlag = 1;
        // An ASSERT ends the whole test and not just this case, so the cases after a wrong code do
        // not run. The trace set above names the case that failed.
        ASSERT_EQ(Build(warm), k.code) << Screen();
        EXPECT_TRUE(Said(k.message)) << Screen();
        // Only a set-up that succeeded has a head to compare. For the refused cases the code and
        // the message are the whole result.
        if (k.code == 0)
        {
            EXPECT_EQ(model_->Stack("hydraulic_heads")[2][2][1], head);
        }
    }
}
