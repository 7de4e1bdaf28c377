// Snow model: section, grids, the per-cell step and the step's output.
#include "surface/snowmod.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "config/spinup.h"
#include "kernel/cellloop.h"
#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/lakesection.h"
#include "kernel/responseunits.h"
#include "kernel/statecheck.h"
#include "kernel/storagefile.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "surface/snowslide.h"
#include "tables/landuse.h"
#include "tables/multilay.h"
#include "tables/soiltab.h"

using namespace snowphys;

namespace
{
constexpr int kNoFreeGridCode = 12;
constexpr int kMissingGridCode = 33;
constexpr double kAlbedoPackBefore = 2.5;  // mm of snow for a snow albedo before melt
constexpr double kSnowCoverPack = 5.0;     // mm of snow for a snow-covered cell

// A cell's values as the physics sees them, and back.
SnowCellValues CellValues(double P, double snowShare, double rainShare, double s, double l, double h)
{
    SnowCellValues v;
    v.waterInput = P;
    v.snowFraction = snowShare;
    v.rainFraction = rainShare;
    v.solid = s;
    v.liquid = l;
    v.total = h;
    return v;
}
}  // namespace

schneemodellklasse::schneemodellklasse(int* errorTarget, const CommonSetup& setup, const std::string& section)
    : teilmodellklasse(setup, section, errorTarget, 1, true)
{
    ConstructGuarded(errorTarget, [&] { Construct(); });
}

void schneemodellklasse::Construct()
{
    if (!IsActive()) return;
    LogMessage(*log, "file snowmod, compiled at ", __DATE__, ", ", __TIME__);

    // 3. subbasins of the soil model, land-use layers
    RankZones(subbasins);
    landuseLayers =
        (multilayerTable && multilayerTable[0].layerCount >= 0) ? multilayerTable[1].layerCount : 1;
    if (landuseLayers < 1) landuseLayers = 1;

    // 4., 5. the section
    ReadSection();
    if (controlFile)
    {
        std::FILE* f = controlFile;
        controlFile = nullptr;
        if (std::fclose(f) != 0) ThrowFatal(*log, 11, "cannot close ", controlFilePath);
    }

    // 6. statistics
    CreateStatistics();

    // 7. seasonal constants, albedo, snow evaporation and land use
    rmfMean = (RMFMIN + RMFMAX) / 2.0;
    rmfAmplitude = (RMFMAX - RMFMIN) / 2.0;
    albedo = gridStore[RequireGrid(label::kAlbedo)].data;
    if (const int i = FindGrid(label::kSnowEvaporation)) snowEvaporation = gridStore[i].data;
    landuseLayerGrids.assign(static_cast<std::size_t>(landuseLayers) + 1, nullptr);
    for (int k = 1; k <= landuseLayers; ++k)
        landuseLayerGrids[static_cast<std::size_t>(k)] =
            gridStore[RequireGrid(label::kLanduse + std::to_string(k))].data;

    // 8. glaciers
    if (FindGrid(label::kIceFirn) || FindGrid(label::kGlacierizedCells))
        glacier_.ReadSection(GlacierContextOf());

    // 9. input grids of the method
    BindInputGrids();

    // 10., 11. state and output grids, then those of glaciers and permafrost
    RegisterModuleGrids();
    if (HasGlacierModel()) glacier_.RegisterGrids(GlacierContextOf());
    glacier_.SetUpPermafrost(GlacierContextOf());

    // 14. thresholds that contradict each other
    if (params.T0 > params.T0R)
    {
        LogMessage(*log,
                   "ERROR: \n-----------------------------------------------------------------------\n"
                   "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
                   "   because these thresholds are contradicting each other, T0R was set to T0!             "
                   "       \n"
                   "-----------------------------------------------------------------------");
        params.T0R = params.T0;
    }

    // the module's step length and thresholds reach the pack and glacier physics
    ShareStepWithPhysics();

    // 15. hydrologic response units
    if (spinUpMode != 0 && FindGrid(label::kResponseUnitMasters))
    {
        hruGrid = gridStore[RequireGrid(label::kResponseUnits)].data;
        hruMasters = gridStore[RequireGrid(label::kResponseUnitMasters)].data;
    }
}

GlacierContext schneemodellklasse::GlacierContextOf()
{
    GlacierContext context(*this, subbasins, *this, params);
    snowgrids::SnowPackGrids& pack = context.pack;
    pack.waterInput = waterInput;
    pack.solid = solid.data;
    pack.liquid = liquid.data;
    pack.total = total.data;
    pack.snowFraction = snowFraction.data;
    pack.rainFraction = rainFraction.data;
    pack.outflow = outflow.data;
    pack.meltOnly = meltOnly.data;
    pack.inputMass = inputMass.data;
    pack.mobileMass = mobileMass.data;
    pack.deposition = deposition.data;
    context.heatTransferActive = heatTransferActive;
    context.readGridFlag = readGridFlag;
    context.snowStorageNames[0] = &solidGrid;
    context.snowStorageNames[1] = &liquidGrid;
    context.snowStorageNames[2] = &totalGrid;
    context.runoff = runoff_;
    return context;
}

void schneemodellklasse::TakeFromLayeredPack(int row, int column, double amount)
{
    if (!layeredSnowActive) return;
    LayeredSnowCell pack = LayeredPack(row, column);
    double t = 0.0;
    if (heatTransferActive && pack.temperature)
        t = pack.temperature[(static_cast<int>(*pack.upperIndex) + snowLevels) / 2];
    UpdateLayeredSnowPack(pack, 1.0, -amount, t);
}

void schneemodellklasse::ShareStepWithPhysics()
{
    params.minutes = timeInterval;
    // the glacier's snow follows the thresholds and water capacity of the snow pack
    glacier_.glacierParams.T0 = params.T0;
    glacier_.glacierParams.T0R = params.T0R;
    glacier_.glacierParams.transzone = params.transzone;
    glacier_.glacierParams.CWH = params.CWH;
    glacier_.glacierParams.stepsPerDay = stepsPerDay;
}

schneemodellklasse::~schneemodellklasse()
{
    // without Release the grid store may be gone already: free the data only
    FreeModuleGrids(false);
}

// ---------------------------------------------------------------------------
// section

void schneemodellklasse::ReadStatisticsLine(const std::string& key, OutputName& target)
{
    if (!controlFile || !textscan::ReadWord(controlFile, target.file, 1200))
        ControlFileError(key, moduleName);
    target.code = ReadInt(key);
}

