// River links, the river records and the external groundwater table of the
// soil model: the set-up of the river exchange with the groundwater model,
// the move of each cell's groundwater table to an external level, and the
// water that pumping could take for irrigation.
#include "soil/unsatgw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "soil/gwexchange.h"
#include "soil/gwtable.h"
#include "soil/unsatzon.h"
#include "tables/soiltab.h"

namespace
{
constexpr double kFieldCapacitySuction = 3.45;  // m

// Water contents at field capacity of a soil's layers (1-based).
void FieldCapacities(const soil_entry& soil, int nl, std::vector<double>& fc)
{
    fc.assign(static_cast<std::size_t>(nl) + 1, 0.0);
    for (int k = 1; k <= nl; ++k)
        fc[static_cast<std::size_t>(k)] = soil.ThetaFromSuction(k, kFieldCapacitySuction);
}
}  // namespace

riverflow_table* unsatzonmodellklasse::GetRiverflowTable() const
{
    return IsActive() ? groundwater_.Rivers().Table() : nullptr;
}

void unsatzonmodellklasse::InitRiversAndGroundwater(int count)
{
    if (!groundwater_.ModelOn()) return;
    auto require = [&](const std::string& label) { return Setup().gridStore[RequireGrid(label)].data; };
    if (settings.surfaceWaterInteraction != 0)
    {
        // looked up in this order: the first missing grid is the one reported
        double** depth = require(label::kRiverDepth);
        double** width = require(label::kRiverWidth);
        double** links = require(label::kRiverLinks);
        groundwater_.Rivers().BindGrids(depth, width, links, require(label::kKolmation));
    }
    const auto& s = settings.statistics;
    statistics_.OpenLine(*this, "GWIN", s[kStatGwIn], "re-infiltration from rivers [mm per Zone]", 7);
    statistics_.OpenLine(*this, "GWEX", s[kStatGwEx],
                         "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", 7);
    for (int k : {kGridRiverIn, kGridRiverEx})
    {
        if (FindFreeGridEntry() == 0)
            ThrowFatal(*log, 12,
                       "no free grid left. please contact the author to set the number of grids to a "
                       "larger value ",
                       1000);
        double** grid = registry_.NewGrid();
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = 1; c <= Setup().ncols; ++c) grid[r][c] = IsActiveCell(r, c) ? 0.0 : Setup().nodata;
        const GridFileLine& line = settings.grids[static_cast<std::size_t>(k)];
        registry_.Register(line.name, grid, nullptr, 1, kUnsatGridLabels[k], line.writeCode);
    }
    grids_.riverInfiltration = registry_.Bind(label::kRiverInfiltration, true);
    grids_.riverExfiltration = registry_.Bind(label::kRiverExfiltration, true);
    std::vector<double**> tracerStores(static_cast<std::size_t>(std::max(0, count)) + 1, nullptr);
    for (int t = 1; t <= count; ++t)
        tracerStores[static_cast<std::size_t>(t)] =
            require(label::TracerStorageLabelOf(t, label::kTracerOfGroundwaterLayer1));
    double** aquiferThickness = require(label::LayerLabelOf(label::kAquiferThicknessPrefix, 1));
    groundwater_.Rivers().CreateRecords(Setup().numZones);
    groundwater_.BindModelGrids(require(label::kGwStorageCoeff1), aquiferThickness, std::move(tracerStores));
}

void unsatzonmodellklasse::ApplyExternalGroundwaterTable(int /*externalTimeStep*/)
{
    if (!IsActive()) return;
    if (!groundwater_.ExternalTableApplied())
    {
        // the first table: the storage coefficient's look-up is noted for the data flow
        FindGrid(label::kGwStorageCoeff1);
        groundwater_.MarkExternalTable();
    }
    double** external = grids_.externalTable.data;
    double** balance = grids_.externalBalance.data;
    double** baseflow = grids_.baseflow.data;
    double** distance = grids_.groundwaterDistance.data;
    double** level = grids_.groundwaterLevel.data;
    double*** theta = grids_.theta.levels;
    double*** geo = grids_.geodeticHeads.levels;
    std::vector<double> fc;
    for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            if (!(zoneGrid[r][c] > Setup().nodata))
            {
                balance[r][c] = baseflow[r][c] = distance[r][c] = Setup().nodata;
                continue;
            }
            const double e = external[r][c];
            if (!(e > Setup().nodata) || !IsActiveCell(r, c))
            {
                balance[r][c] = 0.0;
                continue;
            }
            const soil_entry& soil = SoilOf(r, c);
            const int nl = std::min(soil.layer_count, soilLayers);
            FieldCapacities(soil, nl, fc);
            const double* z = geo[r][c];
            // the groundwater layer indexes the layers: kept within 1 .. NL
            const int g = std::min(nl, std::max(1, static_cast<int>(level[r][c])));
            const ExternalTableResult res =
                MoveTableToExternalLevel(nl, g, z[0] + distance[r][c], e, z, soil.thickness.data(),
                                         theta[r][c], soil.theta_sat.data(), fc.data());
            balance[r][c] = res.balanceMm;
            level[r][c] = res.layer;
            external[r][c] = res.level;
            baseflow[r][c] = 0.0;
            distance[r][c] = res.level - z[0];
        }
}

