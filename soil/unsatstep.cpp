// Per-step driver of the soil model: one driver sub-step of every computed
// soil column inside the shared cell loop, the cells' results into their
// grids, and the sub-step's values into the zone statistics.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "kernel/cellloop.h"
#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/riverlinks.h"
#include "kernel/statistic.h"
#include "kernel/zonetable.h"
#include "soil/columnsurface.h"
#include "soil/gwexchange.h"
#include "soil/soilheat.h"
#include "soil/unsatzon.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

namespace
{
double Clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }
}  // namespace

CellDomain unsatzonmodellklasse::ActiveRowsDomain() const
{
    // rows and active columns; the cells are checked by IsActiveCell
    CellDomain d;
    d.firstRow = Setup().firstRow;
    d.lastRow = Setup().lastRow;
    d.ncols = Setup().ncols;
    d.nodata = Setup().nodata;
    d.activeColumns = Setup().activeColumns;
    return d;
}

void unsatzonmodellklasse::ResetRealEvapotranspiration()
{
    // the sums of the step: real transpiration of layers 0..N and the soil
    // evaporation gather the driver sub-steps from zero
    std::vector<double**> grids(inputs_.realTranspiration.begin(), inputs_.realTranspiration.end());
    grids.push_back(inputs_.realEvaporation);
    grids.erase(std::remove(grids.begin(), grids.end(), nullptr), grids.end());
    if (grids.empty()) return;
    CellDomain all;
    all.firstRow = 1;
    all.lastRow = Setup().nrows;
    all.ncols = Setup().ncols;
    all.nodata = Setup().nodata;
    CellLoop(all).ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (double** g : grids)
                for (int c = span.first; c <= span.last; ++c)
                    if (g[r][c] != Setup().nodata) g[r][c] = 0.0;
        });
}

ColumnSettings ColumnSettingsFrom(const UnsatModelSettings& model, const SoilTuning& tuning,
                                  const PermafrostSettings& permafrost,
                                  const LayeredSnowSettings& layeredSnow, int lakeControl,
                                  const ColumnRunFacts& run)
{
    ColumnSettings s;
    s.method = model.method;
    if (model.minDynamicTimeStep > 0.0) s.minDynamicStep = model.minDynamicTimeStep;
    s.intervalMinutes = run.intervalMinutes;
    s.driverSubSteps = run.driverSubSteps > 0 ? run.driverSubSteps : 1;
    s.maxError = tuning.maxError;
    // a real in the section; at least one iteration
    s.maxIterations = static_cast<int>(std::min(1e9, std::max(1.0, tuning.maxIterations)));
    s.clayKsat = model.claySaturatedConductivity;
    s.groundwaterModel = run.groundwaterModel;
    s.surfaceWaterInteraction = model.surfaceWaterInteraction;
    s.cellSize = run.cellSize;
    s.permafrostGrid = permafrost.thawDepth != nullptr;
    s.permafrostKsat = permafrost.reducedKsat;
    // ice on soil layers and snow levels, and the sideways drainage of the snow levels
    s.frozenEffectivenessSoil = layeredSnow.seEffectivenessSoil;
    s.frozenEffectivenessSnow = layeredSnow.seEffectiveness;
    s.snowDrainageDensity = layeredSnow.drainageDensity;
    s.lakeMode = lakeControl;
    s.iterationLogPath = "modell_" + std::to_string(run.processNumber) + ".log";
    return s;
}

void unsatzonmodellklasse::BindSoilWaterInput()
{
    // The water reaching the soil: the outflow of the module that runs last
    // above it, else the first one's, else the precipitation; none of them is
    // an error (33), not a dry soil.
    if (waterInput_) return;
    waterInput_ =
        interceptionFirst
            ? BindWaterInput(*this,
                             {label::kSnowcoverOutflow, label::kThroughfallGround, label::kPrecipitation})
                  .data
            : BindWaterInput(*this,
                             {label::kThroughfallGround, label::kSnowcoverOutflow, label::kPrecipitation})
                  .data;
}

