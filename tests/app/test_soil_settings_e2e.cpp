// End-to-end runs of the example catchment in April with the soil model's
// permafrost and lake settings: against the same run without them, the
// soil outputs change where the setting acts and nowhere else.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
// Outputs of the example that the soil settings must leave alone: the
// meteorological inputs (and, but for lakes, on which snow lies differently,
// the snow storage).
const char* const kMeteorology[] = {"output/temperature.stat", "output/precipitation.stat",
                                    "output/global_radiation.stat"};

class SoilSettingsRun : public ::testing::Test
{
protected:
    // One copy of the example per run, 1 to 10 April 2020.
    struct Copy
    {
        ScratchDir dir;
        std::string text;
    };
    static void Prepare(Copy& copy)
    {
        copy.text = torvi_test::CopyExampleCatchment(copy.dir);
        ASSERT_FALSE(copy.text.empty());
    }
    static ControlText April(const Copy& copy)
    {
        ControlText text(copy.text);
        text.Section("model_time", "24\n1\n4\n2020\n24\n10\n4\n2020");
        // the soil settings alone: no lateral groundwater flow (lakes would need its pond flag)
        text.Section("groundwater_flow", "0\n1440\n");
        return text;
    }
    static RunResult Run(const Copy& copy, const ControlText& text)
    {
        copy.dir.Write("run.ctl", text.Text());
        return RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, copy.dir.Path());
    }
    // The values of a text grid after its six header lines.
    static std::vector<double> GridValues(const Copy& copy, const std::string& name)
    {
        std::istringstream in(copy.dir.Read(name));
        std::string line;
        for (int i = 0; i < 6 && std::getline(in, line); ++i)
        {
        }
        std::vector<double> v;
        double x;
        while (in >> x) v.push_back(x);
        return v;
    }
    static void ExpectUntouched(const Copy& a, const Copy& b, bool snow)
    {
        for (const char* name : kMeteorology) EXPECT_EQ(a.dir.Read(name), b.dir.Read(name)) << name;
        if (snow)
        {
            EXPECT_EQ(a.dir.Read("output/snowstorage.stat"), b.dir.Read("output/snowstorage.stat"));
        }
    }
};
}  // namespace

// Without heat transfer the snow model's thaw depth reaches the soil
// columns: below it the layers conduct with "reduced k_sat" (1e-12 m/s), so
// the soil columns, their runoff and their water tables change.
TEST_F(SoilSettingsRun, PermafrostBelowTheThawDepthChangesTheSoilOutputsOnly)
{
    Copy plain, frozen;
    Prepare(plain);
    Prepare(frozen);
    auto base = [](const Copy& c)
    {
        ControlText text = April(c);
        text.Section("heat_transfer", "0\n");
        text.Section("LayeredSnowModel", "0\n");
        return text;
    };
    ControlText withPermafrost = base(frozen);
    withPermafrost.AddStandardGrids(
        "thaw_coeff  ThawCoeffPermaFrost  fillcode = 0  readcode = 0  defaultValue = 0.05  "
        "writecode = 0\n"
        "thaw_depth  PermafrostThawDepth  fillcode = 0  readcode = 0  defaultValue = 0  "
        "writecode = 0\n");
    withPermafrost.Section("permafrost", "1\n10\n5\nthawpf.stat 0\n1e-12\n");
    const RunResult a = Run(plain, base(plain));
    ASSERT_EQ(a.exitStatus, 0) << a.out << a.err;
    const RunResult b = Run(frozen, withPermafrost);
    ASSERT_EQ(b.exitStatus, 0) << b.out << b.err;

    ExpectUntouched(plain, frozen, true);
    for (const char* name : {"output/qd.stat", "output/qg.stat", "output/gwn.stat", "output/gwst.asc"})
        EXPECT_NE(plain.dir.Read(name), frozen.dir.Read(name)) << name;
    // the water table at the end of the run moves in many cells
    const std::vector<double> open = GridValues(plain, "output/gwst.asc");
    const std::vector<double> closed = GridValues(frozen, "output/gwst.asc");
    ASSERT_EQ(open.size(), closed.size());
    int moved = 0;
    for (std::size_t i = 0; i < open.size(); ++i)
        if (std::fabs(closed[i] - open[i]) > 1e-6) ++moved;
    EXPECT_GT(moved, 100);
}