void schneemodellklasse::ReadSection()
{
    const auto readInt = [&](const char* key, int& v) { v = ReadInt(key); };
    const auto readDouble = [&](const char* key, double& v) { v = ReadDouble(key); };
    const auto readName = [&](const char* key, std::string& v) { v = ReadWord(key); };
    const auto readOutputName = [&](const char* nameKey, const char* codeKey, OutputName& g)
    {
        readName(nameKey, g.file);
        readInt(codeKey, g.code);
    };

    readInt("method for ", method);
    params.method = method;
    readDouble("transzone for ", params.transzone);
    readDouble("T0R for ", params.T0R);
    readDouble("T0 for ", params.T0);
    readDouble("CWH for ", params.CWH);
    readDouble("CRFR for ", params.CRFR);
    readDouble("C0 for ", params.C0);
    readDouble("C1 for ", params.C1);
    readDouble("C2 for ", params.C2);
    readDouble("z0 for ", z0);
    readDouble("RMFMIN for ", RMFMIN);
    readDouble("RMFMAX for ", RMFMAX);
    readDouble("ALBsnow_min for ", ALBsnow_min);
    readDouble("ALBsnow_max for ", ALBsnow_max);
    readOutputName("Name of the rain-grid for ", "Writegrid of rain-grid for ", rainGrid);
    ReadStatisticsLine("Name of the rain statistics for ", rainStat.name);
    readOutputName("Name of the snow grid for ", "Writegrid of the snow grid for ", snowGrid);
    ReadStatisticsLine("Name of the snow statistics for ", snowStat.name);
    readOutputName("Name of the snowdays grid for ", "Writegrid of the snowdays grid for ", snowDaysGrid);
    ReadStatisticsLine("Name of the snowdays statistics for ", snowDaysStat.name);
    readOutputName("Name of the snow age grid for ", "Writegrid of the snow age grid for ", snowAgeGrid);
    ReadStatisticsLine("Name of the snow age statistics for ", snowAgeStat.name);
    ReadStatisticsLine("name of the albedo statistics for ", albedoStat.name);
    readOutputName("Name of the snow outflow grid for ", "Writegrid of the snow outflow grid for ",
                   outflowGrid);
    ReadStatisticsLine("Name of the snow outflow statistics for ", outflowStat.name);
    readOutputName("Name of the snow melt only outflow grid for ",
                   "Writegrid of the snow melt only outflow grid for ", meltOnlyGrid);
    ReadStatisticsLine("Name of the snow melt only outflow statistics for ", meltOnlyStat.name);
    readOutputName("Name of the snow storage grids for ", "Writegrid of the snow storage grids for ",
                   solidGrid);
    readOutputName("Name of the liquid storage grids for ", "Writegrid of the liquid storage grids for ",
                   liquidGrid);
    ReadStatisticsLine("Name of the total snow storage statistics for ", totalStat.name);
    readOutputName("name of the total snow storage grid for ",
                   "Writegrid of the total snow storage grid for ", totalGrid);
    readInt("readgrid forr storage grids for ", readGridFlag);
    // a warm start also reads the tracer stores of the snow cover
    tracerReadFlag = readGridFlag == 1 ? 1 : 0;

    if (method > 4) ReadOptionalBlock();
}

void schneemodellklasse::ReadOptionalBlock()
{
    const auto readInt = [&](const char* key, int& v) { v = ReadInt(key); };
    const auto readDouble = [&](const char* key, double& v) { v = ReadDouble(key); };
    const auto readName = [&](const char* key, std::string& v) { v = ReadWord(key); };

    // the pack temperature grid's line is read whole
    std::FILE* f = controlFile;
    std::string line;
    if (!textscan::ReadLine(f, line) || line.size() < 3)
        ThrowFatal(*log, 404, "cannot read additional parameters for snow model methods 5 to 11 from ",
                   controlFilePath);
    std::size_t pos = 0;
    textscan::ScanWord(line, pos, snowTempGrid.file);
    readInt("Writegrid of the snow pack temperature grid for ", snowTempGrid.code);
    ReadStatisticsLine("Name of the snow pack temperature statistics for ", snowTempStat.name);
    readName("Name of the snow surface temperature grid for ", surfTempGrid.file);
    readInt("Writegrid of the snow surface temperature grid for ", surfTempGrid.code);
    ReadStatisticsLine("Name of the snow surface temperature statistics for ", surfTempStat.name);
    readName("Name of the input mass grid for ", inputMassGrid.file);
    readInt("Writegrid of the input mass grid for ", inputMassGrid.code);
    ReadStatisticsLine("Name of the input mass statistics for ", inputMassStat.name);
    readName("Name of the mobile mass grid for ", mobileMassGrid.file);
    readInt("Writegrid of the mobile mass grid for ", mobileMassGrid.code);
    ReadStatisticsLine("Name of the mobile mass statistics for ", mobileMassStat.name);
    readName("Name of the deposition grid for ", depositionGrid.file);
    readInt("Writegrid of the deposition grid for ", depositionGrid.code);
    ReadStatisticsLine("Name of the deposition statistics for ", depositionStat.name);

    readDouble("maximum slope for deposition for ", maxDepositionSlope);
    if (maxDepositionSlope < 0.0 || maxDepositionSlope > 90.0)
        ThrowFatal(*log, 405,
                   "maxDepositionSlope not within parameter bounds of [0...90] Here: ", maxDepositionSlope);
    readDouble("maximum deposition factor for ", maxDepositionFactor);
    if (maxDepositionFactor <= 0.0)
        ThrowFatal(*log, 406, "maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
                   maxDepositionFactor);
    readDouble("minimum slope for slides for ", minSlideSlope);
    if (minSlideSlope <= 0.0 || minSlideSlope > 90.0)
        ThrowFatal(*log, 407, "minSlideSlope not within parameter bounds of [0...90]. Here: ", minSlideSlope);
    readDouble("slide mass fraction for ", slideMassFrac);
    if (slideMassFrac <= 0.0 || slideMassFrac > 1.0)
        ThrowFatal(*log, 408,
                   "slideMassFrac not within parameter bounds of (0...1.0]. Here: ", slideMassFrac);
    readDouble("incoming long wave radiation correction factor for ", params.LWINcorr);
    if (params.LWINcorr <= 0.0 || params.LWINcorr > 3.0)
        ThrowFatal(*log, 408,
                   "incoming long wave radiation correction factor LWINcorr not within parameter bounds "
                   "of (0...3.0]. Here: ",
                   params.LWINcorr);
    readDouble("outgoing long wave radiation correction factor for ", params.LWOUTcorr);
    if (params.LWOUTcorr <= 0.0 || params.LWOUTcorr > 3.0)
        ThrowFatal(*log, 408,
                   "outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds "
                   "of (0...3.0]. Here: ",
                   params.LWOUTcorr);

    // optional scaling of the melt energy
    line.clear();
    pos = 0;
    double scaling = 1.0;
    if (textscan::ReadLine(f, line) && textscan::ScanDouble(line, pos, scaling))
    {
        params.EnBalScaling = scaling;
    }
    else
    {
        LogMessage(
            *log,
            "WARNING: \n------------- warning: -------------\n"
            "Could not read the optional parameter EnBalScaling (double),\n"
            "for snow melt methods with energy baöance that will be used for scaling the energy balance "
            "(i.e. affect melt rates)\n"
            "Setting default values of 1.0");
        params.EnBalScaling = 1.0;
    }
}

// ---------------------------------------------------------------------------
// statistics

void schneemodellklasse::CreateStatTable(StatTable& stat, int precision, const std::string& header)
{
    stat.table.Open(*this, stat.name.file, stat.name.code, precision, header, moduleName, statisticsRecords,
                    statisticsRecordCount);
}

void schneemodellklasse::CreateStatistics()
{
    CreateStatTable(outflowStat, 3, "snow_melt_(effective_outflow_from_snow_cover)___");
    CreateStatTable(meltOnlyStat, 3, "snow_melt_only(effective_outflow_from_snow_cover)___");
    CreateStatTable(totalStat, 2, "snow_storage_in_mm___");
    CreateStatTable(snowDaysStat, 2, "snow_days____");
    CreateStatTable(snowAgeStat, 2, "snow_age____");
    CreateStatTable(snowStat, 2, "p_snow____");
    CreateStatTable(rainStat, 2, "p_rain____");
    CreateStatTable(albedoStat, 2, "albedo____");
    if (IsEnergyBalanceMethod(method))
    {
        CreateStatTable(snowTempStat, 2, "snowtemp____");
        CreateStatTable(surfTempStat, 2, "surftemp____");
    }
    if (HasSlides(method))
    {
        CreateStatTable(inputMassStat, 2, "input_mass____");
        CreateStatTable(mobileMassStat, 2, "mobile_mass____");
        CreateStatTable(depositionStat, 2, "deposition____");
    }
}

