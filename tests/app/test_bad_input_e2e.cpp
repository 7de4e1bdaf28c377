// End-to-end runs of the example catchment with one bad value where input
// enters the process modules: soil and land-use tables, the layered-snow
// property entry, step lengths and sub-step counts, station descriptions and
// interpolation settings, and on a warm start the storage content file and
// the state grids and stacks. Each run ends with the reader's code and a
// message naming the value; none ends by a signal, runs on without end or
// ends 0 with a number that is not finite in what it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "damaged_state.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::ExpectStopped;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
// The example over two days.
ControlText TwoDays(const std::string& example)
{
    ControlText text(example);
    text.Replace("30         end day\n4          end month", "2          end day\n1          end month");
    return text;
}

RunOptions Limited()
{
    RunOptions o;
    o.killAfterSeconds = 300;
    return o;
}

class BadInputRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
    }
    // The example or its lake variant over its first two days.
    ControlText FirstDays(const std::string& example) const
    {
        if (example == "example.ctl") return TwoDays(example_);
        ControlText text(torvi_test::ReadTextFile(std::string(TORVI_EXAMPLES_DIR) + "/" + example));
        text.Replace("14         end day", "2          end day");
        dir_.Write("output_lake/.keep", "");
        return text;
    }
    RunResult Run(const ControlText& text) const
    {
        dir_.Write("run.ctl", text.Text());
        return RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path(), Limited());
    }

    ScratchDir dir_;
    std::string example_;
};

// ---- the control file and the station descriptions ----------------------------------------------

struct BadValueCase
{
    const char* name;
    const char* file;  // "" for the control file, else a file of the catchment
    const char* from;  // text replaced (every occurrence) ...
    const char* to;    // ... by this
    int code;
    const char* message;
    const char* example = "example.ctl";  // or the lake variant (its first two days)
};
void PrintTo(const BadValueCase& c, std::ostream* os) { *os << c.name; }

class BadInputValue : public BadInputRun, public ::testing::WithParamInterface<BadValueCase>
{
};

TEST_P(BadInputValue, StopsWithTheReadersCodeNamingTheValue)
{
    const BadValueCase& c = GetParam();
    ControlText text = FirstDays(c.example);
    if (std::string(c.file).empty())
    {
        ASSERT_NE(text.Text().find(c.from), std::string::npos) << c.from;
        text.Replace(c.from, c.to);
    }
    else
    {
        ControlText data(dir_.Read(c.file));
        ASSERT_NE(data.Text().find(c.from), std::string::npos) << c.from;
        data.Replace(c.from, c.to);
        dir_.Write(c.file, data.Text());
    }
    ExpectStopped(Run(text), dir_, c.code, c.message);
}

// The station files of the example begin their rows 2 to 4 with these words.
constexpr const char* kXRow = "YY MM DD HH 3513300";
constexpr const char* kYRow = "YY MM DD HH 5313100";

// Settings held at the set-up to their meaning. Before, each of these ran to
// 0 over two days (the sub-intervals of a billion took all memory, a time
// shift of 1e30 h was an undefined conversion, a huge V0 or initial surface
// water ended 105 after the first step).
INSTANTIATE_TEST_SUITE_P(
    SettingsHeldToTheirMeaning, BadInputValue,
    ::testing::Values(
        BadValueCase{"RadiationSubIntervalsOfABillion", "", "24         sub-intervals per step",
                     "1000000000 sub-intervals per step", 17,
                     "number of splittings for [radiation_correction]: 1e+09 is outside 1 .. 1440"},
        BadValueCase{"RadiationSubIntervalsFinerThanAMinute", "", "24         sub-intervals per step",
                     "1441       sub-intervals per step", 17,
                     "number of splittings for [radiation_correction]: 1441 is outside 1 .. 1440"},
        BadValueCase{"DataTimeShiftOfTwoDays", "", "1.0        time shift of data time",
                     "48         time shift of data time", 17,
                     "[coordinates] time shift of data time to lokal time: 48 is outside -24 .. 24 h"},
        BadValueCase{"DataTimeShiftHuge", "", "1.0        time shift of data time",
                     "-1e30      time shift of data time", 17,
                     "[coordinates] time shift of data time to lokal time: -1e+30 is outside -24 .. 24 h"},
        BadValueCase{"LongitudeBeyondOneTurn", "", "9.35       geographic longitude",
                     "370        geographic longitude", 17,
                     "[coordinates] geographic longitude: 370 is outside -360 .. 360 degrees"},
        BadValueCase{"HeatShortestSubStepHuge", "", "60           dTModShortestStep",
                     "1e30         dTModShortestStep", 17,
                     "dTModShortestStep: 1e+30 is outside 1 .. 2678400 s (heat_transfer)"},
        BadValueCase{"HeatShortestSubStepAboveTheLongest", "", "60           dTModShortestStep",
                     "3600         dTModShortestStep", 17,
                     "dTModShortestStep: 3600 is outside 1 .. 1800 s (dTModLongestStep) (heat_transfer)"},
        BadValueCase{"SnowDrainageDensityNegative", "", "0.3        dDrainageDensitiySnow",
                     "-1         dDrainageDensitiySnow", 17,
                     " dDrainageDensitiySnow: -1 is outside 0 .. 1000 ([LayeredSnowModel])"},
        BadValueCase{"SnowDrainageDensityHuge", "", "0.3        dDrainageDensitiySnow",
                     "1e30       dDrainageDensitiySnow", 17,
                     " dDrainageDensitiySnow: 1e+30 is outside 0 .. 1000"},
        BadValueCase{"SnowMaximumDensityNegative", "", "400        dLayeredSnowMaxDensity",
                     "-1         dLayeredSnowMaxDensity", 17,
                     " dLayeredSnowMaxDensity: -1 is outside 0 or more kg/m3 ([LayeredSnowModel])"},
        BadValueCase{"SecondSnowMaximumDensityNegative", "", "500        dLayeredSnowMaxDensity",
                     "-1e30      dLayeredSnowMaxDensity", 17,
                     " dLayeredSnowMaxDensity: -1e+30 is outside 0 or more kg/m3 ([LayeredSnowModel])"},
        BadValueCase{"FreshSnowOffsetBelowAbsoluteZero", "", "0          dTOffsetFreshSnow",
                     "-300       dTOffsetFreshSnow", 17, " dTOffsetFreshSnow: -300 is outside -50 .. 50 K"},
        BadValueCase{"TransmissivityMeanAboveOne", "", "0.70 0.10                  transmissivity",
                     "5 0.10                     transmissivity", 17,
                     "mean of the atmospheric transmissivity for [evapotranspiration]: 5 is outside 0 .. 1"},
        BadValueCase{"TransmissivityAmplitudeBeyondTheMean", "", "0.70 0.10                  transmissivity",
                     "0.70 -0.5                  transmissivity", 17,
                     "annual amplitude of the atmospheric transmissivity for [evapotranspiration]: -0.5 is "
                     "outside -0.3 .. 0.3"},
        BadValueCase{"RegionTransitionDistanceNegative", "", "500        distance over which",
                     "-1e30      distance over which", 17,
                     "[region_transition_distance] transition distance: -1e+30 is outside 0 or more"},
        BadValueCase{"InterflowRecessionHuge", "", "4     4       kelsqi, h", "4     1e30    kelsqi, h", 17,
                     "kelsqi of [unsatzon_model] for subbasin 13: 1e+30 is outside 87600 or less h"},
        BadValueCase{
            "RainSnowThresholdHuge", "", "0.0        threshold temperature between rain",
            "1e30       threshold temperature between rain", 17,
            "Grenztemperatur fuer [precipitation_correction]: 1e+30 is outside -273.15 (excluded) .. "
            "100 degC"},
        BadValueCase{"RainSnowThresholdBelowAbsoluteZero", "",
                     "0.0        threshold temperature between rain",
                     "-1e30      threshold temperature between rain", 17,
                     "Grenztemperatur fuer [precipitation_correction]: -1e+30 is outside"},
        BadValueCase{"IrrigationSuctionHuge", "", "2 nursery_wells 3 1 1.0 0.33",
                     "2 nursery_wells 3 1 1e30 0.33", 17,
                     "psi_dry of irrigation type 2: 1e+30 is outside 0 .. 10000 m ([irrigation_table])"},
        BadValueCase{"IrrigationSuctionNegative", "", "2 nursery_wells 3 1 1.0 0.33",
                     "2 nursery_wells 3 1 1.0 -1e30", 17,
                     "psi_wet of irrigation type 2: -1e+30 is outside 0 .. 10000 m"},
        BadValueCase{"ReservoirInitialVolumeHuge", "", "V0 = 80000", "V0 = 1e30", 17,
                     "for reservoir 1: V0: 1e+30 is outside 0 .. 1e+14 m3"},
        BadValueCase{"ReservoirInitialVolumeBeyondTheLargestLake", "", "V0 = 80000", "V0 = 1.01e14", 17,
                     "for reservoir 1: V0: 1.01e+14 is outside 0 .. 1e+14 m3 (routing_model)"},
        BadValueCase{"LakeInitialVolumeBeyondTheLargestLake", "", "V0 = 150000", "V0 = 1e15", 17,
                     "for reservoir 1: V0: 1e+15 is outside 0 .. 1e+14 m3 (routing_model)",
                     "example_lake.ctl"},
        // the six cells of the lake hold 1e10 m3 only with their level at
        // 167 km; before, 1e12 m3 was taken at the set-up and the first step
        // stopped with 105 (a head of layer 1 beyond its range)
        BadValueCase{
            "LakeInitialVolumeAboveAnyLand", "", "V0 = 150000", "V0 = 1e10", 17,
            "for reservoir 1: V0: 1e+10 is outside 0 .. 5.081240000000091e+08 m3 (the lake at a level "
            "of 9000 m, above the highest land, by its table's top segment extended) (routing_model)",
            "example_lake.ctl"},
        BadValueCase{"LakeInitialSurfaceWaterHuge", "",
                     "SurfStorSiltingUp  fillcode = 0  readcode = 0  defaultValue = 0",
                     "SurfStorSiltingUp  fillcode = 0  readcode = 0  defaultValue = 1e30", 17,
                     "[standard_grids] defaultValue of SurfStorSiltingUp: 1e+30 is outside 0 .. 1e+06 mm",
                     "example_lake.ctl"},
        BadValueCase{"LakeInitialSurfaceWaterNegative", "",
                     "SurfStorSiltingUp  fillcode = 0  readcode = 0  defaultValue = 0",
                     "SurfStorSiltingUp  fillcode = 0  readcode = 0  defaultValue = -1e30", 17,
                     "[standard_grids] defaultValue of SurfStorSiltingUp: -1e+30 is outside 0 .. 1e+06 mm",
                     "example_lake.ctl"}),
    [](const ::testing::TestParamInfo<BadValueCase>& info) { return std::string(info.param.name); });

