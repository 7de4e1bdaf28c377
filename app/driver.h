// The common part of the two programs' drivers (torvi-richards and
// torvi-topmodel): the diagnostics options, the banner, the top level that
// owns the DiagnosticsLog and turns an error code into the exit status, the
// answer of the Ctrl-C menu, the meteorological set-up (one interpolator per
// input of the configuration), and DriverCore, the half of a run that both
// drivers share: the grid store and statistics records, the configuration,
// the meteorological inputs and corrections, the tracer table, the land
// surface (evapotranspiration, snow, interception), discharge routing and
// special output, the Ctrl-C menu, the flush and the teardown. Everything a
// program has of its own -- its driver ModellApplication (each in its own
// namespace) with its soil model and the modules around it, its options --
// lives in its own files and libraries, so that no program links the other's
// driver.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/defltuzr.h"
#include "kernel/dataflow.h"
#include "kernel/errors.h"
#include "kernel/gridstore.h"
#include "kernel/memoryhandling.h"
#include "kernel/runoffview.h"
#include "kernel/stateset.h"
#include "kernel/statistic.h"
#include "kernel/teilmod.h"

class defaultini;
class DiagnosticsLog;
class meteointerpol;
class precicorrclass;
class RegionalSuperposition;
class tracer_ini_class;
struct tracer_info;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class abflussmodellklasse;
class SpecialOutputClass;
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
// True for "-stopcommit:k", the option of the kill tests: the run ends itself
// by SIGKILL after k moves of its end states into place (after the last when
// k is beyond them; -k: k moves before the last), as a time limit would; and
// for "-interruptcommit:k", with which the run sends itself SIGINT there
// instead, as a user pressing Ctrl-C would.
bool IsCommitStopOption(const char* argument);
// The k of such an option; false when it is not a whole number (the run is
// then refused, as any option that is not understood).
bool CommitStopMoves(const char* argument, int& moves);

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

class DriverCore;

// What the two programs' control-file loops do differently.
struct ControlFileLoop
{
    // The usage text, written before code 2 when the command line is empty.
    std::function<void(DiagnosticsLog&)> writeUsage;
    // A fresh application for each control file.
    std::function<std::unique_ptr<DriverCore>()> makeApplication;
    // The program's own handlers, installed after the SIGINT handler once a
    // set-up succeeded (none when empty).
    std::function<void()> installRunHandlers;
};

// Runs the control files argv[i], i in `controlFiles` in order, each with a
// fresh application that is the current one (for Ctrl-C) from its set-up on:
// set-up, the SIGINT handler and the program's own handlers, the run, the
// teardown. From the set-up to the end of the teardown Ctrl-C never ends the
// program by the signal (RunSigint); a press in the teardown is answered once
// the states are in place (EndOfTeardownStatus). A failed set-up or run tears
// the application down for that failure and passes its code on. Returns the
// last run's result. Throws
// ModelError{2} after the usage text when there is no argument at all.
int RunControlFileLoop(DiagnosticsLog& log, int argc, char** argv, const std::vector<int>& controlFiles,
                       const ControlFileLoop& loop);

// Reads one menu answer from `in`: the first character after blanks and line
// ends, as a decimal digit; anything else (and the end of the input) gives 0.
// Further characters of the line stay in the input for the next menu.
int ReadMenuAnswer(std::FILE* in);

// Reads one menu answer from `in` as one whitespace-delimited word of at most
// 300 characters (the rest of a longer word stays in the input); its leading
// decimal integer counts, a word without one gives 0. At the end of the input
// `atEnd` is set and the answer is 0.
int ReadMenuWord(std::FILE* in, bool& atEnd);

// The status of a finished time loop: 99 after the menu's answer 1, else the
// Ctrl-C state (1, with a WARNING, when a press came too late to be answered).
int EndOfRunStatus(DiagnosticsLog& log, bool cancelAfterStep);
// The status of a run whose teardown is over, `status` being that of its time
// loop: 1, with a WARNING, when it was 0 and a Ctrl-C was pressed during the
// teardown or while its states were put in place (too late to be answered;
// the outputs and states are complete), else `status`.
int EndOfTeardownStatus(DiagnosticsLog& log, int status);

