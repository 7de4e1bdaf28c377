#include "surface/etpetr.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(int* errorOut, const CommonSetup& setup,
                                                   const std::string& section)
    : teilmodellklasse(setup, section, errorOut, 1, true)
{
    ConstructGuarded(errorOut, [&] { StopIfUnbuilt("evapotranspiration"); });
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

void verdunstungsmodellklasse::Release()
{
    radiationCorrection = nullptr;
    solidSnowStorage = nullptr;
    teilmodellklasse::Release();
}
