// The tracers in the soil (soil/unsatsolute.cpp): per tracer its store
// stack, grids, baseflow sums, control-point buffer and the run's balance,
// and the per-thread records and per-row balances of the column loop; their
// set-up, the tracer of the subbasins' runoff, the concentration grids and
// the control point's tracer files. The per-cell steps are in
// soil/columnsolute.*, the formulas in soil/solute.*.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "kernel/lateralloop.h"
#include "soil/columnsolute.h"
#include "soil/solute.h"
#include "soil/unsatcontext.h"
#include "soil/unsatpoint.h"

class DiagnosticsLog;
class SoilCells;
class SoilGridRegistry;
class SoilGroundwaterLink;
struct CommonSetup;
struct GroundwaterCell;
class SubbasinRunoffState;
struct UnsatGridHandles;
struct UnsatModelSettings;

// What the tracers read of the soil model: the module's context (its set-up, log,
// grid store and the tracer records of every module: settings, statistics,
// store entries), the model's own grids and store entries, the cells it
// computes, the handles of its grids ("theta", "groundwater_level",
// "baseflow", "geodetic_heads") and its soil layer count NL.
struct SoluteModel
{
    SoilModelContext context;
    SoilGridRegistry& registry;
    const SoilCells& cells;
    const UnsatGridHandles& grids;
    int soilLayers;
};

// Per tracer 1..n: the store stack (levels 0..NL, amounts or
// concentrations), its 2-D concentration grid, the tracer of the cells'
// direct runoff and interflow ("_CONC_QD_<t>_", "_CONC_QI_<t>_"), the
// input grids, the subbasins' baseflow sums, the control-point buffer and
// the run's balance (concentration x mm, summed over the cells' areas 1).
struct SoluteBalance
{
    double input = 0.0, river = 0.0, direct = 0.0, interflow = 0.0, baseflow = 0.0, exfiltration = 0.0,
           decayed = 0.0;
    SoluteBalance& operator+=(const SoluteBalance& o)
    {
        input += o.input;
        river += o.river;
        direct += o.direct;
        interflow += o.interflow;
        baseflow += o.baseflow;
        exfiltration += o.exfiltration;
        decayed += o.decayed;
        return *this;
    }
};
struct SoilTracer
{
    SoluteKind kind;
    double halfLifeDays = 0.0;
    double*** store = nullptr;
    double** concentration = nullptr;
    double** directRunoff = nullptr;
    double** interflow = nullptr;
    double** input = nullptr;
    double** silting = nullptr;
    std::vector<SoluteBaseflowSum> baseflow;  // subbasins 0..n
    PointBuffer point;                        // control-point file (width 0: none)
    SoluteBalance balance;
};

class SoilSolutes
{
public:
    // Records 0 .. count (record 0 unused).
    void Create(int count) { tracers_.assign(static_cast<std::size_t>(count) + 1, SoilTracer()); }
    void Clear() { tracers_.clear(); }
    // Tracers 1 .. n.
    int Count() const { return tracers_.empty() ? 0 : static_cast<int>(tracers_.size()) - 1; }
    std::vector<SoilTracer>& Tracers() { return tracers_; }
    const std::vector<SoilTracer>& Tracers() const { return tracers_; }
    SoilTracer& operator[](std::size_t t) { return tracers_[t]; }
    const SoilTracer& operator[](std::size_t t) const { return tracers_[t]; }

