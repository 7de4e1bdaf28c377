/*
 * Advances the temperatures of a column of snow and soil levels by one heat sub-step, and computes
 * the sub-step count, thaw depth and starting profiles that go with it. Each sub-step refreshes
 * liquid fraction, conductivity and heat capacity, derives the surface condition, then runs an
 * explicit flux scheme or an implicit tridiagonal solver, chosen by the method number. The stages
 * pass their results on through arrays in SoilColumn, so their order matters: fluxes need
 * conductivities, temperature changes need fluxes, and the limiter needs both. Active levels run
 * downward from c.top + 1 to c.layers, with soil from 1 and snow at 0 and below.
 */
#include "soil/soilheat.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "tables/soiltab.h"

namespace
{
constexpr double kAirConductivity = 0.0262;  // W/m/K
constexpr double kMeltingPointK = 273.16;

std::size_t U(int i) { return static_cast<std::size_t>(i); }

// Temperature above the top level for the bound of the explicit scheme.
double AboveTop(double ts, double airTemperature) { return ts > kHeatNodata ? ts : airTemperature; }
}  // namespace

// Returns the first factor that is set: the dated one, then the freezing or thawing one by the
// sign of the air temperature, then the general setting. Values below -9999 count as not set. With
// dated = -99999, air at -3 and nfFreezing = 0.6 the result is 0.6. Air at exactly 0 counts as
// thawing.
double ResolveNFactor(double dated, double nfFreezing, double nfThawing, double airTemperature,
                      const HeatTransferSettings& h)
{
    if (dated >= -9999.0) return dated;
    const bool freezing = airTemperature < 0.0;
    const double own = freezing ? nfFreezing : nfThawing;
    if (own >= -9999.0) return own;
    return freezing ? h.nFactorFreezing : h.nFactorThawing;
}

// ---------------------------------------------------------------------------
// layer properties

void ThermalConductivity(SoilColumn& c, const soil_entry& entry, int offset, const HeatTransferSettings& h)
{
    const double lw = h.lamWater, li = h.lamIce;
    // NaN compares unequal to everything, so overwriting memoPorosity alone is enough to make the
    // comparison below fail for each level and force a new evaluation.
    if (c.memoWaterConductivity != lw || c.memoIceConductivity != li)
    {
        // other constants: nothing remembered holds
        for (int k = -c.MaxSnowLevels() - 1; k <= c.MaxLayers() + 1; ++k)
            c.memoPorosity[k] = std::numeric_limits<double>::quiet_NaN();
        c.memoWaterConductivity = lw;
        c.memoIceConductivity = li;
    }
    for (int i = 1; i <= entry.layer_count; ++i)
    {
        const int k = offset + i;
        if (k > c.layers) break;
        // Inactive levels get the nodata value but keep their memo. That is why conductivityMemo
        // is separate from conductivity: a level that becomes active again with unchanged inputs
        // gets its earlier result back.
        if (k <= c.top)
        {
            c.conductivity[k] = kHeatNodata;
            continue;
        }
        const double phi = c.thetaSat[k];
        const double ls = entry.DryThermalConduct[U(i)];
        const double th = c.theta[k];
        const double l = c.liquidFraction[k];
        // the powers below dominate the heat sub-step: a level whose
        // properties are those of its last evaluation keeps its conductivity
        if (c.memoPorosity[k] == phi && c.memoDry[k] == ls && c.memoTheta[k] == th && c.memoLiquid[k] == l)
        {
            c.conductivity[k] = c.conductivityMemo[k];
            continue;
        }
        c.memoPorosity[k] = phi;
        c.memoDry[k] = ls;
        c.memoTheta[k] = th;
        c.memoLiquid[k] = l;
        double s = (1.0 - phi) + th;  // solids and water
        if (s > 1.0) s = 1.0;
        // s is the divisor in the exponents below, so a level with almost no solids or water must
        // leave here with its dry conductivity.
        if (s < 1e-5)
        {
            c.conductivity[k] = c.conductivityMemo[k] = ls;
            continue;
        }
        const double air = phi - th;
        double lambda;
        // With at least 1 percent air, solids, water and ice form a geometric mean weighted by
        // their shares of s, and air is added by volume. Porosity 0.4 with unfrozen water 0.2
        // gives s = 0.8, exponents 0.6 / 0.8 = 0.75 and 0.2 / 0.8 = 0.25, and an air term of 0.2 *
        // 0.0262 = 0.00524. With less air the pores count as full and the volume fractions serve
        // as exponents directly.
        if (air >= 0.01)
        {
            double matrix = s * std::pow(ls, (1.0 - phi) / s) * std::pow(lw, th * l / s);
            if (l < 0.99) matrix *= std::pow(li, (1.0 - l) * th / s);
            lambda = air * kAirConductivity + matrix;
        }
        else if (l < 0.99)
            lambda = std::pow(ls, 1.0 - phi) * std::pow(lw, l * th) * std::pow(li, (1.0 - l) * th);
        else
            lambda = std::pow(ls, 1.0 - phi) * std::pow(lw, phi);
        c.conductivity[k] = c.conductivityMemo[k] = lambda;
    }
}

