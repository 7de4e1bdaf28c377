// The tracers in the soil (soil/unsatsolute.cpp): per tracer its store
// stack, grids, baseflow sums, control-point buffer and the run's balance,
// and the per-thread records and per-row balances of the column loop. The
// per-cell steps are in soil/columnsolute.*, the formulas in soil/solute.*.
#pragma once

#include <cstddef>
#include <vector>

#include "kernel/lateralloop.h"
#include "soil/columnsolute.h"
#include "soil/solute.h"
#include "soil/unsatpoint.h"

class DiagnosticsLog;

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
    std::vector<SoilTracer>& Tracers() { return tracers_; }
    const std::vector<SoilTracer>& Tracers() const { return tracers_; }
    SoilTracer& operator[](std::size_t t) { return tracers_[t]; }
    const SoilTracer& operator[](std::size_t t) const { return tracers_[t]; }

    // Before the column loop: a record per tracer for every thread, the row
    // balances of `rows` rows emptied, and the column grids the tracer sums
    // read ("theta", "groundwater_level", "geodetic_heads" with the
    // groundwater model, else null).
    void PrepareLoop(int rows, double*** theta, double** level, double*** geodetic);
    // The thread's records of one cell.
    SoluteCellStep& CellStep(std::size_t thread, int count);
    double*** Theta() const { return theta_; }
    double** Level() const { return level_; }
    double*** Geodetic() const { return geodetic_; }
    // After a cell's column step: the runoff tracer grids and the row's balance.
    void StoreCell(int r, int c, const SoluteCellStep& s, bool computed);
    // Control thread, after the loop: the row balances into the run's balance.
    void SumBalance();
    // The control point's buffers of every tracer written (nl soil layers).
    void WritePointBuffers(int nl, DiagnosticsLog& log);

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
    double*** theta_ = nullptr;     // "theta", for the tracer sums
    double** level_ = nullptr;      // "groundwater_level"
    double*** geodetic_ = nullptr;  // "geodetic_heads" (groundwater model)
};
