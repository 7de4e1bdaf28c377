// Small readers for control-file text: words, numbers and lines from a
// stream or from a line already read. Values are read the way "%d", "%lf"
// and "%s" read them, but into std::string without length limits.
#pragma once

#include <cstddef>
#include <cstdio>
#include <iosfwd>
#include <stdexcept>
#include <string>

class DiagnosticsLog;

namespace textscan
{
// ---- the longest line a reader takes -----------------------------------------
// No file the model reads or writes has lines anywhere near 1 MiB: control
// files and storage content files are read in lines of up to 1200
// characters, station files hold a date and one value per station, and
// time-series and statistics tables one column per subbasin (10,000
// subbasins at 12 characters make 120 KB). A longer line (a file without line
// ends, a device that never ends) is refused at once instead of being read
// into memory without bound.
constexpr std::size_t kMaxLineLength = std::size_t{1} << 20;
// The code of that refusal, a read error.
constexpr int kLongLineCode = 19;

// The log that takes the refusal's FATAL message: the one log of the
// process, set by the entry point while it exists (null: no log). Without a
// log the refusal throws std::length_error with the same text.
void SetLongLineLog(DiagnosticsLog* log);

// What a reader knows of the line end of a line it refuses: the line ends
// further on, the file ends first, or the stream is no regular file (a
// device or pipe that may never end) and was not read on.
enum class LongLineEnd
{
    Ends,
    FileEnds,
    Unknown,
};
// The refusal's text for the file `fileName`: "read error: a line of more
// than 1048576 characters in file " and the name for a line that ends, the
// same with " (no line end)" before " in file " for a file that ends
// without one, and "read error: no line end within 1048576 characters in
// file " and the name for a stream that was not read on.
std::string LongLineText(const std::string& fileName, LongLineEnd end);
// Refuses a line longer than kMaxLineLength of the file `fileName` (a FATAL
// message LongLineText, code kLongLineCode). The FILE and stream forms read
// on to the line end or the end of a regular file, to say which came first;
// the FILE form names the file as it was opened (OpenNamed), or else by the
// path the system holds for it.
[[noreturn]] void RefuseLongLine(const std::string& fileName, LongLineEnd end = LongLineEnd::Unknown);
// What the refusal throws without a log, or while a QuietLongLines lives on
// the thread: the text, and what the reader knew of the line end.
struct LongLineError : std::length_error
{
    LongLineError(const std::string& text, LongLineEnd e) : std::length_error(text), end(e) {}
    LongLineEnd end;
};
// The refusal's reason alone: "a line of more than 1048576 characters",
// with " (no line end)" where the file ends first, or "no line end within
// 1048576 characters".
std::string LongLineReason(LongLineEnd end);
// While it lives, refusals on this thread write nothing to the log and throw
// LongLineError, for a caller that reports them in its own words.
class QuietLongLines
{
public:
    QuietLongLines();
    ~QuietLongLines();
    QuietLongLines(const QuietLongLines&) = delete;
    QuietLongLines& operator=(const QuietLongLines&) = delete;
};
[[noreturn]] void RefuseLongLine(std::FILE* file);
[[noreturn]] void RefuseLongLine(std::istream& in, const std::string& fileName);

// Opens a file like std::fopen and keeps the name it was opened under, so
// that a refusal names the file as the control file gives it, not as the
// target of a link. ForgetName drops the name of a file that is closed.
std::FILE* OpenNamed(const std::string& path, const char* mode);
void ForgetName(std::FILE* file);

bool IsBlank(char c);
// Position of the first non-blank character at or after pos.
std::size_t SkipBlanks(const std::string& text, std::size_t pos);

// Word, integer and number from pos on (leading blanks skipped); pos moves
// past what was read. False (pos unchanged) when nothing could be read. An
// integer is read as ScanInteger reads one: a number that is no whole
// number ("1.5", "0x1") or one beyond long is none (ScanLong; an int is read
// by ScanIntInRange or, with the refusal's message, ScanWholeInteger of
// kernel/modelobj.h). Nothing saturates.
bool ScanWord(const std::string& text, std::size_t& pos, std::string& word);
bool ScanLong(const std::string& text, std::size_t& pos, long& value);
bool ScanDouble(const std::string& text, std::size_t& pos, double& value);

// ---- key = value texts ------------------------------------------------------
// The one scanner of the key = value formats of the control file and the
// parameter tables, with the matching rules these formats need.
enum class KeyRule
{
    // The key text anywhere (also inside a longer word), its first
    // occurrence; the value follows the first '=' behind it. Grid-table
    // settings, the tracer table, land-use and multi-layer blocks.
    Anywhere,
    // The line holds the key somewhere; the value follows the first '=' of
    // the whole line. Key lines of "[output_interval]".
    KeyedLine,
    // The key as a whole word (no letter, digit or '_' just before it), with
    // only blanks between it and its '='; first or last such occurrence.
    // Scalar and list values of the soil table.
    WholeKeyFirst,
    WholeKeyLast,
};

struct KeyMatch
{
    enum Result
    {
        Absent,    // the key does not occur (as the rule wants it)
        NoEquals,  // the key occurs, but no '=' follows it
        Found      // valueStart stands after the '='
    };
    Result result = Absent;
    std::size_t valueStart = std::string::npos;
    bool IsFound() const { return result == Found; }
};

KeyMatch FindKey(const std::string& text, const std::string& key, KeyRule rule);

// Position after the first '=' that follows `key` in text (KeyRule::Anywhere);
// npos when the key is absent or has no '=' behind it.
std::size_t ValueAfterKey(const std::string& text, const std::string& key);

// The value of a key up to the next ';' (or the end of the text), for the
// table formats whose values end with ';'. False when the key is not found.
bool KeyValueToSemicolon(const std::string& text, const std::string& key, KeyRule rule, std::string& value);

// From `pos` on: the text between the first '=' after the next occurrence of
// `key` (KeyRule::Anywhere) and the ';' that follows it, for the block
// formats whose values end with ';' ("key = value;"). pos moves past the
// ';'. False (pos unchanged) when the key, its '=' or the ';' is missing.
bool NextKeyValueToSemicolon(const std::string& text, std::size_t& pos, const std::string& key,
                             std::string& value);

// Skips white space (line ends included) and reads one word of at most
// maxLength characters (the rest of a longer word is passed over); false at
// the end of the stream. A word longer than kMaxLineLength is refused
// (RefuseLongLine).
bool ReadWord(std::FILE* file, std::string& word, std::size_t maxLength = std::string::npos);
// The next word of the stream as a number: the whole word must be a decimal
// integer within int (ReadIntWord) or a finite number (ReadFiniteWord).
// `word` receives what was read, for the message of the caller.
enum class NumberWord
{
    Read,        // the value is stored
    Missing,     // the stream ended
    NotANumber,  // the word is no number, or has more after it ("1.5" as integer, "2x")
    OutOfRange,  // beyond int, or NaN or infinite
};
NumberWord ReadIntWord(std::FILE* file, int& value, std::string& word);
NumberWord ReadFiniteWord(std::FILE* file, double& value, std::string& word);
// The same rules for a word already read.
NumberWord IntWordValue(const std::string& word, int& value);
NumberWord FiniteWordValue(const std::string& word, double& value);

// The number written at pos of a text (leading blanks skipped; whatever
// follows the number is left for the caller, as in "11&12" or "4.79=1.0";
// an integer is read as ScanInteger reads one, so "1.5" or "2x" is none),
// with its range checked: Read stores the value and moves pos past the
// number; OutOfRange (beyond int, or NaN or infinite) moves pos past it too;
// Missing (only blanks left) and NotANumber leave pos unchanged. `written`
// receives the number's text for the caller's message.
NumberWord ScanCheckedInt(const std::string& text, std::size_t& pos, int& value, std::string& written);
NumberWord ScanCheckedFinite(const std::string& text, std::size_t& pos, double& value, std::string& written);
// The same where a number out of range counts as none: true (pos past the
// number) only for a value that is read.
bool ScanIntInRange(const std::string& text, std::size_t& pos, int& value);
bool ScanFinite(const std::string& text, std::size_t& pos, double& value);
// ---- integers as the control file writes them -----------------------------
// What stands at a place where a setting takes an integer.
enum class IntegerWord
{
    Read,        // a whole number within the limits: stored
    Missing,     // only blanks are left
    NotANumber,  // no number begins there ("abc", "=")
    NotWhole,    // a real number with a fraction ("0.9", "2.5e-1")
    RunsOn,      // the number runs on into a letter, a digit, '.' or '_' ("0x7D1", "2x", "1.5.2")
    OutOfRange,  // a whole number beyond the limits
};
struct IntegerScan
{
    IntegerWord result = IntegerWord::Missing;
    long long value = 0;      // the number (Read only)
    double real = 0.0;        // the real number written (NotWhole)
    std::size_t start = 0;    // where the word begins (blanks skipped)
    std::size_t end = 0;      // just after the number (Read, NotWhole, OutOfRange)
    std::size_t wordEnd = 0;  // just after the word (the next blank or the end)
    // The word as it stands in the text, for a message.
    std::string Word(const std::string& text) const { return text.substr(start, wordEnd - start); }
};
// The integer at pos of text (leading blanks skipped): decimal digits with an
// optional sign (base 0: also octal "017" and hexadecimal "0x1F", the
// conversion "%i"), or a real number whose value is whole ("1.0", "3.2e1",
// "32e-0"), which is taken as that integer. The number must not run on into
// a letter, a digit, '.' or '_'; any other character (a blank, '#', ';',
// '&') ends it and is left to the caller. Nothing is read as its leading
// digits: "0x7D1" and "0.9" are refused, never 0.
IntegerScan ScanInteger(const std::string& text, std::size_t pos, long long minimum, long long maximum,
                        int base = 10);
// The same for a word that must be the number alone (a character after the
// number counts as running on).
IntegerScan WholeWordInteger(const std::string& word, long long minimum, long long maximum, int base = 10);
// Why the integer `scan` found in `text` is refused, as every refusal of an
// integer word says it: "<word> is the real number <x>, not an integer",
// "<word> is not an integer: the number <n> runs on into "<rest>"", "<word>
// is not an integer" ("(nothing) is not an integer" where no word stands)
// and, for a number beyond the limits, "<number> is outside <rangeText>".
std::string IntegerRefusal(const std::string& text, const IntegerScan& scan, const std::string& rangeText);

// Reads up to and including the next line feed; the text goes into `line`
// without the line feed. False when the stream was already at its end. A
// line longer than kMaxLineLength is refused (RefuseLongLine).
bool ReadLine(std::FILE* file, std::string& line);
// Passes over the rest of the current line, its line feed included; refused
// like ReadLine when the line end does not come within kMaxLineLength.
void SkipRestOfLine(std::FILE* file);
}  // namespace textscan
