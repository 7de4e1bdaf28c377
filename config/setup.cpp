// Staged set-up of the configuration object, the hand-over of its settings to
// the application driver, the sub-step count and the release at teardown.
//
// The driver calls InitStep once per stage until the object reports that the
// set-up is done. The stages run in a fixed order, because each one relies on
// what the earlier ones put into the grid store: entry 1 holds the zone grid,
// entry 2 the elevation model, then come the standard grids with the three
// process grids, the variable grids and the derived grids in the order in
// which they are created.
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "config/defltuzr.h"
#include "kernel/gridheader.h"
#include "kernel/gridlabels.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "kernel/stringformat.h"
#include "kernel/valuerange.h"

namespace
{
// Closes the object's control file and reports a failing close (code 11).
void CloseControlFileChecked(defaultini& config)
{
    if (!config.controlFile) return;
    std::FILE* file = config.controlFile;
    config.controlFile = nullptr;
    if (std::fclose(file) != 0) ThrowFatal(*config.log, 11, "error closing ", config.Setup().controlFile);
}

// The highest nodata value a zone grid may declare. The model's nodata value
// is the zone grid's: every value at or below it counts as missing in every
// grid, and the statistics, evapotranspiration and the land-use layers take
// only values above it as data. A catchment raster written with nodata 0 (or
// -1) would so lose real values (an evaporation of 0 mm, a temperature below
// 0 degrees) without a word; -9999 (and any lower value, -99999, the float
// nodata of GIS programs) lies far below every real one.
constexpr double kHighestZoneNodata = kNodata;
// The surface water a cold start puts on every cell ("SurfStorSiltingUp"
// created with its default value), mm: not negative, and at most a kilometre
// of standing water, deeper than any lake.
constexpr ValueRange kInitialSurfaceWaterRange{0.0, 1.0e6, false, false, "mm"};

// The model's nodata value for the nodata value the zone grid declares:
// - -9999 for -9999 printed with the digits of a float (-9998.9999) and for
//   a declared -inf or nan: the model writes its nodata value into every grid
//   and table, so it is a finite number, and the modules that mark a value
//   of their own with -9999 (an empty snow level, a missing station value)
//   meet exactly the model's;
// - a lower finite value as declared;
// - a value above -9999 is refused (it would make real values missing).
double ModelNodataOfZoneGrid(defaultini& config, double nodataValue)
{
    if (std::isnan(nodataValue) || (std::isinf(nodataValue) && nodataValue < 0) ||
        nodata::SameInFloat(nodataValue, kNodata))
        return kNodata;
    if (nodataValue <= kHighestZoneNodata) return nodataValue;
    std::string path = config.Setup().gridStore[1].fileName;
    PrependDirectory(config.Setup().inputDirectory, path);
    ThrowFatal(
        *config.log, 22, "error reading ", path, ": the zone grid declares the nodata value ",
        ExactText(nodataValue), ", above ", ExactText(kHighestZoneNodata),
        ": the model's nodata value is the zone grid's, and every value at or below it counts as missing "
        "in every grid, so real values at or below ",
        ExactText(nodataValue),
        " (an evaporation of 0 mm, a temperature below 0 degrees) would be lost; write the zone grid "
        "with \"nodata_value -9999\" and -9999 in its nodata cells (or a lower nodata value, such "
        "as -99999)",
        TextGridHeaderLines(path));
}
}  // namespace

// ---------------------------------------------------------------------------
// registered grids

void defaultini::NoteRegisteredGrid(int index, bool counted)
{
    registeredEntries.push_back(index);
    if (counted) ++standardGridCount;
}

void defaultini::RegisterOwnedGrid(int index, const std::string& fileName, double** grid,
                                   const std::string& label, int writeCode, long firstGridRow,
                                   long lastGridRow)
{
    try
    {
        RegisterGrid(index, fileName, grid, nullptr, 1, label, writeCode, firstGridRow, lastGridRow);
    }
    catch (...)
    {
        FreeMatrix(grid, 1, Setup().nrows, 1, Setup().ncols);
        throw;
    }
    NoteRegisteredGrid(index, true);
}