// The configuration of model kind `modelKind` through its set-up stages, its
// settings handed over and what the driver owns (log, statistics records,
// grid store, process regions, the state set) joined to the modules' set-up
// record. `foldersRead` is called with the configuration's record once its
// first stage has read the input and output folders, before any later stage
// reads a grid.
std::unique_ptr<defaultini> SetUpConfiguration(DiagnosticsLog* log, const std::string& controlFilePath,
                                               std::vector<StatisticsRecord>& statisticsRecords,
                                               int statisticsRecordCount, int modelKind,
                                               std::vector<GridStoreEntry>& gridStore,
                                               ConfigSettings& settings, stateset::StateSet* stateSet,
                                               const std::function<void(const CommonSetup&)>& foldersRead);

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
                                 precicorrclass& precipitationCorrection, const StepDate& date);

// Advances every input to its next record; true when all of them have
// reached their end (always without inputs: the run makes one step).
bool AdvanceMeteorologicalInputs(const MeteoInputs& meteo, int count);

// The messages with which a driver reports an error code that leaves its
// set-up, its time loop or its teardown before passing the code on.
constexpr const char* kSetUpFailure = "FATAL: exceptions in ModellApplication::init() caught!";
constexpr const char* kTimeLoopFailure = "FATAL: Exception in Modellapplication::run() caught!";
constexpr const char* kTeardownFailure = "FATAL: Exception in Modellapplication::ClearMemory() caught!";

// What a failed, refused or retried run leaves of the states a warm start
// reads, and when a run is refused over them (app/driverstorage.cpp): the
// one place of that policy, held by DriverCore (its member `states`).
//
// A move of states that a killed run left unfinished in the input or output
// folder is finished at the set-up, and its commit record stays with the
// states, keeping their date, until the next commit of states into that
// folder replaces it: a run whose first step follows that date takes them
// over, and a run that starts at or before it -- the killed job run once
// more, however often, also after a run of the next period that failed, was
// stopped before its commit or wrote its states elsewhere -- is refused, and
// the message says how to compute that period again on purpose (remove the
// record). Reading states whose move is finished writes nothing in their
// folder.
class StatesPolicy
{
public:
    // What became of this run's states, for FolderHolds.
    enum class Placed
    {
        kNoneWritten,   // none of this run's was written (set-up, "cancel now")
        kNone,          // none went in place
        kSome,          // some were moved before a move was refused
        kAllUnflushed,  // all were moved, but their folder could not be flushed
    };
    // What the output folder holds of states (after "so " in the messages);
    // `path` and `input` are the storage content file written and the one
    // read (for kNone).
    std::string FolderHolds(Placed placed, const std::string& path = std::string(),
                            const std::string& input = std::string()) const;
    // "could not be saved whole (`missing`), so " and FolderHolds, or for
    // kAllUnflushed that they were all put in place but `missing` (their
    // folder and why) could not be flushed.
    std::string SavedStates(Placed placed, const std::string& missing, const std::string& path,
                            const std::string& input) const;

    // At the set-up, once the folders of `setup` are read: finishes the
    // moves left unfinished there (a WARNING says so when it moves a file),
    // keeping their records; a move that cannot be finished, or a record of
    // an earlier build, stops the set-up with
    // DriverCore::kInterruptedCommitCode and a FATAL message (with or
    // without a log) that says what the user can do. `set` is this run's own.
    void FinishInterruptedMoves(const CommonSetup& setup, const stateset::StateSet& set, DiagnosticsLog* log);
    // Once the run's first step `start` is known: refused (the same code)
    // when it does not follow the states whose move was finished in the
    // input folder; the kept records stay.
    void AdmitRun(const StepDate& start, DiagnosticsLog* log);
    // The WARNING of a run that put its states (dated `date`) in place in
    // `folder` but could not remove their commit record `record` (the
    // system's error number `reason`): what the record then does to the
    // next runs, and how to compute the period again on purpose.
    static std::string RecordLeftWarning(const std::string& record, int reason, const std::string& folder,
                                         const stateset::StatesDate& date);
    // The WARNING of a run that put its states (dated `date`) in place in
    // `folder` before the end of its period `periodEnd`: their record keeps
    // their date, the period to run next, and how to start otherwise.
    static std::string EarlyStatesNote(const std::string& folder, const stateset::StatesDate& date,
                                       const stateset::StatesDate& periodEnd);
    // True when a run whose first step ends `hoursAfter` hours after the
    // states that a run left before the end of its period (its steps
    // `stepHours` long) starts with the step after them: within one step
    // after them. Never when the length of those steps is not known.
    static bool FollowsEarlyStates(long long hoursAfter, int stepHours);

private:
    bool outputMoveFinished_ = false;  // this run finished a move in the output folder
    std::string outputFolder_;
    stateset::StatesDate inputStates_;  // of the record kept in the input folder
    // of that record, when its states were put in place before the end of
    // their run's period (and the length of that run's steps)
    stateset::StatesDate inputPeriodEnd_;
    int inputStepHours_ = 0;
    std::string inputFolder_;
};

