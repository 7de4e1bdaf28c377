// End-to-end runs of the lake variant of the example (example_lake.ctl: a
// lake reservoir on six cells of subbasin 12, surface routing, silting-up,
// groundwater by over-relaxation): the lake's own water balance from its
// output file with one, two and four driver sub-steps, the catchment balance
// with every flowpath method of the surface routing, and a warm start split
// at 7 April that continues as the uninterrupted run does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "testutil.h"

namespace fs = std::filesystem;
using torvi_test::ControlText;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
using apptest::ModelTime;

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
        torvi_test::RunOptions options;
        options.environment = environment_;
        return RunProgram(TORVI_RICHARDS_EXE, {out + ".ctl"}, dir_.Path(), options);
    }

    ScratchDir dir_;
    std::string lake_;
    std::vector<std::string> environment_;  // added to the runs' environment
};

class ExampleLakeBalance : public ExampleLakeRun, public ::testing::WithParamInterface<int>
{
};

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

using apptest::Grid;

using apptest::ReadGrid;

// The number right before `label` on each line of `text` that holds it.
std::vector<double> ValuesBefore(const std::string& text, const std::string& label)
{
    std::vector<double> v;
    for (const std::string& line : torvi_test::SplitLines(text))
    {
        const std::size_t at = line.find(label);
        if (at == std::string::npos) continue;
        std::istringstream in(line.substr(0, at));
        std::vector<double> numbers;
        double x = 0;
        while (in >> x) numbers.push_back(x);
        if (!numbers.empty()) v.push_back(numbers.front());
    }
    return v;
}

// The catchment water of the lake variant from what a run writes, mm over
// the catchment: the soil water of the profile, the water ponded on the land,
// the lake (its volume from the storage content file: the ponding grid is
// written before the lake's inflow and release of the last step are spread
// on its cells), the surface water, the snow, intercepted water, the soil
// model's linear storages of direct runoff and interflow, and groundwater
// layer 2 from its heads less the exchange the soil columns take only in the
// next sub-step.
struct LakeCatchment
{
    Grid zones, lakeCodes;
    double cells = 0.0;
    std::map<double, double> share;  // subbasin code: share of the cells

    double Mean(const Grid& g, bool lakeCells, bool landCells) const
    {
        double sum = 0.0;
        for (std::size_t r = 0; r < zones.size(); ++r)
            for (std::size_t c = 0; c < zones[r].size(); ++c)
            {
                if (zones[r][c] == -9999) continue;
                const bool isLake = lakeCodes.at(r).at(c) > 0.0;
                if ((isLake && lakeCells) || (!isLake && landCells)) sum += g.at(r).at(c);
            }
        return sum / cells;
    }
    double Mean(const Grid& g) const { return Mean(g, true, true); }

    // Catchment area, m2 (cells of 100 m).
    double Area() const { return cells * 1e4; }
};

struct LakeStored
{
    double soil = 0, pondOnLand = 0, lake = 0, surface = 0, snow = 0, interception = 0, runoffStorages = 0,
           groundwater = 0, pendingExchange = 0;
    double Total() const
    {
        return soil + pondOnLand + lake + surface + snow + interception + runoffStorages + groundwater -
               pendingExchange;
    }
};

class ExampleLakeCatchmentBalance : public ExampleLakeRun
{
protected:
    void SetUp() override
    {
        ExampleLakeRun::SetUp();
        catchment_.zones = ReadGrid(dir_.Read("grids/zones.asc"));
        catchment_.lakeCodes = ReadGrid(dir_.Read("grids/lake_codes.asc"));
        for (const auto& row : catchment_.zones)
            for (double z : row)
                if (z != -9999)
                {
                    catchment_.cells += 1.0;
                    catchment_.share[z] += 1.0;
                }
        for (auto& [code, n] : catchment_.share) n /= catchment_.cells;
    }

