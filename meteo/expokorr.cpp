/*
 * Computes, step by step, how much direct sun a sloping and possibly shaded cell gets compared
 * with a horizontal one, and shifts the air temperature by that ratio. The functions in radcorr
 * handle intervals, sun, slopes and shadows without module state, while the class owns the result
 * grids and drives the step. RunStep cuts the step into sub-intervals, gives each a sun, sums the
 * slope beams per cell and divides by the horizontal sum. The horizontal sum must be complete
 * before a cell is finished, and the shadow grid must belong to the sun whose beam is being added.
 */
#include "meteo/expokorr.h"

#include <algorithm>
#include <cmath>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"

// ---------------------------------------------------------------------------
// per-cell physics

namespace radcorr
{
// Turns the method number into two independent switches. A 3 gives neither shading nor
// temperature; a 7 is out of range, becomes 2 and switches on both.
Method MethodOf(int value)
{
    Method m;
    m.number = (value >= 1 && value <= 4) ? value : 2;
    m.shading = m.number == 1 || m.number == 2;
    m.temperature = m.number == 2 || m.number == 4;
    return m;
}

// The upper limit grows with the step once the step is longer than kMinutesOfADay, so that such a
// step can still be cut into pieces of one minute but not into shorter ones.
ValueRange SplittingsRange(double stepMinutes)
{
    return ValueRange{1.0, std::max(kMinutesOfADay, std::floor(stepMinutes))};
}

std::vector<SubInterval> SubIntervals(double stepEnd, double stepMinutes, int splittings)
{
    std::vector<SubInterval> result;
    SubIntervalsInto(result, stepEnd, stepMinutes, splittings);
    return result;
}

// Cuts the step that ends at stepEnd into equal pieces, in hours and in order of time. With
// stepEnd 12, 60 minutes and 2 splittings the length is 0.5 and the middles are 11.25 and 11.75.
// The hours are not wrapped at midnight, so a step ending at hour 0 has negative times. The vector
// is resized in place, which lets RunStep reuse its buffer.
void SubIntervalsInto(std::vector<SubInterval>& out, double stepEnd, double stepMinutes, int splittings)
{
    const int s = std::max(1, splittings);
    const double length = stepMinutes / 60.0 / s;
    const double stepStart = stepEnd - stepMinutes / 60.0;
    out.resize(static_cast<std::size_t>(s));
    for (int k = 0; k < s; ++k)
    {
        SubInterval& i = out[static_cast<std::size_t>(k)];
        i.middle = stepStart + (k + 0.5) * length;
        i.start = i.middle - length / 2.0;
        i.end = i.middle + length / 2.0;
    }
}

// Adds up the hours of the sub-interval before sunrise and after sunset and turns them into a dark
// share. For 6 to 7 with sunrise at 6.25 and sunset at 18, beforeSunrise is 0.25, afterSunset is 0
// and daylight is 0.75. For 2 to 3 on the same day the last branch gives afterSunset the full
// length, so the dark share is 1.
Darkness DarknessOf(const SubInterval& interval, double sunrise, double sunset)
{
    const double a = interval.start;
    const double b = interval.end;
    const double length = b - a;
    const double r = std::fmod(sunrise + 24.0, 24.0);
    const double s = std::fmod(sunset + 24.0, 24.0);

    Darkness d;
    // Stays 0 when the sunrise lies outside the interval; an interval wholly before sunrise gets
    // its darkness through afterSunset instead.
    d.beforeSunrise = (a <= r && r < b) ? r - a : 0.0;
    if (s > r)
    {
        // sunrise before sunset within the day
        if (s > b && b > r)
            d.afterSunset = 0.0;
        else if (a < s && s < b)
            d.afterSunset = b - s;
        else
            d.afterSunset = length;
    }
    else
    {
        // sunset past midnight, or the sun never sets or rises
        if (s > b)
            d.afterSunset = 0.0;
        else if (s > a)
            d.afterSunset = b - s;
        else if (r > b)
            d.afterSunset = length;
        else
            d.afterSunset = 0.0;
    }
    // An interval without length counts as dark, which also avoids the division by zero.
    double fraction = length > 0 ? (d.afterSunset + d.beforeSunrise) / length : 1.0;
    // Sunset followed by sunrise within one interval counts the lit hours once and the dark hours
    // twice, so one full length has to come off. For 0 to 4 with sunset at 1 and sunrise at 2 the
    // sum is 3 + 2 = 5 hours, or 1.25, and 0.25 remains: the one dark hour.
    if (fraction > 1.0) fraction -= 1.0;
    if (fraction > kDarkLimit)
    {
        d.fraction = 1.0;
        d.daylight = 0.0;
        d.night = true;
    }
    else
    {
        d.fraction = fraction;
        d.daylight = 1.0 - fraction;
        d.night = d.daylight < 1.0 - kDarkLimit;
    }
    return d;
}

// The beam weakens with the path through the air, which grows as 1 / cosZenith. At an elevation of
// 30 degrees cosZenith is 0.5, the exponent 1.8 and the factor about 0.76. The early return keeps
// a sun at or below the minimum elevation out of the sums. The result is an amount over the lit
// hours (hours times daylight), not a rate.
double ClearSkyBeam(double hours, double daylight, double elevation)
{
    if (elevation <= kMinimumSunElevation) return 0.0;
    const double cosZenith = std::cos(solar::kPi / 2.0 - elevation);
    return kSolarConstant * hours * daylight * std::pow(0.86, 0.9 / cosZenith);
}

// Takes the sines and cosines once per sun, since SlopeWeight needs them again for each cell.
// Angles are in radians.
SunSample SunAt(double azimuth, double elevation, double beam)
{
    SunSample sun;
    sun.night = false;
    sun.azimuth = azimuth;
    sun.elevation = elevation;
    sun.zenith = solar::kPi / 2.0 - elevation;
    sun.cosZenith = std::cos(sun.zenith);
    sun.sinZenith = std::sin(sun.zenith);
    sun.cosAzimuth = std::cos(azimuth);
    sun.sinAzimuth = std::sin(azimuth);
    sun.beam = beam;
    return sun;
}

// Places the sun at the middle of the lit part rather than of the whole interval. For 6 to 7 with
// sunrise at 6.25 the time is 6.5 - 0.125 + 0.25 = 6.625, halfway between 6.25 and 7. With a
// sunset at 17.5 in 17 to 18 it is 17.5 - 0.25 = 17.25.
SunSample SunOf(const SunSite& site, const SubInterval& interval, const Darkness& dark)
{
    if (dark.night) return SunSample{};
    const double length = interval.end - interval.start;
    // the middle of the lit part of the sub-interval
    const double time = interval.middle - dark.fraction * length / 2.0 + dark.beforeSunrise;
    double azimuth = 0, elevation = 0;
    solar::SolarAzimuth(site.day, site.month, site.latitude, site.longitude, site.referenceMeridian, time,
                        azimuth, elevation);
    return SunAt(azimuth, elevation, ClearSkyBeam(length, dark.daylight, elevation));
}

// Holds the parts of the incidence formula that depend on the cell alone. Input is in degrees, and
// the aspect must be counted from the same direction and with the same sense as the sun's azimuth.
SlopeTerms SlopeTermsOf(double slopeDegrees, double aspectDegrees)
{
    const double s = slopeDegrees * solar::kPi / 180.0;
    const double a = aspectDegrees * solar::kPi / 180.0;
    return SlopeTerms{std::cos(s), std::sin(s) * std::cos(a), std::sin(s) * std::sin(a)};
}

// Cosine of the angle between the sun and the normal of the slope. With the sun at a zenith angle
// of 60 degrees and a 30 degree slope facing it, 0.5 * 0.866 + 0.866 * 0.5 gives 0.866, against
// 0.5 on the horizontal. The test for a slope turned away comes before the overcast case, so such
// a slope gets nothing under an overcast sky either.
double SlopeWeight(const SunSample& sun, const SlopeTerms& cell, bool shaded, bool overcast)
{
    if (sun.night || shaded) return 0.0;
    double m = sun.cosZenith * cell.cosSlope + sun.sinZenith * (sun.cosAzimuth * cell.sinSlopeCosAspect +
                                                                sun.sinAzimuth * cell.sinSlopeSinAspect);
    if (m <= 0.0) return 0.0;
    // Under an overcast sky a sunlit slope gets what the horizontal gets.
    if (overcast) m = sun.cosZenith;
    // The cap holds the gain over the horizontal to kMaxIncidenceRatio; with a low sun cosZenith
    // is small and the ratio could otherwise become very large.
    return std::min(m, kMaxIncidenceRatio * sun.cosZenith);
}

// A step without any sun has a horizontal sum of 0 and gets the ratio 0, not 1.
double CorrectionRatio(double slopeSum, double horizontalSum)
{
    return horizontalSum > 0.0 ? slopeSum / horizontalSum : 0.0;
}

// The shift follows the logarithm of the ratio: 1 changes nothing, more warms, less cools. A ratio
// of 2 with scaling 5 and sunshine 0.5 adds 0.693 * 5 * 0.5, about 1.7 K. At or below kLowRatio a
// fixed deduction replaces the logarithm, which has no finite value at 0. Without horizontal sun
// the ratio says nothing, so the temperature stays.
double ModifiedTemperature(double temperature, double ratio, double horizontalSum, double scaling,
                           double sunshine)
{
    if (ratio > kLowRatio) return temperature + std::log(ratio) * scaling * sunshine;
    if (horizontalSum > 0.0) return temperature - kLowRatioLog * scaling * sunshine;
    return temperature;
}

// Follows rays across the grid and lowers a line of sight by a fixed drop per step; cells below
// the line are shaded. Rows and columns count from 1, with row 1 in the north, and the azimuth
// runs clockwise from north in radians. A walk does not write its own start cell, so the caller
// must have reset the shadow grid before.
void CastShadows(const Terrain& t, double azimuth, double elevation, double** shadow)
{
    if (t.nrows < 1 || t.ncols < 1) return;
    // The rays run away from the sun; the walks start at the grid's edges
    // that face the sun.
    int dc, dr, edgeColumn, edgeRow;
    if (azimuth <= 1.570796326795)
    {
        dc = -1, dr = 1, edgeColumn = t.ncols, edgeRow = 1;  // sun in the north-east
    }
    else if (azimuth <= 3.14159265359)
    {
        dc = -1, dr = -1, edgeColumn = t.ncols, edgeRow = t.nrows;  // south-east
    }
    else if (azimuth <= 4.7123889803850005)
    {
        dc = 1, dr = -1, edgeColumn = 1, edgeRow = t.nrows;  // south-west
    }
    else
    {
        dc = 1, dr = 1, edgeColumn = 1, edgeRow = 1;  // north-west
    }
    const int farRow = edgeRow == 1 ? t.nrows : 1;
    const int farColumn = edgeColumn == 1 ? t.ncols : 1;

    // With the sun nearer east or west a walk moves one column per step,
    // otherwise one row; the other direction follows a Bresenham error.
    const double sinA = std::sin(azimuth);
    const double cosA = std::cos(azimuth);
    const double tanElevation = std::tan(elevation);
    // Moving along the axis nearer to the sun's direction keeps the divisor, sinA or cosA, at
    // about 0.707 or more, and makes the sideways shift at most one cell per step.
    const bool byColumn = std::fabs(cosA) <= 0.707106781;
    const long span = byColumn ? t.ncols : t.nrows;
    // Height the ray loses per step. The step is longer than a cell when the ray runs obliquely,
    // hence the division. With cells of 100 m, the sun due east and 30 degrees high, the drop is
    // 100 * 0.577, about 57.7 m.
    const double drop =
        byColumn ? std::fabs(t.cellsize / sinA) * tanElevation : std::fabs(t.cellsize / cosA) * tanElevation;
    // Sideways cells over a full crossing of the grid. For 100 columns and an azimuth of 70
    // degrees it is 36, so the walk changes its row about 36 times in 100 steps.
    const long growth =
        static_cast<long>(byColumn ? std::fabs(span * cosA / sinA) : std::fabs(span * sinA / cosA));

    const auto walk = [&](int row, int column)
    {
        double line = t.elevation[row][column];
        // Starting half a span below zero rounds the sideways position to the nearest cell instead
        // of always down.
        long error = -(span / 2);
        for (;;)
        {
            line -= drop;
            error += growth;
            if (byColumn)
            {
                column += dc;
                if (error >= 0)
                {
                    row += dr;
                    error -= span;
                }
            }
            else
            {
                row += dr;
                if (error >= 0)
                {
                    column += dc;
                    error -= span;
                }
            }
            if (row < 1 || row > t.nrows || column < 1 || column > t.ncols) return;
            // The ray still drops and moves on over cells outside the catchment, but their
            // elevation neither ends a shadow nor starts one.
            if (IsMissing(t.zone[row][column], t.nodata)) continue;
            const double z = t.elevation[row][column];
            if (line > z)
            {
                shadow[row][column] = 1.0;
            }
            else
            {
                // A cell that reaches the line is lit and becomes the new obstacle: the line
                // restarts from its elevation. Walks can cross the same cell, and the later one
                // overwrites the earlier, so the order of the walks below affects the result.
                shadow[row][column] = 0.0;
                line = z;
            }
        }
    };

    // From the far row towards the sun: one walk from the sun-facing edge
    // column per row; the sun-facing row last, with a walk from every column.
    for (int row = farRow; row != edgeRow; row -= dr) walk(row, edgeColumn);
    // The end is tested after the walk because the sun-facing corner column has to be walked too,
    // whichever way the columns run.
    for (int column = farColumn;; column -= dc)
    {
        walk(edgeRow, column);
        if (column == edgeColumn) break;
    }
}
}  // namespace radcorr

