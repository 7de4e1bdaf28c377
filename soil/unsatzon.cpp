#include "soil/unsatzon.h"

#include <cstdio>
#include <iomanip>

#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/statistic.h"
#include "kernel/textreaders.h"
#include "soil/unsatsections.h"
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
        snowPack_.SetUp({*this, registry_, cells_, heat, grids_.geodeticHeads.levels, settings.readFlag},
                        grids_.snow);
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
// accessors and per-step entry points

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
    solutes_.BeginStep(*this);
    ResetRealEvapotranspiration();
    loop_.BeginStep();
    temperatures_.InitialProfile(HeatContext());
    snowPack_.InitialLevelTemperatures(cells_, Setup().nrows, Setup().ncols, grids_.snow, grids_.temperature,
                                       inputs_.airTemperature, heat.IsOn());
}

void unsatzonmodellklasse::RunStep(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    if (!IsActive()) return;
    PrepareColumnStep();
    loop_.SetStepDate(stepHour, stepDay, stepMonth, stepYear);
    RunColumnLoop();
    solutes_.SumBalance();
    if (Setup().spinUpMode > 0)
        unitCopy_.CopyMasterStates({*this, registry_, grids_, inputs_, solutes_, loop_.WaterInput(),
                                    soilLayers, snowPack_.Levels(), IsLayeredSnowActive(),
                                    groundwater_.ModelOn()});
    AddSubStepZoneSums();
    controlPoint_.Append(*this, grids_, stepDate_, *log);
    solutes_.AppendPointRecords(SoluteView(), settings, stepDate_);
}

void unsatzonmodellklasse::SubbasinRunoff(int /*hour*/, int /*day*/, int /*month*/, int /*year*/)
{
    if (!IsActive()) return;
    LogHalvedSubSteps();
    if (runoff.HasZones()) glacierZones_.MarkNew(*this, inputs_.glacierFraction);
    runoff.ComputeSubbasinRunoff(RunoffInputs(), statistics_, glacierZones_);
    statistics_.EndStep(stepDate_[3], stepDate_[2], stepDate_[1], stepDate_[0]);
    WriteStepGrids();
    solutes_.SubbasinOutput(SoluteView(), runoff, stepDate_);
    runOn_.KeepStepStart(Setup(), inputs_, cells_);
}

void unsatzonmodellklasse::WriteStepGrids()
{
    grids_.WriteStep(*this, heat.IsOn() && heat.method > 0, IsLayeredSnowActive());
}

void unsatzonmodellklasse::FlushStatistics()
{
    if (!IsActive()) return;
    controlPoint_.Write(true, *log);
    statistics_.Flush();
    solutes_.Flush(*this, soilLayers);
}

void unsatzonmodellklasse::FinishRun(bool storageFileExists)
{
    if (IsActive() && initialised)
    {
        WriteUnsatzonStorage(storageFileExists);
        WriteSoilWaterAtModelEnd(RunoffInputs(), grids_.theta.levels, soilLayers, settings, mpiRegionsData);
    }
    glacierZones_.Clear();
    if (IsActive() && initialised) controlPoint_.Write(true, *log);
    controlPoint_.Clear();
    if (IsActive() && initialised) solutes_.WritePointBuffers(soilLayers, *log);
    solutes_.Clear();
    statistics_.Finish();
    groundwater_.Rivers().Release();
    temperatures_.ReleaseDegreeDayGrids(*this);
    registry_.DetachFromStore();
    registry_.Free();
    teilmodellklasse::FreeTracers();
    teilmodellklasse::Release();
}