std::vector<schneemodellklasse::StatTable*> schneemodellklasse::StatTablesInOrder()
{
    std::vector<StatTable*> list = {
        &totalStat,  &outflowStat,  &meltOnlyStat, &snowDaysStat,  &snowAgeStat,    &snowStat,      &rainStat,
        &albedoStat, &snowTempStat, &surfTempStat, &inputMassStat, &mobileMassStat, &depositionStat};
    // glaciers and permafrost; the total glacier melt ends its step last
    for (StatTable* s :
         {&glacier_.snowWithoutGlacierStat, &glacier_.firnMeltStat, &glacier_.iceMeltStat,
          &glacier_.snowOnGlacierStat, &glacier_.firnStat, &glacier_.massBalanceStat,
          &glacier_.massBalanceGlacierStat, &glacier_.thawDepthStat, &glacier_.glacierTotalStat})
        list.push_back(s);
    list.erase(std::remove_if(list.begin(), list.end(), [](StatTable* s) { return !s->table.IsOpen(); }),
               list.end());
    return list;
}

// ---------------------------------------------------------------------------
// grids

void schneemodellklasse::BindInputGrids()
{
    const auto require = [&](const std::string& label) { return gridStore[RequireGrid(label)].data; };
    if (method == 4) vaporPressure = require(label::kVaporPressure);
    if (NeedsWindSpeed(method)) windSpeed = require(label::kWindSpeed);
    temperature = gridStore[RequireOneOf3Grids(label::kCorrectedTemperature, label::kTemperature,
                                               label::kTemperature14)]
                      .data;
    nightTemperature = timeInterval > 720.0 ? require(label::kTemperatureNight) : temperature;
    if (HasSlides(method))
    {
        for (int k = 1; k <= 4; ++k)
            slideFraction[k] = require(label::LayerLabelOf(label::kSlideFraction, k));
        slopeAngle = require(label::kSlopeAngle);
    }
    if (HasDeposition(method)) depositionIndex = require(label::kDepositionIndex);
    if (IsEnergyBalanceMethod(method))
    {
        cloudiness = require(label::kCloudiness);
        airHumidity = require(label::kAirHumidity);
        globalRadiation = require(label::kAspectCorrectedGlobalRadiation);
        if (const int i = FindGrid(label::kSurfaceTemperature))
            surfaceTemperatureObserved = gridStore[i].data;
        // the energy balance sublimates into the evaporation from snow
        snowEvaporation = require(label::kSnowEvaporation);
    }
}

double** schneemodellklasse::NewGrid(double zoneValue, double outsideValue)
{
    double** g = matrix(1, nrows, 1, ncols, 0);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            g[r][c] = (zoneGrid && zoneGrid[r][c] != nodata) ? zoneValue : outsideValue;
    return g;
}

schneemodellklasse::ModuleGrid schneemodellklasse::MakeGrid(const std::string& label, const OutputName& name,
                                                            double initial, bool takeOver, bool zoneCellsOnly)
{
    ModuleGrid g;
    if (takeOver)
    {
        if (const int i = FindGrid(label))
        {
            g.data = gridStore[i].data;
            g.index = i;
            return g;
        }
    }
    const int index = FindFreeGridEntry();
    if (index <= 0 || index >= 1000)
        ThrowFatal(*log, kNoFreeGridCode,
                   "no free grid left. Please contact the author to set the number of available grids to "
                   "a larger number ",
                   1000);
    g.data = NewGrid(initial, zoneCellsOnly ? nodata : initial);
    g.owned = true;
    g.index = index;
    RegisterGrid(index, name.file, g.data, nullptr, 1, label, name.code, 1, nrows);
    return g;
}

void schneemodellklasse::ReadStateGrid(ModuleGrid& grid, const OutputName& name, double fillValue,
                                       bool holeIsFatal)
{
    if (!grid.owned) return;
    double** data = grid.data;
    ReadGrid(name.file, &data, 1, false, true, fillValue, holeIsFatal, true);
    grid.data = data;
    gridStore[grid.index].data = data;
    // nodata or a finite state (mm, days or K) of a size the model can hold
    CheckStateGrid(*log, name.file, gridStore[grid.index].shortName, data, nullptr, 0, 0, nrows, ncols,
                   [&](int r, int c, StateRange& range)
                   {
                       range = StateRange{-kStorageValueLimit, kStorageValueLimit};
                       return data[r][c] != nodata;
                   });
}

void schneemodellklasse::RegisterModuleGrids()
{
    const bool energy = IsEnergyBalanceMethod(method);
    const bool slides = HasSlides(method);
    const OutputName noFile;
    // the state grids; a grid already in the store under the label is used
    struct State
    {
        ModuleGrid* grid;
        const char* label;
        const OutputName* name;
    } states[] = {{&solid, label::kSnowStorageSolid, &solidGrid},
                  {&liquid, label::kSnowStorageLiquid, &liquidGrid},
                  {&total, label::kSnowStorageTotal, &totalGrid},
                  {&daysSnow, label::kDaysSnow, &snowDaysGrid},
                  {&snowAge, label::kSnowAge, &snowAgeGrid}};
    for (const State& s : states)
    {
        const bool existed = FindGrid(s.label) != 0;
        *s.grid = MakeGrid(s.label, *s.name, 0.0, true, true);
        if (!existed && readGridFlag == 1) ReadStateGrid(*s.grid, *s.name, 0.0, true);
    }
    if (energy)
    {
        const OutputName energyName{"EnergyBalance", 0};
        const bool tempExisted = FindGrid(label::kSnowTemperature) != 0;
        snowTemp = MakeGrid(label::kSnowTemperature, snowTempGrid, nodata, true, false);
        if (!tempExisted && readGridFlag == 1) ReadStateGrid(snowTemp, snowTempGrid, kMeltingPointK, false);
        const bool surfExisted = FindGrid(label::kSurfaceTemperatureShort) != 0;
        surfTemp = MakeGrid(label::kSurfaceTemperatureShort, surfTempGrid, nodata, true, false);
        if (!surfExisted && readGridFlag == 1) ReadStateGrid(surfTemp, surfTempGrid, kMeltingPointK, false);
        energyBalance = MakeGrid(label::kEnergyBalance, energyName, 0.0, true, false);
    }
    if (slides)
    {
        const bool existed = FindGrid(label::kMaxDeposition) != 0;
        maxDeposition = MakeGrid(label::kMaxDeposition, noFile, 0.0, true, true);
        if (!existed) ComputeMaxDeposition();
        elevOrderRow = MakeGrid(label::kElevationOrderRow, noFile, nodata, false, true);
        elevOrderCol = MakeGrid(label::kElevationOrderColumn, noFile, nodata, false, true);
        ComputeElevationOrder();
        inputMass = MakeGrid(label::kSlideInputMass, inputMassGrid, 0.0, false, true);
        mobileMass = MakeGrid(label::kSlideMobileMass, mobileMassGrid, 0.0, false, true);
        deposition = MakeGrid(label::kSlideDeposition, depositionGrid, 0.0, false, true);
    }
    snowFraction = MakeGrid(label::kSnowFraction, snowGrid, 0.0, false, true);
    rainFraction = MakeGrid(label::kRainFraction, rainGrid, 0.0, false, true);
    outflow = MakeGrid(label::kSnowcoverOutflow, outflowGrid, 0.0, false, true);
    meltOnly = MakeGrid(label::kMeltFromSnowcover, meltOnlyGrid, 0.0, false, true);
}

