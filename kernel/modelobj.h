// modelobject: base of every model component (configuration, tables,
// interpolators, process submodels). It holds what all components share:
// the diagnostics log, the control file and its section reader, the common
// set-up record (kernel/commonsetup.h: grid geometry, active columns, zone and
// region sets, the shared GridStore, model end, progress interval and time
// shift, the control file, the input/output directories and output format
// flags, the active-cell arrays and the SpinUp settings), kept whole and read
// through Setup(), and the current date with its time key. It also offers the
// grid-store operations and the grid and stack file input/output.
#pragma once

#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kernel/commonsetup.h"
#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/memoryhandling.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"

struct GridStoreEntry;  // kernel/gridstore.h
struct SpinUpTable;     // kernel/spinuptable.h

// One record per zone, five doubles, index 0 .. n. Field numbers follow the
// tables' documentation (1-based): f(1) .. f(5).
struct ZoneRecord
{
    double v[5] = {0, 0, 0, 0, 0};
    double& f(int field) { return v[field - 1]; }
    double f(int field) const { return v[field - 1]; }
};

// First and last active column of a row (first 0, last -1 for a row without
// catchment cells, so a loop from first to last does nothing).
struct ColumnRange
{
    int first = 0;
    int last = -1;
};

// Time key: orders dates as one number (a month counts as 31 days of 250 h).
inline std::int64_t TimeKey(const StepDate& date)
{
    return std::int64_t{date.year} * 93000 + std::int64_t{date.month} * 7750 + std::int64_t{date.day} * 250 +
           date.hour;
}

