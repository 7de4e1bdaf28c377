// The groundwater flow step on the 4 x 5 test catchment: the isolated cell,
// the iteration rules, pond water, nodata outside the catchment, the water
// balance of a closed two-layer domain, settings that change the result, a
// warm start from written heads, thread-count independence and the tracers.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "gwflow_fixture.h"

using gwflow_test::FlowSection;
using gwflow_test::GroundwaterTest;

namespace
{
constexpr double kArea = 100.0 * 100.0;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class GroundwaterStepTest : public GroundwaterTest
{
protected:
    double** In(const std::string& label) { return Stored(label); }
    void Fill(const std::string& label, double value)
    {
        double** g = In(label);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) g[r][c] = value;
    }
    // One step of `subSteps_` sub-steps at hour h of 1.1.2005.
    void Step(int h = 1)
    {
        module_->BeginStep(StepDate{h, 1, 1, 2005});
        for (int i = 0; i < subSteps_; ++i) module_->RunStep(StepDate{h, 1, 1, 2005});
        module_->WriteStepOutput(StepDate{h, 1, 1, 2005});
    }
    const gw::LayerGrids& L(int k) { return State().grids[static_cast<std::size_t>(k)]; }
    // Groundwater levels that vary over the catchment (and with `shift`),
    // above the surface when `above`.
    void Levels(double shift, bool above)
    {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
                distance_[r][c] = (above ? 1.0 : -3.0) + 0.2 * c + 0.1 * r * r + shift * (c % 2 ? 1.0 : -0.5);
    }
};

TEST_F(GroundwaterStepTest, IsolatedCellRisesByItsFixedInflowWithBothMethods)
{
    for (int method : {1, 2})
    {
        SCOPED_TRACE(method);
        AddInputs();
        for (int k = 1; k <= 2; ++k)
        {
            Fill("gw_k_x_" + std::to_string(k), 0.0);
            Fill("gw_k_y_" + std::to_string(k), 0.0);
        }
        Fill("gw_kolmation_1", 0.0);
        In("gw_boundary_fix_q_1")[2][2] = 1e-8;
        FlowSection s;
        s.method = method;
        s.sorParameter = 1.0;  // over-relaxation would overshoot the single update
        ASSERT_EQ(Make(s), 0) << Screen();
        Step();
        EXPECT_NEAR(L(1).head[2][2] - L(1).oldHead[2][2], 0.00036, 1e-12);
        EXPECT_EQ(L(1).head[2][3], L(1).oldHead[2][3]);
        EXPECT_NEAR(baseflow_[2][2], -1e-8, 1e-18);  // the top layer rose
        EXPECT_EQ(baseflow_[2][3], 0.0);
        module_->Release();
        module_.reset();
        store_.assign(kGridStoreSize, GridStoreEntry{});
        store_[1].shortName = "zone_grid";
        store_[1].data = zoneGrid_.get();
    }
}

TEST_F(GroundwaterStepTest, IterationRulesFixedHeadsAndNodataOutside)
{
    AddInputs();
    Levels(0.0, false);
    struct Case
    {
        int method, maxIterations, iterations;
    };
    for (const Case& c : {Case{1, 0, 1}, Case{2, 50, 1}, Case{3, 50, 1}, Case{1, 50, 0}})
    {
        SCOPED_TRACE(c.method * 100 + c.maxIterations);
        FlowSection s;
        s.method = c.method;
        s.maxIterations = c.maxIterations;
        ASSERT_EQ(Make(s), 0) << Screen();
        const double lower = L(2).head[3][3];
        Step();
        if (c.iterations > 0)
        {
            EXPECT_EQ(State().iteration, c.iterations);
        }
        else
        {
            EXPECT_GT(State().iteration, 1);
        }
        if (c.method == 3)
        {
            EXPECT_EQ(L(1).head[2][2], 500.0 + distance_[2][2]);  // nothing solved
            EXPECT_EQ(L(2).head[3][3], lower);
        }
        for (int k = 1; k <= 2; ++k)
            for (int r = 1; r <= kRows; ++r) EXPECT_EQ(L(k).head[r][5], kNodata);  // outside the zones
    }
    // a fixed-head cell keeps its value and adds no error
    In("gw_boundary_fix_h_2")[1][1] = 470.0;
    FlowSection s;
    ASSERT_EQ(Make(s), 0);
    Step();
    EXPECT_EQ(L(2).head[1][1], 470.0);
    EXPECT_EQ(L(2).oldHead[1][1], 470.0);
    EXPECT_EQ(L(2).oldOldHead[1][1], 470.0);
    Step(2);
    EXPECT_EQ(L(2).oldOldHead[1][1], 470.0);
    // the fixed head drains its neighbours
    EXPECT_LT(L(2).head[1][2], L(2).head[4][4]);
}

TEST_F(GroundwaterStepTest, AdaptiveRelaxationStartsEverySubStepWithFactorOne)
{
    AddInputs();
    Levels(0.0, false);
    FlowSection s;
    s.sorParameter = 0.0;  // adaptive
    s.maxIterations = 1;
    ASSERT_EQ(Make(s), 0);
    for (int h = 1; h <= 3; ++h)
    {
        Levels(0.3 * h, false);
        Step(h);
        EXPECT_EQ(State().relaxationSum / State().relaxationCount, 1.0);
    }
    s.maxIterations = 4;
    s.maxError = 0.0;
    ASSERT_EQ(Make(s), 0);
    Step();
    EXPECT_NE(State().relaxationSum / State().relaxationCount, 1.0);
}

TEST_F(GroundwaterStepTest, PondedWaterRaisesTheTopLayerNearTheSurface)
{
    AddInputs();
    double** pond = AddGrid("ponding_storage", 50.0);  // mm
    FlowSection s;
    s.pondLine = "1";
    s.method = 3;
    ASSERT_EQ(Make(s), 0) << Screen();
    ASSERT_EQ(State().pondUse, 1);
    distance_[3][1] = 0.0005;
    distance_[3][2] = 0.002;
    pond[3][2] = 50.0;
    Step();
    EXPECT_DOUBLE_EQ(L(1).head[3][1], 500.0005 + 0.05);
    EXPECT_DOUBLE_EQ(L(1).head[3][2], 500.002);
}

