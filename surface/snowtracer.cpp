// Solutes in the snow pack.
#include "surface/snowtracer.h"

#include <algorithm>

#include "kernel/teilmod.h"

namespace snowtracer
{
double TracerIntoPack(const TracerParameters& p, double storage, double input, double pack, double P)
{
    if (p.radioactive) storage *= p.decayFactor;
    // Decay is already applied, so it also acts in dry steps. The negated test sends NaN input
    // here too.
    if (!(P > 0.0)) return storage;
    if (p.evaporating) return MixWeightedMeanOf(storage, input, pack, P);
    return storage + P * input;
}

TracerOutflow TracerWithOutflow(const TracerParameters& p, double storage, double O, double solid,
                                double liquid)
{
    TracerOutflow r;
    if (p.evaporating)
    {
        r.storage = storage;
        r.concentration = storage;
        return r;
    }
    const double water = O + liquid + solid;
    const double leaving = water > 0.0 ? storage * O / water : 0.0;
    // With storage 10, O = 2 and 3 mm left, 4 would leave; a maxConcentration of 1.5 limits this
    // to 3, so 7 stays.
    const double L = std::min(O * p.maxConcentration, leaving);
    r.storage = storage - L;
    r.concentration = O > 0.0 ? L / O : 0.0;
    return r;
}
}  // namespace snowtracer
