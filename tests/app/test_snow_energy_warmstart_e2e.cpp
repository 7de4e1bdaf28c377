// The example with the energy-balance snow method (method 5) in January,
// split in two with a warm start from the first half's states: the second
// half writes what the continuous run writes, in every table and every grid.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "example_catchment_run.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunResult;

namespace
{
using apptest::ExampleWarmStart;
using apptest::kStateFiles;

// The snow and surface temperature grids of the energy balance, written at
// the end of the run as states of a warm start.
const char* const kSnowTemperatureFiles[] = {"snowtemp.asc", "surftemp.asc"};

class EnergyBalanceSnowWarmStart : public ExampleWarmStart
{
protected:
    // The example from `startDay` to `endDay` of January with snow method 5
    // and its block (the snow and surface temperatures written at the end of
    // the run); with `warm` it starts from the states in grids/.
    ControlText EnergyText(int startDay, int endDay, bool warm) const
    {
        ControlText text = WarmText(startDay, 1, endDay, 1, warm);
        text.Replace("1          method: 1 = temperature index", "5          method: 5 = energy balance")
            .Replace(warm ? "1          readgrid flag\n" : "0          readgrid flag\n",
                     std::string(warm ? "1" : "0") +
                         "          readgrid flag\n"
                         "snowtemp.asc\n3\nsnowtemp.stat 2001\nsurftemp.asc\n3\nsurftemp.stat 2001\n"
                         "inputmass.asc\n0\ninputmass.stat 0\nmobilemass.asc\n0\nmobilemass.stat 0\n"
                         "deposition.asc\n0\ndeposition.stat 0\n"
                         "55\n1\n30\n0.01\n1\n1\n1.0\n");
        return text;
    }
};

// Snow falls from the 5th of January on; the run is split after the 6th.
// Every state, every grid the second half writes and every row of its tables
// equal the continuous run's. Before, the warm start filled the temperatures
// of the cells without snow (nodata in the state grids, as the continuous
// run keeps them) from their neighbours or with 273.16 K, and its
// snowtemp.asc held 273.16 in every catchment cell and its surftemp.asc in
// some where the continuous run's hold nodata.
TEST_F(EnergyBalanceSnowWarmStart, WarmStartWritesEveryGridAsTheContinuousRun)
{
    RunResult r = Run(EnergyText(1, 8, false), "continuous");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    r = Run(EnergyText(1, 6, false), "first");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    ASSERT_NO_FATAL_FAILURE(TakeStatesFrom("first"));
    // the surface temperatures of the cells with snow at the end of the
    // first half, nodata in the others; the pack's temperature is the
    // layered pack's (tsnow.stk), nodata in every cell of snowtemp.asc
    int missing = 0, held = 0;
    for (const char* name : kSnowTemperatureFiles)
    {
        const std::string state = dir_.Read(std::string("first/") + name);
        ASSERT_FALSE(state.empty()) << name << " is not written";
        for (const auto& row : apptest::ReadGrid(state))
            for (double v : row) (v <= -9999.0 ? missing : held) += 1;
        dir_.Write(std::string("grids/") + name, state);
    }
    EXPECT_GT(held, 0);
    EXPECT_GT(missing, 0);
    r = Run(EnergyText(7, 8, true), "second");
    ASSERT_EQ(r.exitStatus, 0) << r.out;

    int grids = 0, tables = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.File("second")))
    {
        const std::string file = e.path().filename().string();
        const std::string warm = dir_.Read("second/" + file);
        const std::string continuous = dir_.Read("continuous/" + file);
        if (!DatedRows(warm).empty())
        {
            ++tables;
            ExpectSameDatedRows(file, continuous, warm);
            continue;
        }
        if (warm.rfind("ncols", 0) != 0) continue;
        // sums, means and extremes over a run cover its own period
        const std::string ext = e.path().extension().string();
        if (ext == ".sum" || ext == ".mean" || ext == ".min" || ext == ".max") continue;
        ++grids;
        ExpectClose(file, continuous, warm);
    }
    EXPECT_GT(tables, 40);
    EXPECT_GT(grids, 10);
    for (const char* name : kSnowTemperatureFiles)
        EXPECT_EQ(dir_.Read(std::string("second/") + name), dir_.Read(std::string("continuous/") + name))
            << name;
    for (const char* name : kStateFiles)
        ExpectClose(name, dir_.Read(std::string("continuous/") + name),
                    dir_.Read(std::string("second/") + name));
}
}  // namespace
