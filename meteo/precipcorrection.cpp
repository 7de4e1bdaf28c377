/*
 * Corrects precipitation for gauge catch loss with a factor linear in wind speed, using one pair
 * of constants for rain and another for snow. The constructor reads the parameters, looks up
 * precipitation, temperature and wind among the interpolated inputs or the stored grids, and
 * decides between two modes. In station mode the readings and the elevation regression are
 * corrected before the cells are interpolated from them; in grid mode the finished cell values
 * are. Both change the data in place, so a step's values may pass through only one of them, and
 * only once. Missing temperature counts as rain and missing wind as calm.
 */
#include "meteo/precipcorrection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kernel/errors.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "kernel/teilmod.h"
#include "kernel/valuerange.h"
#include "meteo/meteoint.h"

namespace precicorr
{
// The gauge catch correction multiplies precipitation by a factor that grows
// with the wind: constants and slopes (per m/s) are held to 0 .. 100, since a
// negative one turns measured precipitation into a loss of water (factors
// far above any undercatch stay open for scenarios of a wetter climate).
constexpr double kLargestCatchCorrection = 100.0;
// The threshold between rain and snow, degC: above absolute zero and at most
// 100, as the snow model's rain/snow threshold T0R.
constexpr ValueRange kThresholdRange{-273.15, 100.0, true, false, "degC"};

// The reader must already stand at the section, as the constructor arranges with SeekSection. The
// four factors are range-checked by the read itself, the threshold by a separate call.
Parameters ReadParameters(modelobject& reader, const std::string& section)
{
    Parameters p;
    // [precipitation_correction] 1: switch, 0 off, any other value on
    p.enabled = reader.ReadInt("do_it fuer " + section);
    // [precipitation_correction] 2: threshold temperature between rain (above) and snow, degrees C
    const std::string threshold = "Grenztemperatur fuer " + section;
    p.threshold = reader.ReadDouble(threshold);
    CheckControlValue(reader.log, reader.moduleName, threshold, p.threshold, kThresholdRange);
    // [precipitation_correction] 3: rain constant
    p.rainConstant = reader.ReadDouble("Konstante Regen fuer " + section, 0.0, kLargestCatchCorrection);
    // [precipitation_correction] 4: rain slope per unit of wind speed
    p.rainSlope = reader.ReadDouble("Anstieg Regen fuer " + section, 0.0, kLargestCatchCorrection);
    // [precipitation_correction] 5: snow constant
    p.snowConstant = reader.ReadDouble("Konstante Schnee fuer " + section, 0.0, kLargestCatchCorrection);
    // [precipitation_correction] 6: snow slope per unit of wind speed
    p.snowSlope = reader.ReadDouble("Anstieg Schnee fuer " + section, 0.0, kLargestCatchCorrection);
    return p;
}

// With a constant of 1.02 and a slope of 0.02 per m/s, a wind of 3 m/s gives a factor of 1.08.
double RainFactor(const Parameters& p, double wind) { return p.rainSlope * wind + p.rainConstant; }

double Factor(const Parameters& p, double temperature, double wind)
{
    // A temperature exactly at the threshold counts as snow. There is no mixed range, so the
    // factor jumps at the threshold.
    if (temperature > p.threshold) return RainFactor(p, wind);
    return p.snowSlope * wind + p.snowConstant;
}

double Corrected(const Parameters& p, double precipitation, double temperature, double wind, double bound)
{
    // A missing value must pass unchanged: a factor of 0.5 would turn -9999 into -4999.5, which
    // could then pass for valid.
    if (precipitation < -bound) return precipitation;
    return Factor(p, temperature, wind) * precipitation;
}

double CorrectedRain(const Parameters& p, double precipitation, double wind, double bound)
{
    if (precipitation < -bound) return precipitation;
    return RainFactor(p, wind) * precipitation;
}

// One degree above the threshold selects the rain factor, so a missing temperature never leads to
// the snow correction.
double StationTemperature(const Parameters& p, double interpolated, double bound)
{
    return interpolated < -bound ? p.threshold + 1.0 : interpolated;
}

// In calm air only the constant of the factor remains.
double StationWind(double interpolated, double bound) { return interpolated < -bound ? 0.0 : interpolated; }

// Works on stations 1 to count and overwrites the readings, so a second call on the same record
// would correct them twice. An empty temperature function means that the input is absent and
// everything counts as rain; an empty wind function means no wind.
void CorrectStations(const Parameters& p, double* values, int count, double bound,
                     const AtStation& temperature, double temperatureBound, const AtStation& wind,
                     double windBound)
{
    for (int i = 1; i <= count; ++i)
    {
        const double u = wind ? StationWind(wind(i), windBound) : 0.0;
        if (temperature)
            values[i] =
                Corrected(p, values[i], StationTemperature(p, temperature(i), temperatureBound), u, bound);
        else
            values[i] = CorrectedRain(p, values[i], u, bound);
    }
}

// ---------------------------------------------------------------------------
// elevation regression

Line FitLine(const std::vector<double>& z, const std::vector<double>& p)
{
    // Least squares line of p over z, returned unfitted without points or with a single elevation;
    // callers must test fitted. The points (0, 10) and (100, 12) give a denominator of 2 * 10000 -
    // 100 * 100 = 10000, a slope of (2 * 1200 - 100 * 22) / 10000 = 0.02 and an intercept of (22 -
    // 0.02 * 100) / 2 = 10.
    Line line;
    const std::size_t count = std::min(z.size(), p.size());
    if (count == 0) return line;
    double sz = 0, sp = 0, szp = 0, szz = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        sz += z[i];
        sp += p[i];
        szp += z[i] * p[i];
        szz += z[i] * z[i];
    }
    const double n = static_cast<double>(count);
    const double denominator = n * szz - sz * sz;
    if (denominator == 0.0) return line;  // one elevation only: no slope
    line.fitted = true;
    line.slope = (n * szp - sz * sp) / denominator;
    line.intercept = (sp - line.slope * sz) / n;
    return line;
}

