// Layer hydraulics of the soil column: the operations of one Picard pass.
//
//   UpdateLayerCoefficients  heads h = zc - (psi(theta_0) + psi(theta_it)) / 2 of
//                            the layers (hydrostatic below the groundwater layer)
//   ComputeLayerFluxes       inter-layer conductivities, Darcy fluxes, interflow
//                            and drainage, then the limitation of each flux so
//                            that it cannot reverse the head gradient it follows
//   RedistributeExcess       pushes water above theta_s or below theta_r back
//                            into the boundary fluxes (or the sinks)
//   IterationError           new water contents from the flux divergence, the
//                            relaxed iterate and the largest change
//
// Zc is the layer centre, zc[k] = (z[k-1] + z[k]) / 2. Units: m, m/s,
// m3/m3. Fluxes are positive upward; q at the top index is the flux across
// the surface (negative for infiltration).
#pragma once

#include "soil/soilcolumn.h"

struct GroundwaterCell;

// Values of one cell and sub-step that the hydraulic operations read.
struct HydraulicsInput
{
    const soil_entry* soil = nullptr;    // borrowed: the cell's soil type (tables: SoilColumn)
    double dt = 3600.0;                  // soil sub-step, s
    double channelDensity = 0.0;         // channel network density of the zone, 1/m
    double tanBeta = 0.0;                // slope, "tangens_beta"
    double groundwaterDistance = -1e9;   // water table minus surface elevation, m
    bool drainage = false;               // drains exist ("drainage_depth")
    int drainageLevel = 0;               // layer that holds the drains
    double drainageDistance = 0.0;       // distance of the drains, m
    double cellSize = 1000.0;            // m
    double clayKsat = 0.0;               // saturated conductivity of the clay layer, m/s
    bool riverSourceActive = false;      // river infiltration is booked in the layers (A)
    bool riverSinkActive = false;        // river exfiltration is booked in the layers (B)
    double frozenEffectiveness = 0.0;    // e of the soil layers (ice keeps its water)
    double snowEffectiveness = 0.0;      // e of the snow levels (dSEeffectiveness)
    double snowDrainageDensity = 0.0;    // sideways drainage density of the snow levels, 1/m
    double infiltrationRate = 0.0;       // rate offered at the top, m/s, positive into the column
    double permafrostLayer1Ksat = -1.0;  // reduced conductivity of a frozen layer 1, m/s (< 0: none)
    // river exchange with the groundwater model (null: none), surface water
    // interaction parameter (1 exfiltration only, >= 2 both directions)
    GroundwaterCell* groundwater = nullptr;
    int surfaceWaterInteraction = 0;
    // running sums of the sub-step (m/s), corrected by the redistribution
    double riverInfiltrationSum = 0.0;
    double riverExfiltrationSum = 0.0;
};

// Darcy flux between two layers: K (h_upper - h_lower) / (-(d_upper + d_lower)/2),
// negative (downward) when the upper head is higher.
inline double DarcyFlux(double k, double hUpper, double hLower, double dUpper, double dLower)
{
    return k * (hUpper - hLower) / (-(dUpper + dLower) / 2.0);
}

// Thickness-weighted harmonic mean of two layer conductivities (0 when both
// are 0).
inline double HarmonicConductivity(double kUpper, double kLower, double dUpper, double dLower)
{
    const double den = kLower * dUpper + kUpper * dLower;
    return den != 0.0 ? kUpper * kLower * (dUpper + dLower) / den : 0.0;
}

// Conductivity factors of frozen soil from the liquid-water fractions:
// r[k] = 1 - (1 - L[k]) e, e = snowEffectiveness for snow levels (k <= 0) and
// soilEffectiveness for soil layers.
void UpdateFrozenFactors(SoilColumn& c, double snowEffectiveness, double soilEffectiveness);

// Last layer of the iteration extent: from max(lowest layer, g) down while the
// next layer has a river source or sink, then two layers more, at most NL.
int IterationExtentEnd(const SoilColumn& c);
// Last layer of the flux extent: from max(lowest layer, g + 1) down while the
// next layer has a river source or sink, at most NL - 1.
int FluxExtentEnd(const SoilColumn& c);
// Last layer of the redistribution: as the iteration extent from max(lowest
// layer, g + 3).
int RedistributionExtentEnd(const SoilColumn& c);
// Last layer of the new water contents: the iteration extent, extended while
// the next layer has a river source or sink, up to NL.
int ErrorExtentEnd(const SoilColumn& c);

// Suction of the start (iteration 0) and heads of the iteration extent.
void UpdateLayerCoefficients(SoilColumn& c, const HydraulicsInput& p, int iteration);
// Fluxes q, interflow I and the drainage rate of the flux extent.
void ComputeLayerFluxes(SoilColumn& c, HydraulicsInput& p);
// The flux q[k] limited so that it neither overfills layer k from below nor
// reverses the head gradient between k and k + 1 (bisection on a common factor
// of q[k] and I[k]); may scale I[k].
double LimitInterlayerFlux(SoilColumn& c, const HydraulicsInput& p, int k);
// The same with the head after the flux that the limitation of layer k - 1
// found for layer k; it leaves the one of layer k + 1 for the next call.
struct HeadAfterFlux
{
    int layer = -1000000;  // layer of the remembered head, none yet
    double theta = 0.0;    // its water content after the flux
    double head = 0.0;     // its head, m
};
double LimitInterlayerFlux(SoilColumn& c, const HydraulicsInput& p, int k, HeadAfterFlux& cache);
// Corrects the fluxes of layers outside [theta_r, theta_s] in up to `passes`
// passes (a pass that changes nothing ends the loop).
void RedistributeExcess(SoilColumn& c, HydraulicsInput& p, int passes);
// New water contents (clamped to [0, 1]) and the relaxed iterate; returns
// the largest change of a water content.
double IterationError(SoilColumn& c, const HydraulicsInput& p, int iteration);

// The Picard iteration of one sub-step: coefficients, fluxes, redistribution
// (10 passes) and error until the error falls to the tolerance (five times
// the tolerance from the 21st iteration on) or maxIterations is reached.
// Returns the number of iterations; *lastError receives the last error and
// *converged whether it fell to the tolerance.
int PicardIteration(SoilColumn& c, HydraulicsInput& p, double maxError, int maxIterations, double* lastError,
                    bool* converged = nullptr);