// ---------------------------------------------------------------------------
// the module

namespace
{
constexpr double kLongStepMinutes = 720.0;  // longer steps keep a night temperature
}  // namespace

expokorrklasse::expokorrklasse(int* errorOutput, const CommonSetup& setup, const std::string& section)
    : teilmodellklasse(setup, section, errorOutput, 1, true)
{
    if (!setup.zoneIndexByCode || !Setup().gridStore) return;
    ConstructGuarded(errorOutput,
                     [&]
                     {
                         try
                         {
                             SetUp();
                         }
                         catch (...)
                         {
                             // No grid of a failed set-up stays in the store.
                             FreeGrids();
                             throw;
                         }
                     });
}

// The order matters: the settings come from the open control file and decide which result grids
// are made, and the slope terms need the slope and aspect grids found before.
void expokorrklasse::SetUp()
{
    // The temperature is looked up also with the module off: a long step
    // keeps its night temperature.
    int t = FindGrid(label::kTemperature);
    if (t == 0) t = FindGrid(label::kTemperature14);
    temperature = t > 0 ? Setup().gridStore[t].data : nullptr;
    CellDomainOptions options;
    options.hruMastersOnly = true;
    domain_ = CellDomainOf(*this, options);

    if (IsActive())
    {
        LogMessage(*log, "file ", "expokorr", ", compiled at ", __DATE__, ", ", __TIME__);
        ReadSettings();
        // The member is cleared before closing, so that an error thrown here leaves no pointer to
        // a file already closed.
        std::FILE* f = controlFile;
        controlFile = nullptr;
        if (f && std::fclose(f) != 0)
            ThrowFatal(*log, 11, "error closing control file ", Setup().controlFile);
        FindInputGrids();
        RegisterResultGrids();
        ComputeSlopeTerms();
        // A full counter makes the first call of RunStep compute instead of waiting for a whole
        // interval.
        recomputeCounter = settings_.recomputeInterval;
    }

    // For shorter steps the night temperature is just another name for the temperature grid; a
    // longer step gets its own copy, filled by CopyNightTemperature.
    nightTemperature = temperature;
    if (timeInterval > kLongStepMinutes && temperature)
        nightTemperature = NewGrid(nightTemperatureIndex, "$$temperature_night$$", "temperature_night", 0,
                                   Setup().firstRow, Setup().lastRow);
}

