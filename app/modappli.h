// ModellApplication of torvi-topmodel: the driver of one model run with the
// TOPMODEL soil model, one control file.
//
// The entry point creates one application per control file and calls, in this
// order, init (set-up), run (time loop; its result becomes the exit status) and
// ClearMemory (teardown), then deletes it. Errors travel as ModelError codes.
//
// init builds the grid store (entries 0 .. 1000, entry 0 unused) and the table
// of 200 statistics records, the configuration (model kind 1) through its
// set-up stages, one meteorological interpolator per input, and then the
// modules of the TOPMODEL chain in a fixed order: the tracer table (whose
// count is then forced to 0: no module of this program carries solutes),
// regional superposition, precipitation and radiation correction,
// evapotranspiration, snow, interception, the infiltration model with the
// TOPMODEL soil model it builds first, discharge routing and special output.
//
// run steps through the meteorological records: Ctrl-C poll, step date,
// interpolation with its corrections, periodic grids and the land-use update
// that moves soil water between the active and inactive storage, radiation
// and potential evapotranspiration, interception and snow (in the order the
// interception method asks for), infiltration and soil, real
// evapotranspiration, routing, output and the advance of the inputs.
//
// ClearMemory flushes every buffer and releases the modules in the order that
// lays out the storage content file: "[routing_model]" (routing, when active,
// creates the file), "[soil_model]", "[snow_model]".
//
// A Ctrl-C is answered with a menu at the start of the next step: the answer
// is one word whose leading decimal number counts. 0 go on, 1 end after this
// step (status 99), 2 end at once without saving (code 98, through the
// ordinary error path), 3 flush every buffer and go on; anything else goes on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "config/defltuzr.h"
#include "kernel/gridstore.h"
#include "kernel/memhand.h"
#include "kernel/statistic.h"
#include "kernel/teilmod.h"

class DiagnosticsLog;
class tracer_ini_class;
struct tracer_info;
class meteointerpol;
class precicorrclass;
class RegionalSuperposition;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class bodenmodellklasse;
class abflussmodellklasse;
class SpecialOutputClass;

namespace topmodel
{
// The answer of the Ctrl-C menu: one whitespace-delimited word of at most
// 300 characters (the rest of a longer word stays in the input); its leading
// decimal integer counts, a word without one gives 0. At the end of the input
// `atEnd` is set and the answer is 0.
int ReadMenuWord(std::FILE* in, bool& atEnd);

class ModellApplication : public memory_handling
{
public:
    static constexpr int kStatisticsRecordCount = 200;
    static constexpr int kGridStoreEntries = 1000;  // entries 1 .. 1000
    static constexpr int kModelKind = 1;            // torvi-topmodel

    ModellApplication();
    ~ModellApplication() override;
    ModellApplication(const ModellApplication&) = delete;
    ModellApplication& operator=(const ModellApplication&) = delete;

    // Set-up from the control file argv[controlFileIndex]. The log is borrowed
    // and must outlive the application. Throws the code of any failure after
    // "FATAL: exceptions in ModellApplication::init() caught!".
    virtual void init(DiagnosticsLog* log, int argc, char** argv, int controlFileIndex);

    // Runs the model through time; returns 0 on a normal end and 99 after the
    // Ctrl-C answer "cancel with next interval".
    virtual int run();

    // Flushes the modules' buffers, releases them in the order that lays out
    // the storage content file, and deletes them.
    virtual void ClearMemory();

    // ---- read access for tests --------------------------------------------------
    int MeteoCount() const { return settings.meteoCount; }
    bool InterceptionFirst() const { return interceptionFirst; }
    const StepDate& CurrentStep() const { return step; }
    long StepsRun() const { return stepsRun; }
    int TracerCount() const { return tracerCount; }
    bool Initialised() const { return setupComplete != 0; }

protected:
    void CreateSubmodels();
    void Step();
    void TakeStepDate();
    void CtrlCMenu();
    void FlushAll();

    // ---- owned tables, declared first so that they outlive every module ------
    std::vector<GridStoreEntry> gridStore;            // 0 .. 1000, entry 0 unused
    std::vector<StatisticsRecord> statisticsRecords;  // 0 .. 200

    // ---- run state ---------------------------------------------------------------
    int setupComplete = 0;
    std::int16_t endFlag = 0;
    StepDate step{-9999, -9999, -9999, -9999};
    bool cancelAfterStep = false;  // Ctrl-C answer 1 was given
    long stepsRun = 0;

    // ---- the configuration's hand-over (settings.common goes to every module) --
    ConfigSettings settings;
    std::string controlFilePath;  // the command-line argument

    // ---- meteorological inputs ---------------------------------------------------
    std::vector<std::unique_ptr<meteointerpol>> meteo;  // 1 .. meteoCount, [0] unused
    std::vector<meteointerpol*> meteoPointers;          // the same, for the precipitation correction

    int interceptionMethod = 0;
    bool interceptionFirst = false;

    // ---- tracers: read and checked, but no module gets one -----------------------
    int tracerCount = 0;
    tracer_info* tracerInfo = nullptr;  // owned by the tracer table

    // ---- modules (owned) -------------------------------------------------------
    std::unique_ptr<defaultini> config;
    std::unique_ptr<tracer_ini_class> tracerTable;
    std::unique_ptr<RegionalSuperposition> superposition;
    std::unique_ptr<precicorrclass> precipitationCorrection;
    std::unique_ptr<expokorrklasse> radiationCorrection;
    std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
    std::unique_ptr<schneemodellklasse> snow;
    std::unique_ptr<interzeptionsmodellklasse> interception;
    std::unique_ptr<bodenmodellklasse> soil;  // the infiltration model, held as the soil model
    std::unique_ptr<abflussmodellklasse> routing;
    std::unique_ptr<SpecialOutputClass> specialOutput;
};

// "Topmodel 10.00.01, ..." with the compile date; no '$' left.
std::string VersionText();

// Runs every control file with a fresh application, installing the SIGINT
// handler after each set-up; returns the last run's result. Throws
// ModelError{2} (after the usage entry) when there is no argument, and passes
// on every error code of a run.
int RunControlFiles(DiagnosticsLog& log, int argc, char** argv);
}  // namespace topmodel

// The whole program torvi-topmodel: options, log, banner, control files,
// "exitcode" and "the end", and the top-level error handling. Returns the exit
// status (the operating system keeps its low 8 bits).
int TopmodelMain(int argc, char** argv, std::ostream& screen, std::ostream& errors);
