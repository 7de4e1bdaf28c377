// Zones, regions and active cells.
//
// The zone grid divides the catchment into subbasins. Zones are numbered 1 to
// n in ascending order of their codes, whatever order the codes appear in the
// grid; record 0 of the zone table holds the catchment area in km2. Every cell
// loop of the model runs, in each row, from the first to the last column whose
// zone-grid cell holds data. Regions are ranked the same way from a region
// grid, for the regional weighting of the meteorological input.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "config/defltuzr.h"
#include "kernel/gridlabels.h"

namespace
{
constexpr int kMaxZoneCode = 32767;
constexpr int kMaxZones = 16000;
constexpr int kMaxRegions = 30;

// Ranks of the distinct codes met: sorted ascending, and the table that gives
// each code 0 .. highest its rank (0 for a code not met).
void RankCodes(std::vector<int>& codes, int highest, std::vector<int>& indexByCode)
{
    std::sort(codes.begin(), codes.end());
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
    lastActiveRow = nrows;
    double** zone = gridStore[1].data;

    // The three grids follow the standard grids directly.
    const int first = FindFreeGridEntry();
    if (first == 0)
    {
        ThrowFatal(*log, 12, "when trying to create MPI-Regions: no free grid found in memory (at position ",
                   kGridStoreLimit, ")");
    }
    double** regions = NewFilledGrid(*this, nrows, ncols, nodata);
    RegisterOwnedGrid(first, "", regions, "MPIRegions", 0, 1, nrows);

    double** helper = NewFilledGrid(*this, nrows, ncols, 0.0);
    const int helperIndex = FindFreeGridEntry();
    RegisterOwnedGrid(helperIndex, "", helper, "MPIHelper", 0, 1, nrows);

    double** halo = NewFilledGrid(*this, nrows, ncols, nodata);
    const int haloIndex = FindFreeGridEntry();
    RegisterOwnedGrid(haloIndex, "", halo, "MPIHalo", 0, 1, nrows);

    // Catchment cells; cells on a river link count apart.
    const int linksIndex = FindGrid(label::kRiverLinks, true);
    double** links = linksIndex > 0 ? gridStore[linksIndex].data : nullptr;
    long regular = 0, river = 0;
    for (int r = 1; r <= nrows; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (!(zone[r][c] > nodata)) continue;
            if (links && links[r][c] > 0)
                ++river;
            else
                ++regular;
        }
    }
    LogMessage(*log, "MPI regular cells: ", regular, "\nMPI river cells: ", river);
    LogMessage(*log, "MPI num cells: ", regular + river, " for instance: ", 0);

    // This single process computes every catchment cell.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (zone[r][c] > nodata) regions[r][c] = 0.0;

    long cells = 0;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (zone[r][c] > nodata && regions[r][c] > nodata) ++cells;
    cellsPerProcessOut.assign(1, cells);
    list1.clear();
    list2.clear();
}

