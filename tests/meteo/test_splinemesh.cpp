// Bicubic splines over a station mesh (methods 7 and 8) on the small test
// catchment: fields reproduced on an aligned and on a turned mesh, a curved
// field as the natural spline gives it, the gradient/residual combination,
// the inverse-distance fallbacks, the irregular mesh, point values of the
// mesh methods and the independence from the thread count.
//
// Cell coordinates are the cell centres (x 1050 .. 1350, y 2050 .. 2350 for
// the four active columns) unless a test moves them to the lower-left
// corners, as the model's coordinate grids have them. The splines are
// evaluated at each cell's own (rotated) coordinates, as every other method
// does.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "meteo/meteoint.h"
#include "meteo_test_helpers.h"
#include "module_fixture.h"

using meteotest::kDeg;
using meteotest::Tail;
using torvi_test::CodeOf;

namespace
{
struct Station
{
    double x, y, z;
};

class SplineMeshTest : public torvi_test::ModuleTest
{
protected:
    SplineMeshTest()
    {
        elevation_ = AddGrid("elevation", 500.0);  // store entry 2
        AddGrid("RelCellArea", 1.0);
        double** x = coordX_ = AddGrid("CoordX", 0.0);
        double** y = coordY_ = AddGrid("CoordY", 0.0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                x[r][c] = 1000.0 + (c - 0.5) * 100.0;
                y[r][c] = 2000.0 + (kRows - r + 0.5) * 100.0;
                elevation_[r][c] = 100.0 * r + 10.0 * c;
            }
        setup_.start = StepDate{24, 1, 1, 2001};
        setup_.end = StepDate{24, 3, 1, 2001};
    }

    // A station file with one record per field (days 1, 2, ...).
    std::string StationFile(const std::string& file, const std::vector<Station>& s,
                            const std::vector<std::function<double(const Station&)>>& fields) const
    {
        std::string text = "title\nYY MM DD HH";
        for (const Station& st : s) text += " " + Number(st.z);
        text += "\nYY MM DD HH";
        for (const Station& st : s) text += " " + Number(st.x);
        text += "\nYY MM DD HH";
        for (const Station& st : s) text += " " + Number(st.y);
        text += "\nnames\n";
        for (std::size_t d = 0; d < fields.size(); ++d)
        {
            text += "2001 1 " + std::to_string(d + 1) + " 24";
            for (const Station& st : s) text += " " + Number(fields[d](st));
            text += "\n";
        }
        return scratch_.Write(file, text);
    }
    static std::string Number(double v)
    {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.12g", v);
        return buffer;
    }

    int Create(const std::string& method, const std::vector<std::string>& files,
               std::unique_ptr<meteointerpol>& out, const std::string& name = "x", int entry = 20,
               const std::string& maxDistance = "50000")
    {
        std::string body = method + "\n";
        for (const std::string& f : files) body += f + " AdditionalColumns=0\n";
        Section(name, body + "none\n" + Tail("none 0", "2.0", maxDistance));
        return CodeOf([&] { out = std::make_unique<meteointerpol>(&error_, setup_, name, entry); });
    }

    // Stations on a 3 x 3 mesh, x 1000 / 1250 / 1500 and y 2050 / 2200 / 2350.
    static std::vector<Station> AlignedMesh(double x0 = 1000.0)
    {
        std::vector<Station> s;
        for (double y : {2050.0, 2200.0, 2350.0})
            for (double x : {x0, x0 + 250.0, x0 + 500.0}) s.push_back({x, y, 400.0});
        return s;
    }

    // The cells' coordinates become their lower-left corners.
    void CornerCoordinates()
    {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                coordX_[r][c] = 1000.0 + (c - 1) * 100.0;
                coordY_[r][c] = 2000.0 + (kRows - r) * 100.0;
            }
    }

    double** elevation_ = nullptr;
    double** coordX_ = nullptr;
    double** coordY_ = nullptr;
    int error_ = 0;
};

