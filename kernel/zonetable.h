// The zone statistics table of a module: one per-zone table (a statistics
// file with one column per zone) with its own zone sums. Every module that
// writes a per-zone table uses it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/modelobj.h"
#include "kernel/statistic.h"
#include "kernel/teilmod.h"

// One statistics table of a module with its own zone sums (records 0 .. n,
// codes and shares copied from the configuration's zone table). A table that
// was never opened, or whose code switches it off, does nothing. Add keeps
// the sums per row (ZoneRowSums), so it may be called from the worker that
// handles the row inside a cell loop; End adds the rows in row order, and the
// sums do not depend on the thread count. Open, Reset, End, Flush and Finish
// belong to the control thread.
class ZoneStatisticsTable
{
public:
    // Creates the table and writes its header; a failed construction throws
    // its error code.
    void Open(const teilmodellklasse& owner, std::string fileName, int code, int precision,
              const std::string& title, const std::string& second, StatisticsRecord* records,
              int recordCount);
    // Starts the sums of a step (and counts it towards the row's interval).
    void Reset();
    // Starts the sums anew within the same step, without counting a step:
    // for a module that starts them every sub-step.
    void ClearSums();
    void Add(int row, int column, int zone, double value, double weight);
    // Adds sums of a module's own weighting to a zone on a row: the weighted
    // count (field 1, gates the zone's value), the value sum (2) and the
    // weight sum (5); the zone's value is then value sum / weight sum.
    void AddSums(int row, int zone, double count, double valueSum, double weightSum);
    void End(long year, long month, long day, long hour);
    void Flush();
    void Finish();
    bool IsOpen() const { return table_ != nullptr; }
    const zonalstatistic* Table() const { return table_.get(); }

private:
    std::vector<ZoneRecord> zones_;
    ZoneRecord* data_ = nullptr;
    std::unique_ptr<zonalstatistic> table_;
    std::unique_ptr<ZoneRowSums> rows_;  // rows 1 .. nrows
};
