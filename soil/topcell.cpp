#include "soil/topcell.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace topmodel
{
const char* ZoneParameterName(int row)
{
    static const char* const names[kZoneParameterRows + 1] = {
        "",      "m",      "Tkorr",  "Kkorr", "k_ELS_QD", "SHmax",  "k_ELS_QI", "k_ELS_QBB",
        "alpha", "QBBini", "SUZini", "SDini", "Pgrenz",   "Rrueck", "QDsnow"};
    return row >= 1 && row <= kZoneParameterRows ? names[row] : "";
}

bool ZoneParameterLimits(int row, ValueRange& range)
{
    switch (row)
    {
        case kRowM:
            range = {0.0, kLargestM, true, false};
            return true;
        case kRowTkorr:
            range = {0.0, kLargestTkorr};
            return true;
        case kRowKkorr:
            range = {0.0, kLargestKkorr};
            return true;
        case kRowSHmax:
        case kRowAlpha:
        case kRowQBBini:
        case kRowSUZini:
            range = {0.0, kLargestZoneWater};
            return true;
        case kRowRrueck:
        case kRowQDsnow:
            range = {0.0, 1.0};
            return true;
        case kRowSDini:
        case kRowPgrenz:
            range = {0.0, kNoUpperBound};
            return true;
        default:
            return false;
    }
}

namespace
{
// Recession constant in hours as minutes; below 0.001 h: 60 minutes.
double RecessionMinutes(double hours) { return hours < 0.001 ? 60.0 : hours * 60.0; }
}  // namespace

double ConvertedZoneParameter(int row, double value, double dt)
{
    switch (row)
    {
        case kRowM:
            return value * 1000.0;
        case kRowKQD:
        case kRowKQBB:
            return RecessionMinutes(value);
        case kRowKQI:
            return std::exp(-dt / RecessionMinutes(value));
        case kRowAlpha:
            return value * dt / 60.0;
        case kRowPgrenz:
            return value * std::pow(dt / 60.0, 0.6);
        default:
            return value;
    }
}

double BaseflowAtZeroDeficit(double dt, double Tkorr, double meanIndex)
{
    return std::exp(std::log(6.0e7 * dt * Tkorr) - meanIndex);
}

double ZoneBaseflow(double q0, double sdMean, double m) { return q0 * std::exp(-sdMean / m); }

double LinearStorageRetention(double dt, double k) { return std::exp(-dt / k); }

double Reinfiltration(double SIF, double SB, double nFK, double SHmax, double Rrueck)
{
    if (!(SHmax > 0.001)) return 0.0;
    const double F = (1.0 - SB) * nFK;
    const double R = SIF > F ? F * (SIF / SHmax) * Rrueck : SIF * (SIF / SHmax) * Rrueck;
    // a store fuller than its capacity (SIF > SHmax / Rrueck) would give more
    // than it holds, and more than the root zone can take
    const double bound = std::min(SIF, F);
    if (!(R > 0.0) || !(bound > 0.0)) return 0.0;
    return std::min(R, bound);
}

namespace
{
// Water into the root zone; a root zone without capacity takes none: the
// water goes to the drainage storage SUZ.
inline void ToRootZone(double water, double nFK, CellState& s)
{
    if (nFK > 0.0)
        s.SB += water / nFK;
    else
        s.SUZ += water;
}

// Reinfiltration from the interflow storage into the root zone.
inline void Reinfiltrate(const ZoneValues& z, double nFK, CellState& s)
{
    const double R = Reinfiltration(s.SIF, s.SB, nFK, z.SHmax, z.Rrueck);
    s.SIF -= R;
    if (R > 0.0) s.SB += R / nFK;
}

// The saturated zone and the root zone: capillary refill of the saturated
// part of the root zone when the contact depth L reaches the water table,
// and the inactive storage below the water table joining the saturated
// zone. False on a capillary fault (out carries M and Kap0).
inline bool ExchangeWithWaterTable(double L, double nFK, CellState& s, CellFlux& out)
{
    if (L > s.SD)
    {
        double kap = 0.0;
        if (s.SD <= 0.1)
        {
            kap = (1.0 - s.SB) * nFK;
            s.SSP = 1.0;
        }
        else
        {
            const double M = 1.0 - s.SD / L;
            if (s.SSP >= M)
                kap = nFK * M * (s.SBold - s.SB);
            else
            {
                const double kap0 = s.SSP * nFK * (s.SBold - s.SB);
                if (1.0 - s.SSP == 0.0)
                {
                    out.capillaryFault = true;
                    out.M = M;
                    out.Kap0 = kap0;
                    return false;
                }
                kap = kap0 + (M - s.SSP) * ((1.0 - s.SB) * nFK - kap0) / (1.0 - s.SSP);
            }
            s.SSP = M;
        }
        s.SD += kap;
        if (nFK > 0.0) s.SB += kap / nFK;
        // the inactive storage lies below the water table: its water joins
        // the saturated zone and lowers the deficit
        s.SD -= s.SBia * s.nFKia;
        s.nFKia = 0.0;
        s.SBia = 1.0;
    }
    else
    {
        // An inactive storage of negative capacity (as an earlier version
        // could leave it) owes the saturated zone the water it stands for:
        // the deficit takes it back and the storage is empty.
        if (s.nFKia < 0.0)
        {
            s.SD -= s.SBia * s.nFKia;
            s.nFKia = 0.0;
            s.SBia = 1.0;
        }
        const double M = L > 0.0 ? 1.0 - s.SD / L : 1.0;
        const double Y = nFK > 0.0 ? 1.0 - s.nFKia / nFK : 1.0;
        if (M > Y)
        {
            // the lower part of the inactive storage, below the water table,
            // joins the saturated zone with its water; without fillable pores
            // in the root zone (contact depth 0) the whole storage lies below
            // it and joins, and none is left
            const double left = std::max(0.0, -M * nFK);
            const double joined = s.nFKia - left;
            s.SD -= s.SBia * joined;
            s.nFKia = left;
            if (left == 0.0) s.SBia = 1.0;
        }
        s.SSP = M;
    }
    return true;
}

// Snowmelt runoff, root-zone input with the bypass through macropores and
// the overflow of the root zone into the inactive storage or SUZ.
inline void FillRootZone(const ZoneValues& z, const CellInput& in, CellState& s, CellFlux& out)
{
    const double nFK = in.nFK;
    double P = in.P;
    if (in.hasSnow && in.snowSolid > 10.0 && P > 0.0)
    {
        out.QDs = P * z.QDsnow;
        P -= out.QDs;
    }
    out.P = P;

    if (P > z.Pgrenz)
    {
        ToRootZone(z.Pgrenz, nFK, s);
        s.SUZ += P - z.Pgrenz;
    }
    else
        ToRootZone(P, nFK, s);

    if (s.SB > 1.0)
    {
        if (s.nFKia >= 1.0)
        {
            s.SBia += (s.SB - 1.0) * nFK / s.nFKia;
            s.SB = 1.0;
            // a full inactive storage keeps its water (until the roots grow
            // back into it or the water table reaches it); what it cannot
            // hold drains on into SUZ, as all later overflow does
            if (s.SBia > 1.0)
            {
                s.SUZ += (s.SBia - 1.0) * s.nFKia;
                s.SBia = 1.0;
            }
        }
        else
        {
            s.SUZ += (s.SB - 1.0) * nFK;
            s.SB = 1.0;
        }
    }
    s.SBold = s.SB;
}

// Drainage into the interflow storage, its overflow into direct runoff and
// the interflow.
inline void DrainToInterflow(const ZoneValues& z, const CellInput& in, CellState& s, CellFlux& out)
{
    double QDc = 0.0;
    if (s.SUZ > s.SD - z.SHmax)
    {
        if (s.SD >= z.SHmax)
        {
            s.SIF += s.SUZ + z.SHmax - s.SD;
            s.SUZ = s.SD - z.SHmax;
        }
        else
        {
            s.SIF += s.SUZ;
            s.SUZ = 0.0;
        }
    }
    if (s.SIF > z.SHmax)
    {
        QDc = s.SIF - z.SHmax;
        s.SIF = z.SHmax;
    }

    out.QI = (1.0 - z.kQI) * s.SIF;
    s.SIF -= out.QI;

    out.QDc = QDc + out.QDs + in.infiltrationExcess;
}

// Drainage to baseflow (limited by SUZ) and the delayed-baseflow rate.
inline void DrainToBaseflow(const ZoneValues& z, const CellInput& in, CellState& s, CellFlux& out)
{
    double qb = s.SD >= 0.0 ? in.K * z.Kkorr * std::exp(-s.SD / z.m) : in.K * z.Kkorr;
    if (qb > s.SUZ) qb = s.SUZ;
    s.SUZ -= qb;
    out.QBc = qb;

    if (z.delayedBaseflow) out.QBBc = s.SD >= 0.0 ? z.alpha * std::exp(-s.SD / z.m) : z.alpha;
}
}  // namespace

void CellStep(const ZoneValues& z, const CellInput& in, CellState& s, CellFlux& out)
{
    out = CellFlux();
    s.SD = z.sdMean - in.topo;
    const double L = 1000.0 * in.fillablePorosity * in.rootDepth * z.Rrueck;

    Reinfiltrate(z, in.nFK, s);
    if (!ExchangeWithWaterTable(L, in.nFK, s, out)) return;
    out.sdAfterCapillary = s.SD;
    FillRootZone(z, in, s, out);
    DrainToInterflow(z, in, s, out);
    DrainToBaseflow(z, in, s, out);
}

double SlopeStabilityIndex(double soilDepth, double density, double slopeDegrees, double frictionAngle,
                           double cohesion, double sd, double fillablePorosity)
{
    const double D = soilDepth;
    const double rho = density;
    const double beta = slopeDegrees * 3.14159265359 / 180.0;
    double hw = 0.0;
    if (!(sd < 0.0 || fillablePorosity <= 0.0))
        hw = std::min(D, std::max(0.0, D - sd / 1000.0 / fillablePorosity));
    if (!(D > 0.0 && rho > 0.0 && beta > 0.0 && beta < 1.570796326795)) return -1.0;
    return (cohesion / (9.81 * D * rho) +
            (1.0 - (hw / D) * 999.7 / rho) * std::cos(beta) * std::tan(frictionAngle)) /
           std::sin(beta);
}

InfiltrationResult InfiltrationOf(double P, double K, double w, double suction, double previousMarker,
                                  double macroporeFraction)
{
    InfiltrationResult r;
    r.input = P;
    if (!(P > K && K > 0.0 && w > 0.0)) return r;
    const double S = w * suction;
    double I = 0.0, J = 1.0;
    if (previousMarker < 0.5)
    {
        I = S / P / (P / K - 1.0);
        if (I > 1.0)
        {
            r.I = I;
            return r;
        }
        J = 1.0 - I;
    }
    const double Kj = K * J;
    const double PI = P * I;
    const double f = std::min(P, 0.5 * Kj + std::sqrt(0.25 * Kj * Kj + (2.0 * S + PI) * Kj + PI * PI));
    r.f = f;
    r.I = I;
    r.infex = (P - f) * (1.0 - macroporeFraction);
    r.input = (P - f) * macroporeFraction + f;
    r.marker = 1.0;
    return r;
}

double MoistureDeficit(double SD, double SUZ, double fillablePorosity, double SB, double nFK,
                       double rootDepth)
{
    double w = SD > 0.0 ? (1.0 - SUZ / SD) * fillablePorosity : 0.0;
    if (rootDepth > 0.0) w += (1.0 - SB) * nFK * 0.001 / rootDepth;
    return w;
}
}  // namespace topmodel
