// Groundwater flow (`gwflowclass`): two-dimensional, transient groundwater
// flow between the cells of a stack of aquifer layers (1 on top); layer 1
// takes the groundwater level of the unsaturated zone at the start of every
// sub-step, neighbouring layers exchange water by leakage; section
// "[groundwater_flow]", tuning in "[groundwater_tuning]".
//
// The class is the module's shell. Its state is private (GwflowState); tests
// read it through State(), the driver reaches it only through the methods.
//
// Files of the module:
//   gwflow.cpp    construction order, setters, per-step entry points, the
//                 transmissivity pass of every layer, the warning of an
//                 over-relaxation that stopped far from its bound;
//   gwsetup.cpp   "[groundwater_flow]" and "[groundwater_tuning]", grid
//                 look-ups, the layer grids with their initial heads, the
//                 lake check of "[lake_model]";
//   gwcontrol.cpp the control-point buffer and file, flush and release;
//   gwtransmissivity.*  interface transmissivities: per-cell formulas and
//                 the grid pass of one layer (no module state);
//   gwstep.cpp    the flow step: leakage, layer start, the solution of every
//                 layer, Darcy fluxes, the boundary inflow (water through
//                 fixed heads and fixed inflows, table "gw_boundary_inflow.stat"
//                 by default), baseflow, the flow and balance pass, step
//                 output;
//   gwsolver.*    per-cell over-relaxation update, leakage direction, the
//                 line solver of one row and the tridiagonal solve (no module
//                 state);
//   gwtracers.cpp solutes of every layer: set-up, decay, mixing with the
//                 water volumes, zone statistics, release.
//
// Switched off (flow control parameter 0, or a SpinUp run) every operation
// returns at once and nothing is registered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/finitecheck.h"
#include "kernel/lateralloop.h"
#include "kernel/statecheck.h"
#include "kernel/teilmod.h"
#include "kernel/valuerange.h"
#include "kernel/zonetable.h"
#include "lateral/gwsolver.h"
#include "lateral/gwtransmissivity.h"