// Scales liquidSlope in place from a change of liquid fraction to a latent heat capacity. It must
// therefore run once for each fresh LiquidWaterFraction result; a second run would multiply by the
// latent heat again. Only water above the residual content can change phase, so a level at or
// below it gets 0.
void LatentHeatCapacity(SoilColumn& c, int from, int to, const HeatTransferSettings& h)
{
    const double w = h.rhoWater * h.latentHeat;
    for (int k = from; k <= to; ++k)
    {
        const double mobile = c.theta[k] - c.thetaRes[k];
        c.liquidSlope[k] = mobile > 0.0 ? w * mobile * c.liquidSlope[k] : 0.0;
    }
}

namespace
{
// Whether the entry's levels lie inside the column.
bool LevelsInColumn(const SoilColumn& c, const soil_entry& entry, int offset)
{
    return entry.layer_count >= 1 && offset + entry.layer_count <= c.MaxLayers() &&
           offset + 1 >= -c.MaxSnowLevels();
}
}  // namespace

// Refreshes only the liquid fraction and its slope. The slope is left unscaled here, so
// ExplicitHeatStepLimit, which subtracts it from the heat capacity, needs a LayerHeatProperties
// call first. An entry that does not fit the column changes nothing, and the caller is not told.
void LiquidFractionAtTemperature(SoilColumn& c, const soil_entry& entry, int offset)
{
    if (!LevelsInColumn(c, entry, offset)) return;
    entry.LiquidWaterFraction(offset, c.liquidFraction.OneBased(), c.liquidSlope.OneBased(),
                              c.temperature.OneBased(), c.theta.OneBased());
}

// The order is fixed by the data: conductivity reads the new liquid fraction, and the heat
// capacity call takes the slope after LatentHeatCapacity has scaled it.
void LayerHeatProperties(SoilColumn& c, const soil_entry& entry, int offset, const HeatTransferSettings& h)
{
    if (!LevelsInColumn(c, entry, offset)) return;
    double* const t = c.temperature.OneBased();
    double* const lf = c.liquidFraction.OneBased();
    double* const slope = c.liquidSlope.OneBased();
    double* const cap = c.heatCapacity.OneBased();
    const double* const th = c.theta.OneBased();
    entry.LiquidWaterFraction(offset, lf, slope, t, th);
    ThermalConductivity(c, entry, offset, h);
    // An entry may reach above the active levels or below the last one, so the scaling is clipped
    // to the levels that both share.
    const int from = std::max(c.top + 1, offset + 1);
    const int to = std::min(c.layers, offset + entry.layer_count);
    LatentHeatCapacity(c, from, to, h);
    entry.LayerHeatCapacity(offset, t, cap, lf, slope, h.rhoWater, h.cWater, h.cIce0, h.cIce20, th);
}

// ---------------------------------------------------------------------------
// surface

