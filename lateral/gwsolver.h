// Groundwater flow of one aquifer layer over one sub-step: the per-cell
// formulas and the row solvers, without module state.
//
// Symbols (SI units): h head (m), h0 head at the start of the sub-step, S
// storage coefficient (-), dt sub-step length (s), dx, dy cell sizes (m),
// Tx, Ty interface transmissivities to the east and south neighbour (m2/s),
// L leakage (m/s, positive when water rises from the layer below), q fixed
// inflow (m/s), alpha weight of the new heads (1 implicit, 0 explicit).
//
// Over-relaxation (Gauss-Seidel) cell update, with neighbour values
// v = alpha h + (1 - alpha) h0 and conductances C_N = dx/dy Ty(north),
// C_E = dy/dx Tx, C_S = dx/dy Ty, C_W = dy/dx Tx(west):
//
//   h* = (R dx dy + sum C_i v_i - (1 - alpha) h0 sum C_i) / (alpha sum C_i + dx dy s/dt)
//   R  = s/dt h0 + L_k - L_(k-1) + q
//
// Line solver: along a row the flow is implicit and solved exactly (Thomas
// algorithm over runs of connected cells), the flow to the rows above and
// below enters explicitly with the old heads; per unit width
//
//   dx S (x_i - h_i)/dt = a_i (x_(i-1) - x_i) + e_i (x_(i+1) - x_i) + dx (K - J + q)
//
// with a_i = Tx(j-1)/dx(j-1), e_i = Tx(j)/dx(j+1), J the outflow to the north
// and K the inflow from the south on old heads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/nodata.h"

namespace gwsolve
{
// Leakage direction between an upper layer (head v) and the layer below it
// (head u, top t), in -1 .. 1: 0 while the upper head stays above a lower
// layer below its top, the fall of the upper head below that top (at most
// -1) otherwise in that case, else u - v clamped to -1 .. 1. The leakage is
// this times the kolmation factor (1/s), in m/s.
double LeakageDirection(double upper, double lower, double lowerTop);

// A transmissivity as a coupling: cells outside the computed ones keep
// nodata transmissivities, which couple nothing.
inline double Coupling(double transmissivity) { return transmissivity > 0.0 ? transmissivity : 0.0; }

// Inputs of one over-relaxation update.
struct SorCell
{
    double head = 0.0;                            // current head w
    double oldHead = 0.0;                         // h0
    double north = 0.0, east = 0.0, south = 0.0;  // weighted neighbour values
    double west = 0.0;
    double cNorth = 0.0, cEast = 0.0, cSouth = 0.0, cWest = 0.0;  // conductances, m2/s
    double storage = 0.0;                                         // s
    double source = 0.0;                                          // R, m/s
    double area = 0.0;                                            // dx dy, m2
    double dt = 0.0;                                              // s
    double alpha = 1.0;
};
// The new value h*; the current head when the denominator is 0 (no storage
// and no coupling).
double SorValue(const SorCell& cell, bool* singular = nullptr);

// Adaptive relaxation factor from the change delta of this sweep, the head w
// before it and the head x before the previous relaxation: 1 when x = w or
// r = 1 + delta / (w - x) <= 0, else min(2, r).
double RelaxationFactor(double head, double iterationHead, double delta);

// Error of a cell: |delta|, a fifth of it at or above the layer top.
inline double CellError(double delta, bool atOrAboveTop)
{
    const double e = delta < 0.0 ? -delta : delta;
    return atOrAboveTop ? e / 5.0 : e;
}

// Thomas algorithm for a_i x_(i-1) + b_i x_i + e_i x_(i+1) = d_i, i = 0 ..
// n-1 (a_0 and e_(n-1) not used). b and d are overwritten. Returns false,
// leaving x untouched, when a pivot is 0.
bool SolveTridiagonal(int n, const double* a, double* b, const double* e, double* d, double* x);

// Cell oscillation: the earlier change p and the new change r have opposite
// signs and both exceed the bound.
inline bool Oscillates(double p, double r, double bound)
{
    return (p > bound && r < -bound) || (p < -bound && r > bound);
}

// The grids of one layer and the shared grids of a solver pass (borrowed).
struct LayerView
{
    int layer = 1;  // k
    double** head = nullptr;
    double** oldHead = nullptr;
    double** oldOldHead = nullptr;
    double** iterationHead = nullptr;
    double** tx = nullptr;
    double** ty = nullptr;
    double** storage = nullptr;  // S_k
    double** top = nullptr;
    double** fixedHead = nullptr;
    double** fixedFlux = nullptr;
    double** leakage = nullptr;         // L_k
    double** leakageAbove = nullptr;    // L_(k-1); null for layer 1
    double** fixedHeadAbove = nullptr;  // fixed heads of layer k-1; null for layer 1
    double** fixedHeadBelow = nullptr;  // fixed heads of layer k+1; null for the lowest layer
    double** zone = nullptr;
    double** glacier = nullptr;    // null: no glaciers
    double** cellSizeX = nullptr;  // null: the cell size
    double** cellSizeY = nullptr;
    double cellsize = 1.0;
    int nrows = 0;
    int ncols = 0;
    double nodata = -9999.0;
    bool zoneBorders = false;  // flow control 3: no coupling across zones
    double dt = 0.0;
    double alpha = 1.0;
    double sorParameter = 1.0;
    bool adaptive = false;

