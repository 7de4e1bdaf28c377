// End-to-end runs of the TOPMODEL example with one bad value in the soil
// table, the infiltration section, the topographic index or, on a warm start,
// a state grid or the storage content file. Each run ends with the reader's
// code and a message naming the file and the cell, entry or reservoir; none
// ends 0 with numbers that are not finite in its tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
class TopmodelBadInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        torvi_test::CopyExampleCatchment(dir_);
        example_ = torvi_test::ReadTextFile(std::string(TORVI_EXAMPLES_DIR) + "/example_topmodel.ctl");
        ASSERT_FALSE(example_.empty());
        example_ = ControlText(example_).Replace("output_topmodel/", "output/").Text();
    }

    // The example from `startDay` to `endDay` of January 2020, writing the
    // soil model's state grids at its end; `warm` starts from them.
    ControlText Days(int startDay, int endDay, bool warm) const
    {
        ControlText t(example_);
        t.Section("model_time", "24\n" + std::to_string(startDay) + "\n1\n2020\n24\n" +
                                    std::to_string(endDay) + "\n1\n2020");
        if (warm)
            t.Replace("0          read flag of the storage grids and section",
                      "1          read flag of the storage grids and section");
        return t;
    }

    RunResult Run(const ControlText& text) const
    {
        dir_.Write("run.ctl", text.Text());
        RunOptions o;
        o.killAfterSeconds = 300;
        o.environment.push_back("OMP_NUM_THREADS=1");
        return RunProgram(TORVI_TOPMODEL_EXE, {"run.ctl"}, dir_.Path(), o);
    }

    void ExpectStopped(const RunResult& r, int code, const std::string& message) const
    {
        ASSERT_EQ(r.termSignal, 0) << r.out << r.err;
        ASSERT_FALSE(r.timedOut) << r.out;
        EXPECT_EQ(r.exitStatus, code) << r.out << r.err;
        EXPECT_NE(r.out.find(message), std::string::npos) << message << "\n" << r.out;
        EXPECT_NE(dir_.Read("Torvi_Diag.xml").find("level=\"0\""), std::string::npos);
        torvi_test::ExpectClosedDiagFile(dir_.File("Torvi_Diag.xml"));
    }

    ScratchDir dir_;
    std::string example_;
};

// ---- set-up values ---------------------------------------------------------------------------

struct TopmodelValueCase
{
    const char* name;
    const char* file;  // "" for the control file, else a grid whose cell (1, 12) takes `to`
    const char* from;
    const char* to;
    int code;
    const char* message;
};
void PrintTo(const TopmodelValueCase& c, std::ostream* os) { *os << c.name; }

class TopmodelBadValue : public TopmodelBadInput, public ::testing::WithParamInterface<TopmodelValueCase>
{
};

