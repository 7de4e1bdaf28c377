// Evapotranspiration (`verdunstungsmodellklasse`): potential evapotranspiration
// by Penman-Monteith, Hamon, Wendling or Haude, evaporation from snow and
// from interception storage, and real evapotranspiration per vegetation
// layer; section "[evapotranspiration]".
//
// This build contains the module's interface only: switched off (flow
// control parameter 0) every step operation returns at once; switched on the
// module stops the run (code kModuleNotBuiltCode, kernel/unbuilt.h).
#pragma once

#include <string>

#include "kernel/teilmod.h"

class verdunstungsmodellklasse : public teilmodellklasse
{
public:
    // Errors are stored in *errorOut (103 for anything that is not an
    // integer code) and thrown.
    verdunstungsmodellklasse(int* errorOut, const CommonSetup& setup,
                             const std::string& section = "evapotranspiration");

    // Radiation-correction grid (may be null); kept while active.
    virtual void SetRadiationCorrection(double** grid);
    // Solid snow storage of the snow model (may be null); kept while active.
    virtual void SetSolidSnowStorage(double** grid);
    // Snow method of the snow model (0 with snow off); kept always.
    virtual void SetSnowMethod(int method) { snowMethod = method; }
    // Reads the lake section (the driver passes "[lake_model]").
    virtual void ReadLakeModel(const std::string& section);
    void SetSubSteps(int count) override { subSteps = count; }

    virtual void PotentialET(int stepHour, int stepDay, int stepMonth, int stepYear);
    virtual void SnowEvaporation(int stepHour, int stepDay, int stepMonth, int stepYear);
    virtual void InterceptionEvaporation(int stepHour, int stepDay, int stepMonth, int stepYear);
    // Once per sub-step; nothing to do.
    virtual void RunSubStep(int stepHour, int stepDay, int stepMonth, int stepYear);
    // Totals of real evapotranspiration over the layers, statistics and grids of the step.
    virtual void TotalEvapotranspiration(int stepHour, int stepDay, int stepMonth, int stepYear);
    void Release() override;

    double** radiationCorrection = nullptr;  // borrowed
    double** solidSnowStorage = nullptr;     // borrowed
    int snowMethod = 0;
};
