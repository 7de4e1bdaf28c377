// Throughput of grid input and output: writes and reads a 4000 x 4000 grid as
// text, binary double and binary float and prints MB/s for each (reads come
// from the page cache, as the file was just written).
//
// Usage: bench_gridio [size] [directory]   (default 4000 and a fresh temporary directory)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/modelobj.h"

namespace
{
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long long FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<long long>(in.tellg());
}
}  // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 4000;
    std::string dir;
    if (argc > 2)
    {
        dir = std::string(argv[2]) + "/";
    }
    else
    {
        char pattern[] = "/tmp/bench_gridio_XXXXXX";
        if (!mkdtemp(pattern))
        {
            std::perror("mkdtemp");
            return 1;
        }
        dir = std::string(pattern) + "/";
    }

    std::ostringstream screen;
    DiagnosticsLog log(dir + "diag.xml", 4, screen);
    modelobject obj(&log, "", 0, true, true, dir, dir, nullptr, nullptr, nullptr, 0, nullptr);
    obj.moduleName = "bench";
    obj.ncols = n;
    obj.nrows = n;
    obj.lastRow = n;
    obj.xllcorner = 3456789.5;
    obj.yllcorner = 5312525;
    obj.cellsize = 25;
    obj.nodata = -9999;

    // An elevation model: smooth hills between about 300 and 2700 m with
    // centimetre detail, a nodata border around the catchment.
    OwnedMatrix grid(obj, n, n);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
            grid[r][c] = (r < 20 || c < 20)
                             ? -9999.0
                             : std::round(150000.0 + 120000.0 * std::sin(r * 0.0031) * std::cos(c * 0.0027) +
                                          (r * 7 + c * 13) % 100) /
                                   100.0;

    struct Case
    {
        const char* name;
        const char* file;
        bool text, dbl;
    } cases[] = {{"text", "dem.asc", true, false},
                 {"binary double", "dem.dbl", false, true},
                 {"binary float", "dem.flt", false, false}};

    std::printf("grid %d x %d (%lld cells)\n", n, n, static_cast<long long>(n) * n);
    std::printf("%-14s %12s %12s %12s\n", "format", "file MB", "write MB/s", "read MB/s");
    for (const Case& c : cases)
    {
        auto t0 = std::chrono::steady_clock::now();
        obj.WriteGrid(c.file, grid.get(), c.text, c.dbl);
        const double writeSeconds = Seconds(t0);
        const double mb = FileBytes(dir + c.file) / 1.0e6;

        // best of three reads into the same matrix (the page cache holds the file)
        double readSeconds = 1e30;
        OwnedMatrix back(obj, n, n);
        for (int rep = 0; rep < 3; ++rep)
        {
            double** target = back.get();
            auto t1 = std::chrono::steady_clock::now();
            obj.ReadGrid(c.file, &target, 0, false, false, 0, false, true);
            readSeconds = std::min(readSeconds, Seconds(t1));
        }
        bool same = true;
        for (int r = 1; r <= n && same; ++r)
            for (int cc = 1; cc <= n; ++cc)
                if (std::fabs(back[r][cc] - grid[r][cc]) > 1e-3 * std::fabs(grid[r][cc]))
                {
                    same = false;
                    break;
                }
        std::printf("%-14s %12.1f %12.1f %12.1f%s\n", c.name, mb, mb / writeSeconds, mb / readSeconds,
                    same ? "" : "   (values differ!)");
        std::remove((dir + c.file).c_str());
    }
    log.Close();
    std::remove((dir + "diag.xml").c_str());
    if (argc <= 2) rmdir(dir.c_str());
    return 0;
}
