#include "routing/rules.h"

#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"

namespace routing
{

namespace
{
constexpr int kMonthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Rows a rule table may declare (its first number).
constexpr int kMostRuleRows = 100000;
// The day columns of a rule table are days of the year.
constexpr ValueRange kDayOfYear{1.0, 366.0};

// All lines of the file from its start, each with its line end when it had one.
std::vector<std::string> ReadLines(std::FILE* file)
{
    std::vector<std::string> lines;
    std::rewind(file);
    std::string line;
    int ch;
    while ((ch = std::fgetc(file)) != EOF)
    {
        line.push_back(static_cast<char>(ch));
        if (ch == '\n')
        {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string FirstWord(const std::string& line)
{
    std::size_t pos = 0;
    std::string word;
    textscan::ScanWord(line, pos, word);
    return word;
}

// Scans numbers one after the other: each is read at the scanner's place
// (blanks before it passed over), and the scanner moves past it. A number
// beyond int or one that is not finite is not read.
class TokenScanner
{
public:
    explicit TokenScanner(const std::string& text) : text_(text) {}
    bool Next(double& value) { return textscan::ScanFinite(text_, pos_, value); }
    bool Next(int& value) { return textscan::ScanIntInRange(text_, pos_, value); }
    // An integer held to `range`: one that is no whole number or lies outside
    // is refused naming `description` and the word (code 34).
    void Next(DiagnosticsLog& log, int& value, const std::string& description, const ValueRange& range)
    {
        ScanWholeInteger(&log, 34, std::string(), text_, pos_, value, description, false, &range);
    }

private:
    std::string text_;
    std::size_t pos_ = 0;
};

int CountTokens(const std::string& line)
{
    std::size_t pos = 0;
    std::string word;
    int n = 0;
    while (textscan::ScanWord(line, pos, word)) ++n;
    return n;
}

// True when every blank-separated token of the line is a number (finite or not).
bool AllNumbers(const std::string& line)
{
    std::size_t pos = 0;
    std::string word;
    double value = 0.0;
    while (textscan::ScanWord(line, pos, word))
        if (textscan::FiniteWordValue(word, value) == textscan::NumberWord::NotANumber) return false;
    return true;
}

std::string Trimmed(const std::string& line)
{
    std::string t = line;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t;
}

template <class T>
void ReadKeywordValues(const std::string& line, std::vector<T>& into, int count)
{
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    TokenScanner scan(line.substr(eq + 1));
    for (int c = 1; c <= count; ++c)
    {
        T value{};
        if (!scan.Next(value)) break;  // values not given keep -1
        into[c] = value;
    }
}
// The integers after the '=' of a keyword line ("WeekDays", "start_hour"),
// one per column, as every integer word is read ("12.0" is 12): values not
// given keep -1; a word that begins with a number but is no whole number
// within int ("7.5", "2x", "99999999999") stops with 34 naming the keyword,
// the column and the word.
template <class T>
void ReadKeywordIntegers(DiagnosticsLog& log, const std::string& name, const char* key,
                         const std::string& line, std::vector<T>& into, int count)
{
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string values = line.substr(eq + 1);
    std::size_t pos = 0;
    for (int c = 1; c <= count; ++c)
    {
        int value = 0;
        if (!ScanWholeInteger(&log, 34, std::string(), values, pos, value,
                              std::string(key) + " of column " + std::to_string(c) +
                                  " of the rule table of section " + name,
                              true))
            break;
        into[c] = value;
    }
}
}  // namespace

RuleTable ReadRuleSection(DiagnosticsLog& log, std::FILE* file, const std::string& name)
{
    const std::vector<std::string> lines = ReadLines(file);
    std::size_t at = 0;
    while (at < lines.size() && FirstWord(lines[at]) != name) ++at;
    if (at == lines.size()) ThrowFatal(log, 34, "section ", name, " not found in control file");
    ++at;
    auto bad = [&](const std::string& line)
    {
        ThrowFatal(log, 34, "error reading the rule table of section ", name, " in the line \"",
                   Trimmed(line), "\"");
    };

    RuleTable t;
    const std::string first = at < lines.size() ? lines[at++] : std::string();
    if (!AllNumbers(first)) bad(first);
    TokenScanner firstScan(first);
    // the rows size the table before they are read
    if (!firstScan.Next(t.rows) || t.rows < 1 || t.rows > kMostRuleRows) bad(first);
    const int tokens = CountTokens(first);
    t.columns = tokens <= 2 ? 1 : tokens - 1;
    t.day.assign(t.columns + 1, 0);
    if (tokens <= 2)
        t.day[1] = 1;
    else
        for (int c = 1; c <= t.columns; ++c)
            firstScan.Next(
                log, t.day[c],
                "day of year of column " + std::to_string(c) + " of the rule table of section " + name,
                kDayOfYear);

    const int R = t.rows, C = t.columns;
    t.x.assign(R + 1, 0.0);
    t.v.assign(C + 1, std::vector<double>(R + 1, 0.0));
    t.s.assign(C + 1, std::vector<double>(R + 1, 0.0));
    t.targetCap.assign(C + 1, -1.0);
    t.weekDays.assign(C + 1, -1);
    t.startHour.assign(C + 1, -1);
    t.stopHour.assign(C + 1, -1);

    std::string row = first;
    for (int i = 1; i <= R; ++i)
    {
        if (at < lines.size()) row = lines[at++];  // missing rows at the end repeat the last line read
        if (!AllNumbers(row) || CountTokens(row) < C + 1) bad(row);
        // a value that is not a finite number is a damaged row
        TokenScanner scan(row);
        if (!scan.Next(t.x[i])) bad(row);
        for (int c = 1; c <= C; ++c)
            if (!scan.Next(t.v[c][i])) bad(row);
    }

    for (; at < lines.size(); ++at)
    {
        const std::string& line = lines[at];
        if (line.find('[') != std::string::npos || line == "\n" || line.empty()) break;
        if (line.find("TargetCap") != std::string::npos)
            ReadKeywordValues(line, t.targetCap, C);
        else if (line.find("WeekDays") != std::string::npos)
            ReadKeywordIntegers(log, name, "WeekDays", line, t.weekDays, C);
        else if (line.find("start_hour") != std::string::npos)
            ReadKeywordIntegers(log, name, "start_hour", line, t.startHour, C);
        else if (line.find("stop_hour") != std::string::npos)
            ReadKeywordIntegers(log, name, "stop_hour", line, t.stopHour, C);
        else if (line.find("TableIndex") != std::string::npos)
        {
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos && line.find("Flow", eq + 1) != std::string::npos) t.flowIndex = true;
        }
    }

    // The interpolation needs a table indexed by ascending volumes (or flows;
    // equal rows, as the repeated missing rows, give a slope of 0) and day
    // columns within a year.
    auto refuse = [&](const std::string& what)
    { ThrowFatal(log, 34, "the rule table of section ", name, " ", what); };
    for (int i = 2; i <= R; ++i)
        if (t.x[i] < t.x[i - 1])
            refuse("does not ascend in its first column: row " + std::to_string(i) + " lies below row " +
                   std::to_string(i - 1));

    for (int c = 1; c <= C; ++c)
    {
        for (int j = 1; j <= R - 1; ++j)
        {
            const double dx = t.x[j + 1] - t.x[j], dv = t.v[c][j + 1] - t.v[c][j];
            if (!t.flowIndex)
                t.s[c][j] = dx != 0.0 ? dv / dx : 0.0;
            else
                t.s[c][j] = dv != 0.0 ? dx / dv : 0.0;
        }
        t.s[c][R] = 0.0;
    }
    return t;
}

int RuleDayOfYear(int month, int day)
{
    int doy = day;
    for (int m = 1; m < month && m <= 12; ++m) doy += kMonthDays[m];
    return doy;
}

DayColumn FindDayColumn(const RuleTable& t, int month, int day)
{
    DayColumn dc;
    const int doy = RuleDayOfYear(month, day);
    if (t.columns <= 1 || doy <= t.day[1]) return dc;
    int J = t.columns;
    for (int j = 2; j <= t.columns; ++j)
        if (t.day[j] >= doy)
        {
            J = j;
            break;
        }
    dc.J = J;
    dc.two = true;
    const int span = t.day[J] - t.day[J - 1];
    // equal breakpoints: the later column alone
    dc.w = span != 0 ? static_cast<double>(doy - t.day[J - 1]) / span : 1.0;
    return dc;
}

double ColumnValue(const RuleTable& t, const DayColumn& dc, int i)
{
    if (!dc.two) return t.v[dc.J][i];
    return dc.w * t.v[dc.J][i] + (1.0 - dc.w) * t.v[dc.J - 1][i];
}

double ColumnSlope(const RuleTable& t, const DayColumn& dc, int i)
{
    if (!dc.two) return t.s[dc.J][i];
    return dc.w * t.s[dc.J][i] + (1.0 - dc.w) * t.s[dc.J - 1][i];
}

double IndexedLookup(const RuleTable& t, const DayColumn& dc, double q, bool& above)
{
    above = q > t.x[t.rows];
    if (above) return 0.0;
    for (int i = t.rows - 1; i >= 1; --i)
        if (q > t.x[i]) return ColumnValue(t, dc, i) + ColumnSlope(t, dc, i) * (q - t.x[i]);
    return 0.0;
}

double RateLookup(const RuleTable& t, const DayColumn& dc, double q)
{
    for (int i = t.rows - 1; i >= 1; --i)
    {
        const double vi = ColumnValue(t, dc, i);
        if (q > vi) return t.x[i] + ColumnSlope(t, dc, i) * (q - vi);
    }
    return 0.0;
}

int RuleWeekday(const StepDate& date)
{
    const int year = date.year, month = date.month, day = date.day, hour = date.hour;
    // days since 1970-01-01 of the civil date (proleptic Gregorian)
    const int y = month <= 2 ? year - 1 : year;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long days = static_cast<long>(era) * 146097 + doe - 719468;
    // the hour before the stamp: hour 0 falls on the previous day
    const int h = hour - 1;
    days += h >= 0 ? h / 24 : -((-h + 23) / 24);
    const long wd = ((days % 7) + 7 + 3) % 7;  // 0 Monday (1970-01-01 was a Thursday)
    return static_cast<int>(wd) + 1;
}

bool WindowOpen(const RuleTable& t, int J, const StepDate& date)
{
    if (date.month < 1) return false;
    const std::string digits = std::to_string(t.weekDays[J]);
    const char weekday = static_cast<char>('0' + RuleWeekday(date));
    if (digits.find(weekday) == std::string::npos) return false;
    return t.startHour[J] <= date.hour && date.hour <= t.stopHour[J];
}

}  // namespace routing
