// Surface flow of method 6: face conductances, the level sweeps, face fluxes
// and velocities, and the dump of non-finite levels.
#include "lateral/surfhead.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "kernel/errors.h"
#include "kernel/lateralloop.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"

namespace surfflow
{
const char* const kCloseAfterDumpMessage =
    "FATAL: \n\n -------- command line option -closeAfterDump active! "
    "---------------------------------------------\n\n";

namespace
{
constexpr double kNoValue = -9999.0;  // dump slots without a value

// The four faces in the order north, east, south, west.
constexpr int kFaceRow[4] = {-1, 0, 1, 0};
constexpr int kFaceCol[4] = {0, 1, 0, -1};
// Stack level of each face (north 1, east 3, south 5, west 7) and the level
// of the same face seen from the neighbour across it.
constexpr int kFaceLevel[4] = {1, 3, 5, 7};
constexpr int kFaceLevelOfNeighbour[4] = {5, 7, 1, 3};

// The face coefficients k_N, k_E, k_S, k_W of a cell; 0 toward a missing
// neighbour.
void FaceCoefficients(const HeadGrids& g, int r, int c, double dx, double dy, double k[4])
{
    k[0] = r > 1 ? dx / dy * g.roughnessY[r - 1][c] : 0.0;
    k[1] = c < g.ncols ? dy / dx * g.roughnessX[r][c] : 0.0;
    k[2] = r < g.nrows ? dx / dy * g.roughnessY[r][c] : 0.0;
    k[3] = c > 1 ? dy / dx * g.roughnessX[r][c - 1] : 0.0;
}

bool AnyPositive(const double k[4]) { return k[0] > 0.0 || k[1] > 0.0 || k[2] > 0.0 || k[3] > 0.0; }

// The conductance a cell brings to a face: k in a river cell, depth times k
// elsewhere.
double OwnConductance(const HeadGrids& g, int r, int c)
{
    const double k = g.manning[r][c];
    return g.River(r, c) ? k : (g.head[r][c] - g.elevation[r][c]) * k;
}

// One Gauss-Seidel sweep in the two colours of a chessboard inside a running
// team: the cells whose row and column add up to an even number, then (after
// the barrier) the others; body(row, first column, last column) runs through
// every second column. A cell's four neighbours are all of the other colour,
// so within a colour no update reads another of the same pass: the levels do
// not depend on the order of the cells or on the thread count, and no
// direction of the grid goes first (a sweep row by row from west to east
// carries water eastward faster than westward within the sweep).
template <class RowBody>
void ChessboardSweepInTeam(CellLoop& loop, const RowBody& body)
{
    for (int colour = 0; colour <= 1; ++colour)
        loop.ForEachRowInTeam(
            [&](int r, ColumnSpan span)
            {
                const int first = span.first + ((r + span.first + colour) & 1);
                body(r, first, span.last);
            });
}

// The conductance of the face between cells a and b with the own
// conductances ua and ub, levels ha and hb and coefficients ka and kb: a dry
// side (own conductance 0) takes the conductance of the wet side where that
// side's level is the higher one (upwind), then the harmonic mean.
double PairConductance(double ua, double ub, double ha, double hb, double ka, double kb)
{
    if (ua <= 0.0) ua = (ub > 0.0 && hb > ha && ka > 0.0) ? ub : 0.0;
    if (ub <= 0.0) ub = (ua > 0.0 && ha > hb && kb > 0.0) ? ua : 0.0;
    return ua + ub > 0.0 ? 2.0 * ua * ub / (ua + ub) : 0.0;
}

void AtomicMax(std::atomic<double>& shared, double value)
{
    double current = shared.load();
    while (value > current && !shared.compare_exchange_weak(current, value))
    {
    }
}
}  // namespace

double EffectiveLevel(bool missing, bool river, double hn, double zn, double h, double z)
{
    if (missing) return h;
    if (river) return z;
    if (zn > h) return h + (hn - zn);
    return hn > z ? hn : z;
}

double EffectiveRise(bool missing, bool river, double hn, double zn, double h, double z)
{
    if (missing) return 0.0;
    if (river) return z - h;
    if (zn > h) return hn - zn;
    return (hn > z ? hn : z) - h;
}

double EffectiveDepth(bool missing, bool river, double hn, double zn, double h, double z)
{
    if (missing) return h - z;
    if (river) return 0.0;
    if (zn > h) return hn - zn;
    if (z > hn) return 0.0;
    return hn - zn;
}

std::string DumpFileName(int row, int col, int iteration, const StepDate& date)
{
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%d%02d%02d%02d", date.year, date.month, date.day, date.hour);
    return "surfrout_dump_row_" + std::to_string(row) + "_col_" + std::to_string(col) + "_iteration_" +
           std::to_string(iteration) + "_" + stamp + ".dmp";
}

bool WriteDumpFile(const std::string& name, const double* values, int count)
{
    FilePtr f(std::fopen(name.c_str(), "wb"));
    if (!f) return false;
    return std::fwrite(values, sizeof(double), static_cast<std::size_t>(count), f.get()) ==
           static_cast<std::size_t>(count);
}

bool HeadDump::NonFinite(int row, int col, int iteration, int process, double value, const double* values)
{
    const std::int64_t before = count_.fetch_add(1);
    if (options_.maxDumpFiles <= 0 || before < options_.maxDumpFiles)
    {
        // on the screen only, as the dump's progress lines
        if (log_)
            LogFromAnyThread(*log_, "SKIP: NaN or Inf found for HEAD[", row, "][", col, "] (value: ", value,
                             ") in rank ", process, "\nwriting dump file...");
        const std::string name = DumpFileName(row, col, iteration, date_);
        if (!WriteDumpFile(name, values) && log_)
            LogFromAnyThread(*log_, "WARNING: the dump file ", name,
                             " of the surface routing cannot be written");
    }
    return options_.closeAfterDump;
}

void FaceConductances(const HeadGrids& g, CellLoop& loop)
{
    RunInTeam(loop, [&] { FaceConductancesInTeam(g, loop); });
}

void FaceConductancesInTeam(const HeadGrids& g, CellLoop& loop)
{
    loop.ForEachRowInTeam(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!g.Own(r, c))
                {
                    g.roughnessX[r][c] = g.roughnessY[r][c] = 0.0;
                    continue;
                }
                const double h = g.head[r][c];
                const double k = g.manning[r][c];
                const auto qualifies = [&](int rn, int cn) {
                    return g.Inside(rn, cn) && g.Listed(rn, cn) &&
                           (g.flowControl != 3 || g.zone[rn][cn] == g.zone[r][c]);
                };
                const double u = OwnConductance(g, r, c);
                // each face from its own pair of cells: a dry cell below a wet
                // south neighbour takes that neighbour's conductance on its
                // south face as it takes a wet east neighbour's on its east face
                const auto face = [&](int rn, int cn)
                {
                    if (!qualifies(rn, cn)) return 0.0;
                    return PairConductance(u, OwnConductance(g, rn, cn), h, g.head[rn][cn], k,
                                           g.manning[rn][cn]);
                };
                g.roughnessX[r][c] = face(r, c + 1);
                g.roughnessY[r][c] = face(r + 1, c);
            }
        });
}

