// Zones, regions and active cells: the ranking of the zone grid and of a
// region grid (see config/zoning.h), and the process grids.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "config/defltuzr.h"
#include "config/zoning.h"
#include "kernel/gridlabels.h"
#include "kernel/nodata.h"

namespace
{
// Ranks the zone and region codes of the catchment grids and sets up the grids that tell which
// process computes a cell. Each ranking scans its grid once to collect the distinct codes and
// again to count cells per rank, with RankCodes turning codes into ranks in between. The
// defaultini methods run the rankings on process 0 and hand the model raw pointers into tables
// that zoneSet and regionSet own, so those pointers must be set again after each ranking. The zone
// grid in store entry 1 has to be loaded first, because it decides which cells belong to the
// catchment.
constexpr int kMaxZoneCode = 32767;
constexpr int kMaxZones = 16000;
constexpr int kMaxRegions = 30;

// Ranks of the distinct codes met: sorted ascending, and the table that gives
// each code 0 .. highest its rank (0 for a code not met).
void RankCodes(std::vector<int>& codes, int highest, std::vector<int>& indexByCode)
{
    std::sort(codes.begin(), codes.end());
    // One entry more than `highest`, so that the highest code is itself a valid index. Codes 7, 2,
    // 5 sort to 2, 5, 7 and give a table of 8 entries with [2] = 1, [5] = 2 and [7] = 3.
    indexByCode.assign(static_cast<std::size_t>(highest) + 1, 0);
    for (std::size_t k = 0; k < codes.size(); ++k)
        indexByCode[static_cast<std::size_t>(codes[k])] = static_cast<int>(k) + 1;
}

double** NewFilledGrid(memory_handling& mh, int rows, int cols, double value)
{
    double** grid = mh.matrix(1, rows, 1, cols, 0);
    for (int r = 1; r <= rows; ++r) std::fill(grid[r], grid[r] + cols + 1, value);
    return grid;
}
}  // namespace

void defaultini::MakeProcessGrids(std::vector<long>& cellsPerProcessOut, std::vector<long>& list1,
                                  std::vector<long>& list2, int& firstActiveRow, int& lastActiveRow)
{
    firstActiveRow = 1;
    lastActiveRow = Setup().nrows;
    double** zone = Setup().gridStore[1].data;

    // The three grids follow the standard grids directly.
    const int first = FindFreeGridEntry();
    if (first == 0)
    {
        ThrowFatal(*log, 12, "when trying to create MPI-Regions: no free grid found in memory (at position ",
                   kGridStoreLimit, ")");
    }
    // Starts as nodata everywhere; the catchment cells are set to 0 further down, the number of
    // the one process. CellDomain::IsComputed compares this grid with processNumber.
    double** regions = NewFilledGrid(*this, Setup().nrows, Setup().ncols, Setup().nodata);
    // Registered before the next free entry is looked for, since the search could otherwise return
    // the same entry again.
    RegisterOwnedGrid(first, "", regions, "MPIRegions", 0, 1, Setup().nrows);

    double** helper = NewFilledGrid(*this, Setup().nrows, Setup().ncols, 0.0);
    const int helperIndex = FindFreeGridEntry();
    RegisterOwnedGrid(helperIndex, "", helper, "MPIHelper", 0, 1, Setup().nrows);

    double** halo = NewFilledGrid(*this, Setup().nrows, Setup().ncols, Setup().nodata);
    const int haloIndex = FindFreeGridEntry();
    RegisterOwnedGrid(haloIndex, "", halo, "MPIHalo", 0, 1, Setup().nrows);

    // Catchment cells; cells on a river link count apart.
    const int linksIndex = FindGrid(label::kRiverLinks, true);
    // Without a river link grid the pointer stays null and every catchment cell counts as regular.
    double** links = linksIndex > 0 ? Setup().gridStore[linksIndex].data : nullptr;
    long regular = 0, river = 0;
    for (int r = 1; r <= Setup().nrows; ++r)
    {
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            // Written as a negated comparison, so a NaN is skipped along with values at or below
            // nodata.
            if (!(zone[r][c] > Setup().nodata)) continue;
            if (links && links[r][c] > 0)
                ++river;
            else
                ++regular;
        }
    }
    LogMessage(*log, "MPI regular cells: ", regular, "\nMPI river cells: ", river);
    LogMessage(*log, "MPI num cells: ", regular + river, " for instance: ", 0);

    // This single process computes every catchment cell.
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
            if (zone[r][c] > Setup().nodata) regions[r][c] = 0.0;

    long cells = 0;
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
            if (zone[r][c] > Setup().nodata && regions[r][c] > Setup().nodata) ++cells;
    cellsPerProcessOut.assign(1, cells);
    list1.clear();
    list2.clear();
}

