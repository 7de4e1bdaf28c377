// Land-use parameter grids: the seasonal vegetation parameters of every
// vegetation layer (root depth, vegetation coverage, leaf area index, canopy
// and interception resistances, roughness length), the vegetation period of
// the balance, the single grids of albedo and soil-evaporation resistance,
// and the temperature sums of dynamic phenology: land uses of the methods
// "DynamicPhenology_1" to "_4" move the start of vegetation of each cell
// with its temperature history.
//
// `LanduseParameters` keeps these grids and their phenology state between
// the steps. The configuration owns it and the grid store: the set-up and
// the updates take the configuration for its land-use table and layers, its
// geometry and the store in which the grids are found or registered. The
// process modules read the grids from the store, not from here.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/commonsetup.h"

class defaultini;

// A grid of the grid store that the configuration keeps: its entry and data.
struct GridRef
{
    int index = 0;
    double** data = nullptr;
};

// The land-use parameter grids, per vegetation layer [1] .. [L] ([0] unused),
// and the grids of dynamic phenology.
struct LanduseParameterGrids
{
    int layers = 0;                               // L, 0 before the set-up made the grids
    GridRef albedo;                               // "albedo" (layer 1's land use)
    GridRef evaporationResistance;                // "SurfaceEvaporationResistance" (layer 1's land use)
    std::vector<GridRef> rootDepth;               // "root_depth<j>"
    std::vector<GridRef> vegetationCover;         // "vegetation_coverage_degree<j>"
    std::vector<GridRef> leafAreaIndex;           // "leaf_area_index<j>"
    std::vector<GridRef> canopyResistance;        // "SurfaceCanopyResistance<j>"
    std::vector<GridRef> interceptionResistance;  // "SurfaceIntercepResistance<j>"
    std::vector<GridRef> roughnessLength;         // "RoughnessLength<j>"
    std::vector<GridRef> vegetationStart;         // "VegetationStart<j>"
    std::vector<GridRef> vegetationStop;          // "VegetationStop<j>"
    std::vector<GridRef> vegetationDuration;      // "VegetationDuration<j>"

    // dynamic phenology
    bool dynamicPhenology = false;             // a land use has method 3 .. 6
    bool cellFixPoints = false;                // a land use has method 5 or 6: per-cell fix-point lists
    int fixPointLevels = 0;                    // largest fix-point count of the land-use table
    GridRef temperatureAverage;                // "TemperatureAVG": the day's mean temperature so far
    GridRef leafFallDay;                       // "StartDayOfLeaveFall"
    GridRef movingAverage7;                    // "TemperatureMOVAVG7": mean of the last seven days
    double*** movingAverage7Levels = nullptr;  // [row][col][0 cold-day counter, 1..7 daily means]
    int movingAverageDays = 0;                 // days in the seven-day mean, 0 .. 7
    std::vector<GridRef> forcingSum;           // "SumOfForcingUnits<j>"
    std::vector<GridRef> startDay;             // "Pheno_start<j>"
    std::vector<GridRef> chillingSum;          // "SumOfChillingUnits<j>"
    std::vector<GridRef> forcingThreshold;     // "FStar_ForcingThreshold<j>"
    std::vector<GridRef> multipleStartTimes;   // "MultipleStartTimes<j>" (stacks, level data only)
    // the same grids as arrays by layer, referenced by the land-use entries
    std::vector<double**> forcingSumLayers;
    std::vector<double**> startDayLayers;
    std::vector<double**> forcingThresholdLayers;
    std::vector<double***> fixPointStacks;
    int endStackIndex = 0;         // store entry of "MultipleStartTimes1", written once more at release
    int temperatureIndex = 0;      // "temperature", looked up at the first update
    int rootZoneSuctionIndex = 0;  // "MeanThetaInRootZone" (a suction, m), optional
    bool inputsLookedUp = false;
};

// The soil stores of torvi-topmodel that follow the roots at the day end
// ("soil_storage_old", "saturated_soil_partition", "inaktive_field_capacity",
// "inaktive_soil_moisture"); with any of them null no cell is updated.
struct TopmodelRootZoneStores
{
    double** soilStorageOld = nullptr;
    double** saturatedSoilPartition = nullptr;
    double** inactiveFieldCapacity = nullptr;
    double** inactiveSoilMoisture = nullptr;
    bool Complete() const
    {
        return soilStorageOld && saturatedSoilPartition && inactiveFieldCapacity && inactiveSoilMoisture;
    }
};

class LanduseParameters
{
public:
    // Set-up: finds or registers the grids of `layerCount` vegetation layers
    // and gives every cell its parameters at the run's start date. Nothing
    // without land-use layers or table.
    void Make(defaultini& config, int layerCount);
    // torvi-richards, every step after the periodic grids: the day's mean
    // temperature of dynamic phenology; at the step that ends a day the
    // phenology and the parameters whose table bit is set; every step the
    // count of the vegetation period. Throws 33 (no "temperature" grid with
    // dynamic phenology) and the interpolation errors 150 .. 154.
    void Update(defaultini& config, const StepDate& date, double stepMinutes);
    // torvi-topmodel, in the same place: every parameter from the table, and
    // the soil water moved between the active and the inactive storage when
    // the roots deepen or withdraw.
    void UpdateWithSoilStorage(defaultini& config, const StepDate& date, double stepMinutes,
                               const TopmodelRootZoneStores& stores);
    // One day of dynamic phenology (day of year, number of layers).
    void AdvancePhenology(defaultini& config, int dayOfYear, int layerCount);

    // The vegetation layers L (0 before the set-up).
    int Layers() const { return grids_.layers; }
    // The root-depth grid of layer `layer` (1 .. L); null when there is none.
    double** RootDepth(int layer) const
    {
        const std::size_t k = static_cast<std::size_t>(layer);
        return layer >= 1 && k < grids_.rootDepth.size() ? grids_.rootDepth[k].data : nullptr;
    }
    // The end of the run: the grids are forgotten and the state handed back
    // (the per-cell fix points are written once more for a later run).
    LanduseParameterGrids Release();

private:
    LanduseParameterGrids grids_;
};
