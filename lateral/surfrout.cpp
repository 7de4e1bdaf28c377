#include "lateral/surfrout.h"

surfaceroutingclass::surfaceroutingclass(int* errorOut, const CommonSetup& setup, const std::string& section,
                                         int subStepCount)
    : teilmodellklasse(setup, section, errorOut, subStepCount, true)
{
    ConstructGuarded(errorOut, [&] { StopIfUnbuilt("surface routing"); });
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

void surfaceroutingclass::FinishRun(bool /*storageFileExists*/)
{
    qbb = nullptr;
    kelsqd = kelsqi = nullptr;
    teilmodellklasse::FreeTracers();
    teilmodellklasse::Release();
}
