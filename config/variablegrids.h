// Variable grids, periodic re-reading of standard grids and the zone
// statistics of the standard grids.
//
// Variable grids ("[variable_grids]") are state grids that the modules change
// during the run, such as a soil storage: each is read from its file or filled
// with a default value inside the catchment. They follow the standard grids in
// the grid store, so that the standard grids occupy entries 2 .. F-1 and the
// variable grids F .. F+V-1.
//
// A standard grid with a "periodicity" is re-read from a date-stamped file
// ("<file>_YYYYMMDDHH") whenever its unit count and sub-unit count reach their
// targets; a grid that is not "persistent" returns to its set-up content after
// the given number of steps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/modelobj.h"
#include "kernel/statistic.h"
#include "kernel/zonetable.h"

// One entry of "[variable_grids]".
struct VariableGrid
{
    std::string fileName;    // as written; the directories apply when it is read or written
    std::string identifier;  // the grid's label in the store
    int fillCode = 0;        // hole filling of the grid reader
    double defaultValue = 0.0;
    int writeCode = 0;  // grid write code
    int readFlag = 0;   // 1: read from the file at set-up; otherwise filled with the default value
    int entry = 0;      // store entry
};

// Zone statistics of one registered grid with a statistics file.
struct GridStatisticsTable
{
    int entry = 0;  // store entry of the grid
    ZoneStatisticsTable table;
};

// Name of a periodic grid's file for a step: "%s_%04ld%02ld%02ld%02ld" with
// the file name, year, month, day and hour.
std::string PeriodicGridFileName(const std::string& fileName, const StepDate& date);

// The calendar value that a periodic grid watches by its unit word: the hour
// for H (and for D: the unit is then the day, the sub-unit the step in it),
// the day for M, the month for Y. Returns false when the word has none of
// these letters (the grid is then never re-read).
bool PeriodicWatchedValue(const std::string& unitWord, const StepDate& date, std::int64_t& watched);
