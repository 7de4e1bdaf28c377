// The shared cell loop of the process modules.
//
// A module's step visits the computed cells of the catchment row by row, with
// the rows shared among the OpenMP threads in one of two ways (RowSharing):
// in fixed blocks of neighbouring rows, the same for every loop over the same
// cells (the default), or handed out as threads become free, as OMP_SCHEDULE
// says (schedule(runtime); for loops whose work per cell differs widely, such
// as the soil columns). This header holds the pieces every such loop needs:
//
// - RowColumns: the active columns of a row, with the one clamp rule of the
//   model (stored range clamped to 1 .. ncols; no table: every column);
// - CellDomain: which cells are computed (active columns, zone value not
//   nodata, "MPIRegions" value equal to the process number, and optionally
//   only the master cells of the hydrologic response units during SpinUp);
// - CellLoop: the parallel row loop itself, per row (ForEachRow) or per cell
//   (ForEachCell). Workers never throw out of the parallel region: an error
//   code raised inside the body (ModelError, or anything else, which becomes
//   kNonIntegerExceptionCode) is caught in the worker; the first code is kept
//   inside the one unnamed critical section, the remaining rows are skipped,
//   and the control thread throws ModelError{code} after the loop. A body
//   that wants to stop the run without throwing calls Fail, which writes its
//   message and keeps the code in the same critical section;
// - ZoneRowSums: zone sums gathered inside the loop and merged into a zone
//   table after it (zonalstatistic::AddZoneValue must not be called from
//   workers);
// - RunInTeam and the *InTeam loops: several passes of a step (sub-time
//   steps, sweeps) inside ONE parallel region, for passes too short to pay
//   for starting the threads each (see "Loops of a running team" below).
//
// How a new module uses the kit (the interception module,
// interzeptionsmodellklasse in surface/interzep, taken as the example):
//
//     void interzeptionsmodellklasse::RunStep(const StepDate& date)
//     {
//         teilmodellklasse::RunStep(date);
//         // once per run (constructor): storage = gridStore[RequireGrid("SI")].data ...
//         CellLoop loop(CellDomainOf(*this));
//         sums.Reset();  // a ZoneRowSums member sized in the constructor
//         loop.ForEachCell([&](int r, int c) {
//             // per-cell physics: a free function, inputs in, fluxes out
//             const InterceptionFlux f = InterceptionOf(precipitation[r][c], storage[r][c], capacity);
//             if (!std::isfinite(f.throughfall))
//             {
//                 loop.Fail(*log, 40, "FATAL: no finite throughfall at row ", r, ", column ", c);
//                 return;
//             }
//             storage[r][c] = f.storage;
//             throughfall[r][c] = f.throughfall;
//             sums.Add(r, zoneIndexByCode[static_cast<int>(zoneGrid[r][c])], 2, f.throughfall);
//         });  // throws ModelError{40} here, on the control thread, when a cell failed
//         sums.MergeInto(zoneTable);
//     }
//
// Per-thread scratch (arrays a cell needs for its layers) is made once per
// thread with PerThreadScratch (kernel/lateralloop.h), never per cell or step.
//
// Sharing the rows: most modules do about the same work in every cell (the
// interpolation, evapotranspiration, interception, snow, groundwater, surface
// flow). Their loops give each thread one block of neighbouring rows holding
// about the same number of active columns, and the same block in every loop
// over the same cells at the same thread count: a thread then finds the rows
// it wrote in the module before still in its own cache, instead of fetching
// them from another core's. A thread done with its block takes the rows not
// yet begun from the end of another's, so that a thread slowed down (its
// core shared with another program, or late to start) does not hold up the
// loop. A loop whose work per cell differs widely (the soil columns, whose
// iterations depend on the wetting fronts) asks for RowSharing::OnDemand:
// rows are handed out as the threads become free, as the runtime's schedule
// says (schedule(runtime), OMP_SCHEDULE). Either way a row is handled by one
// thread, columns ascending, so results are the same.
//
// Threads and waiting: each loop is ONE parallel region over all rows, so a
// step of a module makes one region, not one per row or per piece; a module
// puts all its cell work of a step into as few loops as its physics allow.
//
// Loops of a running team: a module whose step is many short passes (a
// groundwater sub-step: leakage, transmissivities, the solver, fluxes,
// balances; a sweep loop that runs until it converges) starts the threads
// once with RunInTeam and runs its passes as the *InTeam loops inside:
//
//     CellLoop loop(CellDomainOf(*this));
//     RunInTeam(loop, [&] {
//         loop.ForEachRowInTeam([&](int r, ColumnSpan span) { ...first pass... });
//         loop.ForEachCellInTeam([&](int r, int c) { ...reads the first pass's neighbours... });
//         loop.OnOneThread([&] { ...bookkeeping of the control thread... });
//     });  // throws the first error code here, on the control thread
//
// Every thread of the team runs the team body and meets the same *InTeam
// loops in the same order (no loop inside a branch that differs between
// threads). Each loop hands out its rows like the loops above (the same
// blocks as a loop of its own) and ends with a barrier, so the next pass
// sees all it wrote; bookkeeping that only reads what an earlier pass
// finished, and writes nothing the next pass reads, may let the others go on
// at once (OnOneThreadNoWait). Each row on one thread, the order of the
// columns and every merge in row order stay as in a region of its own, so
// results are the same bit for bit as with one region per pass and at any
// thread count. The team loops never throw: an error code of a row is kept
// (the first one) and the rows of this and every later loop of the region are
// skipped; RunInTeam throws it after the region. The code of the team body
// between the loops must not throw (a thread that leaves early would leave
// the others waiting at the next barrier): control-thread work goes into
// OnOneThread, which keeps an error code like a row. Outside a parallel
// region (or nested in one) the team loops run on the calling thread alone.
// The number of threads and how idle threads wait are left to the OpenMP
// runtime (OMP_NUM_THREADS, OMP_WAIT_POLICY); the program reads neither.
// Between the loops of a step the threads wait; by default they spin for a
// while, which on a shared machine takes processors from the others (and
// from the thread that still works). OMP_WAIT_POLICY=passive, which the test
// presets set and the README recommends for shared machines, lets them sleep
// at once.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"

