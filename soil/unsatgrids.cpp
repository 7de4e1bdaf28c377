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

namespace
{
std::string Numbered(const char* base, int k) { return std::string(base) + std::to_string(k); }
}  // namespace

int unsatzonmodellklasse::StoreIndexOf(const std::string& label) const
{
    const auto it = storeIndex_.find(label);
    const int index = it == storeIndex_.end() ? 0 : it->second;
    // a look-up by label like the store's own: the wiring checks see it
    NoteGridLookUp(*this, label, index, false);
    return index;
}

double** unsatzonmodellklasse::Grid(const std::string& label) const
{
    const int i = StoreIndexOf(label);
    return i > 0 && Setup().gridStore ? Setup().gridStore[i].data : nullptr;
}

double*** unsatzonmodellklasse::Stack(const std::string& label) const
{
    const int i = StoreIndexOf(label);
    return i > 0 && Setup().gridStore ? Setup().gridStore[i].levelData : nullptr;
}

BoundGrid unsatzonmodellklasse::BindOwn(const char* label, bool required)
{
    return BindOwnEntry(*this, StoreIndexOf(label), label, required);
}

void unsatzonmodellklasse::BindOwnGrids()
{
    UnsatGridHandles& g = grids_;
    const bool heatOn = heat.IsOn();
    g.theta = BindOwn(label::kTheta, true);
    g.hydraulicHeads = BindOwn(label::kHydraulicHeads, true);
    g.geodeticHeads = BindOwn(label::kGeodeticHeads, true);
    g.qDown = BindOwn(label::kQDown, true);
    g.temperature = BindOwn(label::kSoilTemperatureStack, heatOn);
    g.groundwaterLevel = BindOwn(label::kGroundwaterLevel, true);
    g.groundwaterDistance = BindOwn(label::kGroundwaterDistance, true);
    g.thetaInGroundwater = BindOwn(label::kThetaInGroundwaterLevel, true);
    g.baseflow = BindOwn(label::kBaseflow, true);
    g.directflow = BindOwn(label::kDirectflow, true);
    g.interflow = BindOwn(label::kInterflow, true);
    g.recharge = BindOwn(label::kGroundwaterRecharge, true);
    g.percolation = BindOwn(label::kPercolation, true);
    g.uprise = BindOwn(label::kCapillaryUprise, true);
    g.macropore = BindOwn(label::kMacroporeInfiltration, true);
    g.infiltrationExcess = BindOwn(label::kInfiltrationExcess, true);
    g.totalInfiltration = BindOwn(label::kTotalInfiltration, true);
    g.infiltrationSaturation = BindOwn(label::kInfiltrationSaturation, true);
    g.soilWaterTop = BindOwn(label::kSoilWaterTop, true);
    g.soilWaterRootZone = BindOwn(label::kSoilWaterRootZone, true);
    g.rootDepth = BindOwn(label::kRootGrid, true);
    g.meanThetaRootZone = BindOwn(label::kMeanThetaRootZone, true);
    g.externalTable = BindOwn(label::kExternalGroundwaterTable, true);
    g.externalBalance = BindOwn(label::kExternalTableBalance, true);
    // the slope tangent of the grid list when it was read before this module's own
    g.tangensBeta = BindOptionalGrid(*this, label::kTangensBeta);
    g.ponding = BindOwn(label::kPondingStorage, maxPondingStorage != nullptr);
    g.drainageFlow = BindOwn(label::kDrainageFlow, drainageDepth != nullptr);
    g.drainageLevel = BindOwn(label::kDrainageLevel, drainageDepth != nullptr);
    g.subSteps = BindOwn(label::kNumberOfSubsteps, settings.method == 3);
    g.thawDepth = BindOwn(label::kThawDepthTMod, heatOn);
    g.frozenInGroundwater =
        BindOwn(label::kFrozenSoilInGroundwater, heatOn && groundwater_.HasConductivities());
    g.lowerTemperature = BindOwn(label::kLowerBoundaryTemperature, heatOn);
    g.lowerHeatFlux = BindOwn(label::kLowerBoundaryHeatFlux, heatOn && heatFluxLowerBoundary != 0);
    g.irrigation = BindOwn(label::kIrrigationAmounts, irrigationTable != nullptr);
    g.maxPumping = BindOwn(label::kMaxPumping, irrigationTable != nullptr);
}

