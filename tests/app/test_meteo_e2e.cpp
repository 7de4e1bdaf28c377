// End-to-end runs of torvi-richards with meteorological input: the example's
// station files interpolated onto its catchment (inverse distance and the
// elevation-dependent regression checked cell by cell against values computed
// here from the station values), the record-by-record advance over a period,
// the errors of missing dates, a wrong method and data ending early, the
// SpinUp rewind, the Ctrl-C answer that ends the run, the search-radius
// warnings and the splines over a station mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "testutil.h"

using torvi_test::ControlText;
using torvi_test::ExpectInOrder;
using torvi_test::RunOptions;
using torvi_test::RunProgram;
using torvi_test::RunResult;
using torvi_test::ScratchDir;

namespace
{
using apptest::kCell;
using apptest::kRows;
using apptest::kXll;
using apptest::kYll;
using apptest::ParseGridCells;

// A station data file of the example: the header and the rows by date.
struct StationTable
{
    // One entry per station in the column order of the file; station i of these lists has its
    // value at index 4 + i of a data row.
    std::vector<double> z, x, y;
    std::vector<std::vector<double>> rows;  // year, month, day, hour, values

    // Expects the layout title, elevations, x, y, station names, then the data rows. The station
    // lines are read by position, so their order in the file must be the order of the targets in
    // the loop.
    explicit StationTable(const std::string& text)
    {
        std::istringstream in(text);
        std::string line;
        std::getline(in, line);
        for (std::vector<double>* target : {&z, &x, &y})
        {
            std::getline(in, line);
            std::istringstream row(line);
            std::string word;
            // The four label words that stand above the date columns are skipped, so that the
            // first number read belongs to station 0.
            for (int i = 0; i < 4; ++i) row >> word;
            double v = 0;
            while (row >> v) target->push_back(v);
        }
        std::getline(in, line);
        while (std::getline(in, line))
        {
            std::istringstream row(line);
            std::vector<double> values;
            double v = 0;
            while (row >> v) values.push_back(v);
            // A blank line gives no numbers and is dropped, so each stored row has at least one
            // value.
            if (!values.empty()) rows.push_back(values);
        }
    }
    // Month and day alone are compared, so the first matching row wins whatever its year and hour.
    // Without a match the first row of the file comes back, which needs a table with at least one
    // row.
    const std::vector<double>& Row(int month, int day) const
    {
        for (const auto& r : rows)
            if (r[1] == month && r[2] == day) return r;
        return rows.front();
    }
};

// One interpolator section: method, station file, the method's own line,
// result grid and write code, then the example's post-processing values.
std::string InputSection(int method, const std::string& file, const std::string& methodLine,
                         const std::string& result, int writeCode, const std::string& statistics,
                         double maxDistance = 20000, double lower = -1e6, double upper = 1e6)
{
    // The stream keeps its default number format, so a limit of 1e6 is written as 1e+06; the
    // search-radius test cuts the text at exactly that spelling. Each limit is written twice,
    // first as the limit itself and then as the value that replaces what lies beyond it.
    std::ostringstream s;
    s << method << "\n"
      << file << "\n"
      << methodLine << "\n"
      << result << "\n"
      << writeCode << "\n1.0\n"
      << statistics << " 2001\n999\n2.0\n0.5\n"
      << maxDistance << "\n0.0\n1.0\n"
      << lower << "\n"
      << lower << "\n"
      << upper << "\n"
      << upper << "\n0";
    return s.str();
}

// The fixture copies the example into a scratch directory before each test, so a test may
// overwrite station files or the control file. Runs within one test share that directory: a later
// run replaces the output of an earlier one, which therefore has to be read first.
class MeteoRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_ = torvi_test::CopyExampleCatchment(dir_);
        ASSERT_FALSE(example_.empty());
    }

    // The example with temperature (elevation-dependent regression) and
    // precipitation (inverse distance, p = 2) from `first` to `last`
    // (month, day of 2020), both grids written every step under their plain
    // names (the last step's grid stays).
    ControlText TwoInputs(int firstMonth, int firstDay, int lastMonth, int lastDay) const
    {
        // The section lists hour, day, month and year of the start and then of the end, day before
        // month. Equal first and last dates give a run of one day, whose grids are then the ones
        // left under the plain names.
        ControlText text = torvi_test::QuietExample(example_);
        text.Section("meteo_data_count", "2")
            .Section("meteo_names", "temperature\nprecipitation")
            .Section("model_time", "24\n" + std::to_string(firstDay) + "\n" + std::to_string(firstMonth) +
                                       "\n2020\n24\n" + std::to_string(lastDay) + "\n" +
                                       std::to_string(lastMonth) + "\n2020")
            .Section("temperature", InputSection(10, "meteo/temperature.dat", "0 2000 100 0 0", "temp.asc", 1,
                                                 "temperature.stat"))
            .Section("precipitation", InputSection(1, "meteo/precipitation.dat", "none", "precip.asc", 1,
                                                   "precipitation.stat", 20000, 0, 500));
        return text;
    }

    // Writes the control text to the same run.ctl each time and starts the program in the scratch
    // directory, so relative paths in the control text refer to the copied example.
    RunResult Run(const ControlText& text, const RunOptions& options = RunOptions()) const
    {
        dir_.Write("run.ctl", text.Text());
        return RunProgram(TORVI_RICHARDS_EXE, {"run.ctl"}, dir_.Path(), options);
    }

    // Data rows of a statistics table (after its three header lines).
    std::vector<std::string> StatRows(const std::string& file) const
    {
        std::vector<std::string> lines = torvi_test::SplitLines(dir_.Read(file));
        // A missing or cut table gives an empty list, so the size checks of the callers fail
        // cleanly and no header line is taken for data.
        if (lines.size() < 3) return {};
        std::vector<std::string> rows;
        for (std::size_t i = 3; i < lines.size(); ++i)
            if (!lines[i].empty()) rows.push_back(lines[i]);
        return rows;
    }

    ScratchDir dir_;
    std::string example_;
};
}  // namespace

