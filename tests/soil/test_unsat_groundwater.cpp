// The soil model with the exchange of its columns with groundwater and
// rivers: the river set-up with the groundwater model, river infiltration
// limited by the river's flow, an invalid river link, the external
// groundwater table, and the water balance with the exchange on.
#include <omp.h>

#include <vector>

#include "kernel/riverlinks.h"
#include "unsat_test_util.h"

using unsattest::SectionSpec;
using unsattest::UnsatSetupTest;

namespace
{
struct Totals
{
    double input = 0, et = 0, runoff = 0, baseflow = 0, riverIn = 0, riverEx = 0, storageChange = 0;
    double Residual() const { return input - et - runoff - baseflow + riverIn - riverEx - storageChange; }
};

class UnsatGroundwaterTest : public UnsatSetupTest
{
protected:
    // River grids on every cell: bed 0.3 m deep, 5 m wide; links by `link`.
    void AddRiverGrids(double kolmationValue, const std::function<double(int, int)>& link)
    {
        AddGrid("river_depth", 0.3);
        AddGrid("river_width", 5.0);
        AddGrid("kolmation", kolmationValue);
        AddGrid("river_links", link);
        AddGrid("aquifer_thickness_1", 10.0);
        storageCoeff_ = AddGrid("gw_storage_coeff_1", 0.1);
    }

    // Builds the module with the groundwater model on and its river records.
    void BuildWithGroundwater(int surfaceWater)
    {
        SectionSpec spec;
        spec.surfaceWater = surfaceWater;
        spec.iniGwLevel = "1";  // the table in the lowest layer, below the river bed
        ASSERT_EQ(Build(spec), 0) << Screen();
        model_->SetGroundwaterModel(true, false);
        int error = 0;
        model_->InitTracers(&error, 0, nullptr, records_.data(), 200);
        ASSERT_EQ(error, 0) << Screen();
        model_->SelectWaterInput(false);
    }

    double StorageMm()
    {
        double*** theta = model_->Stack("theta");
        const soil_entry& soil = soils_[1];
        double sum = 0.0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 3; ++c)
                for (int l = 1; l <= soil.layer_count; ++l)
                    sum += theta[r][c][l] * soil.thickness[static_cast<std::size_t>(l)] * 1000.0;
        return sum;
    }

    // Runs hourly steps; `beforeStep` sets what routing and the groundwater
    // model would hand over.
    Totals Run(int steps, double** input, const std::function<void()>& beforeStep)
    {
        Totals t;
        const double before = StorageMm();
        double** et = nullptr;
        for (auto& e : store_)
            if (e.InUse() && e.shortName == "real_transpiration0") et = e.data;
        for (int step = 0; step < steps; ++step)
        {
            if (beforeStep) beforeStep();
            const int hour = step % 24 + 1;
            model_->BeginStep(StepDate{hour, 1 + step / 24, 6, 2005});
            model_->RunStep(StepDate{hour, 1 + step / 24, 6, 2005});
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 3; ++c)
                {
                    t.input += input[r][c];
                    t.et += et[r][c];
                    t.runoff += model_->Grid("directflow")[r][c] + model_->Grid("interflow")[r][c];
                    t.baseflow += model_->Grid("baseflow")[r][c];
                    if (double** g = model_->Grid("river_infiltration")) t.riverIn += g[r][c];
                    if (double** g = model_->Grid("river_exfiltration")) t.riverEx += g[r][c];
                }
            model_->SubbasinRunoff(StepDate{hour, 1 + step / 24, 6, 2005});
        }
        t.storageChange = StorageMm() - before;
        return t;
    }

    double** storageCoeff_ = nullptr;
};

TEST_F(UnsatGroundwaterTest, RiverRecordsAndGridsOnlyWithTheGroundwaterModel)
{
    AddGrid("throughfall0", 0.0);  // the water input, bound at the set-up
    AddRiverGrids(1e-5, [](int, int) { return 1.0; });
    BuildWithGroundwater(2);
    riverflow_table* table = model_->GetRiverflowTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[2].flowm3s, 0.0);
    EXPECT_NE(model_->Grid("river_infiltration"), nullptr);
    EXPECT_NE(model_->Grid("river_exfiltration"), nullptr);
    EXPECT_EQ(model_->Grid("river_infiltration")[1][4], -9999.0);  // outside the catchment
    EXPECT_EQ(model_->Grid("river_infiltration")[1][1], 0.0);
    EXPECT_TRUE(model_->Statistics().Has("GWIN"));
}

