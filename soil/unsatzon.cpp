/*
 * Runs the soil model from set-up to release, leaving the calculations to member objects for the
 * column loop, runoff, tracers, temperatures, snow, groundwater and statistics. Construction reads
 * the settings, binds the grids and builds the initial state; InitTracers then adds the runoff
 * arrays and, on a warm start, the stored contents. Each step goes through BeginStep, RunStep and
 * SubbasinRunoff, which return at once if the model is not active, and FinishRun saves and frees.
 * The parts share the grids reached through registry_, grids_ and inputs_ and the cell set cells_,
 * handed over in small bundles built at each call.
 */
#include "soil/unsatzon.h"

#include <cstdio>

#include "kernel/errors.h"
#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/statistic.h"
#include "kernel/textreaders.h"
#include "soil/unsatinitial.h"
#include "soil/unsatreport.h"
#include "soil/unsatsections.h"
#include "tables/multilay.h"
#include "tables/soiltab.h"

// registry_ is built from context_, so context_ must stay declared before it in the class: members
// are initialised in the order of their declaration, not in the order of this list.
unsatzonmodellklasse::unsatzonmodellklasse(int* errorTarget, const CommonSetup& setup,
                                           irrigation_entry* table, const std::string& section,
                                           int subStepCount)
    : teilmodellklasse(setup, section, errorTarget, subStepCount, true),
      context_(*this),
      registry_(context_),
      irrigationTable(table)
{
    cells_.Bind(Setup(), zoneGrid, mpiRegionsData, processNumber);
    ConstructGuarded(errorTarget, [&] { SetUp(section); });
}

// An inactive model leaves here with the defaults of its members and without grids, so methods
// called later have to test IsActive() before they rely on anything set up below.
void unsatzonmodellklasse::SetUp(const std::string& /*section*/)
{
    // Defaults of the configuration are the member initialisers (soil/unsatcfg.h).
    if (!IsActive()) return;

    LogMessage(*log, "file ", "unsatzon", ", compiled at ", __DATE__, ", ", __TIME__);
    if (!mpiRegionsData)
    {
        // Only an index above 0 counts as found; otherwise the pointer stays null.
        const int i = FindGrid(label::kMpiRegions);
        mpiRegionsData = i > 0 ? Setup().gridStore[i].data : nullptr;
    }
    if (!mpiHelperData)
    {
        const int i = FindGrid(label::kMpiHelper);
        mpiHelperData = i > 0 ? Setup().gridStore[i].data : nullptr;
    }
    // the cell loops take the process regions from here, not by label every step
    if (!Setup().mpiRegions) SetActiveCellArrays(mpiRegionsData, Setup().mpiHelper, Setup().mpiHalo);

    // The layer count is taken from entry 1 of the table, and anything below 1 is raised to 1: no
    // table gives 1, a count of 0 gives 1, a count of 3 stays 3.
    landuseLayers = Setup().multilayerTable ? Setup().multilayerTable[1].layerCount : 1;
    if (landuseLayers < 1) landuseLayers = 1;

    // The soil model's own zone set replaces the configuration's.
    RankZones(soilZones);
    UseRankedZones(soilZones);
    // Bound a second time because the constructor bound the cells to the configuration's zones,
    // which have just been replaced.
    cells_.Bind(Setup(), zoneGrid, mpiRegionsData, processNumber);

    try
    {
        // The order matters: settings and heat, filled by the two reading calls, decide which
        // grids SetUpGridsAndState looks up and binds, and FinishSetUp needs those grids and the
        // number of soil layers.
        ReadModelSection();
        CloseControlFileOrFail();
        ReadCompanionSections();
        SetUpGridsAndState();
        FinishSetUp();
        // Comes after the grids are bound, since it takes the levels of the geodetic heads and the
        // snow grids from grids_.
        snowPack_.SetUp({*this, registry_, cells_, heat, grids_.geodeticHeads.levels, settings.readFlag},
                        grids_.snow);
    }
    catch (...)
    {
        // the store must not keep grids that go with this module
        registry_.DetachFromStore();
        // Passed on unchanged, so the caller still sees the original error.
        throw;
    }
}

