// Precipitation correction: the wind factors of rain and snow, missing values,
// the conditions at a station, the corrected elevation regression, the choice
// of grid mode, the grid correction and the section's values.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/modelobj.h"
#include "meteo/meteoint.h"
#include "meteo/precipcorrection.h"
#include "meteo_test_helpers.h"
#include "module_fixture.h"
#include "testutil.h"

namespace precipcorrectiontest
{
using namespace precicorr;
using meteotest::Grid;

namespace
{
// Tg 0 degrees C; rain (0.02 u + 1.05), snow (0.1 u + 1.2).
Parameters Gauges()
{
    Parameters p;
    p.enabled = 1;
    p.threshold = 0.0;
    p.rainConstant = 1.05;
    p.rainSlope = 0.02;
    p.snowConstant = 1.2;
    p.snowSlope = 0.1;
    return p;
}

TEST(PrecipitationCorrection, FactorsOfRainAndSnow)
{
    const Parameters p = Gauges();
    struct Case
    {
        double t, u, factor;
    };
    const Case cases[] = {
        {5.0, 3.0, 1.11},   // rain
        {0.1, 0.0, 1.05},   // rain without wind: the constant alone
        {0.0, 3.0, 1.5},    // at the threshold: snow
        {-8.0, 0.0, 1.2},   // snow without wind
        {-8.0, 10.0, 2.2},  // snow in a storm
    };
    for (const Case& c : cases) EXPECT_NEAR(Factor(p, c.t, c.u), c.factor, 1e-12) << c.t << " " << c.u;
    EXPECT_NEAR(RainFactor(p, 3.0), 1.11, 1e-12);
}

TEST(PrecipitationCorrection, MissingValuesStayAsTheyAre)
{
    const Parameters p = Gauges();
    const double bound = 99.0;  // missing values are stored as -100
    EXPECT_EQ(Corrected(p, -100.0, 5.0, 3.0, bound), -100.0);
    EXPECT_EQ(CorrectedRain(p, -100.0, 3.0, bound), -100.0);
    EXPECT_NEAR(Corrected(p, 10.0, 5.0, 3.0, bound), 11.1, 1e-12);
    EXPECT_NEAR(Corrected(p, 10.0, 0.0, 3.0, bound), 15.0, 1e-12);
    EXPECT_NEAR(CorrectedRain(p, 10.0, 3.0, bound), 11.1, 1e-12);
    EXPECT_EQ(Corrected(p, 0.0, 5.0, 3.0, bound), 0.0);
}

TEST(PrecipitationCorrection, ConditionsAtAStation)
{
    const Parameters p = Gauges();
    // A missing temperature counts as rain, a missing wind speed as calm.
    EXPECT_EQ(StationTemperature(p, -1000.0, 999.0), 1.0);
    EXPECT_EQ(StationTemperature(p, -999.0, 999.0), -999.0);
    EXPECT_EQ(StationTemperature(p, -3.5, 999.0), -3.5);
    EXPECT_EQ(StationWind(-1000.0, 999.0), 0.0);
    EXPECT_EQ(StationWind(4.2, 999.0), 4.2);
}

TEST(PrecipitationCorrection, StationValuesCorrectedWithTheWeatherAtEachStation)
{
    const Parameters p = Gauges();
    // Station 1 warm and windy, 2 at the threshold, 3 with its value missing,
    // 4 where temperature and wind are missing (rain, calm).
    const std::vector<double> t = {0, 5.0, 0.0, 5.0, -1000.0};
    const std::vector<double> u = {0, 3.0, 3.0, 3.0, -1000.0};
    double values[5] = {0, 10.0, 10.0, -100.0, 10.0};
    CorrectStations(
        p, values, 4, 99.0, [&](int i) { return t[i]; }, 999.0, [&](int i) { return u[i]; }, 999.0);
    EXPECT_NEAR(values[1], 11.1, 1e-12);
    EXPECT_NEAR(values[2], 15.0, 1e-12);
    EXPECT_EQ(values[3], -100.0);
    EXPECT_NEAR(values[4], 10.5, 1e-12);
    EXPECT_EQ(values[0], 0.0);  // index 0 is not a station
    // Without temperature and wind inputs: the rain constant alone.
    double plain[3] = {0, 10.0, 20.0};
    CorrectStations(p, plain, 2, 99.0, nullptr, 0.0, nullptr, 0.0);
    EXPECT_NEAR(plain[1], 10.5, 1e-12);
    EXPECT_NEAR(plain[2], 21.0, 1e-12);
}

// ---------------------------------------------------------------------------
// elevation regression

TEST(PrecipitationRegression, LeastSquaresLine)
{
    const Line exact = FitLine({0, 100, 200, 300}, {5, 7, 9, 11});
    ASSERT_TRUE(exact.fitted);
    EXPECT_NEAR(exact.slope, 0.02, 1e-12);
    EXPECT_NEAR(exact.intercept, 5.0, 1e-12);
    // Scattered points, by hand: n 4, sums of z 6, of p 5.7, of z p 10.9, of z^2 14:
    // slope (43.6 - 34.2) / (56 - 36) = 0.47, intercept (5.7 - 2.82) / 4 = 0.72.
    const Line scattered = FitLine({0, 1, 2, 3}, {0.5, 1.2, 2.3, 1.7});
    ASSERT_TRUE(scattered.fitted);
    EXPECT_NEAR(scattered.slope, 0.47, 1e-12);
    EXPECT_NEAR(scattered.intercept, 0.72, 1e-12);
    EXPECT_FALSE(FitLine({500}, {3}).fitted);
    EXPECT_FALSE(FitLine({500, 500}, {3, 4}).fitted);
    EXPECT_FALSE(FitLine({}, {}).fitted);
}

TEST(PrecipitationRegression, SampleElevations)
{
    EXPECT_EQ(SampleElevations(0, 100, 1000, 1000).size(), 11u);
    // Zmax 1000 above h2 800: every 20 m from 800 while z <= 1600, beyond Zmax.
    const std::vector<double> upper = SampleElevations(800, 20, 1600, 1000);
    ASSERT_EQ(upper.size(), 41u);
    EXPECT_EQ(upper.front(), 800);
    EXPECT_NEAR(upper.back(), 1600, 1e-9);
    // A zero step gives one elevation, not an endless list; a tiny one is capped.
    EXPECT_EQ(SampleElevations(0, 0, 0, 0), std::vector<double>{0.0});
    EXPECT_EQ(SampleElevations(2000, 1e-9, 4000, 2000).size(), kMaxSamples);
}

// Segments 100 + 0.05 z below 500 m, 80 + 0.09 z up to 1500 m, 170 + 0.03 z above.
Regression ThreeSegments()
{
    Regression r;
    r.h1 = 500;
    r.h2 = 1500;
    r.a[1] = 100, r.b[1] = 0.05;
    r.a[2] = 80, r.b[2] = 0.09;
    r.a[3] = 170, r.b[3] = 0.03;
    return r;
}

TEST(PrecipitationRegression, WithoutTemperatureAndWindEverySegmentScalesByTheRainConstant)
{
    RegressionInputs in;
    in.maxElevation = 2000;
    in.precipitationBound = 999;
    const Regression out = CorrectRegression(ThreeSegments(), Gauges(), in);
    EXPECT_NEAR(out.a[1], 105.0, 1e-9);
    EXPECT_NEAR(out.b[1], 0.0525, 1e-12);
    EXPECT_NEAR(out.a[3], 178.5, 1e-9);
    EXPECT_NEAR(out.b[3], 0.0315, 1e-12);
    // Segment 2 joins segment 1 at 500 m (131.25) and segment 3 at 1500 m (225.75).
    EXPECT_NEAR(out.b[2], 0.0945, 1e-12);
    EXPECT_NEAR(out.a[2], 131.25 - 0.0945 * 500, 1e-9);
    EXPECT_EQ(out.h1, 500);
    EXPECT_EQ(out.h2, 1500);
}

TEST(PrecipitationRegression, SnowAboveTheFreezingLevelRainBelowIt)
{
    // 10 degrees C at the valley floor, 1 K colder per 100 m: snow from 1000 m
    // up. Segment 1 (0 .. 500 m) is all rain, segment 3 (1500 .. 3000 m) all snow,
    // at a wind speed of 2 (a missing wind value, here at 0 m, counts as calm).
    RegressionInputs in;
    in.maxElevation = 3000;
    in.precipitationBound = 999;
    in.temperature = [](double z) { return 10.0 - 0.01 * z; };
    in.temperatureBound = 999;
    in.wind = [](double z) { return z == 0.0 ? -1000.0 : 2.0; };
    in.windBound = 999;
    const Parameters p = Gauges();
    const Regression out = CorrectRegression(ThreeSegments(), p, in);
    // Snow: (0.1 * 2 + 1.2) = 1.4 at every sample of segment 3.
    EXPECT_NEAR(out.a[3], 170 * 1.4, 1e-9);
    EXPECT_NEAR(out.b[3], 0.03 * 1.4, 1e-12);
    // Rain: 1.05 at 0 m (calm), 1.09 elsewhere; the fitted line by hand from
    // the eleven points (z, 1.09 (100 + 0.05 z)) with 105 at z = 0.
    std::vector<double> z, pc;
    for (int k = 0; k <= 10; ++k)
    {
        z.push_back(50.0 * k);
        pc.push_back((k == 0 ? 1.05 : 1.09) * (100 + 0.05 * 50.0 * k));
    }
    const Line expected = FitLine(z, pc);
    EXPECT_NEAR(out.a[1], expected.intercept, 1e-9);
    EXPECT_NEAR(out.b[1], expected.slope, 1e-12);
    EXPECT_GT(out.a[1], 105.0);
    EXPECT_LT(out.a[1], 109.0);
}

TEST(PrecipitationRegression, UpperBreakpointAboveZmaxKeepsSegmentThreeAndMovesTheBreakpoint)
{
    // h1 0: segment 2 is refitted on 0 .. 1000 m; Zmax 900 lies below h2, so
    // segment 3 stays; h2 moves to where the corrected segment 2 meets it:
    // (15 - 20) / (0.04 - 0.075) = 142.857 m.
    Regression r;
    r.h1 = 0;
    r.h2 = 1000;
    r.a[2] = 10, r.b[2] = 0.05;
    r.a[3] = 20, r.b[3] = 0.04;
    Parameters p = Gauges();
    p.rainConstant = 1.5;
    RegressionInputs in;
    in.maxElevation = 900;
    in.precipitationBound = 999;
    const Regression out = CorrectRegression(r, p, in);
    EXPECT_NEAR(out.a[2], 15.0, 1e-9);
    EXPECT_NEAR(out.b[2], 0.075, 1e-12);
    EXPECT_EQ(out.a[3], 20.0);
    EXPECT_EQ(out.b[3], 0.04);
    EXPECT_NEAR(out.h2, 5.0 / 0.035, 1e-9);
    EXPECT_EQ(out.h1, 0.0);
}

TEST(PrecipitationRegression, SegmentThreeSampledBeyondZmaxUpToTwiceTheBreakpoint)
{
    Regression r = ThreeSegments();
    r.h1 = 0;
    r.h2 = 800;
    std::vector<double> asked;
    RegressionInputs in;
    in.maxElevation = 1000;
    in.precipitationBound = 999;
    in.wind = [&](double z)
    {
        asked.push_back(z);
        return 0.0;
    };
    CorrectRegression(r, Gauges(), in);
    // segment 2: 0 .. 800 every 80 m (11), segment 3: 800 .. 1600 every 20 m (41)
    ASSERT_EQ(asked.size(), 52u);
    EXPECT_EQ(asked[11], 800.0);
    EXPECT_NEAR(asked.back(), 1600.0, 1e-9);
}

TEST(PrecipitationRegression, CasesLeftAsTheyAre)
{
    RegressionInputs in;
    in.maxElevation = 2000;
    in.precipitationBound = 999;
    const Parameters p = Gauges();
    // a1 marked missing: nothing changes.
    Regression missing = ThreeSegments();
    missing.a[1] = -1000;
    const Regression same = CorrectRegression(missing, p, in);
    for (int k = 1; k <= 3; ++k)
    {
        EXPECT_EQ(same.a[k], missing.a[k]);
        EXPECT_EQ(same.b[k], missing.b[k]);
    }
    // Both breakpoints at one elevation: segment 2 is kept (no division by 0).
    Regression equal = ThreeSegments();
    equal.h2 = equal.h1;
    const Regression joined = CorrectRegression(equal, p, in);
    EXPECT_EQ(joined.a[2], 80.0);
    EXPECT_EQ(joined.b[2], 0.09);
    EXPECT_NEAR(joined.a[1], 105.0, 1e-9);
    // h1 and h2 at 0: segment 2 has a single sample and stays; no endless sampling.
    Regression flat = ThreeSegments();
    flat.h1 = 0;
    flat.h2 = 0;
    const Regression kept = CorrectRegression(flat, p, in);
    EXPECT_EQ(kept.a[2], 80.0);
    EXPECT_EQ(kept.b[2], 0.09);
    EXPECT_NEAR(kept.b[3], 0.0315, 1e-12);  // segment 3 from 0 to Zmax
    // Equal slopes of segments 2 and 3 (within 1e-4): h2 stays.
    Regression parallel = ThreeSegments();
    parallel.h1 = -5;
    parallel.b[2] = parallel.b[3];
    EXPECT_EQ(CorrectRegression(parallel, p, in).h2, 1500.0);
}

// ---------------------------------------------------------------------------
// mode and grid

TEST(PrecipitationCorrection, GridModeWhenAnInputIsAGridOrReadFromGridLists)
{
    struct Case
    {
        const char* name;
        InputSources s;
        bool grid;
    };
    InputSources stations;
    stations.precipitationIsInput = stations.temperatureIsInput = stations.windIsInput = true;
    stations.precipitationMethod = 1;
    stations.temperatureMethod = 3;
    stations.windMethod = 1;
    InputSources noPrecipitation = stations;
    noPrecipitation.precipitationIsInput = false;
    InputSources temperatureGrid = stations;
    temperatureGrid.temperatureIsInput = false;
    temperatureGrid.temperatureIsGrid = true;
    InputSources windGrid = stations;
    windGrid.windIsInput = false;
    windGrid.windIsGrid = true;
    InputSources noWindAtAll = stations;
    noWindAtAll.windIsInput = false;
    InputSources temperatureList = stations;
    temperatureList.temperatureMethod = 9;
    InputSources precipitationList = stations;
    precipitationList.precipitationMethod = 9;
    InputSources inputAndGrid = stations;
    inputAndGrid.temperatureIsGrid = true;  // the input's own result grid
    for (const Case& c :
         {Case{"stations", stations, false}, Case{"no precipitation input", noPrecipitation, true},
          Case{"temperature grid", temperatureGrid, true}, Case{"wind grid", windGrid, true},
          Case{"no wind", noWindAtAll, false}, Case{"temperature list", temperatureList, true},
          Case{"precipitation list", precipitationList, true},
          Case{"input with its grid", inputAndGrid, false}})
        EXPECT_EQ(UsesGridMode(c.s), c.grid) << c.name;
}

TEST(PrecipitationCorrection, GridCorrectionOfTheCatchmentCells)
{
    // 3 x 4 grids of rows 1 .. 3, columns 0 .. 4
    Grid zone(3, 4, 1.0), precipitation(3, 4, 10.0), temperature(3, 4, 5.0), wind(3, 4, 3.0),
        regions(3, 4, 0.0);
    zone[1][4] = -9999;           // outside the catchment
    precipitation[2][1] = -9999;  // missing
    precipitation[2][2] = -150;   // below -bound
    temperature[3][1] = 0.0;      // at the threshold: snow
    temperature[3][2] = -9999;    // no temperature: rain
    wind[3][3] = -9999;           // no wind: calm
    regions[3][4] = 1;            // another process's cell
    CellDomain d;
    d.firstRow = 1;
    d.lastRow = 3;
    d.ncols = 4;
    d.zone = zone.get();
    d.mpiRegions = regions.get();
    CellLoop loop(d);
    precicorr::CorrectGrid(loop, precipitation.get(), temperature.get(), wind.get(), Gauges(), 99.0);
    EXPECT_NEAR(precipitation[1][1], 11.1, 1e-12);
    EXPECT_EQ(precipitation[1][4], 10.0);
    EXPECT_EQ(precipitation[2][1], -9999.0);
    EXPECT_EQ(precipitation[2][2], -150.0);
    EXPECT_NEAR(precipitation[3][1], 15.0, 1e-12);
    EXPECT_NEAR(precipitation[3][2], 11.1, 1e-12);
    EXPECT_NEAR(precipitation[3][3], 10.5, 1e-12);
    EXPECT_EQ(precipitation[3][4], 10.0);

    // Without temperature and wind grids: the rain constant alone.
    Grid again(3, 4, 10.0);
    CellLoop second(d);
    precicorr::CorrectGrid(second, again.get(), nullptr, nullptr, Gauges(), 99.0);
    EXPECT_NEAR(again[1][1], 10.5, 1e-12);
    EXPECT_NEAR(again[3][1], 10.5, 1e-12);
}

// ---------------------------------------------------------------------------
// the section

class PrecipitationSection : public torvi_test::ModuleTest
{
protected:
    // Reads the section from `text`; the error code, 0 when none.
    int Read(const std::string& text, Parameters& p)
    {
        WriteControl(text);
        modelobject reader(log_.get(), setup_);
        reader.moduleName = "precipitation_correction";
        return torvi_test::CodeOf(
            [&]
            {
                EXPECT_TRUE(reader.OpenControlFile());
                reader.SeekSection("[precipitation_correction]", true);
                p = ReadParameters(reader, "[precipitation_correction]");
            });
    }
};

TEST_F(PrecipitationSection, SixValuesOnePerLine)
{
    Parameters p;
    ASSERT_EQ(Read("[precipitation_correction]\n1 switch\n0.5 Tg\n1.05 bR\n0.02 aR\n1.2 bS\n0.1 aS\n", p), 0);
    EXPECT_EQ(p.enabled, 1);
    EXPECT_EQ(p.threshold, 0.5);
    EXPECT_EQ(p.rainConstant, 1.05);
    EXPECT_EQ(p.rainSlope, 0.02);
    EXPECT_EQ(p.snowConstant, 1.2);
    EXPECT_EQ(p.snowSlope, 0.1);
}

TEST_F(PrecipitationSection, EveryValueIsRequired)
{
    Parameters p;
    EXPECT_EQ(Read("[precipitation_correction]\n1\n0.5\n1.05\n0.02\n1.2\n", p), 17);
    EXPECT_NE(screen_.str().find("error in control file, Anstieg Schnee fuer [precipitation_correction]"),
              std::string::npos)
        << screen_.str();
    EXPECT_EQ(Read("[precipitation_correction]\n1\nwarm\n", p), 17);
    EXPECT_NE(screen_.str().find("Grenztemperatur fuer [precipitation_correction]"), std::string::npos);
}
}  // namespace

// ---------------------------------------------------------------------------
// the module with interpolators

namespace
{
class PrecipitationModule : public torvi_test::ModuleTest
{
protected:
    PrecipitationModule()
    {
        AddGrid("elevation", 500.0);
        AddGrid("RelCellArea", 1.0);
        AddGrid("CoordX", 1200.0);
        AddGrid("CoordY", 2200.0);
        setup_.start = StepDate{24, 1, 1, 2001};
        setup_.end = StepDate{24, 3, 1, 2001};
    }
    std::string Input(const std::string& file, const std::string& day1)
    {
        const std::string path =
            scratch_.Write(file,
                           "title\nYY MM DD HH 400 800\nYY MM DD HH 1000 1500\nYY MM DD HH 2000 2300\n"
                           "names\n2001 1 1 24 " +
                               day1 + "\n2001 1 2 24 3 4\n");
        return "1\n" + path +
               " AdditionalColumns=0\nnone\nres.asc\n0\n1.0\nnone 0\n999\n2.0\n0.5\n50000\n0\n1\n"
               "-1e6\n-1e6\n1e6\n1e6\n0\n";
    }
    int error_ = 0;
};
}  // namespace

TEST_F(PrecipitationModule, StationValuesGetTheRainOrSnowFactorOfTheTemperatureThere)
{
    Section("precipitation", Input("p.dat", "10 20"));
    Section("temperature", Input("t.dat", "-5 0.5"));
    Section("precipitation_correction", "1\n0.0\n1.1\n0.0\n1.5\n0.0");
    std::vector<std::unique_ptr<meteointerpol>> inputs(3);
    ASSERT_EQ(torvi_test::CodeOf(
                  [&] { inputs[1] = std::make_unique<meteointerpol>(&error_, setup_, "precipitation", 20); }),
              0)
        << Screen();
    ASSERT_EQ(torvi_test::CodeOf(
                  [&] { inputs[2] = std::make_unique<meteointerpol>(&error_, setup_, "temperature", 21); }),
              0)
        << Screen();
    meteointerpol* pointers[3] = {nullptr, inputs[1].get(), inputs[2].get()};
    std::unique_ptr<precicorrclass> module;
    ASSERT_EQ(torvi_test::CodeOf(
                  [&]
                  {
                      module = std::make_unique<precicorrclass>(
                          &error_, setup_, pointers,
                          std::vector<std::string>{"", "precipitation", "temperature"}, 2);
                  }),
              0)
        << Screen();
    EXPECT_FALSE(module->GridMode());
    module->CorrectStationData();
    EXPECT_NEAR(inputs[1]->DataFile(0).values[1], 15.0, 1e-9);  // snow below the threshold
    EXPECT_NEAR(inputs[1]->DataFile(0).values[2], 22.0, 1e-9);  // rain above it
    module->Release();
    inputs[1]->Release();
    inputs[2]->Release();
}

TEST_F(PrecipitationModule, TemperatureFromAGridSwitchesToGridMode)
{
    // Precipitation by station values (both stations 10), temperature only as
    // a grid of the store: the station values stay, the grid is corrected.
    double** temperature = AddGrid("temperature", 5.0);
    temperature[2][1] = 0.0;  // at the threshold: snow
    temperature[3][2] = -4.0;
    Section("precipitation", Input("p.dat", "10 10"));
    Section("precipitation_correction", "1\n0.0\n1.1\n0.0\n1.5\n0.0");
    std::unique_ptr<meteointerpol> input;
    ASSERT_EQ(torvi_test::CodeOf(
                  [&] { input = std::make_unique<meteointerpol>(&error_, setup_, "precipitation", 20); }),
              0)
        << Screen();
    meteointerpol* pointers[2] = {nullptr, input.get()};
    std::unique_ptr<precicorrclass> module;
    ASSERT_EQ(torvi_test::CodeOf(
                  [&]
                  {
                      module = std::make_unique<precicorrclass>(
                          &error_, setup_, pointers, std::vector<std::string>{"", "precipitation"}, 1);
                  }),
              0)
        << Screen();
    EXPECT_TRUE(module->GridMode());
    module->CorrectStationData();
    EXPECT_EQ(input->DataFile(0).values[1], 10.0);
    EXPECT_EQ(input->DataFile(0).values[2], 10.0);
    input->Interpolate(StepDate{24, 1, 1, 2001});
    double** grid = input->ResultGrid();
    ASSERT_NEAR(grid[1][1], 10.0, 1e-9);
    module->CorrectGrid();
    struct Case
    {
        int r, c;
        double value;
    };
    const Case cases[] = {{1, 1, 11.0}, {2, 1, 15.0}, {3, 2, 15.0}, {4, 4, 11.0}, {1, 5, -9999.0}};
    for (const Case& c : cases) EXPECT_NEAR(grid[c.r][c.c], c.value, 1e-9) << c.r << "/" << c.c;
    module->Release();
    input->Release();
}

TEST_F(PrecipitationModule, WithoutAnInputTheStoreGridIsCorrectedByTheRainConstant)
{
    // e.g. the output of a regional superposition named "precipitation"
    double** precipitation = AddGrid("precipitation", 8.0);
    precipitation[2][2] = kNodata;  // a missing value stays missing
    Section("precipitation_correction", "1\n0.0\n1.1\n0.3\n1.5\n0.5");
    precicorrclass module(&error_, setup_, nullptr, {}, 0);
    EXPECT_TRUE(module.GridMode());
    module.CorrectGrid();
    EXPECT_NEAR(precipitation[1][1], 8.8, 1e-12);  // no wind: the constant alone
    EXPECT_EQ(precipitation[2][2], kNodata);
    EXPECT_EQ(precipitation[1][5], kNodata);  // outside the catchment
    module.Release();
}

TEST_F(PrecipitationModule, WithoutPrecipitationAtAllItStopsWith33)
{
    Section("precipitation_correction", "1\n0.0\n1.1\n0.0\n1.5\n0.0");
    EXPECT_EQ(torvi_test::CodeOf([&] { precicorrclass module(&error_, setup_, nullptr, {}, 0); }), 33);
    EXPECT_NE(Screen().find("precipitation not found in memory"), std::string::npos) << Screen();
    // switched off it looks for nothing
    control_.clear();
    Section("precipitation_correction", "0\n0.0\n1.1\n0.0\n1.5\n0.0");
    EXPECT_EQ(torvi_test::CodeOf([&] { precicorrclass module(&error_, setup_, nullptr, {}, 0); }), 0);
}

TEST_F(PrecipitationModule, ElevationSegmentsOfTheRegressionGetRainBelowAndSnowAboveTheFreezingLevel)
{
    // Both inputs by the elevation-dependent regression; the temperature falls
    // 1 K per 100 m from 10 degrees C at 0 m (snow from 1000 m up).
    const std::string regressionLine = "0 2000 100 0 0";
    auto section = [&](const std::string& file, const std::string& day1)
    {
        std::string s = Input(file, day1);
        s.replace(0, 1, "10");
        const std::size_t none = s.find("\nnone\n");
        return s.replace(none + 1, 4, regressionLine);
    };
    Section("precipitation", section("p.dat", "10 20"));
    Section("temperature", section("t.dat", "-5 0.5"));
    Section("precipitation_correction", "1\n0.0\n1.1\n0.0\n1.5\n0.0");
    std::vector<std::unique_ptr<meteointerpol>> inputs(3);
    ASSERT_EQ(torvi_test::CodeOf(
                  [&] { inputs[1] = std::make_unique<meteointerpol>(&error_, setup_, "precipitation", 20); }),
              0)
        << Screen();
    ASSERT_EQ(torvi_test::CodeOf(
                  [&] { inputs[2] = std::make_unique<meteointerpol>(&error_, setup_, "temperature", 21); }),
              0)
        << Screen();
    ASSERT_EQ(inputs[1]->InterpolationMethod(), 10);
    meteointerpol* pointers[3] = {nullptr, inputs[1].get(), inputs[2].get()};
    precicorrclass module(&error_, setup_, pointers,
                          std::vector<std::string>{"", "precipitation", "temperature"}, 2);
    ASSERT_FALSE(module.GridMode());
    module.SetMaxElevation(3000);

    RegressionSet cold;  // 10 - 0.01 z everywhere
    cold.a1 = cold.a2 = cold.a3 = 10;
    cold.b1 = cold.b2 = cold.b3 = -0.01;
    cold.h1 = 5000;
    cold.h2 = 6000;
    cold.c0 = -1000;
    RegressionSet& p = inputs[1]->Regression();
    auto three = [&]
    {
        p = RegressionSet{};
        p.c0 = -1000;
        p.h1 = 500, p.h2 = 1500;
        p.a1 = 100, p.b1 = 0.05;
        p.a2 = 80, p.b2 = 0.09;
        p.a3 = 170, p.b3 = 0.03;
    };
    three();
    inputs[2]->Regression() = cold;
    module.CorrectStationData();
    // below 500 m rain (1.1), above 1500 m snow (1.5); segment 2 joins 137.5 at
    // 500 m and 322.5 at 1500 m
    EXPECT_NEAR(p.a1, 110.0, 1e-9);
    EXPECT_NEAR(p.b1, 0.055, 1e-12);
    EXPECT_NEAR(p.a3, 255.0, 1e-9);
    EXPECT_NEAR(p.b3, 0.045, 1e-12);
    EXPECT_NEAR(p.b2, 0.185, 1e-12);
    EXPECT_NEAR(p.a2, 45.0, 1e-9);
    EXPECT_EQ(p.h1, 500.0);
    EXPECT_EQ(p.h2, 1500.0);
    // the station values of a pure regression stay as they are
    EXPECT_EQ(inputs[1]->DataFile(0).values[1], 10.0);

    // h1 at 0 and Zmax below h2: segment 2 refitted from 0 to 1000 m in the
    // rain (20 - 0.01 z), segment 3 kept, h2 moved to the intersection
    // (11 - 20) / (0.04 - 0.055) = 600 m.
    p = RegressionSet{};
    p.c0 = -1000;
    p.h1 = 0, p.h2 = 1000;
    p.a2 = 10, p.b2 = 0.05;
    p.a3 = 20, p.b3 = 0.04;
    RegressionSet warm = cold;
    warm.a1 = warm.a2 = warm.a3 = 20;
    inputs[2]->Regression() = warm;
    module.SetMaxElevation(900);
    module.CorrectStationData();
    EXPECT_NEAR(p.a2, 11.0, 1e-9);
    EXPECT_NEAR(p.b2, 0.055, 1e-12);
    EXPECT_EQ(p.a3, 20.0);
    EXPECT_EQ(p.b3, 0.04);
    EXPECT_NEAR(p.h2, 600.0, 1e-9);
    EXPECT_EQ(p.h1, 0.0);

    // switched off nothing changes
    three();
    const std::string on = "[precipitation_correction]\n1\n";
    std::string text = control_;
    WriteControl(text.replace(text.find(on), on.size(), "[precipitation_correction]\n0\n"));
    precicorrclass off(&error_, setup_, pointers,
                       std::vector<std::string>{"", "precipitation", "temperature"}, 2);
    off.SetMaxElevation(900);
    off.CorrectStationData();
    EXPECT_EQ(p.a1, 100.0);
    off.Release();
    module.Release();
    inputs[1]->Release();
    inputs[2]->Release();
}

namespace
{
// Writes a station file of the given stations (x, y, altitude) with one
// record per day (values per station).
std::string StationText(const std::vector<std::array<double, 3>>& stations,
                        const std::vector<std::vector<double>>& days)
{
    std::ostringstream s;
    s.precision(12);
    s << "title\nYY MM DD HH";
    for (const auto& st : stations) s << " " << st[2];
    s << "\nYY MM DD HH";
    for (const auto& st : stations) s << " " << st[0];
    s << "\nYY MM DD HH";
    for (const auto& st : stations) s << " " << st[1];
    s << "\nnames\n";
    for (std::size_t d = 0; d < days.size(); ++d)
    {
        s << "2001 1 " << d + 1 << " 24";
        for (double v : days[d]) s << " " << v;
        s << "\n";
    }
    return s.str();
}

// An interpolator section of `method` from the data file line(s) on.
std::string InputSection(int method, const std::string& files)
{
    return std::to_string(method) + "\n" + files +
           "\nnone\nres.asc\n0\n1.0\nnone 0\n999\n2.0\n0.5\n50000\n0\n1\n-1e6\n-1e6\n1e6\n1e6\n0\n";
}
}  // namespace

// Three gauges read 2 mm on 2 January, with wind speeds 3, 1.1 and 4 m/s
// there and the rain factor 1 + 0.1 u: corrected 2.6, 2.22 and 2.8. The
// readings are no longer equal, so the grid lies between 2.22 and 2.8 (not
// 2.6 everywhere, station 1's corrected value); with equal wind it is 2.6
// everywhere.
TEST_F(PrecipitationModule, EqualReadingsWithDifferentFactorsAreNoLongerEqual)
{
    const std::vector<std::array<double, 3>> gauges = {
        {{1050, 2050, 400}}, {{1350, 2350, 600}}, {{1350, 2050, 500}}};
    struct Case
    {
        std::vector<double> wind;
        double lowest, highest;
        std::int16_t equal;
    };
    const Case cases[] = {{{3, 1.1, 4}, 2.22, 2.8, 0}, {{3, 3, 3}, 2.6, 2.6, 1}};
    // the cells at their centres, three of them at the gauges
    for (int i = 1; i < kGridStoreSize; ++i)
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                if (store_[i].shortName == "CoordX") store_[i].data[r][c] = 1000.0 + (c - 0.5) * 100.0;
                if (store_[i].shortName == "CoordY")
                    store_[i].data[r][c] = 2000.0 + (kRows - r + 0.5) * 100.0;
            }
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.wind[1]);
        control_.clear();
        const std::string p = scratch_.Write("p.dat", StationText(gauges, {{1, 2, 3}, {2, 2, 2}}));
        const std::string u = scratch_.Write("u.dat", StationText(gauges, {k.wind, k.wind}));
        Section("precipitation", InputSection(1, p + " AdditionalColumns=0"));
        Section("wind_speed", InputSection(4, u + " AdditionalColumns=0"));
        Section("precipitation_correction", "1\n0.0\n1.0\n0.1\n1.5\n0.0");
        std::vector<std::unique_ptr<meteointerpol>> inputs(3);
        ASSERT_EQ(
            torvi_test::CodeOf(
                [&] { inputs[1] = std::make_unique<meteointerpol>(&error_, setup_, "precipitation", 20); }),
            0)
            << Screen();
        ASSERT_EQ(
            torvi_test::CodeOf(
                [&] { inputs[2] = std::make_unique<meteointerpol>(&error_, setup_, "wind_speed", 21); }),
            0)
            << Screen();
        meteointerpol* pointers[3] = {nullptr, inputs[1].get(), inputs[2].get()};
        precicorrclass module(&error_, setup_, pointers,
                              std::vector<std::string>{"", "precipitation", "wind_speed"}, 2);
        ASSERT_FALSE(module.GridMode());
        for (auto& input : inputs)
            if (input) input->ReadNextRecord();
        StationDataFile& f = inputs[1]->DataFile(0);
        ASSERT_EQ(f.allEqual, 1);  // the readings as they come
        module.CorrectStationData();
        EXPECT_NEAR(f.values[1], 2.0 * (1 + 0.1 * k.wind[0]), 1e-12);
        EXPECT_NEAR(f.values[2], 2.0 * (1 + 0.1 * k.wind[1]), 1e-12);
        EXPECT_NEAR(f.values[3], 2.0 * (1 + 0.1 * k.wind[2]), 1e-12);
        EXPECT_EQ(f.allEqual, k.equal);
        inputs[1]->Interpolate(StepDate{24, 2, 1, 2001});
        double lowest = 1e9, highest = -1e9;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                lowest = std::min(lowest, inputs[1]->ResultGrid()[r][c]);
                highest = std::max(highest, inputs[1]->ResultGrid()[r][c]);
            }
        EXPECT_GE(lowest, k.lowest - 1e-12);
        EXPECT_LE(highest, k.highest + 1e-12);
        if (k.equal == 0)
        {
            EXPECT_GT(highest - lowest, 0.3);
        }
        module.Release();
        inputs[1]->Release();
        inputs[2]->Release();
    }
}