// Writes a message from a worker thread (or the control thread) inside the
// one unnamed critical section of the program, so that messages of several
// workers do not mix. For code that runs inside a cell loop without the loop
// object at hand; a loop body uses loop.Warn or loop.Fail. Never call it while
// holding the unnamed critical section.
template <class... Items>
void LogFromAnyThread(DiagnosticsLog& log, const Items&... items)
{
#pragma omp critical
    {
        LogMessage(log, items...);
    }
}

// Columns first .. last of one row; empty when first > last.
struct ColumnSpan
{
    int first = 1;
    int last = 0;
    bool Empty() const { return first > last; }
};

// The active columns of `row`: the stored range clamped to 1 .. ncols (an
// empty stored range stays empty); without a table (null) every column.
inline ColumnSpan RowColumns(const ColumnRange* activeColumns, int row, int ncols)
{
    if (!activeColumns) return ColumnSpan{1, ncols};
    const ColumnRange& range = activeColumns[row];
    return ColumnSpan{range.first < 1 ? 1 : range.first, range.last > ncols ? ncols : range.last};
}

// The cells a loop computes. Grids are borrowed; a null grid drops its check.
struct CellDomain
{
    int firstRow = 1;
    int lastRow = 0;
    int ncols = 0;
    double nodata = -9999.0;
    const ColumnRange* activeColumns = nullptr;  // rows 1 .. nrows; null: every column
    double** zone = nullptr;                     // zone grid: a nodata cell is not computed
    double** mpiRegions = nullptr;               // "MPIRegions": computed where it equals processNumber
    int processNumber = 0;
    double** hruMasters = nullptr;  // "MasterHydrologicResponseUnits": only cells not nodata

    ColumnSpan Columns(int row) const { return RowColumns(activeColumns, row, ncols); }

    // True for a computed cell of an active column.
    bool IsComputed(int row, int col) const
    {
        if (zone && IsMissing(zone[row][col], nodata)) return false;
        if (mpiRegions && mpiRegions[row][col] != processNumber) return false;
        if (hruMasters && IsMissing(hruMasters[row][col], nodata)) return false;
        return true;
    }
};

// Options of CellDomainOf.
struct CellDomainOptions
{
    // During SpinUp on hydrologic response units (SpinUp mode not 0 and the
    // grid "MasterHydrologicResponseUnits" present) only the units' master
    // cells are computed.
    bool hruMastersOnly = false;
};

