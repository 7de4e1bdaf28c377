// End-to-end runs of the example catchment with the soil model switched on:
// its sections are read, the initial state computed from the groundwater
// level is written as stacks after one step, the start-up report goes to
// modell_0.log, and faults of its section end the run with their codes.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::ExpectInOrder;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
// "[unsatzon_model]" for the example: method 2, no ponding, drainage or
// clay layer, initial groundwater table at ini_gw_level 2, statistics off,
// the theta, heads and groundwater-distance outputs on, subbasins 11 to 13.
std::string SoilMethodSection(const std::string& method = "2")
{
    std::ostringstream t;
    t << "1\n1440\n" << method << "  method\n0\n0\n0\n0\n1e-7\n2  ini_gw_level\n";
    for (const char* n : {"qdrain", "gwstand", "gwn", "sb1", "sb2", "root", "infex", "pond", "qd", "qi", "qb",
                          "qg", "gwin", "gwex", "macro", "infilt"})
        t << n << ".stat 0\n";
    for (const char* n : {"sb05.asc",  "sb1.asc",   "wurz.asc",    "theta.stk",  "hh.stk",      "hgeo.stk",
                          "qdown.stk", "gwst.asc",  "gwtheta.asc", "gwn.asc",    "gwlevel.asc", "qdrain.asc",
                          "satt.asc",  "infex.asc", "qd.asc",      "qi.asc",     "deltagw.asc", "gwin.asc",
                          "gwex.asc",  "pond.asc",  "uprise.asc",  "percol.asc", "macro.asc",   "irrig.asc"})
    {
        const std::string name = n;
        const bool on = name == "theta.stk" || name == "hh.stk" || name == "hgeo.stk" || name == "gwst.asc";
        t << name << "\n" << (on ? 1 : 0) << "\n";
    }
    t << "0 0\nqb.txt\ntheta.txt\nhh.txt\nother.txt\netr.txt\nif.txt\n";
    t << "11 13\n2 2\n4 4\n10 10\n-1 -1\n1 1\n0 0\n0  read flag\nstorage.txt";
    return t.str();
}

class SoilRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
    }

    // The quiet example with the soil model on; the grids of the
    // evapotranspiration module it needs and its water input (no rain) are
    // constant standard grids.
    ControlText SoilExample(bool withEvapotranspirationGrids = true) const
    {
        ControlText text = torvi_test::QuietExample(example_);
        // no glacier: its cells are the snow model's, which is off
        text.Replace("ice_firn      fillcode", "no_glacier    fillcode");
        // the example reads "zonegrid_soilmodel" already (among its eight standard grids)
        // a dry step: the soil model's water input when no interpolator gives one
        std::string grids =
            "precipitation  precipitation  fillcode = 0  readcode = 0  defaultValue = 0  writecode = 0\n";
        if (withEvapotranspirationGrids)
            for (const char* label :
                 {"pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
                  "potential_evaporation", "real_evaporation", "precipitation"})
            {
                grids += std::string(label) + "  " + label +
                         "  fillcode = 0  readcode = 0  defaultValue = 0  "
                         "writecode = 0\n";
            }
        text.AddStandardGrids(grids);
        return text;
    }

    RunResult Run(const ControlText& text) const
    {
        dir_.Write("run.ctl", text.Text());
        return RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, "", dir_.Path());
    }

    // Values of a text stack after its header, with its level count.
    std::vector<double> StackValues(const std::string& file, int& levels) const
    {
        std::istringstream in(dir_.Read(file));
        std::string key;
        double value = 0;
        levels = -1;
        for (int i = 0; i < 12 && in >> key >> value; ++i)
            if (key == "numlevels") levels = static_cast<int>(value);
        std::vector<double> values;
        while (in >> value) values.push_back(value);
        return values;
    }

    ScratchDir dir_;
    std::string example_;
};
}  // namespace

