// A small catchment for the soil model's parts, without a control file or a
// module: one row of four cells in two subbasins (codes 11 and 12, two
// cells each), the run's set-up record as the configuration fills it, and
// 1-based grids and stacks of doubles.
#pragma once

#include <cstddef>
#include <vector>

#include "kernel/commonsetup.h"
#include "kernel/modelobj.h"
#include "soil/unsatregistry.h"

namespace soilparts
{
constexpr int kRows = 1;
constexpr int kCols = 4;
constexpr double kNodata = -9999.0;

// A 1-based grid of kRows x kCols, filled with `value`.
struct TestGrid
{
    std::vector<double> values;
    std::vector<double*> rows;

    explicit TestGrid(double value = 0.0)
        : values(static_cast<std::size_t>((kRows + 1) * (kCols + 1)), value),
          rows(static_cast<std::size_t>(kRows + 1), nullptr)
    {
        for (int r = 1; r <= kRows; ++r)
            rows[static_cast<std::size_t>(r)] = &values[static_cast<std::size_t>(r * (kCols + 1))];
    }
    double** Data() { return rows.data(); }
    double& operator()(int r, int c) { return rows[static_cast<std::size_t>(r)][c]; }
};

// A 1-based stack of levels 0 .. levels per cell, filled with `value`.
struct TestStack
{
    std::vector<double> values;
    std::vector<double*> cells;
    std::vector<double**> rows;

    TestStack(int levels, double value)
        : values(static_cast<std::size_t>((kRows + 1) * (kCols + 1) * (levels + 1)), value),
          cells(static_cast<std::size_t>((kRows + 1) * (kCols + 1)), nullptr),
          rows(static_cast<std::size_t>(kRows + 1), nullptr)
    {
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i] = &values[i * static_cast<std::size_t>(levels + 1)];
        for (int r = 1; r <= kRows; ++r)
            rows[static_cast<std::size_t>(r)] = &cells[static_cast<std::size_t>(r * (kCols + 1))];
    }
    double*** Data() { return rows.data(); }
};

// The run's set-up of the catchment: zones 1 (code 11, columns 1 and 2) and
// 2 (code 12, columns 3 and 4); `zoneGrid` marks the cells, a nodata cell
// is not computed.
struct TwoSubbasins
{
    std::vector<ZoneRecord> zoneTable = std::vector<ZoneRecord>(3);
    std::vector<int> indexByCode = std::vector<int>(13, 0);
    std::vector<ColumnRange> columns = std::vector<ColumnRange>(kRows + 1);
    CommonSetup setup;
    TestGrid zoneGrid;
    SoilCells cells;

    TwoSubbasins()
    {
        zoneTable[1].f(3) = 11;
        zoneTable[2].f(3) = 12;
        indexByCode[11] = 1;
        indexByCode[12] = 2;
        columns[1].first = 1;
        columns[1].last = kCols;
        setup.nodata = kNodata;
        setup.nrows = kRows;
        setup.ncols = kCols;
        setup.firstRow = 1;
        setup.lastRow = kRows;
        setup.activeColumns = columns.data();
        setup.zoneTable = zoneTable.data();
        setup.zoneIndexByCode = indexByCode.data();
        setup.numZones = 2;
        setup.maxZoneCode = 12;
        for (int c = 1; c <= kCols; ++c) zoneGrid(1, c) = c <= 2 ? 11 : 12;
        cells.Bind(setup, zoneGrid.Data(), nullptr, 0);
    }
};
}  // namespace soilparts
