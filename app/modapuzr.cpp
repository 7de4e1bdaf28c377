#include "app/modapuzr.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <thread>

#include "config/defltuzr.h"
#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel/pointout.h"
#include "kernel/signals.h"
#include "kernel/spinuptable.h"
#include "lateral/gwflow.h"
#include "lateral/siltingup.h"
#include "lateral/surfrout.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "routing/abfluss.h"
#include "soil/unsatzon.h"
#include "surface/etpetr.h"
#include "surface/interzep.h"
#include "surface/irrigate.h"
#include "surface/snowmod.h"

namespace
{
constexpr const char* kSemaphoreTemporaryName = "Torvi_KLV_temporary_semaphore.file";

// The per-step update of the land-use parameter grids (vegetation period,
// dynamic phenology): every step, the grids change at the step that ends a day.
void UpdateLanduseParameters(defaultini& config, const StepDate& step, int lengthMinutes)
{
    config.UpdateLanduseParameters(step, lengthMinutes);
}
}  // namespace

// ---------------------------------------------------------------------------
// command line and menu input

DumpOptions ReadDumpOptions(DiagnosticsLog& log, int argc, char** argv)
{
    DumpOptions options;
    for (int i = 1; i < argc; ++i)
    {
        const char* argument = argv[i];
        if (std::strstr(argument, "-dumpmode"))
        {
            options.dumpMode = true;
            const char* colon = std::strchr(argument, ':');
            if (!colon) continue;
            const char* text = colon + 1;
            long value = 0;
            if (*text != '\0')
            {
                errno = 0;
                char* end = nullptr;
                value = std::strtol(text, &end, 10);
                const int error = errno;
                const bool noDigits = end == text;
                const bool outOfRange = error == ERANGE && (value == LONG_MAX || value == LONG_MIN);
                if (noDigits || outOfRange || (error != 0 && value == 0))
                {
                    ThrowFatal(log, 1061, "Error (C-lib errno: ", error,
                               ") in argument list: invalid number of max dumpfiles given in argument ",
                               argument, ", stopped at ", end ? end : text, " LONG_MAX is defined as",
                               LONG_MAX);
                }
            }
            options.maxDumpFiles = value;
            LogMessage(log, "INFO: max dumpfiles given in argument ", argument, " read as ", value,
                       "(__cplusplus defined as ", 199711L, ")");
        }
        else if (std::strstr(argument, "-closeAfterDump"))
        {
            options.closeAfterDump = true;
        }
        else if (std::strstr(argument, "-repairAfterDump"))
        {
            options.repairAfterDump = true;
        }
    }
    return options;
}

