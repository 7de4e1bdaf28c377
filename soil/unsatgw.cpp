// River links, the river records and the external groundwater table of the
// soil model: the set-up of the river exchange with the groundwater model,
// each cell's exchange record of the column step, the move of each cell's
// groundwater table to an external level, and the water that pumping could
// take for irrigation.
#include "soil/unsatgw.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/errors.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "soil/gwexchange.h"
#include "soil/gwtable.h"
#include "soil/unsatcfg.h"
#include "soil/unsatcontext.h"
#include "soil/unsathandles.h"
#include "soil/unsatregistry.h"
#include "soil/unsatstatistics.h"
#include "tables/soiltab.h"

namespace
{
// Links the soil columns with the groundwater and rivers below them. SetUpWithModel fetches the
// groundwater model's grids and creates the river records. For a column step, LinkCells borrows
// the grids, PrepareCell fills one cell's exchange record from them, and StoreCell writes it back
// once the column is done. Between steps, ApplyExternalTable moves the water tables to given
// levels and ComputeMaxPumping derives the water available to pumps; both measure against the
// water content at the field capacity suction defined here.
constexpr double kFieldCapacitySuction = 3.45;  // m

// Water contents at field capacity of a soil's layers (1-based).
void FieldCapacities(const soil_entry& soil, int nl, std::vector<double>& fc)
{
    // Slot 0 stays zero so that layer k sits at index k. Callers pass the same vector for cell
    // after cell, and assign clears what a deeper soil left behind.
    fc.assign(static_cast<std::size_t>(nl) + 1, 0.0);
    for (int k = 1; k <= nl; ++k)
        fc[static_cast<std::size_t>(k)] = soil.ThetaFromSuction(k, kFieldCapacitySuction);
}
}  // namespace

void SoilGroundwaterLink::SetUpWithModel(const SoilModelContext& module, const UnsatModelSettings& settings,
                                         UnsatZoneStatistics& statistics, SoilGridRegistry& registry,
                                         const SoilCells& cells, UnsatGridHandles& grids, int tracerCount)
{
    if (!model_) return;
    const CommonSetup& setup = module.Setup();
    // Turns a label into the grid's data by way of its store index.
    auto require = [&](const std::string& label) { return setup.gridStore[module.RequireGrid(label)].data; };
    if (settings.surfaceWaterInteraction != 0)
    {
        // looked up in this order: the first missing grid is the one reported
        double** depth = require(label::kRiverDepth);
        // Each look-up is its own statement because C++ does not fix the order in which function
        // arguments are evaluated; only the last one may stand inside the call.
        double** width = require(label::kRiverWidth);
        double** links = require(label::kRiverLinks);
        rivers_.BindGrids(depth, width, links, require(label::kKolmation));
    }
    const auto& s = settings.statistics;
    const ZoneTableOwner owner = ZoneTableOwner::Of(module);
    statistics.OpenLine(owner, "GWIN", s[kStatGwIn], "re-infiltration from rivers [mm per Zone]", 7);
    statistics.OpenLine(owner, "GWEX", s[kStatGwEx],
                        "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", 7);
    for (int k : {kGridRiverIn, kGridRiverEx})
    {
        // Tested on each pass and before the grid is allocated, since the first registration can
        // take the last free entry.
        if (module.FindFreeGridEntry() == 0)
            ThrowFatal(module.Log(), 12,
                       "no free grid left. please contact the author to set the number of grids to a "
                       "larger value ",
                       1000);
        double** grid = registry.NewGrid();
        // Runs over all rows of the grid, not just this process's rows, so no cell is left without
        // a value.
        for (int r = 1; r <= setup.nrows; ++r)
            for (int c = 1; c <= setup.ncols; ++c) grid[r][c] = cells.IsActive(r, c) ? 0.0 : setup.nodata;
        const GridFileLine& line = settings.grids[static_cast<std::size_t>(k)];
        registry.Register(line.name, grid, nullptr, 1, kUnsatGridLabels[k], line.writeCode);
    }
    // The handles are bound by label, so this must follow the registration in the loop above.
    grids.riverInfiltration = registry.Bind(label::kRiverInfiltration, true);
    grids.riverExfiltration = registry.Bind(label::kRiverExfiltration, true);
    // One slot more than there are tracers: 3 tracers give 4 slots, with slot 0 null. A negative
    // count is treated as none.
    tracerStores_.assign(static_cast<std::size_t>(std::max(0, tracerCount)) + 1, nullptr);
    for (int t = 1; t <= tracerCount; ++t)
        tracerStores_[static_cast<std::size_t>(t)] =
            require(label::TracerStorageLabelOf(t, label::kTracerOfGroundwaterLayer1));
    aquiferThickness_ = require(label::LayerLabelOf(label::kAquiferThicknessPrefix, 1));
    // Must be done before the column step, as Of rejects a linked cell while the records are
    // missing and river infiltration is on.
    rivers_.CreateRecords(setup.numZones);
    storageCoeff_ = require(label::kGwStorageCoeff1);
}