namespace gw
{
// Old-heads file name: "_old" before the last '.', else appended
// ("heads.asc" -> "heads_old.asc", "heads" -> "heads_old").
std::string OldHeadsName(const std::string& headsName);

// Control-point buffer size, bytes, and the bytes of one record of n layers.
constexpr std::uint64_t kControlBufferBytes = 2097152;
inline std::uint64_t ControlRecordBytes(int layers)
{
    return static_cast<std::uint64_t>(layers) * 6 * 8 + 40;
}
// Records that fit in the buffer (at least 1).
std::uint64_t ControlPointCapacity(int layers);
// Header line of the control-point file (line end included).
std::string ControlPointHeader(int row, int col, int layers);

// The range of a hydraulic head, m above the datum of the elevation model,
// beyond any land surface or sea floor by far: the heads a warm start reads
// are held to it, and a computed head beyond it is a diverged solution (the
// fixed heads are held to the narrower kFixedHeadLimit).
constexpr double kHeadLimit = 1e5;
constexpr ValueRange kHeadRange{-kHeadLimit, kHeadLimit, false, false, "m"};
// What a message adds after the range of a head it names.
constexpr const char* kHeadRangeNote = ", the range a head is held to (as the heads a warm start reads are)";
// The range of a fixed head, m: the level of a lake, a river or the sea, or
// the head of a layer's far field, which lies within the heights of the land
// (the highest land rises 8849 m) and of the aquifers below it (a few km
// deep). A fixed head of -10000 m is a nodata cell written below the grid's
// nodata value under a lower zone nodata, never a head.
constexpr double kFixedHeadLimit = 9000.0;
// Where the sub-steps of the groundwater step are set, for the messages that
// advise more of them: the soil model and the surface routing take the same
// sub-steps, so their cost grows as much.
constexpr const char* kSubStepSetting =
    " in [soil_surface_groundwater_substeps] (the sub-steps of the soil model and the surface routing "
    "as well, so the soil step costs as many times more)";

// The most sub-steps per step that [soil_surface_groundwater_substeps]
// accepts (one a minute of a daily step; the configuration refuses more),
// for the messages that advise more of them.
constexpr int kMostSubSteps = 1440;

// Value written for a neighbour (or cell) outside the grid.
constexpr double kOutsideGrid = -8888.0;

// One control-point record: the step date and 6 values per layer, indices
// 1 .. 6 n (index 0 unused): head at the cell, north, east, south, west
// neighbour, and the cell's baseflow.
struct ControlRecord
{
    std::int64_t year = 0, month = 0, day = 0, hour = 0;
    std::vector<double> values;
};
// One record line (line end included).
std::string ControlPointLine(const ControlRecord& record, int layers);

// File names and write codes of one layer.
struct LayerFiles
{
    std::string heads;
    int headsCode = 0;
    std::string oldHeads;  // derived from heads
    int oldHeadsCode = 0;
    std::string flowX;
    int flowXCode = 0;
    std::string flowY;
    int flowYCode = 0;
    std::string balance;
    int balanceCode = 0;
};

// The grids of one layer. Registered grids are owned by the module; the
// input grids are borrowed from the grid store.
struct LayerGrids
{
    // owned (registered)
    double** head = nullptr;
    double** oldHead = nullptr;
    double** oldOldHead = nullptr;
    double** iterationHead = nullptr;
    double** tx = nullptr;
    double** ty = nullptr;
    double** flowX = nullptr;
    double** flowY = nullptr;
    double** balance = nullptr;
    double** leakage = nullptr;
    double** upperLimit = nullptr;
    // borrowed
    double** thickness = nullptr;
    double** kx = nullptr;
    double** ky = nullptr;
    double** storage = nullptr;
    double** fixedHead = nullptr;
    double** fixedFlux = nullptr;
    double** kolmation = nullptr;  // null for the lowest layer
};

// Store indices of the registered grids of one layer.
struct LayerIndices
{
    int head = 0, oldHead = 0, oldOldHead = 0, iterationHead = 0, tx = 0, ty = 0;
    int flowX = 0, flowY = 0, balance = 0, leakage = 0, upperLimit = 0;
};

// Statistics file name of a tracer in a layer: path, the first three
// characters of the tracer's name, the first four of the module's name, the
// layer number and the extension ("out/", "Cl", 2, "sta" -> "out/Clgrou2.sta").
std::string TracerStatisticsName(const std::string& path, const std::string& tracer, int layer,
                                 const std::string& extension);
// Concentration grid file name ("out/", "Cl", 2, "asc" -> "out/Cl2grou.asc").
std::string TracerGridName(const std::string& path, const std::string& tracer, int layer,
                           const std::string& extension);
// Decay factor of a radioactive tracer per sub-step: exp(-dt_days /
// (1.442695041111 half_time)), dt_days the sub-step length in days.
double SubStepDecayFactor(double halfTimeDays, double intervalMinutes, int subSteps);

// Volumes of one cell in the flow and balance pass, m3 over the sub-step:
// stored water and the inflows from the four neighbours and the layers above
// and below.
struct CellVolumes
{
    double stored = 0.0;  // V
    double north = 0.0, east = 0.0, south = 0.0, west = 0.0;
    double above = 0.0, below = 0.0;
    double Total() const { return stored + north + east + south + west + above + below; }  // W
};
// Concentrations carried by the volumes of a cell (each chosen by the flow
// direction), for the mixing.
struct CarriedConcentrations
{
    double north = 0.0, east = 0.0, south = 0.0, west = 0.0;
    double above = 0.0, below = 0.0;
};
// New concentration of a cell: (C V + the carried masses) / W, the upwind
// mixing (an outflow, a negative volume, carries C), 0 when W <= 0. Held to
// the range of C and the concentrations carried by non-zero volumes, which it
// leaves only when the outflows exceed V; within the range up to the rounding
// of the mean (kMixingSlack of the largest magnitude).
constexpr double kMixingSlack = 1e-12;
double MixedConcentration(double concentration, const CellVolumes& v, const CarriedConcentrations& carried);

// One tracer of one layer.
struct LayerTracer
{
    double** concentration = nullptr;  // owned
    int index = 0;
    std::string gridFile;
    std::unique_ptr<ZoneStatisticsTable> table;
};
// One tracer of the module.
struct Tracer
{
    std::string name;
    int radioactive = 0;
    double decayFactor = 1.0;         // per sub-step
    std::vector<LayerTracer> layers;  // 1 .. n
    double** flux = nullptr;          // owned: new concentrations of the layer being mixed
    int fluxIndex = 0;
};

// The boundary inflow table: file name and statistics code.
struct NamedTable
{
    std::string name;
    int code = 0;
};
constexpr const char* kBoundaryInflowKey = "boundaryInflowStatistics";
// Default: every zone, every step, in the output directory.
inline NamedTable DefaultBoundaryInflowTable() { return NamedTable{"gw_boundary_inflow.stat", 2001}; }
// The table named on a "boundaryInflowStatistics = <file> <code>" line of
// "[groundwater_tuning]" (read as FrozenDepthScalingOf reads its line), else
// `fallback`. `valid` (may be null) turns false when the line holds no file
// name and whole-number code (read as every integer of the control file,
// "2001.0" is 2001) within 0 .. kMaxStatisticsCode; `refused` (may be null)
// then takes the line's value as written.
constexpr int kMaxStatisticsCode = 99999;
NamedTable BoundaryInflowTableOf(const std::string& sectionBody, const NamedTable& fallback, bool* valid,
                                 std::string* refused = nullptr);
// A first word of the line after the control point that is a number and
// nothing else ("1", "0", "1.0", "1.5"): the optional Use-Pond-Flag line.
// A file name ("gwhead1.asc", "1gwhead.asc", "nan") is the first layer line.
bool IsPondFlagWord(const std::string& word);

// Everything the module keeps between calls.
struct GwflowState
{
    // "[groundwater_flow]"
    int method = 0;  // 1 over-relaxation, 2 line solver
    int maxIterations = 0;
    double maxError = 0.0;  // m
    double alpha = 0.0;     // weight of the new heads
    double sorParameter = 0.0;
    int adaptiveRelaxation = 0;  // 1 when sorParameter <= 0
    int gridRead = 0;            // 1: initial heads from files
    int layers = 0;
    int controlRow = 0, controlCol = 0;  // 0 0: no control point
    std::string controlFile;             // output directory in front
    int usePondFlag = 0;
    int pondUse = 0;
    double frozenDepthScaling = 1.0;
    int lakeInitialization = 0;  // of "[lake_model]", 0 when lakes are off

