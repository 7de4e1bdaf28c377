// The catchment water balance of torvi-topmodel added up from the files a run
// writes, as a user adds it up (README, "Adding up the catchment balance"),
// with glacier cells: over the steps after the first,
//   precipitation + ice and firn melt
//     = real evapotranspiration (catchment column of etr.stat)
//       + runoff handed to routing (qg.stat, the glacier runoff in it)
//       + change of the stored water,
// the stored water after the first step from a run of that step alone. On the
// cells without glacier: snow, intercepted water and the soil model's water
// (SB nFK + SBia nFKia + SUZ + SIF, less each subbasin's mean saturation
// deficit weighted by its cells without glacier, plus the direct runoff in
// transit and in its linear store). On the glacier cells: the snow on the
// glacier and the glacier's three runoff stores.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
using Grid = std::vector<std::vector<double>>;

class TopmodelFileBalance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyTopmodelExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
        zones_ = Read("grids/zones.asc");
        for (const auto& row : zones_)
            for (double z : row) cellCount_ += z != -9999 ? 1.0 : 0.0;
    }

    Grid Read(const std::string& file) const { return torvi_test::GridValues(dir_.Read(file)); }

    // The example with a static glacier on the cells of `iceGrid` (1 ice, 2
    // firn; the settings of example.ctl; none for an empty name), the
    // precipitation summed over the run and the root-zone content written at
    // the end, from the start date to the end date.
    ControlText Text(const std::string& iceGrid, const std::string& from, const std::string& to) const
    {
        ControlText text(example_);
        text.Section("model_time", "24\n" + from + "\n2020\n24\n" + to + "\n2020");
        if (!iceGrid.empty())
        {
            const std::string richards =
                torvi_test::ReadTextFile(std::string(TORVI_EXAMPLES_DIR) + "/example.ctl");
            const std::size_t a = richards.find("[ice_firn]\n");
            const std::size_t b = richards.find("[interception_model]", a);
            EXPECT_NE(b, std::string::npos);
            text.AddStandardGrids(iceGrid + "    ice_firn    fillcode = 0  readcode = 1  writecode = 0\n")
                .Replace("[interception_model]\n", richards.substr(a, b - a) + "[interception_model]\n");
        }
        text.Replace("precipitation.asc                  result grid\n0 ",
                     "precipitation.asc                  result grid\n10 ")
            .Replace("defaultValue = 0.6  writecode = 0",
                     "defaultValue = 0.6  writecode = 3  outname = sb.asc");
        EXPECT_NE(text.Text().find("outname = sb.asc"), std::string::npos);
        return text;
    }

    void Run(const ControlText& text, const std::string& out) const
    {
        std::string body = text.Text();
        const std::string from = "DefaultOutputDirectory = output/";
        const std::size_t at = body.find(from);
        ASSERT_NE(at, std::string::npos);
        body.replace(at, from.size(), "DefaultOutputDirectory = " + out + "/");
        dir_.Write(out + "/.keep", "");
        dir_.Write(out + ".ctl", body);
        const RunResult r = RunProgram(TORVI_TOPMODEL_EXE, {out + ".ctl"}, dir_.Path());
        ASSERT_EQ(r.exitStatus, 0) << r.out;
    }

    // Sum of f(r, c) over the catchment's cells, per cell of the catchment.
    template <class F>
    double PerCell(F f) const
    {
        double sum = 0.0, cells = 0.0;
        for (std::size_t r = 0; r < zones_.size(); ++r)
            for (std::size_t c = 0; c < zones_[r].size(); ++c)
            {
                if (zones_[r][c] == -9999) continue;
                cells += 1.0;  // cells of equal area
                sum += f(r, c);
            }
        return sum / cells;
    }

    // Sum of the catchment column of a statistics table over the steps after the first.
    double AfterFirst(const std::string& table) const
    {
        const auto rows = torvi_test::StatisticsRows(dir_.Read("whole/" + table));
        EXPECT_GT(rows.size(), 1u) << table;
        double sum = 0.0;
        for (std::size_t i = 1; i < rows.size(); ++i) sum += rows[i].back();
        return sum;
    }

    struct Stored
    {
        double snow = 0, interception = 0, soil = 0, glacierSnow = 0, glacierStores = 0;
        double Total() const { return snow + interception + soil + glacierSnow + glacierStores; }
    };

    // Numbers of the storage file's lines that hold `label`, from the line's start.
    static std::vector<std::vector<double>> LinesWith(const std::string& text, const std::string& label)
    {
        std::vector<std::vector<double>> lines;
        for (const std::string& line : torvi_test::SplitLines(text))
        {
            if (line.find(label) == std::string::npos) continue;
            std::vector<double> v;
            static const std::regex number("-?[0-9][0-9.eE+-]*");
            const std::string head = line.substr(0, line.find('('));
            for (auto it = std::sregex_iterator(head.begin(), head.end(), number);
                 it != std::sregex_iterator(); ++it)
                v.push_back(std::stod(it->str()));
            lines.push_back(v);
        }
        return lines;
    }

    Stored StoredWater(const std::string& out, const Grid& ice) const
    {
        const auto glacier = [&](std::size_t r, std::size_t c) { return ice[r][c] > 0.0; };
        const Grid solid = Read(out + "/snowstorage_solid.asc"),
                   liquid = Read(out + "/snowstorage_liquid.asc");
        const Grid istor = Read(out + "/istor.asc");
        const Grid SB = Read(out + "/sb.asc"), nFK = Read(out + "/soil.$fk"), SBia = Read(out + "/sbia.asc"),
                   nFKia = Read(out + "/nfkia.asc"), SUZ = Read(out + "/suz.asc"),
                   SIF = Read(out + "/sif.asc");
        const bool withGlacier = HasGlacier(ice);
        const Grid onGlacier = withGlacier ? Read(out + "/snowstorage_total_onGlacier.asc") : Grid();
        Stored s;
        s.snow = PerCell([&](std::size_t r, std::size_t c)
                         { return glacier(r, c) ? 0.0 : solid[r][c] + liquid[r][c]; });
        s.interception =
            PerCell([&](std::size_t r, std::size_t c) { return glacier(r, c) ? 0.0 : istor[r][c]; });
        s.soil = PerCell(
            [&](std::size_t r, std::size_t c) {
                return glacier(r, c)
                           ? 0.0
                           : SB[r][c] * nFK[r][c] + SBia[r][c] * nFKia[r][c] + SUZ[r][c] + SIF[r][c];
            });
        s.glacierSnow =
            PerCell([&](std::size_t r, std::size_t c) { return glacier(r, c) ? onGlacier[r][c] : 0.0; });

        // the soil model's section: per subbasin (in code order 11, 12, 13)
        const std::string storage = dir_.Read(out + "/storage.txt");
        const std::string soil = storage.substr(storage.find("[soil_model]"));
        const std::vector<double> kQD = LinesWith(soil, "(k_ELS_QD:").at(0);
        const std::vector<double> SDmean = LinesWith(soil, "(SDmean:").at(0);
        const auto QD = LinesWith(soil, "(QD[");
        const auto queue = LinesWith(soil, "(zoneFZT.n/.sx/");
        const double codes[3] = {11, 12, 13};
        const double step = 1440.0;  // min, as k_ELS_QD
        std::size_t q = 0;
        for (std::size_t j = 0; j < 3; ++j)
        {
            // the subbasin's cells and those without glacier
            const double all =
                PerCell([&](std::size_t r, std::size_t c) { return zones_[r][c] == codes[j] ? 1.0 : 0.0; });
            const double soilCells =
                PerCell([&](std::size_t r, std::size_t c)
                        { return zones_[r][c] == codes[j] && !glacier(r, c) ? 1.0 : 0.0; });
            s.soil -= soilCells * SDmean.at(j);
            // the linear store of direct runoff: its outflow X of the last step holds X e / (1 - e)
            const double e = std::exp(-step / kQD.at(j));
            s.soil += all * QD.at(j).at(0) * e / (1.0 - e);
            // the flow-time queue: "zone maxzeit" then maxzeit records (n, sx, ...); the
            // first has left in the last step, the others are in transit (sx: sum of cell mm)
            const auto head = LinesWith(soil, "(zone " + std::to_string(j + 1) + " and maxzeit)").at(0);
            const std::size_t records = static_cast<std::size_t>(head.at(1));
            for (std::size_t k = 1; k < records; ++k) s.soil += queue.at(q + k).at(1) / cellCount_;
            q += records;
        }
        // the glacier's runoff stores (k in steps), on the glacier cells of each subbasin
        const std::map<std::string, double> k = {{"Qice_slr", 3}, {"Qfirn_slr", 6}, {"Qsnow_slr", 2}};
        for (const auto& [name, steps] : k)
        {
            if (!withGlacier) break;
            const auto lines = LinesWith(storage, "(TG code and " + name + " value)");
            EXPECT_EQ(lines.size(), 3u) << name;
            const double e = std::exp(-1.0 / steps);
            for (std::size_t j = 0; j < lines.size() && j < 3; ++j)
            {
                const double glacierCells =
                    PerCell([&](std::size_t r, std::size_t c)
                            { return zones_[r][c] == codes[j] && glacier(r, c) ? 1.0 : 0.0; });
                s.glacierStores += glacierCells * lines[j].at(1) * e / (1.0 - e);
            }
        }
        return s;
    }

    static bool HasGlacier(const Grid& ice)
    {
        for (const auto& row : ice)
            for (double v : row)
                if (v > 0.0) return true;
        return false;
    }

    // Runs the first step alone and the whole period and checks the residual
    // against 1e-6 of the water that entered; returns the residual (mm). No
    // glacier for an empty `iceGrid`.
    double Check(const std::string& iceGrid, const std::string& from, const std::string& to, bool melts)
    {
        Run(Text(iceGrid, from, from), "first");
        Run(Text(iceGrid, from, to), "whole");
        const Grid ice = iceGrid.empty() ? Grid(zones_.size(), std::vector<double>(zones_.at(0).size(), 0.0))
                                         : Read("grids/" + iceGrid);
        const Stored a = StoredWater("first", ice), b = StoredWater("whole", ice);
        const auto sum = [&](const std::string& out) {
            return PerCell([g = Read(out + "/precipitation.sum")](std::size_t r, std::size_t c)
                           { return g[r][c]; });
        };
        const double p = sum("whole") - sum("first");
        const double melt = iceGrid.empty() ? 0.0 : AfterFirst("qice.stat") + AfterFirst("qfirn.stat");
        const double etr = AfterFirst("etr.stat"), runoff = AfterFirst("qg.stat");
        const double residual = p + melt - etr - runoff - (b.Total() - a.Total());
        std::cout << "precipitation " << p << " mm, ice and firn melt " << melt << ", ETR " << etr
                  << ", runoff " << runoff << ", change of snow " << b.snow - a.snow << ", interception "
                  << b.interception - a.interception << ", soil " << b.soil - a.soil
                  << ", snow on the glacier " << b.glacierSnow - a.glacierSnow << ", glacier stores "
                  << b.glacierStores - a.glacierStores << "; residual " << residual << " mm\n";
        EXPECT_GT(p, 20.0);
        EXPECT_GT(etr, 1.0);
        EXPECT_EQ(melt > 1.0, melts) << melt;
        EXPECT_NEAR(residual, 0.0, 1e-6 * (p + melt));
        return residual;
    }

    ScratchDir dir_;
    std::string example_;
    Grid zones_;
    double cellCount_ = 0;  // cells of the catchment
};
}  // namespace