void unsatzonmodellklasse::PrepareColumnStep()
{
    if (!columnPool_) columnPool_ = std::make_unique<SoilColumnPool>(snowPack_.Levels(), soilLayers);
    ColumnRunFacts run;
    run.intervalMinutes = timeInterval;
    run.driverSubSteps = subSteps;
    run.cellSize = Setup().cellsize;
    run.groundwaterModel = groundwater_.ModelOn();
    run.processNumber = processNumber;
    columnSettings_ =
        ColumnSettingsFrom(settings, tuning, permafrost, snowPack_.Settings(), lakeControl, run);
    ColumnSettings& s = columnSettings_;
    dumpControl_.dumpMode = dumpOptions.dumpMode;
    dumpControl_.closeAfterDump = dumpOptions.closeAfterDump;
    dumpControl_.repairAfterDump = dumpOptions.repairAfterDump;
    dumpControl_.maxDumpFiles = dumpOptions.maxDumpFiles;
    dumpControl_.processNumber = processNumber;
    dumpControl_.log = log;
    s.dump = dumpOptions.dumpMode ? &dumpControl_ : nullptr;

    BindSoilWaterInput();

    if (IsHeatTransferActive()) PrepareHeatStep();
    columnPool_->Reserve();
    PrepareSoluteScratch();
    const std::size_t layers = static_cast<std::size_t>(landuseLayers) + 1;
    const std::size_t levels = static_cast<std::size_t>(snowPack_.Levels()) + 2;
    loopScratch_.Reserve(
        [layers, levels]
        {
            ColumnLoopScratch scratch;
            scratch.vegetation.resize(layers);
            scratch.transpiration.resize(layers);
            scratch.dump.assign(2 * layers, 0.0);
            scratch.snow.assign(levels, 0.0);
            return scratch;
        });
}

// What every cell of one column loop shares: the module's grids, bound at
// set-up, and the values of the driver sub-step.
struct unsatzonmodellklasse::ColumnLoopStep
{
    int nVeg = 0;
    double*** theta = nullptr;
    double*** heads = nullptr;
    double*** geo = nullptr;
    double*** qDown = nullptr;
    double** gwLevel = nullptr;
    double** gwDistance = nullptr;
    double** pond = nullptr;
    double** directflow = nullptr;
    double** interflow = nullptr;
    double** drainageFlow = nullptr;
    double** riverIn = nullptr;
    double** riverEx = nullptr;
    double** recharge = nullptr;
    double** percolation = nullptr;
    double** uprise = nullptr;
    double** macropore = nullptr;
    double** infex = nullptr;
    double** totalInfiltration = nullptr;
    double** sb1 = nullptr;
    double** sb2 = nullptr;
    double** rootGrid = nullptr;
    double** meanSuction = nullptr;
    double** substeps = nullptr;
    double** drainageLevel = nullptr;
    double** thawDepth = nullptr;  // kept by "[permafrost]" (null: no reduction)
    double** baseflow = nullptr;
    // the layered snow pack (levels 0..NS per cell)
    bool layered = false;
    double*** snowStack[kSnowFileCount] = {};
    double** upperIndexSnow = nullptr;
    double*** temper = nullptr;
    double** thawDepthHeat = nullptr;
    double** frozenInGroundwater = nullptr;
    double** tanBeta = nullptr;
    int landuses = 0;
    double nd = 0.0;
    int count = 1;              // driver sub-steps of the step
    bool firstSubStep = false;  // the step's amounts of the pack are taken at the first
};

