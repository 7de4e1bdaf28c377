// Surface routing set-up, flow-time zones, subbasin runoff and the storage
// section, on the 4 x 5 test catchment (two subbasins of 8 cells each,
// column 5 outside).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/flowzones.h"
#include "kernel/gridstore.h"
#include "kernel/statistic.h"
#include "lateral/surfrout.h"
#include "module_fixture.h"
#include "tables/landuse.h"

namespace
{
// Values that vary between the tests for one control-file section. Body turns them into text, Make
// writes that text under the section header and constructs the module from it. The defaults give a
// section that passes set-up, so a test changes just the field it is about.
struct SectionSpec
{
    int flowControl = 1;
    // The limits below are checked against this step in seconds: 60 minutes give 3600 s, which is
    // divided again by the number of sub-steps passed to Make.
    int minutes = 60;
    int method = 1;
    // Both limits are in seconds. The defaults divide 3600 s evenly (3600 and 6 parts), so set-up
    // leaves them as they are and prints no message about them.
    double minStep = 1.0;
    double maxStep = 600.0;
    int readFlag = 0;
    std::string storageStatistics = "sstor.sta 2001\n";  // empty: line absent
};

// Builds the section body with one value per line in a fixed order. The storage statistics come
// last, so leaving them out does not shift the position of another line.
std::string Body(const SectionSpec& s)
{
    std::ostringstream o;
    o << s.flowControl << " flow control\n"
      << s.minutes << " minutes\n"
      << s.method << " method\n"
      << "qdsr.sta 2001\nqisr.sta 2001\nqbsr.sta 2001\nqgsr.sta 2001\n"
      << "velocity.stk\n0\nfluxes.stk\n0\n"
      << "0.001\n20\n0.0001\n30\n"
      << s.minStep << "\n"
      << s.maxStep << "\n"
      << "0.002\n1.0\n"
      << s.readFlag << "\n"
      << s.storageStatistics;
    return o.str();
}

class SurfaceRoutingTest : public torvi_test::ModuleTest
{
protected:
    // Builds the smallest set of grids and tables that the tests' set-up runs on. Everything is in
    // place before a module is made, so a test can still change a grid, a constant or setup_
    // before it calls Make or Wired.
    SurfaceRoutingTest() : records_(200), cwd_(dir_)
    {
        elevation_ = AddGrid("[elevation_model]", 0.0);
        // The terrain is a tilted plane falling 10 per row and 3 per column, for example 487 at
        // row 1, column 1. Nodata cells are skipped so that they stay outside the catchment.
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                if (elevation_[r][c] != kNodata) elevation_[r][c] = 500.0 - 10.0 * r - 3.0 * c;
        landuse_ = AddGrid("landuse1", 1.0);
        AddGrid("vegetation_coverage_degree1", 0.5);
        AddGrid("soil_types", 1.0);
        AddGrid("SurfStorSiltingUp", 0.0);
        directflow_ = AddGrid("directflow", 0.0);
        interflow_ = AddGrid("interflow", 0.0);
        riverDepth_ = AddGrid("river_depth", 0.0);
        riverWidth_ = AddGrid("river_width", 0.0);
        AddGrid("river_links", 0.0);
        // the outlet row is the river
        for (int c = 1; c <= 4; ++c) riverDepth_[4][c] = riverWidth_[4][c] = 1.0;
        landuseTable_.emplace_back(0);
        // The position in the table has to match the land use code: the landuse1 grid holds 1
        // everywhere inside, so entry 1 is the one used and entry 0 only fills the place before
        // it.
        landuseTable_.emplace_back(1);
        // The pointer is taken after the last emplace_back, because a vector that grows may move
        // its elements and leave an earlier pointer dangling.
        setup_.landuseTable = landuseTable_.data();
        setup_.statisticsRecords = records_.data();
        // Three elements for two subbasins, because subbasins count from 1 and element 0 is
        // unused. A constant of 0 means no retention: the storage passes its input on in the same
        // step.
        kelsqd_.assign(3, 0.0);
        kelsqi_.assign(3, 0.0);
        qbb_.Allocate(0, 2);
    }

