// Snow model (`schneemodellklasse`): snow accumulation and melt by one of 14
// methods, section "[snow_model]".
//
// The constructor reads the section, binds the meteorological and land-use
// grids the method needs and registers the snow pack's state and output
// grids; the first half of the step (SnowStep) splits the water input into
// rain and snow and runs the pack physics of surface/snowphys in the shared
// cell loop; the second half (SnowStepFinish) feeds the statistics tables and
// writes the grids.
//
// Glaciers ("[ice_firn]") and permafrost ("[permafrost]") are a component
// of the module, GlacierPermafrost (surface/snowglacier.h), which the snow
// model owns and calls with a GlacierContext: glacier cells melt their snow,
// then firn or ice; three linear storages per subbasin turn the melt into
// the subbasin's glacier runoff; the permafrost thaw depth grows with the
// snow-free days and limits the root depth; dynamic glaciers turn the year's
// snow into firn on the evaluation date and change their area.
//
// Files: snowmod.cpp (section, grids, links, storage file), snowstep.cpp (the
// step and its end), snowoutput.cpp (statistics and grid output).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/runoffview.h"
#include "kernel/statistic.h"
#include "kernel/teilmod.h"
#include "surface/glacier.h"
#include "surface/glacierlist.h"
#include "surface/snowglacier.h"
#include "surface/snowlayers.h"
#include "surface/snowphys.h"
#include "surface/snowtracer.h"

class schneemodellklasse : public teilmodellklasse, private SnowModelServices
{
public:
    // Errors are stored in *errorOut (103 for anything that is not an
    // integer code) and thrown.
    schneemodellklasse(int* errorOut, const CommonSetup& setup, const std::string& section = "snow_model");
    ~schneemodellklasse() override;

    virtual void SetRadiationCorrection(double** grid);
    // Solid snow storage grid; null when inactive.
    virtual double** GetSolidSnowStorage() const { return IsActive() ? solid.data : nullptr; }
    // Snow method; 0 when inactive.
    virtual int GetSnowMethod() const { return IsActive() ? method : 0; }
    // Water input: "throughfall0" when interception runs first, else "precipitation".
    virtual void SelectWaterInput(bool interceptionFirst);
    virtual void ReadLakeModel(const std::string& section);
    virtual void SetHeatTransferActive(bool active);
    virtual bool GetHeatTransferFlag() const { return heatTransferActive; }
    // The soil model's layered snow: flag, snow-layer property table, fresh-snow temperature offset.
    virtual void LinkLayeredSnow(bool active, const soil_entry* properties,
                                 double freshSnowTemperatureOffset);
    virtual bool GetLayeredSnowFlag() const { return layeredSnowActive; }
    void InitTracers(int* error, int count, const TracerSettings* table, StatisticsRecord* records,
                     int recordCount) override;
    // The soil model's per-subbasin runoff array, into whose water row the
    // glacier subbasins write their runoff; kept (as a view over the ranked
    // subbasins) when active, and it switches the storage section on.
    virtual void SetQg(const SubbasinRunoffView& runoff);
    // Keeps the storage content file's name (read flags 2 and 4: none) and,
    // with glacier runoff storages, reads them from its "[snow_model]"
    // section. A file that cannot be opened or lacks the section leaves the
    // cold-start values (two warnings); another subbasin count or position
    // stops with 71.
    virtual void ReadSnowStorage(const char* storageFile, int readFlag);
    // Writes the "[snow_model]" section (appended with `append`). A file that
    // cannot be opened is reported as an ERROR and nothing is written.
    virtual void WriteSnowStorage(bool append);
    // "FATAL: (snow model) error in storage file content reading ..." and 71;
    // `where` names the file and tells a file that ends early
    // (storagefile::WhereInFile).
    [[noreturn]] virtual void StorageMismatchError(const std::string& label, double controlValue,
                                                   double fileValue,
                                                   const std::string& where = std::string());
    // Reads one value from the open storage file; 71 when it differs from
    // the control value by more than a relative 1e-5.
    virtual void CheckStorageValue(std::FILE* file, double controlValue, const std::string& label);
    // First part of the step (before the soil sub-steps).
    virtual void SnowStep(const StepDate& date);
    // Statistics and grid output of the step (after the soil sub-steps).
    virtual void SnowStepFinish(const StepDate& date);
    void FlushStatistics() override;
    void FreeTracers() override;
    // Finishes the statistics, frees the module's grids.
    void Release() override;

    // Seasonal factors of the step date (see snowphys::SeasonalFactor).
    virtual double SeasonalMeltFactor(int day, int month) const;
    virtual double IceVapourPressure(double T) const { return snowphys::IceVapourPressure(T); }

    using ModuleGrid = snowgrids::ModuleGrid;
    using OutputName = snowgrids::OutputName;
    using StatTable = snowgrids::StatTable;

