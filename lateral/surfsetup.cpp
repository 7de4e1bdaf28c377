// Surface routing set-up: the section "[SurfaceRoutingModel]", the
// sub-time-step limits, the grids the module registers and looks up, the
// Manning coefficient and plan curvature, the tracers and the flow-time
// zones of the subbasins.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "kernel/cellloop.h"
#include "kernel/errors.h"
#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "kernel/statecheck.h"
#include "kernel/statistic.h"
#include "kernel/textreaders.h"
#include "lateral/surfdirs.h"
#include "lateral/surfflux.h"
#include "lateral/surfrout.h"
#include "lateral/surfstep.h"
#include "tables/landuse.h"
#include "tables/multilay.h"

namespace surfflow
{
// Divides T by the whole number of times limit fits into it, so the result divides T without
// remainder. It is at or above limit as long as limit is not longer than T: T = 3600 and limit =
// 1000 give n = 3 and 1200, limit = 7 gives n = 514 and about 7.004. A limit longer than T gives n
// = 0, and T itself comes back instead of a division by zero. limit has to be above 0, which
// ReadSection checks before it calls.
double IntegerFractionOf(double T, double limit)
{
    const double n = std::trunc(T / limit);
    return n > 0.0 ? T / n : T;
}
}  // namespace surfflow

namespace
{
constexpr int kStoreFullCode = 12;
// Levels 1 to 8 belong to the eight directions. Under methods 1 to 5 level 0 holds the main
// direction (velocity), the flux in that direction (fluxes) or the stability count (weights), and
// level 9 of the velocity stack holds the water level.
constexpr int kStackLevels = 10;  // levels 0 .. 9 used
}  // namespace

// Runs the set-up in an order the steps depend on: land-use and soil grids are bound first, then
// the section is read, then the module's own grids are made from the names and codes read, then
// the statistics are opened. An inactive module and a SpinUp run leave early, before
// SetInitialised is reached.
surfaceroutingclass::surfaceroutingclass(int* errorOut, const CommonSetup& setup, const std::string& section,
                                         int subStepCount)
    : teilmodellklasse(setup, section, errorOut, subStepCount, true)
{
    ConstructGuarded(errorOut,
                     [&]
                     {
                         if (!IsActive()) return;
                         LogMessage(*log, "file surfrout, compiled at ", __DATE__, ", ", __TIME__);
                         if (Setup().spinUpMode != 0)
                         {
                             // surface routing does not run in a SpinUp run
                             flowControl = 0;
                             CloseControlFileChecked();
                             return;
                         }
                         // FindGrid gives an index above 0 for a grid in the store, so either of
                         // the two glacier grids is enough to stop the set-up.
                         if (FindGrid(label::kGlacierizedCells) > 0 || FindGrid(label::kGlacierCodes) > 0)
                             ThrowFatal(*log, 2,
                                        "error: Surface routing module cannot be used when glacier "
                                        "model is active. Remove grids for glacier codes and glaciated cell "
                                        "fractions from the grid list");
                         // At least one layer is assumed, so that a land-use and a vegetation grid
                         // are bound even without a multilayer table or with a layer count of 0.
                         st_.landuseLayers =
                             Setup().multilayerTable ? std::max(Setup().multilayerTable[1].layerCount, 1) : 1;
                         // Layers count from 1 and slot 0 stays null. TopLandUse is therefore
                         // handed data() + 1, the address of layer 1.
                         st_.landuse.assign(static_cast<std::size_t>(st_.landuseLayers) + 1, nullptr);
                         st_.vegetationCover.assign(st_.landuse.size(), nullptr);
                         for (int i = 1; i <= st_.landuseLayers; ++i)
                         {
                             st_.landuse[static_cast<std::size_t>(i)] =
                                 BindGrid(*this, label::LayerLabelOf(label::kLanduse, i)).data;
                             st_.vegetationCover[static_cast<std::size_t>(i)] =
                                 BindGrid(*this, label::LayerLabelOf(label::kVegetationCover, i)).data;
                         }
                         st_.soilTypes = BindGrid(*this, label::kSoilTypes).data;
                         st_.surfaceStorage = BindGrid(*this, label::kSurfStorSiltingUp).data;
                         // Has to come before RegisterOwnGrids and OpenStatistics: the stack names
                         // and write codes, the flowpath method, the read flag and the statistics
                         // names they use are filled here.
                         ReadSection();
                         RegisterOwnGrids();
                         OpenStatistics();
                         st_.directflow = BindGrid(*this, label::kDirectflow).data;
                         st_.interflow = BindGrid(*this, label::kInterflow).data;
                         st_.riverDepth = BindGrid(*this, label::kRiverDepth).data;
                         st_.riverWidth = BindGrid(*this, label::kRiverWidth).data;
                         st_.riverLinks = BindGrid(*this, label::kRiverLinks).data;
                         // Without this grid flowTimes stays unset, and FlowTravelTimeZones gives
                         // each subbasin a single zone. The file name is kept for the messages
                         // about the zones.
                         if (const BoundGrid f = BindOptionalGrid(*this, label::kFlowTimes))
                         {
                             st_.flowTimes = f.data;
                             st_.flowTimesFile = Setup().gridStore[f.index].fileName;
                         }
                         if (FindGrid(label::kRelCellArea) > 0)
                         {
                             st_.cellSizeX = BindGrid(*this, label::kCellSizeX).data;
                             st_.cellSizeY = BindGrid(*this, label::kCellSizeY).data;
                         }
                         // One record per zone index 0 .. numZones, so that the index from
                         // SubbasinOf can be used directly. PrepareLevelPasses also takes the
                         // number of sweep zones from the size of storageSumBefore.
                         const std::size_t n = static_cast<std::size_t>(Setup().numZones) + 1;
                         for (auto* sums : {&st_.storageSumBefore, &st_.storageSumAfter, &st_.riverInflowSum})
                         {
                             sums->assign(n, ZoneRecord());
                             // Fields 3 to 5 are copied from the zone table once, here; RunStep
                             // resets just v[0] and v[1] of these records at the start of a call.
                             for (std::size_t s = 0; s < n; ++s)
                                 for (int f = 3; f <= 5; ++f) (*sums)[s].f(f) = Setup().zoneTable[s].f(f);
                         }
                         st_.surfaceLoss.assign(n, 0.0);
                         // Last step on purpose: a fatal error in the steps above leaves the
                         // module without this mark.
                         SetInitialised(1);
                     });
}

