// Snow pack physics of one cell and one step: the rain/snow split of the
// precipitation, deposition of drifting snow, melt by a temperature index, a
// temperature-wind index, a combination method or an energy balance,
// refreezing, sublimation, the liquid water the pack can hold, albedo and
// snow age.
//
// Everything here is pure: the snow module copies a cell's values into the
// structs below, calls the functions and copies the results back. Water in mm
// per step, air temperatures in degrees Celsius, snow temperatures in K.
#pragma once

#include "kernel/nodata.h"

namespace snowphys
{
constexpr double kMeltingPointK = 273.16;         // K
constexpr double kLatentFusion = 337500.0;        // J/kg as used by the pack balance
constexpr double kLatentSublimation = 2835500.0;  // J/kg
constexpr double kHeatCapacityIce = 2100.0;       // J/(kg K)
constexpr double kHeatCapacityWater = 4180.0;     // J/(kg K)
constexpr double kStefanBoltzmann = 5.67e-8;      // W/(m2 K4)

// Snow methods 1 .. 14: the melt method and whether slides and deposition of
// drifting snow act.
bool IsTemperatureIndexMethod(int method);      // 1, 8, 9, 10
bool IsTemperatureWindIndexMethod(int method);  // 2, 12, 13, 14
bool IsCombinationMethod(int method);           // 3, 4
bool IsEnergyBalanceMethod(int method);         // 5, 6, 7, 11
bool HasSlides(int method);                     // 6, 7, 8, 9, 12, 14
bool HasDeposition(int method);                 // 7, 9, 10, 11, 13, 14
bool NeedsWindSpeed(int method);                // all but 1, 8, 9, 10

// Fraction of the precipitation that falls as snow: 1 at or below T0R -
// transzone, 0 above T0R + transzone, linear in between.
double SnowFractionOfPrecipitation(double T, double T0R, double transzone);

// Day number of the seasonal factors: day + (month - 1) * (length of that
// month) after January, the day itself in January (1 March gives 63,
// 1 February 29); not the day of the year.
int SeasonalDayNumber(int day, int month);
// (min + max)/2 + sin((d - 80) * 2 pi/365) * (max - min)/2 for the day number d.
double SeasonalFactor(double minimum, double maximum, int day, int month);

// Saturation vapour pressure over ice used by the combination method (hPa).
double IceVapourPressure(double T);
// Saturation vapour pressure of the air at T (hPa): over ice at or below
// the melting point, over water above.
double AirSaturationVapourPressure(double T);
// Saturation vapour pressure over an ice surface of temperature Ts (K), hPa.
double SurfaceIceVapourPressure(double TsK);
// Factor of the cloud term of the incoming long-wave radiation.
double CloudFactor(double precipitation, double cloudiness);
// Wet-bulb temperature (degrees Celsius) for air at T with vapour pressure e
// (hPa) at elevation z (m), by a stepping search of at most 15 evaluations.
double WetBulbTemperature(double T, double e, double z);

// Parameters of the snow module that the cell balance needs.
struct SnowParameters
{
    int method = 1;
    double transzone = 1.0;
    double T0R = 0.0;
    double T0 = 0.0;
    double CWH = 0.1;
    double CRFR = 1.0;
    double C0 = 2.0;
    double C1 = 1.0;
    double C2 = 0.1;
    double LWINcorr = 1.0;
    double LWOUTcorr = 1.0;
    double EnBalScaling = 1.0;
    double minutes = 60.0;  // time interval of the step; the snow module sets its own at set-up
    bool heatTransferActive = false;
    bool layeredSnowActive = false;
    // the model's nodata value: the snow and surface temperatures of a cell
    // without snow (the grids that carry them hold it where they hold none)
    double nodata = kNodata;

    double StepsPerDay() const { return 1440.0 / minutes; }
    double Seconds() const { return minutes * 60.0; }
};

// Forcing of one call of the cell balance.
struct SnowForcing
{
    double T = 0.0;                 // air temperature of this call (night or day temperature of daily steps)
    double weight = 1.0;            // b: 1, or the night or day fraction of a daily step
    double wind = 0.0;              // m/s
    double relativeHumidity = 0.0;  // fraction
    double cloudiness = 0.0;        // fraction
    double globalRadiation = 0.0;   // Wh/m2 per step
    double albedo = 0.0;
    double elevation = 0.0;       // m
    double vapourPressure = 0.0;  // hPa, method 4
    double depositionIndex = 0.0;
    bool haveRadiationCorrection = false;
    double radiationCorrection = 0.0;
    bool haveSurfaceTemperature = false;  // an observed snow surface temperature is given
    double surfaceTemperature = 0.0;      // degrees Celsius, or K when 100 or above
    bool lakeSurface = false;             // precipitation falls into a lake: no snow
    double meltFactor = 0.0;              // seasonal melt factor RMF of the step
    bool glacierPart = false;             // the call works on the snow of the glacierized part of a cell
};

// The cell values that the balance reads and changes.
struct SnowCellValues
{
    double waterInput = 0.0;              // P, raised by deposition of drifting snow
    double snowFraction = 0.0;            // snow of the step (mm)
    double rainFraction = 0.0;            // rain of the step (mm)
    double solid = 0.0;                   // Ssol
    double liquid = 0.0;                  // Sliq
    double total = 0.0;                   // H
    double snowTemperature = kNodata;     // K (energy balance)
    double surfaceTemperature = kNodata;  // K (energy balance)
    double sublimation = 0.0;             // mm leaving the pack as vapour (energy balance)
    double energyBalance = 0.0;           // W/m2 (energy balance)
};

// One change of the solid water of a layered snow pack: mode 1 refreezing,
// 0 any other change; the weight and amount as the soil model expects them.
struct LayeredSnowChange
{
    int mode = 0;
    double weight = 1.0;
    double amount = 0.0;
};

struct SnowBalanceResult
{
    double melt = 0.0;            // mm, already weighted
    double snowShare = 0.0;       // s
    double added = 0.0;           // new water the call put into the pack (weighted)
    double rain = 0.0;            // of it the rain (weighted)
    double vapourLoss = 0.0;      // solid water lost to the air (negative: gained by condensation)
    bool searchConverged = true;  // the surface-temperature search of the cold pack ended within its limit
    int changeCount = 0;
    LayeredSnowChange changes[4];

