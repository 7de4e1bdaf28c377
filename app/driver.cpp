/*
 * Carries a model run from program start to exit status, leaving what is specific to one soil
 * model to hooks such as OwnModules and ReleaseOwnModules. RunProgram owns the log and turns
 * exceptions into exit codes; RunControlFileLoop builds one application per control file and takes
 * it through init, run and ClearMemory. Set-up goes from the configuration, which fills the
 * settings and the grid store, to the meteorological inputs and then to the modules built on them.
 * A step takes its date from the first input, and a Ctrl-C is answered between pieces of work
 * through a flag. Teardown flushes, releases and deletes in a fixed order, because the modules
 * share the grid store and the storage content file.
 */
#include "app/driver.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <new>
#include <vector>

#include "config/defltuzr.h"
#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "kernel/pointout.h"
#include "kernel/signals.h"
#include "kernel/stateset.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precipcorrection.h"
#include "meteo/superposition.h"
#include "routing/abfluss.h"
#include "surface/etpetr.h"
#include "surface/interzep.h"
#include "surface/snowmod.h"

namespace
{
constexpr const char* kDiagLevelOption = "-diaglevel:";
constexpr const char* kDiagFileOption = "-diagfile:";
constexpr const char* kLakeSection = "[lake_model]";
constexpr std::size_t kMenuWordLength = 300;

void WriteTopLevelAbort(DiagnosticsLog& log, int code)
{
    LogMessage(log, "FATAL: Program aborted with exit code ", code);
}
}  // namespace

// The position in the table is the level, so "warning" gives 2. Only ASCII letters are raised to
// upper case, whatever the locale. An empty or unknown name falls back to 4, the level of DEBUG.
int DiagnosticsLevelFromName(const std::string& value)
{
    std::string upper = value;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static const char* const kLevels[] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG"};
    for (int level = 0; level < 5; ++level)
        if (upper == kLevels[level]) return level;
    return 4;
}

bool IsDiagnosticsOption(const char* argument)
{
    return StartsWith(argument, kDiagLevelOption) || StartsWith(argument, kDiagFileOption);
}

// Later options overwrite earlier ones: "-diaglevel:INFO -diaglevel:ERROR" leaves level 1. This
// runs before the log exists, so arguments of other kinds are passed over without a message, and
// options not given keep the defaults of DiagnosticsOptions.
DiagnosticsOptions ParseDiagnosticsOptions(int argc, char** argv)
{
    DiagnosticsOptions options;
    for (int i = 1; i < argc; ++i)
    {
        if (StartsWith(argv[i], kDiagLevelOption))
            options.maxLevel = DiagnosticsLevelFromName(argv[i] + std::strlen(kDiagLevelOption));
        else if (StartsWith(argv[i], kDiagFileOption))
            options.fileName = argv[i] + std::strlen(kDiagFileOption);
    }
    return options;
}

void WriteProgramBanner(DiagnosticsLog& log, const std::string& versionText, const std::string& about)
{
    LogMessage(log, std::string(76, '-'));
    LogMessage(log, "Torvi-KLV (OpenMP) ");
    LogMessage(log, "64-bit Version on Linux ");
    LogMessage(log, "Version: ", versionText);
    const std::string model = about.empty()
                                  ? std::string(
                                        "(interception, evapotranspiration, snow and glaciers, soil "
                                        "water after Richards,\ngroundwater, surface flow and discharge "
                                        "routing on a regular grid)")
                                  : about;
    LogMessage(log, "Torvi - distributed water balance model for river catchments\n", model,
               "\nauthors: the Torvi developers; contact: see README.md of the source distribution");
    LogMessage(log, std::string(75, '-'));
}

// Takes a single character after any white space and leaves the rest in the stream: "12" answers
// 1, and the next call would read the 2. End of input and non-digits give 0, which the menu treats
// as "continue".
int ReadMenuAnswer(std::FILE* in)
{
    // An int, not a char, so that EOF stays distinct from every character; isspace and isdigit
    // also need the unsigned character values that fgetc returns.
    int c = 0;
    do
    {
        c = std::fgetc(in);
    } while (c != EOF && std::isspace(c));
    if (c == EOF || !std::isdigit(c)) return 0;
    return c - '0';
}

// Consumes a whole word, so "12" answers 12, "2x" answers 2 and "x" answers 0. atEnd becomes true
// only if the input ends before a word begins; a "3" directly followed by the end of input still
// returns 3 with atEnd false.
int ReadMenuWord(std::FILE* in, bool& atEnd)
{
    atEnd = false;
    int c = 0;
    do
    {
        c = std::fgetc(in);
    } while (c != EOF && std::isspace(c));
    if (c == EOF)
    {
        atEnd = true;
        return 0;
    }
    std::string word;
    while (c != EOF && !std::isspace(c))
    {
        word += static_cast<char>(c);
        // Stops before fetching another character, so nothing is lost: the rest of an overlong
        // word stays in the stream and is taken as a new word by the next call.
        if (word.size() == kMenuWordLength) break;
        c = std::fgetc(in);
    }
    // the leading decimal integer of the word; none gives 0
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 10);
    // strtol reports ERANGE only for values outside long. Where long has 64 bits, a value such as
    // 4294967297 passes that test and the cast would turn it into 1, a valid menu answer; the
    // comparison with the int limits makes it 0 instead.
    if (end == word.c_str() || errno == ERANGE || value > INT_MAX || value < INT_MIN) return 0;
    return static_cast<int>(value);
}

