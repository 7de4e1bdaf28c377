// Grids and initial state of the unsaturated zone: the grids looked up from
// other modules, the grids and stacks this module registers, and the initial
// soil state read from the storage grids of an earlier run or computed from
// a hydrostatic equilibrium above an initial groundwater table.
#include <cmath>
#include <cstdio>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/statecheck.h"
#include "soil/unsatstate.h"
#include "soil/unsatzon.h"
#include "tables/irrigtab.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

int unsatzonmodellklasse::StoreIndexOf(const std::string& label) const { return registry_.IndexOf(label); }

double** unsatzonmodellklasse::Grid(const std::string& label) const { return registry_.Grid(label); }

double*** unsatzonmodellklasse::Stack(const std::string& label) const { return registry_.Stack(label); }

void unsatzonmodellklasse::BindOwnGrids()
{
    UnsatGridHandles& g = grids_;
    const bool heatOn = heat.IsOn();
    g.theta = registry_.Bind(label::kTheta, true);
    g.hydraulicHeads = registry_.Bind(label::kHydraulicHeads, true);
    g.geodeticHeads = registry_.Bind(label::kGeodeticHeads, true);
    g.qDown = registry_.Bind(label::kQDown, true);
    g.temperature = registry_.Bind(label::kSoilTemperatureStack, heatOn);
    g.groundwaterLevel = registry_.Bind(label::kGroundwaterLevel, true);
    g.groundwaterDistance = registry_.Bind(label::kGroundwaterDistance, true);
    g.thetaInGroundwater = registry_.Bind(label::kThetaInGroundwaterLevel, true);
    g.baseflow = registry_.Bind(label::kBaseflow, true);
    g.directflow = registry_.Bind(label::kDirectflow, true);
    g.interflow = registry_.Bind(label::kInterflow, true);
    g.recharge = registry_.Bind(label::kGroundwaterRecharge, true);
    g.percolation = registry_.Bind(label::kPercolation, true);
    g.uprise = registry_.Bind(label::kCapillaryUprise, true);
    g.macropore = registry_.Bind(label::kMacroporeInfiltration, true);
    g.infiltrationExcess = registry_.Bind(label::kInfiltrationExcess, true);
    g.totalInfiltration = registry_.Bind(label::kTotalInfiltration, true);
    g.infiltrationSaturation = registry_.Bind(label::kInfiltrationSaturation, true);
    g.soilWaterTop = registry_.Bind(label::kSoilWaterTop, true);
    g.soilWaterRootZone = registry_.Bind(label::kSoilWaterRootZone, true);
    g.rootDepth = registry_.Bind(label::kRootGrid, true);
    g.meanThetaRootZone = registry_.Bind(label::kMeanThetaRootZone, true);
    g.externalTable = registry_.Bind(label::kExternalGroundwaterTable, true);
    g.externalBalance = registry_.Bind(label::kExternalTableBalance, true);
    // the slope tangent of the grid list when it was read before this module's own
    g.tangensBeta = BindOptionalGrid(*this, label::kTangensBeta);
    g.ponding = registry_.Bind(label::kPondingStorage, inputs_.maxPondingStorage != nullptr);
    g.drainageFlow = registry_.Bind(label::kDrainageFlow, inputs_.drainageDepth != nullptr);
    g.drainageLevel = registry_.Bind(label::kDrainageLevel, inputs_.drainageDepth != nullptr);
    g.subSteps = registry_.Bind(label::kNumberOfSubsteps, settings.method == 3);
    g.thawDepth = registry_.Bind(label::kThawDepthTMod, heatOn);
    g.frozenInGroundwater =
        registry_.Bind(label::kFrozenSoilInGroundwater, heatOn && groundwater_.HasConductivities());
    g.lowerTemperature = registry_.Bind(label::kLowerBoundaryTemperature, heatOn);
    g.lowerHeatFlux =
        registry_.Bind(label::kLowerBoundaryHeatFlux, heatOn && inputs_.heatFluxLowerBoundary != 0);
    g.irrigation = registry_.Bind(label::kIrrigationAmounts, irrigationTable != nullptr);
    g.maxPumping = registry_.Bind(label::kMaxPumping, irrigationTable != nullptr);
}

