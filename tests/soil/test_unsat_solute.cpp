// Tracers of the soil model on the small set-up catchment: the mass balance
// of the module over a run (water input, decay and every runoff component),
// the tracer rows of the runoff per subbasin, and independence of the
// thread count.
#include <omp.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "unsat_test_util.h"

using unsattest::SectionSpec;
using unsattest::UnsatSetupTest;

namespace
{
struct TracerRun
{
    std::vector<double> before, after;  // stored per tracer 1..2
    std::vector<double> stores;         // every level of every cell, tracer 1
    std::vector<double> runoff;         // Qg of tracers 1..2, subbasins 1..2
};

class UnsatSoluteTest : public UnsatSetupTest
{
public:
    void TestBody() override {}
    unsatzonmodellklasse& Model() { return *model_; }
    using UnsatSetupTest::Said;
    using UnsatSetupTest::Screen;
    std::string Path(const std::string& name) const { return dir_ + name; }

    // `steps` hourly steps with 6 mm of rain of concentrations 3 and 2 on
    // every cell: chloride kept as an amount, and a radioactive tracer (half-life
    // half a day) kept as an amount too.
    TracerRun Run(int steps)
    {
        AddGrid("throughfall0", 6.0);
        AddGrid("concflux_tracer_1_input", 3.0);
        AddGrid("concflux_tracer_2_input", 2.0);
        for (auto& e : store_)
            if (e.InUse() && (e.shortName == "pot_transpiration0" || e.shortName == "pot_transpiration1" ||
                              e.shortName == "potential_evaporation"))
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) e.data[r][c] = 0.1;
        TracerRun res;
        EXPECT_EQ(Build(SectionSpec{}), 0) << Screen();
        if (!model_) return res;
        TracerSettings table[3];
        table[1].name = "chl";
        table[1].soilInitial = 1.0;
        table[1].groundwaterInitial = 2.0;
        table[2].name = "tri";
        table[2].radioactive = 1;
        table[2].halfLife = 0.5;
        table[2].soilInitial = 4.0;
        table[2].groundwaterInitial = 4.0;
        for (int t = 1; t <= 2; ++t)
        {
            table[t].path = dir_;
            table[t].statisticsExtension = "sta";
            table[t].gridExtension = "stk";
        }
        int error = -1;
        model_->InitTracers(&error, 2, table, records_.data(), 200);
        EXPECT_EQ(error, 0) << Screen();
        if (error != 0) return res;
        model_->SelectWaterInput(false);
        for (int t = 1; t <= 2; ++t) res.before.push_back(model_->StoredTracer(t));
        for (int step = 0; step < steps; ++step)
        {
            const int hour = step % 24 + 1;
            model_->BeginStep(StepDate{hour, 1 + step / 24, 6, 2005});
            model_->RunStep(StepDate{hour, 1 + step / 24, 6, 2005});
            model_->SubbasinRunoff(StepDate{hour, 1 + step / 24, 6, 2005});
        }
        for (int t = 1; t <= 2; ++t) res.after.push_back(model_->StoredTracer(t));
        double*** store = model_->SoilTracers()[1].store;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 3; ++c)
                for (int k = 0; k <= model_->SoilLayers(); ++k) res.stores.push_back(store[r][c][k]);
        double** qg = model_->GetQg();
        for (int t = 1; t <= 2; ++t)
            for (int i = 1; i <= 2; ++i) res.runoff.push_back(qg[t][i]);
        return res;
    }

    // InitTracers with the control point at row 1, column 1 and the tracer's
    // files under `path`: the error code.
    int InitTracersWithControlPoint(const std::string& path)
    {
        AddGrid("concflux_tracer_1_input", 3.0);
        SectionSpec spec;
        spec.controlPoint = "1 1";
        EXPECT_EQ(Build(spec), 0) << Screen();
        TracerSettings table[2];
        table[1].name = "chl";
        table[1].path = path;
        table[1].soilInitial = 1.5;
        table[1].groundwaterInitial = 2.5;
        table[1].statisticsExtension = "sta";
        table[1].gridExtension = "stk";
        int error = -1;
        try
        {
            model_->InitTracers(&error, 1, table, records_.data(), 200);
        }
        catch (const ModelError& e)
        {
            return e.code;
        }
        return error;
    }

    // A warm start whose stored chloride stack has one level too few: the code
    // InitTracers stops with.
    int InitTracersFromAShortStack()
    {
        AddGrid("concflux_tracer_1_input", 3.0);
        EXPECT_EQ(Build(SectionSpec{}), 0) << Screen();
        model_->WriteStack("theta.stk", model_->Stack("theta"), 4, true, true);
        model_->WriteStack("hgeo.stk", model_->Stack("geodetic_heads"), 4, true, true);
        model_->WriteStack("hh.stk", model_->Stack("hydraulic_heads"), 4, true, true);
        model_->WriteStack("chlunsat.stk", model_->Stack("theta"), 3, true, true);
        for (const char* label :
             {"groundwater_distance", "groundwater_level", "Theta_in_GWLEVEL", "baseflow"})
        {
            const std::string name = std::string(label) == "groundwater_distance" ? "gwst.asc"
                                     : std::string(label) == "groundwater_level"  ? "gwlevel.asc"
                                     : std::string(label) == "baseflow"           ? "deltagw.asc"
                                                                                  : "gwtheta.asc";
            model_->WriteGrid(name, model_->Grid(label), true, true);
        }
        Drop();
        SectionSpec spec;
        spec.readFlag = 1;
        EXPECT_EQ(Build(spec), 0) << Screen();
        TracerSettings table[2];
        table[1].name = "chl";
        table[1].statisticsExtension = "sta";
        table[1].gridExtension = "stk";
        int error = -1;
        try
        {
            model_->InitTracers(&error, 1, table, records_.data(), 200);
        }
        catch (const ModelError& e)
        {
            return e.code;
        }
        return error;
    }
};
}  // namespace

