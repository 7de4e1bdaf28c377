/*
 * Looks for values that are not finite numbers in three places: the notes a cell loop left per
 * slot, a grid or stack about to be written, and the text of a storage content file. The two text
 * searches share the line helpers that recognise a header, pick out the offending word and cut off
 * the label. One of them stops at the first hit, the other reads to the end and reports once per
 * section. No state is kept between calls.
 */
#include "kernel/finitecheck.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kernel/stateset.h"
#include "kernel/storagefile.h"

NonFiniteValue FirstNonFinite(const std::vector<NonFiniteValue>& slots, int first, int last)
{
    NonFiniteValue best;
    // Both ends are clipped to the vector, so an empty vector or a first above last gives found =
    // false.
    for (int i = std::max(first, 0); i <= last && i < static_cast<int>(slots.size()); ++i)
    {
        const NonFiniteValue& v = slots[static_cast<std::size_t>(i)];
        if (!v.found) continue;
        // The strict comparisons keep the lower slot on a tie. With stage 1, layer 2 in slot 3 and
        // stage 0, layer 5 in slot 7, slot 7 wins, because the layer counts only between equal
        // stages.
        if (!best.found || v.stage < best.stage || (v.stage == best.stage && v.layer < best.layer)) best = v;
    }
    return best;
}

namespace
{
bool WrittenFinite(double v, bool asFloat)
{
    // Narrowing turns a finite double such as 1e39 into an infinity, the largest float being about
    // 3.4e38.
    return asFloat ? std::isfinite(static_cast<float>(v)) : std::isfinite(v);
}
}  // namespace

NonFiniteCell FirstNonFiniteCell(double* const* grid, int rows, int cols, bool asFloat)
{
    if (!grid) return {};
    for (int r = 1; r <= rows; ++r)
    {
        const double* row = grid[r];
        if (!row) continue;
        // The value handed back is the double itself, so with asFloat it may be finite, such as
        // 1e39.
        for (int c = 1; c <= cols; ++c)
            if (!WrittenFinite(row[c], asFloat)) return NonFiniteCell{true, r, c, -1, row[c]};
    }
    return {};
}

NonFiniteCell FirstNonFiniteLevel(double* const* const* stack, int rows, int cols, long levels, bool asFloat)
{
    if (!stack) return {};
    for (int r = 1; r <= rows; ++r)
    {
        if (!stack[r]) continue;
        for (int c = 1; c <= cols; ++c)
        {
            const double* cell = stack[r][c];
            if (!cell) continue;
            // The bound is inclusive: each cell's array must hold levels + 1 values.
            for (long k = 0; k <= levels; ++k)
                if (!WrittenFinite(cell[k], asFloat)) return NonFiniteCell{true, r, c, k, cell[k]};
        }
    }
    return {};
}

std::string StepText(const StepDate& date)
{
    std::ostringstream t;
    t << date.day << "." << date.month << "." << date.year << ", " << date.hour << " h";
    return t.str();
}

namespace
{
// The first word of a line before its label that reads whole as a number
// that is not finite; empty when there is none.
std::string NonFiniteWordOfLine(const std::string& line)
{
    std::istringstream words(line.substr(0, line.find('(')));
    for (std::string w; words >> w;)
    {
        char* end = nullptr;
        const double v = std::strtod(w.c_str(), &end);
        // The word must be consumed to its end: "info" is passed over because strtod stops at the
        // "o", while "1e999" overflows to an infinity and counts.
        if (end != w.c_str() && *end == '\0' && !std::isfinite(v)) return w;
    }
    return std::string();
}

bool IsHeader(const std::string& line)
{
    const std::size_t at = line.find_first_not_of(" \t");
    return at != std::string::npos && line[at] == '[';
}

std::string LabelOf(const std::string& line)
{
    const std::size_t at = line.find('(');
    if (at == std::string::npos) return std::string();
    // getline leaves the '\r' of a CRLF line in place, which would otherwise end up in the
    // message.
    std::string label = line.substr(at);
    while (!label.empty() && (label.back() == '\r' || label.back() == ' ')) label.pop_back();
    return label;
}
}  // namespace

NonFiniteWord FirstNonFiniteWord(const std::string& text)
{
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);)
    {
        // Headers count too, so the number is the line's position in the whole text.
        ++n;
        if (IsHeader(line)) continue;
        const std::string word = NonFiniteWordOfLine(line);
        if (!word.empty()) return NonFiniteWord{true, n, word, LabelOf(line)};
    }
    return NonFiniteWord{};
}

namespace storagefile
{
void ReportNonFiniteSections(stateset::StateSet* set, DiagnosticsLog* log, const std::string& path)
{
    if (!log || path.empty()) return;
    // the file being written, without joining the set when no writer did
    std::string file = path;
    if (set && set->IsOpen())
    {
        file = set->MemberFile(path);
        if (file.empty()) return;
    }
    // only a file of its own (not a device such as /dev/full, which never ends)
    std::error_code ec;
    // With the error_code overload a missing file gives false instead of an exception.
    if (!std::filesystem::is_regular_file(file, ec)) return;
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    std::string section;
    bool reported = false;  // the current section was reported
    int n = 0;
    for (std::string line; std::getline(in, line);)
    {
        ++n;
        if (IsHeader(line))
        {
            section = line.substr(line.find('['));
            while (!section.empty() && (section.back() == '\r' || section.back() == ' ')) section.pop_back();
            reported = false;
            continue;
        }
        // Later rows of a reported section are still read, which keeps n right and lets the next
        // header clear the flag.
        if (reported) continue;
        const std::string word = NonFiniteWordOfLine(line);
        if (word.empty()) continue;
        reported = true;
        const std::string label = LabelOf(line);
        ReportUnsaved(set, *log, path, section.empty() ? std::string("(before any section)") : section, 0,
                      "ERROR: the storage content file ", path, ", section ", section, ", line ", n,
                      label.empty() ? "" : " ", label, " holds ", word,
                      ", not a finite number: the section is not saved");
    }
}
}  // namespace storagefile
