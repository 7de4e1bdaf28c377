/*
 * Reads the time series of an input from station tables, regression files (text or binary) and
 * lists of grid files. The Find functions come first: they locate the start date, take its row and
 * store the position after it. The Advance functions then deliver one record per call and return
 * false at the end date or when no record follows. Station and regression records pass through a
 * block that is refilled by reopening the file at the stored position, while a grid list stays
 * open between calls. A station file first needs ReadAdditionalColumns and ReadStationDescription,
 * which set the skipped words and the station count that row parsing uses.
 */
#include "meteo/stationfile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"

namespace
{
FilePtr OpenOrFail(DiagnosticsLog& log, const std::string& path, const char* mode, const char* message)
{
    FilePtr f(textscan::OpenNamed(path, mode));
    if (!f) ThrowFatal(log, 49, message, path);
    return f;
}

// Ownership is given up before fclose, so that the FilePtr does not close the same file a second
// time, even when the error is thrown. An empty FilePtr does nothing.
void CloseOrFail(DiagnosticsLog& log, FilePtr& f, const std::string& path)
{
    std::FILE* raw = f.release();
    if (raw && std::fclose(raw) != 0) ThrowFatal(log, 50, "error closing ", path);
}

// A header row; a file that ends before it is complete stops with 49.
void ReadHeaderRow(DiagnosticsLog& log, std::FILE* f, std::string& line, const std::string& path, int row)
{
    if (!textscan::ReadLine(f, line))
        ThrowFatal(log, 49, "\nerror reading file ", path, ": the file ends in its header (row ", row,
                   " of 5 is missing)");
}

bool IsBlankLine(const std::string& line) { return textscan::SkipBlanks(line, 0) >= line.size(); }

// A word that reads whole as a decimal number.
bool WordIsNumber(const std::string& word, double& value)
{
    if (word.empty()) return false;
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    // The number must reach the end of the word: "250m" stops strtod at the m and is refused.
    return end && *end == '\0';
}

// The missing-value rule of station values: outside [-bound, bound] (and
// values that are no finite number) become -bound - 1.
inline double Checked(double v, double bound)
{
    // The finiteness test is needed because NaN fails both comparisons and would pass as valid.
    // With bound 9999 a value of 12000 becomes -10000, which the test v < -bound used elsewhere
    // recognises as missing.
    if (!std::isfinite(v) || v < -bound || v > bound) return -bound - 1.0;
    return v;
}

// A number of a data row's date that the step date can hold.
inline bool FitsDateField(std::int64_t v)
{
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

// The reading loops skip Blank rows without counting them and stop the run through BadRow on Bad
// ones.
enum class RowKind
{
    Blank,
    Data,
    Bad
};

// Date, k skipped words and n values of a data row; values that the row does
// not hold are missing. Years are taken as written; a date number beyond the
// range of the step date's fields makes the row bad.
RowKind ParseDataRow(const std::string& line, int k, int n, double bound, std::int64_t date[4],
                     double* values)
{
    if (IsBlankLine(line)) return RowKind::Blank;
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i)
    {
        long v = 0;
        if (!textscan::ScanLong(line, pos, v) || !FitsDateField(v)) return RowKind::Bad;
        // The order in the row is year, month, day, hour, the reverse of the first three arguments
        // of BoundedDate, which the callers fill from d[3], d[2], d[1].
        date[i] = v;
    }
    std::string word;
    for (int i = 0; i < k; ++i) textscan::ScanWord(line, pos, word);
    // A null pointer asks for the date check alone, as in the start-date search and for list rows,
    // whose payload is a file name.
    if (values)
    {
        // Stations count from 1, so values needs n + 1 elements and element 0 is not touched.
        for (int i = 1; i <= n; ++i)
        {
            double v = 0.0;
            values[i] = textscan::ScanDouble(line, pos, v) ? Checked(v, bound) : -bound - 1.0;
        }
    }
    return RowKind::Data;
}

[[noreturn]] void BadRow(DiagnosticsLog& log, const std::string& path, const std::string& line)
{
    ThrowFatal(log, 49, "\nerror reading file ", path,
               ": a data row does not begin with year, month, day and hour:\n", line);
}

// Numbers of a header row after its label words.
std::vector<double> HeaderNumbers(const std::string& line, int labelWords, int count)
{
    std::vector<double> numbers;
    std::size_t pos = 0;
    std::string word;
    for (int i = 0; i < labelWords; ++i) textscan::ScanWord(line, pos, word);
    while (textscan::ScanWord(line, pos, word))
    {
        double v = 0.0;
        // The first word that is no number ends the list, so text after the numbers is ignored:
        // "100 250 m 300" gives two numbers.
        if (!WordIsNumber(word, v)) break;
        numbers.push_back(v);
        // A negative count takes numbers up to the end of the row or the first other word.
        // Otherwise surplus numbers are ignored, and a shorter result tells the caller that some
        // are missing.
        if (count >= 0 && static_cast<int>(numbers.size()) == count) break;
    }
    return numbers;
}

// Two-digit years belong to the 1900s: 85 becomes 1985, while 100 and 2005 stay as they are. Year
// 0 becomes 1900, so a test for an all-zero date has to come before this call.
inline std::int64_t StationYear(std::int64_t year) { return year <= 99 ? year + 1900 : year; }
}  // namespace

