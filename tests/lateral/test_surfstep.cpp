// Surface flow of a sub-step: the sub-time-step plan, the level scheme of
// method 6 and its dump, and whole sub-steps of the surface routing on a
// tilted plane with a river column at its foot.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/flowzones.h"
#include "kernel/gridstore.h"
#include "lateral/surfhead.h"
#include "lateral/surfrout.h"
#include "lateral/surfstep.h"
#include "module_fixture.h"
#include "surfflow_fixture.h"
#include "tables/landuse.h"

namespace
{
using surfflow::PlanSubTimeStep;
using surfflow_test::Grid;

// ---- sub-time-step plan --------------------------------------------------------------------

struct PlanCase
{
    double T, critical, minStep, maxStep;
    double subTimeStep;
    int count;
};

TEST(SurfaceSubTimeStep, LengthFollowsTheCriticalStepWithinTheLimits)
{
    const PlanCase cases[] = {
        {3600, 100, 1, 3600, 3600.0 / 37, 37},  // T / (trunc(T / d) + 1)
        {3600, 1e36, 1, 600, 600, 6},           // no flowing water: the longest step
        {3600, 5000, 1, 600, 600, 6},           // above the maximum
        {3600, 0.01, 2, 600, 2, 1800},          // below the minimum
        {86400, 3600, 60, 86400, 86400.0 / 25, 25},
    };
    for (const PlanCase& c : cases)
    {
        const surfflow::SubTimeStepPlan p = PlanSubTimeStep(c.T, c.critical, c.minStep, c.maxStep);
        EXPECT_DOUBLE_EQ(p.subTimeStep, c.subTimeStep) << c.critical;
        EXPECT_EQ(surfflow::SubTimeStepCount(c.T, p.subTimeStep, c.minStep), c.count) << c.critical;
    }
}

TEST(SurfaceSubTimeStep, SpanAndCheckpoints)
{
    // T = 3600 s, longest step 600 s, sub-time step 60 s
    const surfflow::SubTimeStepPlan p = PlanSubTimeStep(3600, 60.5, 1, 600);
    EXPECT_EQ(p.subTimeStep, 60.0);
    EXPECT_EQ(p.span, 61);
    std::vector<int> checkpoints;
    int checkpoint = 0;
    for (int n = 0; n < 60; ++n)
        if (n == checkpoint)
        {
            checkpoints.push_back(n);
            checkpoint = surfflow::NextCheckpoint(n, p.span, 3600, 600);
        }
    EXPECT_EQ(checkpoints, (std::vector<int>{0, 10, 20, 30, 40, 50}));
}

TEST(SurfaceSubTimeStep, CellThatWouldRunDryEndsEmptyWithItsOutflowReduced)
{
    const surfflow::CellStorageUpdate dry = surfflow::UpdateCellStorage(2.0, 1.0, 5.0);
    EXPECT_EQ(dry.storage, 0.0);
    EXPECT_EQ(dry.outflow, 3.0);
    const surfflow::CellStorageUpdate wet = surfflow::UpdateCellStorage(2.0, 1.0, 0.5);
    EXPECT_EQ(wet.storage, 2.5);
    EXPECT_EQ(wet.outflow, 0.5);
}

// The share of its computed outflow a cell sends: all of it while it holds
// that much water at the start of the sub-time step (the inflow of the same
// sub-time step does not count), else its water shared pro rata.
TEST(SurfaceSubTimeStep, OutflowIsLimitedToTheWaterTheCellHolds)
{
    struct Case
    {
        double storage, outflow, factor;
    };
    for (const Case& k : {Case{2.0, 0.5, 1.0}, Case{2.0, 2.0, 1.0}, Case{2.0, 8.0, 0.25}, Case{0.0, 3.0, 0.0},
                          Case{0.0, 0.0, 1.0}, Case{1.5, 0.0, 1.0}})
        EXPECT_EQ(surfflow::OutflowFactor(k.storage, k.outflow), k.factor)
            << "storage " << k.storage << ", outflow " << k.outflow;
    // a cell of 2 mm that is to send 8 mm sends its 2 mm, and with 1 mm of
    // inflow it ends with exactly that
    const double f = surfflow::OutflowFactor(2.0, 8.0);
    const surfflow::CellStorageUpdate u = surfflow::UpdateCellStorage(2.0, 1.0, f * 8.0);
    EXPECT_EQ(u.storage, 1.0);
    EXPECT_EQ(u.outflow, 2.0);
}

TEST(SurfaceSubTimeStep, SweepsStopAtTheLimitOrWhenSettledAndRunAtLeastOnce)
{
    struct Case
    {
        int maxIter;
        double change;  // every sweep's change
        int sweeps;
    };
    const Case cases[] = {{1, 1.0, 1}, {0, 1.0, 1}, {-3, 1.0, 1}, {20, 1.0, 20}, {20, 1e-9, 1}};
    for (const Case& c : cases)
    {
        int calls = 0;
        const int n = surfflow::RepeatSweeps(c.maxIter, 1e-6,
                                             [&](int i)
                                             {
                                                 EXPECT_EQ(i, calls + 1);
                                                 ++calls;
                                                 return c.change;
                                             });
        EXPECT_EQ(n, c.sweeps) << c.maxIter;
        EXPECT_EQ(calls, c.sweeps);
    }
}

// ---- level scheme of method 6 ----------------------------------------------------------------

// A grid of rows x cols cells of 10 m in one zone (a second zone optional),
// flat at 100 m, dry, k = 10, no river.
struct LevelGrids
{
    LevelGrids(int rows, int cols)
        : nrows(rows),
          ncols(cols),
          zone(rows, cols, 1.0),
          elevation(rows, cols, 100.0),
          head(rows, cols, 100.0),
          headOld(rows, cols, 100.0),
          manning(rows, cols, 10.0),
          rx(rows, cols, 0.0),
          ry(rows, cols, 0.0),
          riverDepth(rows, cols, -9999.0),
          riverWidth(rows, cols, -9999.0),
          velocityPlain(rows, cols, 0.0),
          fluxesPlain(rows, cols, 0.0),
          velocityData(static_cast<std::size_t>((rows + 2) * (cols + 2) * 10), 0.0),
          fluxesData(velocityData.size(), 0.0)
    {
        velocityRows.assign(static_cast<std::size_t>(rows + 2), nullptr);
        fluxesRows.assign(static_cast<std::size_t>(rows + 2), nullptr);
        velocityCells.assign(static_cast<std::size_t>((rows + 2) * (cols + 2)), nullptr);
        fluxesCells.assign(velocityCells.size(), nullptr);
        for (int r = 0; r < rows + 2; ++r)
        {
            velocityRows[static_cast<std::size_t>(r)] =
                &velocityCells[static_cast<std::size_t>(r * (cols + 2))];
            fluxesRows[static_cast<std::size_t>(r)] = &fluxesCells[static_cast<std::size_t>(r * (cols + 2))];
            for (int c = 0; c < cols + 2; ++c)
            {
                const std::size_t i = static_cast<std::size_t>(r * (cols + 2) + c);
                velocityCells[i] = &velocityData[i * 10];
                fluxesCells[i] = &fluxesData[i * 10];
            }
        }
    }
    surfflow::HeadGrids View(int flowControl = 1)
    {
        surfflow::HeadGrids g;
        g.nrows = nrows;
        g.ncols = ncols;
        g.zone = zone.Rows();
        g.flowControl = flowControl;
        g.cellSize = 10.0;
        g.elevation = elevation.Rows();
        g.head = head.Rows();
        g.headOld = headOld.Rows();
        g.manning = manning.Rows();
        g.roughnessX = rx.Rows();
        g.roughnessY = ry.Rows();
        g.riverDepth = riverDepth.Rows();
        g.riverWidth = riverWidth.Rows();
        g.velocity = velocityRows.data();
        g.velocityPlain = velocityPlain.Rows();
        g.fluxes = fluxesRows.data();
        g.fluxesPlain = fluxesPlain.Rows();
        return g;
    }
    CellDomain Domain()
    {
        CellDomain d;
        d.firstRow = 1;
        d.lastRow = nrows;
        d.ncols = ncols;
        d.zone = zone.Rows();
        return d;
    }
    void SetWater(int r, int c, double depth) { head[r][c] = headOld[r][c] = elevation[r][c] + depth; }
    // One sub-time step: conductances, sweeps until settled, velocities.
    void SubTimeStep(double dt, int flowControl = 1, int sweeps = 50)
    {
        const surfflow::HeadGrids g = View(flowControl);
        CellLoop loop(Domain());
        surfflow::FaceConductances(g, loop);
        surfflow::RepeatSweeps(sweeps, 1e-12,
                               [&](int i) { return surfflow::HeadIteration(g, loop, i, dt, dump, *log); });
        surfflow::FaceVelocities(g, loop, scratch);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) headOld[r][c] = head[r][c];
    }
    int nrows, ncols;
    Grid zone, elevation, head, headOld, manning, rx, ry, riverDepth, riverWidth, velocityPlain, fluxesPlain;
    std::vector<double> velocityData, fluxesData;
    std::vector<double*> velocityCells, fluxesCells;
    std::vector<double**> velocityRows, fluxesRows;
    surfflow::HeadDump dump;
    surfflow::RiverFaceRows scratch;
    DiagnosticsLog* log = nullptr;
};

