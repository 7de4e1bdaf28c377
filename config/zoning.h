// Zones and regions of the catchment.
//
// The zone grid divides the catchment into subbasins. Zones are numbered 1 to
// n in ascending order of their codes, whatever order the codes appear in the
// grid; record 0 of the zone table holds the catchment area in km2. Every cell
// loop of the model runs, in each row, from the first to the last column whose
// zone-grid cell holds data. Regions are ranked the same way from a region
// grid, for the regional weighting of the meteorological input; every cell
// then gets up to three regions - its own and the nearest two others within
// the transition distance - and a weight for each (config/regions.cpp).
//
// `ZoneSet` and `RegionSet` own the ranked tables; the configuration points
// the model object's zone and region fields at them, and they stay valid until
// the next ranking or Clear.
#pragma once

#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/modelobj.h"

// Fields of a region record (one row of the region table, records 0 .. m).
enum RegionField
{
    kRegionMeanRow = 1,          // mean row, truncated to a whole row
    kRegionMeanColumn = 2,       // mean column, truncated
    kRegionMeanRowExact = 3,     // mean row
    kRegionMeanColumnExact = 4,  // mean column
    kRegionCellCount = 5,        // number of cells
    kRegionFields = 6            // doubles per record (index 0 unused)
};

// The zones of a zone grid.
class ZoneSet
{
public:
    // Ranks the codes of `zone` (rows 1 .. rows x columns 1 .. columns;
    // cells equal to nodataValue lie outside the catchment): zones 1 .. n by
    // ascending code, with fields 1, 2 and 5 the cell count, 3 the code and 4
    // the share of the catchment; record 0 field 4 the catchment area in km2
    // from the cell size (m). Each row's active columns run from its first to
    // its last catchment cell. A code outside 0 .. 32767 throws 3, more than
    // 16000 zones 4, a grid without catchment cells 7 (FATAL message to log).
    void Rank(double** zone, int rows, int columns, double nodataValue, double cellSize,
              const std::string& fileName, DiagnosticsLog& log);
    void Clear();

    ZoneRecord* Table() { return records_.empty() ? nullptr : records_.data(); }
    int* IndexByCode() { return indexByCode_.empty() ? nullptr : indexByCode_.data(); }
    ColumnRange* ActiveColumns() { return columns_.empty() ? nullptr : columns_.data(); }
    int Count() const { return count_; }
    int MaxCode() const { return maxCode_; }
    // Entries of the code table: codes 0 .. MaxCode.
    std::size_t IndexByCodeSize() const { return indexByCode_.size(); }

private:
    std::vector<ZoneRecord> records_;   // 0 .. count
    std::vector<int> indexByCode_;      // 0 .. maxCode
    std::vector<ColumnRange> columns_;  // rows 1 .. nrows
    int count_ = 0;
    int maxCode_ = 0;
};

// The regions of a region grid over the catchment cells.
class RegionSet
{
public:
    // Ranks the codes of `region` over the cells where `zone` holds data
    // (both rows 1 .. rows x columns 1 .. columns): regions 1 .. m by
    // ascending code, each record with the fields RegionField. A catchment
    // cell with a code outside 1 .. 32767 (nodata included) throws 3, more
    // than 30 regions 4 (FATAL message to log).
    void Rank(double** region, double** zone, int rows, int columns, double nodataValue,
              const std::string& fileName, DiagnosticsLog& log);
    void Clear();

    double** Table() { return rows_.empty() ? nullptr : rows_.data(); }
    int* IndexByCode() { return indexByCode_.empty() ? nullptr : indexByCode_.data(); }
    int Count() const { return count_; }
    int MaxCode() const { return maxCode_; }

private:
    std::vector<double> cells_;     // records 0 .. count, kRegionFields doubles each
    std::vector<double*> rows_;     // the records
    std::vector<int> indexByCode_;  // 0 .. maxCode
    int count_ = 0;
    int maxCode_ = 0;
};

// The region weight grids of the catchment (grids of the grid store,
// borrowed): [1] the own region and its weight, [2] and [3] the nearest other
// regions and theirs (null with fewer regions); index 0 unused.
struct RegionWeighting
{
    double transitionDistance = 0.0;  // "[region_transition_distance]", cell-size unit
    double** regions[4] = {nullptr, nullptr, nullptr, nullptr};
    double** weights[4] = {nullptr, nullptr, nullptr, nullptr};

    void ClearGrids()
    {
        for (double**& g : regions) g = nullptr;
        for (double**& g : weights) g = nullptr;
    }
};

// Weights of a cell's own region and of the nearest other one, from the
// distance to that region (whole cells) and the transition distance in cells.
struct TwoRegionWeights
{
    double w1 = 1.0;
    double w2 = 0.0;
};
TwoRegionWeights WeightsOfTwoRegions(double nearestOtherDistance, double transitionCells);
// Weights of three regions from the straight distances d2 and d3 (cells) to
// the nearest cells of the two other regions and the transition distance l.
struct ThreeRegionWeights
{
    double w1 = 1.0;
    double w2 = 0.0;
    double w3 = 0.0;
};
ThreeRegionWeights WeightsOfThreeRegions(double d2, double d3, double l);

// The catchment cells whose region weights are computed.
struct RegionWeightDomain
{
    double** zone = nullptr;  // the zone grid: nodata outside the catchment
    int nrows = 0;
    int ncols = 0;
    double nodata = -9999.0;
    const ColumnRange* activeColumns = nullptr;  // rows 1 .. nrows, may be null
};

// Fills the other regions and the weights of every catchment cell of `w` from
// its own region (w.regions[1]) for `regionCount` regions and the transition
// distance in cells; outside the catchment every region and weight grid
// becomes nodata. In every catchment cell the weights add up to 1.
void ComputeRegionWeights(const RegionWeighting& w, int regionCount, double transitionCells,
                          const RegionWeightDomain& domain);
