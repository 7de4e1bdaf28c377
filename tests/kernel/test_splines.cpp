// Cubic-spline interpolation from a station mesh onto the model grid: fields
// that natural splines reproduce, a curved field against the hand-solved
// spline, missing stations splitting the splines, cells that are not
// computed, and coincident nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/errors.h"
#include "kernel/splines.h"
#include "kernel_test_util.h"

namespace
{
using kerneltest::kNodata;

// A 4 × 4 mesh of stations 10 m apart: columns at x = 0, 10, 20, 30, rows at
// y = 30 (row 1, north), 20, 10, 0. The model grid has 1 m cells; its cell
// coordinates are chosen on the points where the spline grid is evaluated:
// x = c − 0.5 (the middle of spline column c) and y = rows − r (the level of
// a spline row), so a field is compared exactly where it is interpolated.
class SplineMesh : public ::testing::Test
{
protected:
    static constexpr int kMesh = 4;
    static constexpr int kRows = 31;  // y = 30 .. 0
    static constexpr int kCols = 33;  // x = 0.5 .. 32.5, the last three east of the mesh

    void SetUp() override
    {
        meshX_.Allocate(mh_, kMesh, kMesh);
        meshY_.Allocate(mh_, kMesh, kMesh);
        values_.Allocate(mh_, kMesh, kMesh);
        second_.Allocate(mh_, kMesh, kMesh);
        for (int r = 1; r <= kMesh; ++r)
            for (int c = 1; c <= kMesh; ++c)
            {
                meshX_[r][c] = 10.0 * (c - 1);
                meshY_[r][c] = 10.0 * (kMesh - r);
            }
        cellX_.Allocate(mh_, kRows, kCols);
        cellY_.Allocate(mh_, kRows, kCols);
        target_.Allocate(mh_, kRows, kCols);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
            {
                cellX_[r][c] = c - 0.5;
                cellY_[r][c] = kRows - r;
            }
    }

    std::unique_ptr<TSplines> Make(double** mask = nullptr)
    {
        return std::make_unique<TSplines>(meshX_.get(), meshY_.get(), cellX_.get(), cellY_.get(), kMesh,
                                          meshX_[kMesh][1], meshY_[kMesh][1], 10.0, 10.0, kNodata, 0.0, 0.0,
                                          1.0, kMesh, kRows, kCols, kNodata, 0.0, 1.0, 0, mask);
    }

    void SetField(const std::function<double(double, double)>& f)
    {
        for (int r = 1; r <= kMesh; ++r)
            for (int c = 1; c <= kMesh; ++c) values_[r][c] = f(meshX_[r][c], meshY_[r][c]);
    }

    void Interpolate(TSplines& s)
    {
        s.ColumnSplines(values_.get(), second_.get());
        s.InterpolateToGrid(values_.get(), second_.get(), target_.get());
    }

    memory_handling mh_;
    OwnedMatrix meshX_, meshY_, values_, second_, cellX_, cellY_, target_;
};

TEST_F(SplineMesh, SplineGridCoversTheMesh)
{
    auto s = Make();
    EXPECT_EQ(s->SplineRows(), 31);
    EXPECT_EQ(s->SplineColumns(), 31);
    EXPECT_EQ(s->MinX(), 0.0);
    EXPECT_EQ(s->MaxX(), 30.0);
    EXPECT_EQ(s->MinY(), 0.0);
    EXPECT_EQ(s->MaxY(), 30.0);
    // every spline cell is needed; no margin is left beyond the spline grid
    EXPECT_EQ(s->FirstNeededRow(), 1);
    EXPECT_EQ(s->LastNeededRow(), 31);
    EXPECT_EQ(s->FirstNeededColumn(), 1);
    EXPECT_EQ(s->LastNeededColumn(), 31);
}

TEST_F(SplineMesh, NeededPartIsTheCoveredCellsWithOneCellMargin)
{
    // only the cells around (10.5, 20) and (14.5, 17) are computed
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) cellX_[r][c] = kNodata;
    cellX_[kRows - 20][11] = 10.5;  // spline row 11, column 11
    cellX_[kRows - 17][15] = 14.5;  // spline row 14, column 15
    auto s = Make();
    EXPECT_EQ(s->FirstNeededRow(), 10);
    EXPECT_EQ(s->LastNeededRow(), 15);
    EXPECT_EQ(s->FirstNeededColumn(), 10);
    EXPECT_EQ(s->LastNeededColumn(), 16);
    SetField([](double x, double y) { return 1 + x + 2 * y; });
    Interpolate(*s);
    EXPECT_NEAR(target_[kRows - 20][11], 1 + 10.5 + 40, 1e-9);
    EXPECT_NEAR(target_[kRows - 17][15], 1 + 14.5 + 34, 1e-9);
    EXPECT_EQ(target_[kRows - 20][12], kNodata);  // not computed
}