// A closed two-layer domain (no fixed heads, heads above the layer tops,
// alpha 1): every sub-step the stored water grows by the fixed inflow; the
// lateral volumes and the leakage cancel.
TEST_F(GroundwaterStepTest, BalanceOfAClosedTwoLayerDomainEverySubStep)
{
    for (int method : {1, 2})
    {
        SCOPED_TRACE(method);
        AddInputs();
        Fill("gw_storage_coeff_2", 0.05);
        Fill("gw_k_x_2", 3e-4);
        In("gw_k_x_1")[2][3] = 5e-3;
        In("gw_boundary_fix_q_1")[2][2] = 2e-7;
        In("gw_boundary_fix_q_2")[4][4] = 5e-7;
        In("gw_boundary_fix_q_2")[1][3] = 1e-7;
        Levels(0.0, true);
        subSteps_ = 3;
        FlowSection s;
        s.method = method;
        s.maxError = 1e-12;
        s.maxIterations = 100000;
        s.sorParameter = 1.4;
        ASSERT_EQ(Make(s), 0) << Screen();
        const double dt = 1200.0;
        double leakageSeen = 0.0;
        for (int h = 1; h <= 3; ++h)
        {
            Levels(0.4 * h, true);
            module_->BeginStep(StepDate{h, 1, 1, 2005});
            for (int i = 0; i < subSteps_; ++i)
            {
                module_->RunStep(StepDate{h, 1, 1, 2005});
                double stored[3] = {0, 0, 0}, inflow[3] = {0, 0, 0}, balance = 0.0, largest = 0.0;
                for (int k = 1; k <= 2; ++k)
                    for (int r = 1; r <= kRows; ++r)
                        for (int c = 1; c <= 4; ++c)
                        {
                            const double S = In("gw_storage_coeff_" + std::to_string(k))[r][c];
                            const double q = In("gw_boundary_fix_q_" + std::to_string(k))[r][c];
                            ASSERT_GE(L(k).oldHead[r][c], L(k).upperLimit[r][c]);
                            stored[k] += S * (L(k).head[r][c] - L(k).oldHead[r][c]) * kArea;
                            if (q != kNodata) inflow[k] += q * dt * kArea;
                            balance += L(k).balance[r][c] / 1000.0 * kArea;
                            largest = std::max(largest, std::fabs(L(k).balance[r][c]));
                            leakageSeen = std::max(leakageSeen, std::fabs(L(1).leakage[r][c]));
                        }
                const double total = inflow[1] + inflow[2];
                if (method == 2)
                {
                    // each layer alone: the line solver exchanges no leakage
                    EXPECT_NEAR(stored[1], inflow[1], 1e-9 * total);
                    EXPECT_NEAR(stored[2], inflow[2], 1e-9 * total);
                }
                else
                {
                    EXPECT_NEAR(stored[1] + stored[2], total, 1e-6 * total);
                    // the balance grid counts the fixed inflow with the lateral
                    // volumes and the leakage: every cell closes (the fixed
                    // inflow of 2e-7 m/s at (2, 2) once showed as 0.24 mm)
                    EXPECT_NEAR(balance, 0.0, 1e-6 * total);
                    EXPECT_LT(largest, 1e-6);
                }
            }
            module_->WriteStepOutput(StepDate{h, 1, 1, 2005});
        }
        EXPECT_GT(leakageSeen, 1e-8);  // the layers did exchange water
        module_->Release();
        StartOver();
    }
}

// A steady groundwater row in the lower layer (the top layer exchanges no
// leakage): fixed heads of 480 m at both ends (columns 1 and 4), a fixed
// inflow of 1e-8 m/s into columns 2 and 3, no flow between the rows. At the
// steady state each inner cell passes its inflow to its end, so it stands
// q dx^2 / T above it, and every cell's balance is 0: the fixed inflow once
// showed as +0.036 mm per hour in the inner cells and the water the fixed
// heads take as a loss there. With the process grid nodata outside the zone
// grid (as the configuration makes it), the heads of the cells outside are
// nodata, not 0.
TEST_F(GroundwaterStepTest, SteadyRowBalancesEveryCellAndBlanksTheCellsOutside)
{
    for (int method : {1, 2})
    {
        SCOPED_TRACE(method);
        AddInputs();
        AddGrid("MPIRegions", 0.0);
        for (int k = 1; k <= 2; ++k)
        {
            Fill("gw_k_y_" + std::to_string(k), 0.0);
            Fill("gw_k_x_" + std::to_string(k), k == 1 ? 0.0 : 1e-3);
        }
        Fill("gw_kolmation_1", 0.0);
        Fill("gw_storage_coeff_2", 1e-4);
        for (int r = 1; r <= kRows; ++r)
        {
            In("gw_boundary_fix_h_2")[r][1] = In("gw_boundary_fix_h_2")[r][4] = 480.0;
            In("gw_boundary_fix_q_2")[r][2] = In("gw_boundary_fix_q_2")[r][3] = 1e-8;
        }
        FlowSection s;
        s.method = method;
        s.maxError = 1e-12;
        s.maxIterations = 100000;
        s.sorParameter = 1.0;
        ASSERT_EQ(Make(s), 0) << Screen();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) L(2).head[r][c] = 480.0;
        for (int h = 1; h <= 24; ++h) Step(h);
        for (int r = 1; r <= kRows; ++r)
        {
            // the inflow of cell 2 leaves through its face with cell 1
            EXPECT_NEAR(L(2).head[r][2] - 480.0, 1e-8 * 100.0 * 100.0 / L(2).tx[r][1], 1e-9);
            EXPECT_GT(L(2).head[r][2] - 480.0, 0.02);
            EXPECT_NEAR(L(2).head[r][3], L(2).head[r][2], 1e-12);
            for (int c = 1; c <= 4; ++c)
                for (int k = 1; k <= 2; ++k) EXPECT_NEAR(L(k).balance[r][c], 0.0, 1e-9) << r << " " << c;
            for (int k = 1; k <= 2; ++k) EXPECT_EQ(L(k).head[r][5], kNodata) << r;
        }
        StartOver();
    }
}

// One transient aquifer of two layers solved by both solvers: the top layer
// inert (no conductivity, no leakage) with the storage coefficient 0.1 the
// soil model hands it, the lower layer unconfined (heads below its top at
// 496 m) with S = 0.005, draining rows towards a fixed head of 480 m in
// column 1. Both solvers solve the same equation, so their heads agree
// within the over-relaxation tolerance; the over-relaxation once stored the
// lower layer's water with the top layer's coefficient and lagged by metres.
TEST_F(GroundwaterStepTest, BothSolversStoreEachLayerWithItsOwnCoefficient)
{
    std::vector<double> heads[3];
    for (int method : {1, 2})
    {
        SCOPED_TRACE(method);
        AddInputs();
        for (int k = 1; k <= 2; ++k)
        {
            Fill("gw_k_y_" + std::to_string(k), 0.0);
            Fill("gw_k_x_" + std::to_string(k), k == 1 ? 0.0 : 2e-3);
        }
        Fill("gw_kolmation_1", 0.0);
        Fill("gw_storage_coeff_2", 0.005);
        for (int r = 1; r <= kRows; ++r) In("gw_boundary_fix_h_2")[r][1] = 480.0;
        FlowSection s;
        s.method = method;
        s.maxError = 1e-11;
        s.maxIterations = 100000;
        s.sorParameter = 1.2;
        ASSERT_EQ(Make(s), 0) << Screen();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) L(2).head[r][c] = 490.0 + r;
        for (int h = 1; h <= 6; ++h)
        {
            Step(h);
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 4; ++c)
                {
                    ASSERT_LT(L(2).oldHead[r][c], L(2).upperLimit[r][c]) << "the layer is not unconfined";
                    heads[method].push_back(L(2).head[r][c]);
                }
        }
        StartOver();
    }
    ASSERT_EQ(heads[1].size(), heads[2].size());
    double largestFall = 0.0;
    for (std::size_t i = 0; i < heads[1].size(); ++i)
    {
        EXPECT_NEAR(heads[1][i], heads[2][i], 1e-6) << i;
        largestFall = std::max(largestFall, 490.0 + 4.0 - heads[2][i]);
    }
    EXPECT_GT(largestFall, 1.0);  // the rows did drain
}

