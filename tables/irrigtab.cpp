// Reader of "[irrigation]" and "[irrigation_table]", with the schedule texts
// of method 2 turned into dated irrigation events.
#include "tables/irrigtab.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"

namespace
{
constexpr int kIrrigationError = 29;
constexpr std::size_t kMaxNameChars = 49;
// A schedule ends within a year; this bound only guards against texts that
// would never end.
constexpr int kMaxEventsPerScheme = 5000;
// Suction at which irrigation starts (psi_dry) and up to which it fills
// (psi_wet), m: 0 at saturation, and no soil is drier than air-dry soil at
// about 10,000 m (the wilting point lies near 150 m).
constexpr ValueRange kIrrigationSuctionRange{0.0, 10000.0, false, false, "m"};

const char* const kStartKey = "starting from";

// ---- schedule text ----------------------------------------------------------

// (a whole number within int: "7.0" is 7; "7.5" or "7x" is none, not 7)
bool ReadInt(const std::string& text, std::size_t& pos, int& out)
{
    return textscan::ScanIntInRange(text, pos, out);
}

bool ReadReal(const std::string& text, std::size_t& pos, double& out)
{
    if (pos > text.size()) return false;
    const char* s = text.c_str() + pos;
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (end == s || !std::isfinite(v)) return false;
    out = v;
    pos += static_cast<std::size_t>(end - s);
    return true;
}

// The next blank-delimited word of the file as a whole integer within int
// ("2.0" is 2); false at the end of the file. A word that is no whole number
// ("1.5", "2x", "abc") or lies beyond int stops with 29 naming `description`
// and the word.
bool ReadIntWord(std::FILE* file, int& out, DiagnosticsLog& log, const std::string& description)
{
    std::string word;
    if (!textscan::ReadWord(file, word, 1200)) return false;
    const textscan::IntegerScan s = textscan::WholeWordInteger(word, INT_MIN, INT_MAX);
    if (s.result == textscan::IntegerWord::OutOfRange)
        ControlValueOutOfRange(&log, kIrrigationError, std::string(), description, word,
                               ValueRange{INT_MIN, INT_MAX});
    if (s.result != textscan::IntegerWord::Read)
        ControlValueNotInteger(&log, kIrrigationError, std::string(), description, word, s);
    out = static_cast<int>(s.value);
    return true;
}

bool ReadRealWord(std::FILE* file, double& out)
{
    std::string word;
    std::size_t pos = 0;
    return textscan::ReadWord(file, word, 1200) && ReadReal(word, pos, out) && pos == word.size();
}

// Moves pos to just after the keyword's next occurrence; false without one.
bool SkipPast(const std::string& text, std::size_t& pos, const char* keyword)
{
    const std::size_t at = text.find(keyword, pos);
    if (at == std::string::npos) return false;
    pos = at + std::char_traits<char>::length(keyword);
    return true;
}

// Month into 1..12, then the day into 1..length of that month.
void CorrectDate(int& month, int& day, const int monthLengths[13])
{
    if (month < 1) month = 1;
    if (month > 12) month = 12;
    if (day > monthLengths[month]) day = monthLengths[month];
    if (day < 1) day = 1;
}

// Adds `step` days to (month, day), moving across as many months as needed.
// With an end month given (endMonth > 0), returns false as soon as the date
// passes the end date (endMonth, endDay).
bool Advance(int& month, int& day, int step, const int monthLengths[13], int endMonth, int endDay)
{
    int m = month;
    int d = day + step;
    while (d > monthLengths[m])
    {
        if (m == endMonth) return false;  // past the end month's last day, so past its end day
        d -= monthLengths[m];
        m = m % 12 + 1;
    }
    if (m == endMonth && d > endDay) return false;
    month = m;
    day = d;
    return true;
}

// ---- table ------------------------------------------------------------------

[[noreturn]] void EntryError(DiagnosticsLog& log, int position, const char* text)
{
    ThrowFatal(log, kIrrigationError, "for irrigation code ", position, text);
}
}  // namespace

void irrigation_entry::Release()
{
    name.clear();
    month.clear();
    day.clear();
    amount.clear();
    month.shrink_to_fit();
    day.shrink_to_fit();
    amount.shrink_to_fit();
    commonYearEvents.clear();
    leapYearEvents.clear();
    commonYearEvents.shrink_to_fit();
    leapYearEvents.shrink_to_fit();
}

const std::vector<IrrigationEvent>& irrigation_entry::ScheduleOfYear(std::int64_t year) const
{
    return IsLeapYear(year) ? leapYearEvents : commonYearEvents;
}

