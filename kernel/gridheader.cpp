#include "kernel/gridheader.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/modelobj.h"

namespace
{
constexpr std::size_t kQuotedLength = 60;  // characters of a line quoted; longer lines end in "..."
constexpr int kHeaderValues = 6;

// A word of the header's text with the line it stands on (1-based).
struct HeaderWord
{
    std::string text;
    int line = 0;
};

// The first `words` words of the file and the first characters of each line
// that holds one of them (lines [1 .. last line read]).
struct HeaderText
{
    std::vector<HeaderWord> words;
    std::vector<std::string> lines{std::string()};  // [line], index 0 unused
    std::vector<int> wordsOnLine{0};                // [line]: words of the line, counted to its end
    bool lineCut = false;
};

bool IsNumberWord(const std::string& w)
{
    if (w.empty()) return false;
    char* end = nullptr;
    std::strtod(w.c_str(), &end);
    return end == w.c_str() + w.size();
}

// Reads the words up to the end of the line that holds word `count`: the
// first `count` + 1 words are kept (the one after the last value tells
// whether its line is a header line), the others of the line counted.
HeaderText ReadHeaderText(std::FILE* f, std::size_t count)
{
    HeaderText t;
    t.lines.emplace_back();
    t.wordsOnLine.push_back(0);
    std::string word;
    int line = 1;
    const auto endWord = [&]
    {
        if (word.empty()) return;
        ++t.wordsOnLine[static_cast<std::size_t>(line)];
        if (t.words.size() <= count) t.words.push_back(HeaderWord{word, line});
        word.clear();
    };
    int ch = 0;
    while ((ch = std::fgetc(f)) != EOF)
    {
        if (ch == '\n')
        {
            endWord();
            if (t.words.size() >= count) break;
            ++line;
            t.lines.emplace_back();
            t.wordsOnLine.push_back(0);
            continue;
        }
        std::string& text = t.lines[static_cast<std::size_t>(line)];
        if (ch != '\r')
        {
            if (text.size() < kQuotedLength)
                text += static_cast<char>(ch);
            else if (text.size() == kQuotedLength)
                text += "...";
        }
        if (std::isspace(ch))
            endWord();
        else if (word.size() < 200)
            word += static_cast<char>(ch);
    }
    endWord();
    return t;
}

// A header line: one word that is no number, then one number.
bool IsHeaderLine(const HeaderText& t, int line)
{
    const std::size_t l = static_cast<std::size_t>(line);
    if (t.wordsOnLine[l] != 2) return false;
    for (std::size_t i = 0; i + 1 < t.words.size(); ++i)
        if (t.words[i].line == line)
            return !IsNumberWord(t.words[i].text) && IsNumberWord(t.words[i + 1].text);
    return false;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The file begins with "ncol" or "NCOL", as a text grid does.
bool BeginsAsTextGrid(std::FILE* f)
{
    char start[4] = {0, 0, 0, 0};
    const bool read = std::fread(start, 1, 4, f) == 4;
    std::rewind(f);
    return read && (std::memcmp(start, "ncol", 4) == 0 || std::memcmp(start, "NCOL", 4) == 0);
}
}  // namespace

std::string TextGridHeaderLines(const std::string& path)
{
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file || !BeginsAsTextGrid(file.get())) return std::string();
    const HeaderText t = ReadHeaderText(file.get(), 2 * kHeaderValues);
    static const char* const kNames[kHeaderValues] = {"ncols",     "nrows",    "xllcorner",
                                                      "yllcorner", "cellsize", "nodata_value"};
    std::string text =
        "\nthe header is read by position, a word and a number for each value; the values came from these "
        "lines:";
    bool marked = false;  // a line doubled or missing shows
    for (int i = 0; i < kHeaderValues; ++i)
    {
        const std::size_t w = static_cast<std::size_t>(2 * i + 1);
        text += "\n  ";
        text += kNames[i];
        if (w >= t.words.size())
        {
            text += ": none (the file ends)";
            marked = true;
            break;
        }
        const int line = t.words[w].line;
        text += " " + t.words[w].text + " from line " + std::to_string(line) + " \"" +
                t.lines[static_cast<std::size_t>(line)] + "\"";
        if (!IsHeaderLine(t, line))
        {
            text += " (not a header line)";
            marked = true;
            continue;
        }
        const std::string name = Lower(t.words[w - 1].text);
        for (std::size_t e = 0; e + 1 < w; e += 2)
            if (t.words[e].line != line && Lower(t.words[e].text) == name && IsHeaderLine(t, t.words[e].line))
            {
                text += " (" + t.words[w - 1].text + " again, as on line " + std::to_string(t.words[e].line) +
                        ")";
                marked = true;
                break;
            }
    }
    return marked ? text : std::string();
}

std::string FirstLineOfUnknownFormat(const std::string& path)
{
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::string();
    std::string line;
    int ch = 0;
    while ((ch = std::fgetc(file.get())) != EOF && ch != '\n' && line.size() <= kQuotedLength)
    {
        if (ch == '\r') continue;
        // a binary file: no text to quote
        if (!std::isprint(ch) && ch != '\t') return std::string();
        line += static_cast<char>(ch);
    }
    if (line.empty()) return std::string();
    if (line.size() > kQuotedLength) line = line.substr(0, kQuotedLength) + "...";
    return " (its first line is \"" + line + "\", and an ascii grid begins with its \"ncols\" line)";
}
