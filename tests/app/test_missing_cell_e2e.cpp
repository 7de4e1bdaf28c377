// Runs of torvi-richards on the example whose elevation model, or a standard
// grid whose missing value means nothing of its own, has no value in a cell
// that the zone grid computes: the set-up stops before the first step,
// naming the cell and the remedy, in text and binary grids alike. (Before, a
// void of the elevation model ran to exit 0 with -9999 m as the cell's
// elevation: the altitude regression gave it 1.1 degC among neighbours at
// -2.9, evapotranspiration 2.4 mm among 0.2 to 0.3.) The void outside the
// catchment is data the shipped elevation model holds (485 cells), and the
// shipped examples run as before. (torvi-topmodel: test_topmodel_dem_void_e2e.cpp.)
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
enum class Form
{
    kText,
    kDouble,
    kFloat
};

struct MissingCellCase
{
    const char* name;
    const char* example;  // control file of the example
    const char* grid;     // the grid given a void in row 1, column 12
    Form form;
    int code;
    const char* message;
};

const char* const kDemVoid =
    "elevation model dem.asc: the cell in row 1, column 12 has no elevation (nodata), but the zone grid "
    "zones.asc "
    "computes it; fill the void of the elevation model there, or leave the cell out of the zone grid";

const MissingCellCase kMissingCellCases[] = {
    {"DemText", "example.ctl", "grids/dem.asc", Form::kText, 22, kDemVoid},
    {"DemDouble", "example.ctl", "grids/dem.asc", Form::kDouble, 22, kDemVoid},
    {"DemFloat", "example.ctl", "grids/dem.asc", Form::kFloat, 22, kDemVoid},
    {"Conductivity", "example.ctl", "grids/gw_k_1.asc", Form::kText, 22,
     "standard grid gw_k_1.asc (gw_k_x_1): the cell in row 1, column 12 holds no value (nodata), but "
     "the zone grid zones.asc computes it, and a missing gw_k_x_1 has no meaning there; give the cell a "
     "value (or the grid fill code 1: the nearest value, 2: its defaultValue), or leave the cell out of "
     "the zone grid"},
    {"StorageCoefficientDouble", "example.ctl", "grids/gw_storage_1.asc", Form::kDouble, 22,
     "(gw_storage_coeff_1): the cell in row 1, column 12 holds no value (nodata)"},
    {"PondingCapacity", "example_lake.ctl", "grids/max_ponding.asc", Form::kText, 22,
     "(max_ponding_storage): the cell in row 1, column 12 holds no value (nodata)"},
};

class MissingCatchmentCell : public ::testing::TestWithParam<MissingCellCase>
{
};

TEST_P(MissingCatchmentCell, IsRefusedAtTheSetUpNamingTheCellAndTheRemedy)
{
    const MissingCellCase& c = GetParam();
    ScratchDir dir;
    const ControlText control = torvi_test::CopyExampleOverTwoDays(dir, c.example);
    ASSERT_FALSE(control.Text().empty());
    const std::string text = torvi_test::WithCell(dir.Read(c.grid), false, 0, "-9999");
    ASSERT_NE(text, dir.Read(c.grid));
    dir.Write(c.grid, c.form == Form::kText ? text : torvi_test::BinaryGrid(text, c.form == Form::kDouble));
    const RunResult r = torvi_test::RunControlOnOneThread(TORVI_RICHARDS_EXE, dir, control);
    torvi_test::ExpectStopped(r, dir, c.code, c.message);
    EXPECT_EQ(r.out.find("temperature.asc"), std::string::npos) << "no step ran";
}

INSTANTIATE_TEST_SUITE_P(GridsAndForms, MissingCatchmentCell, ::testing::ValuesIn(kMissingCellCases),
                         [](const ::testing::TestParamInfo<MissingCellCase>& info)
                         { return info.param.name; });

// A scaling grid of the precipitation (1 in every catchment cell) without a
// value in one: before, the cell's precipitation was multiplied by -9999.
TEST(MissingCatchmentCellScaling, APrecipitationScalingGridWithAVoidIsRefused)
{
    ScratchDir dir;
    ControlText control = torvi_test::CopyExampleOverTwoDays(dir, "example.ctl");
    std::istringstream zones(dir.Read("grids/zones.asc"));
    std::string line, ones;
    for (int i = 0; std::getline(zones, line); ++i)
    {
        std::istringstream row(line);
        std::string word, cells;
        if (i < 6)
            cells = line;
        else
            while (row >> word) cells += (cells.empty() ? "" : "\t") + (word == "-9999" ? word : "1");
        ones += cells + "\n";
    }
    dir.Write("grids/scaling.asc", torvi_test::WithCell(ones, false, 0, "-9999"));
    const std::string head = "[standard_grids]\n21\n";
    ASSERT_NE(control.Text().find(head), std::string::npos);
    control.Replace(head, head.substr(0, head.size() - 3) +
                              "22\nscaling.asc ScalingGrid_precipitation fillcode = 0  readcode = 1  "
                              "writecode = 0\n");
    const RunResult r = torvi_test::RunControlOnOneThread(TORVI_RICHARDS_EXE, dir, control);
    torvi_test::ExpectStopped(r, dir, 22,
                              "standard grid scaling.asc (ScalingGrid_precipitation): the cell in row 1, "
                              "column 12 holds no value (nodata)");
}

// A default value that is missing gives a grid of nodata: for a grid whose
// missing value means nothing it is refused as a setting of the control file.
TEST(MissingCatchmentCellDefault, AMissingDefaultOfAConductivityIsRefused)
{
    ScratchDir dir;
    ControlText control = torvi_test::CopyExampleOverTwoDays(dir, "example.ctl");
    const std::string line = "gw_k_x_2            fillcode = 0  readcode = 0  defaultValue = 5e-6";
    ASSERT_NE(control.Text().find(line), std::string::npos);
    control.Replace(line, "gw_k_x_2            fillcode = 0  readcode = 0  defaultValue = -9999");
    const RunResult r = torvi_test::RunControlOnOneThread(TORVI_RICHARDS_EXE, dir, control);
    torvi_test::ExpectStopped(
        r, dir, 17,
        "error in control file, [standard_grids] defaultValue of gw_k_x_2: -9999 is "
        "missing (nodata), and a missing gw_k_x_2 has no meaning in the catchment; give "
        "it a value");
}
}  // namespace
