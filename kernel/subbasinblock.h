// The per-subbasin parameter block of a control-file section: a row of
// subbasin codes, then one row per parameter with one value per listed code.
// The soil models' recession constants and the silting-up model's minimum
// rain pause are given this way:
//
//   11 13          subbasin codes: the first and the last (12 takes the values of 11)
//   2     2        kelsqd, h
//   4     4        kelsqi, h
//
// The code row is read word by word (it may span lines) until the largest
// subbasin code; the rest of that line is passed over. Codes rise strictly,
// and the subbasins between two listed codes take the values of the lower
// one. A parameter row is one line (blank lines are passed over) holding one
// value per listed subbasin in ascending code order; further words on the
// line are not read.
//
// Every fault of the block stops the set-up with code 10 and the block's
// message, "FATAL: \n-----------------error------------\n" + the fault +
// the hint below; a code beyond int or a value that is not a finite number
// stops with the control file's message of a value outside its limits (17).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class DiagnosticsLog;

// The hint that ends every message of the block.
extern const char* const kSubbasinBlockHint;

// What the block is read against: the subbasins (zones) of the module.
struct SubbasinBlockZones
{
    int count = 0;                     // subbasins 1 .. count, in ascending code order
    int highestCode = 0;               // the code row ends with this code
    const int* indexByCode = nullptr;  // codes 0 .. highestCode -> subbasin 1 .. count, 0 for none
    std::vector<int> codeOfZone;       // subbasins 0 .. count
    // Where the codes come from, for a refusal that names a zone code without
    // parameters: the zone grid's file and, per subbasin 0 .. count, its
    // first cell (row, column) row by row (empty: not named).
    std::string gridFile;
    std::vector<std::pair<int, int>> firstCell;
};

// Where the first column goes when the code row does not begin with the
// smallest code.
enum class FirstCodeRule
{
    // The row must begin with the smallest code.
    MustBeSmallest,
    // The smallest subbasin is read as well: its value comes first, the
    // listed codes follow.
    SmallestReadToo,
    // The first column belongs to the smallest subbasin and to every one up
    // to the code named.
    SmallestTakesFirstColumn,
};

class SubbasinBlockReader
{
public:
    // `moduleName` and `controlPath` name the block in the messages. The
    // reader borrows the file, the zones and the log.
    SubbasinBlockReader(std::FILE* file, const SubbasinBlockZones& zones, const std::string& moduleName,
                        const std::string& controlPath, DiagnosticsLog& log);

    // Reads the code row. Faults: a code that cannot be read ("error reading
    // code[<last code>] for <module>"), a code of no subbasin ("error! there
    // is no code <c> (from <path>) for a subbasin in <module>"), a first code
    // that is not the smallest under MustBeSmallest, a code that does not
    // rise. When the row's line ends before the highest zone code and the
    // next line begins with no code, the highest code is the zone code
    // without parameters, and the refusal names it with its grid and first
    // cell.
    void ReadCodeRow(FirstCodeRule rule);
    // True when subbasin `zone` reads its own value.
    bool Listed(int zone) const { return listed_[static_cast<std::size_t>(zone)] != 0; }

    // The value as read (`value`) of a subbasin (its code) to the value kept.
    using Conversion = std::function<double(double value, int code)>;
    // Reads one parameter row into values[1 .. count] (values resized to
    // count + 1, element 0 is 0): a listed subbasin reads its value and
    // converts it, any other copies the converted value of the subbasin
    // before it. A missing value writes "error reading <name>[<code>] for
    // <module><afterModule>", the hint and `afterHint`; when the row holds
    // one value per listed code and the smallest zone, not listed, was read
    // too (SmallestReadToo), the refusal names that zone's code as the one
    // without parameters, with its grid and first cell.
    void ReadRow(std::vector<double>& values, const std::string& name, const Conversion& convert = nullptr,
                 const char* afterModule = "", const char* afterHint = "");

private:
    [[noreturn]] void Fail(const std::string& fault, const char* afterHint = "");
    // "zone code <c> has no parameters in <module>: the zone grid <file> holds
    // it (first at row r, column c)" for subbasin `zone`.
    std::string WithoutParameters(int zone) const;

    std::FILE* file_;
    const SubbasinBlockZones& zones_;
    std::string module_;
    std::string path_;
    DiagnosticsLog& log_;
    std::vector<unsigned char> listed_;  // subbasins 0 .. count
    int codesListed_ = 0;                // codes of the code row
    int firstCode_ = 0;                  // the first of them
    bool smallestImplied_ = false;       // the smallest zone is read without being listed
};
