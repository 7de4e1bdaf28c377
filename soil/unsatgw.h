// The soil columns' link with the groundwater below (soil/unsatgw.cpp): the
// river grids and records of the exchange with the groundwater model, the
// groundwater model's grids the columns read and write, the external
// groundwater table's flag, and the cells' groundwater values (storage
// recession, water table, recharge) handed to and taken from the column step;
// the move of the columns' water tables to an external groundwater table and
// the water that pumping could take for irrigation.
#pragma once

#include <memory>
#include <vector>

#include "kernel/riverlinks.h"

struct GroundwaterCell;  // a cell's exchange with the groundwater (soil/gwexchange.h)
struct RiverCell;
struct CommonSetup;
struct SubbasinParameters;
struct UnsatModelSettings;
struct UnsatGridHandles;  // the soil model's own grids (soil/unsatzon.h)
class SoilModelContext;
class SoilGridRegistry;
class SoilCells;
class UnsatZoneStatistics;

// The river side of the soil columns' exchange with the groundwater model
// (soil/unsatgw.cpp): the river grids of the cells and the records of the
// rivers per zone, which the routing reads as the riverflow table.
class SoilRiverLink
{
public:
    // The river grids, with the exchange between rivers and groundwater on.
    void BindGrids(double** depth, double** width, double** links, double** kolmation);
    // Records of the rivers of zones 1 .. zoneCount (the groundwater model runs).
    void CreateRecords(int zoneCount) { records_ = std::make_unique<RiverRecords>(zoneCount); }
    void Release() { records_.reset(); }
    // The records as the routing reads them; null without the groundwater model.
    riverflow_table* Table() const { return records_ ? records_->Data() : nullptr; }
    // The river side of a cell, empty without the river grids; with river
    // infiltration on (surface water interaction 2 or more) its record, and
    // kInvalidRiverLinkCode for a link code outside the zone table; 0 otherwise.
    int Of(int row, int col, int surfaceWaterInteraction, int maxZoneCode, const int* zoneIndexByCode,
           RiverCell& river) const;

private:
    double** depth_ = nullptr;      // "river_depth", m
    double** width_ = nullptr;      // "river_width", m
    double** links_ = nullptr;      // "river_links", subbasin code of the cell's river
    double** kolmation_ = nullptr;  // "kolmation", 1/s
    std::unique_ptr<RiverRecords> records_;
};

// The groundwater side of the soil columns. Without the groundwater model
// the columns keep their groundwater layer and a storage recession; with it
// they exchange with its first layer and the rivers.
class SoilGroundwaterLink
{
public:
    // The groundwater model: whether it runs, and whether it read its layers'
    // tracer concentrations from state files.
    void SetModel(bool active, bool tracersFromStateFiles)
    {
        model_ = active;
        tracersRead_ = active && tracersFromStateFiles;
    }
    bool ModelOn() const { return model_; }
    bool TracersRead() const { return tracersRead_; }
    SoilRiverLink& Rivers() { return rivers_; }
    const SoilRiverLink& Rivers() const { return rivers_; }

    // The groundwater model's first-layer storage coefficient and
    // conductivities, looked up at set-up (null when absent).
    void BindAquiferGrids(double** storageCoeff, double** kx, double** ky)
    {
        storageCoeff_ = storageCoeff;
        conductive_ = kx && ky;
    }
    // Both conductivity grids of the first layer exist.
    bool HasConductivities() const { return conductive_; }
    double** AquiferThickness() const { return aquiferThickness_; }
    // Layer 1's store of tracer t (null when none).
    double** TracerStore(std::size_t t) const
    {
        return t < tracerStores_.size() ? tracerStores_[t] : nullptr;
    }

    // An external groundwater table was applied in this run.
    bool ExternalTableApplied() const { return externalTableApplied_; }

    // ---- set-up with the groundwater model (end of the tracers' set-up) --------
    // The river grids (with surface-water interaction on), the river
    // exchange tables "GWIN" and "GWEX", the grids "river_infiltration" and
    // "river_exfiltration" (zero on the computed cells) with their handles in
    // `grids`, layer 1's stores of the tracers 1 .. tracerCount, its aquifer
    // thickness and storage coefficient, and the river records per zone.
    // Nothing without the groundwater model.
    void SetUpWithModel(const SoilModelContext& module, const UnsatModelSettings& settings,
                        UnsatZoneStatistics& statistics, SoilGridRegistry& registry, const SoilCells& cells,
                        UnsatGridHandles& grids, int tracerCount);

    // ---- the column step -----------------------------------------------------
    // Before the column loop: the cells' grids "baseflow", "Theta_in_GWLEVEL",
    // "groundwater_distance", the subbasins' recession values and the zone
    // codes of the river links (all borrowed for the loop).
    void LinkCells(const UnsatGridHandles& grids, const SubbasinParameters& subbasins,
                   int surfaceWaterInteraction, const CommonSetup& setup);
    // The columns exchange with the groundwater (grids linked, exchange or model on).
    bool Exchanges() const { return baseflow_ && thetaGw_ && distance_ && (exchange_ || model_); }
    // A cell of zone `zone`: its exchange record from the zone's recession
    // values, the cell's state and (with the groundwater model) its river
    // side. -1 without the exchange, kInvalidRiverLinkCode for a river link
    // outside the zone table (with river infiltration on), 0 otherwise.
    int PrepareCell(int row, int col, int zone, GroundwaterCell& gw) const;
    // A cell's groundwater state back after the step.
    void StoreCell(int row, int col, const GroundwaterCell& gw, bool computed) const;

    // ---- between steps ---------------------------------------------------------
    // Moves the water table of every computed cell with an external level to
    // that level (the water moved into "Balance", mm);
    // cells of no zone get nodata, cells without a level a zero balance. The
    // first table marks the run and looks up the storage coefficient.
    void ApplyExternalTable(const SoilModelContext& module, const SoilCells& cells,
                            const UnsatGridHandles& grids, int soilLayers);
    // "Max_Pumping" of every computed cell: the water above field capacity
    // below the groundwater level, mm (nodata elsewhere). Nothing when the
    // grid or the groundwater level is missing.
    void ComputeMaxPumping(const CommonSetup& setup, const SoilCells& cells, const UnsatGridHandles& grids,
                           int soilLayers) const;

private:
    bool model_ = false;        // groundwater flow is switched on
    bool tracersRead_ = false;  // its top layer's tracers came from state files, not from the soil
    SoilRiverLink rivers_;
    double** storageCoeff_ = nullptr;      // "gw_storage_coeff_1"
    bool conductive_ = false;              // "gw_k_x_1" and "gw_k_y_1" exist
    double** aquiferThickness_ = nullptr;  // "aquifer_thickness_1"
    std::vector<double**> tracerStores_;   // per tracer 1..n, layer 1 of the groundwater model
    bool externalTableApplied_ = false;    // an external groundwater table was applied
    // Exchange of the columns with the groundwater below (storage recession,
    // water table, recharge); always on with the groundwater model. Off: the
    // columns keep a closed bottom and their groundwater layer.
    bool exchange_ = true;
    double** baseflow_ = nullptr;
    double** thetaGw_ = nullptr;
    double** distance_ = nullptr;
    // per zone: reciprocal baseflow recession and QB-Red.Faktor (borrowed for the loop)
    const SubbasinParameters* subbasins_ = nullptr;
    // the river links' zones: 2 and above lets rivers infiltrate
    int surfaceWaterInteraction_ = 0;
    int maxZoneCode_ = 0;
    const int* zoneIndexByCode_ = nullptr;  // borrowed
};
