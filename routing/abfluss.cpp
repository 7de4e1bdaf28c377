#include "routing/abfluss.h"

abflussmodellklasse::abflussmodellklasse(int* errorOut, const CommonSetup& setup, const std::string& section,
                                         int /*tracerCount*/, const TracerSettings* /*tracerTable*/,
                                         int readFlag)
    : teilmodellklasse(setup, section, errorOut, 1, true), storageReadFlag(readFlag)
{
    ConstructGuarded(errorOut, [&] { StopIfUnbuilt("discharge routing"); });
}

void abflussmodellklasse::SetQg(double** runoff)
{
    if (!IsActive()) return;
    if (runoff == nullptr)
        ThrowFatal(
            *log, 43,
            "FATAL: No valid discharges for discharge routing!\nYou have to run the model including at "
            "least precipitation interpolation and soil model\nif discharges are wished.");
    qg = runoff;
}

void abflussmodellklasse::InitLakeModel(bool /*interceptionFirst*/) {}

void abflussmodellklasse::InitialiseNetwork() {}

void abflussmodellklasse::SetIrrigationWithdrawals(ZoneRecord* records)
{
    if (IsActive()) withdrawals = records;
}

void abflussmodellklasse::SetRiverflowTable(riverflow_table* table)
{
    if (IsActive()) riverflow = table;
}

void abflussmodellklasse::ReadRoutingStorage(const char* /*storageFile*/, int /*readFlag*/) {}

void abflussmodellklasse::RunStep(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    if (!IsActive()) return;
    teilmodellklasse::RunStep(stepHour, stepDay, stepMonth, stepYear);
}

void abflussmodellklasse::Release()
{
    qg = nullptr;
    withdrawals = nullptr;
    riverflow = nullptr;
    teilmodellklasse::Release();
}