TEST(UnsatSolute, TracerBalanceOfTheModuleOverAMultiStepRun)
{
    UnsatSoluteTest m;
    const TracerRun run = m.Run(48);
    ASSERT_EQ(run.after.size(), 2u);
    for (int t = 1; t <= 2; ++t)
    {
        const auto& b = m.Model().SoilTracers()[static_cast<std::size_t>(t)].balance;
        ASSERT_GT(b.input, 0.0);
        EXPECT_GT(b.baseflow + b.interflow + b.direct, 0.0) << "no tracer left the soil";
        const double residual = run.before[static_cast<std::size_t>(t - 1)] + b.input + b.river -
                                run.after[static_cast<std::size_t>(t - 1)] - b.decayed - b.direct -
                                b.interflow - b.baseflow - b.exfiltration;
        EXPECT_NEAR(residual, 0.0, 1e-9 * b.input)
            << "tracer " << t << ": input " << b.input << " decayed " << b.decayed << " direct " << b.direct
            << " interflow " << b.interflow << " baseflow " << b.baseflow;
        if (t == 1)
        {
            EXPECT_EQ(b.decayed, 0.0);
        }
        else
        {
            EXPECT_GT(b.decayed, 0.0);
        }
    }
    // the tracers' runoff per subbasin: concentrations between the soil's and the rain's
    for (std::size_t i = 0; i < 2; ++i)
    {
        EXPECT_GT(run.runoff[i], 0.9) << i;
        EXPECT_LT(run.runoff[i], 3.0) << i;
    }
}

TEST(UnsatSolute, TracerResultsDoNotDependOnTheThreadCount)
{
    const int threads = omp_get_max_threads();
    TracerRun one, four;
    {
        UnsatSoluteTest m;
        omp_set_num_threads(1);
        one = m.Run(12);
    }
    {
        UnsatSoluteTest m;
        omp_set_num_threads(4);
        four = m.Run(12);
    }
    omp_set_num_threads(threads);
    ASSERT_FALSE(one.stores.empty());
    EXPECT_EQ(one.stores, four.stores);
    EXPECT_EQ(one.runoff, four.runoff);
}

TEST(UnsatSolute, AStoredTracerStackOfAnotherLayerCountStopsTheWarmStart)
{
    UnsatSoluteTest m;
    EXPECT_EQ(m.InitTracersFromAShortStack(), 13);
    EXPECT_TRUE(m.Said("wrong number of levels in stack chlunsat.stk (there are 3 levels, it must be 4)"))
        << m.Screen();
}

TEST(UnsatSolute, TheTracerPointFileStartsWithItsHeaderOrStopsWith65)
{
    {
        UnsatSoluteTest m;
        ASSERT_EQ(m.InitTracersWithControlPoint(""), 0) << m.Screen();
        std::ifstream in(m.Path("chlpoint.sta"));
        std::string header;
        std::getline(in, header);
        EXPECT_EQ(header,
                  "YY\tMM\tDD\tHH\ttracer concentration for tracer 1 (chl) [1][1][1]\t[2]\t[3]\t[4]\t");
    }
    UnsatSoluteTest m;
    EXPECT_EQ(m.InitTracersWithControlPoint("no_such_directory/"), 65);
    EXPECT_TRUE(m.Said("error opening tracer concentration file " + m.Path("no_such_directory/chlpoint.sta")))
        << m.Screen();
}

TEST(UnsatSolute, InitialStoresTakeTheSoilValueAboveTheWaterTableAndTheGroundwaterValueFromIt)
{
    UnsatSoluteTest m;
    ASSERT_EQ(m.InitTracersWithControlPoint(""), 0) << m.Screen();
    unsatzonmodellklasse& model = m.Model();
    // chloride: soilini 1.5, gwini 2.5, kept as an amount
    ASSERT_EQ(model.SoilTracers().size(), 2u);
    double*** theta = model.Stack("theta");
    double** level = model.Grid("groundwater_level");
    const int g = static_cast<int>(level[1][1]);
    ASSERT_GE(g, 2);  // ini_gw_level 2 m: the table lies below the first layer
    const double* m1 = model.SoilTracers()[1].store[1][1];
    const double thickness[] = {0.0, 0.2, 0.2, 0.3, 0.3};
    for (int k = 1; k <= 4; ++k)
        EXPECT_NEAR(m1[k], (k < g ? 1.5 : 2.5) * theta[1][1][k] * 1000.0 * thickness[k], 1e-9) << k;
    EXPECT_EQ(m1[0], 0.0);
    // the concentration grid (which the wells' water takes) holds the top
    // layer's, as every step leaves it: a warm start's first step sees what
    // the continuous run's did (it held the groundwater layer's 2.5 before)
    EXPECT_NEAR(model.SoilTracers()[1].concentration[1][1], 1.5, 1e-12);
    // outside the catchment: nodata
    EXPECT_EQ(model.SoilTracers()[1].store[1][4][1], -9999.0);
}
