// Loops for lateral flow: row reductions, the coloured Gauss-Seidel sweep,
// the face pass and the per-thread scratch give the same numbers at any
// thread count; the response-unit copy and the loop's warning call.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/lateralloop.h"
#include "kernel/responseunits.h"
#include "kernel_test_util.h"

namespace
{
using kerneltest::kNodata;
using kerneltest::WithThreads;

// A grid with a margin: rows 0 .. rows + 1, columns 0 .. cols + 1.
struct Grid
{
    Grid(int rows, int cols, double value)
        : width(cols + 2),
          cells(static_cast<std::size_t>((rows + 2) * (cols + 2)), value),
          pointers(static_cast<std::size_t>(rows + 2))
    {
        // Row r starts at r * width: with 19 columns the width is 21, and the cell [2][3] is
        // cells[45].
        for (int r = 0; r < rows + 2; ++r) pointers[r] = &cells[static_cast<std::size_t>(r * width)];
    }
    double** data() { return pointers.data(); }
    int width;
    std::vector<double> cells;
    // These point into the buffer of `cells`, so `cells` must not be resized. A move takes the
    // buffer along and keeps them valid; after a copy they still lead to the cells of the source.
    std::vector<double*> pointers;
};

// An irregular catchment of 23 x 19 cells: rows with shorter column ranges,
// an empty row and a few nodata cells.
struct Catchment
{
    static constexpr int kRows = 23;
    static constexpr int kCols = 19;
    Catchment() : zone(kRows, kCols, 1.0)
    {
        columns.assign(kRows + 1, ColumnRange{1, kCols});
        // The ranges differ from row to row: row 7 gets 1 + 7 % 3 = 2 to 19 - 7 % 4 = 16, row 8
        // gets 3 to 19.
        for (int r = 1; r <= kRows; ++r) columns[r] = ColumnRange{1 + r % 3, kCols - r % 4};
        // A last column below the first makes the row empty: a loop from 0 to -1 has no pass.
        columns[9] = ColumnRange{0, -1};
        // Both nodata cells lie inside the column range of their row (3 .. 18 and 3 .. 17), so
        // only the zone grid excludes them.
        zone.data()[5][7] = kNodata;
        zone.data()[14][10] = kNodata;
        domain.firstRow = 1;
        domain.lastRow = kRows;
        domain.ncols = kCols;
        domain.nodata = kNodata;
        // The domain sees the ranges and the zone through pointers into this object. Later changes
        // of single elements therefore reach loops over the domain, and the functions below take
        // the catchment by reference.
        domain.activeColumns = columns.data();
        domain.zone = zone.data();
    }
    bool Computed(int r, int c) const
    {
        // The bounds come first because callers also ask about neighbours in the margin: row 24
        // would be past the end of `columns`, which has 24 entries, 0 to 23.
        if (r < 1 || r > kRows || c < 1 || c > kCols) return false;
        const ColumnSpan s = domain.Columns(r);
        return c >= s.first && c <= s.last && domain.IsComputed(r, c);
    }
    Grid zone;
    std::vector<ColumnRange> columns;
    CellDomain domain;
};

// Heads on a linear plane h = 0.5 r + 2 c on every cell that is not computed
// (the fixed boundary), zeros inside.
Grid StartHeads(const Catchment& k)
{
    // The grid includes the margin, so a computed cell in row 1 or column 19 finds a boundary head
    // on its outer side without a special case.
    Grid h(Catchment::kRows, Catchment::kCols, 0.0);
    for (int r = 0; r <= Catchment::kRows + 1; ++r)
        for (int c = 0; c <= Catchment::kCols + 1; ++c)
            h.data()[r][c] = k.Computed(r, c) ? 0.0 : 0.5 * r + 2.0 * c;
    return h;
}

// `sweeps` over-relaxed 5-point Gauss-Seidel sweeps in two colours.
Grid GaussSeidel(Catchment& k, int threads, int sweeps)
{
    Grid h = StartHeads(k);
    double** g = h.data();
    WithThreads(threads,
                [&]
                {
                    for (int s = 0; s < sweeps; ++s)
                    {
                        CellLoop loop(k.domain);
                        ColouredCellSweep(loop,
                                          [&](int r, int c)
                                          {
                                              // The neighbours above and below are in rows of the
                                              // other colour, which stay unchanged while this
                                              // colour runs. The left one has its new value
                                              // already and the right one still the old, because a
                                              // row is swept from left to right. Hence the result
                                              // doesn't depend on how the rows are shared out.
                                              const double target = 0.25 * (g[r - 1][c] + g[r + 1][c] +
                                                                            g[r][c - 1] + g[r][c + 1]);
                                              // The step goes 1.6 times the way to the mean of the
                                              // neighbours: from 0 with a mean of 10 the head
                                              // becomes 16.
                                              g[r][c] += 1.6 * (target - g[r][c]);
                                          });
                    }
                });
    return h;
}

TEST(ColouredSweep, GaussSeidelHeadsAreBitIdenticalAtOneAndEightThreads)
{
    Catchment k;
    const Grid one = GaussSeidel(k, 1, 40);
    const Grid eight = GaussSeidel(k, 8, 40);
    ASSERT_EQ(one.cells.size(), eight.cells.size());
    // The comparison is by bytes, without a tolerance: a sum taken in another order would already
    // show in the last bit.
    EXPECT_EQ(std::memcmp(one.cells.data(), eight.cells.data(), one.cells.size() * sizeof(double)), 0);
}

// Gauss-Seidel sweeps inside one running team until the largest change of a
// sweep falls below `tolerance` (a team reduction decides), or `sweeps` with
// one region per colour and the reduction of a region of its own.
struct Sweeps
{
    Grid heads;
    int count;
};
// Both variants use the same update and the same row maxima, so they differ only in where the
// parallel regions begin and end. At least one sweep is made, as the error is known only after it.
Sweeps SweepUntilConverged(Catchment& k, int threads, bool team, double tolerance)
{
    Grid h = StartHeads(k);
    double** g = h.data();
    int count = 0;
    // Holds the change of the latest sweep per cell. The update writes it and the reduction reads
    // it afterwards, so the reduction must follow the complete sweep of both colours.
    Grid change(Catchment::kRows, Catchment::kCols, 0.0);
    double** d = change.data();
    const auto update = [&](int r, int c)
    {
        const double target = 0.25 * (g[r - 1][c] + g[r + 1][c] + g[r][c - 1] + g[r][c + 1]);
        // Stored is the over-relaxed change, not the plain residual, so `tolerance` limits the
        // actual movement of a head.
        d[r][c] = 1.6 * (target - g[r][c]);
        g[r][c] += d[r][c];
    };
    const auto largest = [&](int r, ColumnSpan span)
    {
        // Changes are taken as absolute values, so 0.0 is neutral for the maximum and is also the
        // right result for a row without computed cells.
        double m = 0.0;
        for (int c = span.first; c <= span.last; ++c)
            if (k.domain.IsComputed(r, c)) m = std::max(m, std::fabs(d[r][c]));
        return m;
    };
    const auto larger = [](double a, double b) { return std::max(a, b); };
    WithThreads(threads,
                [&]
                {
                    if (team)
                    {
                        CellLoop loop(k.domain);
                        TeamRowReduction<double> reduction(k.domain);
                        RunInTeam(loop,
                                  [&]
                                  {
                                      // Declared inside the team body, so each thread has its own
                                      // copy. The reduction hands the same value to all of them,
                                      // and they leave the loop after the same sweep; a thread
                                      // that left early would be missing from the shared work of
                                      // the next one.
                                      double error = 0.0;
                                      do
                                      {
                                          ColouredCellSweepInTeam(loop, update);
                                          // `count` is shared by the team; increased by every
                                          // thread, it would grow by the team size per sweep.
                                          loop.OnOneThread([&] { ++count; });
                                          error = reduction.Reduce(loop, 0.0, largest, larger);
                                      } while (error > tolerance);
                                  });
                        // Leaves only the lambda; the grid and the count are returned below for
                        // both variants.
                        return;
                    }
                    double error = 0.0;
                    do
                    {
                        CellLoop loop(k.domain);
                        ColouredCellSweep(loop, update);
                        ++count;
                        error = ReduceRows(loop, 0.0, largest, larger);
                    } while (error > tolerance);
                });
    return Sweeps{h, count};
}

TEST(ColouredSweep, SweepsOfARunningTeamEqualOneRegionPerSweep)
{
    Catchment k;
    const Sweeps reference = SweepUntilConverged(k, 1, false, 1e-10);
    // Guards the comparison: with a loop that stopped after a few sweeps, equal counts would say
    // little.
    EXPECT_GT(reference.count, 20);
    for (int threads : {1, 3, 8})
    {
        const Sweeps team = SweepUntilConverged(k, threads, true, 1e-10);
        // Equal counts mean that the team's reduction decided to stop at the same sweep as the
        // serial run.
        EXPECT_EQ(team.count, reference.count) << threads << " threads";
        EXPECT_EQ(std::memcmp(team.heads.cells.data(), reference.heads.cells.data(),
                              reference.heads.cells.size() * sizeof(double)),
                  0)
            << threads << " threads";
    }
}

TEST(ColouredSweep, OddRowsFirstThenEvenRowsColumnsLeftToRight)
{
    Catchment k;
    std::vector<std::pair<int, int>> order;
    // One thread only: push_back on the shared vector isn't synchronised, and the order across
    // rows of one colour is defined only without concurrency.
    WithThreads(1,
                [&]
                {
                    CellLoop loop(k.domain);
                    ColouredCellSweep(loop, [&](int r, int c) { order.push_back({r, c}); });
                });
    std::vector<std::pair<int, int>> expected;
    for (int parity : {1, 0})
        for (int r = 1; r <= Catchment::kRows; ++r)
            if (r % 2 == parity)
                for (int c = 1; c <= Catchment::kCols; ++c)
                    if (k.Computed(r, c)) expected.push_back({r, c});
    EXPECT_EQ(order, expected);
}

TEST(ColouredSweep, GaussSeidelConvergesToThePlaneOfItsBoundary)
{
    // A linear head field satisfies the 5-point equations exactly: the
    // converged heads are the plane itself.
    Catchment k;
    // On the plane the mean of the neighbours is the cell's own head: at row 4, column 5 it is
    // (11.5 + 12.5 + 10 + 14) / 4 = 12, so the update no longer moves it.
    const Grid h = GaussSeidel(k, 3, 400);
    double worst = 0.0;
    for (int r = 1; r <= Catchment::kRows; ++r)
        for (int c = 1; c <= Catchment::kCols; ++c)
            if (k.Computed(r, c)) worst = std::max(worst, std::fabs(h.pointers[r][c] - (0.5 * r + 2.0 * c)));
    EXPECT_LT(worst, 1e-9);
}

// Values spread over many magnitudes, so that the order of the additions shows.
double Awkward(int r, int c)
{
    // The exponent runs from -30 to 29 and the sign alternates like a chessboard. Row 2, column 3
    // gives 53 - 30 = 23 and an odd sum, hence +1.3 * 2^23; row 1, column 1 gives -1.1 * 2^-10.
    return std::ldexp(1.0 + 0.1 * c, (r * 7 + c * 13) % 60 - 30) * ((r + c) % 2 ? 1 : -1);
}

TEST(RowReduction, SumAndMaximumAreTheSameAtOneThreeAndEightThreads)
{
    Catchment k;
    double serial = 0.0, largest = -1e300;
    for (int r = 1; r <= Catchment::kRows; ++r)
    {
        // Each row is summed by itself and then added to the total in row order, as the reduction
        // does. One running sum over all cells would round differently and fail the comparison of
        // bytes.
        double row = 0.0;
        for (int c = 1; c <= Catchment::kCols; ++c)
            if (k.Computed(r, c))
            {
                row += Awkward(r, c);
                largest = std::max(largest, Awkward(r, c));
            }
        serial += row;
    }
    for (int threads : {1, 3, 4})
        WithThreads(threads,
                    [&]
                    {
                        CellLoop loop(k.domain);
                        const double sum = SumOverCells(loop, Awkward);
                        EXPECT_EQ(std::memcmp(&sum, &serial, sizeof sum), 0) << threads << " threads";
                        CellLoop again(k.domain);
                        const double most = MaxOverCells(again, Awkward, kNodata);
                        EXPECT_EQ(most, largest) << threads << " threads";
                    });
}

TEST(RowReduction, TeamSumEqualsTheSumOfARegionOfItsOwn)
{
    Catchment k;
    double reference = 0.0;
    {
        CellLoop loop(k.domain);
        reference = SumOverCells(loop, Awkward);
    }
    for (int threads : {1, 3, 4})
        WithThreads(threads,
                    [&]
                    {
                        CellLoop loop(k.domain);
                        TeamRowReduction<double> reduction(k.domain);
                        // Two slots per thread, one for each call: thread 2 writes 4 and 5. No
                        // slot is shared, so the writes need no lock, and a slot nobody filled
                        // would keep 0.0 and fail below.
                        std::vector<double> seen(static_cast<std::size_t>(threads) * 2, 0.0);
                        RunInTeam(loop,
                                  [&]
                                  {
                                      // twice: the second call starts from empty rows again
                                      for (int call = 0; call < 2; ++call)
                                          seen[static_cast<std::size_t>(omp_get_thread_num() * 2 + call)] =
                                              reduction.Sum(loop, Awkward);
                                  });
                        for (double v : seen)
                            EXPECT_EQ(std::memcmp(&v, &reference, sizeof v), 0) << threads << " threads";
                    });
}

TEST(RowReduction, NoComputedCellGivesTheIdentity)
{
    Catchment k;
    // Changes the elements in place, so the domain's pointer stays valid and sees empty rows
    // everywhere.
    for (auto& range : k.columns) range = ColumnRange{0, -1};
    CellLoop loop(k.domain);
    EXPECT_EQ(SumOverCells(loop, Awkward), 0.0);
    CellLoop again(k.domain);
    // The start value -1.0 differs from the 0.0 of the sum, which shows that the maximum returns
    // the value it was given.
    EXPECT_EQ(MaxOverCells(again, Awkward, -1.0), -1.0);
}

// Explicit diffusion steps through the face pass (in one running team when
// `team`).
Grid Diffuse(Catchment& k, int threads, int steps, bool team = false)
{
    Grid h(Catchment::kRows, Catchment::kCols, 0.0);
    for (int r = 1; r <= Catchment::kRows; ++r)
        for (int c = 1; c <= Catchment::kCols; ++c)
            h.data()[r][c] = k.Computed(r, c) ? Awkward(r, c) * 1e-20 + r : 0.0;
    double** g = h.data();
    FaceFluxes faces(Catchment::kRows, Catchment::kCols);
    WithThreads(threads,
                [&]
                {
                    // Positive from the first cell to the second. Heads of 5 and 3 give 0.4, which
                    // turns them into 4.6 and 3.4 and keeps the sum of 8. With four faces at 0.2 a
                    // cell keeps at least a fifth of its own head, so the explicit step stays
                    // stable.
                    const auto flux = [&](int r1, int c1, int r2, int c2)
                    { return 0.2 * (g[r1][c1] - g[r2][c2]); };
                    // The heads may change only after the fluxes that read them are known;
                    // otherwise a step would mix old and new heads.
                    const auto add = [&](int r, int c, double netInflow) { g[r][c] += netInflow; };
                    if (team)
                    {
                        CellLoop loop(k.domain);
                        RunInTeam(loop,
                                  [&]
                                  {
                                      // Every thread runs through all steps with its own `s`, and
                                      // the passes share out the work within the team.
                                      for (int s = 0; s < steps; ++s) FacePassInTeam(loop, faces, flux, add);
                                  });
                        return;
                    }
                    for (int s = 0; s < steps; ++s)
                    {
                        CellLoop loop(k.domain);
                        FacePass(loop, faces, flux, add);
                    }
                });
    return h;
}

TEST(FacePass, DiffusionConservesTheVolumeAndIgnoresTheThreadCount)
{
    Catchment k;
    const Grid before = Diffuse(k, 1, 0);
    const Grid one = Diffuse(k, 1, 25);
    const Grid eight = Diffuse(k, 8, 25);
    EXPECT_EQ(std::memcmp(one.cells.data(), eight.cells.data(), one.cells.size() * sizeof(double)), 0);
    for (int threads : {1, 8})
    {
        const Grid team = Diffuse(k, threads, 25, true);
        EXPECT_EQ(std::memcmp(one.cells.data(), team.cells.data(), one.cells.size() * sizeof(double)), 0)
            << "team of " << threads;
    }
    double in = 0.0, out = 0.0;
    for (std::size_t i = 0; i < before.cells.size(); ++i)
    {
        in += before.cells[i];
        out += one.cells[i];
    }
    // A tolerance is needed here: what leaves one cell enters its neighbour, but both additions
    // are rounded separately.
    EXPECT_NEAR(out, in, 1e-9 * std::fabs(in));
    // nothing crosses into a cell that is not computed
    EXPECT_EQ(one.pointers[5][7], 0.0);
    EXPECT_EQ(one.pointers[9][4], 0.0);
}

TEST(FacePass, OneStepEqualsTheFivePointFormula)
{
    Catchment k;
    const Grid before = Diffuse(k, 1, 0);
    const Grid after = Diffuse(k, 4, 1);
    for (int r = 1; r <= Catchment::kRows; ++r)
        for (int c = 1; c <= Catchment::kCols; ++c)
        {
            if (!k.Computed(r, c)) continue;
            double expected = before.pointers[r][c];
            const int dr[] = {-1, 1, 0, 0}, dc[] = {0, 0, -1, 1};
            // A neighbour that isn't computed adds nothing, so the edge is closed to flow, unlike
            // the fixed heads of the Gauss-Seidel tests.
            for (int n = 0; n < 4; ++n)
                if (k.Computed(r + dr[n], c + dc[n]))
                    expected += 0.2 * (before.pointers[r + dr[n]][c + dc[n]] - before.pointers[r][c]);
            // Not compared by bytes, because this sum adds the four faces one after the other
            // while the pass adds a single net inflow.
            EXPECT_NEAR(after.pointers[r][c], expected, 1e-12 * (1.0 + std::fabs(expected))) << r << "/" << c;
        }
}

TEST(PerThreadScratch, OneSlotPerThreadOnItsOwnCacheLine)
{
    WithThreads(6,
                [&]
                {
                    int made = 0;
                    PerThreadScratch<std::vector<double>> scratch(
                        [&]
                        {
                            // A plain increment is enough: the slots are made one after the other
                            // by the constructing thread.
                            ++made;
                            return std::vector<double>(8, 0.0);
                        });
                    EXPECT_EQ(scratch.Size(), 6u);
                    EXPECT_EQ(made, 6);
                    for (std::size_t t = 0; t + 1 < scratch.Size(); ++t)
                    {
                        const auto a = reinterpret_cast<std::uintptr_t>(&scratch[t]);
                        const auto b = reinterpret_cast<std::uintptr_t>(&scratch[t + 1]);
                        // A start at a multiple of 64 and a distance of at least 64 bytes keep two
                        // slots off the same cache line, so threads don't slow each other down
                        // when they write to their own slots.
                        EXPECT_EQ(a % 64, 0u);
                        EXPECT_GE(b - a, 64u);
                    }
                    std::vector<int> owner(6, -1);
#pragma omp parallel
                    {
                        scratch.Local()[0] = omp_get_thread_num();
                    }
                    for (std::size_t t = 0; t < scratch.Size(); ++t)
                        EXPECT_EQ(scratch[t][0], static_cast<double>(t));
                    scratch.Reserve(
                        [&]
                        {
                            ++made;
                            return std::vector<double>();
                        });
                    EXPECT_EQ(made, 6);  // the slots are made once
                });
}

class LoopMessages : public kerneltest::LoggedScratchTest
{
};

TEST_F(LoopMessages, WarningOfAWorkerIsWrittenAndTheLoopGoesOn)
{
    Catchment k;
    int visited = 0;
    WithThreads(4,
                [&]
                {
                    CellLoop loop(k.domain);
                    loop.ForEachCell(
                        [&](int r, int c)
                        {
                            // Row 3 spans columns 1 to 16, so exactly one thread meets this cell
                            // and warns from inside the region.
                            if (r == 3 && c == 4) loop.Warn(*log_, "WARNING: cell ", r, "/", c, " ran dry");
#pragma omp atomic
                            ++visited;
                        });
                    EXPECT_FALSE(loop.Failed());
                });
    EXPECT_NE(screen_.str().find("cell 3/4 ran dry"), std::string::npos) << screen_.str();
    int expected = 0;
    for (int r = 1; r <= Catchment::kRows; ++r)
        for (int c = 1; c <= Catchment::kCols; ++c) expected += k.Computed(r, c) ? 1 : 0;
    EXPECT_EQ(visited, expected);
}

struct Unit
{
    int row;
    int column;
};
struct Units
{
    // Entry 0 is a placeholder, so that unit numbers starting at 1 serve directly as indices. The
    // count leaves it out: three entries are two units.
    std::vector<Unit> units{{0, 0}, {2, 2}, {4, 6}};
    std::size_t UnitCount() const { return units.size() - 1; }
};

TEST_F(LoopMessages, ResponseUnitCellsTakeTheirMastersValues)
{
    Catchment k;
    Grid unit(Catchment::kRows, Catchment::kCols, 1.0), master(Catchment::kRows, Catchment::kCols, kNodata),
        value(Catchment::kRows, Catchment::kCols, 0.0);
    for (int r = 12; r <= Catchment::kRows; ++r)
        for (int c = 1; c <= Catchment::kCols; ++c) unit.data()[r][c] = 2.0000001;  // rounded to 2
    master.data()[2][2] = 1.0;
    master.data()[4][6] = 2.0;
    // The master in row 2, column 2 lies outside the range 3 .. 17 of its row. It isn't visited by
    // the loop but still supplies the value of unit 1.
    value.data()[2][2] = 11.0;
    value.data()[4][6] = 22.0;
    Units units;
    CellLoop loop(k.domain);
    CopyFromMasters(loop, *log_, "test model", unit.data(), master.data(), units,
                    [&](int r, int c, int mr, int mc) { value.data()[r][c] = value.data()[mr][mc]; });
    EXPECT_EQ(value.data()[1][3], 11.0);
    EXPECT_EQ(value.data()[20][8], 22.0);
    EXPECT_EQ(value.data()[2][2], 11.0);
    // This cell carries unit 1 in the unit grid but is the master of unit 2. It keeps 22, where a
    // copy from its unit's master would give 11.
    EXPECT_EQ(value.data()[4][6], 22.0);

    // One above the count of 2, in a cell the loop visits (row 7 spans 2 to 16). The copy must end
    // with the error code and name the unit and the cell.
    unit.data()[7][8] = 3.0;
    CellLoop failing(k.domain);
    EXPECT_EQ(kerneltest::CodeOf(
                  [&]
                  {
                      CopyFromMasters(failing, *log_, "test model", unit.data(), master.data(), units,
                                      [](int, int, int, int) {});
                  }),
              kResponseUnitOutOfList);
    EXPECT_NE(
        screen_.str().find("test model: hydrologic response unit 3 of row 7, column 8 is not in the list of "
                           "units (1 .. 2)"),
        std::string::npos)
        << screen_.str();
}
}  // namespace
