// Grid and stack files: formats, round trips, byte layout, statistics header,
// retries, format recognition, geometry checks, hole filling and SIGINT.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/signals.h"
#include "kernel_test_util.h"
#include "setup_access.h"

using kerneltest::CodeOf;
using torvi_test::ReadTextFile;
using torvi_test::WriteTextFile;

namespace
{
const std::string kGridData = std::string(TORVI_TEST_DATA) + "/grids/";
using kerneltest::kNodata;

template <class T>
std::vector<T> Values(const std::string& bytes)
{
    std::vector<T> v(bytes.size() / sizeof(T));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}

template <class T>
std::string BytesOf(const std::vector<T>& v)
{
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

using kerneltest::SigintAction;

class GridFileTest : public kerneltest::LoggedScratchTest
{
protected:
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        ASSERT_EQ(chdir(dir_.c_str()), 0);  // hole filling appends to modell_0.log here
        obj_ = std::make_unique<torvi_test::SetupAccess<modelobject>>(
            log_.get(), torvi_test::FilesSetup("control.txt", true, true, dir_, dir_));
        obj_->moduleName = "snow";
        store_.resize(kGridStoreSize);
        store_[1].fileName = "zones/catchment_zone_grid_of_the_upper_valley.asc";
        obj_->EditSetup([&](CommonSetup& s) { s.gridStore = store_.data(); });
        SetGeometry(3, 2);
    }
    void TearDown() override
    {
        for (const ReadMatrix& m : owned_) obj_->FreeMatrix(m.grid, 1, m.rows, 1, m.cols);
        grids_.clear();
        obj_.reset();
        log_->Close();
        ASSERT_EQ(chdir(oldCwd_.c_str()), 0);
        signal(SIGINT, SIG_DFL);
    }
    void SetGeometry(int cols, int rows)
    {
        obj_->EditSetup(
            [&](CommonSetup& s)
            {
                s.ncols = cols;
                s.nrows = rows;
                s.lastRow = rows;
                s.xllcorner = 612345.5;
                s.yllcorner = 5312525;
                s.cellsize = 0.1;
                s.nodata = kNodata;
            });
    }
    // A grid of the object's size (rows given from the first, northernmost).
    double** Grid(std::initializer_list<std::initializer_list<double>> rows)
    {
        grids_.push_back(std::make_unique<OwnedMatrix>(*obj_, obj_->Setup().nrows, obj_->Setup().ncols));
        double** g = grids_.back()->get();
        int r = 1;
        for (const auto& row : rows)
        {
            int c = 1;
            for (double v : row) g[r][c++] = v;
            ++r;
        }
        return g;
    }
    // Reads a grid into a new matrix that the fixture frees.
    double** Read(const std::string& name, int holeMode = 0, double fill = 0, bool strict = false)
    {
        double** g = nullptr;
        obj_->ReadGrid(name, &g, holeMode, true, true, fill, strict, true);
        owned_.push_back({g, obj_->Setup().nrows, obj_->Setup().ncols});
        return g;
    }
    void ExpectGrid(double** g, std::initializer_list<std::initializer_list<double>> rows)
    {
        int r = 1;
        for (const auto& row : rows)
        {
            int c = 1;
            for (double v : row)
            {
                EXPECT_EQ(g[r][c], v) << "row " << r << ", col " << c;
                ++c;
            }
            ++r;
        }
    }
    std::string Path(const std::string& name) const { return dir_ + name; }

    std::string oldCwd_;
    std::unique_ptr<torvi_test::SetupAccess<modelobject>> obj_;
    std::vector<GridStoreEntry> store_;
    std::vector<std::unique_ptr<OwnedMatrix>> grids_;
    struct ReadMatrix
    {
        double** grid;
        int rows, cols;
    };
    std::vector<ReadMatrix> owned_;  // matrices made by ReadGrid
};

struct Format
{
    const char* name;
    bool text, dbl;
};
const Format kFormats[] = {{"text", true, false}, {"double", false, true}, {"float", false, false}};

TEST_F(GridFileTest, TextGridHasTheExactHeaderAndTabSeparatedRows)
{
    double** g = Grid({{1.5, -2, 300}, {4, 5.25, kNodata}});
    obj_->WriteGrid("g.asc", g, true, false);
    EXPECT_EQ(ReadTextFile(Path("g.asc")),
              "ncols\t3\nnrows\t2\nxllcorner\t612345.5\nyllcorner\t5312525\ncellsize\t0.1\n"
              "nodata_value\t-9999\n"
              "1.5\t-2\t300\n4\t5.25\t-9999\n");
}

TEST_F(GridFileTest, CellValuesAndHeaderValuesRoundTrip)
{
    obj_->EditSetup(
        [](CommonSetup& s)
        {
            s.xllcorner = 3456789.123456789;
            s.cellsize = 1.0 / 3.0;
        });
    double** g = Grid({{1234567.8, 0.000012345678, 1e20}, {-0.5, 100000, 1000000}});
    obj_->WriteGrid("g.asc", g, true, false);
    std::string text = ReadTextFile(Path("g.asc"));
    EXPECT_NE(text.find("\n1.2345678e+06\t1.2345678e-05\t1e+20\n-0.5\t100000\t1e+06\n"), std::string::npos)
        << text;
    double x = 0, cs = 0;
    std::sscanf(text.c_str() + text.find("xllcorner") + 10, "%lf", &x);
    std::sscanf(text.c_str() + text.find("cellsize") + 9, "%lf", &cs);
    EXPECT_EQ(x, obj_->Setup().xllcorner);
    EXPECT_EQ(cs, obj_->Setup().cellsize);
}

// A cell value keeps the "%g" form where six digits carry it exactly; any
// other value is written with the shortest digits that read back as the same
// double, so that a state grid restarts a run exactly.
TEST_F(GridFileTest, CellValuesAreWrittenAsPrintfGOrWithTheirRoundTripDigits)
{
    struct Case
    {
        double value;
        const char* text;
    };
    const Case cases[] = {{0.1 + 0.2, "0.30000000000000004"},
                          {1234565, "1.234565e+06"},
                          {999999.5, "999999.5"},
                          {0.0001, "0.0001"},
                          {0.00001, "1e-05"},
                          {1e15, "1e+15"},
                          {-0.0, "-0"},
                          {5e-324, "4.94066e-324"},
                          {1e308, "1e+308"},
                          {-1.5e-7, "-1.5e-07"},
                          {123456, "123456"},
                          {1234567, "1.234567e+06"},
                          {2.5, "2.5"},
                          {0.000123456789, "0.000123456789"},
                          {100000, "100000"},
                          {999999.49, "999999.49"},
                          {8.5e-5, "8.5e-05"},
                          {-9999, "-9999"},
                          {3e2, "300"},
                          {1.0 / 3, "0.3333333333333333"},
                          {720.38212345678911, "720.3821234567891"}};
    const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
    SetGeometry(n, 1);
    double** g = Grid({{}});
    std::string expected;
    for (int c = 1; c <= n; ++c)
    {
        g[1][c] = cases[c - 1].value;
        expected += std::string(cases[c - 1].text) + (c < n ? "\t" : "\n");
    }
    obj_->WriteGrid("g.asc", g, true, false);
    std::string text = ReadTextFile(Path("g.asc"));
    EXPECT_EQ(text.substr(text.find("-9999\n") + 6), expected);
    // and they read back exactly
    double** back = Read("g.asc");
    ASSERT_NE(back, nullptr);
    for (int c = 1; c <= n; ++c) EXPECT_EQ(back[1][c], cases[c - 1].value) << cases[c - 1].text;
}

TEST_F(GridFileTest, LargeTextGridsReadAcrossManyBuffers)
{
    // about 4 MB of text: read in shares by several threads, numbers split at
    // the nominal ends of the shares
    SetGeometry(701, 650);
    OwnedMatrix g(*obj_, 650, 701);
    for (int r = 1; r <= 650; ++r)
        for (int c = 1; c <= 701; ++c)
            g[r][c] = ((r * 7919 + c * 104729) % 1000003 - 300000) / 100.0;  // as strtod reads it
    obj_->WriteGrid("big.asc", g.get(), true, false);
    const std::string text = ReadTextFile(Path("big.asc"));
    ASSERT_GT(text.size(), 3000000u);
    auto compare = [&](double** back)
    {
        for (int r = 1; r <= 650; ++r)
            for (int c = 1; c <= 701; ++c)
                if (back[r][c] != g[r][c])
                {
                    ADD_FAILURE() << "row " << r << ", col " << c << ": " << back[r][c] << " != " << g[r][c];
                    return;
                }
    };
    compare(Read("big.asc"));
    // the same cells whatever the number of threads, shares of uneven length
    const int threads = omp_get_max_threads();
    for (int t : {1, 2, 3, 4})
    {
        SCOPED_TRACE(testing::Message() << t << " threads");
        omp_set_num_threads(t);
        compare(Read("big.asc"));
    }
    omp_set_num_threads(threads);

    // forms that only the value-by-value reading takes, near the end of the file
    const std::size_t lastRow = text.rfind('\n', text.size() - 2) + 1;
    const std::size_t firstTab = text.find('\t', lastRow);
    std::string plus = text;
    plus.replace(lastRow, firstTab - lastRow, "+12.5");
    WriteTextFile(Path("plus.asc"), plus);
    g[650][1] = 12.5;
    compare(Read("plus.asc"));

    // an unreadable value far into the file is named by its row and column:
    // "-479.36" becomes "-4x9.36", read as -4 and the unreadable "x9.36"
    std::string bad = text;
    ASSERT_EQ(bad.substr(lastRow, firstTab - lastRow), "-479.36");
    bad[lastRow + 2] = 'x';
    WriteTextFile(Path("bad.asc"), bad);
    double** none = nullptr;
    EXPECT_EQ(CodeOf([&] { obj_->ReadGrid("bad.asc", &none, 0, true, false, 0, false, true); }), 22);
    EXPECT_NE(screen_.str().find("in ASCII-Format in row 650, col 2\n"), std::string::npos);

    // a file that ends one value early
    WriteTextFile(Path("cut.asc"), text.substr(0, text.rfind('\t')));
    EXPECT_EQ(CodeOf([&] { obj_->ReadGrid("cut.asc", &none, 0, true, false, 0, false, true); }), 22);
    EXPECT_NE(screen_.str().find("in ASCII-Format in row 650, col 701\n"), std::string::npos);
}

TEST_F(GridFileTest, GridRoundTripsInEveryFormat)
{
    for (const Format& f : kFormats)
    {
        SCOPED_TRACE(f.name);
        double** g = Grid({{1.5, -2, 300}, {4, 5.25, kNodata}});
        obj_->WriteGrid("g.grd", g, f.text, f.dbl);
        double** back = Read("g.grd");
        ExpectGrid(back, {{1.5, -2, 300}, {4, 5.25, kNodata}});
        EXPECT_EQ(obj_->fileHeader[0], 3);
        EXPECT_EQ(obj_->fileHeader[1], 2);
        EXPECT_EQ(obj_->fileHeader[2], 612345);  // corners are kept rounded down
        EXPECT_EQ(obj_->fileHeader[3], 5312525);
    }
}

// One rule of missing cells in every format: a cell at or below the model's
// nodata value, or that value in the digits of a float, is read as exactly
// the nodata value, in text, double and float grids alike; a cell above it
// by more than float rounding stays data. (Before, a binary grid kept
// -9999.5 and -9999.0000001 as data, and a text grid -9999.5.)
TEST_F(GridFileTest, EveryFormatReadsCellsAtOrBelowNodataAsMissing)
{
    SetGeometry(4, 2);
    for (const Format& f : kFormats)
    {
        SCOPED_TRACE(f.name);
        // (a float grid cannot hold -9999.0000001 or -9998.9999 apart from -9999)
        obj_->WriteGrid("near.grd",
                        Grid({{-9999.0000001, kNodata, 7, -9998.9999}, {-9999.5, 0, -1e6, -9998.99}}), f.text,
                        f.dbl);
        double** back = Read("near.grd");
        ExpectGrid(back,
                   {{kNodata, kNodata, 7, kNodata},
                    {kNodata, 0, kNodata, f.dbl || f.text ? -9998.99 : static_cast<double>(-9998.99f)}});
    }
}

// Under a zone grid whose nodata value lies below -9999 the model writes
// that value into the header of every grid and stack, and reads them back in
// every format: -9999 is then data. A float grid whose cells are all nodata
// (its statistics -99999, which read as doubles are a huge number) is still
// a float grid. (Before, a binary grid or stack was recognised only by a
// header nodata value of exactly -9999: code 22.)
TEST_F(GridFileTest, GridsAndStacksWrittenUnderALowerNodataReadBack)
{
    for (const double nodata : {-99999.0, -3.4028234663852886e+38, -1e30})
        for (const Format& f : kFormats)
        {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(nodata));
            obj_->EditSetup([&](CommonSetup& s) { s.nodata = nodata; });
            // (a float grid's nodata cells hold the model's value rounded to
            // float, below it or the same float: read as exactly the model's)
            obj_->WriteGrid("low.grd", Grid({{nodata, kNodata, 7}, {-10000, 0.25, nodata}}), f.text, f.dbl);
            ExpectGrid(Read("low.grd"), {{nodata, kNodata, 7}, {-10000, 0.25, nodata}});
            obj_->WriteGrid("empty.grd", Grid({{nodata, nodata, nodata}, {nodata, nodata, nodata}}), f.text,
                            f.dbl);
            ExpectGrid(Read("empty.grd"), {{nodata, nodata, nodata}, {nodata, nodata, nodata}});

            double*** s = obj_->matrix3d(1, 2, 1, 3, 1, 0);
            s[1][1][0] = nodata;
            s[2][3][1] = kNodata;
            obj_->WriteStack("low.stk", s, 1, f.text, f.dbl);
            obj_->Free3DMatrix(s, 1, 2);
            double*** back = nullptr;
            ASSERT_EQ(CodeOf([&] { obj_->ReadStack("low.stk", &back, true); }), 0) << screen_.str();
            EXPECT_EQ(back[1][1][0],
                      f.text || f.dbl ? nodata : static_cast<double>(static_cast<float>(nodata)));
            EXPECT_EQ(back[2][3][1], kNodata);
            obj_->Free3DMatrix(back, 1, 2);
        }
}

