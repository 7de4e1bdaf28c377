// Evapotranspiration module in-process: the section and its errors, the grids
// it registers, the potential step of every method, snow evaporation and the
// real-evapotranspiration totals.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>

#include "kernel/spinuptable.h"
#include "surface/etpetr.h"
#include "surface/evapphys.h"
#include "surface_fixture.h"
#include "tables/multilay.h"

namespace
{
using surfacetest::CodeOf;
using surfacetest::kCols;
using surfacetest::kRows;

// The lines of "[evapotranspiration]" after the section name, by value number
// (0: flow control, 1: time step, then the module's values 1 .. 30).
struct EtSection
{
    // A complete section that the set-up accepts for method 1 once the input grids exist, so a
    // test edits only the value it is about. The PEC line carries no remark because words after
    // its twelve numbers would be taken for the first fh value. The four radiation coefficients
    // sum to 1 and the first lies within 0.05 .. 0.5, as the set-up demands.
    std::vector<std::string> lines = {
        "1    flow control",
        "60   time step",
        "1    method",
        "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.1 1.2",
        "0.2 0.2 0.2 0.2 0.3 0.3 0.3 0.3 0.2 0.2 0.2 0.2",
        "0.8  coast factor",
        "etp.asc   potential transpiration",
        "0",
        "etp.sta 0",
        "etr.asc",
        "0",
        "etr.sta 0",
        "evap.asc",
        "0",
        "evap.sta 0",
        "evar.asc",
        "0",
        "evar.sta 0",
        "snowev.asc",
        "0",
        "snowev.sta 0",
        "eip.asc",
        "0",
        "eip.sta 0",
        "rgex.sta 0",
        "0.2 0.3 0.3 0.2   global radiation model",
        "0.072 -0.808 1.749 -0.239   sunshine model",
        "0.7 0.1   transmissivity",
        "1000      height scale",
        "10 10 10 10 10 10 10 10 10 10 10 10   amplitudes",
        "0.6 0.0   day fraction and variability",
        "cloud.sta 0",
    };
    // Replaces the whole line of one module value, its remark included. Flow control and time step
    // precede the values, hence the offset of 1: Set(24, ...) changes lines[25], the global
    // radiation coefficients, and Set(0, ...) changes the time step. The highest valid number is
    // 30; beyond it the index leaves the vector.
    EtSection& Set(int value, const std::string& text)
    {
        lines[static_cast<std::size_t>(value + 1)] = text;
        return *this;
    }
    EtSection& Method(int m) { return Set(1, std::to_string(m) + "   method"); }
    EtSection& Step(int minutes) { return Set(0, std::to_string(minutes)); }
    // Drops the given value and everything after it: Cut(26) keeps 27 lines, so the last one left
    // is value 25, the sunshine model, and the transmissivity is missing.
    EtSection& Cut(int fromValue)
    {
        lines.resize(static_cast<std::size_t>(fromValue + 1));
        return *this;
    }
    // The blank line and the foreign section name at the end give a shortened section a definite
    // end, so a reader that runs out of values meets the next section rather than the end of the
    // file.
    std::string Text() const
    {
        std::string t = "[evapotranspiration]\n";
        for (const std::string& l : lines) t += l + "\n";
        return t + "\n[next_section]\n";
    }
};

// Grids and setup_ fields that the set-up depends on have to be in place before Make() is called,
// because the constructor does its checks and lookups at once. The optional glacier and correction
// grids follow the same order.
class EtModule : public surfacetest::SurfaceFixture
{
protected:
    // The inputs of Penman-Monteith for one vegetation layer.
    void AddPenmanInputs(int layers = 1)
    {
        // Uniform values, so that a test can predict any cell and needs to change only single
        // ones. Radiation and sunshine are left out on purpose: each test adds one or both and
        // thereby selects how the module derives the missing quantity.
        AddGrid("temperature", 15.0);
        AddGrid("air_humidity", 0.6);
        AddGrid("wind_speed", 2.0);
        AddGrid("albedo", 0.2);
        AddGrid("SurfaceEvaporationResistance", 150.0);
        for (int k = 1; k <= layers; ++k)
        {
            const std::string n = std::to_string(k);
            AddGrid("landuse" + n, 1.0);
            AddGrid("leaf_area_index" + n, 3.0);
            AddGrid("root_depth" + n, 0.5);
            AddGrid("vegetation_coverage_degree" + n, 0.8);
            AddGrid("SurfaceCanopyResistance" + n, 60.0);
            AddGrid("SurfaceIntercepResistance" + n, 10.0);
            AddGrid("RoughnessLength" + n, 0.1);
        }
    }

    // Writes the control file first because the constructor reads it. A set-up error leaves the
    // constructor as an exception, which CodeOf() turns into its code; the same code is also
    // stored in *error when a pointer is given.
    std::unique_ptr<verdunstungsmodellklasse> Make(const EtSection& section, int* error = nullptr)
    {
        WriteControl(section.Text());
        return std::make_unique<verdunstungsmodellklasse>(error, setup_);
    }

    // Two vegetation layers through a multilayer table of one entry.
    void UseTwoLayers()
    {
        // Only entry 1 describes layers; entry 0 is value-initialised apart from its code. This
        // sets the layer count but adds no grids per layer, so the caller has to supply
        // "landuse1", "landuse2" and whatever else the method needs.
        multilayer_.assign(2, multilayer_landuse_entry{});
        multilayer_[0].code = 1;
        multilayer_[1].code = 7;
        multilayer_[1].layerCount = 2;
        multilayer_[1].k_extinct = 0.5;
        multilayer_[1].LAI_scale = 8;
        setup_.multilayerTable = multilayer_.data();
        AddGrid("landuse", 1.0);
    }

