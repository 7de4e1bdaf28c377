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
#include "kernel/nodata.h"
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
                    if (!IsMissing(g[r][c], Setup().nodata)) g[r][c] = 0.0;
        });
}

void unsatzonmodellklasse::BindSoilWaterInput()
{
    // The water reaching the soil: the outflow of the module that runs last
    // above it, else the first one's, else the precipitation; none of them is
    // an error (33), not a dry soil.
    if (loop_.WaterInput()) return;
    loop_.SetWaterInput(interceptionFirst
                            ? BindWaterInput(*this, {label::kSnowcoverOutflow, label::kThroughfallGround,
                                                     label::kPrecipitation})
                                  .data
                            : BindWaterInput(*this, {label::kThroughfallGround, label::kSnowcoverOutflow,
                                                     label::kPrecipitation})
                                  .data);
}

void unsatzonmodellklasse::PrepareColumnStep()
{
    ColumnRunFacts run;
    run.intervalMinutes = timeInterval;
    run.driverSubSteps = subSteps;
    run.cellSize = Setup().cellsize;
    run.groundwaterModel = groundwater_.ModelOn();
    run.processNumber = processNumber;
    loop_.Prepare(
        snowPack_.Levels(), soilLayers, landuseLayers,
        ColumnSettingsFrom(settings, tuning, permafrost, snowPack_.Settings(), lakes_.Control(), run),
        dumpOptions, processNumber, log);
    BindSoilWaterInput();
    if (IsHeatTransferActive()) temperatures_.PrepareStep(HeatContext());
    solutes_.PrepareLoop(SoluteView(), groundwater_.ModelOn());
}

