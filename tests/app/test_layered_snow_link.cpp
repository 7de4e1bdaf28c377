// The layered snow pack shared by the snow model and the soil column over a
// winter of hourly steps (water only, without the heat scheme): the snow
// model adds new snow and takes melt through UpdateLayeredSnowPack, the soil
// column percolates the pack and hands its outflow to the soil; the pack's
// solid water equals the snow model's storage at every step, and the water
// of snow, pack and soil is conserved. Once with water only, once with the
// heat of soil and snow levels (melt and refreezing inside the pack).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../soil/column_fixture.h"
#include "soil/snowcolumn.h"
#include "soil/soilheat.h"
#include "soil/unsatcfg.h"
#include "surface/snowlayers.h"

using columntest::CellStacks;
using columntest::MakeSoil;
using columntest::SoilSpec;
using columntest::UniformTheta;

namespace
{
constexpr double kEmpty = -9999.0;
constexpr int kLevels = 5;

soil_entry SnowType() { return columntest::SnowLevels(kLevels, 1000.0); }

// One cell's snow stacks as the soil model sets them up (read flag 0).
struct SnowStacks
{
    std::vector<double> swes, swel, theta, head, geo, flux, thick, dens;
    double upper = kLevels;
    SnowStacks()
        : swes(kLevels + 1, 0.0),
          swel(kLevels + 1, 0.0),
          theta(kLevels + 1, 0.02),
          head(kLevels + 1, 0.0),
          geo(kLevels + 1, 0.0),
          flux(kLevels + 1, 0.0),
          thick(kLevels + 1, kEmpty),
          dens(kLevels + 1, kEmpty)
    {
        for (int m = kLevels - 1; m >= 0; --m)
            geo[static_cast<std::size_t>(m)] = geo[static_cast<std::size_t>(m) + 1] + 0.1;
    }
    double Sum(const std::vector<double>& v) const
    {
        double s = 0.0;
        for (int l = 1; l <= kLevels; ++l) s += v[static_cast<std::size_t>(l)];
        return s;
    }
};
// A winter of ten days: snow on the first five (air at -6 degC), then melt
// and some rain (air at +4 degC).
void RunWinter(bool withHeat)
{
    SoilSpec spec;
    spec.layers = 10;
    soil_entry soil = MakeSoil(spec);
    HeatTransferSettings heat;
    heat.method = 11;
    std::vector<soil_entry> table(2);
    table[0].code = 1;
    table[1] = soil;
    std::vector<soil_entry> snowTable(2);
    snowTable[0].code = 1;
    snowTable[1] = SnowType();
    if (withHeat)
    {
        CompleteThermalValues(table.data(), heat);
        CompleteThermalValues(snowTable.data(), heat);
        soil = table[1];
    }
    CellStacks cell(soil, UniformTheta(soil, 3.0));
    const soil_entry& snowType = snowTable[1];
    std::vector<double> packTemperature(kLevels + 1, kEmpty);
    std::vector<double> soilTemperature(static_cast<std::size_t>(spec.layers) + 1, 1.0);
    SnowStacks pack;
    SoilColumn column(kLevels, spec.layers);
    ColumnSettings settings;
    ColumnCellInput in;
    in.soil = &soil;

    std::vector<double> temperature(kLevels + 2, 0.0);
    double solid = 0.0, liquid = 0.0;  // the snow model's storages
    const double soilBefore = cell.StorageMm(soil);
    double snowfall = 0.0, rain = 0.0, runoff = 0.0;
    int phaseChanges = 0;
    for (int step = 0; step < 24 * 10; ++step)
    {
        // the snow model: snow on the first five days, then melt and some rain
        const double air = step < 120 ? -6.0 : 4.0;
        const bool snowing = step < 120 && step % 3 != 0;
        const double fall = snowing ? 1.5 + 0.5 * (step % 4) : 0.0;
        const double rainNow = step >= 150 && step % 6 == 0 ? 0.8 : 0.0;
        double melt = step >= 120 ? std::min(solid, 0.4 + 0.1 * (step % 3)) : 0.0;
        LayeredSnowCell layers;
        layers.levels = kLevels;
        layers.solid = pack.swes.data();
        layers.liquid = pack.swel.data();
        layers.thickness = pack.thick.data();
        layers.density = pack.dens.data();
        layers.upperIndex = &pack.upper;
        layers.levelThickness = snowType.thickness.data();
        layers.dryDensity = snowType.DryDensity.data();
        if (withHeat) layers.temperature = packTemperature.data();
        layers.liquid[0] = 0.0;
        if (fall > 0.0)
        {
            solid += fall;
            UpdateLayeredSnowPack(layers, 1.0, fall, air);
        }
        if (melt > 0.0)
        {
            solid -= melt;
            UpdateLayeredSnowPack(layers, 1.0, -melt, air);
            layers.liquid[0] += melt;
        }
        ASSERT_NEAR(pack.swes[0], solid, 1e-9) << "step " << step;
        ASSERT_NEAR(pack.Sum(pack.swes), solid, 1e-9) << "step " << step;

        // the soil column with the pack on top
        SnowCellStep s;
        s.state.levels = kLevels;
        s.state.swes = pack.swes.data();
        s.state.swel = pack.swel.data();
        s.state.theta = pack.theta.data();
        s.state.head = pack.head.data();
        s.state.elevation = pack.geo.data();
        s.state.flux = pack.flux.data();
        s.state.thickness = pack.thick.data();
        s.state.density = pack.dens.data();
        s.state.upperIndex = &pack.upper;
        s.properties = &snowType;
        s.percolation.properties = &snowType;
        s.temperature = temperature.data();
        s.rain = rainNow;
        s.handedOver = pack.swel[0];  // the melt the snow model handed over (as the driver takes it)
        s.totalBefore = solid + liquid;
        if (withHeat) s.state.temperature = packTemperature.data();
        ColumnCellState st = cell.State();
        st.snow = &s;
        HeatCellInput heatIn;
        heatIn.settings = &heat;
        heatIn.airTemperature = air;
        heatIn.lowerTemperature = 2.0;
        heatIn.layeredSnow = true;
        heatIn.snow = &snowType;
        heatIn.snowOffset = -kLevels;
        in.heat = withHeat ? &heatIn : nullptr;
        if (withHeat) st.temperature = soilTemperature.data();
        ColumnCellOutput out;
        ASSERT_EQ(SoilColumnStep(column, settings, in, st, out), 0);
        if (std::fabs(s.storages.solid - solid) > 1e-6) ++phaseChanges;  // melt or refreezing in the pack
        solid = s.storages.solid;
        liquid = s.storages.liquid;
        EXPECT_GE(s.storages.melt, 0.0);
        ASSERT_NEAR(pack.Sum(pack.swes), solid, 1e-9);
        ASSERT_NEAR(pack.Sum(pack.swel), liquid, 1e-9);
        for (int l = 1; l <= kLevels; ++l)
        {
            const std::size_t u = static_cast<std::size_t>(l);
            EXPECT_LE(pack.swel[u], 0.1 * pack.swes[u] + 1e-12) << "step " << step << " level " << l;
            if (withHeat && pack.swes[u] > 0.0)
            {
                EXPECT_GT(packTemperature[u], -70.0) << "step " << step;
            }
        }

        snowfall += fall;
        rain += rainNow;
        runoff += out.directflow + out.interflow;
    }
    EXPECT_GT(snowfall, 100.0);
    if (withHeat)
    {
        EXPECT_GT(phaseChanges, 10);
    }
    EXPECT_LT(solid, snowfall);  // the melt reached the soil
    const double storageChange = cell.StorageMm(soil) - soilBefore + solid + liquid;
    EXPECT_NEAR(snowfall + rain - runoff - storageChange, 0.0, 1e-8 * (snowfall + rain));
}
}  // namespace

TEST(LayeredSnowLink, WaterOnlyPackEqualsTheSnowStorageAtEveryStepAndBalanceHolds) { RunWinter(false); }

TEST(LayeredSnowLink, WithHeatPackEqualsTheSnowStorageAtEveryStepAndBalanceHolds) { RunWinter(true); }
