// The glaciers of a dynamic glacier run: one record per glacier code with its
// area, volume and elevation bands, built from the glacier grids at set-up and
// updated once a year from the glaciers' mass balance. Runs on the control
// thread between the parallel loops of the snow step.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>

#include "kernel/modelobj.h"
#include "surface/glacierdyn.h"

namespace glacierdyn
{
constexpr int kGlacierInTwoSubbasinsCode = 84;

// The grids the glacier list reads and rewrites (1-based, row pointers).
struct GlacierField
{
    int nrows = 0;
    int ncols = 0;
    double cellsize = 0.0;
    double nodata = -9999.0;
    const ColumnRange* activeColumns = nullptr;  // all columns when null
    double** fraction = nullptr;                 // GlacierizedCells
    double** code = nullptr;                     // GlacierCodes
    double** fractionOld = nullptr;              // GlacierizedCellsOld
    double** codeOld = nullptr;                  // GlacierCodesOld
    double** firnTotal = nullptr;                // firn total of the cell
    double*** firn = nullptr;                    // firn stack [row][col][0 .. firnLevels]
    int firnLevels = 0;
    double** massBalance = nullptr;     // GlacierMassBalance
    double** oldMassBalance = nullptr;  // OldGlacierMassBalance
    double** subbasin = nullptr;        // subbasin code of the cell
    double** elevation = nullptr;
};

struct GlacierSettings
{
    double VAscaling = 0.0;
    double VAexponent = 1.0;
    int numElevBands = 1;
    int extraWeightFactorBand0 = 0;
    double relSizeNewGlacier = 0.25;
};

struct GlacierRecord
{
    int code = 0;
    double cellsize = 0.0;
    long count = 0;
    double area = 0.0;
    double volume = 0.0;
    double referenceArea = 0.0;
    double referenceVolume = 0.0;
    double c = 0.0;
    double gamma = 1.0;
    double cellsToChange = 0.0;
    double subbasin = 0.0;
    double lostMass = 0.0;
    double oldFractionSum = 0.0;
    double newFractionSum = 0.0;
    double massPerFraction = 0.0;
    BandSet bands;  // elevation bounds, bands and the cells in them
};

class GlacierList
{
public:
    using Message = std::function<void(const std::string&)>;

    // Builds the list from the glacier grids. Returns 0, or 84 with `message`
    // (the text of the fatal message after its prefix) set when a glacier's
    // cells lie in two subbasins.
    int Build(const GlacierField& f, const GlacierSettings& s, std::string& message);
    // Yearly update: mass balance to volume, volume to area, the area change
    // placed on the cells. `debug` and `warning` receive message texts.
    void AreaUpdate(const GlacierField& f, const Message& debug, const Message& warning);
    // Spreads the mass balance of lost area over the glacier's remaining
    // cells (code -1: every glacier).
    void RedistributeMassBalance(const GlacierField& f, int code);

    const std::deque<GlacierRecord>& Records() const { return list_; }
    // Position of the glacier with that code, -1 when unknown.
    int Find(int code) const;

private:
    void ResetCount(GlacierRecord& r) const;
    GlacierRecord& Append(int code, double subbasin, double cellsize);
    void AddCellVolume(GlacierRecord& r, double cellArea) const;
    void UpdateGeometry(const GlacierField& f, int code, bool widen);
    void CollectChangeableCells(const GlacierField& f, int code);
    void GrowGlacier(const GlacierField& f, int code);
    void RebuildGeometry(const GlacierField& f, GlacierRecord& r);

    GlacierSettings settings_;
    std::deque<GlacierRecord> list_;  // references stay valid when glaciers are appended
    std::map<int, size_t> index_;
};
}  // namespace glacierdyn
