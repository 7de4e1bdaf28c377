// Throughput of the channel routing: a synthetic network of n subbasins in a
// binary tree (subbasin i drains into i/2 through one OL channel), realistic
// water-level/discharge tables, S routing sub-steps per hourly step, a year
// of hourly steps with the runoff of every zone from one fixed series.
//
// Prints ns per sub-channel and step, the register positions moved per step,
// and the same memmove of the register bytes alone (the lower bound of a
// shifting register) for comparison. Routing runs on the control thread.
//
// Usage: bench_routing [subbasins] [steps] [sub-steps] [tracers]   (default 2000, 8760, 4, 0)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "kernel/diaglog.h"
#include "routing/channel.h"

namespace
{
double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Hourly runoff in mm: a seasonal base flow with a storm every ten days.
double Runoff(int step)
{
    const double season = 0.05 + 0.04 * std::sin(2 * M_PI * step / 8760.0);
    const int inStorm = step % 240;
    const double storm = inStorm < 24 ? 1.5 * std::sin(M_PI * inStorm / 24.0) : 0.0;
    return season + storm;
}
}  // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::max(3, std::atoi(argv[1])) : 2000;
    const int steps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8760;
    const int S = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
    const int T = argc > 4 ? std::clamp(std::atoi(argv[4]), 0, 9) : 0;
    const double dt = 60.0;
    std::ostringstream screen;
    DiagnosticsLog log("/dev/null", 0, screen);

    routing::RoutingArrays arrays;
    arrays.codeToIndex.resize(n + 1);
    for (int z = 1; z <= n; ++z) arrays.codeToIndex[z] = z;
    const double cellArea = 25.0;  // km2 of every zone of its own
    arrays.relativeArea.assign(n + 1, 1.0 / n);
    arrays.relativeArea[0] = cellArea * n;
    arrays.areaFactor.assign(n + 1, 1.0);
    arrays.Resize(n, 0, T, S);
    for (int tr = 1; tr <= T; ++tr) arrays.halfLife[tr] = tr % 2 ? 30.0 : -9999.0;

    // upstream area of every subbasin
    std::vector<double> upstream(n + 1, cellArea);
    for (int i = n; i >= 2; --i) upstream[i / 2] += upstream[i];

    std::vector<std::unique_ptr<routing::SubbasinChannels>> basins(n + 1);
    long subChannels = 0, positions = 0;
    for (int i = n; i >= 1; --i)
    {
        std::vector<int> children;
        for (int c : {2 * i, 2 * i + 1})
            if (c <= n) children.push_back(c);
        basins[i] = std::make_unique<routing::SubbasinChannels>(
            &log, &arrays, i, dt, static_cast<int>(children.size()), 0, 0, upstream[i], 1.0);
        for (std::size_t j = 0; j < children.size(); ++j)
        {
            const double a = upstream[children[j]];
            routing::ChannelParameters p;
            p.kMain = 2.0;
            p.kFlood = 8.0;
            p.widthMain = 2.0 + 2.0 * std::sqrt(a);
            p.widthFlood = 10 * p.widthMain;
            p.depthMain = 0.5 + 0.1 * std::sqrt(a);
            p.manningMain = 30;
            p.manningFlood = 12;
            p.slope = 0.002;
            p.length = 4000 + (children[j] % 7) * 2000;
            p.area = a;
            basins[i]->SetChannelParams(static_cast<int>(j) + 1, children[j], {}, S, 0, p, 1, 2000, 12);
            const routing::Channel& ch = basins[i]->GetChannel(static_cast<int>(j) + 1);
            subChannels += ch.SubChannelCount();
            positions += static_cast<long>(ch.SubChannelCount()) * (ch.table.delay[1] + S);
        }
        basins[i]->ComputeChannelWeights();
    }
    for (int z = 1; z <= n; ++z)
        for (int tr = 0; tr <= T; ++tr) arrays.qgRouting[tr][z] = tr == 0 ? Runoff(0) : 1.0;
    for (int i = 1; i <= n; ++i) basins[i]->LinkSharedArrays();
    arrays.CopyToSubsteps(1, n);
    for (int i = 1; i <= n; ++i) basins[i]->InitialiseChannels();

    // the routing of a year, subbasins from the headwaters down
    const auto start = std::chrono::steady_clock::now();
    double outlet = 0.0;
    for (int step = 1; step <= steps; ++step)
    {
        const double q = Runoff(step);
        for (int z = 1; z <= n; ++z)
            for (int k = 1; k <= S; ++k) arrays.qgSubsteps[0][k][z] = q;
        for (int i = n; i >= 1; --i)
        {
            routing::SubbasinChannels& b = *basins[i];
            if (b.ChannelCount() == 0) continue;  // a headwater passes its own runoff on
            b.RouteOwnRunoff();
            b.RouteChannels(1);
            for (int tr = 0; tr <= T; ++tr)
                for (int k = 1; k <= S; ++k) arrays.qgSubsteps[tr][k][i] = b.OutletFlow()[tr][k];
        }
        outlet += arrays.qgSubsteps[0][1][1];
    }
    const double routingSeconds = Seconds(start);

    // the same register bytes moved by memmove alone: every segment of every
    // register (water and tracers) down by S positions, every step
    std::vector<std::vector<double>> copies;
    struct Segment
    {
        int copy, first, length;
    };
    std::vector<Segment> segments;
    for (int i = 1; i <= n; ++i)
        for (int c = 1; c <= basins[i]->ChannelCount(); ++c)
        {
            const routing::Channel& ch = basins[i]->GetChannel(c);
            const int L = ch.table.delay[1] + S;
            for (int tr = 0; tr <= T; ++tr)
            {
                copies.emplace_back(static_cast<std::size_t>(ch.table.registerLength) + S + 1, 1.0);
                for (int s = 1; s <= ch.SubChannelCount(); ++s)
                    segments.push_back({static_cast<int>(copies.size()) - 1, (s - 1) * L + 1, L});
            }
        }
    const auto moveStart = std::chrono::steady_clock::now();
    double sink = 0.0;
    for (int step = 1; step <= steps; ++step)
    {
        for (const Segment& g : segments)
        {
            double* r = copies[g.copy].data();
            std::memmove(r + g.first, r + g.first + S, sizeof(double) * g.length);
        }
        sink += copies[0][1];
    }
    const double moveSeconds = Seconds(moveStart);

    const double perSubChannel = routingSeconds * 1e9 / (static_cast<double>(subChannels) * steps);
    const double movePerSubChannel = moveSeconds * 1e9 / (static_cast<double>(subChannels) * steps);
    std::printf("subbasins %d, channels %d, sub-channels %ld, sub-steps %d, tracers %d, steps %d\n", n, n - 1,
                subChannels, S, T, steps);
    std::printf("register positions moved per step: %ld (%ld with tracers)\n", positions,
                positions * (T + 1));
    std::printf("routing:  %.3f s, %.1f ns per sub-channel and step\n", routingSeconds, perSubChannel);
    std::printf("memmove:  %.3f s, %.1f ns per sub-channel and step (register bytes only)\n", moveSeconds,
                movePerSubChannel);
    std::printf("ratio routing / memmove: %.2f\n", perSubChannel / movePerSubChannel);
    std::printf("(outlet sum %.6g, check %.1f)\n", outlet, sink);
    return 0;
}
