/*
 * Computes for each cell and step how much of the water input the vegetation holds back,
 * evaporates or lets through. The constructor reads the control section, creates the result grids
 * and binds those of other models; RunStep then sends rows to RowStep, which chooses OneLayerCell
 * or LayersCell. Entry 0 of the grid vectors stands for the whole cell and entries 1 to layerCount
 * for the layers. Evaporation is charged to the shared potential transpiration grids, so whatever
 * reads them later finds a reduced demand. Tracers are followed only in the one-layer path.
 */
#include "surface/interzep.h"

#include <algorithm>

#include "kernel/cellloop.h"
#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "kernel/statecheck.h"
#include "surface/interphys.h"
#include "tables/landuse.h"
#include "tables/multilay.h"

namespace
{
constexpr int kStoreEntries = 1000;
constexpr int kStatisticsPrecision = 5;
// Kept just under 1 so that a fraction such as 0.999995 is treated as complete cover when the
// grids are set.
constexpr double kFullyGlaciated = 0.99999;

// A land-use layer cell holds a table index after the code replacement, or
// exactly the model's nodata value where the layer has no land use. The
// ordered comparison also takes a value that is not a number as none, so that
// it never becomes an index into the land-use table.
bool HoldsLanduse(double index, double nodata) { return index > nodata; }
}  // namespace

// ---------------------------------------------------------------------------
// construction

interzeptionsmodellklasse::interzeptionsmodellklasse(int* errorOutput, const CommonSetup& setup,
                                                     const std::string& section)
    : teilmodellklasse(setup, section, errorOutput, 1, true)
{
    // The steps build on each other: layerCount sizes the grid vectors, ReadSection supplies the
    // names, write codes and readGrids for RegisterGrids, and method decides which water input
    // FindInputGrids binds. An inactive model returns before all this and keeps its vectors empty.
    ConstructGuarded(errorOutput,
                     [&]
                     {
                         if (!IsActive()) return;
                         layerCount = 1;
                         // The count comes from entry 1 only when entry 0 has a code of at least
                         // 1; otherwise one layer is used. The lower limit keeps a count of 0 from
                         // leaving the model without a layer.
                         if (Setup().multilayerTable && Setup().multilayerTable[0].code >= 1)
                             layerCount = std::max(1, Setup().multilayerTable[1].layerCount);
                         ReadSection("[" + section + "]");
                         CloseControlFileChecked();
                         RegisterGrids();
                         FindInputGrids();
                     });
}

interzeptionsmodellklasse::~interzeptionsmodellklasse() { FreeGridMemory(); }

// Each call consumes the next value of the control section, so the order of the calls is the
// layout of that section. Swapping, adding or dropping one shifts all values that follow.
void interzeptionsmodellklasse::ReadSection(const std::string& bracketed)
{
    // Room for the 1200 characters that %1200s may store plus the closing zero; the two numbers
    // must change together.
    std::vector<char> word(1201, '\0');
    const auto readNameAndCode = [&](std::string& name, int& code, const std::string& description)
    {
        // Clears the previous name, so a read that stores no text cannot pass on the last one.
        std::fill(word.begin(), word.end(), '\0');
        ReadControlPair(controlFile, "%1200s%d", word.data(), &code, description + bracketed, restBuffer);
        name = word.data();
    };
    // [interception_model]: 1, 11 evaporation within the potential transpiration,
    // 2, 12 within the potential interception evaporation; above 10 before snow
    method = ReadInt(" method for " + bracketed);
    // throughfall: grid name, write code, statistics file and code
    throughfallName = ReadWord("name outflow grid for " + bracketed);
    throughfallCode = ReadInt("write code outflow grid for " + bracketed);
    readNameAndCode(throughfallStat, throughfallStatCode, "name outflow statistics file for ");
    // evaporation from the storage
    evaporationName = ReadWord("name potential interception evaporation grid for " + bracketed);
    evaporationCode = ReadInt("write code potential interception evaporation grid for " + bracketed);
    readNameAndCode(evaporationStat, evaporationStatCode, "name potential interception statistics file for ");
    // storage
    storageName = ReadWord("name interception storage grid for " + bracketed);
    storageCode = ReadInt("write code interception storage grid for " + bracketed);
    readNameAndCode(storageStat, storageStatCode, "name interception storage statistics file for ");
    // storage per unit of leaf area index where the land use has no IntercepCap, mm
    // (0 .. kLargestHmax: a negative capacity would evaporate water the leaves never held)
    hmax = ReadDouble("parameter interception storage maximum water layer thickness for " + bracketed, 0.0,
                      kLargestHmax);
    // 1: the storage grids start from their files
    readGrids = ReadInt("readgrid parameter for " + bracketed);
    // a warm start also reads the tracer stores of the intercepted water
    tracerReadFlag = readGrids == 1 ? 1 : 0;
}