    // The section name handed to the constructor must match the header written here. The caller
    // ends the module with FinishRun, which releases its grids.
    std::unique_ptr<surfaceroutingclass> Make(const SectionSpec& spec = SectionSpec(), int subSteps = 1)
    {
        WriteControl("[SurfaceRoutingModel]\n" + Body(spec));
        int error = 0;
        auto m = std::make_unique<surfaceroutingclass>(&error, setup_, "SurfaceRoutingModel", subSteps);
        EXPECT_EQ(error, 0);
        return m;
    }
    // Runs Make for a section that is expected to be refused and returns the code it stopped with.
    // The module is not handed out, so this does not suit a set-up that should succeed.
    int CodeOfMake(const SectionSpec& spec, int subSteps = 1)
    {
        return torvi_test::CodeOf([&] { Make(spec, subSteps); });
    }
    // Set-up, zones and wiring as the driver does it.
    std::unique_ptr<surfaceroutingclass> Wired(const SectionSpec& spec = SectionSpec())
    {
        // InitTracers comes first because it builds the flow-time zones. The count of 0 tracers
        // goes with a null table, and 200 is the length of records_.
        auto m = Make(spec);
        int error = 0;
        m->InitTracers(&error, 0, nullptr, records_.data(), 200);
        EXPECT_EQ(error, 0);
        // The view refers to the rows of qbb_ instead of copying them, so a base flow a test
        // enters after this call still counts in the next SubbasinRunoff.
        m->SetQBb(SubbasinRunoffView(qbb_.Rows(), 0, 0, nullptr));
        // Only the addresses are passed on. The two vectors must keep their size while the module
        // is in use.
        m->SetRecessionConstants(RecessionConstantsView{kelsqd_.data(), kelsqi_.data()});
        return m;
    }
    // One step: the cells' runoff of the sub-step reaches the zones.
    void Step(surfaceroutingclass& m, int step, double direct, double inter)
    {
        // Hours run from 1 to 24 and not from 0: step 23 is hour 24 of day 1, and step 24 is hour
        // 1 of day 2.
        m.BeginStep(StepDate{step % 24 + 1, 1 + step / 24, 6, 2005});
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                // Direct runoff varies by column and interflow by row, so a cell credited to the
                // wrong subbasin or zone changes the sums. With direct = 2, column 1 gets 2.2 and
                // column 2 gets 2.4.
                directflow_[r][c] = direct * (1.0 + 0.1 * c);
                interflow_[r][c] = inter * (1.0 + 0.05 * r);
            }
        m.AccumulateFlowTimeZones();
        m.SubbasinRunoff(StepDate{step % 24 + 1, 1 + step / 24, 6, 2005});
    }
    std::string LogFile() const { return scratch_.Read("modell_0.log"); }

    double** elevation_ = nullptr;
    double** landuse_ = nullptr;
    double** directflow_ = nullptr;
    double** interflow_ = nullptr;
    double** riverDepth_ = nullptr;
    double** riverWidth_ = nullptr;
    // setup_ keeps a pointer into this vector, so it must not grow after the constructor.
    std::vector<landuse_entry> landuseTable_;
    std::vector<StatisticsRecord> records_;
    std::vector<double> kelsqd_, kelsqi_;
    RunoffArray qbb_;
    torvi_test::WorkingDirectory cwd_;
};

// ---- set-up -------------------------------------------------------------------------------

struct LimitCase
{
    double minStep, maxStep;
    double expectedMin, expectedMax;
    // info stands for the message that the longest sub-time step was changed, warning for the one
    // about the shortest. Each is expected only when its own limit does not divide the step
    // evenly.
    bool info, warning;
};

TEST_F(SurfaceRoutingTest, SubTimeStepLimitsBecomeIntegerFractionsOfTheSubStep)
{
    // The number of parts is cut to a whole number, at least 1, and the limit follows from it.
    // 3600 / 700 = 5.14 gives 5 parts of 720 s, 3600 / 7 = 514.3 gives 514 parts, and 5000 s is
    // longer than the step and becomes one part of 3600 s.
    const LimitCase cases[] = {
        {1.0, 700.0, 1.0, 720.0, true, false},
        {1.0, 7.0, 1.0, 3600.0 / 514.0, true, false},
        {1.0, 5000.0, 1.0, 3600.0, true, false},
        {0.5, 600.0, 0.5, 600.0, false, false},
        {7.0, 600.0, 3600.0 / 514.0, 600.0, false, true},
    };
    for (const LimitCase& c : cases)
    {
        // The screen text must be emptied for each case, otherwise a message from an earlier case
        // would satisfy or spoil the search below.
        ClearScreen();
        SectionSpec spec;
        spec.minStep = c.minStep;
        spec.maxStep = c.maxStep;
        auto m = Make(spec);
        EXPECT_DOUBLE_EQ(m->View().maxSubTimeStep, c.expectedMax) << c.maxStep;
        EXPECT_DOUBLE_EQ(m->View().minSubTimeStep, c.expectedMin) << c.minStep;
        EXPECT_EQ(Screen().find("longest allowed subtimestep changed from") != std::string::npos, c.info);
        EXPECT_EQ(Screen().find("shortest allowed subtimestep changed from") != std::string::npos, c.warning);
        m->FinishRun(false);
    }
    ClearScreen();
    SectionSpec spec;
    spec.maxStep = 700.0;
    Make(spec)->FinishRun(false);
    EXPECT_NE(
        Screen().find("longest allowed subtimestep changed from 700 to 720. Must be integer fraction of "
                      "time step in seconds."),
        std::string::npos)
        << Screen();
    // two sub-steps halve T: 700 s of 1800 s becomes 900 s
    auto two = Make(spec, 2);
    // This case shows that the count is cut and not rounded: 1800 / 700 = 2.57 gives 2 parts of
    // 900 s, while rounding to 3 would give 600 s.
    EXPECT_DOUBLE_EQ(two->View().maxSubTimeStep, 900.0);
    two->FinishRun(false);
}

