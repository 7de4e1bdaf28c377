// The data flow of a step: the kinds of the label catalogue, the modules'
// reads and registrations taken from a binding journal, and the check of a
// step order against them (a flux read before its module runs is a fault;
// inputs, states and the forcing of the step are not).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/dataflow.h"
#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel_test_util.h"

namespace
{
// The rows cover the ways a label gets its kind: by its plain name, by a name with a layer number
// behind it ("gw_head_1", "landuse1"), and by a name with a tracer in it. A label that fits none
// of these comes out as a flux, as "a_grid_nobody_named" shows, so a state or input left out of
// the catalogue would be checked like a flux.
TEST(LabelKinds, FollowTheCatalogueWithNumberedAndTracerLabels)
{
    struct Case
    {
        const char* name;
        label::Kind kind;
    };
    const Case cases[] = {
        {"theta", label::Kind::kState},
        {"snowstorage_solid", label::Kind::kState},
        {"SnowWaterEquivalentSolid", label::Kind::kState},  // the layered snow pack
        {"ETR2ETP", label::Kind::kState},                   // the irrigation demand of the next step
        {"interception_storage1", label::Kind::kState},     // numbered by land-use layer
        {"gw_head_1", label::Kind::kState},                 // numbered by aquifer layer
        {"gw_head_old_old_2", label::Kind::kState},
        {"aquifer_upper_limit2", label::Kind::kState},
        {"concstor_tracer_1_snow_model", label::Kind::kState},
        {"landuse1", label::Kind::kInput},
        {"root_depth2", label::Kind::kInput},
        {"gw_k_x_2", label::Kind::kInput},
        {"ScalingGrid_precipitation", label::Kind::kInput},
        {"SBLOW_grid", label::Kind::kInput},
        {"precipitation", label::Kind::kInput},
        {"throughfall0", label::Kind::kFlux},
        {"pot_transpiration1", label::Kind::kFlux},
        {"snowcover_outflow", label::Kind::kFlux},
        {"gw_flow_x_1", label::Kind::kFlux},
        {"concflux_tracer_1_snow_model", label::Kind::kFlux},
        {"cloudiness", label::Kind::kFlux},  // derived every step by evapotranspiration
        {"thetaX", label::Kind::kFlux},      // not a numbered form of "theta"
        {"a_grid_nobody_named", label::Kind::kFlux},
        // arrays handed between modules at set-up
        {"subbasin_runoff", label::Kind::kFlux},
        {"surface_routing_runoff", label::Kind::kFlux},
        {"irrigation_withdrawals", label::Kind::kFlux},
        {"recession_constants", label::Kind::kInput},
        {"routing_targets", label::Kind::kInput},
        {"river_records", label::Kind::kState},
        {"irrigation_supply", label::Kind::kState},
        {"channel_water_given", label::Kind::kState},
    };
    // The kinds are compared as their names, so a failure prints words instead of enum values. The
    // std::string on one side makes this a comparison of characters, not of pointers.
    for (const Case& c : cases)
        EXPECT_EQ(label::KindName(label::KindOf(c.name)), std::string(label::KindName(c.kind))) << c.name;
}

// The braces fill BindingRecord in the order of its members, so a member added or moved there has
// to be followed here and in LookUp. The index is what later ties a look-up to the registration of
// the same grid.
BindingRecord Registration(const char* module, const char* name, int index)
{
    return BindingRecord{module, name, index, false, 0, true, "", false};
}
// Differs from Registration in two flags only. Index 0 stands for a grid that was not found;
// another index may or may not have a registration in the same journal.
BindingRecord LookUp(const char* module, const char* name, int index)
{
    return BindingRecord{module, name, index, true, 0, false, "", false};
}

// DataFlowOf joins a look-up to its registration by the index and not by the label. "landuse1"
// with index 4 finds the entry that "defaults" registered as "landuse": the read keeps the label
// the reader asked for and takes "defaults" as its producer.
TEST(DataFlowLists, ReadsAndRegistrationsComeFromTheJournal)
{
    const std::vector<BindingRecord> journal = {
        Registration("defaults", "landuse", 4),
        Registration("snow_model", "snowcover_outflow", 10),
        LookUp("snow_model", "snowcover_outflow", 10),  // its own grid: no read
        LookUp("interception_model", "landuse1", 4),    // the entry's label differs: the producer counts
        LookUp("interception_model", "snowcover_outflow", 10),
        LookUp("interception_model", "snowcover_outflow", 10),  // once
        LookUp("interception_model", "lake_codes", 0),          // not found: no read
        LookUp("interception_model", "river_links", 7),         // registered outside the journal
    };
    const std::map<std::string, ModuleDataFlow> flows = DataFlowOf(journal);
    // Has to hold before the at() below, which throws for a module without an entry.
    ASSERT_EQ(flows.count("interception_model"), 1u);
    const ModuleDataFlow& interception = flows.at("interception_model");
    // Five look-ups leave three reads: the repeated "snowcover_outflow" counts once and
    // "lake_codes" with index 0 drops out. The reads keep the order of the journal, which the
    // indexes below rely on.
    ASSERT_EQ(interception.reads.size(), 3u);
    EXPECT_EQ(interception.reads[0].label, "landuse1");
    EXPECT_EQ(interception.reads[0].producer, "defaults");
    EXPECT_EQ(interception.reads[1].label, "snowcover_outflow");
    EXPECT_EQ(interception.reads[1].producer, "snow_model");
    // No registration in the journal has index 7, so the read of "river_links" is kept with an
    // empty producer instead of being dropped.
    EXPECT_EQ(interception.reads[2].producer, "");
    EXPECT_TRUE(flows.at("snow_model").reads.empty());
    EXPECT_EQ(flows.at("snow_model").registers, std::vector<std::string>{"snowcover_outflow"});
}

// The first object hands its array to the second, and the record is filed under the receiver.
// Without the last argument the receiver reads the array of the handing module; with true it
// writes into it, which gives a note in notes.writes and no read.
TEST(DataFlowLists, HandOversAreReadsOfTheHandingModuleOrWritesOfTheReceiver)
{
    // The objects only lend their moduleName to the records, so a null first argument and a bare
    // control file set-up are enough here.
    modelobject soil(nullptr, ControlFileSetup("control.txt"));
    soil.moduleName = "unsatzon_model";
    modelobject routing(nullptr, ControlFileSetup("control.txt"));
    routing.moduleName = "routing_model";
    modelobject snow(nullptr, ControlFileSetup("control.txt"));
    snow.moduleName = "snow_model";
    std::vector<BindingRecord> journal;
    SetBindingJournal(&journal);
    NoteHandOver(soil, routing, label::kSubbasinRunoff);
    NoteHandOver(soil, routing, label::kSubbasinRunoff);  // once
    NoteHandOver(soil, routing, label::kRiverRecords, true);
    NoteHandOver(soil, snow, label::kSubbasinRunoff, true);
    NoteHandOver(soil, soil, label::kSubbasinRunoff);  // its own array: nothing
    // The journal is a plain pointer to a local vector. It is taken away before the vector ends,
    // or notes of later tests would be written into a dead object.
    SetBindingJournal(nullptr);
    NoteHandOver(soil, snow, label::kRecessionConstants);  // no journal: not recorded
    // All five notes made while the journal was set are in it, the repeated one and the soil
    // model's hand-over to itself included. It is DataFlowOf that leaves these two out of the
    // lists.
    ASSERT_EQ(journal.size(), 5u);
    EXPECT_EQ(journal[0].module, "routing_model");
    EXPECT_EQ(journal[0].handedBy, "unsatzon_model");
    EXPECT_FALSE(journal[0].required);  // no look-up of the grid store

    // Not const, because the notes of snow_model are extended further down.
    std::map<std::string, ModuleDataFlow> flows = DataFlowOf(journal);
    const ModuleDataFlow& r = flows.at("routing_model");
    ASSERT_EQ(r.reads.size(), 1u);
    EXPECT_EQ(r.reads[0].label, "subbasin_runoff");
    EXPECT_EQ(r.reads[0].producer, "unsatzon_model");
    EXPECT_EQ(r.notes.writes, std::vector<std::string>{"river_records"});
    EXPECT_TRUE(flows.at("snow_model").reads.empty());
    EXPECT_EQ(flows.at("snow_model").notes.writes, std::vector<std::string>{"subbasin_runoff"});
    EXPECT_TRUE(flows.at("unsatzon_model").reads.empty());

    // the module's own notes are added to those of its hand-overs
    MergeNotes(flows["snow_model"].notes, DataFlowNotes{{"subbasin_runoff", "glacier_melt"}, {"theta"}});
    // "subbasin_runoff" was there from the hand-over and is not added a second time;
    // "glacier_melt" goes behind it.
    EXPECT_EQ(flows.at("snow_model").notes.writes,
              (std::vector<std::string>{"subbasin_runoff", "glacier_melt"}));
    EXPECT_EQ(flows.at("snow_model").notes.laterStageReads, std::vector<std::string>{"theta"});

    // a hand-over from a module that runs later is a fault; one that runs earlier is not
    const std::set<std::string> forcing;
    EXPECT_TRUE(CheckDataFlow(flows, {"snow_model", "unsatzon_model", "routing_model"}, forcing).empty());
    const std::vector<DataFlowFault> faults =
        CheckDataFlow(flows, {"routing_model", "unsatzon_model"}, forcing);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].reader, "routing_model");
    EXPECT_EQ(faults[0].label, "subbasin_runoff");
    // producerRuns separates a producer that comes later in the order from one that is not in the
    // order at all. Here unsatzon_model is in the order, only behind its reader.
    EXPECT_TRUE(faults[0].producerRuns);
    // snow, which writes into the runoff before routing, serves it
    EXPECT_TRUE(CheckDataFlow(flows, {"snow_model", "routing_model", "unsatzon_model"}, forcing).empty());
}

