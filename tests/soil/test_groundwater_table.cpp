// The groundwater table inside a soil column: moving it to an external
// level, the water pumping could take, and the saturated storage change of a
// sub-step.
#include <gtest/gtest.h>

#include <vector>

#include "soil/gwtable.h"

namespace
{
// Three layers of 1 m below a surface at 0: boundaries 0, -1, -2, -3.
struct Profile
{
    std::vector<double> z{0.0, -1.0, -2.0, -3.0};
    std::vector<double> d{0.0, 1.0, 1.0, 1.0};
    std::vector<double> theta{0.0, 0.3, 0.3, 0.3};
    std::vector<double> thetaSat{0.0, 0.4, 0.4, 0.4};
    std::vector<double> thetaFc{0.0, 0.2, 0.2, 0.2};
    double StoredMm() const { return 1000.0 * (theta[1] + theta[2] + theta[3]); }
    ExternalTableResult Move(int g, double current, double external)
    {
        return MoveTableToExternalLevel(3, g, current, external, z.data(), d.data(), theta.data(),
                                        thetaSat.data(), thetaFc.data());
    }
};
}  // namespace

TEST(ExternalTable, RiseWithinTheLayerFillsItsPoreSpace)
{
    Profile p;
    const ExternalTableResult r = p.Move(2, -2.0, -1.5);
    EXPECT_DOUBLE_EQ(p.theta[2], 0.35);
    EXPECT_DOUBLE_EQ(r.balanceMm, 50.0);
    EXPECT_EQ(r.layer, 2);
    EXPECT_DOUBLE_EQ(r.level, -1.5);
    EXPECT_DOUBLE_EQ(p.theta[1], 0.3);
    EXPECT_DOUBLE_EQ(p.theta[3], 0.3);
}

TEST(ExternalTable, BalanceIsTheWaterThatMovedInEveryCase)
{
    struct Case
    {
        int g;
        double current, external;
        int layer;
        double level;
    } cases[] = {
        {3, -2.8, -0.5, 1, -0.5},  // rise over two layers into layer 1
        {3, -2.5, -1.2, 2, -1.2},  // rise into the next layer
        {1, -0.8, -0.2, 1, -0.2},  // rise in the top layer
        {1, -0.5, -2.5, 3, -2.5},  // fall over two layers
        {2, -1.2, -1.7, 2, -1.7},  // fall within the layer
        {2, -1.5, -7.0, 3, -3.0},  // below the profile: clamped to its bottom
        {0, -0.8, -0.2, 1, -0.2},  // a layer index 0 counts as the top layer
        {9, -2.5, -2.8, 3, -2.8},  // an index beyond the profile as the last layer
    };
    for (const Case& c : cases)
    {
        Profile p;
        const double before = p.StoredMm();
        const ExternalTableResult r = p.Move(c.g, c.current, c.external);
        EXPECT_NEAR(r.balanceMm, p.StoredMm() - before, 1e-9) << c.current << " -> " << c.external;
        EXPECT_EQ(r.layer, c.layer) << c.current << " -> " << c.external;
        EXPECT_DOUBLE_EQ(r.level, c.level);
        for (int k = 1; k <= 3; ++k) EXPECT_LE(p.theta[k], p.thetaSat[k] + 1e-12);
    }
}

TEST(ExternalTable, RiseSaturatesTheLayersBetween)
{
    Profile p;
    const ExternalTableResult r = p.Move(3, -2.8, -0.5);
    EXPECT_DOUBLE_EQ(p.theta[3], 0.4);
    EXPECT_DOUBLE_EQ(p.theta[2], 0.4);
    EXPECT_DOUBLE_EQ(p.theta[1], 0.35);  // half of layer 1 below the new table
    EXPECT_NEAR(r.balanceMm, 250.0, 1e-9);
}

TEST(ExternalTable, FallDrainsToFieldCapacity)
{
    Profile p;
    p.theta = {0.0, 0.4, 0.4, 0.4};
    const ExternalTableResult r = p.Move(1, -0.5, -2.5);
    EXPECT_DOUBLE_EQ(p.theta[1], 0.3);  // half of the layer drained by theta_s - theta_fc
    EXPECT_DOUBLE_EQ(p.theta[2], 0.2);
    EXPECT_DOUBLE_EQ(p.theta[3], 0.3);
    EXPECT_NEAR(r.balanceMm, -400.0, 1e-9);
}

