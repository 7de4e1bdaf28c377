#include "soil/snowcolumn.h"

#include <algorithm>
#include <cmath>

const char* const kLayeredSnowNameDescriptions[kSnowFileCount] = {
    "name of the SWES-stack in ",       "name of the SWEL-stack in ",
    "name of the temperSnow-stack in ", "name of the thetaSnow-stack in ",
    "name of the hhydSnow-stack in ",   "name of the hgeoSnow-stack in ",
    "name of the quSnow-stack in ",     "name of the thickSnow-stack in ",
    "name of the densSnow-stack in ",   "name of the upperIndexSnow_grid in "};
const char* const kLayeredSnowCodeDescriptions[kSnowFileCount] = {
    "Writecode swes-stack in ",       "Writecode swel-stack in ",
    "Writecode temperSnow-stack in ", "Writecode thetaSnow-stack in ",
    "Writecode hhydSnow-stack in ",   "Writecode hgeoSnow-stack in ",
    "Writecode quSnow-stack in ",     "Writecode thickSnow-stack in ",
    "Writecode densSnow-stack in ",   "Writecode upperIndexSnow_writegrid in "};
const char* const kLayeredSnowLabels[kSnowFileCount] = {"SnowWaterEquivalentSolid",
                                                        "SnowWaterEquivalentLiquid",
                                                        "Temperature_Stack_Snow",
                                                        "theta_Snow",
                                                        "hydraulic_heads_Snow",
                                                        "geodetic_height_Snow",
                                                        "q_down_Snow",
                                                        "SnowLayerThickness",
                                                        "SnowDensity",
                                                        "upperIndexSnow"};

namespace
{
// A value at or below it marks a level that holds nothing (the model's
// nodata value under every zone nodata, and -9999 as runs under a lower zone
// nodata wrote it before); an emptied level takes the model's nodata value.
constexpr double kEmpty = -9999.0;
constexpr double kVanishingSolid = 0.05;  // mm: a level with less solid water melts away
// suction of field capacity, m
constexpr double kFieldCapacitySuction = 3.45;

std::size_t U(int l) { return static_cast<std::size_t>(l); }

void Clear(const SnowLevelArrays& a, int l)
{
    a.density[l] = a.d[l] = a.temperature[l] = a.theta[l] = a.empty;
    a.swes[l] = a.swel[l] = 0.0;
    a.liquid[l] = 1.0;
}

void CopyLevel(const SnowLevelArrays& a, int to, int from)
{
    for (double* v : {a.swes, a.swel, a.density, a.theta, a.d, a.liquid, a.temperature}) v[to] = v[from];
}

double LiquidShare(double solid, double liquid)
{
    return solid + liquid > 0.0 ? liquid / (solid + liquid) : 1.0;
}

// Water content and density of a level from its water and thickness.
void SetDensity(const SnowLevelArrays& a, int l)
{
    const double water = a.swes[l] + a.swel[l];
    const double rho = a.d[l] > 0.0 ? std::min(1.0, water / (a.d[l] * 1000.0)) : a.empty;
    a.theta[l] = a.density[l] = rho;
    a.liquid[l] = LiquidShare(a.swes[l], a.swel[l]);
}

// After level `l` was emptied: the levels above it move down by one, and the
// two top levels (equal after the move) are split again: level 1 takes the
// thickness beyond the property thickness p of level 1 with its share of the
// water, level 2 keeps the rest (level 1 stays empty when the moved level is
// no thicker than p).
void MoveDownAndResplit(const SnowLevelArrays& a, int l, const soil_entry& props)
{
    for (int i = l; i >= 2; --i) CopyLevel(a, i, i - 1);
    if (l < 2) return;
    const double p = props.thickness[1];
    const double d1 = a.d[1];
    const double d2 = a.d[2];
    if (p >= d2)
    {
        Clear(a, 1);
        return;
    }
    const double share = (d1 - p) / (d2 + d1 - p);
    const double solid = a.swes[2];
    const double liquid = a.swel[2];
    a.d[1] = d1 - p;
    a.swes[1] = share * solid;
    a.swel[1] = share * liquid;
    a.swes[2] = solid - a.swes[1];
    a.swel[2] = liquid - a.swel[1];
    SetDensity(a, 1);
    SetDensity(a, 2);
}

// Merges level l - 1 into level l (heat-capacity-weighted temperature).
void MergeWithLevelAbove(const SnowLevelArrays& a, int l, const SnowPercolationParameters& p)
{
    const int u = l - 1;
    const double wl = a.swes[l] * p.cIce0 + a.swel[l] * p.cWater;
    const double wu = a.swes[u] * p.cIce0 + a.swel[u] * p.cWater;
    if (a.temperature[l] > kEmpty && a.temperature[u] > kEmpty && wl + wu > 0.0)
        a.temperature[l] = (wl * a.temperature[l] + wu * a.temperature[u]) / (wl + wu);
    else if (!(a.temperature[l] > kEmpty))
        a.temperature[l] = a.temperature[u];
    a.d[l] += std::max(0.0, a.d[u]);
    a.swes[l] += a.swes[u];
    a.swel[l] += a.swel[u];
    SetDensity(a, l);
    Clear(a, u);
    MoveDownAndResplit(a, u, *p.properties);
}
}  // namespace

