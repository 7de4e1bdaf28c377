// Whole sub-steps of the surface routing on a tilted plane draining east to a
// river column at its foot: the balance of every call, the steady state under
// a constant input, the river cells, the flow-time zones, tracers and the
// thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/flowzones.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/statistic.h"
#include "lateral/surfrout.h"
#include "module_fixture.h"
#include "soil/columnsurface.h"
#include "tables/landuse.h"

namespace
{
struct PlaneSpec
{
    int rows = 20;
    int cols = 20;
    double slope = 0.01;  // m/m, falling eastward
    int zones = 1;        // 2: the northern and southern halves
    int method = 1;
    int flowControl = 1;
    int minutes = 60;
    int subSteps = 1;
    double minStep = 1.0;
    double maxStep = 600.0;
    double maxErrorANL = 0.001;
    int maxIterANL = 20;
    double maxErrorVelocity = 1e-4;
    int maxIterVelocity = 30;
    double minFlowDepthCrops = 0.002;
    double concentrationFactor = 1.0;
    int tracers = 0;
    std::string landuseBlock;   // empty: the default land use
    double offRiver = -9999.0;  // river depth and width of the cells off the river column
    // the direction in which the plane falls toward its river line: 'E' (the
    // river in the last column), 'W' (first column), 'S' (last row), 'N'
    // (first row)
    char fall = 'E';
    double slopeSouth = 0.0;  // m/m, a southward fall added to the eastward one
    int readFlag = 0;         // 1: the velocities of a warm start from velocity.stk
};

class SurfacePlaneTest : public torvi_test::ModuleTest
{
protected:
    SurfacePlaneTest() : records_(200), cwd_(dir_) {}

    // The plane's catchment in the fixture's set-up.
    void Build(const PlaneSpec& p)
    {
        // a fresh store: the grids of an earlier plane go
        for (int i = 2; i < kGridStoreSize; ++i) store_[i] = GridStoreEntry();
        grids_.clear();
        concQD_.clear();
        spec_ = p;
        plane_.Allocate(mh_, p.rows, p.cols);
        for (int r = 1; r <= p.rows; ++r)
            for (int c = 1; c <= p.cols; ++c) plane_[r][c] = (p.zones == 2 && r > p.rows / 2) ? 2.0 : 1.0;
        store_[1].data = plane_.get();
        columns_.assign(static_cast<std::size_t>(p.rows) + 1, ColumnRange{1, p.cols});
        zoneRecords_.assign(3, ZoneRecord());
        zoneRecords_[0].f(3) = 1;
        for (int s = 1; s <= p.zones; ++s)
        {
            zoneRecords_[static_cast<std::size_t>(s)].f(3) = s;
            zoneRecords_[static_cast<std::size_t>(s)].f(4) = 1.0 / p.zones;
        }
        setup_.nrows = p.rows;
        setup_.ncols = p.cols;
        setup_.lastRow = p.rows;
        setup_.cellsize = 10.0;
        setup_.activeColumns = columns_.data();
        setup_.zoneTable = zoneRecords_.data();
        setup_.numZones = p.zones;
        setup_.maxZoneCode = p.zones;
        setup_.statisticsRecords = records_.data();

        elevation_ = Add("[elevation_model]", 0.0);
        for (int r = 1; r <= p.rows; ++r)
            for (int c = 1; c <= p.cols; ++c)
                elevation_[r][c] =
                    100.0 + p.slope * 10.0 * FromRiver(r, c) + p.slopeSouth * 10.0 * (p.rows - r);
        Add("landuse1", 1.0);
        Add("vegetation_coverage_degree1", 0.5);
        Add("soil_types", 1.0);
        surface_ = Add("SurfStorSiltingUp", 0.0);
        directflow_ = Add("directflow", 0.0);
        interflow_ = Add("interflow", 0.0);
        riverDepth_ = Add("river_depth", p.offRiver);
        riverWidth_ = Add("river_width", p.offRiver);
        Add("river_links", 0.0);
        for (int r = 1; r <= p.rows; ++r)
            for (int c = 1; c <= p.cols; ++c)
                if (FromRiver(r, c) == 0) riverDepth_[r][c] = riverWidth_[r][c] = 1.0;
        // a terrain of the test's own (elevations, river cells) before the
        // module reads the grids
        if (terrain_) terrain_();
        for (int t = 1; t <= p.tracers; ++t)
        {
            concQD_.push_back(Add("_CONC_QD_" + std::to_string(t) + "_", 0.0));
            Add("_CONC_QI_" + std::to_string(t) + "_", 0.0);
        }
        landuseTable_.clear();
        landuseTable_.emplace_back(0);
        landuseTable_.emplace_back(1);
        if (!p.landuseBlock.empty())
            ParseLanduseBlock(landuseTable_[1], *log_, p.landuseBlock, "VariableDayCount");
        setup_.landuseTable = landuseTable_.data();
        kelsqd_.assign(static_cast<std::size_t>(p.zones) + 1, 0.0);
        kelsqi_ = kelsqd_;
        qbb_.Allocate(p.tracers, p.zones);
    }

    double** Add(const std::string& label, double value)
    {
        grids_.emplace_back(std::make_unique<OwnedMatrix>());
        OwnedMatrix& g = *grids_.back();
        g.Allocate(mh_, spec_.rows, spec_.cols);
        for (int r = 1; r <= spec_.rows; ++r)
            for (int c = 1; c <= spec_.cols; ++c) g[r][c] = value;
        for (int i = 2; i < kGridStoreSize; ++i)
            if (!store_[i].InUse())
            {
                store_[i].shortName = label;
                store_[i].fileName = label + ".asc";
                store_[i].data = g.get();
                break;
            }
        return g.get();
    }

    // With `errorOut` the constructor's code goes there instead of being expected 0.
    std::unique_ptr<surfaceroutingclass> Make(int* errorOut = nullptr)
    {
        const PlaneSpec& s = spec_;
        std::ostringstream o;
        o.precision(17);
        o << "[SurfaceRoutingModel]\n"
          << s.flowControl << " flow control\n"
          << s.minutes << " minutes\n"
          << s.method << " method\n"
          << "qdsr.sta 0\nqisr.sta 0\nqbsr.sta 0\nqgsr.sta 0\nvelocity.stk\n0\nfluxes.stk\n0\n"
          << s.maxErrorANL << "\n"
          << s.maxIterANL << "\n"
          << s.maxErrorVelocity << "\n"
          << s.maxIterVelocity << "\n"
          << s.minStep << "\n"
          << s.maxStep << "\n"
          << s.minFlowDepthCrops << "\n"
          << s.concentrationFactor << "\n"
          << s.readFlag << "\n";
        WriteControl(o.str());
        int error = 0;
        auto m = std::make_unique<surfaceroutingclass>(&error, setup_, "SurfaceRoutingModel", s.subSteps);
        if (errorOut != nullptr)
        {
            *errorOut = error;
            if (error != 0) return m;
        }
        EXPECT_EQ(error, 0) << Screen();
        std::vector<TracerSettings> table(static_cast<std::size_t>(s.tracers) + 1);
        for (int t = 1; t <= s.tracers; ++t)
        {
            table[static_cast<std::size_t>(t)].name = "tr" + std::to_string(t);
            table[static_cast<std::size_t>(t)].path = dir_;
            table[static_cast<std::size_t>(t)].statisticsExtension = "sta";
            table[static_cast<std::size_t>(t)].gridExtension = "stk";
        }
        m->InitTracers(&error, s.tracers, table.data(), records_.data(), 200);
        EXPECT_EQ(error, 0) << Screen();
        m->SetQBb(SubbasinRunoffView(qbb_.Rows(), 0, 0, nullptr));
        m->SetRecessionConstants(RecessionConstantsView{kelsqd_.data(), kelsqi_.data()});
        return m;
    }

