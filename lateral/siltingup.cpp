/*
 * Construction runs StopIfUnbuilt inside ConstructGuarded; RunStep reaches the base class only for
 * an active model, whereas Release is forwarded whether or not the model is active.
 */
#include "lateral/siltingup.h"

siltingupclass::siltingupclass(int* errorOut, const CommonSetup& setup, const std::string& section)
    : teilmodellklasse(setup, section, errorOut, 1, true)
{
    ConstructGuarded(errorOut, [&] { StopIfUnbuilt("silting-up"); });
}

void siltingupclass::SelectWaterInput(bool first) { interceptionFirst = first; }

void siltingupclass::RunStep(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    if (!IsActive()) return;
    teilmodellklasse::RunStep(stepHour, stepDay, stepMonth, stepYear);
}

void siltingupclass::Release() { teilmodellklasse::Release(); }
