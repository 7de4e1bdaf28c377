// The channels of one routing subbasin and the routing arrays they share.
//
// Runoff moves as a depth in mm per time step over the area of its slot:
// slots 1..Z are the zones (subbasins) of the zone table, slot Z + n is
// inflow n. Each time step is divided into S routing sub-steps; a channel
// receives its inflow per sub-step, translates it through a delay register
// and passes it through two parallel linear storages (main channel and
// flood plain) before it reaches the subbasin outlet.
//
// Translation: the register of a slot is a sequence of positions, one per
// sub-step; each sub-channel s owns a segment of L = delay[1] + S positions.
// Every step the new inflow is written d positions beyond the segment's
// first S (d: the delay of the table row of the step's largest inflow), and
// the whole segment moves down by S positions; the first S positions are the
// translated water of the step. A drop in discharge (longer delay) leaves a
// gap that takes the smaller of the last written value and the new inflow; a
// rise (shorter delay) overwrites water written before.
//
// Storage: each sub-step slot k of a sub-channel holds two parallel linear
// storages, main channel and flood plain, that advance once per time step,
// each on its own share of the translated inflow x:
//     Om = (1-km)(1-f) x + km Om,   Of = (1-kf) f x + kf Of,   out = Om + Of
// with km, kf the recession factors exp(-1/k) per time step and f the
// flood-plain share of this step. A storage holds k/(1-k) times its outflow
// (km/(1-km) Om + kf/(1-kf) Of in all), so that inflow - outflow equals the
// change of what it holds exactly, however the share changes.
//
// Tracers travel with the water as concentrations: they are translated and
// decay in the register with the channel's own factor for the delay d, and
// leave every channel with the concentration of its inflow of the same
// sub-step; the outlet mixes them flow-weighted.
#pragma once

#include <string>
#include <vector>

#include "routing/stagedischarge.h"

class DiagnosticsLog;
struct riverflow_table;

namespace routing
{

enum class ChannelKind
{
    Outlet,             // "OL": the channel from one tributary subbasin
    SummedTributaries,  // "SUMTRIB": the channel of several tributaries joined with "&"
    Inflow              // "ZL": the channel of an inflow
};

// Inflow modes of a "ZL" element.
enum InflowMode
{
    kInflowConstant = 1,
    kInflowIntern = 3,  // fed by an abstraction of another subbasin, m3/s
    kInflowExtern = 4   // from a dated table
};

// The arrays of the routing module that its subbasins share. The module owns
// this record and sizes it once; the subbasins create the registers of the
// slots their channels drain.
struct RoutingArrays
{
    int zones = 0;     // Z
    int inflows = 0;   // I, inflow numbers 1..I
    int tracers = 0;   // T
    int subSteps = 1;  // S

    std::vector<int> codeToIndex;      // zone code -> zone index 1..Z, 0 for none
    std::vector<double> relativeArea;  // [0..Z]; [0]: the total area in km2
    std::vector<double> areaFactor;    // [0..Z]
    std::vector<double> halfLife;      // [1..T] days; not above 0: no decay

    std::vector<std::vector<double>> qgRouting;                // [tr][slot], mm per step / concentration
    std::vector<std::vector<std::vector<double>>> qgSubsteps;  // [tr][k][slot], k = 1..S
    std::vector<std::vector<std::vector<double>>> registers;   // [tr][slot][position]; empty: none

    // Observed discharge: 21 rows of the observed file around the step (row
    // 10 is the step), each [0..K]; empty when there is no file.
    std::vector<std::vector<double>> observedWindow;
    std::vector<int> observedColumn;  // [0..Z], column of each zone, 0 = none

    riverflow_table* riverflow = nullptr;  // borrowed from the soil model; null: no river exchange

    // Sizes every array for Z zones, I inflows, T tracers and S sub-steps,
    // with `extraSlots` slots beyond the inflows; zeroes them.
    void Resize(int zoneCount, int inflowCount, int tracerCount, int subStepCount, int extraSlots = 0);
    int ZoneIndex(int code) const;
    int SlotCount() const { return static_cast<int>(qgRouting.empty() ? 0 : qgRouting[0].size()); }
    // The observed value of zone z when substitution applies (flag set, z a
    // zone with a column, a window, a value >= 0).
    bool Observed(int z, bool substitute, double& value) const;
    // Copies qgRouting slots first..last into every sub-step.
    void CopyToSubsteps(int first, int last);
};

// Advances the two storages of one slot by a time step: x the translated
// inflow, share the flood-plain share of the step, km and kf the recession
// factors per step; `outflow` (both storages) and `floodOutflow` (the flood
// plain's part) hold the slot's outflow of the previous step and receive
// the new one, which is returned. mm per step.
double AdvanceChannelStorages(double x, double share, double km, double kf, double& outflow,
                              double& floodOutflow);
// Water that the two storages of a slot hold, in mm, from their outflows.
double StorageContent(double outflow, double floodOutflow, double km, double kf);

class SubbasinChannels
{
public:
    // `code`: the subbasin's zone code; dt in minutes; the counts of its
    // channels; subbasinArea [km2] and subbasinFactor from its "TG" element.
    // `arrays` and `log` are borrowed and outlive the object.
    SubbasinChannels(DiagnosticsLog* log, RoutingArrays* arrays, int code, double dt, int nOL, int nSumTrib,
                     int nZL, double subbasinArea, double subbasinFactor);