void unsatzonmodellklasse::BeginColumnLoop(ColumnLoopStep& g)
{
    g.nVeg = landuseLayers;
    // the module's grids, bound at set-up
    const UnsatGridHandles& own = grids_;
    g.theta = own.theta.levels;
    g.heads = own.hydraulicHeads.levels;
    g.geo = own.geodeticHeads.levels;
    g.qDown = own.qDown.levels;
    g.gwLevel = own.groundwaterLevel.data;
    g.gwDistance = own.groundwaterDistance.data;
    g.pond = own.ponding.data;
    g.directflow = own.directflow.data;
    g.interflow = own.interflow.data;
    g.drainageFlow = own.drainageFlow.data;
    g.riverIn = own.riverInfiltration.data;
    g.riverEx = own.riverExfiltration.data;
    g.recharge = own.recharge.data;
    g.percolation = own.percolation.data;
    g.uprise = own.uprise.data;
    g.macropore = own.macropore.data;
    g.infex = own.infiltrationExcess.data;
    g.totalInfiltration = own.totalInfiltration.data;
    g.sb1 = own.soilWaterTop.data;
    g.sb2 = own.soilWaterRootZone.data;
    g.rootGrid = own.rootDepth.data;
    g.meanSuction = own.meanThetaRootZone.data;
    g.substeps = own.subSteps.data;
    g.drainageLevel = own.drainageLevel.data;
    g.thawDepth = permafrost.thawDepth;
    g.baseflow = own.baseflow.data;
    g.layered = IsActive() && snowPack_.HasLevels();
    for (int i = 0; i < kSnowFileCount; ++i)
        if (i != kSnowFileUpperIndex) g.snowStack[i] = own.snow[i].levels;
    g.upperIndexSnow = own.snow[kSnowFileUpperIndex].data;
    const bool heatOn = IsHeatTransferActive();
    g.temper = heatOn ? own.temperature.levels : nullptr;
    g.thawDepthHeat = heatOn ? own.thawDepth.data : nullptr;
    g.frozenInGroundwater = heatOn ? own.frozenInGroundwater.data : nullptr;
    g.tanBeta = own.tangensBeta.data;
    g.landuses = Setup().landuseTable ? Setup().landuseTable[0].GetLanduseCode() : 0;
    g.nd = Setup().nodata;
    // the step's amounts of the pack are taken at the first driver sub-step
    g.count = std::max(1, columnSettings_.driverSubSteps);
    g.firstSubStep = driverSubStep_ % g.count == 0;
    ++driverSubStep_;
    if (g.layered)
        layeredInput_.resize(
            2 * static_cast<std::size_t>(Setup().nrows + 1) * static_cast<std::size_t>(Setup().ncols + 1),
            0.0);
    if (surfaceRoutingActive != 0)
        surfaceRunOn_.assign(CellSlot(Setup().nrows, Setup().ncols) + 1, 0.0);
    else
        surfaceRunOn_.clear();
}

