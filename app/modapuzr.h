// ModellApplication: the driver of one model run, one control file.
//
// The entry point creates one application per control file and calls, in this
// order, init (set-up), run (time loop; its result becomes the exit status) and
// ClearMemory (teardown), then deletes it. Errors travel as ModelError codes.
//
// init builds the grid store (entries 0 .. 1000, entry 0 unused) and the table
// of 200 statistics records, the configuration through its set-up stages, one
// meteorological interpolator per input, the tracer table and every submodel
// in a fixed order, and wires the submodels to each other through their
// setters. run steps through the meteorological records: Ctrl-C poll, step
// date, external-coupling wait, meteorological preparation, periodic grids and
// land-use update, the process modules with the sub-step loop of soil, surface
// routing, evapotranspiration and groundwater, discharge routing, output, the
// advance of the inputs, and the SpinUp repetitions (with an optional
// pre-SpinUp of the soil temperatures first). ClearMemory flushes every buffer
// and releases the modules in the order that lays out the storage content
// file: routing, unsaturated zone, surface routing, snow.
//
// A Ctrl-C is answered with a menu at the start of the next step (or while
// waiting for the external synchronisation file): 0 go on, 1 end after this
// step (status 99), 2 end at once without saving (status 98), 3 flush every
// buffer and go on.
//
// Dump options of the command line: "-dumpmode[:<max dump files>]",
// "-closeAfterDump", "-repairAfterDump"; a maximum that is not a number stops
// the set-up with code 1061.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/driver.h"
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
class siltingupclass;
class unsatzonmodellklasse;
class surfaceroutingclass;
class irrigationclass;
class gwflowclass;
class abflussmodellklasse;
class SpecialOutputClass;

// Reads the dump options from the arguments after the program name. An
// argument containing "-dumpmode" switches dump mode on; text after its first
// ':' is the maximum number of dump files (decimal; empty: 0). Otherwise an
// argument containing "-closeAfterDump" or "-repairAfterDump" sets that flag.
// A maximum that does not read as a long: FATAL message and code 1061.
DumpOptions ReadDumpOptions(DiagnosticsLog& log, int argc, char** argv);

namespace richards
{
// The parts of a step that StepPartDone tells apart (the benchmark's module
// clock books the time since the last call on the part named there).
enum StepPart
{
    kPartMeteo,
    kPartLanduse,
    kPartRadiation,
    kPartEvapotranspiration,
    kPartIrrigation,
    kPartInterception,
    kPartSnow,
    kPartSoil,
    kPartOtherModules,
    kPartOutput,
    kPartInputs,
    kPartGroundwater,
    kPartRouting,
    kPartSurfaceRouting,
    kPartCount
};

class ModellApplication : public memory_handling
{
public:
    static constexpr int kStatisticsRecordCount = 200;
    static constexpr int kGridStoreEntries = 1000;  // entries 1 .. 1000
    static constexpr int kModelKind = 2;            // torvi-richards

    ModellApplication();
    ~ModellApplication() override;
    ModellApplication(const ModellApplication&) = delete;
    ModellApplication& operator=(const ModellApplication&) = delete;

    // Set-up from the control file argv[controlFileIndex]. The log is borrowed
    // and must outlive the application. Throws the code of any failure after
    // "FATAL: exceptions in ModellApplication::init() caught!".
    virtual void init(DiagnosticsLog* log, int argc, char** argv, int controlFileIndex);

    // Runs the model through time; returns 0 on a normal end, 99 after the
    // Ctrl-C answer "cancel with next interval", and 1 when a Ctrl-C came
    // during the last step and was not answered any more.
    virtual int run();

    // Flushes the modules' buffers, releases them in the order that lays out
    // the storage content file, and deletes them.
    virtual void ClearMemory();

    // Returns once `ticks` processor-clock ticks (CLOCKS_PER_SEC per second)
    // of wall time have passed, or earlier when a Ctrl-C is pending. Sleeps
    // in short slices instead of spinning.
    virtual void BusyWait(long ticks);
    // Waits until the file at `path` can be opened for reading, polling every
    // `ticks` and answering a Ctrl-C with the wait menu; returns 1.
    virtual int WaitForFile(const std::string& path, long ticks);

    // The pre-SpinUp loop: drives the soil temperatures with the interpolated
    // air temperature (input 1, named "temperature") over the model period.
    void RunPreSpinUp();
    // Writes `text` (nothing when null) to "Torvi_KLV_temporary_semaphore.file"
    // in the working directory and renames it to `target`. Failures are
    // reported as ERROR messages naming the file.
    void WriteSemaphoreFile(const std::string& target, const char* text);