TEST_F(UnsatGroundwaterTest, MissingRiverGridStopsTheSetUp)
{
    AddGrid("aquifer_thickness_1", 10.0);
    AddGrid("gw_storage_coeff_1", 0.1);
    SectionSpec spec;
    spec.surfaceWater = 2;
    ASSERT_EQ(Build(spec), 0) << Screen();
    model_->SetGroundwaterModel(true, false);
    int error = 0;
    // the code comes back through the out-parameter, and the set-up stops
    EXPECT_THROW(model_->InitTracers(&error, 0, nullptr, records_.data(), 200), ModelError);
    EXPECT_NE(error, 0);
    EXPECT_TRUE(Said("river_depth")) << Screen();
}

TEST_F(UnsatGroundwaterTest, RiverCellsTakeNoMoreThanTheRiversFlow)
{
    // every cell of zone 1 is linked to river 1 and could take far more than
    // it carries; one thread, so the rows take the water in their order
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    AddRiverGrids(1e-3, [](int, int c) { return c <= 2 ? 1.0 : -9999.0; });
    double** input = AddGrid("throughfall0", 0.0);
    BuildWithGroundwater(2);
    riverflow_table* table = model_->GetRiverflowTable();
    ASSERT_NE(table, nullptr);
    const double flow = 2e-4;  // m3/s
    Totals t = Run(1, input,
                   [&]
                   {
                       table[1].flowm3s = flow;
                       table[1].speed = 0.2;
                       table[1].infiltrationTaken = 0.0;
                   });
    omp_set_num_threads(threads);
    const double area = 100.0 * 100.0;
    double** in = model_->Grid("river_infiltration");
    // the river's whole flow was taken, all of it by the first cell
    EXPECT_NEAR(table[1].infiltrationTaken, flow, 1e-15);
    EXPECT_NEAR(in[1][1] / 1000.0 / 3600.0 * area, flow, 1e-12);
    EXPECT_EQ(in[1][2], 0.0);
    EXPECT_EQ(in[2][1], 0.0);
    EXPECT_NEAR(t.riverIn / 1000.0 / 3600.0 * area, flow, 1e-12);
    EXPECT_EQ(in[1][3], 0.0);  // not linked
}

TEST_F(UnsatGroundwaterTest, RiverLinkOutsideTheZoneTableStopsWith199)
{
    AddRiverGrids(1e-5, [](int r, int c) { return r == 2 && c == 3 ? 5.0 : 1.0; });
    double** input = AddGrid("throughfall0", 1.0);
    (void)input;
    BuildWithGroundwater(2);
    model_->BeginStep(StepDate{1, 1, 6, 2005});
    EXPECT_EQ(torvi_test::CodeOf([&] { model_->RunStep(StepDate{1, 1, 6, 2005}); }), 199);
    EXPECT_TRUE(Said("There is a river link \"5\" from the river link grid")) << Screen();
    EXPECT_TRUE(Said("replace those values by nodata (-9999).\n")) << Screen();
}

// The groundwater model's top-layer tracer store starts from the soil's
// concentration of the groundwater layer, unless the groundwater model read
// its concentrations from state files (a warm start): then it keeps them.
TEST_F(UnsatGroundwaterTest, GroundwaterTopLayerTracerFromTheSoilUnlessReadAtAWarmStart)
{
    AddRiverGrids(1e-5, [](int, int) { return 1.0; });
    AddGrid("concflux_tracer_1_input", 3.0);
    double** aquifer = AddGrid("concstor_tracer_1_layer_1_groundwater_flow", 123.0);
    for (bool read : {false, true})
    {
        SCOPED_TRACE(read);
        aquifer[2][2] = 123.0;
        SectionSpec spec;
        spec.surfaceWater = 2;
        spec.iniGwLevel = "1";
        ASSERT_EQ(Build(spec), 0) << Screen();
        model_->SetGroundwaterModel(true, read);
        TracerSettings table[2];
        table[1].name = "chl";
        table[1].soilInitial = 1.5;
        table[1].groundwaterInitial = 2.5;
        table[1].statisticsExtension = "sta";
        table[1].gridExtension = "stk";
        int error = 0;
        model_->InitTracers(&error, 1, table, records_.data(), 200);
        ASSERT_EQ(error, 0) << Screen();
        // the soil's concentration of the groundwater layer (here soilini:
        // no water table in the column at set-up), or the store as read
        EXPECT_EQ(model_->Grid("concstor_tracer_1_unsatzon_model")[2][2], 1.5);
        EXPECT_EQ(aquifer[2][2], read ? 123.0 : 1.5);
        EXPECT_EQ(aquifer[2][4], 123.0);  // outside the catchment: untouched
        Drop();
    }
}