// Works in three stages: create the log, run the banner and the files with exceptions turned into
// codes, then detach and close the log. The log has its own try block because the later handlers
// write to it, while a failure to create it can only be reported on `errors`.
int RunProgram(int argc, char** argv, std::ostream& screen, std::ostream& errors,
               const std::function<void(DiagnosticsLog&)>& banner,
               const std::function<int(DiagnosticsLog&)>& runFiles, const TopLevelReport& report)
{
    const DiagnosticsOptions options = ParseDiagnosticsOptions(argc, argv);

    std::unique_ptr<DiagnosticsLog> log;
    try
    {
        log = std::make_unique<DiagnosticsLog>(options.fileName, options.maxLevel, screen);
    }
    catch (const ModelError& error)
    {
        // No log exists to take the top-level messages.
        errors << "FATAL: the diagnostics file cannot be created; program aborted with exit code "
               << error.code << std::endl;
        return error.code;
    }
    catch (const std::exception& error)
    {
        errors << "FATAL: " << error.what()
               << " while creating the diagnostics file; program aborted with exit code "
               << kNonIntegerExceptionCode << std::endl;
        return kNonIntegerExceptionCode;
    }
    {
        // Absolute, so that the fault handler finds the file whatever the working directory.
        std::error_code ec;
        // With an error_code argument a failed conversion is reported through ec instead of an
        // exception; the name as given is then registered.
        std::filesystem::path diagPath = std::filesystem::absolute(log->FileName(), ec);
        SetFaultDiagnosticsFile(ec ? log->FileName() : diagPath.string());
    }
    // a reader that meets a line without end reports it here
    textscan::SetLongLineLog(log.get());

    int exitStatus = 0;
    try
    {
        banner(*log);
        exitStatus = runFiles(*log);
        LogMessage(*log, "exitcode ", exitStatus);
        LogMessage(*log, "o.k.\n\nthe end.");
    }
    catch (const ModelError& error)
    {
        // A ModelError keeps its own code as the exit status. The two handlers below have no such
        // code and use kNonIntegerExceptionCode for whatever reaches them.
        LogMessage(*log, "FATAL: ", report.exceptionWord, error.code, " caught at top level!");
        WriteTopLevelAbort(*log, error.code);
        exitStatus = error.code;
    }
    catch (const std::exception& error)
    {
        // bad_alloc and the like: the file is still closed properly.
        if (report.otherExceptionsAsCode)
            LogMessage(*log, "FATAL: ", report.exceptionWord, kNonIntegerExceptionCode,
                       " caught at top level!");
        else
            LogMessage(*log, "FATAL: Exception caught at top level: ", std::string(error.what()), "!");
        WriteTopLevelAbort(*log, kNonIntegerExceptionCode);
        exitStatus = kNonIntegerExceptionCode;
    }
    catch (...)
    {
        if (report.otherExceptionsAsCode)
            LogMessage(*log, "FATAL: ", report.exceptionWord, kNonIntegerExceptionCode,
                       " caught at top level!");
        else
            LogMessage(*log, "FATAL: Unknown exception caught at top level!");
        WriteTopLevelAbort(*log, kNonIntegerExceptionCode);
        exitStatus = kNonIntegerExceptionCode;
    }

    // Undoes the two registrations made after the log was opened. They must go before log.reset(),
    // otherwise the readers would keep a pointer to a deleted log.
    SetFaultDiagnosticsFile("");
    textscan::SetLongLineLog(nullptr);
    log->Close();
    // Asked after Close, when nothing more is written to the file. A status that is already
    // nonzero is kept: a run that ended with 2 still ends with 2, and only the message on `errors`
    // tells of the incomplete file.
    if (log->WriteFailed())
    {
        // The messages from the failed write on are missing from the file:
        // a run that would end 0 ends with the diagnostics file's code.
        if (exitStatus == 0) exitStatus = DiagnosticsLog::kFileFailureCode;
        errors << "FATAL: the diagnostics file " << log->FileName() << " could not be written ("
               << log->WriteFailure()
               << "): the messages from then on are missing from it (the screen shows them all); program "
                  "aborted with exit code "
               << exitStatus << std::endl;
    }
    log.reset();
    return exitStatus;
}

namespace
{
// Clears the current application before the application itself is deleted,
// on the normal path and when a run ends with an error, so that a late signal
// never reaches a deleted application.
struct CurrentApplicationReset
{
    ~CurrentApplicationReset() { SetCurrentApplication(nullptr); }
};
}  // namespace

