// Glacier and permafrost component of the snow model (`GlacierPermafrost`):
// the settings of "[ice_firn]" and "[permafrost]", the glacier and permafrost
// grids, the firn stack, the three glacier runoff storages per subbasin and
// the per-subbasin sums of glacierized cells and of the step's melt, with
// the set-up and step that fill them.
//
// The snow model owns one instance and is the only caller of its methods;
// everyone else (tests included) reads it through the snow model's const
// view Glacier(). What the component needs of the snow model is handed in at
// each call as a GlacierContext: the module (control file, grid store,
// catchment geometry, step date), the ranked subbasins, the snow pack's grids
// and settings, and a few services of the snow model (SnowModelServices).
//
// Files of the component:
//   snowglacier.h       the state and the context;
//   snowglacier.cpp     "[ice_firn]" and "[permafrost]", the grids and
//                       statistics tables, the glacier cell of the snow step,
//                       the permafrost thaw depth, the zone sums and the
//                       glacier runoff of each subbasin;
//   snowglacieryear.cpp dynamic glaciers: the glacier list and the yearly
//                       update on the evaluation day.
// The snow model's component files begin with "snowglacier"; the physics
// they call begin with "glacier": a glacier cell in surface/glacier, the
// yearly glacier update in surface/glacierdyn and surface/glacierlist.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/runoffview.h"
#include "kernel/statistic.h"
#include "kernel/teilmod.h"
#include "kernel/zonetable.h"
#include "surface/glacier.h"
#include "surface/glacierdyn.h"
#include "surface/glacierlist.h"
#include "surface/snowlayers.h"
#include "surface/snowphys.h"

namespace snowgrids
{
// One grid of the snow model: its data, its grid-store entry and whether
// the module allocated it (a grid found in the store under the label is used
// as it is).
struct ModuleGrid
{
    double** data = nullptr;
    int index = 0;
    bool owned = false;
};
// A file name and write code, or a statistics file name and code.
struct OutputName
{
    std::string file;
    int code = 0;
};
// One statistics table: its file name and write code, and the table with
// its own zone sums.
struct StatTable
{
    OutputName name;
    ZoneStatisticsTable table;
};

// The snow model's cell grids that the glacier cells read and write
// (borrowed; null where the snow method has none).
struct SnowPackGrids
{
    double** waterInput = nullptr;
    double** solid = nullptr;
    double** liquid = nullptr;
    double** total = nullptr;
    double** snowFraction = nullptr;
    double** rainFraction = nullptr;
    double** outflow = nullptr;
    double** meltOnly = nullptr;
    double** inputMass = nullptr;  // slides only
    double** mobileMass = nullptr;
    double** deposition = nullptr;
};
}  // namespace snowgrids

// What the snow model does for its glacier component: its grid and
// statistics services at set-up, and its layered snow pack.
class SnowModelServices
{
public:
    using ModuleGrid = snowgrids::ModuleGrid;
    using OutputName = snowgrids::OutputName;

    // A grid of the module under `label` (see schneemodellklasse::MakeGrid).
    virtual ModuleGrid MakeGrid(const std::string& label, const OutputName& name, double initial,
                                bool takeOver, bool zoneCellsOnly) = 0;
    // Reads a warm-start grid into a grid the module allocated.
    virtual void ReadStateGrid(ModuleGrid& grid, const OutputName& name, double fillValue,
                               bool holeIsFatal) = 0;
    // Reads a warm-start snow or surface temperature grid as the run wrote
    // it: a cell without snow keeps its nodata value.
    virtual void ReadTemperatureGrid(ModuleGrid& grid, const OutputName& name) = 0;
    // Reads a statistics file name and its write code from the open control file.
    virtual void ReadStatisticsLine(const std::string& key, OutputName& target) = 0;
    // Takes `amount` mm of snow out of the layered snow pack of the cell
    // (nothing without the layered pack).
    virtual void TakeFromLayeredPack(int row, int column, double amount) = 0;

protected:
    ~SnowModelServices() = default;
};

// What the glacier component borrows of the snow model for one call.
struct GlacierContext
{
    GlacierContext(teilmodellklasse& moduleOf, const RankedZones& subbasinsOf, SnowModelServices& servicesOf,
                   const snowphys::SnowParameters& snowParamsOf)
        : module(moduleOf), subbasins(subbasinsOf), services(servicesOf), snowParams(snowParamsOf)
    {
    }

    teilmodellklasse& module;      // control file, grid store, log, catchment, step date
    const RankedZones& subbasins;  // the subbasins of "zonegrid_soilmodel"
    SnowModelServices& services;
    const snowphys::SnowParameters& snowParams;
    snowgrids::SnowPackGrids pack;
    bool heatTransferActive = false;
    // warm start of the snow grids ("readgrid" of "[snow_model]") and the
    // names of the snow storage grids (solid, liquid, total)
    int readGridFlag = 0;
    const snowgrids::OutputName* snowStorageNames[3] = {nullptr, nullptr, nullptr};
    SubbasinRunoffView runoff;  // the per-subbasin runoff over `subbasins` (may be empty)
};

