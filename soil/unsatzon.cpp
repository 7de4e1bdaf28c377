#include "soil/unsatzon.h"

#include "routing/unbuilt.h"

unsatzonmodellklasse::unsatzonmodellklasse(int* errorOut, const CommonSetup& setup, irrigation_entry* table,
                                           const std::string& section, int subStepCount)
try : teilmodellklasse(setup, section, errorOut, subStepCount, true), irrigationTable(table)
{
    if (IsActive()) StopUnbuiltModule(*log, "unsaturated zone", "[" + section + "]", flowControl);
}
catch (const ModelError& error)
{
    if (errorOut) *errorOut = error.code;
}
catch (...)
{
    if (errorOut) *errorOut = kNonIntegerExceptionCode;
    throw ModelError{kNonIntegerExceptionCode};
}

void unsatzonmodellklasse::ComputeMaxPumping() {}

void unsatzonmodellklasse::SelectWaterInput(bool first) { interceptionFirst = first; }

void unsatzonmodellklasse::SetDumpOptions(bool mode, bool close, bool repair, long maxFiles)
{
    dumpMode = mode;
    closeAfterDump = close;
    repairAfterDump = repair;
    maxDumpFiles = maxFiles;
}

void unsatzonmodellklasse::InitTracers(int* error, int count, const TracerSettings* table,
                                       StatisticsRecord* records, int recordCount)
{
    if (error) *error = 0;
    if (!IsActive()) return;
    teilmodellklasse::InitTracers(error, count, table, records, recordCount);
}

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

void unsatzonmodellklasse::FlushStatistics() {}

void unsatzonmodellklasse::FinishRun(bool /*storageFileExists*/)
{
    teilmodellklasse::FreeTracers();
    teilmodellklasse::Release();
}
