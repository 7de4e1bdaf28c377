// Surface-flow kernels on a synthetic hillslope: flow directions, directional
// fluxes (methods 1 and 5) and the flow resistance of plain soil, residue and
// plant stems. Prints the time per cell and per cell and direction, the work
// per cell (pow calls, velocity, wake-length and backwater iterations) and the
// thread scaling of the flux pass.
//
//   bench_surfflux [--size N] [--reps R] [--threads T1,T2,...]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lateral/surfflux.h"

using namespace surfflow;

namespace
{
// Owns one padded matrix of (n + 2) x (n + 2) doubles per quantity, plus a table of row pointers
// into it, so cells are addressed as [row][col] from 1 to n with a border at 0 and n + 1. The row
// pointers refer to this object's own buffers: a copied Catchment would still point into the
// source's, and resizing a vector would leave them dangling.
struct Catchment
{
    int n = 0;
    std::vector<double> zone, elevation, head;
    std::vector<double*> zoneRows, elevationRows, headRows;

    explicit Catchment(int size) : n(size)
    {
        const std::size_t cells = static_cast<std::size_t>((n + 2) * (n + 2));
        zone.assign(cells, 1.0);
        elevation.assign(cells, 0.0);
        head.assign(cells, 0.0);
        // Row pointers can be taken only after the assigns above have fixed the buffers. The
        // border rows get one too, so indices 0 and n + 1 stay addressable.
        for (int r = 0; r < n + 2; ++r)
        {
            zoneRows.push_back(&zone[static_cast<std::size_t>(r * (n + 2))]);
            elevationRows.push_back(&elevation[static_cast<std::size_t>(r * (n + 2))]);
            headRows.push_back(&head[static_cast<std::size_t>(r * (n + 2))]);
        }
        // a valley draining south with undulating side slopes, 10 m cells
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
            {
                // Distance in metres from the valley axis at column n / 2: with n = 256, column
                // 128 gives 0 and column 1 gives -1270.
                const double x = (c - n / 2.0) * 10.0;
                const double y = r * 10.0;
                // The valley floor drops 0.3 m per row and the sides rise 0.8 m per column, before
                // the sine and cosine undulations. The border keeps elevation 0.
                elevationRows[r][c] = 500.0 - 0.03 * y + 0.08 * std::fabs(x) + 1.5 * std::sin(0.05 * x) +
                                      0.8 * std::cos(0.07 * y + 0.02 * x);
                // The sine is rescaled to 0..1, so heads stay between 0.002 and 0.032 and no inner
                // cell is dry.
                headRows[r][c] = 0.002 + 0.03 * (0.5 + 0.5 * std::sin(0.11 * r + 0.13 * c));
            }
    }
    // The view borrows the row tables and copies no cell data, so the catchment must outlive it.
    SurfaceGridView View()
    {
        SurfaceGridView v;
        v.nrows = v.ncols = n;
        v.zone = zoneRows.data();
        v.elevation = elevationRows.data();
        v.head = headRows.data();
        return v;
    }
};

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Entries that atoi turns into zero or less are dropped silently: "1,,x,4" gives {1, 4}. A list
// with no usable entry comes back empty, which ParseOptions rejects.
std::vector<int> ParseThreads(const char* text)
{
    std::vector<int> out;
    std::string s(text);
    std::size_t pos = 0;
    while (pos < s.size())
    {
        std::size_t comma = s.find(',', pos);
        // The last entry has no comma after it; taking the end of the text instead makes pos pass
        // the size below and ends the loop.
        if (comma == std::string::npos) comma = s.size();
        const int t = std::atoi(s.substr(pos, comma - pos).c_str());
        if (t > 0) out.push_back(t);
        pos = comma + 1;
    }
    return out;
}
struct Options
{
    int size = 256;
    int reps = 5;
    std::vector<int> threads = {1, 2, 4};
};

// Options of the command line; false (after the message) on bad usage.
bool ParseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        // Requiring a following argument sends an option without its value to the usage message
        // instead of reading past argv.
        if (!std::strcmp(argv[i], "--size") && i + 1 < argc)
            o.size = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc)
            o.reps = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            o.threads = ParseThreads(argv[++i]);
        else
        {
            std::fprintf(stderr, "usage: bench_surfflux [--size N] [--reps R] [--threads T1,T2,...]\n");
            return false;
        }
    }
    // Text that is not a number becomes 0 in atoi, so "--size abc" is caught here.
    if (o.size < 3 || o.reps < 1 || o.threads.empty())
    {
        std::fprintf(stderr, "bench_surfflux: size >= 3, reps >= 1 and at least one thread count\n");
        return false;
    }
    return true;
}