double HeadIteration(const HeadGrids& g, CellLoop& loop, int iteration, double dt, HeadDump& dump,
                     DiagnosticsLog& log)
{
    std::atomic<double> largest{0.0};
    RunInTeam(loop, [&] { HeadSweepInTeam(g, loop, iteration, dt, dump, log, largest); });
    return largest.load();
}

int RepeatSweepsInTeam(const HeadGrids& g, CellLoop& loop, int maxIter, double maxError, double dt,
                       HeadDump& dump, DiagnosticsLog& log, TeamSweeps& shared)
{
    TeamSweeps* zones = g.sweepZone ? &shared : nullptr;
#pragma omp single
    {
        shared.largest.store(0.0);
        shared.iteration = 1;
        for (std::atomic<double>& z : shared.zoneLargest) z.store(0.0);
        std::fill(shared.zoneSettled.begin(), shared.zoneSettled.end(), 0);
    }
    for (;;)
    {
        // read by every thread after the barrier of the single before it,
        // changed only in the next single, after the sweep's barriers
        const int i = shared.iteration;
        HeadSweepInTeam(g, loop, i, dt, dump, log, shared.largest, zones);
#pragma omp single
        {
            double change = shared.largest.load();
            shared.largest.store(0.0);
            if (zones)
            {
                // the largest change of the subbasins still unsettled
                change = 0.0;
                for (std::size_t z = 0; z < shared.zoneLargest.size(); ++z)
                {
                    const double zc = shared.zoneLargest[z].load();
                    shared.zoneLargest[z].store(0.0);
                    if (shared.zoneSettled[z]) continue;
                    if (zc > maxError)
                        change = std::max(change, zc);
                    else
                        shared.zoneSettled[z] = 1;
                }
            }
            shared.more = i < maxIter && change > maxError && !loop.Failed();
            if (shared.more) ++shared.iteration;
        }
        if (!shared.more) return i;
    }
}

