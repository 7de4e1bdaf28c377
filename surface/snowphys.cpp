// Snow pack physics of one cell and one step.
#include "surface/snowphys.h"

#include <algorithm>
#include <cmath>

namespace snowphys
{
namespace
{
constexpr int kMonthLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr double kAngularRate = 0.017214206;  // 2 pi / 365 per day
constexpr int kSeasonShift = 80;              // day number of the seasonal mean on the rise
constexpr int kMaxSurfaceEvaluations = 151;
constexpr double kSurfaceTolerance = 0.25;  // W/m2

bool IsNodataOrZero(double x) { return IsMissing(x, kNodata) || x == 0.0; }

// Takes up to `amount` (negative: a loss) from the solid storage without
// letting it fall below 0; returns the amount actually applied.
double ChangeSolid(double& solid, double amount)
{
    if (solid + amount < 0.0) amount = -solid;
    solid += amount;
    return amount;
}

// The fluxes of the pack surface that both energy balances share (W/m2).
struct SurfaceFluxes
{
    double shortwave = 0.0;
    double longwaveIn = 0.0;
    double wind = 0.0;  // wind function
    double precipitationHeat = 0.0;
    double e = 0.0;  // vapour pressure of the air, hPa
};

SurfaceFluxes CommonFluxes(const SnowParameters& p, const SnowForcing& f, double precipitation, double snow,
                           double rain)
{
    SurfaceFluxes s;
    const double Q = f.T + kMeltingPointK;
    s.e = AirSaturationVapourPressure(f.T) * f.relativeHumidity;
    const double k = CloudFactor(precipitation, f.cloudiness);
    s.shortwave = (1.0 - f.albedo) * f.globalRadiation * 60.0 / p.minutes;
    s.longwaveIn = p.LWINcorr * kStefanBoltzmann * std::pow(Q, 4) *
                   (0.61 + 0.05 * std::sqrt(std::max(s.e, 0.0))) * (1.0 + k * f.cloudiness * f.cloudiness);
    s.wind = 0.098 * f.wind + 0.18;
    const double dt = p.Seconds();
    s.precipitationHeat = (Q - kMeltingPointK) * kHeatCapacityWater * rain / dt +
                          (Q - kMeltingPointK) * kHeatCapacityIce * snow / dt;
    return s;
}

double Residual(const SnowParameters& p, const SurfaceFluxes& s, double Q, double ts)
{
    return s.shortwave + s.longwaveIn - kStefanBoltzmann * p.LWOUTcorr * std::pow(ts, 4) +
           s.wind * 18.85 * (Q - ts) + s.wind * 32.82 * (s.e - SurfaceIceVapourPressure(ts)) +
           s.precipitationHeat + 1.0;
}

// The pack's own thermal state is left to the soil model's heat transfer.
bool PackTemperatureFromSoilModel(const SnowParameters& p, const SnowForcing& f)
{
    return p.heatTransferActive && p.layeredSnowActive && !f.glacierPart;
}
}  // namespace

bool IsTemperatureIndexMethod(int m) { return m == 1 || m == 8 || m == 9 || m == 10; }
bool IsTemperatureWindIndexMethod(int m) { return m == 2 || m == 12 || m == 13 || m == 14; }
bool IsCombinationMethod(int m) { return m == 3 || m == 4; }
bool IsEnergyBalanceMethod(int m) { return (m >= 5 && m <= 7) || m == 11; }
bool HasSlides(int m) { return (m >= 6 && m <= 9) || m == 12 || m == 14; }
bool HasDeposition(int m) { return m == 7 || m == 9 || m == 10 || m == 11 || m == 13 || m == 14; }
bool NeedsWindSpeed(int m) { return !IsTemperatureIndexMethod(m); }

double SnowFractionOfPrecipitation(double T, double T0R, double transzone)
{
    if (T <= T0R - transzone) return 1.0;
    if (T <= T0R + transzone) return (T0R + transzone - T) / (2.0 * transzone);
    return 0.0;
}

int SeasonalDayNumber(int day, int month)
{
    if (month <= 1 || month > 12) return day;
    return day + (month - 1) * kMonthLengths[month];
}

double SeasonalFactor(double minimum, double maximum, int day, int month)
{
    const double x = std::sin((SeasonalDayNumber(day, month) - kSeasonShift) * kAngularRate);
    return (minimum + maximum) / 2.0 + x * (maximum - minimum) / 2.0;
}

double IceVapourPressure(double T) { return 6.1078 * std::exp(21.874 * T / (T + 265.5)); }

double AirSaturationVapourPressure(double T)
{
    if (T + kMeltingPointK <= kMeltingPointK) return 6.1071 * std::exp(22.4429 * T / (T + 172.44));
    return 6.1078 * std::exp(17.08085 * T / (T + 234.175));
}

double SurfaceIceVapourPressure(double TsK)
{
    const double t = TsK - kMeltingPointK;
    return 6.1071 * std::exp(22.4429 * t / (t + 172.44));
}

double CloudFactor(double precipitation, double cloudiness)
{
    if (precipitation != 0.0) return 0.24;
    if (cloudiness <= 0.2) return 0.08;
    if (cloudiness < 0.6) return 0.17;
    return 0.2;
}

double WetBulbTemperature(double T, double e, double z)
{
    // completely dry air would give the logarithm of 0: a trace of vapour
    e = std::max(e, 1e-6);
    const double p = 1013.25 * std::pow(1.0 - 0.0065 * z / 288.15, 5.255);
    const double q = 0.622 * e / (p - e);
    const double x = std::log(p * q / ((q + 0.622) * 6.112));
    double tw = (272.62 * x / (22.46 - x) + 2.0 * T) / 3.0;
    double d = (T + tw) / 2.0;
    for (int i = 1; i <= 15; ++i)
    {
        const double g =
            6.1115 * std::exp(22.46 * tw / (272.62 + tw)) - (T - tw) * 0.00066 * p * (1.0 + 0.00115 * tw);
        if (g > e)
            d = -d;
        else
            d = std::fabs(d) / 2.0;
        tw += d;
        if (std::fabs(d) <= 0.025) break;
    }
    return tw;
}

double MeltEnergyBalance(const SnowParameters& p, const SnowForcing& f, SnowCellValues& v, double snow,
                         double rain, double& tsnow, SnowBalanceResult& r)
{
    const double Q = f.T + kMeltingPointK;
    const double dt = p.Seconds();
    const double b = f.weight;
    const SurfaceFluxes s = CommonFluxes(p, f, v.waterInput, snow, rain);
    double Ts = f.haveSurfaceTemperature ? v.surfaceTemperature : kMeltingPointK;

    const double longwaveOut = -kStefanBoltzmann * p.LWOUTcorr * std::pow(Ts, 4);
    const double sensible = s.wind * 18.85 * (Q - Ts);
    const double latent = s.wind * 32.82 * (s.e - 6.1071);
    double E = (s.shortwave + s.longwaveIn + longwaveOut + sensible + latent + s.precipitationHeat + 1.0) *
               p.EnBalScaling;
    double V = latent * dt * b / kLatentSublimation;

    const bool soilModelPack = PackTemperatureFromSoilModel(p, f);
    if (!soilModelPack && E > 0.0 && v.total > 0.0)
        tsnow += b * dt * E / (kHeatCapacityIce * v.solid + kHeatCapacityWater * v.liquid);

    double M = 0.0;
    const double Tw = WetBulbTemperature(f.T, s.e, f.elevation);
    if (Tw > 0.0)
    {
        if (!soilModelPack)
            M = std::max(0.0, (tsnow - kMeltingPointK) * kHeatCapacityIce * v.solid / kLatentFusion);
    }
    else
    {
        // no melt under a wet bulb below freezing: the energy goes into
        // sublimation (V carries the weight of the call already)
        V = V - b * dt * E / kLatentSublimation;
        E = 0.0;
    }
    if (!soilModelPack) tsnow = kMeltingPointK;

    if (V < 0.0)
    {
        V = ChangeSolid(v.solid, V);
        r.vapourLoss = -V;
        v.total = v.solid + v.liquid;
        v.sublimation = -V;
        // V carries the weight of the call already
        if (p.layeredSnowActive) r.AddChange(0, 1.0, V);
    }
    v.surfaceTemperature = Ts;
    if (!soilModelPack) v.snowTemperature = tsnow;
    if (v.total <= 0.0)
    {
        v.snowTemperature = p.nodata;
        v.surfaceTemperature = p.nodata;
    }
    v.energyBalance = E;
    // the pack warmed by b dt E in this call: M carries the call's weight already
    return M;
}

void ColdEnergyBalance(const SnowParameters& p, const SnowForcing& f, SnowCellValues& v, double snow,
                       double rain, double tsnow, SnowBalanceResult& r)
{
    const double Q = f.T + kMeltingPointK;
    const double dt = p.Seconds();
    const double b = f.weight;
    const SurfaceFluxes s = CommonFluxes(p, f, v.waterInput, snow, rain);
    const auto residual = [&](double ts) { return Residual(p, s, Q, ts); };

    double Ts;
    if (v.liquid > 0.0 || Q > kMeltingPointK + 2.0)
        Ts = kMeltingPointK;
    else if (f.haveSurfaceTemperature)
        Ts = v.surfaceTemperature;
    else
        Ts = Q - 2.0;

    // Surface temperature that closes the balance: steps of 10 K until the
    // residual changes its sign, then shrinking steps towards its root.
    const bool singleEvaluation =
        f.haveSurfaceTemperature || (v.liquid > 0.0 && !(p.heatTransferActive && p.layeredSnowActive));
    double d = -10.0;
    bool bracketed = false;
    double previous = 0.0;
    double R = 0.0;
    for (int i = 1;; ++i)
    {
        R = residual(Ts);
        if (std::fabs(R) <= kSurfaceTolerance || singleEvaluation) break;
        if (i >= kMaxSurfaceEvaluations)
        {
            r.searchConverged = false;
            break;
        }
        if ((R < 0.0 && previous > 0.0) || (R >= 0.0 && previous <= 0.0 && i != 1))
        {
            const double ratio = std::fabs(R / (R - previous));
            d = ratio < 1.0 ? d * -ratio : d * -0.5;
            bracketed = true;
        }
        else if (R >= 0.0 && i == 1)
        {
            d = bracketed ? -0.5 * d : -d;
        }
        else if (bracketed)
        {
            d *= 0.5;
        }
        Ts += d;
        previous = R;
    }

    v.energyBalance = 0.0;
    double latent = s.wind * 32.82 * (s.e - SurfaceIceVapourPressure(Ts));
    if (!f.haveSurfaceTemperature)
    {
        if (Q - Ts > 13.0)
        {
            Ts = Q - 13.0;
            latent = s.wind * 32.82 * (s.e - SurfaceIceVapourPressure(Ts));
        }
        if (Ts > kMeltingPointK)
        {
            latent = s.wind * 32.82 * (s.e - 6.1071);
            Ts = kMeltingPointK;
        }
    }

    // the pack temperature follows the surface, damped by the pack's mass
    const double y0 =
        tsnow + (Ts - tsnow) * 0.3 * (2.0 * 0.3 * b * dt * 1000.0) / (kHeatCapacityIce * v.total * v.total);
    double Y = tsnow < Ts ? std::min(Ts, y0) : std::max(Ts, y0);
    Y = std::min(Y, kMeltingPointK);

    double V = dt * latent / kLatentSublimation * b;
    V = ChangeSolid(v.solid, V);
    r.vapourLoss = -V;
    if (p.layeredSnowActive && V != 0.0) r.AddChange(0, 1.0, V);  // V is weighted already

    if (!PackTemperatureFromSoilModel(p, f))
    {
        const double F = -b * dt * R / kLatentFusion;
        double newTsnow = Y;
        if (F > 0.0 && v.liquid > 0.0)
        {
            const double solidBefore = v.solid;
            const double liquidBefore = v.liquid;
            double frozen;
            if (F <= v.liquid)
            {
                frozen = F;
                v.liquid -= F;
                v.solid += F;
            }
            else
            {
                frozen = v.liquid;
                v.solid += v.liquid;
                v.liquid = 0.0;
                newTsnow =
                    liquidBefore * kLatentFusion / ((solidBefore + liquidBefore) * kHeatCapacityIce) + Y;
                newTsnow = newTsnow < Ts - 3.0 ? Ts - 3.0 : std::min(newTsnow, kMeltingPointK);
            }
            if (p.layeredSnowActive) r.AddChange(1, 1.0, frozen);  // F is weighted already
        }
        v.snowTemperature = newTsnow;
    }

    v.total = v.solid + v.liquid;
    v.sublimation = -V;
    v.surfaceTemperature = Ts;
    if (v.total <= 0.0)
    {
        v.snowTemperature = p.nodata;
        v.surfaceTemperature = p.nodata;
    }
}

SnowBalanceResult SnowCellBalance(const SnowParameters& p, const SnowForcing& f, SnowCellValues& v)
{
    SnowBalanceResult r;
    const int method = p.method;
    const double b = f.weight;
    const double n = p.StepsPerDay();
    const double T = f.T;
    const double Q = T + kMeltingPointK;

    // 1., 2. rain and snow of the step
    r.snowShare = f.lakeSurface ? 0.0 : SnowFractionOfPrecipitation(T, p.T0R, p.transzone);
    double snow, rain;
    if (!f.glacierPart)
    {
        const double P = v.waterInput;
        snow = r.snowShare * P;
        rain = (1.0 - r.snowShare) * P;
        if (HasDeposition(method))
        {
            // drifting snow settles where the deposition index says so
            v.waterInput = P + f.depositionIndex * snow;
            snow *= 1.0 + f.depositionIndex;
        }
        v.snowFraction = snow;
        v.rainFraction = rain;
    }
    else
    {
        snow = v.snowFraction;
        rain = v.rainFraction;
    }

    // new water into the pack
    v.solid += b * snow;
    v.liquid += b * rain;
    r.added = b * (snow + rain);
    r.rain = b * rain;
    v.total = v.solid + v.liquid;
    if (p.layeredSnowActive && snow > 0.0) r.AddChange(0, b, snow);

    // thermal state of the energy balance
    const bool energyBalance = IsEnergyBalanceMethod(method);
    double tsnow = v.snowTemperature;
    if (energyBalance)
    {
        if (IsNodataOrZero(v.surfaceTemperature)) v.surfaceTemperature = Q - 3.0;
        if (f.haveSurfaceTemperature)
            v.surfaceTemperature =
                f.surfaceTemperature < 100.0 ? f.surfaceTemperature + kMeltingPointK : f.surfaceTemperature;
        v.surfaceTemperature = std::min(v.surfaceTemperature, kMeltingPointK);
        if (IsNodataOrZero(tsnow)) tsnow = std::min(Q, kMeltingPointK);
    }

    // cold: refreezing or the cold pack's energy balance
    if (T <= p.T0)
    {
        if (IsCombinationMethod(method))
        {
            const double R = std::fabs(p.CRFR * f.meltFactor * (T - p.T0) / n) * b;
            const double frozen = std::min(R, std::max(v.liquid, 0.0));
            v.liquid -= frozen;
            v.solid += frozen;
            v.total = v.solid + v.liquid;
            // R is weighted already; only the water that did freeze joins the pack's solid
            if (p.layeredSnowActive && !p.heatTransferActive && !f.glacierPart && frozen != 0.0)
                r.AddChange(1, 1.0, frozen);
        }
        else if (energyBalance)
        {
            if (v.solid > 0.0)
            {
                ColdEnergyBalance(p, f, v, snow, rain, tsnow, r);
            }
            else
            {
                v.surfaceTemperature = p.nodata;
                v.snowTemperature = p.nodata;
            }
        }
        return r;
    }

    // melt above T0
    if (v.solid <= 0.0)
    {
        if (energyBalance)
        {
            v.surfaceTemperature = p.nodata;
            v.snowTemperature = p.nodata;
        }
        return r;
    }
    double M = 0.0;
    if (IsTemperatureIndexMethod(method))
    {
        M = p.C0 * (T - p.T0) / n;
    }
    else if (IsTemperatureWindIndexMethod(method))
    {
        M = (p.C1 + p.C2 * f.wind) * (T - p.T0) / n;
    }
    else if (IsCombinationMethod(method))
    {
        const double P = v.waterInput;
        if (P > 2.4 / n)
        {
            // rain on snow: the combination formula works with the air temperature itself
            const double W = p.C1 + p.C2 * f.wind;
            const double e = method == 3 ? IceVapourPressure(T) : f.vapourPressure;
            M = 0.6 * T / n + W * T / n + (e - 6.11) * W / (0.662 * n) + 0.006 * P * T;
        }
        else
        {
            const double radiation = f.haveRadiationCorrection ? (1.0 + f.radiationCorrection) / 2.0 : 1.0;
            M = (T - p.T0) * radiation * f.meltFactor / n;
        }
    }
    else if (energyBalance)
    {
        r.melt = MeltEnergyBalance(p, f, v, snow, rain, tsnow, r);
        return r;
    }
    r.melt = b * M;
    return r;
}

OutflowResult MeltAndOutflow(double melt, double CWH, double& solid, double& liquid)
{
    OutflowResult o;
    // melt never takes more than the solid storage; a negative melt (the
    // combination formula below 0 degrees) freezes at most the liquid water
    o.melted = std::max(std::min(solid, melt), -liquid);
    liquid += o.melted;
    solid -= o.melted;
    const double capacity = CWH * solid;
    if (liquid > capacity)
    {
        o.outflow = liquid - capacity;
        if (o.melted > 0.0) o.meltOutflow = o.outflow;
        liquid = capacity;
    }
    return o;
}

double ColdSurfaceResidual(const SnowParameters& p, const SnowForcing& f, double precipitation, double snow,
                           double rain, double TsK)
{
    return Residual(p, CommonFluxes(p, f, precipitation, snow, rain), f.T + kMeltingPointK, TsK);
}

PackStepResult SnowPackStep(const SnowParameters& p, const SnowForcing* night, const SnowForcing& day,
                            SnowCellValues& v)
{
    PackStepResult r;
    // Each call splits the step's own water input at its temperature and
    // adds its weighted share to the pack, so drifting snow is deposited once
    // per step; the step's snow, rain and water input are the weighted sums
    // of the calls.
    const double P = v.waterInput;
    double snow = 0.0, rain = 0.0, deposited = 0.0;
    for (const SnowForcing* f : {night, &day})
    {
        if (!f) continue;
        v.waterInput = P;
        r.calls[r.callCount] = SnowCellBalance(p, *f, v);
        r.melt += r.calls[r.callCount++].melt;
        snow += f->weight * v.snowFraction;
        rain += f->weight * v.rainFraction;
        deposited += f->weight * (v.waterInput - P);
    }
    if (!day.glacierPart)
    {
        v.snowFraction = snow;
        v.rainFraction = rain;
    }
    v.waterInput = P + deposited;
    // the vapour the pack exchanged with the air in this step, by all of its calls
    if (IsEnergyBalanceMethod(p.method))
    {
        double vapour = 0.0;
        for (int i = 0; i < r.callCount; ++i) vapour += r.calls[i].vapourLoss;
        v.sublimation = vapour;
    }
    for (int i = 0; i < r.callCount; ++i) r.rain += r.calls[i].rain;
    for (int i = 0; i < r.callCount; ++i) r.searchConverged = r.searchConverged && r.calls[i].searchConverged;
    r.outflow = MeltAndOutflow(r.melt, p.CWH, v.solid, v.liquid);
    v.total = v.solid + v.liquid;
    return r;
}

double SnowAlbedo(double age, double T, double albedoMin, double albedoMax)
{
    const double k = T > 0.0 ? -0.05 : -0.12;
    return albedoMin + (albedoMax - albedoMin) * std::exp(k * age);
}

double NextSnowAge(double age, double T, double P, double pack, double T0R, double transzone,
                   double stepsPerDay)
{
    if (T <= T0R + transzone && P > 1.0 && pack > 5.0) return 0.0;
    return age + 1.0 / stepsPerDay;
}
}  // namespace snowphys
