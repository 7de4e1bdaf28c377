// End-to-end runs of the TOPMODEL example with one bad value in the soil
// table, the infiltration section, the topographic index or, on a warm start,
// a state grid (the available soil moisture of the root zone among them) or
// the storage content file. Each run ends with the reader's
// code and a message naming the file and the cell, entry or reservoir; none
// ends 0 with numbers that are not finite in its tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "damaged_state.h"
#include "kernel/stringformat.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
class TopmodelBadInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyTopmodelExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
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
        return torvi_test::RunControlOnOneThread(TORVI_TOPMODEL_EXE, dir_, text);
    }

    void ExpectStopped(const RunResult& r, int code, const std::string& message) const
    {
        torvi_test::ExpectStopped(r, dir_, code, message);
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
        // a negative transmissivity once gave nan runoff, which routing
        // refused as the storage of reservoir 1 (105)
        TopmodelValueCase{"TransmissivityScalingNegative", "", "1.5e-6 1.5e-6      Tkorr",
                          "1.5e-6 -1e-6       Tkorr", 17,
                          "error in control file, Tkorr of [soil_model] for subbasin 13: -1e-06 is outside 0 "
                          ".. 1000"},
        // the relative root-zone storage: 1e30 ran two steps and ended 105
        // with inf and nan in qb.stat, qg.stat, qi.stat and sd.stat; -1 ended 0
        // with a negative storage
        TopmodelValueCase{"RootZoneStorageDefaultHuge", "", "defaultValue = 0.6", "defaultValue = 1e30", 17,
                          "error in control file, [standard_grids] defaultValue of soil_storage (relative "
                          "root-zone storage): 1e+30 is outside 0 .. 1"},
        TopmodelValueCase{"RootZoneStorageDefaultNegative", "", "defaultValue = 0.6", "defaultValue = -1", 17,
                          "defaultValue of soil_storage (relative root-zone storage): -1 is outside 0 .. 1"},
        // values that ran to 0 with water from nothing at the outlet (the
        // example's largest discharge is 0.66 m3/s): an initial deficit of -1
        // gave 5710 m3/s (of -1e30, 105 in the first step), a conductivity of
        // -1 m/s 551 956 m3/s, the others at -1e30 or 1e30 from 1e28 to 1e60 m3/s
        TopmodelValueCase{
            "InitialDeficitNegative", "", "0.3    0.3         SDini", "-1     0.3         SDini", 17,
            "error in control file, SDini of [soil_model] for subbasin 11: -1 is outside 0 or more"},
        // a deficit beyond what a stored state may hold
        TopmodelValueCase{"InitialDeficitHuge", "", "0.3    0.3         SDini", "0.3    1e30        SDini",
                          17, "SDini of [soil_model] for subbasin 13: 1e+30 x nFK "},
        TopmodelValueCase{"TopmodelConductivityNegative", "", "ksat_topmodel = 2.0e-5", "ksat_topmodel = -1",
                          30, "soil type 1: ksat_topmodel is -1, outside 0 .. 1"},
        TopmodelValueCase{"DrainageScalingNegative", "", "1      1           Kkorr",
                          "-1e30  1           Kkorr", 17,
                          "Kkorr of [soil_model] for subbasin 11: -1e+30 is outside 0 .. 1e+06"},
        TopmodelValueCase{"InterflowCapacityNegative", "", "10     10          SHmax",
                          "-1e30  10          SHmax", 17,
                          "SHmax of [soil_model] for subbasin 11: -1e+30 is outside 0 .. 100000"},
        TopmodelValueCase{"InterflowStorageInitialHuge", "", "5      5           SUZini",
                          "1e30   5           SUZini", 17,
                          "SUZini of [soil_model] for subbasin 11: 1e+30 is outside 0 .. 100000"},
        TopmodelValueCase{"BypassThresholdNegative", "", "8      8           Pgrenz",
                          "-1e30  8           Pgrenz", 17,
                          "Pgrenz of [soil_model] for subbasin 11: -1e+30 is outside 0 or more"},
        TopmodelValueCase{
            "RadiationTemperatureScalingHuge", "", "1.0        temperature scaling factor, K",
            "1e30       temperature scaling factor, K", 17,
            "error in control file, scaling factor for Tkorr for [radiation_correction]: 1e30 is "
            "outside 0 .. 20"},
        // a root zone of 1e30 m swallowed the rain (half the discharge), one
        // of -1 m gave more
        TopmodelValueCase{"RootDepthHuge", "", "RootDepth = 0.3 0.4 0.4 0.3", "RootDepth = 1e30 0.4 0.4 0.3",
                          29,
                          "parameter \"RootDepth\" of land use 2: 1e+30 at fix point 1 is outside 0 .. 100"},
        // an integer word is a whole number: "readcode = 0.9" and "readcode =
        // 0x1" were read as 0, so the topographic index was created as 0
        // instead of read, and the run ended 0 with 4,428.8 m3/s at an outlet
        // that carries 0.66; "0x7D1" as a statistics code ran as 0 (no file)
        TopmodelValueCase{"TopographicIndexReadCodeWithAFraction", "",
                          "topo_index.asc  topographic_faktor  fillcode = 1  readcode = 1",
                          "topo_index.asc  topographic_faktor  fillcode = 1  readcode = 0.9", 17,
                          "error in control file, readcode of standard grid 5 (topographic_faktor) in "
                          "[standard_grids]: 0.9 is the real number 0.9, not an integer; the setting takes a "
                          "whole number"},
        TopmodelValueCase{
            "TopographicIndexReadCodeInHexadecimal", "",
            "topo_index.asc  topographic_faktor  fillcode = 1  readcode = 1",
            "topo_index.asc  topographic_faktor  fillcode = 1  readcode = 0x1", 17,
            "readcode of standard grid 5 (topographic_faktor) in [standard_grids]: 0x1 is not an "
            "integer: the number 0 runs on into \"x1\""},
        TopmodelValueCase{"StatisticsCodeInHexadecimal", "", "etp.stat 2001", "etp.stat 0x7D1", 17,
                          ": 0x7D1 is not an integer: the number 0 runs on into \"x7D1\""},
        // once ended 0 with nan in discharge.stat, qb.stat, qg.stat and qi.stat
        TopmodelValueCase{
            "TopographicIndexHuge", "topo_index.asc", "", "1e308", 22,
            "grid topo_index.asc (topographic_faktor): the cell in row 1, column 12 holds 1e+308, "
            "outside -100 .. 100"}),
    [](const ::testing::TestParamInfo<TopmodelValueCase>& info) { return std::string(info.param.name); });