    // The lake variant to `endDay` April with `subSteps` driver sub-steps,
    // its states written at the end of the run and the precipitation summed
    // over it; `groundwater` as shipped (the fixed heads open) with the
    // over-relaxation converged to 1e-10 m (at its shipped bound with
    // `shippedSolverBound_`), else groundwater flow off.
    ControlText Text(int endDay, int subSteps, bool groundwater) const
    {
        ControlText text(lake_);
        text.Section("model_time", ModelTime(1, 4, endDay, 4))
            .Section("soil_surface_groundwater_substeps", std::to_string(subSteps))
            .Replace("precipitation.asc                  result grid\n0 ",
                     "precipitation.asc                  result grid\n10 ")
            .Replace("sb1.asc       SB_2_grid\n0", "sb1.asc       SB_2_grid\n3")
            .Replace("pond.asc      ponding_storage\n0", "pond.asc      ponding_storage\n3")
            .Replace("deltagw.asc   baseflow\n0", "deltagw.asc   baseflow\n3");
        if (flowpathMethod_ != 1)
        {
            const std::string line = "1          flowpath method:";
            EXPECT_NE(lake_.find(line), std::string::npos);
            text.Replace(line, std::to_string(flowpathMethod_) + line.substr(1));
        }
        if (!groundwater)
        {
            text.Replace("[groundwater_flow]\n1 ", "[groundwater_flow]\n0 ");
            return text;
        }
        // the shipped bound of 0.001 m (at most 50 sweeps) leaves up to
        // 0.02 mm to the solver
        if (shippedSolverBound_) return text;
        text.Replace("50         maxiter", "5000       maxiter")
            .Replace("0.001      maxerror_allowed", "1e-10      maxerror_allowed");
        return text;
    }

    // The water the surface flow scheme created over the run, catchment mean
    // in mm, from the run's closing message.
    static double CreatedBySurfaceFlow(const std::string& out)
    {
        const std::string label = "surface routing over the run: ";
        const std::size_t at = out.find(label);
        EXPECT_NE(at, std::string::npos) << out;
        if (at == std::string::npos) return 0.0;
        EXPECT_NE(out.find(" mm created (", at), std::string::npos);
        return std::strtod(out.c_str() + at + label.size(), nullptr);
    }

    // The water the surface flow scheme dropped over the run, catchment mean
    // in mm, from the same message.
    static double DroppedBySurfaceFlow(const std::string& out)
    {
        const std::size_t at = out.find(" mm dropped ");
        EXPECT_NE(at, std::string::npos) << out;
        if (at == std::string::npos) return 0.0;
        const std::size_t from = out.rfind(' ', at - 1);
        return std::strtod(out.c_str() + from + 1, nullptr);
    }

    LakeStored StoredWater(const std::string& out, int subSteps) const
    {
        const LakeCatchment& k = catchment_;
        LakeStored s;
        s.soil = k.Mean(ReadGrid(dir_.Read(out + "/sb1.asc")));
        s.pondOnLand = k.Mean(ReadGrid(dir_.Read(out + "/pond.asc")), false, true);
        s.surface = k.Mean(ReadGrid(dir_.Read(out + "/surface_water.asc")));
        s.snow = k.Mean(ReadGrid(dir_.Read(out + "/snowstorage_total.asc")));
        s.interception = k.Mean(ReadGrid(dir_.Read(out + "/istor.asc")));
        const std::string storage = dir_.Read(out + "/storage.txt_0");
        const std::vector<double> lake = ValuesBefore(storage, "(reservoir 1)");
        EXPECT_EQ(lake.size(), 1u);
        if (!lake.empty()) s.lake = lake[0] / k.Area() * 1000.0;
        // linear storages of the soil model's section: outflow X of the
        // step, content X e / (1 - e), e = exp(-step / k)
        const std::size_t from = storage.find("[unsatzon_model]");
        const std::size_t to = storage.find("\n[", from + 1);
        EXPECT_NE(from, std::string::npos);
        const std::string soilSection = storage.substr(from, to == std::string::npos ? to : to - from);
        const double kd = ValuesBefore(soilSection, "(kelsqd in min)").at(0);
        const double ki = ValuesBefore(soilSection, "(kelsqi in min)").at(0);
        const std::vector<double> qd = ValuesBefore(soilSection, "(QDd[0][");
        const std::vector<double> qi = ValuesBefore(soilSection, "(QIi[0][");
        EXPECT_EQ(qd.size(), k.share.size());
        EXPECT_EQ(qi.size(), k.share.size());
        const auto content = [](double x, double minutes)
        {
            const double e = std::exp(-1440.0 / minutes);
            return x * e / (1.0 - e);
        };
        std::size_t j = 0;
        for (const auto& [code, share] : k.share)
        {
            if (j < qd.size() && j < qi.size())
                s.runoffStorages += share * (content(qd[j], kd) + content(qi[j], ki));
            ++j;
        }
        const std::string head2 = dir_.Read(out + "/gwhead2.asc");
        if (!head2.empty())
        {
            const double s2 = 0.03;  // gw_storage_coeff_2
            EXPECT_NE(lake_.find("gw_storage_coeff_2     gw_storage_coeff_2  fillcode = 0  readcode = 0  "
                                 "defaultValue = 0.03"),
                      std::string::npos);
            s.groundwater = 1000.0 * s2 * k.Mean(ReadGrid(head2));
            s.pendingExchange =
                k.Mean(ReadGrid(dir_.Read(out + "/deltagw.asc"))) * 86400.0 / subSteps * 1000.0;
        }
        return s;
    }

