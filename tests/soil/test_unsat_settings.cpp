// The soil model's settings reach the soil column: every field of the
// column settings taken from its section in one place, and, on the small
// set-up catchment, each setting changing the columns in the expected
// direction (tuning, permafrost conductivity, lakes, method-3 sub-steps).
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "unsat_test_util.h"

using unsattest::SectionSpec;
using unsattest::SectionText;
using unsattest::UnsatSetupTest;

TEST(ColumnSettingsFromSections, EveryFieldComesFromItsSection)
{
    UnsatModelSettings model;
    model.method = 3;
    model.minDynamicTimeStep = 123.0;
    model.claySaturatedConductivity = 2e-7;
    model.surfaceWaterInteraction = 2;
    SoilTuning tuning;
    tuning.maxError = 3e-6;
    tuning.maxIterations = 250.0;
    double row[2] = {0.0, 0.5};
    double* rows[2] = {row, row};
    PermafrostSettings permafrost;
    permafrost.thawDepth = rows;
    permafrost.reducedKsat = 1e-12;
    LayeredSnowSettings snow;
    snow.seEffectivenessSoil = 0.7;
    snow.seEffectiveness = 0.3;
    snow.drainageDensity = 0.02;
    ColumnRunFacts run;
    run.intervalMinutes = 15.0;
    run.driverSubSteps = 4;
    run.cellSize = 250.0;
    run.groundwaterModel = true;
    run.processNumber = 0;

    const ColumnSettings s = ColumnSettingsFrom(model, tuning, permafrost, snow, 2, run);
    const ColumnSettings d;  // the column's defaults: each value below differs from them
    struct Check
    {
        const char* field;
        double value, expected, byDefault;
    } const checks[] = {
        {"method", double(s.method), 3, double(d.method)},
        {"minDynamicStep", s.minDynamicStep, 123.0, d.minDynamicStep},
        {"intervalMinutes", s.intervalMinutes, 15.0, d.intervalMinutes},
        {"driverSubSteps", double(s.driverSubSteps), 4, double(d.driverSubSteps)},
        {"maxError", s.maxError, 3e-6, d.maxError},
        {"maxIterations", double(s.maxIterations), 250, double(d.maxIterations)},
        {"clayKsat", s.clayKsat, 2e-7, d.clayKsat},
        {"groundwaterModel", double(s.groundwaterModel), 1, double(d.groundwaterModel)},
        {"surfaceWaterInteraction", double(s.surfaceWaterInteraction), 2, double(d.surfaceWaterInteraction)},
        {"cellSize", s.cellSize, 250.0, d.cellSize},
        {"permafrostGrid", double(s.permafrostGrid), 1, double(d.permafrostGrid)},
        {"permafrostKsat", s.permafrostKsat, 1e-12, d.permafrostKsat},
        {"frozenEffectivenessSoil", s.frozenEffectivenessSoil, 0.7, d.frozenEffectivenessSoil},
        {"frozenEffectivenessSnow", s.frozenEffectivenessSnow, 0.3, d.frozenEffectivenessSnow},
        {"snowDrainageDensity", s.snowDrainageDensity, 0.02, d.snowDrainageDensity},
        {"lakeMode", double(s.lakeMode), 2, double(d.lakeMode)},
    };
    for (const Check& c : checks)
    {
        EXPECT_EQ(c.value, c.expected) << c.field;
        EXPECT_NE(c.value, c.byDefault) << c.field << " keeps the column's default";
    }
    // the halving depth is the column's own; the log, dump and date are set per run and step
    EXPECT_EQ(s.maxHalvings, d.maxHalvings);
    EXPECT_EQ(s.iterationLogPath, "modell_0.log");
    EXPECT_EQ(s.dump, nullptr);
    // A field added to the column settings must be set from its section
    // above and checked here; this size changes with it.
    EXPECT_EQ(sizeof(ColumnSettings), 176u)
        << "new column setting: set it in ColumnSettingsFrom and check it";

    // a real iteration limit is used as a whole number, never below one
    tuning.maxIterations = 0.0;
    EXPECT_EQ(ColumnSettingsFrom(model, tuning, permafrost, snow, 0, run).maxIterations, 1);
    // without the thaw-depth grid no reduction applies
    permafrost.thawDepth = nullptr;
    EXPECT_FALSE(ColumnSettingsFrom(model, tuning, permafrost, snow, 0, run).permafrostGrid);
}

