// End-to-end runs of the example with evapotranspiration (Penman-Monteith)
// and interception switched on, the weather given as constant standard grids.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace
{
using torvi_test::ControlText;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

// The leading 9 is the number of grid entries below it, so it has to change when an entry is added
// or dropped. Land use and soil types have readcode 1, while the other seven have readcode 0 and a
// defaultValue that serves as constant weather or albedo. The precipitation default of 3 is the
// total that the last loop of the test expects back, so the two change together.
const char* const kStandardGrids =
    "9\n"
    "landuse.asc  landuse     fillcode = 1  readcode = 1  writecode = 1  outname = landuse_codes.asc\n"
    "soil.asc     soil_types  fillcode = 1  readcode = 1  writecode = 1  outname = soil_codes.asc\n"
    "albedo       albedo      fillcode = 0  readcode = 0  defaultValue = 0.2  writecode = 1  outname = "
    "albedo.asc\n"
    "t     temperature        fillcode = 0  readcode = 0  defaultValue = 15   writecode = 0  outname = "
    "t.asc\n"
    "tn    temperature_night  fillcode = 0  readcode = 0  defaultValue = 8    writecode = 0  outname = "
    "tn.asc\n"
    "rh    air_humidity       fillcode = 0  readcode = 0  defaultValue = 0.6  writecode = 0  outname = "
    "rh.asc\n"
    "u     wind_speed         fillcode = 0  readcode = 0  defaultValue = 2    writecode = 0  outname = "
    "u.asc\n"
    "p     precipitation      fillcode = 0  readcode = 0  defaultValue = 3    writecode = 0  outname = "
    "p.asc\n"
    "rg    global_radiation   fillcode = 0  readcode = 0  defaultValue = 2500 writecode = 0  outname = "
    "rg.asc";

// Only etp.asc and evap.asc have write code 1, and the test looks for just these two of the
// section's grids. The method line, 1, is what the column name checked in etp.stat depends on.
const char* const kEvapotranspiration =
    "1          flow control: on\n"
    "1440       time step, min\n"
    "1          method: Penman-Monteith\n"
    "0.10 0.11 0.13 0.16 0.19 0.21 0.22 0.21 0.19 0.15 0.12 0.10\n"
    "0.22 0.22 0.22 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.22 0.22\n"
    "0.5        Wendling coast factor\n"
    "etp.asc    potential transpiration\n"
    "1          write code\n"
    "etp.stat 2001\n"
    "etr.asc    real evapotranspiration\n"
    "0\n"
    "etr.stat 0\n"
    "evap.asc   potential soil evaporation\n"
    "1\n"
    "evap.stat 0\n"
    "evar.asc\n"
    "0\n"
    "evar.stat 0\n"
    "snowevap.asc\n"
    "0\n"
    "snowevap.stat 0\n"
    "eip.asc\n"
    "0\n"
    "eip.stat 0\n"
    "rgex.stat 0\n"
    "0.2 0.3 0.3 0.2            global radiation model\n"
    "0.072 -0.808 1.749 -0.239  sunshine model\n"
    "0.70 0.10                  transmissivity\n"
    "1000                       height scale of the temperature amplitude, m\n"
    "5 6 7 8 9 9 9 9 8 7 6 5    daily temperature amplitudes, K\n"
    "0.6 0.1                    day fraction of the amplitude, annual variability\n"
    "cloudiness.stat 0";

// All three grids have write code 1 because the water balance at the end of the test adds them up
// cell by cell.
const char* const kInterception =
    "1          flow control: on\n"
    "1440       time step, min\n"
    "1          method\n"
    "throughfall.asc\n"
    "1\n"
    "throughfall.stat 0\n"
    "ievap.asc\n"
    "1\n"
    "ievap.stat 0\n"
    "istor.asc\n"
    "1\n"
    "istor.stat 0\n"
    "0.2        hmax\n"
    "0          readgrid";

TEST(SurfaceRun, ExampleWithPenmanMonteithAndInterceptionWritesTheLayerGrids)
{
    ScratchDir dir;
    const std::string example = torvi_test::CopyExampleCatchment(dir);
    ASSERT_FALSE(example.empty());
    ControlText text = torvi_test::QuietExample(example);
    text.Section("model_time", "24\n1\n6\n2020\n24\n5\n6\n2020")
        .Section("standard_grids", kStandardGrids)
        .Section("groundwater_flow", "0\n1440\n")  // its layer grids are not in this list
        .Section("evapotranspiration", kEvapotranspiration)
        .Section("interception_model", kInterception);
    // The sections were replaced in memory only; the program sees them through this file, which
    // must therefore be written before the run.
    dir.Write("run.ctl", text.Text());
    const RunResult r = RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir.Path());
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    // without meteorological input the run makes one step
    torvi_test::ExpectInOrder(r.out,
                              {"initializing module evapotranspiration", "file etpetr, compiled at ",
                               "initializing module interception_model", "end of initialization reached",
                               "reached end of simulation", "deleting module interception_model",
                               "deleting module evapotranspiration"});
    for (const char* file : {"etp.asc", "etp_Layer_1.asc", "evap.asc", "throughfall.asc",
                             "throughfall_Layer_1.asc", "istor.asc", "ievap.asc", "etp.stat"})
        EXPECT_TRUE(torvi_test::FileExists(dir.File("output/" + std::string(file)))) << file;
    // The column name carries the method, so this shows that Penman-Monteith was really the one
    // used and not just that a file was written.
    EXPECT_NE(dir.Read("output/etp.stat").find("pot_transpiration0(Penman/Monteith)_"), std::string::npos);
    // finite values in the grids
    for (const char* file : {"output/etp.asc", "output/throughfall.asc", "output/istor.asc"})
    {
        const std::string grid = dir.Read(file);
        // This has to search the raw text: the number reader below stops at a word such as nan and
        // would return a shorter list without any error.
        EXPECT_EQ(grid.find("nan"), std::string::npos) << file;
        EXPECT_EQ(grid.find("inf"), std::string::npos) << file;
    }
    // a daily potential evapotranspiration of a few millimetres in every cell,
    // and the 3 mm of rain either stored on the leaves or passed through
    const auto values = [&](const std::string& file)
    {
        std::istringstream in(dir.Read(file));
        std::string line;
        // The six header lines of an ASCII grid are skipped, so that the reading below starts at
        // the first cell.
        for (int i = 0; i < 6 && std::getline(in, line); ++i)
        {
        }
        std::vector<double> v;
        double x = 0.0;
        // Cells come row by row, and those with the no-data value -9999 are left out. An index
        // into the result therefore counts valid cells and is not a position in the grid.
        while (in >> x)
            if (x > -9999.0) v.push_back(x);
        return v;
    };
    const std::vector<double> etp = values("output/etp.asc");
    // With no values the range check in the next loop would pass without testing anything.
    ASSERT_FALSE(etp.empty());
    for (double v : etp) EXPECT_TRUE(v > 0.3 && v < 10.0) << v;
    const std::vector<double> through = values("output/throughfall.asc");
    const std::vector<double> stored = values("output/istor.asc");
    const std::vector<double> evaporated = values("output/ievap.asc");
    // Equal lengths keep the shared index of the last loop within all three lists, and pair the
    // same cells as long as the grids have their no-data cells in the same places.
    ASSERT_EQ(through.size(), stored.size());
    ASSERT_EQ(through.size(), evaporated.size());
    // For example, 2.4 passed through, 0.5 stored and 0.1 evaporated give 3.0 and pass; with 0.098
    // evaporated the sum of 2.998 is off by 0.002 and fails.
    for (std::size_t i = 0; i < through.size(); ++i)
        EXPECT_NEAR(through[i] + stored[i] + evaporated[i], 3.0, 1e-3) << i;
}
}  // namespace
