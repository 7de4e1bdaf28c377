// Hydrologic response units of the soil model during SpinUp
// (soil/unsatunits.cpp): the soil columns of the units' master cells are
// computed, and every other cell of a unit takes the state and the fluxes of
// its master after the column loop.
#pragma once

#include "kernel/gridbind.h"
#include "soil/unsatcontext.h"

class SoilGridRegistry;
class SoilSolutes;
struct UnsatGridHandles;
struct SoilInputGrids;

// What the copy reads of the model: the module's context (run set-up, log, grid
// store), its registry and grids, the borrowed grids, the tracers, the water
// input, and the levels of the soil and of the layered snow pack.
struct SoilUnitSources
{
    SoilModelContext context;
    SoilGridRegistry& registry;
    const UnsatGridHandles& grids;
    const SoilInputGrids& inputs;
    const SoilSolutes& solutes;
    double** waterInput;
    int soilLayers;         // NL
    int snowLevels;         // NS
    bool layeredSnow;       // the layered snow pack is on
    bool groundwaterModel;  // groundwater flow is switched on
};

class SoilUnitCopy
{
public:
    // After the column loop: every cell of a unit takes its master's grids and stacks.
    void CopyMasterStates(const SoilUnitSources& m);

private:
    // grids of other modules, bound at the first copy (the run is set up by then)
    bool bound_ = false;
    BoundGrid permafrostThawDepth_, etrToEtp_;
};
