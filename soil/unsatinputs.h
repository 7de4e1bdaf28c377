// The grids the soil model reads from other modules and from the grid list,
// looked up once at set-up (soil/unsatinputs.cpp) and borrowed for the run:
// the land use per vegetation layer, evapotranspiration, the surface, the
// snow model, the silting-up model, the glaciers and the response units.
// A grid a switch leaves out, or one the run does not hold, is null.
#pragma once

#include <vector>

class SoilModelContext;
class SoilGridRegistry;
class SoilCells;
class SoilGroundwaterLink;

// The switches of the soil model that decide which grids it borrows.
struct SoilInputSwitches
{
    int landuseLayers = 1;    // vegetation layers N
    bool ponding = false;     // "[unsatzon_model]" ponding on
    bool drainage = false;    // drainage on
    bool clay = false;        // clay layer on
    bool heat = false;        // heat transfer on
    bool irrigation = false;  // an irrigation table is given
};

struct SoilInputGrids
{
    // Looks up every grid the switches call for (noted in the registry); a
    // required one that the store does not hold stops the set-up (the
    // store's error, code 33). Also binds the cells' soil types and the
    // groundwater model's first-layer grids when present. The maximum
    // ponding storage is turned from mm into m on the cells of a zone.
    void LookUp(const SoilModelContext& module, SoilGridRegistry& registry, const SoilInputSwitches& on,
                SoilCells& cells, SoilGroundwaterLink& groundwater);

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