// The computed cells of a model object: its active rows and columns, the zone
// grid (grid store entry 1), "MPIRegions" of the grid store (process number
// 0) and, with the option, the master cells of the response units.
CellDomain CellDomainOf(modelobject& model, const CellDomainOptions& options = {});

// How a loop shares its rows among the threads (see the head of this file).
enum class RowSharing
{
    Blocks,    // one block of neighbouring rows per thread, the same in every loop
    OnDemand,  // rows handed out as threads become free (schedule(runtime))
};

// Items 0 .. count-1 of a row loop (rows first, first + step, ...) shared in
// blocks among `threads` threads in proportion to the columns of their spans:
// the items [begin, end) of thread `thread`. Each item goes to the thread
// whose share holds the middle of its columns, so the blocks are consecutive,
// cover every item once and do not depend on anything but the spans and the
// thread count. Rows without columns weigh nothing.
struct RowBlock
{
    int begin = 0;
    int end = 0;
};
RowBlock BlockOfThread(const CellDomain& domain, int first, int step, int count, int thread, int threads);

// One parallel row loop with the first error code of its workers.
class CellLoop
{
public:
    explicit CellLoop(const CellDomain& domain, RowSharing sharing = RowSharing::Blocks)
        : domain_(domain), sharing_(sharing)
    {
        if (sharing_ == RowSharing::Blocks)
        {
            claimCount_ = std::max(1, omp_get_max_threads());
            claims_ = std::make_unique<BlockClaim[]>(static_cast<std::size_t>(claimCount_));
        }
    }
    CellLoop(const CellLoop&) = delete;
    CellLoop& operator=(const CellLoop&) = delete;

    const CellDomain& Domain() const { return domain_; }

    // body(row, span) for every row firstRow .. lastRow whose span is not
    // empty. The body checks Domain().IsComputed itself. Throws the first
    // error code after the loop.
    template <class Body>
    void ForEachRow(Body&& body)
    {
        RunRows([&](int row, ColumnSpan span) { body(row, span); });
    }

    // body(row, col) for every computed cell, columns in ascending order
    // within a row. Throws the first error code after the loop.
    template <class Body>
    void ForEachCell(Body&& body)
    {
        RunRows(CellsOfRow(body));
    }

    // body(pass, row, span) for pass 0 .. passes-1 and every row whose span
    // is not empty, all in ONE parallel region: for several short loops of a
    // step over the same cells (e.g. one per meteorological input), which
    // would otherwise start the threads once each. The (pass, row) pairs are
    // handed out pass by pass, rows ascending, as one list (one thread: the
    // order of the separate loops). The passes must not read what another
    // pass writes in the same step. Throws the first error code after the loop.
    template <class Body>
    void ForEachPassRow(int passes, Body&& body)
    {
        RunPassRows(passes, [&](int pass, int row, ColumnSpan span) { body(pass, row, span); });
    }

    // For a worker: writes the message (items as for LogMessage) and keeps
    // the code when it is the first, inside the unnamed critical section; no
    // throw. The worker then returns from its cell or row; the loop skips the
    // rows not yet begun and throws the code after the loop. Never call it
    // while holding the unnamed critical section.
    template <class... Items>
    void Fail(DiagnosticsLog& log, int code, const Items&... items)
    {
#pragma omp critical
        {
            LogMessage(log, items...);
            KeepFirst(code);
        }
    }

    // For a worker: writes a message that does not stop the run (a
    // WARNING or INFO), inside the unnamed critical section. Never call it
    // while holding the unnamed critical section.
    template <class... Items>
    void Warn(DiagnosticsLog& log, const Items&... items)
    {
        LogFromAnyThread(log, items...);
    }

    // body(row, span) for the rows firstRow + offset, firstRow + offset +
    // stride, ... (stride >= 1): one colour of a coloured row sweep. Throws
    // the first error code after the loop.
    template <class Body>
    void ForEachRowStrided(int offset, int stride, Body&& body)
    {
        RunRowsStrided(offset, stride, [&](int row, ColumnSpan span) { body(row, span); });
    }

    // ---- loops of a running team (see the head of this file) -------------
    // For passes too short for a parallel region of their own: called by
    // every thread of a team already running (RunInTeam, or a `#pragma omp
    // parallel` of the module's own), each shares its rows among that team as
    // the loop's RowSharing says (its blocks, or an orphaned worksharing loop
    // with schedule(runtime)) and ends at a barrier. Errors are kept as in
    // ForEachRow, but nothing is thrown inside the region: rows not yet begun
    // are skipped once a worker failed, and the control thread calls
    // ThrowIfFailed after the region (RunInTeam does).

