// A routing subbasin: the object behind one "TG" description of the routing
// module. It routes the runoff of its own zone and of its channels (OL,
// SUMTRIB and the channels of its ZL inflows) to its outlet, takes the
// irrigation withdrawals, runs its abstractions and its reservoirs in
// series, and leaves the outlet value in the routing arrays at its zone:
// water as mm per step over its area (subbasinArea / subbasinFactor for
// every conversion at the outlet), tracers as concentrations.
//
// Each step:
//   1  irrigation withdrawals at the tributary zones (once per zone and step);
//   2  own runoff into the outlet;
//   3  every channel (routing/channel.h) into the outlet;
//   4a the outlet as the mean over the sub-steps, concentrations weighted by
//      flow; a sub-step below 0 (a negative inflow beyond the outlet's water)
//      is cut to 0, and so is one an abstraction would take below 0 (4c),
//      each cut counted for the run's WARNING (RiverShortfall);
//   4b irrigation withdrawal at the outlet;
//   4c abstractions, intern ones handed on to their inflow in m3/s;
//   4d reservoirs in series; only the last receives the irrigation and
//      abstraction volumes and offers its water to irrigation.
// The initialisation pass (date 0) skips 1 and 4b and records nothing.
//
// Its state record in the storage content file holds the delay registers,
// the storage outflows (total and flood-plain part) and flood shares of the
// sub-channels of every channel, inflow channels included, the riverflow
// pairs and the reservoir states, with values that round-trip ("%.17g").
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kernel/commonsetup.h"
#include "routing/abstraction.h"
#include "routing/channel.h"
#include "routing/reservoir.h"

class DiagnosticsLog;
class TimeSeriesFile;
struct ZoneRecord;
struct riverflow_table;

namespace routing
{

// Irrigation exchange arrays, [tr][zone]; owned by the routing module.
struct IrrigationArrays
{
    const ZoneRecord* withdrawals = nullptr;    // per zone index: field 1 mm per step, field 3 area share
    double** maxirrig = nullptr;                // [tr][zone], mm per step (as the irrigation model reads it)
    double** maxirrigFromReservoirs = nullptr;  // [tr][zone]
    std::vector<char>* served = nullptr;        // per zone: already reduced in this step
    // per zone: the channel water the stream gave for irrigation in this step,
    // mm over the zone (never more than the stream held)
    std::vector<double>* given = nullptr;
};

// What a subbasin's state record held besides what this run reads.
struct StateReadNotes
{
    // A record of an earlier version, whose storages hold only their total
    // outflow: it is split by the stored flood-plain share, and the inflow
    // channels keep their steady start.
    bool totalOnly = false;
    // No riverflow pairs (written by a run without groundwater, e.g. a
    // SpinUp) while this run has the table: its records keep what the set-up
    // filled in.
    bool riverflowMissing = false;
    // Riverflow pairs that this run, without the table, reads past.
    bool riverflowSkipped = false;
};

// What the first records of a storage content file showed of its layout;
// every later record of the file must show the same. A record that fits
// neither layout (a line lost or added) stops the warm start with 71.
struct RecordLayout
{
    enum class Part
    {
        kUnknown,  // no record has told yet
        kWritten,
        kAbsent
    };
    // the flood plain's part of the channel storages (absent: earlier format)
    Part flood = Part::kUnknown;
    // the riverflow pairs (absent: written by a run without groundwater)
    Part riverflow = Part::kUnknown;
};

// The water the channels (`maxirrig`) and the reservoirs
// (`maxirrigFromReservoirs`) offered to irrigation in routing's last step,
// [tracer 0..T][zone 0..Z]: irrigation's next step takes its surface water
// from them.
struct IrrigationSupply
{
    std::vector<std::vector<double>>& channels;
    std::vector<std::vector<double>>& reservoirs;
};
// Their block at the end of routing's section of the storage content file:
// "Z T (irrigation supply ...)", then per tracer index a line of each.
void WriteIrrigationSupply(std::FILE* file, const IrrigationSupply& supply);
// Reads the block when the next line that is not blank begins it; false
// (nothing read) for a section without it (an earlier version, a run without
// irrigation). Code 71 for another zone or tracer count, a value that is not
// finite or a concentration below 0 or too large for its mass to stay finite,
// and for a reservoir offer outside 0 .. `reservoirOffer`[zone] (the offer
// the stored volume of the zone's last reservoir gives; 0 for a zone without
// a reservoir): an offer above it would let irrigation take water the
// reservoir never held. An empty `reservoirOffer` (a run without irrigation)
// reads the offers past unchecked. `zoneCodes` (the subbasin code of each
// zone index; empty: none known) name the zones in the messages.
bool ReadIrrigationSupply(DiagnosticsLog& log, std::FILE* file, const std::string& name,
                          IrrigationSupply& supply, const std::vector<double>& reservoirOffer,
                          const std::vector<int>& zoneCodes = {});
// After the records and the irrigation supply the section ends: the next line
// that is not blank begins another section, or the file ends. Code 71
// naming the line otherwise.
void ExpectSectionEnd(DiagnosticsLog& log, std::FILE* file, const std::string& name);

struct SubbasinCounts
{
    int nOL = 0, nSumTrib = 0, nZL = 0, nAL = 0, nSP = 0;
};

// Water a record asked of the river that the river did not carry: a negative
// inflow (a transfer out of the subbasin) beyond what the outlet held, an
// abstraction beyond what a routing sub-step held, or irrigation and the
// abstractions beyond what a reservoir held. The river gives what it
// carries and the rest is neither taken nor routed; the run says so once, at
// its end.
struct RiverShortfall
{
    std::string source;   // "inflow ZL 1 (transfer.dat)", "abstraction AL 2 (supply.out)"
    StepDate first;       // the first step of the run that fell short
    double volume = 0.0;  // m3 over the run
};

class routingclass
{
public:
    // `arrays` (borrowed) hold the zone table, the areas and the tracers.
    routingclass(DiagnosticsLog* log, RoutingArrays* arrays, int code, double dt,
                 const SubbasinCounts& counts, double subbasinArea, double subbasinFactor,
                 const std::vector<ReservoirTracer>& tracers, const std::string& inputDirectory,
                 const std::string& outputDirectory, int stateReadFlag);
    ~routingclass();