// A small chain: evapotranspiration registers the transpiration, snow its
// outflow, the soil model its water content and the irrigation amounts;
// interception reads the snow outflow, the soil model the throughfall and
// the transpiration, snow the soil's water content, irrigation writes the
// amounts, evapotranspiration reads the interception evaporation in its
// later stage.
class DataFlowCheck : public ::testing::Test
{
protected:
    // The look-ups repeat the indexes 1 to 7 of the registrations, and that pairing gives each
    // read its producer. A changed index on one side would silently turn the read into one without
    // a producer.
    DataFlowCheck()
    {
        flows_ = DataFlowOf({
            Registration("temperature", "temperature", 1),
            Registration("evapotranspiration", "pot_transpiration1", 2),
            Registration("snow_model", "snowcover_outflow", 3),
            Registration("interception_model", "throughfall0", 4),
            Registration("interception_model", "interception_evaporation0", 5),
            Registration("unsatzon_model", "theta", 6),
            Registration("unsatzon_model", "irrigation_amounts", 7),
            LookUp("evapotranspiration", "temperature", 1),
            LookUp("evapotranspiration", "interception_evaporation0", 5),
            LookUp("snow_model", "temperature", 1),
            LookUp("snow_model", "theta", 6),
            LookUp("interception_model", "snowcover_outflow", 3),
            LookUp("unsatzon_model", "throughfall0", 4),
            LookUp("unsatzon_model", "pot_transpiration1", 2),
            LookUp("irrigation", "irrigation_amounts", 7),
        });
        // The look-ups above tell neither that a grid is read in a later stage nor that it is
        // written, so both notes are set after DataFlowOf has built the lists. Without them the
        // plain order of the programs would show faults.
        flows_["evapotranspiration"].notes.laterStageReads = {"interception_evaporation0"};
        flows_["irrigation"].notes.writes = {"irrigation_amounts"};
    }