void interzeptionsmodellklasse::RegisterGrids()
{
    const int n = layerCount;
    storage.assign(n + 1, nullptr);
    evaporation.assign(n + 1, nullptr);
    throughfall.assign(n + 1, nullptr);
    storageIndex.assign(n + 1, 0);
    evaporationIndex.assign(n + 1, 0);
    throughfallIndex.assign(n + 1, 0);
    evaporationStatistics.clear();
    storageStatistics.clear();
    throughfallStatistics.clear();
    evaporationStatistics.resize(n + 1);
    storageStatistics.resize(n + 1);
    throughfallStatistics.resize(n + 1);

    // 0 in the catchment, nodata elsewhere
    const auto startGrid = [&]()
    {
        double** grid = matrix(1, Setup().nrows, 1, Setup().ncols, 0);
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = 0; c <= Setup().ncols; ++c)
                grid[r][c] = (zoneGrid && !IsMissing(zoneGrid[r][c], Setup().nodata)) ? 0.0 : Setup().nodata;
        return grid;
    };
    const auto enter =
        [&](double** grid, const std::string& label, const std::string& fileName, int writeCode)
    {
        // Index 0 means that the store has no free entry, which is why Release treats only indices
        // above 0 as registered.
        const int index = FindFreeGridEntry();
        if (index == 0) ThrowFatal(*log, 12, "no free grid left", kStoreEntries);
        RegisterGrid(index, fileName, grid, nullptr, 1, label, writeCode, Setup().firstRow, Setup().lastRow);
        return index;
    };
    for (int k = 0; k <= n; ++k)
    {
        const std::string storageFile = surface::LayerFileName(storageName, k);
        // Only the storage carries over from an earlier run and may be read from its file;
        // evaporation and throughfall are results of a step and start afresh.
        if (readGrids == 1)
        {
            ReadGrid(storageFile, &storage[k], 0, true, true, Setup().nodata, false, false);
            // a warm start's storage: nodata or a finite amount (mm)
            double** read = storage[k];
            CheckStateGrid(*log, storageFile, surface::LayerLabel("interception_storage", k), read, nullptr,
                           0, 0, Setup().nrows, Setup().ncols,
                           [&](int r, int c, StateRange& range)
                           {
                               range = StateRange{-kStorageValueLimit, kStorageValueLimit};
                               return read[r] && !IsMissing(read[r][c], Setup().nodata);
                           });
        }
        else
            storage[k] = startGrid();
        storageIndex[k] =
            enter(storage[k], surface::LayerLabel("interception_storage", k), storageFile, storageCode);
        evaporation[k] = startGrid();
        evaporationIndex[k] = enter(evaporation[k], surface::LayerLabel("interception_evaporation", k),
                                    surface::LayerFileName(evaporationName, k), evaporationCode);
        throughfall[k] = startGrid();
        throughfallIndex[k] = enter(throughfall[k], surface::LayerLabel("throughfall", k),
                                    surface::LayerFileName(throughfallName, k), throughfallCode);

        const std::string tag = std::to_string(k) + "_";
        evaporationStatistics[k].Open(*this, surface::LayerFileName(evaporationStat, k), evaporationStatCode,
                                      kStatisticsPrecision, "interception_evaporation_in_mm_layer_" + tag,
                                      moduleName, Setup().statisticsRecords, Setup().statisticsRecordCount);
        storageStatistics[k].Open(*this, surface::LayerFileName(storageStat, k), storageStatCode,
                                  kStatisticsPrecision, "interception_storage_in_mm_layer_" + tag, moduleName,
                                  Setup().statisticsRecords, Setup().statisticsRecordCount);
        throughfallStatistics[k].Open(*this, surface::LayerFileName(throughfallStat, k), throughfallStatCode,
                                      kStatisticsPrecision, "throughfall_in_mm_layer_" + tag, moduleName,
                                      Setup().statisticsRecords, Setup().statisticsRecordCount);
    }
}