TEST_F(GridFileTest, NegativeFractionalCornerRoundTrips)
{
    obj_->EditSetup(
        [](CommonSetup& s)
        {
            s.xllcorner = -10.5;
            s.yllcorner = -0.25;
        });
    for (const Format& f : kFormats)
    {
        SCOPED_TRACE(f.name);
        obj_->WriteGrid("neg.grd", Grid({{1, 2, 3}, {4, 5, 6}}), f.text, f.dbl);
        ExpectGrid(Read("neg.grd"), {{1, 2, 3}, {4, 5, 6}});
    }
}

TEST_F(GridFileTest, BinaryGridsHaveTwelveHeaderValuesWithStatistics)
{
    double** g = Grid({{1, 2, 3}, {4, 5, 6}});
    obj_->WriteGrid("g.dbl", g, false, true);
    obj_->WriteGrid("g.flt", g, false, false);
    const std::string dbl = ReadTextFile(Path("g.dbl"));
    const std::string flt = ReadTextFile(Path("g.flt"));
    ASSERT_EQ(dbl.size(), 144u);  // 96 + 6 x 8
    ASSERT_EQ(flt.size(), 72u);   // 48 + 6 x 4
    const double sd = std::sqrt(3.5);
    const std::vector<double> expected = {3,  2,   612345.5, 5312525, 0.1, kNodata, 6, 1, 6,
                                          21, 3.5, sd,       1,       2,   3,       4, 5, 6};
    EXPECT_EQ(Values<double>(dbl), expected);
    std::vector<float> expectedFloat(expected.begin(), expected.end());
    EXPECT_EQ(Values<float>(flt), expectedFloat);
    for (int i = 6; i < 12; ++i) EXPECT_EQ(obj_->fileHeader[i], expected[static_cast<std::size_t>(i)]) << i;
}