void ReadAdditionalColumns(DiagnosticsLog& log, const std::string& inputName, StationDataFile& f)
{
    // Both fields are reset first, so a section line without the key means no extra columns, also
    // when f was used before.
    f.extraColumns = 0;
    f.extraColumnsWord.clear();
    const std::string key = "AdditionalColumns=";
    const std::size_t at = f.sectionLine.find(key);
    if (at == std::string::npos) return;
    std::size_t pos = at + key.size();
    const std::string description = key + " of the data file " + f.fileName + " in [" + inputName + "]";
    const textscan::IntegerScan scan = textscan::ScanInteger(f.sectionLine, pos, 0, INT_MAX);
    // The word is kept as written, so that the header messages can quote it through AskedColumns.
    // An empty word marks that the key was not set.
    f.extraColumnsWord = scan.Word(f.sectionLine);
    // nothing after the key is no count either
    if (scan.result == textscan::IntegerWord::Missing)
        ControlValueNotInteger(&log, 17, std::string(), description, f.sectionLine, scan);
    const ValueRange range{0.0, static_cast<double>(INT_MAX)};
    ScanWholeInteger(&log, 17, std::string(), f.sectionLine, pos, f.extraColumns, description, false, &range);
}

namespace
{
// " (AdditionalColumns=<word>)" where the section line sets the key.
std::string AskedColumns(const StationDataFile& f)
{
    // The text brings its own leading blank, so it can be put into a message directly whether or
    // not it is empty.
    return f.extraColumnsWord.empty() ? std::string() : " (AdditionalColumns=" + f.extraColumnsWord + ")";
}

// The words of a row.
long long WordCount(const std::string& line)
{
    long long count = 0;
    std::size_t pos = 0;
    std::string word;
    while (textscan::ScanWord(line, pos, word)) ++count;
    return count;
}

// Rows 2 to 4 begin with 4 + k label words: row 2 must hold them.
void CheckLabelWords(DiagnosticsLog& log, const StationDataFile& f, const std::string& row2, long long labels)
{
    // Without this check a too large column count would use up row 2 as labels, and the file would
    // seem to have no station.
    const long long words = WordCount(row2);
    if (labels > words)
        ThrowFatal(log, 49, "\nerror reading file ", f.fileName, ": its header rows begin with ", labels,
                   " label words", AskedColumns(f), ", but row 2 holds only ", words, " words");
}

// A file without a station would leave every value of the input missing.
void CheckSomeStation(DiagnosticsLog& log, const StationDataFile& f, long long labels)
{
    if (f.n == 0)
        ThrowFatal(log, 49, "\nerror reading file ", f.fileName,
                   ": no station: row 2 holds no number after its ", labels, " label words", AskedColumns(f),
                   ", so the input would have no value to interpolate");
}
}  // namespace

