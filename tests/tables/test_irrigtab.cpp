// Irrigation table: the switch, the four methods, the schedule texts with
// their events and amounts, and the errors of unreadable entries and rules.
#include <string>
#include <vector>

#include "tables/irrigtab.h"
#include "tables_test_util.h"

namespace
{
using tablestest::TableTest;

// Month lengths of a year without 29 February.
const int kMonths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

struct Event
{
    int month;
    int day;
    double amount;
};

std::vector<IrrigationEvent> Schedule(const std::string& text, bool* ok = nullptr)
{
    std::vector<IrrigationEvent> events;
    const bool good = ParseIrrigationSchedule(text, kMonths, events, nullptr);
    if (ok) *ok = good;
    return events;
}

void ExpectEvents(const std::vector<IrrigationEvent>& got, const std::vector<Event>& want,
                  const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i)
    {
        EXPECT_EQ(got[i].month, want[i].month) << what << ", event " << i + 1;
        EXPECT_EQ(got[i].day, want[i].day) << what << ", event " << i + 1;
        EXPECT_DOUBLE_EQ(got[i].amount, want[i].amount) << what << ", event " << i + 1;
    }
}

class IrrigationTableTest : public TableTest
{
protected:
    int Read(const std::string& content, std::vector<irrigation_entry>& table, int* sw = nullptr)
    {
        modelobject& reader = Reader(content);
        return ErrorCode(
            [&]
            {
                const int s = ReadIrrigationSections(reader, kMonths, table);
                if (sw) *sw = s;
            });
    }
};
}  // namespace

TEST(IrrigationSchedule, EventsAndAmountsOfBothForms)
{
    struct Case
    {
        const char* text;
        std::vector<Event> events;
    } cases[] = {
        // April has 30 days: May 16 lies after the end
        {"starting from 4 25 with 10 mm to 5 10 with 20 mm every 7 day",
         {{4, 25, 10}, {5, 2, 15}, {5, 9, 20}}},
        {"starting from 4 1 with 6 mm to 4 20 with 12 mm every 7 day", {{4, 1, 6}, {4, 8, 9}, {4, 15, 12}}},
        {"starting from 1 25 with 5 mm 3 times every 10 days", {{1, 25, 5}, {2, 4, 5}, {2, 14, 5}}},
        // dates put right: day 31 of April, day 0, month 14
        {"starting from 4 31 with 5 mm 1 times every 10 days", {{4, 30, 5}}},
        {"starting from 6 0 with 5 mm 1 times every 10 days", {{6, 1, 5}}},
        {"starting from 14 3 with 5 mm 1 times every 10 days", {{12, 3, 5}}},
        // a second scheme continues the numbering of the first
        {"starting from 4 1 with 10 mm to 4 15 with 30 mm every 7 day; "
         "starting from 6 1 with 5 mm to 6 10 with 5 mm every 5 day",
         {{4, 1, 10}, {4, 8, 20}, {4, 15, 30}, {6, 1, 5}, {6, 6, 5}}},
        // over the turn of the year
        {"starting from 12 20 with 4 mm to 1 10 with 4 mm every 10 day",
         {{12, 20, 4}, {12, 30, 4}, {1, 9, 4}}},
        // a step of more than 28 days moves across as many months as it needs
        {"starting from 1 31 with 5 mm 2 times every 60 days", {{1, 31, 5}, {4, 1, 5}}},
        {"starting from 1.0 31 with 5 mm 2e0 times every 60.0 days", {{1, 31, 5}, {4, 1, 5}}},
        {"starting from 1 31 with 5 mm to 6 30 with 5 mm every 45 days",
         {{1, 31, 5}, {3, 17, 5}, {5, 1, 5}, {6, 15, 5}}},
    };
    for (const Case& c : cases)
    {
        bool ok = false;
        const std::vector<IrrigationEvent> events = Schedule(c.text, &ok);
        EXPECT_TRUE(ok) << c.text;
        ExpectEvents(events, c.events, c.text);
    }
}

