// Runoff per subbasin of the soil model. Direct runoff and interflow of the
// cells are translated to the subbasin outlet through flow-travel-time zones
// and single linear storages (kernel/flowzones.h, shared with surface
// routing); e = 0 when surface routing translates the runoff itself.
// Baseflow is the area mean of the cells; the total runoff Qg is the sum of
// the three, in mm per step over the subbasin area.
//
// The records and arrays here carry no grid state; the module fills them on
// its control thread (soil/unsatrunoff.cpp).
#pragma once

#include <cstddef>
#include <vector>

#include "kernel/flowzones.h"

// Flow-time zones, linear storages and runoff arrays of all subbasins.
struct SubbasinRunoffState
{
    int tracers = 0;           // n: tracers 1 .. n, 0 is water
    int subbasins = 0;         // 1 .. subbasins
    std::vector<int> maxzeit;  // zones per subbasin, index 1 .. subbasins
    // [tracer][subbasin][zone 0 .. maxzeit + 1]
    FlowZoneTable zonesQD, zonesQI;
    RunoffArray QD, QI, QDd, QIi, QBb, Qg;
    // baseflow sums of the step per subbasin: value x weight x area, weight x area
    std::vector<double> baseflowSum, baseflowWeight;

    // The runoff arrays (all zero) for `tracerCount` tracers and `subbasinCount` subbasins.
    void AllocateArrays(int tracerCount, int subbasinCount);
    // The zone records for the current maxzeit (all fields zero).
    void AllocateZones();
    bool HasZones() const { return !zonesQD.empty(); }

    // Step start: every zone moves one step toward the outlet, the baseflow sums start again.
    void ShiftZones();
    // A cell's water runoff of one of nSub sub-steps into flow-time zone z of
    // subbasin i: unglacierized share w, relative area a, direct runoff,
    // interflow and baseflow qb of the sub-step (weighted by w x a).
    void AddCell(std::size_t i, std::size_t z, double w, double a, double nSub, double direct,
                 double interflow, double qb);
    // The glacierized share g of a cell counts in zone z and in the baseflow weight, without water.
    void AddGlacierShare(std::size_t i, std::size_t z, double g, double a);
};
