// Evapotranspiration model: potential evapotranspiration of the step — solar
// geometry of the daylight sub-intervals, the day mean of the relative
// sunshine duration, the radiation of a cell and its potential transpiration,
// interception and soil evaporation by Penman-Monteith, Hamon, Wendling or
// Haude — with the statistics of the step.
#include <algorithm>
#include <cmath>

#include "kernel/cellloop.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "kernel/solar.h"
#include "surface/etpetr.h"
#include "tables/multilay.h"

namespace
{
// Stored as the cloudiness of every cell computed while nightFlag is set. That includes all steps
// of the Hamon and Haude methods, because PotentialET sets the flag for them whatever the hour.
constexpr double kNightCloudiness = 0.5;

// Month and day for the monthly tables: a date outside the calendar (the
// single step of a run without meteorological input is dated -9999) uses
// the nearest month and day instead of reading beyond the tables.
int TableMonth(int month) { return std::clamp(month, 1, 12); }
// The limit is 31 whatever the month, so 31 passes unchanged even in a 30-day month; -9999 becomes
// 1.
int TableDay(int day) { return std::clamp(day, 1, 31); }
}  // namespace

// ---------------------------------------------------------------------------
// potential evapotranspiration

void verdunstungsmodellklasse::PotentialET(const StepDate& date)
{
    if (!IsActive()) return;
    const Settings& s = settings;
    const int n = layerCount;
    const double dt = timeInterval;

    // 1. date; the hour in local time for the solar geometry
    SetDate(date);
    // (the shift may hold half hours: the local hour is the truncated sum)
    SetDate(StepDate{solar::LocalHour(date.hour, Setup().localTimeShift), date.day, date.month, date.year});
    Progress("pot. evaptranspir.", date.hour);

    // 2. day of year and the step's statistics
    sunDay_.dayOfYear = date.day;
    // Adds the lengths of the months before the current one: 15 March gives 15 + 31 + 28 = 74 with
    // a 28-day February. The test m <= 12 keeps the reads inside the table for a month number that
    // is too large, and a month of -9999 adds nothing.
    for (int m = 1; m < date.month && m <= 12; ++m) sunDay_.dayOfYear += monthLengths[m];
    for (int k = 0; k <= n; ++k)
    {
        potStat[k].Reset();
        eipStat[k].Reset();
    }
    evapStat.Reset();
    radiationStat.Reset();
    cloudinessStat.Reset();

    // 3. daylight and night within the step
    DaylightFraction();
    // Only Penman-Monteith and Wendling need the sun. For the other two the night flag steers
    // PotentialCell past DaylightRadiation, while daylightFraction keeps its value because Hamon
    // still uses it.
    const bool radiationMethod = s.method == 1 || s.method == 3;
    if (!radiationMethod)
    {
        nightFlag = 1;
        sunDay_.subIntervals = 0;
    }

    // 4. daylight sub-intervals with the sun's position in the middle of each
    if (radiationMethod && !nightFlag && !(radiation && sunshine))
        DaylightSubIntervals(date.day, date.month);
    else
        sunDay_.subIntervals = 0;

    // 5. day mean of the relative sunshine duration, used by night steps
    UpdateSunshineDayMean();

    // 6. day/night temperature split of long steps
    if (s.method == 1 && dt > kLongStepMinutes)
    {
        // PenmanCell reads these two values under the same condition on the step length, so they
        // must be set before the cell loop. Shorter steps leave them as they were.
        sunDay_.amplitudeOfDay =
            evap::MonthlyValueOfDay(s.amplitude, TableDay(date.day), TableMonth(date.month),
                                    monthLengths[TableMonth(date.month)], -15.5, 15.0);
        sunDay_.annualTerm = evap::AnnualSplitTerm(s.variability, sunDay_.dayOfYear);
    }

    // 7. the cells
    EnsureScratch();
    // 8. statistics (represented cells first take their unit's values, so
    // with response units the statistics follow in a loop of their own)
    std::vector<double**> copied;
    // Holds each grid that PotentialStatisticsOfRow reads for its tables. PotentialCell computes
    // nothing for represented cells, so a new statistic on a further grid needs that grid in this
    // list as well.
    if (hruGrid)
    {
        copied.insert(copied.end(), potTranspiration.begin(), potTranspiration.end());
        copied.insert(copied.end(), potInterception.begin(), potInterception.end());
        copied.push_back(potEvaporation);
        copied.push_back(correctedRadiation);
        copied.push_back(cloudiness);
    }
    CellLoop loop(CellDomainOf(*this));
    RunInTeam(loop,
              [&]
              {
                  loop.ForEachRowInTeam(
                      [&](int r, ColumnSpan span)
                      {
                          // Layer parameters and results of a cell pass through these buffers, so
                          // each thread must work with its own set.
                          Scratch& scratch = scratch_.Local();
                          for (int c = span.first; c <= span.last; ++c) PotentialCell(r, c, scratch);
                          if (!hruGrid) PotentialStatisticsOfRow(r, span, copied);
                      });
                  // The copy needs the finished values of the unit's representative cell, which
                  // may belong to a row that another thread handles. It therefore cannot be merged
                  // into the loop above.
                  if (hruGrid)
                      loop.ForEachRowInTeam([&](int r, ColumnSpan span)
                                            { PotentialStatisticsOfRow(r, span, copied); });
              });

    // 9. step ends of the tables and grid output
    SetDate(date);
    // Date() holds the step's own date and hour again at this point. With the local hour still
    // set, the tables would be closed under the shifted time.
    for (int k = 0; k <= n; ++k)
    {
        potStat[k].End(Date());
        eipStat[k].End(Date());
        UpdateStatisticGrids(potIndex[k], true, false);
        UpdateStatisticGrids(eipIndex[k], true, false);
    }
    evapStat.End(Date());
    UpdateStatisticGrids(evapIndex, true, false);
    radiationStat.End(Date());
    cloudinessStat.End(Date());
}

