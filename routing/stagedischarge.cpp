#include "routing/stagedischarge.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace routing
{

namespace
{
constexpr double kManningExponent = 0.66667;  // the model's literal for 2/3
constexpr double kManningTolerance = 0.005;   // m/s
constexpr int kManningIterations = 50;
constexpr int kSplitIterations = 50;
constexpr double kSplitTolerance = 0.01;  // m, main channel vs flood plain water surface
constexpr double kSlopeRootDefault = 0.0316;

double Positive(double value, double fallback) { return value > 0.0 ? value : fallback; }

// Whole-step count from a travel time; a travel time that is not finite (a
// velocity of 0) or absurdly long counts as 0 delay rather than sizing a
// register beyond memory.
int DelayOf(double steps)
{
    if (!std::isfinite(steps) || steps < 0.0 || steps > kLongestDelaySteps) return 0;
    return static_cast<int>(steps);
}
}  // namespace

double SubChannelsForSpread(double first, double last, double dt)
{
    // a channel needs one more sub-channel while the travel-time spread per
    // sub-channel is longer than one step
    const auto spreadTooLong = [&](double n) { return last / n + dt / 60.0 < first / n; };
    const double cap = kMostSubChannels + 1.0;
    const double estimate = (first - last) / (dt / 60.0);
    if (!(dt > 0.0) || !(estimate < cap)) return cap;
    double n = std::max(2.0, std::ceil(estimate));
    // the estimate's rounding: at most a sub-channel or two either way
    while (n > 2.0 && !spreadTooLong(n - 1.0)) n -= 1.0;
    while (n < cap && spreadTooLong(n)) n += 1.0;
    return n;
}

ChannelParameters ApplyChannelDefaults(const ChannelParameters& g)
{
    ChannelParameters p;
    p.kMain = Positive(g.kMain, 0.01);
    p.kFlood = Positive(g.kFlood, 0.01);
    p.widthMain = Positive(g.widthMain, 0.1);
    p.widthFlood = Positive(g.widthFlood, 0.1);
    p.depthMain = Positive(g.depthMain, 0.1);
    p.manningMain = Positive(g.manningMain, 1.0);
    p.manningFlood = Positive(g.manningFlood, 1.0);
    p.slope = Positive(g.slope, 0.001);
    p.length = Positive(g.length, 1.0);
    p.area = Positive(g.area, 1e-6);
    return p;
}

double ManningVelocity(double Q, double b, double& h, double& R, double& v, double M, double slopeRoot,
                       double tolerance, int maxIterations)
{
    for (int iteration = 1; iteration <= maxIterations; ++iteration)
    {
        const double A = v > 0.0 ? Q / v : 0.0;
        const double depth = A / b;
        const double P = 2.0 * depth + b;
        double radius = 0.0;
        double vNew = 0.0;
        if (P > 0.0)
        {
            radius = A / P;
            vNew = radius > 0.0 ? std::pow(radius, kManningExponent) * M * slopeRoot : 0.0;
        }
        h = depth;
        R = radius;
        const bool converged = std::fabs(v - vNew) <= tolerance;
        v = vNew;
        if (converged) break;
    }
    return v;
}

Channel BuildChannel(const ChannelParameters& given, double qSpecMin, double qSpecMax, double wqIntervals,
                     int subSteps, double dt)
{
    const ChannelParameters p = ApplyChannelDefaults(given);
    Channel c;
    c.widthMain = p.widthMain;
    c.widthFlood = p.widthFlood;
    c.depthMain = p.depthMain;
    c.manningMain = p.manningMain;
    c.manningFlood = p.manningFlood;
    // a missing slope is stored as 0.0316, not as the exact root of 0.001
    c.slopeRoot = given.slope > 0.0 ? std::sqrt(given.slope) : kSlopeRootDefault;
    c.length = p.length;
    c.area = p.area;
    c.qSpecMin = qSpecMin;
    c.qSpecMax = qSpecMax;
    c.wqIntervals = wqIntervals;
    c.subSteps = subSteps;
    c.dt = dt;
    c.toSpecific = 16666.668 / dt;

    // A range that gives no logarithmic spacing (a bound not above 0, no
    // interval) makes every row the upper bound and every look-up row 1.
    const bool spaced = qSpecMin > 0.0 && qSpecMax > 0.0 && wqIntervals > 0.0;
    c.logStep = spaced ? std::log(qSpecMax / qSpecMin) / wqIntervals : 0.0;
    const int n = wqIntervals > 0.0 ? static_cast<int>(wqIntervals) : 0;

    WQTable& t = c.table;
    t.rows = n + 1;
    const std::size_t size = static_cast<std::size_t>(n) + 2;
    for (auto* a : {&t.qMm, &t.qSpec, &t.Q, &t.v, &t.vMain, &t.vFlood, &t.travelTime, &t.radiusMain,
                    &t.radiusFlood, &t.hMain, &t.hFlood, &t.floodShare})
        a->assign(size, 0.0);
    t.delay.assign(size, 0);

    double vm = 1.0;  // each row starts from the main-channel velocity of the row above
    for (int i = n + 1; i >= 1; --i)
    {
        t.qSpec[i] = spaced ? std::exp(std::log(qSpecMax) - (n + 1 - i) * c.logStep) : qSpecMax;
        t.qMm[i] = t.qSpec[i] * 0.0036 * dt / 60.0;
        t.Q[i] = t.qSpec[i] / 1000.0 * c.area;

        double qm = t.Q[i];
        double qf = 0.0;
        double vf = 0.0, hf = 0.0, rf = 0.0;
        double hm = 0.0, rm = 0.0;
        ManningVelocity(qm, c.widthMain, hm, rm, vm, c.manningMain, c.slopeRoot, kManningTolerance,
                        kManningIterations);
        if (hm > c.depthMain)
        {
            vf = vm;
            for (int iteration = 0; iteration < kSplitIterations; ++iteration)
            {
                const double h0 = hm;
                const double h = (hf + hm + c.depthMain) * 0.5;
                hf = h - c.depthMain;
                const double d = std::fabs(h0 - h);
                const double dq = std::min(c.widthMain * d * vm, d * c.widthFlood * vf);
                if (h0 > h)
                {
                    qm -= dq;
                    qf += dq;
                }
                else
                {
                    qm += dq;
                    qf -= dq;
                }
                // the split may overshoot: the flood plain never carries less than nothing
                if (qf < 0.0) qf = 0.0;
                if (qm > t.Q[i]) qm = t.Q[i];
                ManningVelocity(qm, c.widthMain, hm, rm, vm, c.manningMain, c.slopeRoot, kManningTolerance,
                                kManningIterations);
                ManningVelocity(qf, c.widthFlood, hf, rf, vf, c.manningFlood, c.slopeRoot, kManningTolerance,
                                kManningIterations);
                if (std::fabs(hm - hf - c.depthMain) <= kSplitTolerance) break;
            }
        }
        const double total = qm + qf;
        t.vMain[i] = vm;
        t.vFlood[i] = vf;
        t.v[i] = total > 0.0 ? qm / total * vm + qf / total * vf : 0.0;
        t.radiusMain[i] = rm;
        t.radiusFlood[i] = rf;
        t.hMain[i] = hm;
        t.hFlood[i] = hf;
        t.floodShare[i] = total > 0.0 ? qf / total : 0.0;
        if (t.floodShare[i] != 0.0) t.floods = true;
        t.travelTime[i] = c.length / t.v[i] / 3600.0;
    }

    // sub-channels: split until the travel-time spread per sub-channel is at most one step
    double sub = 1.0;
    const double first = t.travelTime[1], last = t.travelTime[n + 1];
    if (std::isfinite(first) && std::isfinite(last) && first > last + dt / 60.0)
        sub = SubChannelsForSpread(first, last, dt);
    t.subChannels = sub;

    c.kMain = std::exp(-1.0 / p.kMain);
    c.kFlood = std::exp(-1.0 / p.kFlood);
    // more sub-channels than a channel keeps: the table alone, for the
    // set-up's refusal, without a state sized by them
    if (sub > kMostSubChannels) return c;

    int largest = 0;
    for (int i = 1; i <= n + 1; ++i)
    {
        t.delay[i] = DelayOf(t.travelTime[i] / sub / dt * 60.0 * subSteps);
        largest = std::max(largest, t.delay[i]);
    }
    t.registerNeeded = (subSteps + static_cast<double>(largest)) * sub;
    if (!(t.registerNeeded <= kLongestRegister)) return c;  // refused by the set-up
    t.registerLength = static_cast<int>(t.registerNeeded);

    const int subCount = c.SubChannelCount();
    c.fillPos.assign(static_cast<std::size_t>(subCount) + 2, 0);
    c.qvzuq.assign(static_cast<std::size_t>(subCount) + 2, 0.0);
    c.qaus.assign((static_cast<std::size_t>(subCount) + 2) * (subSteps + 2), 0.0);
    c.qausFlood.assign(c.qaus.size(), 0.0);
    return c;
}

int WQTableRow(const Channel& c, double x)
{
    const int top = c.table.rows;
    if (c.logStep <= 0.0) return 1;
    const double y = c.toSpecific * x;  // l/s/km2 (16666.668 / dt * x)
    const double r = std::ceil(std::log(std::max(1e-7, y) / c.qSpecMin) / c.logStep);
    if (!(r >= 1.0)) return 1;  // below 1 or not a number
    if (r >= top) return top;
    return static_cast<int>(r);
}

namespace
{
// Storage constant in time steps from its recession factor.
double StorageConstant(double factor)
{
    if (factor <= 0.0) return -9999.0;
    if (factor == 1.0) return 0.0;
    return -1.0 / std::log(factor);
}
}  // namespace

void WriteWQTableText(std::FILE* f, const Channel& c, const std::string& firstLine)
{
    const WQTable& t = c.table;
    std::fprintf(f, "%s\n", firstLine.c_str());
    std::fprintf(f, "input parameters from the control file:\n");
    std::fprintf(f, "%s\n", std::string(42, '-').c_str());
    std::fprintf(f, "storage constant mean channel [h] : %7.2f\n", StorageConstant(c.kMain));
    std::fprintf(f, "storage constant flood plain [h]  : %7.2f\n", StorageConstant(c.kFlood));
    std::fprintf(f, "width of the mean channel [m]     : %7.2f\n", c.widthMain);
    std::fprintf(f, "width of flood plains  [m]        : %7.2f\n", c.widthFlood);
    std::fprintf(f, "depth of mean channel  [m]        : %7.2f\n", c.depthMain);
    std::fprintf(f, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", c.manningMain);
    std::fprintf(f, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", c.manningFlood);
    std::fprintf(f, "slope angle            [1/1]      : %7.4f\n", c.slopeRoot * c.slopeRoot);
    std::fprintf(f, "channel length         [m]        : %7.1f\n", c.length);
    std::fprintf(f, "catchment area         [km^2]     : %7.2f\n", c.area);
    std::fprintf(f, "min. spec. discharge   [l/s/km^2] : %7.1f\n", c.qSpecMin);
    std::fprintf(f, "max. spec. discharge   [l/s/km^2] : %7.1f\n", c.qSpecMax);
    std::fprintf(f, "intervals for w-q-table[-]        : %7.0f\n", c.wqIntervals + 1.0);
    std::fprintf(f, "sub-intervals (time)   [-]        : %7d  \n", c.subSteps);
    std::fprintf(f, "number of sub-channels            : %7.0f\n", t.subChannels);
    std::fprintf(f, "total number of storage elements  : %7d  \n", t.registerLength + c.subSteps);
    const std::string dashes(79, '-');
    std::fprintf(f, "%s\n", dashes.c_str());
    std::fprintf(f, "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n");
    std::fprintf(f, "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n");
    std::fprintf(f, "%s\n", dashes.c_str());
    // the last column, headed "Qm/Q", holds the flood-plain share Qf/Q
    for (int i = 1; i <= t.rows; ++i)
        std::fprintf(f, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", i,
                     t.qMm[i], t.qSpec[i], t.Q[i], t.hMain[i], t.hFlood[i], t.v[i], t.vMain[i], t.vFlood[i],
                     t.travelTime[i], t.delay[i], t.floodShare[i]);
}

}  // namespace routing
