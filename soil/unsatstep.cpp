// Per-step driver of the soil model: one driver sub-step of every computed
// soil column inside the shared cell loop, the cells' results into their
// grids, and the sub-step's values into the zone statistics.
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "kernel/cellloop.h"
#include "kernel/gridstore.h"
#include "kernel/statistic.h"
#include "soil/gwexchange.h"
#include "soil/riverlinks.h"
#include "soil/soilheat.h"
#include "soil/unsatzon.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

namespace
{
double Clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }
}  // namespace

void unsatzonmodellklasse::PrepareColumnStep()
{
    if (!columnPool_) columnPool_ = std::make_unique<SoilColumnPool>(snowLevels, soilLayers);
    ColumnSettings& s = columnSettings_;
    s.method = settings.method;
    s.minDynamicStep = settings.minDynamicTimeStep > 0.0 ? settings.minDynamicTimeStep : s.minDynamicStep;
    s.intervalMinutes = timeInterval;
    s.driverSubSteps = subSteps > 0 ? subSteps : 1;
    s.clayKsat = settings.claySaturatedConductivity;
    s.groundwaterModel = groundwaterActive != 0;
    s.surfaceWaterInteraction = settings.surfaceWaterInteraction;
    s.cellSize = cellsize;
    // ice on soil layers and snow levels, and the sideways drainage of the snow levels
    s.frozenEffectivenessSoil = layeredSnow.seEffectivenessSoil;
    s.frozenEffectivenessSnow = layeredSnow.seEffectiveness;
    s.snowDrainageDensity = layeredSnow.drainageDensity;
    s.iterationLogPath = "modell_" + std::to_string(processNumber) + ".log";
    dumpControl_.dumpMode = dumpOptions.dumpMode;
    dumpControl_.closeAfterDump = dumpOptions.closeAfterDump;
    dumpControl_.repairAfterDump = dumpOptions.repairAfterDump;
    dumpControl_.maxDumpFiles = dumpOptions.maxDumpFiles;
    dumpControl_.processNumber = processNumber;
    dumpControl_.log = log;
    s.dump = dumpOptions.dumpMode ? &dumpControl_ : nullptr;

    if (!waterInput_)
    {
        const char* const order[2][2] = {{"throughfall0", "snowcover_outflow"},
                                         {"snowcover_outflow", "throughfall0"}};
        for (const char* label : order[interceptionFirst ? 1 : 0])
        {
            const int i = FindGrid(label);
            if (i > 0 && gridStore[i].data)
            {
                waterInput_ = gridStore[i].data;
                break;
            }
        }
        if (!waterInput_)
        {
            const int i = FindGrid("precipitation");
            if (i > 0) waterInput_ = gridStore[i].data;
        }
    }

    if (IsHeatTransferActive()) PrepareHeatStep();
    columnPool_->Reserve();
    PrepareSoluteScratch();
    const std::size_t threads = static_cast<std::size_t>(omp_get_max_threads());
    if (vegetationScratch_.size() < threads)
    {
        vegetationScratch_.resize(threads);
        transpirationScratch_.resize(threads);
        for (std::size_t t = 0; t < threads; ++t)
        {
            vegetationScratch_[t].resize(static_cast<std::size_t>(landuseLayers) + 1);
            transpirationScratch_[t].resize(static_cast<std::size_t>(landuseLayers) + 1);
        }
    }
    if (snowScratch_.size() < threads)
        snowScratch_.resize(threads, std::vector<double>(static_cast<std::size_t>(snowLevels) + 2, 0.0));
    if (dumpScratch_.size() < threads)
        dumpScratch_.resize(threads, std::vector<double>(2 * (static_cast<std::size_t>(landuseLayers) + 1)));
}

