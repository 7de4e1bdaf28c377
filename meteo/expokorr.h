// Radiation correction (`expokorrklasse`, section "[radiation_correction]"):
// a per-cell factor that turns the clear-sky beam radiation on a horizontal
// plane into that on the cell's slope, optionally in the shadow of the
// terrain, and an air temperature modified by that factor.
//
// Over a step the sun's path is sampled at s sub-intervals. For each lit
// sub-interval the clear-sky beam I0 = 1367 L G 0.86^(0.9 / cos Z) (L hours,
// G its daylight fraction, Z the sun's zenith angle) falls on the horizontal
// as I0 cos Z and on a slope as I0 m, m being the cosine of the angle of
// incidence (at most 5 cos Z; 0 in shadow or facing away from the sun). The
// correction is the ratio of the two sums over the step; a cell whose ratio
// q is above 0.2 gets the temperature T + ln(q) k f (k a scaling factor, f
// the relative sunshine duration), otherwise T - 1.6094 k f.
//
// The per-cell physics are the free functions in namespace radcorr; the
// module's RunStep moves grids from the GridStore through them.
//
// Grids read: "[elevation_model]", "slope_angle" and "slope_aspect" (degrees,
// aspect clockwise from north), "sunshine_duration" (optional), "temperature"
// or "temperature_14" (optional). Grids made: "radiation_correction",
// "Shadow", "Ieff_max", "corr_temperature" (methods 2 and 4 with a
// temperature) and "temperature_night" (steps above 720 minutes with a
// temperature, also with the module off).
#pragma once

#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/memoryhandling.h"
#include "kernel/teilmod.h"
#include "kernel/valuerange.h"

