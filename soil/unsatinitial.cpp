// Initial state of the unsaturated zone: the layer count, the grids and
// stacks the soil model registers, and the soil state read from the storage
// grids of an earlier run or computed from a hydrostatic equilibrium above an
// initial groundwater table.
#include "soil/unsatinitial.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/errors.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "kernel/statecheck.h"
#include "soil/unsatcfg.h"
#include "soil/unsatcontext.h"
#include "soil/unsatinputs.h"
#include "soil/unsatregistry.h"
#include "soil/unsatstate.h"
#include "tables/irrigtab.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

// Brings the soil columns to their starting state and registers the grids that hold it. Run fixes
// the order: the layer count comes first because stacks are sized by it and checked against it,
// then the state is either read from storage or computed from a groundwater table, and last come
// the grids both ways share. The last part finds water contents and geometry by label, so it does
// not need to know which way was taken. Several arguments are kept as references and must outlive
// the object; a null irrigation table means no irrigation. Input that does not fit the soil table
// or the layer count ends the set-up with a fatal error.
SoilStateSetUp::SoilStateSetUp(const SoilModelContext& module, SoilGridRegistry& registry,
                               const SoilCells& cells, SoilInputGrids& inputs,
                               const UnsatModelSettings& settings, const HeatTransferSettings& heat,
                               const irrigation_entry* irrigationTable, bool aquiferConductive)
    : module_(module),
      setup_(module.Setup()),
      registry_(registry),
      cells_(cells),
      inputs_(inputs),
      settings_(settings),
      heat_(heat),
      irrigationTable_(irrigationTable),
      aquiferConductive_(aquiferConductive)
{
}

// The result carries the layer count and whether the temperature profile is still to be built. The
// latter is set in CreateInitialStateGrids, since stored temperatures need no profile.
SoilStateSetUp::Result SoilStateSetUp::Run()
{
    ComputeSoilLayerCount();
    // Tested before a state grid is read or made, so a full store is reported at once.
    if (module_.FindFreeGridEntry() == 0)
        ThrowFatal(module_.Log(), 12, "no more free grids in memeory, (max. ", 1000, ")!");

    // Flags 1 and 3 read the whole state. Flag 2 goes the other way: the state is computed, but
    // from a groundwater distance read from file, and with ponding the stored pond as well.
    const bool fromStorage = settings_.readFlag == 1 || settings_.readFlag == 3;
    if (fromStorage)
        ReadStoredStateGrids();
    else
        CreateInitialStateGrids();

    // Must follow either branch, since it looks up the water content and geometry stacks they
    // registered.
    SetUpCommonGrids();
    Result result;
    result.soilLayers = soilLayers_;
    result.temperatureProfilePending = profilePending_;
    return result;
}

double*** SoilStateSetUp::ReadCheckedStack(const std::string& fileName)
{
    long levels = 0;
    double*** stack = registry_.ReadStack(fileName, levels);
    // The layer loops index every stack up to soilLayers_, so a file with other levels cannot be
    // used. A stack of 20 levels stops a run with 30 layers.
    if (levels != soilLayers_)
        ThrowFatal(module_.Log(), 13, "wrong number of levels in stack ", fileName, " (there are ", levels,
                   " level, it must be ", soilLayers_, ")");
    return stack;
}

// ---------------------------------------------------------------------------
// layer count and the cells' soil types