// Row 2 decides the station count, and rows 3 and 4 are then measured against it. Row 1 is read
// only to get past it. The arrays are sized here, so this must run before FindStartDate, which
// parses values into f.values.
void ReadStationDescription(DiagnosticsLog& log, StationDataFile& f, const std::string& inputName,
                            double bound)
{
    LogMessage(log, "reading station description for ", inputName, " from ", f.fileName, " ...");
    // The sum is formed in long long because extraColumns may be as large as INT_MAX, where adding
    // 4 would overflow an int.
    const long long labelWords = 4LL + f.extraColumns;
    std::string row1, row2, row3, row4;
    {
        FilePtr file = OpenOrFail(log, f.fileName, "r", "\nerror opening ");
        ReadHeaderRow(log, file.get(), row1, f.fileName, 1);
        ReadHeaderRow(log, file.get(), row2, f.fileName, 2);
        ReadHeaderRow(log, file.get(), row3, f.fileName, 3);
        ReadHeaderRow(log, file.get(), row4, f.fileName, 4);
        CloseOrFail(log, file, f.fileName);
    }
    CheckLabelWords(log, f, row2, labelWords);
    // (within the row's words, which a line of at most 1 MiB bounds)
    const int labels = static_cast<int>(labelWords);
    const std::vector<double> altitudes = HeaderNumbers(row2, labels, -1);
    f.n = static_cast<int>(altitudes.size());
    CheckSomeStation(log, f, labelWords);
    // One element more than stations: index 0 stays unused, so that station i is element i.
    const std::size_t size = static_cast<std::size_t>(f.n) + 1;
    f.altitude.assign(size, 0.0);
    f.x.assign(size, 0.0);
    f.y.assign(size, 0.0);
    // Each station starts as missing (-bound - 1) until FindStartDate reads the first values.
    f.values.assign(size, -bound - 1.0);
    LogMessage(log, " (", f.n, ") Stationen ");

    // Rows 3 and 4 row by row: each must hold a coordinate for every station.
    const std::vector<double> xs = HeaderNumbers(row3, labels, f.n);
    const std::vector<double> ys = HeaderNumbers(row4, labels, f.n);
    if (static_cast<int>(xs.size()) < f.n || static_cast<int>(ys.size()) < f.n)
        ThrowFatal(log, 49, "\nerror reading file ", f.fileName,
                   ": rows 3 and 4 must hold the x and y of all ", f.n, " stations");
    // Altitudes and coordinates take part in distances, squares and the
    // cell look-up of a station: each must be a finite number of a sane size.
    struct HeaderRow
    {
        int row;
        const char* what;
        const std::vector<double>& values;
        double limit;
    };
    const HeaderRow rows[] = {{2, "altitude", altitudes, kStationAltitudeLimit},
                              {3, "x coordinate", xs, kStationCoordinateLimit},
                              {4, "y coordinate", ys, kStationCoordinateLimit}};
    for (const HeaderRow& r : rows)
        for (int i = 1; i <= f.n; ++i)
        {
            // The header numbers count from 0, the stations from 1.
            const double v = r.values[static_cast<std::size_t>(i) - 1];
            const ValueRange range{-r.limit, r.limit};
            if (!range.Holds(v))
                ThrowFatal(log, 49, "\nerror reading file ", f.fileName, ", row ", r.row, ": the ", r.what,
                           " of station ", i, " (", ExactText(v), ") is outside ", range.Text());
        }
    for (int i = 1; i <= f.n; ++i)
    {
        f.altitude[i] = altitudes[i - 1];
        f.x[i] = xs[i - 1];
        f.y[i] = ys[i - 1];
    }
    // The rotated coordinates start as copies of the plain ones, so they hold usable positions
    // even when no rotation follows.
    f.xr = f.x;
    f.yr = f.y;
    f.cornerDistance.assign(size, 0.0);
}