    // per layer 1 .. layers (index 0 unused)
    std::vector<LayerFiles> files;
    std::vector<LayerGrids> grids;
    std::vector<LayerIndices> indices;

    // extended row range of the registered grids
    int gridFirstRow = 1;
    int gridLastRow = 0;

    // shared grids (borrowed)
    double** elevation = nullptr;
    double** recharge = nullptr;
    double** distance = nullptr;  // "groundwater_distance"
    int distanceIndex = 0;
    double** soilTypes = nullptr;
    double** baseflow = nullptr;
    int baseflowIndex = 0;
    // Exchange with the soil columns: with `soilExchange` the unsaturated
    // zone takes "baseflow" in its next sub-step and leaves there the water
    // it gave (mm over the sub-step). `asked` (owned) keeps the rate asked in
    // the last sub-step (m/s), known once `askedKnown`.
    bool soilExchange = false;
    double** asked = nullptr;
    bool askedKnown = false;
    double** cellSizeX = nullptr;  // with "RelCellArea" only
    double** cellSizeY = nullptr;
    double** glacier = nullptr;
    double** thaw = nullptr;
    int thawIndex = -1;
    double** frozen = nullptr;
    int frozenIndex = -1;
    double** ponding = nullptr;
    int pondingIndex = -1;
    double** lakeCodes = nullptr;
    double** siltingStorage = nullptr;  // "SurfStorSiltingUp" when silting-up does not run