namespace radcorr
{
constexpr double kSolarConstant = 1367.0;       // W/m2
constexpr double kMinimumSunElevation = 0.017;  // radians; lower sun gives no beam
constexpr double kMaxIncidenceRatio = 5.0;      // cap of m / cos Z
constexpr double kDarkLimit = 0.95;             // a darker sub-interval is night
constexpr double kOvercastSunshine = 0.1;       // relative sunshine below this: overcast
constexpr double kDefaultSunshine = 0.5;        // without a sunshine grid
constexpr double kLowRatio = 0.2;               // at or below: the clamped temperature branch
constexpr double kLowRatioLog = 1.6094;         // the clamp's -ln(q), about ln 5
// Largest temperature scaling factor k, K: the modification T + ln(q) k f
// then stays within +-32 K (|ln q| at most about ln 5, f at most 1); a
// negative k would cool the slopes facing the sun.
constexpr double kLargestTemperatureScaling = 20.0;
// Sub-intervals per step: at least 1 and at most one per minute of a day, or
// of the step where it is longer. The sun moves a quarter of a degree in a
// minute, so finer sub-intervals of a day change no shadow; the bound does
// not follow a shorter step, so that a count written for a daily step (the
// hourly sun positions of 24) still runs when the step is shortened. The
// sub-intervals are built and shaded every step.
constexpr double kMinutesOfADay = 1440.0;
ValueRange SplittingsRange(double stepMinutes);

// What the method number switches on. Methods other than 1 to 4 count as 2.
struct Method
{
    int number = 2;
    bool shading = true;
    bool temperature = true;
};
Method MethodOf(int value);

// The settings of "[radiation_correction]".
struct Settings
{
    Method method;
    std::string temperatureFileName;  // "corr_temperature"
    int temperatureWriteCode = 0;
    double temperatureScaling = 0;   // k, K
    std::string correctionFileName;  // "radiation_correction"
    int correctionWriteCode = 0;
    std::string shadowFileName;  // "Shadow"
    int shadowWriteCode = 0;
    int recomputeInterval = 1;  // n: steps between recomputations
    int splittings = 1;         // s: sub-intervals per step
};

// One sub-interval of a step, hours of local standard time.
struct SubInterval
{
    double start = 0;
    double middle = 0;
    double end = 0;
};

// The s sub-intervals of the step that ends at stepEnd (hours) and lasts
// stepMinutes; s below 1 counts as 1.
std::vector<SubInterval> SubIntervals(double stepEnd, double stepMinutes, int splittings);
// The same into `out` (its memory kept from step to step).
void SubIntervalsInto(std::vector<SubInterval>& out, double stepEnd, double stepMinutes, int splittings);

// Darkness of a sub-interval [start, end] between sunrise and sunset (hours;
// reduced into [0, 24) here).
struct Darkness
{
    double beforeSunrise = 0;  // w, hours
    double afterSunset = 0;    // u, hours
    double fraction = 0;       // D, dark share of the sub-interval
    double daylight = 1;       // G = 1 - D (0 at night)
    bool night = false;
};
Darkness DarknessOf(const SubInterval& interval, double sunrise, double sunset);

// The sun in a sub-interval, as the slope loop and the shading use it.
struct SunSample
{
    bool night = true;
    double azimuth = 0;    // radians, clockwise from north
    double elevation = 0;  // radians
    double zenith = 0;     // radians
    double cosZenith = 1;  // 1 at night
    double sinZenith = 0;
    double cosAzimuth = 1;
    double sinAzimuth = 0;
    double beam = 0;  // I0, clear-sky beam normal to the rays over the sub-interval, W h/m2
};

// A lit sun at azimuth and elevation (radians) with the beam I0.
SunSample SunAt(double azimuth, double elevation, double beam);

// Where the sun is: the observer and the day.
struct SunSite
{
    int day = 1;
    int month = 1;
    double latitude = 0;           // degrees
    double longitude = 0;          // degrees east
    double referenceMeridian = 0;  // degrees east
};

// The sun of one sub-interval: position at the middle of its lit part, and
// the clear-sky beam I0 (0 when the sun is at most 0.017 rad high).
SunSample SunOf(const SunSite& site, const SubInterval& interval, const Darkness& dark);

// Clear-sky beam I0 of a sub-interval of `hours` with daylight fraction G and
// the sun at `elevation` (radians).
double ClearSkyBeam(double hours, double daylight, double elevation);

// What the illumination of a cell needs of its slope s and aspect a
// (degrees): cos s, sin s cos a and sin s sin a. The illumination cosine is
// then cos Z cos s + sin Z (cos A sin s cos a + sin A sin s sin a), with the
// sun at zenith angle Z and azimuth A: cos Z cos s + sin Z sin s cos(a - A).
struct SlopeTerms
{
    double cosSlope = 1;
    double sinSlopeCosAspect = 0;
    double sinSlopeSinAspect = 0;
};
SlopeTerms SlopeTermsOf(double slopeDegrees, double aspectDegrees);

// Weight of the beam on a cell (multiplies I0): the illumination cosine m of
// the slope, 0 when m <= 0, shaded or at night; cos Z when the cell faces the
// sun under an overcast sky; never above 5 cos Z.
double SlopeWeight(const SunSample& sun, const SlopeTerms& cell, bool shaded, bool overcast);
inline double SlopeWeight(const SunSample& sun, double slopeDegrees, double aspectDegrees, bool shaded,
                          bool overcast)
{
    return SlopeWeight(sun, SlopeTermsOf(slopeDegrees, aspectDegrees), shaded, overcast);
}

// Ratio of the slope sum to the horizontal sum; 0 when the horizontal sum is 0.
double CorrectionRatio(double slopeSum, double horizontalSum);

// Temperature modified by the ratio q: T + ln(q) k f above q = 0.2, else
// T - 1.6094 k f; T unchanged when the horizontal sum is 0.
double ModifiedTemperature(double temperature, double ratio, double horizontalSum, double scaling,
                           double sunshine);

// Terrain for the shading walks: grids of rows 1 .. nrows, columns 1 .. ncols;
// row 1 is the northern row, column 1 the western one.
struct Terrain
{
    double** elevation = nullptr;
    double** zone = nullptr;  // cells holding nodata lie outside the catchment
    int nrows = 0;
    int ncols = 0;
    double cellsize = 0;
    double nodata = -9999.0;
};

// Casts the shadows of the terrain for the sun at azimuth and elevation
// (radians): lines of sight are walked from the sun-facing edges of the grid
// away from the sun, sinking by the sun's angle per cell; a catchment cell
// below the line is shaded (1), one at or above it lit (0) and raises the
// line to its height. Cells that no walk reaches keep their value.
void CastShadows(const Terrain& terrain, double azimuth, double elevation, double** shadow);
}  // namespace radcorr

