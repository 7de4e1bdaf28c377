// Soil record: the hydraulic tables and look-ups of its layers (water
// content and relative conductivity over suction), the frozen-soil tables and
// the heat capacity of a layer. The reader of "[soil_table]" is in
// tables/soiltab.cpp.
#include <algorithm>
#include <cmath>
#include <vector>

#include "tables/soiltab.h"

namespace
{
std::size_t U(int i) { return static_cast<std::size_t>(i); }
}  // namespace

// ---------------------------------------------------------------------------
// hydraulic tables and look-ups

const double soil_entry::kSuctionPoints[soil_entry::kTableSize + 1] = {
    0,   0,   0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3,
    0.4, 0.6, 0.8,    1.2,   1.6,   2.6,   3.45,  6.9,  20,   35,   50,   75,   100, 125,  150};

void soil_entry::EnsureRows(std::vector<std::vector<double>>& table, int layer) const
{
    std::size_t rows = U(std::max(layer, layer_count) + 1);
    if (table.size() < rows) table.resize(rows);
}

void soil_entry::BuildHydraulicTables(int i)
{
    constexpr int K = kTableSize;
    EnsureRows(theta_k_table, i);
    EnsureRows(k_rel_table, i);
    EnsureRows(theta_suction_table, i);
    EnsureRows(suction_points, i);
    std::vector<double>& thetaK = theta_k_table[U(i)];
    std::vector<double>& kRel = k_rel_table[U(i)];
    std::vector<double>& thetaS = theta_suction_table[U(i)];
    std::vector<double>& points = suction_points[U(i)];
    thetaK.assign(K + 1, 0.0);
    kRel.assign(K + 1, 0.0);
    thetaS.assign(K + 1, 0.0);
    points.assign(kSuctionPoints, kSuctionPoints + K + 1);

    const double ts = theta_sat[U(i)], tr = theta_res[U(i)], a = alpha[U(i)], n = Par_n[U(i)],
                 m = Par_m[U(i)], tau = Par_tau[U(i)];
    thetaS[0] = ts;
    thetaK[0] = ts;
    thetaK[1] = ts;
    thetaS[K] = tr;
    thetaK[K] = tr;
    for (int k = 1; k < K; ++k)
    {
        // effective saturation of the van Genuchten retention curve
        const double se = std::pow(1.0 / (1.0 + std::pow(a * points[U(k)], n)), m);
        const double theta = tr + (ts - tr) * se;
        thetaS[U(k)] = theta;
        thetaK[U(k)] = theta;
        // Mualem: Se^tau * (1 - (1 - Se^(1/m))^m)^2
        const double f = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / m), m);
        kRel[U(k)] = std::pow(se, tau) * f * f;
    }
    kRel[K] = 0.0;  // the dry end is pinned: theta_r and no conductivity at 150
    if (suction_index.size() < theta_suction_table.size()) suction_index.resize(theta_suction_table.size());
    if (k_index.size() < theta_k_table.size()) k_index.resize(theta_k_table.size());
    suction_index[U(i)].Build(thetaS.data());
    k_index[U(i)].Build(thetaK.data());
    if (field_capacity.size() < theta_suction_table.size()) field_capacity.resize(theta_suction_table.size());
    field_capacity[U(i)] = ThetaFromSuction(i, kFieldCapacitySuction);
}

void BracketIndex::Build(const double* row)
{
    constexpr int K = soil_entry::kTableSize;
    low = row[K];
    scale = kBuckets / (row[1] - row[K]);
    ordered = true;
    for (int j = 1; j < K && ordered; ++j) ordered = row[j] >= row[j + 1];
    if (!(std::isfinite(scale) && scale > 0.0)) scale = 0.0;  // one bucket: every point is compared
    int bucketOf[K + 1] = {};
    for (int j = 2; j < K; ++j) bucketOf[j] = Bucket(row[j]);
    for (int b = 0; b < kBuckets; ++b)
    {
        int above = 0, in = 0, firstIn = K;
        for (int j = 2; j < K; ++j)
        {
            if (bucketOf[j] > b) ++above;
            if (bucketOf[j] == b)
            {
                ++in;
                firstIn = std::min(firstIn, j);
            }
        }
        base[b] = static_cast<unsigned char>(1 + above);
        first[b] = static_cast<unsigned char>(firstIn);
        count[b] = static_cast<unsigned char>(in);
    }
}

