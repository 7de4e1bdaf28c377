/*
 * Copies a soil column before a sub-step, checks it afterwards and, when a check fires, can dump
 * the copy to disk and then stop the run or repair the values. TakeSnapshot has to run before the
 * sub-step changes the column. DumpAfterSubStep then needs that same snapshot together with the
 * same cell, because the temperature check and the writers index it by the sizes and optional
 * blocks it was taken with. The findings of the checks go into the file name and select the
 * repairs. An atomic counter in the control record limits the dumps across workers.
 */
#include "soil/columndump.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "kernel/cellloop.h"
#include "kernel/errors.h"

namespace
{
// Lies slightly above -9999, so a stored -9999 is recognised without an exact comparison of
// doubles.
constexpr double kNodataBound = -9998.9;  // values at or below are nodata
constexpr double kBaseflowLimit = 10.0;   // m/s: a larger exchange is out of range
constexpr double kThetaTolerance = 0.001;
constexpr int kArrayCount = 14;
constexpr int kHeatArrayCount = 7;
constexpr double kTemperatureLimit = 70.0;
constexpr double kExtremeMargin = 0.001;

// The heat arrays of the snapshot, in file order.
void HeatArrays(const SoilColumn& c, const ColumnArray* (&a)[kHeatArrayCount])
{
    // The order fixes the block positions in the snapshot and in the dump file. NeighboursOf takes
    // temperature as block 1 and WriteText takes blocks 0 to 4 by offset, so a change here has to
    // be carried through to both.
    a[0] = &c.liquidFraction;
    a[1] = &c.temperature;
    a[2] = &c.conductivity;
    a[3] = &c.liquidSlope;
    a[4] = &c.heatCapacity;
    a[5] = &c.heatFlux;
    a[6] = &c.temperatureWork;
}

// The neighbour values of level k for the local-extreme test and repair.
struct Neighbours
{
    // Five slots suffice: the start value of the level itself, plus a current and a start value on
    // either side. A boundary supplies one value instead of two.
    double v[5];
    int n = 0;
    // Drops nodata, so n can stay 0 and v must be read only up to n.
    void Add(double x)
    {
        if (x > kNodataBound) v[n++] = x;
    }
};

// Expects k from top + 1 to c.layers and a snapshot that holds the heat blocks. The current value
// of level k is left out, since it is the one to be compared with the others.
Neighbours NeighboursOf(const SoilColumn& c, const ColumnSnapshot& snap, int top, const DumpHeatValues& h,
                        int k, double above)
{
    const std::size_t span = static_cast<std::size_t>(snap.highest - snap.lowest + 1);
    // Temperature is the second heat block, hence the offset of one span. With lowest -3 and
    // highest 10 the span is 14, and the start value of level 1 sits at 14 + 4 = 18.
    auto start = [&](int i) { return snap.heat[span + static_cast<std::size_t>(i - snap.lowest)]; };
    Neighbours nb;
    nb.Add(start(k));
    // The highest level has no level above it, so the boundary value takes the place of both the
    // current and the start value.
    if (k == top + 1)
        nb.Add(above);
    else
    {
        nb.Add(c.temperature[k - 1]);
        nb.Add(start(k - 1));
    }
    if (k == c.layers)
        nb.Add(h.lower);
    else
    {
        nb.Add(c.temperature[k + 1]);
        nb.Add(start(k + 1));
    }
    return nb;
}

// +1: a local maximum, -1: a local minimum, 0: neither.
int Extreme(double t, const Neighbours& nb)
{
    // With no neighbours both flags below would stay true and the result would be 1; the repair
    // would then dereference the maximum of an empty range.
    if (nb.n == 0) return 0;
    bool above = true, below = true;
    for (int i = 0; i < nb.n; ++i)
    {
        // The margin has to be exceeded against every neighbour: for 4.0 and 5.0, a value of
        // 5.0005 gives 0, 5.2 gives 1 and 3.5 gives -1.
        above = above && t > nb.v[i] + kExtremeMargin;
        below = below && t < nb.v[i] - kExtremeMargin;
    }
    return above ? 1 : (below ? -1 : 0);
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen does not reach
// fclose, while an opened file is closed on every return path.
struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Writes the bytes as they lie in memory. The argument's type alone decides the width of the
// field, which is why callers cast integers to a fixed size first.
template <class T>
void Put(std::FILE* f, T v)
{
    std::fwrite(&v, sizeof v, 1, f);
}

// No element count goes into the file; a reader has to know it from the column size, nveg and NS.
void PutAll(std::FILE* f, const std::vector<double>& v)
{
    if (!v.empty()) std::fwrite(v.data(), sizeof(double), v.size(), f);
}

// Writes the snapshot; false when the file cannot be opened.
bool WriteBinary(const std::string& path, const ColumnSnapshot& s, const ColumnDumpCell& cell,
                 const DumpStepValues& step)
{
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    std::FILE* f = file.get();
    // The sequence of calls from here on is the file format, since no field carries a tag. Absent
    // heat or snow blocks leave no mark either, so a reader must know which of them were on.
    Put(f, s.rootLayers);
    Put(f, s.meanSuction);
    Put(f, s.infiltrationRate);
    Put(f, s.baseflow);
    PutAll(f, s.realTranspiration);
    PutAll(f, s.arrays);
    // The cell decides, not the vector: a reused snapshot can still hold heat values of an earlier
    // cell.
    if (cell.heat)
    {
        PutAll(f, s.heat);
        Put(f, cell.heat->heatStep);
    }
    if (cell.swes)
    {
        PutAll(f, s.snow);
        for (double v : s.snowGrids) Put(f, v);
    }
    Put(f, static_cast<std::int32_t>(cell.soilType));
    // Without a land-use grid a nodata value is written per layer, so that the fields behind it
    // keep their positions.
    for (int k = 0; k < cell.vegetationLayers; ++k)
        Put(f, cell.landuseValues ? cell.landuseValues[k] : -9999.0);
    for (std::int64_t v : {step.date.hour, step.date.day, step.date.month, step.date.year})
        Put(f, static_cast<std::int32_t>(v));
    Put(f, step.subSteps);
    Put(f, step.dt);
    Put(f, static_cast<std::int32_t>(step.top));
    if (cell.heat)
    {
        Put(f, cell.heat->heatSteps);
        Put(f, static_cast<std::int32_t>(cell.heat->heatPerSoil));
        Put(f, cell.heat->air);
        Put(f, cell.heat->surface);
    }
    return true;
}

// The text file of the layered snow pack: value after the sub-step and
// snapshot value, level by level.
bool WriteText(const std::string& path, const ColumnSnapshot& s, const ColumnDumpCell& cell,
               const SoilColumn& c)
{
    FilePtr file(std::fopen(path.c_str(), "w"));
    if (!file) return false;
    std::FILE* f = file.get();
    std::fprintf(f,
                 "this file contains some values in human readabel format for layered snow model and heat "
                 "transfer model\n");
    const int levels = cell.swes ? cell.snowLevels : 0;
    const double* snowNow[4] = {cell.swes, cell.swel, cell.thickness, cell.density};
    const char* const names[4] = {"swes", "swel", "thickSnow", "densSnow"};
    // snapshot order: swes, swel, density, thickness
    const int snapBlock[4] = {0, 1, 3, 2};
    for (int q = 0; q < 4 && cell.swes; ++q)
    {
        std::fprintf(f, "     %s ", names[q]);
        for (int l = 1; l <= levels; ++l) std::fprintf(f, "%f\t", snowNow[q][l]);
        std::fprintf(f, "\n");
        std::fprintf(f, "dump.%s ", names[q]);
        // Each snapshot block has levels + 1 entries, because level 0 is stored although it is not
        // printed. With 4 levels, thickSnow at level 1 is entry 3 * 5 + 1 = 16.
        for (int l = 1; l <= levels; ++l)
            std::fprintf(f, "%f\t", s.snow[static_cast<std::size_t>(snapBlock[q] * (levels + 1) + l)]);
        std::fprintf(f, "\n");
    }
    if (cell.heat)
    {
        const std::size_t span = static_cast<std::size_t>(s.highest - s.lowest + 1);
        const int ns = c.MaxSnowLevels();
        // theta is the last of the column arrays; then L, T, lambda, latent term, C
        const ColumnArray* now[6] = {&c.theta,        &c.liquidFraction, &c.temperature,
                                     &c.conductivity, &c.liquidSlope,    &c.heatCapacity};
        // The 13 is the position of theta in the array list of TakeSnapshot, and the heat offsets
        // follow HeatArrays; reordering either list would print values under the wrong name.
        const double* start[6] = {&s.arrays[13 * span], &s.heat[0],        &s.heat[span],
                                  &s.heat[2 * span],    &s.heat[3 * span], &s.heat[4 * span]};
        const char* const heatNames[6] = {"theta_sl",  "SE_sl",       "temper_sl",
                                          "lambda_sl", "dEOverdT_sl", "heatcap_sl"};
        for (int q = 0; q < 6; ++q)
        {
            std::fprintf(f, "     %s ", heatNames[q]);
            // Begins one index above the lowest, so the first entry of each snapshot block is
            // skipped here.
            for (int k = 1 - ns; k <= c.layers; ++k) std::fprintf(f, "%f\t", (*now[q])[k]);
            std::fprintf(f, "\n");
            std::fprintf(f, "dump.%s ", heatNames[q]);
            for (int k = 1 - ns; k <= c.layers; ++k)
                std::fprintf(f, "%f\t", start[q][static_cast<std::size_t>(k - s.lowest)]);
            std::fprintf(f, "\n");
        }
        std::fprintf(f, "    Tsurf %f\t\n", cell.heat->surface);
        std::fprintf(f, "dump.Tsurf %f\t\n", cell.heat->surface);
    }
    return true;
}
}  // namespace

// Returns the same object on every call from one thread, so a new snapshot overwrites the previous
// one and no locking is needed.
ColumnSnapshot& ThreadSnapshot()
{
    thread_local ColumnSnapshot snapshot;
    return snapshot;
}

// A non-null swes stands for the whole snow pack: swel, density and thickness are then read
// without a test of their own. When heat or snow is absent, its old buffer is left as it was.
void TakeSnapshot(ColumnSnapshot& snap, const SoilColumn& c, const ColumnDumpCell& cell, int rootLayers,
                  double infiltrationRate)
{
    snap.rootLayers = rootLayers;
    snap.meanSuction = 0.0;
    snap.infiltrationRate = infiltrationRate;
    snap.baseflow = cell.baseflow ? *cell.baseflow : 0.0;
    // Resets every entry to zero, so a cell without transpiration grids does not inherit the
    // values of the previous cell.
    snap.realTranspiration.assign(static_cast<std::size_t>(cell.vegetationLayers) + 1, 0.0);
    if (cell.realTranspirationGrids)
        for (int k = 0; k <= cell.vegetationLayers; ++k)
            snap.realTranspiration[static_cast<std::size_t>(k)] = cell.realTranspirationGrids[k];
    snap.lowest = -c.MaxSnowLevels();
    snap.highest = c.MaxLayers();
    const std::size_t span = static_cast<std::size_t>(snap.highest - snap.lowest + 1);
    snap.arrays.resize(kArrayCount * span);  // keeps its room between sub-steps
    // the 14 column arrays in file order
    const ColumnArray* const arrays[kArrayCount] = {
        &c.riverSource, &c.riverSink, &c.psi0,     &c.theta0, &c.thetaIt, &c.h,        &c.z,
        &c.q,           &c.interflow, &c.thetaSat, &c.d,      &c.thetaF,  &c.thetaRes, &c.theta};
    // Copies up to MaxLayers rather than c.layers, so the block length depends on the column's
    // size and not on the layers in use.
    for (int i = 0; i < kArrayCount; ++i)
        for (int k = snap.lowest; k <= snap.highest; ++k)
            snap.arrays[static_cast<std::size_t>(i) * span + static_cast<std::size_t>(k - snap.lowest)] =
                (*arrays[i])[k];
    if (cell.heat)
    {
        snap.heat.resize(kHeatArrayCount * span);
        const ColumnArray* heat[kHeatArrayCount];
        HeatArrays(c, heat);
        for (int i = 0; i < kHeatArrayCount; ++i)
            for (int k = snap.lowest; k <= snap.highest; ++k)
                snap.heat[static_cast<std::size_t>(i) * span + static_cast<std::size_t>(k - snap.lowest)] =
                    (*heat[i])[k];
    }
    if (cell.swes)
    {
        const int ns = cell.snowLevels;
        snap.snow.resize(4 * static_cast<std::size_t>(ns + 1));
        const double* block[4] = {cell.swes, cell.swel, cell.density, cell.thickness};
        for (int q = 0; q < 4; ++q)
            for (int l = 0; l <= ns; ++l) snap.snow[static_cast<std::size_t>(q * (ns + 1) + l)] = block[q][l];
        snap.snowGrids[0] = cell.upperIndexSnow;
        snap.snowGrids[1] = cell.snowSolid;
        snap.snowGrids[2] = cell.snowLiquid;
        snap.snowGrids[3] = cell.snowTotal;
    }
}

DumpFindings CheckColumn(const SoilColumn& c, double baseflow)
{
    DumpFindings f;
    // Exactly -10 or 10 still passes.
    f.dgw = baseflow < -kBaseflowLimit || baseflow > kBaseflowLimit;
    const int ns = c.MaxSnowLevels();
    for (int k = 1 - ns; k <= c.layers; ++k)
    {
        const double t = c.theta[k];
        // Nodata is negative too, so the second comparison keeps it from being reported. With a
        // saturation of 0.45, a content of 0.4505 passes and 0.452 fires.
        if ((t < 0.0 && t > kNodataBound) || t > c.thetaSat[k] + kThetaTolerance)
        {
            f.theta = true;
            f.thetaIndex = k;
            break;
        }
    }
    // Compares pairs of snow levels, so it does not run with fewer than two: one level gives k
    // from 1 to 0. Three levels give the pairs (-2, -1) and (-1, 0).
    for (int k = 2 - ns; k <= 0; ++k)
        if (c.theta[k - 1] > 0.0 && c.theta[k] <= kNodataBound)
        {
            f.thetaSnow = true;
            f.thetaSnowIndex = k;
            break;
        }
    return f;
}

// Adds to the findings of CheckColumn without resetting them.
void CheckTemperatures(DumpFindings& f, const SoilColumn& c, const ColumnSnapshot& snap, int top,
                       const DumpHeatValues& h)
{
    if (snap.heat.empty()) return;
    // A nodata surface must not be scaled: with n-factor 0.9, air 5 and surface -9999 the boundary
    // is 4.5, not -8999.1.
    const double above = h.surface > kNodataBound ? h.nFactor * h.surface : h.nFactor * h.air;
    for (int k = std::max(1 - c.MaxSnowLevels(), top + 1); k <= c.layers; ++k)
    {
        const double t = c.temperature[k];
        if (!(t > kNodataBound)) continue;
        // The range test comes first and spares the neighbour lookup. A value inside the range can
        // still fire, such as 12 between neighbours of 4 to 9.
        if (t < -kTemperatureLimit || t > kTemperatureLimit ||
            Extreme(t, NeighboursOf(c, snap, top, h, k, above)) != 0)
        {
            f.heat = true;
            f.heatIndex = k;
            return;
        }
    }
}

// Example: process 0, theta at 3 and dgw, row 4, column 7, sub-step 2, hour 5 on 1 March 2000 give
// MPI_0_theta(3)_dgw_dump_row_4_col_7_substep_2_2000030105.dmp.
std::string DumpFileName(const DumpFindings& f, int process, int row, int col, int subStep,
                         const StepDate& date)
{
    std::string name = "MPI_" + std::to_string(process) + "_";
    if (f.heat) name += "heat(" + std::to_string(f.heatIndex) + ")_";
    if (f.theta) name += "theta(" + std::to_string(f.thetaIndex) + ")_";
    if (f.dgw) name += "dgw_";
    if (f.thetaSnow) name += "thetasnow(" + std::to_string(f.thetaSnowIndex) + ")_";
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%d%02d%02d%02d", date.year, date.month, date.day, date.hour);
    name += "dump_row_" + std::to_string(row) + "_col_" + std::to_string(col) + "_substep_" +
            std::to_string(subStep) + "_" + stamp + ".dmp";
    return name;
}

int DumpAfterSubStep(ColumnDumpControl& control, const ColumnSnapshot& snap, SoilColumn& c,
                     const ColumnDumpCell& cell, const DumpStepValues& step)
{
    DumpFindings found = CheckColumn(c, cell.baseflow ? *cell.baseflow : 0.0);
    if (cell.heat) CheckTemperatures(found, c, snap, step.top, *cell.heat);
    if (!found.Any()) return 0;

    // the shared counter decides, without lost increments, who writes
    const long maximum = control.maxDumpFiles;
    // fetch_add returns the old value, so each dump gets its own number from 1. With a maximum of
    // 1 the first caller writes and the second does not. A number is used up even if the file
    // cannot be opened.
    const long count = control.counter.fetch_add(1) + 1;
    bool written = false;
    if (maximum == 0 || count <= maximum)
    {
        const std::string path = control.directory + DumpFileName(found, control.processNumber, step.row,
                                                                  step.col, step.subStep, step.date);
        written = WriteBinary(path, snap, cell, step);
        const std::string textPath = path + "_asc";
        // Without snow and heat there is no text file, and that counts as success so that no
        // warning appears. Otherwise the text is attempted even if the binary file failed.
        const bool textWritten = (!cell.swes && !cell.heat) || WriteText(textPath, snap, cell, c);
        if (control.log && (!written || !textWritten))
        {
            LogFromAnyThread(*control.log, "WARNING: the dump file ", written ? textPath : path,
                             " cannot be opened; no dump of row ", step.row, ", column ", step.col,
                             ", sub-step ", step.subStep, " written");
        }
    }

    // Stopping takes precedence over repair, and it also applies when the maximum has suppressed
    // the files.
    if (control.closeAfterDump)
    {
        if (control.log)
        {
            LogFromAnyThread(
                *control.log,
                "FATAL: \n\n -------- command line option -closeAfterDump active! "
                "---------------------------------------------\n\n",
                written ? " a dumpfile has been written and Torvi aborts now.\n"
                        : " no dumpfile could be written (see the WARNING above) and Torvi aborts now.\n",
                "-------------------------------------------------------------\n\n");
        }
        return 199;
    }
    if (!control.repairAfterDump) return 0;

    // A null baseflow was checked as 0.0 and cannot set dgw, so the pointer is valid here. 12.5
    // becomes 10 and -30 becomes -10.
    if (found.dgw) *cell.baseflow = *cell.baseflow < -kBaseflowLimit ? -kBaseflowLimit : kBaseflowLimit;
    // The check stopped at its first hit, so each soil layer is tested again; contents within the
    // tolerance stay unchanged.
    if (found.theta)
        for (int k = 1; k <= c.layers; ++k)
        {
            if (c.theta[k] < 0.0)
                c.theta[k] = 0.0;
            else if (c.theta[k] > c.thetaSat[k] + kThetaTolerance)
                c.theta[k] = c.thetaSat[k];
        }
    if (found.heat)
    {
        // soil layers: clamped to the range, a local extreme to its nearest neighbour value
        const double above = cell.heat->nFactor * cell.heat->air;
        // Works downwards in place: layer k is compared with the already repaired layer k - 1 and
        // the still unrepaired layer k + 1.
        for (int k = 1; k <= c.layers; ++k)
        {
            double& t = c.temperature[k];
            if (!(t > kNodataBound)) continue;
            // Clamping comes before the extreme test: 85 becomes 70, and if the neighbours lie
            // between 18 and 21 it then becomes 21.
            t = std::clamp(t, -kTemperatureLimit, kTemperatureLimit);
            const Neighbours nb = NeighboursOf(c, snap, 0, *cell.heat, k, above);
            const int e = Extreme(t, nb);
            if (e > 0) t = *std::max_element(nb.v, nb.v + nb.n);
            if (e < 0) t = *std::min_element(nb.v, nb.v + nb.n);
        }
    }
    // Reported only under a limit and up to it; later repairs go on silently.
    if (control.log && maximum > 0 && count <= maximum)
    {
        LogFromAnyThread(*control.log,
                         "DEBUG: \n ---- command line option -repairAfterDump active! --------\n",
                         "setting the misbehaving parameter back to what is expected of it :-)",
                         count == maximum ? "\n continuing from now on without that message..." : "");
    }
    return 0;
}