HeatSurface SurfaceCondition(const SoilColumn& c, const HeatCellInput& in, double intervalMinutes)
{
    const HeatTransferSettings& h = *in.settings;
    HeatSurface s;
    s.temperature = in.airTemperature;
    s.nFactor = in.nFactor;
    // Without layered snow, an energy balance and at least one snow level, the air temperature and
    // the given factor stand as the surface condition.
    if (!(in.layeredSnow && in.energyBalance && c.top < 0)) return s;

    const int t = c.top + 1;  // top snow level
    const double e = *in.energyBalance;
    // A closed balance below the melting point means the surface temperature is already known. It
    // is converted to Celsius and kept from falling more than 13 degrees below the air.
    if (e == 0.0 && in.surfaceTemperatureK < kMeltingPointK)
    {
        s.temperature = std::max(in.surfaceTemperatureK - kMeltingPointK, in.airTemperature - 13.0);
        s.nFactor = h.nFactorFreezing;
        return s;
    }
    if (e > 0.0)
    {
        double tr, dz, flux = e;
        // A thin top level alone would react strongly to the flux, so the reference temperature
        // and the conduction path come from two levels where they exist.
        if (t + 1 <= 0)
        {
            // two or more levels: the heat-capacity-weighted mean of the top two
            double sum = 0.0, weighted = 0.0;
            for (int k = t; k <= t + 1; ++k)
            {
                const double swe = 1000.0 * c.d[k] * c.theta[k];
                const double l = c.liquidFraction[k];
                const double w = (1.0 - l) * swe * h.cIce0 + l * swe * h.cWater;
                sum += w;
                weighted += w * c.temperature[k];
            }
            tr = sum > 0.0 ? weighted / sum : c.temperature[t];
            dz = c.d[t] + c.d[t + 1];
        }
        else
        {
            tr = c.temperature[t];
            dz = c.d[t];
            const double swe = 1000.0 * c.d[t] * c.theta[t];
            const double l = c.liquidFraction[t];
            const double eMax = (swe * l * 337500.0 - (swe * l * 2100.0 + (1.0 - l) * swe * 4187.0) * tr) /
                                (60.0 * intervalMinutes);
            // The cap is also stored through the pointer, so this function changes the caller's
            // energy balance even though its input is const.
            if (flux > eMax)
            {
                flux = eMax;
                *in.energyBalance = eMax;
            }
        }
        // Solves flux = 2 * conductivity * (ts - tr) / dz for ts, the conduction from the surface
        // to the middle of the reference depth. A flux of 20, dz of 0.1 and conductivity of 0.5
        // put the surface 2 degrees above tr.
        double ts = flux * dz / (2.0 * c.conductivity[t]) + tr;
        ts = std::max(ts, 0.0);
        // This bound comes after the one at 0 and so wins over it: with air at -15 the result is
        // at most -2.
        ts = std::min(ts, in.airTemperature + 13.0);
        s.temperature = ts;
        s.nFactor = h.nFactorThawing;
        return s;
    }
    // A surface as warm as the top level leaves no gradient, so the explicit scheme gets no heat
    // flux through the snow surface.
    s.temperature = c.temperature[t];
    s.nFactor = 1.0;
    return s;
}

// ---------------------------------------------------------------------------
// explicit scheme

void HeatFluxes(SoilColumn& c, double lowerTemperature, double airTemperature, double nFactor, double ts)
{
    // Fluxes count positive upward, and heatFlux[k] belongs to the lower boundary of level k. The
    // outer boundaries lie half a thickness from the level's middle, hence the factor 2; inner
    // ones use the distance between two middles. A ts above nodata is taken as it is, and only
    // without one does nFactor scale the air temperature.
    const int top = c.top, nl = c.layers;
    const double surface = ts > kHeatNodata ? ts : nFactor * airTemperature;
    c.heatFlux[top] = -2.0 * c.conductivity[top + 1] / c.d[top + 1] * (surface - c.temperature[top + 1]);
    for (int k = top + 1; k < nl; ++k)
        c.heatFlux[k] =
            c.conductivity[k] / (-(c.d[k] + c.d[k + 1]) / 2.0) * (c.temperature[k] - c.temperature[k + 1]);
    c.heatFlux[nl] = -2.0 * c.conductivity[nl] / c.d[nl] * (c.temperature[nl] - lowerTemperature);
}