void schneemodellklasse::ComputeMaxDeposition()
{
    double** m = maxDeposition.data;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            m[r][c] = (!zoneGrid || zoneGrid[r][c] == nodata)
                          ? nodata
                          : MaxDepositionOfSlope(slopeAngle ? slopeAngle[r][c] : 0.0, maxDepositionSlope,
                                                 maxDepositionFactor);
}

void schneemodellklasse::ComputeElevationOrder()
{
    SnowSlideOrder(nrows, ncols, nodata, zoneGrid, elevationGrid, elevOrderRow.data, elevOrderCol.data);
}

void schneemodellklasse::FreeModuleGrids(bool releaseEntries)
{
    std::vector<ModuleGrid*> grids = glacier_.OwnedGrids();
    for (ModuleGrid* g : {&solid, &liquid, &total, &daysSnow, &snowAge, &snowTemp, &surfTemp, &energyBalance,
                          &maxDeposition, &elevOrderRow, &elevOrderCol, &inputMass, &mobileMass, &deposition,
                          &snowFraction, &rainFraction, &outflow, &meltOnly})
        grids.push_back(g);
    for (ModuleGrid* g : grids)
    {
        if (g->owned && g->data)
        {
            if (releaseEntries && gridStore && g->index > 0 && gridStore[g->index].data == g->data)
                ReleaseGrid(g->index);
            FreeMatrix(g->data, 1, nrows, 1, ncols);
        }
        *g = ModuleGrid{};
    }
    if (glacier_.firnLayersOwned && glacier_.firnLayers) Free3DMatrix(glacier_.firnLayers, 1, nrows);
    glacier_.firnLayers = nullptr;
    glacier_.firnLayersOwned = false;
}

// ---------------------------------------------------------------------------
// links

void schneemodellklasse::SetRadiationCorrection(double** grid)
{
    if (IsActive()) radiationCorrection = grid;
}

void schneemodellklasse::SelectWaterInput(bool first)
{
    if (!IsActive()) return;
    interceptionFirst = first;
    if (waterInput) return;
    if (first)
        waterInput = BindWaterInput(*this, {label::kThroughfallGround, label::kPrecipitation}).data;
    else
        waterInput = BindWaterInput(*this, {label::kPrecipitation}).data;
}

void schneemodellklasse::ReadLakeModel(const std::string& section)
{
    if (!IsActive()) return;
    if (!FindGrid(label::kLakeCodes))
    {
        LogMessage(*log, "INFO: no LAKE-grid was found in ", moduleName, "\n",
                   "Lake modelling is switched off for ", moduleName, ".");
        return;
    }
    lakeFlowControl =
        ReadLakeModelSection(*this, section, LakeValues::FlowControl, hruMasters != nullptr).flowControl;
    if (lakeFlowControl != 0)
    {
        lakeCodes = gridStore[FindGrid(label::kLakeCodes)].data;
        if (const int i = FindGrid(label::kPondingStorage))
            pondingStorage = gridStore[i].data;
        else if (const int j = FindGrid(label::kPondingStorageTop))
            pondingStorage = gridStore[j].data;
        else
            ThrowFatal(*log, 28,
                       "\n\n=======================================\n!!!! ERROR !!!! \n\n"
                       "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                       "\nboth grids as well as the MAXPOND grid must be present."
                       "\n\n=======================================\n");
    }
}

void schneemodellklasse::SetHeatTransferActive(bool active)
{
    if (!IsActive()) return;
    heatTransferActive = active;
    params.heatTransferActive = active;
}

void schneemodellklasse::LinkLayeredSnow(bool active, const soil_entry* properties, double offset)
{
    if (!IsActive()) return;
    layeredSnowActive = active;
    params.layeredSnowActive = active;
    if (!active) return;
    layerProperties = properties;
    const auto stack = [&](const std::string& label) { return gridStore[RequireGrid(label)].levelData; };
    sweSolid = stack(label::kSnowWaterEquivalentSolid);
    sweLiquid = stack(label::kSnowWaterEquivalentLiquid);
    upperIndexSnow = gridStore[RequireGrid(label::kUpperIndexSnow)].data;
    layerThickness = stack(label::kSnowLayerThickness);
    layerDensity = stack(label::kSnowDensity);
    if (heatTransferActive) layerTemperature = stack(label::kSnowTemperatureStack);
    freshSnowOffset = offset;
    snowLevels = properties ? properties[1].layer_count : 0;
}

LayeredSnowCell schneemodellklasse::LayeredPack(int row, int column) const
{
    LayeredSnowCell p;
    p.levels = snowLevels;
    p.solid = sweSolid[row][column];
    p.liquid = sweLiquid[row][column];
    p.thickness = layerThickness[row][column];
    p.density = layerDensity[row][column];
    p.temperature = layerTemperature ? layerTemperature[row][column] : nullptr;
    p.upperIndex = &upperIndexSnow[row][column];
    p.levelThickness = layerProperties[1].thickness.data();
    p.dryDensity = layerProperties[1].DryDensity.data();
    p.freshSnowOffset = freshSnowOffset;
    return p;
}

void schneemodellklasse::InitTracers(int* error, int count, const TracerSettings* table,
                                     StatisticsRecord* records, int recordCount)
{
    if (error) *error = 0;
    if (!IsActive()) return;
    teilmodellklasse::InitTracers(error, count, table, records, recordCount);
    if (error && *error != 0) ThrowCode(*error);
    try
    {
        // the solutes that arrive with the water input
        for (int i = 1; i <= tracerCount; ++i)
        {
            tracers[static_cast<std::size_t>(i)]->inputConcentration =
                gridStore[RequireOneOf3Grids(label::TracerFluxLabelOf(i, label::kTracerFromIrrigation),
                                             label::TracerFluxLabelOf(i, label::kTracerFromInput),
                                             label::kNoEntry)]
                    .data;
        }
    }
    catch (const ModelError& e)
    {
        if (error) *error = e.code;
        throw;
    }
}

snowtracer::TracerParameters schneemodellklasse::TracerParametersOf(int i) const
{
    const TracerSettings& settings = tracerTable[static_cast<std::size_t>(i)];
    snowtracer::TracerParameters p;
    p.evaporating = settings.evaporating == 1;
    p.radioactive = settings.radioactive == 1;
    p.decayFactor = settings.decayFactor;
    p.maxConcentration = settings.maxConcentration;
    return p;
}

void schneemodellklasse::SetQg(double** runoff)
{
    if (!IsActive()) return;
    runoff_ = SubbasinRunoffView(runoff, 0, subbasins.count, subbasins.table.data());
    storageWriteFlag = true;
}

void schneemodellklasse::ReadSnowStorage(const char* storageFile, int readFlag)
{
    if (!IsActive() || !storageFile || readFlag == 2 || readFlag == 4) return;
    storageFileName = storageFile;
    const int n = subbasins.count;
    const auto sized = [n](const std::vector<double>& a) { return static_cast<int>(a.size()) > n; };
    if (readFlag == 0 || !sized(glacier_.Qice_slr) || !sized(glacier_.Qfirn_slr) ||
        !sized(glacier_.Qsnow_slr))
        return;

    std::string path = storageFileName;
    PrependDirectory(inputDirectory, path);
    const auto coldStart = [&](const std::string& first)
    {
        LogMessage(*log, first, path);
        LogMessage(*log, "WARNING: glacier model will be run with cold start initialization values");
    };
    FilePtr file(std::fopen(path.c_str(), "rt"));
    if (!file)
    {
        coldStart("WARNING: in snow/glacier model: error opening storage content file ");
        return;
    }
    if (!storagefile::FindSection(file.get(), "[snow_model]"))
    {
        coldStart("WARNING: in snow/glacier model: [snow_model] not found in storage content file ");
        return;
    }
    int count = 0;
    if (std::fscanf(file.get(), "%d", &count) != 1) count = -1;
    textscan::SkipRestOfLine(file.get());
    if (count != n) StorageMismatchError("number of subbasins", n, count);
    for (int i = 1; i <= n; ++i)
    {
        for (std::vector<double>* a : {&glacier_.Qice_slr, &glacier_.Qfirn_slr, &glacier_.Qsnow_slr})
        {
            int position = 0;
            if (std::fscanf(file.get(), "%d", &position) != 1) position = -1;
            if (position != i) StorageMismatchError("subbasin code", i, position);
            double value = 0.0;
            if (std::fscanf(file.get(), "%lf", &value) != 1)
                StorageMismatchError("subbasin code", i, position);
            CheckStorageFileValue(*log, "snow model", path,
                                  FormatText("%s[%d]",
                                             a == &glacier_.Qice_slr    ? "Qice_slr"
                                             : a == &glacier_.Qfirn_slr ? "Qfirn_slr"
                                                                        : "Qsnow_slr",
                                             i),
                                  value);
            (*a)[static_cast<std::size_t>(i)] = value;
            textscan::SkipRestOfLine(file.get());
        }
    }
}

