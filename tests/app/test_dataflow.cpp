// The data-flow check of the set-up in torvi-richards' driver: the step
// order of the program serves every module's reads in the example, its lake
// variant (surface routing, silting-up, groundwater by over-relaxation) and
// with interception before snow; a test driver that puts a module before the
// module whose flux it reads stops the set-up with code 1062 and names the
// read.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/modapuzr.h"
#include "dataflow_fixture.h"
#include "kernel/dataflow.h"

namespace
{
using dataflow_test::ExampleControl;
using dataflow_test::ProducerRead;
using dataflow_test::SetUpExample;
using dataflow_test::SwapFirstPlaces;

TEST(DataFlowRichards, TheProgramsStepOrderServesTheExamples)
{
    const std::string example = ExampleControl("example.ctl", "output/");
    const std::string interceptionFirst =
        torvi_test::ControlText(example)
            .Replace("1          method: 1/2 after snow", "11         method: 1/2 after snow")
            .Text();
    ASSERT_NE(interceptionFirst, example);
    struct Case
    {
        const char* what;
        std::string control;
        const char* soilWater;  // the water the soil model reads, and its module
        const char* soilWaterFrom;
        const char* routedRunoff;  // the runoff handed to routing, and the module that hands it
        const char* routedRunoffFrom;
    };
    const Case cases[] = {
        {"the example", example, "throughfall0", "interception_model", "subbasin_runoff", "unsatzon_model"},
        {"the lake variant", ExampleControl("example_lake.ctl", "output_lake/"), "throughfall0",
         "interception_model", "surface_routing_runoff", "SurfaceRoutingModel"},
        {"interception before snow", interceptionFirst, "snowcover_outflow", "snow_model", "subbasin_runoff",
         "unsatzon_model"},
    };
    for (const Case& c : cases)
    {
        const dataflow_test::SetUpResult r = SetUpExample<ModellApplication>(c.control, "torvi-richards");
        EXPECT_EQ(r.code, 0) << c.what << "\n" << r.screen;
        // the reads the order must serve are there at the set-up (the soil model's water input and
        // evapotranspiration's interception evaporation were bound at their first use before)
        const std::map<std::string, ModuleDataFlow> flows = DataFlowOf(r.journal);
        EXPECT_EQ(ProducerRead(flows, "unsatzon_model", c.soilWater), c.soilWaterFrom) << c.what;
        EXPECT_EQ(ProducerRead(flows, "unsatzon_model", "pot_transpiration0"), "evapotranspiration")
            << c.what;
        EXPECT_EQ(ProducerRead(flows, "evapotranspiration", "interception_evaporation0"),
                  "interception_model")
            << c.what;
        EXPECT_EQ(ProducerRead(flows, "groundwater_flow", "groundwater_recharge"), "unsatzon_model")
            << c.what;
        // the arrays handed between modules at set-up are checked as well
        EXPECT_EQ(ProducerRead(flows, "routing_model", c.routedRunoff), c.routedRunoffFrom) << c.what;
    }
}

TEST(DataFlowRichards, AModuleBeforeTheModuleWhoseFluxItReadsStopsTheSetUp)
{
    const std::string example = ExampleControl("example.ctl", "output/");
    struct Case
    {
        const char* first;
        const char* second;
        const char* read;  // a read the swapped order no longer serves
    };
    const Case cases[] = {
        {"snow_model", "interception_model",
         "interception_model reads \"snowcover_outflow\" (flux) of snow_model, which runs after it"},
        {"evapotranspiration", "unsatzon_model",
         "unsatzon_model reads \"pot_transpiration0\" (flux) of evapotranspiration, which runs after it"},
        {"unsatzon_model", "groundwater_flow",
         "groundwater_flow reads \"groundwater_recharge\" (flux) of unsatzon_model, which runs after it"},
    };
    for (const Case& c : cases)
    {
        const dataflow_test::SetUpResult r =
            SetUpExample<ModellApplication>(example, "torvi-richards", SwapFirstPlaces(c.first, c.second));
        EXPECT_EQ(r.code, kDataFlowErrorCode) << c.first << " / " << c.second << "\n" << r.screen;
        EXPECT_NE(r.screen.find(c.read), std::string::npos) << r.screen;
        EXPECT_NE(r.screen.find("step order: radiation_correction, "), std::string::npos) << r.screen;
        EXPECT_NE(r.screen.find("exceptions in ModellApplication::init() caught!"), std::string::npos);
    }
}
TEST(DataFlowRichards, AnArrayHandedOverByAModuleThatRunsLaterStopsTheSetUp)
{
    // the lake variant: surface routing hands its runoff to discharge routing
    const std::string lake = ExampleControl("example_lake.ctl", "output_lake/");
    const dataflow_test::SetUpResult r = SetUpExample<ModellApplication>(
        lake, "torvi-richards", SwapFirstPlaces("SurfaceRoutingModel", "routing_model"));
    EXPECT_EQ(r.code, kDataFlowErrorCode) << r.screen;
    EXPECT_NE(r.screen.find("routing_model reads \"surface_routing_runoff\" (flux) of SurfaceRoutingModel, "
                            "which runs after it"),
              std::string::npos)
        << r.screen;
}
}  // namespace