    // Cells between a cell and the river line of the plane.
    int FromRiver(int r, int c) const
    {
        switch (spec_.fall)
        {
            case 'W':
                return c - 1;
            case 'S':
                return spec_.rows - r;
            case 'N':
                return r - 1;
            default:
                return spec_.cols - c;
        }
    }
    bool River(int r, int c) const { return riverDepth_[r][c] > 0.0 && riverWidth_[r][c] > 0.0; }

    // Sums of one call, mm summed over the cells.
    struct CallSums
    {
        double start = 0, handed = 0, left = 0;
    };

    // One time step with `input` mm per sub-step on every cell; the soil
    // hands the water left on the surface back as direct runoff (as it does
    // through its silting-up term).
    // With handBack false the soil takes the surface water in (a dry spell).
    CallSums Step(surfaceroutingclass& m, double input, int step = 0, double conc = 2.0, bool handBack = true)
    {
        CallSums sums;
        const int day = 1 + step / 24, hour = step % 24 + 1;
        m.BeginStep(StepDate{hour, day, 6, 2005});
        for (int k = 1; k <= spec_.subSteps; ++k)
        {
            for (int r = 1; r <= spec_.rows; ++r)
                for (int c = 1; c <= spec_.cols; ++c)
                {
                    directflow_[r][c] = input * (1.0 + 0.01 * r) + (handBack ? surface_[r][c] : 0.0);
                    sums.start += directflow_[r][c];
                    for (double** g : concQD_) g[r][c] = c < spec_.cols / 2 ? conc : 0.5;
                }
            m.RunStep(StepDate{hour, day, 6, 2005});
            for (int r = 1; r <= spec_.rows; ++r)
                for (int c = 1; c <= spec_.cols; ++c)
                {
                    if (River(r, c)) sums.handed += directflow_[r][c];
                    sums.left += surface_[r][c];
                }
        }
        m.SubbasinRunoff(StepDate{hour, day, 6, 2005});
        return sums;
    }

    // A sealed tilted plane, 1 x 20 cells of 10 m, under 36 mm/h for 12
    // hourly steps: in every driver sub-step the soil is offered its share of
    // the rain and the silting-up term of the water standing on the surface,
    // takes none of it and returns it as direct runoff. Sums in mm over the
    // cells.
    struct SealedPlaneSums
    {
        double in = 0, out = 0, lastHour = 0, left = 0, created = 0, dropped = 0, heldBack = 0;
    };
    SealedPlaneSums RunSealedPlane(int method, int subSteps, double maxStep, double offRiver = kNodata)
    {
        PlaneSpec p;
        p.offRiver = offRiver;
        p.method = method;
        p.subSteps = subSteps;
        p.rows = 1;
        p.cols = 20;
        p.maxStep = maxStep;
        Build(p);
        auto m = Make();
        const double rain = 36.0;  // mm per hour and cell
        SealedPlaneSums s;
        for (int step = 0; step < 12; ++step)
        {
            m->BeginStep(StepDate{step + 1, 1, 6, 2005});
            s.lastHour = 0.0;
            for (int k = 1; k <= subSteps; ++k)
            {
                for (int c = 1; c <= p.cols; ++c)
                {
                    const double standing =
                        SiltingUpTermOfSubStep(SiltingMode::SurfaceStorage, surface_[1][c], subSteps, 0.0);
                    surface_[1][c] = 0.0;
                    directflow_[1][c] = rain / subSteps + standing;
                    s.in += rain / subSteps;
                }
                m->RunStep(StepDate{step + 1, 1, 6, 2005});
                s.lastHour += directflow_[1][p.cols];
            }
            m->SubbasinRunoff(StepDate{step + 1, 1, 6, 2005});
            s.out += s.lastHour;
        }
        for (int c = 1; c <= p.cols; ++c) s.left += surface_[1][c];
        s.created = m->View().createdWater;
        s.dropped = m->View().droppedWater;
        s.heldBack = m->View().heldBackOutflow;
        m->FinishRun(false);
        return s;
    }

    // A sealed plane under `rain` mm/h on the cells for which wet(row,
    // column) holds for `wetHours`, then dry until `hours`: in every driver
    // sub-step the soil is offered its share of the rain and the water
    // standing on the surface, takes none of it and returns it as direct
    // runoff. Sums in mm over the cells.
    struct RainSums
    {
        double in = 0, left = 0, out = 0, created = 0, heldBack = 0;
        std::vector<double> hourly;  // reaching the river cells, per hour
        std::vector<double> river;   // reaching each river cell, row by row
    };
    template <class Wet>
    RainSums RunRain(const PlaneSpec& p, double rain, int wetHours, int hours, const Wet& wet)
    {
        Build(p);
        auto m = Make();
        RainSums s;
        for (int r = 1; r <= p.rows; ++r)
            for (int c = 1; c <= p.cols; ++c)
                if (River(r, c)) s.river.push_back(0.0);
        for (int step = 0; step < hours; ++step)
        {
            const int day = 1 + step / 24, hour = step % 24 + 1;
            m->BeginStep(StepDate{hour, day, 6, 2005});
            double reached = 0.0;
            for (int k = 1; k <= p.subSteps; ++k)
            {
                for (int r = 1; r <= p.rows; ++r)
                    for (int c = 1; c <= p.cols; ++c)
                    {
                        const double input = step < wetHours && wet(r, c) ? rain / p.subSteps : 0.0;
                        directflow_[r][c] = input + surface_[r][c];
                        s.in += input;
                    }
                m->RunStep(StepDate{hour, day, 6, 2005});
                std::size_t i = 0;
                for (int r = 1; r <= p.rows; ++r)
                    for (int c = 1; c <= p.cols; ++c)
                        if (River(r, c))
                        {
                            reached += directflow_[r][c];
                            s.river[i++] += directflow_[r][c];
                        }
            }
            m->SubbasinRunoff(StepDate{hour, day, 6, 2005});
            s.hourly.push_back(reached);
            s.out += reached;
        }
        for (int r = 1; r <= p.rows; ++r)
            for (int c = 1; c <= p.cols; ++c) s.left += surface_[r][c];
        EXPECT_EQ(m->View().droppedWater, 0.0);
        EXPECT_NEAR(s.in + m->View().createdWater, s.out + s.left, 1e-9 * s.in);
        s.created = m->View().createdWater;
        s.heldBack = m->View().heldBackOutflow;
        m->FinishRun(false);
        return s;
    }

