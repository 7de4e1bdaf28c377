/*
 * Turns temperature, radiation, humidity and wind into potential evapotranspiration, by
 * single-formula methods or by Penman-Monteith through a stack of vegetation layers. The sunshine
 * and cloudiness relations rest on a threshold that SunshineThreshold derives from the same
 * polynomial coefficients SunshineFromRatio later evaluates. For layered cells, PenmanMonteithCell
 * walks from top to bottom and calls PenmanMonteith for the night and then the day part, with a
 * PenmanCarry handing down unabsorbed energy, the top resistance and the leaf area above. That
 * order matters, since lower layers read what the top one wrote. Nothing persists between calls;
 * results leave through return values and the caller's references and arrays.
 */
#include "surface/evapphys.h"

#include <algorithm>
#include <cmath>

namespace evap
{
double SaturationVapourPressure(double t) { return 6.1078 * std::exp(17.269 * t / (t + 237.3)); }

double SaturationSlope(double t)
{
    return 25029.0 * std::exp(17.26 * t / (237.3 + t)) / ((237.3 + t) * (237.3 + t));
}

double LatentHeat(double t) { return 2500.8 - 2.372 * t; }

double PsychrometricConstant(double pressure, double t) { return 1.6158 * pressure / LatentHeat(t); }

double EvaporationEnergy(double t) { return 694.67 - 0.6589 * t; }

double PressureFromElevation(double z, double t)
{
    return kSeaLevelPressure * std::exp(-z / (29.33 * t + 7991.0));
}

int QuadraticRoots(double p, double q, double& x1, double& x2)
{
    // Half-p form: p = -3, q = 2 gives d = 2.25 - 2 = 0.25, so the roots are 1 and 2.
    const double d = p * p / 4.0 - q;
    if (d > 0.0)
    {
        const double root = std::sqrt(d);
        x1 = -p / 2.0 - root;
        x2 = -p / 2.0 + root;
        return 2;
    }
    if (d == 0.0)
    {
        x1 = x2 = -p / 2.0;
        return 1;
    }
    x1 = x2 = 0.0;
    return 0;
}

namespace
{
bool InUnitRange(double x) { return x >= 0.0 && x <= 1.0; }

// The larger root when it lies in [0, 1], else the smaller one when it does.
bool PickRoot(int count, double x1, double x2, double& s0)
{
    // x2 is the larger root, or equals x1 for a double root, so testing it first covers both
    // counts. s0 stays untouched when nothing fits.
    if (count >= 1 && InUnitRange(x2))
    {
        s0 = x2;
        return true;
    }
    if (count == 2 && InUnitRange(x1))
    {
        s0 = x1;
        return true;
    }
    return false;
}
}  // namespace

ThresholdResult SunshineThreshold(const double cs[4], double& s0)
{
    double x1 = 0.0, x2 = 0.0;
    if (cs[3] != 0.0)
    {
        const int n = QuadraticRoots(2.0 * cs[2] / (3.0 * cs[3]), cs[1] / (3.0 * cs[3]), x1, x2);
        return PickRoot(n, x1, x2, s0) ? ThresholdResult::Found : ThresholdResult::NoRoot;
    }
    if (cs[2] != 0.0)
    {
        const int n = QuadraticRoots(cs[1] / cs[2], cs[0] / cs[2], x1, x2);
        return PickRoot(n, x1, x2, s0) ? ThresholdResult::Found : ThresholdResult::NoRoot;
    }
    if (cs[1] != 0.0)
    {
        // With cs[0] = -0.3 and cs[1] = 1.5 the line crosses zero at 0.2, which becomes the
        // threshold.
        const double x = -cs[0] / cs[1];
        if (!InUnitRange(x)) return ThresholdResult::NoRoot;
        s0 = x;
        return ThresholdResult::Found;
    }
    return ThresholdResult::NoRelation;
}

double Transmissivity(double tau0, double tau1, int day, int month)
{
    // Months count as 30.5 days and the date is shifted by 10, so the cosine peaks around 19 to 20
    // December (335.5 + 10 + 19.5 = 365).
    return tau0 + tau1 * std::cos(((month - 1) * 30.5 + 10.0 + day) * 2.0 * kPiAnnual / 365.0);
}

double ClearSkyRadiation(const double* cosZenith, int n, double subIntervalHours, double tau, double pressure)
{
    double sum = 0.0;
    // Sub-intervals are numbered from 1, so the array needs n + 1 elements and element 0 is not
    // read.
    for (int i = 1; i <= n; ++i)
    {
        const double cz = cosZenith[i];
        if (cz <= 0.0) continue;
        // The exponent grows as the sun sinks, for the longer path through the air: at 1013 hPa
        // and cz = 0.5 it is 2, so tau = 0.7 lets 0.49 through.
        sum += kSolarConstant * subIntervalHours * std::pow(tau, pressure / (kSeaLevelPressure * cz)) * cz;
    }
    return sum;
}

double RadiationRatioFromSunshine(const double c[4], double s)
{
    return c[0] + c[1] * s + c[2] * s * s + c[3] * s * s * s;
}

double SunshineFromRatio(const double cs[4], double s0, double b)
{
    // Written as a negation so that a NaN ratio also yields 0.
    if (!(b > s0)) return 0.0;
    const double s = cs[0] + cs[1] * b + cs[2] * b * b + cs[3] * b * b * b;
    return std::clamp(s, 0.0, 1.0);
}

double RadiationRatio(double radiation, double clearSky)
{
    if (!(clearSky > 0.0)) return 0.0;
    return std::clamp(radiation / clearSky, 0.0, 1.0);
}

double Cloudiness(double b)
{
    if (b > 1.0) return 0.0;
    // The parabola slightly exceeds 1 near b = 0.16 (about 1.03), hence the cap. At b = 1 it still
    // gives about 0.04.
    return std::min(1.0, 0.4473 * b + 0.997 - 1.4059 * b * b);
}

double CorrectedMeasuredRadiation(double g, double c0, double s, double f)
{
    // Only the direct share reacts to the slope factor: c0 = 0.2, s = 0.5, f = 1.5 gives 1 + 0.8 *
    // 0.5 * 0.5 = 1.2.
    return g * (1.0 + (1.0 - c0) * s * (f - 1.0));
}

double CorrectedClearSkyRadiation(double clearSky, const double c[4], double s, double f)
{
    return clearSky * (c[0] + (c[1] * s + c[2] * s * s + c[3] * s * s * s) * f);
}

double MonthlyValueOfDay(const double table[14], int day, int month, int monthLength, double firstX,
                         double lastOffset)
{
    const auto linear = [](double x1, double y1, double x2, double y2, double x)
    {
        // Coinciding support points would divide by zero.
        if (x1 == x2) return y1;
        return (x - x1) / (x2 - x1) * y2 + (x2 - x) / (x2 - x1) * y1;
    };
    // With firstX = -15, day 1 lies 16/30 of the way from the previous month's value to this
    // month's. January reads table[0] and December table[13], so no wrap-around is needed.
    if (day <= 15) return linear(firstX, table[month - 1], 15.0, table[month], day);
    return linear(16.0, table[month], monthLength + lastOffset, table[month + 1], day);
}

double HamonEvapotranspiration(double t, double pecOfDay, double dayFraction, double dtMinutes)
{
    return SaturationVapourPressure(t) * 0.1651 * pecOfDay * 2.0 * dayFraction * 216.7 / (273.3 + t) *
           dtMinutes / 1440.0;
}

double WendlingEvapotranspiration(double radiation, double albedo, double coastFactor, double t,
                                  double dtMinutes)
{
    return (0.36 * radiation * (1.1 - albedo) + 93.0 * coastFactor) * (22.0 + t) / (150.0 * (123.0 + t)) *
           dtMinutes / 1440.0;
}

double HaudeSaturationPressure(double t14)
{
    // Both branches give 6.11 at 0 degC, so the switch causes no jump.
    if (t14 < 0.0) return 6.11 * std::exp(22.46 * t14 / (t14 + 272.46));
    return 6.11 * std::exp(17.62 * t14 / (t14 + 243.12));
}

double HaudeDeficit(bool haveHumidity, double humidity, double vapourPressure, double e14)
{
    // Humidity must be a fraction, not a percentage.
    if (haveHumidity) return 1.0 - humidity;
    const double r = vapourPressure / e14;
    if (r < 0.0) return 1.0;
    if (r > 1.0) return 0.0;
    return 1.0 - r;
}

double HaudeEvapotranspiration(double fh, double e14, double deficit, double dtMinutes)
{
    // The cap applies before scaling to the step, so it is a daily limit: an hourly step yields at
    // most 7 * 60 / 1440, about 0.29 mm.
    return std::min(7.0, fh * e14 * deficit) * dtMinutes / 1440.0;
}

double ServeDemand(double& demand, double& store)
{
    double served = 0.0;
    // Demand 5 against store 3 serves 3 and leaves demand 2, which a caller can pass on to another
    // store.
    if (demand > store)
    {
        served = store;
        demand -= store;
        store = 0.0;
    }
    else
    {
        served = demand;
        store -= demand;
        demand = 0.0;
    }
    return served;
}

double TakeFromSoil(double amount, double* relativeStorage, double capacity)
{
    if (!relativeStorage || !(capacity > 0.0)) return 0.0;
    double& sb = *relativeStorage;
    sb -= amount / capacity;
    if (sb < 0.0)
    {
        // Gives back the overshoot: taking 5 mm from 0.02 of 100 mm leads to -0.03, so 3 mm are
        // returned and 2 mm count as taken.
        amount -= -sb * capacity;
        sb = 0.0;
    }
    return amount;
}

TemperatureSplit SplitTemperature(double ratio, double amplitude, double z, double heightScale,
                                  double dayFractionOfAmplitude, double annualTerm)
{
    const double dt = ratio * amplitude * std::exp(-z / heightScale);
    TemperatureSplit split;
    split.dayRise = (dayFractionOfAmplitude + annualTerm) * dt;
    // Rise and drop always add up to dt; the annual term only shifts the share between them.
    split.nightDrop = ((1.0 - dayFractionOfAmplitude) - annualTerm) * dt;
    return split;
}

double AnnualSplitTerm(double variability, int dayOfYear)
{
    return variability * std::cos(dayOfYear / 365.0 * 2.0 * kPiAnnual);
}

double AerodynamicResistance(double roughnessLength, double wind)
{
    // The two forms nearly meet at 2 m, where 4.72 * ln(10)^2 is about 25.03. The logarithm needs
    // a positive roughness length.
    if (roughnessLength > 2.0) return 25.0 / (0.54 * wind + 1.0);
    const double l = std::log(20.0 / roughnessLength);
    return 4.72 * l * l / (0.54 * wind + 1.0);
}

double CanopyResistance(double lai, double cover, double rsc, bool dayPart)
{
    if (lai > 0.0 && cover > 0.0 && rsc > 0.0)
    {
        // For lai * cover = 1 the day value is rsc / 0.4. The night value would be 2500,
        // independent of the size of rsc.
        if (dayPart) return rsc / (1.0 - std::pow(0.6, lai * cover));
        return 1.0 / (4e-4 * lai * cover);
    }
    if ((lai <= 0.0 || cover <= 0.0) && rsc > 0.0) return 2500.0;
    return 0.0;
}

PenmanResult PenmanMonteith(const PenmanLayer& layer, const PenmanWeather& w, PenmanCarry& carry)
{
    const double tk = w.t + 273.15;
    const double es = SaturationVapourPressure(w.t);
    const double vpd = std::max(0.0, es - w.vapourPressure);
    const double lambdaW = EvaporationEnergy(w.t);

    // available energy: A absorbed by this layer, q what is left below it
    double& q = w.dayPart ? carry.qDay : carry.qNight;
    const double absorbed = 1.0 - std::exp(-layer.extinction * layer.lai);
    double a = 0.0;
    if (layer.layer <= 1)
    {
        double d = 0.0;
        if (w.haveNetRadiation)
        {
            // the step's net radiation, shared by the parts as their fractions of the step
            d = w.fraction * w.netRadiation / lambdaW;
        }
        else
        {
            const double longwave = (0.48 - 0.065 * std::sqrt(w.vapourPressure)) *
                                    (w.diffuseFraction + (1.0 - w.diffuseFraction) * w.sunshine) *
                                    w.fraction * kStefanBoltzmann * (w.dtMinutes / 60.0) * tk * tk * tk * tk;
            // Net shortwave goes wholly to the day part and is not scaled by the fraction, whereas
            // longwave already is. At night the energy is therefore normally a loss.
            d = w.dayPart ? 0.9 * (w.netShortwave - longwave) / lambdaW : -longwave / lambdaW;
        }
        a = layer.cover * d * absorbed;
        // A night loss may leave a negative, but the clamp keeps it from being passed to lower
        // layers.
        q = std::max(0.0, d - a);
    }
    else
    {
        a = layer.cover * q * absorbed;
        q = std::max(0.0, q - a);
    }

    const double g = SaturationSlope(w.t) / PsychrometricConstant(w.pressure, w.t);

    double ra = 0.0;
    if (layer.layer <= 1)
    {
        ra = AerodynamicResistance(layer.z0, w.wind);
        // Lower layers build their resistance on this value, so the top layer must be evaluated
        // first with the same carry.
        carry.ra1 = ra;
    }
    else
    {
        ra = carry.ra1 + layer.laiScale * carry.laiAbove;
    }

    // Open water uses the day formula at night too.
    const double rs = CanopyResistance(layer.lai, layer.cover, layer.rsc, w.dayPart || layer.lake);
    const double k = w.fraction * w.dtMinutes * 60.0 * 0.216876 * vpd / tk / ra;

    PenmanResult r;
    if (layer.lake)
    {
        // Interception and soil evaporation stay 0 for open water.
        r.transpiration = ((a + q) * g + k) / (1.0 + g + rs / ra);
        return r;
    }
    r.transpiration = (a * g + k) / (1.0 + g + rs / ra);
    r.interception = (a * g + k) / (1.0 + g + layer.rsi / ra);
    if (layer.lowest) r.soil = (q * g + k) / (1.0 + g + layer.rss / ra);
    return r;
}

PenmanCellResult PenmanMonteithCell(int n, const bool* present, const PenmanLayer* layers,
                                    const PenmanWeather& night, const PenmanWeather& dayWeather,
                                    double* transpiration, double* interception)
{
    PenmanCellResult cell;
    PenmanCarry carry;
    bool topSeen = false;
    transpiration[0] = 0.0;
    interception[0] = 0.0;
    for (int k = 1; k <= n; ++k)
    {
        // leaf area of the layers above; a layer without land use counts 0
        if (k > 1 && present[k - 1]) carry.laiAbove += layers[k - 1].lai;
        if (!present[k])
        {
            transpiration[k] = interception[k] = 0.0;
            continue;
        }
        // The first layer with a land use takes the energy and the resistance
        // of the top layer (a layer without land use above it has none).
        PenmanLayer layer = layers[k];
        if (!topSeen) layer.layer = 1;
        topSeen = true;
        PenmanResult partNight, partDay;
        // A skipped part contributes zeros and leaves its carried energy at 0.
        if (night.fraction >= 0.01) partNight = PenmanMonteith(layer, night, carry);
        if (dayWeather.fraction >= 0.01) partDay = PenmanMonteith(layer, dayWeather, carry);
        // Clamping follows the sum, so a negative night value first reduces the day value: -0.1 +
        // 0.5 gives 0.4.
        transpiration[k] = std::max(0.0, partNight.transpiration + partDay.transpiration);
        interception[k] = std::max(0.0, partNight.interception + partDay.interception);
        cell.soilEvaporation += partNight.soil + partDay.soil;
        transpiration[0] += transpiration[k] + cell.soilEvaporation;
        interception[0] += interception[k];
    }
    return cell;
}
}  // namespace evap
