// Cells that take their values from the master cell of their hydrologic
// response unit (SpinUp on response units: only the masters are computed).
//
// The one rule of every module: a cell of the domain whose master grid value
// is nodata belongs to the unit given by its unit grid value, rounded to the
// nearest integer; a unit outside 1 .. the list's count (or a value that is
// not finite) stops the run with code kResponseUnitOutOfList after the
// message "FATAL: <who>: hydrologic response unit <u> of row <r>, column <c>
// is not in the list of units (1 .. <n>)".
#pragma once

#include <cmath>
#include <cstddef>

#include "kernel/cellloop.h"
#include "kernel/errors.h"
#include "kernel/nodata.h"

// an out-of-range error: the code of an exception that is no error code
constexpr int kResponseUnitOutOfList = kNonIntegerExceptionCode;

// The unit of a represented cell, rounded; 0 when the value is not finite or
// outside 1 .. count.
inline long ResponseUnitOf(double value, std::size_t count)
{
    if (!std::isfinite(value)) return 0;
    const long u = std::lround(value);
    return (u >= 1 && static_cast<std::size_t>(u) <= count) ? u : 0;
}

// copy(r, c, masterRow, masterColumn) for every computed cell of the loop
// whose master grid value is nodata. `units` is the unit list with
// UnitCount() and units[u].row / .column (SpinUpTable, kernel/spinuptable.h).
template <class UnitTable, class Copy>
void CopyFromMasters(CellLoop& loop, DiagnosticsLog& log, const char* who, double** unitGrid,
                     double** masterGrid, const UnitTable& units, const Copy& copy)
{
    const double nodata = loop.Domain().nodata;
    const std::size_t count = units.UnitCount();
    loop.ForEachCell(
        [&](int r, int c)
        {
            if (!IsMissing(masterGrid[r][c], nodata)) return;
            const long u = ResponseUnitOf(unitGrid[r][c], count);
            if (u == 0)
            {
                loop.Fail(log, kResponseUnitOutOfList, "FATAL: ", who, ": hydrologic response unit ",
                          unitGrid[r][c], " of row ", r, ", column ", c,
                          " is not in the list of units (1 .. ", count, ")");
                return;
            }
            const auto& unit = units.units[static_cast<std::size_t>(u)];
            copy(r, c, unit.row, unit.column);
        });
}