double*** unsatzonmodellklasse::ReadCheckedStack(const std::string& fileName)
{
    long levels = 0;
    double*** stack = registry_.ReadStack(fileName, levels);
    if (levels != soilLayers)
        ThrowFatal(*log, 13, "wrong number of levels in stack ", fileName, " (there are ", levels,
                   " level, it must be ", soilLayers);
    return stack;
}

// ---------------------------------------------------------------------------
// layer count and the cells' soil types

void unsatzonmodellklasse::ComputeSoilLayerCount()
{
    if (!Setup().soilTable || Setup().soilTable[0].code < 1)
        ThrowFatal(*log, 13, "the soil model ", moduleName,
                   " needs a soil table with at least one soil type");
    soilLayers = LargestLayerCount(Setup().soilTable);
    Setup().soilTable[0].layer_count = soilLayers;
    // Every layer loop runs over all layers: a soil type with fewer layers
    // would be read beyond its own.
    for (int i = 1; i <= Setup().soilTable[0].code; ++i)
        if (Setup().soilTable[i].layer_count != soilLayers)
            ThrowFatal(*log, 13, "soil type ", Setup().soilTable[i].code, " (", Setup().soilTable[i].name,
                       ") has ", Setup().soilTable[i].layer_count, " layers, but the soil model ", moduleName,
                       " needs ", soilLayers, " layers in every soil type");
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            // every cell whose layers are set up, the geometry's too
            if (!IsActiveCell(r, c)) continue;
            const double v = cells_.SoilTypes()[r][c];
            if (!(v >= 1 && v <= Setup().soilTable[0].code) || v != std::floor(v))
                ThrowFatal(*log, 13, "cell row/column ", r, "/", c, " of ", moduleName,
                           " has no soil type of the soil table (soil_types value ", v, ")");
        }
}

// ---------------------------------------------------------------------------
// initial state

void unsatzonmodellklasse::CreateLowerBoundaryTemperature(double*** geo)
{
    if (StoreIndexOf(label::kLowerBoundaryTemperature) > 0) return;
    double** t = registry_.NewGrid();
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
            t[r][c] = IsActiveCell(r, c) ? LowerBoundaryTemperature(heat, geo[r][c][0]) : Setup().nodata;
    registry_.Register(label::kLowerBoundaryTemperature, t, nullptr, 1, label::kLowerBoundaryTemperature, 0);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%03d", processNumber);
    WriteGrid(std::string(label::kLowerBoundaryTemperature) + suffix, t, Setup().writeAsciiGrids,
              Setup().writeDoubleGrids);
}

void unsatzonmodellklasse::ScanGroundwaterGrids(bool keepDistance, double*** theta, double*** geo,
                                                double** distance, double** level, double** thetaGw)
{
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                 cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
             c <= cLast; ++c)
        {
            if (!IsActiveCell(r, c))
            {
                distance[r][c] = level[r][c] = thetaGw[r][c] = Setup().nodata;
                continue;
            }
            const GroundwaterPosition p = ScanGroundwater(SoilOf(r, c), geo[r][c], theta[r][c], soilLayers,
                                                          keepDistance, distance[r][c]);
            distance[r][c] = p.distance;
            level[r][c] = p.level;
            thetaGw[r][c] = p.thetaInGw;
        }
}

// Geometry of every cell with a zone: surface and layer bottoms.
void unsatzonmodellklasse::FillGeometry(double*** geo)
{
    const int nl = soilLayers;
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            if (zoneGrid[r][c] != Setup().nodata &&
                (!mpiRegionsData || mpiRegionsData[r][c] == processNumber))
            {
                GeodeticLevels(elevationGrid[r][c], SoilOf(r, c), nl, geo[r][c]);
            }
            else
            {
                for (int l = 1; l <= nl; ++l) geo[r][c][l] = Setup().nodata;
            }
        }
}

