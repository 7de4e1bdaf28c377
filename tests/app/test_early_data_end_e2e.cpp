// What torvi-richards leaves when its meteorological data end before the
// end of its period (the whole set of its states at the last computed step,
// dated, so that only the step after them continues the chain; see the
// fixture), and what it says when its states cannot be flushed to the disk
// on their way into place.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "state_set_fixture.h"
#include "testutil.h"

using torvi_test::RunOptions;
using torvi_test::RunResult;

namespace
{
class RichardsEarlyDataEnd : public statesettest::StateSetRun
{
protected:
    RichardsEarlyDataEnd() : StateSetRun(statesettest::Richards()) {}

    // The chain's control texts (see the fixture).
    ChainText Chain() const { return RichardsChain(); }
};

class RichardsEarlyDataEndChain : public RichardsEarlyDataEnd,
                                  public ::testing::WithParamInterface<statesettest::EarlyEndCase>
{
};

TEST_P(RichardsEarlyDataEndChain, LeavesTheWholeSetOfStatesAtTheLastStep)
{
    ExpectDataEndingEarlyLeaveTheWholeSet(Chain(), GetParam().twoFolders, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(Chains, RichardsEarlyDataEndChain,
                         ::testing::ValuesIn(statesettest::EarlyEndCases()), statesettest::EarlyEndCaseName);

TEST_F(RichardsEarlyDataEnd, StatesOfAFirstStepAreTakenOverOnlyByTheStepAfterThem)
{
    ExpectStatesOfAFirstStepTakenOverOnlyByTheStepAfter(Chain());
}

// The other way a run ends early after a whole step (see the fixture).
TEST_F(RichardsEarlyDataEnd, InputsFailingToAdvanceLeaveTheWholeSetOfStatesAtTheLastStep)
{
    ExpectInputsFailingToAdvanceLeaveTheWholeSet(Chain());
}

// A flush that fails on the way of the states into place (the option
// -failflush:k fails the k-th flush of a folder or of the record): the
// message says which flush failed and what the folder holds now, and names
// the folder as the control file does. Before, a folder that could not be
// flushed before the record was written "could not be put in place", the
// record's own flush failing gave the reason of a missing earlier record, and
// the folder flushed after the moves was named "grids/.".
struct FlushCase
{
    const char* name;
    int flush;
    const char* message;
};

class RichardsFailedFlush : public RichardsEarlyDataEnd, public ::testing::WithParamInterface<FlushCase>
{
};

TEST_P(RichardsFailedFlush, SaysWhatFailedAndWhatTheFolderHolds)
{
    const RunResult r = RunWithOptions(Chain()(24, 1, 1, false, "grids", "grids"),
                                       {"-failflush:" + std::to_string(GetParam().flush)}, RunOptions());
    torvi_test::ExpectEndedWith(r, 18, {GetParam().message}, dir_.Path());
    EXPECT_EQ(r.out.find("folder grids/. "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("could not be put in place"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Flushes, RichardsFailedFlush,
    ::testing::Values(
        FlushCase{"FolderBeforeTheRecord", 1,
                  "the states at the end of the run could not be saved whole (the folder grids/ could not be "
                  "flushed to the disk before the record of their move was written (Input/output error"},
        FlushCase{"TheRecord", 3,
                  "(the record of their move, grids/state_set.commit, could not be written to the disk "
                  "(Input/output error"},
        FlushCase{"FolderAfterTheMoves", 6,
                  "the states at the end of the run were all put in place, but their folder grids/ could not "
                  "be flushed to the disk (Input/output error"}),
    [](const ::testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

// Nothing was put in place: the folder holds what it held, and says so.
TEST_F(RichardsEarlyDataEnd, AFolderNotFlushedBeforeTheRecordLeavesTheEarlierStates)
{
    ASSERT_EQ(Run(Chain()(24, 1, 1, false, "grids", "grids")).exitStatus, 0);
    const std::map<std::string, std::string> earlier = Files("grids");
    const RunResult r =
        RunWithOptions(Chain()(24, 2, 2, true, "grids", "grids"), {"-failflush:1"}, RunOptions());
    torvi_test::ExpectEndedWith(
        r, 18,
        {"could not be flushed to the disk before the record of their move was written "
         "(Input/output error",
         "so none of them was put in place: the output folder still holds the earlier "
         "states as they were (the storage content file grids/storage.txt_0 is the "
         "one this run started from)"},
        dir_.Path());
    for (const char* name : {"storage.txt_0", "theta.stk", "hh.stk", "gwlevel.asc"})
        EXPECT_TRUE(Files("grids").at(name) == earlier.at(name)) << name;
}
}  // namespace
