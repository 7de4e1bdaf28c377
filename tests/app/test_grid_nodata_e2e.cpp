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
        for (const auto& [from, to] : edits_) text.Replace(from, to);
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

    // Writes every grid of grids/ with the nodata value `nodata` (its header
    // and its nodata cells).
    void AllGridsWithNodata(const std::string& nodata) const
    {
        torvi_test::WriteGridsWithNodata(dir_, "grids", nodata);
    }
    // The files of `out` that differ from those of `reference` (at most five
    // reported), and that the two hold the same files.
    void ExpectSameOutputs(const std::string& out, const std::string& reference) const
    {
        const std::vector<std::string> names = Outputs(reference);
        EXPECT_EQ(Outputs(out), names);
        int shown = 0;
        for (const std::string& name : names)
            if (dir_.Read(out + "/" + name) != dir_.Read(reference + "/" + name) && shown++ < 5)
                ADD_FAILURE() << out << "/" << name << " differs from " << reference << "/" << name;
    }

    ScratchDir dir_;
    std::string example_, shipped_;
    std::vector<std::pair<std::string, std::string>> edits_;  // control-file replacements of Run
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

// One rule of missing cells in text and binary grids alike: fixed-head cells
// written below the declared nodata value (-10000), or next to it within
// float rounding, are no fixed heads, and the run equals the one whose cells
// hold -9999, in the grid's own format. (Before, the text grid with -10000
// cells fixed 1,512 cells at -10000 m and the outlet carried 0.17 m3/s on
// day 2 in place of 0.64; the double grid with cells of -9999.000001 or
// -9998.9999 did so too, though the text form read them as nodata.)
TEST_F(GridNodataRun, FixedHeadCellsAtOrBelowNodataAreNoFixedHeadsInEveryFormat)
{
    enum Form
    {
        kText,
        kDouble,
        kFloat
    };
    const auto written = [&](const std::string& cell, Form form)
    {
        const std::string text = torvi_test::WithNodataCells(shipped_, cell);
        return form == kText ? text : torvi_test::BinaryGrid(text, form == kDouble);
    };
    RunResult r = Run(shipped_, "shipped");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    // a float grid holds the heads rounded to float: its own reference
    r = Run(written("-9999", kFloat), "float_reference");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const struct
    {
        const char* cell;
        Form form;
        const char* out;
        const char* reference;
    } cases[] = {
        {"-10000", kText, "text_below", "shipped"},
        {"-1e30", kText, "text_far_below", "shipped"},
        {"-9999.000001", kDouble, "double_near", "shipped"},
        {"-9998.9999", kDouble, "double_float_digits", "shipped"},
        {"-10000", kDouble, "double_below", "shipped"},
        {"-10000", kFloat, "float_below", "float_reference"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.out);
        r = Run(written(c.cell, c.form), c.out);
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
        ExpectSameOutputs(c.out, c.reference);
    }
}

// A zone grid declaring -9999 in the digits of a float (-9998.9999), -inf or
// nan runs as -9999: the model's nodata value is then -9999, and every output
// equals the run of the shipped grids byte for byte, with the zone grid
// alone declaring it and with every grid and the control file's defaults
// written so. (Before, -9998.9999 alone was refused saying that -9999 is data,
// with the defaults it ran to other discharges (0.63920 m3/s on day 2 in
// place of 0.63987); -inf was refused as a cell that is not a finite number.)
TEST_F(GridNodataRun, ZoneNodataSpellingsOfMinus9999RunAsMinus9999)
{
    RunResult r = Run(shipped_, "shipped");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const std::string zones = dir_.Read("grids/zones.asc");
    const std::string grids = dir_.File("grids");
    fs::copy(grids, dir_.File("shipped_grids"));
    const struct
    {
        const char* nodata;
        bool everywhere;  // every grid and the defaults, or the zone grid alone
        const char* out;
    } cases[] = {
        {"-9998.9999", false, "float_digits_zones"},
        {"-9998.9999", true, "float_digits_everywhere"},
        {"-inf", false, "minus_inf_zones"},
        {"-inf", true, "minus_inf_everywhere"},
        {"nan", false, "nan_zones"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.out);
        for (const auto& e : fs::directory_iterator(dir_.File("shipped_grids")))
            fs::copy_file(e.path(), grids + "/" + e.path().filename().string(),
                          fs::copy_options::overwrite_existing);
        if (c.everywhere)
            AllGridsWithNodata(c.nodata);
        else
            dir_.Write("grids/zones.asc", WithNodata(zones, c.nodata));
        ASSERT_NE(dir_.Read("grids/zones.asc").find(std::string("nodata_value\t") + c.nodata + "\n"),
                  std::string::npos);
        r = Run(c.everywhere ? WithNodata(shipped_, c.nodata) : shipped_, c.out,
                c.everywhere ? c.nodata : "-9999");
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        ExpectSameOutputs(c.out, "shipped");
    }
}

// Under a zone grid whose nodata value is -99999 the model writes its grids
// with that nodata value, and reads back what it wrote: the heads of a run
// that writes binary double grids serve the next run as its fixed heads, as
// the same heads written as text do. (Before, the second run ended 22: "could
// not recognise file format", a binary grid being known only by a nodata
// value of -9999.)
TEST_F(GridNodataRun, BinaryGridsWrittenUnderALowerZoneNodataAreReadBack)
{
    AllGridsWithNodata("-99999");
    const std::string lower = WithNodata(shipped_, "-99999");
    for (const bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "text");
        edits_.clear();
        if (binary)
            edits_ = {{"WriteAsciiGrids = 1", "WriteAsciiGrids = 0"},
                      {"WriteDoubleGrids = 0", "WriteDoubleGrids = 1"}};
        const std::string first = binary ? "binary_first" : "text_first";
        RunResult r = Run(lower, first, "-99999");
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        const std::string heads = dir_.Read(first + "/gwhead1.asc");
        ASSERT_EQ(heads.compare(0, 5, "ncols") != 0, binary);
        const std::string second = binary ? "binary_second" : "text_second";
        r = Run(heads, second, "-99999");
        ASSERT_EQ(r.exitStatus, 0) << r.out;
    }
    for (const std::string& name : Outputs("text_second"))
    {
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".stat") == 0)
        {
            EXPECT_EQ(dir_.Read("binary_second/" + name), dir_.Read("text_second/" + name)) << name;
        }
    }
}
}  // namespace