    // control point
    std::uint64_t controlCapacity = 0;
    std::uint64_t controlFill = 0;
    std::vector<ControlRecord> controlRecords;  // 1 .. capacity
    bool controlActive = false;                 // the control cell is this process's

    // solver figures of the flow step
    double dt = 0.0;  // sub-step length, s
    int iteration = 0;
    double lastError = 0.0;
    double relaxationSum = 0.0, relaxationCount = 0.0;
    std::int64_t oscillations = 0;
    double oscillationSum = 0.0, oscillationMax = 0.0;
    std::int64_t sweepTotal = 0;      // iterations of every layer solution of the run
    std::int64_t layerSolutions = 0;  // layer solutions of the run
    bool singularWarned = false;      // the one warning of a cell without storage and coupling
    // The over-relaxation solves of the run that stopped at their most
    // sweeps short of their bound: their count and the largest last change,
    // with the step and sub-step it was in; and whether the run's one
    // warning of them was written.
    gwsolve::UnconvergedSolve unconverged;
    StepDate unconvergedDate{};
    int unconvergedSubStep = 0;
    bool unconvergedWarned = false;

    // Boundary inflow: the water entering the aquifer (every layer) through
    // its fixed-head and fixed-inflow cells. `boundaryVolume` (owned) holds
    // the last sub-step's, m3 per cell; `boundaryInflow` (owned) the sum over
    // the sub-steps of the current step, mm over the cell, which the table
    // writes per zone at the end of the step.
    double** boundaryVolume = nullptr;
    double** boundaryInflow = nullptr;
    bool boundaryStepStarted = false;
    int subStepsOfStep = 0;  // sub-steps run in the current step
    // The table's row sums hold the step's boundary inflow: its last
    // sub-step added them inside its team of threads.
    bool boundaryRowsAdded = false;
    NamedTable boundaryFile = DefaultBoundaryInflowTable();
    ZoneStatisticsTable boundaryTable;

    // tracers 1 .. count (index 0 unused)
    std::vector<Tracer> tracers;
    // the tracer tables have counted the current step (its first sub-step ran)
    bool tracerStepStarted = false;
};

// The reading of "[groundwater_tuning]" (lines after the section header):
// blanks and tabs stripped in front, reading stops at an empty line or at
// the end of the text (a last line without line end is not used).
double FrozenDepthScalingOf(const std::string& sectionBody, double fallback);
}  // namespace gw

class gwflowclass : public teilmodellklasse
{
public:
    // `setup` carries the soil model's zone set. Errors are stored in
    // *errorOut (103 for anything that is not an integer code) and thrown.
    gwflowclass(int* errorOut, const CommonSetup& setup, const std::string& section, int subStepCount);
    ~gwflowclass() override;

    // True when the unsaturated zone takes "baseflow" from its soil columns
    // in every sub-step (and writes back what it took, mm).
    virtual void SetSoilExchange(bool on);
    virtual void BeginStep(const StepDate& date);
    // One sub-step of the groundwater flow.
    void RunStep(const StepDate& date) override;
    virtual void WriteStepOutput(const StepDate& date);
    // Checks the lake settings of `section` against the pond settings.
    virtual void ReadLakeModel(const std::string& section);
    // Interface transmissivities of every layer from the current heads.
    virtual void ComputeTransmissivities();
    // Appends the buffered control-point records and empties the buffer.
    virtual void WriteControlPointBuffer();
    // Darcy fluxes of every layer from the new heads, m/s.
    virtual void ComputeDarcyFlows();
    // One over-relaxation sweep over layer k (coloured rows): the largest
    // cell error, 0 when no cell was computed.
    virtual double SorSweep(int k);
    // One line-solver pass over layer k: the largest head change.
    virtual double LineSolverSweep(int k);
    // Cells whose head turned back by more than the error bound; stores the
    // sum and the largest of their changes.
    virtual double CountOscillations(double** head, double** oldHead, double** oldOldHead);
    // Concentration grids and statistics tables of every tracer and layer.
    void InitTracers(int* error, int count, const TracerSettings* table, StatisticsRecord* records,
                     int recordCount) override;
    void FreeTracers() override;
    // True when the heads and the tracer concentrations of the layers were
    // read from state files (grid read parameter 1): a warm start.
    bool ReadsStateGrids() const { return state_.gridRead == 1; }
    void FlushStatistics() override;
    void Release() override;
    // The run's one warning of the over-relaxation solves that stopped at
    // their most sweeps short of their bound, written at its end (Release,
    // or the driver after a run that failed inside its time loop): their
    // count and the largest last change (gwflow.cpp).
    void WarnUnconverged();