double Bilinear(const Station& s)
{
    const double a = s.x - 1000.0, b = s.y - 2000.0;
    return 1.0 + 0.01 * a + 0.02 * b + 1e-4 * a * b;
}
double Quadratic(const Station& s) { return std::pow((s.x - 1000.0) / 250.0, 2); }
}  // namespace

TEST_F(SplineMeshTest, AlignedMeshReproducesABilinearFieldAndBendsAQuadraticOneAsTheNaturalSpline)
{
    std::unique_ptr<meteointerpol> input;
    ASSERT_EQ(Create("7", {StationFile("s.dat", AlignedMesh(), {Bilinear, Quadratic})}, input), 0)
        << Screen();
    EXPECT_EQ(input->AnisotropyRatio(), 1.0);
    EXPECT_EQ(Screen().find("CoordXRot_x"), std::string::npos);
    for (int i = 1; i < kGridStoreSize; ++i) EXPECT_NE(store_[i].shortName, "CoordXRot_x");
    EXPECT_NE(Screen().find("avg. horizontal distance: 250 m"), std::string::npos) << Screen();
    EXPECT_NE(Screen().find("avg. vertical   distance: 150 m"), std::string::npos);

    input->Interpolate(StepDate{24, 1, 1, 2001});
    double** g = input->ResultGrid();
    // 1 + 0.01 a + 0.02 b + 1e-4 a b at the cell centres (a = x - 1000, b = y - 2000)
    const struct
    {
        int r, c;
        double v;
    } bilinear[] = {{1, 1, 10.25}, {2, 3, 14.75}, {3, 2, 7.75}, {4, 4, 7.25}, {4, 1, 2.75}, {1, 4, 23.75}};
    for (const auto& e : bilinear) EXPECT_NEAR(g[e.r][e.c], e.v, 1e-9) << e.r << "/" << e.c;
    EXPECT_EQ(g[2][5], kNodata);  // outside the zones

    // (a / 250)^2: stations 0, 1, 4 along every row; the natural spline
    // through them has the second derivative 3 (per 250 m squared) in the
    // middle and gives 0.104, 0.408, 1 and 2.008 at a = 50, 150, 250, 350.
    input->ReadNextRecord();
    input->Interpolate(StepDate{24, 2, 1, 2001});
    const double quadratic[] = {0.104, 0.408, 1.0, 2.008};
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_NEAR(g[r][c], quadratic[c - 1], 1e-12) << r << "/" << c;
    input->Release();
}

TEST_F(SplineMeshTest, TurnedMeshReproducesAFieldOfItsOwnAxesAtTheCells)
{
    // A 4 x 4 mesh spaced 200 m, turned by 20 degrees about the grid's
    // lower-left corner: along its axes p = 0 .. 600 and q = -200 .. 400.
    const double c = std::cos(20.0 * kDeg), s = std::sin(20.0 * kDeg);
    std::vector<Station> mesh;
    for (double q : {-200.0, 0.0, 200.0, 400.0})
        for (double p : {0.0, 200.0, 400.0, 600.0})
            mesh.push_back({1000.0 + p * c - q * s, 2000.0 + p * s + q * c, 400.0});
    auto field = [c, s](const Station& st)
    {
        const double a = st.x - 1000.0, b = st.y - 2000.0;
        const double p = a * c + b * s, q = -a * s + b * c;
        return 5.0 + 0.01 * p + 0.02 * q + 1e-5 * p * q;
    };
    std::unique_ptr<meteointerpol> input;
    ASSERT_EQ(Create("7", {StationFile("s.dat", mesh, {field})}, input), 0) << Screen();
    EXPECT_NEAR(input->AnisotropySlope(), 20.0 * kDeg, 1e-8);
    EXPECT_EQ(input->AnisotropyRatio(), 0.995);
    bool rotatedGrid = false;
    for (int i = 1; i < kGridStoreSize; ++i)
        rotatedGrid = rotatedGrid || store_[i].shortName == "CoordXRot_x";
    EXPECT_TRUE(rotatedGrid);

    input->Interpolate(StepDate{24, 1, 1, 2001});
    double** g = input->ResultGrid();
    // The field at each cell's own position: the row splines are evaluated
    // at the cell's p and taken linearly between the two spline rows around
    // its q, which a field linear along each axis meets exactly. Cell (1, 1)
    // lies at p = 166.7, q = 311.8: 13.4225 (not 12.95, the value at
    // p = 150, q = 300, a point of a whole-cell lattice).
    for (int r = 1; r <= kRows; ++r)
        for (int col = 1; col <= 4; ++col)
        {
            const Station centre{1000.0 + (col - 0.5) * 100.0, 2000.0 + (kRows - r + 0.5) * 100.0, 0.0};
            EXPECT_NEAR(g[r][col], field(centre), 1e-6) << r << "/" << col;
        }
    EXPECT_NEAR(g[1][1], 13.4225, 1e-4);
    input->Release();
}