SnowLevelArrays SnowLevelsOfColumn(SoilColumn& c, double* swes, double* swel, double* density,
                                   double* temperature)
{
    const int ns = c.MaxSnowLevels();
    SnowLevelArrays a;
    a.levels = ns;
    a.swes = swes;
    a.swel = swel;
    a.density = density;
    a.temperature = temperature;
    a.theta = &c.theta[-ns];
    a.thetaSat = &c.thetaSat[-ns];
    a.d = &c.d[-ns];
    a.liquid = &c.liquidFraction[-ns];
    return a;
}

double SnowPercolation(const SnowLevelArrays& a, const SnowPercolationParameters& p)
{
    const soil_entry& props = *p.properties;
    const int ns = a.levels;
    double outflow = 0.0;
    for (int l = 1; l <= ns; ++l)
    {
        // an empty level under a filled one takes part, and is removed
        const bool active = a.theta[l] >= 0.0 || (l > 1 && a.theta[l - 1] >= 0.0);
        if (!active)
        {
            Clear(a, l);
            continue;
        }
        const double swe = a.theta[l] >= 0.0 && a.d[l] > 0.0 ? a.theta[l] * 1000.0 * a.d[l] : 0.0;
        const double L = std::clamp(a.liquid[l], 0.0, 1.0);
        double liquid = L * swe;
        const double solid = (1.0 - L) * swe;
        const double solidBefore = a.swes[l];
        if (solid <= kVanishingSolid)
        {
            // the level melts away: all its water leaves at the bottom
            outflow += liquid + solid;
            Clear(a, l);
            MoveDownAndResplit(a, l, props);
            continue;
        }
        double d = a.d[l];
        if (solid < solidBefore && a.theta[l] >= a.thetaSat[l]) d *= solid / solidBefore;
        const double liquidBefore = liquid;
        const double hold = p.waterHoldingCapacity * solid;
        if (liquid > hold)
        {
            outflow += liquid - hold;
            liquid = hold;
        }
        // The level shrinks with the water it lets go of its own, so that its
        // density stays. Water that flowed into it in the iteration (rain, or
        // melt water from the levels above) filled its pores and did not add
        // snow: when it runs out again, the thickness stays. The level's own
        // water is what it held at its last percolation.
        const double own = a.swes[l] + a.swel[l];
        const double reference = own > 0.0 ? std::min(solid + liquidBefore, own) : solid + liquidBefore;
        d *= std::min(1.0, (solid + liquid) / reference);
        // A melting level that is saturated (its water cannot leave into a
        // full column) shrinks with its solid water twice over, by the melt
        // and by the water it lets go: it keeps at least the thickness in which
        // its solid water fills the pores, so that its water content never
        // exceeds theta_s and the water it holds is the water it carries on
        // (what does not fit runs out at the bottom).
        if (a.thetaSat[l] > 0.0) d = std::max(d, solid / (1000.0 * a.thetaSat[l]));
        const double room = std::max(0.0, a.thetaSat[l] * d * 1000.0 - solid);
        if (liquid > room)
        {
            outflow += liquid - room;
            liquid = room;
        }
        a.swes[l] = solid;
        a.swel[l] = liquid;
        a.d[l] = d;
        SetDensity(a, l);
    }

    // compaction of light levels and merging of thin ones, bottom up
    for (int l = ns; l >= 2 && ns > 1; --l)
    {
        if (!(a.theta[l] >= 0.0)) break;
        const double rho = props.DryDensity[U(l)] / 1000.0;
        if (!(rho > 0.0) || !(a.density[l] < 0.8 * rho) || !(a.swes[l - 1] + a.swel[l - 1] > 0.0)) continue;
        a.density[l] = rho;
        a.d[l] = (a.swes[l] + a.swel[l]) / rho / 1000.0;
        a.theta[l] = rho;
        if (a.d[l] < 0.25 * props.thickness[U(l)]) MergeWithLevelAbove(a, l, p);
    }

    // Each level's temperature follows its new liquid share: it is set where
    // the heat scheme's liquid fraction (the freezing curve of the level at
    // its water content) gives that share, so that the next heat step starts
    // from the water the pack now holds and no melt appears without heat. A
    // level all solid (or all liquid) keeps its temperature.
    for (int l = 1; l <= ns; ++l)
        if (a.theta[l] >= 0.0 && a.temperature[l] > kEmpty)
            a.temperature[l] = props.TemperatureOfLiquidFraction(l, LiquidShare(a.swes[l], a.swel[l]),
                                                                 a.theta[l], a.temperature[l]);
    return outflow;
}

