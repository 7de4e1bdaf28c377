// Interception (`interzeptionsmodellklasse`): storage of precipitation on the
// vegetation layers and the throughfall that reaches the ground; section
// "[interception_model]". A method above 10 runs interception before the
// snow model.
//
// This build contains the module's interface only: switched off (flow
// control parameter 0) it does nothing and reports method 0; switched on it
// stops the run (code kModuleNotBuiltCode, kernel/unbuilt.h).
#pragma once

#include <string>

#include "kernel/teilmod.h"

class interzeptionsmodellklasse : public teilmodellklasse
{
public:
    // Errors are stored in *errorOut (103 for anything that is not an
    // integer code) and thrown.
    interzeptionsmodellklasse(int* errorOut, const CommonSetup& setup,
                              const std::string& section = "interception_model");

    // The method (1, 2, 11, 12); 0 when the flow control parameter is not above 0.
    virtual int GetInterceptionMethod() const { return flowControl > 0 ? flowControl : 0; }
    void RunStep(int stepHour, int stepDay, int stepMonth, int stepYear) override;
    void Release() override;
};