bool unsatzonmodellklasse::FillColumnInput(int r, int c, int zone, const ColumnLoopStep& g,
                                           std::vector<VegetationLayer>& veg, ColumnCellInput& in)
{
    bool standing = false;
    const double nd = g.nd;
    const int nVeg = g.nVeg;
    in.soil = &SoilOf(r, c);
    in.row = r;
    in.col = c;
    in.glacierFraction = inputs_.glacierFraction ? Clamp01(inputs_.glacierFraction[r][c]) : 0.0;
    const double input = waterInput_ ? waterInput_[r][c] : 0.0;
    in.waterInput = input == nd ? 0.0 : input;
    // silting-up: its direct runoff of the step, shared over the driver's
    // sub-steps like the water input, with the water surface routing left
    // standing after the last sub-step (the silting-up model handed the
    // soil what stood at the step's start), or all the water standing on
    // the surface, which the column takes (none of it is left standing)
    if (inputs_.siltingUpKind != 0 && inputs_.siltingUpGrid && inputs_.siltingUpGrid[r][c] != nd)
    {
        in.silting = inputs_.siltingUpKind == 1 ? SiltingMode::DirectRunoff : SiltingMode::SurfaceStorage;
        standing = inputs_.siltingUpKind == 1 && surfaceRoutingActive != 0 && !g.firstSubStep &&
                   inputs_.surfaceWater && inputs_.surfaceWater[r][c] > 0.0;
        in.siltingTerm = SiltingUpTermOfSubStep(in.silting, inputs_.siltingUpGrid[r][c], g.count,
                                                standing ? inputs_.surfaceWater[r][c] : 0.0);
        if (inputs_.siltingUpKind == 2) inputs_.siltingUpGrid[r][c] = 0.0;
    }
    const std::size_t z = static_cast<std::size_t>(zone);
    if (z < subbasins.channelDensity.size()) in.channelDensity = subbasins.channelDensity[z];
    if (z < subbasins.snowRunoffFraction.size()) in.snowRunoffFraction = subbasins.snowRunoffFraction[z];
    if (g.tanBeta && g.tanBeta[r][c] != nd) in.tanBeta = g.tanBeta[r][c];
    if (g.gwDistance) in.groundwaterDistance = g.gwDistance[r][c];
    in.drainage = inputs_.drainageDepth != nullptr;
    if (g.drainageLevel) in.drainageLevel = static_cast<int>(g.drainageLevel[r][c]);
    if (inputs_.drainageDistance) in.drainageDistance = inputs_.drainageDistance[r][c];
    if (inputs_.clayDepth) in.clayDepth = inputs_.clayDepth[r][c];
    if (g.thawDepth) in.permafrostThawDepth = g.thawDepth[r][c];
    in.lakeCell = lakeCodes && lakeCodes[r][c] >= 0.0;
    for (int k = 1; k <= nVeg; ++k)
    {
        VegetationLayer& v = veg[static_cast<std::size_t>(k - 1)];
        v = VegetationLayer();
        const std::size_t u = static_cast<std::size_t>(k);
        const double lu =
            u < inputs_.landuseGrid.size() && inputs_.landuseGrid[u] ? inputs_.landuseGrid[u][r][c] : nd;
        v.present = lu > nd;
        if (!v.present) continue;
        if (u < inputs_.potTranspiration.size() && inputs_.potTranspiration[u] &&
            inputs_.potTranspiration[u][r][c] != nd)
            v.potentialTranspiration = inputs_.potTranspiration[u][r][c];
        if (u < inputs_.vegetationCover.size() && inputs_.vegetationCover[u] &&
            inputs_.vegetationCover[u][r][c] != nd)
            v.cover = inputs_.vegetationCover[u][r][c];
        if (u < inputs_.rootDepth.size() && inputs_.rootDepth[u] && inputs_.rootDepth[u][r][c] != nd)
            v.rootDepth = inputs_.rootDepth[u][r][c];
        if (lu >= 1 && lu <= g.landuses)
        {
            const landuse_entry& e = Setup().landuseTable[static_cast<int>(lu)];
            v.roots.rootDist = e.GetRootDist();
            v.roots.hReduDry = e.GetHReduDry();
            v.roots.tReduWet = e.GetTReduWet();
            v.roots.limitReduWet = e.GetLimitReduWet();
        }
    }
    in.vegetation = veg.data();
    in.vegetationLayers = nVeg;
    if (inputs_.potEvaporation && inputs_.potEvaporation[r][c] != nd)
        in.potentialEvaporation = inputs_.potEvaporation[r][c];
    if (inputs_.snowSolid && inputs_.snowSolid[r][c] != nd) in.snowStorageSolid = inputs_.snowSolid[r][c];
    if (inputs_.maxPondingStorage && g.pond)
    {
        in.maxPonding = inputs_.maxPondingStorage[r][c];
        // the lake's water above its ponding limit stays for the reservoir to release
        if (in.lakeCell && lakeControl != 0 &&
            std::find(reservoirLakes.begin(), reservoirLakes.end(), static_cast<int>(lakeCodes[r][c])) !=
                reservoirLakes.end())
            in.maxPonding = std::numeric_limits<double>::max();
    }
    if (r == settings.controlRow && c == settings.controlColumn && controlPoint_.Active())
        in.pointDetail = &controlPoint_.Detail();  // only the thread of the control cell writes it
    return standing;
}

