#include "meteo/expokorr.h"

#include "routing/unbuilt.h"

expokorrklasse::expokorrklasse(int* errorOut, const CommonSetup& setup, const std::string& section)
try : teilmodellklasse(setup, section, errorOut, 1, true)
{
    if (IsActive()) StopUnbuiltModule(*log, "radiation correction", "[" + section + "]", flowControl);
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