TEST(IrrigationSchedule, WrongRules)
{
    const char* wrong[] = {
        "every day a little",                                     // no "starting from"
        "starting from 4 25 with 10 mm every 7 day",              // neither "to" nor "times"
        "starting from 4 with 10 mm to 5 10 with 20 mm every 7",  // one number after "starting from"
        "starting from 4 25 to 5 10 every 7 day",                 // no amount
        "starting from 4 25 with 10 mm to 5 10 with 20 mm",       // no "every"
        "starting from 4 25 with 10 mm to",                       // the text ends after "to"
        "starting from 4 25 with 10 mm 3 times every 0 days",     // a step of 0 days would never end
        "starting from",                                          // nothing after the keyword
        // days and counts are whole numbers: "7.5" was 7 days, "4x" April
        "starting from 4 25 with 10 mm to 5 10 with 20 mm every 7.5 day",
        "starting from 4x 25 with 10 mm 3 times every 7 days",
    };
    for (const char* text : wrong)
    {
        bool ok = true;
        Schedule(text, &ok);
        EXPECT_FALSE(ok) << text;
    }
}

TEST_F(IrrigationTableTest, SwitchOffReadsNoTable)
{
    std::vector<irrigation_entry> t(3);
    int sw = -1;
    // the table section may be missing altogether
    EXPECT_EQ(Read("[irrigation]\n0\n", t, &sw), 0);
    EXPECT_EQ(sw, 0);
    EXPECT_TRUE(t.empty());
    // the switch section itself is required
    EXPECT_EQ(Read("[irrigation_table]\n0\n", t), 17);
}

TEST_F(IrrigationTableTest, ReadsTheFourMethods)
{
    std::vector<irrigation_entry> t;
    int sw = 0;
    ASSERT_EQ(Read("[irrigation]\n1\n[irrigation_table]\n4 types\n"
                   "11 maize 1 2 30 5 2\n 5 1 20\n 6 15 25.5\n"
                   "12 vegetables 2 1 30 5 starting from 4 25 with 10 mm to 5 10 with 20 mm every 7 day\n"
                   "13 potatoes 3 1 40 10\n"
                   "14 orchard 4 3 0.6\n",
                   t, &sw),
              0)
        << Screen();
    EXPECT_EQ(sw, 1);
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].code, 4);

    EXPECT_EQ(t[1].code, 11);
    EXPECT_EQ(t[1].name, "maize");
    EXPECT_EQ(t[1].method, 1);
    EXPECT_EQ(t[1].origin, 2);
    EXPECT_DOUBLE_EQ(t[1].psi_dry, 30);
    EXPECT_DOUBLE_EQ(t[1].psi_wet, 5);
    ASSERT_EQ(t[1].rows, 2);
    EXPECT_EQ(t[1].month[2], 6);
    EXPECT_EQ(t[1].day[2], 15);
    EXPECT_DOUBLE_EQ(t[1].amount[2], 25.5);

    ASSERT_EQ(t[2].rows, 3);
    EXPECT_EQ(t[2].month[2], 5);
    EXPECT_EQ(t[2].day[2], 2);
    EXPECT_DOUBLE_EQ(t[2].amount[3], 20);

    EXPECT_EQ(t[3].method, 3);
    EXPECT_DOUBLE_EQ(t[3].psi_dry, 40);
    EXPECT_EQ(t[3].rows, 0);
    EXPECT_TRUE(t[3].month.empty());

    // demand by ETR/ETP: the suctions are fixed
    EXPECT_DOUBLE_EQ(t[4].min_ETR_ETP, 0.6);
    EXPECT_DOUBLE_EQ(t[4].psi_dry, 20);
    EXPECT_DOUBLE_EQ(t[4].psi_wet, 3.45);
    EXPECT_EQ(t[4].rows, 0);
}

