// Glacier and permafrost component of the snow model (`GlacierPermafrost`):
// the settings of "[ice_firn]" and "[permafrost]", the glacier and permafrost
// grids, the firn stack, the three glacier runoff storages per subbasin and
// the per-subbasin sums of glacierized cells and of the step's melt.
//
// The snow model owns one instance and is the only writer; everyone else
// (tests included) reads it through the snow model's const view Glacier().
// The physics of a glacier cell live in surface/glacier, the yearly glacier
// update in surface/glacierdyn and surface/glacierlist; the set-up and step
// that move data between them and this state are in surface/snowglac.cpp and
// surface/snowglacyear.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/statistic.h"
#include "surface/glacier.h"
#include "surface/glacierlist.h"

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
// One statistics table with its own zone sums.
struct StatTable
{
    OutputName name;
    std::vector<ZoneRecord> zones;
    ZoneRecord* zonesData = nullptr;
    std::unique_ptr<zonalstatistic> table;
};
}  // namespace snowgrids

class GlacierPermafrost
{
public:
    using ModuleGrid = snowgrids::ModuleGrid;
    using OutputName = snowgrids::OutputName;
    using StatTable = snowgrids::StatTable;

    bool HasGlacierModel() const { return glacierMethod != 0; }
    // Glacierized fraction of the cell (0..1), 0 without a glacier grid.
    double GlacierFraction(int row, int column) const;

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
    // per subbasin 1 .. n: has glacier cells, sums of glacierized and of
    // non-glacierized fractions of its cells
    struct SubbasinGlacier
    {
        bool hasGlacier = false;
        double glacierSum = 0.0;
        double otherSum = 0.0;
    };
    std::vector<SubbasinGlacier> SubbasinGlacierShare;
    // the step's sums per subbasin: weights, area-weighted weights and the
    // area-weighted ice, firn and snow-on-glacier melt
    struct GlacierStepSums
    {
        double weight = 0.0, areaWeight = 0.0, ice = 0.0, firn = 0.0, snow = 0.0;
    };
    std::vector<GlacierStepSums> glacierSums;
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
};
