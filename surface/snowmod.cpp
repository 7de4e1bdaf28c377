// Snow model: section, grids, links to the other modules and the storage file.
#include "surface/snowmod.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "kernel/cellloop.h"
#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/lakesection.h"
#include "kernel/nodata.h"
#include "kernel/responseunits.h"
#include "kernel/spinuptable.h"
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
// Fatal error code MakeGrid raises when the grid store has no usable entry left.
constexpr int kNoFreeGridCode = 12;
}  // namespace

schneemodellklasse::schneemodellklasse(int* errorTarget, const CommonSetup& setup, const std::string& section)
    : teilmodellklasse(setup, section, errorTarget, 1, true)
{
    ConstructGuarded(errorTarget, [&] { Construct(); });
}

// The order of the steps matters. The section comes first because the method decides which grids
// are bound. The input grids precede the module's own because ComputeMaxDeposition reads the slope
// grid. The glacier registers its grids after the pack's, since GlacierContextOf copies the pack's
// data pointers. The thresholds are settled before ShareStepWithPhysics copies them. An inactive
// module returns at once and holds no grids.
void schneemodellklasse::Construct()
{
    if (!IsActive()) return;
    LogMessage(*log, "file snowmod, compiled at ", __DATE__, ", ", __TIME__);

    // subbasins of the soil model, land-use layers
    RankZones(subbasins);
    // The layer count stands in entry 1 of the table; entry 0 merely tells, by a count of 0 or
    // more, that entry 1 may be used. Without a usable table the model runs with one layer.
    landuseLayers = (Setup().multilayerTable && Setup().multilayerTable[0].layerCount >= 0)
                        ? Setup().multilayerTable[1].layerCount
                        : 1;
    // A count of 0 in the table would leave the loop over the land-use grids below without a layer
    // to bind, so one layer is the minimum.
    if (landuseLayers < 1) landuseLayers = 1;

    // 4., 5. the section
    ReadSection();
    // ReadSection and its optional block take their values from this file, so it can be closed
    // once they are done. The member is cleared before fclose, so that a failed close, which
    // throws, does not leave a closed handle behind.
    if (controlFile)
    {
        std::FILE* f = controlFile;
        controlFile = nullptr;
        if (std::fclose(f) != 0) ThrowFatal(*log, 11, "cannot close ", Setup().controlFile);
    }

    // statistics
    CreateStatistics();

    // seasonal constants, albedo, snow evaporation and land use
    rmfMean = (RMFMIN + RMFMAX) / 2.0;
    // Mean plus or minus amplitude gives the two limits back: RMFMIN 2 and RMFMAX 6 make a mean of
    // 4 and an amplitude of 2.
    rmfAmplitude = (RMFMAX - RMFMIN) / 2.0;
    albedo = Setup().gridStore[RequireGrid(label::kAlbedo)].data;
    // Optional at this point: FindGrid yields 0 for an unknown label and the pointer stays unset.
    // The energy balance methods demand the same grid later in BindInputGrids.
    if (const int i = FindGrid(label::kSnowEvaporation)) snowEvaporation = Setup().gridStore[i].data;
    // Layers count from 1, so the vector has one element more than there are layers and element 0
    // stays null. The layer number is appended to the label to find the grid.
    landuseLayerGrids.assign(static_cast<std::size_t>(landuseLayers) + 1, nullptr);
    for (int k = 1; k <= landuseLayers; ++k)
        landuseLayerGrids[static_cast<std::size_t>(k)] =
            Setup().gridStore[RequireGrid(label::kLanduse + std::to_string(k))].data;

    // glaciers
    if (FindGrid(label::kIceFirn) || FindGrid(label::kGlacierizedCells))
        glacier_.ReadSection(GlacierContextOf());

    // input grids of the method
    BindInputGrids();

    // 10., 11. state and output grids, then those of glaciers and permafrost
    RegisterModuleGrids();
    // The context is built anew here because the one used for reading the glacier section was made
    // before the pack's grids existed.
    if (HasGlacierModel()) glacier_.RegisterGrids(GlacierContextOf());
    glacier_.SetUpPermafrost(GlacierContextOf());

    // thresholds that contradict each other
    if (params.T0 > params.T0R)
    {
        // The contradiction is logged and repaired, and the run goes on. With T0 = 1.0 and T0R =
        // 0.5, T0R becomes 1.0; T0 keeps its value.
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

    // hydrologic response units
    if (Setup().spinUpMode != 0 && FindGrid(label::kResponseUnitMasters))
    {
        // Both response unit grids are bound together, and only for a spin-up run that has the
        // master grid. ReadLakeModel later takes a non-null hruMasters as the sign that response
        // units are in use.
        hruGrid = Setup().gridStore[RequireGrid(label::kResponseUnits)].data;
        hruMasters = Setup().gridStore[RequireGrid(label::kResponseUnitMasters)].data;
    }
}

// Builds a snapshot of the module's current pointers and flags for one glacier call. It must not
// be kept across set-up steps: grids registered, water input selected or runoff linked afterwards
// do not show up in an older context.
GlacierContext schneemodellklasse::GlacierContextOf()
{
    GlacierContext context(*this, subbasins, *this, params);
    snowgrids::SnowPackGrids& pack = context.pack;
    // Null until SelectWaterInput has run, hence also in the contexts made during construction.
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
    // Addresses of this object's own members, in the order solid, liquid, total; they hold as long
    // as the module lives.
    context.snowStorageNames[0] = &solidGrid;
    context.snowStorageNames[1] = &liquidGrid;
    context.snowStorageNames[2] = &totalGrid;
    context.runoff = runoff_;
    return context;
}

// Keeps the layered pack in step when solid water is taken from a cell elsewhere. The amount is in
// mm and positive for a loss; without layered snow the call does nothing.
void schneemodellklasse::TakeFromLayeredPack(int row, int column, double amount)
{
    if (!layeredSnowActive) return;
    LayeredSnowCell pack = LayeredPack(row, column);
    double t = 0.0;
    // The temperature comes from the level halfway between the pack's top and the lowest level:
    // top level 3 of 10 levels gives (3 + 10) / 2 = 6. Without a pack the top index is 11, and (11
    // + 10) / 2 = 10 still falls on an existing level.
    if (heatTransferActive && pack.temperature)
        t = pack.temperature[(static_cast<int>(*pack.upperIndex) + snowLevels) / 2];
    // The sign is turned because UpdateLayeredSnowPack removes water for negative amounts. A
    // negative amount passed in here would therefore add snow, with t as its air temperature.
    UpdateLayeredSnowPack(pack, 1.0, -amount, t);
}

// The values are copied, not shared. Whoever changes a threshold, the water capacity or the step
// length later has to call this again, or the pack and the glacier will compute with different
// values.
void schneemodellklasse::ShareStepWithPhysics()
{
    params.minutes = timeInterval;
    params.nodata = Setup().nodata;
    // the glacier's snow follows the thresholds and water capacity of the snow pack
    glacier_.glacierParams.T0 = params.T0;
    glacier_.glacierParams.T0R = params.T0R;
    glacier_.glacierParams.transzone = params.transzone;
    glacier_.glacierParams.CWH = params.CWH;
    glacier_.glacierParams.stepsPerDay = stepsPerDay;
}

// After Release the grid records are already reset to empty ones, so this pass frees nothing
// twice. It does the work when the module is destroyed without Release.
schneemodellklasse::~schneemodellklasse()
{
    // without Release the grid store may be gone already: free the data only
    FreeModuleGrids(false);
}

// ---------------------------------------------------------------------------
// section

void schneemodellklasse::ReadStatisticsLine(const std::string& key, OutputName& target)
{
    // A statistics entry consists of a file name and an integer code after it. A control file that
    // is not open is reported in the same way as a missing name.
    if (!controlFile || !textscan::ReadWord(controlFile, target.file, 1200))
        ControlFileError(key, moduleName);
    target.code = ReadInt(key);
}

// The reads follow the order of the values in the control file. Moving, adding or dropping one
// shifts the values that all later reads receive, so the order here is part of the input format.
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

    // a value within its meaning, else refused naming the key, the value and the range
    const auto readBounded = [&](const char* key, double& v, double minimum, double maximum)
    { v = ReadDouble(key + ("[" + moduleName + "]"), minimum, maximum); };

    readInt("method for ", method);
    // The method is held twice: the module selects its grids by the member, while the physics gets
    // it through params.
    params.method = method;
    // half width of the rain/snow transition, K
    readBounded("transzone for ", params.transzone, 0.0, snowlimits::kLargestTransitionWidth);
    // rain/snow and melt threshold temperatures, degC, above absolute zero
    readBounded("T0R for ", params.T0R, snowlimits::kLowestTemperature, snowlimits::kHighestThreshold);
    // The range is checked for each threshold by itself; the relation between T0 and T0R is
    // settled in Construct after the whole section has been read.
    readBounded("T0 for ", params.T0, snowlimits::kLowestTemperature, snowlimits::kHighestThreshold);
    // liquid water held by the pack, a share of its solid storage
    readBounded("CWH for ", params.CWH, 0.0, 1.0);
    // refreezing coefficient
    readBounded("CRFR for ", params.CRFR, 0.0, snowlimits::kLargestRefreezing);
    // degree-day factors: mm/degC/day, the wind part per m/s
    readBounded("C0 for ", params.C0, 0.0, snowlimits::kLargestMeltFactor);
    readBounded("C1 for ", params.C1, 0.0, snowlimits::kLargestMeltFactor);
    readBounded("C2 for ", params.C2, 0.0, snowlimits::kLargestMeltFactor);
    readDouble("z0 for ", z0);  // roughness length, kept only
    // seasonal melt factor of the combination methods, mm/degC/day
    readBounded("RMFMIN for ", RMFMIN, 0.0, snowlimits::kLargestMeltFactor);
    readBounded("RMFMAX for ", RMFMAX, 0.0, snowlimits::kLargestMeltFactor);
    // albedo of old and fresh snow
    readBounded("ALBsnow_min for ", ALBsnow_min, 0.0, 1.0);
    readBounded("ALBsnow_max for ", ALBsnow_max, 0.0, 1.0);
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
    // A value of 1 means a warm start: RegisterModuleGrids then reads the state grids it has
    // created from their files. With other values these grids keep their initial contents.
    readInt("readgrid forr storage grids for ", readGridFlag);
    // a warm start also reads the tracer stores of the snow cover
    tracerReadFlag = readGridFlag == 1 ? 1 : 0;

    // Only methods above 4 have the additional entries in their section; for the others the
    // members keep the values they had.
    if (method > 4) ReadOptionalBlock();
}

