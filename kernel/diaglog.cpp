#include "kernel/diaglog.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "kernel/errors.h"

namespace
{
constexpr const char* kEndMarker = "[end-entry]";
constexpr std::size_t kEndMarkerLength = 11;

struct Prefix
{
    const char* text;
    int level;  // 5 = SKIP
};

// Order in which a message's level is recognised.
constexpr Prefix kLevelPrefixes[] = {{"FATAL: ", 0}, {"ERROR: ", 1}, {"WARNING: ", 2},
                                     {"INFO: ", 3},  {"DEBUG: ", 4}, {"SKIP: ", 5}};

// Order in which the screen copy loses its prefix.
constexpr const char* kScreenPrefixes[] = {"SKIP: ", "DEBUG: ", "INFO: ", "WARNING: ", "ERROR: ", "FATAL: "};

bool StartsWith(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

void ReplaceAll(std::string& s, const std::string& from, const std::string& to)
{
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (true)
    {
        std::size_t hit = s.find(from, pos);
        if (hit == std::string::npos)
        {
            out.append(s, pos, std::string::npos);
            break;
        }
        out.append(s, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    s.swap(out);
}
}  // namespace

DiagnosticsLog::DiagnosticsLog(const std::string& fileName, int maxLevel, std::ostream& screen)
    : screen_(screen), fileName_(fileName.empty() ? kDefaultFileName : fileName), maxLevel_(maxLevel)
{
    file_.open(fileName_, std::ios::out | std::ios::trunc);
    if (!file_.is_open() || !file_.good())
    {
        screen_ << "(mpi-rank " << processNumber_ << ") "
                << "\n ----- Warning -----\n error opening diagnostics output file " << fileName_
                << std::endl;
        screen_ << "(mpi-rank " << processNumber_ << ") "
                << "\nusing default name Torvi_Diag.xml in actual working directory\n -------------------\n\n"
                << std::endl;
        file_.clear();
        fileName_ = kDefaultFileName;
        file_.open(fileName_, std::ios::out | std::ios::trunc);
        if (!file_.is_open() || !file_.good())
        {
            screen_ << "(mpi-rank " << processNumber_ << ") "
                    << "Error opening diagnostics output file " << fileName_ << std::endl;
            throw ModelError{kFileFailureCode};
        }
    }
    file_ << "<?xml version='1.0' encoding='UTF-8'?>\n";
    file_ << "<Diag version=\"1.2\" xmlns=\"" << kPiNamespace << "\" \n";
    file_ << "xmlns:xsi=\"" << kXsiNamespace << "\" \n";
    file_ << "xsi:schemaLocation=\"" << kPiNamespace << " " << kPiDiagSchema << "\">\n";
    file_ << "\t<line level=\"3\" description= \"Torvi start at " << TimeStamp() << "\"/>\n";
    FlushFile();
}

DiagnosticsLog::~DiagnosticsLog() { Close(); }

void DiagnosticsLog::Close()
{
    if (closed_) return;
    closed_ = true;
    if (file_.is_open() && file_.good())
    {
        if (!entryStart_ && !skip_) file_ << "\"/>\n";
        file_ << "\t<line level=\"3\" description= \"Torvi finished at " << TimeStamp() << "\"/>\n";
        file_ << "</Diag>\n";
        FlushFile();
    }
    if (file_.is_open())
    {
        errno = 0;
        file_.close();
        if (file_.fail() && !writeFailed_)
        {
            writeFailed_ = true;
            writeError_ = errno;
        }
    }
}

void DiagnosticsLog::FlushFile()
{
    errno = 0;
    file_.flush();
    // the first failure is kept with the system's reason (a full disk and the
    // like); nothing more goes to the file after it
    if (!file_.good() && !writeFailed_)
    {
        writeFailed_ = true;
        writeError_ = errno;
    }
}

std::string DiagnosticsLog::WriteFailure() const
{
    if (!writeFailed_) return {};
    return writeError_ != 0 ? std::strerror(writeError_) : "write error";
}

std::string DiagnosticsLog::TimeStamp()
{
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                  tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return buf;
}

namespace
{
// Length of the valid UTF-8 sequence starting at text[i] (1 to 4), or 0 when
// the bytes there are not valid UTF-8 (stray continuation byte, overlong form,
// surrogate, code point above U+10FFFF, sequence cut short).
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    std::size_t n;
    unsigned int cp;
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF)
    {
        n = 2;
        cp = b0 & 0x1Fu;
    }
    else if (b0 >= 0xE0 && b0 <= 0xEF)
    {
        n = 3;
        cp = b0 & 0x0Fu;
    }
    else if (b0 >= 0xF0 && b0 <= 0xF4)
    {
        n = 4;
        cp = b0 & 0x07u;
    }
    else
        return 0;
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
    {
        if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}
}  // namespace

std::string DiagnosticsLog::XmlSafeCharacters(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80)
        {
            // Control characters cannot stand in an XML attribute; a tab and
            // the line break (shown as ';' below) are kept.
            out += (b < 0x20 && b != '\t' && b != '\n') || b == 0x7F ? '?' : static_cast<char>(b);
            ++i;
            continue;
        }
        const std::size_t n = Utf8SequenceLength(text, i);
        if (n > 0)
        {
            const bool c1Control = n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
            if (c1Control)
                out += '?';
            else
                out.append(text, i, n);
            i += n;
            continue;
        }
        // A byte that is not UTF-8 stands for its Latin-1 character (file
        // names of older systems); C1 control bytes become '?'.
        if (b < 0xA0)
            out += '?';
        else
        {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
        ++i;
    }
    return out;
}

std::string DiagnosticsLog::EscapeText(const std::string& text)
{
    std::string s = XmlSafeCharacters(text);
    ReplaceAll(s, "&", "&amp;");
    ReplaceAll(s, "\n", ";");
    ReplaceAll(s, "<", "&lt;");
    ReplaceAll(s, ">", "&gt;");
    ReplaceAll(s, "'", "&apos;");
    ReplaceAll(s, "\"", "&quot;");
    // Runs of three or more dashes shrink to two (XML comments forbid "--"
    // runs in some readers; the published format keeps at most two).
    std::size_t pos;
    while ((pos = s.find("---")) != std::string::npos) s.erase(pos, 1);
    return s;
}

bool DiagnosticsLog::EntryWritten() const
{
    return !skip_ && processNumber_ == 0 && file_.is_open() && file_.good();
}

void DiagnosticsLog::PrepareText(std::string text, bool mayEnd)
{
    const Prefix* found = nullptr;
    for (const Prefix& p : kLevelPrefixes)
        if (StartsWith(text, p.text))
        {
            found = &p;
            break;
        }
    if (found && found->level < 5)
    {
        // A new prefix closes a message that is still open.
        if (!entryStart_)
        {
            if (EntryWritten())
            {
                file_ << "\"/>\n";
                FlushFile();
            }
            entryStart_ = true;
        }
        level_ = found->level;
        text.erase(0, std::strlen(found->text));
        skip_ = level_ > maxLevel_;
    }
    else if (found)
    {
        // SKIP: screen only. An open written line is closed first so that the
        // file stays well formed.
        if (!entryStart_ && EntryWritten())
        {
            file_ << "\"/>\n";
            FlushFile();
        }
        level_ = 5;
        text.erase(0, std::strlen(found->text));
        entryStart_ = true;
        skip_ = true;
    }
    else
    {
        if (entryStart_) level_ = 4;
        skip_ = level_ > maxLevel_;
    }

    if (entryStart_)
    {
        if (EntryWritten()) file_ << "\t<line level=\"" << level_ << "\" description= \"";
        entryStart_ = false;
    }

    std::string escaped = EscapeText(text);
    if (mayEnd && text.find(kEndMarker) != std::string::npos)
    {
        escaped.resize(escaped.size() >= kEndMarkerLength ? escaped.size() - kEndMarkerLength : 0);
        escaped += "\"/>";
    }
    prepared_ = std::move(escaped);
}

void DiagnosticsLog::Text(const std::string& text, bool mayEnd)
{
    bool ends = mayEnd && text.find(kEndMarker) != std::string::npos;
    std::string screenCopy = text;
    if (ends)
        screenCopy.resize(screenCopy.size() >= kEndMarkerLength ? screenCopy.size() - kEndMarkerLength : 0);
    // A string object that begins a message carries its level prefix like a
    // text item (messages are often built as std::string first); inside a
    // message it is a name or value and kept as it is.
    const bool takesPrefix = mayEnd || entryStart_;
    if (takesPrefix)
    {
        for (const char* p : kScreenPrefixes)
            if (StartsWith(screenCopy, p))
            {
                screenCopy.erase(0, std::strlen(p));
                break;
            }
    }
    if (!screenCopy.empty()) screen_ << screenCopy;

    if (takesPrefix)
    {
        PrepareText(text, mayEnd);
    }
    else
    {
        // Names and values passed as string objects inside a message: escaped,
        // never a prefix or an end marker.
        skip_ = level_ > maxLevel_;
        prepared_ = EscapeText(text);
    }
    if (EntryWritten()) file_ << prepared_;

    if (ends)
    {
        screen_ << '\n';
        screen_.flush();
        if (EntryWritten())
        {
            file_ << '\n';
            FlushFile();
        }
        entryStart_ = true;
        skip_ = false;
    }
}

DiagnosticsLog& DiagnosticsLog::operator<<(const char* text)
{
    Text(text ? std::string(text) : std::string(), true);
    return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(const std::string& text)
{
    Text(text, false);
    return *this;
}

void DiagnosticsLog::BeginItem()
{
    if (entryStart_)
    {
        level_ = 4;
        skip_ = maxLevel_ < 4;
        if (EntryWritten()) file_ << "\t<line level=\"" << level_ << "\" description= \"";
        entryStart_ = false;
    }
    else
    {
        skip_ = level_ > maxLevel_;
    }
    prepared_.clear();
}

template <class T>
DiagnosticsLog& DiagnosticsLog::Plain(const T& v)
{
    screen_ << v;
    BeginItem();
    if (EntryWritten()) file_ << v;
    return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(char c)
{
    screen_ << c;
    BeginItem();
    // A character is escaped like text so that '<' or '&' cannot break the file.
    if (EntryWritten()) file_ << EscapeText(std::string(1, c));
    return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(int v) { return Plain(v); }
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned int v) { return Plain(v); }
DiagnosticsLog& DiagnosticsLog::operator<<(long v) { return Plain(v); }
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned long v) { return Plain(v); }
DiagnosticsLog& DiagnosticsLog::operator<<(long long v) { return Plain(v); }
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned long long v) { return Plain(v); }
DiagnosticsLog& DiagnosticsLog::operator<<(float v) { return Plain(static_cast<double>(v)); }
DiagnosticsLog& DiagnosticsLog::operator<<(double v) { return Plain(v); }
DiagnosticsLog& DiagnosticsLog::operator<<(const void* p) { return Plain(p); }
DiagnosticsLog& DiagnosticsLog::operator<<(decltype(std::setw(0)) width) { return Plain(width); }

DiagnosticsLog& DiagnosticsLog::operator<<(DiagnosticsLog& (*fn)(DiagnosticsLog&)) { return fn(*this); }

DiagnosticsLog& DiagnosticsLog::operator<<(void (*fn)(DiagnosticsLog&))
{
    fn(*this);
    return *this;
}
