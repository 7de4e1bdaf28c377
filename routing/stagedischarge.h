// Water-level/discharge table of a routing channel.
//
// A channel is a rectangular main channel (width bm, bank-full depth hm)
// with flood plains (width bf). For a set of specific discharges, spaced
// logarithmically between qSpecMin and qSpecMax [l/s/km2], the table holds
// flow depth, velocity and travel time. The velocity follows
// Manning-Strickler, v = M * R^0.66667 * sqrt(I), solved by fixed-point
// iteration on the wetted cross-section A = Q / v; above the bank-full depth
// the discharge is split between main channel and flood plains until both
// water surfaces agree within 1 cm.
//
// From the table the routing step takes
//   - the number of sub-channels: the channel is split until the spread of
//     travel times between the lowest and the highest discharge is at most
//     one time step per sub-channel;
//   - the translation delay of each row in routing sub-steps;
//   - the flood-plain share Qf/Q of each row.
// The routing step never solves the Manning equation: it finds its row by a
// direct logarithmic index (WQTableRow).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace routing
{

// The ten values of a channel element, in control-file order. A value that
// is not above 0 takes its default (ApplyChannelDefaults).
struct ChannelParameters
{
    double kMain = 0.0;         // storage constant of the main channel, time steps (default 0.01)
    double kFlood = 0.0;        // storage constant of the flood plain, time steps (default 0.01)
    double widthMain = 0.0;     // width of the main channel, m (default 0.1)
    double widthFlood = 0.0;    // width of the flood plains, m (default 0.1)
    double depthMain = 0.0;     // bank-full depth of the main channel, m (default 0.1)
    double manningMain = 0.0;   // Manning-Strickler coefficient main channel, m^(1/3)/s (default 1)
    double manningFlood = 0.0;  // Manning-Strickler coefficient flood plain, m^(1/3)/s (default 1)
    double slope = 0.0;         // slope, 1/1 (default 0.001)
    double length = 0.0;        // channel length, m (default 1)
    double area = 0.0;          // catchment area the channel drains, km2 (default 1e-6)
};

// The longest translation delay a table keeps, routing sub-steps; a travel
// time beyond it, or one that is not finite, is refused by the routing set-up.
constexpr double kLongestDelaySteps = 1.0e8;

// The most sub-channels a channel is split into; a channel that needs more
// (a travel-time spread over its table of many steps) is refused by the
// routing set-up.
constexpr double kMostSubChannels = 1.0e5;
// The longest delay register of a channel, storage elements; a longer one is
// refused by the routing set-up.
constexpr double kLongestRegister = 1.0e9;

// Sub-channels a channel with the travel times `first` (smallest discharge)
// and `last` (largest), h, needs at the step `dt`, min, so that the spread
// per sub-channel is at most one step: the smallest whole number n >= 2 with
// first / n <= last / n + dt / 60 (call it when first is above last + dt / 60).
// Above kMostSubChannels, and for a step that is not above 0, it returns
// kMostSubChannels + 1.
double SubChannelsForSpread(double first, double last, double dt);

// Table rows 1..N+1 (index 0 unused), largest discharge in row N+1.
struct WQTable
{
    int rows = 0;                     // N + 1
    std::vector<double> qMm;          // specific discharge, mm per time step
    std::vector<double> qSpec;        // specific discharge, l/s/km2
    std::vector<double> Q;            // discharge, m3/s
    std::vector<double> v;            // mean velocity, m/s
    std::vector<double> vMain;        // velocity in the main channel, m/s
    std::vector<double> vFlood;       // velocity on the flood plain, m/s
    std::vector<double> travelTime;   // travel time through the channel, h
    std::vector<double> radiusMain;   // hydraulic radius main channel, m
    std::vector<double> radiusFlood;  // hydraulic radius flood plain, m
    std::vector<double> hMain;        // depth in the main channel, m
    std::vector<double> hFlood;       // depth on the flood plain, m
    std::vector<double> floodShare;   // flood-plain share Qf/Q
    std::vector<int> delay;           // translation delay of one sub-channel, routing sub-steps
    bool floods = false;              // some row reaches the flood plain
    double subChannels = 1.0;         // whole number >= 1
    int registerLength = 0;           // (subSteps + largest delay) * subChannels
    double registerNeeded = 0.0;      // the same before its conversion (0 with too many sub-channels)
};

// A channel as the routing step uses it: stored parameters, its table and
// the state of its sub-channels.
struct Channel
{
    // Stored parameters: kMain and kFlood as recession factors exp(-1/k) per
    // time step, the slope as its square root (0.0316 for no slope).
    double kMain = 0.0;
    double kFlood = 0.0;
    double widthMain = 0.0;
    double widthFlood = 0.0;
    double depthMain = 0.0;
    double manningMain = 0.0;
    double manningFlood = 0.0;
    double slopeRoot = 0.0;
    double length = 0.0;
    double area = 0.0;  // km2

    double qSpecMin = 0.0;     // l/s/km2
    double qSpecMax = 0.0;     // l/s/km2
    double wqIntervals = 0.0;  // number of intervals (N is its integer part)
    double logStep = 0.0;      // ln(qSpecMax / qSpecMin) / wqIntervals; 0 when not usable
    int subSteps = 1;          // routing sub-steps per time step
    double dt = 60.0;          // time step, minutes
    double toSpecific = 0.0;   // 16666.668 / dt: mm per step -> l/s/km2

    WQTable table;

    // State per sub-channel s = 1..subChannels (index 0 unused).
    std::vector<int> fillPos;   // last written register position
    std::vector<double> qvzuq;  // flood-plain share of the previous step
    // Outflow of storage slot k, mm per step, at [s * (subSteps + 2) + k]:
    // qaus the total of both storages, qausFlood the flood plain's part (the
    // main channel gives the rest).
    std::vector<double> qaus;
    std::vector<double> qausFlood;

    int SubChannelCount() const { return static_cast<int>(table.subChannels); }
    std::size_t StateIndex(int s, int k) const { return static_cast<std::size_t>(s) * (subSteps + 2) + k; }
    double& Qaus(int s, int k) { return qaus[StateIndex(s, k)]; }
    double Qaus(int s, int k) const { return qaus[StateIndex(s, k)]; }
    double& QausFlood(int s, int k) { return qausFlood[StateIndex(s, k)]; }
    double QausFlood(int s, int k) const { return qausFlood[StateIndex(s, k)]; }
};

// Replaces every value that is not above 0 by its default.
ChannelParameters ApplyChannelDefaults(const ChannelParameters& given);

// Manning-Strickler velocity of discharge Q in a rectangular section of
// width b: fixed-point iteration from the start velocity v (in/out) with
// A = Q/v, h = A/b, R = A/(2h + b), v = R^0.66667 * M * slopeRoot, until two
// velocities differ by at most `tolerance` or after `maxIterations`. Leaves
// the last depth, radius and velocity in h, R and v and returns v.
double ManningVelocity(double Q, double b, double& h, double& R, double& v, double M, double slopeRoot,
                       double tolerance, int maxIterations);

// Builds a channel from its ten values (defaults applied here), the table
// range and the routing sub-steps of the subbasin; dt in minutes. The state
// arrays are sized for the sub-channels and zeroed.
Channel BuildChannel(const ChannelParameters& given, double qSpecMin, double qSpecMax, double wqIntervals,
                     int subSteps, double dt);

// Table row 1..N+1 of a specific discharge x in mm per time step.
int WQTableRow(const Channel& channel, double x);

// Writes the parameter block, the column header and the rows of a channel's
// table file; `firstLine` is the file's first line without its line end.
void WriteWQTableText(std::FILE* file, const Channel& channel, const std::string& firstLine);

}  // namespace routing