expokorrklasse::~expokorrklasse() = default;

void expokorrklasse::ReadSettings()
{
    const std::string name = "[" + moduleName + "]";
    // [radiation_correction] 1: method, 1 shading, 2 shading and temperature, 3 slope only,
    // 4 slope and temperature; other values count as 2
    settings_.method = radcorr::MethodOf(ReadInt("methode of correction for " + name));
    // [radiation_correction] 2: file name of the corrected temperature grid
    settings_.temperatureFileName = ReadWord("name of the TKORR-Grid for" + name);
    // [radiation_correction] 3: its write code
    settings_.temperatureWriteCode = ReadInt("Writegrid EXKORR for " + name);
    // [radiation_correction] 4: temperature scaling factor k, K, 0 .. kLargestTemperatureScaling
    settings_.temperatureScaling =
        ReadDouble("scaling factor for Tkorr for " + name, 0.0, radcorr::kLargestTemperatureScaling);
    // [radiation_correction] 5: file name of the correction grid
    settings_.correctionFileName = ReadWord("name of the EXKORR-Grids for" + name);
    // [radiation_correction] 6: its write code
    settings_.correctionWriteCode = ReadInt("Writegrid EXKORR for " + name);
    // [radiation_correction] 7: file name of the shadow grid
    settings_.shadowFileName = ReadWord("name of the SHAPE-Grid for" + name);
    // [radiation_correction] 8: its write code
    settings_.shadowWriteCode = ReadInt("Writegrid SHAPE for " + name);
    // [radiation_correction] 9: recomputation interval in steps; 1 or less: every step
    settings_.recomputeInterval = ReadInt("number if timesteps for " + name);
    // [radiation_correction] 10: sub-intervals per step, 1 .. the minutes of a day or of a longer step
    const std::string splittings = "number of splittings for " + name;
    settings_.splittings = ReadInt(splittings);
    CheckControlValue(log, moduleName, splittings, settings_.splittings,
                      radcorr::SplittingsRange(timeInterval));
}

