// Eastings and northings far below -9999 m (US Albers equal-area, polar
// stereographic, Lambert grids) are ordinary positions: the small test
// catchment and its stations moved as a whole give the same grid as where
// they stood, for the elevation-dependent regression with its plane, the
// bilinear station mesh (one file and two) and the splines over the mesh.
// Which cells are computed follows the zones, never the size of a
// coordinate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "meteo/meteoint.h"
#include "meteo_test_helpers.h"
#include "module_fixture.h"

using meteotest::Tail;
using torvi_test::CodeOf;

namespace
{
struct ProjectionShift
{
    const char* name;
    double dx, dy;
};

// -1100 is the lower-left corner of column 2 before the shift: that cell's
// coordinate becomes exactly -9999 m.
const ProjectionShift kProjectionShifts[] = {
    {"Minus6e6InX", -6.0e6, 0.0},
    {"Minus3e6InXAndY", -3.0e6, -3.0e6},
    {"CellExactlyAtMinus9999", -9999.0 - 1100.0, 0.0},
};

struct MethodCase
{
    const char* name;
    const char* number;
    const char* methodLine;  // the line after the data files
    int files;
    bool regression;  // the elevation-dependent regression of the step first
};

const MethodCase kMethodCases[] = {
    {"ElevationRegression10", "10", "0 2000 100 0 0", 1, true},
    {"BilinearMesh5", "5", "none", 1, false},
    {"BilinearMeshWithGradient6", "6", "none", 2, false},
    {"SplineMesh7", "7", "none", 1, false},
};

class ProjectedCoordinates : public torvi_test::ModuleTest,
                             public ::testing::WithParamInterface<std::tuple<ProjectionShift, MethodCase>>
{
protected:
    ProjectedCoordinates()
    {
        elevation_ = AddGrid("elevation", 0.0);  // store entry 2
        AddGrid("RelCellArea", 1.0);
        coordX_ = AddGrid("CoordX", 0.0);
        coordY_ = AddGrid("CoordY", 0.0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c) elevation_[r][c] = 300.0 + 90.0 * r + 35.0 * c;
        setup_.start = StepDate{24, 1, 1, 2001};
        setup_.end = StepDate{24, 3, 1, 2001};
    }

    // Catchment and stations moved by (dx, dy): the corner, the cells'
    // coordinates (their lower-left corners, as the model's coordinate grids
    // hold them; nodata outside the zones) and the stations of a 3 x 3 mesh
    // around the cells, with values that are no plane.
    void MoveTo(double dx, double dy)
    {
        setup_.xllcorner = 1000.0 + dx;
        setup_.yllcorner = 2000.0 + dy;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                coordX_[r][c] = 1000.0 + (c - 1) * 100.0 + dx;
                coordY_[r][c] = 2000.0 + (kRows - r) * 100.0 + dy;
            }
        std::string z = "YY MM DD HH", x = z, y = z, first = "2001 1 1 24", second = first;
        int k = 0;
        for (double sy : {1950.0, 2200.0, 2450.0})
            for (double sx : {950.0, 1250.0, 1550.0})
            {
                ++k;
                z += " " + std::to_string(250 + 97 * k % 500);
                x += " " + Number(sx + dx);
                y += " " + Number(sy + dy);
                first += " " + Number(2.0 + 0.37 * k * k - 0.05 * k * k * k);
                second += " " + Number(-0.006 + 0.0007 * (k % 4));
            }
        const std::string head = "title\n" + z + "\n" + x + "\n" + y + "\nnames\n";
        scratch_.Write("first.dat", head + first + "\n");
        scratch_.Write("second.dat", head + second + "\n");
    }
    static std::string Number(double v)
    {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        return buffer;
    }

    // One step of the input "name" (result at store entry `entry`) for the
    // catchment moved by (dx, dy); the grid of the step.
    std::vector<double> Step(const MethodCase& m, double dx, double dy, const std::string& name, int entry)
    {
        MoveTo(dx, dy);
        std::string body = std::string(m.number) + "\n" + dir_ + "first.dat AdditionalColumns=0\n";
        if (m.files == 2) body += dir_ + "second.dat AdditionalColumns=0\n";
        Section(name, body + m.methodLine + "\n" + Tail("none 0", "2.0", "1e9"));
        int error = 0;
        std::unique_ptr<meteointerpol> input;
        EXPECT_EQ(CodeOf([&] { input = std::make_unique<meteointerpol>(&error, setup_, name, entry); }), 0)
            << Screen();
        std::vector<double> grid;
        if (!input) return grid;
        EXPECT_DOUBLE_EQ(input->AnisotropyRatio(), 1.0);  // an aligned mesh is not turned
        if (m.regression) input->ComputeElevationRegression(0);
        input->Interpolate(StepDate{24, 1, 1, 2001});
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) grid.push_back(input->ResultGrid()[r][c]);
        input->Release();
        return grid;
    }

    double** elevation_ = nullptr;
    double** coordX_ = nullptr;
    double** coordY_ = nullptr;
};

TEST_P(ProjectedCoordinates, MovedCatchmentGivesTheSameGrid)
{
    const ProjectionShift& shift = std::get<0>(GetParam());
    const MethodCase& method = std::get<1>(GetParam());
    const std::vector<double> here = Step(method, 0.0, 0.0, "here", 20);
    const std::vector<double> moved = Step(method, shift.dx, shift.dy, "moved", 21);
    ASSERT_EQ(here.size(), static_cast<std::size_t>(kRows * kCols));
    ASSERT_EQ(moved.size(), here.size());
    for (std::size_t i = 0; i < here.size(); ++i)
    {
        const int r = static_cast<int>(i) / kCols + 1, c = static_cast<int>(i) % kCols + 1;
        if (c == 5)
        {
            EXPECT_EQ(moved[i], kNodata) << "outside the zones, row " << r;
            continue;
        }
        // Distances, mesh fractions and the regression's plane (about its
        // first station) are differences of whole metres: the same bits.
        EXPECT_EQ(std::memcmp(&moved[i], &here[i], sizeof(double)), 0)
            << "row " << r << ", column " << c << ": " << moved[i] << " moved, " << here[i] << " in place";
    }
}

INSTANTIATE_TEST_SUITE_P(
    ShiftsAndMethods, ProjectedCoordinates,
    ::testing::Combine(::testing::ValuesIn(kProjectionShifts), ::testing::ValuesIn(kMethodCases)),
    [](const ::testing::TestParamInfo<ProjectedCoordinates::ParamType>& info)
    { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });
}  // namespace