// A gauge north-east of the catchment (cell (1, 5) lies outside the zones)
// with the temperature from a station mesh by splines (7), or as residual
// plus gradient times elevation (8): the temperature there is the nearest
// mesh station's, +5 degrees C in the north-east (the south-west one, where
// the search from a cell without coordinates ended, has -5), so the gauge
// gets the rain factor 1.1, not the snow factor 1.5. The gauge inside in the
// south-west is under snow.
TEST_F(PrecipitationModule, GaugeOutsideTheCatchmentTakesTheMeshTemperatureOfItsOwnPlace)
{
    std::vector<std::array<double, 3>> mesh;
    for (double y : {2050.0, 2200.0, 2350.0})
        for (double x : {1000.0, 1250.0, 1500.0}) mesh.push_back({{x, y, 500.0}});
    auto temperature = [](const std::array<double, 3>& st)
    { return -5.0 + 5.0 * ((st[0] - 1000.0) / 500.0 + (st[1] - 2050.0) / 300.0); };
    const double gaugeAltitude = 800.0, gradient = -0.005;
    std::vector<double> t, residual, gradients;
    for (const auto& st : mesh)
    {
        t.push_back(temperature(st));
        residual.push_back(temperature(st) - gradient * gaugeAltitude);
        gradients.push_back(gradient);
    }
    const std::string p = scratch_.Write(
        "p.dat", StationText({{{1060, 2060, 400}}, {{1490, 2390, gaugeAltitude}}}, {{10, 10}}));
    const std::string t7 = scratch_.Write("t7.dat", StationText(mesh, {t}));
    const std::string r8 = scratch_.Write("r8.dat", StationText(mesh, {residual}));
    const std::string g8 = scratch_.Write("g8.dat", StationText(mesh, {gradients}));
    struct Case
    {
        int method;
        std::string files;
    };
    const Case cases[] = {{7, t7 + " AdditionalColumns=0"},
                          {8, r8 + " AdditionalColumns=0\n" + g8 + " AdditionalColumns=0"}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.method);
        control_.clear();
        Section("precipitation", InputSection(1, p + " AdditionalColumns=0"));
        Section("temperature", InputSection(k.method, k.files));
        Section("precipitation_correction", "1\n0.0\n1.1\n0.0\n1.5\n0.0");
        std::vector<std::unique_ptr<meteointerpol>> inputs(3);
        ASSERT_EQ(
            torvi_test::CodeOf(
                [&] { inputs[1] = std::make_unique<meteointerpol>(&error_, setup_, "precipitation", 20); }),
            0)
            << Screen();
        ASSERT_EQ(
            torvi_test::CodeOf(
                [&] { inputs[2] = std::make_unique<meteointerpol>(&error_, setup_, "temperature", 21); }),
            0)
            << Screen();
        std::vector<double> work(16, 0.0);
        EXPECT_NEAR(inputs[2]->InterpolateAtPoint(work.data(), 1490, 2390, gaugeAltitude), 5.0, 1e-12);
        EXPECT_NEAR(inputs[2]->InterpolateAtPoint(work.data(), 1060, 2060, 400), k.method == 7 ? -5.0 : -3.5,
                    1e-12);
        meteointerpol* pointers[3] = {nullptr, inputs[1].get(), inputs[2].get()};
        precicorrclass module(&error_, setup_, pointers,
                              std::vector<std::string>{"", "precipitation", "temperature"}, 2);
        ASSERT_FALSE(module.GridMode());
        module.CorrectStationData();
        EXPECT_NEAR(inputs[1]->DataFile(0).values[1], 15.0, 1e-9);  // snow
        EXPECT_NEAR(inputs[1]->DataFile(0).values[2], 11.0, 1e-9);  // rain
        module.Release();
        inputs[1]->Release();
        inputs[2]->Release();
    }
}
}  // namespace precipcorrectiontest
