#include "meteo/expokorr.h"

expokorrklasse::expokorrklasse(int* errorOut, const CommonSetup& setup, const std::string& section)
    : teilmodellklasse(setup, section, errorOut, 1, true)
{
    ConstructGuarded(errorOut, [&] { StopIfUnbuilt("radiation correction"); });
}

void expokorrklasse::RunStep(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    if (!IsActive()) return;
    teilmodellklasse::RunStep(stepHour, stepDay, stepMonth, stepYear);
}

void expokorrklasse::Release()
{
    correctionGrid = nullptr;
    teilmodellklasse::Release();
}
