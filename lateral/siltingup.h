// Silting-up of the soil surface (`siltingupclass`): the surface seals under
// the energy of rain, lowering infiltration; the formulas are given in the
// control file; section "[SiltingUpModel]".
//
// This build contains the module's interface only: switched off (flow
// control parameter 0) it does nothing; switched on it stops the run (code
// kModuleNotBuiltCode, kernel/unbuilt.h).
#pragma once

#include <string>

#include "kernel/teilmod.h"

class siltingupclass : public teilmodellklasse
{
public:
    // Errors are stored in *errorOut (103 for anything that is not an
    // integer code) and thrown.
    siltingupclass(int* errorOut, const CommonSetup& setup, const std::string& section = "SiltingUpModel");

    virtual void SelectWaterInput(bool interceptionFirst);
    void RunStep(int stepHour, int stepDay, int stepMonth, int stepYear) override;
    void Release() override;

    bool interceptionFirst = false;
};
