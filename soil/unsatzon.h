// Unsaturated zone (`unsatzonmodellklasse`): soil water movement per cell by
// the Richards equation with sub-steps, soil heat and permafrost, layered
// snow, macropores, ponding, and direct runoff, interflow and baseflow per
// subbasin; section "[unsatzon_model]".
//
// The class is the module's shell: set-up (sections, grids, initial state,
// statistics tables, control-point files, lakes), the accessors the driver
// hands to other modules, and the per-step calls. The numerics of one soil
// column live apart from it (soil/soilcolumn.h, soil/hydraulics.h): the cell
// step takes a column and the plain parameter records of soil/unsatcfg.h
// (settings, subbasins, heat, tuning, permafrost) as input, so tests and
// benchmarks run it without a control file.
//
// Files of the module. The class itself lives in two files:
//   unsatzon.cpp   construction and set-up order (sections, grids, end of
//                  the set-up, tracers), the accessors, the per-step entry
//                  points, the storage section and the end of the run;
//   unsatstep.cpp  the column loop of one sub-step and the zone statistics.
// Every other file is one part, a record or class of its own that never
// includes this header. A part takes what it reads as parameters or small
// records; one that reaches the module takes its context (SoilModelContext),
// never the module itself, except the section readers and the control point
// (unsatsections.*, the snow pack's set-up, unsatpoint.*), which take it as
// the model object whose control file and log they use:
//   unsatcontext.* what the parts reach of the module (SoilModelContext): the
//                  run's set-up, log, name and process, grid store and grid
//                  files, zone and elevation grids, time step, tracer
//                  records and the lake section's reader;
//   unsatsections.* "[unsatzon_model]" and the companion sections, read into
//                  the records of unsatcfg.h;
//   unsatregistry.* what the parts share: the model's own grids and store
//                  entries (SoilGridRegistry), its cells (SoilCells);
//   unsathandles.* the handles of the module's grids (UnsatGridHandles):
//                  bound at set-up, written at the end of each step;
//   unsatinputs.*  the grids borrowed from other modules (SoilInputGrids);
//   unsatinitial.* the initial state and the registered grids (SoilStateSetUp);
//   unsatglacier.* the glacier shares of the zones (SoilGlacierZones);
//   unsatstatistics.* the zone statistics: the tables of the section's
//                  lines by key, step sums, the solver's repetitions, the
//                  start-up figures and the sub-step sums of the glacier
//                  resizing and the thaw depth (GlacierThawStatistics);
//   unsatreport.*  the soil water reports at the start and the end of the
//                  run (SoilWaterReport) and the configuration string of
//                  the progress line;
//   unsatlakes.*   the lakes (SoilLakes): "[lake_model]", the lake cells'
//                  columns at the start, the lakes held by reservoirs;
//   unsatloop.*    the column settings from the sections (ColumnSettingsFrom),
//                  the column loop's state for the run (ColumnLoopState) and
//                  the working record of one loop (ColumnLoopStep);
//   unsatrunon.*   the surface water the columns take back from surface
//                  routing (SurfaceRunOn);
//   unsatgw.*      the groundwater side of the columns (SoilGroundwaterLink:
//                  river links and records, the groundwater model's grids,
//                  the external table's flag, the cells' groundwater values),
//                  the external groundwater table and maximum pumping;
//   unsatrunoff.*  runoff per subbasin (SubbasinRunoffState over what the
//                  model hands it, SubbasinRunoffInputs: flow-time zones and
//                  their shift, the cells' runoff, linear storages, the
//                  runoff arrays and the initial runoff);
//   unsatstorage.cpp the section "[unsatzon_model]" of the storage content
//                  file (written and read by SubbasinRunoffState);
//   unsatsolute.*  the tracers (SoilSolutes): their set-up, stores, grids,
//                  the cells' records and row balances of the column loop,
//                  runoff per subbasin, point files (the per-cell steps in
//                  columnsolute.*, the formulas in solute.*);
//   unsatsnow.*    the layered snow pack (SoilSnowPack): its section, snow
//                  types, levels and the snow model's grids, its stacks (from
//                  the storage files or a pack without snow) and the first
//                  step's snow temperatures;
//   unsatheat.*    the soil temperatures (SoilTemperatures): freezing
//                  temperatures and lower boundary, the cells' heat inputs,
//                  the first-step profile and the degree-day pre-SpinUp;
//   unsatunits.*   SpinUp on hydrologic response units (SoilUnitCopy): the
//                  masters' state copied to the other cells of their units;
//   unsatcfg.*     parameter records, subbasin block, tuning lines, soil
//                  table completion (no module state);
//   unsatstate.*   per-column initial-state formulas (no module state);
//   unsatpoint.*   texts of the start-up (point-file headers, buffer sizes,
//                  configuration string) and the control point
//                  (ControlPointRecords): its files and the records of
//                  every sub-step.
//
// Switched off (flow control parameter 0) the module reads nothing more,
// hands out no arrays and keeps the configuration's zone set. Switched on,
// each driver sub-step (RunStep) runs the soil column of every computed cell
// (unsatstep.cpp) and adds the cells' values to the zone statistics; the end
// of the step writes the statistics rows and the state grids.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/gridbind.h"
#include "kernel/lateralloop.h"
#include "kernel/riverlinks.h"
#include "kernel/runoffview.h"
#include "kernel/teilmod.h"
#include "kernel/zonetable.h"
#include "soil/columndump.h"
#include "soil/columnsolute.h"
#include "soil/snowcolumn.h"
#include "soil/soilcolumn.h"
#include "soil/unsatcfg.h"
#include "soil/unsatcontext.h"
#include "soil/unsatglacier.h"
#include "soil/unsatgw.h"
#include "soil/unsathandles.h"
#include "soil/unsatheat.h"
#include "soil/unsatinputs.h"
#include "soil/unsatlakes.h"
#include "soil/unsatloop.h"
#include "soil/unsatpoint.h"
#include "soil/unsatregistry.h"
#include "soil/unsatreport.h"
#include "soil/unsatrunoff.h"
#include "soil/unsatrunon.h"
#include "soil/unsatsnow.h"
#include "soil/unsatsolute.h"
#include "soil/unsatstatistics.h"
#include "soil/unsatunits.h"