void interzeptionsmodellklasse::FindInputGrids()
{
    const int n = layerCount;
    const auto data = [&](int index) { return index > 0 ? Setup().gridStore[index].data : nullptr; };
    landuseLayer.assign(n + 1, nullptr);
    lai.assign(n + 1, nullptr);
    cover.assign(n + 1, nullptr);
    potTranspiration.assign(n + 1, nullptr);
    potInterception.assign(n + 1, nullptr);
    realTranspiration.assign(n + 1, nullptr);
    for (int k = 1; k <= n; ++k)
    {
        landuseLayer[k] = data(RequireGrid(surface::LayerLabel(label::kLanduse, k)));
        lai[k] = data(RequireGrid(surface::LayerLabel(label::kLeafAreaIndex, k)));
        cover[k] = data(RequireGrid(surface::LayerLabel(label::kVegetationCover, k)));
    }
    for (int k = 0; k <= n; ++k)
    {
        potTranspiration[k] = data(RequireGrid(surface::LayerLabel(label::kPotTranspiration, k)));
        potInterception[k] = data(RequireGrid(surface::LayerLabel(label::kPotInterceptionEvap, k)));
        realTranspiration[k] = data(RequireGrid(surface::LayerLabel(label::kRealTranspiration, k)));
    }
    // Methods 1 and 2 run after snow and offer the snow cover's outflow ahead of precipitation;
    // for the other methods precipitation is the only label offered.
    if (method == 1 || method == 2)
        waterInput = BindWaterInput(*this, {label::kSnowcoverOutflow, label::kPrecipitation}).data;
    else
        waterInput = BindWaterInput(*this, {label::kPrecipitation}).data;
    // Only the presence of this grid is demanded; the returned index is not used.
    RequireGrid(label::kElevation);
    // Glaciers are optional. The glacierized fraction is looked up first, then the ice and firn
    // grid; with neither the pointer is null and RowStep works with a fraction of 0.
    int glacierIndex = FindGrid(label::kGlacierizedCells);
    if (glacierIndex == 0) glacierIndex = FindGrid(label::kIceFirn);
    glacier = data(glacierIndex);
}

void interzeptionsmodellklasse::InitTracers(int* error, int count, const TracerSettings* table,
                                            StatisticsRecord* records, int recordCount)
{
    if (error) *error = 0;
    if (!IsActive()) return;
    // The base class goes first, because the loop below relies on tracerCount and on the tracer
    // objects being there. An error from it ends the set-up.
    teilmodellklasse::InitTracers(error, count, table, records, recordCount);
    if (error && *error != 0) return;
    try
    {
        // The solutes come with the water input: after snow (methods 1 and 2)
        // the snow pack's outflow, else the precipitation (with irrigation
        // water when irrigated). Before snow, its outflow is the last step's.
        const bool afterSnow = method == 1 || method == 2;
        for (int i = 1; i <= tracerCount; ++i)
        {
            tracers[static_cast<std::size_t>(i)]->inputConcentration =
                Setup()
                    .gridStore[afterSnow ? RequireOneOf3Grids(
                                               label::TracerFluxLabelOf(i, label::kTracerFromSnow),
                                               label::TracerFluxLabelOf(i, label::kTracerFromIrrigation),
                                               label::TracerFluxLabelOf(i, label::kTracerFromInput))
                                         : RequireOneOf3Grids(
                                               label::TracerFluxLabelOf(i, label::kTracerFromIrrigation),
                                               label::TracerFluxLabelOf(i, label::kTracerFromInput),
                                               label::kNoEntry)]
                    .data;
        }
    }
    catch (const ModelError& e)
    {
        if (error) *error = e.code;
    }
    catch (...)
    {
        if (error) *error = kNonIntegerExceptionCode;
    }
}

// ---------------------------------------------------------------------------
// step

double interzeptionsmodellklasse::Capacity(int k, int r, int c) const
{
    // Callers check HoldsLanduse first, since converting a value that is not a number to int is
    // undefined.
    const int index = static_cast<int>(landuseLayer[k][r][c]);
    double cap = -1.0;
    // Entry 0 carries the highest usable index in its code field. Outside the table cap stays -1
    // and StorageCapacity falls back to lai times hmax: with lai 4 and hmax 0.5 the layer holds 2
    // mm.
    if (Setup().landuseTable && index >= 1 && index <= Setup().landuseTable[0].GetLanduseCode())
        cap = Setup().landuseTable[index].GetIntercepCap();
    return intercept::StorageCapacity(cap, lai[k][r][c], hmax);
}

