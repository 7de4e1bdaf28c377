// Grid store: registration of shared grids under labels, lookups, release,
// and the output of registered grids by their write codes.
//
// Write code digits (up to four):
//   ones      0/9 not written, 1 every call (file name), 2 every call
//             (date-stamped), 3 at the run's end, 4 at each day's end,
//             5 at each day's end (date-stamped), 6 month end and 7 year end
//             (grids only, date-stamped), 8 every call and at registration
//             as "<name>.filled" (grids only)
//   tens      sum (1 run, 2 year, 3 month, 4 day) or mean (5 run, 6 year,
//             7 month, 8 day) over a period; 9 accumulated, never written
//   hundreds  1 minimum, 2 maximum, 3 both, over the run
//   thousands sum over the vegetation period (2: mean per day of it)
//
// Period ends: the day ends when the whole hours of the object's time shift
// plus the current hour make 24; months and years end with their last day by
// the Gregorian calendar; the run ends once the current time key reaches the
// end key.
#include "kernel/gridstore.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/errors.h"
#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "kernel/stateset.h"
#include "kernel/stringformat.h"

namespace
{
constexpr int kMaxRegistrable = kGridStoreLimit - 1;

// A stored name split for building output names: the directory part (up to
// and including the last '/') and the base (the last part up to its first
// '.'), cut to `maxBase` characters when maxBase > 0.
struct NameParts
{
    std::string directory;
    std::string base;
};

NameParts SplitName(const std::string& stored, std::size_t maxBase)
{
    NameParts parts;
    const std::size_t slash = stored.rfind('/');
    std::string last = stored;
    if (slash != std::string::npos)
    {
        parts.directory = stored.substr(0, slash + 1);
        last = stored.substr(slash + 1);
    }
    const std::size_t dot = last.find('.');
    parts.base = dot == std::string::npos ? last : last.substr(0, dot);
    if (maxBase > 0 && parts.base.size() > maxBase) parts.base.resize(maxBase);
    return parts;
}

int BaseLength(const NameParts& p) { return static_cast<int>(p.base.size()); }

int DaysInMonth(std::int64_t year, std::int64_t month)
{
    static const int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 31;
    if (month == 2 && IsLeapYear(year)) return 29;
    return kDays[month];
}

bool DayEnd(const modelobject& o)
{
    return static_cast<std::int64_t>(o.TimeShiftHours()) + o.Date().hour == 24;
}

bool MonthEnd(const modelobject& o)
{
    return DayEnd(o) && o.Date().day == DaysInMonth(o.Date().year, o.Date().month);
}

bool YearEnd(const modelobject& o) { return DayEnd(o) && o.Date().month == 12 && o.Date().day == 31; }

bool RunEnd(const modelobject& o) { return o.CurrentKey() >= o.EndKey(); }

// Name of a period's sum or mean grid by the tens digit.
std::string PeriodName(const std::string& stored, int tens, const modelobject& o)
{
    const NameParts p = SplitName(stored, 0);
    const long yy = static_cast<long>(o.Date().year % 100);
    const long month = static_cast<long>(o.Date().month);
    const long day = static_cast<long>(o.Date().day);
    const int n = BaseLength(p);
    const char* b = p.base.c_str();
    std::string last;
    switch (tens)
    {
        case 1:
            last = FormatText("%.*s.sum", n, b);
            break;
        case 2:
            last = FormatText("%.*s_%02ld00.sum", n, b, yy);
            break;
        case 3:
            last = FormatText("%.*s_%02ld%02ld.sum", n, b, yy, month);
            break;
        case 4:
            last = FormatText("%.*s_%02ld%02ld.%02lds", n, b, yy, month, day);
            break;
        case 5:
            last = FormatText("%.*s.mit", n, b);
            break;
        case 6:
            last = FormatText("%.*s_%02ld00.mit", n, b, yy);
            break;
        case 7:
            last = FormatText("%.*s_%02ld%02ld.mit", n, b, yy, month);
            break;
        case 8:
            last = FormatText("%.*s_%02ld%02ld.%02ldm", n, b, yy, month, day);
            break;
        default:
            return std::string();
    }
    return p.directory + last;
}

bool PeriodEnded(int tens, const modelobject& o)
{
    switch (tens)
    {
        case 1:
        case 5:
            return RunEnd(o);
        case 2:
        case 6:
            return YearEnd(o);
        case 3:
        case 7:
            return MonthEnd(o);
        case 4:
        case 8:
            return DayEnd(o);
        default:
            return false;
    }
}

// Text after "_Layer_" up to its first '.', or "1" without a layer mark.
std::string VegetationLayer(const std::string& firstFileName)
{
    const std::string mark = "_Layer_";
    const std::size_t at = firstFileName.find(mark);
    if (at == std::string::npos) return "1";
    const std::string rest = firstFileName.substr(at + mark.size());
    return rest.substr(0, rest.find('.'));
}
}  // namespace

