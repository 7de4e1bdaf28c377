// Radiation correction: sub-intervals of a step and their darkness, the
// clear-sky beam, the weight of the beam on a slope, the shadows of the
// terrain, the modified temperature, and the module's step on small grids.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/gridstore.h"
#include "meteo/expokorr.h"
#include "meteo_test_helpers.h"
#include "module_fixture.h"
#include "testutil.h"

namespace expokorrtest
{
using namespace radcorr;
using meteotest::Grid;

namespace
{
constexpr double kNodata = -9999.0;

// ---------------------------------------------------------------------------
// methods and sub-intervals

TEST(RadiationCorrectionMethod, ShadingAndTemperatureByMethodOtherValuesCountAsTwo)
{
    struct Case
    {
        int value, number;
        bool shading, temperature;
    };
    for (const Case& c :
         {Case{1, 1, true, false}, Case{2, 2, true, true}, Case{3, 3, false, false}, Case{4, 4, false, true},
          Case{0, 2, true, true}, Case{7, 2, true, true}, Case{-1, 2, true, true}})
    {
        const Method m = MethodOf(c.value);
        EXPECT_EQ(m.number, c.number) << c.value;
        EXPECT_EQ(m.shading, c.shading) << c.value;
        EXPECT_EQ(m.temperature, c.temperature) << c.value;
    }
}

TEST(RadiationCorrectionSchedule, EqualSubIntervalsEndingAtTheStepEnd)
{
    const std::vector<SubInterval> day = SubIntervals(24.0, 1440.0, 4);
    ASSERT_EQ(day.size(), 4u);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_DOUBLE_EQ(day[k].start, 6.0 * k);
        EXPECT_DOUBLE_EQ(day[k].middle, 6.0 * k + 3.0);
        EXPECT_DOUBLE_EQ(day[k].end, 6.0 * k + 6.0);
    }
    // An hour ending at 12.5 split in three; a split count below 1 is one.
    const std::vector<SubInterval> hour = SubIntervals(12.5, 60.0, 3);
    ASSERT_EQ(hour.size(), 3u);
    EXPECT_DOUBLE_EQ(hour[0].start, 11.5);
    EXPECT_NEAR(hour[2].end, 12.5, 1e-12);
    EXPECT_EQ(SubIntervals(12.0, 60.0, 0).size(), 1u);
    // One-minute steps have one sub-interval too, not a second one past the step end.
    EXPECT_EQ(SubIntervals(12.0, 1.0, 1).size(), 1u);
}

TEST(RadiationCorrectionSchedule, DarknessBySunriseAndSunset)
{
    struct Case
    {
        double a, b, rise, set;
        double w, u, fraction;
        bool night;
    };
    const Case cases[] = {
        {6, 7, 6.5, 18, 0.5, 0, 0.5, false},       // sunrise inside
        {17, 18, 6, 17.25, 0, 0.75, 0.75, false},  // sunset inside
        {11, 12, 6, 18, 0, 0, 0, false},           // full daylight
        {20, 21, 6, 18, 0, 1, 1, true},            // after sunset
        {2, 3, 6, 18, 0, 1, 1, true},              // before sunrise
        {0, 24, 6, 18, 6, 6, 0.5, false},          // a whole day
        {6, 7, 6.97, 18, 0.97, 0, 1, true},        // more than 95 % dark is night
        {6, 7, 6.94, 18, 0.94, 0, 0.94, false},    // up to 95 % counts as lit
        {10, 11, 24, 0, 0, 0, 0, false},           // sun never sets (sunrise 24, sunset 0)
        {0.5, 1.5, 7, 25, 0, 0.5, 0.5, false},     // sunset after midnight, reduced to 1 h
        {2, 3, 7, 25, 0, 1, 1, true},              // ... and dark from then until sunrise
    };
    for (const Case& c : cases)
    {
        const Darkness d = DarknessOf(SubInterval{c.a, (c.a + c.b) / 2, c.b}, c.rise, c.set);
        SCOPED_TRACE(testing::Message()
                     << "[" << c.a << ", " << c.b << "] rise " << c.rise << " set " << c.set);
        EXPECT_NEAR(d.beforeSunrise, c.w, 1e-12);
        EXPECT_NEAR(d.afterSunset, c.u, 1e-12);
        EXPECT_NEAR(d.fraction, c.fraction, 1e-12);
        EXPECT_NEAR(d.daylight, c.night ? 0.0 : 1.0 - c.fraction, 1e-12);
        EXPECT_EQ(d.night, c.night);
    }
}

// ---------------------------------------------------------------------------
// the sun and the beam

TEST(RadiationCorrectionSun, ClearSkyBeam)
{
    EXPECT_NEAR(ClearSkyBeam(1.0, 1.0, 0.5), 1029.9258291116994, 1e-9);
    EXPECT_NEAR(ClearSkyBeam(0.5, 0.8, 0.3), 345.41806280176223, 1e-9);
    EXPECT_EQ(ClearSkyBeam(1.0, 1.0, 0.017), 0.0);  // too low a sun gives nothing
    EXPECT_GT(ClearSkyBeam(1.0, 1.0, 0.0171), 0.0);
    EXPECT_EQ(ClearSkyBeam(1.0, 1.0, -0.3), 0.0);
}

TEST(RadiationCorrectionSun, PositionAtTheMiddleOfTheLitPart)
{
    const SunSite site{21, 6, 47.0, 15.0, 15.0};
    // Sunrise at 6.5 in [6, 7]: the sun is taken at 6.75, the lit half counts.
    const SubInterval morning{6, 6.5, 7};
    const Darkness dark = DarknessOf(morning, 6.5, 18.0);
    const SunSample sun = SunOf(site, morning, dark);
    double azimuth = 0, elevation = 0;
    solar::SolarAzimuth(21, 6, 47.0, 15.0, 15.0, 6.75, azimuth, elevation);
    EXPECT_FALSE(sun.night);
    EXPECT_DOUBLE_EQ(sun.azimuth, azimuth);
    EXPECT_DOUBLE_EQ(sun.elevation, elevation);
    EXPECT_DOUBLE_EQ(sun.zenith, solar::kPi / 2 - elevation);
    EXPECT_DOUBLE_EQ(sun.beam, ClearSkyBeam(1.0, 0.5, elevation));

    // Sunset at 17.25 in [17, 18]: the sun at 17.125.
    const SubInterval evening{17, 17.5, 18};
    const SunSample late = SunOf(site, evening, DarknessOf(evening, 6.5, 17.25));
    solar::SolarAzimuth(21, 6, 47.0, 15.0, 15.0, 17.125, azimuth, elevation);
    EXPECT_DOUBLE_EQ(late.azimuth, azimuth);

    // At night: no beam, no angle, the horizontal's cosine 1.
    const SubInterval night{22, 22.5, 23};
    const SunSample dark2 = SunOf(site, night, DarknessOf(night, 6.5, 18.0));
    EXPECT_TRUE(dark2.night);
    EXPECT_EQ(dark2.beam, 0.0);
    EXPECT_EQ(dark2.azimuth, 0.0);
    EXPECT_EQ(dark2.cosZenith, 1.0);
}

// The sun at noon (12.0) on 21 December at 47 N, 15 E (local meridian 15 E):
// azimuth 3.14986 rad, elevation 0.342061 rad (19.6 degrees).
SunSample WinterNoon()
{
    const SubInterval noon{11.5, 12.0, 12.5};
    return SunOf(SunSite{21, 12, 47.0, 15.0, 15.0}, noon, DarknessOf(noon, 8.0, 16.0));
}

TEST(RadiationCorrectionSlope, WeightOfTheBeamOnSlopesInWinterAtNoon)
{
    const SunSample sun = WinterNoon();
    EXPECT_NEAR(sun.azimuth, 3.1498609915703906, 1e-9);
    EXPECT_NEAR(sun.elevation, 0.3420606030210478, 1e-9);
    struct Case
    {
        double slope, aspect;
        bool shaded, overcast;
        double ratio;  // weight / cos Z
    };
    const Case cases[] = {
        {0, 0, false, false, 1.0},                   // horizontal
        {0, 123, false, false, 1.0},                 // horizontal, any aspect
        {30, 180, false, false, 2.270246869676064},  // south-facing: more than the horizontal
        {10, 0, false, false, 0.4971267558544489},   // gentle north-facing: less
        {20, 90, false, false, 0.9317503366479044},  // east-facing
        {30, 0, false, false, 0.0},                  // steep north-facing: faces away from the sun
        {30, 180, true, false, 0.0},                 // in shadow
        {30, 180, false, true, 1.0},                 // overcast, facing the sun: the horizontal value
        {30, 0, false, true, 0.0},                   // overcast, facing away: nothing
        {30, 180, true, true, 0.0},                  // overcast in shadow: nothing
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "slope " << c.slope << " aspect " << c.aspect << " shaded "
                                        << c.shaded << " overcast " << c.overcast);
        EXPECT_NEAR(SlopeWeight(sun, c.slope, c.aspect, c.shaded, c.overcast) / sun.cosZenith, c.ratio, 1e-8);
    }
    SunSample night;
    EXPECT_EQ(SlopeWeight(night, 30, 180, false, false), 0.0);
}

