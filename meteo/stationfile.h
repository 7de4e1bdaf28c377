// The data files of a meteorological input and their record-by-record
// reading:
//
// - station data files: a five-row header (row 2: altitudes, rows 3 and 4:
//   x and y of every station, each after 4 + k label words) and one row per
//   record: year, month, day, hour, k further words, one value per station;
// - regression files, text (header row beginning "jr?mo") or binary
//   (records of 15 eight-byte fields in host byte order): the date and the
//   eleven coefficients of the altitude regression of every record;
// - grid-list files: the header of a station data file, then one row per
//   record naming the grid file of that record.
//
// Files are positioned at the model start date once, then read in blocks
// (about 2 MiB of station records, 16384 regression records), opened and
// closed around each block. Rows are read whole, without a length limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/modelobj.h"
#include "kernel/teilmod.h"
#include "meteo/altituderegression.h"

// Dates of data records: years 1 .. 99 of station and list files and 1 .. 999
// of regression files are years of the 1900s.
inline std::int64_t DateKey(const StepDate& d) { return TimeKey(d); }
inline bool SameDate(const StepDate& a, const StepDate& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

// One station data file (also the header part of a grid-list file).
struct StationDataFile
{
    std::string fileName;          // first word of the section's line
    std::string sectionLine;       // the whole line
    int extraColumns = 0;          // "AdditionalColumns=" k
    std::string extraColumnsWord;  // k as the section line writes it ("" when absent)
    int n = 0;                     // number of stations
    // 1-based, n + 1 entries
    std::vector<double> altitude, x, y, values;
    std::vector<double> xr, yr, cornerDistance;  // rotated coordinates (anisotropy)
    StepDate date;                               // date of the current record
    long readPosition = 0;                       // file position after the current block
    long startPosition = 0;                      // file position of the start record
    long capacity = 1;                           // records per block
    long count = 0;                              // records in the block
    long index = 1;                              // next record of the block (1-based)
    std::vector<std::int64_t> blockDates;        // 4 per record: year, month, day, hour
    std::vector<double> blockValues;             // n + 1 per record, 1-based
    std::int16_t allEqual = 0;                   // every valid value of the record is the same

    StationView View() const { return StationView{n, x.data(), y.data(), altitude.data(), values.data()}; }
};

// Reads "AdditionalColumns=" k from the file's section line (f.sectionLine)
// into f.extraColumns (0 without the key) and the word as written into
// f.extraColumnsWord. k is a whole number of 0 or more, read as every integer
// of the control file ("1.0" is 1): a word that is no whole number ("1.5",
// "2x", "abc", nothing) or lies outside 0 .. 2147483647 stops with 17,
// naming the file and the word (ScanWholeInteger; `module` follows the
// message). Whether the file's header rows hold 4 + k label words is checked
// when its description is read.
void ReadAdditionalColumns(DiagnosticsLog& log, const std::string& module, StationDataFile& f);

// Largest magnitudes of a station's altitude (m) and coordinates (units of
// the grid) in a station description.
constexpr double kStationAltitudeLimit = 1e5;
constexpr double kStationCoordinateLimit = 1e9;

// Counts the stations and reads their altitudes and coordinates; every
// current value becomes -bound - 1. Errors: 49 (open, short header, a row 2
// with fewer than 4 + k words or with no station after them, an altitude or
// coordinate not finite or beyond the limits above, naming file, row and
// station), 50.
void ReadStationDescription(DiagnosticsLog& log, StationDataFile& f, const std::string& inputName,
                            double bound);

// Positions the file at the record of `start` and makes it the current
// record (values with the missing-value rule). Errors: 49, 50, 51.
void FindStartDate(DiagnosticsLog& log, StationDataFile& f, const std::string& inputName,
                   const StepDate& start, double bound);

// Reads the next block of records; returns the number read.
long RefillStationBuffer(DiagnosticsLog& log, StationDataFile& f, double bound);

// Takes the next record. Returns false (the file not advanced) when the
// current record is at or after the end key, or when the data end.
bool AdvanceStationFile(DiagnosticsLog& log, StationDataFile& f, std::int64_t endKey, double bound);

// Flag of a record whose valid values (>= -bound) are all equal (also with
// no valid value or no station).
std::int16_t AllValuesEqual(const std::vector<double>& values, int n, double bound);

// ---- regression files ---------------------------------------------------------

struct RegressionRecord
{
    std::int64_t year = 0, month = 0, day = 0, hour = 0;
    double c[11] = {0};  // a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy
};

struct RegressionFile
{
    static constexpr long kBlockRecords = 16384;
    std::string fileName;
    bool binary = false;
    long readPosition = 0;
    long startPosition = 0;
    long count = 0;
    long index = 1;
    std::vector<RegressionRecord> block;
    StepDate date;
};

// Copies the eleven coefficients of a record into the set.
void TakeCoefficients(const RegressionRecord& record, RegressionSet& set);

// Positions the file at the start date; the start record's coefficients go
// into `set`. Errors: 49, 50, 51.
void FindRegressionStartDate(DiagnosticsLog& log, RegressionFile& f, const std::string& inputName,
                             const StepDate& start, RegressionSet& set);
long RefillRegressionBuffer(DiagnosticsLog& log, RegressionFile& f);
// Takes the next record into `set`. With `checkEnd`, a current date at or
// after the end key ends the file first. Returns false at the end.
bool AdvanceRegressionFile(DiagnosticsLog& log, RegressionFile& f, std::int64_t endKey, bool checkEnd,
                           RegressionSet& set);

// ---- grid-list files ----------------------------------------------------------

struct GridListFile
{
    StationDataFile header;  // file name, extra columns, the header's first column
    FilePtr file;            // open from the first advance until the input ends
    long position = 0;       // position of the next row
    long startPosition = 0;  // position of the start row
    StepDate date;
    std::string currentName;  // grid file of the current row ("-9999": none)
};

void FindListStartDate(DiagnosticsLog& log, GridListFile& f, const std::string& inputName,
                       const StepDate& start);
// Takes the next row; returns false at the end (the file is then closed).
bool AdvanceGridList(DiagnosticsLog& log, GridListFile& f, std::int64_t endKey);
