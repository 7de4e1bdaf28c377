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
    d.firstRow = firstRow;
    d.lastRow = lastRow;
    d.ncols = ncols;
    d.nodata = nodata;
    d.activeColumns = activeColumns;
    return d;
}

void unsatzonmodellklasse::ResetRealEvapotranspiration()
{
    // the sums of the step: real transpiration of layers 0..N and the soil
    // evaporation gather the driver sub-steps from zero
    std::vector<double**> grids(realTranspiration.begin(), realTranspiration.end());
    grids.push_back(realEvaporation);
    grids.erase(std::remove(grids.begin(), grids.end(), nullptr), grids.end());
    if (grids.empty()) return;
    CellDomain all;
    all.firstRow = 1;
    all.lastRow = nrows;
    all.ncols = ncols;
    all.nodata = nodata;
    CellLoop(all).ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (double** g : grids)
                for (int c = span.first; c <= span.last; ++c)
                    if (g[r][c] != nodata) g[r][c] = 0.0;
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
    if (!columnPool_) columnPool_ = std::make_unique<SoilColumnPool>(snowLevels, soilLayers);
    ColumnRunFacts run;
    run.intervalMinutes = timeInterval;
    run.driverSubSteps = subSteps;
    run.cellSize = cellsize;
    run.groundwaterModel = groundwaterActive != 0;
    run.processNumber = processNumber;
    columnSettings_ = ColumnSettingsFrom(settings, tuning, permafrost, layeredSnow, lakeControl, run);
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
    const std::size_t levels = static_cast<std::size_t>(snowLevels) + 2;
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

void unsatzonmodellklasse::RunColumnLoop()
{
    const int nVeg = landuseLayers;
    // the module's grids, bound at set-up
    const UnsatGridHandles& own = grids_;
    double*** theta = own.theta.levels;
    double*** heads = own.hydraulicHeads.levels;
    double*** geo = own.geodeticHeads.levels;
    double*** qDown = own.qDown.levels;
    double** gwLevel = own.groundwaterLevel.data;
    double** gwDistance = own.groundwaterDistance.data;
    double** pond = own.ponding.data;
    double** directflow = own.directflow.data;
    double** interflow = own.interflow.data;
    double** drainageFlow = own.drainageFlow.data;
    double** riverIn = own.riverInfiltration.data;
    double** riverEx = own.riverExfiltration.data;
    double** recharge = own.recharge.data;
    double** percolation = own.percolation.data;
    double** uprise = own.uprise.data;
    double** macropore = own.macropore.data;
    double** infex = own.infiltrationExcess.data;
    double** totalInfiltration = own.totalInfiltration.data;
    double** sb1 = own.soilWaterTop.data;
    double** sb2 = own.soilWaterRootZone.data;
    double** rootGrid = own.rootDepth.data;
    double** meanSuction = own.meanThetaRootZone.data;
    double** substeps = own.subSteps.data;
    double** drainageLevel = own.drainageLevel.data;
    double** thawDepth = permafrost.thawDepth;  // kept by "[permafrost]" (null: no reduction)
    double** baseflow = own.baseflow.data;
    // the layered snow pack (levels 0..NS per cell)
    const bool layered = IsLayeredSnowActive() && snowLevels > 0 && !snowProperties.empty();
    double*** snowStack[kSnowFileCount] = {};
    for (int i = 0; i < kSnowFileCount; ++i)
        if (i != kSnowFileUpperIndex) snowStack[i] = own.snow[i].levels;
    double** upperIndexSnow = own.snow[kSnowFileUpperIndex].data;
    const bool heatOn = IsHeatTransferActive();
    double*** temper = heatOn ? own.temperature.levels : nullptr;
    double** thawDepthHeat = heatOn ? own.thawDepth.data : nullptr;
    double** frozenInGroundwater = heatOn ? own.frozenInGroundwater.data : nullptr;
    double** tanBeta = own.tangensBeta.data;
    const int landuses = landuseTable ? landuseTable[0].GetLanduseCode() : 0;
    const double nd = nodata;
    // the step's amounts of the pack are taken at the first driver sub-step
    const int count = std::max(1, columnSettings_.driverSubSteps);
    const bool firstSubStep = driverSubStep_ % count == 0;
    ++driverSubStep_;
    if (layered)
        layeredInput_.resize(2 * static_cast<std::size_t>(nrows + 1) * static_cast<std::size_t>(ncols + 1),
                             0.0);
    if (surfaceRoutingActive != 0)
        surfaceRunOn_.assign(CellSlot(nrows, ncols) + 1, 0.0);
    else
        surfaceRunOn_.clear();

    // the real transpiration of every layer and the soil evaporation are
    // added to by the columns in every driver sub-step (zeroed at the step's begin)

    LinkGroundwaterGrids();
    // during SpinUp on hydrologic response units only the masters are computed
    CellDomainOptions only;
    only.hruMastersOnly = spinUpMode > 0 && masterHydrologicUnits != nullptr;
    CellLoop loop(CellDomainOf(*this, only));
    loop.ForEachCell(
        [&](int r, int c)
        {
            if (!IsActiveCell(r, c)) return;
            const int zone = zoneIndexByCode[static_cast<int>(std::lround(zoneGrid[r][c]))];
            const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
            ColumnLoopScratch& scratch = loopScratch_.Local();
            std::vector<VegetationLayer>& veg = scratch.vegetation;
            std::vector<double>& transpiration = scratch.transpiration;

            ColumnCellInput in;
            in.soil = &SoilOf(r, c);
            in.row = r;
            in.col = c;
            in.glacierFraction = glacierFraction ? Clamp01(glacierFraction[r][c]) : 0.0;
            const double input = waterInput_ ? waterInput_[r][c] : 0.0;
            in.waterInput = input == nd ? 0.0 : input;
            // silting-up: its direct runoff of the step, shared over the driver's
            // sub-steps like the water input, with the water surface routing left
            // standing after the last sub-step (the silting-up model handed the
            // soil what stood at the step's start), or all the water standing on
            // the surface, which the column takes (none of it is left standing)
            bool standing = false;
            if (siltingUpKind != 0 && siltingUpGrid && siltingUpGrid[r][c] != nd)
            {
                in.silting = siltingUpKind == 1 ? SiltingMode::DirectRunoff : SiltingMode::SurfaceStorage;
                standing = siltingUpKind == 1 && surfaceRoutingActive != 0 && !firstSubStep && surfaceWater &&
                           surfaceWater[r][c] > 0.0;
                in.siltingTerm = SiltingUpTermOfSubStep(in.silting, siltingUpGrid[r][c], count,
                                                        standing ? surfaceWater[r][c] : 0.0);
                if (siltingUpKind == 2) siltingUpGrid[r][c] = 0.0;
            }
            const std::size_t z = static_cast<std::size_t>(zone);
            if (z < subbasins.channelDensity.size()) in.channelDensity = subbasins.channelDensity[z];
            if (z < subbasins.snowRunoffFraction.size())
                in.snowRunoffFraction = subbasins.snowRunoffFraction[z];
            if (tanBeta && tanBeta[r][c] != nd) in.tanBeta = tanBeta[r][c];
            if (gwDistance) in.groundwaterDistance = gwDistance[r][c];
            in.drainage = drainageDepth != nullptr;
            if (drainageLevel) in.drainageLevel = static_cast<int>(drainageLevel[r][c]);
            if (drainageDistance) in.drainageDistance = drainageDistance[r][c];
            if (clayDepth) in.clayDepth = clayDepth[r][c];
            if (thawDepth) in.permafrostThawDepth = thawDepth[r][c];
            in.lakeCell = lakeCodes && lakeCodes[r][c] >= 0.0;
            for (int k = 1; k <= nVeg; ++k)
            {
                VegetationLayer& v = veg[static_cast<std::size_t>(k - 1)];
                v = VegetationLayer();
                const std::size_t u = static_cast<std::size_t>(k);
                const double lu = u < landuseGrid.size() && landuseGrid[u] ? landuseGrid[u][r][c] : nd;
                v.present = lu > nd;
                if (!v.present) continue;
                if (u < potTranspiration.size() && potTranspiration[u] && potTranspiration[u][r][c] != nd)
                    v.potentialTranspiration = potTranspiration[u][r][c];
                if (u < vegetationCover.size() && vegetationCover[u] && vegetationCover[u][r][c] != nd)
                    v.cover = vegetationCover[u][r][c];
                if (u < rootDepth.size() && rootDepth[u] && rootDepth[u][r][c] != nd)
                    v.rootDepth = rootDepth[u][r][c];
                if (lu >= 1 && lu <= landuses)
                {
                    const landuse_entry& e = landuseTable[static_cast<int>(lu)];
                    v.roots.rootDist = e.GetRootDist();
                    v.roots.hReduDry = e.GetHReduDry();
                    v.roots.tReduWet = e.GetTReduWet();
                    v.roots.limitReduWet = e.GetLimitReduWet();
                }
            }
            in.vegetation = veg.data();
            in.vegetationLayers = nVeg;
            if (potEvaporation && potEvaporation[r][c] != nd) in.potentialEvaporation = potEvaporation[r][c];
            if (snowSolid && snowSolid[r][c] != nd) in.snowStorageSolid = snowSolid[r][c];
            if (maxPondingStorage && pond)
            {
                in.maxPonding = maxPondingStorage[r][c];
                // the lake's water above its ponding limit stays for the reservoir to release
                if (in.lakeCell && lakeControl != 0 &&
                    std::find(reservoirLakes.begin(), reservoirLakes.end(),
                              static_cast<int>(lakeCodes[r][c])) != reservoirLakes.end())
                    in.maxPonding = std::numeric_limits<double>::max();
            }
            if (r == settings.controlRow && c == settings.controlColumn && !points.empty())
                in.pointDetail = &pointDetail_;  // only the thread of the control cell writes it

            ColumnCellState st;
            st.theta = theta[r][c];
            st.head = heads[r][c];
            st.elevation = geo[r][c];
            st.flux = qDown[r][c];
            st.groundwaterLevel = gwLevel ? gwLevel[r][c] : 0.0;
            st.pondingStorage = pond ? pond[r][c] : 0.0;
            std::fill(transpiration.begin(), transpiration.end(), 0.0);
            st.realTranspiration = transpiration.data();
            HeatCellInput heatIn;
            if (temper)
            {
                FillHeatInput(heatIn, r, c);
                in.heat = &heatIn;
                st.temperature = temper[r][c];
            }

            GroundwaterCell gw;
            const int gwState = PrepareGroundwaterCell(r, c, zone, gw);
            if (gwState == kInvalidRiverLinkCode)
            {
                loop.Fail(*log, gwState, InvalidRiverLinkMessage(gw.river.link));
                return;
            }
            if (gwState == 0) in.groundwater = &gw;
            in.solute = SoluteCellOf(r, c, t, in.groundwater);
            SnowCellStep snow;
            if (layered)
            {
                SnowCellState& ss = snow.state;
                ss.levels = snowLevels;
                ss.swes = snowStack[kSnowFileSwes][r][c];
                ss.swel = snowStack[kSnowFileSwel][r][c];
                ss.temperature =
                    snowStack[kSnowFileTemperature] ? snowStack[kSnowFileTemperature][r][c] : nullptr;
                ss.theta = snowStack[kSnowFileTheta][r][c];
                ss.head = snowStack[kSnowFileHydraulic][r][c];
                ss.elevation = snowStack[kSnowFileGeodetic][r][c];
                ss.flux = snowStack[kSnowFileFlux][r][c];
                ss.thickness = snowStack[kSnowFileThickness][r][c];
                ss.density = snowStack[kSnowFileDensity][r][c];
                ss.upperIndex = &upperIndexSnow[r][c];
                snow.properties = &snowProperties[1];
                snow.percolation.properties = &snowProperties[1];
                snow.percolation.waterHoldingCapacity = layeredSnow.waterHoldingCapacity;
                snow.percolation.cIce0 = heat.cIce0;
                snow.percolation.cWater = heat.cWater;
                double* temperature = scratch.snow.data();
                temperature[snowLevels + 1] = temper ? temper[r][c][1] : 0.0;
                snow.temperature = temperature;
                // each drop enters once: the melt the snow model handed over, and the
                // water input grid (with the pack the snow model's outflow is the rain,
                // so this is the rain after interception)
                double* step = &layeredInput_[2 * (static_cast<std::size_t>(r) * (ncols + 1) + c)];
                if (firstSubStep)
                {
                    step[0] = ss.swel[0] > 0.0 ? ss.swel[0] : 0.0;
                    step[1] = in.waterInput;
                }
                snow.handedOver = step[0];
                snow.rain = step[1];
                snow.totalBefore = snowGridTotal && snowGridTotal[r][c] != nd ? snowGridTotal[r][c] : 0.0;
                if (in.heat)
                {
                    // the heat of the snow levels: the snow entry and the snow model's energy balance
                    heatIn.layeredSnow = true;
                    heatIn.snow = &snowProperties[1];
                    heatIn.snowOffset = -snowLevels;
                    heatIn.energyBalance = snowGridEnergyBalance ? &snowGridEnergyBalance[r][c] : nullptr;
                    heatIn.surfaceTemperatureK =
                        snowGridSurfaceTemperature ? snowGridSurfaceTemperature[r][c] : 0.0;
                }
                st.snow = &snow;
            }

            ColumnDumpCell dump;
            DumpHeatValues dumpHeat;
            if (columnSettings_.dump)
            {
                if (in.heat) dump.heat = &dumpHeat;
                // transpiration grids 0..N, then the land use of layers 1..N
                double* values = scratch.dump.data();
                for (int k = 0; k <= nVeg; ++k)
                {
                    const std::size_t u = static_cast<std::size_t>(k);
                    values[u] = u < realTranspiration.size() && realTranspiration[u]
                                    ? realTranspiration[u][r][c]
                                    : nd;
                    if (k >= 1)
                        values[static_cast<std::size_t>(nVeg) + u] =
                            u < landuseGrid.size() && landuseGrid[u] ? landuseGrid[u][r][c] : nd;
                }
                dump.baseflow = baseflow ? &baseflow[r][c] : nullptr;
                dump.realTranspirationGrids = values;
                dump.landuseValues = values + nVeg + 1;
                dump.vegetationLayers = nVeg;
                dump.soilType = static_cast<int>(soilTypes[r][c]);
                if (layered)
                {
                    dump.swes = snow.state.swes;
                    dump.swel = snow.state.swel;
                    dump.density = snow.state.density;
                    dump.thickness = snow.state.thickness;
                    dump.snowLevels = snowLevels;
                    dump.upperIndexSnow = upperIndexSnow[r][c];
                    dump.snowSolid = snowGridSolid ? snowGridSolid[r][c] : nd;
                    dump.snowLiquid = snowGridLiquid ? snowGridLiquid[r][c] : nd;
                    dump.snowTotal = snowGridTotal ? snowGridTotal[r][c] : nd;
                }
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
                surfaceRunOn_[CellSlot(r, c)] = SurfaceRunOnOfSubStep(r, c, in, standing, count);
            if (out.halvedSubSteps > 0)
            {
#pragma omp atomic
                halvedSubSteps_ += out.halvedSubSteps;
#pragma omp atomic
                unconvergedSubSteps_ += out.unconvergedSubSteps;
            }
            if (layered && out.computed)
            {
                // the snow model's storages follow the pack
                const SnowStorageGrids& g = snow.storages;
                if (snowGridSolid) snowGridSolid[r][c] = g.solid;
                if (snowGridLiquid) snowGridLiquid[r][c] = g.liquid;
                if (snowGridTotal) snowGridTotal[r][c] = g.total;
                if (snowGridMelt) snowGridMelt[r][c] = g.melt;
                if (waterInput_) waterInput_[r][c] = snow.waterInputAfter;
            }
            if (in.solute) StoreSoluteCell(r, c, *in.solute, out.computed);
            if (gwLevel) gwLevel[r][c] = st.groundwaterLevel;
            if (in.groundwater) StoreGroundwaterCell(r, c, gw, out.computed);
            if (pond) pond[r][c] = st.pondingStorage;
            for (int k = 0; k <= nVeg && k < static_cast<int>(realTranspiration.size()); ++k)
            {
                double** g = realTranspiration[static_cast<std::size_t>(k)];
                if (g && g[r][c] != nd) g[r][c] += transpiration[static_cast<std::size_t>(k)];
            }
            if (realEvaporation && realEvaporation[r][c] != nd) realEvaporation[r][c] += out.realEvaporation;
            auto put = [&](double** g, double v)
            {
                if (g) g[r][c] = v;
            };
            put(directflow, out.directflow);
            put(interflow, out.interflow);
            put(drainageFlow, out.drainage);
            put(riverIn, out.riverInfiltration);
            put(riverEx, out.riverExfiltration);
            put(recharge, out.groundwaterRecharge);
            put(percolation, out.percolation);
            put(uprise, out.capillaryRise);
            put(macropore, out.macroporeInfiltration);
            put(infex, out.infiltrationExcess);
            put(totalInfiltration, out.totalInfiltration);
            put(sb1, out.rootZoneTheta);
            put(sb2, out.profileWater);
            put(rootGrid, out.rootDepthMm);
            put(meanSuction, out.rootZoneSuction);
            put(substeps, out.subSteps);
            if (in.heat && out.computed)
            {
                put(thawDepthHeat, out.thawDepth);
                if (groundwaterActive) put(frozenInGroundwater, out.frozenInGroundwater);
            }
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
            if (standing) runOn += surfaceWater[r][c];
            return runOn;
        }
        case SiltingMode::None:
            break;
    }
    return 0.0;
}

void unsatzonmodellklasse::KeepSurfaceWaterOfStepStart()
{
    if (surfaceRoutingActive == 0 || siltingUpKind != 1 || !surfaceWater)
    {
        surfaceAtStepStart_.clear();
        return;
    }
    surfaceAtStepStart_.assign(CellSlot(nrows, ncols) + 1, 0.0);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
        {
            const double s = surfaceWater[r][c];
            if (IsActiveCell(r, c) && s != nodata && s > 0.0) surfaceAtStepStart_[CellSlot(r, c)] = s;
        }
}

void unsatzonmodellklasse::LogHalvedSubSteps()
{
    const long halved = halvedSubSteps_, unconverged = unconvergedSubSteps_;
    halvedSubSteps_ = unconvergedSubSteps_ = 0;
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

std::vector<unsatzonmodellklasse::StatisticsFeed> unsatzonmodellklasse::SubStepStatisticsFeeds()
{
    const double nSub = columnSettings_.driverSubSteps;
    struct Feed
    {
        const char* key;
        double** grid;
        double factor;
        bool storage = false;  // a water store: its content at the step's end
    };
    const bool gwModel = groundwaterActive != 0;
    const UnsatGridHandles& own = grids_;
    const Feed feeds[] = {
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
    std::vector<StatisticsFeed> targets;
    // the stores are taken after the step's last driver sub-step, so that the
    // tables of the stores and of the fluxes balance with any sub-step count
    const bool lastSubStep = driverSubStep_ % std::max(1, columnSettings_.driverSubSteps) == 0;
    // (the thaw depth, weighted 1 per cell, follows with the glacier resizing)
    for (const Feed& f : feeds)
    {
        if (f.storage && !lastSubStep) continue;
        auto it = statistics.find(f.key);
        if (it == statistics.end() || !it->second.IsOpen() || !f.grid) continue;
        targets.push_back(StatisticsFeed{&it->second, f.grid, f.factor});
    }
    return targets;
}

void unsatzonmodellklasse::AddSubStepZoneSums()
{
    const std::vector<StatisticsFeed> feeds = SubStepStatisticsFeeds();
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
                    const int k = zoneIndexByCode[static_cast<int>(std::lround(zoneGrid[r][c]))];
                    const double g = glacierFraction ? Clamp01(glacierFraction[r][c]) : 0.0;
                    for (const StatisticsFeed& t : feeds)
                    {
                        if (g < 1.0) t.table->Add(r, c, k, t.factor * t.grid[r][c], 1.0 - g);
                        if (g > 0.0) t.table->Add(r, c, k, 0.0, g);
                    }
                    if (extra.Any()) AddGlacierAndThawOfCell(extra, r, c, k, g);
                }
            });
}
