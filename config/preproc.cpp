// Control-file preprocessor.
//
// A control file may define symbols with lines such as
//     $set $outdir = /data/run1/
// and use them anywhere ("$outdir//result.txt"). "#" starts a comment and
// "//" is a joining mark that is removed. Every reader of a run reads the
// preprocessed copy written next to the control file under "<name>.$$$",
// never the control file itself.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "config/defltuzr.h"
#include "kernel/stringformat.h"

namespace
{
// Lines are handled in pieces of at most this many characters (the line end
// not counted); a longer line becomes several pieces, each counted as a line.
constexpr std::size_t kPieceLength = 1199;

// Guard against symbols that expand into each other without end: no line
// needs anywhere near this many substitutions.
constexpr std::size_t kMaxSubstitutions = 100000;

// Longest text a symbol value or a line may grow to by substitution (1 MiB):
// chained definitions that each double the previous symbol would otherwise
// grow without bound and exhaust the memory.
constexpr std::size_t kMaxExpandedLength = std::size_t{1} << 20;

const char* const kRule = "\n-----------------------------------------------------------\n";

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads the next piece of a line: up to kPieceLength characters, plus the
// line end when it follows directly. False at the end of the file.
bool ReadLinePiece(std::FILE* f, std::string& piece)
{
    piece.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF)
    {
        piece.push_back(static_cast<char>(c));
        if (c == '\n') return true;
        if (piece.size() == kPieceLength)
        {
            int next = std::fgetc(f);
            if (next == '\n')
                piece.push_back('\n');
            else if (next != EOF)
                std::ungetc(next, f);
            return true;
        }
    }
    return !piece.empty();
}

// The symbol reference that starts at the '$' at `pos`: up to the next
// white space, cut at its first "//" and then at its first ";".
std::string ReferenceAt(const std::string& text, std::size_t pos)
{
    std::size_t end = pos;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    std::string token = text.substr(pos, end - pos);
    std::size_t cut = token.find("//");
    if (cut != std::string::npos) token.erase(cut);
    cut = token.find(';');
    if (cut != std::string::npos) token.erase(cut);
    return token;
}

// True when `value` contains a reference to `name` itself.
bool RefersTo(const std::string& value, const std::string& name)
{
    for (std::size_t pos = value.find('$'); pos != std::string::npos; pos = value.find('$', pos + 1))
        if (ReferenceAt(value, pos) == name) return true;
    return false;
}

// A value that is a number (or empty) or that spells an infinity or NaN is
// not compared with other symbols' values.
bool ExemptFromCollisionCheck(const std::string& value)
{
    for (const char* special : {"inf", "nan", "INF", "NAN", "Inf", "Nan"})
        if (value.find(special) != std::string::npos) return true;
    if (value.empty()) return true;
    const char* begin = value.c_str();
    char* end = nullptr;
    std::strtod(begin, &end);
    return end != begin && *end == '\0';
}
}  // namespace

void defaultini::FreeSymbolBuffers()
{
    std::vector<std::string>().swap(symbolNames);
    std::vector<std::string>().swap(symbolValues);
}

std::string& defaultini::SubstituteSymbols(std::string& line, long lineNumber,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::string>& values, std::size_t count)
{
    // Comment. A working line carries one blank in front of the control-file
    // text; a comment line disappears completely, a comment behind text is
    // replaced by the line end.
    const std::size_t textStart = (!line.empty() && line[0] == ' ') ? 1 : 0;
    if (line.size() > textStart && line[textStart] == '#')
    {
        line.clear();
        return line;
    }
    std::size_t hash = line.find('#');
    if (hash != std::string::npos)
    {
        line.erase(hash);
        line.push_back('\n');
    }

    // Definition lines are left as they are.
    if (line.find("$set") != std::string::npos) return line;

    // References, always the first '$' left in the line.
    const std::size_t tableSize = std::min(names.size(), values.size());
    count = std::min(count, tableSize > 0 ? tableSize - 1 : 0);
    std::size_t substitutions = 0;
    for (std::size_t dollar = line.find('$'); dollar != std::string::npos; dollar = line.find('$'))
    {
        const std::string token = ReferenceAt(line, dollar);
        std::size_t found = 0;
        for (std::size_t j = 1; j <= count; ++j)
        {
            if (names[j] == token)
            {
                found = j;
                break;
            }
        }
        if (found == 0)
        {
            ThrowFatal(*log, 17, "\n-----------------------------------------------------------",
                       "\npossible error in control file!\n", "undefined symbol at line ", lineNumber, ":\n",
                       line, "\n\n-----------------------------------------------------------\n");
        }
        if (RefersTo(values[found], names[found]) || ++substitutions > kMaxSubstitutions)
        {
            ThrowFatal(*log, 17, "\n-----------------------------------------------------------",
                       "\npossible error in control file!\n", "symbol ", names[found],
                       " refers to itself at line ", lineNumber, ":\n", line, kRule);
        }
        if (line.size() - names[found].size() + values[found].size() > kMaxExpandedLength)
        {
            ThrowFatal(*log, 17, "\n-----------------------------------------------------------",
                       "\npossible error in control file!\n", "symbol ", names[found], " expands line ",
                       lineNumber, " beyond ", kMaxExpandedLength, " characters", kRule);
        }
        line.replace(line.find(names[found]), names[found].size(), values[found]);
    }

    // Joining marks.
    for (std::size_t mark = line.find("//"); mark != std::string::npos; mark = line.find("//"))
        line.erase(mark, 2);
    return line;
}