void defaultini::RankZoneGrid(GridStoreEntry* store, int columns, int rows, double nodataValue)
{
    if (processNumber != 0) return;
    const std::string& fileName = store[1].fileName;
    double** zone = store[1].data;
    LogMessage(*log, "ranking zones from ", fileName, " for ", moduleName);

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
            if (v == nodataValue) continue;
            if (range.first == 0) range.first = c;
            range.last = c;
            const double code = std::trunc(v);
            if (!(code >= 0 && code <= kMaxZoneCode))
            {
                ThrowFatal(*log, 3, "invalid zone code in ", fileName, "!\n (codes has to be between 0 and ",
                           kMaxZoneCode, ")!");
            }
            const int k = static_cast<int>(code);
            if (seen[static_cast<std::size_t>(k)]) continue;
            if (static_cast<int>(codes.size()) + 1 > kMaxZones)
                ThrowFatal(*log, 4, "too much zones in ", fileName, ", (max. ", kMaxZones, ")!");
            seen[static_cast<std::size_t>(k)] = 1;
            codes.push_back(k);
            highest = std::max(highest, k);
        }
    }

    const int n = static_cast<int>(codes.size());
    std::vector<int> indexByCode;
    RankCodes(codes, highest, indexByCode);
    std::vector<ZoneRecord> records(static_cast<std::size_t>(n) + 1);
    for (int k = 1; k <= n; ++k)
        records[static_cast<std::size_t>(k)].f(3) = codes[static_cast<std::size_t>(k - 1)];

    // Zone areas count cells.
    for (int r = 1; r <= rows; ++r)
    {
        for (int c = 1; c <= columns; ++c)
        {
            const double v = zone[r][c];
            if (v == nodataValue) continue;
            ZoneRecord& z =
                records[static_cast<std::size_t>(indexByCode[static_cast<std::size_t>(std::trunc(v))])];
            z.f(1) += 1.0;
            z.f(2) += 1.0;
            z.f(5) += 1.0;
        }
    }
    double total = 0.0;
    for (int k = 1; k <= n; ++k) total += records[static_cast<std::size_t>(k)].f(1);
    if (n == 0 || total == 0.0) ThrowFatal(*log, 7, "all cells in the zone grid ", fileName, " are NODATA!");
    for (int k = 1; k <= n; ++k)
        records[static_cast<std::size_t>(k)].f(4) = records[static_cast<std::size_t>(k)].f(1) / total;
    records[0].f(4) = total * cellsize * cellsize / 1000000.0;

    zoneRecords = std::move(records);
    zoneIndexTable = std::move(indexByCode);
    columnRanges = std::move(ranges);
    zoneTable = zoneRecords.data();
    zoneIndexByCode = zoneIndexTable.data();
    activeColumns = columnRanges.data();
    numZones = n;
    maxZoneCode = highest;
}

void defaultini::RankRegions(int storeIndex)
{
    if (processNumber != 0) return;
    const std::string& fileName = gridStore[storeIndex].fileName;
    double** region = regionGrid;
    double** zone = gridStore[1].data;
    LogMessage(*log, "ranking regions from ", fileName, " for ", moduleName);

    std::vector<int> codes;
    std::vector<char> seen(kMaxZoneCode + 1, 0);
    int highest = 0;
    for (int r = 1; r <= nrows; ++r)
    {
        for (int c = 1; c <= ncols; ++c)
        {
            if (zone[r][c] == nodata) continue;
            // A catchment cell without a region code (nodata) is out of range too.
            const double code = std::trunc(region[r][c]);
            if (!(code >= 1 && code <= kMaxZoneCode))
            {
                ThrowFatal(*log, 3, "invalid region code in ", fileName,
                           "!\n (codes has to be between 1 and ", kMaxZoneCode, ")!\n");
            }
            const int k = static_cast<int>(code);
            if (seen[static_cast<std::size_t>(k)]) continue;
            if (static_cast<int>(codes.size()) + 1 > kMaxRegions)
                ThrowFatal(*log, 4, "too much zones in ", fileName, ", (max. ", kMaxRegions, ")!\n");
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
            if (zone[r][c] == nodata || region[r][c] == nodata) continue;
            const std::size_t k =
                static_cast<std::size_t>(indexByCode[static_cast<std::size_t>(std::trunc(region[r][c]))]);
            rowSum[k] += r;
            columnSum[k] += c;
            count[k] += 1.0;
        }
    }

    regionCells.assign((static_cast<std::size_t>(m) + 1) * kRegionFields, 0.0);
    regionRows.assign(static_cast<std::size_t>(m) + 1, nullptr);
    for (int k = 0; k <= m; ++k)
        regionRows[static_cast<std::size_t>(k)] =
            regionCells.data() + static_cast<std::size_t>(k) * kRegionFields;
    for (int k = 1; k <= m; ++k)
    {
        const std::size_t i = static_cast<std::size_t>(k);
        double* record = regionRows[i];
        if (count[i] > 0)
        {
            const std::int64_t cells = static_cast<std::int64_t>(count[i]);
            record[kRegionMeanRow] = static_cast<double>(rowSum[i] / cells);
            record[kRegionMeanColumn] = static_cast<double>(columnSum[i] / cells);
            record[kRegionMeanRowExact] = static_cast<double>(rowSum[i]) / count[i];
            record[kRegionMeanColumnExact] = static_cast<double>(columnSum[i]) / count[i];
        }
        record[kRegionCellCount] = count[i];
    }
    regionIndexTable = std::move(indexByCode);
    regionTable = regionRows.data();
    regionIndexByCode = regionIndexTable.data();
    numRegions = m;
    maxRegionCode = highest;
}