TEST(RadiationCorrectionSlope, SteepSlopeUnderALowSunIsCappedAtFiveTimesTheHorizontal)
{
    const SunSample sun = SunAt(solar::kPi, 5.0 / 180 * solar::kPi, 100.0);  // low in the south
    // An 80-degree south slope sees the sun almost head-on (m = cos 5 deg) ...
    EXPECT_NEAR(solar::IlluminationCosine(sun.azimuth, sun.zenith, solar::kPi, 80.0 / 180 * solar::kPi),
                std::cos(5.0 / 180 * solar::kPi), 1e-6);
    // ... but gets five times the horizontal only.
    EXPECT_NEAR(SlopeWeight(sun, 80, 180, false, false), 5.0 * sun.cosZenith, 1e-12);
    EXPECT_NEAR(SlopeWeight(sun, 80, 180, false, false), 0.43578, 1e-5);
}

TEST(RadiationCorrectionSlope, SlopeTermsGiveTheIlluminationCosineOfTheSunAndTheSlope)
{
    for (double azimuth : {0.3, 1.9, 3.1, 4.4, 6.0})
        for (double elevation : {0.05, 0.4, 1.2})
            for (double slope : {0.0, 12.0, 35.0, 70.0})
                for (double aspect : {0.0, 95.0, 180.0, 271.0})
                {
                    const SunSample sun = SunAt(azimuth, elevation, 1.0);
                    const double m = solar::IlluminationCosine(azimuth, sun.zenith, aspect * solar::kPi / 180,
                                                               slope * solar::kPi / 180);
                    const double expected = m <= 0 ? 0.0 : std::min(m, 5 * sun.cosZenith);
                    EXPECT_NEAR(SlopeWeight(sun, slope, aspect, false, false), expected, 1e-14)
                        << azimuth << " " << elevation << " " << slope << " " << aspect;
                }
}

