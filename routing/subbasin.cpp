/*
 * Routes one subbasin for a time step: its own runoff and the tributaries pass through the
 * channels, and the resulting outlet flow is then reduced by irrigation and abstractions and
 * passed through the reservoirs. RouteStep fixes that order, and the stages hand their results on
 * through the shared RoutingArrays, where tracer index 0 is water and the others are
 * concentrations. Set-up comes first: the constructor sizes the lists, the Set methods fill one
 * element each, and the Prepare methods read the rules. An extern inflow is read from its file by
 * ReadExternalInflows, a separate call per step. Water that was asked for but not there is tallied
 * per source and reported by Shortfalls.
 */
#include "routing/subbasin.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/riverlinks.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "kernel/timeseriesfile.h"
#include "routing/routunits.h"

namespace routing
{

namespace
{
constexpr int kMaxRiverTracers = 9;  // flow_mm holds water and tracers 1..9
}

// The lists are 1-based like the element numbers, so they get one entry more than the count and
// entry 0 stays unused, except in shortfall_. The log and the arrays are kept as pointers and must
// outlive this object.
routingclass::routingclass(DiagnosticsLog* log, RoutingArrays* arrays, int code, double dt,
                           const SubbasinCounts& counts, double subbasinArea, double subbasinFactor,
                           const std::vector<ReservoirTracer>& tracers, const std::string& inputDirectory,
                           const std::string& outputDirectory, int stateReadFlag)
    : log_(log),
      arrays_(arrays),
      code_(code),
      dt_(dt),
      counts_(counts),
      T_(arrays->tracers),
      tracers_(tracers),
      inputDirectory_(inputDirectory),
      outputDirectory_(outputDirectory),
      stateReadFlag_(stateReadFlag),
      channels_(log, arrays, code, dt, counts.nOL, counts.nSumTrib, counts.nZL, subbasinArea, subbasinFactor)
{
    // the tracer table of the model stops at nine tracers
    assert(T_ <= kMaxRiverTracers);
    // The loops below read tracers_[1..T_], so a shorter list is filled up with default tracers
    // first.
    if (tracers_.size() < static_cast<std::size_t>(T_) + 1) tracers_.resize(T_ + 1);
    channels_.EnsureOutletFlow(arrays->subSteps);
    elementFlow_.assign(T_ + 1, 0.0);
    inflowNumber_.assign(counts.nZL + 1, 0);
    inflowMode_.assign(counts.nZL + 1, 0);
    inflowColumn_.assign(counts.nZL + 1, 0);
    inflowStartRow_.assign(counts.nZL + 1, 0);
    inflowFile_.resize(counts.nZL + 1);
    inflowConstant_.assign(counts.nZL + 1, 0.0);
    inflowAskedOut_.assign(counts.nZL + 1, 0);
    // One index covers all causes of missing water: 0 is the outlet itself, 1..nZL the inflows,
    // and nZL + 1..nZL + nAL the abstractions. SourceName decodes the same layout.
    shortfall_.resize(static_cast<std::size_t>(counts.nZL + counts.nAL) + 1);
    inflowTable_.resize(counts.nZL + 1);
    std::vector<std::string> names(T_ + 1);
    for (int k = 1; k <= T_; ++k) names[k] = tracers_[k].name;
    abstractions_.resize(counts.nAL + 1);
    for (int a = 1; a <= counts.nAL; ++a)
        abstractions_[a].AttachToSubbasin(log, names, subbasinArea, subbasinFactor, dt, outputDirectory);
    reservoirs_.resize(counts.nSP + 1);
    for (int p = 1; p <= counts.nSP; ++p)
        reservoirs_[p].AttachToSubbasin(log, tracers_, code, arrays->ZoneIndex(code), outputDirectory);
}

routingclass::~routingclass() = default;

void routingclass::AttachLakes(const LakeGrids& grids, const LakeGeometry& geometry)
{
    for (int p = 1; p <= counts_.nSP; ++p) reservoirs_[p].AttachLake(grids, geometry, arrays_->codeToIndex);
}

// Elements are numbered through in the order OL, tributary sums, ZL, AL, SP, so subtracting the
// counts before ZL gives the inflow's own index. With nOL = 3 and nSumTrib = 2, element 6 is
// inflow 1. An intern inflow starts at 0 because its water arrives later through HandToInflow; an
// extern one starts with the value its file holds at the start date.
void routingclass::SetZulaufModus(int e, int n, int mode, const std::string& file, int startRow, double Q,
                                  int column, const StepDate& start)
{
    const int i = e - counts_.nOL - counts_.nSumTrib;
    inflowNumber_[i] = n;
    inflowMode_[i] = mode;
    if (mode != kInflowExtern)
    {
        inflowConstant_[i] = mode == kInflowIntern ? 0.0 : Q;
        // A negative constant is a withdrawal. The flag lets NegativeInflowSource name this inflow
        // when the outlet runs short.
        inflowAskedOut_[i] = inflowConstant_[i] < 0.0;
        channels_.SetInflow(i, mode, inflowConstant_[i]);
        return;
    }
    inflowFile_[i] = file;
    inflowColumn_[i] = column;
    inflowStartRow_[i] = startRow;
    // Kept as a member because RewindInput has to find the same start row again; the extern
    // inflows of a subbasin share this one date.
    inflowStart_ = start;
    const double first = OpenInflowTable(i);
    // Values at or below -9998 mark a gap and must not enter the channel as a discharge.
    channels_.SetInflow(i, mode, first <= -9998.0 ? 0.0 : first);
}

// Opens the file of inflow i, goes forward to the configured start row, and searches from there
// for the start date. The table is stored only once everything has been checked, standing on the
// start date's row, so the first ReadExternalInflows call finds its date there. Returns the
// discharge of that row, gap marker included.
double routingclass::OpenInflowTable(int i)
{
    const std::string& file = inflowFile_[i];
    const int startRow = inflowStartRow_[i];
    const int column = inflowColumn_[i];
    const StepDate& start = inflowStart_;
    auto table = std::make_unique<TimeSeriesFile>();
    const int h = table->Open(file, 100000);
    if (table->Status() == TimeSeriesFile::kCannotOpen)
        ThrowFatal(*log_, 37, "error opening ", file, " for inflow ", i);
    const auto unreadable = [&]
    {
        ThrowFatal(*log_, 203, "error analysing or reading ", file, " at ", table->ErrorPlace(),
                   " \n(e.g. due to wrong formatting or wrong number of columns) for inflow ", i);
    };
    if (table->Status() == TimeSeriesFile::kReadError) unreadable();
    table->SetRow(-1);
    // h counts as rows already passed, which is also how the error text below reports the row
    // reached. With startRow 10 and h = 4 the table moves on 5 rows; a startRow of at most h + 1
    // moves it not at all.
    const int advance = startRow - 1 - h;
    for (int k = 1; k <= advance; ++k)
    {
        table->NextRow();
        if (table->Status() == TimeSeriesFile::kPastEnd)
            ThrowFatal(*log_, 38, "error searching in ", file, " for row ", startRow,
                       "\nactual reached row: ", h + k - 1);
    }
    // The search loop advances before it compares, so one step back keeps the row reached here
    // among those tested.
    table->MoveRow(-1);
    while (true)
    {
        table->NextRow();
        if (table->Status() == TimeSeriesFile::kReadError) unreadable();
        if (table->Status() == TimeSeriesFile::kPastEnd)
            ThrowFatal(*log_, 38, "starting date ", start.day, ".", start.month, ".", start.year, ", ",
                       start.hour, ". h in ", file, " not found (", "search started at row ", startRow, ")");
        int y, m, d, hh;
        table->GetDate(y, m, d, hh);
        // Years below 1000 count from 1900: 84 becomes 1984. ReadExternalInflows applies the same
        // rule, and the two must agree or the first step fails its date check.
        if (y < 1000) y += 1900;
        if (y == start.year && m == start.month && d == start.day && hh == start.hour) break;
    }
    // File columns 1 to 4 hold the date, so column 5 is value 0. The discharge and T_ tracers need
    // the values column - 5 to column - 5 + T_: with column 6 and two tracers these are 1 to 3,
    // hence at least 4 value columns.
    if (table->Columns() < column + T_ - 4 || column < 5)
        ThrowFatal(*log_, 38, "there is not the required number of columns in ", file, " for reading ZL[", i,
                   "] and the follwoing ", T_, " tracer values starting from column ", column);
    const double first = table->GetValue(column - 5);
    inflowTable_[i] = std::move(table);
    return first;
}

// The first value OpenInflowTable returns is dropped on purpose: passing it to SetInflow, as the
// set-up does, would touch the channels.
void routingclass::RewindInput()
{
    // the extern inflows' tables back at the start date; the channels keep their water
    for (int i = 1; i <= counts_.nZL; ++i)
        if (inflowMode_[i] == kInflowExtern) OpenInflowTable(i);
    for (Abstraction& a : abstractions_) a.RewindInput();
}

// Takes one row per extern inflow and then advances, so it must run exactly once per time step and
// in date order. A row whose date differs from the step's is fatal, which catches gaps in the file
// as well as a skipped or repeated call.
void routingclass::ReadExternalInflows(const StepDate& date)
{
    RoutingArrays& a = *arrays_;
    for (int i = 1; i <= counts_.nZL; ++i)
    {
        if (inflowMode_[i] != kInflowExtern) continue;
        TimeSeriesFile& table = *inflowTable_[i];
        const int n = inflowNumber_[i];
        // The status belongs to the advance at the end of the previous call. Running past the last
        // row is therefore an error only when a further step asks for data, not on the last step
        // of a run.
        if (table.Status() == TimeSeriesFile::kPastEnd)
            ThrowFatal(*log_, 39, "error reading from ", inflowFile_[i], " (or from its buffer) for inflow ",
                       n, "\nreached end of file!");
        if (table.Status() == TimeSeriesFile::kReadError)
            ThrowFatal(*log_, 203, "error analysing or reading ", inflowFile_[i], " at ", table.ErrorPlace(),
                       " for inflow ", n);
        int y, m, d, h;
        table.GetDate(y, m, d, h);
        if (y < 1000) y += 1900;
        if (y != date.year || m != date.month || d != date.day || h != date.hour)
            ThrowFatal(*log_, 36, "error comparing dates in ", inflowFile_[i], ":\n     read: ", y, ".", m,
                       ".", d, ", ", h, ". h,\nshould be: ", date.year, ".", date.month, ".", date.day, ", ",
                       date.hour, ". h.\n");
        // Inflow slots follow the zones in the shared arrays and are addressed by the inflow's
        // number n, not by its index i within this subbasin.
        const int slot = a.zones + n;
        const int c = counts_.nOL + counts_.nSumTrib + i;
        for (int tr = 0; tr <= T_; ++tr)
        {
            double v = table.GetValue(inflowColumn_[i] - 5 + tr);
            if (v <= -9998.0) v = 0.0;  // a gap contributes nothing
            // Tested after the gap has been set to 0, so -9999 does not count as a withdrawal
            // while -2 does. The flag is set here and not cleared in later steps.
            if (tr == 0 && v < 0.0) inflowAskedOut_[i] = 1;
            // Only the water is converted, from m3/s to a depth over the receiving channel's area;
            // tracer values go in as read.
            a.qgRouting[tr][slot] = tr == 0 ? ToDepth(v, channels_.GetChannel(c).area, dt_) : v;
        }
        table.NextRow();
    }
}

// The number is looked for behind "AL", or from the start of the text if "AL" does not occur;
// ReadAbstractionParams gets the text with the position after that scan. Abstractions follow the
// ZL elements in the numbering.
void routingclass::SetAblaufModus(int e, const std::string& text, int S, const StepDate& start)
{
    std::size_t pos = text.find("AL");
    pos = pos == std::string::npos ? 0 : pos + 2;
    int n = 0;
    ScanWholeInteger(log_, 44, std::string(), text, pos, n,
                     "the abstraction number after AL in the routing description", false);
    const int a = e - counts_.nOL - counts_.nSumTrib - counts_.nZL;
    channels_.EnsureOutletFlow(S);
    abstractions_[a].ReadAbstractionParams(n, text, pos, start);
}

// Reservoirs are the last group in the element numbering. The parameters must be read before the
// lake table is built, and the table comes before the start volume is settled: with stored states
// the volume is taken from the cells, otherwise the configured volume state[0] is spread over
// them.
void routingclass::SetSpeicherParams(int e, const std::string& text, int S)
{
    std::size_t pos = text.find("SP");
    pos = pos == std::string::npos ? 0 : pos + 2;
    int n = 0;
    ScanWholeInteger(log_, 35, std::string(), text, pos, n,
                     "the reservoir number after SP in the routing description", false);
    channels_.EnsureOutletFlow(S);
    const int p = e - counts_.nOL - counts_.nSumTrib - counts_.nZL - counts_.nAL;
    Reservoir& r = reservoirs_[p];
    r.ReadReservoirParams(n, text.substr(std::min(pos, text.size())));
    r.BuildLakeTable();
    r.WriteReservoirHeader();
    if (stateReadFlag_ != 0)
        r.InitVolumeFromCells();
    else
        r.DistributeLakeWater(r.state[0]);
}

void routingclass::PrepareReservoirs(std::FILE* controlFile, const StepDate& start)
{
    for (int p = 1; p <= counts_.nSP; ++p) reservoirs_[p].Prepare(controlFile, *arrays_, dt_, start);
}

void routingclass::PrepareAbstractions(std::FILE* controlFile)
{
    for (int a = 1; a <= counts_.nAL; ++a) abstractions_[a].ReadAbstractionRules(controlFile);
}

// Compares the configured area with the one from the zone grid and adopts the grid's when they
// differ by more than 0.001. With a total of 200 in relativeArea[0] and a share of 0.25, the grid
// gives 50, which replaces a configured 49.5. A total of 0 leaves the configured area as it is.
void routingclass::CheckSubbasinArea()
{
    channels_.ComputeChannelWeights();
    const RoutingArrays& a = *arrays_;
    const double sum = a.relativeArea[channels_.OwnZoneIndex()];
    if (a.relativeArea[0] > 0.0)
    {
        const double G = a.relativeArea[0] * sum;
        if (std::fabs(channels_.subbasinArea - G) > 0.001)
        {
            LogMessage(*log_, "INFO: Basin ", code_, ": area in contr.file: ", channels_.subbasinArea,
                       " <-> zone-grid ", G, " (adjusted to the latter)");
            // The abstractions got the area at construction and have to be told of the change, or
            // their depths and discharges would refer to another area than the outlet's.
            for (int i = 1; i <= counts_.nAL; ++i) abstractions_[i].RescaleArea(G);
            channels_.subbasinArea = G;
        }
    }
}

// Takes the maximum so far and returns it raised where needed, so one value can be passed on from
// subbasin to subbasin.
int routingclass::MaxRegisterLength(int m) const
{
    for (int c = 1; c <= channels_.ChannelCount(); ++c)
        m = std::max(m, channels_.GetChannel(c).table.registerLength);
    return m;
}

void routingclass::FlushBuffers()
{
    for (int a = 1; a <= counts_.nAL; ++a) abstractions_[a].FlushBuffer(1);
    for (int p = 1; p <= counts_.nSP; ++p) reservoirs_[p].FlushBuffer(1);
}

// Takes irrigation water from the channel zones before their runoff is routed. The amount on offer
// is stored in maxirrig before anything is deducted. Without a served list, a nonzero offer in
// maxirrig[0][z] doubles as the mark that the zone has had its turn.
void routingclass::WithdrawAtTributaries(int month)
{
    if (irrigation_.withdrawals == nullptr || month <= 0 || irrigation_.maxirrig == nullptr) return;
    RoutingArrays& a = *arrays_;
    double** maxirrig = irrigation_.maxirrig;
    ForEachChannelZone(
        [&](int z, int)
        {
            // a zone is reduced once per step, whatever the first pass stored
            const bool served =
                irrigation_.served != nullptr ? (*irrigation_.served)[z] != 0 : maxirrig[0][z] != 0.0;
            if (served) return;
            if (irrigation_.served != nullptr) (*irrigation_.served)[z] = 1;
            for (int tr = 0; tr <= T_; ++tr) maxirrig[tr][z] = a.qgSubsteps[tr][1][z];
            // the zone's runoff gives what it holds: never a negative inflow
            const double x = std::max(0.0, irrigation_.withdrawals[z].v[1]);
            double taken = 0.0;
            // Each sub-step value is a depth per whole time step, so the full demand x applies to
            // every sub-step and the mean is what was given. With x = 2 and sub-steps of 3 and 1,
            // the takes are 2 and 1, leaving 1 and 0, and 1.5 is credited.
            for (int k = 1; k <= a.subSteps; ++k)
            {
                const double take = std::min(x, std::max(0.0, a.qgSubsteps[0][k][z]));
                a.qgSubsteps[0][k][z] -= take;
                taken += take;
            }
            if (irrigation_.given != nullptr) (*irrigation_.given)[z] += taken / a.subSteps;
        });
}

// Turns the sub-step flows at the outlet into the values of the subbasin's own zone. Entry 0 of
// each row of the outlet flow is used for the step's total: the sum for water, the flow-weighted
// mean for tracers.
void routingclass::FormOutlet(const StepDate& date)
{
    RoutingArrays& a = *arrays_;
    auto& out = channels_.OutletFlow();
    const int z = channels_.OwnZoneIndex(), S = a.subSteps;
    for (int tr = 0; tr <= T_; ++tr) out[tr][0] = 0.0;
    // A negative inflow takes at most the water at the outlet: a negative
    // discharge would take the water of the subbasins downstream.
    double cut = 0.0;
    for (int k = 1; k <= S; ++k)
        if (out[0][k] < 0.0)
        {
            cut -= out[0][k];
            out[0][k] = 0.0;
        }
    // The cut is a sum over sub-steps, so its mean is the depth for the step. Sub-steps of -1 and
    // 3 become 0 and 3: the outlet carries 1.5, and 0.5 is booked as missing.
    if (cut > 0.0) NoteShortfall(NegativeInflowSource(), cut / S, date);
    for (int k = 1; k <= S; ++k)
    {
        for (int tr = 0; tr <= T_; ++tr) a.qgSubsteps[tr][k][z] = out[tr][k];
        out[0][0] += out[0][k];
    }
    for (int tr = 1; tr <= T_; ++tr)
    {
        double c = 0.0;
        // Weighting by flow keeps the tracer mass: flows 1 and 3 with concentrations 10 and 20
        // give 17.5, not 15. The negative flows had to be removed first, or weights could fall
        // outside 0 to 1. An outlet without water gets concentration 0, which avoids a division by
        // 0.
        if (out[0][0] > 0.0)
            for (int k = 1; k <= S; ++k) c += out[0][k] / out[0][0] * out[tr][k];
        out[tr][0] = c;
    }
    a.qgRouting[0][z] = out[0][0] / S;
    for (int tr = 1; tr <= T_; ++tr) a.qgRouting[tr][z] = out[tr][0];
}

// Takes irrigation water from the routed flow, whose depth refers to the outlet's area, while
// demand and offer refer to the irrigated area. With relativeArea 0.5, v[3] = 0.1 and factor 1, an
// outlet flow of 2 mm is an offer of 10 mm, and a demand of 4 mm costs the outlet 0.8 mm.
void routingclass::WithdrawAtOutlet(int month)
{
    if (irrigation_.withdrawals == nullptr || month <= 0 || irrigation_.maxirrig == nullptr) return;
    RoutingArrays& a = *arrays_;
    const int z = channels_.OwnZoneIndex();
    double** maxirrig = irrigation_.maxirrig;
    const bool served = irrigation_.served != nullptr ? (*irrigation_.served)[z] != 0 : maxirrig[0][z] != 0.0;
    const ZoneRecord& w = irrigation_.withdrawals[z];
    // v[3] is a divisor below, so a share of 0 has to leave before the conversion.
    if (served || w.v[3] == 0.0) return;  // no area share: nothing to withdraw
    if (irrigation_.served != nullptr) (*irrigation_.served)[z] = 1;
    const double f = channels_.subbasinFactor;
    maxirrig[0][z] = a.relativeArea[z] / w.v[3] * a.qgRouting[0][z] / f;
    for (int tr = 1; tr <= T_; ++tr) maxirrig[tr][z] = a.qgRouting[tr][z];
    const double toZone = w.v[3] / a.relativeArea[z] * f;  // zone mm to outlet mm
    const double x = toZone * std::max(0.0, w.v[1]);
    // the outlet gives what it holds, sub-step by sub-step
    double taken = 0.0;
    for (int k = 1; k <= a.subSteps; ++k)
    {
        const double take = std::min(x, std::max(0.0, a.qgSubsteps[0][k][z]));
        a.qgSubsteps[0][k][z] -= take;
        taken += take;
    }
    taken /= a.subSteps;
    // The step value is lowered by the mean of the sub-step takes, so that it keeps matching the
    // sub-steps; the lower bound absorbs rounding.
    a.qgRouting[0][z] = std::max(0.0, a.qgRouting[0][z] - taken);
    if (irrigation_.given != nullptr && toZone > 0.0) (*irrigation_.given)[z] += taken / toZone;
}

// Volume in m3 for the step: the depth becomes m3/s over the irrigated area, then is multiplied by
// the seconds of the step. RunReservoirs later overwrites the same array cell with the new offer,
// so the volume has to be read before that.
double routingclass::IrrigationVolume(int month) const
{
    if (irrigation_.withdrawals == nullptr || month <= 0 || irrigation_.maxirrigFromReservoirs == nullptr)
        return 0.0;
    const int z = channels_.OwnZoneIndex();
    return ToDischarge(irrigation_.maxirrigFromReservoirs[0][z], IrrigatedArea(), dt_) * dt_ * 60.0;
}

// The whole content of the last reservoir expressed as a depth over the irrigated area, the
// inverse of the conversion in IrrigationVolume. A subbasin without reservoirs offers nothing.
double routingclass::ReservoirOffer() const
{
    if (counts_.nSP == 0) return 0.0;
    return ToDepth(reservoirs_[counts_.nSP].state[0] / 60.0 / dt_, IrrigatedArea(), dt_);
}

// Falls back to the outlet area when the zone has no irrigated share, so the conversions never
// divide by an area of 0. IrrigationVolume and ReservoirOffer must use the same area to stay
// comparable.
double routingclass::IrrigatedArea() const
{
    if (irrigation_.withdrawals == nullptr) return OutletArea();
    const double area = irrigation_.withdrawals[channels_.OwnZoneIndex()].v[3] * arrays_->relativeArea[0];
    return area > 0.0 ? area : OutletArea();
}

// Fills the slot of inflow n with the same flow and concentrations in every sub-step. Abstract
// passes the flow in m3/s, whereas ReadExternalInflows stores a depth for extern inflows.
void routingclass::HandToInflow(int n, const std::vector<double>& flow,
                                const std::vector<double>& concentrations)
{
    RoutingArrays& a = *arrays_;
    const int slot = a.zones + n;
    if (slot >= a.SlotCount()) return;  // no inflow of that number in the network
    for (int k = 1; k <= a.subSteps; ++k)
    {
        a.qgSubsteps[0][k][slot] = flow[0];
        for (int tr = 1; tr <= T_; ++tr) a.qgSubsteps[tr][k][slot] = concentrations[tr];
    }
    a.qgRouting[0][slot] = flow[0];
}

// Runs the abstractions in order against what the outlet holds, or, with reservoirs, against the
// last reservoir's content less the irrigation volume. Only without reservoirs is the water
// deducted here; otherwise abstractedTotal_ carries it to the balance in RunReservoirs, which is
// why Abstract must run first and resets that total.
void routingclass::Abstract(const StepDate& date)
{
    if (counts_.nAL == 0) return;
    RoutingArrays& a = *arrays_;
    const int z = channels_.OwnZoneIndex();
    abstractedTotal_ = 0.0;
    const double irrigationVolume = IrrigationVolume(date.month);
    if (counts_.nSP > 0)
        availableAtOutlet_ =
            ToDepth((reservoirs_[counts_.nSP].state[0] - irrigationVolume) / dt_ / 60.0, OutletArea(), dt_);
    else
        availableAtOutlet_ = a.qgRouting[0][z];
    std::vector<double> outletConcentrations(T_ + 1);
    for (int al = 1; al <= counts_.nAL; ++al)
    {
        Abstraction& ab = abstractions_[al];
        // These depend on the reservoir balance, so RunReservoirs hands their water on once it has
        // been computed.
        if (ab.GetMode() == Abstraction::kInternFromReservoir) continue;
        const double r = ab.AbstractStep(a, abstractedTotal_, availableAtOutlet_, date);
        elementFlow_[0] = ToDischarge(r, OutletArea(), dt_);
        for (int tr = 1; tr <= T_; ++tr)
            elementFlow_[tr] = counts_.nSP > 0 ? reservoirs_[counts_.nSP].state[tr] : a.qgRouting[tr][z];
        if (date.month > 0) ab.BufferRecord(date, elementFlow_);
        if (counts_.nSP == 0)
        {
            // at most the water at the outlet: a negative discharge would create water downstream
            a.qgRouting[0][z] = std::max(0.0, a.qgRouting[0][z] - r);
            double cut = 0.0;  // what a sub-step did not hold of the step's abstraction
            for (int k = 1; k <= a.subSteps; ++k)
            {
                const double left = a.qgSubsteps[0][k][z] - r;
                // A sub-step gives no more than it holds. Taking r = 2 from sub-steps of 3 and 1
                // leaves 1 and 0, and the missing 1 over two sub-steps is booked as 0.5 mm.
                cut += std::max(0.0, -left);
                a.qgSubsteps[0][k][z] = std::max(0.0, left);
            }
            if (cut > 0.0) NoteShortfall(static_cast<std::size_t>(counts_.nZL + al), cut / a.subSteps, date);
        }
        if (ab.GetMode() == Abstraction::kIntern || ab.GetMode() == Abstraction::kInternWithRule)
        {
            for (int tr = 1; tr <= T_; ++tr) outletConcentrations[tr] = a.qgRouting[tr][z];
            HandToInflow(ab.Number(), elementFlow_, outletConcentrations);
        }
    }
}

// The reservoirs stand in series: the outflow of one is written to the outlet zone and read there
// as the inflow of the next. Irrigation and the abstracted total are charged to the last one
// alone, so they are not counted once per reservoir.
void routingclass::RunReservoirs(const StepDate& date)
{
    if (counts_.nSP == 0) return;
    RoutingArrays& a = *arrays_;
    const int z = channels_.OwnZoneIndex();
    std::vector<double> outletConcentrations(T_ + 1);
    for (int sp = 1; sp <= counts_.nSP; ++sp)
    {
        Reservoir& r = reservoirs_[sp];
        const bool last = sp == counts_.nSP;
        const double irrigationVolume = last ? IrrigationVolume(date.month) : 0.0;
        elementFlow_[0] = ToDischarge(a.qgRouting[0][z], OutletArea(), dt_);
        const double abstractionVolume =
            date.month > 0 && last ? ToDischarge(abstractedTotal_, OutletArea(), dt_) * 60.0 * dt_ : 0.0;
        r.ReservoirBalance(a, elementFlow_, abstractions_, dt_, irrigationVolume, abstractionVolume, date);
        for (int al = 1; al <= counts_.nAL; ++al)
        {
            Abstraction& ab = abstractions_[al];
            if (ab.GetMode() != Abstraction::kInternFromReservoir) continue;
            // The rate is read only after ReservoirBalance, which was given the abstractions, has
            // run for this step.
            elementFlow_[0] = ab.state[0];
            for (int tr = 1; tr <= T_; ++tr) elementFlow_[tr] = r.state[tr];
            for (int tr = 1; tr <= T_; ++tr) outletConcentrations[tr] = a.qgRouting[tr][z];
            HandToInflow(ab.Number(), elementFlow_, outletConcentrations);
            if (date.year > 0) ab.BufferRecord(date, elementFlow_);
        }
        a.qgRouting[0][z] = ToDepth(r.outflow, OutletArea(), dt_);
        for (int tr = 1; tr <= T_; ++tr) a.qgRouting[tr][z] = r.state[tr];
        // A reservoir has one outflow per step, so the sub-step pattern formed by the channels is
        // replaced by a constant flow.
        for (int tr = 0; tr <= T_; ++tr)
            for (int k = 1; k <= a.subSteps; ++k) a.qgSubsteps[tr][k][z] = a.qgRouting[tr][z];
        if (date.month > 0)
        {
            if (last && irrigation_.maxirrigFromReservoirs != nullptr)
            {
                // The offer reflects the content after the balance. Written earlier, it would
                // destroy the value IrrigationVolume reads for this same step.
                double** m = irrigation_.maxirrigFromReservoirs;
                m[0][z] = ReservoirOffer();
                for (int tr = 1; tr <= T_; ++tr) m[tr][z] = r.state[tr];
            }
            r.BufferRecord(date);
        }
    }
}

// The order matters: tributary irrigation has to lower the runoff before it is routed, FormOutlet
// supplies the outlet values the later stages reduce, and the reservoirs need the abstracted
// total.
void routingclass::RouteStep(const StepDate& date)
{
    const int month = date.month;
    WithdrawAtTributaries(month);
    channels_.RouteOwnRunoff();
    channels_.RouteChannels(month);
    FormOutlet(date);
    WithdrawAtOutlet(month);
    Abstract(date);
    RunReservoirs(date);
}

// The first date is taken while the volume is still 0, so callers pass amounts above 0 only. Steps
// without a valid month are not counted. A shortfall of 0.5 mm over 20 km2 adds 10000 m3.
void routingclass::NoteShortfall(std::size_t source, double mm, const StepDate& date)
{
    if (date.month <= 0 || source >= shortfall_.size()) return;
    RiverShortfall& s = shortfall_[source];
    if (s.volume == 0.0) s.first = date;
    s.volume += mm * OutletArea() * 1000.0;  // 1 mm over 1 km2 is 1000 m3
}

// Returns the first inflow that has asked for water so far. The flags are not reset, and with
// several such inflows the whole cut is booked to the one with the lowest index; 0 stands for the
// outlet when none has.
std::size_t routingclass::NegativeInflowSource() const
{
    for (int i = 1; i <= counts_.nZL; ++i)
        if (inflowAskedOut_[i]) return static_cast<std::size_t>(i);
    return 0;
}

// Decodes the index of shortfall_: with two inflows, 0 is the outlet, 1 and 2 are inflows and 3 is
// the first abstraction.
std::string routingclass::SourceName(std::size_t source) const
{
    const int n = static_cast<int>(source);
    if (n == 0) return "its outlet (runoff below 0)";
    if (n <= counts_.nZL)
    {
        const std::string name = "inflow ZL " + std::to_string(inflowNumber_[n]);
        if (inflowMode_[n] == kInflowExtern) return name + " (" + inflowFile_[n] + ")";
        return name + " (constant " + ExactText(inflowConstant_[n]) + " m3/s)";
    }
    const Abstraction& ab = abstractions_[n - counts_.nZL];
    const std::string name = "abstraction AL " + std::to_string(ab.Number());
    if (!ab.InputFile().empty()) return name + " (" + ab.InputFile() + ")";
    if (ab.HasOutput()) return name + " (recorded in " + ab.OutputFile() + ")";
    return name;
}

// The source text is filled in on the returned copies, and only sources with a volume appear.
// Reservoirs keep their own tally and are appended last.
std::vector<RiverShortfall> routingclass::Shortfalls() const
{
    std::vector<RiverShortfall> fell;
    for (std::size_t source = 0; source < shortfall_.size(); ++source)
        if (shortfall_[source].volume > 0.0)
        {
            fell.push_back(shortfall_[source]);
            fell.back().source = SourceName(source);
        }
    for (int p = 1; p <= counts_.nSP; ++p)
    {
        const Reservoir& r = reservoirs_[p];
        if (r.ShortfallVolume() > 0.0)
            fell.push_back(RiverShortfall{"irrigation and abstractions from reservoir SP " +
                                              std::to_string(r.Number()) + " (recorded in " + r.OutputFile() +
                                              ")",
                                          r.ShortfallFirst(), r.ShortfallVolume()});
    }
    return fell;
}

// Writes the record of zone z for channel c. The link and the area do not change from step to step
// and are written only with fill set; the flow values are renewed on every call.
void routingclass::WriteRiverRecord(int z, int c, bool fill, int subbasinNumber)
{
    riverflow_table& rec = riverflow_[z];
    const Channel& ch = channels_.GetChannel(c);
    if (fill)
    {
        const int link[2] = {subbasinNumber, c};
        // Copying the bytes stores two ints in the field whatever its declared type; the field
        // must be at least that large.
        std::memcpy(&rec.routingLinkStorage, link, sizeof link);
        rec.channelValue = ch.area;
    }
    rec.infiltrationTaken = 0.0;
    rec.spare = 0.0;
    for (int tr = 0; tr <= std::min(T_, kMaxRiverTracers); ++tr) rec.flow_mm[tr] = arrays_->qgRouting[tr][z];
    rec.flowm3s = ToDischarge(rec.flow_mm[0], ch.area, dt_);
    // The speed comes from the channel's table without interpolation. WQTableRow stays within
    // 1..rows, so the index is valid, and a dry channel shows a table speed rather than 0.
    rec.speed = ch.table.v[routing::WQTableRow(ch, rec.flow_mm[0])];
}

// Attaches the table, indexed by zone, and writes complete records. A null table detaches it,
// after which UpdateRiverflowTable does nothing.
void routingclass::FillRiverflowTable(riverflow_table* table, int subbasinNumber)
{
    riverflow_ = table;
    arrays_->riverflow = table;
    if (table == nullptr) return;
    ForEachChannelZone([&](int z, int c) { WriteRiverRecord(z, c, true, subbasinNumber); });
}

// Renews the flow values after a step. It relies on FillRiverflowTable having written the links,
// so the subbasin number passed here is not used.
void routingclass::UpdateRiverflowTable()
{
    if (riverflow_ == nullptr) return;
    ForEachChannelZone([&](int z, int c) { WriteRiverRecord(z, c, false, 0); });
}

}  // namespace routing