double** defaultini::RegisterNewGrid(int index, const std::string& fileName, const std::string& label)
{
    double** grid = matrix(1, Setup().nrows, 1, Setup().ncols, 0);
    RegisterOwnedGrid(index, fileName, grid, label, 0, 1, Setup().nrows);
    return grid;
}

void defaultini::WriteGridOnce(int index)
{
    GridStoreEntry& e = Setup().gridStore[index];
    e.ones = 1;
    UpdateStatisticGrids(index, true, false);
    e.ones = 0;
}

// ---------------------------------------------------------------------------
// staged set-up

int defaultini::InitStep(int& done)
{
    switch (setupStage)
    {
        case 0:
        {
            // The preprocessed copy replaces the control file for every reader.
            copyName = Setup().controlFile;
            std::string copyPath;
            CompileSymbols(copyName, copyPath);
            SetControlFilePath(copyPath);
            copyName = copyPath;
            ReadOutputSettings(copyName, outputSettings);
            SetTimeShiftMinutes(outputSettings.shiftMinutes);
            break;
        }
        case 1:
            if (!OpenControlFile()) ThrowFatal(*log, 28, "error opening ", Setup().controlFile);
            ReadGridTable();
            break;
        case 2:
            ReadModelTime();
            break;
        case 3:
            ReadMultilayerLanduse(modelKind);
            ReadLanduseTable(modelKind);
            break;
        case 4:
            ReadSoilTable(modelKind);
            break;
        case 5:
            irrigationSwitch = 0;
            ReadIrrigationTable(modelKind);
            ReadRadiationCorrectionSwitch();
            CloseControlFileChecked(*this);
            break;
        case 6:
            ReadZoneGridAndProcessGrids();
            break;
        case 7:
            RankZoneGrid(Setup().gridStore, Setup().ncols, Setup().nrows, Setup().nodata);
            break;
        case 8:
            ReadStandardGrids();
            LogMessage(*log, "before reading variable grids", processNumber);
            ReadVariableGrids();
            break;
        case 9:
        {
            const int index = FindGrid(label::kRelCellArea);
            relCellAreaGiven = index > 0;
            relCellArea = index > 0 ? Setup().gridStore[index].data : nullptr;
            break;
        }
        case 10:
            CheckCellSizes();
            break;
        case 11:
            MakeCoordinates();
            break;
        case 12:
            elevationGrid = Setup().gridStore[2].data;
            maxElevation = ComputeMaxElevation(2);
            break;
        case 13:
            SetUpLanduseLayers();
            break;
        case 14:
            if (landuseFound)
            {
                LogMessage(*log, "generateMultiLayerParameterGrids...");
                MakeLanduseParameterGrids(landuseLayerCount);
                LogMessage(*log, "...ok");
            }
            break;
        case 15:
            if (irrigationSwitch)
            {
                LogMessage(*log, "check_irrig_Codes");
                CheckIrrigationCodes(FindGrid(label::kIrrigationCodes));
                LogMessage(*log, "...ok");
            }
            else
            {
                irrigationTableRef = nullptr;
            }
            break;
        case 16:
            LogMessage(*log, "check_SOIL_Codes...");
            CheckSoilCodes(FindGrid(label::kSoilTypes));
            LogMessage(*log, "...ok");
            break;
        case 17:
            if (modelKind == 1)
            {
                LogMessage(*log, "make_nFK_kWert_and_Na...");
                MakeTopmodelSoilGrids();
                CheckRelativeSoilStorage();
                LogMessage(*log, "...ok");
            }
            CheckTracerInputConcentrations();
            break;
        case 18:
            LogMessage(*log, "make_Slope_and_Aspect...");
            MakeSlopeAndAspect();
            LogMessage(*log, "...ok");
            break;
        case 19:
            LogMessage(*log, "check_ice_firn_grid...");
            CheckIceFirnGrid();
            LogMessage(*log, "...ok");
            break;
        case 20:
            LogMessage(*log, "MakeRegionWeightGrids...");
            MakeRegionWeightGrids();
            LogMessage(*log, "...ok");
            break;
        case 21:
            break;
        case 22:
            LogMessage(*log, "GetCouplingParameters...");
            ReadCouplingSettings();
            LogMessage(*log, "...ok");
            break;
        default:
            CloseControlFileChecked(*this);
            setupDone = 1;
            done = 1;
            return 0;
    }
    ++setupStage;
    return 0;
}

