// End-to-end runs of the example catchment with the whole vertical chain
// (meteorological input, evapotranspiration, interception, snow and the soil
// columns): the catchment water balance from the written tables, a warm
// start from the storage content file and the state grids, and the
// control-point files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
// The example without its glacier (the ice_firn grid under another label),
// without soil heat and without the layered snow pack.
ControlText WithoutGlacierAndSnowPack(const std::string& example)
{
    ControlText text(example);
    // the vertical chain: no lateral groundwater flow under it and no irrigation (its balance with
    // irrigation is the example's own)
    text.Replace("ice_firn      fillcode", "no_glacier    fillcode")
        .Section("groundwater_flow", "0\n1440\n")
        .Section("heat_transfer", "0")
        .Section("LayeredSnowModel", "0")
        .Section("irrigation", "0\n1440\n");
    return text;
}

struct SoilOptions
{
    int statisticsCode = 2001;
    std::string stateCode = "0";  // write code of the state grids and stacks
    std::string controlPoint = "0 0";
    int readFlag = 0;
    std::string qbReduction = "1 1";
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
        const bool state = name == "theta.stk" || name == "hh.stk" || name == "hgeo.stk" ||
                           name == "gwst.asc" || name == "gwlevel.asc" || name == "gwtheta.asc" ||
                           name == "deltagw.asc" || name == "qdown.stk";
        t << name << "\n" << (state ? o.stateCode : "0") << "\n";
    }
    t << o.controlPoint << "\nqb.txt\ntheta.txt\nhh.txt\nother.txt\netr.txt\nif.txt\n";
    t << "11 13\n48 48\n120 120\n10 10\n-1 -1\n"
      << o.qbReduction << "\n0 0\n"
      << o.readFlag << "  read flag\nstorage.txt";
    return t.str();
}

using apptest::ModelTime;

