// Set-up of the layered snow pack of the soil model: "[LayeredSnowModel]",
// the snow-layer property table and the initial snow stacks.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "kernel/gridstore.h"
#include "kernel/spinuptable.h"
#include "soil/unsatstate.h"
#include "unsat_test_util.h"

using unsattest::SectionSpec;
using unsattest::UnsatSetupTest;

namespace
{
// The section is read by position, so a line added or removed here shifts the meaning of those
// after it. The seventh value, 800, is what a snow type without a DryHeatCapacity of its own ends
// up with. The literal breaks inside the "thaw.stat 0" line, so those two belong together.
// "temper.stk" is also the name under which a test below writes the soil temperatures for a warm
// start.
const char* const kHeat =
    "[heat_transfer]\n1  on\n2  method\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n"
    "2090\n334000\n1000\n1.22\n0.5\n60\n1800\n0.8\n1.3\ntemper.txt\nthaw.stat "
    "0\ntemper.stk\n0\nthaw.asc\n0\n";

// The value lines are positional as well. From the fresh snow offset on they are -1.5, 0.3, 0.08,
// 0.4 and 0.6, and the tests look for exactly these in the settings.
std::string LayeredSnowSection(int on)
{
    std::string t = "[LayeredSnowModel]\n" + std::to_string(on) + "  switch\n";
    t += "1  method\n400\n500\n-1.5  fresh snow offset\n0.3\n0.08  water holding\n0.4\n0.6\n";
    // The tests write and expect states under these names: "thsnow.stk" holds theta_Snow,
    // "swes.stk" the solid water and "thick.stk" the level thickness. "upper.asc" comes last and
    // belongs to kSnowFileUpperIndex.
    const char* const names[] = {"swes.stk",   "swel.stk",  "tsnow.stk", "thsnow.stk", "hhsnow.stk",
                                 "hgsnow.stk", "qsnow.stk", "thick.stk", "dens.stk",   "upper.asc"};
    for (const char* n : names) t += std::string(n) + "\n0\n";
    return t;
}

// Gives one value per property whatever the number of layers, and leaves out the heat capacity so
// that it has to be completed from the heat section. The text "DryDensity = 200;" doubles as a
// search key in the range test, so changing it here means changing it there.
std::string SnowType(int code, int layers)
{
    return std::to_string(code) + " snow { method = MultipleHorizons;\n layers = " + std::to_string(layers) +
           "; ksat = 1e-4; theta_sat = 0.9;\n theta_res = 0.02; alpha = 5.0; Par_n = 2.0; thickness = 0.1;"
           " DryDensity = 200;\n}\n";
}

// The count is written as given and not derived from the text, so the caller has to pass the
// number of entries that types holds.
std::string Properties(const std::string& types, int count)
{
    return "[LayeredSnowProperties]\n" + std::to_string(count) + "  snow types\n" + types;
}

// The air temperature grid is added in the constructor, so it is in place before a test calls
// Build. The -5 degrees return as the air end of the interpolation in the first-step test.
class LayeredSnowSetupTest : public UnsatSetupTest
{
protected:
    LayeredSnowSetupTest() { AddGrid("temperature", -5.0); }
};

TEST_F(LayeredSnowSetupTest, WithoutTheSectionThereAreNoSnowStacks)
{
    // a broken property table shows that it is not read
    ASSERT_EQ(Build(SectionSpec{}, kHeat + Properties("garbage\n", 1)), 0) << Screen();
    // Absence shows in three ways: the switch is off, the property pointer is null and the label
    // lookup gives 0.
    EXPECT_FALSE(model_->IsLayeredSnowActive());
    EXPECT_EQ(model_->GetLayeredSnowProperties(), nullptr);
    EXPECT_EQ(model_->StoreIndexOf("SnowWaterEquivalentSolid"), 0);
    EXPECT_EQ(model_->StoreIndexOf("upperIndexSnow"), 0);
    // LayeredSnowSection would set 0.08, so 0.1 can be told apart as the value held when no
    // section is given.
    EXPECT_DOUBLE_EQ(model_->LayeredSnow().waterHoldingCapacity, 0.1);
}

TEST_F(LayeredSnowSetupTest, LayeredSnowWithoutHeatTransferStopsWith1041)
{
    // The snow section and its property table are both valid here, which leaves the absent heat
    // section as the cause of the stop.
    EXPECT_EQ(Build(SectionSpec{}, LayeredSnowSection(1) + Properties(SnowType(1, 3), 1)), 1041);
    EXPECT_TRUE(Said(
        "ERROR:\n-----------------\n Error in model configuration: when using [LayeredSnowModel], "
        "[heat_transfer] must be used as well.\nIt is currently not implemented to rout water through "
        "the snow without accounting\nfor the temperature of the snow pack. So you need to either switch "
        "heat_transfer on or LayeredSnowModel off\n-----------------\n"))
        << Screen();
}

TEST_F(LayeredSnowSetupTest, SwitchZeroReadsNothingMore)
{
    // Behind a switch of 1 the same unreadable text stops the set-up with 17, as a later test
    // shows. Code 0 therefore means that reading ended at the switch. The heat section is absent
    // too and is not asked for.
    ASSERT_EQ(Build(SectionSpec{}, "[LayeredSnowModel]\n0\nnot a number\n"), 0) << Screen();
    EXPECT_FALSE(model_->IsLayeredSnowActive());
}

TEST_F(LayeredSnowSetupTest, ValuesPropertiesAndInitialStacks)
{
    ASSERT_EQ(Build(SectionSpec{}, kHeat + LayeredSnowSection(1) + Properties(SnowType(1, 3), 1)), 0)
        << Screen();
    ASSERT_TRUE(model_->IsLayeredSnowActive());
    const LayeredSnowSettings& s = model_->LayeredSnow();
    EXPECT_EQ(s.method, 1);
    EXPECT_DOUBLE_EQ(model_->GetFreshSnowTemperatureOffset(), -1.5);
    EXPECT_DOUBLE_EQ(s.drainageDensity, 0.3);
    EXPECT_DOUBLE_EQ(s.waterHoldingCapacity, 0.08);
    EXPECT_DOUBLE_EQ(model_->LayeredSnowWaterHolding(), 0.08);
    EXPECT_DOUBLE_EQ(s.seEffectiveness, 0.4);
    EXPECT_DOUBLE_EQ(s.seEffectivenessSoil, 0.6);
    EXPECT_EQ(s.files[kSnowFileUpperIndex].name, "upper.asc");

    const soil_entry* props = model_->GetLayeredSnowProperties();
    ASSERT_NE(props, nullptr);
    // Types are addressed from index 1, yet entry 0 is filled as well and here carries the code
    // and layer count of the first type.
    EXPECT_EQ(props[0].code, 1);
    EXPECT_EQ(props[0].layer_count, 3);
    EXPECT_EQ(props[1].code, 1);
    EXPECT_EQ(model_->SnowLevels(), 3);
    // thermal values completed from [heat_transfer]
    EXPECT_DOUBLE_EQ(props[1].DryHeatCapacity[2], 800.0);
    // A value that the type gives itself is kept; the heat section fills in what is left out.
    EXPECT_DOUBLE_EQ(props[1].DryDensity[2], 200.0);

    // the cells lie at 1500 m; three levels of 0.1 m
    double*** geo = model_->Stack("geodetic_height_Snow");
    ASSERT_NE(geo, nullptr);
    // Levels count downwards, with level 3 lying on the soil. Index l holds the lower edge of
    // level l, so index 0 is the upper edge of level 1: 1500.0 + 3 * 0.1 = 1500.3.
    EXPECT_DOUBLE_EQ(geo[2][1][3], 1500.0);
    EXPECT_DOUBLE_EQ(geo[2][1][2], 1500.1);
    EXPECT_DOUBLE_EQ(geo[2][1][1], 1500.2);
    EXPECT_DOUBLE_EQ(geo[2][1][0], 1500.3);
    double*** theta = model_->Stack("theta_Snow");
    EXPECT_DOUBLE_EQ(theta[1][1][0], 0.0);
    // The levels start at the residual water content of the type, theta_res = 0.02. Index 0 is not
    // a level and starts at 0.
    EXPECT_DOUBLE_EQ(theta[1][1][2], 0.02);
    double*** heads = model_->Stack("hydraulic_heads_Snow");
    // The head of a level is the height of its centre minus the suction at its water content. For
    // level 3 the centre is 1500.0 + 0.1 / 2 = 1500.05.
    const double suction = props[1].SuctionFromTheta(3, 0.02);
    EXPECT_DOUBLE_EQ(heads[1][1][3], 1500.05 - suction);
    // Index 0 stands for the upper edge of the column, half a level (0.05 m) above the centre of
    // level 1, with the same suction as that level.
    EXPECT_DOUBLE_EQ(heads[1][1][0], 0.05 + heads[1][1][1]);
    // Without snow the water amounts are a true 0, while thickness, density and temperature have
    // no meaning and hold nodata.
    EXPECT_DOUBLE_EQ(model_->Stack("SnowWaterEquivalentSolid")[1][2][1], 0.0);
    EXPECT_DOUBLE_EQ(model_->Stack("SnowWaterEquivalentLiquid")[1][2][0], 0.0);
    EXPECT_DOUBLE_EQ(model_->Stack("SnowLayerThickness")[1][2][2], -9999.0);
    EXPECT_DOUBLE_EQ(model_->Stack("SnowDensity")[3][3][0], -9999.0);
    EXPECT_DOUBLE_EQ(model_->Stack("Temperature_Stack_Snow")[1][1][1], -9999.0);
    // Straight after the set-up the index is 3 although there is no snow. The first BeginStep
    // changes it to 4 on a cell without a pack, as the first-step test expects.
    EXPECT_DOUBLE_EQ(model_->Grid("upperIndexSnow")[1][1], 3.0);
    EXPECT_DOUBLE_EQ(model_->Stack("q_down_Snow")[1][1][2], 0.0);
    EXPECT_DOUBLE_EQ(model_->Grid("q_down_Snow")[1][1], 0.0);
    // The flag stays up until the first BeginStep, which sets the snow temperatures and clears it.
    EXPECT_TRUE(model_->SnowLevelsPending());
    // column 4 lies outside the catchment: nodata on every level
    for (const char* label : {"geodetic_height_Snow", "theta_Snow", "hydraulic_heads_Snow",
                              "SnowWaterEquivalentSolid", "q_down_Snow"})
        for (int l = 0; l <= 3; ++l) EXPECT_DOUBLE_EQ(model_->Stack(label)[1][4][l], -9999.0) << label;
    EXPECT_DOUBLE_EQ(model_->Grid("upperIndexSnow")[1][4], -9999.0);
    EXPECT_DOUBLE_EQ(model_->Grid("q_down_Snow")[1][4], -9999.0);
    // "q_down_Snow" is registered last
    EXPECT_EQ(LabelsFrom(model_->StoreIndexOf("q_down_Snow")).size(), 1u);
}

TEST_F(LayeredSnowSetupTest, ReadFlagTwoComputesTheStacks)
{
    SectionSpec spec;
    // The groundwater file has to be in the directory before Build runs, because this mode reads
    // it during the set-up.
    spec.readFlag = 2;
    // read flag 2 reads the groundwater distance of the soil
    std::ofstream(dir_ + "gwst.asc") << "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                                        "NODATA_value -9999\n-0.5 -0.5 -0.5 -0.5\n-0.5 -0.5 -0.5 -0.5\n"
                                        "-0.5 -0.5 -0.5 -0.5\n";
    const int code = Build(spec, kHeat + LayeredSnowSection(1) + Properties(SnowType(1, 2), 1));
    ASSERT_EQ(code, 0) << Screen();
    // Two levels of 0.1 m on a cell at 1500 m put the upper edge at 1500.2. The test writes no
    // snow stacks, so the heights come from the property table.
    EXPECT_DOUBLE_EQ(model_->Stack("geodetic_height_Snow")[1][1][0], 1500.2);
    EXPECT_TRUE(model_->SnowLevelsPending());
}

TEST_F(LayeredSnowSetupTest, PropertyTableFaultsStopWith30)
{
    // Each type is valid by itself; the fault lies in comparing them. The message measures type 2
    // with its 6 layers against the 5 of type 1.
    EXPECT_EQ(
        Build(SectionSpec{}, kHeat + LayeredSnowSection(1) + Properties(SnowType(1, 5) + SnowType(2, 6), 2)),
        30);
    EXPECT_TRUE(
        Said("the numbers of snow layers has to be equal for all snow types\n(here: snow type 2: 6 layers, "
             "but snow type 1: 5 layers)\n\n"))
        << Screen();
    // The model is dropped and the screen text emptied before the second set-up, so that the next
    // message check cannot be met by output of the first.
    Drop();
    screen_.str("");
    EXPECT_EQ(Build(SectionSpec{}, kHeat + LayeredSnowSection(1) + Properties("1 snow 0.5 0.1 0.2\n", 1)),
              30);
    EXPECT_TRUE(
        Said("entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no "
             "very-old-style soil table entries are allowed here\n\n"))
        << Screen();
}

// Every value the snow layers take is bounded at the set-up: a dry density
// of 9.2e18 kg/m3 once ran to exit 0 with nan in the soil temperature stack.
TEST_F(LayeredSnowSetupTest, SnowPropertiesOutsideTheirPhysicalRangesStopWith30NamingSectionKeyAndRange)
{
    struct Case
    {
        const char* values;   // replaces "DryDensity = 200;"
        const char* message;  // null: accepted
    } cases[] = {
        {"DryDensity = 9223372036854775808;",
         "[LayeredSnowProperties] snow type 1: DryDensity of layer 1 is 9.223372036854776e+18, outside 10 .. "
         "1000 kg/m3 (a negative value takes dTModRhoDrySoil of [heat_transfer])"},
        {"DryDensity = 0;", "snow type 1: DryDensity of layer 1 is 0, outside 10 .. 1000"},
        {"DryDensity = 1e-300;", "snow type 1: DryDensity of layer 1 is 1e-300, outside 10 .. 1000"},
        {"DryDensity = 1200;", "snow type 1: DryDensity of layer 1 is 1200, outside 10 .. 1000"},
        {"DryDensity = 200; DryHeatCapacity = 1e30;",
         "snow type 1: DryHeatCapacity of layer 1 is 1e+30, outside 100 .. 10000 J/(kg K) (a negative value "
         "takes "
         "dTModCDrySoil of [heat_transfer])"},
        {"DryDensity = 200; DryHeatCapacity = 0;", "DryHeatCapacity of layer 1 is 0, outside 100 .. 10000"},
        {"DryDensity = 200; DryThermalConduct = 1e-9;",
         "DryThermalConduct of layer 1 is 1e-09, outside 0.001 .. 100"},
        {"DryDensity = 200; DryThermalConduct = 1e6;",
         "DryThermalConduct of layer 1 is 1e+06, outside 0.001 .. 100"},
        {"DryDensity = 200; Par_tau = -50;", "snow type 1: Par_tau of layer 1 is -50, outside -10 .. 10"},
        {"DryDensity = 200; KMinFrozenSoil = 5;",
         "snow type 1: KMinFrozenSoil is 5, outside 0 .. 1 m/s (a negative value takes dTModKmin of "
         "[heat_transfer])"},
        {"DryDensity = 200; maxratio = 0;", "snow type 1: maxratio is 0, outside 1 .. 1e+12"},
        {"DryDensity = 200; ThicknessScaling = 2000;",
         "snow type 1: ThicknessScaling is 2000, outside 0 (excluded) .. 1000"},
        {"DryDensity = 200; EvapMaxDepth = 1e9;", "snow type 1: EvapMaxDepth is 1e+09, outside 0 .. 1000"},
        {"DryDensity = 200; MaxInterflowDepth = -1;",
         "snow type 1: MaxInterflowDepth is -1, outside 0 .. 1000"},
        // the ranges shared with the soil table name the section too (a list
        // key takes its last occurrence)
        {"DryDensity = 200; theta_sat = 2;",
         "[LayeredSnowProperties] snow type 1: theta_sat of layer 1 is 2, outside 0 (excluded) .. 1"},
        // a negative dry value takes the heat model's, as the soil table's do
        {"DryDensity = -1; DryHeatCapacity = -1; DryThermalConduct = -1; KMinFrozenSoil = -1;", nullptr},
        {"DryDensity = 917; DryHeatCapacity = 2090; DryThermalConduct = 2.2; Par_tau = 0.5; maxratio = 1;",
         nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.values);
        // One value serves both layers of the type, and the messages name layer 1.
        std::string type = SnowType(1, 2);
        const std::size_t at = type.find("DryDensity = 200;");
        // Guards the replacement below: if the wording in SnowType changes, the test stops here
        // instead of calling replace with npos, which would throw.
        ASSERT_NE(at, std::string::npos);
        // The replaced text stands at the end of the entry, so a key put in here comes after the
        // one SnowType already wrote. For theta_sat = 2 this makes the later value win over the
        // 0.9.
        type.replace(at, std::string("DryDensity = 200;").size(), c.values);
        Drop();
        screen_.str("");
        const int code = Build(SectionSpec{}, kHeat + LayeredSnowSection(1) + Properties(type, 1));
        if (!c.message)
        {
            // In the case of the negative values a code of 0 shows that they are exchanged for
            // those of the heat section and not held against the ranges.
            EXPECT_EQ(code, 0) << Screen();
            continue;
        }
        EXPECT_EQ(code, 30);
        EXPECT_TRUE(Said(c.message)) << Screen();
    }
}

TEST_F(LayeredSnowSetupTest, MissingPropertySectionOrValueStopsWith17)
{
    // The snow section is switched on and complete, so what stops the set-up is the absent
    // property table.
    EXPECT_EQ(Build(SectionSpec{}, kHeat + LayeredSnowSection(1)), 17);
    Drop();
    // The switch and the method can be read, and the third entry is the first that fails. The
    // explicit std::string is needed because two character pointers cannot be added.
    EXPECT_EQ(Build(SectionSpec{}, std::string(kHeat) + "[LayeredSnowModel]\n1\n1\nnot a number\n"), 17);
}

TEST_F(LayeredSnowSetupTest, StoredStacksMustHaveTheSnowLevelCount)
{
    // the states of a two-level run, read back by a three-level one
    ASSERT_EQ(Build(SectionSpec{}, kHeat + LayeredSnowSection(1) + Properties(SnowType(1, 2), 1)), 0)
        << Screen();
    // One state to write: the file name the sections use for it, its label in the model, and
    // whether it is a stack of levels or a plain grid.
    struct Out
    {
        const char* file;
        const char* label;
        bool stack;
    };
    // Apart from theta_Snow these are states of the soil, written so that the warm start has them
    // and the level count of the snow stack is what it stumbles over.
    const Out outs[] = {{"theta.stk", "theta", true},
                        {"hh.stk", "hydraulic_heads", true},
                        {"hgeo.stk", "geodetic_heads", true},
                        {"temper.stk", "Soil_Temperature_Stack", true},
                        {"thsnow.stk", "theta_Snow", true},
                        {"gwst.asc", "groundwater_distance", false},
                        {"gwlevel.asc", "groundwater_level", false},
                        {"gwtheta.asc", "Theta_in_GWLEVEL", false},
                        {"deltagw.asc", "baseflow", false}};
    for (const Out& o : outs)
    {
        if (o.stack)
        {
            // The count has to fit the stack that is written: the snow stack of this run has 2
            // levels, the soil stacks have 4.
            const int levels = std::string(o.label) == "theta_Snow" ? 2 : 4;
            model_->WriteStack(o.file, model_->Stack(o.label), levels, true, false);
        }
        else
        {
            model_->WriteGrid(o.file, model_->Grid(o.label), true, false);
        }
    }
    // The files must be complete by now, since they were written from the stacks of the model that
    // is dropped here.
    Drop();
    screen_.str("");
    SectionSpec spec;
    spec.readFlag = 1;
    // The files hold two snow levels and the property table now asks for three, so the set-up has
    // to stop instead of reading a shorter stack into a longer one.
    EXPECT_EQ(Build(spec, kHeat + LayeredSnowSection(1) + Properties(SnowType(1, 3), 1)), 13) << Screen();
    EXPECT_TRUE(Said("wrong number of snow levels in stack thsnow.stk (there are 2 level, it must be 3"))
        << Screen();
}

// ---- the pack in the soil model's step --------------------------------------

TEST_F(LayeredSnowSetupTest, StepKeepsTheSnowStoragesEqualToThePack)
{
    // The snow storages are grids of the fixture, added before Build. The test keeps the pointers
    // and reads through them what the step writes back.
    double** solid = AddGrid("snowstorage_solid", 0.0);
    double** liquid = AddGrid("snowstorage_liquid", 0.0);
    double** total = AddGrid("snow_storage_total", 0.0);
    // Starts at -1, a value no step should leave, so that the 0 expected on the cell without snow
    // proves that the step wrote it.
    double** melt = AddGrid("melt_from_snowcover", -1.0);
    // with the pack the snow model passes down only the rain (0.6 mm)
    double** input = AddGrid("snowcover_outflow", 0.6);
    ASSERT_EQ(Build(SectionSpec{}, kHeat + LayeredSnowSection(1) + Properties(SnowType(1, 3), 1)), 0)
        << Screen();
    model_->SelectWaterInput(false);
    double*** swes = model_->Stack("SnowWaterEquivalentSolid");
    double*** swel = model_->Stack("SnowWaterEquivalentLiquid");
    double*** thick = model_->Stack("SnowLayerThickness");
    double*** dens = model_->Stack("SnowDensity");
    // cell 1/1: two levels as the snow model leaves them, 1 mm of melt handed over
    swes[1][1][3] = 16.0;
    swel[1][1][3] = 0.2;
    thick[1][1][3] = 0.081;
    dens[1][1][3] = 0.2;
    swes[1][1][2] = 6.0;
    thick[1][1][2] = 0.03;
    dens[1][1][2] = 0.2;
    // Index 0 has two roles. Before the step it carries the melt handed over by the snow model;
    // after the step it holds the liquid water of the whole pack.
    swel[1][1][0] = 1.0;
    solid[1][1] = 22.0;
    liquid[1][1] = 0.2;
    // The total includes the melt that was handed over: 22.0 solid + 0.2 liquid + 1.0 = 23.2 mm.
    total[1][1] = 22.2 + 1.0;
    model_->BeginStep(StepDate{1, 1, 1, 2005});
    model_->RunStep(StepDate{1, 1, 1, 2005});
    // melt and rain enter the top level through the upper boundary of the
    // iteration (no snow runoff under the layered pack); the levels pass water
    // on into the soil; 8 % of the solid water stays liquid
    EXPECT_GT(total[1][1], 0.0);
    // The most the pack could hold is 22.2 + 1.0 melt + 0.6 rain = 23.8 mm. Staying strictly below
    // it shows that water went on into the soil.
    EXPECT_LT(total[1][1], 22.2 + 1.6);
    EXPECT_NEAR(solid[1][1] + liquid[1][1], total[1][1], 1e-12);
    EXPECT_DOUBLE_EQ(swes[1][1][0], solid[1][1]);
    EXPECT_DOUBLE_EQ(swel[1][1][0], liquid[1][1]);
    // Index 0 has to equal the sum over the occupied levels, or the stack and the storage grid
    // would drift apart.
    EXPECT_NEAR(swes[1][1][2] + swes[1][1][3], solid[1][1], 1e-12);
    for (int l = 2; l <= 3; ++l) EXPECT_LE(swel[1][1][l], 0.08 * swes[1][1][l] + 1e-12);
    // The loss is counted from the 23.2 mm before the step, without the rain, and never goes below
    // zero. A pack that ended at 23.5 mm would give max(0, -0.3) = 0.
    EXPECT_NEAR(melt[1][1], std::max(0.0, 23.2 - total[1][1]), 1e-12);  // what the pack lost
    EXPECT_GT(model_->Stack("Temperature_Stack_Snow")[1][1][2], -9999.0);
    // The index names the uppermost level with snow: levels 2 and 3 are filled, so it is 2.
    EXPECT_DOUBLE_EQ(model_->Grid("upperIndexSnow")[1][1], 2.0);
    // without a pack the rain and the melt handed over are the water input
    EXPECT_NEAR(solid[2][2], 0.0, 1e-12);
    EXPECT_NEAR(melt[2][2], 0.0, 1e-12);
    // An index one past the lowest level, 3 + 1 = 4, means that the cell has no pack.
    EXPECT_DOUBLE_EQ(model_->Grid("upperIndexSnow")[2][2], 4.0);
    EXPECT_NEAR(input[2][2], 0.6, 1e-12);  // the rain
}

TEST_F(LayeredSnowSetupTest, WarmStartOfThePackEqualsTheContinuousRun)
{
    // These grids belong to the fixture and not to the model, so the state files do not bring them
    // back; the test saves and restores them itself. The order matters, because grids[0], grids[2]
    // and grids[4] below are addressed by position.
    const char* const external[] = {"snowstorage_solid",   "snowstorage_liquid", "snow_storage_total",
                                    "melt_from_snowcover", "rain_fraction",      "snowcover_outflow"};
    std::vector<double**> grids;
    for (const char* label : external) grids.push_back(AddGrid(label, 0.0));
    // Used for both the cold and the warm set-up, so that the two runs differ in the read flag
    // alone. The water input is selected again because each Build makes a new model.
    auto prepare = [&](int readFlag)
    {
        SectionSpec spec;
        spec.readFlag = readFlag;
        EXPECT_EQ(Build(spec, kHeat + LayeredSnowSection(1) + Properties(SnowType(1, 3), 1)), 0) << Screen();
        model_->SelectWaterInput(false);
    };
    // Runs one hour in the order the model needs: begin, step, then runoff. The liquid water at
    // index 0 is cleared first, since the previous step left the pack's sum there and it would be
    // taken for new melt.
    auto step = [&](int hour)
    {
        // the snow model hands over no melt in these steps
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 3; ++c) model_->Stack("SnowWaterEquivalentLiquid")[r][c][0] = 0.0;
        model_->BeginStep(StepDate{hour, 1, 1, 2005});
        model_->RunStep(StepDate{hour, 1, 1, 2005});
        model_->SubbasinRunoff(StepDate{hour, 1, 1, 2005});
    };
    prepare(0);
    // a pack of two levels on every cell, rain on it
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 3; ++c)
        {
            double* swes = model_->Stack("SnowWaterEquivalentSolid")[r][c];
            // The amounts depend on row and column, so that states read back into the wrong cell
            // would show up in the comparison.
            swes[3] = 16.0 + r;
            swes[2] = 6.0 + c;
            grids[0][r][c] = swes[2] + swes[3];
            // The pack starts without liquid water, so the total equals the solid part.
            grids[2][r][c] = grids[0][r][c];
            grids[4][r][c] = 0.7;
        }
    step(1);
    // the states after the first step, in double precision
    WriteStates(3);
    // The second step changes the external grids, so their values are copied now, at the same
    // moment as the state files are written.
    std::vector<std::vector<double>> saved;
    for (double** g : grids)
    {
        std::vector<double> v;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) v.push_back(g[r][c]);
        saved.push_back(v);
    }
    step(2);
    // Collects states and external grids in a fixed order, so that two snapshots can be compared
    // entry by entry. Column 4 is left out because it lies outside the catchment.
    auto snapshot = [&]()
    {
        std::vector<double> v;
        for (const char* label : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid",
                                  "Temperature_Stack_Snow", "SnowLayerThickness", "theta"})
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 3; ++c)
                    for (int l = 0; l <= 3; ++l) v.push_back(model_->Stack(label)[r][c][l]);
        for (double** g : grids)
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 3; ++c) v.push_back(g[r][c]);
        return v;
    };
    // The snapshot holds copies of the values and so outlives the model, which is dropped next.
    const std::vector<double> continuous = snapshot();
    Drop();

    // Puts the external grids back to the end of step 1. They still hold the results of step 2,
    // and starting from those would apply that hour twice.
    for (std::size_t i = 0; i < grids.size(); ++i)
    {
        std::size_t n = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) grids[i][r][c] = saved[i][n++];
    }
    prepare(1);
    // The warm run repeats hour 2 and not hour 1, because the files already contain the first
    // step.
    step(2);
    const std::vector<double> warm = snapshot();
    // Must hold before the loop below, which indexes both vectors with one counter.
    ASSERT_EQ(warm.size(), continuous.size());
    for (std::size_t i = 0; i < warm.size(); ++i) EXPECT_NEAR(warm[i], continuous[i], 1e-9) << i;
}

