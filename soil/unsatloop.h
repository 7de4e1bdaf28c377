// The soil model's column loop (soil/unsatloop.cpp): the column settings
// made from the sections, what the loop keeps for the run (the columns of
// every thread, the column settings, the dump control, the water input and
// the layered pack's step amounts) and the working record of one loop,
// whose stages read a cell's state from the module's grids and put its
// results back.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kernel/lateralloop.h"
#include "soil/columndump.h"
#include "soil/snowcolumn.h"
#include "soil/soilcolumn.h"
#include "soil/unsatcfg.h"

struct UnsatGridHandles;
struct DumpOptions;
class DiagnosticsLog;

// What the column settings take from the run rather than from a section.
struct ColumnRunFacts
{
    double intervalMinutes = 60.0;  // time interval of the module, min
    int driverSubSteps = 1;         // "[soil_surface_groundwater_substeps]"
    double cellSize = 1000.0;       // m
    bool groundwaterModel = false;  // groundwater flow is switched on
    int processNumber = 0;          // names the iteration log "modell_<n>.log"
};

// The settings of the soil column from the soil model's sections, every
// field in this one place: "[unsatzon_model]" (method, shortest dynamic
// sub-step, clay conductivity, surface water interaction), "[unsatzon_tuning]"
// (tolerance, iteration limit), "[permafrost]" (reduced conductivity, applied
// where the thaw-depth grid was kept), "[LayeredSnowModel]" (ice
// effectiveness of soil and snow, snow drainage density) and "[lake_model]"
// (lake control). The dump control and the step date are set per run and step.
ColumnSettings ColumnSettingsFrom(const UnsatModelSettings& model, const SoilTuning& tuning,
                                  const PermafrostSettings& permafrost,
                                  const LayeredSnowSettings& layeredSnow, int lakeControl,
                                  const ColumnRunFacts& run);

// Per-thread scratch of the column loop, made once per thread.
struct ColumnLoopScratch
{
    std::vector<VegetationLayer> vegetation;  // land-use layers 0 .. L
    std::vector<double> transpiration;        // land-use layers 0 .. L
    std::vector<double> dump;                 // transpiration and land-use values
    std::vector<double> snow;                 // snow level temperatures 0 .. NS + 1
};

// What every cell of one column loop shares: the module's grids through
// their handles, bound at set-up, and the values of the driver sub-step.
struct ColumnLoopStep
{
    const UnsatGridHandles* grids = nullptr;  // the module's grids (borrowed)
    double** permafrostThawDepth = nullptr;   // kept by "[permafrost]" (null: no reduction)
    bool layered = false;                     // the layered snow pack (levels 0..NS per cell)
    bool heat = false;                        // heat transfer: temperatures, thaw depth, frozen aquifer
    int nVeg = 0;
    int landuses = 0;
    double nd = 0.0;
    int count = 1;              // driver sub-steps of the step
    bool firstSubStep = false;  // the step's amounts of the pack are taken at the first

    // The module's grids (the pack's with `layeredPack`, the heat grids with `heatOn`).
    void Bind(const UnsatGridHandles& own, double** thawDepthOfPermafrost, bool layeredPack, bool heatOn);
    // "Soil_Temperature_Stack" with heat transfer, else null.
    double*** Temperature() const;
    // A cell's soil state as the column step reads and changes it.
    void LoadState(int r, int c, std::vector<double>& transpiration, ColumnCellState& st) const;
    // A cell's results into the module's grids (the heat ones when the column
    // was computed with heat, the frozen share with the groundwater model).
    void StoreOutputs(int r, int c, const ColumnCellOutput& out, bool heatComputed,
                      bool groundwaterModel) const;
};

// What the column loop keeps for the run.
class ColumnLoopState
{
public:
    // Once per run: the columns of `snowLevels` snow and `soilLayers` soil
    // levels, the settings and the dump control.
    void Prepare(int snowLevels, int soilLayers, int landuseLayers, const ColumnSettings& settings,
                 const DumpOptions& dumpOptions, int processNumber, DiagnosticsLog* log);
    // Date of the step (columns and dump).
    void SetStepDate(const StepDate& date);
    // A new step: the driver sub-steps count from 0.
    void BeginStep() { driverSubStep_ = 0; }
    // A new sub-step: counted, and (with the layered pack) room for the
    // pack's step amounts of every cell.
    void BeginSubStep(ColumnLoopStep& g, int nrows, int ncols);
    // The stores of the statistics are taken after the step's last sub-step.
    bool LastSubStep() const;
    const ColumnSettings& Settings() const { return settings_; }
    SoilColumn& ColumnOfThisThread() { return pool_->ForThisThread(); }
    ColumnLoopScratch& ScratchOfThisThread() { return scratch_.Local(); }
    // The water reaching the soil (bound once at the first step).
    double** WaterInput() const { return waterInput_; }
    void SetWaterInput(double** grid) { waterInput_ = grid; }
    // The layered pack's amounts of a cell for the step: [0] the melt the
    // snow model handed over, [1] the water input (taken at the first sub-step).
    double* LayeredStepInput(int r, int c, int ncols)
    {
        return &layeredInput_[2 * (static_cast<std::size_t>(r) * (static_cast<std::size_t>(ncols) + 1) +
                                   static_cast<std::size_t>(c))];
    }
    // One line in the iteration log for a step whose sub-steps were repeated in halves.
    void LogHalvedSubSteps(long halved, long unconverged, const StepDate& stepDate,
                           DiagnosticsLog& log) const;

private:
    std::unique_ptr<SoilColumnPool> pool_;
    ColumnSettings settings_;
    PerThreadScratch<ColumnLoopScratch> scratch_;
    ColumnDumpControl dump_;  // dump mode of the columns and its shared counter
    double** waterInput_ = nullptr;
    // With the layered pack, per cell: the melt water the snow model handed
    // over (level 0 of the liquid stack) and the water input grid (the rain
    // after interception), both taken at the step's first driver sub-step, so
    // that every sub-step gets its share of the same step amounts.
    std::vector<double> layeredInput_;
    int driverSubStep_ = 0;  // driver sub-steps begun in this step
};