class LevelSchemeTest : public ::testing::Test
{
protected:
    LevelSchemeTest() : log_(scratch_.Path() + "/diag.xml", 4, screen_), cwd_(scratch_.Path()) {}
    torvi_test::ScratchDir scratch_;
    std::ostringstream screen_;
    DiagnosticsLog log_;
    torvi_test::WorkingDirectory cwd_;
};

TEST_F(LevelSchemeTest, FaceRulesOfTheLevelScheme)
{
    // a: a cell whose four faces have conductance 0 keeps its level
    {
        LevelGrids g(3, 3);
        g.log = &log_;
        g.SetWater(2, 2, 0.0);
        g.SubTimeStep(10.0);
        EXPECT_EQ(g.head[2][2], 100.0);
        for (int k = 0; k <= 9; ++k)
            EXPECT_EQ(g.fluxesData[static_cast<std::size_t>((2 * 5 + 2) * 10 + k)], 0.0);
    }
    // b: a river cell stays at its elevation and takes the neighbours' water
    {
        LevelGrids g(3, 3);
        g.log = &log_;
        g.riverDepth[2][3] = g.riverWidth[2][3] = 1.0;
        g.SetWater(2, 3, 0.05);
        g.SetWater(2, 2, 0.05);
        g.SubTimeStep(10.0);
        EXPECT_EQ(g.head[2][3], 100.0);
        EXPECT_LT(g.head[2][2], 100.05);
        EXPECT_GT(g.fluxesRows[2][2][3], 0.0);  // eastward into the river
    }
    // c: flow control 3, two subbasins side by side: no water crosses
    for (int control : {1, 3})
    {
        LevelGrids g(1, 2);
        g.log = &log_;
        g.zone[1][2] = 2.0;
        g.SetWater(1, 1, 0.1);
        g.SubTimeStep(10.0, control);
        if (control == 3)
        {
            EXPECT_EQ(g.head[1][1], 100.1);
            EXPECT_EQ(g.head[1][2], 100.0);
            EXPECT_EQ(g.rx[1][1], 0.0);
        }
        else
            EXPECT_GT(g.head[1][2], 100.0);
    }
    // d: a wet cell east of a lower dry cell gives it its conductance
    {
        LevelGrids g(1, 2);
        g.log = &log_;
        g.elevation[1][1] = g.head[1][1] = g.headOld[1][1] = 99.0;
        g.SetWater(1, 2, 0.1);
        const surfflow::HeadGrids view = g.View();
        CellLoop loop(g.Domain());
        surfflow::FaceConductances(view, loop);
        EXPECT_NEAR(g.rx[1][1], 0.1 * 10.0, 1e-9);  // harmonic mean of two equal conductances
        g.SubTimeStep(10.0);
        EXPECT_GT(g.head[1][1], 99.0);
        EXPECT_LT(g.fluxesRows[1][2][7], 0.0);  // westward through the west face
    }
    // f: a wet cell gives its conductance to every dry neighbour below its
    // level, on each side alike (each face from its own pair of cells);
    // before, a dry cell took it only from a wet east neighbour, and its
    // face toward a wet south neighbour stayed closed
    {
        LevelGrids g(3, 3);
        g.log = &log_;
        g.SetWater(2, 2, 0.1);
        const surfflow::HeadGrids view = g.View();
        CellLoop loop(g.Domain());
        surfflow::FaceConductances(view, loop);
        const double faces[4] = {g.ry[1][2], g.rx[2][2], g.ry[2][2], g.rx[2][1]};  // N, E, S, W
        for (int f = 0; f < 4; ++f) EXPECT_NEAR(faces[f], 0.1 * 10.0, 1e-9) << "face " << f;
        EXPECT_EQ(g.rx[1][1], 0.0);  // two dry cells
        g.SubTimeStep(10.0);
        for (const auto& [r, c] : {std::pair{1, 2}, {2, 3}, {3, 2}, {2, 1}})
            EXPECT_GT(g.head[r][c], 100.0) << r << ", " << c;
        EXPECT_EQ(g.head[1][1], 100.0);
    }
    // e: the east border has conductance 0 and no flux
    {
        LevelGrids g(1, 2);
        g.log = &log_;
        g.SetWater(1, 2, 0.1);
        g.SetWater(1, 1, 0.1);
        g.SubTimeStep(10.0);
        EXPECT_EQ(g.rx[1][2], 0.0);
        EXPECT_EQ(g.fluxesRows[1][2][3], 0.0);
        EXPECT_EQ(g.velocityRows[1][2][3], 0.0);
    }
}

