// Grids of the unsaturated zone: the order of their set-up (the grids looked
// up from other modules, the initial state and the grids this module
// registers) and the handles the steps read them through.
#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "soil/unsatinitial.h"
#include "soil/unsatzon.h"

int unsatzonmodellklasse::StoreIndexOf(const std::string& label) const { return registry_.IndexOf(label); }

double** unsatzonmodellklasse::Grid(const std::string& label) const { return registry_.Grid(label); }

double*** unsatzonmodellklasse::Stack(const std::string& label) const { return registry_.Stack(label); }

void unsatzonmodellklasse::BindOwnGrids()
{
    UnsatGridSwitches on;
    on.heat = heat.IsOn();
    on.ponding = inputs_.maxPondingStorage != nullptr;
    on.drainage = inputs_.drainageDepth != nullptr;
    on.dynamicSubSteps = settings.method == 3;
    on.frozenInGroundwater = on.heat && groundwater_.HasConductivities();
    on.lowerHeatFlux = on.heat && inputs_.heatFluxLowerBoundary != 0;
    on.irrigation = irrigationTable != nullptr;
    grids_.Bind(registry_, *this, on);
}

void unsatzonmodellklasse::SetUpGridsAndState()
{
    inputs_.LookUp(*this, registry_,
                   SoilInputSwitches{landuseLayers, settings.pond == 1, settings.drainage == 1,
                                     settings.clay == 1, heat.IsOn(), irrigationTable != nullptr},
                   cells_, groundwater_);
    statistics_.OpenFirst(*this, settings, heat);
    const SoilStateSetUp::Result state = SoilStateSetUp(*this, registry_, cells_, inputs_, settings, heat,
                                                        irrigationTable, groundwater_.HasConductivities())
                                             .Run();
    soilLayers = state.soilLayers;
    if (state.temperatureProfilePending) temperatures_.SetProfilePending();
    BindOwnGrids();
}
