// The soil model's own grids and stacks as handles: bound once at set-up,
// written at the end of every step.
#include "soil/unsathandles.h"

#include "kernel/gridlabels.h"
#include "soil/unsatcontext.h"
#include "soil/unsatregistry.h"

// Resolves the soil model's labels to grid handles once and later walks those handles to pass each
// step's results on for output. Bind asks the registry for a grid by label and says with the
// second argument whether the run calls for it, so it has to follow the registration of the grids.
// WriteStep looks only at handles with a store index above 0, so a left-out grid drops out without
// its switch being tested again. The river and snow handles are written here but bound elsewhere;
// they join the output as soon as they hold an index.
void UnsatGridHandles::Bind(SoilGridRegistry& registry, const SoilModelContext& module,
                            const UnsatGridSwitches& on)
{
    UnsatGridHandles& g = *this;
    const bool heatOn = on.heat;
    g.theta = registry.Bind(label::kTheta, true);
    g.hydraulicHeads = registry.Bind(label::kHydraulicHeads, true);
    g.geodeticHeads = registry.Bind(label::kGeodeticHeads, true);
    g.qDown = registry.Bind(label::kQDown, true);
    // The stack depends on the heat switch alone, as do the thaw depth and the lower boundary
    // temperature below. The frozen-soil and heat-flux grids have switches of their own, because a
    // run with heat transfer can do without them.
    g.temperature = registry.Bind(label::kSoilTemperatureStack, heatOn);
    g.groundwaterLevel = registry.Bind(label::kGroundwaterLevel, true);
    g.groundwaterDistance = registry.Bind(label::kGroundwaterDistance, true);
    g.thetaInGroundwater = registry.Bind(label::kThetaInGroundwaterLevel, true);
    g.baseflow = registry.Bind(label::kBaseflow, true);
    g.directflow = registry.Bind(label::kDirectflow, true);
    g.interflow = registry.Bind(label::kInterflow, true);
    g.recharge = registry.Bind(label::kGroundwaterRecharge, true);
    g.percolation = registry.Bind(label::kPercolation, true);
    g.uprise = registry.Bind(label::kCapillaryUprise, true);
    g.macropore = registry.Bind(label::kMacroporeInfiltration, true);
    g.infiltrationExcess = registry.Bind(label::kInfiltrationExcess, true);
    g.totalInfiltration = registry.Bind(label::kTotalInfiltration, true);
    g.infiltrationSaturation = registry.Bind(label::kInfiltrationSaturation, true);
    g.rootZoneTheta = registry.Bind(label::kRootZoneTheta, true);
    g.profileWater = registry.Bind(label::kProfileWater, true);
    g.rootDepthMm = registry.Bind(label::kRootDepthMm, true);
    g.rootZoneSuction = registry.Bind(label::kRootZoneSuction, true);
    g.externalTable = registry.Bind(label::kExternalGroundwaterTable, true);
    g.externalBalance = registry.Bind(label::kExternalTableBalance, true);
    // the slope tangent of the grid list when it was read before this module's own
    g.tangensBeta = module.BindOptionalGrid(label::kTangensBeta);
    g.ponding = registry.Bind(label::kPondingStorage, on.ponding);
    // Flow and level share one switch because the set-up registers them together; binding one
    // without the other would break that pairing.
    g.drainageFlow = registry.Bind(label::kDrainageFlow, on.drainage);
    g.drainageLevel = registry.Bind(label::kDrainageLevel, on.drainage);
    g.subSteps = registry.Bind(label::kNumberOfSubsteps, on.dynamicSubSteps);
    g.thawDepth = registry.Bind(label::kThawDepthTMod, heatOn);
    g.frozenInGroundwater = registry.Bind(label::kFrozenSoilInGroundwater, on.frozenInGroundwater);
    g.lowerTemperature = registry.Bind(label::kLowerBoundaryTemperature, heatOn);
    g.lowerHeatFlux = registry.Bind(label::kLowerBoundaryHeatFlux, on.lowerHeatFlux);
    g.irrigation = registry.Bind(label::kIrrigationAmounts, on.irrigation);
    g.maxPumping = registry.Bind(label::kMaxPumping, on.irrigation);
}

void UnsatGridHandles::WriteStep(const SoilModelContext& module, bool heatGrids, bool layeredSnow) const
{
    // grids by their write codes, stacks written whole
    struct Output
    {
        // Points into this handle set, so the table copies no handle and is valid only during the
        // call.
        const BoundGrid* grid;
        // Chooses the output call: true sends the handle to WriteRegisteredGrid, false to
        // UpdateStatisticGrids.
        bool stack;
    };
    const UnsatGridHandles& g = *this;
    // The table's order is the order of the output calls. Being bound is not enough to be written:
    // totalInfiltration, rootZoneSuction and drainageLevel, for instance, have handles but no row
    // here, so a new output grid needs a row as well as a binding.
    const Output outputs[] = {{&g.rootZoneTheta, false},
                              {&g.profileWater, false},
                              {&g.rootDepthMm, false},
                              {&g.theta, true},
                              {&g.hydraulicHeads, true},
                              {&g.geodeticHeads, true},
                              {&g.qDown, true},
                              {&g.groundwaterDistance, false},
                              {&g.thetaInGroundwater, false},
                              {&g.recharge, false},
                              {&g.macropore, false},
                              {&g.subSteps, false},
                              {&g.uprise, false},
                              {&g.percolation, false},
                              {&g.groundwaterLevel, false},
                              {&g.infiltrationExcess, false},
                              {&g.infiltrationSaturation, false},
                              {&g.directflow, false},
                              {&g.interflow, false},
                              {&g.baseflow, false},
                              {&g.riverInfiltration, false},
                              {&g.riverExfiltration, false},
                              {&g.ponding, false},
                              {&g.drainageFlow, false}};
    for (const Output& o : outputs)
    {
        const int index = o.grid->index;
        // An empty handle has no positive index. Without method 3, for example, subSteps is
        // skipped here.
        if (index <= 0) continue;
        if (o.stack)
            module.WriteRegisteredGrid(index);
        else
            module.UpdateStatisticGrids(index);
    }
    if (heatGrids)
    {
        // Heat output passes two gates, the caller's flag for the step and the index, so the flag
        // may be set even if one of the two handles is empty.
        if (g.temperature.index > 0) module.WriteRegisteredGrid(g.temperature.index);
        if (g.thawDepth.index > 0) module.UpdateStatisticGrids(g.thawDepth.index);
    }
    if (layeredSnow)
        for (int i = 0; i < kSnowFileCount; ++i)
        {
            const int index = g.snow[i].index;
            if (index <= 0) continue;
            // One entry of the snow array is a plain grid and takes the per-cell call; the others
            // are stacks and are written whole.
            if (i == kSnowFileUpperIndex)
                module.UpdateStatisticGrids(index);
            else
                module.WriteRegisteredGrid(index);
        }
}