// Divides the daylight of the step into equal pieces of about an hour or less and stores the
// cosine of the sun's zenith angle for the middle of each. DaylightRadiation integrates the
// clear-sky radiation over them, so this has to run before the cell loop.
void verdunstungsmodellklasse::DaylightSubIntervals(int stepDay, int stepMonth)
{
    const double dt = timeInterval;
    const double daylightHours = dt / 60.0 * daylightFraction;
    // Rounds up, with a small tolerance against rounding noise: 2.5 hours give 3 pieces of 0.833
    // hours, while 6.0005 hours stay at 6 pieces instead of becoming 7.
    sunDay_.subIntervals = static_cast<int>(std::ceil(daylightHours - 0.001));
    if (sunDay_.subIntervals < 0) sunDay_.subIntervals = 0;
    sunDay_.subIntervalHours = sunDay_.subIntervals > 0 ? daylightHours / sunDay_.subIntervals : 0.0;
    // The positions count from 1, so n pieces need at least n + 1 slots. The vector only grows;
    // slots beyond the current count may hold values of earlier steps and must not be read.
    if (static_cast<int>(sunDay_.cosZenith.size()) < sunDay_.subIntervals + 2)
        sunDay_.cosZenith.resize(sunDay_.subIntervals + 2, 0.0);
    for (int i = 1; i <= sunDay_.subIntervals; ++i)
    {
        // The hour of the date marks the end of the step, so its length is subtracted first. Then
        // come the dark hours before sunrise and the middle of piece i: with 3 pieces of 0.833
        // hours the middles lie 0.417, 1.25 and 2.083 hours after daylight begins.
        const double t = Date().hour + TimeShiftHours() - dt / 60.0 + nightBeforeSunrise +
                         (i - 0.5) * sunDay_.subIntervalHours;
        double azimuth = 0.0, elevationAngle = 0.0;
        SolarAzimuth(stepDay, stepMonth, azimuth, elevationAngle, Setup().latitude, Setup().longitude, t);
        // The zenith angle is a right angle minus the elevation angle, both in radians.
        sunDay_.cosZenith[i] = std::cos(evap::kPiSolar / 2.0 - elevationAngle);
    }
    sunDay_.transmissivity = evap::Transmissivity(settings.tau0, settings.tau1, stepDay, stepMonth);
}