// Handles a cell with a single layer, tracers included. The tracers come first, because TraceLayer
// needs the storage from before the step and s refers directly to the grid value that the water
// balance overwrites.
void interzeptionsmodellklasse::OneLayerCell(int r, int c, double g, int zone)
{
    const double input = waterInput[r][c];
    double& s = storage[1][r][c];
    const bool present = HoldsLanduse(landuseLayer[1][r][c], Setup().nodata);
    // Without land use capacity and cover are 0, so TraceLayer sends both the input and the stored
    // water to the ground, matching the water balance in the branch below.
    const double capacity = present ? Capacity(1, r, c) : 0.0;
    const double v = present ? cover[1][r][c] : 0.0;
    for (int i = 1; i <= tracerCount; ++i)
    {
        TracerStore& t = *tracers[static_cast<std::size_t>(i)];
        const TracerSettings& settings = tracerTable[static_cast<std::size_t>(i)];
        intercept::TracerParameters p;
        p.evaporating = settings.evaporating == 1;
        p.decayFactor = settings.radioactive == 1 ? settings.decayFactor : 1.0;
        p.maxConcentration = settings.maxConcentration;
        const double cIn = t.inputConcentration ? t.inputConcentration[r][c] : 0.0;
        const intercept::TracerStep traced =
            intercept::TraceLayer(p, t.storage[r][c], cIn, input, v, capacity, s);
        t.storage[r][c] = traced.stored;
        t.flux[r][c] = traced.outflow;
    }
    intercept::LayerStep step;
    if (present)
    {
        step = intercept::InterceptLayer(input, cover[1][r][c], Capacity(1, r, c), s,
                                         potTranspiration[1][r][c], potInterception[1][r][c], method);
    }
    else
    {
        // no land use: no storage and no evaporation, the water reaches the ground
        step.throughfall = input + s;
        // step starts with zeros, which empties storage and evaporation as wanted, but the
        // potential transpiration has to be copied or the write-back below would erase it.
        step.transpiration = potTranspiration[1][r][c];
    }
    s = step.storage;
    evaporation[1][r][c] = step.evaporation;
    throughfall[1][r][c] = step.throughfall;
    // The shared grids are changed in place. Under method 1 a demand of 3 with 1 evaporated leaves
    // 2 here, and layer 0 loses the same 1.
    potTranspiration[1][r][c] = step.transpiration;
    potTranspiration[0][r][c] -= step.transpirationUsed;
    // layer 0 holds the same as the single layer
    evaporation[0][r][c] = step.evaporation;
    storage[0][r][c] = step.storage;
    throughfall[0][r][c] = step.throughfall;
    evaporationStatistics[1].Add(r, c, zone, step.evaporation, 1.0 - g);
    storageStatistics[1].Add(r, c, zone, step.storage, 1.0 - g);
    throughfallStatistics[1].Add(r, c, zone, step.throughfall, 1.0 - g);
    // Called after the storage grid is updated, because the weights for evaporating tracers use
    // the water left at the end of the step.
    TracerStatistics(r, c, zone, g);
}

void interzeptionsmodellklasse::TracerStatistics(int r, int c, int zone, double g)
{
    for (int i = 1; i <= tracerCount; ++i)
    {
        TracerStore& t = *tracers[static_cast<std::size_t>(i)];
        if (!t.statistics || zone < 1) continue;
        const bool evaporating = tracerTable[static_cast<std::size_t>(i)].evaporating == 1;
        // The values go into sums kept apart by row, which RunStep merges after the loop, so
        // different rows do not add to the same total.
        ZoneRowSums& sums = *tracerRowSums[static_cast<std::size_t>(i)];
        // A concentration is weighted by the stored water, a mass is not. With 2 mm stored and g
        // 0.25 the weight is 1.5 for a concentration and 0.75 for a mass.
        t.statistics->AddZoneValueToRow(sums, r, c, zone, t.storage[r][c],
                                        (evaporating ? storage[1][r][c] : 1.0) * (1.0 - g));
        if (g > 0.0) t.statistics->AddZoneValueToRow(sums, r, c, zone, 0.0, g);
    }
}