struct irrigation_entry;  // irrigation table record (parameter tables)
struct RiverCell;
struct GroundwaterCell;
struct HeatCellInput;  // heat inputs of one cell (soil/soilheat.h)

class unsatzonmodellklasse : public teilmodellklasse
{
public:
    // Errors are stored in *errorOut (103 for anything that is not an
    // integer code) and thrown.
    unsatzonmodellklasse(int* errorOut, const CommonSetup& setup, irrigation_entry* irrigationTable,
                         const std::string& section, int subStepCount);
    ~unsatzonmodellklasse() override;

    // With irrigation on: the grid "Max_Pumping" per cell.
    virtual void ComputeMaxPumping();
    // Binds the water reaching the soil (snow's outflow or throughfall, in the
    // order the interception method asks for, else the precipitation; none:
    // code 33); the driver calls it at the set-up, once snow and interception exist.
    virtual void SelectWaterInput(bool interceptionFirst);
    virtual bool IsHeatTransferActive() const { return IsActive() && heat.IsEnabled(); }
    virtual bool IsLayeredSnowActive() const { return IsActive() && snowPack_.IsEnabled(); }
    // Snow-layer property table (records of the soil table type); null without layered snow.
    virtual const soil_entry* GetLayeredSnowProperties() const
    {
        return IsLayeredSnowActive() ? snowPack_.PropertyTable() : nullptr;
    }
    virtual double GetFreshSnowTemperatureOffset() const { return snowPack_.Settings().freshSnowOffset; }
    // Per-subbasin baseflow (rows 0 .. tracers, zones of the soil model's
    // zone table) and the recession constants of direct runoff and interflow
    // (minutes); empty when inactive. Handed to surface routing, which takes
    // over the runoff.
    SubbasinRunoffView GetBaseflow();
    RecessionConstantsView GetRecessionConstants() const
    {
        if (!IsActive() || subbasins.kelsqd.empty() || subbasins.kelsqi.empty()) return {};
        return RecessionConstantsView{subbasins.kelsqd.data(), subbasins.kelsqi.data()};
    }
    // Storage content file name (with "_0"); null when inactive.
    virtual const char* GetStorageFileName() const
    {
        return IsActive() && !settings.storageFileName.empty() ? settings.storageFileName.c_str() : nullptr;
    }
    // The read flag of the storage grids, also when inactive.
    virtual int GetReadFlag() const { return settings.readFlag; }
    // The groundwater model: whether it runs, and whether it read its layers'
    // tracer concentrations from state files (its top layer is then not set
    // from the soil).
    virtual void SetGroundwaterModel(bool active, bool tracersFromStateFiles)
    {
        groundwater_.SetModel(active, tracersFromStateFiles);
    }
    // Surface routing takes over the flow-time translation of direct runoff and interflow.
    virtual void SetSurfaceRoutingActive(int active)
    {
        runOn_.SetRoutingActive(active != 0);
        runOn_.KeepStepStart(Setup(), inputs_, cells_);
    }
    // The lakes whose water a lake reservoir of routing holds and releases:
    // their cells keep all their ponded water (no direct runoff above the
    // ponding limit), the reservoir's release takes it away.
    virtual void SetReservoirLakes(const std::vector<int>& lakeNumbers)
    {
        lakes_.SetReservoirLakes(lakeNumbers);
    }
    // Per-subbasin total runoff ([tracer][subbasin]); null when inactive. The
    // array is handed to the modules that add to it or route it (snow,
    // routing, irrigation, groundwater), hence not from a const model.
    virtual double** GetQg();
    // The same array, typed: rows 0 .. tracers, zones of the soil model's zone table.
    SubbasinRunoffView GetRunoff();
    // Per-subbasin direct runoff and interflow before their linear storages.
    virtual double** GetQD();
    virtual double** GetQI();
    // Runoff arrays, flow-time zones and the initial runoff (SubbasinRunoffState);
    // with the groundwater model the river grids, the river statistics and grids,
    // the groundwater model's grids and the river records (SoilGroundwaterLink).
    void InitTracers(int* error, int count, const TracerSettings* table, StatisticsRecord* records,
                     int recordCount) override;
    // "[unsatzon_model]" of the storage content file (SubbasinRunoffState):
    // written at the end of the run, read at the set-up of a warm start.
    virtual void WriteUnsatzonStorage(bool append);
    virtual void ReadUnsatzonStorage();
    // The river records (one per soil zone); null when inactive or without
    // the groundwater model.
    virtual riverflow_table* GetRiverflowTable() const;
    // Moves each cell's groundwater level to the external groundwater table.
    virtual void ApplyExternalGroundwaterTable(int externalTimeStep);
    // Date, progress line and start of the step's statistics.
    virtual void BeginStep(const StepDate& date);
    // One sub-step of the soil columns.
    void RunStep(const StepDate& date) override;
    // Runoff components per subbasin into the total runoff array.
    virtual void SubbasinRunoff(const StepDate& date);
    // Degree-day grids of the pre-SpinUp of soil temperatures.
    virtual void PreSpinUpDegreeDays(const StepDate& date);
    // Soil temperatures from the degree-day grids.
    virtual void SetSpinUpSoilTemperatures();
    void FlushStatistics() override;
    // Writes the final states (creates the storage content file when
    // `storageFileExists` is false, appends otherwise), frees tracers and
    // memory, then the base release.
    virtual void FinishRun(bool storageFileExists);