// Steps on while either limit is not yet passed, so the larger one decides. From 0 with step 80
// and both limits at 800 there are 11 elevations.
std::vector<double> SampleElevations(double start, double step, double limit, double secondLimit)
{
    std::vector<double> z;
    // A step that is zero, negative or not a number could not reach the limit. The single
    // elevation returned gives FitLine no slope, so Refit leaves the segment alone.
    if (!(step > 0.0)) return {start};
    for (double x = start; (x <= limit || x <= secondLimit) && z.size() < kMaxSamples; x += step)
        z.push_back(x);
    return z;
}

namespace
{
// Refits segment k of r on the sample elevations; unchanged without a line.
void Refit(Regression& out, const Regression& r, int k, const std::vector<double>& elevations,
           const Parameters& p, const RegressionInputs& in)
{
    // Temperature and wind change with elevation, so the factor does too, and the corrected
    // segment is no longer a straight line. It is therefore sampled, corrected point by point and
    // replaced by the best-fitting line. The samples come from the uncorrected r, so refitting one
    // segment does not affect another.
    std::vector<double> corrected;
    corrected.reserve(elevations.size());
    for (double z : elevations)
    {
        const double precipitation = r.a[k] + r.b[k] * z;
        const double wind = in.wind ? StationWind(in.wind(z), in.windBound) : 0.0;
        const double temperature = in.temperature
                                       ? StationTemperature(p, in.temperature(z), in.temperatureBound)
                                       : p.threshold + 1.0;
        corrected.push_back(Factor(p, temperature, wind) * precipitation);
    }
    const Line line = FitLine(elevations, corrected);
    if (!line.fitted) return;
    out.a[k] = line.intercept;
    out.b[k] = line.slope;
}
}  // namespace

