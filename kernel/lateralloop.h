// Loops for lateral flow, beside the cell loop (kernel/cellloop.h).
//
// Groundwater, surface flow and every module that couples neighbouring cells
// need loop shapes whose result must not depend on the number of threads:
//
// - ReduceRows, SumOverCells, MaxOverCells: one value per row (its columns
//   left to right), then the rows merged in row order on the control thread.
//   A sum or maximum over the catchment is then the same at 1, 3 or 8
//   threads, bit for bit (a shared atomic sum is not).
// - ColouredRowSweep / ColouredCellSweep: a Gauss-Seidel sweep in two
//   colours, odd rows in parallel, then even rows, the columns of a row left
//   to right. A 5-point update of a row reads only the rows above and below,
//   which belong to the other colour, so no two threads touch the same cell
//   and the heads are identical at any thread count.
// - FacePass: fluxes across cell faces in a grid of their own per direction
//   (each row writes the faces east of its cells and south of them), then the
//   cell update from the four faces around a cell: a worker writes only its
//   own faces and cells.
// - PerThreadScratch: working arrays made once per thread, each slot on its
//   own cache line(s), taken by the worker with Local().
// - The same inside a running team (RunInTeam, kernel/cellloop.h), for a
//   step of many short passes: ColouredRowSweepInTeam,
//   ColouredCellSweepInTeam, FacePassInTeam and TeamRowReduction (a sum or
//   maximum over the rows that every thread of the team receives, e.g. to
//   decide whether a sweep is repeated or how long the next sub-time step
//   is). Their results are the same bit for bit as those of the loops of a
//   region of their own.
//
// Example, a diffusion step h' = h + D (sum of the neighbours' differences):
//
//     FaceFluxes faces(nrows, ncols);
//     FacePass(loop, faces,
//              [&](int r1, int c1, int r2, int c2) { return D * (h[r1][c1] - h[r2][c2]); },
//              [&](int r, int c, double netInflow) { h[r][c] += netInflow; });
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "kernel/cellloop.h"

// Working memory of one kind per thread, made once (constructor or Reserve),
// never per cell or step. Each slot starts on its own cache line, so the
// threads' scratch does not share lines.
template <class T>
class PerThreadScratch
{
public:
    PerThreadScratch() = default;
    // One slot per thread of the coming parallel regions, each made by make().
    template <class Make>
    explicit PerThreadScratch(const Make& make)
    {
        Reserve(make);
    }

    // Adds slots (made by make()) until there is one per thread of the coming
    // parallel regions; keeps the slots made so far. Control thread only.
    template <class Make>
    void Reserve(const Make& make)
    {
        const std::size_t threads = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
        slots_.reserve(threads);
        while (slots_.size() < threads) slots_.push_back(Slot{make()});
    }

    // The calling thread's slot (inside or outside a parallel region).
    T& Local() { return slots_[static_cast<std::size_t>(omp_get_thread_num())].value; }
    T& operator[](std::size_t thread) { return slots_[thread].value; }
    std::size_t Size() const { return slots_.size(); }
    // Frees every slot (release of the module).
    void Clear() { slots_.clear(); }

private:
    struct alignas(64) Slot
    {
        T value;
    };
    std::vector<Slot> slots_;
};

namespace lateral_rows
{
// Offset of the first odd row number from the first row of a coloured sweep.
inline int FirstOddOffset(const CellDomain& d) { return (d.firstRow % 2 != 0) ? 0 : 1; }

// The row body that calls cellBody(row, col) for the computed cells of the
// row, columns left to right.
template <class CellBody>
auto ComputedCells(const CellDomain& d, const CellBody& cellBody)
{
    return [&d, &cellBody](int row, ColumnSpan span)
    {
        for (int c = span.first; c <= span.last; ++c)
            if (d.IsComputed(row, c)) cellBody(row, c);
    };
}

// The row value of a sum over the computed cells: columns left to right.
template <class T, class CellValue>
auto RowSum(const CellDomain& d, const CellValue& cellValue)
{
    return [&d, &cellValue](int row, ColumnSpan span)
    {
        T s{};
        for (int c = span.first; c <= span.last; ++c)
            if (d.IsComputed(row, c)) s += cellValue(row, c);
        return s;
    };
}
}  // namespace lateral_rows

