// Comparison of output files against expected outputs (see compare.h).
#include "compare.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace torvi_compare
{

// Compares a directory of expected output files with a directory of actual ones and writes a
// report with an exit status. For each expected file the first matching tolerance rule is looked
// up, both files are read whole, and their format is decided from the content. Grids, binary files
// and tables then take separate paths, which all end in the same token or value comparison.
// Differences are gathered in one collector per file that counts them all but limits how many
// value and text differences are listed. The expected side leads throughout: its header supplies
// the grid shape and nodata value, and its names decide which files are compared.
bool Within(double expected, double actual, const Tolerance& tol)
{
    // NaN equals nothing, not even itself, so it is handled first: two NaNs agree, and one NaN
    // against a number does not.
    if (std::isnan(expected) || std::isnan(actual)) return std::isnan(expected) && std::isnan(actual);
    if (expected == actual) return true;
    // Equal infinities have already passed above. Without this line an infinite difference would
    // be compared with an infinite relative bound and could pass.
    if (std::isinf(expected) || std::isinf(actual)) return false;
    const double diff = std::fabs(expected - actual);
    // Meeting either bound is enough. With abs 0.01 and rel 0.001, 1000 against 1000.5 fails the
    // absolute bound but passes the relative one, as 0.5 <= 1.0005. Near zero the relative bound
    // shrinks away and the absolute one decides.
    return diff <= tol.abs || diff <= tol.rel * std::max(std::fabs(expected), std::fabs(actual));
}

Tolerance ToleranceTable::For(const std::string& fileName) const
{
    // Rules are tried in file order and the first match wins, so a specific name has to stand
    // before a wider pattern that also covers it.
    for (const Rule& rule : rules)
    {
        if (fnmatch(rule.pattern.c_str(), fileName.c_str(), 0) == 0) return rule.tol;
    }
    return fallback;
}

namespace
{

bool ReadWholeFile(const std::string& path, std::string* content)
{
    // Binary mode keeps the bytes as they are; the binary grid test relies on the exact size, and
    // line ends are dealt with in SplitLines.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string Trim(const std::string& s)
{
    const std::size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const std::size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// A token is a number when it is one as a whole (surrounding blanks aside).
bool ParseNumber(const std::string& token, double* value)
{
    const std::string t = Trim(token);
    if (t.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12abc" is rejected here because the
    // end pointer falls short of the token's end. Spellings strtod knows, such as "nan" and "inf",
    // count as numbers.
    if (end != t.c_str() + t.size()) return false;
    *value = v;
    return true;
}

// A final newline adds no empty line, while empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b". One carriage return before the newline is dropped, so files with either line ending
// compare alike.
std::vector<std::string> SplitLines(const std::string& content)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size())
    {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> SplitBlanks(const std::string& line)
{
    std::vector<std::string> tokens;
    std::istringstream in(line);
    std::string t;
    while (in >> t) tokens.push_back(t);
    return tokens;
}

// Unlike SplitBlanks this keeps empty fields, so columns stay in place: "a\t\tb" gives three
// fields. The result always has at least one field, even for an empty line, and CompareTable
// relies on that when it reads the first one.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

std::string Lower(std::string s)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

std::string NumberText(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Collects the differences of one file; lists only the first few.
class Differences
{
public:
    explicit Differences(FileResult* result) : result_(result) {}

    void Value(const std::string& where, double expected, double actual)
    {
        if (Listing())
        {
            const double diff = std::fabs(expected - actual);
            // The relative difference uses the same scale as Within, the larger magnitude: 0
            // against 2 gives 2 / 2 = 1. It is printed as 0 when the scale is not above zero,
            // which avoids a division by zero.
            const double scale = std::max(std::fabs(expected), std::fabs(actual));
            result_->messages.push_back(where + ": expected " + NumberText(expected) + ", got " +
                                        NumberText(actual) + " (abs diff " + NumberText(diff) +
                                        ", rel diff " + NumberText(scale > 0.0 ? diff / scale : 0.0) + ")");
        }
        // Counted even when nothing was listed, so the total stays right after the list is full.
        ++result_->differing;
    }
    void Text(const std::string& where, const std::string& expected, const std::string& actual)
    {
        if (Listing())
            result_->messages.push_back(where + ": expected \"" + expected + "\", got \"" + actual + "\"");
        ++result_->differing;
    }
    // A structural problem (format, size); always listed.
    void Problem(const std::string& text)
    {
        result_->messages.push_back(text);
        ++result_->differing;
    }

private:
    // Each call uses up one place in the list, so it must be called exactly once per difference.
    // Problem does not call it and so takes no place.
    bool Listing() { return listed_++ < kListedDifferences; }

    // Not owned; the result must outlive this object.
    FileResult* result_;
    int listed_ = 0;
};

// Values that agree: nodata only with nodata, other numbers within tolerance.
bool Agree(double expected, double actual, const Tolerance& tol, double nodata)
{
    // Nodata is a marker and not a quantity, so no tolerance applies: with a wide tolerance, -9998
    // must still not pass for a nodata of -9999. A NaN passed as nodata matches nothing and
    // switches this rule off.
    if (expected == nodata || actual == nodata) return expected == actual;
    return Within(expected, actual, tol);
}

// Compares two tokens: numbers within tolerance, anything else exactly.
void CompareToken(const std::string& where, const std::string& e, const std::string& a, const Tolerance& tol,
                  double nodata, Differences* diffs)
{
    double ve = 0.0;
    double va = 0.0;
    const bool ne = ParseNumber(e, &ve);
    const bool na = ParseNumber(a, &va);
    // Two numbers are compared by value, so "1.0" and "1" agree. If only one side is a number, the
    // texts are compared and differ.
    if (ne && na)
    {
        if (!Agree(ve, va, tol, nodata)) diffs->Value(where, ve, va);
    }
    else if (e != a)
    {
        diffs->Text(where, e, a);
    }
}

// Formats told apart by content. Both files must be of the same kind before their values are
// compared.
enum class Kind
{
    TextGrid,
    TextStack,
    DoubleBinary,
    FloatBinary,
    Table
};

const char* KindName(Kind k)
{
    switch (k)
    {
        case Kind::TextGrid:
            return "text grid";
        case Kind::TextStack:
            return "text stack";
        case Kind::DoubleBinary:
            return "binary grid (double)";
        case Kind::FloatBinary:
            return "binary grid (float)";
        case Kind::Table:
            return "table";
    }
    return "?";
}

// Header values of a binary grid or stack, when the bytes are one: a whole
// number of positive columns and rows, -9999 as the sixth value and a size of
// twelve header values plus a whole number of values per cell.
template <class Real>
bool LooksBinary(const std::string& bytes, std::vector<double>* values)
{
    const std::size_t n = bytes.size() / sizeof(Real);
    // The size must be a whole number of values, and at least twelve must exist before the header
    // fields are read.
    if (bytes.size() % sizeof(Real) != 0 || n < 12) return false;
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        Real r;
        // Copied byte by byte because the buffer need not be aligned for Real.
        std::memcpy(&r, bytes.data() + i * sizeof(Real), sizeof(Real));
        v[i] = static_cast<double>(r);
    }
    const double nc = v[0];
    const double nr = v[1];
    // Written as !(x >= 1.0) so that NaN is rejected too. The limit on the product also rules out
    // infinities and keeps the conversions to integers below in range.
    if (v[5] != kNodata || !(nc >= 1.0) || !(nr >= 1.0) || nc != std::floor(nc) || nr != std::floor(nr) ||
        nc * nr > 1e12)
        return false;
    const auto cells = static_cast<std::size_t>(nc) * static_cast<std::size_t>(nr);
    // A 3 by 2 grid with 12 + 24 values passes, as 24 is a multiple of 6; 12 + 25 does not. A
    // header with no cells is refused, since 0 would otherwise count as a multiple.
    if ((n - 12) % cells != 0 || n == 12) return false;
    *values = std::move(v);
    return true;
}

Kind Classify(const std::string& bytes, std::vector<double>* binaryValues)
{
    // Both binary layouts are tried before any text is read, and the values are stored only on a
    // match. Whatever matches nothing, including an empty file, is taken as a table.
    if (LooksBinary<double>(bytes, binaryValues)) return Kind::DoubleBinary;
    if (LooksBinary<float>(bytes, binaryValues)) return Kind::FloatBinary;
    std::istringstream in(bytes);
    std::string first;
    in >> first;
    first = Lower(first);
    if (first == "ncols") return Kind::TextGrid;
    if (first == "stack_ncols") return Kind::TextStack;
    return Kind::Table;
}

// Position of value i of a grid with the given columns and values per cell.
std::string CellPosition(std::size_t i, long ncols, std::size_t perCell)
{
    if (ncols < 1 || perCell < 1) return "value " + std::to_string(i + 1);
    // With 3 columns and 2 values per cell, index 7 is in cell 3, reported as row 2, col 1, level
    // 1. Rows and columns count from 1, levels from 0.
    const std::size_t cell = i / perCell;
    std::string where = "row " + std::to_string(cell / static_cast<std::size_t>(ncols) + 1) + ", col " +
                        std::to_string(cell % static_cast<std::size_t>(ncols) + 1);
    if (perCell > 1) where += ", level " + std::to_string(i % perCell);
    return where;
}

// Values per cell: all values spread evenly over the cells, else one.
std::size_t ValuesPerCell(std::size_t values, long ncols, long nrows)
{
    if (ncols < 1 || nrows < 1) return 1;
    const std::size_t cells = static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows);
    // 24 values on 6 cells give 4 per cell. A count that does not divide evenly falls back to 1,
    // so the positions then reported are only those of a plain grid.
    return values >= cells && values % cells == 0 ? values / cells : 1;
}

void CompareCells(const std::vector<double>& e, const std::vector<double>& a, long ncols, long nrows,
                  double nodata, const Tolerance& tol, Differences* diffs)
{
    if (e.size() != a.size())
        diffs->Problem("has " + std::to_string(a.size()) + " cell values, expected " +
                       std::to_string(e.size()));
    // The shape follows the expected file. After a size mismatch the common leading values are
    // still compared, so the report also shows where they part.
    const std::size_t perCell = ValuesPerCell(e.size(), ncols, nrows);
    const std::size_t n = std::min(e.size(), a.size());
    for (std::size_t i = 0; i < n; ++i)
    {
        if (!Agree(e[i], a[i], tol, nodata)) diffs->Value(CellPosition(i, ncols, perCell), e[i], a[i]);
    }
}

// Header lines of a text grid or stack: the leading lines that do not start
// with a number.
std::size_t TextHeaderLength(const std::vector<std::string>& lines)
{
    std::size_t h = 0;
    double v;
    // Blank lines ahead of the first number count as header lines, so an additional one changes
    // the length and is reported as a header mismatch.
    while (h < lines.size())
    {
        const std::vector<std::string> tokens = SplitBlanks(lines[h]);
        if (!tokens.empty() && ParseNumber(tokens[0], &v)) break;
        ++h;
    }
    return h;
}

// The cell values after the header; false (with the offending token) when a
// value is not a number.
bool TextCells(const std::vector<std::string>& lines, std::size_t header, std::vector<double>* cells,
               std::string* bad)
{
    // Cells are gathered as one sequence regardless of line breaks, so the same values wrapped
    // differently compare as equal.
    for (std::size_t i = header; i < lines.size(); ++i)
    {
        for (const std::string& t : SplitBlanks(lines[i]))
        {
            double v;
            if (!ParseNumber(t, &v))
            {
                *bad = "line " + std::to_string(i + 1) + ": \"" + t + "\"";
                return false;
            }
            cells->push_back(v);
        }
    }
    return true;
}

void CompareTextGrid(const std::string& eText, const std::string& aText, const Tolerance& tol,
                     Differences* diffs)
{
    const std::vector<std::string> e = SplitLines(eText);
    const std::vector<std::string> a = SplitLines(aText);
    const std::size_t eh = TextHeaderLength(e);
    const std::size_t ah = TextHeaderLength(a);
    // With headers of different length the lines no longer pair up, so the comparison ends here
    // rather than listing follow-on differences.
    if (eh != ah)
    {
        diffs->Problem("has " + std::to_string(ah) + " header lines, expected " + std::to_string(eh));
        return;
    }
    long ncols = 0;
    long nrows = 0;
    double nodata = kNodata;
    const Tolerance headerTol{0.0, kHeaderRelTolerance};
    for (std::size_t i = 0; i < eh; ++i)
    {
        const std::vector<std::string> et = SplitBlanks(e[i]);
        const std::vector<std::string> at = SplitBlanks(a[i]);
        const std::string where = "header line " + std::to_string(i + 1);
        if (et.size() != at.size())
        {
            diffs->Text(where, e[i], a[i]);
            continue;
        }
        // NaN as nodata turns the nodata rule off, so the header's own nodata value is compared
        // like any other header number.
        for (std::size_t k = 0; k < et.size(); ++k)
            CompareToken(where, et[k], at[k], headerTol, std::nan(""), diffs);
        double v;
        // Shape and nodata are taken from the expected header only. If a line was skipped above or
        // is absent, ncols and nrows stay 0 and positions are given as plain value numbers; nodata
        // stays at kNodata.
        if (et.size() == 2 && ParseNumber(et[1], &v))
        {
            const std::string key = Lower(et[0]);
            if (key == "ncols" || key == "stack_ncols")
                ncols = static_cast<long>(v);
            else if (key == "nrows")
                nrows = static_cast<long>(v);
            else if (key == "nodata_value" || key == "nodata")
                nodata = v;
        }
    }
    std::vector<double> ec;
    std::vector<double> ac;
    std::string bad;
    if (!TextCells(e, eh, &ec, &bad))
    {
        diffs->Problem("expected file has a value that is not a number at " + bad);
        return;
    }
    if (!TextCells(a, ah, &ac, &bad))
    {
        diffs->Problem("has a value that is not a number at " + bad);
        return;
    }
    CompareCells(ec, ac, ncols, nrows, nodata, tol, diffs);
}

void CompareBinary(const std::vector<double>& e, const std::vector<double>& a, const Tolerance& tol,
                   Differences* diffs)
{
    static const char* const kNames[12] = {"ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata",
                                           "cnt",   "min",   "max",       "sum",       "average",  "last"};
    const Tolerance headerTol{0.0, kHeaderRelTolerance};
    // Both vectors hold more than twelve values, because LooksBinary accepts nothing shorter; the
    // fixed indices and the iterators below depend on it.
    for (int i = 0; i < 12; ++i)
    {
        // Geometry nearly exactly; the statistics of the cells like the cells.
        const bool geometry = i < 6;
        if (!Agree(e[i], a[i], geometry ? headerTol : tol, kNodata))
            diffs->Value(std::string("header value ") + kNames[i], e[i], a[i]);
    }
    const std::vector<double> ec(e.begin() + 12, e.end());
    const std::vector<double> ac(a.begin() + 12, a.end());
    CompareCells(ec, ac, static_cast<long>(e[0]), static_cast<long>(e[1]), kNodata, tol, diffs);
}

void CompareTable(const std::string& eText, const std::string& aText, const Tolerance& tol,
                  Differences* diffs)
{
    const std::vector<std::string> e = SplitLines(eText);
    const std::vector<std::string> a = SplitLines(aText);
    if (e.size() != a.size())
        diffs->Problem("has " + std::to_string(a.size()) + " lines, expected " + std::to_string(e.size()));
    const Tolerance headerTol{0.0, kHeaderRelTolerance};
    bool inHeader = true;
    const std::size_t n = std::min(e.size(), a.size());
    for (std::size_t i = 0; i < n; ++i)
    {
        const std::vector<std::string> ef = SplitTabs(e[i]);
        const std::vector<std::string> af = SplitTabs(a[i]);
        double v;
        // The header ends at the first line of the expected file whose first field is a number,
        // and the flag never goes back. That line itself is already compared with the file's own
        // tolerance.
        if (inHeader && ParseNumber(ef[0], &v)) inHeader = false;
        const std::string where = "line " + std::to_string(i + 1);
        if (ef.size() != af.size())
        {
            // A line with a different number of fields counts as one difference, shown whole,
            // since its columns cannot be paired.
            diffs->Text(where, e[i], a[i]);
            continue;
        }
        for (std::size_t k = 0; k < ef.size(); ++k)
            CompareToken(where + ", field " + std::to_string(k + 1), ef[k], af[k], inHeader ? headerTol : tol,
                         kNodata, diffs);
    }
}

}  // namespace

// Returns false with a message for the first bad line. An unreadable file leaves the table
// untouched, but after a bad line it holds the rules read so far and should not be used.
bool ReadToleranceFile(const std::string& path, ToleranceTable* table, std::string* error)
{
    std::string content;
    if (!ReadWholeFile(path, &content))
    {
        *error = "cannot read " + path;
        return false;
    }
    *table = ToleranceTable();
    const std::vector<std::string> lines = SplitLines(content);
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        std::string line = lines[i];
        const std::size_t hash = line.find('#');
        // Everything from a # on is a comment, wherever it stands, so a pattern cannot contain
        // that character; nor can it contain blanks, as the line is split at them.
        if (hash != std::string::npos) line.erase(hash);
        const std::vector<std::string> t = SplitBlanks(line);
        if (t.empty()) continue;
        Tolerance tol;
        // The negated tests also refuse "nan", which ParseNumber accepts as a number.
        if (t.size() != 3 || !ParseNumber(t[1], &tol.abs) || !ParseNumber(t[2], &tol.rel) ||
            !(tol.abs >= 0.0) || !(tol.rel >= 0.0))
        {
            *error = path + ", line " + std::to_string(i + 1) +
                     ": expected \"<file name or pattern> <abs> <rel>\" with tolerances >= 0";
            return false;
        }
        // The word default sets the fallback instead of adding a rule, so its place in the file
        // does not matter; if it is repeated, the last one holds.
        if (t[0] == "default")
            table->fallback = tol;
        else
            table->rules.push_back({t[0], tol});
    }
    return true;
}

FileResult CompareFiles(const std::string& expectedPath, const std::string& actualPath, const Tolerance& tol)
{
    FileResult result;
    Differences diffs(&result);
    std::string eBytes;
    std::string aBytes;
    if (!ReadWholeFile(expectedPath, &eBytes))
    {
        diffs.Problem("cannot read " + expectedPath);
        return result;
    }
    if (!ReadWholeFile(actualPath, &aBytes))
    {
        diffs.Problem("cannot read " + actualPath);
        return result;
    }
    std::vector<double> eBinary;
    std::vector<double> aBinary;
    const Kind ek = Classify(eBytes, &eBinary);
    const Kind ak = Classify(aBytes, &aBinary);
    // The kind check must come before the switch, which picks one comparison for both files. A
    // double grid against a float grid is therefore reported as a format difference even if the
    // values agree.
    if (ek != ak)
    {
        diffs.Problem(std::string("is a ") + KindName(ak) + ", expected a " + KindName(ek));
        return result;
    }
    switch (ek)
    {
        case Kind::TextGrid:
        case Kind::TextStack:
            CompareTextGrid(eBytes, aBytes, tol, &diffs);
            break;
        case Kind::DoubleBinary:
        case Kind::FloatBinary:
            CompareBinary(eBinary, aBinary, tol, &diffs);
            break;
        case Kind::Table:
            CompareTable(eBytes, aBytes, tol, &diffs);
            break;
    }
    result.same = result.differing == 0;
    return result;
}

// Returns 0 when every expected file is present and agrees, 1 when some differ or are missing, and
// 2 when the comparison could not be set up.
int CompareDirectories(const std::string& expectedDir, const std::string& outputDir, std::ostream& report)
{
    std::error_code ec;
    if (!fs::is_directory(expectedDir, ec))
    {
        report << "ERROR: expected directory " << expectedDir << " not found\n";
        return 2;
    }
    ToleranceTable tolerances;
    const fs::path tolPath = fs::path(expectedDir) / kToleranceFileName;
    // The tolerance file is optional; without it the table's initial fallback applies to all
    // files. One that exists but cannot be parsed stops the run.
    if (fs::exists(tolPath, ec))
    {
        std::string error;
        if (!ReadToleranceFile(tolPath.string(), &tolerances, &error))
        {
            report << "ERROR: " << error << "\n";
            return 2;
        }
    }
    std::vector<std::string> expected;
    for (const fs::directory_entry& entry : fs::directory_iterator(expectedDir, ec))
    {
        const std::string name = entry.path().filename().string();
        // Only regular files directly in the directory are taken; subdirectories are not entered,
        // and the tolerance file is not itself an expected output.
        if (entry.is_regular_file(ec) && name != kToleranceFileName) expected.push_back(name);
    }
    if (ec)
    {
        report << "ERROR: cannot list " << expectedDir << ": " << ec.message() << "\n";
        return 2;
    }
    // An empty list would otherwise end with no differences and be reported as success.
    if (expected.empty())
    {
        report << "ERROR: no expected files in " << expectedDir << "\n";
        return 2;
    }
    // Directory order is unspecified, so sorting makes the report repeatable. The binary search
    // for extra files below also needs this order.
    std::sort(expected.begin(), expected.end());

    int differ = 0;
    int missing = 0;
    for (const std::string& name : expected)
    {
        const fs::path actual = fs::path(outputDir) / name;
        // A missing file is counted apart and the loop goes on, so one run reports on all expected
        // files.
        if (!fs::is_regular_file(actual, ec))
        {
            report << "MISSING  " << name << " (not in " << outputDir << ")\n";
            ++missing;
            continue;
        }
        const Tolerance tol = tolerances.For(name);
        const FileResult r = CompareFiles((fs::path(expectedDir) / name).string(), actual.string(), tol);
        if (r.same)
        {
            report << "OK       " << name << "\n";
            continue;
        }
        ++differ;
        report << "DIFFERS  " << name << ": " << r.differing << " difference(s), tolerance abs "
               << NumberText(tol.abs) << " rel " << NumberText(tol.rel) << "\n";
        for (const std::string& m : r.messages) report << "           " << m << "\n";
    }
    // Files without an expected counterpart are listed for information only and do not change the
    // return value.
    if (fs::is_directory(outputDir, ec))
    {
        std::vector<std::string> extra;
        for (const fs::directory_entry& entry : fs::directory_iterator(outputDir, ec))
        {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file(ec) && !std::binary_search(expected.begin(), expected.end(), name))
                extra.push_back(name);
        }
        std::sort(extra.begin(), extra.end());
        for (const std::string& name : extra)
            report << "extra    " << name << " (no expected file, not compared)\n";
    }
    report << expected.size() << " file(s) expected, " << differ << " differ, " << missing << " missing\n";
    return differ + missing == 0 ? 0 : 1;
}

}  // namespace torvi_compare