// Reads the entries for pack and surface temperature, slides and long wave radiation. The values
// are checked against their bounds as they are read, and a violation ends the run with a message
// that shows the value.
void schneemodellklasse::ReadOptionalBlock()
{
    const auto readInt = [&](const char* key, int& v) { v = ReadInt(key); };
    const auto readDouble = [&](const char* key, double& v) { v = ReadDouble(key); };
    const auto readName = [&](const char* key, std::string& v) { v = ReadWord(key); };

    // the pack temperature grid's line is read whole
    std::FILE* f = controlFile;
    std::string line;
    // A line of fewer than three characters counts as a missing block, so a section written for a
    // simpler method fails here with a clear message and not at some later number.
    if (!textscan::ReadLine(f, line) || line.size() < 3)
        ThrowFatal(*log, 404, "cannot read additional parameters for snow model methods 5 to 11 from ",
                   Setup().controlFile);
    std::size_t pos = 0;
    // The first word of the line is the file name; what follows it on the line is not used.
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
    // Both ends are allowed, in degrees: 0 and 90 pass, -1 and 91 are refused.
    if (maxDepositionSlope < 0.0 || maxDepositionSlope > 90.0)
        ThrowFatal(*log, 405,
                   "maxDepositionSlope not within parameter bounds of [0...90] Here: ", maxDepositionSlope);
    readDouble("maximum deposition factor for ", maxDepositionFactor);
    // The factor must be above zero but has no upper limit.
    if (maxDepositionFactor <= 0.0)
        ThrowFatal(*log, 406, "maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
                   maxDepositionFactor);
    readDouble("minimum slope for slides for ", minSlideSlope);
    // Zero is refused here, unlike for the deposition slope above; 90 degrees is still accepted.
    if (minSlideSlope <= 0.0 || minSlideSlope > 90.0)
        ThrowFatal(*log, 407, "minSlideSlope not within parameter bounds of [0...90]. Here: ", minSlideSlope);
    readDouble("slide mass fraction for ", slideMassFrac);
    // A share of the mass: zero is refused, 1.0 is the largest value accepted.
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
    // Line and position are reused from the first entry. Without the reset the scan would start
    // behind the temperature grid's file name and miss a number at the start of this line.
    pos = 0;
    double scaling = 1.0;
    if (textscan::ReadLine(f, line) && textscan::ScanDouble(line, pos, scaling))
    {
        params.EnBalScaling = scaling;
    }
    else
    {
        // This last value may be absent, so sections without it still run. The factor 1.0 then
        // leaves the energy balance as computed.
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
// grids

void schneemodellklasse::BindInputGrids()
{
    // Binds just the grids the chosen method needs; the pointers of the other methods stay unset.
    // It has to run before RegisterModuleGrids, which uses the slope grid.
    const auto require = [&](const std::string& label) { return Setup().gridStore[RequireGrid(label)].data; };
    if (method == 4) vaporPressure = require(label::kVaporPressure);
    if (NeedsWindSpeed(method)) windSpeed = require(label::kWindSpeed);
    temperature = Setup()
                      .gridStore[RequireOneOf3Grids(label::kCorrectedTemperature, label::kTemperature,
                                                    label::kTemperature14)]
                      .data;
    // The interval is in minutes. Steps longer than 12 hours, such as 1440 for a day, need a night
    // temperature grid of their own; for shorter ones, such as 60, both pointers refer to the same
    // grid. The day grid must therefore be bound first.
    nightTemperature = timeInterval > 720.0 ? require(label::kTemperatureNight) : temperature;
    if (HasSlides(method))
    {
        // The four slide fractions are stored at indices 1 to 4, as their labels count.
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
        // An observed surface temperature is optional; without the grid the pointer stays unset.
        if (const int i = FindGrid(label::kSurfaceTemperature))
            surfaceTemperatureObserved = Setup().gridStore[i].data;
        // the energy balance sublimates into the evaporation from snow
        snowEvaporation = require(label::kSnowEvaporation);
    }
}

// Allocates a grid with indices from 1 and gives the cells inside the model's zones one value and
// the others a second one. Without a zone grid every cell gets outsideValue. The caller owns the
// result and must free it with the same bounds.
double** schneemodellklasse::NewGrid(double zoneValue, double outsideValue)
{
    double** g = matrix(1, Setup().nrows, 1, Setup().ncols, 0);
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
            g[r][c] = (zoneGrid && !IsMissing(zoneGrid[r][c], Setup().nodata)) ? zoneValue : outsideValue;
    return g;
}

// Returns either a grid found in the store or a new one registered there. With takeOver set, an
// existing entry of that label is used as it is: the initial value is not applied and owned stays
// false, so this module neither reads it from file nor frees it. Without takeOver a new grid is
// created even if the label exists.
schneemodellklasse::ModuleGrid schneemodellklasse::MakeGrid(const std::string& label, const OutputName& name,
                                                            double initial, bool takeOver, bool zoneCellsOnly)
{
    ModuleGrid g;
    if (takeOver)
    {
        if (const int i = FindGrid(label))
        {
            g.data = Setup().gridStore[i].data;
            g.index = i;
            return g;
        }
    }
    // The entry is looked for before the memory is allocated, so a full store throws without
    // leaving an unowned grid behind. Usable entries are 1 to 999, as 0 stands for no entry.
    const int index = FindFreeGridEntry();
    if (index <= 0 || index >= 1000)
        ThrowFatal(*log, kNoFreeGridCode,
                   "no free grid left. Please contact the author to set the number of available grids to "
                   "a larger number ",
                   1000);
    // With zoneCellsOnly the cells outside the zones hold nodata; otherwise the whole grid starts
    // with the same value.
    g.data = NewGrid(initial, zoneCellsOnly ? Setup().nodata : initial);
    g.owned = true;
    g.index = index;
    // The index stays in the record as well, because ReadStateGridWith and FreeModuleGrids reach
    // the store entry through it.
    RegisterGrid(index, name.file, g.data, nullptr, 1, label, name.code, 1, Setup().nrows);
    return g;
}

void schneemodellklasse::ReadStateGrid(ModuleGrid& grid, const OutputName& name, double fillValue,
                                       bool holeIsFatal)
{
    // Mode 1 with a fill value is meant for storages and ages, where a number can stand in for a
    // hole; temperatures go through ReadTemperatureGrid with mode 0.
    ReadStateGridWith(grid, name, 1, fillValue, holeIsFatal);
}

// The snow and surface temperatures of a cell without snow are nodata, as
// the step leaves them and the run writes them: a warm start takes them as
// they are, so that such a cell starts as it does in the continuous run
// (filled from its neighbours or with the melting point, it would carry a
// temperature of snow it does not hold into the grids written at the end).
// A cell with snow and without a temperature starts from the first-step
// temperatures of the energy balance, as a run without state grids does.
void schneemodellklasse::ReadTemperatureGrid(ModuleGrid& grid, const OutputName& name)
{
    ReadStateGridWith(grid, name, 0, Setup().nodata, false);
}

void schneemodellklasse::ReadStateGridWith(ModuleGrid& grid, const OutputName& name, int holeMode,
                                           double fillValue, bool holeIsFatal)
{
    // A grid taken over from the store belongs to another owner, and its contents must not be
    // overwritten from this module's file.
    if (!grid.owned) return;
    double** data = grid.data;
    // The address of the pointer is passed, so the reader may replace the array. For that reason
    // the record and the store entry are both set from the same pointer afterwards. If they
    // differed, FreeModuleGrids would not recognise its entry and the store would keep a stale
    // address.
    ReadGrid(name.file, &data, holeMode, false, true, fillValue, holeIsFatal, true);
    grid.data = data;
    Setup().gridStore[grid.index].data = data;
    // nodata or a finite state (mm, days or K) of a size the model can hold
    CheckStateGrid(*log, name.file, Setup().gridStore[grid.index].shortName, data, nullptr, 0, 0,
                   Setup().nrows, Setup().ncols,
                   [&](int r, int c, StateRange& range)
                   {
                       // The same wide limits serve all states, whatever their unit; they catch
                       // values out of scale, not implausible ones.
                       range = StateRange{-kStorageValueLimit, kStorageValueLimit};
                       return !IsMissing(data[r][c], Setup().nodata);
                   });
}

// Creates or takes over the module's grids, depending on the method. States are shared through the
// store and read on a warm start, while the fluxes of a step are created anew and start at zero.
void schneemodellklasse::RegisterModuleGrids()
{
    const bool energy = IsEnergyBalanceMethod(method);
    const bool slides = HasSlides(method);
    // An empty name with its default code, for grids that have no entry in the section.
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
        // The store must be asked before MakeGrid, since afterwards the label exists in either
        // case. Only a grid that was missing, and is thus created here, is read from file on a
        // warm start.
        const bool existed = FindGrid(s.label) != 0;
        *s.grid = MakeGrid(s.label, *s.name, 0.0, true, true);
        if (!existed && readGridFlag == 1) ReadStateGrid(*s.grid, *s.name, 0.0, true);
    }
    if (energy)
    {
        // The section has no entry for the energy balance grid, so its name and write code are set
        // here.
        const OutputName energyName{"EnergyBalance", 0};
        const bool tempExisted = FindGrid(label::kSnowTemperature) != 0;
        // The temperatures start as nodata everywhere, which marks a cell that has no snow
        // temperature yet.
        snowTemp = MakeGrid(label::kSnowTemperature, snowTempGrid, Setup().nodata, true, false);
        if (!tempExisted && readGridFlag == 1) ReadTemperatureGrid(snowTemp, snowTempGrid);
        const bool surfExisted = FindGrid(label::kSurfaceTemperatureShort) != 0;
        surfTemp = MakeGrid(label::kSurfaceTemperatureShort, surfTempGrid, Setup().nodata, true, false);
        if (!surfExisted && readGridFlag == 1) ReadTemperatureGrid(surfTemp, surfTempGrid);
        energyBalance = MakeGrid(label::kEnergyBalance, energyName, 0.0, true, false);
    }
    if (slides)
    {
        const bool existed = FindGrid(label::kMaxDeposition) != 0;
        maxDeposition = MakeGrid(label::kMaxDeposition, noFile, 0.0, true, true);
        // Depends only on slope and parameters, so a grid already in the store is taken as
        // computed and not filled again.
        if (!existed) ComputeMaxDeposition();
        elevOrderRow = MakeGrid(label::kElevationOrderRow, noFile, Setup().nodata, false, true);
        elevOrderCol = MakeGrid(label::kElevationOrderColumn, noFile, Setup().nodata, false, true);
        // Writes into the row and column grids created just above, so both must exist by now.
        ComputeElevationOrder();
        inputMass = MakeGrid(label::kSlideInputMass, inputMassGrid, 0.0, false, true);
        mobileMass = MakeGrid(label::kSlideMobileMass, mobileMassGrid, 0.0, false, true);
        deposition = MakeGrid(label::kSlideDeposition, depositionGrid, 0.0, false, true);
    }
    // Results of a single step: takeOver is off and no file is read for them, even on a warm
    // start.
    snowFraction = MakeGrid(label::kSnowFraction, snowGrid, 0.0, false, true);
    rainFraction = MakeGrid(label::kRainFraction, rainGrid, 0.0, false, true);
    outflow = MakeGrid(label::kSnowcoverOutflow, outflowGrid, 0.0, false, true);
    meltOnly = MakeGrid(label::kMeltFromSnowcover, meltOnlyGrid, 0.0, false, true);
}

void schneemodellklasse::ComputeMaxDeposition()
{
    // Cells outside the zones get nodata. If no slope grid is bound, the cell counts as level
    // ground with a slope of 0.
    double** m = maxDeposition.data;
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
            m[r][c] = (!zoneGrid || IsMissing(zoneGrid[r][c], Setup().nodata))
                          ? Setup().nodata
                          : MaxDepositionOfSlope(slopeAngle ? slopeAngle[r][c] : 0.0, maxDepositionSlope,
                                                 maxDepositionFactor);
}

void schneemodellklasse::ComputeElevationOrder()
{
    // The two result grids belong together: one takes the rows, the other the columns of the cells
    // in their order for the slides.
    SnowSlideOrder(Setup().nrows, Setup().ncols, Setup().nodata, zoneGrid, elevationGrid, elevOrderRow.data,
                   elevOrderCol.data);
}

// Frees the grids this module and its glacier part own and resets their records, so that a second
// call finds nothing to do. Grids taken over from the store lose only their record here. With
// releaseEntries false the store is not touched, as it may no longer exist.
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
            // The entry is given up only if it still refers to this very array; one that has
            // meanwhile been bound to other data is left alone. This comes before the array is
            // freed, so that the store does not keep a pointer to freed memory.
            if (releaseEntries && Setup().gridStore && g->index > 0 &&
                Setup().gridStore[g->index].data == g->data)
                ReleaseGrid(g->index);
            // The bounds must match those used in NewGrid.
            FreeMatrix(g->data, 1, Setup().nrows, 1, Setup().ncols);
        }
        *g = ModuleGrid{};
    }
    // The firn layers form a three-dimensional array outside the ModuleGrid records and carry
    // their own ownership flag. Pointer and flag are cleared even if the array belongs to someone
    // else.
    if (glacier_.firnLayersOwned && glacier_.firnLayers) Free3DMatrix(glacier_.firnLayers, 1, Setup().nrows);
    glacier_.firnLayers = nullptr;
    glacier_.firnLayersOwned = false;
}