    // body(row, span) as ForEachRow.
    template <class Body>
    void ForEachRowInTeam(Body&& body)
    {
        TeamRowsStrided(0, 1, [&](int row, ColumnSpan span) { body(row, span); });
    }
    // body(row, col) as ForEachCell.
    template <class Body>
    void ForEachCellInTeam(Body&& body)
    {
        TeamRowsStrided(0, 1, CellsOfRow(body));
    }

    // body(row, span) as ForEachRowStrided (one colour of a coloured sweep).
    template <class Body>
    void ForEachRowStridedInTeam(int offset, int stride, Body&& body)
    {
        TeamRowsStrided(offset, stride, [&](int row, ColumnSpan span) { body(row, span); });
    }

    // body(pass, row, span) as ForEachPassRow: passes that do not read what
    // another of them writes, handed out as one list.
    template <class Body>
    void ForEachPassRowInTeam(int passes, Body&& body)
    {
        TeamPassRows(passes, [&](int pass, int row, ColumnSpan span) { body(pass, row, span); });
    }

    // body() on one thread of the team (the first to arrive) while the
    // others wait at the barrier after it: bookkeeping between passes
    // (merging row figures, deciding whether a sweep is repeated, messages).
    // An error code it throws is kept like a row's; it is skipped once a
    // code is kept.
    template <class Body>
    void OnOneThread(Body&& body)
    {
#pragma omp single
        {
            RunGuarded([&] { body(); });
        }
    }
    // The same, while the other threads go on at once to the next loop: for
    // bookkeeping that reads only what the last barrier finished and writes
    // nothing the next loop reads.
    template <class Body>
    void OnOneThreadNoWait(Body&& body)
    {
#pragma omp single nowait
        {
            RunGuarded([&] { body(); });
        }
    }

    // value = body() on one thread of the team; every thread returns that
    // value after the barrier (`fallback` once an error code is kept). For
    // the decisions that every thread of the team must take alike, such as
    // whether a sweep is repeated:
    //     while (loop.ValueOfOneThread(false, [&] { return ++sweeps < most && error() > bound; })) ...
    template <class T, class Body>
    T ValueOfOneThread(T fallback, Body&& body)
    {
        T value = fallback;
#pragma omp single copyprivate(value)
        {
            RunGuarded([&] { value = body(); });
            if (failed_.load()) value = fallback;
        }
        return value;
    }

    // Throws the first kept error code (control thread, after a team region
    // or after team loops run outside one).
    void ThrowIfFailed() const
    {
        if (failed_.load()) throw ModelError{firstCode_};
    }

    // Keeps a code without a message (the message was written already).
    void FailQuietly(int code)
    {
#pragma omp critical
        {
            KeepFirst(code);
        }
    }

    bool Failed() const { return failed_.load(std::memory_order_relaxed); }
    int FirstCode() const { return firstCode_; }

private:
    // Caller holds the unnamed critical section.
    void KeepFirst(int code)
    {
        if (!failed_.load(std::memory_order_relaxed))
        {
            firstCode_ = code;
            failed_.store(true, std::memory_order_relaxed);
        }
    }

    template <class RowBody>
    void RunRows(const RowBody& rowBody)
    {
        RunRowsStrided(0, 1, rowBody);
    }

    // Runs work(); an error code it throws is kept (never rethrown).
    template <class Work>
    void RunGuarded(const Work& work)
    {
        if (failed_.load(std::memory_order_relaxed)) return;
        try
        {
            work();
        }
        catch (const ModelError& e)
        {
            FailQuietly(e.code);
        }
        catch (...)
        {
            FailQuietly(kNonIntegerExceptionCode);
        }
    }