    // Turns each fault into one line of text, so that expected faults can be written as short
    // lists. The order in which CheckDataFlow reports them is kept and is therefore part of what
    // the tests fix.
    std::vector<std::string> Faults(const std::vector<std::string>& order) const
    {
        std::vector<std::string> faults;
        for (const DataFlowFault& f : CheckDataFlow(flows_, order, forcing_))
            faults.push_back(f.reader + " <- " + f.label + " of " + f.producer +
                             (f.producerRuns ? " (later)" : " (not in the step)"));
        return faults;
    }

    std::map<std::string, ModuleDataFlow> flows_;
    // The module "temperature" is in none of the orders below. Naming its grid as forcing of the
    // step keeps the reads of evapotranspiration and snow_model free of faults.
    std::set<std::string> forcing_ = {"temperature"};
};

// evapotranspiration may stand twice in an order. Its later-stage read is judged at the last run,
// its other reads at the first, and a fault is listed once however often the module runs.
// snow_model reads "theta" of the later unsatzon_model in several rows without a fault, since a
// state holds the value of the step before.
TEST_F(DataFlowCheck, OrdersAndTheirFaults)
{
    using V = std::vector<std::string>;
    struct Case
    {
        const char* what;
        V order;
        V faults;
    };
    const Case cases[] = {
        {"the order of the programs",
         {"evapotranspiration", "irrigation", "snow_model", "interception_model", "unsatzon_model",
          "evapotranspiration"},
         {}},
        {"interception before snow",
         {"evapotranspiration", "irrigation", "interception_model", "snow_model", "unsatzon_model",
          "evapotranspiration"},
         {"interception_model <- snowcover_outflow of snow_model (later)"}},
        {"the soil model before evapotranspiration",
         {"unsatzon_model", "irrigation", "snow_model", "interception_model", "evapotranspiration"},
         {"unsatzon_model <- throughfall0 of interception_model (later)",
          "unsatzon_model <- pot_transpiration1 of evapotranspiration (later)"}},
        {"evapotranspiration only before interception: its later-stage read comes too early",
         {"evapotranspiration", "snow_model", "interception_model", "unsatzon_model"},
         {"evapotranspiration <- interception_evaporation0 of interception_model (later)"}},
        {"interception left out of the step",
         {"evapotranspiration", "snow_model", "unsatzon_model", "evapotranspiration"},
         {"evapotranspiration <- interception_evaporation0 of interception_model (not in the step)",
          "unsatzon_model <- throughfall0 of interception_model (not in the step)"}},
    };
    // The whole lists are compared, so an additional fault fails a row just as a missing one does.
    for (const Case& c : cases) EXPECT_EQ(Faults(c.order), c.faults) << c.what;
}