TEST_F(LayeredSnowSetupTest, FirstStepSetsTheSnowTemperaturesBetweenSoilAndAir)
{
    ASSERT_EQ(Build(SectionSpec{}, kHeat + LayeredSnowSection(1) + Properties(SnowType(1, 3), 1)), 0)
        << Screen();
    ASSERT_TRUE(model_->SnowLevelsPending());
    double*** swes = model_->Stack("SnowWaterEquivalentSolid");
    double*** thick = model_->Stack("SnowLayerThickness");
    // Levels 2 and 3 get the same snow, so that their temperatures can differ through depth alone.
    swes[1][1][2] = swes[1][1][3] = 10.0;
    thick[1][1][2] = thick[1][1][3] = 0.05;
    model_->BeginStep(StepDate{1, 1, 1, 2005});
    // BeginStep is enough to set the start temperatures; RunStep is not called in this test.
    EXPECT_FALSE(model_->SnowLevelsPending());
    double*** temper = model_->Stack("Temperature_Stack_Snow");
    const double soil = model_->Stack("Soil_Temperature_Stack")[1][1][1];
    // depth of the pack from the geodetic levels: 1500.1 + 0.05 - 1500.0 = 0.15 m; the level
    // centres 0.025 m and 0.075 m below its top
    const double f2 = 0.025 / 0.15, f3 = 0.075 / 0.15;
    // Snow cannot be warmer than 0 degrees, hence the cap. With a soil at 10 degrees level 2 would
    // get 10/6 - 25/6 = -2.5, while level 3 would come to 5 - 2.5 = 2.5 and be held at 0.
    EXPECT_NEAR(temper[1][1][2], std::min(0.0, f2 * soil + (1.0 - f2) * -5.0), 1e-9);
    EXPECT_NEAR(temper[1][1][3], std::min(0.0, f3 * soil + (1.0 - f3) * -5.0), 1e-9);
    // A level without snow gets no temperature and keeps nodata.
    EXPECT_DOUBLE_EQ(temper[1][1][1], -9999.0);
    EXPECT_DOUBLE_EQ(model_->Grid("upperIndexSnow")[1][1], 2.0);
    EXPECT_DOUBLE_EQ(model_->Grid("upperIndexSnow")[2][2], 4.0);  // no snow
}