// ---- a warm start's state grids and storage content file -------------------------------------

// The example's first two days written with the soil model's state grids and
// the storage content file; the warm start continues on the third day. The
// two days are the same for every case: a test process runs them once and
// hands each case a copy of the written states.
class TopmodelBadWarmStart : public TopmodelBadInput
{
protected:
    void SetUp() override
    {
        TopmodelBadInput::SetUp();
        static apptest::WrittenStates written(
            {"sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc", "soil.$fk", "storage.txt"});
        written.CopyInto(dir_, [&] { return Run(Days(1, 2, false)); });
    }
};

TEST_F(TopmodelBadWarmStart, WarmStartFromTheWrittenStatesRuns)
{
    const RunResult r = Run(Days(3, 3, true));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(dir_.Read("output/qg.stat").find("nan"), std::string::npos);
    EXPECT_NE(r.out.find("reading grids/soil.$fk for soil_model"), std::string::npos) << r.out;
}

// The deficit grows past the field capacity where the roots draw on the
// inactive storage: a warm start from deficits of 2.5 times the field
// capacity runs, and so does a cold start from 1.5 times (refused before as
// outside 0 .. 1).
TEST_F(TopmodelBadWarmStart, DeficitsBeyondTheFieldCapacityStartARun)
{
    const apptest::Grid capacity = apptest::ParseGridCells(dir_.Read("grids/soil.$fk"));
    const std::string sd = dir_.Read("grids/sd.asc");
    std::istringstream in(sd);
    std::string out, line;
    for (int i = 0; i < 6 && std::getline(in, line); ++i) out += line + "\n";
    int changed = 0;
    for (std::size_t r = 1; std::getline(in, line) && r < capacity.size(); ++r)
    {
        std::istringstream row(line);
        double v = 0;
        for (std::size_t c = 1; row >> v; ++c)
        {
            const double nfk = c < capacity[r].size() ? capacity[r][c] : -9999.0;
            if (v != -9999.0 && nfk > 0.0)
            {
                v = 2.5 * nfk;
                ++changed;
            }
            out += ExactText(v) + " ";
        }
        out += "\n";
    }
    ASSERT_GT(changed, 0);
    dir_.Write("grids/sd.asc", out);
    const RunResult warm = Run(Days(3, 3, true));
    EXPECT_EQ(warm.exitStatus, 0) << warm.out;

    ControlText cold = Days(1, 2, false);
    cold.Replace("0.3    0.3         SDini", "1.5    1.5         SDini");
    const RunResult r = Run(cold);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(dir_.Read("output/qg.stat").find("nan"), std::string::npos);
}