    // ---- what the set-up made, read by the tests and the reports --------------
    // Store index of a grid this module registered or looked up, 0 when none
    // (set-up and tests; the steps use the handles bound at set-up).
    int StoreIndexOf(const std::string& label) const;
    double** Grid(const std::string& label) const;
    double*** Stack(const std::string& label) const;
    // The records of the sections, fixed for the run.
    const UnsatModelSettings& Settings() const { return settings; }
    const SubbasinParameters& Subbasins() const { return subbasins; }
    const HeatTransferSettings& Heat() const { return heat; }
    const SoilTuning& Tuning() const { return tuning; }
    const PermafrostSettings& Permafrost() const { return permafrost; }
    const LayeredSnowSettings& LayeredSnow() const { return snowPack_.Settings(); }
    double LayeredSnowWaterHolding() const { return snowPack_.WaterHolding(); }
    int SnowLevels() const { return snowPack_.Levels(); }
    int SoilLayers() const { return soilLayers; }
    int LakeControl() const { return lakes_.Control(); }
    // The lake cells and the lakes held by reservoirs of routing.
    const SoilLakes& Lakes() const { return lakes_; }
    double** HydrologicUnits() const { return inputs_.hydrologicUnits; }
    // Store entry of "ETR2ETP"; negative when the grid existed before this module.
    int EtrToEtpIndex() const { return inputs_.etr2etpIndex; }
    // "+ft,+ir,..." of the progress line.
    const std::string& ConfigurationString() const { return configurationString; }
    // Records of the control point's buffers ([kPointCount]: temperature file).
    long PointBufferCapacity(int file) const { return controlPoint_.Capacity(file); }
    // The first step still builds the snow levels' or the soil's temperatures.
    bool SnowLevelsPending() const { return snowPack_.TemperaturesPending(); }
    bool TemperatureProfilePending() const { return temperatures_.ProfilePending(); }
    // An external groundwater table was applied.
    bool ExternalTableApplied() const { return groundwater_.ExternalTableApplied(); }
    // Glacier shares of the soil zones (empty without glacier grids).
    const std::vector<GlacierZoneShare>& GlacierZones() const { return glacierZones_.Zones(); }
    // The zone statistics tables, their step sums and the start-up figures.
    const UnsatZoneStatistics& Statistics() const { return statistics_; }
    // The runoff of the subbasins: flow-time zones, linear storages and the
    // runoff arrays (a storage file's content sets it at the start).
    const SubbasinRunoffState& Runoff() const { return runoff; }
    // The name of the storage content file (with "_0").
    void SetStorageFileName(const std::string& name) { settings.storageFileName = name; }

