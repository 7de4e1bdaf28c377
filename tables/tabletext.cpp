#include "tables/tabletext.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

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

bool ReadBlockHead(const std::string& text, int& code, std::string& name)
{
    std::istringstream head(text);
    int readCode = 0;
    if (!(head >> readCode)) return false;
    code = readCode;
    std::string readName;
    if (!(head >> readName)) return false;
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
    if (end == token.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    value = v;
    return true;
}
}  // namespace tabletext