void expokorrklasse::FindInputGrids()
{
    elevation = Setup().gridStore[RequireGrid(label::kElevation)].data;
    aspect = Setup().gridStore[RequireGrid(label::kSlopeAspect)].data;
    slope = Setup().gridStore[RequireGrid(label::kSlopeAngle)].data;
    // Sunshine is optional. Without it no cell counts as overcast, and the temperature change uses
    // kDefaultSunshine.
    const int s = FindGrid(label::kSunshineDuration);
    sunshine = s > 0 ? Setup().gridStore[s].data : nullptr;
    if (Setup().spinUpMode != 0)
    {
        RequireGrid(label::kResponseUnits);
        RequireGrid(label::kResponseUnitMasters);
    }
}

// Takes a free entry, allocates the grid and registers it. The memory belongs to owned_, and
// FreeGrids has to release the entry as well. If no entry is free, index is 0 when the error is
// thrown, which FreeGrids skips.
double** expokorrklasse::NewGrid(int& index, const std::string& fileName, const std::string& label,
                                 int writeCode, int first, int last)
{
    index = FindFreeGridEntry();
    if (index == 0) ThrowFatal(*log, 12, "no free grid left", 1000);
    owned_.emplace_back(*this, Setup().nrows, Setup().ncols);
    double** g = owned_.back().get();
    // nodata outside the catchment, 0 inside
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 0; c <= Setup().ncols; ++c)
            g[r][c] =
                (c >= 1 && r >= first && r <= last && zoneGrid && !IsMissing(zoneGrid[r][c], Setup().nodata))
                    ? 0.0
                    : Setup().nodata;
    RegisterGrid(index, fileName, g, nullptr, 1, label, writeCode, first, last);
    return g;
}