// ---------------------------------------------------------------------------
// links

void schneemodellklasse::SetRadiationCorrection(double** grid)
{
    if (IsActive()) radiationCorrection = grid;
}

// The first call decides the binding. A later one can still change interceptionFirst, but the
// water input already bound stays.
void schneemodellklasse::SelectWaterInput(bool first)
{
    if (!IsActive()) return;
    interceptionFirst = first;
    if (waterInput) return;
    // When interception is computed first, throughfall may serve as the input, with precipitation
    // also admitted; otherwise precipitation is the only choice.
    if (first)
        waterInput = BindWaterInput(*this, {label::kThroughfallGround, label::kPrecipitation}).data;
    else
        waterInput = BindWaterInput(*this, {label::kPrecipitation}).data;
}

void schneemodellklasse::ReadLakeModel(const std::string& section)
{
    if (!IsActive()) return;
    // A model without a lake grid is a normal case: it is noted in the log and the lake members
    // keep their values.
    if (!FindGrid(label::kLakeCodes))
    {
        LogMessage(*log, "INFO: no LAKE-grid was found in ", moduleName, "\n",
                   "Lake modelling is switched off for ", moduleName, ".");
        return;
    }
    lakeFlowControl =
        ReadLakeModelSection(*this, section, LakeValues::FlowControl, hruMasters != nullptr).flowControl;
    // With a flow control of 0 the lakes have no effect on this module, so no ponding grid is
    // demanded either.
    if (lakeFlowControl != 0)
    {
        lakeCodes = Setup().gridStore[FindGrid(label::kLakeCodes)].data;
        // The general ponding grid is preferred and the one of the top layer is the substitute. If
        // both are missing, the run ends, because the lake cells would have no water storage to
        // refer to.
        if (const int i = FindGrid(label::kPondingStorage))
            pondingStorage = Setup().gridStore[i].data;
        else if (const int j = FindGrid(label::kPondingStorageTop))
            pondingStorage = Setup().gridStore[j].data;
        else
            ThrowFatal(*log, 28,
                       "\n\n=======================================\n!!!! ERROR !!!! \n\n"
                       "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                       "\nboth grids as well as the MAXPOND grid must be present."
                       "\n\n=======================================\n");
    }
}