bool unsatzonmodellklasse::IsActiveCell(int r, int c) const
{
    if (zoneGrid[r][c] == Setup().nodata) return false;
    return !mpiRegionsData || mpiRegionsData[r][c] == processNumber;
}

const soil_entry& unsatzonmodellklasse::SoilOf(int r, int c) const
{
    return Setup().soilTable[static_cast<int>(soilTypes[r][c])];
}

double** unsatzonmodellklasse::NewOwnedGrid()
{
    double** g = matrix(1, Setup().nrows, 1, Setup().ncols, 0);
    owned_.grids.push_back(g);
    return g;
}

double*** unsatzonmodellklasse::NewOwnedStack(long levels)
{
    double*** s = matrix3d(1, Setup().nrows, 1, Setup().ncols, levels, 0);
    owned_.stacks.push_back(s);
    return s;
}

int unsatzonmodellklasse::RegisterOwnGrid(const std::string& fileName, double** data, double*** levels,
                                          long levelCount, const std::string& label, int writeCode)
{
    const int index = FindFreeGridEntry();
    if (index == 0) ThrowFatal(*log, 12, "no more free grids in memeory, (max. ", 1000, ")!");
    RegisterGrid(index, fileName, data, levels, levelCount, label, writeCode, 1, Setup().nrows);
    storeIndex_[label] = index;
    owned_.registered.push_back(index);
    return index;
}

double*** unsatzonmodellklasse::ReadCheckedStack(const std::string& fileName)
{
    double*** stack = nullptr;
    const long levels = ReadStack(fileName, &stack, false);
    owned_.stacks.push_back(stack);
    if (levels != soilLayers)
        ThrowFatal(*log, 13, "wrong number of levels in stack ", fileName, " (there are ", levels,
                   " level, it must be ", soilLayers);
    return stack;
}

// ---------------------------------------------------------------------------
// look-ups