// The expected values are computed from the station files alone, independently of the program, and
// compared with the grids of a single day at a few cells.
TEST_F(MeteoRun, GridsOfADayMatchInverseDistanceAndTheAltitudeRegressionOfTheStations)
{
    const StationTable temperature(dir_.Read("meteo/temperature.dat"));
    const StationTable precipitation(dir_.Read("meteo/precipitation.dat"));
    // a day with different, positive precipitation at every station
    int month = 0, day = 0;
    for (const auto& r : precipitation.rows)
    {
        // Four positive values, the first two different, make sure that a wrong weighting shows in
        // the result: equal station values would give the same grid with whatever weights. Days
        // below 29 exist in every month.
        if (r[4] > 0 && r[5] > 0 && r[6] > 0 && r[7] > 0 && r[4] != r[5] && r[2] < 29)
        {
            month = static_cast<int>(r[1]);
            day = static_cast<int>(r[2]);
            break;
        }
    }
    // The month is still 0 if no row of the file qualified.
    ASSERT_GT(month, 0);
    // Start and end are the same day, so the grids read below belong to that day.
    RunResult run = Run(TwoInputs(month, day, month, day));
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    const auto dem = ParseGridCells(dir_.Read("grids/dem.asc"));
    const auto t = ParseGridCells(dir_.Read("output/temp.asc"));
    const auto p = ParseGridCells(dir_.Read("output/precip.asc"));
    // Parsed grids are indexed from 1, as [row][column] with row 1 in the north, hence one entry
    // more than the grid has rows.
    ASSERT_EQ(t.size(), static_cast<std::size_t>(kRows + 1)) << run.out;
    ASSERT_EQ(p.size(), static_cast<std::size_t>(kRows + 1));

    const std::vector<double>& tv = temperature.Row(month, day);
    const std::vector<double>& pv = precipitation.Row(month, day);
    const std::size_t n = temperature.z.size();
    ASSERT_EQ(n, 4u);

    // Altitude regression with the lower inversion at 0: one least-squares
    // line v = a + b z through every station, and a least-squares plane of
    // the residuals in x and y added to it.
    double sz = 0, sv = 0, szz = 0, szv = 0;
    // Collects the sums for a least-squares line of value over elevation; the values start behind
    // the four date columns.
    for (std::size_t i = 0; i < n; ++i)
    {
        sz += temperature.z[i];
        sv += tv[4 + i];
        szz += temperature.z[i] * temperature.z[i];
        szv += temperature.z[i] * tv[4 + i];
    }
    // Slope of the line, covariance over variance. Two stations at 400 m and 600 m with 6 and 4
    // degrees give (4800 - 1000 * 10 / 2) / (520000 - 1000 * 1000 / 2) = -200 / 20000 = -0.01 per
    // metre. Stations of one common elevation would divide by zero.
    const double b = (szv - sz * sv / n) / (szz - sz * sz / n);
    double mx = 0, my = 0, mg = 0;
    std::vector<double> g(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        // Takes just the elevation effect out and leaves the intercept of the line in g, so the
        // mean mg carries it and the expected value below needs no separate intercept.
        g[i] = tv[4 + i] - b * temperature.z[i];
        mx += temperature.x[i] / n;
        my += temperature.y[i] / n;
        mg += g[i] / n;
    }
    double sxx = 0, sxy = 0, syy = 0, sxg = 0, syg = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        // Coordinates and values are taken relative to their means. The constant of the fitted
        // plane is then mg, and two equations for the slopes in x and y remain.
        const double dx = temperature.x[i] - mx, dy = temperature.y[i] - my, dg = g[i] - mg;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
        sxg += dx * dg;
        syg += dy * dg;
    }
    // Determinant of these two equations, solved by Cramer's rule in the next lines. It is zero if
    // the stations lie on one straight line, so the formula needs stations that spread in both
    // directions.
    const double det = sxx * syy - sxy * sxy;
    const double cx = (sxg * syy - syg * sxy) / det;
    const double cy = (syg * sxx - sxg * sxy) / det;

    // Row and column pairs counted from 1, spread over the catchment; the assertion in the loop
    // confirms that each has an elevation.
    const int cells[][2] = {{20, 25}, {10, 30}, {30, 15}, {15, 40}, {25, 10}, {5, 26}, {35, 20}};
    for (const auto& cell : cells)
    {
        const int r = cell[0], c = cell[1];
        const double x = kXll + (c - 1) * kCell;  // the cell's lower-left corner
        // Rows count from the north while y grows northwards, so row kRows lies at kYll and row 1
        // at kYll + (kRows - 1) * kCell.
        const double y = kYll + (kRows - r) * kCell;
        ASSERT_NE(dem[r][c], -9999) << r << "/" << c;
        // Value of the residual plane at the cell plus the elevation effect for the cell's own
        // height, which puts back what was removed from the stations in g.
        const double expectedT = mg + cx * (x - mx) + cy * (y - my) + b * dem[r][c];
        // The tolerance is relative for values above 1 and absolute below: 20 degrees may differ
        // by 0.002, 0.3 degrees by 0.0001.
        EXPECT_NEAR(t[r][c], expectedT, 1e-4 * std::max(1.0, std::fabs(expectedT))) << r << "/" << c;

        double sw = 0, swv = 0;
        for (std::size_t i = 0; i < n; ++i)
        {
            // With power 2 the weight is the inverse of the squared distance, so no root is
            // needed: a station 100 m away weighs 1e-4, one 200 m away 2.5e-5.
            double d2 = std::pow(precipitation.x[i] - x, 2) + std::pow(precipitation.y[i] - y, 2);
            // A station exactly on the cell's corner counts as 1 m away. This avoids a division by
            // zero and lets its value dominate the sum by far.
            if (d2 == 0) d2 = 1;
            sw += 1 / d2;
            swv += pv[4 + i] / d2;
        }
        EXPECT_NEAR(p[r][c], swv / sw, 1e-4 * std::max(1.0, swv / sw)) << r << "/" << c;
    }
}

