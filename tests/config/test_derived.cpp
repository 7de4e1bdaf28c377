// Derived grids: geometry from the zone grid's header, cell sizes and relative
// cell areas, coordinates, maximum elevation, slope and aspect, ice grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "setup_test_util.h"

using setuptest::GeometryFixture;
using setuptest::N;
using setuptest::Rows;
using setuptest::TextGrid;

namespace
{
// A binary grid header (and nothing more) of doubles or floats.
std::string BinaryHeader(const double (&h)[12], bool dbl)
{
    // The result is 12 values of 8 or 4 bytes, thus 96 or 48 bytes, in the byte order of the
    // machine that runs the test.
    std::string bytes;
    for (double v : h)
    {
        if (dbl)
        {
            char b[8];
            std::memcpy(b, &v, 8);
            bytes.append(b, 8);
        }
        else
        {
            const float f = static_cast<float>(v);
            char b[4];
            std::memcpy(b, &f, 4);
            bytes.append(b, 4);
        }
    }
    return bytes;
}

// ---------------------------------------------------------------------------
// header

struct HeaderCase
{
    const char* name;
    std::string content;
    // For a code other than 0 the test stops after the message, so the geometry values of such a
    // row are not compared.
    int code;
    int ncols, nrows;
    double xll, yll, cellsize, nodata;
    // The path of the file is appended before the log is searched, so the text has to end exactly
    // where the path begins.
    const char* message;
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// Columns, rows, x and y of the lower left corner, cell size and nodata value, then six zeros. The
// 4.9 columns must come out as 4, so 4 x 3 = 12 cells belong to this header.
const double kDoubleHeader[12] = {4.9, 3, 100.5, 200.25, 25, -9999, 0, 0, 0, 0, 0, 0};
// Differs from a usable header in the nodata value: with -9998 in place of -9999 the file is
// recognised neither as single nor as double.
const double kOtherNodata[12] = {4, 3, 100, 200, 25, -9998, 0, 0, 0, 0, 0, 0};

// The binary rows depend on the file length. DoubleOneCellShort has 96 + 88 = 184 bytes where 96 +
// 96 = 192 are needed. FloatHeaderCut keeps 40 bytes, which are ten floats, so value 11 is the
// first one missing. In the text rows the words in front of the numbers may be misspelt, but a
// value that is not a number is an error.
const HeaderCase kHeaders[] = {
    {"TextLowerCase", TextGrid({{1, 2, 3}, {4, 5, 6}}, 10.5, 20.5, 5.0), 0, 3, 2, 10.5, 20.5, 5.0, N, ""},
    // ArcGIS writes the header words in capitals
    {"TextCapitals", TextGrid({{1, 2, 3}, {4, 5, 6}}, 10, 20, 5.0, true), 0, 3, 2, 10, 20, 5.0, N, ""},
    {"MisspeltWordsCountOnlyTheValues", "ncolumns 3\nrws 2\nx 1\ny 2\nsize 3\nnd -9999\n", 0, 3, 2, 1, 2, 3,
     N, ""},
    {"FractionalSizesRoundedDown", "ncols 3.9\nnrows 2.99\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata -1\n",
     0, 3, 2, 0, 0, 1, -1, ""},
    // binary grids: the 12-value header and 4 x 3 cells
    {"Double", BinaryHeader(kDoubleHeader, true) + std::string(12 * 8, '\0'), 0, 4, 3, 100.5, 200.25, 25, N,
     ""},
    {"Float", BinaryHeader(kDoubleHeader, false) + std::string(12 * 4, '\0'), 0, 4, 3, 100.5, 200.25, 25, N,
     ""},
    {"DoubleOneCellShort", BinaryHeader(kDoubleHeader, true) + std::string(11 * 8, '\0'), 22, 0, 0, 0, 0, 0,
     0, "error reading "},
    {"TextValueMissing", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner x\n", 22, 0, 0, 0, 0, 0, 0,
     "error reading "},
    {"BinaryWithOtherNodata", BinaryHeader(kOtherNodata, true), 22, 0, 0, 0, 0, 0, 0,
     "could not recognise file format (neither ascii, nor single or double) for "},
    {"FloatHeaderCut", BinaryHeader(kDoubleHeader, false).substr(0, 40), 22, 0, 0, 0, 0, 0, 0,
     "error reading double value #11 from the header of "},
};

class HeaderTable : public ::testing::TestWithParam<HeaderCase>
{
};

TEST_P(HeaderTable, GeometryOrError)
{
    const HeaderCase& hc = GetParam();
    GeometryFixture f;
    // Entry 1 of the store is the zone grid, and ReadGridHeader takes its file name from there.
    f.store[1].fileName = f.dir.Write("zones.grd", hc.content);
    int cols = 0, rows = 0;
    double xll = 0, yll = 0, size = 0, nd = 0;
    const int code = configtest::CodeOf([&] { f.config->ReadGridHeader(cols, rows, xll, yll, size, nd); });
    ASSERT_EQ(code, hc.code) << f.log.Screen();
    if (code != 0)
    {
        EXPECT_TRUE(f.Logged(std::string(hc.message) + f.dir.File("zones.grd"))) << f.log.Screen();
        return;
    }
    EXPECT_EQ(cols, hc.ncols);
    EXPECT_EQ(rows, hc.nrows);
    EXPECT_DOUBLE_EQ(xll, hc.xll);
    EXPECT_DOUBLE_EQ(yll, hc.yll);
    EXPECT_DOUBLE_EQ(size, hc.cellsize);
    EXPECT_DOUBLE_EQ(nd, hc.nodata);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderTable, ::testing::ValuesIn(kHeaders),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST(GridHeader, MissingFileAndInputDirectory)
{
    GeometryFixture f;
    f.store[1].fileName = "nowhere.asc";
    int cols = 0, rows = 0;
    double xll = 0, yll = 0, size = 0, nd = 0;
    EXPECT_EQ(configtest::CodeOf([&] { f.config->ReadGridHeader(cols, rows, xll, yll, size, nd); }), 21);
    EXPECT_TRUE(f.Logged("error opening nowhere.asc"));

    // a relative name lies in the input directory, as for the grid reader
    f.dir.Write("zones.asc", TextGrid({{1, 2}}, 0, 0, 7.0));
    f.store[1].fileName = "zones.asc";
    // The directory is put in front of the name as it stands, hence the slash at the end.
    f.config->SetInputDirectory(f.dir.Path() + "/");
    EXPECT_EQ(configtest::CodeOf([&] { f.config->ReadGridHeader(cols, rows, xll, yll, size, nd); }), 0);
    EXPECT_EQ(cols, 2);
    EXPECT_DOUBLE_EQ(size, 7.0);
}

TEST(DerivedNames, SourceNameUpToItsLastDot)
{
    EXPECT_EQ(DerivedGridFileName("zones.asc", ".$csx"), "zones.$csx");
    EXPECT_EQ(DerivedGridFileName("zones", ".$csx"), "zones.$csx");
    // Only the part after the last dot is replaced, so "v2" survives.
    EXPECT_EQ(DerivedGridFileName("dem.v2.asc", ".$sl"), "dem.v2.$sl");
    // The dots of ".." belong to the directory. A file name without a dot of its own keeps its
    // full length and gets the extension appended.
    EXPECT_EQ(DerivedGridFileName("../grids/zones", ".$cx"), "../grids/zones.$cx");
    EXPECT_EQ(DerivedGridFileName("/data/x.d/zones.grd", ".$w1"), "/data/x.d/zones.$w1");
}

// ---------------------------------------------------------------------------
// cell sizes

struct CellSizeCase
{
    const char* name;
    // Which of the three grids exist before the call. The others have to be derived from them and
    // from the cell size of the zone grid.
    bool givenX, givenY, givenArea;
    double x, y, area;  // given values in the zone cells
    int code;
    // With cell size 10, x times y equals the relative area times 100. XAndAreaGiven yields y =
    // 0.5 * 100 / 20 = 2.5, and OnlyXGiven yields 30 * 10 / 100 = 3. AreaOnly assumes square
    // cells, with sides of sqrt(4 * 100) = 20. In AllThreeInconsistent the sizes give 20 * 10 /
    // 100 = 2, not 2.1.
    double expectX, expectY, expectArea;
    // A "1" marks a grid that the call had to create, so it is the opposite of the given flags. It
    // stays empty in error rows, where it is not looked at.
    const char* written;  // files written, in order of the extensions .$rca .$csx .$csy: "1" or "0"
    const char* message;
};
void PrintTo(const CellSizeCase& c, std::ostream* os) { *os << c.name; }

// cell size 10: an area of 100 is a relative area of 1
const CellSizeCase kCellSizes[] = {
    {"NoneGiven", false, false, false, 0, 0, 0, 0, 10, 10, 1, "111", ""},
    {"BothSizesGiven", true, true, false, 20, 5, 0, 0, 20, 5, 1, "100", ""},
    {"XAndAreaGiven", true, false, true, 20, 0, 0.5, 0, 20, 2.5, 0.5, "001", ""},
    {"YAndAreaGiven", false, true, true, 0, 8, 2, 0, 25, 8, 2, "010", ""},
    {"AreaOnly", false, false, true, 0, 0, 4, 0, 20, 20, 4, "011", ""},
    {"AllThreeConsistent", true, true, true, 20, 10, 2, 0, 20, 10, 2, "000", ""},
    {"AllThreeInconsistent", true, true, true, 20, 10, 2.1, 66, 0, 0, 0, "",
     "they differ by more than 0.001 %"},
    {"XZero", true, false, false, 0, 0, 0, 66, 0, 0, 0, "",
     "cell size in x direction is zero at row 1, column 1"},
    {"YZero", false, true, false, 0, 0, 0, 66, 0, 0, 0, "",
     "cell size in y direction is zero at row 1, column 1"},
    // exactly one size given: the other is the mean cell size
    {"OnlyXGiven", true, false, false, 30, 0, 0, 0, 30, 10, 3, "101", ""},
    {"OnlyYGiven", false, true, false, 0, 4, 0, 0, 10, 4, 0.4, "110", ""},
};

class CellSizeTable : public ::testing::TestWithParam<CellSizeCase>
{
};

TEST_P(CellSizeTable, CreatedCheckedAndWritten)
{
    const CellSizeCase& cc = GetParam();
    GeometryFixture f;
    f.SetZones({{1, 1}, {N, 1}}, 10.0);
    // The same layout as the zones above, with 0 for the nodata cell in row 2, column 1.
    const Rows pattern{{1, 1}, {0, 1}};
    // Puts v into the zone cells and nodata elsewhere. The test is on the pattern and not on v, so
    // the zero sizes of XZero and YZero do reach the check.
    auto given = [&](double v)
    {
        Rows rows = pattern;
        for (auto& row : rows)
            for (double& x : row) x = x > 0 ? v : N;
        return rows;
    };
    if (cc.givenX) f.Put("CellSizeX", given(cc.x), "sizex.asc");
    if (cc.givenY) f.Put("CellSizeY", given(cc.y), "sizey.asc");
    if (cc.givenArea)
    {
        const int index = f.Put("RelCellArea", given(cc.area), "area.asc");
        // A given area must be announced by this flag and pointer in addition to its store entry.
        f.config->relCellAreaGiven = true;
        f.config->relCellArea = f.store[static_cast<std::size_t>(index)].data;
    }
    const int countBefore = f.config->standardGridCount;
    const int code = configtest::CodeOf([&] { f.config->CheckCellSizes(); });
    ASSERT_EQ(code, cc.code) << f.log.Screen();
    if (code != 0)
    {
        EXPECT_TRUE(f.Logged(cc.message)) << f.log.Screen();
        return;
    }
    // Fetched after the call, because some of these grids exist only from then on.
    double** sx = f.Data("CellSizeX");
    double** sy = f.Data("CellSizeY");
    double** area = f.Data("RelCellArea");
    ASSERT_TRUE(sx && sy && area);
    // The pointer in the configuration and the store entry must refer to the same matrix, whether
    // the area was given or created.
    EXPECT_EQ(f.config->relCellArea, area);
    for (int r = 1; r <= 2; ++r)
    {
        for (int c = 1; c <= 2; ++c)
        {
            // The pattern counts from 0, while the grids count rows and columns from 1.
            const bool zone = pattern[r - 1][c - 1] > 0;
            EXPECT_DOUBLE_EQ(sx[r][c], zone ? cc.expectX : N) << r << "," << c;
            EXPECT_DOUBLE_EQ(sy[r][c], zone ? cc.expectY : N) << r << "," << c;
            EXPECT_DOUBLE_EQ(area[r][c], zone ? cc.expectArea : N) << r << "," << c;
        }
    }
    // The names come from the zone file, zones, and their order is that of the digits in the
    // written field.
    const char* extensions[3] = {"zones.$rca", "zones.$csx", "zones.$csy"};
    int created = 0;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(f.Exists(extensions[i]), cc.written[i] == '1') << extensions[i];
        created += cc.written[i] == '1';
    }
    // created grids are counted, kept with write code 0
    EXPECT_EQ(f.config->standardGridCount, countBefore + created);
    for (const char* label : {"CellSizeX", "CellSizeY", "RelCellArea"})
        EXPECT_EQ(f.store[static_cast<std::size_t>(f.config->FindGrid(label))].ones, 0) << label;
}

INSTANTIATE_TEST_SUITE_P(Cases, CellSizeTable, ::testing::ValuesIn(kCellSizes),
                         [](const ::testing::TestParamInfo<CellSizeCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// coordinates

TEST(Coordinates, LowerLeftCornersOfUniformCells)
{
    GeometryFixture f;
    f.SetZones({{N, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, N}}, 50.0, 1000.0, 2000.0);
    f.Rank();
    // Creates the cell size grids, as none are given here. They have to exist before
    // MakeCoordinates, which adds up the cell sizes to find the corners.
    f.config->CheckCellSizes();
    f.config->MakeCoordinates();
    double** x = f.Data("CoordX");
    double** y = f.Data("CoordY");
    ASSERT_TRUE(x && y);
    for (int r = 1; r <= 3; ++r)
    {
        for (int c = 1; c <= 4; ++c)
        {
            if ((r == 1 && c == 1) || (r == 3 && c == 4))
            {
                EXPECT_EQ(x[r][c], N);
                EXPECT_EQ(y[r][c], N);
                continue;
            }
            EXPECT_DOUBLE_EQ(x[r][c], 1000.0 + (c - 1) * 50.0) << r << "," << c;
            // Row 1 is the northern edge, so y falls as r grows: in row 1, column 2 the corner is
            // x = 1000 + 50 = 1050 and y = 2000 + 2 * 50 = 2100.
            EXPECT_DOUBLE_EQ(y[r][c], 2000.0 + (3 - r) * 50.0) << r << "," << c;
        }
    }
    // first column is the left edge, the last row the bottom edge
    EXPECT_DOUBLE_EQ(x[2][1], 1000.0);
    EXPECT_DOUBLE_EQ(y[3][1], 2000.0);
    EXPECT_TRUE(f.Exists("zones.$cx"));
    EXPECT_TRUE(f.Exists("zones.$cy"));
}

TEST(Coordinates, VaryingCellSizesAccumulate)
{
    GeometryFixture f;
    f.SetZones(setuptest::Uniform(2, 3, 1), 10.0);
    f.Rank();
    f.Put("CellSizeX", {{10, 20, 30}, {5, 15, 25}}, "sx.asc");
    f.Put("CellSizeY", {{8, 9, 10}, {12, 14, 16}}, "sy.asc");
    // Must agree with the sizes above, or CheckCellSizes stops with an error: 10 * 8 / 100 = 0.8
    // for the first cell and 25 * 16 / 100 = 4 for the last.
    f.Put("RelCellArea", {{0.8, 1.8, 3}, {0.6, 2.1, 4}}, "area.asc");
    f.config->relCellAreaGiven = true;
    f.config->relCellArea = f.Data("RelCellArea");
    f.config->CheckCellSizes();
    f.config->MakeCoordinates();
    double** x = f.Data("CoordX");
    double** y = f.Data("CoordY");
    // bottom row: widths of the row to the west; upper row: its own widths
    EXPECT_DOUBLE_EQ(x[2][1], 0.0);
    EXPECT_DOUBLE_EQ(x[2][2], 5.0);
    // The widths of the two cells to the west, 5 + 15.
    EXPECT_DOUBLE_EQ(x[2][3], 20.0);
    EXPECT_DOUBLE_EQ(x[1][2], 10.0);
    // The widths of the upper row, 10 + 20; the bottom row has no influence.
    EXPECT_DOUBLE_EQ(x[1][3], 30.0);
    // upper row: the bottom row's corner plus the bottom row's height
    EXPECT_DOUBLE_EQ(y[2][2], 0.0);
    EXPECT_DOUBLE_EQ(y[1][2], 14.0);
    EXPECT_DOUBLE_EQ(y[1][3], 16.0);
    // One regular cell size of 10 above the bottom edge, not the height of 12 given for the cell
    // below.
    EXPECT_DOUBLE_EQ(y[1][1], 10.0);  // the first column keeps the regular corner
}

// ---------------------------------------------------------------------------
// elevation, slope and aspect

TEST(MaxElevation, OverActiveCellsOnly)
{
    GeometryFixture f;
    f.SetZones({{N, 1, 1, N}, {1, N, 1, N}}, 1.0);
    // Finds the active columns of each row, from its first to its last zone cell: 2 to 3 in row 1
    // and 1 to 3 in row 2. This is why the 700 counts and the 900s do not.
    f.Rank();
    // 900 lies outside the active columns; 700 inside them although its zone cell is nodata
    const int index = f.Put("[elevation_model]", {{900, 100, 200, 900}, {300, 700, 400, 900}}, "dem.asc");
    EXPECT_DOUBLE_EQ(f.config->ComputeMaxElevation(index), 700.0);
    const int empty = f.Put("empty", setuptest::Uniform(2, 4, N), "empty.asc");
    // Without a single valid elevation the result is the nodata value, not 0.
    EXPECT_DOUBLE_EQ(f.config->ComputeMaxElevation(empty), N);
}

struct SlopeCase
{
    const char* name;
    // Elevations of the four direct neighbours; the test passes a cell size of 10.
    double north, south, west, east;
    double slope, aspect;
};
void PrintTo(const SlopeCase& c, std::ostream* os) { *os << c.name; }

// RisingNorth climbs 20 over two cells of 10, a gradient of 1 and so 45 degrees, and it falls
// towards the south, 180. RisingNorthEast has a gradient of 1 in both directions, together
// sqrt(2), whose arctangent is 54.7356 degrees; it falls to the south-west, 225. Flat ground gets
// aspect 0.
const SlopeCase kSlopes[] = {
    {"Flat", 5, 5, 5, 5, 0, 0},
    {"RisingNorth", 20, 0, 10, 10, 45, 180},
    {"RisingSouth", 0, 20, 10, 10, 45, 0},
    {"RisingEast", 10, 10, 0, 20, 45, 270},
    {"RisingWest", 10, 10, 20, 0, 45, 90},
    {"RisingNorthEast", 20, 0, 0, 20, 54.735610317245346, 225},
};

class SlopeTable : public ::testing::TestWithParam<SlopeCase>
{
};

TEST_P(SlopeTable, DownslopeAzimuthClockwiseFromNorth)
{
    const SlopeCase& sc = GetParam();
    const SlopeAspect sa = SlopeAndAspectOf(sc.north, sc.south, sc.west, sc.east, 10.0);
    EXPECT_NEAR(sa.slope, sc.slope, 1e-9);
    EXPECT_NEAR(sa.aspect, sc.aspect, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlopeTable, ::testing::ValuesIn(kSlopes),
                         [](const ::testing::TestParamInfo<SlopeCase>& info) { return info.param.name; });

// An elevation model rising by one cell size per cell towards the north (or
// east), in store entry 2 like the set-up leaves it.
int PutPlane(GeometryFixture& f, int rows, int cols, bool north)
{
    // The zones must be set before, since the height step is taken from their cell size. Row 0
    // lies furthest north, so rows - r makes the plane rise northwards: with 5 rows and size 25 it
    // runs from 125 in the south to 225 in the north.
    Rows z(static_cast<std::size_t>(rows), std::vector<double>(static_cast<std::size_t>(cols)));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            z[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                100.0 + (north ? (rows - r) : c) * f.config->Setup().cellsize;
    return f.Put("[elevation_model]", z, "dem.asc");
}

TEST(SlopeAndAspect, PlanesRisingNorthAndEast)
{
    for (bool north : {true, false})
    {
        GeometryFixture f;
        f.SetZones(setuptest::Uniform(5, 6, 1), 25.0);
        PutPlane(f, 5, 6, north);
        const int before = f.config->standardGridCount;
        f.config->MakeSlopeAndAspect();
        double** slope = f.Data("slope_angle");
        double** aspect = f.Data("slope_aspect");
        ASSERT_TRUE(slope && aspect);
        // inner cells computed, border cells filled from them
        for (int r = 1; r <= 5; ++r)
        {
            for (int c = 1; c <= 6; ++c)
            {
                EXPECT_NEAR(slope[r][c], 45.0, 1e-9) << r << "," << c;
                EXPECT_NEAR(aspect[r][c], north ? 180.0 : 270.0, 1e-9) << r << "," << c;
            }
        }
        // Slope and aspect are new entries; no other grid may be added to the count.
        EXPECT_EQ(f.config->standardGridCount, before + 2);
        EXPECT_TRUE(f.Exists("dem.$sl"));
        EXPECT_TRUE(f.Exists("dem.$ex"));
        EXPECT_TRUE(f.Logged("calculating the lokal topography (aspect, slope ...).. "));
    }
}

TEST(SlopeAndAspect, GapInTheElevationModel)
{
    GeometryFixture f;
    f.SetZones(setuptest::Uniform(5, 5, 1), 10.0);
    const int dem = PutPlane(f, 5, 5, true);
    // Removes the centre of the plane after it has been stored; this matrix counts from 1, unlike
    // the rows PutPlane builds.
    f.store[static_cast<std::size_t>(dem)].data[3][3] = N;
    f.config->MakeSlopeAndAspect();
    double** slope = f.Data("slope_angle");
    // the gap has four valid neighbours: it gets a value of its own
    EXPECT_NEAR(slope[3][3], 45.0, 1e-9);
    // its four neighbours lack one neighbour each: filled, still 45 on the plane
    EXPECT_NEAR(slope[2][3], 45.0, 1e-9);
    EXPECT_NEAR(slope[3][2], 45.0, 1e-9);
    EXPECT_NE(slope[3][4], N);
}

TEST(SlopeAndAspect, OneRowHasNothingToFillFrom)
{
    GeometryFixture f;
    f.SetZones(setuptest::Uniform(1, 4, 1), 10.0);
    PutPlane(f, 1, 4, false);
    // With one row no cell has neighbours to the north and south, so nothing is computed, and the
    // filling finds no valid cell to start from.
    f.config->MakeSlopeAndAspect();
    for (int c = 1; c <= 4; ++c)
    {
        EXPECT_EQ(f.Data("slope_angle")[1][c], N);
        EXPECT_EQ(f.Data("slope_aspect")[1][c], N);
    }
}

TEST(SlopeAndAspect, GivenSlopeIsUsedAndOnlyTheAspectComputed)
{
    GeometryFixture f;
    f.SetZones(setuptest::Uniform(3, 3, 1), 10.0);
    PutPlane(f, 3, 3, false);
    // Has to be in the store before the call, which keeps a slope it finds there. The value 7
    // differs from the 45 degrees of the plane, so a recomputed slope would show.
    f.Put("slope_angle", setuptest::Uniform(3, 3, 7.0), "myslope.asc");
    f.config->MakeSlopeAndAspect();
    EXPECT_EQ(f.Data("slope_angle")[2][2], 7.0);
    // The centre is the one cell of a 3 x 3 grid with all four neighbours; the plane rises to the
    // east and so faces west, 270.
    EXPECT_NEAR(f.Data("slope_aspect")[2][2], 270.0, 1e-9);
    EXPECT_TRUE(f.Exists("dem.$ex"));
    EXPECT_FALSE(f.Exists("dem.$sl"));
}

TEST(SlopeAndAspect, NoElevationModelNoGrids)
{
    GeometryFixture f;
    f.SetZones(setuptest::Uniform(3, 3, 1), 10.0);
    f.config->MakeSlopeAndAspect();
    // 0 means that no grid has this name.
    EXPECT_EQ(f.config->FindGrid("slope_angle"), 0);
    EXPECT_EQ(f.config->FindGrid("slope_aspect"), 0);
}

TEST(FillFromNeighbours, MeanOfValidNeighboursInsideTheGrid)
{
    GeometryFixture f;
    f.SetGeometry(3, 3, 1.0);
    double** g = f.Grid({{1, 2, N}, {N, N, 6}, {3, N, N}});
    f.config->FillFromNeighbours(2, 2, g);
    EXPECT_DOUBLE_EQ(g[2][2], 3.0);  // (1 + 2 + 6 + 3) / 4
    // Works on the grid as the first call left it: the valid neighbours are the 2 and the 3 just
    // filled into the centre. The old value 1 of the cell itself does not enter the mean.
    f.config->FillFromNeighbours(1, 1, g);
    EXPECT_DOUBLE_EQ(g[1][1], (2.0 + 3.0) / 2.0);  // corner: three neighbours, two of them valid
    double** empty = f.Grid(setuptest::Uniform(3, 3, N));
    f.config->FillFromNeighbours(2, 2, empty);
    // With no valid neighbour the cell stays nodata, and no division by zero takes place.
    EXPECT_EQ(empty[2][2], N);
    f.config->FreeMatrix(g, 1, 3, 1, 3);
    f.config->FreeMatrix(empty, 1, 3, 1, 3);
}

TEST(IceFirnGrid, LookedUpAndReportedWhenMissing)
{
    GeometryFixture f;
    f.SetZones(setuptest::Uniform(1, 1, 1), 1.0);
    f.Put("a", {{1}}, "a.asc");
    f.config->CheckIceFirnGrid();
    // The zones and the grid "a" occupy entries 1 and 2, so position 3 is the first one past the
    // end of the list, where the search stopped.
    EXPECT_TRUE(f.Logged("ice-grid not found in memory (at position 3)")) << f.log.Screen();

    // A second fixture brings an empty log, so the message of the first one cannot disturb the
    // check.
    GeometryFixture g;
    g.SetZones(setuptest::Uniform(1, 1, 1), 1.0);
    g.Put("ice_firn", {{1}}, "ice.asc");
    g.config->CheckIceFirnGrid();
    EXPECT_FALSE(g.Logged("ice-grid not found"));
}

TEST(RadiationCorrection, SectionRequired)
{
    GeometryFixture f;
    f.config->SetControlFilePath(f.dir.Write("run.ctl", "[radiation_correction]\n2 # switch\n"));
    // The section is searched in the open control file, so the file has to be opened after each
    // change of the path and before the switch is read.
    ASSERT_TRUE(f.config->OpenControlFile());
    f.config->ReadRadiationCorrectionSwitch();
    EXPECT_EQ(f.config->radiationCorrectionSwitch, 2);

    f.config->SetControlFilePath(f.dir.Write("other.ctl", "[model_time]\n1\n"));
    ASSERT_TRUE(f.config->OpenControlFile());
    // A control file without the section is an error; there is no default for the switch.
    EXPECT_EQ(configtest::CodeOf([&] { f.config->ReadRadiationCorrectionSwitch(); }), 17);
}

}  // namespace