TEST_F(SurfaceRoutingTest, LimitsThatCannotBeMadeFractionsStopWith10)
{
    // A shortest step of zero, a negative longest step and a shortest step above the longest: none
    // of them leaves a usable range, so set-up stops instead of adjusting them.
    for (auto [lo, hi] : {std::pair{0.0, 600.0}, std::pair{1.0, -5.0}, std::pair{700.0, 600.0}})
    {
        SectionSpec spec;
        spec.minStep = lo;
        spec.maxStep = hi;
        EXPECT_EQ(CodeOfMake(spec), 10) << lo << " " << hi;
    }
}

TEST_F(SurfaceRoutingTest, MethodOutsideOneToSixStopsWith10)
{
    // The values directly outside the range are refused here, and the loop below accepts the two
    // ends, so both bounds are pinned from both sides.
    for (int method : {0, 7})
    {
        SectionSpec spec;
        spec.method = method;
        ClearScreen();
        EXPECT_EQ(CodeOfMake(spec), 10);
        EXPECT_NE(Screen().find("\n-----------------error------------\ninvalid method (" +
                                std::to_string(method) + ") read for SurfaceRoutingModel\n"),
                  std::string::npos)
            << Screen();
    }
    for (int method : {1, 6})
    {
        SectionSpec spec;
        spec.method = method;
        auto m = Make(spec);
        EXPECT_EQ(m->View().flowpathMethod, method);
        m->FinishRun(false);
    }
}

TEST_F(SurfaceRoutingTest, GlacierGridsStopWith2)
{
    // The presence of this grid is enough for the refusal; no glacier setting is given in the
    // control file.
    AddGrid("GlacierCodes", 1.0);
    ClearScreen();
    EXPECT_EQ(CodeOfMake(SectionSpec()), 2);
    EXPECT_NE(Screen().find("Surface routing module cannot be used when glacier model is active"),
              std::string::npos);
}

TEST_F(SurfaceRoutingTest, SpinUpRunSwitchesTheModuleOff)
{
    setup_.spinUpMode = 1;
    auto m = Make();
    EXPECT_EQ(m->IsActive(), 0);
    // An inactive module has no runoff array, so whoever uses GetQg must expect null after a
    // spin-up set-up. FinishRun may still be called.
    EXPECT_EQ(m->GetQg(), nullptr);
    m->FinishRun(false);
}

TEST_F(SurfaceRoutingTest, SurfaceStorageStatisticsLineIsOptional)
{
    SectionSpec spec;
    spec.storageStatistics = "";
    auto off = Make(spec);
    // stat[4] belongs to the optional last line. Code 0 means that no statistics are wanted, so
    // its table is not opened, and the read flag on the line before is still read correctly.
    EXPECT_EQ(off->View().stat[4].code, 0);
    EXPECT_FALSE(off->View().stat[4].table.IsActive());
    EXPECT_EQ(off->View().readFlag, 0);
    off->FinishRun(false);
    auto on = Make();
    EXPECT_EQ(on->View().stat[4].code, 2001);
    EXPECT_TRUE(on->View().stat[4].table.IsActive());
    on->FinishRun(false);
    // a code written is a whole number: "0x7D1" was the code 0 (no table)
    spec.storageStatistics = "sstor.sta 2001.0\n";
    auto whole = Make(spec);
    EXPECT_EQ(whole->View().stat[4].code, 2001);
    whole->FinishRun(false);
    spec.storageStatistics = "sstor.sta 0x7D1\n";
    // The hexadecimal form is refused with code 17 instead of being read as far as the x, which
    // would silently switch the statistics off.
    EXPECT_EQ(torvi_test::CodeOf([&] { Make(spec); }), 17);
    EXPECT_NE(
        Screen().find("code of the surface-storage statistics for [SurfaceRoutingModel]: 0x7D1 is not an "
                      "integer"),
        std::string::npos)
        << Screen();
}