// ---------------------------------------------------------------------------
// lookups

int modelobject::FindFreeGridEntry() const
{
    if (!Setup().gridStore) return 0;
    for (int i = 1; i <= kMaxRegistrable; ++i)
        if (!Setup().gridStore[i].InUse()) return i;
    return 0;
}

int modelobject::FindGrid(const std::string& shortName, bool anyEntry)
{
    if (!Setup().gridStore) return 0;
    // Every entry is compared, so a released entry in the middle of the table
    // hides nothing. Without the any-entry flag only entries that hold grid
    // data count (callers use the data directly).
    for (int i = 1; i <= kMaxRegistrable; ++i)
    {
        const GridStoreEntry& e = Setup().gridStore[i];
        if (!e.InUse()) continue;
        if (!anyEntry && !e.data) continue;
        if (e.shortName == shortName)
        {
            NoteGridLookUp(*this, shortName, i, false);
            return i;
        }
    }
    NoteGridLookUp(*this, shortName, 0, false);
    return 0;
}

namespace
{
int FindLabel(const GridStoreEntry* store, const std::string& shortName)
{
    if (!store) return 0;
    for (int i = 1; i <= kMaxRegistrable; ++i)
    {
        const GridStoreEntry& e = store[i];
        if (e.InUse() && !e.shortName.empty() && e.shortName == shortName) return i;
    }
    return 0;
}
}  // namespace

int modelobject::RequireGrid(const std::string& shortName)
{
    const int index = FindLabel(Setup().gridStore, shortName);
    NoteGridLookUp(*this, shortName, index, true);
    if (index > 0) return index;
    ThrowFatal(*log, 33, "\n---------------- !!! ERROR !!!  --------------------------\n", shortName,
               " not found in memory,\nThese data are needed within ", moduleName,
               " \nif they are interpolated data, please specify an interpolator for\n", shortName,
               " in the control file or read it in as a standardfile,\n"
               "-----------------------------------------------------------\n");
}

int modelobject::RequireFirstGrid(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
    {
        const int index = FindLabel(Setup().gridStore, name);
        if (index > 0)
        {
            NoteGridLookUp(*this, name, index, true);
            return index;
        }
    }
    NoteGridLookUp(*this, names.empty() ? std::string() : names.front(), 0, true);
    // "a, b or c", "a, b, c or d"
    std::string list;
    for (std::size_t k = 0; k < names.size(); ++k)
        list += (k == 0 ? "" : (k + 1 == names.size() ? " or " : ", ")) + names[k];
    const std::string dashes(71, '-');
    ThrowFatal(*log, 33, "\n---------------- !!! ERROR !!!  ------------------------------------\n",
               "Wether ", list, " \nwhere found in memory,\n",
               "One of these data sets has to be present within ", moduleName, " \n",
               "If the data are to be interpolated, please specify an interpolatior for\n", list,
               " in the control file,\n", "or read it as a standard grid \n", dashes + "\n");
}

int modelobject::RequireOneOf3Grids(const std::string& n1, const std::string& n2, const std::string& n3)
{
    return RequireFirstGrid({n1, n2, n3});
}

int modelobject::RequireOneOf4Grids(const std::string& n1, const std::string& n2, const std::string& n3,
                                    const std::string& n4)
{
    return RequireFirstGrid({n1, n2, n3, n4});
}

// ---------------------------------------------------------------------------
// registration and release