void unsatzonmodellklasse::LookUpGrids()
{
    const std::size_t layers = static_cast<std::size_t>(landuseLayers) + 1;
    for (std::vector<double**>* v :
         {&landuseGrid, &rootDepth, &vegetationCover, &leafAreaIndex, &canopyResistance,
          &interceptionResistance, &roughnessLength, &potTranspiration, &realTranspiration})
        v->assign(layers, nullptr);
    auto require = [this](const std::string& label)
    {
        const int i = RequireGrid(label);
        storeIndex_[label] = i;
        return Setup().gridStore[i].data;
    };
    auto find = [this](const std::string& label) -> double**
    {
        const int i = FindGrid(label);
        if (i <= 0) return nullptr;
        storeIndex_[label] = i;
        return Setup().gridStore[i].data;
    };
    for (int k = 1; k <= landuseLayers; ++k)
    {
        const std::size_t u = static_cast<std::size_t>(k);
        landuseGrid[u] = require(Numbered(label::kLanduse, k));
        rootDepth[u] = require(Numbered(label::kRootDepth, k));
        vegetationCover[u] = require(Numbered(label::kVegetationCover, k));
        leafAreaIndex[u] = require(Numbered(label::kLeafAreaIndex, k));
        canopyResistance[u] = require(Numbered(label::kCanopyResistance, k));
        interceptionResistance[u] = require(Numbered(label::kInterceptionResistance, k));
        roughnessLength[u] = require(Numbered(label::kRoughnessLength, k));
    }
    for (int k = 0; k <= landuseLayers; ++k)
    {
        potTranspiration[static_cast<std::size_t>(k)] = require(Numbered(label::kPotTranspiration, k));
        realTranspiration[static_cast<std::size_t>(k)] = require(Numbered(label::kRealTranspiration, k));
    }
    evaporationResistance = require(label::kEvaporationResistance);
    albedo = require(label::kAlbedo);
    potEvaporation = require(label::kPotentialEvaporation);
    realEvaporation = require(label::kRealEvaporation);
    slopeAngle = require(label::kSlopeAngle);
    soilTypes = require(label::kSoilTypes);
    {
        double** storageCoeff = find(label::kGwStorageCoeff1);
        double** kx = find(label::kGwKx1);
        groundwater_.BindAquiferGrids(storageCoeff, kx, find(label::kGwKy1));
    }

    if (settings.pond == 1)
    {
        maxPondingStorage = require(label::kMaxPondingStorage);
        // mm in the file, m in the model
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                     cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
                 c <= cLast; ++c)
                if (zoneGrid[r][c] != Setup().nodata) maxPondingStorage[r][c] *= 1000.0;
        SyncGridAfterWrite(this, StoreIndexOf(label::kMaxPondingStorage), maxPondingStorage);
    }
    if (settings.drainage == 1)
    {
        drainageDepth = require(label::kDrainageDepth);
        drainageDistance = require(label::kDrainageDistance);
    }
    if (settings.clay == 1) clayDepth = require(label::kClayDepth);

    // These two are searched up to the first empty entry of the store.
    auto findBeforeGap = [this](const std::string& label) -> double**
    {
        for (int i = 1; i < 1000 && Setup().gridStore[i].InUse(); ++i)
            if (Setup().gridStore[i].shortName == label)
            {
                storeIndex_[label] = i;
                return Setup().gridStore[i].data;
            }
        return nullptr;
    };
    snowSolid = findBeforeGap(label::kSnowStorageSolid);
    flowTimes = findBeforeGap(label::kFlowTimes);
    if (!flowTimes)
        LogMessage(*log,
                   "INFO: \n-------------------------------------------------------------------------\n",
                   "Warning! There was no flow travel time grid for surface runoff read in\n",
                   "All surface runoof will be routed immediately to the outlet of the sub-basin\n",
                   "(except the effects of a linear reservoir).\n",
                   "To delay surface runoff, read a grid of flow travel times to the sub-basin outlet\n",
                   "(in seconds) as a standard grid with the label flow_times.\n",
                   "-------------------------------------------------------------------------\n");

    if (heat.IsOn())
    {
        airTemperature = require(label::kTemperature);
        find(label::kLowerBoundaryTemperature);
        heatFluxLowerBoundary = find(label::kLowerBoundaryHeatFlux) ? 1 : 0;
    }
    if (irrigationTable)
    {
        irrigationCodes = require(label::kIrrigationCodes);
        find(label::kEtrToEtp);
    }
    siltingUpGrid = find(label::kDirectRunoffSiltingUp);
    siltingUpKind = siltingUpGrid ? 1 : 0;
    if (!siltingUpGrid)
    {
        siltingUpGrid = find(label::kSurfStorSiltingUp);
        siltingUpKind = siltingUpGrid ? 2 : 0;
    }
    surfaceWater = find(label::kSurfStorSiltingUp);
    if (FindGrid(label::kIceFirn) > 0 || FindGrid(label::kGlacierMassBalance) > 0)
    {
        if (FindGrid(label::kGlacierizedCells) > 0 && FindGrid(label::kGlacierMassBalance) > 0)
        {
            glacierFraction = require(label::kGlacierizedCells);
            glacierMassBalance = require(label::kGlacierMassBalance);
            glacierFractionOld = require(label::kGlacierizedCellsOld);
        }
        else
        {
            glacierFraction = require(label::kIceFirn);
        }
    }
    if (Setup().spinUpMode > 0 && !hydrologicUnits)
    {
        hydrologicUnits = require(label::kResponseUnits);
        masterHydrologicUnits = require(label::kResponseUnitMasters);
    }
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
            const double v = soilTypes[r][c];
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
    double** t = NewOwnedGrid();
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
            t[r][c] = IsActiveCell(r, c) ? LowerBoundaryTemperature(heat, geo[r][c][0]) : Setup().nodata;
    RegisterOwnGrid(label::kLowerBoundaryTemperature, t, nullptr, 1, label::kLowerBoundaryTemperature, 0);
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

double** unsatzonmodellklasse::ReadRegisteredGrid(const GridFileLine& line, const char* label)
{
    double** grid = NewOwnedGrid();
    ReadGrid(line.name, &grid, 1, false, true, 0.0, false, false);
    RegisterOwnGrid(line.name, grid, nullptr, 1, label, line.writeCode);
    return grid;
}

double** unsatzonmodellklasse::NewRegisteredGrid(const std::string& fileName, const char* label,
                                                 int writeCode)
{
    double** grid = NewOwnedGrid();
    RegisterOwnGrid(fileName, grid, nullptr, 1, label, writeCode);
    return grid;
}

void unsatzonmodellklasse::FillActiveCells(double** grid, double value)
{
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                 cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
             c <= cLast; ++c)
            grid[r][c] = IsActiveCell(r, c) ? value : Setup().nodata;
}