    // ---- solutes in the soil (soil/unsatsolute.cpp) ------------------------------
    const std::vector<SoilTracer>& SoilTracers() const { return solutes_.Tracers(); }  // [0] unused
    // Tracer amount of every cell's levels 0..NL (tracer kept as an amount).
    double StoredTracer(int t) const { return solutes_.Stored(t, Setup(), cells_, soilLayers); }

private:
    friend class SubbasinRunoffStateTestAccess;  // tests set the runoff state by hand

    // what the parts reach of the module (soil/unsatcontext.h)
    SoilModelContext context_;
    // the model's own grids and the store entries it uses; the cells it computes
    SoilGridRegistry registry_;
    SoilCells cells_;
    // ---- configuration (plain records, fixed for the run) ---------------------
    UnsatModelSettings settings;
    SubbasinParameters subbasins;
    HeatTransferSettings heat;
    SoilTuning tuning;
    PermafrostSettings permafrost;
    SoilSnowPack snowPack_;  // the layered snow pack (unsatsnow.cpp)

    int landuseLayers = 1;            // vegetation layers N
    int soilLayers = 0;               // NL, the largest layer count of the soil table
    RankedZones soilZones;            // ranking of "zonegrid_soilmodel"
    std::string configurationString;  // "+ft,+ir,..." of the progress line

    SoilLakes lakes_;  // "[lake_model]": the lake cells and the lakes held by reservoirs

    irrigation_entry* irrigationTable = nullptr;  // borrowed
    // the groundwater below, the rivers and the external groundwater table (unsatgw.cpp)
    SoilGroundwaterLink groundwater_;
    bool interceptionFirst = false;

    // ---- grids --------------------------------------------------------------------
    // State of the columns (per cell, levels 0 .. soilLayers, nodata at levels
    // 1 .. NL outside the computed cells), registered under these labels:
    //   "theta"            water content; level 0 theta_sat of layer 1
    //   "geodetic_heads"   level 0 the surface, level l the bottom of layer l [m]
    //   "hydraulic_heads"  level 0 the surface, level l middle of layer l minus suction [m]
    //   "q_down"           flux through the bottom of layer l [m/s, positive upward]
    //   "Soil_Temperature_Stack" (heat transfer) temperature of layer l [degC]
    // and per cell "groundwater_distance" [m, negative below the surface],
    // "groundwater_level" (layer whose top is the water table, 0 none),
    // "Theta_in_GWLEVEL", "baseflow", "ponding_storage" [mm], "drainage_level",
    // "T_Lower_Boundary_Condition" [degC] and the zero-started flux grids.

    // Looked up from other modules and the grid list (borrowed).
    SoilInputGrids inputs_;
    SoilGlacierZones glacierZones_;  // the zones' glacier shares (unsatglacier.cpp)

    // ---- runoff per subbasin and the control point ---------------------------------
    SubbasinRunoffState runoff;
    ControlPointRecords controlPoint_;  // the control point's files

    SoilSolutes solutes_;  // the tracers in the soil (unsatsolute.cpp)
    // The module, grids and cells the tracers read.
    SoluteModel SoluteView() { return {context_, registry_, cells_, grids_, soilLayers}; }