namespace
{
// Frees the statistics grids that the entry owns (mean, minimum, maximum,
// vegetation-period sum) and clears their names.
void FreeStatisticGrids(memory_handling& mh, GridStoreEntry& e)
{
    const long first = static_cast<long>(e.firstRow), last = static_cast<long>(e.lastRow);
    const long columns = e.statisticsColumns;
    double*** grids[] = {&e.meanGrid, &e.meanCount, &e.minGrid, &e.maxGrid, &e.sumGrid};
    for (double*** g : grids)
    {
        if (*g) mh.FreeMatrix(*g, first, last, 1, columns);
        *g = nullptr;
    }
    e.meanFileName.clear();
    e.minFileName.clear();
    e.maxFileName.clear();
    e.sumFileName.clear();
}
}  // namespace

void modelobject::RegisterGrid(int index, const std::string& fileName, double** data, double*** levelData,
                               long levels, const std::string& shortName, int writeCode, long first,
                               long last)
{
    // Index 0 is what a full table's free-entry search returns: refused too.
    if (index >= kGridStoreLimit || index < 1 || !Setup().gridStore)
        ThrowFatal(*log, 12, "no free grid in memory,(max. ", kGridStoreLimit, ")!");
    GridStoreEntry& e = Setup().gridStore[index];
    NoteGridRegistration(*this, shortName, index);

    // Registering again restarts the statistics: the old grids go first.
    FreeStatisticGrids(*this, e);

    e.fileName = fileName;
    if (e.firstFileName.empty())
    {
        e.firstFileName = fileName;
        e.firstFileNameOwned = 1;
    }
    e.shortName = shortName;
    e.data = data;
    e.levelData = levelData;
    e.levels = levels;
    // until a write says otherwise, the registering object writes the entry
    e.gridWriter = data ? this : nullptr;
    e.stackWriter = levelData ? this : nullptr;
    e.gridWrittenLast = false;
    e.stackWrittenInAStep = e.gridWrittenInAStep = false;
    e.endOfRunCopy.clear();
    e.stepCount = 0.0;
    e.statisticsStarted = 0;

    e.ones = writeCode % 10;
    e.tens = (writeCode % 100) / 10;
    const int hundreds = (writeCode % 1000) / 100;
    e.thousands = (writeCode % 10000) / 1000;
    e.minFlag = (hundreds == 1 || hundreds == 3) ? 1 : 0;
    e.maxFlag = (hundreds == 2 || hundreds == 3) ? 1 : 0;
    e.firstRow = first;
    e.lastRow = last;
    e.statisticsColumns = Setup().ncols;

    auto allocate = [&](double**& grid, std::string& name)
    {
        grid = matrix(first, last, 1, Setup().ncols, Setup().nrows);
        name = fileName;
    };
    if (e.tens != 0)
    {
        allocate(e.meanGrid, e.meanFileName);
        e.meanCount = matrix(first, last, 1, Setup().ncols, Setup().nrows);
    }
    if (e.minFlag) allocate(e.minGrid, e.minFileName);
    if (e.maxFlag) allocate(e.maxGrid, e.maxFileName);
    if (e.thousands != 0) allocate(e.sumGrid, e.sumFileName);

    if (e.ones == 8)
    {
        UpdateStatisticGrids(index, true, false);
        e.gridWrittenInAStep = false;  // written at the set-up, not by a step
    }
}

void modelobject::ReleaseGrid(int index)
{
    if (index > kGridStoreLimit || index < 0 || !Setup().gridStore) return;
    GridStoreEntry& e = Setup().gridStore[index];
    e.fileName.clear();
    e.shortName.clear();
    e.ones = 0;
    e.levels = 0;
    e.data = nullptr;  // the module's own arrays: not freed here
    e.levelData = nullptr;
    e.stepCount = 0.0;
    FreeStatisticGrids(*this, e);
    if (e.firstFileNameOwned) e.firstFileName.clear();
    e.lastStackStampedName.clear();
    e.stackWriter = e.gridWriter = nullptr;
    e.gridWrittenLast = false;
    e.stackWrittenInAStep = e.gridWrittenInAStep = false;
    e.endOfRunCopy.clear();
}

// ---------------------------------------------------------------------------
// output