// A section written before the subbasins' mean deficits and delayed
// baseflows were stored ends after the flow-time zones: the warm start takes
// the mean of the cells' deficits and says so.
TEST_F(TopmodelBadWarmStart, SectionWithoutTheMeanDeficitsIsTheEarlierFormat)
{
    std::string text = dir_.Read("grids/storage.txt");
    for (const char* label : {"(SDmean:", "(QBB:"})
    {
        const std::size_t at = text.find(label);
        ASSERT_NE(at, std::string::npos) << label;
        const std::size_t start = text.rfind('\n', at) + 1;
        text.erase(start, text.find('\n', at) + 1 - start);
    }
    dir_.Write("grids/storage.txt", text);
    const RunResult r = Run(Days(3, 3, true));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("holds no mean saturation deficits of the subbasins"), std::string::npos) << r.out;
}

struct TopmodelStateCase
{
    const char* name;
    const char* file;   // in grids/
    const char* value;  // the value of cell (1, 12) of a grid, or ...
    const char* from;   // ... the first number of the storage file's line holding this text
    int code;
    const char* message;
    bool wholeLine = false;  // `value` takes the place of the whole line holding `from` (with its end)
    int doubledRow = 0;      // a grid with this row of cells written twice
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
    if (c.doubledRow > 0)
    {
        dir_.Write(path, apptest::WithRowDoubled(text, c.doubledRow));
    }
    else if (std::string(c.from).empty())
    {
        dir_.Write(path, torvi_test::WithCell(text, false, 0, c.value));
    }
    else
    {
        apptest::LineDamage line;
        line.wholeLine = c.wholeLine;
        dir_.Write(path, apptest::WithDamagedLine(text, c.from, c.value, line));
    }
    ASSERT_FALSE(HasFailure());
    ExpectStopped(Run(Days(3, 3, true)), c.code, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TopmodelBadState,
    ::testing::Values(
        // once ended 0 with nan in discharge.stat, qb.stat, qg.stat and qi.stat
        TopmodelStateCase{"SaturationDeficitNotANumber", "sd.asc", "nan", "", 22,
                          "error reading grid grids/sd.asc: the cell in row 1, column 12 holds nan"},
        TopmodelStateCase{
            "SaturatedShareNinetyNine", "ssp.asc", "99", "", 22,
            "state grid ssp.asc (saturated_soil_partition): the cell in row 1, column 12 holds 99, "
            "outside 1 or less"},
        TopmodelStateCase{"InterflowStorageNegative", "sif.asc", "-5", "", 22,
                          "(interflow_storage): the cell in row 1, column 12 holds -5, outside 0 .. 100000"},
        // the stored volume once became 0 in silence
        TopmodelStateCase{"ReservoirVolumeNotANumber", "storage.txt", "nan", "(reservoir 1)", 71,
                          "error reading the stored volume of reservoir 1 of subbasin 12 in file"},
        TopmodelStateCase{"ReservoirVolumeNegative", "storage.txt", "-1e308", "(reservoir 1)", 71,
                          "-1e+308 m3 is not a finite volume of 0 .. 1e+14 m3"},
        TopmodelStateCase{"ReservoirVolumeInfinite", "storage.txt", "inf", "(reservoir 1)", 71,
                          "inf m3 is not a finite volume of 0 .. 1e+14 m3"},
        TopmodelStateCase{"ChannelFloodShareAboveOne", "storage.txt", "2", ".qvzuq[subchannel 1])", 71,
                          "the flood-plain share 2 of sub-channel 1 is outside 0 .. 1"},
        // routing's records, read by the reader both programs share: a line
        // added after an inflow register was once read as the storage
        // outflows, and the refusals did not say what was expected
        TopmodelStateCase{
            "RoutingLineAddedAfterTheInflowRegister", "storage.txt", "9 9\n@\n",
            "(wqtab[local tributary 1].Qaus[subchannel 1]", 71,
            "error reading channel storages in file grids/storage.txt (position 2), line 6: "
            "expected 6 values before the label \".Qaus[subchannel\" on the line, found 2 and the "
            "end of the line",
            true},
        TopmodelStateCase{
            "RoutingReservoirLabelMisspelt", "storage.txt", "0 (number of reservoir)\n",
            "(number of reservoirs)", 71,
            "error reading reservoir code in file grids/storage.txt (position 6), line 9: expected "
            "the label \"(number of reservoirs)\" directly after the values, found \"(number of "
            "reservoir)\"",
            true},
        // the subbasins' mean deficits and delayed baseflows, which once ended 0
        // with nan in qb.stat, qg.stat, sd.asc and discharge.stat
        TopmodelStateCase{"MeanDeficitNotANumber", "storage.txt", "nan", "(SDmean:", 71,
                          "(soil_model) error in storage file content reading SDmean of subbasin 1 in "
                          "grids/storage.txt: nan is outside -100000 .. 100000"},
        TopmodelStateCase{"MeanDeficitHuge", "storage.txt", "1e308", "(SDmean:", 71,
                          "SDmean of subbasin 1 in grids/storage.txt: 1e+308 is outside -100000 .. 100000"},
        TopmodelStateCase{"MeanDeficitAWord", "storage.txt", "x", "(SDmean:", 71,
                          "SDmean of subbasin 1 in grids/storage.txt: \"x\" is not a number"},
        // a baseflow growing beyond any store
        TopmodelStateCase{"MeanDeficitOversaturatedBeyondAnyStore", "storage.txt", "-99999", "(SDmean:", 71,
                          "SDmean of subbasin 1 in grids/storage.txt: the mean saturation deficit -99999 mm "
                          "gives a baseflow of inf mm per step, above 1e+12"},
        // two values for three subbasins: once taken for the earlier format
        TopmodelStateCase{"MeanDeficitLineShort", "storage.txt", "", "(SDmean:", 71,
                          "SDmean of subbasin 3 in grids/storage.txt: the line holds no value for it"},
        TopmodelStateCase{"MeanDeficitLineWithAFourthValue", "storage.txt",
                          "1\t2\t3\t4\t(SDmean:\tmean saturation deficit)\n", "(SDmean:", 71,
                          "SDmean in grids/storage.txt: the line holds more values than the 3 subbasins",
                          true},
        TopmodelStateCase{"MeanDeficitLineMissing", "storage.txt", "", "(SDmean:", 71,
                          "SDmean in grids/storage.txt: the line of the mean saturation deficits is missing",
                          true},
        TopmodelStateCase{"DelayedBaseflowNegative", "storage.txt", "-1", "(QBB:", 71,
                          "QBB of subbasin 1 in grids/storage.txt: -1 is outside 0 .. 1e+12"},
        TopmodelStateCase{"DelayedBaseflowInfinite", "storage.txt", "inf", "(QBB:", 71,
                          "QBB of subbasin 1 in grids/storage.txt: inf is outside 0 .. 1e+12"},
        TopmodelStateCase{"DelayedBaseflowLineMissing", "storage.txt", "", "(QBB:", 71,
                          "QBB in grids/storage.txt: the line of the delayed baseflows is missing", true},
        // the root zone's capacity read back, which once ended 0 with nan in the
        // runoff tables and reservoir_12.out, or took -5 silently
        TopmodelStateCase{"AvailableMoistureNotANumber", "soil.$fk", "nan", "", 22,
                          "error reading grid grids/soil.$fk: the cell in row 1, column 12 holds nan, not a "
                          "finite number"},
        TopmodelStateCase{"AvailableMoistureNegative", "soil.$fk", "-5", "", 22,
                          "(available_soil_moisture): the cell in row 1, column 12 holds -5, outside 0 .. "},
        TopmodelStateCase{"AvailableMoistureAboveWhatTheRootZoneHolds", "soil.$fk", "1e12", "", 22,
                          "(available_soil_moisture): the cell in row 1, column 12 holds 1e+12, outside "
                          "0 .. 264.00264000000004\n"},
        // every row below the doubled one shifted by one cell row
        TopmodelStateCase{"AvailableMoistureRowDoubled", "soil.$fk", "", "", 22,
                          "error reading ascii grid grids/soil.$fk: it holds 2050 values, but its header "
                          "declares 50 columns and 40 rows (2000 values)",
                          false, 20}),
    [](const ::testing::TestParamInfo<TopmodelStateCase>& info) { return std::string(info.param.name); });

// ---- failures a user must see: the storage content file, the period, grids, Ctrl-C -------------

struct TopmodelFailureCase
{
    const char* name;
    std::function<void(const ScratchDir&, ControlText&)> prepare;
    int code;
    std::vector<std::string> messages;  // in this order; "{folder}" is the catchment's folder
};
void PrintTo(const TopmodelFailureCase& c, std::ostream* os) { *os << c.name; }

class TopmodelFailure : public TopmodelBadInput, public ::testing::WithParamInterface<TopmodelFailureCase>
{
};

TEST_P(TopmodelFailure, EndsWithItsCodeAndSaysWhy)
{
    const TopmodelFailureCase& c = GetParam();
    ControlText text = Days(1, 2, false);
    c.prepare(dir_, text);
    torvi_test::ExpectEndedWith(Run(text), c.code, c.messages, dir_.Path());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TopmodelFailure,
    ::testing::Values(
        TopmodelFailureCase{
            "StorageFileThatCannotBeWritten",
            [](const ScratchDir& dir, ControlText&)
            { dir.Write("output/storage.txt.partial/not_this_runs", ""); },
            18,
            {"the storage content file output/storage.txt cannot be opened for appending: the section "
             "[soil_model] is not "
             "saved (Is a directory; relative names are taken from the folder {folder}; "
             "output/storage.txt.partial, the name the state is written under until the run's states are put "
             "in place, is a folder that is not this run's)",
             "the storage content file is not complete, a warm start from it is not possible; not saved:\n"
             "output/storage.txt: section [routing_model] (Is a directory)",
             "output/storage.txt: section [soil_model] (Is a directory)",
             "output/storage.txt: section [snow_model] (Is a directory)",
             "the states at the end of the run could not be saved whole, so none of them was put in place: "
             "the output folder still holds the earlier states as they were (it holds no storage content "
             "file "
             "output/storage.txt)",
             "Program aborted with exit code 18"}},
        TopmodelFailureCase{"GridMissing",
                            [](const ScratchDir& dir, ControlText&)
                            { std::filesystem::remove(dir.File("grids/soil.asc")); },
                            21,
                            {"still error opening grids/soil.asc - no retry. (No such file or directory; "
                             "relative names are taken from the folder {folder})"}},
        TopmodelFailureCase{"StartAfterTheEnd",
                            [](const ScratchDir&, ControlText& text)
                            { text.Section("model_time", "24\n10\n1\n2020\n24\n3\n1\n2020"); },
                            17,
                            {"error in control file, [model_time]: the start 10.1.2020 24 h is after the end "
                             "3.1.2020 24 h"}},
        TopmodelFailureCase{
            "LanduseNotANumberOutsideTheCatchment",
            [](const ScratchDir& dir, ControlText&) {
                dir.Write("grids/landuse.asc",
                          torvi_test::WithCell(dir.Read("grids/landuse.asc"), false, 0, "nan", 1));
            },
            22,
            {"error reading grid grids/landuse.asc: the cell in row 1, column 1 holds nan, not a "
             "finite number"}}),
    [](const ::testing::TestParamInfo<TopmodelFailureCase>& info) { return std::string(info.param.name); });

// An output that fails: the states of a whole step are written, or, without
// them, the earlier states are left in place as they were; the closing
// message says which.
class TopmodelFailedOutput : public TopmodelBadInput,
                             public ::testing::WithParamInterface<torvi_test::FailedOutputCase>
{
};

TEST_P(TopmodelFailedOutput, LeavesNoEarlierStorageFile)
{
    torvi_test::ExpectStorageAfterFailedOutput(TORVI_TOPMODEL_EXE, dir_, Days(1, 2, false).Text(),
                                               "output/storage.txt", GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TopmodelFailedOutput,
    ::testing::Values(
        torvi_test::FailedOutputCase{
            "GridAfterTheStep",
            "output/landuse_codes.asc",
            18,
            {"write error output/landuse_codes.asc ! (2) (No space left on device",
             "the run ends with code 18; the storage content file output/storage.txt was written whole, "
             "with the model states at the end of the step of 1.1.2020, 24 h",
             "Program aborted with exit code 18"},
            true},
        torvi_test::FailedOutputCase{
            "GridInsideTheStep",
            "output/etr.asc.partial",  // one of the states of the run's end, under its temporary name
            26,
            {"error creating output/etr.asc for writing in text mode. (Is a directory",
             "the run ends with code 26; the states at its end could not be saved whole (output/etr.asc), so "
             "none of them was put in place: the output folder still holds the earlier states as they were "
             "(the storage content file output/storage.txt is an earlier run's)"},
            false},
        torvi_test::FailedOutputCase{
            "ReservoirTable",
            "output/reservoir_12.out",
            37,
            {"error writing output/reservoir_12.out for reservoir 1 (No space left on device",
             "the run ends with code 37 during its set-up, before its states were those of a whole step, so "
             "none of them was put in place: the output folder still holds the earlier states as they were "
             "(the storage content file output/storage.txt is an earlier run's)"},
            false},
        torvi_test::FailedOutputCase{
            "SupplyTable",
            "output/supply_11.out",
            37,
            {"error writing output/supply_11.out for abstraction 1 (No space left on device",
             "the output folder still holds the earlier states as they were"},
            false}),
    [](const ::testing::TestParamInfo<torvi_test::FailedOutputCase>& info)
    { return std::string(info.param.name); });

// A press while the program writes a grid (it waits for the reader of a FIFO
// that stands in the place of the land-use output grid) is answered with the
// menu right after the write: here with "cancel now".
TEST_F(TopmodelBadInput, CtrlCDuringALongWriteIsAnsweredWithTheMenu)
{
    dir_.Write("run.ctl", Days(1, 2, false).Text());
    torvi_test::ExpectCtrlCDuringAWriteAnswered(TORVI_TOPMODEL_EXE, {"run.ctl"}, dir_.Path(),
                                                "output/landuse_codes.asc");
}

}  // namespace