    // Member rather than local, since setup_ holds a raw pointer to its data: the table must
    // outlive the module and must not be reallocated while the module is in use.
    std::vector<multilayer_landuse_entry> multilayer_;
};

// ---------------------------------------------------------------------------
// section

TEST_F(EtModule, SwitchedOffReadsNothingAndRegistersNothing)
{
    // Flow control 0 ends the reading, so neither the unreadable line nor the absence of all input
    // grids may cause an error. The start value -1 of the error variable shows that the
    // constructor itself sets it to 0.
    WriteControl("[evapotranspiration]\n0\n1440\ngarbage that is never read\n");
    int error = -1;
    verdunstungsmodellklasse et(&error, setup_);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(et.IsActive(), 0);
    // Index 0 means "not found", as the search starts at 1. With no grids registered, the four
    // step calls below must return before they touch one.
    EXPECT_EQ(IndexOf("pot_transpiration0"), 0);
    et.PotentialET(StepDate{12, 1, 6, 2005});
    et.SnowEvaporation(StepDate{12, 1, 6, 2005});
    et.BeginRealET(StepDate{12, 1, 6, 2005});
    et.TotalEvapotranspiration(StepDate{12, 1, 6, 2005});
    EXPECT_FALSE(Logged("pot. evaptranspir."));
}

// The order of the preparations matters: the layer grids and the multilayer table come before
// Make(), which takes the layer count from them and from it derives the grid names, file names and
// statistics of each layer.
TEST_F(EtModule, ReadsEveryValueAndDerivesTheLayerNames)
{
    AddPenmanInputs(2);
    UseTwoLayers();
    AddGrid("sunshine_duration", 0.5);
    EtSection section;
    // The statistics code 2001 replaces the default 0 for the real transpiration, whose tables and
    // files per layer are checked further down. Value 30 becomes an empty line to test the
    // defaults.
    section.Set(8, "etr.asc").Set(10, "etr.sta 2001").Set(30, "");
    auto et = Make(section);
    const auto& s = et->SectionSettings();
    EXPECT_EQ(s.method, 1);
    EXPECT_DOUBLE_EQ(s.pec[1], 0.1);
    EXPECT_DOUBLE_EQ(s.pec[12], 1.2);
    // The monthly arrays hold 14 entries: 1 .. 12 are the months, while 0 and 13 repeat December
    // and January. Interpolating between neighbouring months thus needs no special case at the
    // turn of the year.
    EXPECT_DOUBLE_EQ(s.pec[0], 1.2);   // December before January
    EXPECT_DOUBLE_EQ(s.pec[13], 0.1);  // January after December
    EXPECT_DOUBLE_EQ(s.fh[5], 0.3);
    EXPECT_DOUBLE_EQ(s.fk, 0.8);
    // The threshold is where the cubic 0.072 - 0.808 x + 1.749 x^2 - 0.239 x^3 has its minimum,
    // not where it is zero: the slope -0.808 + 3.498 x - 0.717 x^2 vanishes at x = 0.2431, while
    // the zeros lie near 0.12 and 0.37.
    EXPECT_NEAR(s.sunshineThreshold, 0.2431029169, 1e-9);
    EXPECT_DOUBLE_EQ(s.tau0, 0.7);
    EXPECT_DOUBLE_EQ(s.heightScale, 1000.0);
    EXPECT_DOUBLE_EQ(s.amplitude[13], 10.0);
    // The section gives the day share 0.6; the night share is the rest, 1 - 0.6.
    EXPECT_DOUBLE_EQ(s.nightFraction, 0.4);
    // an empty last line: the cloudiness statistics keep their defaults
    EXPECT_EQ(s.cloudinessStat, "cloudiness");
    EXPECT_EQ(s.cloudinessStatCode, 0);

    EXPECT_EQ(et->LayerCount(), 2);
    // Layers 1 and 2 get their number put into the configured name, while layer 0, the total over
    // the layers, keeps the name unchanged. The corrected radiation has no name line in the
    // section and so uses a fixed one.
    EXPECT_EQ(store_[static_cast<std::size_t>(IndexOf("real_transpiration2"))].fileName, "etr_Layer_2.asc");
    EXPECT_EQ(store_[static_cast<std::size_t>(IndexOf("pot_transpiration0"))].fileName, "etp.asc");
    EXPECT_EQ(store_[static_cast<std::size_t>(IndexOf("AspectCorrectedGlobalRadiation"))].fileName,
              "correctedradiation");
    // the statistics of each layer are derived the same way
    ASSERT_NE(et->RealTranspirationStatistics(2).Table(), nullptr);
    EXPECT_EQ(et->RealTranspirationStatistics(2).Table()->FileName(), dir_ + "etr_Layer_2.sta");
    EXPECT_TRUE(torvi_test::FileExists(dir_ + "etr_Layer_1.sta"));

    // three grids per layer at consecutive indices, then the six single grids
    const int first = IndexOf("pot_transpiration0");
    EXPECT_EQ(IndexOf("real_transpiration0"), first + 1);
    EXPECT_EQ(IndexOf("potential_InterceptionEvap0"), first + 2);
    EXPECT_EQ(IndexOf("pot_transpiration1"), first + 3);
    // Layers 0, 1 and 2 take 3 * 3 = 9 indices, so the single grids begin at first + 9, and
    // "SSDTemp" as the sixth of them sits 5 further on. Code that addresses these grids by offset
    // relies on this order.
    EXPECT_EQ(IndexOf("SSDTemp"), first + 9 + 5);
    // 0.5 is the start value of the sunshine store, used by night steps that come before any
    // daylight step.
    EXPECT_DOUBLE_EQ(Grid("SSDTemp")[1][1], 0.5);
    EXPECT_DOUBLE_EQ(Grid("SSDTemp")[3][5], -9999.0);  // outside the catchment
}

// The layer goes in front of the last dot only, so "etp.v1.asc" keeps "v1" in its stem. Without a
// dot it is appended, and layer 0 returns the name as it is.
TEST_F(EtModule, LayerNameWithoutDotGetsTheLayerAtTheEnd)
{
    EXPECT_EQ(surface::LayerFileName("etp", 3), "etp_Layer_3");
    EXPECT_EQ(surface::LayerFileName("out/etp.v1.asc", 1), "out/etp.v1_Layer_1.asc");
    EXPECT_EQ(surface::LayerFileName("etp.asc", 0), "etp.asc");
}

// Each case spoils one value of an otherwise valid section. Code 45 stands for incomplete monthly
// lines, 17 for values that are missing or not numeric, and 10 for the day/night line and for
// numbers that can be read but break a rule.
TEST_F(EtModule, SectionErrorsStopTheSetUpWithTheirCodes)
{
    struct Case
    {
        const char* what;
        std::function<void(EtSection&)> edit;
        int code;
        const char* message;
    };
    // The bad diffuse fractions 0.04 and 0.6 come with other coefficients that still sum to 1, so
    // only the range rule can fail; the 0.98 case keeps a valid first coefficient for the same
    // reason. For the sunshine relation, 0.5 + x = 0 has its root at -0.5, outside 0 .. 1, and 0.5
    // alone has no slope at all.
    const Case cases[] = {
        {"eleven PEC values", [](EtSection& s) { s.Set(2, "1 2 3 4 5 6 7 8 9 10 11 x"); }, 45,
         "12 (monthly) values for the PEC-parameter"},
        {"a comment after the PEC values",
         [](EtSection& s) { s.Set(2, "1 2 3 4 5 6 7 8 9 10 11 12  Hamon"); }, 45,
         "12 (monthly) values for the fh-parameter"},
        {"no coast factor", [](EtSection& s) { s.Set(4, "none"); }, 17,
         "error in control file, fk - Coastfactor (WENDLING) for[evapotranspiration]; evapotranspirationnot "
         "found!"},
        {"statistics line without code", [](EtSection& s) { s.Set(7, "etp.sta"); }, 17,
         "Name of ETP-stat.file for [evapotranspiration]"},
        {"three radiation coefficients", [](EtSection& s) { s.Set(24, "0.2 0.3 0.5 x"); }, 17,
         "coefficients c0 .. c3 of the global radiation model"},
        {"eleven amplitudes", [](EtSection& s) { s.Set(28, "1 1 1 1 1 1 1 1 1 1 1 x"); }, 17,
         "daily temperature amplitudes"},
        {"section ends before the transmissivity", [](EtSection& s) { s.Cut(26); }, 17,
         "atmospheric transmissivity"},
        {"one number for the day/night split", [](EtSection& s) { s.Set(29, "0.6 x"); }, 10,
         "error reading fraction for temperature amplitude for day/night\nor the annual variability\n"},
        {"day fraction above 1", [](EtSection& s) { s.Set(29, "1.5 0"); }, 10,
         "error in control file, amplitude_fraction_day, the day share of the temperature amplitude in "
         "[evapotranspiration]: 1.5 is outside 0 .. 1"},
        {"diffuse fraction 0.04", [](EtSection& s) { s.Set(24, "0.04 0.3 0.3 0.36"); }, 10,
         "fraction of diffuse radiation is too small: 0.04 (should be 0.05 ... 0.5)"},
        {"diffuse fraction 0.6", [](EtSection& s) { s.Set(24, "0.6 0.2 0.1 0.1"); }, 10,
         "fraction of diffuse radiation is too large: 0.6"},
        {"coefficients summing to 0.98", [](EtSection& s) { s.Set(24, "0.2 0.3 0.3 0.18"); }, 10,
         "muessen in ihrer Summe 1 ergeben\n derzeitige Summe: 0.2 + 0.3 + 0.3 + 0.18 = 0.98"},
        {"sunshine root -0.5", [](EtSection& s) { s.Set(25, "0.5 1 0 0"); }, 10,
         "No null point (root) was found between 0 and 1!\nCS[0]=0.5, CS[1]=1, CS[2]=0, CS[3]=0"},
        {"no sunshine relation", [](EtSection& s) { s.Set(25, "0.5 0 0 0"); }, 10,
         "There must be at minimum a linear relationship"},
    };
    // The grids are complete for method 1, so that no case can stop early with code 46 for a
    // missing input.
    AddPenmanInputs();
    AddGrid("sunshine_duration", 0.5);
    for (const Case& c : cases)
    {
        EtSection section;
        c.edit(section);
        // Without clearing, a message left by an earlier case could satisfy the check of this one.
        ClearScreen();
        int error = 0;
        // The code has to arrive both ways: as the exception caught by CodeOf() and in the error
        // variable, which must therefore be written before the throw.
        EXPECT_EQ(CodeOf([&] { Make(section, &error); }), c.code) << c.what;
        EXPECT_EQ(error, c.code) << c.what;
        EXPECT_TRUE(Logged(c.message)) << c.what << "\n" << Screen();
    }
}

// Two different outcomes: more than one vegetation layer stops the set-up with 44, whereas a step
// shorter than a day is only reported and the module is still built.
TEST_F(EtModule, SingleLayerMethodsNeedOneLayerAndWarnBelowADay)
{
    AddGrid("temperature", 10.0);
    AddGrid("landuse1", 1.0);
    AddGrid("landuse2", 1.0);
    UseTwoLayers();
    EtSection section;
    // An unreadable PEC line alone would give 45, so receiving 44 proves that the layer check runs
    // first.
    section.Method(2).Set(2, "broken");  // the check comes before PEC is read
    EXPECT_EQ(CodeOf([&] { Make(section); }), 44);
    EXPECT_TRUE(
        Logged("only possible\nfor unlayered Vegetation. Actual parameters: method: 2, number of layers: 2"));

    // Without the table the vegetation counts as one layer, even though "landuse" and "landuse2"
    // are still registered. The fresh section below also removes the broken PEC line.
    setup_.multilayerTable = nullptr;
    ClearScreen();
    AddGrid("albedo", 0.2);
    AddGrid("global_radiation", 100.0);
    section = EtSection();
    section.Method(3);
    auto et = Make(section);
    EXPECT_TRUE(Logged("\n---------------------- error in evapotranspiration model"));
    EXPECT_TRUE(Logged("actual parameters: method: 3, timestep: 60 minutes"));
}

// Adding the sunshine grid satisfies the radiation check, which moves the failure of method 1 on
// to the humidity check. Both share code 46, so only the message tells them apart.
TEST_F(EtModule, MissingRadiationOrHumidityStopsWith46)
{
    AddGrid("temperature", 10.0);
    AddGrid("landuse1", 1.0);
    EtSection section;
    section.Method(3);
    EXPECT_EQ(CodeOf([&] { Make(section); }), 46);
    EXPECT_TRUE(Logged("erlative sunshine duration (SSD, in 1/1)  or global radiation"));

    AddGrid("sunshine_duration", 0.5);
    section.Method(1);
    ClearScreen();
    EXPECT_EQ(CodeOf([&] { Make(section); }), 46);
    EXPECT_TRUE(Logged("vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1)."));

    // Hamon needs neither radiation nor humidity; Wendling no humidity
    section.Method(2);
    // CodeOf() yields 0 when nothing is thrown.
    EXPECT_EQ(CodeOf([&] { Make(section); }), 0);
}

// ---------------------------------------------------------------------------
// potential step

TEST_F(EtModule, HamonOnADailyStep)
{
    AddGrid("temperature", 10.0);
    AddGrid("landuse1", 1.0);
    setup_.shiftMinutes = 0;
    EtSection section;
    section.Method(2).Step(1440);
    auto et = Make(section);
    et->PotentialET(StepDate{24, 1, 3, 2005});
    // February has 0.2 and March 0.3. On the first day of March the interpolation is still on its
    // way to the March value: 0.2 + 0.1 * 16 / 30 = 0.2533.
    const double pec = 0.2 + (0.3 - 0.2) * 16.0 / 30.0;  // 1 March: 16/30 from February to March
    // The daylight share is taken from the module, so this comparison tests the formula and its
    // inputs but not the day length itself; the lower bound of 0.3 that follows is a rough check
    // of that.
    const double expected = evap::HamonEvapotranspiration(10.0, pec, et->daylightFraction, 1440.0);
    EXPECT_GT(et->daylightFraction, 0.3);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
        {
            if (Outside(r, c))
            {
                EXPECT_DOUBLE_EQ(Grid("pot_transpiration0")[r][c], -9999.0);
                continue;
            }
            EXPECT_NEAR(Grid("pot_transpiration0")[r][c], expected, 1e-12);
            // With one layer and a method that yields no separate soil evaporation, the total
            // equals layer 1. Penman-Monteith differs: there the total also contains the potential
            // evaporation.
            EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[r][c], Grid("pot_transpiration0")[r][c]);
            EXPECT_DOUBLE_EQ(Grid("potential_InterceptionEvap0")[r][c], Grid("pot_transpiration0")[r][c]);
            // no radiation for Hamon
            EXPECT_DOUBLE_EQ(Grid("AspectCorrectedGlobalRadiation")[r][c], 0.0);
            // Neutral value written when the method works without radiation, so readers of the
            // cloudiness grid still find a number.
            EXPECT_DOUBLE_EQ(Grid("cloudiness")[r][c], 0.5);
        }
    EXPECT_TRUE(Logged("pot. evaptranspir. 1.3.2005 24. h (time of meteo data)"));
}

