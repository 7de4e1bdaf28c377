// Surface flow velocities and fluxes of one cell toward its eight neighbours
// (flowpath methods 1 to 5), and the flow resistance of its land use.
//
// Velocity (Manning-Strickler): v = J * R^(2/3) * sqrt(X), with the Strickler
// coefficient J (m^(1/3)/s) of the land use, the hydraulic radius R (m) and
// the slope X toward the neighbour. Per direction k the flux is limited to
//   q_max = min(2 L^2 w_k Y / dt_max, L^2 w_k h / dt_max)   (m^3/s)
// (w_k the outflow share, Y the drop of the levels, h the water depth, dt_max
// the longest sub-time step), and R follows by iteration from q_max = v R S
// over the flow width S (L, or 1.4142135 L diagonally). Where the shear stress
// tau = 9815 R X (J/K)^1.5 (N/m^2) reaches the critical shear stress, the flow
// concentrates into a width S/g (g the concentration factor). R is capped at
// the water depth. Method 5 takes the simplified v = min(S / (20 dt_min),
// 10 h^(2/3) sqrt(X)) and the flux v S h.
//
// Flow resistance J by the land use's SR_cultivation:
// - 1 (residue): J = 1/f with f = a (100 r)^b / Re^e, Re = 4e6 v R, r the
//   residue cover, (a, b, e) SR_rough_coeff1 below Re 20000, else
//   SR_rough_coeff2;
// - 2 (plant stems): J = sqrt(78.5272 / (R^0.3333 (78.5272 / (R^0.3333 K^2)
//   + lambda_P))) with the stem resistance lambda_P of stems of diameter d at
//   spacings a_x, a_y (drag coefficient by the stem Reynolds number, wake
//   length and width behind the stems, Froude number, backwater term);
// - otherwise the soil surface's K = SR_K_ST.
//
// Everything here is pure: the surface routing fills the structs from its
// grids and the land-use table, calls the functions inside its cell loop and
// copies the results into its stacks.
#pragma once

#include <atomic>
#include <csignal>

#include "kernel/commonsetup.h"
#include "lateral/surfdirs.h"

class DiagnosticsLog;
class landuse_entry;

namespace surfflow
{
// The land-use parameters of a cell's flow resistance.
struct SurfaceLandUse
{
    int cultivation = 3;  // SR_cultivation: 1 conserving (residue), 2 nonconserving (stems), 3 other
    double K = 10.0;      // SR_K_ST, Strickler coefficient of the soil surface, m^(1/3)/s
    double C_WR = 1.5;    // SR_C_WR, drag coefficient of the stems at high Reynolds numbers
    double rough1[3] = {0.0198, 0.712, 0.142};  // SR_rough_coeff1 (a, b, e), Re below 20000
    double rough2[3] = {0.0198, 0.712, 0.142};  // SR_rough_coeff2 (a, b, e), Re from 20000
    double stemDiameter = 0.01;                 // SR_StemDiameter at the date, m
    double cropDistX = 0.3;                     // SR_CropDistX, stem spacing along the flow, m
    double cropDistY = 0.3;                     // SR_CropDistY, stem spacing across the flow, m
    double residueCover = 0.5;  // r: SR_ResidCovrg at the date for cultivation 1 or 2, else 0.5
};

// True when the residue cover of the date is needed (cultivation 1 or 2);
// otherwise r = 0.5.
inline bool UsesResidueCover(int cultivation) { return cultivation == 1 || cultivation == 2; }

// The land-use index of the top-most of `layers` land-use grids (landuse[0]
// is layer 1) whose value at the cell is not -9999; -1 when none holds one.
int TopLandUse(double** const* landuse, int layers, int row, int col);

// The date-independent parameters of a land use (cultivation, K, C_WR,
// roughness coefficients, spacings); stemDiameter and residueCover stay at
// their defaults for the caller to set from the date.
SurfaceLandUse SurfaceLandUseOf(const landuse_entry& entry);

// All parameters of a land use for a cell at a date: those of
// SurfaceLandUseOf, the residue cover SR_ResidCovrg at the date for
// cultivation 1 and 2 (0.5 otherwise) and the stem diameter SR_StemDiameter
// at the date for cultivation 2, both with the number of land-use layers as
// the layer and the cell's elevation as the cell value. A day of year beyond
// 366 stops the run (code 150, thrown).
SurfaceLandUse SurfaceLandUseAtDate(const landuse_entry& entry, DiagnosticsLog& log, const StepDate& date,
                                    int layers, double elevation, int row, int col);

// Work counters of a cell computation, for benchmarks (optional).
struct FlowWorkCounters
{
    long resistanceCalls = 0;      // FlowResistance evaluations
    long velocityIterations = 0;   // steps of the velocity iterations
    long wakeIterations = 0;       // steps of the wake-length iteration
    long backwaterIterations = 0;  // steps of the backwater iteration
    long powCalls = 0;             // calls of pow
};

// Details of one FlowResistance evaluation with plant stems.
struct StemResistanceDetail
{
    bool stemsAct = false;         // d >= 0.001 m and R >= MinFlowDepthCrops
    double dragCoefficient = 0.0;  // c_W
    double wakeLength = 0.0;       // a_NL, m
    int wakeIterations = 0;
    bool wakeConverged = false;  // |a_NL - a_NL'| <= MaxErrorANL reached
    double backwaterTerm = 0.0;  // beta
    int backwaterIterations = 0;
    bool backwaterConverged = false;  // |delta - delta'| <= 1e-4 reached
    double stemResistance = 0.0;      // lambda_P
};

// Strickler coefficient (m^(1/3)/s) of the land use for velocity v (m/s),
// hydraulic radius R (m), residue cover r and slope root z; for cultivation
// 1 the reciprocal of the residue friction factor. Not finite or not
// positive radicands give 0.001 (so R = 0 gives 0.001 with stems).
double FlowResistance(const SurfaceFlowSettings& settings, const SurfaceLandUse& landUse, double v, double R,
                      double r, double z, FlowWorkCounters* counters = nullptr,
                      StemResistanceDetail* detail = nullptr);

// Reports a floating-point exception raised by the SIGFPE handler once, from
// any worker: the first report of a raised flag writes the message (inside
// the unnamed critical section) and marks it reported; a later call clears a
// reported flag. The module's own signal flag is handed over on the control
// thread before each parallel pass (TakeRaised).
class FpeReporter
{
public:
    explicit FpeReporter(DiagnosticsLog* log = nullptr) : log_(log) {}