// Must be called before LinkLayeredSnow, which binds the layer temperatures only if this flag is
// already set. The flag is kept in the module and in params, and both have to agree.
void schneemodellklasse::SetHeatTransferActive(bool active)
{
    if (!IsActive()) return;
    heatTransferActive = active;
    params.heatTransferActive = active;
}

// Connects the module to the soil model's snow layers. The property table is kept by pointer and
// must outlive the module's use of it. An active link needs a table, since LayeredPack reads the
// thickness and density of the levels from its entry 1.
void schneemodellklasse::LinkLayeredSnow(bool active, const soil_entry* properties, double offset)
{
    if (!IsActive()) return;
    layeredSnowActive = active;
    params.layeredSnowActive = active;
    // Pointers from an earlier link stay in place, but TakeFromLayeredPack checks the flag before
    // it uses them.
    if (!active) return;
    layerProperties = properties;
    const auto stack = [&](const std::string& label)
    { return Setup().gridStore[RequireGrid(label)].levelData; };
    sweSolid = stack(label::kSnowWaterEquivalentSolid);
    sweLiquid = stack(label::kSnowWaterEquivalentLiquid);
    upperIndexSnow = Setup().gridStore[RequireGrid(label::kUpperIndexSnow)].data;
    layerThickness = stack(label::kSnowLayerThickness);
    layerDensity = stack(label::kSnowDensity);
    if (heatTransferActive) layerTemperature = stack(label::kSnowTemperatureStack);
    freshSnowOffset = offset;
    snowLevels = properties ? properties[1].layer_count : 0;
}

