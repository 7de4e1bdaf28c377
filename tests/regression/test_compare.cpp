// The output comparer of the regression cases: agreement within tolerances,
// differences it must find, and the directory report with missing files.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "compare.h"
#include "testutil.h"

namespace
{

using torvi_compare::CompareDirectories;
using torvi_compare::CompareFiles;
using torvi_compare::FileResult;
using torvi_compare::Tolerance;
using torvi_test::ScratchDir;

// Drives the comparer through real files: helpers build grid, table and binary contents as
// strings, the tests write these into scratch directories, and the returned result or report text
// is checked. Single-file comparisons come from a table of cases run by one loop, while a separate
// test checks the counting. The directory tests reuse the same two directories from step to step,
// so the order of writes and removals inside them matters. Their return codes are 0 for agreement,
// 1 for a differing or missing file and 2 when the comparison cannot be set up.
const char* const kGridHeader =
    "ncols\t3\nnrows\t2\nxllcorner\t3512500\nyllcorner\t5312500\ncellsize\t100\nnodata_value\t-9999\n";

// The default header announces 3 columns and 2 rows, so rows must hold six values unless a case
// wants a cell count that does not fit.
std::string Grid(const std::string& rows, const char* header = kGridHeader)
{
    return std::string(header) + rows;
}

// Three header lines and two data rows. The cases treat the numbers of the third line as header
// text, which no tolerance loosens, and only those of the data rows as values.
const std::string kTable =
    "precipitation_submodel:meteo\n"
    "YY\tMM\tDD\tHH\t\"11\"\t\"12\"\n"
    "--\t--\t--\t--\t0.4000000\t0.6000000\n"
    "2020\t 1\t 1\t24\t1.5\t-9999\n"
    "2020\t 1\t 2\t24\t2.25\t0\n";

// Binary double grid of 2 x 1 cells: twelve header values and the cells.
std::string BinaryGrid(double a, double b)
{
    // Pass a as the smaller value: the entry for b is the one the comparer names max. For 1.5 and
    // 2.5 the derived entries are sum 4 and mean 2, and the last two values are the cells.
    const double v[14] = {2, 1, 3512500, 5312500, 100, -9999, 2, a, b, a + b, (a + b) / 2, 0, a, b};
    // The explicit length is needed because the bytes of doubles include zeros, at which a string
    // built from the pointer alone would end.
    return std::string(reinterpret_cast<const char*>(v), sizeof v);
}

struct FileCase
{
    const char* name;
    std::string expected;
    std::string actual;
    // Absolute bound first, then relative.
    Tolerance tol;
    bool same;
    const char* listed;  // text the first listed difference must contain
};

TEST(CompareFiles, FindsDifferencesBeyondTheTolerancesOnly)
{
    const std::string rows = "-9999\t1.5\t2\n3\t4\t-9999\n";
    // Cases with huge tolerances such as {1e6, 1} still expect a difference, which shows that
    // nodata cells, grid headers and table headers are not loosened. For a cell, 4 against 4.01 is
    // off by 0.01, above both the absolute 0.001 and the relative bound of about 0.004.
    const std::vector<FileCase> cases = {
        {"identical grid", Grid(rows), Grid(rows), {}, true, ""},
        {"blanks and line ends do not matter in grids",
         Grid(rows),
         Grid("-9999 1.5 2\r\n3 4 -9999\r\n"),
         {},
         true,
         ""},
        {"within absolute tolerance",
         Grid(rows),
         Grid("-9999\t1.5004\t2\n3\t4\t-9999\n"),
         {1e-3, 0},
         true,
         ""},
        {"within relative tolerance",
         Grid(rows),
         Grid("-9999\t1.5\t2\n3\t4.0004\t-9999\n"),
         {0, 1e-4},
         true,
         ""},
        {"outside both tolerances",
         Grid(rows),
         Grid("-9999\t1.5\t2\n3\t4.01\t-9999\n"),
         {1e-3, 1e-3},
         false,
         "row 2, col 2: expected 4, got 4.01"},
        {"nodata only matches nodata",
         Grid(rows),
         Grid("0\t1.5\t2\n3\t4\t-9999\n"),
         {1e6, 1},
         false,
         "row 1, col 1: expected -9999, got 0"},
        {"missing cells",
         Grid(rows),
         Grid("-9999\t1.5\t2\n3\t4\n"),
         {},
         false,
         "has 5 cell values, expected 6"},
        {"header value beyond 1e-9 relative",
         Grid(rows),
         Grid(rows,
              "ncols\t3\nnrows\t2\nxllcorner\t3512600\nyllcorner\t5312500\ncellsize\t100\n"
              "nodata_value\t-9999\n"),
         {1e6, 1},
         false,
         "header line 3"},
        {"header value in another form",
         Grid(rows),
         Grid(rows,
              "ncols\t3\nnrows\t2\nxllcorner\t3.5125e+06\nyllcorner\t5312500\ncellsize\t100\n"
              "nodata_value\t-9999\n"),
         {},
         true,
         ""},
        {"grid against table", Grid(rows), kTable, {}, false, "is a table, expected a text grid"},
        {"identical table", kTable, kTable, {}, true, ""},
        {"table number within tolerance",
         kTable,
         "precipitation_submodel:meteo\nYY\tMM\tDD\tHH\t\"11\"\t\"12\"\n--\t--\t--\t--\t0.4000000\t0."
         "6000000\n"
         "2020\t 1\t 1\t24\t1.50001\t-9999\n2020\t 1\t 2\t24\t2.25\t0\n",
         {0, 1e-4},
         true,
         ""},
        {"table header word differs",
         kTable,
         "precipitation_submodel:snow\nYY\tMM\tDD\tHH\t\"11\"\t\"12\"\n--\t--\t--\t--\t0.4000000\t0.6000000\n"
         "2020\t 1\t 1\t24\t1.5\t-9999\n2020\t 1\t 2\t24\t2.25\t0\n",
         {1, 1},
         false,
         "line 1, field 1"},
        {"table header number is not loosened",
         kTable,
         "precipitation_submodel:meteo\nYY\tMM\tDD\tHH\t\"11\"\t\"12\"\n--\t--\t--\t--\t0.4000001\t0."
         "6000000\n"
         "2020\t 1\t 1\t24\t1.5\t-9999\n2020\t 1\t 2\t24\t2.25\t0\n",
         {1, 1},
         false,
         "line 3, field 5"},
        {"table row missing",
         kTable,
         kTable.substr(0, kTable.rfind("2020")),
         {},
         false,
         "has 4 lines, expected 5"},
        {"identical binary grid", BinaryGrid(1.5, 2.5), BinaryGrid(1.5, 2.5), {}, true, ""},
        {"binary cell outside tolerance",
         BinaryGrid(1.5, 2.5),
         BinaryGrid(1.5, 2.6),
         {0, 1e-3},
         false,
         "header value max"},
    };
    for (const FileCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // The two writes may run in either order, which is harmless because they use different
        // names.
        const FileResult r = CompareFiles(dir.Write("e", c.expected), dir.Write("a", c.actual), c.tol);
        EXPECT_EQ(r.same, c.same);
        // The count must agree with the flag: zero differences exactly when the files are the
        // same.
        EXPECT_EQ(r.differing == 0, c.same);
        if (!c.same)
        {
            // Stops the test before messages[0] is read from an empty list; the remaining cases
            // are then not run.
            ASSERT_FALSE(r.messages.empty());
            EXPECT_NE(r.messages[0].find(c.listed), std::string::npos) << r.messages[0];
        }
    }
}

TEST(CompareFiles, ListsOnlyTheFirstDifferencesButCountsAll)
{
    ScratchDir dir;
    std::string e, a;
    for (int r = 0; r < 2; ++r)
    {
        e += "1\t2\t3\n";
        // Each cell is off by 4, so two rows of three cells give six differences.
        a += "5\t6\t7\n";
    }
    const FileResult r = CompareFiles(dir.Write("e", Grid(e)), dir.Write("a", Grid(a)), {});
    EXPECT_EQ(r.differing, 6);
    // Holds only while kListedDifferences is at most 6, the number of differences made here.
    EXPECT_EQ(r.messages.size(), static_cast<std::size_t>(torvi_compare::kListedDifferences));
}

TEST(CompareDirectories, ReportsDifferingAndMissingFilesWithTheirTolerances)
{
    ScratchDir expected;
    ScratchDir output;
    const std::string grid = Grid("1\t2\t3\n4\t5\t6\n");
    // The last cell is off by 0.001: inside the 0.01 of the loose pattern, outside the zero
    // default that applies to tight.asc.
    const std::string close = Grid("1\t2\t3\n4\t5\t6.001\n");
    // The tolerance file sits among the expected files but is not itself expected in the output,
    // or the first comparison could not return 0.
    expected.Write("tolerances.txt", "# pattern abs rel\nloose.* 0.01 0   # loose\ndefault 0 0\n");
    expected.Write("loose.asc", grid);
    expected.Write("tight.asc", grid);
    output.Write("loose.asc", close);
    output.Write("tight.asc", grid);
    output.Write("new.asc", grid);

    std::ostringstream report;
    EXPECT_EQ(CompareDirectories(expected.Path(), output.Path(), report), 0) << report.str();
    // A file found only in the output is reported without making the comparison fail.
    EXPECT_NE(report.str().find("extra    new.asc"), std::string::npos);

    output.Write("tight.asc", close);
    std::ostringstream differs;
    EXPECT_EQ(CompareDirectories(expected.Path(), output.Path(), differs), 1);
    EXPECT_NE(differs.str().find("DIFFERS  tight.asc"), std::string::npos) << differs.str();
    EXPECT_NE(differs.str().find("row 2, col 3: expected 6, got 6.001"), std::string::npos);
    EXPECT_NE(differs.str().find("OK       loose.asc"), std::string::npos);

    // Restores agreement so that the missing file is the only reason left for the code 1.
    output.Write("tight.asc", grid);
    std::remove(output.File("loose.asc").c_str());
    std::ostringstream missing;
    EXPECT_EQ(CompareDirectories(expected.Path(), output.Path(), missing), 1);
    EXPECT_NE(missing.str().find("MISSING  loose.asc"), std::string::npos) << missing.str();
}

TEST(CompareDirectories, UnreadableSetUpIsNotAPass)
{
    ScratchDir expected;
    ScratchDir output;
    std::ostringstream report;
    EXPECT_EQ(CompareDirectories(expected.File("absent"), output.Path(), report), 2);
    EXPECT_EQ(CompareDirectories(expected.Path(), output.Path(), report), 2);  // no expected files
    // With an expected file present, the next call gets past the empty-directory case and can only
    // return 2 for the tolerance line, which lacks its second number. The output still has no
    // a.asc, so code 2 also takes precedence over a missing file.
    expected.Write("a.asc", Grid("1\t2\t3\n4\t5\t6\n"));
    expected.Write("tolerances.txt", "a.asc 0.1\n");
    EXPECT_EQ(CompareDirectories(expected.Path(), output.Path(), report), 2);
    EXPECT_NE(report.str().find("line 1"), std::string::npos) << report.str();
}

}  // namespace
