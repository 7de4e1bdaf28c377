// The end of the unsaturated zone's set-up: the statistics tables of the
// optional parts, the lakes, the control-point files, the configuration
// string, the glacier zones and the start-up report.
#include <string>

#include "kernel/gridlabels.h"
#include "soil/unsatreport.h"
#include "soil/unsatzon.h"

void unsatzonmodellklasse::FinishSetUp()
{
    statistics_.OpenDrainageAndPonding(*this, settings, inputs_.drainageDepth != nullptr,
                                       inputs_.maxPondingStorage != nullptr);
    lakes_.Read(*this, "[lake_model]", settings, inputs_, grids_, cells_, soilLayers);
    controlPoint_.CreateFiles(settings, heat, soilLayers, landuseLayers, *this);
    configurationString = ConfigurationStringOf(
        inputs_, StoreIndexOf(label::kIrrigationAmounts) > 0 && irrigationTable != nullptr,
        settings.surfaceWaterInteraction);
    if (heat.IsOn()) CompleteThermalValues(Setup().soilTable, heat);

    glacierZones_.SetUp(*this, inputs_.glacierFraction);
    if (inputs_.glacierMassBalance && inputs_.glacierFraction)
        statistics_.OpenGlacierResizing(*this, settings);
    const SoilStartReport report{*this,
                                 cells_,
                                 grids_.theta.levels,
                                 inputs_.glacierFraction,
                                 soilLayers,
                                 settings.controlRow,
                                 settings.controlColumn};
    report.Write(statistics_);
}
