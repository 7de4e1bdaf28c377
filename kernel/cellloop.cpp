// The computed cells of a model object (see kernel/cellloop.h).
#include "kernel/cellloop.h"

#include <algorithm>

#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"

// Gathers what a cell loop needs to know about a model's computed cells, and divides the loop's
// rows among threads. CellDomainOf borrows grid pointers from the model; one it cannot find stays
// null, which drops that check in CellDomain::IsComputed. BlockOfThread then weighs rows by their
// active columns, not by the cells actually computed. Each thread works out its block alone,
// without shared state, so all must pass the same arguments for the blocks to fit together.
CellDomain CellDomainOf(modelobject& model, const CellDomainOptions& options)
{
    CellDomain d;
    d.firstRow = model.Setup().firstRow;
    d.lastRow = model.Setup().lastRow;
    d.ncols = model.Setup().ncols;
    d.nodata = model.Setup().nodata;
    d.activeColumns = model.Setup().activeColumns;
    d.processNumber = model.processNumber;
    if (model.Setup().gridStore) d.zone = model.Setup().gridStore[1].data;
    d.mpiRegions = model.Setup().mpiRegions;
    if (!d.mpiRegions)
    {
        const int regions = model.FindGrid(label::kMpiRegions);
        if (regions > 0) d.mpiRegions = model.Setup().gridStore[regions].data;
    }
    if (options.hruMastersOnly && model.Setup().spinUpMode != 0)
    {
        const int masters = model.FindGrid(label::kResponseUnitMasters);
        if (masters > 0) d.hruMasters = model.Setup().gridStore[masters].data;
    }
    return d;
}

namespace
{
// The columns of item k's row (nothing for an empty span).
double ItemColumns(const CellDomain& domain, int first, int step, int k)
{
    const ColumnSpan span = domain.Columns(first + k * step);
    return span.Empty() ? 0.0 : static_cast<double>(span.last - span.first + 1);
}
}  // namespace

RowBlock BlockOfThread(const CellDomain& domain, int first, int step, int count, int thread, int threads)
{
    RowBlock block;
    if (count <= 0) return block;
    if (threads <= 1)
    {
        block.end = count;
        return block;
    }
    // With 4 rows of 10 columns and 2 threads the total is 40. The row middles 5, 15, 25 and 35
    // times 2 / 40 truncate to owners 0, 0, 1, 1, so the blocks are [0, 2) and [2, 4).
    double total = 0.0;
    for (int k = 0; k < count; ++k) total += ItemColumns(domain, first, step, k);
    // no columns at all: the first thread takes the (empty) rows
    if (total <= 0.0)
    {
        block.begin = thread == 0 ? 0 : count;
        block.end = count;
        return block;
    }
    // owner of an item: the share that holds the middle of its columns
    const auto owner = [&](double before, double columns)
    { return std::min(threads - 1, static_cast<int>((before + 0.5 * columns) * threads / total)); };
    double before = 0.0;
    int k = 0;
    for (; k < count; ++k)
    {
        const double columns = ItemColumns(domain, first, step, k);
        if (owner(before, columns) >= thread) break;
        before += columns;
    }
    block.begin = k;
    // Carries on with `k` and `before` from the first loop, since the owner depends on all columns
    // ahead of the row.
    for (; k < count; ++k)
    {
        const double columns = ItemColumns(domain, first, step, k);
        if (owner(before, columns) > thread) break;
        before += columns;
    }
    block.end = k;
    return block;
}
