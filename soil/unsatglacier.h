// The glacier shares of the soil model's zones (soil/unsatglacier.cpp): per
// subbasin, whether it holds glacier cells and the sums of the cells'
// glacierized and glacier-free shares. The total runoff of a glacierized
// subbasin adds the soil's runoff to what the glaciers gave.
#pragma once

#include <cstddef>
#include <vector>

struct CommonSetup;

// Per-zone glacier shares of the soil zones (zones 0 .. n).
struct GlacierZoneShare
{
    unsigned char glacierized = 0;
    double glacierSum = 0.0;
    double freeSum = 0.0;
};

class SoilGlacierZones
{
public:
    // From the glacier grid (share of the cell under ice, 0 .. 1; null: no
    // glacier grids, no zones): every cell of a zone of the model's zone set
    // (`zoneGrid`, the codes of the zone set of `setup`).
    void SetUp(const CommonSetup& setup, double** zoneGrid, double** glacierFraction);
    // Flags the subbasins that have gained glacier cells since set-up (the
    // yearly glacier update can create glaciers anywhere); a flag stays set.
    void MarkNew(const CommonSetup& setup, double** zoneGrid, double** glacierFraction);
    void Clear() { zones_.clear(); }
    // Zones 0 .. n, empty without glacier grids.
    const std::vector<GlacierZoneShare>& Zones() const { return zones_; }
    // Subbasin `zone` holds glacier cells.
    bool Glacierized(std::size_t zone) const { return zone < zones_.size() && zones_[zone].glacierized != 0; }

private:
    // The index of the zone of cell r, c in the zone set; 0 when it has none.
    static int ZoneOf(const CommonSetup& setup, double** zoneGrid, int r, int c);
    std::vector<GlacierZoneShare> zones_;
};