namespace
{
// The search of a start date shared by station data and list files; `take`
// reads the found row's payload.
template <class Take>
void SearchStart(DiagnosticsLog& log, const std::string& path, int k, const std::string& inputName,
                 const StepDate& start, long& startPosition, long& nextPosition, Take take)
{
    // The search reads row by row from the top and parses only dates. The payload is left to take,
    // which is called once, for the matching row, before the file is closed.
    LogMessage(log, "looking for starting date ", start.day, ".", start.month, ".", start.year, " for ",
               inputName, " in ", path);
    FilePtr file = OpenOrFail(log, path, "r", "\nerror opening file ");
    std::string line;
    // Five header rows precede the data, one more than ReadStationDescription reads.
    for (int row = 1; row <= 5; ++row) ReadHeaderRow(log, file.get(), line, path, row);
    bool dots = false;
    bool found = false;
    while (true)
    {
        // The position is taken before the row is read, so startPosition is the beginning of the
        // matching row, while nextPosition, taken after the read, is where the following row
        // begins.
        const long position = std::ftell(file.get());
        if (!textscan::ReadLine(file.get(), line)) break;
        std::int64_t d[4] = {0, 0, 0, 0};
        const RowKind kind = ParseDataRow(line, k, 0, 0.0, d, nullptr);
        if (kind == RowKind::Blank) continue;
        if (kind == RowKind::Bad) BadRow(log, path, line);
        // The year is completed before the comparison, so a row written with 85 matches a start in
        // 1985.
        const StepDate date = BoundedDate(d[3], d[2], d[1], StationYear(d[0]));
        if (SameDate(date, start))
        {
            take(line);
            startPosition = position;
            nextPosition = std::ftell(file.get());
            found = true;
            break;
        }
        // A progress dot for the first day of a month, at hour 0 or at an hour above 23, for files
        // that write midnight as 24.
        if (date.day == 1 && (date.hour == 0 || date.hour > 23))
        {
            log << ".";
            dots = true;
        }
    }
    if (dots) log << "[end-entry]";
    if (!found)
        ThrowFatal(log, 51, "\nfile ", path, " dosnt contain date ", start.day, ".", start.month, ".",
                   start.year, ", hour ", start.hour, "(feof)!");
    CloseOrFail(log, file, path);
}
}  // namespace

// Takes the values of the start row and leaves the block empty. The capacity aims at 2 MiB, each
// record counting 8 (n + 1) bytes of values and 32 of date: ten stations need 120 bytes, so 17476
// records fit. Very wide rows still get one record.
void FindStartDate(DiagnosticsLog& log, StationDataFile& f, const std::string& inputName,
                   const StepDate& start, double bound)
{
    SearchStart(log, f.fileName, f.extraColumns, inputName, start, f.startPosition, f.readPosition,
                [&](const std::string& line)
                {
                    // The row is parsed a second time, now with its values. SearchStart has
                    // already accepted its date, so the result needs no test.
                    std::int64_t d[4];
                    ParseDataRow(line, f.extraColumns, f.n, bound, d, f.values.data());
                });
    f.allEqual = 0;
    f.date = start;
    // The first advance reads a block.
    f.capacity = std::max<long>(1, 2097152L / (8L * (f.n + 1) + 32L));
    f.count = 0;
    // An index beyond the count marks the block as used up, which makes the first
    // AdvanceStationFile refill it.
    f.index = f.capacity + 1;
}

// The file is open only during the refill, and readPosition carries the place from one call to the
// next. Returns the number of records, 0 at the end of the file.
long RefillStationBuffer(DiagnosticsLog& log, StationDataFile& f, double bound)
{
    FilePtr file = OpenOrFail(log, f.fileName, "r", "\nerror opening file ");
    std::fseek(file.get(), f.readPosition, SEEK_SET);
    const std::size_t width = static_cast<std::size_t>(f.n) + 1;
    std::string line;
    long count = 0;
    // The capacity is tested before the read. The other way round, a full block would read one
    // more row, and readPosition would then lie behind it, losing that record.
    while (count < f.capacity && textscan::ReadLine(file.get(), line))
    {
        // the block grows with the records read, up to its capacity (a short
        // file or run does not clear a block of 2 MiB)
        const std::size_t records = static_cast<std::size_t>(count) + 1;
        // The block is not shrunk, so later refills write over old records and f.count, not the
        // vector size, tells how many are valid.
        if (f.blockDates.size() < 4 * records)
        {
            f.blockDates.resize(4 * records, 0);
            f.blockValues.resize(records * width, 0.0);
        }
        // These pointers are taken after the resize, which may move the storage.
        std::int64_t* d = &f.blockDates[static_cast<std::size_t>(4 * count)];
        double* v = &f.blockValues[static_cast<std::size_t>(count) * width];
        const RowKind kind = ParseDataRow(line, f.extraColumns, f.n, bound, d, v);
        // The count is not raised, so the next row uses the same slot.
        if (kind == RowKind::Blank) continue;
        if (kind == RowKind::Bad) BadRow(log, f.fileName, line);
        ++count;
    }
    f.count = count;
    f.index = 1;
    f.readPosition = std::ftell(file.get());
    CloseOrFail(log, file, f.fileName);
    return count;
}