// The top layer exchanges water with soil columns that give only their water
// above field capacity: upslope columns without any are asked to feed their
// lower neighbours. What a column cannot give stays in the top layer, so the
// water of the columns and the exchange still owed at the end add up to the
// water at the start (a closed catchment), with both methods.
TEST_F(GroundwaterStepTest, BalanceOfTheExchangeWithDrySoilColumns)
{
    for (int method : {1, 2})
    {
        SCOPED_TRACE(method);
        AddInputs(1);
        subSteps_ = 2;
        const double dt = 1800.0, storage = 0.1;
        // columns: water above field capacity (m); the water table lies 2 m
        // under the surface when a column has none, higher by water / storage
        std::vector<std::vector<double>> water(kRows + 1, std::vector<double>(5, 0.0));
        double start = 0.0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                elevation_[r][c] = 500.0 + 3.0 * c + 0.5 * r;
                water[r][c] = c <= 2 ? 0.05 * (r + c) : 0.0;
                distance_[r][c] = -2.0 + water[r][c] / storage;
                baseflow_[r][c] = 0.0;
                start += water[r][c];
            }
        FlowSection s;
        s.method = method;
        s.layers = 1;
        s.maxError = 1e-10;
        s.maxIterations = 100000;
        ASSERT_EQ(Make(s), 0) << Screen();
        module_->SetSoilExchange(true);
        double notGiven = 0.0;
        for (int h = 1; h <= 4; ++h)
        {
            module_->BeginStep(StepDate{h, 1, 1, 2005});
            for (int i = 0; i < subSteps_; ++i)
            {
                // the columns take the exchange asked in the last sub-step
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= 4; ++c)
                    {
                        const double asked = baseflow_[r][c] * dt;
                        const double given = std::min(asked, water[r][c]);
                        notGiven += asked - given;
                        water[r][c] -= given;
                        baseflow_[r][c] = given * 1000.0;
                        distance_[r][c] = -2.0 + water[r][c] / storage;
                    }
                module_->RunStep(StepDate{h, 1, 1, 2005});
                double owed = 0.0, stored = 0.0;
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= 4; ++c)
                    {
                        owed += baseflow_[r][c] * dt;
                        stored += water[r][c];
                    }
                EXPECT_NEAR(stored - owed, start, 1e-9 * start);
            }
            module_->WriteStepOutput(StepDate{h, 1, 1, 2005});
        }
        EXPECT_GT(notGiven, 1e-3 * start) << "no column was asked for more than it had";
        StartOver();
    }
}

// Water entering the aquifer through its boundary: a fixed head of 480 m at
// the west end of the lower layer's rows (two of them) and the top layer's
// south-west cell, a fixed inflow into the east end (and one cell of the top
// layer). Every sub-step the water the layers gained, the top layer's as the
// exchange with the soil columns ("baseflow") and the lower layer's from its
// heads, equals the boundary inflow of the sub-step, to rounding, with both
// solvers: transient (levels moving, flow along the rows and columns, the
// leakage of the over-relaxation into and out of fixed-head cells, the lower
// layer's jump from its initial heads to the fixed head in the first
// sub-step) and steady (rows, 10-day steps), where the fixed inflow leaves
// through the fixed heads. Before, no output held this water. The transient
// case books the same inflow on one and on three threads.
TEST_F(GroundwaterStepTest, BalanceOfRowsBetweenFixedHeadsAndFixedInflowsWithTheBoundaryInflow)
{
    struct Case
    {
        int method;
        bool steady;
        int threads;
    };
    const int savedThreads = omp_get_max_threads();
    std::vector<double> booked[3];  // last step's inflow per cell, transient, by method
    for (const Case& k : {Case{1, false, 1}, Case{2, false, 1}, Case{1, true, 1}, Case{2, true, 1},
                          Case{1, false, 3}, Case{2, false, 3}})
    {
        SCOPED_TRACE(std::to_string(k.method) + (k.steady ? " steady" : " transient") + " threads " +
                     std::to_string(k.threads));
        omp_set_num_threads(k.threads);
        AddInputs();
        const double q = 1e-7;
        Fill("gw_storage_coeff_2", 0.05);
        Fill("gw_k_y_2", k.steady ? 0.0 : 5e-4);
        if (k.steady)
        {
            Fill("gw_k_x_1", 0.0);
            Fill("gw_k_y_1", 0.0);
            Fill("gw_kolmation_1", 0.0);
            for (int r = 1; r <= kRows; ++r) In("gw_boundary_fix_h_2")[r][1] = 480.0;
        }
        else
        {
            In("gw_boundary_fix_h_2")[2][1] = In("gw_boundary_fix_h_2")[3][1] = 480.0;
            In("gw_boundary_fix_h_1")[4][1] = 497.5;
            In("gw_boundary_fix_q_1")[1][3] = 3e-7;
        }
        for (int r = 1; r <= kRows; ++r) In("gw_boundary_fix_q_2")[r][4] = q;
        Levels(0.0, false);
        subSteps_ = k.steady ? 1 : 3;
        FlowSection s;
        s.method = k.method;
        s.maxError = 1e-11;
        s.maxIterations = 100000;
        s.sorParameter = 1.3;
        s.intervalMinutes = k.steady ? 14400 : 60;
        ASSERT_EQ(Make(s), 0) << Screen();
        const double dt = 60.0 * s.intervalMinutes / subSteps_;
        const int steps = k.steady ? 60 : 3;
        double lastGross = 0.0, lastNet = 0.0, fixedHeadShare = 0.0;
        for (int h = 1; h <= steps; ++h)
        {
            if (!k.steady) Levels(0.4 * h, false);
            module_->BeginStep(StepDate{h, 1, 1, 2005});
            double stepVolume = 0.0;
            for (int i = 0; i < subSteps_; ++i)
            {
                std::vector<double> before;
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= 4; ++c) before.push_back(L(2).head[r][c]);
                module_->RunStep(StepDate{h, 1, 1, 2005});
                double gained = 0.0, boundary = 0.0, gross = 0.0;
                std::size_t j = 0;
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= 4; ++c)
                    {
                        gained += -baseflow_[r][c] * dt * kArea;
                        gained += 0.05 * (L(2).head[r][c] - before[j++]) * kArea;
                        boundary += State().boundaryVolume[r][c];
                        gross += std::fabs(State().boundaryVolume[r][c]);
                    }
                ASSERT_GT(gross, 0.0);
                EXPECT_NEAR(gained, boundary, 1e-9 * gross) << "step " << h << " sub-step " << i;
                stepVolume += boundary;
                lastGross = gross;
                lastNet = boundary;
                fixedHeadShare = 0.0;
                for (int r = 1; r <= kRows; ++r) fixedHeadShare += State().boundaryVolume[r][2];
            }
            module_->WriteStepOutput(StepDate{h, 1, 1, 2005});
            // the step's sum in mm over each cell
            double stepMm = 0.0;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 4; ++c) stepMm += State().boundaryInflow[r][c] * kArea / 1000.0;
            EXPECT_NEAR(stepMm, stepVolume, 1e-12 * lastGross * subSteps_);
        }
        if (k.steady)
        {
            // the fixed inflow of the east cells leaves through the fixed heads
            const double in = 4 * q * kArea * dt;
            EXPECT_NEAR(lastNet, 0.0, 1e-9 * in);
            EXPECT_NEAR(fixedHeadShare, -in, 1e-9 * in);
        }
        // the table: the catchment mean of the last step, mm over the 16 cells
        module_->FlushStatistics();
        const auto rows =
            torvi_test::StatisticsRows(torvi_test::ReadTextFile(dir_ + "gw_boundary_inflow.stat"));
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(steps));
        ASSERT_EQ(rows.back().size(), 3u);  // zones 1 and 2, the catchment
        double mean = 0.0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) mean += State().boundaryInflow[r][c] / 16.0;
        EXPECT_NEAR(rows.back()[2], mean, 1e-5 * std::fabs(mean) + 1e-12);
        if (!k.steady)
        {
            std::vector<double> cells;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 4; ++c) cells.push_back(State().boundaryInflow[r][c]);
            if (k.threads == 1)
                booked[k.method] = cells;
            else
                EXPECT_EQ(cells, booked[k.method]);
        }
        module_->Release();
        StartOver();
    }
    omp_set_num_threads(savedThreads);
}