void schneemodellklasse::WriteSnowStorage(bool append)
{
    if (storageFileName.empty()) return;
    std::string path = storageFileName;
    PrependDirectory(outputDirectory, path);
    FilePtr file(std::fopen(path.c_str(), append ? "a" : "w"));
    if (!file)
    {
        LogMessage(*log, "ERROR: snow model cannot open storage content file ", path);
        return;
    }
    const int n = subbasins.count;
    const auto value = [](const std::vector<double>& a, int i)
    { return static_cast<std::size_t>(i) < a.size() ? a[static_cast<std::size_t>(i)] : 0.0; };
    std::fprintf(file.get(), "[snow_model]\n");
    std::fprintf(file.get(), "%d (number of subasins)\n", n);
    // 17 significant digits: the glacier's linear storages continue exactly on a warm start
    for (int i = 1; i <= n; ++i)
    {
        std::fprintf(file.get(), "%d\t%.17g(TG code and Qice_slr value)\n", i, value(glacier_.Qice_slr, i));
        std::fprintf(file.get(), "%d\t%.17g(TG code and Qfirn_slr value)\n", i, value(glacier_.Qfirn_slr, i));
        std::fprintf(file.get(), "%d\t%.17g(TG code and Qsnow_slr value)\n", i, value(glacier_.Qsnow_slr, i));
    }
    std::fprintf(file.get(), "\n");
    if (std::fclose(file.release()) != 0)
        LogMessage(*log, "ERROR: snow model cannot write storage content file ", path);
}

void schneemodellklasse::StorageMismatchError(const std::string& label, double controlValue, double fileValue)
{
    ThrowFatal(*log, 71, "(snow model) error in storage file content reading ", label,
               ":\nvalue in actual control is:   ", controlValue,
               "\nbut value in storage file is: ", fileValue, "\nTorvi throws...");
}

void schneemodellklasse::CheckStorageValue(std::FILE* file, double controlValue, const std::string& label)
{
    double value = 0.0;
    if (!storagefile::ReadMatching(file, controlValue, value))
        StorageMismatchError(label, controlValue, value);
}

double schneemodellklasse::SeasonalMeltFactor(int stepDay, int stepMonth) const
{
    return SeasonalFactor(RMFMIN, RMFMAX, stepDay, stepMonth);
}

// ---------------------------------------------------------------------------
// the step