// The demand follows the saturation deficit 1 - humidity. At 1.2 it would be -0.2 and the result
// negative, hence the clamp at 0.
TEST_F(EtModule, HaudeClampsAHumiditySurplusAtZero)
{
    AddGrid("temperature_14", 20.0);
    AddGrid("landuse1", 1.0);
    double** h = AddGrid("air_humidity_14", 0.6);
    h[1][1] = 1.2;
    EtSection section;
    section.Method(4).Step(1440);
    auto et = Make(section);
    et->PotentialET(StepDate{24, 10, 7, 2005});
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration0")[1][1], 0.0);
    // 0.3 is the July value of the fh line and 0.4 the deficit 1 - 0.6. The result is also limited
    // to 7 from above.
    EXPECT_NEAR(Grid("pot_transpiration0")[1][2],
                std::min(7.0, 0.3 * evap::HaudeSaturationPressure(20.0) * 0.4), 1e-12);
}

// With both grids given nothing has to be derived from the clear-sky radiation, which is why the
// number of solar sub-intervals stays 0.
TEST_F(EtModule, RadiationAndSunshineTogetherNeedNoSolarGeometry)
{
    AddPenmanInputs();
    AddGrid("global_radiation", 400.0);
    AddGrid("sunshine_duration", 0.5);
    double** f = AddGrid("radiation_correction_factor", 1.5);
    auto et = Make(EtSection());
    // The correction factors are handed over separately after the set-up; adding the grid alone is
    // not what this test relies on.
    et->SetRadiationCorrection(f);
    et->PotentialET(StepDate{12, 21, 6, 2005});
    EXPECT_EQ(et->SunAndDay().subIntervals, 0);
    // R = G (1 + (1 - c0) s (f - 1)), written back into the radiation grid
    const double r = 400.0 * (1.0 + 0.8 * 0.5 * 0.5);
    EXPECT_NEAR(Grid("AspectCorrectedGlobalRadiation")[1][1], r, 1e-9);
    EXPECT_NEAR(Grid("global_radiation")[1][1], r, 1e-9);
    // The radiation ratio is the cubic of the section evaluated at s = 0.5: 0.2 + 0.15 + 0.075 +
    // 0.025 = 0.45.
    const double b = 0.2 + 0.3 * 0.5 + 0.3 * 0.25 + 0.2 * 0.125;
    EXPECT_NEAR(Grid("cloudiness")[1][1], evap::Cloudiness(b), 1e-12);
    EXPECT_GT(Grid("pot_transpiration1")[1][1], 0.0);
    EXPECT_NEAR(Grid("pot_transpiration0")[1][1],
                Grid("pot_transpiration1")[1][1] + Grid("potential_evaporation")[1][1], 1e-12);
}