// Takes the values one after another from the control file, so the order of the reads is the
// format of the section: a read moved or added shifts the values behind it. The limits are checked
// and fitted to the time step after the numeric limits have been read, and the optional statistics
// entry comes last.
void surfaceroutingclass::ReadSection()
{
    const std::string name = "[" + moduleName + "]";
    // One character more than the 1200 the format "%1200s" may store, for the terminating zero.
    std::vector<char> word(1201, '\0');
    const auto readNameAndCode = [&](SurfaceStatistics& stat, const std::string& description)
    {
        // The buffer serves four reads; clearing it keeps an earlier name from showing up if a
        // read stores nothing.
        std::fill(word.begin(), word.end(), '\0');
        ReadControlPair(controlFile, "%1200s%d", word.data(), &stat.code, description + name, restBuffer);
        stat.fileName = word.data();
    };
    // method for flowpath-calculation, 1 .. 6 (see surfrout.h)
    st_.flowpathMethod = ReadInt("method for flowpath-calculation " + name);
    // Stops here because the method chooses the scheme later on: 6 selects the level passes in
    // RunStep, the other numbers the velocity pass.
    if (st_.flowpathMethod < 1 || st_.flowpathMethod > 6)
        ThrowFatal(*log, 10, "\n-----------------error------------\ninvalid method (", st_.flowpathMethod,
                   ") read for ", moduleName, "\n");
    // statistics files and codes of QD, QI, QB and Qg of surface routing
    readNameAndCode(st_.stat[0], "name of the statistics for direct runoff from surface routing (QDSR) ");
    readNameAndCode(st_.stat[1], "name of the statistics for interflow from surface routing (QISR) ");
    readNameAndCode(st_.stat[2], "name of the statistics for baseflow from surface routing (QBSR) ");
    readNameAndCode(st_.stat[3], "name of the statistics for total runoff from surface routing (QGSR) ");
    // velocity and fluxes stacks (m/s, m3/s per direction): file and write code
    st_.velocityStackName = ReadWord("name of the surface-routing-velocity-stack, " + name);
    st_.velocityStackCode = ReadInt("Writegrid for surface-routing-velocity-stack, " + name);
    st_.fluxesStackName = ReadWord("name of the surface-routing-fluxes-stack, " + name);
    st_.fluxesStackCode = ReadInt("Writegrid for surface-routing-fluxes-stack, " + name);
    // iteration limits: wake length A_NL (m), velocity (m/s)
    st_.maxErrorANL = ReadDouble("maximum iteration error for A_NL [m] in " + name);
    st_.maxIterANL = ReadInt("maximum iteration steps for A_NL in " + name);
    st_.maxErrorVelocity = ReadDouble("maximum iteration error [m/s] for velocity in " + name);
    // Without a velocity iteration methods 1 to 5 move no water at all (the
    // head scheme of method 6 makes one sweep regardless).
    st_.maxIterVelocity =
        ReadInt("maximum iteration steps for velocity in " + name, st_.flowpathMethod == 6 ? INT_MIN : 1);
    // shortest and longest sub-time step, s
    const double minRead = ReadDouble("minimum sub time step [s] in " + name);
    const double maxRead = ReadDouble("maximum sub time step [s] in " + name);
    // flow depth from which the crops' roughness counts, m
    st_.minFlowDepthCrops =
        ReadDouble("minimum flow depth to take into account the roughness of the crops [m] in " + name);
    // concentration factor of the flow scheme, 1/1
    st_.concentrationFactor = ReadDouble("Concentration factor [1/1] in " + name);

    // Written as a negation so that a value that is not a number is refused along with 0 and
    // negative ones.
    if (!(minRead > 0.0))
        ThrowFatal(*log, 10, "the minimum sub time step [s] in ", name, " must be above 0 (read: ", minRead,
                   ")");
    if (!(maxRead > 0.0))
        ThrowFatal(*log, 10, "the maximum sub time step [s] in ", name, " must be above 0 (read: ", maxRead,
                   ")");
    // With min <= max as read, the fitted limits keep that order too, since the shorter limit fits
    // into T at least as often. PlanSubTimeStep relies on it when it clamps a step between the
    // two.
    if (minRead > maxRead)
        ThrowFatal(*log, 10, "the minimum sub time step [s] in ", name, " (", minRead,
                   ") is above the maximum sub time step (", maxRead, ")");
    // Length of one sub-step of the module in seconds: a time interval of 60 minutes with 4
    // sub-steps gives 60 / 4 * 60 = 900 s. RunStep computes T by the same expression, and the two
    // have to agree, or the limits fitted here no longer divide its T. A sub-step count of 0 is
    // taken as 1.
    const double T = timeInterval / std::max(subSteps, 1) * 60.0;
    // A limit above T becomes T: with T = 900 s a maximum of 2000 s turns into 900 s, one sub-time
    // step for the whole sub-step. A maximum of 400 s gives n = 2 and 450 s.
    st_.maxSubTimeStep = surfflow::IntegerFractionOf(T, maxRead);
    if (st_.maxSubTimeStep != maxRead)
        LogMessage(*log, "INFO: longest allowed subtimestep changed from ", maxRead, " to ",
                   st_.maxSubTimeStep, ". Must be integer fraction of time step in seconds.");
    st_.minSubTimeStep = surfflow::IntegerFractionOf(T, minRead);
    if (st_.minSubTimeStep != minRead)
        LogMessage(*log, "WARNING: shortest allowed subtimestep changed from ", minRead, " to ",
                   st_.minSubTimeStep, ". Must be integer fraction of time step in seconds.");
    // Tested with the fitted minimum, because that is what RunStep uses. The bound keeps the step
    // counts and checkpoints of PlanSubTimeStep and NextCheckpoint within int, and the negated
    // form also refuses a quotient that is not a number.
    if (!(T / st_.minSubTimeStep <= surfflow::kMostSubTimeSteps))
        ThrowFatal(*log, 10, "the minimum sub time step [s] in ", name, " (", minRead, ") makes ",
                   T / st_.minSubTimeStep, " sub time steps in a sub-step of ", T, " s, more than ",
                   surfflow::kMostSubTimeSteps, ": it must be at least ", T / surfflow::kMostSubTimeSteps,
                   " s");

    // read control parameter for storage grids
    st_.readFlag = ReadInt("read control parameter for storage grids for " + name);
    // optional: surface-storage statistics, name and code (off when absent)
    // (a code written is a whole number: "0x7D1" stops the set-up naming it)
    std::string statName;
    int code = 0;
    // The code is looked for only when a name was found, and the entry is stored only when both
    // were read. Otherwise stat[4] keeps its initial values, with which OpenStatistics still opens
    // the table.
    if (textscan::ReadWord(controlFile, statName, 1200) &&
        ReadIntValueWord(controlFile, code, "code of the surface-storage statistics for " + name))
    {
        st_.stat[4].fileName = statName;
        st_.stat[4].code = code;
    }
    CloseControlFileChecked();
}