TEST_F(SplineMeshTest, GradientTimesElevationPlusResidual)
{
    const std::vector<Station> mesh = AlignedMesh();
    const std::string residual = StationFile("r.dat", mesh, {Bilinear});
    const std::string gradient =
        StationFile("g.dat", mesh, {[](const Station& st) { return -0.006 + 1e-6 * (st.x - 1000.0); }});
    std::unique_ptr<meteointerpol> input;
    ASSERT_EQ(Create("8", {residual, gradient}, input), 0) << Screen();
    input->Interpolate(StepDate{24, 1, 1, 2001});
    double** g = input->ResultGrid();
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 4; ++c)
        {
            const Station centre{1000.0 + (c - 0.5) * 100.0, 2000.0 + (kRows - r + 0.5) * 100.0, 0.0};
            const double slope = -0.006 + 1e-6 * (c - 0.5) * 100.0;
            EXPECT_NEAR(g[r][c], Bilinear(centre) + slope * elevation_[r][c], 1e-9) << r << "/" << c;
        }
    // Cell (2, 3): 14.75 - 0.00575 * 230.
    EXPECT_NEAR(g[2][3], 13.4275, 1e-9);
    input->Release();
}

TEST_F(SplineMeshTest, CellsTheSplinesMissTakeTheInverseDistanceValue)
{
    // The mesh starts 1.5 cells east of column 1's centre: the centres of
    // columns 1 and 2 lie west of it. On day 2 the top-left station has no value:
    // the first mesh column ends below it, and the row splines of the two
    // upper rows of cells lose their western node.
    const std::vector<Station> mesh = AlignedMesh(1200.0);
    auto day2 = [](const Station& st) { return st.x == 1200.0 && st.y == 2350.0 ? -5000.0 : Bilinear(st); };
    auto day3 = [](const Station&) { return -5000.0; };
    const std::string file = StationFile("s.dat", mesh, {Bilinear, day2, day3});
    std::unique_ptr<meteointerpol> spline, distance;
    ASSERT_EQ(Create("7", {file}, spline, "x"), 0) << Screen();
    ASSERT_EQ(Create("1", {file}, distance, "y", 21), 0) << Screen();
    // Every station method reports the mean spacing of its stations.
    EXPECT_EQ(torvi_test::CountOf(Screen(), "avg. vertical   distance: 150 m"), 2u) << Screen();

    for (int day = 1; day <= 2; ++day)
    {
        spline->Interpolate(StepDate{24, day, 1, 2001});
        std::vector<double> s, d;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) s.push_back(spline->ResultGrid()[r][c]);
        distance->Interpolate(StepDate{24, day, 1, 2001});
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                const double v = s[static_cast<std::size_t>((r - 1) * 4 + c - 1)];
                const double idw = distance->ResultGrid()[r][c];
                const Station centre{1000.0 + (c - 0.5) * 100.0, 2000.0 + (kRows - r + 0.5) * 100.0, 0.0};
                // Within the mesh a bilinear field is met at the cell centre.
                const bool outside = c <= 2 || (day == 2 && r <= 2);
                if (outside)
                    EXPECT_DOUBLE_EQ(v, idw) << day << ": " << r << "/" << c;
                else
                    EXPECT_NEAR(v, Bilinear(centre), 1e-9) << day << ": " << r << "/" << c;
            }
        spline->ReadNextRecord();
        distance->ReadNextRecord();
    }
    // Day 3 has no valid value at all: the cells keep the values of day 2.
    std::vector<double> before, after;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) before.push_back(spline->ResultGrid()[r][c]);
    spline->Interpolate(StepDate{24, 3, 1, 2001});
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) after.push_back(spline->ResultGrid()[r][c]);
    EXPECT_EQ(after, before);
    spline->Release();
    distance->Release();
}