// Gives a view of one cell, not a copy: the stacks point into the grids, so UpdateLayeredSnowPack
// changes the model state directly. It requires a prior LinkLayeredSnow with active set.
LayeredSnowCell schneemodellklasse::LayeredPack(int row, int column) const
{
    LayeredSnowCell p;
    p.levels = snowLevels;
    p.solid = sweSolid[row][column];
    p.liquid = sweLiquid[row][column];
    p.thickness = layerThickness[row][column];
    p.density = layerDensity[row][column];
    p.temperature = layerTemperature ? layerTemperature[row][column] : nullptr;
    // The address and not the value is passed, because the update has to move the top level when
    // layers are filled or emptied.
    p.upperIndex = &upperIndexSnow[row][column];
    p.levelThickness = layerProperties[1].thickness.data();
    p.dryDensity = layerProperties[1].DryDensity.data();
    p.freshSnowOffset = freshSnowOffset;
    // Replaces the default of the struct, so that emptied levels hold the nodata value this model
    // run uses.
    p.empty = Setup().nodata;
    return p;
}

void schneemodellklasse::InitTracers(int* error, int count, const TracerSettings* table,
                                     StatisticsRecord* records, int recordCount)
{
    // The code is cleared even for an inactive module, so that the caller does not see a value
    // left from before.
    if (error) *error = 0;
    if (!IsActive()) return;
    teilmodellklasse::InitTracers(error, count, table, records, recordCount);
    // The base class reports failure through the code; here it becomes an exception, so the loop
    // below runs only with valid tracers.
    if (error && *error != 0) ThrowCode(*error);
    try
    {
        // the solutes that arrive with the water input
        for (int i = 1; i <= tracerCount; ++i)
        {
            // Tracers count from 1. The input concentration comes from the irrigation flux or, as
            // the other choice, from the plain input flux of the same tracer.
            tracers[static_cast<std::size_t>(i)]->inputConcentration =
                Setup()
                    .gridStore[RequireOneOf3Grids(label::TracerFluxLabelOf(i, label::kTracerFromIrrigation),
                                                  label::TracerFluxLabelOf(i, label::kTracerFromInput),
                                                  label::kNoEntry)]
                    .data;
        }
    }
    catch (const ModelError& e)
    {
        // The caller is told twice: the code is stored for those who test it, and the exception
        // goes on to those who catch it.
        if (error) *error = e.code;
        throw;
    }
}