TEST_F(SurfaceRoutingTest, GridsStartWithTheirValuesInsideAndOutside)
{
    auto m = Make();
    const SurfaceRoutingState& s = m->View();
    // column 5 lies outside the zones
    for (int r = 1; r <= kRows; ++r)
    {
        for (int k = 0; k <= 9; ++k)
        {
            EXPECT_EQ(s.velocity.levels[r][5][k], kNodata);
            EXPECT_EQ(s.fluxes.levels[r][5][k], kNodata);
            // The weights differ from the other level grids: outside the zones, levels 0 to 7 hold
            // nodata, but levels 8 and 9 hold 0.
            EXPECT_EQ(s.weights.levels[r][5][k], k <= 7 ? kNodata : 0.0) << k;
            EXPECT_EQ(s.velocity.levels[r][2][k], 0.0);
        }
        EXPECT_EQ(s.head.data[r][5], kNodata);
        EXPECT_EQ(s.roughnessX.data[r][5], 0.0);
        EXPECT_EQ(s.manning.data[r][5], 0.0);
        EXPECT_EQ(s.roughnessY.data[r][1], 10.0);
        // Manning's value comes from the land use table through the cell's code, which is 1 here;
        // outside the zones it stays 0 because no code is looked up.
        EXPECT_EQ(s.manning.data[r][1], landuseTable_[1].GetSR_K_ST());
        EXPECT_EQ(s.criticalShearStress.data[r][1], 0.9);
        EXPECT_EQ(s.qIn.data[r][5], kNodata);
    }
    for (const SurfaceGrid* g : {&s.velocity, &s.head, &s.plancurvature, &s.criticalShearStress})
    {
        EXPECT_TRUE(g->owned);
        // A positive index is the slot of a grid the module created in the store and has to
        // release. Grids found as input carry a negative index instead.
        EXPECT_GT(g->index, 0);
    }
    EXPECT_EQ(store_[s.plancurvature.index].shortName, "Plancurvature");
    // planar terrain: the computed plan curvature is 0 inside
    EXPECT_NEAR(s.plancurvature.data[2][2], 0.0, 1e-12);
    // The index is copied before FinishRun, because the release is checked on the store entry
    // afterwards and the module's own state should not be consulted by then.
    const int velocityIndex = s.velocity.index;
    m->FinishRun(false);
    EXPECT_FALSE(store_[velocityIndex].InUse());
}

TEST_F(SurfaceRoutingTest, GivenInputGridsAreUsedAndSurviveTheRelease)
{
    const char* labels[] = {"Plancurvature", "SurfaceRoutingQIn", "SurfaceRoutingQOut",
                            "CriticalShearStress"};
    std::vector<double**> given;
    for (const char* l : labels) given.push_back(AddGrid(l, 0.25));
    auto m = Make();
    const SurfaceRoutingState& s = m->View();
    const SurfaceGrid* grids[] = {&s.plancurvature, &s.qIn, &s.qOut, &s.criticalShearStress};
    for (int i = 0; i < 4; ++i)
    {
        // The same pointer means that the module works directly on the input grid. What it writes
        // there is therefore visible to every other user of that grid.
        EXPECT_EQ(grids[i]->data, given[static_cast<std::size_t>(i)]) << labels[i];
        EXPECT_LT(grids[i]->index, 0);
        EXPECT_EQ(grids[i]->data[2][2], 0.25);
    }
    m->FinishRun(false);
    for (int i = 0; i < 4; ++i)
    {
        bool found = false;
        // Name and address must both match: a slot that was released and refilled under the same
        // name would not count as the surviving grid.
        for (const GridStoreEntry& e : store_)
            if (e.shortName == labels[i] && e.data == given[static_cast<std::size_t>(i)]) found = true;
        EXPECT_TRUE(found) << labels[i];
        EXPECT_EQ(given[static_cast<std::size_t>(i)][3][3], 0.25);
    }
}

TEST_F(SurfaceRoutingTest, ValidCellWithoutLandUseStopsWith10NamingIt)
{
    // The cell stays valid in the other grids, so only its land use is missing. Set-up has to name
    // the cell, since the land use table cannot be read with a nodata code.
    landuse_[3][2] = kNodata;
    ClearScreen();
    EXPECT_EQ(CodeOfMake(SectionSpec()), 10);
    EXPECT_NE(Screen().find("row 3, column 2"), std::string::npos) << Screen();
}

TEST_F(SurfaceRoutingTest, FullGridStoreStopsWith12)
{
    // Gives every free slot from 2 on a name, which marks it as taken, so the first grid that the
    // module wants to create finds no room.
    for (int i = 2; i < kGridStoreSize; ++i)
        if (!store_[i].InUse()) store_[i].shortName = "filler" + std::to_string(i);
    EXPECT_EQ(CodeOfMake(SectionSpec()), 12);
}

// ---- flow-time zones -----------------------------------------------------------------------

