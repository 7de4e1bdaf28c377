// Runs of torvi-richards on the example (1 to 2 January) whose soil
// temperatures stop being numbers: a thermal conductivity of the dry soil of
// 1e300 W/(m K) turns the heat solve's temperatures into nan. The soil
// temperature stack of the run's end (tsoil.stk, which a warm start reads)
// is not saved: the run ends with the code of unsaved states, the message
// names the stack and its first such cell, and the states of the run before
// stay in the output folder as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "kernel/stateset.h"
#include "state_set_fixture.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunResult;

namespace
{
namespace fs = std::filesystem;

// The states of the example's run's end that the tests compare.
const char* const kRichardsEndStates[] = {"storage.txt_0", "tsoil.stk", "swes.stk",
                                          "swel.stk",      "gwst.asc",  "gwhead1.asc",
                                          "gwhead2.asc",   "istor.asc", "snowstorage_solid.asc"};

class NonFiniteStateGrids : public statesettest::StateSetRun
{
protected:
    NonFiniteStateGrids() : StateSetRun(statesettest::Richards()) {}

    ControlText TwoDays() const
    {
        ControlText text(example_);
        text.Section("model_time", apptest::ModelTime(1, 1, 2, 1));
        return text;
    }
};

TEST_F(NonFiniteStateGrids, SoilTemperaturesOfNanAreNotSavedAndTheEarlierStatesStay)
{
    const RunResult sound = Run(TwoDays().Text());
    ASSERT_EQ(sound.exitStatus, 0) << sound.out;
    const std::map<std::string, std::string> earlier = Files("output");
    for (const char* name : kRichardsEndStates)
    {
        ASSERT_EQ(earlier.count(name), 1u) << name;
        EXPECT_EQ(earlier.at(name).find("nan"), std::string::npos) << name;
    }

    const RunResult r =
        Run(TwoDays().Replace("0.58         dTModLamDrySoil", "1e300        dTModLamDrySoil").Text());
    torvi_test::ExpectEndedWith(
        r, 18,
        {"the state stack output/tsoil.stk of unsatzon_model holds ", "nan in the cell in row ", ", level ",
         ", not a finite number: it is not saved, and none of the states of the run's "
         "end is put in place",
         "the states at the end of the run could not be saved whole (output/tsoil.stk), "
         "so none of them was put in place: the output folder still holds the earlier "
         "states as they were",
         "Program aborted with exit code 18"},
        dir_.Path());
    const std::map<std::string, std::string> after = Files("output");
    for (const char* name : kRichardsEndStates)
        EXPECT_TRUE(after.at(name) == earlier.at(name)) << name << " was changed";
    for (const auto& [name, text] : after)
        EXPECT_EQ(name.find(stateset::kTemporarySuffix), std::string::npos) << name;
    EXPECT_FALSE(fs::exists(dir_.File(std::string("output/") + stateset::kCommitRecordName)));
}
}  // namespace
