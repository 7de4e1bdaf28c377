// The bundled example run end to end in a scratch copy: its runs written
// into folders of their own, the catchment's stored water at the end of a run
// added up from the written grids and the storage content file, the
// catchment balance of a run, and the state files of a warm start.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "state_set_fixture.h"
#include "testutil.h"

namespace apptest
{
using torvi_test::ControlText;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

// The catchment column ("tot_average") of a statistics table, one value per step.
inline std::vector<double> CatchmentColumn(const std::string& text)
{
    std::vector<double> values;
    const std::vector<std::string> lines = torvi_test::SplitLines(text);
    for (std::size_t i = 3; i < lines.size(); ++i)
    {
        std::istringstream in(lines[i]);
        std::vector<double> v;
        double x = 0;
        while (in >> x) v.push_back(x);
        if (v.size() > 4) values.push_back(v.back());
    }
    return values;
}

// Numbers of the lines of a storage content file that end in `label`
// (such as "(QDd[0][" or "(TG code and Qice_slr value)"), in file order: the
// number right before the label.
inline std::vector<double> StorageValues(const std::string& text, const std::string& label)
{
    std::vector<double> v;
    for (const std::string& line : torvi_test::SplitLines(text))
    {
        const std::size_t at = line.find(label);
        if (at == std::string::npos) continue;
        std::string head = line.substr(0, at);
        const std::size_t blank = head.find_last_of(" \t", head.size() > 0 ? head.size() - 1 : 0);
        if (blank != std::string::npos && blank + 1 == head.size()) head.pop_back();
        const std::size_t start = head.find_last_of(" \t");
        v.push_back(std::stod(start == std::string::npos ? head : head.substr(start + 1)));
    }
    return v;
}

// The number after "defaultValue =" on the line of `text` that holds `key`.
inline double DefaultValueOf(const std::string& text, const std::string& key)
{
    for (const std::string& line : torvi_test::SplitLines(text))
    {
        const std::size_t at = line.find("defaultValue =");
        if (line.rfind(key, 0) == 0 && at != std::string::npos) return std::stod(line.substr(at + 14));
    }
    ADD_FAILURE() << key;
    return 0.0;
}

// The first number of the line of `text` that holds `key`.
inline double ValueOnLineOf(const std::string& text, const std::string& key)
{
    for (const std::string& line : torvi_test::SplitLines(text))
        if (line.find(key) != std::string::npos) return std::stod(line);
    ADD_FAILURE() << key;
    return 0.0;
}

// Water stored in the catchment (mm over its area) at the end of a run, from
// the written end-of-run grids and the storage content file: soil water
// (SB_2 grid), snow (the snow cover of the cell's unglacierized part, the
// snow on its glacierized part), intercepted water, the soil model's linear
// storages of direct runoff and interflow, the glacier's linear storages of
// ice, firn and snow melt.
struct Stored
{
    double soil = 0, snow = 0, glacierSnow = 0, interception = 0, runoffStorages = 0, glacierStorages = 0;
    double groundwater = 0, pendingExchange = 0;
    double Total() const
    {
        return soil + snow + glacierSnow + interception + runoffStorages + glacierStorages + groundwater -
               pendingExchange;
    }
};

class ExampleCatchmentRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
        zones_ = ReadGrid(dir_.Read("grids/zones.asc"));
        const Grid ice = ReadGrid(dir_.Read("grids/ice_firn.asc"));
        ASSERT_EQ(ice.size(), zones_.size());
        glacier_ = ice;
        dem_ = ReadGrid(dir_.Read("grids/dem.asc"));
        for (auto& row : glacier_)
            for (double& v : row) v = std::clamp(v, 0.0, 1.0);
        for (const auto& row : zones_)
            for (double z : row)
                if (z != -9999) codes_.push_back(z);
        std::sort(codes_.begin(), codes_.end());
        codes_.erase(std::unique(codes_.begin(), codes_.end()), codes_.end());
    }

    // The example with its state grids written at the end of the run (the
    // soil water of the profile among them) and the precipitation summed over
    // the run, over `endDay`.`endMonth`, with `subSteps` driver sub-steps.
    ControlText Text(int endDay, int endMonth, int subSteps) const
    {
        ControlText text(example_);
        text.Section("model_time", ModelTime(1, 1, endDay, endMonth))
            .Section("soil_surface_groundwater_substeps", std::to_string(subSteps))
            .Replace("precipitation.asc                  result grid\n0 ",
                     "precipitation.asc                  result grid\n10 ")
            .Replace("sb1.asc       SB_2_grid\n0", "sb1.asc       SB_2_grid\n3")
            .Replace("deltagw.asc   baseflow\n0", "deltagw.asc   baseflow\n3");
        subSteps_ = subSteps;
        return text;
    }

    RunResult Run(const ControlText& text, const std::string& out) const
    {
        const std::string name = out + ".ctl";
        std::string body = text.Text();
        const std::string from = "DefaultOutputDirectory = output/";
        body.replace(body.find(from), from.size(), "DefaultOutputDirectory = " + out + "/");
        dir_.Write(out + "/.keep", "");
        dir_.Write(name, body);
        return RunProgram(TORVI_RICHARDS_EXE, {name}, "", dir_.Path());
    }

    // Mean of a grid over the catchment's cells, each weighted by `weight`.
    template <class F>
    double CatchmentMean(const Grid& g, F weight) const
    {
        double sum = 0.0, cells = 0.0;
        for (std::size_t r = 0; r < zones_.size(); ++r)
            for (std::size_t c = 0; c < zones_[r].size(); ++c)
            {
                if (zones_[r][c] == -9999) continue;
                cells += 1.0;  // cells of equal area (100 m in a projected grid)
                sum += weight(r, c) * g.at(r).at(c);
            }
        return sum / cells;
    }
    double CatchmentMean(const Grid& g) const
    {
        return CatchmentMean(g, [](std::size_t, std::size_t) { return 1.0; });
    }

    // Share of the catchment's cells that lie in subbasin `code`, on glaciers when `onGlacier`.
    double Share(double code, bool onGlacier) const
    {
        Grid one(zones_.size(), std::vector<double>(zones_[0].size(), 1.0));
        return CatchmentMean(one, [&](std::size_t r, std::size_t c)
                             { return zones_[r][c] == code ? (onGlacier ? glacier_[r][c] : 1.0) : 0.0; });
    }

    Stored StoredWater(const std::string& out) const
    {
        Stored s;
        const auto unglacierized = [&](std::size_t r, std::size_t c) { return 1.0 - glacier_[r][c]; };
        s.soil = CatchmentMean(ReadGrid(dir_.Read(out + "/sb1.asc")), unglacierized);
        if (!snowOff_)
            s.snow = CatchmentMean(ReadGrid(dir_.Read(out + "/snowstorage_total.asc")), unglacierized);
        s.interception = CatchmentMean(ReadGrid(dir_.Read(out + "/istor.asc")), unglacierized);
        // groundwater below the soil column: the second aquifer layer with
        // its storage coefficient (the line solver has no storage switch at
        // the layer top), the head counted from the surface; the exchange of
        // the last sub-step, which the soil columns take only in the next
        // one, is still held by the soil
        const std::string head2 = dir_.Read(out + "/gwhead2.asc");
        if (!head2.empty())
        {
            const Grid h2 = ReadGrid(head2);
            const Grid exchange = ReadGrid(dir_.Read(out + "/deltagw.asc"));
            const double s2 = DefaultValueOf(example_, "gw_storage_coeff_2");
            Grid one(zones_.size(), std::vector<double>(zones_[0].size(), 1.0));
            s.groundwater = CatchmentMean(one,
                                          [&](std::size_t r, std::size_t c)
                                          {
                                              if (glacier_[r][c] >= 1.0) return 0.0;
                                              return 1000.0 * s2 * (h2.at(r).at(c) - dem_[r][c]);
                                          });
            const double subStep = 86400.0 / subSteps_;
            s.pendingExchange =
                CatchmentMean(exchange, [&](std::size_t, std::size_t) { return subStep * 1000.0; });
        }
        const std::string onGlacier = snowOff_ ? "" : dir_.Read(out + "/snowstorage_total_onGlacier.asc");
        EXPECT_TRUE(snowOff_ || !onGlacier.empty()) << "the snow on the glacier is not written";
        if (!onGlacier.empty())
            s.glacierSnow = CatchmentMean(ReadGrid(onGlacier),
                                          [&](std::size_t r, std::size_t c) { return glacier_[r][c]; });

        // linear storages: outflow X of the step, content X e / (1 - e), e = exp(-step / k)
        const std::string storage = dir_.Read(out + "/storage.txt_0");
        const double step = 1440.0;
        const double kd = ValueOnLineOf(storage, "(kelsqd in min)");
        const double ki = ValueOnLineOf(storage, "(kelsqi in min)");
        const std::vector<double> qd = StorageValues(storage, "(QDd[0][");
        const std::vector<double> qi = StorageValues(storage, "(QIi[0][");
        EXPECT_EQ(qd.size(), codes_.size());
        EXPECT_EQ(qi.size(), codes_.size());
        const auto content = [](double x, double e) { return x * e / (1.0 - e); };
        for (std::size_t j = 0; j < codes_.size() && j < qd.size() && j < qi.size(); ++j)
            s.runoffStorages += Share(codes_[j], false) *
                                (content(qd[j], std::exp(-step / kd)) + content(qi[j], std::exp(-step / ki)));
        // the glacier's storages hold the runoff of its glacierized share, k in steps
        struct GlacierStorage
        {
            const char* label;
            const char* key;
        };
        for (const GlacierStorage& g : {GlacierStorage{"(TG code and Qice_slr value)", "kice_els"},
                                        GlacierStorage{"(TG code and Qfirn_slr value)", "kfirn_els"},
                                        GlacierStorage{"(TG code and Qsnow_slr value)", "ksnow_els"}})
        {
            if (snowOff_) break;
            const std::vector<double> x = StorageValues(storage, g.label);
            EXPECT_EQ(x.size(), codes_.size()) << g.label;
            const double e = std::exp(-1.0 / ValueOnLineOf(example_, g.key));
            for (std::size_t j = 0; j < codes_.size() && j < x.size(); ++j)
                s.glacierStorages += Share(codes_[j], true) * content(x[j], e);
        }
        return s;
    }

    // Precipitation + ice and firn melt = real evapotranspiration + runoff +
    // change of the stored water, over the steps after the first: the stored
    // water after the first step from a run of that step alone, the
    // precipitation from the grids summed over each run, evapotranspiration,
    // runoff and melt from the catchment column of their tables.
    void CheckBalance(const ControlText& first, const ControlText& whole)
    {
        RunResult r = Run(first, "first");
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        r = Run(whole, "whole");
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        const Stored a = StoredWater("first"), b = StoredWater("whole");
        const double p = CatchmentMean(ReadGrid(dir_.Read("whole/precipitation.sum"))) -
                         CatchmentMean(ReadGrid(dir_.Read("first/precipitation.sum")));
        const auto after = [&](const char* table)
        {
            const std::vector<double> v = CatchmentColumn(dir_.Read(std::string("whole/") + table));
            EXPECT_GT(v.size(), 1u) << table;
            double sum = 0.0;
            for (std::size_t i = 1; i < v.size(); ++i) sum += v[i];
            return sum;
        };
        const double etr = after("etr.stat"), runoff = after("qg.stat");
        const double melt = snowOff_ ? 0.0 : after("qice.stat") + after("qfirn.stat");
        // irrigation adds to the precipitation after its sum grid is written:
        // water from wells enters the catchment from no store of the model,
        // water from the reservoir and the streams comes back from the routed
        // runoff (a transfer inside the catchment that the soil side receives)
        const double wells = after("irr_gw.stat"), surfaceWater = after("irr_sw.stat");
        // groundwater through the fixed heads at the outlet (and any fixed
        // inflow), as the aquifer solver moved it: it leaves there, -4.47 mm
        // from 2 January to 30 April at one sub-step. Before, no output held
        // it and the test closed the fixed heads to add the balance up.
        const double boundary = after("gw_boundary_inflow.stat");
        const double change = b.Total() - a.Total();
        ASSERT_GT(p, 50.0);
        if (winterEnd_)
        {
            EXPECT_GT(b.snow, 1.0) << "no snow on the ground";
            EXPECT_GT(b.glacierSnow, 0.1) << "no snow on the glacier";
        }
        EXPECT_GT(b.interception, 0.01) << "no intercepted water";
        EXPECT_GT(runoff, 0.1 * p);
        EXPECT_GT(etr, 0.01 * p);
        EXPECT_GT(wells, 0.1) << "no irrigation from wells";
        EXPECT_LT(boundary, -0.1) << "no groundwater left through the fixed heads";
        const double residual = p + melt + wells + surfaceWater + boundary - etr - runoff - change;
        std::cout << "catchment balance residual " << residual << " mm of " << p << " mm precipitation and "
                  << wells << " mm well water (boundary inflow " << boundary << " mm, groundwater change "
                  << b.groundwater - a.groundwater << " mm, exchange not yet taken by the soil "
                  << b.pendingExchange - a.pendingExchange << " mm)\n";
        // held to 2e-6 of the water that enters (precipitation and well
        // water): over the whole shipped period, the fixed heads open, the
        // example leaves -3.1e-4 mm of 369 mm untraced at one sub-step (the
        // aquifer's solver stops at head changes below 1 mm)
        const double bound = 2e-6 * (p + wells);
        EXPECT_NEAR(residual, 0.0, bound)
            << "precipitation " << p << " melt " << melt << " irrigation from wells " << wells
            << " from surface water " << surfaceWater << " boundary inflow " << boundary << " ETR " << etr
            << " runoff " << runoff << "\nchange of soil " << b.soil - a.soil << " snow " << b.snow - a.snow
            << " snow on glaciers " << b.glacierSnow - a.glacierSnow << " interception "
            << b.interception - a.interception << " runoff storages " << b.runoffStorages - a.runoffStorages
            << " glacier storages " << b.glacierStorages - a.glacierStorages << " groundwater "
            << b.groundwater - a.groundwater << " exchange not yet taken by the soil "
            << b.pendingExchange - a.pendingExchange;
    }

    ScratchDir dir_;
    std::string example_;
    Grid zones_, glacier_, dem_;
    std::vector<double> codes_;
    mutable int subSteps_ = 1;
    bool winterEnd_ = true;  // the run ends with snow on the ground and on the glacier
    bool snowOff_ = false;   // the snow model off, without glacier
};

