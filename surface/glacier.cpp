// Glacier melt, firn layers, glacier runoff storages and permafrost thaw.
#include "surface/glacier.h"

#include <algorithm>
#include <cmath>

#include "kernel/nodata.h"

namespace glacier
{
// Computes for one step how snow, firn and ice on a glacier cell melt, how that melt runs off and
// how deep frozen ground thaws. GlacierCellSnow goes first: the melt it takes from the snow on the
// glacier is the w that IceAndFirnMelt subtracts from the ice or firn rate. The method number
// picks the rate formulas and whether a firn stack is used. GlacierRunoffStep routes subbasin
// means through three storages, and PermafrostStep works on a cell state of its own. Nothing is
// kept between calls; the caller holds the state.
bool IsGlacierMethod(int method)
{
    return method == 1 || method == 2 || method == 11 || method == 12 || method == 13;
}

bool IsDynamicGlacierMethod(int method) { return method == 11 || method == 12 || method == 13; }

bool UsesRadiationMelt(int method) { return method == 2 || method == 12 || method == 13; }

double DebrisFactor(const double* debris, double nodata)
{
    // With nodata -9999 a value must exceed -9998 to count. A debris value of 0 passes and stops
    // the ice melt.
    if (debris && *debris > nodata + 1.0) return *debris;
    return 1.0;
}

double SnowMeltRate(const GlacierMeltParameters& p, const GlacierForcing& f)
{
    const double dT = f.T - p.T0;
    // MF is a daily factor and is split over the steps, while the radiation term is used as it
    // stands. Below T0 the result is negative, so callers test the temperature first.
    if (UsesRadiationMelt(p.method)) return (p.MF / p.stepsPerDay + f.snowRadiationFactor * f.radiation) * dT;
    return p.DDFsnow * dT / p.stepsPerDay;
}

double IceMeltRate(const GlacierMeltParameters& p, const GlacierForcing& f)
{
    const double dT = f.T - p.T0;
    const double debris = f.debris * p.debrisScaling;
    if (UsesRadiationMelt(p.method))
        return debris * (p.MF / p.stepsPerDay + f.iceRadiationFactor * f.radiation) * dT;
    return debris * p.DDFice * dT / p.stepsPerDay;
}

double FirnMeltRate(const GlacierMeltParameters& p, const GlacierForcing& f)
{
    const double dT = f.T - p.T0;
    if (UsesRadiationMelt(p.method)) return (p.MF / p.stepsPerDay + f.snowRadiationFactor * f.radiation) * dT;
    return dT * p.DDFfirn / p.stepsPerDay;
}

double InitialFirnLayer(double z, double firnBase, double gradient)
{
    return std::max(0.0, (z - firnBase) * gradient);
}

void InitialFirnStack(double* layers, int levels, double z, double firnBase, double gradient)
{
    double sum = 0.0;
    for (int k = 1; k <= levels; ++k)
    {
        layers[k] = InitialFirnLayer(z, firnBase, gradient);
        sum += layers[k];
    }
    layers[0] = sum;
}

double RemoveFirn(double* layers, int levels, double F, double nodata)
{
    for (int k = 1; k <= levels; ++k)
    {
        if (IsMissing(layers[k], nodata)) layers[k] = 0.0;
        // With layers 3 and 5, F = 4 empties the first and leaves 4 in the second; F = 10 empties
        // both and returns 2. F = 0 removes nothing but still refreshes level 0.
        if (layers[k] >= F)
        {
            layers[k] -= F;
            F = 0.0;
            break;
        }
        F -= layers[k];
        layers[k] = 0.0;
    }
    // layers below the end of the walk that are still unset hold no firn
    double sum = 0.0;
    for (int k = 1; k <= levels; ++k)
        if (!IsMissing(layers[k], nodata)) sum += layers[k];
    layers[0] = sum;
    return std::max(0.0, F);
}

GlacierSnowResult GlacierCellSnow(const GlacierMeltParameters& p, const GlacierForcing& f,
                                  double previousTotal, double previousGlacierTotal, GlacierCellState& s)
{
    GlacierSnowResult r;
    const double share = snowphys::SnowFractionOfPrecipitation(f.T, p.T0R, p.transzone);
    r.snowFraction = share * f.P;
    r.rainFraction = (1.0 - share) * f.P;
    // both storages receive the whole precipitation, each per its own part
    s.solid += r.snowFraction;
    s.liquid += r.rainFraction;
    if (s.hasGlacierSnow)
    {
        s.glacierSolid += r.snowFraction;
        s.glacierLiquid += r.rainFraction;
    }

    const bool warm = f.T > p.T0;
    // Testing the total from before the step keeps fresh snow on a bare cell from melting in the
    // step in which it falls.
    const double cellMelt = warm && previousTotal > 0.0 ? SnowMeltRate(p, f) : 0.0;
    r.cell = snowphys::MeltAndOutflow(std::min(s.solid, cellMelt), p.CWH, s.solid, s.liquid);

    if (s.hasGlacierSnow)
    {
        const double glacierMelt = warm && previousGlacierTotal > 0.0 ? SnowMeltRate(p, f) : 0.0;
        const snowphys::OutflowResult o = snowphys::MeltAndOutflow(std::min(s.glacierSolid, glacierMelt),
                                                                   p.CWH, s.glacierSolid, s.glacierLiquid);
        r.glacierSnowMelted = o.melted;
        r.snowMeltOnGlacier = o.outflow;
    }
    return r;
}

GlacierSurfaceMelt IceAndFirnMelt(const GlacierMeltParameters& p, const GlacierForcing& f,
                                  double glacierValue, double glacierSolid, double w, double* firn,
                                  int firnLevels, double nodata)
{
    GlacierSurfaceMelt m;
    if (!(f.T > p.T0) || glacierSolid > 0.0) return m;
    if (!IsDynamicGlacierMethod(p.method))
    {
        const long kind = std::lround(glacierValue);
        if (kind == 1)
        {
            // Snow melt has used up part of the step's melt: an ice rate of 5 with w = 2 leaves 3.
            const double Mi = IceMeltRate(p, f) - w;
            if (Mi > 0.0) m.ice = Mi;
        }
        else if (kind == 2)
        {
            const double Mf = FirnMeltRate(p, f) - w;
            if (Mf > 0.0) m.firn += Mf;
        }
        return m;
    }
    double F = 0.0;
    if (firn && firn[0] > 0.0)
    {
        const double Mf = FirnMeltRate(p, f) - w;
        if (Mf > 0.0)
        {
            m.firn += Mf;
            F = Mf;
        }
    }
    else
    {
        const double Mi = IceMeltRate(p, f) - w;
        if (Mi > 0.0) m.ice = Mi;
    }
    if (firn) m.ice += RemoveFirn(firn, firnLevels, F, nodata);
    return m;
}

double GlacierStorageStep(double X, double k, double q)
{
    const double c = std::exp(-1.0 / k);
    return X * c + (1.0 - c) * q;
}

double StoredWater(double X, double k)
{
    const double c = std::exp(-1.0 / k);
    // For a very large k the exponential rounds to 1 and 1 - c to 0, so the guard prevents a
    // division by zero.
    return c >= 1.0 ? 0.0 : X * c / (1.0 - c);
}

double GlacierRunoffStep(GlacierRunoffStorages& s, double kIce, double kFirn, double kSnow, double qIce,
                         double qFirn, double qSnow, double share)
{
    if (!(share > 0.0))
    {
        s = GlacierRunoffStorages{};
        return 0.0;
    }
    // The inputs are means over the whole subbasin, the storages refer to the glacier area: a mean
    // of 2 with share 0.25 enters as 8, and the outflow is scaled back by the same share.
    s.ice = GlacierStorageStep(s.ice, kIce, qIce / share);
    s.firn = GlacierStorageStep(s.firn, kFirn, qFirn / share);
    s.snow = GlacierStorageStep(s.snow, kSnow, qSnow / share);
    return (s.ice + s.firn + s.snow) * share;
}

std::string SnowOnGlacierStatisticsName(const std::string& totalMeltName)
{
    const std::size_t dot = totalMeltName.rfind('.');
    const std::size_t slash = totalMeltName.find_last_of("/\\");
    // "run.1/melt" has its last dot in the directory part and becomes "run.1/melt_qsgl_", while
    // "run/melt.txt" becomes "run/melt_qsgl_.txt".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return totalMeltName + "_qsgl_";
    return totalMeltName.substr(0, dot) + "_qsgl_" + totalMeltName.substr(dot);
}

void PermafrostStep(const PermafrostParameters& p, double swe, double alpha, double stepsPerDay,
                    PermafrostCell& c)
{
    if (swe > p.maxSweSnowFree)
    {
        c.snowCoverDays += 1.0 / stepsPerDay;
        if (c.snowCoverDays >= p.minSnowAgeRefreeze)
        {
            c.snowFreeDays = 0.0;
            c.thawDepth = 0.0;
            if (c.rootDepth > 0.0) c.rootDepth = 0.0;
        }
        else
        {
            // A snow cover still too short to refreeze the ground leaves thawDepth and
            // snowFreeDays alone, so thawing resumes from there once the snow is gone.
            c.rootDepth = std::min(c.rootDepth, c.thawDepth);
        }
        return;
    }
    // Only an unbroken snow cover can reach the refreeze age, because one snow-free step restarts
    // the count.
    c.snowCoverDays = 0.0;
    c.snowFreeDays += 1.0 / stepsPerDay;
    c.thawDepth = std::sqrt(c.snowFreeDays) * alpha;
    c.rootDepth = std::min(c.rootDepth, c.thawDepth);
}
}  // namespace glacier
