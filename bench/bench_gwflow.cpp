// Groundwater solvers on one synthetic aquifer layer: the line solver (one
// pass per sub-step), over-relaxation (a fixed number of sweeps per
// sub-step) and the interface transmissivities, each timed apart. Prints ns
// per cell and pass (per sweep for over-relaxation) at each thread count,
// the over-relaxation sweeps also inside one running team per sub-step (the
// way the module runs them: the threads started once, a barrier between two
// colours; the heads must equal those of a region per colour bit for bit),
// the bytes each pass reads and writes per cell, and two limits measured on
// the same machine: the memory-bandwidth bound per cell (those bytes over
// the bandwidth of a triad on arrays far larger than the caches) and a bare
// Thomas solve on rows of the same length. Then each solver's speed-up
// against the first thread count beside that of the compute loop of the
// machine reference (bench/machine_reference.h), and their ratio.
//
//   bench_gwflow [--size N] [--steps S] [--sweeps W] [--threads T1,T2,...]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/machine_reference.h"
#include "kernel/cellloop.h"
#include "kernel/lateralloop.h"
#include "lateral/gwsolver.h"
#include "lateral/gwtransmissivity.h"

namespace
{
constexpr double kNodata = -9999.0;

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// A 1-based grid with a border of one cell.
struct Grid
{
    std::vector<double> data;
    std::vector<double*> rows;
    Grid(int n, double value) : data(static_cast<std::size_t>(n + 2) * (n + 2), value), rows(n + 2)
    {
        for (int r = 0; r < n + 2; ++r) rows[r] = data.data() + static_cast<std::size_t>(r) * (n + 2);
    }
    double** get() { return rows.data(); }
};

// One layer of n x n cells of 100 m: a valley aquifer drained by fixed heads
// on its west edge, a little fixed inflow, heads below the layer top.
struct Layer
{
    int n;
    Grid head, oldHead, oldOld, iter, tx, ty, storage, top, thickness, kx, ky, fixedHead, fixedFlux, leakage,
        zone;
    explicit Layer(int size)
        : n(size),
          head(size, 0.0),
          oldHead(size, 0.0),
          oldOld(size, 0.0),
          iter(size, 0.0),
          tx(size, 0.0),
          ty(size, 0.0),
          storage(size, 0.1),
          top(size, 0.0),
          thickness(size, 20.0),
          kx(size, 0.0),
          ky(size, 0.0),
          fixedHead(size, kNodata),
          fixedFlux(size, kNodata),
          leakage(size, 0.0),
          zone(size, 1.0)
    {
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
            {
                top.rows[r][c] = 520.0 + 0.01 * c;
                head.rows[r][c] = 505.0 + 0.008 * c + 2.0 * std::sin(0.01 * r);
                kx.rows[r][c] = ky.rows[r][c] = 1e-4 * (1.0 + 0.5 * std::sin(0.03 * r + 0.02 * c));
                if ((r * 31 + c) % 97 == 0) fixedFlux.rows[r][c] = 2e-8;
            }
        for (int r = 1; r <= n; ++r) fixedHead.rows[r][1] = 500.0;
    }
    void StartSubStep()
    {
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) oldHead.rows[r][c] = iter.rows[r][c] = head.rows[r][c];
    }
    CellDomain Domain()
    {
        CellDomain d;
        d.firstRow = 1;
        d.lastRow = n;
        d.ncols = n;
        d.nodata = kNodata;
        d.zone = zone.get();
        return d;
    }
    gwsolve::LayerView View()
    {
        gwsolve::LayerView v;
        v.head = head.get();
        v.oldHead = oldHead.get();
        v.oldOldHead = oldOld.get();
        v.iterationHead = iter.get();
        v.tx = tx.get();
        v.ty = ty.get();
        v.storage = storage.get();
        v.top = top.get();
        v.fixedHead = fixedHead.get();
        v.fixedFlux = fixedFlux.get();
        v.leakage = leakage.get();
        v.zone = zone.get();
        v.cellsize = 100.0;
        v.nrows = v.ncols = n;
        v.nodata = kNodata;
        v.dt = 86400.0;
        v.sorParameter = 1.5;
        return v;
    }
    gwtransm::LayerGrids Transmissivity()
    {
        gwtransm::LayerGrids g;
        g.head = head.get();
        g.top = top.get();
        g.thickness = thickness.get();
        g.kx = kx.get();
        g.ky = ky.get();
        g.zone = zone.get();
        g.tx = tx.get();
        g.ty = ty.get();
        g.nrows = g.ncols = n;
        g.nodata = kNodata;
        return g;
    }
};

