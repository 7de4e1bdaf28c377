// Station meshes: main direction, spacing, look-up stations, bilinear values
// and the mesh columns of the splines.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "meteo/idw.h"
#include "meteo/mesh.h"
#include "meteo_test_helpers.h"

using meteotest::kDeg;

namespace
{
// A rows × columns mesh spaced `d`, turned by `turn` degrees about (x0, y0);
// 1-based arrays, station numbers row by row from the bottom left. `skip`
// leaves one station out.
struct Mesh
{
    std::vector<double> x{0}, y{0}, xr{0}, yr{0}, v{0};
    int n = 0;
    Mesh(int rows, int columns, double d, double turn, int skip = 0)
    {
        const double x0 = 100000.0, y0 = 200000.0;
        int k = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
            {
                if (++k == skip) continue;
                const double a = c * d, b = r * d;
                x.push_back(x0 + a * std::cos(turn * kDeg) - b * std::sin(turn * kDeg));
                y.push_back(y0 + a * std::sin(turn * kDeg) + b * std::cos(turn * kDeg));
                // A plane in the mesh's own coordinates.
                v.push_back(2.0 * a / 1000.0 + 3.0 * b / 1000.0 + 5.0);
                ++n;
            }
        const MeshOrientation o = DetectMeshOrientation(n, x.data(), y.data());
        xr = x;
        yr = y;
        for (int i = 1; i <= n; ++i) RotatePoint(x[i], y[i], 0.0, 0.0, o.slopeDegrees * kDeg, xr[i], yr[i]);
    }
    StationView View() const { return StationView{n, x.data(), y.data(), nullptr, v.data()}; }
    // A point of the mesh's own coordinates (a, b) in rotated coordinates.
    void Point(double a, double b, double turn, double& px, double& py) const
    {
        const double gx = 100000.0 + a * std::cos(turn * kDeg) - b * std::sin(turn * kDeg);
        const double gy = 200000.0 + a * std::sin(turn * kDeg) + b * std::cos(turn * kDeg);
        RotatePoint(gx, gy, 0.0, 0.0, turn * kDeg, px, py);
    }
};
}  // namespace

TEST(StationMesh, TurnedMeshGivesSlopeRatioSpacingAndFourLookupStations)
{
    for (double turn : {20.0, 30.0})
    {
        Mesh m(3, 4, 10000.0, turn);
        const MeshOrientation o = DetectMeshOrientation(m.n, m.x.data(), m.y.data());
        EXPECT_NEAR(o.slopeDegrees, turn, 1e-6) << turn;
        EXPECT_EQ(o.ratio, 0.995);
        const MeshSpacing h = AverageStationSpacing(m.n, m.xr.data(), m.yr.data());
        EXPECT_NEAR(h.horizontal, 10000.0, 1e-6);
        EXPECT_NEAR(h.vertical, 10000.0, 1e-6);
        // Cells inside the mesh, in every quadrant of their nearest station.
        for (double a : {1000.0, 8000.0, 12000.0, 19000.0, 27000.0})
            for (double b : {500.0, 9000.0, 11000.0, 19500.0})
            {
                double px = 0, py = 0;
                m.Point(a, b, turn, px, py);
                const MeshCorners c = ChooseLookupStations(m.n, m.xr.data(), m.yr.data(), px, py, h);
                const std::set<int> distinct(c.begin(), c.end());
                EXPECT_EQ(distinct.size(), 4u) << a << " " << b;
                EXPECT_EQ(distinct.count(0), 0u);
                EXPECT_LT(m.xr[c[kUpperLeft]], m.xr[c[kUpperRight]]);
                EXPECT_GT(m.yr[c[kUpperLeft]], m.yr[c[kLowerLeft]]);
                double value = 0.0;
                ASSERT_TRUE(BilinearValue(m.View(), m.xr.data(), m.yr.data(), c, px, py, 999.0, value));
                EXPECT_NEAR(value, 2.0 * a / 1000.0 + 3.0 * b / 1000.0 + 5.0, 1e-9);
            }
    }
}

TEST(StationMesh, AlignedMeshIsNotRotated)
{
    // A mesh turned by -30 degrees is the same mesh turned by 60 along its other axis.
    Mesh turned(3, 4, 10000.0, -30.0);
    EXPECT_NEAR(DetectMeshOrientation(turned.n, turned.x.data(), turned.y.data()).slopeDegrees, 60.0, 1e-6);

    for (int rows : {2, 3, 4})
    {
        Mesh m(rows, 3, 5000.0, 0.0);
        const MeshOrientation o = DetectMeshOrientation(m.n, m.x.data(), m.y.data());
        EXPECT_EQ(o.slopeDegrees, 0.0);
        EXPECT_EQ(o.ratio, 1.0);
    }
}

