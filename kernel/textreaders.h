// Small readers for control-file text: words, numbers and lines from a
// stream or from a line already read. Values are read the way "%d", "%lf"
// and "%s" read them, but into std::string without length limits.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace textscan
{
bool IsBlank(char c);
// Position of the first non-blank character at or after pos.
std::size_t SkipBlanks(const std::string& text, std::size_t pos);

// Word, integer and number from pos on (leading blanks skipped); pos moves
// past what was read. False (pos unchanged) when nothing could be read.
bool ScanWord(const std::string& text, std::size_t& pos, std::string& word);
bool ScanInt(const std::string& text, std::size_t& pos, int& value);
bool ScanLong(const std::string& text, std::size_t& pos, long& value);
bool ScanDouble(const std::string& text, std::size_t& pos, double& value);

// ---- key = value texts ------------------------------------------------------
// The one scanner of the key = value formats of the control file and the
// parameter tables, with the matching rules these formats need.
enum class KeyRule
{
    // The key text anywhere (also inside a longer word), its first
    // occurrence; the value follows the first '=' behind it. Grid-table
    // settings, the tracer table, land-use and multi-layer blocks.
    Anywhere,
    // The line holds the key somewhere; the value follows the first '=' of
    // the whole line. Key lines of "[output_interval]".
    KeyedLine,
    // The key as a whole word (no letter, digit or '_' just before it), with
    // only blanks between it and its '='; first or last such occurrence.
    // Scalar and list values of the soil table.
    WholeKeyFirst,
    WholeKeyLast,
};

struct KeyMatch
{
    enum Result
    {
        Absent,    // the key does not occur (as the rule wants it)
        NoEquals,  // the key occurs, but no '=' follows it
        Found      // valueStart stands after the '='
    };
    Result result = Absent;
    std::size_t valueStart = std::string::npos;
    bool IsFound() const { return result == Found; }
};

KeyMatch FindKey(const std::string& text, const std::string& key, KeyRule rule);

// Position after the first '=' that follows `key` in text (KeyRule::Anywhere);
// npos when the key is absent or has no '=' behind it.
std::size_t ValueAfterKey(const std::string& text, const std::string& key);

// The value of a key up to the next ';' (or the end of the text), for the
// table formats whose values end with ';'. False when the key is not found.
bool KeyValueToSemicolon(const std::string& text, const std::string& key, KeyRule rule, std::string& value);

// From `pos` on: the text between the first '=' after the next occurrence of
// `key` (KeyRule::Anywhere) and the ';' that follows it, for the block
// formats whose values end with ';' ("key = value;"). pos moves past the
// ';'. False (pos unchanged) when the key, its '=' or the ';' is missing.
bool NextKeyValueToSemicolon(const std::string& text, std::size_t& pos, const std::string& key,
                             std::string& value);

// Skips white space (line ends included) and reads one word of at most
// maxLength characters (the rest of a longer word is passed over); false at
// the end of the stream.
bool ReadWord(std::FILE* file, std::string& word, std::size_t maxLength = std::string::npos);
// The next word of the stream as a number: the whole word must be a decimal
// integer within int (ReadIntWord) or a finite number (ReadFiniteWord).
// `word` receives what was read, for the message of the caller.
enum class NumberWord
{
    Read,        // the value is stored
    Missing,     // the stream ended
    NotANumber,  // the word is no number, or has more after it ("1.5" as integer, "2x")
    OutOfRange,  // beyond int, or NaN or infinite
};
NumberWord ReadIntWord(std::FILE* file, int& value, std::string& word);
NumberWord ReadFiniteWord(std::FILE* file, double& value, std::string& word);
// The same rules for a word already read.
NumberWord IntWordValue(const std::string& word, int& value);
NumberWord FiniteWordValue(const std::string& word, double& value);

// The number written at pos of a text (leading blanks skipped; whatever
// follows the number is left for the caller, as in "11&12" or "4.79=1.0"),
// with its range checked: Read stores the value and moves pos past the
// number; OutOfRange (beyond int, or NaN or infinite) moves pos past it too;
// Missing (only blanks left) and NotANumber leave pos unchanged. `written`
// receives the number's text for the caller's message.
NumberWord ScanCheckedInt(const std::string& text, std::size_t& pos, int& value, std::string& written);
NumberWord ScanCheckedFinite(const std::string& text, std::size_t& pos, double& value, std::string& written);
// The same where a number out of range counts as none: true (pos past the
// number) only for a value that is read.
bool ScanIntInRange(const std::string& text, std::size_t& pos, int& value);
bool ScanFinite(const std::string& text, std::size_t& pos, double& value);
// Reads up to and including the next line feed; the text goes into `line`
// without the line feed. False when the stream was already at its end.
bool ReadLine(std::FILE* file, std::string& line);
// Passes over the rest of the current line, its line feed included.
void SkipRestOfLine(std::FILE* file);
}  // namespace textscan
