#include "app/modappli.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "app/driver.h"
#include "config/defltuzr.h"
#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/pointout.h"
#include "kernel/signals.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superpos.h"
#include "routing/abfluss.h"
#include "soil/bodenmod.h"
#include "soil/infilt.h"
#include "surface/etpetr.h"
#include "surface/interzep.h"
#include "surface/snowmod.h"

namespace
{
constexpr const char* kLakeSection = "[lake_model]";
constexpr std::size_t kMenuWordLength = 300;

// Clears the current application before the application itself is deleted,
// on the normal path and when a run ends with an error.
struct CurrentApplicationReset
{
    ~CurrentApplicationReset() { SetCurrentApplication(nullptr); }
};

void WriteUsage(DiagnosticsLog& log)
{
    LogMessage(log,
               "FATAL: \nusage: torvi-topmodel <1st cntrl-file> [<2nd cntrl-file> ... [n-th cntrl-file]] "
               "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]]\n");
}

void WriteBanner(DiagnosticsLog& log)
{
    WriteProgramBanner(log, topmodel::VersionText(),
                       "(interception, evapotranspiration, snow and glaciers, infiltration excess and a\n"
                       "TOPMODEL soil model of saturation deficits from a topographic index, and discharge\n"
                       "routing on a regular grid)");
}
}  // namespace

namespace topmodel
{
// ---------------------------------------------------------------------------
// command line, banner and menu input

std::string VersionText()
{
    // The revision-control date field sits between two '$'; they are removed.
    const std::string text = std::string("Topmodel 10.00.01, last change: $Date: ") + __DATE__ + " " +
                             __TIME__ + " $, compiled at " + __DATE__ + ", " + __TIME__;
    std::string out;
    for (char c : text)
        if (c != '$') out += c;
    return out;
}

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
        if (word.size() == kMenuWordLength) break;
        c = std::fgetc(in);
    }
    // the leading decimal integer of the word; none gives 0
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 10);
    if (end == word.c_str() || errno == ERANGE || value > INT_MAX || value < INT_MIN) return 0;
    return static_cast<int>(value);
}

int RunControlFiles(DiagnosticsLog& log, int argc, char** argv)
{
    if (argc < 2)
    {
        WriteUsage(log);
        ThrowCode(2);
    }
    int runResult = 0;
    for (int index = 1; index < argc; ++index)
    {
        if (IsDiagnosticsOption(argv[index])) continue;
        auto application = std::make_unique<ModellApplication>();
        CurrentApplicationReset reset;  // destroyed before the application
        // Current already during the set-up: a Ctrl-C pressed while a file
        // writer of the set-up has the handler installed is kept and answered
        // by the menu at the first step.
        SetCurrentApplication(application.get());
        application->init(&log, argc, argv, index);
        runResult = 0;
        InstallCtrlCHandler();
        runResult = application->run();
        application->ClearMemory();
    }
    return runResult;
}

// ---------------------------------------------------------------------------
// set-up

ModellApplication::ModellApplication() = default;

ModellApplication::~ModellApplication() = default;

void ModellApplication::init(DiagnosticsLog* diagnostics, int /*argc*/, char** argv, int controlFileIndex)
{
    log = diagnostics;
    try
    {
        // 1. Every member starts at its initial value (class definition).
        LogMessage(*log, "file modappli, compiled at ", __DATE__, ", ", __TIME__);
        endFlag = 0;

        // 2. The control file of this run.
        controlFilePath = argv[controlFileIndex];

        // 3. and 4. The grid store and the table of statistics records.
        try
        {
            gridStore.assign(kGridStoreSize, GridStoreEntry());
        }
        catch (const std::bad_alloc&)
        {
            ThrowFatal(*log, 1, "FATAL: no free grid found in memory(1) \n");
        }
        statisticsRecords.assign(kStatisticsRecordCount + 1, StatisticsRecord());

        // 5. and 6. The configuration of model kind 1 through its set-up stages.
        config = SetUpConfiguration(log, controlFilePath, statisticsRecords, kStatisticsRecordCount,
                                    kModelKind, gridStore, settings);

        // 7. One interpolator per meteorological input, each in the first free entry.
        meteo = ::CreateMeteoInputs(settings, gridStore.data(), kGridStoreEntries, *log);
        meteoPointers.assign(static_cast<std::size_t>(settings.meteoCount) + 1, nullptr);
        for (int i = 1; i <= settings.meteoCount; ++i) meteoPointers[i] = meteo[i].get();

        // 8. to 21.
        CreateSubmodels();

        // 22. No closing message.
        setupComplete = 1;
        initialised = 1;
    }
    catch (const ModelError&)
    {
        LogMessage(*log, "FATAL: exceptions in ModellApplication::init() caught!");
        throw;
    }
}