TEST(RadiationCorrectionTemperature, RatioAndModifiedTemperature)
{
    EXPECT_EQ(CorrectionRatio(500.0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(CorrectionRatio(500.0, 250.0), 2.0);
    struct Case
    {
        double t, q, h, k, f, expected;
    };
    const Case cases[] = {
        {10, 1.0, 100, 2, 0.5, 10.0},                              // horizontal: unchanged
        {10, 2.0, 100, 2, 0.5, 10.0 + 0.6931471805599453},         // sunny slope warmer
        {10, 0.5, 100, 2, 0.5, 10.0 - 0.6931471805599453},         // shady slope cooler
        {10, 0.2, 100, 2, 0.5, 10.0 - 1.6094},                     // q = 0.2: the clamp
        {10, 0.0, 100, 2, 0.5, 10.0 - 1.6094},                     // no beam at all
        {10, 0.2000001, 100, 2, 0.5, 10.0 + std::log(0.2000001)},  // just above the clamp
        {-3, 0.0, 0, 2, 0.5, -3.0},                                // no sun in the step
        {10, 3.0, 100, 1.5, 0.8, 10.0 + std::log(3.0) * 1.2},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ModifiedTemperature(c.t, c.q, c.h, c.k, c.f), c.expected, 1e-12) << "q " << c.q;
}

// ---------------------------------------------------------------------------
// shadows of the terrain

// Shadow flags of a grid as text rows ('#' shaded, '.' lit, '-' untouched).
std::vector<std::string> Picture(Grid& shadow, int rows, int cols)
{
    std::vector<std::string> out;
    for (int r = 1; r <= rows; ++r)
    {
        std::string line;
        for (int c = 1; c <= cols; ++c) line += shadow[r][c] == 1.0 ? '#' : (shadow[r][c] == 0.0 ? '.' : '-');
        out.push_back(line);
    }
    return out;
}

// 5 rows x 12 columns of 100 m, flat at 0 m with a north-south ridge of
// 100 m in column 7.
struct RidgeTerrain
{
    Grid z{5, 12, 0.0};
    Grid zone{5, 12, 1.0};
    Grid shadow{5, 12, -1.0};
    RidgeTerrain()
    {
        for (int r = 1; r <= 5; ++r) z[r][7] = 100.0;
    }
    Terrain terrain() { return Terrain{z.get(), zone.get(), 5, 12, 100.0, kNodata}; }
};

TEST(RadiationCorrectionShadow, LowEasternSunShadesTheCellsWestOfARidge)
{
    // Sun in the east, 10 degrees high: the ridge's line of sight sinks by
    // 100 tan(10 deg) = 17.6 m per cell and reaches the ground after 5.7 cells.
    RidgeTerrain t;
    CastShadows(t.terrain(), solar::kPi / 2, 10.0 / 180 * solar::kPi, t.shadow.get());
    for (const std::string& row : Picture(t.shadow, 5, 12))
        EXPECT_EQ(row, ".#####.....-");  // column 1 lit again; the walks start in the east edge column
}

TEST(RadiationCorrectionShadow, NoonSunFromTheSouthLightsBothSidesOfANorthSouthRidge)
{
    RidgeTerrain t;
    CastShadows(t.terrain(), solar::kPi, 20.0 / 180 * solar::kPi, t.shadow.get());
    const std::vector<std::string> expected = {"............", "............", "............", "............",
                                               "------------"};
    EXPECT_EQ(Picture(t.shadow, 5, 12), expected);  // the southern edge row starts the walks
}

TEST(RadiationCorrectionShadow, WesternEveningSunShadesTheEastSide)
{
    RidgeTerrain t;
    CastShadows(t.terrain(), 3 * solar::kPi / 2, 30.0 / 180 * solar::kPi, t.shadow.get());
    // 100 tan(30 deg) = 57.7 m per cell: one cell east of the ridge is shaded.
    for (const std::string& row : Picture(t.shadow, 5, 12)) EXPECT_EQ(row, "-......#....");
}

TEST(RadiationCorrectionShadow, DiagonalSunShadesAlongTheDiagonalOfAPeak)
{
    // A 200 m peak at (3, 3) of a flat 5 x 5 grid, sun in the south-east
    // (azimuth 3/4 of the model's pi, a hair below the exact diagonal, so
    // that the walks step by columns). The last walk, from the corner (5, 5),
    // steps one column per cell and, by its integer error of 4 per step
    // against 5, one row on the first three: (4, 4), (3, 3), (2, 2), (2, 1). The line sinks by 141.4 m per
    // step at 45 degrees and by 81.6 m at 30 degrees.
    for (const auto& [degrees, shadedCorner] : {std::pair{45.0, false}, std::pair{30.0, true}})
    {
        Grid z(5, 5, 0.0), zone(5, 5, 1.0), shadow(5, 5, -1.0);
        z[3][3] = 200.0;
        CastShadows(Terrain{z.get(), zone.get(), 5, 5, 100.0, kNodata}, 3 * solar::kPi / 4,
                    degrees / 180 * solar::kPi, shadow.get());
        SCOPED_TRACE(degrees);
        EXPECT_EQ(shadow[2][2], 1.0);
        EXPECT_EQ(shadow[2][1], shadedCorner ? 1.0 : 0.0);
        EXPECT_EQ(shadow[3][3], 0.0);  // the peak itself is lit
        int shaded = 0;
        for (int r = 1; r <= 5; ++r)
            for (int c = 1; c <= 5; ++c) shaded += shadow[r][c] == 1.0;
        EXPECT_EQ(shaded, shadedCorner ? 2 : 1);
    }
}

TEST(RadiationCorrectionShadow, CellsOutsideTheCatchmentAreSkippedWithoutLoweringTheLine)
{
    // Sun in the east at 10 degrees: columns 6 .. 2 lie in the ridge's shadow.
    // Column 5 is outside the catchment: it keeps its value, and the line of
    // sight goes on over it (a 50 m cell there would otherwise light column 4).
    RidgeTerrain t;
    for (int r = 1; r <= 5; ++r)
    {
        t.zone[r][5] = kNodata;
        t.z[r][5] = 50.0;
    }
    CastShadows(t.terrain(), solar::kPi / 2, 10.0 / 180 * solar::kPi, t.shadow.get());
    for (const std::string& row : Picture(t.shadow, 5, 12)) EXPECT_EQ(row, ".###-#.....-");
}

TEST(RadiationCorrectionShadow, AHigherCellRaisesTheLineOfSight)
{
    // Two ridges: column 7 (100 m) and column 4 (150 m). The second one is lit
    // and casts its own, longer shadow.
    RidgeTerrain t;
    for (int r = 1; r <= 5; ++r) t.z[r][4] = 150.0;
    CastShadows(t.terrain(), solar::kPi / 2, 30.0 / 180 * solar::kPi, t.shadow.get());
    // 57.7 m per cell: column 6 in the first ridge's shadow, column 5 lit
    // (42.3 - 57.7 < 0), column 4 lit and raising the line to 150 m, columns
    // 3 and 2 in the second ridge's shadow (150 - 2 x 57.7 = 34.5 > 0).
    for (const std::string& row : Picture(t.shadow, 5, 12)) EXPECT_EQ(row, ".##..#.....-");
}

// ---------------------------------------------------------------------------
// the module on a small catchment

// The small catchment of the module fixture (4 x 5 cells of 100 m, column 5
// outside) placed at 47 N, 15 E (local meridian 15 E), flat at 500 m with a
// north-south ridge of 600 m in column 3; the grids are registered as the
// configuration and the interpolators would register them: the elevation
// model at entry 2, slope 3, aspect 4, then temperature and sunshine.
class RadiationModule : public torvi_test::ModuleTest
{
protected:
    RadiationModule()
    {
        setup_.latitude = 47;
        setup_.longitude = 15;
        setup_.referenceMeridian = 15;
        z_ = AddGrid("[elevation_model]", 500.0);
        slope_ = AddGrid("slope_angle", 0.0);
        aspect_ = AddGrid("slope_aspect", 0.0);
        for (int r = 1; r <= kRows; ++r) z_[r][3] = 600.0;
    }

    void WithTemperature() { temperature_ = AddGrid("temperature", 5.0); }
    void WithSunshine() { sunshine_ = AddGrid("sunshine_duration", 0.8); }

    // "[radiation_correction]" with the given values (write codes 0).
    void WriteSection(int flow, int minutes, int method, int every = 1, int splits = 1, double k = 1.0)
    {
        std::ostringstream body;
        body << flow << "  flow control\n"
             << minutes << "  time step\n"
             << method << "  method\n"
             << "tkorr.asc\n0\n"
             << k << "  scaling\n"
             << "exkorr.asc\n0\nshadow.asc\n0\n"
             << every << "  recomputation\n"
             << splits << "  splittings\n";
        WriteControl("");
        Section("radiation_correction", body.str());
    }

    std::unique_ptr<expokorrklasse> Make(int* error = nullptr)
    {
        int ignored = 0;
        return std::make_unique<expokorrklasse>(error ? error : &ignored, setup_);
    }

    // The code the construction stops with (also stored in the error slot); 0 when none.
    int Construct()
    {
        int error = 0;
        const int code = torvi_test::CodeOf([&] { Make(&error); });
        EXPECT_EQ(code, error);
        return code;
    }

    int IndexOf(const std::string& label) const
    {
        for (int i = 1; i < kGridStoreSize; ++i)
            if (store_[i].shortName == label) return i;
        return 0;
    }

    // The grid the store holds under `label`; null when it holds none.
    double** StoreGrid(const std::string& label) const
    {
        const int index = IndexOf(label);
        return index != 0 ? store_[index].data : nullptr;
    }

    double** z_ = nullptr;
    double** slope_ = nullptr;
    double** aspect_ = nullptr;
    double** temperature_ = nullptr;
    double** sunshine_ = nullptr;
};

TEST_F(RadiationModule, ReadsItsSectionAndRegistersItsGridsInFreeEntries)
{
    WithTemperature();
    WriteSection(1, 60, 2, 3, 4, 1.5);
    auto m = Make();
    EXPECT_EQ(m->Settings().method.number, 2);
    EXPECT_EQ(m->Settings().temperatureFileName, "tkorr.asc");
    EXPECT_EQ(m->Settings().temperatureScaling, 1.5);
    EXPECT_EQ(m->Settings().correctionFileName, "exkorr.asc");
    EXPECT_EQ(m->Settings().shadowFileName, "shadow.asc");
    EXPECT_EQ(m->Settings().recomputeInterval, 3);
    EXPECT_EQ(m->Settings().splittings, 4);
    EXPECT_EQ(IndexOf("radiation_correction"), 6);
    EXPECT_EQ(IndexOf("Shadow"), 7);
    EXPECT_EQ(IndexOf("Ieff_max"), 8);
    EXPECT_EQ(IndexOf("corr_temperature"), 9);
    EXPECT_EQ(IndexOf("temperature_night"), 0);  // hourly steps keep no night temperature
    EXPECT_EQ(store_[6].fileName, "exkorr.asc");
    EXPECT_EQ(store_[7].fileName, "shadow.asc");
    EXPECT_EQ(store_[9].fileName, "tkorr.asc");
    EXPECT_EQ(store_[7].firstRow, 1);
    EXPECT_EQ(store_[7].lastRow, kRows);
    // Inside the catchment 0, outside nodata.
    double** rc = StoreGrid("radiation_correction");
    EXPECT_EQ(rc[1][1], 0.0);
    EXPECT_EQ(rc[1][kCols], kNodata);
    EXPECT_NE(screen_.str().find("expokorr, compiled at "), std::string::npos);
    // Release empties the entries again.
    m->Release();
    EXPECT_EQ(IndexOf("radiation_correction"), 0);
    EXPECT_EQ(IndexOf("Shadow"), 0);
    EXPECT_EQ(IndexOf("Ieff_max"), 0);
    EXPECT_EQ(IndexOf("corr_temperature"), 0);
}

TEST_F(RadiationModule, NoModifiedTemperatureWithoutATemperatureOrWithMethodsOneAndThree)
{
    struct Case
    {
        int method;
        bool temperature, expectGrid;
    };
    for (const Case& c : {Case{2, false, false}, Case{1, true, false}, Case{3, true, false},
                          Case{4, true, true}, Case{9, true, true}})
    {
        store_[5] = GridStoreEntry{};
        if (c.temperature) WithTemperature();
        WriteSection(1, 60, c.method);
        auto m = Make();
        EXPECT_EQ(IndexOf("corr_temperature") != 0, c.expectGrid) << c.method;
        m->Release();
    }
}

TEST_F(RadiationModule, CorrectionGridGoesToOtherModulesOnlyWithFlowControlOne)
{
    WriteSection(1, 60, 3);
    EXPECT_EQ(Make()->GetRadiationCorrection(), store_[5].data);
    store_[5] = store_[6] = store_[7] = GridStoreEntry{};
    WriteSection(2, 60, 3);
    auto m = Make();
    EXPECT_EQ(m->GetRadiationCorrection(), nullptr);
    EXPECT_NE(StoreGrid("radiation_correction"), nullptr);  // but it runs
}

// The sub-intervals of a daily step (the hourly sun positions of 24, or one
// a minute) are taken at every step length, a shorter one included; a
// step longer than a day takes one a minute of it.
TEST_F(RadiationModule, SubIntervalsOfADayAreTakenAtEveryStep)
{
    struct Case
    {
        int minutes, splits;
    };
    for (const Case c :
         {Case{10, 24}, Case{10, 1440}, Case{1, 24}, Case{60, 1440}, Case{1440, 24}, Case{2880, 2880}})
    {
        WriteSection(1, c.minutes, 2, 1, c.splits);
        screen_.str("");
        EXPECT_EQ(Construct(), 0) << c.minutes << " " << c.splits << "\n" << screen_.str();
        EXPECT_EQ(Make()->Settings().splittings, c.splits);
    }
    EXPECT_EQ(radcorr::SplittingsRange(10.0).hi, 1440.0);
    EXPECT_EQ(radcorr::SplittingsRange(2880.0).hi, 2880.0);
    EXPECT_FALSE(radcorr::SplittingsRange(2880.0).Holds(2881.0));
}

TEST_F(RadiationModule, SetUpErrors)
{
    struct Case
    {
        std::string name, section;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"missing value",
         "[radiation_correction]\n1\n60\n2\ntkorr.asc\n0\n1.0\nexkorr.asc\n0\nshadow.asc\n0\n1\n", 17,
         "error in control file, number of splittings for [radiation_correction]; radiation_correctionnot "
         "found!"},
        {"bad scaling", "[radiation_correction]\n1\n60\n2\ntkorr.asc\n0\nwarm\n", 17,
         "scaling factor for Tkorr for [radiation_correction]"},
        // slopes facing the sun made colder, or 1e30 K warmer (a discharge of 1e57 m3/s)
        {"negative scaling", "[radiation_correction]\n1\n60\n2\ntkorr.asc\n0\n-1\n", 17,
         "error in control file, scaling factor for Tkorr for [radiation_correction]: -1 is outside 0 .. "
         "20\n"},
        {"huge scaling", "[radiation_correction]\n1\n60\n2\ntkorr.asc\n0\n1e30\n", 17,
         "scaling factor for Tkorr for [radiation_correction]: 1e30 is outside 0 .. 20"},
        {"no splitting",
         "[radiation_correction]\n1\n60\n2\ntkorr.asc\n0\n1.0\nexkorr.asc\n0\nshadow.asc\n0\n1\n0\n", 17,
         "error in control file, number of splittings for [radiation_correction]: 0 is outside 1 .. 1440\n"},
        // more than one sun position per minute of a day: before, 1e9
        // allocated all memory and 1e7 did not end
        {"splittings finer than a minute of a day",
         "[radiation_correction]\n1\n60\n2\ntkorr.asc\n0\n1.0\nexkorr.asc\n0\nshadow.asc\n0\n1\n1441\n", 17,
         "number of splittings for [radiation_correction]: 1441 is outside 1 .. 1440"},
        {"splittings of a billion",
         "[radiation_correction]\n1\n60\n2\ntkorr.asc\n0\n1.0\nexkorr.asc\n0\nshadow.asc\n0\n1\n1000000000\n",
         17, "number of splittings for [radiation_correction]: 1e+09 is outside 1 .. 1440"},
        {"splittings of a billion at a step of 10 min",
         "[radiation_correction]\n1\n10\n2\ntkorr.asc\n0\n1.0\nexkorr.asc\n0\nshadow.asc\n0\n1\n1000000000\n",
         17, "number of splittings for [radiation_correction]: 1e+09 is outside 1 .. 1440"},
        {"no section", "[other]\n1\n", 17, "[radiation_correction]"},
    };
    for (const Case& c : cases)
    {
        std::ofstream(setup_.controlFile) << c.section;
        screen_.str("");
        EXPECT_EQ(Construct(), c.code) << c.name;
        EXPECT_NE(screen_.str().find(c.message), std::string::npos) << c.name << "\n" << screen_.str();
    }

    // A store with two free entries: "Ieff_max" finds none (12), and the two
    // grids made before it do not stay behind in the store.
    WriteSection(1, 60, 2);
    for (int i = 7; i < kGridStoreSize; ++i) store_[i].shortName = "taken";
    screen_.str("");
    EXPECT_EQ(Construct(), 12);
    EXPECT_NE(screen_.str().find("no free grid left1000"), std::string::npos) << screen_.str();
    EXPECT_FALSE(store_[5].InUse());
    EXPECT_FALSE(store_[6].InUse());
    for (int i = 7; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry{};

    // A missing slope grid stops the set-up with 33.
    store_[3] = GridStoreEntry{};
    EXPECT_EQ(Construct(), 33);
    EXPECT_NE(screen_.str().find("slope_angle not found in memory"), std::string::npos);
}

TEST_F(RadiationModule, SwitchedOffItNeedsNoTerrainAndMakesNothingButTheNightTemperature)
{
    WithTemperature();
    store_[3] = store_[4] = GridStoreEntry{};
    std::ofstream(setup_.controlFile) << "[radiation_correction]\n0\n1440\n";
    auto m = Make();
    EXPECT_EQ(IndexOf("radiation_correction"), 0);
    const int night = IndexOf("temperature_night");
    ASSERT_GT(night, 0);
    EXPECT_EQ(store_[night].fileName, "$$temperature_night$$");
    temperature_[2][3] = -7.5;
    m->RunStep(StepDate{24, 15, 1, 2005});
    EXPECT_EQ(store_[night].data[2][3], -7.5);
    EXPECT_EQ(store_[night].data[2][4], 5.0);
    EXPECT_EQ(store_[night].data[2][kCols], kNodata);
    EXPECT_EQ(m->GetRadiationCorrection(), nullptr);
    m->Release();
    EXPECT_EQ(IndexOf("temperature_night"), 0);
}

TEST_F(RadiationModule, FlatCellsGetOneSouthSlopesMoreNorthSlopesLessInWinter)
{
    WithTemperature();
    WithSunshine();
    // Row 2 faces south at 30 degrees, row 3 north at 10 degrees, row 4 east at 20.
    for (int c = 1; c < kCols; ++c)
    {
        slope_[2][c] = 30, aspect_[2][c] = 180;
        slope_[3][c] = 10, aspect_[3][c] = 0;
        slope_[4][c] = 20, aspect_[4][c] = 90;
        z_[2][c] = z_[3][c] = z_[4][c] = 500;  // the ridge stays in row 1 only
    }
    setup_.shiftMinutes = 30;  // the hour stamp 12 stands for 11.30 .. 12.30
    WriteSection(1, 60, 2, 1, 1, 2.0);
    auto m = Make();
    m->RunStep(StepDate{12, 21, 12, 2005});
    double** q = StoreGrid("radiation_correction");
    double** t = store_[IndexOf("corr_temperature")].data;
    // One sub-interval at noon: the ratios of the slope weights.
    EXPECT_NEAR(q[1][1], 1.0, 1e-12);
    EXPECT_NEAR(q[1][3], 1.0, 1e-12);  // the ridge's top, lit by the southern sun
    EXPECT_NEAR(q[2][3], 2.270246869676064, 1e-8);
    EXPECT_NEAR(q[3][3], 0.4971267558544489, 1e-8);
    EXPECT_NEAR(q[4][3], 0.9317503366479044, 1e-8);
    EXPECT_EQ(q[2][kCols], kNodata);
    // Temperature: T + ln(q) k f with k = 2 and the sunshine 0.8.
    EXPECT_NEAR(t[1][1], 5.0, 1e-12);
    EXPECT_NEAR(t[2][3], 5.0 + std::log(2.270246869676064) * 1.6, 1e-8);
    EXPECT_NEAR(t[3][3], 5.0 + std::log(0.4971267558544489) * 1.6, 1e-8);
    EXPECT_EQ(t[2][kCols], kNodata);
    // The slope sum: I0 of the hour times the weight.
    const SunSample sun = WinterNoon();
    EXPECT_NEAR(StoreGrid("Ieff_max")[1][1], sun.beam * sun.cosZenith, 1e-9);
    EXPECT_NEAR(m->HorizontalSum(), sun.beam * sun.cosZenith, 1e-9);
}

TEST_F(RadiationModule, ADayInSubIntervalsShadesBehindTheRidgeInTheMorningOnly)
{
    WithTemperature();
    // Hourly steps on 21 March, one sub-interval each.
    WriteSection(1, 60, 1);
    auto m = Make();
    double** shadow = StoreGrid("Shadow");
    m->RunStep(StepDate{8, 21, 3, 2005});  // 7 .. 8 h: low sun in the east
    EXPECT_LT(m->Suns()[0].elevation, 0.3);
    // The sun at azimuth 105.8 degrees: the walks go west and, by an error
    // of 1 per step against 5 columns, one row north at their second step.
    // Column 1 of the southern row is reached only by the walk that starts
    // next to it, on the plain: lit.
    EXPECT_EQ(shadow[kRows][1], 0.0);
    for (int r = 1; r <= kRows; ++r)
    {
        if (r < kRows)
        {
            EXPECT_EQ(shadow[r][1], 1.0) << r;  // west of the ridge
        }
        EXPECT_EQ(shadow[r][2], 1.0) << r;
        EXPECT_EQ(shadow[r][4], 0.0) << r;  // east of it
        EXPECT_EQ(StoreGrid("radiation_correction")[r][2], 0.0) << r;
        EXPECT_NEAR(StoreGrid("radiation_correction")[r][4], 1.0, 1e-12) << r;
    }
    m->RunStep(StepDate{13, 21, 3, 2005});  // 12 .. 13 h: sun from the south, everything lit
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c < kCols; ++c) EXPECT_EQ(shadow[r][c], 0.0) << r << "," << c;
    EXPECT_EQ(shadow[1][kCols], kNodata);
    EXPECT_NEAR(StoreGrid("radiation_correction")[3][2], 1.0, 1e-12);
    // Method 3 does no shading: the morning cell west of the ridge is lit.
    m->Release();
    WriteSection(1, 60, 3);
    auto flat = Make();
    flat->RunStep(StepDate{8, 21, 3, 2005});
    EXPECT_EQ(StoreGrid("Shadow")[3][2], 0.0);
    EXPECT_NEAR(StoreGrid("radiation_correction")[3][2], 1.0, 1e-12);
}

TEST_F(RadiationModule, ANightStepGivesNoCorrectionAndTheTemperatureUnchanged)
{
    WithTemperature();
    for (int c = 1; c < kCols; ++c) slope_[2][c] = 30, aspect_[2][c] = 180;
    WriteSection(1, 60, 2, 1, 4);
    auto m = Make();
    double** t = store_[IndexOf("corr_temperature")].data;
    m->RunStep(StepDate{12, 21, 12, 2005});
    EXPECT_GT(StoreGrid("radiation_correction")[2][3], 1.0);
    temperature_[2][3] = -4.0;
    m->RunStep(StepDate{2, 22, 12, 2005});  // 1 .. 2 h
    EXPECT_EQ(m->HorizontalSum(), 0.0);
    for (const SunSample& s : m->Suns()) EXPECT_TRUE(s.night);
    EXPECT_EQ(StoreGrid("radiation_correction")[2][3], 0.0);
    EXPECT_EQ(StoreGrid("radiation_correction")[1][1], 0.0);
    EXPECT_EQ(StoreGrid("Ieff_max")[2][3], 0.0);
    EXPECT_EQ(t[2][3], -4.0);
    EXPECT_EQ(t[1][1], 5.0);
}

TEST_F(RadiationModule, ASunBelowTheThresholdThroughoutGivesNoCorrection)
{
    // Polar night at 80 N: the sun neither rises nor sets, so no sub-interval
    // counts as dark, but the sun stays below 0.017 rad: no beam anywhere.
    setup_.latitude = 80;
    WithTemperature();
    for (int c = 1; c < kCols; ++c) slope_[2][c] = 30, aspect_[2][c] = 180;
    WriteSection(1, 60, 2, 1, 4);
    auto m = Make();
    temperature_[2][3] = -21.0;
    m->RunStep(StepDate{12, 21, 12, 2005});
    ASSERT_EQ(m->Suns().size(), 4u);
    for (const SunSample& s : m->Suns())
    {
        EXPECT_FALSE(s.night);
        EXPECT_LE(s.elevation, kMinimumSunElevation);
        EXPECT_EQ(s.beam, 0.0);
    }
    EXPECT_EQ(m->HorizontalSum(), 0.0);
    EXPECT_EQ(StoreGrid("radiation_correction")[2][3], 0.0);
    EXPECT_EQ(StoreGrid("radiation_correction")[1][1], 0.0);
    double** t = store_[IndexOf("corr_temperature")].data;
    EXPECT_EQ(t[2][3], -21.0);
    EXPECT_EQ(t[1][1], 5.0);
}

TEST_F(RadiationModule, AnUndatedStepLeavesTheGridsAsTheyAre)
{
    // Without meteorological input the run's single step is dated -9999.
    WithTemperature();
    for (int c = 1; c < kCols; ++c) slope_[2][c] = 30, aspect_[2][c] = 180;
    WriteSection(1, 1440, 2);
    auto m = Make();
    m->RunStep(StepDate{-9999, -9999, -9999, -9999});
    EXPECT_EQ(StoreGrid("radiation_correction")[2][3], 0.0);
    EXPECT_EQ(StoreGrid("Shadow")[2][3], 0.0);
    EXPECT_EQ(StoreGrid("radiation_correction")[2][kCols], kNodata);
    m->RunStep(StepDate{24, 21, 12, 2005});
    EXPECT_GT(StoreGrid("radiation_correction")[2][3], 1.0);
    m->RunStep(StepDate{-9999, -9999, -9999, -9999});
    EXPECT_GT(StoreGrid("radiation_correction")[2][3], 1.0);
}

TEST_F(RadiationModule, ARecomputationIntervalOfThreeComputesAtSteps147)
{
    WithTemperature();
    for (int c = 1; c < kCols; ++c) slope_[2][c] = 30, aspect_[2][c] = 180;
    WriteSection(1, 60, 4, 3);
    auto m = Make();
    double** t = store_[IndexOf("corr_temperature")].data;
    std::vector<int> changed;
    double last = -1000;
    for (int step = 1; step <= 8; ++step)
    {
        temperature_[2][3] = step;  // the input changes every step
        m->RunStep(StepDate{12, 21, 6, 2005});
        if (t[2][3] != last) changed.push_back(step);
        last = t[2][3];
    }
    EXPECT_EQ(changed, (std::vector<int>{1, 4, 7}));
    EXPECT_GT(StoreGrid("radiation_correction")[2][3], 0.0);
}

TEST_F(RadiationModule, EveryStepWithARecomputationIntervalOfOneOrLess)
{
    WithTemperature();
    for (int every : {1, 0, -2})
    {
        WriteSection(1, 60, 4, every);
        auto m = Make();
        double** t = store_[IndexOf("corr_temperature")].data;
        for (int step = 1; step <= 3; ++step)
        {
            temperature_[1][1] = step;
            m->RunStep(StepDate{12, 21, 6, 2005});
            EXPECT_NEAR(t[1][1], step, 1e-12) << every;
        }
        m->Release();
    }
}

TEST_F(RadiationModule, OvercastSkyGivesSunFacingSlopesTheHorizontalValue)
{
    WithTemperature();
    WithSunshine();
    for (int c = 1; c < kCols; ++c)
    {
        slope_[2][c] = 30, aspect_[2][c] = 180;
        slope_[3][c] = 30, aspect_[3][c] = 0;
        z_[2][c] = z_[3][c] = z_[4][c] = 500;  // the ridge stays in row 1 only
    }
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c < kCols; ++c) sunshine_[r][c] = 0.05;
    sunshine_[2][4] = kNodata;  // a missing sunshine value counts as not given
    setup_.shiftMinutes = 30;
    WriteSection(1, 60, 2);
    auto m = Make();
    m->RunStep(StepDate{12, 21, 12, 2005});
    EXPECT_NEAR(StoreGrid("radiation_correction")[2][3], 1.0, 1e-12);
    EXPECT_EQ(StoreGrid("radiation_correction")[3][3], 0.0);  // facing away: nothing, overcast or not
    EXPECT_NEAR(StoreGrid("radiation_correction")[2][4], 2.270246869676064, 1e-8);
    double** t = store_[IndexOf("corr_temperature")].data;
    EXPECT_NEAR(t[3][3], 5.0 - 1.6094 * 0.05, 1e-12);
    EXPECT_NEAR(t[2][4], 5.0 + std::log(2.270246869676064) * 0.5, 1e-8);  // default sunshine 0.5
}