// Stage 6: geometry from the zone grid's header, the zone grid itself (and the
// river links, which the process grids need), then the process grids.
void defaultini::ReadZoneGridAndProcessGrids()
{
    zoneGrid = nullptr;
    elevationGrid = nullptr;
    relCellArea = nullptr;
    relCellAreaGiven = false;
    landuseLayers.assign(1, nullptr);
    regionWeighting.ClearGrids();

    int columns = 0, rows = 0;
    double xll = 0.0, yll = 0.0, cellSize = 0.0, nodataValue = -9999.0;
    ReadGridHeader(columns, rows, xll, yll, cellSize, nodataValue);
    SetGridGeometry(columns, rows, xll, yll, cellSize, ModelNodataOfZoneGrid(*this, nodataValue));
    SetActiveRows(1, rows);

    double** zone = nullptr;
    const std::string zoneFile = Setup().gridStore[1].fileName;
    ReadGrid(zoneFile, &zone, 0, true, true, 0.0, false, true);
    RegisterGrid(1, zoneFile, zone, nullptr, 1, "[zone_grid]", gridTable[1].writeCode, 1, Setup().nrows);
    NoteRegisteredGrid(1, false);
    zoneGrid = zone;

    // The river links are listed among the standard grids but have no data
    // yet: the lookup accepts entries with a file name only.
    riverLinksIndex = FindGrid(label::kRiverLinks, true);
    if (riverLinksIndex > 0)
    {
        const GridTableEntry& table = gridTable[riverLinksIndex];
        GridStoreEntry& entry = Setup().gridStore[riverLinksIndex];
        const std::string fileName = entry.fileName;
        double** links = nullptr;
        ReadGrid(fileName, &links, table.fillCode, true, true, table.defaultValue, true, true);
        RegisterGrid(riverLinksIndex, fileName, links, nullptr, 1, "river_links", table.writeCode, 1,
                     Setup().nrows);
    }

    int firstActive = Setup().firstRow, lastActive = Setup().lastRow;
    MakeProcessGrids(cellsPerProcess, processList1, processList2, firstActive, lastActive);
    SetActiveRows(firstActive, lastActive);
    const int regions = FindGrid(label::kMpiRegions);
    const int helper = FindGrid(label::kMpiHelper);
    const int halo = FindGrid(label::kMpiHalo);
    mpiRegionsData = regions > 0 ? Setup().gridStore[regions].data : nullptr;
    mpiHelperData = helper > 0 ? Setup().gridStore[helper].data : nullptr;
    SetActiveCellArrays(mpiRegionsData, mpiHelperData, halo > 0 ? Setup().gridStore[halo].data : nullptr);
}

// An elevation that is not a finite number would spread through the
// altitude shifts, slopes and regressions of every later step; a cell of
// another standard grid (glacier, land-use or soil codes, parameters) that is
// not a number through the cell loops of the modules that read it.
void defaultini::RejectNonFiniteElevations(const std::string& fileName, double** grid, const char* kind)
{
    // the elevation model everywhere, the other grids on the catchment's cells
    const bool everywhere = std::string(kind) == "elevation model ";
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
            if (!std::isfinite(grid[r][c]) &&
                (everywhere || (zoneGrid && !IsMissing(zoneGrid[r][c], Setup().nodata))))
            {
                FreeMatrix(grid, 1, Setup().nrows, 1, Setup().ncols);
                ThrowFatal(*log, 22, kind, fileName, ": the cell in row ", r, ", column ", c,
                           " is not a finite number");
            }
    if (!everywhere) return;
    // An elevation far below the lowest or above the highest land (a missing
    // value of a GIS export that is not the grid's nodata value) gives
    // temperatures and pressures that are not numbers.
    constexpr double kLowestLand = -1000.0, kHighestLand = 9000.0;  // m
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            const double z = grid[r][c];
            if (!IsMissing(z, Setup().nodata) && (z < kLowestLand || z > kHighestLand))
            {
                FreeMatrix(grid, 1, Setup().nrows, 1, Setup().ncols);
                ThrowFatal(*log, 22, kind, fileName, ": the cell in row ", r, ", column ", c, " (", z,
                           " m) is not an elevation between ", kLowestLand, " and ", kHighestLand, " m");
            }
        }
}

