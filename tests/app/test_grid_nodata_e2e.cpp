// Runs of torvi-richards on the example (1 to 3 January) whose fixed-head
// grid of the aquifer declares a nodata value of its own (-99999, or the
// float nodata value of GIS programs, -3.4028234663852886e+38) in its header
// and its nodata cells: those cells are not fixed, as with -9999, and every
// output equals the run of the shipped grid byte for byte. A fixed-head grid
// whose nodata value lies above the model's is refused naming that value; a
// declared nan (float rasters of Python programs) is read like -inf.
//
// The model's nodata value is the zone grid's: a zone grid whose nodata lies
// above -9999 is refused at the set-up; with every grid at -99999 a
// defaultValue of -9999 is data, and its refusal says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;
using torvi_test::WithNodata;

namespace
{
namespace fs = std::filesystem;

const char* const kFixedHeads = "grids/gw_fixed_head.asc";

class GridNodataRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
        shipped_ = dir_.Read(kFixedHeads);
        ASSERT_NE(shipped_.find("nodata_value\t-9999\n"), std::string::npos);
    }
    // The run of 1 to 3 January with the fixed heads given by `grid`, its
    // outputs written to `out`/ (the control file keeps its name, which the
    // tables' headers show); `defaultNodata` replaces the control file's
    // "defaultValue = -9999".
    RunResult Run(const std::string& grid, const std::string& out,
                  const std::string& defaultNodata = "-9999") const
    {
        dir_.Write(kFixedHeads, grid);
        ControlText text(example_);
        text.Replace("defaultValue = -9999 ", "defaultValue = " + defaultNodata + " ");
        text.Section("model_time", apptest::ModelTime(1, 1, 3, 1))
            .Replace("DefaultOutputDirectory = output/", "DefaultOutputDirectory = " + out + "/");
        dir_.Write(out + "/.keep", "");
        dir_.Write("run.ctl", text.Text());
        RunOptions o;
        o.killAfterSeconds = 300;
        return RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path(), o);
    }
    std::vector<std::string> Outputs(const std::string& out) const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.File(out)))
            if (e.path().filename() != ".keep") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDir dir_;
    std::string example_, shipped_;
};

TEST_F(GridNodataRun, FixedHeadsWithTheGridsOwnNodataValueRunAsWithTheModels)
{
    RunResult r = Run(shipped_, "shipped");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const std::vector<std::string> names = Outputs("shipped");
    ASSERT_GT(names.size(), 50u);
    // (before, a declared nan was refused as lying above the model's -9999)
    const struct
    {
        const char* nodata;
        const char* out;
    } cases[] = {{"-99999", "lower"}, {"-3.4028234663852886e+38", "float"}, {"nan", "nan"}};
    for (const auto& c : cases)
    {
        const char* nodata = c.nodata;
        SCOPED_TRACE(nodata);
        const std::string grid = WithNodata(shipped_, nodata);
        ASSERT_NE(grid.find(std::string("nodata_value\t") + nodata + "\n"), std::string::npos);
        const std::string out = c.out;
        r = Run(grid, out);
        // before, 1,512 cells held fixed heads of -99999 m, and -3.4e38 m
        // was refused as a head no aquifer has
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        EXPECT_EQ(Outputs(out), names);
        int shown = 0;
        for (const std::string& name : names)
            if (dir_.Read(out + "/" + name) != dir_.Read("shipped/" + name) && shown++ < 5)
                ADD_FAILURE() << name << " differs from the run with the nodata value -9999";
    }
}

TEST_F(GridNodataRun, AFixedHeadGridWhoseNodataValueLiesAboveTheModelsIsRefusedNamingIt)
{
    const RunResult r = Run(WithNodata(shipped_, "-1"), "above");
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.exitStatus, 24) << said;
    EXPECT_NE(said.find("gw_fixed_head.asc has not the specified grid measures"), std::string::npos) << said;
    EXPECT_NE(said.find("nodata value: the file declares -1, the model -9999; a file's nodata value must "
                        "not lie above the model's, or its nodata cells would be read as data"),
              std::string::npos)
        << said;
}
// A catchment raster written with nodata 0 (its nodata cells 0, and the
// control file's defaults for no value written 0) made the model's nodata 0:
// before, it ran to exit 0 with every evaporation of 0 mm lost from the
// statistics. It is refused at the set-up, before the first step.
TEST_F(GridNodataRun, AZoneGridWithNodataZeroIsRefusedAtTheSetUp)
{
    dir_.Write("grids/zones.asc", WithNodata(dir_.Read("grids/zones.asc"), "0"));
    const RunResult r = Run(shipped_, "zero", "0");
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.exitStatus, 22) << said;
    EXPECT_NE(
        said.find("zones.asc: the zone grid declares the nodata value 0, above -9999: the model's nodata "
                  "value is the zone grid's, and every value at or below it counts as missing in every "
                  "grid"),
        std::string::npos)
        << said;
    EXPECT_NE(said.find("write the zone grid with \"nodata_value -9999\" and -9999 in its nodata cells"),
              std::string::npos)
        << said;
    EXPECT_EQ(Outputs("zero"), std::vector<std::string>{});
}

// With every grid at -99999 (the zone grid included) the model's nodata is
// -99999, and the control file's "defaultValue = -9999" of the fixed inflows
// is a value: its refusal says that the nodata value is now the zone grid's.
TEST_F(GridNodataRun, ADefaultOfMinus9999UnderTheZoneGridsLowerNodataIsNamedAsData)
{
    for (const auto& e : fs::directory_iterator(dir_.File("grids")))
        if (e.path().extension() == ".asc")
        {
            const std::string name = "grids/" + e.path().filename().string();
            dir_.Write(name, WithNodata(dir_.Read(name), "-99999"));
        }
    const RunResult r = Run(WithNodata(shipped_, "-99999"), "data");
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.exitStatus, 22) << said;
    EXPECT_NE(
        said.find(" holds -9999, outside -10 .. 10 m/s, the range of a fixed inflow: no aquifer has such "
                  "a value, and the flow of the layer would overflow; -9999 is data here: the model's "
                  "nodata value is the zone grid's -99999 (zones.asc), so a cell without a value (a "
                  "grid's nodata cells, a \"defaultValue\" meant as nodata) is written -99999"),
        std::string::npos)
        << said;
}
}  // namespace
