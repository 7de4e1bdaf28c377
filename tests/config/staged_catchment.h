// A configuration object set up through all stages from a tiny control file
// in a scratch directory (which is the working directory while the test
// runs), for the tests of the variable and periodic grids, the grid
// statistics, SpinUp and the external coupling.
//
// Catchment: 4 rows x 5 columns of 100 m, zone codes 3, 7 and 12:
//     N  3  3  7  N
//     3  3  7  7  7
//    12 12  7  7  N
//     N 12 12  N  N
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/defltuzr.h"
#include "config_access.h"
#include "setup_test_util.h"
#include "testutil.h"

namespace stagedtest
{
using setuptest::N;
using setuptest::Rows;
using setuptest::TextGrid;

inline const Rows& Zones()
{
    static const Rows zones{{N, 3, 3, 7, N}, {3, 3, 7, 7, 7}, {12, 12, 7, 7, N}, {N, 12, 12, N, N}};
    return zones;
}

// The zone pattern with `value` in every catchment cell.
inline Rows Filled(double value)
{
    Rows rows = Zones();
    for (auto& row : rows)
        for (double& v : row) v = v == N ? N : value;
    return rows;
}

// Catchment cells take the values in turn, in scan order (rows from the
// top, columns from the left); the other cells hold `outside`.
inline Rows InScanOrder(const std::vector<double>& values, double outside = N)
{
    Rows rows = Zones();
    std::size_t next = 0;
    for (auto& row : rows)
        for (double& v : row) v = v == N ? outside : values[next++ % values.size()];
    return rows;
}

inline std::string Grid(const Rows& rows) { return TextGrid(rows, 1000, 2000, 100); }

// Parts of the control file that the tests vary.
struct ControlParts
{
    std::string outputDirectory = "out/";
    std::string inputDirectory;              // empty: none
    std::vector<std::string> standardGrids;  // lines of "[standard_grids]"
    std::string variableGrids = "0\n";       // body of "[variable_grids]"
    std::string extra;                       // further sections ("[SpinUp]", "[ExternalCoupling]")
    std::string outputList = "0\n";
};

inline std::string ControlFile(const ControlParts& p)
{
    std::string text = "[output_interval]\n1\n0\n0\n0\nWriteAsciiGrids = 1\n";
    if (!p.outputDirectory.empty()) text += "DefaultOutputDirectory = " + p.outputDirectory + "\n";
    if (!p.inputDirectory.empty()) text += "InitialStateDirectory = " + p.inputDirectory + "\n";
    text += "\n[output_list]\n" + p.outputList +
            "[coordinates]\n47.5\n9.25\n15\n1\n"
            "[meteo_data_count]\n0\n"
            "[meteo_names]\n\n"
            "[model_time]\n0\n1\n1\n2001\n23\n31\n12\n2001\n"
            "[zone_grid]\n/ZONES/zones.asc\n"
            "[elevation_model]\n/ZONES/dem.asc\n"
            "[standard_grids]\n" +
            std::to_string(p.standardGrids.size()) + "\n";
    for (const std::string& line : p.standardGrids) text += line + "\n";
    text += "[variable_grids]\n" + p.variableGrids +
            "[landuse_table]\n0\n[soil_table]\n0\n[irrigation]\n0\n[radiation_correction]\n0\n"
            "[region_transition_distance]\n150 m\n" +
            p.extra;
    return text;
}

// Scratch catchment and a configuration object of type Config (defaultini
// or a test subclass) set up through all stages by Run().
template <class Config = defaultini>
struct Catchment
{
    explicit Catchment(const ControlParts& parts = ControlParts())
        : log(dir), store(kGridStoreSize), records(200), cwd(dir.Path())
    {
        std::filesystem::create_directories(dir.File("out"));
        dir.Write("zones.asc", Grid(Zones()));
        Rows dem(4, std::vector<double>(5));
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 5; ++c)
                dem[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = 500 + (4 - r) * 100;
        dir.Write("dem.asc", Grid(dem));
        std::string text = ControlFile(parts);
        // the zone grid and the elevation model by their full paths
        for (std::size_t at; (at = text.find("/ZONES/")) != std::string::npos;)
            text.replace(at, 7, dir.Path() + "/");
        control = dir.Write("run.ctl", text);
    }
    ~Catchment()
    {
        if (config) config->Release();
    }

    // Constructs the object and runs every stage; the code thrown, 0 when done.
    int Run()
    {
        config = std::make_unique<torvi_test::ConfigAccess<Config>>(
            err, log.log.get(), control, records.data(), 200, modelKind, store.data());
        if (err != 0) return err;
        return configtest::CodeOf(
            [&]
            {
                int done = 0;
                for (int calls = 0; !done && calls < 100; ++calls) config->InitStep(done);
            });
    }

    double** Data(const std::string& label)
    {
        const int index = config->FindGrid(label);
        return index > 0 ? store[static_cast<std::size_t>(index)].data : nullptr;
    }
    bool Logged(const std::string& text) const { return log.Screen().find(text) != std::string::npos; }
    bool Exists(const std::string& name) const { return std::filesystem::exists(dir.File(name)); }

    // Grid cells (rows and columns from 1) as rows of values.
    Rows Values(double** grid) const
    {
        Rows rows(4, std::vector<double>(5));
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c)
                rows[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] = grid[r][c];
        return rows;
    }

    configtest::ScratchDir dir;
    configtest::CapturedLog log;
    std::vector<GridStoreEntry> store;
    std::vector<StatisticsRecord> records;
    torvi_test::WorkingDirectory cwd;
    std::string control;
    int err = -1;
    int modelKind = 2;  // 1: the set-up of torvi-topmodel
    std::unique_ptr<torvi_test::ConfigAccess<Config>> config;
};
}  // namespace stagedtest
