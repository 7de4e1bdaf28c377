// The grids the soil model reads from other modules and from the grid list,
// looked up once at set-up (soil/unsatgrids.cpp) and borrowed for the run:
// the land use per vegetation layer, evapotranspiration, the surface, the
// snow model, the silting-up model, the glaciers and the response units.
// A grid a switch leaves out, or one the run does not hold, is null.
#pragma once

#include <vector>

struct SoilInputGrids
{
    // land-use layers 1 .. N
    std::vector<double**> landuseGrid, rootDepth, vegetationCover, leafAreaIndex, canopyResistance,
        interceptionResistance, roughnessLength;
    std::vector<double**> potTranspiration, realTranspiration;  // 0 .. N
    double** evaporationResistance = nullptr;
    double** albedo = nullptr;
    double** potEvaporation = nullptr;
    double** realEvaporation = nullptr;
    double** slopeAngle = nullptr;
    double** maxPondingStorage = nullptr;  // ponding, m (mm in the file)
    double** drainageDepth = nullptr;      // drainage
    double** drainageDistance = nullptr;
    double** clayDepth = nullptr;  // clay layer
    double** snowSolid = nullptr;
    double** flowTimes = nullptr;  // "flow_times", seconds to the subbasin outlet
    double** airTemperature = nullptr;
    int heatFluxLowerBoundary = 0;  // "HeatFlux_Lower_Boundary_Condition" exists
    double** irrigationCodes = nullptr;
    int etr2etpIndex = 0;  // store entry of "ETR2ETP"; negative: the grid existed before this module
    double** siltingUpGrid = nullptr;
    int siltingUpKind = 0;            // 1 "DirectRunoffSiltingUp", 2 "SurfStorSiltingUp"
    double** surfaceWater = nullptr;  // "SurfStorSiltingUp": the water standing on the surface, mm
    double** glacierFraction = nullptr;
    double** glacierFractionOld = nullptr;
    double** glacierMassBalance = nullptr;
    double** hydrologicUnits = nullptr;  // SpinUp on response units
    double** masterHydrologicUnits = nullptr;
};