void expokorrklasse::RegisterResultGrids()
{
    correctionGrid = NewGrid(correctionIndex, settings_.correctionFileName, "radiation_correction",
                             settings_.correctionWriteCode, Setup().firstRow, Setup().lastRow);
    // Shadow rays cross the whole grid, so with shading the grid covers all rows; otherwise the
    // rows of this process are enough.
    if (settings_.method.shading)
        shadowGrid = NewGrid(shadowIndex, settings_.shadowFileName, "Shadow", settings_.shadowWriteCode, 1,
                             Setup().nrows);
    else
        shadowGrid = NewGrid(shadowIndex, settings_.shadowFileName, "Shadow", settings_.shadowWriteCode,
                             Setup().firstRow, Setup().lastRow);
    slopeBeamGrid = NewGrid(slopeBeamIndex, "Ieff_max", "Ieff_max", 0, Setup().firstRow, Setup().lastRow);
    if (settings_.method.temperature && temperature)
        corrTemperature = NewGrid(corrTemperatureIndex, settings_.temperatureFileName, "corr_temperature",
                                  settings_.temperatureWriteCode, Setup().firstRow, Setup().lastRow);
}

// Entries leave the store before their memory is freed, so that the store keeps no pointer to
// freed grids. Setting each index to 0 makes a second call harmless, for example Release after a
// failed set-up. nightTemperature falls back to the input grid, which this class does not own.
void expokorrklasse::FreeGrids()
{
    for (int* index :
         {&nightTemperatureIndex, &corrTemperatureIndex, &shadowIndex, &correctionIndex, &slopeBeamIndex})
    {
        if (*index > 0) ReleaseGrid(*index);
        *index = 0;
    }
    owned_.clear();
    slopeTerms_.clear();
    slopeTerms_.shrink_to_fit();
    correctionGrid = shadowGrid = slopeBeamGrid = corrTemperature = nullptr;
    nightTemperature = temperature;
}