// value = rowValue(row, span) for every row with active columns, in
// parallel; then result = merge(result, value) over those rows in ascending
// row order, starting from `identity`. Throws the first error code after the
// loop. The result does not depend on the thread count.
template <class T, class RowValue, class Merge>
T ReduceRows(CellLoop& loop, T identity, const RowValue& rowValue, const Merge& merge)
{
    const CellDomain& d = loop.Domain();
    const int rows = d.lastRow >= d.firstRow ? d.lastRow - d.firstRow + 1 : 0;
    std::vector<T> values(static_cast<std::size_t>(rows), identity);
    std::vector<char> filled(static_cast<std::size_t>(rows), 0);
    loop.ForEachRow(
        [&](int row, ColumnSpan span)
        {
            const std::size_t i = static_cast<std::size_t>(row - d.firstRow);
            values[i] = rowValue(row, span);
            filled[i] = 1;
        });
    T result = identity;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (filled[i]) result = merge(result, values[i]);
    return result;
}

// The sum of cellValue(row, col) over the computed cells: columns left to
// right within a row, rows merged in row order.
template <class CellValue>
double SumOverCells(CellLoop& loop, const CellValue& cellValue)
{
    return ReduceRows(loop, 0.0, lateral_rows::RowSum<double>(loop.Domain(), cellValue),
                      [](double a, double b) { return a + b; });
}

// The largest cellValue(row, col) over the computed cells; `none` when there
// is no computed cell.
template <class CellValue>
double MaxOverCells(CellLoop& loop, const CellValue& cellValue, double none)
{
    const CellDomain& d = loop.Domain();
    struct Best
    {
        bool any;
        double value;
    };
    const Best best = ReduceRows(
        loop, Best{false, none},
        [&](int row, ColumnSpan span)
        {
            Best b{false, none};
            for (int c = span.first; c <= span.last; ++c)
                if (d.IsComputed(row, c))
                {
                    const double v = cellValue(row, c);
                    if (!b.any || v > b.value) b = Best{true, v};
                }
            return b;
        },
        [](Best a, Best b) { return (b.any && (!a.any || b.value > a.value)) ? b : a; });
    return best.value;
}

// One Gauss-Seidel sweep in two colours: body(row, span) for the odd rows
// (row numbers 1, 3, ...) in parallel, then for the even rows. The body runs
// through its columns left to right and may read the rows above and below.
template <class RowBody>
void ColouredRowSweep(CellLoop& loop, const RowBody& body)
{
    const int firstOdd = lateral_rows::FirstOddOffset(loop.Domain());
    loop.ForEachRowStrided(firstOdd, 2, body);
    loop.ForEachRowStrided(1 - firstOdd, 2, body);
}

// The same sweep per computed cell: cellBody(row, col), columns left to right.
template <class CellBody>
void ColouredCellSweep(CellLoop& loop, const CellBody& cellBody)
{
    ColouredRowSweep(loop, lateral_rows::ComputedCells(loop.Domain(), cellBody));
}

// The coloured sweeps inside a running team (every thread calls them, see
// RunInTeam): odd rows, barrier, even rows, barrier.
template <class RowBody>
void ColouredRowSweepInTeam(CellLoop& loop, const RowBody& body)
{
    const int firstOdd = lateral_rows::FirstOddOffset(loop.Domain());
    loop.ForEachRowStridedInTeam(firstOdd, 2, body);
    loop.ForEachRowStridedInTeam(1 - firstOdd, 2, body);
}

template <class CellBody>
void ColouredCellSweepInTeam(CellLoop& loop, const CellBody& cellBody)
{
    ColouredRowSweepInTeam(loop, lateral_rows::ComputedCells(loop.Domain(), cellBody));
}

// A reduction over the rows inside a running team: made on the control
// thread before the region (it holds the rows' values and the result, shared
// by the team), then Reduce is called by every thread of the team, as often
// as the passes need. value = rowValue(row, span) for every row with active
// columns, merged in ascending row order from `identity` on one thread;
// every thread returns the result (`identity` once an error code is kept).
// Same result as ReduceRows, at any thread count. Two barriers per call.
template <class T>
class TeamRowReduction
{
public:
    explicit TeamRowReduction(const CellDomain& d)
        : firstRow_(d.firstRow),
          values_(static_cast<std::size_t>(d.lastRow >= d.firstRow ? d.lastRow - d.firstRow + 1 : 0)),
          filled_(values_.size(), 0)
    {
    }

    template <class RowValue, class Merge>
    T Reduce(CellLoop& loop, T identity, const RowValue& rowValue, const Merge& merge)
    {
        loop.ForEachRowInTeam(
            [&](int row, ColumnSpan span)
            {
                const std::size_t i = static_cast<std::size_t>(row - firstRow_);
                values_[i] = rowValue(row, span);
                filled_[i] = 1;
            });
        // the merge clears the marks for the next call: the rows of that call
        // are written only after its threads passed this barrier
        return loop.ValueOfOneThread(identity,
                                     [&]
                                     {
                                         T result = identity;
                                         for (std::size_t i = 0; i < values_.size(); ++i)
                                             if (filled_[i])
                                             {
                                                 result = merge(result, values_[i]);
                                                 filled_[i] = 0;
                                             }
                                         return result;
                                     });
    }

