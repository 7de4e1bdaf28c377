// Irrigation table of torvi-richards: the switch of "[irrigation]" and the
// irrigation types of "[irrigation_table]". The grid "irrigation_codes"
// gives every cell an irrigation type; each type says where its water comes
// from and when and how much it irrigates:
//   method 1  a table of dates (month, day) and amounts;
//   method 2  a schedule text of one or more schemes, each of the form
//             "starting from MM DD with XX mm to MM DD with YY mm every ZZ day"
//             (amounts linear from XX to YY) or
//             "starting from MM DD with XX mm AA times every ZZ days";
//   method 3  control by demand through the suctions psi_dry and psi_wet;
//   method 4  control by demand through a minimum ratio of real to potential
//             evapotranspiration.
//
// Layout of the table: records 0 .. N; record 0 holds N in its code field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/diaglog.h"

class modelobject;

// One irrigation event of a schedule.
struct IrrigationEvent
{
    int month = 0;
    int day = 0;
    double amount = 0.0;
};

struct irrigation_entry
{
    int code = 0;              // irrigation type code; record 0: N
    std::string name;          // at most 49 characters
    int method = 0;            // 1 table, 2 schedule, 3 demand by suction, 4 demand by ETR/ETP
    int origin = 0;            // source of the irrigation water, as the irrigation module reads it
    double psi_dry = 0.0;      // suction at which irrigation starts
    double psi_wet = 0.0;      // suction at which it stops
    double min_ETR_ETP = 0.0;  // minimum ratio of real to potential evapotranspiration (method 4)
    int rows = 0;              // irrigation events of methods 1 and 2
    // events 1 .. rows (element 0 holds none); empty for methods 3 and 4
    std::vector<std::int64_t> month;
    std::vector<std::int64_t> day;
    std::vector<double> amount;  // mm per event day

    // Frees the name and the event arrays.
    void Release();

    // Method 2: the schedule's events in a year of 365 days and in a leap
    // year (a scheme stepping across the end of February falls on other
    // dates in a leap year); the arrays above hold those of the run's month
    // table (February of the end year).
    std::vector<IrrigationEvent> commonYearEvents;
    std::vector<IrrigationEvent> leapYearEvents;
    // The schedule's events in the given (Gregorian) year.
    const std::vector<IrrigationEvent>& ScheduleOfYear(std::int64_t year) const;
};

// Parses the schedule text of a method-2 entry into events (appended, in one
// sequence over all schemes of the text). monthLengths[1..12] are the month
// lengths of the run. Returns false for a wrong rule; the one case with a
// message of its own (neither "to" nor "times" after the first amount) writes
// it to the log when one is given.
bool ParseIrrigationSchedule(const std::string& text, const int monthLengths[13],
                             std::vector<IrrigationEvent>& events, DiagnosticsLog* log);

// Writes the message of a wrong irrigation rule of the entry at `position`
// (1 .. N) and throws ModelError{29}.
[[noreturn]] void ThrowIrrigationRuleError(DiagnosticsLog& log, int position);

// Reads the switch of "[irrigation]" and, when it is not 0, the types of
// "[irrigation_table]" from the reader's open control file into `table`
// (N + 1 records). Returns the switch. A missing section: 17; entries that
// cannot be read and wrong schedules: 29.
int ReadIrrigationSections(modelobject& reader, const int monthLengths[13],
                           std::vector<irrigation_entry>& table);