// With sunshine missing the chain runs the other way: solar position, clear-sky radiation, ratio B
// of measured to clear-sky radiation, then s from B. The test repeats it with the evap functions,
// using the module's own sun position and transmissivity.
TEST_F(EtModule, RadiationOnlyAtNoonDerivesRatioAndSunshine)
{
    AddPenmanInputs();
    double** g = AddGrid("global_radiation", 300.0);
    g[1][2] = 0.0;  // overcast: B = 0 gives s = 0
    auto et = Make(EtSection());
    et->PotentialET(StepDate{12, 21, 6, 2005});
    ASSERT_EQ(et->SunAndDay().subIntervals, 1);
    EXPECT_NEAR(et->SunAndDay().subIntervalHours, 1.0, 1e-12);
    // the clear-sky radiation of the step from the sun in its middle
    const double p = evap::PressureFromElevation(0.0, 15.0);
    const double clear =
        evap::ClearSkyRadiation(et->SunAndDay().cosZenith.data(), 1, 1.0, et->SunAndDay().transmissivity, p);
    const double b = evap::RadiationRatio(300.0, clear);
    const double s =
        evap::SunshineFromRatio(et->SectionSettings().cs, et->SectionSettings().sunshineThreshold, b);
    EXPECT_GT(s, 0.0);
    EXPECT_NEAR(Grid("cloudiness")[1][1], evap::Cloudiness(b), 1e-12);
    // The store held 0.5 after the set-up; the first daylight step resets it before adding,
    // otherwise 0.5 + s would be found here.
    EXPECT_NEAR(Grid("SSDTemp")[1][1], s, 1e-12);  // a new day started at 0
    EXPECT_NEAR(Grid("cloudiness")[1][2], 0.997, 1e-12);
    EXPECT_DOUBLE_EQ(Grid("SSDTemp")[1][2], 0.0);
    // No correction factors were set, so the radiation passes through unchanged.
    EXPECT_DOUBLE_EQ(Grid("AspectCorrectedGlobalRadiation")[1][1], 300.0);
}

