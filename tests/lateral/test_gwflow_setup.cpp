// Set-up of the groundwater module: switching off, the control point checks,
// the pond flag line, "[groundwater_tuning]", the lake check, the registered
// layer grids with their initial heads, and the transmissivity pass of a
// sub-step.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>

#include "gwflow_fixture.h"

using gwflow_test::FlowSection;
using gwflow_test::GroundwaterTest;

namespace
{
// Two ways lead to an inactive module, flow control 0 and spin-up mode. Both return success, leave
// the grid store as it was and turn the later calls into no-ops.
TEST_F(GroundwaterTest, SwitchedOffOrInSpinUpRegistersNothing)
{
    AddInputs();
    // Counted after AddInputs, so that the inputs are part of the baseline and a difference can
    // come from the module alone.
    const int before = StoreEntriesInUse();
    FlowSection off;
    off.flowControl = 0;
    ASSERT_EQ(Make(off), 0);
    EXPECT_EQ(module_->IsActive(), 0);
    EXPECT_EQ(StoreEntriesInUse(), before);

    setup_.spinUpMode = 1;
    ASSERT_EQ(Make(FlowSection{}), 0);
    EXPECT_EQ(module_->IsActive(), 0);
    EXPECT_EQ(StoreEntriesInUse(), before);
    // No BeginStep comes before this call: an inactive module needs no date and has no layer grids
    // to work on.
    module_->RunStep(StepDate{1, 1, 1, 2005});  // returns at once
    module_->FlushStatistics();
    module_->Release();
}

// Make turns the defaults of FlowSection into a control file, and the state must hold the same
// values after parsing. The per-layer file names are indexed from 1, so files[2] belongs to the
// second layer.
TEST_F(GroundwaterTest, ReadsTheSectionValues)
{
    AddInputs();
    ASSERT_EQ(Make(FlowSection{}), 0) << Screen();
    EXPECT_TRUE(Logged("file gwflow, compiled at ")) << Screen();
    const gw::GwflowState& s = State();
    EXPECT_EQ(s.method, 1);
    EXPECT_EQ(s.maxIterations, 50);
    EXPECT_DOUBLE_EQ(s.maxError, 0.001);
    EXPECT_DOUBLE_EQ(s.alpha, 1.0);
    EXPECT_DOUBLE_EQ(s.sorParameter, 1.5);
    EXPECT_EQ(s.adaptiveRelaxation, 0);
    EXPECT_EQ(s.layers, 2);
    EXPECT_EQ(s.files[2].heads, "heads2.asc");
    EXPECT_EQ(s.files[2].flowY, "flowy2.asc");
    EXPECT_EQ(s.files[2].balance, "balance2.asc");
    // There is no tuning section in this control file, so 1 is the default of the scaling.
    EXPECT_DOUBLE_EQ(s.frozenDepthScaling, 1.0);
}

// One control point line with the code that Make must return. Code 0 means accepted; an empty
// message means that no text is checked.
struct ControlPointCase
{
    std::string point;
    int code;
    std::string message;
};

TEST_F(GroundwaterTest, ControlPointChecks)
{
    AddInputs();
    // The grid has 4 rows and 5 columns. A bad row ends with code 8 and a bad column with 9; a
    // pair with a single zero also gives 9, and a number with a fraction stops earlier with the
    // parser's code 17.
    const std::vector<ControlPointCase> cases = {
        {"-1 5", 8,
         "FATAL: in modul groundwater_flow:\nrow index (-1) for output-cell must be between 1 and 4 "
         "(Input as row col) or 0 0 [end-entry]"},
        {"5 1", 8, "row index (5) for output-cell must be between 1 and 4 (Input as row col) or 0 0 "},
        {"2 6", 9,
         "FATAL: in modul groundwater_flow:\ncolumn index (6) for output-cell must be between 1 and 5 "
         "(Input as row col) [end-entry]"},
        {"2 -1", 9, "column index (-1) for output-cell"},
        // a row needs a column and a column a row: the message says so, not that the
        // column left its range (before: "column index (3) ... must be between 1 and 5")
        {"1 0", 9,
         "FATAL: error in control file, control point row and column in [groundwater_flow]: 1 0 is neither 0 "
         "0 "
         "(no control point) nor a cell of the grid (row 1 .. 4, column 1 .. 5)[end-entry]"},
        {"0 3", 9,
         "control point row and column in [groundwater_flow]: 0 3 is neither 0 0 (no control point) nor a "
         "cell of the grid (row 1 .. 4, column 1 .. 5)"},
        // a whole real is that integer; a number with a fraction is named
        {"2.0 3e0", 0, ""},
        {"2 3.5", 17,
         "control_row/column for control point fluxes in groundwater_flow: 3.5 is the real number 3.5, not "
         "an integer"},
        {"4 5", 0, ""},  // row equal to the row count
        {"0 0", 0, ""},
    };
    for (const ControlPointCase& c : cases)
    {
        SCOPED_TRACE(c.point);
        ClearScreen();
        FlowSection s;
        s.controlPoint = c.point;
        EXPECT_EQ(Make(s), c.code);
        if (!c.message.empty())
        {
            EXPECT_TRUE(Logged(c.message)) << Screen();
        }
        if (c.code == 0)
        {
            // The pair 0 0 switches the control point off, so no file may appear. Any other
            // accepted pair creates it during the set-up.
            EXPECT_EQ(torvi_test::FileExists(dir_ + "gwcontrol.txt"), c.point != "0 0");
        }
        // A failed Make may leave no module, hence the test of the pointer.
        if (module_) module_->Release();
        module_.reset();
        // A file left behind would satisfy the existence check of a later case, or break the one
        // for 0 0.
        std::remove((dir_ + "gwcontrol.txt").c_str());
    }
}

// The solver settings held to their meaning at the set-up: before, an alpha
// of -1 or a sor-parameter of 1e30 were taken and the first step ended 105
// with a message about heads.
TEST_F(GroundwaterTest, SolverSettingsOutsideTheirMeaningStopTheSetUp)
{
    // A case changes one setting of an otherwise valid flow section, or adds a tuning section
    // through more, so a failure can be put down to that setting.
    struct SolverCase
    {
        const char* name;
        std::function<void(FlowSection&)> set;
        std::string more;     // sections after the flow section
        const char* message;  // empty: accepted
    };
    // The limits are tried from both sides. Alpha may be 0 but not 1.5, the relaxation factor may
    // be 1.99 but not 2, and a negative factor passes because it selects adaptive relaxation. Zero
    // sweeps and a zero error bound are accepted; nan must fail although it compares false with
    // any limit.
    const std::vector<SolverCase> cases = {
        {"alpha -1", [](FlowSection& f) { f.alpha = -1.0; }, "",
         "error in control file, alpha in [groundwater_flow] (the weight of the new heads: 1 implicit, 0 "
         "explicit): -1 is outside 0 .. 1\n"},
        {"alpha 1.5", [](FlowSection& f) { f.alpha = 1.5; }, "", "explicit): 1.5 is outside 0 .. 1"},
        {"alpha 0", [](FlowSection& f) { f.alpha = 0.0; }, "", ""},
        {"sor 1e30", [](FlowSection& f) { f.sorParameter = 1e30; }, "",
         "error in control file, sor-parameter in [groundwater_flow] (a fixed relaxation factor converges "
         "below 2; 0 or below: adaptive relaxation): 1e+30 is outside 2 (excluded) or less\n"},
        {"sor 2", [](FlowSection& f) { f.sorParameter = 2.0; }, "", "adaptive relaxation): 2 is outside"},
        {"sor 1.99", [](FlowSection& f) { f.sorParameter = 1.99; }, "", ""},
        {"sor -5 adaptive", [](FlowSection& f) { f.sorParameter = -5.0; }, "", ""},
        {"maxiter -1", [](FlowSection& f) { f.maxIterations = -1; }, "",
         "maxiter in [groundwater_flow] (the most sweeps per layer and sub-step): -1 is outside 0 .. "
         "2147483647"},
        {"maxiter 0", [](FlowSection& f) { f.maxIterations = 0; }, "", ""},
        {"maxerror -0.001", [](FlowSection& f) { f.maxError = -0.001; }, "",
         "maxerror_allowed in [groundwater_flow] (the bound of the largest head change of a sweep): -0.001 "
         "is "
         "outside 0 or more m"},
        {"maxerror 0", [](FlowSection& f) { f.maxError = 0.0; }, "", ""},
        {"frozenDepthScaling -1", [](FlowSection&) {}, "[groundwater_tuning]\nfrozenDepthScaling = -1\n\n",
         "frozenDepthScaling in [groundwater_tuning]: -1 is outside 0 or more"},
        {"frozenDepthScaling nan", [](FlowSection&) {}, "[groundwater_tuning]\nfrozenDepthScaling = nan\n\n",
         "frozenDepthScaling in [groundwater_tuning]: nan is outside"},
        {"frozenDepthScaling 0", [](FlowSection&) {}, "[groundwater_tuning]\nfrozenDepthScaling = 0\n\n", ""},
    };
    for (const SolverCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The rejected or accepted set-up of the case before must leave no grids or text behind,
        // so the store and the screen are cleared before the inputs are added again.
        StartOver();
        ClearScreen();
        AddInputs();
        FlowSection f;
        c.set(f);
        const int code = Make(f, c.more);
        if (*c.message == '\0')
        {
            EXPECT_EQ(code, 0) << Screen();
            continue;
        }
        EXPECT_EQ(code, 17);
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
    }
}

// The layer count sizes the layer tables before the layers' blocks are read:
// none, or more than a regional model has (a billion took all memory), stops
// the set-up.
TEST_F(GroundwaterTest, LayerCountOutsideItsRangeStops)
{
    // 0 and 101 are the nearest values outside 1 .. 100, and -1 covers a negative count, which
    // would turn into a huge size if it reached an unsigned table length.
    for (int layers : {0, -1, 101})
    {
        SCOPED_TRACE(layers);
        AddInputs();
        FlowSection s;
        s.layers = layers;
        EXPECT_EQ(Make(s), 10);
        EXPECT_TRUE(
            Logged("number of layers (" + std::to_string(layers) + ") must lie within 1 .. 100 layers"))
            << Screen();
    }
}

// The suffix goes before the last dot: a.b.asc becomes a.b_old.asc, not a_old.b.asc. A name
// without a dot gets it at the end. The set-up must derive the names of both layers in the same
// way.
TEST_F(GroundwaterTest, OldHeadsNames)
{
    EXPECT_EQ(gw::OldHeadsName("heads.asc"), "heads_old.asc");
    EXPECT_EQ(gw::OldHeadsName("heads"), "heads_old");
    EXPECT_EQ(gw::OldHeadsName("a.b.asc"), "a.b_old.asc");
    AddInputs();
    FlowSection s;
    s.firstHeads = "a.b.asc";
    ASSERT_EQ(Make(s), 0) << Screen();
    EXPECT_EQ(State().files[1].oldHeads, "a.b_old.asc");
    EXPECT_EQ(State().files[2].oldHeads, "heads2_old.asc");
}

// A pond flag line and the result it must have. An empty line means that the control file has no
// flag line; flag is the number read, while use is 1 just when the ponding grid exists as well.
struct PondCase
{
    std::string name;
    std::string line;
    bool pondGrid;
    std::string firstHeads;
    int flag, use;
    std::string message;
};

// The flag line is optional and the first heads name may follow in its place, so the reader has to
// tell the two apart. Taking a name such as 1heads.asc for the flag would shift the lines that
// follow; the checks of both heads names would show that.
TEST_F(GroundwaterTest, PondFlagLine)
{
    const std::vector<PondCase> cases = {
        {"flag 1 with a ponding grid", "1", true, "heads1.asc", 1, 1,
         "INFO: in modul groundwater_flow: Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used "
         "in "
         "GW-Model[end-entry]"},
        {"flag 1 without a ponding grid", "1 use ponds", false, "heads1.asc", 1, 0,
         "INFO: in modul groundwater_flow: Use-Pond-Flag is 1\n POND-Grid was not found --> no PONDs will be "
         "used in GW-Model[end-entry]"},
        {"flag 0", "0", true, "heads1.asc", 0, 0,
         "INFO: in modul groundwater_flow: Use-Pond-Flag is 0; --> no PONDs will be used in "
         "GW-Model[end-entry]"},
        {"no flag line", "", true, "heads1.asc", 0, 0,
         "INFO: in modul groundwater_flow: no POND-Grid will be used because Use-Pond-Flag is not "
         "present[end-entry]"},
        // a heads name beginning with 1 is a heads name, not the flag
        {"heads name beginning with 1", "", true, "1heads.asc", 0, 0,
         "no POND-Grid will be used because Use-Pond-Flag is not present"},
        {"heads name beginning with 0", "", true, "0.asc", 0, 0,
         "no POND-Grid will be used because Use-Pond-Flag is not present"},
    };
    for (const PondCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears the grid store apart from entry 1, so that a ponding grid of an earlier case
        // cannot be found in a case that has none.
        for (auto& e : store_)
            if (&e != &store_[1]) e = GridStoreEntry{};
        AddInputs();
        if (c.pondGrid) AddGrid("ponding_storage", 0.0);
        ClearScreen();
        FlowSection s;
        s.pondLine = c.line;
        s.firstHeads = c.firstHeads;
        ASSERT_EQ(Make(s), 0) << Screen();
        EXPECT_EQ(State().usePondFlag, c.flag);
        EXPECT_EQ(State().pondUse, c.use);
        EXPECT_EQ(State().files[1].heads, c.firstHeads);
        EXPECT_EQ(State().files[1].headsCode, 0);
        EXPECT_EQ(State().files[2].heads, "heads2.asc");
        // An index above 0 means that the grid was found and is used. With flag 0 it must stay
        // unset even though the grid is in the store.
        EXPECT_EQ(State().pondingIndex > 0, c.use == 1);
        EXPECT_TRUE(Logged(c.message)) << Screen();
        module_->Release();
        module_.reset();
    }
}

// Blanks or tabs before the key and around the equals sign do not matter, and unknown keys are
// passed over. A new set-up starts from the default again, so a value read earlier must not carry
// over.
TEST_F(GroundwaterTest, TuningSection)
{
    AddInputs();
    ASSERT_EQ(Make(FlowSection{}, "[groundwater_tuning]\n  frozenDepthScaling = 0.5\n\n"), 0) << Screen();
    EXPECT_DOUBLE_EQ(State().frozenDepthScaling, 0.5);
    ASSERT_EQ(Make(FlowSection{}, "[groundwater_tuning]\n\tother = 2\nfrozenDepthScaling=0.25\n"), 0);
    EXPECT_DOUBLE_EQ(State().frozenDepthScaling, 0.25);
    // reading stops at the first empty line
    ASSERT_EQ(Make(FlowSection{}, "[groundwater_tuning]\nother = 2\n  \nfrozenDepthScaling = 0.5\n"), 0);
    // The line of two blanks counts as empty and ends the section, so the 0.5 after it is not read
    // and the default 1 stays.
    EXPECT_DOUBLE_EQ(State().frozenDepthScaling, 1.0);
    // a last line without line end is not used
    ASSERT_EQ(Make(FlowSection{}, "[groundwater_tuning]\nfrozenDepthScaling = 0.5"), 0);
    EXPECT_DOUBLE_EQ(State().frozenDepthScaling, 1.0);
    ASSERT_EQ(Make(FlowSection{}), 0);
    EXPECT_DOUBLE_EQ(State().frozenDepthScaling, 1.0);
}

// The boundary inflow table: written by default to gw_boundary_inflow.stat
// (every zone, every step), renamed or switched off (code 0) by a line of
// "[groundwater_tuning]"; a line without a file name and a whole-number code
// stops the set-up with code 17.
TEST_F(GroundwaterTest, BoundaryInflowTableFromTheTuningSection)
{
    AddInputs();
    // A tuning text with the code Make must return; name and code are the expected file name and
    // statistics code and are compared just for an accepted text.
    struct Case
    {
        std::string tuning;
        int error;
        std::string name;
        int code;
    };
    // Among the rejected texts are a missing code, one with a letter in it, extra words after it
    // and one with a fraction. They share code 17 and one message, which quotes the value as it
    // was written.
    for (const Case& c :
         {Case{"", 0, "gw_boundary_inflow.stat", 2001},
          Case{"[groundwater_tuning]\nfrozenDepthScaling = 0.5\n", 0, "gw_boundary_inflow.stat", 2001},
          Case{"[groundwater_tuning]\n  boundaryInflowStatistics = gwbound.stat 1001\n", 0, "gwbound.stat",
               1001},
          Case{"[groundwater_tuning]\nboundaryInflowStatistics=off.stat 0\n", 0, "off.stat", 0},
          Case{"[groundwater_tuning]\nboundaryInflowStatistics = gwbound.stat\n", 17, "", 0},
          Case{"[groundwater_tuning]\nboundaryInflowStatistics = gwbound.stat 2x01\n", 17, "", 0},
          Case{"[groundwater_tuning]\nboundaryInflowStatistics = a.stat 2001 more\n", 17, "", 0},
          // a whole code written as a real is that code; one with a fraction is named
          Case{"[groundwater_tuning]\nboundaryInflowStatistics = gwbound.stat 1001.0\n", 0, "gwbound.stat",
               1001},
          Case{"[groundwater_tuning]\nboundaryInflowStatistics = gwbound.stat 2001.5\n", 17, "", 0}})
    {
        SCOPED_TRACE(c.tuning);
        // Removes the table that an earlier case wrote under the same name; otherwise the check
        // for a non-empty file could pass without this set-up having written anything.
        std::remove((dir_ + c.name).c_str());
        ASSERT_EQ(Make(FlowSection{}, c.tuning), c.error) << Screen();
        if (c.error != 0)
        {
            const std::size_t eq = c.tuning.find('=');
            // Skips the equals sign and the one blank after it, as the message quotes the bare
            // value: from "... = gwbound.stat 2x01" with its line end remains "gwbound.stat 2x01".
            std::string value = c.tuning.substr(eq + 2);
            value.pop_back();  // the line end
            EXPECT_TRUE(
                Logged("FATAL: error in control file, boundaryInflowStatistics in [groundwater_tuning] "
                       "must name a file and a statistics code, a whole number 0 .. 99999, not \"" +
                       value + "\" (groundwater_flow)"))
                << Screen();
            continue;
        }
        EXPECT_EQ(State().boundaryFile.name, c.name);
        EXPECT_EQ(State().boundaryFile.code, c.code);
        // Codes 2001 and 1001 give an active table, code 0 an inactive one. An active table
        // already has text in its file at the end of the set-up, before any step has run.
        EXPECT_EQ(State().boundaryTable.IsActive(), c.code > 1000);
        EXPECT_EQ(!torvi_test::ReadTextFile(dir_ + c.name).empty(), c.code > 1000);
    }
}

// Combines the pond flag line, the ponding grid and the lake section. An empty message means that
// just the return code is checked.
struct LakeCase
{
    std::string name;
    std::string pondLine;
    bool pondGrid;
    std::string lakeSection;
    int code;
    std::string message;
};

TEST_F(GroundwaterTest, LakeCheck)
{
    // The first number of the lake section switches the lakes on, the second is the initialisation
    // method. With 0 as the first number the rest is not judged, so method 7 passes there, while
    // method 3 fails once the lakes are on. A valid section without a ponding grid still stops,
    // with code 28.
    const std::vector<LakeCase> cases = {
        {"lakes without the pond flag", "", true, "[lake_model]\n1\n1\n", 214,
         "FATAL: \n=======================================\n!!!! ERROR !!!! \n\nError in initialization "
         "method "
         "for [lake_model].\npond_use must be set in groundwater_flow\nfor using the [lake_model]\n\n"
         "=======================================\n[end-entry]"},
        {"lake initialisation method 3", "1", true, "[lake_model]\n1\n3\n", 214,
         "Lake initialization method (3) not valid.\nAllowed values are 1 (no change of grids) or 2 (adjust "
         "DEM, "
         "SLOPE, DRAIN).\n"},
        {"lake flag 0 without the pond flag", "", true, "[lake_model]\n0\n7\n", 0, ""},
        {"lakes without a ponding grid", "1", false, "[lake_model]\n1\n2\n", 28,
         "\nLAKE-grid was found, but no POND-Grid. For using lakes,\nboth grids must be present."},
        {"lakes with pond flag and ponding grid", "1", true, "[lake_model]\n1\n2\n", 0, ""},
        {"missing lake section", "1", true, "", 17, ""},
    };
    for (const LakeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (auto& e : store_)
            if (&e != &store_[1]) e = GridStoreEntry{};
        AddInputs();
        // The lake grid is what makes the set-up look at the lake section at all; the last part of
        // this test leaves it out and needs no section.
        AddGrid("lake_codes", 1.0);
        if (c.pondGrid) AddGrid("ponding_storage", 0.0);
        ClearScreen();
        FlowSection s;
        s.pondLine = c.pondLine;
        EXPECT_EQ(Make(s, c.lakeSection), c.code) << Screen();
        if (!c.message.empty())
        {
            EXPECT_TRUE(Logged(c.message)) << Screen();
        }
        if (module_) module_->Release();
        module_.reset();
    }
    // without a lake grid the check is skipped
    for (auto& e : store_)
        if (&e != &store_[1]) e = GridStoreEntry{};
    AddInputs();
    ClearScreen();
    EXPECT_EQ(Make(FlowSection{}), 0);
    EXPECT_TRUE(
        Logged("INFO: no LAKE-grid was found in groundwater_flow\nLake modelling is switched off for "
               "groundwater_flow.\n[end-entry]"))
        << Screen();
}

// Follows the set-up from the inputs to the registered grids: initial heads, their copies, layer
// thicknesses, transmissivities and layer tops. The module's arrays are indexed from 1 by layer,
// the fixture's thickness_ from 0.
TEST_F(GroundwaterTest, LayerGridsAndInitialHeads)
{
    AddInputs();
    // One cell without a soil type, inside the catchment, shows how nodata passes on from the soil
    // to the thickness of layer 1 and to the top of layer 2.
    soilTypes_[2][3] = kNodata;
    double** ponding = AddGrid("ponding_storage", 50.0);
    distance_[3][1] = 0.0005;  // within 0.001 of the surface: ponded water adds
    distance_[3][2] = 0.0;
    ponding[3][2] = 0.0;
    FlowSection s;
    s.pondLine = "1";
    ASSERT_EQ(Make(s), 0) << Screen();
    const gw::GwflowState& st = State();
    for (int k = 1; k <= 2; ++k)
    {
        SCOPED_TRACE(k);
        const gw::LayerGrids& g = st.grids[static_cast<std::size_t>(k)];
        // The pointers must be equal, not just the values: other modules find these grids by name
        // and have to see the same memory that the solver writes.
        EXPECT_EQ(Stored("gw_head_" + std::to_string(k)), g.head);
        EXPECT_EQ(Stored("gw_head_old_" + std::to_string(k)), g.oldHead);
        EXPECT_EQ(Stored("gw_balance" + std::to_string(k)), g.balance);
        EXPECT_EQ(Stored("aquifer_upper_limit" + std::to_string(k)), g.upperLimit);
        // The head is the surface plus the groundwater distance, which is negative below ground:
        // 500 - 2 = 498.
        EXPECT_DOUBLE_EQ(g.head[1][1], 498.0);
        // The distance of 0.0005 m lies within the 0.001 m limit, so the 50 mm of ponded water
        // count as 0.05 m on top of it. The cell next to it has distance 0 and no water and stays
        // at 500.
        EXPECT_DOUBLE_EQ(g.head[3][1], 500.0005 + 0.05);
        EXPECT_DOUBLE_EQ(g.head[3][2], 500.0);
        // Outside the catchment the grids differ: the head is 0 there, while the old head and the
        // leakage hold nodata. Code that looks for cells to skip cannot rely on the head grid for
        // this.
        EXPECT_EQ(g.head[1][5], 0.0);  // outside the catchment
        EXPECT_EQ(g.oldHead[1][5], kNodata);
        EXPECT_DOUBLE_EQ(g.oldHead[1][1], 498.0);
        EXPECT_DOUBLE_EQ(g.oldOldHead[2][2], 498.0);
        EXPECT_DOUBLE_EQ(g.iterationHead[2][2], 498.0);
        // Equal values, but separate memory: if the two were one array, writing the heads of an
        // iteration would overwrite those of the earlier step.
        EXPECT_NE(g.oldOldHead, g.iterationHead);
        EXPECT_EQ(g.flowX[2][2], 0.0);
        EXPECT_EQ(g.leakage[2][5], kNodata);
    }
    // layer 1 reaches to the bottom of the soil; no soil type: nodata
    EXPECT_DOUBLE_EQ(thickness_[0][1][1], 4.0);
    // Layer 1 takes its thickness from the soil, so the cell without a soil type has none; layer 2
    // keeps its input of 20 m.
    EXPECT_EQ(thickness_[0][2][3], kNodata);
    EXPECT_DOUBLE_EQ(thickness_[1][1][1], 20.0);
    // initial transmissivities (thickness + groundwater_distance) x conductivity
    EXPECT_DOUBLE_EQ(st.grids[1].tx[1][1], (4.0 - 2.0) * 1e-3);
    EXPECT_DOUBLE_EQ(st.grids[2].ty[1][1], (20.0 - 2.0) * 2e-3);
    // layer tops
    EXPECT_DOUBLE_EQ(st.grids[1].upperLimit[1][1], 500.0);
    // The top of layer 2 is the surface less the thickness of layer 1, 500 - 4 = 496. In the cell
    // without a soil type the thickness above is nodata, so the top must be nodata too.
    EXPECT_DOUBLE_EQ(st.grids[2].upperLimit[1][1], 496.0);
    EXPECT_EQ(st.grids[2].upperLimit[2][3], kNodata);
    // the two iteration-type heads share a label; each has its own entry
    EXPECT_NE(st.indices[1].oldOldHead, st.indices[1].iterationHead);
    EXPECT_EQ(store_[st.indices[1].iterationHead].shortName, "gw_head_old_old_1");
    EXPECT_EQ(store_[st.indices[1].flowX].fileName, "flowx1.asc");
    module_->Release();
    // Release takes the layer grids out of the store; the pointers in st must not be used after
    // it.
    EXPECT_EQ(Stored("gw_head_1"), nullptr);
}

// The storage is in mm: 30 mm on a cell with the groundwater at the surface raises the head from
// 500 to 500.03 m. The neighbour has the same distance but no storage and stays at 500.
TEST_F(GroundwaterTest, SurfaceStorageOfSiltingUpRaisesTheHeadWithoutPonds)
{
    AddInputs();
    double** surf = AddGrid("SurfStorSiltingUp", 30.0);
    distance_[1][1] = 0.0;
    surf[1][2] = 0.0;
    distance_[1][2] = 0.0;
    ASSERT_EQ(Make(FlowSection{}), 0) << Screen();
    EXPECT_DOUBLE_EQ(State().grids[1].head[1][1], 500.03);
    EXPECT_DOUBLE_EQ(State().grids[1].head[1][2], 500.0);
    module_->Release();
    module_.reset();
    // with the silting-up model's own grid present it is left to that model
    AddGrid("DirectRunoffSiltingUp", 0.0);
    ASSERT_EQ(Make(FlowSection{}), 0);
    EXPECT_DOUBLE_EQ(State().grids[1].head[1][1], 500.0);
}

TEST_F(GroundwaterTest, MissingLayerGridStops)
{
    // The flow section still asks for two layers, so the search for the grids of the second must
    // fail with code 33 and name the missing grid.
    AddInputs(1);  // no grids of layer 2
    EXPECT_EQ(Make(FlowSection{}), 33);
    EXPECT_TRUE(Logged("aquifer_thickness_2 not found in memory")) << Screen();
}

// tx belongs to the face between a cell and its east neighbour, ty to the face towards the south.
// Flow control 3 closes the faces between different zones, flow control 1 leaves them open.
TEST_F(GroundwaterTest, SubStepTransmissivitiesAndZoneBorders)
{
    AddInputs();
    for (int flowControl : {1, 3})
    {
        SCOPED_TRACE(flowControl);
        FlowSection s;
        s.flowControl = flowControl;
        ASSERT_EQ(Make(s), 0) << Screen();
        module_->BeginStep(StepDate{1, 1, 1, 2005});
        module_->RunStep(StepDate{1, 1, 1, 2005});
        // At the set-up this transmissivity was (20 - 2) x 0.001 = 0.018. The sub-step works with
        // the saturated part of the layer: the head of 498 lies above the top at 496, so all 20 m
        // count and it becomes 0.02.
        const gw::LayerGrids& g2 = State().grids[2];
        // layer 2: top 496, head 498 above it: saturated 20 m x 1e-3
        EXPECT_DOUBLE_EQ(g2.tx[1][1], 20.0 * 1e-3);
        // columns 2 and 3 lie in different zones
        EXPECT_DOUBLE_EQ(g2.tx[1][2], flowControl == 3 ? 0.0 : 20.0 * 1e-3);
        EXPECT_EQ(g2.tx[1][4], 0.0);  // east of it lies outside the catchment
        EXPECT_EQ(g2.ty[4][1], 0.0);  // last row
        module_->Release();
        module_.reset();
    }
}

TEST_F(GroundwaterTest, InitialHeadsFromFiles)
{
    AddInputs();
    // Writes a grid file of 4 rows whose cells hold value plus row number, with column 5 as
    // nodata, the column outside the catchment. The row in the value shows whether the file was
    // read in the right order.
    const auto grid = [&](const std::string& name, double value)
    {
        std::string text =
            "ncols 5\nnrows 4\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -9999\n";
        for (int r = 1; r <= 4; ++r)
            text += std::to_string(value + r) + " " + std::to_string(value + r) + " " +
                    std::to_string(value + r) + " " + std::to_string(value + r) + " -9999\n";
        torvi_test::WriteTextFile(dir_ + name, text);
    };
    grid("heads1.asc", 480.0);
    grid("heads1_old.asc", 470.0);
    grid("heads2.asc", 460.0);
    grid("heads2_old.asc", 450.0);
    FlowSection s;
    // Makes the set-up read the heads from the files in place of working them out from the
    // groundwater distance. Both the heads and the old heads of each layer are then needed.
    s.gridRead = 1;
    ASSERT_EQ(Make(s), 0) << Screen();
    const gw::GwflowState& st = State();
    // Row 2 of the first file holds 480 + 2 = 482, and row 4 of the second 460 + 4 = 464. The old
    // heads are 10 m lower, so a mix-up of the files would show.
    EXPECT_DOUBLE_EQ(st.grids[1].head[2][3], 482.0);
    EXPECT_DOUBLE_EQ(st.grids[1].oldHead[2][3], 472.0);
    EXPECT_DOUBLE_EQ(st.grids[2].head[4][1], 464.0);
    EXPECT_DOUBLE_EQ(st.grids[2].oldHead[4][1], 454.0);
    EXPECT_DOUBLE_EQ(st.grids[2].oldOldHead[4][1], 464.0);  // copies of the head
    EXPECT_EQ(store_[st.indices[1].oldHead].fileName, "heads1_old.asc");
    EXPECT_EQ(store_[st.indices[1].oldHead].shortName, "gw_head_old_1");
    module_->Release();
    module_.reset();
    // a missing heads file stops the set-up
    std::remove((dir_ + "heads2_old.asc").c_str());
    // The three other files are still present, so the failure comes from the missing old heads of
    // layer 2 alone: the set-up does not fall back to the heads.
    EXPECT_NE(Make(s), 0);
}

}  // namespace

