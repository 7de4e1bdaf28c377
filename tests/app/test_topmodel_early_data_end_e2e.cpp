// What torvi-topmodel leaves when its meteorological data end before the
// end of its period: the whole set of its states at the last computed step,
// dated, so that only the step after them continues the chain (see the
// fixture).
#include <gtest/gtest.h>

#include <string>

#include "state_set_fixture.h"
#include "testutil.h"

using torvi_test::ControlText;

namespace
{
class TopmodelEarlyDataEnd : public statesettest::StateSetRun
{
protected:
    TopmodelEarlyDataEnd() : StateSetRun(statesettest::Topmodel()) {}

    ChainText Chain() const
    {
        return [this](int startHour, int startDay, int endDay, bool warm, const std::string& input,
                      const std::string& output)
        {
            ControlText text(statesettest::TopmodelJanuaryDays(example_, startDay, endDay, warm));
            return text.Replace("InitialStateDirectory = grids/", "InitialStateDirectory = " + input + "/")
                .Replace("DefaultOutputDirectory = output/", "DefaultOutputDirectory = " + output + "/")
                .Section("model_time", statesettest::JanuaryTime(startHour, startDay, endDay))
                .Text();
        };
    }
};

class TopmodelEarlyDataEndChain : public TopmodelEarlyDataEnd,
                                  public ::testing::WithParamInterface<statesettest::EarlyEndCase>
{
};

TEST_P(TopmodelEarlyDataEndChain, LeavesTheWholeSetOfStatesAtTheLastStep)
{
    ExpectDataEndingEarlyLeaveTheWholeSet(Chain(), GetParam().twoFolders, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(Chains, TopmodelEarlyDataEndChain,
                         ::testing::ValuesIn(statesettest::EarlyEndCases()), statesettest::EarlyEndCaseName);

TEST_F(TopmodelEarlyDataEnd, StatesOfAFirstStepAreTakenOverOnlyByTheStepAfterThem)
{
    ExpectStatesOfAFirstStepTakenOverOnlyByTheStepAfter(Chain());
}

// The other way a run ends early after a whole step (see the fixture).
TEST_F(TopmodelEarlyDataEnd, InputsFailingToAdvanceLeaveTheWholeSetOfStatesAtTheLastStep)
{
    ExpectInputsFailingToAdvanceLeaveTheWholeSet(Chain());
}
}  // namespace
