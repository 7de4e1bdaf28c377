#include "app/driver.h"

#include <cctype>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>

#include "config/defltuzr.h"
#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/gridstore.h"
#include "kernel/signals.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superpos.h"

namespace
{
constexpr const char* kDiagLevelOption = "-diaglevel:";
constexpr const char* kDiagFileOption = "-diagfile:";

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void WriteTopLevelAbort(DiagnosticsLog& log, int code)
{
    LogMessage(log, "FATAL: Program aborted with exit code ", code);
}
}  // namespace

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

int ReadMenuAnswer(std::FILE* in)
{
    int c = 0;
    do
    {
        c = std::fgetc(in);
    } while (c != EOF && std::isspace(c));
    if (c == EOF || !std::isdigit(c)) return 0;
    return c - '0';
}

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
        std::filesystem::path diagPath = std::filesystem::absolute(log->FileName(), ec);
        SetFaultDiagnosticsFile(ec ? log->FileName() : diagPath.string());
    }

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

    SetFaultDiagnosticsFile("");
    log->Close();
    log.reset();
    return exitStatus;
}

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

std::unique_ptr<defaultini> SetUpConfiguration(DiagnosticsLog* log, const std::string& controlFilePath,
                                               std::vector<StatisticsRecord>& statisticsRecords,
                                               int statisticsRecordCount, int modelKind,
                                               std::vector<GridStoreEntry>& gridStore,
                                               ConfigSettings& settings)
{
    int error = 0;
    auto config = std::make_unique<defaultini>(error, log, controlFilePath, statisticsRecords.data(),
                                               statisticsRecordCount, modelKind, gridStore.data());
    if (error != 0) ThrowCode(error);
    int done = 0;
    while (!done) config->InitStep(done);
    config->InitGridStatistics();
    config->HandOverSettings(settings);
    CommonSetup& common = settings.common;
    common.log = log;
    common.statisticsRecords = statisticsRecords.data();
    common.statisticsRecordCount = statisticsRecordCount;
    common.gridStore = gridStore.data();
    common.mpiRegions = config->mpiRegions;
    common.mpiHelper = config->mpiHelper;
    common.mpiHalo = config->mpiHalo;
    config->SetInitialised(1);
    return config;
}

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
        for (int k = 1; k < storeEntries; ++k)
        {
            if (!gridStore[k].InUse())
            {
                entry = k;
                break;
            }
        }
        if (entry == 0)
            ThrowFatal(log, 12, "FATAL: no more free grids in memeory, (max. ", storeEntries, ")!");

        int error = 0;
        auto input = std::make_unique<meteointerpol>(&error, setup, settings.meteoNames[i], entry);
        if (error != 0) ThrowCode(error);
        input->SetSearchRadiusWarnings(settings.searchRadiusWarning);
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
    return input.interpolationMethod == 10 || input.interpolationMethod == 11;
}

StepDate StepDateOfFirstInput(const MeteoInputs& meteo, int count)
{
    if (count < 1) return StepDate{-9999, -9999, -9999, -9999};
    int h = 0, d = 0, m = 0, y = 0;
    meteo[1]->GetStepDate(h, d, m, y);
    return StepDate{h, d, m, y};
}

void PrepareMeteorologicalInputs(const MeteoInputs& meteo, int count, RegionalSuperposition& superposition,
                                 precicorrclass& precipitationCorrection, int hour, int day, int month,
                                 int year)
{
    for (int i = 1; i <= count; ++i)
        if (UsesElevationRegression(*meteo[i])) meteo[i]->ComputeElevationRegression(0);
    if (!superposition.IsActive()) precipitationCorrection.CorrectStationData();
    std::vector<meteointerpol*> inputs;
    for (int i = 1; i <= count; ++i) inputs.push_back(meteo[i].get());
    meteointerpol::InterpolateAll(inputs, hour, day, month, year);
    superposition.RunStep(hour, day, month, year);
    if (superposition.IsActive() || precipitationCorrection.gridMode) precipitationCorrection.CorrectGrid();
}

bool AdvanceMeteorologicalInputs(const MeteoInputs& meteo, int count)
{
    for (int i = 1; i <= count; ++i) meteo[i]->ReadNextRecord();
    bool allAtEnd = true;
    for (int i = 1; i <= count; ++i)
        if (!meteo[i]->IsAtEnd()) allAtEnd = false;
    return allAtEnd;
}