TEST_F(LayeredSnowSetupTest, CellsOfAResponseUnitTakeTheirMastersPack)
{
    // one unit over the whole grid with its master at (2, 2)
    SpinUpTable units;
    // Two entries for one unit, because the unit number 1 is used as the index and entry 0 stays
    // unused.
    units.units.resize(2);
    units.units[1].row = 2;
    units.units[1].column = 2;
    setup_.spinUpMode = 1;
    // The set-up holds a pointer to the local table, so the table has to be filled before Build
    // and stay alive while the steps run.
    setup_.spinUpTable = &units;
    AddGrid("HydrologicResponseUnits", 1.0);
    // Marks the master cell with its unit number and leaves nodata everywhere else.
    AddGrid("MasterHydrologicResponseUnits", [](int r, int c) { return r == 2 && c == 2 ? 1.0 : -9999.0; });
    for (const char* label : {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                              "melt_from_snowcover", "rain_fraction"})
        AddGrid(label, 0.0);
    AddGrid("snowcover_outflow", 0.0);
    ASSERT_EQ(Build(SectionSpec{}, kHeat + LayeredSnowSection(1) + Properties(SnowType(1, 3), 1)), 0)
        << Screen();
    model_->SelectWaterInput(false);
    double*** swes = model_->Stack("SnowWaterEquivalentSolid");
    double*** thick = model_->Stack("SnowLayerThickness");
    double*** dens = model_->Stack("SnowDensity");
    // the master alone carries a pack of two levels
    swes[2][2][3] = 16.0;
    thick[2][2][3] = 0.08;
    dens[2][2][3] = 0.2;
    swes[2][2][2] = 6.0;
    thick[2][2][2] = 0.03;
    dens[2][2][2] = 0.2;
    model_->BeginStep(StepDate{1, 1, 1, 2005});
    model_->RunStep(StepDate{1, 1, 1, 2005});
    // Without snow left on the master, the comparison below could pass by matching empty packs.
    ASSERT_GT(swes[2][2][0], 0.0);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 3; ++c)  // column 4 lies outside the zones
        {
            for (const char* label : kLayeredSnowLabels)
            {
                double*** stack = model_->Stack(label);
                if (!stack) continue;  // "upperIndexSnow" is a grid
                for (int l = 0; l <= 3; ++l)
                {
                    // Compared exactly and not within a tolerance: a cell of the unit has to carry
                    // the very values of its master.
                    EXPECT_EQ(stack[r][c][l], stack[2][2][l]) << label << " " << r << c << l;
                }
            }
            EXPECT_EQ(model_->Grid("upperIndexSnow")[r][c], 2.0) << r << c;
        }
}