// Runs the files one after the other and stops at the first ModelError, so the control files after
// a failed one are not started. The status is overwritten by each run: results 1 and then 0 give
// 0. An empty list with at least one argument returns 0.
int RunControlFileLoop(DiagnosticsLog& log, int argc, char** argv, const std::vector<int>& controlFiles,
                       const ControlFileLoop& loop)
{
    if (argc < 2)
    {
        loop.writeUsage(log);
        ThrowCode(2);
    }
    // The commit-stop options are checked before the first application is built, so that a
    // malformed one ends the program with code 2 before anything is computed. The number itself is
    // not used here.
    for (int i = 1, moves = 0; i < argc; ++i)
        if (IsCommitStopOption(argv[i]) && !CommitStopMoves(argv[i], moves))
            ThrowFatal(log, 2, "the option ", std::string(argv[i]),
                       " is not understood: it takes a whole number of ",
                       StartsWith(argv[i], "-failflush:") ? "flushes" : "moves", " after its colon");
    int exitStatus = 0;
    for (int index : controlFiles)
    {
        std::unique_ptr<DriverCore> application = loop.makeApplication();
        CurrentApplicationReset reset;  // destroyed before the application
        // Current from the set-up on: a Ctrl-C at any moment of the run is
        // recorded and answered, never by the signal (see RunSigint): a press
        // in the set-up cancels the run as "cancel now" (nothing is saved).
        SetCurrentApplication(application.get());
        // Declared last and therefore destroyed first, also when an exception leaves the
        // iteration: its end runs while the application is still the current one. Then the current
        // application is cleared, and only then is the application deleted. Keep this order of the
        // three declarations.
        const RunSigint runSigint;
        try
        {
            application->init(&log, argc, argv, index);
            // A press during init is only recorded, so it has to be looked for once init returns.
            // The check sits inside the try block so that a ModelError raised here goes through
            // TeardownAfterFailure like a failure of init itself.
            if (TakeCtrlCFlag() == 1)
                ThrowFatalWithoutPrefix(
                    log, 98, "WARNING: program manually killed by pressing Ctrl-C during the set-up!");
        }
        catch (const ModelError& error)
        {
            application->TeardownAfterFailure(error.code);
            // A bare throw passes the same error on, so RunProgram still sees its code after the
            // teardown.
            throw;
        }
        exitStatus = 0;
        // Installed anew for each control file, after the set-up and before the model-specific
        // handlers and the first time step.
        InstallCtrlCHandler();
        if (loop.installRunHandlers) loop.installRunHandlers();
        try
        {
            exitStatus = application->run();
        }
        catch (const ModelError& error)
        {
            // the states of a whole step still reach the storage content file
            application->TeardownAfterFailure(error.code);
            throw;
        }
        application->ClearMemory();
        // The status of the run is not final until the memory is cleared: EndOfTeardownStatus
        // receives it afterwards, and its result is what this iteration reports.
        exitStatus = EndOfTeardownStatus(log, exitStatus);
    }
    return exitStatus;
}

// A cancel after the step takes precedence and gives 99 whatever the flag holds. Otherwise the
// flag itself is the status: 0 for an undisturbed run, 1 for a press that came too late for the
// menu.
int EndOfRunStatus(DiagnosticsLog& log, bool cancelAfterStep)
{
    if (cancelAfterStep) return 99;
    const int state = CtrlCFlag();
    if (state == 1)
        LogMessage(
            log,
            "WARNING: Ctrl-C was pressed during the last time step and could not be answered any more; "
            "the run ends normally with status 1");
    return state;
}

// Builds the configuration in stages, calling InitStep until it sets `done`. The callback runs
// exactly once, between the first stage and the rest, so the caller can put the folders in order
// before later stages read from them. A nonzero error from the constructor becomes an exception
// before any stage runs.
std::unique_ptr<defaultini> SetUpConfiguration(DiagnosticsLog* log, const std::string& controlFilePath,
                                               std::vector<StatisticsRecord>& statisticsRecords,
                                               int statisticsRecordCount, int modelKind,
                                               std::vector<GridStoreEntry>& gridStore,
                                               ConfigSettings& settings, stateset::StateSet* stateSet,
                                               const std::function<void(const CommonSetup&)>& foldersRead)
{
    int error = 0;
    auto config = std::make_unique<defaultini>(error, log, controlFilePath, statisticsRecords.data(),
                                               statisticsRecordCount, modelKind, gridStore.data());
    if (error != 0) ThrowCode(error);
    config->SetStateSet(stateSet);
    int done = 0;
    // the first stage reads the folders
    config->InitStep(done);
    if (foldersRead) foldersRead(config->Setup());
    while (!done) config->InitStep(done);
    config->InitGridStatistics();
    config->HandOverSettings(settings);
    // These fields are filled after HandOverSettings, so that the hand-over cannot overwrite them.
    CommonSetup& common = settings.common;
    common.log = log;
    common.stateSet = stateSet;
    // A raw pointer into the caller's vector, like gridStore below. Copies of the common setup go
    // to the modules, so neither vector may be resized or reassigned while a module still exists.
    common.statisticsRecords = statisticsRecords.data();
    common.statisticsRecordCount = statisticsRecordCount;
    common.gridStore = gridStore.data();
    common.mpiRegions = config->Setup().mpiRegions;
    common.mpiHelper = config->Setup().mpiHelper;
    common.mpiHalo = config->Setup().mpiHalo;
    config->SetInitialised(1);
    return config;
}

// The result is counted from 1 like settings.meteoNames; element 0 stays null. Without inputs the
// vector therefore has one empty element, and loops from 1 to the count do nothing.
std::vector<std::unique_ptr<meteointerpol>> CreateMeteoInputs(const ConfigSettings& settings,
                                                              GridStoreEntry* gridStore, int storeEntries,
                                                              DiagnosticsLog& log)
{
    std::vector<std::unique_ptr<meteointerpol>> meteo(static_cast<std::size_t>(settings.meteoCount) + 1);
    const CommonSetup& setup = settings.common;
    for (int i = 1; i <= settings.meteoCount; ++i)
    {
        // The result grid takes the first free entry of the store.
        int entry = 0;
        // Entry 0 is never handed out, so 0 can mean "none free". The search starts again at 1 for
        // each input, which means an entry has to be marked in use by the time the next input is
        // created, or two inputs would share a result grid.
        for (int k = 1; k < storeEntries; ++k)
        {
            if (!gridStore[k].InUse())
            {
                entry = k;
                break;
            }
        }
        if (entry == 0) ThrowFatal(log, 12, "no more free grids in memeory, (max. ", storeEntries, ")!");

        int error = 0;
        auto input = std::make_unique<meteointerpol>(&error, setup, settings.meteoNames[i], entry);
        if (error != 0) ThrowCode(error);
        input->SetSearchRadiusWarnings(settings.searchRadiusWarning);
        // Minutes become hours: 90 gives 1.5. Dividing by 60.0 keeps the fraction even when the
        // minutes are a whole number.
        input->SetTimeShift(setup.shiftMinutes / 60.0);
        // Interpolated irrigation amounts come from few points by design.
        if (settings.meteoNames[i].find("irrigation_amounts") != std::string::npos)
            input->SetSearchRadiusWarnings(0);
        input->SetInitialised(1);
        meteo[static_cast<std::size_t>(i)] = std::move(input);
    }
    return meteo;
}

