// Interception module in-process: the section, the grids per layer, the
// worked numbers of one and of three layers, glaciated cells and the water
// balance over a run.
#include <gtest/gtest.h>

#include <cmath>

#include "surface/interzep.h"
#include "surface_fixture.h"
#include "tables/landuse.h"
#include "tables/multilay.h"

namespace
{
using surfacetest::CodeOf;
using surfacetest::kCols;
using surfacetest::kRows;

// Builds the control-file section in the order the module reads it: switch, time step, method,
// then the file names with their flags, hmax and the readgrid flag. The warm-start test searches
// for the text "0   readgrid" with its three spaces, so a change of spelling here must be made
// there too.
std::string InterceptionSection(int method, double hmax = 0.2)
{
    return "[interception_model]\n1   flow control\n60  time step\n" + std::to_string(method) +
           "   method\nthrough.asc\n0\nthrough.sta 0\nievap.asc\n0\nievap.sta 0\nistor.asc\n0\nistor.sta "
           "0\n" +
           std::to_string(hmax) + "   hmax\n0   readgrid\n";
}

// Fixture for the module on the small test catchment. AddInputs has to run before Make, because
// the constructor looks up its input grids and stops with a code when one is missing. The two
// tables live here since setup_ holds plain pointers into them.
class Interception : public surfacetest::SurfaceFixture
{
protected:
    void CheckGlacierThroughfall(int method);
    // The grids of evapotranspiration and the land-use parameters of L layers.
    void AddInputs(int layers)
    {
        AddGrid("precipitation", 2.0);
        // Index 0 stands for the whole canopy and the ground below it, the real layers start at 1.
        // Land use, leaf area and cover therefore exist from layer 1 on.
        for (int k = 0; k <= layers; ++k)
        {
            const std::string n = std::to_string(k);
            AddGrid("pot_transpiration" + n, 0.0);
            AddGrid("potential_InterceptionEvap" + n, 0.0);
            AddGrid("real_transpiration" + n, 0.0);
            if (k == 0) continue;
            AddGrid("landuse" + n, 1.0);
            AddGrid("leaf_area_index" + n, 4.0);
            AddGrid("vegetation_coverage_degree" + n, 1.0);
        }
        // one land use without IntercepCap
        landuse_.assign(2, landuse_entry{});
        // The grid value 1 leads to entry 1 of the table, which keeps its defaults here. With no
        // IntercepCap there, the capacity is LAI times hmax, 4 x 0.2 = 0.8 mm.
        landuse_[0].SetLanduseCode(1);
        // The set-up keeps the address of the vector's data. Assigning to an element later is
        // fine, but resizing landuse_ would leave this pointer dangling.
        setup_.landuseTable = landuse_.data();
        if (layers > 1)
        {
            multilayer_.assign(2, multilayer_landuse_entry{});
            multilayer_[0].code = 1;
            multilayer_[1].layerCount = layers;
            setup_.multilayerTable = multilayer_.data();
        }
    }

    // Writes the control file first, since the constructor reads its section from it. With the
    // default null error pointer, tests see a failed set-up through CodeOf.
    std::unique_ptr<interzeptionsmodellklasse> Make(const std::string& text, int* error = nullptr)
    {
        WriteControl(text);
        return std::make_unique<interzeptionsmodellklasse>(error, setup_);
    }

    void CheckWaterBalance(int layers);