TEST_F(GridFileTest, StatisticsHeaderFollowsActiveRangesAndCellArea)
{
    struct Case
    {
        const char* name;
        ColumnRange ranges[3];  // rows 1 and 2
        double area;            // relative cell area everywhere; 0 = none
        std::vector<double> cells;
        std::vector<double> statistics;  // count, min, max, sum, mean, deviation
    } cases[] = {
        {"half cell area",
         {{}, {1, 3}, {1, 3}},
         0.5,
         {1, 2, 3, 4, 5, 6},
         {3, 1, 6, 10.5, 3.5, std::sqrt((45.5 - 10.5 * 10.5 / 3) / 2)}},
        {"active part of a row", {{}, {2, 3}, {1, 1}}, 0, {1, 2, 3, 4, 5, 6}, {3, 2, 4, 9, 3, 1}},
        {"row without active cells counts every column",
         {{}, {0, -1}, {2, 2}},
         0.5,
         {1, 2, 3, 4, 5, 6},
         {3.5, 1, 5, 8.5, 8.5 / 3.5, std::sqrt((1 + 4 + 9 + 12.5 - 8.5 * 8.5 / 3.5) / 2.5)}},
        {"all nodata",
         {{}, {1, 3}, {1, 3}},
         0,
         {kNodata, kNodata, kNodata, kNodata, kNodata, kNodata},
         {0, 0, 0, 0, kNodata, kNodata}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        obj_->EditSetup([&](CommonSetup& s) { s.activeColumns = const_cast<ColumnRange*>(c.ranges); });
        double** area = c.area > 0 ? Grid({{c.area, c.area, c.area}, {c.area, c.area, c.area}}) : nullptr;
        obj_->relCellArea = area;
        const auto& v = c.cells;
        obj_->WriteGrid("s.dbl", Grid({{v[0], v[1], v[2]}, {v[3], v[4], v[5]}}), false, true);
        std::vector<double> header = Values<double>(ReadTextFile(Path("s.dbl")));
        for (int i = 0; i < 6; ++i)
            EXPECT_DOUBLE_EQ(header[6 + static_cast<std::size_t>(i)],
                             c.statistics[static_cast<std::size_t>(i)])
                << i;
    }
    obj_->EditSetup([](CommonSetup& s) { s.activeColumns = nullptr; });
    obj_->relCellArea = nullptr;
}

TEST_F(GridFileTest, MissingRowsAreWrittenAsNodata)
{
    double** g = Grid({{1, 2, 3}, {4, 5, 6}});
    double* saved = g[2];
    g[2] = nullptr;
    obj_->WriteGrid("n.asc", g, true, false);
    obj_->WriteGrid("n.dbl", g, false, true);
    g[2] = saved;
    std::string text = ReadTextFile(Path("n.asc"));
    EXPECT_EQ(text.substr(text.find("-9999\n") + 6), "1\t2\t3\n-9999\t-9999\t-9999\n");
    std::vector<double> v = Values<double>(ReadTextFile(Path("n.dbl")));
    EXPECT_EQ(std::vector<double>(v.begin() + 12, v.end()),
              (std::vector<double>{1, 2, 3, kNodata, kNodata, kNodata}));
    EXPECT_EQ(v[6], 3);  // only the written row counts
}

TEST_F(GridFileTest, MaskedGridSetsCellsOutsideTheCatchmentToNodata)
{
    ColumnRange ranges[3] = {{}, {2, 2}, {0, -1}};
    obj_->EditSetup([&](CommonSetup& s) { s.activeColumns = ranges; });
    double** g = Grid({{1, 2, 3}, {4, 5, 6}});
    obj_->WriteMaskedGrid("m.asc", g, true, false);
    ExpectGrid(g, {{kNodata, 2, kNodata}, {kNodata, kNodata, kNodata}});
    std::string text = ReadTextFile(Path("m.asc"));
    EXPECT_EQ(text.substr(text.find("-9999\n") + 6), "-9999\t2\t-9999\n-9999\t-9999\t-9999\n");
    obj_->EditSetup([](CommonSetup& s) { s.activeColumns = nullptr; });
}

TEST_F(GridFileTest, FormatsAreRecognisedByTheirFirstBytes)
{
    obj_->SetInputDirectory(kGridData);
    ExpectGrid(Read("ncols_caps.asc"), {{1, 2, 3}, {4, 5, 6}});
    // CRLF line ends, a leading '+', an exponent; corners differ only after the point
    ExpectGrid(Read("crlf.asc"), {{1.5, -2, 300}, {4, 5.25, kNodata}});
}

TEST_F(GridFileTest, UnreadableGridsEndWith22)
{
    std::vector<double> nearly(12 + 6, 0.0);
    nearly[0] = 3;
    nearly[1] = 2;
    nearly[5] = -9998;  // sixth double not -9999, sixth float (bytes 20..23) 0
    WriteTextFile(Path("nearly.grd"), BytesOf(nearly));
    WriteTextFile(Path("tiny.grd"), "abc");
    WriteTextFile(Path("image.gif"), "GIF89a\x03\x00\x02\x00 not really an image");
    std::vector<double> shortDouble = {3, 2, 612345.5, 5312525, 0.1, kNodata, 0, 0, 0,
                                       0, 0, 0,        1,       2,   3,       4, 5};
    WriteTextFile(Path("short.dbl"), BytesOf(shortDouble));
    std::vector<double> longDouble = shortDouble;
    longDouble.push_back(6);
    longDouble.push_back(7);  // one value more than the six cells
    WriteTextFile(Path("long.dbl"), BytesOf(longDouble));
    std::vector<float> shortFloat = {3, 2, 612345.5f, 5312525, 0.1f, kNodata, 0, 0, 0, 0, 0, 0, 1, 2, 3};
    WriteTextFile(Path("short.flt"), BytesOf(shortFloat));
    WriteTextFile(Path("cut.asc"),
                  "ncols 3\nnrows 2\nxllcorner 612345.5\nyllcorner 5312525\ncellsize 0.1\n"
                  "nodata_value -9999\n1 2\n");
    std::vector<float> shortFloatHeader = {3, 2, 612345.5f, 5312525, 0.1f, kNodata, 0, 0};
    WriteTextFile(Path("header.flt"), BytesOf(shortFloatHeader));
    // read value by value (a sign "+"), one value beyond the last row
    WriteTextFile(Path("plus.asc"),
                  "ncols 3\nnrows 2\nxllcorner 612345.5\nyllcorner 5312525\ncellsize 0.1\n"
                  "nodata_value -9999\n+1 2 3\n4 5 6\n7\n");
    std::vector<double> shortDoubleHeader = {3, 2, 612345.5, 5312525, 0.1, kNodata, 0};
    WriteTextFile(Path("header.dbl"), BytesOf(shortDoubleHeader));
    // a raster without nodata, written with a five-line header: its first two
    // cells stand where the nodata line belongs
    WriteTextFile(Path("noline.asc"),
                  "ncols 3\nnrows 2\nxllcorner 612345.5\nyllcorner 5312525\ncellsize 0.1\n"
                  "-9999 -9999 1\n2 3 4\n");
    WriteTextFile(Path("noline_data.asc"),
                  "NCOLS 3\nNROWS 2\nXLLCORNER 612345.5\nYLLCORNER 5312525\nCELLSIZE 0.1\n"
                  "512.25 -9999 1\n2 3 4\n");
    struct Case
    {
        std::string directory, name, message;
    } cases[] = {
        {dir_, "nearly.grd",
         "could not recognise file format (neither ascii, nor single, double, or GIF) for " +
             Path("nearly.grd") + "\n"},
        {dir_, "tiny.grd", "could not recognise file format"},
        {dir_, "image.gif", "image.gif"},
        // a body that does not fit the declared sizes is refused before it is read
        {dir_, "short.dbl",
         "error reading " + Path("short.dbl") +
             ": its header declares 3 columns and 2 rows, which do not fit the file of 136 bytes\n"},
        {dir_, "long.dbl",
         "error reading " + Path("long.dbl") + ": its header declares 3 columns and 2 rows"},
        {dir_, "short.flt",
         "error reading " + Path("short.flt") + ": its header declares 3 columns and 2 rows"},
        {dir_, "cut.asc", "error reading " + Path("cut.asc") + ": its header declares 3 columns and 2 rows"},
        {dir_, "header.flt", "error reading double value #9 from the header of " + Path("header.flt") + "\n"},
        {dir_, "header.dbl", "error reading double value from the header of " + Path("header.dbl") + "\n"},
        {kGridData, "short_row.asc",
         "error reading ascii grid " + kGridData + "short_row.asc in ASCII-Format in row 2, col 3\n"},
        {kGridData, "bad_value.asc",
         "error reading ascii grid " + kGridData + "bad_value.asc in ASCII-Format in row 2, col 2\n"},
        {kGridData, "bad_header.asc", "error reading ascii value #4 from " + kGridData + "bad_header.asc\n"},
        // a row written twice shifts every row below it: more values than the header declares
        {kGridData, "extra_row.asc",
         "error reading ascii grid " + kGridData +
             "extra_row.asc: it holds 9 values, but its header declares 3 columns and 2 rows (6 values)\n"},
        {dir_, "plus.asc",
         "error reading ascii grid " + Path("plus.asc") +
             ": it holds 7 values, but its header declares 3 columns and 2 rows (6 values)\n"},
        {dir_, "noline.asc",
         "error reading ascii grid " + Path("noline.asc") +
             ": its header has no nodata line: its sixth line must give \"nodata_value\" and the grid's "
             "nodata value, but the file has the number -9999 there, so the header ends after the cell size "
             "and its first cells would be read as the nodata value; write the line \"nodata_value -9999\" "
             "after the cell size (and -9999 in any cell without a value)\n"},
        // (before, refused as a file whose nodata value -9999 lies above the model's)
        {dir_, "noline_data.asc",
         "error reading ascii grid " + Path("noline_data.asc") +
             ": its header has no nodata line: its sixth line must give \"nodata_value\" and the grid's "
             "nodata value, but the file has the number 512.25 there"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        screen_.str("");
        obj_->SetInputDirectory(c.directory);
        double** g = nullptr;
        EXPECT_EQ(CodeOf([&] { obj_->ReadGrid(c.name, &g, 0, true, false, 0, false, true); }), 22);
        EXPECT_EQ(g, nullptr);
        EXPECT_NE(screen_.str().find(c.message), std::string::npos) << screen_.str();
    }
}

TEST_F(GridFileTest, MissingGridIsTriedSixTimesThen21)
{
    double** g = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CodeOf([&] { obj_->ReadGrid("absent.asc", &g, 0, true, false, 0, false, true); }), 21);
    // the five waits between the tries last the 200 ms the message promises
    // (a lower bound only: a slow machine waits longer, never shorter)
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5 * 200));
    std::string expected;
    for (int left = 5; left >= 1; --left)
        expected += "error opening " + Path("absent.asc") +
                    ". Will try again in 200 ms... (retriesleft = " + std::to_string(left) + ")\n";
    expected += "still error opening " + Path("absent.asc") + " - no retry. (No such file or directory)\n";
    EXPECT_EQ(screen_.str(), expected);
}

