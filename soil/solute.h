// Solutes (tracers) carried by the soil water of one cell.
//
// Level 0 is the water on the surface of the column, levels 1..NL are the
// soil layers. Two kinds of solute are kept differently:
//  - non-evaporating solutes: the store of a level holds the amount
//    (concentration x water in mm), so that evaporation, which takes water
//    but no solute, concentrates them;
//  - evaporating solutes: the store of a level holds the concentration.
//
// Everything here is per cell and per soil sub-step, free of allocation and
// of exceptions; the caller keeps the stores. Fluxes are in m/s with the
// column's sign convention (q positive upward, negative = downward).
#pragma once

// How one solute behaves in the soil.
struct SoluteKind
{
    bool evaporating = false;  // the store holds concentrations, not amounts
    double maxConc = 0.0;  // cap on the concentration of every flux of a non-evaporating solute (<= 0: none)
    double decayFactor = 1.0;  // factor applied once per soil sub-step (1: no decay)
};

// Per-sub-step decay factor of a radioactive solute: the half-life law over
// the sub-step length, so that n sub-steps of dt/n decay as one of dt.
// A half-life <= 0 (unset) gives 1 (no decay).
double SoluteDecayFactor(double halfTimeDays, double subStepSeconds);

// The water of the column in one soil sub-step (arrays indexed by layer
// 1..NL; q indexed 0..NL, q[0] across the surface).
struct SoluteColumnFlow
{
    int layers = 0;                      // NL
    int groundwaterLayer = 0;            // G, the first saturated layer
    double dt = 0.0;                     // soil sub-step, s
    const double* d = nullptr;           // layer thickness, m
    const double* thetaStart = nullptr;  // water content at the start of the sub-step, after its sources and
                                         // sinks (evaporation, uptake)
    const double* thetaEnd = nullptr;    // water content at its end
    const double* thetaSat = nullptr;    // saturated water content
    const double* q = nullptr;           // flux across the lower boundary, m/s (0..NL)
    const double* interflow = nullptr;   // interflow leaving the layer, m/s
    const double* baseflow = nullptr;  // (null: the interflow array holds the drainage from layer G on)    //
                                       // drainage of the layer to the baseflow, m/s
    const double* exfiltration = nullptr;       // exfiltration of the layer to the river, m/s
    const double* riverInflow = nullptr;        // infiltration from the river into the layer, m/s
    const double* groundwaterInflow = nullptr;  // inflow from the aquifer below, m/s (null: none)
    double directRunoff = 0.0;                  // R, m/s
    double interflowTotal = 0.0;                // total interflow of the cell, m/s
    bool groundwaterModel = false;              // the saturated zone mixes with the aquifer below
    double aquiferBelow = 0.0;                  // aquifer thickness below the soil column, m
};

class SoilColumn;

// The water of a soil column after its sub-step's iteration: the column's
// sink array holds interflow above the groundwater layer and the baseflow
// drainage from it on; `directRunoff` and `interflowTotal` in m/s.
SoluteColumnFlow SoluteFlowOfColumn(const SoilColumn& column, double dt, double directRunoff,
                                    double interflowTotal, bool groundwaterModel, double aquiferBelow);

// Concentrations entering from outside the column.
struct SoluteBoundary
{
    double river = 0.0;        // of the river water taken in
    double groundwater = 0.0;  // of the aquifer below (groundwater model)
};

// What one call moved (amounts for non-evaporating solutes, conc x mm).
struct SoluteExports
{
    double interflow = 0.0;         // left with interflow (evaporating: concentration of the interflow)
    double baseflow = 0.0;          // left with the baseflow drainage
    double exfiltration = 0.0;      // left with exfiltration to the river
    double riverInput = 0.0;        // came in with river infiltration
    double groundwaterInput = 0.0;  // came in from the aquifer below
    double decayed = 0.0;           // lost by decay (non-evaporating only)
    double aquiferConc = 0.0;       // new concentration of the aquifer below (groundwater model)
};

// Tracer of the water input into the surface level: `inputMm` of water with
// concentration `cIn`; `pondMm` the pond content before the input (pond cells).
double SoluteWaterInput(const SoluteKind& kind, double m0, double cIn, double inputMm, double pondMm,
                        bool pondCell);

// Moves the solute of levels 0..NL (`m`, indexed 0..NL) with the water of
// the sub-step: infiltration into layer 1, flow between the layers,
// interflow, baseflow and exfiltration out, river and aquifer water in,
// mixing of the saturated zone, and decay of every level.
void SoluteTransportColumn(const SoluteColumnFlow& flow, const SoluteKind& kind,
                           const SoluteBoundary& boundary, double* m, SoluteExports& out);

// Solute leaving the surface level with the direct runoff R [m/s] of the
// sub-step (after the infiltrated part has moved into layer 1): the amount
// (non-evaporating) or the concentration (evaporating); m0 is reduced.
double SoluteDirectRunoff(const SoluteKind& kind, double& m0, double runoffRate, double dt);

// Pond overflow: the share `share` of the pond leaves at rate R [m/s].
double SolutePondOverflow(const SoluteKind& kind, double& m0, double runoffRate, double share, double dt);

// Store value of a layer with `conc` in `theta` over `d` metres.
double SoluteLayerStore(const SoluteKind& kind, double conc, double theta, double d);

// Concentration of a layer's store (99999 for a non-evaporating solute in a
// layer at most 0.0001 wet).
double SoluteLayerConcentration(const SoluteKind& kind, double store, double theta, double d);

// Sums of a subbasin for the concentration of its baseflow: each cell adds
// the store value `store` of its groundwater layer, weighted by its
// unglacierized share `w` and relative area `a`; an evaporating solute is
// weighted also by the cell's baseflow `flow` (cells without baseflow add
// nothing), `subSteps` the driver's sub-steps.
struct SoluteBaseflowSum
{
    double sx = 0.0;
    double n = 0.0;
    double relCellSum = 0.0;
    void Add(const SoluteKind& kind, double store, double flow, double w, double a, int subSteps);
    // sx / relCellSum, 0 without weight.
    double Concentration() const { return relCellSum > 0.0 ? sx / relCellSum : 0.0; }
};

// Concentration of a subbasin's total runoff from its baseflow, interflow and
// direct runoff and their concentrations; 0 without runoff.
double SoluteRunoffConcentration(double baseflow, double baseflowConc, double interflow, double interflowConc,
                                 double directRunoff, double directConc);
