// End-to-end run of the example with the snow model and a small glacier on
// the highest cells of the valley (grids/ice_firn.asc): a warm summer day
// melts its ice and firn, and the subbasin's glacier runoff table shows it.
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

const char* const kGlacierStandardGrids =
    "6\n"
    "zones.asc    zonegrid_soilmodel  fillcode = 0  readcode = 1  writecode = 0\n"
    "landuse.asc  landuse     fillcode = 1  readcode = 1  writecode = 1  outname = landuse_codes.asc\n"
    "soil.asc     soil_types  fillcode = 1  readcode = 1  writecode = 1  outname = soil_codes.asc\n"
    "albedo       albedo      fillcode = 0  readcode = 0  defaultValue = 0.2  writecode = 1  outname = "
    "albedo.asc\n"
    "ice_firn.asc       ice_firn      fillcode = 0  readcode = 1  writecode = 0\n"
    "glacier_codes.asc  GlacierCodes  fillcode = 0  readcode = 1  writecode = 0";

const char* const kIceFirn =
    "1          glacier method: degree-day, static glacier\n"
    "6.0        DDFice, mm/degC/day\n"
    "4.5        DDFfirn, mm/degC/day\n"
    "3.0        DDFsnow, mm/degC/day\n"
    "2.0        MF\n"
    "0.0005     Aice_min\n"
    "0.001      Aice_max\n"
    "0.0003     Asnow_min\n"
    "0.0006     Asnow_max\n"
    "3          kice_els, steps\n"
    "6          kfirn_els, steps\n"
    "2          ksnow_els, steps\n"
    "0          initial Qice_els\n"
    "0          initial Qfirn_els\n"
    "0          initial Qsnow_els\n"
    "firnmelt.asc\n"
    "1          write code of the firn melt grid\n"
    "qfirn.stat 2001\n"
    "icemelt.asc\n"
    "1          write code of the ice melt grid\n"
    "qice.stat 2001\n"
    "qglac.stat 2001";

// The rows of a statistics file: the values after the four date columns.
std::vector<std::vector<double>> Rows(const std::string& text)
{
    std::vector<std::vector<double>> rows;
    for (const std::string& line : torvi_test::SplitLines(text))
    {
        std::istringstream in(line);
        double year = 0;
        if (!(in >> year) || year < 2000) continue;
        double v = 0;
        for (int i = 0; i < 3 && in >> v; ++i)
        {
        }
        rows.emplace_back();
        while (in >> v) rows.back().push_back(v);
    }
    return rows;
}
}  // namespace

TEST(GlacierRun, ExampleGlacierMeltsIceAndGivesGlacierRunoff)
{
    // the example with its weather of five days of July and the glacier switched on
    ScratchDir dir;
    const std::string example = torvi_test::CopyExampleCatchment(dir);
    ASSERT_FALSE(example.empty());
    ASSERT_TRUE(torvi_test::FileExists(dir.File("grids/ice_firn.asc")));
    ControlText text(example);
    text.Section("model_time", "24\n1\n7\n2020\n24\n5\n7\n2020")
        .Section("standard_grids", kGlacierStandardGrids)
        .Section("groundwater_flow", "0\n1440\n")  // its layer grids are not in this list
        .Section("ice_firn", kIceFirn)
        .Section("substance_transport", "0")
        .Section("irrigation", "0\n1440");  // its own standard grids have no farmland
    dir.Write("run.ctl", text.Text());
    const RunResult r = RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir.Path());
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    torvi_test::ExpectInOrder(r.out, {"initializing module snow_model", "file snowmod, compiled at ",
                                      "end of initialization reached", "reached end of simulation"});
    for (const char* file :
         {"icemelt.asc", "firnmelt.asc", "qice.stat", "qfirn.stat", "qglac.stat", "qglac_qsgl_.stat"})
        EXPECT_TRUE(torvi_test::FileExists(dir.File("output/" + std::string(file)))) << file;

    // ice melt and glacier runoff per day in the subbasins 11, 12 and 13: the
    // glacier lies in subbasin 11 only
    const std::string qice = dir.Read("output/qice.stat");
    const std::string qglac = dir.Read("output/qglac.stat");
    EXPECT_NE(qice.find("glacier_melt_from_ice_areas__"), std::string::npos) << qice;
    EXPECT_NE(qglac.find("glacier_melt_total(firn+ice)__"), std::string::npos) << qglac;
    const auto ice = Rows(qice), firn = Rows(dir.Read("output/qfirn.stat")), runoff = Rows(qglac),
               snow = Rows(dir.Read("output/qglac_qsgl_.stat"));
    ASSERT_EQ(ice.size(), 5u) << qice;
    ASSERT_EQ(runoff.size(), 5u) << qglac;
    double melted = 0.0, flowed = 0.0;
    for (std::size_t d = 0; d < ice.size(); ++d)
    {
        ASSERT_GE(ice[d].size(), 3u);
        ASSERT_GE(runoff[d].size(), 3u);
        melted += ice[d][0] + firn[d][0] + snow[d][0];
        flowed += runoff[d][0];
        EXPECT_EQ(ice[d][1] + ice[d][2], 0.0) << d;
        EXPECT_EQ(runoff[d][1] + runoff[d][2], 0.0) << d;
    }
    EXPECT_GT(ice[0][0], 0.0);
    EXPECT_GT(runoff[0][0], 0.0);
    // the storages hold back part of the melt (and of the rain on the glacier) and pass the rest on
    EXPECT_GT(flowed, 0.5 * melted);
    EXPECT_LT(flowed, melted);
}

// The snow model takes the water on the glacier cells and gives their
// subbasins the glacier runoff, to which the soil model adds its own. With it
// off, the soil model added its runoff to what the glacier subbasin held
// from the step before: 39 mm of the catchment made in ten April days.
TEST(GlacierRun, GlacierCellsWithTheSnowModelOffStopTheSetUpWithCode2)
{
    ScratchDir dir;
    const std::string example = torvi_test::CopyExampleCatchment(dir);
    ASSERT_FALSE(example.empty());
    ControlText text(example);
    text.Section("snow_model", "0\n1440");
    dir.Write("run.ctl", text.Text());
    const RunResult r = RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir.Path());
    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    torvi_test::ExpectInOrder(
        r.out, {"initializing module unsatzon_model\n",
                "error: the grid ice_firn (ice_firn.asc) makes 9 glacier cells, which only the snow model "
                "handles (it takes the water on them and gives their subbasins the glacier runoff), but the "
                "snow model is off. Switch the snow model on (flow control 1 in [snow_model]) or remove the "
                "grid ice_firn from the grid list\n",
                "exceptions in ModellApplication::init() caught!\n", "Exception 2 caught at top level!\n"});
    EXPECT_NE(dir.Read("Torvi_Diag.xml").find("level=\"0\""), std::string::npos);
}