// The rows of a statistics table: per row the values after the date columns.
std::vector<std::vector<double>> TableRows(const std::string& text)
{
    return torvi_test::StatisticsRows(text);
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

// Precipitation = real evapotranspiration + runoff + change of the water
// stored in soil, snow, interception and the linear storages, from the
// catchment means of the written tables over the steps after the first.
TEST_F(SoilChainRun, BalanceOfTheWholeVerticalChainFromTheWrittenTables)
{
    // the chain of meteorological input, evapotranspiration, interception,
    // snow and soil; the glacier and the layered snow pack (with the soil
    // heat it needs) close their balances in tests of their own
    ControlText text = WithoutGlacierAndSnowPack(example_);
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
        << "snow " << snow[0] << " " << snow[n - 1] << " precipitation " << in << " ETR + runoff " << out
        << " storage change " << change;
    // the soil runoff tables add up to the total
    EXPECT_NEAR(qg[n - 1], qd[n - 1] + qi[n - 1] + Totals("qb.stat")[n - 1], 1e-5);
}

// The example with the soil model on, snow and interception off (the soil
// takes the precipitation), state grids written as binary doubles at the
// end of the run and a flow-time grid of three zones.
class SoilWarmStart : public SoilChainRun
{
protected:
    void SetUp() override
    {
        SoilChainRun::SetUp();
        // flow times 0, 1 and 2 days by column: zones 1, 1 and 2 in every subbasin
        std::istringstream zones(dir_.Read("grids/zones.asc"));
        std::ostringstream flow;
        std::string line;
        for (int i = 0; i < 6 && std::getline(zones, line); ++i) flow << line << "\n";
        while (std::getline(zones, line))
        {
            std::istringstream in(line);
            double v = 0;
            int c = 0;
            while (in >> v) flow << (v == -9999 ? -9999.0 : (c++ % 3) * 86400.0) << " ";
            flow << "\n";
        }
        dir_.Write("grids/flow.asc", flow.str());
    }

    ControlText Text(int startDay, int endDay, int readFlag) const
    {
        SoilOptions o;
        o.stateCode = "3";
        o.readFlag = readFlag;
        ControlText text = WithoutGlacierAndSnowPack(example_);
        text.Section("model_time", ModelTime(startDay, 6, endDay, 6))
            .Section("unsatzon_model", SoilSection(o))
            .Section("snow_model", "0\n1440\n")
            .Section("interception_model", "0\n1440\n")
            .Section("substance_transport", "0")  // the tracer runs below set their own
            .Replace("WriteAsciiGrids = 1\nWriteDoubleGrids = 0", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1")
            .AddStandardGrids("flow.asc  flow_times  fillcode = 0  readcode = 1  writecode = 0\n");
        return text;
    }

    // Moves the state files of the finished run into the input directory and empties output/.
    void HandOverState() const
    {
        for (const char* name : {"theta.stk", "hh.stk", "hgeo.stk", "gwst.asc", "gwlevel.asc", "gwtheta.asc",
                                 "deltagw.asc", "storage.txt_0"})
            dir_.Write(std::string("grids/") + name, dir_.Read(std::string("output/") + name));
    }

    // Numbers of the storage content file's "[unsatzon_model]" section, labels dropped.
    std::vector<double> StorageNumbers(const std::string& text) const
    {
        std::vector<double> v;
        for (const std::string& line : torvi_test::SplitLines(text))
        {
            std::istringstream in(line);
            double x = 0;
            while (in >> x) v.push_back(x);
        }
        return v;
    }
};

TEST_F(SoilWarmStart, WarmStartFromTheStorageFileEqualsTheContinuousRun)
{
    // continuous run
    RunResult r = Run(Text(1, 10, 0));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const std::string theta = dir_.Read("output/theta.stk");
    const std::string storage = dir_.Read("output/storage.txt_0");
    const std::vector<std::vector<double>> qg = TableRows(dir_.Read("output/qg.stat"));
    ASSERT_EQ(qg.size(), 10u);
    ASSERT_NE(storage.find("[unsatzon_model]\n3 (number of subasins)\n11\t12\t13\t(code)\n"),
              std::string::npos)
        << storage;
    ASSERT_NE(storage.find("1 2 (zone 1 and maxzeit)\n"), std::string::npos) << storage;
    const std::string log = dir_.Read("modell_0.log");
    EXPECT_NE(log.find("flow time distribution:\nTG\t  11\t(  2\tZonen):\t0.6"), std::string::npos) << log;
    EXPECT_NE(log.find("mean soil water content for all cells at model-end: "), std::string::npos);

    // the same period in two halves
    r = Run(Text(1, 5, 0));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    HandOverState();
    r = Run(Text(6, 10, 1));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(dir_.Read("output/theta.stk") == theta) << "the soil state differs";
    const std::vector<double> a = StorageNumbers(storage);
    const std::vector<double> b = StorageNumbers(dir_.Read("output/storage.txt_0"));
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-9 * (1 + std::fabs(a[i]))) << i;
    const std::vector<std::vector<double>> second = TableRows(dir_.Read("output/qg.stat"));
    ASSERT_EQ(second.size(), 5u);
    for (std::size_t i = 0; i < second.size(); ++i)
        for (std::size_t k = 0; k < second[i].size(); ++k)
            EXPECT_EQ(second[i][k], qg[i + 5][k]) << i << " " << k;

    // a storage file of another model stops the warm start
    struct Case
    {
        std::string from, to, message;
    };
    const Case cases[] = {
        {"3 (number of subasins)", "4 (number of subasins)",
         "error in storage file content reading number of subbasins:\nvalue in actual control is:   "
         "3"},
        {"2880 2880 2880 (kelsqd", "2880 2880.2 2880 (kelsqd", "error in storage file content reading m:"},
        {"1 2 (zone 1 and maxzeit)", "1 3 (zone 1 and maxzeit)",
         "error in storage file content reading maxzeit of actual subbasin"},
    };
    const std::string good = dir_.Read("grids/storage.txt_0");
    for (const Case& c : cases)
    {
        std::string bad = good;
        const std::size_t at = bad.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        bad.replace(at, c.from.size(), c.to);
        dir_.Write("grids/storage.txt_0", bad);
        r = Run(Text(6, 10, 1));
        EXPECT_EQ(r.exitStatus, 71) << c.to;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.to << "\n" << r.out;
    }
}

TEST_F(SoilChainRun, ControlPointFilesHaveOneLinePerSubStep)
{
    SoilOptions o;
    o.statisticsCode = 0;
    o.controlPoint = "20 25";
    ControlText text(example_);
    text.Section("model_time", ModelTime(1, 6, 3, 6))
        .Section("unsatzon_model", SoilSection(o))
        .Section("soil_surface_groundwater_substeps", "2\n");
    const RunResult r = Run(text);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    struct File
    {
        const char* name;
        std::size_t values;
    };
    // 15 layers; the etr-detail file from layer 0; other data 6 x 1 + 18 values
    const File files[] = {{"qb.txt", 15},  {"theta.txt", 15}, {"hh.txt", 15},
                          {"etr.txt", 16}, {"if.txt", 15},    {"other.txt", 24}};
    for (const File& f : files)
    {
        const std::vector<std::string> lines =
            torvi_test::SplitLines(dir_.Read(std::string("output/") + f.name));
        ASSERT_EQ(lines.size(), 1u + 3 * 2) << f.name;
        for (std::size_t i = 1; i < lines.size(); ++i)
        {
            std::istringstream in(lines[i]);
            std::vector<double> v;
            double x = 0;
            while (in >> x) v.push_back(x);
            ASSERT_EQ(v.size(), 4 + f.values) << f.name << ": " << lines[i];
            // two sub-steps per step carry the step's date
            EXPECT_EQ(v[0], 2020) << f.name;
            EXPECT_EQ(v[2], static_cast<double>((i + 1) / 2)) << f.name << ": " << lines[i];
        }
    }
    const std::string theta = dir_.Read("output/theta.txt");
    EXPECT_EQ(theta.rfind("YY\tMM\tDD\tHH\ttheta[20][25][1]\t", 0), 0u) << theta;
    EXPECT_NE(dir_.Read("modell_0.log")
                  .find("(mpi_rank 0) soil water content (control point r=20 c=25) at model-end: "),
              std::string::npos);
}

// Two tracers in the rain on the soil: chloride, kept as an amount, with a
// cap of 2.5 on every flux, and a radioactive, evaporating one kept as a
// concentration (half-life 2 days). Rain concentrations 3 and 7 from input
// grids; stores written at the end of the run as binary doubles.
constexpr const char* kTracers =
    "2\nChloride non_radioactive non_evaporating min_conc=0 soilini = 3 gwini = 4 statcode = 2001 "
    "gridcode = 3 path = ./ statext = cls gridext = clg max_conc = 2.5 g/l\n"
    "Deuterium radioactive half_time = 2 d evaporating min_conc=0 soilini = 7 gwini = 7 statcode = 2001 "
    "gridcode = 3 path = ./ statext = dts gridext = dtg max_conc = 0 g/l";

class SoilTracerRun : public SoilWarmStart
{
protected:
    ControlText TracerText(int startDay, int endDay, int readFlag, const std::string& point = "0 0") const
    {
        ControlText text = Text(startDay, endDay, readFlag);
        if (point != "0 0")
        {
            SoilOptions o;
            o.stateCode = "3";
            o.readFlag = readFlag;
            o.controlPoint = point;
            text.Section("unsatzon_model", SoilSection(o));
        }
        // the example's chloride in the rain gives way to the two tracers here
        text.Replace(
                "chloride_rain          concflux_tracer_1_input  fillcode = 0  readcode = 0  defaultValue = "
                "2.5  "
                "writecode = 0\n",
                "c1  concflux_tracer_1_input  fillcode = 0  readcode = 0  defaultValue = 3  writecode = 0\n")
            .AddStandardGrids(
                "c2  concflux_tracer_2_input  fillcode = 0  readcode = 0  defaultValue = 7  writecode = 0\n")
            .Section("substance_transport", kTracers)
            // the example's transfer inflow carries one tracer column (its chloride);
            // irrigation needs routing
            .Section("routing_model", "0\n1440\n")
            .Section("irrigation", "0\n1440\n");
        return text;
    }
};

// The runoff concentration of every subbasin goes to the tracer's table each
// step, the control point's profile of each tracer to its point file each
// sub-step; the chloride of the runoff lies between the rain's and the
// soil's, the decaying tracer's below its rain concentration.
TEST_F(SoilTracerRun, TracersLeaveWithTheRunoffOfEverySubbasin)
{
    const RunResult r = Run(TracerText(1, 6, 0, "20 25").Section("soil_surface_groundwater_substeps", "2\n"));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    struct Table
    {
        const char* file;
        double low, high;
    };
    const Table tables[] = {{"output/chlunsat.cls", 2.0, 4.0}, {"output/deuunsat.dts", 0.5, 7.0}};
    for (const Table& t : tables)
    {
        const std::string text = dir_.Read(t.file);
        ASSERT_NE(text.find("YY\tMM\tDD\tHH\t\"11\"\t\"12\"\t\"13\"\ttot_average\n"), std::string::npos)
            << text;
        ASSERT_NE(text.find("_submodel:unsatzon_model"), std::string::npos) << text;
        const std::vector<std::vector<double>> rows = TableRows(text);
        ASSERT_EQ(rows.size(), 6u) << text;
        for (const auto& row : rows)
        {
            ASSERT_EQ(row.size(), 4u);
            for (double v : row)
            {
                EXPECT_GT(v, t.low) << t.file << "\n" << text;
                EXPECT_LT(v, t.high) << t.file << "\n" << text;
            }
        }
    }
    // one header and one line per sub-step: 6 days x 2, 15 layers each
    for (const char* file : {"output/chlpoint.cls", "output/deupoint.dts"})
    {
        const std::vector<std::string> lines = torvi_test::SplitLines(dir_.Read(file));
        ASSERT_EQ(lines.size(), 1u + 6 * 2) << file;
        EXPECT_EQ(lines[0].find("YY\tMM\tDD\tHH\ttracer concentration for tracer "), 0u) << lines[0];
        EXPECT_NE(lines[0].find(") [20][25][1]\t[2]\t"), std::string::npos) << lines[0];
        for (std::size_t i = 1; i < lines.size(); ++i)
        {
            std::istringstream in(lines[i]);
            std::vector<double> v;
            double x = 0;
            while (in >> x) v.push_back(x);
            ASSERT_EQ(v.size(), 4u + 15) << file << ": " << lines[i];
            EXPECT_EQ(v[0], 2020);
            for (std::size_t k = 4; k < v.size(); ++k) EXPECT_GT(v[k], 0.0) << file << ": " << lines[i];
        }
    }
}

TEST_F(SoilTracerRun, TracerWarmStartEqualsTheContinuousRun)
{
    RunResult r = Run(TracerText(1, 10, 0));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const std::string chloride = dir_.Read("output/chlunsat.clg");
    const std::string deuterium = dir_.Read("output/deuunsat.dtg");
    ASSERT_FALSE(chloride.empty());
    const std::vector<std::vector<double>> rows = TableRows(dir_.Read("output/chlunsat.cls"));
    ASSERT_EQ(rows.size(), 10u);

    r = Run(TracerText(1, 5, 0));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    HandOverState();
    for (const char* name : {"chlunsat.clg", "deuunsat.dtg"})
        dir_.Write(std::string("grids/") + name, dir_.Read(std::string("output/") + name));
    r = Run(TracerText(6, 10, 1));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(dir_.Read("output/chlunsat.clg") == chloride) << "the chloride store differs";
    EXPECT_TRUE(dir_.Read("output/deuunsat.dtg") == deuterium) << "the deuterium store differs";
    const std::vector<std::vector<double>> second = TableRows(dir_.Read("output/chlunsat.cls"));
    ASSERT_EQ(second.size(), 5u);
    for (std::size_t i = 0; i < second.size(); ++i)
        for (std::size_t k = 0; k < second[i].size(); ++k)
            EXPECT_EQ(second[i][k], rows[i + 5][k]) << i << " " << k;
}

// The chain with silting-up on (method 2 with a low initial capacity, so that
// the summer rain of the example seals the tilled farmland and runs off):
// the glacier grids go (silting-up refuses them) and the surface water grid
// is added; the example's farmland is tilled on days 130 and 260.
ControlText WithSiltingUp(const std::string& example, int substeps)
{
    ControlText text = WithoutGlacierAndSnowPack(example);
    text.Replace("glacier_codes.asc      GlacierCodes", "glacier_codes.asc      no_glacier_codes")
        .AddStandardGrids(
            "surfstor  SurfStorSiltingUp  fillcode = 0  readcode = 0  defaultValue = 0  writecode = 0\n")
        .Section("soil_surface_groundwater_substeps", std::to_string(substeps))
        .Section("SiltingUpModel",
                 "1\n1440\n2  method\nsdisp.stat 2001\nqdsu.stat 2001\nsdisp.asc\n0\nrainpause.asc\n0\n"
                 "ekin.asc\n0\ntsbb.asc\n0\nqdsu.asc\n0\n11 13\n0.5 0.5\n0  read flag\n"
                 "0.5\n0.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n");
    return text;
}

// Precipitation = real evapotranspiration + runoff + storage change with
// the silting-up runoff reaching the soil model as direct runoff.
void CheckSiltingUpChainBalance(const ScratchDir& dir, const std::string& example, int substeps)
{
    {
        ControlText text = WithSiltingUp(example, substeps);
        // runoff leaves the linear storages within the step (recession 0.001 h), so
        // that their content does not depend on the sub-step count
        ControlText soil(SoilSection(SoilOptions{}));
        soil.Replace("11 13\n48 48\n120 120", "11 13\n0.001 0.001\n0.001 0.001");
        text.Section("model_time", ModelTime(1, 6, 20, 6)).Section("unsatzon_model", soil.Text());
        dir.Write("run.ctl", text.Text());
        const RunResult r = RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, "", dir.Path());
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        const auto Totals = [&](const std::string& file)
        {
            std::vector<double> totals;
            for (const auto& row : TableRows(dir.Read("output/" + file))) totals.push_back(row.back());
            return totals;
        };
        const std::vector<double> p = Totals("precipitation.stat");
        const std::vector<double> etr = Totals("etr.stat");
        const std::vector<double> qg = Totals("qg.stat");
        const std::vector<double> qd = Totals("qd.stat");
        const std::vector<double> qi = Totals("qi.stat");
        const std::vector<double> soilWater = Totals("sb2.stat");
        const std::vector<double> snow = Totals("snowstorage.stat");
        const std::vector<double> interception = Totals("istor.stat");
        const std::vector<double> qdsu = Totals("qdsu.stat");
        const std::size_t n = p.size();
        ASSERT_EQ(n, 20u);
        for (const auto* v : {&etr, &qg, &qd, &qi, &soilWater, &snow, &interception, &qdsu})
            ASSERT_EQ(v->size(), n);
        auto stored = [&](std::size_t i) { return soilWater[i] + snow[i] + interception[i]; };
        double in = 0, out = 0, sealed = 0;
        for (std::size_t i = 1; i < n; ++i)
        {
            in += p[i];
            out += etr[i] + qg[i];
            sealed += qdsu[i];
        }
        EXPECT_GT(sealed, 0.01 * in) << "no silting-up runoff, substeps " << substeps;
        const double change = stored(n - 1) - stored(0);
        EXPECT_NEAR(in - out - change, 0.0, 1e-6 * in)
            << "substeps " << substeps << " precipitation " << in << " ETR + runoff " << out
            << " storage change " << change << " silting-up runoff " << sealed;
    }
}