void schneemodellklasse::SnowStep(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    teilmodellklasse::RunStep(stepHour, stepDay, stepMonth, stepYear);
    if (!IsActive()) return;
    if (!waterInput) SelectWaterInput(interceptionFirst);

    const double rmf = SeasonalMeltFactor(stepDay, stepMonth);
    const double snowRadiation = glacier_.SeasonalSnowRadiationFactor(stepDay, stepMonth);
    const double iceRadiation = glacier_.SeasonalIceRadiationFactor(stepDay, stepMonth);
    const GlacierContext glacierContext = GlacierContextOf();
    DaylightFraction();
    const bool daily = timeInterval > 720.0;
    const double nightWeight = nightFraction;
    const double dayWeight = daylightFraction;
    for (StatTable* s : StatTablesInOrder()) s->table.Reset();
    for (int i = 1; i <= tracerCount; ++i)
        if (tracers[static_cast<std::size_t>(i)]->statistics)
            tracers[static_cast<std::size_t>(i)]->statistics->ResetZoneSums();

    const bool energy = IsEnergyBalanceMethod(method);
    const double n = stepsPerDay;
    landuse_entry* table = landuseTable;
    double** landuse1 = landuseLayerGrids.size() > 1 ? landuseLayerGrids[1] : nullptr;
    std::atomic<long> unconverged{0};

    CellDomainOptions options;
    options.hruMastersOnly = hruMasters != nullptr;
    CellLoop loop(CellDomainOf(*this, options));
    loop.ForEachCell(
        [&](int r, int c)
        {
            const double T = temperature[r][c];
            const double z = elevationGrid ? elevationGrid[r][c] : 0.0;
            const auto landuseAlbedo = [&]()
            {
                if (!table || !landuse1) return albedo[r][c];
                const int k = static_cast<int>(landuse1[r][c]);
                if (k < 1) return albedo[r][c];
                return table[k].AlbedoAtDate(*log, stepDay, stepMonth, stepYear, 1, z, r, c);
            };

            outflow.data[r][c] = 0.0;
            meltOnly.data[r][c] = 0.0;
            LayeredSnowCell layers;
            if (layeredSnowActive)
            {
                layers = LayeredPack(r, c);
                layers.liquid[0] = 0.0;
                // what evapotranspiration took from the pack before this step (the
                // energy-balance methods hold their own sublimation there, which
                // reached the layered pack when it happened)
                if (!energy && snowEvaporation && snowEvaporation[r][c] > 0.0)
                    UpdateLayeredSnowPack(layers, 1.0, -snowEvaporation[r][c], T);
            }

            // albedo before melt
            const double packBefore = solid.data[r][c] + liquid.data[r][c];
            albedo[r][c] = packBefore > kAlbedoPackBefore
                               ? SnowAlbedo(snowAge.data[r][c], T, ALBsnow_min, ALBsnow_max)
                               : landuseAlbedo();

            SnowForcing dayForcing;
            dayForcing.T = T;
            dayForcing.weight = 1.0;
            dayForcing.wind = windSpeed ? windSpeed[r][c] : 0.0;
            dayForcing.relativeHumidity = airHumidity ? airHumidity[r][c] : 0.0;
            dayForcing.cloudiness = cloudiness ? cloudiness[r][c] : 0.0;
            dayForcing.globalRadiation = globalRadiation ? globalRadiation[r][c] : 0.0;
            dayForcing.albedo = albedo[r][c];
            dayForcing.elevation = z;
            dayForcing.vapourPressure = vaporPressure ? vaporPressure[r][c] : 0.0;
            dayForcing.depositionIndex = depositionIndex ? depositionIndex[r][c] : 0.0;
            dayForcing.haveRadiationCorrection = radiationCorrection != nullptr;
            dayForcing.radiationCorrection = radiationCorrection ? radiationCorrection[r][c] : 0.0;
            dayForcing.haveSurfaceTemperature = surfaceTemperatureObserved != nullptr;
            dayForcing.surfaceTemperature =
                surfaceTemperatureObserved ? surfaceTemperatureObserved[r][c] : 0.0;
            dayForcing.lakeSurface = lakeFlowControl != 0 && lakeCodes && pondingStorage &&
                                     lakeCodes[r][c] > 0.0 && pondingStorage[r][c] > 0.0;
            dayForcing.meltFactor = rmf;
            SnowForcing nightForcing = dayForcing;
            if (daily)
            {
                nightForcing.T = nightTemperature[r][c];
                nightForcing.weight = nightWeight;
                dayForcing.weight = dayWeight;
            }

            // glacier cells melt their snow, then firn or ice
            const double g = GlacierFraction(r, c);
            if (HasGlacierModel())
            {
                glacier_.meltFromFirn.data[r][c] = 0.0;
                glacier_.meltFromIce.data[r][c] = 0.0;
                glacier_.glacierizedOld.data[r][c] = glacier_.glacierGrid[r][c];
                glacier_.snowMeltOnGlacier.data[r][c] = 0.0;
            }
            LayeredSnowCell* pack = layeredSnowActive ? &layers : nullptr;
            if (g > 0.0 && glacier_.glacierMethod != 13)
            {
                glacier_.CellStep(glacierContext, r, c, daily ? &nightForcing : nullptr, dayForcing, pack,
                                  snowRadiation, iceRadiation);
            }
            else
            {
                // solutes of the water input join the pack (cells without glacier)
                const bool traced = g <= 0.0 && tracerCount > 0;
                if (traced)
                    for (int i = 1; i <= tracerCount; ++i)
                    {
                        TracerStore& t = *tracers[static_cast<std::size_t>(i)];
                        t.storage[r][c] = snowtracer::TracerIntoPack(
                            TracerParametersOf(i), t.storage[r][c],
                            t.inputConcentration ? t.inputConcentration[r][c] : 0.0,
                            solid.data[r][c] + liquid.data[r][c], waterInput[r][c]);
                    }
                SnowCellValues v =
                    CellValues(waterInput[r][c], snowFraction.data[r][c], rainFraction.data[r][c],
                               solid.data[r][c], liquid.data[r][c], total.data[r][c]);
                if (energy)
                {
                    v.snowTemperature = snowTemp.data[r][c];
                    v.surfaceTemperature = surfTemp.data[r][c];
                    v.sublimation = snowEvaporation[r][c];
                    if (heatTransferActive) v.energyBalance = energyBalance.data[r][c];
                }
                const PackStepResult step =
                    SnowPackStep(params, daily ? &nightForcing : nullptr, dayForcing, v);
                if (!step.searchConverged) unconverged.fetch_add(1, std::memory_order_relaxed);
                double rainPassed = step.rain;
                if (layeredSnowActive)
                {
                    double refrozen = 0.0;  // liquid water frozen into the pack's solid
                    for (int k = 0; k < step.callCount; ++k)
                        for (int i = 0; i < step.calls[k].changeCount; ++i)
                        {
                            const snowphys::LayeredSnowChange& change = step.calls[k].changes[i];
                            UpdateLayeredSnowPack(layers, change.weight, change.amount, T);
                            if (change.mode == 1) refrozen += change.weight * change.amount;
                        }
                    if (step.outflow.melted > 0.0)
                    {
                        UpdateLayeredSnowPack(layers, 1.0, -step.outflow.melted, T);
                        layers.liquid[0] += step.outflow.melted;
                    }
                    else if (step.outflow.melted < 0.0)
                    {
                        // a negative melt of the combination formula refreezes liquid water
                        UpdateLayeredSnowPack(layers, 1.0, -step.outflow.melted, T);
                        refrozen -= step.outflow.melted;
                    }
                    // the water that froze: first the step's rain on the cold pack, then
                    // the liquid water of the pack's levels from the top down
                    const double fromRain = std::min(std::max(rainPassed, 0.0), std::max(refrozen, 0.0));
                    rainPassed -= fromRain;
                    double rest = refrozen - fromRain;
                    for (int k = 1; k <= layers.levels && rest > 0.0; ++k)
                    {
                        const double taken = std::min(rest, std::max(layers.liquid[k], 0.0));
                        layers.liquid[k] -= taken;
                        rest -= taken;
                    }
                    // the snow cover is the pack's: the rain passes down (below), the
                    // melt went over to level 0 of the liquid stack for the soil model
                    double packSolid = 0.0, packLiquid = 0.0;
                    for (int k = 1; k <= layers.levels; ++k)
                    {
                        packSolid += layers.solid[k];
                        packLiquid += layers.liquid[k];
                    }
                    v.solid = packSolid;
                    v.liquid = packLiquid;
                    v.total = packSolid + packLiquid;
                }

                waterInput[r][c] = v.waterInput;
                snowFraction.data[r][c] = v.snowFraction;
                rainFraction.data[r][c] = v.rainFraction;
                solid.data[r][c] = v.solid;
                liquid.data[r][c] = v.liquid;
                // with the layered pack the soil model drains the pack: the melt goes
                // over through level 0 of the liquid stack, and the water that leaves
                // the snow cover here is the rain, which reaches the pack (or the
                // ground) once, after interception (the rain of the night and the day
                // parts of a daily step, each split by its own temperature)
                outflow.data[r][c] = layeredSnowActive ? rainPassed : step.outflow.outflow;
                meltOnly.data[r][c] = step.outflow.meltOutflow;
                if (energy)
                {
                    snowTemp.data[r][c] = v.snowTemperature;
                    surfTemp.data[r][c] = v.surfaceTemperature;
                    snowEvaporation[r][c] = v.sublimation;
                    if (heatTransferActive) energyBalance.data[r][c] = v.energyBalance;
                }
                if (traced)
                    for (int i = 1; i <= tracerCount; ++i)
                    {
                        TracerStore& t = *tracers[static_cast<std::size_t>(i)];
                        const snowtracer::TracerOutflow o = snowtracer::TracerWithOutflow(
                            TracerParametersOf(i), t.storage[r][c], step.outflow.outflow, v.solid, v.liquid);
                        t.storage[r][c] = o.storage;
                        t.flux[r][c] = o.concentration;
                    }
                if (g > 0.0)
                {
                    glacier_.CellStep(glacierContext, r, c, daily ? &nightForcing : nullptr, dayForcing, pack,
                                      snowRadiation, iceRadiation);
                }
                else if (glacier_.glacierSolid.data)
                {
                    glacier_.glacierSolid.data[r][c] = 0.0;
                    glacier_.glacierLiquid.data[r][c] = 0.0;
                    glacier_.glacierTotal.data[r][c] = 0.0;
                }
            }

            // snow cover, age and albedo after melt
            const double snowPack = solid.data[r][c] + liquid.data[r][c];
            daysSnow.data[r][c] = snowPack > kSnowCoverPack ? 1.0 / n : 0.0;
            snowAge.data[r][c] = NextSnowAge(snowAge.data[r][c], T, waterInput[r][c], snowPack, params.T0R,
                                             params.transzone, n);
            albedo[r][c] = snowPack > kSnowCoverPack
                               ? SnowAlbedo(snowAge.data[r][c], T, ALBsnow_min, ALBsnow_max)
                               : landuseAlbedo();
            total.data[r][c] = snowPack;
            if (glacier_.glacierTotal.data)
                glacier_.glacierTotal.data[r][c] =
                    glacier_.glacierSolid.data[r][c] + glacier_.glacierLiquid.data[r][c];
            if (glacier_.permafrostActive) glacier_.PermafrostCellStep(glacierContext, r, c);

            if (dumpOptions.dumpMode && layeredSnowActive && snowLevels > 1 &&
                !CheckLayeredPack(r, c, T, waterInput[r][c]))
                loop.Fail(*log, 199,
                          "FATAL: \n\n -------- Snowm odel: command line option -closeAfterDump active! "
                          "---------------------------------------------\n\n",
                          " a dumpfile has been written and Torvi aborts now.\n",
                          "-------------------------------------------------------------\n\n");
        });

    unconvergedCells = unconverged.load();
    if (unconvergedCells > 0)
        LogMessage(*log, "DEBUG: snow surface temperature search without convergence in ", unconvergedCells,
                   " cells");
}

