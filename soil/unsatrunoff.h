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
};