bool ParseIrrigationSchedule(const std::string& text, const int monthLengths[13],
                             std::vector<IrrigationEvent>& events, DiagnosticsLog* log)
{
    std::size_t pos = text.find(kStartKey);
    if (pos == std::string::npos) return false;
    while (true)
    {
        // pos stands at or before this scheme's "starting from"
        if (text.find("to", pos) == std::string::npos && text.find("times", pos) == std::string::npos)
            return false;
        if (!SkipPast(text, pos, kStartKey)) return false;
        int m1 = 0, d1 = 0;
        if (!ReadInt(text, pos, m1) || !ReadInt(text, pos, d1)) return false;
        CorrectDate(m1, d1, monthLengths);
        double first = 0.0;
        if (!SkipPast(text, pos, "with") || !ReadReal(text, pos, first)) return false;

        if (text.find("to", pos) != std::string::npos)
        {
            // "... to MM DD with YY mm every ZZ day": from the start to the end
            // date every ZZ days, the amount linear from XX to YY
            int m2 = 0, d2 = 0, step = 0;
            double last = 0.0;
            if (!SkipPast(text, pos, "to") || !ReadInt(text, pos, m2) || !ReadInt(text, pos, d2))
                return false;
            CorrectDate(m2, d2, monthLengths);
            if (!SkipPast(text, pos, "with") || !ReadReal(text, pos, last)) return false;
            if (!SkipPast(text, pos, "every") || !ReadInt(text, pos, step) || step < 1) return false;
            const std::size_t firstEvent = events.size();
            int month = m1, day = d1;
            events.push_back({month, day, first});
            for (int k = 1; k < kMaxEventsPerScheme; ++k)
            {
                if (!Advance(month, day, step, monthLengths, m2, d2)) break;
                events.push_back({month, day, first});
            }
            const std::size_t lastEvent = events.size() - 1;
            for (std::size_t l = firstEvent; l <= lastEvent; ++l)
            {
                if (lastEvent == firstEvent)
                    events[l].amount = first;
                else
                    events[l].amount = first + (last - first) * static_cast<double>(l - firstEvent) /
                                                   static_cast<double>(lastEvent - firstEvent);
            }
        }
        else if (text.find("times", pos) != std::string::npos)
        {
            // "... mm AA times every ZZ days": AA events of XX every ZZ days
            int count = 0, step = 0;
            if (!SkipPast(text, pos, "mm") || !ReadInt(text, pos, count) || count < 0) return false;
            if (!SkipPast(text, pos, "every") || !ReadInt(text, pos, step) || step < 1) return false;
            int month = m1, day = d1;
            for (int k = 0; k < count; ++k)
            {
                if (k > 0) Advance(month, day, step, monthLengths, 0, 0);
                events.push_back({month, day, first});
            }
        }
        else
        {
            if (log) LogMessage(*log, "FATAL: none of the keywords \"to\" or \"times\" could be found!\n");
            return false;
        }
        pos = text.find(kStartKey, pos);
        if (pos == std::string::npos) return true;
    }
}

void ThrowIrrigationRuleError(DiagnosticsLog& log, int position)
{
    ThrowFatal(
        log, kIrrigationError, "irrigation description for irrigation type ", position, " is wrong ",
        "there are 4 possible ways to define irrigation rules:\ntwo schedule variants:\n1.: \"starting from "
        "MM DD "
        "with XX mm to MM DD with YY mm every ZZ day\"\n2.: \"starting from MM DD with XX mm AA times every "
        "ZZ "
        "days\"\n where MM and DD are Month and day, XX is the first irrigation amount \n per irrigation "
        "event in "
        "mm/day, ZZ is the time step (e.g. every 4 days..),\n YY is the last irrigation amount in mm/day (it "
        "is "
        "linearly interpolated)\n and AA is a repeat counter (only in the secound format).\n The model "
        "recognises "
        "both formats by the different formats by analysing the\n key-words \"starting from\", \"to\" and "
        "\"times\"\n note: there may be defined multiple irrigation schemes in one row,\n but they have to "
        "be of "
        "the same type (1. or 2.) \n and they have to be seperated by a semicolon (;)\n 3.: irrigation "
        "control by "
        "demand (1): suction (psi) for start and end of irrigation must be provided\n 4.: irrigation control "
        "by "
        "demand (2): ratio between ETR and ETP for irrigation start must be provided\n");
}