// The local hour of the solar geometry is the truncated sum of the step's
// hour and the time shift: with -3.5 hours, 12 h of data time is 8 h (as
// with -4 hours), not 12 - 3 = 9 h.
TEST_F(EtModule, HalfHourTimeShiftGivesTheTruncatedLocalHour)
{
    AddPenmanInputs();
    AddGrid("global_radiation", 300.0);
    std::vector<double> sun;
    // Each shift needs its own module, as setup_ has to be changed before the set-up.
    for (double shift : {-3.5, -4.0, -3.0})
    {
        setup_.localTimeShift = shift;
        auto et = Make(EtSection());
        et->PotentialET(StepDate{12, 21, 6, 2005});
        ASSERT_EQ(et->SunAndDay().subIntervals, 1);
        // The solar arrays count sub-intervals from 1, so this is the only one of the hourly step.
        sun.push_back(et->SunAndDay().cosZenith[1]);
    }
    EXPECT_DOUBLE_EQ(sun[0], sun[1]);
    // Guards the comparison above: if the sun's position did not react to the shift at all, the
    // first two values would be equal for the wrong reason.
    EXPECT_GT(std::fabs(sun[0] - sun[2]), 0.01);
}

// The limit is 1260 times the daylight share of the step, so 5000 is cut even though no correction
// factor has been set. A step that is only partly in daylight gets a proportionally lower limit.
TEST_F(EtModule, CorrectedRadiationIsCappedPerDaylightHour)
{
    AddPenmanInputs();
    AddGrid("global_radiation", 5000.0);
    AddGrid("sunshine_duration", 1.0);
    auto et = Make(EtSection());
    et->PotentialET(StepDate{12, 21, 6, 2005});
    EXPECT_NEAR(Grid("AspectCorrectedGlobalRadiation")[1][1], 1260.0 * et->daylightFraction, 1e-9);
}

// "SSDTemp" has two meanings over the day. During daylight it holds the running sum of s; the
// first night step divides by the number of day steps, and the mean then serves until the next
// morning.
TEST_F(EtModule, SunshineOfTheDayServesTheNightSteps)
{
    AddPenmanInputs();
    AddGrid("global_radiation", 300.0);
    AddGrid("sunshine_duration", 0.5);
    auto et = Make(EtSection());
    // before the first daylight step the night uses the start value
    et->PotentialET(StepDate{2, 21, 3, 2005});
    EXPECT_EQ(et->nightFlag, 1);
    EXPECT_DOUBLE_EQ(Grid("SSDTemp")[1][1], 0.5);
    int daySteps = 0;
    for (int h = 3; h <= 23; ++h)
    {
        et->PotentialET(StepDate{h, 21, 3, 2005});
        // Steps with at most 0.05 daylight do not count as day steps. The test counts with the
        // same limit, since the sum at 14 h and the mean in the evening depend on it.
        if (et->daylightFraction > 0.05) ++daySteps;
        if (h == 14)
        {
            EXPECT_NEAR(Grid("SSDTemp")[1][1], 0.5 * daySteps, 1e-12);
        }
    }
    EXPECT_GT(daySteps, 8);
    EXPECT_FALSE(et->SunAndDay().sunshineDayStarted);
    // More than 8 steps of 0.5 add up to over 4, so finding 0.5 shows that the sum was divided.
    EXPECT_NEAR(Grid("SSDTemp")[1][1], 0.5, 1e-12);  // the mean of the day steps
}

// The split overwrites both temperature input grids, so they must be filled anew before another
// daily step; otherwise the shift would be applied on top of the last one.
TEST_F(EtModule, DailyStepSplitsTheTemperatureIntoDayAndNight)
{
    AddPenmanInputs();
    AddGrid("temperature_night", 8.0);
    AddGrid("global_radiation", 3000.0);
    AddGrid("sunshine_duration", 0.0);
    EtSection section;
    // 0.5 is still within the allowed range for c0, and the coefficients sum to 1, so the section
    // passes its checks while B becomes a round number.
    section.Step(1440).Set(24, "0.5 0.5 0 0");  // B = 0.5 at s = 0
    auto et = Make(section);
    et->PotentialET(StepDate{24, 15, 6, 2005});
    EXPECT_DOUBLE_EQ(et->SunAndDay().amplitudeOfDay, 10.0);
    // dT = 0.5 * 10 = 5 K: the day warms by 0.6 dT, the night cools by 0.4 dT
    EXPECT_NEAR(Grid("temperature")[1][1], 18.0, 1e-12);
    EXPECT_NEAR(Grid("temperature_night")[1][1], 6.0, 1e-12);
    EXPECT_DOUBLE_EQ(Grid("temperature")[3][5], -9999.0);  // outside the catchment: untouched
}

