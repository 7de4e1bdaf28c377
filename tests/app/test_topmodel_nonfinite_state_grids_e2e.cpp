// Runs of torvi-topmodel on the example (1 to 2 January) with grids written
// in single precision, and the largest transmissivity scaling the set-up
// takes on a valley whose topographic index is everywhere the lowest it
// takes: the baseflow at zero deficit, e^100 times that of an index of 0,
// drives the saturation deficits (sd.asc, ssp.asc, states the run puts in
// place at its end) beyond the largest float, which their files would hold
// as infinities. They are not saved: the run ends with the code of unsaved
// states, the message names the grids and their first such cell, and the
// states of the run before stay in the output folder as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/stateset.h"
#include "state_set_fixture.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunResult;

namespace
{
namespace fs = std::filesystem;

// The states of the example's run's end that the test compares.
const char* const kTopmodelEndStates[] = {"storage.txt", "peak.asc",  "sd.asc",
                                          "suz.asc",     "sif.asc",   "sbia.asc",
                                          "ssp.asc",     "istor.asc", "snowstorage_solid.asc"};

class TopmodelNonFiniteStateGrids : public statesettest::StateSetRun
{
protected:
    TopmodelNonFiniteStateGrids() : StateSetRun(statesettest::Topmodel()) {}

    ControlText TwoDaysInFloats() const
    {
        ControlText text = statesettest::TopmodelJanuaryDays(example_, 1, 2, false);
        text.Replace("WriteAsciiGrids = 1", "WriteAsciiGrids = 0");
        return text;
    }
};

TEST_F(TopmodelNonFiniteStateGrids, AStateBeyondTheLargestFloatIsNotSavedAndTheEarlierStatesStay)
{
    const RunResult sound = Run(TwoDaysInFloats().Text());
    ASSERT_EQ(sound.exitStatus, 0) << sound.out;
    const std::map<std::string, std::string> earlier = Files("output");
    for (const char* name : kTopmodelEndStates) ASSERT_EQ(earlier.count(name), 1u) << name;

    // every cell of the catchment at the lowest topographic index
    const std::vector<std::string> lines = torvi_test::SplitLines(dir_.Read("grids/topo_index.asc"));
    std::string lowest;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        std::string line = lines[i];
        if (i >= 6)
        {
            std::istringstream in(line);
            line.clear();
            for (std::string v; in >> v;) line += (line.empty() ? "" : "\t") + (v == "-9999" ? v : "-100");
        }
        lowest += line + "\n";
    }
    dir_.Write("grids/topo_index.asc", lowest);
    const RunResult r =
        Run(TwoDaysInFloats().Replace("1.5e-6 1.5e-6      Tkorr", "1000   1000        Tkorr").Text());
    torvi_test::ExpectEndedWith(
        r, 18,
        {"the state grid output/ssp.asc of soil_model holds -2.597010076814533e+55 in the cell in row 1, "
         "column 12",
         ", beyond the largest value of a file of single precision: it is not saved",
         "the state grid output/sd.asc of soil_model holds 9.972518694967808e+56 in the cell in row 1, "
         "column 12",
         "the states at the end of the run could not be saved whole (output/ssp.asc, output/sd.asc), "
         "so none of them was put in place",
         "Program aborted with exit code 18"},
        dir_.Path());
    const std::map<std::string, std::string> after = Files("output");
    for (const char* name : kTopmodelEndStates)
        EXPECT_TRUE(after.at(name) == earlier.at(name)) << name << " was changed";
    for (const auto& [name, text] : after)
        EXPECT_EQ(name.find(stateset::kTemporarySuffix), std::string::npos) << name;
    EXPECT_FALSE(fs::exists(dir_.File(std::string("output/") + stateset::kCommitRecordName)));
}
}  // namespace