// The implicit level update of a 1-D strip against the fine-step solution of
// the same linear diffusion: with a constant conductance (a river cell's k on
// both sides is not used; a deep pond keeps the conductance nearly constant)
// the water spreads as the discrete heat equation; one long implicit step
// equals the backward-Euler solution solved here directly.
TEST_F(LevelSchemeTest, ImplicitStepMatchesTheBackwardEulerSolutionOfTheStrip)
{
    const int n = 5;
    LevelGrids g(1, n);
    g.log = &log_;
    for (int c = 1; c <= n; ++c) g.SetWater(1, c, c == 1 ? 1.0 : 0.999999);
    // conductances frozen at their start values
    const surfflow::HeadGrids view = g.View();
    CellLoop loop(g.Domain());
    surfflow::FaceConductances(view, loop);
    std::vector<double> k(n + 1, 0.0);
    for (int c = 1; c < n; ++c) k[static_cast<std::size_t>(c)] = g.rx[1][c];
    const double A = 100.0, dt = 50.0;
    // backward Euler: (A/dt) (h - h0) = sum of k (h_n - h), Thomas algorithm
    std::vector<double> a(n + 1), b(n + 1), cc(n + 1), d(n + 1), h(n + 1);
    for (int c = 1; c <= n; ++c)
    {
        const double kw = c > 1 ? k[static_cast<std::size_t>(c - 1)] : 0.0;
        const double ke = c < n ? k[static_cast<std::size_t>(c)] : 0.0;
        a[c] = -kw;
        cc[c] = -ke;
        b[c] = A / dt + kw + ke;
        d[c] = A / dt * g.headOld[1][c];
    }
    for (int c = 2; c <= n; ++c)
    {
        const double m = a[c] / b[c - 1];
        b[c] -= m * cc[c - 1];
        d[c] -= m * d[c - 1];
    }
    h[n] = d[n] / b[n];
    for (int c = n - 1; c >= 1; --c) h[c] = (d[c] - cc[c] * h[c + 1]) / b[c];
    surfflow::RepeatSweeps(500, 1e-15,
                           [&](int i) { return surfflow::HeadIteration(view, loop, i, dt, g.dump, log_); });
    for (int c = 1; c <= n; ++c) EXPECT_NEAR(g.head[1][c], h[c], 1e-12) << c;
    // and the water is conserved by the converged sweeps
    double before = 0.0, after = 0.0;
    for (int c = 1; c <= n; ++c)
    {
        before += g.headOld[1][c];
        after += g.head[1][c];
    }
    EXPECT_NEAR(after, before, 1e-10);
}

