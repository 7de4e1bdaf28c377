#include "kernel/textreaders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "kernel/errors.h"
#include "kernel/stringformat.h"

namespace textscan
{
namespace
{
std::atomic<DiagnosticsLog*> g_longLineLog{nullptr};
}  // namespace

void SetLongLineLog(DiagnosticsLog* log) { g_longLineLog.store(log); }

std::string LongLineReason(LongLineEnd end)
{
    const std::string limit = std::to_string(kMaxLineLength);
    switch (end)
    {
        case LongLineEnd::Ends:
            return "a line of more than " + limit + " characters";
        case LongLineEnd::FileEnds:
            return "a line of more than " + limit + " characters (no line end)";
        case LongLineEnd::Unknown:
            break;
    }
    return "no line end within " + limit + " characters";
}

std::string LongLineText(const std::string& fileName, LongLineEnd end)
{
    return "read error: " + LongLineReason(end) + " in file " + fileName;
}

namespace
{
thread_local int t_quietLongLines = 0;
}  // namespace

QuietLongLines::QuietLongLines() { ++t_quietLongLines; }
QuietLongLines::~QuietLongLines() { --t_quietLongLines; }

void RefuseLongLine(const std::string& fileName, LongLineEnd end)
{
    DiagnosticsLog* log = g_longLineLog.load();
    const std::string text = LongLineText(fileName, end);
    if (log && t_quietLongLines == 0) ThrowFatal(*log, kLongLineCode, text);
    throw LongLineError(text, end);
}

namespace
{
// The names files were opened under, with the device and inode they had
// then: a name is used only while the open file is still that file.
struct OpenName
{
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
};
std::mutex g_namesMutex;
std::map<const std::FILE*, OpenName>& Names()
{
    static std::map<const std::FILE*, OpenName> names;
    return names;
}

bool IsRegular(int descriptor)
{
    struct stat info;
    return descriptor >= 0 && ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
}

// The name of an open file: the one it was opened under, or the path the
// system holds for it.
std::string NameOf(std::FILE* file)
{
    const int descriptor = file ? fileno(file) : -1;
    if (descriptor < 0) return "(an open file)";
    struct stat info;
    if (::fstat(descriptor, &info) == 0)
    {
        std::lock_guard<std::mutex> lock(g_namesMutex);
        const auto it = Names().find(file);
        // the name must still lead to that file: a stream closed without
        // ForgetName may leave its entry, and a later stream at the same
        // address can meet a reused inode of a file removed since
        struct stat named;
        if (it != Names().end() && it->second.device == info.st_dev && it->second.inode == info.st_ino &&
            ::stat(it->second.name.c_str(), &named) == 0 && named.st_dev == info.st_dev &&
            named.st_ino == info.st_ino)
            return it->second.name;
    }
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    std::string target(4096, '\0');
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length <= 0) return "(an open file)";
    target.resize(static_cast<std::size_t>(length));
    return target;
}
}  // namespace

std::FILE* OpenNamed(const std::string& path, const char* mode)
{
    std::FILE* file = std::fopen(path.c_str(), mode);
    struct stat info;
    if (file && ::fstat(fileno(file), &info) == 0)
    {
        std::lock_guard<std::mutex> lock(g_namesMutex);
        Names()[file] = OpenName{path, info.st_dev, info.st_ino};
    }
    return file;
}

void ForgetName(std::FILE* file)
{
    if (!file) return;
    std::lock_guard<std::mutex> lock(g_namesMutex);
    Names().erase(file);
}

void RefuseLongLine(std::FILE* file)
{
    const std::string name = NameOf(file);
    // a regular file ends: read on to learn whether the line does first
    LongLineEnd end = LongLineEnd::Unknown;
    if (file && IsRegular(fileno(file)))
    {
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n')
        {
        }
        end = c == '\n' ? LongLineEnd::Ends : LongLineEnd::FileEnds;
    }
    RefuseLongLine(name, end);
}