// With fluxes positive upward, a level gains what enters at its lower boundary, heatFlux[k], less
// what leaves at its upper one, heatFlux[k - 1].
void TemperatureChange(SoilColumn& c, double dtWholeSeconds)
{
    for (int k = c.top + 1; k <= c.layers; ++k)
        c.temperatureChange[k] =
            dtWholeSeconds * (c.heatFlux[k] - c.heatFlux[k - 1]) / (c.heatCapacity[k] * c.d[k]);
}

// Adds the change to temperatureWork and, if asked, stops a level from overshooting the neighbours
// that drive its fluxes. New values go to temperatureWork first because the bounds need the old
// temperatures of both neighbours; they are copied back only after the loop.
void LimitTemperature(SoilColumn& c, double lowerTemperature, double airTemperature, double ts, bool limit)
{
    const int top = c.top, nl = c.layers;
    for (int k = nl; k >= top + 1; --k)
    {
        double v = c.temperatureWork[k] + c.temperatureChange[k];
        if (limit)
        {
            const double ta = k == top + 1 ? AboveTop(ts, airTemperature) : c.temperature[k - 1];
            const double tb = k == nl ? lowerTemperature : c.temperature[k + 1];
            const bool leavesTop = c.heatFlux[k - 1] >= 0.0;  // heat leaves upward
            const bool entersBottom = c.heatFlux[k] >= 0.0;   // heat enters from below
            // Heat passing upward can warm a level no further than its lower neighbour, and heat
            // passing downward no further than its upper one. A level losing heat both ways stops
            // at the colder neighbour, one gaining both ways at the warmer. With neighbours at 5
            // above and 1 below and heat moving down, the cap is 5.
            if (leavesTop && entersBottom)
                v = std::min(v, tb);
            else if (leavesTop)
                v = std::max(v, std::min(ta, tb));
            else if (!entersBottom)
                v = std::min(v, ta);
            else
                v = std::min(v, std::max(ta, tb));
        }
        c.temperatureWork[k] = v;
    }
    for (int k = top + 1; k <= nl; ++k) c.temperature[k] = c.temperatureWork[k];
}

// ---------------------------------------------------------------------------
// implicit scheme

void SolveHeatImplicit(SoilColumn& c, double dt, double surfaceTemperature, double lowerTemperature,
                       bool macroporeHeat, double waterTemperature)
{
    // Builds one backward Euler equation per level and solves the tridiagonal system by
    // elimination and back substitution. Thickness and heat capacity must be nonzero, since their
    // product divides each coefficient.
    const int first = c.top + 1, nl = c.layers;
    ColumnArray& lo = c.heatLower;
    ColumnArray& di = c.heatDiagonal;
    ColumnArray& up = c.heatUpper;
    ColumnArray& rhs = c.heatRhs;
    for (int k = first; k <= nl; ++k)
    {
        // With conductivity 1, thickness 0.1 throughout, capacity 2e6 and dt 3600, dc is 2e5, each
        // neighbour coefficient is -7200 / (0.2 * 2e5) = -0.18 and each boundary term g is 7200 /
        // (0.1 * 2e5) = 0.36. The first row's diagonal becomes 1 + 0.18 + 0.36 = 1.54. Both rows
        // of a pair use the same conductivity, so the heat one level loses is what the other
        // gains.
        const double dc = c.d[k] * c.heatCapacity[k];
        // off-diagonals with the conductivity of the upper level of each pair
        const double a = k > first ? -c.conductivity[k - 1] * 2.0 * dt / ((c.d[k] + c.d[k - 1]) * dc) : 0.0;
        const double b = k < nl ? -c.conductivity[k] * 2.0 * dt / ((c.d[k] + c.d[k + 1]) * dc) : 0.0;
        lo[k] = a;
        up[k] = b;
        di[k] = 1.0 - a - b;
        rhs[k] = c.temperature[k];
        // This and the next test are separate because a column with a single level needs both
        // boundary terms.
        if (k == first)
        {
            const double g = c.conductivity[k] * 2.0 * dt / (c.d[k] * dc);
            di[k] += g;
            rhs[k] += g * surfaceTemperature;
        }
        if (k == nl)
        {
            const double g = c.conductivity[k] * 2.0 * dt / (c.d[k] * dc);
            di[k] += g;
            rhs[k] += g * lowerTemperature;
        }
        if (macroporeHeat && c.macroporeInflow[k] > 0.0)
        {
            // the macropore water gives up its heat to the level
            const double m = c.macroporeInflow[k] * kWaterHeatCapacity * dt / dc;
            di[k] += m;
            rhs[k] += m * (k == nl ? lowerTemperature : waterTemperature);
        }
    }
    // forward elimination
    for (int k = first + 1; k <= nl; ++k)
    {
        const double w = lo[k] / di[k - 1];
        di[k] -= w * up[k - 1];
        rhs[k] -= w * rhs[k - 1];
    }
    // back substitution
    c.temperature[nl] = rhs[nl] / di[nl];
    for (int k = nl - 1; k >= first; --k) c.temperature[k] = (rhs[k] - up[k] * c.temperature[k + 1]) / di[k];
    for (int k = first; k <= nl; ++k) c.temperatureWork[k] = c.temperature[k];
}

