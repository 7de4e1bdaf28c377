// Unit conversions of discharge routing.
//
// Water moves between the routing objects as a depth in mm per time step over
// an area; discharges are in m3/s. With the step length dt in minutes and the
// area A in km2:
//     depth     q = Q * 0.06 * dt / A              [mm per step]
//     discharge Q = q * A * 16.6666667 / dt        [m3/s]
// (16.6666667 = 1000 / 60, kept at the model's eight digits, so that the two
// conversions are inverse to about 1e-8 only.)
#pragma once

#include <cmath>

namespace routing
{

// Q [m3/s] over A [km2] in dt [min] as mm per step.
inline double ToDepth(double discharge, double area, double dt) { return discharge * 0.06 * dt / area; }

// q [mm per step] over A [km2] in dt [min] as m3/s.
inline double ToDischarge(double depth, double area, double dt) { return depth * area * 16.6666667 / dt; }

// Concentration of two mixed waters, weighted by the absolute amounts; 0 when
// both weights are 0.
inline double MixConcentration(double c1, double c2, double w1, double w2)
{
    const double sum = std::fabs(w1) + std::fabs(w2);
    if (sum == 0.0) return 0.0;
    return (c1 * std::fabs(w1) + c2 * std::fabs(w2)) / sum;
}

// Largest of values[1..subSteps].
inline double MaxOverSubsteps(const double* values, int subSteps)
{
    double m = values[1];
    for (int k = 2; k <= subSteps; ++k)
        if (values[k] > m) m = values[k];
    return m;
}

}  // namespace routing