void SoilGroundwaterLink::ApplyExternalTable(const SoilModelContext& module, const SoilCells& cells,
                                             const UnsatGridHandles& grids, int soilLayers)
{
    if (!externalTableApplied_)
    {
        // the first table: the storage coefficient's look-up is noted for the data flow
        module.FindGrid(label::kGwStorageCoeff1);
        // PrepareCell copies this flag into each cell's record, so the column steps that follow
        // know that a table was applied.
        externalTableApplied_ = true;
    }
    const CommonSetup& setup = module.Setup();
    double** zoneGrid = module.ZoneGrid();
    double** external = grids.externalTable.data;
    double** balance = grids.externalBalance.data;
    double** baseflow = grids.baseflow.data;
    double** distance = grids.groundwaterDistance.data;
    double** level = grids.groundwaterLevel.data;
    double*** theta = grids.theta.levels;
    double*** geo = grids.geodeticHeads.levels;
    std::vector<double> fc;
    for (int r = setup.firstRow; r <= setup.lastRow; ++r)
        for (int c = 1; c <= setup.ncols; ++c)
        {
            // A missing zone is recognised by not lying above nodata, which also catches NaN.
            if (!(zoneGrid[r][c] > setup.nodata))
            {
                balance[r][c] = baseflow[r][c] = distance[r][c] = setup.nodata;
                continue;
            }
            const double e = external[r][c];
            // Only the balance is reset here; baseflow, distance and level keep the values of the
            // last column step.
            if (!(e > setup.nodata) || !cells.IsActive(r, c))
            {
                balance[r][c] = 0.0;
                continue;
            }
            const soil_entry& soil = cells.SoilOf(r, c);
            // Limited by the soil's own layers and by those of the model's state, so neither set
            // of arrays is read past its end.
            const int nl = std::min(soil.layer_count, soilLayers);
            FieldCapacities(soil, nl, fc);
            const double* z = geo[r][c];
            // the groundwater layer indexes the layers: kept within 1 .. NL
            const int g = std::min(nl, std::max(1, static_cast<int>(level[r][c])));
            // The grid holds the table as an offset from z[0], so the height is rebuilt first:
            // z[0] = 100 and a distance of -2.5 give 97.5. The layer is cut to a whole number and
            // clamped: with 5 layers, 7 becomes 5 and 0 becomes 1.
            const ExternalTableResult res =
                MoveTableToExternalLevel(nl, g, z[0] + distance[r][c], e, z, soil.thickness.data(),
                                         theta[r][c], soil.theta_sat.data(), fc.data());
            balance[r][c] = res.balanceMm;
            level[r][c] = res.layer;
            // The level reached replaces the one asked for, so the external grid and the distance
            // below describe the same table.
            external[r][c] = res.level;
            baseflow[r][c] = 0.0;
            // Back to an offset: a level of 96 over z[0] = 100 is stored as -4.
            distance[r][c] = res.level - z[0];
        }
}

void SoilGroundwaterLink::ComputeMaxPumping(const CommonSetup& setup, const SoilCells& cells,
                                            const UnsatGridHandles& grids, int soilLayers) const
{
    double** pumping = grids.maxPumping.data;
    double** level = grids.groundwaterLevel.data;
    if (!pumping || !level) return;
    std::vector<double> fc;
    for (int r = setup.firstRow; r <= setup.lastRow; ++r)
    {
        // Only the row's active span is visited, whereas ApplyExternalTable goes through all
        // columns to put nodata into cells of no zone.
        const ColumnSpan span = RowColumns(setup.activeColumns, r, setup.ncols);
        for (int c = span.first; c <= span.last; ++c)
        {
            if (!cells.IsActive(r, c))
            {
                pumping[r][c] = setup.nodata;
                continue;
            }
            const soil_entry& soil = cells.SoilOf(r, c);
            const int nl = std::min(soil.layer_count, soilLayers);
            FieldCapacities(soil, nl, fc);
            // Depends on the table's layer and the soil's constants, not on the present water
            // contents, so no state is changed.
            pumping[r][c] = MaxPumpingMm(static_cast<int>(level[r][c]), nl, soil.thickness.data(),
                                         soil.theta_sat.data(), fc.data());
        }
    }
}

