// States that stop being finite numbers during a run.
//
// A value that overflows (inf) or loses its meaning (nan) in one cell or
// routing element spreads in the next steps to its neighbours, the
// statistics tables and the storage content file, whose next warm start
// then refuses it. The modules check what they update where they update it:
// a cell loop notes the first such value of each row (NonFiniteValue, one
// slot per row, written only by the thread that owns the row), and the
// control thread reports the first of the rows after the loop, so that the
// cell named does not depend on the threads. The run then stops with
// kNonFiniteStateCode and a message that names the module, the quantity,
// the cell (or the subbasin and its element) and the step.
//
// The storage content file gets a last check before its states are put in
// place: a section that holds a number word that is not finite ("nan",
// "inf", ...) is noted as not saved, so that the run ends with the code of
// unsaved states and the earlier states stay in place.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "kernel/commonsetup.h"

class DiagnosticsLog;
namespace stateset
{
class StateSet;  // kernel/stateset.h
}

// A state of a module (a groundwater head, a channel storage, a reservoir
// concentration, ...) that stopped being a finite number during a step.
constexpr int kNonFiniteStateCode = 105;

// The first value of a row (or of another unit of a loop) that is not a
// finite number: the pass that found it (`stage`, the earlier pass first),
// the layer, the cell and the value, with the name of its quantity.
struct NonFiniteValue
{
    bool found = false;
    int stage = 0;
    int layer = 0;
    int row = 0;
    int col = 0;
    const char* what = "";
    double value = 0.0;

    // Notes `value` when it is not finite and nothing was noted before;
    // returns whether the value is finite.
    bool Check(double v, int passStage, int cellLayer, int r, int c, const char* quantity)
    {
        if (std::isfinite(v)) return true;
        if (!found) *this = NonFiniteValue{true, passStage, cellLayer, r, c, quantity, v};
        return false;
    }
};

// The first noted value of slots first .. last: the earliest pass, then the
// lowest layer, then the lowest slot (row); found = false when none was.
NonFiniteValue FirstNonFinite(const std::vector<NonFiniteValue>& slots, int first, int last);

// The first cell of a grid or stack about to be written whose value, as the
// file holds it, is not a finite number: nan or an infinity, or in a file of
// single precision (`asFloat`) also a value beyond the largest float, which
// the file would hold as an infinity. The nodata value is a finite number
// like any other. Rows first, then columns, then levels (0 .. levels); a
// missing row (null) is written as nodata and holds none. `level` stays -1
// for a grid.
struct NonFiniteCell
{
    bool found = false;
    int row = 0;
    int col = 0;
    long level = -1;
    double value = 0.0;
};
NonFiniteCell FirstNonFiniteCell(double* const* grid, int rows, int cols, bool asFloat);
NonFiniteCell FirstNonFiniteLevel(double* const* const* stack, int rows, int cols, long levels, bool asFloat);

// "D.M.YYYY, H h", the step of a message.
std::string StepText(const StepDate& date);

// A number word of a storage content file's text that is not a finite
// number: its line (1-based within the text), the word and the label of the
// line (the text from its first '(' on, empty when there is none).
struct NonFiniteWord
{
    bool found = false;
    int line = 0;
    std::string word;
    std::string label;
};
// The first such word of `text`: the words before the label of a line that
// read whole as a number (strtod) that is not finite, such as "nan", "-nan",
// "inf" or "1e999". Header lines ("[...]") hold no numbers.
NonFiniteWord FirstNonFiniteWord(const std::string& text);

namespace storagefile
{
// Checks the storage content file being written for `path` (its temporary
// while the state set `set` is open): every section whose rows hold a number that
// is not finite is noted as not saved (ReportUnsaved, with an ERROR naming
// the file, the section, the line and its label), so that the run ends with
// kUnsavedStateCode and no such state is put in place. A file that does not
// exist is left to its writers. `log` may be null (nothing is checked).
void ReportNonFiniteSections(stateset::StateSet* set, DiagnosticsLog* log, const std::string& path);
}  // namespace storagefile
