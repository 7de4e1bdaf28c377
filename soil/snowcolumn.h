// Layered snow pack on top of the soil column. The pack of a cell is a fixed
// number NS of snow levels (level 1 on top, level NS directly on the soil)
// kept in stacks of levels 0..NS; level 0 holds the totals. In the working
// column of a cell, level l sits at index k = l - NS, so the bottom level is
// at index 0 and the top one at 1 - NS.
//
// A level carries solid water (swes, mm) and liquid water (swel, mm) in a
// thickness d (m); its water content theta = (swes + swel) / (1000 d) is the
// snow's density relative to water. The liquid-water fraction L of a level
// comes from the heat scheme of the column: SnowPercolation splits each
// level's water by L (melt and refreezing), holds back at most the water-
// holding capacity times the solid water as liquid, lets the rest run out at
// the bottom of the pack, compacts light levels and merges thin ones.
//
// Everything here is per cell: free functions on one cell's stack levels and
// column arrays, no module state.
#pragma once

#include <array>
#include <string>

#include "soil/soilcolumn.h"
#include "soil/unsatcfg.h"
#include "tables/soiltab.h"

// The stacks and the grid of "[LayeredSnowModel]", in file order.
enum LayeredSnowFiles
{
    kSnowFileSwes,         // "SnowWaterEquivalentSolid"
    kSnowFileSwel,         // "SnowWaterEquivalentLiquid"
    kSnowFileTemperature,  // "Temperature_Stack_Snow"
    kSnowFileTheta,        // "theta_Snow"
    kSnowFileHydraulic,    // "hydraulic_heads_Snow"
    kSnowFileGeodetic,     // "geodetic_height_Snow"
    kSnowFileFlux,         // "q_down_Snow"
    kSnowFileThickness,    // "SnowLayerThickness"
    kSnowFileDensity,      // "SnowDensity"
    kSnowFileUpperIndex,   // "upperIndexSnow" (a plain grid)
    kSnowFileCount
};

extern const char* const kLayeredSnowNameDescriptions[kSnowFileCount];
extern const char* const kLayeredSnowCodeDescriptions[kSnowFileCount];
extern const char* const kLayeredSnowLabels[kSnowFileCount];

// Everything "[LayeredSnowModel]" sets (defaults when the section is absent).
struct LayeredSnowSettings
{
    int active = 0;                     // above 0: layered snow on
    int method = 0;                     // read, no further effect
    double maxDensity[2] = {0.0, 0.0};  // read, no further effect
    double freshSnowOffset = 0.0;       // dTOffsetFreshSnow, K, handed to the snow model
    double drainageDensity = 0.0;       // dDrainageDensitiySnow
    double waterHoldingCapacity = 0.1;  // dWaterHoldingCapacity, liquid per solid water
    double seEffectiveness = 0.0;       // dSEeffectiveness (snow levels)
    double seEffectivenessSoil = 0.0;   // dSEeffectivenessSoil (soil layers)
    std::array<GridFileLine, kSnowFileCount> files;

    // The layered snow model takes part only for a switch above 0; unlike a
    // module's flow control (on for every value but 0), -1 leaves it off.
    bool IsEnabled() const { return active > 0; }
};

// Values of the percolation through the pack.
struct SnowPercolationParameters
{
    const soil_entry* properties = nullptr;  // snow type 1 (levels 1..NS): thickness, theta_sat,
                                             // DryDensity (kg/m3), the freezing curve of the heat scheme
    double waterHoldingCapacity = 0.1;       // liquid water held per solid water
    double cIce0 = 2090.0;                   // dTModCIce0, J/kg/K
    double cWater = 4187.0;                  // dTModCWater, J/kg/K
};

// One cell's snow levels as the percolation sees them, all indexed by level
// l = 0..NS (level 0 unused here). The column arrays are passed so that
// element l is column index l - NS (see SnowLevelsOfColumn).
struct SnowLevelArrays
{
    int levels = 0;             // NS
    double* swes = nullptr;     // solid water, mm
    double* swel = nullptr;     // liquid water, mm
    double* density = nullptr;  // relative to water; -9999 for an empty level
    double* theta = nullptr;    // water content (relative density); -9999 for an empty level
    double* thetaSat = nullptr;
    double* d = nullptr;            // thickness, m; -9999 for an empty level
    double* liquid = nullptr;       // liquid-water fraction L
    double* temperature = nullptr;  // degC; -9999 for an empty level
    // what an emptied level takes (the model's nodata value; any value at or
    // below -9999 is read as an empty level)
    double empty = -9999.0;
};

// The column arrays of a working column as level-indexed arrays (theta,
// theta_sat, d and L of the column; the stack levels and a temperature array
// of levels 0..NS are the caller's).
SnowLevelArrays SnowLevelsOfColumn(SoilColumn& c, double* swes, double* swel, double* density,
                                   double* temperature);

// Percolation of one pack (levels 1..NS): new solid and liquid water from L,
// liquid water above the holding capacity and the pore room, and all water of
// a level whose solid water falls to 0.05 mm or less, run out at the bottom;
// light levels are compacted, thin ones merged; each level's temperature is
// set to the one at which the heat scheme's liquid fraction gives its new
// liquid share (kept where that share is 0 or 1). Returns the outflow, mm.
double SnowPercolation(const SnowLevelArrays& a, const SnowPercolationParameters& p);

// Top index of the column: -(c + 1) when the bottom level holds solid water
// and c levels above it do too without a gap (c <= NS - 1); 0 without snow.
int SnowTopIndex(const double* swes, int levels);

