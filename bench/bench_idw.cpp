// Throughput of the interpolation cell loop: inverse distance (power 2) from
// 50 stations onto a 1000 x 1000 grid, run through the shared cell loop with
// one work array per thread, as an interpolator's step does it. Prints the
// time per cell at 1 thread and at the thread counts up to the given maximum,
// and the speed-up against 1 thread.
//
// Usage: bench_idw [size] [max threads] [repetitions]   (default 1000, 8, 5)
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/memoryhandling.h"
#include "meteo/idw.h"

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int maxThreads = argc > 2 ? std::atoi(argv[2]) : 8;
    const int repetitions = argc > 3 ? std::atoi(argv[3]) : 5;
    const int stations = 50;
    const double cell = 100.0;

    memory_handling memory;
    OwnedMatrix x(memory, n, n), y(memory, n, n), result(memory, n, n);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
        {
            x.get()[r][c] = (c - 1) * cell;
            y.get()[r][c] = (n - r) * cell;
        }
    std::mt19937 random(42);
    std::uniform_real_distribution<double> position(0.0, n * cell), value(0.0, 30.0);
    std::vector<double> sx(stations + 1), sy(stations + 1), sz(stations + 1, 0.0), sv(stations + 1);
    for (int i = 1; i <= stations; ++i)
    {
        sx[i] = position(random);
        sy[i] = position(random);
        sv[i] = value(random);
    }
    const StationView view{stations, sx.data(), sy.data(), sz.data(), sv.data()};
    IdwSettings settings;
    settings.mode = IdwMode(2.0);
    settings.maxDistance = StoredMaxDistance(1e9, settings.mode);
    settings.bound = 999.0;

    CellDomain domain;
    domain.firstRow = 1;
    domain.lastRow = n;
    domain.ncols = n;

    std::printf("inverse distance, %d stations, %d x %d cells, best of %d runs\n", stations, n, n,
                repetitions);
    double single = 0.0;
    for (int threads = 1; threads <= maxThreads; threads *= 2)
    {
        omp_set_num_threads(threads);
        std::vector<std::vector<double>> work(static_cast<std::size_t>(threads),
                                              std::vector<double>(stations + 1));
        double best = 1e30;
        for (int k = 0; k < repetitions; ++k)
        {
            const auto start = std::chrono::steady_clock::now();
            CellLoop loop(domain);
            loop.ForEachRow(
                [&](int r, ColumnSpan span)
                {
                    double* w = work[static_cast<std::size_t>(omp_get_thread_num())].data();
                    double** gx = x.get();
                    double** gy = y.get();
                    double** out = result.get();
                    for (int c = span.first; c <= span.last; ++c)
                        out[r][c] = IdwValue(view, w, gx[r][c], gy[r][c], settings);
                });
            best = std::min(best,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        if (threads == 1) single = best;
        std::printf("threads %2d: %8.2f ns per cell, speed-up %5.2f\n", threads, best * 1e9 / (double(n) * n),
                    single / best);
    }
    std::printf("check value %.6f\n", result.get()[n / 2][n / 2]);
    return 0;
}