    // The row body of ForEachCell: the computed cells of the row, columns
    // ascending.
    template <class Body>
    auto CellsOfRow(Body& body)
    {
        return [this, &body](int row, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                if (failed_.load(std::memory_order_relaxed)) return;
                if (domain_.IsComputed(row, c)) body(row, c);
            }
        };
    }

    // Rows first, first + step, ... of a strided loop: their number.
    int StridedCount(int offset, int stride, int& first, int& step) const
    {
        first = domain_.firstRow + offset;
        step = stride > 0 ? stride : 1;
        return domain_.lastRow >= first ? (domain_.lastRow - first) / step + 1 : 0;
    }

    // Row k of a strided loop, skipped when empty or after an error.
    template <class RowBody>
    void StridedRow(int first, int step, int k, const RowBody& rowBody)
    {
        const int r = first + k * step;
        const ColumnSpan span = domain_.Columns(r);
        if (span.Empty()) return;
        RunGuarded([&] { rowBody(r, span); });
    }

    // Pair k (pass k / rows, row k % rows) of a pass-row loop.
    template <class PassRowBody>
    void PassRow(long rows, long k, const PassRowBody& body)
    {
        const int pass = static_cast<int>(k / rows);
        const int r = domain_.firstRow + static_cast<int>(k % rows);
        const ColumnSpan span = domain_.Columns(r);
        if (span.Empty()) return;
        RunGuarded([&] { body(pass, r, span); });
    }

    // The number of rows firstRow .. lastRow.
    long RowCount() const
    {
        return domain_.lastRow >= domain_.firstRow ? domain_.lastRow - domain_.firstRow + 1 : 0;
    }

    template <class RowBody>
    void RunRowsStrided(int offset, int stride, const RowBody& rowBody)
    {
#pragma omp parallel
        ShareRowsStrided(offset, stride, rowBody);
        ThrowIfFailed();
    }

    template <class PassRowBody>
    void RunPassRows(int passes, const PassRowBody& body)
    {
#pragma omp parallel
        SharePassRows(passes, body);
        ThrowIfFailed();
    }

    // The same loops as worksharing of a running team (orphaned: outside a
    // parallel region the calling thread runs every row).
    template <class RowBody>
    void TeamRowsStrided(int offset, int stride, const RowBody& rowBody)
    {
        ShareRowsStrided(offset, stride, rowBody);
#pragma omp barrier
    }

    template <class PassRowBody>
    void TeamPassRows(int passes, const PassRowBody& body)
    {
        SharePassRows(passes, body);
#pragma omp barrier
    }

    // This thread's rows of a strided loop, as the loop's sharing says; no
    // barrier at the end (the caller's region or barrier is one).
    template <class RowBody>
    void ShareRowsStrided(int offset, int stride, const RowBody& rowBody)
    {
        int first = 0, step = 1;
        const int count = StridedCount(offset, stride, first, step);
        if (sharing_ == RowSharing::OnDemand)
        {
#pragma omp for schedule(runtime) nowait
            for (int k = 0; k < count; ++k) StridedRow(first, step, k, rowBody);
            return;
        }
        WorkBlocks(first, step, count, 1, [&](int, int k) { StridedRow(first, step, k, rowBody); });
    }

    // This thread's (pass, row) pairs of a pass-row loop: on demand from the
    // one list, or its block of rows in every pass, pass by pass; no barrier.
    template <class PassRowBody>
    void SharePassRows(int passes, const PassRowBody& body)
    {
        const long rows = RowCount();
        if (sharing_ == RowSharing::OnDemand)
        {
            const long count = passes > 0 ? rows * passes : 0;
#pragma omp for schedule(runtime) nowait
            for (long k = 0; k < count; ++k) PassRow(rows, k, body);
            return;
        }
        WorkBlocks(domain_.firstRow, 1, static_cast<int>(rows), passes,
                   [&](int pass, int k) { PassRow(rows, pass * rows + k, body); });
    }

    // The rows of a thread's block in a team: its own from the front, rows
    // ascending; once they are gone, those the other threads have not taken
    // yet, from the backs of their blocks (also the whole block of a thread
    // that has not even begun the loop). A thread slowed down (its core
    // shared with another program, a page fault, a wait for a processor) so
    // hands the end of its block to the threads that are done, and the loop
    // does not end with its slowest thread. On free cores of equal speed a
    // thread takes a few rows of another's, more where the threads wake up
    // one after the other. Which thread handles a row does not change what
    // is computed.
    //
    // A block's claim is one word: the loop's tag (its number among the
    // loops of this object), the next row and the end. Whoever first meets a
    // claim with an old tag, the owner or a thread taking from it, sets it
    // to the whole block of this loop. The last thread to finish a loop
    // counts the loops on before the barrier that ends it, so every thread
    // reads the same tag in the next loop.
    struct alignas(64) BlockClaim
    {
        std::atomic<std::uint64_t> word{0};
    };
    static constexpr int kMostClaimedRows = 0xFFFF;  // rows of a loop whose blocks may hand them on

    static std::uint64_t ClaimWord(std::uint32_t tag, std::uint32_t next, std::uint32_t end)
    {
        return (static_cast<std::uint64_t>(tag) << 32) | (static_cast<std::uint64_t>(end) << 16) | next;
    }

    // Takes the next row of thread `owner`'s block (its index in the block)
    // from the front (its owner) or the back (another thread); false when the
    // block is used up. `rows` gives the block's length the first time the
    // claim is met with an old tag.
    template <class Rows>
    bool TakeRow(int owner, std::uint32_t tag, bool fromBack, const Rows& rows, std::uint32_t& item)
    {
        std::atomic<std::uint64_t>& word = claims_[static_cast<std::size_t>(owner)].word;
        std::uint64_t w = word.load(std::memory_order_acquire);
        for (;;)
        {
            if (static_cast<std::uint32_t>(w >> 32) != tag)
            {
                // the block's first meeting in this loop; on failure w holds
                // the word another thread set meanwhile
                const std::uint64_t whole = ClaimWord(tag, 0, rows());
                if (word.compare_exchange_weak(w, whole, std::memory_order_acq_rel,
                                               std::memory_order_acquire))
                    w = whole;
                continue;
            }
            const auto next = static_cast<std::uint32_t>(w & 0xFFFF);
            const auto end = static_cast<std::uint32_t>((w >> 16) & 0xFFFF);
            if (next >= end) return false;
            const std::uint64_t rest =
                fromBack ? ClaimWord(tag, next, end - 1) : ClaimWord(tag, next + 1, end);
            if (word.compare_exchange_weak(w, rest, std::memory_order_acq_rel, std::memory_order_acquire))
            {
                item = fromBack ? end - 1 : next;
                return true;
            }
        }
    }

    // work(pass, row index) for the rows of this thread's block in passes
    // 0 .. passes-1 of a loop over the `count` row indices of rows first,
    // first + step, ..., then for the rows it takes from the others. Alone
    // (or where the blocks cannot hand on) a thread goes pass by pass; in a
    // team each row it takes gets all its passes, in order, so that the
    // passes of a row never run on two threads at once.
    template <class Work>
    void WorkBlocks(int first, int step, int count, int passes, const Work& work)
    {
        const int threads = omp_get_num_threads();
        const int me = omp_get_thread_num();
        const auto blockOf = [&](int thread)
        { return BlockOfThread(domain_, first, step, count, thread, threads); };
        const RowBlock mine = blockOf(me);
        if (threads == 1 || threads > claimCount_ || count > kMostClaimedRows)
        {
            for (int pass = 0; pass < passes; ++pass)
                for (int k = mine.begin; k < mine.end; ++k) work(pass, k);
            return;
        }
        const auto run = [&](RowBlock b, std::uint32_t j)
        {
            for (int pass = 0; pass < passes; ++pass) work(pass, b.begin + static_cast<int>(j));
        };
        const auto lengthOf = [](RowBlock b) { return static_cast<std::uint32_t>(b.end - b.begin); };
        const std::uint32_t tag = tag_.load(std::memory_order_acquire);
        std::uint32_t j = 0;
        while (TakeRow(
            me, tag, false, [&] { return lengthOf(mine); }, j))
            run(mine, j);
        for (int i = 1; i < threads; ++i)
        {
            const int other = (me + i) % threads;
            bool known = false;
            RowBlock theirs;
            const auto block = [&]
            {
                if (!known) theirs = blockOf(other);
                known = true;
                return theirs;
            };
            while (TakeRow(
                other, tag, true, [&] { return lengthOf(block()); }, j))
                run(block(), j);
        }
        if (finished_.fetch_add(1, std::memory_order_acq_rel) == threads - 1)
        {
            finished_.store(0, std::memory_order_relaxed);
            // tag 0 is that of a claim never used
            if (tag_.fetch_add(1, std::memory_order_release) == 0xFFFFFFFFu)
                tag_.store(1, std::memory_order_release);
        }
    }

    CellDomain domain_;
    RowSharing sharing_ = RowSharing::Blocks;
    std::unique_ptr<BlockClaim[]> claims_;  // one per thread (Blocks)
    int claimCount_ = 0;
    std::atomic<std::uint32_t> tag_{1};  // the tag of the next loop that hands on rows
    std::atomic<int> finished_{0};       // threads done with the current such loop
    std::atomic<bool> failed_{false};
    int firstCode_ = 0;
};

