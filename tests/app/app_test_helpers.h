// Small helpers shared by the end-to-end runs of the example catchment: its
// grid geometry, the [model_time] section of a run and the cells of a grid.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace apptest
{
// The example catchment's grid: lower-left corner, cell size and rows.
inline constexpr double kXll = 3512500.0, kYll = 5312500.0, kCell = 100.0;
inline constexpr int kRows = 40;

using Grid = std::vector<std::vector<double>>;

// The [model_time] section of a run of daily steps in 2020, from
// `startDay`.`startMonth` to `endDay`.`endMonth`.
inline std::string ModelTime(int startDay, int startMonth, int endDay, int endMonth)
{
    std::ostringstream t;
    t << "24\n"
      << startDay << "\n"
      << startMonth << "\n2020\n24\n"
      << endDay << "\n"
      << endMonth << "\n2020\n";
    return t.str();
}

// The values of a text grid, row by row.
inline Grid ReadGrid(const std::string& text) { return torvi_test::GridValues(text); }

// The values of an ASCII grid indexed from 1: cells[row][column], row 1 the
// northernmost (cells[0] and the first value of each row are unused).
inline Grid ParseGridCells(const std::string& text)
{
    std::istringstream in(text);
    std::string key, value;
    for (int i = 0; i < 6; ++i) in >> key >> value;
    Grid cells(1);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
    {
        std::istringstream row(line);
        std::vector<double> values(1);
        double v = 0;
        while (row >> v) values.push_back(v);
        if (values.size() > 1) cells.push_back(values);
    }
    return cells;
}
}  // namespace apptest