    // ---- read access for tests and tools ----------------------------------
    int MeteoCount() const { return settings.meteoCount; }
    int SubStepCount() const { return subStepCount; }
    bool InterceptionFirst() const { return interceptionFirst; }
    const DumpOptions& Dump() const { return dumpOptions; }
    const StepDate& CurrentStep() const { return step; }
    long StepsRun() const { return stepsRun; }
    bool Initialised() const { return initialisedFlag != 0; }

protected:
    // The time-loop menu (step start, pre-SpinUp step): the flag is cleared
    // already; the answer is stored in it.
    void CtrlCMenu();
    // The menu shown while waiting for `fileName`; answer 2 throws 98.
    void WaitMenu(const std::string& fileName);
    // Every buffered statistics table and point buffer to its file.
    void FlushAll();
    // The common set-up record of the submodels, with the configuration's zone set.
    const CommonSetup& Setup() const { return settings.common; }
    // A copy of it with the soil model's zone set.
    CommonSetup MakeSoilZoneSetup() const;
    void CreateMeteoInputs();
    void CreateSubmodels(int argc, char** argv);
    void Step();  // one pass of the time loop (without the SpinUp decision)
    void CouplingBeforeStep();
    void CouplingAfterStep();
    void TakeStepDate();

    // ---- owned tables, declared first so that they outlive every module --------------------
    std::vector<GridStoreEntry> gridStore;            // 0 .. 1000, entry 0 unused
    std::vector<StatisticsRecord> statisticsRecords;  // 0 .. 200

    // ---- run state -----------------------------------------------------------
    int initialisedFlag = 0;
    StepDate couplingDate{-1, -1, -1, -1};  // hour, day, month, year of the last coupling wait
    char couplingInterval = 'I';
    std::int16_t endFlag = 0;
    StepDate step{-9999, -9999, -9999, -9999};
    bool cancelAfterStep = false;  // Ctrl-C answer 1 was given
    long stepsRun = 0;

    // ---- the configuration's hand-over -----------------------------------------------
    // settings.common is the one set-up record handed to every submodel: the
    // configuration fills it in HandOverSettings, the driver adds what it owns
    // (log, grid store, statistics records, active-cell arrays, SpinUp).
    ConfigSettings settings;

    // ---- meteorological inputs (count and names: settings) ---------------------
    std::vector<std::unique_ptr<meteointerpol>> meteo;  // 1 .. meteoCount, [0] unused
    std::vector<meteointerpol*> meteoPointers;          // the same, as handed to precipitation correction

    // ---- control file ---------------------------------------------------------------
    std::string controlFilePath;  // the command-line argument; the preprocessed copy: settings.common

    int interceptionMethod = 0;
    bool interceptionFirst = false;
    int subStepCount = 1;
    DumpOptions dumpOptions;

    // ---- tracers ------------------------------------------------------------------------
    int tracerCount = 0;
    tracer_info* tracerInfo = nullptr;           // owned by the tracer table
    std::vector<TracerSettings> tracerSettings;  // 0 .. tracerCount, [0] unused

    // ---- SpinUp ---------------------------------------------------------------------------
    int preSpinUp = 0;  // the SpinUp mode and unit list: settings.common
    int spinUpRepetitions = 0;
    std::unique_ptr<SpinUpTable> spinUpUnitList;  // hydrologic response units, owned

    // ---- submodels (owned) ----------------------------------------------------------------
    std::unique_ptr<defaultini> config;
    std::unique_ptr<tracer_ini_class> tracerTable;
    std::unique_ptr<RegionalSuperposition> superposition;
    std::unique_ptr<precicorrclass> precipitationCorrection;
    std::unique_ptr<expokorrklasse> radiationCorrection;
    std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
    std::unique_ptr<schneemodellklasse> snow;
    std::unique_ptr<interzeptionsmodellklasse> interception;
    std::unique_ptr<siltingupclass> siltingUp;
    std::unique_ptr<unsatzonmodellklasse> soil;
    std::unique_ptr<surfaceroutingclass> surfaceRouting;
    std::unique_ptr<irrigationclass> irrigation;
    std::unique_ptr<gwflowclass> groundwater;
    std::unique_ptr<abflussmodellklasse> routing;
    std::unique_ptr<SpecialOutputClass> specialOutput;

    // Hooks of the time loop for a subclass that measures it (the benchmark's
    // module clock); they do nothing here. TimeLoopStarting and
    // TimeLoopFinished enclose the steps of run(), StepStarting opens a step,
    // and StepPartDone ends a part of it.
    virtual void TimeLoopStarting() {}
    virtual void TimeLoopFinished() {}
    virtual void StepStarting() {}
    virtual void StepPartDone(StepPart) {}
};
}  // namespace richards

// The driver of torvi-richards; torvi-topmodel has its own in its own namespace.
using richards::ModellApplication;
