// The layered snow pack of the soil model (soil/unsatsnow.cpp): the section
// "[LayeredSnowModel]", the snow-layer property table "[LayeredSnowProperties]",
// the levels of the snow stacks and the snow model's grids the pack reads
// and writes. The stacks themselves are the module's registered grids; the
// pack sets them up (from the storage files or as a pack without snow) and
// binds their handles, levels 0 .. NS above the soil of every cell.
#pragma once

#include <vector>

#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel/nodata.h"
#include "soil/snowcolumn.h"
#include "soil/unsatcfg.h"
#include "tables/soiltab.h"

struct HeatCellInput;  // heat inputs of one cell (soil/soilheat.h)
class modelobject;
class SoilGridRegistry;
class SoilCells;

// What the set-up of the pack works with: the module (its control-file
// reader, log, grid store and grid reader), the soil model's grids and
// computed cells, the heat settings, the soil surface and the read flag of
// the storage grids.
struct SnowPackSetUp
{
    modelobject& module;
    SoilGridRegistry& registry;
    const SoilCells& cells;
    const HeatTransferSettings& heat;
    double*** soilGeodetic;  // "geodetic_heads" of the soil, level 0 its surface
    int readFlag;            // 1 or 3: the stacks come from the storage files
};

// The handles of the pack's stacks and grids, by snow file (levels 0 .. NS).
using SnowPackHandles = BoundGrid[kSnowFileCount];

// What the column loop hands the pack for one cell.
struct SnowCellOfLoop
{
    const BoundGrid* handles = nullptr;  // the pack's stacks and grids (SnowPackHandles, borrowed)
    bool firstSubStep = false;           // the step's amounts are taken at the first driver sub-step
    double nodata = -9999.0;
    double soilTopTemperature = 0.0;       // layer 1 of the soil (0 without heat transfer)
    double* temperatureScratch = nullptr;  // NS + 2 values of the thread
    double* stepAmounts = nullptr;         // [0] the melt handed over, [1] the water input of the step
    double waterInput = 0.0;               // the cell's water input of the sub-step
};

class SoilSnowPack
{
public:
    // "[LayeredSnowModel]" (the pack is off without the section); when on,
    // its property table, the snow model's grids, the stacks and the handles
    // bound into `handles` (end of the soil model's set-up).
    void SetUp(const SnowPackSetUp& s, SnowPackHandles& handles);
    // First step with the pack and heat transfer on: the temperatures of the
    // snow levels between the soil (layer 1 of `soilTemperature`) and the air,
    // and the top level of each computed cell.
    void InitialLevelTemperatures(const SoilCells& cells, int rows, int columns,
                                  const SnowPackHandles& handles, const BoundGrid& soilTemperature,
                                  double** airTemperature, bool heatOn);

    // The section as read; its water-holding capacity replaces the default
    // only when the pack is on.
    void Configure(const LayeredSnowSettings& s);
    bool IsEnabled() const { return settings_.IsEnabled(); }
    const LayeredSnowSettings& Settings() const { return settings_; }
    // Water-holding capacity of the snow, 0.1 without the pack.
    double WaterHolding() const { return waterHolding_; }

    // The property table, records 0 .. N (record 0 holds the count and the levels).
    std::vector<soil_entry>& Properties() { return properties_; }
    const soil_entry* PropertyTable() const { return properties_.empty() ? nullptr : properties_.data(); }
    // The snow type every column uses (record 1).
    const soil_entry& SnowType() const { return properties_[1]; }
    // NS, the levels of the snow stacks (0 without the pack); record 0 keeps it too.
    void SetLevels(int ns);
    int Levels() const { return levels_; }
    // The pack has levels and a property table for the column step.
    bool HasLevels() const { return IsEnabled() && levels_ > 0 && !properties_.empty(); }

    // The first step builds the top index and the temperatures of the snow levels.
    void SetTemperaturesPending(bool pending) { temperaturesPending_ = pending; }
    bool TemperaturesPending() const { return temperaturesPending_; }

    // The snow model's grids (null when absent), looked up by `find(label)`;
    // the glacier ones are looked up for the store index only.
    template <class Find>
    void BindSnowModelGrids(Find&& find)
    {
        surfaceTemperature_ = find(label::kSurfaceTemperatureShort);
        find(label::kSurfaceTemperatureOnGlacier);
        energyBalance_ = find(label::kEnergyBalance);
        find(label::kEnergyBalanceOnGlacier);
        solid_ = find(label::kSnowStorageSolid);
        liquid_ = find(label::kSnowStorageLiquid);
        total_ = find(label::kSnowStorageTotal);
        melt_ = find(label::kMeltFromSnowcover);
    }
    // The snow model's storage total of a cell before the step (0 without one).
    double TotalBefore(int r, int c, double nodata) const
    {
        return total_ && !IsMissing(total_[r][c], nodata) ? total_[r][c] : 0.0;
    }
    // The heat inputs of the snow levels: the snow type, the level offset and
    // the snow model's energy balance and surface temperature.
    void FillHeatInput(int r, int c, HeatCellInput& h) const;
    // A cell's pack for the column step: its levels, snow type, percolation
    // settings and temperatures, and its share of the step's water.
    void FillCell(int r, int c, const SnowCellOfLoop& cell, const HeatTransferSettings& heat,
                  HeatCellInput* heatIn, SnowCellStep& snow) const;
    // The snow model's storages (solid, liquid, total; nodata without the grid).
    void StorageValues(int r, int c, double nodata, double& solid, double& liquid, double& total) const;
    // The snow model's storages follow the pack after a computed column step.
    void StoreStorages(int r, int c, const SnowStorageGrids& s) const;

private:
    // The set-up's stages: the section (returns its switch), the property
    // table, then the grids.
    int ReadSection(const SnowPackSetUp& s);
    void ReadProperties(const SnowPackSetUp& s);
    void SetUpGrids(const SnowPackSetUp& s, SnowPackHandles& handles);
    // The stacks from the storage files of the initial state, checked on the computed cells.
    void ReadLevelsFromStorage(const SnowPackSetUp& s);
    // The stacks of a pack without snow: levels stacked on the soil surface by
    // the first snow type's thicknesses, residual water contents.
    void CreateInitialLevels(const SnowPackSetUp& s);
    // The flux stack and grid of the pack, zero on the computed cells.
    void SetUpFluxStack(const SnowPackSetUp& s);
    const GridFileLine& File(int i) const { return settings_.files[static_cast<std::size_t>(i)]; }
    void RegisterStack(const SnowPackSetUp& s, int i, double*** stack) const;
    // Fills every level of a stack: active(row, column, levels) on the computed cells, nodata elsewhere.
    template <class Active>
    void FillStack(const SnowPackSetUp& s, double*** stack, Active&& active) const;

    LayeredSnowSettings settings_;        // "[LayeredSnowModel]"
    double waterHolding_ = 0.1;           // water-holding capacity of layered snow
    std::vector<soil_entry> properties_;  // "[LayeredSnowProperties]", records 0 .. N
    int levels_ = 0;                      // NS
    bool temperaturesPending_ = false;    // top index and snow temperatures at the first step
    double nodata_ = -9999.0;             // the model's: what a level without snow holds
    // the snow model's grids, borrowed
    double** surfaceTemperature_ = nullptr;  // "surftemp"
    double** energyBalance_ = nullptr;       // "EnergyBalance"
    double** solid_ = nullptr;               // "snowstorage_solid"
    double** liquid_ = nullptr;              // "snowstorage_liquid"
    double** total_ = nullptr;               // "snow_storage_total"
    double** melt_ = nullptr;                // "melt_from_snowcover"
};