void unsatzonmodellklasse::FillLayeredSnowCell(int r, int c, const ColumnLoopStep& g,
                                               ColumnLoopScratch& scratch, const ColumnCellInput& in,
                                               HeatCellInput& heatIn, SnowCellStep& snow)
{
    double*** const* snowStack = g.snowStack;
    SnowCellState& ss = snow.state;
    const int ns = snowPack_.Levels();
    ss.levels = ns;
    ss.swes = snowStack[kSnowFileSwes][r][c];
    ss.swel = snowStack[kSnowFileSwel][r][c];
    ss.temperature = snowStack[kSnowFileTemperature] ? snowStack[kSnowFileTemperature][r][c] : nullptr;
    ss.theta = snowStack[kSnowFileTheta][r][c];
    ss.head = snowStack[kSnowFileHydraulic][r][c];
    ss.elevation = snowStack[kSnowFileGeodetic][r][c];
    ss.flux = snowStack[kSnowFileFlux][r][c];
    ss.thickness = snowStack[kSnowFileThickness][r][c];
    ss.density = snowStack[kSnowFileDensity][r][c];
    ss.upperIndex = &g.upperIndexSnow[r][c];
    snow.properties = &snowPack_.SnowType();
    snow.percolation.properties = &snowPack_.SnowType();
    snow.percolation.waterHoldingCapacity = snowPack_.Settings().waterHoldingCapacity;
    snow.percolation.cIce0 = heat.cIce0;
    snow.percolation.cWater = heat.cWater;
    double* temperature = scratch.snow.data();
    temperature[ns + 1] = g.temper ? g.temper[r][c][1] : 0.0;
    snow.temperature = temperature;
    // each drop enters once: the melt the snow model handed over, and the
    // water input grid (with the pack the snow model's outflow is the rain,
    // so this is the rain after interception)
    double* step = &layeredInput_[2 * (static_cast<std::size_t>(r) * (Setup().ncols + 1) + c)];
    if (g.firstSubStep)
    {
        step[0] = ss.swel[0] > 0.0 ? ss.swel[0] : 0.0;
        step[1] = in.waterInput;
    }
    snow.handedOver = step[0];
    snow.rain = step[1];
    snow.totalBefore = snowPack_.TotalBefore(r, c, g.nd);
    // the heat of the snow levels: the snow entry and the snow model's energy balance
    if (in.heat) snowPack_.FillHeatInput(r, c, heatIn);
}

void unsatzonmodellklasse::FillDumpCell(int r, int c, const ColumnLoopStep& g, ColumnLoopScratch& scratch,
                                        const SnowCellStep& snow, ColumnDumpCell& dump) const
{
    const double nd = g.nd;
    const int nVeg = g.nVeg;
    // transpiration grids 0..N, then the land use of layers 1..N
    double* values = scratch.dump.data();
    for (int k = 0; k <= nVeg; ++k)
    {
        const std::size_t u = static_cast<std::size_t>(k);
        values[u] = u < inputs_.realTranspiration.size() && inputs_.realTranspiration[u]
                        ? inputs_.realTranspiration[u][r][c]
                        : nd;
        if (k >= 1)
            values[static_cast<std::size_t>(nVeg) + u] =
                u < inputs_.landuseGrid.size() && inputs_.landuseGrid[u] ? inputs_.landuseGrid[u][r][c] : nd;
    }
    dump.baseflow = g.baseflow ? &g.baseflow[r][c] : nullptr;
    dump.realTranspirationGrids = values;
    dump.landuseValues = values + nVeg + 1;
    dump.vegetationLayers = nVeg;
    dump.soilType = static_cast<int>(cells_.SoilTypes()[r][c]);
    if (g.layered)
    {
        dump.swes = snow.state.swes;
        dump.swel = snow.state.swel;
        dump.density = snow.state.density;
        dump.thickness = snow.state.thickness;
        dump.snowLevels = snowPack_.Levels();
        dump.upperIndexSnow = g.upperIndexSnow[r][c];
        snowPack_.StorageValues(r, c, nd, dump.snowSolid, dump.snowLiquid, dump.snowTotal);
    }
}

