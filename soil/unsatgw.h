// The soil columns' link with the groundwater below (soil/unsatgw.cpp): the
// river grids and records of the exchange with the groundwater model, the
// groundwater model's grids the columns read and write, the external
// groundwater table's flag, and the cells' groundwater values (storage
// recession, water table, recharge) handed to and taken from the column step.
#pragma once

#include <memory>
#include <vector>

#include "kernel/riverlinks.h"

struct GroundwaterCell;  // a cell's exchange with the groundwater (soil/gwexchange.h)
struct RiverCell;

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

    // The groundwater model's grids: first-layer storage coefficient and
    // conductivities (null when absent), aquifer thickness and tracer stores.
    void BindAquiferGrids(double** storageCoeff, double** kx, double** ky)
    {
        storageCoeff_ = storageCoeff;
        conductive_ = kx && ky;
    }
    void BindModelGrids(double** storageCoeff, double** aquiferThickness, std::vector<double**> tracerStores)
    {
        storageCoeff_ = storageCoeff;
        aquiferThickness_ = aquiferThickness;
        tracerStores_ = std::move(tracerStores);
    }
    // Both conductivity grids of the first layer exist.
    bool HasConductivities() const { return conductive_; }
    double** AquiferThickness() const { return aquiferThickness_; }
    // Layer 1's store of tracer t (null when none).
    double** TracerStore(std::size_t t) const
    {
        return t < tracerStores_.size() ? tracerStores_[t] : nullptr;
    }

    // The first external table marks the run and looks up the storage coefficient.
    bool ExternalTableApplied() const { return externalTableApplied_; }
    void MarkExternalTable() { externalTableApplied_ = true; }

    // The cells' grids "baseflow", "Theta_in_GWLEVEL", "groundwater_distance".
    void LinkCellGrids(double** baseflow, double** thetaGw, double** distance)
    {
        baseflow_ = baseflow;
        thetaGw_ = thetaGw;
        distance_ = distance;
    }
    // The columns exchange with the groundwater (grids linked, exchange or model on).
    bool Exchanges() const { return baseflow_ && thetaGw_ && distance_ && (exchange_ || model_); }
    // A cell's groundwater state into its exchange record, and back after the step.
    void ReadCell(int row, int col, GroundwaterCell& gw) const;
    void StoreCell(int row, int col, const GroundwaterCell& gw, bool computed) const;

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
};