// Follows a ten-day run through its messages and its statistics tables; the interpolators are
// deleted in the reverse order of their set-up.
TEST_F(MeteoRun, RunAdvancesRecordByRecordThroughThePeriod)
{
    RunResult r = Run(TwoInputs(1, 1, 1, 10));
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    ExpectInOrder(
        r.out,
        {"initializing interpolator for temperature\n",
         "reading station description for temperature from meteo/temperature.dat ...\n", " (4) Stationen \n",
         "looking for starting date 1.1.2020 for temperature in meteo/temperature.dat\n",
         "initializing interpolator for precipitation\n", "end of initialization reached...\n",
         "         temperature 1.1.2020 24. h \n", "       precipitation 1.1.2020 24. h \n",
         "         temperature 10.1.2020 24. h \n", "reached end of simulation sucessfully\n",
         "deleting interpolator for precipitation\n", "deleting interpolator for temperature\n"});
    EXPECT_EQ(r.out.find("FATAL"), std::string::npos);
    // The station files go on after 10 January, so this shows that the run stops at its end date
    // and not at the end of the data.
    EXPECT_EQ(r.out.find("11.1.2020"), std::string::npos);
    for (const char* file : {"output/temperature.stat", "output/precipitation.stat"})
    {
        const std::vector<std::string> rows = StatRows(file);
        // One table row per daily step, the start day and the end day both counted.
        ASSERT_EQ(rows.size(), 10u) << file;
        // Searching backwards from position 0 can match at the start of a row only, so this is a
        // prefix test on the date columns. Days below 10 are padded with a blank to two
        // characters.
        for (int d = 1; d <= 10; ++d)
            EXPECT_EQ(rows[d - 1].rfind(
                          "2020\t 1\t" + std::string(d < 10 ? " " : "") + std::to_string(d) + "\t24\t", 0),
                      0u)
                << rows[d - 1];
    }
    // The second header line names the method, the station file and the control file; as above,
    // just its beginning is compared.
    EXPECT_EQ(torvi_test::SplitLines(dir_.Read("output/temperature.stat"))[1].rfind(
                  "temperature interpolated with elevation dependent regression for values taken from "
                  "meteo/temperature.dat, control file run.ctl.$$$",
                  0),
              0u);
}

TEST_F(MeteoRun, StationFileWithoutTheStartDateStopsWith51)
{
    // The searched text is the start year followed by the end hour, which leaves the end year
    // alone. The start moves to 1.1.2019, a date the station file does not hold, and the search
    // runs to the end of the file.
    RunResult r = Run(TwoInputs(1, 1, 1, 3).Replace("\n2020\n24\n", "\n2019\n24\n"));
    EXPECT_EQ(r.exitStatus, 51) << r.out;
    ExpectInOrder(r.out, {"looking for starting date 1.1.2019 for temperature in meteo/temperature.dat",
                          "file meteo/temperature.dat dosnt contain date 1.1.2019, hour 24(feof)!",
                          "Exception 51 caught at top level!"});
}

TEST_F(MeteoRun, MethodOutsideOneToTwelveStopsWith53)
{
    ControlText text = TwoInputs(1, 1, 1, 3);
    // Method 13 is the first number above the accepted range. Temperature stays valid, so the
    // error comes from the second interpolator.
    text.Section("precipitation", InputSection(13, "meteo/precipitation.dat", "none", "p.asc", 0, "p.stat"));
    RunResult r = Run(text);
    EXPECT_EQ(r.exitStatus, 53) << r.out;
    ExpectInOrder(r.out, {"error! interpolation method has to range from 1..12 (here: 13)",
                          "Exception 53 caught at top level!"});
}

TEST_F(MeteoRun, MissingStationFileStopsWith49)
{
    ControlText text = TwoInputs(1, 1, 1, 3);
    // The method is valid and just the file is absent, so the run ends with the error of opening
    // the file, 49, and not with that of a wrong method.
    text.Section("precipitation", InputSection(1, "meteo/absent.dat", "none", "p.asc", 0, "p.stat"));
    RunResult r = Run(text);
    EXPECT_EQ(r.exitStatus, 49) << r.out;
    ExpectInOrder(r.out, {"error opening meteo/absent.dat", "Exception 49 caught at top level!"});
}