TEST_F(SoilChainRun, BalanceOfTheChainWithSiltingUpRunoffOneSubStep)
{
    CheckSiltingUpChainBalance(dir_, example_, 1);
}

// Two driver sub-steps: the silting-up runoff is shared over them, and the
// soil water table holds the profile's content at the step's end
TEST_F(SoilChainRun, BalanceOfTheChainWithSiltingUpRunoffTwoSubSteps)
{
    CheckSiltingUpChainBalance(dir_, example_, 2);
}

// The chain with silting-up and surface routing (method 1) over the river
// cells of grids/river_depth.asc: precipitation = real evapotranspiration +
// the surface routing's runoff (which discharge routing routes) + the change
// of the water in soil, snow, interception and on the surface.
// With several driver sub-steps the water the surface routing leaves
// standing after a sub-step runs on with the next sub-step's silting-up
// runoff (the silting-up model hands the soil what stands at the step's
// start); it once was overwritten by the next sub-step's direct runoff.
ControlText WithSurfaceRouting(const std::string& example, int substeps, int method = 1)
{
    ControlText text = WithSiltingUp(example, substeps);
    ControlText soil(SoilSection(SoilOptions{}));
    soil.Replace("11 13\n48 48\n120 120", "11 13\n0.001 0.001\n0.001 0.001");
    text.Section("model_time", ModelTime(1, 6, 20, 6))
        .Section("unsatzon_model", soil.Text())
        .AddStandardGrids(
            "river_depth.asc  river_depth  fillcode = 0  readcode = 1  writecode = 0\n"
            "river_width.asc  river_width  fillcode = 0  readcode = 1  writecode = 0\n"
            "river_links.asc  river_links  fillcode = 0  readcode = 1  writecode = 0\n")
        .Section(
            "SurfaceRoutingModel",
            "1\n1440\n" + std::to_string(method) +
                "  method\nqdsr.stat 2001\nqisr.stat 2001\nqbsr.stat 2001\nqgsr.stat 2001\n"
                "srv.stk\n0\nsrf.stk\n0\n0.001\n20\n0.0001\n30\n60\n3600\n0.002\n1.0\n0\nsstor.stat 2001\n");
    return text;
}

