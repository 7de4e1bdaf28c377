// GridStore: the table of named grids shared by all model objects.
#pragma once

#include <cstdint>
#include <string>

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