// The boundary inflow table holds each step's sum whether the step runs
// fewer sub-steps than the module counts (the step's output adds the cells),
// exactly as many (the last one adds them inside its own threads) or more
// (each one past the count adds them anew).
TEST_F(GroundwaterStepTest, BoundaryInflowTableHoldsTheStepsSumForAnyNumberOfSubSteps)
{
    AddInputs();
    Fill("gw_storage_coeff_2", 0.05);
    In("gw_boundary_fix_h_2")[2][1] = In("gw_boundary_fix_h_2")[3][1] = 480.0;
    In("gw_boundary_fix_q_1")[1][3] = 3e-7;
    for (int r = 1; r <= kRows; ++r) In("gw_boundary_fix_q_2")[r][4] = 1e-7;
    Levels(0.0, false);
    subSteps_ = 2;
    FlowSection s;
    s.method = 2;
    s.intervalMinutes = 60;
    ASSERT_EQ(Make(s), 0) << Screen();
    const std::vector<int> calls{2, 1, 3, 2, 0};
    std::vector<double> means;
    for (std::size_t h = 0; h < calls.size(); ++h)
    {
        const int hour = static_cast<int>(h) + 1;
        Levels(0.4 * hour, false);
        module_->BeginStep(StepDate{hour, 1, 1, 2005});
        for (int i = 0; i < calls[h]; ++i) module_->RunStep(StepDate{hour, 1, 1, 2005});
        module_->WriteStepOutput(StepDate{hour, 1, 1, 2005});
        double mean = 0.0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) mean += State().boundaryInflow[r][c] / 16.0;
        means.push_back(mean);
    }
    module_->FlushStatistics();
    const auto rows = torvi_test::StatisticsRows(torvi_test::ReadTextFile(dir_ + "gw_boundary_inflow.stat"));
    ASSERT_EQ(rows.size(), calls.size());
    for (std::size_t h = 0; h < calls.size(); ++h)
    {
        ASSERT_EQ(rows[h].size(), 3u);
        EXPECT_NEAR(rows[h][2], means[h], 1e-5 * std::fabs(means[h]) + 1e-12) << calls[h] << " sub-steps";
    }
    EXPECT_NE(means[0], 0.0);
}

// Every solver setting of "[groundwater_flow]" and the layer inputs change
// the heads.
TEST_F(GroundwaterStepTest, EverySettingChangesTheHeads)
{
    AddInputs();
    Levels(0.0, false);
    const auto run = [&](const FlowSection& s)
    {
        EXPECT_EQ(Make(s), 0) << Screen();
        Step(1);
        Levels(0.5, false);
        Step(2);
        Levels(0.0, false);
        std::vector<double> heads;
        for (int k = 1; k <= 2; ++k)
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 4; ++c) heads.push_back(L(k).head[r][c]);
        heads.push_back(baseflow_[2][2]);
        return heads;
    };
    FlowSection base;
    base.maxError = 1e-4;
    base.maxIterations = 3;
    const std::vector<double> reference = run(base);
    struct Variant
    {
        const char* name;
        FlowSection s;
    };
    std::vector<Variant> variants;
    const auto add = [&](const char* name, auto change)
    {
        FlowSection s = base;
        change(s);
        variants.push_back(Variant{name, s});
    };
    add("method", [](FlowSection& s) { s.method = 2; });
    add("maxiter", [](FlowSection& s) { s.maxIterations = 1; });
    add("maxerror_allowed", [](FlowSection& s) { s.maxError = 10.0; });
    add("alpha", [](FlowSection& s) { s.alpha = 0.6; });
    add("sor-parameter", [](FlowSection& s) { s.sorParameter = 1.1; });
    add("adaptive", [](FlowSection& s) { s.sorParameter = 0.0; });
    add("time interval", [](FlowSection& s) { s.intervalMinutes = 1440; });
    for (const Variant& v : variants)
    {
        SCOPED_TRACE(v.name);
        EXPECT_NE(run(v.s), reference);
    }
    const auto input = [&](const std::string& label, double value)
    {
        double** g = In(label);
        const double saved = g[2][3];
        g[2][3] = value;
        const std::vector<double> changed = run(base);
        g[2][3] = saved;
        SCOPED_TRACE(label);
        EXPECT_NE(changed, reference);
    };
    input("gw_kolmation_1", 1e-4);
    input("gw_storage_coeff_2", 0.3);
    input("gw_k_x_2", 1e-2);
    input("gw_k_y_1", 1e-2);
    input("gw_boundary_fix_q_2", 1e-6);
    input("gw_boundary_fix_h_2", 480.0);
    input("aquifer_thickness_2", 3.0);
}

// Stopped half-way and continued from the heads written at the stop (binary
// double grids, grid read parameter 1), the run ends with the heads and
// baseflow of the continuous run.
TEST_F(GroundwaterStepTest, WarmStartFromWrittenHeadsEqualsTheContinuousRun)
{
    for (int method : {1, 2})
    {
        SCOPED_TRACE(method);
        AddInputs();
        subSteps_ = 2;
        FlowSection s;
        s.method = method;
        s.maxError = 1e-6;
        const auto steps = [&](int from, int to)
        {
            for (int h = from; h <= to; ++h)
            {
                Levels(0.25 * h, false);
                Step(h);
            }
        };
        Levels(0.0, false);
        ASSERT_EQ(Make(s), 0);
        steps(1, 6);
        std::vector<double> continuous;
        for (int k = 1; k <= 2; ++k)
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 4; ++c) continuous.push_back(L(k).head[r][c]);
        const double baseflow = baseflow_[3][2];

        Levels(0.0, false);
        ASSERT_EQ(Make(s), 0);
        steps(1, 3);
        for (int k = 1; k <= 2; ++k)
        {
            const std::string n = std::to_string(k);
            module_->WriteGrid(dir_ + "heads" + n + ".asc", L(k).head, false, true);
            module_->WriteGrid(dir_ + "heads" + n + "_old.asc", L(k).oldHead, false, true);
        }
        s.gridRead = 1;
        ASSERT_EQ(Make(s), 0) << Screen();
        steps(4, 6);
        std::size_t i = 0;
        for (int k = 1; k <= 2; ++k)
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= 4; ++c) EXPECT_NEAR(L(k).head[r][c], continuous[i++], 1e-9);
        EXPECT_NEAR(baseflow_[3][2], baseflow, 1e-9);
        EXPECT_NE(baseflow, 0.0);
        module_.reset();
    }
}