    double Dx(int r, int c) const { return cellSizeX ? cellSizeX[r][c] : cellsize; }
    double Dy(int r, int c) const { return cellSizeY ? cellSizeY[r][c] : cellsize; }
    // glacier fraction clamped to 0 .. 1 (0 without glaciers)
    double Glacier(int r, int c) const { return glacier ? GlacierAt(r, c) : 0.0; }
    double GlacierAt(int r, int c) const;
    bool HasFixedHead(int r, int c) const { return !IsMissing(fixedHead[r][c], nodata); }
    double FixedFlux(int r, int c) const
    {
        return !IsMissing(fixedFlux[r][c], nodata) ? fixedFlux[r][c] : 0.0;
    }
    // The neighbour (nr, nc) of the cell (r, c) couples with it: in the zone
    // grid, not glacier-covered and, with zone borders, in the cell's zone.
    bool Couples(int r, int c, int nr, int nc) const;
};

// The line solver takes the flow to the rows above and below explicitly from
// the heads at the start of the sub-step: over a sub-step the head of a cell
// moves towards each of those neighbours by the fraction
// Ty dt / (S dy dy_neighbour) of their difference. The heads stay between
// their neighbours' (and so bounded) only while each fraction stays at or
// below one half; beyond it they overshoot, oscillate from row to row and grow
// without bound.
constexpr double kAcrossRowBound = 0.5;
// The larger fraction of a cell, with the transmissivity of its interface
// (0 for a cell without storage or without a coupling across the rows).
struct AcrossRowFigure
{
    double figure = 0.0;
    double transmissivity = 0.0;  // m2/s
};
AcrossRowFigure AcrossRowFigureAt(const LayerView& v, int r, int c);
// The cells of rows firstRow .. lastRow that the line solver solves (computed,
// g < 1, no fixed head): the largest figure with its cell and the number of
// cells beyond the bound.
struct AcrossRowSurvey
{
    AcrossRowFigure largest;
    int row = 0, col = 0;
    long cellsBeyond = 0;
};
AcrossRowSurvey SurveyAcrossRows(const LayerView& v, const CellDomain& domain, int firstRow, int lastRow);
// Sub-steps per step that keep the largest figure `figure`, reached with
// `subSteps` sub-steps, at the bound.
int SubStepsWithinBound(double figure, int subSteps);

// What keeps the line solver's explicit figure within its bound among the
// settings the set-up accepts. The figure grows with the sub-step length
// (the time step over the sub-steps) and the transmissivity, and falls with
// the storage coefficient.
struct AcrossRowSettings
{
    double figure = 0.0;               // the largest figure at `subSteps`
    int subSteps = 1;                  // sub-steps per step, as set
    int mostSubSteps = 1;              // the most sub-steps per step the set-up accepts
    double stepMinutes = 0.0;          // the module's time step
    double shortestStepMinutes = 0.0;  // the shortest time step the set-up accepts
    double storage = 0.0;              // S at the cell of the largest figure
    int sweeps = 0;                    // the over-relaxation's most sweeps (maxiter)
    double sweepBound = 0.0;           // its bound of the largest head change, m (maxerror_allowed)
};
struct AcrossRowCures
{
    int subStepsNeeded = 1;        // at the time step as set; may exceed mostSubSteps
    bool subStepsSuffice = false;  // subStepsNeeded <= mostSubSteps
    double figureAtMost = 0.0;     // the figure at mostSubSteps
    // The longest time step that keeps the bound at `timeStepSubSteps`
    // sub-steps (the sub-steps as set when some count suffices, else the
    // most), rounded down to three digits; 0 when it lies below the shortest
    // time step accepted.
    int timeStepSubSteps = 1;
    double longestStepMinutes = 0.0;
    // With the sub-steps and time step as set: the smallest storage
    // coefficient that keeps the bound, rounded up to three digits (0 when
    // above 1, the whole volume of the aquifer), and the factor by which the
    // conductivity across the rows would have to shrink.
    double storageNeeded = 0.0;
    double conductivityFactor = 1.0;
};
AcrossRowCures CuresOfAcrossRow(const AcrossRowSettings& s);
// The cures as the messages name them, beginning "choose over-relaxation
// (method 1)" with what it needs (sweeps enough for each solve to meet its
// bound): only settings the set-up accepts; where no sub-step count is
// enough it says so and names the time step, storage coefficient
// (`storageName`) and conductivity (`conductivityName`) that are.
// `subStepSetting` follows a sub-step count (where it is set).
std::string AcrossRowCureText(const AcrossRowSettings& s, const std::string& subStepSetting,
                              const std::string& storageName, const std::string& conductivityName);

// ---- over-relaxation solves that stopped short of their bound -------------

// A fixed relaxation factor whose sweeps cannot shrink the largest head
// change this many fold within the sweeps allowed is named as the cause of
// a solve that stopped short of its bound.
constexpr double kShrinkWorthSweeps = 10.0;
// The ratio of a solve's last largest head change to its bound; 0 when the
// bound is 0 (every solve then makes its most sweeps by choice) or the solve
// converged.
double UnconvergedRatio(double error, double bound);
// The solves by over-relaxation of a run that stopped at their most sweeps
// with their last largest head change above their bound (maxerror_allowed),
// whatever the ratio: what a solve leaves unsolved is a share of the layer's
// flow, which the balance shows as water gained or lost. Counts them and
// keeps the one with the largest last change (layer 0: none).
struct UnconvergedSolve
{
    std::int64_t count = 0;
    double ratio = 0.0;
    int layer = 0;
    double error = 0.0;  // m
    // Notes the solve of `layer` that stopped at its most sweeps with
    // `error` against `bound`; true when it is the largest change so far.
    bool Note(int layer, double error, double bound);
};
// Fewer sweeps than this per solve are few: their changes are set by how far
// the sub-step's start lies from its solution more than by the relaxation
// factor, whose rate shows only in the long run.
constexpr int kFewSweeps = 10;
// A run of few sweeps is told to try this many times as many.
constexpr int kMoreSweepsFactor = 10;
// The sweeps a run of `maxIterations` (0 makes one) is told to try when they
// are few: `kMoreSweepsFactor` times as many, at most INT_MAX.
int SweepsToTry(int maxIterations);
// The cures of such a solve, beginning "give", in the order that works for
// the run and never one it has or one that leaves it as it is. A fixed factor
// f is too slow over n sweeps when |f - 1|^n, what its sweeps shrink the
// change by at best in the long run, is above 1 / `kShrinkWorthSweeps`.
// With few sweeps (below `kFewSweeps`): more sweeps first, named as a maxiter
// to try (`SweepsToTry`), with a factor nearer 1 where the factor is too slow
// over those (at one sweep; at more, the factor nearer 1 comes first), then,
// for a fixed factor other than 1 and more than one sweep, one nearer 1.
// With many: for adaptive relaxation more sweeps or a fixed factor; for a
// fixed factor too slow over the sweeps made one nearer 1 first, else more
// sweeps, over-relaxation (at a factor of 1) or another factor, or adaptive
// relaxation (a sor-parameter of 0 or below).
std::string UnconvergedCureText(int maxIterations, double sorParameter, bool adaptive);

// A cell that could not be solved (no storage and no coupling); its head was
// kept.
struct SingularCell
{
    int row = 0;
    int col = 0;
};

// Figures of one row of a sweep.
struct RowFigures
{
    double maxError = 0.0;  // largest cell error, 0 without a computed cell
    double factorSum = 0.0;
    double factorCount = 0.0;
    bool singular = false;
    SingularCell firstSingular;
};

// One over-relaxation pass over the computed cells (g < 1) of a row,
// columns left to right; reads the rows above and below.
RowFigures SorRow(const LayerView& v, const CellDomain& domain, int row, ColumnSpan span);

// Boundary inflow: the water that enters the aquifer over a sub-step from
// outside the computed cells, m3. A fixed-head cell takes or gives whatever
// its neighbours draw, a fixed inflow enters its cell; the water moving
// between computed cells does not count.
//
// Over-relaxation, from the solved heads: adds to boundary[r][c] of every
// computed cell (g < 1) of the row without a fixed head the flow from its
// fixed-head neighbours in the layer, C_i (alpha (h_i - h) + (1 - alpha)
// (h0_i - h0)) dt with the conductances of the update, the leakage from a
// fixed-head cell of the layer above (-L_(k-1) dx dy dt) or below (L_k dx dy
// dt), and its fixed inflow q dx dy dt. A cell the update could not solve
// (no storage and no coupling) kept its head and takes nothing.
void SorBoundaryRow(const LayerView& v, const CellDomain& domain, int row, ColumnSpan span,
                    double** boundary);

// Work arrays of the line solver, one set per thread, sized to the columns.
struct LineScratch
{
    std::vector<double> a, b, e, d, x;
    // boundary inflow of the segment cells: the couplings with fixed-head
    // cells in the row (m/s per m of head) and the inflow entering
    // explicitly (fixed-head cells above and below, fixed inflow; m2/s per
    // m of row)
    std::vector<double> fixedWest, fixedEast, explicitIn;
    std::vector<int> col;
    explicit LineScratch(int ncols = 0) { Resize(ncols); }
    void Resize(int ncols);
};

// One line-solver pass over a row (segments by the continuation rule,
// isolated cells by their explicit update, fixed heads copied). Writes the
// heads of the row only; reads the old heads of the rows above and below.
// With `boundary`, adds to boundary[r][c] of every cell it solved the
// boundary inflow of the pass, m3: the flow from fixed-head neighbours in
// the row on the new heads, from those in the rows above and below on the
// old heads (as the pass moved it), and the fixed inflow.
RowFigures LineSolverRow(const LayerView& v, const CellDomain& domain, int row, ColumnSpan span,
                         LineScratch& scratch, double** boundary = nullptr);
}  // namespace gwsolve