    std::vector<landuse_entry> landuse_;
    std::vector<multilayer_landuse_entry> multilayer_;
};

TEST_F(Interception, ReadsItsSectionAndRegistersThreeGridsPerLayer)
{
    AddInputs(1);
    auto m = Make(InterceptionSection(11));
    EXPECT_EQ(m->GetInterceptionMethod(), 11);
    EXPECT_DOUBLE_EQ(m->StoragePerLeafArea(), 0.2);
    // The grids are registered layer by layer as storage, evaporation, throughfall, so layer 1's
    // storage follows three places after that of layer 0.
    const int first = IndexOf("interception_storage0");
    EXPECT_EQ(IndexOf("interception_evaporation0"), first + 1);
    EXPECT_EQ(IndexOf("throughfall0"), first + 2);
    EXPECT_EQ(IndexOf("interception_storage1"), first + 3);
    EXPECT_EQ(store_[static_cast<std::size_t>(IndexOf("throughfall1"))].fileName, "through_Layer_1.asc");
    EXPECT_DOUBLE_EQ(Grid("interception_storage1")[1][1], 0.0);
    // Row 3, column 5 lies outside the catchment and holds the no-data value, while cells inside
    // start at 0 because readgrid is 0.
    EXPECT_DOUBLE_EQ(Grid("interception_storage1")[3][5], -9999.0);

    // With flow control 0 the section may end after the time step: none of the file names is asked
    // for, and the method stays 0.
    WriteControl("[interception_model]\n0\n60\n");
    interzeptionsmodellklasse off(nullptr, setup_);
    EXPECT_EQ(off.GetInterceptionMethod(), 0);
}

TEST_F(Interception, MissingValuesAndGridsStopTheSetUp)
{
    AddInputs(1);
    // The text breaks off after the name of the throughfall statistics file, before its number, so
    // reading stops with 17 and names the value that was due.
    EXPECT_EQ(CodeOf([&] { Make("[interception_model]\n1\n60\n1\nthrough.asc\n0\nthrough.sta\n"); }), 17);
    EXPECT_TRUE(Logged("name outflow statistics file for [interception_model]"));
    // methods other than 1 and 2 take "precipitation" only
    store_[static_cast<std::size_t>(IndexOf("precipitation"))].shortName = "snowcover_outflow";
    // Renaming the one water grid serves both checks. Method 1 accepts "snowcover_outflow" as its
    // input, whereas method 11 finds no "precipitation" and stops with 33.
    EXPECT_EQ(CodeOf([&] { Make(InterceptionSection(1)); }), 0);
    EXPECT_EQ(CodeOf([&] { Make(InterceptionSection(11)); }), 33);
}

TEST_F(Interception, OneLayerStoresTheCapacityAndPassesTheRest)
{
    AddInputs(1);
    auto m = Make(InterceptionSection(1));
    m->RunStep(StepDate{12, 1, 6, 2005});
    // LAI 4, hmax 0.2: capacity 0.8 mm of the 2 mm input
    EXPECT_NEAR(Grid("interception_storage1")[1][1], 0.8, 1e-12);
    EXPECT_NEAR(Grid("throughfall0")[1][1], 1.2, 1e-12);
    // With a single layer the total in grid 0 equals the storage of layer 1.
    EXPECT_NEAR(Grid("interception_storage0")[1][1], 0.8, 1e-12);
    EXPECT_DOUBLE_EQ(Grid("throughfall0")[3][5], -9999.0);
    EXPECT_TRUE(Logged("interception_model 1.6.2005 12. h"));
}

TEST_F(Interception, EvaporationWithinTheDemandLowersThePotentialTranspiration)
{
    AddInputs(1);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
        {
            // RunStep lowers the potential transpiration in place, so these grids are input and
            // result at once and must be filled before each step.
            Grid("pot_transpiration1")[r][c] = 0.3;
            Grid("pot_transpiration0")[r][c] = 0.5;  // with 0.2 mm soil evaporation
            Grid("potential_InterceptionEvap1")[r][c] = 1.0;
        }
    auto m = Make(InterceptionSection(2));
    m->RunStep(StepDate{12, 1, 6, 2005});
    // method 2: Ei 1 mm takes the whole 0.8 mm, the transpiration loses at most 0.3 mm
    EXPECT_NEAR(Grid("interception_evaporation1")[1][1], 0.8, 1e-12);
    EXPECT_DOUBLE_EQ(Grid("interception_storage1")[1][1], 0.0);
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[1][1], 0.0);
    // The total loses what layer 1 lost, 0.5 - 0.3 = 0.2 mm, which leaves the soil's share
    // untouched. Subtracting the full 0.8 mm of evaporation would have made it negative.
    EXPECT_NEAR(Grid("pot_transpiration0")[1][1], 0.2, 1e-12);
}

TEST_F(Interception, LandUseWithZeroCapacityNeverStores)
{
    AddInputs(1);
    // Entry 1 is replaced in place, so the pointer in setup_ stays valid.
    landuse_[1] = landuse_entry(1);
    // an IntercepCap of 0 in the table
    ParseLanduseBlock(landuse_[1], *log_,
                      "1 meadow { method = VariableDayCount; RootDist = 1; TReduWet = 0.9; HReduDry = 3; "
                      "JulDays = 100 200; Albedo = 1 1; rsc = 1 1; LAI = 1 1; Z0 = 1 1; VCF = 1 1; "
                      "RootDepth = 1 1; AltDep = 0 0; IntercepCap = 0; }",
                      "VariableDayCount");
    // Guards the premise of the test: 0 is a value from the table and differs from a missing
    // IntercepCap, for which the capacity would be 0.8 mm and the throughfall 1.2 mm.
    ASSERT_DOUBLE_EQ(landuse_[1].GetIntercepCap(), 0.0);
    auto m = Make(InterceptionSection(1));
    m->RunStep(StepDate{12, 1, 6, 2005});
    EXPECT_DOUBLE_EQ(Grid("interception_storage1")[1][1], 0.0);
    EXPECT_DOUBLE_EQ(Grid("throughfall0")[1][1], 2.0);
}

