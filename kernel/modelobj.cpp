/*
 * Reads named sections and checked values from a text control file, and keeps a model object's
 * set-up record and running weighted statistics. A section search rewinds the file and stops
 * behind the heading line; each following read takes the next value, and most reads also take the
 * rest of its line into a buffer for the caller. Numbers are checked against limits before they
 * are stored or returned. A refused value is logged and leaves as a ModelError, so a normal return
 * means the value was accepted, except in the readers that return false for a missing one. The
 * free functions at the end cut up and adjust strings.
 */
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

// Only part of the record is taken here. The end key and the time shift in hours are not derived
// from it until TakeSetup or their own setters run.
modelobject::modelobject(DiagnosticsLog* logSink, const CommonSetup& setup)
    : memory_handling(logSink), setup_(RunFilesOf(setup))
{
}

modelobject::~modelobject() { CloseControlFile(); }

// ---------------------------------------------------------------------------
// control file

bool modelobject::OpenControlFile()
{
    // A file still open from an earlier call is closed first, so its handle is not lost. If
    // opening fails, controlFile stays null and SeekSection treats that as a section that was not
    // found.
    CloseControlFile();
    controlFile = textscan::OpenNamed(setup_.controlFile, "r");
    return controlFile != nullptr;
}

void modelobject::CloseControlFile()
{
    if (controlFile)
    {
        // The name is dropped while the pointer still refers to an open stream; after fclose its
        // value may no longer be used.
        textscan::ForgetName(controlFile);
        std::fclose(controlFile);
        // The null makes a second close harmless: Release, the destructor and OpenControlFile all
        // call this function.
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
    // The code is not added to the text; a caller that wants it in the log passes it among the
    // items.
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
        // A doubled percent sign is literal text and takes no argument.
        if (*p == '%') continue;
        if (*p == '*') ++p;
        bool width = false;
        while (std::isdigit(static_cast<unsigned char>(*p)))
        {
            width = true;
            ++p;
        }
        while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'q' || *p == 'j' || *p == 'z' || *p == 't') ++p;
        // "%1200s" passes because of its width, "%s" and "%ls" do not. A suppressed "%*s" is
        // refused as well.
        if ((*p == 's' || *p == '[') && !width) return true;
        // A format that ends inside a conversion leaves p on the terminator, and the loop's own
        // step would move past it.
        if (!*p) break;
    }
    return false;
}
}  // namespace

void modelobject::ControlFileError(const std::string& section, const std::string& key)
{
    Fail(log, 17, "FATAL: error in control file, ", section, "; ", key, "not found!");
}

// Returns true only when the flush, the earlier writes and the close all succeeded. The file is
// closed in each case, and after a failure errno holds a reason that WriteError can report. A null
// file gives false and leaves errno as it was.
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
    // When only an earlier write failed, its errno is gone by now, so EIO stands in for it.
    if (!whole) errno = reason != 0 ? reason : EIO;
    return whole;
}

// Call this before anything else can change errno, which is copied first because logging may
// overwrite it. A zero errno leaves the reason out of the message. The caller's code is only
// printed; the exception carries 18.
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
    // The size is tested before the character is fetched, so none is taken and dropped at the
    // limit. What is left of a longer line stays in the file for the next read.
    while (rest.size() < 1199 && (c = std::fgetc(f)) != EOF)
    {
        rest.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
}

}  // namespace