// The grids are borrowed and set together; Of tests only the depth grid to learn whether they are
// there.
void SoilRiverLink::BindGrids(double** depth, double** width, double** links, double** kolmation)
{
    depth_ = depth;
    width_ = width;
    links_ = links;
    kolmation_ = kolmation;
}

int SoilRiverLink::Of(int row, int col, int surfaceWaterInteraction, int maxZoneCode,
                      const int* zoneIndexByCode, RiverCell& river) const
{
    // Emptied first, so a record reused from the previous cell cannot carry over its link or its
    // pointer.
    river = RiverCell();
    if (!depth_) return 0;
    river.depth = depth_[row][col];
    river.width = width_[row][col];
    river.kolmation = kolmation_[row][col];
    const double code = links_[row][col];
    // Zero and negative codes mean no river.
    river.link = code > 0.0 ? std::lround(code) : 0;
    // Below 2 the link code stays in the cell's record, but without a river record, and this is no
    // error.
    if (river.link <= 0 || surfaceWaterInteraction < 2) return 0;
    const int zone = RiverLinkZone(river.link, maxZoneCode, zoneIndexByCode);
    // Depth, width, kolmation and link are already filled in when this error is returned; only the
    // record pointer stays unset.
    if (zone == 0 || !records_ || zone > records_->ZoneCount()) return kInvalidRiverLinkCode;
    // The zone number is the offset into the table. The pointer is borrowed and ends with
    // Release() or a new CreateRecords().
    river.record = records_->Data() + zone;
    return 0;
}

// Must be called before the first PrepareCell of a loop, and again whenever the grids are bound
// anew, since only pointers are kept. The subbasin parameters must outlive the loop.
void SoilGroundwaterLink::LinkCells(const UnsatGridHandles& grids, const SubbasinParameters& subbasins,
                                    int surfaceWaterInteraction, const CommonSetup& setup)
{
    baseflow_ = grids.baseflow.data;
    thetaGw_ = grids.thetaInGroundwater.data;
    distance_ = grids.groundwaterDistance.data;
    subbasins_ = &subbasins;
    surfaceWaterInteraction_ = surfaceWaterInteraction;
    maxZoneCode_ = setup.maxZoneCode;
    zoneIndexByCode_ = setup.zoneIndexByCode;
}

int SoilGroundwaterLink::PrepareCell(int row, int col, int zone, GroundwaterCell& gw) const
{
    gw = GroundwaterCell();
    // Besides the switches this tests the three cell grids, so the reads below need no null tests.
    if (!Exchanges()) return -1;
    const std::size_t z = static_cast<std::size_t>(zone);
    // A zone past the end of a vector keeps the record's default. A negative zone becomes a huge
    // number in the cast and fails the same test.
    if (z < subbasins_->inverseKelsqlat.size()) gw.inverseKelsqlat = subbasins_->inverseKelsqlat[z];
    if (z < subbasins_->qbReduction.size()) gw.qbReduction = subbasins_->qbReduction[z];
    gw.externalTableApplied = externalTableApplied_;
    gw.baseflow = baseflow_[row][col];
    gw.thetaGw = thetaGw_[row][col];
    gw.distance = distance_[row][col];
    // Without the groundwater model the river side stays empty and the cell is still valid, hence
    // 0.
    return model_ ? rivers_.Of(row, col, surfaceWaterInteraction_, maxZoneCode_, zoneIndexByCode_, gw.river)
                  : 0;
}

void SoilGroundwaterLink::StoreCell(int row, int col, const GroundwaterCell& gw, bool computed) const
{
    // Only the baseflow is reset; the water content and distance grids keep their earlier values.
    if (!computed)
    {
        baseflow_[row][col] = 0.0;  // a glacier cell exchanges nothing
        return;
    }
    baseflow_[row][col] = gw.baseflow;
    thetaGw_[row][col] = gw.thetaGw;
    distance_[row][col] = gw.distance;
    // The storage coefficient is optional here, as its grid may never have been bound.
    if (storageCoeff_) storageCoeff_[row][col] = gw.storageCoefficient;
}
