// The runoff of the subbasins on its own (SubbasinRunoffState), fed by hand
// the cells' grids a soil model would hand it: the water of the cells
// reaches the subbasin outlets through the flow-time zones and the linear
// storages without loss, the storages recede as a linear reservoir does, and
// groundwater pumped for irrigation leaves the baseflow.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "kernel/diaglog.h"
#include "kernel/flowzones.h"
#include "soil/unsatcfg.h"
#include "soil/unsatglacier.h"
#include "soil/unsatrunoff.h"
#include "soil/unsatrunon.h"
#include "soil/unsatstatistics.h"
#include "soil_part_fixture.h"
#include "tables/irrigtab.h"
#include "testutil.h"

using soilparts::kCols;
using soilparts::TestGrid;

namespace
{
constexpr double kStepMinutes = 60.0;

// The catchment, the cells' grids of one sub-step and the runoff state, in
// a scratch working directory (the set-up appends to "modell_0.log").
struct RunoffBench
{
    torvi_test::ScratchDir dir;
    torvi_test::WorkingDirectory cwd{dir.Path()};
    std::ostringstream screen;
    DiagnosticsLog log{dir.File("diag.xml"), 4, screen};
    soilparts::TwoSubbasins catchment;
    SubbasinParameters parameters;
    std::string moduleName = "unsatzon";
    TestGrid relCellArea{1.0}, glacier{0.0}, flowTimes{0.0};
    TestGrid directflow, interflow, baseflow, exfiltration, distance, irrigation, irrigationCodes{0.0};
    std::vector<irrigation_entry> irrigationTable;
    SurfaceRunOn runOn;
    UnsatZoneStatistics statistics;
    SoilGlacierZones glacierZones;
    SubbasinRunoffState state;
    bool withFlowTimes = false;
    bool withIrrigation = false;

    RunoffBench()
    {
        // recession constants of direct runoff and interflow per subbasin, minutes
        parameters.kelsqd = {0.0, 120.0, 300.0};
        parameters.kelsqi = {0.0, 600.0, 900.0};
    }

    SubbasinRunoffInputs Inputs()
    {
        return SubbasinRunoffInputs{catchment.setup,
                                    log,
                                    catchment.cells,
                                    parameters,
                                    moduleName,
                                    0,
                                    catchment.zoneGrid.Data(),
                                    relCellArea.Data(),
                                    kStepMinutes,
                                    1,
                                    false,
                                    withFlowTimes ? flowTimes.Data() : nullptr,
                                    glacier.Data(),
                                    directflow.Data(),
                                    interflow.Data(),
                                    baseflow.Data(),
                                    exfiltration.Data(),
                                    distance.Data(),
                                    withIrrigation ? irrigation.Data() : nullptr,
                                    withIrrigation ? irrigationCodes.Data() : nullptr,
                                    withIrrigation ? irrigationTable.data() : nullptr,
                                    runOn};
    }
    void SetUp()
    {
        state.AllocateArrays(0, 2);
        state.SetUpFlowTimeZones(Inputs(), "flow_times.asc");
    }
    // One step of one sub-step: the zones move on, the cells' water enters,
    // the storages give the subbasins' runoff.
    void Step()
    {
        state.ShiftZones();
        state.AccumulateCells(Inputs(), nullptr);
        state.ComputeSubbasinRunoff(Inputs(), statistics, glacierZones);
    }
    // The area mean of the cells' water of subbasin i (columns 2i-1, 2i), mm:
    // the unglacierized share carries water, the glacierized one only area.
    double AreaMean(int i)
    {
        double water = 0.0, area = 0.0;
        for (int c = 2 * i - 1; c <= 2 * i; ++c)
        {
            const double a = relCellArea(1, c);
            water += (directflow(1, c) + interflow(1, c) + baseflow(1, c)) * (1.0 - glacier(1, c)) * a;
            area += a;
        }
        return water / area;
    }
    void ClearCells()
    {
        for (int c = 1; c <= kCols; ++c) directflow(1, c) = interflow(1, c) = baseflow(1, c) = 0.0;
    }
};

double Recession(double kMinutes) { return std::exp(-kStepMinutes / kMinutes); }
}  // namespace