// The regression has up to three segments with breakpoints h1 and h2. The outer ones are refitted
// by sampling; then either the middle one is joined to them or, without a lower breakpoint, h2 is
// moved.
Regression CorrectRegression(const Regression& r, const Parameters& p, const RegressionInputs& in)
{
    // A first intercept below -bound means there is no regression for this record, so there is
    // nothing to correct.
    if (r.a[1] < -in.precipitationBound) return r;
    Regression out = r;
    if (r.h1 > 0.0 && r.b[1] != 0.0)
        Refit(out, r, 1, SampleElevations(0.0, r.h1 / 10.0, r.h1, r.h1), p, in);
    else if (r.h2 >= 0.0)
        Refit(out, r, 2, SampleElevations(0.0, r.h2 / 10.0, r.h2, r.h2), p, in);
    // Samples run from h2 to the larger of twice h2 and the highest elevation. With h2 = 1000 and
    // a maximum of 1500, the step is 50 and 21 elevations from 1000 to 2000 are used. The
    // condition on maxElevation keeps the step positive.
    if (r.b[3] != 0.0 && in.maxElevation > r.h2)
        Refit(out, r, 3, SampleElevations(r.h2, (in.maxElevation - r.h2) / 10.0, 2.0 * r.h2, in.maxElevation),
              p, in);

    if (r.h1 > 0.0)
    {
        // Segment 2 joins the corrected ends of segments 1 and 3; with both
        // breakpoints at one elevation there is nothing to join.
        if (r.h2 != r.h1)
        {
            // Example: h1 = 500, h2 = 1000, segment 1 as 10 + 0.004 z and segment 3 as 11 + 0.006
            // z. The ends are 12 and 17, so segment 2 gets the slope 5 / 500 = 0.01 and the
            // intercept 10 - 0.006 * 500 = 7, which meets both.
            const double low = out.a[1] + out.b[1] * r.h1;
            const double high = out.a[3] + out.b[3] * r.h2;
            out.b[2] = (high - low) / (r.h2 - r.h1);
            out.a[2] = out.a[1] + (out.b[1] - out.b[2]) * r.h1;
        }
    }
    else if (std::fabs(out.b[3] - out.b[2]) > 1e-4)
    {
        out.h2 = (out.a[2] - out.a[3]) / (out.b[3] - out.b[2]);
    }
    return out;
}

// ---------------------------------------------------------------------------
// mode and grid

bool UsesGridMode(const InputSources& s)
{
    // Without a precipitation input there are no station readings to correct, only a grid.
    if (!s.precipitationIsInput) return true;
    if ((!s.temperatureIsInput && s.temperatureIsGrid) || (!s.windIsInput && s.windIsGrid)) return true;
    // Method 9 reads finished grids instead of station data, so a correction at the stations has
    // nothing to work with. One such input is enough to switch to grid mode.
    const int listMethod = 9;
    return s.precipitationMethod == listMethod ||
           (s.temperatureIsInput && s.temperatureMethod == listMethod) ||
           (s.windIsInput && s.windMethod == listMethod);
}

// Multiplies the cells in place, so it may run only once per step. The wind and temperature grids
// may be null; the cell is then treated as calm or as rain, as is a cell where they hold nodata.
void CorrectGrid(CellLoop& loop, double** precipitation, double** temperature, double** wind,
                 const Parameters& p, double bound)
{
    const double nodata = loop.Domain().nodata;
    loop.ForEachCell(
        [&](int r, int c)
        {
            double& value = precipitation[r][c];
            // Tests both markers, since the grid's nodata value and the interpolators' bound are
            // separate settings.
            if (IsMissing(value, nodata) || value < -bound) return;
            const double u = wind && !IsMissing(wind[r][c], nodata) ? wind[r][c] : 0.0;
            if (!temperature)
            {
                value *= RainFactor(p, u);
                return;
            }
            const double t = !IsMissing(temperature[r][c], nodata) ? temperature[r][c] : p.threshold + 1.0;
            value *= Factor(p, t, u);
        });
}
}  // namespace precicorr

// ---------------------------------------------------------------------------
// the module