    PlaneSpec spec_;
    std::function<void()> terrain_;  // run at the end of Build when set
    OwnedMatrix plane_;
    std::vector<ColumnRange> columns_;
    std::vector<ZoneRecord> zoneRecords_;
    std::vector<StatisticsRecord> records_;
    std::vector<landuse_entry> landuseTable_;
    std::vector<double> kelsqd_, kelsqi_;
    RunoffArray qbb_;
    double** elevation_ = nullptr;
    double** surface_ = nullptr;
    double** directflow_ = nullptr;
    double** interflow_ = nullptr;
    double** riverDepth_ = nullptr;
    double** riverWidth_ = nullptr;
    std::vector<double**> concQD_;
    torvi_test::WorkingDirectory cwd_;
};

// Per call: the surface water at the start = what reached the river cells +
// what stays on the surface, for every method, hourly with one sub-step and
// with two; the water created by outflow deficits (methods 1 to 5, booked at
// the source only) is the module's own account, and it stays small on the
// plane. No method drops water, and the level scheme (method 6), whose water
// moves only across the cells' faces, creates none.
TEST_F(SurfacePlaneTest, BalanceOfEveryCallForEveryMethod)
{
    for (int method = 1; method <= 6; ++method)
        for (int subSteps : {1, 2})
        {
            PlaneSpec p;
            p.method = method;
            p.subSteps = subSteps;
            p.rows = p.cols = 10;
            Build(p);
            auto m = Make();
            double created = 0.0, dropped = 0.0, input = 0.0;
            for (int step = 0; step < 6; ++step)
            {
                const double c0 = m->View().createdWater, d0 = m->View().droppedWater;
                const CallSums s = Step(*m, 3.0, step);
                const double c = m->View().createdWater - c0, d = m->View().droppedWater - d0;
                EXPECT_NEAR(s.start + c - d, s.handed + s.left, 1e-9 * s.start)
                    << "method " << method << ", sub-steps " << subSteps << ", step " << step;
                created += c;
                dropped += d;
                input += s.start;
            }
            EXPECT_EQ(dropped, 0.0);
            if (method == 6)
            {
                EXPECT_EQ(created, 0.0);
            }
            std::printf("method %d, %d sub-steps: created %.3g, dropped %.3g of %.6g mm\n", method, subSteps,
                        created, dropped, input);
            m->FinishRun(false);
        }
}

// A sealed tilted plane of 20 cells of 10 m (slope 0.01, the river cell at
// its foot) under 36 mm/h for 12 hours, hourly steps: in every driver
// sub-step the soil is offered its share of the rain and the silting-up
// term of the water standing on the surface, takes none of it and returns it
// as direct runoff. The water standing after a sub-step must reach the next
// one: with 60 sub-steps the soil was offered only 1/60 of it, the rest was
// overwritten by the next sub-step's direct runoff, and the outflow settled
// at 1.88 mm/h instead of 36 (409 of 432 mm vanished, every method alike).
// The cells off the river hold nodata or 0 in the river grids: both make land
// cells. With 0 the level scheme (method 6) used to leave every land cell
// standing still, so no water moved, and it dropped all 432 mm that fell on
// the river cell, which no inflow reached; now the river cell keeps its rain.
TEST_F(SurfacePlaneTest, BalanceOfTheSealedPlaneWithOneAndSixtyDriverSubSteps)
{
    for (const double offRiver : {kNodata, 0.0})
        for (int method = 1; method <= 6; ++method)
            for (int subSteps : {1, 60})
            {
                SCOPED_TRACE("method " + std::to_string(method) + ", sub-steps " + std::to_string(subSteps) +
                             ", off the river " + std::to_string(offRiver));
                const SealedPlaneSums s = RunSealedPlane(method, subSteps, 60.0, offRiver);
                EXPECT_EQ(s.dropped, 0.0);
                EXPECT_NEAR(s.in + s.created - s.out - s.left, 0.0, 1e-9 * s.in)
                    << "in " << s.in << " out " << s.out;
                EXPECT_EQ(s.created, 0.0);
                // the outflow has settled at the rain over the plane
                EXPECT_NEAR(s.lastHour / 20.0, 36.0, 0.01 * 36.0);
            }
}

// Where a cell's computed outflow over a sub-time step exceeds the water it
// holds at the start of it (fluxes kept between checkpoints while the cell
// drains, or a longest sub-time step of 600 s), the cell sends all its water
// and its neighbours receive exactly that, shared as its fluxes are. Before,
// the cell's outflow was cut to its water while the neighbours still
// received the whole computed flow: on the 10 x 10 plane at two sub-steps
// (six hourly steps, 3 mm per sub-step and the standing water handed back)
// that created 126, 13.3, 42.6 and 13.3 mm (methods 1 to 4) of about 7000 mm
// moved (method 5 created none there: its inflow covered the surplus, which
// the cell now may not send before it has arrived), and the sealed plane of
// method 5 with a 600 s longest sub-time step created 42,200 mm while 8,640
// mm fell on it (sums over its 20 cells). The level scheme (method 6) cuts a
// cell's outflows to its water only where the sweeps stop before the levels
// settle; here it must balance without creating or dropping water, as it did
// before.
TEST_F(SurfacePlaneTest, BalanceWhereOutflowsExceedTheCellsWater)
{
    for (int method = 1; method <= 6; ++method)
    {
        SCOPED_TRACE("method " + std::to_string(method));
        PlaneSpec p;
        p.method = method;
        p.subSteps = 2;
        p.rows = p.cols = 10;
        p.tracers = 1;
        Build(p);
        auto m = Make();
        double input = 0.0;
        for (int step = 0; step < 6; ++step)
        {
            const CallSums s = Step(*m, 3.0, step);
            EXPECT_NEAR(s.start, s.handed + s.left, 1e-12 * s.start) << "step " << step;
            input += s.start;
        }
        EXPECT_EQ(m->View().createdWater, 0.0);
        EXPECT_EQ(m->View().droppedWater, 0.0);
        std::printf("method %d: %.3g mm held back of %.6g mm, created %.3g\n", method,
                    m->View().heldBackOutflow, input, m->View().createdWater);
        if (method <= 5)
        {
            EXPECT_GT(m->View().heldBackOutflow, 0.0) << "the limit binds";
        }
        m->FinishRun(false);
    }
    const SealedPlaneSums s = RunSealedPlane(5, 1, 600.0);
    std::printf("sealed plane, method 5, 600 s: %.3g mm held back, created %.3g of %.6g mm\n", s.heldBack,
                s.created, s.in);
    EXPECT_GT(s.heldBack, 0.0) << "the limit binds";
    EXPECT_EQ(s.created, 0.0);
    EXPECT_NEAR(s.in - s.out - s.left, 0.0, 1e-12 * s.in) << "in " << s.in << " out " << s.out;
}

// Under a constant input the plane reaches a steady state in which the river
// cells receive the input of the whole plane in every step.
TEST_F(SurfacePlaneTest, TiltedPlaneReachesTheSteadyState)
{
    for (int method : {1, 5, 6})
    {
        PlaneSpec p;
        p.method = method;
        Build(p);
        auto m = Make();
        double input = 0.0;
        for (int r = 1; r <= p.rows; ++r) input += p.cols * 2.0 * (1.0 + 0.01 * r);
        CallSums s;
        int step = 0;
        for (; step < 400; ++step)
        {
            s = Step(*m, 2.0, step);
            if (std::fabs(s.handed - input) < 1e-4 * input) break;
        }
        EXPECT_NEAR(s.handed, input, 1e-4 * input) << "method " << method << " after " << step << " steps";
        m->FinishRun(false);
    }
}

TEST_F(SurfacePlaneTest, RiverCellsEndEmptyWithTheirWaterInDirectRunoff)
{
    for (int method = 1; method <= 5; ++method)
    {
        PlaneSpec p;
        p.method = method;
        p.rows = p.cols = 8;
        Build(p);
        auto m = Make();
        Step(*m, 5.0);
        Step(*m, 5.0, 1);
        for (int r = 1; r <= p.rows; ++r)
        {
            EXPECT_EQ(m->View().head.data[r][p.cols], 0.0);
            EXPECT_EQ(surface_[r][p.cols], 0.0);
            EXPECT_GT(directflow_[r][p.cols], 5.0) << method;  // its own and the plane's water
            EXPECT_EQ(directflow_[r][1], 0.0);
        }
        EXPECT_GE(m->View().subTimeStepCount, 6);
        m->FinishRun(false);
    }
}

// Without "flow_times" every cell adds to flow-time zone 1 of its subbasin.
TEST_F(SurfacePlaneTest, WithoutFlowTimesEveryCellAddsToZoneOne)
{
    PlaneSpec p;
    p.zones = 2;
    p.rows = 6;
    p.cols = 5;
    Build(p);
    auto m = Make();
    m->BeginStep(StepDate{1, 1, 6, 2005});
    for (int r = 1; r <= p.rows; ++r)
        for (int c = 1; c <= p.cols; ++c) directflow_[r][c] = 1.0;
    m->RunStep(StepDate{1, 1, 6, 2005});
    for (int s = 1; s <= 2; ++s)
    {
        EXPECT_EQ(m->View().zoneFZT_QD[0][static_cast<std::size_t>(s)][1].relCellSum, 15.0);
        EXPECT_EQ(m->View().zoneFZT_QI[0][static_cast<std::size_t>(s)][1].n, 15.0);
    }
    m->FinishRun(false);
}

// Method 6 with flow control 3: water only in the river cells of the southern
// subbasin, none on its slopes: nothing flows into its river cells, and each
// hands on the water standing on it (4 mm), none dropped or created. Before,
// the subbasin passed nothing to direct runoff and the water was dropped.
TEST_F(SurfacePlaneTest, SubbasinWithoutInflowRiverCellsHandOnTheirOwnWater)
{
    PlaneSpec p;
    p.method = 6;
    p.zones = 2;
    p.flowControl = 3;
    p.rows = 6;
    p.cols = 5;
    Build(p);
    auto m = Make();
    m->BeginStep(StepDate{1, 1, 6, 2005});
    for (int r = 1; r <= p.rows; ++r)
        for (int c = 1; c <= p.cols; ++c) directflow_[r][c] = (r <= 3 || c == p.cols) ? 4.0 : 0.0;
    m->RunStep(StepDate{1, 1, 6, 2005});
    double north = 0.0;
    for (int r = 1; r <= p.rows; ++r)
    {
        if (r <= 3)
            north += directflow_[r][p.cols];
        else
            EXPECT_NEAR(directflow_[r][p.cols], 4.0, 4e-9) << r;  // the river cells' own water
    }
    EXPECT_GT(north, 0.0);
    EXPECT_EQ(m->View().droppedWater, 0.0);
    EXPECT_EQ(m->View().createdWater, 0.0);
    m->FinishRun(false);
}

// Method 6 where water crosses the border between two subbasins: in each call
// the river cells take what flows into them across their faces (and the water
// standing on them), and the water at the call's start is what they hand on
// plus what stays on the surface; none dropped and none created.
// a: river cells only at the foot of the northern half: the southern
//    subbasin's water reaches them across the border; before, its fall was
//    dropped (the subbasin has no river cell to hand it to).
// b: the upper (western) subbasin wet, the lower one dry under it, each with
//    river cells: the water flowing across the border raises the lower one's
//    storage and reaches the river cells once, through the faces it crosses;
//    before, the upper subbasin's loss was handed on as well, and the water
//    raising the lower storage was created.
// The sweeps run until settled (1e-10 m): sweeps stopped at a coarser bound
// leave the levels' fluxes slightly unbalanced, and where that raises the
// surface's storage the module books the water as created (its own account,
// shown elsewhere), which is not the borders' doing.
TEST_F(SurfacePlaneTest, LevelSchemeBalanceAcrossSubbasinBorders)
{
    for (const char which : {'a', 'b'})
        for (int subSteps : {1, 4})
        {
            SCOPED_TRACE(std::string("case ") + which + ", sub-steps " + std::to_string(subSteps));
            PlaneSpec p;
            p.method = 6;
            p.zones = 2;
            p.subSteps = subSteps;
            p.rows = 6;
            p.cols = 8;
            p.maxErrorVelocity = 1e-10;
            p.maxIterVelocity = 1000;
            Build(p);
            if (which == 'a')
                for (int r = p.rows / 2 + 1; r <= p.rows; ++r)
                    riverDepth_[r][p.cols] = riverWidth_[r][p.cols] = kNodata;
            else
                for (int r = 1; r <= p.rows; ++r)
                    for (int c = 1; c <= p.cols; ++c)
                    {
                        plane_[r][c] = c <= p.cols / 2 ? 2.0 : 1.0;
                        // the upper subbasin's river cell at its top corner
                        riverDepth_[r][c] = riverWidth_[r][c] =
                            (c == p.cols || (r == 1 && c == 1)) ? 1.0 : kNodata;
                    }
            auto m = Make();
            double input = 0.0, handed = 0.0, southHanded = 0.0;
            for (int step = 0; step < 30; ++step)
            {
                m->BeginStep(StepDate{step % 24 + 1, 1 + step / 24, 6, 2005});
                for (int k = 1; k <= subSteps; ++k)
                {
                    double start = 0.0, left = 0.0, out = 0.0;
                    for (int r = 1; r <= p.rows; ++r)
                        for (int c = 1; c <= p.cols; ++c)
                        {
                            const bool wet = which == 'a' ? r > p.rows / 2 : c <= p.cols / 2;
                            const double rain = step < 6 && wet ? 12.0 / subSteps : 0.0;
                            directflow_[r][c] = rain + surface_[r][c];
                            input += rain;
                            start += directflow_[r][c];
                        }
                    m->RunStep(StepDate{step % 24 + 1, 1 + step / 24, 6, 2005});
                    for (int r = 1; r <= p.rows; ++r)
                        for (int c = 1; c <= p.cols; ++c)
                        {
                            out += directflow_[r][c];
                            left += surface_[r][c];
                        }
                    EXPECT_NEAR(start, out + left, 1e-9 * start) << "step " << step;
                    handed += out;
                }
                m->SubbasinRunoff(StepDate{step % 24 + 1, 1 + step / 24, 6, 2005});
                southHanded += m->GetQg()[0][2];
            }
            EXPECT_EQ(m->View().droppedWater, 0.0);
            EXPECT_EQ(m->View().createdWater, 0.0);
            // most of the water has left the plane through the river cells
            EXPECT_GT(handed, 0.9 * input) << "input " << input;
            EXPECT_LT(handed, input * (1.0 + 1e-9));
            if (which == 'a')
            {
                EXPECT_EQ(southHanded, 0.0) << "the southern subbasin has no river cell";
            }
            m->FinishRun(false);
        }
}

// Grids, tracer concentrations and per-subbasin runoff are the same at 1 and
// 3 threads; a cell whose storage ran empty holds no tracer concentration.
TEST_F(SurfacePlaneTest, SameResultsAtOneAndEightThreadsWithTracers)
{
    for (int method : {1, 5, 6})
    {
        const auto run = [&](int threads)
        {
            const int before = omp_get_max_threads();
            omp_set_num_threads(threads);
            PlaneSpec p;
            p.method = method;
            p.zones = 2;
            p.tracers = 1;
            p.rows = 17;
            p.cols = 13;
            Build(p);
            auto m = Make();
            std::vector<double> out;
            for (int step = 0; step < 4; ++step)
            {
                Step(*m, step < 2 ? 4.0 : 0.0, step, 3.0 + step);
                for (int r = 1; r <= p.rows; ++r)
                    for (int c = 1; c <= p.cols; ++c)
                    {
                        out.push_back(surface_[r][c]);
                        out.push_back(directflow_[r][c]);
                        out.push_back(concQD_[0][r][c]);
                        out.push_back(m->View().siltingUpStorage[1][r][c]);
                        if (method == 1 && surface_[r][c] == 0.0)
                        {
                            EXPECT_EQ(m->View().siltingUpStorage[1][r][c], 0.0);
                        }
                    }
                for (int s = 1; s <= 2; ++s)
                    for (int t = 0; t <= 1; ++t) out.push_back(m->GetQg()[t][s]);
            }
            m->FinishRun(false);
            omp_set_num_threads(before);
            return out;
        };
        const std::vector<double> one = run(1);
        EXPECT_EQ(one, run(3)) << "method " << method;
    }
}

// A level that is no longer a number stops the level scheme (method 6) with
// the close-after-dump code at 1 and at 3 threads: the team of the sub-time
// steps ends its passes once a sweep failed, and the code is thrown after it.
TEST_F(SurfacePlaneTest, CloseAfterDumpStopsTheLevelSchemeAtOneAndThreeThreads)
{
    for (int threads : {1, 3})
    {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        PlaneSpec p;
        p.method = 6;
        p.rows = 9;
        p.cols = 7;
        Build(p);
        auto m = Make();
        DumpOptions options;
        options.dumpMode = true;
        options.closeAfterDump = true;
        options.maxDumpFiles = 1;
        m->SetDumpOptions(options);
        surface_[5][3] = std::numeric_limits<double>::quiet_NaN();  // handed back into the cell's water
        int code = 0;
        try
        {
            Step(*m, 1.0);
        }
        catch (const ModelError& e)
        {
            code = e.code;
        }
        omp_set_num_threads(before);
        EXPECT_EQ(code, surfflow::kCloseAfterDumpCode);
        EXPECT_GE(m->DumpCount(), 1);
    }
}

// Every setting of the section reaches the computation: changing it changes
// the water that reaches the river in the first steps (plant stems on the
// plane, so that the wake-length settings act).
TEST_F(SurfacePlaneTest, EverySettingChangesTheResult)
{
    const std::string stems =
        "1 maize { method = VariableDayCount; RootDist = 1; TReduWet = 0.9; HReduDry = 3; "
        "JulDays = 1 120 200 366; Albedo = 0.2 0.2 0.2 0.2; rsc = 80 80 80 80; LAI = 1 2 3 1; "
        "Z0 = 0.02 0.02 0.02 0.02; VCF = 0.5 0.5 0.5 0.5; RootDepth = 0.3 0.3 0.3 0.3; AltDep = 0 0 0 0; "
        "SR_cultivation = nonconserving; SR_K_ST = 14; SR_C_WR = 1.8; SR_CropDistX = 0.2; SR_CropDistY = "
        "0.3; "
        "SR_rough_coeff1 = 0.03 0.6 0.15; SR_rough_coeff2 = 0.4 0.5 0.3; "
        "SR_StemDiameter = 0.004 0.004 0.004 0.004; SR_ResidCovrg = 0.1 0.1 0.5 0.1; }\n";
    const auto handed = [&](PlaneSpec p)
    {
        p.rows = p.cols = 8;
        p.slope = 0.08;
        p.landuseBlock = stems;
        Build(p);
        auto m = Make();
        std::vector<double> result;
        for (int step = 0; step < 3; ++step)
        {
            Step(*m, 20.0, step);
            for (int r = 1; r <= p.rows; ++r) result.push_back(directflow_[r][p.cols]);
        }
        m->FinishRun(false);
        return result;
    };
    PlaneSpec base;
    base.maxErrorANL = 1e-6;
    base.maxIterANL = 50;
    base.maxErrorVelocity = 1e-6;
    base.maxIterVelocity = 50;
    base.minFlowDepthCrops = 0.0001;
    const std::vector<double> reference = handed(base);
    struct Change
    {
        const char* name;
        void (*apply)(PlaneSpec&);
    };
    const Change changes[] = {
        {"MaxErrorANL", [](PlaneSpec& p) { p.maxErrorANL = 0.05; }},
        {"MaxIterANL", [](PlaneSpec& p) { p.maxIterANL = 1; }},
        {"MaxErrorVelocity", [](PlaneSpec& p) { p.maxErrorVelocity = 0.05; }},
        {"MaxIterVelocity", [](PlaneSpec& p) { p.maxIterVelocity = 1; }},
        {"MinSubTimeStep", [](PlaneSpec& p) { p.minStep = 600.0; }},
        {"MaxSubTimeStep", [](PlaneSpec& p) { p.maxStep = 60.0; }},
        {"MinFlowDepthCrops", [](PlaneSpec& p) { p.minFlowDepthCrops = 1.0; }},
        {"ConcentrationFactor", [](PlaneSpec& p) { p.concentrationFactor = 3.0; }},
        {"FlowpathMethod", [](PlaneSpec& p) { p.method = 2; }},
    };
    for (const Change& c : changes)
    {
        PlaneSpec p = base;
        c.apply(p);
        EXPECT_NE(handed(p), reference) << c.name;
    }
}
}  // namespace

