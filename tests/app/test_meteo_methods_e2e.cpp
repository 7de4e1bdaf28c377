// End-to-end runs of torvi-richards with small station files of literal
// values on the example catchment: the value of every method at a table of
// cells, the post-processing (scaling, limits, scenario change of the day),
// the step whose stations are all equal, the step without any valid station
// (the cells keep their final value of the step before), the regression file
// alone and blended with inverse distance, grids read from a list, and
// anisotropic distances.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
using apptest::Grid;

using apptest::kCell;
using apptest::kRows;
using apptest::kXll;
using apptest::kYll;
using apptest::ParseGridCells;

// Three stations; 1 January: 10, 8, 5; 2 January: all 6; 3 January: all missing.
const double kZ[3] = {400, 600, 900};
const double kX[3] = {3513000, 3515000, 3517000};
const double kY[3] = {5313000, 5315000, 5316000};
const double kDay1[3] = {10, 8, 5};
const char* kStations =
    "three stations\n"
    "YY MM DD HH 400 600 900\n"
    "YY MM DD HH 3513000 3515000 3517000\n"
    "YY MM DD HH 5313000 5315000 5316000\n"
    "YY MM DD HH A B C\n"
    "2020 1 1 24 10 8 5\n"
    "2020 1 2 24 6 6 6\n"
    "2020 1 3 24 -9999 -9999 -9999\n";

// Catchment cells of the table: row, column.
const int kCells[][2] = {{20, 25}, {10, 30}, {30, 15}, {15, 40}, {25, 10}, {5, 26}, {35, 20}};

double CellX(int c) { return kXll + (c - 1) * kCell; }  // the cell's lower-left corner
double CellY(int r) { return kYll + (kRows - r) * kCell; }

// Everything after the method's own line of an interpolator section.
struct MethodTail
{
    double scaling = 1.0;
    double maxDistance = 1e6;
    double fraction = 0.5;
    double ratio = 1.0;
    double lower = -1e6, lowerReplacement = -1e6, upper = 1e6, upperReplacement = 1e6;
    std::string scenario = "0";
};

std::string Section(int method, const std::string& file, const std::string& methodLine, const MethodTail& t)
{
    std::ostringstream s;
    s << method << "\n"
      << file << "\n"
      << methodLine << "\nout.asc\n2\n"
      << t.scaling << "\nout.stat 2001\n999\n2.0\n"
      << t.fraction << "\n"
      << t.maxDistance << "\n0.0\n"
      << t.ratio << "\n"
      << t.lower << "\n"
      << t.lowerReplacement << "\n"
      << t.upper << "\n"
      << t.upperReplacement << "\n"
      << t.scenario;
    return s.str();
}

class MethodRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
        dir_.Write("stations.dat", kStations);
        dem_ = ParseGridCells(dir_.Read("grids/dem.asc"));
    }

    // Runs 1 to 3 January 2020 with the one input "x"; its grids of the three days.
    std::vector<Grid> Run(const std::string& section, RunResult* result = nullptr) const
    {
        ControlText text = torvi_test::QuietExample(example_);
        text.Section("meteo_data_count", "1")
            .Section("meteo_names", "x")
            .Section("model_time", "24\n1\n1\n2020\n24\n3\n1\n2020")
            .Section("x", section);
        dir_.Write("run.ctl", text.Text());
        RunResult r = RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path());
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        if (result) *result = r;
        std::vector<Grid> grids;
        for (int day = 1; day <= 3; ++day)
            grids.push_back(ParseGridCells(dir_.Read("output/out_2020010" + std::to_string(day) + ".024")));
        for (Grid& g : grids)
        {
            EXPECT_EQ(g.size(), static_cast<std::size_t>(kRows + 1)) << r.out;
            // a missing grid compares as NaN everywhere
            if (g.size() != static_cast<std::size_t>(kRows + 1))
                g.assign(kRows + 1, std::vector<double>(51, NAN));
        }
        return grids;
    }

    static double Idw(double x, double y, const double* v, double ratio = 1.0)
    {
        double sw = 0, swv = 0;
        for (int i = 0; i < 3; ++i)
        {
            double d2 = std::pow((kX[i] - x) * ratio, 2) + std::pow(kY[i] - y, 2);
            if (d2 == 0) d2 = 1;
            sw += 1 / d2;
            swv += v[i] / d2;
        }
        return swv / sw;
    }
    static int Nearest(double x, double y)
    {
        int best = 0;
        for (int i = 1; i < 3; ++i)
            if (std::pow(kX[i] - x, 2) + std::pow(kY[i] - y, 2) <
                std::pow(kX[best] - x, 2) + std::pow(kY[best] - y, 2))
                best = i;
        return best;
    }

    ScratchDir dir_;
    std::string example_;
    Grid dem_;
};
}  // namespace