bool UsesElevationRegression(const meteointerpol& input)
{
    return input.InterpolationMethod() == 10 || input.InterpolationMethod() == 11;
}

// The first input alone sets the date of the step; the others are not compared with it. Without
// inputs the four fields hold -9999, so callers have to expect a date that is no calendar date.
StepDate StepDateOfFirstInput(const MeteoInputs& meteo, int count)
{
    if (count < 1) return StepDate{-9999, -9999, -9999, -9999};
    return meteo[1]->CurrentDate();
}

// The order matters: the elevation regressions and the corrected station values have to be ready
// before InterpolateAll uses them, and the grid correction needs the finished grids. An active
// superposition moves the precipitation correction from the stations to the grid, after RunStep.
// With GridMode and no superposition both correction calls are made.
void PrepareMeteorologicalInputs(const MeteoInputs& meteo, int count, RegionalSuperposition& superposition,
                                 precicorrclass& precipitationCorrection, const StepDate& date)
{
    for (int i = 1; i <= count; ++i)
        if (UsesElevationRegression(*meteo[i])) meteo[i]->ComputeElevationRegression(0);
    if (!superposition.IsActive()) precipitationCorrection.CorrectStationData();
    std::vector<meteointerpol*> inputs;
    for (int i = 1; i <= count; ++i) inputs.push_back(meteo[i].get());
    meteointerpol::InterpolateAll(inputs, date);
    superposition.RunStep(date);
    if (superposition.IsActive() || precipitationCorrection.GridMode()) precipitationCorrection.CorrectGrid();
}

// Reads all inputs first and asks for their ends afterwards, so that they stay at the same record
// even when one is exhausted. With three inputs of which two are at their end the answer is false;
// with none it is true, because nothing contradicts it.
bool AdvanceMeteorologicalInputs(const MeteoInputs& meteo, int count)
{
    for (int i = 1; i <= count; ++i) meteo[i]->ReadNextRecord();
    bool allAtEnd = true;
    for (int i = 1; i <= count; ++i)
        if (!meteo[i]->IsAtEnd()) allAtEnd = false;
    return allAtEnd;
}

// ---------------------------------------------------------------------------
// DriverCore: set-up

DriverCore::DriverCore(DriverOptions options) : options_(std::move(options)) {}

// the states of a run that never reached their place are not left behind
// (the set's own end)
DriverCore::~DriverCore() = default;

// Has to run before SetUpConfiguration, which hands out pointers into both vectors. A grid store
// that does not fit into memory becomes error 1 with the driver's own message.
void DriverCore::AllocateTables()
{
    try
    {
        gridStore.assign(kGridStoreSize, GridStoreEntry());
    }
    catch (const std::bad_alloc&)
    {
        ThrowFatal(*log, 1, options_.gridStoreFailure);
    }
    statisticsRecords.assign(kStatisticsRecordCount + 1, StatisticsRecord());
}

// The leading "::" selects the free function above; without it the name would mean this method.
// Interrupted moves of state files are finished as soon as the folders are known. AdmitRun comes
// last because it needs the start date, which is in the settings only after the hand-over.
void DriverCore::SetUpConfiguration()
{
    config = ::SetUpConfiguration(log, controlFilePath, statisticsRecords, kStatisticsRecordCount,
                                  options_.modelKind, gridStore, settings, &stateSet,
                                  [this](const CommonSetup& folders)
                                  { states.FinishInterruptedMoves(folders, stateSet, log); });
    states.AdmitRun(settings.common.start, log);
}

void DriverCore::CreateMeteoInputs()
{
    meteo = ::CreateMeteoInputs(settings, gridStore.data(), kGridStoreEntries, *log);
    // A parallel table of plain pointers for modules that take an array of inputs. It owns nothing
    // and is valid only as long as `meteo` is, which is why DeleteModules clears the two together.
    meteoPointers.assign(static_cast<std::size_t>(settings.meteoCount) + 1, nullptr);
    for (int i = 1; i <= settings.meteoCount; ++i) meteoPointers[i] = meteo[i].get();
}

// The count and the table come back from the constructor through its last two arguments. Routing
// and InitTracersOf use the resulting tracerCount, so this has to precede them.
void DriverCore::CreateTracerTable()
{
    const CommonSetup& setup = settings.common;
    int error = 0;
    int count = 0;
    tracer_info* table = nullptr;
    tracerTable = std::make_unique<tracer_ini_class>(error, log, setup, count, table);
    ThrowIfError(error);
    // Not owned here: DeleteModules sets it to null together with the end of tracerTable. It is
    // kept even when tracerCount is 0, so the count decides whether there are tracers to handle.
    tracerInfo = table;
    // Without tracers in the modules the table is read and checked only.
    tracerCount = options_.modulesCarryTracers ? count : 0;
    if (options_.modulesCarryTracers) CopyTracerSettings(tracerInfo, tracerCount, tracerSettings);
    tracerTable->SetInitialised(1);
}