double** unsatzonmodellklasse::ZeroRegisteredGrid(const GridFileLine& line, const char* label)
{
    double** grid = NewRegisteredGrid(line.name, label, line.writeCode);
    FillActiveCells(grid, 0.0);
    return grid;
}

void unsatzonmodellklasse::SetUpGridsAndState()
{
    LookUpGrids();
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
    const bool ponding = maxPondingStorage != nullptr;
    double*** theta = ReadCheckedStack(g[kGridTheta].name);
    RegisterOwnGrid(g[kGridTheta].name, NewOwnedGrid(), theta, nl, label::kTheta, g[kGridTheta].writeCode);
    double*** geo = ReadCheckedStack(g[kGridGeodetic].name);
    RegisterOwnGrid(g[kGridGeodetic].name, NewOwnedGrid(), geo, nl, label::kGeodeticHeads,
                    g[kGridGeodetic].writeCode);
    FillGeometry(geo);
    double*** heads = ReadCheckedStack(g[kGridHydraulic].name);
    RegisterOwnGrid(g[kGridHydraulic].name, NewOwnedGrid(), heads, nl, label::kHydraulicHeads,
                    g[kGridHydraulic].writeCode);
    if (heat.IsOn())
    {
        CreateLowerBoundaryTemperature(geo);
        double*** temper = ReadCheckedStack(heat.temperatureStack.name);
        RegisterOwnGrid(heat.temperatureStack.name, NewOwnedGrid(), temper, nl, label::kSoilTemperatureStack,
                        heat.temperatureStack.writeCode);
    }
    double** distance = ReadRegisteredGrid(g[kGridGwDistance], label::kGroundwaterDistance);
    double** level = ReadRegisteredGrid(g[kGridGwLevel], label::kGroundwaterLevel);
    double** gwTheta = ReadRegisteredGrid(g[kGridGwTheta], label::kThetaInGroundwaterLevel);
    double** baseflow = ReadRegisteredGrid(g[kGridBaseflow], label::kBaseflow);
    double** pond = ponding ? ReadRegisteredGrid(g[kGridPond], label::kPondingStorage) : nullptr;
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
    const bool ponding = maxPondingStorage != nullptr;
    const bool flag2 = settings.readFlag == 2;
    double** distance = flag2 ? ReadRegisteredGrid(g[kGridGwDistance], label::kGroundwaterDistance)
                              : NewRegisteredGrid(g[kGridGwDistance].name, label::kGroundwaterDistance,
                                                  g[kGridGwDistance].writeCode);
    if (ponding)
    {
        if (flag2)
            ReadRegisteredGrid(g[kGridPond], label::kPondingStorage);
        else
            FillActiveCells(
                NewRegisteredGrid(g[kGridPond].name, label::kPondingStorage, g[kGridPond].writeCode), 0.0);
    }
    double*** geo = NewOwnedStack(nl);
    RegisterOwnGrid(g[kGridGeodetic].name, NewOwnedGrid(), geo, nl, label::kGeodeticHeads,
                    g[kGridGeodetic].writeCode);
    FillGeometry(geo);

    const int initialLayer = InitialGroundwaterLayer(nl, settings.iniGwLevel);
    if (!flag2 && initialLayer == 0)
        ThrowFatal(*log, 13, "ini_gw_level (", settings.iniGwLevel, ") in ", moduleName,
                   " places the initial groundwater table outside the soil layers 1 .. ", nl,
                   "; use a value of at least 1");
    double*** theta = NewOwnedStack(nl);
    double*** heads = NewOwnedStack(nl);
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
    RegisterOwnGrid(g[kGridTheta].name, NewOwnedGrid(), theta, nl, label::kTheta, g[kGridTheta].writeCode);
    RegisterOwnGrid(g[kGridHydraulic].name, NewOwnedGrid(), heads, nl, label::kHydraulicHeads,
                    g[kGridHydraulic].writeCode);
    if (heat.IsOn())
    {
        CreateLowerBoundaryTemperature(geo);
        double*** temper = NewOwnedStack(nl);
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                     cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
                 c <= cLast; ++c)
                if (!IsActiveCell(r, c))
                    for (int l = 1; l <= nl; ++l) temper[r][c][l] = Setup().nodata;
        RegisterOwnGrid(heat.temperatureStack.name, NewOwnedGrid(), temper, nl, label::kSoilTemperatureStack,
                        heat.temperatureStack.writeCode);
        firstStepProfile = 1;
    }
    FillActiveCells(NewRegisteredGrid(g[kGridBaseflow].name, label::kBaseflow, g[kGridBaseflow].writeCode),
                    0.0);
    double** level =
        NewRegisteredGrid(g[kGridGwLevel].name, label::kGroundwaterLevel, g[kGridGwLevel].writeCode);
    double** thetaGw =
        NewRegisteredGrid(g[kGridGwTheta].name, label::kThetaInGroundwaterLevel, g[kGridGwTheta].writeCode);
    ScanGroundwaterGrids(flag2, theta, geo, distance, level, thetaGw);
}