// True for a cell that has a zone and, when the grid is split among processes, belongs to this
// one. The index is used unchecked, so row and column have to lie within the grid.
bool surfaceroutingclass::IsValidCell(int r, int c) const
{
    if (IsMissing(zoneGrid[r][c], Setup().nodata)) return false;
    return !Setup().mpiRegions || Setup().mpiRegions[r][c] == processNumber;
}

int surfaceroutingclass::SubbasinOf(int r, int c) const
{
    // The zone code is stored as a floating-point number and rounded to the nearest whole one, so
    // 3.9999 finds the entry of code 4, where a plain cast would take 3. The table is indexed
    // unchecked: call this for cells that passed IsValidCell.
    return Setup().zoneIndexByCode[static_cast<int>(std::lround(zoneGrid[r][c]))];
}

// Takes a free entry of the grid store, allocates a plain grid and, for a stack, kStackLevels
// levels per cell as well, and enters both under the label. The memory belongs to this object
// through ownedGrids_ and ownedStacks_; the SurfaceGrid returned merely points into it. The values
// are not set here, so callers fill the grid next.
SurfaceGrid surfaceroutingclass::RegisterNew(const std::string& label, bool stack,
                                             const std::string& fileName, int code)
{
    const int index = FindFreeGridEntry();
    // Index 0 means the store is full. The test comes before the allocation, so nothing is left
    // half registered.
    if (index == 0)
        ThrowFatal(*log, kStoreFullCode, "no free grid anymore, allowed number of grids is ", kGridStoreSize,
                   "!");
    SurfaceGrid g;
    // The vector holds pointers to the matrices, so its growth with later grids does not move the
    // data that g.data refers to.
    ownedGrids_.push_back(std::make_unique<OwnedMatrix>(*this, Setup().nrows, Setup().ncols));
    g.data = ownedGrids_.back()->get();
    if (stack)
    {
        ownedStacks_.push_back(
            std::make_unique<OwnedStack>(*this, Setup().nrows, Setup().ncols, kStackLevels));
        g.levels = ownedStacks_.back()->get();
    }
    RegisterGrid(index, fileName, g.data, g.levels, stack ? kStackLevels : 1, label, code, 1, Setup().nrows);
    registered_.push_back(index);
    // A grid made here has a positive index, one found in the store a negative one (see the lookup
    // in RegisterOwnGrids), so the sign tells the two apart as `owned` does.
    g.index = index;
    g.owned = true;
    return g;
}