TEST_F(Interception, SingleLayerWithoutLandUseLetsTheWaterThrough)
{
    AddInputs(1);
    // The cell is inside the catchment but has no land use in its one layer. It must report 0 mm
    // stored and pass the full input, not carry the no-data value on to the water balance.
    Grid("landuse1")[2][2] = -9999.0;
    auto m = Make(InterceptionSection(1));
    m->RunStep(StepDate{12, 1, 6, 2005});
    EXPECT_DOUBLE_EQ(Grid("throughfall0")[2][2], 2.0);
    EXPECT_DOUBLE_EQ(Grid("interception_storage1")[2][2], 0.0);
    EXPECT_DOUBLE_EQ(Grid("interception_evaporation0")[2][2], 0.0);
}

TEST_F(Interception, ThreeLayersPassTheThroughfallDown)
{
    AddInputs(3);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
        {
            Grid("vegetation_coverage_degree1")[r][c] = 0.5;
            // With hmax 0.2 the capacities of the layers become 0.8, 0.2 and 0.4 mm. All demands
            // are 0, so nothing evaporates and the throughfall follows from the capacities alone.
            Grid("leaf_area_index2")[r][c] = 1.0;
            Grid("leaf_area_index3")[r][c] = 2.0;
        }
    auto m = Make(InterceptionSection(1));
    m->RunStep(StepDate{12, 1, 6, 2005});
    // layer 1: 1 mm falls through, 1 mm reaches the leaves (0.8 kept): 1.2 mm down
    EXPECT_NEAR(Grid("throughfall1")[1][1], 1.2, 1e-12);
    // layer 2 keeps 0.2 mm of its 1.2 mm, layer 3 keeps 0.4 mm of the 1.0 mm left
    EXPECT_NEAR(Grid("throughfall2")[1][1], 1.0, 1e-12);
    EXPECT_NEAR(Grid("throughfall3")[1][1], 0.6, 1e-12);
    // Grid 0 holds the throughfall of the lowest layer, not a sum, because the same water passes
    // through layer after layer. The storage in grid 0 is a sum, since each layer keeps its own
    // water.
    EXPECT_NEAR(Grid("throughfall0")[1][1], 0.6, 1e-12);
    EXPECT_NEAR(Grid("interception_storage0")[1][1], 0.8 + 0.2 + 0.4, 1e-12);
}

TEST_F(Interception, FullyGlaciatedCellHasNoInterception)
{
    AddInputs(1);
    // The other cells stay at a glacier fraction of 0. Cell 2/2 is checked below to show that its
    // neighbour's ice does not change its 1.2 mm.
    double** g = AddGrid("GlacierizedCells", 0.0);
    g[2][3] = 1.0;
    auto m = Make(InterceptionSection(1));
    m->RunStep(StepDate{12, 1, 6, 2005});
    EXPECT_DOUBLE_EQ(Grid("throughfall0")[2][3], 0.0);
    EXPECT_DOUBLE_EQ(Grid("interception_storage1")[2][3], 0.0);
    EXPECT_DOUBLE_EQ(Grid("interception_evaporation0")[2][3], 0.0);
    EXPECT_NEAR(Grid("throughfall0")[2][2], 1.2, 1e-12);
}

// Before the snow model (methods 11 and 12) a glacier cell's precipitation
// falls through as it is: the glacier receives it as snow or rain.
void Interception::CheckGlacierThroughfall(int method)
{
    AddInputs(1);
    double** g = AddGrid("GlacierizedCells", 0.0);
    g[2][3] = 1.0;
    auto m = Make(InterceptionSection(method));
    // A value other than the 2 mm of the remaining cells shows that the glacier cell passes on its
    // own precipitation. It is set after the set-up, as the grid is read in the step.
    Grid("precipitation")[2][3] = 3.5;
    m->RunStep(StepDate{12, 1, 6, 2005});
    EXPECT_DOUBLE_EQ(Grid("throughfall0")[2][3], 3.5);
    EXPECT_DOUBLE_EQ(Grid("interception_storage1")[2][3], 0.0);
    EXPECT_DOUBLE_EQ(Grid("interception_evaporation0")[2][3], 0.0);
}

TEST_F(Interception, GlacierCellPassesThePrecipitationOnBeforeSnowMethod11) { CheckGlacierThroughfall(11); }