void CheckSurfaceRoutingChainBalance(const ScratchDir& dir, const ControlText& text, int substeps,
                                     std::size_t rows = 20, bool ponds = false)
{
    dir.Write("run.ctl", text.Text());
    const RunResult r = RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, "", dir.Path());
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const auto Totals = [&](const std::string& file)
    {
        std::vector<double> totals;
        for (const auto& row : TableRows(dir.Read("output/" + file))) totals.push_back(row.back());
        return totals;
    };
    const std::vector<double> p = Totals("precipitation.stat");
    const std::vector<double> etr = Totals("etr.stat");
    const std::vector<double> qgsr = Totals("qgsr.stat");
    const std::vector<double> qdsr = Totals("qdsr.stat");
    const std::vector<double> soilWater = Totals("sb2.stat");
    const std::vector<double> snow = Totals("snowstorage.stat");
    const std::vector<double> interception = Totals("istor.stat");
    const std::vector<double> surface = Totals("sstor.stat");
    const std::size_t n = p.size();
    ASSERT_EQ(n, rows);
    const std::vector<double> pond = ponds ? Totals("pond.stat") : std::vector<double>(n, 0.0);
    for (const auto* v : {&etr, &qgsr, &qdsr, &soilWater, &snow, &interception, &surface, &pond})
        ASSERT_EQ(v->size(), n);
    auto stored = [&](std::size_t i)
    { return soilWater[i] + snow[i] + interception[i] + pond[i] + surface[i]; };
    double in = 0, out = 0, direct = 0;
    for (std::size_t i = 1; i < n; ++i)
    {
        in += p[i];
        out += etr[i] + qgsr[i];
        direct += qdsr[i];
    }
    const double change = stored(n - 1) - stored(0);
    EXPECT_GT(direct, 0.01 * in) << "no direct runoff through the surface routing";
    EXPECT_GE(in - out - change, -1e-6 * in) << "water created";
    EXPECT_NEAR(in - out - change, 0.0, 1e-6 * in)
        << "substeps " << substeps << " precipitation " << in << " ETR + runoff " << out << " storage change "
        << change << " direct runoff through the surface routing " << direct << "\n"
        << r.out.substr(std::min(r.out.size(), r.out.find("surface routing over the run")), 200);

    // The soil model's own tables close too: its direct runoff is what the
    // columns add to the surface water, that is the surface routing's direct
    // runoff and the change of the water standing on the surface. The
    // columns take back the water standing on the surface and shed what
    // they cannot take as "directflow" again; the table once counted it as
    // new runoff in every sub-step: 38.58 instead of 38.03 mm at one, 39.07
    // instead of 33.08 mm at two sub-steps, and 31.12 instead of 0.66 mm of
    // 32.0 mm rain at 60 hourly sub-steps (the soil's tables showed more
    // runoff and evaporation than rain).
    const std::vector<double> qg = Totals("qg.stat");
    const std::vector<double> qd = Totals("qd.stat");
    ASSERT_EQ(qg.size(), n);
    ASSERT_EQ(qd.size(), n);
    double soilOut = 0, soilDirect = 0;
    for (std::size_t i = 1; i < n; ++i)
    {
        soilOut += etr[i] + qg[i];
        soilDirect += qd[i];
    }
    const double soilChange = stored(n - 1) - surface[n - 1] - (stored(0) - surface[0]);
    EXPECT_NEAR(soilDirect, direct + surface[n - 1] - surface[0], 1e-6 * in)
        << "substeps " << substeps << ": direct runoff of the soil model's table";
    EXPECT_NEAR(in - soilOut - soilChange, 0.0, 1e-6 * in)
        << "substeps " << substeps << " precipitation " << in << " ETR + runoff of the soil model's tables "
        << soilOut << " storage change of soil, snow and interception " << soilChange;
}