// Makes the velocity and flux stacks, the weights, the heads, the roughness and the resistance
// grid in any case. Plan curvature, inflow, outflow and critical shear stress are made only if the
// store has no grid of that label.
void surfaceroutingclass::RegisterOwnGrids()
{
    // fills the active rows: `valid` in valid cells, `outside` elsewhere (all
    // stack levels; `levelsFrom` .. 9 of a stack take `valid` everywhere)
    const auto fill = [&](SurfaceGrid& g, double valid, double outside, int levelsTo = kStackLevels - 1)
    {
        for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
            for (int c = 1; c <= Setup().ncols; ++c)
            {
                const bool in = IsValidCell(r, c);
                g.data[r][c] = in ? valid : outside;
                if (!g.levels) continue;
                // With levelsTo = 7 a cell outside gets `outside` in levels 0 to 7 and `valid` in
                // 8 and 9. With the default of 9 no level is exempt.
                for (int k = 0; k < kStackLevels; ++k)
                    g.levels[r][c][k] = in || k > levelsTo ? valid : outside;
            }
    };
    st_.velocity =
        RegisterNew(label::kSurfaceRoutingVelocity, true, st_.velocityStackName, st_.velocityStackCode);
    fill(st_.velocity, 0.0, Setup().nodata);
    // Has to follow the fill, which would otherwise overwrite the velocities read back with 0.
    ReadStoredVelocities();
    st_.fluxes = RegisterNew(label::kSurfaceRoutingFluxes, true, st_.fluxesStackName, st_.fluxesStackCode);
    fill(st_.fluxes, 0.0, Setup().nodata);
    SyncCellList(this, 0, 0, nullptr);
    st_.weights = RegisterNew(label::kSurfaceRoutingWeights, true, "", 0);
    fill(st_.weights, 0.0, Setup().nodata, 7);  // levels 8 and 9 start at 0 everywhere
    st_.head = RegisterNew(label::kSurfaceRoutingHead, false, "", 0);
    fill(st_.head, 0.0, Setup().nodata);
    st_.headOld = RegisterNew(label::kSurfaceRoutingHeadOld, false, "", 0);
    fill(st_.headOld, 0.0, Setup().nodata);
    st_.roughnessX = RegisterNew(label::kSurfaceRoutingRoughnessX, false, "", 0);
    fill(st_.roughnessX, 10.0, 0.0);
    st_.roughnessY = RegisterNew(label::kSurfaceRoutingRoughnessY, false, "", 0);
    fill(st_.roughnessY, 10.0, 0.0);
    // Computed once at set-up and handed to the level scheme through HeadView. The velocity pass
    // of the other methods looks up the land use of a cell itself.
    st_.manning = RegisterNew(label::kSurfaceRoutingManningCoeff, false, "", 0);
    for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            if (!IsValidCell(r, c))
            {
                st_.manning.data[r][c] = 0.0;
                continue;
            }
            // Strickler coefficient SR_K_ST of the top-most land use of the cell
            const int lu = surfflow::TopLandUse(st_.landuse.data() + 1, st_.landuseLayers, r, c);
            // A negative result means that no layer has a land use at this cell. It has to stop
            // here, before the number is used as an index into the land-use table.
            if (lu < 0)
                ThrowFatal(*log, 10, "no land use in any land-use layer of the valid cell row ", r,
                           ", column ", c, " (", moduleName, "): its flow resistance cannot be computed");
            st_.manning.data[r][c] = Setup().landuseTable[lu].GetSR_K_ST();
        }
    for (SurfaceGrid* g : {&st_.head, &st_.headOld, &st_.roughnessX, &st_.roughnessY, &st_.manning})
        SyncGridBeforeOutput(this, g->index, g->data);

    // given grids are used as they are and stay with their maker
    const auto found = [&](const char* gridLabel, SurfaceGrid& g)
    {
        const int i = FindGrid(gridLabel);
        if (i <= 0) return false;
        g.data = Setup().gridStore[i].data;
        // The negated store index marks a grid of another maker; its data pointer is borrowed and
        // not put among the owned grids.
        g.index = -i;
        g.owned = false;
        return true;
    };
    if (!found(label::kPlancurvature, st_.plancurvature))
    {
        st_.plancurvature = RegisterNew(label::kPlancurvature, false, "", 0);
        surfflow::ComputePlancurvature(elevationGrid, st_.plancurvature.data, Setup().nrows, Setup().ncols,
                                       Setup().firstRow, Setup().lastRow, Setup().cellsize,
                                       Setup().mpiRegions, processNumber, Setup().nodata);
        SyncGridBeforeOutput(this, st_.plancurvature.index, st_.plancurvature.data);
    }
    if (!found(label::kSurfaceRoutingQIn, st_.qIn))
    {
        st_.qIn = RegisterNew(label::kSurfaceRoutingQIn, false, "", 0);
        fill(st_.qIn, 0.0, Setup().nodata);
    }
    if (!found(label::kSurfaceRoutingQOut, st_.qOut))
    {
        st_.qOut = RegisterNew(label::kSurfaceRoutingQOut, false, "", 0);
        fill(st_.qOut, 0.0, Setup().nodata);
    }
    if (!found(label::kCriticalShearStress, st_.criticalShearStress))
    {
        st_.criticalShearStress = RegisterNew(label::kCriticalShearStress, false, "", 0);
        // Default threshold for the valid cells when no grid is given; VelocityPass hands the
        // value to the flux computation cell by cell.
        fill(st_.criticalShearStress, 0.9, Setup().nodata);
    }
}