namespace
{
// Date-stamped name "<base>_YYYYMMDD.HHH" in the stored name's directory. A
// second write at the same date and hour appends the repeat counter
// ("_001", "_002", ...). Grid and stack writes of an entry share the memory.
std::string StampedName(GridStoreEntry& e, const std::string& stored, std::size_t maxBase,
                        const modelobject& o)
{
    const NameParts p = SplitName(stored, maxBase);
    const long y = static_cast<long>(o.Date().year), m = static_cast<long>(o.Date().month);
    const long d = static_cast<long>(o.Date().day), h = static_cast<long>(o.Date().hour);
    std::string last;
    if (e.lastYear == o.Date().year && e.lastMonth == o.Date().month && e.lastDay == o.Date().day &&
        e.lastHour == o.Date().hour)
    {
        ++e.repeatCounter;
        last = FormatText("%.*s_%04ld%02ld%02ld.%03ld_%.03ld", BaseLength(p), p.base.c_str(), y, m, d, h,
                          static_cast<long>(e.repeatCounter));
    }
    else
    {
        e.repeatCounter = 0;
        last = FormatText("%.*s_%04ld%02ld%02ld.%03ld", BaseLength(p), p.base.c_str(), y, m, d, h);
    }
    e.lastYear = o.Date().year;
    e.lastMonth = o.Date().month;
    e.lastDay = o.Date().day;
    e.lastHour = o.Date().hour;
    return p.directory + last;
}
}  // namespace

void modelobject::WriteRegisteredGrid(int index)
{
    if (index < 1 || index > kGridStoreLimit || !Setup().gridStore) return;
    GridStoreEntry& e = Setup().gridStore[index];
    e.stackWriter = this;
    e.stackWrittenInAStep = true;
    e.gridWrittenLast = false;
    const int ones = e.ones;
    if (ones < 1 || ones > 5) return;
    if (ones == 3 && !RunEnd(*this)) return;
    if ((ones == 4 || ones == 5) && !DayEnd(*this)) return;

    std::string name = e.fileName;
    const bool stamped = ones == 2 || ones == 5;
    if (stamped)
    {
        // Stacks keep the first four characters of their base name.
        name = StampedName(e, e.fileName, 4, *this);
        if (!e.stampCollisionWarned)
        {
            for (int i = 1; i <= kGridStoreLimit; ++i)
            {
                const GridStoreEntry& other = Setup().gridStore[i];
                if (i == index || other.lastStackStampedName != name) continue;
                LogMessage(*log, "WARNING: the stacks ", other.shortName, " and ", e.shortName,
                           " are written to the same date-stamped file ", name,
                           "; the later one overwrites the earlier (their file names agree in the first "
                           "four characters)");
                e.stampCollisionWarned = true;
                break;
            }
        }
        e.lastStackStampedName = name;
    }
    if (processNumber != 0) return;
    {
        // the stack of the run's end is one of the states a warm start reads
        std::optional<stateset::EndOfRunWrite> endOfRun;
        if (ones == 3) endOfRun.emplace(Setup().stateSet);
        WriteStack(name, e.levelData, e.levels, Setup().writeAsciiGrids, Setup().writeDoubleGrids);
    }
    if (stamped && RunEnd(*this))
    {
        const stateset::EndOfRunWrite endOfRun(Setup().stateSet);
        WriteStack(e.fileName, e.levelData, e.levels, Setup().writeAsciiGrids, Setup().writeDoubleGrids);
    }
}

namespace
{
// The cells of a statistic entry's rows within each row's active columns; a
// counted cell lies in the catchment (and, with thisProcessOnly, in this
// process's region).
struct EntryCells
{
    const modelobject& o;
    double** data;
    double** zone;
    long firstRow, lastRow;
    bool thisProcessOnly;

