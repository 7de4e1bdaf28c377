// Small helpers shared by the end-to-end runs of the example catchment: its
// grid geometry, the [model_time] section of a run and the cells of a grid.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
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

// A chain of runs under a zone nodata: every grid of grids/ and the control
// file's "defaultValue = -9999" written `nodata`, the grids the runs write in
// text or (`binary`) as doubles.
struct ZoneNodataCase
{
    const char* nodata;
    bool binary;
    std::string Name() const { return std::string(binary ? "binary" : "text") + nodata; }
    double Value() const { return std::stod(nodata); }
    // grids/ made anew from the copy of the shipped grids in `shipped`
    void WriteGrids(const torvi_test::ScratchDir& dir, const std::string& shipped) const
    {
        std::filesystem::remove_all(dir.File("grids"));
        std::filesystem::copy(shipped, dir.File("grids"));
        torvi_test::WriteGridsWithNodata(dir, "grids", nodata);
    }
    torvi_test::ControlText& Edit(torvi_test::ControlText& t) const
    {
        t.Replace("defaultValue = -9999 ", std::string("defaultValue = ") + nodata + " ");
        if (binary)
            t.Replace("WriteAsciiGrids = 1", "WriteAsciiGrids = 0")
                .Replace("WriteDoubleGrids = 0", "WriteDoubleGrids = 1");
        return t;
    }
};
// The chains under a zone nodata below -9999, in text and binary grids.
inline const ZoneNodataCase kLowerZoneNodataChains[] = {{"-99999", false}, {"-99999", true}};

// Every grid and stack the run wrote into `folder` (text or binary) holds the
// nodata value its header declares, `nodata`, in every cell and level at or
// below -9999: no other sentinel. Returns the number of grids and stacks.
inline int ExpectOnlyDeclaredNodata(const torvi_test::ScratchDir& dir, const std::string& folder,
                                    double nodata)
{
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.File(folder)))
    {
        const std::string name = folder + "/" + e.path().filename().string();
        double declared = 0.0;
        const long other = torvi_test::OtherNodataValues(dir.Read(name), &declared);
        if (other < 0) continue;
        ++files;
        EXPECT_EQ(declared, nodata) << name;
        EXPECT_EQ(other, 0) << name << " holds " << other
                            << " values at or below -9999 beside its nodata value " << declared;
    }
    return files;
}
}  // namespace apptest
