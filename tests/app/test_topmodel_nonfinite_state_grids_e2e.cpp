// Runs of torvi-topmodel on the example (1 to 2 January) with grids written
// in single precision and an initial drainage storage of 1e39 mm, beyond the
// largest float: the largest direct runoff of the run's end (peak.asc, one of
// the states the run puts in place at its end) would be held as an infinity
// by its file. It is not saved: the run ends with the code of unsaved
// states, the message names the grid and its first such cell, and the
// states of the run before stay in the output folder as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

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

    const RunResult r =
        Run(TwoDaysInFloats().Replace("5      5           SUZini", "1e39   1e39        SUZini").Text());
    torvi_test::ExpectEndedWith(
        r, 18,
        {"the state grid output/peak.asc of soil_model holds 1e+39 in the cell in row ",
         ", beyond the largest value of a file of single precision: it is not saved",
         "the states at the end of the run could not be saved whole (output/peak.asc), "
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
