// Lower boundary of the soil column: the exchange with the groundwater below
// and with a river channel next to the cell.
//
// The column has no flux across the bottom of its last layer; soil and
// groundwater exchange water through the cell's "baseflow" rate X (m/s,
// positive out of the column). Without the groundwater model X comes from
// the storage recession exp(distance / kelsqlat) of the zone. A negative X
// fills the column from the deepest unsaturated layer upward (what does not
// fit leaves at the surface); a positive X drains the layers from the
// groundwater layer downward to field capacity. After each sub-step's
// iteration the groundwater layer's water content and the elevation of the
// water table follow, and the groundwater recharge of the sub-step is the
// outflow plus the change of saturated storage.
//
// With the groundwater model, river cells exchange water with their channel:
// groundwater above the river bed exfiltrates into the river (sinks B per
// layer); below it the river infiltrates (sources A per layer), limited by
// the river's flow minus what the other cells of the river took.
#pragma once

#include <vector>

#include "soil/hydraulics.h"
#include "soil/soilcolumn.h"

struct riverflow_table;

// Surface-water side of a cell.
struct RiverCell
{
    double depth = 0.0;                 // "river_depth", m
    double width = 0.0;                 // "river_width", m
    double kolmation = 0.0;             // "kolmation", 1/s
    long link = 0;                      // "river_links" code (<= 0: no link)
    riverflow_table* record = nullptr;  // the linked river's record (null: none)
};

// Groundwater values of one cell (zone values in, state in and out).
struct GroundwaterCell
{
    double inverseKelsqlat = 0.0;       // of the zone, 1/m
    double qbReduction = 0.0;           // QB-Red.Faktor of the zone, mm per sub-step at the surface
    bool externalTableApplied = false;  // an external table was applied in this run
    RiverCell river;

    // state: "baseflow" (in: the rate, m/s; out: mm of the driver sub-step),
    // "Theta_in_GWLEVEL", "groundwater_distance" (m)
    double baseflow = 0.0;
    double thetaGw = 0.0;
    double distance = 0.0;
    double storageCoefficient = 0.0;  // out: for "gw_storage_coeff_1"

    // working values of the cell's step
    double rate = 0.0;           // current exchange rate X, m/s
    double exchangedMm = 0.0;    // water that left through the bottom, mm
    double surfaceRate = 0.0;    // E0 of the sub-step, m/s
    double tableAtStart = 0.0;   // water-table elevation at the start of the step, m
    int previousLayer = 1;       // groundwater layer at the start of the sub-step
    double previousLevel = 0.0;  // water-table elevation at the start of the sub-step, m
    bool lake = false;           // lake cell: no river exchange
};

// Storage recession rate without the groundwater model, m/s:
// exp(distance * inverseKelsqlat) * qbReduction / (count * dt * 1000 * n).
double BaseflowRecessionRate(double distance, double inverseKelsqlat, double qbReduction, int count,
                             double dt, int n);

// Groundwater layer of a column: the deepest layer from NL upward that is not
// saturated (theta <= 0.9995 theta_s), 1 when every layer is.
int GroundwaterLayerOf(const SoilColumn& c);

// Result of the exchange walk of a sub-step.
struct ExchangeWalk
{
    double rate = 0.0;         // the exchange that took place, m/s (positive out of the column)
    double surfaceRate = 0.0;  // E0: the part of a negative rate that left at the surface, m/s
    int layer = 1;             // groundwater layer g after the walk
    double thetaGw = 0.0;      // "Theta_in_GWLEVEL"
};

// Applies the rate X to the water contents of the column (layers 1..NL):
// X < 0 fills from below, X >= 0 drains from the groundwater layer down to
// field capacity. fromBelow[k] receives the rate that entered layer k from
// below (fromBelow[0] = E0); it must have room for NL + 1 values.
ExchangeWalk GroundwaterExchangeWalk(SoilColumn& c, double x, double dt, double* fromBelow);

// Water content of the groundwater layer after the iteration: lowered by the
// net outflow of layer g (not below field capacity).
double GroundwaterLayerContent(const SoilColumn& c, double thetaGw, double dt, bool riverSinks);

// Elevation of the water table in layer g of the column, m.
double WaterTableElevation(const SoilColumn& c, double thetaGw);

// Storage coefficient of the groundwater layer for the groundwater model:
// theta_s - theta_fc after a fall of the table, theta_s - theta otherwise; at
// least 0.01.
double GroundwaterStorageCoefficient(const SoilColumn& c, bool tableFell);

// River exchange of the column for one flux evaluation (groundwater model
// on): sets A and B of layers 1..NL, c.riverInfiltrationRate and
// c.riverExfiltrationRate, and the river sums of p. Reads the free flow of
// the river record under the river records' critical section.
void SurfaceWaterInteraction(SoilColumn& c, HydraulicsInput& p);

// Books the cell's river infiltration of the sub-step on its river (after the
// iteration). When the river has less left than the cell took, the cell's
// sources and water contents give back the difference. Returns the booked
// rate, m/s.
double BookCellRiverInfiltration(SoilColumn& c, HydraulicsInput& p, const RiverCell& river);

// The exchange inside the soil-column step (all four do nothing for a cell
// without groundwater values):
// before the sub-steps: the rate and table of the cell, the river hook of p;
void BeginGroundwaterStep(SoilColumn& c, const ColumnSettings& s, GroundwaterCell& gw, HydraulicsInput& p);
// per sub-step before the iteration: the recession rate (groundwater model
// off, no external table) and the exchange walk;
void GroundwaterBeforeIteration(SoilColumn& c, const ColumnSettings& s, GroundwaterCell& gw,
                                const ColumnCellInput& in, ColumnCellState& st, double dt, int n);
// per sub-step after the iteration: the river booking, the groundwater
// layer's content, the water table and the recharge of the sub-step (into
// out; on cells without a pond the surface exfiltration joins the direct
// runoff, on pond cells the caller puts it into the pond);
void GroundwaterAfterIteration(SoilColumn& c, const ColumnSettings& s, GroundwaterCell& gw, bool pond,
                               ColumnCellState& st, HydraulicsInput& p, double dt, ColumnCellOutput& out);
// after the sub-steps: "baseflow" in mm and the storage coefficient.
void EndGroundwaterStep(const SoilColumn& c, GroundwaterCell& gw, ColumnCellState& st);