namespace precicorr
{
namespace
{
// Puts the named coefficients into arrays indexed by segment from 1 to 3, so that Refit can
// address a segment by its number.
Regression FromSet(const RegressionSet& s)
{
    Regression r;
    r.h1 = s.h1;
    r.h2 = s.h2;
    r.a[1] = s.a1;
    r.a[2] = s.a2;
    r.a[3] = s.a3;
    r.b[1] = s.b1;
    r.b[2] = s.b2;
    r.b[3] = s.b3;
    return r;
}

// Writes back the segments and the upper breakpoint; h1 stays.
void IntoSet(const Regression& r, RegressionSet& s)
{
    s.h2 = r.h2;
    s.a1 = r.a[1];
    s.a2 = r.a[2];
    s.a3 = r.a[3];
    s.b1 = r.b[1];
    s.b2 = r.b[2];
    s.b3 = r.b[3];
}

bool IsRegressionMethod(int method) { return method == 2 || method == 3 || method == 10 || method == 11; }
// These methods compute cells from the regression alone, so correcting their station readings
// would not reach the result.
bool IsPureRegression(int method) { return method == 2 || method == 10; }

int StationCount(meteointerpol* input)
{
    return input && input->DataFileCount() > 0 ? input->DataFile(0).n : 0;
}
}  // namespace
}  // namespace precicorr

precicorrclass::precicorrclass(int* errorOut, const CommonSetup& setup, meteointerpol** inputs,
                               const std::vector<std::string>& names, int count)
    : modelobject(setup.log, setup)
{
    if (errorOut) *errorOut = 0;
    ConstructGuarded(errorOut,
                     [&]
                     {
                         moduleName = "precipitation_correction";
                         TakeSetup(setup);  // the cells CorrectGrid visits
                         if (!OpenControlFile()) ThrowFatal(*log, 28, "error opening ", Setup().controlFile);
                         const std::string section = "[precipitation_correction]";
                         SeekSection(section, true);  // missing: 17
                         parameters = precicorr::ReadParameters(*this, section);
                         correctionSwitch = parameters.enabled;
                         // A failed close of the control file is an error of its own (11).
                         std::FILE* file = controlFile;
                         // The member is cleared before the close, so that even after a failed
                         // close no later code finds a handle that fclose has already ended.
                         controlFile = nullptr;
                         if (std::fclose(file) != 0)
                             ThrowFatal(*log, 11, "error closing", Setup().controlFile);
                         // Switched off, the module looks up no inputs or grids; the correction
                         // methods test the switch before they use any of them. The section must
                         // still be present and valid.
                         if (correctionSwitch == 0) return;

                         bound = 9999.0;  // no input at all: the interpolators' default bound
                         // Inputs and names count from 1 and the loop stops at the shorter of the
                         // two. The first input with a matching name is used. Without a
                         // precipitation input, bound keeps the value of the last input present.
                         for (int i = 1; inputs && i <= count && i < static_cast<int>(names.size()); ++i)
                         {
                             if (!inputs[i]) continue;
                             bound = inputs[i]->NodataBound();
                             if (names[static_cast<std::size_t>(i)] == "precipitation" && !precipitation)
                                 precipitation = inputs[i];
                             else if (names[static_cast<std::size_t>(i)] == "temperature" && !temperature)
                                 temperature = inputs[i];
                             else if (names[static_cast<std::size_t>(i)] == "wind_speed" && !wind)
                                 wind = inputs[i];
                         }
                         precicorr::InputSources sources;
                         sources.precipitationIsInput = precipitation != nullptr;
                         if (precipitation)
                         {
                             bound = precipitation->NodataBound();
                             sources.precipitationMethod = precipitation->InterpolationMethod();
                             precipitationEntry = precipitation->ResultEntry();
                         }
                         else
                         {
                             // Precipitation is mandatory, so its grid is required; temperature
                             // and wind are only searched for, and an entry of 0 or less means
                             // they are absent.
                             precipitationEntry = RequireGrid(label::kPrecipitation);  // 33
                         }
                         sources.temperatureIsInput = temperature != nullptr;
                         if (temperature)
                         {
                             sources.temperatureMethod = temperature->InterpolationMethod();
                             temperatureEntry = temperature->ResultEntry();
                         }
                         else
                         {
                             temperatureEntry = FindGrid(label::kTemperature);
                             sources.temperatureIsGrid = temperatureEntry > 0;
                         }
                         sources.windIsInput = wind != nullptr;
                         if (wind)
                         {
                             sources.windMethod = wind->InterpolationMethod();
                             windEntry = wind->ResultEntry();
                         }
                         else
                         {
                             windEntry = FindGrid(label::kWindSpeed);
                             sources.windIsGrid = windEntry > 0;
                         }
                         gridMode = precicorr::UsesGridMode(sources) ? 1 : 0;
                         const int stations =
                             std::max({precicorr::StationCount(precipitation),
                                       precicorr::StationCount(temperature), precicorr::StationCount(wind)});
                         // One element more than the largest station count, because stations are
                         // indexed from 1.
                         work.assign(static_cast<std::size_t>(stations) + 1, 0.0);
                     });
}

