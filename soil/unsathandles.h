// The soil model's own grids and stacks as handles (soil/unsathandles.cpp).
#pragma once

#include "kernel/gridbind.h"
#include "soil/snowcolumn.h"

class SoilModelContext;
class SoilGridRegistry;

// The switches that call for the grids a switch can leave out.
struct UnsatGridSwitches
{
    bool heat = false;                 // heat transfer
    bool ponding = false;              // a ponding grid was read
    bool drainage = false;             // drainage grids were read
    bool dynamicSubSteps = false;      // method 3
    bool frozenInGroundwater = false;  // heat transfer with the aquifer's conductivities
    bool lowerHeatFlux = false;        // heat transfer with a lower heat-flux grid
    bool irrigation = false;           // an irrigation table
};

// The module's grids and stacks, bound once at set-up (soil/unsathandles.cpp):
// the steps read and write them through these handles, never by label. A
// grid that a switch leaves out (ponding, drainage, heat transfer,
// irrigation, the dynamic sub-step method, the groundwater model, the
// layered snow pack) is an empty handle; one that the switches call for and
// the store does not hold stops the set-up (code 33).
struct UnsatGridHandles
{
    // stacks, levels 0 .. NL
    BoundGrid theta, hydraulicHeads, geodeticHeads, qDown;
    BoundGrid temperature;  // heat transfer
    // per cell
    BoundGrid groundwaterLevel, groundwaterDistance, thetaInGroundwater, baseflow;
    BoundGrid directflow, interflow, recharge, percolation, uprise, macropore, infiltrationExcess,
        infiltrationSaturation, totalInfiltration;
    BoundGrid rootZoneTheta, profileWater, rootDepthMm, rootZoneSuction, tangensBeta;
    BoundGrid externalTable, externalBalance;
    BoundGrid ponding;                               // ponding
    BoundGrid drainageFlow, drainageLevel;           // drainage
    BoundGrid subSteps;                              // dynamic sub-steps
    BoundGrid thawDepth, frozenInGroundwater;        // heat transfer (the latter with aquifer grids)
    BoundGrid lowerTemperature, lowerHeatFlux;       // heat transfer (the flux when read)
    BoundGrid irrigation, maxPumping;                // irrigation
    BoundGrid riverInfiltration, riverExfiltration;  // groundwater model, bound when it links in
    BoundGrid snow[kSnowFileCount];                  // layered snow pack, levels 0 .. NS

    // The handles of the registered grids (the layered pack's and the river
    // grids are bound when those are set up); `tangensBeta` is the slope
    // tangent of the grid list when it was read before the module's own.
    void Bind(SoilGridRegistry& registry, const SoilModelContext& module, const UnsatGridSwitches& on);
    // End of step: grids by their write codes, stacks whole (the heat grids
    // with `heatGrids`, the pack's with `layeredSnow`).
    void WriteStep(const SoilModelContext& module, bool heatGrids, bool layeredSnow) const;
};
