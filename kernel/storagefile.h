// Sections of the storage content file (the state a module keeps for a warm
// start): one text file, one section per module, each opened by its header
// line ("[snow_model]", "[unsatzon_model]", ...) followed by rows of values,
// each row closed by a label in parentheses.
//
// The shared rules:
// - a section is found by its header line exactly (blanks and a carriage
//   return at the end of the line do not count);
// - a value the control file also sets is checked with the relative rule
//   |file - control| <= 1e-5 |file| (a file value 0 matches only 0; SameValue);
// - a labelled row is `count` numbers, then the rest of the line (its label);
// - a section is written through WriteSection: the file opened for
//   appending (or anew), the header line, the module's rows, and closing;
//   while the run's state set is open the section goes to the file's
//   temporary name, and the file is put in place with the other states once
//   all are whole (kernel/stateset.h); a section that does not reach the
//   file whole (failed open, write or close) is reported by its writer with
//   ReportUnsaved, the others are still written, and the run ends with a
//   FATAL once the teardown has tried them all (ThrowIfUnsaved).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kernel/errors.h"
#include "kernel/stateset.h"
#include "kernel/stringformat.h"

namespace storagefile
{
// True when `line` is the header line `header` ("[snow_model]") itself.
bool IsSectionLine(const std::string& line, const std::string& header);

// Moves the file to the line after the first line that is `header`; false
// (file at its end) when there is none.
bool FindSection(std::FILE* file, const std::string& header);

// The relative rule of values that the control file and the storage file
// both hold: |file - control| <= kRelativeTolerance |file|, a file value 0
// matching only 0. A difference of exactly the tolerance (a stored 1 against
// 1.00001) passes, whatever the rounding of the quotient; a value that is
// not a number matches nothing.
constexpr double kRelativeTolerance = 1e-5;
bool SameValue(double fileValue, double controlValue);

// Reads the next number and checks it against controlValue; false when no
// number can be read or it differs. The value read (0 when none) goes into
// fileValue for the caller's message.
bool ReadMatching(std::FILE* file, double controlValue, double& fileValue);

// A section that holds another number of tracers than "[substance_transport]"
// gives this run: "error in storage file content reading number of tracers in
// file <path>, section <section>:\nvalue in actual control is:   <run>\nbut
// value in storage file is: <stored>" and a hint, then `code` is thrown.
// `stored` is the word as read ("no number" when none could be read).
[[noreturn]] void TracerCountMismatch(DiagnosticsLog& log, int code, const std::string& path,
                                      const std::string& section, int runCount, const std::string& stored);

// Where a refused value stands, for the end of a reading error: "\nin storage
// content file " and the path, and ", which ends before this value" when the
// last read of `file` met the end of the file (a truncated file).
std::string WhereInFile(std::FILE* file, const std::string& path);

// Reads the next integer of the file as every integer the model reads: a
// whole number ("12", "12.0"), the word ending at white space or at a
// character that cannot continue a number ("12(label)" reads 12, "(" stays).
// False (value unchanged) when none can be read or the number is no whole
// number within int ("12.5", "12x"): the caller's mismatch message follows.
bool ReadInt(std::FILE* file, int& value);
// Reads `count` numbers into values[1 .. count] (values resized to count + 1)
// and passes over the rest of the line; false when a number is missing.
bool ReadLabelledRow(std::FILE* file, int count, std::vector<double>& values);

// Writes a section -- the one way a module's state reaches the storage
// content file: opens `path` for appending (or anew when !append) -- while
// the run's state set `set` is open, its temporary name (the set's member
// for `path`, put in place with the other states at the run's end) --
// writes the header line, then body(file). False when the file cannot be
// opened, written or closed (nothing is thrown; the caller reports with
// ReportUnsaved, errno holds the system's reason; `opened`, when given,
// tells whether the file was opened). Without a set (module tests, tools)
// the section goes straight to `path`.
bool WriteSection(stateset::StateSet* set, const std::string& path, bool append, const std::string& header,
                  const std::function<void(std::FILE*)>& body, bool* opened = nullptr);

// Writes the writer's message (the items, then the system's reason and, for
// a relative name, the folder) and notes the section in the state set as
// not saved whole (`reason`: the system's error number, 0 none known), so
// that the set is not put in place. The run goes on with the other sections.
template <class... Items>
void ReportUnsaved(stateset::StateSet* set, DiagnosticsLog& log, const std::string& path,
                   const std::string& section, int reason, const Items&... message)
{
    LogMessage(log, message..., FileAccessReason(path, reason, stateset::WhyNotOpened(set, path, reason)));
    if (set) set->RecordUnsaved(stateset::UnsavedSection{path, section, reason});
}

// Ends the run with code kUnsavedStateCode and a FATAL message naming each
// section of `set` that was not saved, followed by `closing`, when there is
// one; clears the record either way. Called by the teardown after the last
// section was written.
constexpr int kUnsavedStateCode = 18;
void ThrowIfUnsaved(stateset::StateSet& set, DiagnosticsLog& log, const std::string& closing = std::string());
}  // namespace storagefile