namespace
{
// Standard grids whose missing value in a catchment cell has no meaning of its
// own: the modules would compute with it as a number. In both programs a
// scaling factor of a meteorological input (the input times -9999); in
// torvi-richards (`richards`) the conductivities, storage coefficients,
// thicknesses and leakage factors of the aquifer layers and the ponding
// capacity (-9999 m/s, -9999 m, a capacity of -9999000 mm), which the
// TOPMODEL soil model does not read or reads only where given. A missing
// glacier, ice/firn, lake, irrigation or river code, fixed head or fixed
// inflow does mean something (none there), and land use and soil keep their
// fill codes.
bool MissingMeansNothing(const std::string& label, bool richards)
{
    const auto prefixed = [&](const std::string& p, bool layered)
    {
        if (label.size() <= p.size() || label.compare(0, p.size(), p) != 0) return false;
        return !layered || label.find_first_not_of("0123456789", p.size()) == std::string::npos;
    };
    if (prefixed(std::string(label::kScalingGrid) + "_", false)) return true;
    if (!richards) return false;
    return label == label::kMaxPondingStorage || prefixed(label::kGwKxPrefix, true) ||
           prefixed(label::kGwKyPrefix, true) || prefixed(label::kGwStorageCoeffPrefix, true) ||
           prefixed(label::kAquiferThicknessPrefix, true) || prefixed(label::kGwKolmationPrefix, true);
}
}  // namespace

void defaultini::RejectMissingInCatchment(int index, const std::string& fileName, double** grid,
                                          bool fromFile)
{
    const std::string label = Setup().gridStore[index].shortName;
    const bool elevation = index == 2;
    if (!zoneGrid || !(elevation || MissingMeansNothing(label, modelKind == 2))) return;
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            if (IsMissing(zoneGrid[r][c], Setup().nodata) || !IsMissing(grid[r][c], Setup().nodata)) continue;
            FreeMatrix(grid, 1, Setup().nrows, 1, Setup().ncols);
            const std::string& zones = Setup().gridStore[1].fileName;
            if (elevation)
                ThrowFatal(*log, 22, "elevation model ", fileName, ": the cell in row ", r, ", column ", c,
                           " has no elevation (nodata), but the zone grid ", zones,
                           " computes it; fill the void of the elevation model there, or leave the cell out "
                           "of the zone grid");
            if (!fromFile)
                ThrowFatal(*log, 17, "error in control file, [standard_grids] defaultValue of ", label, ": ",
                           ExactText(gridTable[index].defaultValue), " is missing (nodata), and a missing ",
                           label, " has no meaning in the catchment; give it a value");
            ThrowFatal(*log, 22, "standard grid ", fileName, " (", label, "): the cell in row ", r,
                       ", column ", c, " holds no value (nodata), but the zone grid ", zones,
                       " computes it, and a missing ", label,
                       " has no meaning there; give the cell a value (or the grid fill code 1: the nearest "
                       "value, 2: its defaultValue), or leave the cell out of the zone grid");
        }
}

