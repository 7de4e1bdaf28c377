// Hydrologic response units of the soil model during SpinUp: the soil
// columns of the units' master cells are computed, and every other cell of a
// unit takes the state and the fluxes of its master after the column loop.
#include <cmath>
#include <string>
#include <vector>

#include "config/spinup.h"
#include "kernel/cellloop.h"
#include "kernel/gridstore.h"
#include "kernel/responseunits.h"
#include "soil/snowcolumn.h"
#include "soil/unsatzon.h"

void unsatzonmodellklasse::CopyUnitStates()
{
    if (!hydrologicUnits || !masterHydrologicUnits || !spinUpTable) return;
    auto find = [this](const std::string& label) -> double**
    {
        if (double** g = Grid(label)) return g;
        const int i = FindGrid(label);
        return i > 0 ? gridStore[i].data : nullptr;
    };
    std::vector<double**> grids;
    for (const char* label : {"ponding_storage",
                              "drainage_level",
                              "irrigation_amounts",
                              "PermafrostThawDepth",
                              "Max_Pumping",
                              "ThawDepthTMod",
                              "frozenSoilInGroundwater",
                              "ETR2ETP",
                              "real_evaporation",
                              "groundwater_distance",
                              "groundwater_level",
                              "baseflow",
                              "drainage_flow",
                              "directflow",
                              "interflow",
                              "macropore_infiltration",
                              "groundwater_recharge",
                              "Percolation",
                              "Capillar_Uprise",
                              "infiltration_excess",
                              "total_infiltration",
                              "Theta_in_GWLEVEL",
                              "SB_1_grid",
                              "SB_2_grid",
                              "ROOTgrid",
                              "number_of_substeps"})
        grids.push_back(find(label));
    if (groundwaterActive != 0)
        for (const char* label : {"river_exfiltration", "river_infiltration"}) grids.push_back(find(label));
    grids.push_back(waterInput_);
    grids.push_back(siltingUpGrid);
    for (double** g : realTranspiration) grids.push_back(g);
    std::vector<double***> stacks;
    for (const char* label :
         {"Soil_Temperature_Stack", "theta", "geodetic_heads", "hydraulic_heads", "q_down"})
        if (double*** s = Stack(label)) stacks.push_back(s);
    // the tracers' stores and the tracer of the runoff
    for (std::size_t t = 1; t < soilTracers.size(); ++t)
    {
        grids.push_back(soilTracers[t].directRunoff);
        grids.push_back(soilTracers[t].interflow);
        stacks.push_back(soilTracers[t].store);
    }
    const int nl = soilLayers;
    // the layered snow pack: its stacks (levels 0..NS) and its top level
    std::vector<double***> snowStacks;
    if (IsLayeredSnowActive() && snowLevels > 0)
    {
        for (int i = 0; i < kSnowFileCount; ++i)
            if (i != kSnowFileUpperIndex)
                if (double*** s = Stack(kLayeredSnowLabels[i])) snowStacks.push_back(s);
        grids.push_back(Grid(kLayeredSnowLabels[kSnowFileUpperIndex]));
    }
    const int ns = snowLevels;
    CellLoop loop(CellDomainOf(*this));
    CopyFromMasters(loop, *log, "soil model", hydrologicUnits, masterHydrologicUnits, *spinUpTable,
                    [&](int r, int c, int mr, int mc)
                    {
                        for (double** g : grids)
                            if (g) g[r][c] = g[mr][mc];
                        for (double*** s : stacks)
                            for (int l = 0; l <= nl; ++l) s[r][c][l] = s[mr][mc][l];
                        for (double*** s : snowStacks)
                            for (int l = 0; l <= ns; ++l) s[r][c][l] = s[mr][mc][l];
                    });
}
