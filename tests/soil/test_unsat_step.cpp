// The soil model's per-step driver on the small set-up catchment: water
// balance over a run, thread-count independence.
#include <omp.h>

#include <vector>

#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "unsat_test_util.h"

using unsattest::SectionSpec;
using unsattest::UnsatSetupTest;

namespace
{
struct RunResult
{
    double input = 0, evapotranspiration = 0, runoff = 0, recharge = 0, storageChange = 0;
    std::vector<double> theta;       // every cell and layer at the end
    std::vector<double> statistics;  // the last row of every published statistics table
};

class UnsatStepTest : public UnsatSetupTest
{
protected:
    double Storage()
    {
        double*** theta = model_->Stack("theta");
        double** pond = model_->Grid("ponding_storage");
        const soil_entry& soil = soils_[1];
        double sum = 0.0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 3; ++c)
            {
                for (int l = 1; l <= soil.layer_count; ++l)
                    sum += theta[r][c][l] * soil.thickness[static_cast<std::size_t>(l)] * 1000.0;
                if (pond && pond[r][c] != -9999.0) sum += pond[r][c];
            }
        return sum;
    }

    // Runs `steps` hourly steps with `inputMm` of water input per step on every cell.
    RunResult Run(int steps, double inputMm, const SectionSpec& spec = SectionSpec{})
    {
        double** input = AddGrid("throughfall0", inputMm);
        // a small demand, so that most of the water moves through the columns
        for (auto& e : store_)
            if (e.InUse() && (e.shortName == "pot_transpiration0" || e.shortName == "pot_transpiration1" ||
                              e.shortName == "potential_evaporation"))
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) e.data[r][c] = 0.1;
        EXPECT_EQ(Build(spec), 0) << Screen();
        RunResult res;
        if (!model_) return res;
        model_->SelectWaterInput(false);
        const double before = Storage();
        double** et = nullptr;
        for (auto& e : store_)
            if (e.InUse() && e.shortName == "real_transpiration0") et = e.data;
        const char* const runoffLabels[] = {"directflow", "interflow", "drainage_flow", "river_exfiltration"};
        for (int step = 0; step < steps; ++step)
        {
            const int hour = step % 24 + 1;
            model_->BeginStep(StepDate{hour, 1 + step / 24, 6, 2005});
            model_->RunStep(StepDate{hour, 1 + step / 24, 6, 2005});
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 3; ++c)
                {
                    res.input += input[r][c];
                    res.evapotranspiration += et[r][c];
                    for (const char* label : runoffLabels)
                        if (double** g = model_->Grid(label)) res.runoff += g[r][c];
                    if (double** g = model_->Grid("river_infiltration")) res.runoff -= g[r][c];
                    // the columns drain into the groundwater below as baseflow
                    res.recharge += model_->Grid("baseflow")[r][c];
                }
            model_->SubbasinRunoff(StepDate{hour, 1 + step / 24, 6, 2005});
        }
        res.storageChange = Storage() - before;
        double*** theta = model_->Stack("theta");
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 3; ++c)
                for (int l = 1; l <= soils_[1].layer_count; ++l) res.theta.push_back(theta[r][c][l]);
        for (const StatisticsRecord& record : records_)
            if (!record.IsFree())
                res.statistics.insert(res.statistics.end(), record.values + 1,
                                      record.values + 1 + record.count);
        return res;
    }
};

TEST_F(UnsatStepTest, BalanceOfTheColumnsOverAMultiStepRun)
{
    const RunResult res = Run(48, 5.0);
    ASSERT_GT(res.input, 0.0);
    // the soil took up water and the columns moved it
    EXPECT_GT(res.storageChange, 0.0);
    EXPECT_GT(res.evapotranspiration, 0.0);
    const double residual =
        res.input - res.evapotranspiration - res.runoff - res.recharge - res.storageChange;
    EXPECT_NEAR(residual, 0.0, 1e-6 * res.input)
        << "input " << res.input << " ET " << res.evapotranspiration << " runoff " << res.runoff
        << " recharge " << res.recharge << " dS " << res.storageChange;
}