    // Precipitation = real evapotranspiration + runoff handed to discharge
    // routing by subbasins 11 and 13 + the lake's release + change of the
    // stored water, over 2 to `endDay` April (the stored water after 1 April
    // from a run of that day alone). Subbasin 12's runoff flows into the lake
    // and stays; the lake's rain and evaporation are those of its cells.
    double Residual(int endDay, int subSteps, bool groundwater)
    {
        RunResult r = Run(Text(1, subSteps, groundwater), "first");
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        const double createdBefore = CreatedBySurfaceFlow(r.out);
        EXPECT_EQ(DroppedBySurfaceFlow(r.out), 0.0);
        r = Run(Text(endDay, subSteps, groundwater), "whole");
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        const double created = CreatedBySurfaceFlow(r.out) - createdBefore;
        EXPECT_EQ(DroppedBySurfaceFlow(r.out), 0.0) << "the surface flow scheme drops no water";
        const LakeCatchment& k = catchment_;
        const LakeStored a = StoredWater("first", subSteps), b = StoredWater("whole", subSteps);
        const double p = k.Mean(ReadGrid(dir_.Read("whole/precipitation.sum"))) -
                         k.Mean(ReadGrid(dir_.Read("first/precipitation.sum")));
        const auto etrRows = torvi_test::StatisticsRows(dir_.Read("whole/etr.stat"));
        const auto runoffRows = torvi_test::StatisticsRows(dir_.Read("whole/qgsr.stat"));
        const auto lakeRows = torvi_test::NumberRows(dir_.Read("whole/lake_12.out"), "2020");
        const std::size_t days = static_cast<std::size_t>(endDay);
        EXPECT_EQ(etrRows.size(), days);
        EXPECT_EQ(runoffRows.size(), days);
        EXPECT_EQ(lakeRows.size(), days);
        // groundwater through the fixed heads at the outlet, as the aquifer
        // solver moved it (catchment column of its table)
        const auto boundaryRows = torvi_test::StatisticsRows(dir_.Read("whole/gw_boundary_inflow.stat"));
        if (groundwater)
        {
            EXPECT_EQ(boundaryRows.size(), days);
        }
        double etr = 0.0, runoff = 0.0, release = 0.0, lakeInflow = 0.0, boundary = 0.0;
        for (std::size_t i = 1;
             i < days && i < etrRows.size() && i < runoffRows.size() && i < lakeRows.size(); ++i)
        {
            if (i < boundaryRows.size()) boundary += boundaryRows[i].back();
            etr += etrRows[i].back();
            runoff += k.share.at(11) * runoffRows[i].at(0) + k.share.at(13) * runoffRows[i].at(2);
            release += lakeRows[i].at(kRelease) / k.Area() * 1000.0;
            lakeInflow += lakeRows[i].at(kInflow) / k.Area() * 1000.0;
        }
        EXPECT_GT(p, endDay < 14 ? 15.0 : 30.0);
        EXPECT_GT(release, 3.0);
        EXPECT_GT(lakeInflow, 3.0);
        EXPECT_GT(b.lake - a.lake, 0.3) << "the snow melt fills the lake";
        if (groundwater)
        {
            EXPECT_LT(boundary, -0.1) << "no groundwater left through the fixed heads";
        }
        const double change = b.Total() - a.Total();
        EXPECT_EQ(created, 0.0) << "the surface flow scheme creates no water";
        const double residual = p + boundary - etr - runoff - release - change;
        std::cout << "lake variant, " << subSteps << " sub-steps, groundwater "
                  << (groundwater ? (shippedSolverBound_ ? "on, solver at its shipped bound" : "on") : "off")
                  << ": residual " << residual << " mm of " << p << " mm precipitation (" << created
                  << " mm created by the surface flow scheme, " << boundary
                  << " mm boundary inflow of the aquifer)\n";
        EXPECT_NEAR(residual, 0.0, allowed_ * p)
            << "precipitation " << p << " boundary inflow " << boundary << " ETR " << etr
            << " runoff of 11 and 13 " << runoff << " lake release " << release << "\nchange of soil "
            << b.soil - a.soil << " pond on land " << b.pondOnLand - a.pondOnLand << " lake "
            << b.lake - a.lake << " surface water " << b.surface - a.surface << " snow " << b.snow - a.snow
            << " interception " << b.interception - a.interception << " runoff storages "
            << b.runoffStorages - a.runoffStorages << " groundwater layer 2 " << b.groundwater - a.groundwater
            << " exchange not yet taken " << b.pendingExchange - a.pendingExchange;
        return residual;
    }

