// Throughput of the soil-column step: a synthetic grid of columns (three soil
// types of 20 layers, varied initial moisture, slopes and rain) runs hourly
// steps at 1, 2, 4 and 8 threads; prints columns x steps per second, ns per
// layer-iteration (layers x Picard iterations x sub-steps), from the wall
// time (x threads) and from the threads' CPU time, and the scaling. The grid
// runs twice: without and with soil heat (implicit scheme, air temperature
// swinging around 0 degC so that the top layers freeze and thaw); the heat
// run also reports the added CPU time per layer and step. A last table times
// the heat sub-step alone (explicit and implicit) per layer and heat step.
//
// Usage: bench_soilcolumn [columns] [steps] [method] [max threads]   (default 10000 100 2 8)
#include <omp.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kernel/cellloop.h"
#include "soil/soilcolumn.h"
#include "soil/soilheat.h"
#include "tables/soiltab.h"

namespace
{
// CPU time of the calling thread, s (the machine may be shared: wall time
// alone would count the time other programs held the cores).
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

constexpr int kLayers = 20;
constexpr double kThickness = 0.1;

soil_entry MakeSoil(double ksat, double alpha, double n, double decay)
{
    soil_entry s;
    const std::size_t size = kLayers + 1;
    s.layer_count = kLayers;
    s.thickness.assign(size, kThickness);
    s.theta_sat.assign(size, 0.45);
    s.theta_res.assign(size, 0.05);
    s.alpha.assign(size, alpha);
    s.Par_n.assign(size, n);
    s.Par_m.assign(size, 1.0 - 1.0 / n);
    s.Par_tau.assign(size, 0.5);
    s.ksat.assign(size, ksat);
    for (std::size_t k = 2; k < size; ++k) s.ksat[k] = s.ksat[k - 1] * decay;
    s.maxratio = 1000.0;
    for (int i = 0; i <= kLayers; ++i) s.BuildHydraulicTables(i);
    s.DryThermalConduct.assign(size, 1.8);
    s.DryDensity.assign(size, 1500.0);
    s.DryHeatCapacity.assign(size, 800.0);
    for (int i = 1; i <= kLayers; ++i) s.BuildFreezingTables(i, 1.22);
    return s;
}

struct Grid
{
    int cells = 0;
    std::vector<double> theta, head, elevation, flux, temperature;  // cells x (NL + 1)
    std::vector<int> soilIndex;
    std::vector<double> tanBeta;
    std::vector<double> runoff;  // direct runoff and interflow of the run per cell, mm