TEST_F(UnsatGroundwaterTest, RiverLinkIsNotUsedWithExfiltrationOnly)
{
    AddRiverGrids(1e-5, [](int, int) { return 5.0; });
    AddGrid("throughfall0", 1.0);
    BuildWithGroundwater(1);
    model_->BeginStep(StepDate{1, 1, 6, 2005});
    EXPECT_EQ(torvi_test::CodeOf([&] { model_->RunStep(StepDate{1, 1, 6, 2005}); }), 0);
}

TEST_F(UnsatGroundwaterTest, BalanceClosesWithRiverAndGroundwaterExchange)
{
    // zone 1 infiltrates from its river, zone 2 (column 3) has a shallow
    // table that exfiltrates; the groundwater model hands a small rate out
    // of the columns every step
    AddRiverGrids(1e-6, [](int, int c) { return c <= 2 ? 1.0 : 2.0; });
    double** input = AddGrid("throughfall0", 2.0);
    BuildWithGroundwater(2);
    riverflow_table* table = model_->GetRiverflowTable();
    double** baseflow = model_->Grid("baseflow");
    const Totals t = Run(48, input,
                         [&]
                         {
                             for (int z = 1; z <= 2; ++z)
                             {
                                 table[z].flowm3s = 0.5;
                                 table[z].speed = 0.5;
                                 table[z].infiltrationTaken = 0.0;
                             }
                             for (int r = 1; r <= kRows; ++r)
                                 for (int c = 1; c <= 3; ++c) baseflow[r][c] = c == 3 ? -2e-8 : 5e-8;
                         });
    EXPECT_GT(t.riverIn, 0.0);
    EXPECT_GT(t.baseflow, 0.0);
    EXPECT_NEAR(t.Residual(), 0.0, 1e-6 * t.input)
        << "input " << t.input << " ET " << t.et << " runoff " << t.runoff << " baseflow " << t.baseflow
        << " river in " << t.riverIn << " out " << t.riverEx << " dS " << t.storageChange;
    // the storage coefficient went to the groundwater model
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_GE(storageCoeff_[r][c], 0.01);
}

TEST_F(UnsatGroundwaterTest, BalanceClosesWithTheStorageRecession)
{
    double** input = AddGrid("throughfall0", 1.0);
    SectionSpec spec;
    spec.iniGwLevel = "1";
    ASSERT_EQ(Build(spec), 0) << Screen();
    model_->SelectWaterInput(false);
    const Totals t = Run(48, input, nullptr);
    EXPECT_GT(t.baseflow, 0.0);  // the recession drained the columns
    EXPECT_EQ(t.riverIn, 0.0);
    EXPECT_NEAR(t.Residual(), 0.0, 1e-6 * t.input)
        << "input " << t.input << " ET " << t.et << " runoff " << t.runoff << " baseflow " << t.baseflow
        << " dS " << t.storageChange;
}