namespace richards
{
namespace
{
DriverOptions RichardsOptions()
{
    DriverOptions o;
    o.modelKind = ModellApplication::kModelKind;
    o.gridStoreFailure = "no free memory for creating grids ";
    o.menuText =
        "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing "
        "all grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go "
        "on\n\nchoose one of the above options: ";
    o.teardownStarting = {"reached end of simulation sucessfully"};
    o.deletingModules = {"o.k.\n", "deleting modules..."};
    return o;
}
}  // namespace

// ---------------------------------------------------------------------------
// construction

ModellApplication::ModellApplication() : DriverCore(RichardsOptions()) {}

ModellApplication::~ModellApplication() = default;

CommonSetup ModellApplication::MakeSoilZoneSetup() const { return SetupWithZonesOf(*soil); }

void ModellApplication::init(DiagnosticsLog* diagnostics, int argc, char** argv, int controlFileIndex)
{
    log = diagnostics;
    RunReported(log, kSetUpFailure,
                [&]
                {
                    // Every member starts at its initial value (class definition).
                    LogMessage(*log, "file ", "modapuzr", ", compiled at ", __DATE__, ", ", __TIME__);
                    // Every binding of the set-up, for the data-flow check at its end.
                    BindingJournalScope journal;

                    // The control file of this run.
                    controlFilePath = argv[controlFileIndex];

                    // The grid store and the table of statistics records.
                    AllocateTables();
                    // The set of the states of the run's end.
                    OpenStateSet(argc, argv);

                    // The configuration through its set-up stages.
                    SetUpConfiguration();
                    config->InitSpinUp(settings.common.spinUpMode, preSpinUp, spinUpRepetitions,
                                       spinUpUnitList);
                    settings.common.spinUpTable = spinUpUnitList.get();

                    // One interpolator per meteorological input.
                    CreateMeteoInputs();

                    // The tracer table and the submodels, wired to each other.
                    CreateSubmodels(argc, argv);
                    // The grids of snow and interception for evapotranspiration's
                    // later stages, and the data-flow check of the step order.
                    FinishSetUp(journal);

                    // The closing message.
                    LogMessage(*log, "end of initialization reached...");
                    setupComplete = 1;
                    initialised = 1;
                });
}

void ModellApplication::CreateSubmodels(int argc, char** argv)
{
    // The tracer table, the meteorological corrections and the land surface.
    CreateTracerTable();
    CreateMeteorologicalCorrections();
    CreateLandSurface();

    const CommonSetup& setup = Setup();
    siltingUp = Create<siltingupclass>(setup, "SiltingUpModel");
    siltingUp->SelectWaterInput(interceptionFirst);

    // The unsaturated zone, surface routing, irrigation and groundwater.
    CreateSoilSurfaceAndGroundwater(argc, argv);

    // Tracer storage of every module that carries solutes.
    InitialiseTracers();

    // Discharge routing starts where the model time starts.
    CreateRouting(MakeSoilZoneSetup(), soil->GetReadFlag());

    // Runoff hand-over, lakes, the channel network and irrigation.
    LinkRunoffAndRouting();

    // Special output.
    CreateSpecialOutput(subStepCount);

    // External grids of the coupling.
    config->BindExternalGrids(statisticsRecords.data(), kStatisticsRecordCount);
}

void ModellApplication::CreateSoilSurfaceAndGroundwater(int argc, char** argv)
{
    const CommonSetup& setup = Setup();

    // The unsaturated zone and its links to snow.
    subStepCount = config->ReadSubStepCount();
    soil = Create<unsatzonmodellklasse>(setup, settings.irrigationTable, "unsatzon_model", subStepCount);
    RefuseGlacierCellsWithoutSnow(*soil);
    soil->ComputeMaxPumping();
    soil->SelectWaterInput(interceptionFirst);

    dumpOptions = ReadDumpOptions(*log, argc, argv);
    soil->SetDumpOptions(dumpOptions);

    ReadLakeSections();

    snow->SetHeatTransferActive(soil->IsHeatTransferActive());
    snow->LinkLayeredSnow(soil->IsLayeredSnowActive(), soil->GetLayeredSnowProperties(),
                          soil->GetFreshSnowTemperatureOffset());
    snow->SetDumpOptions(dumpOptions);

    // Surface routing, irrigation and groundwater.
    surfaceRouting = Create<surfaceroutingclass>(setup, "SurfaceRoutingModel", subStepCount);
    surfaceRouting->SetDumpOptions(dumpOptions);

    const CommonSetup soilZones = MakeSoilZoneSetup();
    irrigation = Create<irrigationclass>(soilZones, settings.irrigationTable, "irrigation");
    groundwater = Create<gwflowclass>(soilZones, "groundwater_flow", subStepCount);

    evapotranspiration->SetSubSteps(subStepCount);
    soil->SetGroundwaterModel(groundwater->IsActive() != 0, groundwater->ReadsStateGrids());
    // the soil columns take the exchange with the top groundwater layer
    groundwater->SetSoilExchange(soil->IsActive() != 0);
}

void ModellApplication::InitialiseTracers()
{
    InitTracersOf(*irrigation);
    InitTracersOf(*snow);
    InitTracersOf(*interception);
    interception->SetInitialised(1);
    InitTracersOf(*siltingUp);
    siltingUp->SetInitialised(1);
    InitTracersOf(*groundwater);
    InitTracersOf(*soil);
    soil->SetInitialised(1);
    InitTracersOf(*surfaceRouting);
    surfaceRouting->SetInitialised(1);
}

void ModellApplication::LinkRunoffAndRouting()
{
    // Runoff hand-over: surface routing, when active, takes over the
    // flow-time translation and routing routes its runoff.
    // Each array handed from one module to another is journalled for the
    // data-flow check of the step order.
    const SubbasinRunoffView runoff = soil->GetRunoff();
    if (surfaceRouting->IsActive())
    {
        surfaceRouting->SetQBb(soil->GetBaseflow());
        NoteHandOver(*soil, *surfaceRouting, label::kSubbasinBaseflow);
        surfaceRouting->SetRecessionConstants(soil->GetRecessionConstants());
        NoteHandOver(*soil, *surfaceRouting, label::kRecessionConstants);
        surfaceRouting->ReadSurfaceRoutingStorage(soil->GetStorageFileName(), soil->GetReadFlag());
        soil->SetSurfaceRoutingActive(1);
        if (routing->IsActive())
        {
            routing->SetQg(SubbasinRunoffView(surfaceRouting->GetQg(), runoff.Tracers(), runoff.Zones(),
                                              runoff.ZoneTable()));
            NoteHandOver(*surfaceRouting, *routing, label::kSurfaceRoutingRunoff);
        }
    }
    else if (routing->IsActive())
    {
        routing->SetQg(runoff);
        NoteHandOver(*soil, *routing, label::kSubbasinRunoff);
    }

    // Irrigation's state before routing takes its withdrawals: switched off,
    // it still hands routing the channel water the streams owe its fields.
    irrigation->ReadIrrigationStorage(soil->GetStorageFileName(), soil->GetReadFlag());

    // Lakes and the channel network.
    routing->InitLakeModel(interceptionFirst);
    if (routing->IsActive())
    {
        routing->InitialiseNetwork();
        routing->SetIrrigationWithdrawals(irrigation->GetIrrigationWithdrawals());
        if (irrigation->Running()) NoteHandOver(*irrigation, *routing, label::kIrrigationWithdrawals);
        // routing fills the soil model's river records in its step
        routing->SetRiverflowTable(soil->GetRiverflowTable());
        NoteHandOver(*soil, *routing, label::kRiverRecords, true);
        routing->ReadRoutingStorage(soil->GetStorageFileName(), soil->GetReadFlag());
        routing->SetInitialised(1);
        soil->SetReservoirLakes(routing->ReservoirLakeNumbers());
    }

    // Irrigation takes its water from routing.
    irrigation->SetRiverflowTable(soil->GetRiverflowTable());
    irrigation->LinkSoilTracerStorage();
    irrigation->SetRoutingArrays(routing->ArraysForIrrigation());
    if (irrigation->IsActive())
    {
        NoteHandOver(*soil, *irrigation, label::kRiverRecords);
        NoteHandOver(*routing, *irrigation, label::kIrrigationSupply);
        NoteHandOver(*routing, *irrigation, label::kRoutingTargets);
        NoteHandOver(*routing, *irrigation, label::kRoutingAreaShares);
        NoteHandOver(*routing, *irrigation, label::kChannelWaterGiven);
    }
    irrigation->SetInitialised(1);

    // Snow adds its glacier runoff to the soil model's runoff.
    groundwater->SetInitialised(1);
    if (snow->IsActive()) LinkSnowToSoil(*soil, runoff, soil->GetStorageFileName(), soil->GetReadFlag());
}
// ---------------------------------------------------------------------------
// time loop

int ModellApplication::run()
{
    return RunReported(log, kTimeLoopFailure,
                       [this]
                       {
                           if (settings.common.spinUpMode > 0)
                           {
                               if (preSpinUp > 0) RunPreSpinUp();
                               if (settings.common.spinUpMode > 0 && spinUpRepetitions < 1)
                                   endFlag = 1;  // no step
                           }
                           // Ctrl-C answer 1 in the pre-SpinUp ends the run there.
                           if (cancelAfterStep) endFlag = 1;

                           TimeLoopStarting();
                           int repetition = 1;
                           while (endFlag == 0)
                           {
                               Step();
                               ++stepsRun;

                               // SpinUp: the period again, with the model states carried over.
                               if (settings.common.spinUpMode == 1 && endFlag != 0 &&
                                   repetition < spinUpRepetitions && !cancelAfterStep)
                               {
                                   LogMessage(
                                       *log, "INFO: SpinUp reached end of defined time range for run #",
                                       repetition, ", resetting inputs and starting again now (repetition ",
                                       repetition + 1, " of ", spinUpRepetitions, ")");
                                   endFlag = 0;
                                   for (int i = 1; i <= settings.meteoCount; ++i)
                                   {
                                       meteo[i]->RewindInput();
                                       meteo[i]->ReadNextRecord();
                                   }
                                   // the dated tables of routing run the period again too
                                   routing->RewindInput();
                                   ++repetition;
                               }
                           }
                           TimeLoopFinished();

                           return EndOfRunStatus(*log, cancelAfterStep);
                       });
}

void ModellApplication::Step()
{
    // A pending Ctrl-C.
    AnswerPendingCtrlC();
    StepStarting();

    // The step date comes from the first meteorological input.
    TakeStepDate();
    const StepDate date = step;  // the step's date, as the modules take it

    // External model: wait for it and take its grids.
    Timed(kPartOtherModules, [&] { CouplingBeforeStep(); });

    // Meteorological forcing of the step.
    Timed(kPartMeteo, [&] { PrepareMeteorology(); });

    // Periodic grids and land-use parameters.
    Timed(kPartLanduse,
          [&]
          {
              const int length = ReadPeriodicGrids();
              UpdateLanduseParameters(*config, step, length);
          });

    // The meteorological grids of the step.
    Timed(kPartMeteo, [&] { WriteMeteorologicalGrids(); });

    // Radiation, potential evapotranspiration, irrigation, snow evaporation.
    Timed(kPartRadiation, [&] { radiationCorrection->RunStep(date); });
    Timed(kPartEvapotranspiration, [&] { evapotranspiration->PotentialET(date); });
    Timed(kPartIrrigation, [&] { irrigation->RunStep(date); });
    Timed(kPartEvapotranspiration, [&] { evapotranspiration->SnowEvaporation(date); });

    // Interception and snow, in the order the interception method asks for.
    if (interceptionFirst)
    {
        Timed(kPartInterception, [&] { interception->RunStep(date); });
        Timed(kPartSnow, [&] { snow->SnowStep(date); });
    }
    else
    {
        Timed(kPartSnow, [&] { snow->SnowStep(date); });
        Timed(kPartInterception, [&] { interception->RunStep(date); });
    }

    // Soil, surface and groundwater with their sub-steps.
    SoilSurfaceAndGroundwaterStep(date);

    // Discharge routing.
    Timed(kPartRouting, [&] { routing->RunStep(date); });

    // Grids, statistics and special output.
    Timed(kPartOutput, [&] { WriteGridsAndStatistics(); });

    // Advance the inputs; the run ends when all of them are exhausted
    // (without inputs after this one step).
    Timed(kPartInputs, [&] { AdvanceInputs(); });

    // Data for the external model.
    Timed(kPartOtherModules, [&] { CouplingAfterStep(); });
}

void ModellApplication::SoilSurfaceAndGroundwaterStep(const StepDate& date)
{
    // Start of the soil, surface and groundwater step.
    Timed(kPartOtherModules, [&] { siltingUp->RunStep(date); });
    Timed(kPartSoil, [&] { soil->BeginStep(date); });
    Timed(kPartSurfaceRouting, [&] { surfaceRouting->BeginStep(date); });
    Timed(kPartEvapotranspiration, [&] { evapotranspiration->InterceptionEvaporation(date); });
    Timed(kPartGroundwater, [&] { groundwater->BeginStep(date); });

    // Sub-steps.
    const int subSteps = soil->GetSubSteps();
    for (int k = 1; k <= subSteps; ++k)
    {
        Timed(kPartSoil, [&] { soil->RunStep(date); });
        Timed(kPartSurfaceRouting, [&] { surfaceRouting->RunStep(date); });
        Timed(kPartEvapotranspiration, [&] { evapotranspiration->RunSubStep(date); });
        Timed(kPartGroundwater, [&] { groundwater->RunStep(date); });
        Timed(kPartOtherModules, [&] { specialOutput->WriteSpecialOutput(date, true, k); });
    }

    // End of the step: glaciers, runoff per subbasin, evapotranspiration totals.
    Timed(kPartSnow, [&] { snow->SnowStepFinish(date); });
    Timed(kPartSoil,
          [&]
          {
              soil->ComputeMaxPumping();
              soil->SubbasinRunoff(date);
          });
    Timed(kPartSurfaceRouting, [&] { surfaceRouting->SubbasinRunoff(date); });
    Timed(kPartEvapotranspiration, [&] { evapotranspiration->TotalEvapotranspiration(date); });
    Timed(kPartGroundwater, [&] { groundwater->WriteStepOutput(date); });
}

void ModellApplication::CouplingBeforeStep()
{
    if (!config->IsCouplingActive()) return;
    couplingInterval = config->GetCouplingInterval();
    bool due = false;
    switch (couplingInterval)
    {
        case 'I':
            due = true;
            break;
        case 'H':
            due = step.hour != couplingDate.hour;
            break;
        case 'D':
            due = step.day != couplingDate.day;
            break;
        case 'M':
            due = step.month != couplingDate.month;
            break;
        case 'Y':
            due = step.year != couplingDate.year;
            break;
        default:
            due = false;
            break;
    }
    if (!due) return;
    const long ticks = config->GetCouplingWaitInterval();
    WaitForFile(config->GetSemaphoreFileName(), ticks);
    couplingDate = step;
    config->ReadExternalGrids(step);
    if (config->HasExternalGWTable()) soil->ApplyExternalGroundwaterTable(config->GetExternalTimeStep());
}

void ModellApplication::CouplingAfterStep()
{
    if (!config->IsCouplingActive()) return;
    // The date of the next record (unchanged without inputs).
    StepDate next = step;
    if (settings.meteoCount > 0)
    {
        next = meteo[1]->CurrentDate();
    }
    couplingInterval = config->GetCouplingInterval();
    const bool newHour = next.hour != couplingDate.hour;
    const bool newDay = next.day != couplingDate.day;
    const bool newMonth = next.month != couplingDate.month;
    const bool newYear = next.year != couplingDate.year;
    bool write = couplingInterval == 'I' || endFlag != 0;
    switch (couplingInterval)
    {
        case 'H':
            write = write || newHour;
            break;
        case 'D':
            write = write || newDay;
            break;
        case 'M':
            write = write || newMonth;
            break;
        case 'Y':
            write = write || newYear;
            break;
        default:
            break;
    }
    if (!write)
    {
        config->AccumulateExternalStats();
        return;
    }
    const bool atEnd = endFlag != 0;
    config->WriteExternalData(couplingDate, newDay || atEnd, newMonth || atEnd, newYear || atEnd);
    const std::string content = config->GetInformFileContent();
    WriteSemaphoreFile(config->GetInformFileName(), content.c_str());
}

void ModellApplication::RunPreSpinUp()
{
    if (settings.meteoCount < 1 || settings.meteoNames[1] != "temperature")
    {
        ThrowFatal(*log, 1035,
                   "temperature interpolation not found. This is required for pre-SpinUp! (no regions "
                   "should be used for pre-SpinUp)");
    }
    meteointerpol& temperature = *meteo[1];
    while (endFlag == 0)
    {
        if (TakeCtrlCFlag() == 1) CtrlCMenu();
        step = temperature.CurrentDate();
        if (UsesElevationRegression(temperature)) temperature.ComputeElevationRegression(0);
        if (step.hour + settings.common.shiftMinutes / 60.0 == 24.0)
        {
            *log << std::setw(20) << "temperature pre-SpinUp " << step.day << "." << step.month << "."
                 << step.year << " " << step.hour << ". h "
                 << "[end-entry]";
        }
        temperature.Interpolate(step);
        temperature.WriteStepOutput();
        soil->PreSpinUpDegreeDays(step);
        temperature.ReadNextRecord();
        if (temperature.IsAtEnd()) endFlag = 1;
    }
    LogMessage(
        *log,
        "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now.");
    soil->SetSpinUpSoilTemperatures();
    endFlag = 0;
    temperature.RewindInput();
    temperature.ReadNextRecord();
}

// ---------------------------------------------------------------------------
// external coupling files

void ModellApplication::BusyWait(long ticks)
{
    // Ticks of the processor clock, taken as wall time: the wait sleeps.
    const auto span = std::chrono::microseconds(
        static_cast<long long>(static_cast<double>(ticks) * 1e6 / static_cast<double>(CLOCKS_PER_SEC)));
    const auto end = std::chrono::steady_clock::now() + span;
    constexpr auto kSlice = std::chrono::milliseconds(10);
    while (true)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end || CtrlCFlag() == 1) return;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - now);
        std::this_thread::sleep_for(left < kSlice ? left : std::chrono::microseconds(kSlice));
    }
}