unsatzonmodellklasse::~unsatzonmodellklasse()
{
    // never thrown from here: a table whose last rows fail has written its
    // message (the teardown's release has ended it already on a normal end)
    try
    {
        // A destructor is noexcept by default, so an exception leaving it would end the program
        // through std::terminate.
        statistics_.Finish();
    }
    catch (...)
    {
    }
}

// ---------------------------------------------------------------------------
// "[unsatzon_model]"

void unsatzonmodellklasse::ReadStatisticsLine(StatisticsLine& line, const std::string& description)
{
    ReadSoilStatisticsLine(*this, line, description);
}

void unsatzonmodellklasse::ReadGridLines(GridFileLine& line, const std::string& nameDescription,
                                         const std::string& codeDescription)
{
    ReadSoilGridLine(*this, line, nameDescription, codeDescription);
}

void unsatzonmodellklasse::ReadModelSection()
{
    ReadUnsatModelSection(*this, soilZones, settings, subbasins);
}

void unsatzonmodellklasse::CloseControlFileOrFail() { CloseSectionFileOrFail(*this); }

void unsatzonmodellklasse::ReopenControlFile() { ReopenSectionFile(*this); }

// ---------------------------------------------------------------------------
// "[heat_transfer]", "[unsatzon_tuning]", "[permafrost]"

void unsatzonmodellklasse::ReadCompanionSections()
{
    ReadSoilCompanionSections(*this, heat, tuning, permafrost);
}

// ---------------------------------------------------------------------------
// grids: the order of their set-up (the grids looked up from other modules,
// the initial state and the grids this module registers) and the handles the
// steps read them through

int unsatzonmodellklasse::StoreIndexOf(const std::string& label) const { return registry_.IndexOf(label); }

double** unsatzonmodellklasse::Grid(const std::string& label) const { return registry_.Grid(label); }

double*** unsatzonmodellklasse::Stack(const std::string& label) const { return registry_.Stack(label); }

void unsatzonmodellklasse::BindOwnGrids()
{
    // The switches for ponding, drainage and the lower heat flux look at what the look-up really
    // found, not at the settings alone, so inputs_ must be filled before this runs.
    UnsatGridSwitches on;
    on.heat = heat.IsEnabled();
    on.ponding = inputs_.maxPondingStorage != nullptr;
    on.drainage = inputs_.drainageDepth != nullptr;
    on.dynamicSubSteps = settings.method == 3;
    // Uses on.heat, so it has to stay below the line that sets it.
    on.frozenInGroundwater = on.heat && groundwater_.HasConductivities();
    on.lowerHeatFlux = on.heat && inputs_.heatFluxLowerBoundary != 0;
    on.irrigation = irrigationTable != nullptr;
    grids_.Bind(registry_, context_, on);
}

void unsatzonmodellklasse::SetUpGridsAndState()
{
    // Must come first: the state set-up reads inputs_, and it asks groundwater_, which is also
    // passed to this look-up, whether there are conductivities.
    inputs_.LookUp(context_, registry_,
                   SoilInputSwitches{landuseLayers, settings.pond == 1, settings.drainage == 1,
                                     settings.clay == 1, heat.IsEnabled(), irrigationTable != nullptr},
                   cells_, groundwater_);
    statistics_.OpenFirst(ZoneTableOwner::Of(context_), settings, heat);
    const SoilStateSetUp::Result state = SoilStateSetUp(context_, registry_, cells_, inputs_, settings, heat,
                                                        irrigationTable, groundwater_.HasConductivities())
                                             .Run();
    // The number of soil layers is known only from here on; the lakes, the control-point files and
    // the reports all take it from this member.
    soilLayers = state.soilLayers;
    // The temperature profile cannot be completed during the set-up in this case; BeginStep calls
    // InitialProfile for it.
    if (state.temperatureProfilePending) temperatures_.SetProfilePending();
    BindOwnGrids();
}

// ---------------------------------------------------------------------------
// the end of the set-up: the statistics tables of the optional parts, the
// lakes, the control-point files, the configuration string, the glacier
// zones and the start-up report

