// Infiltration of rain above the saturated conductivity into a loam: the
// soil column (hourly steps, dynamic sub-steps, sub-steps repeated in halves
// while their iteration does not converge) against an independent
// fine-grid solution of the Richards equation written here: cell-centred
// finite volumes, backward Euler in time, modified Picard iteration in the
// mixed form, a surface that takes the rain until it saturates and then
// takes what a saturated surface (pressure head 0) lets in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "column_fixture.h"

using columntest::CellStacks;
using columntest::MakeSoil;
using columntest::SoilSpec;
using columntest::UniformTheta;

namespace
{
// Loam (van Genuchten-Mualem, tortuosity 0.5).
constexpr double kThetaSat = 0.43, kThetaRes = 0.078, kAlpha = 3.6, kN = 1.56, kKsat = 2.89e-6;
constexpr double kInitialSuction = 3.0;  // m, uniform
constexpr double kRain = 20.0;           // mm/h, about twice Ks
constexpr int kHours = 6;

// A small storage of saturated soil (1/m) keeps the iteration from cycling
// where the surface cell reaches saturation.
constexpr double kStorage = 1e-4;

double Theta(double h)  // pressure head h (m, negative unsaturated)
{
    if (h >= 0.0) return kThetaSat + kStorage * h;
    const double m = 1.0 - 1.0 / kN;
    return kThetaRes + (kThetaSat - kThetaRes) * std::pow(1.0 + std::pow(kAlpha * -h, kN), -m);
}
double Capacity(double h)  // d(theta)/dh
{
    if (h >= 0.0) return kStorage;
    const double m = 1.0 - 1.0 / kN;
    const double a = std::pow(kAlpha * -h, kN);
    return (kThetaSat - kThetaRes) * m * kN * a / -h * std::pow(1.0 + a, -m - 1.0);
}
double Conductivity(double h)
{
    if (h >= 0.0) return kKsat;
    const double m = 1.0 - 1.0 / kN;
    const double se = (Theta(h) - kThetaRes) / (kThetaSat - kThetaRes);
    const double f = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / m), m);
    return kKsat * std::sqrt(se) * f * f;
}

// Cumulative infiltration (mm) after kHours of rain, fine grid of `dz` m
// over `depth` m, depth positive downward, fluxes positive downward.
double ReferenceInfiltration(double dz, double depth)
{
    const int n = static_cast<int>(std::lround(depth / dz));
    std::vector<double> h(n, -kInitialSuction), hOld(n), hIt(n), k(n), a(n), b(n), c(n), r(n);
    const double rain = kRain / 3.6e6;
    double infiltrated = 0.0;
    const double total = kHours * 3600.0;
    double t = 0.0, dt = 5.0;
    while (t < total - 1e-9)
    {
        const double step = std::min(dt, total - t);
        hOld = h;
        hIt = h;
        bool converged = false;
        bool headMode = false;
        double top = 0.0;
        for (int it = 0; it < 60 && !converged; ++it)
        {
            for (int i = 0; i < n; ++i) k[i] = Conductivity(hIt[i]);
            // surface: the rain, or what a saturated surface lets in (the
            // choice kept after ten iterations, so that it cannot flip for ever)
            const double kTop = (kKsat + k[0]) / 2.0;
            if (it < 10) headMode = kTop * (1.0 - hIt[0] / (dz / 2.0)) < rain;
            for (int i = 0; i < n; ++i)
            {
                const double cap = Capacity(hIt[i]);
                a[i] = c[i] = 0.0;
                b[i] = dz * cap / step;
                r[i] = dz * (cap * hIt[i] - (Theta(hIt[i]) - Theta(hOld[i]))) / step;
                if (i > 0)
                {
                    const double kk = (k[i - 1] + k[i]) / 2.0;  // q above = -kk ((h_i - h_(i-1))/dz - 1)
                    a[i] -= kk / dz;
                    b[i] += kk / dz;
                    r[i] += kk;
                }
                else if (headMode)
                {
                    b[i] += kTop / (dz / 2.0);
                    r[i] += kTop;
                }
                else
                    r[i] += rain;
                if (i < n - 1)
                {
                    const double kk = (k[i] + k[i + 1]) / 2.0;
                    c[i] -= kk / dz;
                    b[i] += kk / dz;
                    r[i] -= kk;
                }
                else
                    r[i] -= k[i];  // free drainage
            }
            // tridiagonal solve
            for (int i = 1; i < n; ++i)
            {
                const double w = a[i] / b[i - 1];
                b[i] -= w * c[i - 1];
                r[i] -= w * r[i - 1];
            }
            std::vector<double> hn(n);
            hn[n - 1] = r[n - 1] / b[n - 1];
            for (int i = n - 2; i >= 0; --i) hn[i] = (r[i] - c[i] * hn[i + 1]) / b[i];
            double change = 0.0;
            for (int i = 0; i < n; ++i) change = std::max(change, std::fabs(hn[i] - hIt[i]));
            hIt = hn;
            converged = change < 1e-3;  // m of head
            top = headMode ? kTop * (1.0 - hIt[0] / (dz / 2.0)) : rain;
        }
        if (!converged && dt > 0.5)
        {
            dt /= 2.0;
            continue;
        }
        h = hIt;
        infiltrated += top * step * 1000.0;
        t += step;
        dt = std::min(60.0, dt * 1.2);
    }
    return infiltrated;
}

// The soil column of `thickness` m layers over 1 m, hourly steps of kRain.
double ColumnInfiltration(double thickness, int maxHalvings)
{
    SoilSpec spec;
    spec.layers = static_cast<int>(std::lround(1.0 / thickness));
    spec.thickness = thickness;
    spec.thetaSat = kThetaSat;
    spec.thetaRes = kThetaRes;
    spec.alpha = kAlpha;
    spec.n = kN;
    spec.ksat = kKsat;
    const soil_entry soil = MakeSoil(spec);
    CellStacks cell(soil, UniformTheta(soil, kInitialSuction));
    SoilColumn column(0, spec.layers);
    ColumnSettings s;
    s.method = 3;  // dynamic sub-steps, shortest 60 s
    s.maxHalvings = maxHalvings;
    ColumnCellInput in;
    in.soil = &soil;
    in.waterInput = kRain;
    double infiltrated = 0.0;
    for (int hour = 0; hour < kHours; ++hour)
    {
        ColumnCellState st = cell.State();
        ColumnCellOutput out;
        EXPECT_EQ(SoilColumnStep(column, s, in, st, out), 0);
        infiltrated += out.totalInfiltration;
    }
    return infiltrated;
}
}  // namespace

TEST(ColumnConvergence, InfiltrationAboveKsatAgainstAFineGridReference)
{
    const double reference = ReferenceInfiltration(0.0025, 1.0);

    // the reference itself: less than the rain, more than Ks alone lets in
    ASSERT_LT(reference, kRain * kHours);
    ASSERT_GT(reference, kKsat * 3.6e6 * kHours);
    double previous = 1e300;
    for (double thickness : {0.02, 0.01, 0.005})
    {
        const double column = ColumnInfiltration(thickness, ColumnSettings().maxHalvings);

        const double error = std::fabs(column - reference) / reference;
        std::printf(
            "layers %.3f m: column %.3f mm, reference %.3f mm, error %.1f %% (without halving %.3f mm)\n",
            thickness, column, reference, 100.0 * error, ColumnInfiltration(thickness, 0));
        if (thickness == 0.01)
        {
            EXPECT_LT(error, 0.10);
        }
        EXPECT_LT(error, previous) << thickness;  // thinner layers come closer
        previous = error;
    }
}
