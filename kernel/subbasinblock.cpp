/*
 * Reads a table whose columns belong to listed subbasin codes and spreads the values over all
 * subbasins. ReadCodeRow has to run first: it checks the codes against the zones, marks in listed_
 * which subbasins own a column, and leaves the file behind the code row's line. A ReadRow call
 * then takes one filled line and walks the subbasins in ascending order, reading at the marked
 * ones and copying at the others. Faults leave through a fatal error built around the shared hint.
 */
#include "kernel/subbasinblock.h"

#include <algorithm>
#include <climits>

#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"

const char* const kSubbasinBlockHint =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the "
    "last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 "
    "and "
    "the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

namespace
{
const char* const kBlockFrame = "\n-----------------error------------\n";
constexpr ValueRange kIntRange{INT_MIN, INT_MAX};
constexpr ValueRange kFinite{kNoLowerBound, kNoUpperBound};

// Passes over the blanks before the next word; true when they hold a line end
// (the next word begins another line).
bool NextWordOnNewLine(std::FILE* file)
{
    bool newLine = false;
    int ch = 0;
    while (file && (ch = std::fgetc(file)) != EOF)
    {
        if (ch == '\n') newLine = true;
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n' && ch != '\v' && ch != '\f')
        {
            // This character begins the next word and goes back for the read that follows.
            std::ungetc(ch, file);
            break;
        }
    }
    return newLine;
}

// The next line that holds something (blank lines are passed over); false at
// the end of the file.
bool ReadFilledLine(std::FILE* file, std::string& line)
{
    // SkipBlanks gives the position of the first filled character; on a blank line that is the
    // line's length.
    while (file && textscan::ReadLine(file, line))
        if (textscan::SkipBlanks(line, 0) < line.size()) return true;
    return false;
}
}  // namespace

// The zones are held by reference and must outlive the reader. listed_ has one element more than
// there are subbasins, so that a subbasin's number is its index. Until ReadCodeRow has run no
// subbasin is marked, and ReadRow would use up a line and return zeros.
SubbasinBlockReader::SubbasinBlockReader(std::FILE* file, const SubbasinBlockZones& zones,
                                         const std::string& moduleName, const std::string& controlPath,
                                         DiagnosticsLog& log)
    : file_(file),
      zones_(zones),
      module_(moduleName),
      path_(controlPath),
      log_(log),
      listed_(static_cast<std::size_t>(zones.count > 0 ? zones.count : 0) + 1, 0)
{
}

void SubbasinBlockReader::Fail(const std::string& fault, const char* afterHint)
{
    ThrowFatal(log_, 10, kBlockFrame, fault, kSubbasinBlockHint, afterHint);
}

// The zone has to lie within 1 to count, because codeOfZone is indexed without a check. The cell
// is left out when its row is 0 or the list is too short.
std::string SubbasinBlockReader::WithoutParameters(int zone) const
{
    const std::size_t iz = static_cast<std::size_t>(zone);
    std::string text =
        "zone code " + std::to_string(zones_.codeOfZone[iz]) + " has no parameters in " + module_;
    if (zones_.gridFile.empty()) return text;
    text += ": the zone grid " + zones_.gridFile + " holds it";
    if (iz < zones_.firstCell.size() && zones_.firstCell[iz].first > 0)
        text += " (first at row " + std::to_string(zones_.firstCell[iz].first) + ", column " +
                std::to_string(zones_.firstCell[iz].second) + ")";
    return text;
}