void SoilStateSetUp::ComputeSoilLayerCount()
{
    // Entry 0 carries the number of soil types in its code. The null test comes first because the
    // second test reads that entry.
    if (!setup_.soilTable || setup_.soilTable[0].code < 1)
        ThrowFatal(module_.Log(), 13, "the soil model ", module_.ModuleName(),
                   " needs a soil table with at least one soil type");
    soilLayers_ = LargestLayerCount(setup_.soilTable);
    // Writes the count back into the header entry of the shared soil table, where other users of
    // the table can read it.
    setup_.soilTable[0].layer_count = soilLayers_;
    // Every layer loop runs over all layers: a soil type with fewer layers
    // would be read beyond its own.
    for (int i = 1; i <= setup_.soilTable[0].code; ++i)
        if (setup_.soilTable[i].layer_count != soilLayers_)
            ThrowFatal(module_.Log(), 13, "soil type ", setup_.soilTable[i].code, " (",
                       setup_.soilTable[i].name, ") has ", setup_.soilTable[i].layer_count,
                       " layers, but the soil model ", module_.ModuleName(), " needs ", soilLayers_,
                       " layers in every soil type");
    for (int r = 1; r <= setup_.nrows; ++r)
        for (int c = 1; c <= setup_.ncols; ++c)
        {
            // every cell whose layers are set up, the geometry's too
            if (!cells_.IsActive(r, c)) continue;
            const double v = cells_.SoilTypes()[r][c];
            // Written as a negated range so that a value that is not a number fails too. With four
            // types, 0, 5 and 2.5 are all refused; a fraction would otherwise be cut to a wrong
            // type when used as an index.
            if (!(v >= 1 && v <= setup_.soilTable[0].code) || v != std::floor(v))
                ThrowFatal(module_.Log(), 13, "cell row/column ", r, "/", c, " of ", module_.ModuleName(),
                           " has no soil type of the soil table (soil_types value ", v, ")");
        }
}

// ---------------------------------------------------------------------------
// initial state

void SoilStateSetUp::CreateLowerBoundaryTemperature(double*** geo)
{
    // A grid already registered under this label is kept. Otherwise the temperature is derived
    // from the surface level geo[r][c][0], so FillGeometry must have run before.
    if (registry_.IndexOf(label::kLowerBoundaryTemperature) > 0) return;
    double** t = registry_.NewGrid();
    for (int r = 1; r <= setup_.nrows; ++r)
        for (int c = 1; c <= setup_.ncols; ++c)
            t[r][c] = cells_.IsActive(r, c) ? LowerBoundaryTemperature(heat_, geo[r][c][0]) : setup_.nodata;
    registry_.Register(label::kLowerBoundaryTemperature, t, nullptr, 1, label::kLowerBoundaryTemperature, 0);
    char suffix[16];
    // Process 3 gives "_003", which keeps the files of parallel processes apart.
    std::snprintf(suffix, sizeof suffix, "_%03d", module_.ProcessNumber());
    module_.WriteGrid(std::string(label::kLowerBoundaryTemperature) + suffix, t, setup_.writeAsciiGrids,
                      setup_.writeDoubleGrids);
}

void SoilStateSetUp::ScanGroundwaterGrids(bool keepDistance, double*** theta, double*** geo,
                                          double** distance, double** level, double** thetaGw)
{
    for (int r = 1; r <= setup_.nrows; ++r)
        for (int c = RowColumns(setup_.activeColumns, r, setup_.ncols).first,
                 cLast = RowColumns(setup_.activeColumns, r, setup_.ncols).last;
             c <= cLast; ++c)
        {
            if (!cells_.IsActive(r, c))
            {
                // Cells inside the active columns but not computed are marked in all three grids.
                // Cells outside those columns are not touched here.
                distance[r][c] = level[r][c] = thetaGw[r][c] = setup_.nodata;
                continue;
            }
            // The distance goes in as well as out: the scan gets the cell's present value together
            // with keepDistance, and the result then replaces it. The distance grid must therefore
            // be filled beforehand if keepDistance is set.
            const GroundwaterPosition p = ScanGroundwater(cells_.SoilOf(r, c), geo[r][c], theta[r][c],
                                                          soilLayers_, keepDistance, distance[r][c]);
            distance[r][c] = p.distance;
            level[r][c] = p.level;
            thetaGw[r][c] = p.thetaInGw;
        }
}

// Geometry of every cell with a zone: surface and layer bottoms.
void SoilStateSetUp::FillGeometry(double*** geo)
{
    const int nl = soilLayers_;
    for (int r = 1; r <= setup_.nrows; ++r)
        for (int c = 1; c <= setup_.ncols; ++c)
        {
            // The test is on the zone and the process, not on IsActive, so geometry is also set
            // for cells that may not be computed. SoilOf needs a valid soil type for them, which
            // ComputeSoilLayerCount has to have checked.
            if (!IsMissing(module_.ZoneGrid()[r][c], setup_.nodata) && module_.InThisProcess(r, c))
            {
                // Level 0 becomes the surface and levels 1 .. nl the layer bottoms, counted down
                // from the cell's elevation.
                GeodeticLevels(module_.ElevationGrid()[r][c], cells_.SoilOf(r, c), nl, geo[r][c]);
            }
            else
            {
                for (int l = 1; l <= nl; ++l) geo[r][c][l] = setup_.nodata;
            }
        }
}

