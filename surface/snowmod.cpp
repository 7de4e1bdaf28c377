#include "surface/snowmod.h"

schneemodellklasse::schneemodellklasse(int* errorOut, const CommonSetup& setup, const std::string& section)
    : teilmodellklasse(setup, section, errorOut, 1, true)
{
    ConstructGuarded(errorOut, [&] { StopIfUnbuilt("snow and glacier model"); });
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

void schneemodellklasse::Release()
{
    radiationCorrection = nullptr;
    qg = nullptr;
    teilmodellklasse::Release();
}