    double* At(std::vector<double>& v, int cell)
    {
        return v.data() + static_cast<std::size_t>(cell) * (kLayers + 1);
    }
};

void InitGrid(Grid& g, const std::vector<soil_entry>& soils, int cells)
{
    g.cells = cells;
    const std::size_t size = static_cast<std::size_t>(cells) * (kLayers + 1);
    g.theta.assign(size, 0.0);
    g.head.assign(size, 0.0);
    g.elevation.assign(size, 0.0);
    g.flux.assign(size, 0.0);
    g.temperature.assign(size, 3.0);
    g.soilIndex.assign(static_cast<std::size_t>(cells), 0);
    g.tanBeta.assign(static_cast<std::size_t>(cells), 0.0);
    g.runoff.assign(static_cast<std::size_t>(cells), 0.0);
    for (int c = 0; c < cells; ++c)
    {
        const int si = c % static_cast<int>(soils.size());
        g.soilIndex[static_cast<std::size_t>(c)] = si;
        g.tanBeta[static_cast<std::size_t>(c)] = 0.02 * (c % 11);
        const soil_entry& s = soils[static_cast<std::size_t>(si)];
        const double suction = 0.3 + 0.4 * (c % 13);  // m
        double* th = g.At(g.theta, c);
        double* h = g.At(g.head, c);
        double* z = g.At(g.elevation, c);
        for (int k = 1; k <= kLayers; ++k)
        {
            z[k] = z[k - 1] - kThickness;
            th[k] = s.ThetaFromSuction(k, suction);
            h[k] = (z[k - 1] + z[k]) / 2.0 - suction;
        }
    }
}

// Counts of one thread (its own slot, padded against false sharing).
struct alignas(64) Tally
{
    long long layerIterations = 0;
    long long iterations = 0;
    long long subSteps = 0;
    double cpuSeconds = 0;
};

struct Result
{
    double seconds = 0;
    double cpuSeconds = 0;  // summed over the threads
    long long layerIterations = 0;
    long long iterations = 0;
    long long subSteps = 0;
    double checksum = 0;
};

// Air temperature of a cell and hourly step: a daily swing around a cold mean.
double AirTemperature(int cell, int step)
{
    return -3.0 + 8.0 * std::sin(6.283185307 * step / 24.0) + 0.1 * (cell % 9);
}

Result RunGrid(const std::vector<soil_entry>& soils, int cells, int steps, int method, int threads, bool heat)
{
    Grid g;
    InitGrid(g, soils, cells);
    ColumnSettings s;
    s.method = method;
    s.minDynamicStep = 300.0;
    HeatTransferSettings hs;
    hs.active = 1;
    hs.method = 11;
    std::vector<std::vector<double>> tf(soils.size(), std::vector<double>(kLayers + 1, 0.0));
    for (std::size_t i = 0; i < soils.size(); ++i)
        for (int k = 1; k <= kLayers; ++k)
            tf[i][static_cast<std::size_t>(k)] = LayerFreezingTemperature(soils[i], k, 0.5);
    // the columns as a grid of 100 columns per row, computed by the kernel's cell loop
    const int ncols = std::min(cells, 100);
    CellDomain domain;
    domain.firstRow = 1;
    domain.lastRow = (cells + ncols - 1) / ncols;
    domain.ncols = ncols;
    omp_set_num_threads(threads);
    SoilColumnPool pool(0, kLayers);
    pool.Reserve();
    std::vector<Tally> tally(static_cast<std::size_t>(threads));
    Result r;
    const auto start = std::chrono::steady_clock::now();
    for (int step = 0; step < steps; ++step)
    {
        // rain events of a few hours every day, varying over the grid
        const bool raining = (step % 24) < 6;
        CellLoop loop(domain);
        loop.ForEachRow(
            [&](int row, ColumnSpan span)
            {
                const double cpuStart = ThreadCpuSeconds();  // per row: the clock is a system call
                Tally& t = tally[static_cast<std::size_t>(omp_get_thread_num())];
                SoilColumn& column = pool.ForThisThread();
                for (int col = span.first; col <= span.last; ++col)
                {
                    const int c = (row - 1) * ncols + (col - 1);
                    if (c >= cells) break;
                    const std::size_t u = static_cast<std::size_t>(c);
                    ColumnCellInput in;
                    in.soil = &soils[static_cast<std::size_t>(g.soilIndex[u])];
                    in.row = row;
                    in.col = col;
                    in.waterInput = raining ? 0.5 + 0.5 * (c % 7) : 0.0;
                    in.channelDensity = 1.0;
                    in.tanBeta = g.tanBeta[u];
                    ColumnCellState st;
                    st.theta = g.At(g.theta, c);
                    st.head = g.At(g.head, c);
                    st.elevation = g.At(g.elevation, c);
                    st.flux = g.At(g.flux, c);
                    st.groundwaterLevel = kLayers;
                    HeatCellInput heatIn;
                    if (heat)
                    {
                        heatIn.settings = &hs;
                        heatIn.airTemperature = AirTemperature(c, step);
                        heatIn.lowerTemperature = 4.0;
                        heatIn.freezingTemperature = tf[static_cast<std::size_t>(g.soilIndex[u])].data();
                        in.heat = &heatIn;
                        st.temperature = g.At(g.temperature, c);
                    }
                    ColumnCellOutput out;
                    SoilColumnStep(column, s, in, st, out);
                    t.layerIterations += out.layerIterations;
                    t.iterations += out.iterations;
                    t.subSteps += out.subSteps;
                    g.runoff[u] += out.directflow + out.interflow;
                }
                t.cpuSeconds += ThreadCpuSeconds() - cpuStart;
            });
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const Tally& t : tally)
    {
        r.layerIterations += t.layerIterations;
        r.iterations += t.iterations;
        r.subSteps += t.subSteps;
        r.cpuSeconds += t.cpuSeconds;
    }
    for (double v : g.runoff) r.checksum += v;  // in cell order: the same for every thread count
    if (heat)
        for (double v : g.temperature) r.checksum += v;
    return r;
}

// The heat sub-step alone on every column, one thread: ns per layer and heat step.
double HeatStepNanoseconds(const std::vector<soil_entry>& soils, int cells, int heatSteps, int method)
{
    Grid g;
    InitGrid(g, soils, cells);
    HeatTransferSettings hs;
    hs.active = 1;
    hs.method = method;
    SoilColumn column(0, kLayers);
    const double start = ThreadCpuSeconds();
    double sum = 0.0;
    for (int c = 0; c < cells; ++c)
    {
        const soil_entry& soil = soils[static_cast<std::size_t>(g.soilIndex[static_cast<std::size_t>(c)])];
        column.top = 0;
        column.layers = kLayers;
        const double* th = g.At(g.theta, c);
        const double* z = g.At(g.elevation, c);
        column.z[0] = 0.0;
        for (int k = 1; k <= kLayers; ++k)
        {
            column.d[k] = kThickness;
            column.z[k] = z[k];
            column.thetaSat[k] = soil.theta_sat[static_cast<std::size_t>(k)];
            column.thetaRes[k] = soil.theta_res[static_cast<std::size_t>(k)];
            column.theta[k] = th[k];
            column.temperature[k] = 3.0;
            column.macroporeInflow[k] = 0.0;
        }
        HeatCellInput in;
        in.settings = &hs;
        in.lowerTemperature = 4.0;
        for (int h = 0; h < heatSteps; ++h)
        {
            in.airTemperature = AirTemperature(c, h);
            HeatSubStep(column, soil, in, 60.0, 1800.0);
        }
        sum += column.temperature[1];
    }
    const double seconds = ThreadCpuSeconds() - start;
    if (!(sum == sum)) std::printf("(not a number)\n");
    return 1e9 * seconds / (static_cast<double>(cells) * heatSteps * kLayers);
}
}  // namespace

