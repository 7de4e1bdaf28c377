#include "soil/unsatzon.h"

#include <cstdio>
#include <iomanip>

#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/statistic.h"
#include "kernel/textreaders.h"
#include "tables/multilay.h"
#include "tables/soiltab.h"

unsatzonmodellklasse::unsatzonmodellklasse(int* errorTarget, const CommonSetup& setup,
                                           irrigation_entry* table, const std::string& section,
                                           int subStepCount)
    : teilmodellklasse(setup, section, errorTarget, subStepCount, true),
      registry_(*this),
      cells_(*this),
      irrigationTable(table)
{
    ConstructGuarded(errorTarget, [&] { SetUp(section); });
}

void unsatzonmodellklasse::SetUp(const std::string& /*section*/)
{
    // Defaults of the configuration are the member initialisers (soil/unsatcfg.h).
    if (!IsActive()) return;

    LogMessage(*log, "file ", "unsatzon", ", compiled at ", __DATE__, ", ", __TIME__);
    if (!mpiRegionsData)
    {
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

    landuseLayers = Setup().multilayerTable ? Setup().multilayerTable[1].layerCount : 1;
    if (landuseLayers < 1) landuseLayers = 1;

    // The soil model's own zone set replaces the configuration's.
    RankZones(soilZones);
    UseRankedZones(soilZones);

    try
    {
        ReadModelSection();
        CloseControlFileOrFail();
        ReadCompanionSections();
        SetUpGridsAndState();
        FinishSetUp();
        SetUpLayeredSnow();
    }
    catch (...)
    {
        // the store must not keep grids that go with this module
        registry_.DetachFromStore();
        throw;
    }
}

unsatzonmodellklasse::~unsatzonmodellklasse() { statistics_.Finish(); }

// ---------------------------------------------------------------------------
// "[unsatzon_model]"

void unsatzonmodellklasse::ReadStatisticsLine(StatisticsLine& line, const std::string& description)
{
    // a file name and a statistics code on one line
    std::string rest;
    if (!controlFile || !textscan::ReadWord(controlFile, line.name, 1200) ||
        std::fscanf(controlFile, "%d", &line.code) != 1)
        ControlFileError(description, moduleName);
    textscan::SkipRestOfLine(controlFile);
}

void unsatzonmodellklasse::ReadGridLines(GridFileLine& line, const std::string& nameDescription,
                                         const std::string& codeDescription)
{
    line.name = ReadWord(nameDescription);
    line.writeCode = ReadInt(codeDescription);
}

void unsatzonmodellklasse::ReadModelSection()
{
    UnsatModelSettings& s = settings;
    std::FILE* f = controlFile;
    s.method = ReadInt(" methode of ");
    s.surfaceWaterInteraction = ReadInt(" surface water interaction parameter of ");
    s.pond = ReadInt(" pond parameter of ");
    s.drainage = ReadInt(" drainage parameter of ");
    s.clay = ReadInt(" clay parameter ");
    s.claySaturatedConductivity = ReadDouble(" k_sat. for clay  ");
    s.iniGwLevel = ReadDouble(" ini_gw_level  ");
    for (int i = 0; i < kStatCount; ++i)
        ReadStatisticsLine(s.statistics[static_cast<std::size_t>(i)], kUnsatStatisticsDescriptions[i]);
    for (int i = 0; i < kGridCount; ++i)
        ReadGridLines(s.grids[static_cast<std::size_t>(i)], kUnsatGridNameDescriptions[i],
                      kUnsatGridCodeDescriptions[i]);
    ReadControlPair(f, "%d %d", &s.controlRow, &s.controlColumn, "control_row/column for control point in ",
                    restBuffer);
    const char* pointDescriptions[kPointCount] = {
        "Name of the Qbottom-file in ",    "Name of the Theta-file in ",
        "Name of the hhyd-file in ",       "Name of the Otherdata file in ",
        "Name of the etr-detail file in ", "Name of the interflow file in "};
    for (int i = 0; i < kPointCount; ++i)
    {
        std::string& name = s.pointFiles[static_cast<std::size_t>(i)];
        name = ReadWord(pointDescriptions[i]);
        PrependDirectory(Setup().outputDirectory, name);
    }

    const std::string& name = moduleName;
    if (s.controlRow < 0 || s.controlRow > Setup().nrows)
        ThrowFatal(*log, 8, "in modul ", name, ":\n", "row index (", s.controlRow,
                   ") for output-cell must be between ", 1, " and ", Setup().nrows,
                   " (Input as row col) or 0 0 ");
    if (s.controlColumn < 0 || s.controlColumn > Setup().ncols)
        ThrowFatal(*log, 9, "in modul ", name, ":\n", "column index (", s.controlColumn,
                   ") for output-cell must be between ", 1, " and ", Setup().ncols,
                   " (Input as row col) or 0 0 ");
    if (s.method != 2 && s.method != 3)
        ThrowFatal(*log, 91, "in modul ", name, ":\n", "invalid method (", s.method, ")\n",
                   "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 for Finite "
                   "Differences with dynamically calculated timestep\n");

    SubbasinZones zones;
    zones.count = soilZones.count;
    zones.highestCode = soilZones.highestCode;
    zones.indexByCode = soilZones.indexByCode.data();
    zones.codeOfZone.assign(static_cast<std::size_t>(soilZones.count) + 1, 0);
    for (int z = 1; z <= soilZones.count; ++z)
        zones.codeOfZone[static_cast<std::size_t>(z)] =
            static_cast<int>(soilZones.table[static_cast<std::size_t>(z)].f(3));
    subbasins = ReadSubbasinBlock(f, zones, name, Setup().controlFile, *log);

    s.readFlag = ReadInt("read control parameter for storage grids for ");
    storageReadFlag = s.readFlag;
    s.storageFileName = ReadWord("name of the storage content file ");
    s.storageFileName += "_" + std::to_string(processNumber);
    storageFileName = s.storageFileName;
    if (s.method == 3)
    {
        s.minDynamicTimeStep = ReadDouble("minimum dynamic time step in secounds ");
        ReadStatisticsLine(s.substepStatistics, "name of the SUBSTEPSstatfiles in ");
        s.substepGrid.name = ReadWord("name of SUBSTEPS-Grids for ");
        s.substepGrid.writeCode = ReadInt("Writegrid SUBSTEPS-Grid in   ");
    }
}

void unsatzonmodellklasse::CloseControlFileOrFail()
{
    if (!controlFile) return;
    std::FILE* f = controlFile;
    controlFile = nullptr;
    if (std::fclose(f) != 0)
        ThrowFatal(*log, 11, "control file \"", Setup().controlFile, "\" cannot be closed");
}

void unsatzonmodellklasse::ReopenControlFile()
{
    if (!OpenControlFile()) ThrowFatal(*log, 28, "error opening ", Setup().controlFile);
}

// ---------------------------------------------------------------------------
// "[heat_transfer]", "[unsatzon_tuning]", "[permafrost]"

void unsatzonmodellklasse::ReadCompanionSections()
{
    ReopenControlFile();
    if (SeekSection("[heat_transfer]", false))
    {
        HeatTransferSettings& h = heat;
        h.active = ReadInt("");
        if (h.active > 0)
        {
            h.method = ReadInt(" method of heat transfer modelling ");
            ReadInt("");  // two lines read and ignored
            ReadInt("");
            struct Real
            {
                double* target;
                const char* name;
                double minimum = -DBL_MAX;
            };
            const Real reals[] = {{&h.lowBoundBase, " dTModLowBoundBase "},
                                  {&h.lapseRate, " dTModLapseRate "},
                                  {&h.cDrySoil, " dTModCDrySoil "},
                                  {&h.rhoDrySoil, " dTModRhoDrySoil "},
                                  {&h.lamDrySoil, " dTModLamDrySoil "},
                                  {&h.kMin, " dTModKmin "},
                                  {&h.lamWater, " dTModLamWat "},
                                  {&h.lamIce, " dTModLamIce "},
                                  {&h.cWater, " dTModCWater "},
                                  {&h.cIce20, " dTModCIce20 "},
                                  {&h.cIce0, " dTModCIce0 "},
                                  {&h.latentHeat, " dTModLatHeat "},
                                  {&h.rhoWater, " dTModRhoWater "},
                                  {&h.factor, " dTModFactor "},
                                  {&h.seForStat, " dTModSEForStat "},
                                  // heat sub-steps are whole seconds: a bound of
                                  // less than one second cannot be meant
                                  {&h.shortestStep, " dTModShortestStep ", kShortestHeatStep},
                                  {&h.longestStep, " dTModLongestStep ", kShortestHeatStep},
                                  {&h.nFactorFreezing, " dTModNFactorFreezing "},
                                  {&h.nFactorThawing, " dTModNFactorThawing "}};
            for (const Real& r : reals) *r.target = ReadDouble(r.name, r.minimum);
            h.temperaturePointFile = ReadWord("Name of the temperature-file in ");
            ReadStatisticsLine(h.thawDepthStatistics, "name of the temperstatfiles in ");
            ReadGridLines(h.temperatureStack, "name of the temper-stacks in ", "Writecode temper in ");
            ReadGridLines(h.thawDepthGrid, "name of the thawdepth-grid (heat-tr.mod.) in ",
                          "Writecode thawdepth (heat-tr.mod.) in ");
            PrependDirectory(Setup().outputDirectory, h.temperaturePointFile);
        }
        else if (h.active < 0)
        {
            // A negative switch reads no parameters; it counts as off everywhere.
            LogMessage(*log, "WARNING: negative switch (", h.active,
                       ") in [heat_transfer]: heat transfer is switched off");
            h.active = 0;
        }
    }
    CloseControlFileOrFail();

    ReopenControlFile();
    if (SeekSection("[unsatzon_tuning]", false)) ReadTuningLines(controlFile, tuning, log);
    CloseControlFileOrFail();

    if (!heat.IsOn() && FindGrid(label::kPermafrostThawDepth) > 0 && FindGrid(label::kSnowFreeDays) > 0 &&
        FindGrid(label::kThawCoeffPermafrost) > 0)
    {
        permafrost.thawDepth = Setup().gridStore[FindGrid(label::kPermafrostThawDepth)].data;
        ReopenControlFile();
        SeekSection("[permafrost]", true);
        // the snow model's permafrost lines
        ReadInt("");
        ReadDouble("");
        ReadDouble("");
        StatisticsLine ignoredLine;
        ReadStatisticsLine(ignoredLine, "");
        permafrost.reducedKsat = ReadDouble("reduced k_sat (in m/s)");
        CloseControlFileOrFail();
    }
}

// ---------------------------------------------------------------------------
// accessors and per-step entry points

void unsatzonmodellklasse::StorageMismatchError(const std::string& label, double controlValue,
                                                double storageValue)
{
    ThrowFatal(*log, 71, "error in storage file content reading ", label,
               ":\nvalue in actual control is:   ", controlValue,
               "\nbut value in storage file is: ", storageValue, "\nTorvi throws...");
}

void unsatzonmodellklasse::SelectWaterInput(bool first)
{
    interceptionFirst = first;
    // bound at the set-up, where the driver calls this once snow and interception exist
    if (IsActive()) BindSoilWaterInput();
}

void unsatzonmodellklasse::BeginStep(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    if (!IsActive()) return;
    hour = stepHour;
    day = stepDay;
    month = stepMonth;
    year = stepYear;
    if (ProgressDue(stepHour))
        *log << std::setw(20) << moduleName << " " << stepDay << "." << stepMonth << "." << stepYear << " "
             << stepHour << ". h "
             << "(time of meteo data)" << configurationString << "[end-entry]";
    stepDate_[0] = stepHour;
    stepDate_[1] = stepDay;
    stepDate_[2] = stepMonth;
    stepDate_[3] = stepYear;
    runoff.ShiftZones();
    statistics_.BeginStep();
    BeginTracerStep();
    ResetRealEvapotranspiration();
    loop_.BeginStep();
    InitialTemperatureProfile();
    InitialSnowLevelTemperatures();
}

void unsatzonmodellklasse::RunStep(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    if (!IsActive()) return;
    PrepareColumnStep();
    loop_.SetStepDate(stepHour, stepDay, stepMonth, stepYear);
    RunColumnLoop();
    solutes_.SumBalance();
    if (Setup().spinUpMode > 0) CopyUnitStates();
    AddSubStepZoneSums();
    AppendPointRecords();
    AppendTracerPointRecords();
}

void unsatzonmodellklasse::SubbasinRunoff(int /*hour*/, int /*day*/, int /*month*/, int /*year*/)
{
    if (!IsActive()) return;
    LogHalvedSubSteps();
    ComputeSubbasinRunoff();
    statistics_.EndStep(stepDate_[3], stepDate_[2], stepDate_[1], stepDate_[0]);
    WriteStepGrids();
    TracerSubbasinOutput();
    runOn_.KeepStepStart(Setup(), inputs_, cells_);
}

void unsatzonmodellklasse::WriteStepGrids()
{
    // grids by their write codes, stacks written whole
    struct Output
    {
        const BoundGrid* grid;
        bool stack;
    };
    const UnsatGridHandles& g = grids_;
    const Output outputs[] = {{&g.soilWaterTop, false},
                              {&g.soilWaterRootZone, false},
                              {&g.rootDepth, false},
                              {&g.theta, true},
                              {&g.hydraulicHeads, true},
                              {&g.geodeticHeads, true},
                              {&g.qDown, true},
                              {&g.groundwaterDistance, false},
                              {&g.thetaInGroundwater, false},
                              {&g.recharge, false},
                              {&g.macropore, false},
                              {&g.subSteps, false},
                              {&g.uprise, false},
                              {&g.percolation, false},
                              {&g.groundwaterLevel, false},
                              {&g.infiltrationExcess, false},
                              {&g.infiltrationSaturation, false},
                              {&g.directflow, false},
                              {&g.interflow, false},
                              {&g.baseflow, false},
                              {&g.riverInfiltration, false},
                              {&g.riverExfiltration, false},
                              {&g.ponding, false},
                              {&g.drainageFlow, false}};
    for (const Output& o : outputs)
    {
        const int index = o.grid->index;
        if (index <= 0) continue;
        if (o.stack)
            WriteRegisteredGrid(index);
        else
            UpdateStatisticGrids(index, true, false);
    }
    if (heat.IsOn() && heat.method > 0)
    {
        if (g.temperature.index > 0) WriteRegisteredGrid(g.temperature.index);
        if (g.thawDepth.index > 0) UpdateStatisticGrids(g.thawDepth.index, true, false);
    }
    if (IsLayeredSnowActive())
        for (int i = 0; i < kSnowFileCount; ++i)
        {
            const int index = g.snow[i].index;
            if (index <= 0) continue;
            if (i == kSnowFileUpperIndex)
                UpdateStatisticGrids(index, true, false);
            else
                WriteRegisteredGrid(index);
        }
}

void unsatzonmodellklasse::FlushStatistics()
{
    if (!IsActive()) return;
    WritePointBuffers(true);
    statistics_.Flush();
    FlushTracerStatistics();
}

void unsatzonmodellklasse::FinishRun(bool storageFileExists)
{
    if (IsActive() && initialised)
    {
        WriteUnsatzonStorage(storageFileExists);
        WriteEndReport();
    }
    glacierZones_.Clear();
    if (IsActive() && initialised) WritePointBuffers(true);
    controlPoint_.Clear();
    if (IsActive() && initialised) solutes_.WritePointBuffers(soilLayers, *log);
    solutes_.Clear();
    statistics_.Finish();
    groundwater_.Rivers().Release();
    ReleaseDegreeDayGrids();
    registry_.DetachFromStore();
    registry_.Free();
    teilmodellklasse::FreeTracers();
    teilmodellklasse::Release();
}
