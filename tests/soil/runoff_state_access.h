// The runoff state of the subbasins set by hand: the zones, linear storages
// and their zone counts a storage file or an earlier step would leave, in a
// state of its own or in a soil model's.
#pragma once

#include <vector>

#include "kernel/flowzones.h"
#include "soil/unsatrunoff.h"
#include "soil/unsatzon.h"

class SubbasinRunoffStateTestAccess
{
public:
    static SubbasinRunoffState& Of(unsatzonmodellklasse& model) { return model.runoff; }
    static std::vector<int>& ZoneCounts(SubbasinRunoffState& s) { return s.maxzeit; }
    static FlowZoneTable& DirectZones(SubbasinRunoffState& s) { return s.zonesQD; }
    static FlowZoneTable& InterflowZones(SubbasinRunoffState& s) { return s.zonesQI; }
    static RunoffArray& DirectRunoff(SubbasinRunoffState& s) { return s.QDd; }
    static RunoffArray& Interflow(SubbasinRunoffState& s) { return s.QIi; }
};