// Values the shipped control files, the defaults of the layered snow pack
// and real lakes hold run to the end. Before, each stopped the set-up with
// code 17: a lake's V0 at its full volume as written (224000 against its
// table's sum of 223999.99999999977 m3) or above it (a state a run reaches
// and a warm start takes with a WARNING), the maximum snow densities of 0
// (their default, read without further effect) and the 24 radiation
// sub-intervals of the shipped files at a step of 10 minutes.
struct RunningCase
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> replace;  // every occurrence of each
    const char* example;                                       // its first two days
    const char* warning;                                       // "" for a run without a WARNING
};
void PrintTo(const RunningCase& c, std::ostream* os) { *os << c.name; }

// The end of the WARNING of the example lake's V0 above its full volume.
constexpr const char* kAboveTheTable =
    " lies above what the lake can hold by its table, 224000 m3; the run goes on";

class HeldValueRuns : public BadInputRun, public ::testing::WithParamInterface<RunningCase>
{
};

TEST_P(HeldValueRuns, RunsToTheEnd)
{
    const RunningCase& c = GetParam();
    ControlText text = FirstDays(c.example);
    for (const auto& [from, to] : c.replace)
    {
        ASSERT_NE(text.Text().find(from), std::string::npos) << from;
        text.Replace(from, to);
    }
    const RunResult r = Run(text);
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("reached end of simulation sucessfully"), std::string::npos) << r.out;
    if (std::string(c.warning).empty())
    {
        EXPECT_EQ(r.out.find("WARNING: V0"), std::string::npos) << r.out;
        return;
    }
    EXPECT_EQ(torvi_test::CountOf(r.out, c.warning), 1u) << r.out;
    EXPECT_NE(r.out.find(std::string(c.warning) + kAboveTheTable), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    ShippedAndDefaultValues, HeldValueRuns,
    ::testing::Values(
        RunningCase{"LakeStartingFull", {{"V0 = 150000", "V0 = 224000"}}, "example_lake.ctl", ""},
        RunningCase{"LakeStartingAboveFull",
                    {{"V0 = 150000", "V0 = 250000"}},
                    "example_lake.ctl",
                    "WARNING: V0 of reservoir 1 of subbasin 12 in [routing_model], 250000 m3,"},
        RunningCase{"LakeStartingFarAboveFull",
                    {{"V0 = 150000", "V0 = 2e6"}},
                    "example_lake.ctl",
                    "WARNING: V0 of reservoir 1 of subbasin 12 in [routing_model], 2000000 m3,"},
        RunningCase{
            "LayeredSnowDefaults",
            {{"1          method of the layered snow model", "0          method of the layered snow model"},
             {"400        dLayeredSnowMaxDensity", "0          dLayeredSnowMaxDensity"},
             {"500        dLayeredSnowMaxDensity", "0          dLayeredSnowMaxDensity"}},
            "example.ctl",
            ""},
        RunningCase{"RadiationSubIntervalsOfTheShippedFileAtTenMinutes",
                    {{"$set $time = 1440", "$set $time = 10"}},
                    "example.ctl",
                    ""},
        RunningCase{"RadiationSubIntervalsOfADayAtTenMinutes",
                    {{"$set $time = 1440", "$set $time = 10"},
                     {"24         sub-intervals per step", "1440       sub-intervals per step"}},
                    "example.ctl",
                    ""}),
    [](const ::testing::TestParamInfo<RunningCase>& info) { return std::string(info.param.name); });

// A longitude or reference meridian of the 0 .. 360 convention (gridded
// data, the zones of UTC+13 and UTC+14) was refused as outside -180 .. 180:
// the same place 360 degrees west gives the same sun, so the same run.
TEST_F(BadInputRun, LongitudeAndMeridianOfAnyConventionGiveTheSameRun)
{
    const RunResult plain = Run(TwoDays(example_));
    ASSERT_EQ(plain.exitStatus, 0) << plain.out;
    const std::string discharge = dir_.Read("output/discharge.stat");
    ControlText shifted = TwoDays(example_);
    shifted.Replace("9.35       geographic longitude", "-350.65    geographic longitude");
    shifted.Replace("15.0       reference meridian", "375        reference meridian");
    const RunResult beyond = Run(shifted);
    EXPECT_EQ(beyond.exitStatus, 17);
    shifted.Replace("375        reference meridian", "-345       reference meridian");
    const RunResult r = Run(shifted);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(dir_.Read("output/discharge.stat"), discharge);
    // the meridian of UTC+13 east of the date line
    ControlText tonga = TwoDays(example_);
    tonga.Replace("9.35       geographic longitude", "185        geographic longitude");
    tonga.Replace("15.0       reference meridian", "195        reference meridian");
    const RunResult east = Run(tonga);
    EXPECT_EQ(east.exitStatus, 0) << east.out;
}

// ---- integer words -------------------------------------------------------------------------------

// An integer written as a whole real is that integer in every reader: the run
// equals the run with the integer. Before, the heads of the table entries read
// "1.0" as the code 1 and the name ".0" (only by chance the same run), and the
// other readers refused these words (29, 10 "error reading code[0]", 17).
struct WholeRealCase
{
    const char* name;
    const char* from;  // the integer as the example writes it ...
    const char* to;    // ... and written as a whole real
};
void PrintTo(const WholeRealCase& c, std::ostream* os) { *os << c.name; }

class WholeRealWord : public BadInputRun, public ::testing::WithParamInterface<WholeRealCase>
{
};

TEST_P(WholeRealWord, RunsAsTheInteger)
{
    const WholeRealCase& c = GetParam();
    const RunResult plain = Run(TwoDays(example_));
    ASSERT_EQ(plain.exitStatus, 0) << plain.out;
    const std::string discharge = dir_.Read("output/discharge.stat");
    const std::string groundwater = dir_.Read("output/gwstand.stat");
    ControlText text = TwoDays(example_);
    ASSERT_NE(text.Text().find(c.from), std::string::npos) << c.from;
    text.Replace(c.from, c.to);
    const RunResult r = Run(text);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(dir_.Read("output/discharge.stat"), discharge);
    EXPECT_EQ(dir_.Read("output/gwstand.stat"), groundwater);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeRealWord,
    ::testing::Values(
        WholeRealCase{"LanduseHead", "1 arable_land {", "1.0 arable_land {"},
        WholeRealCase{"SoilHead", "2 silt_loam {", "2e0 silt_loam {"},
        WholeRealCase{"SoilTillageDays", "SoilTillage = 130 260;", "SoilTillage = 130.0 2.6e2;"},
        WholeRealCase{"SoilLayers", "layers = 5 10; ksat = 2.0e-5", "layers = 5.0 10; ksat = 2.0e-5"},
        WholeRealCase{"SubbasinCodesFirst", "11    13      subbasin codes", "11.0  13      subbasin codes"},
        WholeRealCase{"SubbasinCodesLast", "11    13      subbasin codes", "11    13.0    subbasin codes"},
        WholeRealCase{"SubbasinCodesWithExponent", "11    13      subbasin codes",
                      "1.1e1 13      subbasin codes"},
        // the optional line of the pond flag, 0 written as a real: as without the line
        WholeRealCase{"PondFlagLine", "gwcontrol.txt  name of the control point file\n",
                      "gwcontrol.txt  name of the control point file\n0.0        Use-Pond-Flag\n"}),
    [](const ::testing::TestParamInfo<WholeRealCase>& info) { return std::string(info.param.name); });

