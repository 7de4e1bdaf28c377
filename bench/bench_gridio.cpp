// Throughput of grid input and output.
//
// Usage:
//   bench_gridio [size] [directory]
//       writes and reads a size x size grid (default 4000) as text, binary
//       double and binary float in the directory (default a fresh temporary
//       one) and prints MB/s for each (reads come from the page cache, as the
//       file was just written); then the text read once more with 1, 2, 4 ...
//       threads up to OMP_NUM_THREADS (thread scaling). The machine reference
//       at one thread comes first (memory bandwidth of a triad, MB/s), and each
//       read is also given as a share of it, so that figures taken on a busy
//       machine or another one compare.
//   bench_gridio --write FILE [size]
//       writes the same grid as a text grid FILE, to be read by --read or by
//       another program.
//   bench_gridio --read FILE
//       reads the text grid FILE once (its geometry taken from its header), as
//       a model run reads a standard grid; for timing the whole process.
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/modelobj.h"
#include "machine_reference.h"

namespace
{
const char* const kUsage =
    "usage: bench_gridio [size] [directory]\n"
    "       bench_gridio --write FILE [size]\n"
    "       bench_gridio --read FILE\n";

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long long FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<long long>(in.tellg());
}

// A model object whose grid geometry the benchmark sets from the file it reads.
struct GridObject : modelobject
{
    using modelobject::modelobject;
    using modelobject::SetActiveRows;
    using modelobject::SetGridGeometry;
};

// Grids written as text and as doubles, read from and written to `dir`.
CommonSetup FilesOf(const std::string& dir)
{
    CommonSetup setup;
    setup.writeAsciiGrids = true;
    setup.writeDoubleGrids = true;
    setup.inputDirectory = dir;
    setup.outputDirectory = dir;
    return setup;
}

// A model object of an n x n grid of 25 m cells whose files go to and come
// from `dir`, its messages to a diagnostics file there.
struct Bench
{
    std::ostringstream screen;
    DiagnosticsLog log;
    GridObject obj;

    Bench(const std::string& dir, int ncols, int nrows)
        : log(dir + "bench_gridio_diag.xml", 4, screen), obj(&log, FilesOf(dir))
    {
        obj.moduleName = "bench";
        obj.SetGridGeometry(ncols, nrows, 3456789.5, 5312525, 25, -9999);
        obj.SetActiveRows(1, nrows);
    }
    ~Bench()
    {
        log.Close();
        std::remove(log.FileName().c_str());
    }
};

// An elevation model: smooth hills between about 300 and 2700 m with
// centimetre detail, a nodata border around the catchment.
void FillElevation(OwnedMatrix& grid, int n)
{
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
            grid[r][c] = (r < 20 || c < 20)
                             ? -9999.0
                             : std::round(150000.0 + 120000.0 * std::sin(r * 0.0031) * std::cos(c * 0.0027) +
                                          (r * 7 + c * 13) % 100) /
                                   100.0;
}

// Best of three reads of `file` into `back` (seconds).
double TimedRead(modelobject& obj, const char* file, OwnedMatrix& back)
{
    double best = 1e30;
    for (int rep = 0; rep < 3; ++rep)
    {
        double** target = back.get();
        auto t0 = std::chrono::steady_clock::now();
        obj.ReadGrid(file, &target, 0, false, false, 0, false, true);
        best = std::min(best, Seconds(t0));
    }
    return best;
}