void unsatzonmodellklasse::BeginColumnLoop(ColumnLoopStep& g)
{
    g.nVeg = landuseLayers;
    g.Bind(grids_, permafrost.thawDepth, IsActive() && snowPack_.HasLevels(), IsHeatTransferActive());
    g.landuses = Setup().landuseTable ? Setup().landuseTable[0].GetLanduseCode() : 0;
    g.nd = Setup().nodata;
    loop_.BeginSubStep(g, Setup().nrows, Setup().ncols);
    runOn_.BeginSubStep(Setup());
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
    const double input = loop_.WaterInput() ? loop_.WaterInput()[r][c] : 0.0;
    in.waterInput = IsMissing(input, nd) ? 0.0 : input;
    // silting-up: its direct runoff of the step, shared over the driver's
    // sub-steps like the water input, with the water surface routing left
    // standing after the last sub-step (the silting-up model handed the
    // soil what stood at the step's start), or all the water standing on
    // the surface, which the column takes (none of it is left standing)
    if (inputs_.siltingUpKind != 0 && inputs_.siltingUpGrid && !IsMissing(inputs_.siltingUpGrid[r][c], nd))
    {
        in.silting = inputs_.siltingUpKind == 1 ? SiltingMode::DirectRunoff : SiltingMode::SurfaceStorage;
        standing = inputs_.siltingUpKind == 1 && runOn_.RoutingActive() && !g.firstSubStep &&
                   inputs_.surfaceWater && inputs_.surfaceWater[r][c] > 0.0;
        in.siltingTerm = SiltingUpTermOfSubStep(in.silting, inputs_.siltingUpGrid[r][c], g.count,
                                                standing ? inputs_.surfaceWater[r][c] : 0.0);
        if (inputs_.siltingUpKind == 2) inputs_.siltingUpGrid[r][c] = 0.0;
    }
    const std::size_t z = static_cast<std::size_t>(zone);
    if (z < subbasins.channelDensity.size()) in.channelDensity = subbasins.channelDensity[z];
    if (z < subbasins.snowRunoffFraction.size()) in.snowRunoffFraction = subbasins.snowRunoffFraction[z];
    double** tangensBeta = grids_.tangensBeta.data;
    if (tangensBeta && !IsMissing(tangensBeta[r][c], nd)) in.tanBeta = tangensBeta[r][c];
    if (grids_.groundwaterDistance.data) in.groundwaterDistance = grids_.groundwaterDistance.data[r][c];
    in.drainage = inputs_.drainageDepth != nullptr;
    if (grids_.drainageLevel.data) in.drainageLevel = static_cast<int>(grids_.drainageLevel.data[r][c]);
    if (inputs_.drainageDistance) in.drainageDistance = inputs_.drainageDistance[r][c];
    if (inputs_.clayDepth) in.clayDepth = inputs_.clayDepth[r][c];
    if (g.permafrostThawDepth) in.permafrostThawDepth = g.permafrostThawDepth[r][c];
    in.lakeCell = lakes_.IsLakeCell(r, c);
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
            !IsMissing(inputs_.potTranspiration[u][r][c], nd))
            v.potentialTranspiration = inputs_.potTranspiration[u][r][c];
        if (u < inputs_.vegetationCover.size() && inputs_.vegetationCover[u] &&
            !IsMissing(inputs_.vegetationCover[u][r][c], nd))
            v.cover = inputs_.vegetationCover[u][r][c];
        if (u < inputs_.rootDepth.size() && inputs_.rootDepth[u] &&
            !IsMissing(inputs_.rootDepth[u][r][c], nd))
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
    if (inputs_.potEvaporation && !IsMissing(inputs_.potEvaporation[r][c], nd))
        in.potentialEvaporation = inputs_.potEvaporation[r][c];
    if (inputs_.snowSolid && !IsMissing(inputs_.snowSolid[r][c], nd))
        in.snowStorageSolid = inputs_.snowSolid[r][c];
    if (inputs_.maxPondingStorage && grids_.ponding.data)
    {
        in.maxPonding = inputs_.maxPondingStorage[r][c];
        // the lake's water above its ponding limit stays for the reservoir to release
        if (lakes_.HeldByReservoir(r, c)) in.maxPonding = std::numeric_limits<double>::max();
    }
    if (r == settings.controlRow && c == settings.controlColumn && controlPoint_.Active())
        in.pointDetail = &controlPoint_.Detail();  // only the thread of the control cell writes it
    return standing;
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
    dump.baseflow = grids_.baseflow.data ? &grids_.baseflow.data[r][c] : nullptr;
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
        dump.upperIndexSnow = grids_.snow[kSnowFileUpperIndex].data[r][c];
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
        if (loop_.WaterInput()) loop_.WaterInput()[r][c] = snow.waterInputAfter;
    }
    if (in.solute) solutes_.StoreCell(r, c, *in.solute, out.computed);
    if (grids_.groundwaterLevel.data) grids_.groundwaterLevel.data[r][c] = st.groundwaterLevel;
    if (in.groundwater) groundwater_.StoreCell(r, c, gw, out.computed);
    if (grids_.ponding.data) grids_.ponding.data[r][c] = st.pondingStorage;
    for (int k = 0; k <= g.nVeg && k < static_cast<int>(inputs_.realTranspiration.size()); ++k)
    {
        double** t = inputs_.realTranspiration[static_cast<std::size_t>(k)];
        if (t && !IsMissing(t[r][c], nd)) t[r][c] += transpiration[static_cast<std::size_t>(k)];
    }
    if (inputs_.realEvaporation && !IsMissing(inputs_.realEvaporation[r][c], nd))
        inputs_.realEvaporation[r][c] += out.realEvaporation;
    g.StoreOutputs(r, c, out, in.heat != nullptr, groundwater_.ModelOn());
}