void unsatzonmodellklasse::SetUpGridsAndState()
{
    inputs_.LookUp(*this, registry_,
                   SoilInputSwitches{landuseLayers, settings.pond == 1, settings.drainage == 1,
                                     settings.clay == 1, heat.IsOn(), irrigationTable != nullptr},
                   cells_, groundwater_);
    OpenFirstStatisticsTables();
    ComputeSoilLayerCount();
    if (FindFreeGridEntry() == 0) ThrowFatal(*log, 12, "no more free grids in memeory, (max. ", 1000, ")!");

    const bool fromStorage = settings.readFlag == 1 || settings.readFlag == 3;
    if (fromStorage)
        ReadStoredStateGrids();
    else
        CreateInitialStateGrids();

    SetUpCommonGrids();
    BindOwnGrids();
}

// The state of the columns read from the storage files and checked.
void unsatzonmodellklasse::ReadStoredStateGrids()
{
    const int nl = soilLayers;
    const auto& g = settings.grids;
    const bool ponding = inputs_.maxPondingStorage != nullptr;
    double*** theta = ReadCheckedStack(g[kGridTheta].name);
    registry_.Register(g[kGridTheta].name, registry_.NewGrid(), theta, nl, label::kTheta,
                       g[kGridTheta].writeCode);
    double*** geo = ReadCheckedStack(g[kGridGeodetic].name);
    registry_.Register(g[kGridGeodetic].name, registry_.NewGrid(), geo, nl, label::kGeodeticHeads,
                       g[kGridGeodetic].writeCode);
    FillGeometry(geo);
    double*** heads = ReadCheckedStack(g[kGridHydraulic].name);
    registry_.Register(g[kGridHydraulic].name, registry_.NewGrid(), heads, nl, label::kHydraulicHeads,
                       g[kGridHydraulic].writeCode);
    if (heat.IsOn())
    {
        CreateLowerBoundaryTemperature(geo);
        double*** temper = ReadCheckedStack(heat.temperatureStack.name);
        registry_.Register(heat.temperatureStack.name, registry_.NewGrid(), temper, nl,
                           label::kSoilTemperatureStack, heat.temperatureStack.writeCode);
    }
    double** distance = registry_.ReadRegistered(g[kGridGwDistance], label::kGroundwaterDistance);
    double** level = registry_.ReadRegistered(g[kGridGwLevel], label::kGroundwaterLevel);
    double** gwTheta = registry_.ReadRegistered(g[kGridGwTheta], label::kThetaInGroundwaterLevel);
    double** baseflow = registry_.ReadRegistered(g[kGridBaseflow], label::kBaseflow);
    double** pond = ponding ? registry_.ReadRegistered(g[kGridPond], label::kPondingStorage) : nullptr;
    // The states the columns start from, on the computed cells: water
    // contents within 0 .. 1, heads, temperatures and storages finite.
    auto check =
        [&](const GridFileLine& line, const char* label, double** grid, double*** stack, StateRange range)
    {
        CheckStateGrid(*log, line.name, label, grid, stack, 1, nl, Setup().nrows, Setup().ncols,
                       [&](int r, int c, StateRange& cell)
                       {
                           cell = range;
                           return IsActiveCell(r, c);
                       });
    };
    check(g[kGridTheta], label::kTheta, nullptr, theta, kWaterContentRange);
    check(g[kGridHydraulic], label::kHydraulicHeads, nullptr, heads, kHeadRange);
    if (heat.IsOn())
        check(heat.temperatureStack, label::kSoilTemperatureStack, nullptr,
              Setup().gridStore[StoreIndexOf(label::kSoilTemperatureStack)].levelData, kSoilTemperatureRange);
    check(g[kGridGwDistance], label::kGroundwaterDistance, distance, nullptr, kHeadRange);
    check(g[kGridGwTheta], label::kThetaInGroundwaterLevel, gwTheta, nullptr, kWaterContentRange);
    check(g[kGridBaseflow], label::kBaseflow, baseflow, nullptr, kStorageRange);
    if (pond) check(g[kGridPond], label::kPondingStorage, pond, nullptr, kStorageRange);
    // The groundwater level indexes the layers of every column.
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                 cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
             c <= cLast; ++c)
        {
            const double v = level[r][c];
            if (IsActiveCell(r, c) && !(v >= 0 && v <= nl && v == std::floor(v)))
                ThrowFatal(*log, 13, "groundwater level ", v, " of cell row/column ", r, "/", c, " in ",
                           g[kGridGwLevel].name, " is not a soil layer index between 0 and ", nl);
        }
}

