#include "routing/descriptions.h"

#include <cmath>
#include <cstdlib>

#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/textreaders.h"

namespace routing
{

namespace
{
constexpr std::size_t kMaxLineLength = 1198;  // characters before the line end
constexpr int kMaxFurtherCodes = 9;           // SUMTRIB codes after the first

bool Has(const std::string& s, const char* k) { return s.find(k) != std::string::npos; }
bool HasElementKeyword(const std::string& s)
{
    return Has(s, "OL") || Has(s, "SUMTRIB") || Has(s, "ZL") || Has(s, "AL") || Has(s, "SP");
}

// Next line without its end; false at the end of the file. Code 40 for a
// line longer than the limit.
bool ReadLine(std::FILE* file, std::string& line, DiagnosticsLog& log)
{
    const bool any = textscan::ReadLine(file, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLineLength)
        ThrowFatal(log, 40, "string is too long (max. ", 1200, " chars):\n", line);
    return any;
}

// Blank-delimited word at pos (empty at the end of the text).
std::string ReadWordAt(const std::string& t, std::size_t& pos)
{
    std::string word;
    if (!textscan::ScanWord(t, pos, word)) pos = t.size();
    return word;
}

constexpr double kChannelValueLimit = 1e7;

class Reader
{
public:
    Reader(const std::string& text, DiagnosticsLog& log) : t_(text), log_(log) {}

    // Moves past the next occurrence of `keyword` from `from`; false if none.
    bool Find(const char* keyword, std::size_t from)
    {
        const std::size_t p = t_.find(keyword, from);
        if (p == std::string::npos) return false;
        pos = p + std::string(keyword).size();
        return true;
    }
    int Integer(int code, const std::string& what)
    {
        int v = 0;
        if (!WholeInteger(pos, v, code, what)) Missing(code, what);
        return v;
    }
    // The integer at `at` as every integer word is read ("11.0" is 11): one
    // that is no whole number or lies beyond int stops with `code` naming
    // `what` and the word; false (at unchanged) where no number stands.
    bool WholeInteger(std::size_t& at, int& v, int code, const std::string& what)
    {
        return ScanWholeInteger(&log_, code, std::string(), t_, at, v, what + " in the routing description",
                                true);
    }
    // The number after the next "=" (one that is not finite as well, for the
    // caller's check).
    double Value(int tgCode, const std::string& what)
    {
        const std::size_t eq = t_.find('=', pos);
        if (eq == std::string::npos)
            ThrowFatal(log_, 38, "subbasin ", tgCode, ": missing \"=\" before a value of ", what,
                       " in the routing description");
        pos = eq + 1;
        double v = 0.0;
        std::string written;
        const textscan::NumberWord r = textscan::ScanCheckedFinite(t_, pos, v, written);
        if (r == textscan::NumberWord::OutOfRange) return std::strtod(written.c_str(), nullptr);
        if (r != textscan::NumberWord::Read)
            ThrowFatal(log_, 38, "subbasin ", tgCode, ": no number after \"=\" for ", what,
                       " in the routing description");
        return v;
    }
    ChannelParameters Channel(int tgCode, const std::string& what)
    {
        ChannelParameters p;
        double* v[10] = {&p.kMain,       &p.kFlood,       &p.widthMain, &p.widthFlood, &p.depthMain,
                         &p.manningMain, &p.manningFlood, &p.slope,     &p.length,     &p.area};
        // A value of 0 or less takes its default later; one that is not a
        // number or beyond any river (1e7 h, m, m/m or km2) is a damaged entry.
        static const char* const kNames[10] = {"storage coefficient of the main channel",
                                               "storage coefficient of the flood plain",
                                               "width of the main channel",
                                               "width of the flood plain",
                                               "depth of the main channel",
                                               "Strickler coefficient of the main channel",
                                               "Strickler coefficient of the flood plain",
                                               "slope",
                                               "channel length",
                                               "catchment area"};
        for (int i = 0; i < 10; ++i)
        {
            *v[i] = Value(tgCode, what);
            if (!(*v[i] <= kChannelValueLimit))
                ThrowFatal(log_, 38, "subbasin ", tgCode, ", ", what, ": the ", kNames[i], " ", *v[i],
                           " is not a number of at most ", kChannelValueLimit, " in the routing description");
        }
        return p;
    }
    [[noreturn]] void Missing(int code, const std::string& what)
    {
        ThrowFatal(log_, code, "error reading ", what, " in the routing description:\n", t_);
    }