// A word that is no whole number where an integer stands is refused at the
// set-up naming its place and the word. Before, the table heads ran "1.5",
// "1x", "1e10" and "1.000000001" as code 1 (the rest of the word the entry's
// name) and "0.9" or "0x1" as code 0; the other readers stopped with a
// message that did not name the word ("error reading code[0]", "some values
// could not be read", or "Writegrid (hydraulic heads) ... not found!" for the
// pond flag line read as the first layer line).
INSTANTIATE_TEST_SUITE_P(
    IntegerWords, BadInputValue,
    ::testing::Values(
        BadValueCase{
            "LanduseHeadWithAFraction", "", "1 arable_land {", "1.5 arable_land {", 29,
            "error in control file, [landuse_table] code of the entry \"1.5 arable_land\": 1.5 is the "
            "real number 1.5, not an integer; the setting takes a whole number, such as 2, 2.0 or 2e0"},
        BadValueCase{"LanduseHeadNearlyWhole", "", "1 arable_land {", "1.000000001 arable_land {", 29,
                     "[landuse_table] code of the entry \"1.000000001 arable_land\": 1.000000001 is the real "
                     "number 1.000000001, not an integer"},
        BadValueCase{
            "LanduseHeadRunningOn", "", "1 arable_land {", "1x arable_land {", 29,
            "[landuse_table] code of the entry \"1x arable_land\": 1x is not an integer: the number 1 "
            "runs on into \"x\""},
        BadValueCase{
            "LanduseHeadHexadecimal", "", "1 arable_land {", "0x1 arable_land {", 29,
            "[landuse_table] code of the entry \"0x1 arable_land\": 0x1 is not an integer: the number "
            "0 runs on into \"x1\""},
        BadValueCase{"LanduseHeadBeyondInt", "", "1 arable_land {", "1e10 arable_land {", 29,
                     "[landuse_table] code of the entry \"1e10 arable_land\": 1e10 is outside -2147483648 .. "
                     "2147483647"},
        BadValueCase{"SoilHeadBelowOne", "", "2 silt_loam {", "0.9 silt_loam {", 29,
                     "[soil_table] code of the entry \"0.9 silt_loam\": 0.9 is the real number 0.9, not an "
                     "integer"},
        BadValueCase{"SoilTillageDayWithAFraction", "", "SoilTillage = 130 260;", "SoilTillage = 130.5 260;",
                     29,
                     "[landuse_table] SoilTillage of land use 1: 130.5 is the real number 130.5, not an "
                     "integer"},
        BadValueCase{"SoilLayersWithAFraction", "", "layers = 5 10; ksat = 2.0e-5",
                     "layers = 5.5 10; ksat = 2.0e-5", 29,
                     "[soil_table] soil type 1 layers: 5.5 is the real number 5.5, not an integer"},
        BadValueCase{"SubbasinCodeWithAFraction", "", "11    13      subbasin codes",
                     "11.5  13      subbasin codes", 17,
                     "subbasin code of [unsatzon_model]: 11.5 is the real number 11.5, not an integer"},
        BadValueCase{"SubbasinCodeBeyondInt", "", "11    13      subbasin codes",
                     "1e10  13      subbasin codes", 17,
                     "subbasin code of [unsatzon_model]: 1e10 is outside -2147483648 .. 2147483647"},
        BadValueCase{"PondFlagWithAFraction", "", "gwcontrol.txt  name of the control point file\n",
                     "gwcontrol.txt  name of the control point file\n1.5        Use-Pond-Flag\n", 17,
                     "Use-Pond-Flag in [groundwater_flow]: 1.5 is the real number 1.5, not an integer"},
        BadValueCase{"PondFlagBeyondItsRange", "", "gwcontrol.txt  name of the control point file\n",
                     "gwcontrol.txt  name of the control point file\n2          Use-Pond-Flag\n", 17,
                     "Use-Pond-Flag in [groundwater_flow]: 2 is outside 0 .. 1"}),
    [](const ::testing::TestParamInfo<BadValueCase>& info) { return std::string(info.param.name); });

