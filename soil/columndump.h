// Dump mode of the soil column: a diagnostic mode switched on from the
// command line ("-dumpmode[:<max>]", "-closeAfterDump", "-repairAfterDump").
// At the start of every soil sub-step the column is copied into a snapshot;
// after the sub-step's iteration the column is checked for a groundwater
// exchange out of range, water contents out of range and an empty snow level
// under a filled one. A misbehaving sub-step writes the snapshot into a binary
// dump file named after the cell, the sub-step and the date (with the layered
// snow pack also a text file comparing snapshot and result), and the run
// stops or the values are set back into range.
//
// The dump-file counter is shared by all workers of the soil model (atomic);
// messages are written inside the unnamed critical section.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "soil/soilcolumn.h"

// Module-wide dump settings and the shared counter.
struct ColumnDumpControl
{
    bool dumpMode = false;
    bool closeAfterDump = false;
    bool repairAfterDump = false;
    long maxDumpFiles = 0;  // 0: no limit
    std::atomic<long> counter{0};
    int processNumber = 0;
    DiagnosticsLog* log = nullptr;
    std::string directory;  // put in front of the file names ("" = working directory)
};

// Heat values of a sub-step written with the snapshot (heat model only).
struct DumpHeatValues
{
    double heatStep = 0.0;   // heat sub-step length, s
    double heatSteps = 1.0;  // H
    int heatPerSoil = 1;     // heat sub-steps per soil sub-step
    double air = 0.0;        // air temperature, degC
    double surface = 0.0;    // current surface temperature Ts, degC (-9999: n-factor x air)
    double nFactor = 1.0;    // n-factor of the surface
    double lower = 0.0;      // lower boundary temperature, degC
};

// What the dump needs of one cell beyond the column (borrowed; filled by the
// per-step driver only in dump mode).
struct ColumnDumpCell
{
    double* baseflow = nullptr;                      // "baseflow" at the cell (repaired in place)
    const double* realTranspirationGrids = nullptr;  // "real_transpiration<k>" at the cell, k = 0..nveg
    const double* landuseValues = nullptr;           // the land-use grid of layers 1..nveg at [k - 1]
    int vegetationLayers = 0;                        // nveg
    int soilType = 0;                                // soil type index of the cell
    // layered snow (null without it): stack levels 0..NS and the snow grids at the cell
    const double* swes = nullptr;
    const double* swel = nullptr;
    const double* density = nullptr;
    const double* thickness = nullptr;
    int snowLevels = 0;  // NS
    double upperIndexSnow = 0.0, snowSolid = 0.0, snowLiquid = 0.0, snowTotal = 0.0;
    DumpHeatValues* heat = nullptr;  // heat model on (filled by the column step)
};

// Copy of the column at the start of a sub-step (one per worker thread,
// allocated once and reused).
struct ColumnSnapshot
{
    std::int32_t rootLayers = 0;  // root layers of the previous root uptake
    double meanSuction = 0.0;     // last mean suction of the head update (not kept: 0)
    double infiltrationRate = 0.0;
    double baseflow = 0.0;
    std::vector<double> realTranspiration;  // 0..nveg
    // the column arrays from index -NS to NL, in file order
    std::vector<double> arrays;  // 14 x (NS + NL + 1)
    std::vector<double> heat;    // heat model: L, T, lambda, latent term, C, F, T' (7 x (NS + NL + 1))
    std::vector<double> snow;    // swes, swel, density, thickness of levels 0..NS
    double snowGrids[4] = {0, 0, 0, 0};
    int lowest = 0, highest = 0;  // -NS, NL
};

// The snapshot of the calling worker thread.
ColumnSnapshot& ThreadSnapshot();

// Takes the snapshot of column `c` (indices -NS..NL of its size).
void TakeSnapshot(ColumnSnapshot& snap, const SoilColumn& c, const ColumnDumpCell& cell, int rootLayers,
                  double infiltrationRate);

// Which checks fired after a sub-step's iteration (0 / false: none).
struct DumpFindings
{
    bool dgw = false;    // baseflow outside [-10, 10]
    bool theta = false;  // a water content out of range, at index thetaIndex
    int thetaIndex = 0;
    bool thetaSnow = false;  // an empty snow level under a filled one, at index thetaSnowIndex
    int thetaSnowIndex = 0;
    bool heat = false;  // a temperature out of range or a local extreme, at index heatIndex
    int heatIndex = 0;
    bool Any() const { return dgw || theta || thetaSnow || heat; }
};

// The checks of a sub-step: dgw on the baseflow value; theta(k), the first k
// from 1 - NS to NL with theta < 0 (nodata excepted) or above theta_s +
// 0.001; thetasnow(k), the first k from 2 - NS to 0 with theta[k - 1] > 0
// and theta[k] nodata.
DumpFindings CheckColumn(const SoilColumn& c, double baseflow);
// heat(k), the first k from 1 - NS to NL (below the top index) with a valid
// temperature outside [-70, 70] or more than 0.001 above or below every
// neighbour value: its own start value and the levels above and below, now
// and at the start (n-factor x Ts above the top level, the lower boundary
// temperature below NL). `top`: top index of the column.
void CheckTemperatures(DumpFindings& f, const SoilColumn& c, const ColumnSnapshot& snap, int top,
                       const DumpHeatValues& h);

// Name of a dump file: "MPI_<p>_", the parts of the checks that fired,
// "dump_row_<r>_col_<c>_substep_<s>_", yyyymmddhh, ".dmp".
std::string DumpFileName(const DumpFindings& f, int process, int row, int col, int subStep,
                         const StepDate& date);

// The date and step values written with the snapshot.
struct DumpStepValues
{
    StepDate date{0, 1, 1, 2000};
    double subSteps = 1.0;  // n
    double dt = 3600.0;     // s
    int top = 0;
    int subStep = 1;  // number of the sub-step, from 1
    int row = 0, col = 0;
};

// After a sub-step's iteration: checks the column and, when a check fires,
// writes the dump files (while the counter is below the maximum), counts the
// dump, and either asks to stop (returns 199 after writing the FATAL message)
// or, with repair-after-dump, sets the misbehaving values back into range.
// Returns 0 otherwise. Never throws.
int DumpAfterSubStep(ColumnDumpControl& control, const ColumnSnapshot& snap, SoilColumn& c,
                     const ColumnDumpCell& cell, const DumpStepValues& step);
