// End-to-end runs of the bundled example with every module it ships with
// (interception, the layered snow pack on the soil columns, soil heat, the
// glacier, the chloride tracer, groundwater flow with its fixed heads,
// irrigation): the catchment water balance from the written outputs with
// one, two and four driver sub-steps, the same for the glacier without the
// layered pack, a warm start of the whole example from its storage content
// file and state grids, and the convergence of a thaw in the driver
// sub-steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "example_catchment_run.h"
#include "soil/soilcolumn.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
using apptest::CatchmentColumn;
using apptest::ExampleCatchmentRun;
using apptest::ExampleWarmStart;
using apptest::kStateFiles;
using apptest::ValueOnLineOf;

// January: snow falls from the 5th on, rain falls on the pack and on the
// canopy, the pack melts at the end of the month, the glacier keeps its snow.
constexpr int kEndDay = 31, kEndMonth = 1;

class ExampleBalance : public ExampleCatchmentRun, public ::testing::WithParamInterface<int>
{
};
}  // namespace

// The whole shipped period, 1 January to 30 April, every module as shipped:
// the pack builds up, melts onto soil that irrigation keeps full, the spring
// rain runs off, and groundwater leaves through the fixed heads at the
// outlet (left out of the balance, those 4.47 mm show as its residual).
TEST_P(ExampleBalance, BalanceOfTheExampleAsShipped)
{
    const int subSteps = GetParam();
    winterEnd_ = false;  // by 30 April the valley and the glacier have lost their snow
    CheckBalance(Text(1, 1, subSteps), Text(30, 4, subSteps));
}

// The glacier with the snow model's own snow cover (no layered pack).
TEST_P(ExampleBalance, BalanceOfTheGlacierVariant)
{
    const int subSteps = GetParam();
    auto variant = [&](int day, int month)
    {
        ControlText t = Text(day, month, subSteps);
        t.Section("LayeredSnowModel", "0");
        return t;
    };
    CheckBalance(variant(1, 1), variant(kEndDay, kEndMonth));
}

INSTANTIATE_TEST_SUITE_P(DriverSubSteps, ExampleBalance, ::testing::Values(1, 2, 4));

namespace
{
class ExampleBalanceWithoutSnow : public ExampleCatchmentRun
{
};
}  // namespace

// The snow model off, and with it the glacier (its grid ice_firn out of the
// list, as the set-up asks): the soil takes all precipitation as rain.
TEST_F(ExampleBalanceWithoutSnow, BalanceWithTheSnowModelOffAndNoGlacier)
{
    snowOff_ = true;
    winterEnd_ = false;
    for (auto& row : glacier_) std::fill(row.begin(), row.end(), 0.0);
    auto variant = [&](int day, int month)
    {
        ControlText t = Text(day, month, 1);
        const std::string list = "[standard_grids]\n21\n";
        const std::string ice =
            "ice_firn.asc           ice_firn      fillcode = 0  readcode = 1  writecode = 0\n";
        EXPECT_NE(t.Text().find(list), std::string::npos);
        EXPECT_NE(t.Text().find(ice), std::string::npos);
        t.Replace(ice, "").Replace(list, "[standard_grids]\n20\n");
        t.Section("snow_model", "0\n1440").Section("LayeredSnowModel", "0");
        return t;
    };
    CheckBalance(variant(1, 1), variant(kEndDay, kEndMonth));
}

