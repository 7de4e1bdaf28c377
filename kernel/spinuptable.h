// The list of hydrologic response units of a SpinUp run.
//
// A hydrologic response unit (HRU) is a class of cells that share the same
// classes of some standard grids (for instance elevation bands combined with
// land-use classes). The configuration numbers the units from 1 in the order
// in which its scan meets them and fills this list; the application driver
// owns it and hands it to every module through the set-up record. Modules that
// work by units copy a unit's master cell into its other cells
// (kernel/responseunits.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One hydrologic response unit.
struct HydrologicResponseUnit
{
    std::uint64_t id = 0;  // 1, 2, ... in the order the units are first met (0: placeholder)
    std::string key;       // the unit's class combination, e.g. "0002'0013'"
    int row = 0;           // master cell: the unit's first cell in scan order
    int column = 0;
    bool flag = false;  // free for the modules that work by units; false when made
};

// The list of units handed to the driver: element 0 is a placeholder record
// (id 0, empty key, row and column 0), then the units in id order.
struct SpinUpTable
{
    std::vector<HydrologicResponseUnit> units = std::vector<HydrologicResponseUnit>(1);

    // Number of real units (without the placeholder).
    std::size_t UnitCount() const { return units.empty() ? 0 : units.size() - 1; }
};