void ModellApplication::CreateSubmodels()
{
    const CommonSetup& setup = settings.common;

    // 8. The tracer table: read and checked, then no module gets a tracer.
    {
        int error = 0;
        int count = 0;
        tracer_info* table = nullptr;
        tracerTable = std::make_unique<tracer_ini_class>(
            error, log, setup.controlFile, 0, setup.writeAsciiGrids, setup.writeDoubleGrids,
            setup.inputDirectory, setup.outputDirectory, setup.mpiRegions, setup.mpiHelper, setup.mpiHalo,
            setup.spinUpMode, setup.spinUpTable, count, table);
        ThrowIfError(error);
        tracerCount = 0;
        tracerInfo = table;
        tracerTable->SetInitialised(1);
    }

    // 9. to 11. Meteorological corrections.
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

    // 12. to 14. Land surface.
    evapotranspiration = Create<verdunstungsmodellklasse>(setup, "evapotranspiration");
    evapotranspiration->LinkSoilGrids();
    evapotranspiration->SetRadiationCorrection(radiationCorrection->GetRadiationCorrection());

    snow = Create<schneemodellklasse>(setup, "snow_model");
    snow->SetRadiationCorrection(radiationCorrection->GetRadiationCorrection());
    evapotranspiration->SetSolidSnowStorage(snow->GetSolidSnowStorage());
    evapotranspiration->SetSnowMethod(snow->GetSnowMethod());
    evapotranspiration->SetInitialised(1);

    interception = Create<interzeptionsmodellklasse>(setup, "interception_model");
    interceptionMethod = interception->GetInterceptionMethod();
    interceptionFirst = interceptionMethod > 10;
    snow->SelectWaterInput(interceptionFirst);

    // 15. The infiltration model, which first builds the TOPMODEL soil model.
    soil = Create<infiltrationsmodellklasse>(setup, "infiltration_model");
    soil->SelectWaterInput(interceptionFirst ? 1 : 0);

    // 16. Tracer set-up with the count 0.
    {
        int error = 0;
        StatisticsRecord* records = statisticsRecords.data();
        snow->InitTracers(&error, tracerCount, nullptr, records, kStatisticsRecordCount);
        ThrowIfError(error);
        interception->InitTracers(&error, tracerCount, nullptr, records, kStatisticsRecordCount);
        ThrowIfError(error);
        interception->SetInitialised(1);
        soil->InitTracers(&error, tracerCount, nullptr, records, kStatisticsRecordCount);
        ThrowIfError(error);
        soil->SetInitialised(1);
    }

    // 17. Lakes.
    evapotranspiration->ReadLakeModel(kLakeSection);
    snow->ReadLakeModel(kLakeSection);

    // 18. Discharge routing on the soil model's zones; it starts where the
    // model time starts (it takes the start as the end of its own time).
    {
        CommonSetup routingSetup = setup;
        routingSetup.zoneTable = soil->zoneTable;
        routingSetup.zoneIndexByCode = soil->zoneIndexByCode;
        routingSetup.numZones = soil->numZones;
        routingSetup.maxZoneCode = soil->maxZoneCode;
        routingSetup.end = setup.start;
        routing =
            Create<abflussmodellklasse>(routingSetup, "routing_model", 0, nullptr, soil->ReadStorageFlag());
    }
    routing->InitLakeModel(interceptionFirst);

    const std::string* storageName = soil->GetStorageFileName();
    const char* storageFile = storageName ? storageName->c_str() : nullptr;

    // 19. The network, when routing is on; no riverflow table in this program.
    if (routing->IsActive() > 0)
    {
        routing->SetQg(soil->GetQg());
        routing->InitialiseNetwork();
        routing->SetRiverflowTable(nullptr);
        routing->ReadRoutingStorage(storageFile, soil->ReadStorageFlag());
        routing->SetInitialised(1);
    }

    // 20. Snow adds the glacier runoff to the soil model's runoff.
    if (snow->IsActive() > 0)
    {
        snow->SetQg(soil->GetQg());
        snow->ReadSnowStorage(storageFile, soil->ReadStorageFlag());
        snow->SetInitialised(1);
    }

    // 21. Special output, one sub-step.
    {
        int error = 0;
        specialOutput = std::make_unique<SpecialOutputClass>(setup, &error, 1);
        ThrowIfError(error);
    }
}

// ---------------------------------------------------------------------------
// time loop

int ModellApplication::run()
{
    try
    {
        while (endFlag == 0)
        {
            Step();
            ++stepsRun;
        }
        return EndOfRunStatus(*log, cancelAfterStep);
    }
    catch (const ModelError&)
    {
        LogMessage(*log, "FATAL: Exception in Modellapplication::run() caught!");
        throw;
    }
}

