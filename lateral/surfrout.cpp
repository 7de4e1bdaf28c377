#include "lateral/surfrout.h"

#include "routing/unbuilt.h"

surfaceroutingclass::surfaceroutingclass(int* errorOut, const CommonSetup& setup, const std::string& section,
                                         int subStepCount)
try : teilmodellklasse(setup, section, errorOut, subStepCount, true)
{
    if (IsActive()) StopUnbuiltModule(*log, "surface routing", "[" + section + "]", flowControl);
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

void surfaceroutingclass::SetDumpOptions(bool mode, bool close, bool repair, long maxFiles)
{
    dumpMode = mode;
    closeAfterDump = close;
    repairAfterDump = repair;
    maxDumpFiles = maxFiles;
}

void surfaceroutingclass::InitTracers(int* error, int count, const TracerSettings* table,
                                      StatisticsRecord* records, int recordCount)
{
    if (error) *error = 0;
    if (!IsActive()) return;
    teilmodellklasse::InitTracers(error, count, table, records, recordCount);
}

void surfaceroutingclass::SetQBb(double** baseflow)
{
    if (IsActive()) qbb = baseflow;
}

void surfaceroutingclass::SetKelsqd(double* constants)
{
    if (IsActive()) kelsqd = constants;
}

void surfaceroutingclass::SetKelsqi(double* constants)
{
    if (IsActive()) kelsqi = constants;
}

void surfaceroutingclass::ReadSurfaceRoutingStorage(const char* /*storageFile*/, int /*readFlag*/) {}

void surfaceroutingclass::BeginStep(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    if (!IsActive()) return;
    teilmodellklasse::RunStep(stepHour, stepDay, stepMonth, stepYear);
}

void surfaceroutingclass::RunStep(int /*hour*/, int /*day*/, int /*month*/, int /*year*/) {}

void surfaceroutingclass::SubbasinRunoff(int /*hour*/, int /*day*/, int /*month*/, int /*year*/) {}

void surfaceroutingclass::FlushStatistics() {}

void surfaceroutingclass::FinishRun(bool /*storageFileExists*/)
{
    qbb = nullptr;
    kelsqd = kelsqi = nullptr;
    teilmodellklasse::FreeTracers();
    teilmodellklasse::Release();
}