// What the two drivers do differently in the half of the run they share.
struct DriverOptions
{
    int modelKind = 2;                  // of the configuration: 2 torvi-richards, 1 torvi-topmodel
    const char* gridStoreFailure = "";  // the message when the grid store cannot be allocated (code 1)
    bool modulesCarryTracers = true;    // false: the tracer table is read and checked, no module gets one
    bool evapotranspirationLinksSoilGrids = false;  // the soil model's grids, linked at the set-up

    // The Ctrl-C menu: its text; the answer as one word whose leading number
    // counts (else one character); answer 2 ends the process at once with
    // status 98 (else 98 is thrown as an error code); answer 3 flushes the
    // grid statistics before special output (else after).
    const char* menuText = "";
    bool menuAnswerIsWord = false;
    bool cancelNowEndsProcess = true;
    bool menuFlushesGridStatisticsFirst = true;

    // The teardown: regional superposition is flushed after discharge routing
    // (else first); its messages at the start, after the inputs are released,
    // before the modules are deleted and at the end.
    bool teardownFlushesSuperpositionLast = false;
    std::vector<const char*> teardownStarting, inputsReleased, deletingModules, teardownFinished;
};

// The shared half of a driver: it owns the tables, the configuration, the
// meteorological inputs and the modules both programs run, and offers the
// set-up, step and teardown pieces that a driver strings together with its
// own modules. The driver's own process modules (those that run between
// interception and discharge routing) take part in the Ctrl-C menu, the flush
// and the teardown through the hooks below.
class DriverCore : public memory_handling
{
public:
    static constexpr int kStatisticsRecordCount = 200;
    static constexpr int kGridStoreEntries = 1000;  // entries 1 .. 1000

    explicit DriverCore(DriverOptions options);
    ~DriverCore() override;
    DriverCore(const DriverCore&) = delete;
    DriverCore& operator=(const DriverCore&) = delete;

    // Set-up from the control file argv[controlFileIndex]. The log is borrowed
    // and must outlive the application. Throws the code of any failure after
    // "FATAL: exceptions in ModellApplication::init() caught!".
    virtual void init(DiagnosticsLog* log, int argc, char** argv, int controlFileIndex) = 0;

    // Runs the model through time; returns 0 on a normal end and 99 after the
    // Ctrl-C answer "cancel with next interval" (the driver says what more).
    virtual int run() = 0;

    // Flushes the modules' buffers, releases them in the order that lays out
    // the storage content file, and deletes them. An output that fails here
    // (a table or point file on a full device) does not keep the storage
    // content file from being written: every piece is tried, the closing
    // message says whether the storage content file was written whole, and
    // the first failure's code is thrown.
    virtual void ClearMemory();

    // After the error code `code` left run(): when the model states are
    // those at the end of a whole time step (the failure came from an output
    // written after routing, from advancing the inputs, or before the next
    // step touched a state), the state grids and stacks of the run's end are
    // written and the teardown runs as at a normal end, and these states go
    // in place as one set when every one of them is whole. Otherwise (a
    // member of that set failing, a failure inside a step or during the
    // set-up) no state of this run goes in place, and the output folder
    // keeps the set of states it held, untouched as a whole. Either way a
    // message says what became of the states. Throws nothing: the caller
    // passes `code` on. Code 98 (cancel now without saving buffers) writes
    // and moves nothing.
    void TeardownAfterFailure(int code) noexcept;
    // The code of a set-up that finds a move of states it cannot finish.
    static constexpr int kInterruptedCommitCode = 71;

