// Unsaturated zone (`unsatzonmodellklasse`): soil water movement per cell by
// the Richards equation with sub-steps, soil heat and permafrost, layered
// snow, macropores, ponding, and direct runoff, interflow and baseflow per
// subbasin; section "[unsatzon_model]".
//
// This build contains the module's interface only: switched off (flow
// control parameter 0) it does nothing, hands out no arrays and keeps the
// configuration's zone set (which the driver then hands to irrigation,
// groundwater and routing); switched on it stops the run (code
// kModuleNotBuiltCode, kernel/unbuilt.h).
#pragma once

#include <string>

#include "kernel/teilmod.h"

struct irrigation_entry;  // irrigation table record (parameter tables)
struct riverflow_table;   // per-zone river record, created here when groundwater flow is on

class unsatzonmodellklasse : public teilmodellklasse
{
public:
    // Errors are stored in *errorOut (103 for anything that is not an
    // integer code) and thrown.
    unsatzonmodellklasse(int* errorOut, const CommonSetup& setup, irrigation_entry* irrigationTable,
                         const std::string& section, int subStepCount);

    // With irrigation on: the grid "Max_Pumping" per cell.
    virtual void ComputeMaxPumping();
    virtual void SelectWaterInput(bool interceptionFirst);
    virtual bool IsHeatTransferActive() const { return false; }
    virtual bool IsLayeredSnowActive() const { return false; }
    // Snow-layer property table (records of the soil table type); null without layered snow.
    virtual soil_entry* GetLayeredSnowProperties() const { return nullptr; }
    virtual double GetFreshSnowTemperatureOffset() const { return 0.0; }
    // Second-phase set-up once every module exists.
    // Per-subbasin baseflow ([tracer][subbasin]) and the recession constants
    // of direct runoff and interflow (minutes); null when inactive.
    virtual double** GetQBb() const { return nullptr; }
    virtual double* GetKelsqd() const { return nullptr; }
    virtual double* GetKelsqi() const { return nullptr; }
    // Storage content file name; null when inactive.
    virtual const char* GetStorageFileName() const
    {
        return IsActive() && !storageFileName.empty() ? storageFileName.c_str() : nullptr;
    }
    // Surface routing takes over the flow-time translation of direct runoff and interflow.
    virtual void SetSurfaceRoutingActive(int active)
    {
        surfaceRoutingActive = static_cast<unsigned char>(active);
    }
    // Per-subbasin total runoff ([tracer][subbasin]); null when inactive.
    virtual double** GetQg() const { return nullptr; }
    // Null when inactive or without the groundwater model.
    virtual riverflow_table* GetRiverflowTable() const { return nullptr; }
    // Moves each cell's groundwater level to the external groundwater table.
    virtual void ApplyExternalGroundwaterTable(int externalTimeStep);
    // Date, progress line and start of the step's statistics.
    virtual void BeginStep(int stepHour, int stepDay, int stepMonth, int stepYear);
    // One sub-step of the soil columns.
    void RunStep(int stepHour, int stepDay, int stepMonth, int stepYear) override;
    // Runoff components per subbasin into the total runoff array.
    virtual void SubbasinRunoff(int stepHour, int stepDay, int stepMonth, int stepYear);
    // Degree-day grids of the pre-SpinUp of soil temperatures.
    virtual void PreSpinUpDegreeDays(int stepHour, int stepDay, int stepMonth, int stepYear);
    // Soil temperatures from the degree-day grids.
    virtual void SetSpinUpSoilTemperatures();
    // Writes the final states (creates the storage content file when
    // `storageFileExists` is false, appends otherwise), frees tracers and
    // memory, then the base release.
    virtual void FinishRun(bool storageFileExists);

    irrigation_entry* irrigationTable = nullptr;  // borrowed
    int storageReadFlag = 0;                      // whether states are read from the storage content file
    int groundwaterActive = 0;                    // set by the driver: groundwater flow is switched on
    std::string storageFileName;
    unsigned char surfaceRoutingActive = 0;
    bool interceptionFirst = false;
};