TEST_F(UnsatGroundwaterTest, ExternalTableMovesEachCellsTable)
{
    ASSERT_EQ(Build(SectionSpec{}), 0) << Screen();
    double** external = model_->Grid("GWTableExtern");
    double** balance = model_->Grid("Balance");
    double** distance = model_->Grid("groundwater_distance");
    double** baseflow = model_->Grid("baseflow");
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) external[r][c] = -9999.0;
    const double z0 = model_->Stack("geodetic_heads")[1][1][0];
    external[1][1] = z0 - 0.1;   // a rise close to the surface
    external[2][2] = z0 - 50.0;  // far below the profile
    baseflow[1][1] = baseflow[1][2] = 3.0;
    const double before = StorageMm();
    model_->ApplyExternalGroundwaterTable(60);
    EXPECT_NEAR(balance[1][1] + balance[2][2], StorageMm() - before, 1e-9);
    EXPECT_GT(balance[1][1], 0.0);
    EXPECT_LT(balance[2][2], 0.0);
    EXPECT_NEAR(distance[1][1], -0.1, 1e-12);
    EXPECT_NEAR(distance[2][2], -1.0, 1e-12);     // clamped to the bottom of the profile
    EXPECT_NEAR(external[2][2], z0 - 1.0, 1e-9);  // and written back
    EXPECT_EQ(baseflow[1][1], 0.0);
    EXPECT_EQ(balance[1][2], 0.0);  // no external value: untouched
    EXPECT_EQ(baseflow[1][2], 3.0);
    EXPECT_EQ(balance[1][4], -9999.0);  // outside the catchment
    EXPECT_TRUE(model_->ExternalTableApplied());
}

TEST_F(UnsatGroundwaterTest, MaxPumpingFromTheSaturatedLayersAboveTheLast)
{
    std::vector<irrigation_entry> table(2);
    table[0].code = 1;
    table[1].code = 7;
    table[1].method = 3;
    irrigation_ = table.data();
    AddGrid("irrigation_codes", 1.0);
    ASSERT_EQ(Build(SectionSpec{}), 0) << Screen();
    double** level = model_->Grid("groundwater_level");
    level[1][1] = 2.0;
    level[2][2] = 4.0;  // the last layer
    level[3][3] = 1.0;
    model_->ComputeMaxPumping();
    const soil_entry& soil = soils_[1];
    auto share = [&](int k)
    {
        const std::size_t u = static_cast<std::size_t>(k);
        return 1000.0 * soil.thickness[u] * (soil.theta_sat[u] - soil.ThetaFromSuction(k, 3.45));
    };
    double** pumping = model_->Grid("Max_Pumping");
    EXPECT_NEAR(pumping[1][1], share(2) + share(3), 1e-9);
    EXPECT_EQ(pumping[2][2], 0.0);
    EXPECT_NEAR(pumping[3][3], share(1) + share(2) + share(3), 1e-9);
    EXPECT_EQ(pumping[1][4], -9999.0);
}

// A set-up of its own with the groundwater model and rivers, for runs side by side.
class GroundwaterRunner : public UnsatGroundwaterTest
{
public:
    void TestBody() override {}
    std::vector<double> Run(int steps)
    {
        AddRiverGrids(1e-6, [](int, int c) { return c <= 2 ? 1.0 : 2.0; });
        double** input = AddGrid("throughfall0", 3.0);
        BuildWithGroundwater(2);
        std::vector<double> values;
        if (!model_) return values;
        riverflow_table* table = model_->GetRiverflowTable();
        double** baseflow = model_->Grid("baseflow");
        UnsatGroundwaterTest::Run(steps, input,
                                  [&]
                                  {
                                      BeginRiverStep(table, 2);
                                      for (int z = 1; z <= 2; ++z)
                                      {
                                          table[z].flowm3s = 5.0;  // far more than the cells take
                                          table[z].speed = 0.5;
                                      }
                                      for (int r = 1; r <= kRows; ++r)
                                          for (int c = 1; c <= 3; ++c) baseflow[r][c] = 3e-8;
                                  });
        double*** theta = model_->Stack("theta");
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 3; ++c)
            {
                for (int l = 1; l <= soils_[1].layer_count; ++l) values.push_back(theta[r][c][l]);
                for (const char* label : {"river_infiltration", "river_exfiltration", "baseflow",
                                          "groundwater_distance", "groundwater_recharge"})
                    values.push_back(model_->Grid(label)[r][c]);
            }
        return values;
    }
};

TEST(UnsatGroundwater, ResultsDoNotDependOnTheThreadCountWhileRiversCarryEnough)
{
    const int threads = omp_get_max_threads();
    std::vector<double> one, four;
    {
        GroundwaterRunner runner;
        omp_set_num_threads(1);
        one = runner.Run(12);
    }
    {
        GroundwaterRunner runner;
        omp_set_num_threads(4);
        four = runner.Run(12);
    }
    omp_set_num_threads(threads);
    ASSERT_EQ(one.size(), four.size());
    ASSERT_FALSE(one.empty());
    for (std::size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i], four[i]) << i;
}

}  // namespace
