// End-to-end runs of the lake variant of the example (example_lake.ctl: a
// lake reservoir on six cells of subbasin 12, surface routing, silting-up,
// groundwater by over-relaxation): the lake's own water balance from its
// output file with one, two and four driver sub-steps, and a warm start split
// at 7 April that continues as the uninterrupted run does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace fs = std::filesystem;
using torvi_test::ControlText;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
std::string ModelTime(int startDay, int endDay)
{
    std::ostringstream t;
    t << "24\n" << startDay << "\n4\n2020\n24\n" << endDay << "\n4\n2020\n";
    return t.str();
}

// Columns of the lake's output file (after YY MM DD HH): level, wet area,
// volume, then value in m3, mm and m3/s of each term.
enum LakeColumn
{
    kLevel = 4,
    kVolume = 6,
    kInflow = 7,
    kRelease = 10,
    kIrrigation = 13,
    kGroundwater = 16,
    kEvaporation = 19,
    kPrecipitation = 22,
    kChange = 25,
    kAbstraction = 28,
    kError = 31
};

class ExampleLakeRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        torvi_test::CopyExampleCatchment(dir_);
        lake_ = torvi_test::ReadTextFile(std::string(TORVI_EXAMPLES_DIR) + "/example_lake.ctl");
        ASSERT_FALSE(lake_.empty());
    }

    // Runs `text` with its outputs in `out`/.
    RunResult Run(const ControlText& text, const std::string& out) const
    {
        std::string body = text.Text();
        const std::string from = "DefaultOutputDirectory = output_lake/";
        const std::size_t at = body.find(from);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) body.replace(at, from.size(), "DefaultOutputDirectory = " + out + "/");
        dir_.Write(out + "/.keep", "");
        dir_.Write(out + ".ctl", body);
        return RunProgram(TORVI_RICHARDS_EXE, {out + ".ctl"}, "", dir_.Path());
    }

    ScratchDir dir_;
    std::string lake_;
};

class ExampleLakeBalance : public ExampleLakeRun, public ::testing::WithParamInterface<int>
{
};
}  // namespace

// The lake's water over the shipped period (1 to 14 April) from its output
// file: every step the volume changes by inflow from its subbasin, rain,
// exchange with the ground, evaporation and release, and its error column is
// 0. Before, the lake cells shed the water above their ponding limit as direct
// runoff that came back through the subbasin's runoff, and the exchange with
// the ground missed the infiltration into the lake cells: the error column
// summed to -2,636 m3 (-51.5 m3 on 1 April, -2,760 m3 on 7 April).
TEST_P(ExampleLakeBalance, LakeBalanceOfTheLakeVariantAsShipped)
{
    const int subSteps = GetParam();
    ControlText text(lake_);
    text.Section("soil_surface_groundwater_substeps", std::to_string(subSteps));
    const RunResult r = Run(text, "whole");
    ASSERT_EQ(r.exitStatus, 0) << r.out;

    const auto rows = torvi_test::NumberRows(dir_.Read("whole/lake_12.out"), "2020");
    ASSERT_EQ(rows.size(), 14u);
    // runoff of subbasin 12 handed to routing, mm over its 5.17 km2
    const auto runoff = torvi_test::StatisticsRows(dir_.Read("whole/qgsr.stat"));
    ASSERT_EQ(runoff.size(), 14u);
    const double area12 = 5.17e6;

    double volume = 150000.0;  // V0 of the lake's routing description
    double largest = volume;
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        const std::vector<double>& v = rows[i];
        ASSERT_GT(v.size(), static_cast<std::size_t>(kError)) << "day " << i + 1;
        const double terms = v[kInflow] + v[kGroundwater] + v[kPrecipitation] - v[kEvaporation] -
                             v[kRelease] - v[kIrrigation] - v[kAbstraction];
        double magnitude = volume + v[kVolume];
        for (int c : {kInflow, kGroundwater, kPrecipitation, kEvaporation, kRelease})
            magnitude += std::fabs(v[c]);
        // printed with six digits
        const double printed = 1e-5 * magnitude;
        EXPECT_NEAR(v[kError], 0.0, 1e-9 * v[kVolume]) << "day " << i + 1;
        EXPECT_NEAR(v[kChange], terms, printed) << "day " << i + 1;
        EXPECT_NEAR(v[kVolume] - volume, terms, printed) << "day " << i + 1;
        // the lake's inflow is its subbasin's runoff
        ASSERT_EQ(runoff[i].size(), 4u);
        EXPECT_NEAR(v[kInflow], runoff[i][1] / 1000.0 * area12, 1e-5 * v[kInflow] + 0.5e-6 / 1000.0 * area12)
            << "day " << i + 1;
        EXPECT_GT(v[kPrecipitation] + v[kEvaporation], 0.0) << "day " << i + 1;
        // the lake keeps its water above the cells' ponding limit for its
        // release: the exchange with the saturated ground below stays within
        // 10 mm a day over the lake's 60,000 m2 (the water above the limit
        // shed as direct runoff showed here as -2,969 m3 on 7 April)
        EXPECT_LT(std::fabs(v[kGroundwater]), 600.0) << "day " << i + 1;
        volume = v[kVolume];
        largest = std::max(largest, volume);
    }
    // the snow melt fills the lake to near its full volume (224,000 m3 at 535.0 m)
    EXPECT_GT(largest, 215000.0);
}