    void AddChange(int mode, double weight, double amount)
    {
        if (changeCount < 4) changes[changeCount++] = LayeredSnowChange{mode, weight, amount};
    }
};

// One call of the cell balance: split, new water into the pack, then melt,
// refreezing and sublimation by the method. The layered snow pack's changes
// are listed in the result (only when the layered snow model is active).
SnowBalanceResult SnowCellBalance(const SnowParameters& p, const SnowForcing& f, SnowCellValues& v);

// The energy balance of a melting pack (T > T0, solid > 0) and of a cold pack
// (T <= T0, solid > 0). snow and rain: the new water of the call.
double MeltEnergyBalance(const SnowParameters& p, const SnowForcing& f, SnowCellValues& v, double snow,
                         double rain, double& workingSnowTemperature, SnowBalanceResult& r);
void ColdEnergyBalance(const SnowParameters& p, const SnowForcing& f, SnowCellValues& v, double snow,
                       double rain, double workingSnowTemperature, SnowBalanceResult& r);

// Melt leaves the solid storage for the liquid; what the pack cannot hold
// (more than CWH times the solid storage) flows out.
struct OutflowResult
{
    double melted = 0.0;       // m: the melt actually taken from the solid storage
    double outflow = 0.0;      // water leaving the pack
    double meltOutflow = 0.0;  // the outflow when there was melt, else 0
};
OutflowResult MeltAndOutflow(double melt, double CWH, double& solid, double& liquid);

// Energy residual of a cold pack's surface at Ts (K), W/m2; snow and rain:
// the new water of the call. The surface temperature of the cold pack is
// the root of this function.
double ColdSurfaceResidual(const SnowParameters& p, const SnowForcing& f, double precipitation, double snow,
                           double rain, double TsK);

// The pack's whole step in a cell without glacier: one balance call, or for
// daily steps a night call (night temperature and night fraction) followed by
// a day call, then melt and outflow. Each call splits the step's water input
// at its own temperature and adds its weighted share, so drifting snow is
// deposited once per step; afterwards the snow and rain fractions and the
// water input hold the weighted sums of the calls (a call on the glacierized
// part keeps the cell's fractions), and the energy-balance methods report the
// vapour of all calls as the sublimation of the step.
struct PackStepResult
{
    double melt = 0.0;  // M of both calls
    double rain = 0.0;  // rain of both calls, each by its own share of snow and rain
    OutflowResult outflow;
    bool searchConverged = true;
    SnowBalanceResult calls[2];
    int callCount = 0;
};
PackStepResult SnowPackStep(const SnowParameters& p, const SnowForcing* night, const SnowForcing& day,
                            SnowCellValues& v);

// Albedo of a snow pack of age `age` days: ALBmin + (ALBmax - ALBmin) *
// exp(k age), k = -0.05 above 0 degrees, -0.12 otherwise.
double SnowAlbedo(double age, double T, double albedoMin, double albedoMax);

// Snow age after the step: reset to 0 by fresh snow (T at or below T0R +
// transzone, P above 1 mm, pack above 5 mm), otherwise one step older.
double NextSnowAge(double age, double T, double P, double pack, double T0R, double transzone,
                   double stepsPerDay);
}  // namespace snowphys

// Ranges the set-up holds the snow and glacier settings to (refused outside,
// naming the key, the value and the range).
namespace snowlimits
{
// Lowest temperature setting, degC: just above absolute zero.
constexpr double kLowestTemperature = -273.15 + 1e-9;
// Highest threshold temperature of rain/snow and melt, degC.
constexpr double kHighestThreshold = 100.0;
// Widest half width of the rain/snow transition, K.
constexpr double kLargestTransitionWidth = 50.0;
// Largest degree-day or melt factor, mm/degC/day (also per m/s of wind):
// observed factors stay below about 20.
constexpr double kLargestMeltFactor = 100.0;
// Largest refreezing coefficient.
constexpr double kLargestRefreezing = 10.0;
// Largest radiation factor of the glacier melt (observed: below 0.01).
constexpr double kLargestRadiationFactor = 1.0;
// Longest recession constant of a glacier runoff storage, steps.
constexpr double kLongestRecession = 1e6;
// Largest outflow of a glacier runoff storage at the start, mm per step.
constexpr double kLargestInitialOutflow = 1000.0;
}  // namespace snowlimits