void schneemodellklasse::WriteStatistics()
{
    CellDomain domain = CellDomainOf(*this);
    const bool energy = IsEnergyBalanceMethod(method);
    glacier_.ResetStepSums(nrows);
    const GlacierContext glacierContext = GlacierContextOf();
    const bool glacierStatistics = glacier_.permafrostActive || HasGlacierModel();
    const auto zoneOf = [&](int r, int c)
    {
        const int code = static_cast<int>(std::lround(zoneGrid[r][c]));
        if (code < 0 || code > maxZoneCode || !zoneIndexByCode) return 0;
        return zoneIndexByCode[code];
    };

    // The tables of every cell, those of glaciers and permafrost and the
    // subbasins' glacier sums gather their sums per row in the cell loop.
    // Each table adds its rows in row order at its end, the glacier sums
    // right after the loop.
    StatTable* const plain[] = {&totalStat,     &outflowStat,    &meltOnlyStat,  &snowDaysStat, &snowAgeStat,
                                &snowStat,      &rainStat,       &albedoStat,    &snowTempStat, &surfTempStat,
                                &inputMassStat, &mobileMassStat, &depositionStat};
    const std::size_t tracerTables = static_cast<std::size_t>(std::max(tracerCount, 0));
    if (statRowSums.size() != tracerTables)
    {
        statRowSums.clear();
        for (std::size_t k = 0; k < tracerTables; ++k)
            statRowSums.push_back(std::make_unique<ZoneRowSums>(1, nrows, numZones));
    }
    for (auto& sums : statRowSums) sums->Reset();

    CellLoop loop(domain);
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!domain.IsComputed(r, c)) continue;
                const int zone = zoneOf(r, c);
                if (zone < 1) continue;
                std::size_t k = 0;
                const auto add = [&](double value, bool counted = true)
                {
                    if (counted) plain[k]->table.Add(r, c, zone, value, 1.0);
                    ++k;
                };
                add(solid.data[r][c] + liquid.data[r][c]);
                add(outflow.data[r][c]);
                add(meltOnly.data[r][c]);
                add(daysSnow.data[r][c]);
                add(snowAge.data[r][c]);
                add(snowFraction.data[r][c]);
                add(rainFraction.data[r][c]);
                add(albedo[r][c]);
                add(energy ? snowTemp.data[r][c] : 0.0, energy && snowTemp.data[r][c] > nodata + 1.0);
                add(energy ? surfTemp.data[r][c] : 0.0, energy && surfTemp.data[r][c] > nodata + 1.0);
                const bool mass = inputMass.data != nullptr;
                add(mass ? inputMass.data[r][c] : 0.0, mass);
                add(mass ? mobileMass.data[r][c] : 0.0, mass);
                add(mass ? deposition.data[r][c] : 0.0, mass);
                if (GlacierFraction(r, c) <= 0.0)
                    for (int i = 1; i <= tracerCount; ++i)
                    {
                        TracerStore& t = *tracers[static_cast<std::size_t>(i)];
                        if (!t.statistics) continue;
                        const bool evaporating = tracerTable[static_cast<std::size_t>(i)].evaporating == 1;
                        t.statistics->AddZoneValueToRow(
                            *statRowSums[static_cast<std::size_t>(i) - 1], r, c, zone, t.storage[r][c],
                            evaporating ? solid.data[r][c] + liquid.data[r][c] : 1.0);
                    }
                if (glacierStatistics) glacier_.AddStatistics(glacierContext, r, c, zone);
            }
        });
    glacier_.MergeStepSums();
    for (int i = 1; i <= tracerCount; ++i)
    {
        TracerStore& t = *tracers[static_cast<std::size_t>(i)];
        if (t.statistics) t.statistics->MergeRowSums(*statRowSums[static_cast<std::size_t>(i) - 1]);
    }

    for (StatTable* s : StatTablesInOrder())
        if (s != &glacier_.glacierTotalStat) s->table.End(year, month, day, hour);
    if (HasGlacierModel()) glacier_.RunoffStep(glacierContext);
}

void schneemodellklasse::UpdateGridOutput()
{
    for (ModuleGrid* g : {&total, &solid, &liquid, &daysSnow, &snowAge, &snowFraction, &rainFraction,
                          &outflow, &meltOnly, &inputMass, &mobileMass, &deposition, &snowTemp, &surfTemp,
                          &glacier_.meltFromFirn, &glacier_.meltFromIce})
        if (g->data && g->index > 0) UpdateStatisticGrids(g->index, true, false);
    if (glacier_.firnTotal.data && glacier_.firnTotal.index > 0)
        WriteRegisteredGrid(glacier_.firnTotal.index);
    const bool dynamic = glacier::IsDynamicGlacierMethod(glacier_.glacierMethod);
    for (ModuleGrid* g :
         {&glacier_.massBalance, &glacier_.oldMassBalance, &glacier_.glacierSolid, &glacier_.glacierLiquid,
          &glacier_.glacierTotal, &glacier_.snowMeltOnGlacier, &glacier_.glacierSurfTemp,
          &glacier_.glacierSnowTemp, &glacier_.glacierSnowEvaporation})
    {
        // a static glacier writes the snow cover of its glacierized part (for a warm start)
        const bool snowCover =
            g == &glacier_.glacierSolid || g == &glacier_.glacierLiquid || g == &glacier_.glacierTotal;
        if ((dynamic || snowCover) && g->data && g->index > 0) UpdateStatisticGrids(g->index, true, false);
    }
    for (int i = 1; i <= tracerCount; ++i)
    {
        TracerStore& t = *tracers[static_cast<std::size_t>(i)];
        if (t.statistics) t.statistics->EndStatStep(year, month, day, hour, 1);
        UpdateStatisticGrids(t.storageIndex, true, false);
    }
}

bool schneemodellklasse::CheckLayeredPack(int r, int c, double airTemperature, double waterInputValue)
{
    const double* s = sweSolid[r][c];
    const double* l = sweLiquid[r][c];
    int j = 0, i = 0;
    for (int k = 1; k < snowLevels && !j; ++k)
        if (s[k] > 0.0 && s[k + 1] <= 0.0) j = k;
    for (int k = 1; k < snowLevels && !i; ++k)
        if (l[k] > 0.0 && s[k] <= 0.0) i = k;
    if (!j && !i) return true;

    // the counter decides without lost increments which cells write a file
    const long maximum = dumpOptions.maxDumpFiles;
    const long before = dumpCounter.fetch_add(1);
    const long count = before + 1;
    if (maximum == 0 || before < maximum)
    {
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%lld%02lld%02lld%02lld", static_cast<long long>(year),
                      static_cast<long long>(month), static_cast<long long>(day),
                      static_cast<long long>(hour));
        std::string name = "MPI_" + std::to_string(processNumber) + "_";
        if (j) name += "swes(" + std::to_string(j) + ")_";
        if (i) name += "swel(" + std::to_string(i) + ")_";
        name += "dump_row_" + std::to_string(r) + "_col_" + std::to_string(c) + "_" + stamp + ".dmp";
        WriteDumpFile(name, r, c, airTemperature, waterInputValue);
    }
    if (dumpOptions.closeAfterDump) return false;
    if (count < maximum && dumpOptions.repairAfterDump)
    {
        LogFromAnyThread(*log,
                         "DEBUG: \n ---- Snow model: command line option -repairAfterDump active! --------\n",
                         "nothing to here");
    }
    if (count == maximum)
    {
        LogFromAnyThread(
            *log, "DEBUG: \n ---- Snow model: command line option -dumpmode:", maximum,
            " with maxDumpFiles=", count, " active! --------\n", "\n ", count,
            " has now be written. Continuing from now on without writing dump files for this instance and "
            "MPI-rank...");
    }
    return true;
}

