#include "meteo/meteoint.h"

#include "kernel/unbuilt.h"

// ---------------------------------------------------------------------------
// meteorological interpolator

meteointerpol::meteointerpol(int* errorOut, const CommonSetup& setup, const std::string& inputName, int entry)
    : modelobject(setup.log, setup.controlFile, 0, setup.writeAsciiGrids, setup.writeDoubleGrids,
                  setup.inputDirectory, setup.outputDirectory, setup.mpiRegions, setup.mpiHelper,
                  setup.mpiHalo, setup.spinUpMode, setup.spinUpTable),
      name(inputName),
      resultEntry(entry)
{
    if (errorOut) *errorOut = 0;
    ConstructGuarded(errorOut,
                     [&]
                     {
                         moduleName = inputName;
                         gridStore = setup.gridStore;
                         // Station data cannot be interpolated by this build: a run that names a
                         // meteorological input stops here instead of running without forcing.
                         StopUnbuiltModule(*log,
                                           "meteorological interpolation of input \"" + inputName + "\"",
                                           "[" + inputName + "]", 1);
                     });
}

void meteointerpol::GetStepDate(int& stepHour, int& stepDay, int& stepMonth, int& stepYear) const
{
    stepHour = stepDay = stepMonth = stepYear = -9999;
}

void meteointerpol::ComputeElevationRegression(int /*mode*/) {}

void meteointerpol::Interpolate(int /*hour*/, int /*day*/, int /*month*/, int /*year*/) {}

void meteointerpol::WriteStepOutput() {}

void meteointerpol::ReadNextRecord() {}

void meteointerpol::StopAtCurrentDate() { atEnd = 1; }

void meteointerpol::RewindInput() { atEnd = 0; }

void meteointerpol::Release()
{
    LogMessage(*log, "DEBUG: deleting interpolator for ", name);
    modelobject::Release();
}

// ---------------------------------------------------------------------------
// precipitation correction

precicorrclass::precicorrclass(int* errorOut, const CommonSetup& setup, meteointerpol** /*inputs*/,
                               const std::vector<std::string>& /*names*/, int /*count*/)
    : modelobject(setup.log, setup.controlFile, 0, setup.writeAsciiGrids, setup.writeDoubleGrids,
                  setup.inputDirectory, setup.outputDirectory, setup.mpiRegions, setup.mpiHelper,
                  setup.mpiHalo, setup.spinUpMode, setup.spinUpTable)
{
    if (errorOut) *errorOut = 0;
    ConstructGuarded(errorOut,
                     [&]
                     {
                         moduleName = "precipitation_correction";
                         gridStore = setup.gridStore;
                         if (!OpenControlFile())
                             ThrowFatal(*log, 28, "FATAL: error opening ", controlFilePath);
                         const std::string section = "[precipitation_correction]";
                         SeekSection(section, true);  // missing: 17
                         // [precipitation_correction] switch of the correction: 0 off, any other value on
                         ReadControlValue(controlFile, "%d", &correctionSwitch, "do_it fuer " + section,
                                          restBuffer);
                         CloseControlFile();
                         if (correctionSwitch != 0)
                             StopUnbuiltModule(*log, "precipitation correction", section, correctionSwitch);
                     });
}

void precicorrclass::CorrectStationData() {}

void precicorrclass::CorrectGrid() {}

void precicorrclass::Release() { modelobject::Release(); }

// ---------------------------------------------------------------------------
// regional superposition

RegionalSuperposition::RegionalSuperposition(int* errorOut, const CommonSetup& setup,
                                             const std::string& section)
    : teilmodellklasse(setup, section, nullptr, 1, true)
{
    if (errorOut) *errorOut = 0;
    StopIfUnbuilt("regional superposition");
}

void RegionalSuperposition::RunStep(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    if (!IsActive()) return;
    teilmodellklasse::RunStep(stepHour, stepDay, stepMonth, stepYear);
    for (auto& entity : entities) entity->Compute(stepHour, stepDay, stepMonth, stepYear);
}

void RegionalSuperposition::WriteStepOutput()
{
    for (auto& entity : entities) entity->WriteStepOutput();
}

void RegionalSuperposition::FlushStatistics()
{
    for (auto& entity : entities) entity->FlushStatistics();
}

void RegionalSuperposition::Release()
{
    entities.clear();
    teilmodellklasse::Release();
}