    // ---- read access for tests and tools ----------------------------------
    int MeteoCount() const { return settings.meteoCount; }
    bool InterceptionFirst() const { return interceptionFirst; }
    const StepDate& CurrentStep() const { return step; }
    long StepsRun() const { return stepsRun; }
    bool Initialised() const { return setupComplete != 0; }

protected:
    // ---- set-up pieces, in the order of the set-up -----------------------------
    void AllocateTables();  // the grid store (code 1 when it fails) and the statistics records
    // Opens the set of the states of this run's end (empty), that every
    // module reaches through its set-up record (CommonSetup::stateSet).
    void OpenStateSet(int argc, char** argv);
    // The configuration through its stages, with the hand-over; as soon as
    // it has read the input and output folders, a move of states that an
    // earlier run left unfinished in them is finished
    // (StatesPolicy::FinishInterruptedMoves), before any state is read; once
    // the start of the run is known, a run over states it has passed is
    // refused (StatesPolicy::AdmitRun).
    void SetUpConfiguration();
    void CreateMeteoInputs();  // one interpolator per input, in the first free grid-store entries
    void CreateTracerTable();
    void CreateMeteorologicalCorrections();  // regional superposition, precipitation and radiation correction
    void CreateLandSurface();                // evapotranspiration, snow and interception, wired to each other
    // Glacier cells ("ice_firn" above 0 on a zone cell) are the snow model's:
    // it takes their water into the glacier's storages and hands their
    // subbasins' glacier runoff to the soil model, which leaves the cells
    // out. With the soil model `soilModel` on and the snow model off the
    // set-up stops with code 2, naming the grid's file and the number of its
    // glacier cells.
    void RefuseGlacierCellsWithoutSnow(const teilmodellklasse& soilModel) const;
    void ReadLakeSections();  // evapotranspiration's and snow's part of "[lake_model]"
    // The common set-up record with the zone set of the soil model `soilModel`.
    CommonSetup SetupWithZonesOf(const teilmodellklasse& soilModel) const;
    // Discharge routing on the soil model's zones, starting where the model
    // time starts (it takes the start as the end of its own time).
    void CreateRouting(const CommonSetup& soilZones, int storageReadFlag);
    // Snow (called when it is active) adds the glacier runoff to the soil
    // model's runoff (handed by `soilModel`) and reads its storage section.
    void LinkSnowToSoil(const teilmodellklasse& soilModel, const SubbasinRunoffView& runoff,
                        const char* storageFile, int storageReadFlag);
    void CreateSpecialOutput(int subSteps);
    // The last piece of the set-up, with the set-up's binding journal:
    // evapotranspiration binds the grids of snow and interception that its
    // later stages use, and the data-flow check holds every module's reads
    // against StepOrder() (kernel/dataflow.h): a read that neither an earlier
    // module nor the forcing of the step produces, and that is no input or
    // state, stops the set-up with its FATAL message and code 1062.
    void FinishSetUp(const BindingJournalScope& journal);
    // The tracer table handed to the modules (null without tracers).
    const TracerSettings* Tracers() const { return tracerSettings.empty() ? nullptr : tracerSettings.data(); }
    // InitTracers of `module` with the tracer table and the statistics records;
    // its error code is thrown.
    void InitTracersOf(teilmodellklasse& module);
    // The common set-up record of the modules, with the configuration's zone set.
    const CommonSetup& Setup() const { return settings.common; }

    // ---- step pieces -----------------------------------------------------------------
    void AnswerPendingCtrlC();  // the menu when a Ctrl-C is pending
    void TakeStepDate();        // from the first input; -9999 without inputs
    void PrepareMeteorology();  // the forcing of the step, with its corrections
    int ReadPeriodicGrids();    // the periodic grids; returns the step length in minutes
    // The length of the steps in minutes: evapotranspiration's time step when
    // it is active, else a day.
    int StepLength() const;
    // The time step of the active modules (the first that has one), as the
    // control file gives it; a day when none is active.
    int StepLengthOfTheModules() const;
    void WriteMeteorologicalGrids();
    void WriteGridsAndStatistics();  // the configuration's grids and statistics, special output
    void AdvanceInputs();            // sets the end flag when the inputs are exhausted

    // ---- Ctrl-C menu and flush --------------------------------------------------------
    // The time-loop menu: the flag is cleared already; the answer is stored in it.
    void CtrlCMenu();
    // Every buffered statistics table and point buffer to its file (menu answer 3).
    void FlushAll();

