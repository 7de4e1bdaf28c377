// Whole sub-steps of the surface routing on a synthetic tilted V-catchment
// (a river along the valley, a uniform input of 2 mm per step on every cell,
// the water left on the surface handed back as the soil does): time per cell
// and sub-time step and sub-time steps per step for methods 1, 5 and 6 at
// several thread counts, and method 6's level sweep set against a streaming
// pass over the same grids (the memory-bandwidth bound per cell). Beside
// each figure: the streaming bound of a whole sub-step (the bytes its passes
// read and write per cell over the triad bandwidth of the machine reference,
// bench/machine_reference.h, at the same thread count; for method 6 with the
// sweeps the run made) and the speed-up against the first thread count set
// against the reference compute loop's.
//
//   bench_surfrout [--size N] [--steps S] [--threads T1,T2,...] [--methods M1,M2,...] [--digest 1]
//
// With --digest 1 each run also prints a digest of the bits of its results
// (surface water, direct runoff, velocities and fluxes of every cell), for
// checking that a change of the code leaves them bit for bit.
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/machine_reference.h"
#include "kernel/cellloop.h"
#include "kernel/diaglog.h"
#include "kernel/flowzones.h"
#include "kernel/gridstore.h"
#include "kernel/statistic.h"
#include "lateral/surfhead.h"
#include "lateral/surfrout.h"
#include "tables/landuse.h"

namespace
{
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A grid of rows and columns 0 .. n + 1.
struct Grid
{
    std::vector<double> cells;
    std::vector<double*> ptr;
    Grid(int n, double value)
        : cells(static_cast<std::size_t>((n + 2) * (n + 2)), value), ptr(static_cast<std::size_t>(n + 2))
    {
        for (int r = 0; r < n + 2; ++r)
            ptr[static_cast<std::size_t>(r)] = &cells[static_cast<std::size_t>(r * (n + 2))];
    }
    double** get() { return ptr.data(); }
};

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::vector<int> NumberList(const char* text)
{
    std::vector<int> list;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ','))
        if (std::atoi(item.c_str()) > 0) list.push_back(std::atoi(item.c_str()));
    return list;
}

struct Options
{
    int n = 512;
    int steps = 3;
    std::vector<int> threads = {1, 2, 4, 8};
    std::vector<int> methods = {1, 5, 6};
    bool digest = false;
};

Options ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (!std::strcmp(argv[i], "--size")) o.n = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--steps")) o.steps = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--threads")) o.threads = NumberList(argv[i + 1]);
        if (!std::strcmp(argv[i], "--methods")) o.methods = NumberList(argv[i + 1]);
        if (!std::strcmp(argv[i], "--digest")) o.digest = std::atoi(argv[i + 1]) != 0;
    }
    return o;
}

// Bytes per cell and sub-step, counted from the grids the passes touch (8
// bytes a value read, 8 more a value written back, 16 a value written
// without being read: write-allocate).
//
// Methods 1 and 5: the velocity pass reads zone, elevation, head, river
// depth and width, plan curvature, storage, land use, critical shear stress
// (9 values), the direction shares (9), velocities (10) and fluxes (9) and
// writes the last three back (28) and the main velocity and flux grids (2);
// the apply pass reads the own fluxes (9; the neighbours' come from the
// caches), zone and storage, writes back the storage and writes inflow and
// outflow (2).
constexpr double kBytesVelocity = 8.0 * (9 + 28) + 8.0 * 28 + 16.0 * 2;
constexpr double kBytesApply = 8.0 * (9 + 2) + 8.0 + 16.0 * 2;
// Method 6: the conductances read zone, head, Strickler coefficient,
// elevation, river depth and width (6) and write the two face grids; the
// face velocities read zone, river depth and width, the face grids, head and
// elevation (7) and write levels 0 to 8 of the velocity and flux stacks and
// their plain grids (20); the subbasin sums read head, elevation, zone and
// river depth and width (5); the apply pass reads zone, river depth and
// width, elevation, head and direct runoff (6), writes back the last two and
// writes storage and the old level (2).
constexpr double kBytesLevelsFixed =
    (8.0 * 6 + 16.0 * 2) + (8.0 * 7 + 16.0 * 20) + 8.0 * 5 + (8.0 * 6 + 8.0 * 2 + 16.0 * 2);
// Each sweep reads zone, river depth and width, elevation, the face grids,
// head and old level (8) and writes the head back.
constexpr double kBytesPerSweep = 8.0 * 8 + 8.0;

