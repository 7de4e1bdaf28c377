// Sub-time stepping of the surface flow: the length of the sub-time steps of
// one sub-step, the checkpoints at which every cell's fluxes are recomputed,
// and the storage update of one cell (flowpath methods 1 to 5).
//
// With the sub-step T (s) and the critical step d (the shortest time water
// needs to cross a cell, L / v), the sub-time step is
//   dt = T / (trunc(T / d) + 1),   limited to [dt_min, dt_max],
// an integer fraction of T, so that a sub-step has T / dt sub-time steps of
// equal length. The span trunc(T / dt) + 1 and T / dt_max set the
// checkpoints: 0, then trunc(n + span / (T / dt_max)) after each one.
#pragma once

namespace surfflow
{
// The most sub-time steps of the shortest length in one sub-step; the set-up
// refuses a shortest sub-time step that makes more, so that the counts and
// checkpoints stay within int.
constexpr double kMostSubTimeSteps = 1.0e7;

struct SubTimeStepPlan
{
    double subTimeStep = 0.0;  // s
    int span = 0;
};

SubTimeStepPlan PlanSubTimeStep(double T, double critical, double minStep, double maxStep);

// The checkpoint after checkpoint n.
int NextCheckpoint(int n, int span, double T, double maxStep);

// Number of sub-time steps of length dt in T (the loop runs while the
// elapsed time is below T - minStep / 2).
int SubTimeStepCount(double T, double dt, double minStep);

// Share of its computed outflow (mm in the sub-time step) that a cell with
// the surface storage S (mm) at the start of the sub-time step can send: 1
// while the outflow does not exceed S, else S / outflow (0 for a dry cell).
// The water that flows in during the sub-time step is not available to the
// outflow of the same sub-time step; every face flux leaving the cell is
// scaled by the share, so its neighbours receive exactly what it gives.
inline double OutflowFactor(double storage, double outflow)
{
    if (!(outflow > storage)) return 1.0;
    return storage > 0.0 ? storage / outflow : 0.0;
}

// Surface storage of a cell after a sub-time step: S' = S + in - out (mm);
// a cell that would run dry ends at 0 with its outflow reduced by the
// deficit (with the outflow limited by OutflowFactor only rounding is left
// for this).
struct CellStorageUpdate
{
    double storage = 0.0;  // mm
    double outflow = 0.0;  // mm
};
inline CellStorageUpdate UpdateCellStorage(double storage, double inflow, double outflow)
{
    CellStorageUpdate u{storage + inflow - outflow, outflow};
    if (u.storage < 0.0)
    {
        u.outflow += u.storage;
        u.storage = 0.0;
    }
    return u;
}
}  // namespace surfflow
