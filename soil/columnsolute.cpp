// Solutes in the soil-column step (see soil/columnsolute.h).
#include "soil/columnsolute.h"

#include <algorithm>

#include "kernel/teilmod.h"
#include "soil/soilcolumn.h"

// Clears the sums of the cell and must run before its first sub-step. The stores are not touched,
// so the tracer content carries over.
void SolutesBeginCell(SoluteCellStep& s)
{
    for (int t = 0; t < s.count; ++t)
    {
        SoluteTracerCell& x = s.tracers[t];
        x.direct = x.interflow = x.directWeight = x.interflowWeight = 0.0;
        x.directLast = x.interflowLast = 0.0;
        x.inputAmount = x.riverAmount = x.baseflowAmount = x.exfiltrationAmount = x.decayed = 0.0;
    }
}

void SolutesBeginSubStep(SoluteCellStep& s, const SoilColumn& c, double dt)
{
    const int nl = c.layers;
    for (int t = 0; t < s.count; ++t)
    {
        SoluteTracerCell& x = s.tracers[t];
        // The factor depends on the sub-step length, so it has to be renewed whenever dt may have
        // changed.
        x.kind.decayFactor = SoluteDecayFactor(x.halfLifeDays, dt);
        // the saturated layers below the groundwater layer hold the aquifer's water
        if (s.groundwaterModel && x.kind.evaporating && x.aquifer)
            for (int k = std::max(c.groundwaterLayer, 0) + 1; k <= nl; ++k) x.store[k] = *x.aquifer;
    }
}

void SolutesWaterInput(SoluteCellStep& s, const SoluteSurfaceWater& w)
{
    // Silting water counts only where it reaches the pond or the soil: input 5, snow runoff 2 and
    // silting 1 make 8 then, otherwise 7.
    const double water = w.input + w.snowRunoff + (w.pond || w.siltingIntoSoil ? w.silting : 0.0);
    for (int t = 0; t < s.count; ++t)
    {
        SoluteTracerCell& x = s.tracers[t];
        x.store[0] = SoluteWaterInput(x.kind, x.store[0], x.input, water, s.pondBefore, w.pond);
        // Only tracers balanced as amounts keep an input sum; evaporating ones are averaged by
        // water instead.
        if (!x.kind.evaporating) x.inputAmount += x.input * water;
    }
}

void SolutesAfterIteration(SoluteCellStep& s, const SoilColumn& c, double dt, const SoluteSurfaceResult& r,
                           bool pond)
{
    // Turns m/s into mm per sub-step: 1e-6 m/s over 3600 s is 3.6 mm.
    const double toMm = dt * 1000.0;
    // the water on the surface besides what infiltrated: on a pond cell the
    // pond that stays as well as its overflow, so that the infiltrating
    // water takes only its own share of the surface tracer
    const double runoffMm = pond ? r.directflowMm : r.directflowMm - r.siltingMm;
    // Without a pond, 5 mm of direct flow with 2 mm of silting leave 3 mm; with a pond, 5 mm of
    // overflow and 20 mm staying give 25 mm.
    const double surfaceRate = (pond ? r.directflowMm + r.pondMm : runoffMm) / toMm;
    // The water fluxes are the same for all tracers, so they are worked out once before the loop.
    const SoluteColumnFlow flow =
        SoluteFlowOfColumn(c, dt, surfaceRate, r.interflowRate, s.groundwaterModel, s.aquiferBelow);
    const double interflowMm = r.interflowRate * toMm;
    for (int t = 0; t < s.count; ++t)
    {
        SoluteTracerCell& x = s.tracers[t];
        const SoluteKind& kind = x.kind;
        SoluteBoundary boundary;
        boundary.river = x.river;
        boundary.groundwater = s.groundwaterModel && x.aquifer ? *x.aquifer : 0.0;
        SoluteExports ex;
        SoluteTransportColumn(flow, kind, boundary, x.store, ex);
        // Written back so that the next SolutesBeginSubStep fills the saturated layers from the
        // updated aquifer.
        if (s.groundwaterModel && x.aquifer) *x.aquifer = ex.aquiferConc;

        double direct = 0.0;
        if (!pond)
        {
            direct = SoluteDirectRunoff(kind, x.store[0], runoffMm / toMm, dt);
            // Silting water was taken out of runoffMm above and rejoins the direct flow here, as a
            // weighted mean or as an amount: 2 mm at 10 add 20.
            if (r.siltingMm > 0.0 && x.hasSilting)
            {
                if (kind.evaporating)
                    direct = MixWeightedMeanOf(x.silting, direct, r.siltingMm, runoffMm);
                else
                {
                    direct += r.siltingMm * x.silting;
                    x.inputAmount += r.siltingMm * x.silting;
                }
            }
        }
        else if (r.directflowMm > 0.0)
        {
            // the overflow takes its share of the pond
            const double share = r.directflowMm / (r.directflowMm + std::max(r.pondMm, 0.0));
            // With 5 mm of overflow and 15 mm staying, the share is 0.25.
            direct = SolutePondOverflow(kind, x.store[0], r.directflowMm / toMm, share, dt);
        }

        if (kind.evaporating)
        {
            // Holds concentration times mm until SolutesEndCell divides by the weight.
            x.direct += direct * r.directflowMm;
            x.directWeight += r.directflowMm;
            x.directLast = direct;
            x.interflow += ex.interflow * interflowMm;
            x.interflowWeight += interflowMm;
            x.interflowLast = ex.interflow;
        }
        else
        {
            x.direct += direct;
            x.interflow += ex.interflow;
            x.riverAmount += ex.riverInput + ex.groundwaterInput;
            x.baseflowAmount += ex.baseflow;
            x.exfiltrationAmount += ex.exfiltration;
            x.decayed += ex.decayed;
        }
    }
}

// Must run once, after the last sub-step, since a second call would divide again. 2 mm at 5 and 6
// mm at 9 give 64 / 8 = 8.
void SolutesEndCell(SoluteCellStep& s)
{
    for (int t = 0; t < s.count; ++t)
    {
        SoluteTracerCell& x = s.tracers[t];
        if (!x.kind.evaporating) continue;
        // Without any flow the weight is zero, and the last concentration is used instead of a
        // division by zero.
        x.direct = x.directWeight > 0.0 ? x.direct / x.directWeight : x.directLast;
        x.interflow = x.interflowWeight > 0.0 ? x.interflow / x.interflowWeight : x.interflowLast;
    }
}