// The method is not set here; main sets it before each pass.
SurfaceFlowSettings BenchSettings()
{
    SurfaceFlowSettings settings;
    settings.cellSize = 10.0;
    settings.maxErrorVelocity = 0.001;
    settings.maxIterVelocity = 20;
    settings.maxErrorANL = 0.001;
    settings.maxIterANL = 20;
    settings.minSubTimeStep = 1.0;
    settings.maxSubTimeStep = 60.0;
    settings.minFlowDepthCrops = 0.001;
    settings.concentrationFactor = 1.5;
    return settings;
}

struct LandUseCase
{
    const char* name;
    SurfaceLandUse lu;
};

// Bare soil, crop residue and plant stems.
std::vector<LandUseCase> LandUseCases()
{
    SurfaceLandUse plain;
    // main recognises the plain case by this value 3 when it picks the land use for method 5.
    plain.cultivation = 3;
    SurfaceLandUse residue;
    residue.cultivation = 1;
    residue.residueCover = 0.4;
    SurfaceLandUse stems;
    stems.cultivation = 2;
    stems.stemDiameter = 0.006;
    stems.cropDistX = 0.15;
    stems.cropDistY = 0.3;
    return {{"plain", plain}, {"residue", residue}, {"stems", stems}};
}

// The windows, direction weights, kinds and fluxes of every cell.
struct FlowArrays
{
    // One slot per cell, row by row. The flows keep pointers into weights, so that vector must not
    // be resized once a flux pass has begun.
    explicit FlowArrays(long cells)
        : windows(static_cast<std::size_t>(cells)),
          weights(static_cast<std::size_t>(cells)),
          kinds(static_cast<std::size_t>(cells)),
          flows(static_cast<std::size_t>(cells))
    {
    }
    std::vector<CellWindow> windows;
    std::vector<DirectionWeights> weights;
    std::vector<int> kinds;
    std::vector<CellFlow> flows;
};

// The flow directions once (they feed the fluxes), timed with the first thread count.
void TimeDirections(const Options& o, const SurfaceGridView& view, const SurfaceFlowSettings& settings,
                    FlowArrays& a)
{
    const int size = o.size;
    const long cells = static_cast<long>(size) * size;
    omp_set_num_threads(o.threads.front());
    const auto d0 = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= size; ++r)
        for (int c = 1; c <= size; ++c)
        {
            // Row-major slot from 1-based coordinates: with size 256, row 2 and column 1 give 256.
            // Each iteration writes only its own slot, so the threads need no locking.
            const std::size_t i = static_cast<std::size_t>((r - 1) * size + c - 1);
            FillWindow(view, r, c, a.windows[i]);
            const SlopeAspectResult sa = SlopeAspect(settings, a.windows[i]);
            a.kinds[i] = sa.kind;
            FlowDirectionWeights(settings, a.windows[i], 0.0, 0, sa.slope, sa.aspect, 10.0, a.kinds[i],
                                 a.weights[i]);
        }
    const auto d1 = std::chrono::steady_clock::now();
    std::printf("%-8d %-8s %7d %12.1f %14s\n", settings.method, "(dirs)", o.threads.front(),
                Seconds(d0, d1) * 1e9 / cells, "-");
}