void RefuseLongLine(std::istream& in, const std::string& fileName)
{
    struct stat info;
    LongLineEnd end = LongLineEnd::Unknown;
    if (::stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    {
        int c;
        while ((c = in.get()) != std::char_traits<char>::eof() && c != '\n')
        {
        }
        end = c == '\n' ? LongLineEnd::Ends : LongLineEnd::FileEnds;
    }
    RefuseLongLine(fileName, end);
}
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::size_t SkipBlanks(const std::string& text, std::size_t pos)
{
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    return pos;
}

bool ScanWord(const std::string& text, std::size_t& pos, std::string& word)
{
    std::size_t start = SkipBlanks(text, pos);
    std::size_t end = start;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    if (end == start) return false;
    word = text.substr(start, end - start);
    pos = end;
    return true;
}

bool ScanLong(const std::string& text, std::size_t& pos, long& value)
{
    if (pos > text.size()) return false;
    // as ScanInteger reads an integer: "2001.0" is 2001; "24.5", "1x" and a
    // number beyond long are none
    const IntegerScan s = ScanInteger(text, pos, LONG_MIN, LONG_MAX);
    if (s.result != IntegerWord::Read) return false;
    value = static_cast<long>(s.value);
    pos = s.end;
    return true;
}

bool ScanDouble(const std::string& text, std::size_t& pos, double& value)
{
    if (pos > text.size()) return false;
    const char* begin = text.c_str() + pos;
    char* end = nullptr;
    double v = std::strtod(begin, &end);
    if (end == begin) return false;
    value = v;
    pos += static_cast<std::size_t>(end - begin);
    return true;
}

namespace
{
bool IsKeyCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Position of the '=' of a whole-key occurrence of key at `at`, or npos.
std::size_t WholeKeyAssignment(const std::string& text, const std::string& key, std::size_t at)
{
    if (at > 0 && IsKeyCharacter(text[at - 1])) return std::string::npos;
    std::size_t p = at + key.size();
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    return p < text.size() && text[p] == '=' ? p : std::string::npos;
}
}  // namespace

KeyMatch FindKey(const std::string& text, const std::string& key, KeyRule rule)
{
    KeyMatch m;
    std::size_t eq = std::string::npos;
    switch (rule)
    {
        case KeyRule::Anywhere:
        case KeyRule::KeyedLine:
        {
            const std::size_t at = text.find(key);
            if (at == std::string::npos) return m;
            eq = text.find('=', rule == KeyRule::Anywhere ? at + key.size() : 0);
            break;
        }
        case KeyRule::WholeKeyFirst:
        case KeyRule::WholeKeyLast:
        {
            if (key.empty()) return m;
            const bool last = rule == KeyRule::WholeKeyLast;
            for (std::size_t at = last ? text.rfind(key) : text.find(key); at != std::string::npos;)
            {
                eq = WholeKeyAssignment(text, key, at);
                if (eq != std::string::npos) break;
                if (last)
                    at = at == 0 ? std::string::npos : text.rfind(key, at - 1);
                else
                    at = text.find(key, at + 1);
            }
            // a whole key without its '=' does not count as the key
            if (eq == std::string::npos) return m;
            break;
        }
    }
    if (eq == std::string::npos)
    {
        m.result = KeyMatch::NoEquals;
        return m;
    }
    m.result = KeyMatch::Found;
    m.valueStart = eq + 1;
    return m;
}

std::size_t ValueAfterKey(const std::string& text, const std::string& key)
{
    return FindKey(text, key, KeyRule::Anywhere).valueStart;
}

bool NextKeyValueToSemicolon(const std::string& text, std::size_t& pos, const std::string& key,
                             std::string& value)
{
    if (pos > text.size()) return false;
    const KeyMatch m = FindKey(text.substr(pos), key, KeyRule::Anywhere);
    if (!m.IsFound()) return false;
    const std::size_t start = pos + m.valueStart;
    const std::size_t semi = text.find(';', start);
    if (semi == std::string::npos) return false;
    value = text.substr(start, semi - start);
    pos = semi + 1;
    return true;
}

bool KeyValueToSemicolon(const std::string& text, const std::string& key, KeyRule rule, std::string& value)
{
    const KeyMatch m = FindKey(text, key, rule);
    if (!m.IsFound()) return false;
    const std::size_t semi = text.find(';', m.valueStart);
    value = text.substr(m.valueStart, semi == std::string::npos ? std::string::npos : semi - m.valueStart);
    return true;
}

bool ReadWord(std::FILE* file, std::string& word, std::size_t maxLength)
{
    word.clear();
    int c;
    do
    {
        c = std::fgetc(file);
    } while (c != EOF && std::isspace(c));
    if (c == EOF) return false;
    std::size_t length = 0;
    while (c != EOF && !std::isspace(c))
    {
        if (++length > kMaxLineLength) RefuseLongLine(file);
        if (word.size() < maxLength) word.push_back(static_cast<char>(c));
        c = std::fgetc(file);
    }
    if (c != EOF) std::ungetc(c, file);
    return true;
}

NumberWord IntWordValue(const std::string& word, int& value)
{
    // the whole word as ScanInteger reads an integer: "11.0" and "1.1e1" are
    // 11, "1e10" lies beyond int, "1.5" and "2x" are no integer
    const IntegerScan s = WholeWordInteger(word, INT_MIN, INT_MAX);
    if (s.result == IntegerWord::OutOfRange) return NumberWord::OutOfRange;
    if (s.result != IntegerWord::Read) return NumberWord::NotANumber;
    value = static_cast<int>(s.value);
    return NumberWord::Read;
}

NumberWord FiniteWordValue(const std::string& word, double& value)
{
    const char* begin = word.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    if (end == begin || end != begin + word.size()) return NumberWord::NotANumber;
    if (!std::isfinite(v)) return NumberWord::OutOfRange;
    value = v;
    return NumberWord::Read;
}

NumberWord ReadIntWord(std::FILE* file, int& value, std::string& word)
{
    if (!ReadWord(file, word, 1000)) return NumberWord::Missing;
    return IntWordValue(word, value);
}

NumberWord ReadFiniteWord(std::FILE* file, double& value, std::string& word)
{
    if (!ReadWord(file, word, 1000)) return NumberWord::Missing;
    return FiniteWordValue(word, value);
}

namespace
{
// The number at pos as `convert` (strtol or strtod) reads it; `convert`
// stores the value and tells whether it fits.
template <class Convert>
NumberWord ScanChecked(const std::string& text, std::size_t& pos, std::string& written, Convert convert)
{
    if (pos > text.size()) return NumberWord::Missing;
    const std::size_t start = SkipBlanks(text, pos);
    if (start >= text.size()) return NumberWord::Missing;
    const char* begin = text.c_str() + start;
    char* end = nullptr;
    errno = 0;
    const bool inRange = convert(begin, &end);
    if (end == begin) return NumberWord::NotANumber;
    const std::size_t length = static_cast<std::size_t>(end - begin);
    written = text.substr(start, length);
    pos = start + length;
    return inRange ? NumberWord::Read : NumberWord::OutOfRange;
}
}  // namespace

NumberWord ScanCheckedInt(const std::string& text, std::size_t& pos, int& value, std::string& written)
{
    if (pos > text.size()) return NumberWord::Missing;
    const IntegerScan s = ScanInteger(text, pos, INT_MIN, INT_MAX);
    switch (s.result)
    {
        case IntegerWord::Missing:
            return NumberWord::Missing;
        case IntegerWord::NotANumber:
        case IntegerWord::NotWhole:
        case IntegerWord::RunsOn:
            return NumberWord::NotANumber;
        case IntegerWord::OutOfRange:
        case IntegerWord::Read:
            break;
    }
    written = text.substr(s.start, s.end - s.start);
    pos = s.end;
    if (s.result == IntegerWord::OutOfRange) return NumberWord::OutOfRange;
    value = static_cast<int>(s.value);
    return NumberWord::Read;
}

NumberWord ScanCheckedFinite(const std::string& text, std::size_t& pos, double& value, std::string& written)
{
    return ScanChecked(text, pos, written,
                       [&](const char* begin, char** end)
                       {
                           const double v = std::strtod(begin, end);
                           if (!std::isfinite(v)) return false;
                           value = v;
                           return true;
                       });
}

namespace
{
// A number that `scan` reads in range, or none (pos unchanged).
template <class T, class Scan>
bool ScanInRange(const std::string& text, std::size_t& pos, T& value, Scan scan)
{
    std::string written;
    std::size_t p = pos;
    if (scan(text, p, value, written) != NumberWord::Read) return false;
    pos = p;
    return true;
}
}  // namespace

bool ScanIntInRange(const std::string& text, std::size_t& pos, int& value)
{
    return ScanInRange(text, pos, value, ScanCheckedInt);
}

bool ScanFinite(const std::string& text, std::size_t& pos, double& value)
{
    return ScanInRange(text, pos, value, ScanCheckedFinite);
}

namespace
{
// A character that continues a number's word: the number is not an integer
// (a zero byte inside a word is no end of it either).
bool ContinuesNumber(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '\0';
}
}  // namespace

IntegerScan ScanInteger(const std::string& text, std::size_t pos, long long minimum, long long maximum,
                        int base)
{
    IntegerScan s;
    s.start = SkipBlanks(text, std::min(pos, text.size()));
    s.wordEnd = s.start;
    while (s.wordEnd < text.size() && !IsBlank(text[s.wordEnd])) ++s.wordEnd;
    s.end = s.start;
    if (s.start >= text.size()) return s;  // Missing
    // the word on its own (a zero byte inside it stops the conversions there,
    // and counts as running on)
    const std::string word = text.substr(s.start, s.wordEnd - s.start);
    const char* begin = word.c_str();
    char* intEnd = nullptr;
    errno = 0;
    const long long v = std::strtoll(begin, &intEnd, base);
    const bool beyond = errno == ERANGE;
    // a point or an exponent after the digits (or a point without digits
    // before it, ".5"): the real number written there
    // (not after hexadecimal digits, whose 'e' is a digit and whose real
    // form strtod would take)
    const char after = *intEnd;
    const std::size_t digitsAt = word.find_first_not_of("+-");
    const bool hexadecimal = base != 10 && digitsAt != std::string::npos && digitsAt + 1 < word.size() &&
                             word[digitsAt] == '0' &&
                             (word[digitsAt + 1] == 'x' || word[digitsAt + 1] == 'X');
    if (!hexadecimal && (after == '.' || ((after == 'e' || after == 'E') && intEnd != begin)))
    {
        char* realEnd = nullptr;
        errno = 0;
        const double real = std::strtod(begin, &realEnd);
        // a real number too small for a double ("1e-400") is no whole number
        const bool underflow = errno == ERANGE && std::isfinite(real);
        if (realEnd > intEnd)
        {
            s.end = s.start + static_cast<std::size_t>(realEnd - begin);
            if (s.end < s.wordEnd && ContinuesNumber(text[s.end]))
            {
                s.result = IntegerWord::RunsOn;
                return s;
            }
            if (!std::isfinite(real) || real != std::trunc(real) || underflow)
            {
                s.real = real;
                s.result = std::isfinite(real) ? IntegerWord::NotWhole : IntegerWord::OutOfRange;
                return s;
            }
            // 2^63 is the first double beyond long long
            if (real < -9223372036854775808.0 || real >= 9223372036854775808.0 ||
                real < static_cast<double>(minimum) || real > static_cast<double>(maximum))
            {
                s.result = IntegerWord::OutOfRange;
                return s;
            }
            s.value = static_cast<long long>(real);
            s.result = IntegerWord::Read;
            return s;
        }
    }
    if (intEnd == begin)
    {
        s.result = IntegerWord::NotANumber;
        return s;
    }
    s.end = s.start + static_cast<std::size_t>(intEnd - begin);
    if (s.end < s.wordEnd && ContinuesNumber(text[s.end]))
    {
        s.result = IntegerWord::RunsOn;
        return s;
    }
    if (beyond || v < minimum || v > maximum)
    {
        s.result = IntegerWord::OutOfRange;
        return s;
    }
    s.value = v;
    s.result = IntegerWord::Read;
    return s;
}

IntegerScan WholeWordInteger(const std::string& word, long long minimum, long long maximum, int base)
{
    IntegerScan s = ScanInteger(word, 0, minimum, maximum, base);
    if (s.result != IntegerWord::Missing && s.result != IntegerWord::NotANumber && s.end < s.wordEnd)
        s.result = IntegerWord::RunsOn;
    return s;
}

std::string IntegerRefusal(const std::string& text, const IntegerScan& scan, const std::string& rangeText)
{
    const std::string word = scan.Word(text);
    switch (scan.result)
    {
        case IntegerWord::OutOfRange:
            return text.substr(scan.start, scan.end - scan.start) + " is outside " + rangeText;
        case IntegerWord::NotWhole:
            return word + " is the real number " + ExactText(scan.real) + ", not an integer";
        case IntegerWord::RunsOn:
            if (scan.end > scan.start)
                return word + " is not an integer: the number " +
                       text.substr(scan.start, scan.end - scan.start) + " runs on into \"" +
                       text.substr(scan.end, scan.wordEnd - scan.end) + "\"";
            break;
        case IntegerWord::Read:
        case IntegerWord::Missing:
        case IntegerWord::NotANumber:
            break;
    }
    return word.empty() ? "(nothing) is not an integer" : word + " is not an integer";
}

bool ReadLine(std::FILE* file, std::string& line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF)
    {
        any = true;
        if (c == '\n') break;
        if (line.size() >= kMaxLineLength) RefuseLongLine(file);
        line.push_back(static_cast<char>(c));
    }
    return any;
}

void SkipRestOfLine(std::FILE* file)
{
    int c;
    std::size_t length = 0;
    while ((c = std::fgetc(file)) != EOF && c != '\n')
        if (++length > kMaxLineLength) RefuseLongLine(file);
}
}  // namespace textscan
