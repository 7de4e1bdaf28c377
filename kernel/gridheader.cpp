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

// The first words of the file and the first characters of each line that
// holds one of them (lines [1 .. last line read]).
struct HeaderText
{
    std::vector<HeaderWord> words;
    std::vector<std::string> lines{std::string()};  // [line], index 0 unused
    std::vector<int> wordsOnLine{0};                // [line]: words of the line, counted to its end
};

bool IsNumberWord(const std::string& w)
{
    if (w.empty()) return false;
    char* end = nullptr;
    std::strtod(w.c_str(), &end);
    return end == w.c_str() + w.size();
}

// Reads the lines up to the one after the line that holds word `count` (a
// header line there is one too many): the first `count` + 8 words are kept,
// the others of those lines counted.
HeaderText ReadHeaderText(std::FILE* f, std::size_t count)
{
    HeaderText t;
    t.lines.emplace_back();
    t.wordsOnLine.push_back(0);
    std::string word;
    int line = 1;
    int lastLine = 0;  // the line after the one of word `count`, once known
    const auto endWord = [&]
    {
        if (word.empty()) return;
        ++t.wordsOnLine[static_cast<std::size_t>(line)];
        if (t.words.size() < count + 8) t.words.push_back(HeaderWord{word, line});
        word.clear();
    };
    int ch = 0;
    while ((ch = std::fgetc(f)) != EOF)
    {
        if (ch == '\n')
        {
            endWord();
            if (lastLine == 0 && t.words.size() >= count) lastLine = line + 1;
            if (line == lastLine) break;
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

// The line of an earlier header line with the same word (in any case) as
// header word `w` (a word before a value), 0 when there is none.
int EarlierLineOfWord(const HeaderText& t, std::size_t w)
{
    const int line = t.words[w].line;
    const std::string name = Lower(t.words[w].text);
    for (std::size_t e = 0; e < w && e < 2 * kHeaderValues; e += 2)
        if (t.words[e].line != line && Lower(t.words[e].text) == name && IsHeaderLine(t, t.words[e].line))
            return t.words[e].line;
    return 0;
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
        if (const int earlier = EarlierLineOfWord(t, w - 1); earlier > 0)
        {
            text += " (" + t.words[w - 1].text + " again, as on line " + std::to_string(earlier) + ")";
            marked = true;
        }
    }
    // a header line after the sixth value's line: one line too many
    const std::size_t last = 2 * kHeaderValues - 1;
    const int next = last < t.words.size() ? t.words[last].line + 1 : 0;
    if (next > 0 && static_cast<std::size_t>(next) < t.lines.size() && IsHeaderLine(t, next))
    {
        text += "\n  then line " + std::to_string(next) + " \"" + t.lines[static_cast<std::size_t>(next)] +
                "\", a header line after the header";
        std::size_t w = 0;
        while (t.words[w].line != next) ++w;
        if (const int earlier = EarlierLineOfWord(t, w); earlier > 0)
            text += " (" + t.words[w].text + " again, as on line " + std::to_string(earlier) + ")";
        marked = true;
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
