#include "kernel/modelobj.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "kernel/stringformat.h"
#include "kernel/textreaders.h"

namespace
{
// The part of a set-up record an object holds from its construction on: the
// run's files (control file, grid output formats, input and output
// directories, the state set), the active-cell arrays and the SpinUp settings. The rest
// comes with TakeSetup, which replaces the whole record.
CommonSetup RunFilesOf(const CommonSetup& s)
{
    CommonSetup files;
    files.controlFile = s.controlFile;
    files.writeAsciiGrids = s.writeAsciiGrids;
    files.writeDoubleGrids = s.writeDoubleGrids;
    files.inputDirectory = s.inputDirectory;
    files.outputDirectory = s.outputDirectory;
    files.stateSet = s.stateSet;
    files.mpiRegions = s.mpiRegions;
    files.mpiHelper = s.mpiHelper;
    files.mpiHalo = s.mpiHalo;
    files.spinUpMode = s.spinUpMode;
    files.spinUpTable = s.spinUpTable;
    return files;
}
}  // namespace

modelobject::modelobject(DiagnosticsLog* logSink, const CommonSetup& setup)
    : memory_handling(logSink), setup_(RunFilesOf(setup))
{
}

modelobject::~modelobject() { CloseControlFile(); }

// ---------------------------------------------------------------------------
// control file

bool modelobject::OpenControlFile()
{
    CloseControlFile();
    controlFile = textscan::OpenNamed(setup_.controlFile, "r");
    return controlFile != nullptr;
}

void modelobject::CloseControlFile()
{
    if (controlFile)
    {
        textscan::ForgetName(controlFile);
        std::fclose(controlFile);
        controlFile = nullptr;
    }
}

namespace
{
// Writes one message to the object's log (when it has one).
template <class... Items>
void Report(DiagnosticsLog* log, const Items&... items)
{
    if (log) LogMessage(*log, items...);
}

// Writes the FATAL message and throws the code.
template <class... Items>
[[noreturn]] void Fail(DiagnosticsLog* log, int code, const Items&... items)
{
    Report(log, items...);
    throw ModelError{code};
}

// True when a scanf format holds a string conversion ("%s", "%[...]") without
// a field width: such a read could run past the caller's buffer. Words are
// read with ReadControlWord instead.
bool HasUnboundedStringConversion(const char* format)
{
    for (const char* p = format; *p; ++p)
    {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        if (*p == '*') ++p;
        bool width = false;
        while (std::isdigit(static_cast<unsigned char>(*p)))
        {
            width = true;
            ++p;
        }
        while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'q' || *p == 'j' || *p == 'z' || *p == 't') ++p;
        if ((*p == 's' || *p == '[') && !width) return true;
        if (!*p) break;
    }
    return false;
}
}  // namespace

void modelobject::ControlFileError(const std::string& section, const std::string& key)
{
    Fail(log, 17, "FATAL: error in control file, ", section, "; ", key, "not found!");
}

bool CloseWrittenFile(std::FILE* file)
{
    if (!file) return false;
    // the flush of what is still buffered gives the reason of a full or
    // failing device; an earlier failed write leaves the error mark
    errno = 0;
    const bool flushed = std::fflush(file) == 0;
    int reason = flushed ? 0 : errno;
    const bool earlier = std::ferror(file) != 0;
    const bool closed = std::fclose(file) == 0;
    if (!closed && reason == 0) reason = errno;
    const bool whole = flushed && !earlier && closed;
    if (!whole) errno = reason != 0 ? reason : EIO;
    return whole;
}

void modelobject::WriteError(const std::string& text, int code)
{
    // the reason of the failed write (a full device, a lost connection)
    const int reason = errno;
    Fail(log, 18, "FATAL: write error ", text, " ! (", code, ")",
         reason != 0 ? FileAccessReason(text, reason) : std::string());
}

void modelobject::ReadError(const std::string& text, int code)
{
    Fail(log, 19, "FATAL: read error ", text, " ! (", code, ")");
}