TEST_F(RadiationModule, ResultsDoNotDependOnTheThreadCount)
{
    WithTemperature();
    WithSunshine();
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c < kCols; ++c)
        {
            slope_[r][c] = 5.0 * ((r * 7 + c * 3) % 9);
            aspect_[r][c] = 40.0 * ((r + c * 5) % 9);
            z_[r][c] = 500 + 30.0 * ((r * c) % 5);
            sunshine_[r][c] = 0.1 * ((r + c) % 10);
        }
    const int saved = omp_get_max_threads();
    std::vector<std::vector<double>> results;
    for (int threads : {1, 4})
    {
        omp_set_num_threads(threads);
        WriteSection(1, 1440, 2, 1, 24);
        auto m = Make();
        m->RunStep(StepDate{24, 10, 4, 2005});
        std::vector<double> all;
        for (double** g : {StoreGrid("radiation_correction"), StoreGrid("Ieff_max"), StoreGrid("Shadow"),
                           store_[IndexOf("corr_temperature")].data})
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) all.push_back(g[r][c]);
        results.push_back(all);
        m->Release();
    }
    omp_set_num_threads(saved);
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(RadiationModule, SubIntervalsWithoutShadingAddTheirSlopeBeamsInOnePass)
{
    // Methods 3 and 4 cast no shadows: a day in 24 sub-intervals adds the
    // slope beams of the lit ones cell by cell, in their order, at any
    // thread count; the ridge shades nothing.
    WithTemperature();
    WithSunshine();
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c < kCols; ++c)
        {
            slope_[r][c] = 10.0 * ((r + 2 * c) % 4);
            aspect_[r][c] = 90.0 * ((r * c) % 4);
        }
    const int saved = omp_get_max_threads();
    for (int method : {3, 4})
    {
        std::vector<std::vector<double>> results;
        for (int threads : {1, 4})
        {
            omp_set_num_threads(threads);
            WriteSection(1, 1440, method, 1, 24);
            auto m = Make();
            m->RunStep(StepDate{24, 10, 4, 2005});
            ASSERT_EQ(m->Suns().size(), 24u);
            double lit = 0;
            for (const SunSample& sun : m->Suns()) lit += (sun.night || sun.beam <= 0.0) ? 0 : 1;
            EXPECT_GT(lit, 8) << method;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c < kCols; ++c)
                {
                    double sum = 0.0;
                    for (const SunSample& sun : m->Suns())
                        if (!(sun.night || sun.beam <= 0.0))
                            sum += SlopeWeight(sun, slope_[r][c], aspect_[r][c], false, false) * sun.beam;
                    EXPECT_EQ(StoreGrid("Ieff_max")[r][c], sum) << method << " " << r << "," << c;
                    EXPECT_EQ(StoreGrid("Shadow")[r][c], 0.0) << method << " " << r << "," << c;
                }
            // a flat cell gets the horizontal sum
            EXPECT_NEAR(StoreGrid("Ieff_max")[4][2], m->HorizontalSum(), 1e-9 * m->HorizontalSum()) << method;
            std::vector<double> all;
            for (double** g : {StoreGrid("radiation_correction"), StoreGrid("Ieff_max"),
                               store_[IndexOf("corr_temperature")].data})
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) all.push_back(g ? g[r][c] : 0.0);
            results.push_back(all);
            m->Release();
        }
        EXPECT_EQ(results[0], results[1]) << method;
    }
    omp_set_num_threads(saved);
}
}  // namespace
}  // namespace expokorrtest