// The state of the columns read from the storage files and checked.
void SoilStateSetUp::ReadStoredStateGrids()
{
    const int nl = soilLayers_;
    const auto& g = settings_.grids;
    // A grid of maximum ponding storage is what turns ponding on; without it no pond grid is read
    // or registered.
    const bool ponding = inputs_.maxPondingStorage != nullptr;
    double*** theta = ReadCheckedStack(g[kGridTheta].name);
    // A stack is registered together with a plain grid made for it, and the label, not the file
    // name, is what later code looks it up by.
    registry_.Register(g[kGridTheta].name, registry_.NewGrid(), theta, nl, label::kTheta,
                       g[kGridTheta].writeCode);
    double*** geo = ReadCheckedStack(g[kGridGeodetic].name);
    registry_.Register(g[kGridGeodetic].name, registry_.NewGrid(), geo, nl, label::kGeodeticHeads,
                       g[kGridGeodetic].writeCode);
    // Replaces the levels just read by those from the present elevation and soil table. The file
    // still has to exist with the right number of levels, but its values do not count on cells
    // with a zone.
    FillGeometry(geo);
    double*** heads = ReadCheckedStack(g[kGridHydraulic].name);
    registry_.Register(g[kGridHydraulic].name, registry_.NewGrid(), heads, nl, label::kHydraulicHeads,
                       g[kGridHydraulic].writeCode);
    if (heat_.IsEnabled())
    {
        // Comes after FillGeometry because it reads the surface level from geo.
        CreateLowerBoundaryTemperature(geo);
        double*** temper = ReadCheckedStack(heat_.temperatureStack.name);
        registry_.Register(heat_.temperatureStack.name, registry_.NewGrid(), temper, nl,
                           label::kSoilTemperatureStack, heat_.temperatureStack.writeCode);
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
        // Either grid or stack is given, the other is null. The callback hands over the same range
        // for each cell and returns whether the cell is computed, so nodata elsewhere does not
        // stop the run. For stacks, levels 1 .. nl are checked.
        CheckStateGrid(module_.Log(), line.name, label, grid, stack, 1, nl, setup_.nrows, setup_.ncols,
                       [&](int r, int c, StateRange& cell)
                       {
                           cell = range;
                           return cells_.IsActive(r, c);
                       });
    };
    check(g[kGridTheta], label::kTheta, nullptr, theta, kWaterContentRange);
    check(g[kGridHydraulic], label::kHydraulicHeads, nullptr, heads, kHeadRange);
    // The stack's local pointer ended with the block above, so it is fetched from the store by
    // label.
    if (heat_.IsEnabled())
        check(heat_.temperatureStack, label::kSoilTemperatureStack, nullptr,
              setup_.gridStore[registry_.IndexOf(label::kSoilTemperatureStack)].levelData,
              kSoilTemperatureRange);
    check(g[kGridGwDistance], label::kGroundwaterDistance, distance, nullptr, kHeadRange);
    check(g[kGridGwTheta], label::kThetaInGroundwaterLevel, gwTheta, nullptr, kWaterContentRange);
    check(g[kGridBaseflow], label::kBaseflow, baseflow, nullptr, kStorageRange);
    // Null without ponding, in which case there is no pond to check.
    if (pond) check(g[kGridPond], label::kPondingStorage, pond, nullptr, kStorageRange);
    // The groundwater level indexes the layers of every column.
    for (int r = 1; r <= setup_.nrows; ++r)
        for (int c = RowColumns(setup_.activeColumns, r, setup_.ncols).first,
                 cLast = RowColumns(setup_.activeColumns, r, setup_.ncols).last;
             c <= cLast; ++c)
        {
            // With 30 layers, 0 and 30 pass, while 31, -1 and 12.5 stop the run. The level is
            // checked on its own because it must be a whole number, which a plain range cannot
            // express. A value that is not a number fails as well.
            const double v = level[r][c];
            if (cells_.IsActive(r, c) && !(v >= 0 && v <= nl && v == std::floor(v)))
                ThrowFatal(module_.Log(), 13, "groundwater level ", v, " of cell row/column ", r, "/", c,
                           " in ", g[kGridGwLevel].name, " is not a soil layer index between 0 and ", nl);
        }
}

