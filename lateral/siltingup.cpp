#include "lateral/siltingup.h"

#include "routing/unbuilt.h"

siltingupclass::siltingupclass(int* errorOut, const CommonSetup& setup, const std::string& section)
try : teilmodellklasse(setup, section, errorOut, 1, true)
{
    if (IsActive()) StopUnbuiltModule(*log, "silting-up", "[" + section + "]", flowControl);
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

void siltingupclass::SelectWaterInput(bool first) { interceptionFirst = first; }

void siltingupclass::InitTracers(int* error, int count, const TracerSettings* table,
                                 StatisticsRecord* records, int recordCount)
{
    if (error) *error = 0;
    if (!IsActive()) return;
    teilmodellklasse::InitTracers(error, count, table, records, recordCount);
}

void siltingupclass::RunStep(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    if (!IsActive()) return;
    teilmodellklasse::RunStep(stepHour, stepDay, stepMonth, stepYear);
}

void siltingupclass::FlushStatistics() {}

void siltingupclass::FreeTracers() { teilmodellklasse::FreeTracers(); }

void siltingupclass::Release() { teilmodellklasse::Release(); }
