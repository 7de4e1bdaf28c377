#include "surface/snowmod.h"

#include "routing/unbuilt.h"

schneemodellklasse::schneemodellklasse(int* errorOut, const CommonSetup& setup, const std::string& section)
try : teilmodellklasse(setup, section, errorOut, 1, true)
{
    if (IsActive()) StopUnbuiltModule(*log, "snow and glacier model", "[" + section + "]", flowControl);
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

void schneemodellklasse::SetRadiationCorrection(double** grid)
{
    if (IsActive()) radiationCorrection = grid;
}

void schneemodellklasse::SelectWaterInput(bool first) { interceptionFirst = first; }

void schneemodellklasse::ReadLakeModel(const std::string& /*section*/) {}

void schneemodellklasse::SetHeatTransferActive(bool active) { heatTransferActive = active; }

void schneemodellklasse::LinkLayeredSnow(bool active, soil_entry* /*properties*/, double /*offset*/)
{
    layeredSnowActive = active;
}

void schneemodellklasse::SetDumpOptions(bool mode, bool close, bool repair, long maxFiles)
{
    dumpMode = mode;
    closeAfterDump = close;
    repairAfterDump = repair;
    maxDumpFiles = maxFiles;
}

void schneemodellklasse::InitTracers(int* error, int count, const TracerSettings* table,
                                     StatisticsRecord* records, int recordCount)
{
    if (error) *error = 0;
    if (!IsActive()) return;
    teilmodellklasse::InitTracers(error, count, table, records, recordCount);
}

void schneemodellklasse::SetQg(double** runoff)
{
    if (IsActive()) qg = runoff;
}

void schneemodellklasse::ReadSnowStorage(const char* /*storageFile*/, int /*readFlag*/) {}

void schneemodellklasse::SnowStep(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    if (!IsActive()) return;
    teilmodellklasse::RunStep(stepHour, stepDay, stepMonth, stepYear);
}

void schneemodellklasse::SnowStepFinish(int /*hour*/, int /*day*/, int /*month*/, int /*year*/) {}

void schneemodellklasse::FlushStatistics() {}

void schneemodellklasse::FreeTracers() { teilmodellklasse::FreeTracers(); }

void schneemodellklasse::Release()
{
    radiationCorrection = nullptr;
    qg = nullptr;
    teilmodellklasse::Release();
}
