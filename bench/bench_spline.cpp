// Throughput of the spline interpolation from a station mesh: a mesh of
// m x m stations spaced 10 cells, turned by 20 degrees, over an n x n grid.
// Times the set-up (spline grid, needed cells) once and, per step, the column
// splines plus the two passes onto the grid (serial, as an interpolator runs
// them before its cell loop), then the cell loop that takes the spline value
// or marks the cell for the inverse-distance fallback, at 1 thread and at the
// thread counts up to the given maximum.
//
// Usage: bench_spline [size] [max threads] [repetitions]   (default 1000, 8, 5)
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/memoryhandling.h"
#include "kernel/splines.h"

namespace
{
double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    const int maxThreads = argc > 2 ? std::atoi(argv[2]) : 8;
    const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const double cell = 100.0, nodata = -9999.0;
    const double angle = 20.0 * 3.14159265358979 / 180.0;
    const double spacing = 10.0 * cell;
    // Coordinates at or below -9999 count as missing: the grid lies far from the origin.
    const double corner = 1.0e6;
    // Stations from a little beyond the grid on every side, in the turned frame.
    const int m = static_cast<int>(std::ceil(n * cell * 1.5 / spacing)) + 3;
    const double p0 = -n * cell * std::sin(angle) - spacing, q0 = -n * cell * std::sin(angle) - spacing;

    memory_handling memory;
    OwnedMatrix cx(memory, n, n), cy(memory, n, n), mask(memory, n, n), target(memory, n, n);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
        {
            // Cell coordinates turned into the mesh's frame about the lower-left corner.
            const double x = (c - 1) * cell, y = (n - r) * cell;
            cx[r][c] = corner + x * std::cos(angle) + y * std::sin(angle);
            cy[r][c] = corner - x * std::sin(angle) + y * std::cos(angle);
            mask[r][c] = 1.0;
        }
    OwnedMatrix mx(memory, m, m), my(memory, m, m), values(memory, m, m), d2(memory, m, m);
    for (int k = 1; k <= m; ++k)
        for (int j = 1; j <= m; ++j)
        {
            mx[k][j] = corner + p0 + (j - 1) * spacing;
            my[k][j] = corner + q0 + (m - k) * spacing;
            values[k][j] = 10.0 + 5.0 * std::sin(mx[k][j] / 7000.0) * std::cos(my[k][j] / 5000.0);
        }

    auto start = std::chrono::steady_clock::now();
    TSplines splines(mx.get(), my.get(), cx.get(), cy.get(), m, mx[m][1], my[m][1], spacing, spacing, -9999.0,
                     corner, corner, cell, m, n, n, nodata, angle, 1.0, 0, mask.get());
    const double setUp = Seconds(start);
    std::printf("bicubic splines, %d x %d stations, %d x %d cells, best of %d runs\n", m, m, n, n,
                repetitions);
    std::printf("set-up: %.3f s\n", setUp);

    double best = 1e30;
    for (int k = 0; k < repetitions; ++k)
    {
        start = std::chrono::steady_clock::now();
        splines.ColumnSplines(values.get(), d2.get());
        splines.InterpolateToGrid(values.get(), d2.get(), target.get());
        best = std::min(best, Seconds(start));
    }
    std::printf("splines onto the grid (serial): %8.2f ns per cell, %.3g cells per second\n",
                best * 1e9 / (double(n) * n), double(n) * n / best);

    CellDomain domain;
    domain.firstRow = 1;
    domain.lastRow = n;
    domain.ncols = n;
    OwnedMatrix out(memory, n, n);
    double single = 0.0;
    long fallbacks = 0;
    for (int threads = 1; threads <= maxThreads; threads *= 2)
    {
        omp_set_num_threads(threads);
        double loopBest = 1e30;
        for (int k = 0; k < repetitions; ++k)
        {
            start = std::chrono::steady_clock::now();
            long missing = 0;
            CellLoop loop(domain);
            loop.ForEachRow(
                [&](int r, ColumnSpan span)
                {
                    long rowMissing = 0;
                    for (int c = span.first; c <= span.last; ++c)
                    {
                        const double v = target[r][c];
                        const bool gap = v == nodata || v <= -9998.99;
                        rowMissing += gap;
                        out[r][c] = gap ? nodata : v * 1.0;
                    }
#pragma omp atomic
                    missing += rowMissing;
                });
            loopBest = std::min(loopBest, Seconds(start));
            fallbacks = missing;
        }
        if (threads == 1) single = loopBest;
        std::printf("cell loop, threads %2d: %8.2f ns per cell, speed-up %5.2f\n", threads,
                    loopBest * 1e9 / (double(n) * n), single / loopBest);
    }
    std::printf("cells without a spline value: %ld; check value %.6f\n", fallbacks, out[n / 2][n / 2]);
    return 0;
}