// The synthetic catchment and the set-up a surface routing model is made from.
struct Catchment
{
    int n;
    std::string dir;
    Grid zone, z, landuse, cover, soil, surface, directflow, interflow, riverDepth, riverWidth, links;
    std::vector<GridStoreEntry> store;
    std::vector<ColumnRange> columns;
    ZoneRecord zones[2];
    int zoneIndex[2] = {0, 1};
    std::vector<landuse_entry> landuseTable;
    std::vector<StatisticsRecord> records;
    std::ostringstream screen;
    DiagnosticsLog log;
    CommonSetup setup;
    RunoffArray qbb;
    std::vector<double> kelsq;

    // a V-shaped valley falling southward, the river along its axis, 10 m cells
    Catchment(int size, const std::string& directory)
        : n(size),
          dir(directory),
          zone(n, 1.0),
          z(n, 0.0),
          landuse(n, 1.0),
          cover(n, 0.5),
          soil(n, 1.0),
          surface(n, 0.0),
          directflow(n, 0.0),
          interflow(n, 0.0),
          riverDepth(n, -9999.0),
          riverWidth(n, -9999.0),
          links(n, 0.0),
          store(kGridStoreSize),
          columns(static_cast<std::size_t>(n) + 2, ColumnRange{1, n}),
          records(200),
          log(dir + "diag.xml", 0, screen),
          kelsq(2, 0.0)
    {
        const int axis = (n + 1) / 2;
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
            {
                z.get()[r][c] = 500.0 - 0.02 * 10.0 * r + 0.08 * 10.0 * std::abs(c - axis);
                if (c == axis) riverDepth.get()[r][c] = riverWidth.get()[r][c] = 1.0;
            }
        int next = 1;
        for (auto [label, g] : {std::pair<const char*, Grid*>{"zone_grid", &zone},
                                {"[elevation_model]", &z},
                                {"landuse1", &landuse},
                                {"vegetation_coverage_degree1", &cover},
                                {"soil_types", &soil},
                                {"SurfStorSiltingUp", &surface},
                                {"directflow", &directflow},
                                {"interflow", &interflow},
                                {"river_depth", &riverDepth},
                                {"river_width", &riverWidth},
                                {"river_links", &links}})
        {
            GridStoreEntry& e = store[static_cast<std::size_t>(next++)];
            e.shortName = e.fileName = label;
            e.data = g->get();
        }
        zones[0].f(3) = zones[1].f(3) = 1;
        zones[1].f(4) = 1;
        landuseTable.emplace_back(0);
        landuseTable.emplace_back(1);
        MakeSetup();
        qbb.Allocate(0, 1);
    }

    void MakeSetup()
    {
        setup.log = &log;
        setup.controlFile = dir + "control.txt";
        setup.cellsize = 10;
        setup.ncols = setup.nrows = n;
        setup.firstRow = 1;
        setup.lastRow = n;
        setup.nodata = -9999.0;
        setup.outputDirectory = setup.inputDirectory = dir;
        setup.progressInterval = 0;
        setup.activeColumns = columns.data();
        setup.gridStore = store.data();
        setup.zoneTable = zones;
        setup.zoneIndexByCode = zoneIndex;
        setup.numZones = 1;
        setup.maxZoneCode = 1;
        setup.landuseTable = landuseTable.data();
        setup.statisticsRecords = records.data();
        setup.end = StepDate{24, 31, 12, 2005};
    }

    // A model of the method on the dry catchment; null (with the message) when the set-up fails.
    std::unique_ptr<surfaceroutingclass> MakeModel(int method)
    {
        std::ofstream(setup.controlFile) << "[SurfaceRoutingModel]\n1\n60\n"
                                         << method
                                         << "\nq 0\nq 0\nq 0\nq 0\nv.stk\n0\nf.stk\n0\n0.001\n20\n0.0001\n"
                                            "30\n1\n600\n0.002\n1\n0\n";
        int error = 0;
        auto m = std::make_unique<surfaceroutingclass>(&error, setup, "SurfaceRoutingModel", 1);
        m->InitTracers(&error, 0, nullptr, records.data(), 200);
        if (error != 0)
        {
            std::fprintf(stderr, "set-up failed with code %d:\n%s\n", error, screen.str().c_str());
            return nullptr;
        }
        m->SetQBb(SubbasinRunoffView(qbb.Rows(), 0, 0, nullptr));
        m->SetRecessionConstants(RecessionConstantsView{kelsq.data(), kelsq.data()});
        for (double& v : surface.cells) v = 0.0;
        return m;
    }

    // Step k: 2 mm on every cell besides the water left on the surface.
    void Step(surfaceroutingclass& m, int k)
    {
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) directflow.get()[r][c] = 2.0 + surface.get()[r][c];
        m.BeginStep(StepDate{k % 24 + 1, 1 + k / 24, 6, 2005});
        m.RunStep(StepDate{k % 24 + 1, 1 + k / 24, 6, 2005});
        m.SubbasinRunoff(StepDate{k % 24 + 1, 1 + k / 24, 6, 2005});
    }
};