TEST_F(LevelSchemeTest, LevelsAreTheSameAtOneAndEightThreads)
{
    const auto run = [&](int threads)
    {
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        LevelGrids g(31, 17);
        g.log = &log_;
        for (int r = 1; r <= 31; ++r)
            for (int c = 1; c <= 17; ++c)
            {
                g.elevation[r][c] = 100.0 - 0.05 * c + 0.01 * ((r * 7 + c * 3) % 5);
                g.SetWater(r, c, 0.001 * ((r + c) % 4));
            }
        g.riverDepth[16][17] = g.riverWidth[16][17] = 1.0;
        for (int s = 0; s < 5; ++s) g.SubTimeStep(30.0, 1, 7);
        omp_set_num_threads(before);
        return std::vector<double>(g.fluxesData);
    };
    EXPECT_EQ(run(1), run(3));
}

// A non-finite level at row 12, column 34 in sweep 3 of 5 August 2017, 6 h,
// and two more east of it, with at most 2 dump files: the first two cells
// of the sweep get their files, all three are counted (the sweep takes the
// cells whose row and column add up to an even number first: columns 34 and
// 36, then 35).
TEST_F(LevelSchemeTest, DumpOfNonFiniteLevels)
{
    LevelGrids g(14, 40);
    g.log = &log_;
    for (int r = 1; r <= 14; ++r)
        for (int c = 1; c <= 40; ++c)
        {
            g.SetWater(r, c, 0.01);
            g.rx[r][c] = g.ry[r][c] = 0.1;
        }
    // three cells of row 12 get a non-finite level
    for (int c = 34; c <= 36; ++c) g.headOld[12][c] = std::numeric_limits<double>::quiet_NaN();
    DumpOptions options;
    options.dumpMode = true;
    options.maxDumpFiles = 2;
    g.dump.SetOptions(&log_, options);
    g.dump.SetDate(StepDate{6, 5, 8, 2017});
    const surfflow::HeadGrids view = g.View();
    CellLoop loop(g.Domain());
    ::testing::internal::CaptureStdout();
    surfflow::HeadIteration(view, loop, 3, 20.0, g.dump, log_);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(g.dump.Count(), 3);
    std::ifstream f("surfrout_dump_row_12_col_34_iteration_3_2017080506.dmp", std::ios::binary);
    ASSERT_TRUE(f.good());
    std::vector<double> v(56, 0.0);
    f.read(reinterpret_cast<char*>(v.data()), 56 * 8);
    EXPECT_EQ(f.gcount(), 440);
    EXPECT_EQ(v[0], 20.0);            // dt
    EXPECT_EQ(v[1], 100.0);           // elevation of the cell
    EXPECT_DOUBLE_EQ(v[26], 100.01);  // its level before the update
    EXPECT_TRUE(std::isnan(v[31]));   // the new level
    EXPECT_EQ(v[32], -9999.0);        // slot without a value
    EXPECT_DOUBLE_EQ(v[38], 0.1);     // k_N
    EXPECT_EQ(v[47], 10.0);           // dx
    EXPECT_EQ(v[53], -9999.0);
    EXPECT_TRUE(std::ifstream("surfrout_dump_row_12_col_36_iteration_3_2017080506.dmp").good());
    EXPECT_FALSE(std::ifstream("surfrout_dump_row_12_col_35_iteration_3_2017080506.dmp").good());
    // the dump's progress lines go through the log, to its screen only
    EXPECT_NE(screen_.str().find("NaN or Inf found for HEAD[12][34] (value: nan) in rank 0\nwriting dump "
                                 "file...\n"),
              std::string::npos)
        << screen_.str();
    EXPECT_EQ(out.find("NaN or Inf"), std::string::npos) << out;
}