void ZoneSet::Rank(double** zone, int rows, int columns, double nodataValue, double cellSize,
                   const std::string& fileName, DiagnosticsLog& log)
{
    // Indexed by row number from 1; entry 0 is unused.
    std::vector<ColumnRange> ranges(static_cast<std::size_t>(rows) + 1);
    std::vector<int> codes;
    std::vector<char> seen(kMaxZoneCode + 1, 0);
    int highest = 0;
    for (int r = 1; r <= rows; ++r)
    {
        ColumnRange& range = ranges[static_cast<std::size_t>(r)];
        for (int c = 1; c <= columns; ++c)
        {
            const double v = zone[r][c];
            if (IsMissing(v, nodataValue)) continue;
            // Columns start at 1, so a first column of 0 means that no data cell has been met in
            // this row yet. The last column simply moves along with each further data cell, and
            // gaps inside the range remain part of it.
            if (range.first == 0) range.first = c;
            range.last = c;
            // Fractions are dropped, not rounded: 12.7 belongs to zone 12, and -0.5 becomes zero
            // and passes as code 0.
            const double code = std::trunc(v);
            // The negated range test also rejects a NaN, and it must come before the cast and the
            // use of the code as an index.
            if (!(code >= 0 && code <= kMaxZoneCode))
            {
                ThrowFatal(log, 3, "invalid zone code in ", fileName, "!\n (codes has to be between 0 and ",
                           kMaxZoneCode, ")!");
            }
            const int k = static_cast<int>(code);
            if (seen[static_cast<std::size_t>(k)]) continue;
            // Tested before the code is added: the 16000th distinct code gives 15999 + 1 and
            // passes, the next one throws.
            if (static_cast<int>(codes.size()) + 1 > kMaxZones)
                ThrowFatal(log, 4, "too much zones in ", fileName, ", (max. ", kMaxZones, ")!");
            seen[static_cast<std::size_t>(k)] = 1;
            codes.push_back(k);
            highest = std::max(highest, k);
        }
    }

    const int n = static_cast<int>(codes.size());
    std::vector<int> indexByCode;
    RankCodes(codes, highest, indexByCode);
    // Record 0 is kept for the whole catchment, so zone k sits at index k while its code is at k -
    // 1 in the sorted list.
    std::vector<ZoneRecord> records(static_cast<std::size_t>(n) + 1);
    for (int k = 1; k <= n; ++k)
        records[static_cast<std::size_t>(k)].f(3) = codes[static_cast<std::size_t>(k - 1)];

    // Zone areas count cells.
    for (int r = 1; r <= rows; ++r)
    {
        for (int c = 1; c <= columns; ++c)
        {
            const double v = zone[r][c];
            if (IsMissing(v, nodataValue)) continue;
            // The value must be truncated exactly as in the first scan. Every data cell's code was
            // collected there, so the rank found is at least 1 and record 0 is not touched.
            ZoneRecord& z =
                records[static_cast<std::size_t>(indexByCode[static_cast<std::size_t>(std::trunc(v))])];
            z.f(1) += 1.0;
            z.f(2) += 1.0;
            z.f(5) += 1.0;
        }
    }
    double total = 0.0;
    for (int k = 1; k <= n; ++k) total += records[static_cast<std::size_t>(k)].f(1);
    // Has to precede the shares below, which divide by the total.
    if (n == 0 || total == 0.0) ThrowFatal(log, 7, "all cells in the zone grid ", fileName, " are NODATA!");
    for (int k = 1; k <= n; ++k)
        records[static_cast<std::size_t>(k)].f(4) = records[static_cast<std::size_t>(k)].f(1) / total;
    // The cell size is in metres: 250 cells of 100 m give 250 * 100 * 100 / 1000000 = 2.5 km2.
    records[0].f(4) = total * cellSize * cellSize / 1000000.0;

    // The members change only after the last check that can throw, so a failed ranking leaves the
    // previous tables and the pointers to them intact. A successful one replaces the old tables,
    // and pointers taken from them earlier are no longer valid.
    records_ = std::move(records);
    indexByCode_ = std::move(indexByCode);
    columns_ = std::move(ranges);
    count_ = n;
    maxCode_ = highest;
}

// Once the vectors are empty, Table, IndexByCode and ActiveColumns return null.
void ZoneSet::Clear()
{
    columns_.clear();
    indexByCode_.clear();
    records_.clear();
    count_ = 0;
    maxCode_ = 0;
}

