// Solutes in the soil-column step: what the column does with the tracers of
// one cell in each soil sub-step, around the water it has just moved.
//
//  1. start of the sub-step: with the groundwater model, the layers below the
//     groundwater layer of a tracer kept as a concentration take the
//     aquifer's concentration;
//  2. water input: the tracer of the water that reaches the surface joins the
//     surface level (level 0 of the store);
//  3. after the iteration: the tracer moves with the water through the
//     layers (soil/solute.h), leaves with the direct runoff, the pond's
//     overflow and the silting-up water, and decays by the sub-step length.
//
// The stores are the cell's own levels 0..NL (changed in place); everything
// else is plain values. Per-thread scratch: the caller keeps one
// SoluteCellStep and its tracer records per thread and refills them for each
// cell. Nothing here allocates or throws.
#pragma once

#include "soil/solute.h"

class SoilColumn;

// One tracer of the cell being computed.
struct SoluteTracerCell
{
    SoluteKind kind;            // evaporating flag and cap; the decay factor is set per sub-step
    double halfLifeDays = 0.0;  // > 0: radioactive
    double* store = nullptr;    // levels 0..NL of the cell (amounts or concentrations)
    double input = 0.0;         // concentration of the water input
    bool hasSilting = false;    // the silting-up water carries this tracer
    double silting = 0.0;       // its concentration
    double river = 0.0;         // concentration of the river water taken in
    double* aquifer = nullptr;  // the groundwater model's store of the cell (null: none)

    // results of the driver sub-step (reset by SolutesBeginCell)
    double direct = 0.0;     // direct runoff: amount, or flow-weighted concentration
    double interflow = 0.0;  // interflow: amount, or flow-weighted concentration
    // weights of the flow-weighted concentrations (evaporating tracers)
    double directWeight = 0.0, interflowWeight = 0.0;
    double directLast = 0.0, interflowLast = 0.0;  // of the last sub-step
    // balance of a tracer kept as an amount (concentration x mm)
    double inputAmount = 0.0;     // water input and silting-up water
    double riverAmount = 0.0;     // river infiltration and aquifer inflow
    double baseflowAmount = 0.0;  // left with the drainage of the groundwater layers
    double exfiltrationAmount = 0.0;
    double decayed = 0.0;
};

// The tracers of one cell, handed to the column by the module.
struct SoluteCellStep
{
    int count = 0;
    SoluteTracerCell* tracers = nullptr;  // [0 .. count - 1]
    bool groundwaterModel = false;
    double aquiferBelow = 0.0;  // aquifer thickness below the soil column, m (groundwater model)
    double pondBefore = 0.0;    // pond content before the sub-step's input, mm (set by the column)
};

// The water of the surface in one sub-step, as the tracers see it.
struct SoluteSurfaceWater
{
    double input = 0.0;            // W, mm reaching the ground
    double snowRunoff = 0.0;       // Wr, mm running off the snow cover
    double silting = 0.0;          // S, mm of the silting-up store
    bool pond = false;             // pond cell
    bool siltingIntoSoil = false;  // the silting-up water is water input (surface-storage mode)
};

// The surface after the iteration of a sub-step.
struct SoluteSurfaceResult
{
    double directflowMm = 0.0;   // direct runoff of the sub-step including the silting-up water, mm
    double siltingMm = 0.0;      // silting-up water in that direct runoff, mm
    double pondMm = 0.0;         // pond content left, mm (pond cells)
    double interflowRate = 0.0;  // interflow of the layers above the groundwater layer, m/s
};

// Clears the step results of every tracer.
void SolutesBeginCell(SoluteCellStep& s);

// Start of a sub-step of `dt` seconds: the decay factor of the sub-step and,
// with the groundwater model, the aquifer's concentration in the layers below
// the groundwater layer (tracers kept as concentrations).
void SolutesBeginSubStep(SoluteCellStep& s, const SoilColumn& c, double dt);

// The tracer of the water input into the surface level.
void SolutesWaterInput(SoluteCellStep& s, const SoluteSurfaceWater& w);

// After the iteration: transport through the layers, then the direct runoff
// (non-pond cells), the silting-up water and the pond's overflow.
void SolutesAfterIteration(SoluteCellStep& s, const SoilColumn& c, double dt, const SoluteSurfaceResult& r,
                           bool pond);

// End of the cell's step: the direct runoff and interflow of a tracer kept as
// a concentration become their flow-weighted means over the sub-steps (the
// last sub-step's values when no water left that way).
void SolutesEndCell(SoluteCellStep& s);
