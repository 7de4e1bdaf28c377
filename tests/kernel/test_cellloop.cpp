// The shared cell loop: the clamp rule of a row's active columns, which cells
// are computed, the first error code of the workers, and results that do not
// depend on the thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel_test_util.h"

namespace
{
using kerneltest::kNodata;
using kerneltest::WithThreads;

// A 1-based rows x cols grid filled with one value.
struct CellGrid
{
    CellGrid(int rows, int cols, double value)
        : cells(static_cast<std::size_t>((rows + 1) * (cols + 1)), value),
          rowPointers(static_cast<std::size_t>(rows + 1))
    {
        for (int r = 0; r <= rows; ++r) rowPointers[r] = &cells[static_cast<std::size_t>(r * (cols + 1))];
    }
    double** data() { return rowPointers.data(); }
    std::vector<double> cells;
    std::vector<double*> rowPointers;
};

TEST(RowColumns, OneClampRuleForEveryRow)
{
    // rows 1 .. 5 of a 6-column grid; row 0 unused
    const std::vector<ColumnRange> table = {{0, -1}, {2, 4}, {0, -1}, {0, 9}, {-3, 2}, {5, 5}};
    struct Case
    {
        int row;
        int first;
        int last;
        bool empty;
    } cases[] = {{1, 2, 4, false}, {2, 1, -1, true}, {3, 1, 6, false}, {4, 1, 2, false}, {5, 5, 5, false}};
    for (const Case& c : cases)
    {
        const ColumnSpan span = RowColumns(table.data(), c.row, 6);
        EXPECT_EQ(span.first, c.first) << "row " << c.row;
        EXPECT_EQ(span.last, c.last) << "row " << c.row;
        EXPECT_EQ(span.Empty(), c.empty) << "row " << c.row;
        int visited = 0;
        for (int col = span.first; col <= span.last; ++col) ++visited;
        EXPECT_EQ(visited, c.empty ? 0 : c.last - c.first + 1);
    }
    const ColumnSpan all = RowColumns(nullptr, 3, 6);
    EXPECT_EQ(all.first, 1);
    EXPECT_EQ(all.last, 6);
}

// A 6 x 7 catchment: row 2 empty, row 4 limited to columns 3 .. 5, a nodata
// zone cell, a cell of another process and (optionally) response-unit masters.
class CellLoopTest : public kerneltest::LoggedScratchTest
{
protected:
    static constexpr int kRows = 6;
    static constexpr int kCols = 7;

    CellLoopTest() : zone_(kRows, kCols, 1.0), regions_(kRows, kCols, 0.0), masters_(kRows, kCols, kNodata)
    {
        columns_.assign(kRows + 1, ColumnRange{1, kCols});
        columns_[2] = ColumnRange{0, -1};
        columns_[4] = ColumnRange{3, 5};
        zone_.data()[1][3] = kNodata;
        regions_.data()[5][6] = 1.0;  // computed by another process
        masters_.data()[3][2] = 7.0;
        masters_.data()[6][7] = 8.0;
        domain_.firstRow = 1;
        domain_.lastRow = kRows;
        domain_.ncols = kCols;
        domain_.nodata = kNodata;
        domain_.activeColumns = columns_.data();
        domain_.zone = zone_.data();
        domain_.mpiRegions = regions_.data();
    }

    // Cells computed by a serial scan of the same rules.
    std::set<std::pair<int, int>> ExpectedCells() const
    {
        std::set<std::pair<int, int>> cells;
        for (int r = 1; r <= kRows; ++r)
        {
            const ColumnSpan span = domain_.Columns(r);
            for (int c = span.first; c <= span.last; ++c)
                if (domain_.IsComputed(r, c)) cells.insert({r, c});
        }
        return cells;
    }