// ---------------------------------------------------------------------------
// sub-steps

namespace
{
// Properties of every level below the top and the surface of the sub-step.
HeatSurface PrepareHeatSubStep(SoilColumn& c, const soil_entry& soil, const HeatCellInput& in,
                               double intervalMinutes)
{
    // The properties come first because SurfaceCondition reads the conductivity and liquid
    // fraction of the top snow levels.
    const HeatTransferSettings& h = *in.settings;
    if (in.snow && c.top < 0) LayerHeatProperties(c, *in.snow, in.snowOffset, h);
    LayerHeatProperties(c, soil, 0, h);
    // LimitTemperature adds its change to temperatureWork, so the copy has to start from the
    // current temperatures.
    for (int k = c.top + 1; k <= c.layers; ++k) c.temperatureWork[k] = c.temperature[k];
    return SurfaceCondition(c, in, intervalMinutes);
}
}  // namespace

// Methods up to 10 run the explicit scheme and return; higher ones use the implicit solver, with
// macropore heat from 12 on.
void HeatSubStep(SoilColumn& c, const soil_entry& soil, const HeatCellInput& in, double intervalMinutes,
                 double dt)
{
    const HeatTransferSettings& h = *in.settings;
    const HeatSurface s = PrepareHeatSubStep(c, soil, in, intervalMinutes);
    const int nl = c.layers;
    if (h.method <= 10)
    {
        HeatFluxes(c, in.lowerTemperature, in.airTemperature, s.nFactor, s.temperature);
        TemperatureChange(c, std::floor(dt));
        LimitTemperature(c, in.lowerTemperature, in.airTemperature, s.temperature, true);
        return;
    }
    double lower = in.lowerTemperature;
    // Turns a prescribed flux into the boundary temperature that drives it across the lower half
    // of the last level. A flux of 0.05, thickness 1 and conductivity 2 put the boundary 0.05 / 4
    // = 0.0125 degrees above the level.
    if (in.lowerHeatFlux)
        lower = in.lowerHeatFluxValue * c.d[nl] / (2.0 * c.conductivity[nl]) + c.temperature[nl];
    const bool advection = h.method >= 12;
    const double water = in.snowOnGround ? 0.0 : in.airTemperature;
    const double surface = advection ? water : s.nFactor * s.temperature;
    SolveHeatImplicit(c, dt, surface, lower, advection, water);
}

