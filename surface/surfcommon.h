// Helpers shared by the land-surface modules: the file names of vegetation
// layers, an owner of one per-zone statistics table with its zone sums, and
// the test of a computed cell.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/modelobj.h"
#include "kernel/statistic.h"
#include "kernel/teilmod.h"

namespace surface
{
// File name of vegetation layer k: layer 0 keeps the name; a further layer
// gets "_Layer_<k>" in front of the last "." (etp.grd -> etp_Layer_1.grd), or
// at the end of a name without ".".
std::string LayerFileName(const std::string& name, int layer);

// Label of a per-layer grid: base name followed by the layer number.
inline std::string LayerLabel(const std::string& base, int layer) { return base + std::to_string(layer); }

// One statistics table of a module with its own zone sums (records 0 .. n,
// codes and shares copied from the configuration's zone table). A table that
// was never opened, or whose code switches it off, does nothing. Add keeps
// the sums per row (ZoneRowSums), so it may be called from the worker that
// handles the row inside a cell loop; End adds the rows in row order, and the
// sums do not depend on the thread count. Open, Reset, End, Flush and Finish
// belong to the control thread.
class ZoneTable
{
public:
    // Creates the table and writes its header; a failed construction throws
    // its error code.
    void Open(const teilmodellklasse& owner, std::string fileName, int code, int precision,
              const std::string& title, const std::string& second, StatisticsRecord* records,
              int recordCount);
    void Reset();
    void Add(int row, int column, int zone, double value, double weight);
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

// First and last active column of row r, clamped to 1 .. ncols (an empty
// range when the row has no active cell).
inline void ActiveColumns(const modelobject& m, int r, int& first, int& last)
{
    first = 1;
    last = m.ncols;
    if (m.activeColumns)
    {
        first = std::max(m.activeColumns[r].first, 1);
        last = std::min(m.activeColumns[r].last, m.ncols);
    }
}

// Zone number (statistics index) of a cell with a zone value; 0 when the
// code lies outside the configuration's code table.
inline int ZoneNumberOf(const modelobject& m, double zoneValue)
{
    const int code = static_cast<int>(zoneValue);
    if (!m.zoneIndexByCode || code < 0 || code > m.maxZoneCode) return 0;
    return m.zoneIndexByCode[code];
}
}  // namespace surface