TEST_F(SplineMesh, ConstantAndLinearFieldsAreReproduced)
{
    struct Case
    {
        const char* name;
        std::function<double(double, double)> f;
    };
    const std::vector<Case> cases = {
        {"constant", [](double, double) { return 7.25; }},
        {"linear west-east", [](double x, double) { return 3 + 0.5 * x; }},
        {"linear south-north", [](double, double y) { return -2 - 0.25 * y; }},
        {"plane", [](double x, double y) { return 100 + 1.5 * x - 0.75 * y; }},
    };
    auto s = Make();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetField(c.f);
        Interpolate(*s);
        int wrong = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= kCols; ++col)
            {
                const double x = cellX_[r][col], y = cellY_[r][col];
                const double expected = x < 30 ? c.f(x, y) : kNodata;  // east of the mesh: no data
                if (std::fabs(target_[r][col] - expected) > 1e-9)
                {
                    if (++wrong <= 5)
                        ADD_FAILURE() << "cell " << r << "/" << col << ": " << target_[r][col]
                                      << " instead of " << expected;
                }
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(SplineMesh, SlantedMeshColumnsReproduceAPlane)
{
    // Columns lean east towards the north (x grows by 0.13 per metre of y):
    // the x position of a column at each spline row comes from its nodes.
    for (int r = 1; r <= kMesh; ++r)
        for (int c = 1; c <= kMesh; ++c) meshX_[r][c] = 10.0 * (c - 1) + 0.13 * meshY_[r][c];
    auto f = [](double x, double y) { return 20 - 0.5 * x + 0.8 * y; };
    SetField(f);
    auto s = Make();
    EXPECT_NEAR(s->MaxX(), 33.9, 1e-12);
    Interpolate(*s);
    int wrong = 0, inside = 0;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
        {
            const double x = cellX_[r][c], y = cellY_[r][c];
            const bool within = x > 0.13 * y && x < 30 + 0.13 * y;
            inside += within;
            const double expected = within ? f(x, y) : kNodata;
            if (std::fabs(target_[r][c] - expected) > 1e-9) ++wrong;
        }
    EXPECT_GT(inside, 800);
    EXPECT_EQ(wrong, 0);
}

// Natural cubic spline through (0, 0), (10, 1), (20, 4), (30, 9), solved by
// hand: second derivatives 0, 0.024, 0.024, 0.
double HandSpline(double t)
{
    const double y[4] = {0, 1, 4, 9};
    const double m[4] = {0, 0.024, 0.024, 0};
    int i = std::min(2, static_cast<int>(t / 10));
    const double a = (10.0 * (i + 1) - t) / 10, b = (t - 10.0 * i) / 10;
    return a * y[i] + b * y[i + 1] + ((a * a * a - a) * m[i] + (b * b * b - b) * m[i + 1]) * 100 / 6;
}

TEST_F(SplineMesh, CurvedFieldFollowsTheNaturalSpline)
{
    auto s = Make();
    SetField([](double x, double) { return x * x / 100; });
    Interpolate(*s);
    for (int col : {1, 5, 10, 16, 27, 30})
        EXPECT_NEAR(target_[7][col], HandSpline(col - 0.5), 1e-12) << "column " << col;

    SetField([](double, double y) { return y * y / 100; });
    Interpolate(*s);
    for (int level : {0, 5, 10, 13, 20, 29, 30})
        EXPECT_NEAR(target_[kRows - level][4], HandSpline(level), 1e-12) << "level " << level;
    EXPECT_NEAR(HandSpline(5), 0.35, 1e-12);  // the hand solution itself, not the parabola's 0.25
}

// Cells anywhere between the spline-grid points: the row splines are
// evaluated at the cell's own x, and between the two row levels around its y
// the value goes linearly. A plane is met exactly; a field curved along x
// follows the natural spline at x itself; one curved along y goes linearly
// between the spline's values at the two levels.
TEST_F(SplineMesh, CellsAreEvaluatedAtTheirOwnCoordinates)
{
    struct Point
    {
        int r, c;
        double x, y;
    };
    const Point points[] = {{3, 4, 3.3, 7.6}, {5, 9, 12.0, 20.25}, {8, 2, 29.9, 0.1}, {9, 3, 0.0, 15.5}};
    for (const Point& p : points)
    {
        cellX_[p.r][p.c] = p.x;
        cellY_[p.r][p.c] = p.y;
    }
    auto s = Make();
    struct Case
    {
        const char* name;
        std::function<double(double, double)> field, expected;
    };
    auto between = [](double y)
    {
        const double lower = std::floor(y), t = y - lower;
        return HandSpline(lower) + t * (HandSpline(lower + 1) - HandSpline(lower));
    };
    const Case cases[] = {
        {"plane", [](double x, double y) { return 100 + 1.5 * x - 0.75 * y; },
         [](double x, double y) { return 100 + 1.5 * x - 0.75 * y; }},
        {"curved along x", [](double x, double) { return x * x / 100; },
         [](double x, double) { return HandSpline(x); }},
        {"curved along y", [](double, double y) { return y * y / 100; },
         [&](double, double y) { return between(y); }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        SetField(k.field);
        Interpolate(*s);
        for (const Point& p : points)
            EXPECT_NEAR(target_[p.r][p.c], k.expected(p.x, p.y), 1e-12) << p.x << "/" << p.y;
    }
}

TEST_F(SplineMesh, MissingStationSplitsTheSplines)
{
    SetField([](double, double) { return 4.0; });
    values_[2][2] = kNodata;  // station at x = 10, y = 20
    auto s = Make();
    Interpolate(*s);
    // Column 2 keeps values only between its two southern stations (y below
    // 10); from there northwards the rows split at column 2 and only the
    // piece east of column 3 (x above 20) remains.
    int wrong = 0;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= 30; ++c)
        {
            const double x = cellX_[r][c], y = cellY_[r][c];
            const double expected = (y < 10 || x > 20) ? 4.0 : kNodata;
            if (std::fabs(target_[r][c] - expected) > 1e-9) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(second_[2][2], kNodata);
}

TEST_F(SplineMesh, CellsWithoutCoordinatesOrMaskedGetNodata)
{
    OwnedMatrix mask(mh_, kRows, kCols);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) mask[r][c] = 1;
    mask[5][5] = kNodata;
    cellX_[6][6] = kNodata;
    cellY_[7][7] = kNodata;
    cellY_[8][8] = 1e6;  // far north of the mesh
    auto s = Make(mask.get());
    SetField([](double x, double y) { return x - y; });
    Interpolate(*s);
    EXPECT_EQ(target_[5][5], kNodata);
    EXPECT_EQ(target_[6][6], kNodata);
    EXPECT_EQ(target_[7][7], kNodata);
    EXPECT_EQ(target_[8][8], kNodata);
    EXPECT_NEAR(target_[9][9], 8.5 - 22, 1e-9);
}

TEST_F(SplineMesh, CoincidentNodesInAColumnEndWithCode82)
{
    meshY_[2][3] = 15;
    meshY_[3][3] = 15;
    SetField([](double, double) { return 1.0; });
    auto s = Make();
    testing::internal::CaptureStdout();
    int code = 0;
    try
    {
        s->ColumnSplines(values_.get(), second_.get());
    }
    catch (const ModelError& e)
    {
        code = e.code;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 82);
    EXPECT_EQ(
        out,
        "The two input coordinates 15 (index 2) \nand 15 (index 3) for the 1-D-Splineevaluation are the "
        "same!\n");
}

TEST_F(SplineMesh, SplineValueRefusesABracketOfOneCoordinate)
{
    auto s = Make();
    double x[4] = {0, 5, 5, 0};
    double y[4] = {0, 1, 2, kNodata};
    double y2[4] = {0, 0, 0, kNodata};
    int lower = 1, upper = 0;
    double result = 0;
    testing::internal::CaptureStdout();
    int code = 0;
    try
    {
        s->SplineValue(x, y, lower, upper, y2, 5.0, kNodata, kNodata, 2, result);
    }
    catch (const ModelError& e)
    {
        code = e.code;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 82);
    EXPECT_EQ(out,
              "The two input coordinates 5 (index 1) \nand 5 (index 2) for the 1-D-Splineevaluation are the "
              "same!\n");
}

TEST_F(SplineMesh, SplineValueOutsideTheNodesIsMissing)
{
    auto s = Make();
    double x[5] = {0, 1, 2, 3, kNodata};
    double y[5] = {0, 10, 20, 30, kNodata};
    double y2[5] = {0, 0, 0, 0, kNodata};
    struct Case
    {
        double position, expected;
    };
    const Case cases[] = {{0.5, -1}, {1, 10}, {1.5, 15}, {3, 30}, {3.5, -1}, {2.25, 22.5}};
    for (const auto& c : cases)
    {
        int lower = 1, upper = 0;
        double result = 0;
        s->SplineValue(x, y, lower, upper, y2, c.position, kNodata, -1, 3, result);
        EXPECT_DOUBLE_EQ(result, c.expected) << "position " << c.position;  // missing result is -1 here
    }
}

TEST(SplineRotation, RotatesAboutTheLowerLeftCorner)
{
    memory_handling mh;
    OwnedMatrix one(mh, 1, 1);
    one[1][1] = 0;
    TSplines s(one.get(), one.get(), one.get(), one.get(), 1, 0, 0, 1, 1, kNodata, 100, 200, 1, 1, 1, 1,
               kNodata, 0, 1, 0, nullptr);
    const double quarter = std::acos(0.0);
    struct Case
    {
        double x, y, angle, ex, ey;
    };
    const Case cases[] = {
        {101, 200, quarter, 100, 199},   // east turns to south
        {99, 200, quarter, 100, 201},    // west turns to north
        {100, 203, quarter, 103, 200},   // north turns to east
        {100, 197, -quarter, 103, 200},  // south turns to east the other way
        {104, 203, 0, 104, 203},
    };
    for (const auto& c : cases)
    {
        double x = c.x, y = c.y;
        s.RotatePoint(x, y, c.angle);
        EXPECT_NEAR(x, c.ex, 1e-9);
        EXPECT_NEAR(y, c.ey, 1e-9);
    }
}

}  // namespace