// In steps shorter than 720 minutes the grid has two roles: by day it is the running sum that
// DaylightRadiation adds to, and the first dark step turns it into the mean. Hourly values of 0.2,
// 0.6 and 1.0 give 1.8 / 3 = 0.6. The call must come before the cell loop, otherwise sum and count
// would no longer match.
void verdunstungsmodellklasse::UpdateSunshineDayMean()
{
    const auto forComputedCells = [&](auto&& fn)
    {
        CellLoop(CellDomainOf(*this))
            .ForEachRow(
                [&](int r, ColumnSpan span)
                {
                    for (int c = span.first; c <= span.last; ++c)
                        if (cells_.IsComputed(r, c)) fn(r, c);
                });
    };
    if (timeInterval < kLongStepMinutes)
    {
        // A step counts as daylight only with more than 5 percent of it in the sun, which is 3
        // minutes of an hour.
        if (daylightFraction > 0.05)
        {
            if (sunDay_.sunshineDayStarted)
            {
                ++sunDay_.sunshineDaySteps;
            }
            else
            {
                // Drops the mean of the previous day before the cells add the first value of the
                // new one; the count starts at 1 because this step's value follows in the cell
                // loop.
                forComputedCells([&](int r, int c) { sunshineDayMean[r][c] = 0.0; });
                sunDay_.sunshineDayStarted = true;
                sunDay_.sunshineDaySteps = 1;
            }
        }
        else if (sunDay_.sunshineDayStarted)
        {
            forComputedCells(
                [&](int r, int c)
                {
                    sunshineDayMean[r][c] = sunDay_.sunshineDaySteps < 1
                                                ? kInitialSunshine
                                                : sunshineDayMean[r][c] / sunDay_.sunshineDaySteps;
                });
            // Clearing the flag makes the division happen once. Later steps of the same night find
            // the mean ready and leave it alone.
            sunDay_.sunshineDayStarted = false;
        }
    }
    else
    {
        // long steps hold the sunshine of the step itself
        forComputedCells([&](int r, int c) { sunshineDayMean[r][c] = 0.0; });
    }
}

void verdunstungsmodellklasse::PotentialStatisticsOfRow(int r, ColumnSpan span,
                                                        const std::vector<double**>& copied)
{
    const int n = layerCount;
    for (int c = span.first; c <= span.last; ++c)
    {
        if (!cells_.IsComputed(r, c)) continue;
        if (IsRepresented(r, c)) CopyFromRepresentative(r, c, copied);
        const int zone = surface::ZoneNumberOf(*this, zoneGrid[r][c]);
        // The empirical methods know no layers, so only the cell totals are counted for them.
        if (settings.method == 1)
        {
            for (int k = 1; k <= n; ++k)
            {
                // A layer is absent where its land use is missing. It then counts as 0 mm at full
                // weight rather than being left out, so the layer's table refers to the whole zone
                // and not just to the cells that have the layer.
                const bool present = landuseLayer[k][r][c] > Setup().nodata;
                potStat[k].Add(r, c, zone, present ? potTranspiration[k][r][c] : 0.0, 1.0);
                eipStat[k].Add(r, c, zone, present ? potInterception[k][r][c] : 0.0, 1.0);
            }
        }
        potStat[0].Add(r, c, zone, potTranspiration[0][r][c], 1.0);
        eipStat[0].Add(r, c, zone, potInterception[0][r][c], 1.0);
        evapStat.Add(r, c, zone, potEvaporation[r][c], 1.0);
        radiationStat.Add(r, c, zone, correctedRadiation[r][c], 1.0);
        cloudinessStat.Add(r, c, zone, cloudiness[r][c], 1.0);
    }
}