// The timed steps of one model.
struct Timing
{
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    long subTimeSteps = 0;
    long sweeps = 0;
    double passSeconds[SurfaceRoutingState::kPassCount] = {};
    double NsPerCellAndSubTimeStep(double cells, double s) const
    {
        return s / (cells * static_cast<double>(subTimeSteps)) * 1e9;
    }
};

Timing TimeSteps(Catchment& area, surfaceroutingclass& m, int steps)
{
    area.Step(m, 0);  // warm-up: the surface gets wet
    Timing t;
    const SurfaceRoutingState& s = m.View();
    for (int i = 0; i < SurfaceRoutingState::kPassCount; ++i) t.passSeconds[i] = -s.passSeconds[i];
    t.sweeps = -s.levelSweeps;
    for (int k = 1; k <= steps; ++k)
    {
        const double cpu = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        area.Step(m, k);
        t.seconds += Seconds(start);
        t.cpuSeconds += ProcessCpuSeconds() - cpu;
        t.subTimeSteps += s.subTimeStepCount;
    }
    for (int i = 0; i < SurfaceRoutingState::kPassCount; ++i) t.passSeconds[i] += s.passSeconds[i];
    t.sweeps += s.levelSweeps;
    return t;
}

// FNV-1a over the bits of the results.
std::uint64_t Digest(Catchment& area, const SurfaceRoutingState& s)
{
    std::uint64_t h = 1469598103934665603ull;
    const auto add = [&](double v)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 8; ++b) h = (h ^ ((bits >> (8 * b)) & 0xffu)) * 1099511628211ull;
    };
    for (int r = 1; r <= area.n; ++r)
        for (int c = 1; c <= area.n; ++c)
        {
            add(area.surface.get()[r][c]);
            add(area.directflow.get()[r][c]);
            for (int k = 0; k <= 9; ++k) add(s.velocity.levels[r][c][k]);
            for (int k = 0; k <= 8; ++k) add(s.fluxes.levels[r][c][k]);
        }
    return h;
}

void PrintPasses(const Timing& t, double cells)
{
    static const char* const names[SurfaceRoutingState::kPassCount] = {
        "prepare", "velocity", "stable step", "levels", "level sums", "apply", "end of call"};
    std::printf("    per pass:");
    for (int i = 0; i < SurfaceRoutingState::kPassCount; ++i)
    {
        const double passNs = t.NsPerCellAndSubTimeStep(cells, t.passSeconds[i]);
        if (passNs > 0.0) std::printf(" %s %.2f", names[i], passNs);
    }
    std::printf("\n");
}

// Method 6's level sweep alone, and a stream over the grids it touches.
void ProbeLevelSweep(Catchment& area, const SurfaceRoutingState& s)
{
    const int n = area.n;
    const double cells = static_cast<double>(n) * n;
    surfflow::HeadGrids g;
    g.nrows = g.ncols = n;
    g.zone = area.zone.get();
    g.cellSize = 10;
    g.elevation = area.z.get();
    g.head = s.head.data;
    g.headOld = s.headOld.data;
    g.manning = s.manning.data;
    g.roughnessX = s.roughnessX.data;
    g.roughnessY = s.roughnessY.data;
    g.riverDepth = area.riverDepth.get();
    g.riverWidth = area.riverWidth.get();
    surfflow::HeadDump dump;
    CellDomain domain;
    domain.firstRow = 1;
    domain.lastRow = n;
    domain.ncols = n;
    domain.zone = area.zone.get();
    CellLoop loop(domain);
    const int sweeps = 20;
    auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= sweeps; ++i) surfflow::HeadIteration(g, loop, i, 60.0, dump, area.log);
    const double sweep = Seconds(start) / sweeps / cells * 1e9;
    // eight grids read, one written, as in the sweep
    double** in[8] = {area.zone.get(),   area.z.get(),      area.riverDepth.get(), area.riverWidth.get(),
                      s.roughnessX.data, s.roughnessY.data, s.headOld.data,        s.manning.data};
    std::vector<double> out(static_cast<std::size_t>(n + 2) * (n + 2), 0.0);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < sweeps; ++i)
    {
#pragma omp parallel for schedule(static)
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
            {
                double sum = 0.0;
                for (double** a : in) sum += a[r][c];
                out[static_cast<std::size_t>(r * (n + 2) + c)] = sum;
            }
    }
    const double stream = Seconds(start) / sweeps / cells * 1e9;
    std::printf(
        "    level sweep %8.2f ns/cell, stream over its 9 grids %8.2f ns/cell: %.2f x the bandwidth bound\n",
        sweep, stream, sweep / stream);
}