// Stopped at the end of February and continued from its storage content file
// and state grids, the example ends as the continuous run does, irrigation
// on: the wells water the nursery on the first day of March by the amounts in
// progress and the root-zone water that the storage file carries (without
// them 49 tables moved, well irrigation 0.3046 against 0.3159 mm on 1 March).
TEST_F(ExampleWarmStart, WarmStartOfTheWholeExampleEqualsTheContinuousRun)
{
    RunResult r = Run(WarmText(1, 1, 5, 3, false), "continuous");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    r = Run(WarmText(1, 1, 29, 2, false), "winter");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    ASSERT_NO_FATAL_FAILURE(TakeStatesFrom("winter"));
    r = Run(WarmText(1, 3, 5, 3, true), "spring");
    ASSERT_EQ(r.exitStatus, 0) << r.out;

    // every state, the chloride of the soil, of both groundwater layers and
    // in routing's registers among them
    for (const char* name : kStateFiles)
        ExpectClose(name, dir_.Read(std::string("continuous/") + name),
                    dir_.Read(std::string("spring/") + name));
    // the chloride of the days after the restart, zone by zone: in the soil,
    // in each groundwater layer and routed to the outlets
    for (const char* table : {"chlunsat.cls", "chlgrou1.cls", "chlgrou2.cls", "chlrouti.cls"})
    {
        const std::vector<std::vector<double>> all = ZoneRows(dir_.Read(std::string("continuous/") + table));
        const std::vector<std::vector<double>> spring = ZoneRows(dir_.Read(std::string("spring/") + table));
        ASSERT_EQ(all.size(), 31u + 29u + 5u) << table;
        ASSERT_EQ(spring.size(), 5u) << table;
        for (std::size_t i = 0; i < spring.size(); ++i)
        {
            ASSERT_EQ(spring[i].size(), all[60 + i].size()) << table;
            for (std::size_t z = 0; z < spring[i].size(); ++z)
                EXPECT_NEAR(spring[i][z], all[60 + i][z], 1e-9 * (1.0 + std::fabs(all[60 + i][z])))
                    << table << " day " << i + 1 << " column " << z;
        }
    }
    // the runoff of the days after the restart, and the glacier's
    for (const char* table : {"qg.stat", "qd.stat", "qi.stat", "qb.stat", "qice.stat", "qglac.stat",
                              "etr.stat", "snowstorage.stat"})
    {
        const std::vector<double> all = CatchmentColumn(dir_.Read(std::string("continuous/") + table));
        const std::vector<double> spring = CatchmentColumn(dir_.Read(std::string("spring/") + table));
        ASSERT_EQ(all.size(), 31u + 29u + 5u) << table;
        ASSERT_EQ(spring.size(), 5u) << table;
        for (std::size_t i = 0; i < spring.size(); ++i)
            EXPECT_NEAR(spring[i], all[60 + i], 1e-9 * (1.0 + std::fabs(all[60 + i])))
                << table << " day " << i + 1;
    }
    // the routed discharge at the outlet: the storage section carries the
    // tributary channels' registers and storages and the reservoir, so the
    // warm start routes as the continuous run does; the transfer inflow's
    // channel restarts from the table (written with five decimals)
    const std::vector<double> all = CatchmentColumn(dir_.Read("continuous/discharge.stat"));
    const std::vector<double> spring = CatchmentColumn(dir_.Read("spring/discharge.stat"));
    ASSERT_EQ(all.size(), 31u + 29u + 5u);
    ASSERT_EQ(spring.size(), 5u);
    double worst = 0.0;
    for (std::size_t i = 0; i < spring.size(); ++i)
        worst = std::max(worst, std::fabs(spring[i] - all[60 + i]));
    RecordProperty("routed_outlet_warm_start_difference_m3s", std::to_string(worst));
    std::cout << "routed discharge at the outlet, warm start against the continuous run: at most " << worst
              << " m3/s apart\n";
    EXPECT_LE(worst, 2e-5);

    // Every table the warm start wrote, row by row against the continuous
    // run's rows of the same dates, and every grid it wrote at its end (the
    // grids summed or averaged over a run cover different periods)
    int tables = 0;
    for (const std::string& path : r.filesWritten)
    {
        if (path.rfind("spring/", 0) != 0) continue;
        const std::string name = path.substr(7);
        const std::string continuous = dir_.Read("continuous/" + name), warm = dir_.Read(path);
        if (!DatedRows(warm).empty())
        {
            ++tables;
            ExpectSameDatedRows(name, continuous, warm);
        }
        else
            std::cout << "not compared: " << name << "\n";
    }
    EXPECT_GT(tables, 40);
}