// Computes radiation first and the evaporation demand from it second. Cells outside the domain and
// represented cells get the missing value in the layer grids only; PotentialStatisticsOfRow later
// fills the represented ones.
void verdunstungsmodellklasse::PotentialCell(int r, int c, Scratch& scratch)
{
    const int n = layerCount;

    if (!cells_.IsComputed(r, c) || IsRepresented(r, c))
    {
        for (int k = 0; k <= n; ++k) potTranspiration[k][r][c] = potInterception[k][r][c] = Setup().nodata;
        return;
    }

    // Taken before PenmanCell shifts the temperature grid of long steps, so the radiation works
    // with the unsplit temperature.
    const double t = temperature[r][c];
    const double z = elevation ? elevation[r][c] : 0.0;
    const bool lake = IsLakeCell(r, c);
    CellRadiation rad;
    if (nightFlag)
    {
        // The other members of rad stay zero at night, so PenmanCell and EmpiricalCell see no
        // short-wave gain. The clamp acts on the value read and leaves the grid as it is.
        correctedRadiation[r][c] = 0.0;
        rad.sun = std::clamp(sunshineDayMean[r][c], 0.0, 1.0);
        cloudiness[r][c] = kNightCloudiness;
    }
    else
    {
        rad = DaylightRadiation(r, c, t, z, lake);
    }

    // RealET adds to realEvaporation, and SnowEvaporation does not zero its grid under every snow
    // method, so both rely on this reset in each step.
    potEvaporation[r][c] = 0.0;
    realEvaporation[r][c] = 0.0;
    snowEvaporation[r][c] = 0.0;

    if (settings.method == 1)
        PenmanCell(r, c, scratch, rad, z, lake);
    else
        EmpiricalCell(r, c, t, lake, rad);
}

// Finds the missing one of radiation and sunshine from the other by way of the clear-sky
// radiation. Measured sunshine gives the ratio, and measured radiation gives the ratio first and
// the sunshine from it. With both measured no clear-sky value is needed.
verdunstungsmodellklasse::CellRadiation verdunstungsmodellklasse::DaylightRadiation(int r, int c, double t,
                                                                                    double z, bool lake)
{
    const Settings& s = settings;
    CellRadiation rad;
    double clearSky = 0.0;
    // The piece at midday of the daylight: 5 pieces give number 3, 1 piece gives number 1. The
    // count is tested before the cosine is read, since without pieces the slot holds nothing of
    // this step.
    const int middle = sunDay_.subIntervals / 2 + 1;
    if (!(radiation && sunshine) && sunDay_.subIntervals > 0 &&
        sunDay_.cosZenith[middle] > evap::kLowSunCosine)
    {
        // Wendling takes the pressure from elevation and temperature even where a pressure grid is
        // present.
        const double p =
            (s.method == 1 && airPressure) ? airPressure[r][c] : evap::PressureFromElevation(z, t);
        clearSky = evap::ClearSkyRadiation(sunDay_.cosZenith.data(), sunDay_.subIntervals,
                                           sunDay_.subIntervalHours, sunDay_.transmissivity, p);
        if (sunshine)
        {
            rad.sun = sunshine[r][c];
            rad.ratio = evap::RadiationRatioFromSunshine(s.c, rad.sun);
        }
        else if (clearSky > 0.0)
        {
            rad.ratio = evap::RadiationRatio(radiation[r][c], clearSky);
            rad.sun = evap::SunshineFromRatio(s.cs, s.sunshineThreshold, rad.ratio);
        }
    }
    else if (sunshine)
    {
        // Reached with both inputs measured or with the sun too low. In the second case clearSky
        // stays 0, but the ratio still yields a cloudiness.
        rad.sun = sunshine[r][c];
        rad.ratio = evap::RadiationRatioFromSunshine(s.c, rad.sun);
    }

    const double* f = radiationCorrection ? radiationCorrection[r] : nullptr;
    double r0 = 0.0;
    if (radiation)
    {
        r0 = radiation[r][c];
        if (f)
        {
            r0 = evap::CorrectedMeasuredRadiation(r0, s.c[0], rad.sun, f[c]);
            // The corrected value replaces the input, and PenmanCell reads it from there as net
            // radiation. The ratio above must use the uncorrected value, and the grid needs a
            // fresh input before the next step, or the correction would be applied twice.
            radiation[r][c] = r0;
        }
    }
    else
    {
        r0 = f ? evap::CorrectedClearSkyRadiation(clearSky, s.c, rad.sun, f[c]) : clearSky * rad.ratio;
    }
    sunshineDayMean[r][c] += rad.sun;
    // The cap grows with the daylight hours: a day step with half of it light allows 12 hourly
    // caps. It limits the value used from here on, not the input grid written above.
    r0 = std::min(r0, evap::kRadiationCapPerHour * timeInterval / 60.0 * daylightFraction);
    correctedRadiation[r][c] = r0;
    rad.corrected = r0;
    rad.albedo = lake ? albedoOpenWater : (albedo ? albedo[r][c] : 0.0);
    rad.netShortwave = (1.0 - rad.albedo) * r0;
    cloudiness[r][c] = evap::Cloudiness(rad.ratio);
    return rad;
}