// The state of the columns at the start without storage files: hydrostatic
// water contents above the initial groundwater table (or the table read from
// its distance grid), their heads, empty stores.
void unsatzonmodellklasse::CreateInitialStateGrids()
{
    const int nl = soilLayers;
    const auto& g = settings.grids;
    const bool ponding = inputs_.maxPondingStorage != nullptr;
    const bool flag2 = settings.readFlag == 2;
    double** distance = flag2 ? registry_.ReadRegistered(g[kGridGwDistance], label::kGroundwaterDistance)
                              : registry_.NewRegistered(g[kGridGwDistance].name, label::kGroundwaterDistance,
                                                        g[kGridGwDistance].writeCode);
    if (ponding)
    {
        if (flag2)
            registry_.ReadRegistered(g[kGridPond], label::kPondingStorage);
        else
            cells_.Fill(
                registry_.NewRegistered(g[kGridPond].name, label::kPondingStorage, g[kGridPond].writeCode),
                0.0);
    }
    double*** geo = registry_.NewStack(nl);
    registry_.Register(g[kGridGeodetic].name, registry_.NewGrid(), geo, nl, label::kGeodeticHeads,
                       g[kGridGeodetic].writeCode);
    FillGeometry(geo);

    const int initialLayer = InitialGroundwaterLayer(nl, settings.iniGwLevel);
    if (!flag2 && initialLayer == 0)
        ThrowFatal(*log, 13, "ini_gw_level (", settings.iniGwLevel, ") in ", moduleName,
                   " places the initial groundwater table outside the soil layers 1 .. ", nl,
                   "; use a value of at least 1");
    double*** theta = registry_.NewStack(nl);
    double*** heads = registry_.NewStack(nl);
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                 cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
             c <= cLast; ++c)
        {
            if (!IsActiveCell(r, c))
            {
                for (int l = 1; l <= nl; ++l) theta[r][c][l] = heads[r][c][l] = Setup().nodata;
                continue;
            }
            const soil_entry& soil = SoilOf(r, c);
            const int layer =
                flag2 ? GroundwaterLayerFromDistance(geo[r][c], nl, distance[r][c]) : initialLayer;
            HydrostaticTheta(soil, geo[r][c], nl, layer, theta[r][c]);
            HeadsFromTheta(soil, geo[r][c], theta[r][c], nl, heads[r][c]);
        }
    registry_.Register(g[kGridTheta].name, registry_.NewGrid(), theta, nl, label::kTheta,
                       g[kGridTheta].writeCode);
    registry_.Register(g[kGridHydraulic].name, registry_.NewGrid(), heads, nl, label::kHydraulicHeads,
                       g[kGridHydraulic].writeCode);
    if (heat.IsOn())
    {
        CreateLowerBoundaryTemperature(geo);
        double*** temper = registry_.NewStack(nl);
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                     cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
                 c <= cLast; ++c)
                if (!IsActiveCell(r, c))
                    for (int l = 1; l <= nl; ++l) temper[r][c][l] = Setup().nodata;
        registry_.Register(heat.temperatureStack.name, registry_.NewGrid(), temper, nl,
                           label::kSoilTemperatureStack, heat.temperatureStack.writeCode);
        firstStepProfile = 1;
    }
    cells_.Fill(registry_.NewRegistered(g[kGridBaseflow].name, label::kBaseflow, g[kGridBaseflow].writeCode),
                0.0);
    double** level =
        registry_.NewRegistered(g[kGridGwLevel].name, label::kGroundwaterLevel, g[kGridGwLevel].writeCode);
    double** thetaGw = registry_.NewRegistered(g[kGridGwTheta].name, label::kThetaInGroundwaterLevel,
                                               g[kGridGwTheta].writeCode);
    ScanGroundwaterGrids(flag2, theta, geo, distance, level, thetaGw);
}