double soil_entry::ThetaFromSuction(int i, double psi) const
{
    constexpr int K = kTableSize;
    const std::vector<double>& p = suction_points[U(i)];
    const std::vector<double>& t = theta_suction_table[U(i)];
    if (psi >= p[K]) return t[K];
    if (psi <= 0) return t[0];
    // bracket p[k] < psi <= p[k + 1] (p[1] = 0 < psi < p[30])
    const int lo = IncreasingBracket(p.data(), psi);
    const double dp = p[U(lo) + 1] - p[U(lo)];
    if (dp < 0.001) return t[U(lo)];  // the two first, very narrow intervals are not interpolated
    return t[U(lo)] + (t[U(lo) + 1] - t[U(lo)]) * (psi - p[U(lo)]) / dp;
}

double soil_entry::RelativeConductivity(int i, double cap, double theta) const
{
    constexpr int K = kTableSize;
    const std::vector<double>& t = theta_k_table[U(i)];
    const std::vector<double>& kr = k_rel_table[U(i)];
    const double w = std::min(theta, cap);
    if (w < t[K]) return kr[K];
    if (w >= t[1]) return 1.0;
    const int k = U(i) < k_index.size() ? k_index[U(i)].Bracket(t.data(), w) : DecreasingBracket(t.data(), w);
    const double f = (w - t[U(k) + 1]) / (t[U(k)] - t[U(k) + 1]);
    return kr[U(k)] * f + kr[U(k) + 1] * (1.0 - f);
}

// ---------------------------------------------------------------------------
// frozen soil and heat capacity

void soil_entry::BuildFreezingTables(int i, double x)
{
    const int nf = frozen_steps;
    const double tMin = frozen_limit;
    const double dT = tMin / nf;
    EnsureRows(liquid_saturation_table, i);
    EnsureRows(liquid_saturation_slope, i);
    EnsureRows(freezing_shift_table, i);
    std::vector<double>& S = liquid_saturation_table[U(i)];
    std::vector<double>& D = liquid_saturation_slope[U(i)];
    std::vector<double>& F = freezing_shift_table[U(i)];
    S.assign(U(nf) + 1, 0.0);
    D.assign(U(nf) + 1, 0.0);
    F.assign(U(nf) + 1, 0.0);

    const double a = alpha[U(i)], n = Par_n[U(i)], m = Par_m[U(i)];
    S[0] = 1.0;
    D[0] = 0.0;
    double dMax = 0.0, tPeak = dT;
    for (int k = 1; k <= nf; ++k)
    {
        // the freezing curve: the retention curve at the suction of the
        // temperature below 0 degC
        const double tk = k * dT;
        const double u = std::fabs(x * tk * a);
        const double un = std::pow(u, n);
        S[U(k)] = std::pow(1.0 + un, -m);
        D[U(k)] = m * n * a * x * std::pow(u, n - 1.0) * std::pow(1.0 + un, -m - 1.0);
        if (k == 1 || D[U(k)] > dMax)
        {
            dMax = D[U(k)];
            tPeak = tk;
        }
    }
    for (int k = 0; k <= nf; ++k)
    {
        const double y = static_cast<double>(k) / nf * dMax;
        // temperature on the cold side of the peak at which the slope is y
        double ty = tMin;
        if (D[U(nf)] < y)
        {
            int j = nf - 1;
            while (j > 0 && D[U(j)] < y) --j;
            const double denom = D[U(j)] - D[U(j) + 1];
            const double w = denom != 0.0 ? (y - D[U(j) + 1]) / denom : 1.0;
            ty = (j * w + (j + 1) * (1.0 - w)) * dT;
        }
        if (ty >= tPeak)
            F[U(k)] = 0.0;
        else if (ty < 1.3 * tPeak)
            F[U(k)] = ty - 1.15 * tPeak;
        else
            F[U(k)] = ty - tPeak * (1.0 + 0.15 * (ty - tPeak) / (0.3 * tPeak));
    }
}

namespace
{
// Temperature shift of the freezing curve of a layer at relative saturation
// e (in table steps): the interpolated shift row, bounded before it becomes
// an index (a water content that is not a number takes the dry end).
double FreezingShift(const std::vector<double>& F, int nf, double e)
{
    if (!(e >= 0.0)) return std::fabs(F[0]);
    if (!(e < nf)) return std::fabs(F[U(nf)]);
    const int j = static_cast<int>(e);
    return std::fabs(F[U(j)] + (F[U(j) + 1] - F[U(j)]) * (e - j));
}
}  // namespace

