// Irrigation physics: the demand of one cell and the surface-water supply of
// the subbasins (pure functions, no grid store, no log).
//
// Demand of a cell (mm per step, dt the step in minutes):
//   methods 1, 2  dated amounts: the first schedule row of the step's month
//                 and day gives amount = a_row dt / 1440 (a_row in mm per day);
//   method 3      soil-moisture control: when the root-zone water content
//                 theta_root (SB_1) falls below theta_low (SBLOW), the root zone
//                 is filled up to theta_high (SBHIGH):
//                     I = (theta_high - theta_root) z_root 1000 dt / 1440
//                 (z_root the root depth in m); an amount still in progress
//                 (non-zero) is kept until theta_root reaches theta_high or, on
//                 daily or longer steps, until the next step;
//   method 4      the same, started when the ratio of real to potential
//                 transpiration ETR/ETP falls below the entry's threshold.
// Water from groundwater (origin 1) is capped by what pumping could take
// ("Max_Pumping", mm).
//
// Surface-water supply per zone z (mm over the zone), with d(z) the zone's
// mean demand, R(z) the water of the reservoir at the subbasin's outlet and
// M(z) the channel water available for irrigation:
//   reservoir share   A(z) = min(d(z), R(z)) when R(z) > 0, else 0;
//   channel share     D(v) = max(0, min(M(v), d(v) - A(v))), zones v served
//                     upstream first; the channels below v lose D(v) f(v)/f(w)
//                     (f the zones' shares of the catchment area);
//   satisfied part    m(z) = min(1, M(z) / (d(z) - A(z))) (1 without remaining
//                     demand);
//   applied fraction  phi(z) = (A(z) + m(z) (d(z) - A(z))) / d(z): with a
//                     shortage the surface-water amounts of the zone's cells are
//                     scaled by phi, so that the water applied equals the water
//                     taken from the reservoir and the channels.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/modelobj.h"
#include "tables/irrigtab.h"

struct riverflow_table;  // kernel/riverlinks.h

namespace irrig
{
// The state of one cell that the demand rules read.
struct CellState
{
    double etrToEtp = 1.0;          // ratio of real to potential transpiration ("ETR2ETP")
    double rootWater = 0.0;         // root-zone water content, m3/m3 ("SB_1_grid")
    double lowWater = 0.0;          // lower threshold, m3/m3 ("SBLOW_grid")
    double highWater = 0.0;         // upper threshold, m3/m3 ("SBHIGH_grid")
    double rootDepth = 0.0;         // root depth of the top vegetation layer, m
    double maxPumping = 0.0;        // water pumping could take, mm ("Max_Pumping")
    double amountInProgress = 0.0;  // amount of the previous step, mm ("irrigation_amounts")
};

// Amount of a dated schedule (methods 1 and 2): the first event of the step's
// month and day, in mm per step of dtMinutes; 0 on other days.
double ScheduledAmount(const std::vector<std::int64_t>& months, const std::vector<std::int64_t>& days,
                       const std::vector<double>& amounts, int rows, std::int64_t month, std::int64_t day,
                       double dtMinutes);
double ScheduledAmount(const std::vector<IrrigationEvent>& events, std::int64_t month, std::int64_t day,
                       double dtMinutes);

// Amount of a controlled rule (methods 3 and 4): `dry` tells whether the
// rule's trigger holds (water content below the lower threshold, or ETR/ETP
// below the threshold). The fill-up amount is never negative.
double ControlledAmount(bool dry, const CellState& cell, double dtMinutes);

// The most one step of dtMinutes can bring to a cell of irrigation entry `e`,
// mm: the largest amount of a dated schedule (methods 1 and 2), or the root
// zone filled from dry to saturation, deepestRoot (m) x 1000 x dt / 1440
// (methods 3 and 4); 0 for an entry without a rule.
double LargestStepAmount(const irrigation_entry& e, double deepestRoot, double dtMinutes);

// The demand of one cell of irrigation entry `e` (method >= 1) in mm per step,
// the groundwater cap applied for origin 1.
double CellDemand(const irrigation_entry& e, const CellState& cell, const StepDate& date, double dtMinutes);

// Adds one cell to a zone record as the zone statistics do: f(1) += weight,
// f(2) += value area weight, f(5) += area weight (area: the relative cell
// area, 1 without one).
inline void AddToZone(ZoneRecord& z, double value, double weight, double area)
{
    z.f(1) += weight;
    z.f(2) += value * area * weight;
    z.f(5) += area * weight;
}

// The order in which the zones are served with channel water and the zone
// each zone's channel water flows to. Kept in this one place: routing hands
// one array of tributary zones (upstream first, 0 ends the list) and one map
// of downstream zones; every zone is served once, the tributaries in their
// order, then the zones not listed (the outlets), in index order.
struct ServingPlan
{
    std::vector<int> order;       // zone indices, each 1 .. Z once
    std::vector<int> downstream;  // [0..Z]: the zone below, 0: none
};
ServingPlan ServingPlanOf(const int* tributaryZones, const int* downstreamZone, int zones);

// Inputs and results of the surface-water supply of one step, zones 1 .. Z
// (element 0 unused).
struct SupplyInput
{
    int zones = 0;
    std::vector<double> demand;  // d(z), mm over the zone
    std::vector<double> share;   // f(z), the zone's share of the catchment area
    double catchmentArea = 0.0;  // km2
    double dtMinutes = 1440.0;
};
struct SupplyResult
{
    std::vector<double> reservoir;  // A(z), mm
    std::vector<double> channel;    // D(z), mm
    std::vector<double> satisfied;  // m(z), 0 .. 1
    std::vector<double> applied;    // phi(z), 0 .. 1
    bool shortage = false;
};

// The supply of one step. channelWater (M[0]) and reservoirWater (R[0]) are
// routing's arrays [0..Z]: on return M[0][z] holds m(z) and R[0][z] holds A(z).
// River records (null: none) of the served zones and of the zones below them
// are lowered by the channel water taken: flowm3s by Area D f / (dt 0.06),
// flow_mm[0] recomputed from it (both 0 when negative); only records whose
// routing link is set.
SupplyResult SurfaceWaterSupply(const SupplyInput& in, const ServingPlan& plan, double* channelWater,
                                double* reservoirWater, riverflow_table* rivers);

// The applied fraction phi of a zone (see above).
double AppliedFraction(double demand, double reservoirShare, double satisfied);
}  // namespace irrig