    const gw::GwflowState& State() const { return state_; }

    static constexpr const char* kModuleName = "groundwater_flow";

private:
    // set-up (gwsetup.cpp)
    void ReadFlowSection();
    void CheckSolverSettings();
    void ReadPondFlag();
    void ReadTuningSection();
    void LookUpGrids();
    // The input grids of every layer within the bounds of their quantities
    // at the computed cells (code 22 naming the grid, the cell and the
    // bounds).
    void CheckInputRanges();
    void RegisterLayerGrids();
    // With the line solver, a WARNING for every layer where the explicit flow
    // across the rows can exceed its bound once the layer is saturated,
    // naming the cell of the largest figure and the cures.
    void WarnAcrossRowStability();
    // The cures of a line solver whose explicit figure reaches `figure` in
    // layer k at a cell of storage coefficient `storage` (AcrossRowCureText).
    std::string AcrossRowCureTextOf(double figure, double storage, int k) const;
    // flow step (gwstep.cpp)
    // Head of the top layer from the unsaturated zone's groundwater level,
    // raised by surface water where the level lies at the surface (within
    // 0.001 m, the bound included when `inclusive`).
    double LevelOfUnsaturatedZone(int r, int c, bool inclusive) const;
    gwsolve::LayerView ViewOf(int k) const;
    // What the passes of a sub-step share, made before its team starts.
    struct SubStepShared
    {
        std::vector<gwtransm::LayerGrids> transmissivity;  // layers 1 .. n
        std::vector<gwsolve::LayerView> views;             // layers 1 .. n
    };
    // The passes of a sub-step, called by every thread of its team (see
    // RunInTeam in kernel/cellloop.h).
    void StartPass(CellLoop& loop, bool firstOfStep);
    void TransmissivityPass(CellLoop& loop, const std::vector<gwtransm::LayerGrids>& layers);
    void SolveLayers(CellLoop& loop, const std::vector<gwsolve::LayerView>& views);
    // With addBoundaryRows each row's boundary inflow of the step also goes
    // to the table's row sums (the step's last sub-step).
    void FluxPass(CellLoop& loop, const std::vector<gwsolve::LayerView>& views, bool addBoundaryRows);
    void BalancePasses(CellLoop& loop, CellLoop& wholeRows);
    // pieces of the passes
    void LeakageOfRow(const CellDomain& d, int r, ColumnSpan span);
    void StartCell(int r, int c);
    void DarcyFlowsOfRow(const CellDomain& d, int r, ColumnSpan span);
    void BaseflowCell(int r, int c);
    void BalanceCell(int k, int r, int c);
    gwtransm::LayerGrids TransmissivityGridsOf(int k) const;
    std::vector<gwtransm::LayerGrids> TransmissivityGrids() const;
    // Row figures of every layer sized to the rows and cleared.
    void PrepareRowFigures();
    // Layer k's row figures merged in row order.
    gwsolve::RowFigures MergedFigures(int k, const CellDomain& d) const;
    // The run's solver figures after a layer's solution and its progress line.
    void EndLayerSolution(int k, double error);
    // Water of the last exchange that the soil column at (r, c) did not
    // give (m; positive when asked to give more than it had above field
    // capacity): the top layer keeps it, below the soil's level.
    double HeldBackFromSoil(int r, int c) const;
    // The boundary inflow of the sub-step in row r: what the over-relaxation
    // drew from fixed-head cells and fixed inflows (the line solver books its
    // own while it solves), the water fixed-head cells gave their own store,
    // and the sum of the step in mm.
    void BoundaryInflowOfRow(const CellDomain& d, const std::vector<gwsolve::LayerView>& views, int r,
                             ColumnSpan span);
    // Change of the water a fixed-head cell of layer k holds over the
    // sub-step, m3: in the top layer what the cell's soil column is asked to
    // give up to the fixed head, below it the storage from the head at the
    // start of the sub-step.
    double FixedCellStorageChange(int k, int r, int c) const;
    // Row r's cells of the step's boundary inflow table (row sums).
    void AddBoundaryInflowOfRow(const CellDomain& d, int r, ColumnSpan span);
    void WriteBoundaryInflow(const StepDate& date);
    void WarnSingular(const gwsolve::RowFigures& figures, int k);
    // Notes the solve of layer k that stopped at its most sweeps with its
    // largest head change `error` (on one thread of the team).
    void NoteUnconverged(int k, double error);
    // The passes of a sub-step that check their results, the earlier first.
    static constexpr int kTransmissivityStage = 1, kHeadStage = 2, kBalanceStage = 3;
    // Notes in row r's slot the first value of the row that is not finite.
    void CheckFinite(double value, int stage, int k, int r, int c, const char* what);
    // Notes a head that is not finite or lies beyond gw::kHeadLimit.
    void CheckHead(double head, int k, int r, int c);
    // Code kNonFiniteStateCode naming the quantity, layer, cell and step of
    // the first value noted in the sub-step, the scheme that diverged and
    // what to change.
    void ThrowIfNotFinite();
    // The scheme that gave the value noted and what to change, for the
    // message of ThrowIfNotFinite.
    std::string DivergenceAdvice(const NonFiniteValue& v);
    // The largest fixed inflow of layer k as a rise of the head per
    // sub-step, for DivergenceAdvice ("" without a fixed inflow).
    std::string FixedInflowAdvice(int k);
    // The lake's level, where the ponded water of a lake cell lifts layer 1's
    // start head by about as much as the head that left its range ("" where
    // it does not).
    std::string LakeLevelAdvice(const NonFiniteValue& v);
    // tracers (gwtracers.cpp)
    // Starts the tracer tables' sums anew for a sub-step; the first sub-step
    // of a step also counts the step, so that the step's row is written.
    void ResetTracerSums();
    void DecayTracers(int k, int r, int c);
    void MixTracers(int k, int r, int c, const gw::CellVolumes& v, double total);
    // Layer k's new concentrations of row r; nodata outside the catchment.
    void UpdateTracersOfRow(int k, const CellDomain& d, int r);
    void ReleaseTracers();
    // control point (gwcontrol.cpp)
    void SetUpControlPoint();
    void RecordControlPoint();
    // Releases the store entries of the layer grids and frees the grids.
    void ReleaseLayerGrids();

