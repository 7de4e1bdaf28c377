/*
 * Computes the water flux from a cell to each neighbour that has a share of its outflow, with the
 * flow resistance of the land use. DirectionalFlux takes the shares and the stability count from
 * the cell's weights and either keeps the stored fluxes or finds each direction's velocity anew.
 * Methods 1 to 4 iterate between hydraulic radius, resistance and velocity, while method 5 uses a
 * closed formula. Velocities stay in the CellFlow between calls and serve as the next starting
 * values, so the caller must keep that object for the cell. FpeReporter carries floating-point
 * signals to the log beside this work.
 */
#include "lateral/surfflux.h"

#include <cmath>

#include "kernel/cellloop.h"
#include "kernel/errors.h"
#include "kernel/nodata.h"
#include "tables/landuse.h"

namespace surfflow
{
namespace
{
constexpr double kDiagonal = 1.4142135;       // diagonal distance of the fluxes, in L
constexpr double kTwoThirds = 0.66667;        // Manning-Strickler exponent of R
constexpr double kStartVelocity = 0.1;        // m/s, a direction without flow starts here
constexpr double kWaterWeight = 9815.0;       // N/m^3, for the shear stress
constexpr double kGravity = 9.8159;           // m/s^2, wake length and Froude number
constexpr double kMinRadius = 1e-4;           // m: smaller hydraulic radii carry nothing
constexpr double kResidueReynolds = 20000.0;  // SR_rough_coeff2 from this Reynolds number on
constexpr double kMinStemDiameter = 0.001;    // m
constexpr double kBackwaterTolerance = 1e-4;
constexpr double kLowFroudePressure = 799.9999999999999;  // 2 / 0.05^2 as the low-Froude term uses it
constexpr double kStemFriction = 78.5272;

inline double Pow(double base, double exponent, FlowWorkCounters* counters)
{
    // The counters are optional; with null the call is a plain std::pow.
    if (counters) ++counters->powCalls;
    return std::pow(base, exponent);
}

// Stem resistance lambda_P of cultivation 2 (0 when the stems do not act).
double StemResistance(const SurfaceFlowSettings& settings, const SurfaceLandUse& lu, double v, double R,
                      double z, FlowWorkCounters* counters, StemResistanceDetail* detail)
{
    const double d = lu.stemDiameter;
    // Written as a negated test so that a NaN diameter or radius also counts as stems that do not
    // act. The detail then stays as FlowResistance cleared it.
    if (!(d >= kMinStemDiameter && R >= settings.minFlowDepthCrops)) return 0.0;
    const double ax = lu.cropDistX;
    const double ay = lu.cropDistY;

    // drag coefficient by the stem Reynolds number
    const double reD = v * d * 1e6;
    double cW;
    if (reD < 800.0)
        cW = 3.07 * Pow(reD, -0.168, counters);
    else if (reD < 8000.0)
        cW = 1.0;
    else if (reD < 10000.0)
        cW = 1.2;
    else
        cW = lu.C_WR;

    double I = z;
    if (cW * I / (v * v) > 0.04) I = v * v / cW / 25.0;

    // wake length behind a stem
    double aNL = 50.0 * d;
    int wakeSteps = 0;
    bool wakeConverged = false;
    // Fixed-point iteration from 50 stem diameters. A start already within the tolerance is used
    // as it is, and when the step limit is reached the last iterate is used with wakeConverged
    // left false.
    if (aNL > settings.maxErrorANL && settings.maxIterANL > 0)
    {
        double next = aNL;
        while (wakeSteps < settings.maxIterANL)
        {
            next = 128.9 * cW * d * Pow(1.0 + kGravity * aNL * I / (0.5 * v * v), -2.14, counters);
            ++wakeSteps;
            if (std::fabs(aNL - next) <= settings.maxErrorANL)
            {
                wakeConverged = true;
                break;
            }
            aNL = next;
        }
        aNL = next;
    }
    const double aNB = 0.24 * Pow(aNL, 0.59, counters) * Pow(cW * d, 0.41, counters);
    const double bracket = 1.15 * Pow(aNL / ax, -0.48, counters) + 0.5 * Pow(aNB / ay, 1.1, counters);

    // Keeps the divisor at 4 d or more, so that rho is at most 5 / 4 however closely the stems
    // stand.
    const double ayEff = ay <= 5.0 * d ? 5.0 * d : ay;
    const double rho = ayEff / (ayEff - d);

    double froude = v / std::sqrt(kGravity * R);
    // Caps rho^3 times the Froude number at about 2/3: with rho = 1.25, rho^3 is 1.953 and the
    // Froude number is held to 0.341.
    if (rho * rho * rho * froude > 0.666) froude = 2.0 / (3.0 * rho * rho * rho);
    double pressure;
    if (froude < 0.05)
    {
        // The floor bounds the pressure term, which would grow without limit as the velocity
        // falls; the raised Froude number also enters the backwater iteration.
        froude = 0.05;
        pressure = kLowFroudePressure;
    }
    else
    {
        pressure = 2.0 / (froude * froude);
    }

    // backwater term
    double beta = 0.4;
    int backSteps = 0;
    bool backConverged = false;
    if (settings.maxIterANL > 0)
    {
        double delta = 0.6;
        double next = delta;
        while (backSteps < settings.maxIterANL)
        {
            // While delta is below 1 and rho above 1, numerator and denominator are both negative
            // and next is positive: delta = 0.6, rho = 1.25 and froude = 0.341 give about 0.69.
            next = (delta - rho) * 2.0 * froude / (delta * delta - 1.0);
            ++backSteps;
            if (std::fabs(delta - next) <= kBackwaterTolerance)
            {
                backConverged = true;
                break;
            }
            delta = next;
        }
        beta = 1.0 - next;
    }
    const double lambda = 4.0 * R * d / (ax * ayEff) * (1.31 * cW * bracket + pressure * beta);

    if (counters)
    {
        counters->wakeIterations += wakeSteps;
        counters->backwaterIterations += backSteps;
    }
    if (detail)
    {
        detail->stemsAct = true;
        detail->dragCoefficient = cW;
        detail->wakeLength = aNL;
        detail->wakeIterations = wakeSteps;
        detail->wakeConverged = wakeConverged;
        detail->backwaterTerm = beta;
        detail->backwaterIterations = backSteps;
        detail->backwaterConverged = backConverged;
        detail->stemResistance = lambda;
    }
    return lambda;
}
}  // namespace

int TopLandUse(double** const* landuse, int layers, int row, int col)
{
    // Searches from the highest layer number down, so an upper layer hides those below it. Layers
    // count from 1 while the array counts from 0; -1 tells the caller that no layer has a land
    // use.
    for (int layer = layers; layer >= 1; --layer)
    {
        const double value = landuse[layer - 1][row][col];
        if (!IsMissing(value, kNodata)) return static_cast<int>(value);  // -9999: no land use in the layer
    }
    return -1;
}

SurfaceLandUse SurfaceLandUseOf(const landuse_entry& e)
{
    // Only values that do not depend on the date are set here; SurfaceLandUseAtDate adds residue
    // cover and stem diameter.
    SurfaceLandUse lu;
    lu.cultivation = e.GetSR_Cultivation();
    lu.K = e.GetSR_K_ST();
    lu.C_WR = e.GetSR_C_WR();
    e.GetSR_RoughCoeff1(lu.rough1[0], lu.rough1[1], lu.rough1[2]);
    e.GetSR_RoughCoeff2(lu.rough2[0], lu.rough2[1], lu.rough2[2]);
    lu.cropDistX = e.GetSR_CropDistX();
    lu.cropDistY = e.GetSR_CropDistY();
    return lu;
}

SurfaceLandUse SurfaceLandUseAtDate(const landuse_entry& e, DiagnosticsLog& log, const StepDate& date,
                                    int layers, double elevation, int row, int col)
{
    const int day = date.day, month = date.month, year = date.year;
    SurfaceLandUse lu = SurfaceLandUseOf(e);
    // The dated values are looked up only for the cultivations whose resistance uses them;
    // otherwise the fields keep their defaults.
    if (UsesResidueCover(lu.cultivation))
        lu.residueCover = e.SR_ResidCovrgAtDate(log, day, month, year, layers, elevation, row, col);
    if (lu.cultivation == 2)
        lu.stemDiameter = e.SR_StemDiameterAtDate(log, day, month, year, layers, elevation, row, col);
    return lu;
}

double FlowResistance(const SurfaceFlowSettings& settings, const SurfaceLandUse& lu, double v, double R,
                      double r, double z, FlowWorkCounters* counters, StemResistanceDetail* detail)
{
    if (counters) ++counters->resistanceCalls;
    if (detail) *detail = StemResistanceDetail{};
    const double K = lu.K;
    if (lu.cultivation == 1)
    {
        // With v = 0.1 m/s and R = 0.01 m this is 4000 and rough1 applies; with v = 0.5 and R =
        // 0.02 it is 40000 and rough2 applies. The inverse of f takes the place of K in the
        // velocity formula.
        const double re = 4e6 * v * R;
        const double* c = re < kResidueReynolds ? lu.rough1 : lu.rough2;
        const double f = c[0] * Pow(100.0 * r, c[1], counters) / Pow(re, c[2], counters);
        return 1.0 / f;
    }
    if (lu.cultivation == 2)
    {
        const double lambda = StemResistance(settings, lu, v, R, z, counters, detail);
        const double r3 = Pow(R, 0.3333, counters);
        // With lambda = 0 the expression reduces to K * K, so stems that do not act give back K; a
        // positive lambda lowers the result.
        const double radicand = kStemFriction / (r3 * (kStemFriction / (r3 * K * K) + lambda));
        if (!(radicand > 0.0)) return 0.001;  // also not a number
        return std::sqrt(radicand);
    }
    return K;
}

void FpeReporter::TakeRaised(volatile std::sig_atomic_t& signalFlag)
{
    // The signal flag is cleared before the atomic one is set, so a signal arriving after that is
    // picked up by the next call. Setting 1 also rearms a flag that was already reported.
    if (signalFlag == 1)
    {
        signalFlag = 0;
        flag_.store(1);
    }
}

void FpeReporter::ReportPending(int i1, int i2, int i3, int i4, double a1, double a2, double a3, double a4,
                                double a5)
{
    // The flag runs 0 (idle), 1 (raised), 2 (reported). The exchange lets one thread alone move 1
    // to 2, so each raise is logged once; on failure, expected receives the value found.
    int expected = 1;
    if (flag_.compare_exchange_strong(expected, 2))
    {
        if (log_)
            LogFromAnyThread(*log_, "INFO: fpe in i1: ", i1, ", i2: ", i2, ", i3: ", i3, ", i4: ", i4,
                             "\na1: ", a1, " a2: ", a2, " a3: ", a3, " a4: ", a4, " a5: ", a5, " ");
        return;
    }
    // A reported flag is cleared; one the handler raises meanwhile stays.
    if (expected == 2) flag_.compare_exchange_strong(expected, 0);
}

namespace
{
// J of the velocity iterations: the soil surface's K without a call where
// the land use has neither residue nor stems (as FlowResistance returns it).
inline double Resistance(const SurfaceFlowSettings& s, const SurfaceLandUse& lu, double v, double R, double r,
                         double z, FlowWorkCounters* counters)
{
    if (UsesResidueCover(lu.cultivation)) return FlowResistance(s, lu, v, R, r, z, counters);
    // Counted as if FlowResistance had run, so that the shortcut does not change the statistics.
    if (counters) ++counters->resistanceCalls;
    return lu.K;
}

// The velocity iteration of methods 1 to 4: from v_prev = v_cur = v, the
// hydraulic radius that carries qmax (times g) across S and the velocity of
// that radius, until two velocities differ by at most MaxErrorVelocity.
struct Iteration
{
    double v;  // last velocity
    double R;  // last hydraulic radius (0 when no step ran)
    double J;  // last Strickler coefficient
    int steps;
};

Iteration VelocityIteration(const SurfaceFlowSettings& s, const SurfaceLandUse& lu, double v, double qmax,
                            double S, double g, double r, double z, FlowWorkCounters* counters)
{
    Iteration it{v, 0.0, 0.0, 0};
    double previous = v;
    // The first step is forced because both velocities start equal. With a step limit of 0 nothing
    // runs, and R and J stay 0.
    while ((it.steps == 0 || std::fabs(previous - it.v) > s.maxErrorVelocity) && it.steps < s.maxIterVelocity)
    {
        // Averaging the last two velocities damps the swing between a high velocity with a small
        // radius and the reverse. With v = 0.1, qmax = 1e-4, S = 1, g = 1, z = 0.1 and J = 10, R
        // is 0.001 and the new velocity 0.01, so the next step uses 0.055.
        const double mean = (previous + it.v) / 2.0;
        it.R = qmax / mean / S * g;
        it.J = Resistance(s, lu, mean, it.R, r, z, counters);
        previous = it.v;
        it.v = z * it.J * Pow(it.R, kTwoThirds, counters);
        ++it.steps;
    }
    if (counters) counters->velocityIterations += it.steps;
    return it;
}
}  // namespace

bool DirectionalFlux(const SurfaceFlowSettings& s, const CellWindow& w, const SurfaceLandUse& lu, int row,
                     int col, int n, int checkpoint, int kind, CellFlow& cell, FpeReporter* fpe,
                     FlowWorkCounters* counters)
{
    const DirectionWeights& weights = *cell.weights;
    // Stored fluxes and velocities stay valid only while all eight shares are stable; the first
    // sub-time step, the checkpoint and method 5 force a new computation.
    const bool recompute = weights.share[0] < 8.0 || n == 0 || n == checkpoint || s.method == 5;
    if (recompute)
    {
        const double L = s.cellSize;
        const double h = w.depth;
        const double r = lu.residueCover;
        const bool usesDepth = s.UsesDepth();
        const double cellLevel = w.CellLevel(usesDepth);
        cell.flux[0] = 0.0;
        cell.limitFactor = 1.0;
        double lastLimit = 0.0;  // K_k of the last direction with a share and water
        // Negative marks it as not yet computed, since the power of a depth above 0 cannot be
        // negative.
        double rootH = -1.0;     // h^(2/3) of method 5, once needed
        for (int k = 1; k <= 8; ++k)
        {
            const double share = weights.share[k];
            double velocity = 0.0;
            double flux = 0.0;
            if (share > 0.0 && h > 0.0)
            {
                // The previous velocity shortens the iteration. Zero must not be passed on,
                // because the radius is found by dividing by the velocity.
                velocity = cell.velocity[k] > 0.0 ? cell.velocity[k] : kStartVelocity;
                const double S = IsDiagonal(k) ? kDiagonal * L : L;
                const double nbLevel = w.Level(k, usesDepth);
                const double Y = cellLevel - nbLevel;
                double X = Y / S;
                // Where the neighbour's level reaches this cell's ground, the gradient is taken
                // across the cell from the opposite side. With S = 10 m, opposite level 10.25 and
                // neighbour level 10.05, X is 0.20 / 20 = 0.01.
                if (kind == kInteriorCell && nbLevel >= w.elevation)
                    X = (w.Level(Opposite(k), usesDepth) - nbLevel) / (2.0 * S);
                const double z = X > 0.0 ? std::sqrt(X) : 0.0;
                const double dropLimit = 2.0 * L * L * share * Y / s.maxSubTimeStep;
                const double depthLimit = L * L * share * h / s.maxSubTimeStep;
                // The smaller of two flows in m^3/s, one from the level difference and one from
                // the share of the stored water. For L = 10, share 0.5, Y = 0.02, h = 0.05 and a
                // step of 60 s they are 0.033 and 0.042, so qmax is 0.033.
                const double qmax = dropLimit < depthLimit ? dropLimit : depthLimit;
                lastLimit = dropLimit;
                if (s.method == 5)
                {
                    // Lets water cross at most a twentieth of S in the shortest sub-time step: 0.5
                    // m/s for S = 10 m and 1 s.
                    const double cap = S / (20.0 * s.minSubTimeStep);
                    // the depth's power is the cell's, found once for its directions
                    if (rootH < 0.0) rootH = Pow(h, kTwoThirds, counters);
                    const double manning = 10.0 * rootH * z;
                    velocity = cap < manning ? cap : manning;
                    flux = velocity * S * h;
                }
                else
                {
                    Iteration it = VelocityIteration(s, lu, velocity, qmax, S, 1.0, r, z, counters);
                    double R = it.R;
                    double J = it.J;
                    double tau = 0.0;
                    if (it.steps > 0)
                    {
                        // without crop resistance J is K, and (J / K)^1.5 is exactly 1
                        const bool plain = J == lu.K && std::isfinite(J) && J != 0.0;
                        // z * z is the gradient again: R = 0.01 m on a gradient of 0.02 gives 1.96
                        // N/m^2 when J equals K.
                        tau = kWaterWeight * R * z * z * (plain ? 1.0 : Pow(J / lu.K, 1.5, counters));
                    }
                    double g = 1.0;
                    // From the critical shear stress on, the flow is concentrated: the iteration
                    // is repeated with the radius raised by g, starting from the velocity just
                    // found, and the flux below divides by g again.
                    if (tau >= cell.criticalShearStress && s.concentrationFactor > 1.0)
                    {
                        g = s.concentrationFactor;
                        it = VelocityIteration(s, lu, it.v, qmax, S, g, r, z, counters);
                        R = it.R;
                    }
                    velocity = it.v;
                    // Water cannot flow deeper than it stands. The radius is fixed at the depth
                    // times g, and only resistance and velocity are iterated further.
                    if (R / g > h)
                    {
                        R = h * g;
                        // the radius is held at the depth: its power is the same in every step
                        const double rootR = Pow(R, kTwoThirds, counters);
                        J = Resistance(s, lu, velocity, R, r, z, counters);
                        double previous = velocity;
                        velocity = z * J * rootR;
                        int steps = 0;
                        while ((steps == 0 || std::fabs(previous - velocity) > s.maxErrorVelocity) &&
                               steps < s.maxIterVelocity)
                        {
                            J = Resistance(s, lu, velocity, R, r, z, counters);
                            previous = velocity;
                            velocity = z * J * rootR;
                            ++steps;
                        }
                        if (counters) counters->velocityIterations += steps;
                    }
                    // Both are cleared so that the flux is 0 and the next computation restarts
                    // from kStartVelocity.
                    if (R < kMinRadius)
                    {
                        R = 0.0;
                        velocity = 0.0;
                    }
                    flux = velocity * S * R / g;
                }
                cell.flux[0] += flux;
            }
            cell.velocity[k] = velocity;
            cell.flux[k] = flux;
            if (fpe) fpe->Report(row, col, 99, k, share, velocity, flux, 0.0, 0.0);
        }
        const double sum = cell.flux[0];
        if (s.method != 5 && sum > 0.0)
        {
            const double storageLimit = L * L * h / s.maxSubTimeStep;
            const double limit = lastLimit < storageLimit ? lastLimit : storageLimit;
            const double f = limit / sum;
            // Fluxes are only ever reduced, all by the same factor, which keeps their proportions:
            // a sum of 0.05 against a limit of 0.04 gives f = 0.8. The total is summed again from
            // the scaled parts.
            if (f < 1.0)
            {
                cell.limitFactor = f;
                double scaled = 0.0;
                for (int k = 1; k <= 8; ++k)
                {
                    if (cell.flux[k] > 0.0) cell.flux[k] *= f;
                    scaled += cell.flux[k];
                }
                cell.flux[0] = scaled;
            }
        }
    }
    // From here on flux[0] holds the flux of the main direction, also when the stored fluxes were
    // kept; the sum over the directions serves the limiting step above.
    const int main = weights.mainDirection;
    if (main >= 1 && main <= 8) cell.flux[0] = cell.flux[main];
    return recompute;
}
}  // namespace surfflow