    // With the lake model on: every reservoir is a lake reservoir on these grids.
    void AttachLakes(const LakeGrids& grids, const LakeGeometry& geometry);

    SubbasinChannels& Channels() { return channels_; }
    const SubbasinChannels& Channels() const { return channels_; }

    // Element e (running number within the description): ZL inflow number n
    // with its mode (1 constant, 3 intern, 4 extern), table file, start row,
    // constant discharge Q [m3/s] and first value column. Codes 37, 38.
    void SetZulaufModus(int e, int n, int mode, const std::string& file, int startRow, double Q, int column,
                        const StepDate& start);
    // A SpinUp repetition runs the period again: the extern inflows' tables
    // and the abstractions' dated tables go back to the start date (codes
    // 37, 38); the channels and reservoirs keep their state.
    void RewindInput();
    // Every step before RouteStep: the extern inflows of the step. Codes 36, 39.
    void ReadExternalInflows(const StepDate& date);
    // "AL n ..." text of element e (its own text).
    void SetAblaufModus(int e, const std::string& text, int S, const StepDate& start);
    // "SP n ..." text of element e (its own text).
    void SetSpeicherParams(int e, const std::string& text, int S);
    void PrepareReservoirs(std::FILE* controlFile, const StepDate& start);
    void PrepareAbstractions(std::FILE* controlFile);
    // Channel weights; the subbasin area adjusted to the zone grid (INFO line).
    void CheckSubbasinArea();
    int MaxRegisterLength(int m) const;
    void FlushBuffers();

    void SetIrrigation(const IrrigationArrays& irrigation) { irrigation_ = irrigation; }
    void RouteStep(const StepDate& date);

    // What the subbasin's records asked in the run that the river did not
    // carry, per record that fell short (none when every one was given).
    std::vector<RiverShortfall> Shortfalls() const;
    int Code() const { return code_; }

    void FillRiverflowTable(riverflow_table* table, int subbasinNumber);
    void UpdateRiverflowTable();
    // The first state of the subbasin's elements that is not a finite number
    // after its step (channel registers and storages, the outlet, the
    // reservoirs, the abstractions, the river exchange records), named by
    // its element with the value; empty when every one is finite.
    std::string NonFiniteState() const;

