/*
 * Computes the sun's position, sunrise and sunset, and the night share of a time step from date,
 * place and clock time. Declination and equation of time come from the calendar date and feed the
 * position and sunrise routines. SunriseSunset yields clock hours and a day kind, which
 * DaylightFraction takes together to split a step. Dates have no year, so February has 28 days
 * throughout.
 */
#include "kernel/solar.h"

#include <algorithm>
#include <cmath>

namespace solar
{
// Minutes by month, 1 to 12; entries 0 and 13 repeat December and January so that interpolation
// from December can read month + 1.
const double kEquationOfTimeTable[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8,  2.5,
                                         -3.5, -6.3, -0.3,  10,    16.4, 11.3, -3.2};

namespace
{
constexpr int kMonthLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// A date without meteorological input carries -9999 as its month: keep table
// look-ups inside the calendar.
int ClampMonth(int month) { return std::min(12, std::max(1, month)); }

double Radians(double degrees) { return degrees / kDegreesPerRadian; }

// acos of a cosine that rounding may have pushed just outside [-1, 1].
double SafeAcos(double x) { return std::acos(std::min(1.0, std::max(-1.0, x))); }
}  // namespace

int MonthLength(int month) { return kMonthLengths[ClampMonth(month)]; }

// Clamping the loop bound makes month -9999 count as January, giving 0; March gives 31 + 28 = 59.
int DaysBeforeMonth(int month)
{
    int days = 0;
    for (int m = 1; m < ClampMonth(month); ++m) days += kMonthLengths[m];
    return days;
}

// Degrees, as a cosine over a 365-day year: the divisor is 365 / (2 pi). On 21 December the sum is
// 334 + 21 + 10 = 365, a full turn, giving the minimum of about -23.4.
double SolarDeclination(int day, int month)
{
    return -23.4 * std::cos((DaysBeforeMonth(month) + day + 10) / 58.09155423);
}

// Interpolates linearly between the value of this month's first day and that of the next, in
// hours. For 16 January the weights are 16/31 and 15/31: about -8.2 minutes, or -0.137 hours.
double EquationOfTime(int day, int month)
{
    const int m = ClampMonth(month);
    const double length = kMonthLengths[m];
    return ((length - day + 1) / length) * kEquationOfTimeTable[m] / 60.0 +
           ((day - 1) / length) * kEquationOfTimeTable[m + 1] / 60.0;
}

double SolarElevation(int day, int month, double latitude, double longitude, double referenceMeridian,
                      double hour)
{
    const double declination = Radians(SolarDeclination(day, month));
    const double e = EquationOfTime(day, month);
    // Hours before solar noon. Each degree of longitude shifts solar time by 4 minutes: at
    // longitude 8 with meridian 15 the sun runs 7/15 hour behind the clock. The sign is irrelevant
    // below, as only the cosine is used.
    const double hourAngle = 12.0 - (hour - (referenceMeridian - longitude) / 15.0 + e);
    const double phi = Radians(latitude);
    const double x = std::sin(phi) * std::sin(declination) +
                     std::cos(phi) * std::cos(declination) * std::cos(Radians(hourAngle * 15.0));
    const double zenith = SafeAcos(x) * kDegreesPerRadian;
    // Below the horizon the depth of the sun is given, as a positive angle.
    return x >= 0 ? 90.0 - zenith : zenith - 90.0;
}

// Returns radians, unlike SolarElevation, and its elevation is negative below the horizon. Azimuth
// counts clockwise from north, so east is pi / 2.
void SolarAzimuth(int day, int month, double latitude, double longitude, double referenceMeridian,
                  double hour, double& azimuth, double& elevation)
{
    const double phi = Radians(std::fmod(latitude, 360.0));
    const double lambda = std::fmod(longitude, 360.0);
    const double declination = Radians(SolarDeclination(day, month));
    const double e = EquationOfTime(day, month);
    // Adding 24 before the remainder keeps a slightly negative solar time, just after midnight,
    // within the day.
    const double solarTime = std::fmod(e + hour - (referenceMeridian - lambda) / 15.0 + 24.0, 24.0);
    const double k = std::cos((12.0 - solarTime) / 12.0 * kPi);
    const double u = std::sin(phi) * std::sin(declination) + std::cos(phi) * std::cos(declination) * k;
    const double zenith = SafeAcos(u);
    elevation = kPi / 2.0 - zenith;
    // With the sun in the zenith or nadir (1 - u^2 = 0) the azimuth is
    // undefined and takes the value for south.
    const double sinZenithSquared = 1.0 - u * u;
    double a = 3.14159265359;
    if (sinZenithSquared > 0)
    {
        const double y = (std::cos(phi) * std::sin(declination) - std::cos(declination) * std::sin(phi) * k) /
                         std::sqrt(sinZenithSquared);
        if (y > -1.0 && y < 1.0) a = std::acos(y);
    }
    // acos only covers 0 to pi, the eastern half; after solar noon the angle is mirrored to the
    // west.
    if (solarTime > 12.0) a = 6.28318530718 - a;
    azimuth = a;
}

// Takes radians. A flat surface gives the cosine of the zenith angle; a negative result means the
// sun is behind the slope, and it is not cut to 0 here.
double IlluminationCosine(double sunAzimuth, double sunZenith, double slopeAzimuth, double slopeAngle)
{
    return std::cos(sunZenith) * std::cos(slopeAngle) +
           std::sin(sunZenith) * std::sin(slopeAngle) * std::cos(slopeAzimuth - sunAzimuth);
}

DayKind SunriseSunset(int day, int month, double latitude, double longitude, double referenceMeridian,
                      double& sunrise, double& sunset)
{
    const double phi = Radians(std::fmod(latitude, 360.0));
    const double lambda = std::fmod(longitude, 360.0);
    const double declination = Radians(SolarDeclination(day, month));
    const double x = std::tan(phi) * std::tan(declination);
    if (std::fabs(x) > 1.0)
    {
        // tan(phi) tan(delta) > 1: the sun never sets (summer hemisphere);
        // below -1 it never rises.
        sunrise = 24.0;
        sunset = 0.0;
        return x > 0 ? DayKind::PolarDay : DayKind::PolarNight;
    }
    if (x == 0.0)
    {
        sunrise = 6.0;
        sunset = 18.0;
    }
    else
    {
        // In solar time, day length is symmetric about noon. At latitude 52 and declination 23.4,
        // x is about 0.55, so sunrise is near 3.8 and sunset near 20.2.
        sunrise = 12.0 / kPi * std::acos(x);
        sunset = 24.0 - sunrise;
    }
    // Converts solar to clock time, the reverse of the shift in SolarElevation. The results may
    // leave 0 to 24; DaylightFraction wraps them.
    const double correction = (referenceMeridian - lambda) / 15.0 - EquationOfTime(day, month);
    sunrise += correction;
    sunset += correction;
    return DayKind::Normal;
}

DaylightSplit DaylightFraction(double hour, double shiftHours, double intervalMinutes, double sunrise,
                               double sunset, DayKind kind)
{
    DaylightSplit result;
    const bool longStep = intervalMinutes > 1440.0;
    const double stepHours = longStep ? 24.0 : intervalMinutes / 60.0;

    if (kind == DayKind::PolarDay) return result;  // daylight throughout
    if (kind == DayKind::PolarNight)
    {
        result.nightAfterSunset = stepHours;
        result.nightFraction = 1.0;
        result.daylightFraction = 0.0;
        result.nightFlag = 1;
        return result;
    }

    const double end = hour + shiftHours;                                       // l
    const double start = longStep ? end - 24.0 : end - intervalMinutes / 60.0;  // m
    const double r = std::fmod(sunrise + 24.0, 24.0);
    const double s = std::fmod(sunset + 24.0, 24.0);

    double before = 0.0;
    // Night before sunrise counts only if the sun rises within the step: a step from 6 to 7 with
    // sunrise at 6.5 gives 0.5.
    if (start <= r && r < end) before = r - start;

    double after;
    if (s > r)
    {
        if (r < end && end < s)
            after = 0.0;
        else if (start < s && s < end)
            after = end - s;
        else
            after = intervalMinutes / 60.0;
    }
    else
    {
        // Here sunset, once wrapped, falls past midnight, so night is the single stretch from s to
        // r. With s = 0.3 and r = 3, a step from 0 to 1 has 0.7 hours of night.
        if (end < s)
            after = 0.0;
        else if (start < s)
            after = end - s;
        else if (end < r)
            after = intervalMinutes / 60.0;
        else
            after = 0.0;
    }

    double n = (after + before) / stepHours;
    if (n > 1.0) n -= 1.0;
    result.nightBeforeSunrise = before;
    result.nightAfterSunset = after;
    // A step more than 95 % dark counts as full night, over 57 minutes of an hourly step; the
    // night hours stored above keep their values.
    if (n > 0.95)
    {
        result.nightFraction = 1.0;
        result.daylightFraction = 0.0;
        result.nightFlag = 1;
    }
    else
    {
        result.nightFraction = n;
        result.daylightFraction = 1.0 - n;
        result.nightFlag = (1.0 - n < 0.05) ? 1 : 0;
    }
    return result;
}
// Corrects by a single turn, so it suits differences of two angles within one circle: 190 becomes
// -170.
double WrappedAngle(double degrees)
{
    if (degrees > 180.0) return degrees - 360.0;
    if (degrees < -180.0) return degrees + 360.0;
    return degrees;
}

int LocalHour(int hour, double shiftHours)
{
    const double sum = hour + shiftHours;
    if (std::isnan(sum)) return hour;
    // Clamping comes before the cast because converting a double beyond the range of int is
    // undefined; NaN would pass through the clamp, hence the earlier return. The cast drops the
    // fraction towards zero.
    return static_cast<int>(std::clamp(sum, -kLargestLocalHour, kLargestLocalHour));
}
}  // namespace solar