// Bandwidth of a[i] = b[i] + s c[i] over arrays far larger than the caches,
// bytes per second counting 3 streams of 8 bytes plus the write-allocate.
double TriadBandwidth(std::size_t count)
{
    std::vector<double> a(count, 0.0), b(count, 1.0), c(count, 2.0);
    const long n = static_cast<long>(count);
#pragma omp parallel for schedule(static)
    for (long i = 0; i < n; ++i) a[i] = b[i] = c[i] = 1.0 + 1e-9 * i;  // first touch by the threads
    double best = 1e300;
    for (int rep = 0; rep < 5; ++rep)
    {
        const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(static)
        for (long i = 0; i < n; ++i) a[i] = b[i] + 0.5 * c[i];
        best = std::min(best, Seconds(t0, std::chrono::steady_clock::now()));
    }
    volatile double sink = a[count / 2];
    (void)sink;
    return 32.0 * static_cast<double>(count) / best;
}

// A bare Thomas solve on every row of an n x n block, ns per cell.
double ThomasNsPerCell(int n, int reps)
{
    const auto t0 = std::chrono::steady_clock::now();
    double sink = 0.0;
#pragma omp parallel reduction(+ : sink)
    {
        std::vector<double> a(n, -1.0), b(n), e(n, -1.0), d(n), x(n);
#pragma omp for schedule(static)
        for (long k = 0; k < static_cast<long>(n) * reps; ++k)
        {
            for (int i = 0; i < n; ++i)
            {
                b[i] = 2.0 + 1e-3 * (k % 7);
                d[i] = 1.0 + 1e-6 * i;
            }
            gwsolve::SolveTridiagonal(n, a.data(), b.data(), e.data(), d.data(), x.data());
            sink += x[n / 2];
        }
    }
    const double s = Seconds(t0, std::chrono::steady_clock::now());
    if (sink == 12345.678) std::printf("%g\n", sink);
    return s * 1e9 / (static_cast<double>(n) * n * reps);
}
}  // namespace