    void WriteSubbasinState(std::FILE* file) const;
    // Code 71 at the first label that does not match, or at a value that no
    // run writes. The notes say what the record lacked or held beyond this run.
    // `layout` carries what the file's earlier records showed (null: this
    // record alone decides); a record of another layout ends 71.
    StateReadNotes ReadSubbasinState(std::FILE* file, const std::string& name,
                                     RecordLayout* layout = nullptr);
    // Zone index of the subbasin's own zone.
    int OwnZoneIndex() const { return channels_.OwnZoneIndex(); }
    // The water the last reservoir offers to irrigation, mm over the
    // irrigated area: its whole volume in one step; 0 without reservoirs.
    double ReservoirOffer() const;
    void Release();

    double SubbasinArea() const { return channels_.subbasinArea; }
    // Water the channels hold, m3.
    double ChannelWater() const { return channels_.HeldWater() * OutletArea() * 1000.0; }
    std::vector<Abstraction>& Abstractions() { return abstractions_; }
    std::vector<Reservoir>& Reservoirs() { return reservoirs_; }

private:
    double OutletArea() const { return channels_.subbasinArea / channels_.subbasinFactor; }
    // Area [km2] of the subbasin's own zone, over which irrigation's demand and
    // the reservoir water offered to it are depths (zone share of the
    // withdrawal records x total area); the outlet area without records.
    double IrrigatedArea() const;
    void WithdrawAtTributaries(int month);
    void FormOutlet(const StepDate& date);
    void WithdrawAtOutlet(int month);
    void Abstract(const StepDate& date);
    void RunReservoirs(const StepDate& date);
    void HandToInflow(int n, const std::vector<double>& flow, const std::vector<double>& concentrations);
    double IrrigationVolume(int month) const;
    void WriteRiverRecord(int zone, int c, bool fill, int subbasinNumber);
    // Adds `mm` (over the outlet area, per step) that record `source` asked and
    // the river did not carry in the step of `date` (the initialisation
    // passes, month 0, count nothing). Sources: 0 the outlet, 1 .. nZL the
    // inflows, nZL + a the abstractions.
    void NoteShortfall(std::size_t source, double mm, const StepDate& date);
    // The record an outlet below 0 is laid to: the first inflow whose record
    // asked to take water out (a value below 0), else the outlet itself.
    std::size_t NegativeInflowSource() const;
    std::string SourceName(std::size_t source) const;
    // fn(zone index, channel) for the zones the OL and SUMTRIB channels drain:
    // the further codes of a channel first, then its own
    template <class Fn>
    void ForEachChannelZone(Fn fn) const
    {
        for (int c = 1; c <= counts_.nOL + counts_.nSumTrib; ++c)
        {
            for (int code : channels_.SumtribCodes(c)) fn(arrays_->ZoneIndex(code), c);
            fn(arrays_->ZoneIndex(channels_.ChannelZone(c)), c);
        }
    }

    DiagnosticsLog* log_;
    RoutingArrays* arrays_;
    int code_;
    double dt_;
    SubbasinCounts counts_;
    int T_;
    std::vector<ReservoirTracer> tracers_;
    std::string inputDirectory_, outputDirectory_;
    int stateReadFlag_;
    SubbasinChannels channels_;
    std::vector<int> inflowNumber_, inflowMode_, inflowColumn_;
    std::vector<std::unique_ptr<TimeSeriesFile>> inflowTable_;
    std::vector<int> inflowStartRow_;
    StepDate inflowStart_;
    // The table of extern inflow i opened at its start row and date; the first value read.
    double OpenInflowTable(int i);
    std::vector<std::string> inflowFile_;
    std::vector<double> inflowConstant_;     // [i]: the discharge of a constant inflow, m3/s
    std::vector<char> inflowAskedOut_;       // [i]: its record held a value below 0
    std::vector<RiverShortfall> shortfall_;  // [source], see NoteShortfall
    std::vector<Abstraction> abstractions_;  // [0..nAL], used from 1
    std::vector<Reservoir> reservoirs_;      // [0..nSP], used from 1
    IrrigationArrays irrigation_;
    riverflow_table* riverflow_ = nullptr;  // borrowed from the soil model
    std::vector<double> elementFlow_;
    double availableAtOutlet_ = 0.0, abstractedTotal_ = 0.0;
};

}  // namespace routing