TEST_P(TopmodelBadValue, StopsTheSetUpNamingTheEntry)
{
    const TopmodelValueCase& c = GetParam();
    ControlText text = Days(1, 2, false);
    if (std::string(c.file).empty())
    {
        ASSERT_NE(text.Text().find(c.from), std::string::npos) << c.from;
        text.Replace(c.from, c.to);
    }
    else
    {
        const std::string path = std::string("grids/") + c.file;
        dir_.Write(path, torvi_test::WithCell(dir_.Read(path), false, 0, c.to));
    }
    ExpectStopped(Run(text), c.code, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TopmodelBadValue,
    ::testing::Values(
        // water from nothing: more than the whole excess through the macropores
        TopmodelValueCase{"MacroporeShareTwo", "", "0.1        share of the infiltration excess",
                          "2          share of the infiltration excess", 17,
                          "Durch Makroporen versickernder Anteil P fuer"},
        // a negative fillable porosity
        TopmodelValueCase{"FieldCapacityAboveMaximumSoilMoisture", "", "FCap = 18; mSB = 40;",
                          "FCap = 45; mSB = 40;", 30, "soil type 1: FCap is 45, outside 0 .. 40"},
        TopmodelValueCase{"FieldCapacityMissingAboveMaximumSoilMoisture", "", "FCap = 18; mSB = 40;",
                          "mSB = 20;", 30, "soil type 1: FCap is 25, outside 0 .. 20"},
        // once ended 0 with nan in discharge.stat, qb.stat, qg.stat and qi.stat
        TopmodelValueCase{
            "TopographicIndexHuge", "topo_index.asc", "", "1e308", 22,
            "grid topo_index.asc (topographic_faktor): the cell in row 1, column 12 holds 1e+308, "
            "outside -100 .. 100"}),
    [](const ::testing::TestParamInfo<TopmodelValueCase>& info) { return std::string(info.param.name); });

// ---- a warm start's state grids and storage content file -------------------------------------

// The example's first two days written with the soil model's state grids and
// the storage content file; the warm start continues on the third day.
class TopmodelBadWarmStart : public TopmodelBadInput
{
protected:
    void SetUp() override
    {
        TopmodelBadInput::SetUp();
        const RunResult r = Run(Days(1, 2, false));
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        for (const char* name :
             {"sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc", "storage.txt"})
        {
            const std::string state = dir_.Read(std::string("output/") + name);
            ASSERT_FALSE(state.empty()) << name;
            dir_.Write(std::string("grids/") + name, state);
        }
    }
};

TEST_F(TopmodelBadWarmStart, WarmStartFromTheWrittenStatesRuns)
{
    const RunResult r = Run(Days(3, 3, true));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(dir_.Read("output/qg.stat").find("nan"), std::string::npos);
}

struct TopmodelStateCase
{
    const char* name;
    const char* file;   // in grids/
    const char* value;  // the value of cell (1, 12) of a grid, or ...
    const char* from;   // ... the first number of the storage file's line holding this text
    int code;
    const char* message;
};
void PrintTo(const TopmodelStateCase& c, std::ostream* os) { *os << c.name; }

class TopmodelBadState : public TopmodelBadWarmStart, public ::testing::WithParamInterface<TopmodelStateCase>
{
};

TEST_P(TopmodelBadState, StopsTheSetUpNamingTheFileAndTheCellOrReservoir)
{
    const TopmodelStateCase& c = GetParam();
    const std::string path = std::string("grids/") + c.file;
    const std::string text = dir_.Read(path);
    if (std::string(c.from).empty())
    {
        dir_.Write(path, torvi_test::WithCell(text, false, 0, c.value));
    }
    else
    {
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from << "\n" << text;
        const std::size_t start = text.rfind('\n', at) + 1;
        const std::size_t end = text.find_first_of(" \t", start);
        std::string bad = text;
        bad.replace(start, end - start, c.value);
        dir_.Write(path, bad);
    }
    ExpectStopped(Run(Days(3, 3, true)), c.code, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TopmodelBadState,
    ::testing::Values(
        // once ended 0 with nan in discharge.stat, qb.stat, qg.stat and qi.stat
        TopmodelStateCase{"SaturationDeficitNotANumber", "sd.asc", "nan", "", 22,
                          "state grid sd.asc (saturation_deficite): the cell in row 1, column 12 holds nan"},
        TopmodelStateCase{
            "SaturatedShareNinetyNine", "ssp.asc", "99", "", 22,
            "state grid ssp.asc (saturated_soil_partition): the cell in row 1, column 12 holds 99, "
            "outside -1e+12 .. 1"},
        TopmodelStateCase{"InterflowStorageNegative", "sif.asc", "-5", "", 22,
                          "(interflow_storage): the cell in row 1, column 12 holds -5, outside 0 .. 100000"},
        // the stored volume once became 0 in silence
        TopmodelStateCase{"ReservoirVolumeNotANumber", "storage.txt", "nan", "(reservoir 1)", 71,
                          "error reading the stored volume of reservoir 1 of subbasin 12 in file"},
        TopmodelStateCase{"ReservoirVolumeNegative", "storage.txt", "-1e308", "(reservoir 1)", 71,
                          "m3 is not a volume of 0 .. 1e+15 m3"}),
    [](const ::testing::TestParamInfo<TopmodelStateCase>& info) { return std::string(info.param.name); });
}  // namespace