TEST_F(SoilChainRun, BalanceOfTheChainWithSurfaceRoutingTwoSubSteps)
{
    // the water left standing between the sub-steps once vanished: 2.57 mm of
    // 133 mm precipitation in 19 days
    CheckSurfaceRoutingChainBalance(dir_, WithSurfaceRouting(example_, 2), 2);
}

TEST_F(SoilChainRun, BalanceOfTheChainWithSurfaceRoutingOneSubStep)
{
    CheckSurfaceRoutingChainBalance(dir_, WithSurfaceRouting(example_, 1), 1);
}

// Ponds of 5 mm on the land (the lake variant's grid of ponding limits): in
// every sub-step the columns take the water the surface routing left
// standing into their ponds, and what they cannot hold leaves again as
// "directflow". The soil model's direct runoff table counted that standing
// water as new runoff once per sub-step, so that it grew with the sub-step
// count: 29.50 mm at one and 45.25 mm at eight sub-steps, where the columns
// added 28.96 and 17.63 mm to the surface water.
class SoilChainPonds : public SoilChainRun, public ::testing::WithParamInterface<int>
{
};

TEST_P(SoilChainPonds, BalanceOfTheChainWithSurfaceRoutingAndPonds)
{
    const int substeps = GetParam();
    ControlText text = WithSurfaceRouting(example_, substeps);
    ControlText soil(SoilSection(SoilOptions{}));
    soil.Replace("11 13\n48 48\n120 120", "11 13\n0.001 0.001\n0.001 0.001")
        .Replace("2  method\n0\n0\n", "2  method\n0\n1\n");
    text.Section("unsatzon_model", soil.Text())
        .AddStandardGrids(
            "max_ponding.asc  max_ponding_storage  fillcode = 0  readcode = 1  writecode = 0\n");
    CheckSurfaceRoutingChainBalance(dir_, text, substeps, 20, true);
}