TEST_F(MethodRun, InverseDistanceScaledThenAllEqualThenKeptWithoutValidStation)
{
    MethodTail t;
    t.scaling = 2.0;
    const std::vector<Grid> g = Run(Section(1, "stations.dat", "none", t));
    for (const auto& cell : kCells)
    {
        const int r = cell[0], c = cell[1];
        EXPECT_NEAR(g[0][r][c], 2 * Idw(CellX(c), CellY(r), kDay1), 1e-4) << r << "/" << c;
        EXPECT_DOUBLE_EQ(g[1][r][c], 12.0);  // all stations 6, scaled once
        EXPECT_DOUBLE_EQ(g[2][r][c], 12.0);  // no valid station: the final value of the day before
    }
    EXPECT_EQ(g[0][1][1], -9999.0);  // outside the catchment
}

TEST_F(MethodRun, AnisotropyShrinksEastWestDistances)
{
    MethodTail t;
    t.ratio = 0.5;
    const std::vector<Grid> g = Run(Section(1, "stations.dat", "none", t));
    for (const auto& cell : kCells)
    {
        const int r = cell[0], c = cell[1];
        EXPECT_NEAR(g[0][r][c], Idw(CellX(c), CellY(r), kDay1, 0.5), 1e-4) << r << "/" << c;
    }
}

TEST_F(MethodRun, NearestStationWithScenarioChangeOfTheDay)
{
    MethodTail t;
    // additive scenario (method 1), one row: January 2, December 4, else 0
    t.scenario = "1\n1\n1\n3515000 5315000 2 0 0 0 0 0 0 0 0 0 0 4";
    const std::vector<Grid> g = Run(Section(4, "stations.dat", "none", t));
    const double day1 = 16.0 / 31 * 2 + 15.0 / 31 * 4;  // 1 January between mid-December and mid-January
    const double day2 = 17.0 / 31 * 2 + 14.0 / 31 * 4;
    for (const auto& cell : kCells)
    {
        const int r = cell[0], c = cell[1];
        EXPECT_NEAR(g[0][r][c], kDay1[Nearest(CellX(c), CellY(r))] + day1, 1e-4) << r << "/" << c;
        EXPECT_NEAR(g[1][r][c], 6 + day2, 1e-4);
    }
}

TEST_F(MethodRun, NearestStationWithLapseRatesAndInversion)
{
    const std::vector<Grid> g = Run(Section(12, "stations.dat", "-0.0065 700 0.003", MethodTail()));
    for (const auto& cell : kCells)
    {
        const int r = cell[0], c = cell[1];
        const int s = Nearest(CellX(c), CellY(r));
        const double z = dem_[r][c], h = 700;
        auto lapse = [&](double v)
        {
            if (kZ[s] <= h)
                return z <= h ? v + (z - kZ[s]) * -0.0065 : v + (h - kZ[s]) * -0.0065 + (z - h) * 0.003;
            return z > h ? v + (z - kZ[s]) * 0.003 : v + (h - kZ[s]) * 0.003 + (z - h) * -0.0065;
        };
        EXPECT_NEAR(g[0][r][c], lapse(kDay1[s]), 1e-4) << r << "/" << c;
        EXPECT_NEAR(g[1][r][c], lapse(6.0), 1e-4) << r << "/" << c;  // equal values still get the lapse rate
    }
}

TEST_F(MethodRun, RegressionFileAloneAndBlendedWithInverseDistance)
{
    dir_.Write("regr.txt",
               "jr mo dy hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n"
               "2020 1 1 24 0 0 0 12 -0.005 5000 0 0 -9999 0 0\n"
               "2020 1 2 24 0 0 0 20 -0.01 5000 0 0 -9999 0 0\n"
               "2020 1 3 24 0 0 0 20 -0.01 5000 0 0 -9999 0 0\n");
    const std::vector<Grid> alone = Run(Section(2, "stations.dat", "regr.txt", MethodTail()));
    for (const auto& cell : kCells)
    {
        const int r = cell[0], c = cell[1];
        EXPECT_NEAR(alone[0][r][c], 12 - 0.005 * dem_[r][c], 1e-4);
        EXPECT_NEAR(alone[1][r][c], 20 - 0.01 * dem_[r][c], 1e-4);
    }
    MethodTail t;
    t.fraction = 0.25;
    const std::vector<Grid> blended = Run(Section(3, "stations.dat", "regr.txt", t));
    for (const auto& cell : kCells)
    {
        const int r = cell[0], c = cell[1];
        EXPECT_NEAR(blended[0][r][c],
                    0.75 * (12 - 0.005 * dem_[r][c]) + 0.25 * Idw(CellX(c), CellY(r), kDay1), 1e-4);
    }
}