// Needs the finished configuration for the highest elevation and the input pointers from
// CreateMeteoInputs. The radiation correction made here must exist before CreateLandSurface, which
// uses it without a test.
void DriverCore::CreateMeteorologicalCorrections()
{
    const CommonSetup& setup = settings.common;
    {
        int ignored = 0;  // the superposition throws its failures
        superposition = std::make_unique<RegionalSuperposition>(&ignored, setup, "RegionalSuperposition");
    }
    precipitationCorrection =
        Create<precicorrclass>(setup, meteoPointers.data(), settings.meteoNames, settings.meteoCount);
    precipitationCorrection->SetMaxElevation(config->GetMaxElevation());
    precipitationCorrection->SetInitialised(1);

    radiationCorrection = Create<expokorrklasse>(setup, "radiation_correction");
    radiationCorrection->SetInitialised(1);
}

// Creates the modules and then connects them, since a grid can be handed over only once its owner
// exists: evapotranspiration is created first but gets the solid snow storage after snow is made.
// Snow is not yet marked as initialised at the end; LinkSnowToSoil does that after the soil model
// is known.
void DriverCore::CreateLandSurface()
{
    const CommonSetup& setup = settings.common;
    evapotranspiration = Create<verdunstungsmodellklasse>(setup, "evapotranspiration");
    if (options_.evapotranspirationLinksSoilGrids) evapotranspiration->LinkSoilGrids();
    evapotranspiration->SetRadiationCorrection(radiationCorrection->GetRadiationCorrection());

    snow = Create<schneemodellklasse>(setup, "snow_model");
    snow->SetRadiationCorrection(radiationCorrection->GetRadiationCorrection());
    evapotranspiration->SetSolidSnowStorage(snow->GetSolidSnowStorage());
    // the grids handed over here, for the data-flow check of the step order
    if (radiationCorrection->GetRadiationCorrection())
    {
        NoteHandOver(*radiationCorrection, *evapotranspiration, label::kRadiationCorrection);
        NoteHandOver(*radiationCorrection, *snow, label::kRadiationCorrection);
    }
    if (snow->GetSolidSnowStorage()) NoteHandOver(*snow, *evapotranspiration, label::kSnowStorageSolid);
    evapotranspiration->SetSnowMethod(snow->GetSnowMethod());
    evapotranspiration->SetInitialised(1);

    interception = Create<interzeptionsmodellklasse>(setup, "interception_model");
    interceptionMethod = interception->GetInterceptionMethod();
    // Interception methods above 10 run before snow: 10 leaves snow first, 11 puts interception
    // first. The flag also tells snow which water to read and sets the order in LandSurfaceStages,
    // so these have to agree.
    interceptionFirst = interceptionMethod > 10;
    snow->SelectWaterInput(interceptionFirst);
}

// Matters only when the soil model is on and snow is off; otherwise it returns at once. It also
// returns quietly when no ice_firn grid is loaded or when no cell inside the zones has a positive
// value.
void DriverCore::RefuseGlacierCellsWithoutSnow(const teilmodellklasse& soilModel) const
{
    if (snow->IsOn() || !soilModel.IsOn()) return;
    const CommonSetup& setup = settings.common;
    const GridStoreEntry* iceFirn = nullptr;
    for (std::size_t i = 1; i < gridStore.size(); ++i)
        if (gridStore[i].InUse() && gridStore[i].data && gridStore[i].shortName == label::kIceFirn)
        {
            iceFirn = &gridStore[i];
            break;
        }
    // Entry 1 of the store is used as the zone grid. A cell counts only where this grid has a
    // value, so ice outside the modelled area does not stop the run.
    double** zones = gridStore.size() > 1 ? gridStore[1].data : nullptr;
    if (!iceFirn || !zones) return;
    long glacierCells = 0;
    for (int r = 1; r <= setup.nrows; ++r)
        for (int c = 1; c <= setup.ncols; ++c)
            if (!IsMissing(zones[r][c], setup.nodata) && iceFirn->data[r][c] > 0.0) ++glacierCells;
    if (glacierCells == 0) return;
    ThrowFatal(*log, 2, "error: the grid ice_firn (", iceFirn->fileName, ") makes ", glacierCells,
               " glacier cells, which only the snow model handles (it takes the water on them and gives "
               "their subbasins the glacier runoff), but the snow model is off. Switch the snow model on "
               "(flow control 1 in [snow_model]) or remove the grid ice_firn from the grid list");
}

void DriverCore::ReadLakeSections()
{
    evapotranspiration->ReadLakeModel(kLakeSection);
    snow->ReadLakeModel(kLakeSection);
}

CommonSetup DriverCore::SetupWithZonesOf(const teilmodellklasse& soilModel) const
{
    // The soil model's ranking of "zonegrid_soilmodel" when it is active,
    // the configuration's zone set otherwise (the soil model keeps it then).
    CommonSetup s = settings.common;
    // The four zone fields are replaced as a set, since an index by code makes sense only with the
    // table it belongs to. This is a copy; the configuration's own setup stays unchanged.
    s.zoneTable = soilModel.Setup().zoneTable;
    s.zoneIndexByCode = soilModel.Setup().zoneIndexByCode;
    s.numZones = soilModel.Setup().numZones;
    s.maxZoneCode = soilModel.Setup().maxZoneCode;
    return s;
}

// Works on a copy in which the end date equals the start date of the run; settings.common keeps
// the real end for the other modules. The tracer table must have been read before, because its
// count is passed on here.
void DriverCore::CreateRouting(const CommonSetup& soilZones, int storageReadFlag)
{
    CommonSetup routingSetup = soilZones;
    routingSetup.end = settings.common.start;
    routing =
        Create<abflussmodellklasse>(routingSetup, "routing_model", tracerCount, Tracers(), storageReadFlag);
}

