// End-to-end runs of torvi-richards on the example catchment moved as a
// whole (every grid corner and every station) to eastings and northings of
// map projections that lie far below -9999 m, and onto a cell corner at
// exactly -9999 m: every table, grid and stack the run writes is the same,
// byte for byte (the corners in the grid headers and the coordinate grids
// aside), as where the catchment stands, with the temperature from the
// shipped elevation-dependent regression, from nine stations on a regular
// mesh (bilinear), and from the mesh with a gradient file.
//
// The same holds for the precipitation correction of a precipitation
// regression, which asks the temperature and wind inputs for their values at
// sample elevations without a position: moved so that a cell centre lies at
// (-9999, -9999) m or at (-6e6, -6e6) m, the run writes the same files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace fs = std::filesystem;

namespace
{
struct CatchmentShift
{
    const char* name;
    double dx, dy;
};

// Column 12 of the example lies in the catchment; its lower-left corner,
// 3512500 + 1100, moves onto -9999 m.
const CatchmentShift kCatchmentShifts[] = {
    {"Minus6e6InX", -6.0e6, 0.0},
    {"AtMinus3e6InXAndY", -3.0e6 - 3512500.0, -3.0e6 - 5312500.0},
    {"CellExactlyAtMinus9999", -9999.0 - 3513600.0, 0.0},
};

struct TemperatureCase
{
    const char* name;
    const char* lines;  // method, data files and the method's own line
};

const TemperatureCase kTemperatureCases[] = {
    {"ShippedRegression", nullptr},
    {"Mesh5", "5\nmeteo/mesh.dat\nnone\n"},
    {"MeshWithGradient6", "6\nmeteo/mesh.dat\nmeteo/mesh_gradient.dat\nnone\n"},
};

const char* kShippedLines =
    "10                                 interpolation method: elevation-dependent regression\n"
    "meteo/temperature.dat                   station data file\n"
    "0 2000 100 0 0                     regression: lower and upper inversion, tolerance, overlap, cluster "
    "range\n";

std::string ExactNumber(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

std::vector<std::string> FileLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string JoinedLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// Nine temperature stations on a regular 2.5 km x 2 km mesh over the
// catchment, three days; the second file holds a gradient per metre.
void WriteStationMesh(const ScratchDir& dir)
{
    std::string z = "YY MM DD HH", x = z, y = z, names = z;
    std::vector<std::string> days(3), gradients(3);
    int k = 0;
    for (double sy : {5312000.0, 5314000.0, 5316000.0})
        for (double sx : {3512000.0, 3514500.0, 3517000.0})
        {
            ++k;
            z += " " + std::to_string(400 + 53 * k);
            x += " " + ExactNumber(sx);
            y += " " + ExactNumber(sy);
            names += " S" + std::to_string(k);
            for (int d = 0; d < 3; ++d)
            {
                days[d] += " " + ExactNumber(-3.0 + 0.7 * d + 0.31 * k - 0.045 * k * k);
                gradients[d] += " " + ExactNumber(-0.0065 + 0.0002 * ((k + d) % 5));
            }
        }
    std::string first = "temperature mesh\n" + z + "\n" + x + "\n" + y + "\n" + names + "\n";
    std::string second = "temperature gradient\n" + z + "\n" + x + "\n" + y + "\n" + names + "\n";
    for (int d = 0; d < 3; ++d)
    {
        first += "2020 1 " + std::to_string(d + 1) + " 24" + days[d] + "\n";
        second += "2020 1 " + std::to_string(d + 1) + " 24" + gradients[d] + "\n";
    }
    dir.Write("meteo/mesh.dat", first);
    dir.Write("meteo/mesh_gradient.dat", second);
}

// Moves every grid corner and every station of the copied catchment.
void MoveCatchment(const ScratchDir& dir, double dx, double dy)
{
    for (const auto& entry : fs::directory_iterator(dir.File("grids")))
    {
        const std::string name = "grids/" + entry.path().filename().string();
        std::vector<std::string> lines = FileLines(dir.Read(name));
        for (std::size_t i = 0; i < lines.size() && i < 6; ++i)
        {
            if (lines[i].rfind("xllcorner", 0) == 0) lines[i] = "xllcorner\t" + ExactNumber(3512500.0 + dx);
            if (lines[i].rfind("yllcorner", 0) == 0) lines[i] = "yllcorner\t" + ExactNumber(5312500.0 + dy);
        }
        dir.Write(name, JoinedLines(lines));
    }
    for (const auto& entry : fs::directory_iterator(dir.File("meteo")))
    {
        const std::string name = "meteo/" + entry.path().filename().string();
        std::vector<std::string> lines = FileLines(dir.Read(name));
        if (lines.size() < 4 || lines[2].rfind("YY MM DD HH ", 0) != 0) continue;  // no stations
        for (std::size_t row : {2u, 3u})
        {
            std::istringstream in(lines[row].substr(12));
            std::string moved = "YY MM DD HH";
            double v = 0;
            while (in >> v) moved += " " + ExactNumber(v + (row == 2 ? dx : dy));
            lines[row] = moved;
        }
        dir.Write(name, JoinedLines(lines));
    }
}

// Every file the run wrote to output/, by name, without the lines that give
// the grid's corner; the coordinate grids are left out.
std::vector<std::pair<std::string, std::string>> WrittenFiles(const ScratchDir& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.File("output")))
        names.insert(entry.path().filename().string());
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : names)
    {
        if (name.size() >= 4 &&
            (name.compare(name.size() - 4, 4, ".$cx") == 0 || name.compare(name.size() - 4, 4, ".$cy") == 0))
            continue;
        std::string kept;
        for (const std::string& line : FileLines(dir.Read("output/" + name)))
        {
            if (line.rfind("xllcorner", 0) == 0 || line.rfind("yllcorner", 0) == 0 ||
                line.rfind("xll\t", 0) == 0 || line.rfind("yll\t", 0) == 0)
                continue;
            kept += line + "\n";
        }
        files.emplace_back(name, kept);
    }
    return files;
}

