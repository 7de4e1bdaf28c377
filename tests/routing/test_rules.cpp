// Rule tables: section reader, day columns, look-ups, weekday and hour window.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "routing/rules.h"
#include "routing_fixture.h"

namespace
{
const char* kExample =
    "[routing_model]\n1 0\n"
    "[abstraction_rule_reservoir_2]\n"
    "3 1 182\n"
    "0       0     0\n"
    "1e6     2.5   1.0\n"
    "5e6     10    4.0\n"
    "TargetCap = 8 -1\n"
    "WeekDays = 12345 1234567\n"
    "start_hour = 6 1\n"
    "stop_hour = 18 24\n"
    "\n"
    "[other]\n";

class RuleTableTest : public torvi_test::RoutingTest
{
protected:
    routing::RuleTable Read(const std::string& text, const std::string& name)
    {
        const std::string path = scratch_.Write("control.txt", text);
        routingtest::File f(std::fopen(path.c_str(), "r"));
        return routing::ReadRuleSection(*log_, f.get(), name);
    }
    int CodeOfRead(const std::string& text, const std::string& name)
    {
        return torvi_test::CodeOf([&] { Read(text, name); });
    }
    // Release of the reservoir variant (window, cap) for q on a date.
    static double Release(const routing::RuleTable& t, double q, const StepDate& date)
    {
        const routing::DayColumn dc = routing::FindDayColumn(t, date.month, date.day);
        if (t.weekDays[dc.J] != -1 && !routing::WindowOpen(t, dc.J, date)) return 0.0;
        bool above = false;
        double r = routing::IndexedLookup(t, dc, q, above);
        if (t.targetCap[dc.J] > 0) r = std::min(r, t.targetCap[dc.J]);
        return r;
    }
};

TEST_F(RuleTableTest, ExampleSectionReadsAndLooksUp)
{
    const routing::RuleTable t = Read(kExample, "[abstraction_rule_reservoir_2]");
    ASSERT_EQ(t.rows, 3);
    ASSERT_EQ(t.columns, 2);
    EXPECT_EQ(t.day[1], 1);
    EXPECT_EQ(t.day[2], 182);
    EXPECT_EQ(t.x[3], 5e6);
    EXPECT_EQ(t.v[2][3], 4.0);
    EXPECT_EQ(t.targetCap[1], 8.0);
    EXPECT_EQ(t.weekDays[1], 12345);
    EXPECT_EQ(t.stopHour[2], 24);
    EXPECT_DOUBLE_EQ(t.s[1][2], 7.5 / 4e6);
    EXPECT_EQ(t.s[1][3], 0.0);
    // Monday 1 January 2001, 12 h: column 1, window open, below the cap 8
    EXPECT_DOUBLE_EQ(Release(t, 3e6, StepDate{12, 1, 1, 2001}), 6.25);
    // Sunday 1 July 2001 (day 182): column 2
    EXPECT_DOUBLE_EQ(Release(t, 3e6, StepDate{12, 1, 7, 2001}), 2.5);
    // q equal to x[1] gives 0; q = 1e6 is the top of the segment below
    EXPECT_DOUBLE_EQ(Release(t, 0.0, StepDate{12, 1, 1, 2001}), 0.0);
    EXPECT_DOUBLE_EQ(Release(t, 1e6, StepDate{12, 1, 1, 2001}), 2.5);
    // Monday after 18 h: the window of column 1 is closed
    EXPECT_DOUBLE_EQ(Release(t, 3e6, StepDate{20, 1, 1, 2001}), 0.0);
    // the cap of column 1 bites near the top
    EXPECT_DOUBLE_EQ(Release(t, 4.9e6, StepDate{12, 1, 1, 2001}), 8.0);
    bool above = false;
    routing::IndexedLookup(t, routing::FindDayColumn(t, 1, 1), 6e6, above);
    EXPECT_TRUE(above);
}

TEST_F(RuleTableTest, DayColumnsInterpolateAndExtrapolate)
{
    const routing::RuleTable t = Read("[r]\n2 10 20\n0 0 0\n10 1 3\n", "[r]");
    auto at = [&](int m, int d)
    {
        bool above = false;
        return routing::IndexedLookup(t, routing::FindDayColumn(t, m, d), 10.0, above);
    };
    EXPECT_DOUBLE_EQ(at(1, 5), 1.0);  // q = x[R] lies in the segment below: V(1) + S(1) * 10
    const routing::DayColumn before = routing::FindDayColumn(t, 1, 5);
    EXPECT_EQ(before.J, 1);
    EXPECT_FALSE(before.two);
    const routing::DayColumn mid = routing::FindDayColumn(t, 1, 15);
    EXPECT_EQ(mid.J, 2);
    EXPECT_DOUBLE_EQ(mid.w, 0.5);
    const routing::DayColumn after = routing::FindDayColumn(t, 1, 30);  // beyond the last breakpoint
    EXPECT_DOUBLE_EQ(after.w, 2.0);
    EXPECT_DOUBLE_EQ(routing::ColumnValue(t, after, 2), 2 * 3 - 1 * 1);
    // February has 28 days: 1 March is day 60
    EXPECT_EQ(routing::RuleDayOfYear(3, 1), 60);
}

TEST_F(RuleTableTest, OneColumnForms)
{
    for (const char* first : {"2\n", "2 150\n"})
    {
        const routing::RuleTable t = Read(std::string("[r]\n") + first + "0 0\n10 5\n", "[r]");
        EXPECT_EQ(t.columns, 1) << first;
        EXPECT_EQ(t.day[1], 1);
        const routing::DayColumn dc = routing::FindDayColumn(t, 12, 31);
        EXPECT_EQ(dc.J, 1);
        EXPECT_FALSE(dc.two);
    }
    // equal breakpoints: weight 1 on the later column
    const routing::RuleTable eq = Read("[r]\n2 100 100\n0 0 0\n10 1 3\n", "[r]");
    const routing::DayColumn dc = routing::FindDayColumn(eq, 12, 1);
    EXPECT_EQ(dc.J, 2);
    EXPECT_DOUBLE_EQ(dc.w, 1.0);
}

TEST_F(RuleTableTest, WeekdayAndHourWindow)
{
    const routing::RuleTable t = Read("[r]\n2\n0 0\n10 5\nWeekDays = 135\nstart_hour = 6\nstop_hour = 18",
                                      "[r]");  // no final line end
    ASSERT_EQ(t.stopHour[1], 18);
    // 1 January 2001 was a Monday
    const struct
    {
        int day, hour;
        bool open;
    } cases[] = {{1, 6, true},
                 {1, 18, true},
                 {1, 19, false},
                 {1, 5, false},
                 {2, 12, false},
                 {3, 12, true},
                 {5, 12, true},
                 {6, 12, false},
                 {7, 12, false},
                 {2, 0, false},  // hour 0 of Tuesday belongs to Monday,
                                 // but 0 < start_hour
                 {4, 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(routing::WindowOpen(t, 1, StepDate{c.hour, c.day, 1, 2001}), c.open) << c.day;
    EXPECT_FALSE(routing::WindowOpen(t, 1, StepDate{12, 1, 0, 2001}));  // initialisation pass
    EXPECT_EQ(routing::RuleWeekday(StepDate{0, 2, 1, 2001}), 1);        // Monday
    EXPECT_EQ(routing::RuleWeekday(StepDate{12, 1, 7, 2001}), 7);       // Sunday
    EXPECT_EQ(routing::RuleWeekday(StepDate{0, 1, 3, 2000}), 2);        // 29 February 2000 was a Tuesday
    EXPECT_EQ(routing::RuleWeekday(StepDate{24, 31, 12, 1999}), 5);     // Friday
    // no hour lists: -1 <= hour <= -1 never holds
    const routing::RuleTable noHours = Read("[r]\n2\n0 0\n10 5\nWeekDays = 1234567\n", "[r]");
    EXPECT_FALSE(routing::WindowOpen(noHours, 1, StepDate{12, 1, 1, 2001}));
}

TEST_F(RuleTableTest, WindowDoesNotDependOnTheTimeZone)
{
    const routing::RuleTable t =
        Read("[r]\n2\n0 0\n10 5\nWeekDays = 1\nstart_hour = 0\nstop_hour = 24\n", "[r]");
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    for (const char* tz : {"UTC", "Pacific/Kiritimati", "America/Adak"})
    {
        setenv("TZ", tz, 1);
        tzset();
        EXPECT_TRUE(routing::WindowOpen(t, 1, StepDate{12, 1, 1, 2001})) << tz;
        EXPECT_FALSE(routing::WindowOpen(t, 1, StepDate{12, 2, 1, 2001})) << tz;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(RuleTableTest, FlowIndexSwapsTheColumns)
{
    const routing::RuleTable t = Read("[r]\n3\n0 0\n1 100\n2 300\nTableIndex = Flow\n", "[r]");
    ASSERT_TRUE(t.flowIndex);
    EXPECT_DOUBLE_EQ(t.s[1][1], 1.0 / 100);
    const routing::DayColumn dc = routing::FindDayColumn(t, 5, 5);
    EXPECT_DOUBLE_EQ(routing::RateLookup(t, dc, 50), 0.5);
    EXPECT_DOUBLE_EQ(routing::RateLookup(t, dc, 200), 1.5);
    EXPECT_DOUBLE_EQ(routing::RateLookup(t, dc, 500), 3.0);  // the top segment extends upward
    EXPECT_DOUBLE_EQ(routing::RateLookup(t, dc, 0), 0.0);
}

TEST_F(RuleTableTest, MissingSectionAndBadLines)
{
    EXPECT_EQ(CodeOfRead(kExample, "[abstraction_rule_reservoir_3]"), 34);
    EXPECT_NE(Screen().find("section [abstraction_rule_reservoir_3] not found in control file"),
              std::string::npos);
    EXPECT_EQ(CodeOfRead("[r]\n0\n", "[r]"), 34);
    EXPECT_EQ(CodeOfRead("[r]\n2 x\n0 0\n1 1\n", "[r]"), 34);
    EXPECT_EQ(CodeOfRead("[r]\n2\n0 0\n1 one\n", "[r]"), 34);
    EXPECT_NE(Screen().find("[r] in the line \"1 one\""), std::string::npos);
    // rows missing at the end repeat the last one read; keyword values not given stay -1
    const routing::RuleTable t = Read("[r]\n3\n0 0\n1 1", "[r]");
    EXPECT_EQ(t.x[3], 1.0);
    EXPECT_EQ(t.v[1][3], 1.0);
    const routing::RuleTable caps = Read("[r]\n2 1 5\n0 0 0\n1 1 2\nTargetCap = 4\n", "[r]");
    EXPECT_EQ(caps.targetCap[1], 4.0);
    EXPECT_EQ(caps.targetCap[2], -1.0);
    // volumes that fall and days beyond the year
    // leave the interpolation undefined
    EXPECT_EQ(CodeOfRead("[r]\n3\n0 0\n2 1\n1 2\n", "[r]"), 34);
    EXPECT_NE(Screen().find("the rule table of section [r] does not ascend in its first column: row 3 lies "
                            "below row 2"),
              std::string::npos)
        << Screen();
    const std::pair<const char*, const char*> days[] = {
        {"[r]\n2 0 100\n0 0 0\n1 1 1\n", "column 1 of the rule table of section [r]: 0 is outside 1 .. 366"},
        {"[r]\n2 1 367\n0 0 0\n1 1 1\n",
         "column 2 of the rule table of section [r]: 367 is outside 1 .. 366"},
    };
    for (const auto& [text, message] : days)
    {
        EXPECT_EQ(CodeOfRead(text, "[r]"), 34) << text;
        EXPECT_NE(Screen().find(std::string("day of year of ") + message), std::string::npos) << Screen();
    }
}

// Numbers of a rule table: a row count beyond the table limit, or a value
// of a row that is not finite, stops with 34 naming the line. Before, a row
// value "nan" was taken as 0 without a word, and a row count of 2147483647
// sized the table before any row was read (the set-up ended with 103).
TEST_F(RuleTableTest, BadNumbersOfTheTable)
{
    const char* const lines[] = {
        "[r]\n2147483647 1\n0 0\n",
        "[r]\n100001\n0 0\n",
        "[r]\n2\n0 0\nnan 1\n",
        "[r]\n2\n0 0\n1 inf\n",
        "[r]\n2 1 100\n0 0 0\n1e999 1 1\n",
    };
    const char* const named[] = {"2147483647 1", "100001", "nan 1", "1 inf", "1e999 1 1"};
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(lines[i]);
        screen_.str("");
        EXPECT_EQ(CodeOfRead(lines[i], "[r]"), 34);
        EXPECT_NE(Screen().find(std::string("error reading the rule table of section [r] in the line \"") +
                                named[i] + "\""),
                  std::string::npos)
            << Screen();
    }
    // the keyword values: one that is no finite number is not given (-1)
    const routing::RuleTable t =
        Read("[r]\n2 1 5\n0 0 0\n1 1 2\nTargetCap = inf 3\nstart_hour = x 4\n", "[r]");
    EXPECT_EQ(t.targetCap[1], -1.0);
    EXPECT_EQ(t.targetCap[2], -1.0);
    EXPECT_EQ(t.startHour[1], -1);
    // an integer keyword value beyond int, or no whole number, is refused
    // naming it (before, 99999999999 was taken as not given and the rule
    // applied at every hour; 7.5 was read as not given)
    for (const auto& [line, message] : std::initializer_list<std::pair<const char*, const char*>>{
             {"start_hour = 99999999999 4",
              "start_hour of column 1 of the rule table of section [r]: 99999999999 "
              "is outside -2147483648 .. 2147483647"},
             {"stop_hour = 6 7.5",
              "stop_hour of column 2 of the rule table of section [r]: 7.5 is the real number "
              "7.5, not an integer"},
             {"WeekDays = 1x",
              "WeekDays of column 1 of the rule table of section [r]: 1x is not an integer"}})
    {
        screen_.str("");
        EXPECT_EQ(CodeOfRead(std::string("[r]\n2 1 5\n0 0 0\n1 1 2\n") + line + "\n", "[r]"), 34) << line;
        EXPECT_NE(Screen().find(message), std::string::npos) << Screen();
    }
    // whole reals are those values
    EXPECT_EQ(Read("[r]\n2 1 5\n0 0 0\n1 1 2\nstart_hour = 6.0 7e0\n", "[r]").startHour[2], 7);
    // a day that is no whole number of the year is named as written, never
    // read as a number it does not say (beyond int it was named by the
    // saturated 2147483647, and "100.5" was read as day 0)
    const std::pair<const char*, const char*> days[] = {
        {"[r]\n2 9223372036854775808 100\n0 0 0\n1 1 1\n", "9223372036854775808 is outside 1 .. 366"},
        {"[r]\n2 1e10 100\n0 0 0\n1 1 1\n", "1e10 is outside 1 .. 366"},
        {"[r]\n2 1 100.5\n0 0 0\n1 1 1\n", "100.5 is the real number 100.5, not an integer"},
    };
    for (const auto& [text, message] : days)
    {
        SCOPED_TRACE(text);
        screen_.str("");
        EXPECT_EQ(CodeOfRead(text, "[r]"), 34);
        EXPECT_NE(Screen().find(std::string("of the rule table of section [r]: ") + message),
                  std::string::npos)
            << Screen();
    }
    // a whole real is that day
    EXPECT_EQ(Read("[r]\n2 1.0 2e2\n0 0 0\n1 1 1\n", "[r]").day[2], 200);
}

}  // namespace