TEST_F(SurfaceRoutingTest, WithoutFlowTimesEverySubbasinHasOneZoneAndWaterLeavesInTheSameStep)
{
    auto m = Wired();
    EXPECT_NE(LogFile().find("flow time distribution will not be calculated (no flow time grid provided)\n"),
              std::string::npos);
    for (int s = 1; s <= 2; ++s)
    {
        EXPECT_EQ(m->View().maxzeit[static_cast<std::size_t>(s)], 1.0);
        EXPECT_EQ(m->View().zoneFZT_QD[0][static_cast<std::size_t>(s)][1].rel, 1.0);
    }
    // Set after Wired on purpose: the module sees it through the view of qbb_.
    qbb_.At(0, 1) = 0.5;
    Step(*m, 0, 2.0, 1.0);
    // kelsqd = kelsqi = 0: the storages pass their input on; river row 4 only for direct runoff
    const double qd1 = (2.0 * 1.1 + 2.0 * 1.2) / 8.0;  // two river cells of subbasin 1, weight 8 cells
    // Interflow counts in all eight cells of the subbasin: 2 * 4.5 / 8 = 1.125. Direct runoff
    // above is 4.6 / 8 = 0.575, as just the river cells deliver it.
    const double qi1 = 2 * (1.05 + 1.10 + 1.15 + 1.20) / 8.0;
    EXPECT_NEAR(m->View().QDd.At(0, 1), qd1, 1e-12);
    EXPECT_NEAR(m->View().QIi.At(0, 1), qi1, 1e-12);
    EXPECT_DOUBLE_EQ(m->View().QDin.At(0, 1), m->View().QDd.At(0, 1));
    // The total is direct runoff, interflow and base flow: 0.575 + 1.125 + 0.5 = 2.2. The base
    // flow passes neither zones nor storages.
    EXPECT_NEAR(m->GetQg()[0][1], qd1 + qi1 + 0.5, 1e-12);
    m->FinishRun(false);
}

TEST_F(SurfaceRoutingTest, FlowTimeTableInTheLogAndZonesCumulated)
{
    double** ft = AddGrid("flow_times", 1.0);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) ft[r][c] = r <= 2 ? 2.0 : 1.0;  // far half two steps away
    // Only subbasin 2, columns 3 and 4, gets a third zone. Its eight cells split into 4, 3 and 1,
    // which gives the logged shares 0.500, 0.375 and 0.125.
    ft[1][3] = 3.0;
    auto m = Wired();
    EXPECT_NE(LogFile().find(
                  "Flow time distribution:\nTG\t   1\t(  2\tZonen):\t0.500\t0.500\nTG\t   2\t(  3\tZonen):"
                  "\t0.500\t0.375\t0.125\n"),
              std::string::npos)
        << LogFile();
    const SurfaceRoutingState& s = m->View();
    EXPECT_EQ(s.maxzeit[2], 3.0);
    // zone 1 holds the weight of the whole subbasin, zone 2 that of zones 2 .. 3
    EXPECT_EQ(s.zoneFZT_QI[0][2][1].relCellSum, 8.0);
    // The log shows each zone's own share, but the records are summed from the farthest zone
    // inwards: 1 cell in zone 3, 3 + 1 = 4 in zone 2, and 4 + 4 = 8 in zone 1.
    EXPECT_EQ(s.zoneFZT_QI[0][2][2].relCellSum, 4.0);
    EXPECT_EQ(s.zoneFZT_QD[0][2][2].zonenwert, 2.0);
    m->FinishRun(false);
}

TEST_F(SurfaceRoutingTest, EmptyFirstZoneStopsWith61AndNodataFlowTimesGoToZoneOne)
{
    // With a flow time of 2 everywhere no cell lies in zone 1, the zone from which water leaves.
    // The code must arrive both as the stop and in the error argument.
    double** ft = AddGrid("flow_times", 2.0);
    auto m = Make();
    int error = 0;
    EXPECT_EQ(torvi_test::CodeOf([&] { m->InitTracers(&error, 0, nullptr, records_.data(), 200); }), 61);
    EXPECT_EQ(error, 61);
    m->FinishRun(false);
    // a subbasin without flow times: its cells join zone 1, as in the soil models
    // (this once stopped the run with code 6)
    for (int r = 1; r <= kRows; ++r)
        for (int c = 3; c <= 4; ++c) ft[r][c] = kNodata;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 2; ++c) ft[r][c] = 1.0;
    auto n = Make();
    ClearScreen();
    EXPECT_EQ(torvi_test::CodeOf([&] { n->InitTracers(&error, 0, nullptr, records_.data(), 200); }), 0)
        << Screen();
    EXPECT_NE(Screen().find(std::to_string(2 * kRows) +
                            " cells of flow time grid flow_times.asc have no travel time above 0"),
              std::string::npos)
        << Screen();
    // The flow time grid itself is corrected: the nodata cell now holds 1, so later readers of the
    // grid see the replaced value.
    EXPECT_EQ(ft[1][3], 1.0);
    n->FinishRun(false);
}

// ---- linear storages -----------------------------------------------------------------------

// A single linear storage recedes as exp(-t / k): with no further input the
// outflow of step j is Q0 e^j (analytic recession).
TEST_F(SurfaceRoutingTest, LinearStorageRecedesExponentially)
{
    // The constants are in minutes. With a step of 60 minutes, 120 gives the factor exp(-0.5) per
    // step and 30 gives exp(-2).
    kelsqd_[1] = 120.0;
    kelsqi_[1] = 30.0;
    auto m = Wired();
    Step(*m, 0, 3.0, 1.0);
    const double qd0 = m->View().QDd.At(0, 1), qi0 = m->View().QIi.At(0, 1);
    const double in = m->View().QDin.At(0, 1);
    // In the step in which water arrives, the share 1 - e already leaves: the input is (3.3 + 3.6)
    // / 8 = 0.8625 and the outflow about 0.339. The rest recedes in the loop.
    EXPECT_NEAR(qd0, in * (1.0 - std::exp(-0.5)), 1e-12);
    for (int j = 1; j <= 5; ++j)
    {
        Step(*m, j, 0.0, 0.0);
        EXPECT_NEAR(m->View().QDd.At(0, 1), qd0 * std::exp(-0.5 * j), 1e-12);
        EXPECT_NEAR(m->View().QIi.At(0, 1), qi0 * std::exp(-2.0 * j), 1e-12);
    }
    m->FinishRun(false);
}