// Input grids beyond the bounds of their quantities (a conductivity no aquifer
// has, that makes the transmissivities overflow) stop the set-up with code 22
// naming the module, the grid and the cell; values at the bounds and nodata
// pass.
TEST_F(GroundwaterTest, InputGridsBeyondTheirBoundsStopTheSetUp)
{
    // A grid by its label in the store, the value put into one of its cells, and a part of the
    // message that the set-up must give.
    struct Case
    {
        const char* label;
        double value;
        const char* message;  // empty: accepted
    };
    // The limits themselves pass, as 10 for a conductivity and -10 for a fixed inflow. For fixed
    // heads, -9500 lies below -9000 but above the nodata value of -9999 and is refused, while -1e6
    // is below nodata and counts as a cell without a fixed head.
    const Case cases[] = {
        {"gw_k_x_1", 1e308,
         "(gw_k_x_1): the cell in row 2, column 3 holds 1e+308, outside 0 .. 10 m/s, the range of "
         "a hydraulic conductivity: no aquifer has such a value, and the flow of the layer would "
         "overflow"},
        {"gw_k_y_2", std::numeric_limits<double>::infinity(),
         "(gw_k_y_2): the cell in row 2, column 3 holds inf"},
        {"gw_k_x_2", -1e-3, "(gw_k_x_2): the cell in row 2, column 3 holds -0.001, outside 0 .. 10 m/s"},
        {"aquifer_thickness_2", 2e5,
         "(aquifer_thickness_2): the cell in row 2, column 3 holds 200000, outside 0 .. "
         "100000 m"},
        {"gw_kolmation_1", 1e300,
         "(gw_kolmation_1): the cell in row 2, column 3 holds 1e+300, outside 0 .. 10 1/s"},
        {"gw_boundary_fix_h_1", 1e6,
         "(gw_boundary_fix_h_1): the cell in row 2, column 3 holds 1e+06, outside -9000 .. 9000 m, the "
         "range of a fixed head"},
        // (before, a fixed head of -9500 m was taken)
        {"gw_boundary_fix_h_2", -9500,
         "(gw_boundary_fix_h_2): the cell in row 2, column 3 holds -9500, outside"},
        {"gw_boundary_fix_h_1", -1e6, ""},  // below the nodata value: no fixed head
        {"gw_boundary_fix_q_2", 11.0,
         "(gw_boundary_fix_q_2): the cell in row 2, column 3 holds 11, outside -10 .. 10"},
        {"gw_k_x_1", 10.0, ""},
        {"gw_k_y_1", kNodata, ""},
        {"aquifer_thickness_1", 1e308, ""},  // the top layer takes the soil's depth
        {"gw_boundary_fix_q_1", -10.0, ""},
    };
    for (const Case& c : cases)
    {
        // Some grids occur more than once in the list, so the value is part of the trace to tell
        // the cases apart.
        SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.value));
        StartOver();
        ClearScreen();
        AddInputs();
        // Writes straight into the grid in the store, after AddInputs has filled it and before
        // Make checks it. Row 2, column 3 is the cell that the messages must name.
        Stored(c.label)[2][3] = c.value;
        const int code = Make(FlowSection{});
        if (*c.message == '\0')
        {
            EXPECT_EQ(code, 0) << Screen();
            continue;
        }
        EXPECT_EQ(code, 22);
        EXPECT_NE(Screen().find(std::string("in modul groundwater_flow: grid ")), std::string::npos)
            << Screen();
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
    }
}
