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

const char* const kStandardGrids =
    "8\n"
    "zones.asc    zonegrid_soilmodel  fillcode = 0  readcode = 1  writecode = 0\n"
    "landuse.asc  landuse     fillcode = 1  readcode = 1  writecode = 0\n"
    "soil.asc     soil_types  fillcode = 1  readcode = 1  writecode = 0\n"
    "albedo       albedo      fillcode = 0  readcode = 0  defaultValue = 0.2  writecode = 0\n"
    "t     temperature        fillcode = 0  readcode = 0  defaultValue = 9    writecode = 0\n"
    "tn    temperature_night  fillcode = 0  readcode = 0  defaultValue = 4    writecode = 0\n"
    "p     precipitation      fillcode = 0  readcode = 0  defaultValue = 0    writecode = 0\n"
    "ice_firn.asc  ice_firn   fillcode = 0  readcode = 1  writecode = 0";

const char* const kSnow =
    "1          flow control: on\n"
    "1440       time step, min\n"
    "1          method: temperature index\n"
    "1.0\n0.0\n0.0\n0.1\n0.5\n2.0\n1.0\n0.5\n0.01\n1.0\n3.0\n0.45\n0.9\n"
    "rain.asc\n0\nrain.stat 0\nsnow.asc\n0\nsnow.stat 0\nsnowdays.asc\n0\nsnowdays.stat 0\n"
    "snowage.asc\n0\nsnowage.stat 0\nalbedo.stat 0\noutflow.asc\n0\noutflow.stat 0\n"
    "meltonly.asc\n0\nmeltonly.stat 0\nsolid.asc\n0\nliquid.asc\n0\nsnowstorage.stat 0\ntotal.asc\n0\n"
    "0          readgrid flag";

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

// The values of the row of the first date in a statistics file, after the
// four date columns.
std::vector<double> FirstRow(const std::string& text)
{
    std::vector<double> values;
    for (const std::string& line : torvi_test::SplitLines(text))
    {
        std::istringstream in(line);
        double year = 0;
        if (!(in >> year) || year < 2000) continue;
        double v = 0;
        for (int i = 0; i < 3 && in >> v; ++i)
        {
        }
        while (in >> v) values.push_back(v);
        break;
    }
    return values;
}
}  // namespace

TEST(GlacierRun, ExampleGlacierMeltsIceAndGivesGlacierRunoff)
{
    ScratchDir dir;
    const std::string example = torvi_test::CopyExampleCatchment(dir);
    ASSERT_FALSE(example.empty());
    ASSERT_TRUE(torvi_test::FileExists(dir.File("grids/ice_firn.asc")));
    ControlText text = torvi_test::QuietExample(example);
    text.Section("model_time", "24\n1\n7\n2020\n24\n1\n7\n2020")
        .Section("standard_grids", kStandardGrids)
        .Section("snow_model", kSnow)
        .Section("ice_firn", kIceFirn);
    dir.Write("run.ctl", text.Text());
    const RunResult r = RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir.Path());
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    torvi_test::ExpectInOrder(r.out, {"initializing module snow_model", "file snowmod, compiled at ",
                                      "end of initialization reached", "reached end of simulation"});

    // 9 degrees on bare ice: 6 * 9 = 54 mm of ice melt; on firn 4.5 * 9 = 40.5 mm
    const std::string ice = dir.Read("output/icemelt.asc");
    EXPECT_NE(ice.find("54"), std::string::npos);
    const std::string firn = dir.Read("output/firnmelt.asc");
    EXPECT_NE(firn.find("40.5"), std::string::npos);

    // the ice melt table and the glacier runoff table of the subbasins 11, 12, 13:
    // only subbasin 11 holds the glacier
    const std::string qice = dir.Read("output/qice.stat");
    EXPECT_NE(qice.find("glacier_melt_from_ice_areas__"), std::string::npos) << qice;
    const std::vector<double> melt = FirstRow(qice);
    ASSERT_GE(melt.size(), 3u) << qice;
    EXPECT_GT(melt[0], 0.0);
    EXPECT_EQ(melt[1], 0.0);
    const std::string qglac = dir.Read("output/qglac.stat");
    EXPECT_NE(qglac.find("glacier_melt_total(firn+ice)__"), std::string::npos) << qglac;
    const std::vector<double> runoff = FirstRow(qglac);
    ASSERT_GE(runoff.size(), 3u) << qglac;
    // the storages pass on 1 - e^(-1/3) of the ice melt and 1 - e^(-1/6) of the firn melt in the first step
    EXPECT_GT(runoff[0], 0.2 * melt[0]);
    EXPECT_LT(runoff[0], melt[0] + FirstRow(dir.Read("output/qfirn.stat"))[0]);
    EXPECT_EQ(runoff[1], 0.0);
    EXPECT_EQ(runoff[2], 0.0);
}