int ModellApplication::WaitForFile(const std::string& path, long ticks)
{
    try
    {
        LogMessage(*log, "waiting for external synchronisation file ", path, "...");
        while (true)
        {
            {
                FilePtr file(std::fopen(path.c_str(), "rb"));
                if (file) break;
            }
            // A pending request (or an answer that asks for the menu again);
            // 99, the answer "cancel with next interval", is no request.
            const int flag = CtrlCFlag();
            if (flag != 0 && flag != 99) WaitMenu(path);
            BusyWait(ticks);
            InstallCtrlCHandler();
        }
        LogMessage(*log, "found it! ");
        return 1;
    }
    catch (const ModelError&)
    {
        LogMessage(*log, "FATAL: Exception in Modellapplication::WaitForFile() caught!");
        throw;
    }
}

void ModellApplication::WriteSemaphoreFile(const std::string& target, const char* text)
{
    // The partner waits for the target name, so the file appears there complete.
    std::FILE* file = std::fopen(kSemaphoreTemporaryName, "w");
    if (!file)
    {
        LogMessage(*log, "ERROR: semaphore file ", kSemaphoreTemporaryName, " cannot be created (",
                   std::strerror(errno), "); the external model is not informed via ", target);
        return;
    }
    bool written = text == nullptr || std::fputs(text, file) >= 0;
    if (std::fclose(file) != 0) written = false;
    if (!written)
    {
        LogMessage(*log, "ERROR: error writing semaphore file ", kSemaphoreTemporaryName,
                   "; the external model is not informed via ", target);
        return;
    }
    if (std::rename(kSemaphoreTemporaryName, target.c_str()) != 0)
    {
        LogMessage(*log, "ERROR: semaphore file ", kSemaphoreTemporaryName, " cannot be renamed to ", target,
                   " (", std::strerror(errno), "); the external model is not informed");
    }
}

