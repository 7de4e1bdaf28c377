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

// What a table takes from the model it belongs to: the grid and its cell
// areas, the zone set (codes and area shares are copied from zoneTable), the
// output directory and the zone list of statistics kinds 5 and 6. Pointers
// are borrowed and must outlive the table.
struct ZoneTableSource
{
    DiagnosticsLog* log = nullptr;
    double** relCellArea = nullptr;  // "RelCellArea" (rows x columns, 1-based) or null: every cell counts 1
    int nrows = 0;
    int ncols = 0;
    const ZoneRecord* zoneTable = nullptr;  // records 0 .. numZones, or null (codes and shares 0)
    int numZones = 0;
    std::string outputDirectory;
    int outputListCount = 0;
    const int* outputList = nullptr;  // zone codes in entries 1 .. outputListCount

    // The grid, zone set and output directory of a model object, with the
    // zone list it was given.
    static ZoneTableSource Of(const modelobject& owner, int outputListCount, const int* outputList);
    // The same for a module, with its own zone list.
    static ZoneTableSource Of(const teilmodellklasse& owner);
};

// One statistics table of a module with its own zone sums (records 0 .. n,
// codes and shares copied from the configuration's zone table). A table that
// was never opened, or whose code switches it off, does nothing.
//
// Two ways to add a cell:
// - Add keeps the sums per row (ZoneRowSums), so it may be called from the
//   worker that handles the row inside a cell loop; End adds the rows in row
//   order, and the sums do not depend on the thread count.
// - AddInOrder (control thread only) adds straight to the step sums in the
//   order of the calls: for a module that walks its cells on the control
//   thread after its loop, whose sums then come out exactly as that walk
//   adds them.
// Open, Reset, AddInOrder, SetZoneMean, End, Flush and Finish belong to the
// control thread. The zone records live on the heap, so an open table may be
// moved (it is never copied).
class ZoneStatisticsTable
{
public:
    // Creates the table and writes its header; a failed construction throws
    // its error code.
    void Open(const ZoneTableSource& source, std::string fileName, int code, int precision,
              const std::string& title, const std::string& second, StatisticsRecord* records,
              int recordCount);
    void Open(const teilmodellklasse& owner, std::string fileName, int code, int precision,
              const std::string& title, const std::string& second, StatisticsRecord* records, int recordCount)
    {
        Open(ZoneTableSource::Of(owner), std::move(fileName), code, precision, title, second, records,
             recordCount);
    }
    // Starts the sums of a step (and counts it towards the row's interval).
    void Reset();
    // Starts the sums anew within the same step, without counting a step:
    // for a module that starts them every sub-step.
    void ClearSums();
    void Add(int row, int column, int zone, double value, double weight);
    void AddInOrder(int row, int column, int zone, double value, double weight);
    // Adds sums of a module's own weighting to a zone on a row: the weighted
    // count (field 1, gates the zone's value), the value sum (2) and the
    // weight sum (5); the zone's value is then value sum / weight sum.
    void AddSums(int row, int zone, double count, double valueSum, double weightSum);
    // Sets the step's value of zone 1 .. n to a value computed for the zone
    // as a whole (a subbasin's runoff), weighted with the zone's area share.
    void SetZoneMean(int zone, double value);
    void End(const StepDate& date);
    void Flush();
    void Finish();
    bool IsOpen() const { return table_ != nullptr; }
    // Open and switched on by its code (writes a file).
    bool IsActive() const { return table_ && table_->IsActive(); }
    const zonalstatistic* Table() const { return table_.get(); }
    // The file name with the output directory in front of a relative name.
    const std::string& FileName() const { return fileName_; }

private:
    // The zone records 0 .. n and the pointer to them whose address the
    // statistics table keeps.
    struct Zones
    {
        std::vector<ZoneRecord> records;
        ZoneRecord* data = nullptr;
    };
    std::unique_ptr<Zones> zones_;
    std::string fileName_;
    std::unique_ptr<zonalstatistic> table_;
    std::unique_ptr<ZoneRowSums> rows_;  // rows 1 .. nrows, only for a table switched on
};