namespace
{
// A fresh set-up of its own for each configuration compared.
class SettingRun : public UnsatSetupTest
{
public:
    void TestBody() override {}

    // One hourly step with `inputMm` of water on every cell; the module's
    // error code (0 when the step ran).
    int Step(double inputMm)
    {
        if (!input_) input_ = AddGrid("throughfall0", inputMm);
        if (!model_) return -1;
        model_->SelectWaterInput(false);
        try
        {
            model_->BeginStep(StepDate{12, 1, 6, 2005});
            model_->RunStep(StepDate{12, 1, 6, 2005});
            model_->SubbasinRunoff(StepDate{12, 1, 6, 2005});
        }
        catch (const ModelError& e)
        {
            return e.code;
        }
        return 0;
    }
    double At(const char* label, int r, int c) const { return model_->Grid(label)[r][c]; }
    double Theta(int r, int c, int l) const { return model_->Stack("theta")[r][c][l]; }

    using UnsatSetupTest::AddGrid;
    using UnsatSetupTest::Build;
    using UnsatSetupTest::dir_;
    using UnsatSetupTest::log_;
    using UnsatSetupTest::model_;
    using UnsatSetupTest::Said;
    using UnsatSetupTest::Screen;
    using UnsatSetupTest::soils_;

private:
    double** input_ = nullptr;
};
}  // namespace

// "[unsatzon_tuning]": an iteration limit of one changes the columns; a
// tolerance never reached with a limit above 100 writes the iteration log
// line, and a log that cannot be opened stops the run with code 5.
TEST(UnsatSettingsReachTheColumn, TuningLimitsTheIteration)
{
    SettingRun plain, limited;
    ASSERT_EQ(plain.Build(SectionSpec{}), 0) << plain.Screen();
    ASSERT_EQ(limited.Build(SectionSpec{}, "[unsatzon_tuning]\nmax_iterations = 1\n\n"), 0)
        << limited.Screen();
    ASSERT_EQ(plain.Step(20.0), 0);
    ASSERT_EQ(limited.Step(20.0), 0);
    EXPECT_EQ(limited.model_->Tuning().maxIterations, 1.0);
    double largest = 0.0;
    for (int l = 1; l <= 4; ++l)
        largest = std::max(largest, std::fabs(plain.Theta(1, 1, l) - limited.Theta(1, 1, l)));
    EXPECT_GT(largest, 1e-9);

    SettingRun logged;
    ASSERT_EQ(logged.Build(SectionSpec{}, "[unsatzon_tuning]\nmax_error = -1\nmax_iterations = 101\n\n"), 0);
    ASSERT_EQ(logged.Step(20.0), 0);
    const std::string text = torvi_test::ReadTextFile(logged.dir_ + "modell_0.log");
    EXPECT_NE(text.find(" 1. 6., 12 h r=  1, c=  1 : ziter=101, max_err = "), std::string::npos) << text;
    // the repeated halves are counted in one line of the step
    EXPECT_NE(text.find(" 1. 6., 12 h : "), std::string::npos) << text;
    EXPECT_NE(text.find("soil sub-steps without convergence repeated in halves"), std::string::npos);

    SettingRun failing;
    ASSERT_EQ(failing.Build(SectionSpec{}, "[unsatzon_tuning]\nmax_error = -1\nmax_iterations = 101\n\n"), 0);
    // a directory in place of the log cannot be appended to
    std::remove((failing.dir_ + "modell_0.log").c_str());
    ASSERT_EQ(::mkdir((failing.dir_ + "modell_0.log").c_str(), 0755), 0) << std::strerror(errno);
    EXPECT_EQ(failing.Step(20.0), 5);
    // one message per failing cell of the row, each with one end of entry
    const std::string screen = failing.Screen();
    EXPECT_GE(torvi_test::CountOf(screen, "error opening log-file modell_0.log"), 1u) << screen;
    EXPECT_EQ(torvi_test::CountOf(screen, "[end-entry]"), 0u) << screen;
}

// "[permafrost]": below the thaw depth the layers conduct with the reduced
// value; at 1e-12 m/s a frozen cell takes nothing, at 1e-4 m/s all of it.
TEST(UnsatSettingsReachTheColumn, PermafrostConductivityBelowTheThawDepth)
{
    auto infiltration = [](const char* ksat)
    {
        SettingRun run;
        run.AddGrid("PermafrostThawDepth", 0.05);  // frozen from 5 cm down
        run.AddGrid("SnowFreeDaysGrid", 0.0);
        run.AddGrid("ThawCoeffPermaFrost", 0.1);
        EXPECT_EQ(
            run.Build(SectionSpec{}, std::string("[permafrost]\n1\n10\n5\nthaw.stat 0\n") + ksat + "\n"), 0)
            << run.Screen();
        EXPECT_EQ(run.Step(5.0), 0);
        return run.At("total_infiltration", 1, 1);
    };
    const double closed = infiltration("1e-12");
    const double open = infiltration("1e-4");
    EXPECT_LT(closed, 1e-5);
    EXPECT_NEAR(open, 5.0, 1e-6);
}