int Throughput(int n, std::string dir, bool ownDir)
{
    Bench b(dir, n, n);
    modelobject& obj = b.obj;
    OwnedMatrix grid(obj, n, n);
    FillElevation(grid, n);

    struct Case
    {
        const char* name;
        const char* file;
        bool text, dbl;
    } cases[] = {{"text", "dem.asc", true, false},
                 {"binary double", "dem.dbl", false, true},
                 {"binary float", "dem.flt", false, false}};

    const int maxThreads = omp_get_max_threads();
    const benchref::Reference ref = benchref::Measure(1);
    const double refMbs = ref.triadGBs * 1000.0;
    std::printf("machine reference, 1 thread: triad %.1f MB/s\n", refMbs);
    std::printf("grid %d x %d (%lld cells), %d threads\n", n, n, static_cast<long long>(n) * n, maxThreads);
    std::printf("%-14s %12s %12s %12s %12s\n", "format", "file MB", "write MB/s", "read MB/s", "read/triad");
    double textMb = 0;
    for (const Case& c : cases)
    {
        auto t0 = std::chrono::steady_clock::now();
        obj.WriteGrid(c.file, grid.get(), c.text, c.dbl);
        const double writeSeconds = Seconds(t0);
        const double mb = FileBytes(dir + c.file) / 1.0e6;
        OwnedMatrix back(obj, n, n);
        const double readSeconds = TimedRead(obj, c.file, back);
        bool same = true;
        for (int r = 1; r <= n && same; ++r)
            for (int cc = 1; cc <= n; ++cc)
                if (std::fabs(back[r][cc] - grid[r][cc]) > 1e-3 * std::fabs(grid[r][cc]))
                {
                    same = false;
                    break;
                }
        std::printf("%-14s %12.1f %12.1f %12.1f %12.3f%s\n", c.name, mb, mb / writeSeconds, mb / readSeconds,
                    refMbs > 0.0 ? mb / readSeconds / refMbs : 0.0, same ? "" : "   (values differ!)");
        if (c.text)
            textMb = mb;
        else
            std::remove((dir + c.file).c_str());
    }

    // Thread scaling of the text read.
    std::printf("\ntext read by threads\n%-8s %12s %9s\n", "threads", "read MB/s", "speed-up");
    OwnedMatrix back(obj, n, n);
    double oneThread = 0;
    for (int t = 1;; t = std::min(2 * t, maxThreads))
    {
        omp_set_num_threads(t);
        const double s = TimedRead(obj, "dem.asc", back);
        if (t == 1) oneThread = s;
        std::printf("%-8d %12.1f %9.2f\n", t, textMb / s, oneThread / s);
        if (t == maxThreads) break;
    }
    omp_set_num_threads(maxThreads);
    std::remove((dir + "dem.asc").c_str());
    if (ownDir) rmdir(dir.c_str());
    return 0;
}

// Splits a path into its directory (with a trailing '/') and its file name.
void SplitPath(const std::string& path, std::string& dir, std::string& name)
{
    const std::size_t slash = path.rfind('/');
    dir = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

int WriteText(const std::string& path, int n)
{
    std::string dir, name;
    SplitPath(path, dir, name);
    Bench b(dir, n, n);
    OwnedMatrix grid(b.obj, n, n);
    FillElevation(grid, n);
    b.obj.WriteGrid(name, grid.get(), true, false);
    std::printf("%s: %d x %d text grid, %.1f MB\n", path.c_str(), n, n, FileBytes(path) / 1.0e6);
    return 0;
}

int ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::string word;
    double h[6];
    for (double& v : h)
        if (!(in >> word >> v))
        {
            std::fprintf(stderr, "bench_gridio: %s has no text grid header\n", path.c_str());
            return 1;
        }
    in.close();
    std::string dir, name;
    SplitPath(path, dir, name);
    Bench b(dir, static_cast<int>(h[0]), static_cast<int>(h[1]));
    b.obj.SetGridGeometry(b.obj.Setup().ncols, b.obj.Setup().nrows, h[2], h[3], h[4], h[5]);
    OwnedMatrix grid(b.obj, b.obj.Setup().nrows, b.obj.Setup().ncols);
    double** target = grid.get();
    auto t0 = std::chrono::steady_clock::now();
    b.obj.ReadGrid(name, &target, 0, false, false, 0, false, true);
    const double s = Seconds(t0);
    std::printf("%s: %d x %d cells read in %.3f s (%.1f MB/s, %d threads)\n", path.c_str(),
                b.obj.Setup().ncols, b.obj.Setup().nrows, s, FileBytes(path) / 1.0e6 / s,
                omp_get_max_threads());
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    try
    {
        if (argc > 1 && std::strcmp(argv[1], "--write") == 0 && argc > 2)
            return WriteText(argv[2], argc > 3 ? std::atoi(argv[3]) : 4000);
        if (argc > 1 && std::strcmp(argv[1], "--read") == 0 && argc > 2) return ReadText(argv[2]);
        if (argc > 1 && argv[1][0] == '-')
        {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const int n = argc > 1 ? std::atoi(argv[1]) : 4000;
        if (argc > 2) return Throughput(n, std::string(argv[2]) + "/", false);
        char pattern[] = "/tmp/bench_gridio_XXXXXX";
        if (!mkdtemp(pattern))
        {
            std::perror("mkdtemp");
            return 1;
        }
        return Throughput(n, std::string(pattern) + "/", true);
    }
    catch (const ModelError& e)
    {
        std::fprintf(stderr, "bench_gridio: stopped with code %d\n", e.code);
        return 1;
    }
}