INSTANTIATE_TEST_SUITE_P(DriverSubSteps, SoilChainPonds, ::testing::Values(1, 8));

// The example's station files with hourly rows over `days` of June 2020 from
// `firstDay`: every hour repeats the day's values, except that the day's
// precipitation falls in three hours (10 to 12 h), so that it runs off.
void WriteHourlyMeteo(const ScratchDir& dir, int firstDay, int days)
{
    for (const char* name : {"temperature", "precipitation", "air_humidity", "vapor_pressure", "wind_speed",
                             "global_radiation", "sunshine_duration"})
    {
        const std::string file = std::string("meteo/") + name + ".dat";
        std::istringstream in(dir.Read(file));
        std::ostringstream out;
        std::string line;
        for (int i = 0; i < 5 && std::getline(in, line); ++i) out << line << "\n";
        const bool rain = std::string(name) == "precipitation";
        while (std::getline(in, line))
        {
            std::istringstream row(line);
            int y = 0, m = 0, d = 0, h = 0;
            row >> y >> m >> d >> h;
            if (m != 6 || d < firstDay || d >= firstDay + days) continue;
            std::vector<double> values;
            for (double v = 0; row >> v;) values.push_back(v);
            for (int hour = 1; hour <= 24; ++hour)
            {
                out << y << " " << m << " " << d << " " << hour;
                for (double v : values) out << " " << (rain ? (hour == 12 ? v : 0.0) : v);
                out << "\n";
            }
        }
        dir.Write(file, out.str());
    }
}