TEST_F(MethodRun, RegressionDateDifferentFromTheStationsStopsWith52)
{
    dir_.Write("regr.txt",
               "jr mo dy hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n"
               "2020 1 1 24 0 0 0 12 -0.005 5000 0 0 -9999 0 0\n"
               "2020 1 5 24 0 0 0 20 -0.01 5000 0 0 -9999 0 0\n");
    ControlText text = torvi_test::QuietExample(example_);
    text.Section("meteo_data_count", "1")
        .Section("meteo_names", "x")
        .Section("model_time", "24\n1\n1\n2020\n24\n3\n1\n2020")
        .Section("x", Section(3, "stations.dat", "regr.txt", MethodTail()));
    dir_.Write("run.ctl", text.Text());
    RunResult r = RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path());
    EXPECT_EQ(r.exitStatus, 52) << r.out;
    torvi_test::ExpectInOrder(r.out, {"error in date column of x for IDW*Regress", "2.1.2020 24 h",
                                      "but date from regres file regr.txt:\n5.1.2020 24 h"});
}

TEST_F(MethodRun, GridsReadFromAListWithTheLastValidGridForMinus9999)
{
    const std::string dem = dir_.Read("grids/dem.asc");
    dir_.Write("grids/g1.asc", dem);  // grid files are read from the input directory
    dir_.Write("list.txt",
               "grid list\nYY MM DD HH 100\nYY MM DD HH 3512500\nYY MM DD HH 5312500\nYY MM DD HH names\n"
               "2020 1 1 24 g1.asc\n2020 1 2 24 -9999\n2020 1 3 24 g1.asc\n");
    MethodTail t;
    t.scaling = 0.5;
    const std::vector<Grid> g = Run(Section(9, "list.txt", "8.916787e-5 0.0767528404 127 6.0e-6 0.098", t));
    for (const auto& cell : kCells)
    {
        const int r = cell[0], c = cell[1];
        EXPECT_NEAR(g[0][r][c], 0.5 * dem_[r][c], 1e-3);
        EXPECT_NEAR(g[1][r][c], 0.5 * dem_[r][c], 1e-3);  // "-9999": the last valid grid again
    }
}

TEST_F(MethodRun, SpinUpOnResponseUnitsCopiesEachMasterCellsValueToItsUnit)
{
    ControlText text = torvi_test::QuietExample(example_);
    text.Section("meteo_data_count", "1")
        .Section("meteo_names", "x")
        .Section("model_time", "24\n1\n1\n2020\n24\n1\n1\n2020")
        .Section("SpinUp", "1\n0 1\n1\nsoil_types 1 linear")  // one unit per soil type
        .Section("x", Section(1, "stations.dat", "none", MethodTail()));
    dir_.Write("run.ctl", text.Text());
    RunResult r = RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path());
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const Grid g = ParseGridCells(dir_.Read("output/out_20200101.024"));
    const Grid soil = ParseGridCells(dir_.Read("grids/soil.asc"));
    ASSERT_EQ(g.size(), static_cast<std::size_t>(kRows + 1));
    // every catchment cell holds the value of its unit's master cell: one value per soil type,
    // the inverse distance at one of the type's cells
    std::vector<double> byType(4, NAN);
    int cells = 0;
    for (int row = 1; row <= kRows; ++row)
        for (std::size_t c = 1; c < g[row].size(); ++c)
        {
            if (soil[row][c] == -9999) continue;
            ++cells;
            const int type = static_cast<int>(soil[row][c]);
            if (std::isnan(byType[type])) byType[type] = g[row][c];
            EXPECT_EQ(g[row][c], byType[type]) << row << "/" << c;
        }
    EXPECT_EQ(cells, 1515);
    for (int type = 1; type <= 3; ++type)
    {
        bool found = false;
        for (int row = 1; row <= kRows && !found; ++row)
            for (std::size_t c = 1; c < g[row].size() && !found; ++c)
                if (soil[row][c] == type &&
                    std::fabs(Idw(CellX(static_cast<int>(c)), CellY(row), kDay1) - byType[type]) < 1e-4)
                    found = true;
        EXPECT_TRUE(found) << "soil type " << type;
    }
}

