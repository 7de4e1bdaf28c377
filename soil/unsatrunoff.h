// Runoff per subbasin of the soil model. Direct runoff and interflow of the
// cells are translated to the subbasin outlet through flow-travel-time zones
// (zone k arrives k - 1 steps after the current one) and then pass one
// single linear storage each,
//
//     Q_out(t) = Q_in(t) (1 - e) + Q_out(t - 1) e,   e = exp(-dt / k),
//
// dt the step and k the recession constant (minutes; e = 0 when surface
// routing translates the runoff itself). The storage holds S = Q_out e / (1 - e)
// (mm over the subbasin). Baseflow is the area mean of the cells; the total
// runoff Qg is the sum of the three, in mm per step over the subbasin area.
//
// The records and arrays here carry no grid state; the module fills them on
// its control thread (soil/unsatrunoff.cpp).
#pragma once

#include <vector>

// One flow-time zone of a subbasin.
struct FlowZoneRecord
{
    double n = 0.0;           // weights (water) or water amounts (tracers) that entered the zone
    double sx = 0.0;          // carried values (mm of runoff x weight x area for water)
    double zonenwert = 0.0;   // the zone number
    double rel = 0.0;         // share of the subbasin's cells in the zone
    double relCellSum = 0.0;  // weights x relative cell area
};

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

private:
    std::vector<std::vector<double>> data_;
    std::vector<double*> rows_;
};

// Flow-time zones, linear storages and runoff arrays of all subbasins.
struct SubbasinRunoffState
{
    int tracers = 0;           // n: tracers 1 .. n, 0 is water
    int subbasins = 0;         // 1 .. subbasins
    std::vector<int> maxzeit;  // zones per subbasin, index 1 .. subbasins
    // [tracer][subbasin][zone 0 .. maxzeit + 1]
    std::vector<std::vector<std::vector<FlowZoneRecord>>> zonesQD, zonesQI;
    RunoffArray QD, QI, QDd, QIi, QBb, Qg;
    // baseflow sums of the step per subbasin: value x weight x area, weight x area
    std::vector<double> baseflowSum, baseflowWeight;

    // The runoff arrays (all zero) for `tracerCount` tracers and `subbasinCount` subbasins.
    void AllocateArrays(int tracerCount, int subbasinCount);
    // The zone records for the current maxzeit (all fields zero).
    void AllocateZones();
    bool HasZones() const { return !zonesQD.empty(); }
};

// Flow-time zone of a cell: ceil(seconds / 60 / stepMinutes); a flow time of
// 0 or less, or nodata, gives zone 1 (its runoff arrives in the same step).
int FlowTimeZoneOf(double seconds, double stepMinutes, double nodata);

// One step toward the outlet: n, sx and relCellSum of record k - 1 take those
// of record k for k = 2 .. maxzeit; the last record is cleared. zonenwert and
// rel stay.
void ShiftFlowZones(std::vector<FlowZoneRecord>& zones, int maxzeit);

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

// sx / relCellSum, or 0 with finite = false when the quotient is not finite.
struct ZoneQuotient
{
    double value = 0.0;
    bool finite = true;
};
ZoneQuotient QuotientOf(double sum, double weight);