// Stage 8: the elevation model and the standard grids, read from their files
// or created with their default value inside the catchment.
void defaultini::ReadStandardGrids()
{
    const int last = 2 + standardGridCount;
    for (int i = 2; i <= last && i < kGridStoreSize - 1; ++i)
    {
        GridStoreEntry& entry = Setup().gridStore[i];
        if (entry.data || i == riverLinksIndex)
            continue;  // the process grids and the river links hold data already
        const GridTableEntry& table = gridTable[i];
        const std::string fileName = entry.fileName;
        const std::string label = entry.shortName;
        double** grid = nullptr;
        // The elevation model is always read: nothing else could give it.
        if (i == 2 || table.readCode > 0)
        {
            ReadGrid(fileName, &grid, table.fillCode, true, true, table.defaultValue, true, true);
            RejectNonFiniteElevations(fileName, grid, i == 2 ? "elevation model " : "standard grid ");
            RejectMissingInCatchment(i, fileName, grid, true);
            RegisterGrid(i, fileName, grid, nullptr, 1, label, table.writeCode, 1, Setup().nrows);
        }
        else
        {
            if (label == label::kSurfStorSiltingUp)
                CheckControlValue(log, moduleName, "[standard_grids] defaultValue of " + label,
                                  table.defaultValue, kInitialSurfaceWaterRange);
            // a default that is missing by the model's rule (-9998.9999 under
            // -9999) is the model's nodata value, as a grid read holds it
            const double value =
                IsMissing(table.defaultValue, Setup().nodata) ? Setup().nodata : table.defaultValue;
            grid = matrix(1, Setup().nrows, 1, Setup().ncols, 0);
            for (int r = 1; r <= Setup().nrows; ++r)
                for (int c = 1; c <= Setup().ncols; ++c)
                    grid[r][c] = !IsMissing(zoneGrid[r][c], Setup().nodata) ? value : Setup().nodata;
            RejectMissingInCatchment(i, fileName, grid, false);
            RegisterGrid(i, label, grid, nullptr, 1, label, table.writeCode, 1, Setup().nrows);
        }
        NoteRegisteredGrid(i, false);

        // A grid whose re-read values stay only for a while needs its set-up
        // content to return to.
        if (!table.persistent)
        {
            double** backup = matrix(1, Setup().nrows, 1, Setup().ncols, 0);
            for (int r = 1; r <= Setup().nrows; ++r)
                for (int c = 0; c <= Setup().ncols; ++c) backup[r][c] = grid[r][c];
            entry.setupCopy = backup;
        }
    }
}

// Stage 13: land-use codes to table indices and the land-use layers.
void defaultini::SetUpLanduseLayers()
{
    const int index = FindGrid(label::kLanduse);
    CheckLanduseCodes(index);
    landuseFound = index > 0;
    if (!landuseFound)
    {
        landuseLayers.clear();
        landuseLayerCount = 0;
        return;
    }
    if (HasMultilayerTable())
    {
        landuseLayerCount = MakeLanduseLayerGrids();
        return;
    }
    // One layer: the land-use grid itself serves as layer 1.
    double** landuse = Setup().gridStore[index].data;
    landuseLayers.assign(2, landuse);
    Setup().gridStore[index].shortName = "landuse1";
    landuseLayerCount = 1;
}

// ---------------------------------------------------------------------------
// hand-over, sub-steps, release

int defaultini::HandOverSettings(ConfigSettings& out)
{
    CommonSetup& common = out.common;
    common.controlFile = copyName;
    common.progressInterval = outputSettings.progressInterval;
    out.searchRadiusWarning = outputSettings.searchRadiusWarning;
    out.thirdSwitch = outputSettings.thirdSwitch;
    common.shiftMinutes = outputSettings.shiftMinutes;
    out.meteoCount = outputSettings.meteoCount;
    common.latitude = outputSettings.latitude;
    common.longitude = outputSettings.longitude;
    common.referenceMeridian = outputSettings.referenceMeridian;
    common.localTimeShift = outputSettings.localTimeShift;
    out.meteoNames = outputSettings.meteoNames;
    out.meteoNames.resize(static_cast<std::size_t>(out.meteoCount) + 1);
    common.outputListCount = outputSettings.outputListCount;
    out.outputListCodes = outputSettings.outputListCodes;
    out.outputListCodes.resize(static_cast<std::size_t>(common.outputListCount) + 1);
    common.outputList = out.outputListCodes.data();
    out.registeredGridCount = standardGridCount;
    common.zoneIndexByCode = Setup().zoneIndexByCode;
    common.zoneTable = Setup().zoneTable;
    common.activeColumns = Setup().activeColumns;
    common.numZones = Setup().numZones;
    common.maxZoneCode = Setup().maxZoneCode;
    common.regionTable = Setup().regionTable;
    common.numRegions = Setup().numRegions;
    common.maxRegionCode = Setup().maxRegionCode;
    common.regionIndexByCode = Setup().regionIndexByCode;
    common.ncols = Setup().ncols;
    common.nrows = Setup().nrows;
    common.firstRow = Setup().firstRow;
    common.lastRow = Setup().lastRow;
    common.xllcorner = Setup().xllcorner;
    common.yllcorner = Setup().yllcorner;
    common.cellsize = Setup().cellsize;
    common.nodata = Setup().nodata;
    common.start = BoundedDate(startHour, startDay, startMonth, startYear);
    common.end = Setup().end;
    common.landuseTable = landuseTableRef;
    common.soilTable = soilTableRef;
    out.irrigationTable = modelKind == 2 ? irrigationTableRef : nullptr;
    common.multilayerTable = multilayerTableRef;
    common.writeAsciiGrids = Setup().writeAsciiGrids;
    common.writeDoubleGrids = Setup().writeDoubleGrids;
    common.inputDirectory = Setup().inputDirectory;
    common.outputDirectory = Setup().outputDirectory;
    out.cellsPerProcess = &cellsPerProcess;
    out.processList1 = &processList1;
    out.processList2 = &processList2;

    copyName.clear();
    copyName.shrink_to_fit();
    return 0;
}