int SnowTopIndex(const double* swes, int levels)
{
    if (levels < 1 || !(swes[levels] > 0.0)) return 0;
    int c = 0;
    for (int l = levels - 1; l >= 1 && swes[l] > 0.0 && c < levels - 1; --l) ++c;
    return -(c + 1);
}

double SnowOutflowIntoSoil(SoilColumn& c, double outflow)
{
    for (int k = 1; k <= std::min(2, c.layers) && outflow > 0.0; ++k)
    {
        const double room = std::max(0.0, (c.thetaSat[k] - c.theta[k]) * c.d[k] * 1000.0);
        const double take = std::min(outflow, room);
        c.theta[k] += take / (c.d[k] * 1000.0);
        outflow -= take;
    }
    return std::max(0.0, outflow);
}

void LoadSnowLevels(SoilColumn& c, SnowCellState& s, const soil_entry& props, double* temperature)
{
    const int ns = s.levels;
    const std::vector<double>& ksat = props.GetLayerKsat();
    c.UseSnowTables(props, ns);
    for (int l = 0; l <= ns; ++l)
    {
        const int k = l - ns;
        c.d[k] = props.thickness[U(l)];
        c.thetaSat[k] = props.theta_sat[U(l)];
        c.thetaRes[k] = props.theta_res[U(l)];
        c.ks[k] = U(l) < ksat.size() ? ksat[U(l)] : 0.0;
        c.thetaFc[k] = props.ThetaFromSuction(l, kFieldCapacitySuction);
        c.theta[k] = s.theta[l];
        c.h[k] = s.head[l];
        c.z[k] = s.elevation[l];
        c.q[k] = s.flux[l];
        c.frozenFactor[k] = 1.0;
        c.liquidFraction[k] = 1.0;
        temperature[l] = s.temperature ? s.temperature[l] : s.empty;
    }
    double upper = ns + 1;
    for (int l = ns; l >= 1; --l)
    {
        const int k = l - ns;
        if (s.swes[l] > 0.0)
        {
            upper = l;
            const double water = s.swes[l] + s.swel[l];
            if (s.density[l] <= kEmpty) s.density[l] = props.DryDensity[U(l)] / 1000.0;
            if (s.thickness[l] <= kEmpty) s.thickness[l] = water / s.density[l] / 1000.0;
            c.d[k] = s.thickness[l];
            c.theta[k] = water / (1000.0 * s.thickness[l]);
            c.liquidFraction[k] = LiquidShare(s.swes[l], s.swel[l]);
            if (temperature[l] <= kEmpty) temperature[l] = std::min(0.0, temperature[l + 1]);
        }
        else
        {
            s.density[l] = s.thickness[l] = s.empty;
            temperature[l] = s.empty;
            c.d[k] = c.theta[k] = s.empty;
        }
        if (s.temperature) s.temperature[l] = temperature[l];
    }
    *s.upperIndex = upper;
    c.top = SnowTopIndex(s.swes, ns);
    SnowLevelElevations(c);
}

