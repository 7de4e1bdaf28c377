// Soil temperatures of the soil model on the small set-up catchment: the
// first-step profile, the degree-day pre-SpinUp and its profile, a frost
// spell through the per-step driver, and thread-count independence.
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "soil/soilheat.h"
#include "unsat_test_util.h"

using unsattest::SectionSpec;
using unsattest::SectionText;
using unsattest::UnsatSetupTest;

namespace
{
// Heat transfer on, implicit scheme (method 11), n-factors 0.8 when freezing and 1.3 when thawing.
const char* const kHeatOn =
    "[heat_transfer]\n1  on\n11  method\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n"
    "2090\n334000\n1000\n1.22\n0.5\n60\n1800\n0.8\n1.3\ntemper.txt\nthaw.stat "
    "0\ntemper.stk\n0\nthaw.asc\n0\n";

class UnsatHeatTest : public UnsatSetupTest
{
protected:
    double** air_ = nullptr;

    int BuildWithHeat(double airTemperature)
    {
        air_ = AddGrid("temperature", airTemperature);
        AddGrid("throughfall0", 0.0);
        const int code = Build(SectionText(SectionSpec()) + kHeatOn);
        if (model_) model_->SelectWaterInput(false);
        return code;
    }
    void SetAir(double t)
    {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) air_[r][c] = t;
    }
    // One pre-SpinUp day of hourly steps at a constant air temperature.
    void PreSpinUpDay(double t)
    {
        SetAir(t);
        for (int h = 1; h <= 24; ++h) model_->PreSpinUpDegreeDays(StepDate{h, 1, 1, 2005});
    }
    double** StoreGrid(const std::string& label)
    {
        for (auto& e : store_)
            if (e.InUse() && e.shortName == label) return e.data;
        return nullptr;
    }
    // Hourly model steps at the current air temperature.
    void Steps(int hours, int firstDay)
    {
        for (int s = 0; s < hours; ++s)
        {
            const int hour = s % 24 + 1, day = firstDay + s / 24;
            model_->BeginStep(StepDate{hour, day, 1, 2005});
            model_->RunStep(StepDate{hour, day, 1, 2005});
            model_->SubbasinRunoff(StepDate{hour, day, 1, 2005});
        }
    }
};

TEST_F(UnsatHeatTest, FirstStepProfileRunsLinearlyFromTheAirToTheLowerBoundary)
{
    ASSERT_EQ(BuildWithHeat(-4.0), 0) << Screen();
    model_->BeginStep(StepDate{1, 1, 1, 2005});
    double*** t = model_->Stack("Soil_Temperature_Stack");
    const double lower = 12.0 - 0.007 * 1500.0;
    // layer centres at 0.1, 0.3, 0.55 and 0.85 m of a 1 m profile
    const double centres[] = {0.1, 0.3, 0.55, 0.85};
    for (int k = 1; k <= 4; ++k)
        EXPECT_NEAR(t[2][2][k], lower * centres[k - 1] + -4.0 * (1.0 - centres[k - 1]), 1e-9) << k;
    EXPECT_EQ(t[2][4][1], -9999.0);  // outside the catchment
}

TEST_F(UnsatHeatTest, PreSpinUpCollectsDegreeDaysAndSetsTheProfile)
{
    ASSERT_EQ(BuildWithHeat(0.0), 0) << Screen();
    PreSpinUpDay(-2.5);
    double** fdd = StoreGrid("FreezingDegreeDays");
    double** tdd = StoreGrid("thawingDegreeDays");
    ASSERT_TRUE(fdd && tdd && StoreGrid("DailyTemperature") && StoreGrid("AnnualTemperature"));
    EXPECT_DOUBLE_EQ(fdd[1][1], 2.5);
    PreSpinUpDay(0.0);  // a day with mean 0 adds 0 to the thawing degree days
    EXPECT_DOUBLE_EQ(tdd[1][1], 0.0);
    PreSpinUpDay(3.0);
    EXPECT_DOUBLE_EQ(tdd[2][3], 3.0);
    EXPECT_DOUBLE_EQ(fdd[2][3], 2.5);
    EXPECT_EQ(fdd[1][4], 0.0);  // outside: untouched

    model_->SetSpinUpSoilTemperatures();
    EXPECT_EQ(StoreGrid("FreezingDegreeDays"), nullptr);  // released
    EXPECT_EQ(StoreGrid("AnnualTemperature"), nullptr);
    // thawing wins: the annual mean at layer 1, the geothermal gradient below
    double*** t = model_->Stack("Soil_Temperature_Stack");
    EXPECT_NEAR(t[1][1][1], (-2.5 + 0.0 + 3.0) / 3.0, 1e-12);
    for (int k = 2; k <= 4; ++k) EXPECT_GT(t[1][1][k], t[1][1][k - 1]) << k;
    bool written = false;
    for (const auto& f : std::filesystem::directory_iterator(dir_))
        if (f.path().filename().string().rfind("FreezingDegreeDays", 0) == 0) written = true;
    EXPECT_TRUE(written);
    // the first step keeps these temperatures
    const double before = t[1][1][2];
    model_->BeginStep(StepDate{1, 1, 1, 2005});
    EXPECT_EQ(t[1][1][2], before);
}