// Puts the pack's outflow (mm) into soil layers 1 and 2 up to their
// saturation ((theta_s - theta) d 1000 mm each); returns the rest.
double SnowOutflowIntoSoil(SoilColumn& c, double outflow);

// One cell's stacks and grids of the layered pack (borrowed, levels 0..NS).
struct SnowCellState
{
    int levels = 0;  // NS
    double* swes = nullptr;
    double* swel = nullptr;
    double* temperature = nullptr;  // "Temperature_Stack_Snow"
    double* theta = nullptr;        // "theta_Snow"
    double* head = nullptr;         // "hydraulic_heads_Snow"
    double* elevation = nullptr;    // "geodetic_height_Snow" (level NS: the soil surface)
    double* flux = nullptr;         // "q_down_Snow"
    double* thickness = nullptr;    // "SnowLayerThickness"
    double* density = nullptr;      // "SnowDensity"
    double* upperIndex = nullptr;   // "upperIndexSnow"
    // what a level without snow takes in the stacks: the model's nodata value,
    // so that the stacks hold the nodata value their headers declare (any
    // value at or below -9999 is read as a level without snow)
    double empty = -9999.0;
};

// Loads the pack into the column at the start of the step: the property
// thickness, theta_s, theta_r, Ks and hydraulic tables of every level (the
// snow levels take part in the Picard iteration), the level stacks, and, for
// levels with solid water, density, thickness, water content and temperature
// (missing values completed; empty levels get the state's `empty`). Sets the top index and
// "upperIndexSnow"; `temperature` (levels 0..NS) receives the temperatures.
void LoadSnowLevels(SoilColumn& c, SnowCellState& s, const soil_entry& properties, double* temperature);

// Bookkeeping after a percolation: totals of level 0 to 0, top index and
// "upperIndexSnow" = NS + top + 1, elevations of the levels.
void AfterSnowPercolation(SoilColumn& c, SnowCellState& s);

// Elevations of the lower boundaries of the snow levels top + 1..0 from their
// thicknesses, upward from the soil surface z[0] (the levels' thicknesses
// follow the snow's density, not the property thickness).
void SnowLevelElevations(SoilColumn& c);

// The snow module's storages of a cell after the step.
struct SnowStorageGrids
{
    double solid = 0.0;   // "snowstorage_solid"
    double liquid = 0.0;  // "snowstorage_liquid"
    double total = 0.0;   // "snow_storage_total"
    double melt = 0.0;    // "melt_from_snowcover"
};

// Writes the levels back at the end of the step (water content, heads, flux,
// temperature of levels 1..NS), the totals of level 0 and "upperIndexSnow"
// (the top level with solid water, NS + 1 without), and returns the snow
// module's storages: the melt is what the total before the step lost.
SnowStorageGrids StoreSnowLevels(const SoilColumn& c, SnowCellState& s, const double* temperature,
                                 double totalBefore);

// The layered pack of one cell through one soil step. Its levels are layers
// of the column (c.top < 0): the water input enters the top level through the
// upper boundary of the Picard iteration, and water moves between the levels
// and into the soil by the same fluxes as in the soil. Before and after each
// iteration the pack percolates; the outflow before the iteration goes into
// soil layers 1 and 2, what does not fit there (and the outflow after the
// iteration) being the pack's surplus.
struct SnowCellStep
{
    SnowCellState state;
    SnowPercolationParameters percolation;
    const soil_entry* properties = nullptr;  // snow type 1
    double* temperature = nullptr;           // scratch of levels 0..NS + 1 (NS + 1: soil layer 1)
    double handedOver = 0.0;   // melt water handed over by the snow model (level 0), mm per step
    double rain = 0.0;         // rain reaching the pack after interception, mm per step
    double totalBefore = 0.0;  // "snow_storage_total" before the step, mm
    // during the step
    int top = 0;              // top index of the pack (0: no pack)
    double waterInput = 0.0;  // water input of the step: melt handed over by the snow model + rain, mm
    double surplus = 0.0;     // outflow that did not fit into the soil, mm
    double rest = 0.0;        // that outflow of the current sub-step, mm
    double outflowSum = 0.0;  // outflow of the sub-steps with water entering the soil, mm
    double runoffSum = 0.0;   // snow runoff of the sub-steps, mm
    double intoSoil = 0.0;    // outflow put into soil layers 1 and 2, mm
    // after the step
    SnowStorageGrids storages;
    double waterInputAfter = 0.0;  // the water input grid after the step, mm
};

// Start of the step: loads the levels; the water input of the step is the
// liquid water the snow model handed over plus the rain after interception.
void BeginSnowStep(SoilColumn& c, SnowCellStep& s);
// Before the iteration of a sub-step: the pack percolates and its outflow
// goes into the soil.
void SnowBeforeIteration(SoilColumn& c, SnowCellStep& s);
// The water that flowed into or out of the snow levels in the iteration is
// liquid (the ice does not move, and water does not freeze without the heat
// scheme): each level's liquid share is set so that it keeps the solid water
// of the last percolation (at most the water it holds).
void SnowWaterOfTheFlowIsLiquid(SoilColumn& c, const SnowCellState& s);
// After the iteration: the liquid share of the flow's water (above), the second percolation (its whole
// outflow joins the surplus, whatever room the soil has left), the sums of the sub-step; surfaceFlux
// is q at the soil surface.
void SnowAfterIteration(SoilColumn& c, SnowCellStep& s, double surfaceFlux, double snowRunoffMm);
// End of the step: levels written back, the snow model's storages and the
// water input grid of the cell.
void EndSnowStep(const SoilColumn& c, SnowCellStep& s);