class expokorrklasse : public teilmodellklasse
{
public:
    // Errors are stored in *errorOut (103 for anything that is not an
    // integer code) and thrown.
    expokorrklasse(int* errorOut, const CommonSetup& setup,
                   const std::string& section = "radiation_correction");
    ~expokorrklasse() override;

    // The radiation-correction grid; null unless the flow control parameter is 1.
    virtual double** GetRadiationCorrection() const { return flowControl == 1 ? correctionGrid : nullptr; }
    void RunStep(const StepDate& date) override;
    void Release() override;

    // The settings read from the section.
    const radcorr::Settings& Settings() const { return settings_; }
    // H of the last computed step: the clear-sky beam summed on the horizontal.
    double HorizontalSum() const { return horizontalSum; }
    // The sun in each sub-interval of the last computed step.
    const std::vector<radcorr::SunSample>& Suns() const { return suns; }

private:
    void SetUp();
    void ReadSettings();
    void FindInputGrids();
    void RegisterResultGrids();
    double** NewGrid(int& index, const std::string& fileName, const std::string& label, int writeCode,
                     int first, int last);
    void FreeGrids();
    void CopyNightTemperature();
    void StartComputation();
    void ResetShadow();
    void AddSlopeBeam(const radcorr::SunSample& sun);
    void FinishRatioAndTemperature();
    // The slope beam of cell r, c in one sub-interval.
    double SlopeBeamOf(const radcorr::SunSample& sun, int r, int c) const;
    // The ratio and the modified temperature of a computed cell from its
    // summed slope beam.
    void FinishCell(int r, int c, double sum);
    // The whole cell work of a step in one loop over the cells, with the
    // shadow grid as it is: for a single sub-interval, or for several
    // without shading.
    void OnePassStep();
    void ComputeSlopeTerms();

    radcorr::Settings settings_;

    // ---- grids -----------------------------------------------------------
    double** correctionGrid = nullptr;    // "radiation_correction"
    double** shadowGrid = nullptr;        // "Shadow"
    double** slopeBeamGrid = nullptr;     // "Ieff_max"
    double** corrTemperature = nullptr;   // "corr_temperature", or null
    double** nightTemperature = nullptr;  // "temperature_night", or the temperature itself
    double** temperature = nullptr;       // "temperature" / "temperature_14", or null
    double** sunshine = nullptr;          // "sunshine_duration", or null
    double** elevation = nullptr;
    double** slope = nullptr;
    double** aspect = nullptr;
    int correctionIndex = 0, shadowIndex = 0, slopeBeamIndex = 0, corrTemperatureIndex = 0,
        nightTemperatureIndex = 0;

    // ---- state of the step -------------------------------------------------
    int recomputeCounter = 0;
    double horizontalSum = 0;  // H
    std::vector<radcorr::SubInterval> intervals;
    std::vector<radcorr::SunSample> suns;

    CellDomain domain_;                            // the computed cells
    std::vector<radcorr::SlopeTerms> slopeTerms_;  // per cell, rows of ncols + 1
    std::vector<OwnedMatrix> owned_;               // every grid this module made
};
