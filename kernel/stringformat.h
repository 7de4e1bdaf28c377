// Text formatted the printf way into a std::string of the length it needs:
// output file names with date stamps, control-file error texts and keys
// built from numbers, without fixed buffers.
#pragma once

#include <string>

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when `text` begins with `prefix` (a command-line option's name).
bool StartsWith(const char* text, const char* prefix);

// Why a file could not be opened, read or written, for a message that names
// it: " (" the system's reason for the error number `error` (none when 0),
// for a missing file whose folder does not exist "; the folder " and the
// folder " does not exist", and for a relative name "; relative names are taken from the folder " and
// the folder the program runs in, then "; " and `more` when it is not
// empty, ")".
std::string FileAccessReason(const std::string& path, int error, const std::string& more = std::string());

// A number as text that reads back as the same double: the "%g" form (six
// significant digits) where that is exact, as for -9999, 0.25 or 100000,
// otherwise the shortest form that is ("264.00264", "1.0000000000000002").
// For messages that show why a value was refused, where six digits may print
// a value and its bound alike. ExactChars writes it into [p, end) (26
// characters are always enough) and returns the end of the text.
std::string ExactText(double value);
char* ExactChars(char* p, char* end, double value);