// Gives the longest step at which no level overshoots its neighbours, the smallest C d / (up +
// down) in the column. It needs current conductivities, capacities and scaled slopes. For one
// level with conductivity 1, thickness 0.1 and capacity 2e6, both conductances are 20 and the
// limit is 2e5 / 40 = 5000 s. Levels without positive conductivity or thickness are passed over,
// and 1e300 means that no level set a limit.
double ExplicitHeatStepLimit(const SoilColumn& c)
{
    double limit = 1e300;
    const int first = c.top + 1, last = c.layers;
    for (int k = first; k <= last; ++k)
    {
        const double lam = c.conductivity[k];
        if (!(lam > 0.0) || !(c.d[k] > 0.0)) continue;
        // the conductances of the fluxes across the layer's two boundaries
        const double up =
            k == first ? 2.0 * lam / c.d[k] : c.conductivity[k - 1] / ((c.d[k - 1] + c.d[k]) / 2.0);
        const double down = k == last ? 2.0 * lam / c.d[k] : lam / ((c.d[k] + c.d[k + 1]) / 2.0);
        // the sensible heat capacity: the latent term may vanish within the step
        const double latent = std::max(0.0, c.liquidSlope[k]);
        double capacity = c.heatCapacity[k] - latent;
        if (!(capacity > 0.0)) capacity = c.heatCapacity[k];
        if (up + down > 0.0 && capacity > 0.0) limit = std::min(limit, capacity * c.d[k] / (up + down));
    }
    return limit;
}

// Makes a trial explicit step over the whole driver sub-step to choose the count, for implicit
// methods as well. The trial overwrites the property, flux and change arrays but skips
// LimitTemperature, so the trial change is not added to the temperatures.
int HeatSubStepCount(SoilColumn& c, const soil_entry& soil, const HeatCellInput& in, double intervalMinutes,
                     int driverSubSteps)
{
    const HeatTransferSettings& h = *in.settings;
    const HeatSurface s = PrepareHeatSubStep(c, soil, in, intervalMinutes);
    // The heat sub-steps divide the driver sub-step: the preparation looks
    // at the length a driver sub-step lasts, so that more driver sub-steps
    // do not also make every heat sub-step shorter than the criteria ask.
    const double step = std::floor(60.0 * intervalMinutes / std::max(1, driverSubSteps));
    HeatFluxes(c, in.lowerTemperature, in.airTemperature, s.nFactor, s.temperature);
    TemperatureChange(c, step);
    const int first = c.top + 1;
    const double change = std::fabs(c.temperatureChange[first]);
    const double difference = std::fabs(in.airTemperature - c.temperature[first]);
    // at most one heat step per second of the step
    const int most = std::max(1, static_cast<int>(step));
    int n = 1;
    for (; n < most; ++n)
    {
        const double length = step / n;
        // The trial change shrinks to change / n when the step is split, so this asks whether one
        // part would exceed a quarter of the difference between air and top level. A change of 3
        // against a difference of 4 needs n = 3.
        const bool tooFast = length > h.shortestStep && change > difference * 0.25 * n;
        const bool tooLong = length > h.longestStep;
        if (!tooFast && !tooLong) break;
    }
    if (h.method <= 10)
    {
        // the explicit scheme is stable (no layer leaves the range of its
        // neighbours) only for heat sub-steps up to C d / (sum of the
        // conductances of its two boundaries) of every layer; each heat
        // sub-step lasts the driver sub-step divided by H (or less)
        const double limit = ExplicitHeatStepLimit(c);
        // Rounding up keeps each part within the limit: a step of 3600 and a limit of 1000 give 4
        // parts of 900. The cap at most still applies.
        if (limit < step) n = std::max(n, std::min(most, static_cast<int>(std::ceil(step / limit))));
    }
    return n;
}

// ---------------------------------------------------------------------------
// step outputs

double LayerFreezingTemperature(const soil_entry& soil, int layer, double seForStat)
{
    // Finds the first table entry, from 1 to frozen_steps, that is at or below seForStat. The
    // entries cover 0 to -10 degrees in equal steps, so entry 5 of 100 gives -0.5. Without such an
    // entry the result is -10, and an unusable layer or table gives 0.
    const int n = soil.frozen_steps;
    if (layer < 0 || U(layer) >= soil.liquid_saturation_table.size() || n < 1) return 0.0;
    const std::vector<double>& table = soil.liquid_saturation_table[U(layer)];
    if (table.size() < U(n) + 1) return 0.0;
    int l = n;
    if (table[1] <= seForStat)
        l = 1;
    else
        for (int i = 2; i <= n; ++i)
            if (table[U(i)] <= seForStat)
            {
                l = i;
                break;
            }
    return -l * 10.0 / n;
}