    // ---- glaciers and permafrost ---------------------------------------------------
    // The glacier and permafrost state, read-only for everyone but the snow model.
    const GlacierPermafrost& Glacier() const { return glacier_; }
    // Sets the date of the yearly glacier evaluation (day, month).
    void SetGlacierEvaluationDate(int evaluationDay, int evaluationMonth)
    {
        glacier_.SetEvaluationDate(evaluationDay, evaluationMonth);
    }
    // Sets the three glacier runoff storages to `count` subbasin entries of `value`.
    void SetGlacierRunoffStorages(std::size_t count, double value)
    {
        glacier_.SetRunoffStorages(count, value);
    }

    // ---- read access (tests) ------------------------------------------------------
    const snowphys::SnowParameters& Parameters() const { return params; }
    // radiation melt factor and snow albedo, upper bounds
    double MaxRadiationMeltFactor() const { return RMFMAX; }
    double MaxSnowAlbedo() const { return ALBsnow_max; }
    int ReadGridFlag() const { return readGridFlag; }
    double MaxDepositionSlope() const { return maxDepositionSlope; }
    double MaxDepositionFactor() const { return maxDepositionFactor; }
    double MinSlideSlope() const { return minSlideSlope; }
    double SlideMassFraction() const { return slideMassFrac; }
    const StatTable& TotalStatistics() const { return totalStat; }
    const OutputName& SnowTemperatureGridName() const { return snowTempGrid; }
    int LakeFlowControl() const { return lakeFlowControl; }
    // bound input grids (null when absent)
    double** WaterInputGrid() const { return waterInput; }
    double** TemperatureGrid() const { return temperature; }
    double** NightTemperatureGrid() const { return nightTemperature; }
    double** WindSpeedGrid() const { return windSpeed; }
    double** VaporPressureGrid() const { return vaporPressure; }
    // dump files of inconsistent layered packs written or skipped so far
    long DumpCount() const { return dumpCounter.load(); }

private:
    // ---- parameters of "[snow_model]" ----------------------------------------
    int method = 0;
    snowphys::SnowParameters params;
    double z0 = 0.0;
    double RMFMIN = 0.0, RMFMAX = 0.0;
    double ALBsnow_min = 0.0, ALBsnow_max = 0.0;
    double maxDepositionSlope = 55.0;
    double maxDepositionFactor = 1.0;
    double minSlideSlope = 30.0;
    double slideMassFrac = 0.01;
    int readGridFlag = 0;
    // seasonal melt factor: mean + amplitude * sin((d + shift) * rate)
    double rmfMean = 0.0, rmfAmplitude = 0.0, seasonRate = 0.017214206, seasonShift = -80.0;
    int landuseLayers = 1;

    OutputName rainGrid, snowGrid, snowDaysGrid, snowAgeGrid, outflowGrid, meltOnlyGrid, solidGrid,
        liquidGrid, totalGrid, snowTempGrid, surfTempGrid, inputMassGrid, mobileMassGrid, depositionGrid;
    StatTable rainStat, snowStat, snowDaysStat, snowAgeStat, albedoStat, outflowStat, meltOnlyStat, totalStat,
        snowTempStat, surfTempStat, inputMassStat, mobileMassStat, depositionStat;

