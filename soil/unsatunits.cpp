// Hydrologic response units of the soil model during SpinUp: the soil
// columns of the units' master cells are computed, and every other cell of a
// unit takes the state and the fluxes of its master after the column loop.
#include "soil/unsatunits.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "kernel/responseunits.h"
#include "kernel/spinuptable.h"
#include "soil/snowcolumn.h"
#include "soil/unsatcontext.h"
#include "soil/unsathandles.h"
#include "soil/unsatinputs.h"
#include "soil/unsatregistry.h"
#include "soil/unsatsolute.h"

void SoilUnitCopy::CopyMasterStates(const SoilUnitSources& m)
{
    const SoilModelContext& module = m.context;
    const SoilInputGrids& inputs = m.inputs;
    if (!inputs.hydrologicUnits || !inputs.masterHydrologicUnits || !module.Setup().spinUpTable) return;
    // grids of other modules, bound at the first copy (the run is set up by then)
    if (!bound_)
    {
        permafrostThawDepth_ = module.BindOptionalGrid(label::kPermafrostThawDepth);
        const int ownRatio = m.registry.IndexOf(label::kEtrToEtp);
        etrToEtp_ = ownRatio > 0 ? m.registry.Bind(label::kEtrToEtp, false)
                                 : module.BindOptionalGrid(label::kEtrToEtp);
        bound_ = true;
    }
    const UnsatGridHandles& own = m.grids;
    std::vector<double**> grids;
    for (const BoundGrid* g : std::initializer_list<const BoundGrid*>{
             &own.ponding, &own.drainageLevel, &own.irrigation, &permafrostThawDepth_, &own.maxPumping,
             &own.thawDepth, &own.frozenInGroundwater, &etrToEtp_})
        grids.push_back(g->data);
    grids.push_back(inputs.realEvaporation);
    for (const BoundGrid* g : std::initializer_list<const BoundGrid*>{
             &own.groundwaterDistance, &own.groundwaterLevel, &own.baseflow, &own.drainageFlow,
             &own.directflow, &own.interflow, &own.macropore, &own.recharge, &own.percolation, &own.uprise,
             &own.infiltrationExcess, &own.totalInfiltration, &own.thetaInGroundwater, &own.rootZoneTheta,
             &own.profileWater, &own.rootDepthMm, &own.subSteps})
        grids.push_back(g->data);
    if (m.groundwaterModel)
        for (const BoundGrid* g :
             std::initializer_list<const BoundGrid*>{&own.riverExfiltration, &own.riverInfiltration})
            grids.push_back(g->data);
    grids.push_back(m.waterInput);
    grids.push_back(inputs.siltingUpGrid);
    for (double** g : inputs.realTranspiration) grids.push_back(g);
    std::vector<double***> stacks;
    for (const BoundGrid* g :
         std::initializer_list<const BoundGrid*>{&own.temperature, &own.theta, &own.qDown})
        if (g->levels) stacks.push_back(g->levels);
    // heights above the datum: the soil's layer boundaries and hydraulic
    // heads, copied relative to each cell's own surface (level 0 of its
    // geodetic heads)
    double*** const surface = own.geodeticHeads.levels;
    std::vector<double***> heights;
    for (const BoundGrid* g :
         std::initializer_list<const BoundGrid*>{&own.geodeticHeads, &own.hydraulicHeads})
        if (g->levels) heights.push_back(g->levels);
    // the tracers' stores and the tracer of the runoff
    for (std::size_t t = 1; t < m.solutes.Tracers().size(); ++t)
    {
        grids.push_back(m.solutes[t].directRunoff);
        grids.push_back(m.solutes[t].interflow);
        stacks.push_back(m.solutes[t].store);
    }
    const int nl = m.soilLayers;
    // the layered snow pack: its stacks (levels 0..NS) and its top level;
    // its levels' heights and hydraulic heads lie on the cell's own surface
    // (-9999: a level without snow)
    std::vector<double***> snowStacks, snowHeights;
    if (m.layeredSnow && m.snowLevels > 0)
    {
        for (int i = 0; i < kSnowFileCount; ++i)
            if (i != kSnowFileUpperIndex)
                if (double*** s = own.snow[i].levels)
                    (i == kSnowFileGeodetic || i == kSnowFileHydraulic ? snowHeights : snowStacks)
                        .push_back(s);
        grids.push_back(own.snow[kSnowFileUpperIndex].data);
    }
    const int ns = m.snowLevels;
    const double nodata = module.Setup().nodata;
    CellLoop loop(module.Domain());
    CopyFromMasters(loop, module.Log(), "soil model", inputs.hydrologicUnits, inputs.masterHydrologicUnits,
                    *module.Setup().spinUpTable,
                    [&](int r, int c, int mr, int mc)
                    {
                        const double shift = surface ? surface[r][c][0] - surface[mr][mc][0] : 0.0;
                        for (double** g : grids)
                            if (g) g[r][c] = g[mr][mc];
                        for (double*** s : stacks)
                            for (int l = 0; l <= nl; ++l) s[r][c][l] = s[mr][mc][l];
                        for (double*** s : heights)
                            for (int l = 0; l <= nl; ++l) s[r][c][l] = s[mr][mc][l] + shift;
                        for (double*** s : snowStacks)
                            for (int l = 0; l <= ns; ++l) s[r][c][l] = s[mr][mc][l];
                        for (double*** s : snowHeights)
                            for (int l = 0; l <= ns; ++l)
                            {
                                const double v = s[mr][mc][l];
                                s[r][c][l] = IsMissing(v, nodata) ? v : v + shift;
                            }
                    });
}
