// Soil temperatures of the soil model (soil/unsatheat.cpp): the freezing
// temperatures per soil type and the lower boundary grids the column step
// reads, the heat inputs of one cell, the linear first-step profile, and the
// pre-SpinUp that collects degree days from the air temperature and sets a
// permafrost-aware profile from them. The temperature stack itself is one of
// the model's registered grids.
#pragma once

#include <vector>

#include "kernel/commonsetup.h"
#include "kernel/memoryhandling.h"
#include "soil/unsatcontext.h"

class SoilCells;
struct UnsatGridHandles;
struct SoilInputGrids;
struct HeatTransferSettings;
struct HeatCellInput;  // heat inputs of one cell (soil/soilheat.h)

// What the soil temperatures read of the model: the module's context (run set-up,
// log, grid store), the computed cells, its grids, the borrowed grids, the
// section "[heat_transfer]" and the step date.
struct SoilHeatContext
{
    SoilModelContext context;
    const SoilCells& cells;
    const UnsatGridHandles& grids;
    const SoilInputGrids& inputs;
    const HeatTransferSettings& heat;
    int soilLayers;            // NL
    bool active;               // heat transfer runs in a switched-on model
    bool groundwaterModel;     // groundwater flow is switched on
    const StepDate& stepDate;  // of the step
};

class SoilTemperatures
{
public:
    // The set-up made the temperature stack without stored temperatures: the
    // first step builds the linear profile.
    void SetProfilePending() { profilePending_ = true; }
    bool ProfilePending() const { return profilePending_; }

    // Once per run: freezing temperatures per soil type, lower heat-flux grid.
    void PrepareStep(const SoilHeatContext& m);
    // The heat inputs of one cell at the step date.
    void FillCellInput(const SoilHeatContext& m, int r, int c, HeatCellInput& h) const;
    // First step without stored or pre-SpinUp temperatures: the linear profile.
    void InitialProfile(const SoilHeatContext& m);

    // Pre-SpinUp, every step: the daily and annual air temperature sums and,
    // at the day's end, the freezing and thawing degree days (1040 without
    // heat transfer).
    void CollectDegreeDays(const SoilHeatContext& m, int stepHour);
    // End of the pre-SpinUp: the soil temperatures from the degree days,
    // written with the degree-day grids, which are then released.
    void SetSpinUpProfile(const SoilHeatContext& m);
    // Frees the degree-day grids of the pre-SpinUp and empties their store entries.
    void ReleaseDegreeDayGrids(const SoilModelContext& module);

private:
    // freezing temperature per soil type and layer, the lower boundary grids
    std::vector<std::vector<double>> freezingTemperature_;
    double** lowerFlux_ = nullptr;         // "HeatFlux_Lower_Boundary_Condition" when read
    double** lowerTemperature_ = nullptr;  // "T_Lower_Boundary_Condition"
    bool profilePending_ = false;          // build the initial temperature profile at the first step
    // pre-SpinUp: "FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature",
    // "AnnualTemperature" (data, own arrays, store entries) and the step counters
    double** degreeDays_[4] = {};
    OwnedMatrix degreeDayOwned_[4];
    int degreeDayIndex_[4] = {};
    long daySteps_ = 0;
    long steps_ = 0;
};