int main(int argc, char** argv)
{
    int size = 1000, steps = 100, sweeps = 3;
    std::vector<int> threads = {1, 2, 4, 8};
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc)
            size = std::atoi(argv[++i]);
        else if (a == "--steps" && i + 1 < argc)
            steps = std::atoi(argv[++i]);
        else if (a == "--sweeps" && i + 1 < argc)
            sweeps = std::atoi(argv[++i]);
        else if (a == "--threads" && i + 1 < argc)
        {
            threads.clear();
            for (char* t = std::strtok(argv[++i], ","); t; t = std::strtok(nullptr, ","))
                threads.push_back(std::atoi(t));
        }
    }
    const double cells = static_cast<double>(size) * size;
    // bytes per cell and pass: arrays read (8 bytes each) and written (8
    // bytes plus 8 of write-allocate); neighbour rows come from the caches
    const double bytesLine = 8.0 * 8 + 16.0;  // head, old head, Tx, Ty, S, fixed head, fixed flux, zone; head
    const double bytesSor = 11.0 * 8 + 16.0;  // + top, S_1, leakage, old heads of neighbours; head
    const double bytesTransm = 6.0 * 8 + 2 * 16.0;  // head, top, thickness, kx, ky, zone; Tx, Ty
    std::printf("groundwater layer %d x %d cells, %d sub-steps, over-relaxation %d sweeps per sub-step\n",
                size, size, steps, sweeps);
    std::printf(
        "bytes per cell and pass: line solver %.0f, over-relaxation sweep %.0f, transmissivities %.0f\n",
        bytesLine, bytesSor, bytesTransm);
    std::printf("%8s %12s %12s %12s %12s %12s %12s %12s %12s\n", "threads", "line ns", "sor ns",
                "sor team ns", "transm ns", "triad GB/s", "bound line", "bound sor", "thomas ns");
    const int saved = omp_get_max_threads();
    struct Figures
    {
        double line, sor, sorTeam, transm, compute;
    };
    std::vector<Figures> figures;
    for (int t : threads)
    {
        omp_set_num_threads(t);
        Layer layer(size);
        gwsolve::LayerView v = layer.View();
        CellLoop loop(layer.Domain());
        const CellDomain& d = loop.Domain();
        PerThreadScratch<gwsolve::LineScratch> scratch([&] { return gwsolve::LineScratch(size); });
        const gwtransm::LayerGrids tg = layer.Transmissivity();

        double line = 0.0, sor = 0.0, transm = 0.0;
        for (int s = 0; s < steps; ++s)
        {
            layer.StartSubStep();
            auto t0 = std::chrono::steady_clock::now();
            gwtransm::ComputeLayer(loop, tg);
            auto t1 = std::chrono::steady_clock::now();
            transm += Seconds(t0, t1);
            loop.ForEachRow([&](int r, ColumnSpan span)
                            { gwsolve::LineSolverRow(v, d, r, span, scratch.Local()); });
            line += Seconds(t1, std::chrono::steady_clock::now());
        }
        Layer second(size);
        gwsolve::LayerView w = second.View();
        gwtransm::ComputeLayer(loop, second.Transmissivity());
        for (int s = 0; s < steps; ++s)
        {
            second.StartSubStep();
            const auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < sweeps; ++k)
                ColouredRowSweep(loop, [&](int r, ColumnSpan span) { gwsolve::SorRow(w, d, r, span); });
            sor += Seconds(t0, std::chrono::steady_clock::now());
        }
        Layer third(size);
        gwsolve::LayerView u = third.View();
        gwtransm::ComputeLayer(loop, third.Transmissivity());
        double sorTeam = 0.0;
        for (int s = 0; s < steps; ++s)
        {
            third.StartSubStep();
            const auto t0 = std::chrono::steady_clock::now();
            RunInTeam(loop,
                      [&]
                      {
                          for (int k = 0; k < sweeps; ++k)
                              ColouredRowSweepInTeam(
                                  loop, [&](int r, ColumnSpan span) { gwsolve::SorRow(u, d, r, span); });
                      });
            sorTeam += Seconds(t0, std::chrono::steady_clock::now());
        }
        if (third.head.data != second.head.data)
        {
            std::fprintf(stderr, "the sweeps of one team gave other heads than a region per colour\n");
            return 1;
        }
        const double bandwidth = TriadBandwidth(std::size_t(1) << 23);
        const double lineNs = line * 1e9 / (cells * steps);
        const double sorNs = sor * 1e9 / (cells * steps * sweeps);
        const double sorTeamNs = sorTeam * 1e9 / (cells * steps * sweeps);
        const double transmNs = transm * 1e9 / (cells * steps);
        std::printf("%8d %12.2f %12.2f %12.2f %12.2f %12.2f %12.2f %12.2f %12.2f\n", t, lineNs, sorNs,
                    sorTeamNs, transmNs, bandwidth / 1e9, bytesLine / bandwidth * 1e9,
                    bytesSor / bandwidth * 1e9, ThomasNsPerCell(size, 20));
        figures.push_back(Figures{lineNs, sorNs, sorTeamNs, transmNs, benchref::Measure(t).computeSeconds});
        omp_set_num_threads(t);
    }
    omp_set_num_threads(saved);
    std::printf(
        "\nspeed-up against %d thread(s) / ratio to the compute loop's speed-up:\n%8s %9s %15s %15s %15s "
        "%15s\n",
        threads.empty() ? 0 : threads.front(), "threads", "compute", "line", "sor", "sor team", "transm");
    for (std::size_t i = 0; i < figures.size(); ++i)
    {
        const Figures& f = figures[i];
        const Figures& one = figures.front();
        const double machine = one.compute / f.compute;
        std::printf("%8d %9.2f %7.2f / %5.2f %7.2f / %5.2f %7.2f / %5.2f %7.2f / %5.2f\n", threads[i],
                    machine, one.line / f.line, one.line / f.line / machine, one.sor / f.sor,
                    one.sor / f.sor / machine, one.sorTeam / f.sorTeam, one.sorTeam / f.sorTeam / machine,
                    one.transm / f.transm, one.transm / f.transm / machine);
    }
    return 0;
}