void SnowLevelElevations(SoilColumn& c)
{
    for (int k = 0; k >= c.top + 1; --k) c.z[k - 1] = c.z[k] + c.d[k];
}

void AfterSnowPercolation(SoilColumn& c, SnowCellState& s)
{
    s.swes[0] = s.swel[0] = 0.0;
    c.top = SnowTopIndex(s.swes, s.levels);
    *s.upperIndex = s.levels + c.top + 1;
    SnowLevelElevations(c);
}

SnowStorageGrids StoreSnowLevels(const SoilColumn& c, SnowCellState& s, const double* temperature,
                                 double totalBefore)
{
    const int ns = s.levels;
    double solid = 0.0, liquid = 0.0;
    double upper = ns + 1;
    for (int l = 1; l <= ns; ++l)
    {
        const int k = l - ns;
        s.theta[l] = c.theta[k];
        s.head[l] = c.h[k];
        s.elevation[l] = c.z[k];
        s.flux[l] = c.q[k];
        if (s.temperature) s.temperature[l] = temperature[l];
        s.thickness[l] = s.swes[l] > 0.0 ? c.d[k] : s.empty;
        solid += s.swes[l];
        liquid += s.swel[l];
        if (s.swes[l] > 0.0 && upper > ns) upper = l;
    }
    s.swes[0] = solid;
    s.swel[0] = liquid;
    *s.upperIndex = upper;
    SnowStorageGrids g;
    g.melt = std::max(0.0, totalBefore - solid - liquid);
    g.solid = solid;
    g.liquid = liquid;
    g.total = solid + liquid;
    return g;
}

namespace
{
// Percolation of the pack and its bookkeeping; returns the outflow.
double Percolate(SoilColumn& c, SnowCellStep& s)
{
    SnowLevelArrays a = SnowLevelsOfColumn(c, s.state.swes, s.state.swel, s.state.density, s.temperature);
    a.empty = s.state.empty;
    const double out = SnowPercolation(a, s.percolation);
    AfterSnowPercolation(c, s.state);
    s.top = c.top;
    return out;
}
}  // namespace

void BeginSnowStep(SoilColumn& c, SnowCellStep& s)
{
    LoadSnowLevels(c, s.state, *s.properties, s.temperature);
    s.top = c.top;
    s.waterInput = s.handedOver + s.rain;
    s.surplus = s.outflowSum = s.runoffSum = s.intoSoil = 0.0;
}

void SnowBeforeIteration(SoilColumn& c, SnowCellStep& s)
{
    const double out = Percolate(c, s);
    const double rest = SnowOutflowIntoSoil(c, out);
    s.intoSoil += out - rest;
    s.rest = rest;
}

void SnowWaterOfTheFlowIsLiquid(SoilColumn& c, const SnowCellState& s)
{
    for (int l = 1; l <= s.levels; ++l)
    {
        const int k = l - s.levels;
        const double swe = c.theta[k] >= 0.0 && c.d[k] > 0.0 ? c.theta[k] * 1000.0 * c.d[k] : 0.0;
        if (swe > 0.0) c.liquidFraction[k] = 1.0 - std::min(s.swes[l], swe) / swe;
    }
}

void SnowAfterIteration(SoilColumn& c, SnowCellStep& s, double surfaceFlux, double snowRunoffMm)
{
    SnowWaterOfTheFlowIsLiquid(c, s.state);
    // The soil has had its share of this sub-step's snow water before the
    // iteration; what runs out of the pack after it does not enter the soil
    // layers behind the iteration's back but leaves as the pack's surplus.
    s.rest += Percolate(c, s);
    s.surplus += s.rest;
    if (surfaceFlux <= 0.0) s.outflowSum += s.rest;
    s.runoffSum += snowRunoffMm;
}

void EndSnowStep(const SoilColumn& c, SnowCellStep& s)
{
    s.storages = StoreSnowLevels(c, s.state, s.temperature, s.totalBefore);
    s.waterInputAfter = s.outflowSum + s.rain + s.runoffSum;
}
