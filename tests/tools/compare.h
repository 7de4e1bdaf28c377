// Comparison of a model run's output directory against a directory of expected
// outputs, with per-file absolute and relative tolerances.
//
// Every file of the expected directory (except the tolerance file) must exist
// in the output directory and agree with it:
// - text grids ("ncols ..." header) and text stacks ("stack_ncols ..." header):
//   header keywords exactly, header values within 1e-9 relative, cell values
//   within the file's tolerances, nodata cells exactly;
// - binary grids and stacks (twelve double or float header values whose sixth
//   is the nodata value -9999): geometry within 1e-9 relative, the header
//   statistics and the cells within the file's tolerances, nodata exactly;
// - any other file is read as a tab-separated table (statistics tables): the
//   header lines (those before the first line that starts with a number)
//   exactly, apart from numbers in them within 1e-9 relative; in the data lines
//   numbers within the file's tolerances and words exactly. -9999 is nodata.
//
// The tolerance file ("tolerances.txt" in the expected directory) holds lines
//   <file name or glob pattern>  <absolute tolerance>  <relative tolerance>
// and one line "default <abs> <rel>" for every file no pattern matches ('#'
// starts a comment). The first matching pattern wins. Without the file every
// number must be equal. Two numbers agree when
//   |a - b| <= abs   or   |a - b| <= rel * max(|a|, |b|).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace torvi_compare
{

constexpr const char* kToleranceFileName = "tolerances.txt";
constexpr double kHeaderRelTolerance = 1e-9;
constexpr double kNodata = -9999.0;

struct Tolerance
{
    double abs = 0.0;
    double rel = 0.0;
};

// True when the two numbers agree within the tolerance; NaN agrees only with
// NaN, an infinity only with the same infinity.
bool Within(double expected, double actual, const Tolerance& tol);

struct ToleranceTable
{
    struct Rule
    {
        std::string pattern;
        Tolerance tol;
    };
    Tolerance fallback;  // the "default" line
    std::vector<Rule> rules;

    // The tolerance of a file, by its name (without directory).
    Tolerance For(const std::string& fileName) const;
};

// Reads a tolerance file; false with a message in *error when it cannot be
// read or a line is malformed.
bool ReadToleranceFile(const std::string& path, ToleranceTable* table, std::string* error);

// Outcome of comparing one file.
struct FileResult
{
    bool same = false;
    long differing = 0;                 // number of differing values or lines
    std::vector<std::string> messages;  // the problem, or the first differing values
};

// How many differing values are listed per file.
constexpr int kListedDifferences = 5;

FileResult CompareFiles(const std::string& expectedPath, const std::string& actualPath, const Tolerance& tol);

// Compares the directories and writes a report (one line per file, the
// differences indented below). Returns 0 when every expected file is present
// and agrees, 1 on any difference or missing file, 2 when the expected
// directory or its tolerance file cannot be read.
int CompareDirectories(const std::string& expectedDir, const std::string& outputDir, std::ostream& report);

}  // namespace torvi_compare