    bool Counted(long r, long c) const
    {
        if (zone && zone[r] && !(zone[r][c] > o.Setup().nodata)) return false;
        if (thisProcessOnly && o.mpiRegionsData && o.mpiRegionsData[r] &&
            o.mpiRegionsData[r][c] != o.processNumber)
            return false;
        return true;
    }
    // Visits every cell of the rows and column ranges: fn(r, c, counted).
    template <class Fn>
    void ForEach(Fn fn) const
    {
        for (long r = firstRow; r <= lastRow; ++r)
        {
            if (!data[r]) continue;
            const ColumnSpan span = RowColumns(o.Setup().activeColumns, static_cast<int>(r), o.Setup().ncols);
            for (long c = span.first; c <= span.last; ++c) fn(r, c, Counted(r, c));
        }
    }
};

// The step's part of the statistics of every cell of one entry. The pieces
// of a cell, one after the other on the cell: level 1 of a stack as the grid
// that the statistics follow; the period sums and means (nodata values are
// left out, and each cell counts its own valid steps); the minimum and
// maximum over the run; the sum over the vegetation period. Each reads and
// writes its own cell only, so the rows go to the threads of a cell loop
// (and several entries may share one loop, each cell taking the entries in
// turn).
struct StepAccumulation
{
    modelobject& o;
    GridStoreEntry& e;
    EntryCells cells;
    bool copyLevel, addMean, minMax, first, vegetationSum;

    // Looks up the vegetation period grids of a vegetation sum (a missing
    // one is an error, thrown).
    StepAccumulation(modelobject& owner, GridStoreEntry& entry, const EntryCells& entryCells)
        : o(owner),
          e(entry),
          cells(entryCells),
          copyLevel(e.levelData && !e.suppressLevelCopy && (e.meanGrid || e.minGrid || e.maxGrid)),
          addMean(e.tens != 0 && e.meanGrid),
          minMax(e.minGrid || e.maxGrid),
          first(e.statisticsStarted == 0),
          vegetationSum(e.thousands != 0 && e.sumGrid)
    {
        if (vegetationSum && (!e.vegStart || !e.vegStop || !e.vegDuration))
        {
            const std::string layer = VegetationLayer(e.firstFileName);
            e.vegStart = o.Setup().gridStore[o.RequireGrid("VegetationStart" + layer)].data;
            e.vegStop = o.Setup().gridStore[o.RequireGrid("VegetationStop" + layer)].data;
            e.vegDuration = o.Setup().gridStore[o.RequireGrid("VegetationDuration" + layer)].data;
        }
    }

    // True when the step has cell work.
    bool Any() const { return copyLevel || addMean || minMax || vegetationSum; }

    // The cells of row r within span (rows outside the entry's are skipped).
    void Row(long r, ColumnSpan span) const
    {
        if (r < cells.firstRow || r > cells.lastRow || !cells.data[r]) return;
        for (long c = span.first; c <= span.last; ++c) Cell(r, c, cells.Counted(r, c));
    }

    void Cell(long r, long c, bool in) const
    {
        double** data = cells.data;
        if (copyLevel && in && e.levelData[r]) data[r][c] = e.levelData[r][c][1];
        if (addMean)
        {
            if (!in)
                e.meanGrid[r][c] = o.Setup().nodata;
            else if (!IsMissing(data[r][c], o.Setup().nodata))
            {
                e.meanGrid[r][c] += data[r][c];
                if (e.meanCount) e.meanCount[r][c] += 1.0;
            }
        }
        if (minMax)
        {
            const double v = data[r][c];
            if (first)
            {
                if (e.minGrid) e.minGrid[r][c] = in ? v : o.Setup().nodata;
                if (e.maxGrid) e.maxGrid[r][c] = in ? v : o.Setup().nodata;
            }
            else if (in)
            {
                if (e.minGrid && v < e.minGrid[r][c]) e.minGrid[r][c] = v;
                if (e.maxGrid && v > e.maxGrid[r][c]) e.maxGrid[r][c] = v;
            }
        }
        if (vegetationSum && in && e.vegStart[r][c] >= 0 && e.vegStop[r][c] <= 0 &&
            !IsMissing(data[r][c], o.Setup().nodata))
            e.sumGrid[r][c] += data[r][c];
    }
};

// One cell loop over rows firstRow .. lastRow (the model's active columns)
// in which every cell takes the step of each entry in turn.
void AccumulateSteps(modelobject& o, const std::vector<StepAccumulation>& steps, long firstRow, long lastRow)
{
    if (steps.empty() || firstRow > lastRow) return;
    CellDomain rows;
    rows.firstRow = static_cast<int>(firstRow);
    rows.lastRow = static_cast<int>(lastRow);
    rows.ncols = o.Setup().ncols;
    rows.nodata = o.Setup().nodata;
    rows.activeColumns = o.Setup().activeColumns;
    CellLoop(rows).ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (const StepAccumulation& step : steps) step.Row(r, span);
        });
}