void surfaceroutingclass::ReadStoredVelocities()
{
    // The velocity iteration of methods 1 to 4 starts from the velocities of
    // the last computation (levels 1 to 8), which a run writes with the
    // velocity stack: a warm start that reads its storage grids takes them
    // back, so that it flows on as the uninterrupted run does.
    if (st_.flowpathMethod < 1 || st_.flowpathMethod > 4) return;
    // Only the values 1 and 3 of the read control parameter ask for stored grids here. With others
    // the iteration starts from the 0 m/s of the fill.
    if (st_.readFlag != 1 && st_.readFlag != 3) return;
    double*** read = nullptr;
    const long levels = ReadStack(st_.velocityStackName, &read, false);
    const long rows = Setup().nrows;
    const auto release = [this, rows](double*** s) { Free3DMatrix(s, 1, rows); };
    // Owns the stack from here on, so that the memory is released on the fatal exits below as well
    // as at the normal end. The deleter needs the row range 1 .. nrows of the allocation.
    const std::unique_ptr<double**, decltype(release)> stored(read, release);
    // Checked before a level is touched, since the loops below index levels up to 8.
    if (levels != kStackLevels)
        ThrowFatal(*log, 13, "wrong number of levels in stack ", st_.velocityStackName, " (there are ",
                   levels, " level, it must be ", kStackLevels, ")");
    // a velocity of the computed cells: a finite speed of 0 m/s or more
    // toward each of the eight neighbours; a run of the face scheme (method
    // 6) writes signed velocities through the four faces in the levels of
    // the main directions (1, 3, 5, 7) and 0 in the others
    for (int k = 1; k <= 8; ++k)
        CheckStateGrid(*log, st_.velocityStackName, label::kSurfaceRoutingVelocity, nullptr, read, k, k,
                       Setup().nrows, Setup().ncols,
                       [&](int r, int c, StateRange& range)
                       {
                           const double most = std::numeric_limits<double>::max();
                           // Odd levels accept negative values because a face velocity carries its
                           // direction in its sign; even levels start at 0. The largest finite
                           // number as the bound keeps infinities out.
                           range = StateRange{k % 2 == 1 ? -most : 0.0, most};
                           return r >= Setup().firstRow && r <= Setup().lastRow && IsValidCell(r, c);
                       });
    // the iteration starts from speeds: a signed face velocity by its magnitude
    long signedFaces = 0;
    for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
            if (IsValidCell(r, c))
                for (int k = 1; k <= 8; ++k)
                {
                    const double v = read[r][c][k];
                    if (v < 0.0) ++signedFaces;
                    // A stored -0.3 m/s starts the iteration as 0.3 m/s. Just levels 1 to 8 are
                    // taken over; level 0 and level 9 keep the 0 of the fill until the velocity
                    // pass sets them.
                    st_.velocity.levels[r][c][k] = std::fabs(v);
                }
    if (signedFaces > 0)
        LogMessage(*log, "INFO: the velocity stack ", st_.velocityStackName, " holds ", signedFaces,
                   " signed face velocities below 0 m/s (written by flowpath method 6): flowpath method ",
                   st_.flowpathMethod, " starts its velocity iteration from their magnitudes");
}