TEST_F(DataFlowCheck, AModuleThatWritesAFluxServesTheModulesAfterIt)
{
    // irrigation runs before the soil model, whose amounts it writes: without its note that is a read
    const std::vector<std::string> program = {"evapotranspiration", "irrigation",     "snow_model",
                                              "interception_model", "unsatzon_model", "evapotranspiration"};
    // Without the note the look-up with index 7 counts as an ordinary read of a grid of
    // unsatzon_model, which runs after irrigation in this order.
    flows_["irrigation"].notes.writes.clear();
    EXPECT_EQ(Faults(program),
              std::vector<std::string>{"irrigation <- irrigation_amounts of unsatzon_model (later)"});
    flows_["irrigation"].notes.writes = {"irrigation_amounts"};
    EXPECT_TRUE(Faults(program).empty());
    // a module after irrigation and before the soil model reads the amounts irrigation writes
    flows_["evapotranspiration"].reads.push_back(GridRead{"irrigation_amounts", "unsatzon_model"});
    // The first run of evapotranspiration comes after irrigation, so the amounts are already
    // written although unsatzon_model, which registered them, is still to run.
    EXPECT_TRUE(Faults({"irrigation", "snow_model", "interception_model", "evapotranspiration",
                        "unsatzon_model", "evapotranspiration"})
                    .empty());
    // Now the first run comes before irrigation. The second run would find the amounts, but this
    // is no later-stage read, so the first run decides. The fault names the registering module,
    // not the one that writes.
    EXPECT_EQ(Faults({"evapotranspiration", "snow_model", "interception_model", "irrigation",
                      "unsatzon_model", "evapotranspiration"}),
              std::vector<std::string>{"evapotranspiration <- irrigation_amounts of unsatzon_model (later)"});
}