TEST(StationMesh, TwoStationsGiveOneNeighbourOnly)
{
    const double x[] = {0, 0.0, 3.0}, y[] = {0, 0.0, 4.0};
    const std::vector<int> nb = MeshNeighbours(2, x, y);
    EXPECT_EQ(nb[1], 2);
    EXPECT_EQ(nb[2], 0);
    const MeshOrientation o = DetectMeshOrientation(2, x, y);
    EXPECT_NEAR(o.slopeDegrees, std::atan2(4.0, 3.0) / kDeg - 90.0, 1e-6);
}

TEST(StationMesh, BilinearAtStationsAndFallbacks)
{
    Mesh m(3, 3, 10000.0, 0.0);  // stations 1..9, 1 at (100000, 200000)
    const MeshSpacing h = AverageStationSpacing(m.n, m.xr.data(), m.yr.data());
    double value = 0.0;
    // A cell exactly at a station: that station's value.
    for (int i = 1; i <= m.n; ++i)
    {
        const MeshCorners c = ChooseLookupStations(m.n, m.xr.data(), m.yr.data(), m.xr[i], m.yr[i], h);
        const bool inner = m.xr[i] < 115000.0 && m.yr[i] < 215000.0;
        if (!inner) continue;  // a station on the right or top edge has no corner beyond it
        ASSERT_TRUE(BilinearValue(m.View(), m.xr.data(), m.yr.data(), c, m.xr[i], m.yr[i], 999.0, value));
        EXPECT_NEAR(value, m.v[i], 1e-12);
    }
    // Left of the mesh: a corner is missing.
    MeshCorners c = ChooseLookupStations(m.n, m.xr.data(), m.yr.data(), 99000.0, 205000.0, h);
    EXPECT_EQ(c[kUpperLeft], 0);
    EXPECT_FALSE(BilinearValue(m.View(), m.xr.data(), m.yr.data(), c, 99000.0, 205000.0, 999.0, value));
    // A corner without a valid value, or out of range, falls back too.
    c = ChooseLookupStations(m.n, m.xr.data(), m.yr.data(), 105000.0, 205000.0, h);
    EXPECT_EQ(c, (MeshCorners{5, 4, 1, 2}));
    EXPECT_TRUE(BilinearValue(m.View(), m.xr.data(), m.yr.data(), c, 105000.0, 205000.0, 999.0, value));
    EXPECT_NEAR(value, 2.0 * 5 + 3.0 * 5 + 5.0, 1e-9);
    m.v[4] = -1000.0;
    EXPECT_FALSE(BilinearValue(m.View(), m.xr.data(), m.yr.data(), c, 105000.0, 205000.0, 999.0, value));
    m.v[4] = 25.0;
    EXPECT_FALSE(BilinearValue(m.View(), m.xr.data(), m.yr.data(), MeshCorners{5, 4, 1, 12}, 105000.0,
                               205000.0, 999.0, value));
    // Four equal corners give that station's value; four missing ones fall back.
    EXPECT_TRUE(
        BilinearValue(m.View(), m.xr.data(), m.yr.data(), MeshCorners{3, 3, 3, 3}, 0.0, 0.0, 999.0, value));
    EXPECT_DOUBLE_EQ(value, m.v[3]);
    EXPECT_FALSE(
        BilinearValue(m.View(), m.xr.data(), m.yr.data(), MeshCorners{0, 0, 0, 0}, 0.0, 0.0, 999.0, value));
}

TEST(StationMesh, ColumnsOfTheSplineMesh)
{
    Mesh m(3, 4, 10000.0, 30.0);
    const MeshSpacing h = AverageStationSpacing(m.n, m.xr.data(), m.yr.data());
    std::vector<std::vector<int>> columns;
    ASSERT_TRUE(BuildStationColumns(m.n, m.xr.data(), m.yr.data(), h, columns));
    ASSERT_EQ(columns.size(), 4u);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(columns[j], (std::vector<int>{9 + j, 5 + j, 1 + j}));

    // One station missing in one column: the mesh is not regular.
    Mesh gap(3, 4, 10000.0, 0.0, 6);
    const MeshSpacing hg = AverageStationSpacing(gap.n, gap.xr.data(), gap.yr.data());
    EXPECT_FALSE(BuildStationColumns(gap.n, gap.xr.data(), gap.yr.data(), hg, columns));
}