// Hourly steps with 60 driver sub-steps and the surface routing without
// silting-up: the soil takes all the water standing on the surface in every
// sub-step. It was offered 1/60 of it, and the rest was overwritten by the
// next sub-step's direct runoff: 1.75 of 32 mm of rain vanished in the day.
TEST_F(SoilChainRun, BalanceOfTheChainWithSurfaceRoutingHourlySixtySubSteps)
{
    WriteHourlyMeteo(dir_, 3, 2);
    ControlText text = WithSurfaceRouting(example_, 60);
    // (discharge routing, whose inflow records are daily, stays off)
    text.Section("SiltingUpModel", "0\n60\n")
        .Section("routing_model", "0\n60\n")
        .Section("model_time", "24\n3\n6\n2020\n24\n4\n6\n2020\n")
        .Replace("$set $time = 1440", "$set $time = 60");
    std::string hourly = text.Text();
    for (std::size_t at = hourly.find("\n1440\n"); at != std::string::npos; at = hourly.find("\n1440\n", at))
        hourly.replace(at, 6, "\n60\n");
    CheckSurfaceRoutingChainBalance(dir_, ControlText(hourly), 60, 25);
}

// Discharge routing routes the surface routing's runoff: another flow scheme
// of the surface routing changes its runoff and the routed discharge.
TEST_F(SoilChainRun, RoutingRoutesTheRunoffOfTheSurfaceRouting)
{
    std::string qgsr[2], discharge[2];
    for (int i = 0; i < 2; ++i)
    {
        dir_.Write("run.ctl", WithSurfaceRouting(example_, 1, i == 0 ? 1 : 2).Text());
        const RunResult r = RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, "", dir_.Path());
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        qgsr[i] = dir_.Read("output/qgsr.stat");
        discharge[i] = dir_.Read("output/discharge.stat");
    }
    EXPECT_NE(qgsr[0], qgsr[1]);
    EXPECT_NE(discharge[0], discharge[1]);
}

}  // namespace