    // ---- bound grids (borrowed) ------------------------------------------------
    double** albedo = nullptr;
    double** snowEvaporation = nullptr;
    std::vector<double**> landuseLayerGrids;  // layers 1 .. n (index 0 unused)
    double** vaporPressure = nullptr;
    double** windSpeed = nullptr;
    double** temperature = nullptr;
    double** nightTemperature = nullptr;
    double** slideFraction[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    double** slopeAngle = nullptr;
    double** depositionIndex = nullptr;
    double** cloudiness = nullptr;
    double** airHumidity = nullptr;
    double** globalRadiation = nullptr;
    double** surfaceTemperatureObserved = nullptr;
    double** hruGrid = nullptr;
    double** hruMasters = nullptr;
    double** waterInput = nullptr;
    double** radiationCorrection = nullptr;
    double** lakeCodes = nullptr;
    double** pondingStorage = nullptr;
    int lakeFlowControl = 0;

    // ---- the module's grids ------------------------------------------------------
    ModuleGrid solid, liquid, total, daysSnow, snowAge, snowTemp, surfTemp, energyBalance, maxDeposition,
        elevOrderRow, elevOrderCol, inputMass, mobileMass, deposition, snowFraction, rainFraction, outflow,
        meltOnly;

    RankedZones subbasins;  // ranking of "zonegrid_soilmodel"

    bool storageWriteFlag = false;
    std::string storageFileName;
    bool interceptionFirst = false;
    bool heatTransferActive = false;
    bool layeredSnowActive = false;

    // the soil model's layered snow pack (LinkLayeredSnow)
    const soil_entry* layerProperties = nullptr;  // borrowed; record 1: the snow layers
    double freshSnowOffset = 0.0;
    int snowLevels = 0;
    double*** sweSolid = nullptr;  // borrowed stacks [row][column][level]
    double*** sweLiquid = nullptr;
    double*** layerThickness = nullptr;
    double*** layerDensity = nullptr;
    double*** layerTemperature = nullptr;  // with heat transfer only
    double** upperIndexSnow = nullptr;

    // The layered pack of a cell (the stacks at row, column).
    LayeredSnowCell LayeredPack(int row, int column) const;

    // dump files of inconsistent layered packs written or skipped so far
    std::atomic<long> dumpCounter{0};

    // cells of the last step whose cold-pack surface search did not converge
    long unconvergedCells = 0;

    GlacierPermafrost glacier_;
    // the soil model's per-subbasin runoff over "subbasins" (from SetQg; the
    // snow model writes its water row only)
    SubbasinRunoffView runoff_;
    // row sums of the tracer statistics filled in the cell loop of WriteStatistics
    std::vector<std::unique_ptr<ZoneRowSums>> statRowSums;
    std::vector<StatTable*> openTables_;  // StatTablesInOrder's list

    bool HasGlacierModel() const { return glacier_.HasGlacierModel(); }
    double GlacierFraction(int row, int column) const { return glacier_.GlacierFraction(row, column); }
    // What the glacier component borrows of the module for a call.
    GlacierContext GlacierContextOf();

    void Construct();
    // Hands the module's time interval (and the snow thresholds to the
    // glacier melt) to the physics; called once at set-up.
    void ShareStepWithPhysics();
    void ReadSection();
    void ReadStatisticsLine(const std::string& key, OutputName& target) override;
    void ReadOptionalBlock();
    void CreateStatistics();
    void CreateStatTable(StatTable& stat, int precision, const std::string& header);
    void BindInputGrids();
    void RegisterModuleGrids();
    ModuleGrid MakeGrid(const std::string& label, const OutputName& name, double initial, bool takeOver,
                        bool zoneCellsOnly) override;
    void ReadStateGrid(ModuleGrid& grid, const OutputName& name, double fillValue, bool holeIsFatal) override;
    void ReadTemperatureGrid(ModuleGrid& grid, const OutputName& name) override;
    // Reads a warm-start grid with the grid reader's hole mode `holeMode`.
    void ReadStateGridWith(ModuleGrid& grid, const OutputName& name, int holeMode, double fillValue,
                           bool holeIsFatal);
    void TakeFromLayeredPack(int row, int column, double amount) override;
    void ComputeMaxDeposition();
    void ComputeElevationOrder();
    double** NewGrid(double zoneValue, double outsideValue);
    void FreeModuleGrids(bool releaseEntries);
    // The open tables in the order their steps end; the list is kept in
    // openTables_ and made anew on each call (no allocation after the first).
    const std::vector<StatTable*>& StatTablesInOrder();
    void CopyHruStates();
    void SlidesIntoLayeredPacks();
    // Checks the cell's layered pack after the step in dump mode; false
    // when the run must stop (closeAfterDump).
    bool CheckLayeredPack(int row, int column, double airTemperature, double waterInputValue);
    void WriteDumpFile(const std::string& name, int row, int column, double airTemperature,
                       double waterInputValue);
    // What the step holds constant over its cells.
    struct StepConstants
    {
        double meltFactor = 0.0;                         // seasonal melt factor
        double snowRadiation = 0.0, iceRadiation = 0.0;  // seasonal radiation factors of glaciers
        bool daily = false;                              // night and day parts of a daily step
        double nightWeight = 0.0, dayWeight = 0.0;
        bool energy = false;  // an energy-balance method
        double stepsPerDay = 0.0;
        landuse_entry* landuse = nullptr;  // land-use table and the grid of layer 1
        double** landuse1 = nullptr;
        std::atomic<long>* unconverged = nullptr;  // cells whose surface search did not converge
    };
    // The land-use albedo of the step date (the cell's albedo without a land-use table).
    double LandUseAlbedo(const StepConstants& step, int row, int column, double elevation) const;
    // The forcing of the day part (the whole step when not daily).
    snowphys::SnowForcing DayForcing(const StepConstants& step, int row, int column, double airTemperature,
                                     double elevation) const;
    // Melt and accumulation of a cell's pack outside the glaciers (and on
    // glaciers of method 13), with its solutes and the layered pack.
    void PackCellStep(const StepConstants& step, const GlacierContext& glacierContext, int row, int column,
                      double glacierFraction, const snowphys::SnowForcing* night,
                      const snowphys::SnowForcing& day, LayeredSnowCell* layers);
    // Snow cover, snow age and albedo after melt; the glacier snow and the permafrost.
    void SnowCoverAfterMelt(const StepConstants& step, const GlacierContext& glacierContext, int row,
                            int column, double airTemperature, double elevation);
    void WriteStatistics();
    void UpdateGridOutput();
    snowtracer::TracerParameters TracerParametersOf(int tracer) const;
};