void unsatzonmodellklasse::StoreColumnCell(int r, int c, const ColumnLoopStep& g, const ColumnCellInput& in,
                                           const ColumnCellState& st, const ColumnCellOutput& out,
                                           const SnowCellStep& snow, const GroundwaterCell& gw,
                                           const std::vector<double>& transpiration)
{
    const double nd = g.nd;
    if (g.layered && out.computed)
    {
        // the snow model's storages follow the pack
        snowPack_.StoreStorages(r, c, snow.storages);
        if (waterInput_) waterInput_[r][c] = snow.waterInputAfter;
    }
    if (in.solute) solutes_.StoreCell(r, c, *in.solute, out.computed);
    if (g.gwLevel) g.gwLevel[r][c] = st.groundwaterLevel;
    if (in.groundwater) groundwater_.StoreCell(r, c, gw, out.computed);
    if (g.pond) g.pond[r][c] = st.pondingStorage;
    for (int k = 0; k <= g.nVeg && k < static_cast<int>(inputs_.realTranspiration.size()); ++k)
    {
        double** t = inputs_.realTranspiration[static_cast<std::size_t>(k)];
        if (t && t[r][c] != nd) t[r][c] += transpiration[static_cast<std::size_t>(k)];
    }
    if (inputs_.realEvaporation && inputs_.realEvaporation[r][c] != nd)
        inputs_.realEvaporation[r][c] += out.realEvaporation;
    auto put = [&](double** grid, double v)
    {
        if (grid) grid[r][c] = v;
    };
    put(g.directflow, out.directflow);
    put(g.interflow, out.interflow);
    put(g.drainageFlow, out.drainage);
    put(g.riverIn, out.riverInfiltration);
    put(g.riverEx, out.riverExfiltration);
    put(g.recharge, out.groundwaterRecharge);
    put(g.percolation, out.percolation);
    put(g.uprise, out.capillaryRise);
    put(g.macropore, out.macroporeInfiltration);
    put(g.infex, out.infiltrationExcess);
    put(g.totalInfiltration, out.totalInfiltration);
    put(g.sb1, out.rootZoneTheta);
    put(g.sb2, out.profileWater);
    put(g.rootGrid, out.rootDepthMm);
    put(g.meanSuction, out.rootZoneSuction);
    put(g.substeps, out.subSteps);
    if (in.heat && out.computed)
    {
        put(g.thawDepthHeat, out.thawDepth);
        if (groundwater_.ModelOn()) put(g.frozenInGroundwater, out.frozenInGroundwater);
    }
}