// Compares the first word of each line with the section name, so a name further along a line is
// not a heading. Returns 1 with the file placed behind the heading's line. When the end of the
// file is reached it returns 0, or throws if report is set.
int modelobject::SeekSection(const std::string& section, bool report)
{
    if (!controlFile)
    {
        if (report) ControlFileError(section, "(EOF)");
        return 0;
    }
    // rewind also clears the end-of-file mark left by an earlier search, so sections can be sought
    // in any order and more than once.
    std::rewind(controlFile);
    std::string word;
    while (true)
    {
        if (!textscan::ReadWord(controlFile, word, 1200)) break;
        ReadRestOfLine(controlFile, restBuffer);
        // A heading that ends the file without a line feed also sets the end-of-file mark here and
        // counts as not found, since no value follows it.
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
    // Any other format is handed to fscanf, which gets no range check here.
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

NumberFormat NumberFormatOf(const std::string& f)
{
    // The match is exact: "%5d" or "%d " with a trailing blank is Other. ReadControlPair trims its
    // first conversion for this reason.
    if (f == "%d") return NumberFormat::Int;
    if (f == "%i") return NumberFormat::IntAny;
    if (f == "%ld") return NumberFormat::Long;
    if (f == "%lld") return NumberFormat::LongLong;
    if (f == "%lf") return NumberFormat::Double;
    return NumberFormat::Other;
}

// The values an integer conversion holds.
void IntegerLimits(NumberFormat kind, long long& minimum, long long& maximum)
{
    switch (kind)
    {
        case NumberFormat::Int:
        case NumberFormat::IntAny:
            minimum = INT_MIN;
            maximum = INT_MAX;
            return;
        case NumberFormat::Long:
            minimum = LONG_MIN;
            maximum = LONG_MAX;
            return;
        default:
            minimum = LLONG_MIN;
            maximum = LLONG_MAX;
            return;
    }
}

std::string RangeText(NumberFormat kind)
{
    // Other is included because ReadFiniteValueWord asks for its text under that kind.
    if (kind == NumberFormat::Double || kind == NumberFormat::Other) return "finite numbers";
    long long minimum = 0, maximum = 0;
    IntegerLimits(kind, minimum, maximum);
    return std::to_string(minimum) + " .. " + std::to_string(maximum);
}

void StoreInteger(NumberFormat kind, long long value, void* target)
{
    // The target must point to the type that the format names. The value was scanned within
    // IntegerLimits of the same kind, so the casts lose nothing.
    switch (kind)
    {
        case NumberFormat::Int:
        case NumberFormat::IntAny:
            *static_cast<int*>(target) = static_cast<int>(value);
            break;
        case NumberFormat::Long:
            *static_cast<long*>(target) = static_cast<long>(value);
            break;
        default:
            *static_cast<long long*>(target) = value;
            break;
    }
}

// Length of the real number at the start of `word` (strtod); 0 when the word
// does not begin with one or when the number runs on into a letter, a digit
// or a point ("2x", "1.5.2").
std::size_t RealLength(const std::string& word)
{
    const char* begin = word.c_str();
    char* end = nullptr;
    std::strtod(begin, &end);
    // strtod accepts a leading number and stops behind it: "12.5;" gives 4. For "1.5.2" it stops
    // at the second point, and the test below turns that into 0.
    if (end == begin) return 0;
    const unsigned char next = static_cast<unsigned char>(*end);
    if (std::isalnum(next) || next == '.') return 0;
    return static_cast<std::size_t>(end - begin);
}
}  // namespace

// Returns false when no number could be read, leaving the refused text in word for the caller's
// message; a number out of range throws instead. With wholeWord a real number must fill its word,
// and the rest of the line stays in the file for the next read. Without it, rest receives all that
// follows the number.
bool modelobject::ReadCheckedNumber(std::FILE* file, ControlNumberFormat kind, void* target,
                                    const std::string& description, std::string& rest, std::string& word,
                                    bool wholeWord)
{
    if (!file || !textscan::ReadWord(file, word, 1200)) return false;
    std::size_t length = 0;
    if (kind == NumberFormat::Double)
    {
        const char* begin = word.c_str();
        char* end = nullptr;
        const double v = std::strtod(begin, &end);
        if (end == begin) return false;
        length = static_cast<std::size_t>(end - begin);
        // strtod accepts "nan" and "inf" and returns infinity for "1e999", so all three are
        // refused here. The test comes before the store, so the target keeps its old value.
        if (!std::isfinite(v)) ValueOutOfRange(description, word.substr(0, length), RangeText(kind));
        if (wholeWord && length != word.size()) return false;
        *static_cast<double*>(target) = v;
    }
    else
    {
        long long minimum = 0, maximum = 0;
        IntegerLimits(kind, minimum, maximum);
        // Base 0 lets the prefix choose decimal, octal or hexadecimal, as scanf does for "%i"; the
        // other formats are read in base 10.
        const int base = kind == NumberFormat::IntAny ? 0 : 10;
        const textscan::IntegerScan scan = wholeWord
                                               ? textscan::WholeWordInteger(word, minimum, maximum, base)
                                               : textscan::ScanInteger(word, 0, minimum, maximum, base);
        switch (scan.result)
        {
            case textscan::IntegerWord::Read:
                StoreInteger(kind, scan.value, target);
                break;
            case textscan::IntegerWord::Missing:
            case textscan::IntegerWord::NotANumber:
                return false;
            // This case and the two below leave by an exception, so no break is needed and the
            // length is set only for a number that was read.
            case textscan::IntegerWord::OutOfRange:
                ValueOutOfRange(description, word.substr(scan.start, scan.end - scan.start), RangeText(kind));
            case textscan::IntegerWord::NotWhole:
            case textscan::IntegerWord::RunsOn:
                ControlValueNotInteger(log, 17, moduleName, description, word, scan);
        }
        length = scan.end;
    }
    if (!wholeWord)
    {
        // The word was consumed whole, so its part behind the number is put back in front of the
        // line's remainder. For "2.5;x y" read as a double, rest becomes ";x y" and the line feed.
        ReadRestOfLine(file, rest);
        rest.insert(0, word, length, std::string::npos);
    }
    return true;
}

// Returns 1 or throws. The format must hold one conversion that stores, and target must point to
// its type, since a void pointer hides a mismatch from the compiler.
int modelobject::ReadControlValue(std::FILE* file, const char* format, void* target,
                                  const std::string& description, std::string& rest)
{
    // A wrong format is an error in the calling code and not in the control file, so it raises
    // invalid_argument before anything is read.
    if (HasUnboundedStringConversion(format))
        throw std::invalid_argument(std::string("ReadControlValue: unbounded string conversion in \"") +
                                    format + "\"; read words with ReadControlWord");
    std::string word;
    const NumberFormat kind = NumberFormatOf(format);
    if (kind != NumberFormat::Other)
    {
        // Numbers are read from the word with their range checked: an
        // integer beyond its type, one that is no whole number or a NaN or
        // infinite number stops here.
        if (ReadCheckedNumber(file, kind, target, description, rest, word, false)) return 1;
    }
    else
    {
        int n = file ? std::fscanf(file, format, target) : 0;
        if (n == 1)
        {
            ReadRestOfLine(file, rest);
            return n;
        }
        // fscanf stopped at text that it could not convert; the next word is read only to show it
        // in the log.
        if (file) textscan::ReadWord(file, word, 1000);
    }
    Report(log, "--> In .\n  Next line in Torvi control file: ");
    Report(log, word);
    ControlFileError(description, moduleName);
    throw ModelError{17};  // not reached: the report throws
}

// The word goes into a std::string, so there is no fixed buffer to overrun. rest receives what
// follows the word on its line, without the word itself.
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
    // the two conversions of the format ("%d %d", "%1200s%d"), each read on
    // its own: a number of the pair, head or tail, as ReadControlValue reads
    // one (the head a word of its own), a word with its scanf conversion
    const std::string f(format);
    // The search starts at 1 to pass the first conversion's own percent sign. "%d %d" splits at 3
    // into "%d " and "%d", and "%1200s%d" splits at 6. The format must therefore begin with a
    // conversion.
    const std::size_t second = f.find('%', 1);
    std::string head = second == std::string::npos ? f : f.substr(0, second);
    const std::string tail = second == std::string::npos ? std::string() : f.substr(second);
    while (!head.empty() && std::isspace(static_cast<unsigned char>(head.back()))) head.pop_back();
    std::string word;
    const NumberFormat headKind = NumberFormatOf(head), tailKind = NumberFormatOf(tail);
    // The first number is read as a whole word so that the rest of the line stays in the file,
    // where the second conversion looks for its value.
    const bool headRead = headKind != NumberFormat::Other
                              ? ReadCheckedNumber(file, headKind, target1, description, rest, word, true)
                              : file && std::fscanf(file, head.c_str(), target1) == 1;
    if (headRead)
    {
        // Only the second read takes the remainder of the line into rest. A format with a single
        // conversion has an empty tail and ends in the error below.
        if (tailKind != NumberFormat::Other)
        {
            if (ReadCheckedNumber(file, tailKind, target2, description, rest, word, false)) return 2;
        }
        else if (!tail.empty() && std::fscanf(file, tail.c_str(), target2) == 1)
        {
            ReadRestOfLine(file, rest);
            return 2;
        }
    }
    ControlFileError(description, moduleName);
    throw ModelError{17};  // not reached: the report throws
}

