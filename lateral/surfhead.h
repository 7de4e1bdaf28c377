// Surface flow through the four faces of the cells, driven by the water
// level (flowpath method 6), and the dump of cells whose level is no longer a
// finite number.
//
// Face conductance (m^2/s per m of level difference): the cell's own
//   u = k (river cell) or u = (h - z) k,
// k the cell's Strickler coefficient SR_K_ST, h the water level, z the
// elevation; the east and south faces take the harmonic mean 2 u v / (u + v)
// of the two cells' conductances, a dry cell borrowing the conductance of a
// higher wet neighbour across the same face (upwind). Per sub-time step dt the level follows from
// the implicit balance of the cell area A = dx dy,
//   h' = (A/dt h_old + sum_f k_f L_f) / (A/dt + sum_f k_f),
// k_f the face coefficient (conductance times the ratio of face length to
// distance) and L_f the effective level of the neighbour across face f:
// the neighbour's level, a river cell's elevation (a sink), or the
// neighbour's depth on top of the cell's level where the neighbour stands
// higher than the cell's water. The update is repeated as Gauss-Seidel sweeps
// in the two colours of a chessboard (the levels then depend neither on the
// thread count nor on the grid's orientation) until the largest change is
// small. Face fluxes q (m^3/s) and velocities
// (m/s) follow from the settled levels.
//
// A river cell has "river_depth" and "river_width" values both above 0; its
// level is held at its elevation, and it takes its faces' fluxes from its
// neighbours. Every other cell, whether its river values are 0 or nodata, is
// a land cell whose level the sweeps update.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/nodata.h"
#include "kernel/teilmod.h"
#include "lateral/surfdirs.h"

namespace surfflow
{
// The grids of the scheme (borrowed, 1-based). Stacks have levels 0 .. 9:
// levels 1, 3, 5, 7 are the north, east, south and west faces (signed:
// positive southward or eastward), level 0 a magnitude.
struct HeadGrids
{
    int nrows = 0;
    int ncols = 0;
    double nodata = kNodata;
    double** zone = nullptr;
    double** mpiRegions = nullptr;  // null: every cell is the process's
    int processNumber = 0;
    int flowControl = 1;  // 3: no exchange between subbasins
    double cellSize = 0;  // m, dx and dy without cell-size grids
    double** elevation = nullptr;
    double** head = nullptr;        // water level, m
    double** headOld = nullptr;     // level at the start of the sub-time step, m
    double** manning = nullptr;     // k, m^(1/3)/s
    double** roughnessX = nullptr;  // conductance of the east face
    double** roughnessY = nullptr;  // conductance of the south face
    double** riverDepth = nullptr;
    double** riverWidth = nullptr;
    double** cellSizeX = nullptr;  // optional (with relative cell areas)
    double** cellSizeY = nullptr;
    double*** velocity = nullptr;
    double** velocityPlain = nullptr;
    double*** fluxes = nullptr;
    double** fluxesPlain = nullptr;
    // With closed subbasin borders (flow control 3): each cell's subbasin
    // index (rows x stride), so that each subbasin stops its sweeps by its
    // own test; null: one test for the whole grid.
    const int* sweepZone = nullptr;
    std::size_t sweepZoneStride = 0;
    // Optional (rows x faceStride): the flow through each cell's east and
    // south faces as the level update counts it (m^3/s, positive eastward
    // and southward), written by FaceVelocities. Each face is written by its
    // west (north) cell, or by its other cell where that one is a river
    // cell; faces between river cells and at the borders are not written.
    double* faceRateE = nullptr;
    double* faceRateS = nullptr;
    std::size_t faceStride = 0;

