// Helpers of the set-up, zone, derived-grid and region tests: text grids, a
// configuration object with a grid geometry and a zone grid in store entry 1,
// and grids put into the store by label.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/defltuzr.h"
#include "config_access.h"
#include "config_test_util.h"
#include "setup_access.h"

namespace setuptest
{
constexpr double kNodata = -9999.0;
// Short name of the nodata value for the cell tables of the tests.
constexpr double N = kNodata;
using Rows = std::vector<std::vector<double>>;

// A text grid with the given header words (lower case or capitals).
inline std::string TextGrid(const Rows& rows, double xll, double yll, double cellSize, bool capitals = false)
{
    std::ostringstream s;
    s.precision(17);
    const std::size_t cols = rows.empty() ? 0 : rows[0].size();
    s << (capitals ? "NCOLS " : "ncols ") << cols << "\n"
      << (capitals ? "NROWS " : "nrows ") << rows.size() << "\n"
      << (capitals ? "XLLCORNER " : "xllcorner ") << xll << "\n"
      << (capitals ? "YLLCORNER " : "yllcorner ") << yll << "\n"
      << (capitals ? "CELLSIZE " : "cellsize ") << cellSize << "\n"
      << (capitals ? "NODATA_VALUE " : "nodata_value ") << kNodata << "\n";
    for (const auto& row : rows)
    {
        for (std::size_t c = 0; c < row.size(); ++c) s << (c ? " " : "") << row[c];
        s << "\n";
    }
    return s.str();
}

// Same value everywhere.
inline Rows Uniform(int rows, int cols, double value)
{
    return Rows(static_cast<std::size_t>(rows), std::vector<double>(static_cast<std::size_t>(cols), value));
}

// A configuration object with a geometry and a zone grid, for the set-up
// operations that work on the grid store.
struct GeometryFixture
{
    explicit GeometryFixture(int modelKind = 2) : log(dir), store(kGridStoreSize)
    {
        config = std::make_unique<torvi_test::ConfigAccess<>>(err, log.log.get(), dir.File("run.ctl"),
                                                              nullptr, 0, modelKind, store.data());
    }
    ~GeometryFixture()
    {
        if (config) config->Release();
    }

    void SetGeometry(int rows, int cols, double cellSize, double xll = 0.0, double yll = 0.0)
    {
        config->EditSetup(
            [&](CommonSetup& s)
            {
                s.nrows = rows;
                s.ncols = cols;
                s.cellsize = cellSize;
                s.xllcorner = xll;
                s.yllcorner = yll;
                s.nodata = kNodata;
                s.firstRow = 1;
                s.lastRow = rows;
            });
    }

    double** Grid(const Rows& values)
    {
        double** g = config->matrix(1, config->Setup().nrows, 1, config->Setup().ncols, 0);
        for (int r = 1; r <= config->Setup().nrows; ++r)
            for (int c = 1; c <= config->Setup().ncols; ++c)
                g[r][c] = values[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
        return g;
    }

    // Geometry from the rows, the zone grid in entry 1 (file name in the
    // scratch directory, so that derived grids are written there).
    void SetZones(const Rows& zones, double cellSize, double xll = 0.0, double yll = 0.0)
    {
        SetGeometry(static_cast<int>(zones.size()), static_cast<int>(zones[0].size()), cellSize, xll, yll);
        double** g = Grid(zones);
        const std::string name = dir.File("zones.asc");
        config->RegisterGrid(1, name, g, nullptr, 1, "[zone_grid]", 0, 1, config->Setup().nrows);
        config->NoteRegisteredGrid(1, false);
        config->zoneGrid = g;
    }

    // Zones ranked as stage 7 does.
    void Rank()
    {
        config->RankZoneGrid(store.data(), config->Setup().ncols, config->Setup().nrows,
                             config->Setup().nodata);
    }

    // A grid registered under a label at the first free entry.
    int Put(const std::string& label, const Rows& values, const std::string& fileName)
    {
        const int index = config->FindFreeGridEntry();
        config->RegisterGrid(index, dir.File(fileName), Grid(values), nullptr, 1, label, 0, 1,
                             config->Setup().nrows);
        config->NoteRegisteredGrid(index, false);
        return index;
    }

    double** Data(const std::string& label)
    {
        const int index = config->FindGrid(label);
        return index > 0 ? store[static_cast<std::size_t>(index)].data : nullptr;
    }

    bool Exists(const std::string& name) const
    {
        std::FILE* f = std::fopen(dir.File(name).c_str(), "rb");
        if (f) std::fclose(f);
        return f != nullptr;
    }

    bool Logged(const std::string& text) const { return log.Screen().find(text) != std::string::npos; }

    configtest::ScratchDir dir;
    configtest::CapturedLog log;
    std::vector<GridStoreEntry> store;
    int err = -1;
    std::unique_ptr<torvi_test::ConfigAccess<>> config;
};
}  // namespace setuptest
