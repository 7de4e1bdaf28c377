// Meteorological input: one interpolator per meteorological input
// (`meteointerpol`), the precipitation correction (`precicorrclass`) and the
// weighted regional superposition of input grids (`RegionalSuperposition`
// with one `cSuperposition` per entity).
//
// This build contains the interfaces through which the application driver
// creates, wires and steps these objects. The interpolation itself is not
// built yet: an interpolator stops the run when it is created (code
// kModuleNotBuiltCode, kernel/unbuilt.h), and precipitation correction and
// regional superposition do nothing while their sections switch them off and
// stop the run when they switch them on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/modelobj.h"
#include "kernel/teilmod.h"

// One meteorological input: station data of one variable interpolated onto
// the grid every step; the result grid is registered under the input's name.
class meteointerpol : public modelobject
{
public:
    // Reads the section "[<name>]" (stations, method, regression), opens the
    // station files and registers the result grid at GridStore entry
    // `resultEntry`. An error code is stored in *errorOut and thrown.
    meteointerpol(int* errorOut, const CommonSetup& setup, const std::string& name, int resultEntry);

    // 0/1: per-cell warnings when no station lies within the search radius.
    virtual void SetSearchRadiusWarnings(int enabled) { searchRadiusWarnings = enabled; }
    // Shift from the hour stamp of the data to the end of the step, hours.
    virtual void SetTimeShift(double hours) { timeShiftHours = hours; }
    // Date of the current data record (-9999 while there is none).
    virtual void GetStepDate(int& stepHour, int& stepDay, int& stepMonth, int& stepYear) const;
    // Elevation-dependent regression of this step (methods 10 and 11).
    virtual void ComputeElevationRegression(int mode);
    // Interpolates the current record onto the result grid.
    virtual void Interpolate(int stepHour, int stepDay, int stepMonth, int stepYear);
    // Writes the result grid of the step by its write code, and its statistics.
    virtual void WriteStepOutput();
    // Advances every data file to the next record.
    virtual void ReadNextRecord();
    // Non-zero when the data or the model time is exhausted.
    virtual int IsAtEnd() const { return atEnd; }
    // Makes the current record the last one (Ctrl-C: cancel with next interval).
    virtual void StopAtCurrentDate();
    virtual void FlushStatistics() {}
    // Back to the first record of the period (SpinUp repetitions).
    virtual void RewindInput();
    void Release() override;

    std::string name;             // the input's name (its section name)
    int interpolationMethod = 0;  // 10 and 11 use an elevation-dependent regression
    int searchRadiusWarnings = 1;
    int resultEntry = 0;  // GridStore entry of the result grid
    int atEnd = 1;
};

// Correction of the gauges' catch deficit of precipitation by wind speed,
// separately for rain and snow; section "[precipitation_correction]".
class precicorrclass : public modelobject
{
public:
    // Reads "[precipitation_correction]" (required: missing gives 17) and
    // finds the precipitation, temperature and wind_speed inputs among
    // `inputs` (1 .. count, names alike). An error code is stored in
    // *errorOut and thrown.
    precicorrclass(int* errorOut, const CommonSetup& setup, meteointerpol** inputs,
                   const std::vector<std::string>& names, int count);

    virtual void SetMaxElevation(double elevation) { maxElevation = elevation; }
    // Corrects the precipitation input's station values before interpolation.
    virtual void CorrectStationData();
    // Corrects the interpolated "precipitation" grid.
    virtual void CorrectGrid();
    void Release() override;

    int correctionSwitch = 0;    // 0: no correction
    unsigned char gridMode = 0;  // 1: the correction is applied to the grid
    double maxElevation = 0.0;
};

// One entity of the regional superposition: a grid built as the weighted sum
// of regional input grids.
class cSuperposition
{
public:
    virtual ~cSuperposition() = default;
    virtual void Compute(int /*hour*/, int /*day*/, int /*month*/, int /*year*/) {}
    virtual void WriteStepOutput() {}
    virtual void FlushStatistics() {}
};

// Weighted regional superposition of input grids; section
// "[RegionalSuperposition]" (required).
class RegionalSuperposition : public teilmodellklasse
{
public:
    // Failures are thrown as integer codes (the out-parameter stays 0).
    RegionalSuperposition(int* errorOut, const CommonSetup& setup,
                          const std::string& section = "RegionalSuperposition");

    void RunStep(int stepHour, int stepDay, int stepMonth, int stepYear) override;
    virtual void WriteStepOutput();
    void FlushStatistics() override;
    void Release() override;

    std::vector<std::unique_ptr<cSuperposition>> entities;
};
