// Root-water uptake and soil evaporation of the soil column, per soil
// sub-step and vegetation layer. The potential transpiration Tp (m/s) is
// spread over the root layers by the root shape
//
//     w_i = (1 - zeta/R) (1 + RootDist zeta/R) (d_i/R),   normalised,
//
// zeta the depth of the layer centre within the root zone of depth R. Wet
// stress (theta above TReduWet theta_s, falling linearly to LimitReduWet at
// saturation) and dry stress (theta below the water content at the suction
// HReduDry, falling linearly to 0 at theta_r) pass a layer's share on to the
// layer below (at most tripling it) or to the soil evaporation demand. The
// soil evaporation is drawn from the layers down to EvapMaxDepth. The water
// is then taken from the layers' water contents; demand of root layers below
// the groundwater level is met from the groundwater layer downward, never
// below field capacity.
#pragma once

#include "soil/soilcolumn.h"

// Distributes the transpiration rate tp (m/s, cover c) and the evaporation
// rate ep (m/s) over the layers: c.transpiration and c.evaporation (m/s) and
// c.rootWeight. rootDepth (m) is raised to d[1] when smaller. g is the
// groundwater layer. Returns the number of root layers.
int RootUptakeDistribution(SoilColumn& c, const soil_entry& soil, const RootParameters& rp, double ep,
                           double dt, double evapMaxDepth, double& rootDepth, double cover, double tp, int g);

// Withdraws the distributed transpiration of one vegetation layer from the
// water contents (see the header note); groundwaterLevel is the cell's
// "groundwater_level" value. Returns the real transpiration in m/s.
double WithdrawTranspiration(SoilColumn& c, const soil_entry& soil, int nroot, double groundwaterLevel,
                             double dt);

// Withdraws the soil evaporation from layers 1, 2, ... while it is positive,
// at most down to nroot; raises c.lowestLayer to the deepest layer drawn
// from. Returns the evaporation withdrawn in m/s.
double WithdrawEvaporation(SoilColumn& c, int nroot, double dt);