void surfaceroutingclass::OpenStatistics()
{
    // Titles and decimals go by the index of st_.stat: 0 direct runoff, 1 interflow, 2 baseflow, 3
    // total runoff, 4 surface storage. A change of order has to be made in ReadSection and
    // EndOfCall too.
    static const char* const kTitles[5] = {"Direct_Discharge_Surface_Routing", "Interflow_Surface_Routing",
                                           "Baseflow_Surface_Routing", "Total_Runoff_Surface_Routing",
                                           "Surface_Storage_in_SurfaceRouting_Module"};
    static const int kDecimals[5] = {5, 5, 5, 6, 6};
    for (int i = 0; i < 5; ++i)
    {
        SurfaceStatistics& s = st_.stat[i];
        s.table.Open(*this, s.fileName, s.code, kDecimals[i], kTitles[i], moduleName,
                     Setup().statisticsRecords, Setup().statisticsRecordCount);
    }
}

// ---------------------------------------------------------------------------
// tracers and flow-time zones

void surfaceroutingclass::InitTracers(int* error, int count, const TracerSettings* table,
                                      StatisticsRecord* records, int recordCount)
{
    if (error) *error = 0;
    if (!IsActive()) return;
    try
    {
        // Comes first because the zone tables and concentration lists below are sized by
        // tracerCount and use the tracers' entries.
        teilmodellklasse::InitTracers(error, count, table, records, recordCount);
        // Turns an error code of the base class into an exception, so that it leaves through the
        // same handler as the errors raised below.
        if (error && *error != 0) throw ModelError{*error};
        FlowTravelTimeZones();
        // Tracers count from 1, hence one slot more than there are tracers.
        const std::size_t n = static_cast<std::size_t>(tracerCount) + 1;
        st_.concQD.assign(n, nullptr);
        st_.concQI.assign(n, nullptr);
        st_.siltingUpStorage.assign(n, nullptr);
        // The index -1 stays with storage grids found in the store; those registered here get
        // their own index below.
        st_.siltingUpStorageIndex.assign(n, -1);
        if (tracerCount > 0)
        {
            for (int t = 1; t <= tracerCount; ++t)
                tracers[static_cast<std::size_t>(t)]->inputConcentration = nullptr;
            if (FindFreeGridEntry() == 0)
                ThrowFatal(*log, kStoreFullCode, "no free grid anymore, allowed number of grids is ",
                           kGridStoreSize, "!");
            // A single storage grid that has to be made here clears the flag. PreparePass then
            // applies the decay factor of radioactive tracers itself, which it leaves out when all
            // the grids were found.
            bool allFound = true;
            for (int t = 1; t <= tracerCount; ++t)
            {
                const std::size_t u = static_cast<std::size_t>(t);
                st_.concQD[u] =
                    BindGrid(*this, label::TracerRunoffLabelOf(label::kTracerDirectRunoffPrefix, t)).data;
                st_.concQI[u] =
                    BindGrid(*this, label::TracerRunoffLabelOf(label::kTracerInterflowPrefix, t)).data;
                const std::string storageLabel = label::TracerStorageLabelOf(t, label::kTracerFromSiltingUp);
                if (const int f = FindGrid(storageLabel); f > 0)
                {
                    st_.siltingUpStorage[u] = Setup().gridStore[f].data;
                    continue;
                }
                allFound = false;
                SurfaceGrid g =
                    RegisterNew(storageLabel, false, tracers[u]->storageFileName, tracerTable[u].gridCode);
                // A new storage grid starts without tracer in the valid cells and carries nodata
                // elsewhere.
                for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
                    for (int c = 1; c <= Setup().ncols; ++c)
                        g.data[r][c] = IsValidCell(r, c) ? 0.0 : Setup().nodata;
                SyncGridBeforeOutput(this, g.index, g.data);
                st_.siltingUpStorage[u] = g.data;
                st_.siltingUpStorageIndex[u] = g.index;
            }
            st_.siltingUpStoragesFound = allFound;
        }
        // Allocated even without tracers, since the call stands outside the test of tracerCount.
        for (RunoffArray* a : {&st_.Qg, &st_.QDin, &st_.QDd, &st_.QIin, &st_.QIi})
            a->Allocate(tracerCount, Setup().numZones);
    }
    catch (const ModelError& e)
    {
        // The caller gets the code in *error and the exception as well.
        if (error) *error = e.code;
        throw;
    }
}