TEST_F(SplineMeshTest, AStationMissingInOneColumnStopsWith70)
{
    std::vector<Station> mesh = AlignedMesh();
    mesh.erase(mesh.begin() + 4);  // the centre station
    std::unique_ptr<meteointerpol> input;
    EXPECT_EQ(Create("7", {StationFile("s.dat", mesh, {Bilinear})}, input), 70);
    EXPECT_FALSE(store_[20].InUse());  // the failed set-up took its result grid out again
    EXPECT_NE(Screen().find("Error converting the station coordinates into a grid:\nThe actual "
                            "version of Torvi-KLV accepts only station meshs\nwith an equal number"),
              std::string::npos)
        << Screen();
}

TEST_F(SplineMeshTest, PointValueOfTheMeshMethods)
{
    const std::vector<Station> mesh = AlignedMesh();
    const std::string residual = StationFile("r.dat", mesh, {Bilinear});
    const std::string gradient = StationFile("g.dat", mesh, {[](const Station&) { return 0.01; }});
    std::unique_ptr<meteointerpol> seven, eight;
    ASSERT_EQ(Create("7", {residual}, seven, "x"), 0) << Screen();
    ASSERT_EQ(Create("8", {residual, gradient}, eight, "y", 21), 0) << Screen();
    std::vector<double> work(16, 0.0);
    // The station nearest to the point itself: 1110/2360 is nearest to
    // 1000/2350 (value 1 + 7), though the centre of its cell (1, 2) is nearest
    // to 1250/2350. Method 8 adds the gradient times the elevation of the
    // point's cell, or the point's own elevation (900 m) where the cell has
    // none: 1490/2390 lies in cell (1, 5) outside the catchment and is nearest
    // to 1500/2350 (1 + 5 + 7 + 17.5), and 1700/2600 lies beyond the grid.
    struct Case
    {
        double x, y, seven, eight;
    };
    const Case points[] = {
        {1110.0, 2360.0, 8.0, 8.0 + 0.01 * 120.0},
        {1490.0, 2390.0, 30.5, 30.5 + 0.01 * 900.0},
        {1700.0, 2600.0, 30.5, 30.5 + 0.01 * 900.0},
        {1040.0, 2010.0, 2.0, 2.0 + 0.01 * 410.0},
    };
    for (const Case& p : points)
    {
        EXPECT_DOUBLE_EQ(seven->InterpolateAtPoint(work.data(), p.x, p.y, 900.0), p.seven)
            << p.x << "/" << p.y;
        EXPECT_DOUBLE_EQ(eight->InterpolateAtPoint(work.data(), p.x, p.y, 900.0), p.eight)
            << p.x << "/" << p.y;
    }
    seven->Release();
    eight->Release();

    // The bilinear methods take the look-up stations of the point's cell
    // (3, 2) and interpolate at the point itself: 1 + 1.1 + 3.2 + 1.76, and
    // method 6 adds the gradient times that cell's elevation (320 m).
    std::unique_ptr<meteointerpol> five, six;
    ASSERT_EQ(Create("5", {residual}, five, "b5", 22), 0) << Screen();
    ASSERT_EQ(Create("6", {residual, gradient}, six, "b6", 23), 0) << Screen();
    EXPECT_NEAR(five->InterpolateAtPoint(work.data(), 1110.0, 2160.0, 900.0), 7.06, 1e-12);
    EXPECT_NEAR(six->InterpolateAtPoint(work.data(), 1110.0, 2160.0, 900.0), 7.06 + 3.2, 1e-12);
    // A gauge placed far beyond the grid (a coordinate in the wrong unit)
    // takes the look-up stations of the nearest border cell: its index is
    // bounded before it becomes a whole number (the sanitizer build stops on
    // the conversion of an index beyond the range of int).
    for (const double far : {1e300, -1e300})
        EXPECT_EQ(five->InterpolateAtPoint(work.data(), far, -far, 900.0),
                  five->InterpolateAtPoint(work.data(), far, -far, 900.0))
            << far;
    five->Release();
    six->Release();
}

