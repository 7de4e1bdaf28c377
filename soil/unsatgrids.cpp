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
    UnsatGridHandles& g = grids_;
    const bool heatOn = heat.IsOn();
    g.theta = registry_.Bind(label::kTheta, true);
    g.hydraulicHeads = registry_.Bind(label::kHydraulicHeads, true);
    g.geodeticHeads = registry_.Bind(label::kGeodeticHeads, true);
    g.qDown = registry_.Bind(label::kQDown, true);
    g.temperature = registry_.Bind(label::kSoilTemperatureStack, heatOn);
    g.groundwaterLevel = registry_.Bind(label::kGroundwaterLevel, true);
    g.groundwaterDistance = registry_.Bind(label::kGroundwaterDistance, true);
    g.thetaInGroundwater = registry_.Bind(label::kThetaInGroundwaterLevel, true);
    g.baseflow = registry_.Bind(label::kBaseflow, true);
    g.directflow = registry_.Bind(label::kDirectflow, true);
    g.interflow = registry_.Bind(label::kInterflow, true);
    g.recharge = registry_.Bind(label::kGroundwaterRecharge, true);
    g.percolation = registry_.Bind(label::kPercolation, true);
    g.uprise = registry_.Bind(label::kCapillaryUprise, true);
    g.macropore = registry_.Bind(label::kMacroporeInfiltration, true);
    g.infiltrationExcess = registry_.Bind(label::kInfiltrationExcess, true);
    g.totalInfiltration = registry_.Bind(label::kTotalInfiltration, true);
    g.infiltrationSaturation = registry_.Bind(label::kInfiltrationSaturation, true);
    g.soilWaterTop = registry_.Bind(label::kSoilWaterTop, true);
    g.soilWaterRootZone = registry_.Bind(label::kSoilWaterRootZone, true);
    g.rootDepth = registry_.Bind(label::kRootGrid, true);
    g.meanThetaRootZone = registry_.Bind(label::kMeanThetaRootZone, true);
    g.externalTable = registry_.Bind(label::kExternalGroundwaterTable, true);
    g.externalBalance = registry_.Bind(label::kExternalTableBalance, true);
    // the slope tangent of the grid list when it was read before this module's own
    g.tangensBeta = BindOptionalGrid(*this, label::kTangensBeta);
    g.ponding = registry_.Bind(label::kPondingStorage, inputs_.maxPondingStorage != nullptr);
    g.drainageFlow = registry_.Bind(label::kDrainageFlow, inputs_.drainageDepth != nullptr);
    g.drainageLevel = registry_.Bind(label::kDrainageLevel, inputs_.drainageDepth != nullptr);
    g.subSteps = registry_.Bind(label::kNumberOfSubsteps, settings.method == 3);
    g.thawDepth = registry_.Bind(label::kThawDepthTMod, heatOn);
    g.frozenInGroundwater =
        registry_.Bind(label::kFrozenSoilInGroundwater, heatOn && groundwater_.HasConductivities());
    g.lowerTemperature = registry_.Bind(label::kLowerBoundaryTemperature, heatOn);
    g.lowerHeatFlux =
        registry_.Bind(label::kLowerBoundaryHeatFlux, heatOn && inputs_.heatFluxLowerBoundary != 0);
    g.irrigation = registry_.Bind(label::kIrrigationAmounts, irrigationTable != nullptr);
    g.maxPumping = registry_.Bind(label::kMaxPumping, irrigationTable != nullptr);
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