// Lake cells of "lake_codes" under "[lake_model]" become saturated columns
// with a pond; every other cell ends the run exactly as without lakes. The
// run covers the wet days of 4 to 8 April: the rain of the first day fills
// the lake's pond to some 6 mm, and it ends every day above 3 mm (open water
// evaporates about 3 mm a day), far from the 1 mm at which a ponded cell
// counts as a lake; so the lake cells end with their water table at the
// surface by a margin that rounding cannot tip.
TEST_F(SoilSettingsRun, LakeCellsChangeAndEveryOtherCellStaysAsWithoutLakes)
{
    Copy plain, lakes;
    Prepare(plain);
    Prepare(lakes);
    // a lake of 3 x 3 cells in the middle of the catchment
    const std::string zones = plain.dir.Read("grids/zones.asc");
    std::istringstream in(zones);
    std::ostringstream lake;
    std::string line;
    for (int i = 0; i < 6 && std::getline(in, line); ++i) lake << line << "\n";
    std::vector<bool> isLake;
    for (int r = 1; r <= 40; ++r)
    {
        for (int c = 1; c <= 50; ++c)
        {
            double z = -9999.0;
            in >> z;
            const bool here = z != -9999.0 && r >= 19 && r <= 21 && c >= 24 && c <= 26;
            isLake.push_back(here);
            lake << (here ? "1" : "-9999") << (c < 50 ? "\t" : "\n");
        }
    }
    lakes.dir.Write("grids/lake.asc", lake.str());
    auto base = [](const Copy& c)
    {
        ControlText text = April(c);
        text.Section("model_time", "24\n4\n4\n2020\n24\n8\n4\n2020");
        text.Replace("0          ponding (1: grid max_ponding_storage)", "1          ponding");
        text.Replace("pond.asc      ponding_storage\n0", "pond.asc      ponding_storage\n3");
        // with lakes every reservoir of the river network is a lake: routing off
        text.Section("routing_model", "0\n1440\n").Section("irrigation", "0\n1440\n");
        text.AddStandardGrids(
            "max_pond  max_ponding_storage  fillcode = 0  readcode = 0  defaultValue = 0.02  "
            "writecode = 0\n");
        return text;
    };
    ControlText withLakes = base(lakes);
    withLakes.AddStandardGrids("lake.asc  lake_codes  fillcode = 0  readcode = 1  writecode = 0\n");
    withLakes.Section("lake_model", "1\n1\n0.08\n0.001\n");
    const RunResult a = Run(plain, base(plain));
    ASSERT_EQ(a.exitStatus, 0) << a.out << a.err;
    const RunResult b = Run(lakes, withLakes);
    ASSERT_EQ(b.exitStatus, 0) << b.out << b.err;

    ExpectUntouched(plain, lakes, false);
    const std::vector<double> without = GridValues(plain, "output/gwst.asc");
    const std::vector<double> with = GridValues(lakes, "output/gwst.asc");
    const std::vector<double> pond = GridValues(lakes, "output/pond.asc");
    ASSERT_EQ(without.size(), isLake.size());
    ASSERT_EQ(with.size(), isLake.size());
    ASSERT_EQ(pond.size(), isLake.size());
    int lakeCells = 0;
    for (std::size_t i = 0; i < isLake.size(); ++i)
    {
        if (isLake[i])
        {
            ++lakeCells;
            EXPECT_GT(pond[i], 3.0) << i;  // the lake holds its pond, well above 1 mm
            EXPECT_EQ(with[i], 0.0) << i;  // the water table of a lake stays at the surface
            EXPECT_LT(without[i], 0.0) << i;
        }
        else
            EXPECT_EQ(with[i], without[i]) << i;
    }
    EXPECT_EQ(lakeCells, 9);
}
