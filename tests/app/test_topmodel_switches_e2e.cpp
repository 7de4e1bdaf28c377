// End-to-end runs of torvi-topmodel on the example catchment with settings a
// user may choose beyond the example: glacier cells of the grid ice_firn with
// the snow model off (refused at set-up) and on, a grid ice_firn without
// glacier cells, an interflow store that starts above its capacity; and the
// catchment column of the soil model's per-zone tables.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::ExpectInOrder;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;
using torvi_test::SplitLines;

namespace
{
const char* const kIceFirnLine =
    "ice_firn.asc    ice_firn            fillcode = 0  readcode = 1  writecode = 0\n";

class TopmodelSwitches : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyTopmodelExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
    }

    ControlText Example() const { return ControlText(example_); }
    // The example with the grid ice_firn of file `file` in its grid list.
    ControlText WithIceFirn(const std::string& file) const
    {
        std::string line = kIceFirnLine;
        line.replace(0, std::string("ice_firn.asc").size(), file);
        return Example().Replace("[standard_grids]\n7\n", "[standard_grids]\n8\n" + line);
    }
    static ControlText SnowOff(ControlText text) { return text.Section("snow_model", "0\n1440"); }

    // Runs the control file into `out`/ on `threads` threads.
    RunResult Run(const ControlText& text, const std::string& out, int threads = 1) const
    {
        ControlText t = text;
        dir_.Write(out + ".ctl", t.Replace("output/", out + "/").Text());
        dir_.Write(out + "/.keep", "");
        RunOptions o;
        o.environment.push_back("OMP_NUM_THREADS=" + std::to_string(threads));
        return RunProgram(TORVI_TOPMODEL_EXE, {out + ".ctl"}, dir_.Path(), o);
    }

    // The zones' area shares (header line 3) and the rows of a statistics
    // table: the zone columns, then the catchment column.
    struct Table
    {
        std::vector<double> shares;
        std::vector<std::vector<double>> rows;
    };
    Table ReadTable(const std::string& file) const
    {
        Table t;
        const std::vector<std::string> lines = SplitLines(dir_.Read(file));
        for (std::size_t i = 2; i < lines.size(); ++i)
        {
            std::istringstream in(lines[i]);
            std::string word;
            std::vector<double> values;
            for (int k = 0; k < 4 && in >> word; ++k)
            {
            }
            while (in >> word) values.push_back(std::strtod(word.c_str(), nullptr));
            if (i == 2)
                t.shares = values;
            else
                t.rows.push_back(values);
        }
        return t;
    }

    ScratchDir dir_;
    std::string example_;
};

// The snow model takes the water on glacier cells and gives their subbasins
// the glacier runoff. With it off, a glacier subbasin kept the runoff it had,
// step after step, and the water on the glacier went nowhere.
TEST_F(TopmodelSwitches, GlacierCellsWithTheSnowModelOffStopTheSetUpWithCode2)
{
    const RunResult r = Run(SnowOff(WithIceFirn("ice_firn.asc")), "off");
    EXPECT_EQ(r.exitStatus, 2) << r.out;
    ExpectInOrder(
        r.out, {"initializing module soil_model\n",
                "error: the grid ice_firn (ice_firn.asc) makes 9 glacier cells, which only the snow "
                "model handles (it takes the water on them and gives their subbasins the glacier "
                "runoff), but the snow model is off. Switch the snow model on (flow control 1 in "
                "[snow_model]) or remove the grid ice_firn from the grid list\n",
                "exceptions in ModellApplication::init() caught!\n", "Execption 2 caught at top level!\n"});
    EXPECT_NE(dir_.Read("Torvi_Diag.xml").find("level=\"0\""), std::string::npos);
    EXPECT_TRUE(ReadTable("off/qg.stat").rows.empty());  // no step was run
}

// The example's glacier (9 cells of subbasin 11) with the snow model on,
// over ten days of May when ice and firn melt: the subbasin's runoff is its
// soil's direct runoff, interflow and baseflow plus the glacier runoff, on 1
// and 3 threads alike. (The glacier runoff used to be its whole runoff: the
// soil of its other cells, 18 mm over ten days in January, was dropped.)
TEST_F(TopmodelSwitches, PartlyGlacierSubbasinGivesItsSoilsRunoffAndTheGlacierRunoff)
{
    const std::string full = torvi_test::ReadTextFile(std::string(TORVI_EXAMPLES_DIR) + "/example.ctl");
    const std::size_t from = full.find("[ice_firn]\n");
    const std::size_t to = full.find("[interception_model]", from);
    ASSERT_NE(to, std::string::npos);
    const ControlText text =
        WithIceFirn("ice_firn.asc")
            .Section("model_time", "24\n1\n5\n2020\n24\n10\n5\n2020")
            .Replace("[interception_model]\n", full.substr(from, to - from) + "[interception_model]\n");
    RunResult r = Run(text, "one");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    r = Run(text, "three", 3);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const Table qg = ReadTable("one/qg.stat"), qd = ReadTable("one/qd.stat"), qi = ReadTable("one/qi.stat"),
                glacier = ReadTable("one/qglac.stat");
    ASSERT_EQ(qg.rows.size(), 10u);
    ASSERT_EQ(glacier.rows.size(), 10u);
    double soil = 0.0, glacierSum = 0.0;
    for (std::size_t d = 0; d < qg.rows.size(); ++d)
    {
        // subbasin 11 is the first column; the glacier table prints four decimals
        EXPECT_NEAR(qg.rows[d][0], qd.rows[d][0] + qi.rows[d][0] + glacier.rows[d][0], 1e-4) << d;
        soil += qd.rows[d][0] + qi.rows[d][0];
        glacierSum += glacier.rows[d][0];
        EXPECT_EQ(glacier.rows[d][1], 0.0) << d;
    }
    EXPECT_GT(soil, 1.0);
    EXPECT_GT(glacierSum, 1.0);
    for (const char* file : {"qg.stat", "qi.stat", "sd.stat", "qglac.stat", "sd.asc", "discharge.stat"})
        EXPECT_EQ(dir_.Read(std::string("three/") + file), dir_.Read(std::string("one/") + file)) << file;
}

