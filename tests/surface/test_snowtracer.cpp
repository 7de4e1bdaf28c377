// Solutes in the snow pack of one cell: input, decay, outflow.
#include <gtest/gtest.h>

#include "surface/snowtracer.h"

TEST(SnowTracer, InputMixesOrAddsAndDecayComesFirst)
{
    snowtracer::TracerParameters p;
    // a stable tracer adds its mass
    EXPECT_DOUBLE_EQ(snowtracer::TracerIntoPack(p, 2.0, 3.0, 10.0, 4.0), 14.0);
    // no input: the storage stays
    EXPECT_DOUBLE_EQ(snowtracer::TracerIntoPack(p, 2.0, 3.0, 10.0, 0.0), 2.0);
    // a radioactive one decays before the input arrives
    p.radioactive = true;
    p.decayFactor = 0.5;
    EXPECT_DOUBLE_EQ(snowtracer::TracerIntoPack(p, 2.0, 3.0, 10.0, 4.0), 13.0);
    // an evaporating tracer mixes as a concentration weighted by the water
    p.radioactive = false;
    p.evaporating = true;
    EXPECT_DOUBLE_EQ(snowtracer::TracerIntoPack(p, 2.0, 9.0, 6.0, 2.0), (2.0 * 6.0 + 9.0 * 2.0) / 8.0);
    EXPECT_DOUBLE_EQ(snowtracer::TracerIntoPack(p, 2.0, 9.0, 0.0, 2.0), 9.0);
}

TEST(SnowTracer, OutflowTakesItsShareUpToTheMaximumConcentration)
{
    snowtracer::TracerParameters p;
    p.maxConcentration = 10.0;
    // 12 units in 2 mm outflow and 4 mm of pack: a third leaves
    snowtracer::TracerOutflow o = snowtracer::TracerWithOutflow(p, 12.0, 2.0, 3.0, 1.0);
    EXPECT_DOUBLE_EQ(o.storage, 8.0);
    EXPECT_DOUBLE_EQ(o.concentration, 2.0);
    // the maximum concentration limits it
    p.maxConcentration = 1.5;
    o = snowtracer::TracerWithOutflow(p, 12.0, 2.0, 3.0, 1.0);
    EXPECT_DOUBLE_EQ(o.storage, 9.0);
    EXPECT_DOUBLE_EQ(o.concentration, 1.5);
    // no water at all, and no outflow
    o = snowtracer::TracerWithOutflow(p, 12.0, 0.0, 0.0, 0.0);
    EXPECT_DOUBLE_EQ(o.storage, 12.0);
    EXPECT_EQ(o.concentration, 0.0);
    // an evaporating tracer leaves at its concentration and stays
    p.evaporating = true;
    o = snowtracer::TracerWithOutflow(p, 0.7, 2.0, 3.0, 1.0);
    EXPECT_DOUBLE_EQ(o.storage, 0.7);
    EXPECT_DOUBLE_EQ(o.concentration, 0.7);
}
