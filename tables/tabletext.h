// Text readers shared by the parameter tables ("[landuse_table]",
// "[soil_table]", "[multilayer_landuse]"): entry lines with their line ends,
// blocks up to their closing "}", the code and name at the head of a block,
// key values and whole-token numbers; the range a table value is held to.
#pragma once

#include <cstddef>
#include <cstdio>
#include <iosfwd>
#include <string>

#include "kernel/valuerange.h"  // ValueRange, the range a table value is held to

class DiagnosticsLog;

namespace tabletext
{
// Reads one line, its line end included, of at most maxLength characters (a
// longer line comes as several); false at the end of the file with nothing
// read, and without a file.
bool ReadTableLine(std::FILE* file, std::string& line, std::size_t maxLength = std::string::npos);
// Appends lines (each read as by ReadTableLine) to text until it contains
// "}" (text already holding "}" reads nothing); false when the file ends
// first, text then holding all that was read, and false when a line that
// starts with "[" (the next section) or holds a "{" (the next block) comes
// first: that line is not appended and goes to *stopLine (empty at the end
// of the file).
bool CompleteTableBlock(std::FILE* file, std::string& text, std::size_t maxLineLength = std::string::npos,
                        std::string* stopLine = nullptr);
// The tail of the message for a block that CompleteTableBlock found open:
// the end of the file, or the line where the next section or block begins,
// naming the open block by its first line.
std::string OpenBlockMessage(const std::string& block, const std::string& stopLine);
// Code and name (one word, cut to 199 characters) at the head of a block of
// the table `section` ("[landuse_table]"). Each is set only when it was read:
// a block whose name is missing still hands over its code. False when either
// is missing or the head does not begin with a number. The code is read as
// every integer of the control file: a whole real is that integer ("1.0");
// a number with a fraction or running on into letters ("1.5", "1x", "0x1")
// or beyond int stops the set-up with `errorCode`, naming the entry and the
// word (ScanWholeInteger).
bool ReadBlockHead(DiagnosticsLog& log, int errorCode, const char* section, const std::string& text,
                   int& code, std::string& name);
// Value of a key: the first occurrence of the key (plain substring), then
// the text between the next "=" and the next ";" (or the end of the text).
// False when the key is absent or no "=" follows it.
bool FirstKeyValue(const std::string& text, const std::string& key, std::string& value);
// A whole token as a number (nothing may follow it); false leaves value
// unchanged.
bool WholeDouble(const std::string& token, double& value);
// A whole token as an integer, read as every integer of the control file: a
// whole real is that integer ("130.0" is 130). False (value unchanged) when
// the token does not begin with a number or has more after the number; a
// number with a fraction or running on into letters ("130.5", "130x") or
// beyond int stops the set-up with `errorCode`, naming `description` and the
// token (ScanWholeInteger).
bool WholeInteger(DiagnosticsLog& log, int errorCode, const std::string& description,
                  const std::string& token, int& value);
// The next word of an entry in one line as such an integer: false when there
// is none, or when it is no integer; a number refused is named first (its
// FATAL message written, nothing thrown), and the caller's message of the
// whole entry follows.
bool NextWholeInteger(std::istream& in, DiagnosticsLog& log, int errorCode, const std::string& description,
                      int& value);
}  // namespace tabletext