void expokorrklasse::Release()
{
    FreeGrids();
    teilmodellklasse::Release();
}

// ---------------------------------------------------------------------------
// per step

void expokorrklasse::CopyNightTemperature()
{
    // Index 0 means nightTemperature is the temperature grid itself or null, so there is nothing
    // to copy.
    if (nightTemperatureIndex == 0) return;
    CellLoop loop(domain_);
    loop.ForEachCell([&](int r, int c) { nightTemperature[r][c] = temperature[r][c]; });
}

// Clears the sums before the first sub-interval is added. It goes by rows rather than by computed
// cells, because the other cells of the corrected temperature must be set to nodata. During the
// step correctionGrid holds the running beam sum, not yet a ratio.
void expokorrklasse::StartComputation()
{
    CellLoop loop(domain_);
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                const bool computed = domain_.IsComputed(r, c);
                if (corrTemperature) corrTemperature[r][c] = computed ? temperature[r][c] : Setup().nodata;
                if (computed) correctionGrid[r][c] = slopeBeamGrid[r][c] = 0.0;
            }
        });
}

void expokorrklasse::ResetShadow()
{
    // With shading the whole grid is walked: every catchment cell of it
    // starts lit.
    const bool wholeGrid = settings_.method.shading && processNumber == 0;
    const int first = settings_.method.shading ? 1 : Setup().firstRow;
    const int last = settings_.method.shading ? Setup().nrows : Setup().lastRow;
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            if (IsMissing(zoneGrid[r][c], Setup().nodata)) continue;
            // A process that does not handle the whole grid resets the cells of its own region and
            // leaves those of others alone.
            if (!wholeGrid && domain_.mpiRegions && domain_.mpiRegions[r][c] != processNumber) continue;
            if (domain_.hruMasters && IsMissing(domain_.hruMasters[r][c], Setup().nodata)) continue;
            shadowGrid[r][c] = 0.0;
        }
}