// Completes the snow set-up begun in CreateLandSurface. It has to wait for the soil model, which
// provides the runoff rows, and marks snow as initialised only after its stored state has been
// read.
void DriverCore::LinkSnowToSoil(const teilmodellklasse& soilModel, const SubbasinRunoffView& runoff,
                                const char* storageFile, int storageReadFlag)
{
    // snow writes the runoff of its glacier subbasins into the water row
    snow->SetQg(runoff);
    NoteHandOver(soilModel, *snow, label::kSubbasinRunoff, true);
    snow->ReadSnowStorage(storageFile, storageReadFlag);
    snow->SetInitialised(1);
}

void DriverCore::InitTracersOf(teilmodellklasse& module)
{
    int error = 0;
    module.InitTracers(&error, tracerCount, Tracers(), statisticsRecords.data(), kStatisticsRecordCount);
    ThrowIfError(error);
}

void DriverCore::CreateSpecialOutput(int subSteps)
{
    int error = 0;
    specialOutput = std::make_unique<SpecialOutputClass>(settings.common, &error, subSteps);
    ThrowIfError(error);
}

// Last step of the set-up: checks that the order of the modules fits the grids they exchange. The
// grids are bound first so that these bindings are in the journal too, then the hand-overs noted
// by NoteHandOver are merged with the records, and the result is compared with StepOrder.
void DriverCore::FinishSetUp(const BindingJournalScope& journal)
{
    evapotranspiration->BindSnowAndInterceptionGrids();

    std::map<std::string, ModuleDataFlow> flows = DataFlowOf(journal.Records());
    std::vector<std::string> order;
    for (const teilmodellklasse* module : StepOrder())
    {
        order.push_back(module->moduleName);
        // operator[] adds an empty entry for a module without records, so its notes are still
        // included in the check.
        MergeNotes(flows[module->moduleName].notes, module->DataFlow());
    }
    StopOnDataFlowFaults(*log, CheckDataFlow(flows, order, ForcingOfTheStep()), order);
}

// Evapotranspiration appears twice, with the caller's modules between its two turns. For one soil
// module and interceptionFirst the order is radiation correction, evapotranspiration, soil,
// evapotranspiration, interception, snow. The list only describes the step and runs nothing, so a
// change in the real order has to be made here as well.
std::vector<const teilmodellklasse*> DriverCore::LandSurfaceStages(
    const std::vector<const teilmodellklasse*>& beforeSnowEvaporation) const
{
    std::vector<const teilmodellklasse*> order = {radiationCorrection.get(), evapotranspiration.get()};
    order.insert(order.end(), beforeSnowEvaporation.begin(), beforeSnowEvaporation.end());
    order.push_back(evapotranspiration.get());
    if (interceptionFirst)
        order.insert(order.end(), {interception.get(), snow.get()});
    else
        order.insert(order.end(), {snow.get(), interception.get()});
    return order;
}

// Names the sources that lie outside the checked stages, such as the configuration, the inputs and
// their corrections. CheckDataFlow gets them separately from the order, because their grids are
// supplied before the land surface stages begin.
std::set<std::string> DriverCore::ForcingOfTheStep() const
{
    std::set<std::string> names = {std::string(), config->moduleName, superposition->moduleName,
                                   precipitationCorrection->moduleName, tracerTable->moduleName};
    for (int i = 1; i <= settings.meteoCount; ++i) names.insert(meteo[i]->moduleName);
    return names;
}

// ---------------------------------------------------------------------------
// DriverCore: step pieces

void DriverCore::AnswerPendingCtrlC()
{
    // An answer 99 stays until the run ends.
    if (TakeCtrlCFlag() == 1) CtrlCMenu();
}

// Opens the step: from here until WriteGridsAndStatistics the states count as being between two
// steps. The step length is determined only in the first step and kept afterwards.
void DriverCore::TakeStepDate()
{
    statesMidStep = true;
    stepWritten = false;
    step = StepDateOfFirstInput(meteo, settings.meteoCount);
    // (the modules' time step is fixed by the control file)
    if (stepMinutes == 0) stepMinutes = StepLengthOfTheModules();
}

// The first active module with a positive time step decides, in the order of this list, with the
// driver's own modules between interception and routing. If evapotranspiration is off and snow
// runs at 60 minutes, the result is 60. Null pointers are skipped, and without a match one day of
// 1440 minutes is used.
int DriverCore::StepLengthOfTheModules() const
{
    std::vector<const teilmodellklasse*> modules = {evapotranspiration.get(), snow.get(), interception.get()};
    for (const teilmodellklasse* own : OwnModules()) modules.push_back(own);
    modules.push_back(routing.get());
    for (const teilmodellklasse* module : modules)
        if (module && module->IsActive() && module->GetTimeStep() > 0) return module->GetTimeStep();
    return 1440;
}

// Asks evapotranspiration alone, unlike StepLengthOfTheModules: with it switched off and snow at
// 60 minutes this gives 1440 where the other gives 60.
int DriverCore::StepLength() const
{
    return evapotranspiration->IsActive() ? evapotranspiration->GetTimeStep() : 1440;
}

void DriverCore::PrepareMeteorology()
{
    PrepareMeteorologicalInputs(meteo, settings.meteoCount, *superposition, *precipitationCorrection, step);
}

// Uses the date set by TakeStepDate and returns the length it worked with, so that the caller can
// continue with the same value.
int DriverCore::ReadPeriodicGrids()
{
    const int length = StepLength();
    config->ReadPeriodicGrids(step, length);
    return length;
}

void DriverCore::WriteMeteorologicalGrids()
{
    for (int i = 1; i <= settings.meteoCount; ++i) meteo[i]->WriteStepOutput();
    superposition->WriteStepOutput();
}

