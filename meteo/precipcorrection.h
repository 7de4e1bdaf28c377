// Precipitation correction: the catch deficit of the gauges grows with the
// wind speed, so every precipitation value is multiplied by a factor linear in
// the wind speed u, with one parameter pair for rain and one for snow:
//
//     P' = (aR u + bR) P   when T > Tg (rain),
//     P' = (aS u + bS) P   otherwise (snow),
//
// Tg being the threshold temperature (section "[precipitation_correction]").
// Values marked missing (below -N, N the nodata bound of the precipitation
// input) stay as they are.
//
// The correction works on the station values before they are interpolated
// (station mode), including the elevation regression of the regression
// methods, or on the finished "precipitation" grid (grid mode). These are the
// pure pieces of both; the module (`precicorrclass`) finds the inputs and
// hands their values in.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/modelobj.h"

class meteointerpol;
struct CommonSetup;

namespace precicorr
{
// The six values of "[precipitation_correction]".
struct Parameters
{
    int enabled = 0;            // 0: no correction
    double threshold = 0.0;     // Tg, degrees C: rain above, snow at or below
    double rainConstant = 1.0;  // bR
    double rainSlope = 0.0;     // aR, per unit of wind speed
    double snowConstant = 1.0;  // bS
    double snowSlope = 0.0;     // aS
};

// Reads the six values from the object's control file, positioned after the
// section line `section` (e.g. "[precipitation_correction]"): every value is
// required (17 when missing).
Parameters ReadParameters(modelobject& reader, const std::string& section);

// Factor at wind speed u and temperature T: rain above the threshold, snow at
// or below it.
double Factor(const Parameters& p, double temperature, double wind);
// Factor of rain (used when there is no temperature).
double RainFactor(const Parameters& p, double wind);

// Corrected value of P, or P itself when P < -bound (a missing value).
double Corrected(const Parameters& p, double precipitation, double temperature, double wind, double bound);
double CorrectedRain(const Parameters& p, double precipitation, double wind, double bound);

// Conditions at a station from the interpolated temperature and wind speed
// (each with the nodata bound of its own input): a missing temperature (below
// -bound) counts as rain (Tg + 1), a missing wind speed as calm (0).
double StationTemperature(const Parameters& p, double interpolated, double bound);
double StationWind(double interpolated, double bound);

// The weather at station i (1 .. n) as an input interpolates it there.
using AtStation = std::function<double(int station)>;

// Corrects the station values values[1 .. count] of the precipitation input
// (bound: its nodata bound) in place: at each station the temperature and
// wind speed of the other inputs (missing ones replaced as by
// StationTemperature and StationWind); without a temperature input the rain
// parameters hold, without a wind input the wind speed is 0.
void CorrectStations(const Parameters& p, double* values, int count, double bound,
                     const AtStation& temperature, double temperatureBound, const AtStation& wind,
                     double windBound);

// ---- elevation regression -----------------------------------------------------

// Three straight segments of precipitation over elevation z: a1 + b1 z below
// h1, a2 + b2 z between h1 and h2, a3 + b3 z above h2 (index 0 unused).
struct Regression
{
    double h1 = 0.0;
    double h2 = 0.0;
    double a[4] = {0, 0, 0, 0};
    double b[4] = {0, 0, 0, 0};
};

// Least-squares line through the points (z, p); `fitted` is false when the
// points do not determine a slope (fewer than two distinct elevations).
struct Line
{
    bool fitted = false;
    double intercept = 0.0;
    double slope = 0.0;
};
Line FitLine(const std::vector<double>& z, const std::vector<double>& p);

// Sample elevations start, start + step, ... (by repeated addition) while z <=
// limit or z <= secondLimit; a step of 0 or less gives the start alone. At
// most kMaxSamples elevations.
constexpr std::size_t kMaxSamples = 10000;
std::vector<double> SampleElevations(double start, double step, double limit, double secondLimit);

// Temperature or wind speed of an input at an elevation (the input's own
// interpolation at that elevation, without a position).
using AtElevation = std::function<double(double z)>;

// What the regression correction needs besides the regression itself.
struct RegressionInputs
{
    double maxElevation = 0.0;        // Zmax of the elevation model
    double precipitationBound = 0.0;  // N of the precipitation input
    AtElevation temperature;          // empty: no temperature input
    double temperatureBound = 0.0;
    AtElevation wind;  // empty: no wind input
    double windBound = 0.0;
};

// The regression of corrected precipitation: each refitted segment is sampled
// at ten steps over its range (eleven elevations, or ten when the additions
// round past the end), every sample corrected by the
// temperature and wind speed at its elevation, and a line fitted through the
// corrected samples. Segment 1 is refitted on 0 .. h1 (when h1 > 0 and b1 is
// not 0), otherwise segment 2 on 0 .. h2 (when h2 >= 0); segment 3 on h2 ..
// Zmax (when b3 is not 0 and Zmax > h2), sampled up to 2 h2 when that is
// higher. Then segment 2 joins the ends of segments 1 and 3 at h1 and h2
// (when h1 > 0 and h1 differs from h2), or h2 moves to the intersection of
// segments 2 and 3 (when their slopes differ by more than 1e-4). A segment
// whose samples determine no line stays as it was. A regression whose a1 is
// below -N is left as it is. h1 never changes.
Regression CorrectRegression(const Regression& r, const Parameters& p, const RegressionInputs& inputs);

// ---- mode and grid ------------------------------------------------------------

// How the three inputs were found at set-up.
struct InputSources
{
    bool precipitationIsInput = false;  // else the "precipitation" grid of the store
    int precipitationMethod = 0;
    bool temperatureIsInput = false;
    bool temperatureIsGrid = false;  // a store grid, no input of that name
    int temperatureMethod = 0;
    bool windIsInput = false;
    bool windIsGrid = false;
    int windMethod = 0;
};

// Grid mode: precipitation is no input, temperature or wind speed is a store
// grid only, or one of the three inputs reads grids from a list (method 9).
bool UsesGridMode(const InputSources& sources);

// Corrects the precipitation grid in place over the computed cells of the
// domain (cells outside the catchment are left alone), with the temperature
// and wind-speed grids where given (null: none). Cells whose precipitation is
// missing (the grid nodata or below -bound) stay as they are; a cell whose
// temperature or wind speed is the grid nodata counts as rain or calm.
void CorrectGrid(CellLoop& loop, double** precipitation, double** temperature, double** wind,
                 const Parameters& p, double bound);
}  // namespace precicorr