TEST_F(GridFileTest, GeometryMismatchEndsWith24)
{
    struct Case
    {
        const char* name;
        int cols, rows;
        double x, y, cs, nd;
        bool accepted;
    } cases[] = {
        {"same", 3, 2, 612345.5, 5312525, 0.1, kNodata, true},
        {"x differs after the point", 3, 2, 612345.9, 5312525.7, 0.1, kNodata, true},
        {"lower nodata", 3, 2, 612345.5, 5312525, 0.1, -99999, true},
        {"the model's nodata in the digits of a float", 3, 2, 612345.5, 5312525, 0.1, -9998.9999, true},
        {"columns", 4, 2, 612345.5, 5312525, 0.1, kNodata, false},
        {"rows", 3, 3, 612345.5, 5312525, 0.1, kNodata, false},
        {"x whole part", 3, 2, 612346.5, 5312525, 0.1, kNodata, false},
        {"y whole part", 3, 2, 612345.5, 5312524.9, 0.1, kNodata, false},
        {"cell size", 3, 2, 612345.5, 5312525, 0.1000001, kNodata, false},
        {"higher nodata", 3, 2, 612345.5, 5312525, 0.1, -9998, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        screen_.str("");
        std::ostringstream text;
        text.precision(17);
        text << "ncols " << c.cols << "\nnrows " << c.rows << "\nxllcorner " << c.x << "\nyllcorner " << c.y
             << "\ncellsize " << c.cs << "\nnodata_value " << c.nd << "\n";
        for (int i = 0; i < c.cols * c.rows; ++i) text << "7 ";
        WriteTextFile(Path("geo.asc"), text.str());
        double** g = nullptr;
        int code = CodeOf([&] { obj_->ReadGrid("geo.asc", &g, 0, true, false, 0, false, true); });
        if (c.accepted)
        {
            EXPECT_EQ(code, 0);
            owned_.push_back({g, obj_->Setup().nrows, obj_->Setup().ncols});
            continue;
        }
        EXPECT_EQ(code, 24);
        // The compared values are shown with the digits that bring them back
        // unchanged: a difference of 1 m in a projected coordinate is visible.
        const auto exact = [](double v)
        {
            char buf[40];
            for (int digits = 6; digits <= 17; ++digits)
            {
                std::snprintf(buf, sizeof buf, "%.*g", digits, v);
                if (std::strtod(buf, nullptr) == v) break;
            }
            return std::string(buf);
        };
        std::ostringstream expected;
        const std::string path = Path("geo.asc");
        expected << path << " has not the specified grid measures (in snow)!\n"
                 << "t_zone_grid_of_the_upper_valley.asc"
                 << " " << path.substr(path.size() > 35 ? path.size() - 35 : 0) << "\n3 " << c.cols << "\n2 "
                 << c.rows << "\n"
                 << "612345.5 " << exact(std::floor(c.x)) << "\n"
                 << "5312525 " << exact(std::floor(c.y)) << "\n"
                 << "0.1 " << exact(c.cs) << "\n"
                 << "-9999 " << exact(c.nd);
        // a nodata value that does not fit is named as such
        if (c.nd != kNodata)
            expected << "\nnodata value: the file declares " << exact(c.nd)
                     << ", the model -9999; a file's nodata value must not lie above the model's, or its "
                        "nodata cells would be read as data";
        expected << "\n";
        EXPECT_EQ(screen_.str(), expected.str());
    }
}

TEST_F(GridFileTest, ReadIntoTheCallersMatrix)
{
    obj_->WriteGrid("g.dbl", Grid({{1, 2, 3}, {4, 5, 6}}), false, true);
    double** target = Grid({{0, 0, 0}, {0, 0, 0}});
    double** passed = target;
    obj_->ReadGrid("g.dbl", &passed, 0, false, false, 0, false, false);
    EXPECT_EQ(passed, target);
    ExpectGrid(target, {{1, 2, 3}, {4, 5, 6}});  // every row, whatever the whole-grid flag says

    double** none = nullptr;
    EXPECT_EQ(CodeOf([&] { obj_->ReadGrid("g.dbl", &none, 0, false, false, 0, false, true); }), 22);
    EXPECT_NE(screen_.str().find("error reading grid " + Path("g.dbl") +
                                 " no memory allocated (pointer given to function is NULL)\n"),
              std::string::npos);
}

TEST_F(GridFileTest, VerboseReadNamesFileAndModule)
{
    obj_->WriteGrid("g.asc", Grid({{1, 2, 3}, {4, 5, 6}}), true, false);
    Read("g.asc");
    EXPECT_EQ(screen_.str(), "reading " + Path("g.asc") + " for snow...\n");
}

// ---- holes ----------------------------------------------------------------------

struct HoleCase
{
    const char* name;
    int holeMode;
    bool strict;
    const char* data;      // rows of the file
    const char* zone;      // rows of the zone grid, N = nodata
    const char* expected;  // rows after the read
    long replaced;
};

TEST_F(GridFileTest, HolesAreFilled)
{
    SetGeometry(3, 3);
    const HoleCase cases[] = {
        {"strict: cell straight above first", 1, true, "1 5 3 / 7 N 8 / 9 9 9", "1 1 1 / 1 1 1 / 1 1 1",
         "1 5 3 / 7 5 8 / 9 9 9", 1},
        {"strict: same row before the row below; outside cells become nodata", 1, true,
         "1 N 3 / 7 N 8 / 9 9 9", "1 N 1 / 1 1 1 / 1 1 N", "1 N 3 / 7 7 8 / 9 9 N", 1},
        {"strict: widening towards the row below", 1, true, "N N N / N N N / 1 N 2", "N N N / N 1 N / N N N",
         "N N N / N 1 N / N N N", 1},
        {"mode 2 takes the fill value", 2, true, "1 5 3 / 7 N 8 / N 9 9", "1 1 1 / 1 1 1 / 1 1 1",
         "1 5 3 / 7 0.5 8 / 0.5 9 9", 2},
        {"mode 1 without strict takes the fill value", 1, false, "1 5 3 / 7 N 8 / 9 9 9",
         "1 1 1 / 1 1 1 / 1 1 1", "1 5 3 / 7 0.5 8 / 9 9 9", 1},
        {"no hole: grid stays as read", 1, true, "1 5 3 / 7 N 8 / 9 9 9", "1 1 1 / 1 N 1 / 1 1 N",
         "1 5 3 / 7 N 8 / 9 9 9", 0},
        {"mode 0 leaves holes, the file's nodata cells nodata", 0, true, "1 5 3 / 7 N 8 / 9 9 9",
         "1 1 1 / 1 1 1 / 1 1 1", "1 5 3 / 7 N 8 / 9 9 9", 0},
    };
    auto parse = [&](const char* rows)
    {
        std::vector<double> v;
        std::istringstream in(rows);
        for (std::string t; in >> t;)
            if (t != "/") v.push_back(t == "N" ? kNodata : std::stod(t));
        return v;
    };
    for (const HoleCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        screen_.str("");
        std::remove("modell_0.log");
        std::vector<double> zone = parse(c.zone), data = parse(c.data), expected = parse(c.expected);
        double** z =
            Grid({{zone[0], zone[1], zone[2]}, {zone[3], zone[4], zone[5]}, {zone[6], zone[7], zone[8]}});
        store_[1].data = z;
        std::ostringstream file;
        file
            << "ncols 3\nnrows 3\nxllcorner 612345.5\nyllcorner 5312525\ncellsize 0.1\nnodata_value -99999\n";
        for (double v : data)
            file << (v == kNodata ? -99999.0 : v) << " ";  // the file's own nodata becomes the model's
        WriteTextFile(Path("h.asc"), file.str());
        double** g = Read("h.asc", c.holeMode, 0.5, c.strict);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(g[i / 3 + 1][i % 3 + 1], expected[static_cast<std::size_t>(i)]) << i;
        const std::string path = Path("h.asc");
        const std::string log = ReadTextFile("modell_0.log");
        if (c.replaced > 0)
        {
            EXPECT_NE(screen_.str().find("In " + path + ": " + std::to_string(c.replaced) +
                                         " nodata values replaced!\n"),
                      std::string::npos)
                << screen_.str();
            EXPECT_NE(
                log.find("in " + path + ": " + std::to_string(c.replaced) + " nodata values replaced!\n\n"),
                std::string::npos)
                << log;
        }
        else
        {
            EXPECT_EQ(screen_.str().find("replaced"), std::string::npos);
        }
        store_[1].data = nullptr;
    }
}

// A cell that holds the nodata value its file declares is nodata whatever
// the hole mode: the value of the header parsed as a double, matched by the
// cell's value exactly or after both are rounded to float (a float raster
// printed with other digits in its header than in its cells); so is every
// cell at or below the model's nodata value. A value above it stays data.
TEST_F(GridFileTest, TheFilesDeclaredNodataIsNodataInEveryHoleMode)
{
    SetGeometry(3, 3);
    store_[1].data = Grid({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
    struct Case
    {
        const char* header;  // the file's nodata value
        const char* cell;    // the text of the cell in row 1, column 2
        bool nodata;
    } cases[] = {
        {"-99999", "-99999", true},
        {"-99999", "-99999.0", true},
        {"-3.4028234663852886e+38", "-3.4028234663852886e+38", true},  // the float nodata of GIS programs
        {"-3.4028234663852886e+38", "-3.4028235e+38", true},           // cells in the digits of a float
        {"-3.4028235e+38", "-3.4028234663852886e+38", true},           // the header in them
        {"-3.40282346639e+38", "-3.40282347e+38", true},
        {"-1e39", "-1e39", true},
        {"-inf", "-inf", true},  // a declared infinite nodata value is nodata, not a value refused
        // every value at or below the model's nodata value is missing too
        // (before, these three were data)
        {"-99999", "-99999.5", true},
        {"-3.4028234663852886e+38", "-3.40282e+38", true},
        {"-1e39", "-1.0000000001e39", true},
        {"-99999", "-9999", true},       // the model's own nodata value
        {"-99999", "-9998.9999", true},  // in the digits of a float
        {"-99999", "-9998.99", false},
        {"-99999", "-9998", false},
        // float rasters of Python programs declare nan: their nan cells are nodata
        {"nan", "nan", true},
        {"NaN", "-nan", true},
        {"nan", "-9999", true},
        {"nan", "2.5", false},
    };
    for (const Case& c : cases)
        for (int holeMode : {0, 1, 2})
        {
            SCOPED_TRACE(std::string(c.header) + " / " + c.cell + ", hole mode " + std::to_string(holeMode));
            std::remove("modell_0.log");
            WriteTextFile(Path("nd.asc"),
                          std::string("ncols 3\nnrows 3\nxllcorner 612345.5\nyllcorner 5312525\n"
                                      "cellsize 0.1\nnodata_value ") +
                              c.header + "\n1 " + c.cell + " 3\n4 5 6\n7 8 " + c.header + "\n");
            double** g = Read("nd.asc", holeMode, 0.5, true);
            // a hole takes the nearest valid cell (hole mode 1, strict) or the fill value
            const double hole = holeMode == 0 ? kNodata : holeMode == 1 ? 1.0 : 0.5;
            EXPECT_EQ(g[1][2], c.nodata ? hole : std::strtod(c.cell, nullptr));
            EXPECT_EQ(g[3][3], holeMode == 0 ? kNodata : holeMode == 1 ? 6.0 : 0.5);
            EXPECT_EQ(g[2][2], 5.0);
        }
    store_[1].data = nullptr;

    // a stack carries the model's nodata value: a cell printed with other
    // digits of that float is nodata too
    WriteTextFile(Path("nd.stk"),
                  "stack_ncols 3\nnrows 1\nxll 612345.5\nyll 5312525\ncs 0.1\nnodata -9999\n"
                  "cnt 0\nmin 0\nmax 0\nsum 0\naverage 0\nnumlevels 0\n"
                  "-9999.0000001\n-9999.5\n2\n");
    SetGeometry(3, 1);
    double*** s = nullptr;
    ASSERT_EQ(obj_->ReadStack("nd.stk", &s, true), 0);
    EXPECT_EQ(s[1][1][0], kNodata);
    EXPECT_EQ(s[1][2][0], -9999.5);
    EXPECT_EQ(s[1][3][0], 2.0);
    obj_->Free3DMatrix(s, 1, 1);
}

TEST_F(GridFileTest, StrictReplacementIsReported)
{
    SetGeometry(3, 3);
    store_[1].data = Grid({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
    WriteTextFile(Path("h.asc"),
                  "ncols 3\nnrows 3\nxllcorner 612345.5\nyllcorner 5312525\ncellsize 0.1\n"
                  "nodata_value -9999\n1 5 3\n7 -9999 8\n9 9 9\n");
    Read("h.asc", 1, 0, true);
    const std::string path = Path("h.asc");
    EXPECT_EQ(screen_.str(), "reading " + path + " for snow...\n" + "... " + path +
                                 " checking nodata values and replace\n" + "y: 2 x: 2in " + path +
                                 ": -9999 replaced by 5\n" + "In " + path + ": 1 nodata values replaced!\n");
    EXPECT_EQ(ReadTextFile("modell_0.log"), "y: 2 x: 2  in " + path +
                                                " -9999.000000 replaced by 5.000000!\n" + "in " + path +
                                                ": 1 nodata values replaced!\n\n");
}

TEST_F(GridFileTest, HoleWithoutValidCellWithinTenCellsEndsWith25)
{
    // one column: catchment cells in row 1 and row 12 or 11, nodata between
    SetGeometry(1, 12);
    for (int validRow : {11, 12})
    {
        SCOPED_TRACE(validRow);
        screen_.str("");
        std::remove("modell_0.log");
        double** zone = Grid({});
        for (int r = 1; r <= 12; ++r) zone[r][1] = (r == 1 || r == validRow) ? 1 : kNodata;
        store_[1].data = zone;
        std::string file =
            "ncols 1\nnrows 12\nxllcorner 612345.5\nyllcorner 5312525\ncellsize 0.1\n"
            "nodata_value -9999\n";
        for (int r = 1; r <= 12; ++r) file += r == validRow ? "4\n" : "-9999\n";
        WriteTextFile(Path("deep.asc"), file);
        const std::string path = Path("deep.asc");
        if (validRow == 11)
        {
            EXPECT_EQ(Read("deep.asc", 1, 0, true)[1][1], 4);  // distance 10 is still searched
            continue;
        }
        double** g = nullptr;
        EXPECT_EQ(CodeOf([&] { obj_->ReadGrid("deep.asc", &g, 1, true, false, 0, true, true); }), 25);
        EXPECT_EQ(screen_.str(), "In " + path + " is a too big hole at x/y = 1/1!\n");
        EXPECT_EQ(ReadTextFile("modell_0.log"), "In " + path + " is a too big hole at x/y = 1/1\n!\n");
        EXPECT_EQ(Read("deep.asc", 1, 0.25, false)[1][1], 0.25);  // without strict: the fill value
    }
    store_[1].data = nullptr;
}

// ---- stacks -----------------------------------------------------------------------

TEST_F(GridFileTest, StackRoundTripsInEveryFormat)
{
    double*** s = obj_->matrix3d(1, 2, 1, 3, 3, 0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c)
            for (int k = 0; k <= 3; ++k) s[r][c][k] = r * 100 + c * 10 + k + 0.5;
    for (const Format& f : kFormats)
    {
        SCOPED_TRACE(f.name);
        obj_->WriteStack("s.stk", s, 3, f.text, f.dbl);
        double*** back = nullptr;
        EXPECT_EQ(obj_->ReadStack("s.stk", &back, true), 3);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c)
                for (int k = 0; k <= 3; ++k) EXPECT_EQ(back[r][c][k], s[r][c][k]) << r << c << k;
        EXPECT_EQ(obj_->fileHeader[11], 3);
        obj_->Free3DMatrix(back, 1, 2);
    }
    EXPECT_EQ(ReadTextFile(Path("s.stk")).size(), 48u + 6 * 4 * 4);  // the last one written: float
    obj_->WriteStack("s.dbl", s, 3, false, true);
    EXPECT_EQ(ReadTextFile(Path("s.dbl")).size(), 96u + 6 * 4 * 8);  // 4 values per cell for 3 levels
    obj_->WriteStack("s.txt", s, 3, true, false);
    const std::string text = ReadTextFile(Path("s.txt"));
    EXPECT_EQ(
        text.substr(0, text.find("110.5")),
        "stack_ncols\t3\nnrows\t2\nxll\t612345.5\nyll\t5312525\ncs\t0.1\nnodata\t-9999\ncnt\t0\nmin\t0\n"
        "max\t0\nsum\t0\naverage\t0\nnumlevels\t3\n");
    EXPECT_EQ(text.substr(text.find("110.5")),
              "110.5\n111.5\n112.5\n113.5\n120.5\n121.5\n122.5\n123.5\n"
              "130.5\n131.5\n132.5\n133.5\n210.5\n211.5\n212.5\n213.5\n"
              "220.5\n221.5\n222.5\n223.5\n230.5\n231.5\n232.5\n233.5\n");
    obj_->Free3DMatrix(s, 1, 2);
}

TEST_F(GridFileTest, StackErrors)
{
    double*** s = obj_->matrix3d(1, 2, 1, 3, 1, 0);
    obj_->WriteStack("ok.dbl", s, 1, false, true);
    const std::string good = ReadTextFile(Path("ok.dbl"));
    obj_->Free3DMatrix(s, 1, 2);

    std::vector<double> shifted = Values<double>(good);
    shifted[2] = 612345.75;  // same whole part: accepted for grids, not for stacks
    std::vector<double> tooMany = Values<double>(good);
    tooMany[11] = 1e9;
    struct Case
    {
        const char* name;
        std::string bytes;
        int code;
        std::string message;
    } cases[] = {
        // a binary body that is not exactly the declared cells and levels is refused before it is read
        {"truncated", good.substr(0, good.size() - 20), 22,
         "error reading from " + Path("x.stk") +
             ": the header declares 1 levels, which do not fit the file of " +
             std::to_string(good.size() - 20) + " bytes\n"},
        {"one byte too many", good + "x", 22,
         "error reading from " + Path("x.stk") + ": the header declares 1 levels"},
        {"unknown format", std::string(100, 'x'), 22,
         "could not recognise file format (neither ascii, nor single or double) for stack " + Path("x.stk") +
             "\n"},
        {"short header", good.substr(0, 60), 22, "error reading from " + Path("x.stk") + "\n"},
        {"impossible level count", BytesOf(tooMany), 22, "error reading from " + Path("x.stk")},
        {"corner after the point", BytesOf(shifted), 24,
         Path("x.stk") + " has not the specified grid measures (in snow)\n"},
        {"text stack of another nodata value",
         "stack_ncols 3\nnrows 2\nxll 612345.5\nyll 5312525\ncs 0.1\nnodata -99999\n"
         "cnt 0\nmin 0\nmax 0\nsum 0\naverage 0\nnumlevels 0\n1\n2\n3\n4\n5\n6\n",
         24,
         "\n-9999 -99999\nnodata value: the file declares -99999, the model -9999; a stack carries the "
         "model's own nodata value\n"},
        {"text value missing",
         "stack_ncols 3\nnrows 2\nxll 612345.5\nyll 5312525\ncs 0.1\nnodata -9999\n"
         "cnt 0\nmin 0\nmax 0\nsum 0\naverage 0\nnumlevels 1\n1\n2\n3\n",
         22, "error reading ascii stack " + Path("x.stk") + "at row 1, column 2, level 1\n"},
        {"text value beyond the last level",
         "stack_ncols 3\nnrows 2\nxll 612345.5\nyll 5312525\ncs 0.1\nnodata -9999\n"
         "cnt 0\nmin 0\nmax 0\nsum 0\naverage 0\nnumlevels 1\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n",
         22,
         "error reading ascii stack " + Path("x.stk") +
             ": it holds 13 values, but its header declares 3 columns, 2 rows and 1 levels (12 values)\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        screen_.str("");
        WriteTextFile(Path("x.stk"), c.bytes);
        double*** back = nullptr;
        EXPECT_EQ(CodeOf([&] { obj_->ReadStack("x.stk", &back, true); }), c.code);
        EXPECT_EQ(back, nullptr);
        EXPECT_NE(screen_.str().find(c.message), std::string::npos) << screen_.str();
    }
    screen_.str("");
    double*** back = nullptr;
    EXPECT_EQ(CodeOf([&] { obj_->ReadStack("absent.stk", &back, true); }), 21);
    EXPECT_EQ(screen_.str(),
              "error opening " + Path("absent.stk") + " (No such file or directory)\n");  // no retries
}

// ---- SIGINT ----------------------------------------------------------------------

TEST_F(GridFileTest, WritersReinstallCtrlCHandlerReadersRestoreDefault)
{
    signal(SIGINT, SIG_DFL);
    obj_->WriteGrid("g.asc", Grid({{1, 2, 3}, {4, 5, 6}}), true, false);
    EXPECT_EQ(SigintAction(), &OnCtrlC);
    Read("g.asc");
    EXPECT_EQ(SigintAction(), SIG_DFL);
    double*** s = obj_->matrix3d(1, 2, 1, 3, 1, 0);
    obj_->WriteStack("s.stk", s, 1, false, false);
    EXPECT_EQ(SigintAction(), &OnCtrlC);
    double*** back = nullptr;
    obj_->ReadStack("s.stk", &back, true);
    EXPECT_EQ(SigintAction(), SIG_DFL);
    obj_->Free3DMatrix(back, 1, 2);
    obj_->Free3DMatrix(s, 1, 2);
    // an error on the way leaves SIGINT kept from the run, neither handled
    // nor ending it: the run ends with the code
    WriteTextFile(Path("bad.grd"), "abc");
    double** g = nullptr;
    EXPECT_EQ(CodeOf([&] { obj_->ReadGrid("bad.grd", &g, 0, true, false, 0, false, true); }), 22);
    EXPECT_NE(SigintAction(), &OnCtrlC);
    EXPECT_NE(SigintAction(), SIG_DFL);
}

// A Ctrl-C that comes while a grid is written (here: while the writer waits
// for the reader of a FIFO) does not interrupt the writing and is answered
// right after it.
TEST_F(GridFileTest, CtrlCDuringALongWriteIsAnsweredRightAfterIt)
{
    int application = 0;
    SetCurrentApplication(&application);
    InstallCtrlCHandler();
    const std::string fifo = Path("slow.asc");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t self = getpid();
    bool pressedDuringTheWrite = false;
    int flagDuringTheWrite = -1;
    std::thread reader(
        [&]
        {
            // the test's process stands for the program: its main thread
            // writes the grid
            pressedDuringTheWrite = torvi_test::CtrlCWhileWritingToFifo(
                self, fifo, 60,
                [&]
                {
                    // the press has been taken by the process (it is
                    // delivered to one of its threads) while the file is open
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    flagDuringTheWrite = CtrlCFlag();
                });
        });
    obj_->WriteGrid("slow.asc", Grid({{1, 2, 3}, {4, 5, 6}}), true, false);
    reader.join();
    EXPECT_TRUE(pressedDuringTheWrite);
    EXPECT_EQ(flagDuringTheWrite, 0);
    EXPECT_EQ(CtrlCFlag(), 1);
    SetCtrlCFlag(0);
    SetCurrentApplication(nullptr);
}

// Every value a grid or stack gives is a finite number, wherever its cell
// lies: nan and infinities are refused in every format.
// A grid cell of -inf lies below the nodata value: it is missing; a nan or
// +inf cell is an error. A stack (states) holds no infinite level at all.
TEST_F(GridFileTest, CellsThatAreNotFiniteNumbersEndWith22)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (const Format& f : kFormats)
    {
        SetGeometry(3, 1);
        obj_->WriteGrid("low.grd", Grid({{kNodata, -inf, 1}}), f.text, f.dbl);
        ExpectGrid(Read("low.grd"), {{kNodata, kNodata, 1}});
        SetGeometry(3, 2);
        for (const double bad : {std::nan(""), inf, -inf})
        {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(bad));
            screen_.str("");
            std::ostringstream value;
            value << bad;
            if (bad != -inf)
            {
                obj_->WriteGrid("bad.grd", Grid({{kNodata, kNodata, 1}, {2, bad, kNodata}}), f.text, f.dbl);
                double** g = nullptr;
                EXPECT_EQ(CodeOf([&] { obj_->ReadGrid("bad.grd", &g, 0, true, false, 0, false, true); }), 22);
                EXPECT_EQ(g, nullptr);
                EXPECT_NE(screen_.str().find("error reading grid " + Path("bad.grd") +
                                             ": the cell in row 2, column 2 holds " + value.str() +
                                             ", not a finite number\n"),
                          std::string::npos)
                    << screen_.str();
            }

            double*** s = obj_->matrix3d(1, 2, 1, 3, 2, 0);
            s[1][3][2] = bad;
            obj_->WriteStack("bad.stk", s, 2, f.text, f.dbl);
            obj_->Free3DMatrix(s, 1, 2);
            double*** back = nullptr;
            EXPECT_EQ(CodeOf([&] { obj_->ReadStack("bad.stk", &back, true); }), 22);
            EXPECT_EQ(back, nullptr);
            EXPECT_NE(screen_.str().find("error reading stack " + Path("bad.stk") +
                                         ": the cell in row 1, column 3, level 2 holds " + value.str()),
                      std::string::npos)
                << screen_.str();
        }
    }
}

}  // namespace