void unsatzonmodellklasse::SetUpCommonGrids()
{
    const int nl = soilLayers;
    const auto& g = settings.grids;
    double*** theta = Setup().gridStore[StoreIndexOf(label::kTheta)].levelData;
    double*** geo = Setup().gridStore[StoreIndexOf(label::kGeodeticHeads)].levelData;

    double*** qDown = NewOwnedStack(nl);
    RegisterOwnGrid(g[kGridQDown].name, NewOwnedGrid(), qDown, nl, label::kQDown, g[kGridQDown].writeCode);
    RegisterOwnGrid(label::kQDownExt, NewOwnedGrid(), nullptr, nl, label::kQDownExt, 0);

    double** sb1 = ZeroRegisteredGrid(g[kGridSb05], label::kSoilWaterTop);
    double** meanSuction = NewRegisteredGrid(label::kMeanThetaRootZone, label::kMeanThetaRootZone, 0);
    FillActiveCells(meanSuction, 0.0);

    if (irrigationTable) SetUpIrrigationGrids(theta, sb1, meanSuction);

    double** external =
        NewRegisteredGrid(label::kExternalGroundwaterTable, label::kExternalGroundwaterTable, 0);
    double** balance = NewRegisteredGrid(label::kExternalTableBalance, label::kExternalTableBalance, 0);
    (void)external;
    (void)balance;  // zero-filled on all cells
    double** tangent = NewRegisteredGrid(label::kTangensBeta, label::kTangensBeta, 0);
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                 cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
             c <= cLast; ++c)
            tangent[r][c] = IsActiveCell(r, c) ? 3.141592653 / 180.0 * slopeAngle[r][c] : Setup().nodata;
    ZeroRegisteredGrid(g[kGridSb1], label::kSoilWaterRootZone);
    ZeroRegisteredGrid(g[kGridMacropore], label::kMacroporeInfiltration);
    if (settings.method == 3) ZeroRegisteredGrid(settings.substepGrid, label::kNumberOfSubsteps);
    ZeroRegisteredGrid(g[kGridRoot], label::kRootGrid);
    ZeroRegisteredGrid(g[kGridRecharge], label::kGroundwaterRecharge);
    ZeroRegisteredGrid(g[kGridUprise], label::kCapillaryUprise);
    ZeroRegisteredGrid(g[kGridPercolation], label::kPercolation);
    ZeroRegisteredGrid(g[kGridDirect], label::kDirectflow);
    ZeroRegisteredGrid(g[kGridInterflow], label::kInterflow);
    ZeroRegisteredGrid(g[kGridInfex], label::kInfiltrationExcess);
    FillActiveCells(NewRegisteredGrid(label::kTotalInfiltration, label::kTotalInfiltration, 0), 0.0);
    ZeroRegisteredGrid(g[kGridSaturation], label::kInfiltrationSaturation);
    if (heat.IsOn() && groundwater_.HasConductivities())
    {
        double** frozen =
            NewRegisteredGrid(label::kFrozenSoilInGroundwater, label::kFrozenSoilInGroundwater, 0);
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                     cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
                 c <= cLast; ++c)
                frozen[r][c] = IsActiveCell(r, c) ? geo[r][c][0] - geo[r][c][nl] : Setup().nodata;
    }
    if (heat.IsOn()) ZeroRegisteredGrid(heat.thawDepthGrid, label::kThawDepthTMod);
    if (drainageDepth) SetUpDrainageLevels(geo);
}