void unsatzonmodellklasse::FinishSetUp()
{
    statistics_.OpenDrainageAndPonding(ZoneTableOwner::Of(context_), settings,
                                       inputs_.drainageDepth != nullptr,
                                       inputs_.maxPondingStorage != nullptr);
    // Needs the bound grids and soilLayers, and therefore runs after SetUpGridsAndState.
    lakes_.Read(context_, "[lake_model]", settings, inputs_, grids_, cells_, soilLayers);
    controlPoint_.CreateFiles(settings, heat, soilLayers, landuseLayers, *this);
    // Irrigation counts as present only if the grid of its amounts is in the store and there is an
    // irrigation table. BeginStep hands the finished string to StartStep at every step.
    configurationString = ConfigurationStringOf(
        inputs_, StoreIndexOf(label::kIrrigationAmounts) > 0 && irrigationTable != nullptr,
        settings.surfaceWaterInteraction);
    if (heat.IsEnabled()) CompleteThermalValues(Setup().soilTable, heat);

    glacierZones_.SetUp(Setup(), zoneGrid, inputs_.glacierFraction);
    if (inputs_.glacierMassBalance && inputs_.glacierFraction)
        statistics_.OpenGlacierResizing(ZoneTableOwner::Of(context_), settings);
    WaterReport().WriteAtModelStart(statistics_);
}

SoilWaterReport unsatzonmodellklasse::WaterReport() const
{
    // Built anew for each report, so the one at the end of the run sees the grid pointers and
    // layer count of that moment.
    return SoilWaterReport{Setup(),
                           zoneGrid,
                           relCellArea,
                           mpiRegionsData,
                           processNumber,
                           cells_,
                           grids_.theta.levels,
                           inputs_.glacierFraction,
                           soilLayers,
                           settings.controlRow,
                           settings.controlColumn};
}

// ---------------------------------------------------------------------------
// tracers, runoff arrays, flow-time zones and the initial runoff

SubbasinRunoffInputs unsatzonmodellklasse::RunoffInputs() const
{
    // The values are matched to the members by position. Many neighbours are grid pointers of the
    // same type, so two of them swapped would still compile and give wrong runoff; a new member
    // must be added at the same place in both lists.
    return SubbasinRunoffInputs{Setup(),
                                *log,
                                cells_,
                                subbasins,
                                moduleName,
                                processNumber,
                                zoneGrid,
                                relCellArea,
                                timeInterval,
                                subSteps,
                                groundwater_.ModelOn(),
                                inputs_.flowTimes,
                                inputs_.glacierFraction,
                                grids_.directflow.data,
                                grids_.interflow.data,
                                grids_.baseflow.data,
                                grids_.riverExfiltration.data,
                                grids_.groundwaterDistance.data,
                                grids_.irrigation.data,
                                inputs_.irrigationCodes,
                                irrigationTable,
                                runOn_};
}

void unsatzonmodellklasse::InitTracers(int* error, int count, const TracerSettings* table,
                                       StatisticsRecord* records, int recordCount)
{
    if (error) *error = 0;
    if (!IsActive()) return;
    try
    {
        // the base makes the tracers' statistics and 2-D grids; the soil's
        // stores are stacks, read back by SoilSolutes::Init on a warm start
        tracerReadFlag = 0;
        // The base can report a failure through error without throwing, hence the test after it.
        teilmodellklasse::InitTracers(error, count, table, records, recordCount);
        if (error && *error != 0) return;
        tracerReadFlag = settings.readFlag == 1 ? 1 : 0;
        // The arrays are sized first, since the zones, the initial runoff and the stored contents
        // are all placed in runoff afterwards.
        runoff.AllocateArrays(tracerCount, Setup().numZones);
        runoff.SetUpFlowTimeZones(RunoffInputs(),
                                  inputs_.flowTimes
                                      ? Setup().gridStore[registry_.IndexOf(label::kFlowTimes)].fileName
                                      : std::string());
        solutes_.Init(SoluteView(), settings);
        runoff.SetInitialRunoff(RunoffInputs());
        // Works on the runoff that SetInitialRunoff has just set, so the two calls cannot change
        // places.
        solutes_.InitialRunoff(SoluteView(), runoff, [this](int r, int c) { return RelativeArea(r, c); });
        // On a warm start the stored zone contents and storages replace the initial ones. Read any
        // earlier, they would meet arrays not yet allocated or be overwritten by SetInitialRunoff.
        if (settings.readFlag == 1) ReadUnsatzonStorage();
        groundwater_.SetUpWithModel(context_, settings, statistics_, registry_, cells_, grids_, count);
        // a warm start of the groundwater model continues with the top
        // layer's concentrations it read; a cold one starts from the soil's
        if (!groundwater_.TracersRead()) solutes_.SetAquiferStores(SoluteView(), groundwater_);
        // the first step's readers (the wells' water) see the grid as every
        // later step does
        solutes_.TopLayerConcentrations(SoluteView());
    }
    catch (const ModelError& e)
    {
        // The code is stored for callers that look at error, and the exception still goes on to
        // those that catch it.
        if (error) *error = e.code;
        throw;
    }
}

