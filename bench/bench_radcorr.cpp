// Cost of the radiation correction on a large elevation model: the shadow
// walks of one sun position (control thread), and whole steps of the module
// (hourly steps of one sub-interval and daily steps of 24 sub-intervals) at
// 1 thread and at the OpenMP maximum. Prints nanoseconds per cell.
//
// Usage: bench_radcorr [size] [threads]   (default 1000 and omp_get_max_threads())
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/gridstore.h"
#include "meteo/expokorr.h"

namespace
{
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A grid of rows 1 .. n, columns 0 .. n.
struct Grid
{
    std::vector<std::vector<double>> rows;
    std::vector<double*> ptr;
    Grid(int n, double value) : rows(n + 1, std::vector<double>(n + 1, value)), ptr(n + 1)
    {
        for (int r = 0; r <= n; ++r) ptr[r] = rows[r].data();
    }
    double** get() { return ptr.data(); }
};
}  // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int maxThreads = argc > 2 ? std::atoi(argv[2]) : omp_get_max_threads();
    char pattern[] = "/tmp/bench_radcorr_XXXXXX";
    if (!mkdtemp(pattern))
    {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = std::string(pattern) + "/";

    // Hills of 600 m amplitude with a 3 km wavelength over 100 m cells, slope
    // and aspect of a rough estimate, a temperature and a sunshine grid.
    Grid zone(n, 1.0), z(n, 0.0), slope(n, 0.0), aspect(n, 0.0), temperature(n, 5.0), sunshine(n, 0.6);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
        {
            z.get()[r][c] = 1000 + 300 * std::sin(r * 0.21) + 300 * std::cos(c * 0.17);
            slope.get()[r][c] = std::fabs(30 * std::cos(r * 0.21) * std::sin(c * 0.17));
            aspect.get()[r][c] = std::fmod(37.0 * r + 11.0 * c, 360.0);
        }
    std::vector<GridStoreEntry> store(kGridStoreSize);
    const auto put = [&](int i, const char* label, Grid& g)
    {
        store[i].shortName = label;
        store[i].data = g.get();
    };
    put(1, "zone_grid", zone);
    put(2, "[elevation_model]", z);
    put(3, "slope_angle", slope);
    put(4, "slope_aspect", aspect);
    put(5, "temperature", temperature);
    put(6, "sunshine_duration", sunshine);
    std::vector<ColumnRange> columns(n + 1, ColumnRange{1, n});
    ZoneRecord zones[2];
    int zoneIndex[2] = {0, 1};

    std::ostringstream screen;
    DiagnosticsLog log(dir + "diag.xml", 0, screen);
    CommonSetup setup;
    setup.log = &log;
    setup.controlFile = dir + "control.txt";
    setup.cellsize = 100;
    setup.ncols = n;
    setup.nrows = n;
    setup.firstRow = 1;
    setup.lastRow = n;
    setup.outputDirectory = dir;
    setup.inputDirectory = dir;
    setup.latitude = 47;
    setup.longitude = 10;
    setup.referenceMeridian = 15;
    setup.progressInterval = 0;
    setup.activeColumns = columns.data();
    setup.gridStore = store.data();
    setup.zoneTable = zones;
    setup.zoneIndexByCode = zoneIndex;
    setup.numZones = 1;
    setup.maxZoneCode = 1;
    setup.end = StepDate{24, 31, 12, 2005};

    const double cells = static_cast<double>(n) * n;
    std::printf("radiation correction on %d x %d cells\n", n, n);

    // The shadow walks of one sun position, 15 degrees high in the south-east.
    {
        Grid shadow(n, 0.0);
        const radcorr::Terrain terrain{z.get(), zone.get(), n, n, 100.0, -9999.0};
        const int repeats = 5;
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < repeats; ++k)
            radcorr::CastShadows(terrain, 2.3 + 0.1 * k, 15.0 / 180 * solar::kPi, shadow.get());
        std::printf("  shadow walks, one sun position (control thread): %8.2f ns/cell\n",
                    Seconds(start) / repeats / cells * 1e9);
    }

    struct Case
    {
        const char* name;
        int minutes, splittings, hour, steps;
    };
    const Case cases[] = {{"hourly step at noon, 1 sub-interval, shading", 60, 1, 12, 5},
                          {"daily step, 24 sub-intervals, shading", 1440, 24, 24, 1}};
    for (const Case& c : cases)
    {
        for (int threads : {1, maxThreads})
        {
            omp_set_num_threads(threads);
            std::ofstream(setup.controlFile) << "[radiation_correction]\n1\n"
                                             << c.minutes << "\n2\ntk.asc\n0\n1.0\n"
                                             << "ex.asc\n0\nsh.asc\n0\n1\n"
                                             << c.splittings << "\n";
            int error = 0;
            auto module = std::make_unique<expokorrklasse>(&error, setup);
            module->RunStep(StepDate{c.hour, 21, 3, 2005});  // warm-up
            const auto start = std::chrono::steady_clock::now();
            for (int k = 0; k < c.steps; ++k) module->RunStep(StepDate{c.hour, 21 + k, 3, 2005});
            std::printf("  %-46s %2d threads: %8.2f ns/cell per step\n", c.name, threads,
                        Seconds(start) / c.steps / cells * 1e9);
            module->Release();
        }
    }
    std::remove((dir + "control.txt").c_str());
    std::remove((dir + "diag.xml").c_str());
    rmdir(dir.c_str());
    return 0;
}