void DriverCore::WriteGridsAndStatistics()
{
    // routing is done: the states are those at the end of the step
    statesMidStep = false;
    config->WriteStandardGrids(step);
    config->WriteVariableGrids(step);
    config->ResetGridStatistics();
    config->AddGridStatistics();
    config->EndGridStatisticsStep(step);
    specialOutput->WriteSpecialOutput(step, false, 0);
    // Set last: if one of the writes above throws, stepWritten stays false while statesMidStep is
    // already false. This tells complete states with incomplete output apart from a step broken
    // off halfway.
    stepWritten = true;
}

void DriverCore::AdvanceInputs()
{
    // The run ends when all inputs are exhausted (without inputs after this one step).
    endFlag = AdvanceMeteorologicalInputs(meteo, settings.meteoCount) ? 1 : 0;
    // After menu answer 1 the run ends here even if an input reports that it has more records.
    if (cancelAfterStep) endFlag = 1;
}

// ---------------------------------------------------------------------------
// DriverCore: Ctrl-C menu and flush

int DriverCore::ReadCtrlCAnswer()
{
    // Both ways give 0 at the end of the input, but only the word reader can tell that from a
    // typed 0, so only it leads to the warning below.
    if (!options_.menuAnswerIsWord) return ReadMenuAnswer(stdin);
    bool atEnd = false;
    const int answer = ReadMenuWord(stdin, atEnd);
    if (atEnd)
        LogMessage(*log,
                   "WARNING: standard input is at its end: the Ctrl-C menu takes the answer 0 (continue)");
    return answer;
}

// Called between pieces of a step, not from the signal handler, so it may write, read and throw.
void DriverCore::CtrlCMenu()
{
    LogMessage(*log, options_.menuText);
    // The output buffers are emptied before the read blocks, so that the menu is visible while the
    // program waits for the answer.
    std::cout.flush();
    std::fflush(stdout);
    const int answer = ReadCtrlCAnswer();
    // Holds the answer while it is carried out. Answer 1 then replaces it with 99, whereas 3 and
    // unknown answers such as 7 set it back to 0, so that the run continues as if nothing had been
    // pressed.
    SetCtrlCFlag(answer);

    switch (answer)
    {
        case 1:
            CancelWithNextInterval();
            break;
        case 2:
            CancelNow();
            break;
        case 3:
            FlushAll();
            SetCtrlCFlag(0);
            break;
        default:
            SetCtrlCFlag(0);
            break;
    }
    // The handler ignores SIGINT after it fired; the next Ctrl-C must be seen again.
    InstallCtrlCHandler();
}

void DriverCore::CancelWithNextInterval()
{
    // The current step becomes the last one: the inputs end with it and the
    // modules take its date as the end of the model time.
    for (int i = 1; i <= settings.meteoCount; ++i) meteo[i]->StopAtCurrentDate();
    if (settings.meteoCount > 0)
    {
        const StepDate end = meteo[1]->CurrentDate();
        // Collected as modelobject pointers, the common base that offers SetEndDate. They are used
        // without a null test, so this method may run only after the set-up has created the
        // modules.
        std::vector<modelobject*> modules = {radiationCorrection.get(), superposition.get(),
                                             evapotranspiration.get(), snow.get(), interception.get()};
        for (teilmodellklasse* own : OwnModules()) modules.push_back(own);
        for (modelobject* module :
             {static_cast<modelobject*>(routing.get()), static_cast<modelobject*>(config.get()),
              static_cast<modelobject*>(specialOutput.get())})
            modules.push_back(module);
        for (modelobject* module : modules) module->SetEndDate(end);
    }
    else
    {
        // No input to stop: this step is the last.
        endFlag = 1;
    }
    // Makes AdvanceInputs finish the run after this step. The flag value 99 differs from 1, so
    // AnswerPendingCtrlC does not open the menu again because of it.
    cancelAfterStep = true;
    SetCtrlCFlag(99);
}

// Ends in one of two ways, chosen by an option: an exception with code 98, which takes the normal
// path through the teardown, or the immediate end of the process with the same code.
void DriverCore::CancelNow()
{
    static constexpr const char* kKilled =
        "WARNING: program manually killed by pressing Ctrl-C and selecting 2!";
    if (!options_.cancelNowEndsProcess) ThrowFatalWithoutPrefix(*log, 98, kKilled);
    LogMessage(*log, kKilled);
    WriteEndOfRunWarnings();
    ReportCancelledWithoutSaving();
    // _Exit runs no destructors and flushes no streams, so the log is closed and the output
    // buffers are emptied by hand first. fflush(nullptr) covers the open C output streams.
    log->Close();
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(98);
}

// Writes the buffered statistics out while the run goes on. A flush that throws leaves the method
// at once, unlike in FlushForTeardown, where the remaining modules still get their turn. The
// option only changes whether the grid statistics come before or after the special output.
void DriverCore::FlushAll()
{
    for (int i = 1; i <= settings.meteoCount; ++i) meteo[i]->FlushStatistics();
    for (teilmodellklasse* module :
         {static_cast<teilmodellklasse*>(superposition.get()),
          static_cast<teilmodellklasse*>(evapotranspiration.get()),
          static_cast<teilmodellklasse*>(snow.get()), static_cast<teilmodellklasse*>(interception.get())})
        module->FlushStatistics();
    for (teilmodellklasse* own : OwnModules()) own->FlushStatistics();
    routing->FlushStatistics();
    if (options_.menuFlushesGridStatisticsFirst) config->FlushGridStatistics();
    specialOutput->FlushSpecialOutput();
    if (!options_.menuFlushesGridStatisticsFirst) config->FlushGridStatistics();
}

// ---------------------------------------------------------------------------
// DriverCore: teardown

void DriverCore::WriteMessages(const std::vector<const char*>& messages)
{
    // A teardown can come before a log has been set; the messages are then dropped.
    if (!log) return;
    for (const char* message : messages) LogMessage(*log, message);
}

