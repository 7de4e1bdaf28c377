// Groundwater flow (`gwflowclass`): 2-D multi-layer groundwater flow between
// cells, solved by successive over-relaxation or a line solver; section
// "[groundwater_flow]".
//
// This build contains the module's interface only: switched off (flow
// control parameter 0) it does nothing; switched on it stops the run (code
// kModuleNotBuiltCode, kernel/unbuilt.h).
#pragma once

#include <string>

#include "kernel/teilmod.h"

struct riverflow_table;  // per-zone river record (unsaturated zone)

class gwflowclass : public teilmodellklasse
{
public:
    // `setup` carries the soil model's zone set. Errors are stored in
    // *errorOut (103 for anything that is not an integer code) and thrown.
    gwflowclass(int* errorOut, const CommonSetup& setup, const std::string& section, int subStepCount);

    // Kept and not used further.
    virtual void SetRiverflowTable(riverflow_table* table);
    virtual void SetQg(double** qg);
    virtual void BeginStep(int stepHour, int stepDay, int stepMonth, int stepYear);
    // One sub-step of the groundwater flow.
    void RunStep(int stepHour, int stepDay, int stepMonth, int stepYear) override;
    virtual void WriteStepOutput(int stepHour, int stepDay, int stepMonth, int stepYear);
    void Release() override;

    riverflow_table* riverflow = nullptr;  // borrowed
    double** qg = nullptr;                 // borrowed
};
