// Cell relations of the TOPMODEL soil model and the infiltration capacity,
// with literal numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "config/defltuzr.h"
#include "kernel/diaglog.h"
#include "kernel/errors.h"
#include "kernel/flowzones.h"
#include "kernel/statecheck.h"
#include "soil/bodenmod.h"
#include "soil/topcell.h"
#include "testutil.h"

namespace
{
using topmodel::CellFlux;
using topmodel::CellInput;
using topmodel::CellState;
using topmodel::ZoneValues;

TEST(TopmodelInfiltration, GreenAmptWithPondingTime)
{
    struct Case
    {
        const char* what;
        double P, K, w, suction, marker, macro;
        double infex, input, markerAfter;
    } cases[] = {
        // K = 1, S = 4, P = 10: ponded since the step before
        {"ponded", 10, 1, 1, 4, 1, 0, 6.62772, 3.37228, 1},
        // not yet ponded: I = 0.04444, f = 3.39239
        {"ponding starts", 10, 1, 1, 4, 0, 0, 6.60761, 3.39239, 1},
        // the deficit scales the suction: w = 0.5, psi = 8 gives S = 4 too
        {"deficit times suction", 10, 1, 0.5, 8, 1, 0, 6.62772, 3.37228, 1},
        {"P below K", 0.8, 1, 1, 4, 1, 0, 0, 0.8, 0},
        {"P equal to K", 1, 1, 1, 4, 1, 0, 0, 1, 0},
        {"no deficit", 10, 1, 0, 4, 1, 0, 0, 10, 0},
        {"no conductivity", 10, 0, 1, 4, 1, 0, 0, 10, 0},
        // all the excess goes through macropores: no excess, marker still set
        {"macropores take all", 10, 1, 1, 4, 1, 1, 0, 10, 1},
        {"macropores take a quarter", 10, 1, 1, 4, 1, 0.25, 6.62772 * 0.75, 3.37228 + 6.62772 * 0.25, 1},
        // ponding would start after the step: I = 400 / 10 / 9 > 1
        {"ponding after the step", 10, 1, 1, 400, 0, 0, 0, 10, 0},
    };
    for (const Case& c : cases)
    {
        const topmodel::InfiltrationResult r =
            topmodel::InfiltrationOf(c.P, c.K, c.w, c.suction, c.marker, c.macro);
        EXPECT_NEAR(r.infex, c.infex, 5e-6) << c.what;
        EXPECT_NEAR(r.input, c.input, 5e-6) << c.what;
        EXPECT_EQ(r.marker, c.markerAfter) << c.what;
        // the split conserves the input
        EXPECT_NEAR(r.input + r.infex, c.P, 1e-12) << c.what;
    }
    EXPECT_NEAR(topmodel::InfiltrationOf(10, 1, 1, 4, 0, 0).I, 0.044444, 5e-7);
}

TEST(TopmodelInfiltration, MoistureDeficit)
{
    // (1 - SUZ/SD) nf + (1 - SB) nFK 0.001 / rd
    EXPECT_NEAR(topmodel::MoistureDeficit(100, 20, 0.1, 0.5, 200, 0.5), 0.08 + 0.2, 1e-15);
    // no deficit and no roots: no excess whatever the intensity
    EXPECT_EQ(topmodel::MoistureDeficit(0, 0, 0.1, 0.5, 200, 0), 0.0);
    EXPECT_EQ(topmodel::MoistureDeficit(-5, 0, 0.1, 0.5, 200, 0), 0.0);
    EXPECT_EQ(
        topmodel::InfiltrationOf(50, 1, topmodel::MoistureDeficit(-5, 0, 0.1, 0.5, 200, 0), 300, 0, 0).infex,
        0.0);
}

// A cell of a zone with m = 20 mm, SHmax 5 mm, no snow.
struct CellCase
{
    ZoneValues z;
    CellInput in;
    CellState s;
    CellCase()
    {
        z.m = 20;
        z.Kkorr = 1;
        z.SHmax = 5;
        z.kQI = std::exp(-0.1);
        z.Pgrenz = 4;
        z.Rrueck = 0.5;
        z.sdMean = 50;
        in.nFK = 100;
        in.K = 3.6;
        in.topo = 0;
        in.fillablePorosity = 0.1;
        in.rootDepth = 1;  // L = 50
        s.SB = 0.5;
        s.SBold = 0.5;
        s.SBia = 1;
    }
    CellFlux Run()
    {
        CellFlux f;
        topmodel::CellStep(z, in, s, f);
        return f;
    }
};

TEST(TopmodelCellStep, InterflowStorageWithoutCapacity)
{
    // SHmax 0.001 or less: no reinfiltration, SIF overflows into direct runoff in the same step
    CellCase c;
    c.z.SHmax = 0.001;
    c.s.SIF = 3;
    c.in.topo = 200;  // SD < 0: the drainage storage spills into SIF
    const CellFlux f = c.Run();
    EXPECT_NEAR(f.QDc, 3 - 0.001, 1e-12);
    EXPECT_NEAR(c.s.SIF + f.QI, 0.001, 1e-12);
    EXPECT_EQ(c.s.SB, 1.0);  // the deficit below 0.1 fills the root zone, not the reinfiltration

    CellCase d;
    d.s.SIF = 3;
    d.z.sdMean = 500;  // L < SD: no capillary refill
    const CellFlux g = d.Run();
    // with capacity: R = SIF (SIF/SHmax) Rrueck goes back into the root zone
    const double R = 3 * (3.0 / 5) * 0.5;
    EXPECT_NEAR(d.s.SB, 0.5 + R / 100, 1e-12);
    EXPECT_NEAR(d.s.SIF + g.QI, 3 - R, 1e-12);
    EXPECT_EQ(g.QDc, 0.0);
}

TEST(TopmodelCellStep, ShallowDeficitFillsTheRootZone)
{
    CellCase c;
    c.in.topo = 49.95;  // SD = 0.05 <= 0.1 and L = 50 > SD
    c.Run();
    EXPECT_EQ(c.s.SB, 1.0);
    EXPECT_EQ(c.s.SSP, 1.0);
    EXPECT_NEAR(c.s.SD, 0.05 + 50, 1e-12);  // the refill of 50 mm raises the deficit
}

TEST(TopmodelCellStep, CapillaryRefillOfTheSaturatedShare)
{
    CellCase c;
    c.z.sdMean = 25;  // M = 1 - 25/50 = 0.5
    c.s.SSP = 0.6;    // SSP >= M: Kap = nFK M (SBold - SB)
    c.s.SBold = 0.7;
    c.Run();
    EXPECT_EQ(c.s.SSP, 0.5);
    // Kap = 100 * 0.5 * 0.2 = 10 mm
    EXPECT_NEAR(c.s.SB, 0.6, 1e-12);

    CellCase d;
    d.z.sdMean = 25;
    d.s.SSP = 0.2;  // SSP < M
    d.s.SBold = 0.7;
    topmodel::CellFlux f = d.Run();
    const double kap0 = 0.2 * 100 * 0.2;
    const double kap = kap0 + (0.5 - 0.2) * (0.5 * 100 - kap0) / 0.8;
    EXPECT_NEAR(f.sdAfterCapillary, 25 + kap, 1e-12);

    CellCase e;
    e.z.sdMean = 25;
    e.s.SSP = 1.0 - 0.0;  // 1 - SSP exactly 0 while SSP < M cannot happen with M < 1 ...
    e.s.SSP = 1.0;
    EXPECT_FALSE(e.Run().capillaryFault);  // ... SSP = 1 >= M takes the first rule
}

TEST(TopmodelCellStep, RootZoneInputAndMacroporeBypass)
{
    struct Case
    {
        double P;
        double SB, SUZplusSIF;  // after the step, before drainage (K = 0)
    } cases[] = {
        {4, 0.54, 0},      // exactly Pgrenz: all into the root zone
        {4.5, 0.54, 0.5},  // above: the rest bypasses
        {60, 0.54, 56},
    };
    for (const Case& k : cases)
    {
        CellCase c;
        c.z.sdMean = 500;
        c.in.K = 0;
        c.in.P = k.P;
        const CellFlux f = c.Run();
        EXPECT_NEAR(c.s.SB, k.SB, 1e-12) << k.P;
        EXPECT_NEAR(c.s.SUZ + c.s.SIF + f.QI + f.QDc, k.SUZplusSIF, 1e-12) << k.P;
    }
    // a root zone without field capacity sends its input to the drainage storage
    CellCase c;
    c.in.nFK = 0;
    c.in.K = 0;
    c.z.sdMean = 500;
    c.in.P = 3;
    c.Run();
    EXPECT_EQ(c.s.SB, 0.5);
    EXPECT_NEAR(c.s.SUZ, 3, 1e-12);
    EXPECT_TRUE(std::isfinite(c.s.SD));
}

TEST(TopmodelCellStep, OverflowOfTheRootZone)
{
    // into the inactive storage while it has capacity, the rest into SUZ
    CellCase c;
    c.z.sdMean = 500;
    c.in.K = 0;
    c.s.SB = 0.99;
    c.s.SBold = 0.99;
    c.s.nFKia = 10;
    c.s.SBia = 0.5;
    c.in.P = 3;  // SB + 0.03 = 1.02: 2 mm over
    // L = 50 < SD: M = 1 - 500/50 < Y, nothing joins
    c.Run();
    EXPECT_EQ(c.s.SB, 1.0);
    EXPECT_NEAR(c.s.SBia, 0.7, 1e-12);
    EXPECT_NEAR(c.s.SUZ, 0, 1e-12);

    CellCase d = CellCase();
    d.z.sdMean = 500;
    d.in.K = 0;
    d.s.SB = 0.99;
    d.s.SBold = 0.99;
    d.s.nFKia = 0.5;  // below 1: straight into SUZ
    d.in.P = 3;
    d.Run();
    EXPECT_NEAR(d.s.SUZ, 2, 1e-12);
}

// The water of a cell, W = SB nFK + SBia nFKia + SUZ + SIF - SD, over one
// step: W before + P = W after + QI + QD + the drainage QBc (which the zone
// step gives to the saturated zone). Where the saturated zone reaches into
// the root zone, the inactive storage below it joins the saturated zone: the
// step used to fill it from the deficit and then drop it, losing its
// capacity (10 mm in the first case, 106 of 126 mm in the second).
TEST(TopmodelCellStep, BalanceOfACellWhereTheInactiveStorageJoinsTheSaturatedZone)
{
    struct Case
    {
        const char* what;
        double sdMean, nFKia, SBia, P;
        double nFKiaAfter;
    } cases[] = {
        {"water table in the root zone: all of it joins", 25, 10, 0.4, 2, 0},
        // L = 50, SD = 60: M = -0.2 > Y = 1 - nFKia/100 for nFKia above 120
        {"water table in the inactive storage: its lower part joins", 60, 126, 0.5, 0, 20},
        {"water table below the inactive storage: nothing joins", 60, 10, 0.5, 3, 10},
        {"a shallow deficit fills the root zone", 0.05, 10, 0.3, 0, 0},
    };
    for (const Case& k : cases)
    {
        CellCase c;
        c.z.sdMean = k.sdMean;
        c.s.nFKia = k.nFKia;
        c.s.SBia = k.SBia;
        c.s.SUZ = 7;
        c.s.SIF = 2;
        c.s.SSP = 0.3;
        c.s.SBold = 0.6;
        c.in.P = k.P;
        auto water = [&](double sd)
        { return c.s.SB * c.in.nFK + c.s.SBia * c.s.nFKia + c.s.SUZ + c.s.SIF - sd; };
        const double before = water(k.sdMean - c.in.topo);
        const CellFlux f = c.Run();
        ASSERT_FALSE(f.capillaryFault) << k.what;
        const double after = water(f.sdAfterCapillary);
        EXPECT_NEAR(before + k.P, after + f.QI + f.QDc + f.QBc, 1e-12) << k.what;
        EXPECT_NEAR(c.s.nFKia, k.nFKiaAfter, 1e-12) << k.what;
    }
}

// Rain overflows a full root zone into the inactive storage below it (the
// soil the roots have left): once that storage is full it keeps its water,
// SBia = 1 with its capacity, and what it cannot take drains on into SUZ.
// The step used to set its capacity to 0 when it filled up, and the water it
// held went to no store: 10 mm in the first two cases, 20 in the third.
TEST(TopmodelCellStep, BalanceOfACellWhoseRainFillsTheInactiveStorage)
{
    struct Case
    {
        const char* what;
        double nFKia, SBia, P, SBiaAfter, SUZafter;
    } cases[] = {
        // 0.99 x 100 + 3: 2 mm over the root zone, 2 mm of room below it
        {"rain fills the inactive storage to the brim", 10, 0.8, 3, 1, 0},
        // 7 mm over the root zone, 4 mm of room: 3 mm to SUZ
        {"rain overflows the inactive storage", 10, 0.6, 8, 1, 3},
        // a full storage takes nothing: the 5 mm over go to SUZ
        {"a full inactive storage and rain", 20, 1, 6, 1, 5},
        {"rain into an inactive storage with room to spare", 10, 0.5, 3, 0.7, 0},
    };
    for (const Case& k : cases)
    {
        CellCase c;
        c.z.sdMean = 500;  // L = 50 < SD: the water table lies far below
        c.in.K = 0;        // no drainage to baseflow
        c.z.Pgrenz = 100;  // no bypass through macropores
        c.s.SB = 0.99;
        c.s.SBold = 0.99;
        c.s.nFKia = k.nFKia;
        c.s.SBia = k.SBia;
        c.in.P = k.P;
        auto water = [&](double sd)
        { return c.s.SB * c.in.nFK + c.s.SBia * c.s.nFKia + c.s.SUZ + c.s.SIF - sd; };
        const double before = water(c.z.sdMean - c.in.topo);
        const CellFlux f = c.Run();
        ASSERT_FALSE(f.capillaryFault) << k.what;
        EXPECT_NEAR(before + k.P, water(f.sdAfterCapillary) + f.QI + f.QDc + f.QBc, 1e-12) << k.what;
        EXPECT_EQ(c.s.SB, 1.0) << k.what;
        EXPECT_NEAR(c.s.SBia, k.SBiaAfter, 1e-12) << k.what;
        EXPECT_EQ(c.s.nFKia, k.nFKia) << k.what;
        EXPECT_NEAR(c.s.SUZ, k.SUZafter, 1e-12) << k.what;
    }
}

// A root zone without fillable pores (contact depth 0, by Rrueck 0 or a
// fillable porosity of 0) lies wholly in the saturated zone: the inactive
// storage below it joins the saturated zone with all its water and is
// empty. The step used to leave it at -nFK, 100 mm of negative capacity
// whose -80 mm of water the day's land-use update then moved into the root
// zone (S = -0.2 with deeper roots) or kept as a capacity of -80 mm
// (shallower roots). The water of the cell stays through the step and the
// update, and every storage stays within its bounds.
TEST(TopmodelCellStep, BalanceOfACellWithoutContactDepthThroughALandUseChange)
{
    struct Case
    {
        const char* what;
        double Rrueck, fillablePorosity, nFKia, A1;
    } cases[] = {
        {"Rrueck 0, deeper roots", 0, 0.1, 30, 150},
        {"Rrueck 0, shallower roots", 0, 0.1, 30, 80},
        {"no fillable pores, deeper roots", 0.5, 0, 30, 150},
        {"no fillable pores, shallower roots", 0.5, 0, 30, 80},
        // a state an earlier version wrote: the deficit takes back what the
        // negative storage stands for
        {"negative inactive storage from an earlier run", 0, 0.1, -100, 150},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        CellCase c;
        c.z.Rrueck = k.Rrueck;
        c.in.fillablePorosity = k.fillablePorosity;
        c.s.nFKia = k.nFKia;
        c.s.SBia = 0.8;
        c.s.SUZ = 4;
        c.in.P = 2;
        auto water = [&](double sd, double nFK)
        { return c.s.SB * nFK + c.s.SBia * c.s.nFKia + c.s.SUZ + c.s.SIF - sd; };
        const double before = water(c.z.sdMean - c.in.topo, c.in.nFK);
        const CellFlux f = c.Run();
        ASSERT_FALSE(f.capillaryFault);
        EXPECT_EQ(c.s.nFKia, 0.0);
        EXPECT_EQ(c.s.SBia, 1.0);
        EXPECT_EQ(c.s.SSP, 1.0);

        SoilStorageShift shift;
        shift.availableSoilMoisture = c.in.nFK;
        shift.soilStorage = c.s.SB;
        shift.inactiveFieldCapacity = c.s.nFKia;
        shift.inactiveSoilMoisture = c.s.SBia;
        shift.saturatedPartition = c.s.SSP;
        const SoilStorageShift t = ShiftSoilStorage(shift, k.A1);
        c.s.SB = t.soilStorage;
        c.s.nFKia = t.inactiveFieldCapacity;
        c.s.SBia = t.inactiveSoilMoisture;
        EXPECT_EQ(t.availableSoilMoisture, k.A1);
        EXPECT_GE(t.soilStorage, 0.0);
        EXPECT_LE(t.soilStorage, 1.0);
        EXPECT_GE(t.inactiveFieldCapacity, 0.0);
        EXPECT_GE(t.inactiveSoilMoisture, 0.0);
        EXPECT_LE(t.inactiveSoilMoisture, 1.0);
        const double after = water(f.sdAfterCapillary, k.A1);
        EXPECT_NEAR(before + c.in.P - (after + f.QI + f.QDc + f.QBc), 0.0, 1e-12);
    }

    // the update keeps a cell whose inactive storage still has a negative
    // capacity as it is
    SoilStorageShift negative;
    negative.availableSoilMoisture = 100;
    negative.soilStorage = 0.5;
    negative.inactiveFieldCapacity = -100;
    negative.inactiveSoilMoisture = 0.8;
    negative.saturatedPartition = 1;
    for (double a1 : {80.0, 150.0})
    {
        const SoilStorageShift t = ShiftSoilStorage(negative, a1);
        EXPECT_EQ(t.availableSoilMoisture, 100);
        EXPECT_EQ(t.soilStorage, 0.5);
        EXPECT_EQ(t.inactiveFieldCapacity, -100);
        EXPECT_EQ(t.inactiveSoilMoisture, 0.8);
    }
}

// R = F (SIF / SHmax) Rrueck for SIF > F, else SIF (SIF / SHmax) Rrueck,
// F = (1 - SB) nFK, bounded to what the store holds and the root zone has
// room for. Unbounded, a store above SHmax / Rrueck gave more than it held:
// SHmax 0.5 mm, SIF 5 mm and Rrueck 0.2 took 10 mm and left -5 mm.
TEST(TopmodelCellStep, ReinfiltrationIsBoundedByTheStoreAndTheRoomInTheRootZone)
{
    struct Case
    {
        const char* what;
        double SIF, SB, nFK, SHmax, Rrueck, R;
    } cases[] = {
        {"below capacity: the formula", 3, 0.5, 100, 5, 0.5, 3 * (3.0 / 5) * 0.5},
        {"room smaller than the store: the formula", 5, 0.98, 100, 10, 0.2, 2 * (5.0 / 10) * 0.2},
        {"store fuller than SHmax / Rrueck: all it holds", 5, 0.5, 100, 0.5, 0.2, 5},
        {"the same with little room: the room", 5, 0.98, 100, 0.5, 0.2, 2},
        {"a full root zone takes nothing", 5, 1, 100, 0.5, 0.2, 0},
        {"a root zone without capacity takes nothing", 5, 0.5, 0, 0.5, 0.2, 0},
        {"an overdrawn store gives nothing", -3, 0.5, 100, 0.5, 0.2, 0},
        {"no capacity of the store: no reinfiltration", 5, 0.5, 100, 0.001, 0.2, 0},
    };
    for (const Case& k : cases)
        EXPECT_NEAR(topmodel::Reinfiltration(k.SIF, k.SB, k.nFK, k.SHmax, k.Rrueck), k.R, 1e-12) << k.what;
}

// A store of 5 mm with a capacity of 0.5 mm (Rrueck 0.2): the step leaves it
// finite and at most full, and the cell's water balance closes (unbounded,
// the store went to -5 mm and the root zone gained 10 mm).
TEST(TopmodelCellStep, BalanceOfACellWhoseInterflowStoreExceedsItsCapacity)
{
    for (const double sb : {0.5, 0.98, 1.0})
    {
        CellCase c;
        c.z.SHmax = 0.5;
        c.z.Rrueck = 0.2;
        c.z.sdMean = 500;  // L = 20 < SD: no capillary refill
        c.s.SIF = 5;
        c.s.SB = c.s.SBold = sb;
        c.in.P = 1;
        auto water = [&](double sd) { return c.s.SB * c.in.nFK + c.s.SUZ + c.s.SIF - sd; };
        const double before = water(500);
        const CellFlux f = c.Run();
        EXPECT_GE(c.s.SIF, 0.0) << sb;
        EXPECT_LE(c.s.SIF, 0.5) << sb;
        EXPECT_LE(c.s.SB, 1.0) << sb;
        EXPECT_GE(f.QDc, 0.0) << sb;
        EXPECT_NEAR(before + c.in.P, water(f.sdAfterCapillary) + f.QI + f.QDc + f.QBc, 1e-12) << sb;
    }
}

TEST(TopmodelCellStep, DrainageToBaseflowAndDelayedBaseflow)
{
    // negative deficit (full root zone, SD = -10): QBc = K Kkorr and QBBc = alpha
    // without the exponential; an interflow capacity below SD keeps water in SUZ
    CellCase c;
    c.z.delayedBaseflow = true;
    c.z.alpha = 0.3;
    c.z.Kkorr = 2;
    c.z.SHmax = -20;
    c.in.topo = 60;
    c.s.SB = c.s.SBold = 1;
    c.s.SUZ = 100;
    CellFlux f = c.Run();
    EXPECT_NEAR(c.s.SD, -10, 1e-12);
    EXPECT_NEAR(f.QBc, 3.6 * 2, 1e-12);
    EXPECT_EQ(f.QBBc, 0.3);
    EXPECT_NEAR(c.s.SUZ, 10 - 7.2, 1e-12);
    // with an ordinary capacity the drainage storage empties into SIF first
    CellCase n;
    n.in.topo = 60;
    n.s.SB = n.s.SBold = 1;
    n.s.SUZ = 100;
    f = n.Run();
    EXPECT_EQ(f.QBc, 0.0);

    CellCase d;
    d.z.delayedBaseflow = true;
    d.z.alpha = 0.3;
    d.z.sdMean = 500;
    d.s.SUZ = 100;
    f = d.Run();
    EXPECT_NEAR(f.QBc, 3.6 * std::exp(-500.0 / 20), 1e-15);
    EXPECT_NEAR(f.QBBc, 0.3 * std::exp(-500.0 / 20), 1e-15);
    EXPECT_NEAR(d.s.SUZ, 100 - f.QBc, 1e-12);
    // the drainage is limited by the drainage storage
    CellCase e;
    e.z.SHmax = -20;
    e.in.topo = 60;
    e.s.SB = e.s.SBold = 1;
    e.s.SUZ = 1;
    f = e.Run();
    EXPECT_NEAR(f.QBc, 1, 1e-12);
    EXPECT_NEAR(e.s.SUZ, 0, 1e-12);
}

TEST(TopmodelCellStep, SnowmeltRunoffPart)
{
    CellCase c;
    c.in.hasSnow = true;
    c.in.snowSolid = 11;
    c.in.P = 10;
    c.z.QDsnow = 0.3;
    c.z.sdMean = 500;
    const CellFlux f = c.Run();
    EXPECT_NEAR(f.QDs, 3, 1e-12);
    EXPECT_NEAR(f.P, 7, 1e-12);
    EXPECT_NEAR(f.QDc, 3, 1e-12);
    CellCase d;
    d.in.hasSnow = true;
    d.in.snowSolid = 10;  // not above 10 mm
    d.in.P = 10;
    d.z.QDsnow = 0.3;
    EXPECT_EQ(d.Run().QDs, 0.0);
}

TEST(TopmodelSlopeStability, InfiniteSlopeIndex)
{
    // flat, no soil, vertical or beyond: -1
    EXPECT_EQ(topmodel::SlopeStabilityIndex(1, 1800, 0, 0.5, 1000, 10, 0.1), -1.0);
    EXPECT_EQ(topmodel::SlopeStabilityIndex(0, 1800, 30, 0.5, 1000, 10, 0.1), -1.0);
    EXPECT_EQ(topmodel::SlopeStabilityIndex(1, 1800, 90, 0.5, 1000, 10, 0.1), -1.0);
    EXPECT_EQ(topmodel::SlopeStabilityIndex(1, 0, 30, 0.5, 1000, 10, 0.1), -1.0);
    // D = 2 m, rho = 2000, 30 degrees, phi = 0.6 (radians as given), coh = 5000, SD = 100 mm, nf = 0.2:
    // hw = 2 - 0.1 / 0.2 = 1.5 m
    const double beta = 30 * 3.14159265359 / 180;
    const double expected =
        (5000 / (9.81 * 2 * 2000) + (1 - 0.75 * 999.7 / 2000) * std::cos(beta) * std::tan(0.6)) /
        std::sin(beta);
    EXPECT_NEAR(topmodel::SlopeStabilityIndex(2, 2000, 30, 0.6, 5000, 100, 0.2), expected, 1e-12);
    // a negative deficit leaves no saturated height
    const double dry = (5000 / (9.81 * 2 * 2000) + std::cos(beta) * std::tan(0.6)) / std::sin(beta);
    EXPECT_NEAR(topmodel::SlopeStabilityIndex(2, 2000, 30, 0.6, 5000, -1, 0.2), dry, 1e-12);
}

TEST(TopmodelZoneRelations, BaseflowAndTravelTimes)
{
    EXPECT_NEAR(topmodel::BaseflowAtZeroDeficit(60, 1, 10), 3.6e9 * std::exp(-10.0), 1e-6);
    EXPECT_NEAR(topmodel::ZoneBaseflow(2, 20, 20), 2 / std::exp(1.0), 1e-15);
    // travel times in steps: kernel flow-time zones (ceil(t / 60 / dt), at least 1)
    EXPECT_EQ(FlowTimeZoneOf(0, 60, -9999), 1);
    EXPECT_EQ(FlowTimeZoneOf(1, 60, -9999), 1);
    EXPECT_EQ(FlowTimeZoneOf(3600, 60, -9999), 1);
    EXPECT_EQ(FlowTimeZoneOf(3601, 60, -9999), 2);
    EXPECT_NEAR(topmodel::ConductivityPerStep(1e-6, 60), 3.6, 1e-14);
}
// The cell states a step writes at the ends of what the soil can hold pass
// the warm start's check of their state grids; a value just beyond does not.
int StateGridCheck(bodenmodellklasse::OwnGrid g, double v)
{
    torvi_test::ScratchDir dir;
    std::ostringstream screen;
    DiagnosticsLog log(dir.File("diag.xml"), 4, screen);
    double row[2] = {0.0, v};
    double* grid[2] = {nullptr, row};
    try
    {
        CheckStateGrid(log, "g.asc", "g", grid, nullptr, 0, 0, 1, 1,
                       [g](int, int, StateRange& range)
                       {
                           range = bodenmodellklasse::StoredStateRange(g);
                           return true;
                       });
    }
    catch (const ModelError& e)
    {
        return e.code;
    }
    return 0;
}

TEST(TopmodelCellStep, WarmStartAcceptsTheExtremeStatesAStepWrites)
{
    using B = bodenmodellklasse;
    const struct
    {
        const char* name;
        void (*set)(CellCase&);
    } cases[] = {
        {"water table at the surface", [](CellCase& c) { c.in.topo = c.z.sdMean; }},
        {"oversaturated", [](CellCase& c) { c.in.topo = 200; }},
        {"deficit near its largest, roots far above the water table", [](CellCase& c) { c.z.sdMean = 9e4; }},
        {"no field capacity", [](CellCase& c) { c.in.nFK = 0; }},
        {"inactive storage filled by a cloudburst",
         [](CellCase& c)
         {
             c.s.nFKia = 5;
             c.s.SBia = 0.2;
             c.s.SB = 0.99;
             c.in.P = 500;
         }},
        // no reinfiltration: the contact depth is nil and the whole inactive
        // storage joins the saturated zone
        {"contact depth nil",
         [](CellCase& c)
         {
             c.z.Rrueck = 0;
             c.s.nFKia = 30;
         }},
        // 1 - SD / L for a contact depth of 1e-10 mm
        {"contact depth next to nil",
         [](CellCase& c)
         {
             c.z.Rrueck = 1e-12;
             c.z.sdMean = 1000;
         }},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        CellCase c;
        k.set(c);
        const CellFlux f = c.Run();
        ASSERT_FALSE(f.capillaryFault);
        const struct
        {
            B::OwnGrid grid;
            double value;
        } written[] = {{B::kSD, c.s.SD},     {B::kSUZ, c.s.SUZ},     {B::kSIF, c.s.SIF},
                       {B::kSBia, c.s.SBia}, {B::kNFKia, c.s.nFKia}, {B::kSSP, c.s.SSP}};
        for (const auto& w : written)
            EXPECT_EQ(StateGridCheck(w.grid, w.value), 0) << w.grid << ": " << w.value;
    }
    // what the two cases of a nil contact depth write
    CellCase nil;
    cases[5].set(nil);
    nil.Run();
    EXPECT_EQ(nil.s.nFKia, 0);
    CellCase tiny;
    cases[6].set(tiny);
    tiny.Run();
    EXPECT_LT(tiny.s.SSP, -1e12);

    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        B::OwnGrid grid;
        double value;
    } refused[] = {{B::kSD, NAN},        {B::kSD, 1.0001e5}, {B::kSUZ, -1e-9},  {B::kSIF, inf},
                   {B::kSBia, 1 + 1e-9}, {B::kSBia, -1e-9},  {B::kNFKia, -inf}, {B::kSSP, 1 + 1e-9},
                   {B::kSSP, -inf},      {B::kSSP, NAN}};
    for (const auto& w : refused) EXPECT_EQ(StateGridCheck(w.grid, w.value), 22) << w.grid << ": " << w.value;
}
}  // namespace