TEST_F(Interception, GlacierCellPassesThePrecipitationOnBeforeSnowMethod12) { CheckGlacierThroughfall(12); }

// Over a run of changing input and demand, the water of every cell adds up:
// input = storage change + evaporation + throughfall to the ground.
void Interception::CheckWaterBalance(int layers)
{
    AddInputs(layers);
    for (int k = 1; k <= layers; ++k)
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
            {
                // Cover and capacity vary by cell and layer, so that cells fill and overflow at
                // different times. In row 1, layer 1 has LAI 1.5 and thus a capacity of 0.3 mm.
                Grid("vegetation_coverage_degree" + std::to_string(k))[r][c] = 0.3 + 0.2 * k + 0.05 * c;
                Grid("leaf_area_index" + std::to_string(k))[r][c] = 0.5 * r + k;
            }
    if (layers == 3) Grid("landuse3")[1][2] = -9999.0;  // a cell with two layers
    // The two runs cover both kinds of demand: method 1 evaporates by the transpiration demand,
    // method 12 by the interception demand.
    auto m = Make(InterceptionSection(layers == 1 ? 1 : 12));
    double in[kRows + 1][kCols + 1] = {}, out[kRows + 1][kCols + 1] = {};
    for (int step = 1; step <= 24; ++step)
    {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
            {
                // The remainder keeps the input below 3 mm and makes it jump between small and
                // large amounts. Step 2 in cell 1/1 gives 4.7, hence 1.7 mm.
                Grid("precipitation")[r][c] = std::fmod(1.7 * step + r + 0.3 * c, 3.0);
                for (int k = 0; k <= layers; ++k)
                {
                    // The demand has to be set anew in each step, because the step before has
                    // reduced it in place.
                    Grid("pot_transpiration" + std::to_string(k))[r][c] = 0.05 * (step % 5) + 0.01 * k;
                    Grid("potential_InterceptionEvap" + std::to_string(k))[r][c] = 0.04 * (step % 7);
                }
            }
        m->RunStep(StepDate{step % 24, 1, 6, 2005});
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
            {
                if (Outside(r, c)) continue;
                in[r][c] += Grid("precipitation")[r][c];
                // Only the grids with index 0 count here. Adding the throughfall of the upper
                // layers would count water twice that the layers below receive.
                out[r][c] += Grid("interception_evaporation0")[r][c] + Grid("throughfall0")[r][c];
            }
    }
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
        {
            if (Outside(r, c)) continue;
            // The run starts with empty storages, so the storage at the end is the whole storage
            // change.
            const double stored = Grid("interception_storage0")[r][c];
            // Without input the balance would hold trivially as 0 = 0.
            EXPECT_GT(in[r][c], 0.0);
            EXPECT_NEAR(in[r][c] - out[r][c] - stored, 0.0, 1e-9)
                << layers << " layers, cell " << r << "/" << c;
        }
}

TEST_F(Interception, WaterBalanceHoldsOverARunOfOneLayer) { CheckWaterBalance(1); }

TEST_F(Interception, WaterBalanceHoldsOverARunOfThreeLayers) { CheckWaterBalance(3); }
}  // namespace

namespace
{
// A stable tracer that does not evaporate keeps its mass: what came in with
// the water is stored or left with the throughfall.
TEST_F(Interception, TracerMassBalanceOfOneLayer)
{
    AddInputs(1);
    double** cIn = AddGrid("concflux_tracer_1_input", 3.0);
    auto m = Make(InterceptionSection(1));
    TracerSettings table[2];
    table[1].name = "cl_";
    // Far above the input concentrations of 2 to 11, so the limit on what the overflow can carry
    // does not come into play.
    table[1].maxConcentration = 1000.0;
    table[1].path = dir_;
    table[1].statisticsExtension = "sta";
    table[1].gridExtension = "asc";
    // Starts at a value other than 0, so that the check below proves InitTracers has set it.
    int error = -1;
    m->InitTracers(&error, 1, table, records_, 200);
    ASSERT_EQ(error, 0);
    // The module must use the grid's own array and not a copy, or the concentrations written to
    // cIn in the loop would not reach it.
    ASSERT_EQ(m->tracers[1]->inputConcentration, cIn);
    double in = 0.0, out = 0.0;
    for (int step = 1; step <= 10; ++step)
    {
        // Each third step is dry: water evaporates from the storage while the tracer's mass stays
        // behind. The 0.5 mm of step 1 stays below the capacity of 0.8 mm, later steps overflow.
        const double p = step % 3 == 0 ? 0.0 : 0.5 * step;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
            {
                Grid("precipitation")[r][c] = p;
                cIn[r][c] = 1.0 + step;
                Grid("pot_transpiration1")[r][c] = 0.1;
            }
        m->RunStep(StepDate{step, 1, 6, 2005});
        in += p * (1.0 + step);
        // The flux grid holds a concentration, so it is multiplied by the throughfall to give a
        // mass. The storage of this tracer is a mass already and enters the balance as it is.
        out += Grid("throughfall0")[1][1] * m->tracers[1]->flux[1][1];
    }
    EXPECT_GT(m->tracers[1]->storage[1][1], 0.0);
    EXPECT_NEAR(in - out - m->tracers[1]->storage[1][1], 0.0, 1e-9);
    m->FreeTracers();
}
}  // namespace