// The module binds its grids once at set-up: the set-up's journal holds the
// bindings of its own state and flux grids, and the steps after the first
// (which binds the water input) look up nothing in the grid store.
TEST_F(UnsatStepTest, GridsAreBoundAtSetUpAndNotLookedUpPerStep)
{
    AddGrid("throughfall0", 1.0);
    // the process grids of the configuration (the kit looks for them until found)
    AddGrid("MPIRegions", 0.0);
    AddGrid("MPIHelper", 0.0);
    std::vector<BindingRecord> journal;
    SetBindingJournal(&journal);
    const int code = Build(SectionSpec{});
    SetBindingJournal(nullptr);
    ASSERT_EQ(code, 0) << Screen();
    for (const char* name : {label::kTheta, label::kHydraulicHeads, label::kGeodeticHeads, label::kQDown,
                             label::kGroundwaterLevel, label::kBaseflow, label::kDirectflow,
                             label::kInterflow, label::kRootZoneTheta, label::kExternalGroundwaterTable})
    {
        bool bound = false;
        for (const BindingRecord& b : journal)
            bound = bound || (!b.registration && b.required && b.label == name && b.index > 0);
        EXPECT_TRUE(bound) << name;
    }
    model_->SelectWaterInput(false);
    model_->BeginStep(StepDate{1, 1, 6, 2005});
    model_->RunStep(StepDate{1, 1, 6, 2005});
    model_->SubbasinRunoff(StepDate{1, 1, 6, 2005});
    journal.clear();
    SetBindingJournal(&journal);
    for (int hour = 2; hour <= 4; ++hour)
    {
        model_->BeginStep(StepDate{hour, 1, 6, 2005});
        model_->RunStep(StepDate{hour, 1, 6, 2005});
        model_->SubbasinRunoff(StepDate{hour, 1, 6, 2005});
    }
    SetBindingJournal(nullptr);
    for (const BindingRecord& b : journal) ADD_FAILURE() << "looked up per step: " << b.label;
}

// A whole set-up of its own, for runs side by side.
class StepRunner : public UnsatStepTest
{
public:
    void TestBody() override {}
    using UnsatStepTest::Run;
};

TEST(UnsatStep, ResultsDoNotDependOnTheThreadCount)
{
    const int threads = omp_get_max_threads();
    RunResult one, four;
    // every statistics table on, a row per step: their zone sums gathered
    // by the rows' threads
    SectionSpec spec;
    spec.statisticsCode = 2001;
    {
        StepRunner runner;
        omp_set_num_threads(1);
        one = runner.Run(12, 3.0, spec);
    }
    {
        StepRunner runner;
        omp_set_num_threads(4);
        four = runner.Run(12, 3.0, spec);
    }
    omp_set_num_threads(threads);
    ASSERT_EQ(one.theta.size(), four.theta.size());
    ASSERT_FALSE(one.theta.empty());
    for (std::size_t i = 0; i < one.theta.size(); ++i) EXPECT_EQ(one.theta[i], four.theta[i]) << i;
    EXPECT_EQ(one.runoff, four.runoff);
    EXPECT_EQ(one.evapotranspiration, four.evapotranspiration);
    EXPECT_GE(one.statistics.size(), 16u * 2);
    EXPECT_EQ(one.statistics, four.statistics);
}