// The sum (or mean) over the vegetation period, written and reset when the period ends.
void EndVegetationPeriod(modelobject& o, GridStoreEntry& e, const EntryCells& cells)
{
    if (e.vegOutputFlag == 1)
    {
        e.vegOutputFlag = 0;
        if (e.thousands == 2)
        {
            cells.ForEach(
                [&](long r, long c, bool in)
                {
                    if (in && e.vegDuration[r][c] != 0) e.sumGrid[r][c] /= e.vegDuration[r][c];
                });
        }
        const NameParts p = SplitName(e.sumFileName, 0);
        const std::string name =
            p.directory + FormatText(e.thousands == 2 ? "%.*s_%04ld_vegper.mit" : "%.*s_%04ld_vegper.sum",
                                     BaseLength(p), p.base.c_str(), static_cast<long>(o.Date().year % 100));
        if (o.processNumber == 0)
            o.WriteMaskedGrid(name, e.sumGrid, o.Setup().writeAsciiGrids, o.Setup().writeDoubleGrids);
    }
    if (e.vegResetFlag == 1)
    {
        cells.ForEach([&](long r, long c, bool in) { e.sumGrid[r][c] = in ? 0.0 : o.Setup().nodata; });
        e.vegResetFlag = 0;
    }
}

// The grid as a run ending in this step writes it under its plain name (the
// write codes that write at the run's end), kept for a run that ends early
// after the step (the last step included, whose end-of-run states are
// written again then): the module may change its grid after this point of
// the step (the potential transpiration is used up by the snow cover).
void KeepEndOfRunCopy(const modelobject& o, GridStoreEntry& e)
{
    const int ones = e.ones;
    const bool atEnd = ones == 2 || ones == 3 || (ones >= 5 && ones <= 8);
    if (!atEnd || !e.data || o.processNumber != 0) return;
    const int rows = o.Setup().nrows, cols = o.Setup().ncols;
    const std::size_t width = static_cast<std::size_t>(cols) + 1;
    e.endOfRunCopyKey = o.CurrentKey();
    e.endOfRunCopy.resize((static_cast<std::size_t>(rows) + 1) * width);
    for (int r = 1; r <= rows; ++r)
        std::copy(
            e.data[r] + 1, e.data[r] + cols + 1,
            e.endOfRunCopy.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r) * width + 1));
}

// The grid itself, by the ones digit of its write code: every step, at the
// run's end, at day, month or year ends; stamped names, and at the run's end
// the last state under the plain name too.
void WriteStepGrid(modelobject& o, GridStoreEntry& e)
{
    e.gridWriter = &o;
    e.gridWrittenLast = true;
    e.gridWrittenInAStep = true;
    double** data = e.data;
    const int ones = e.ones;
    KeepEndOfRunCopy(o, e);
    bool write = false;
    switch (ones)
    {
        case 1:
        case 2:
        case 8:
            write = true;
            break;
        case 3:
            write = RunEnd(o);
            break;
        case 4:
        case 5:
            write = DayEnd(o);
            break;
        case 6:
            write = MonthEnd(o);
            break;
        case 7:
            write = YearEnd(o);
            break;
        default:
            break;
    }
    if (write)
    {
        std::string name;
        if (ones == 8)
            name = e.firstFileName + ".filled";
        else if (ones == 2 || ones == 5 || ones == 6 || ones == 7)
            name = StampedName(e, e.firstFileName, 0, o);
        else
            name = e.firstFileName;
        if (o.processNumber == 0)
        {
            // the grid of the run's end is one of the states a warm start reads
            std::optional<stateset::EndOfRunWrite> endOfRun;
            if (ones == 3) endOfRun.emplace(o.Setup().stateSet);
            o.WriteGrid(name, data, o.Setup().writeAsciiGrids, o.Setup().writeDoubleGrids);
        }
    }
    // at the run's end the last state also goes under the plain name
    const bool plainCopy = ones == 2 || ones == 5 || ones == 6 || ones == 7 || ones == 8;
    if (plainCopy && RunEnd(o) && o.processNumber == 0)
    {
        const stateset::EndOfRunWrite endOfRun(o.Setup().stateSet);
        o.WriteGrid(e.firstFileName, data, o.Setup().writeAsciiGrids, o.Setup().writeDoubleGrids);
    }
}