void unsatzonmodellklasse::RunColumnLoop()
{
    ColumnLoopStep g;
    BeginColumnLoop(g);

    // the real transpiration of every layer and the soil evaporation are
    // added to by the columns in every driver sub-step (zeroed at the step's begin)

    groundwater_.LinkCells(grids_, subbasins, settings.surfaceWaterInteraction, Setup());
    // during SpinUp on hydrologic response units only the masters are computed
    CellDomainOptions only;
    only.hruMastersOnly = Setup().spinUpMode > 0 && inputs_.masterHydrologicUnits != nullptr;
    // the columns' work differs with their iterations: rows go to threads as
    // they become free
    CellLoop loop(CellDomainOf(*this, only), RowSharing::OnDemand);
    loop.ForEachCell(
        [&](int r, int c)
        {
            if (!IsActiveCell(r, c)) return;
            const int zone = Setup().zoneIndexByCode[static_cast<int>(std::lround(zoneGrid[r][c]))];
            const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
            ColumnLoopScratch& scratch = loopScratch_.Local();
            std::vector<double>& transpiration = scratch.transpiration;

            ColumnCellInput in;
            const bool standing = FillColumnInput(r, c, zone, g, scratch.vegetation, in);

            ColumnCellState st;
            st.theta = g.theta[r][c];
            st.head = g.heads[r][c];
            st.elevation = g.geo[r][c];
            st.flux = g.qDown[r][c];
            st.groundwaterLevel = g.gwLevel ? g.gwLevel[r][c] : 0.0;
            st.pondingStorage = g.pond ? g.pond[r][c] : 0.0;
            std::fill(transpiration.begin(), transpiration.end(), 0.0);
            st.realTranspiration = transpiration.data();
            HeatCellInput heatIn;
            if (g.temper)
            {
                FillHeatInput(heatIn, r, c);
                in.heat = &heatIn;
                st.temperature = g.temper[r][c];
            }

            GroundwaterCell gw;
            const int gwState = groundwater_.PrepareCell(r, c, zone, gw);
            if (gwState == kInvalidRiverLinkCode)
            {
                loop.Fail(*log, gwState, InvalidRiverLinkMessage(gw.river.link));
                return;
            }
            if (gwState == 0) in.groundwater = &gw;
            in.solute = SoluteCellOf(r, c, t, in.groundwater);
            SnowCellStep snow;
            if (g.layered)
            {
                FillLayeredSnowCell(r, c, g, scratch, in, heatIn, snow);
                st.snow = &snow;
            }

            ColumnDumpCell dump;
            DumpHeatValues dumpHeat;
            if (columnSettings_.dump)
            {
                if (in.heat) dump.heat = &dumpHeat;
                FillDumpCell(r, c, g, scratch, snow, dump);
                in.dumpCell = &dump;
            }

            ColumnCellOutput out;
            const int error = SoilColumnStep(columnPool_->ForThisThread(), columnSettings_, in, st, out);
            if (error == 199)
            {
                loop.FailQuietly(199);  // the dump wrote its message
                return;
            }
            if (error != 0)
            {
                loop.Fail(*log, error, "FATAL: error opening log-file ", columnSettings_.iterationLogPath);
                return;
            }
            if (!surfaceRunOn_.empty() && out.computed)
                surfaceRunOn_[CellSlot(r, c)] = SurfaceRunOnOfSubStep(r, c, in, standing, g.count);
            if (out.halvedSubSteps > 0)
            {
                statistics_.AddRepetitions(out.halvedSubSteps, out.unconvergedSubSteps);
            }
            StoreColumnCell(r, c, g, in, st, out, snow, gw, transpiration);
        });
}

double unsatzonmodellklasse::SurfaceRunOnOfSubStep(int r, int c, const ColumnCellInput& in, bool standing,
                                                   int count) const
{
    if (surfaceRoutingActive == 0) return 0.0;
    switch (in.silting)
    {
        case SiltingMode::SurfaceStorage:
            // all the water standing on the surface
            return in.siltingTerm;
        case SiltingMode::DirectRunoff:
        {
            // the silting-up model put the water standing at the step's start
            // into the step's water input and its runoff, shared over the
            // sub-steps; after the first sub-step the water the surface
            // routing left standing comes on top
            double runOn = surfaceAtStepStart_.empty() ? 0.0 : surfaceAtStepStart_[CellSlot(r, c)] / count;
            if (standing) runOn += inputs_.surfaceWater[r][c];
            return runOn;
        }
        case SiltingMode::None:
            break;
    }
    return 0.0;
}

void unsatzonmodellklasse::KeepSurfaceWaterOfStepStart()
{
    if (surfaceRoutingActive == 0 || inputs_.siltingUpKind != 1 || !inputs_.surfaceWater)
    {
        surfaceAtStepStart_.clear();
        return;
    }
    surfaceAtStepStart_.assign(CellSlot(Setup().nrows, Setup().ncols) + 1, 0.0);
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            const double s = inputs_.surfaceWater[r][c];
            if (IsActiveCell(r, c) && s != Setup().nodata && s > 0.0) surfaceAtStepStart_[CellSlot(r, c)] = s;
        }
}