void unsatzonmodellklasse::ComputeMaxPumping()
{
    if (!IsActive() || !irrigationTable) return;
    double** pumping = grids_.maxPumping.data;
    double** level = grids_.groundwaterLevel.data;
    if (!pumping || !level) return;
    std::vector<double> fc;
    for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
    {
        const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
        for (int c = span.first; c <= span.last; ++c)
        {
            if (!IsActiveCell(r, c))
            {
                pumping[r][c] = Setup().nodata;
                continue;
            }
            const soil_entry& soil = SoilOf(r, c);
            const int nl = std::min(soil.layer_count, soilLayers);
            FieldCapacities(soil, nl, fc);
            pumping[r][c] = MaxPumpingMm(static_cast<int>(level[r][c]), nl, soil.thickness.data(),
                                         soil.theta_sat.data(), fc.data());
        }
    }
}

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
    river = RiverCell();
    if (!depth_) return 0;
    river.depth = depth_[row][col];
    river.width = width_[row][col];
    river.kolmation = kolmation_[row][col];
    const double code = links_[row][col];
    river.link = code > 0.0 ? std::lround(code) : 0;
    if (river.link <= 0 || surfaceWaterInteraction < 2) return 0;
    const int zone = RiverLinkZone(river.link, maxZoneCode, zoneIndexByCode);
    if (zone == 0 || !records_ || zone > records_->ZoneCount()) return kInvalidRiverLinkCode;
    river.record = records_->Data() + zone;
    return 0;
}

int unsatzonmodellklasse::RiverLinkOf(int row, int col, RiverCell& river) const
{
    return groundwater_.Rivers().Of(row, col, settings.surfaceWaterInteraction, Setup().maxZoneCode,
                                    Setup().zoneIndexByCode, river);
}

void unsatzonmodellklasse::LinkGroundwaterGrids()
{
    groundwater_.LinkCellGrids(grids_.baseflow.data, grids_.thetaInGroundwater.data,
                               grids_.groundwaterDistance.data);
}

int unsatzonmodellklasse::PrepareGroundwaterCell(int row, int col, int zone, GroundwaterCell& gw) const
{
    gw = GroundwaterCell();
    if (!groundwater_.Exchanges()) return -1;
    const std::size_t z = static_cast<std::size_t>(zone);
    if (z < subbasins.inverseKelsqlat.size()) gw.inverseKelsqlat = subbasins.inverseKelsqlat[z];
    if (z < subbasins.qbReduction.size()) gw.qbReduction = subbasins.qbReduction[z];
    groundwater_.ReadCell(row, col, gw);
    return groundwater_.ModelOn() ? RiverLinkOf(row, col, gw.river) : 0;
}

void SoilGroundwaterLink::ReadCell(int row, int col, GroundwaterCell& gw) const
{
    gw.externalTableApplied = externalTableApplied_;
    gw.baseflow = baseflow_[row][col];
    gw.thetaGw = thetaGw_[row][col];
    gw.distance = distance_[row][col];
}

void SoilGroundwaterLink::StoreCell(int row, int col, const GroundwaterCell& gw, bool computed) const
{
    if (!computed)
    {
        baseflow_[row][col] = 0.0;  // a glacier cell exchanges nothing
        return;
    }
    baseflow_[row][col] = gw.baseflow;
    thetaGw_[row][col] = gw.thetaGw;
    distance_[row][col] = gw.distance;
    if (storageCoeff_) storageCoeff_[row][col] = gw.storageCoefficient;
}