double** precicorrclass::StoreGrid(int entry) const
{
    return entry > 0 ? Setup().gridStore[entry].data : nullptr;
}

// Must run after the step's records and regression are available and before precipitation is
// interpolated, because the cells receive the correction only through the data changed here. It
// does nothing in grid mode, whereas CorrectGrid does not test the mode, so the caller has to
// choose.
void precicorrclass::CorrectStationData()
{
    if (correctionSwitch == 0 || gridMode || !precipitation) return;
    const int method = precipitation->InterpolationMethod();
    // Temperature and wind share this one buffer, which works because the stations are handled one
    // after another and neither call needs what the other left in it.
    double* scratch = work.data();
    if (!precicorr::IsPureRegression(method) && precipitation->DataFileCount() > 0)
    {
        StationDataFile& file = precipitation->DataFile(0);
        precicorr::AtStation temperatureAt, windAt;
        if (temperature)
            temperatureAt = [&](int i)
            { return temperature->InterpolateAtPoint(scratch, file.x[i], file.y[i], file.altitude[i]); };
        if (wind)
            windAt = [&](int i)
            { return wind->InterpolateAtPoint(scratch, file.x[i], file.y[i], file.altitude[i]); };
        precicorr::CorrectStations(parameters, file.values.data(), file.n, bound, temperatureAt,
                                   temperature ? temperature->NodataBound() : 0.0, windAt,
                                   wind ? wind->NodataBound() : 0.0);
        // Equal readings with different correction factors are no longer
        // equal: the flag that lets every cell take one value follows the
        // corrected values.
        file.allEqual = AllValuesEqual(file.values, file.n, bound);
    }
    // Methods 3 and 11 mix station values with the regression, so both parts are corrected; for
    // methods 2 and 10 this is the only correction.
    if (precicorr::IsRegressionMethod(method))
    {
        precicorr::RegressionInputs in;
        in.maxElevation = maxElevation;
        in.precipitationBound = bound;
        if (temperature)
        {
            // A sample of the regression line has an elevation but no position, so the value for
            // the elevation alone is asked for.
            in.temperature = [&](double z) { return temperature->InterpolateAtElevation(scratch, z); };
            in.temperatureBound = temperature->NodataBound();
        }
        if (wind)
        {
            in.wind = [&](double z) { return wind->InterpolateAtElevation(scratch, z); };
            in.windBound = wind->NodataBound();
        }
        precicorr::IntoSet(
            precicorr::CorrectRegression(precicorr::FromSet(precipitation->Regression()), parameters, in),
            precipitation->Regression());
    }
}

void precicorrclass::CorrectGrid()
{
    if (correctionSwitch == 0) return;
    // Input results are preferred over stored grids. Without a precipitation grid there is nothing
    // to do, while a missing temperature or wind grid is passed on as null.
    double** grid = precipitation ? precipitation->ResultGrid() : StoreGrid(precipitationEntry);
    if (!grid) return;
    double** temperatureGrid = temperature ? temperature->ResultGrid() : StoreGrid(temperatureEntry);
    double** windGrid = wind ? wind->ResultGrid() : StoreGrid(windEntry);
    CellLoop loop(CellDomainOf(*this));
    precicorr::CorrectGrid(loop, grid, temperatureGrid, windGrid, parameters, bound);
}

void precicorrclass::Release()
{
    work.clear();
    // clear alone would keep the vector's capacity; this asks for the memory back before the base
    // class releases its own part.
    work.shrink_to_fit();
    modelobject::Release();
}