TEST_F(MeteoRun, InputEndingBeforeTheOthersStopsWithTheDateError52)
{
    // precipitation ends after 5 January while temperature goes on
    std::vector<std::string> lines = torvi_test::SplitLines(dir_.Read("meteo/precipitation.dat"));
    std::string shortened;
    // Five header lines and five daily records: the last one kept is 5 January.
    for (std::size_t i = 0; i < 5 + 5; ++i) shortened += lines[i] + "\n";
    dir_.Write("meteo/precipitation.dat", shortened);
    // On 6 January temperature has a new record while precipitation still stands at 5 January. The
    // disagreement between the two dates ends the run with 52.
    RunResult r = Run(TwoInputs(1, 1, 1, 10));
    EXPECT_EQ(r.exitStatus, 52) << r.out;
    ExpectInOrder(r.out, {"       precipitation 5.1.2020 24. h ", "error in date columns of precipitation",
                          "6.1.2020 24. h\n\nbut in precipitation:\n5.1.2020 24. h", "Exception 52 caught"});
}

// With a single input there is no second date to disagree with, so running out of records is a
// regular end with exit status 0, unlike the case of two inputs above.
TEST_F(MeteoRun, DataOfTheOnlyInputEndingEarlyEndsTheRunNormally)
{
    std::vector<std::string> lines = torvi_test::SplitLines(dir_.Read("meteo/temperature.dat"));
    std::string shortened;
    // Five header lines and four daily records, although the run is set to last ten days.
    for (std::size_t i = 0; i < 5 + 4; ++i) shortened += lines[i] + "\n";
    dir_.Write("meteo/temperature.dat", shortened);
    ControlText text = TwoInputs(1, 1, 1, 10);
    // Count and names are changed together, so that the precipitation section is no longer among
    // the inputs.
    text.Section("meteo_data_count", "1").Section("meteo_names", "temperature");
    RunResult r = Run(text);
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    // The four days that had data are in the table, none beyond them.
    EXPECT_EQ(StatRows("output/temperature.stat").size(), 4u);
}

TEST_F(MeteoRun, SpinUpRepetitionReadsTheSameRecordsAgain)
{
    ControlText text = TwoInputs(1, 1, 1, 6);
    // The section makes the program go through the period twice, which the twelve rows for six
    // days below confirm.
    text.Section("SpinUp", "1\n0 2\n1\nsoil_types 1 linear");
    RunResult r = Run(text);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    for (const char* file : {"output/temperature.stat", "output/precipitation.stat"})
    {
        const std::vector<std::string> rows = StatRows(file);
        ASSERT_EQ(rows.size(), 12u) << file;
        // Row i of the first pass is compared as whole text with row i + 6 of the second, so dates
        // and values both have to return to the start: row 0 and row 6 both belong to 1 January.
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(rows[i], rows[i + 6]) << file << " row " << i;
    }
}

TEST_F(MeteoRun, CtrlCAnswerOneEndsTheRunAfterTheStep)
{
    RunOptions options;
    // The interrupt is tied to the output of 3 January, so it comes while the simulation is
    // running and not during its set-up. The answer 1 waits on the standard input for the question
    // that follows.
    options.sigintAfterOutput = "temperature 3.1.2020 24. h";
    options.sigintRepeatUntil = "Cntr-C pressed!";
    options.stdinText = "1\n";
    // The run would last the whole leap year, 366 days, which leaves ample time for the signal to
    // arrive before the regular end.
    RunResult r = Run(TwoInputs(1, 1, 12, 31), options);
    // Without a signal that was really sent, the checks below would say nothing about the
    // interrupt.
    ASSERT_TRUE(r.sigintSent);
    EXPECT_EQ(r.exitStatus, 99) << r.out;
    const std::vector<std::string> rows = StatRows("output/temperature.stat");
    // The lower bound covers the days up to the one that set off the signal, the upper one shows
    // that the year was not finished. The exact count depends on timing and is left open.
    EXPECT_GE(rows.size(), 3u);
    EXPECT_LT(rows.size(), 366u);
    // Equal row counts show that the step in progress was finished for both inputs before the run
    // ended.
    EXPECT_EQ(StatRows("output/precipitation.stat").size(), rows.size());
}

TEST_F(MeteoRun, SearchRadiusWarningsAndTheLowerReplacement)
{
    // A single day, so that a cell can give one warning and the count below equals the number of
    // cells.
    ControlText text = TwoInputs(1, 1, 1, 1);
    text.Section("output_interval",
                 "24\n1\n0\n0\nWriteAsciiGrids = 1\nWriteDoubleGrids = 0\n"
                 "InitialStateDirectory = grids/\nDefaultOutputDirectory = output/");
    // no station within 0.5 m of any cell (a station on a cell's corner counts as 1 m away): every
    // cell warns and gets -1000, which the lower limit -999 replaces by -5
    std::string section =
        InputSection(1, "meteo/precipitation.dat", "none", "precip.asc", 1, "precipitation.stat", 0.5);
    // Cuts the section at its pair of lower values and writes a new ending: lower limit -999 with
    // its replacement -5, then the unchanged upper pair and the final 0. The marker of a cell
    // without stations, -1000, lies below -999 and so becomes -5.
    section = section.substr(0, section.rfind("-1e+06\n-1e+06")) + "-999\n-5\n1e+06\n1e+06\n0";
    text.Section("precipitation", section);
    RunResult r = Run(text);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    // One warning for each of the 1515 cells inside the catchment, the same number that the gauge
    // test at the end counts in the zone grid.
    EXPECT_EQ(torvi_test::CountOf(r.out, "no station within the specified search radius!"), 1515u);
    // Just the leading digits are compared, since the x coordinates differ from cell to cell but
    // begin alike.
    EXPECT_NE(r.out.find(" at x=3.5"), std::string::npos);
    const auto p = ParseGridCells(dir_.Read("output/precip.asc"));
    // One cell inside the catchment stands for the replaced value.
    EXPECT_EQ(p[20][25], -5.0);
}