void unsatzonmodellklasse::SetUpCommonGrids()
{
    const int nl = soilLayers;
    const auto& g = settings.grids;
    double*** theta = Setup().gridStore[StoreIndexOf(label::kTheta)].levelData;
    double*** geo = Setup().gridStore[StoreIndexOf(label::kGeodeticHeads)].levelData;

    double*** qDown = registry_.NewStack(nl);
    registry_.Register(g[kGridQDown].name, registry_.NewGrid(), qDown, nl, label::kQDown,
                       g[kGridQDown].writeCode);
    registry_.Register(label::kQDownExt, registry_.NewGrid(), nullptr, nl, label::kQDownExt, 0);

    double** sb1 = registry_.ZeroRegistered(g[kGridSb05], label::kSoilWaterTop, cells_);
    double** meanSuction = registry_.NewRegistered(label::kMeanThetaRootZone, label::kMeanThetaRootZone, 0);
    cells_.Fill(meanSuction, 0.0);

    if (irrigationTable) SetUpIrrigationGrids(theta, sb1, meanSuction);

    double** external =
        registry_.NewRegistered(label::kExternalGroundwaterTable, label::kExternalGroundwaterTable, 0);
    double** balance = registry_.NewRegistered(label::kExternalTableBalance, label::kExternalTableBalance, 0);
    (void)external;
    (void)balance;  // zero-filled on all cells
    double** tangent = registry_.NewRegistered(label::kTangensBeta, label::kTangensBeta, 0);
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                 cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
             c <= cLast; ++c)
            tangent[r][c] =
                IsActiveCell(r, c) ? 3.141592653 / 180.0 * inputs_.slopeAngle[r][c] : Setup().nodata;
    registry_.ZeroRegistered(g[kGridSb1], label::kSoilWaterRootZone, cells_);
    registry_.ZeroRegistered(g[kGridMacropore], label::kMacroporeInfiltration, cells_);
    if (settings.method == 3)
        registry_.ZeroRegistered(settings.substepGrid, label::kNumberOfSubsteps, cells_);
    registry_.ZeroRegistered(g[kGridRoot], label::kRootGrid, cells_);
    registry_.ZeroRegistered(g[kGridRecharge], label::kGroundwaterRecharge, cells_);
    registry_.ZeroRegistered(g[kGridUprise], label::kCapillaryUprise, cells_);
    registry_.ZeroRegistered(g[kGridPercolation], label::kPercolation, cells_);
    registry_.ZeroRegistered(g[kGridDirect], label::kDirectflow, cells_);
    registry_.ZeroRegistered(g[kGridInterflow], label::kInterflow, cells_);
    registry_.ZeroRegistered(g[kGridInfex], label::kInfiltrationExcess, cells_);
    cells_.Fill(registry_.NewRegistered(label::kTotalInfiltration, label::kTotalInfiltration, 0), 0.0);
    registry_.ZeroRegistered(g[kGridSaturation], label::kInfiltrationSaturation, cells_);
    if (heat.IsOn() && groundwater_.HasConductivities())
    {
        double** frozen =
            registry_.NewRegistered(label::kFrozenSoilInGroundwater, label::kFrozenSoilInGroundwater, 0);
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                     cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
                 c <= cLast; ++c)
                frozen[r][c] = IsActiveCell(r, c) ? geo[r][c][0] - geo[r][c][nl] : Setup().nodata;
    }
    if (heat.IsOn()) registry_.ZeroRegistered(heat.thawDepthGrid, label::kThawDepthTMod, cells_);
    if (inputs_.drainageDepth) SetUpDrainageLevels(geo);
}

