// The machine reference of the benchmarks: what this machine allows at a
// given number of threads, measured in the same run as the model, so that a
// module's speed-up can be set against the machine's rather than read from a
// wall time alone.
//
// - a pure-compute loop: the same fixed amount of arithmetic (a square root
//   and a few multiplications per element, in cache) split over the
//   threads; its speed-up is the most a loop of cell physics can gain;
// - a math-throughput loop: powers and exponentials of independent values in
//   cache, as the cell physics evaluate them. The compute loop waits on one
//   square root after the other and so hardly feels another program that
//   shares a processor core's units with a thread (a virtual processor whose
//   core is busy with another tenant); this loop keeps the units full and
//   does feel it. Where its speed-up falls short of the compute loop's, the
//   machine itself gives less than the compute loop says;
// - a triad a = b + s c over three arrays far larger than the caches: the
//   memory bandwidth (GB/s) and its speed-up, the most a loop that only
//   streams through its grids can gain.
//
// Each figure is the best of a few repeats (a busy machine only ever makes
// a loop slower).
#pragma once

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

namespace benchref
{
struct Reference
{
    int threads = 1;
    double computeSeconds = 0.0;  // the compute loop
    double mathSeconds = 0.0;     // the math-throughput loop
    double triadSeconds = 0.0;    // one triad over the arrays
    double triadGBs = 0.0;        // bytes moved by the triad per second (3 x 8 bytes per element), GB/s
};

inline double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The compute loop: `elements` independent values, each iterated `rounds`
// times; returns a checksum so the work is not dropped.
inline double ComputeLoop(std::vector<double>& x, int rounds)
{
    const long n = static_cast<long>(x.size());
    double sum = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum)
    for (long i = 0; i < n; ++i)
    {
        double v = x[static_cast<std::size_t>(i)];
        for (int k = 0; k < rounds; ++k) v = 0.5 * v + std::sqrt(v + 1.0) * 0.25 + 1e-3;
        x[static_cast<std::size_t>(i)] = v;
        sum += v;
    }
    return sum;
}

// The math-throughput loop: `rounds` passes over each thread's own share of
// `x` (a fixed block), each value's power and exponential independent of the
// next value's; returns a checksum so the work is not dropped.
inline double MathLoop(std::vector<double>& x, int rounds)
{
    const long n = static_cast<long>(x.size());
    double sum = 0.0;
#pragma omp parallel reduction(+ : sum)
    {
        const long threads = omp_get_num_threads();
        const long me = omp_get_thread_num();
        const long first = n * me / threads;
        const long last = n * (me + 1) / threads;
        for (int k = 0; k < rounds; ++k)
            for (long i = first; i < last; ++i)
            {
                const double v = x[static_cast<std::size_t>(i)];
                x[static_cast<std::size_t>(i)] = 1.0 + 1e-3 * (std::pow(v, 0.66667) + std::exp(-v));
            }
        for (long i = first; i < last; ++i) sum += x[static_cast<std::size_t>(i)];
    }
    return sum;
}

inline void Triad(std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& c,
                  double s)
{
    const long n = static_cast<long>(a.size());
#pragma omp parallel for schedule(static)
    for (long i = 0; i < n; ++i)
    {
        const std::size_t j = static_cast<std::size_t>(i);
        a[j] = b[j] + s * c[j];
    }
}

// The shortest of `repeats` runs of `run(k)`, k = 0, 1, ... (a busy machine
// only ever makes a run slower), in seconds.
template <class Run>
double BestOf(int repeats, Run run)
{
    double best = 0.0;
    for (int k = 0; k < repeats; ++k)
    {
        const auto start = std::chrono::steady_clock::now();
        run(k);
        const double s = Since(start);
        best = k == 0 ? s : std::min(best, s);
    }
    return best;
}

// The reference at `threads` threads (the team size is set back to what it
// was). About 1 s at one thread on a current processor core.
inline Reference Measure(int threads, int repeats = 3)
{
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    Reference ref;
    ref.threads = threads;

    // compute: 64 Ki values (512 KB, in the caches of the cores), 400 rounds
    std::vector<double> x(1 << 16, 1.0);
    volatile double sink = ComputeLoop(x, 10);  // first touch, threads started
    ref.computeSeconds = BestOf(repeats, [&](int) { sink = sink + ComputeLoop(x, 400); });

    // math throughput: the same values, 150 rounds of a power and an exponential
    sink = sink + MathLoop(x, 1);
    ref.mathSeconds = BestOf(repeats, [&](int) { sink = sink + MathLoop(x, 150); });

    // triad: three arrays of 4 Mi values (32 MB each), first touched by the
    // threads that stream them later
    const std::size_t n = std::size_t(1) << 22;
    std::vector<double> a(n), b(n), c(n);
#pragma omp parallel for schedule(static)
    for (long i = 0; i < static_cast<long>(n); ++i)
    {
        a[static_cast<std::size_t>(i)] = 0.0;
        b[static_cast<std::size_t>(i)] = 1.0;
        c[static_cast<std::size_t>(i)] = 2.0;
    }
    const double best = BestOf(repeats + 2, [&](int k) { Triad(a, b, c, 0.5 + k); });
    sink = sink + a[n / 2];
    ref.triadSeconds = best;
    ref.triadGBs = best > 0.0 ? 3.0 * 8.0 * static_cast<double>(n) / best / 1e9 : 0.0;
    omp_set_num_threads(before);
    return ref;
}

// Seconds per byte of a stream at the measured bandwidth: the time a pass
// that reads and writes `bytes` cannot beat.
inline double StreamSeconds(const Reference& ref, double bytes)
{
    return ref.triadGBs > 0.0 ? bytes / (ref.triadGBs * 1e9) : 0.0;
}
}  // namespace benchref