// Temperature as gradient times elevation plus residual, both from bicubic
// splines over a 5 x 4 station mesh spaced 1 km that covers the catchment up
// to column 40 and up from row 10. Its western column lies half a cell west
// of the catchment and its southern row on the lower edge. The splines are
// evaluated at the cells' coordinates (their lower-left corners): there the
// bilinear residual and the linear gradient are met. The cells
// beyond the mesh take the inverse-distance values of both files. The
// result does not depend on the thread count.
TEST_F(MeteoRun, SplineMeshGivesGradientTimesElevationPlusResidual)
{
    // With cells of 100 m the mesh runs from 50 m west of the grid to 3950 m east of its edge. The
    // corner of column 40 at 3900 m is still inside, that of column 41 at 4000 m no longer.
    const double x0 = kXll - 50.0, y0 = kYll;
    auto residual = [&](double x, double y)
    {
        const double a = x - x0, b = y - y0;
        // The product term makes the field bilinear: 1000 m east and 1000 m north of the origin it
        // is 10 + 1 + 2 + 1 = 14.
        return 10.0 + 0.001 * a + 0.002 * b + 1e-6 * a * b;
    };
    // Changes with x alone, from -0.006 at the western mesh column to -0.0056 at the eastern one,
    // 4000 m away.
    auto gradient = [&](double x, double) { return -0.006 + 1e-7 * (x - x0); };
    std::vector<double> sx, sy;
    // Stations run from west to east within a row and the rows from south to north. Both files use
    // this order, so index i means the same place in each.
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 5; ++j)
        {
            sx.push_back(x0 + 1000.0 * j);
            sy.push_back(y0 + 1000.0 * k);
        }
    // Writes the layout that StationTable reads: title, elevations, x, y, names and the dated
    // rows. The field is evaluated at the station positions, so the files hold exact samples of
    // it.
    auto stationFile = [&](const std::string& file, const std::function<double(double, double)>& field)
    {
        std::ostringstream s;
        // The default of six significant digits could round coordinates of seven digits and move
        // the stations; twelve keep them exact.
        s.precision(12);
        s << "mesh stations\nYY MM DD HH";
        for (std::size_t i = 0; i < sx.size(); ++i) s << " 500";
        s << "\nYY MM DD HH";
        for (double x : sx) s << " " << x;
        s << "\nYY MM DD HH";
        for (double y : sy) s << " " << y;
        s << "\nYY MM DD HH";
        for (std::size_t i = 0; i < sx.size(); ++i) s << " s" << i;
        s << "\n";
        // Two days with the same values, as many as the run lasts, so it does not matter which
        // day's grid remains.
        for (int day = 1; day <= 2; ++day)
        {
            s << "2020 1 " << day << " 24";
            for (std::size_t i = 0; i < sx.size(); ++i) s << " " << field(sx[i], sy[i]);
            s << "\n";
        }
        dir_.Write(file, s.str());
    };
    stationFile("meteo/mesh_residual.dat", residual);
    stationFile("meteo/mesh_gradient.dat", gradient);
    ControlText text = TwoInputs(1, 1, 1, 2);
    // Method 8 takes two station files. The first supplies the residual and the second the
    // gradient in the expected values below.
    text.Section("temperature", InputSection(8, "meteo/mesh_residual.dat\nmeteo/mesh_gradient.dat", "none",
                                             "temp.asc", 1, "temperature.stat"));

    std::vector<std::vector<std::vector<double>>> grids;
    // OpenMP takes its thread count from the environment when a process starts, hence one program
    // run per count. The grid is read inside the loop because the next run writes the same file.
    for (const char* threads : {"OMP_NUM_THREADS=1", "OMP_NUM_THREADS=4"})
    {
        RunOptions options;
        options.environment = {threads};
        RunResult run = Run(text, options);
        ASSERT_EQ(run.exitStatus, 0) << run.out;
        EXPECT_EQ(torvi_test::SplitLines(dir_.Read("output/temperature.stat"))[1].rfind(
                      "temperature interpolated with bicubic spline interpolation of gradients "
                      "(meteo/mesh_residual.dat, add. col.: 0) and residuals (meteo/mesh_gradient.dat",
                      0),
                  0u);
        grids.push_back(ParseGridCells(dir_.Read("output/temp.asc")));
    }
    // The comparison is exact, without tolerance: a result that depended on how the cells are
    // shared among threads would show here.
    EXPECT_EQ(grids[0], grids[1]);

    const auto dem = ParseGridCells(dir_.Read("grids/dem.asc"));
    const auto zones = ParseGridCells(dir_.Read("grids/zones.asc"));
    const auto& t = grids[0];
    ASSERT_EQ(t.size(), static_cast<std::size_t>(kRows + 1));
    int inside = 0, outside = 0;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c < static_cast<int>(t[r].size()); ++c)
        {
            // Cells outside the zones have to stay without data even where the mesh covers them.
            if (zones[r][c] == -9999)
            {
                EXPECT_EQ(t[r][c], -9999) << r << "/" << c;
                continue;
            }
            const double x = kXll + (c - 1) * kCell, y = kYll + (kRows - r) * kCell;
            double expected = 0.0;
            // Row 10 and column 40 are the last whose lower-left corners still lie within the
            // mesh; beyond them no spline patch encloses the point.
            if (r >= 10 && c <= 40)
            {
                // Both fields are taken at the cell's corner and the gradient is multiplied by the
                // elevation of the cell, not by that of the stations, which is 500 m throughout.
                expected = residual(x, y) + gradient(x, y) * dem[r][c];
                ++inside;
            }
            else
            {
                double sw = 0, sr = 0, sg = 0;
                for (std::size_t i = 0; i < sx.size(); ++i)
                {
                    // Both files share their station positions, so one set of weights serves the
                    // residual and the gradient. The two are averaged separately and combined with
                    // the cell's elevation afterwards.
                    double d2 = std::pow(sx[i] - x, 2) + std::pow(sy[i] - y, 2);
                    if (d2 == 0) d2 = 1;
                    sw += 1 / d2;
                    sr += residual(sx[i], sy[i]) / d2;
                    sg += gradient(sx[i], sy[i]) / d2;
                }
                expected = sr / sw + sg / sw * dem[r][c];
                ++outside;
            }
            EXPECT_NEAR(t[r][c], expected, 1e-4 * std::max(1.0, std::fabs(expected))) << r << "/" << c;
        }
    // Makes sure that both branches were reached in earnest: cells covered by the splines and
    // cells that fall back on the inverse distance.
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 10);
}