void verdunstungsmodellklasse::PenmanCell(int r, int c, Scratch& scratch, const CellRadiation& rad, double z,
                                          bool lake)
{
    const Settings& s = settings;
    const int n = layerCount;
    const double dt = timeInterval;

    // day/night temperature split of long steps, in place
    if (dt > kLongStepMinutes)
    {
        // Long steps treat day and night as two parts with their own temperatures. A step of
        // exactly 720 minutes is not split.
        const evap::TemperatureSplit split = evap::SplitTemperature(
            rad.ratio, sunDay_.amplitudeOfDay, z, s.heightScale, s.dayFraction, sunDay_.annualTerm);
        // Both grids are changed in place, so whatever reads them later in the step gets the split
        // temperatures. A second run on the same input would widen the gap between day and night
        // again.
        temperature[r][c] += split.dayRise;
        temperatureNight[r][c] -= split.nightDrop;
    }
    const double tDay = temperature[r][c];
    const double tNight = dt > kLongStepMinutes ? temperatureNight[r][c] : tDay;

    // canopy parameters of the cell's multilayer land use
    double kx = evap::kSingleLayerExtinction;
    double kl = evap::kSingleLayerLaiScale;
    if (n > 1 && landuse && Setup().multilayerTable)
    {
        const int index = static_cast<int>(landuse[r][c]);
        // The code of entry 0 serves as the highest valid index. Index 0, a missing value such as
        // -9999 or a number beyond the table keeps the single-layer constants.
        if (index >= 1 && index <= Setup().multilayerTable[0].code)
        {
            kx = Setup().multilayerTable[index].k_extinct;
            kl = Setup().multilayerTable[index].LAI_scale;
        }
    }
    for (int k = 1; k <= n; ++k)
    {
        scratch.present[k] = landuseLayer[k][r][c] > Setup().nodata;
        evap::PenmanLayer& layer = scratch.layers[k];
        layer.layer = k;
        layer.cover = cover[k][r][c];
        layer.lai = lai[k][r][c];
        layer.rsc = canopyResistance[k][r][c];
        layer.z0 = roughness[k][r][c];
        layer.rsi = interceptionResistance[k][r][c];
        layer.rss = soilResistance[r][c];
        layer.extinction = kx;
        layer.laiScale = kl;
        // With three layers and no leaf area index in the third, the second is the lowest. The
        // test k == n comes first because there is no grid for layer n + 1.
        layer.lowest = k == n || IsMissing(lai[k + 1][r][c], Setup().nodata);
        // Only the lowest layer turns into open water; layers above it keep their canopy values.
        layer.lake = lake && layer.lowest;
        if (layer.lake)
        {
            layer.cover = 0.0;
            layer.lai = 0.0;
            layer.rsc = 0.0;
            layer.z0 = z0OpenWater;
        }
    }

    const auto weatherAt = [&](double tPart, bool dayPart, double fraction)
    {
        evap::PenmanWeather w;
        w.dayPart = dayPart;
        w.t = tPart;
        w.fraction = fraction;
        w.pressure = airPressure ? airPressure[r][c] : evap::PressureFromElevation(z, tPart);
        // Relative humidity has to be a fraction here. As saturation depends on the temperature of
        // the part, day and night get different vapour pressures from the same humidity.
        w.vapourPressure =
            vapourPressure ? vapourPressure[r][c] : humidity[r][c] * evap::SaturationVapourPressure(tPart);
        w.wind = wind[r][c];
        w.haveNetRadiation = netRadiationInput;
        w.netRadiation = netRadiationInput ? radiation[r][c] : 0.0;
        w.sunshine = rad.sun;
        w.netShortwave = rad.netShortwave;
        w.diffuseFraction = s.c[0];
        w.dtMinutes = dt;
        return w;
    };
    const evap::PenmanWeather night = weatherAt(tNight, false, nightFraction);
    const evap::PenmanWeather dayPart = weatherAt(tDay, true, daylightFraction);
    // Slot 0 stands for the cell totals and is no layer, so it must not count as one.
    scratch.present[0] = false;
    const evap::PenmanCellResult cell =
        evap::PenmanMonteithCell(n, scratch.present.get(), scratch.layers.data(), night, dayPart,
                                 scratch.et.data(), scratch.ei.data());
    for (int k = 0; k <= n; ++k)
    {
        potTranspiration[k][r][c] = scratch.et[k];
        potInterception[k][r][c] = scratch.ei[k];
        // RealET adds to these grids, so each step has to start them from zero.
        realTranspiration[k][r][c] = 0.0;
    }
    potEvaporation[r][c] = cell.soilEvaporation;
}