// Under a zone nodata below -9999 (every grid and the control file's
// defaults written -99999), the layered snow pack on, a chain of runs in text
// and in binary grids continues from its own states as the continuous run
// does: every state byte for byte, every table row of the second half; and
// every grid and stack the runs write holds -99999 wherever it holds nothing.
// Before, the levels of the pack without snow were -9999 beside the
// glacier cells' -99999, and the warm start refused its own states (22:
// "state grid thick.stk (SnowLayerThickness): the cell in row 6, column 39,
// level 1 holds -99999, outside 0 .. 1e+06").
TEST_F(ExampleWarmStart, WarmStartUnderALowerZoneNodataEqualsTheContinuousRunInTextAndBinaryGrids)
{
    const std::string shipped = dir_.File("shipped_grids");
    std::filesystem::copy(dir_.File("grids"), shipped);
    for (const apptest::ZoneNodataCase& c : apptest::kLowerZoneNodataChains)
    {
        const std::string name = c.Name();
        SCOPED_TRACE(name);
        c.WriteGrids(dir_, shipped);
        const auto text = [&](int startDay, int endDay, bool warm)
        {
            ControlText t = WarmText(startDay, 1, endDay, 1, warm);
            return c.Edit(t);
        };
        RunResult r = Run(text(1, 8, false), name + "_continuous");
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        r = Run(text(1, 4, false), name + "_first");
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        ASSERT_NO_FATAL_FAILURE(TakeStatesFrom(name + "_first"));
        r = Run(text(5, 8, true), name + "_second");
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        for (const char* state : kStateFiles)
            EXPECT_TRUE(dir_.Read(name + "_continuous/" + state) == dir_.Read(name + "_second/" + state))
                << state;
        int tables = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir_.File(name + "_second")))
        {
            const std::string file = e.path().filename().string();
            const std::string warm = dir_.Read(name + "_second/" + file);
            if (DatedRows(warm).empty()) continue;
            ++tables;
            ExpectSameDatedRows(file, dir_.Read(name + "_continuous/" + file), warm);
        }
        EXPECT_GT(tables, 40);
        EXPECT_GT(apptest::ExpectOnlyDeclaredNodata(dir_, name + "_continuous", c.Value()), 40);
        EXPECT_GT(apptest::ExpectOnlyDeclaredNodata(dir_, name + "_second", c.Value()), 40);
    }
}

// Ten times the precipitation over 1 to 20 April fills the capped reservoir
// of subbasin 12 far beyond its rule table (200,000 m3): above the table it
// passes its inflow, but its release stays capped at 0.3 to 0.5 m3/s. The
// storage content file holds that volume, and the warm start from it runs
// on as the continuous run does, saying that the volume lies above the
// table. Before, a volume above ten times the table (2.62 million m3 here)
// stopped the warm start with code 71.
TEST_F(ExampleWarmStart, WarmStartFromAReservoirFilledFarBeyondItsTableEqualsTheContinuousRun)
{
    const auto text = [&](int startDay, int endDay, bool warm)
    {
        ControlText t = WarmText(startDay, 4, endDay, 4, warm);
        t.Section("precipitation_correction", "1\n0.0\n10.5\n0.0\n12\n0.0");
        return t;
    };
    RunResult r = Run(text(1, 22, false), "continuous");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    r = Run(text(1, 20, false), "wet");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    ASSERT_NO_FATAL_FAILURE(TakeStatesFrom("wet"));
    const std::string stored = dir_.Read("wet/storage.txt_0");
    const std::size_t at = stored.find(" (reservoir 1)");
    ASSERT_NE(at, std::string::npos);
    const double volume = std::stod(stored.substr(stored.rfind('\n', at) + 1));
    EXPECT_GT(volume, 10.0 * 200000.0);
    r = Run(text(21, 22, true), "after");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("lies above what the reservoir can hold by its table, 200000 m3"), std::string::npos)
        << r.out;
    for (const char* name : kStateFiles)
        ExpectClose(name, dir_.Read(std::string("continuous/") + name),
                    dir_.Read(std::string("after/") + name));
    int tables = 0;
    for (const std::string& path : r.filesWritten)
    {
        if (path.rfind("after/", 0) != 0) continue;
        const std::string name = path.substr(6);
        const std::string warm = dir_.Read(path);
        if (DatedRows(warm).empty()) continue;
        ++tables;
        ExpectSameDatedRows(name, dir_.Read("continuous/" + name), warm);
    }
    EXPECT_GT(tables, 40);
}