INSTANTIATE_TEST_SUITE_P(DriverSubSteps, ExampleLakeBalance, ::testing::Values(1, 2, 4));

namespace
{
class ExampleLakeWarmStart : public ExampleLakeRun
{
protected:
    // The lake variant from `startDay` to `endDay` April with every state
    // written at the end of the run; with `warm` it starts from the states in
    // grids/ and the storage content file, the lake's "readgrids" flag set to
    // `lakeReadFlag`.
    ControlText WarmText(int startDay, int endDay, bool warm, char lakeReadFlag = '0') const
    {
        ControlText text(lake_);
        text.Section("model_time", ModelTime(startDay, endDay));
        for (const char* line :
             {"theta.stk     theta (stack)\n", "hh.stk        hydraulic_heads (stack)\n",
              "hgeo.stk      geodetic_heads (stack)\n", "gwtheta.asc   Theta_in_GWLEVEL\n",
              "gwlevel.asc   groundwater_level\n", "deltagw.asc   baseflow\n",
              "pond.asc      ponding_storage\n", "snowdays.asc\n", "snowage.asc\n",
              "sdisp.asc  disposition grid\n", "qdsu.asc   silting-up runoff grid\n",
              "tsnow.stk  Temperature_Stack_Snow\n", "thsnow.stk theta_Snow\n",
              "hhsnow.stk hydraulic_heads_Snow\n", "hgsnow.stk geodetic_height_Snow\n",
              "thick.stk  SnowLayerThickness\n", "dens.stk   SnowDensity\n", "upper.asc  upperIndexSnow\n"})
        {
            EXPECT_NE(lake_.find(std::string(line) + "0"), std::string::npos) << line;
            text.Replace(std::string(line) + "0", std::string(line) + "3");
        }
        if (warm)
        {
            struct Switch
            {
                const char* from;
                const char* to;
            };
            for (const Switch& s :
                 {Switch{"0             read flag of the storage grids",
                         "1             read flag of the storage grids"},
                  Switch{"0          readgrid flag", "1          readgrid flag"},
                  Switch{"0          grid read parameter", "1          grid read parameter"},
                  Switch{"0          readgrid: 1 = start", "1          readgrid: 1 = start"},
                  Switch{"0          read flag: 1 = start from the state grids",
                         "1          read flag: 1 = start from the state grids"},
                  Switch{"0          read control parameter for storage grids",
                         "1          read control parameter for storage grids"},
                  Switch{"albedo       albedo      fillcode = 0  readcode = 0  defaultValue = 0.2",
                         "albedo.asc   albedo      fillcode = 0  readcode = 1  defaultValue = 0.2"},
                  Switch{"surface_water          SurfStorSiltingUp  fillcode = 0  readcode = 0",
                         "surface_water.asc      SurfStorSiltingUp  fillcode = 0  readcode = 1"}})
            {
                EXPECT_NE(lake_.find(s.from), std::string::npos) << s.from;
                text.Replace(s.from, s.to);
            }
            const std::string lakeFlag = "0          readgrids: 0 = the lake volume";
            EXPECT_NE(lake_.find(lakeFlag), std::string::npos);
            text.Replace(lakeFlag, lakeReadFlag + lakeFlag.substr(1));
        }
        return text;
    }