    // ---- the order of the step -------------------------------------------------------
    // The process modules in the order in which Step() runs them, each at
    // every stage where it runs (the stages of the sub-step loop once); the
    // configuration, the meteorological inputs and their corrections come
    // before all of them and are not listed. The data-flow check of the
    // set-up holds the modules' reads against it.
    virtual std::vector<const teilmodellklasse*> StepOrder() const = 0;
    // Radiation correction and potential evapotranspiration, then
    // `beforeSnowEvaporation` (the driver's modules between the potential and
    // the snow evaporation), snow evaporation, and interception and snow in
    // the order the interception method asks for.
    std::vector<const teilmodellklasse*> LandSurfaceStages(
        const std::vector<const teilmodellklasse*>& beforeSnowEvaporation) const;
    // The names of the objects that renew their grids at the top of the step,
    // before every module: the configuration (with the entries its grid table
    // fills directly, registered outside the journal: name ""), the
    // meteorological inputs, regional superposition, precipitation correction
    // and the tracer table.
    std::set<std::string> ForcingOfTheStep() const;

    // The name of the storage content file (without folder; the output
    // folder holds the one written, the input folder the one read), empty
    // when the run writes none.
    virtual std::string StorageFileName() const { return {}; }

    // The warnings a run writes once at its end about its whole course (the
    // groundwater solves that stopped short of their bound): written by the
    // teardown, and by this call after a run that ends by a failure without
    // its teardown. Writes each once.
    virtual void WriteEndOfRunWarnings() noexcept {}

    // ---- the driver's own modules --------------------------------------------------
    // Its process modules in the order of the step: they take the end date and
    // flush between interception and discharge routing.
    virtual std::vector<teilmodellklasse*> OwnModules() const = 0;
    // The same in the order the teardown flushes them.
    virtual std::vector<teilmodellklasse*> OwnModulesInTeardownFlush() const { return OwnModules(); }
    // Between interception's and regional superposition's FreeTracers.
    virtual void FreeOwnTracers() = 0;
    // The points of the teardown at which the driver releases its own modules.
    enum class ReleasePoint
    {
        kStorageSections,  // after discharge routing: the storage content file
        kAfterInterception,
        kAfterCorrections,  // after precipitation correction
    };
    virtual void ReleaseOwnModules(ReleasePoint point) = 0;
    // Between discharge routing and interception in the deletion.
    virtual void DeleteOwnModules() = 0;

    // ---- owned tables, declared first so that they outlive every module --------------
    // The states of this run's end, written as one set (kernel/stateset.h):
    // opened at the set-up, handed to every module with the set-up record,
    // put in place or discarded at the teardown; its temporaries are removed
    // when the driver goes without having put it in place.
    stateset::StateSet stateSet;
    // What a failed, refused or retried run leaves of the states, and when a
    // run is refused over them.
    StatesPolicy states;
    std::vector<GridStoreEntry> gridStore;            // 0 .. 1000, entry 0 unused
    std::vector<StatisticsRecord> statisticsRecords;  // 0 .. 200

    // ---- run state -----------------------------------------------------------
    int setupComplete = 0;
    std::int16_t endFlag = 0;
    // From the start of a step (its date taken) until its routing is done the
    // model states are not those of a whole step.
    bool statesMidStep = false;
    // The grids, tables and special output of the step are written.
    bool stepWritten = false;
    StepDate step{-9999, -9999, -9999, -9999};
    bool cancelAfterStep = false;  // Ctrl-C answer 1 was given
    long stepsRun = 0;
    // The length of the run's steps in minutes, as the control file gives it
    // (known from the first step on): for the record of states left before
    // the period's end, also by a run that stops in its first step.
    int stepMinutes = 0;
    // The WARNING of states put in place before the period's end
    // (SettleStates), written as the run's last word on them.
    std::string earlyStatesNote;

    // ---- the configuration's hand-over -----------------------------------------------
    // settings.common is the one set-up record handed to every module: the
    // configuration fills it in HandOverSettings, the driver adds what it owns
    // (log, grid store, statistics records, active-cell arrays, SpinUp).
    ConfigSettings settings;
    std::string controlFilePath;  // the command-line argument; the preprocessed copy: settings.common