class GlacierPermafrost
{
public:
    using ModuleGrid = snowgrids::ModuleGrid;
    using OutputName = snowgrids::OutputName;
    using StatTable = snowgrids::StatTable;

    bool HasGlacierModel() const { return glacierMethod != 0; }
    // Glacierized fraction of the cell (0..1), 0 without a glacier grid.
    double GlacierFraction(int row, int column) const;
    // Seasonal radiation factors of snow and ice on glaciers at the date.
    double SeasonalSnowRadiationFactor(int day, int month) const;
    double SeasonalIceRadiationFactor(int day, int month) const;
    // Whether the module's step is the last of the glacier evaluation day.
    bool IsEvaluationStep(const teilmodellklasse& module) const;

    // ---- set-up ---------------------------------------------------------------------
    // Reads "[ice_firn]", binds the glacier grids, creates the glacier
    // statistics and sets the runoff storages to their initial contents.
    void ReadSection(const GlacierContext& context);
    // Registers the glacier grids (and the firn stack of dynamic glaciers).
    void RegisterGrids(const GlacierContext& context);
    // Reads "[permafrost]" when the thaw coefficient and thaw depth grids exist.
    void SetUpPermafrost(const GlacierContext& context);
    // Sets the date of the yearly glacier evaluation (day, month).
    void SetEvaluationDate(int evaluationDay, int evaluationMonth);
    // Sets the three runoff storages to `count` subbasin entries of `value`.
    void SetRunoffStorages(std::size_t count, double value);

    // ---- the step ---------------------------------------------------------------------
    // The snow and the glacier surface of a glacier cell; for glacier method
    // 13 the cell's own snow has been treated by the snow method before.
    // Safe from the worker that handles the row.
    void CellStep(const GlacierContext& context, int row, int column, const snowphys::SnowForcing* night,
                  const snowphys::SnowForcing& dayForcing, LayeredSnowCell* layers, double snowRadiation,
                  double iceRadiation);
    void PermafrostCellStep(const GlacierContext& context, int row, int column);
    // Adds a cell to the glacier and permafrost statistics and the step's
    // subbasin sums, all in the sums of the cell's row: safe from the worker
    // that handles the row (between ResetStepSums and MergeStepSums).
    void AddStatistics(const GlacierContext& context, int row, int column, int zone);
    // Zeroes the step's subbasin sums and their rows (rows 1 .. nrows).
    void ResetStepSums(int nrows);
    // Adds the rows' subbasin sums to the step's, in row order (control
    // thread, after the cell loop); the tables merge their rows at their end.
    void MergeStepSums();
    // The runoff storages of each subbasin, the glacier runoff into the
    // runoff array and the total glacier melt table.
    void RunoffStep(const GlacierContext& context);
    // The yearly update of dynamic glaciers on the last step of the evaluation day.
    void CheckEvaluationDate(const GlacierContext& context);
    // The grids the component may have allocated (the snow model frees them).
    std::vector<ModuleGrid*> OwnedGrids();

    // ---- read access ------------------------------------------------------------------
    // A subbasin: has glacier cells, sums of glacierized and of
    // non-glacierized fractions of its cells.
    struct SubbasinGlacier
    {
        bool hasGlacier = false;
        double glacierSum = 0.0;
        double otherSum = 0.0;
    };
    const std::vector<SubbasinGlacier>& SubbasinShares() const { return SubbasinGlacierShare; }
    int Method() const { return glacierMethod; }
    const glacier::GlacierMeltParameters& MeltParameters() const { return glacierParams; }
    // recession constants of the ice, firn and snow runoff storages, steps
    double IceStorageConstant() const { return kice_els; }
    double FirnStorageConstant() const { return kfirn_els; }
    double SnowStorageConstant() const { return ksnow_els; }
    int FirnLevels() const { return firnLevels; }
    double*** FirnLayers() const { return firnLayers; }
    int EvaluationMonth() const { return GMBEvalMonth; }
    int ElevationBandCount() const { return numElevBands; }
    double MaxSnowPackToCreateGlacier() const { return maxSnowPackToCreateGlacier; }
    const StatTable& FirnMeltStatistics() const { return firnMeltStat; }
    const StatTable& IceMeltStatistics() const { return iceMeltStat; }
    const StatTable& SnowOnGlacierStatistics() const { return snowOnGlacierStat; }
    // contents of the ice, firn and snow runoff storages per subbasin 1 .. n
    const std::vector<double>& IceStorages() const { return Qice_slr; }
    const std::vector<double>& FirnStorages() const { return Qfirn_slr; }
    const std::vector<double>& SnowStorages() const { return Qsnow_slr; }
    const glacierdyn::GlacierList& List() const { return glacierList; }
    bool PermafrostActive() const { return permafrostActive; }

private:
    // The snow model owns the component and works on its grids and storages
    // directly; everyone else reads them through the accessors above.
    friend class schneemodellklasse;