TEST_F(MethodRun, SpinUpOnResponseUnitsCopiesOfTwoInputsDoNotDependOnTheThreadCount)
{
    // Two inputs with response units: each input's copies to the cells of
    // the units and its zone sums follow the interpolation in the same team,
    // one pass for both; their grids and zone tables come out the same with
    // one thread and with four, every cell holding its master's value.
    auto second = [](std::string s)
    {
        s.replace(s.find("out.asc"), 7, "y.asc");
        s.replace(s.find("out.stat"), 8, "y.stat");
        return s;
    };
    ControlText text = torvi_test::QuietExample(example_);
    text.Section("meteo_data_count", "2")
        .Section("meteo_names", "x\ny")
        .Section("model_time", "24\n1\n1\n2020\n24\n1\n1\n2020")
        .Section("SpinUp", "1\n0 1\n1\nsoil_types 1 linear")  // one unit per soil type
        .Section("x", Section(1, "stations.dat", "none", MethodTail()))
        .Section("y", second(Section(4, "stations.dat", "none", MethodTail())));
    dir_.Write("run.ctl", text.Text());
    const Grid soil = ParseGridCells(dir_.Read("grids/soil.asc"));
    std::vector<std::vector<std::string>> runs;
    for (const char* threads : {"OMP_NUM_THREADS=1", "OMP_NUM_THREADS=4"})
    {
        torvi_test::RunOptions options;
        options.environment = {threads};
        RunResult r = RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path(), options);
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        std::vector<std::string> files;
        for (const char* name :
             {"output/out_20200101.024", "output/y_20200101.024", "output/out.stat", "output/y.stat"})
            files.push_back(dir_.Read(name));
        for (std::size_t k = 0; k < 2; ++k)
        {
            const Grid g = ParseGridCells(files[k]);
            ASSERT_EQ(g.size(), static_cast<std::size_t>(kRows + 1)) << k;
            std::vector<double> byType(4, NAN);
            for (int row = 1; row <= kRows; ++row)
                for (std::size_t c = 1; c < g[row].size(); ++c)
                {
                    if (soil[row][c] == -9999) continue;
                    const int type = static_cast<int>(soil[row][c]);
                    if (std::isnan(byType[type])) byType[type] = g[row][c];
                    EXPECT_EQ(g[row][c], byType[type]) << k << ": " << row << "/" << c;
                }
        }
        EXPECT_GT(torvi_test::SplitLines(files[3]).size(), 2u);
        runs.push_back(files);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

// Methods 6 and 8 as residual field plus gradient times elevation from a
// 3 x 3 station mesh around the catchment. 1 January: residual 10 + 0.001 per
// metre eastwards; 2 January: every residual 5, the common value still gets
// the gradient term (not 5 in every cell); 3 January: no residual at all, the
// cells keep the values of the day before. The gradient is -0.0065 every day.
TEST_F(MethodRun, GradientMethodsOnADayOfEqualResiduals)
{
    const double mx[3] = {3512000, 3515000, 3518000};
    const double my[3] = {5312000, 5314500, 5317000};
    auto meshFile = [&](const std::string& file, const std::function<double(int, double)>& value)
    {
        std::ostringstream s;
        s.precision(12);
        s << "mesh\nYY MM DD HH";
        for (int i = 0; i < 9; ++i) s << " 500";
        s << "\nYY MM DD HH";
        for (int i = 0; i < 9; ++i) s << " " << mx[i % 3];
        s << "\nYY MM DD HH";
        for (int i = 0; i < 9; ++i) s << " " << my[i / 3];
        s << "\nYY MM DD HH";
        for (int i = 0; i < 9; ++i) s << " s" << i;
        s << "\n";
        for (int day = 1; day <= 3; ++day)
        {
            s << "2020 1 " << day << " 24";
            for (int i = 0; i < 9; ++i) s << " " << value(day, mx[i % 3]);
            s << "\n";
        }
        dir_.Write(file, s.str());
    };
    meshFile("residual.dat",
             [](int day, double x) {
                 return day == 1 ? 10 + 0.001 * (x - 3512000) : day == 2 ? 5.0 : -9999.0;
             });
    meshFile("gradient.dat", [](int, double) { return -0.0065; });
    for (int method : {6, 8})
    {
        SCOPED_TRACE("method " + std::to_string(method));
        const std::vector<Grid> g = Run(Section(method, "residual.dat\ngradient.dat", "none", MethodTail()));
        for (const auto& cell : kCells)
        {
            const int r = cell[0], c = cell[1];
            const double z = dem_[r][c];
            EXPECT_NEAR(g[0][r][c], 10 + 0.001 * (CellX(c) - 3512000) - 0.0065 * z, 1e-4) << r << "/" << c;
            EXPECT_NEAR(g[1][r][c], 5 - 0.0065 * z, 1e-4) << r << "/" << c;
            EXPECT_EQ(g[2][r][c], g[1][r][c]) << r << "/" << c;
        }
    }
}