    // Control thread: takes a flag the SIGFPE handler raised (1) and clears it.
    void TakeRaised(volatile std::sig_atomic_t& signalFlag);
    void Raise() { flag_.store(1); }
    int State() const { return flag_.load(); }  // 0 nothing pending, 1 raised, 2 reported

    // "INFO: fpe in i1: ..." with the caller's context values. Nothing
    // pending: a plain read, so the workers do not contend for the flag.
    void Report(int i1, int i2, int i3, int i4, double a1, double a2, double a3, double a4, double a5)
    {
        if (flag_.load(std::memory_order_relaxed) == 0) return;
        ReportPending(i1, i2, i3, i4, a1, a2, a3, a4, a5);
    }

private:
    void ReportPending(int i1, int i2, int i3, int i4, double a1, double a2, double a3, double a4, double a5);
    DiagnosticsLog* log_;  // borrowed
    std::atomic<int> flag_{0};
};

// One cell's state for DirectionalFlux; levels 1 to 8 are per direction.
struct CellFlow
{
    // In: the direction weights (element 0 the stability count), the main
    // direction, the critical shear stress (N/m^2).
    const DirectionWeights* weights = nullptr;
    double criticalShearStress = 0.9;
    // In and out: the velocities (m/s; the starting values of the iteration)
    // and the fluxes (m^3/s; element 0 the flux of the main direction, or the
    // sum when the main direction is 0).
    double velocity[9] = {};
    double flux[9] = {};
    // Out: the factor of the overall limit on the fluxes (1 when they stayed).
    double limitFactor = 1.0;
};

// Velocities and fluxes of cell (row, col) toward its eight neighbours. The
// cell is recomputed when its stability count is below 8, in the first
// sub-time step (n = 0), at the checkpoint and always with method 5;
// otherwise only the flux of the main direction is set again. kind is the
// cell kind after FlowDirectionWeights. Returns true when recomputed.
bool DirectionalFlux(const SurfaceFlowSettings& settings, const CellWindow& window,
                     const SurfaceLandUse& landUse, int row, int col, int n, int checkpoint, int kind,
                     CellFlow& cell, FpeReporter* fpe = nullptr, FlowWorkCounters* counters = nullptr);
}  // namespace surfflow