// Warm started on 10 April, a date on which the vegetables get 12 mm from
// surface water (subbasin 12 from its reservoir, the western fields of 13 from
// the stream), the example goes on as the continuous run does: the storage
// section carries what the channels and the reservoir offered to irrigation
// in the last step. Before, irrigation found none on the first day (zones 12
// and 13 got 0 instead of 2.135 and 2.798 mm), the water stayed in the
// reservoir and the soil, the routed discharge and the tables went apart.
TEST_F(ExampleWarmStart, WarmStartOnASurfaceWaterIrrigationDateEqualsTheContinuousRun)
{
    // from 6 April: both runs start alike, and four days carry water into the reservoir
    RunResult r = Run(WarmText(6, 4, 11, 4, false), "continuous");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    r = Run(WarmText(6, 4, 9, 4, false), "before");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    ASSERT_NO_FATAL_FAILURE(TakeStatesFrom("before"));
    r = Run(WarmText(10, 4, 11, 4, true), "after");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out.find("holds no irrigation supply"), std::string::npos) << r.out;
    // the surface water of 10 April, zone by zone
    const std::vector<std::vector<double>> all = ZoneRows(dir_.Read("continuous/irr_sw.stat"));
    const std::vector<std::vector<double>> after = ZoneRows(dir_.Read("after/irr_sw.stat"));
    ASSERT_EQ(all.size(), 6u);
    ASSERT_EQ(after.size(), 2u);
    ASSERT_EQ(after[0].size(), all[4].size());
    double applied = 0.0;
    for (std::size_t z = 0; z < after[0].size(); ++z)
    {
        EXPECT_NEAR(after[0][z], all[4][z], 1e-9 * (1.0 + std::fabs(all[4][z]))) << "column " << z;
        applied = std::max(applied, all[4][z]);
    }
    EXPECT_GT(applied, 1.0);
    for (const char* name : kStateFiles)
        ExpectClose(name, dir_.Read(std::string("continuous/") + name),
                    dir_.Read(std::string("after/") + name));
    int tables = 0;
    for (const std::string& path : r.filesWritten)
    {
        if (path.rfind("after/", 0) != 0) continue;
        const std::string warm = dir_.Read(path);
        if (DatedRows(warm).empty()) continue;
        ++tables;
        ExpectSameDatedRows(path.substr(6), dir_.Read("continuous/" + path.substr(6)), warm);
    }
    EXPECT_GT(tables, 40);
}

// A SpinUp runs without groundwater, so its storage section holds no riverflow
// pairs: a normal run with groundwater (its heads computed, as a SpinUp writes
// none) starts from the SpinUp's states with its river records as a set-up
// without storage file fills them, and a SpinUp starts from a normal run's
// states reading past the pairs; each says so. Before, both stopped with code
// 71 ("error reading riverflow table values").
TEST_F(ExampleWarmStart, ANormalRunStartsFromASpinUpsStatesAndASpinUpFromANormalRuns)
{
    const auto spinUp = [](ControlText t)
    {
        t.Section("SpinUp", "1\n0 1\n1\nsoil_types 1 linear");
        return t;
    };
    const auto take = [&](const std::string& from)
    {
        int states = 0;
        for (const char* name : kStateFiles)
        {
            const std::string state = dir_.Read(from + "/" + name);
            if (state.empty()) continue;
            dir_.Write(std::string("grids/") + name, state);
            ++states;
        }
        return states;
    };
    RunResult r = Run(spinUp(WarmText(1, 4, 5, 4, false)), "spinup");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(dir_.Read("spinup/storage.txt_0").find("(riverflow_table["), std::string::npos);
    EXPECT_GT(take("spinup"), 20);
    ControlText normal = WarmText(1, 4, 5, 4, true);
    normal.Replace("1          grid read parameter", "0          grid read parameter");
    r = Run(normal, "normal");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("storage.txt_0 holds no riverflow table values (written by a run without "
                         "groundwater, such as a SpinUp): the river records of the channels start as at a "
                         "set-up without storage file"),
              std::string::npos)
        << r.out;
    EXPECT_NE(dir_.Read("normal/storage.txt_0").find("(riverflow_table["), std::string::npos);

    EXPECT_GT(take("normal"), 30);
    r = Run(spinUp(WarmText(1, 4, 5, 4, true)), "again");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("storage.txt_0 holds riverflow table values (written by a run with groundwater): "
                         "this run has no riverflow table and reads past them"),
              std::string::npos)
        << r.out;
}