// Both layers have the same leaf area and resistances, so a higher value for layer 1 can only come
// from its position: it takes its share of the energy first.
TEST_F(EtModule, TwoLayersShareTheEnergyAndTheLowerGetsTheSoilEvaporation)
{
    AddPenmanInputs(2);
    UseTwoLayers();
    AddGrid("global_radiation", 400.0);
    AddGrid("sunshine_duration", 0.6);
    // Nodata in the leaf area and land use removes layer 2 from this cell only, although the
    // module still has two layers. The soil there lies under one canopy instead of two and
    // evaporates more.
    Grid("leaf_area_index2")[1][2] = -9999.0;  // layer 1 is the lowest there
    Grid("landuse2")[1][2] = -9999.0;
    auto et = Make(EtSection());
    et->PotentialET(StepDate{12, 21, 6, 2005});
    const double et1 = Grid("pot_transpiration1")[1][1];
    const double et2 = Grid("pot_transpiration2")[1][1];
    const double es = Grid("potential_evaporation")[1][1];
    EXPECT_GT(et1, et2);
    EXPECT_GT(es, 0.0);
    EXPECT_NEAR(Grid("pot_transpiration0")[1][1], et1 + et2 + es, 1e-12);
    // Unlike the transpiration total, the interception total has no soil part.
    EXPECT_NEAR(Grid("potential_InterceptionEvap0")[1][1],
                Grid("potential_InterceptionEvap1")[1][1] + Grid("potential_InterceptionEvap2")[1][1], 1e-12);
    // one layer only: no transpiration of layer 2, the soil under layer 1
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration2")[1][2], 0.0);
    EXPECT_GT(Grid("potential_evaporation")[1][2], es);
    EXPECT_NEAR(Grid("pot_transpiration0")[1][2],
                Grid("pot_transpiration1")[1][2] + Grid("potential_evaporation")[1][2], 1e-12);
}

// Code 5 marks the lake and 0 a land cell. Open-water evaporation is stored as transpiration of
// layer 1, while interception and soil evaporation are set to 0 so that the cell is not counted
// twice.
TEST_F(EtModule, LakeCellEvaporatesAsOpenWater)
{
    AddPenmanInputs();
    AddGrid("global_radiation", 400.0);
    AddGrid("sunshine_duration", 0.6);
    double** lake = AddGrid("lake_codes", 0.0);
    lake[2][2] = 5.0;
    AddGrid("ponding_storage", 10.0);
    auto et = Make(EtSection());
    // The control file is rewritten with the lake section behind the first one. ReadLakeModel()
    // must run after the set-up and before the step, since it switches the lake treatment on.
    WriteControl(EtSection().Text() + "[lake_model]\n1\n1\n0.08\n0.001\n");
    et->ReadLakeModel("[lake_model]");
    EXPECT_EQ(et->LakeFlowControl(), 1);
    et->PotentialET(StepDate{12, 21, 6, 2005});
    EXPECT_DOUBLE_EQ(Grid("potential_InterceptionEvap1")[2][2], 0.0);
    EXPECT_DOUBLE_EQ(Grid("potential_evaporation")[2][2], 0.0);
    EXPECT_GT(Grid("pot_transpiration1")[2][2], Grid("pot_transpiration1")[1][1]);
}

// Without a lake grid the model is only switched off with a message. Once that grid exists, a
// missing ponding grid (28) or an unknown initialization method (211) stops the run.
TEST_F(EtModule, LakeSectionErrors)
{
    AddGrid("temperature", 10.0);
    AddGrid("landuse1", 1.0);
    EtSection section;
    section.Method(2);
    auto et = Make(section);
    et->ReadLakeModel("[lake_model]");
    EXPECT_TRUE(Logged("no LAKE-grid was found in evapotranspiration\nLake modelling is switched off"));

    AddGrid("lake_codes", 1.0);
    WriteControl(section.Text() + "[lake_model]\n1\n1\n0.08\n0.001\n");
    EXPECT_EQ(CodeOf([&] { et->ReadLakeModel("[lake_model]"); }), 28);
    EXPECT_TRUE(Logged("LAKE-grid was found, but no POND-Grid."));

    // This label is accepted as the ponding grid too, so the check for 28 is passed and the
    // initialization method 3 is what fails.
    AddGrid("ponding_storage_top", 1.0);
    WriteControl(section.Text() + "[lake_model]\n1\n3\n0.08\n0.001\n");
    EXPECT_EQ(CodeOf([&] { et->ReadLakeModel("[lake_model]"); }), 211);
    EXPECT_TRUE(Logged("Error in initialization method for [lake_model].\nAllowed values are 1"));
}

TEST_F(EtModule, ResultsDoNotDependOnTheThreadCount)
{
    AddPenmanInputs();
    double** g = AddGrid("global_radiation", 300.0);
    double** t = Grid("temperature");
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
        {
            // Every cell gets its own values, so that mixed-up cells or variables shared between
            // threads would show. Cells outside the catchment are filled as well.
            g[r][c] = 100.0 * r + 10.0 * c;
            t[r][c] = 5.0 + r + 0.5 * c;
        }
    auto et = Make(EtSection());
    // The thread number applies to the whole process; it is restored at the end so that later
    // tests are not affected.
    const int saved = omp_get_max_threads();
    std::vector<double> first;
    for (int threads : {1, 4})
    {
        omp_set_num_threads(threads);
        et->PotentialET(StepDate{11, 21, 6, 2005});
        std::vector<double> values;
        // "SSDTemp" is not among the compared grids: it accumulates over daylight steps, so the
        // second call would differ from the first whatever the thread count.
        for (const char* label : {"pot_transpiration0", "potential_evaporation", "cloudiness"})
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) values.push_back(Grid(label)[r][c]);
        if (first.empty())
            first = values;
        else
            EXPECT_EQ(values, first);
    }
    omp_set_num_threads(saved);
}