int main(int argc, char** argv)
{
    const int cells = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int steps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    const int method = argc > 3 ? std::atoi(argv[3]) : 2;
    const int maxThreads = argc > 4 ? std::max(1, std::atoi(argv[4])) : 8;
    if (!std::getenv("OMP_SCHEDULE")) omp_set_schedule(omp_sched_dynamic, 1);  // rows one at a time
    const std::vector<soil_entry> soils = {MakeSoil(5e-6, 2.0, 1.6, 1.0), MakeSoil(2e-5, 3.5, 1.8, 0.9),
                                           MakeSoil(1e-6, 0.8, 1.3, 1.0)};
    double load[1] = {0.0};
    if (getloadavg(load, 1) < 1) load[0] = -1.0;
    std::printf(
        "soil columns: %d columns of %d layers, %d hourly steps, method %d (load average %.1f on %d cores)\n",
        cells, kLayers, steps, method, load[0], omp_get_num_procs());
    std::vector<double> cpuWithoutHeat(9, 0.0);
    for (bool heat : {false, true})
    {
        std::printf("%s\n", heat ? "with soil heat (implicit scheme, frost and thaw in the top layers):"
                                 : "without soil heat:");
        std::printf("%8s %10s %16s %12s %12s %12s %9s %12s %s\n", "threads", "seconds", "columns*steps/s",
                    "ns/layer-it", "cpu-ns/l-it", "iter/substep", "speed-up", "checksum",
                    heat ? "  added cpu-ns per layer and step" : "");
        double base = 0.0;
        for (int threads : {1, 2, 4, 8})
        {
            if (threads > maxThreads) break;
            const Result r = RunGrid(soils, cells, steps, method, threads, heat);
            if (threads == 1) base = r.seconds;
            const double colSteps = static_cast<double>(cells) * steps;
            const double layerIt = static_cast<double>(r.layerIterations);
            std::printf("%8d %10.3f %16.0f %12.1f %12.1f %12.2f %9.2f %12.8g", threads, r.seconds,
                        colSteps / r.seconds, 1e9 * r.seconds * threads / layerIt,
                        1e9 * r.cpuSeconds / layerIt,
                        static_cast<double>(r.iterations) / static_cast<double>(r.subSteps), base / r.seconds,
                        r.checksum);
            if (heat)
                std::printf("  %12.1f",
                            1e9 * (r.cpuSeconds - cpuWithoutHeat[static_cast<std::size_t>(threads)]) /
                                (colSteps * kLayers));
            else
                cpuWithoutHeat[static_cast<std::size_t>(threads)] = r.cpuSeconds;
            std::printf("\n");
        }
    }
    const int heatColumns = std::min(cells, 2000);
    std::printf(
        "heat sub-step alone (1 thread, %d columns x 48 heat steps): explicit %.1f, implicit %.1f "
        "cpu-ns per layer and heat step\n",
        heatColumns, HeatStepNanoseconds(soils, heatColumns, 48, 1),
        HeatStepNanoseconds(soils, heatColumns, 48, 11));
    return 0;
}