// Messages that named another setting, a range that does not apply or a
// missing value where the value was there and out of its range.
INSTANTIATE_TEST_SUITE_P(
    MessagesNamingTheSetting, BadInputValue,
    ::testing::Values(
        // was "Name des GWSTANDstatfiles fuer: 2001.5 ..."
        BadValueCase{"IrrigationStatisticsCodeWithAFraction", "", "irr_gw.stat 2001", "irr_gw.stat 2001.5",
                     17,
                     "error in control file, statistics file and code of the irrigation from groundwater in "
                     "[irrigation]: 2001.5 is the real number 2001.5, not an integer"},
        // the three were "values for min/max specific discharge ... not found in control file"
        BadValueCase{"RoutingTableIntervalsBeyondTheirRange", "", "1 3000 60 6   specific discharge",
                     "1 3000 1000000000 6   specific discharge", 17,
                     "error in control file, number of intervals of the water-level/discharge tables in "
                     "[routing_model]: 1000000000 is outside 1 .. 100000"},
        BadValueCase{
            "RoutingLowestSpecificDischargeZero", "", "1 3000 60 6   specific discharge",
            "0 3000 60 6   specific discharge", 17,
            "error in control file, lowest specific discharge of the water-level/discharge tables in "
            "[routing_model]: 0 is outside 0 (excluded) or more l/s/km2"},
        BadValueCase{
            "RoutingHighestSpecificDischargeBelowTheLowest", "", "1 3000 60 6   specific discharge",
            "1 0.5 60 6   specific discharge", 17,
            "highest specific discharge of the water-level/discharge tables in [routing_model] (above "
            "the lowest): 0.5 is outside 1 (excluded) or more l/s/km2"},
        // was "column index (10) for output-cell must be between 1 and 50"
        BadValueCase{"GroundwaterControlPointOfRowZero", "", "30 10      control point row and column",
                     "0 10       control point row and column", 9,
                     "error in control file, control point row and column in [groundwater_flow]: 0 10 is "
                     "neither 0 0 (no control point) nor a cell of the grid (row 1 .. 40, column 1 .. 50)"},
        // was the framed text "the fraction for the bright day is between 0..1"
        BadValueCase{"DayShareOfTheTemperatureAmplitudeAboveOne", "", "0.6 0.1                    day share",
                     "1.5 0                      day share", 10,
                     "error in control file, amplitude_fraction_day, the day share of the temperature "
                     "amplitude in [evapotranspiration]: 1.5 is outside 0 .. 1"}),
    [](const ::testing::TestParamInfo<BadValueCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputValue,
    ::testing::Values(
        // soil values that crashed the frozen-soil look-up or gave NaN
        BadValueCase{"SoilLayerThicknessZero", "", "thickness = 0.1 0.2;", "thickness = 0 0.2;", 30,
                     "soil type 1: thickness of layer 1 is 0, outside 0.001 .. 1000"},
        BadValueCase{"SoilLayerThicknessSubnormal", "", "thickness = 0.1 0.2;", "thickness = 4.9e-324 0.2;",
                     30, "soil type 1: thickness of layer 1 is 4.94066e-324, outside 0.001 .. 1000"},
        BadValueCase{"SoilResidualAboveSaturatedWaterContent", "", "theta_res = 0.05 0.04;",
                     "theta_res = 99999 0.04;", 30,
                     "soil type 3: theta_res of layer 1 is 99999, outside 0 .. 0.4 (excluded)"},
        BadValueCase{"SoilSaturatedWaterContentAboveOne", "", "theta_sat = 0.40 0.35;",
                     "theta_sat = 100000 0.35;", 30,
                     "soil type 3: theta_sat of layer 1 is 100000, outside 0 (excluded) .. 1"},
        BadValueCase{"SoilSaturatedWaterContentHuge", "", "theta_sat = 0.40 0.35;",
                     "theta_sat = 0.40 -1e308;", 30, "soil type 3: theta_sat of layer 6 is -1e+308"},
        BadValueCase{"SoilVanGenuchtenNBelowOne", "", "Par_n = 1.3 1.25;", "Par_n = 1e-30 1.25;", 30,
                     "soil type 3: Par_n of layer 1 is 1e-30, outside 1 (excluded) .. 100"},
        BadValueCase{"SoilAlphaNegative", "", "alpha = 1.0 0.9;", "alpha = -1 0.9;", 30,
                     "soil type 3: alpha of layer 1 is -1, outside 0 (excluded) .. 1000"},
        BadValueCase{"SoilConductivityAbsurd", "", "ksat = 1.0e-5 5.0e-6;", "ksat = 1e300 5.0e-6;", 30,
                     "soil type 3: ksat of layer 1 is 1e+300, outside 0 (excluded) .. 1"},
        BadValueCase{"SoilConductivityZero", "", "ksat = 1.0e-5 5.0e-6;", "ksat = 1.0e-5 0;", 30,
                     "soil type 3: ksat of layer 6 is 0, outside 0 (excluded) .. 1"},
        BadValueCase{"SoilOneLineEntryWithNBelowOne", "",
                     "3 stony_loam { method = MultipleHorizons;\n"
                     "   layers = 5 10; ksat = 1.0e-5 5.0e-6; theta_sat = 0.40 0.35; theta_res = 0.05 0.04;\n"
                     "   alpha = 1.0 0.9; Par_n = 1.3 1.25; thickness = 0.1 0.2;\n}",
                     "3 stony_loam 25 35 1e-5 300 1 0.4 0.05 1.0 0.5 15 0.2 1000 1", 30,
                     "soil type 3: n is 0.5, outside 1 (excluded) .. 100"},
        BadValueCase{"SnowPropertyWaterContentAboveOne", "", "theta_sat = 0.9;", "theta_sat = 2;", 30,
                     "snow type 1: theta_sat of layer 1 is 2, outside 0 (excluded) .. 1"},
        // once ended 0 with nan in tsoil.stk, which a warm start reads
        BadValueCase{"SnowPropertyDensityBeyondIce", "", "DryDensity = 200;",
                     "DryDensity = 9223372036854775808;", 30,
                     "[LayeredSnowProperties] snow type 1: DryDensity of layer 1 is 9.223372036854776e+18, "
                     "outside 10 .. 1000"},
        // soil-heat values that ran both days and ended 18 with nan in
        // tsoil.stk, or ran to 0 with a meaningless heat capacity
        BadValueCase{"HeatDryDensityHuge", "", "1500         dTModRhoDrySoil", "9.2e18 dTModRhoDrySoil", 17,
                     "error in control file, dTModRhoDrySoil: 9.2e+18 is outside 10 .. 5000 kg/m3 "
                     "(heat_transfer)"},
        BadValueCase{"HeatWaterConductivityNegative", "", "0.5562       dTModLamWat", "-1 dTModLamWat", 17,
                     "dTModLamWat: -1 is outside 0.001 .. 100 W/(m K) (heat_transfer)"},
        BadValueCase{"SoilDryConductivityHuge", "", "thickness = 0.1 0.2;\n}\n\n[irrigation]",
                     "thickness = 0.1 0.2; DryThermalConduct = 0.5 1e300;\n}\n\n[irrigation]", 30,
                     "soil type 3: DryThermalConduct of layer 6 is 1e+300, outside 0.001 .. 100 W/(m K) (a "
                     "negative value takes dTModLamDrySoil of [heat_transfer]); layer 6 lies in horizon 2"},
        BadValueCase{"SoilMacroporeCapacityNegative", "", "thickness = 0.1 0.2;\n}\n\n[irrigation]",
                     "thickness = 0.1 0.2; MacroCapacity = -1000;\n}\n\n[irrigation]", 30,
                     "soil type 3: MacroCapacity is -1000, outside 0 .. 1e+06 mm/h"},
        // land-use values that ended 0 without a message
        BadValueCase{"LeafAreaIndexNegative", "", "LAI = 10 10;", "LAI = -1 10;", 29,
                     "parameter \"LAI\" of land use 3: -1 at fix point 1 is outside 0 or more"},
        BadValueCase{"RoughnessLengthZero", "", "Z0 = 1.5 1.5;", "Z0 = 1.5 0;", 29,
                     "parameter \"Z0\" of land use 3: 0 at fix point 2 is outside 0 (excluded) or more m"},
        BadValueCase{"StomatalResistanceNegative", "", "rsc = 110 110;", "rsc = -1 110;", 29,
                     "parameter \"rsc\" of land use 3: -1 at fix point 1 is outside 0 or more s/m"},
        // a wet-side uptake limit of -1e30 ended 18 after both days with nan
        // in tsoil.stk; a residue cover of -1 ran to 0
        BadValueCase{"WetStressLimitHugeNegative", "", "LimitReduWet = 0.5;", "LimitReduWet = -1e30;", 29,
                     "parameter \"LimitReduWet\" of land use 1: -1e+30 is outside 0 .. 1"},
        BadValueCase{"ResidueCoverNegative", "", "SR_ResidCovrg = 0.3 0.1 0.1 0.3 0.3;",
                     "SR_ResidCovrg = -1 0.1 0.1 0.3 0.3;", 29,
                     "parameter \"SR_ResidCovrg\" of land use 1: -1 at fix point 1 is outside 0 .. 1",
                     "example_lake.ctl"},
        // a shift of more days than an int holds, once converted before it was checked
        BadValueCase{
            "AltitudeShiftBeyondAnyDay", "", "RootDepth = 1.2 1.2; AltDep = 0 0;",
            "RootDepth = 1.2 1.2; AltDep = 2147483647 0;", 152,
            "altitude correction resulted in a Julian day of 6.90631e+11 for fix point 1 (JD should lie "
            "within -1 .. 366)\nin [landuse_table], land use 3 (coniferous_forest), fix point 1: JulDays "
            "1 + AltDep 2.147483647e+09 days per m x (altitude "},
        BadValueCase{"SoilEvaporationResistanceNotANumber", "", "rsc = 110 110;",
                     "rsc = 110 110; rs_evaporation = nan nan;", 29, "rs_evaporation"},
        // a tracer's initial concentration that overflows the stores
        BadValueCase{"TracerInitialConcentrationHuge", "", "soilini = 4 gwini", "soilini = 1e308 gwini", 56,
                     "error reading soilini for tracer 1: 1e+308 is outside 0 .. 1e+06"},
        // a negative chloride concentration in the rain or cap on the water
        // leaving a store ran to 0 with negative chloride masses in the stores
        BadValueCase{"TracerRainConcentrationNegative", "", "defaultValue = 2.5", "defaultValue = -1", 17,
                     "[standard_grids] defaultValue of concflux_tracer_1_input (concentration of tracer 1 in "
                     "the precipitation): -1 is outside 0 .. 1e+06",
                     "example_lake.ctl"},
        BadValueCase{"TracerConcentrationCapNegative", "", "max_conc = 0 mg/l", "max_conc = -1 mg/l", 56,
                     "error reading max_conc for tracer 1: -1 is not a concentration of 0 or more"},
        // step lengths and sub-step counts that never end
        BadValueCase{"LongestHeatStepZero", "", "1800         dTModLongestStep", "0 dTModLongestStep", 17,
                     "error in control file, dTModLongestStep: 0 is outside 1 .. 2678400 s"},
        BadValueCase{"ShortestHeatStepNegative", "", "60           dTModShortestStep",
                     "-60 dTModShortestStep", 17,
                     "error in control file, dTModShortestStep: -60 is outside 1 .. 2678400 s"},
        BadValueCase{"ShortestHeatStepNotANumber", "", "60           dTModShortestStep",
                     "nan dTModShortestStep", 17, "dTModShortestStep: nan is outside"},
        BadValueCase{
            "SubStepCountAtIntMaximum", "", "[soil_surface_groundwater_substeps]\n32\n",
            "[soil_surface_groundwater_substeps]\n2147483647\n", 17,
            "[soil_surface_groundwater_substeps]: the sub-step count 2147483647 is outside 1 .. 1440"},
        BadValueCase{"SubStepCountZero", "", "[soil_surface_groundwater_substeps]\n32\n",
                     "[soil_surface_groundwater_substeps]\n0\n", 17,
                     "[soil_surface_groundwater_substeps]: the sub-step count 0 is outside 1 .. 1440"},
        // the radiation model's temperature amplitude, which once ran to exit 0
        // with inf in etp.stat
        BadValueCase{"TemperatureAmplitudeInfinite", "", "5 6 7 8 9 9 9 9 8 7 6 5    daily",
                     "5 6 7 inf 9 9 9 9 8 7 6 5  daily", 17,
                     "daily temperature amplitudes (12 monthly values)"},
        BadValueCase{"TemperatureAmplitudeHuge", "", "5 6 7 8 9 9 9 9 8 7 6 5    daily",
                     "5 6 7 1e308 9 9 9 9 8 7 6 5  daily", 10,
                     "daily temperature amplitude of month 4: 1e+308 K, outside 0 .. 100"},
        BadValueCase{"TemperatureAmplitudeHeightScaleNegative", "", "1000                       height scale",
                     "-1 height scale", 10,
                     "height scale of the daily temperature amplitude: -1 m, not above 0"},
        // station coordinates and interpolation settings
        BadValueCase{
            "StationCoordinateHuge", "meteo/temperature.dat", kXRow, "YY MM DD HH 1e308", 49,
            "error reading file meteo/temperature.dat, row 3: the x coordinate of station 1 (1e+308) "
            "is outside -1e+09 .. 1e+09"},
        BadValueCase{
            "StationCoordinateNotANumber", "meteo/precipitation.dat", kYRow, "YY MM DD HH nan", 49,
            "error reading file meteo/precipitation.dat, row 4: the y coordinate of station 1 (nan)"},
        BadValueCase{"InverseDistancePowerHugelyNegative", "", "2.0                                inverse",
                     "-1e30                              inverse", 17,
                     "[temperature] inverse-distance power: -1e+30 is outside 0 .. 10"},
        BadValueCase{"InverseDistancePowerUnderflowingEveryWeight", "",
                     "2.0                                inverse",
                     "400                                inverse", 17,
                     "[temperature] inverse-distance power: 400 is outside 0 .. 10"},
        BadValueCase{"MaximumDistanceNegative", "", "20000                              maximum distance",
                     "-20000                             maximum distance", 17,
                     "[temperature] maximum distance: -20000 is outside 0 (excluded) .. 1e+15"},
        // routing, reservoirs and groundwater that ran on without a word
        BadValueCase{"ChannelLengthNotANumber", "", "= 0.03 = 2600 = 9.96", "= 0.03 = nan = 9.96", 38,
                     "subbasin 13, SUMTRIB 11: the channel length nan is not a number of at most 1e+07"},
        BadValueCase{"ChannelStricklerCoefficientInfinite", "", "= 0.6 = 25 = 12 =", "= 0.6 = inf = 12 =", 38,
                     "the Strickler coefficient of the main channel inf is not a number"},
        // a velocity that underflows to 0: an infinite travel time, once
        // converted to a whole number of hours (the release build ended 0)
        BadValueCase{
            "ChannelStricklerCoefficientSubnormal", "", "= 0.6 = 25 = 12 =", "= 0.6 = 1e-320 = 12 =", 38,
            "subbasin 13, SUMTRIB 11: the travel time through the channel at row 1 of its "
            "water-level/discharge table (1 l/s/km2) is inf h at a flow velocity of 0 m/s; expected a "
            "finite time of at most 1e+08 routing sub-steps"},
        BadValueCase{"ReservoirInitialVolumeNegative", "", "V0 = 80000", "V0 = -1", 35,
                     "for reservoir 1: V0 = -1 m3 is not a volume of 0 m3 or more"},
        BadValueCase{"RuleTableVolumesNotAscending", "", "100000   0.15", "10000    0.15", 34,
                     "the rule table of section [abstraction_rule_reservoir_1] does not ascend in its first "
                     "column: row 3 lies below row 2"},
        BadValueCase{"RuleTableDayBeyondTheYear", "", "4 1 182 365\n0        0", "4 1 182 367\n0        0",
                     34,
                     "day of year of column 3 of the rule table of section [abstraction_rule_reservoir_1]: "
                     "367 is outside 1 .. 366"},
        BadValueCase{
            "GroundwaterStorageCoefficientZeroEverywhere", "",
            "gw_storage_coeff_2     gw_storage_coeff_2  fillcode = 0  readcode = 0  defaultValue = 0.03",
            "gw_storage_coeff_2     gw_storage_coeff_2  fillcode = 0  readcode = 0  defaultValue = 0", 22,
            "(gw_storage_coeff_2) holds no storage coefficient above 0 in any cell of layer 2"},
        BadValueCase{
            "GroundwaterStorageCoefficientAboveOne", "",
            "gw_storage_coeff_2     gw_storage_coeff_2  fillcode = 0  readcode = 0  defaultValue = 0.03",
            "gw_storage_coeff_2     gw_storage_coeff_2  fillcode = 0  readcode = 0  defaultValue = 2", 22,
            "(gw_storage_coeff_2): the cell in row 1, column 12 holds 2, outside 0 .. 1"},
        BadValueCase{"SurfaceRoutingWithoutVelocityIterations", "", "30         its iterations",
                     "0          its iterations", 17,
                     "maximum iteration steps for velocity in [SurfaceRoutingModel]: 0 is outside 1 .. ",
                     "example_lake.ctl"}),
    [](const ::testing::TestParamInfo<BadValueCase>& info) { return std::string(info.param.name); });

// ---- a recession length without a reciprocal ------------------------------------------------------

// kelsqlat 0 (a length the groundwater model leaves unused) was stored as an
// infinite reciprocal: both days were computed, then the storage content
// file refused the inf and the run ended 18 without its states. It is kept
// as a negative one is.
TEST_F(BadInputRun, BaseflowRecessionLengthZeroRunsAndWritesItsStates)
{
    ControlText text = TwoDays(example_);
    ASSERT_NE(text.Text().find("1     1       kelsqlat"), std::string::npos);
    text.Replace("1     1       kelsqlat", "0     0       kelsqlat");
    const RunResult r = Run(text);
    ASSERT_EQ(r.termSignal, 0) << r.out;
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    const std::string storage = dir_.Read("output/storage.txt_0");
    EXPECT_NE(storage.find("[unsatzon_model]"), std::string::npos) << storage;
    std::istringstream words(storage);
    for (std::string w; words >> w;) EXPECT_TRUE(w != "inf" && w != "-inf" && w != "nan" && w != "-nan") << w;
}

// ---- the diagnostics file with fatal lines only -------------------------------------------------

// With -diaglevel:FATAL the file holds the reason of a failed run whether
// its message was built from a text or from a string object (the reservoir
// messages once went in as DEBUG lines and were dropped).
TEST_F(BadInputRun, FatalLineReachesTheDiagnosticsFileAtLevelFatal)
{
    const struct
    {
        const char* from;
        const char* to;
        int code;
        const char* description;
    } cases[] = {
        // begins with a string object
        {"V0 = 80000", "V0 = -1", 35, "for reservoir 1: V0 = -1 m3 is not a volume of 0 m3 or more"},
        {"SP 1 file = reservoir_12.out", "SP 1 fil = reservoir_12.out", 35,
         "for reservoir 1: no &quot;file =&quot;"},
        // begins with a text
        {"4 1 182 365\n0        0", "4 1 182 367\n0        0", 34,
         "error in control file, day of year of column 3 of the rule table of section "
         "[abstraction_rule_reservoir_1]: 367 is outside 1 .. 366"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.description);
        ControlText text = TwoDays(example_);
        text.Replace(c.from, c.to);
        dir_.Write("run.ctl", text.Text());
        const RunResult r =
            RunProgram(TORVI_RICHARDS_EXE, {"run.ctl", "-diagfile:fatal.xml", "-diaglevel:FATAL"},
                       dir_.Path(), Limited());
        ASSERT_EQ(r.termSignal, 0) << r.out;
        EXPECT_EQ(r.exitStatus, c.code) << r.out;
        const std::string xml = dir_.Read("fatal.xml");
        EXPECT_NE(xml.find("<line level=\"0\" description= \"" + std::string(c.description)),
                  std::string::npos)
            << xml;
        EXPECT_EQ(xml.find("level=\"4\""), std::string::npos) << xml;
        torvi_test::ExpectClosedDiagFile(dir_.File("fatal.xml"));
    }
}

// ---- the extreme valid values of the checked land-use entries -------------------------------------

// Resistances of 0 (a surface without stomatal control) and very large ones
// (soil evaporation switched off), no leaves, and roughness lengths far below
// and far above the usual: each is a value the evaporation defines, so the run
// goes on and writes finite numbers.
struct ValidLanduseCase
{
    const char* name;
    const char* values;  // the forest's seasonal parameters
};
void PrintTo(const ValidLanduseCase& c, std::ostream* os) { *os << c.name; }

class ValidLanduseExtremes : public BadInputRun, public ::testing::WithParamInterface<ValidLanduseCase>
{
};

TEST_P(ValidLanduseExtremes, RunGoesOnWithFiniteOutputs)
{
    ControlText text = TwoDays(example_);
    text.Replace("rsc = 110 110; LAI = 10 10; Z0 = 1.5 1.5;", GetParam().values);
    const RunResult r = Run(text);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    int tables = 0;
    for (const auto& f : std::filesystem::directory_iterator(dir_.File("output")))
    {
        if (f.path().extension() != ".stat") continue;
        ++tables;
        const std::string table = torvi_test::ReadTextFile(f.path().string());
        EXPECT_EQ(table.find("nan"), std::string::npos) << f.path();
        EXPECT_EQ(table.find("inf"), std::string::npos) << f.path();
    }
    EXPECT_GT(tables, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidLanduseExtremes,
    ::testing::Values(ValidLanduseCase{"Lowest",
                                       "rsc = 0 0; rs_interception = 0 0; rs_evaporation = 0 0; "
                                       "LAI = 0 0; Z0 = 1e-9 1e-9;"},
                      ValidLanduseCase{"Highest",
                                       "rsc = 1e9 1e9; rs_interception = 1e9 1e9; "
                                       "rs_evaporation = 1e9 1e9; LAI = 1000 1000; Z0 = 1000 1000;"}),
    [](const ::testing::TestParamInfo<ValidLanduseCase>& info) { return std::string(info.param.name); });

// ---- a warm start's storage content file and state grids ----------------------------------------

// The example's first two days written with every state grid and stack of
// the soil, the layered snow pack and the snow model at the end of the run;
// the warm start continues from them on the third day. The two days are the
// same for every case: a test process runs them once and hands each case a
// copy of the written states.
class BadWarmStart : public BadInputRun
{
protected:
    void SetUp() override
    {
        BadInputRun::SetUp();
        static apptest::WrittenStates written(
            {"theta.stk",       "hh.stk",         "hgeo.stk",      "gwst.asc",    "gwtheta.asc",
             "gwlevel.asc",     "deltagw.asc",    "tsoil.stk",     "swes.stk",    "swel.stk",
             "tsnow.stk",       "thsnow.stk",     "hhsnow.stk",    "hgsnow.stk",  "thick.stk",
             "dens.stk",        "upper.asc",      "storage.txt_0", "gwhead1.asc", "gwhead2.asc",
             "gwhead1_old.asc", "gwhead2_old.asc"});
        written.CopyInto(dir_, [&] { return Run(WithStates(0)); });
    }

    ControlText WithStates(int readFlag) const
    {
        ControlText text = TwoDays(example_);
        // the tracer's stores travel in stacks of their own, not needed here
        text.Section("substance_transport", "0");
        for (const char* stack :
             {"theta.stk", "hh.stk", "hgeo.stk", "gwtheta.asc", "gwlevel.asc", "deltagw.asc", "tsnow.stk",
              "thsnow.stk", "hhsnow.stk", "hgsnow.stk", "thick.stk", "dens.stk", "upper.asc"})
        {
            const std::string line = std::string(stack);
            const std::size_t at = text.Text().find("\n" + line);
            EXPECT_NE(at, std::string::npos) << line;
            std::string t = text.Text();
            const std::size_t code = t.find('\n', at + 1) + 1;
            t.replace(code, 1, "3");  // the write code: end of the run
            text = ControlText(t);
        }
        text.Replace("0             read flag of the storage grids", std::to_string(readFlag) + " read flag");
        text.Replace("0          grid read parameter: 0 = initial heads",
                     std::to_string(readFlag) + "          grid read parameter: 0 = initial heads");
        if (readFlag == 1)
            text.Replace("1          starting day\n", "3          starting day\n")
                .Replace("2          end day\n", "3          end day\n");
        return text;
    }
};

// A standard grid (here the glacier grid) with a cell of the catchment that is
// not a number stops the set-up: the grid reader refuses it.
TEST_F(BadInputRun, StandardGridCellThatIsNotANumberStopsTheSetUp)
{
    dir_.Write("grids/ice_firn.asc", torvi_test::WithCell(dir_.Read("grids/ice_firn.asc"), false, 0, "nan"));
    ExpectStopped(
        Run(TwoDays(example_)), dir_, 22,
        "error reading grid grids/ice_firn.asc: the cell in row 1, column 12 holds nan, not a finite "
        "number");
}

TEST_F(BadWarmStart, WarmStartFromTheWrittenStatesRuns)
{
    const RunResult r = Run(WithStates(1));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(dir_.Read("output/storage.txt_0").find("nan"), std::string::npos);
}

// A storage content file without line ends (3 MiB) is refused at the first
// line longer than any the model reads, not read into memory to its end.
TEST_F(BadWarmStart, StorageFileWithoutLineEndsIsRefusedAtOnce)
{
    dir_.Write("grids/storage.txt_0", std::string(std::size_t{3} << 20, '7'));
    ExpectStopped(Run(WithStates(1)), dir_, 19,
                  "read error: a line of more than 1048576 characters (no line end) in file "
                  "grids/storage.txt_0");
}

// A storage content file that ends inside the snow section names the file
// and says that it ends there.
TEST_F(BadWarmStart, TruncatedStorageFileIsNamed)
{
    const std::string text = dir_.Read("grids/storage.txt_0");
    const std::size_t snow = text.find("[snow_model]\n");
    ASSERT_NE(snow, std::string::npos);
    const std::size_t cut = text.find('\n', text.find('\n', snow) + 1) + 1;  // after the count line
    dir_.Write("grids/storage.txt_0", text.substr(0, cut));
    ExpectStopped(
        Run(WithStates(1)), dir_, 71,
        "(snow model) error in storage file content reading subbasin code:\nvalue in actual control "
        "is:   1\nbut value in storage file is: -1\nin storage content file grids/storage.txt_0, "
        "which ends before this value\nTorvi throws...");
}

// Subbasin 13's first channel lost its flood-plain line: a record that fits
// neither the current format (the file's first record has the line) nor the
// earlier one ends 71 naming the file and the line. Before, the record was
// taken for the earlier format, its riverflow pairs for missing and a
// flood-plain value for the reservoir count: the run ended 0 with three INFO
// lines, the river records reset and the first step's irrigation supply
// dropped.
TEST_F(BadWarmStart, ChannelRecordThatLostItsFloodPlainLineStopsTheWarmStart)
{
    const std::string text = dir_.Read("grids/storage.txt_0");
    const std::size_t record = text.find("\n13 (routing subbasin with tributaries");
    ASSERT_NE(record, std::string::npos);
    const std::size_t flood = text.find("(wqtab[local tributary 1].Qflood", record);
    ASSERT_NE(flood, std::string::npos);
    const std::size_t start = text.rfind('\n', flood) + 1, end = text.find('\n', flood) + 1;
    const long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(start), '\n');
    dir_.Write("grids/storage.txt_0", text.substr(0, start) + text.substr(end));
    const RunResult r = Run(WithStates(1));
    ExpectStopped(r, dir_, 71, "error reading channel storages in file grids/storage.txt_0 (position ");
    EXPECT_NE(r.out.find("), line " + std::to_string(line) +
                         ": no flood-plain part of the storages of sub-channel 1 in a file whose first "
                         "channel storages have it: the record fits neither format"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("INFO: storage content file"), std::string::npos) << r.out;
}

// Damaged lines of routing's section of the storage content file, as a hand
// or a tool may damage them: each ends 71 with a message naming the file, the
// line where the reading stopped, what was expected there and what was found,
// in the file's own terms. Before, a line added after subbasin 11's inflow
// register was read as the channel's storage outflows (exit 0, its discharge
// on 26 May 0.10350 against 0.10256 m3/s), a register line swapped with the
// next and a negative flow velocity were read as data, and the other
// refusals named the item and the line only.
struct StorageRefusalCase
{
    const char* name;
    std::function<std::string(const std::string&)> damage;  // of the written file
    const char* at;                                         // the line the message names holds this text
    int below;                                              // ... or lies this many lines below it
    const char* what;                                       // "error reading <what> in file ..."
    std::vector<std::string> says;                          // after "), line <L>: "
};

// Line (from 1) of the first line of `text` holding `at`.
long LineHolding(const std::string& text, const std::string& at)
{
    const std::size_t pos = text.find(at);
    EXPECT_NE(pos, std::string::npos) << at;
    return 1 + std::count(text.begin(), text.begin() + static_cast<long>(std::min(pos, text.size())), '\n');
}

// `text` with the `n`-th line (from 1) and the one after it swapped.
std::string WithLinesSwapped(const std::string& text, long n)
{
    std::size_t start = 0;
    for (long line = 1; line < n; ++line) start = text.find('\n', start) + 1;
    const std::size_t middle = text.find('\n', start) + 1, end = text.find('\n', middle) + 1;
    return text.substr(0, start) + text.substr(middle, end - middle) + text.substr(start, middle - start) +
           text.substr(end);
}

TEST_F(BadWarmStart, DamagedRoutingLinesAreRefusedSayingWhatWasExpectedAndFound)
{
    const std::string written = dir_.Read("grids/storage.txt_0");
    const auto damaged = [](const char* from, const char* value, apptest::LineDamage how = {})
    { return [=](const std::string& t) { return apptest::WithDamagedLine(t, from, value, how); }; };
    const char* kInflowStorages = "(wqtab[local tributary 1].Qaus[subchannel 1]";
    const char* kRegister13 = "0 1 (tracer/flow index and tributary subbasin)";
    const char* kRegister11 = "0 4 (tracer/flow index and external inflow)";
    const StorageRefusalCase cases[] = {
        {"LineAddedAfterTheInflowRegister",
         damaged(kInflowStorages, "9 9\n@\n", {0, true}),
         kInflowStorages,
         0,
         "channel storages",
         {"expected 6 values before the label \".Qaus[subchannel\" on the line, found 2 and the end of the "
          "line"}},
        {"RegisterLineSwappedWithTheNext",
         [&](const std::string& t) { return WithLinesSwapped(t, LineHolding(t, kRegister13) + 1); },
         kRegister13,
         1,
         "register values",
         {"expected values 1 to 10 of the register on this line, ten to a line, found 2 and the end of the "
          "line"}},
        {"RegisterLineWithOneValueMore",
         [&](const std::string& t)
         {
             const std::size_t end = t.find('\n', t.find('\n', t.find(kRegister11)) + 1);
             return t.substr(0, end) + "7" + t.substr(end);
         },
         kRegister11,
         1,
         "register values",
         {"expected the end of the line after value 10 of the register, found \"7\""}},
        {"NegativeFlowVelocity",
         damaged("(riverflow_table[2].flowm3s/speed", "-1", {1}),
         "(riverflow_table[2].flowm3s/speed",
         0,
         "riverflow table values",
         {"expected the flow velocity of riverflow_table[2], 0 m/s or more as the channel's "
          "water-level/discharge table gives it, found -1 m/s"}},
        {"ReservoirLabelMisspelt",
         damaged("(number of reservoirs)", "0 (number of reservoir)\n", {0, true}),
         "(number of reservoirs)",
         0,
         "reservoir code",
         {"expected the label \"(number of reservoirs)\" directly after the values, found \"(number of "
          "reservoir)\""}},
        {"RecordHeadedWithAnotherSubbasin",
         damaged("12 (routing subbasin", "14"),
         "12 (routing subbasin",
         0,
         "subbasin code",
         {"expected the record of subbasin 12 (the routing descriptions' order), found \"14\""}},
        {"SupplyHeaderWithFourZones",
         damaged("(irrigation supply", "4"),
         "(irrigation supply",
         0,
         "irrigation supply",
         {"expected \"3 0\", this run's 3 zones (subbasins) and 0 tracers, before the label \"(irrigation "
          "supply\", found \"4 0\""}},
        {"OwedWaterWithoutAValue",
         damaged("(maxirrig[0][1..3])", ""),
         "(maxirrig[0][1..3])",
         0,
         "irrigation supply",
         {"expected value 3 of the 3 before the label \"(maxirrig[0][1..3])\", found 2 values and the label "
          "\"(maxirrig[0][1..3])\""}},
        {"ReservoirOfferAboveTheStoredVolume",
         damaged("(maxirrigFromReservoirs[0][1..3])", "1e6", {1}),
         "(maxirrigFromReservoirs[0][1..3])",
         0,
         "irrigation supply",
         {"the water 1e+06 mm the reservoirs offer to irrigation in subbasin 12 (value 2 of the line) is "
          "outside 0 .. "}},
    };
    for (const StorageRefusalCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string text = c.damage(written);
        ASSERT_NE(text, written);
        dir_.Write("grids/storage.txt_0", text);
        const RunResult r = Run(WithStates(1));
        ExpectStopped(r, dir_, 71,
                      std::string("error reading ") + c.what + " in file grids/storage.txt_0 (position ");
        const std::string line = "), line " + std::to_string(LineHolding(written, c.at) + c.below) + ": ";
        for (const std::string& s : c.says)
            EXPECT_NE(r.out.find(line + s), std::string::npos) << line + s << "\n" << r.out;
    }
}

// A warm start with another time step (24 h before, 1 h now) finds the
// delay registers of another length, rightly refused: the message says
// where a register's length comes from and which length was expected and
// found. Before, it said only "error reading register values ... (position
// 2), line 5".
TEST_F(BadWarmStart, RegisterOfAnotherTimeStepIsRefusedWithBothLengths)
{
    ControlText text = WithStates(1);
    text.Replace("$set $time = 1440", "$set $time = 60");
    const RunResult r = Run(text);
    ExpectStopped(
        r, dir_, 71,
        "error reading register values in file grids/storage.txt_0 (position 2), line 5: expected a "
        "register of 17 values, found one of 12 (a register's length follows the time step and the "
        "channel's water-level/discharge table: with the time step of 60 min, this run's register of "
        "tracer/flow index 0 of external inflow slot 4 (inflow 1) holds (6 sub-steps + the largest "
        "delay of 5) x 1 sub-channels + 6 values;");
}

struct BadStateCase
{
    const char* name;
    const char* file;   // in grids/
    bool stack;         // a stack (else a grid); "" level ignored for the storage file
    int level;          // level of the cell in a stack
    const char* value;  // the value written into the cell (grids), or ...
    const char* from;   // ... a word of the storage file's line holding this text replaced by `value`
    int code;
    const char* message;
    apptest::LineDamage line = {};  // the word (0 the first), or the whole line; the first or last line
    int column = 12;                // column of the cell in row 1 (1: outside the catchment)
};
void PrintTo(const BadStateCase& c, std::ostream* os) { *os << c.name; }

class BadWarmStartValue : public BadWarmStart, public ::testing::WithParamInterface<BadStateCase>
{
};

TEST_P(BadWarmStartValue, StopsTheSetUpNamingTheFileAndTheCellOrLabel)
{
    const BadStateCase& c = GetParam();
    const std::string path = std::string("grids/") + c.file;
    const std::string text = dir_.Read(path);
    if (std::string(c.from).empty())
        dir_.Write(path, torvi_test::WithCell(text, c.stack, c.level, c.value, c.column));
    else
        dir_.Write(path, apptest::WithDamagedLine(text, c.from, c.value, c.line));
    ASSERT_FALSE(HasFailure());
    ExpectStopped(Run(WithStates(1)), dir_, c.code, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadWarmStartValue,
    ::testing::Values(
        BadStateCase{"WaterContentAboveOne", "theta.stk", true, 1, "99999", "", 22,
                     "state grid theta.stk (theta): the cell in row 1, column 12, level 1 holds "
                     "99999, outside 0 .. 1"},
        BadStateCase{"WaterContentNotANumber", "theta.stk", true, 15, "nan", "", 22,
                     "error reading stack grids/theta.stk: the cell in row 1, column 12, level 15 holds nan"},
        BadStateCase{"HydraulicHeadInfinite", "hh.stk", true, 3, "inf", "", 22,
                     "error reading stack grids/hh.stk: the cell in row 1, column 12, level 3 holds inf"},
        BadStateCase{
            "SoilTemperatureHuge", "tsoil.stk", true, 2, "1e308", "", 22,
            "(Soil_Temperature_Stack): the cell in row 1, column 12, level 2 holds 1e+308, outside -100 .. "
            "100"},
        BadStateCase{"GroundwaterDistanceNotANumber", "gwst.asc", false, 0, "nan", "", 22,
                     "error reading grid grids/gwst.asc: the cell in row 1, column 12 holds nan"},
        // outside the catchment: once read and written out again, ending 0
        BadStateCase{
            "GroundwaterLevelNotANumberOutsideTheCatchment",
            "gwlevel.asc",
            false,
            0,
            "nan",
            "",
            22,
            "error reading grid grids/gwlevel.asc: the cell in row 1, column 1 holds nan, not a finite "
            "number",
            {},
            1},
        BadStateCase{
            "GeodeticHeightInfiniteOutsideTheCatchment",
            "hgeo.stk",
            true,
            2,
            "inf",
            "",
            22,
            "error reading stack grids/hgeo.stk: the cell in row 1, column 1, level 2 holds inf, not a "
            "finite number",
            {},
            1},
        BadStateCase{"SnowLevelBelowItsColumn", "hgsnow.stk", true, 3, "0.5", "", 22,
                     "(geodetic_height_Snow): the cell in row 1, column 12, level 3 holds 0.5, outside "},
        BadStateCase{"SnowWaterNotANumber", "swes.stk", true, 5, "nan", "", 22,
                     "error reading stack grids/swes.stk: the cell in row 1, column 12, level 5 holds nan"},
        BadStateCase{"DirectRunoffStorageNotANumber", "storage.txt_0", false, 0, "nan", "(QDd[0][1])", 71,
                     "error in storage file content reading QDd[0][1]: nan in "},
        BadStateCase{"InterflowStorageHuge", "storage.txt_0", false, 0, "1e308", "(QIi[0][2])", 71,
                     "error in storage file content reading QIi[0][2]: 1e+308 in "},
        BadStateCase{"FlowTimeZoneRecordInfinite", "storage.txt_0", false, 0, "inf",
                     "(zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)", 71,
                     "error in storage file content reading zoneFZT_QD[0][1][1]: inf in "},
        BadStateCase{"GlacierIceStorageInfinite", "storage.txt_0", false, 0, "1\tinf",
                     "(TG code and Qice_slr value)", 71,
                     "(snow model) error in storage file content reading Qice_slr[1]: inf in "},
        // groundwater heads and reservoir volumes that once ran on (nan in the
        // tracer tables; a stored 88 990 m3 emptied without a word)
        BadStateCase{"GroundwaterHeadNotANumber", "gwhead1.asc", false, 0, "nan", "", 22,
                     "error reading grid grids/gwhead1.asc: the cell in row 1, column 12 holds nan"},
        BadStateCase{"GroundwaterOldHeadHuge", "gwhead2_old.asc", false, 0, "1e308", "", 22,
                     "(gw_head_old_2): the cell in row 1, column 12 holds 1e+308, outside -100000 .. 100000"},
        BadStateCase{"ReservoirVolumeNotANumber", "storage.txt_0", false, 0, "nan", "(reservoir 1)", 71,
                     "error reading the stored volume of reservoir 1 of subbasin 12 in file"},
        BadStateCase{"ReservoirVolumeHugelyNegative", "storage.txt_0", false, 0, "-1e308", "(reservoir 1)",
                     71, "-1e+308 m3 is not a finite volume of 0 .. 1e+14 m3"},
        BadStateCase{"ReservoirVolumeInfinite", "storage.txt_0", false, 0, "inf", "(reservoir 1)", 71,
                     "inf m3 is not a finite volume of 0 .. 1e+14 m3"},
        BadStateCase{"ChannelStorageInfinite", "storage.txt_0", false, 0, "inf", ".qvzuq[subchannel 1])", 71,
                     "error reading channel storages in file"},
        // the outflows of the channel storages and the flood plain's share,
        // once checked only for being finite (a share of 1e308 overflowed the
        // split of an earlier record)
        BadStateCase{"ChannelOutflowNegative", "storage.txt_0", false, 0, "-5",
                     "(wqtab[local tributary 1].Qaus[subchannel 1]", 71,
                     "the outflow -5 of sub-channel 1 is outside 0 .. 1e+12"},
        BadStateCase{"ChannelOutflowHuge", "storage.txt_0", false, 0, "1e308",
                     "(wqtab[local tributary 1].Qaus[subchannel 1]", 71,
                     "the outflow 1e+308 of sub-channel 1 is outside 0 .. 1e+12"},
        BadStateCase{"ChannelFloodShareNegative", "storage.txt_0", false, 0, "-0.5", ".qvzuq[subchannel 1])",
                     71, "the flood-plain share -0.5 of sub-channel 1 is outside 0 .. 1"},
        BadStateCase{"ChannelFloodShareHuge", "storage.txt_0", false, 0, "1e308", ".qvzuq[subchannel 1])", 71,
                     "the flood-plain share 1e+308 of sub-channel 1 is outside 0 .. 1"},
        BadStateCase{"ChannelFloodOutflowAboveTheTotal", "storage.txt_0", false, 0, "1e308",
                     ".Qflood[subchannel 1]", 71,
                     "the flood-plain outflow 1e+308 of sub-channel 1 is outside 0 .. "},
        // the irrigation section: a count that left cells out of the warm
        // start, a cell twice, and a transpiration beyond what the plants can
        // do; each once ended 0 in silence (a cell that lost its irrigation
        // type, or more in progress than its rule brings, is a change between
        // the runs: test_irrigation_warmstart_e2e.cpp)
        BadStateCase{
            "IrrigatedCellCountShort", "storage.txt_0", false, 0, "366", "(number of irrigated cells)", 71,
            "(irrigation) error in storage file content reading number of irrigated cells: more cells "
            "are listed than the 366 counted"},
        BadStateCase{"IrrigatedCellCountZero", "storage.txt_0", false, 0, "0", "(number of irrigated cells)",
                     71, "number of irrigated cells: more cells are listed than the 0 counted"},
        BadStateCase{"IrrigatedCellListedTwice",
                     "storage.txt_0",
                     false,
                     0,
                     "@\n@\n",
                     "(row, column, irrigation in progress",
                     71,
                     "irrigated cell 2 of row 13, column 2: listed twice",
                     {0, true}},
        BadStateCase{"IrrigatedCellBeyondTheCount",
                     "storage.txt_0",
                     false,
                     0,
                     "@\n@\n",
                     "(row, column, irrigation in progress",
                     71,
                     "number of irrigated cells: more cells are listed than the 367 counted",
                     {0, true, true}},
        BadStateCase{"TranspirationRatioAboveOne",
                     "storage.txt_0",
                     false,
                     0,
                     "5",
                     "(row, column, irrigation in progress",
                     71,
                     "ratio of real to potential transpiration of row 13, column 2: 5, above 1",
                     {4}}),
    [](const ::testing::TestParamInfo<BadStateCase>& info) { return std::string(info.param.name); });

// ---- failures a user must see: files, the period, grids outside the catchment -------------------

// Puts `value` into the cell of row 1, column 1 (outside the catchment) of a
// grid of the catchment.
void OutsideCell(const ScratchDir& dir, const std::string& grid, const std::string& value)
{
    const std::string path = "grids/" + grid;
    dir.Write(path, torvi_test::WithCell(dir.Read(path), false, 0, value, 1));
}

struct RunFailureCase
{
    const char* name;
    std::function<void(const ScratchDir&, ControlText&)> prepare;
    int code;
    // in this order; "{folder}" stands for the folder the program ran in
    std::vector<std::string> messages;
    // a folder of the catchment to run the program in (the control file is
    // then "../run.ctl"); "" for the catchment itself
    const char* folder = "";
};
void PrintTo(const RunFailureCase& c, std::ostream* os) { *os << c.name; }

class BadInputFailure : public BadInputRun, public ::testing::WithParamInterface<RunFailureCase>
{
};

TEST_P(BadInputFailure, EndsWithItsCodeAndSaysWhy)
{
    const RunFailureCase& c = GetParam();
    ControlText text = TwoDays(example_);
    c.prepare(dir_, text);
    dir_.Write("run.ctl", text.Text());
    std::string folder = dir_.Path();
    std::vector<std::string> args = {"run.ctl"};
    if (*c.folder)
    {
        folder = dir_.File(c.folder);
        std::filesystem::create_directories(folder);
        args = {"../run.ctl"};
    }
    torvi_test::ExpectEndedWith(RunProgram(TORVI_RICHARDS_EXE, args, folder, Limited()), c.code, c.messages,
                                folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputFailure,
    ::testing::Values(
        // every section of the storage content file is tried, none reaches it
        RunFailureCase{
            "StorageFileThatCannotBeWritten",
            [](const ScratchDir& dir, ControlText&)
            { dir.Write("output/storage.txt_0.partial/not_this_runs", ""); },
            18,
            {"reached end of simulation sucessfully",
             "the storage content file output/storage.txt_0 cannot be written: the section "
             "[unsatzon_model] is not saved (Is a directory; relative names are taken from "
             "the folder {folder}; output/storage.txt_0.partial, the name the state is written under until "
             "the run's states are put in place, is a folder that is not this run's)",
             "the storage content file is not complete, a warm start from it is not possible; "
             "not saved:\noutput/storage.txt_0: section [routing_model] (Is a directory)",
             "output/storage.txt_0: section [unsatzon_model] (Is a directory)",
             "output/storage.txt_0: section [snow_model] (Is a directory)",
             "the states at the end of the run could not be saved whole, so none of them was put in place: "
             "the output folder still holds the earlier states as they were (it holds no storage content "
             "file "
             "output/storage.txt_0)",
             "Program aborted with exit code 18"}},
        // the paths of a control file are taken from the folder the program runs in
        RunFailureCase{"RunFromAnotherFolder",
                       [](const ScratchDir&, ControlText&) {},
                       21,
                       {"error opening grids/zones.asc (No such file or directory; the folder grids does not "
                        "exist; relative names are taken from the folder {folder})"},
                       "elsewhere"},
        RunFailureCase{"OutputFolderMissing",
                       [](const ScratchDir& dir, ControlText&)
                       { std::filesystem::remove_all(dir.File("output")); },
                       26,
                       {"error creating output/",
                        "(No such file or directory; the folder output does not exist; relative names are "
                        "taken from the folder {folder})"}},
        RunFailureCase{"OutputFolderIsAFile",
                       [](const ScratchDir& dir, ControlText&)
                       {
                           std::filesystem::remove_all(dir.File("output"));
                           dir.Write("output", "");
                       },
                       26,
                       {"error creating output/",
                        "(Not a directory; relative names are taken from the folder "
                        "{folder})"}},
        RunFailureCase{"StartAfterTheEnd",
                       [](const ScratchDir&, ControlText& text)
                       { text.Replace("1          starting day\n", "10         starting day\n"); },
                       17,
                       {"error in control file, [model_time]: the start 10.1.2020 24 h is after the end "
                        "2.1.2020 24 h"}},
        // a value outside the catchment is read and written out like any other
        RunFailureCase{"LanduseNotANumberOutsideTheCatchment",
                       [](const ScratchDir& dir, ControlText&) { OutsideCell(dir, "landuse.asc", "nan"); },
                       22,
                       {"error reading grid grids/landuse.asc: the cell in row 1, column 1 holds nan, not a "
                        "finite number"}},
        // (-inf lies below the nodata value: a missing cell, no error)
        RunFailureCase{"SoilInfiniteOutsideTheCatchment",
                       [](const ScratchDir& dir, ControlText&) { OutsideCell(dir, "soil.asc", "inf"); },
                       22,
                       {"error reading grid grids/soil.asc: the cell in row 1, column 1 holds inf, not a "
                        "finite number"}}),
    [](const ::testing::TestParamInfo<RunFailureCase>& info) { return std::string(info.param.name); });

// A station file without line ends (3 MiB) is refused at once.
TEST_F(BadInputRun, StationFileWithoutLineEndsIsRefusedAtOnce)
{
    dir_.Write("meteo/temperature.dat", std::string(std::size_t{3} << 20, 'x'));
    ExpectStopped(Run(TwoDays(example_)), dir_, 19,
                  "read error: a line of more than 1048576 characters (no line end) in file "
                  "meteo/temperature.dat");
}

// ---- an output on a full device and the storage content file ------------------------------------

// An output that fails: the states of a whole step are written, or, without
// them (a failing state of the set, a failure during the set-up), the
// earlier states are left in place as they were; the closing message says
// which.
class FailedOutputRun : public BadInputRun, public ::testing::WithParamInterface<torvi_test::FailedOutputCase>
{
};

TEST_P(FailedOutputRun, LeavesNoEarlierStorageFile)
{
    torvi_test::ExpectStorageAfterFailedOutput(TORVI_RICHARDS_EXE, dir_, TwoDays(example_).Text(),
                                               "output/storage.txt_0", GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedOutputRun,
    ::testing::Values(
        // written with the grids of the step, after routing: the states are whole
        torvi_test::FailedOutputCase{
            "GridAfterTheStep",
            "output/landuse_codes.asc",
            18,
            {"write error output/landuse_codes.asc ! (2) (No space left on device; relative names are taken "
             "from the folder {folder})",
             "the run ends with code 18; the storage content file output/storage.txt_0 was written whole, "
             "with the model states at the end of the step of 1.1.2020, 24 h",
             "Program aborted with exit code 18"},
            true},
        // written by groundwater before routing (in the last step, one of the
        // states of the run's end under its temporary name): none of the
        // states goes in place, the earlier file is kept as it was
        torvi_test::FailedOutputCase{
            "GridInsideTheStep",
            "output/gwst.asc.partial",
            26,
            {"error creating output/gwst.asc for writing in text mode. (Is a directory",
             "the run ends with code 26; the states at its end could not be saved whole (output/gwst.asc), "
             "so "
             "none of them was put in place: the output folder still holds the earlier states as they were "
             "(the storage content file output/storage.txt_0 is an earlier run's)",
             "Program aborted with exit code 26"},
            false},
        // point files: their headers are written at the set-up
        torvi_test::FailedOutputCase{
            "GroundwaterControlPoint",
            "output/gwcontrol.txt",
            62,
            {"error writing file for gw-fluxes (single point) output/gwcontrol.txt\n-> check disk space or "
             "user rights (No space left on device",
             "the run ends with code 62 during its set-up, before its states were those of a whole step, so "
             "none of them was put in place: the output folder still holds the earlier states as they were "
             "(the storage content file output/storage.txt_0 is an earlier run's)"},
            false},
        torvi_test::FailedOutputCase{
            "ReservoirTable",
            "output/reservoir_12.out",
            37,
            {"error writing output/reservoir_12.out for reservoir 1 (No space left on device",
             "the output folder still holds the earlier states as they were"},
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

// ---- Ctrl-C while a file is written --------------------------------------------------------------

// A press while the program writes a grid (it waits for the reader of a FIFO
// that stands in the place of the land-use output grid) is answered with the
// menu right after the write: here with "cancel now".
TEST_F(BadInputRun, CtrlCDuringALongWriteIsAnsweredWithTheMenu)
{
    dir_.Write("run.ctl", TwoDays(example_).Text());
    torvi_test::ExpectCtrlCDuringAWriteAnswered(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path(),
                                                "output/landuse_codes.asc");
}

}  // namespace