// The state files of the example: everything a warm start reads, written at
// the end of the run (write code 3).
inline const char* const kStateFiles[] = {
    // soil water, groundwater and soil heat
    "theta.stk", "hh.stk", "hgeo.stk", "gwst.asc", "gwlevel.asc", "gwtheta.asc", "deltagw.asc", "tsoil.stk",
    // the layered snow pack
    "swes.stk", "swel.stk", "tsnow.stk", "thsnow.stk", "hhsnow.stk", "hgsnow.stk", "thick.stk", "dens.stk",
    "upper.asc",
    // the snow model's cover, on the glacier too, its days and age
    "snowstorage_solid.asc", "snowstorage_liquid.asc", "snowstorage_total.asc",
    "snowstorage_solid_onGlacier.asc", "snowstorage_liquid_onGlacier.asc", "snowstorage_total_onGlacier.asc",
    "snowdays.asc", "snowage.asc",
    // intercepted water, the chloride stores, the albedo the next step's evapotranspiration starts from
    "istor.asc", "istor_Layer_1.asc", "chlunsat.clg", "chlsnow_.clg", "chlinter.clg", "albedo.asc",
    // groundwater heads of both layers and their chloride
    "gwhead1.asc", "gwhead1_old.asc", "gwhead2.asc", "gwhead2_old.asc", "chl1grou.clg", "chl2grou.clg",
    // runoff and glacier storages
    "storage.txt_0"};