void ModellApplication::TakeStepDate() { step = StepDateOfFirstInput(meteo, settings.meteoCount); }

void ModellApplication::Step()
{
    // 1. A pending Ctrl-C (an answer 99 stays until the run ends).
    if (CtrlCFlag() == 1)
    {
        SetCtrlCFlag(0);
        CtrlCMenu();
    }

    // 2. The step date comes from the first meteorological input.
    TakeStepDate();
    const int h = static_cast<int>(step.hour);
    const int d = static_cast<int>(step.day);
    const int m = static_cast<int>(step.month);
    const int y = static_cast<int>(step.year);

    // 3. to 7. Meteorological forcing of the step.
    PrepareMeteorologicalInputs(meteo, settings.meteoCount, *superposition, *precipitationCorrection, h, d, m,
                                y);

    // 8. and 9. Periodic grids, land-use parameters and the soil water that
    // moves between the active and inactive storage with the root depth.
    const int length = evapotranspiration->IsActive() ? evapotranspiration->GetTimeStep() : 1440;
    config->ReadPeriodicGrids(step.hour, step.day, step.month, step.year, length);
    config->UpdateLanduseParametersAndSoilStorage(
        step.hour, step.day, step.month, step.year, length, soil->Grid(bodenmodellklasse::kSBold),
        soil->Grid(bodenmodellklasse::kSSP), soil->Grid(bodenmodellklasse::kNFKia),
        soil->Grid(bodenmodellklasse::kSBia));

    // 10. The meteorological grids of the step.
    for (int i = 1; i <= settings.meteoCount; ++i) meteo[i]->WriteStepOutput();
    superposition->WriteStepOutput();

    // 11. Radiation, potential evapotranspiration, snow evaporation.
    radiationCorrection->RunStep(h, d, m, y);
    evapotranspiration->PotentialET(h, d, m, y);
    evapotranspiration->SnowEvaporation(h, d, m, y);

    // 12. Interception and snow, in the order the interception method asks for.
    if (interceptionFirst)
    {
        interception->RunStep(h, d, m, y);
        snow->SnowStep(h, d, m, y);
        snow->SnowStepFinish(h, d, m, y);
    }
    else
    {
        snow->SnowStep(h, d, m, y);
        snow->SnowStepFinish(h, d, m, y);
        interception->RunStep(h, d, m, y);
    }

    // 13. and 14. Infiltration and the soil, then real evapotranspiration.
    soil->RunStep(h, d, m, y);
    evapotranspiration->RealET(h, d, m, y);

    // 15. Discharge routing.
    routing->RunStep(h, d, m, y);

    // 16. and 17. Grids, statistics and special output.
    config->WriteStandardGrids(step.hour, step.day, step.month, step.year);
    config->WriteVariableGrids(step.hour, step.day, step.month, step.year);
    config->ResetGridStatistics();
    config->AddGridStatistics();
    config->EndGridStatisticsStep(step.hour, step.day, step.month, step.year);
    specialOutput->WriteSpecialOutput(h, d, m, y, false, 0);

    // 18. Advance the inputs; the run ends when all of them are exhausted
    // (without inputs after this one step).
    endFlag = AdvanceMeteorologicalInputs(meteo, settings.meteoCount) ? 1 : 0;
    if (cancelAfterStep) endFlag = 1;
}

