// Per-layer interception physics with literal numbers.
#include <gtest/gtest.h>

#include "surface/interphys.h"

namespace interphystest
{
using namespace intercept;

TEST(InterceptionPhysics, CapacityFromLeafAreaOrTableValue)
{
    EXPECT_DOUBLE_EQ(StorageCapacity(-1.0, 4.0, 0.2), 0.8);  // no IntercepCap: LAI hmax
    EXPECT_DOUBLE_EQ(StorageCapacity(0.5, 4.0, 0.2), 2.0);   // IntercepCap LAI
    EXPECT_DOUBLE_EQ(StorageCapacity(0.0, 4.0, 0.2), 0.0);   // IntercepCap 0 never stores
}

TEST(InterceptionPhysics, FillOverflowAndEvaporation)
{
    struct Case
    {
        const char* what;
        double input, cover, capacity, storage, pot, potInterception;
        int method;
        double throughfall, stored, evaporated, potLeft, used;
    };
    const Case cases[] = {
        // LAI 4, hmax 0.2: 2 mm on full cover -> 0.8 stored, 1.2 through; no demand
        {"full cover, no demand", 2.0, 1.0, 0.8, 0.0, 0.0, 0.0, 1, 1.2, 0.8, 0.0, 0.0, 0.0},
        // half cover: 1 mm falls through, 1 mm to the leaves, 0.2 above the capacity
        {"half cover", 2.0, 0.5, 0.8, 0.0, 0.0, 0.0, 1, 1.2, 0.8, 0.0, 0.0, 0.0},
        // method 1: the transpiration demand empties part of the storage
        {"method 1, demand below storage", 2.0, 1.0, 0.8, 0.0, 0.3, 0.0, 1, 1.2, 0.5, 0.3, 0.0, 0.3},
        {"method 11, demand above storage", 0.2, 1.0, 0.8, 0.1, 1.0, 0.0, 11, 0.0, 0.0, 0.3, 0.7, 0.3},
        // method 2: limited by the interception demand; T loses at most as much
        {"method 2, Ei above storage", 0.2, 1.0, 0.8, 0.1, 0.1, 1.0, 2, 0.0, 0.0, 0.3, 0.0, 0.1},
        {"method 12, Ei below storage", 0.5, 1.0, 0.8, 0.1, 1.0, 0.2, 12, 0.0, 0.4, 0.2, 0.8, 0.2},
        // zero capacity: everything passes
        {"zero capacity", 2.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1, 2.0, 0.0, 0.0, 1.0, 0.0},
        // unknown method: no evaporation
        {"unknown method", 0.5, 1.0, 0.8, 0.0, 1.0, 1.0, 3, 0.0, 0.5, 0.0, 1.0, 0.0},
    };
    for (const Case& c : cases)
    {
        const LayerStep r =
            InterceptLayer(c.input, c.cover, c.capacity, c.storage, c.pot, c.potInterception, c.method);
        EXPECT_NEAR(r.throughfall, c.throughfall, 1e-12) << c.what;
        EXPECT_NEAR(r.storage, c.stored, 1e-12) << c.what;
        EXPECT_NEAR(r.evaporation, c.evaporated, 1e-12) << c.what;
        EXPECT_NEAR(r.transpiration, c.potLeft, 1e-12) << c.what;
        EXPECT_NEAR(r.transpirationUsed, c.used, 1e-12) << c.what;
        // every layer step conserves water
        EXPECT_NEAR(c.input + c.storage - r.throughfall - r.storage - r.evaporation, 0.0, 1e-12) << c.what;
    }
}

TEST(InterceptionPhysics, TracerInStorageAndThroughfall)
{
    TracerParameters mass;
    mass.maxConcentration = 100.0;
    // 2 mm at concentration 2 on full cover, capacity 0.8: 4 units reach the
    // leaves, the 1.2 mm overflow carries 1.2/2 of them away
    TracerStep t = TraceLayer(mass, 0.0, 2.0, 2.0, 1.0, 0.8, 0.0);
    EXPECT_NEAR(t.stored, 1.6, 1e-12);
    EXPECT_NEAR(t.outflow, 2.0, 1e-12);  // 2.4 units in 1.2 mm
    // the overflow carries at most its volume times the maximum concentration
    mass.maxConcentration = 1.0;
    t = TraceLayer(mass, 0.0, 2.0, 2.0, 1.0, 0.8, 0.0);
    EXPECT_NEAR(t.stored, 2.8, 1e-12);
    EXPECT_NEAR(t.outflow, 1.0, 1e-12);
    // half cover: the falling half carries its own concentration
    mass.maxConcentration = 100.0;
    t = TraceLayer(mass, 0.0, 3.0, 1.0, 0.5, 0.8, 0.0);
    EXPECT_NEAR(t.stored, 1.5, 1e-12);
    EXPECT_NEAR(t.outflow, 3.0, 1e-12);
    // decay of a radioactive tracer without input
    mass.decayFactor = 0.5;
    t = TraceLayer(mass, 4.0, 0.0, 0.0, 1.0, 0.8, 0.5);
    EXPECT_NEAR(t.stored, 2.0, 1e-12);
    EXPECT_DOUBLE_EQ(t.outflow, 0.0);

    TracerParameters conc;
    conc.evaporating = true;
    // concentrations mix by volume: (1 * 0.4 + 2 * 0.5) / 0.9 in the storage, the
    // overflow of 0.1 mm at that concentration joins 0.5 mm at 2
    t = TraceLayer(conc, 1.0, 2.0, 1.0, 0.5, 0.8, 0.4);
    const double stored = (0.4 + 1.0) / 0.9;
    EXPECT_NEAR(t.stored, stored, 1e-12);
    EXPECT_NEAR(t.outflow, (stored * 0.1 + 2.0 * 0.5) / 0.6, 1e-12);
    t = TraceLayer(conc, 1.0, 2.0, 0.0, 0.5, 0.8, 0.0);  // no water at all
    EXPECT_DOUBLE_EQ(t.stored, 0.0);
}
}  // namespace interphystest
