// Flow-time zones and single linear storages of the subbasin runoff, shared
// by the modules that translate the direct runoff and interflow of their
// cells to the subbasin outlets (the soil model, and surface routing when it
// takes that translation over).
//
// Every subbasin s has maxzeit[s] flow-time zones; the water of zone k
// reaches the outlet k - 1 steps after the current one. At the start of a
// step the zones move one zone toward the outlet (ShiftFlowZones); zone 1's
// water then enters a single linear storage,
//
//     Q_out(t) = Q_in(t) (1 - e) + Q_out(t - 1) e,   e = exp(-dt / k),
//
// dt the step and k the recession constant (both in minutes). The storage
// holds S = Q_out e / (1 - e) (mm over the subbasin). Tracer rows (1 .. T)
// carry concentrations, mixed by the water volumes.
//
// Records and functions without grid state of their own, called on the
// control thread.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kernel/diaglog.h"

// The one rule for the flow-time zone of a cell: a zone value below 1, one
// that is not a number and nodata give zone 1 (the runoff reaches the outlet
// in the current step); other values are truncated to whole zones (at most
// 1e6).
int FlowZoneOfValue(double zone, double nodata);

// Flow-time zone of a travel time in seconds: ceil(seconds / 60 /
// stepMinutes) under the rule above, so that a travel time of 0 or less, or
// nodata, gives zone 1.
int FlowTimeZoneOf(double seconds, double stepMinutes, double nodata);

// Builds the flow-time zones of a "flow_times" grid in place: every cell that
// `isCell` accepts (rows 1 .. rows, columns 1 .. columns) takes its zone,
// from a travel time in seconds (stepMinutes above 0) or from a value that
// is a zone already (stepMinutes 0). When cells had no travel time above 0
// (0 or less, not a number, nodata) the log gets "WARNING: <module>: <n>
// cells of flow time grid <file> have no travel time above 0: their runoff
// reaches the subbasin outlet in flow-time zone 1". Returns that count.
int BuildFlowTimeZones(DiagnosticsLog& log, const std::string& module, const std::string& file, double** grid,
                       int rows, int columns, const std::function<bool(int, int)>& isCell, double stepMinutes,
                       double nodata);

// One flow-time zone of a subbasin.
struct FlowZoneRecord
{
    double n = 0.0;           // weights (water) or water amounts (tracers) that entered the zone
    double sx = 0.0;          // carried values (mm of runoff x weight x area for water)
    double zonenwert = 0.0;   // the zone number
    double rel = 0.0;         // share of the subbasin's cells in the zone
    double relCellSum = 0.0;  // weights x relative cell area
};

// Zone records [tracer 0 .. T][subbasin 0 .. N][zone 0 .. maxzeit (+ spare)].
using FlowZoneTable = std::vector<std::vector<std::vector<FlowZoneRecord>>>;

// A per-tracer, per-subbasin array [0 .. tracers][0 .. subbasins], zero-filled,
// with row pointers for the modules it is handed to.
class RunoffArray
{
public:
    void Allocate(int tracers, int subbasins);
    // Row pointers; null before Allocate.
    double** Rows() { return rows_.empty() ? nullptr : rows_.data(); }
    double& At(int tracer, int subbasin)
    {
        return data_[static_cast<std::size_t>(tracer)][static_cast<std::size_t>(subbasin)];
    }
    double At(int tracer, int subbasin) const
    {
        return data_[static_cast<std::size_t>(tracer)][static_cast<std::size_t>(subbasin)];
    }
    bool Empty() const { return data_.empty(); }

private:
    std::vector<std::vector<double>> data_;
    std::vector<double*> rows_;
};

// One step toward the outlet: n, sx and relCellSum of record k - 1 take those
// of record k for k = 2 .. maxzeit; the last record is cleared. zonenwert and
// rel stay.
void ShiftFlowZones(std::vector<FlowZoneRecord>& zones, int maxzeit);

// Sum of n over the zones 1 .. maxzeit (the subbasin's weight W).
double ZoneWeightSum(const std::vector<FlowZoneRecord>& zones, int maxzeit);

// After the cells were counted into the water records of subbasin s: sets
// rel = n / weightSum of the water direct-runoff record of zone k and
// zonenwert = k in every tracer's records of both tables.
void SetZoneShares(FlowZoneTable& direct, FlowZoneTable& inter, int tracers, int s, int maxzeit,
                   double weightSum);

// The flow-time distribution of the subbasins 1 .. n, written to a model's
// log file (null: counted and checked, not written): per subbasin a line
// "TG\t<code>\t(<zones>\tZonen):" and the share of each of its zones
// ("\t%5.3f"). `subbasin(s)` gives the subbasin's code, zone count and the
// weight of its cells; `setShares(s, weight)` sets the shares of its zones;
// `share(s, k)` reads them. A subbasin without zones or weight stops with 6
// ("<noData><code> are NODATA!"), one whose first zone has no cells with 61
// ("<firstZoneEmpty><s> has no cells!").
struct FlowTimeSubbasin
{
    int code = 0;
    int zones = 0;
    double weight = 0.0;
};
struct FlowTimeDistributionTexts
{
    std::string noData;          // e.g. "all cells in <grid file>, subbasin "
    std::string firstZoneEmpty;  // e.g. "in flow-travel-time grid: the first time zone of subbasin "
};
void WriteFlowTimeDistribution(DiagnosticsLog& log, std::FILE* file, int subbasins,
                               const std::function<FlowTimeSubbasin(int)>& subbasin,
                               const std::function<void(int, double)>& setShares,
                               const std::function<double(int, int)>& share,
                               const FlowTimeDistributionTexts& texts);

// Adds, from the last zone toward the outlet, n and relCellSum of zone k + 1
// to zone k (k = maxzeit - 1 .. 1): zone k then holds the weight of the zones
// k .. maxzeit, zone 1 that of the whole subbasin.
void CumulateTowardOutlet(std::vector<FlowZoneRecord>& zones, int maxzeit);

// Recession factor of a linear storage, exp(-stepMinutes / kMinutes); 0 with
// surface routing (the storage passes its input through) or a constant that
// is not positive.
double StorageRecession(double stepMinutes, double kMinutes, bool surfaceRouting);

// Outflow of a linear storage in the step: inflow (1 - e) + previous e.
inline double LinearStorageOutflow(double inflow, double previousOutflow, double e)
{
    return inflow * (1.0 - e) + previousOutflow * e;
}

// Content of a linear storage (mm) whose outflow of the last step was `outflow`.
inline double LinearStorageContent(double outflow, double e)
{
    return e < 1.0 ? outflow * e / (1.0 - e) : 0.0;
}

// One step of the linear storage of subbasin s for water and tracers 1 ..
// tracers: outflow(0, s) becomes LinearStorageOutflow(arrival(0, s),
// outflow(0, s), e); a tracer's outflow concentration is the volume-weighted
// mix of the arriving and the stored water, 0 when no water leaves. Returns
// the new water outflow.
double LinearStorageStep(const RunoffArray& arrival, RunoffArray& outflow, int tracers, int s, double e);

// sx / relCellSum, or 0 with finite = false when the quotient is not finite.
struct ZoneQuotient
{
    double value = 0.0;
    bool finite = true;
};
ZoneQuotient QuotientOf(double sum, double weight);