// ---- precipitation correction and regional superposition ------------------------------

namespace
{
// Rain and snow both corrected by the factor 1.2 (no wind dependence).
const char* const kCorrectionBy12 = "1\n0.0\n1.2\n0.0\n1.2\n0.0";

// The example's zone grid as the region grid: regions 11, 12 and 13.
const char* const kRegionGridLine =
    "zones.asc    regression_regions  fillcode = 0  readcode = 1  writecode = 0\n";

// A day of the precipitation file with different, positive values at every station.
void RainyDay(const StationTable& precipitation, int& month, int& day)
{
    // The zeros remain if no row qualifies, so callers test month > 0 before they use the date.
    month = day = 0;
    for (const auto& r : precipitation.rows)
    {
        if (r[4] > 0 && r[5] > 0 && r[6] > 0 && r[7] > 0 && r[4] != r[5] && r[2] < 29)
        {
            month = static_cast<int>(r[1]);
            day = static_cast<int>(r[2]);
            return;
        }
    }
}
}  // namespace

// Compares two runs of the same day, without and with the correction, and so needs no formula for
// the interpolation itself.
TEST_F(MeteoRun, PrecipitationCorrectionScalesTheStationValuesBeforeTheyAreInterpolated)
{
    int month = 0, day = 0;
    RainyDay(StationTable(dir_.Read("meteo/precipitation.dat")), month, day);
    ASSERT_GT(month, 0);
    RunResult off = Run(TwoInputs(month, day, month, day));
    ASSERT_EQ(off.exitStatus, 0) << off.out;
    // Has to be read now, since the corrected run below writes to the same file.
    const auto plain = ParseGridCells(dir_.Read("output/precip.asc"));

    ControlText on = TwoInputs(month, day, month, day);
    on.Section("precipitation_correction", kCorrectionBy12);
    RunOptions four;
    four.environment = {"OMP_NUM_THREADS=4"};
    RunResult r = Run(on, four);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const std::string grid4 = dir_.Read("output/precip.asc");
    const auto corrected = ParseGridCells(grid4);
    ASSERT_EQ(corrected.size(), plain.size());
    int checked = 0;
    for (std::size_t row = 1; row < plain.size(); ++row)
    {
        for (std::size_t c = 1; c < plain[row].size(); ++c)
        {
            if (plain[row][c] == -9999) continue;
            // Inverse distance is linear in the station values, so a common factor of 1.2 at the
            // stations appears unchanged in each cell: 5 mm become 6 mm. The limits of 0 and 500
            // in the precipitation section do not interfere with ordinary daily sums.
            EXPECT_NEAR(corrected[row][c], 1.2 * plain[row][c], 1e-4 * std::max(1.0, plain[row][c]))
                << row << "/" << c;
            ++checked;
        }
    }
    // Guards against a grid without data, for which the loop would check nothing.
    EXPECT_GT(checked, 1000);
    // the same grid with one thread
    RunOptions one;
    one.environment = {"OMP_NUM_THREADS=1"};
    r = Run(on, one);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    // Compared as text, so the files written with one and with four threads must agree in every
    // character.
    EXPECT_EQ(dir_.Read("output/precip.asc"), grid4);
}

namespace
{
// Temperature and two precipitation inputs (inverse distance and the
// elevation-dependent regression), blended over the example's three
// subbasins as regions into the grid "precipitation": subbasin 11 takes the
// inverse distance, 12 the regression, 13 half of each.
ControlText SuperposedPrecipitation(ControlText text, const std::string& regions11to13 = "11 12 13")
{
    // The existing precipitation section is renamed to precip_idw and keeps its settings,
    // including the output precip.asc. The added precip_reg reads the same station file with
    // method 10 and writes p_reg.asc. The weights follow the region list by position, so the
    // second entry of precip_reg, 1, belongs to region 12.
    text.Section("meteo_data_count", "3")
        .Section("meteo_names", "temperature\nprecip_idw\nprecip_reg")
        .Replace("[precipitation]\n", "[precip_idw]\n")
        .Section("precip_reg", InputSection(10, "meteo/precipitation.dat", "0 2000 100 0 0", "p_reg.asc", 1,
                                            "p_reg.stat", 20000, 0, 500))
        .AddStandardGrids(kRegionGridLine)
        .Section(
            "RegionalSuperposition",
            "1\n1440\nNumberOfEntities = 1;\nprecipitation {\n"
            "   entityinputgrid = precip_idw;  regions = " +
                regions11to13 +
                ";  weights = 1 0 0.5;\n"
                "   entityinputgrid = precip_reg;  regions = 11 12 13;  weights = 0 1 0.5;\n"
                "   outputgrid = sup.asc;  writecode = 1;  outputtable = sup.stat;  statcode = 2001;\n}\n");
    return text;
}
}  // namespace

