// End-to-end runs of the example catchment with the whole vertical chain
// (meteorological input, evapotranspiration, interception, snow and the soil
// columns): the catchment water balance from the written tables, a warm
// start from the storage content file and the state grids, and the
// control-point files.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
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
struct SoilOptions
{
    int statisticsCode = 2001;
    std::string stateCode = "0";  // write code of the state grids and stacks
    std::string controlPoint = "0 0";
    int readFlag = 0;
    std::string qbReduction = "0 0";
};

// "[unsatzon_model]" of the example with its statistics on, kelsqd 48 h and
// kelsqi 120 h, and no baseflow.
std::string SoilSection(const SoilOptions& o)
{
    std::ostringstream t;
    t << "1\n1440\n2  method\n0\n0\n0\n0\n1e-7\n2  ini_gw_level\n";
    for (const char* n : {"qdrain", "gwstand", "gwn", "sb1", "sb2", "root", "infex", "pond", "qd", "qi", "qb",
                          "qg", "gwin", "gwex", "macro", "infilt"})
        t << n << ".stat " << o.statisticsCode << "\n";
    for (const char* n : {"sb05.asc",  "sb1.asc",   "wurz.asc",    "theta.stk",  "hh.stk",      "hgeo.stk",
                          "qdown.stk", "gwst.asc",  "gwtheta.asc", "gwn.asc",    "gwlevel.asc", "qdrain.asc",
                          "satt.asc",  "infex.asc", "qd.asc",      "qi.asc",     "deltagw.asc", "gwin.asc",
                          "gwex.asc",  "pond.asc",  "uprise.asc",  "percol.asc", "macro.asc",   "irrig.asc"})
    {
        const std::string name = n;
        const bool state = name == "theta.stk" || name == "hh.stk" || name == "hgeo.stk" || name == "gwst.asc" ||
                           name == "gwlevel.asc" || name == "gwtheta.asc" || name == "deltagw.asc" ||
                           name == "qdown.stk";
        t << name << "\n" << (state ? o.stateCode : "0") << "\n";
    }
    t << o.controlPoint << "\nqb.txt\ntheta.txt\nhh.txt\nother.txt\netr.txt\nif.txt\n";
    t << "11 13\n48 48\n120 120\n10 10\n-1 -1\n" << o.qbReduction << "\n0 0\n" << o.readFlag
      << "  read flag\nstorage.txt";
    return t.str();
}

std::string ModelTime(int startDay, int startMonth, int endDay, int endMonth)
{
    std::ostringstream t;
    t << "24\n" << startDay << "\n" << startMonth << "\n2020\n24\n" << endDay << "\n" << endMonth << "\n2020\n";
    return t.str();
}

// The rows of a statistics table: per row the values after the date columns.
std::vector<std::vector<double>> TableRows(const std::string& text)
{
    std::vector<std::vector<double>> rows;
    const std::vector<std::string> lines = torvi_test::SplitLines(text);
    for (std::size_t i = 3; i < lines.size(); ++i)
    {
        std::istringstream in(lines[i]);
        std::vector<double> v;
        double x = 0;
        while (in >> x) v.push_back(x);
        if (v.size() > 4) rows.emplace_back(v.begin() + 4, v.end());
    }
    return rows;
}

class SoilChainRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
    }

    RunResult Run(const ControlText& text, const std::string& name = "run.ctl") const
    {
        dir_.Write(name, text.Text());
        return RunProgram(TORVI_RICHARDS_EXE, {name}, "", dir_.Path());
    }

    // Catchment means (last column) of a table in output/.
    std::vector<double> Totals(const std::string& file) const
    {
        std::vector<double> totals;
        for (const auto& row : TableRows(dir_.Read("output/" + file))) totals.push_back(row.back());
        return totals;
    }

    ScratchDir dir_;
    std::string example_;
};
}  // namespace

// Precipitation = real evapotranspiration + runoff + change of the water
// stored in soil, snow, interception and the linear storages, from the
// catchment means of the written tables over the steps after the first.
TEST_F(SoilChainRun, BalanceOfTheWholeVerticalChainFromTheWrittenTables)
{
    ControlText text(example_);
    text.Section("model_time", ModelTime(1, 6, 20, 6)).Section("unsatzon_model", SoilSection(SoilOptions{}));
    const RunResult r = Run(text);
    ASSERT_EQ(r.exitStatus, 0) << r.out;

    const std::vector<double> p = Totals("precipitation.stat");
    const std::vector<double> etr = Totals("etr.stat");
    const std::vector<double> qg = Totals("qg.stat");
    const std::vector<double> qd = Totals("qd.stat");
    const std::vector<double> qi = Totals("qi.stat");
    const std::vector<double> soil = Totals("sb2.stat");
    const std::vector<double> snow = Totals("snowstorage.stat");
    const std::vector<double> interception = Totals("istor.stat");
    const std::size_t n = p.size();
    ASSERT_EQ(n, 20u);
    for (const auto* v : {&etr, &qg, &qd, &qi, &soil, &snow, &interception}) ASSERT_EQ(v->size(), n);

    // linear storages: content = outflow e / (1 - e), e = exp(-step / k)
    const double ed = std::exp(-1440.0 / (48 * 60.0));
    const double ei = std::exp(-1440.0 / (120 * 60.0));
    auto stored = [&](std::size_t i)
    { return soil[i] + snow[i] + interception[i] + qd[i] * ed / (1 - ed) + qi[i] * ei / (1 - ei); };
    double in = 0, out = 0, runoff = 0;
    for (std::size_t i = 1; i < n; ++i)
    {
        in += p[i];
        out += etr[i] + qg[i];
        runoff += qg[i];
    }
    ASSERT_GT(in, 10.0);
    EXPECT_GT(runoff, 0.01 * in) << "the soil gives no runoff";
    const double change = stored(n - 1) - stored(0);
    EXPECT_NEAR(in - out - change, 0.0, 1e-6 * in)
        << "snow " << snow[0] << " " << snow[n - 1] << " precipitation " << in << " ETR + runoff " << out << " storage change " << change;
    // the soil runoff tables add up to the total
    EXPECT_NEAR(qg[n - 1], qd[n - 1] + qi[n - 1] + Totals("qb.stat")[n - 1], 1e-5);
}