TEST_F(EtModule, PotentialGridsAreWrittenWithTheirWriteCode)
{
    AddPenmanInputs();
    AddGrid("global_radiation", 300.0);
    AddGrid("sunshine_duration", 0.5);
    EtSection section;
    // Value 6 is the write code of the potential transpiration; the total and the layer grids
    // share it. The general switch for ASCII grids has to be on as well, and before the set-up.
    section.Set(6, "1");
    setup_.writeAsciiGrids = true;
    auto et = Make(section);
    et->PotentialET(StepDate{12, 21, 6, 2005});
    EXPECT_TRUE(torvi_test::FileExists(dir_ + "etp.asc"));
    EXPECT_TRUE(torvi_test::FileExists(dir_ + "etp_Layer_1.asc"));
}

// ---------------------------------------------------------------------------
// snow evaporation

class EtSnow : public EtModule
{
protected:
    // Unlike EtReal, the module is not made here: a test may first have to add glacier grids,
    // which are looked up only at set-up.
    void SetUp() override
    {
        AddGrid("temperature", 10.0);
        AddGrid("landuse1", 1.0);
        snow_ = AddGrid("solid_snow", 2.0);
    }
    // The module, made once the test has added its grids.
    void Build()
    {
        EtSection section;
        section.Method(2);
        et_ = Make(section);
        et_->SetSolidSnowStorage(snow_);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
            {
                // Replaces a real potential step by round numbers that agree with each other: 1.5
                // transpiration + 1.0 soil evaporation = 2.5 in total.
                Grid("pot_transpiration1")[r][c] = 1.5;
                Grid("pot_transpiration0")[r][c] = 2.5;
                Grid("potential_evaporation")[r][c] = 1.0;
            }
    }
    std::unique_ptr<verdunstungsmodellklasse> et_;
    double** snow_ = nullptr;
};

// The 2.0 of snow first covers the transpiration of 1.5; the remaining 0.5 covers half of the soil
// evaporation, leaving 0.5 of demand and no snow. The total stays at 2.5 because the demand was
// only moved to the snow.
TEST_F(EtSnow, TheSnowPackServesTheDemandFirst)
{
    Build();
    snow_[1][2] = 0.0;
    et_->SetSnowMethod(1);
    et_->SnowEvaporation(StepDate{12, 1, 2, 2005});
    EXPECT_DOUBLE_EQ(Grid("snow_evaporation")[1][1], 2.0);
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[1][1], 0.0);
    EXPECT_DOUBLE_EQ(Grid("potential_evaporation")[1][1], 0.5);
    EXPECT_DOUBLE_EQ(snow_[1][1], 0.0);
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration0")[1][1], 2.5);
    // no snow: nothing changes
    EXPECT_DOUBLE_EQ(Grid("snow_evaporation")[1][2], 0.0);
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[1][2], 1.5);
    EXPECT_TRUE(Logged("    snow_evaporation 1.2.2005 12. h"));
}

// Here the demand of 2.5 is cancelled without being booked: neither the snow store nor the snow
// evaporation changes in this step.
TEST_F(EtSnow, EnergyBalanceMethodsOnlySuppressTheDemandUnderSnow)
{
    Build();
    et_->SetSnowMethod(6);
    et_->SnowEvaporation(StepDate{12, 1, 2, 2005});
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[1][1], 0.0);
    EXPECT_DOUBLE_EQ(Grid("potential_evaporation")[1][1], 0.0);
    EXPECT_DOUBLE_EQ(Grid("snow_evaporation")[1][1], 0.0);
    EXPECT_DOUBLE_EQ(snow_[1][1], 2.0);
}

// At a glacier share of 1 the whole demand of 2.5 goes to the glacier's own snow, 3.0 - 2.5 = 0.5.
// The cell's ordinary snow and its potential grids must stay untouched.
TEST_F(EtSnow, FullyGlaciatedCellServesOnlyTheGlacierSnow)
{
    double** g = AddGrid("GlacierizedCells", 0.0);
    g[2][2] = 1.0;
    AddGrid("SnowEvaporation_onGlacier", 0.0);
    AddGrid("TotalSnowStorage_onGlacier", 3.0);
    double** glacierSnow = AddGrid("SolidSnowStorage_onGlacier", 3.0);
    Build();  // the glacier grid is looked up at set-up
    et_->SetSnowMethod(1);
    et_->SnowEvaporation(StepDate{12, 1, 2, 2005});
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[2][2], 1.5);
    EXPECT_DOUBLE_EQ(Grid("potential_evaporation")[2][2], 1.0);
    EXPECT_DOUBLE_EQ(snow_[2][2], 2.0);
    EXPECT_DOUBLE_EQ(Grid("SnowEvaporation_onGlacier")[2][2], 2.5);
    EXPECT_DOUBLE_EQ(glacierSnow[2][2], 0.5);
}

// A null snow grid is the sign that no snow model runs; the step then returns before it logs
// anything.
TEST_F(EtSnow, WithoutTheSnowModelNothingHappens)
{
    Build();
    et_->SetSolidSnowStorage(nullptr);
    et_->SnowEvaporation(StepDate{12, 1, 2, 2005});
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[1][1], 1.5);
    EXPECT_FALSE(Logged("snow_evaporation 1.2.2005"));
}

// ---------------------------------------------------------------------------
// real evapotranspiration

class EtReal : public EtModule
{
protected:
    void SetUp() override
    {
        AddGrid("temperature", 10.0);
        AddGrid("landuse1", 1.0);
        soil_ = AddGrid("soil_storage", 0.3);
        capacity_ = AddGrid("available_soil_moisture", 100.0);
        EtSection section;
        section.Method(2);
        et_ = Make(section);
        // The soil grids are linked in a call of their own after the set-up; RealET() needs
        // storage and capacity from here.
        et_->LinkSoilGrids();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
            {
                // Chosen so that layer 1 and the soil compete for the same storage. The real grids
                // start at 0, so any value found later was written by the step.
                Grid("pot_transpiration1")[r][c] = 2.0;
                Grid("potential_evaporation")[r][c] = 1.0;
                Grid("real_transpiration1")[r][c] = 0.0;
                Grid("real_evaporation")[r][c] = 0.0;
                Grid("snow_evaporation")[r][c] = 0.0;
            }
    }
    std::unique_ptr<verdunstungsmodellklasse> et_;
    double** soil_ = nullptr;
    double** capacity_ = nullptr;
};