class ExampleWarmStart : public ExampleCatchmentRun
{
protected:
    // Every state file the run in `folder` wrote, put in grids/ for a warm start.
    void TakeStatesFrom(const std::string& folder)
    {
        for (const char* name : kStateFiles)
        {
            const std::string state = dir_.Read(folder + "/" + name);
            ASSERT_FALSE(state.empty()) << name << " is not written";
            dir_.Write(std::string("grids/") + name, state);
        }
    }
    // The example from `startDay`.`startMonth` to `endDay`.3 with every state
    // written at the end; with `warm` it starts from the states in grids/.
    ControlText WarmText(int startDay, int startMonth, int endDay, int endMonth, bool warm) const
    {
        ControlText text(example_);
        text.Section("model_time", ModelTime(startDay, startMonth, endDay, endMonth));
        return statesettest::RichardsStates(text, warm);
    }

    // Numbers of a text file in order (labels and headers dropped).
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

    // The values after the date of every step row of a statistics table (one
    // per zone, then the catchment), one row per step.
    static std::vector<std::vector<double>> ZoneRows(const std::string& text)
    {
        return torvi_test::StatisticsRows(text);
    }

    // The rows of a table that begin with a date (four whole numbers, the
    // year 2020 among them), by that date; empty for a file without them.
    static std::map<std::string, std::vector<std::string>> DatedRows(const std::string& text)
    {
        std::map<std::string, std::vector<std::string>> rows;
        for (const std::string& line : torvi_test::SplitLines(text))
        {
            std::istringstream in(line);
            std::vector<std::string> words;
            std::string w;
            while (in >> w) words.push_back(w);
            if (words.size() < 5) continue;
            std::string key;
            bool whole = true, year = false;
            for (std::size_t i = 0; i < 4; ++i)
            {
                whole = whole && words[i].find_first_not_of("0123456789") == std::string::npos;
                year = year || words[i] == "2020";
                key += words[i] + " ";
            }
            if (!whole || !year) continue;
            rows[key] = std::vector<std::string>(words.begin() + 4, words.end());
        }
        return rows;
    }