class ProjectedCatchment : public ::testing::TestWithParam<std::tuple<CatchmentShift, TemperatureCase>>
{
protected:
    // The first two days of the example with the given temperature, moved by
    // (dx, dy); the files it wrote.
    std::vector<std::pair<std::string, std::string>> Run(const TemperatureCase& t, double dx, double dy) const
    {
        ScratchDir dir;
        ControlText text = torvi_test::CopyExampleOverTwoDays(dir, "example.ctl");
        WriteStationMesh(dir);
        if (t.lines)
        {
            EXPECT_NE(text.Text().find(kShippedLines), std::string::npos);
            text.Replace(kShippedLines, t.lines);
        }
        MoveCatchment(dir, dx, dy);
        const RunResult r = torvi_test::RunControlOnOneThread(TORVI_RICHARDS_EXE, dir, text);
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        return WrittenFiles(dir);
    }
};

TEST_P(ProjectedCatchment, WritesTheSameFilesAsWhereItStands)
{
    const CatchmentShift& shift = std::get<0>(GetParam());
    const TemperatureCase& t = std::get<1>(GetParam());
    const auto here = Run(t, 0.0, 0.0);
    const auto moved = Run(t, shift.dx, shift.dy);
    ASSERT_GT(here.size(), 20u);
    ASSERT_EQ(moved.size(), here.size());
    for (std::size_t i = 0; i < here.size(); ++i)
    {
        ASSERT_EQ(moved[i].first, here[i].first);
        EXPECT_TRUE(moved[i].second == here[i].second) << here[i].first << " differs";
    }
}

INSTANTIATE_TEST_SUITE_P(
    ShiftsAndTemperatures, ProjectedCatchment,
    ::testing::Combine(::testing::ValuesIn(kCatchmentShifts), ::testing::ValuesIn(kTemperatureCases)),
    [](const ::testing::TestParamInfo<ProjectedCatchment::ParamType>& info)
    { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// Precipitation by the elevation-dependent regression (method 10) with its
// gauge correction, which samples the temperature (here by inverse distance)
// and the wind speed (nearest station) at elevations alone; 5 to 8 January.
// The catchment's computed cell in row 1, column 12 (centre 3513650,
// 5316450) is moved onto each point.
struct CellCentreShift
{
    const char* name;
    double x, y;  // where the cell centre goes
};

const CellCentreShift kCellCentreShifts[] = {
    {"CellCentreAtMinus9999", -9999.0, -9999.0},
    {"CellCentreAtMinus6e6", -6.0e6, -6.0e6},
};

class CorrectedPrecipitationRegression : public ::testing::TestWithParam<CellCentreShift>
{
protected:
    static std::vector<std::pair<std::string, std::string>> Run(double dx, double dy)
    {
        ScratchDir dir;
        ControlText text = torvi_test::CopyExampleOverTwoDays(dir, "example.ctl");
        text.Section("model_time", apptest::ModelTime(5, 1, 8, 1));
        EXPECT_NE(text.Text().find(kShippedLines), std::string::npos);
        text.Replace(kShippedLines, "1\nmeteo/temperature.dat\nnone\n");
        const char* precipitation =
            "1                                  interpolation method: inverse distance\n"
            "meteo/precipitation.dat                   station data file\n"
            "none                               regression file (not used)\n";
        EXPECT_NE(text.Text().find(precipitation), std::string::npos);
        text.Replace(precipitation, "10\nmeteo/precipitation.dat\n0 2000 100 0 0\n");
        MoveCatchment(dir, dx, dy);
        const RunResult r = torvi_test::RunControlOnOneThread(TORVI_RICHARDS_EXE, dir, text);
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        return WrittenFiles(dir);
    }
};

// Before, the temperature and wind of every sample elevation were those at
// (-9999, -9999) m: precipitation.stat differed by up to 3.96 mm (30 %) with a
// cell centre there, and by 0.24 mm at (-6e6, -6e6) m.
TEST_P(CorrectedPrecipitationRegression, WritesTheSameFilesAsWhereItStands)
{
    const CellCentreShift& shift = GetParam();
    const double centreX = apptest::kXll + 11.5 * apptest::kCell;
    const double centreY = apptest::kYll + (apptest::kRows - 0.5) * apptest::kCell;
    const auto here = Run(0.0, 0.0);
    const auto moved = Run(shift.x - centreX, shift.y - centreY);
    ASSERT_GT(here.size(), 20u);
    ASSERT_EQ(moved.size(), here.size());
    for (std::size_t i = 0; i < here.size(); ++i)
    {
        ASSERT_EQ(moved[i].first, here[i].first);
        EXPECT_TRUE(moved[i].second == here[i].second) << here[i].first << " differs";
    }
}

INSTANTIATE_TEST_SUITE_P(CellCentres, CorrectedPrecipitationRegression,
                         ::testing::ValuesIn(kCellCentreShifts),
                         [](const ::testing::TestParamInfo<CellCentreShift>& info)
                         { return info.param.name; });
}  // namespace