void expokorrklasse::AddSlopeBeam(const radcorr::SunSample& sun)
{
    if (sun.night || sun.beam <= 0.0) return;  // nothing to add
    CellLoop loop(domain_);
    loop.ForEachCell([&](int r, int c) { correctionGrid[r][c] += SlopeBeamOf(sun, r, c); });
}

void expokorrklasse::ComputeSlopeTerms()
{
    // Slope and aspect do not change during the run: their sines and
    // cosines are taken once.
    slopeTerms_.assign(static_cast<std::size_t>(Setup().nrows + 1) * (Setup().ncols + 1),
                       radcorr::SlopeTerms{});
    // The terms lie row by row with ncols + 1 entries each, since r and c count from 1;
    // SlopeBeamOf uses the same index formula, and both must change together.
    CellLoop loop(domain_);
    loop.ForEachCell(
        [&](int r, int c)
        {
            slopeTerms_[static_cast<std::size_t>(r) * (Setup().ncols + 1) + c] =
                radcorr::SlopeTermsOf(slope[r][c], aspect[r][c]);
        });
}

// Hands over the sum collected in correctionGrid by value, because FinishCell overwrites that cell
// with the ratio.
void expokorrklasse::FinishRatioAndTemperature()
{
    CellLoop loop(domain_);
    loop.ForEachCell([&](int r, int c) { FinishCell(r, c, correctionGrid[r][c]); });
}

// Reads the shadow grid as it is now, so the shadows of this same sun must have been cast before.
// Missing sunshine counts as not overcast.
double expokorrklasse::SlopeBeamOf(const radcorr::SunSample& sun, int r, int c) const
{
    const double s = sunshine ? sunshine[r][c] : Setup().nodata;
    const bool overcast = !IsMissing(s, Setup().nodata) && s < radcorr::kOvercastSunshine;
    const bool shaded = shadowGrid[r][c] >= 0.5;
    const radcorr::SlopeTerms& terms = slopeTerms_[static_cast<std::size_t>(r) * (Setup().ncols + 1) + c];
    return radcorr::SlopeWeight(sun, terms, shaded, overcast) * sun.beam;
}

void expokorrklasse::OnePassStep()
{
    // StartComputation, AddSlopeBeam of every lit sub-interval and
    // FinishRatioAndTemperature, cell by cell in one loop: the beams add up
    // in the order of the sub-intervals, from zero, as on the grid.
    CellLoop loop(domain_);
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                const bool computed = domain_.IsComputed(r, c);
                if (corrTemperature) corrTemperature[r][c] = computed ? temperature[r][c] : Setup().nodata;
                if (!computed) continue;
                double sum = 0.0;
                for (const radcorr::SunSample& sun : suns)
                    if (!(sun.night || sun.beam <= 0.0)) sum += SlopeBeamOf(sun, r, c);
                FinishCell(r, c, sum);
            }
        });
}

// Shared end of both ways through a step: keeps the plain sum in slopeBeamGrid, writes the ratio
// and, if wanted, the changed temperature. It reads horizontalSum, which must already include all
// sub-intervals. A missing temperature stays missing.
void expokorrklasse::FinishCell(int r, int c, double sum)
{
    const bool modify = settings_.method.temperature && corrTemperature && temperature;
    const double h = horizontalSum;
    slopeBeamGrid[r][c] = sum;
    const double q = radcorr::CorrectionRatio(sum, h);
    correctionGrid[r][c] = q;
    if (!modify) return;
    const double t = temperature[r][c];
    if (IsMissing(t, Setup().nodata))
    {
        corrTemperature[r][c] = Setup().nodata;
        return;
    }
    const double s = sunshine ? sunshine[r][c] : Setup().nodata;
    const double f = !IsMissing(s, Setup().nodata) ? s : radcorr::kDefaultSunshine;
    corrTemperature[r][c] = radcorr::ModifiedTemperature(t, q, h, settings_.temperatureScaling, f);
}