// Finds the number of flow-time zones of every subbasin, sizes the zone records for direct runoff
// and interflow, weights the zones by cell area and cumulates them toward the outlet. Four full
// cells in zones 1, 1, 2 and 3 give maxzeit = 3 and the weights 2, 1 and 1. It needs tracerCount,
// so InitTracers calls it after the base class has run.
void surfaceroutingclass::FlowTravelTimeZones()
{
    LogMessage(*log, "looking for longest flow travel time");
    const int N = Setup().numZones;
    st_.maxzeit.assign(static_cast<std::size_t>(N) + 1, 0.0);
    const auto zoneOfCell = [&](int r, int c) { return static_cast<int>(st_.flowTimes[r][c]); };
    const auto forValidCells = [&](auto&& fn)
    {
        for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
        {
            const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
            for (int c = span.first; c <= span.last; ++c)
                if (IsValidCell(r, c)) fn(r, c);
        }
    };
    // Without travel times the whole subbasin is one zone, whose share is set to 1 further down.
    if (!st_.flowTimes)
        for (int s = 1; s <= N; ++s) st_.maxzeit[static_cast<std::size_t>(s)] = 1;
    else
    {
        // the soil model turned the travel times into zones; cells it did not
        // see follow the same rule
        BuildFlowTimeZones(
            *log, moduleName, st_.flowTimesFile, st_.flowTimes, Setup().lastRow, Setup().ncols,
            [&](int r, int c)
            {
                // The builder is given the last active row but not the first, so rows before it
                // are turned away here. This comes before RowColumns is asked for the row.
                if (r < Setup().firstRow) return false;
                const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
                return c >= span.first && c <= span.last && IsValidCell(r, c);
            },
            0.0, Setup().nodata);
        // Must follow BuildFlowTimeZones: only then do the cells hold zone numbers, whose maximum
        // is the number of zones. A subbasin without valid cells on this process keeps 0.
        forValidCells(
            [&](int r, int c)
            {
                double& m = st_.maxzeit[static_cast<std::size_t>(SubbasinOf(r, c))];
                m = std::max(m, st_.flowTimes[r][c]);
            });
    }
    for (FlowZoneTable* table : {&st_.zoneFZT_QD, &st_.zoneFZT_QI})
    {
        table->assign(static_cast<std::size_t>(tracerCount) + 1, {});
        for (auto& perTracer : *table)
        {
            perTracer.assign(static_cast<std::size_t>(N) + 1, {});
            for (int s = 1; s <= N; ++s)
            {
                // Holds a negative maximum at 0 before the cast to an unsigned size, which would
                // otherwise ask for a huge table.
                const double m = std::max(st_.maxzeit[static_cast<std::size_t>(s)], 0.0);
                // Zones count from 1, so m zones need m + 1 records; a subbasin with m = 0 has
                // just the unused record 0.
                perTracer[static_cast<std::size_t>(s)].assign(static_cast<std::size_t>(m) + 1,
                                                              FlowZoneRecord());
            }
        }
    }

    const std::string logName = "modell_" + std::to_string(processNumber) + ".log";
    if (!st_.flowTimes)
    {
        for (FlowZoneTable* table : {&st_.zoneFZT_QD, &st_.zoneFZT_QI})
            for (auto& perTracer : *table)
                for (int s = 1; s <= N; ++s) perTracer[static_cast<std::size_t>(s)][1].rel = 1.0;
        if (processNumber == 0)
        {
            FilePtr f(std::fopen(logName.c_str(), "a"));
            if (!f)
                LogMessage(*log, "WARNING: log-file ", logName, " could not be opened");
            else
                std::fputs("flow time distribution will not be calculated (no flow time grid provided)\n",
                           f.get());
        }
    }
    else
    {
        std::string dots;
        for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
        {
            const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!IsValidCell(r, c)) continue;
                const int k = zoneOfCell(r, c);
                const std::size_t s = static_cast<std::size_t>(SubbasinOf(r, c));
                // Leaves out cells without a zone and zone numbers beyond the table, which would
                // write outside the records.
                if (k < 1 || static_cast<std::size_t>(k) >= st_.zoneFZT_QD[0][s].size()) continue;
                // A cell counts by its relative area, so a half-sized one adds 0.5 to its zone.
                // Without that grid, or with nodata in it, the cell counts as a full one.
                const double w =
                    relCellArea && !IsMissing(relCellArea[r][c], Setup().nodata) ? relCellArea[r][c] : 1.0;
                for (FlowZoneTable* table : {&st_.zoneFZT_QD, &st_.zoneFZT_QI})
                {
                    // The weights go into tracer slot 0 alone; the shares for the other slots are
                    // left to SetZoneShares, which is given tracerCount.
                    FlowZoneRecord& rec = (*table)[0][s][static_cast<std::size_t>(k)];
                    rec.n += w;
                    rec.relCellSum += w;
                }
            }
            dots += '.';
        }
        LogMessage(*log, dots);
        // Stays empty on processes other than 0 and when the log file cannot be opened, so the
        // distribution below is then written with a null file.
        FilePtr f;
        if (processNumber == 0)
        {
            f.reset(std::fopen(logName.c_str(), "a"));
            if (!f)
                LogMessage(*log, "WARNING:warning: error opening log-file ", logName);
            else
                std::fputs("Flow time distribution:\n", f.get());
        }
        WriteFlowTimeDistribution(
            *log, f.get(), N,
            [&](int s)
            {
                const std::size_t u = static_cast<std::size_t>(s);
                const int m = static_cast<int>(st_.maxzeit[u]);
                return FlowTimeSubbasin{static_cast<int>(Setup().zoneTable[s].f(3)), m,
                                        ZoneWeightSum(st_.zoneFZT_QD[0][u], m)};
            },
            [&](int s, double weight)
            {
                const std::size_t u = static_cast<std::size_t>(s);
                const int m = static_cast<int>(st_.maxzeit[u]);
                SetZoneShares(st_.zoneFZT_QD, st_.zoneFZT_QI, tracerCount, s, m, weight);
                // n served as the area sum for the distribution; once the shares are set it goes
                // back to 0.
                for (int k = 1; k <= m; ++k) st_.zoneFZT_QD[0][u][static_cast<std::size_t>(k)].n = 0.0;
            },
            [&](int s, int k)
            { return st_.zoneFZT_QD[0][static_cast<std::size_t>(s)][static_cast<std::size_t>(k)].rel; },
            {"all cells in " + st_.flowTimesFile + ", subbasin ",
             "in flow-travel-time grid: the first time zone of subbasin "});
    }
    // Runs after both branches, as it works on the shares they have set, and on slot 0 alone. The
    // loop covers subbasins without zones too, with m = 0.
    for (int s = 1; s <= N; ++s)
    {
        const std::size_t u = static_cast<std::size_t>(s);
        const int m = static_cast<int>(st_.maxzeit[u]);
        CumulateTowardOutlet(st_.zoneFZT_QD[0][u], m);
        CumulateTowardOutlet(st_.zoneFZT_QI[0][u], m);
    }
}