// Rebuilds the blended grid cell by cell from the two input grids and the region and weight grids
// the program wrote, and then applies the correction factor.
TEST_F(MeteoRun, RegionalSuperpositionBlendsTheInputsByRegionAndTheCorrectionScalesTheBlend)
{
    int month = 0, day = 0;
    RainyDay(StationTable(dir_.Read("meteo/precipitation.dat")), month, day);
    ASSERT_GT(month, 0);
    ControlText text = SuperposedPrecipitation(TwoInputs(month, day, month, day));
    text.Section("precipitation_correction", kCorrectionBy12);
    RunOptions four;
    four.environment = {"OMP_NUM_THREADS=4"};
    RunResult r = Run(text, four);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find("initializing module RegionalSuperposition"), std::string::npos);
    EXPECT_NE(r.out.find("deleting module RegionalSuperposition"), std::string::npos);

    // Both input grids are taken as uncorrected; the factor enters once, after blending.
    const auto idw = ParseGridCells(dir_.Read("output/precip.asc"));
    const auto reg = ParseGridCells(dir_.Read("output/p_reg.asc"));
    const auto sup = ParseGridCells(dir_.Read("output/sup.asc"));
    // The zone grid gives the first region of a cell and the written grids r2 and r3 a second and
    // third one. Each region has its own weight grid, w1 to w3.
    const auto r1 = ParseGridCells(dir_.Read("grids/zones.asc"));
    const auto w1 = ParseGridCells(dir_.Read("output/zones.$w1"));
    const auto r2 = ParseGridCells(dir_.Read("output/zones.$r2"));
    const auto w2 = ParseGridCells(dir_.Read("output/zones.$w2"));
    const auto r3 = ParseGridCells(dir_.Read("output/zones.$r3"));
    const auto w3 = ParseGridCells(dir_.Read("output/zones.$w3"));
    // The sizes are checked before the loop indexes these grids by row, so an incomplete output is
    // reported as a failure and not read out of bounds.
    for (const auto* g : {&idw, &reg, &sup, &r1, &w1, &r2, &w2, &r3, &w3})
        ASSERT_EQ(g->size(), static_cast<std::size_t>(kRows + 1)) << r.out;
    // Repeats the weights of the control text: region 11 takes a, 12 takes b and 13 the mean, so 4
    // and 6 give 5 there.
    auto blend = [](double code, double a, double b)
    {
        if (code == 11) return a;
        if (code == 12) return b;
        if (code == 13) return 0.5 * a + 0.5 * b;
        return 0.0;
    };
    int mixed = 0, cells = 0;
    for (int row = 1; row <= kRows; ++row)
    {
        for (std::size_t c = 1; c < r1[row].size(); ++c)
        {
            if (r1[row][c] == -9999)
            {
                EXPECT_EQ(sup[row][c], -9999) << row << "/" << c;
                continue;
            }
            const double a = idw[row][c], b = reg[row][c];
            // With a = 4 and b = 6, a cell of region 11 at weight 0.7 and region 12 at weight 0.3
            // gets 0.7 * 4 + 0.3 * 6 = 4.6, and after the correction 5.52. A code that is zero or
            // negative marks an unused second or third place and adds nothing.
            double expected = w1[row][c] * blend(r1[row][c], a, b);
            if (r2[row][c] > 0) expected += w2[row][c] * blend(r2[row][c], a, b);
            if (r3[row][c] > 0) expected += w3[row][c] * blend(r3[row][c], a, b);
            expected *= 1.2;
            EXPECT_NEAR(sup[row][c], expected, 1e-3 * std::max(1.0, expected)) << row << "/" << c;
            // A first weight clearly below 1 means that another region shares the cell; these
            // cells show that the blending across borders is really tested.
            if (w1[row][c] < 0.99) ++mixed;
            ++cells;
        }
    }
    EXPECT_GT(cells, 1000);
    EXPECT_GT(mixed, 50);  // cells near the borders belong to more than one region

    // zone means of the blend, one row per step; the same with one thread
    const std::vector<std::string> rows = StatRows("output/sup.stat");
    // The run has one step, hence one row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(torvi_test::SplitLines(dir_.Read("output/sup.stat"))[1].find("precipitation"),
              std::string::npos);
    // Kept in memory, as the run with one thread overwrites the file; the table rows read above
    // serve the same purpose.
    const std::string grid4 = dir_.Read("output/sup.asc");
    RunOptions one;
    one.environment = {"OMP_NUM_THREADS=1"};
    r = Run(text, one);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(dir_.Read("output/sup.asc"), grid4);
    EXPECT_EQ(StatRows("output/sup.stat"), rows);
}

TEST_F(MeteoRun, RegionListOutOfOrderStopsTheSetUpWith134)
{
    // Only the list of precip_idw is swapped, that of precip_reg stays in order. The set-up
    // expects 11 in first place, finds 12 and names the entity, the input and the position in its
    // message.
    RunResult r = Run(SuperposedPrecipitation(TwoInputs(1, 1, 1, 1), "12 11 13"));
    EXPECT_EQ(r.exitStatus, 134) << r.out;
    ExpectInOrder(r.out, {"error reading regions in RegionalSuperposition entity: precipitation, inputgrid "
                          "precip_idw",
                          "region on position 1 in the region list should have value 11\nbut was read as 12",
                          "Exception 134 caught at top level!"});
}

