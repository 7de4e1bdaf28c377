// Solutes in the snow pack of a cell: what the water input brings into the
// pack, radioactive decay, and what leaves with the outflow of the pack.
// Pure functions; concentrations per mm of water, amounts in mm times
// concentration.
#pragma once

namespace snowtracer
{
struct TracerParameters
{
    bool evaporating = false;  // the tracer is a property of the water (kept as a concentration)
    bool radioactive = false;
    double decayFactor = 1.0;  // per step
    double maxConcentration = 0.0;
};

// The tracer storage after decay and the water input P of concentration
// `input` joined a pack of `pack` mm: an evaporating tracer mixes as a
// concentration (0 when pack and input are both 0), any other one adds its
// mass P * input.
double TracerIntoPack(const TracerParameters& p, double storage, double input, double pack, double P);

struct TracerOutflow
{
    double storage = 0.0;
    double concentration = 0.0;  // of the outflow
};
// The share of the stored tracer that leaves with the outflow O of a pack
// now holding `solid` and `liquid` mm, limited to O times the maximum
// concentration; an evaporating tracer leaves at its concentration and stays.
TracerOutflow TracerWithOutflow(const TracerParameters& p, double storage, double O, double solid,
                                double liquid);
}  // namespace snowtracer
