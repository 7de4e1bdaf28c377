// Upper boundary of the soil column, per soil sub-step: the water that
// reaches the ground (mm per sub-step) becomes the rate offered to the
// column, after a fixed part runs off on snow-covered cells, the pond and the
// silting-up surface store have served the transpiration demand, and
// macropores have taken their share directly into deeper layers. After the
// Picard iteration the water that did not infiltrate becomes infiltration
// excess and direct runoff, or stays in the pond.
//
// Rates in m/s, amounts in mm per sub-step; dt * 1000 turns a rate into mm
// per sub-step. Surface flux q0 < 0 is infiltration.
#pragma once

#include "soil/soilcolumn.h"

// Water on the surface of one sub-step before the iteration.
struct SurfaceWater
{
    double input = 0.0;           // W, mm
    double snowRunoff = 0.0;      // Wr, mm
    double silting = 0.0;         // S, mm
    double offered = 0.0;         // v, m/s: the rate offered to the column
    double snowRunoffRate = 0.0;  // m/s
    double macropore = 0.0;       // M, mm taken by macropores
};

// The silting-up term of one driver sub-step (of `subSteps` in the step),
// mm. "DirectRunoffSiltingUp" holds the silting-up runoff of the whole step:
// each driver sub-step takes its share. "SurfStorSiltingUp" holds the water
// standing on the surface now (surface routing rewrites it every sub-step):
// all of it is offered to the soil. `standing` is the water surface routing
// left on the surface after the last sub-step when the silting-up runoff is
// the term (0 in the first sub-step, whose standing water the silting-up
// model has already handed to the soil): it stays on the surface and runs on
// with the silting-up runoff of this sub-step.
double SiltingUpTermOfSubStep(SiltingMode mode, double gridValue, int subSteps, double standing);

// Takes transpiration demand of the vegetation layers (in layer order, only
// present layers) from a surface store: each layer takes min(store, its
// remaining demand) as real transpiration. Returns what is left in the store.
// demand[k] and served[k] are in mm, k = 1..layers.
double ServeTranspirationFromStore(double store, int layers, const char* present, double* demand,
                                   double* served);

// Macropore flow of a sub-step: with the offered rate above PMacroThresh, the
// flow min(MacroCapacity, v - PMacroThresh) fills the macropore layers (down
// to MacroDepth, capacity MacroCapacity * CapacityRedu^depth of the layer
// centre) from the deepest one up. Raises theta of those layers, writes the
// inflow per layer (m/s) into c.macroporeInflow, lowers `offered` by what
// entered and returns it in mm.
double MacroporeInfiltration(SoilColumn& c, const soil_entry& soil, double dt, double& offered);

// Infiltration excess, total infiltration and direct runoff of a sub-step
// after the iteration (mm), and the pond on pond cells.
struct SurfaceRunoff
{
    double excess = 0.0;        // E
    double infiltration = 0.0;  // through the surface
    double directflow = 0.0;
};
// pondStorage: the pond cell's "ponding_storage" as set before the
// iteration (null: no pond); maxPond its limit.
SurfaceRunoff SurfaceRunoffAfterIteration(const SurfaceWater& w, double q0, double surfaceExfiltration,
                                          double dt, SiltingMode silting, double* pondStorage,
                                          double maxPond);