    LakeCatchment catchment_;
    int flowpathMethod_ = 1;  // of the surface routing
    bool shippedSolverBound_ = false;
    double allowed_ = 1e-6;  // residual allowed, share of the precipitation
};

class ExampleLakeCatchmentBalanceSubSteps : public ExampleLakeCatchmentBalance,
                                            public ::testing::WithParamInterface<int>
{
};

// The catchment balance of the lake variant over its shipped period, every
// module as shipped but groundwater flow: rain and evaporation on the lake
// cells counted once (in the precipitation and evapotranspiration grids), the
// lake's inflow from subbasin 12 and its release, the lake's volume from the
// storage content file. Added up with the ponding grid instead, the lake's
// inflow less release of the last step is missing: -0.092 mm at one and
// -0.81 mm at four sub-steps of 32.57 mm (the lake shows 3.76 mm).
TEST_P(ExampleLakeCatchmentBalanceSubSteps, CatchmentBalanceWithoutGroundwater)
{
    Residual(14, GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(DriverSubSteps, ExampleLakeCatchmentBalanceSubSteps, ::testing::Values(1, 2, 4));

// With the two aquifer layers as shipped and the over-relaxation converged,
// the groundwater stored below the soil columns (layer 2 from its heads), the
// exchange not yet taken by the soil and the water through the fixed heads at
// the outlet (the aquifer's boundary inflow table, -0.428 mm at one and
// -0.420 mm at two sub-steps) close the balance. Before, that water was in no
// output and the test closed the fixed heads; left out, it shows as a
// residual of 0.43 mm. With the shipped bound of 0.001 m (at most 50 sweeps)
// the solver leaves 0.0016 mm at one, -0.011 mm at two and 0.020 mm at four
// sub-steps. The soil columns
// and both aquifer layers hand the exchange on without loss in every driver
// sub-step. At two sub-steps the groundwater leaving at the surface overfills
// ponds, and some cells are to send more in a sub-time step than they hold:
// their neighbours used to receive the whole computed flow while the cell
// gave only its water, which created 0.0459 mm of 32.57 mm (0.0193 mm of it
// on 2 April; 0.0170 mm at four sub-steps) that the balance had to count as
// a source. Now the neighbours receive what the cell gives and nothing is
// created.
class ExampleLakeCatchmentBalanceWithGroundwater : public ExampleLakeCatchmentBalance,
                                                   public ::testing::WithParamInterface<int>
{
};

TEST_P(ExampleLakeCatchmentBalanceWithGroundwater, CatchmentBalanceWithGroundwater)
{
    Residual(14, GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(DriverSubSteps, ExampleLakeCatchmentBalanceWithGroundwater, ::testing::Values(1, 2));

// At 32 driver sub-steps over 2 to 7 April (18.70 mm of precipitation) the
// catchment balance closes as at one sub-step once the over-relaxation is
// converged (1.3e-5 mm). At the shipped bound of 0.001 m every sub-step leaves
// its own unsolved part, and the residual grows with the sub-steps: -0.14 mm
// here, against 0.0016 to 0.020 mm at 1 to 4 sub-steps over 2 to 14 April.
class ExampleLakeCatchmentBalanceManySubSteps : public ExampleLakeCatchmentBalance
{
};

TEST_F(ExampleLakeCatchmentBalanceManySubSteps, ConvergedAndAtTheShippedSolverBound)
{
    Residual(7, 32, true);
    shippedSolverBound_ = true;
    allowed_ = 0.01;
    Residual(7, 32, true);
}

// Surface routing by each flowpath method other than the shipped one on the
// lake variant, whose river grids hold 0 off the river: those cells are land
// cells whose water flows to the river cells, the catchment balance closes as
// with the shipped method (groundwater on, its over-relaxation converged;
// residuals of -2.2e-5 to 2.4e-5 mm of 32.57 mm for methods 1 to 6), nothing
// is dropped or created, and the run is the same at one and at three threads.
// Before, the level scheme (method 6) left every cell with river values 0 out
// of its level update: no face carried water, the surface routing's direct
// runoff was 0 every day, and the water reaching the river cells, which then
// had no inflow to share it by, was dropped (7.06 mm of the catchment's
// 18.7 mm over 1 to 7 April).
class ExampleLakeFlowpathMethods : public ExampleLakeCatchmentBalance,
                                   public ::testing::WithParamInterface<int>
{
};

TEST_P(ExampleLakeFlowpathMethods, CatchmentBalanceAndThreads)
{
    flowpathMethod_ = GetParam();
    environment_ = {"OMP_NUM_THREADS=1"};
    Residual(14, 1, true);
    const auto direct = torvi_test::StatisticsRows(dir_.Read("whole/qdsr.stat"));
    ASSERT_EQ(direct.size(), 14u);
    double sum = 0.0;
    for (const std::vector<double>& day : direct) sum += day.back();
    std::cout << "direct runoff through the river cells " << sum << " mm\n";
    EXPECT_GT(sum, 5.0) << "the surface water reaches the river cells";

    // the same run at three threads, under the same name (the tables carry it)
    fs::rename(fs::path(dir_.Path()) / "whole", fs::path(dir_.Path()) / "one");
    environment_ = {"OMP_NUM_THREADS=3"};
    const RunResult r = Run(Text(14, 1, true), "whole");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(dir_.Path()) / "one"))
    {
        const std::string name = entry.path().filename().string();
        if (name == ".keep") continue;
        EXPECT_EQ(dir_.Read("whole/" + name), dir_.Read("one/" + name)) << name;
        ++compared;
    }
    EXPECT_GT(compared, 10);
}

INSTANTIATE_TEST_SUITE_P(Methods, ExampleLakeFlowpathMethods, ::testing::Values(2, 3, 4, 5, 6));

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
        text.Section("model_time", ModelTime(startDay, 4, endDay, 4));
        if (subSteps_ > 0) text.Section("soil_surface_groundwater_substeps", std::to_string(subSteps_));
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
    void ExpectSecondHalfEqual(std::size_t days = 7) const;
    // The chain of 1 to 14 April in continuous/, split after 7 April (first/,
    // then second/ from its states), `text`(startDay, endDay, warm) giving
    // each run's control text: the second half equal to the continuous run.
    void ExpectSplitChainEqual(const std::function<ControlText(int, int, bool)>& text) const
    {
        RunResult r = Run(text(1, 14, false), "continuous");
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        r = Run(text(1, 7, false), "first");
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        ASSERT_GT(TakeStates("first"), 30);
        r = Run(text(8, 14, true), "second");
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        ExpectSecondHalfEqual();
    }
    // The states a run wrote into `out`/, copied to grids/ for a warm start.
    int TakeStates(const std::string& out) const
    {
        int states = 0;
        for (const auto& entry : fs::directory_iterator(fs::path(dir_.Path()) / out))
        {
            const std::string name = entry.path().filename().string();
            if (name == ".keep" || IsTable(name)) continue;
            dir_.Write("grids/" + name, dir_.Read(out + "/" + name));
            ++states;
        }
        return states;
    }

    int subSteps_ = 0;  // driver sub-steps; 0: as shipped
};

class ExampleLakeWarmStartSubSteps : public ExampleLakeWarmStart, public ::testing::WithParamInterface<int>
{
};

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

// The same chain under a zone nodata below -9999 (every grid and default
// written -99999), in text and in binary grids: it continues as the
// continuous run does, and every grid and stack the runs write holds -99999
// wherever it holds nothing. Before, the layered snow pack's thicknesses,
// densities, water contents and temperatures held -9999 in its levels
// without snow (7,575 levels each) under a header declaring -99999.
TEST_F(ExampleLakeWarmStart, WarmStartUnderALowerZoneNodataEqualsTheContinuousRunInTextAndBinaryGrids)
{
    const std::string shipped = dir_.File("shipped_grids");
    fs::copy(dir_.File("grids"), shipped);
    for (const apptest::ZoneNodataCase& c : apptest::kLowerZoneNodataChains)
    {
        SCOPED_TRACE(c.Name());
        for (const char* folder : {"continuous", "first", "second"}) fs::remove_all(dir_.File(folder));
        c.WriteGrids(dir_, shipped);
        ExpectSplitChainEqual(
            [&](int startDay, int endDay, bool warm)
            {
                ControlText t = WarmText(startDay, endDay, warm);
                return c.Edit(t);
            });
        ASSERT_FALSE(HasFailure());
        EXPECT_GT(apptest::ExpectOnlyDeclaredNodata(dir_, "continuous", c.Value()), 30);
        EXPECT_GT(apptest::ExpectOnlyDeclaredNodata(dir_, "second", c.Value()), 30);
    }
}

// A stored lake volume is any finite volume of 0 m3 or more whose level
// lies below the highest land: a run fills the lake beyond its table (the
// release passes the inflow only 0.5 m above the overflow level), so a
// volume far above what its cells hold at their highest level starts the run
// with a WARNING. One whose level (the table's top segment extended) lies
// above 9000 m stops the set-up, as V0 does; before, 1e14 m3 was taken and
// lifted the groundwater beyond any head, which stopped the first step with
// 105. A negative or non-finite volume is a damaged record and stops it.
TEST_F(ExampleLakeWarmStart, StoredLakeVolumeIsCheckedForWhatARunCanStore)
{
    RunResult r = Run(WarmText(1, 2, false), "first");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    for (const auto& entry : fs::directory_iterator(fs::path(dir_.Path()) / "first"))
    {
        const std::string name = entry.path().filename().string();
        if (name != ".keep" && !IsTable(name)) dir_.Write("grids/" + name, dir_.Read("first/" + name));
    }
    const std::string stored = dir_.Read("grids/storage.txt_0");
    const std::size_t at = stored.find(" (reservoir 1)");
    ASSERT_NE(at, std::string::npos) << stored;
    const std::size_t start = stored.rfind('\n', at) + 1;
    struct Case
    {
        const char* volume;
        int code;
        const char* message;
    };
    for (const Case& c :
         {Case{"1e8", 0,
               "WARNING: the stored volume of reservoir 1 of subbasin 12 in file grids/storage.txt_0, "},
          Case{"5e8", 0,
               "WARNING: the stored volume of reservoir 1 of subbasin 12 in file grids/storage.txt_0, "},
          Case{"1e14", 71,
               "1e+14 m3 is not a finite volume of 0 .. 5.081240000000091e+08 m3 (the lake at a level of "
               "9000 m, "
               "above the highest land, by its table's top segment extended)"},
          Case{"-1", 71, "-1 m3 is not a finite volume of 0 .. 5.081240000000091e+08 m3"},
          Case{"inf", 71, "inf m3 is not a finite volume of 0 .. 5.081240000000091e+08 m3"}})
    {
        SCOPED_TRACE(c.volume);
        std::string bad = stored;
        bad.replace(start, bad.find(' ', start) - start, c.volume);
        dir_.Write("grids/storage.txt_0", bad);
        r = Run(WarmText(3, 3, true), "second");
        EXPECT_EQ(r.exitStatus, c.code) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        if (c.code != 0)
            EXPECT_NE(r.out.find("error reading the stored volume of reservoir 1 of subbasin 12 in file"),
                      std::string::npos)
                << r.out;
        else
            EXPECT_NE(r.out.find(std::string(", ") + (c.volume[0] == '1' ? "100000000" : "500000000") +
                                 " m3, lies above what the lake can hold by its table, 224000 m3"),
                      std::string::npos)
                << r.out;
    }
}

// The same split with several driver sub-steps a day: the surface flow's
// velocity iteration starts from the velocities of the sub-step before, which
// the warm start reads back from the velocity stack. Before, it started from
// 0.1 m/s on 8 April: at 4 sub-steps 36 outputs differed on the first day
// (subbasin 11 runoff 1.470094 against 1.470201 mm, the lake 56 m3 apart).
TEST_P(ExampleLakeWarmStartSubSteps, WarmStartOfTheLakeVariantEqualsTheContinuousRunAtSubSteps)
{
    subSteps_ = GetParam();
    ExpectSplitChainEqual([this](int startDay, int endDay, bool warm)
                          { return WarmText(startDay, endDay, warm); });
}

INSTANTIATE_TEST_SUITE_P(DriverSubSteps, ExampleLakeWarmStartSubSteps, ::testing::Values(4, 8));

// Twenty times the precipitation over 1 to 10 April fills the lake far
// beyond its table (224,000 m3 at its highest level): the storage content
// file holds 2.8 million m3, and the warm start from it on 11 April runs on
// as the continuous run does. Before, it stopped with code 71 (above ten
// times what the lake holds); accepted, the set-up still made the columns
// below the ponded lake cells saturated, which they were not quite (the
// lake's exchange with the ground -1,214 against 154 m3 on 11 April).
TEST_F(ExampleLakeWarmStart, WarmStartFromALakeFilledFarBeyondItsTableEqualsTheContinuousRun)
{
    const auto text = [&](int startDay, int endDay, bool warm)
    {
        ControlText t = WarmText(startDay, endDay, warm);
        t.Section("precipitation_correction", "1\n0.0\n21\n0.0\n24\n0.0");
        return t;
    };
    RunResult r = Run(text(1, 12, false), "continuous");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    r = Run(text(1, 10, false), "first");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    ASSERT_GT(TakeStates("first"), 30);
    const std::string stored = dir_.Read("grids/storage.txt_0");
    const std::size_t at = stored.find(" (reservoir 1)");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::stod(stored.substr(stored.rfind('\n', at) + 1)), 10.0 * 224000.0);
    r = Run(text(11, 12, true), "second");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("lies above what the lake can hold by its table, "), std::string::npos) << r.out;
    ExpectSecondHalfEqual(2);
}

void ExampleLakeWarmStart::ExpectSecondHalfEqual(std::size_t days) const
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
            const bool binaryGrid = all.compare(0, 5, "ncols") != 0 && all.compare(0, 5, "stack") != 0 &&
                                    torvi_test::OtherNodataValues(all) >= 0;
            if (binaryGrid)
                EXPECT_TRUE(all == second) << name << " (binary) differs";
            else
                ExpectClose(name, Numbers(all), Numbers(second));
            ++grids;
            continue;
        }
        // the days after the split: text tables to their printed digits
        EXPECT_EQ(secondRows.size(), days) << name;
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

}  // namespace
