// The layered snow pack on its own (SoilSnowPack), with stacks and grids
// made by hand: the water-holding capacity it hands the column, a cell's
// pack for the column step (the step's water taken once, at the first
// driver sub-step), the snow model's storages it writes back, and the
// first step's snow temperatures on the computed cells only.
#include <gtest/gtest.h>

#include <string>

#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "soil/soilheat.h"
#include "soil/unsatsnow.h"
#include "soil_part_fixture.h"

using soilparts::kCols;
using soilparts::TestGrid;
using soilparts::TestStack;

namespace
{
constexpr int kPackLevels = 3;  // NS

// A pack of three levels over the catchment: its stacks and top index, the
// snow model's grids, a property table of one snow type.
struct PackBench
{
    soilparts::TwoSubbasins catchment;
    TestStack swes{kPackLevels, 0.0}, swel{kPackLevels, 0.0}, temperature{kPackLevels, 0.0},
        theta{kPackLevels, 0.1}, hydraulic{kPackLevels, 0.0}, geodetic{kPackLevels, 0.0},
        flux{kPackLevels, 0.0}, thickness{kPackLevels, 0.1}, density{kPackLevels, 0.3};
    TestGrid upper{0.0};
    TestGrid solid{1.0}, liquid{2.0}, total{12.5}, melt{0.0};
    SnowPackHandles handles;
    SoilSnowPack pack;

    PackBench()
    {
        TestStack* stacks[] = {&swes,     &swel, &temperature, &theta,  &hydraulic,
                               &geodetic, &flux, &thickness,   &density};
        for (int i = 0; i < kSnowFileUpperIndex; ++i)
        {
            handles[i].index = i + 1;
            handles[i].levels = stacks[i]->Data();
        }
        handles[kSnowFileUpperIndex].index = kSnowFileUpperIndex + 1;
        handles[kSnowFileUpperIndex].data = upper.Data();
        LayeredSnowSettings on;
        on.active = 1;
        on.waterHoldingCapacity = 0.07;
        pack.Configure(on);
        pack.Properties().resize(2);
        pack.SetLevels(kPackLevels);
    }
    void BindSnowModel(bool storages)
    {
        pack.BindSnowModelGrids(
            [&](const std::string& label) -> double**
            {
                if (!storages) return nullptr;
                if (label == label::kSnowStorageSolid) return solid.Data();
                if (label == label::kSnowStorageLiquid) return liquid.Data();
                if (label == label::kSnowStorageTotal) return total.Data();
                if (label == label::kMeltFromSnowcover) return melt.Data();
                return nullptr;
            });
    }
};
}  // namespace

TEST(SoilSnowPack, WaterHoldingCapacityComesFromAnActivePackOnly)
{
    SoilSnowPack pack;
    EXPECT_EQ(pack.WaterHolding(), 0.1);
    LayeredSnowSettings s;
    s.waterHoldingCapacity = 0.05;
    pack.Configure(s);  // section read, pack off
    EXPECT_FALSE(pack.IsEnabled());
    EXPECT_EQ(pack.WaterHolding(), 0.1);
    s.active = -1;  // a switch below 0 leaves the pack off, unlike a module's flow control
    pack.Configure(s);
    EXPECT_FALSE(pack.IsEnabled());
    EXPECT_EQ(pack.WaterHolding(), 0.1);
    s.active = 1;
    pack.Configure(s);
    EXPECT_TRUE(pack.IsEnabled());
    EXPECT_EQ(pack.WaterHolding(), 0.05);
}

// The melt the snow model handed over (liquid level 0, never negative) and
// the water input are the step's amounts: taken at the first driver
// sub-step and kept for the others, so that each drop enters once.
TEST(SoilSnowPack, ACellTakesTheStepsWaterOnceAtTheFirstSubStep)
{
    struct Case
    {
        double handedLevel0;
        double expectedHandedOver;
    };
    for (const Case& k : {Case{4.0, 4.0}, Case{-1.0, 0.0}})
    {
        PackBench b;
        b.BindSnowModel(true);
        const int r = 1, c = 3;
        b.swel.Data()[r][c][0] = k.handedLevel0;
        double scratch[kPackLevels + 2] = {};
        double step[2] = {};
        SnowCellOfLoop cell;
        cell.handles = b.handles;
        cell.firstSubStep = true;
        cell.nodata = kNodata;
        cell.soilTopTemperature = -2.0;
        cell.temperatureScratch = scratch;
        cell.stepAmounts = step;
        cell.waterInput = 3.0;
        HeatTransferSettings heat;
        SnowCellStep snow;
        b.pack.FillCell(r, c, cell, heat, nullptr, snow);
        EXPECT_EQ(snow.handedOver, k.expectedHandedOver);
        EXPECT_EQ(snow.rain, 3.0);
        EXPECT_EQ(snow.totalBefore, 12.5);
        EXPECT_EQ(snow.percolation.waterHoldingCapacity, 0.07);
        // the cell's own levels, and the soil below the pack in the scratch
        EXPECT_EQ(snow.state.levels, kPackLevels);
        EXPECT_EQ(snow.state.swel, b.swel.Data()[r][c]);
        EXPECT_EQ(snow.state.density, b.density.Data()[r][c]);
        EXPECT_EQ(snow.state.upperIndex, &b.upper.Data()[r][c]);
        EXPECT_EQ(scratch[kPackLevels + 1], -2.0);

        // a later sub-step: new values in the grids do not enter again
        b.swel.Data()[r][c][0] = 9.0;
        cell.waterInput = 7.0;
        cell.firstSubStep = false;
        SnowCellStep later;
        b.pack.FillCell(r, c, cell, heat, nullptr, later);
        EXPECT_EQ(later.handedOver, k.expectedHandedOver);
        EXPECT_EQ(later.rain, 3.0);
    }
}