// Heads a run writes at the ends of an aquifer (the water table at or above
// the surface, a layer drained to its bottom, an aquifer under the highest
// summit or deep below sea level) are read back at a warm start; a head that
// is not a number or beyond any land is refused.
TEST_F(GroundwaterStepTest, WarmStartReadsTheExtremeHeadsARunWritesAndRefusesTheValuesBeyond)
{
    AddInputs();
    FlowSection s;
    Levels(0.0, false);
    const double inf = std::numeric_limits<double>::infinity();
    const double bottom = 500.0 - 10.0 - 20.0;  // below the two layers of 10 and 20 m
    const struct
    {
        const char* name;
        double surface, top, lower;  // surface elevation, heads of layers 1 and 2
        int code;
        const char* message;
    } cases[] = {
        {"water table at the surface", 500.0, 500.0, 500.0, 0, ""},
        {"water table above the surface", 500.0, 503.0, 502.0, 0, ""},
        {"drained to the aquifer bottom", 500.0, bottom, bottom, 0, ""},
        {"under the highest summit", 8849.0, 8849.0, 8820.0, 0, ""},
        {"deep below sea level", -430.0, -460.0, -460.0, 0, ""},
        {"head not a number", 500.0, NAN, 480.0, 22,
         "heads1.asc: the cell in row 2, column 2 holds nan, not a finite number"},
        {"head infinite", 500.0, 495.0, inf, 22,
         "heads2.asc: the cell in row 2, column 2 holds inf, not a finite number"},
        // below the nodata value: no head (before, -inf was refused as not
        // finite, and a head of -10000 m or -9999 m was taken)
        {"head minus infinity", 500.0, 495.0, -inf, 22,
         "heads2.asc (gw_head_2): the cell in row 2, column 2 holds no head (the nodata value -9999 or "
         "below)"},
        {"head nodata", 500.0, -10000.0, 480.0, 22,
         "heads1.asc (gw_head_1): the cell in row 2, column 2 holds no head"},
        {"head beyond any land", 500.0, 1.00001e5, 480.0, 22,
         "(gw_head_1): the cell in row 2, column 2 holds 100001, outside -100000 .. 100000"},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) elevation_[r][c] = k.surface;
        s.gridRead = 0;
        ASSERT_EQ(Make(s), 0) << Screen();
        for (int l = 1; l <= 2; ++l)
        {
            const double v = l == 1 ? k.top : k.lower;
            L(l).head[2][2] = L(l).oldHead[2][2] = v;
            const std::string n = std::to_string(l);
            module_->WriteGrid(dir_ + "heads" + n + ".asc", L(l).head, false, true);
            module_->WriteGrid(dir_ + "heads" + n + "_old.asc", L(l).oldHead, false, true);
        }
        screen_.str("");
        s.gridRead = 1;
        ASSERT_EQ(Make(s), k.code) << Screen();
        EXPECT_NE(Screen().find(k.message), std::string::npos) << Screen();
        if (k.code == 0)
        {
            EXPECT_EQ(L(1).head[2][2], k.top);
            EXPECT_EQ(L(2).oldHead[2][2], k.lower);
        }
    }
    module_.reset();
}

TEST(GroundwaterTracerNames, FileNamesDecayAndMixing)
{
    EXPECT_EQ(gw::TracerStatisticsName("out/", "Cl", 2, "sta"), "out/Clgrou2.sta");
    EXPECT_EQ(gw::TracerGridName("out/", "Cl", 2, "asc"), "out/Cl2grou.asc");
    EXPECT_EQ(gw::TracerStatisticsName("out/", "Cl", 12, "sta"), "out/Clgrou12.sta");
    EXPECT_EQ(gw::TracerStatisticsName("", "Chloride", 1, "cls"), "Chlgrou1.cls");
    EXPECT_NEAR(gw::SubStepDecayFactor(1.0, 1440.0, 1), 0.5, 1e-9);
    EXPECT_NEAR(gw::SubStepDecayFactor(1.0, 1440.0, 4), 0.8409, 1e-4);
    EXPECT_NEAR(std::pow(gw::SubStepDecayFactor(1.0, 1440.0, 4), 4), 0.5, 1e-9);

    gw::CellVolumes v;
    v.stored = 10.0;
    gw::CarriedConcentrations in;
    in.east = 99.0;                                             // carried by no volume
    EXPECT_DOUBLE_EQ(gw::MixedConcentration(3.0, v, in), 3.0);  // no inflow: kept
    v.east = 5.0;
    v.west = -5.0;  // out through the west face with the cell's own water
    in.west = 3.0;
    EXPECT_DOUBLE_EQ(gw::MixedConcentration(3.0, v, in), (30.0 + 5.0 * 99.0 - 15.0) / 10.0);
    v = gw::CellVolumes{};
    v.stored = 2.0;
    v.north = -2.0;
    EXPECT_EQ(gw::MixedConcentration(3.0, v, in), 0.0);  // W <= 0
    v.north = -3.0;
    EXPECT_EQ(gw::MixedConcentration(3.0, v, in), 0.0);
}

class GroundwaterTracerTest : public GroundwaterStepTest
{
protected:
    // The numbers of every step row of a statistics table (date, zones, total).
    static std::vector<std::vector<double>> TableRows(const std::string& text)
    {
        std::vector<std::vector<double>> rows;
        std::istringstream lines(text);
        std::string line;
        for (int i = 0; std::getline(lines, line); ++i)
        {
            if (i < 3) continue;
            std::istringstream in(line);
            std::vector<double> v;
            double x = 0;
            while (in >> x) v.push_back(x);
            if (!v.empty()) rows.push_back(v);
        }
        return rows;
    }
    std::vector<TracerSettings> Table(int evaporating, int radioactive)
    {
        std::vector<TracerSettings> t(2);
        t[1].name = "Cl";
        t[1].evaporating = evaporating;
        t[1].radioactive = radioactive;
        t[1].halfLife = 1.0;
        t[1].groundwaterInitial = 5.0;
        t[1].path = "";
        t[1].statisticsExtension = "cls";
        t[1].gridExtension = "clg";
        t[1].statisticsCode = 2001;
        t[1].gridCode = 0;
        return t;
    }
    std::vector<StatisticsRecord> records_ = std::vector<StatisticsRecord>(64);
};