namespace
{
// The solutes come with the water input: after snow (method 1) the snow
// pack's outflow concentration, before snow (method 11) the precipitation's.
// Before, method 11 took the snow pack's outflow concentration too, which
// the snow model writes only later in the step: the concentration of the
// last step's melt was mixed into this step's rain (the set-up's data-flow
// check stops such an order with code 1062).
TEST_F(Interception, TracerInputFollowsTheWaterInput)
{
    AddInputs(1);
    // Both water inputs and both concentration grids are registered, so the method alone decides
    // which one the tracer takes.
    AddGrid("snowcover_outflow", 1.0);
    double** fromInput = AddGrid("concflux_tracer_1_input", 3.0);
    double** fromSnow = AddGrid("concflux_tracer_1_snow_model", 5.0);
    for (const auto& [method, expected] : {std::pair<int, double**>{1, fromSnow}, {11, fromInput}})
    {
        auto m = Make(InterceptionSection(method));
        TracerSettings table[2] = {TracerSettings(), surfacetest::StableTracer(dir_)};
        int error = -1;
        m->InitTracers(&error, 1, table, records_, 200);
        ASSERT_EQ(error, 0);
        EXPECT_EQ(m->tracers[1]->inputConcentration, expected) << "method " << method;
        m->FreeTracers();
    }
}

// The storage grids written after part of a run and read back with the
// "readgrid parameter" 1 continue the run as if it had not stopped.
TEST_F(Interception, WarmStartFromStorageGridsEqualsTheContinuousRun)
{
    AddInputs(1);
    // The forcing depends on step and cell alone, which gives step 6 the same input in both runs.
    // It also refills the transpiration demand that RunStep has reduced.
    const auto forcing = [&](int step)
    {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
            {
                Grid("precipitation")[r][c] = std::fmod(0.7 * step + 0.2 * r + 0.1 * c, 1.5);
                Grid("pot_transpiration1")[r][c] = 0.05 * (step % 4);
            }
    };
    // Copies the values out, because the modules made later write to the same grids.
    const auto results = [&]()
    {
        std::vector<double> v;
        for (const char* label : {"interception_storage1", "throughfall0", "interception_evaporation0"})
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) v.push_back(Grid(label)[r][c]);
        return v;
    };

    std::vector<double> continuous;
    {
        auto m = Make(InterceptionSection(1));
        for (int step = 1; step <= 10; ++step)
        {
            forcing(step);
            m->RunStep(StepDate{step, 1, 6, 2005});
        }
        continuous = results();
        m->Release();
    }
    {
        auto m = Make(InterceptionSection(1));
        for (int step = 1; step <= 5; ++step)
        {
            forcing(step);
            m->RunStep(StepDate{step, 1, 6, 2005});
        }
        // Saves the storage after step 5 under the layer file names derived from "istor.asc", the
        // name in the section, where the warm start looks for them.
        for (int k = 0; k <= 1; ++k)
            m->WriteGrid(surface::LayerFileName("istor.asc", k), m->StorageGrid(k), false, true);
        m->Release();
    }
    std::string text = InterceptionSection(1);
    // Replaces just the digit of the flag. If the text were not found, replace would throw instead
    // of silently testing a cold start.
    text.replace(text.find("0   readgrid"), 1, "1");
    auto m = Make(text);
    EXPECT_EQ(m->ReadGridFlag(), 1);
    for (int step = 6; step <= 10; ++step)
    {
        forcing(step);
        m->RunStep(StepDate{step, 1, 6, 2005});
    }
    const std::vector<double> warm = results();
    // Stops before the loop, which indexes both vectors with the size of one.
    ASSERT_EQ(warm.size(), continuous.size());
    for (std::size_t i = 0; i < warm.size(); ++i) EXPECT_NEAR(warm[i], continuous[i], 1e-12) << i;
    m->Release();
}
}  // namespace
