// The data-flow check of the set-up in torvi-topmodel's driver: the step
// order of the program serves every module's reads in the TOPMODEL example;
// a test driver that puts the soil model before interception, whose
// throughfall it takes, stops the set-up with code 1062 and names the read.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/modappli.h"
#include "dataflow_fixture.h"
#include "kernel/dataflow.h"

namespace
{
using dataflow_test::ExampleControl;
using dataflow_test::SetUpExample;

TEST(DataFlowTopmodel, TheProgramsStepOrderServesTheExampleAndASwapStopsTheSetUp)
{
    const std::string example = ExampleControl("example_topmodel.ctl", "output_topmodel/");
    const dataflow_test::SetUpResult shipped =
        SetUpExample<topmodel::ModellApplication>(example, "torvi-topmodel");
    EXPECT_EQ(shipped.code, 0) << shipped.screen;
    // the soil model's runoff, handed to routing and to snow (which adds its glacier runoff), is checked
    const std::map<std::string, ModuleDataFlow> flows = DataFlowOf(shipped.journal);
    EXPECT_EQ(dataflow_test::ProducerRead(flows, "routing_model", "subbasin_runoff"), "soil_model");
    ASSERT_EQ(flows.count("snow_model"), 1u);
    EXPECT_EQ(flows.at("snow_model").notes.writes, std::vector<std::string>{"subbasin_runoff"});

    const dataflow_test::SetUpResult swapped = SetUpExample<topmodel::ModellApplication>(
        example, "torvi-topmodel", dataflow_test::SwapFirstPlaces("interception_model", "soil_model"));
    EXPECT_EQ(swapped.code, kDataFlowErrorCode) << swapped.screen;
    EXPECT_NE(swapped.screen.find("soil_model reads \"throughfall0\" (flux) of interception_model, which "
                                  "runs after it in the step"),
              std::string::npos)
        << swapped.screen;
}
}  // namespace