// A precipitation gauge north-east of the catchment (outside its zones) and
// one south-west of it, the temperature from a 3 x 3 station mesh by splines
// (method 7) or as residual plus gradient times elevation (method 8, gradient
// 0): -5 degrees C at the south-western mesh station, +5 at the
// north-eastern one. The north-eastern gauge's 10 mm are rain (1.05 times,
// the temperature of its own place, not of the mesh station nearest to a
// cell without coordinates) and the south-western gauge's 4 mm snow (1.2
// times): the precipitation grid is the inverse-distance field of 10.5 and
// 4.8 mm.
TEST_F(MeteoRun, GaugeOutsideTheCatchmentCorrectedByTheMeshTemperatureOfItsPlace)
{
    // The mesh is wider than the catchment and encloses both gauges, so the splines can give a
    // temperature at the place of each gauge.
    const double mx[3] = {3512000, 3515000, 3518000};
    const double my[3] = {5312000, 5314500, 5317000};
    auto meshFile = [&](const std::string& file, const std::function<double(double, double)>& field)
    {
        std::ostringstream s;
        s.precision(12);
        s << "mesh\nYY MM DD HH";
        for (int i = 0; i < 9; ++i) s << " 500";
        s << "\nYY MM DD HH";
        // Index i counts from west to east first and then northwards: station 0 is the
        // south-western corner, station 8 the north-eastern one.
        for (int i = 0; i < 9; ++i) s << " " << mx[i % 3];
        s << "\nYY MM DD HH";
        for (int i = 0; i < 9; ++i) s << " " << my[i / 3];
        s << "\nYY MM DD HH";
        for (int i = 0; i < 9; ++i) s << " s" << i;
        s << "\n2020 1 1 24";
        for (int i = 0; i < 9; ++i) s << " " << field(mx[i % 3], my[i / 3]);
        s << "\n";
        dir_.Write(file, s.str());
    };
    // A tilted plane with 0 degrees in the middle of the mesh. At the north-eastern gauge it gives
    // -5 + 5 * (5450 / 6000 + 4450 / 5000), about +4, and at the south-western one about -4, so
    // one is clearly rain and the other clearly snow.
    meshFile("meteo/mesh_t.dat",
             [](double x, double y) { return -5.0 + 5.0 * ((x - 3512000) / 6000 + (y - 5312000) / 5000); });
    // With a gradient of zero the elevation has no effect, and method 8 must give the same
    // temperatures as method 7.
    meshFile("meteo/mesh_g.dat", [](double, double) { return 0.0; });
    // The corrected amounts are 10 mm * 1.05 = 10.5 for rain and 4 mm * 1.2 = 4.8 for snow. Taking
    // the north-eastern gauge for snow would give 12 instead.
    const double gx[2] = {3517450, 3512550}, gy[2] = {5316450, 5312550}, corrected[2] = {10.5, 4.8};
    dir_.Write("meteo/gauges.dat",
               "gauges\nYY MM DD HH 900 450\nYY MM DD HH 3517450 3512550\nYY MM DD HH 5316450 5312550\n"
               "YY MM DD HH NE SW\n2020 1 1 24 10 4\n");
    const auto zones = ParseGridCells(dir_.Read("grids/zones.asc"));
    // States the condition the test rests on: if the gauge's cell were inside the zones, the
    // temperature could be had from that cell and the case would not be tested.
    ASSERT_EQ(zones[1][50], -9999);  // the north-eastern gauge's cell lies outside
    for (int method : {7, 8})
    {
        // Adds the method to failure messages, since both passes run the same checks.
        SCOPED_TRACE("method " + std::to_string(method));
        ControlText text = TwoInputs(1, 1, 1, 1);
        // Method 8 needs the second file with the gradient, method 7 reads a single one.
        const std::string files = method == 7 ? "meteo/mesh_t.dat" : "meteo/mesh_t.dat\nmeteo/mesh_g.dat";
        text.Section("temperature", InputSection(method, files, "none", "temp.asc", 1, "temperature.stat"))
            .Section("precipitation", InputSection(1, "meteo/gauges.dat", "none", "precip.asc", 1,
                                                   "precipitation.stat", 20000, 0, 500))
            .Section("precipitation_correction", "1\n0.0\n1.05\n0.0\n1.2\n0.0");
        RunResult run = Run(text);
        ASSERT_EQ(run.exitStatus, 0) << run.out;
        const auto p = ParseGridCells(dir_.Read("output/precip.asc"));
        ASSERT_EQ(p.size(), static_cast<std::size_t>(kRows + 1)) << run.out;
        int cells = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c < static_cast<int>(p[r].size()); ++c)
            {
                if (zones[r][c] == -9999) continue;
                ++cells;
                const double x = kXll + (c - 1) * kCell, y = kYll + (kRows - r) * kCell;
                double sw = 0, swv = 0;
                for (int i = 0; i < 2; ++i)
                {
                    // Weight for power 2 from the squared distance between gauge and cell corner.
                    const double w = 1 / ((gx[i] - x) * (gx[i] - x) + (gy[i] - y) * (gy[i] - y));
                    sw += w;
                    swv += w * corrected[i];
                }
                // The two corrected amounts differ by 5.7 mm, so a wrong factor at either gauge
                // exceeds this tolerance by far in the cells near it.
                EXPECT_NEAR(p[r][c], swv / sw, 1e-3) << r << "/" << c;
            }
        // The whole catchment must have been compared, cell for cell.
        EXPECT_EQ(cells, 1515);
    }
}