int defaultini::ReadSubStepCount()
{
    std::FILE* file = textscan::OpenNamed(Setup().controlFile, "r");
    if (!file) ThrowFatal(*log, 28, "Error opening ", Setup().controlFile);
    CloseControlFile();
    controlFile = file;
    try
    {
        int count = 1;
        // [soil_surface_groundwater_substeps] sub-steps per model step of soil, surface routing and
        // groundwater; default 1 (section optional)
        if (SeekSection("[soil_surface_groundwater_substeps]", false))
        {
            ReadControlValue(controlFile, "%d", &count,
                             "sub step counter from [soil_surface_groundwater_substeps] not found",
                             restBuffer);
        }
        // every sub-step runs the whole soil, surface and groundwater chain
        if (count < 1 || count > kMaxSubStepCount)
            ThrowFatal(*log, 17,
                       "error in control file, [soil_surface_groundwater_substeps]: the sub-step count ",
                       count, " is outside 1 .. ", kMaxSubStepCount);
        subStepCount = count;
    }
    catch (...)
    {
        CloseControlFile();
        throw;
    }
    CloseControlFileChecked(*this);
    return subStepCount;
}

void defaultini::Release()
{
    ReleaseCouplingTables();
    ReleaseParameterTables();
    landuseLayers.clear();
    landuseLayerCount = 0;
    ReleaseVariableGridList();
    FinishGridStatistics();

    // Every grid the configuration registered - those it noted and every
    // entry up to the last counted one -: its data (shared data only once),
    // its backup, then the entry itself.
    std::set<int> entries(registeredEntries.begin(), registeredEntries.end());
    for (int i = 1; i <= standardGridCount + 2 && i < kGridStoreSize - 1; ++i) entries.insert(i);
    std::set<const void*> freed;
    for (int index : entries)
    {
        if (index < 1 || index >= kGridStoreSize) continue;
        GridStoreEntry& e = Setup().gridStore[index];
        // every grid of the configuration covers the rows 1 .. nrows
        if (e.data && freed.insert(e.data).second) FreeMatrix(e.data, 1, Setup().nrows, 1, Setup().ncols);
        if (e.levelData && freed.insert(e.levelData).second) Free3DMatrix(e.levelData, 1, Setup().nrows);
        if (e.setupCopy && freed.insert(e.setupCopy).second)
            FreeMatrix(e.setupCopy, 1, Setup().nrows, 1, Setup().ncols);
        e.setupCopy = nullptr;
        ReleaseGrid(index);
        e.firstFileName.clear();
        e.statisticsFileName.clear();
    }
    registeredEntries.clear();
    zoneGrid = nullptr;
    elevationGrid = nullptr;
    relCellArea = nullptr;
    regionWeighting.ClearGrids();
    SetActiveCellArrays(nullptr, nullptr, nullptr);
    mpiRegionsData = mpiHelperData = nullptr;

    ClearZonesAndRegions();

    SetInputDirectory(std::string());
    SetOutputDirectory(std::string());
    modelobject::Release();
}