TEST_F(UnsatHeatTest, PreSpinUpOfALongFrostGivesPermafrostBelowOneMetre)
{
    ASSERT_EQ(BuildWithHeat(0.0), 0) << Screen();
    for (int d = 0; d < 5; ++d) PreSpinUpDay(-20.0);
    model_->SetSpinUpSoilTemperatures();
    double*** t = model_->Stack("Soil_Temperature_Stack");
    // four layers reach 1 m: layer 4 is at the frost temperature, the surface level at the mean air
    EXPECT_LT(t[1][1][4], 0.0);
    EXPECT_NEAR(t[1][1][0], -20.0, 1e-12);
    for (int k = 1; k <= 4; ++k) EXPECT_LE(t[1][1][k - 1], t[1][1][k] + 1e-12) << k;
}

TEST_F(UnsatHeatTest, PreSpinUpWithoutHeatTransferStops)
{
    AddGrid("temperature", 1.0);
    ASSERT_EQ(Build(SectionSpec()), 0) << Screen();
    EXPECT_EQ(torvi_test::CodeOf([&] { model_->PreSpinUpDegreeDays(StepDate{1, 1, 1, 2005}); }), 1040);
}

TEST_F(UnsatHeatTest, FrostSpellCoolsTheSoilFromTheTopAndTheThawDepthFollowsTheThaw)
{
    AddGrid("T_Lower_Boundary_Condition", -5.0);  // permafrost below the profile
    ASSERT_EQ(BuildWithHeat(3.0), 0) << Screen();
    Steps(24, 1);
    SetAir(-15.0);
    Steps(72, 2);
    double*** t = model_->Stack("Soil_Temperature_Stack");
    EXPECT_LT(t[1][2][1], -3.0);
    EXPECT_LT(t[1][2][1], t[1][2][2]);
    ASSERT_NE(model_->Grid("ThawDepthTMod"), nullptr);
    // thawing again: a thawed layer over the frozen ground
    SetAir(15.0);
    Steps(48, 5);
    EXPECT_GT(t[1][2][1], 0.0);
    EXPECT_LT(model_->Grid("ThawDepthTMod")[1][2], -0.1);
    EXPECT_GT(model_->Grid("ThawDepthTMod")[1][2], -1.0);
}

class HeatRunner : public UnsatHeatTest
{
public:
    void TestBody() override {}
    std::vector<double> Run()
    {
        EXPECT_EQ(BuildWithHeat(2.0), 0) << Screen();
        SetAir(-8.0);
        Steps(30, 1);
        std::vector<double> v;
        double*** t = model_->Stack("Soil_Temperature_Stack");
        double*** theta = model_->Stack("theta");
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 3; ++c)
                for (int k = 1; k <= 4; ++k)
                {
                    v.push_back(t[r][c][k]);
                    v.push_back(theta[r][c][k]);
                }
        return v;
    }
};

TEST(UnsatHeat, TemperaturesDoNotDependOnTheThreadCount)
{
    const int threads = omp_get_max_threads();
    std::vector<double> one, four;
    {
        HeatRunner runner;
        omp_set_num_threads(1);
        one = runner.Run();
    }
    {
        HeatRunner runner;
        omp_set_num_threads(4);
        four = runner.Run();
    }
    omp_set_num_threads(threads);
    ASSERT_EQ(one.size(), four.size());
    for (std::size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i], four[i]) << i;
}

}  // namespace