// The directional fluxes of one land use: the work per cell on one thread
// with counters, then the fastest of the repetitions per thread count.
void TimeFluxes(const Options& o, const SurfaceFlowSettings& settings, const LandUseCase& lu, FlowArrays& a)
{
    const int size = o.size;
    const long cells = static_cast<long>(size) * size;
    // A single set of counters is shared by all cells, so the counting pass stays serial and the
    // timed passes below run without it.
    FlowWorkCounters work;
    for (long i = 0; i < cells; ++i)
    {
        CellFlow& f = a.flows[static_cast<std::size_t>(i)];
        // Clears what the previous land use or method left, then attaches the weights. The timed
        // loops do not repeat this and rely on the pointer set here.
        f = CellFlow{};
        f.weights = &a.weights[static_cast<std::size_t>(i)];
        // Inverse of the slot formula: with size 256, i = 300 gives row 2, column 45.
        const int r = static_cast<int>(i / size) + 1, c = static_cast<int>(i % size) + 1;
        DirectionalFlux(settings, a.windows[static_cast<std::size_t>(i)], lu.lu, r, c, 0, 0,
                        a.kinds[static_cast<std::size_t>(i)], f, nullptr, &work);
    }
    double single = 0.0;
    for (int t : o.threads)
    {
        omp_set_num_threads(t);
        double best = 1e30;
        for (int rep = 0; rep < o.reps; ++rep)
        {
            const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(runtime)
            // The schedule is taken from the OpenMP runtime, so OMP_SCHEDULE can change it without
            // a rebuild.
            for (int r = 1; r <= size; ++r)
                for (int c = 1; c <= size; ++c)
                {
                    const std::size_t i = static_cast<std::size_t>((r - 1) * size + c - 1);
                    DirectionalFlux(settings, a.windows[i], lu.lu, r, c, 0, 0, a.kinds[i], a.flows[i]);
                }
            const auto t1 = std::chrono::steady_clock::now();
            best = std::min(best, Seconds(t0, t1));
        }
        // Speed-up is relative to the first count in the list, not necessarily one thread: with
        // "2,4" the second line compares 4 threads with 2.
        if (t == o.threads.front()) single = best;
        // The work columns repeat on every thread line because they were counted once. Dividing by
        // 8 directions turns 80 ns per cell into 10.
        std::printf("%-8d %-8s %7d %12.1f %14.1f %10.2f %10.1f %10.2f %10.2f %10.2f\n", settings.method,
                    lu.name, t, best * 1e9 / cells, best * 1e9 / (cells * 8.0), single / best,
                    static_cast<double>(work.powCalls) / cells,
                    static_cast<double>(work.velocityIterations) / cells,
                    static_cast<double>(work.wakeIterations) / cells,
                    static_cast<double>(work.backwaterIterations) / cells);
    }
}

// FlowResistance alone over a spread of velocities and radii.
void TimeResistance(const SurfaceFlowSettings& settings, const std::vector<LandUseCase>& landUses)
{
    std::printf("\n%-10s %12s %10s %10s %10s\n", "resistance", "ns/call", "pow/call", "wake.it", "backw.it");
    const int calls = 200000;
    for (const LandUseCase& lu : landUses)
    {
        FlowWorkCounters work;
        double sink = 0.0;
        for (int i = 0; i < calls; ++i)
        {
            // 97 and 89 share no factor, so a velocity and radius pair recurs only after 8633
            // calls.
            const double v = 0.01 + 0.3 * (i % 97) / 97.0;
            const double R = 0.001 + 0.05 * (i % 89) / 89.0;
            sink += FlowResistance(settings, lu.lu, v, R, lu.lu.residueCover, 0.2, &work);
        }
        const auto t0 = std::chrono::steady_clock::now();
        // Same inputs as the counted loop but without counters, so the time excludes the counting
        // while the counts still describe these calls. Printing the sum, which covers both loops,
        // keeps the calls from being optimised away.
        for (int i = 0; i < calls; ++i)
        {
            const double v = 0.01 + 0.3 * (i % 97) / 97.0;
            const double R = 0.001 + 0.05 * (i % 89) / 89.0;
            sink += FlowResistance(settings, lu.lu, v, R, lu.lu.residueCover, 0.2);
        }
        const auto t1 = std::chrono::steady_clock::now();
        std::printf("%-10s %12.1f %10.2f %10.2f %10.2f   (checksum %.3g)\n", lu.name,
                    Seconds(t0, t1) * 1e9 / calls, static_cast<double>(work.powCalls) / calls,
                    static_cast<double>(work.wakeIterations) / calls,
                    static_cast<double>(work.backwaterIterations) / calls, sink);
    }
}
}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseOptions(argc, argv, o)) return 2;
    Catchment catchment(o.size);
    const SurfaceGridView view = catchment.View();
    SurfaceFlowSettings settings = BenchSettings();
    FlowArrays arrays(static_cast<long>(o.size) * o.size);

    std::printf("surface-flow kernels, %d x %d cells of 10 m, %d repetitions\n\n", o.size, o.size, o.reps);
    std::printf("%-8s %-8s %7s %12s %14s %10s %10s %10s %10s %10s\n", "method", "land use", "threads",
                "ns/cell", "ns/cell/dir", "speed-up", "pow/cell", "vel.it", "wake.it", "backw.it");

    const std::vector<LandUseCase> landUses = LandUseCases();
    for (int method : {1, 5})
    {
        settings.method = method;
        // Must precede the fluxes: it fills the windows, kinds and weights they read, and the
        // weights are recomputed for each method.
        TimeDirections(o, view, settings, arrays);
        for (const LandUseCase& lu : landUses)
        {
            if (method == 5 && lu.lu.cultivation != 3) continue;  // method 5 has no resistance
            TimeFluxes(o, settings, lu, arrays);
        }
    }
    TimeResistance(settings, landUses);
    return 0;
}
