// Per-cell physics of interception: the storage capacity of a vegetation
// layer and one step of a layer's storage (fill, overflow, evaporation).
//
// Water amounts are mm per step. The functions are pure.
#pragma once

namespace intercept
{
// Storage capacity of a layer, mm: IntercepCap LAI when the land use has an
// IntercepCap of 0 or more, else LAI hmax (hmax in mm per unit of LAI).
double StorageCapacity(double intercepCap, double lai, double hmax);

// One layer in one step.
struct LayerStep
{
    double throughfall = 0;        // F: water passed to the layer below (or the ground)
    double storage = 0;            // S after the step
    double evaporation = 0;        // E: evaporated from the storage
    double transpiration = 0;      // potential transpiration left for the layer
    double transpirationUsed = 0;  // what the evaporation took from the potential transpiration
};

// The layer receives `input`: (1 - V) input falls through, V input fills the
// storage, and what exceeds the capacity falls through as well. The storage
// then evaporates:
// - methods 1 and 11: up to the potential transpiration T, which loses what
//   evaporates;
// - methods 2 and 12: up to the potential interception evaporation Ei; T
//   loses as much as evaporates, down to 0;
// - any other method: nothing.
LayerStep InterceptLayer(double input, double cover, double capacity, double storage, double potTranspiration,
                         double potInterception, int method);

// A solute in the storage of one layer (one-layer cells). A tracer that
// evaporates with the water is held as a concentration (evaporation
// concentrates it), any other as a mass per unit area.
struct TracerParameters
{
    bool evaporating = false;
    double decayFactor = 1.0;  // per step; 1 for a stable tracer
    double maxConcentration = 0.0;
};
struct TracerStep
{
    double stored = 0;   // concentration or mass in the storage after the step
    double outflow = 0;  // concentration of the throughfall
};
// The tracer's share of InterceptLayer: decay of the stored amount, the
// input concentration cIn carried into the storage and the throughfall, and
// the storage overflow carrying stored tracer out (a mass limited by the
// overflow times the maximum concentration). `storage` is the layer's storage
// before the step.
TracerStep TraceLayer(const TracerParameters& tracer, double stored, double cIn, double input, double cover,
                      double capacity, double storage);
}  // namespace intercept