// At the run's end the minimum and maximum grids; at a period's end the sum
// or mean grid, then reset.
void WritePeriodGrids(modelobject& o, GridStoreEntry& e, const EntryCells& cells)
{
    if (RunEnd(o) && o.processNumber == 0)
    {
        if (e.minGrid)
        {
            const NameParts p = SplitName(e.minFileName, 0);
            o.WriteMaskedGrid(p.directory + FormatText("%.*s.min", BaseLength(p), p.base.c_str()), e.minGrid,
                              o.Setup().writeAsciiGrids, o.Setup().writeDoubleGrids);
        }
        if (e.maxGrid)
        {
            const NameParts p = SplitName(e.maxFileName, 0);
            o.WriteMaskedGrid(p.directory + FormatText("%.*s.max", BaseLength(p), p.base.c_str()), e.maxGrid,
                              o.Setup().writeAsciiGrids, o.Setup().writeDoubleGrids);
        }
    }

    if (e.meanGrid && PeriodEnded(e.tens, o))
    {
        // A cell without any valid step in the period has no sum or mean;
        // a mean is taken over the cell's valid steps.
        cells.ForEach(
            [&](long r, long c, bool in)
            {
                if (!in || !e.meanCount) return;
                const double valid = e.meanCount[r][c];
                if (valid == 0.0)
                    e.meanGrid[r][c] = o.Setup().nodata;
                else if (e.tens >= 5)
                    e.meanGrid[r][c] /= valid;
            });
        if (o.processNumber == 0)
            o.WriteMaskedGrid(PeriodName(e.meanFileName, e.tens, o), e.meanGrid, o.Setup().writeAsciiGrids,
                              o.Setup().writeDoubleGrids);
        e.stepCount = 0.0;
        cells.ForEach(
            [&](long r, long c, bool in)
            {
                if (in) e.meanGrid[r][c] = 0.0;
                if (e.meanCount) e.meanCount[r][c] = 0.0;
            });
    }
}
}  // namespace

namespace
{
// The store entry of a statistics update, or null (no entry, no data).
GridStoreEntry* StatisticEntry(modelobject& o, int index)
{
    if (index < 1 || index > kGridStoreLimit || !o.Setup().gridStore) return nullptr;
    GridStoreEntry& e = o.Setup().gridStore[index];
    return e.data ? &e : nullptr;
}

// The entry's cells, the step counted.
EntryCells StartStatisticStep(modelobject& o, GridStoreEntry& e, bool thisProcessOnly)
{
    e.stepCount += 1.0;
    return EntryCells{o,
                      e.data,
                      o.Setup().gridStore[1].data,
                      static_cast<long>(e.firstRow),
                      static_cast<long>(e.lastRow),
                      thisProcessOnly};
}

// After the cells: the vegetation period, the grid of the step and the period grids.
void EndStatisticStep(modelobject& o, GridStoreEntry& e, const EntryCells& cells, bool accumulateOnly)
{
    if (e.statisticsStarted == 0) e.statisticsStarted = 1;
    if (e.thousands != 0 && e.sumGrid) EndVegetationPeriod(o, e, cells);
    WriteStepGrid(o, e);
    if (accumulateOnly) return;
    WritePeriodGrids(o, e, cells);
}
}  // namespace

void modelobject::FindRegionGrids()
{
    if (mpiRegionsData) return;
    const int regions = FindGrid(label::kMpiRegions, false);
    mpiRegionsData = regions > 0 ? Setup().gridStore[regions].data : nullptr;
    const int helper = FindGrid(label::kMpiHelper, false);
    mpiHelperData = helper > 0 ? Setup().gridStore[helper].data : nullptr;
}

void modelobject::UpdateStatisticGrids(int index, bool thisProcessOnly, bool accumulateOnly)
{
    GridStoreEntry* e = StatisticEntry(*this, index);
    if (!e) return;
    FindRegionGrids();
    const EntryCells cells = StartStatisticStep(*this, *e, thisProcessOnly);
    std::vector<StepAccumulation> steps;
    steps.emplace_back(*this, *e, cells);
    if (!steps.back().Any()) steps.clear();
    AccumulateSteps(*this, steps, cells.firstRow, cells.lastRow);
    EndStatisticStep(*this, *e, cells, accumulateOnly);
}