void RegionSet::Rank(double** region, double** zone, int nrows, int ncols, double nodata,
                     const std::string& fileName, DiagnosticsLog& log)
{
    std::vector<int> codes;
    std::vector<char> seen(kMaxZoneCode + 1, 0);
    int highest = 0;
    for (int r = 1; r <= nrows; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            // Region values outside the catchment are not looked at, so they may hold anything.
            if (IsMissing(zone[r][c], nodata)) continue;
            // A catchment cell without a region code (nodata) is out of range too.
            const double code = std::trunc(region[r][c]);
            // Unlike zone codes, region codes start at 1, so a value such as 0.5 truncates to 0
            // and throws.
            if (!(code >= 1 && code <= kMaxZoneCode))
            {
                ThrowFatal(log, 3, "invalid region code in ", fileName, "!\n (codes has to be between 1 and ",
                           kMaxZoneCode, ")!\n");
            }
            const int k = static_cast<int>(code);
            if (seen[static_cast<std::size_t>(k)]) continue;
            if (static_cast<int>(codes.size()) + 1 > kMaxRegions)
                ThrowFatal(log, 4, "too much zones in ", fileName, ", (max. ", kMaxRegions, ")!\n");
            seen[static_cast<std::size_t>(k)] = 1;
            codes.push_back(k);
            highest = std::max(highest, k);
        }
    }
    const int m = static_cast<int>(codes.size());
    std::vector<int> indexByCode;
    RankCodes(codes, highest, indexByCode);

    // Row and column sums of large regions need more than 32 bits.
    std::vector<std::int64_t> rowSum(static_cast<std::size_t>(m) + 1, 0), columnSum(rowSum);
    std::vector<double> count(static_cast<std::size_t>(m) + 1, 0.0);
    for (int r = 1; r <= nrows; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (IsMissing(zone[r][c], nodata) || IsMissing(region[r][c], nodata)) continue;
            const std::size_t k =
                static_cast<std::size_t>(indexByCode[static_cast<std::size_t>(std::trunc(region[r][c]))]);
            rowSum[k] += r;
            columnSum[k] += c;
            count[k] += 1.0;
        }
    }

    // All records lie in one block, and rows_ holds pointers into it so that the table can be read
    // as [region][field]. The block must get its final size before the pointers are taken; region
    // 2 starts at double 12.
    cells_.assign((static_cast<std::size_t>(m) + 1) * kRegionFields, 0.0);
    rows_.assign(static_cast<std::size_t>(m) + 1, nullptr);
    for (int k = 0; k <= m; ++k)
        rows_[static_cast<std::size_t>(k)] = cells_.data() + static_cast<std::size_t>(k) * kRegionFields;
    for (int k = 1; k <= m; ++k)
    {
        const std::size_t i = static_cast<std::size_t>(k);
        double* record = rows_[i];
        // Protects the integer division below from a zero divisor. A ranked region can end up
        // without counted cells if the nodata value itself lies within the code range, as the
        // second scan skips such cells.
        if (count[i] > 0)
        {
            const std::int64_t cells = static_cast<std::int64_t>(count[i]);
            // Integer division truncates the mean: rows 3, 4, 4 and 6 add up to 17, which gives 4
            // here and 4.25 in the exact field.
            record[kRegionMeanRow] = static_cast<double>(rowSum[i] / cells);
            record[kRegionMeanColumn] = static_cast<double>(columnSum[i] / cells);
            record[kRegionMeanRowExact] = static_cast<double>(rowSum[i]) / count[i];
            record[kRegionMeanColumnExact] = static_cast<double>(columnSum[i]) / count[i];
        }
        record[kRegionCellCount] = count[i];
    }
    indexByCode_ = std::move(indexByCode);
    count_ = m;
    maxCode_ = highest;
}

void RegionSet::Clear()
{
    cells_.clear();
    rows_.clear();
    indexByCode_.clear();
    count_ = 0;
    maxCode_ = 0;
}

// ---------------------------------------------------------------------------
// the configuration's zones and regions

void defaultini::RankZoneGrid(GridStoreEntry* store, int columns, int rows, double nodataValue)
{
    // Other processes return with their zone tables and pointers unchanged.
    if (processNumber != 0) return;
    const std::string& fileName = store[1].fileName;
    LogMessage(*log, "ranking zones from ", fileName, " for ", moduleName);
    // Rank takes rows before columns, the reverse of this method's own parameters.
    zoneSet.Rank(store[1].data, rows, columns, nodataValue, Setup().cellsize, fileName, *log);
    // The ranking has just replaced the tables, so the model's pointers have to be renewed before
    // anything reads zones through them.
    UseZoneSet(zoneSet.Table(), zoneSet.IndexByCode(), zoneSet.Count(), zoneSet.MaxCode());
    SetActiveColumns(zoneSet.ActiveColumns());
}

void defaultini::RankRegions(int storeIndex)
{
    if (processNumber != 0) return;
    const std::string& fileName = Setup().gridStore[storeIndex].fileName;
    LogMessage(*log, "ranking regions from ", fileName, " for ", moduleName);
    // Works from the raw zone grid in entry 1, not from the ranked zones, so it does not depend on
    // RankZoneGrid having run.
    regionSet.Rank(Setup().gridStore[storeIndex].data, Setup().gridStore[1].data, Setup().nrows,
                   Setup().ncols, Setup().nodata, fileName, *log);
    UseRegionSet(regionSet.Table(), regionSet.IndexByCode(), regionSet.Count(), regionSet.MaxCode());
}

void defaultini::ClearZonesAndRegions()
{
    // Clearing ends the life of the table elements the model still points at, so the pointers are
    // reset right after, before any zone or region is read.
    zoneSet.Clear();
    regionSet.Clear();
    // The counts stay; the tables they counted are gone.
    SetActiveColumns(nullptr);
    UseZoneSet(nullptr, nullptr, Setup().numZones, Setup().maxZoneCode);
    UseRegionSet(nullptr, nullptr, Setup().numRegions, Setup().maxRegionCode);
}