// One method at one thread count: the figures, the profile per pass and the
// bound. Returns the ns per cell and sub-time step, or a negative number
// when the model cannot be made.
double RunMethod(Catchment& area, const Options& o, int method, int threads, const benchref::Reference& ref,
                 const benchref::Reference& ref1, double firstNs)
{
    omp_set_num_threads(threads);
    std::unique_ptr<surfaceroutingclass> m = area.MakeModel(method);
    if (!m) return -1.0;
    const double cells = static_cast<double>(area.n) * area.n;
    const Timing t = TimeSteps(area, *m, o.steps);
    const double ns = t.NsPerCellAndSubTimeStep(cells, t.seconds);
    const double perStep = static_cast<double>(t.subTimeSteps) / o.steps;
    std::printf(
        "  method %d, %d threads: %8.2f ns per cell and sub-time step, %6.1f sub-time steps per step, %8.1f "
        "ms per step\n",
        method, threads, ns, perStep, t.seconds / o.steps * 1e3);
    // the processor time of all threads: on a busy machine the wall time
    // includes the waits for a free core, this the work done
    std::printf("    processor time %8.2f ns per cell and sub-time step (all threads)\n",
                t.NsPerCellAndSubTimeStep(cells, t.cpuSeconds));
    if (o.digest)
        std::printf("    digest %016llx\n", static_cast<unsigned long long>(Digest(area, m->View())));
    PrintPasses(t, cells);
    double bytes = kBytesVelocity + kBytesApply;
    if (method == 6)
    {
        const double sweeps = static_cast<double>(t.sweeps) / static_cast<double>(t.subTimeSteps);
        bytes = kBytesLevelsFixed + sweeps * kBytesPerSweep;
        std::printf("    %.2f level sweeps per sub-time step, %.0f bytes per cell and sub-time step\n",
                    sweeps, bytes);
    }
    const double bound = benchref::StreamSeconds(ref, bytes) * 1e9;
    const double machine = ref1.computeSeconds / ref.computeSeconds;
    const double speedUp = ns > 0.0 ? (firstNs > 0.0 ? firstNs : ns) / ns : 0.0;
    std::printf(
        "    streaming bound %8.2f ns per cell and sub-time step (%.1f x the bound); speed-up %.2f, compute "
        "loop %.2f, ratio %.2f\n",
        bound, bound > 0.0 ? ns / bound : 0.0, speedUp, machine, speedUp / machine);
    if (method == 6) ProbeLevelSweep(area, m->View());
    m->FinishRun(false);
    return ns;
}
}  // namespace

int main(int argc, char** argv)
{
    const Options o = ParseOptions(argc, argv);
    char pattern[] = "/tmp/bench_surfrout_XXXXXX";
    if (!mkdtemp(pattern))
    {
        std::perror("mkdtemp");
        return 1;
    }
    int status = 0;
    {
        Catchment area(o.n, std::string(pattern) + "/");
        std::printf("surface routing on a %d x %d V-catchment, hourly steps, 2 mm per step\n", o.n, o.n);
        std::vector<benchref::Reference> refs;
        std::printf("machine reference (best of 3):\n%8s %12s %9s %12s %9s %12s\n", "threads", "compute s",
                    "speed-up", "math s", "speed-up", "triad GB/s");
        for (int t : o.threads)
        {
            refs.push_back(benchref::Measure(t));
            std::printf("%8d %12.4f %9.2f %12.4f %9.2f %12.2f\n", t, refs.back().computeSeconds,
                        refs.front().computeSeconds / refs.back().computeSeconds, refs.back().mathSeconds,
                        refs.front().mathSeconds / refs.back().mathSeconds, refs.back().triadGBs);
        }
        std::printf(
            "methods 1 and 5: %.0f bytes per cell and sub-step (velocity pass %.0f, apply pass %.0f)\n",
            kBytesVelocity + kBytesApply, kBytesVelocity, kBytesApply);
        std::printf("method 6: %.0f bytes per cell and sub-step and %.0f per level sweep\n",
                    kBytesLevelsFixed, kBytesPerSweep);
        for (int method : o.methods)
        {
            double firstNs = 0.0;
            for (std::size_t ti = 0; ti < o.threads.size() && status == 0; ++ti)
            {
                const double ns = RunMethod(area, o, method, o.threads[ti], refs[ti], refs.front(), firstNs);
                if (ns < 0.0) status = 1;
                if (ti == 0) firstNs = ns;
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return status;
}