void verdunstungsmodellklasse::EmpiricalCell(int r, int c, double t, bool lake, const CellRadiation& rad)
{
    const Settings& s = settings;
    const double dt = timeInterval;
    // The present value is the fallback: a method number without a case keeps it, apart from the
    // cut at zero below.
    double e = potTranspiration[0][r][c];
    switch (s.method)
    {
        case 2:
        {
            const double pec = evap::MonthlyValueOfDay(s.pec, TableDay(Date().day), TableMonth(Date().month),
                                                       monthLengths[TableMonth(Date().month)], -15.0, 16.0);
            e = evap::HamonEvapotranspiration(t, pec, daylightFraction, dt);
            break;
        }
        case 3:
        {
            // At night DaylightRadiation has not run and rad.albedo is still 0, so the albedo is
            // fetched here.
            const double alpha = nightFlag ? (lake ? albedoOpenWater : albedo[r][c]) : rad.albedo;
            e = evap::WendlingEvapotranspiration(rad.corrected, alpha, s.fk, t, dt);
            break;
        }
        case 4:
        {
            const double e14 = evap::HaudeSaturationPressure(t);
            const double deficit = evap::HaudeDeficit(humidity != nullptr, humidity ? humidity[r][c] : 0.0,
                                                      vapourPressure ? vapourPressure[r][c] : 0.0, e14);
            // Haude uses the factor of the month as it stands, whereas Hamon's above is derived
            // for the day from the monthly values.
            e = evap::HaudeEvapotranspiration(s.fh[TableMonth(Date().month)], e14, deficit, dt);
            break;
        }
        default:
            break;
    }
    // A negative result, as a formula may give in cold weather, becomes no demand. The same value
    // then goes to transpiration and interception, both as cell total and as layer 1, while the
    // soil evaporation stays at the zero set in PotentialCell.
    const double value = std::max(0.0, e);
    potTranspiration[0][r][c] = value;
    potInterception[0][r][c] = value;
    realTranspiration[0][r][c] = 0.0;
    realTranspiration[1][r][c] = 0.0;
    potTranspiration[1][r][c] = value;
    potInterception[1][r][c] = value;
}