    // Two printed numbers agree to 1e-9 relative or to the last digit printed.
    static bool SamePrinted(const std::string& a, const std::string& b)
    {
        if (a == b) return true;
        char *endA = nullptr, *endB = nullptr;
        const double x = std::strtod(a.c_str(), &endA), y = std::strtod(b.c_str(), &endB);
        if (endA == a.c_str() || endB == b.c_str()) return false;
        const auto lastDigit = [](const std::string& t)
        {
            const std::size_t dot = t.find('.');
            const std::size_t e = t.find_first_of("eE");
            const int decimals = dot == std::string::npos
                                     ? 0
                                     : static_cast<int>((e == std::string::npos ? t.size() : e) - dot - 1);
            const int exponent = e == std::string::npos ? 0 : std::atoi(t.c_str() + e + 1);
            return std::pow(10.0, exponent - decimals);
        };
        const double digit = std::max(lastDigit(a), lastDigit(b));
        return std::fabs(x - y) <= std::max(1e-9 * std::fabs(x), 1.000001 * digit);
    }

    // Every dated row of the warm start's table against the continuous run's
    // row of that date.
    static void ExpectSameDatedRows(const std::string& name, const std::string& continuous,
                                    const std::string& warm)
    {
        const auto all = DatedRows(continuous), spring = DatedRows(warm);
        int shown = 0;
        for (const auto& [date, row] : spring)
        {
            const auto it = all.find(date);
            if (it == all.end())
            {
                ADD_FAILURE() << name << ": no row of " << date << "in the continuous run";
                continue;
            }
            if (it->second.size() != row.size())
            {
                ADD_FAILURE() << name << " " << date << ": " << row.size() << " values against "
                              << it->second.size();
                continue;
            }
            for (std::size_t i = 0; i < row.size(); ++i)
                if (!SamePrinted(it->second[i], row[i]) && shown++ < 5)
                    ADD_FAILURE() << name << " " << date << "column " << i + 1 << ": continuous "
                                  << it->second[i] << " warm start " << row[i];
        }
    }

    static void ExpectClose(const std::string& name, const std::string& a, const std::string& b,
                            double tolerance = 1e-9)
    {
        ASSERT_FALSE(a.empty()) << name;
        const std::vector<double> x = Numbers(a), y = Numbers(b);
        ASSERT_EQ(x.size(), y.size()) << name;
        int shown = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!(std::fabs(x[i] - y[i]) <= tolerance * (1.0 + std::fabs(x[i]))) && shown++ < 5)
                ADD_FAILURE() << name << " value " << i << ": continuous " << x[i] << " warm start " << y[i];
    }
};
}  // namespace apptest