// The example's glacier, nine cells of ice and firn in subbasin 11, over
// January: snow on the ground and on the glacier, whose snow evaporates. The
// catchment column of etr.stat holds the evaporation of the glacier's snow on
// the glacier cells; before, it was the mean over the cells without glacier
// (zone means over them weighted by the subbasins' whole areas), and the
// glacier's snow evaporation was in no table: the balance missed 3.6e-3 mm.
TEST_F(TopmodelFileBalance, BalanceFromTheTablesWithTheExamplesGlacierOverJanuary)
{
    Check("ice_firn.asc", "1\n1", "31\n1", false);
}

// Subbasin 11 all glacier, 1 to 9 May: the ice melts, and the subbasin has no
// soil (its mean deficit is 0, its column of etr.stat the glacier's snow
// evaporation alone). Before, its glacier cells were left out of etr.stat
// and its column was 0.
TEST_F(TopmodelFileBalance, BalanceFromTheTablesWithASubbasinAllGlacier)
{
    std::string ice;
    {
        const std::vector<std::string> lines = torvi_test::SplitLines(dir_.Read("grids/ice_firn.asc"));
        for (std::size_t i = 0; i < 6 && i < lines.size(); ++i) ice += lines[i] + "\n";
        for (const auto& row : zones_)
        {
            for (std::size_t c = 0; c < row.size(); ++c)
                ice += (c ? " " : "") + std::string(row[c] == 11 ? "1" : "0");
            ice += "\n";
        }
    }
    dir_.Write("grids/ice_11.asc", ice);
    Check("ice_11.asc", "1\n5", "9\n5", true);
}

// The example as shipped over the whole year 2020 (1,450 mm of
// precipitation), no glacier: the roots of arable land and grassland deepen
// in spring and draw back from July, leaving soil water behind in the
// inactive storage below the root zone, which the autumn rain fills. A full
// inactive storage keeps its water; it used to be dropped when rain filled
// it, and the year's balance missed 25.4 mm (7.8 mm in August alone).
TEST_F(TopmodelFileBalance, BalanceFromTheTablesOfTheExampleOverTheWholeYear)
{
    Check("", "1\n1", "31\n12", false);
    // the soil the roots left at the end of the year, and its water
    const Grid SBia = Read("whole/sbia.asc"), nFKia = Read("whole/nfkia.asc");
    double full = 0.0;
    const double held = PerCell(
        [&](std::size_t r, std::size_t c)
        {
            if (SBia[r][c] == 1.0 && nFKia[r][c] > 1.0) full += 1.0;
            return SBia[r][c] * nFKia[r][c];
        });
    std::cout << "inactive storage at the end of the year: " << held << " mm, full in " << full << " cells\n";
    EXPECT_GT(held, 1.0) << "mm in the inactive storage";
    EXPECT_GT(full, 100.0) << "cells with a full inactive storage";
}