// Passes the water down the layers: layer 1 gets the cell's input and each further layer the
// throughfall of the one before. Evaporation and storage are summed for entry 0, but f0 is
// overwritten in each round, because only the last layer's throughfall reaches the ground.
void interzeptionsmodellklasse::LayersCell(int r, int c, double g, int zone)
{
    double e0 = 0.0, s0 = 0.0, f0 = 0.0;
    double input = waterInput[r][c];
    for (int k = 1; k <= layerCount; ++k)
    {
        double& s = storage[k][r][c];
        if (!HoldsLanduse(landuseLayer[k][r][c], Setup().nodata))
        {
            // a layer without land use holds nothing and passes its water on
            f0 = input + s;
            throughfall[k][r][c] = f0;
            // Emptied only after f0 has taken the old amount; the other way round, water held so
            // far would vanish from the balance.
            s = 0.0;
            evaporation[k][r][c] = 0.0;
        }
        else
        {
            const intercept::LayerStep step =
                intercept::InterceptLayer(input, cover[k][r][c], Capacity(k, r, c), s,
                                          potTranspiration[k][r][c], potInterception[k][r][c], method);
            s = step.storage;
            evaporation[k][r][c] = step.evaporation;
            throughfall[k][r][c] = step.throughfall;
            potTranspiration[k][r][c] = step.transpiration;
            // Each layer with land use charges the same total, so after the loop entry 0 has lost
            // the sum of their shares.
            potTranspiration[0][r][c] -= step.transpirationUsed;
            e0 += step.evaporation;
            s0 += step.storage;
            f0 = step.throughfall;
        }
        input = throughfall[k][r][c];
        evaporationStatistics[k].Add(r, c, zone, evaporation[k][r][c], 1.0 - g);
        storageStatistics[k].Add(r, c, zone, s, 1.0 - g);
        throughfallStatistics[k].Add(r, c, zone, throughfall[k][r][c], 1.0 - g);
    }
    evaporation[0][r][c] = e0;
    storage[0][r][c] = s0;
    throughfall[0][r][c] = f0;
}

// Splits a cell into an ice-free part, where the vegetation is computed, and a glacier part with
// fixed values. The statistics receive both parts weighted by area, while the grids keep the
// ice-free values unless the cell is fully glaciated.
void interzeptionsmodellklasse::RowStep(const CellDomain& domain, int r, ColumnSpan span)
{
    const int n = layerCount;
    for (int c = span.first; c <= span.last; ++c)
    {
        if (!domain.IsComputed(r, c))
        {
            // Storage is not touched in this branch and keeps the value it had.
            for (int k = 0; k <= n; ++k) evaporation[k][r][c] = throughfall[k][r][c] = Setup().nodata;
            continue;
        }
        const int zone = surface::ZoneNumberOf(*this, zoneGrid[r][c]);
        // The clamp turns a negative nodata value into 0, so such a cell counts as free of ice and
        // the weights g and 1 - g stay within 0 to 1.
        const double g = glacier ? std::clamp(glacier[r][c], 0.0, 1.0) : 0.0;
        if (g < 1.0)
        {
            if (n <= 1)
                OneLayerCell(r, c, g, zone);
            else
                LayersCell(r, c, g, zone);
            evaporationStatistics[0].Add(r, c, zone, evaporation[0][r][c], 1.0 - g);
            storageStatistics[0].Add(r, c, zone, storage[0][r][c], 1.0 - g);
            throughfallStatistics[0].Add(r, c, zone, throughfall[0][r][c], 1.0 - g);
        }
        if (g > 0.0)
        {
            // A glacier has nothing to intercept. Before the snow model the water
            // input falls through onto the glacier as it is; after it, the glacier's
            // water leaves as glacier runoff and nothing reaches the ground here.
            const double onGlacier = method > 10 ? waterInput[r][c] : 0.0;
            // The ice-free block above may have run for a fraction such as 0.999995. Its grid
            // values are replaced here, while its small share in the statistics stays.
            if (g >= kFullyGlaciated)
            {
                for (int k = 0; k <= n; ++k) evaporation[k][r][c] = storage[k][r][c] = 0.0;
                throughfall[0][r][c] = onGlacier;
            }
            for (int k = 0; k <= n; ++k)
            {
                evaporationStatistics[k].Add(r, c, zone, 0.0, g);
                storageStatistics[k].Add(r, c, zone, 0.0, g);
                // Water on the glacier counts only in entry 0, the one for the ground. With g 0.25
                // and a water input of 8 before snow it enters as 8 with weight 0.25.
                throughfallStatistics[k].Add(r, c, zone, k == 0 ? onGlacier : 0.0, g);
            }
        }
    }
}