TEST_F(IrrigationTableTest, UnreadableEntriesNameTheirPosition)
{
    struct Case
    {
        const char* entries;
        const char* message;
    } cases[] = {
        {"21 a 1 1 30 5 1\n5 1 20\n22 b",
         "for irrigation code 2: code, name, method, or origin could not be read correctly\n"},
        {"21 a 4 1 much\n", "for irrigation code 1: min(ETR/ETP) could not be read correctly\n"},
        {"21 a 3 1 30\n", "for irrigation code 1: psi_dry or psi_wet could not be read correctly\n"},
        {"21 a 1 1 30 5 1\n5 1", "for irrigation code 1 month[1] or day[1] or amount[1] could not be read\n"},
        // integer words in the one message shape, naming the value and the word
        // (before: "code, name, method, or origin could not be read correctly",
        // "tabcnt could not be read correctly", "month[2] or day[2] ... could not be read")
        {"21 a 1 1 30 5 1\n5 1 20\n22 b x 1 1 1\n",
         "method of irrigation type 2 in [irrigation_table]: x is not an integer"},
        {"21.5 a 3 1 30 5\n",
         "code of irrigation type 1 in [irrigation_table]: 21.5 is the real number 21.5, not an integer"},
        {"21 a 3 1e10 30 5\n",
         "origin of the water of irrigation type 1 in [irrigation_table]: 1e10 is outside -2147483648 .. "
         "2147483647"},
        {"21 a 1 1 30 5 x\n", "tabcnt of irrigation type 1 in [irrigation_table]: x is not an integer"},
        {"21 a 1 1 30 5 2\n5 1 20\n6 x 3\n",
         "day[2] of irrigation type 1 in [irrigation_table]: x is not an integer"},
        {"21 a 1 1 30 5 2\n5 1 20\n6x 1 3\n",
         "month[2] of irrigation type 1 in [irrigation_table]: 6x is not an integer: the number 6 runs on "
         "into \"x\""},
        {"21 a 2 1 30 5 every day\n",
         "irrigation description for irrigation type 1 is wrong there are 4 possible"},
    };
    for (const Case& c : cases)
    {
        std::vector<irrigation_entry> t;
        EXPECT_EQ(Read(std::string("[irrigation]\n1\n[irrigation_table]\n2\n") + c.entries, t), 29)
            << c.entries;
        EXPECT_NE(Screen().find(c.message), std::string::npos) << c.message;
    }
}

TEST_F(IrrigationTableTest, SchemeWithoutToOrTimesAfterItsAmountIsReportedBeforeTheRuleText)
{
    // "to" stands only before the first amount: after it neither keyword follows
    std::vector<irrigation_entry> t;
    const int before = FatalCount();
    EXPECT_EQ(Read("[irrigation]\n1\n[irrigation_table]\n1\n"
                   "21 a 2 1 30 5 starting from 4 25 to with 10 mm every 7 day\n",
                   t),
              29);
    EXPECT_EQ(FatalCount() - before, 2);
    const std::size_t keywords = Screen().find("none of the keywords \"to\" or \"times\" could be found!\n");
    ASSERT_NE(keywords, std::string::npos) << Screen();
    EXPECT_NE(Screen().find("irrigation description for irrigation type 1 is wrong ", keywords),
              std::string::npos);
}

// A schedule stepping across the end of February falls on other dates in a
// leap year; the entry keeps both, and each year takes its own February
// whatever the end year of the run.
TEST_F(IrrigationTableTest, ScheduleAcrossFebruaryFollowsEachYearsOwnFebruary)
{
    std::vector<irrigation_entry> t;
    ASSERT_EQ(Read("[irrigation]\n1\n[irrigation_table]\n1\n"
                   "12 vegetables 2 1 30 5 starting from 2 20 with 10 mm to 3 10 with 10 mm every 5 day\n",
                   t),
              0)
        << Screen();
    ASSERT_EQ(t.size(), 2u);
    const irrigation_entry& e = t[1];
    ExpectEvents(e.commonYearEvents, {{2, 20, 10}, {2, 25, 10}, {3, 2, 10}, {3, 7, 10}}, "365 days");
    ExpectEvents(e.leapYearEvents, {{2, 20, 10}, {2, 25, 10}, {3, 1, 10}, {3, 6, 10}}, "leap year");
    for (const auto& [year, leap] :
         {std::pair<int, bool>{2020, true}, {2021, false}, {2000, true}, {1900, false}})
        EXPECT_EQ(&e.ScheduleOfYear(year), leap ? &e.leapYearEvents : &e.commonYearEvents) << year;
    // the run's month table (February of 28 days here) still gives the event arrays
    ASSERT_EQ(e.rows, 4);
    EXPECT_EQ(e.month[3], 3);
    EXPECT_EQ(e.day[3], 2);
}
