// Glacier shares of the soil model's zones.
#include "soil/unsatglacier.h"

#include <cmath>

#include "kernel/commonsetup.h"
#include "kernel/nodata.h"

// Sums up the glacier cover of the grid cells per soil zone. SetUp rebuilds the records from the
// whole grid, and MarkNew later only raises flags in them, so it has no effect before SetUp has
// run with a glacier grid. Both find a cell's record through ZoneOf, whose 0 means no zone and
// makes them skip the cell.
int SoilGlacierZones::ZoneOf(const CommonSetup& setup, double** zoneGrid, int r, int c)
{
    const double zone = zoneGrid[r][c];
    if (IsMissing(zone, setup.nodata)) return 0;
    // Rounded, not cut, so a stored 6.9999 still gives code 7.
    const long code = std::lround(zone);
    // The range tests come first because the code indexes the array.
    if (code < 0 || code > setup.maxZoneCode || setup.zoneIndexByCode[code] < 1) return 0;
    return setup.zoneIndexByCode[code];
}

void SoilGlacierZones::MarkNew(const CommonSetup& setup, double** zoneGrid, double** glacierFraction)
{
    if (!glacierFraction || zones_.empty()) return;
    for (int r = 1; r <= setup.nrows; ++r)
        for (int c = 1; c <= setup.ncols; ++c)
        {
            // Written as a negation so that NaN is skipped too.
            if (!(glacierFraction[r][c] > 0.0)) continue;
            const int zone = ZoneOf(setup, zoneGrid, r, c);
            if (zone > 0) zones_[static_cast<std::size_t>(zone)].glacierized = 1;
        }
}

void SoilGlacierZones::SetUp(const CommonSetup& setup, double** zoneGrid, double** glacierFraction)
{
    // Cleared before the null test, so a run without glacier grids ends with no zones and
    // Glacierized() answers false.
    zones_.clear();
    if (!glacierFraction) return;
    zones_.assign(static_cast<std::size_t>(setup.numZones) + 1, GlacierZoneShare());
    for (int r = 1; r <= setup.nrows; ++r)
        for (int c = 1; c <= setup.ncols; ++c)
        {
            const int zone = ZoneOf(setup, zoneGrid, r, c);
            if (zone == 0) continue;
            GlacierZoneShare& share = zones_[static_cast<std::size_t>(zone)];
            const double f = glacierFraction[r][c];
            if (f > 0)
            {
                share.glacierized = 1;
                share.glacierSum += f;
                // Shares of 0.3 and 0 in one zone give a glacierSum of 0.3 and a freeSum of 1.7,
                // together the cell count 2.
                share.freeSum += 1.0 - f;
            }
            else
            {
                share.freeSum += 1.0;
            }
        }
}