    // unsatzon.cpp
    // The whole set-up of a switched-on module, in construction order.
    void SetUp(const std::string& section);
    void ReadModelSection();
    void ReadStatisticsLine(StatisticsLine& line, const std::string& description);
    void ReadGridLines(GridFileLine& line, const std::string& nameDescription,
                       const std::string& codeDescription);
    void ReadCompanionSections();
    void ReopenControlFile();
    void CloseControlFileOrFail();

    // grids (unsatzon.cpp)
    // The borrowed grids, the first statistics tables, the initial state
    // and the registered grids (soil/unsatinitial.h), then the handles.
    void SetUpGridsAndState();
    const soil_entry& SoilOf(int row, int column) const { return cells_.SoilOf(row, column); }
    bool IsActiveCell(int row, int column) const { return cells_.IsActive(row, column); }
    // The handles of the module's grids, once the set-up registered them;
    // the layered snow pack's and the river grids when those are set up.
    void BindOwnGrids();
    UnsatGridHandles grids_;
    // SpinUp on hydrologic response units: every other cell of a unit takes its master's state
    SoilUnitCopy unitCopy_;

    // unsatstep.cpp
    // Once per step: real transpiration and soil evaporation back to zero.
    void ResetRealEvapotranspiration();
    // Once per run: the column settings, the per-thread columns and scratch.
    void PrepareColumnStep();
    // The water input, when SelectWaterInput has not bound it.
    void BindSoilWaterInput();
    // One sub-step of the soil columns of every computed cell.
    void RunColumnLoop();
    // The sub-steps of the step repeated in halves (summed by the column
    // loop into the statistics), logged at the end of the step.
    void LogHalvedSubSteps();
    // The rows and active columns of the model (cells checked by IsActiveCell).
    CellDomain ActiveRowsDomain() const;
    // The statistics tables fed every sub-step: grid value x factor per cell.
    std::vector<UnsatZoneStatistics::Feed> SubStepStatisticsFeeds();
    // The cells' values of the sub-step into the zone statistics and the
    // glacier-resizing and thaw-depth statistics (one cell loop, sums per
    // row merged in row order at the step's end), and the subbasins' runoff
    // sums (SubbasinRunoffState::AccumulateCells).
    void AddSubStepZoneSums();

    // unsatzon.cpp: the end of the set-up, the step's grids, the parts' views of the model
    // Tables, lakes, point files, soil table completion, glacier zones and
    // the start-up report, after the initial state.
    void FinishSetUp();
    // End of step: grids by their write codes, stacks whole.
    void WriteStepGrids();
    // What the runoff of the subbasins reads of the model, for each call of
    // the runoff state (set-up, sub-step, step end, end of the run).
    SubbasinRunoffInputs RunoffInputs() const;
    double RelativeArea(int row, int column) const
    {
        return RelativeCellArea(relCellArea, Setup().nodata, row, column);
    }
    // What the soil water reports at the start and the end of the run read of the model.
    SoilWaterReport WaterReport() const;
    // What the soil temperatures read of the model, at the step date.
    SoilHeatContext HeatContext();

private:
    UnsatZoneStatistics statistics_;
    // the column loop's columns, settings, dump control and step amounts
    ColumnLoopState loop_;
    // The stages of one cell of the column loop: the grids and values every
    // cell shares, the column's inputs, the dump's values, and the column's
    // results into the grids (the layered pack fills its own levels,
    // SoilSnowPack::FillCell). FillColumnInput
    // returns whether the column takes water surface routing left standing.
    void BeginColumnLoop(ColumnLoopStep& g);
    bool FillColumnInput(int r, int c, int zone, const ColumnLoopStep& g, std::vector<VegetationLayer>& veg,
                         ColumnCellInput& in);
    void FillDumpCell(int r, int c, const ColumnLoopStep& g, ColumnLoopScratch& scratch,
                      const SnowCellStep& snow, ColumnDumpCell& dump) const;
    void StoreColumnCell(int r, int c, const ColumnLoopStep& g, const ColumnCellInput& in,
                         const ColumnCellState& st, const ColumnCellOutput& out, const SnowCellStep& snow,
                         const GroundwaterCell& gw, const std::vector<double>& transpiration);
    SurfaceRunOn runOn_;  // the surface water the columns take back from surface routing
    // soil temperatures: heat inputs, first-step profile and pre-SpinUp (unsatheat.cpp)
    SoilTemperatures temperatures_;
};
