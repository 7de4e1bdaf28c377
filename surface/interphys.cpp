/*
 * Passes one step's water, and a tracer dissolved in it, through a single vegetation layer.
 * TraceLayer repeats the fill and overflow of InterceptLayer without its evaporation. Both
 * therefore need the same input, cover, capacity and storage from before the step.
 */
#include "surface/interphys.h"

#include <algorithm>

namespace intercept
{
double StorageCapacity(double intercepCap, double lai, double hmax)
{
    return intercepCap >= 0.0 ? intercepCap * lai : lai * hmax;
}

LayerStep InterceptLayer(double input, double cover, double capacity, double storage, double potTranspiration,
                         double potInterception, int method)
{
    LayerStep r;
    r.throughfall = (1.0 - cover) * input;
    double s = storage + cover * input;
    // With input 10, cover 0.8, storage 1 and capacity 2 the leaves would hold 9 and spill 7, so
    // the throughfall is 2 + 7 = 9.
    if (s > capacity)
    {
        r.throughfall += s - capacity;
        s = capacity;
    }
    double t = potTranspiration;
    double e = 0.0;
    if (method == 1 || method == 11)
    {
        if (t < s)
        {
            e = t;
            t = 0.0;
            s -= e;
        }
        else
        {
            e = s;
            t -= s;
            s = 0.0;
        }
        r.transpirationUsed = e;
    }
    else if (method == 2 || method == 12)
    {
        e = potInterception < s ? potInterception : s;
        // Evaporation may exceed the transpiration demand here: with s 2, potInterception 3 and t
        // 1.5, e is 2, 1.5 is charged and t ends at 0.
        r.transpirationUsed = std::min(t, e);
        t -= r.transpirationUsed;
        s -= e;
    }
    r.storage = s;
    r.evaporation = e;
    r.transpiration = t;
    return r;
}

TracerStep TraceLayer(const TracerParameters& tracer, double stored, double cIn, double input, double cover,
                      double capacity, double storage)
{
    TracerStep r;
    stored *= tracer.decayFactor;
    double falling = (1.0 - cover) * input;
    const double toLeaves = cover * input;
    double outMass = 0.0;
    if (tracer.evaporating)
    {
        r.outflow = cIn;
        const double sum = storage + toLeaves;
        stored = sum == 0.0 ? 0.0 : (stored * storage + cIn * toLeaves) / sum;
    }
    else
    {
        outMass = cIn * falling;
        stored += cIn * toLeaves;
    }
    const double s = storage + toLeaves;
    if (s > capacity)
    {
        const double excess = s - capacity;
        if (tracer.evaporating)
        {
            const double sum = excess + falling;
            r.outflow = sum == 0.0 ? 0.0 : (stored * excess + r.outflow * falling) / sum;
        }
        else
        {
            const double share = s > 0.0 ? excess / s * stored : 0.0;
            // The overflow takes its proportional part of the mass, capped by the maximum
            // concentration in the spilled water; the rest stays on the leaves.
            const double moved = std::min(share, excess * tracer.maxConcentration);
            stored -= moved;
            outMass += moved;
        }
        falling += excess;
    }
    if (!tracer.evaporating) r.outflow = falling > 0.0 ? outMass / falling : 0.0;
    r.stored = stored;
    return r;
}
}  // namespace intercept