TEST_F(GroundwaterTracerTest, ConcentrationGridsPerLayerDecayAndNoTracers)
{
    AddInputs();
    Levels(0.0, false);
    ASSERT_EQ(Make(FlowSection{}), 0);
    int error = 0;
    module_->InitTracers(&error, 0, nullptr, records_.data(), 64);
    EXPECT_EQ(Stored("concstor_tracer_1_layer_1_groundwater_flow"), nullptr);
    module_->FreeTracers();

    std::vector<TracerSettings> t = Table(0, 0);
    module_->InitTracers(&error, 1, t.data(), records_.data(), 64);
    ASSERT_EQ(error, 0) << Screen();
    double** c1 = Stored("concstor_tracer_1_layer_1_groundwater_flow");
    double** c2 = Stored("concstor_tracer_1_layer_2_groundwater_flow");
    ASSERT_NE(c1, nullptr);
    ASSERT_NE(c2, nullptr);
    EXPECT_NE(Stored("concflux_tracer_1_groundwater_flow"), nullptr);
    // a mass per area: thickness x S x 1000 x gwini (layer 1: the soil depth, 4 m)
    EXPECT_DOUBLE_EQ(c1[2][2], 4.0 * 0.1 * 1000.0 * 5.0);
    EXPECT_DOUBLE_EQ(c2[2][2], 20.0 * 0.1 * 1000.0 * 5.0);
    EXPECT_EQ(c1[2][5], kNodata);
    module_->FreeTracers();
    EXPECT_EQ(Stored("concstor_tracer_1_layer_1_groundwater_flow"), nullptr);

    // an evaporating, radioactive tracer starts at gwini everywhere and, mixed
    // with equal concentrations, only decays: 0.5 over a daily step of 4 sub-steps
    FlowSection s;
    s.intervalMinutes = 1440;
    subSteps_ = 4;
    ASSERT_EQ(Make(s), 0);
    t = Table(1, 1);
    module_->InitTracers(&error, 1, t.data(), records_.data(), 64);
    ASSERT_EQ(error, 0);
    Step();
    c2 = Stored("concstor_tracer_1_layer_2_groundwater_flow");
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_NEAR(c2[r][c], 2.5, 1e-9);
    module_->FreeTracers();
    const std::string table = ReadFile(dir_ + "Clgrou2.cls");
    EXPECT_NE(table.find("tracer concentration for tracer 1 in layer 2 (Cl)"), std::string::npos);
    // one row for the step, with the sums of its last sub-step only: every
    // zone at 0.5 of gwini
    const std::vector<std::vector<double>> rows = TableRows(table);
    ASSERT_EQ(rows.size(), 1u) << table;
    ASSERT_EQ(rows[0].size(), 4u + 2u + 1u) << table;
    for (std::size_t i = 4; i < rows[0].size(); ++i) EXPECT_NEAR(rows[0][i], 2.5, 1e-4) << table;
}

// Stopped half-way and continued from the heads and the concentration grids
// written at the stop (grid read parameter 1), the run ends with the
// concentrations of the continuous run in both layers, and the tracer tables
// of the steps after the restart are those of the continuous run: hourly
// steps of two sub-steps, a decaying tracer carried by lateral flow and
// leakage, with both methods.
TEST_F(GroundwaterTracerTest, WarmStartFromWrittenConcentrationsEqualsTheContinuousRun)
{
    for (int method : {1, 2})
    {
        SCOPED_TRACE(method);
        AddInputs();
        In("gw_boundary_fix_q_2")[3][3] = 4e-7;
        subSteps_ = 2;
        FlowSection s;
        s.method = method;
        s.maxError = 1e-6;
        std::vector<TracerSettings> t = Table(0, 1);
        t[1].halfLife = 3.0;
        const auto start = [&]
        {
            Levels(0.0, false);
            ASSERT_EQ(Make(s), 0) << Screen();
            int error = 0;
            module_->InitTracers(&error, 1, t.data(), records_.data(), 64);
            ASSERT_EQ(error, 0) << Screen();
        };
        const auto steps = [&](int from, int to)
        {
            for (int h = from; h <= to; ++h)
            {
                Levels(0.25 * h, false);
                Step(h);
            }
        };
        const auto concentration = [&](int k)
        { return Stored("concstor_tracer_1_layer_" + std::to_string(k) + "_groundwater_flow"); };
        const auto values = [&]
        {
            std::vector<double> v;
            for (int k = 1; k <= 2; ++k)
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= 4; ++c) v.push_back(concentration(k)[r][c]);
            return v;
        };
        const auto tables = [&]
        {
            module_->FreeTracers();
            std::vector<std::vector<double>> rows = TableRows(ReadFile(dir_ + "Clgrou1.cls"));
            for (const std::vector<double>& row : TableRows(ReadFile(dir_ + "Clgrou2.cls")))
                rows.push_back(row);
            return rows;
        };

        start();
        // the top layer starts from concentrations that vary over the catchment
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) concentration(1)[r][c] = 3.0 + r + 0.5 * c;
        const std::vector<double> first = values();
        steps(1, 6);
        const std::vector<double> continuous = values();
        const std::vector<std::vector<double>> continuousRows = tables();
        ASSERT_EQ(continuousRows.size(), 12u);

        start();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) concentration(1)[r][c] = 3.0 + r + 0.5 * c;
        steps(1, 3);
        const std::vector<double> stop = values();
        for (int k = 1; k <= 2; ++k)
        {
            const std::string n = std::to_string(k);
            module_->WriteGrid(dir_ + "heads" + n + ".asc", L(k).head, false, true);
            module_->WriteGrid(dir_ + "heads" + n + "_old.asc", L(k).oldHead, false, true);
            module_->WriteGrid(dir_ + "Cl" + n + "grou.clg", concentration(k), false, true);
        }
        tables();
        s.gridRead = 1;
        start();
        steps(4, 6);
        const std::vector<double> warm = values();
        const std::vector<std::vector<double>> warmRows = tables();
        module_.reset();

        EXPECT_NE(stop, first);
        EXPECT_NE(warm, stop);
        ASSERT_EQ(warm.size(), continuous.size());
        for (std::size_t i = 0; i < warm.size(); ++i)
            EXPECT_NEAR(warm[i], continuous[i], 1e-9 * (1.0 + std::fabs(continuous[i]))) << i;
        // rows 4 .. 6 of each layer's table
        ASSERT_EQ(warmRows.size(), 6u);
        for (std::size_t layer = 0; layer < 2; ++layer)
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_EQ(warmRows[layer * 3 + i], continuousRows[layer * 6 + 3 + i]) << layer << " " << i;
    }
}

// Heads, fluxes, balances, baseflow and tracer tables are the same at 1 and 8
// threads, with both methods.
TEST_F(GroundwaterTracerTest, SameResultsWithOneAndEightThreads)
{
    AddInputs();
    In("gw_boundary_fix_q_2")[3][3] = 4e-7;
    In("gw_boundary_fix_h_1")[4][4] = 497.0;
    for (int method : {1, 2})
    {
        std::vector<std::vector<double>> results;
        std::vector<std::string> tables;
        for (int threads : {1, 3})
        {
            const int saved = omp_get_max_threads();
            omp_set_num_threads(threads);
            FlowSection s;
            s.method = method;
            s.sorParameter = 0.0;
            Levels(0.0, false);
            EXPECT_EQ(Make(s), 0);
            std::vector<TracerSettings> t = Table(0, 1);
            int error = 0;
            module_->InitTracers(&error, 1, t.data(), records_.data(), 64);
            EXPECT_EQ(error, 0);
            for (int h = 1; h <= 4; ++h)
            {
                Levels(0.3 * h, false);
                Step(h);
            }
            std::vector<double> v;
            for (int k = 1; k <= 2; ++k)
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c)
                        for (double** g :
                             {L(k).head, L(k).flowX, L(k).flowY, L(k).balance, L(k).leakage,
                              Stored("concstor_tracer_1_layer_" + std::to_string(k) + "_groundwater_flow")})
                            v.push_back(g[r][c]);
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) v.push_back(baseflow_[r][c]);
            results.push_back(v);
            module_->FreeTracers();
            tables.push_back(ReadFile(dir_ + "Clgrou1.cls") + ReadFile(dir_ + "Clgrou2.cls"));
            module_.reset();
            omp_set_num_threads(saved);
        }
        EXPECT_EQ(results[0], results[1]) << method;
        EXPECT_EQ(tables[0], tables[1]);
        EXPECT_GT(tables[0].size(), 100u);
    }
}

}  // namespace