void modelobject::UpdateStatisticGrids(const std::vector<int>& indices, bool thisProcessOnly)
{
    // every entry's step started, then the cells of all in one loop, then
    // each entry's end in the order of the list: each cell sees the same
    // values in the same order as with one update after the other
    FindRegionGrids();
    std::vector<GridStoreEntry*> entries;
    std::vector<EntryCells> cells;
    std::vector<StepAccumulation> steps;
    long fromRow = 0, toRow = -1;
    for (int index : indices)
    {
        GridStoreEntry* e = StatisticEntry(*this, index);
        if (!e) continue;
        entries.push_back(e);
        cells.push_back(StartStatisticStep(*this, *e, thisProcessOnly));
        StepAccumulation step(*this, *e, cells.back());
        if (!step.Any()) continue;
        if (steps.empty() || cells.back().firstRow < fromRow) fromRow = cells.back().firstRow;
        if (steps.empty() || cells.back().lastRow > toRow) toRow = cells.back().lastRow;
        steps.push_back(step);
    }
    AccumulateSteps(*this, steps, fromRow, toRow);
    for (std::size_t i = 0; i < entries.size(); ++i) EndStatisticStep(*this, *entries[i], cells[i], false);
}

void WriteEndOfRunStates(GridStoreEntry* store, int entries, bool onlyWrittenInAStep)
{
    if (!store) return;
    // The step that ended: the latest of the writers' steps. A grid whose
    // write of that step was not reached (its writer failed before it) is
    // written with its data of now.
    std::int64_t lastStep = std::numeric_limits<std::int64_t>::min();
    for (int i = 1; i < entries && i < kGridStoreSize; ++i)
        for (const modelobject* o : {store[i].gridWriter, store[i].stackWriter})
            if (o) lastStep = std::max(lastStep, o->CurrentKey());
    for (int i = 1; i < entries && i < kGridStoreSize; ++i)
    {
        GridStoreEntry& e = store[i];
        const int ones = e.ones;
        const bool stack = e.stackWriter && (e.stackWrittenInAStep || !onlyWrittenInAStep) && e.levelData &&
                           (ones == 2 || ones == 3 || ones == 5);
        const bool grid = e.gridWriter && (e.gridWrittenInAStep || !onlyWrittenInAStep) && e.data &&
                          ones >= 2 && ones <= 8 && ones != 4;
        const auto writeStack = [&]
        {
            modelobject& o = *e.stackWriter;
            const stateset::EndOfRunWrite endOfRun(o.Setup().stateSet);
            if (o.processNumber == 0)
                o.WriteStack(e.fileName, e.levelData, e.levels, o.Setup().writeAsciiGrids,
                             o.Setup().writeDoubleGrids);
        };
        const auto writeGrid = [&]
        {
            modelobject& o = *e.gridWriter;
            const stateset::EndOfRunWrite endOfRun(o.Setup().stateSet);
            if (o.processNumber != 0) return;
            // as the grid's write point of the step left it
            double** data = e.data;
            std::vector<double*> rows;
            const std::size_t width = static_cast<std::size_t>(o.Setup().ncols) + 1;
            if (e.endOfRunCopyKey == lastStep &&
                e.endOfRunCopy.size() == (static_cast<std::size_t>(o.Setup().nrows) + 1) * width)
            {
                for (int r = 0; r <= o.Setup().nrows; ++r)
                    rows.push_back(e.endOfRunCopy.data() + static_cast<std::size_t>(r) * width);
                data = rows.data();
            }
            o.WriteGrid(e.firstFileName, data, o.Setup().writeAsciiGrids, o.Setup().writeDoubleGrids);
        };
        // of a stack and a grid under one name the one written last in a
        // step wins, as at the run's end
        if (stack && grid && !e.gridWrittenLast)
        {
            writeGrid();
            writeStack();
            continue;
        }
        if (stack) writeStack();
        if (grid) writeGrid();
    }
}