    // ---- meteorological inputs (count and names: settings) ---------------------
    MeteoInputs meteo;                          // 1 .. meteoCount, [0] unused
    std::vector<meteointerpol*> meteoPointers;  // the same, as handed to precipitation correction

    int interceptionMethod = 0;
    bool interceptionFirst = false;

    // ---- tracers ------------------------------------------------------------------------
    int tracerCount = 0;
    tracer_info* tracerInfo = nullptr;           // owned by the tracer table
    std::vector<TracerSettings> tracerSettings;  // 0 .. tracerCount, [0] unused; empty without tracers

    // ---- modules (owned) -------------------------------------------------------------
    std::unique_ptr<defaultini> config;
    std::unique_ptr<tracer_ini_class> tracerTable;
    std::unique_ptr<RegionalSuperposition> superposition;
    std::unique_ptr<precicorrclass> precipitationCorrection;
    std::unique_ptr<expokorrklasse> radiationCorrection;
    std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
    std::unique_ptr<schneemodellklasse> snow;
    std::unique_ptr<interzeptionsmodellklasse> interception;
    std::unique_ptr<abflussmodellklasse> routing;
    std::unique_ptr<SpecialOutputClass> specialOutput;

private:
    // After a failure without the states of a whole step: none of this run's
    // goes in place, and a message says so (naming a member of the set that
    // failed, when one did).
    void KeepEarlierStates(int code, const std::string& path, const std::string& input);
    // After a failure with the states of a whole step: they are written and
    // put in place as one set when every one is whole.
    void SaveWholeStepStates(int code, const std::string& path, const std::string& input);
    // True when the run ended normally at a step before the end of its
    // period, its inputs exhausted (their data end early), with the states of
    // that whole step.
    bool InputsEndedEarly() const;
    // The state grids and stacks of the run's end from the states of the
    // last step (WriteEndOfRunStates); the code of a write that fails, else 0.
    int WriteLastStepStates(bool onlyWrittenInAStep);
    // Then the state grids and stacks of the run's end are written from the
    // states of that last step, as a run whose period ends with it writes
    // them (every module's, as after "cancel with next interval"), so that
    // the set put in place is whole. Returns the code of a write that fails
    // (0: none, or not such a run).
    int WriteStatesOfAnEarlyEnd();
    // Writes (once) the WARNING of states put in place before the period's end.
    void WriteEarlyStatesNote();
    // Puts this run's states in place when every member of the set is whole
    // (no section of the storage content file `path` unsaved, every state grid and
    // stack written to its end), else removes them. Returns what kept the
    // set from its place ("" when it was put in place); `placed` says how
    // far it got.
    std::string SettleStates(const std::string& path, StatesPolicy::Placed& placed);
    int ReadCtrlCAnswer();
    void CancelWithNextInterval();  // menu answer 1
    void CancelNow();               // menu answer 2
    void FlushForTeardown();
    void ReleaseModules();
    // Flush, release and deletion; every piece is tried, and the code of the
    // first that fails is returned (0: none).
    int Teardown();
    // Runs one piece of the teardown; the code of a failure (its message is
    // written) is kept in teardownFailure_ when it is the first.
    template <class Piece>
    void TryTeardownPiece(Piece piece);
    // The closing message on the states after a failure with code `code`:
    // `missing` says what kept them from their place ("" when they were put
    // in place), `path` and `input` are the storage content file written and
    // the one read. Clears the record of unsaved sections.
    void ReportStorageAfterFailure(const std::string& path, const std::string& input, int code,
                                   const std::string& missing,
                                   StatesPolicy::Placed placed = StatesPolicy::Placed::kNone);
    // Cancelled without saving: the temporaries of the states removed, and
    // a message that the output folder keeps its states as they were.
    void ReportCancelledWithoutSaving() noexcept;
    int teardownFailure_ = 0;
    void DeleteModules();
    void WriteMessages(const std::vector<const char*>& messages);

    DriverOptions options_;
};

// Runs `stage`; an error code that leaves it is reported with `message` (when
// there is a log) and thrown on.
template <class Stage>
auto RunReported(DiagnosticsLog* log, const char* message, Stage stage) -> decltype(stage())
{
    try
    {
        return stage();
    }
    catch (const ModelError&)
    {
        if (log) LogMessage(*log, message);
        throw;
    }
}
