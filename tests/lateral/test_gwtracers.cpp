// The mixing of a solute with the water volumes of a groundwater cell: the
// upwind mixing, held to the range of what mixes where outflows beyond the
// stored water would take it outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "lateral/gwflow.h"

namespace
{
struct MixCase
{
    const char* name;
    double concentration;  // of the cell
    gw::CellVolumes v;
    gw::CarriedConcentrations in;
    double expected;
};

// The range of the concentrations that mix: the cell's and those carried by
// volumes other than 0, widened by the rounding of a mean.
void RangeOf(const MixCase& m, double* lo, double* hi)
{
    const double volumes[] = {m.v.north, m.v.east, m.v.south, m.v.west, m.v.above, m.v.below};
    const double carried[] = {m.in.north, m.in.east, m.in.south, m.in.west, m.in.above, m.in.below};
    *lo = *hi = m.concentration;
    for (int i = 0; i < 6; ++i)
        if (volumes[i] != 0.0)
        {
            *lo = std::min(*lo, carried[i]);
            *hi = std::max(*hi, carried[i]);
        }
    const double slack = gw::kMixingSlack * std::max(std::fabs(*lo), std::fabs(*hi));
    *lo -= slack;
    *hi += slack;
}

// The mass the upwind mixing keeps: the cell's water at its concentration
// plus every volume at the concentration it carries.
double UpwindMass(const MixCase& m)
{
    return m.concentration * m.v.stored + m.v.north * m.in.north + m.v.east * m.in.east +
           m.v.south * m.in.south + m.v.west * m.in.west + m.v.above * m.in.above + m.v.below * m.in.below;
}

// While the outflows (leaving with the cell's concentration) take no more than
// the stored water, the new concentration is the upwind mass over the new
// volume: the solute mass moved between the cells is kept. Where the outflows
// exceed the stored water (opposite-signed volumes of nearly equal size
// around a small store) the upwind value leaves the range of what mixes,
// without bound as the new volume nears 0: it is held at the nearest end.
TEST(GroundwaterTracerMixing, NeverLeavesTheRangeOfWhatMixesAndKeepsTheMassWhileTheStoreLasts)
{
    const MixCase cases[] = {
        {"no inflow keeps the concentration", 3.0, gw::CellVolumes{10, 0, 0, 0, 0, 0, 0},
         gw::CarriedConcentrations{0, 99, 0, 0, 0, 0}, 3.0},
        {"inflow east, outflow west", 3.0, gw::CellVolumes{10, 0, 5, 0, -5, 0, 0},
         gw::CarriedConcentrations{0, 99, 0, 3, 0, 0}, 51.0},
        {"leakage from above, out below", 10.0, gw::CellVolumes{4, 0, 0, 0, 0, 2, -1},
         gw::CarriedConcentrations{0, 0, 0, 0, 40, 10}, (40.0 - 10.0 + 80.0) / 5.0},
        {"outflow takes all the store", 10.0, gw::CellVolumes{2, 1, 0, -2, 0, 0, 0},
         gw::CarriedConcentrations{4, 0, 10, 0, 0, 0}, 4.0},
        {"outflow beyond the store", 10.0, gw::CellVolumes{1, 5, 0, -5.5, 0, 0, 0},
         gw::CarriedConcentrations{2, 0, 10, 0, 0, 0}, 2.0},
        {"two inflows through a flushed cell", 10.0, gw::CellVolumes{1, 2, 0, -5, 6, 0, 0},
         gw::CarriedConcentrations{1, 0, 10, 4, 0, 0}, 1.0},
        {"outflow beyond the store from a dilute cell", 1.0, gw::CellVolumes{1, 0, 3, 0, -3.5, 0, 0},
         gw::CarriedConcentrations{0, 4, 0, 1, 0, 0}, 4.0},
        {"inflow and outflow nearly equal around a tiny store", 1.0,
         gw::CellVolumes{1e-3, 1000, 0, 0, -1000.0005, 0, 0}, gw::CarriedConcentrations{5, 0, 0, 1, 0, 0},
         5.0},
        {"outflows only, the store empties", 3.0, gw::CellVolumes{2, -3, 0, 0, 0, 0, 0},
         gw::CarriedConcentrations{3, 0, 0, 0, 0, 0}, 0.0},
        {"no water at all", 3.0, gw::CellVolumes{0, 0, 0, 0, 0, 0, 0},
         gw::CarriedConcentrations{0, 0, 0, 0, 0, 0}, 0.0},
    };
    for (const MixCase& m : cases)
    {
        SCOPED_TRACE(m.name);
        const double mixed = gw::MixedConcentration(m.concentration, m.v, m.in);
        EXPECT_NEAR(mixed, m.expected, 1e-12 * std::max(1.0, std::fabs(m.expected)));
        if (m.v.Total() <= 0.0) continue;  // an emptied cell holds 0
        double lo = 0.0, hi = 0.0;
        RangeOf(m, &lo, &hi);
        EXPECT_GE(mixed, lo);
        EXPECT_LE(mixed, hi);
        double outflow = 0.0;
        for (double x : {m.v.north, m.v.east, m.v.south, m.v.west, m.v.above, m.v.below})
            outflow += x < 0.0 ? -x : 0.0;
        if (m.v.stored - outflow >= 0.0)
        {
            EXPECT_NEAR(mixed * m.v.Total(), UpwindMass(m), 1e-9 * UpwindMass(m));
        }
    }

    // volumes of both signs and every size, concentrations over six orders
    std::uint64_t seed = 12345;
    const auto next = [&]
    {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) / static_cast<double>(1ULL << 53);
    };
    for (int i = 0; i < 20000; ++i)
    {
        const auto volume = [&]
        { return next() < 0.2 ? 0.0 : (next() - 0.5) * std::pow(10.0, 6.0 * next() - 2.0); };
        const auto conc = [&] { return std::pow(10.0, 6.0 * next()); };
        MixCase m{"random", conc(),
                  gw::CellVolumes{next() < 0.1 ? 0.0 : std::pow(10.0, 5.0 * next() - 3.0), volume(), volume(),
                                  volume(), volume(), volume(), volume()},
                  gw::CarriedConcentrations{conc(), conc(), conc(), conc(), conc(), conc()}, 0.0};
        const double mixed = gw::MixedConcentration(m.concentration, m.v, m.in);
        if (m.v.Total() <= 0.0)
        {
            EXPECT_EQ(mixed, 0.0);
            continue;
        }
        double lo = 0.0, hi = 0.0;
        RangeOf(m, &lo, &hi);
        ASSERT_GE(mixed, lo) << i;
        ASSERT_LE(mixed, hi) << i;
    }
}
}  // namespace