// Cells of value 0 are no glacier: a grid that marks no cell above 0 leaves
// every subbasin to the soil model, with the snow model off as well. (Any
// value other than nodata used to make a glacier cell and a glacier zone:
// the example's grid, 0 off the glacier, flagged all three subbasins, whose
// runoff then stayed at its start value.)
TEST_F(TopmodelSwitches, AGridWithoutIceOrFirnChangesNothing)
{
    std::string noIce;
    for (const std::string& line : SplitLines(dir_.Read("grids/ice_firn.asc")))
    {
        std::istringstream in(line);
        std::string word, out;
        while (in >> word) out += (out.empty() ? "" : "\t") + (word == "1" || word == "2" ? "0" : word);
        noIce += out + "\n";
    }
    dir_.Write("grids/no_ice.asc", noIce);
    ASSERT_NE(noIce.find("\t0\t"), std::string::npos);
    RunResult r = Run(SnowOff(Example()), "plain");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    r = Run(SnowOff(WithIceFirn("no_ice.asc")), "zeros");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    for (const char* file : {"qg.stat", "qi.stat", "sd.stat", "sif.asc", "sd.asc"})
    {
        const std::string plain = dir_.Read(std::string("plain/") + file);
        EXPECT_FALSE(plain.empty()) << file;
        EXPECT_EQ(dir_.Read(std::string("zeros/") + file), plain) << file;
    }
}

// SHmax 0.5 mm below the starting store of 5 mm (Rrueck 0.2): the
// reinfiltration took more than the store held, the store went to -3 mm on
// the first day and the runoff and deficits ran away (8e102 mm). Now the
// store overflows into direct runoff and stays between 0 and its capacity,
// on 1 and 3 threads alike.
TEST_F(TopmodelSwitches, AnInterflowStoreAboveItsCapacityStaysFiniteAndWithinIt)
{
    const ControlText text = Example().Replace("10     10          SHmax", "0.5    0.5         SHmax");
    ASSERT_NE(text.Text().find("0.5    0.5         SHmax"), std::string::npos);
    RunResult r = Run(text, "one");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    r = Run(text, "three", 3);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const Table sif = ReadTable("one/sif.stat"), qg = ReadTable("one/qg.stat"), sd = ReadTable("one/sd.stat");
    ASSERT_EQ(sif.rows.size(), 10u);
    for (std::size_t d = 0; d < sif.rows.size(); ++d)
        for (std::size_t z = 0; z < 4; ++z)
        {
            EXPECT_GE(sif.rows[d][z], 0.0) << d;
            EXPECT_LE(sif.rows[d][z], 0.5) << d;
            EXPECT_GE(qg.rows[d][z], 0.0) << d;
            EXPECT_LT(qg.rows[d][z], 50.0) << d;
            EXPECT_TRUE(std::isfinite(sd.rows[d][z])) << d;
            EXPECT_LT(std::fabs(sd.rows[d][z]), 1000.0) << d;
        }
    for (const char* file : {"qg.stat", "sif.stat", "sd.stat", "sif.asc", "discharge.stat"})
        EXPECT_EQ(dir_.Read(std::string("three/") + file), dir_.Read(std::string("one/") + file)) << file;
}

// The catchment column of every per-zone table is the mean of the zones
// weighted with the area shares its header shows, so a user can add up the
// catchment from it. The whole-subbasin tables used to give every zone the
// weight 1: qg.stat's column was 0.392098 mm on the first day where the
// shares give 0.398144 mm.
TEST_F(TopmodelSwitches, CatchmentColumnIsTheAreaWeightedMeanOfTheZones)
{
    const RunResult r = Run(Example(), "run");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    for (const char* file : {"qd.stat", "qi.stat", "qb.stat", "qg.stat", "sd.stat", "sb.stat", "suz.stat",
                             "sif.stat", "infex.stat"})
    {
        const Table t = ReadTable(std::string("run/") + file);
        ASSERT_EQ(t.shares.size(), 4u) << file;
        ASSERT_EQ(t.rows.size(), 10u) << file;
        EXPECT_NEAR(t.shares[0] + t.shares[1] + t.shares[2], 1.0, 1e-6) << file;
        double largest = 0.0;
        for (const std::vector<double>& row : t.rows)
        {
            ASSERT_EQ(row.size(), 4u) << file;
            const double weighted = t.shares[0] * row[0] + t.shares[1] * row[1] + t.shares[2] * row[2];
            // the printed digits: six decimals, the shares seven
            EXPECT_NEAR(row[3], weighted, 2e-6 + 1e-7 * std::fabs(weighted)) << file;
            largest = std::max(largest, std::fabs(row[3]));
        }
        if (std::string(file) == "qg.stat" || std::string(file) == "sd.stat")
        {
            EXPECT_GT(largest, 0.01) << file;
        }
    }
}
}  // namespace
