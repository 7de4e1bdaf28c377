// Hydrologic response units of the soil model during SpinUp: the soil
// columns of the units' master cells are computed, and every other cell of a
// unit takes the state and the fluxes of its master after the column loop.
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/responseunits.h"
#include "kernel/spinuptable.h"
#include "soil/snowcolumn.h"
#include "soil/unsatzon.h"

void unsatzonmodellklasse::CopyUnitStates()
{
    if (!inputs_.hydrologicUnits || !inputs_.masterHydrologicUnits || !Setup().spinUpTable) return;
    // grids of other modules, bound at the first copy (the run is set up by then)
    if (!unitGridsBound_)
    {
        unitPermafrostThawDepth_ = BindOptionalGrid(*this, label::kPermafrostThawDepth);
        const int ownRatio = StoreIndexOf(label::kEtrToEtp);
        unitEtrToEtp_ = ownRatio > 0 ? registry_.Bind(label::kEtrToEtp, false)
                                     : BindOptionalGrid(*this, label::kEtrToEtp);
        unitGridsBound_ = true;
    }
    const UnsatGridHandles& own = grids_;
    std::vector<double**> grids;
    for (const BoundGrid* g : std::initializer_list<const BoundGrid*>{
             &own.ponding, &own.drainageLevel, &own.irrigation, &unitPermafrostThawDepth_, &own.maxPumping,
             &own.thawDepth, &own.frozenInGroundwater, &unitEtrToEtp_})
        grids.push_back(g->data);
    grids.push_back(inputs_.realEvaporation);
    for (const BoundGrid* g : std::initializer_list<const BoundGrid*>{
             &own.groundwaterDistance, &own.groundwaterLevel, &own.baseflow, &own.drainageFlow,
             &own.directflow, &own.interflow, &own.macropore, &own.recharge, &own.percolation, &own.uprise,
             &own.infiltrationExcess, &own.totalInfiltration, &own.thetaInGroundwater, &own.soilWaterTop,
             &own.soilWaterRootZone, &own.rootDepth, &own.subSteps})
        grids.push_back(g->data);
    if (groundwater_.ModelOn())
        for (const BoundGrid* g :
             std::initializer_list<const BoundGrid*>{&own.riverExfiltration, &own.riverInfiltration})
            grids.push_back(g->data);
    grids.push_back(loop_.WaterInput());
    grids.push_back(inputs_.siltingUpGrid);
    for (double** g : inputs_.realTranspiration) grids.push_back(g);
    std::vector<double***> stacks;
    for (const BoundGrid* g : std::initializer_list<const BoundGrid*>{
             &own.temperature, &own.theta, &own.geodeticHeads, &own.hydraulicHeads, &own.qDown})
        if (g->levels) stacks.push_back(g->levels);
    // the tracers' stores and the tracer of the runoff
    for (std::size_t t = 1; t < solutes_.Tracers().size(); ++t)
    {
        grids.push_back(solutes_[t].directRunoff);
        grids.push_back(solutes_[t].interflow);
        stacks.push_back(solutes_[t].store);
    }
    const int nl = soilLayers;
    // the layered snow pack: its stacks (levels 0..NS) and its top level
    std::vector<double***> snowStacks;
    if (IsLayeredSnowActive() && snowPack_.Levels() > 0)
    {
        for (int i = 0; i < kSnowFileCount; ++i)
            if (i != kSnowFileUpperIndex)
                if (double*** s = own.snow[i].levels) snowStacks.push_back(s);
        grids.push_back(own.snow[kSnowFileUpperIndex].data);
    }
    const int ns = snowPack_.Levels();
    CellLoop loop(CellDomainOf(*this));
    CopyFromMasters(loop, *log, "soil model", inputs_.hydrologicUnits, inputs_.masterHydrologicUnits,
                    *Setup().spinUpTable,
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