// Runs one piece and records a ModelError instead of passing it on, so that the next pieces still
// run. Only the first code is kept: failures with 12 and then 2 leave 12. Exceptions of other
// types are not held back.
template <class Piece>
void DriverCore::TryTeardownPiece(Piece piece)
{
    try
    {
        piece();
    }
    catch (const ModelError& error)
    {
        if (teardownFailure_ == 0) teardownFailure_ = error.code;
    }
}

// Each flush is a piece of its own, so one output that cannot be written does not cost the others
// their buffered data. Missing modules are skipped.
void DriverCore::FlushForTeardown()
{
    for (int i = 1; i < static_cast<int>(meteo.size()); ++i)
        if (meteo[i]) TryTeardownPiece([&] { meteo[i]->FlushStatistics(); });
    std::vector<teilmodellklasse*> modules;
    // The option moves the superposition from the first to the last place among the modules; the
    // two opposite tests ensure that it is added exactly once.
    if (!options_.teardownFlushesSuperpositionLast) modules.push_back(superposition.get());
    modules.insert(modules.end(), {evapotranspiration.get(), snow.get(), interception.get()});
    for (teilmodellklasse* own : OwnModulesInTeardownFlush()) modules.push_back(own);
    modules.push_back(routing.get());
    if (options_.teardownFlushesSuperpositionLast) modules.push_back(superposition.get());
    for (teilmodellklasse* module : modules)
        if (module) TryTeardownPiece([&] { module->FlushStatistics(); });
    if (specialOutput) TryTeardownPiece([&] { specialOutput->FlushSpecialOutput(); });
    if (config) TryTeardownPiece([&] { config->FlushGridStatistics(); });
}

void DriverCore::ReleaseModules()
{
    // The storage content file: routing creates it when active, then the
    // driver's soil model and the modules around it add their sections, and
    // snow adds its own at its release.
    // A release that fails (an output it still writes) does not keep the
    // later ones from writing their sections.
    if (routing) TryTeardownPiece([&] { routing->Release(); });
    // The driver's own modules are released at three points of this sequence. ReleaseOwnModules
    // learns from the ReleasePoint which turn it is, and moving a call changes when those modules
    // write relative to the shared ones.
    TryTeardownPiece([&] { ReleaseOwnModules(ReleasePoint::kStorageSections); });
    if (interception) TryTeardownPiece([&] { interception->Release(); });
    TryTeardownPiece([&] { ReleaseOwnModules(ReleasePoint::kAfterInterception); });
    if (snow) TryTeardownPiece([&] { snow->Release(); });
    if (evapotranspiration) TryTeardownPiece([&] { evapotranspiration->Release(); });
    if (radiationCorrection) TryTeardownPiece([&] { radiationCorrection->Release(); });
    if (superposition) TryTeardownPiece([&] { superposition->Release(); });
    if (precipitationCorrection) TryTeardownPiece([&] { precipitationCorrection->Release(); });
    TryTeardownPiece([&] { ReleaseOwnModules(ReleasePoint::kAfterCorrections); });
    if (tracerTable) TryTeardownPiece([&] { tracerTable->Release(); });
    if (specialOutput) TryTeardownPiece([&] { specialOutput->Release(); });
    if (config) TryTeardownPiece([&] { config->Release(); });
}

void DriverCore::DeleteModules()
{
    // The modules go while the grid store still exists: they may give their
    // registered entries back. The store goes last.
    for (int i = static_cast<int>(meteo.size()) - 1; i >= 1; --i) meteo[i].reset();
    meteo.clear();
    meteoPointers.clear();
    // Set to zero along with the cleared vectors, so that loops from 1 to meteoCount no longer
    // reach into them.
    settings.meteoCount = 0;
    tracerTable.reset();
    tracerInfo = nullptr;
    routing.reset();
    DeleteOwnModules();
    interception.reset();
    snow.reset();
    evapotranspiration.reset();
    radiationCorrection.reset();
    superposition.reset();
    precipitationCorrection.reset();
    specialOutput.reset();
    config.reset();
    gridStore.clear();
    // clear() keeps the capacity; shrink_to_fit asks for the memory itself to be given back.
    gridStore.shrink_to_fit();
    statisticsRecords.clear();
    statisticsRecords.shrink_to_fit();
}

// Goes through flush, release of the inputs, release of the modules and deletion, and returns the
// first recorded failure or 0. It also serves a set-up that broke off: the shared modules are
// tested for null, and buffers are flushed only if the set-up was complete.
int DriverCore::Teardown()
{
    teardownFailure_ = 0;
    stateSet.ClearUnsaved();
    // Every buffer to its file.
    if (setupComplete) FlushForTeardown();

    // The inputs, last first.
    for (int i = static_cast<int>(meteo.size()) - 1; i >= 1; --i)
        if (meteo[i]) TryTeardownPiece([&] { meteo[i]->Release(); });
    settings.meteoNames.clear();
    WriteMessages(options_.inputsReleased);

    // Tracer data are freed while the modules still exist and before their release; deleting the
    // objects follows only in DeleteModules.
    if (snow) snow->FreeTracers();
    if (interception) interception->FreeTracers();
    FreeOwnTracers();
    if (superposition) superposition->FreeTracers();

    ReleaseModules();

    controlFilePath.clear();
    settings.common.controlFile.clear();
    settings.common.outputList = nullptr;
    settings.outputListCodes.clear();

    WriteMessages(options_.deletingModules);
    DeleteModules();
    // A further call then skips the flush, as the modules are gone.
    setupComplete = 0;
    return teardownFailure_;
}