namespace
{
// A value that stops being finite in a sub-step (a grid changed after the
// set-up checked it) ends the sub-step with code 105, naming the module, the
// quantity, the layer, the first cell in row order and the step, with both
// solvers; the next quantities of the step are not reached.
TEST_F(GroundwaterStepTest, NonFiniteStateStopsTheSubStepNamingTheLayerCellAndStep)
{
    struct Case
    {
        const char* label;
        int row, col;
        double value;
        const char* message;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        // a thickness of no number: the cell's volumes and balance
        {"aquifer_thickness_2", 3, 1, nan, "the balance of layer 2 at the cell in row 3, column 1"},
        // an infinite fixed head spreads to the heads around it
        {"gw_boundary_fix_h_2", 3, 3, std::numeric_limits<double>::infinity(),
         "the hydraulic head of layer 2 at the cell in row "},
    };
    for (int method : {1, 2})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.label) + " method " + std::to_string(method));
            StartOver();
            ClearScreen();
            AddInputs();
            FlowSection s;
            s.method = method;
            ASSERT_EQ(Make(s), 0) << Screen();
            In(c.label)[c.row][c.col] = c.value;
            module_->BeginStep(StepDate{5, 2, 1, 2005});
            EXPECT_EQ(torvi_test::CodeOf([&] { module_->RunStep(StepDate{5, 2, 1, 2005}); }), 105);
            EXPECT_NE(Screen().find(std::string("in modul groundwater_flow: ") + c.message),
                      std::string::npos)
                << Screen();
            EXPECT_NE(Screen().find(" is not a finite number ("), std::string::npos) << Screen();
            EXPECT_NE(Screen().find(") in the step of 2.1.2005, 5 h, sub-step 1 of 1: "), std::string::npos)
                << Screen();
        }
}
}  // namespace

namespace
{
// A productive aquifer in layer 2: 200 m of gravel conducting 1e-2 m/s (T
// 2 m2/s, as coarse valley fills and karst reach) under hourly steps of one
// sub-step on cells of 100 m, storage coefficient 0.1: the line solver's
// explicit flow across the rows moves a head by T dt / (S dy^2) = 7.2 times
// the difference to its neighbours in a sub-step, against a bound of 0.5. A
// fixed head in a corner of the layer drives the flow, and a tracer whose
// concentrations lie between 1000 and 1e5 at the start is carried by it.
class ProductiveAquiferTest : public GroundwaterTracerTest
{
protected:
    void Build(int method)
    {
        StartOver();
        ClearScreen();
        AddInputs();
        Fill("aquifer_thickness_2", 200.0);
        Fill("gw_k_x_2", 1e-2);
        Fill("gw_k_y_2", 1e-2);
        In("gw_boundary_fix_h_2")[1][1] = 480.0;
        FlowSection s;
        s.method = method;
        ASSERT_EQ(Make(s), 0) << Screen();
        int error = 0;
        tracers_ = Table(0, 0);
        module_->InitTracers(&error, 1, tracers_.data(), records_.data(), 64);
        ASSERT_EQ(error, 0) << Screen();
    }
    std::vector<TracerSettings> tracers_;
    static constexpr double kMostConcentrated = 1e5 * (1.0 + gw::kMixingSlack);
};

// The line solver is warned against at the set-up, for layer 2 only, naming
// the cell of the largest figure and the cures. Run on, the layer's heads
// oscillate from row to row and grow until one leaves the range of a head:
// the run stops with 105 saying that the line solver's explicit part
// diverged and what to change, while the tracer stays within the
// concentrations it started with. Solved by over-relaxation the same aquifer
// runs a day without a warning, its heads settling towards the fixed head.
TEST_F(ProductiveAquiferTest, LineSolverWarnsAtTheSetUpAndStopsNamingItsSchemeOverRelaxationRuns)
{
    Build(2);
    EXPECT_NE(
        Screen().find("in modul groundwater_flow: layer 2 is solved by the line solver (method 2), which "
                      "takes the flow across the rows (to the cells north and south) explicitly"),
        std::string::npos)
        << Screen();
    EXPECT_NE(Screen().find("exceeds it at 15 cells, most at the cell in row 1, column 2: 7.2 (T 2 m2/s, dt "
                            "3600 s, S 0.1, dy 100 m)"),
              std::string::npos)
        << Screen();
    EXPECT_NE(
        Screen().find("Choose over-relaxation (method 1) with sweeps enough for each solve to meet its bound "
                      "(maxiter, now 50, against maxerror_allowed, now 0.001 m; the run's end reports the "
                      "solves that stopped short of it), or at least 15 sub-steps per step instead of 1 "
                      "in [soil_surface_groundwater_substeps] (the sub-steps of the soil model and the "
                      "surface routing as well, so the soil step costs as many times more), or a time "
                      "step of at most 4.16 min (at 1 sub-step per step), or a smaller conductivity "
                      "(gw_k_y_2)"),
        std::string::npos)
        << Screen();
    EXPECT_EQ(Screen().find("layer 1 is solved by the line solver"), std::string::npos) << Screen();

    int code = 0;
    for (int step = 1; step <= 48 && code == 0; ++step)
    {
        code = torvi_test::CodeOf([&] { Step(step % 24); });
        double** conc = Stored("concstor_tracer_1_layer_2_groundwater_flow");
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                if (code == 0)
                {
                    EXPECT_LE(std::fabs(L(2).head[r][c]), gw::kHeadLimit) << r << " " << c;
                }
                // emptied cells hold 0, the others no more than they started
                // with (up to the rounding of a mean)
                EXPECT_GE(conc[r][c], 0.0) << step << " " << r << " " << c;
                EXPECT_LE(conc[r][c], kMostConcentrated) << step << " " << r << " " << c;
            }
    }
    ASSERT_EQ(code, 105) << Screen();
    EXPECT_NE(
        Screen().find("the line solver (method 2) diverged in its explicit part: it takes the flow across "
                      "the rows (to the cells north and south) from the heads at the start of the "
                      "sub-step, which holds only while T dt / (S dy^2) stays at or below 0.5, and in "
                      "layer 2 it reaches 7.2 at the cell in row 1, column 2"),
        std::string::npos)
        << Screen();
    EXPECT_NE(Screen().find("choose over-relaxation (method 1) with sweeps enough for each solve to meet its "
                            "bound (maxiter, now "),
              std::string::npos)
        << Screen();
    EXPECT_NE(Screen().find(" m; the run's end reports the solves that stopped short of it), or at least 15 "
                            "sub-steps per step instead of "
                            "1 in [soil_surface_groundwater_substeps] (the sub-steps of the soil model and "
                            "the surface routing as well, so the soil step costs as many times more), or a "
                            "time step of at most 4.16 min (at 1 sub-step per step)"),
              std::string::npos)
        << Screen();