TEST_F(SurfaceRoutingTest, TracerConcentrationIsZeroWithoutWater)
{
    AddGrid("_CONC_QD_1_", 5.0);
    AddGrid("_CONC_QI_1_", 7.0);
    auto m = Make();
    // Tracers count from 1, so element 0 stays unused although the count passed to InitTracers is
    // 1.
    TracerSettings table[2];
    table[1].name = "chl";
    table[1].path = dir_;
    table[1].statisticsExtension = "sta";
    table[1].gridExtension = "stk";
    int error = 0;
    m->InitTracers(&error, 1, table, records_.data(), 200);
    ASSERT_EQ(error, 0) << Screen();
    // The fixture's qbb_ has only the row for water. With one tracer the module needs a second
    // row, so a larger array is used, and it must outlive the SubbasinRunoff calls.
    RunoffArray qbb;
    qbb.Allocate(1, 2);
    m->SetQBb(SubbasinRunoffView(qbb.Rows(), 0, 0, nullptr));
    m->SetRecessionConstants(RecessionConstantsView{kelsqd_.data(), kelsqi_.data()});
    EXPECT_FALSE(m->View().siltingUpStoragesFound);
    Step(*m, 0, 0.0, 0.0);
    // A concentration is tracer mass divided by water. Without water the result is set to 0, as
    // the division would give a value that is not a number.
    EXPECT_EQ(m->GetQg()[1][1], 0.0);
    // interflow only: the interflow's tracer value of zone 1 (sum of w c over
    // the sum of w q of a tracer that does not evaporate)
    Step(*m, 1, 0.0, 1.0);
    // Eight cells with concentration 7 over a summed interflow of 9 give 56 / 9 = 6.22. The 5.0 of
    // direct runoff has no influence, because no direct runoff flows.
    EXPECT_NEAR(m->GetQg()[1][1], 8 * 7.0 / (2 * (1.05 + 1.10 + 1.15 + 1.20)), 1e-12);
    m->FinishRun(false);
}

// The translation conserves water: what reaches the zones leaves as Qg - QBb
// or is still queued in the zones or held in the two storages.
TEST_F(SurfaceRoutingTest, BalanceOfTheTranslationOverARun)
{
    double** ft = AddGrid("flow_times", 1.0);
    // Rows 4, 3, 2 and 1 get the flow times 1, 2, 3 and 1, so half of the cells drain at once and
    // the others wait one or two steps.
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) ft[r][c] = 1.0 + (kRows - r) % 3;
    kelsqd_ = {0.0, 90.0, 240.0};
    kelsqi_ = {0.0, 600.0, 45.0};
    qbb_.At(0, 1) = 0.3;
    qbb_.At(0, 2) = 0.1;
    auto m = Wired();
    const SurfaceRoutingState& s = m->View();
    // Water still inside the module for one subbasin, in the same unit as Qg: zone sums divided by
    // the subbasin's weight, plus the contents of both storages.
    const auto held = [&](int b)
    {
        const std::size_t u = static_cast<std::size_t>(b);
        const double W = s.zoneFZT_QD[0][u][1].relCellSum;  // the subbasin's weight
        double queued = 0.0;
        // zone 1 was delivered in the step; zones 2 .. maxzeit are on their way
        for (std::size_t k = 2; k < s.zoneFZT_QD[0][u].size(); ++k)
            queued += (s.zoneFZT_QD[0][u][k].sx + s.zoneFZT_QI[0][u][k].sx) / W;
        // LinearStorageContent needs the same recession factor per 60-minute step as the module.
        // After an outflow q the storage still holds what is yet to come, q * (e + e^2 + ...) = q
        // * e / (1 - e).
        const double ed = std::exp(-60.0 / kelsqd_[u]), ei = std::exp(-60.0 / kelsqi_[u]);
        return queued + LinearStorageContent(s.QDd.At(0, b), ed) + LinearStorageContent(s.QIi.At(0, b), ei);
    };
    // Element 0 is unused in all three arrays. start is taken before the first step, so that only
    // the change in held water enters the balance.
    double in[3] = {0, 0, 0}, out[3] = {0, 0, 0}, start[3] = {0, held(1), held(2)};
    for (int step = 0; step < 48; ++step)
    {
        // Twelve wet steps are followed by 36 dry ones, which let the zones and storages drain.
        // The sine plus 4 keeps the input between 0 and 8, never negative.
        const double p = step < 12 ? 4.0 * std::sin(step * 0.3) + 4.0 : 0.0;
        // The calls of Step are written out here, because the input has to be summed independently
        // from the filled grids.
        m->BeginStep(StepDate{step % 24 + 1, 1 + step / 24, 6, 2005});
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                directflow_[r][c] = p * (1.0 + 0.1 * c);
                interflow_[r][c] = 0.2 * p * (1.0 + 0.05 * r);
            }
        for (int b = 1; b <= 2; ++b)
        {
            double add = 0.0;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 2 * b - 1; c <= 2 * b; ++c)
                    add += (r == 4 ? directflow_[r][c] : 0.0) + interflow_[r][c];
            in[b] += add / 8.0;
        }
        m->AccumulateFlowTimeZones();
        m->SubbasinRunoff(StepDate{step % 24 + 1, 1 + step / 24, 6, 2005});
        // Base flow is subtracted because it passes straight through and is not part of the input
        // summed above.
        for (int b = 1; b <= 2; ++b) out[b] += m->GetQg()[0][b] - qbb_.At(0, b);
    }
    for (int b = 1; b <= 2; ++b)
    {
        const double residual = in[b] - out[b] - (held(b) - start[b]);
        EXPECT_LT(std::fabs(residual), 1e-9 * in[b]) << "subbasin " << b << ": " << residual;
        // Guards against an empty success: a module that held back all its water would also close
        // the balance.
        EXPECT_GT(out[b], 0.5 * in[b]);
    }
    m->FinishRun(false);
}