void unsatzonmodellklasse::RunColumnLoop()
{
    ColumnLoopStep g;
    BeginColumnLoop(g);
    // what the cells' heat inputs read of the model, the same for every cell of the loop
    const SoilHeatContext heatContext = HeatContext();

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
            ColumnLoopScratch& scratch = loop_.ScratchOfThisThread();
            std::vector<double>& transpiration = scratch.transpiration;

            ColumnCellInput in;
            const bool standing = FillColumnInput(r, c, zone, g, scratch.vegetation, in);

            ColumnCellState st;
            g.LoadState(r, c, transpiration, st);
            HeatCellInput heatIn;
            double*** temperature = g.Temperature();
            if (temperature)
            {
                temperatures_.FillCellInput(heatContext, r, c, heatIn);
                in.heat = &heatIn;
                st.temperature = temperature[r][c];
            }

            GroundwaterCell gw;
            const int gwState = groundwater_.PrepareCell(r, c, zone, gw);
            if (gwState == kInvalidRiverLinkCode)
            {
                loop.Fail(*log, gwState, InvalidRiverLinkMessage(gw.river.link));
                return;
            }
            if (gwState == 0) in.groundwater = &gw;
            in.solute = solutes_.CellOf(r, c, t, in.groundwater, groundwater_);
            SnowCellStep snow;
            if (g.layered)
            {
                SnowCellOfLoop cell;
                cell.handles = grids_.snow;
                cell.firstSubStep = g.firstSubStep;
                cell.nodata = g.nd;
                cell.soilTopTemperature = temperature ? temperature[r][c][1] : 0.0;
                cell.temperatureScratch = scratch.snow.data();
                cell.stepAmounts = loop_.LayeredStepInput(r, c, Setup().ncols);
                cell.waterInput = in.waterInput;
                snowPack_.FillCell(r, c, cell, heat, in.heat ? &heatIn : nullptr, snow);
                st.snow = &snow;
            }

            ColumnDumpCell dump;
            DumpHeatValues dumpHeat;
            if (loop_.Settings().dump)
            {
                if (in.heat) dump.heat = &dumpHeat;
                FillDumpCell(r, c, g, scratch, snow, dump);
                in.dumpCell = &dump;
            }

            ColumnCellOutput out;
            const int error = SoilColumnStep(loop_.ColumnOfThisThread(), loop_.Settings(), in, st, out);
            if (error == 199)
            {
                loop.FailQuietly(199);  // the dump wrote its message
                return;
            }
            if (error != 0)
            {
                loop.Fail(*log, error, "FATAL: error opening log-file ", loop_.Settings().iterationLogPath);
                return;
            }
            if (runOn_.Collecting() && out.computed)
                runOn_.Set(r, c,
                           runOn_.OfSubStep(r, c, in.silting, in.siltingTerm, standing, g.count, inputs_));
            if (out.halvedSubSteps > 0)
            {
                statistics_.AddRepetitions(out.halvedSubSteps, out.unconvergedSubSteps);
            }
            StoreColumnCell(r, c, g, in, st, out, snow, gw, transpiration);
        });
}

void unsatzonmodellklasse::LogHalvedSubSteps()
{
    const UnsatZoneStatistics::Repetitions taken = statistics_.TakeRepetitions();
    loop_.LogHalvedSubSteps(taken.halved, taken.unconverged, Date(), *log);
}

std::vector<UnsatZoneStatistics::Feed> unsatzonmodellklasse::SubStepStatisticsFeeds()
{
    const double nSub = loop_.Settings().driverSubSteps;
    const bool gwModel = groundwater_.ModelOn();
    const UnsatGridHandles& own = grids_;
    // a water store (true) is summed as its content at the step's end
    const std::vector<UnsatZoneStatistics::FeedSpec> feeds = {
        {"SB_1", own.rootZoneTheta.data, 1.0, true},
        {"SB_2", own.profileWater.data, 1.0, true},
        {"ROOT", own.rootDepthMm.data, 1.0},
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
    const bool lastSubStep = loop_.LastSubStep();
    // (the thaw depth, weighted 1 per cell, follows with the glacier resizing)
    return statistics_.Feeds(feeds, lastSubStep);
}

void unsatzonmodellklasse::AddSubStepZoneSums()
{
    const std::vector<UnsatZoneStatistics::Feed> feeds = SubStepStatisticsFeeds();
    const GlacierThawStatistics extra =
        GlacierThawStatistics::Open(statistics_, inputs_.glacierFraction, inputs_.glacierFractionOld,
                                    grids_.profileWater.data, grids_.thawDepth.data, heat.IsEnabled());
    runoff.AccumulateCells(
        RunoffInputs(), [&](int r, int c, std::size_t i, std::size_t z, double w, double a, double direct,
                            double interflow, double baseflow)
        { solutes_.AddRunoff(runoff, cells_, r, c, i, z, w, a, direct, interflow, baseflow); });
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
                    if (extra.Any()) extra.AddCell(r, c, k, g);
                }
            });
}