// "[lake_model]": under the pond of a lake cell the macropores stay closed;
// the same column outside a lake (or with lakes off) takes macropore flow.
TEST(UnsatSettingsReachTheColumn, LakeCellsKeepTheirMacroporesClosed)
{
    auto macropores = [](const char* lakeSection, double* lakeCell, double* landCell)
    {
        SettingRun run;
        run.AddGrid("lake_codes", [](int r, int c) { return r == 1 && c == 1 ? 0.0 : -9999.0; });
        run.AddGrid("max_ponding_storage", 0.001);  // 1 mm
        run.soils_[1].PMacroThresh = 1.0 / 3.6e6;   // 1 mm/h
        run.soils_[1].MacroCapacity = 20.0 / 3.6e6;
        run.soils_[1].MacroDepth = 0.5;
        SectionSpec spec;
        spec.pond = 1;
        ASSERT_EQ(run.Build(SectionText(spec) + lakeSection), 0) << run.Screen();
        // the lake cell starts from the land cell's column
        double*** theta = run.model_->Stack("theta");
        for (int l = 0; l <= 4; ++l) theta[1][1][l] = theta[1][2][l];
        ASSERT_EQ(run.Step(30.0), 0);
        *lakeCell = run.At("macropore_infiltration", 1, 1);
        *landCell = run.At("macropore_infiltration", 1, 2);
    };
    double lake = 0, land = 0, lakeOff = 0, landOff = 0;
    macropores("[lake_model]\n1\n1\n", &lake, &land);
    macropores("[lake_model]\n0\n", &lakeOff, &landOff);
    EXPECT_EQ(lake, 0.0);
    EXPECT_GT(land, 1.0);
    EXPECT_GT(lakeOff, 1.0);  // lakes off: the same column takes macropore flow
    EXPECT_EQ(lakeOff, landOff);
}

// Method 3: the layers below the first count while their index lies below
// the "groundwater_level" value as stored: 2.5 takes layer 2 (d/Ks = 455 s,
// 8 sub-steps of the hour), 2 takes layer 1 alone (1 sub-step).
TEST(UnsatSettingsReachTheColumn, DynamicSubStepsFollowTheGroundwaterLevelValue)
{
    SettingRun run;
    run.soils_[1] = soil_entry();
    ParseSoilBlock(
        run.soils_[1], *run.log_,
        "1 fast { method = MultipleHorizons;\n layers = 1 3; ksat = 1e-5 4.4e-4; theta_sat = 0.45 0.40;"
        " theta_res = 0.05 0.04;\n alpha = 2.0 1.5; Par_n = 1.5 1.4; thickness = 0.2 0.2;\n}\n");
    run.soils_[1].code = 1;
    SectionSpec spec;
    spec.method = 3;
    ASSERT_EQ(run.Build(spec), 0) << run.Screen();
    double** level = run.model_->Grid("groundwater_level");
    level[1][1] = 2.5;
    level[1][2] = 2.0;
    ASSERT_EQ(run.Step(5.0), 0);
    EXPECT_EQ(run.At("number_of_substeps", 1, 1), 8.0);
    EXPECT_EQ(run.At("number_of_substeps", 1, 2), 1.0);
}

// Without any of its three water input grids the soil model stops at its
// first step with the kernel's message for a missing choice (code 33).
// The water input is bound when the driver selects it at the set-up, so
// that the set-up's data-flow check sees the read; without a candidate grid
// the set-up stops (before, the first step did).
TEST(UnsatSettingsReachTheColumn, NoWaterInputGridStopsTheSetUpWith33)
{
    SettingRun run;
    ASSERT_EQ(run.Build(SectionSpec{}), 0) << run.Screen();
    EXPECT_EQ(torvi_test::CodeOf([&] { run.model_->SelectWaterInput(false); }), 33);
    EXPECT_TRUE(run.Said("Wether throughfall0, snowcover_outflow or precipitation")) << run.Screen();
}