// ---- storage section -----------------------------------------------------------------------

TEST_F(SurfaceRoutingTest, StorageSectionRoundTripRestoresZonesAndStorages)
{
    double** ft = AddGrid("flow_times", 1.0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) ft[r][c] = 2.0;
    kelsqd_ = {0.0, 90.0, 240.0};
    kelsqi_ = {0.0, 600.0, 45.0};
    auto a = Wired();
    // This call has to come before FinishRun, which writes the state under the name given here.
    a->ReadSurfaceRoutingStorage("state.txt", 0);  // nothing read, the name kept for writing
    // One third has no exact decimal or binary form, so the stored text must carry full precision
    // for the exact comparisons further down to hold.
    for (int step = 0; step < 3; ++step) Step(*a, step, 1.0 / 3.0 + step, 0.7);
    // View refers to the live module, which is finished before the comparison. The members
    // compared later are therefore copied now.
    const SurfaceRoutingState before = [&]
    {
        SurfaceRoutingState copy;
        copy.zoneFZT_QD = a->View().zoneFZT_QD;
        copy.zoneFZT_QI = a->View().zoneFZT_QI;
        copy.QDd = a->View().QDd;
        copy.QIi = a->View().QIi;
        return copy;
    }();
    a->SetInitialised(1);
    a->FinishRun(false);
    const std::string text = scratch_.Read("state.txt");
    // rfind with position 0 can match only at the start of the text, so this checks the head of
    // the file and leaves the numbers after it open.
    EXPECT_EQ(
        text.rfind("[SurfaceRoutingModel]\n2 (number of subasins)\n0 (number of tracers)\n0 (0=runoff, 1...9 "
                   "= tracers)\n1 2 (zone 1 and maxzeit)\n",
                   0),
        0u)
        << text;

    // Of the flags tried in this test only 1 restores the state. The others keep the file name and
    // leave the storages at 0.
    for (int flag : {0, 2, 4})
    {
        SectionSpec spec;
        auto b = Wired(spec);
        b->ReadSurfaceRoutingStorage("state.txt", flag);
        EXPECT_EQ(b->View().storageFileName, "state.txt");
        EXPECT_EQ(b->View().QDd.At(0, 1), 0.0) << flag;
        b->FinishRun(false);  // writes the initial state under the kept name
    }
    // the read flag 0 run wrote its own state: write the first one again
    torvi_test::WriteTextFile(dir_ + "state.txt", text);
    auto c = Wired();
    c->ReadSurfaceRoutingStorage("state.txt", 1);
    for (int t = 0; t <= 0; ++t)
        for (std::size_t s = 1; s <= 2; ++s)
        {
            // Exact equality is intended: a restarted run has to continue from the very same
            // numbers, not from rounded ones.
            EXPECT_EQ(c->View().QDd.At(t, static_cast<int>(s)), before.QDd.At(t, static_cast<int>(s)));
            EXPECT_EQ(c->View().QIi.At(t, static_cast<int>(s)), before.QIi.At(t, static_cast<int>(s)));
            for (std::size_t k = 1; k < before.zoneFZT_QD[0][s].size(); ++k)
            {
                const FlowZoneRecord &x = c->View().zoneFZT_QD[0][s][k], &y = before.zoneFZT_QD[0][s][k];
                EXPECT_EQ(x.n, y.n);
                EXPECT_EQ(x.sx, y.sx);
                EXPECT_EQ(x.rel, y.rel);
                EXPECT_EQ(x.relCellSum, y.relCellSum);
                EXPECT_EQ(c->View().zoneFZT_QI[0][s][k].sx, before.zoneFZT_QI[0][s][k].sx);
            }
        }
    c->FinishRun(false);
}