// ---------------------------------------------------------------------------
// Ctrl-C menus

void ModellApplication::WaitMenu(const std::string& fileName)
{
    SetCtrlCFlag(0);
    LogMessage(
        *log, "SKIP: \n\nCtrl-C pressed while waiting for ", fileName,
        "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\nchoose one "
        "of the above options: ");
    std::cout.flush();
    std::fflush(stdout);
    const int answer = ReadMenuAnswer(stdin);
    SetCtrlCFlag(answer);
    if (answer > 3)
        SetCtrlCFlag(0);
    else if (answer == 2)
        ThrowCode(98);
    InstallCtrlCHandler();
}

// ---------------------------------------------------------------------------
// the order of the step, for the data-flow check of the set-up

std::vector<const teilmodellklasse*> ModellApplication::StepOrder() const
{
    // The land surface (irrigation between the potential and the snow evaporation).
    std::vector<const teilmodellklasse*> order = LandSurfaceStages({irrigation.get()});
    // The start of the soil, surface and groundwater step, one sub-step, its end.
    order.insert(order.end(), {siltingUp.get(), soil.get(), surfaceRouting.get(), evapotranspiration.get(),
                               groundwater.get()});
    order.insert(order.end(),
                 {soil.get(), surfaceRouting.get(), evapotranspiration.get(), groundwater.get()});
    order.insert(order.end(),
                 {snow.get(), soil.get(), surfaceRouting.get(), evapotranspiration.get(), groundwater.get()});
    // Discharge routing.
    order.push_back(routing.get());
    return order;
}

