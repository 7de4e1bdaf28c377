#include "surface/interzep.h"

#include "routing/unbuilt.h"

interzeptionsmodellklasse::interzeptionsmodellklasse(int* errorOut, const CommonSetup& setup,
                                                     const std::string& section)
try : teilmodellklasse(setup, section, errorOut, 1, true)
{
    if (IsActive()) StopUnbuiltModule(*log, "interception", "[" + section + "]", flowControl);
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

void interzeptionsmodellklasse::InitTracers(int* error, int count, const TracerSettings* table,
                                            StatisticsRecord* records, int recordCount)
{
    if (error) *error = 0;
    if (!IsActive()) return;
    teilmodellklasse::InitTracers(error, count, table, records, recordCount);
}

void interzeptionsmodellklasse::RunStep(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    if (!IsActive()) return;
    teilmodellklasse::RunStep(stepHour, stepDay, stepMonth, stepYear);
}

void interzeptionsmodellklasse::FlushStatistics() {}

void interzeptionsmodellklasse::FreeTracers() { teilmodellklasse::FreeTracers(); }

void interzeptionsmodellklasse::Release() { teilmodellklasse::Release(); }