// A pulse of water into every cell at the first step: at every step the
// water that entered equals the water that left plus what the two linear
// storages hold, and after the run nearly all of it has left; direct runoff
// recedes as a linear reservoir, Q_k = I (1 - e) e^(k-1), e = exp(-dt/k).
TEST(SubbasinRunoffState, BalanceOfTheLinearStoragesOverARun)
{
    RunoffBench b;
    b.relCellArea(1, 2) = 0.5;
    b.relCellArea(1, 3) = 2.0;
    b.glacier(1, 4) = 0.25;
    const double direct[] = {0.0, 3.0, 1.0, 4.0, 2.0};
    const double inter[] = {0.0, 0.5, 2.0, 0.25, 1.0};
    const double base[] = {0.0, 0.1, 0.2, 0.3, 0.4};
    for (int c = 1; c <= kCols; ++c)
    {
        b.directflow(1, c) = direct[c];
        b.interflow(1, c) = inter[c];
        b.baseflow(1, c) = base[c];
    }
    b.SetUp();
    double in[3] = {0.0, b.AreaMean(1), b.AreaMean(2)};
    double directIn[3] = {};
    for (int i = 1; i <= 2; ++i)
    {
        double w = 0.0, a = 0.0;
        for (int c = 2 * i - 1; c <= 2 * i; ++c)
        {
            w += direct[c] * (1.0 - b.glacier(1, c)) * b.relCellArea(1, c);
            a += b.relCellArea(1, c);
        }
        directIn[i] = w / a;  // over the whole area: the glacierized share brings no water
    }
    double out[3] = {};
    for (int k = 1; k <= 400; ++k)
    {
        b.Step();
        if (k == 1) b.ClearCells();
        for (int i = 1; i <= 2; ++i)
        {
            const std::size_t u = static_cast<std::size_t>(i);
            out[i] += b.state.Total().At(0, i);
            const double held =
                LinearStorageContent(b.state.DirectRunoff().At(0, i), Recession(b.parameters.kelsqd[u])) +
                LinearStorageContent(b.state.Interflow().At(0, i), Recession(b.parameters.kelsqi[u]));
            ASSERT_NEAR(in[i] - out[i] - held, 0.0, 1e-12 * in[i]) << "subbasin " << i << ", step " << k;
            const double e = Recession(b.parameters.kelsqd[u]);
            EXPECT_NEAR(b.state.DirectRunoff().At(0, i), directIn[i] * (1.0 - e) * std::pow(e, k - 1),
                        1e-12 * directIn[i])
                << "subbasin " << i << ", step " << k;
        }
    }
    for (int i = 1; i <= 2; ++i) EXPECT_NEAR(out[i], in[i], 1e-9 * in[i]);
}

// With the flow-time grid, a cell's water reaches the outlet in the step of
// its flow-time zone (zone k: k - 1 steps later); without storages (k = 0)
// the subbasin's runoff sums to the water of its cells.
TEST(SubbasinRunoffState, BalanceThroughTheFlowTimeZones)
{
    RunoffBench b;
    b.withFlowTimes = true;
    b.parameters.kelsqd = {0.0, 0.0, 0.0};
    b.parameters.kelsqi = {0.0, 0.0, 0.0};
    // seconds: subbasin 1 zones 1 and 3, subbasin 2 zones 1 and 2
    const double seconds[] = {0.0, 1800.0, 3.0 * 3600.0, 3600.0, 2.0 * 3600.0};
    for (int c = 1; c <= kCols; ++c)
    {
        b.flowTimes(1, c) = seconds[c];
        b.directflow(1, c) = 1.0 + c;
    }
    b.SetUp();
    ASSERT_EQ(b.state.ZoneCount(1), 3);
    ASSERT_EQ(b.state.ZoneCount(2), 2);
    const double in[3] = {0.0, b.AreaMean(1), b.AreaMean(2)};
    double out[3] = {};
    std::vector<double> arrival[3];
    for (int k = 1; k <= 5; ++k)
    {
        b.Step();
        if (k == 1) b.ClearCells();
        for (int i = 1; i <= 2; ++i)
        {
            out[i] += b.state.Total().At(0, i);
            arrival[i].push_back(b.state.Total().At(0, i));
        }
    }
    for (int i = 1; i <= 2; ++i) EXPECT_NEAR(out[i], in[i], 1e-12 * in[i]) << "subbasin " << i;
    // subbasin 1: the near cell at once, the far one two steps later
    EXPECT_GT(arrival[1][0], 0.0);
    EXPECT_EQ(arrival[1][1], 0.0);
    EXPECT_GT(arrival[1][2], 0.0);
    EXPECT_EQ(arrival[1][3], 0.0);
    // subbasin 2: one step apart
    EXPECT_GT(arrival[2][0], 0.0);
    EXPECT_GT(arrival[2][1], 0.0);
    EXPECT_EQ(arrival[2][2], 0.0);
}

// Irrigation water of groundwater origin (origin 1) is taken from the
// baseflow of its cells; water of another origin leaves the baseflow alone.
TEST(SubbasinRunoffState, GroundwaterPumpedForIrrigationLeavesTheBaseflow)
{
    struct Case
    {
        int origin;
        bool lowered;
    };
    for (const Case& k : {Case{1, true}, Case{2, false}})
    {
        RunoffBench b;
        b.withIrrigation = true;
        b.irrigationTable.resize(2);
        b.irrigationTable[0].code = 1;
        b.irrigationTable[1].code = 1;
        b.irrigationTable[1].origin = k.origin;
        for (int c = 1; c <= kCols; ++c)
        {
            b.baseflow(1, c) = 2.0;
            b.irrigationCodes(1, c) = c == 1 ? 1.0 : soilparts::kNodata;
            b.irrigation(1, c) = 7.2e6;  // 2 per step of 60 minutes, in the baseflow's unit
        }
        b.SetUp();
        b.Step();
        // subbasin 1: cell 1 loses its whole baseflow, the mean halves
        EXPECT_DOUBLE_EQ(b.state.Baseflow().At(0, 1), k.lowered ? 1.0 : 2.0) << "origin " << k.origin;
        EXPECT_DOUBLE_EQ(b.state.Baseflow().At(0, 2), 2.0) << "origin " << k.origin;
    }
}
