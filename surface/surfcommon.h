// Helpers shared by the land-surface modules: the file names of vegetation
// layers, the statistics table (kernel/zonetable.h), and the test of a
// computed cell.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/modelobj.h"
#include "kernel/statistic.h"
#include "kernel/teilmod.h"
#include "kernel/zonetable.h"

namespace surface
{
// File name of vegetation layer k: layer 0 keeps the name; a further layer
// gets "_Layer_<k>" in front of the last "." (etp.grd -> etp_Layer_1.grd), or
// at the end of a name without ".".
std::string LayerFileName(const std::string& name, int layer);

// Label of a per-layer grid: base name followed by the layer number.
inline std::string LayerLabel(const std::string& base, int layer) { return base + std::to_string(layer); }

// The statistics table of every module (kernel/zonetable.h).
using ZoneTable = ::ZoneStatisticsTable;

// First and last active column of row r, clamped to 1 .. ncols (an empty
// range when the row has no active cell).
inline void ActiveColumns(const modelobject& m, int r, int& first, int& last)
{
    first = 1;
    last = m.Setup().ncols;
    if (m.Setup().activeColumns)
    {
        first = std::max(m.Setup().activeColumns[r].first, 1);
        last = std::min(m.Setup().activeColumns[r].last, m.Setup().ncols);
    }
}

// Zone number (statistics index) of a cell with a zone value; 0 when the
// code lies outside the configuration's code table.
inline int ZoneNumberOf(const modelobject& m, double zoneValue)
{
    const int code = static_cast<int>(zoneValue);
    if (!m.Setup().zoneIndexByCode || code < 0 || code > m.Setup().maxZoneCode) return 0;
    return m.Setup().zoneIndexByCode[code];
}
}  // namespace surface