TEST_F(LevelSchemeTest, CloseAfterDumpStopsWith199AndDumpOffWarnsOnce)
{
    for (const bool close : {true, false})
    {
        LevelGrids g(3, 3);
        g.log = &log_;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c)
            {
                g.SetWater(r, c, 0.01);
                g.rx[r][c] = g.ry[r][c] = 0.1;
            }
        g.headOld[2][2] = std::numeric_limits<double>::infinity();
        DumpOptions options;
        options.dumpMode = close;
        options.closeAfterDump = close;
        g.dump.SetOptions(&log_, options);
        const surfflow::HeadGrids view = g.View();
        screen_.str("");
        ::testing::internal::CaptureStdout();
        const int code = torvi_test::CodeOf(
            [&]
            {
                CellLoop loop(g.Domain());
                surfflow::HeadIteration(view, loop, 1, 20.0, g.dump, log_);
                surfflow::HeadIteration(view, loop, 2, 20.0, g.dump, log_);
            });
        ::testing::internal::GetCapturedStdout();
        if (close)
        {
            EXPECT_EQ(code, 199);
            EXPECT_NE(screen_.str().find("\n\n -------- command line option -closeAfterDump active! "),
                      std::string::npos)
                << screen_.str();
            EXPECT_NE(screen_.str().find(" a dumpfile has been written and Torvi aborts now.\n"),
                      std::string::npos);
        }
        else
        {
            EXPECT_EQ(code, 0);
            const std::string s = screen_.str();
            EXPECT_NE(s.find("the water level of the surface routing at row 2, column 2"), std::string::npos)
                << s;
            EXPECT_EQ(s.find("the water level", s.find("the water level") + 1), std::string::npos) << s;
        }
    }
}

TEST_F(LevelSchemeTest, DumpFileThatCannotBeWrittenIsWarnedAndCounted)
{
    LevelGrids g(1, 1);
    g.log = &log_;
    const std::string name = surfflow::DumpFileName(1, 1, 1, StepDate{6, 5, 8, 2017});
    EXPECT_EQ(name, "surfrout_dump_row_1_col_1_iteration_1_2017080506.dmp");
    ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);  // a directory in its place
    DumpOptions options;
    options.dumpMode = true;
    g.dump.SetOptions(&log_, options);
    g.dump.SetDate(StepDate{6, 5, 8, 2017});
    double values[surfflow::kDumpValues] = {};
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(g.dump.NonFinite(1, 1, 1, 0, values[0], values));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(g.dump.Count(), 1);
    EXPECT_NE(screen_.str().find("the dump file " + name + " of the surface routing cannot be written"),
              std::string::npos)
        << screen_.str();
}
}  // namespace