    Build(1);
    EXPECT_EQ(Screen().find("line solver"), std::string::npos) << Screen();
    for (int step = 1; step <= 24; ++step)
    {
        ASSERT_EQ(torvi_test::CodeOf([&] { Step(step % 24); }), 0) << step << Screen();
        double** conc = Stored("concstor_tracer_1_layer_2_groundwater_flow");
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                EXPECT_GE(L(2).head[r][c], 480.0 - 1e-6);
                EXPECT_LE(L(2).head[r][c], 498.0);
                // between layer 1's and layer 2's start
                EXPECT_GE(conc[r][c], 2000.0 * (1.0 - gw::kMixingSlack));
                EXPECT_LE(conc[r][c], kMostConcentrated);
            }
    }
    EXPECT_NEAR(L(2).head[4][4], 480.0, 0.2);
}

// The over-relaxation at a sor-parameter of 1.99 shrinks the head change by
// 0.99 a sweep at best: with 5 sweeps every solve stops short of a bound of
// 1e-6 m. The run writes one WARNING, at its end (the module's release),
// with the count of such solves, the largest last change, its ratio to the
// bound, layer, step and sub-step, and the cures, the same at 1 and 4
// threads. Every solve that stops at its most sweeps above its bound counts,
// 9 times away as 11 times; not a converged solve, nor one whose bound is 0
// (a fixed count of sweeps). Before, only a solve 10 times its bound or more
// away was said, at the first sub-step with one and without the count.
TEST_F(GroundwaterStepTest, OverRelaxationStoppedShortOfItsBoundWarnsOncePerRun)
{
    AddInputs();
    const std::string head = "in modul groundwater_flow: ";
    const std::string stopped = " layer solves by over-relaxation (method 1) stopped at their most sweeps";
    // the warnings a run of `steps` steps of 2 sub-steps writes, to its end
    const auto run = [&](double sor, int sweeps, double bound, int steps)
    {
        subSteps_ = steps > 1 ? 2 : 1;
        FlowSection s;
        s.sorParameter = sor;
        s.maxIterations = sweeps;
        s.maxError = bound;
        Levels(0.0, false);
        EXPECT_EQ(Make(s), 0) << Screen();
        ClearScreen();
        for (int h = 1; h <= steps; ++h)
        {
            Levels(0.4 * h, false);
            Step(h);
        }
        EXPECT_EQ(Screen().find(stopped), std::string::npos) << "before the end of the run\n" << Screen();
        module_->Release();
        std::vector<std::string> lines;
        std::istringstream in(Screen());
        for (std::string line; std::getline(in, line);)
            if (line.find(stopped) != std::string::npos) lines.push_back(line);
        return lines;
    };

    std::vector<std::string> messages;
    for (int threads : {1, 4})
    {
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        const std::vector<std::string> lines = run(1.99, 5, 1e-6, 3);
        omp_set_num_threads(saved);
        ASSERT_EQ(lines.size(), 1u) << threads << Screen();
        messages.push_back(lines[0]);
    }
    EXPECT_EQ(messages[0], messages[1]);
    const std::string& m = messages[0];
    // 3 steps of 2 sub-steps, each solving the module's layers
    const std::string count = std::to_string(6 * State().layers);
    EXPECT_EQ(m.rfind(head + count + " of the run's " + count + stopped +
                          " (maxiter 5) without meeting their "
                          "bound (maxerror_allowed 1e-06 m); the largest "
                          "last head change, ",
                      0),
              0u)
        << m;
    EXPECT_NE(m.find(" times the bound, was left in layer "), std::string::npos) << m;
    EXPECT_NE(m.find(" in the step of 1.1.2005, "), std::string::npos) << m;
    EXPECT_NE(m.find("In [groundwater_flow] give it a sor-parameter nearer 1: at 1.99 the sweeps shrink the "
                     "largest head change by a factor of 0.99 per sweep at best"),
              std::string::npos)
        << m;
    EXPECT_NE(m.find("(reported once, at the end of the run)"), std::string::npos) << m;
    // the ratio printed is the change over the bound
    const std::size_t at = m.find("head change, ") + 13;
    const double change = std::stod(m.substr(at));
    const std::size_t ratioAt = m.find(" m, ", at) + 4;
    EXPECT_NEAR(std::stod(m.substr(ratioAt)), change / 1e-6, 1e-2 * change / 1e-6) << m;

    // one step of one sub-step: its largest change against bounds of a
    // ninth and an eleventh of it and just below it (the sweeps do not
    // depend on the bound until they stop)
    const std::vector<std::string> probe = run(1.99, 5, 1e-12, 1);
    ASSERT_EQ(probe.size(), 1u) << Screen();
    const double largest = std::stod(probe[0].substr(probe[0].find("head change, ") + 13));
    for (const double share : {11.0, 9.0, 1.01})
        EXPECT_EQ(run(1.99, 5, largest / share, 1).size(), 1u) << share << Screen();
    EXPECT_EQ(run(1.99, 5, 0.0, 3).size(), 0u) << Screen();
    EXPECT_EQ(run(1.5, 500, 1e-6, 3).size(), 0u) << Screen();
    EXPECT_LT(State().lastError, 1e-6);
}

// A fixed inflow of 0.05 m/s (a discharge in m3/s taken for a rate per unit
// area) raises its cell of layer 2 by 43 km a day: with either solver the run
// stops with 105 once a head leaves the range a head is held to, naming the
// layer, the cell and the fixed inflow, and no step ends with a head beyond
// it.
TEST_F(GroundwaterStepTest, FixedInflowRaisingAHeadBeyondItsRangeStopsNamingLayerCellAndInflow)
{
    for (int method : {1, 2})
    {
        SCOPED_TRACE(method);
        StartOver();
        ClearScreen();
        AddInputs();
        // a layer of low conductivity keeps the water near the cell
        Fill("gw_k_x_2", 1e-6);
        Fill("gw_k_y_2", 1e-6);
        In("gw_boundary_fix_q_2")[3][2] = 0.05;
        FlowSection s;
        s.method = method;
        s.intervalMinutes = 1440;
        ASSERT_EQ(Make(s), 0) << Screen();
        int code = 0;
        int day = 1;
        for (; day <= 5 && code == 0; ++day)
        {
            code = torvi_test::CodeOf(
                [&]
                {
                    module_->BeginStep(StepDate{24, day, 1, 2005});
                    module_->RunStep(StepDate{24, day, 1, 2005});
                    module_->WriteStepOutput(StepDate{24, day, 1, 2005});
                });
            if (code != 0) break;
            for (int k = 1; k <= 2; ++k)
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= 4; ++c) ASSERT_LE(std::fabs(L(k).head[r][c]), gw::kHeadLimit);
        }
        ASSERT_EQ(code, 105) << Screen();
        EXPECT_EQ(day, 3);  // 43,700 m after the first day, 87,000 after the second
        EXPECT_NE(
            Screen().find("in modul groundwater_flow: the hydraulic head of layer 2 at the cell in row 3, "
                          "column 2 is 1"),
            std::string::npos)
            << Screen();
        EXPECT_NE(
            Screen().find(" m, outside -100000 .. 100000 m, the range a head is held to (as the heads a warm "
                          "start reads are) in the step of 3.1.2005, 24 h, sub-step 1 of 1: "),
            std::string::npos)
            << Screen();
        EXPECT_NE(
            Screen().find("the layer's largest fixed inflow (gw_boundary_fix_q_2), 0.05 m/s at the cell in "
                          "row 3, column 2, moves its head by 43200 m in each sub-step: a fixed inflow is "
                          "a rate per unit area of the cell (m/s), not a discharge (m3/s)"),
            std::string::npos)
            << Screen();
    }
}
}  // namespace
