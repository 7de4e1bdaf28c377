// Per-cell physics of potential evapotranspiration: vapour pressure and the
// psychrometric quantities, the clear-sky radiation and the relations between
// relative sunshine duration, radiation ratio and cloudiness, the single-layer
// methods (Hamon, Wendling, Haude), the day/night temperature split of long
// steps, and Penman-Monteith per vegetation layer.
//
// Units, as everywhere in the land-surface modules: water amounts in mm per
// step (or per part of a step), radiation in Wh/m^2 per step, vapour pressure
// and air pressure in hPa, temperatures in degC, resistances in s/m, step
// lengths in minutes.
//
// All functions are pure: they read their arguments and return results, so
// the module's parallel cell loop can call them from any thread.
#pragma once

namespace evap
{
// ---- constants -------------------------------------------------------------
constexpr double kSeaLevelPressure = 1013.0;     // p0, hPa
constexpr double kSolarConstant = 1367.0;        // W/m^2
constexpr double kStefanBoltzmann = 5.67e-8;     // W/(m^2 K^4)
constexpr double kPiSolar = 3.141592653;         // pi of the solar sub-intervals
constexpr double kPiAnnual = 3.14159265359;      // pi of the annual cycles
constexpr double kLowSunCosine = 0.017;          // cos Z of a sun about 1 degree above the horizon
constexpr double kRadiationCapPerHour = 1260.0;  // Wh/m^2 per daylight hour of the step
constexpr double kSingleLayerExtinction = 0.3;   // kx with one vegetation layer
constexpr double kSingleLayerLaiScale = 10.0;    // kL with one vegetation layer

// ---- vapour pressure and psychrometrics ------------------------------------

// Saturation vapour pressure over water, hPa: 6.1078 exp(17.269 T / (T + 237.3)).
double SaturationVapourPressure(double t);

// Slope of the saturation curve, hPa/K: 25029 exp(17.26 T / (237.3 + T)) / (237.3 + T)^2.
double SaturationSlope(double t);

// Latent heat of vaporisation, kJ/kg: 2500.8 - 2.372 T.
double LatentHeat(double t);

// Psychrometric constant, hPa/K: 1.6158 p / lambda(T).
double PsychrometricConstant(double pressure, double t);

// Energy that evaporates one mm of water, Wh/m^2: 694.67 - 0.6589 T.
double EvaporationEnergy(double t);

// Air pressure from the elevation z [m] and the air temperature, hPa:
// p0 exp(-z / (29.33 T + 7991)).
double PressureFromElevation(double z, double t);

// ---- roots -----------------------------------------------------------------

// Real roots of x^2 + p x + q = 0: D = p^2/4 - q; D > 0 gives two roots
// (x1 < x2), D = 0 one double root, otherwise (D negative or not a number)
// none with x1 = x2 = 0. Returns the number of roots.
int QuadraticRoots(double p, double q, double& x1, double& x2);

// Outcome of the search for the sunshine threshold.
enum class ThresholdResult
{
    Found,
    NoRelation,  // CS[1] = CS[2] = CS[3] = 0: no relation between radiation and sunshine
    NoRoot,      // no root in [0, 1]
};

// Threshold s0 of the radiation ratio below which the sunshine duration is 0,
// from the coefficients CS[0..3] of s = CS0 + CS1 B + CS2 B^2 + CS3 B^3:
// - CS3 != 0: a root of the derivative, x^2 + 2 CS2/(3 CS3) x + CS1/(3 CS3);
// - CS3 = 0, CS2 != 0: a root of CS2 x^2 + CS1 x + CS0;
// - CS3 = CS2 = 0, CS1 != 0: -CS0 / CS1.
// Of two roots the larger is taken when it lies in [0, 1], else the smaller
// one when it does.
ThresholdResult SunshineThreshold(const double cs[4], double& s0);

// ---- radiation, sunshine and cloudiness --------------------------------------

// Atmospheric transmissivity of the day: tau0 + tau1 cos(((month - 1) 30.5 + 10 + day) 2 pi / 365).
double Transmissivity(double tau0, double tau1, int day, int month);

// Clear-sky global radiation of the daylight sub-intervals, Wh/m^2:
// sum of 1367 dt tau^(p / (1013 cZ_i)) cZ_i over i = 1 .. n, sub-interval
// length dt in hours. A sub-interval whose sun is not above the horizon
// (cZ_i <= 0) adds nothing.
double ClearSkyRadiation(const double* cosZenith, int n, double subIntervalHours, double tau,
                         double pressure);

// Ratio of global to clear-sky radiation from the relative sunshine duration
// s: c0 + c1 s + c2 s^2 + c3 s^3 (c0 is the diffuse fraction).
double RadiationRatioFromSunshine(const double c[4], double s);

// Relative sunshine duration from the radiation ratio B: 0 unless B > s0,
// else CS0 + CS1 B + CS2 B^2 + CS3 B^3 clamped to 0 .. 1.
double SunshineFromRatio(const double cs[4], double s0, double b);

// Radiation ratio from a measured radiation and the clear-sky radiation,
// clamped to 0 .. 1; 0 when the clear-sky radiation is not positive.
double RadiationRatio(double radiation, double clearSky);

// Cloud cover fraction from the radiation ratio: 0 when B > 1, else
// min(1, 0.4473 B + 0.997 - 1.4059 B^2).
double Cloudiness(double b);

// Global radiation corrected for slope and aspect with the correction factor
// f of the cell. From a radiation grid value G: G (1 + (1 - c0) s (f - 1));
// from the clear-sky radiation: Rclear (c0 + (c1 s + c2 s^2 + c3 s^3) f).
double CorrectedMeasuredRadiation(double g, double c0, double s, double f);
double CorrectedClearSkyRadiation(double clearSky, const double c[4], double s, double f);

// ---- single-layer methods ----------------------------------------------------

// Linear interpolation of a monthly table for a day of the month. The table
// holds 14 entries: December at 0, January .. December at 1 .. 12, January
// at 13. Days up to 15 lie between (firstX, table[month-1]) and (15,
// table[month]); later days between (16, table[month]) and (monthLength +
// lastOffset, table[month+1]).
double MonthlyValueOfDay(const double table[14], int day, int month, int monthLength, double firstX,
                         double lastOffset);

// Hamon: es(T) 0.1651 PEC 2 fday 216.7 / (273.3 + T) dt/1440, mm per step,
// with PEC the Hamon factor of the day (MonthlyValueOfDay(-15, 16)).
double HamonEvapotranspiration(double t, double pecOfDay, double dayFraction, double dtMinutes);

// Wendling: (0.36 R (1.1 - albedo) + 93 fk) (22 + T) / (150 (123 + T)) dt/1440,
// with R the corrected global radiation of the step [Wh/m^2].
double WendlingEvapotranspiration(double radiation, double albedo, double coastFactor, double t,
                                  double dtMinutes);

// Saturation vapour pressure of the Haude method at the 14 o'clock
// temperature, hPa: 6.11 exp(22.46 T / (T + 272.46)) below 0 degC (over
// ice), else 6.11 exp(17.62 T / (T + 243.12)).
double HaudeSaturationPressure(double t14);

// Humidity deficit of the Haude method: 1 - h from a relative humidity h
// when there is one (not clamped), else from the ratio r = e / e14 of the
// vapour pressure: 1 when r < 0, 0 when r > 1, else 1 - r.
double HaudeDeficit(bool haveHumidity, double humidity, double vapourPressure, double e14);

// Haude: min(7, fh e14 d) dt/1440 with fh the factor of the month.
double HaudeEvapotranspiration(double fh, double e14, double deficit, double dtMinutes);

// ---- serving a demand from a store -------------------------------------------

// Serves the demand from the store as far as it reaches: the served amount
// is taken off both and returned (snow evaporation from the snow pack,
// open-water evaporation from the ponding water).
double ServeDemand(double& demand, double& store);

// Takes `amount` mm from a relative soil storage (0 .. 1) of capacity mm:
// the storage falls by amount / capacity, at most to 0, and the amount
// really taken is returned. Nothing is taken without a storage or with a
// capacity of 0 or less.
double TakeFromSoil(double amount, double* relativeStorage, double capacity);

// ---- day/night temperature split of long steps ---------------------------------

// Changes of the day and night temperatures of a step: the amplitude
// dT = B Ad exp(-z / zT); the day part rises by (fd + a) dT, the night part
// falls by ((1 - fd) - a) dT (both returned as positive numbers).
struct TemperatureSplit
{
    double dayRise = 0;
    double nightDrop = 0;
};
TemperatureSplit SplitTemperature(double ratio, double amplitude, double z, double heightScale,
                                  double dayFractionOfAmplitude, double annualTerm);

// Annual term of the split: v cos(DOY / 365 2 pi).
double AnnualSplitTerm(double variability, int dayOfYear);

// ---- Penman-Monteith per vegetation layer ----------------------------------------

// Aerodynamic resistance of the top layer: 25 / (0.54 u + 1) when z0 > 2 m,
// else 4.72 (ln(20 / z0))^2 / (0.54 u + 1).
double AerodynamicResistance(double roughnessLength, double wind);

// Canopy resistance of a layer: with LAI, cover and rsc all positive
// rsc / (1 - 0.6^(LAI VCF)) by day (or in open water) and 1 / (4e-4 LAI VCF)
// at night; 2500 when LAI or cover is not positive and rsc is; else 0.
double CanopyResistance(double lai, double cover, double rsc, bool dayPart);

// Weather of one part (night or day) of a step at one cell.
struct PenmanWeather
{
    bool dayPart = true;
    double t = 0;               // air temperature of the part, degC
    double fraction = 1;        // share of the step, 0 .. 1
    double pressure = 1013;     // hPa
    double vapourPressure = 0;  // e, hPa
    double wind = 0;            // m/s
    bool haveNetRadiation = false;
    double netRadiation = 0;       // Wh/m^2 of the whole step; a part takes its fraction of it
    double sunshine = 0;           // relative sunshine duration s
    double netShortwave = 0;       // Rs = (1 - albedo) R, Wh/m^2 of the step
    double diffuseFraction = 0.2;  // c0
    double dtMinutes = 60;         // step length
};

// Parameters of one vegetation layer of a cell.
struct PenmanLayer
{
    int layer = 1;       // 1 = top layer
    bool lowest = true;  // the lowest layer with vegetation: it also returns soil evaporation
    bool lake = false;   // lowest layer of a lake cell: open water
    double cover = 0;    // VCF, 0 .. 1
    double lai = 0;      // leaf area index
    double rsc = 0;      // canopy surface resistance
    double z0 = 0.1;     // roughness length, m
    double rsi = 0;      // surface resistance of intercepted water
    double rss = 0;      // surface resistance of the soil
    double extinction = kSingleLayerExtinction;  // kx
    double laiScale = kSingleLayerLaiScale;      // kL
};

// What the layers of one cell pass down to each other within one step.
struct PenmanCarry
{
    double ra1 = 0;       // aerodynamic resistance of the top layer
    double laiAbove = 0;  // leaf area index of the layers above the current one
    double qNight = 0;    // night-part energy not yet absorbed, mm
    double qDay = 0;      // day-part energy not yet absorbed, mm
};

struct PenmanResult
{
    double transpiration = 0;  // Et, mm
    double interception = 0;   // Ei, potential evaporation of intercepted water, mm
    double soil = 0;           // Es, potential soil evaporation, mm
};

// Penman-Monteith of one layer and one part: the layer absorbs
// A = VCF D (1 - exp(-kx LAI)) of the available energy (layer 1: D from the
// part's fraction f of the step's net radiation, or 0.9 (Rs - L) by day and -L at night, L being the net
// long-wave loss; lower layers: what the layers above left), the aerodynamic
// term is K = f dt 60 0.216876 VPD / TK / ra, and with G = Delta / gamma
//   Et = (A G + K) / (1 + G + rs / ra),  Ei likewise with rsi,
//   Es = (Q G + K) / (1 + G + rss / ra) under the lowest layer (Q the energy
//   left below it).
// An open-water layer takes all the energy: Et = ((A + Q) G + K) / (1 + G + rs / ra).
PenmanResult PenmanMonteith(const PenmanLayer& layer, const PenmanWeather& weather, PenmanCarry& carry);

// Potential values of all layers of a cell (layers 1 .. n; a layer with
// present[k] false has no land use). Night part first when its fraction is
// at least 0.01, then the day part likewise. Results: transpiration[k] and
// interception[k] (clamped at 0), the soil evaporation summed over the
// layers, and the cell totals at index 0: the sum of the layers'
// transpiration plus the soil evaporation accumulated so far at each layer,
// and the sum of the layers' interception.
struct PenmanCellResult
{
    double soilEvaporation = 0;
};
PenmanCellResult PenmanMonteithCell(int n, const bool* present, const PenmanLayer* layers,
                                    const PenmanWeather& night, const PenmanWeather& dayWeather,
                                    double* transpiration, double* interception);
}  // namespace evap