int ReadIrrigationSections(modelobject& reader, const int monthLengths[13],
                           std::vector<irrigation_entry>& table)
{
    table.clear();
    DiagnosticsLog& log = *reader.log;
    std::string rest;
    // [irrigation]: irrigation switch, required; 0 off (no irrigation table), otherwise on
    reader.SeekSection("[irrigation]", true);
    int irrigationSwitch = 0;
    reader.ReadControlValue(reader.controlFile, "%d", &irrigationSwitch, "[irrigation] switch", rest);
    if (irrigationSwitch == 0) return 0;

    // [irrigation_table]: irrigation types, required with the switch on
    reader.SeekSection("[irrigation_table]", true);
    std::FILE* file = reader.controlFile;
    // [irrigation_table] first line: number of irrigation types N, no default
    int count = 0;
    reader.ReadControlValue(file, "%d", &count, "[irrigation_table] number of entries", rest);
    if (count < 0)
        ThrowFatal(log, kIrrigationError, "irrigation table: the number of entries must not be negative (",
                   count, ")");
    CheckEntryCount(log, kIrrigationError, "[irrigation_table]", count);
    table.resize(static_cast<std::size_t>(count) + 1);
    table[0].code = count;
    for (int i = 1; i <= count; ++i) table[static_cast<std::size_t>(i)].code = i;

    for (int i = 1; i <= count; ++i)
    {
        irrigation_entry& e = table[static_cast<std::size_t>(i)];
        // code, name (one word), method and origin of the water
        int code = 0;
        std::string name;
        const std::string type = " of irrigation type " + std::to_string(i) + " in [irrigation_table]";
        if (!ReadIntWord(file, code, log, "code" + type) || !textscan::ReadWord(file, name) ||
            !ReadIntWord(file, e.method, log, "method" + type) ||
            !ReadIntWord(file, e.origin, log, "origin of the water" + type))
            EntryError(log, i, ": code, name, method, or origin could not be read correctly\n");
        e.code = code;
        e.name = name.substr(0, kMaxNameChars);

        if (e.method == 4)
        {
            // demand by the ratio ETR/ETP; the suctions take fixed values
            if (!ReadRealWord(file, e.min_ETR_ETP))
                EntryError(log, i, ": min(ETR/ETP) could not be read correctly\n");
            e.psi_dry = 20.0;
            e.psi_wet = 3.45;
        }
        else if (!ReadRealWord(file, e.psi_dry) || !ReadRealWord(file, e.psi_wet))
        {
            EntryError(log, i, ": psi_dry or psi_wet could not be read correctly\n");
        }
        else
        {
            const std::string of = " of irrigation type " + std::to_string(i);
            CheckControlValue(&log, "[irrigation_table]", "psi_dry" + of, e.psi_dry, kIrrigationSuctionRange);
            CheckControlValue(&log, "[irrigation_table]", "psi_wet" + of, e.psi_wet, kIrrigationSuctionRange);
        }

        if (e.method == 1)
        {
            int rows = 0;
            if (!ReadIntWord(file, rows, log, "tabcnt" + type) || rows < 0 || rows > kMaxTableEntries)
                EntryError(log, i, ": tabcnt could not be read correctly\n");
            e.rows = rows;
            e.month.assign(static_cast<std::size_t>(rows) + 1, 0);
            e.day.assign(static_cast<std::size_t>(rows) + 1, 0);
            e.amount.assign(static_cast<std::size_t>(rows) + 1, 0.0);
            for (int k = 1; k <= rows; ++k)
            {
                int month = 0, day = 0;
                double amount = 0.0;
                const std::string row = "[" + std::to_string(k) + "]" + type;
                if (!ReadIntWord(file, month, log, "month" + row) ||
                    !ReadIntWord(file, day, log, "day" + row) || !ReadRealWord(file, amount))
                    ThrowFatal(log, kIrrigationError, "for irrigation code ", i, " month[", k, "] or day[", k,
                               "] or amount[", k, "] could not be read\n");
                e.month[static_cast<std::size_t>(k)] = month;
                e.day[static_cast<std::size_t>(k)] = day;
                e.amount[static_cast<std::size_t>(k)] = amount;
            }
        }
        else if (e.method == 2)
        {
            std::string schedule;
            textscan::ReadLine(file, schedule);
            std::vector<IrrigationEvent> events;
            if (!ParseIrrigationSchedule(schedule, monthLengths, events, &log))
                ThrowIrrigationRuleError(log, i);
            e.rows = static_cast<int>(events.size());
            e.month.assign(events.size() + 1, 0);
            e.day.assign(events.size() + 1, 0);
            e.amount.assign(events.size() + 1, 0.0);
            for (std::size_t k = 0; k < events.size(); ++k)
            {
                e.month[k + 1] = events[k].month;
                e.day[k + 1] = events[k].day;
                e.amount[k + 1] = events[k].amount;
            }
            // the same schedule by each year's own February
            int lengths[13];
            std::copy(monthLengths, monthLengths + 13, lengths);
            lengths[2] = 28;
            ParseIrrigationSchedule(schedule, lengths, e.commonYearEvents, nullptr);
            lengths[2] = 29;
            ParseIrrigationSchedule(schedule, lengths, e.leapYearEvents, nullptr);
        }
    }
    return irrigationSwitch;
}