TEST_F(SurfaceRoutingTest, StorageFileOfAnotherCatchmentStopsWith71)
{
    const std::string head = "[SurfaceRoutingModel]\n3 (number of subasins)\n0 (number of tracers)\n";
    // Another section comes first, so the reader has to search for its own header before it
    // compares the subbasin count.
    torvi_test::WriteTextFile(dir_ + "other.txt", "[soil_model]\n1\n" + head);
    auto m = Wired();
    ClearScreen();
    EXPECT_EQ(torvi_test::CodeOf([&] { m->ReadSurfaceRoutingStorage("other.txt", 1); }), 71);
    EXPECT_NE(Screen().find("error in storage file content reading number of subbasins:\nvalue in actual "
                            "control is:   2\nbut value in storage file is: 3\nTorvi throws..."),
              std::string::npos)
        << Screen();
    m->FinishRun(true);

    // another tracer count, another zone count
    torvi_test::WriteTextFile(dir_ + "other.txt",
                              "[SurfaceRoutingModel]\n2 (number of subasins)\n1 (number of tracers)\n");
    auto n = Wired();
    ClearScreen();
    EXPECT_EQ(torvi_test::CodeOf([&] { n->ReadSurfaceRoutingStorage("other.txt", 1); }), 71);
    // the refusal names the file and the section it read
    EXPECT_NE(Screen().find("error in storage file content reading number of tracers in file " + dir_ +
                            "other.txt, section [SurfaceRoutingModel]:\nvalue in actual control is:   0\nbut "
                            "value in storage file is: 1\n"),
              std::string::npos)
        << Screen();
    n->FinishRun(true);
    // The counts agree this time, but the file gives subbasin 1 two zones, while without a flow
    // time grid it has one.
    torvi_test::WriteTextFile(
        dir_ + "other.txt",
        "[SurfaceRoutingModel]\n2 (number of subasins)\n0 (number of tracers)\n0 (t)\n1 2 (zone)\n");
    auto k = Wired();
    EXPECT_EQ(torvi_test::CodeOf([&] { k->ReadSurfaceRoutingStorage("other.txt", 1); }), 71);
    k->FinishRun(true);
}

TEST_F(SurfaceRoutingTest, MissingStorageFileOrSectionOnlyWarns)
{
    auto m = Wired();
    ClearScreen();
    // The call returns and the run goes on with its initial state, in contrast to a file that
    // exists but does not fit, which stops with 71.
    m->ReadSurfaceRoutingStorage("missing.txt", 1);
    EXPECT_NE(Screen().find("error opening storage content file"), std::string::npos);
    torvi_test::WriteTextFile(dir_ + "nosection.txt", "[soil_model]\n1\n");
    m->ReadSurfaceRoutingStorage("nosection.txt", 1);
    EXPECT_NE(Screen().find("error locking for the section [SurfaceRoutingModel] in"), std::string::npos);
    m->FinishRun(true);
}

TEST_F(SurfaceRoutingTest, StorageFileThatCannotBeWrittenIsAnErrorAndTheTeardownGoesOn)
{
    auto m = Wired();
    m->ReadSurfaceRoutingStorage("no_such_dir/state.txt", 0);
    m->SetInitialised(1);
    ClearScreen();
    // FinishRun reports the failed write on the screen and still returns; a stop here would make
    // the test fail before the message is checked.
    m->FinishRun(true);
    EXPECT_NE(Screen().find("no_such_dir/state.txt cannot be written"), std::string::npos) << Screen();
}

}  // namespace

namespace
{
// Zone 1 without weight (a step in which no cell reached it, or records read
// from a storage file) gives 0 with a WARNING, never a non-finite runoff.
TEST_F(SurfaceRoutingTest, ZoneOneWithoutWeightGivesZeroWithAWarning)
{
    qbb_.At(0, 2) = 0.4;
    auto m = Wired();
    m->BeginStep(StepDate{1, 1, 6, 2005});
    ClearScreen();
    // AccumulateFlowTimeZones is left out on purpose, so zone 1 has no weight to divide by. The
    // runoff parts become 0, and Qg of subbasin 2 is its base flow of 0.4 alone.
    m->SubbasinRunoff(StepDate{1, 1, 6, 2005});
    EXPECT_EQ(m->View().QDin.At(0, 1), 0.0);
    EXPECT_EQ(m->View().QIin.At(0, 2), 0.0);
    EXPECT_EQ(m->GetQg()[0][2], 0.4);
    EXPECT_NE(Screen().find("direct runoff reaching subbasin 1 has no weight"), std::string::npos)
        << Screen();
    m->FinishRun(false);
}
}  // namespace
