// Snow and glacier model (`schneemodellklasse`): snow accumulation and melt,
// snow redistribution, glaciers with firn and ice, and permafrost thaw;
// sections "[snow_model]", "[ice_firn]" and "[permafrost]".
//
// This build contains the module's interface only: switched off (flow
// control parameter 0) it does nothing and hands out no grids; switched on
// it stops the run (code kModuleNotBuiltCode, kernel/unbuilt.h).
#pragma once

#include <string>

#include "kernel/teilmod.h"

class schneemodellklasse : public teilmodellklasse
{
public:
    // Errors are stored in *errorOut (103 for anything that is not an
    // integer code) and thrown.
    schneemodellklasse(int* errorOut, const CommonSetup& setup, const std::string& section = "snow_model");

    virtual void SetRadiationCorrection(double** grid);
    // Solid snow storage grid; null when inactive.
    virtual double** GetSolidSnowStorage() const { return IsActive() ? solidSnowStorage : nullptr; }
    // Snow method; 0 when inactive.
    virtual int GetSnowMethod() const { return IsActive() ? flowControl : 0; }
    // Water input: "throughfall0" when interception runs first, else "precipitation".
    virtual void SelectWaterInput(bool interceptionFirst);
    virtual void ReadLakeModel(const std::string& section);
    virtual void SetHeatTransferActive(bool active);
    // The soil model's layered snow: flag, snow-layer property table, fresh-snow temperature offset.
    virtual void LinkLayeredSnow(bool active, soil_entry* properties, double freshSnowTemperatureOffset);
    // The soil model's per-subbasin runoff, to which glacier runoff is added.
    virtual void SetQg(double** qg);
    // Reads the "[snow_model]" section of the storage content file.
    virtual void ReadSnowStorage(const char* storageFile, int readFlag);
    // First part of the step (before the soil sub-steps).
    virtual void SnowStep(int stepHour, int stepDay, int stepMonth, int stepYear);
    // Glacier and output part of the step (after the soil sub-steps).
    virtual void SnowStepFinish(int stepHour, int stepDay, int stepMonth, int stepYear);
    // Writes the storage section when asked to, closes statistics, frees memory.
    void Release() override;

    double** radiationCorrection = nullptr;  // borrowed
    double** solidSnowStorage = nullptr;
    double** qg = nullptr;  // borrowed
    bool interceptionFirst = false;
    bool heatTransferActive = false;
    bool layeredSnowActive = false;
};