// One parallel region in which every thread of the team runs teamBody(),
// which calls the *InTeam loops of `loop` (and of other loops the team
// shares). Throws the first error code kept by `loop` after the region, on
// the control thread. The team body must not throw between the loops (see
// the head of this file); an exception that still leaves it is kept as the
// loop's code. Inside another parallel region the body runs on the calling
// thread alone (a nested region of one thread).
template <class TeamBody>
void RunInTeam(CellLoop& loop, TeamBody&& teamBody)
{
#pragma omp parallel
    {
        try
        {
            teamBody();
        }
        catch (const ModelError& e)
        {
            loop.FailQuietly(e.code);
        }
        catch (...)
        {
            loop.FailQuietly(kNonIntegerExceptionCode);
        }
    }
    loop.ThrowIfFailed();
}

// Zone sums of a cell loop: each row gathers its own partial sums (a row is
// handled by one thread), and MergeInto adds them to a zone table in row
// order after the loop, so the sums do not depend on the thread count. Keep
// one object per module and Reset it each step: the row lists keep their
// memory.
class ZoneRowSums
{
public:
    // Rows firstRow .. lastRow; zones 0 .. numZones.
    ZoneRowSums(int firstRow, int lastRow, int numZones)
        : firstRow_(firstRow),
          numZones_(numZones),
          rows_(static_cast<std::size_t>(lastRow >= firstRow ? lastRow - firstRow + 1 : 0))
    {
        // Room for several zones per row from the start: the lists of rows
        // that different threads fill then lie apart in memory and do not
        // share cache lines (false sharing), as long as a row holds no more
        // zones than this.
        for (auto& row : rows_) row.list.reserve(kZonesPerRow);
    }

