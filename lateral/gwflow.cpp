#include "lateral/gwflow.h"

gwflowclass::gwflowclass(int* errorOut, const CommonSetup& setup, const std::string& section,
                         int subStepCount)
    : teilmodellklasse(setup, section, errorOut, subStepCount, true)
{
    ConstructGuarded(errorOut, [&] { StopIfUnbuilt("groundwater flow"); });
}

void gwflowclass::SetRiverflowTable(riverflow_table* table)
{
    if (IsActive()) riverflow = table;
}

void gwflowclass::SetQg(double** runoff)
{
    if (IsActive()) qg = runoff;
}

void gwflowclass::BeginStep(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    if (!IsActive()) return;
    teilmodellklasse::RunStep(stepHour, stepDay, stepMonth, stepYear);
}

void gwflowclass::RunStep(int /*hour*/, int /*day*/, int /*month*/, int /*year*/) {}

void gwflowclass::WriteStepOutput(int /*hour*/, int /*day*/, int /*month*/, int /*year*/) {}

void gwflowclass::Release()
{
    riverflow = nullptr;
    qg = nullptr;
    teilmodellklasse::Release();
}