// ---------------------------------------------------------------------------
// what the model hands the other modules

double** unsatzonmodellklasse::GetQg()
{
    return IsActive() ? runoff.HandedRows(HandedRunoff::Total, *log) : nullptr;
}
SubbasinRunoffView unsatzonmodellklasse::GetRunoff()
{
    // For an inactive model GetQg gives null, and the view is then built around that null pointer.
    return SubbasinRunoffView(GetQg(), runoff.TracerCount(), runoff.SubbasinCount(), Setup().zoneTable);
}
double** unsatzonmodellklasse::GetQD()
{
    return IsActive() ? runoff.HandedRows(HandedRunoff::Direct, *log) : nullptr;
}
double** unsatzonmodellklasse::GetQI()
{
    return IsActive() ? runoff.HandedRows(HandedRunoff::Interflow, *log) : nullptr;
}
SubbasinRunoffView unsatzonmodellklasse::GetBaseflow()
{
    return SubbasinRunoffView(IsActive() ? runoff.HandedRows(HandedRunoff::Baseflow, *log) : nullptr,
                              runoff.TracerCount(), runoff.SubbasinCount(), Setup().zoneTable);
}

riverflow_table* unsatzonmodellklasse::GetRiverflowTable() const
{
    return IsActive() ? groundwater_.Rivers().Table() : nullptr;
}

// ---------------------------------------------------------------------------
// per-step entry points

void unsatzonmodellklasse::SelectWaterInput(bool first)
{
    // Kept even for an inactive model; only the binding below depends on IsActive().
    interceptionFirst = first;
    // bound at the set-up, where the driver calls this once snow and interception exist
    if (IsActive()) BindSoilWaterInput();
}

void unsatzonmodellklasse::BeginStep(const StepDate& date)
{
    if (!IsActive()) return;
    StartStep(date, configurationString);
    runoff.ShiftZones();
    statistics_.BeginStep();
    solutes_.BeginStep(context_);
    ResetRealEvapotranspiration();
    loop_.BeginStep();
    temperatures_.InitialProfile(HeatContext());
    // Follows InitialProfile because it is given the soil temperature grid, which should hold its
    // starting profile by then.
    snowPack_.InitialLevelTemperatures(cells_, Setup().nrows, Setup().ncols, grids_.snow, grids_.temperature,
                                       inputs_.airTemperature, heat.IsEnabled());
}

void unsatzonmodellklasse::RunStep(const StepDate& date)
{
    if (!IsActive()) return;
    PrepareColumnStep();
    loop_.SetStepDate(date);
    RunColumnLoop();
    solutes_.SumBalance();
    // The copy has to wait for the column loop, which computes the master cells. It must also
    // precede the zone sums and the point records below, or these would use values of the other
    // cells that do not yet match their masters.
    if (Setup().spinUpMode > 0)
        unitCopy_.CopyMasterStates({context_, registry_, grids_, inputs_, solutes_, loop_.WaterInput(),
                                    soilLayers, snowPack_.Levels(), IsLayeredSnowActive(),
                                    groundwater_.ModelOn()});
    AddSubStepZoneSums();
    controlPoint_.Append(*this, grids_, Date(), *log);
    solutes_.AppendPointRecords(SoluteView(), settings, Date());
}