// ---------------------------------------------------------------------------
// the program's own modules in the menu, flush and teardown

std::vector<teilmodellklasse*> ModellApplication::OwnModules() const
{
    return {siltingUp.get(), irrigation.get(), soil.get(), surfaceRouting.get(), groundwater.get()};
}

std::vector<teilmodellklasse*> ModellApplication::OwnModulesInTeardownFlush() const
{
    return {irrigation.get(), siltingUp.get(), soil.get(), surfaceRouting.get(), groundwater.get()};
}

void ModellApplication::FreeOwnTracers()
{
    if (siltingUp) siltingUp->FreeTracers();
    if (irrigation) irrigation->FreeTracers();
    if (groundwater) groundwater->FreeTracers();
}

void ModellApplication::ReleaseOwnModules(ReleasePoint point)
{
    switch (point)
    {
        case ReleasePoint::kStorageSections:
        {
            // Routing, released first, created the storage content file when
            // active; the unsaturated zone and surface routing add their sections.
            bool storageFileExists = routing && routing->IsActive() != 0;
            // irrigation's storage section reads the soil state of its cells,
            // which the soil model's release frees
            if (irrigation) irrigation->KeepSoilStateForStorage();
            if (soil)
            {
                const bool soilActive = soil->IsActive() != 0;
                soil->FinishRun(storageFileExists);
                storageFileExists = storageFileExists || soilActive;
            }
            if (siltingUp) siltingUp->Release();
            if (surfaceRouting) surfaceRouting->FinishRun(storageFileExists);
            break;
        }
        case ReleasePoint::kAfterInterception:
            if (irrigation) irrigation->Release();
            break;
        case ReleasePoint::kAfterCorrections:
            if (groundwater) groundwater->Release();
            break;
    }
}

void ModellApplication::DeleteOwnModules()
{
    groundwater.reset();
    irrigation.reset();
    siltingUp.reset();
    surfaceRouting.reset();
    soil.reset();
}

std::string ModellApplication::StorageFileName() const
{
    const char* name = soil ? soil->GetStorageFileName() : nullptr;
    return name ? std::string(name) : std::string();
}

void ModellApplication::WriteEndOfRunWarnings() noexcept
{
    try
    {
        if (groundwater && groundwater->IsOn()) groundwater->WarnUnconverged();
    }
    catch (...)
    {
        // a message that cannot be written does not change the run's code
    }
}

void ModellApplication::ClearMemory()
{
    DriverCore::ClearMemory();
    settings.common.spinUpTable = nullptr;
    spinUpUnitList.reset();
}
}  // namespace richards