TEST_F(SplineMeshTest, ResultDoesNotDependOnTheThreadCount)
{
    const std::vector<Station> mesh = AlignedMesh(1200.0);
    auto field = [](const Station& st) { return std::sin(st.x / 300.0) * 10.0 + std::cos(st.y / 200.0); };
    const std::string residual = StationFile("r.dat", mesh, {field});
    const std::string gradient =
        StationFile("g.dat", mesh,
                    {[](const Station& st) { return st.x == 1200.0 && st.y == 2350.0 ? -5000.0 : 0.004; }});
    const int saved = omp_get_max_threads();
    std::vector<std::vector<double>> grids;
    for (int threads : {1, 4})
    {
        omp_set_num_threads(threads);
        std::unique_ptr<meteointerpol> input;
        ASSERT_EQ(Create("8", {residual, gradient}, input, "t" + std::to_string(threads)), 0) << Screen();
        input->Interpolate(StepDate{24, 1, 1, 2001});
        std::vector<double> cells;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) cells.push_back(input->ResultGrid()[r][c]);
        grids.push_back(cells);
        input->Release();
    }
    omp_set_num_threads(saved);
    EXPECT_EQ(grids[0], grids[1]);
}

// With the cells' coordinates at their lower-left corners, as the model has
// them, the splines (method 7) give the field at the corners, as the
// bilinear method (5) does: on an aligned mesh and on one turned by 20
// degrees. A whole-cell lattice evaluated half a cell east gave 0.05 too much
// for the gradient of 0.001 per metre eastwards on the aligned mesh.
TEST_F(SplineMeshTest, SplinesAreEvaluatedAtTheCellCoordinatesAsTheBilinearMethodIs)
{
    CornerCoordinates();
    const double c = std::cos(20.0 * kDeg), s = std::sin(20.0 * kDeg);
    struct Mesh
    {
        const char* name;
        std::vector<Station> stations;
    };
    std::vector<Mesh> meshes = {{"aligned", {}}, {"turned by 20 degrees", {}}};
    // (a row of stations above the top cells, so that they have four around them)
    for (double y : {2000.0, 2150.0, 2300.0, 2450.0})
        for (double x : {1000.0, 1250.0, 1500.0}) meshes[0].stations.push_back({x, y, 400.0});
    for (double q : {-200.0, 0.0, 200.0, 400.0})
        for (double p : {-100.0, 100.0, 300.0, 500.0})
            meshes[1].stations.push_back({1000.0 + p * c - q * s, 2000.0 + p * s + q * c, 400.0});
    struct Field
    {
        const char* name;
        std::function<double(const Station&)> f;
    };
    const Field fields[] = {
        {"0.001 per metre eastwards", [](const Station& st) { return 10.0 + 0.001 * (st.x - 1000.0); }},
        {"plane", [](const Station& st) { return 3.0 - 0.004 * (st.x - 1000.0) + 0.002 * (st.y - 2000.0); }},
    };
    int entry = 20;
    for (const Mesh& mesh : meshes)
        for (const Field& field : fields)
        {
            SCOPED_TRACE(std::string(mesh.name) + ", " + field.name);
            const std::string file =
                StationFile("s" + std::to_string(entry) + ".dat", mesh.stations, {field.f});
            std::unique_ptr<meteointerpol> spline, bilinear;
            ASSERT_EQ(Create("7", {file}, spline, "s" + std::to_string(entry), entry), 0) << Screen();
            ASSERT_EQ(Create("5", {file}, bilinear, "b" + std::to_string(entry), entry + 1), 0) << Screen();
            entry += 2;
            spline->Interpolate(StepDate{24, 1, 1, 2001});
            bilinear->Interpolate(StepDate{24, 1, 1, 2001});
            for (int r = 1; r <= kRows; ++r)
                for (int col = 1; col <= 4; ++col)
                {
                    const double expected = field.f(Station{coordX_[r][col], coordY_[r][col], 0.0});
                    EXPECT_NEAR(spline->ResultGrid()[r][col], expected, 1e-9) << r << "/" << col;
                    EXPECT_NEAR(bilinear->ResultGrid()[r][col], expected, 1e-9) << r << "/" << col;
                }
            spline->Release();
            bilinear->Release();
        }
}