    static bool IsTable(const std::string& name)
    {
        for (const char* ext : {".stat", ".cls", ".out", ".txt"})
            if (name.size() > std::string(ext).size() &&
                name.compare(name.size() - std::string(ext).size(), std::string::npos, ext) == 0)
                return name != "storage.txt_0";
        return false;
    }

    // Numbers of a text, labels and headers dropped.
    static std::vector<double> Numbers(const std::string& text)
    {
        std::vector<double> v;
        std::istringstream in(text);
        std::string word;
        while (in >> word)
        {
            char* end = nullptr;
            const double x = std::strtod(word.c_str(), &end);
            if (end != word.c_str() && *end == '\0') v.push_back(x);
        }
        return v;
    }

    // The step rows of a table by their date (the first four values).
    static std::map<std::vector<double>, std::vector<double>> RowsByDate(const std::string& text)
    {
        std::map<std::vector<double>, std::vector<double>> rows;
        for (const std::vector<double>& row : torvi_test::NumberRows(text, "2020"))
            if (row.size() > 4)
                rows[std::vector<double>(row.begin(), row.begin() + 4)] =
                    std::vector<double>(row.begin() + 4, row.end());
        return rows;
    }

    static void ExpectClose(const std::string& name, const std::vector<double>& x,
                            const std::vector<double>& y)
    {
        ASSERT_EQ(x.size(), y.size()) << name;
        int shown = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!(std::fabs(x[i] - y[i]) <= 1e-9 * (1.0 + std::fabs(x[i]))) && shown++ < 3)
                ADD_FAILURE() << name << " value " << i << ": continuous " << x[i] << " warm start " << y[i];
    }

    // Every table, grid, stack and the storage content file of the run in
    // second/ against the continuous run: the tables' days after the split,
    // the end states.
    void ExpectSecondHalfEqual() const;
};
}  // namespace

// Stopped at the end of 7 April and continued from the grids, stacks and the
// storage content file it wrote, the lake variant as shipped ends as the
// continuous run does, table by table and grid by grid. Before, the lake took
// its volume on 8 April from V0 or from its cells instead of the storage file
// (222,806 against 218,998 m3, outlet 0.176 against 0.184 m3/s). Whether the
// lake is set up from V0 (its "readgrids" flag 0, as shipped) or from its
// cells (flag 1), the storage content file decides.
TEST_F(ExampleLakeWarmStart, WarmStartOfTheLakeVariantEqualsTheContinuousRun)
{
    RunResult r = Run(WarmText(1, 14, false), "continuous");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    r = Run(WarmText(1, 7, false), "first");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    int states = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(dir_.Path()) / "first"))
    {
        const std::string name = entry.path().filename().string();
        if (name == ".keep" || IsTable(name)) continue;
        dir_.Write("grids/" + name, dir_.Read("first/" + name));
        ++states;
    }
    ASSERT_GT(states, 30);
    for (const char flag : {'0', '1'})
    {
        SCOPED_TRACE(std::string("lake readgrids ") + flag);
        r = Run(WarmText(8, 14, true, flag), "second");
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        ExpectSecondHalfEqual();
    }
}

void ExampleLakeWarmStart::ExpectSecondHalfEqual() const
{
    int tables = 0, grids = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(dir_.Path()) / "second"))
    {
        const std::string name = entry.path().filename().string();
        if (name == ".keep") continue;
        const std::string all = dir_.Read("continuous/" + name), second = dir_.Read("second/" + name);
        ASSERT_FALSE(all.empty()) << name;
        const auto allRows = RowsByDate(all), secondRows = RowsByDate(second);
        if (secondRows.empty())
        {
            ExpectClose(name, Numbers(all), Numbers(second));
            ++grids;
            continue;
        }
        // the days after the split: text tables to their printed digits
        EXPECT_EQ(secondRows.size(), 7u) << name;
        for (const auto& [date, values] : secondRows)
        {
            const auto it = allRows.find(date);
            ASSERT_NE(it, allRows.end()) << name;
            ExpectClose(name + " day " + std::to_string(static_cast<int>(date[2])), it->second, values);
        }
        ++tables;
    }
    EXPECT_GT(tables, 40);
    EXPECT_GT(grids, 30);
}
