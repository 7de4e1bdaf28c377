// Checks of the state a warm start reads: the values of the storage content
// file and of the state grids and stacks written by an earlier run. A value
// that is not a finite number, or one the model cannot hold, would travel
// into every later step, the tables and the next storage file; it stops the
// set-up instead, naming the file and the label or cell.
#pragma once

#include <functional>
#include <string>

#include "kernel/diaglog.h"
#include "kernel/nodata.h"
#include "kernel/valuerange.h"

// Largest magnitude of a number of the storage content file (contents of the
// linear storages and flow-time zones in mm per step, their tracer amounts,
// glacier storages).
constexpr double kStorageValueLimit = 1e12;

// A storage content file value that is not a finite number within
// -kStorageValueLimit .. kStorageValueLimit: "FATAL: error in storage file
// content reading <label>: <value> in <file> is outside -1e+12 .. 1e+12" and
// code 71. `module` (may be empty) precedes the message in brackets.
void CheckStorageFileValue(DiagnosticsLog& log, const std::string& module, const std::string& file,
                           const std::string& label, double value);

// One state grid (`stack` null) or stack (levels first .. last of each
// cell) read for a warm start. `rangeOf`(r, c, range) gives the range of a
// cell, or false for a cell that is not checked. Every checked value must be
// a finite number within the range (or, where the range allows it, a level
// that holds nothing: see StateRange); the first that is not writes "FATAL:
// state grid <file> (<label>): the cell in row r, column c[, level l] holds
// <value>, outside <range text>" and stops with code 22. The cells that are
// not checked, and level 0 of every cell of a stack (levels 0 .. last, as
// ReadStack gives them), must hold finite numbers: "... holds <value>, not a
// finite number", code 22.
struct StateRange : ValueRange
{
    // A level that holds nothing passes as well: the model's nodata value
    // `nodata`, which a run writes there, or -9999, which a run under a lower
    // zone nodata wrote there before (the layered snow pack reads any value
    // at or below -9999 as an empty level).
    bool nodataAllowed = false;
    double nodata = ::kNodata;  // the model's nodata value

    constexpr StateRange() : ValueRange{0.0, 0.0} {}
    constexpr StateRange(double low, double high, bool emptyLevels = false)
        : ValueRange{low, high}, nodataAllowed(emptyLevels)
    {
    }
    constexpr StateRange(const ValueRange& range, bool emptyLevels = false)
        : ValueRange(range), nodataAllowed(emptyLevels)
    {
    }
    // NaN fails
    constexpr bool Holds(double v) const
    {
        return ValueRange::Holds(v) || (nodataAllowed && (v == ::kNodata || v == nodata));
    }
};
using StateCellRange = std::function<bool(int, int, StateRange&)>;
// `kind` names the grid in the message ("state grid", or "grid" for an input
// grid checked against the physical range of its quantity).
void CheckStateGrid(DiagnosticsLog& log, const std::string& file, const std::string& label, double** grid,
                    double*** stack, int firstLevel, int lastLevel, int rows, int columns,
                    const StateCellRange& rangeOf, const char* kind = "state grid");