namespace
{
// A run stopped after a dry spell (the soil took the surface water in, none
// is left) and continued from the storage content file gives the continuous
// run's runoff per subbasin.
TEST_F(SurfacePlaneTest, WarmStartAfterADrySpellEqualsTheContinuousRun)
{
    for (int method : {1, 6})
    {
        PlaneSpec p;
        p.method = method;
        p.zones = 2;
        p.rows = 10;
        p.cols = 8;
        const auto input = [](int step) { return step < 3 || step >= 40 ? 6.0 : 0.0; };
        const auto wet = [&](int step) { return input(step) > 0.0; };
        // the continuous run
        Build(p);
        kelsqd_.assign(3, 600.0);
        kelsqi_.assign(3, 1200.0);
        std::vector<double> continuous;
        {
            auto m = Make();
            for (int step = 0; step < 45; ++step)
            {
                Step(*m, input(step), step, 2.0, wet(step));
                if (step >= 38)
                    for (int s = 1; s <= 2; ++s) continuous.push_back(m->GetQg()[0][s]);
            }
            m->FinishRun(false);
        }
        // stopped after step 37, when the surface is dry
        Build(p);
        kelsqd_.assign(3, 600.0);
        kelsqi_.assign(3, 1200.0);
        {
            auto m = Make();
            m->ReadSurfaceRoutingStorage("state.txt", 0);
            for (int step = 0; step < 38; ++step) Step(*m, input(step), step, 2.0, wet(step));
            double left = 0.0;
            for (int r = 1; r <= p.rows; ++r)
                for (int c = 1; c <= p.cols; ++c) left += surface_[r][c];
            EXPECT_LT(left, 1e-9) << "method " << method << ": the surface is not dry";
            m->SetInitialised(1);
            m->FinishRun(false);
        }
        Build(p);
        kelsqd_.assign(3, 600.0);
        kelsqi_.assign(3, 1200.0);
        std::vector<double> continued;
        {
            auto m = Make();
            m->ReadSurfaceRoutingStorage("state.txt", 1);
            for (int step = 38; step < 45; ++step)
            {
                Step(*m, input(step), step, 2.0, wet(step));
                for (int s = 1; s <= 2; ++s) continued.push_back(m->GetQg()[0][s]);
            }
            m->FinishRun(false);
        }
        ASSERT_EQ(continued.size(), continuous.size());
        for (std::size_t i = 0; i < continued.size(); ++i)
            EXPECT_NEAR(continued[i], continuous[i], 1e-9 * std::max(1.0, std::fabs(continuous[i])))
                << "method " << method << ", value " << i;
        EXPECT_GT(continuous.back(), 0.0);
    }
}
}  // namespace