namespace
{
// The example spun up over 1 to 5 January on hydrologic response units by
// soil-type classes, the layered snow pack on or off.
class ExampleSpinUpWarmStart : public ExampleWarmStart, public ::testing::WithParamInterface<bool>
{
protected:
    ControlText SpinUpText(int repetitions, bool warm) const
    {
        ControlText text = WarmText(1, 1, 5, 1, warm);
        text.Section("SpinUp", "1\n0 " + std::to_string(repetitions) + "\n1\nsoil_types 1 linear");
        if (!GetParam())
            text.Replace("1          layered snow pack on top of the soil columns",
                         "0          layered snow pack on top of the soil columns");
        return text;
    }

    // Every level of the layered pack written in `out`/ against the soil
    // surface of its cell: the lowest level is the surface, the others lie
    // above it by the level thicknesses (-9999 aside).
    void ExpectPackOnEachCellsSurface(const std::string& out) const
    {
        const std::vector<std::string> lines = torvi_test::SplitLines(dir_.Read(out + "/hgsnow.stk"));
        ASSERT_GT(lines.size(), 12u) << out;
        const int levels = std::atoi(lines[11].substr(lines[11].find_first_of(" \t")).c_str());
        ASSERT_GT(levels, 0);
        const std::size_t columns = dem_[0].size();
        int off = 0, checked = 0;
        for (std::size_t r = 0; r < dem_.size(); ++r)
            for (std::size_t c = 0; c < columns; ++c)
            {
                if (zones_[r][c] == -9999) continue;
                const std::size_t first = 12 + (r * columns + c) * static_cast<std::size_t>(levels + 1);
                ASSERT_LT(first + levels, lines.size());
                const double bottom = std::stod(lines[first + levels]);
                ++checked;
                if (std::fabs(bottom - dem_[r][c]) > 1e-6 && off++ < 5)
                    ADD_FAILURE() << out << ": the pack of row " << r + 1 << ", column " << c + 1
                                  << " stands at " << bottom << " m on a surface at " << dem_[r][c] << " m";
                for (int l = 1; l < levels; ++l)
                {
                    const double h = std::stod(lines[first + l]);
                    if (h != -9999 && !(h >= dem_[r][c]) && off++ < 5)
                        ADD_FAILURE() << out << ": level " << l << " of row " << r + 1 << ", column " << c + 1
                                      << " at " << h << " m below the surface at " << dem_[r][c] << " m";
                }
            }
        EXPECT_GT(checked, 1000);
    }
};
}  // namespace

// A SpinUp of two passes on units against one pass and a second one started
// from its states: the later pass continues as the uninterrupted one does,
// table by table and state by state. The units' cells lie at other heights
// than their master cells: each cell's pack stands on its own surface.
// Before, the copy gave every cell its master's pack (a cell at 727.4 m held
// levels at 722.1 m) and the warm start refused 522 of 1,515 cells; with the
// pack off the interception of the first day differed (zone 11: 11.27
// against 10.73 mm stored).
TEST_P(ExampleSpinUpWarmStart, WarmStartOfASpinUpOnUnitsEqualsTheNextPass)
{
    RunResult r = Run(SpinUpText(2, false), "continuous");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    r = Run(SpinUpText(1, false), "first");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    std::vector<std::string> states;
    for (const char* name : kStateFiles)
    {
        const std::string state = dir_.Read(std::string("first/") + name);
        if (state.empty()) continue;
        dir_.Write(std::string("grids/") + name, state);
        states.push_back(name);
    }
    EXPECT_GT(states.size(), GetParam() ? 30u : 20u);
    if (GetParam())
    {
        ExpectPackOnEachCellsSurface("first");
        ExpectPackOnEachCellsSurface("continuous");
    }
    r = Run(SpinUpText(1, true), "second");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    for (const std::string& name : states)
        ExpectClose(name, dir_.Read("continuous/" + name), dir_.Read("second/" + name));
    int tables = 0;
    for (const std::string& path : r.filesWritten)
    {
        if (path.rfind("second/", 0) != 0) continue;
        const std::string name = path.substr(7);
        const std::string continuous = dir_.Read("continuous/" + name), warm = dir_.Read(path);
        if (DatedRows(warm).empty()) continue;
        ++tables;
        // the later pass's rows come last and stand for their dates
        ExpectSameDatedRows(name, continuous, warm);
    }
    EXPECT_GT(tables, 40);
}