snowtracer::TracerParameters schneemodellklasse::TracerParametersOf(int i) const
{
    const TracerSettings& settings = tracerTable[static_cast<std::size_t>(i)];
    snowtracer::TracerParameters p;
    // Only the value 1 switches a property on; other numbers in the table count as off.
    p.evaporating = settings.evaporating == 1;
    p.radioactive = settings.radioactive == 1;
    p.decayFactor = settings.decayFactor;
    p.maxConcentration = settings.maxConcentration;
    return p;
}

// Combines the rows handed in with this module's own subbasin table. Contexts made by
// GlacierContextOf carry the runoff from this call on.
void schneemodellklasse::SetQg(const SubbasinRunoffView& runoff)
{
    if (!IsActive()) return;
    runoff_ = SubbasinRunoffView(runoff.Rows(), 0, subbasins.count, subbasins.table.data());
    // Release writes the storage section only if this call has taken place.
    storageWriteFlag = true;
}

// Reads the glacier's linear storages for a warm start. A missing file or section leads to a cold
// start with a warning, while a section that does not fit the model's subbasins ends the run, as
// its values would go to the wrong places.
void schneemodellklasse::ReadSnowStorage(const char* storageFile, int readFlag)
{
    if (!IsActive() || !storageFile || readFlag == 2 || readFlag == 4) return;
    // The name is kept even if nothing is read below, because WriteSnowStorage needs it at the end
    // of a cold start too. With flags 2 and 4 the function has returned before, so no name is set
    // here.
    storageFileName = storageFile;
    const int n = subbasins.count;
    // Subbasins count from 1, so index n must exist: five subbasins need at least six elements.
    // Shorter vectors mean there is nothing to read into.
    const auto sized = [n](const std::vector<double>& a) { return static_cast<int>(a.size()) > n; };
    if (readFlag == 0 || !sized(glacier_.Qice_slr) || !sized(glacier_.Qfirn_slr) ||
        !sized(glacier_.Qsnow_slr))
        return;

    std::string path = storageFileName;
    PrependDirectory(Setup().inputDirectory, path);
    const auto coldStart = [&](const std::string& first)
    {
        LogMessage(*log, first, path);
        LogMessage(*log, "WARNING: glacier model will be run with cold start initialization values");
    };
    FilePtr file(textscan::OpenNamed(path, "rt"));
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
    // An unreadable count becomes -1, which cannot equal the number of subbasins, so it ends in
    // the same mismatch error as a wrong one.
    if (!storagefile::ReadInt(file.get(), count)) count = -1;
    textscan::SkipRestOfLine(file.get());
    if (count != n)
        StorageMismatchError("number of subbasins", n, count, storagefile::WhereInFile(file.get(), path));
    for (int i = 1; i <= n; ++i)
    {
        // Three lines per subbasin in the order ice, firn, snow, exactly as WriteSnowStorage
        // writes them. The lines are told apart by position alone, so both functions must change
        // together.
        for (std::vector<double>* a : {&glacier_.Qice_slr, &glacier_.Qfirn_slr, &glacier_.Qsnow_slr})
        {
            int position = 0;
            if (!storagefile::ReadInt(file.get(), position)) position = -1;
            if (position != i)
                StorageMismatchError("subbasin code", i, position,
                                     storagefile::WhereInFile(file.get(), path));
            double value = 0.0;
            // The number ends where the text in brackets begins: from "3", a tab and "0.25(TG code
            // and ...)" the position is 3 and the value 0.25. SkipRestOfLine then drops the text.
            if (std::fscanf(file.get(), "%lf", &value) != 1)
                StorageMismatchError("subbasin code", i, position,
                                     storagefile::WhereInFile(file.get(), path));
            // The value is checked under a name such as Qice_slr[3] before it is stored.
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
    // No name was accepted by ReadSnowStorage, so there is no file to write to.
    if (storageFileName.empty()) return;
    std::string path = storageFileName;
    // Written to the output directory, whereas ReadSnowStorage looks in the input directory; the
    // file of one run has to be in place there before the next can start from it.
    PrependDirectory(Setup().outputDirectory, path);
    const int n = subbasins.count;
    // Vectors that are too short, as without glacier storages, give 0.0, so the section has its
    // full number of lines in any case.
    const auto value = [](const std::vector<double>& a, int i)
    { return static_cast<std::size_t>(i) < a.size() ? a[static_cast<std::size_t>(i)] : 0.0; };
    const auto body = [&](std::FILE* f)
    {
        std::fprintf(f, "%d (number of subasins)\n", n);
        // 17 significant digits: the glacier's linear storages continue exactly on a warm start
        for (int i = 1; i <= n; ++i)
        {
            std::fprintf(f, "%d\t%.17g(TG code and Qice_slr value)\n", i, value(glacier_.Qice_slr, i));
            std::fprintf(f, "%d\t%.17g(TG code and Qfirn_slr value)\n", i, value(glacier_.Qfirn_slr, i));
            std::fprintf(f, "%d\t%.17g(TG code and Qsnow_slr value)\n", i, value(glacier_.Qsnow_slr, i));
        }
        std::fprintf(f, "\n");
    };
    // Tells a file that could not be opened from one that failed during writing, which decides the
    // message below.
    bool opened = false;
    if (storagefile::WriteSection(Setup().stateSet, path, append, "[snow_model]", body, &opened)) return;
    storagefile::ReportUnsaved(Setup().stateSet, *log, path, "[snow_model]", errno,
                               opened ? "ERROR: snow model cannot write storage content file "
                                      : "ERROR: snow model cannot open storage content file ",
                               path);
}

void schneemodellklasse::StorageMismatchError(const std::string& label, double controlValue, double fileValue,
                                              const std::string& where)
{
    // The numbers arrive as doubles so that counts and real values share one message. A file value
    // of -1 in the reads above means that no number could be read.
    ThrowFatal(*log, 71, "(snow model) error in storage file content reading ", label,
               ":\nvalue in actual control is:   ", controlValue,
               "\nbut value in storage file is: ", fileValue, where, "\nTorvi throws...");
}

// Reads the next value of a storage file and ends the run if it does not match the one of the
// current control file.
void schneemodellklasse::CheckStorageValue(std::FILE* file, double controlValue, const std::string& label)
{
    double value = 0.0;
    if (!storagefile::ReadMatching(file, controlValue, value))
        StorageMismatchError(label, controlValue, value);
}

void schneemodellklasse::FreeTracers()
{
    if (IsActive()) teilmodellklasse::FreeTracers();
}

// The storage section is written first, while the glacier vectors and the set-up are still intact.
// The statistics are finished next, then the grids leave the store and are freed. The base class
// comes last, because the steps before it still use the store and the log.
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
    // Cleared for inactive modules too; the radiation grid was only lent to this module and is not
    // freed here.
    radiationCorrection = nullptr;
    runoff_ = SubbasinRunoffView();
    teilmodellklasse::Release();
}