void SubbasinBlockReader::ReadCodeRow(FirstCodeRule rule)
{
    const int n = zones_.count;
    std::fill(listed_.begin(), listed_.end(), 0);
    codesListed_ = 0;
    smallestImplied_ = false;
    // This subbasin gets a column before any code is read, and codesListed_ does not count it.
    // With subbasins 11, 12, 13 and the code row "12 13", a parameter row therefore holds three
    // values for two listed codes.
    if (rule == FirstCodeRule::SmallestReadToo && n >= 1) listed_[1] = 1;
    const std::string from = " (from " + path_ + ")";
    int lastCode = 0;
    bool first = true;
    while (true)
    {
        // a code is a whole number as every integer of the control file
        // ("11.0" and "1.1e1" are 11); one with a fraction, running on into
        // letters or beyond int is named as any control-file integer (17), a
        // word without a number is the block's fault
        int code = 0;
        std::string word;
        std::size_t pos = 0;
        // a line that ends before the highest code, followed by a line of no
        // code (the first parameter row): the highest zone has no parameters
        const bool newLine = !first && NextWordOnNewLine(file_);
        // With subbasins 11, 12, 13, the code row "11 12" and a next line "2 2", the word 2 is no
        // code and 13 is missing from that line, so zone 13 is named. Were the next line "99 13",
        // this would return and the caller would blame 99. The rest of the line is used up here,
        // which does no harm as both callers fail right afterwards.
        const auto highestWithout = [&]
        {
            if (!newLine || n < 1) return;
            // a line that names the highest code continues the code row
            std::string rest;
            textscan::ReadLine(file_, rest);
            std::string other;
            int value = 0;
            for (std::size_t at = 0; textscan::ScanWord(rest, at, other);)
            {
                std::size_t p = 0;
                if (textscan::ScanIntInRange(other, p, value) && p == other.size() &&
                    value == zones_.highestCode)
                    return;
            }
            Fail(WithoutParameters(n) + ", but the subbasin codes end with " + std::to_string(lastCode) +
                 " on their line, and the next line begins with \"" + word +
                 "\"; the code row ends with the highest zone code");
        };
        if (!file_ || !textscan::ReadWord(file_, word, 1200))
            Fail("error reading code[" + std::to_string(lastCode) + "] for " + module_);
        if (!ScanWholeInteger(&log_, 17, module_, word, pos, code, "subbasin code of [" + module_ + "]", true,
                              &kIntRange))
        {
            highestWithout();
            Fail("error reading code[" + std::to_string(lastCode) + "] for " + module_);
        }
        // The limits are tested before the lookup because indexByCode covers just 0 to
        // highestCode. A 0 stands for no subbasin and is refused below.
        const int zone =
            code >= 1 && code <= zones_.highestCode && zones_.indexByCode ? zones_.indexByCode[code] : 0;
        if (zone < 1 || zone > n)
        {
            highestWithout();
            Fail("error! there is no code " + std::to_string(code) + from + " for a subbasin in " + module_);
        }
        const int smallest = zones_.codeOfZone.size() > 1 ? zones_.codeOfZone[1] : 0;
        if (first && rule == FirstCodeRule::MustBeSmallest && code != smallest)
            Fail("error! subbasin code " + std::to_string(code) + from + " is not the smallest code " +
                 std::to_string(smallest) + " in " + module_);
        // Codes out of order would hand a group of subbasins another group's values.
        if (!first && code <= lastCode)
            Fail("error! subbasin code " + std::to_string(code) + from + " does not follow the code " +
                 std::to_string(lastCode) + " in ascending order in " + module_);
        // With subbasins 11 to 14 and the code row "13 14", the first column is marked at subbasin
        // 11 instead of 13. ReadRow then copies that value on to 12 and 13, and 14 reads the
        // second.
        const bool takesFirstColumn = first && rule == FirstCodeRule::SmallestTakesFirstColumn;
        if (first) firstCode_ = code;
        if (first && rule == FirstCodeRule::SmallestReadToo && zone != 1) smallestImplied_ = true;
        listed_[static_cast<std::size_t>(takesFirstColumn ? 1 : zone)] = 1;
        ++codesListed_;
        first = false;
        lastCode = code;
        // This is the loop's only way out besides a fault. Codes rise strictly and none above the
        // highest is accepted, so the loop comes to an end.
        if (code == zones_.highestCode) break;
    }
    // Leaves the file at the line from which the first ReadRow starts to look.
    textscan::SkipRestOfLine(file_);
}

void SubbasinBlockReader::ReadRow(std::vector<double>& values, const std::string& name,
                                  const Conversion& convert, const char* afterModule, const char* afterHint)
{
    const int n = zones_.count;
    values.assign(static_cast<std::size_t>(n > 0 ? n : 0) + 1, 0.0);
    std::string line;
    const bool haveLine = ReadFilledLine(file_, line);
    std::size_t pos = 0;
    int read = 0;  // values of the line read
    for (int z = 1; z <= n; ++z)
    {
        const std::size_t iz = static_cast<std::size_t>(z);
        if (!listed_[iz])
        {
            // The copy is of the converted value, made with the listed subbasin's code; convert is
            // not called for this one. The ascending order matters, as the element before must be
            // final.
            values[iz] = values[iz - 1];
            continue;
        }
        const int code = zones_.codeOfZone[iz];
        std::string word;
        double value = 0.0;
        // Without a line the scan is not tried and the value counts as missing, so a file that
        // ends early fails at the first listed subbasin.
        const textscan::NumberWord r = haveLine && textscan::ScanWord(line, pos, word)
                                           ? textscan::FiniteWordValue(word, value)
                                           : textscan::NumberWord::Missing;
        if (r == textscan::NumberWord::OutOfRange)
            ControlValueOutOfRange(&log_, module_, name + " of [" + module_ + "]", word, kFinite);
        // For subbasins 11, 12, 13 and the codes "12 13", the row "2 4" gives 2 to 11 and 4 to 12
        // and runs out at 13. As many values as codes were read, so the fault named is zone 11
        // without parameters. A row with just "2" gets the plain message below.
        if (r != textscan::NumberWord::Read && smallestImplied_ && read == codesListed_)
            Fail(WithoutParameters(1) + ", but the subbasin codes begin with " + std::to_string(firstCode_) +
                     ", above it: the smallest zone code is read too and takes the first value of every "
                     "parameter row, so the row of " +
                     name + " holds no value for code " + std::to_string(code) +
                     ": give every row its value first (or its cells a listed code)",
                 afterHint);
        if (r != textscan::NumberWord::Read)
            Fail("error reading " + name + "[" + std::to_string(code) + "] for " + module_ + afterModule,
                 afterHint);
        ++read;
        values[iz] = convert ? convert(value, code) : value;
    }
}