    // Channel c (1..C, OL first, then SUMTRIB, then ZL): its zone code (for
    // a ZL channel the inflow number), for SUMTRIB the further codes joined
    // with "&", the routing sub-steps, the observed-substitution flag, the
    // ten values and the table range. Throws code 1 when memory runs out.
    void SetChannelParams(int c, int zoneCode, const std::vector<int>& sumtribCodes, int subSteps,
                          int substituteObserved, const ChannelParameters& parameters, double qSpecMin,
                          double qSpecMax, double wqIntervals);
    // The outlet arrays of a subbasin without channels.
    void EnsureOutletFlow(int subSteps);
    // Inflow i (1..nZL): its mode and the value that starts it (m3/s).
    void SetInflow(int i, int mode, double startValue);

    // Channel weights from the zone areas, the subbasin's own zone then
    // carrying the area of all its tributaries.
    void ComputeChannelWeights();

    int WQTableRow(int c, double x) const { return routing::WQTableRow(channels_[c], x); }
    // Writes "wq_table.%.3d" (by zone index) or "wq_tabZL.%.3d" (by inflow
    // number) for every channel into the working directory. A file that
    // cannot be opened is reported and skipped.
    void WriteWQTable() const;

    // Creates and fills the registers of the slots of its channels.
    void LinkSharedArrays();
    // Steady storages and write positions from the current runoff.
    void InitialiseChannels();

    // Water that every channel holds, in transit in its register and in its
    // storages, in mm over the subbasin's outlet area (the collection's
    // conversion of each channel).
    double HeldWater() const;

    // Own runoff of the subbasin's zone into the outlet arrays.
    void RouteOwnRunoff();
    // Every channel into the outlet (river exchange only when month > 0).
    void RouteChannels(int month);

    // The slot a channel drains.
    int Slot(int c) const;
    int ChannelCount() const { return static_cast<int>(channels_.size()) - 1; }
    ChannelKind Kind(int c) const;
    const Channel& GetChannel(int c) const { return channels_[c]; }
    Channel& GetChannel(int c) { return channels_[c]; }
    int ChannelZone(int c) const { return chanZone_[c]; }
    const std::vector<int>& SumtribCodes(int c) const { return sumtrib_[c]; }
    int OwnZoneIndex() const;
    int SubSteps() const { return subSteps_; }
    int InflowMode(int i) const { return inflowMode_[i]; }
    double Dt() const { return dt_; }
    int Code() const { return code_; }

    // Outflow of every sub-step at the outlet, [tr][k], water in mm per step
    // over the subbasin's area.
    std::vector<std::vector<double>>& OutletFlow() { return outletFlow_; }
    const std::vector<std::vector<double>>& OutletFlow() const { return outletFlow_; }
    std::vector<double>& ChannelWeight() { return channelWeight_; }
    // Routing decay factors of the last sub-channel routed, [tr].
    const std::vector<double>& DelayDecay() const { return delayDecay_; }

    double subbasinArea;
    double subbasinFactor;

private:
    void RiverExchange(int c);
    double MergeSummedTributaries(int c, int slot);
    // Sum of relativeArea / areaFactor over the zones of a SUMTRIB channel.
    double MergedWeight(int c) const;
    // A depth q over a channel's slot as mm over the subbasin's outlet
    // (mergedWeight: that of a SUMTRIB channel).
    double ToOutletDepth(int c, int slot, double q, double mergedWeight) const;
    void TranslateAndStore(int c, int slot);
    // Routing decay factor of tracer tr over a delay of d sub-steps (kept per delay).
    double DecayForDelay(int tr, int d);
    void Collect(int c, int slot, double mergedWeight);
    void CreateRegister(int slot, int length);

    DiagnosticsLog* log_;    // borrowed
    RoutingArrays* arrays_;  // borrowed, owned by the routing module
    int code_;
    double dt_;
    int nOL_, nSumTrib_, nZL_;
    int subSteps_ = 1;
    int substituteObserved_ = 0;

    std::vector<Channel> channels_;                  // [0..C]
    std::vector<int> chanZone_;                      // [0..C]
    std::vector<std::vector<int>> sumtrib_;          // [0..C] further codes of a SUMTRIB channel
    std::vector<int> inflowMode_;                    // [0..nZL]
    std::vector<double> inflowStart_;                // [0..nZL], m3/s
    std::vector<double> channelWeight_;              // [0..nOL+nSUMTRIB]
    std::vector<std::vector<double>> outletFlow_;    // [tr][k]
    std::vector<std::vector<double>> channelFlow_;   // [tr][k]
    std::vector<double> delayDecay_;                 // [tr]
    std::vector<std::vector<double>> decayByDelay_;  // [tr][d]
};

}  // namespace routing