// The word of the next value and, after it, the rest of its line; a word
// without a leading number is reported as a missing value.
std::string modelobject::ReadNumberWord(const std::string& description, bool integer, std::size_t& length)
{
    std::string word;
    if (controlFile && textscan::ReadWord(controlFile, word, 1200))
    {
        if (integer)
        {
            // The widest limits are used so that a number outside the setting's own range still
            // counts as a number here. ReadInt scans the word again and names the range that
            // applies.
            const textscan::IntegerScan scan = textscan::ScanInteger(word, 0, LLONG_MIN, LLONG_MAX);
            if (scan.result == textscan::IntegerWord::NotWhole ||
                scan.result == textscan::IntegerWord::RunsOn)
                ControlValueNotInteger(log, 17, moduleName, description, word, scan);
            // a whole number beyond long long: as beyond the setting's limits
            length = scan.result == textscan::IntegerWord::NotANumber ? 0 : scan.end;
        }
        else
        {
            length = RealLength(word);
        }
        // Length 0 means that the word has no usable number in front, and it is reported below as
        // a missing value. Otherwise the whole word is returned, and length tells the caller how
        // much of it is the number.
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

// Returns false for a missing value or a word that is no number, leaving the message to the
// caller. An integer outside int, or one that is not whole, throws. The rest of the line stays
// unread.
bool modelobject::ReadIntValueWord(std::FILE* file, int& value, const std::string& description)
{
    std::string word, rest;
    return ReadCheckedNumber(file, NumberFormat::Int, &value, description, rest, word, true);
}

bool modelobject::ReadFiniteValueWord(std::FILE* file, double& value, const std::string& description)
{
    std::string word;
    // A null file counts as a missing value and gives false; only a number out of range throws.
    const textscan::NumberWord r =
        file ? textscan::ReadFiniteWord(file, value, word) : textscan::NumberWord::Missing;
    if (r == textscan::NumberWord::OutOfRange)
        ValueOutOfRange(description, word, RangeText(NumberFormat::Other));
    return r == textscan::NumberWord::Read;
}

namespace
{
// Where a refused control-file value stands: the description without the
// blanks around it, and after the message the module in parentheses unless
// the description already names a section in brackets (the section is
// named once).
struct ValuePlace
{
    std::string where, module;
    ValuePlace(const std::string& description, const std::string& moduleName)
    {
        const std::size_t first = description.find_first_not_of(' ');
        // A blank description leaves where empty and avoids arithmetic with npos. "  [Soil] depth
        // " becomes "[Soil] depth" with no module, while "depth" in module "soil" is followed by "
        // (soil)" at the end of the message.
        if (first != std::string::npos)
            where = description.substr(first, description.find_last_not_of(' ') + 1 - first);
        if (where.find('[') == std::string::npos && !moduleName.empty()) module = " (" + moduleName + ")";
    }
};

// The one message of a control-file value outside its range.
[[noreturn]] void OutOfRange(DiagnosticsLog* log, const std::string& module, const std::string& description,
                             const std::string& word, const std::string& rangeText, int code = 17)
{
    const ValuePlace place(description, module);
    Fail(log, code, "FATAL: error in control file, ", place.where, ": ", word, " is outside ", rangeText,
         place.module);
}
}  // namespace

void ControlValueOutOfRange(DiagnosticsLog* log, const std::string& module, const std::string& description,
                            const std::string& word, const ValueRange& range)
{
    OutOfRange(log, module, description, word, range.Text());
}

// The message is that of the overload above, but the exception carries the caller's code and not
// the default 17.
void ControlValueOutOfRange(DiagnosticsLog* log, int code, const std::string& module,
                            const std::string& description, const std::string& word, const ValueRange& range)
{
    OutOfRange(log, module, description, word, range.Text(), code);
}

void CheckControlValue(DiagnosticsLog* log, const std::string& module, const std::string& description,
                       double value, const ValueRange& range)
{
    // There is no word from the file at this point, only the number, so the message shows its text
    // form.
    if (!range.Holds(value)) ControlValueOutOfRange(log, module, description, ExactText(value), range);
}

void CheckControlValue(DiagnosticsLog* log, int code, const std::string& module,
                       const std::string& description, double value, const ValueRange& range)
{
    if (!range.Holds(value)) ControlValueOutOfRange(log, code, module, description, ExactText(value), range);
}

void modelobject::ValueOutOfRange(const std::string& description, const std::string& word,
                                  const std::string& rangeText)
{
    OutOfRange(log, moduleName, description, word, rangeText);
}

// The word is read first and judged second. With limits 1 to 12, "15" passes ReadNumberWord with
// length 2, then the scan below refuses it and the message names 15 together with the range.
int modelobject::ReadInt(const std::string& description, int minimum, int maximum)
{
    std::size_t length = 0;
    const std::string word = ReadNumberWord(description, true, length);
    const textscan::IntegerScan scan = textscan::ScanInteger(word, 0, minimum, maximum);
    if (scan.result != textscan::IntegerWord::Read)
        ValueOutOfRange(description, word.substr(0, length),
                        ValueRange{static_cast<double>(minimum), static_cast<double>(maximum)}.Text());
    // The scan kept the value between minimum and maximum, both of type int, so the cast cannot
    // change it.
    return static_cast<int>(scan.value);
}

void ControlValueNotInteger(DiagnosticsLog* log, int code, const std::string& module,
                            const std::string& description, const std::string& text,
                            const textscan::IntegerScan& scan)
{
    // (a number beyond the limits is no refusal of this kind: it is named as not an integer)
    textscan::IntegerScan notWhole = scan;
    if (notWhole.result == textscan::IntegerWord::OutOfRange)
        notWhole.result = textscan::IntegerWord::NotANumber;
    const ValuePlace place(description, module);
    Fail(log, code, "FATAL: error in control file, ", place.where, ": ",
         textscan::IntegerRefusal(text, notWhole, std::string()),
         "; the setting takes a whole number, such as 2, 2.0 or 2e0", place.module);
}

// Lends the reader's log and module name to the general scan, with the control-file code 17.
bool ScanControlInteger(const modelobject& reader, const std::string& text, std::size_t& pos, int& value,
                        const std::string& description, bool optional, const ValueRange* range)
{
    return ScanWholeInteger(reader.log, 17, reader.moduleName, text, pos, value, description, optional,
                            range);
}

// Scans one integer of text from pos. On success pos moves just behind the number, so a caller can
// go on through a list; when false is returned, pos and value are unchanged. A missing number
// gives false, and so does text that is no number if optional is set. The other refusals throw.
bool ScanWholeInteger(DiagnosticsLog* log, int code, const std::string& module, const std::string& text,
                      std::size_t& pos, int& value, const std::string& description, bool optional,
                      const ValueRange* range)
{
    // With a range the scan uses the long long limits, so that 3000000000 against 0 to 100 is
    // refused with that range in the message. Without one, the limits of int apply directly.
    const textscan::IntegerScan scan =
        textscan::ScanInteger(text, pos, range ? LLONG_MIN : INT_MIN, range ? LLONG_MAX : INT_MAX);
    const std::string written = text.substr(scan.start, scan.end - scan.start);
    switch (scan.result)
    {
        case textscan::IntegerWord::Read:
            // The caller's range may be wider than int, so the int limits are tested as well
            // before the cast.
            if (range && !(range->Holds(static_cast<double>(scan.value)) && scan.value >= INT_MIN &&
                           scan.value <= INT_MAX))
                ControlValueOutOfRange(log, code, module, description, written, *range);
            value = static_cast<int>(scan.value);
            pos = scan.end;
            return true;
        case textscan::IntegerWord::Missing:
            return false;
        // For a required value this goes on to the refusal at the end, together with numbers that
        // are not whole or that run on.
        case textscan::IntegerWord::NotANumber:
            if (optional) return false;
            break;
        case textscan::IntegerWord::OutOfRange:
            ControlValueOutOfRange(log, code, module, description, written,
                                   range ? *range : ValueRange{INT_MIN, INT_MAX});
        case textscan::IntegerWord::NotWhole:
        case textscan::IntegerWord::RunsOn:
            break;
    }
    ControlValueNotInteger(log, code, module, description, text, scan);
}

// For callers that have no model object: the empty module name leaves the parentheses out of the
// message.
bool ScanWholeInteger(DiagnosticsLog& log, int code, const std::string& text, std::size_t& pos, int& value,
                      const std::string& description, bool optional, const ValueRange* range)
{
    return ScanWholeInteger(&log, code, std::string(), text, pos, value, description, optional, range);
}

double modelobject::ReadDouble(const std::string& description, double minimum, double maximum)
{
    std::size_t length = 0;
    const std::string word = ReadNumberWord(description, false, length);
    // ReadNumberWord has already refused a word without a leading number, so a 0 from strtod is a
    // real zero. strtod stops at the end of the number by itself and needs no cut word.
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
    // The code was read as a whole word and the rest of its line left in the file. Taking it now
    // puts the next read on the following line, as long as the line fits the buffer.
    ReadRestOfLine(controlFile, restBuffer);
}

// ---------------------------------------------------------------------------
// running statistics

void modelobject::ResetStatistics(double nodataValue)
{
    statNodata = nodataValue;
    statWeight = statMin = statMax = statSum = statSumSq = 0.0;
    // The zeros above are not data. The flag makes the first accepted value set both minimum and
    // maximum, so positive data does not keep a minimum of 0.
    statStarted_ = false;
}

void modelobject::AddToStatistics(double value, double weight)
{
    // Values up to one above the no-data value are skipped: with -9999, everything at or below
    // -9998. The negated comparison also skips a NaN, which would otherwise spoil the sums.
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
    // The count is the sum of the weights, which equals the number of values only when each weight
    // is 1.
    count = statWeight;
    minimum = statMin;
    maximum = statMax;
    sum = statSum;
    // The mark for an undefined mean or deviation is the fixed -9999, whatever no-data value was
    // given to ResetStatistics.
    mean = count > 0 ? statSum / count : -9999.0;
    if (count > 2)
    {
        // With weights of 1, the values 1, 2 and 3 give a sum of 6 and a sum of squares of 14, so
        // the variance is (14 - 36 / 3) / 2 = 1. A total weight of 2 or less gives no deviation.
        double variance = (statSumSq - statSum * statSum / count) / (count - 1);
        // For nearly equal values rounding can bring the variance slightly below 0, where sqrt
        // would return a NaN; such a value is passed on as it is.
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
    // The key is derived from the date, so the two change together; setting setup_.end alone would
    // leave the old key in use.
    setup_.end = end;
    endKey_ = TimeKey(end);
}

// ---------------------------------------------------------------------------
// the common set-up

void modelobject::TakeSetup(const CommonSetup& setup)
{
    // Replaces the whole record, including whatever the single setters stored before, so those
    // must be called afterwards. The two derived values are then computed again; a shift of 90
    // minutes becomes 1.5 hours.
    setup_ = setup;
    timeShiftHours_ = setup.shiftMinutes / 60.0;
    endKey_ = TimeKey(setup.end);
}

void modelobject::SetActiveCellArrays(double** regions, double** helper, double** halo)
{
    // Only the pointers are kept. The destructor does not free these arrays, so they must stay
    // valid while the object uses them.
    setup_.mpiRegions = regions;
    setup_.mpiHelper = helper;
    setup_.mpiHalo = halo;
}

void modelobject::SetTimeShift(double hours)
{
    // The shift is held in minutes in the record and in hours beside it. Both setters write both,
    // which keeps them equal.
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
    // Only process 0 writes, so parallel processes do not mix their lines in one file. A log that
    // cannot be opened is skipped without an error.
    if (processNumber != 0) return;
    char name[32];
    std::snprintf(name, sizeof name, "modell_%d.log", processNumber);
    FilePtr f(std::fopen(name, "a"));
    if (!f) return;
    std::time_t now = std::time(nullptr);
    char stamp[64];
    ctime_r(&now, stamp);  // 24 characters and a line feed
    // The precision of 24 cuts off the line feed that ctime_r appends.
    std::fprintf(f.get(), "%.24s\n: %s\n", stamp, text.c_str());
}

double modelobject::InterpolateLinear(double x1, double y1, double x2, double y2, double x) const
{
    // Equal positions would divide by zero, so the first value is returned.
    if (x1 == x2) return y1;
    // Each value is weighted by the distance to the other point. Between (0, 10) and (4, 30), x =
    // 1 gives 0.25 * 30 + 0.75 * 10 = 15. Outside the two points the line is continued: x = 6
    // gives 40.
    return (x - x1) / (x2 - x1) * y2 + (x2 - x) / (x2 - x1) * y1;
}

void modelobject::Release()
{
    // The message needs the module name, so it is written before the texts are cleared. The log
    // must still exist at this point.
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
    // Names that start at the root or at a home directory stay as they are.
    if (!name.empty() && (name[0] == '/' || name[0] == '~')) return;
    // No separator is inserted, so the directory must bring its own: "data/" and "a.asc" give
    // "data/a.asc".
    name = *directory + name;
}

// Appends to tokens without clearing it, and the returned size includes what was there before.
// Runs of delimiters count as one and leading ones are skipped. With "," as the delimiter,
// x,"a,b",,y gives three tokens: x, "a,b" with its quotes, and y.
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
        // Text made up of delimiters only starts at the first of them, so the loop adds one empty
        // token before the trailing one is added at the end.
        pos = text.find_first_of(delimiters);
    }
    while (pos < n)
    {
        std::size_t after;  // position of the character after the token
        // A quote opens a quoted token only when it is not itself a delimiter. Inside the token,
        // delimiters are ordinary characters.
        if (text[pos] == '"' && !isDelim('"'))
        {
            std::size_t close = std::string::npos;
            for (std::size_t k = pos + 1; k < n; ++k)
            {
                if (text[k] != '"') continue;
                // A quote behind a single backslash belongs to the token; behind two backslashes
                // it closes the token, since the first of them escapes the second.
                bool escaped = k >= 1 && text[k - 1] == '\\' && !(k >= 2 && text[k - 2] == '\\');
                if (!escaped)
                {
                    close = k;
                    break;
                }
            }
            if (close == std::string::npos)
            {
                // Without a closing quote the rest of the text becomes one token, and the return
                // skips the check for a trailing empty token.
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
    // A delimiter at the very end stands for one more, empty, field when the caller asks for it.
    if (keepEmptyLast && isDelim(text[n - 1])) tokens.emplace_back();
    return tokens.size();
}

std::size_t SubstringOffset(const std::string& text, const std::string& pattern)
{
    std::size_t p = text.find(pattern);
    // 0 stands both for a match at the start and for no match, so the result alone does not show
    // that the pattern occurs.
    return p == std::string::npos ? 0 : p;
}

std::string& KeepSubstring(std::string& buf, long start, long count)
{
    // Negative arguments leave the text unchanged, whereas a start at or behind its end empties
    // it.
    if (start < 0 || count < 0) return buf;
    if (static_cast<std::size_t>(start) >= buf.size())
    {
        buf.clear();
        return buf;
    }
    // count is the distance from the first kept character to the last, so count + 1 characters
    // remain: start 2 and count 3 turn "abcdefg" into "cdef". A count that reaches past the end is
    // cut there by substr.
    buf = buf.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count) + 1);
    return buf;
}

void CheckEntryCount(DiagnosticsLog& log, int code, const std::string& section, long long count,
                     long long maximum)
{
    // The lower limit of 0 refuses a negative count as well. The comparison is made in double,
    // which holds whole numbers exactly up to 2^53.
    const ValueRange range{0.0, static_cast<double>(maximum)};
    if (!range.Holds(static_cast<double>(count)))
        ThrowFatal(log, code, "error in control file, ", section, ": the number of entries ", count,
                   " is outside ", range.Text());
}