// The state of the columns at the start without storage files: hydrostatic
// water contents above the initial groundwater table (or the table read from
// its distance grid), their heads, empty stores.
void SoilStateSetUp::CreateInitialStateGrids()
{
    const int nl = soilLayers_;
    const auto& g = settings_.grids;
    const bool ponding = inputs_.maxPondingStorage != nullptr;
    const bool flag2 = settings_.readFlag == 2;
    // Only flag 2 starts from distances in a file. Otherwise the grid is new and gets its values
    // from ScanGroundwaterGrids at the end.
    double** distance = flag2 ? registry_.ReadRegistered(g[kGridGwDistance], label::kGroundwaterDistance)
                              : registry_.NewRegistered(g[kGridGwDistance].name, label::kGroundwaterDistance,
                                                        g[kGridGwDistance].writeCode);
    if (ponding)
    {
        // With flag 2 the pond carries on from its file; otherwise it starts empty.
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
    // Must come before the water contents and heads, which are both computed from these levels.
    FillGeometry(geo);

    const int initialLayer = InitialGroundwaterLayer(nl, settings_.iniGwLevel);
    // Layer 0 means that no layer holds the table. With flag 2 the layer comes from each cell's
    // distance instead, so an unusable ini_gw_level does not stop the run.
    if (!flag2 && initialLayer == 0)
        ThrowFatal(module_.Log(), 13, "ini_gw_level (", settings_.iniGwLevel, ") in ", module_.ModuleName(),
                   " places the initial groundwater table outside the soil layers 1 .. ", nl,
                   "; use a value of at least 1");
    double*** theta = registry_.NewStack(nl);
    double*** heads = registry_.NewStack(nl);
    for (int r = 1; r <= setup_.nrows; ++r)
        for (int c = RowColumns(setup_.activeColumns, r, setup_.ncols).first,
                 cLast = RowColumns(setup_.activeColumns, r, setup_.ncols).last;
             c <= cLast; ++c)
        {
            if (!cells_.IsActive(r, c))
            {
                // Only cells inside the active columns are reached, so this marks the uncomputed
                // ones among them.
                for (int l = 1; l <= nl; ++l) theta[r][c][l] = heads[r][c][l] = setup_.nodata;
                continue;
            }
            const soil_entry& soil = cells_.SoilOf(r, c);
            // With flag 2 each cell has its own layer; otherwise all cells share the layer from
            // ini_gw_level, whatever their elevation.
            const int layer =
                flag2 ? GroundwaterLayerFromDistance(geo[r][c], nl, distance[r][c]) : initialLayer;
            // The water contents are set first, because the heads on the next line are derived
            // from them.
            HydrostaticTheta(soil, geo[r][c], nl, layer, theta[r][c]);
            HeadsFromTheta(soil, geo[r][c], theta[r][c], nl, heads[r][c]);
        }
    registry_.Register(g[kGridTheta].name, registry_.NewGrid(), theta, nl, label::kTheta,
                       g[kGridTheta].writeCode);
    registry_.Register(g[kGridHydraulic].name, registry_.NewGrid(), heads, nl, label::kHydraulicHeads,
                       g[kGridHydraulic].writeCode);
    if (heat_.IsEnabled())
    {
        CreateLowerBoundaryTemperature(geo);
        double*** temper = registry_.NewStack(nl);
        // Only uncomputed cells are marked here. The computed ones wait for
        // SoilTemperatures::InitialProfile, which needs the air temperature of the first step.
        for (int r = 1; r <= setup_.nrows; ++r)
            for (int c = RowColumns(setup_.activeColumns, r, setup_.ncols).first,
                     cLast = RowColumns(setup_.activeColumns, r, setup_.ncols).last;
                 c <= cLast; ++c)
                if (!cells_.IsActive(r, c))
                    for (int l = 1; l <= nl; ++l) temper[r][c][l] = setup_.nodata;
        registry_.Register(heat_.temperatureStack.name, registry_.NewGrid(), temper, nl,
                           label::kSoilTemperatureStack, heat_.temperatureStack.writeCode);
        // Passed on in the result of Run, so that the first step knows the stack has no
        // temperatures yet.
        profilePending_ = true;
    }
    cells_.Fill(registry_.NewRegistered(g[kGridBaseflow].name, label::kBaseflow, g[kGridBaseflow].writeCode),
                0.0);
    double** level =
        registry_.NewRegistered(g[kGridGwLevel].name, label::kGroundwaterLevel, g[kGridGwLevel].writeCode);
    double** thetaGw = registry_.NewRegistered(g[kGridGwTheta].name, label::kThetaInGroundwaterLevel,
                                               g[kGridGwTheta].writeCode);
    // Stands last because it reads water contents and geometry and fills the grids registered just
    // above. With flag 2 it is told to keep the distance that was read.
    ScanGroundwaterGrids(flag2, theta, geo, distance, level, thetaGw);
}

void SoilStateSetUp::SetUpCommonGrids()
{
    const int nl = soilLayers_;
    const auto& g = settings_.grids;
    // Looked up by label because the stacks were made in one of two other methods. Both register
    // these labels, so the index is valid here.
    double*** theta = setup_.gridStore[registry_.IndexOf(label::kTheta)].levelData;
    double*** geo = setup_.gridStore[registry_.IndexOf(label::kGeodeticHeads)].levelData;

    double*** qDown = registry_.NewStack(nl);
    registry_.Register(g[kGridQDown].name, registry_.NewGrid(), qDown, nl, label::kQDown,
                       g[kGridQDown].writeCode);
    registry_.Register(label::kQDownExt, registry_.NewGrid(), nullptr, nl, label::kQDownExt, 0);

    double** rootZoneTheta = registry_.ZeroRegistered(g[kGridRootZoneTheta], label::kRootZoneTheta, cells_);
    double** rootZoneSuction = registry_.NewRegistered(label::kRootZoneSuction, label::kRootZoneSuction, 0);
    // Zero is the final start value only without irrigation; SetUpIrrigationGrids overwrites it on
    // the computed cells.
    cells_.Fill(rootZoneSuction, 0.0);

    // Needs both root-zone grids to exist already, since it fills them from the starting water
    // contents.
    if (irrigationTable_) SetUpIrrigationGrids(theta, rootZoneTheta, rootZoneSuction);

    double** external =
        registry_.NewRegistered(label::kExternalGroundwaterTable, label::kExternalGroundwaterTable, 0);
    double** balance = registry_.NewRegistered(label::kExternalTableBalance, label::kExternalTableBalance, 0);
    (void)external;
    (void)balance;  // zero-filled on all cells
    double** tangent = registry_.NewRegistered(label::kTangensBeta, label::kTangensBeta, 0);
    for (int r = 1; r <= setup_.nrows; ++r)
        for (int c = RowColumns(setup_.activeColumns, r, setup_.ncols).first,
                 cLast = RowColumns(setup_.activeColumns, r, setup_.ncols).last;
             c <= cLast; ++c)
            tangent[r][c] =
                cells_.IsActive(r, c) ? 3.141592653 / 180.0 * inputs_.slopeAngle[r][c] : setup_.nodata;
    registry_.ZeroRegistered(g[kGridProfileWater], label::kProfileWater, cells_);
    registry_.ZeroRegistered(g[kGridMacropore], label::kMacroporeInfiltration, cells_);
    // The condition has to agree with the dynamicSubSteps switch given to UnsatGridHandles::Bind:
    // a grid that is called for but not registered stops the set-up.
    if (settings_.method == 3)
        registry_.ZeroRegistered(settings_.substepGrid, label::kNumberOfSubsteps, cells_);
    registry_.ZeroRegistered(g[kGridRootDepthMm], label::kRootDepthMm, cells_);
    registry_.ZeroRegistered(g[kGridRecharge], label::kGroundwaterRecharge, cells_);
    registry_.ZeroRegistered(g[kGridUprise], label::kCapillaryUprise, cells_);
    registry_.ZeroRegistered(g[kGridPercolation], label::kPercolation, cells_);
    registry_.ZeroRegistered(g[kGridDirect], label::kDirectflow, cells_);
    registry_.ZeroRegistered(g[kGridInterflow], label::kInterflow, cells_);
    registry_.ZeroRegistered(g[kGridInfex], label::kInfiltrationExcess, cells_);
    // Registered under its label with write code 0, as there is no line in the settings for it.
    cells_.Fill(registry_.NewRegistered(label::kTotalInfiltration, label::kTotalInfiltration, 0), 0.0);
    registry_.ZeroRegistered(g[kGridSaturation], label::kInfiltrationSaturation, cells_);
    if (heat_.IsEnabled() && aquiferConductive_)
    {
        // Starts at the full depth of the profile, the surface level minus the bottom of the last
        // layer. A surface at 500 m and a bottom at 490 m give 10 m.
        double** frozen =
            registry_.NewRegistered(label::kFrozenSoilInGroundwater, label::kFrozenSoilInGroundwater, 0);
        for (int r = 1; r <= setup_.nrows; ++r)
            for (int c = RowColumns(setup_.activeColumns, r, setup_.ncols).first,
                     cLast = RowColumns(setup_.activeColumns, r, setup_.ncols).last;
                 c <= cLast; ++c)
                frozen[r][c] = cells_.IsActive(r, c) ? geo[r][c][0] - geo[r][c][nl] : setup_.nodata;
    }
    if (heat_.IsEnabled()) registry_.ZeroRegistered(heat_.thawDepthGrid, label::kThawDepthTMod, cells_);
    // Comes after the geometry is known, because each drain depth is turned into a layer by means
    // of geo.
    if (inputs_.drainageDepth) SetUpDrainageLevels(geo);
}

// Irrigation: the water contents that start and stop irrigating, the ratio of
// real to potential evapotranspiration, and the root zone's mean water
// content and suction.
void SoilStateSetUp::SetUpIrrigationGrids(double*** theta, double** rootZoneTheta, double** rootZoneSuction)
{
    const int nl = soilLayers_;
    const auto& g = settings_.grids;
    registry_.ZeroRegistered(g[kGridIrrigation], label::kIrrigationAmounts, cells_);
    cells_.Fill(registry_.NewRegistered(label::kMaxPumping, label::kMaxPumping, 0), 0.0);
    double** low = registry_.NewRegistered(label::kIrrigationThetaLow, label::kIrrigationThetaLow, 0);
    double** high = registry_.NewRegistered(label::kIrrigationThetaHigh, label::kIrrigationThetaHigh, 0);
    // As in the soil table, entry 0 is a header whose code is the number of entries, and real
    // entries count from 1.
    const int entries = irrigationTable_[0].code;
    const int landuses = setup_.landuseTable ? setup_.landuseTable[0].GetLanduseCode() : 0;
    // The second layer's retention curve turns suctions into water contents; a profile of one
    // layer has to use its first.
    const int retentionLayer = nl >= 2 ? 2 : 1;
    for (int r = 1; r <= setup_.nrows; ++r)
        for (int c = RowColumns(setup_.activeColumns, r, setup_.ncols).first,
                 cLast = RowColumns(setup_.activeColumns, r, setup_.ncols).last;
             c <= cLast; ++c)
        {
            const double code = inputs_.irrigationCodes[r][c];
            // A cell without a valid irrigation code gets nodata in both thresholds. The negated
            // range also catches a value that is not a number before it is cast to an index.
            if (!cells_.IsActive(r, c) || !(code >= 1 && code <= entries))
            {
                low[r][c] = high[r][c] = setup_.nodata;
                continue;
            }
            const irrigation_entry& e = irrigationTable_[static_cast<int>(code)];
            const soil_entry& soil = cells_.SoilOf(r, c);
            // A higher suction means a drier soil, so the dry suction gives the lower water
            // content, at which irrigation starts.
            low[r][c] = soil.ThetaFromSuction(retentionLayer, e.psi_dry);
            double suction = e.psi_wet;
            // For method 4 the upper threshold comes from the land use instead of the irrigation
            // table. A land use outside its table gives suction 0, the wet end of the retention
            // curve.
            if (e.method == 4)
            {
                const double lu = inputs_.landuseGrid[1][r][c];
                suction =
                    lu >= 1 && lu <= landuses ? setup_.landuseTable[static_cast<int>(lu)].GetHReduDry() : 0.0;
            }
            high[r][c] = soil.ThetaFromSuction(retentionLayer, suction);
        }
    const int existing = module_.FindGrid(label::kEtrToEtp);
    if (existing > 0)
    {
        // The sign tells the two cases apart: a grid that was already in the store at entry 17 is
        // kept as -17, one made here as its positive index. A reader has to take off the sign
        // before using it as an index.
        inputs_.etr2etpIndex = -existing;
    }
    else
    {
        double** ratio = registry_.NewRegistered(std::string(), label::kEtrToEtp, 0);
        // A ratio of 1 means that real and potential evapotranspiration are equal, so no cell
        // starts out as short of water.
        cells_.Fill(ratio, 1.0);
        inputs_.etr2etpIndex = registry_.IndexOf(label::kEtrToEtp);
    }
    // mean water content of the root zone and its suction
    for (int r = 1; r <= setup_.nrows; ++r)
        for (int c = RowColumns(setup_.activeColumns, r, setup_.ncols).first,
                 cLast = RowColumns(setup_.activeColumns, r, setup_.ncols).last;
             c <= cLast; ++c)
        {
            if (!cells_.IsActive(r, c))
            {
                rootZoneTheta[r][c] = setup_.nodata;
                continue;
            }
            const soil_entry& soil = cells_.SoilOf(r, c);
            // Averages the starting water contents over the root depth of vegetation layer 1,
            // replacing the zero set before.
            rootZoneTheta[r][c] = MeanRootZoneTheta(soil, theta[r][c], nl, inputs_.rootDepth[1][r][c]);
            // Uses the retention curve of layer 1 for the whole root zone, and must follow the
            // line above, whose mean it converts.
            rootZoneSuction[r][c] = soil.SuctionFromTheta(1, rootZoneTheta[r][c]);
        }
}

// Drainage: the layer each cell's drain lies in.
void SoilStateSetUp::SetUpDrainageLevels(double*** geo)
{
    const int nl = soilLayers_;
    const auto& g = settings_.grids;
    registry_.ZeroRegistered(g[kGridDrainage], label::kDrainageFlow, cells_);
    double** drainLevel = registry_.NewRegistered(label::kDrainageLevel, label::kDrainageLevel, 0);
    // Shared by all cells, so a drainage grid that is too deep over a wide area gives one message
    // and not one per cell.
    bool warned = false;
    for (int r = 1; r <= setup_.nrows; ++r)
        for (int c = RowColumns(setup_.activeColumns, r, setup_.ncols).first,
                 cLast = RowColumns(setup_.activeColumns, r, setup_.ncols).last;
             c <= cLast; ++c)
        {
            if (!cells_.IsActive(r, c)) continue;
            // A result above nl means that the drain lies below the last layer. With 30 layers a
            // result of 31 is set to 30 below, because the stored level is used as a layer index.
            int k = DrainageLayer(geo[r][c], nl, inputs_.drainageDepth[r][c]);
            if (k > nl)
            {
                // A drain below the profile drains the bottom layer.
                if (!warned)
                    LogMessage(module_.Log(), "WARNING: drainage depth ", inputs_.drainageDepth[r][c],
                               " of cell row/column ", r, "/", c, " lies below the soil profile in ",
                               module_.ModuleName(), "; the bottom layer is drained (reported once)");
                warned = true;
                k = nl;
            }
            // The layer number is stored as a floating-point grid value, so a reader has to
            // convert it back before indexing with it.
            drainLevel[r][c] = k;
        }
}