TEST_F(EtReal, TranspirationFallsBelowSixtyPercentStorage)
{
    soil_[1][2] = 0.005;
    // The reduced demand is 240 * 0.005 / 0.6 = 2, but the soil holds only 0.005 * 100 = 0.5.
    // Transpiration is served before evaporation, which therefore finds nothing left.
    Grid("pot_transpiration1")[1][2] = 240.0;  // 2 mm after the factor 0.005 / 0.6
    capacity_[2][2] = 0.0;                     // no capacity: nothing is taken from the soil
    et_->RealET(StepDate{12, 1, 6, 2005});
    // SB 0.3: A = 2 * 0.3 / 0.6 = 1 mm, SB 0.29; then Es = 1 mm, SB 0.28
    EXPECT_NEAR(Grid("real_transpiration1")[1][1], 1.0, 1e-12);
    EXPECT_NEAR(Grid("real_evaporation")[1][1], 1.0, 1e-12);
    EXPECT_NEAR(soil_[1][1], 0.28, 1e-12);
    EXPECT_NEAR(Grid("real_transpiration0")[1][1], 2.0, 1e-12);
    // SB 0.005: the withdrawal is limited to the 0.5 mm left
    EXPECT_NEAR(Grid("real_transpiration1")[1][2], 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(soil_[1][2], 0.0);
    EXPECT_DOUBLE_EQ(Grid("real_evaporation")[1][2], 0.0);
    EXPECT_DOUBLE_EQ(Grid("real_transpiration0")[2][2], 0.0);
    EXPECT_DOUBLE_EQ(soil_[2][2], 0.3);
    EXPECT_DOUBLE_EQ(Grid("real_transpiration0")[3][5], -9999.0);
}

// The ponding water supplies the full 3.0, leaving 5.0 - 3.0 = 2.0, and the served demand is set
// to 0. The soil store is not touched, although the fixture also set a potential evaporation of
// 1.0 for this cell.
TEST_F(EtReal, LakeCellDrawsOnThePondingWater)
{
    double** lake = AddGrid("lake_codes", -9999.0);
    lake[1][1] = 3.0;
    double** pond = AddGrid("ponding_storage", 0.0);
    pond[1][1] = 5.0;
    Grid("pot_transpiration1")[1][1] = 3.0;
    EtSection section;
    section.Method(2);
    WriteControl(section.Text() + "[lake_model]\n1\n2\n0.08\n0.001\n");
    et_->ReadLakeModel("[lake_model]");
    et_->RealET(StepDate{12, 1, 6, 2005});
    EXPECT_DOUBLE_EQ(Grid("real_transpiration1")[1][1], 3.0);
    EXPECT_DOUBLE_EQ(pond[1][1], 2.0);
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[1][1], 0.0);
    EXPECT_DOUBLE_EQ(Grid("real_evaporation")[1][1], 0.0);
    EXPECT_DOUBLE_EQ(soil_[1][1], 0.3);
}

// Two ways to the same total. Without an interception grid the soil model's sum is kept and only
// the snow part added, 1.25 + 0.5 = 1.75; with it the total is built anew from the parts, 1.875,
// and the old 1.75 is discarded.
TEST_F(EtReal, TotalWithoutInterceptionAddsTheSnowEvaporation)
{
    Grid("real_transpiration0")[1][1] = 1.25;  // written by the soil model
    Grid("snow_evaporation")[1][1] = 0.5;
    et_->BeginRealET(StepDate{12, 1, 6, 2005});
    et_->TotalEvapotranspiration(StepDate{12, 1, 6, 2005});
    EXPECT_DOUBLE_EQ(Grid("real_transpiration0")[1][1], 1.75);
    EXPECT_TRUE(Logged("real evapotranspir. 1.6.2005 12. h"));

    // with interception: the sum of the parts
    AddGrid("interception_evaporation0", 0.25);
    Grid("real_transpiration1")[1][1] = 1.0;
    Grid("real_evaporation")[1][1] = 0.125;
    et_->BeginRealET(StepDate{12, 2, 6, 2005});
    et_->TotalEvapotranspiration(StepDate{12, 2, 6, 2005});
    EXPECT_DOUBLE_EQ(Grid("real_transpiration0")[1][1], 0.25 + 0.5 + 0.125 + 1.0);
}
}  // namespace

namespace
{
// During SpinUp on response units only the master cells are computed; the
// other cells of a unit show the values of its master cell.
TEST_F(EtModule, RepresentedCellsTakeTheirMasterCellsValues)
{
    // Unit 1 covers everything but cell (2,2), and only its master cell (1,1) is warm. A cell such
    // as (3,1) would yield the lower value for 10 degrees if it were computed itself, so finding
    // the master's value there proves the copying.
    AddGrid("landuse1", 1.0);
    double** t = AddGrid("temperature", 10.0);
    t[1][1] = 20.0;
    double** units = AddGrid("HydrologicResponseUnits", 1.0);
    units[2][2] = 2.0;
    double** masters = AddGrid("MasterHydrologicResponseUnits", -9999.0);
    masters[1][1] = 1.0;
    masters[2][2] = 2.0;
    SpinUpTable table;
    // Units are numbered from 1, so entry 0 stays unused and two units need three entries.
    table.units.resize(3);
    table.units[1].row = 1;
    table.units[1].column = 1;
    table.units[2].row = 2;
    table.units[2].column = 2;
    setup_.spinUpMode = 1;
    // The module gets a pointer to this local table, which is declared before the module and
    // therefore outlives it.
    setup_.spinUpTable = &table;
    EtSection section;
    section.Method(2).Step(1440);
    auto et = Make(section);
    et->PotentialET(StepDate{24, 1, 7, 2005});
    const double master = Grid("pot_transpiration0")[1][1];
    EXPECT_GT(master, Grid("pot_transpiration0")[2][2]);
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration0")[3][1], master);  // unit 1, not computed itself
    EXPECT_DOUBLE_EQ(Grid("pot_transpiration1")[1][3], master);
}
}  // namespace