void schneemodellklasse::WriteDumpFile(const std::string& name, int r, int c, double airTemperature,
                                       double waterInputValue)
{
    FilePtr file(std::fopen(name.c_str(), "wb"));
    if (!file) return;
    std::FILE* f = file.get();
    const auto put = [f](double v) { std::fwrite(&v, sizeof v, 1, f); };
    const auto cell = [&](double** g) { put(g ? g[r][c] : nodata); };
    for (double*** stack : {sweSolid, sweLiquid, layerThickness, layerDensity})
        for (int k = 0; k <= snowLevels; ++k) put(stack[r][c][k]);
    cell(upperIndexSnow);
    cell(snowEvaporation);
    cell(solid.data);
    cell(liquid.data);
    cell(total.data);
    put(airTemperature);
    cell(albedo);
    for (std::size_t k = 1; k < landuseLayerGrids.size(); ++k) cell(landuseLayerGrids[k]);
    cell(elevationGrid);
    put(waterInputValue);
    if (glacier_.glacierGrid) cell(glacier_.glacierGrid);
    if (glacier_.glacierSolid.data)
    {
        cell(glacier_.glacierSolid.data);
        cell(glacier_.glacierLiquid.data);
        cell(glacier_.glacierSnowEvaporation.data);
        if (IsEnergyBalanceMethod(method))
        {
            cell(glacier_.glacierSnowTemp.data);
            cell(glacier_.glacierSurfTemp.data);
            cell(glacier_.glacierEnergyBalance.data);
        }
    }
    if (IsEnergyBalanceMethod(method))
    {
        cell(snowTemp.data);
        cell(surfTemp.data);
        cell(energyBalance.data);
        cell(airHumidity);
        cell(cloudiness);
        cell(globalRadiation);
    }
    if (glacier_.firnLayers)
        for (int k = 0; k <= glacier_.firnLevels; ++k) put(glacier_.firnLayers[r][c][k]);
    if (lakeFlowControl != 0)
    {
        cell(lakeCodes);
        cell(pondingStorage);
    }
    if (NeedsWindSpeed(method)) cell(windSpeed);
    if (radiationCorrection) cell(radiationCorrection);
    const int date[4] = {static_cast<int>(hour), static_cast<int>(day), static_cast<int>(month),
                         static_cast<int>(year)};
    std::fwrite(date, sizeof date[0], 4, f);
}

void schneemodellklasse::SlidesIntoLayeredPacks()
{
    CellLoop loop(CellDomainOf(*this));
    loop.ForEachCell(
        [&](int r, int c)
        {
            LayeredSnowCell pack = LayeredPack(r, c);
            const double delta = solid.data[r][c] - pack.solid[0];
            if (std::fabs(delta) <= 0.0005) return;
            double t = std::min(0.0, temperature[r][c]);
            const int upper = static_cast<int>(*pack.upperIndex);
            if (layerTemperature && snowLevels >= upper) t = pack.temperature[(snowLevels + upper) / 2];
            UpdateLayeredSnowPack(pack, 1.0, delta, t);
        });
}

void schneemodellklasse::CopyHruStates()
{
    if (!hruMasters || !hruGrid || !spinUpTable) return;
    std::vector<double**> grids = {total.data,     solid.data,        liquid.data,       daysSnow.data,
                                   snowAge.data,   snowFraction.data, rainFraction.data, albedo,
                                   outflow.data,   meltOnly.data,     snowTemp.data,     surfTemp.data,
                                   inputMass.data, mobileMass.data,   deposition.data};
    // glacier cells: melt grids, and with dynamic glaciers their state (the firn stack below)
    for (ModuleGrid* g : {&glacier_.meltFromFirn, &glacier_.meltFromIce, &glacier_.massBalance,
                          &glacier_.oldMassBalance, &glacier_.glacierSolid, &glacier_.glacierLiquid,
                          &glacier_.glacierTotal, &glacier_.snowMeltOnGlacier, &glacier_.glacierSurfTemp,
                          &glacier_.glacierSnowTemp, &glacier_.glacierSnowEvaporation, &glacier_.firnTotal})
        if (glacier_.firnLayers || g == &glacier_.meltFromFirn || g == &glacier_.meltFromIce)
            grids.push_back(g->data);
    grids.erase(std::remove(grids.begin(), grids.end(), nullptr), grids.end());
    CellLoop loop(CellDomainOf(*this));
    CopyFromMasters(loop, *log, "snow model", hruGrid, hruMasters, *spinUpTable,
                    [&](int r, int c, int mr, int mc)
                    {
                        for (double** g : grids) g[r][c] = g[mr][mc];
                        if (glacier_.firnLayers)
                            for (int k = 0; k <= glacier_.firnLevels; ++k)
                                glacier_.firnLayers[r][c][k] = glacier_.firnLayers[mr][mc][k];
                    });
}

void schneemodellklasse::SnowStepFinish(int stepHour, int stepDay, int stepMonth, int stepYear)
{
    teilmodellklasse::RunStep(stepHour, stepDay, stepMonth, stepYear);
    if (!IsActive()) return;
    CopyHruStates();
    if (!hruMasters && HasSlides(method))
    {
        SnowSlideGrids g;
        g.nrows = nrows;
        g.ncols = ncols;
        g.nodata = nodata;
        g.activeColumns = activeColumns;
        g.zone = zoneGrid;
        g.total = total.data;
        g.liquid = liquid.data;
        g.solid = solid.data;
        g.inputMass = inputMass.data;
        g.mobileMass = mobileMass.data;
        g.deposition = deposition.data;
        g.maxDeposition = maxDeposition.data;
        g.orderRow = elevOrderRow.data;
        g.orderCol = elevOrderCol.data;
        for (int k = 1; k <= 4; ++k) g.slideFraction[k] = slideFraction[k];
        g.slope = slopeAngle;
        g.minSlideSlope = minSlideSlope;
        g.slideMassFrac = slideMassFrac;
        if (HasGlacierModel())
        {
            g.glacierFraction = glacier_.glacierGrid;
            g.glacierTotal = glacier_.glacierTotal.data;
            g.glacierLiquid = glacier_.glacierLiquid.data;
            g.glacierSolid = glacier_.glacierSolid.data;
        }
        SnowSlidePass(g);
        if (layeredSnowActive) SlidesIntoLayeredPacks();
    }
    WriteStatistics();
    glacier_.CheckEvaluationDate(GlacierContextOf());
    UpdateGridOutput();
}

void schneemodellklasse::FlushStatistics()
{
    if (!IsActive()) return;
    for (StatTable* s : StatTablesInOrder()) s->table.Flush();
    for (std::size_t i = 1; i < tracers.size(); ++i)
        if (tracers[i] && tracers[i]->statistics) tracers[i]->statistics->FlushStatBuffer();
}

void schneemodellklasse::FreeTracers()
{
    if (IsActive()) teilmodellklasse::FreeTracers();
}

void schneemodellklasse::Release()
{
    if (IsActive())
    {
        if (storageWriteFlag) WriteSnowStorage(true);
        for (StatTable* s : StatTablesInOrder())
        {
            s->table.Finish();
        }
        FreeModuleGrids(true);
    }
    radiationCorrection = nullptr;
    runoff_ = SubbasinRunoffView();
    teilmodellklasse::Release();
}
