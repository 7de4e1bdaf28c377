// Runs of torvi-richards on the example (1 to 2 January) with a thermal
// conductivity of the dry soil of 1e300 W/(m K), which once turned the heat
// solve's soil temperatures into nan over the whole period and then left the
// run's end without its soil temperature stack (tsoil.stk). The set-up now
// holds the value to its physical range: the run stops before its first
// step, naming section, key, value, range and unit, and the states of the run
// before stay in the output folder as they were. (That a state stack of the
// run's end holding nan is not put in place is shown on the state set itself,
// tests/kernel/test_finitecheck.cpp.)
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

TEST_F(NonFiniteStateGrids, AConductivityThatTurnedSoilTemperaturesToNanStopsTheSetUpAndTheEarlierStatesStay)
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
    torvi_test::ExpectEndedWith(r, 17,
                                {"dTModLamDrySoil: 1e+300 is outside 0.001 .. 100 W/(m K) (heat_transfer)",
                                 "Program aborted with exit code 17"},
                                dir_.Path());
    EXPECT_EQ(r.out.find("the state stack output/tsoil.stk"), std::string::npos) << r.out;
    const std::map<std::string, std::string> after = Files("output");
    for (const char* name : kRichardsEndStates)
        EXPECT_TRUE(after.at(name) == earlier.at(name)) << name << " was changed";
    for (const auto& [name, text] : after)
        EXPECT_EQ(name.find(stateset::kTemporarySuffix), std::string::npos) << name;
    EXPECT_FALSE(fs::exists(dir_.File(std::string("output/") + stateset::kCommitRecordName)));
}
}  // namespace