// The pack states a run writes at the ends of what a pack can be (a pack up
// to the height of the snow column, frozen hard or at its saturated water
// content, no snow at all) are read back at a warm start; the values just
// beyond them stop the set-up.
TEST_F(LayeredSnowSetupTest, WarmStartReadsTheExtremePacksARunWritesAndRefusesTheValuesBeyond)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // the levels 1 .. 3 of the cell in row 2, column 2 (at 1500 m)
    struct Pack
    {
        double *geo, *theta, *head, *swes, *swel, *thick, *dens, *temp, *upper;
    };
    // Builds a consistent pack that fills the whole snow column. theta is the total water content
    // and liquid the part of it that is not frozen, so theta - liquid is the ice.
    auto full = [](const Pack& p, double theta, double liquid, double temperature)
    {
        const double d = kSnowColumnHeight / 3;
        for (int l = 3; l >= 1; --l)
        {
            p.geo[l] = 1500.0 + (3 - l) * d;
            p.geo[l - 1] = p.geo[l] + d;
            p.thick[l] = d;
            p.dens[l] = theta;
            p.theta[l] = theta;
            // Volume fraction times thickness in metres times 1000 gives millimetres. For theta
            // 0.9 and liquid 0.3, one metre of snow holds 300 mm of liquid and 600 mm of solid
            // water.
            p.swel[l] = liquid * d * 1000.0;
            p.swes[l] = (theta - liquid) * d * 1000.0;
            // The head equals the height of the level's centre, which means no suction, as fits a
            // level at saturation.
            p.head[l] = 0.5 * (p.geo[l] + p.geo[l - 1]);
            p.temp[l] = temperature;
        }
        *p.upper = 1;
    };
    const struct
    {
        const char* name;
        std::function<void(const Pack&)> set;
        int code;
        const char* message;
    } cases[] = {
        {"a pack of ice up to the column's height, frozen hard",
         [&](const Pack& p) { full(p, 0.917, 0.0, -60.0); }, 0, ""},
        {"a melting pack at its saturated water content", [&](const Pack& p) { full(p, 0.9, 0.3, 0.0); }, 0,
         ""},
        {"no snow",
         [](const Pack& p)
         {
             for (int l = 1; l <= 3; ++l)
             {
                 // Zero amounts with nodata for thickness, density and temperature are the same
                 // picture the set-up gives a cell without snow.
                 p.swes[l] = p.swel[l] = 0.0;
                 p.thick[l] = p.dens[l] = p.temp[l] = -9999.0;
             }
             *p.upper = 4;
         },
         0, ""},
        {"a level below the soil surface", [](const Pack& p) { p.geo[3] = 1498.9; }, 22,
         "(geodetic_height_Snow): the cell in row 2, column 2, level 3 holds 1498.9, outside 1499 .. 2500"},
        {"a level above the snow column", [](const Pack& p) { p.geo[1] = 2500.001; }, 22,
         "(geodetic_height_Snow): the cell in row 2, column 2, level 1 holds 2500.001, outside"},
        {"water content above 1", [](const Pack& p) { p.theta[2] = 1.0 + 1e-9; }, 22,
         "(theta_Snow): the cell in row 2, column 2, level 2 holds 1.000000001, outside 0 .. 1"},
        {"head not a number", [](const Pack& p) { p.head[1] = NAN; }, 22,
         "hhsnow.stk: the cell in row 2, column 2, level 1 holds nan, not a finite number"},
        {"solid water infinite", [](const Pack& p) { p.swes[3] = inf; }, 22,
         "swes.stk: the cell in row 2, column 2, level 3 holds inf, not a finite number"},
        {"negative thickness", [](const Pack& p) { p.thick[3] = -1.0; }, 22,
         "(SnowLayerThickness): the cell in row 2, column 2, level 3 holds -1, outside 0 .. 1e+06"},
        // a level of snow without room (its water content would be inf): it
        // once ran the whole period and ended 18
        {"a level of snow of no thickness",
         [&](const Pack& p)
         {
             // The cell is first given a consistent pack and then spoiled in level 2 alone, so
             // that the refusal can be traced to that level.
             full(p, 0.3, 0.0, -5.0);
             p.swes[2] = 100.0;
             // Negative zero compares equal to 0 and so is inside the range 0 .. 1e+06. It takes
             // the separate rule for levels that hold snow to refuse it.
             p.thick[2] = -0.0;
         },
         22,
         "state grid thick.stk (SnowLayerThickness): the cell in row 2, column 2, level 2 holds -0, but the "
         "level holds 100 mm of solid snow (swes.stk): a level with snow needs a value above 0, or -9999 to "
         "derive it"},
        {"a level of snow of no density",
         [&](const Pack& p)
         {
             full(p, 0.3, 0.0, -5.0);
             p.swes[3] = 100.0;
             p.dens[3] = 0.0;
         },
         22, "(SnowDensity): the cell in row 2, column 2, level 3 holds 0, but the level holds 100 mm"},
        // a thickness or density of -9999 is taken from the other and the
        // property density as the step loads the levels
        {"a level of snow whose thickness and density are derived",
         [&](const Pack& p)
         {
             full(p, 0.3, 0.0, -5.0);
             // The two nodata values go to different levels on purpose: level 3 keeps its density
             // and level 2 its thickness, so each has one value left to derive the other from.
             p.thick[3] = p.dens[2] = -9999.0;
         },
         0, ""},
        {"temperature beyond any pack", [](const Pack& p) { p.temp[3] = -100.5; }, 22,
         "(Temperature_Stack_Snow): the cell in row 2, column 2, level 3 holds -100.5, outside -100 .. 100"},
        {"upper level below the pack", [](const Pack& p) { *p.upper = 5; }, 22,
         "(upperIndexSnow): the cell in row 2, column 2 holds 5, outside 0 .. 4"},
    };
    const std::string section = kHeat + LayeredSnowSection(1) + Properties(SnowType(1, 3), 1);
    // Taken before the first set-up, so it separates the fixture's own entries, such as the
    // temperature grid, from those a model adds. The loop below clears from here on and must not
    // touch the earlier ones.
    const int firstModuleEntry = FirstFreeEntry();
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        Drop();
        // a refused set-up leaves its entries in the store (their memory
        // stays with the fixture)
        for (int i = firstModuleEntry; i < 1000; ++i) store_[static_cast<std::size_t>(i)] = GridStoreEntry{};
        // Each case starts from a fresh cold set-up, so the values of the previous case cannot
        // leak into its state files.
        ASSERT_EQ(Build(SectionSpec{}, section), 0) << Screen();
        auto at = [&](const char* label) { return model_->Stack(label)[2][2]; };
        // The case writes straight into the model's arrays, which WriteStates then puts into the
        // files.
        k.set(Pack{at("geodetic_height_Snow"), at("theta_Snow"), at("hydraulic_heads_Snow"),
                   at("SnowWaterEquivalentSolid"), at("SnowWaterEquivalentLiquid"), at("SnowLayerThickness"),
                   at("SnowDensity"), at("Temperature_Stack_Snow"), &model_->Grid("upperIndexSnow")[2][2]});
        WriteStates(3);
        // Kept as a number, since the stack is gone after Drop.
        const double top = model_->Stack("geodetic_height_Snow")[2][2][1];
        Drop();
        screen_.str("");
        SectionSpec warm;
        warm.readFlag = 1;
        // An assertion and not an expectation, because the height check below uses the model of a
        // set-up that has to have succeeded.
        ASSERT_EQ(Build(warm, section), k.code) << Screen();
        EXPECT_TRUE(Said(k.message)) << Screen();
        if (k.code == 0)
        {
            // Exact equality is possible because the states are written in double precision; a
            // rounded file would fail here.
            EXPECT_EQ(model_->Stack("geodetic_height_Snow")[2][2][1], top);
        }
    }
}

}  // namespace
