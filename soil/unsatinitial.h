// The initial state of the soil columns and the grids the soil model
// registers at its set-up (soil/unsatinitial.cpp):
//   - the layer count NL from the soil table, every soil type with NL layers
//     and every computed cell with a soil type of the table (code 13);
//   - the columns' state read from the storage grids of an earlier run and
//     checked (read flag 1 or 3), or computed as a hydrostatic equilibrium
//     above the initial groundwater table or the table of the distance grid
//     (read flag 2), with the geometry of the layers;
//   - the lower boundary temperature (heat transfer), the zero-started flux
//     grids, the irrigation thresholds and the drainage layers.
// The set-up registers each grid in the store through the model's registry;
// the model binds its handles afterwards.
#pragma once

#include <string>

#include "soil/unsatcontext.h"

class SoilGridRegistry;
class SoilCells;
struct SoilInputGrids;
struct UnsatModelSettings;
struct HeatTransferSettings;
struct irrigation_entry;
struct CommonSetup;

class SoilStateSetUp
{
public:
    // `irrigationTable` null without irrigation; `aquiferConductive`: both
    // conductivity grids of the groundwater model's first layer exist. The
    // set-up writes the store entry of "ETR2ETP" into `inputs`.
    SoilStateSetUp(const SoilModelContext& module, SoilGridRegistry& registry, const SoilCells& cells,
                   SoilInputGrids& inputs, const UnsatModelSettings& settings,
                   const HeatTransferSettings& heat, const irrigation_entry* irrigationTable,
                   bool aquiferConductive);

    // What the set-up leaves to the model.
    struct Result
    {
        int soilLayers = 0;                      // NL
        bool temperatureProfilePending = false;  // the first step builds the soil temperatures
    };
    // The whole set-up, in this order: layer count, state grids, common grids.
    Result Run();

private:
    void ComputeSoilLayerCount();
    // The stages of the grids' set-up: the columns' state from the storage
    // files or from the initial groundwater table, the irrigation thresholds,
    // the drainage layers, and the registered grids they make.
    void ReadStoredStateGrids();
    void CreateInitialStateGrids();
    void SetUpCommonGrids();
    void SetUpIrrigationGrids(double*** theta, double** rootZoneTheta, double** rootZoneSuction);
    void SetUpDrainageLevels(double*** geo);
    void FillGeometry(double*** geo);
    void ScanGroundwaterGrids(bool keepDistance, double*** theta, double*** geo, double** distance,
                              double** level, double** thetaGw);
    void CreateLowerBoundaryTemperature(double*** geo);
    // A stack of the storage files, with NL levels (code 13 otherwise).
    double*** ReadCheckedStack(const std::string& fileName);

    SoilModelContext module_;
    const CommonSetup& setup_;
    SoilGridRegistry& registry_;
    const SoilCells& cells_;
    SoilInputGrids& inputs_;
    const UnsatModelSettings& settings_;
    const HeatTransferSettings& heat_;
    const irrigation_entry* irrigationTable_;  // borrowed
    bool aquiferConductive_;
    int soilLayers_ = 0;
    bool profilePending_ = false;
};