INSTANTIATE_TEST_SUITE_P(LayeredSnowPack, ExampleSpinUpWarmStart, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "PackOn" : "PackOff"; });

namespace
{
// Lengths of the soil and heat sub-steps (s) of a daily step split into
// `count` driver sub-steps, in a cell whose heat sub-steps are set by the
// longest heat step alone (`longest`, s): the heat sub-steps divide the
// driver sub-step, and the soil sub-steps are reconciled with them.
struct StepLengths
{
    double soil = 0, heat = 0;
};
StepLengths StepLengthsOfADay(int count, double longest)
{
    const double driver = 86400.0 / count;
    const SubStepCounts n = ReconcileSubSteps(1, static_cast<int>(std::ceil(std::floor(driver) / longest)));
    return {driver / n.soil, driver / n.heat};
}

// The catchment's figures of a run over a window, from its tables: runoff,
// evapotranspiration, interflow, direct runoff and groundwater recharge summed
// (mm), the outlet's routed discharge (m3/s) and the snow cover (mm) averaged.
struct WindowFigures
{
    double runoff = 0, discharge = 0, et = 0, snow = 0, interflow = 0, direct = 0, recharge = 0;
};

class ExampleSubSteps : public ExampleWarmStart
{
protected:
    WindowFigures Figures(const std::string& out, std::size_t days) const
    {
        WindowFigures f;
        const auto sum = [&](const char* table, bool mean)
        {
            const std::vector<double> v = CatchmentColumn(dir_.Read(out + "/" + table));
            EXPECT_EQ(v.size(), days) << out << "/" << table;
            double x = 0.0;
            for (double d : v) x += d;
            return mean && !v.empty() ? x / static_cast<double>(v.size()) : x;
        };
        f.runoff = sum("qg.stat", false);
        f.discharge = sum("discharge.stat", true);
        f.et = sum("etr.stat", false);
        f.snow = sum("snowstorage.stat", true);
        f.interflow = sum("qi.stat", false);
        f.direct = sum("qd.stat", false);
        f.recharge = sum("gwn.stat", false);
        return f;
    }
};

// A thaw in February: rain on the pack from the 12th to the 18th, melt at up
// to +4.8 degC, the pack shrinking, runoff from the soil sideways and at the
// surface. Started from the states of the shipped run on 10 February.
constexpr int kThawStartDay = 11, kThawEndDay = 29, kThawMonth = 2;
}  // namespace