void interzeptionsmodellklasse::RunStep(const StepDate& date)
{
    if (!IsActive()) return;
    teilmodellklasse::RunStep(date);
    const int n = layerCount;
    for (int k = 0; k <= n; ++k)
    {
        evaporationStatistics[k].Reset();
        storageStatistics[k].Reset();
        throughfallStatistics[k].Reset();
    }
    // Built on first use, since tracerCount is known only after InitTracers, and again whenever
    // the count differs. The null at position 0 lets the sums share the tracers' numbering from 1,
    // so 2 tracers need 3 entries.
    if (tracerRowSums.size() != static_cast<std::size_t>(tracerCount) + 1)
    {
        tracerRowSums.clear();
        tracerRowSums.push_back(nullptr);
        for (int i = 1; i <= tracerCount; ++i)
            tracerRowSums.push_back(std::make_unique<ZoneRowSums>(1, Setup().nrows, Setup().numZones));
    }
    for (int i = 1; i <= tracerCount; ++i)
    {
        tracerRowSums[static_cast<std::size_t>(i)]->Reset();
        if (tracers[static_cast<std::size_t>(i)]->statistics)
            tracers[static_cast<std::size_t>(i)]->statistics->ResetZoneSums();
    }

    CellLoop loop(CellDomainOf(*this));
    const CellDomain& domain = loop.Domain();
    loop.ForEachRow([&](int r, ColumnSpan span) { RowStep(domain, r, span); });
    // Merging has to wait until all rows are done and must come before EndStatStep closes the
    // step.
    for (int i = 1; i <= tracerCount; ++i)
    {
        TracerStore& t = *tracers[static_cast<std::size_t>(i)];
        if (t.statistics) t.statistics->MergeRowSums(*tracerRowSums[static_cast<std::size_t>(i)]);
    }

    for (int k = 0; k <= n; ++k)
    {
        evaporationStatistics[k].End(Date());
        storageStatistics[k].End(Date());
        throughfallStatistics[k].End(Date());
        UpdateStatisticGrids(throughfallIndex[k], true, false);
        UpdateStatisticGrids(evaporationIndex[k], true, false);
        UpdateStatisticGrids(storageIndex[k], true, false);
    }
    for (int i = 1; i <= tracerCount; ++i)
    {
        TracerStore& t = *tracers[static_cast<std::size_t>(i)];
        if (t.statistics) t.statistics->EndStatStep(Date(), 1);
        UpdateStatisticGrids(t.storageIndex, true, false);
    }
}

// ---------------------------------------------------------------------------
// output and release

void interzeptionsmodellklasse::FlushStatistics()
{
    if (!IsActive()) return;
    // Runs over the vector's size rather than layerCount, so it does nothing if the set-up ended
    // before the statistics were created.
    for (std::size_t k = 0; k < evaporationStatistics.size(); ++k)
    {
        evaporationStatistics[k].Flush();
        storageStatistics[k].Flush();
        throughfallStatistics[k].Flush();
    }
    for (std::size_t i = 1; i < tracers.size(); ++i)
        if (tracers[i] && tracers[i]->statistics) tracers[i]->statistics->FlushStatBuffer();
}

void interzeptionsmodellklasse::FreeGridMemory()
{
    // Setting each pointer to null lets the destructor call this again after Release without
    // freeing a grid twice.
    for (auto* list : {&storage, &evaporation, &throughfall})
        for (double**& g : *list)
        {
            if (g) FreeMatrix(g, 1, Setup().nrows, 1, Setup().ncols);
            g = nullptr;
        }
}

void interzeptionsmodellklasse::Release()
{
    if (IsOn())
    {
        // Statistics are finished while the grids still exist, and the store entries are given
        // back before the memory is freed, so that no entry is left pointing to a freed grid.
        for (std::size_t k = 0; k < evaporationStatistics.size(); ++k)
        {
            throughfallStatistics[k].Finish();
            evaporationStatistics[k].Finish();
            storageStatistics[k].Finish();
        }
        for (std::size_t k = 0; k < storage.size(); ++k)
            for (int index : {storageIndex[k], evaporationIndex[k], throughfallIndex[k]})
                if (index > 0) ReleaseGrid(index);
        FreeGridMemory();
        // Zeroed so that a second Release finds no entry to give back.
        storageIndex.assign(storageIndex.size(), 0);
        evaporationIndex.assign(evaporationIndex.size(), 0);
        throughfallIndex.assign(throughfallIndex.size(), 0);
    }
    // Kept apart from the block above so that the base class is released once, also for a model
    // that was not on. The flag is set before the call, so a repeated entry does not reach it
    // again.
    if (!released_)
    {
        released_ = true;
        teilmodellklasse::Release();
    }
}
