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

// Surface storage of a cell after a sub-time step: S' = S + in - out (mm);
// a cell that would run dry ends at 0 with its outflow reduced by the
// deficit.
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