    bool Inside(int r, int c) const { return r >= 1 && r <= nrows && c >= 1 && c <= ncols; }
    bool Listed(int r, int c) const { return !IsMissing(zone[r][c], nodata); }
    bool Own(int r, int c) const
    {
        return Listed(r, c) && (!mpiRegions || mpiRegions[r][c] == processNumber);
    }
    bool River(int r, int c) const { return riverDepth[r][c] > 0.0 && riverWidth[r][c] > 0.0; }
    double Dx(int r, int c) const { return cellSizeX ? cellSizeX[r][c] : cellSize; }
    double Dy(int r, int c) const { return cellSizeY ? cellSizeY[r][c] : cellSize; }
};

// Effective level of a neighbour seen from a cell with level h and elevation
// z: h for a missing neighbour (outside the grid), z for a river cell, the
// neighbour's depth on top of h where its elevation zn lies above h, else
// max(z, hn).
double EffectiveLevel(bool missing, bool river, double hn, double zn, double h, double z);
// The same less h, formed without the level itself: the neighbour's depth
// where it stands higher, so that a small difference keeps its digits.
double EffectiveRise(bool missing, bool river, double hn, double zn, double h, double z);
// The neighbour's depth across a face as the velocities use it.
double EffectiveDepth(bool missing, bool river, double hn, double zn, double h, double z);

// Number of doubles in a dump file.
constexpr int kDumpValues = 55;

// "surfrout_dump_row_R_col_C_iteration_I_YYYYMMDDHH.dmp".
std::string DumpFileName(int row, int col, int iteration, const StepDate& date);
// Writes the values as raw doubles; false when the file cannot be written.
bool WriteDumpFile(const std::string& name, const double* values, int count = kDumpValues);

// The dump mode of the head sweeps: options of the command line, the run's
// dump count (atomic) and the date of the step for the file names.
class HeadDump
{
public:
    HeadDump() = default;
    HeadDump(DiagnosticsLog* log, const DumpOptions& options) : log_(log), options_(options) {}
    void SetOptions(DiagnosticsLog* log, const DumpOptions& options)
    {
        log_ = log;
        options_ = options;
    }
    void SetDate(const StepDate& date) { date_ = date; }
    bool Active() const { return options_.dumpMode; }
    // A non-finite new level of cell (row, col) in sweep `iteration`: notes,
    // the file (while below the maximum) and the count. Returns true when
    // the run must stop (close-after-dump); the caller stops the loop.
    bool NonFinite(int row, int col, int iteration, int process, double value, const double* values);
    // Dump mode off: true for the first non-finite level of the run only.
    bool FirstUnchecked() { return !warned_.exchange(true); }
    std::int64_t Count() const { return count_.load(); }

private:
    DiagnosticsLog* log_ = nullptr;  // borrowed
    DumpOptions options_;
    std::atomic<std::int64_t> count_{0};
    std::atomic<bool> warned_{false};
    StepDate date_;
};

// The close-after-dump message (FATAL, code 199).
constexpr int kCloseAfterDumpCode = 199;
extern const char* const kCloseAfterDumpMessage;

// Conductances of the east and south faces from the current levels.
void FaceConductances(const HeadGrids& g, CellLoop& loop);
// The same, called by every thread of a running team (inside `#pragma omp
// parallel`): the rows are shared among the team and an error is kept in the
// loop, for the control thread to throw after the region.
void FaceConductancesInTeam(const HeadGrids& g, CellLoop& loop);
// One sweep of the level update with sub-time step dt (s); returns the
// largest level change (0 when nothing changed). A non-finite new level goes
// to the dump (or, dump mode off, one WARNING per run through `log`).
double HeadIteration(const HeadGrids& g, CellLoop& loop, int iteration, double dt, HeadDump& dump,
                     DiagnosticsLog& log);
// Sweeps sweep(1), sweep(2), ... while the sweep number is below maxIter and
// the last sweep's largest change is above maxError (at least one sweep);
// returns the number of sweeps.
template <class Sweep>
int RepeatSweeps(int maxIter, double maxError, const Sweep& sweep)
{
    int i = 1;
    double change = sweep(i);
    while (i < maxIter && change > maxError) change = sweep(++i);
    return i;
}

// The shared state of the sweeps of a team (one object outside the team's
// region): the largest level change of the sweep under way, the sweep
// number and whether another sweep follows.
struct TeamSweeps
{
    std::atomic<double> largest{0.0};
    int iteration = 1;
    bool more = false;
    // per subbasin, with HeadGrids::sweepZone: the largest change of the
    // sweep under way, and whether the subbasin has settled (its cells are
    // swept no more in the sub-time step)
    std::vector<std::atomic<double>> zoneLargest;
    std::vector<unsigned char> zoneSettled;
    // sized for `zones` subbasins (outside the team's region)
    void SizeZones(std::size_t zones)
    {
        if (zoneLargest.size() != zones) zoneLargest = std::vector<std::atomic<double>>(zones);
        zoneSettled.assign(zones, 0);
    }
};

// One sweep as HeadIteration, called by every thread of a running team; the
// largest level change is raised into `largest`.
// With `zones` (and HeadGrids::sweepZone) the cells of settled subbasins
// are skipped and each subbasin's largest change is raised as well.
void HeadSweepInTeam(const HeadGrids& g, CellLoop& loop, int iteration, double dt, HeadDump& dump,
                     DiagnosticsLog& log, std::atomic<double>& largest, TeamSweeps* zones = nullptr);
// The sweeps of one sub-time step inside a running team, repeated as
// RepeatSweeps repeats them (and stopped when a worker failed); every thread
// of the team calls it and gets the number of sweeps. With
// HeadGrids::sweepZone each subbasin is swept until its own largest change
// is at most maxError (or maxIter sweeps): closed subbasins exchange no
// water, and a subbasin's levels then do not depend on how long another
// one takes to settle.
int RepeatSweepsInTeam(const HeadGrids& g, CellLoop& loop, int maxIter, double maxError, double dt,
                       HeadDump& dump, DiagnosticsLog& log, TeamSweeps& shared);

// Working lists of FaceVelocities (kept by the caller, so that their memory
// is made once): the river cells' faces per row.
struct RiverFaceRows
{
    struct Faces
    {
        int col;
        double q[4], v[4];
    };
    std::vector<std::vector<Faces>> rows;
};

// Face fluxes and velocities: the land cells, then the river cells from
// their neighbours' faces.
void FaceVelocities(const HeadGrids& g, CellLoop& loop, RiverFaceRows& scratch);
// The same, called by every thread of a running team.
void FaceVelocitiesInTeam(const HeadGrids& g, CellLoop& loop, RiverFaceRows& scratch);
}  // namespace surfflow