    // The sum of cellValue(row, col) over the computed cells, as SumOverCells.
    template <class CellValue>
    T Sum(CellLoop& loop, const CellValue& cellValue)
    {
        return Reduce(loop, T{}, lateral_rows::RowSum<T>(loop.Domain(), cellValue),
                      [](T a, T b) { return a + b; });
    }

private:
    int firstRow_;
    std::vector<T> values_;
    std::vector<char> filled_;
};

// Fluxes across the faces of the cells, one grid per direction:
// East(r, c) from cell (r, c) to (r, c + 1), c = 0 .. ncols; South(r, c)
// from (r, c) to (r + 1, c), r = 0 .. nrows. Faces on the catchment's edge
// (a cell outside the computed cells on one side) carry no flux.
class FaceFluxes
{
public:
    FaceFluxes(int nrows, int ncols)
        : nrows_(nrows),
          ncols_(ncols),
          east_(static_cast<std::size_t>(nrows + 2) * static_cast<std::size_t>(ncols + 2), 0.0),
          south_(east_.size(), 0.0)
    {
    }
    double& East(int r, int c) { return east_[Index(r, c)]; }
    double& South(int r, int c) { return south_[Index(r, c)]; }
    double East(int r, int c) const { return east_[Index(r, c)]; }
    double South(int r, int c) const { return south_[Index(r, c)]; }
    // The net inflow of cell (r, c) through its four faces.
    double NetInflow(int r, int c) const
    {
        return East(r, c - 1) - East(r, c) + South(r - 1, c) - South(r, c);
    }
    int Rows() const { return nrows_; }
    int Cols() const { return ncols_; }

private:
    std::size_t Index(int r, int c) const
    {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(ncols_ + 2) +
               static_cast<std::size_t>(c);
    }
    int nrows_;
    int ncols_;
    std::vector<double> east_;
    std::vector<double> south_;
};

// Two parallel passes: first faceFlux(r1, c1, r2, c2), the flux from the
// first cell to the second, for every face between two computed cells (a row
// writes its east and south faces); then update(r, c, netInflow) for every
// computed cell. Each worker writes only its own faces and cells, so the
// result does not depend on the thread count.
namespace lateral_rows
{
// The row body of the face pass: the east faces of the row (and the one west
// of its first cell) and its south faces. Faces of the row above the first
// row stay 0 (edge).
template <class FaceFlux>
auto FacesOfRow(const CellDomain& d, FaceFluxes& faces, const FaceFlux& faceFlux)
{
    return [&d, &faces, &faceFlux](int r, ColumnSpan span)
    {
        auto computed = [&](int row, int c)
        {
            if (row < d.firstRow || row > d.lastRow || c < 1 || c > d.ncols) return false;
            const ColumnSpan s = d.Columns(row);
            return c >= s.first && c <= s.last && d.IsComputed(row, c);
        };
        for (int c = span.first - 1; c <= span.last; ++c)
            faces.East(r, c) = (computed(r, c) && computed(r, c + 1)) ? faceFlux(r, c, r, c + 1) : 0.0;
        for (int c = span.first; c <= span.last; ++c)
            faces.South(r, c) = (computed(r, c) && computed(r + 1, c)) ? faceFlux(r, c, r + 1, c) : 0.0;
    };
}
}  // namespace lateral_rows

template <class FaceFlux, class Update>
void FacePass(CellLoop& loop, FaceFluxes& faces, const FaceFlux& faceFlux, const Update& update)
{
    loop.ForEachRow(lateral_rows::FacesOfRow(loop.Domain(), faces, faceFlux));
    loop.ForEachCell([&](int r, int c) { update(r, c, faces.NetInflow(r, c)); });
}

// FacePass inside a running team (every thread calls it, see RunInTeam):
// the faces, barrier, the cells, barrier.
template <class FaceFlux, class Update>
void FacePassInTeam(CellLoop& loop, FaceFluxes& faces, const FaceFlux& faceFlux, const Update& update)
{
    loop.ForEachRowInTeam(lateral_rows::FacesOfRow(loop.Domain(), faces, faceFlux));
    loop.ForEachCellInTeam([&](int r, int c) { update(r, c, faces.NetInflow(r, c)); });
}