void unsatzonmodellklasse::SubbasinRunoff(const StepDate& /*date*/)
{
    if (!IsActive()) return;
    LogHalvedSubSteps();
    // The new glacier zones are marked first because the runoff computation on the next line
    // receives glacierZones_.
    if (runoff.HasZones()) glacierZones_.MarkNew(Setup(), zoneGrid, inputs_.glacierFraction);
    runoff.ComputeSubbasinRunoff(RunoffInputs(), statistics_, glacierZones_);
    // The step's statistics are closed only after the runoff computation, which also writes to
    // statistics_.
    statistics_.EndStep(Date());
    WriteStepGrids();
    solutes_.SubbasinOutput(SoluteView(), runoff, Date());
    // Stays last: runOn_ is part of RunoffInputs, so updating it earlier would change what this
    // step's runoff is computed from.
    runOn_.KeepStepStart(Setup(), inputs_, cells_);
}

void unsatzonmodellklasse::WriteStepGrids()
{
    grids_.WriteStep(context_, heat.IsEnabled() && heat.method > 0, IsLayeredSnowActive());
}

void unsatzonmodellklasse::ApplyExternalGroundwaterTable(int /*externalTimeStep*/)
{
    if (IsActive()) groundwater_.ApplyExternalTable(context_, cells_, grids_, soilLayers);
}

void unsatzonmodellklasse::ComputeMaxPumping()
{
    if (IsActive() && irrigationTable) groundwater_.ComputeMaxPumping(Setup(), cells_, grids_, soilLayers);
}

SoilHeatContext unsatzonmodellklasse::HeatContext()
{
    // Filled by position, like RunoffInputs. The date is that of the call, so a context should not
    // be kept from one step to the next.
    return {
        context_, cells_, grids_, inputs_, heat, soilLayers, IsHeatTransferActive(), groundwater_.ModelOn(),
        Date()};
}

void unsatzonmodellklasse::PreSpinUpDegreeDays(const StepDate& date)
{
    temperatures_.CollectDegreeDays(HeatContext(), date.hour);
}

void unsatzonmodellklasse::SetSpinUpSoilTemperatures() { temperatures_.SetSpinUpProfile(HeatContext()); }

void unsatzonmodellklasse::FlushStatistics()
{
    if (!IsActive()) return;
    controlPoint_.Write(true, *log);
    statistics_.Flush();
    solutes_.Flush(context_, soilLayers);
}

// ---------------------------------------------------------------------------
// "[unsatzon_model]" of the storage content file and the end of the run

void unsatzonmodellklasse::WriteUnsatzonStorage(bool append)
{
    // An empty file name means that no storage section is wanted.
    if (!IsActive() || settings.storageFileName.empty()) return;
    // The section goes to the output directory, while ReadUnsatzonStorage looks for the same file
    // name in the input directory.
    runoff.WriteStorageSection(Setup().outputDirectory, settings.storageFileName, append, subbasins,
                               Setup().zoneTable, *log, Setup().stateSet);
}

void unsatzonmodellklasse::ReadUnsatzonStorage()
{
    runoff.ReadStorageSection(Setup().inputDirectory, settings.storageFileName, subbasins, Setup().zoneTable,
                              *log);
}

void unsatzonmodellklasse::FinishRun(bool storageFileExists)
{
    if (IsActive() && initialised)
    {
        // The flag is passed on as append: true adds the section to a storage file that already
        // exists, false starts with a new one.
        WriteUnsatzonStorage(storageFileExists);
        // Reads the soil water grids, so it must come before the registry is freed below.
        WaterReport().WriteAtModelEnd();
    }
    glacierZones_.Clear();
    // The buffered rows are written before Clear drops them, and the tracers' point buffers below
    // follow the same order. The clearing itself also runs for a model that is inactive or was
    // never initialised.
    if (IsActive() && initialised) controlPoint_.Write(true, *log);
    controlPoint_.Clear();
    if (IsActive() && initialised) solutes_.WritePointBuffers(soilLayers, *log);
    solutes_.Clear();
    statistics_.Finish();
    groundwater_.Rivers().Release();
    temperatures_.ReleaseDegreeDayGrids(context_);
    // Detached before Free, so that the store is never left pointing to released memory. The base
    // class is released last, after the members that work with its context.
    registry_.DetachFromStore();
    registry_.Free();
    teilmodellklasse::FreeTracers();
    teilmodellklasse::Release();
}