// The driver sub-step count the example ships with is converged in what
// leaves the catchment: over the February thaw, a run whose soil and heat
// sub-steps are half as long gives the same total runoff, outlet discharge
// and evapotranspiration within 2 %. The split of the runoff between direct
// runoff and interflow, the groundwater recharge and the snow cover do not
// converge as fast; they are printed beside them. Twice the driver sub-steps
// is not always a halving: a day of 32 driver sub-steps of 2700 s asks for two
// heat sub-steps, so that the soil steps with them at 1350 s, as it does at 64.
TEST_F(ExampleSubSteps, ConvergenceOfAFebruaryThawAtTheShippedStepsAndHalfThem)
{
    const std::string key = "[soil_surface_groundwater_substeps]\n";
    const std::size_t at = example_.find(key);
    ASSERT_NE(at, std::string::npos);
    const int shipped = std::stoi(example_.substr(at + key.size()));
    ASSERT_GT(shipped, 1);
    const double longest = ValueOnLineOf(example_, "dTModLongestStep");
    const StepLengths a = StepLengthsOfADay(shipped, longest);
    int halved = shipped + 1;
    while (StepLengthsOfADay(halved, longest).soil > a.soil / 2.0 + 1e-9 ||
           StepLengthsOfADay(halved, longest).heat > a.heat / 2.0 + 1e-9)
        ++halved;
    const StepLengths b = StepLengthsOfADay(halved, longest);
    std::cout << "soil / heat sub-steps: " << a.soil << " / " << a.heat << " s at " << shipped
              << " driver sub-steps, " << b.soil << " / " << b.heat << " s at " << halved << "\n";

    const auto text = [&](int startDay, int startMonth, int endDay, int endMonth, bool warm, int count)
    {
        ControlText t = WarmText(startDay, startMonth, endDay, endMonth, warm);
        t.Section("soil_surface_groundwater_substeps", std::to_string(count));
        return t;
    };
    RunResult r = Run(text(1, 1, kThawStartDay - 1, kThawMonth, false, shipped), "before");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    ASSERT_NO_FATAL_FAILURE(TakeStatesFrom("before"));
    const std::size_t days = kThawEndDay - kThawStartDay + 1;
    WindowFigures f[2];
    const int counts[2] = {shipped, halved};
    for (int i = 0; i < 2; ++i)
    {
        const std::string out = "thaw_" + std::to_string(counts[i]);
        r = Run(text(kThawStartDay, kThawMonth, kThawEndDay, kThawMonth, true, counts[i]), out);
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        f[i] = Figures(out, days);
    }
    const auto show = [&](const char* name, double WindowFigures::*m, const char* unit)
    {
        std::cout << "  " << name << " " << f[0].*m << " / " << f[1].*m << " " << unit << " (" << std::showpos
                  << 100.0 * (f[0].*m / f[1].*m - 1.0) << std::noshowpos << " %)\n";
    };
    std::cout << "February thaw at " << shipped << " / " << halved << " driver sub-steps:\n";
    show("total runoff", &WindowFigures::runoff, "mm");
    show("outlet discharge", &WindowFigures::discharge, "m3/s");
    show("evapotranspiration", &WindowFigures::et, "mm");
    std::cout << " not held:\n";
    show("mean snow cover", &WindowFigures::snow, "mm");
    show("interflow", &WindowFigures::interflow, "mm");
    show("direct runoff", &WindowFigures::direct, "mm");
    show("groundwater recharge", &WindowFigures::recharge, "mm");

    // the window thaws: water runs off at the surface and sideways, and there is a pack
    EXPECT_GT(f[1].snow, 10.0);
    EXPECT_GT(f[1].direct, 5.0);
    EXPECT_GT(f[1].interflow, 5.0);
    EXPECT_NEAR(f[0].runoff, f[1].runoff, 0.02 * f[1].runoff);
    EXPECT_NEAR(f[0].discharge, f[1].discharge, 0.02 * f[1].discharge);
    EXPECT_NEAR(f[0].et, f[1].et, 0.02 * f[1].et);
}

// ---- the states of a failed run ------------------------------------------------------------------

namespace
{
// The example from `startDay` to `endDay` January with every state written
// at the end of the run, the albedo among them (write code 3 instead of 1).
ControlText StatesAtTheEnd(const ControlText& warmText)
{
    ControlText text = warmText;
    text.Replace("writecode = 1  outname = albedo.asc", "writecode = 3  outname = albedo.asc");
    return text;
}
}  // namespace

