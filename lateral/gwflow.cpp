#include "lateral/gwflow.h"

#include "routing/unbuilt.h"

gwflowclass::gwflowclass(int* errorOut, const CommonSetup& setup, const std::string& section,
                         int subStepCount)
try : teilmodellklasse(setup, section, errorOut, subStepCount, true)
{
    if (IsActive()) StopUnbuiltModule(*log, "groundwater flow", "[" + section + "]", flowControl);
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

void gwflowclass::InitTracers(int* error, int count, const TracerSettings* table, StatisticsRecord* records,
                              int recordCount)
{
    if (error) *error = 0;
    if (!IsActive()) return;
    teilmodellklasse::InitTracers(error, count, table, records, recordCount);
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

void gwflowclass::FlushStatistics() {}

void gwflowclass::FreeTracers() { teilmodellklasse::FreeTracers(); }

void gwflowclass::Release()
{
    riverflow = nullptr;
    qg = nullptr;
    teilmodellklasse::Release();
}
