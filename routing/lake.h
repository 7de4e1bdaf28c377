// Lake reservoirs: a reservoir whose water is the ponding water on the grid
// cells of its lake ("lake_codes" equal to the reservoir's number).
//
// Level and volume are linked by a table built once from the cells: from the
// highest level l (ground + MAXPOND, equal on all cells within 1 cm) down to
// the lowest ground m, rows of 1 cm over the first 4 m, 2 cm over the next
// 10 m, then 5 cm, and a bottom row at m with volume 0. The volume at level L
// is the sum over the cells below L of cs^2 (L - ground). Between rows the
// conversion interpolates linearly; beyond the ends it extrapolates along
// the end segments.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kernel/gridbind.h"

class DiagnosticsLog;
class modelobject;

namespace routing
{

// Grids a lake reads and writes (borrowed, rows and columns from 1).
struct LakeGrids
{
    double** lakeCodes = nullptr;      // "lake_codes": lake number of each cell
    double** ponding = nullptr;        // "ponding_storage" (or "ponding_storage_top"), mm
    double** maxPonding = nullptr;     // "max_ponding_storage", mm
    double** zones = nullptr;          // "zonegrid_soilmodel": zone code
    double** elevation = nullptr;      // "[elevation_model]", m a.s.l.
    double** evaporation = nullptr;    // "real_transpiration0", mm per step
    double** downwardFlux = nullptr;   // "q_downext" (optional)
    double** baseflow = nullptr;       // "baseflow" (optional)
    double** precipitation = nullptr;  // "PrecOnLakes", mm per step
    std::vector<double***> tracers;    // [1..T] "concstor_tracer_<k>_unsatzon_model"; level 0 ponding water
};

// Binds the grids of the lakes through the grid binding of `owner`: the
// required ones stop the run when missing (code 33), "q_downext" and
// "baseflow" are optional, "ponding_storage_top" stands in for
// "ponding_storage"; tracer k takes the stack "concstor_tracer_<k>_unsatzon_model".
LakeGrids BindLakeGrids(modelobject& owner, int tracers);
// The ponding water of the lake cells: "ponding_storage", or the soil
// model's top storage "ponding_storage_top" standing in for it (required).
BoundGrid BindLakePonding(modelobject& owner);

struct LakeGeometry
{
    double cellSize = 100.0;  // m
    double nodata = -9999.0;
    int rows = 0, columns = 0;
    std::vector<std::pair<int, int>> validColumns;  // [1..rows]: first and last valid column
};

struct LevelVolumeTable
{
    std::vector<double> level;   // [0..N-1], highest first, m a.s.l.
    std::vector<double> volume;  // [0..N-1], m3
    int Rows() const { return static_cast<int>(level.size()); }
};

// Linear interpolation of `to` over `from` (falling with the row) at value v.
double InterpolateLakeTable(const std::vector<double>& from, const std::vector<double>& to, double v);

class Lake
{
public:
    // Scans the cells of lake n (they must lie in the subbasin whose zone
    // index is `subbasinIndex`), checks their levels, builds the table and
    // writes "W_V_Table_<nn>.dat" into the working directory. Codes 213,
    // 224, 225.
    void Build(DiagnosticsLog& log, int n, int subbasinCode, int subbasinIndex,
               const std::vector<int>& codeToIndex, const LakeGrids& grids, const LakeGeometry& geometry);

    double LevelFromVolume(double V) const { return InterpolateLakeTable(table_.volume, table_.level, V); }
    double VolumeFromLevel(double L) const { return InterpolateLakeTable(table_.level, table_.volume, L); }
    // Level at row r counted from the top, clamped to the table.
    double LevelAtRow(int r) const;

    // Water [m3] and mean concentrations of the wet cells into w[0..T].
    void CollectLakeWater(std::vector<double>& w) const;
    // Sets the ponding of every lake cell from the level of volume V, the
    // tracers of wet cells to the concentrations state[1..T].
    void DistributeLakeWater(double V, const std::vector<double>& state) const;
    // State from the first wet cell (V and concentrations); all 0 when dry.
    void InitVolumeFromCells(std::vector<double>& state) const;
    // Cell terms of a step over the wet cells [m3]: evaporation, exchange
    // with groundwater and precipitation; u = step in seconds.
    void CellTerms(double u, double& etr, double& qgw, double& prec) const;
    // Summed area of the wet cells, m2.
    double WetArea() const;
    // Ponding water on the lake cells, m3.
    double PondedVolume() const;

    const LevelVolumeTable& Table() const { return table_; }

private:
    template <class Fn>
    void ForEachCell(Fn fn) const;

    int number_ = 0;
    LakeGrids grids_;
    double cellArea_ = 0.0;
    int firstRow_ = 0, lastRow_ = 0, firstColumn_ = 0, lastColumn_ = 0;
    LevelVolumeTable table_;
};

}  // namespace routing
