/*
 * Two independent checks reject numbers read from an earlier run's state before the model uses
 * them, each handing its message and code to ThrowFatal. One tests a single storage value against
 * a fixed symmetric limit. The other walks a grid or stack row by row, asks the caller's callback
 * for each cell's range, and stops at the first value that fails.
 */
#include "kernel/statecheck.h"

#include <cmath>

#include "kernel/errors.h"
#include "kernel/stringformat.h"

void CheckStorageFileValue(DiagnosticsLog& log, const std::string& module, const std::string& file,
                           const std::string& label, double value)
{
    constexpr ValueRange kStorageRange{-kStorageValueLimit, kStorageValueLimit};
    if (kStorageRange.Holds(value)) return;  // NaN fails
    ThrowFatal(log, 71, module.empty() ? "" : "(", module, module.empty() ? "" : ") ",
               "error in storage file content reading ", label, ": ", ExactText(value), " in ", file,
               " is outside ", kStorageRange.Text());
}

void CheckStateGrid(DiagnosticsLog& log, const std::string& file, const std::string& label, double** grid,
                    double*** stack, int firstLevel, int lastLevel, int rows, int columns,
                    const StateCellRange& rangeOf, const char* kind)
{
    // For a plain grid the callers pass level 0, which the message leaves out.
    auto fail = [&](int r, int c, int level, double v, const auto&... why)
    {
        if (stack)
            ThrowFatal(log, 22, kind, " ", file, " (", label, "): the cell in row ", r, ", column ", c,
                       ", level ", level, " holds ", ExactText(v), ", ", why...);
        ThrowFatal(log, 22, kind, " ", file, " (", label, "): the cell in row ", r, ", column ", c, " holds ",
                   ExactText(v), ", ", why...);
    };
    // a cell the model does not compute is written back as it was read, and
    // level 0 of a stack is kept unused: they hold finite numbers (nodata
    // included) as well
    auto finite = [&](int r, int c, int level, double v)
    {
        if (!std::isfinite(v)) fail(r, c, level, v, "not a finite number");
    };
    // Rows and columns count from 1, so the arrays must be indexable up to [rows][columns].
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
        {
            // Made afresh for each cell, so neither bounds nor a permission for empty levels carry
            // over from the previous one.
            StateRange range{0.0, 0.0};
            const bool checked = rangeOf(r, c, range);
            // With levels 1 to 3, a checked cell has only level 0 tested here and 1 to 3 against
            // its range below; an unchecked cell has 0 to 3 tested here.
            if (stack)
                for (int l = 0; l <= (checked ? firstLevel - 1 : lastLevel); ++l)
                    finite(r, c, l, stack[r][c][l]);
            else if (!checked)
                finite(r, c, 0, grid[r][c]);
            if (!checked) continue;
            if (!stack)
            {
                const double v = grid[r][c];
                if (!range.Holds(v)) fail(r, c, 0, v, "outside ", range.Text());
                continue;
            }
            for (int l = firstLevel; l <= lastLevel; ++l)
            {
                const double v = stack[r][c][l];
                if (!range.Holds(v)) fail(r, c, l, v, "outside ", range.Text());
            }
        }
}
