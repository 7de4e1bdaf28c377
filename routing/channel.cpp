/*
 * Carries runoff depths and tracer concentrations from tributary zones and inflows through delay
 * registers and storages to a subbasin outlet. Setup builds the channels, then creates and fills
 * the registers in the shared RoutingArrays, then derives storages and write positions from the
 * same starting runoff. In a time step the subbasin's own runoff is written to the outlet arrays
 * first, and the channels then add to it one after another. A single work buffer, channelFlow_,
 * takes a channel's inflow, is changed in place by translation and storage, and is collected at
 * the outlet before the next channel reuses it. Several steps rewrite the shared sub-step arrays
 * in place, so the order of calls matters.
 */
#include "routing/channel.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/riverlinks.h"
#include "kernel/stringformat.h"
#include "routing/routunits.h"

namespace routing
{

// Slot numbers start at 1, so entry 0 is spare and receives lookups of unknown codes. With 4
// zones, 2 inflows and no extra slots there are 9 slots, and inflow 2 sits at slot 6. Registers
// are left empty here, which CreateRegister relies on.
void RoutingArrays::Resize(int zoneCount, int inflowCount, int tracerCount, int subStepCount, int extraSlots)
{
    zones = zoneCount;
    inflows = inflowCount;
    tracers = tracerCount;
    subSteps = subStepCount;
    const std::size_t slots = static_cast<std::size_t>(zoneCount) + inflowCount + extraSlots + 3;
    qgRouting.assign(tracerCount + 1, std::vector<double>(slots, 0.0));
    qgSubsteps.assign(tracerCount + 1,
                      std::vector<std::vector<double>>(subStepCount + 1, std::vector<double>(slots, 0.0)));
    registers.assign(tracerCount + 1, std::vector<std::vector<double>>(slots));
    // The zone and tracer properties from here on are extended when too short, not reset, so
    // values entered before sizing survive. New area factors are 1 because the factors serve as
    // divisors.
    if (relativeArea.size() < static_cast<std::size_t>(zoneCount) + 1)
        relativeArea.resize(zoneCount + 1, 0.0);
    if (areaFactor.size() < static_cast<std::size_t>(zoneCount) + 1) areaFactor.resize(zoneCount + 1, 1.0);
    if (observedColumn.size() < static_cast<std::size_t>(zoneCount) + 1)
        observedColumn.resize(zoneCount + 1, 0);
    if (halfLife.size() < static_cast<std::size_t>(tracerCount) + 1)
        halfLife.resize(tracerCount + 1, -9999.0);
}

// Returns 0 for a negative, too large or unassigned code. Zero is still a valid subscript of the
// zone arrays, so a caller that needs a real zone must test for it.
int RoutingArrays::ZoneIndex(int code) const
{
    if (code < 0 || static_cast<std::size_t>(code) >= codeToIndex.size()) return 0;
    return codeToIndex[code];
}

// Leaves value untouched when it returns false, so callers can preset a fallback. Inflow slots lie
// above the zone range and therefore get no substitution.
bool RoutingArrays::Observed(int z, bool substitute, double& value) const
{
    if (!substitute || z < 1 || z > zones || observedWindow.size() < 11) return false;
    const int column = observedColumn[z];
    const std::vector<double>& row = observedWindow[10];
    if (column <= 0 || static_cast<std::size_t>(column) >= row.size()) return false;
    // The negated comparison also rejects NaN, which a plain test for values below zero would let
    // through.
    if (!(row[column] >= 0.0)) return false;
    value = row[column];
    return true;
}

// Both bounds are inclusive, hence the + 1 on the end iterator.
void RoutingArrays::CopyToSubsteps(int first, int last)
{
    for (int tr = 0; tr <= tracers; ++tr)
        for (int k = 1; k <= subSteps; ++k)
            std::copy(qgRouting[tr].begin() + first, qgRouting[tr].begin() + last + 1,
                      qgSubsteps[tr][k].begin() + first);
}

// The main part is computed before floodOutflow changes, because the old main outflow is the
// difference of the two old values. With x = 8, share = 0.25, km = 0.5, kf = 0.8 and old outflows
// 4 and 1, main becomes 3 + 1.5 = 4.5, the flood part 0.4 + 0.8 = 1.2 and the total 5.7.
double AdvanceChannelStorages(double x, double share, double km, double kf, double& outflow,
                              double& floodOutflow)
{
    const double main = (1.0 - km) * (1.0 - share) * x + km * (outflow - floodOutflow);
    floodOutflow = (1.0 - kf) * share * x + kf * floodOutflow;
    outflow = main + floodOutflow;
    return outflow;
}

// Both factors must be below 1. For the numbers at AdvanceChannelStorages the content rises from 3
// + 4 = 7 to 4.5 + 4.8 = 9.3, and the gain of 2.3 equals the inflow of 8 less the outflow of 5.7.
double StorageContent(double outflow, double floodOutflow, double km, double kf)
{
    return km / (1.0 - km) * (outflow - floodOutflow) + kf / (1.0 - kf) * floodOutflow;
}

// The arrays must already be sized and the zone codes assigned, since the tracer count and the own
// area are read here. Index 0 of the channel vectors stands for the subbasin itself; channels
// start at 1.
SubbasinChannels::SubbasinChannels(DiagnosticsLog* log, RoutingArrays* arrays, int code, double dt, int nOL,
                                   int nSumTrib, int nZL, double area, double factor)
    : subbasinArea(area),
      subbasinFactor(factor),
      log_(log),
      arrays_(arrays),
      code_(code),
      dt_(dt),
      nOL_(nOL),
      nSumTrib_(nSumTrib),
      nZL_(nZL)
{
    const int count = nOL + nSumTrib + nZL;
    channels_.resize(count + 1);
    chanZone_.assign(count + 1, 0);
    chanZone_[0] = code;
    sumtrib_.resize(count + 1);
    inflowMode_.assign(nZL + 1, 0);
    inflowStart_.assign(nZL + 1, 0.0);
    channelWeight_.assign(count + 1, 0.0);
    // A provisional weight, the plain relative area, until ComputeChannelWeights replaces it with
    // a normalised one.
    const int z = arrays_->ZoneIndex(code);
    if (z > 0 && static_cast<std::size_t>(z) < arrays_->relativeArea.size())
        channelWeight_[0] = arrays_->relativeArea[z];
    delayDecay_.assign(arrays_->tracers + 1, 0.0);
}

// With 2 outlet channels, 1 summed channel and 1 inflow, channels 1 and 2 are Outlet, 3 is
// SummedTributaries and 4 is Inflow. The order of the numbering is what defines the kind.
ChannelKind SubbasinChannels::Kind(int c) const
{
    if (c <= nOL_) return ChannelKind::Outlet;
    if (c <= nOL_ + nSumTrib_) return ChannelKind::SummedTributaries;
    return ChannelKind::Inflow;
}

// A summed channel drains the slot of its first zone, so its merged runoff replaces that zone's
// own sub-step values.
int SubbasinChannels::Slot(int c) const
{
    if (Kind(c) == ChannelKind::Inflow) return arrays_->zones + chanZone_[c];
    return arrays_->ZoneIndex(chanZone_[c]);
}

int SubbasinChannels::OwnZoneIndex() const { return arrays_->ZoneIndex(code_); }

// The sub-step count and the observed flag are held once for the whole subbasin, so the last call
// wins. Pass the same values for all its channels, or the flow arrays no longer fit the count.
void SubbasinChannels::SetChannelParams(int c, int zoneCode, const std::vector<int>& sumtribCodes,
                                        int subSteps, int substituteObserved,
                                        const ChannelParameters& parameters, double qSpecMin, double qSpecMax,
                                        double wqIntervals)
{
    chanZone_[c] = zoneCode;
    if (Kind(c) == ChannelKind::SummedTributaries) sumtrib_[c] = sumtribCodes;
    subSteps_ = subSteps;
    substituteObserved_ = substituteObserved;
    try
    {
        channels_[c] = BuildChannel(parameters, qSpecMin, qSpecMax, wqIntervals, subSteps, dt_);
        // Channel 1 resizes the flow arrays even if they exist, so that a new setup can change the
        // sub-step count; later channels reuse them.
        if (c == 1 || outletFlow_.empty())
        {
            const int tracers = arrays_->tracers;
            outletFlow_.assign(tracers + 1, std::vector<double>(subSteps + 2, 0.0));
            channelFlow_.assign(tracers + 1, std::vector<double>(subSteps + 2, 0.0));
        }
    }
    catch (const std::bad_alloc&)
    {
        ThrowFatal(*log_, 1, "memory allocation error 1017 ");
    }
}

// Does nothing, not even to the sub-step count, once a channel has sized the arrays.
void SubbasinChannels::EnsureOutletFlow(int subSteps)
{
    if (!outletFlow_.empty()) return;
    subSteps_ = subSteps;
    outletFlow_.assign(arrays_->tracers + 1, std::vector<double>(subSteps + 2, 0.0));
    channelFlow_.assign(arrays_->tracers + 1, std::vector<double>(subSteps + 2, 0.0));
}

void SubbasinChannels::SetInflow(int i, int mode, double startValue)
{
    inflowMode_[i] = mode;
    inflowStart_[i] = startValue;
}

// Turns areas into shares that add up to subbasinFactor. Own area 0.1, one tributary of 0.3 and
// factor 0.8 give the sum 0.4 and the weights 0.2 and 0.6. Run it once per subbasin and upstream
// ones first: it replaces the own zone's area by the sum, which a downstream subbasin then reads,
// and a repeat would add the tributaries again.
void SubbasinChannels::ComputeChannelWeights()
{
    RoutingArrays& a = *arrays_;
    const int zTG = OwnZoneIndex();
    for (int c = 0; c <= nOL_; ++c)
    {
        const int zc = a.ZoneIndex(chanZone_[c]);
        // A channel from the subbasin's own zone gets no weight, because index 0 already counts
        // that area.
        channelWeight_[c] = (c >= 1 && zc == zTG) ? 0.0 : a.relativeArea[zc];
    }
    for (int c = nOL_ + 1; c <= nOL_ + nSumTrib_; ++c)
    {
        double w = a.relativeArea[a.ZoneIndex(chanZone_[c])];
        for (int code : sumtrib_[c]) w += a.relativeArea[a.ZoneIndex(code)];
        channelWeight_[c] = w;
    }
    double sum = 0.0;
    for (int c = 0; c <= nOL_ + nSumTrib_; ++c) sum += channelWeight_[c];
    for (int c = 0; c <= nOL_ + nSumTrib_; ++c)
        channelWeight_[c] = sum > 0.0 ? channelWeight_[c] / sum * subbasinFactor : 0.0;
    a.relativeArea[zTG] = sum;
    a.areaFactor[zTG] = subbasinFactor;
}

void SubbasinChannels::WriteWQTable() const
{
    for (int c = 1; c <= ChannelCount(); ++c)
    {
        const ChannelKind kind = Kind(c);
        std::string name, first;
        if (kind == ChannelKind::Inflow)
        {
            name = FormatText("wq_tabZL.%.3d", chanZone_[c]);
            first = FormatText(
                "waterlevel-discharge-table for the channel of inflow %d to the outlet of subbasin %d",
                chanZone_[c], code_);
        }
        else
        {
            name = FormatText("wq_table.%.3d", arrays_->ZoneIndex(chanZone_[c]));
            if (kind == ChannelKind::Outlet)
                first = FormatText(
                    "waterlevel-discharge-table for the channel of subbasin %d to the outlet of subbasin %d",
                    chanZone_[c], code_);
            else
            {
                // the list holds the further codes; the last of them closes with "and"
                const std::vector<int>& list = sumtrib_[c];
                first =
                    FormatText("waterlevel-discharge-table for the channel of subbasins %d", chanZone_[c]);
                for (std::size_t j = 0; j + 1 < list.size(); ++j) first += FormatText(", %d", list[j]);
                // Zone 3 with further codes 4 and 5 reads "subbasins 3, 4 and 5": the loop above
                // stops one short of the list's end.
                first +=
                    FormatText(" and %d to the outlet of subbasin %d", list.empty() ? 0 : list.back(), code_);
            }
        }
        std::FILE* f = std::fopen(name.c_str(), "w");
        if (f == nullptr)
        {
            // Despite the wording of the message, the loop goes on to the next channel.
            LogMessage(*log_, "FATAL: error opening file ", name, " (check user rights or disk space)");
            continue;
        }
        WriteWQTableText(f, channels_[c], first);
        if (!CloseWrittenFile(f))
            LogMessage(*log_, "FATAL: error writing file ", name, FileAccessReason(name, errno));
    }
}

// Fills positions 1 to length with the present runoff, as if it had been flowing steadily, and
// position 0 with 0 because positions count from 1. The observed value can replace the water but
// not the concentrations.
void SubbasinChannels::CreateRegister(int slot, int length)
{
    RoutingArrays& a = *arrays_;
    const bool substitute = substituteObserved_ == 1;
    try
    {
        for (int tr = 0; tr <= a.tracers; ++tr)
        {
            std::vector<double>& r = a.registers[tr][slot];
            // A filled register means that another channel already drains this slot. Two channels
            // shifting one register would spoil each other's water.
            if (!r.empty()) ThrowFatal(*log_, 1, "error allocating memory for flow-arrays");
            double value = a.qgRouting[tr][slot];
            double observed = 0.0;
            if (tr == 0 && a.Observed(slot, substitute, observed)) value = observed;
            r.assign(static_cast<std::size_t>(length) + 1, value);
            r[0] = 0.0;
        }
    }
    catch (const std::bad_alloc&)
    {
        ThrowFatal(*log_, 1, "error allocating memory for flow-arrays");
    }
}

// Needs the channel parameters and the inflow start values to be set, and the starting runoff to
// be in qgRouting.
void SubbasinChannels::LinkSharedArrays()
{
    RoutingArrays& a = *arrays_;
    const int count = ChannelCount();
    // Start values must be converted to depths first, since CreateRegister and later
    // InitialiseChannels read them from qgRouting.
    for (int i = 1; i <= nZL_; ++i)
    {
        const int c = nOL_ + nSumTrib_ + i;
        a.qgRouting[0][a.zones + chanZone_[c]] = ToDepth(inflowStart_[i], channels_[c].area, dt_);
    }
    for (int c = 1; c <= count; ++c)
    {
        // The S positions beyond the table's length matter because TranslateAndStore reads, and at
        // the longest delay writes, S positions past the segment it works on.
        const int length = channels_[c].table.registerLength + subSteps_;
        if (Kind(c) == ChannelKind::Inflow)
        {
            CreateRegister(Slot(c), length);
            continue;
        }
        // The joined zones get registers too, which also claims their slots, although the merged
        // water moves through the register of the channel's first zone.
        for (int code : sumtrib_[c]) CreateRegister(a.ZoneIndex(code), length);
        CreateRegister(a.ZoneIndex(chanZone_[c]), length);
    }
}

void SubbasinChannels::InitialiseChannels()
{
    const RoutingArrays& a = *arrays_;
    const int S = subSteps_;
    for (int c = 1; c <= ChannelCount(); ++c)
    {
        Channel& ch = channels_[c];
        const double q = a.qgRouting[0][Slot(c)];
        const int r = routing::WQTableRow(ch, q);
        const int d1 = ch.table.delay[1];
        const int d = std::min(ch.table.delay[r], d1);
        // both storages at their steady outflows: the flood plain carries its share of the flow
        const double share = ch.table.floods ? ch.table.floodShare[r] : 0.0;
        // These outflows repeat themselves as long as the inflow stays at q: the main part gives
        // (1 - km)(1 - share) q + km (1 - share) q = (1 - share) q.
        for (int s = 1; s <= ch.SubChannelCount(); ++s)
        {
            for (int k = 1; k <= S; ++k)
            {
                ch.Qaus(s, k) = q;
                ch.QausFlood(s, k) = share * q;
            }
            ch.qvzuq[s] = share;
            // Last written position, in the form TranslateAndStore leaves behind. With S = 4, d1 =
            // 6 and d = 3, sub-channel 1 ends at 7 and sub-channel 2 at 17.
            ch.fillPos[s] = S + (s - 1) * (d1 + S) + d;
        }
    }
}

// Assigns instead of adding, so it must run before RouteChannels in each step; it clears the
// previous step's outflow. Only the water is weighted, as concentrations do not scale with area.
void SubbasinChannels::RouteOwnRunoff()
{
    const RoutingArrays& a = *arrays_;
    const int zTG = OwnZoneIndex();
    for (int k = 1; k <= subSteps_; ++k)
    {
        outletFlow_[0][k] = channelWeight_[0] * a.qgSubsteps[0][k][zTG];
        for (int tr = 1; tr <= a.tracers; ++tr) outletFlow_[tr][k] = a.qgSubsteps[tr][k][zTG];
    }
}

// Converts infiltrationTaken to a depth in place, so a record must hold a fresh rate when this
// runs and must be converted once per step.
void SubbasinChannels::RiverExchange(int c)
{
    RoutingArrays& a = *arrays_;
    auto exchange = [&](int code)
    {
        const int zi = a.ZoneIndex(code);
        riverflow_table& record = a.riverflow[zi];
        // a channel without area (not yet filled) takes no exchange
        record.infiltrationTaken =
            record.channelValue > 0.0 ? ToDepth(record.infiltrationTaken, record.channelValue, dt_) : 0.0;
        // Sub-step values are depths per full time step, so the whole exchange comes off each of
        // them: taking 0.6 from all S values lowers their mean by 0.6.
        for (int k = 1; k <= subSteps_; ++k) a.qgSubsteps[0][k][zi] -= record.infiltrationTaken;
    };
    for (int code : sumtrib_[c]) exchange(code);
    exchange(chanZone_[c]);
}

// Averages the joined zones by weight and writes the result to slot, which is also one of the
// source zones. The sums for a sub-step must therefore be complete before anything is stored.
// Weights 2 and 1, depths 3 and 6 and concentrations 10 and 40 give V = 12 and W = 3, hence a
// depth of 4 and a concentration of 300 / 12 = 25.
double SubbasinChannels::MergeSummedTributaries(int c, int slot)
{
    RoutingArrays& a = *arrays_;
    const bool substitute = substituteObserved_ == 1;
    std::vector<int> zones;
    for (int code : sumtrib_[c]) zones.push_back(a.ZoneIndex(code));
    zones.push_back(a.ZoneIndex(chanZone_[c]));
    const double W = MergedWeight(c);
    std::vector<double> P(a.tracers + 1);
    for (int k = 1; k <= subSteps_; ++k)
    {
        double V = 0.0;
        std::fill(P.begin(), P.end(), 0.0);
        for (int zi : zones)
        {
            const double w = a.relativeArea[zi] / a.areaFactor[zi];
            double q = a.qgSubsteps[0][k][zi];
            double observed = 0.0;
            // Substitution happens per zone here, before averaging; RouteChannels skips it for
            // summed channels for that reason.
            if (a.Observed(zi, substitute, observed)) q = observed;
            V += w * q;
            for (int tr = 1; tr <= a.tracers; ++tr) P[tr] += w * q * a.qgSubsteps[tr][k][zi];
        }
        // no weight: no merged runoff; no merged runoff: no concentration
        a.qgSubsteps[0][k][slot] = W != 0.0 ? V / W : 0.0;
        for (int tr = 1; tr <= a.tracers; ++tr) a.qgSubsteps[tr][k][slot] = V != 0.0 ? P[tr] / V : 0.0;
    }
    return W;
}

// The weights must match those summed in MergeSummedTributaries, which divides by this total.
double SubbasinChannels::MergedWeight(int c) const
{
    const RoutingArrays& a = *arrays_;
    double W = 0.0;
    for (int code : sumtrib_[c]) W += a.relativeArea[a.ZoneIndex(code)] / a.areaFactor[a.ZoneIndex(code)];
    const int z = a.ZoneIndex(chanZone_[c]);
    return W + a.relativeArea[z] / a.areaFactor[z];
}

// Extends the tracer's list up to delay d on first use and afterwards reads from it. Stored
// factors keep the dt, sub-step count and half-life they were computed with, so later changes to
// these do not reach them.
double SubbasinChannels::DecayForDelay(int tr, int d)
{
    if (decayByDelay_.size() <= static_cast<std::size_t>(tr)) decayByDelay_.resize(tr + 1);
    std::vector<double>& factors = decayByDelay_[tr];
    while (factors.size() <= static_cast<std::size_t>(d))
    {
        // decay over the delay: d routing sub-steps of dt / S minutes
        const int delay = static_cast<int>(factors.size());
        const double half = arrays_->halfLife[tr];
        const int S = subSteps_;
        // With dt = 1440 minutes, S = 4 and a delay of 8 sub-steps, two days pass; a half-life of
        // 2 days then gives a factor of about 0.5.
        factors.push_back(half > 0.0 ? std::exp(-(delay * dt_ / S / 60.0 / 24.0) / (half * 1.442695041111))
                                     : 0.0);
    }
    return factors[d];
}

// Passes channelFlow_ through the sub-channels from the highest number down to 1, the water
// leaving one being the inflow of the next. Tracer rows of channelFlow_ are read but not changed.
void SubbasinChannels::TranslateAndStore(int c, int z)
{
    RoutingArrays& a = *arrays_;
    Channel& ch = channels_[c];
    const WQTable& t = ch.table;
    const int S = subSteps_;
    const int T = a.tracers;
    const int d1 = t.delay[1];
    const int L = d1 + S;
    std::vector<double>& R0 = a.registers[0][z];
    for (int s = ch.SubChannelCount(); s >= 1; --s)
    {
        const int base = (s - 1) * L;
        // One delay, taken from the largest sub-step flow, applies to all S values, so they stay
        // together in the register.
        const int r1 = routing::WQTableRow(ch, MaxOverSubsteps(channelFlow_[0].data(), S));
        // a row slower than the lowest one writes with the lowest row's delay,
        // so that a sub-channel never writes into the next one's segment
        const int d = std::min(t.delay[r1], d1);
        for (int tr = 1; tr <= T; ++tr) delayDecay_[tr] = DecayForDelay(tr, d);
        // With S = 4, d1 = 6 and d = 3, sub-channel 1 writes positions 8 to 11, and the shift
        // takes them to 4 to 7. At d = 6 it writes 11 to 14, the first S positions of the next
        // segment, whose water has already been passed on; the shift brings them back to 7 to 10.
        const int start = base + S + 1 + d;
        const int last = ch.fillPos[s];
        // If the last written position is 6 and the new water starts at 8, position 7 would
        // otherwise hold stale values from an earlier shift.
        if (start > last + 1)
        {
            // Decided on water alone and applied to the tracers as well, so that a gap's
            // concentration belongs to the water that fills it.
            const bool keepLast = R0[last] < channelFlow_[0][1];
            for (int tr = 0; tr <= T; ++tr)
            {
                std::vector<double>& R = a.registers[tr][z];
                const double fill = keepLast ? R[last] : channelFlow_[tr][1];
                std::fill(R.begin() + last + 1, R.begin() + start, fill);
            }
        }
        for (int tr = 0; tr <= T; ++tr)
        {
            double* R = a.registers[tr][z].data();
            // Must precede the copy below: at delay 0 the new water lies exactly where the
            // outgoing water is read and leaves in the same step. The copy also overwrites the
            // inflow.
            std::memcpy(R + start, channelFlow_[tr].data() + 1, sizeof(double) * S);
            // the water that the shift brings to the segment's first S positions:
            // taken before the shift (the inflow is no longer needed)
            if (tr == 0) std::memcpy(channelFlow_[0].data() + 1, R + base + S + 1, sizeof(double) * S);
            // the segment moves down by one step
            std::memmove(R + base + 1, R + base + 1 + S, sizeof(double) * L);
            if (tr >= 1)
            {
                const double f = delayDecay_[tr];
                for (int p = base + 1; p <= base + L; ++p) R[p] *= f;
            }
        }
        ch.fillPos[s] = start - 1;

        // flood-plain share from the water counted with S positions per sub-channel
        double share = 0.0;  // a table that never floods needs no look-up
        if (t.floods)
        {
            double top = R0[(s - 1) * S + 2];
            for (int p = (s - 1) * S + 3; p <= (s - 1) * S + S + 1; ++p) top = std::max(top, R0[p]);
            share = t.floodShare[routing::WQTableRow(ch, top)];
        }
        // channelFlow holds R0[base + k] after the shift; it leaves as the storages' outflow
        for (int k = 1; k <= S; ++k)
            channelFlow_[0][k] = AdvanceChannelStorages(channelFlow_[0][k], share, ch.kMain, ch.kFlood,
                                                        ch.Qaus(s, k), ch.QausFlood(s, k));
        ch.qvzuq[s] = share;
    }
}

double SubbasinChannels::ToOutletDepth(int c, int z, double q, double mergedWeight) const
{
    const RoutingArrays& a = *arrays_;
    switch (Kind(c))
    {
        case ChannelKind::Outlet:
            return q * channelWeight_[c] / a.areaFactor[z];
        case ChannelKind::SummedTributaries:
            return q * subbasinFactor / a.relativeArea[OwnZoneIndex()] * mergedWeight;
        case ChannelKind::Inflow:
            break;
    }
    return q * channels_[c].area / subbasinArea * subbasinFactor;
}

// Divides by S because every position and storage slot holds a depth per full time step. A steady
// 8 mm with a delay of 3 sub-steps and S = 4 has three positions in transit, which is 6 mm.
double SubbasinChannels::HeldWater() const
{
    const RoutingArrays& a = *arrays_;
    const int S = subSteps_;
    double held = 0.0;
    for (int c = 1; c <= ChannelCount(); ++c)
    {
        const Channel& ch = channels_[c];
        const int z = Slot(c);
        const std::vector<double>& R = a.registers[0][z];
        const int L = ch.table.delay[1] + S;
        double mm = 0.0;
        for (int s = 1; s <= ch.SubChannelCount(); ++s)
        {
            // in transit: the positions after the S just left, up to the last written one
            for (int p = (s - 1) * L + S + 1; p <= ch.fillPos[s] && p < static_cast<int>(R.size()); ++p)
                mm += R[p] / S;
            for (int k = 1; k <= S; ++k)
                mm += StorageContent(ch.Qaus(s, k), ch.QausFlood(s, k), ch.kMain, ch.kFlood) / S;
        }
        const double W = Kind(c) == ChannelKind::SummedTributaries ? MergedWeight(c) : 0.0;
        held += ToOutletDepth(c, z, mm, W);
    }
    return held;
}

// Concentrations are mixed before the water is added, because the mixing needs the outlet flow as
// it was without this channel.
void SubbasinChannels::Collect(int c, int z, double mergedWeight)
{
    const RoutingArrays& a = *arrays_;
    for (int k = 1; k <= subSteps_; ++k)
    {
        const double x = ToOutletDepth(c, z, channelFlow_[0][k], mergedWeight);
        for (int tr = 1; tr <= a.tracers; ++tr)
            outletFlow_[tr][k] =
                MixConcentration(outletFlow_[tr][k], channelFlow_[tr][k], outletFlow_[0][k], x);
        outletFlow_[0][k] += x;
    }
}

// River exchange comes before merging, since both work on the sub-step arrays and the merge must
// see the reduced runoff.
void SubbasinChannels::RouteChannels(int month)
{
    RoutingArrays& a = *arrays_;
    const bool substitute = substituteObserved_ == 1;
    for (int c = 1; c <= ChannelCount(); ++c)
    {
        const int z = Slot(c);
        const ChannelKind kind = Kind(c);
        if (kind != ChannelKind::Inflow && month > 0 && a.riverflow != nullptr) RiverExchange(c);
        double W = 0.0;
        if (kind == ChannelKind::SummedTributaries) W = MergeSummedTributaries(c, z);
        // Internal inflows arrive as a rate and are converted in place; the other modes are taken
        // to hold depths already. The first sub-step is then copied back to qgRouting as the
        // slot's value.
        if (kind == ChannelKind::Inflow && inflowMode_[c - nOL_ - nSumTrib_] == kInflowIntern)
        {
            for (int k = 1; k <= subSteps_; ++k)
                a.qgSubsteps[0][k][z] = ToDepth(a.qgSubsteps[0][k][z], channels_[c].area, dt_);
            for (int tr = 0; tr <= a.tracers; ++tr) a.qgRouting[tr][z] = a.qgSubsteps[tr][1][z];
        }
        // Works on a copy, so translation and storage leave the shared sub-step runoff as it is.
        for (int tr = 0; tr <= a.tracers; ++tr)
            for (int k = 1; k <= subSteps_; ++k) channelFlow_[tr][k] = a.qgSubsteps[tr][k][z];
        double observed = 0.0;
        if (kind != ChannelKind::SummedTributaries && a.Observed(z, substitute, observed))
            for (int k = 1; k <= subSteps_; ++k) channelFlow_[0][k] = observed;
        TranslateAndStore(c, z);
        Collect(c, z, W);
    }
}

}  // namespace routing
