#include "soil/unsatzon.h"

unsatzonmodellklasse::unsatzonmodellklasse(int* errorOut, const CommonSetup& setup, irrigation_entry* table,
                                           const std::string& section, int subStepCount)
    : teilmodellklasse(setup, section, errorOut, subStepCount, true), irrigationTable(table)
{
    ConstructGuarded(errorOut, [&] { StopIfUnbuilt("unsaturated zone"); });
}

void unsatzonmodellklasse::ComputeMaxPumping() {}

void unsatzonmodellklasse::SelectWaterInput(bool first) { interceptionFirst = first; }

void unsatzonmodellklasse::ApplyExternalGroundwaterTable(int /*externalTimeStep*/) {}

void unsatzonmodellklasse::BeginStep(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    if (!IsActive()) return;
    teilmodellklasse::RunStep(stepHour, stepDay, stepMonth, stepYear);
}

void unsatzonmodellklasse::RunStep(int /*hour*/, int /*day*/, int /*month*/, int /*year*/) {}

void unsatzonmodellklasse::SubbasinRunoff(int /*hour*/, int /*day*/, int /*month*/, int /*year*/) {}

void unsatzonmodellklasse::PreSpinUpDegreeDays(int /*hour*/, int /*day*/, int /*month*/, int /*year*/)
{
    // The pre-SpinUp drives the soil temperatures; without heat transfer it has nothing to drive.
    if (!IsHeatTransferActive())
        ThrowFatal(*log, 1040,
                   "FATAL: heat transfer model not active in unsatzon_model. This is required for "
                   "pre-SpinUp!");
}

void unsatzonmodellklasse::SetSpinUpSoilTemperatures() {}

void unsatzonmodellklasse::FinishRun(bool /*storageFileExists*/)
{
    teilmodellklasse::FreeTracers();
    teilmodellklasse::Release();
}