// A day on which every station of the first file has the same value: the
// single-field methods fill every cell with it, the gradient methods still
// add the gradient times the cell's elevation (5 - 0.0065 z, not 5).
TEST_F(SplineMeshTest, EqualResidualsStillGetTheGradientTerm)
{
    const std::vector<Station> mesh = AlignedMesh();
    const std::string first = StationFile("r.dat", mesh, {Bilinear, [](const Station&) { return 5.0; }});
    const std::string gradient = StationFile(
        "g.dat", mesh, {[](const Station&) { return -0.0065; }, [](const Station&) { return -0.0065; }});
    struct Case
    {
        const char* method;
        bool gradientTerm;
    };
    const Case cases[] = {{"5", false}, {"6", true}, {"7", false}, {"8", true}};
    int entry = 20;
    for (const Case& k : cases)
    {
        SCOPED_TRACE("method " + std::string(k.method));
        std::vector<std::string> files = {first};
        if (k.gradientTerm) files.push_back(gradient);
        std::unique_ptr<meteointerpol> input;
        ASSERT_EQ(Create(k.method, files, input, std::string("m") + k.method, entry++), 0) << Screen();
        input->ReadNextRecord();  // 2 January: every first-file value 5
        ASSERT_EQ(input->DataFile(0).allEqual, 1);
        input->Interpolate(StepDate{24, 2, 1, 2001});
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                const double expected = k.gradientTerm ? 5.0 - 0.0065 * elevation_[r][c] : 5.0;
                EXPECT_NEAR(input->ResultGrid()[r][c], expected, 1e-12) << r << "/" << c;
            }
        // cell (3, 2) at 320 m: 2.92
        if (k.gradientTerm)
        {
            EXPECT_NEAR(input->ResultGrid()[3][2], 2.92, 1e-12);
        }
        input->Release();
    }
}

// Cells beyond the mesh with no station within the search radius (10 m):
// every mesh method warns as inverse distance does, with two blanks after
// the level, and the cell gets the missing value.
TEST_F(SplineMeshTest, CellsBeyondTheMeshWithoutAStationInReachWarn)
{
    const std::vector<Station> mesh = AlignedMesh(1200.0);
    const std::string first = StationFile("r.dat", mesh, {Bilinear});
    const std::string gradient = StationFile("g.dat", mesh, {[](const Station&) { return 0.01; }});
    int entry = 20;
    for (const char* method : {"5", "6", "7", "8"})
    {
        SCOPED_TRACE(std::string("method ") + method);
        std::vector<std::string> files = {first};
        if (method[0] == '6' || method[0] == '8') files.push_back(gradient);
        std::unique_ptr<meteointerpol> input;
        ASSERT_EQ(Create(method, files, input, std::string("w") + method, entry++, "10"), 0) << Screen();
        input->Interpolate(StepDate{24, 1, 1, 2001});
        EXPECT_EQ(input->ResultGrid()[3][1], -1000.0);  // -bound - 1
        input->Release();
    }
    log_->Close();
    const std::string diag = torvi_test::ReadTextFile(dir_ + "diag.xml");
    // cell (3, 1) at its centre 1050/2150, in the same words for all four methods
    EXPECT_EQ(torvi_test::CountOf(diag,
                                  "level=\"2\" description= \" at x=1050, y=2150 no station within the "
                                  "specified search radius!"),
              4u)
        << diag;
    EXPECT_EQ(torvi_test::CountOf(diag, "description= \"at x="), 0u);
}