void HeadSweepInTeam(const HeadGrids& g, CellLoop& loop, int iteration, double dt, HeadDump& dump,
                     DiagnosticsLog& log, std::atomic<double>& largest, TeamSweeps* zones)
{
    ChessboardSweepInTeam(
        loop,
        [&](int r, int firstCol, int lastCol)
        {
            double rowMax = -std::numeric_limits<double>::infinity();
            // the largest change of the run of cells of one subbasin
            int runZone = -1;
            double runMax = 0.0;
            const auto endRun = [&]()
            {
                if (runZone >= 0) AtomicMax(zones->zoneLargest[static_cast<std::size_t>(runZone)], runMax);
                runZone = -1;
                runMax = 0.0;
            };
            for (int c = firstCol; c <= lastCol; c += 2)
            {
                if (!g.Own(r, c)) continue;
                int zone = -1;
                if (zones)
                {
                    zone = g.sweepZone[static_cast<std::size_t>(r) * g.sweepZoneStride +
                                       static_cast<std::size_t>(c)];
                    if (zones->zoneSettled[static_cast<std::size_t>(zone)]) continue;
                    if (zone != runZone)
                    {
                        endRun();
                        runZone = zone;
                    }
                }
                if (g.River(r, c))
                {
                    g.head[r][c] = g.headOld[r][c] = g.elevation[r][c];
                    continue;
                }
                const double dx = g.Dx(r, c), dy = g.Dy(r, c);
                double k[4];
                FaceCoefficients(g, r, c, dx, dy, k);
                if (!AnyPositive(k)) continue;
                const double h = g.head[r][c];
                const double z = g.elevation[r][c];
                // the update as a change of the level: the levels (around
                // 100 m and more) round to 1e-14 m, and a cell whose faces
                // carry nothing must keep its level exactly, not gain or lose
                // a film of rounding that the next conductances take for water
                double rise[4];
                double sumK = 0.0, sumKRise = 0.0;
#pragma GCC unroll 4
                for (int f = 0; f < 4; ++f)
                {
                    const int rn = r + kFaceRow[f], cn = c + kFaceCol[f];
                    const bool missing = !g.Inside(rn, cn);
                    rise[f] = missing ? 0.0
                                      : EffectiveRise(false, g.River(rn, cn), g.head[rn][cn],
                                                      g.elevation[rn][cn], h, z);
                    sumK += k[f];
                    sumKRise += k[f] * rise[f];
                }
                const double A = dx * dy;
                const double denominator = A / dt + sumK;
                const double updated =
                    denominator == 0.0 ? z : h + (A / dt * (g.headOld[r][c] - h) + sumKRise) / denominator;
                g.head[r][c] = updated;
                if (!std::isfinite(updated))
                {
                    if (dump.Active())
                    {
                        double v[kDumpValues];
                        for (double& x : v) x = kNoValue;
                        v[0] = dt;
                        const auto block = [&](int first, double** grid)
                        {
                            v[first] = grid[r][c];
                            for (int f = 0; f < 4; ++f)
                            {
                                const int rn = r + kFaceRow[f], cn = c + kFaceCol[f];
                                if (g.Inside(rn, cn)) v[first + 1 + f] = grid[rn][cn];
                            }
                        };
                        block(1, g.elevation);
                        block(6, g.roughnessX);
                        block(11, g.roughnessY);
                        block(16, g.riverDepth);
                        block(21, g.riverWidth);
                        block(26, g.head);
                        v[26] = h;
                        v[31] = updated;
                        double sumKL = 0.0;
                        for (int f = 0; f < 4; ++f)
                        {
                            const double L = h + rise[f];
                            v[33 + f] = L;
                            v[38 + f] = k[f];
                            v[43 + f] = k[f] * L;
                            sumKL += k[f] * L;
                        }
                        v[47] = dx;
                        v[48] = dy;
                        v[49] = h;
                        v[50] = sumK;
                        v[51] = sumKL;
                        v[52] = denominator;
                        if (dump.NonFinite(r, c, iteration, g.processNumber, updated, v))
                        {
                            loop.Fail(log, kCloseAfterDumpCode, kCloseAfterDumpMessage,
                                      " a dumpfile has been written and Torvi aborts now.\n",
                                      "-------------------------------------------------------------\n\n");
                            return;
                        }
                    }
                    else if (dump.FirstUnchecked())
                        loop.Warn(log, "WARNING: the water level of the surface routing at row ", r,
                                  ", column ", c, " is not a finite number (", updated, ") in sweep ",
                                  iteration, "; it spreads to the neighbours (dump mode is off)");
                }
                const double change = std::fabs(updated - h);
                if (change > rowMax) rowMax = change;
                if (zone >= 0 && change > runMax) runMax = change;
            }
            if (zones) endRun();
            AtomicMax(largest, rowMax);
        });
}