TEST_F(SoilRun, OneStepWritesTheInitialStateFromTheGroundwaterLevel)
{
    const RunResult r = Run(SoilExample().Section("unsatzon_model", SoilMethodSection()));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    ExpectInOrder(r.out,
                  {"initializing module unsatzon_model", "file unsatzon, compiled at ",
                   "ranking zones from zones.asc for unsatzon_model",
                   "Lake modelling is switched off for unsatzon_model.", "end of initialization reached"});

    int levels = 0;
    const std::vector<double> theta = StackValues("output/theta.stk", levels);
    ASSERT_EQ(levels, 15);  // 5 + 10 layers in every soil of the example
    int geoLevels = 0;
    const std::vector<double> geo = StackValues("output/hgeo.stk", geoLevels);
    ASSERT_EQ(geoLevels, 15);
    ASSERT_EQ(theta.size(), 40u * 50u * 16u);
    ASSERT_EQ(geo.size(), theta.size());
    int cells = 0;
    for (std::size_t cell = 0; cell < theta.size() / 16; ++cell)
    {
        const double* t = &theta[cell * 16];
        const double* g = &geo[cell * 16];
        if (t[1] == 0 || t[1] == -9999) continue;  // outside the catchment
        ++cells;
        // 5 layers of 0.1 m and 10 of 0.2 m
        ASSERT_NEAR(g[0] - g[15], 2.5, 1e-3) << cell;
        ASSERT_NEAR(g[0] - g[5], 0.5, 1e-3) << cell;
        // ini_gw_level 2: layers 9 .. 15 saturated at the lower horizon's
        // theta_sat; one step of the columns moves them only a little
        for (int l = 9; l <= 15; ++l) ASSERT_NEAR(t[l], t[15], 1e-3) << cell;
        ASSERT_TRUE(std::fabs(t[15] - 0.38) < 1e-3 || std::fabs(t[15] - 0.43) < 1e-3 ||
                    std::fabs(t[15] - 0.35) < 1e-3)
            << t[15];
        // above the table drier towards the surface
        ASSERT_LT(t[8], t[9]) << cell;
        ASSERT_LT(t[6], t[8]) << cell;
    }
    EXPECT_GT(cells, 100);

    // the table starts at the top of layer 9 (5 x 0.1 + 3 x 0.2 m below the
    // surface); after the step's exchange with the groundwater below it lies
    // in the wet part of layer 8 above it, never outside that layer
    std::istringstream grid(dir_.Read("output/gwst.asc"));
    std::string key;
    double value = 0.0;
    for (int i = 0; i < 6 && grid >> key >> value; ++i)
    {
    }
    std::vector<double> distances;
    while (grid >> value) distances.push_back(value);
    int inCatchment = 0;
    for (double v : distances)
    {
        if (v == 0.0 || v == -9999.0) continue;
        ++inCatchment;
        ASSERT_GE(v, -1.1 - 1e-9);
        ASSERT_LE(v, -0.9);
    }
    EXPECT_GT(inCatchment, 100);

    const std::string report = dir_.Read("modell_0.log");
    EXPECT_NE(report.find("mean soil water content for all cells at model-start: "), std::string::npos)
        << report;
    // the example's glacier lies on nine of its highest cells
    const std::size_t glacierLine =
        report.find("mean soil water content for partly or completely glacierized cells at model-start: ");
    ASSERT_NE(glacierLine, std::string::npos) << report;
    EXPECT_NE(report.find(" m^3/m^2\n", glacierLine), std::string::npos) << report;
}

TEST_F(SoilRun, FaultsOfTheSectionEndTheRunWithTheirCodes)
{
    struct Case
    {
        std::string section;
        int code;
        const char* message;
    };
    std::string badBlock = SoilMethodSection();
    badBlock.replace(badBlock.find("11 13\n2 2\n"), 10, "11 13\n2\n");
    std::string badPoint = SoilMethodSection();
    badPoint.replace(badPoint.find("0 0\nqb.txt"), 3, "41 1");
    const Case cases[] = {
        {SoilMethodSection("1"), 91, "invalid method (1)"},
        {badBlock, 10, "error reading kelsqd[13] for unsatzon_model"},
        {badPoint, 8, "row index (41) for output-cell must be between 1 and 40"},
    };
    for (const Case& c : cases)
    {
        const RunResult r = Run(SoilExample().Section("unsatzon_model", c.section));
        EXPECT_EQ(r.exitStatus, c.code) << r.out;
        ExpectInOrder(r.out, {c.message, "exceptions in ModellApplication::init() caught!"});
    }
}

TEST_F(SoilRun, WithoutTheEvapotranspirationGridsTheSetUpStopsWith33)
{
    const RunResult r = Run(SoilExample(false).Section("unsatzon_model", SoilMethodSection()));
    EXPECT_EQ(r.exitStatus, 33) << r.out;
    ExpectInOrder(r.out,
                  {"pot_transpiration0 not found in memory,\nThese data are needed within unsatzon_model"});
}