void defaultini::CompileSymbols(const std::string& sourcePath, std::string& copyPath)
{
    LogMessage(*log, "compiling symbols in control file ", sourcePath);
    copyPath = sourcePath + ".$$$";

    std::FILE* source = textscan::OpenNamed(sourcePath, "r");
    if (!source) ThrowFatal(*log, 28, "error opening ", sourcePath, FileAccessReason(sourcePath, errno));
    FilePtr sourceGuard(source);

    FreeSymbolBuffers();
    symbolNames.emplace_back();  // index 0 is not used
    symbolValues.emplace_back();

    // Pass 1: collect the symbol definitions.
    std::string piece, line;
    long lineNumber = 0;
    while (ReadLinePiece(source, piece))
    {
        ++lineNumber;
        line = " " + piece;
        if (line.size() > 1 && line[1] == '#') continue;
        if (line.find("$set") == std::string::npos) continue;

        std::istringstream words(line);
        std::string first, name, third, value;
        words >> first >> name >> third >> value;  // a missing word stays empty

        // The new entry exists with its raw value while the value is
        // substituted, so a value can use every symbol of earlier lines.
        symbolNames.push_back(name);
        symbolValues.push_back(value);
        const std::size_t k = symbolNames.size() - 1;
        SubstituteSymbols(value, lineNumber, symbolNames, symbolValues, k);
        // A comment cut behind the value leaves a line end: a value is one word.
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        symbolValues[k] = value;

        if (k > 1 && !ExemptFromCollisionCheck(value))
        {
            for (std::size_t j = 1; j < k; ++j)
            {
                if (symbolValues[j] != value) continue;
                LogMessage(*log, "INFO: \n------------------------ WARNING --------------------------",
                           "\npossible error in control file!\n", "content of symbol ", symbolNames[j],
                           " is the same as symbol ", symbolNames[k], ", \n (which is: ", value, ").\n",
                           "this may lead to collusions!",
                           "\n-----------------------------------------------------------\n");
            }
        }
    }
    const std::size_t symbolCount = symbolNames.size() - 1;

    if (std::fseek(source, 0, SEEK_SET) != 0) ThrowFatal(*log, 28, "error rewinding ", sourcePath);
    std::clearerr(source);

    std::FILE* copy = std::fopen(copyPath.c_str(), "w");
    if (!copy) ThrowFatal(*log, 28, "error opening ", copyPath, FileAccessReason(copyPath, errno));
    FilePtr copyGuard(copy);

    // Pass 2: write the copy. Definition lines that start in the first column
    // are dropped; every other line is written with its symbols substituted.
    lineNumber = 0;
    while (ReadLinePiece(source, piece))
    {
        ++lineNumber;
        line = " " + piece;
        SubstituteSymbols(line, lineNumber, symbolNames, symbolValues, symbolCount);
        if (line.size() > 1 && line[1] == '$') continue;
        if (line.size() > 1) std::fwrite(line.data() + 1, 1, line.size() - 1, copy);
    }

    if (std::fclose(sourceGuard.release()) != 0) ThrowFatal(*log, 11, "error closing ", sourcePath);
    const bool writeFailed = std::ferror(copy) != 0;
    if (std::fclose(copyGuard.release()) != 0 || writeFailed)
        ThrowFatal(*log, 11, "error closing ", copyPath);
    FreeSymbolBuffers();
}
