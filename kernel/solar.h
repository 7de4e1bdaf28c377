// Solar geometry of a time step: declination, equation of time, elevation and
// azimuth of the sun, the illumination of a sloped cell, sunrise and sunset,
// and the split of a step into daylight and night.
//
// These are pure functions: the process modules call them from their parallel
// cell loops (through the wrappers of teilmodellklasse). Days are counted with
// a calendar of fixed month lengths, February always 28 days, as every
// submodel counts them.
//
// Angles: latitude, longitude and the reference meridian of the local
// standard time are in degrees (east positive); hours are local standard time
// of the meteorological data. Declination and elevation come back in degrees,
// azimuth and the out-parameters of SunAzimuth in radians.
#pragma once

namespace solar
{
// Constants of the solar formulas (the truncated value of pi is part of the
// model's published numbers).
constexpr double kPi = 3.141592653;
constexpr double kDegreesPerRadian = 57.29577952383886;

// Equation of time in minutes on the first day of month m at index m; index 0
// is December of the year before, index 13 January of the next year.
extern const double kEquationOfTimeTable[14];

// Month length with February 28 days (month clamped to 1 .. 12).
int MonthLength(int month);
// Days of the months before `month` (February 28 days).
int DaysBeforeMonth(int month);

// Declination of the sun, degrees: -23.4 cos((D + day + 10) / 58.09155423),
// D being the days of the months before `month`.
double SolarDeclination(int day, int month);

// Equation of time, hours: linear interpolation between the table values of
// the first days of this and the next month.
double EquationOfTime(int day, int month);

// Elevation of the sun above the horizon, degrees. Below the horizon the
// depth of the sun is returned as a positive angle as well.
double SolarElevation(int day, int month, double latitude, double longitude, double referenceMeridian,
                      double hour);

// Azimuth (radians, clockwise from north; pi when undefined) and elevation
// (radians, negative below the horizon) of the sun.
void SolarAzimuth(int day, int month, double latitude, double longitude, double referenceMeridian,
                  double hour, double& azimuth, double& elevation);

// Cosine of the angle of incidence of the sun's rays on a slope: sun azimuth
// and zenith angle, slope azimuth (aspect) and slope angle, all radians.
double IlluminationCosine(double sunAzimuth, double sunZenith, double slopeAzimuth, double slopeAngle);

// How the sun moves on a day at a latitude.
enum class DayKind
{
    Normal,      // the sun rises and sets
    PolarDay,    // the sun stays above the horizon all day
    PolarNight,  // the sun stays below the horizon all day
};

// Sunrise and sunset, hours of local standard time. On a polar day or in a
// polar night the sun neither rises nor sets: sunrise is 24 and sunset 0 and
// no correction is applied; the result tells the two apart.
DayKind SunriseSunset(int day, int month, double latitude, double longitude, double referenceMeridian,
                      double& sunrise, double& sunset);

// Daylight and night within one step.
struct DaylightSplit
{
    double nightBeforeSunrise = 0;  // hours of night at the start of the step
    double nightAfterSunset = 0;    // hours of night at the end of the step
    double nightFraction = 0;       // 0 .. 1
    double daylightFraction = 1;    // 0 .. 1
    int nightFlag = 0;              // 1: the step counts as night (no radiation)
};

// Splits the step that ends at hour + shiftHours and lasts intervalMinutes
// (steps longer than a day are measured against 24 hours) by sunrise and
// sunset. A polar day is daylight throughout, a polar night is night
// throughout.
DaylightSplit DaylightFraction(double hour, double shiftHours, double intervalMinutes, double sunrise,
                               double sunset, DayKind kind);

// A longitude or meridian, degrees east, as the angle of the same place in
// -180 .. 180: an angle above 180 (the 0 .. 360 convention, the meridians of
// UTC+13 and UTC+14) less 360, one below -180 plus 360. Angles of -360 .. 360
// come back within -180 .. 180.
double WrappedAngle(double degrees);

// The hour of a step in local time: the data's hour plus the shift of the
// data's clock to local time, truncated toward zero. A sum beyond
// +-kLargestLocalHour (no shift of a day or less reaches it) or not a number
// is held there, so the conversion to int stays defined.
constexpr double kLargestLocalHour = 1.0e6;
int LocalHour(int hour, double shiftHours);
}  // namespace solar
