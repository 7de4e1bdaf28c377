#include "surface/etpetr.h"

#include "routing/unbuilt.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(int* errorOut, const CommonSetup& setup,
                                                   const std::string& section)
try : teilmodellklasse(setup, section, errorOut, 1, true)
{
    if (IsActive()) StopUnbuiltModule(*log, "evapotranspiration", "[" + section + "]", flowControl);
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

void verdunstungsmodellklasse::SetRadiationCorrection(double** grid)
{
    if (IsActive()) radiationCorrection = grid;
}

void verdunstungsmodellklasse::SetSolidSnowStorage(double** grid)
{
    if (IsActive()) solidSnowStorage = grid;
}

void verdunstungsmodellklasse::ReadLakeModel(const std::string& /*section*/) {}

void verdunstungsmodellklasse::PotentialET(int /*hour*/, int /*day*/, int /*month*/, int /*year*/) {}

void verdunstungsmodellklasse::SnowEvaporation(int /*hour*/, int /*day*/, int /*month*/, int /*year*/) {}

void verdunstungsmodellklasse::InterceptionEvaporation(int /*hour*/, int /*day*/, int /*month*/, int /*year*/)
{
}

void verdunstungsmodellklasse::RunSubStep(int /*hour*/, int /*day*/, int /*month*/, int /*year*/) {}

void verdunstungsmodellklasse::TotalEvapotranspiration(int /*hour*/, int /*day*/, int /*month*/, int /*year*/)
{
}

void verdunstungsmodellklasse::FlushStatistics() {}

void verdunstungsmodellklasse::Release()
{
    radiationCorrection = nullptr;
    solidSnowStorage = nullptr;
    teilmodellklasse::Release();
}