void unsatzonmodellklasse::LogHalvedSubSteps()
{
    const UnsatZoneStatistics::Repetitions taken = statistics_.TakeRepetitions();
    const long halved = taken.halved, unconverged = taken.unconverged;
    if (halved == 0) return;
    // one line per step in the iteration log, next to the lines of long iterations
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(
        std::fopen(columnSettings_.iterationLogPath.c_str(), "a"), &std::fclose);
    if (!f) ThrowFatal(*log, 5, "error opening log-file ", columnSettings_.iterationLogPath);
    std::fprintf(f.get(),
                 "%2d.%2d., %2d h : %ld soil sub-steps without convergence repeated in halves, "
                 "%ld pieces unconverged at the finest halving \n",
                 stepDate_[1], stepDate_[2], stepDate_[0], halved, unconverged);
}

std::vector<UnsatZoneStatistics::Feed> unsatzonmodellklasse::SubStepStatisticsFeeds()
{
    const double nSub = columnSettings_.driverSubSteps;
    const bool gwModel = groundwater_.ModelOn();
    const UnsatGridHandles& own = grids_;
    // a water store (true) is summed as its content at the step's end
    const std::vector<UnsatZoneStatistics::FeedSpec> feeds = {
        {"SB_1", own.soilWaterTop.data, 1.0, true},
        {"SB_2", own.soilWaterRootZone.data, 1.0, true},
        {"ROOT", own.rootDepth.data, 1.0},
        {"INFEX", own.infiltrationExcess.data, nSub},
        {"GWN", own.recharge.data, nSub},
        {"MACRO", own.macropore.data, nSub},
        {"SUBSTEPS", own.subSteps.data, 1.0},
        {"INFILT", own.totalInfiltration.data, nSub},
        {"GWSTAND", own.groundwaterDistance.data, 1.0},
        {"QB", gwModel ? own.riverExfiltration.data : own.baseflow.data, nSub},
        {"GWIN", gwModel ? own.riverInfiltration.data : nullptr, nSub},
        {"GWEX", gwModel ? own.riverExfiltration.data : nullptr, nSub},
        {"POND", own.ponding.data, 1.0, true},
        {"QDRAIN", own.drainageFlow.data, nSub},
    };
    // the stores are taken after the step's last driver sub-step, so that the
    // tables of the stores and of the fluxes balance with any sub-step count
    const bool lastSubStep = driverSubStep_ % std::max(1, columnSettings_.driverSubSteps) == 0;
    // (the thaw depth, weighted 1 per cell, follows with the glacier resizing)
    return statistics_.Feeds(feeds, lastSubStep);
}

void unsatzonmodellklasse::AddSubStepZoneSums()
{
    const std::vector<UnsatZoneStatistics::Feed> feeds = SubStepStatisticsFeeds();
    const GlacierThawTables extra = GlacierAndThawTables();
    AccumulateRunoff();
    if (feeds.empty() && !extra.Any()) return;
    // every cell's values into the row sums of its row (the worker of the
    // row), merged in row order at the end of the step
    CellLoop(ActiveRowsDomain())
        .ForEachRow(
            [&](int r, ColumnSpan span)
            {
                for (int c = span.first; c <= span.last; ++c)
                {
                    if (!IsActiveCell(r, c)) continue;
                    const int k = Setup().zoneIndexByCode[static_cast<int>(std::lround(zoneGrid[r][c]))];
                    const double g = inputs_.glacierFraction ? Clamp01(inputs_.glacierFraction[r][c]) : 0.0;
                    UnsatZoneStatistics::AddCell(feeds, r, c, k, g);
                    if (extra.Any()) AddGlacierAndThawOfCell(extra, r, c, k, g);
                }
            });
}