// Compares the valid values exactly, leaving out missing ones: 5, missing, 5 gives 1. A record
// without a valid value also gives 1.
std::int16_t AllValuesEqual(const std::vector<double>& values, int n, double bound)
{
    bool any = false;
    double lo = 0.0, hi = 0.0;
    for (int i = 1; i <= n; ++i)
    {
        const double v = values[static_cast<std::size_t>(i)];
        if (v < -bound) continue;
        // The first valid value sets both limits. Otherwise the initial 0 would take part, and the
        // values 5, 5 would count as different.
        if (!any)
        {
            lo = hi = v;
            any = true;
        }
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return (!any || lo == hi) ? 1 : 0;
}

// On success the date, the values and allEqual belong to the same record. When it returns false,
// these keep the state of the last record delivered.
bool AdvanceStationFile(DiagnosticsLog& log, StationDataFile& f, std::int64_t endKey, double bound)
{
    // The test looks at the record already delivered, so the one dated at the end is still handed
    // out and the call after it returns false.
    if (DateKey(f.date) >= endKey) return false;
    if (f.index > f.count && RefillStationBuffer(log, f, bound) == 0) return false;
    const std::int64_t* d = &f.blockDates[static_cast<std::size_t>(4 * (f.index - 1))];
    std::int64_t year = d[0];
    // An all-zero date ends the series. It must be tested on the raw year, before StationYear
    // turns 0 into 1900.
    if (year == 0 && d[1] == 0 && d[2] == 0) return false;
    year = StationYear(year);
    f.date = BoundedDate(d[3], d[2], d[1], year);
    const std::size_t width = static_cast<std::size_t>(f.n) + 1;
    const double* v = &f.blockValues[static_cast<std::size_t>(f.index - 1) * width];
    // Copies elements 1 to n. Element 0 of the record is unused and is left out.
    std::copy(v + 1, v + width, f.values.begin() + 1);
    f.allEqual = AllValuesEqual(f.values, f.n, bound);
    ++f.index;
    return true;
}

// ---------------------------------------------------------------------------
// regression files

namespace
{
// The limit is 999 here, not 99 as for station files: 120 means 2020 in a regression file but
// stays 120 in a station file.
inline std::int64_t RegressionYear(std::int64_t year) { return year <= 999 ? year + 1900 : year; }

// One text record: the date and eleven numbers; false when the row cannot be
// read (a date number beyond the step date's fields among it).
bool ParseRegressionRow(const std::string& line, RegressionRecord& r)
{
    std::size_t pos = 0;
    long d[4];
    for (long& v : d)
        if (!textscan::ScanLong(line, pos, v) || !FitsDateField(v)) return false;
    for (double& c : r.c)
        if (!textscan::ScanDouble(line, pos, c)) return false;
    // The year is stored as written, so that AdvanceRegressionFile can still recognise an all-zero
    // date. On failure r.c may be partly overwritten, so the record must not be used then.
    r.year = d[0];
    r.month = d[1];
    r.day = d[2];
    r.hour = d[3];
    return true;
}

// A record is four 64-bit integers and eleven doubles without separators, 120 bytes in the
// machine's own byte order. A record cut short by the end of the file gives false.
bool ReadBinaryRecord(std::FILE* f, RegressionRecord& r)
{
    std::int64_t d[4];
    if (std::fread(d, sizeof(std::int64_t), 4, f) != 4) return false;
    for (const std::int64_t v : d)
        if (!FitsDateField(v)) return false;
    if (std::fread(r.c, sizeof(double), 11, f) != 11) return false;
    r.year = d[0];
    r.month = d[1];
    r.day = d[2];
    r.hour = d[3];
    return true;
}

// Reads one record of either form; false at the end or at a row that cannot be read.
bool ReadRegressionRecord(std::FILE* f, bool binary, RegressionRecord& r)
{
    if (binary) return ReadBinaryRecord(f, r);
    std::string line;
    while (textscan::ReadLine(f, line))
    {
        if (IsBlankLine(line)) continue;
        return ParseRegressionRow(line, r);
    }
    return false;
}
}  // namespace

// The eleven numbers are taken by position, so this order is the column order of the text form and
// the binary form alike.
void TakeCoefficients(const RegressionRecord& r, RegressionSet& s)
{
    s.a1 = r.c[0];
    s.b1 = r.c[1];
    s.h1 = r.c[2];
    s.a2 = r.c[3];
    s.b2 = r.c[4];
    s.h2 = r.c[5];
    s.a3 = r.c[6];
    s.b3 = r.c[7];
    s.c0 = r.c[8];
    s.cx = r.c[9];
    s.cy = r.c[10];
    // a plane of the file has its origin at x = y = 0 and was not fitted here
    s.x0 = s.y0 = 0.0;
    s.planeFitted = false;
}

void FindRegressionStartDate(DiagnosticsLog& log, RegressionFile& f, const std::string& inputName,
                             const StepDate& start, RegressionSet& set)
{
    LogMessage(log, "looking for starting date ", start.day, ".", start.month, ".", start.year, " for ",
               inputName, " in ", f.fileName);
    // Text files are opened in binary mode too, as in RefillRegressionBuffer, so that a position
    // stored here means the same byte there.
    FilePtr file = OpenOrFail(log, f.fileName, "rb", "\nerror opening file ");
    char head[5] = {0, 0, 0, 0, 0};
    const std::size_t got = std::fread(head, 1, 5, file.get());
    // A text file is known by its first five characters, of which the third may be anything.
    // Everything else, including a file shorter than five bytes, counts as binary.
    f.binary = !(got == 5 && head[0] == 'j' && head[1] == 'r' && head[3] == 'm' && head[4] == 'o');
    // In a binary file the five bytes already belong to the first record, so reading restarts at
    // 0. In a text file they begin the heading, whose rest is skipped.
    if (f.binary)
        std::fseek(file.get(), 0, SEEK_SET);
    else
        textscan::SkipRestOfLine(file.get());

    bool dots = false;
    bool found = false;
    RegressionRecord r;
    while (true)
    {
        const long position = std::ftell(file.get());
        if (!ReadRegressionRecord(file.get(), f.binary, r)) break;
        const StepDate date = BoundedDate(r.hour, r.day, r.month, RegressionYear(r.year));
        f.date = date;
        if (date.day == 1 && (date.hour == 0 || date.hour > 23))
        {
            log << ".";
            dots = true;
        }
        if (SameDate(date, start))
        {
            TakeCoefficients(r, set);
            f.startPosition = position;
            f.readPosition = std::ftell(file.get());
            found = true;
            break;
        }
    }
    if (dots) log << "[end-entry]";
    // A row that cannot be read ends the search just as the end of the file does, so both arrive
    // here.
    if (!found)
        ThrowFatal(log, 51, "\nEOF reached: ", f.fileName, ", date ", start.day, ".", start.month, ".",
                   start.year, ", ", start.hour, ". h not found!");
    CloseOrFail(log, file, f.fileName);
    f.date = start;
    f.count = 0;
    // As for station files, an index beyond the count forces a refill at the first advance.
    f.index = RegressionFile::kBlockRecords + 1;
}

long RefillRegressionBuffer(DiagnosticsLog& log, RegressionFile& f)
{
    FilePtr file(std::fopen(f.fileName.c_str(), "rb"));
    if (!file && f.binary)
        ThrowFatal(log, 49, "error opening regression file ", f.fileName, " in binary mode");
    if (!file) ThrowFatal(log, 49, "\nerror opening file ", f.fileName);
    std::fseek(file.get(), f.readPosition, SEEK_SET);
    // the block grows with the records read, up to its size
    long count = 0;
    RegressionRecord record;
    while (count < RegressionFile::kBlockRecords && ReadRegressionRecord(file.get(), f.binary, record))
    {
        // Slots left from an earlier refill are reused, and only the first f.count of them are
        // valid.
        if (f.block.size() <= static_cast<std::size_t>(count))
            f.block.resize(static_cast<std::size_t>(count) + 1);
        f.block[static_cast<std::size_t>(count++)] = record;
    }
    f.count = count;
    f.index = 1;
    f.readPosition = std::ftell(file.get());
    CloseOrFail(log, file, f.fileName);
    return count;
}

// Works like AdvanceStationFile, but with checkEnd false the end date is ignored and only the
// file's end or an all-zero date stops it.
bool AdvanceRegressionFile(DiagnosticsLog& log, RegressionFile& f, std::int64_t endKey, bool checkEnd,
                           RegressionSet& set)
{
    if (checkEnd && DateKey(f.date) >= endKey) return false;
    if (f.index > f.count && RefillRegressionBuffer(log, f) == 0) return false;
    const RegressionRecord& r = f.block[static_cast<std::size_t>(f.index - 1)];
    if (r.year == 0 && r.month == 0 && r.day == 0) return false;
    f.date = BoundedDate(r.hour, r.day, r.month, RegressionYear(r.year));
    TakeCoefficients(r, set);
    ++f.index;
    return true;
}

// ---------------------------------------------------------------------------
// grid-list files

namespace
{
// The grid file name of a list row, after the date and the k extra words.
std::string ListRowName(const std::string& line, int k)
{
    std::size_t pos = 0;
    std::string word;
    for (int i = 0; i < 4 + k; ++i) textscan::ScanWord(line, pos, word);
    std::string name;
    textscan::ScanWord(line, pos, name);
    return name;
}
}  // namespace

// List files share the five header rows and leading date of station files, so the header part
// supplies the name and the skipped columns. The search closes the file, and AdvanceGridList opens
// it again at f.position.
void FindListStartDate(DiagnosticsLog& log, GridListFile& f, const std::string& inputName,
                       const StepDate& start)
{
    StationDataFile& h = f.header;
    SearchStart(log, h.fileName, h.extraColumns, inputName, start, f.startPosition, f.position,
                [&](const std::string& line) { f.currentName = ListRowName(line, h.extraColumns); });
    f.date = start;
}

// One row is read per call, without a block. The handle stays open between calls and is released
// at the end date or the end of the file.
bool AdvanceGridList(DiagnosticsLog& log, GridListFile& f, std::int64_t endKey)
{
    if (DateKey(f.date) >= endKey)
    {
        f.file.reset();
        return false;
    }
    if (!f.file)
    {
        f.file = OpenOrFail(log, f.header.fileName, "r", "\nerror opening file ");
        // Only a fresh handle needs the seek. An open one already stands behind the last row read.
        std::fseek(f.file.get(), f.position, SEEK_SET);
    }
    std::string line;
    while (textscan::ReadLine(f.file.get(), line))
    {
        std::int64_t d[4];
        const RowKind kind = ParseDataRow(line, f.header.extraColumns, 0, 0.0, d, nullptr);
        if (kind == RowKind::Blank) continue;
        if (kind == RowKind::Bad) BadRow(log, f.header.fileName, line);
        f.date = BoundedDate(d[3], d[2], d[1], d[0] < 100 ? d[0] + 1900 : d[0]);
        f.currentName = ListRowName(line, f.header.extraColumns);
        // The position is stored after each row, so that a call after the handle was released
        // resumes behind the last row delivered.
        f.position = std::ftell(f.file.get());
        return true;
    }
    f.file.reset();
    return false;
}