void ModellApplication::CtrlCMenu()
{
    LogMessage(
        *log,
        "SKIP: \nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing "
        "all grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on "
        "with simulation\n\nchoose one of the above options: ");
    std::cout.flush();
    std::fflush(stdout);
    bool atEnd = false;
    const int answer = ReadMenuWord(stdin, atEnd);
    if (atEnd)
        LogMessage(*log,
                   "WARNING: standard input is at its end: the Ctrl-C menu takes the answer 0 (continue)");
    SetCtrlCFlag(answer);

    switch (answer)
    {
        case 1:
        {
            // The current step becomes the last one: the inputs end with it
            // and the modules take its date as the end of the model time.
            for (int i = 1; i <= settings.meteoCount; ++i) meteo[i]->StopAtCurrentDate();
            if (settings.meteoCount > 0)
            {
                int hh = 0, dd = 0, mm = 0, yy = 0;
                meteo[1]->GetStepDate(hh, dd, mm, yy);
                radiationCorrection->SetEndDate(yy, mm, dd, hh);
                superposition->SetEndDate(yy, mm, dd, hh);
                evapotranspiration->SetEndDate(yy, mm, dd, hh);
                snow->SetEndDate(yy, mm, dd, hh);
                interception->SetEndDate(yy, mm, dd, hh);
                soil->SetEndDate(yy, mm, dd, hh);
                routing->SetEndDate(yy, mm, dd, hh);
                config->SetEndDate(yy, mm, dd, hh);
                specialOutput->SetEndDate(yy, mm, dd, hh);
            }
            // Without inputs there is no date to stop at: this single step is the last.
            cancelAfterStep = true;
            SetCtrlCFlag(99);
            break;
        }
        case 2:
            ThrowFatal(*log, 98, "WARNING: program manually killed by pressing Ctrl-C and selecting 2!");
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

void ModellApplication::FlushAll()
{
    for (int i = 1; i <= settings.meteoCount; ++i) meteo[i]->FlushStatistics();
    superposition->FlushStatistics();
    evapotranspiration->FlushStatistics();
    snow->FlushStatistics();
    interception->FlushStatistics();
    soil->FlushStatistics();
    routing->FlushStatistics();
    specialOutput->FlushSpecialOutput();
    config->FlushGridStatistics();
}

// ---------------------------------------------------------------------------
// teardown

void ModellApplication::ClearMemory()
{
    try
    {
        if (log)
        {
            LogMessage(*log, "end of simulation reached successfully!");
            LogMessage(*log, "free memory ...");
        }

        // Every buffer to its file.
        for (int i = 1; i < static_cast<int>(meteo.size()); ++i)
            if (meteo[i]) meteo[i]->FlushStatistics();
        if (evapotranspiration) evapotranspiration->FlushStatistics();
        if (snow) snow->FlushStatistics();
        if (interception) interception->FlushStatistics();
        if (soil) soil->FlushStatistics();
        if (routing) routing->FlushStatistics();
        if (superposition) superposition->FlushStatistics();
        if (specialOutput) specialOutput->FlushSpecialOutput();
        if (config) config->FlushGridStatistics();

        // The inputs, last first.
        for (int i = static_cast<int>(meteo.size()) - 1; i >= 1; --i)
            if (meteo[i]) meteo[i]->Release();
        settings.meteoNames.clear();
        if (log) LogMessage(*log, "meteointerpolators are freed...");

        if (snow) snow->FreeTracers();
        if (interception) interception->FreeTracers();
        if (soil) soil->FreeTracers();

        // The storage content file: routing creates it when active, then the
        // soil model and snow append their sections.
        bool storageFileStarted = false;
        if (routing)
        {
            routing->Release();
            storageFileStarted = routing->IsActive() > 0;
        }
        if (soil)
        {
            soil->SetStorageFileStarted(storageFileStarted);
            soil->Release();
        }
        if (interception) interception->Release();
        if (snow) snow->Release();
        if (evapotranspiration) evapotranspiration->Release();
        if (radiationCorrection) radiationCorrection->Release();
        if (superposition) superposition->Release();
        if (precipitationCorrection) precipitationCorrection->Release();
        if (tracerTable) tracerTable->Release();
        if (specialOutput) specialOutput->Release();
        if (config) config->Release();

        controlFilePath.clear();
        settings.common.controlFile.clear();
        settings.common.outputList = nullptr;
        settings.outputListCodes.clear();

        if (log)
        {
            LogMessage(*log, "o.k.");
            LogMessage(*log, "now removing modules...");
        }

        // The modules go while the grid store still exists: they give their
        // registered entries back. The store goes last.
        for (int i = static_cast<int>(meteo.size()) - 1; i >= 1; --i) meteo[i].reset();
        meteo.clear();
        meteoPointers.clear();
        settings.meteoCount = 0;
        tracerTable.reset();
        tracerInfo = nullptr;
        routing.reset();
        soil.reset();
        interception.reset();
        snow.reset();
        evapotranspiration.reset();
        radiationCorrection.reset();
        superposition.reset();
        precipitationCorrection.reset();
        specialOutput.reset();
        config.reset();
        gridStore.clear();
        gridStore.shrink_to_fit();
        statisticsRecords.clear();
        statisticsRecords.shrink_to_fit();
        setupComplete = 0;

        if (log) LogMessage(*log, "o.k.\n\nthe end.");
    }
    catch (const ModelError&)
    {
        if (log) LogMessage(*log, "FATAL: Exception in Modellapplication::ClearMemory() caught!");
        throw;
    }
}
}  // namespace topmodel

int TopmodelMain(int argc, char** argv, std::ostream& screen, std::ostream& errors)
{
    TopLevelReport report;
    report.exceptionWord = "Execption ";
    report.otherExceptionsAsCode = true;
    return RunProgram(
        argc, argv, screen, errors, WriteBanner,
        [&](DiagnosticsLog& log) { return topmodel::RunControlFiles(log, argc, argv); }, report);
}
