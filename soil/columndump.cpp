#include "soil/columndump.h"

#include <cstdio>
#include <memory>

#include "kernel/errors.h"

namespace
{
constexpr double kNodataBound = -9998.9;  // values at or below are nodata
constexpr double kBaseflowLimit = 10.0;   // m/s: a larger exchange is out of range
constexpr double kThetaTolerance = 0.001;
constexpr int kArrayCount = 14;

struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

template <class T>
void Put(std::FILE* f, T v)
{
    std::fwrite(&v, sizeof v, 1, f);
}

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
    Put(f, s.rootLayers);
    Put(f, s.meanSuction);
    Put(f, s.infiltrationRate);
    Put(f, s.baseflow);
    PutAll(f, s.realTranspiration);
    PutAll(f, s.arrays);
    if (cell.swes)
    {
        PutAll(f, s.snow);
        for (double v : s.snowGrids) Put(f, v);
    }
    Put(f, static_cast<std::int32_t>(cell.soilType));
    for (int k = 0; k < cell.vegetationLayers; ++k)
        Put(f, cell.landuseValues ? cell.landuseValues[k] : -9999.0);
    for (int v : {step.hour, step.day, step.month, step.year}) Put(f, static_cast<std::int32_t>(v));
    Put(f, step.subSteps);
    Put(f, step.dt);
    Put(f, static_cast<std::int32_t>(step.top));
    return true;
}

// The text file of the layered snow pack: value after the sub-step and
// snapshot value, level by level.
bool WriteText(const std::string& path, const ColumnSnapshot& s, const ColumnDumpCell& cell)
{
    FilePtr file(std::fopen(path.c_str(), "w"));
    if (!file) return false;
    std::FILE* f = file.get();
    std::fprintf(f,
                 "this file contains some values in human readabel format for layered snow model and heat "
                 "transfer model\n");
    const int ns = cell.snowLevels;
    const double* now[4] = {cell.swes, cell.swel, cell.thickness, cell.density};
    const char* const names[4] = {"swes", "swel", "thickSnow", "densSnow"};
    // snapshot order: swes, swel, density, thickness
    const int snapBlock[4] = {0, 1, 3, 2};
    for (int q = 0; q < 4; ++q)
    {
        std::fprintf(f, "     %s ", names[q]);
        for (int l = 1; l <= ns; ++l) std::fprintf(f, "%f\t", now[q][l]);
        std::fprintf(f, "\n");
        std::fprintf(f, "dump.%s ", names[q]);
        for (int l = 1; l <= ns; ++l)
            std::fprintf(f, "%f\t", s.snow[static_cast<std::size_t>(snapBlock[q] * (ns + 1) + l)]);
        std::fprintf(f, "\n");
    }
    return true;
}
}  // namespace

ColumnSnapshot& ThreadSnapshot()
{
    thread_local ColumnSnapshot snapshot;
    return snapshot;
}

void TakeSnapshot(ColumnSnapshot& snap, const SoilColumn& c, const ColumnDumpCell& cell, int rootLayers,
                  double infiltrationRate)
{
    snap.rootLayers = rootLayers;
    snap.meanSuction = 0.0;
    snap.infiltrationRate = infiltrationRate;
    snap.baseflow = cell.baseflow ? *cell.baseflow : 0.0;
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
    for (int i = 0; i < kArrayCount; ++i)
        for (int k = snap.lowest; k <= snap.highest; ++k)
            snap.arrays[static_cast<std::size_t>(i) * span + static_cast<std::size_t>(k - snap.lowest)] =
                (*arrays[i])[k];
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
    f.dgw = baseflow < -kBaseflowLimit || baseflow > kBaseflowLimit;
    const int ns = c.MaxSnowLevels();
    for (int k = 1 - ns; k <= c.layers; ++k)
    {
        const double t = c.theta[k];
        if ((t < 0.0 && t > kNodataBound) || t > c.thetaSat[k] + kThetaTolerance)
        {
            f.theta = true;
            f.thetaIndex = k;
            break;
        }
    }
    for (int k = 2 - ns; k <= 0; ++k)
        if (c.theta[k - 1] > 0.0 && c.theta[k] <= kNodataBound)
        {
            f.thetaSnow = true;
            f.thetaSnowIndex = k;
            break;
        }
    return f;
}

std::string DumpFileName(const DumpFindings& f, int process, int row, int col, int subStep, int year,
                         int month, int day, int hour)
{
    std::string name = "MPI_" + std::to_string(process) + "_";
    if (f.theta) name += "theta(" + std::to_string(f.thetaIndex) + ")_";
    if (f.dgw) name += "dgw_";
    if (f.thetaSnow) name += "thetasnow(" + std::to_string(f.thetaSnowIndex) + ")_";
    char date[48];
    std::snprintf(date, sizeof date, "%d%02d%02d%02d", year, month, day, hour);
    name += "dump_row_" + std::to_string(row) + "_col_" + std::to_string(col) + "_substep_" +
            std::to_string(subStep) + "_" + date + ".dmp";
    return name;
}

int DumpAfterSubStep(ColumnDumpControl& control, const ColumnSnapshot& snap, SoilColumn& c,
                     const ColumnDumpCell& cell, const DumpStepValues& step)
{
    const DumpFindings found = CheckColumn(c, cell.baseflow ? *cell.baseflow : 0.0);
    if (!found.Any()) return 0;

    // the shared counter decides, without lost increments, who writes
    const long maximum = control.maxDumpFiles;
    const long count = control.counter.fetch_add(1) + 1;
    bool written = false;
    if (maximum == 0 || count <= maximum)
    {
        const std::string path =
            control.directory + DumpFileName(found, control.processNumber, step.row, step.col, step.subStep,
                                             step.year, step.month, step.day, step.hour);
        written = WriteBinary(path, snap, cell, step);
        const std::string textPath = path + "_asc";
        const bool textWritten = !cell.swes || WriteText(textPath, snap, cell);
        if (control.log && (!written || !textWritten))
        {
#pragma omp critical
            LogMessage(*control.log, "WARNING: the dump file ", written ? textPath : path,
                       " cannot be opened; no dump of row ", step.row, ", column ", step.col, ", sub-step ",
                       step.subStep, " written");
        }
    }

    if (control.closeAfterDump)
    {
        if (control.log)
        {
#pragma omp critical
            LogMessage(*control.log,
                       "FATAL: \n\n -------- command line option -closeAfterDump active! "
                       "---------------------------------------------\n\n",
                       written
                           ? " a dumpfile has been written and Torvi aborts now.\n"
                           : " no dumpfile could be written (see the WARNING above) and Torvi aborts now.\n",
                       "-------------------------------------------------------------\n\n");
        }
        return 199;
    }
    if (!control.repairAfterDump) return 0;

    if (found.dgw) *cell.baseflow = *cell.baseflow < -kBaseflowLimit ? -kBaseflowLimit : kBaseflowLimit;
    if (found.theta)
        for (int k = 1; k <= c.layers; ++k)
        {
            if (c.theta[k] < 0.0)
                c.theta[k] = 0.0;
            else if (c.theta[k] > c.thetaSat[k] + kThetaTolerance)
                c.theta[k] = c.thetaSat[k];
        }
    if (control.log && maximum > 0 && count <= maximum)
    {
#pragma omp critical
        LogMessage(*control.log, "DEBUG: \n ---- command line option -repairAfterDump active! --------\n",
                   "setting the misbehaving parameter back to what is expected of it :-)",
                   count == maximum ? "\n continuing from now on without that message..." : "");
    }
    return 0;
}
