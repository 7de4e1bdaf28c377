#include "app/modappli.h"

#include <iostream>
#include <memory>
#include <vector>

#include "app/driver.h"
#include "config/defltuzr.h"
#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/gridlabels.h"
#include "kernel/pointout.h"
#include "kernel/signals.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precipcorrection.h"
#include "meteo/superposition.h"
#include "routing/abfluss.h"
#include "soil/bodenmod.h"
#include "soil/infilt.h"
#include "surface/etpetr.h"
#include "surface/interzep.h"
#include "surface/snowmod.h"

namespace
{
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

int RunControlFiles(DiagnosticsLog& log, int argc, char** argv)
{
    std::vector<int> controlFiles;  // every argument but the diagnostics options
    for (int index = 1; index < argc; ++index)
        if (!IsDiagnosticsOption(argv[index]) && !IsCommitStopOption(argv[index]))
            controlFiles.push_back(index);
    ControlFileLoop loop;
    loop.writeUsage = WriteUsage;
    loop.makeApplication = []() -> std::unique_ptr<DriverCore>
    { return std::make_unique<ModellApplication>(); };
    return RunControlFileLoop(log, argc, argv, controlFiles, loop);
}

// ---------------------------------------------------------------------------
// set-up

namespace
{
DriverOptions TopmodelOptions()
{
    DriverOptions o;
    o.modelKind = ModellApplication::kModelKind;
    o.gridStoreFailure = "no free grid found in memory(1) \n";
    o.modulesCarryTracers = false;
    o.evapotranspirationLinksSoilGrids = true;
    o.menuText =
        "SKIP: \nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing "
        "all grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on "
        "with simulation\n\nchoose one of the above options: ";
    o.menuAnswerIsWord = true;
    o.cancelNowEndsProcess = false;
    o.menuFlushesGridStatisticsFirst = false;
    o.teardownFlushesSuperpositionLast = true;
    o.teardownStarting = {"end of simulation reached successfully!", "free memory ..."};
    o.inputsReleased = {"meteointerpolators are freed..."};
    o.deletingModules = {"o.k.", "now removing modules..."};
    o.teardownFinished = {"o.k.\n\nthe end."};
    return o;
}
}  // namespace

ModellApplication::ModellApplication() : DriverCore(TopmodelOptions()) {}

ModellApplication::~ModellApplication() = default;

void ModellApplication::init(DiagnosticsLog* diagnostics, int argc, char** argv, int controlFileIndex)
{
    log = diagnostics;
    RunReported(log, kSetUpFailure,
                [&]
                {
                    // Every member starts at its initial value (class definition).
                    LogMessage(*log, "file modappli, compiled at ", __DATE__, ", ", __TIME__);
                    endFlag = 0;
                    // Every binding of the set-up, for the data-flow check at its end.
                    BindingJournalScope journal;

                    // The control file of this run.
                    controlFilePath = argv[controlFileIndex];

                    // The grid store, the statistics records, the set of the
                    // states of the run's end and the configuration of model
                    // kind 1 through its set-up stages.
                    AllocateTables();
                    OpenStateSet(argc, argv);
                    SetUpConfiguration();

                    // One interpolator per meteorological input, each in the first free entry.
                    CreateMeteoInputs();

                    // The tracer table and the submodels, wired to each other.
                    CreateSubmodels();
                    // The grids of snow and interception for evapotranspiration's
                    // later stages, and the data-flow check of the step order.
                    FinishSetUp(journal);

                    // No closing message.
                    setupComplete = 1;
                    initialised = 1;
                });
}

void ModellApplication::CreateSubmodels()
{
    // The tracer table (read and checked, then no module gets a
    // tracer), the meteorological corrections and the land surface.
    CreateTracerTable();
    CreateMeteorologicalCorrections();
    CreateLandSurface();

    // The infiltration model, which first builds the TOPMODEL soil model.
    soil = Create<infiltrationsmodellklasse>(Setup(), "infiltration_model");
    RefuseGlacierCellsWithoutSnow(*soil);
    soil->SelectWaterInput(interceptionFirst ? 1 : 0);

    // Tracer set-up with the count 0.
    InitTracersOf(*snow);
    InitTracersOf(*interception);
    interception->SetInitialised(1);
    InitTracersOf(*soil);
    soil->SetInitialised(1);

    // Lakes.
    ReadLakeSections();

    // Discharge routing on the soil model's zones, from the start of the model time.
    const CommonSetup soilZones = SetupWithZonesOf(*soil);
    CreateRouting(soilZones, soil->ReadStorageFlag());
    routing->InitLakeModel(interceptionFirst);

    // The soil model's per-subbasin runoff (water only), handed to routing and snow.
    const SubbasinRunoffView runoff(soil->GetQg(), 0, soilZones.numZones, soilZones.zoneTable);
    const std::string* storageName = soil->GetStorageFileName();
    const char* storageFile = storageName ? storageName->c_str() : nullptr;

    // The network, when routing is on; no riverflow table in this program.
    if (routing->IsOn())
    {
        routing->SetQg(runoff);
        NoteHandOver(*soil, *routing, label::kSubbasinRunoff);
        routing->InitialiseNetwork();
        routing->SetRiverflowTable(nullptr);
        routing->ReadRoutingStorage(storageFile, soil->ReadStorageFlag());
        routing->SetInitialised(1);
    }

    // Snow adds the glacier runoff to the soil model's runoff.
    if (snow->IsOn()) LinkSnowToSoil(*soil, runoff, storageFile, soil->ReadStorageFlag());

    // Special output, one sub-step.
    CreateSpecialOutput(1);
}

// ---------------------------------------------------------------------------
// time loop

int ModellApplication::run()
{
    return RunReported(log, kTimeLoopFailure,
                       [this]
                       {
                           while (endFlag == 0)
                           {
                               Step();
                               ++stepsRun;
                           }
                           return EndOfRunStatus(*log, cancelAfterStep);
                       });
}

void ModellApplication::Step()
{
    // A pending Ctrl-C (an answer 99 stays until the run ends).
    AnswerPendingCtrlC();

    // The step date comes from the first meteorological input.
    TakeStepDate();
    const StepDate date = step;  // the step's date, as the modules take it

    // Meteorological forcing of the step.
    PrepareMeteorology();

    // Periodic grids, land-use parameters and the soil water that
    // moves between the active and inactive storage with the root depth.
    const int length = ReadPeriodicGrids();
    config->UpdateLanduseParametersAndSoilStorage(
        step, length, soil->Grid(bodenmodellklasse::kSBold), soil->Grid(bodenmodellklasse::kSSP),
        soil->Grid(bodenmodellklasse::kNFKia), soil->Grid(bodenmodellklasse::kSBia));

    // The meteorological grids of the step.
    WriteMeteorologicalGrids();

    // Radiation, potential evapotranspiration, snow evaporation.
    radiationCorrection->RunStep(date);
    evapotranspiration->PotentialET(date);
    evapotranspiration->SnowEvaporation(date);

    // Interception and snow, in the order the interception method asks for.
    if (interceptionFirst)
    {
        interception->RunStep(date);
        snow->SnowStep(date);
        snow->SnowStepFinish(date);
    }
    else
    {
        snow->SnowStep(date);
        snow->SnowStepFinish(date);
        interception->RunStep(date);
    }

    // Infiltration and the soil, then real evapotranspiration.
    soil->RunStep(date);
    evapotranspiration->RealET(date);

    // Discharge routing.
    routing->RunStep(date);

    // Grids, statistics and special output.
    WriteGridsAndStatistics();

    // Advance the inputs; the run ends when all of them are exhausted
    // (without inputs after this one step).
    AdvanceInputs();
}

// ---------------------------------------------------------------------------
// the order of the step, for the data-flow check of the set-up

std::vector<const teilmodellklasse*> ModellApplication::StepOrder() const
{
    // The land surface, infiltration and soil, then real evapotranspiration,
    // then discharge routing.
    std::vector<const teilmodellklasse*> order = LandSurfaceStages({});
    order.insert(order.end(), {soil.get(), evapotranspiration.get(), routing.get()});
    return order;
}

// ---------------------------------------------------------------------------
// the soil model in the menu, flush and teardown

std::vector<teilmodellklasse*> ModellApplication::OwnModules() const { return {soil.get()}; }

void ModellApplication::FreeOwnTracers()
{
    if (soil) soil->FreeTracers();
}

void ModellApplication::ReleaseOwnModules(ReleasePoint point)
{
    // Routing, released first, created the storage content file when active;
    // the soil model appends its section.
    if (point != ReleasePoint::kStorageSections || !soil) return;
    soil->SetStorageFileStarted(routing && routing->IsOn());
    soil->Release();
}

void ModellApplication::DeleteOwnModules() { soil.reset(); }

std::string ModellApplication::StorageFileName() const
{
    const std::string* name = soil ? soil->GetStorageFileName() : nullptr;
    return name ? *name : std::string();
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
