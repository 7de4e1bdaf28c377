// GridStore: the table of named grids shared by all model objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class modelobject;

// One entry of the grid store (index 0 unused, 1..999 registrable, 1000 refused).
struct GridStoreEntry
{
    double** data = nullptr;       // the grid, owned by the registering module
    double** meanGrid = nullptr;   // owned by the entry
    double** meanCount = nullptr;  // valid steps per cell in the period of meanGrid, owned by the entry
    double** minGrid = nullptr;
    double** maxGrid = nullptr;
    double*** levelData = nullptr;  // stack data, owned by the module
    long levels = 1;
    std::string fileName;
    std::string meanFileName, minFileName, maxFileName;
    std::string shortName;  // the label: key of all lookups
    int ones = 0, tens = 0;
    int minFlag = 0, maxFlag = 0;
    int statisticsStarted = 0;
    int suppressLevelCopy = 0;
    double stepCount = 1.0;
    int thousands = 0;
    double** sumGrid = nullptr;
    std::string sumFileName;
    int vegOutputFlag = 0, vegResetFlag = 0;
    double** vegStart = nullptr;
    double** vegStop = nullptr;
    double** vegDuration = nullptr;

    // set-up content of a grid that is re-read during the run and returns to
    // it (configuration)
    double** setupCopy = nullptr;

    std::string firstFileName;  // name used by UpdateStatisticGrids
    int firstFileNameOwned = 0;
    // zone statistics of a standard grid (configuration)
    int statisticsCode = 0;
    std::string statisticsFileName;

    std::int64_t repeatCounter = 0;
    std::int64_t lastYear = 0, lastMonth = 0, lastDay = 0, lastHour = 0;
    std::int64_t firstRow = 0, lastRow = 0;
    // last column of the statistics grids (the registering object's columns),
    // needed to free them again
    long statisticsColumns = 0;

    // name of the last date-stamped stack file, to detect two stacks whose
    // shortened names collide; warned once per entry
    std::string lastStackStampedName;
    bool stampCollisionWarned = false;

    // The objects that write the entry each step as a stack
    // (WriteRegisteredGrid) and as a grid (UpdateStatisticGrids), the
    // registering object until then, and which of the two wrote last: a run
    // that ends early after a whole step writes its end-of-run states
    // through them (WriteEndOfRunStates).
    modelobject* stackWriter = nullptr;
    modelobject* gridWriter = nullptr;
    bool gridWrittenLast = false;
    // whether a step wrote the stack or the grid at all: one that no step
    // writes (a tracer store its module never writes) is no state of the
    // run's end (WriteEndOfRunStates)
    bool stackWrittenInAStep = false;
    bool gridWrittenInAStep = false;
    // The grid (rows 1 .. nrows, columns 1 .. ncols, rows of ncols + 1
    // values) as its write in the last step left it, for a write code that
    // writes at the run's end: what such a run writes.
    std::vector<double> endOfRunCopy;
    std::int64_t endOfRunCopyKey = 0;  // the time key of its step

    // An entry is in use when it has a label, a file name or data.
    bool InUse() const
    {
        return !shortName.empty() || !fileName.empty() || data != nullptr || levelData != nullptr;
    }
};

// The size of the grid store, in one place: entries 1 .. kGridStoreLimit - 1
// can be registered; the limit itself is refused and named in the messages
// of a full store. The table has kGridStoreSize entries (index 0 unused).
constexpr int kGridStoreLimit = 1000;
constexpr int kGridStoreSize = kGridStoreLimit + 1;

// Writes, as members of the writers' open state set (kernel/stateset.h,
// CommonSetup::stateSet), every grid
// and stack of the store that its write code writes under its own name at
// the run's end (ones digit 3, and the copy of the last state that 2, 5, 6,
// 7 and 8 write), as its write of the last step left it (a grid) or with its
// data of now (a stack), by the object that writes it each step: the states
// a warm start reads, for a run that ends early after a whole step. `store` holds `entries` entries (index 0
// unused). With `onlyWrittenInAStep` (a whole step has been run before) an
// entry that no step wrote is left out: no step writes it, so no run's end
// does (a tracer store its module never writes). A failing write throws its
// code (its message written).
void WriteEndOfRunStates(GridStoreEntry* store, int entries, bool onlyWrittenInAStep = true);