// Irrigation: the water contents that start and stop irrigating, the ratio of
// real to potential evapotranspiration, and the root zone's mean water
// content and suction.
void unsatzonmodellklasse::SetUpIrrigationGrids(double*** theta, double** sb1, double** meanSuction)
{
    const int nl = soilLayers;
    const auto& g = settings.grids;
    ZeroRegisteredGrid(g[kGridIrrigation], label::kIrrigationAmounts);
    FillActiveCells(NewRegisteredGrid(label::kMaxPumping, label::kMaxPumping, 0), 0.0);
    double** low = NewRegisteredGrid(label::kIrrigationThetaLow, label::kIrrigationThetaLow, 0);
    double** high = NewRegisteredGrid(label::kIrrigationThetaHigh, label::kIrrigationThetaHigh, 0);
    const int entries = irrigationTable[0].code;
    const int landuses = Setup().landuseTable ? Setup().landuseTable[0].GetLanduseCode() : 0;
    const int retentionLayer = nl >= 2 ? 2 : 1;
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                 cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
             c <= cLast; ++c)
        {
            const double code = irrigationCodes[r][c];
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
                const double lu = landuseGrid[1][r][c];
                suction = lu >= 1 && lu <= landuses ? Setup().landuseTable[static_cast<int>(lu)].GetHReduDry()
                                                    : 0.0;
            }
            high[r][c] = soil.ThetaFromSuction(retentionLayer, suction);
        }
    const int existing = FindGrid(label::kEtrToEtp);
    if (existing > 0)
    {
        etr2etpIndex = -existing;
    }
    else
    {
        double** ratio = NewRegisteredGrid(std::string(), label::kEtrToEtp, 0);
        FillActiveCells(ratio, 1.0);
        etr2etpIndex = StoreIndexOf(label::kEtrToEtp);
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
            sb1[r][c] = MeanRootZoneTheta(soil, theta[r][c], nl, rootDepth[1][r][c]);
            meanSuction[r][c] = soil.SuctionFromTheta(1, sb1[r][c]);
        }
}

// Drainage: the layer each cell's drain lies in.
void unsatzonmodellklasse::SetUpDrainageLevels(double*** geo)
{
    const int nl = soilLayers;
    const auto& g = settings.grids;
    ZeroRegisteredGrid(g[kGridDrainage], label::kDrainageFlow);
    double** drainLevel = NewRegisteredGrid(label::kDrainageLevel, label::kDrainageLevel, 0);
    bool warned = false;
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = RowColumns(Setup().activeColumns, r, Setup().ncols).first,
                 cLast = RowColumns(Setup().activeColumns, r, Setup().ncols).last;
             c <= cLast; ++c)
        {
            if (!IsActiveCell(r, c)) continue;
            int k = DrainageLayer(geo[r][c], nl, drainageDepth[r][c]);
            if (k > nl)
            {
                // A drain below the profile drains the bottom layer.
                if (!warned)
                    LogMessage(*log, "WARNING: drainage depth ", drainageDepth[r][c], " of cell row/column ",
                               r, "/", c, " lies below the soil profile in ", moduleName,
                               "; the bottom layer is drained (reported once)");
                warned = true;
                k = nl;
            }
            drainLevel[r][c] = k;
        }
}

void unsatzonmodellklasse::MarkNewGlacierZones()
{
    if (!glacierFraction || glacierZones.empty()) return;
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            const double zone = zoneGrid[r][c];
            if (zone == Setup().nodata || !(glacierFraction[r][c] > 0.0)) continue;
            const long code = std::lround(zone);
            if (code < 0 || code > Setup().maxZoneCode || Setup().zoneIndexByCode[code] < 1) continue;
            glacierZones[static_cast<std::size_t>(Setup().zoneIndexByCode[code])].glacierized = 1;
        }
}

void unsatzonmodellklasse::SetUpGlacierZones()
{
    glacierZones.clear();
    if (!glacierFraction) return;
    glacierZones.assign(static_cast<std::size_t>(Setup().numZones) + 1, GlacierZoneShare());
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            const double zone = zoneGrid[r][c];
            if (zone == Setup().nodata) continue;
            const long code = std::lround(zone);
            if (code < 0 || code > Setup().maxZoneCode || Setup().zoneIndexByCode[code] < 1) continue;
            GlacierZoneShare& share = glacierZones[static_cast<std::size_t>(Setup().zoneIndexByCode[code])];
            const double f = glacierFraction[r][c];
            if (f > 0)
            {
                share.glacierized = 1;
                share.glacierSum += f;
                share.freeSum += 1.0 - f;
            }
            else
            {
                share.freeSum += 1.0;
            }
        }
}
