/*
 * Balances the water at the top of the soil column for one sub-step: surface stores pay
 * transpiration demand, macropores pass part of the offered water straight to deeper layers, and
 * what does not infiltrate is split after the iteration. MacroporeInfiltration lowers the offered
 * rate by the amount it adds to theta, so that water is not offered twice. Its result in mm must
 * reach SurfaceRunoffAfterIteration as the macropore field, which is taken out of the pond storage
 * there.
 */
#include "soil/columnsurface.h"

#include <algorithm>
#include <cmath>

#include "tables/soiltab.h"

double ServeTranspirationFromStore(double store, int layers, const char* present, double* demand,
                                   double* served)
{
    for (int k = 1; k <= layers && store > 0.0; ++k)
    {
        if (!present[k]) continue;
        // A store of 3 mm against demands of 2 and 4 mm gives the first layer 2 and the second 1,
        // leaves a demand of 3 and returns 0.
        const double take = std::min(store, demand[k]);
        if (take <= 0.0) continue;
        demand[k] -= take;
        served[k] += take;
        store -= take;
    }
    return store;
}

double MacroporeInfiltration(SoilColumn& c, const soil_entry& soil, double dt, double& offered)
{
    const int nl = c.layers;
    for (int k = 1; k <= nl; ++k) c.macroporeInflow[k] = 0.0;
    if (offered <= soil.PMacroThresh) return 0.0;
    // macropore layers: layer 1 when its centre lies above the macropore
    // depth, then downward while the next layer's centre does
    const double depth = soil.MacroDepth;
    int last = 0;
    // A MacroDepth of 0.55 m over layers of 0.2 m gives last = 3, as the centres at 0.1, 0.3 and
    // 0.5 m lie above it.
    if (depth - c.d[1] / 2.0 > 0.0)
    {
        last = 1;
        double sum = c.d[1];
        while (last < nl && sum < depth - c.d[last + 1] / 2.0)
        {
            ++last;
            sum += c.d[last];
        }
    }
    if (last == 0) return 0.0;

    const double toMm = dt * 1000.0;
    double flow = std::min(soil.MacroCapacity, offered - soil.PMacroThresh);
    double taken = 0.0;
    // depth of the layer centres
    double bottom = 0.0;
    for (int k = 1; k <= last; ++k) bottom += c.d[k];
    for (int k = last; k >= 1 && flow > 0.0; --k)
    {
        const double centre = bottom - c.d[k] / 2.0;
        bottom -= c.d[k];
        const double capacity = soil.MacroCapacity * std::pow(soil.CapacityRedu, centre);
        const double free = (c.thetaSat[k] - c.theta[k]) * c.d[k] * 1000.0;  // mm
        if (free <= 0.0) continue;
        const double brought = flow * toMm;
        // Free space is the limit here: with 5 mm brought, 2 mm free and a capacity of 3 mm, the
        // layer saturates and 3 mm go on to the layer above. In the other two branches the amount
        // added cannot exceed the free space.
        if (brought > free && free < capacity * toMm)
        {
            c.theta[k] = c.thetaSat[k];
            c.macroporeInflow[k] = free / toMm;
            taken += free;
            flow -= free / toMm;
        }
        else if (flow <= capacity)
        {
            c.theta[k] += brought / (1000.0 * c.d[k]);
            c.macroporeInflow[k] = brought / toMm;
            taken += brought;
            break;
        }
        else
        {
            c.theta[k] += capacity * dt / c.d[k];
            c.macroporeInflow[k] = capacity;
            taken += capacity * toMm;
            flow -= capacity;
        }
    }
    offered -= taken / toMm;
    return taken;
}

double SiltingUpTermOfSubStep(SiltingMode mode, double gridValue, int subSteps, double standing)
{
    switch (mode)
    {
        case SiltingMode::DirectRunoff:
            // A step total of 12 mm over 4 sub-steps with 1 mm standing gives 4 mm.
            return gridValue / std::max(1, subSteps) + standing;
        case SiltingMode::SurfaceStorage:
            return gridValue;
        case SiltingMode::None:
            break;
    }
    return 0.0;
}

SurfaceRunoff SurfaceRunoffAfterIteration(const SurfaceWater& w, double q0, double surfaceExfiltration,
                                          double dt, SiltingMode silting, double* pondStorage, double maxPond)
{
    const double toMm = dt * 1000.0;
    SurfaceRunoff r;
    const double pondPart = pondStorage ? *pondStorage - w.macropore : 0.0;
    if (q0 < 0.0)
    {
        r.excess = (w.offered + q0 + w.snowRunoffRate) * toMm - pondPart;
        r.infiltration = -q0 * toMm;
    }
    else
        r.excess = (w.offered + w.snowRunoffRate) * toMm - pondPart;
    r.excess = std::max(0.0, r.excess);
    double rate = r.excess / toMm + surfaceExfiltration;
    if (silting != SiltingMode::SurfaceStorage) rate += w.silting / toMm;
    if (pondStorage)
    {
        // what stays on the surface, up to the pond's limit
        const double left = *pondStorage - w.macropore + (q0 + surfaceExfiltration) * toMm;
        // Pond cells replace the rate from above: 10 mm stored, less 1 for macropores and 2 net
        // infiltration, leaves 7, so a limit of 5 sends 2 mm to direct runoff.
        if (left > maxPond)
        {
            rate = (left - maxPond) / toMm;
            *pondStorage = maxPond;
        }
        else
        {
            *pondStorage = left;
            rate = 0.0;
        }
    }
    r.directflow = rate * toMm;
    return r;
}