    const std::string& t_;
    DiagnosticsLog& log_;
    std::size_t pos = 0;
};

}  // namespace

int CountSubstring(const std::string& text, const std::string& pattern)
{
    if (pattern.empty()) return 0;
    int n = 0;
    for (std::size_t p = text.find(pattern); p != std::string::npos; p = text.find(pattern, p + 1)) ++n;
    return n;
}

ElementCounts& ElementCounts::operator+=(const ElementCounts& o)
{
    ol += o.ol;
    sumtrib += o.sumtrib;
    amp += o.amp;
    zl += o.zl;
    al += o.al;
    sp += o.sp;
    return *this;
}

ElementCounts CountElements(const std::string& text)
{
    ElementCounts c;
    c.ol = CountSubstring(text, "OL");
    c.sumtrib = CountSubstring(text, "SUMTRIB");
    c.amp = CountSubstring(text, "&");
    c.zl = CountSubstring(text, "ZL");
    c.al = CountSubstring(text, "AL");
    c.sp = CountSubstring(text, "SP");
    return c;
}

void DescriptionBlock::LogCounts(DiagnosticsLog& log) const
{
    const ElementCounts& c = totals;
    LogMessage(log, "number inbetween areas (routings)    : ", texts.size());
    LogMessage(log, "number tributaries  total      (OL)  : ", c.ol + c.amp + c.sumtrib);
    LogMessage(log, " - flowing into another at the end   : ", c.ol);
    LogMessage(log, " - flowing into another at the start : ", c.amp + c.sumtrib);
    LogMessage(log, "so the total of routingchannels is   : ", c.ol + c.sumtrib);
    LogMessage(log, "number of inflows              (ZL)  : ", c.zl);
    LogMessage(log, "number of abstractions         (AL)  : ", c.al);
    LogMessage(log, "number reservoirs              (SP)  : ", c.sp);
}

DescriptionBlock ReadDescriptionBlock(std::FILE* file, DiagnosticsLog& log)
{
    DescriptionBlock block;
    std::string line;
    while (true)
    {
        if (!ReadLine(file, line, log))
            ThrowFatal(log, 38, "error reading a routing description from control file! (eof reached).");
        if (Has(line, "TG"))
            block.texts.push_back(line);
        else if (!HasElementKeyword(line))
            break;
        else if (!block.texts.empty())
            block.texts.back() += line;
        block.totals += CountElements(line);
    }
    return block;
}

RoutingDescription ParseDescription(const std::string& text, const DescriptionLimits& limits,
                                    DiagnosticsLog& log, const std::string& moduleName)
{
    RoutingDescription d;
    d.counts = CountElements(text);
    Reader r(text, log);
    const std::vector<int>& index = *limits.codeToIndex;
    const int maxCode = static_cast<int>(index.size()) - 1;
    auto zoneIndex = [&](int code) { return code >= 0 && code <= maxCode ? index[code] : 0; };

    r.Find("TG", 0);
    d.code = r.Integer(41, "the subbasin code after TG");
    if (zoneIndex(d.code) < 1 || zoneIndex(d.code) > limits.zones)
        ThrowFatal(log, 41, "there is no subbasin with code ", d.code);
    d.area = r.Value(d.code, "the subbasin area");
    d.factor = r.Value(d.code, "the area factor");
    if (d.area <= 0.0 || d.factor <= 0.0)
        ThrowFatal(log, 41, "subbasin ", d.code, ": the area (", d.area, ") and the area factor (", d.factor,
                   ") must be above 0");
    if (!std::isfinite(d.area) || !std::isfinite(d.factor))
        ThrowFatal(log, 41, "subbasin ", d.code, ": the area (", d.area, ") and the area factor (", d.factor,
                   ") must be finite numbers");

    int e = 0;
    // a tributary must be a zone and not the subbasin itself
    auto checkTributary = [&](int t, int element, bool lineEnd)
    {
        if (zoneIndex(t) < 1 || zoneIndex(t) > limits.zones)
            ThrowFatal(log, 41, "there cant be a tributary with code ", t,
                       " for no subbasin (according to zones)", lineEnd ? "\n" : "");
        if (t == d.code)
            ThrowFatal(
                log, 41, "subbasin ", d.code, ": code of tributary ", element, " (", t,
                ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin back "
                "into \nthe same subbasin. Use a reservoir instead.",
                lineEnd ? "\n" : "");
    };

    for (int k = 0; k < d.counts.ol; ++k)
    {
        if (!r.Find("OL", r.pos)) r.Missing(38, "an OL element");
        ChannelElement c;
        c.e = ++e;
        c.code = r.Integer(41, "the tributary code after OL");
        checkTributary(c.code, c.e, true);
        c.parameters = r.Channel(d.code, "OL " + std::to_string(c.code));
        d.ol.push_back(c);
    }

    r.pos = 0;
    for (int k = 0; k < d.counts.sumtrib; ++k)
    {
        if (!r.Find("SUMTRIB", r.pos)) r.Missing(38, "a SUMTRIB element");
        ChannelElement c;
        c.e = ++e;
        c.code = r.Integer(41, "the tributary code after SUMTRIB");
        checkTributary(c.code, c.e, false);
        // further codes joined by "&" without blanks
        while (r.pos < text.size() && text[r.pos] == '&')
        {
            ++r.pos;
            int t = 0;
            if (!r.WholeInteger(r.pos, t, 41, "a tributary code after \"&\""))
                r.Missing(41, "a tributary code after \"&\"");
            if (static_cast<int>(c.furtherCodes.size()) == kMaxFurtherCodes)
                ThrowFatal(log, 41, "subbasin ", d.code, ": more than ", kMaxFurtherCodes + 1,
                           " tributaries in one SUMTRIB element");
            checkTributary(t, c.e, false);
            c.furtherCodes.push_back(t);
        }
        c.parameters = r.Channel(d.code, "SUMTRIB " + std::to_string(c.code));
        d.sumtrib.push_back(c);
    }

    r.pos = 0;
    for (int k = 0; k < d.counts.zl; ++k)
    {
        if (!r.Find("ZL", r.pos)) r.Missing(38, "a ZL element");
        InflowElement z;
        z.channel.e = ++e;
        const int n = r.Integer(42, "the inflow number after ZL");
        z.channel.code = n;
        if (n > limits.inflows)
            ThrowFatal(log, 42, "there is/are only ", limits.inflows,
                       " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least ", n,
                       "! in ", moduleName);
        if (n < 1) ThrowFatal(log, 42, "the inflow number ", n, " is below 1 (inflows count from 1)");
        const std::size_t eq = text.find('=', r.pos);
        if (eq == std::string::npos)
            ThrowFatal(log, 38, "subbasin ", d.code, ": missing \"=\" before the mode of inflow ", n,
                       " in the routing description");
        r.pos = eq + 1;
        const std::string word = ReadWordAt(text, r.pos);
        if (word == "constant")
        {
            z.mode = 1;
            if (!textscan::ScanFinite(text, r.pos, z.Q))
                r.Missing(42, "the discharge of inflow " + std::to_string(n));
        }
        else if (word == "extern")
        {
            z.mode = 4;
            z.file = ReadWordAt(text, r.pos);
            const std::string what = "the start row and column of inflow " + std::to_string(n);
            if (!r.WholeInteger(r.pos, z.startRow, 42, what) || !r.WholeInteger(r.pos, z.column, 42, what))
                r.Missing(42, what);
        }
        else if (word == "intern")
            z.mode = 3;
        else
            ThrowFatal(log, 42, "the modus \"", word, "\" is not supported for inflow ", n);
        z.channel.parameters = r.Channel(d.code, "ZL " + std::to_string(n));
        d.zl.push_back(z);
    }

    // AL and SP: their own readers take the text from the keyword on
    auto texts = [&](const char* keyword, int count, std::vector<TextElement>& out)
    {
        std::size_t p = 0;
        for (int k = 0; k < count; ++k)
        {
            p = text.find(keyword, p);
            out.push_back(TextElement{++e, text.substr(p)});
            p += 1;
        }
    };
    texts("AL", d.counts.al, d.al);
    texts("SP", d.counts.sp, d.sp);
    return d;
}

}  // namespace routing