// An in-place chain: each run starts from the states in grids/ and writes its
// own there (InitialStateDirectory and DefaultOutputDirectory are one). When
// the states of a run's end cannot be saved whole -- the storage content
// file at the teardown, or a state stack inside the last step -- the folder
// keeps the states the run started from, byte for byte, and the run says so.
TEST_F(ExampleWarmStart, AnInPlaceChainThatFailsAtItsEndKeepsTheStatesItStartedFrom)
{
    RunResult r = Run(StatesAtTheEnd(WarmText(1, 1, 1, 1, false)), "grids");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    std::map<std::string, std::string> start;
    for (const char* name : kStateFiles)
    {
        start[name] = dir_.Read(std::string("grids/") + name);
        ASSERT_FALSE(start[name].empty()) << name;
    }
    struct Case
    {
        const char* member;  // the state whose temporary's name is taken by a folder
        int code;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"storage.txt_0",
         18,
         {"the storage content file grids/storage.txt_0 cannot be written: the section [unsatzon_model] is "
          "not saved (Is a directory",
          "the states at the end of the run could not be saved whole, so none of them was put in place: the "
          "output folder still holds the earlier states as they were (the storage content file "
          "grids/storage.txt_0 is the one this run started from)\n"}},
        {"theta.stk",
         26,
         {"error opening grids/theta.stk (Is a directory",
          "the run ends with code 26; the states at its end could not be saved whole (grids/theta.stk), so "
          "none of them was put in place: the output folder still holds the earlier states as they were (the "
          "storage content file grids/storage.txt_0 is the one this run started from)\n"}},
    };
    for (const Case& c : cases)
    {
        const std::string partial = std::string("grids/") + c.member + ".partial";
        // the temporary's name taken by a folder holding a file: the run
        // cannot free it, and the state's write fails
        dir_.Write(partial + "/not_this_runs", "");
        r = Run(StatesAtTheEnd(WarmText(2, 1, 2, 1, true)), "grids");
        torvi_test::ExpectEndedWith(r, c.code, c.messages, dir_.Path());
        for (const char* name : kStateFiles)
            EXPECT_TRUE(dir_.Read(std::string("grids/") + name) == start[name]) << c.member << ": " << name;
        // the folder that is not the run's is left as it was
        EXPECT_TRUE(std::filesystem::exists(dir_.File(partial + "/not_this_runs"))) << c.member;
        std::filesystem::remove_all(dir_.File(partial));
        for (const auto& entry : std::filesystem::directory_iterator(dir_.File("grids")))
            EXPECT_NE(entry.path().extension(), ".partial") << entry.path();
    }
    // once the name is free, the chain goes on from the states it kept
    r = Run(StatesAtTheEnd(WarmText(2, 1, 2, 1, true)), "grids");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_FALSE(dir_.Read("grids/theta.stk") == start["theta.stk"]);
}

// A standard grid that fails after the first step's routing (the land-use
// codes on a full device) leaves the whole set of that step's states: the
// storage content file and every state grid and stack, so that a warm start
// from them runs as the continuous run does. Before, only the storage
// content file was written and a warm start took an earlier run's grids.
TEST_F(ExampleWarmStart,
       AGridFailingAfterTheStepLeavesTheWholeStatesAndAWarmStartFromThemEqualsTheContinuousRun)
{
    TORVI_FULL_DEVICE_OR_SKIP(dir_.File("full_device"));
    RunResult r = Run(StatesAtTheEnd(WarmText(1, 1, 3, 1, false)), "continuous");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    dir_.Write("failed/.keep", "");
    std::filesystem::create_symlink(dir_.File("full_device"), dir_.File("failed/landuse_codes.asc"));
    r = Run(StatesAtTheEnd(WarmText(1, 1, 3, 1, false)), "failed");
    torvi_test::ExpectEndedWith(
        r, 18,
        {"write error failed/landuse_codes.asc ! (2) (No space left on device",
         "the run ends with code 18; the storage content file failed/storage.txt_0 was "
         "written whole, with the model states at the end of the step of 1.1.2020, "
         "24 h\n"},
        dir_.Path());
    ASSERT_NO_FATAL_FAILURE(TakeStatesFrom("failed"));
    r = Run(StatesAtTheEnd(WarmText(2, 1, 3, 1, true)), "warm");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    for (const char* name : kStateFiles)
        ExpectClose(name, dir_.Read(std::string("continuous/") + name),
                    dir_.Read(std::string("warm/") + name));
    for (const char* table : {"qg.stat", "discharge.stat", "etr.stat", "snowstorage.stat"})
    {
        const std::vector<double> all = CatchmentColumn(dir_.Read(std::string("continuous/") + table));
        const std::vector<double> warm = CatchmentColumn(dir_.Read(std::string("warm/") + table));
        ASSERT_EQ(all.size(), 3u) << table;
        ASSERT_EQ(warm.size(), 2u) << table;
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_NEAR(warm[i], all[1 + i], 2e-5 * (1.0 + std::fabs(all[1 + i])))
                << table << " day " << i + 2;
    }
}
