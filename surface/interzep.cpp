#include "surface/interzep.h"

interzeptionsmodellklasse::interzeptionsmodellklasse(int* errorOut, const CommonSetup& setup,
                                                     const std::string& section)
    : teilmodellklasse(setup, section, errorOut, 1, true)
{
    ConstructGuarded(errorOut, [&] { StopIfUnbuilt("interception"); });
}

void interzeptionsmodellklasse::RunStep(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    if (!IsActive()) return;
    teilmodellklasse::RunStep(stepHour, stepDay, stepMonth, stepYear);
}

void interzeptionsmodellklasse::Release() { teilmodellklasse::Release(); }