    // Empties every row (keeps the memory).
    void Reset()
    {
        for (auto& row : rows_) row.list.clear();
    }

    // Adds value to field (1 .. 5) of zone on row; safe from the worker that
    // handles the row. Zones outside 0 .. numZones and rows outside the range
    // are ignored.
    void Add(int row, int zone, int field, double value)
    {
        const int index = row - firstRow_;
        if (index < 0 || static_cast<std::size_t>(index) >= rows_.size() || zone < 0 || zone > numZones_ ||
            field < 1 || field > 5)
            return;
        RowRecord(row, zone)->f(field) += value;
    }

    // The sums of zone on row, for a worker that adds several fields of a
    // cell at once; null for a zone or row outside the range.
    ZoneRecord* RowRecord(int row, int zone)
    {
        const int index = row - firstRow_;
        if (index < 0 || static_cast<std::size_t>(index) >= rows_.size() || zone < 0 || zone > numZones_)
            return nullptr;
        std::vector<Entry>& list = rows_[static_cast<std::size_t>(index)].list;
        if (!list.empty() && list.back().zone == zone) return &list.back().sums;
        for (Entry& e : list)
            if (e.zone == zone) return &e.sums;
        list.push_back(Entry{zone, {}});
        return &list.back().sums;
    }

    // Adds the row sums to table[0 .. numZones] in row order (control thread).
    void MergeInto(ZoneRecord* table) const
    {
        if (!table) return;
        ForEachInRowOrder(
            [table](int zone, const ZoneRecord& sums)
            {
                for (int f = 1; f <= 5; ++f) table[zone].f(f) += sums.f(f);
            });
    }

    // fn(zone, sums) for the sums of every row, rows in ascending order
    // (control thread): for sums kept by a key of the module's own (a zone
    // and flow-time zone, say) and merged into records of its own.
    template <class Fn>
    void ForEachInRowOrder(Fn&& fn) const
    {
        for (const auto& row : rows_)
            for (const Entry& e : row.list) fn(e.zone, e.sums);
    }

private:
    struct Entry
    {
        int zone;
        ZoneRecord sums;
    };
    // The list of one row on a cache line of its own: a worker that adds a
    // zone to its row writes the list's end, and the lists of the rows that
    // other workers handle at the same time must not share that line.
    struct alignas(64) RowList
    {
        std::vector<Entry> list;
    };
    static constexpr std::size_t kZonesPerRow = 4;
    int firstRow_;
    int numZones_;
    std::vector<RowList> rows_;
};