TEST(MaxPumping, SaturatedLayersAboveTheLastOne)
{
    const std::vector<double> d{0.0, 0.5, 1.0, 2.0};
    const std::vector<double> ts{0.0, 0.45, 0.40, 0.35};
    const std::vector<double> fc{0.0, 0.25, 0.20, 0.15};
    EXPECT_DOUBLE_EQ(MaxPumpingMm(1, 3, d.data(), ts.data(), fc.data()), 100.0 + 200.0);
    EXPECT_DOUBLE_EQ(MaxPumpingMm(2, 3, d.data(), ts.data(), fc.data()), 200.0);
    EXPECT_DOUBLE_EQ(MaxPumpingMm(3, 3, d.data(), ts.data(), fc.data()), 0.0);  // table in the last layer
    EXPECT_DOUBLE_EQ(MaxPumpingMm(0, 3, d.data(), ts.data(), fc.data()), 300.0);
    EXPECT_DOUBLE_EQ(MaxPumpingMm(5, 3, d.data(), ts.data(), fc.data()), 0.0);
}

namespace
{
struct StorageCase
{
    std::vector<double> z{0.0, -1.0, -2.0, -3.0};
    std::vector<double> d{0.0, 1.0, 1.0, 1.0};
    std::vector<double> theta{0.0, 0.3, 0.35, 0.4};
    std::vector<double> thetaOld{0.0, 0.3, 0.35, 0.4};
    std::vector<double> thetaSat{0.0, 0.4, 0.4, 0.4};
    std::vector<double> f{0.0, 0.0, 0.0, 0.0};
    std::vector<double> q{0.0, 0.0, 0.0, 0.0};
    StorageChangeInput In(int p, int qq, double l, double a)
    {
        StorageChangeInput in;
        in.previousLayer = p;
        in.newLayer = qq;
        in.previousLevel = l;
        in.newLevel = a;
        in.dt = 3600.0;
        in.z = z.data();
        in.d = d.data();
        in.theta = theta.data();
        in.thetaOld = thetaOld.data();
        in.thetaSat = thetaSat.data();
        in.fromBelow = f.data();
        in.q = q.data();
        return in;
    }
};
}  // namespace

TEST(GroundwaterStorageChange, TableMovingWithinALayer)
{
    StorageCase s;
    // rise in layer 2 from -1.5 to -1.4: the water above the old table is
    // (1 * 0.35 - 0.5 * 0.4) / 0.5 = 0.3, the pore space 0.1
    EXPECT_NEAR(GroundwaterStorageChange(s.In(2, 2, -1.5, -1.4)), 1000.0 * 0.1 * 0.1, 1e-9);
    // a fall to -1.6 with the current contents: (0.35 - 0.4 * 0.4) / 0.6
    const double above = (0.35 - 0.4 * 0.4) / 0.6;
    EXPECT_NEAR(GroundwaterStorageChange(s.In(2, 2, -1.5, -1.6)), 1000.0 * -0.1 * (0.4 - above), 1e-9);
    // a table at the top of the layer
    EXPECT_EQ(GroundwaterStorageChange(s.In(2, 2, -1.0, -0.9)), 0.0);
}

TEST(GroundwaterStorageChange, TableChangingLayersAndOutflowTerms)
{
    StorageCase s;
    s.theta[2] = 0.38;
    s.f[1] = 1e-6;  // water from below entered layer 1
    // rise from layer 2 into layer 1
    const double up = 1000.0 * (-0.5 - -1.0) * (0.4 - (0.3 - 3600.0 * 1e-6 / 1.0)) + 1000.0 * (0.38 - 0.35);
    EXPECT_NEAR(GroundwaterStorageChange(s.In(2, 1, -1.5, -0.5)), up, 1e-9);
    // fall from layer 1 into layer 2
    s.theta[2] = 0.33;
    const double down = 1000.0 * (-1.0 - -0.5) * (0.4 - 0.3) - 1000.0 * (0.35 - 0.33);
    EXPECT_NEAR(GroundwaterStorageChange(s.In(1, 2, -0.5, -1.5)), down, 1e-9);

    // outflow terms: baseflow and surface part, river terms with the groundwater model
    StorageCase o;
    StorageChangeInput in = o.In(2, 2, -1.5, -1.5);
    in.baseflow = 2e-7;
    o.f[0] = 1e-7;
    in.riverInfiltration = 5e-8;
    in.riverExfiltration = 4e-8;
    EXPECT_NEAR(GroundwaterStorageChange(in), 3e-7 * 3.6e6, 1e-9);
    in.groundwaterModel = true;
    EXPECT_NEAR(GroundwaterStorageChange(in), (3e-7 + 4e-8 - 5e-8) * 3.6e6, 1e-9);
}

TEST(GroundwaterStorageChange, AfterAnExternalTableOnlyTheFluxIntoTheGroundwaterLayer)
{
    StorageCase s;
    s.q = {0.0, -2e-7, -3e-7, 0.0};
    StorageChangeInput in = s.In(2, 2, -1.5, -1.2);
    in.externalTableApplied = true;
    in.baseflow = 1e-6;  // not counted
    EXPECT_NEAR(GroundwaterStorageChange(in), 2e-7 * 3.6e6, 1e-9);
    in.newLayer = 1;
    EXPECT_EQ(GroundwaterStorageChange(in), 0.0);
}
