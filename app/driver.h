// The common part of the two programs' drivers (torvi-richards and
// torvi-topmodel): the diagnostics options, the banner, the top level that
// owns the DiagnosticsLog and turns an error code into the exit status, the
// answer of the Ctrl-C menu, and the meteorological set-up (one interpolator
// per input of the configuration). Everything a program has of its own --
// its driver ModellApplication (each in its own namespace), its soil model,
// its options -- lives in its own files and libraries, so that no program
// links the other's driver.
#pragma once

#include <cstdio>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/errors.h"

class defaultini;
class DiagnosticsLog;
class meteointerpol;
class precicorrclass;
class RegionalSuperposition;
struct ConfigSettings;
struct GridStoreEntry;
struct StatisticsRecord;
struct StepDate;

// Throws a module's error code when it is set.
inline void ThrowIfError(int error)
{
    if (error != 0) ThrowCode(error);
}

// Creates a module whose constructor reports failure through its first
// argument, the error out-parameter, and throws that code when it is set.
template <class Module, class... Args>
std::unique_ptr<Module> Create(Args&&... args)
{
    int error = 0;
    auto module = std::make_unique<Module>(&error, std::forward<Args>(args)...);
    ThrowIfError(error);
    return module;
}

// The two diagnostics options: "-diagfile:<name>" and
// "-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>". The last occurrence counts.
struct DiagnosticsOptions
{
    std::string fileName;  // empty: the log's default file
    int maxLevel = 4;      // DEBUG when absent or not recognised
};

// Level of a "-diaglevel:" value, compared in upper case; unknown values give 4.
int DiagnosticsLevelFromName(const std::string& value);

DiagnosticsOptions ParseDiagnosticsOptions(int argc, char** argv);

// True for "-diagfile:..." and "-diaglevel:..." (prefix, case-sensitive).
bool IsDiagnosticsOption(const char* argument);

// The six banner messages (DEBUG level, no prefix) with the program's version
// line; `about` replaces the closing paragraph's description of the model
// when not empty.
void WriteProgramBanner(DiagnosticsLog& log, const std::string& versionText, const std::string& about = "");

// How a program words its top-level report of an error code: "FATAL: "
// followed by `exceptionWord`, the code and " caught at top level!". With
// `otherExceptionsAsCode` an exception that is not an integer code (out of
// memory) is reported in the same two entries with the code 103; otherwise
// with its own text.
struct TopLevelReport
{
    const char* exceptionWord = "Exception ";
    bool otherExceptionsAsCode = false;
};

// The whole program around its control-file loop: options, the one
// DiagnosticsLog of the process, banner(log), runFiles(log), "exitcode" and
// "the end", and the top-level error handling. Returns the exit status (the
// operating system keeps its low 8 bits). Messages go to `screen`; problems
// that occur while no log exists go to `errors`.
int RunProgram(int argc, char** argv, std::ostream& screen, std::ostream& errors,
               const std::function<void(DiagnosticsLog&)>& banner,
               const std::function<int(DiagnosticsLog&)>& runFiles,
               const TopLevelReport& report = TopLevelReport());

// Reads one menu answer from `in`: the first character after blanks and line
// ends, as a decimal digit; anything else (and the end of the input) gives 0.
// Further characters of the line stay in the input for the next menu.
int ReadMenuAnswer(std::FILE* in);

// The status of a finished time loop: 99 after the menu's answer 1, else the
// Ctrl-C state (1, with a WARNING, when a press came too late to be answered).
int EndOfRunStatus(DiagnosticsLog& log, bool cancelAfterStep);

// The configuration of model kind `modelKind` through its set-up stages, its
// settings handed over and what the driver owns (log, statistics records,
// grid store, process regions) joined to the modules' set-up record.
std::unique_ptr<defaultini> SetUpConfiguration(DiagnosticsLog* log, const std::string& controlFilePath,
                                               std::vector<StatisticsRecord>& statisticsRecords,
                                               int statisticsRecordCount, int modelKind,
                                               std::vector<GridStoreEntry>& gridStore,
                                               ConfigSettings& settings);

// The meteorological inputs of the configuration's hand-over, 1 .. meteoCount
// ([0] empty): each interpolator takes the first free entry of the grid store
// (entries 1 .. storeEntries - 1; none free: code 12), the search-radius
// warnings and the data-time shift of "[output_interval]" ("irrigation_amounts"
// without warnings: it comes from few points by design).
std::vector<std::unique_ptr<meteointerpol>> CreateMeteoInputs(const ConfigSettings& settings,
                                                              GridStoreEntry* gridStore, int storeEntries,
                                                              DiagnosticsLog& log);

// The meteorological inputs of a driver: [0] empty, 1 .. count.
using MeteoInputs = std::vector<std::unique_ptr<meteointerpol>>;

// Interpolation methods 10 and 11 compute an elevation-dependent regression per step.
bool UsesElevationRegression(const meteointerpol& input);

// The date of the step from the first input; -9999 everywhere without inputs.
StepDate StepDateOfFirstInput(const MeteoInputs& meteo, int count);

// The meteorological forcing of a step, in this order: the elevation
// regressions, the station correction of the precipitation (without regional
// superposition), the interpolation of every input, the superposition, and
// the grid correction of the precipitation (with superposition or grid input).
void PrepareMeteorologicalInputs(const MeteoInputs& meteo, int count, RegionalSuperposition& superposition,
                                 precicorrclass& precipitationCorrection, int hour, int day, int month,
                                 int year);

// Advances every input to its next record; true when all of them have
// reached their end (always without inputs: the run makes one step).
bool AdvanceMeteorologicalInputs(const MeteoInputs& meteo, int count);
