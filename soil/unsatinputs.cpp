// The look-up of the grids the soil model borrows from other modules and
// from the grid list.
#include "soil/unsatinputs.h"

#include <string>

#include "kernel/cellloop.h"
#include "kernel/errors.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "soil/unsatcontext.h"
#include "soil/unsatgw.h"
#include "soil/unsatregistry.h"

namespace
{
// Fills the borrowed grid pointers of the soil model by looking up labels in the grid store
// through the registry. Grids that a run cannot do without go through the required look-up, which
// stops the set-up when the label is absent; optional ones may come back null, and code using them
// has to test the pointer. Switches, and in places the presence of other grids, decide which
// labels are asked for. Along the way the soil types are handed to the cells and the aquifer grids
// to the groundwater link.
std::string Numbered(const char* base, int k) { return std::string(base) + std::to_string(k); }
}  // namespace

void SoilInputGrids::LookUp(const SoilModelContext& module, SoilGridRegistry& registry,
                            const SoilInputSwitches& on, SoilCells& cells, SoilGroundwaterLink& groundwater)
{
    const CommonSetup& setup = module.Setup();
    const int landuseLayers = on.landuseLayers;
    // One slot more than there are layers, so that the layer number is the index: with 2 layers
    // the vectors have 3 slots. Slot 0 of the seven land-use vectors stays null because the loop
    // below starts at 1.
    const std::size_t layers = static_cast<std::size_t>(landuseLayers) + 1;
    // Resetting to null first drops pointers left from an earlier look-up.
    for (std::vector<double**>* v :
         {&landuseGrid, &rootDepth, &vegetationCover, &leafAreaIndex, &canopyResistance,
          &interceptionResistance, &roughnessLength, &potTranspiration, &realTranspiration})
        v->assign(layers, nullptr);
    auto require = [&](const std::string& label) { return registry.Require(label); };
    auto find = [&](const std::string& label) { return registry.Find(label); };
    for (int k = 1; k <= landuseLayers; ++k)
    {
        const std::size_t u = static_cast<std::size_t>(k);
        landuseGrid[u] = require(Numbered(label::kLanduse, k));
        rootDepth[u] = require(Numbered(label::kRootDepth, k));
        vegetationCover[u] = require(Numbered(label::kVegetationCover, k));
        leafAreaIndex[u] = require(Numbered(label::kLeafAreaIndex, k));
        canopyResistance[u] = require(Numbered(label::kCanopyResistance, k));
        interceptionResistance[u] = require(Numbered(label::kInterceptionResistance, k));
        roughnessLength[u] = require(Numbered(label::kRoughnessLength, k));
    }
    // Unlike the land-use grids, the transpiration grids also exist for index 0, so the loop
    // starts there and asks for the label ending in "0" as well.
    for (int k = 0; k <= landuseLayers; ++k)
    {
        potTranspiration[static_cast<std::size_t>(k)] = require(Numbered(label::kPotTranspiration, k));
        realTranspiration[static_cast<std::size_t>(k)] = require(Numbered(label::kRealTranspiration, k));
    }
    evaporationResistance = require(label::kEvaporationResistance);
    albedo = require(label::kAlbedo);
    potEvaporation = require(label::kPotentialEvaporation);
    realEvaporation = require(label::kRealEvaporation);
    slopeAngle = require(label::kSlopeAngle);
    cells.SetSoilTypes(require(label::kSoilTypes));
    {
        // Optional look-ups: the link is called in either case and receives null for a grid the
        // store does not hold.
        double** storageCoeff = find(label::kGwStorageCoeff1);
        double** kx = find(label::kGwKx1);
        groundwater.BindAquiferGrids(storageCoeff, kx, find(label::kGwKy1));
    }

    if (on.ponding)
    {
        maxPondingStorage = require(label::kMaxPondingStorage);
        // mm in the file, m in the model
        for (int r = 1; r <= setup.nrows; ++r)
            for (int c = RowColumns(setup.activeColumns, r, setup.ncols).first,
                     cLast = RowColumns(setup.activeColumns, r, setup.ncols).last;
                 c <= cLast; ++c)
                if (!IsMissing(module.ZoneGrid()[r][c], setup.nodata)) maxPondingStorage[r][c] *= 1000.0;
        module.SyncGridAfterWrite(registry.IndexOf(label::kMaxPondingStorage), maxPondingStorage);
    }
    if (on.drainage)
    {
        drainageDepth = require(label::kDrainageDepth);
        drainageDistance = require(label::kDrainageDistance);
    }
    if (on.clay) clayDepth = require(label::kClayDepth);

    // These two are searched up to the first empty entry of the store.
    auto findBeforeGap = [&](const std::string& label) -> double**
    {
        // Entry 0 is not searched, and a grid behind a gap is not found: with entries 1 to 40 in
        // use and 41 empty, a match at 45 still gives null.
        for (int i = 1; i < 1000 && setup.gridStore[i].InUse(); ++i)
            if (setup.gridStore[i].shortName == label)
            {
                // The store is searched directly here, so the hit has to be noted in the registry
                // by hand.
                registry.Note(label, i);
                return setup.gridStore[i].data;
            }
        return nullptr;
    };
    snowSolid = findBeforeGap(label::kSnowStorageSolid);
    flowTimes = findBeforeGap(label::kFlowTimes);
    // A missing travel time grid is only reported; the set-up goes on with a null pointer.
    if (!flowTimes)
        LogMessage(module.Log(),
                   "INFO: \n-------------------------------------------------------------------------\n",
                   "Warning! There was no flow travel time grid for surface runoff read in\n",
                   "All surface runoof will be routed immediately to the outlet of the sub-basin\n",
                   "(except the effects of a linear reservoir).\n",
                   "To delay surface runoff, read a grid of flow travel times to the sub-basin outlet\n",
                   "(in seconds) as a standard grid with the label flow_times.\n",
                   "-------------------------------------------------------------------------\n");

    if (on.heat)
    {
        airTemperature = require(label::kTemperature);
        // Optional, and no pointer is kept in this struct.
        find(label::kLowerBoundaryTemperature);
        // Only the presence of the grid is kept, as 1 or 0.
        heatFluxLowerBoundary = find(label::kLowerBoundaryHeatFlux) ? 1 : 0;
    }
    if (on.irrigation)
    {
        irrigationCodes = require(label::kIrrigationCodes);
        find(label::kEtrToEtp);
    }
    // The direct runoff grid takes precedence; the surface storage grid is tried only when it is
    // absent. With neither, the pointer is null and the kind 0.
    siltingUpGrid = find(label::kDirectRunoffSiltingUp);
    siltingUpKind = siltingUpGrid ? 1 : 0;
    if (!siltingUpGrid)
    {
        siltingUpGrid = find(label::kSurfStorSiltingUp);
        siltingUpKind = siltingUpGrid ? 2 : 0;
    }
    // Looked up independently of the choice above, so with kind 2 both pointers come from the same
    // label, and with kind 1 this one may still be set.
    surfaceWater = find(label::kSurfStorSiltingUp);
    if (module.FindGrid(label::kIceFirn) > 0 || module.FindGrid(label::kGlacierMassBalance) > 0)
    {
        // The glacierized cells count only together with the mass balance, and then the old
        // fractions are required too. With a mass balance but no glacierized cells the other
        // branch runs and requires the ice and firn grid.
        if (module.FindGrid(label::kGlacierizedCells) > 0 && module.FindGrid(label::kGlacierMassBalance) > 0)
        {
            glacierFraction = require(label::kGlacierizedCells);
            glacierMassBalance = require(label::kGlacierMassBalance);
            glacierFractionOld = require(label::kGlacierizedCellsOld);
        }
        else
        {
            glacierFraction = require(label::kIceFirn);
        }
    }
    // Skipped when the units are already bound, so a repeated look-up keeps both pointers.
    if (setup.spinUpMode > 0 && !hydrologicUnits)
    {
        hydrologicUnits = require(label::kResponseUnits);
        masterHydrologicUnits = require(label::kResponseUnitMasters);
    }
}