// With 4 driver sub-steps each sub-step takes a quarter of the step's water
// input and demand; the real transpiration and soil evaporation grids hold
// the sums of all four sub-steps at the end of the step (zeroed once, at its
// begin), as the evapotranspiration totals read them after the sub-steps.
TEST_F(UnsatStepTest, EvapotranspirationSumsOverFourDriverSubSteps)
{
    AddGrid("throughfall0", 2.0);  // mm per step: 0.5 mm per sub-step
    for (auto& e : store_)
        if (e.InUse() && (e.shortName == "pot_transpiration1" || e.shortName == "potential_evaporation"))
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                    e.data[r][c] = e.shortName == "potential_evaporation" ? 0.2 : 0.4;
    ASSERT_EQ(Build(SectionSpec{}), 0) << Screen();
    model_->SelectWaterInput(false);
    model_->SetSubSteps(4);
    double** t0 = model_->Grid("real_transpiration0");
    double** t1 = model_->Grid("real_transpiration1");
    double** evaporation = model_->Grid("real_evaporation");
    ASSERT_TRUE(t0 && t1 && evaporation);
    // a wet column: every sub-step transpires 0.1 mm x 0.64 (the unstressed
    // uptake of the loam), the soil evaporation grows a little from sub-step
    // to sub-step as the top layer wets
    const double transpiration[4] = {0.064, 0.064, 0.064, 0.064};
    const double soilEvaporation[4] = {0.0836870709611, 0.0838047305512, 0.0839192838416, 0.0840307345802};
    model_->BeginStep(StepDate{1, 1, 6, 2005});
    EXPECT_EQ(t1[1][1], 0.0) << "zeroed once at the begin of the step";
    for (int k = 0; k < 4; ++k)
    {
        const double beforeT = t1[1][1], beforeE = evaporation[1][1];
        model_->RunStep(StepDate{1, 1, 6, 2005});
        EXPECT_NEAR(t1[1][1] - beforeT, transpiration[k], 1e-12) << "sub-step " << k + 1;
        EXPECT_NEAR(evaporation[1][1] - beforeE, soilEvaporation[k], 1e-12) << "sub-step " << k + 1;
    }
    // the sums of the four sub-steps: 4 x 0.064 and 0.335441819934 mm
    EXPECT_NEAR(t1[1][1], 0.256, 1e-12);
    EXPECT_NEAR(evaporation[1][1], 0.335441819934, 1e-11);
    EXPECT_NEAR(t0[1][1], 0.256 + 0.335441819934, 1e-11);
    model_->SubbasinRunoff(StepDate{1, 1, 6, 2005});
    // the next step starts its sums from zero again
    model_->BeginStep(StepDate{2, 1, 6, 2005});
    EXPECT_EQ(t0[1][1], 0.0);
    EXPECT_EQ(evaporation[1][1], 0.0);
    model_->RunStep(StepDate{2, 1, 6, 2005});
    EXPECT_NEAR(t1[1][1], 0.064, 1e-12);
}

// A lake whose water a reservoir of routing holds keeps all its ponded water
// (the reservoir releases it); a lake no reservoir holds is a pond like any
// other, whose water above the ponding limit runs off directly.
TEST_F(UnsatStepTest, ALakeHeldByAReservoirKeepsItsPondedWater)
{
    AddGrid("throughfall0", 20.0);
    AddGrid("max_ponding_storage", 0.002);  // 2 mm
    AddGrid("lake_codes",
            [](int r, int c) { return r == 1 && c == 1 ? 3.0 : (r == 1 && c == 2 ? 5.0 : -9999.0); });
    SectionSpec spec;
    spec.pond = 1;
    ASSERT_EQ(Build(SectionText(spec) + "[lake_model]\n1\n1\n"), 0) << Screen();
    model_->SelectWaterInput(false);
    model_->SetReservoirLakes({3});

    const SoilLakes& lakes = model_->Lakes();
    struct Cell
    {
        int r, c;
        bool lake, held;
    };
    const Cell cells[] = {{1, 1, true, true}, {1, 2, true, false}, {2, 1, false, false}};
    for (const Cell& k : cells)
    {
        EXPECT_EQ(lakes.IsLakeCell(k.r, k.c), k.lake) << k.r << "/" << k.c;
        EXPECT_EQ(lakes.HeldByReservoir(k.r, k.c), k.held) << k.r << "/" << k.c;
    }

    double directHeld = 0.0, directFree = 0.0;
    for (int hour = 1; hour <= 3; ++hour)
    {
        model_->BeginStep(StepDate{hour, 1, 6, 2005});
        model_->RunStep(StepDate{hour, 1, 6, 2005});
        directHeld += model_->Grid("directflow")[1][1];
        directFree += model_->Grid("directflow")[1][2];
        model_->SubbasinRunoff(StepDate{hour, 1, 6, 2005});
    }
    double** pond = model_->Grid("ponding_storage");
    // the saturated lake columns take little of the 60 mm
    EXPECT_GT(pond[1][1], 40.0);
    EXPECT_EQ(directHeld, 0.0);
    EXPECT_LE(pond[1][2], 2.0 + 1e-12);
    EXPECT_GT(directFree, 40.0);
}

}  // namespace