double soil_entry::FreezingShiftAt(int i, double theta) const
{
    const int nf = frozen_steps;
    const double ts = theta_sat[U(i)], tr = theta_res[U(i)];
    // relative saturation in table steps (a layer without mobile water
    // counts as saturated)
    const double e = ts != tr ? (theta - tr) / (ts - tr) * nf : static_cast<double>(nf);
    return FreezingShift(freezing_shift_table[U(i)], nf, e);
}

void soil_entry::LiquidWaterFraction(int offset, double* fraction, double* slope, const double* temperature,
                                     const double* theta) const
{
    const int nf = frozen_steps;
    const double tMin = frozen_limit;
    for (int i = 1; i <= layer_count; ++i)
    {
        const int k = offset + i;
        const double T = temperature[k];
        // A temperature that is not a finite number never indexes the tables:
        // NaN counts as unfrozen, -inf as frozen through.
        if (!(T > tMin && T <= 0.0))
        {
            fraction[k] = T <= tMin ? 0.0 : 1.0;
            slope[k] = 0.0;
            continue;
        }
        const std::vector<double>& S = liquid_saturation_table[U(i)];
        const std::vector<double>& D = liquid_saturation_slope[U(i)];
        const double t2 = T + FreezingShiftAt(i, theta[k]);
        if (t2 >= 0.0)
        {
            fraction[k] = 1.0;
            slope[k] = 0.0;
            continue;
        }
        double g = t2 * nf / tMin;
        if (!(g < nf)) g = nf;  // also a shift that is not a number
        if (!(g > 0.0)) g = 0.0;
        int jj = static_cast<int>(g);
        if (jj >= nf) jj = nf - 1;
        const double w = g - jj;
        fraction[k] = S[U(jj)] * (1.0 - w) + S[U(jj) + 1] * w;
        slope[k] = D[U(jj)] * (1.0 - w) + D[U(jj) + 1] * w;
    }
}

double soil_entry::TemperatureOfLiquidFraction(int i, double fraction, double theta, double temperature) const
{
    const int nf = frozen_steps;
    const double tMin = frozen_limit;
    if (!(fraction > 0.0 && fraction < 1.0) || nf < 1 || i < 1 || U(i) >= liquid_saturation_table.size() ||
        U(i) >= freezing_shift_table.size())
        return temperature;
    const std::vector<double>& S = liquid_saturation_table[U(i)];
    if (S.size() < U(nf) + 1 || freezing_shift_table[U(i)].size() < U(nf) + 1) return temperature;
    // the table falls from S_0 = 1: the last step j with S_j >= fraction
    // brackets it (a flat stretch takes its warm end)
    int lo = 0, hi = nf;
    if (S[U(nf)] >= fraction)
        lo = nf - 1;
    else
        while (hi - lo > 1)
        {
            const int mid = (lo + hi) / 2;
            if (S[U(mid)] >= fraction)
                lo = mid;
            else
                hi = mid;
        }
    const double drop = S[U(lo)] - S[U(lo) + 1];
    const double w = drop > 0.0 ? std::clamp((S[U(lo)] - fraction) / drop, 0.0, 1.0) : 0.0;
    const double shifted = (lo + w) * tMin / nf;
    const double T = shifted - FreezingShiftAt(i, theta);
    // colder than the tables: the curve gives 0 there
    if (!(T > tMin)) return std::min(temperature, tMin);
    return T;
}

void soil_entry::LayerHeatCapacity(int offset, const double* temperature, double* capacity,
                                   const double* fraction, const double* extra, double a, double b, double c0,
                                   double c20, const double* theta) const
{
    for (int i = 1; i <= layer_count; ++i)
    {
        const int k = offset + i;
        const double T = temperature[k];
        double ice;
        if (T < -20.0)
            ice = c20;
        else if (T >= 0.0)
            ice = c0;
        else
            ice = c0 + (c20 - c0) * T / -20.0;
        const double f = fraction[k];
        capacity[k] =
            theta[k] * a * (f * b + (1.0 - f) * ice) + DryDensity[U(i)] * DryHeatCapacity[U(i)] + extra[k];
    }
}
