// Radiation correction (`expokorrklasse`): per-cell correction factors of
// radiation for slope, aspect and cast shadows, and the temperature modified
// by them; section "[radiation_correction]".
//
// This build contains the module's interface only: switched off (flow
// control parameter 0) it does nothing and hands out no correction grid;
// switched on it stops the run (code kModuleNotBuiltCode, kernel/unbuilt.h).
#pragma once

#include <string>

#include "kernel/teilmod.h"

class expokorrklasse : public teilmodellklasse
{
public:
    // Errors are stored in *errorOut (103 for anything that is not an
    // integer code) and thrown.
    expokorrklasse(int* errorOut, const CommonSetup& setup,
                   const std::string& section = "radiation_correction");

    // The radiation-correction grid; null unless the flow control parameter is 1.
    virtual double** GetRadiationCorrection() const { return flowControl == 1 ? correctionGrid : nullptr; }
    void RunStep(int stepHour, int stepDay, int stepMonth, int stepYear) override;
    void Release() override;

    double** correctionGrid = nullptr;
};