void expokorrklasse::RunStep(const StepDate& date)
{
    // Runs before the tests below, so the night temperature follows the input in each step, also
    // when the module is off or waits for its next computation.
    CopyNightTemperature();
    if (!IsActive()) return;
    // With an interval of 3 the counter starts at 3, so step 1 computes and sets it to 1; steps 2
    // and 3 count up to 3, and step 4 computes again. In between the grids keep their last values.
    if (recomputeCounter < settings_.recomputeInterval)
    {
        ++recomputeCounter;
        return;
    }
    recomputeCounter = 1;
    teilmodellklasse::RunStep(date);
    // A run without meteorological input has one undated step (-9999): the
    // sun has no position then, and the grids keep their values.
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) return;

    horizontalSum = 0.0;
    double rise = 0.0, set = 0.0;
    SunriseSunset(date.day, date.month, rise, set, Setup().latitude, Setup().longitude);

    const radcorr::SunSite site{date.day, date.month, Setup().latitude, Setup().longitude,
                                Setup().referenceMeridian};
    const double stepEnd = date.hour + Setup().shiftMinutes / 60.0 + Setup().localTimeShift;
    radcorr::SubIntervalsInto(intervals, stepEnd, timeInterval, settings_.splittings);
    const radcorr::Terrain terrain{elevation,     zoneGrid,         Setup().nrows,
                                   Setup().ncols, Setup().cellsize, Setup().nodata};
    // Process 0 alone casts the shadows, because a ray needs the terrain of the whole grid.
    const bool shade = settings_.method.shading && Setup().spinUpMode == 0 && processNumber == 0;
    // The sun of every sub-interval first: it depends on the date only.
    suns.resize(intervals.size());
    for (std::size_t k = 0; k < intervals.size(); ++k)
    {
        const radcorr::Darkness dark = radcorr::DarknessOf(intervals[k], rise, set);
        suns[k] = radcorr::SunOf(site, intervals[k], dark);
        // Beam on a horizontal surface, the divisor of the ratio. It is summed here, ahead of the
        // cell loops, because OnePassStep finishes its cells in the same loop that adds the beams.
        horizontalSum += suns[k].beam * suns[k].cosZenith;
    }

    if (intervals.size() == 1 || !shade)
    {
        // One sub-interval, or several without shadows (every cell lit in
        // each): the shadows first, then one loop over the cells that adds
        // the slope beams of all sub-intervals.
        ResetShadow();
        if (shade && !suns[0].night)
            radcorr::CastShadows(terrain, suns[0].azimuth, suns[0].elevation, shadowGrid);
        OnePassStep();
        // The shadow statistics are updated once per sub-interval here too, as in the loop further
        // down; the last argument is true while more sub-intervals follow.
        for (std::size_t k = 0; k < intervals.size(); ++k)
            UpdateStatisticGrids(shadowIndex, true, k + 1 < intervals.size());
        UpdateStatisticGrids(correctionIndex, true, false);
        if (corrTemperatureIndex > 0) UpdateStatisticGrids(corrTemperatureIndex, true, false);
        return;
    }
    // Several sub-intervals with shading share one shadow grid, so each beam must be added before
    // the next reset wipes its shadows. After the loop the grid shows the last sub-interval.
    StartComputation();
    for (std::size_t k = 0; k < intervals.size(); ++k)
    {
        const radcorr::SunSample& sun = suns[k];
        ResetShadow();
        // A dark sub-interval leaves the cells lit after the reset; this does no harm, since
        // AddSlopeBeam adds nothing for it.
        if (!sun.night) radcorr::CastShadows(terrain, sun.azimuth, sun.elevation, shadowGrid);
        AddSlopeBeam(sun);
        UpdateStatisticGrids(shadowIndex, true, k + 1 < intervals.size());
    }

    FinishRatioAndTemperature();
    UpdateStatisticGrids(correctionIndex, true, false);
    if (corrTemperatureIndex > 0) UpdateStatisticGrids(corrTemperatureIndex, true, false);
}