void FaceVelocities(const HeadGrids& g, CellLoop& loop, RiverFaceRows& scratch)
{
    RunInTeam(loop, [&] { FaceVelocitiesInTeam(g, loop, scratch); });
}

void FaceVelocitiesInTeam(const HeadGrids& g, CellLoop& loop, RiverFaceRows& scratch)
{
    const CellDomain& dom = loop.Domain();
    std::vector<std::vector<RiverFaceRows::Faces>>& rows = scratch.rows;
    // sized before the barrier of the land cells' loop, which no thread
    // passes before the single is done, and read only after it (the readers
    // of the last call finished at that call's barriers)
#pragma omp single nowait
    rows.resize(static_cast<std::size_t>(dom.lastRow >= dom.firstRow ? dom.lastRow - dom.firstRow + 1 : 0));
    // the land cells
    loop.ForEachRowInTeam(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!g.Own(r, c) || g.River(r, c)) continue;
                double* vel = g.velocity[r][c];
                double* flux = g.fluxes[r][c];
                const double dx = g.Dx(r, c), dy = g.Dy(r, c);
                double k[4];
                FaceCoefficients(g, r, c, dx, dy, k);
                // the face flows as the level update counts them (inflow
                // positive, north, east, south, west), for the cell's budget
                const auto faceRates = [&](const double in[4])
                {
                    if (!g.faceRateE) return;
                    const std::size_t at =
                        static_cast<std::size_t>(r) * g.faceStride + static_cast<std::size_t>(c);
                    g.faceRateE[at] = -in[1];
                    g.faceRateS[at] = -in[2];
                    if (c > 1 && g.Own(r, c - 1) && g.River(r, c - 1)) g.faceRateE[at - 1] = in[3];
                    if (r > 1 && g.Own(r - 1, c) && g.River(r - 1, c)) g.faceRateS[at - g.faceStride] = in[0];
                };
                if (!AnyPositive(k))
                {
                    for (int l = 0; l < 10; ++l) vel[l] = flux[l] = 0.0;
                    g.velocityPlain[r][c] = g.fluxesPlain[r][c] = 0.0;
                    const double none[4] = {0.0, 0.0, 0.0, 0.0};
                    faceRates(none);
                    continue;
                }
                const double h = g.head[r][c];
                const double z = g.elevation[r][c];
                const double d = h - z;
                // the ratios of face length to distance, the same for every face pair
                const double ratioNS = dx / dy, ratioEW = dy / dx;
                double q[4], v[4], in[4];
#pragma GCC unroll 4
                for (int f = 0; f < 4; ++f)
                {
                    const int rn = r + kFaceRow[f], cn = c + kFaceCol[f];
                    const bool missing = !g.Inside(rn, cn);
                    const bool river = !missing && g.River(rn, cn);
                    const double hn = missing ? h : g.head[rn][cn];
                    const double zn = missing ? z : g.elevation[rn][cn];
                    const double rise = EffectiveRise(missing, river, hn, zn, h, z);
                    const double dn = EffectiveDepth(missing, river, hn, zn, h, z);
                    // signed southward (north, south faces) or eastward (east, west faces)
                    const bool ns = f == 0 || f == 2;
                    const double ratio = ns ? ratioNS : ratioEW;
                    const double fall = (f == 0 || f == 3) ? rise : -rise;
                    q[f] = k[f] * ratio * fall;
                    in[f] = k[f] * rise;
                    const double mean = (dn + d) / 2.0;
                    const double width = ns ? dx : dy;
                    v[f] = (k[f] == 0.0 || missing || mean == 0.0) ? 0.0 : q[f] / (mean * width);
                }
                faceRates(in);
                for (int f = 0; f < 4; ++f)
                {
                    flux[kFaceLevel[f]] = q[f];
                    vel[kFaceLevel[f]] = v[f];
                    flux[kFaceLevel[f] + 1] = vel[kFaceLevel[f] + 1] = 0.0;
                }
                const auto magnitude = [](const double x[4])
                {
                    const double a = (std::fabs(x[0]) + std::fabs(x[2])) / 2.0;
                    const double b = (std::fabs(x[1]) + std::fabs(x[3])) / 2.0;
                    const double s = a * a + b * b;
                    return s > 0.0 ? std::sqrt(s) : 0.0;
                };
                flux[0] = g.fluxesPlain[r][c] = magnitude(q);
                vel[0] = g.velocityPlain[r][c] = magnitude(v);
            }
        });

    // the river cells take their faces from the neighbours as the first pass
    // left them: gathered per row first, then written, so that two adjoining
    // river cells do not read each other's new values
    loop.ForEachRowInTeam(
        [&](int r, ColumnSpan span)
        {
            std::vector<RiverFaceRows::Faces>& list = rows[static_cast<std::size_t>(r - dom.firstRow)];
            list.clear();
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!g.Own(r, c) || !g.River(r, c)) continue;
                RiverFaceRows::Faces rf{c, {0, 0, 0, 0}, {0, 0, 0, 0}};
                for (int f = 0; f < 4; ++f)
                {
                    const int rn = r + kFaceRow[f], cn = c + kFaceCol[f];
                    if (!g.Inside(rn, cn) || !g.Listed(rn, cn)) continue;
                    if (g.flowControl == 3 && g.zone[rn][cn] != g.zone[r][c]) continue;
                    const int level = kFaceLevelOfNeighbour[f];
                    const double q = g.fluxes[rn][cn][level];
                    rf.q[f] = IsMissing(q, g.nodata) ? 0.0 : q;
                    rf.v[f] = g.velocity[rn][cn][level];
                }
                list.push_back(rf);
            }
        });
    loop.ForEachRowInTeam(
        [&](int r, ColumnSpan)
        {
            for (const RiverFaceRows::Faces& rf : rows[static_cast<std::size_t>(r - dom.firstRow)])
            {
                double* vel = g.velocity[r][rf.col];
                double* flux = g.fluxes[r][rf.col];
                for (int f = 0; f < 4; ++f)
                {
                    flux[kFaceLevel[f]] = rf.q[f];
                    vel[kFaceLevel[f]] = rf.v[f];
                    flux[kFaceLevel[f] + 1] = vel[kFaceLevel[f] + 1] = 0.0;
                }
                const auto magnitude = [](const double x[4])
                {
                    const double a = std::fabs(x[0]) + std::fabs(x[2]);
                    const double b = std::fabs(x[1]) + std::fabs(x[3]);
                    const double s = a * a + b * b;
                    return s > 0.0 ? std::sqrt(s) : 0.0;
                };
                flux[0] = g.fluxesPlain[r][rf.col] = magnitude(rf.q);
                vel[0] = g.velocityPlain[r][rf.col] = magnitude(rf.v);
            }
        });
}
}  // namespace surfflow