    CellGrid zone_, regions_, masters_;
    std::vector<ColumnRange> columns_;
    CellDomain domain_;
};

TEST_F(CellLoopTest, VisitsEachComputedCellOnce)
{
    for (RowSharing sharing : {RowSharing::Blocks, RowSharing::OnDemand})
        for (bool mastersOnly : {false, true})
        {
            domain_.hruMasters = mastersOnly ? masters_.data() : nullptr;
            CellGrid visits(kRows, kCols, 0.0);
            double** v = visits.data();
            WithThreads(
                4, [&] { CellLoop(domain_, sharing).ForEachCell([&](int r, int c) { v[r][c] += 1.0; }); });
            std::set<std::pair<int, int>> seen;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                {
                    EXPECT_LE(v[r][c], 1.0) << r << "," << c;
                    if (v[r][c] == 1.0) seen.insert({r, c});
                }
            EXPECT_EQ(seen, ExpectedCells());
            if (mastersOnly)
            {
                EXPECT_EQ(seen, (std::set<std::pair<int, int>>{{3, 2}, {6, 7}}));
            }
            else
            {
                EXPECT_EQ(seen.size(), 7u * 6 - 7 - 4 - 1 - 1);  // row 2, row 4's four, nodata, other process
                EXPECT_FALSE(seen.count({1, 3}));
                EXPECT_FALSE(seen.count({5, 6}));
                EXPECT_FALSE(seen.count({4, 2}));
            }
        }
}

// Passes of a running team: every thread of the region calls the loop, each
// computed cell is visited once per pass and a pass sees the whole previous
// one (the barrier at its end); an error in a later pass is kept inside the
// region, the remaining passes skip their rows, and the code is thrown after
// the region by ThrowIfFailed.
TEST_F(CellLoopTest, TeamVariantVisitsEachCellOncePerPassInsideOneRegion)
{
    for (RowSharing sharing : {RowSharing::Blocks, RowSharing::OnDemand})
        for (int threads : {1, 4})
        {
            CellGrid visits(kRows, kCols, 0.0);
            double** v = visits.data();
            int mismatches = 0, code = 0;
            WithThreads(threads,
                        [&]
                        {
                            CellLoop loop(domain_, sharing);
#pragma omp parallel
                            for (int pass = 1; pass <= 4; ++pass)
                            {
                                loop.ForEachCellInTeam(
                                    [&](int r, int c)
                                    {
                                        // every neighbour computed in the previous pass is done
                                        if (pass == 4 && r == 3 && c == 4) throw ModelError{45};
                                        for (int dr = -1; dr <= 1; ++dr)
                                            if (r + dr >= 1 && r + dr <= kRows && v[r + dr][c] != 0.0 &&
                                                v[r + dr][c] != pass - 1 && v[r + dr][c] != pass)
                                            {
#pragma omp atomic
                                                ++mismatches;
                                            }
                                        v[r][c] = pass;
                                    });
                            }
                            try
                            {
                                loop.ThrowIfFailed();
                            }
                            catch (const ModelError& e)
                            {
                                code = e.code;
                            }
                        });
            EXPECT_EQ(code, 45) << threads << " threads";
            EXPECT_EQ(mismatches, 0) << threads << " threads";
            int third = 0;
            for (const auto& [r, c] : ExpectedCells())
            {
                EXPECT_GE(v[r][c], 3.0) << r << "," << c;
                if (v[r][c] == 3.0) ++third;
            }
            EXPECT_GT(third, 0) << "the failed pass skipped rows";
        }
}

// The blocks of a row loop: consecutive, every item once, none of them with
// more columns than an even share and one row, whatever the widths of the
// rows, the stride and the thread count (more threads than rows too).
TEST(RowBlocks, ConsecutiveBlocksCoverEveryRowOnceWithAnEvenShareOfTheColumns)
{
    struct Case
    {
        const char* name;
        std::vector<ColumnRange> ranges;  // rows 1 .. n (index 0 unused)
        int offset, stride;
    };
    std::vector<ColumnRange> valley(41, ColumnRange{1, 0});
    for (int r = 1; r <= 40; ++r) valley[r] = ColumnRange{20 - r / 2, 20 + (r * 7) % 23};  // widths 1 .. 40
    std::vector<ColumnRange> full(129, ColumnRange{1, 128});
    std::vector<ColumnRange> gaps = {{1, 0}, {0, -1}, {1, 50}, {0, -1}, {0, -1}, {1, 1}, {1, 50}, {0, -1}};
    std::vector<ColumnRange> none = {{1, 0}, {0, -1}, {0, -1}, {0, -1}};
    const std::vector<Case> cases = {
        {"128 full rows", full, 0, 1},
        {"a valley of rows 1 to 40 columns wide", valley, 0, 1},
        {"every third row from the second", valley, 1, 3},
        {"empty rows between wide ones", gaps, 0, 1},
        {"no columns at all", none, 0, 1},
    };
    for (const Case& c : cases)
    {
        CellDomain d;
        d.firstRow = 1;
        d.lastRow = static_cast<int>(c.ranges.size()) - 1;
        d.ncols = 128;
        d.activeColumns = c.ranges.data();
        const int first = d.firstRow + c.offset;
        const int count = (d.lastRow - first) / c.stride + 1;
        double total = 0, widest = 0;
        for (int k = 0; k < count; ++k)
        {
            const ColumnSpan s = d.Columns(first + k * c.stride);
            const double w = s.Empty() ? 0 : s.last - s.first + 1;
            total += w;
            widest = std::max(widest, w);
        }
        for (int threads : {1, 2, 3, 4, 7, 200})
        {
            int expectedBegin = 0;
            for (int t = 0; t < threads; ++t)
            {
                const RowBlock b = BlockOfThread(d, first, c.stride, count, t, threads);
                EXPECT_EQ(b.begin, expectedBegin) << c.name << ", thread " << t << " of " << threads;
                EXPECT_LE(b.begin, b.end) << c.name << ", thread " << t << " of " << threads;
                double columns = 0;
                for (int k = b.begin; k < b.end; ++k)
                {
                    const ColumnSpan s = d.Columns(first + k * c.stride);
                    columns += s.Empty() ? 0 : s.last - s.first + 1;
                }
                EXPECT_LE(columns, total / threads + widest)
                    << c.name << ", thread " << t << " of " << threads;
                expectedBegin = std::max(expectedBegin, b.end);
            }
            EXPECT_EQ(expectedBegin, count) << c.name << ", " << threads << " threads";
        }
    }
    // 4 threads over 128 full rows: 32 rows each
    CellDomain d;
    d.firstRow = 1;
    d.lastRow = 128;
    d.ncols = 128;
    d.activeColumns = full.data();
    for (int t = 0; t < 4; ++t)
    {
        EXPECT_EQ(BlockOfThread(d, 1, 1, 128, t, 4).begin, 32 * t);
        EXPECT_EQ(BlockOfThread(d, 1, 1, 128, t, 4).end, 32 * t + 32);
    }
}

// Loops of the default sharing give each thread the same block of rows in
// every loop over the same cells (rows, cells, passes, a running team), so a
// thread finds what it wrote before in its own cache; loops on demand take
// the runtime's schedule (here one row at a time in turn, static,1).
// A slow thread of a block loop: on a row of its block it waits until
// another thread has handled a row of that block (at most 5 s), as a thread
// on a busy core falls behind. Where the others never take its rows, it
// finishes alone and `taken` stays 0.
struct SlowThread
{
    SlowThread(const CellDomain& domain, int first, int step, int thread, int threads)
        : thread(thread), inBlock(static_cast<std::size_t>(domain.lastRow + 1), 0)
    {
        const int count = (domain.lastRow - first) / step + 1;
        const RowBlock b = BlockOfThread(domain, first, step, count, thread, threads);
        for (int k = b.begin; k < b.end; ++k) inBlock[static_cast<std::size_t>(first + k * step)] = 1;
    }
    void Visit(int r)
    {
        if (omp_get_thread_num() != thread)
        {
            if (inBlock[static_cast<std::size_t>(r)]) taken.fetch_add(1);
            return;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (taken.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int thread;
    std::vector<char> inBlock;
    std::atomic<int> taken{0};
};

// Blocks with one slow thread: in every kind of loop each row (and pass) is
// handled exactly once, the others finish the slow thread's block from its
// end (a row with all its passes, on one thread and in order), and loops of
// a running team still see all their predecessor wrote, with the slow thread
// changing from loop to loop.
TEST(BlockClaims, ASlowThreadsRowsGoToTheOthersAndEveryItemIsHandledOnce)
{
    constexpr int kThreads = 3;
    constexpr int kRowsHere = 48;
    CellDomain domain;
    domain.firstRow = 1;
    domain.lastRow = kRowsHere;
    domain.ncols = 4;
    WithThreads(kThreads,
                [&]
                {
                    // a row loop and one colour of a coloured sweep
                    for (int step : {1, 2})
                    {
                        std::vector<int> visits(kRowsHere + 1, 0);
                        SlowThread slow(domain, 1, step, 0, kThreads);
                        CellLoop(domain).ForEachRowStrided(0, step,
                                                           [&](int r, ColumnSpan)
                                                           {
                                                               ++visits[r];
                                                               slow.Visit(r);
                                                           });
                        for (int r = 1; r <= kRowsHere; ++r)
                            EXPECT_EQ(visits[r], (r - 1) % step == 0 ? 1 : 0)
                                << "step " << step << ", row " << r;
                        EXPECT_GT(slow.taken.load(), 0) << "step " << step;
                    }
                    // passes: the slow thread's rows are taken with all their passes,
                    // which run on one thread in order
                    {
                        constexpr int kPasses = 3;
                        std::vector<int> visits(kPasses * (kRowsHere + 1), 0), passesDone(kRowsHere + 1, 0),
                            threadOfRow(kRowsHere + 1, -1);
                        int wrong = 0;
                        SlowThread slow(domain, 1, 1, 1, kThreads);
                        CellLoop(domain).ForEachPassRow(
                            kPasses,
                            [&](int pass, int r, ColumnSpan)
                            {
                                ++visits[static_cast<std::size_t>(pass * (kRowsHere + 1) + r)];
                                if (pass == 0) threadOfRow[r] = omp_get_thread_num();
                                if (passesDone[r] != pass || threadOfRow[r] != omp_get_thread_num())
                                {
#pragma omp atomic
                                    ++wrong;
                                }
                                passesDone[r] = pass + 1;
                                slow.Visit(r);
                            });
                        for (int pass = 0; pass < kPasses; ++pass)
                            for (int r = 1; r <= kRowsHere; ++r)
                                EXPECT_EQ(visits[static_cast<std::size_t>(pass * (kRowsHere + 1) + r)], 1)
                                    << "pass " << pass << ", row " << r;
                        EXPECT_EQ(wrong, 0);
                        EXPECT_GT(slow.taken.load(), 0);
                    }
                    // loops of a running team, each slowed on another thread, each
                    // finding every row as the loop before left it
                    constexpr int kLoops = 4;
                    std::vector<int> stage(kRowsHere + 1, -1);
                    std::vector<std::unique_ptr<SlowThread>> slow;
                    for (int i = 0; i < kLoops; ++i)
                        slow.push_back(std::make_unique<SlowThread>(domain, 1, 1, i % kThreads, kThreads));
                    int wrong = 0;
                    CellLoop loop(domain);
                    RunInTeam(loop,
                              [&]
                              {
                                  for (int i = 0; i < kLoops; ++i)
                                      loop.ForEachRowInTeam(
                                          [&](int r, ColumnSpan)
                                          {
                                              if (stage[r] != i - 1)
                                              {
#pragma omp atomic
                                                  ++wrong;
                                              }
                                              stage[r] = i;
                                              slow[static_cast<std::size_t>(i)]->Visit(r);
                                          });
                              });
                    EXPECT_EQ(wrong, 0);
                    for (int r = 1; r <= kRowsHere; ++r) EXPECT_EQ(stage[r], kLoops - 1) << "row " << r;
                    for (int i = 0; i < kLoops; ++i)
                        EXPECT_GT(slow[static_cast<std::size_t>(i)]->taken.load(), 0) << "team loop " << i;
                });
}

// Rows on demand follow the runtime's schedule (OMP_SCHEDULE): with static,1
// row k of the loop goes to thread k mod 3.
TEST_F(CellLoopTest, OnDemandRowsFollowTheRuntimeSchedule)
{
    constexpr int kThreads = 3;
    omp_sched_t kind;
    int chunk = 0;
    omp_get_schedule(&kind, &chunk);
    omp_set_schedule(omp_sched_static, 1);
    std::vector<int> onDemand(kRows + 1, -1);
    WithThreads(kThreads,
                [&]
                {
                    CellLoop(domain_, RowSharing::OnDemand)
                        .ForEachRow([&](int r, ColumnSpan) { onDemand[r] = omp_get_thread_num(); });
                });
    omp_set_schedule(kind, chunk);
    for (int r = 1; r <= kRows; ++r)
    {
        if (r != 2)
        {
            EXPECT_EQ(onDemand[r], (r - 1) % kThreads) << "row " << r;
        }
    }
}

TEST_F(CellLoopTest, RowVariantGetsEachNonEmptyRowWithItsSpan)
{
    std::vector<ColumnSpan> spans(kRows + 1, ColumnSpan{0, -5});
    WithThreads(4, [&] { CellLoop(domain_).ForEachRow([&](int r, ColumnSpan span) { spans[r] = span; }); });
    EXPECT_EQ(spans[2].last, -5);  // the empty row is not handed out
    EXPECT_EQ(spans[4].first, 3);
    EXPECT_EQ(spans[4].last, 5);
    EXPECT_EQ(spans[6].first, 1);
    EXPECT_EQ(spans[6].last, kCols);
}

// Several passes in one region: every non-empty row once per pass with its
// span, the passes in order on one thread, and a worker error in a later
// pass still stops the loop with its code.
TEST_F(CellLoopTest, PassVariantGetsEachRowOncePerPass)
{
    constexpr int kPasses = 3;
    for (RowSharing sharing : {RowSharing::Blocks, RowSharing::OnDemand})
        for (int threads : {1, 4})
        {
            std::vector<int> visits(static_cast<std::size_t>(kPasses * (kRows + 1)), 0);
            std::vector<std::pair<int, int>> order;
            WithThreads(threads,
                        [&]
                        {
                            CellLoop(domain_, sharing)
                                .ForEachPassRow(
                                    kPasses,
                                    [&](int pass, int r, ColumnSpan span)
                                    {
                                        EXPECT_EQ(span.first, domain_.Columns(r).first);
                                        EXPECT_EQ(span.last, domain_.Columns(r).last);
#pragma omp critical
                                        {
                                            ++visits[static_cast<std::size_t>(pass * (kRows + 1) + r)];
                                            order.push_back({pass, r});
                                        }
                                    });
                        });
            for (int pass = 0; pass < kPasses; ++pass)
                for (int r = 1; r <= kRows; ++r)
                    EXPECT_EQ(visits[static_cast<std::size_t>(pass * (kRows + 1) + r)], r == 2 ? 0 : 1)
                        << "pass " << pass << ", row " << r << ", threads " << threads;
            if (threads == 1)
            {
                EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
            }
            int code = 0;
            WithThreads(threads,
                        [&]
                        {
                            try
                            {
                                CellLoop(domain_, sharing)
                                    .ForEachPassRow(kPasses,
                                                    [&](int pass, int r, ColumnSpan)
                                                    {
                                                        if (pass == 2 && r == 5) throw ModelError{77};
                                                    });
                            }
                            catch (const ModelError& e)
                            {
                                code = e.code;
                            }
                        });
            EXPECT_EQ(code, 77) << threads << " threads";
        }
}

// A worker that raises an error in one cell: the loop stops with its code on
// the control thread, whether the body throws or calls Fail, at 1 and 4
// threads; any other exception becomes the non-integer code.
TEST_F(CellLoopTest, WorkerErrorInOneCellStopsWithItsCode)
{
    enum class How
    {
        Throw,
        Fail,
        Foreign
    };
    for (int threads : {1, 4})
        for (How how : {How::Throw, How::Fail, How::Foreign})
        {
            std::ostringstream where;
            where << threads << " threads, way " << static_cast<int>(how);
            int code = 0;
            bool escaped = false;
            WithThreads(threads,
                        [&]
                        {
                            CellLoop loop(domain_);
                            try
                            {
                                loop.ForEachCell(
                                    [&](int r, int c)
                                    {
                                        if (r != 5 || c != 3) return;
                                        if (how == How::Throw) throw ModelError{44};
                                        if (how == How::Foreign) throw std::runtime_error("no code");
                                        loop.Fail(*log_, 44, "FATAL: cell 5/3 failed");
                                    });
                            }
                            catch (const ModelError& e)
                            {
                                code = e.code;
                                escaped = omp_in_parallel();
                            }
                            EXPECT_TRUE(loop.Failed()) << where.str();
                        });
            EXPECT_EQ(code, how == How::Foreign ? kNonIntegerExceptionCode : 44) << where.str();
            EXPECT_FALSE(escaped) << where.str();
        }
    EXPECT_EQ(torvi_test::CountOf(screen_.str(), "cell 5/3 failed"), 2u);
}

TEST_F(CellLoopTest, SerialLoopKeepsTheFirstCodeInRowOrder)
{
    for (int threads : {1, 4})
    {
        int code = 0;
        WithThreads(threads,
                    [&]
                    {
                        code = kerneltest::CodeOf(
                            [&]
                            {
                                CellLoop(domain_).ForEachCell(
                                    [&](int r, int c)
                                    {
                                        if (r == 3 && c == 4) throw ModelError{31};
                                        if (r == 6) throw ModelError{32};
                                    });
                            });
                    });
        if (threads == 1)
            EXPECT_EQ(code, 31);
        else  // with more threads the code is one of the two raised
            EXPECT_TRUE(code == 31 || code == 32) << code;
    }
}

// A step of a toy module: each cell's value from its neighbours' old values,
// zone sums gathered per row. Grids and zone sums are bit-identical at 1 and
// 4 threads.
TEST_F(CellLoopTest, ResultsDoNotDependOnTheThreadCount)
{
    // zones 1 .. 3 by column band
    double** z = zone_.data();
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
            if (z[r][c] != kNodata) z[r][c] = 1 + (c - 1) / 3;
    auto run = [&](int threads, std::vector<double>& cells, std::vector<ZoneRecord>& zones)
    {
        CellGrid in(kRows, kCols, 0.0), out(kRows, kCols, kNodata);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) in.data()[r][c] = std::sin(r * 0.7 + c * 1.3) * 10.0 + 0.1 * c;
        zones.assign(4, ZoneRecord{});
        ZoneRowSums sums(1, kRows, 3);
        double** a = in.data();
        double** b = out.data();
        WithThreads(threads,
                    [&]
                    {
                        for (int step = 0; step < 3; ++step)
                        {
                            sums.Reset();
                            CellLoop(domain_).ForEachCell(
                                [&](int r, int c)
                                {
                                    const double v = a[r][c] * 0.5 + 0.25 * (a[r > 1 ? r - 1 : r][c] +
                                                                             a[r][c > 1 ? c - 1 : c]);
                                    b[r][c] = v;
                                    sums.Add(r, static_cast<int>(z[r][c]), 1, 1.0);
                                    sums.Add(r, static_cast<int>(z[r][c]), 2, v / 3.0);
                                });
                            sums.MergeInto(zones.data());
                            for (int r = 1; r <= kRows; ++r)
                                for (int c = 1; c <= kCols; ++c)
                                    if (b[r][c] != kNodata) a[r][c] = b[r][c];
                        }
                    });
        cells = in.cells;
    };
    std::vector<double> cells1, cells8;
    std::vector<ZoneRecord> zones1, zones8;
    run(1, cells1, zones1);
    run(8, cells8, zones8);
    EXPECT_EQ(cells1, cells8);
    for (int zone = 0; zone <= 3; ++zone)
        for (int f = 1; f <= 5; ++f) EXPECT_EQ(zones1[zone].f(f), zones8[zone].f(f)) << zone << "/" << f;
    // 3 steps x computed cells counted in field 1
    EXPECT_EQ(zones1[1].f(1) + zones1[2].f(1) + zones1[3].f(1), 3.0 * ExpectedCells().size());
}

// Three passes of a running team, each reading what the pass before wrote in
// the neighbouring rows, and the bookkeeping of one thread between them: the
// same cells, values and bookkeeping as with one region per pass, at 1 and 4
// threads, and inside another parallel region (a team of one).
TEST_F(CellLoopTest, TeamPassesSeeTheirPredecessorsAndMatchOneRegionPerPass)
{
    auto run = [&](bool team, std::vector<double>& result, std::vector<int>& bookkeeping)
    {
        CellGrid a(kRows, kCols, 0.0), b(kRows, kCols, 0.0), c3(kRows, kCols, 0.0);
        double** ga = a.data();
        double** gb = b.data();
        double** gc = c3.data();
        bookkeeping.clear();
        const auto first = [&](int r, int c) { ga[r][c] = std::sin(0.9 * r + 1.7 * c); };
        const auto second = [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
                gb[r][c] = ga[r][c] + ga[r > 1 ? r - 1 : r][c] * 0.5 + ga[r < kRows ? r + 1 : r][c] * 0.25;
        };
        const auto third = [&](int pass, int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
                gc[r][c] += (pass + 1) * gb[r < kRows ? r + 1 : r][c];
        };
        const auto count = [&] { bookkeeping.push_back(static_cast<int>(bookkeeping.size())); };
        CellLoop loop(domain_);
        if (team)
        {
            RunInTeam(loop,
                      [&]
                      {
                          loop.ForEachCellInTeam(first);
                          loop.OnOneThread(count);
                          loop.ForEachRowInTeam(second);
                          loop.OnOneThread(count);
                          loop.ForEachPassRowInTeam(2, third);
                      });
        }
        else
        {
            loop.ForEachCell(first);
            count();
            loop.ForEachRow(second);
            count();
            loop.ForEachPassRow(2, third);
        }
        result = c3.cells;
        result.insert(result.end(), b.cells.begin(), b.cells.end());
    };
    std::vector<double> reference, again;
    std::vector<int> kept, keptAgain;
    WithThreads(1, [&] { run(false, reference, kept); });
    for (int threads : {1, 4})
    {
        WithThreads(threads, [&] { run(true, again, keptAgain); });
        EXPECT_EQ(again, reference) << threads << " threads";
        EXPECT_EQ(keptAgain, kept) << threads << " threads";
    }
    // nested in a running region: the team body runs on the calling thread
    std::vector<std::vector<double>> nested(2);
    std::vector<std::vector<int>> nestedKept(2);
    WithThreads(2,
                [&]
                {
#pragma omp parallel num_threads(2)
                    run(true, nested[omp_get_thread_num()], nestedKept[omp_get_thread_num()]);
                });
    for (int t = 0; t < 2; ++t)
    {
        EXPECT_EQ(nested[t], reference) << "nested, thread " << t;
        EXPECT_EQ(nestedKept[t], kept) << "nested, thread " << t;
    }
}

// An error in a team: a row of the first pass (thrown or by Fail) or the
// bookkeeping of one thread; the later passes and bookkeeping are skipped and
// the code is thrown after the region on the control thread.
TEST_F(CellLoopTest, TeamErrorSkipsTheLaterPassesAndIsThrownAfterTheRegion)
{
    enum class Where
    {
        RowThrows,
        RowFails,
        BookkeepingThrows
    };
    for (int threads : {1, 4})
        for (Where where : {Where::RowThrows, Where::RowFails, Where::BookkeepingThrows})
        {
            const int label = threads * 10 + static_cast<int>(where);
            int code = 0, laterRows = 0, laterBookkeeping = 0;
            bool inRegion = true;
            WithThreads(threads,
                        [&]
                        {
                            CellLoop loop(domain_);
                            try
                            {
                                RunInTeam(loop,
                                          [&]
                                          {
                                              loop.ForEachCellInTeam(
                                                  [&](int r, int c)
                                                  {
                                                      if (r != 3 || c != 4) return;
                                                      if (where == Where::RowThrows) throw ModelError{46};
                                                      if (where == Where::RowFails)
                                                          loop.Fail(*log_, 46, "FATAL: cell 3/4 failed");
                                                  });
                                              loop.OnOneThread(
                                                  [&]
                                                  {
                                                      if (where == Where::BookkeepingThrows)
                                                          throw std::runtime_error("no code");
                                                  });
                                              loop.ForEachRowInTeam(
                                                  [&](int, ColumnSpan)
                                                  {
#pragma omp atomic
                                                      ++laterRows;
                                                  });
                                              loop.OnOneThread([&] { ++laterBookkeeping; });
                                          });
                            }
                            catch (const ModelError& e)
                            {
                                code = e.code;
                                inRegion = omp_in_parallel();
                            }
                        });
            EXPECT_EQ(code, where == Where::BookkeepingThrows ? kNonIntegerExceptionCode : 46) << label;
            EXPECT_FALSE(inRegion) << label;
            EXPECT_EQ(laterRows, 0) << label;
            EXPECT_EQ(laterBookkeeping, 0) << label;
        }
    EXPECT_EQ(torvi_test::CountOf(screen_.str(), "cell 3/4 failed"), 2u);
}

TEST(ZoneRowSums, IgnoresCellsOutsideTheRowsAndZones)
{
    ZoneRowSums sums(2, 3, 2);
    sums.Add(1, 1, 2, 5.0);  // row outside
    sums.Add(2, 3, 2, 5.0);  // zone outside
    sums.Add(2, 1, 6, 5.0);  // field outside
    sums.Add(3, 2, 5, 1.5);
    sums.Add(2, 2, 5, 1.0);
    sums.Add(3, 2, 5, 2.0);
    std::vector<ZoneRecord> table(3);
    sums.MergeInto(table.data());
    EXPECT_EQ(table[2].f(5), 4.5);
    EXPECT_EQ(table[1].f(2), 0.0);
    sums.Reset();
    sums.MergeInto(table.data());
    EXPECT_EQ(table[2].f(5), 4.5);
}
}  // namespace