    double** NewLayerGrid();
    // Checks the computed cells of a grid against a range (code 22 naming the
    // file, row and column); `eachCell` (may be empty) visits those not nodata.
    // A warm start's heads: every computed cell holds one (code 22).
    void RequireHeads(const std::string& file, const std::string& name, double** grid);
    void CheckComputedCells(const std::string& file, const std::string& name, double** grid, StateRange range,
                            const std::function<void(int, int)>& eachCell);
    // Frees one of the module's grids (nothing for null).
    void FreeOwnedGrid(double** grid);
    int Enter(double** grid, const std::string& fileName, const std::string& label, int writeCode);

    gw::GwflowState state_;
    // grids the module owns, with their row bounds
    struct OwnedGrid
    {
        double** data;
        long first, last;
    };
    std::vector<OwnedGrid> owned_;
    PerThreadScratch<gwsolve::LineScratch> lineScratch_;
    // per layer 1 .. n and row of a sweep, merged in row order
    std::vector<std::vector<gwsolve::RowFigures>> rowFigures_;
    // The first value of each row (0 .. nrows + 1) that stopped being a
    // finite number in the passes of the sub-step; the control thread
    // reports the first of them after the sub-step (ThrowIfNotFinite).
    std::vector<NonFiniteValue> nonFinite_;
};