namespace
{
// Reads the rest of the current line like fgets with a 1200-byte buffer: at
// most 1199 characters, the line feed included when it comes in time.
void ReadRestOfLine(std::FILE* f, std::string& rest)
{
    rest.clear();
    int c;
    while (rest.size() < 1199 && (c = std::fgetc(f)) != EOF)
    {
        rest.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
}

}  // namespace

int modelobject::SeekSection(const std::string& section, bool report)
{
    if (!controlFile)
    {
        if (report) ControlFileError(section, "(EOF)");
        return 0;
    }
    std::rewind(controlFile);
    std::string word;
    while (true)
    {
        if (!textscan::ReadWord(controlFile, word, 1200)) break;
        ReadRestOfLine(controlFile, restBuffer);
        if (word == section || std::feof(controlFile)) break;
    }
    if (std::feof(controlFile))
    {
        if (report) ControlFileError(section, "(EOF)");
        return 0;
    }
    return 1;
}

// Conversions of ReadControlValue that are read with a range check.
enum class ControlNumberFormat : int
{
    Other,
    Int,       // "%d"
    IntAny,    // "%i" (decimal, octal or hexadecimal)
    Long,      // "%ld"
    LongLong,  // "%lld"
    Double     // "%lf"
};

namespace
{
using NumberFormat = ControlNumberFormat;

NumberFormat NumberFormatOf(const char* format)
{
    const std::string f(format);
    if (f == "%d") return NumberFormat::Int;
    if (f == "%i") return NumberFormat::IntAny;
    if (f == "%ld") return NumberFormat::Long;
    if (f == "%lld") return NumberFormat::LongLong;
    if (f == "%lf") return NumberFormat::Double;
    return NumberFormat::Other;
}

constexpr std::size_t kOutOfRange = static_cast<std::size_t>(-1);
constexpr std::size_t kNotWhole = static_cast<std::size_t>(-2);

// An integer setting written as a real number: where the digits of the
// integer at `begin` (ending at `intEnd`, value `intValue`) run on into a
// point or an exponent, the end of the real number written there, else
// intEnd. `whole` tells whether that real number is the integer itself
// ("1.0" and "1e0" are 1; "2.5" and "1e3" are not the 2 and 1 of their
// leading digits).
const char* RealEndOfInteger(const char* begin, const char* intEnd, long long intValue, bool& whole)
{
    whole = true;
    if (*intEnd != '.' && *intEnd != 'e' && *intEnd != 'E') return intEnd;
    char* end = nullptr;
    const int saved = errno;
    const double real = std::strtod(begin, &end);
    errno = saved;
    if (end <= intEnd) return intEnd;
    whole = real == static_cast<double>(intValue);
    return end;
}

// Converts the number at the start of `word` into *target; returns the
// length of the number, 0 when the word does not begin with one, kOutOfRange
// when it lies beyond the target type (or is not finite for a real number),
// kNotWhole for an integer written as a real number of another value.
std::size_t StoreNumber(NumberFormat kind, const std::string& word, void* target)
{
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    if (kind == NumberFormat::Double)
    {
        const double v = std::strtod(begin, &end);
        if (end == begin) return 0;
        if (!std::isfinite(v)) return kOutOfRange;
        *static_cast<double*>(target) = v;
        return static_cast<std::size_t>(end - begin);
    }
    const long long v = std::strtoll(begin, &end, kind == NumberFormat::IntAny ? 0 : 10);
    if (end == begin) return 0;
    if (errno == ERANGE) return kOutOfRange;
    bool whole = true;
    end = const_cast<char*>(RealEndOfInteger(begin, end, v, whole));
    if (!whole) return kNotWhole;
    switch (kind)
    {
        case NumberFormat::Int:
        case NumberFormat::IntAny:
            if (v < INT_MIN || v > INT_MAX) return kOutOfRange;
            *static_cast<int*>(target) = static_cast<int>(v);
            break;
        case NumberFormat::Long:
            if (v < LONG_MIN || v > LONG_MAX) return kOutOfRange;
            *static_cast<long*>(target) = static_cast<long>(v);
            break;
        default:
            *static_cast<long long*>(target) = v;
            break;
    }
    return static_cast<std::size_t>(end - begin);
}

// The number at the start of the word as it was written (for the message).
std::string NumberPrefix(NumberFormat kind, const std::string& word)
{
    const char* begin = word.c_str();
    char* end = nullptr;
    if (kind == NumberFormat::Double)
        std::strtod(begin, &end);
    else
        std::strtoll(begin, &end, kind == NumberFormat::IntAny ? 0 : 10);
    return word.substr(0, static_cast<std::size_t>(end - begin));
}

std::string RangeText(NumberFormat kind)
{
    switch (kind)
    {
        case NumberFormat::Int:
        case NumberFormat::IntAny:
            return ValueRange{INT_MIN, INT_MAX}.Text();
        // the wider integers are not all doubles: their limits as written
        case NumberFormat::Long:
            return std::to_string(LONG_MIN) + " .. " + std::to_string(LONG_MAX);
        case NumberFormat::LongLong:
            return std::to_string(LLONG_MIN) + " .. " + std::to_string(LLONG_MAX);
        default:
            return ValueRange{kNoLowerBound, kNoUpperBound}.Text();
    }
}
}  // namespace

bool modelobject::ReadCheckedNumber(std::FILE* file, ControlNumberFormat kind, void* target,
                                    const std::string& description, std::string& rest, std::string& word)
{
    if (!file || !textscan::ReadWord(file, word, 1200)) return false;
    const std::size_t length = StoreNumber(kind, word, target);
    if (length == kOutOfRange) ValueOutOfRange(description, NumberPrefix(kind, word), RangeText(kind));
    if (length == kNotWhole) NotAnInteger(description, word);
    if (length == 0) return false;
    ReadRestOfLine(file, rest);
    rest.insert(0, word, length, std::string::npos);
    return true;
}

int modelobject::ReadControlValue(std::FILE* file, const char* format, void* target,
                                  const std::string& description, std::string& rest)
{
    if (HasUnboundedStringConversion(format))
        throw std::invalid_argument(std::string("ReadControlValue: unbounded string conversion in \"") +
                                    format + "\"; read words with ReadControlWord");
    std::string word;
    const NumberFormat kind = NumberFormatOf(format);
    if (kind != NumberFormat::Other)
    {
        // Numbers are read from the word with their range checked: an
        // integer beyond its type or a NaN or infinite number stops here.
        if (ReadCheckedNumber(file, kind, target, description, rest, word)) return 1;
    }
    else
    {
        int n = file ? std::fscanf(file, format, target) : 0;
        if (n == 1)
        {
            ReadRestOfLine(file, rest);
            return n;
        }
        if (file) textscan::ReadWord(file, word, 1000);
    }
    Report(log, "--> In .\n  Next line in Torvi control file: ");
    Report(log, word);
    ControlFileError(description, moduleName);
    throw ModelError{17};  // not reached: the report throws
}

int modelobject::ReadControlWord(std::FILE* file, std::string& target, const std::string& description,
                                 std::string& rest)
{
    if (file && textscan::ReadWord(file, target, 1200))
    {
        ReadRestOfLine(file, rest);
        return 1;
    }
    Report(log, "--> In .\n  Next line in Torvi control file: ");
    Report(log, std::string());
    ControlFileError(description, moduleName);
    throw ModelError{17};  // not reached: the report throws
}

int modelobject::ReadControlPair(std::FILE* file, const char* format, void* target1, void* target2,
                                 const std::string& description, std::string& rest)
{
    if (HasUnboundedStringConversion(format))
        throw std::invalid_argument(std::string("ReadControlPair: unbounded string conversion in \"") +
                                    format + "\"");
    const std::string f(format);
    if (f.size() > 2 && f.compare(f.size() - 2, 2, "%d") == 0)
    {
        // an integer last in the pair is read as ReadControlValue reads one:
        // its range checked, and one written as a real number of another
        // value ("2.5", "1e3") refused rather than cut to its leading digits
        const std::string head = f.substr(0, f.size() - 2);
        std::string word;
        if (file && std::fscanf(file, head.c_str(), target1) == 1 &&
            ReadCheckedNumber(file, NumberFormat::Int, target2, description, rest, word))
            return 2;
        ControlFileError(description, moduleName);
    }
    int n = file ? std::fscanf(file, format, target1, target2) : 0;
    if (n == 2)
    {
        ReadRestOfLine(file, rest);
        return n;
    }
    ControlFileError(description, moduleName);
    throw ModelError{17};  // not reached: the report throws
}

namespace
{
// Length of the number at the start of `word` (strtol/strtod); 0 when the
// word does not begin with one or when the number runs on into a letter, a
// digit or a point ("1.5" read as an integer, "2x").
template <class Convert>
std::size_t NumberLength(const std::string& word, Convert convert)
{
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    convert(begin, &end);
    if (end == begin) return 0;
    const unsigned char next = static_cast<unsigned char>(*end);
    if (std::isalnum(next) || next == '.') return 0;
    return static_cast<std::size_t>(end - begin);
}

// The same for an integer; one written as a real number of the integer's
// value ("1.0") counts to the real number's end, one of another value
// ("2.5", "1e3") gives kNotWhole.
std::size_t IntegerLength(const std::string& word)
{
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    if (end == begin) return 0;
    const int saved = errno;
    bool whole = true;
    end = const_cast<char*>(RealEndOfInteger(begin, end, v, whole));
    errno = saved;
    if (!whole) return kNotWhole;
    const unsigned char next = static_cast<unsigned char>(*end);
    if (std::isalnum(next) || next == '.') return 0;
    return static_cast<std::size_t>(end - begin);
}
}  // namespace

// The word of the next value and, after it, the rest of its line; a word
// without a leading number is reported as a missing value.
std::string modelobject::ReadNumberWord(const std::string& description, bool integer, std::size_t& length)
{
    std::string word;
    if (controlFile && textscan::ReadWord(controlFile, word, 1200))
    {
        length = integer ? IntegerLength(word)
                         : NumberLength(word, [](const char* b, char** e) { return std::strtod(b, e); });
        if (length == kNotWhole) NotAnInteger(description, word);
        if (length > 0)
        {
            ReadRestOfLine(controlFile, restBuffer);
            restBuffer.insert(0, word, length, std::string::npos);
            return word;
        }
    }
    Report(log, "--> In .\n  Next line in Torvi control file: ");
    Report(log, word);
    ControlFileError(description, moduleName);
    throw ModelError{17};  // not reached: the report throws
}

bool modelobject::ReadIntValueWord(std::FILE* file, int& value, const std::string& description)
{
    std::string word;
    const textscan::NumberWord r =
        file ? textscan::ReadIntWord(file, value, word) : textscan::NumberWord::Missing;
    if (r == textscan::NumberWord::OutOfRange)
        ValueOutOfRange(description, word, RangeText(NumberFormat::Int));
    return r == textscan::NumberWord::Read;
}

bool modelobject::ReadFiniteValueWord(std::FILE* file, double& value, const std::string& description)
{
    std::string word;
    const textscan::NumberWord r =
        file ? textscan::ReadFiniteWord(file, value, word) : textscan::NumberWord::Missing;
    if (r == textscan::NumberWord::OutOfRange)
        ValueOutOfRange(description, word, RangeText(NumberFormat::Other));
    return r == textscan::NumberWord::Read;
}

namespace
{
// The one message of a control-file value outside its range. The section
// is named once: by the description where it names one in brackets, else by
// the module after the range.
[[noreturn]] void OutOfRange(DiagnosticsLog* log, const std::string& module, const std::string& description,
                             const std::string& word, const std::string& rangeText)
{
    const std::size_t first = description.find_first_not_of(' ');
    const std::string where = first == std::string::npos
                                  ? std::string()
                                  : description.substr(first, description.find_last_not_of(' ') + 1 - first);
    const bool namesSection = where.find('[') != std::string::npos;
    Fail(log, 17, "FATAL: error in control file, ", where, ": ", word, " is outside ", rangeText,
         namesSection ? "" : " (" + module + ")");
}
}  // namespace

void ControlValueOutOfRange(DiagnosticsLog* log, const std::string& module, const std::string& description,
                            const std::string& word, const ValueRange& range)
{
    OutOfRange(log, module, description, word, range.Text());
}

void CheckControlValue(DiagnosticsLog* log, const std::string& module, const std::string& description,
                       double value, const ValueRange& range)
{
    if (!range.Holds(value)) ControlValueOutOfRange(log, module, description, ExactText(value), range);
}

void modelobject::ValueOutOfRange(const std::string& description, const std::string& word,
                                  const std::string& rangeText)
{
    OutOfRange(log, moduleName, description, word, rangeText);
}

void modelobject::NotAnInteger(const std::string& description, const std::string& word)
{
    char* end = nullptr;
    const double real = std::strtod(word.c_str(), &end);
    const std::string written = word.substr(0, static_cast<std::size_t>(end - word.c_str()));
    const std::string digits = NumberPrefix(NumberFormat::Int, written);
    Fail(log, 17, "FATAL: error in control file, ", description, ": ", written, " is the real number ", real,
         ", not an integer: read as an integer it would be ", digits,
         " (its leading digits); the setting takes a whole number (1.0 is taken as 1) (", moduleName, ")");
}

int modelobject::ReadInt(const std::string& description, int minimum, int maximum)
{
    std::size_t length = 0;
    const std::string word = ReadNumberWord(description, true, length);
    errno = 0;
    const long value = std::strtol(word.c_str(), nullptr, 10);
    const ValueRange range{static_cast<double>(minimum), static_cast<double>(maximum)};
    if (errno == ERANGE || !range.Holds(static_cast<double>(value)))
        ValueOutOfRange(description, word.substr(0, length), range.Text());
    return static_cast<int>(value);
}

double modelobject::ReadDouble(const std::string& description, double minimum, double maximum)
{
    std::size_t length = 0;
    const std::string word = ReadNumberWord(description, false, length);
    const double value = std::strtod(word.c_str(), nullptr);
    const ValueRange range{minimum, maximum};
    if (!range.Holds(value)) ValueOutOfRange(description, word.substr(0, length), range.Text());
    return value;
}

std::string modelobject::ReadWord(const std::string& description)
{
    std::string word;
    ReadControlWord(controlFile, word, description, restBuffer);
    return word;
}

void modelobject::ReadNameAndCode(const std::string& description, std::string& name, int& code)
{
    // the control-file error alone, as for the pair read of a scanf format
    if (!controlFile || !textscan::ReadWord(controlFile, name, 1200) ||
        !ReadIntValueWord(controlFile, code, description))
        ControlFileError(description, moduleName);
    ReadRestOfLine(controlFile, restBuffer);
}

// ---------------------------------------------------------------------------
// running statistics

void modelobject::ResetStatistics(double nodataValue)
{
    statNodata = nodataValue;
    statWeight = statMin = statMax = statSum = statSumSq = 0.0;
    statStarted_ = false;
}

void modelobject::AddToStatistics(double value, double weight)
{
    if (!(value > statNodata + 1.0)) return;
    const bool first = !statStarted_;
    statStarted_ = true;
    statWeight += weight;
    statSum += value * weight;
    statSumSq += value * value * weight;
    if (first)
    {
        statMin = statMax = value;
    }
    else if (value < statMin)
    {
        statMin = value;
    }
    else if (value > statMax)
    {
        statMax = value;
    }
}

void modelobject::GetStatistics(double& count, double& minimum, double& maximum, double& sum, double& mean,
                                double& deviation)
{
    count = statWeight;
    minimum = statMin;
    maximum = statMax;
    sum = statSum;
    mean = count > 0 ? statSum / count : -9999.0;
    if (count > 2)
    {
        double variance = (statSumSq - statSum * statSum / count) / (count - 1);
        deviation = variance > 0 ? std::sqrt(variance) : variance;
    }
    else
    {
        deviation = -9999.0;
    }
}

// ---------------------------------------------------------------------------
// dates, log file, misc

void modelobject::SetEndDate(const StepDate& end)
{
    setup_.end = end;
    endKey_ = TimeKey(end);
}

// ---------------------------------------------------------------------------
// the common set-up

void modelobject::TakeSetup(const CommonSetup& setup)
{
    setup_ = setup;
    timeShiftHours_ = setup.shiftMinutes / 60.0;
    endKey_ = TimeKey(setup.end);
}

void modelobject::SetActiveCellArrays(double** regions, double** helper, double** halo)
{
    setup_.mpiRegions = regions;
    setup_.mpiHelper = helper;
    setup_.mpiHalo = halo;
}

void modelobject::SetTimeShift(double hours)
{
    setup_.shiftMinutes = hours * 60.0;
    timeShiftHours_ = hours;
}

void modelobject::SetTimeShiftMinutes(double minutes)
{
    setup_.shiftMinutes = minutes;
    timeShiftHours_ = minutes / 60.0;
}

void modelobject::SetGridGeometry(int columns, int rows, double xll, double yll, double cellSize,
                                  double nodataValue)
{
    setup_.ncols = columns;
    setup_.nrows = rows;
    setup_.xllcorner = xll;
    setup_.yllcorner = yll;
    setup_.cellsize = cellSize;
    setup_.nodata = nodataValue;
}

void modelobject::SetActiveRows(int first, int last)
{
    setup_.firstRow = first;
    setup_.lastRow = last;
}

void modelobject::SetActiveColumns(ColumnRange* columns) { setup_.activeColumns = columns; }

void modelobject::SetGridStore(GridStoreEntry* store) { setup_.gridStore = store; }

void modelobject::UseZoneSet(ZoneRecord* table, int* indexByCode, int count, int highestCode)
{
    setup_.zoneTable = table;
    setup_.zoneIndexByCode = indexByCode;
    setup_.numZones = count;
    setup_.maxZoneCode = highestCode;
}

void modelobject::UseRegionSet(double** table, int* indexByCode, int count, int highestCode)
{
    setup_.regionTable = table;
    setup_.regionIndexByCode = indexByCode;
    setup_.numRegions = count;
    setup_.maxRegionCode = highestCode;
}

void modelobject::WriteLogFile(const std::string& text)
{
    if (processNumber != 0) return;
    char name[32];
    std::snprintf(name, sizeof name, "modell_%d.log", processNumber);
    FilePtr f(std::fopen(name, "a"));
    if (!f) return;
    std::time_t now = std::time(nullptr);
    char stamp[64];
    ctime_r(&now, stamp);  // 24 characters and a line feed
    std::fprintf(f.get(), "%.24s\n: %s\n", stamp, text.c_str());
}

double modelobject::InterpolateLinear(double x1, double y1, double x2, double y2, double x) const
{
    if (x1 == x2) return y1;
    return (x - x1) / (x2 - x1) * y2 + (x2 - x) / (x2 - x1) * y1;
}

void modelobject::Release()
{
    Report(log, "DEBUG: deleting module ", moduleName);
    CloseControlFile();
    // the object's texts are given back; the module is not used after this
    moduleName.clear();
    moduleName.shrink_to_fit();
    setup_.controlFile.clear();
    setup_.controlFile.shrink_to_fit();
    sectionBuffer.clear();
    sectionBuffer.shrink_to_fit();
    restBuffer.clear();
    restBuffer.shrink_to_fit();
}

void modelobject::SetImageGeoreference(double** mask, double x0, double y0, double imageCellSize)
{
    gifMask = mask;
    gifX0 = x0;
    gifY0 = y0;
    gifCellSize = imageCellSize;
}

// ---------------------------------------------------------------------------
// string helpers

void PrependDirectory(const std::string* directory, std::string& name)
{
    if (!directory) return;
    if (!name.empty() && (name[0] == '/' || name[0] == '~')) return;
    name = *directory + name;
}

std::size_t Tokenize(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens,
                     bool keepEmptyLast)
{
    const std::size_t n = text.size();
    auto isDelim = [&](char c) { return delimiters.find(c) != std::string::npos; };
    if (n == 0)
    {
        if (keepEmptyLast) tokens.emplace_back();
        return tokens.size();
    }
    std::size_t pos = text.find_first_not_of(delimiters);
    if (pos == std::string::npos)
    {
        if (!keepEmptyLast) return tokens.size();
        pos = text.find_first_of(delimiters);
    }
    while (pos < n)
    {
        std::size_t after;  // position of the character after the token
        if (text[pos] == '"' && !isDelim('"'))
        {
            std::size_t close = std::string::npos;
            for (std::size_t k = pos + 1; k < n; ++k)
            {
                if (text[k] != '"') continue;
                bool escaped = k >= 1 && text[k - 1] == '\\' && !(k >= 2 && text[k - 2] == '\\');
                if (!escaped)
                {
                    close = k;
                    break;
                }
            }
            if (close == std::string::npos)
            {
                tokens.push_back(text.substr(pos));
                return tokens.size();
            }
            tokens.push_back(text.substr(pos, close - pos + 1));
            after = close + 1;
        }
        else
        {
            std::size_t end = pos;
            while (end < n && !isDelim(text[end])) ++end;
            tokens.push_back(text.substr(pos, end - pos));
            after = end;
        }
        if (after >= n) break;
        pos = text.find_first_not_of(delimiters, after + 1);
        if (pos == std::string::npos) pos = n;
    }
    if (keepEmptyLast && isDelim(text[n - 1])) tokens.emplace_back();
    return tokens.size();
}

std::size_t SubstringOffset(const std::string& text, const std::string& pattern)
{
    std::size_t p = text.find(pattern);
    return p == std::string::npos ? 0 : p;
}

std::string& KeepSubstring(std::string& buf, long start, long count)
{
    if (start < 0 || count < 0) return buf;
    if (static_cast<std::size_t>(start) >= buf.size())
    {
        buf.clear();
        return buf;
    }
    buf = buf.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count) + 1);
    return buf;
}

void CheckEntryCount(DiagnosticsLog& log, int code, const std::string& section, long long count,
                     long long maximum)
{
    const ValueRange range{0.0, static_cast<double>(maximum)};
    if (!range.Holds(static_cast<double>(count)))
        ThrowFatal(log, code, "error in control file, ", section, ": the number of entries ", count,
                   " is outside ", range.Text());
}