// After a computed column the snow model's storages follow the pack; a grid
// the snow model does not have is neither written nor read (nodata).
TEST(SoilSnowPack, SnowModelStoragesFollowThePack)
{
    for (const bool storages : {true, false})
    {
        PackBench b;
        b.BindSnowModel(storages);
        SnowStorageGrids s;
        s.solid = 5.0;
        s.liquid = 0.5;
        s.total = 5.5;
        s.melt = 0.25;
        b.pack.StoreStorages(1, 2, s);
        double solid = 0.0, liquid = 0.0, total = 0.0;
        b.pack.StorageValues(1, 2, kNodata, solid, liquid, total);
        EXPECT_EQ(solid, storages ? 5.0 : kNodata);
        EXPECT_EQ(liquid, storages ? 0.5 : kNodata);
        EXPECT_EQ(total, storages ? 5.5 : kNodata);
        EXPECT_EQ(b.melt(1, 2), storages ? 0.25 : 0.0);
        EXPECT_EQ(b.solid(1, 1), 1.0);  // the other cells keep theirs
        EXPECT_EQ(b.pack.TotalBefore(1, 2, kNodata), storages ? 5.5 : 0.0);
    }
}

// The first step with heat transfer sets the top index and the snow
// temperatures of the computed cells (between the soil and the air), once;
// a cell outside the zones keeps its values; without heat transfer nothing
// is set and the work stays pending.
TEST(SoilSnowPack, FirstStepSnowTemperaturesOnTheComputedCellsOnly)
{
    for (const bool heatOn : {true, false})
    {
        PackBench b;
        b.catchment.zoneGrid(1, 4) = kNodata;  // not computed
        for (int c = 1; c <= kCols; ++c)
            for (int l = 1; l <= kPackLevels; ++l)
            {
                b.swes.Data()[1][c][l] = 10.0;
                b.geodetic.Data()[1][c][l] = 100.0 + 0.1 * (kPackLevels - l);
                b.temperature.Data()[1][c][l] = 99.0;
            }
        TestStack soilTemperature{2, -1.0};
        BoundGrid soil;
        soil.index = 1;
        soil.levels = soilTemperature.Data();
        TestGrid air{-11.0};
        b.pack.SetTemperaturesPending(true);
        b.pack.InitialLevelTemperatures(b.catchment.cells, soilparts::kRows, kCols, b.handles, soil,
                                        air.Data(), heatOn);
        EXPECT_EQ(b.pack.TemperaturesPending(), !heatOn);
        for (int c = 1; c <= kCols; ++c)
        {
            const bool computed = heatOn && c != 4;
            for (int l = 1; l <= kPackLevels; ++l)
            {
                const double t = b.temperature.Data()[1][c][l];
                if (computed)
                {
                    EXPECT_GE(t, -11.0) << c << " " << l;
                    EXPECT_LE(t, -1.0) << c << " " << l;
                }
                else
                {
                    EXPECT_EQ(t, 99.0) << c << " " << l;
                }
            }
            if (!computed)
            {
                EXPECT_EQ(b.upper(1, c), 0.0);
            }
        }
        if (heatOn)
        {
            // the same as the profile of one cell computed directly
            double expected[kPackLevels + 1] = {};
            const int top = InitialSnowTemperatures(kPackLevels, b.swes.Data()[1][1], b.geodetic.Data()[1][1],
                                                    b.thickness.Data()[1][1], -1.0, -11.0, expected);
            EXPECT_EQ(b.upper(1, 1), top);
            for (int l = 1; l <= kPackLevels; ++l) EXPECT_EQ(b.temperature.Data()[1][1][l], expected[l]);
            // run once: later calls leave the levels alone
            b.temperature.Data()[1][1][1] = 42.0;
            b.pack.InitialLevelTemperatures(b.catchment.cells, soilparts::kRows, kCols, b.handles, soil,
                                            air.Data(), true);
            EXPECT_EQ(b.temperature.Data()[1][1][1], 42.0);
        }
    }
}
