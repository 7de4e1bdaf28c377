// The damaged warm start of both programs' end-to-end tests: the state files
// of one cold run, kept for every case of a test program, and the damages
// a case does to one of them (a cell of a grid or stack, a value or a whole
// line of the storage content file, a row of cells written twice).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testutil.h"

namespace apptest
{
// The state files a cold run wrote into output/. The cold run is the same for
// every case of a test program: the first case runs it, the files are kept,
// and each case finds a copy of them in its own grids/.
class WrittenStates
{
public:
    explicit WrittenStates(std::vector<std::string> names) : names_(std::move(names)) {}

    // Runs `coldRun` in `dir` when nothing is kept yet (it must end 0 and
    // write every file, none empty), then copies the kept files into grids/.
    void CopyInto(const torvi_test::ScratchDir& dir, const std::function<torvi_test::RunResult()>& coldRun)
    {
        if (written_.empty())
        {
            const torvi_test::RunResult r = coldRun();
            ASSERT_EQ(r.exitStatus, 0) << r.out;
            std::map<std::string, std::string> states;
            for (const std::string& name : names_)
            {
                states[name] = dir.Read("output/" + name);
                ASSERT_FALSE(states[name].empty()) << name;
            }
            written_ = std::move(states);
        }
        for (const auto& [name, text] : written_) dir.Write("grids/" + name, text);
    }

private:
    std::vector<std::string> names_;
    std::map<std::string, std::string> written_;  // file name -> what the cold run wrote
};

// How a case damages the line of a storage content file that holds a text.
struct LineDamage
{
    int word = 0;            // the word replaced (0 the first; words end at a blank, a tab or "(")
    bool wholeLine = false;  // the whole line with its end replaced, "@" standing for the line
    bool lastLine = false;   // the last line holding the text, not the first
};

// `text` with the line holding `from` damaged by `value` as `how` says.
// Empty (a failure reported) when no line holds `from`.
inline std::string WithDamagedLine(const std::string& text, const std::string& from, const std::string& value,
                                   const LineDamage& how = LineDamage())
{
    const std::size_t at = how.lastLine ? text.rfind(from) : text.find(from);
    EXPECT_NE(at, std::string::npos) << from << "\n" << text;
    if (at == std::string::npos) return std::string();
    const std::size_t lineStart = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    const std::size_t lineEnd = std::min(text.find('\n', at), text.size());
    std::string bad = text;
    if (how.wholeLine)
    {
        const std::string line = text.substr(lineStart, lineEnd - lineStart);
        std::string replacement;
        for (char c : value)
            if (c == '@')
                replacement += line;
            else
                replacement += c;
        bad.replace(lineStart, std::min(lineEnd + 1, text.size()) - lineStart, replacement);
        return bad;
    }
    std::size_t start = lineStart;
    for (int w = 0; w < how.word; ++w)
        start = text.find_first_not_of(" \t", text.find_first_of(" \t", start));
    const std::size_t end = text.find_first_of(" \t(", start);
    bad.replace(start, end - start, value);
    return bad;
}

// An ASCII grid with its row of cells `row` (1: the first after the six
// header lines) written twice.
inline std::string WithRowDoubled(const std::string& text, int row)
{
    std::size_t start = 0;
    for (int line = 1; line < 6 + row; ++line) start = text.find('\n', start) + 1;
    const std::size_t end = text.find('\n', start) + 1;
    return text.substr(0, end) + text.substr(start);
}
}  // namespace apptest
