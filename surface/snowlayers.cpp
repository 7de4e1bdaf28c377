// Solid water added to and taken from the layered snow pack.
#include "surface/snowlayers.h"

#include <algorithm>

namespace
{
// a thickness at or below it: an empty level
constexpr double kEmpty = -9999.0;

// Maps the marker that Remove leaves in an emptied level to 0, so Add can compute with it.
double Thickness(double t) { return t <= kEmpty ? 0.0 : t; }

// Both paths end here: entry 0 of solid is rebuilt as the sum of levels 1 to levels, and e becomes
// the uppermost filled level.
void Finish(LayeredSnowCell& cell, int e)
{
    double sum = 0.0;
    for (int k = 1; k <= cell.levels; ++k) sum += cell.solid[k];
    cell.solid[0] = sum;
    *cell.upperIndex = e;
}

void Add(LayeredSnowCell& cell, double A, double airTemperature)
{
    const int L = cell.levels;
    // An emptied pack has index levels + 1; the clamp makes new snow start in the bottom level.
    int e = std::min(static_cast<int>(*cell.upperIndex), L);
    if (A <= 0.0 || e < 1)
    {
        Finish(cell, e);
        return;
    }
    for (;;)
    {
        double l = A;
        if (e > 1)
        {
            // Room left, as mass: a 0.2 m level filled to 0.15 m at dry density 100 takes 5 mm, so
            // of 8 mm the other 3 go one level up. Level 1 has no limit and takes any rest.
            const double capacity =
                (cell.levelThickness[e] - Thickness(cell.thickness[e])) * cell.dryDensity[e];
            if (capacity <= 0.0)
            {
                --e;
                continue;
            }
            l = std::min(A, capacity);
        }
        if (cell.temperature)
        {
            const double t = std::min(airTemperature + cell.freshSnowOffset, 0.0);
            const double before = cell.solid[e];
            // Mass-weighted mean, so it must precede the change of solid; with before = 0 the old
            // value, even the empty marker, drops out.
            cell.temperature[e] = (cell.temperature[e] * before + t * l) / (before + l);
        }
        cell.solid[e] += l;
        // a level without dry density keeps its thickness
        cell.thickness[e] =
            Thickness(cell.thickness[e]) + (cell.dryDensity[e] > 0.0 ? l / cell.dryDensity[e] : 0.0);
        cell.density[e] =
            cell.thickness[e] != 0.0 ? (cell.solid[e] + cell.liquid[e]) / (cell.thickness[e] * 1000.0) : 0.0;
        A -= l;
        if (A <= 0.0 || e == 1) break;
        --e;
    }
    Finish(cell, e);
}

// Takes snow from the top down: with 3 mm above 10 mm, R = 5 empties the upper level and leaves 8
// mm in the next, which becomes the uppermost. Any R beyond the whole pack is dropped.
void Remove(LayeredSnowCell& cell, double R)
{
    const int L = cell.levels;
    const int U = static_cast<int>(*cell.upperIndex);
    int e = U;
    if (R <= 0.0 || U > L)
    {
        Finish(cell, e);
        return;
    }
    for (int i = std::max(U, 1); i <= L; ++i)
    {
        if (R >= cell.solid[i])
        {
            R -= cell.solid[i];
            cell.solid[i] = 0.0;
            cell.liquid[0] += cell.liquid[i];
            cell.liquid[i] = 0.0;
            cell.density[i] = cell.empty;
            cell.thickness[i] = cell.empty;
            if (cell.temperature) cell.temperature[i] = cell.empty;
            e = i + 1;
            if (R <= 0.0) break;
        }
        else
        {
            // Density and liquid stay, so the level gets thinner: 8 mm solid plus 2 mm liquid at
            // density 0.1 gives 0.1 m.
            cell.solid[i] -= R;
            // a level of density 0 has no thickness
            cell.thickness[i] =
                cell.density[i] > 0.0 ? (cell.solid[i] + cell.liquid[i]) / cell.density[i] / 1000.0 : 0.0;
            e = i;
            break;
        }
    }
    Finish(cell, e);
}
}  // namespace

void UpdateLayeredSnowPack(LayeredSnowCell& cell, double weight, double amount, double airTemperature)
{
    // Without a layered pack the call does nothing.
    if (!cell.solid || !cell.upperIndex || cell.levels < 1) return;
    if (amount >= 0.0)
        Add(cell, weight * amount, airTemperature);
    else
        Remove(cell, -amount * weight);
}
