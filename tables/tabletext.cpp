/*
 * Turns raw table text into checked values in two stages. ReadTableLine takes characters from the
 * file, and CompleteTableBlock gathers its lines until a block is closed; OpenBlockMessage words
 * the failure from the block and the stop line left by that call. The remaining functions work on
 * text already in memory, or on a stream of words, and hand a result over only once it has been
 * read. Integers go through ScanWholeInteger, which can end the set-up with a ModelError;
 * NextWholeInteger alone turns that into a plain false.
 */
#include "tables/tabletext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <istream>

#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/textreaders.h"

namespace tabletext
{
namespace
{
// Longest name of a table entry kept.
constexpr std::size_t kMaxNameChars = 199;
}  // namespace

bool ReadTableLine(std::FILE* file, std::string& line, std::size_t maxLength)
{
    line.clear();
    if (!file) return false;
    int c;
    // The length is tested before fgetc, so at the limit no character is taken and the next call
    // continues with the rest of the line.
    while (line.size() < maxLength && (c = std::fgetc(file)) != EOF)
    {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

bool CompleteTableBlock(std::FILE* file, std::string& text, std::size_t maxLineLength, std::string* stopLine)
{
    if (stopLine) stopLine->clear();
    std::string line;
    while (text.find('}') == std::string::npos)
    {
        if (!ReadTableLine(file, line, maxLineLength)) return false;
        // A section header or the head of the next block: the block is still
        // open, and reading on would swallow what follows.
        const std::size_t first = line.find_first_not_of(" \t");
        if ((first != std::string::npos && line[first] == '[') || line.find('{') != std::string::npos)
        {
            // The line has already been taken from the file, so this copy is the caller's only way
            // to go on with it.
            if (stopLine) *stopLine = line;
            return false;
        }
        text += line;
    }
    return true;
}

std::string OpenBlockMessage(const std::string& block, const std::string& stopLine)
{
    std::string head = block.substr(0, block.find('\n'));
    if (stopLine.empty())
        return ": the end of the file comes before the closing \"}\" of the block\n" + block;
    std::string stop = stopLine;
    while (!stop.empty() && (stop.back() == '\n' || stop.back() == '\r')) stop.pop_back();
    return ": the block \"" + head + "\" is still open (no closing \"}\") where the line \"" + stop +
           "\" begins";
}

bool ReadBlockHead(DiagnosticsLog& log, int errorCode, const char* section, const std::string& text,
                   int& code, std::string& name)
{
    // the entry as its first line names it, up to its "{"
    std::string entry = text.substr(0, std::min(text.find('{'), text.find('\n')));
    // "3 loam \r" becomes "3 loam"; a blank entry gives npos and is emptied. This copy only serves
    // the message, while the scan below runs on the full text.
    const std::size_t last = entry.find_last_not_of(" \t\r");
    entry.resize(last == std::string::npos ? 0 : last + 1);
    entry.erase(0, std::min(entry.size(), textscan::SkipBlanks(entry, 0)));
    // the code is a whole number as every integer of the control file ("1.0"
    // and "1e0" are 1); "1.5", "0.9", "1x" or "0x1" are refused naming the
    // word, never read as their leading digits
    std::size_t pos = 0;
    int readCode = 0;
    if (!ScanWholeInteger(log, errorCode, text, pos, readCode,
                          std::string(section) + " code of the entry \"" + entry + "\"", true))
        return false;
    code = readCode;
    std::string readName;
    if (!textscan::ScanWord(text, pos, readName)) return false;
    name = readName.substr(0, kMaxNameChars);
    return true;
}

bool FirstKeyValue(const std::string& text, const std::string& key, std::string& value)
{
    return textscan::KeyValueToSemicolon(text, key, textscan::KeyRule::Anywhere, value);
}

bool WholeDouble(const std::string& token, double& value)
{
    if (token.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    // Refuses a token without a number, one with text left over ("1.5x"), and "inf", "nan" or an
    // overflow such as "1e999".
    if (end == token.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool WholeInteger(DiagnosticsLog& log, int errorCode, const std::string& description,
                  const std::string& token, int& value)
{
    std::size_t pos = 0;
    int v = 0;
    // Blanks after the number are allowed, but a second word is not: "12 7" leaves the position at
    // the 7, short of the end.
    if (!ScanWholeInteger(log, errorCode, token, pos, v, description, true) ||
        textscan::SkipBlanks(token, pos) != token.size())
        return false;
    value = v;
    return true;
}

bool NextWholeInteger(std::istream& in, DiagnosticsLog& log, int errorCode, const std::string& description,
                      int& value)
{
    std::string token;
    try
    {
        return (in >> token) && WholeInteger(log, errorCode, description, token, value);
    }
    catch (const ModelError&)
    {
        // The exception leaves WholeInteger before its assignment, so value is unchanged here too.
        return false;
    }
}
}  // namespace tabletext