    // ---- set-up (after the base made the tracers' statistics and 2-D grids) ----
    // Per tracer of the module: its kind and decay, the input grid, the
    // control point's file (a point of this process), the store (read back
    // on a warm start, else from the initial concentrations of soil and
    // groundwater), the runoff grids, the baseflow sums and the
    // concentration grid of the groundwater layer.
    void Init(const SoluteModel& m, const UnsatModelSettings& settings);
    // The initial tracer of the subbasins' runoff: the baseflow-weighted
    // concentration of the groundwater layer (nothing without "baseflow").
    // `relativeArea` gives a cell's relative area.
    void InitialRunoff(const SoluteModel& m, SubbasinRunoffState& s,
                       const std::function<double(int, int)>& relativeArea) const;
    // With the groundwater model: its first-layer stores take the
    // concentrations of the groundwater layer.
    void SetAquiferStores(const SoluteModel& m, const SoilGroundwaterLink& groundwater);
    // The 2-D concentration grid of every tracer from the store of layer 1,
    // as every step leaves it.
    void TopLayerConcentrations(const SoluteModel& m);

    // ---- per step ----------------------------------------------------------
    // Start of the step: the baseflow sums and the tracer statistics start again.
    void BeginStep(const SoilModelContext& module);
    // Before the column loop (nothing without tracers): a record per tracer
    // for every thread, the row balances emptied, and the column grids the
    // tracer sums read ("theta", "groundwater_level", "geodetic_heads" with
    // the groundwater model, else null).
    void PrepareLoop(const SoluteModel& m, bool groundwaterModel);
    // Per cell inside the loop: the thread's tracer records filled from the
    // stores, the input grids and the river and aquifer below (null without
    // tracers).
    SoluteCellStep* CellOf(int r, int c, std::size_t thread, const GroundwaterCell* gw,
                           const SoilGroundwaterLink& groundwater);
    // After a cell's column step: the runoff tracer grids and the row's balance.
    void StoreCell(int r, int c, const SoluteCellStep& s, bool computed);
    // Control thread, after the loop: the row balances into the run's balance.
    void SumBalance();
    // Per cell of subbasin i and flow-time zone z (unglacierized share w,
    // relative area a, the cell's runoff of the sub-step): the tracer of the
    // runoff into the flow-time zones and the baseflow sums.
    void AddRunoff(SubbasinRunoffState& s, const SoilCells& cells, int r, int c, std::size_t i, std::size_t z,
                   double w, double a, double directflow, double interflow, double baseflow);
    // End of the step (date: hour, day, month, year): the baseflow and total
    // runoff concentration of the subbasins, the concentration grids, the
    // stores written and the tracer statistics.
    void SubbasinOutput(const SoluteModel& m, SubbasinRunoffState& s, const StepDate& date);
    // Control point, after each sub-step: one record per tracer; full buffers written.
    void AppendPointRecords(const SoluteModel& m, const UnsatModelSettings& settings, const StepDate& date);
    // The control point's buffers of every tracer written (nl soil layers).
    void WritePointBuffers(int nl, DiagnosticsLog& log);
    // Point buffers and the module's tracer statistics written.
    void Flush(const SoilModelContext& module, int nl);

    // Tracer amount of every computed cell's levels 0..nl (tracer kept as an amount).
    double Stored(int t, const CommonSetup& setup, const SoilCells& cells, int nl) const;

private:
    std::vector<SoilTracer> tracers_;  // [0] unused
    struct Scratch
    {
        SoluteCellStep step;
        std::vector<SoluteTracerCell> tracers;  // one record per tracer
    };
    PerThreadScratch<Scratch> scratch_;
    int rows_ = 0;
    std::vector<SoluteBalance> rowBalance_;  // per tracer and row: [(t - 1) * (rows + 1) + r]
    SoluteBalance& Row(int t, int r)
    {
        return rowBalance_[static_cast<std::size_t>(t - 1) * (static_cast<std::size_t>(rows_) + 1) +
                           static_cast<std::size_t>(r)];
    }
    // the loop's view of the columns, set by PrepareLoop
    double*** theta_ = nullptr;     // "theta", for the tracer sums
    double** level_ = nullptr;      // "groundwater_level"
    double*** geodetic_ = nullptr;  // "geodetic_heads" (groundwater model)
    bool groundwaterModel_ = false;
    int layers_ = 0;  // NL
    double nodata_ = -9999.0;
};