    // ---- glaciers ("[ice_firn]") -------------------------------------------------
    int glacierMethod = 0;  // 0: no glacier model
    glacier::GlacierMeltParameters glacierParams;
    double Aice_min = 0.0, Aice_max = 0.0, Asnow_min = 0.0, Asnow_max = 0.0;
    double kice_els = 0.0, kfirn_els = 0.0, ksnow_els = 0.0;
    double Qice_els = 0.0, Qfirn_els = 0.0, Qsnow_els = 0.0;
    int firnLevels = 0;
    double firnBase = 0.0, deltafirnper100m = 0.0;
    int GMBEvalDay = 0, GMBEvalMonth = 0;
    double VAscaling = 0.0, VAexponent = 0.0;
    int numElevBands = 0, extraWeightFactorBand0 = 0;
    int glacierReadGrids = 0;
    double maxSnowPackToCreateGlacier = 1000.0, relSizeNewGlacier = 0.25;
    OutputName firnMeltGrid, iceMeltGrid, firnStackGrid, massBalanceGrid, oldMassBalanceGrid,
        glacierSolidGrid, glacierLiquidGrid, glacierTotalGrid, glacierSnowMeltGrid, glacierSurfTempGrid,
        glacierSnowTempGrid, glacierEvaporationGrid;
    // firn melt, ice melt, snow melt on glaciers and total glacier melt per
    // subbasin; snow storage without glaciers per zone; firn and mass balances
    StatTable firnMeltStat, iceMeltStat, snowOnGlacierStat, glacierTotalStat, snowWithoutGlacierStat,
        firnStat, massBalanceStat, massBalanceGlacierStat;
    double** glacierGrid = nullptr;  // "ice_firn" or "GlacierizedCells" (borrowed)
    double** glacierCodes = nullptr;
    double** debris = nullptr;
    double** glacierRadiation = nullptr;
    ModuleGrid meltFromFirn, meltFromIce, firnTotal, massBalance, oldMassBalance, glacierSolid, glacierLiquid,
        glacierTotal, glacierSurfTemp, glacierSnowTemp, glacierEnergyBalance, glacierizedOld, glacierCodesOld,
        snowMeltOnGlacier, glacierSnowEvaporation;
    double*** firnLayers = nullptr;  // firn stack [row][column][0 .. firnLevels]
    bool firnLayersOwned = false;

    // contents of the glacier runoff storages per subbasin 1 .. n (empty
    // without glaciers)
    std::vector<double> Qice_slr, Qfirn_slr, Qsnow_slr;
    // per subbasin 1 .. n (SubbasinGlacier)
    std::vector<SubbasinGlacier> SubbasinGlacierShare;
    // the step's sums per subbasin: weights, area-weighted weights and the
    // area-weighted ice, firn and snow-on-glacier melt
    struct GlacierStepSums
    {
        double weight = 0.0, areaWeight = 0.0, ice = 0.0, firn = 0.0, snow = 0.0;
    };
    std::vector<GlacierStepSums> glacierSums;
    // the cells' shares of glacierSums per row: f(1) weight, f(2) area
    // weight, f(3) ice, f(4) firn, f(5) snow melt
    std::unique_ptr<ZoneRowSums> glacierRowSums;
    // the step's inputs of the three storages (subbasin means)
    std::vector<double> qiceInput, qfirnInput, qsnowInput;
    // glacier runoff of the last step per subbasin (mm over the subbasin)
    std::vector<double> glacierRunoff;
    // dynamic glaciers: their list
    glacierdyn::GlacierList glacierList;

    // ---- permafrost ("[permafrost]") ---------------------------------------------
    bool permafrostActive = false;
    int permafrostMethod = 0;
    glacier::PermafrostParameters permafrostParams;
    double reducedKsat = 0.0;  // read for the soil model, not used here
    StatTable thawDepthStat;
    ModuleGrid snowFreeDays, snowCoverDays;
    double** thawCoefficient = nullptr;
    double** thawDepth = nullptr;
    double** rootDepth1 = nullptr;

    // Index of the cell's subbasin (1 .. count), 0 for none.
    static int SubbasinIndexOf(const GlacierContext& context, int row, int column);
    void CheckDynamicGrids(const GlacierContext& context);
    // The lines of "[ice_firn]" that only dynamic glaciers have: firn stack,
    // evaluation date, volume-area relation, their grids and statistics.
    void ReadDynamicGlacierLines(const GlacierContext& context);
    // The statistics tables, the radiation grid of the radiation methods, the
    // glacier share of each subbasin and its runoff storages at their initial contents.
    void OpenTablesAndStorages(const GlacierContext& context);
    // Opens a statistics table over the zones of the configuration, or over
    // the subbasins.
    void OpenTable(const GlacierContext& context, StatTable& stat, int precision, const std::string& header,
                   bool bySubbasin);
    // The glacierized and other fractions of each subbasin's cells.
    void SumSubbasinShares(const GlacierContext& context, bool activeColumnsOnly);
    glacierdyn::GlacierField FieldView(const GlacierContext& context) const;
    void BuildList(const GlacierContext& context);
    void YearEnd(const GlacierContext& context);
};