// Looks for places where a level is above its freezing temperature tf and the next one down is
// not, and interpolates between the two middles. Each later crossing replaces the earlier one, so
// the deepest counts; without one the result is 0.
double ThawDepth(const SoilColumn& c, const double* tf, double lowerTemperature)
{
    const int nl = c.layers;
    double depth = 0.0;
    for (int k = 1; k < nl; ++k)
    {
        const double t0 = c.temperature[k], t1 = c.temperature[k + 1];
        if (t0 > tf[k] && tf[k] >= t1)
        {
            const double z0 = (c.z[k - 1] + c.z[k]) / 2.0;
            const double z1 = (c.z[k] + c.z[k + 1]) / 2.0;
            // The divisor cannot be 0, since t0 > tf >= t1. Middles at 0.1 and 0.3 from c.z[0],
            // with 2 and -2 degrees and tf at 0, give 0.1 + 0.5 * 0.2 = 0.2.
            depth = z0 + (tf[k] - t0) / (t1 - t0) * (z1 - z0) - c.z[0];
        }
    }
    // If the last level is thawed and the lower boundary is not, the thaw reaches the full column.
    if (c.temperature[nl] > tf[nl] && tf[nl] >= lowerTemperature) depth = c.z[nl] - c.z[0];
    return depth;
}

// Adds up frozen levels from the groundwater layer down whose upper boundary lies within
// thawDepth, which is measured from c.z[0] as ThawDepth returns it. A level counts with its whole
// thickness or not at all.
double FrozenSoilInGroundwater(const SoilColumn& c, const double* tf, double thawDepth)
{
    double sum = 0.0;
    for (int k = std::max(1, c.groundwaterLayer); k <= c.layers; ++k)
        if (c.z[k - 1] - c.z[0] < thawDepth && c.temperature[k] <= tf[k]) sum += c.d[k];
    return sum;
}

// ---------------------------------------------------------------------------
// initial profiles

void LinearInitialProfile(const double* elevation, int layers, double lowerTemperature, double airTemperature,
                          double* temperature)
{
    temperature[0] = lowerTemperature;
    const double span = elevation[0] - elevation[layers];
    for (int k = 1; k <= layers; ++k)
    {
        // f is the relative depth of the layer's middle, so the profile moves from air temperature
        // at the top to lowerTemperature at the bottom. Two layers of equal thickness get 0.25 and
        // 0.75; with air at 0 and lowerTemperature at 4 they start at 1 and 3.
        const double f = span != 0.0 ? (elevation[0] - (elevation[k - 1] + elevation[k]) / 2.0) / span : 0.0;
        temperature[k] = lowerTemperature * f + airTemperature * (1.0 - f);
    }
}

// Evaluates the layer twice, with its water all liquid and all ice, using the same geometric mean
// plus air term as ThermalConductivity. A layer with neither solids nor water returns the dry
// value for both, which avoids dividing by s.
SpinUpConductivity SpinUpLayerConductivity(double thetaSat, double theta, double dryConductivity,
                                           const HeatTransferSettings& h)
{
    const double phi = thetaSat;
    const double s = theta + (1.0 - phi);
    // a soil table without a dry conductivity takes the section's value
    const double ls = dryConductivity > 0.0 ? dryConductivity : h.lamDrySoil;
    const double solids = s > 0.0 ? s * std::pow(ls, (1.0 - phi) / s) : 0.0;
    const double air = kAirConductivity * (phi - theta);
    if (!(s > 0.0)) return SpinUpConductivity{ls, ls};
    return SpinUpConductivity{solids * std::pow(h.lamWater, theta / s) + air,
                              solids * std::pow(h.lamIce, theta / s) + air};
}

