// River links of the soil columns and the per-subbasin river records.
//
// With groundwater flow switched on, soil cells next to a channel exchange
// water with it. The grid "river_links" gives each such cell the code of the
// subbasin whose river record it uses (<= 0: no link). The records are one
// per soil zone (index 0 unused), 16 doubles each, created by the soil model,
// filled by discharge routing every step and read by the soil columns and by
// irrigation. Field 13 sums the river infiltration that the linked cells
// took during the step; it is only ever changed under one critical section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One river record (16 doubles, the layout routing and irrigation share).
struct riverflow_table
{
    double flow_mm[10];         // 0: routed water of the subbasin, mm; 1..9: tracer values
    double flowm3s;             // 10: channel discharge, m3/s
    double speed;               // 11: flow velocity, m/s
    double channelValue;        // 12: value of the channel (routing, at set-up)
    double infiltrationTaken;   // 13: river infiltration taken in the step, m3/s
    double spare;               // 14: set to 0 by routing every step
    double routingLinkStorage;  // 15: two 32-bit integers (RiverRoutingLink)
};
static_assert(sizeof(riverflow_table) == 16 * sizeof(double), "a river record is 16 doubles");

// Field 15 of a river record: the index routing passes with the table and
// the channel index within the subbasin.
struct RiverRoutingLink
{
    std::int32_t routingIndex;
    std::int32_t channelIndex;
};
static_assert(sizeof(RiverRoutingLink) == sizeof(double), "field 15 holds two 32-bit integers");

RiverRoutingLink ReadRoutingLink(const riverflow_table& record);
void WriteRoutingLink(riverflow_table& record, const RiverRoutingLink& link);

// The river records of a run: records 0 .. zone count, all 0 at creation.
class RiverRecords
{
public:
    explicit RiverRecords(int zoneCount)
        : records_(static_cast<std::size_t>(zoneCount < 0 ? 0 : zoneCount) + 1)
    {
    }
    riverflow_table* Data() { return records_.data(); }
    int ZoneCount() const { return static_cast<int>(records_.size()) - 1; }
    // Routing's start of a step: the taken sums and field 14 back to 0.
    void BeginStep();

private:
    std::vector<riverflow_table> records_;
};

// Discharge routing's arrays for irrigation, borrowed from routing for the
// whole run; all null when routing is off.
struct RoutingIrrigationView
{
    double** fromChannels = nullptr;    // water the channels hold for irrigation, row 0 per zone
    double** fromReservoirs = nullptr;  // water the reservoirs at the outlets hold, row 0 per zone
    int** targets = nullptr;            // tributary zones, downstream zone, subbasin of zone
    double** areaShares = nullptr;      // relative areas (row 0) and area factors (row 1) per zone
    const double* given = nullptr;      // channel water given per zone in routing's last step, mm
};

// Routing's start of a step on a table of records 0 .. zoneCount: field 13
// (the taken sums) and field 14 back to 0. A null table is accepted.
void BeginRiverStep(riverflow_table* records, int zoneCount);

// Zone index of a river-link code: 1 .. zone count for a code in 1 ..
// maxZoneCode that maps to a zone, else 0 (an invalid link).
int RiverLinkZone(long code, int maxZoneCode, const int* zoneIndexByCode);

// The message of an invalid river link (stops the run with 199).
std::string InvalidRiverLinkMessage(long code);
constexpr int kInvalidRiverLinkCode = 199;

// River water still free for infiltration, m3/s: the flow minus what the
// linked cells took so far, read under the river records' critical section.
double FreeRiverFlow(const riverflow_table& record);

// Books a cell's river infiltration (m3/s) on its river: under the critical
// section the amount is capped at the flow minus what is already taken (two
// cells never take the same water), added to the taken sum and returned.
// With several threads, which of two cells of one river gets the capped
// share depends on their order; the total taken never exceeds the flow.
double BookRiverInfiltration(riverflow_table& record, double wanted);