// Irrigation: the water contents that start and stop irrigating, the ratio of
// real to potential evapotranspiration, and the root zone's mean water
// content and suction.
void unsatzonmodellklasse::SetUpIrrigationGrids(double*** theta, double** sb1, double** meanSuction)
{
    const int nl = soilLayers;
    const auto& g = settings.grids;
    registry_.ZeroRegistered(g[kGridIrrigation], label::kIrrigationAmounts, cells_);
    cells_.Fill(registry_.NewRegistered(label::kMaxPumping, label::kMaxPumping, 0), 0.0);
    double** low = registry_.NewRegistered(label::kIrrigationThetaLow, label::kIrrigationThetaLow, 0);
    double** high = registry_.NewRegistered(label::kIrrigationThetaHigh, label::kIrrigationThetaHigh, 0);
    const int entries = irrigationTable[0].code;
    const int landuses = Setup().landuseTable ? Setup().landuseTable[0].GetLanduseCode() : 0;
    const int retentionLayer = nl >= 2 ? 2 : 1;
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                 cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
             c <= cLast; ++c)
        {
            const double code = inputs_.irrigationCodes[r][c];
            if (!IsActiveCell(r, c) || !(code >= 1 && code <= entries))
            {
                low[r][c] = high[r][c] = Setup().nodata;
                continue;
            }
            const irrigation_entry& e = irrigationTable[static_cast<int>(code)];
            const soil_entry& soil = SoilOf(r, c);
            low[r][c] = soil.ThetaFromSuction(retentionLayer, e.psi_dry);
            double suction = e.psi_wet;
            if (e.method == 4)
            {
                const double lu = inputs_.landuseGrid[1][r][c];
                suction = lu >= 1 && lu <= landuses ? Setup().landuseTable[static_cast<int>(lu)].GetHReduDry()
                                                    : 0.0;
            }
            high[r][c] = soil.ThetaFromSuction(retentionLayer, suction);
        }
    const int existing = FindGrid(label::kEtrToEtp);
    if (existing > 0)
    {
        inputs_.etr2etpIndex = -existing;
    }
    else
    {
        double** ratio = registry_.NewRegistered(std::string(), label::kEtrToEtp, 0);
        cells_.Fill(ratio, 1.0);
        inputs_.etr2etpIndex = StoreIndexOf(label::kEtrToEtp);
    }
    // mean water content of the root zone and its suction
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                 cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
             c <= cLast; ++c)
        {
            if (!IsActiveCell(r, c))
            {
                sb1[r][c] = Setup().nodata;
                continue;
            }
            const soil_entry& soil = SoilOf(r, c);
            sb1[r][c] = MeanRootZoneTheta(soil, theta[r][c], nl, inputs_.rootDepth[1][r][c]);
            meanSuction[r][c] = soil.SuctionFromTheta(1, sb1[r][c]);
        }
}

// Drainage: the layer each cell's drain lies in.
void unsatzonmodellklasse::SetUpDrainageLevels(double*** geo)
{
    const int nl = soilLayers;
    const auto& g = settings.grids;
    registry_.ZeroRegistered(g[kGridDrainage], label::kDrainageFlow, cells_);
    double** drainLevel = registry_.NewRegistered(label::kDrainageLevel, label::kDrainageLevel, 0);
    bool warned = false;
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                 cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
             c <= cLast; ++c)
        {
            if (!IsActiveCell(r, c)) continue;
            int k = DrainageLayer(geo[r][c], nl, inputs_.drainageDepth[r][c]);
            if (k > nl)
            {
                // A drain below the profile drains the bottom layer.
                if (!warned)
                    LogMessage(*log, "WARNING: drainage depth ", inputs_.drainageDepth[r][c],
                               " of cell row/column ", r, "/", c, " lies below the soil profile in ",
                               moduleName, "; the bottom layer is drained (reported once)");
                warned = true;
                k = nl;
            }
            drainLevel[r][c] = k;
        }
}