// Returns the first layer whose lower boundary is at least 1 below the top, or the last layer of a
// shallower column. Thicknesses 0.3, 0.4 and 0.5 add up to 1.2 at layer 3.
int SpinUpDepthLayer(const double* thickness, int layers)
{
    double sum = 0.0;
    for (int k = 1; k <= layers; ++k)
    {
        sum += thickness[k];
        if (sum >= 1.0) return k;
    }
    return layers;
}

void SpinUpProfile(const SpinUpColumn& in, const HeatTransferSettings& h, double* temperature)
{
    const int nl = in.layers;
    if (nl < 1) return;
    const int n = SpinUpDepthLayer(in.thickness, nl);
    const int m = std::max(1, n / 3);
    const double nf = in.nfFreezing < -9999.0 ? h.nFactorFreezing : in.nfFreezing;
    const double nt = in.nfThawing < -9999.0 ? h.nFactorThawing : in.nfThawing;
    auto conductivity = [&](int k)
    { return SpinUpLayerConductivity(in.thetaSat[k], in.theta[k], in.dryConductivity[k], h); };
    const SpinUpConductivity lm = conductivity(m);
    // Weighs thawing against freezing degree days by conductivity and n-factor, as a mean over the
    // period. Conductivities 1 thawed and 2 frozen, factors 1 and 0.5, and 500 and 2000 degree
    // days in one year give (500 - 2000) / 730 = -2.05. years must not be 0.
    const double tTop = (lm.thawed * nt * in.thawingDegreeDays - lm.frozen * nf * in.freezingDegreeDays) /
                        (lm.frozen * in.years * 365.0);
    const double g = in.geothermalFlux;
    if (tTop < 0.0)
    {
        // permafrost: layer n at the top temperature, the geothermal gradient
        // below, a linear profile up to the annual mean at the surface
        temperature[n] = tTop;
        // Each level builds on the one above, whose sign also selects the thawed or frozen
        // conductivity, so the loop has to run downward.
        for (int k = n + 1; k <= nl; ++k)
        {
            const SpinUpConductivity l = conductivity(k);
            temperature[k] =
                temperature[k - 1] + in.thickness[k] * g / (temperature[k - 1] > 0.0 ? l.thawed : l.frozen);
        }
        const double zn = in.elevation[n], z0 = in.elevation[0];
        for (int k = n - 1; k >= 0; --k)
            temperature[k] =
                zn == z0 ? tTop : in.annualMean + (tTop - in.annualMean) * (in.elevation[k] - z0) / (zn - z0);
        return;
    }
    temperature[1] = in.annualMean;
    for (int k = 2; k <= nl; ++k)
        temperature[k] = temperature[k - 1] + in.thickness[k] * g / conductivity(k).thawed;
}

// Snow counts only as an unbroken run of levels with solid content up from the lowest level n; an
// empty level cuts off those above it. Returns the top level of that run, or n + 1 if there is
// none, and fills the levels above it with nodata.
int InitialSnowTemperatures(int levels, const double* solid, const double* height, const double* thickness,
                            double soilTemperature, double airTemperature, double* temperature, double nodata)
{
    const int n = levels;
    int u = n + 1;
    if (n >= 1 && solid[n] > 0.0)
    {
        u = n;
        while (u > 1 && solid[u - 1] > 0.0) --u;
    }
    for (int l = 0; l < u && l <= n; ++l) temperature[l] = nodata;
    if (u > n) return u;
    const double t = height[u] + thickness[u] - height[n];
    double above = 0.0;  // thickness of the levels above level l
    for (int l = u; l <= n; ++l)
    {
        // Interpolates at the middle of each level, from air at the top to soil at the base, and
        // caps the result at 0 because snow cannot be warmer. Two levels of 0.1 with t = 0.2 get f
        // = 0.25 and 0.75; air at -8 and soil at 0 give -6 and -2.
        const double d = above + thickness[l] / 2.0;
        const double f = t > 0.0 ? d / t : 0.0;
        temperature[l] = std::min(0.0, soilTemperature * f + airTemperature * (1.0 - f));
        above += thickness[l];
    }
    return u;
}
