// Grid table: the zone grid, the elevation model and the standard grids of a
// run ("[zone_grid]", "[elevation_model]", "[standard_grids]"), with the
// settings the set-up reads or creates them by and the counters of their
// periodic re-reading (config/gridtab.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/commonsetup.h"
#include "kernel/gridstore.h"

class modelobject;

// Settings of one grid of the grid table, kept per grid-store index. The
// store entry itself gets the file name, the label, the output name (first
// file name) and the statistics file and code.
struct GridTableEntry
{
    std::string fileName;   // as written in the control file (no directory)
    std::string label;      // label in the grid store
    bool keyStyle = false;  // the line used "key = value" settings, not a positional fill code

    int fillCode = 0;           // hole-filling code for the grid reader
    int readCode = 1;           // > 0: read from the file at set-up; else created from defaultValue
    double defaultValue = 0.0;  // value of a created grid inside the zone area
    int writeCode = 0;          // grid write code (0: not written)
    std::string outName;        // name the grid is written under (empty: the file name)
    std::string statFile;       // zone statistics file (empty: none)
    int statCode = 0;           // statistics code of that table

    // periodic re-reading: the grid is periodic when periodN > 0
    int periodN = -1;        // number of units between re-reads
    std::string periodUnit;  // unit word; its letters H, D, M, Y choose the watched calendar value
    int periodM = -1;        // sub-unit at which the re-read happens
    bool persistent = true;  // re-read values stay; otherwise they stay persistDuration steps
    int persistDuration = 0;

    // counters of the periodic re-reading
    int unitCount = 0;
    int subUnitCount = 0;
    std::int64_t lastWatched = 9999;
    std::int64_t lastWatchedSecond = 9999;
    bool temporary = false;  // re-read values shown for a limited number of steps
    int stepCount = 0;
    std::string periodicFileName;  // name of the last date-stamped file

    bool IsPeriodic() const { return periodN > 0; }
};

// What a periodic standard grid needs at a step.
enum class PeriodicAction
{
    None,    // nothing
    Reread,  // read from its date-stamped file (GridTable::PeriodicFileName)
    Restore  // back to its set-up content: the re-read values' time is over
};

class GridTable
{
public:
    GridTable() : entries_(kGridStoreSize) {}

    // Reads "[zone_grid]", "[elevation_model]" and "[standard_grids]" from
    // the reader's open control file into entries 1, 2 and 3 .. S + 2, and
    // the file names, labels, output names and statistics settings into the
    // same entries of the store; returns S, which goes into
    // standardGridCount as soon as it is read (before the grid lines). More
    // standard grids than the store holds: FATAL message, 12; a line without
    // file name and label or a key-style line without fill code: the
    // reader's control-file error.
    int Read(modelobject& reader, GridStoreEntry* store, int& standardGridCount);

    const GridTableEntry& operator[](int index) const { return entries_[static_cast<std::size_t>(index)]; }
    int Size() const { return static_cast<int>(entries_.size()); }

    // Counts one step of the periodic grid at `index` on the calendar value
    // its unit watches: a smaller value than last time starts a new unit
    // (day, month or year), a larger one the next sub-unit. At the target
    // unit and sub-unit count the grid is due for re-reading (counters start
    // again; a grid that is not persistent is then shown for persistDuration
    // steps, after which it is due for restoring). None for a grid that is
    // not periodic or whose unit word watches nothing.
    PeriodicAction AdvancePeriodic(int index, const StepDate& date);
    // The date-stamped file of the last re-read of the grid at `index`.
    const std::string& PeriodicFileName(int index) const { return (*this)[index].periodicFileName; }

private:
    std::vector<GridTableEntry> entries_;  // indexed by grid-store index, kGridStoreSize entries
};