void unsatzonmodellklasse::RunColumnLoop()
{
    const int nVeg = landuseLayers;
    double*** theta = Stack("theta");
    double*** heads = Stack("hydraulic_heads");
    double*** geo = Stack("geodetic_heads");
    double*** qDown = Stack("q_down");
    double** gwLevel = Grid("groundwater_level");
    double** gwDistance = Grid("groundwater_distance");
    double** pond = Grid("ponding_storage");
    double** directflow = Grid("directflow");
    double** interflow = Grid("interflow");
    double** drainageFlow = Grid("drainage_flow");
    double** riverIn = Grid("river_infiltration");
    double** riverEx = Grid("river_exfiltration");
    double** recharge = Grid("groundwater_recharge");
    double** percolation = Grid("Percolation");
    double** uprise = Grid("Capillar_Uprise");
    double** macropore = Grid("macropore_infiltration");
    double** infex = Grid("infiltration_excess");
    double** totalInfiltration = Grid("total_infiltration");
    double** sb1 = Grid("SB_1_grid");
    double** sb2 = Grid("SB_2_grid");
    double** rootGrid = Grid("ROOTgrid");
    double** meanSuction = Grid("MeanThetaInRootZone");
    double** substeps = Grid("number_of_substeps");
    double** drainageLevel = Grid("drainage_level");
    double** thawDepth = Grid("PermafrostThawDepth");
    double** baseflow = Grid("baseflow");
    // the layered snow pack (levels 0..NS per cell)
    const bool layered = IsLayeredSnowActive() && snowLevels > 0 && !snowProperties.empty();
    double*** snowStack[kSnowFileCount] = {};
    for (int i = 0; i < kSnowFileCount; ++i)
        if (i != kSnowFileUpperIndex) snowStack[i] = Stack(kLayeredSnowLabels[i]);
    double** upperIndexSnow = Grid(kLayeredSnowLabels[kSnowFileUpperIndex]);
    const bool heatOn = IsHeatTransferActive();
    double*** temper = heatOn ? Stack("Soil_Temperature_Stack") : nullptr;
    double** thawDepthHeat = heatOn ? Grid("ThawDepthTMod") : nullptr;
    double** frozenInGroundwater = heatOn ? Grid("frozenSoilInGroundwater") : nullptr;
    double** tanBeta = nullptr;
    {
        const int i = FindGrid("tangens_beta");
        if (i > 0) tanBeta = gridStore[i].data;
    }
    const int landuses = landuseTable ? landuseTable[0].GetLanduseCode() : 0;
    const double nd = nodata;

    // the real transpiration of every layer is added to by the columns
    for (int k = 0; k <= nVeg && k < static_cast<int>(realTranspiration.size()); ++k)
    {
        double** g = realTranspiration[static_cast<std::size_t>(k)];
        if (!g) continue;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (g[r][c] != nd) g[r][c] = 0.0;
    }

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
            std::vector<VegetationLayer>& veg = vegetationScratch_[t];
            std::vector<double>& transpiration = transpirationScratch_[t];

            ColumnCellInput in;
            in.soil = &SoilOf(r, c);
            in.row = r;
            in.col = c;
            in.glacierFraction = glacierFraction ? Clamp01(glacierFraction[r][c]) : 0.0;
            const double input = waterInput_ ? waterInput_[r][c] : 0.0;
            in.waterInput = input == nd ? 0.0 : input;
            // silting-up: its direct runoff of the step (or the surface water), shared
            // over the driver's sub-steps like the water input
            if (siltingUpKind != 0 && siltingUpGrid && siltingUpGrid[r][c] != nd)
            {
                in.silting = siltingUpKind == 1 ? SiltingMode::DirectRunoff : SiltingMode::SurfaceStorage;
                in.siltingTerm = siltingUpGrid[r][c] / std::max(1, columnSettings_.driverSubSteps);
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
            if (maxPondingStorage && pond) in.maxPonding = maxPondingStorage[r][c];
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
                snow.percolation.freezingFactor = heat.factor;
                snow.percolation.cIce0 = heat.cIce0;
                snow.percolation.cWater = heat.cWater;
                double* temperature = snowScratch_[t].data();
                temperature[snowLevels + 1] = temper ? temper[r][c][1] : 0.0;
                snow.temperature = temperature;
                snow.rain = snowGridRain && snowGridRain[r][c] != nd ? snowGridRain[r][c] : 0.0;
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
                double* values = dumpScratch_[t].data();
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
                loop.Fail(*log, error, "FATAL: error opening log-file ", columnSettings_.iterationLogPath,
                          "[end-entry]");
                return;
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
            if (realEvaporation) realEvaporation[r][c] = out.realEvaporation;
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

void unsatzonmodellklasse::AddSubStepStatistics()
{
    const double nSub = columnSettings_.driverSubSteps;
    struct Feed
    {
        const char* key;
        double** grid;
        double factor;
    };
    const bool gwModel = groundwaterActive != 0;
    const Feed feeds[] = {
        {"SB_1", Grid("SB_1_grid"), 1.0},
        {"SB_2", Grid("SB_2_grid"), 1.0},
        {"ROOT", Grid("ROOTgrid"), 1.0},
        {"INFEX", Grid("infiltration_excess"), nSub},
        {"GWN", Grid("groundwater_recharge"), nSub},
        {"MACRO", Grid("macropore_infiltration"), nSub},
        {"SUBSTEPS", Grid("number_of_substeps"), 1.0},
        {"INFILT", Grid("total_infiltration"), nSub},
        {"GWSTAND", Grid("groundwater_distance"), 1.0},
        {"QB", gwModel ? Grid("river_exfiltration") : Grid("baseflow"), nSub},
        {"GWIN", gwModel ? Grid("river_infiltration") : nullptr, nSub},
        {"GWEX", gwModel ? Grid("river_exfiltration") : nullptr, nSub},
        {"POND", Grid("ponding_storage"), 1.0},
        {"QDRAIN", Grid("drainage_flow"), nSub},
    };
    struct Target
    {
        zonalstatistic* table;
        double** grid;
        double factor;
    };
    std::vector<Target> targets;
    // the thaw depth weighs every cell 1, glacierized or not
    zonalstatistic* thawTable = nullptr;
    double** thawGrid = nullptr;
    if (IsHeatTransferActive())
    {
        auto it = statistics.find("THAWDEPTH");
        if (it != statistics.end() && it->second.table && Grid("ThawDepthTMod"))
        {
            thawTable = it->second.table.get();
            thawGrid = Grid("ThawDepthTMod");
        }
    }
    for (const Feed& f : feeds)
    {
        auto it = statistics.find(f.key);
        if (it == statistics.end() || !it->second.table || !f.grid) continue;
        targets.push_back(Target{it->second.table.get(), f.grid, f.factor});
    }
    if (targets.empty() && !thawTable) return;
    for (int r = firstRow; r <= lastRow; ++r)
    {
        const ColumnSpan span = RowColumns(activeColumns, r, ncols);
        for (int c = span.first; c <= span.last; ++c)
        {
            if (!IsActiveCell(r, c)) continue;
            const int k = zoneIndexByCode[static_cast<int>(std::lround(zoneGrid[r][c]))];
            const double g = glacierFraction ? Clamp01(glacierFraction[r][c]) : 0.0;
            for (const Target& t : targets)
            {
                if (g < 1.0) t.table->AddZoneValue(r, c, k, t.factor * t.grid[r][c], 1.0 - g);
                if (g > 0.0) t.table->AddZoneValue(r, c, k, 0.0, g);
            }
            if (thawTable) thawTable->AddZoneValue(r, c, k, thawGrid[r][c], 1.0);
        }
    }
}