// Correction of the gauges' catch deficit of precipitation by wind speed,
// separately for rain and snow; section "[precipitation_correction]". In
// station mode the precipitation input's station values (and the elevation
// regression of the regression methods) are corrected before they are
// interpolated; in grid mode the finished "precipitation" grid.
class precicorrclass : public modelobject
{
public:
    // Reads "[precipitation_correction]" (required: missing gives 17) and,
    // when switched on, finds the precipitation, temperature and wind_speed
    // inputs among `inputs` (1 .. count, names alike) or else their grids in
    // the store (precipitation required: 33). An error code is stored in
    // *errorOut and thrown.
    precicorrclass(int* errorOut, const CommonSetup& setup, meteointerpol** inputs,
                   const std::vector<std::string>& names, int count);

    virtual void SetMaxElevation(double elevation) { maxElevation = elevation; }
    // Corrects the precipitation input's station values (and its regression)
    // before interpolation; nothing when off or in grid mode.
    virtual void CorrectStationData();
    // Corrects the "precipitation" grid; nothing when off.
    virtual void CorrectGrid();
    void Release() override;

    // True when the correction is applied to the finished grid (grid mode).
    bool GridMode() const { return gridMode != 0; }

private:
    int correctionSwitch = 0;    // 0: no correction
    unsigned char gridMode = 0;  // 1: the correction is applied to the grid
    double maxElevation = 0.0;
    precicorr::Parameters parameters;

    // The grid of a store entry; null for entry 0.
    double** StoreGrid(int entry) const;

    meteointerpol* precipitation = nullptr;  // null: the store grid
    meteointerpol* temperature = nullptr;
    meteointerpol* wind = nullptr;
    int precipitationEntry = 0;  // store entries of the grids
    int temperatureEntry = 0;
    int windEntry = 0;
    double bound = 0.0;        // N of the precipitation input (or of the last input)
    std::vector<double> work;  // point interpolations, largest station count + 1
};