// Takes log_, screen_ and dir_ from the base class: the messages of log_ can be read back from
// screen_ and from diag.xml in dir_.
class DataFlowMessage : public kerneltest::LoggedScratchTest
{
};

TEST_F(DataFlowMessage, NamesEveryFaultAndTheOrderAtFatalLevelAndStopsWith1062)
{
    const std::vector<std::string> order = {"unsatzon_model", "snow_model", "interception_model"};
    StopOnDataFlowFaults(*log_, {}, order);  // no fault: nothing
    EXPECT_EQ(screen_.str(), "");
    // The last member selects the wording: true gives "runs after it in the step", false "does not
    // run in the step". The faults are made by hand and are not derived from the order above.
    const std::vector<DataFlowFault> faults = {
        DataFlowFault{"unsatzon_model", "throughfall0", "interception_model", label::Kind::kFlux, true},
        DataFlowFault{"unsatzon_model", "pot_transpiration1", "evapotranspiration", label::Kind::kFlux,
                      false}};
    // The exception is caught inside CodeOf, so the test goes on and can read what was logged
    // before the throw.
    EXPECT_EQ(kerneltest::CodeOf([&] { StopOnDataFlowFaults(*log_, faults, order); }), 1062);
    const std::string text = screen_.str();
    EXPECT_NE(
        text.find("unsatzon_model reads \"throughfall0\" (flux) of interception_model, which runs after "
                  "it in the step\n"),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find("unsatzon_model reads \"pot_transpiration1\" (flux) of evapotranspiration, which does "
                  "not run in the step\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("step order: unsatzon_model, snow_model, interception_model"), std::string::npos)
        << text;
    log_->Close();
    // Level 0 is the level of FATAL messages. The line is searched up to the start of its
    // description, which ties the level to this very message.
    EXPECT_NE(
        torvi_test::ReadTextFile(dir_ + "diag.xml").find("<line level=\"0\" description= \"the order of"),
        std::string::npos);
}

TEST(BindingJournalScopeTest, RecordsItsStretchAndHandsItToTheJournalOutside)
{
    modelobject obj(nullptr, ControlFileSetup("control.txt"));
    obj.moduleName = "snow_model";
    std::vector<BindingRecord> outer;
    SetBindingJournal(&outer);
    NoteGridLookUp(obj, "theta", 3, true);
    {
        // From here the notes go to the list of the scope. At the end of the block its two records
        // are appended to the outer journal behind the one already there, which gives the three
        // entries in the order of their notes.
        BindingJournalScope scope;
        NoteGridLookUp(obj, "temperature", 1, true);
        NoteGridRegistration(obj, "snowcover_outflow", 4);
        ASSERT_EQ(scope.Records().size(), 2u);
        EXPECT_EQ(scope.Records()[1].label, "snowcover_outflow");
        EXPECT_EQ(outer.size(), 1u);  // not yet
    }
    // The end of the scope also puts the former journal back, so later notes reach the outer list
    // again.
    EXPECT_EQ(CurrentBindingJournal(), &outer);
    SetBindingJournal(nullptr);
    ASSERT_EQ(outer.size(), 3u);
    EXPECT_EQ(outer[1].label, "temperature");
    EXPECT_TRUE(outer[2].registration);
    {
        BindingJournalScope alone;  // no journal outside: nothing is handed on
        NoteGridLookUp(obj, "theta", 3, true);
        EXPECT_EQ(alone.Records().size(), 1u);
    }
    // With no journal outside, the end of the scope has to leave none set; a pointer to its own
    // records would outlive them.
    EXPECT_EQ(CurrentBindingJournal(), nullptr);
}
}  // namespace