// Gregorian leap-year rule, used by every calendar computation of the model.
inline bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Closes a C stdio file when it goes out of scope.
struct FileCloser
{
    void operator()(std::FILE* f) const
    {
        if (f)
        {
            textscan::ForgetName(f);
            std::fclose(f);
        }
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Closes a file that was written: true when every byte written before
// reached it (no write failed, and the final flush and the close succeed).
// On false errno holds the system's reason.
bool CloseWrittenFile(std::FILE* file);

// The conversions of a number read from the control file with its range
// checked ("%d", "%i", "%ld", "%lld", "%lf").
enum class ControlNumberFormat : int;

class modelobject : public memory_handling
{
public:
    // Takes the run's files of `setup` (control file, grid output formats,
    // input and output directories, the active-cell arrays and the SpinUp
    // settings); the rest of the record comes with TakeSetup.
    modelobject(DiagnosticsLog* log, const CommonSetup& setup);
    ~modelobject() override;

    // ---- the common set-up ------------------------------------------------
    // The record the object works with: grid geometry, active rows and
    // columns, zone and region sets, the shared GridStore, end of the run,
    // progress interval and time shift. Read only; the named setters below
    // change it.
    const CommonSetup& Setup() const { return setup_; }
    // Shift from the hour stamp of the meteorological data to the step end,
    // hours (the record's minutes / 60).
    double TimeShiftHours() const { return timeShiftHours_; }
    // Time key of the end of the run.
    std::int64_t EndKey() const { return endKey_; }

    // ---- log file, dates, progress -------------------------------------
    virtual void WriteLogFile(const std::string& text);
    // The run's files as the configuration reads them ("[model_time]",
    // the preprocessed copy of the control file); tests set them directly.
    void SetControlFilePath(const std::string& path) { setup_.controlFile = path; }
    void SetAsciiGridOutput(bool on) { setup_.writeAsciiGrids = on; }
    void SetDoubleGridOutput(bool on) { setup_.writeDoubleGrids = on; }
    void SetInputDirectory(const std::string& directory) { setup_.inputDirectory = directory; }
    void SetOutputDirectory(const std::string& directory) { setup_.outputDirectory = directory; }
    // The run's state set, for an object built before the driver's record
    // held it (the configuration).
    void SetStateSet(stateset::StateSet* set) { setup_.stateSet = set; }

    // Moves the end of the run (the driver, when the meteorological input
    // ends early).
    virtual void SetEndDate(const StepDate& end);
    virtual void SetProgressInterval(int hours) { setup_.progressInterval = hours; }
    virtual int GetProgressInterval() const { return setup_.progressInterval; }
    virtual double GetTimeShift() const { return timeShiftHours_; }
    // Shift from the hour stamp of the meteorological data to the step end.
    void SetTimeShift(double hours);

    // ---- grid store (kernel/gridstore.cpp) ------------------------------
    // Index of the entry with this label, 0 when absent.
    virtual int FindGrid(const std::string& shortName, bool anyEntry = false);
    virtual int RequireGrid(const std::string& shortName);
    // The first of `names` present, in that order; none present: "Wether
    // <n1>, <n2> ... or <nk> where found in memory" and code 33.
    int RequireFirstGrid(const std::vector<std::string>& names);
    virtual int RequireOneOf3Grids(const std::string& n1, const std::string& n2, const std::string& n3);
    virtual int RequireOneOf4Grids(const std::string& n1, const std::string& n2, const std::string& n3,
                                   const std::string& n4);
    // First entry 1..999 without label, file name and data; 0 when full.
    int FindFreeGridEntry() const;

    // ---- control file (kernel/modelobj.cpp) -----------------------------
    [[noreturn]] virtual void ControlFileError(const std::string& section, const std::string& key);
    [[noreturn]] virtual void WriteError(const std::string& text, int code);
    [[noreturn]] virtual void ReadError(const std::string& text, int code);
    // Reads one value with a scanf format ("%d", "%ld", "%lf", ...) from the
    // current position; on success the rest of the line goes into `rest` and
    // the file stands at the next line. Missing value: report, then 17.
    // An integer ("%d", "%i", "%ld", "%lld") is a whole number: one written
    // as a real number is taken when whole ("1.0", "3.2e1" is 32); one with a
    // fraction ("0.9") or one running on into a letter, digit, '.' or '_'
    // ("0x7D1" for "%d", "2x") stops with 17 (ControlValueNotInteger); any
    // other character after the number ("12#", "-3;") begins the rest.
    virtual int ReadControlValue(std::FILE* file, const char* format, void* target,
                                 const std::string& description, std::string& rest);
    // Reads one blank-delimited word (at most 1200 characters kept).
    int ReadControlWord(std::FILE* file, std::string& target, const std::string& description,
                        std::string& rest);
    // Reads the two values of a format with two conversions ("%d %d",
    // "%1200s%d"), each on its own: a number, head or tail, checked as
    // ReadControlValue checks one (the head a word of its own, "30.0" taken
    // as 30); a word with its scanf conversion. Missing: 17.
    virtual int ReadControlPair(std::FILE* file, const char* format, void* target1, void* target2,
                                const std::string& description, std::string& rest);

    // Typed reads of the next value of the object's control file (the
    // positional reader's rules: white space and line ends are passed over,
    // the rest of the line goes into restBuffer). `description` names the
    // value in the message. A missing value, or a real one whose number is
    // followed by a letter, digit or '.' ("2x"), is reported like a missing
    // one: "Next line in Torvi control file: <word>" and the control-file
    // error, code 17. An integer is read as ReadControlValue reads one (a
    // whole number, "1e3" taken as 1000; "1.5" and "2x" refused with
    // ControlValueNotInteger, 17). A value outside minimum .. maximum (for
    // ReadDouble also NaN and, with the default limits, an infinite value)
    // writes "FATAL: error in control file, <description>: <word> is outside
    // <range> (<module>)" (the shape of ControlValueOutOfRange; the range's
    // text as ValueRange gives it: "0 .. 5", "1e-09 or more", "finite
    // numbers") and stops with 17. Use these in new code instead of
    // ReadControlValue.
    int ReadInt(const std::string& description, int minimum = INT_MIN, int maximum = INT_MAX);
    double ReadDouble(const std::string& description, double minimum = -DBL_MAX, double maximum = DBL_MAX);
    // One blank-delimited word (at most 1200 characters kept).
    std::string ReadWord(const std::string& description);
    // A file name and its statistics or write code ("discharge.stat 2001"):
    // a word (at most 1200 characters kept) and a whole integer, as
    // ReadIntValueWord reads it. A missing name, or a code that is missing
    // or no number, writes the control-file error naming `description` and
    // stops with 17; a code that is no whole number ("1.5", "0x7D1") or
    // beyond int stops with the message naming it (17).
    void ReadNameAndCode(const std::string& description, std::string& name, int& code);
    // Positions the control file after the line whose first word is
    // `section` (brackets included). Missing: 0, or 17 with `report`.
    virtual int SeekSection(const std::string& section, bool report);
    // Opens/closes the object's control-file stream (the preprocessed copy).
    bool OpenControlFile();
    void CloseControlFile();

    // ---- running statistics ----------------------------------------------
    virtual void ResetStatistics(double nodata);
    virtual void AddToStatistics(double value, double weight);
    virtual void GetStatistics(double& count, double& minimum, double& maximum, double& sum, double& mean,
                               double& deviation);

    // ---- grid and stack files (kernel/gridfile.cpp, gridwrite.cpp) -------
    virtual long ReadStack(const std::string& fileName, double**** stack, bool wholeGrid);
    virtual void ReadGrid(const std::string& fileName, double*** grid, int holeMode, bool allocate,
                          bool verbose, double fillValue, bool strict, bool wholeGrid, int ignored = 0,
                          bool borderRows = false);
    virtual void WriteStack(const std::string& fileName, double*** stack, long levels, bool text, bool dbl);
    virtual void WriteGrid(const std::string& fileName, double** grid, bool text, bool dbl);
    virtual void WriteMaskedGrid(const std::string& fileName, double** grid, bool text, bool dbl);

    // ---- registered-grid output (kernel/gridstore.cpp) -------------------
    virtual void WriteRegisteredGrid(int index);
    virtual void UpdateStatisticGrids(int index, bool thisProcessOnly, bool accumulateOnly);
    // The same for several distinct entries of one step (accumulateOnly
    // false): the cells of all of them in one cell loop, then each entry's
    // grids in the order of the list; the results are those of one update
    // after the other.
    void UpdateStatisticGrids(const std::vector<int>& indices, bool thisProcessOnly);
    virtual void RegisterGrid(int index, const std::string& fileName, double** data, double*** levelData,
                              long levels, const std::string& shortName, int writeCode, long firstRow,
                              long lastRow);
    virtual void ReleaseGrid(int index);

    virtual double InterpolateLinear(double x1, double y1, double x2, double y2, double x) const;
    virtual void SetInitialised(int flag) { initialised = flag; }
    virtual void Release();

    void SetImageGeoreference(double** mask, double x0, double y0, double cellSize);

    // ---- fields ------------------------------------------------------------
    int errorCode = 0;
    int* errorSlot = nullptr;  // the constructor's error out-parameter (borrowed)
    int monthLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

    std::FILE* controlFile = nullptr;  // open while the object reads its sections
    std::string restBuffer;            // scratch: rest of a control-file line

    double** relCellArea = nullptr;  // "RelCellArea" data when present (borrowed)

    // GIF georeference and mapping parameters
    double gifX0 = 0, gifY0 = 0, gifCellSize = 0;
    double** gifMask = nullptr;
    double gifX1 = 0, gifF1 = 0, gifX2 = 0, gifF2 = 0;
    int gifThreshold = 0;

    double fileHeader[12] = {0};  // header of the last grid or stack file

    // The date of the current step (the step's RunStep hands it in) and its
    // time key.
    const StepDate& Date() const { return date_; }
    // Sets it: a submodel at its step start, the configuration before its
    // per-step output.
    void SetDate(const StepDate& date) { date_ = date; }
    std::int64_t CurrentKey() const { return TimeKey(date_); }

    double** mpiRegionsData = nullptr;  // looked up on first use by the grid output
    double** mpiHelperData = nullptr;
    // Looks up mpiRegionsData and mpiHelperData once.
    void FindRegionGrids();
    int processNumber = 0;
    int processCount = 1;

    // One value among several on a line of the control file: the next word
    // as a whole integer within int, or as a finite number. False when the
    // word is missing or does not begin with a number (the caller reports
    // its own message); a value beyond int, NaN or infinite, or an integer
    // word that is no whole number ("1.5", "2x"; "1.0" is taken as 1) stops
    // with 17 naming `description` and the word.
    bool ReadIntValueWord(std::FILE* file, int& value, const std::string& description);
    bool ReadFiniteValueWord(std::FILE* file, double& value, const std::string& description);

protected:
    // ---- writers of the common set-up -----------------------------------
    // Takes the whole record handed to the object's constructor.
    void TakeSetup(const CommonSetup& setup);
    // Grid geometry of the zone grid's header.
    void SetGridGeometry(int columns, int rows, double xll, double yll, double cellSize, double nodataValue);
    void SetActiveRows(int first, int last);
    void SetActiveColumns(ColumnRange* columns);  // rows 1 .. nrows (borrowed)
    void SetGridStore(GridStoreEntry* store);     // shared table (borrowed, owned by the driver)
    // The zone set the object's zone statistics and tables follow (borrowed):
    // records 0 .. count, codes 0 .. highestCode.
    void UseZoneSet(ZoneRecord* table, int* indexByCode, int count, int highestCode);
    // The region set (borrowed): regions 1 .. count, codes 0 .. highestCode.
    void UseRegionSet(double** table, int* indexByCode, int count, int highestCode);
    void SetTimeShiftMinutes(double minutes);
    // The three arrays of the active-cell set-up ("MPIRegions",
    // "MPIHelper", "MPIHalo"; borrowed, null when absent).
    void SetActiveCellArrays(double** regions, double** helper, double** halo);

private:
    std::string sectionBuffer;  // scratch: bracketed section name
    // running statistics (ResetStatistics, AddToStatistics)
    double statWeight = 0, statMin = 0, statMax = 0, statSum = 0, statSumSq = 0, statNodata = -9999;
    bool statStarted_ = false;  // a value was counted since ResetStatistics
    int resultWriteCode = 0;
    CommonSetup setup_;
    StepDate date_;                // of the current step
    double timeShiftHours_ = 0.0;  // setup_.shiftMinutes / 60
    std::int64_t endKey_ = 0;      // TimeKey of setup_.end
    // Helpers of ReadInt and ReadDouble.
    std::string ReadNumberWord(const std::string& description, bool integer, std::size_t& length);
    // ControlValueOutOfRange with the range's text (the type limits of the
    // wider integers are not all doubles)
    [[noreturn]] void ValueOutOfRange(const std::string& description, const std::string& word,
                                      const std::string& rangeText);
    // Helper of ReadControlValue, ReadControlPair and ReadIntValueWord: the
    // next word of the file read as a number of the given conversion into
    // target. An integer beyond its type, one that is no whole number
    // ("0.9", "0x7D1" for "%d") or a number that is not finite stops the run
    // (17). True with, unless `wholeWord`, the rest of the line, the word's
    // tail first, in rest; false when the word does not begin with a number
    // (word holds it for the message), or, with `wholeWord`, when a real
    // number is followed by more.
    bool ReadCheckedNumber(std::FILE* file, ControlNumberFormat kind, void* target,
                           const std::string& description, std::string& rest, std::string& word,
                           bool wholeWord);
};

// ---- free helpers ------------------------------------------------------------
// The one message of a control-file value outside its range: "FATAL: error
// in control file, <description>: <word> is outside <range text> (<module>)",
// code 17. The section is named once: where the description names one in
// brackets ("[soil_model]"), the module is left out; blanks around the
// description are dropped. `word` is the value as written.
[[noreturn]] void ControlValueOutOfRange(DiagnosticsLog* log, const std::string& module,
                                         const std::string& description, const std::string& word,
                                         const ValueRange& range);
// The same message ending with the reader's own `code` (a parameter table's 29 or 30,
// a subbasin block's 10).
[[noreturn]] void ControlValueOutOfRange(DiagnosticsLog* log, int code, const std::string& module,
                                         const std::string& description, const std::string& word,
                                         const ValueRange& range);
// The one message of an integer setting whose word is no whole number (a
// real number with a fraction, a number that runs on into letters such as
// "0x7D1", or, where the caller refuses it, a word without a number):
// "FATAL: error in control file, <description>: <word> is the real number
// <x>, not an integer" (or "... is not an integer: the number <n> runs on
// into "<rest>"") and "; the setting takes a whole number, such as 2, 2.0 or
// 2e0 (<module>)"; stops with `code`. `scan` is the scan of `text`.
[[noreturn]] void ControlValueNotInteger(DiagnosticsLog* log, int code, const std::string& module,
                                         const std::string& description, const std::string& text,
                                         const textscan::IntegerScan& scan);
// The integer at `pos` of a line of the control file already read (blanks
// skipped), as every integer of the control file: a whole number ("1.0" is
// taken as 1). Read: stored, pos after the number, true. Nothing left: false.
// A word that does not begin with a number: false when `optional` (pos
// unchanged), else refused like one that is no whole number ("0.9", "0x1"):
// ControlValueNotInteger naming `description` and the word, code 17; a whole
// number beyond int, or outside `range` when one is given (the word as
// written, "1e9 is outside 1 .. 10000"): ControlValueOutOfRange (17).
bool ScanControlInteger(const modelobject& reader, const std::string& text, std::size_t& pos, int& value,
                        const std::string& description, bool optional, const ValueRange* range = nullptr);
// The same rule for the readers with an error code of their own (the
// parameter tables, the subbasin blocks, the groundwater section's lines):
// both refusals end with `code`; the module follows the message unless it is
// empty or the description names its section in brackets.
bool ScanWholeInteger(DiagnosticsLog* log, int code, const std::string& module, const std::string& text,
                      std::size_t& pos, int& value, const std::string& description, bool optional,
                      const ValueRange* range = nullptr);
bool ScanWholeInteger(DiagnosticsLog& log, int code, const std::string& text, std::size_t& pos, int& value,
                      const std::string& description, bool optional, const ValueRange* range = nullptr);
// The same for a value held to `range` (its text derived from the numbers):
// stops with 17 unless range.Holds(value); the word is the value as written.
void CheckControlValue(DiagnosticsLog* log, const std::string& module, const std::string& description,
                       double value, const ValueRange& range);
// The same ending with the reader's own `code` where its section's settings stop with another.
void CheckControlValue(DiagnosticsLog* log, int code, const std::string& module,
                       const std::string& description, double value, const ValueRange& range);
// Largest number of entries a table of the control file may declare: the
// count sizes the table before its entries are read.
constexpr int kMaxTableEntries = 100000;
// Stops with `code` unless 0 <= count <= maximum:
// "FATAL: error in control file, <section>: the number of entries <count> is outside 0 .. <maximum>".
void CheckEntryCount(DiagnosticsLog& log, int code, const std::string& section, long long count,
                     long long maximum = kMaxTableEntries);
// Puts `directory` in front of `name` unless the name begins with '/' or '~'.
void PrependDirectory(const std::string* directory, std::string& name);
inline void PrependDirectory(const std::string& directory, std::string& name)
{
    PrependDirectory(&directory, name);
}
// Why a text grid's header lacks its nodata line, when its sixth word (where
// "nodata_value" stands) is a number: the header then ends after the cell
// size and the first cells of the grid were taken for the nodata line (GIS
// programs write a raster without nodata so). Empty for any other word.
std::string MissingNodataLineReason(const std::string& sixthWord);

// The note a refusal of a grid value adds when the value is missing under
// -9999 (-9999, -10000) but not under the model's lower nodata value (the
// zone grid's): it is then data, not a missing value. Empty otherwise.
std::string ModelNodataNote(double value, double modelNodata, const std::string& zoneGridName);

// Splits text at the delimiter characters into `tokens` (appended); quoted
// parts stay whole. Returns the list's size.
std::size_t Tokenize(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens,
                     bool keepEmptyLast);
// Offset of the first occurrence of pattern, 0 when absent (or at 0).
std::size_t SubstringOffset(const std::string& text, const std::string& pattern);
// Keeps characters start .. start+count of buf, moved to the front.
std::string& KeepSubstring(std::string& buf, long start, long count);

// Exchange hooks around grid-store updates: a single-process build needs no
// exchange, so they do nothing.
inline void SyncGridAfterWrite(modelobject*, int, double**) {}
inline void SyncGridBeforeRead(modelobject*, int) {}
inline void SyncGlacierGridBeforeRead(modelobject*, int) {}
inline void SyncGlacierGridAfterWrite(modelobject*, int) {}
inline void SyncGridBeforeOutput(modelobject*, int, double**) {}
inline void SyncCellList(modelobject*, long, int, void*) {}
inline void SyncSums(modelobject*, double*, long, int) {}
inline void SyncSumsSecond(modelobject*, double*, long, int) {}
inline void SyncLakeCells(modelobject*, long, long) {}
