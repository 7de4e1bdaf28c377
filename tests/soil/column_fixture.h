// Synthetic soil columns for the soil-column tests: a soil type of equal
// layers with van Genuchten-Mualem tables, and a cell state that owns its
// stack levels 0..NL.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "soil/hydraulics.h"
#include "soil/soilcolumn.h"
#include "tables/soiltab.h"

namespace columntest
{
struct SoilSpec
{
    int layers = 20;
    double thickness = 0.1;  // m
    double thetaSat = 0.45;
    double thetaRes = 0.05;
    double alpha = 2.0;  // 1/m
    double n = 1.6;
    double ksat = 1e-5;      // m/s of layer 1
    double ksatDecay = 1.0;  // factor of ksat from one layer to the next
    double maxratio = 1000.0;
};

inline soil_entry MakeSoil(const SoilSpec& spec)
{
    soil_entry s;
    const int nl = spec.layers;
    const std::size_t size = static_cast<std::size_t>(nl + 1);
    s.layer_count = nl;
    s.thickness.assign(size, spec.thickness);
    s.theta_sat.assign(size, spec.thetaSat);
    s.theta_res.assign(size, spec.thetaRes);
    s.alpha.assign(size, spec.alpha);
    s.Par_n.assign(size, spec.n);
    s.Par_m.assign(size, 1.0 - 1.0 / spec.n);
    s.Par_tau.assign(size, 0.5);
    s.ksat.assign(size, spec.ksat);
    for (int k = 2; k <= nl; ++k)
        s.ksat[static_cast<std::size_t>(k)] = s.ksat[static_cast<std::size_t>(k - 1)] * spec.ksatDecay;
    s.maxratio = spec.maxratio;
    s.total_depth = nl * spec.thickness;
    for (int i = 0; i <= nl; ++i) s.BuildHydraulicTables(i);
    return s;
}

// The stacks of one cell, levels 0..NL.
struct CellStacks
{
    std::vector<double> theta, head, elevation, flux;
    double groundwaterLevel = 0.0;

    // Layers of the soil's thickness from the surface at elevation 0; the
    // heads follow the water contents.
    CellStacks(const soil_entry& soil, const std::vector<double>& thetaInit)
    {
        const int nl = soil.layer_count;
        const std::size_t size = static_cast<std::size_t>(nl + 1);
        theta.assign(size, 0.0);
        head.assign(size, 0.0);
        elevation.assign(size, 0.0);
        flux.assign(size, 0.0);
        for (int k = 1; k <= nl; ++k)
        {
            const std::size_t u = static_cast<std::size_t>(k);
            elevation[u] = elevation[u - 1] - soil.thickness[u];
            theta[u] = thetaInit[u];
            head[u] = (elevation[u - 1] + elevation[u]) / 2.0 - soil.SuctionFromTheta(k, theta[u]);
        }
        groundwaterLevel = nl;
    }

    ColumnCellState State()
    {
        ColumnCellState st;
        st.theta = theta.data();
        st.head = head.data();
        st.elevation = elevation.data();
        st.flux = flux.data();
        st.groundwaterLevel = groundwaterLevel;
        return st;
    }

    // Water stored in the profile, mm.
    double StorageMm(const soil_entry& soil) const
    {
        double sum = 0.0;
        for (int k = 1; k <= soil.layer_count; ++k)
            sum += theta[static_cast<std::size_t>(k)] * soil.thickness[static_cast<std::size_t>(k)] * 1000.0;
        return sum;
    }
};

// Water contents of a uniform profile at one suction.
inline std::vector<double> UniformTheta(const soil_entry& soil, double suction)
{
    std::vector<double> t(static_cast<std::size_t>(soil.layer_count + 1), 0.0);
    for (int k = 1; k <= soil.layer_count; ++k)
        t[static_cast<std::size_t>(k)] = soil.ThetaFromSuction(k, suction);
    return t;
}
// A column of the soil's layers loaded by hand: surface at 0, water contents
// at one value, groundwater layer at the bottom.
struct Column
{
    soil_entry soil;
    SoilColumn c;
    HydraulicsInput p;

    explicit Column(const SoilSpec& spec, double theta) : soil(MakeSoil(spec)), c(0, spec.layers)
    {
        const int nl = spec.layers;
        c.layers = nl;
        c.top = 0;
        c.UseSoilTables(soil, nl);
        c.groundwaterLayer = nl;
        c.lowestLayer = 1;
        c.z[0] = 0.0;
        for (int k = 1; k <= nl; ++k)
        {
            c.d[k] = spec.thickness;
            c.z[k] = c.z[k - 1] - spec.thickness;
            c.thetaSat[k] = spec.thetaSat;
            c.thetaRes[k] = spec.thetaRes;
            c.ks[k] = soil.ksat[static_cast<std::size_t>(k)];
            c.thetaFc[k] = soil.ThetaFromSuction(k, 3.45);
            c.frozenFactor[k] = 1.0;
            c.liquidFraction[k] = 1.0;
            SetTheta(k, theta);
            c.h[k] = Zc(k) - soil.SuctionFromTheta(k, theta);
        }
        p.soil = &soil;
        p.dt = 3600.0;
    }
    double Zc(int k) const { return (c.z[k - 1] + c.z[k]) / 2.0; }
    void SetTheta(int k, double t) { c.theta[k] = c.theta0[k] = c.thetaIt[k] = c.thetaF[k] = t; }
};

// The value of a snow level that holds no snow.
inline constexpr double kEmpty = -9999.0;

// Snow property entry of `levels` levels of 0.1 m: theta_s 0.9, theta_r 0.02,
// alpha 5 1/m, n 2, m 0.5, Ks 1e-4 m/s, dry density 200 kg/m3 (20 mm of room
// per level), with the levels' hydraulic tables.
inline soil_entry SnowLevels(int levels, double maxRatio)
{
    soil_entry s;
    const std::size_t size = static_cast<std::size_t>(levels + 1);
    s.layer_count = levels;
    s.thickness.assign(size, 0.1);
    s.theta_sat.assign(size, 0.9);
    s.theta_res.assign(size, 0.02);
    s.alpha.assign(size, 5.0);
    s.Par_n.assign(size, 2.0);
    s.Par_m.assign(size, 0.5);
    s.Par_tau.assign(size, 0.5);
    s.ksat.assign(size, 1e-4);
    s.DryDensity.assign(size, 200.0);
    s.maxratio = maxRatio;
    for (int l = 0; l <= levels; ++l) s.BuildHydraulicTables(l);
    return s;
}

// Runs `runAll` with 1 and with 4 threads and expects the same values; the
// process's OpenMP settings are put back afterwards.
inline void ExpectSameAtOneAndFourThreads(const std::function<std::vector<double>(int)>& runAll)
{
    const int maxThreads = omp_get_max_threads();
    omp_sched_t kind;
    int chunk = 0;
    omp_get_schedule(&kind, &chunk);
    const std::vector<double> one = runAll(1);
    const std::vector<double> four = runAll(4);
    omp_set_num_threads(maxThreads);
    omp_set_schedule(kind, chunk);
    ASSERT_EQ(one.size(), four.size());
    for (std::size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i], four[i]) << i;
}
}  // namespace columntest