// Every real of "[heat_transfer]" is held to its physical range at the
// set-up (signs and 0 as well as magnitudes), naming the section, the key,
// the value, the range and its unit. Before, a dry density of 9.2e18 or a
// conductivity of water of 1e300 ran the whole period and ended 18 with nan
// in the soil temperature stack, and -1 for the conductivities likewise;
// negative heat capacities and densities ran to 0.
TEST_F(UnsatHeatTest, HeatTransferValuesOutsideTheirRangesStopTheSetUpWith17)
{
    const char* const keys[] = {"dTModLowBoundBase",  "dTModLapseRate",   "dTModCDrySoil",
                                "dTModRhoDrySoil",    "dTModLamDrySoil",  "dTModKmin",
                                "dTModLamWat",        "dTModLamIce",      "dTModCWater",
                                "dTModCIce20",        "dTModCIce0",       "dTModLatHeat",
                                "dTModRhoWater",      "dTModFactor",      "dTModSEForStat",
                                "dTModShortestStep",  "dTModLongestStep", "dTModNFactorFreezing",
                                "dTModNFactorThawing"};
    const char* const usual[] = {"12",   "-0.007", "800",  "1500", "0.58",   "1e-10", "0.5562",
                                 "2.33", "4187",   "1940", "2090", "334000", "1000",  "1.22",
                                 "0.5",  "60",     "1800", "0.8",  "1.3"};
    struct Case
    {
        int row;              // of the keys above
        const char* value;    // as the message prints it
        const char* outside;  // the message's range and unit, null: accepted
    } cases[] = {
        {0, "1e+30", "-100 .. 100 degC"},
        {1, "-1", "-0.1 .. 0.1 K/m"},
        {2, "0", "100 .. 10000 J/(kg K)"},
        {3, "9.2e+18", "10 .. 5000 kg/m3"},
        {4, "1e+300", "0.001 .. 100 W/(m K)"},
        {5, "-1", "0 .. 1 m/s"},
        {6, "-1", "0.001 .. 100 W/(m K)"},
        {7, "0", "0.001 .. 100 W/(m K)"},
        {8, "-4187", "100 .. 10000 J/(kg K)"},
        {9, "1e+30", "100 .. 10000 J/(kg K)"},
        {10, "-1", "100 .. 10000 J/(kg K)"},
        {11, "-334000", "0 .. 1e+07 J/kg"},
        {12, "0", "500 .. 2000 kg/m3"},
        {13, "0", "0.001 .. 1000 m/K"},
        {14, "2", "0 .. 1 (-)"},
        {15, "0.5", "1 .. 2678400 s"},
        {16, "0", "1 .. 2678400 s"},
        // beyond the longest model step, and a shortest bound above the
        // longest: before, both ran to 0
        {15, "1e+30", "1 .. 2678400 s"},
        {15, "2000", "1 .. 1800 s (dTModLongestStep)"},
        {16, "1e+30", "1 .. 2678400 s"},
        {15, "1800", nullptr},
        {16, "2.6784e+06", nullptr},
        {17, "-1", "0 .. 10 (-)"},
        {18, "1e+30", "0 .. 10 (-)"},
        // the limits themselves are accepted
        {11, "0", nullptr},
        {5, "0", nullptr},
        {14, "1", nullptr},
        {3, "10", nullptr},
        {17, "0", nullptr},
    };
    air_ = AddGrid("temperature", 2.0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(keys[c.row]) + " " + c.value);
        std::string heat = "[heat_transfer]\n1  on\n11  method\n0\n0\n";
        for (int k = 0; k < 19; ++k) heat += std::string(k == c.row ? c.value : usual[k]) + "\n";
        heat += "temper.txt\nthaw.stat 0\ntemper.stk\n0\nthaw.asc\n0\n";
        Drop();
        screen_.str("");
        const int code = Build(SectionText(SectionSpec()) + heat);
        if (!c.outside)
        {
            EXPECT_EQ(code, 0) << Screen();
            continue;
        }
        EXPECT_EQ(code, 17);
        EXPECT_TRUE(Said(std::string("error in control file, ") + keys[c.row] + ": " + c.value +
                         " is outside " + c.outside + " (heat_transfer)"))
            << Screen();
    }
}
