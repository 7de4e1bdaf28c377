// Rule tables of reservoirs and abstractions.
//
// A rule section "[abstraction_rule_reservoir_<n>]" or
// "[abstraction_rule_abstraction_<n>]" holds a table whose index column x is
// a volume [m3] or a discharge [m3/s] and whose day columns give the release
// or abstraction rate [m3/s] at those values, one column per day-of-year
// breakpoint:
//
//     3 1 182                   rows R, then the breakpoints (day of year)
//     0       0     0           x, then one value per day column
//     1e6     2.5   1.0
//     5e6     10    4.0
//     TargetCap = 8 -1          cap per column [m3/s], -1: none
//     WeekDays = 12345 1234567  weekday digits (1 Monday .. 7 Sunday)
//     start_hour = 6 1          hours of the window, both inclusive
//     stop_hour = 18 24
//     TableIndex = Flow         (optional) x is the rate, the columns the volume
//
// The look-up interpolates linearly between the rows, and between the two
// day columns around the date (beyond the last breakpoint it extrapolates
// from the last two). The calendar counts February with 28 days.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/commonsetup.h"

class DiagnosticsLog;

namespace routing
{

struct RuleTable
{
    int rows = 0;                        // R
    int columns = 0;                     // C
    std::vector<double> x;               // [1..R]
    std::vector<std::vector<double>> v;  // [c][1..R]
    std::vector<std::vector<double>> s;  // slopes [c][1..R], s[c][R] = 0
    std::vector<int> day;                // breakpoints d[1..C]
    std::vector<double> targetCap;       // [1..C], -1: none
    std::vector<std::int64_t> weekDays;  // [1..C], -1: none
    std::vector<int> startHour;          // [1..C], -1: none
    std::vector<int> stopHour;           // [1..C], -1: none
    bool flowIndex = false;              // "TableIndex = Flow"
};

// Day column J of a date with the weight w on J and 1 - w on J - 1 (only
// when `two`).
struct DayColumn
{
    int J = 1;
    double w = 1.0;
    bool two = false;
};

// Reads the section "[name]" of the open control file (rewound first).
// Missing section: code 34 with "FATAL: section <name> not found in control
// file"; a row count below 1 or a token that is not a number on the first
// line or a row line: code 34 naming the section and the line.
RuleTable ReadRuleSection(DiagnosticsLog& log, std::FILE* controlFile, const std::string& sectionName);

// Day of year with February always 28 days.
int RuleDayOfYear(int month, int day);
DayColumn FindDayColumn(const RuleTable& table, int month, int day);
// Interpolated day-column value and slope of row i.
double ColumnValue(const RuleTable& table, const DayColumn& dc, int i);
double ColumnSlope(const RuleTable& table, const DayColumn& dc, int i);

// Rate for q by a volume- or discharge-indexed table (flag 0); `above` is set
// when q lies above x[R] (the caller's rule then applies, the result is 0).
double IndexedLookup(const RuleTable& table, const DayColumn& dc, double q, bool& above);
// Rate for q by a rate-indexed table (flag 1); the top segment extends upward.
double RateLookup(const RuleTable& table, const DayColumn& dc, double q);

// Weekday 1 (Monday) .. 7 (Sunday) of the date at hour - 1 (hour 0 belongs to
// the previous day), by the Gregorian calendar.
int RuleWeekday(const StepDate& date);
// The window of column J: the weekday's digit occurs in the decimal text of
// WeekDays[J] and start_hour[J] <= hour <= stop_hour[J]; closed for month < 1.
bool WindowOpen(const RuleTable& table, int J, const StepDate& date);

}  // namespace routing