namespace
{
// The velocity stack of a surface routing step as written at the end of a run.
double*** PlaneVelocities(std::vector<GridStoreEntry>& store)
{
    for (GridStoreEntry& e : store)
        if (e.shortName == label::kSurfaceRoutingVelocity) return e.levelData;
    return nullptr;
}
}  // namespace

// A warm start that turns the level scheme (method 6) into the drop split
// (method 1) starts the velocity iteration from the stack the level scheme
// wrote: its signed face velocities as speeds, said in an INFO line. What no
// run writes still stops the set-up with 22: a negative velocity toward a
// diagonal neighbour, or one that is not a number. Before, every velocity
// below 0 m/s stopped the set-up with 22.
TEST_F(SurfacePlaneTest, VelocityStackOfTheLevelSchemeStartsTheDropSplitAtAWarmStart)
{
    PlaneSpec p;
    p.method = 6;
    p.rows = 6;
    p.cols = 6;
    p.fall = 'W';  // westward: the faces' velocities below 0
    p.minStep = 60.0;
    p.maxStep = 3600.0;
    Build(p);
    std::vector<double> written;
    int below = 0;
    {
        auto m = Make();
        for (int step = 0; step < 2; ++step) Step(*m, 5.0, step);
        double*** v = PlaneVelocities(store_);
        ASSERT_NE(v, nullptr);
        m->WriteStack("velocity.stk", v, 10, false, true);
        m->WriteStack("velocity_text.stk", v, 10, true, true);
        for (int r = 1; r <= p.rows; ++r)
            for (int c = 1; c <= p.cols; ++c)
                for (int k = 1; k <= 8; ++k)
                {
                    written.push_back(v[r][c][k]);
                    below += v[r][c][k] < 0.0;
                }
        m->FinishRun(false);
    }
    ASSERT_GT(below, 0);
    const std::string stack = torvi_test::ReadTextFile(dir_ + "velocity_text.stk");

    p.method = 1;
    p.readFlag = 1;
    Build(p);
    ClearScreen();
    {
        auto m = Make();
        double*** v = PlaneVelocities(store_);
        std::size_t i = 0;
        for (int r = 1; r <= p.rows; ++r)
            for (int c = 1; c <= p.cols; ++c)
                for (int k = 1; k <= 8; ++k) EXPECT_EQ(v[r][c][k], std::fabs(written[i++]));
        EXPECT_NE(Screen().find("the velocity stack velocity.stk holds " + std::to_string(below) +
                                " signed face velocities below 0 m/s (written by flowpath method 6): "
                                "flowpath method 1 starts its velocity iteration from their magnitudes"),
                  std::string::npos)
            << Screen();
        Step(*m, 5.0, 2);
        m->FinishRun(false);
    }

    // damaged stacks: level 2 of the first cell below 0, level 1 not a number
    std::vector<std::string> lines;
    {
        std::istringstream in(stack);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    constexpr std::size_t kFirstCell = 12;  // after the header, level 0 of row 1, column 1
    ASSERT_GT(lines.size(), kFirstCell + 10);
    struct Case
    {
        std::size_t level;
        const char* value;
        const char* message;
    };
    for (const Case& c :
         {Case{2, "-0.25", "level 2 holds -0.25, outside 0 or more"}, Case{1, "nan", "level 1 holds nan"}})
    {
        SCOPED_TRACE(c.message);
        std::vector<std::string> bad = lines;
        bad[kFirstCell + c.level] = c.value;
        std::string text;
        for (const std::string& line : bad) text += line + "\n";
        torvi_test::WriteTextFile(dir_ + "velocity.stk", text);
        Build(p);
        ClearScreen();
        int error = 0;
        const int thrown = torvi_test::CodeOf([&] { Make(&error); });
        if (thrown != 0) error = thrown;
        EXPECT_EQ(error, 22) << Screen();
        EXPECT_NE(Screen().find(c.message), std::string::npos) << Screen();
    }
}

namespace
{
// The 11 x 11 plane of 10 m cells of the tests below, with the river grids 0
// off the river and the sub-time steps of the shipped lake variant (1 min to
// 1 h).
PlaneSpec ElevenCellPlane(int method)
{
    PlaneSpec p;
    p.rows = p.cols = 11;
    p.offRiver = 0.0;
    p.method = method;
    p.minStep = 60.0;
    p.maxStep = 3600.0;
    return p;
}

// An 11 x 11 plane of 10 m cells falling 1 % to a river line, 10 mm/h for
// 3 h on the half away from the river, then 9 h dry, with the sub-time steps
// of the shipped lake variant (1 min to 1 h): turned so that it falls east,
// west, south or north, it gives the same water at the river, and the same
// hourly hydrograph, for the level scheme (method 6) as for the drop split
// (method 1), at one driver sub-step and at twelve. Before, the level scheme
// sent 1537 / 1546 / 1538 mm of 1650 mm to the river falling east / west /
// south but only 122 mm falling north (a dry cell took a wet neighbour's
// conductance only from its east neighbour, for both of its faces), and
// hours apart east and west at twelve sub-steps (hour 6: 346 mm east, 2.4 mm
// west, 702 mm south in hour 5): the sweeps went row by row from west to
// east, and rounding films of 1e-11 mm on dry cells, which then throttled
// the front's faces, set when the front moved on.
TEST_F(SurfacePlaneTest, LevelSchemeGivesTheSameHydrographInEveryOrientation)
{
    for (int method : {6, 1})
        for (int subSteps : {1, 12})
        {
            std::vector<RainSums> runs;
            for (char fall : {'E', 'W', 'S', 'N'})
            {
                SCOPED_TRACE("method " + std::to_string(method) + ", " + std::to_string(subSteps) +
                             " sub-steps, falling " + fall);
                PlaneSpec p = ElevenCellPlane(method);
                p.subSteps = subSteps;
                p.fall = fall;
                runs.push_back(RunRain(p, 10.0, 3, 12, [&](int r, int c) { return FromRiver(r, c) > 5; }));
                const RainSums& s = runs.back();
                EXPECT_NEAR(s.in, 1650.0, 1e-9);
                EXPECT_GT(s.out, 0.5 * s.in) << "the water reaches the river";
                EXPECT_NEAR(s.out, runs.front().out, 1e-3 * runs.front().out);
                const double peak = *std::max_element(runs.front().hourly.begin(), runs.front().hourly.end());
                for (std::size_t h = 0; h < s.hourly.size(); ++h)
                    EXPECT_NEAR(s.hourly[h], runs.front().hourly[h], 0.02 * peak) << "hour " << h + 1;
            }
        }
}

// The plane falling 1 % east and 0.5 % south to its river column, 10 mm/h
// for 3 h on rows 1 to 5, split across the slope into two subbasins (rows 1
// to 5 and 6 to 11): the river cells of each receive what they receive on
// the plane as one subbasin. Before, the level scheme handed each subbasin's
// loss to its own river cells, and the water that left the northern
// subbasin's surface for the southern river went to the northern one: 1318
// against 278 mm where one subbasin gives 649 against 947 mm.
// Also with the borders closed (flow control 3) each subbasin's river cells
// receive only its own water, and a river cell keeps the rain that falls on
// it even where no inflow reaches it.
TEST_F(SurfacePlaneTest, LevelSchemeRiversReceiveWhatReachesThemWhereverTheBorderLies)
{
    for (int method : {6, 1})
    {
        SCOPED_TRACE("method " + std::to_string(method));
        double receipts[2][2] = {};  // [zones - 1][north, south]
        for (int zones : {1, 2})
        {
            PlaneSpec p = ElevenCellPlane(method);
            p.slopeSouth = 0.005;
            p.zones = zones;
            const RainSums s = RunRain(p, 10.0, 3, 12, [](int r, int) { return r <= 5; });
            for (std::size_t i = 0; i < s.river.size(); ++i) receipts[zones - 1][i < 5 ? 0 : 1] += s.river[i];
            EXPECT_GT(s.out, 0.5 * s.in) << "the water reaches the river";
        }
        std::printf(
            "method %d: north river %.2f / %.2f mm, south river %.2f / %.2f mm (one / two subbasins)\n",
            method, receipts[0][0], receipts[1][0], receipts[0][1], receipts[1][1]);
        EXPECT_GT(receipts[0][1], 0.2 * receipts[0][0]) << "water crosses the border";
        for (int i = 0; i < 2; ++i)
            EXPECT_NEAR(receipts[1][i], receipts[0][i], 0.02 * receipts[0][i])
                << (i == 0 ? "north" : "south");
    }
    // closed borders: the southern subbasin is dry but for the rain on two of
    // its river cells, which stay with them; the northern subbasin's water
    // reaches only its own river cells
    PlaneSpec p = ElevenCellPlane(6);
    p.slopeSouth = 0.005;
    p.zones = 2;
    p.flowControl = 3;
    const RainSums s =
        RunRain(p, 10.0, 3, 12, [&](int r, int c) { return r <= 5 || (River(r, c) && (r == 7 || r == 9)); });
    for (std::size_t i = 5; i < s.river.size(); ++i)
        EXPECT_NEAR(s.river[i], i == 6 || i == 8 ? 30.0 : 0.0, 1e-9) << "river cell of row " << i + 1;
}
}  // namespace

namespace
{
// The closing account of the surface routing (water created, computed
// outflow held back, water dropped) and every cell's water are the same at
// one and at four threads, run after run, for every method. Before, the
// row accounts of methods 1 to 5 were summed by one thread while another
// already emptied them for the next sub-time step: the held-back water of
// the lake variant came out 22.5747 mm at one thread and 22.4642 or 22.5484
// mm in some runs at four.
TEST_F(SurfacePlaneTest, ClosingAccountIsTheSameAtOneAndFourThreadsRunAfterRun)
{
    for (int method = 1; method <= 6; ++method)
    {
        const auto run = [&](int threads)
        {
            const int before = omp_get_max_threads();
            omp_set_num_threads(threads);
            PlaneSpec p;
            p.method = method;
            // many rows, whose accounts take a while to sum
            p.rows = 400;
            p.cols = 6;
            p.maxStep = 600.0;      // cells send more than they hold (methods 1 to 5)
            p.maxIterVelocity = 3;  // and the level sweeps stop unsettled (method 6)
            Build(p);
            auto m = Make();
            std::vector<double> out;
            for (int step = 0; step < 4; ++step)
            {
                Step(*m, step < 3 ? 8.0 : 0.0, step);
                for (int r = 1; r <= p.rows; ++r)
                    for (int c = 1; c <= p.cols; ++c)
                    {
                        out.push_back(surface_[r][c]);
                        out.push_back(directflow_[r][c]);
                    }
            }
            out.push_back(m->View().createdWater);
            out.push_back(m->View().heldBackOutflow);
            out.push_back(m->View().droppedWater);
            m->FinishRun(false);
            omp_set_num_threads(before);
            return out;
        };
        const std::vector<double> one = run(1);
        std::printf("method %d: %.6g mm held back, %.3g mm created\n", method, one[one.size() - 2],
                    one[one.size() - 3]);
        if (method == 5)
        {
            EXPECT_GT(one[one.size() - 2], 0.0) << "outflow is held back";
        }
        for (int repeat = 0; repeat < 6; ++repeat)
        {
            const std::vector<double> four = run(4);
            ASSERT_EQ(four.size(), one.size());
            EXPECT_EQ(four[four.size() - 3], one[one.size() - 3]) << "created, method " << method;
            EXPECT_EQ(four[four.size() - 2], one[one.size() - 2]) << "held back, method " << method;
            EXPECT_EQ(four, one) << "method " << method << ", run " << repeat;
        }
    }
}

// The level scheme (method 6) at the lake variant's sweep bound (1e-4 m, at
// most 30 sweeps, sub-time steps of 1 min to 1 h) on the 11 x 11 plane of
// 10 m cells: 10 mm/h for 3 h, then dry, 48 h in all. Water moves only
// across the cells' faces, whatever the sweeps leave unsettled.
PlaneSpec LakeBoundPlane()
{
    PlaneSpec p;
    p.rows = p.cols = 11;
    p.offRiver = 0.0;
    p.method = 6;
    p.minStep = 60.0;
    p.maxStep = 3600.0;
    p.maxErrorVelocity = 1e-4;
    p.maxIterVelocity = 30;
    return p;
}

// A closed bowl without river cells keeps every drop. Before, 392.6 mm of
// its 3,630 mm of rain were booked as dropped in 48 h: the sweeps, stopped
// before they settled, left the levels lower than the water explains.
TEST_F(SurfacePlaneTest, LevelSchemeClosedBowlKeepsItsWaterAtTheSweepBound)
{
    for (int maxIter : {30, 1, 0})
    {
        SCOPED_TRACE(std::to_string(maxIter) + " sweeps at most");
        PlaneSpec p = LakeBoundPlane();
        p.maxIterVelocity = std::max(maxIter, 1);
        if (maxIter == 0)
        {
            // one sweep per hour: the levels stay far from settled, and
            // cells would send more than they hold
            p.minStep = 3600.0;
            p.maxErrorVelocity = 10.0;
        }
        terrain_ = [&]
        {
            for (int r = 1; r <= p.rows; ++r)
                for (int c = 1; c <= p.cols; ++c)
                {
                    elevation_[r][c] = 100.0 + 0.1 * ((r - 6) * (r - 6) + (c - 6) * (c - 6));
                    riverDepth_[r][c] = riverWidth_[r][c] = 0.0;
                }
        };
        const RainSums s = RunRain(p, 10.0, 3, 48, [](int, int) { return true; });
        terrain_ = nullptr;
        EXPECT_NEAR(s.in, 3630.0, 1e-9);
        EXPECT_EQ(s.out, 0.0);
        EXPECT_EQ(s.created, 0.0);
        EXPECT_NEAR(s.left, s.in, 1e-12 * s.in);
        std::printf("closed bowl, %d sweeps at most: %.12g of %.12g mm left, %.3g mm held back\n", maxIter,
                    s.left, s.in, s.heldBack);
    }
}

// A closed depression of 13 cells 0.6 to 1.5 m below the plane, two cells
// from its river column, rain on the depression only: no path leads to the
// river, which receives nothing, and the depression keeps its water. Before,
// the river received 7.95 mm (2 % of the depression's water) in 48 h, at
// flow control 1 and 3 alike.
TEST_F(SurfacePlaneTest, LevelSchemeClosedDepressionBesideARiverSendsItNothing)
{
    for (int flowControl : {1, 3})
    {
        SCOPED_TRACE("flow control " + std::to_string(flowControl));
        PlaneSpec p = LakeBoundPlane();
        p.flowControl = flowControl;
        const auto depth = [](int r, int c)
        {
            const int d = std::abs(r - 6) + std::abs(c - 7);
            return d == 0 ? 1.5 : d == 1 ? 1.0 : d == 2 ? 0.6 : 0.0;
        };
        terrain_ = [&]
        {
            for (int r = 1; r <= p.rows; ++r)
                for (int c = 1; c <= p.cols; ++c) elevation_[r][c] -= depth(r, c);
        };
        const RainSums s = RunRain(p, 10.0, 3, 48, [&](int r, int c) { return depth(r, c) > 0.0; });
        terrain_ = nullptr;
        EXPECT_NEAR(s.in, 390.0, 1e-9);
        EXPECT_EQ(s.out, 0.0) << "the river receives nothing";
        EXPECT_EQ(s.created, 0.0);
        EXPECT_NEAR(s.left, s.in, 1e-12 * s.in);
    }
}

// The plane falling 1 % east to its river column, 10 mm/h for 3 h on its
// upslope half: the river receives nothing in the hours in which the front
// has not reached it with settled sweeps (1e-12 m, up to 2000 sweeps), and
// the same at the sweep bound. Before, the bound's river received 0.97, 6.56
// and 16.44 mm in hours 1 to 3, where the settled sweeps give 0.
TEST_F(SurfacePlaneTest, LevelSchemeRiverReceivesNothingBeforeTheFront)
{
    const auto upslope = [&](int r, int c)
    {
        (void)r;
        return c <= 5;
    };
    PlaneSpec settled = LakeBoundPlane();
    settled.maxErrorVelocity = 1e-12;
    settled.maxIterVelocity = 2000;
    const RainSums exact = RunRain(settled, 10.0, 3, 12, upslope);
    const RainSums bound = RunRain(LakeBoundPlane(), 10.0, 3, 12, upslope);
    // the hours before the settled front delivers a measurable film
    // (1e-9 mm: rounding reaches the river before the water does)
    int dry = 0;
    for (std::size_t h = 0; h < exact.hourly.size(); ++h)
    {
        std::printf("hour %zu: %.6g mm settled, %.6g mm at the bound\n", h + 1, exact.hourly[h],
                    bound.hourly[h]);
        if (exact.hourly[h] > 1e-9) break;
        ++dry;
        EXPECT_LT(bound.hourly[h], 1e-9) << "hour " << h + 1;
    }
    EXPECT_GE(dry, 3) << "the front takes hours to reach the river";
    EXPECT_GT(bound.out, 0.5 * bound.in) << "then the water reaches the river";
}

// With closed subbasin borders (flow control 3) a subbasin's river receives
// the same, to the last bit, whether or not the other subbasin rains: each
// stops its sweeps by its own test. Before, one stopping test over the whole
// grid and one common cut of the rivers' shares tied them together (698.606
// against 698.865 mm on the plane).
TEST_F(SurfacePlaneTest, LevelSchemeClosedSubbasinIndependentOfTheOther)
{
    PlaneSpec p = LakeBoundPlane();
    p.zones = 2;
    p.flowControl = 3;
    p.slopeSouth = 0.005;
    // one sub-time step length whatever rains
    p.minStep = p.maxStep = 60.0;
    std::vector<double> north[2];
    for (int both : {0, 1})
    {
        const RainSums s = RunRain(p, 10.0, 3, 12, [&](int r, int) { return r <= 5 || both == 1; });
        north[both].assign(s.river.begin(), s.river.begin() + 5);
        double sum = 0.0;
        for (double x : north[both]) sum += x;
        std::printf("northern river: %.12g mm, %s\n", sum, both ? "both rain" : "the north alone rains");
        EXPECT_GT(sum, 0.0);
    }
    EXPECT_EQ(north[0], north[1]);
}
}  // namespace
