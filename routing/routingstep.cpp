// The routing module at work: wiring, lake link, the initialisation of the
// network, the routing step with the comparison to observed discharge, the
// storage section and the release.
#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

#include "kernel/errors.h"
#include "kernel/finitecheck.h"
#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/storagefile.h"
#include "kernel/stringformat.h"
#include "kernel/timeseriesfile.h"
#include "routing/abfluss.h"
#include "routing/lake.h"
#include "routing/routunits.h"
#include "routing/subbasin.h"

namespace
{
// Rows of the sliding window of observed discharge, ordered in time. Row 10 belongs to the current
// step, the ten rows before it to earlier steps and the ten after it to later ones, so fits are
// summed for shifts of -10 to +10 steps.
constexpr int kWindowRows = 21;
// The most initialisation passes a run counts.
constexpr double kMostInitialisationPasses = std::numeric_limits<int>::max();

// "subbasin <code>, <OL|SUMTRIB|ZL> <zone>": a channel as the refusals name it.
std::string ChannelName(const routing::SubbasinChannels& ch, int c)
{
    const char* kind = ch.Kind(c) == routing::ChannelKind::Outlet              ? "OL"
                       : ch.Kind(c) == routing::ChannelKind::SummedTributaries ? "SUMTRIB"
                                                                               : "ZL";
    return "subbasin " + std::to_string(ch.Code()) + ", " + kind + " " + std::to_string(ch.ChannelZone(c));
}
// What a refusal of a channel asks to check.
constexpr const char* kCheckChannel =
    ": check its Strickler coefficients, width, slope and length in the routing description";

// Refuses (code 38) a channel whose travel time at a row of its
// water-level/discharge table is not finite (a flow velocity of 0) or longer
// than the delay a table keeps: the table would drop it to no delay.
void CheckTravelTimes(DiagnosticsLog& log, const routing::SubbasinChannels& ch, int c)
{
    const routing::Channel& channel = ch.GetChannel(c);
    const routing::WQTable& t = channel.table;
    for (std::size_t i = 1; i < t.travelTime.size(); ++i)
    {
        // the delay in routing sub-steps of one sub-channel, as the table takes it
        const double steps = t.travelTime[i] / t.subChannels / channel.dt * 60.0 * channel.subSteps;
        // Both conditions have to hold, so an infinite or NaN time is refused. A travel time of 2
        // h over 2 sub-channels, with dt = 60 min and 4 sub-steps, gives 2 / 2 / 60 * 60 * 4 = 4
        // sub-steps of delay; the message turns the limit back into hours by the reverse of that
        // formula.
        if (std::isfinite(t.travelTime[i]) && steps <= routing::kLongestDelaySteps) continue;
        ThrowFatal(log, 38, ChannelName(ch, c), ": the travel time through the channel at row ", i,
                   " of its water-level/discharge table (", t.qSpec[i], " l/s/km2) is ", t.travelTime[i],
                   " h at a flow velocity of ", t.v[i], " m/s; expected a finite time of at most ",
                   routing::kLongestDelaySteps, " routing sub-steps (",
                   routing::kLongestDelaySteps * channel.dt / 60.0 / channel.subSteps * t.subChannels, " h)",
                   kCheckChannel);
    }
}

// Refuses (code 38) a channel whose travel times over its water-level/
// discharge table spread over more sub-channels than a channel keeps, or
// whose delay register would be longer than one is kept.
void CheckChannelSize(DiagnosticsLog& log, const routing::SubbasinChannels& ch, int c, double dt)
{
    const routing::Channel& channel = ch.GetChannel(c);
    const routing::WQTable& t = channel.table;
    const bool manySubChannels = t.subChannels > routing::kMostSubChannels;
    if (!manySubChannels && t.registerNeeded <= routing::kLongestRegister) return;
    // Row 1 belongs to the smallest discharge and so to the longest time, the last row to the
    // shortest, which is why the message runs from last to first. Empty tables report 0.
    const double first = t.travelTime.size() > 1 ? t.travelTime[1] : 0.0;
    const double last = t.travelTime.empty() ? 0.0 : t.travelTime.back();
    if (manySubChannels)
        ThrowFatal(log, 38, ChannelName(ch, c), ": the travel times through the channel spread from ", last,
                   " h to ", first, " h over its water-level/discharge table, which at the time step of ", dt,
                   " min needs more than ", routing::kMostSubChannels, " sub-channels", kCheckChannel);
    ThrowFatal(log, 38, ChannelName(ch, c), ": the channel's delay register would hold ", t.registerNeeded,
               " storage elements, more than ", routing::kLongestRegister, kCheckChannel);
}
}  // namespace

void abflussmodellklasse::SetQg(const SubbasinRunoffView& runoff)
{
    if (!IsActive()) return;
    if (runoff.Rows() == nullptr)
        ThrowFatal(*log, 43,
                   "No valid discharges for discharge routing!\nYou have to run the model including at "
                   "least precipitation interpolation and soil model\nif discharges are wished.");
    // Just the row pointer is taken from the caller's view; tracer count, zone count and zone
    // table are this module's own, matching the arrays that CopyRunoff fills from it.
    runoff_ = SubbasinRunoffView(runoff.Rows(), arrays_.tracers, arrays_.zones, Setup().zoneTable);
}

void abflussmodellklasse::InitLakeModel(bool interception)
{
    interceptionFirst_ = interception;
    if (lakeFlowControl_ == 0) return;
    lakeCells_ = 0;
    const BoundGrid lakeCodes = BindOptionalGrid(*this, label::kLakeCodes);
    if (!lakeCodes) return;
    lakeCodesIndex_ = lakeCodes.index;
    // the grids the lake link reads every step: the ponding water of the
    // lakes (the soil model's top storage stands in), their evaporation, the
    // water input and the soil's tracer stacks
    routing::BindLakePonding(*this);
    BindGrid(*this, label::LayerLabelOf(label::kRealTranspiration, 0));
    // Precipitation comes last in both lists, while interception decides whether the snow cover
    // outflow or the throughfall stands first. The index is kept because RunStep copies from that
    // grid at the start of a step.
    waterInputIndex_ =
        (interceptionFirst_ ? BindWaterInput(*this, {label::kSnowcoverOutflow, label::kThroughfallGround,
                                                     label::kPrecipitation})
                            : BindWaterInput(*this, {label::kThroughfallGround, label::kSnowcoverOutflow,
                                                     label::kPrecipitation}))
            .index;
    for (int i = 1; i <= tracerCount; ++i)
        BindGrid(*this, label::TracerStorageLabelOf(i, label::kTracerOfSoil));
    double** lakes = lakeCodes.data;
    // Counts the lake cells that belong to this process: a cell needs a zone, a lake code and,
    // when regions are given, this process's number. Without activeColumns the full width from 1
    // to ncols is scanned.
    for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
        for (int c = Setup().activeColumns ? Setup().activeColumns[r].first : 1;
             c <= (Setup().activeColumns ? Setup().activeColumns[r].last : Setup().ncols); ++c)
            if ((zoneGrid == nullptr || zoneGrid[r][c] > Setup().nodata) && lakes[r][c] > Setup().nodata &&
                (Setup().mpiRegions == nullptr || Setup().mpiRegions[r][c] == processNumber))
                ++lakeCells_;
    LogMessage(*log, "DEBUG: lakeCellsPerMPIRank[", processNumber, "] ", lakeCells_);
}

// Fills row 0 with water and rows 1 and up with tracers, for the zone slots 1 to zones. The inflow
// slots behind them are not touched, so a caller that needs them at 0 has to clear them.
void abflussmodellklasse::CopyRunoff()
{
    for (int z = 1; z <= arrays_.zones; ++z) arrays_.qgRouting[0][z] = runoff_.Water(z);
    for (int tr = 1; tr <= arrays_.tracers; ++tr)
        for (int z = 1; z <= arrays_.zones; ++z) arrays_.qgRouting[tr][z] = runoff_.Tracer(tr, z);
}

// Brings the network to a state from which RunStep can start. Internal inflows and abstractions
// are paired first, channel sizes are checked before InitialiseChannels, and the travel times then
// tell how many initialisation passes are needed. The passes run only when no stored state is to
// be read.
void abflussmodellklasse::InitialiseNetwork()
{
    if (!IsActive()) return;
    const int Z = arrays_.zones, I = arrays_.inflows, N = SubbasinCount();
    CopyRunoff();
    for (int tr = 0; tr <= arrays_.tracers; ++tr)
        for (int n = 1; n <= I; ++n) arrays_.qgRouting[tr][Z + n] = 0.0;
    for (int k = 1; k <= N; ++k) subbasins_[k]->Channels().LinkSharedArrays();
    arrays_.CopyToSubsteps(1, Z + I);

    LogMessage(*log, "checking connection of internal inflows and abstractions");
    auto internal = [](int mode)
    {
        return mode == routing::Abstraction::kIntern || mode == routing::Abstraction::kInternWithRule ||
               mode == routing::Abstraction::kInternFromReservoir;
    };
    const char* head = "\n ---> Error in connecting internal abstractions with internal inflows:\n";
    // Marks per subbasin and abstraction whether an inflow was found for it. Slot 0 stays unused
    // on both levels; the loop after the pairing looks for marks that are still 0.
    std::vector<std::vector<char>> connected(N + 1);
    for (int k = 1; k <= N; ++k) connected[k].assign(subbasins_[k]->Abstractions().size(), 0);
    for (int k = 1; k <= N; ++k)
    {
        routing::SubbasinChannels& ch = subbasins_[k]->Channels();
        int tributaryChannels = 0;  // OL and SUMTRIB channels come before the inflow channels
        for (int c = 1; c <= ch.ChannelCount(); ++c)
            if (ch.Kind(c) != routing::ChannelKind::Inflow) ++tributaryChannels;
        for (int c = tributaryChannels + 1; c <= ch.ChannelCount(); ++c)
        {
            // Inflow modes are numbered from 1 over the inflow channels alone. With one OL and two
            // SUMTRIB channels, tributaryChannels is 3 and channel 4 is inflow 1.
            if (ch.InflowMode(c - tributaryChannels) != routing::kInflowIntern) continue;
            const int m = ch.ChannelZone(c);
            bool any = false;
            // The search does not stop at a match, because a second abstraction with the same
            // number has to be found and refused.
            for (int k2 = 1; k2 <= N; ++k2)
            {
                auto& abs = subbasins_[k2]->Abstractions();
                for (std::size_t a = 1; a < abs.size(); ++a)
                {
                    if (!internal(abs[a].GetMode()) || abs[a].Number() != m) continue;
                    const int code2 = subbasins_[k2]->Channels().Code();
                    // one abstraction per internal inflow, one inflow per abstraction
                    if (any || connected[k2][a])
                        ThrowFatal(*log, 300, head, "in routing description ", k2, " for TG ", code2, ":\n",
                                   "Inflow ", m, " is already connected to an internal abstraction.\n",
                                   "Each abstaction (AL-element) must be conencted to exactly one internal "
                                   "inflow(ZL-element)\n");
                    if (code2 == ch.Code())
                        ThrowFatal(*log, 301, head, "Abstraction AL ", m, " from routing description ", k2,
                                   " and inflow ZL ", m,
                                   " are both defined for the same routing-subbasin TG ", ch.Code(), ".\n",
                                   "this is not allowed\n");
                    const int firstTributary =
                        ch.ChannelCount() > 0 && ch.Kind(1) == routing::ChannelKind::Outlet
                            ? arrays_.ZoneIndex(ch.ChannelZone(1))
                            : 0;
                    abs[a].SetReceiver(ch.OwnZoneIndex(), ch.subbasinArea, ch.subbasinFactor, firstTributary,
                                       ch.subbasinArea / ch.subbasinFactor);
                    connected[k2][a] = 1;
                    any = true;
                }
            }
            if (!any)
                ThrowFatal(*log, 302, head, "in routing description ", k, " for TG ", ch.Code(), ":\n",
                           "Internal Inflow ZL ", m, " has no conenction to an internal abstraction.\n",
                           "this is not allowed\n");
        }
    }
    // The reverse check: an internal abstraction without an inflow would take water that arrives
    // nowhere.
    for (int k = 1; k <= N; ++k)
    {
        auto& abs = subbasins_[k]->Abstractions();
        for (std::size_t a = 1; a < abs.size(); ++a)
            if (internal(abs[a].GetMode()) && !connected[k][a])
                ThrowFatal(*log, 303, head, "in routing description ", k, " for TG ",
                           subbasins_[k]->Channels().Code(), ":\n", "Internal abstraction AL ",
                           abs[a].Number(), " is not connected to any internal inflow.\n");
    }

    // channels the tables of which size no state are refused before any is sized
    for (int k = 1; k <= N; ++k)
    {
        const routing::SubbasinChannels& ch = subbasins_[k]->Channels();
        for (int c = 1; c <= ch.ChannelCount(); ++c) CheckChannelSize(*log, ch, c, timeInterval);
    }
    for (int k = 1; k <= N; ++k) subbasins_[k]->Channels().InitialiseChannels();

    // passes enough for the slowest path through the network: the whole
    // hours of the longest travel time of each subbasin's channels, at the
    // smallest discharge of their tables, summed
    double hours = 0.0;
    for (int k = 1; k <= N; ++k)
    {
        const routing::SubbasinChannels& ch = subbasins_[k]->Channels();
        double longest = 0.0;
        for (int c = 1; c <= ch.ChannelCount(); ++c)
        {
            const routing::WQTable& t = ch.GetChannel(c).table;
            CheckTravelTimes(*log, ch, c);
            // Row 1 has the longest time of a table. Hours are cut to whole ones, so 5.8 h count
            // as 5, and a subbasin whose channels all stay below one hour adds 0.
            if (t.travelTime.size() > 1) longest = std::max(longest, std::trunc(t.travelTime[1]));
        }
        hours += longest;
    }
    // With 7 h in all and a time step of 120 min, 7 * 60 / 120 = 3.5 is rounded up to 4 passes.
    const double passes = std::ceil(hours * 60.0 / timeInterval);
    // The negated comparison refuses a NaN too, so the value cast below fits an int.
    if (!(passes <= kMostInitialisationPasses))
        ThrowFatal(*log, 38, "the routing network's travel times, ", hours,
                   " h summed over the subbasins, would take ", passes,
                   " initialisation passes, more than the ", kMostInitialisationPasses,
                   " a run can make: check the channel values of the routing descriptions");
    initPasses_ = std::max(1, static_cast<int>(passes));
    // initPasses_ is set to at least 1 even when the state comes from a file and the passes are
    // left out.
    if (storageReadFlag != 0) return;

    *log << "routing the initialization discharges (" << initPasses_ << " times)";
    std::vector<std::vector<double>> saved(arrays_.tracers + 1);
    for (int p = 1; p <= initPasses_; ++p)
    {
        // RouteStep changes the shared discharges, so the runoff in the zone slots is saved and
        // put back after each pass. The inflow slots are not put back and carry their values into
        // the next pass.
        for (int tr = 0; tr <= arrays_.tracers; ++tr) saved[tr] = arrays_.qgRouting[tr];
        arrays_.CopyToSubsteps(1, Z + I);
        // The empty date marks an initialisation pass; ReservoirBalance then computes a release
        // but leaves inflow and release out of the stored volume.
        for (int k = 1; k <= N; ++k) subbasins_[k]->RouteStep(StepDate{});
        *log << ".";
        for (int tr = 0; tr <= arrays_.tracers; ++tr)
            for (int z = 1; z <= Z; ++z) arrays_.qgRouting[tr][z] = saved[tr][z];
    }
    *log << "[end-entry]";
}

void abflussmodellklasse::SetIrrigationWithdrawals(ZoneRecord* records)
{
    if (!IsActive()) return;
    // The records stay the caller's and have to live until Release. A non-null pointer also
    // switches irrigation on in RunStep and in reading and writing the storage section, so this
    // call has to come before ReadRoutingStorage for the reservoirs' offers to be worked out
    // there.
    withdrawals = records;
    routing::IrrigationArrays irrigation;
    irrigation.withdrawals = records;
    irrigation.maxirrig = maxirrigRows_.data();
    irrigation.maxirrigFromReservoirs = maxirrigReservoirRows_.data();
    irrigation.served = &served_;
    irrigation.given = &given_;
    for (int k = 1; k <= SubbasinCount(); ++k) subbasins_[k]->SetIrrigation(irrigation);
}

void abflussmodellklasse::SetRiverflowTable(riverflow_table* table)
{
    if (!IsActive()) return;
    riverflow = table;
    for (int k = 1; k <= SubbasinCount(); ++k) subbasins_[k]->FillRiverflowTable(table, k);
}

double abflussmodellklasse::SimulatedValue(int z) const
{
    const double mm = arrays_.qgRouting[0][z];
    if (statisticsUnit != 1) return mm;
    // 16.6666667 is 1000 / 60: 1 mm on 1 km2 is 1000 m3, and timeInterval is in minutes. With 2
    // mm, an area product of 30 km2 and 60 min this gives 2 * 30 * 16.6666667 / 60 = 16.7 m3/s.
    double q = mm * arrays_.relativeArea[0] * arrays_.relativeArea[z] * 16.6666667 / timeInterval;
    if (subbasinOfZone_[z] > 0) q /= arrays_.areaFactor[z];
    return q;
}

// One time step: prepare the irrigation records, load runoff and external inflows, route the
// subbasins in order, then compare with observations and write the tables. The lake water input is
// copied before the activity test, so it is also provided when no routing is active.
void abflussmodellklasse::RunStep(const StepDate& date)
{
    SetDate(date);
    if (lakeFlowControl_ != 0 && waterInputIndex_ > 0 && lakeCodesIndex_ > 0)
        CopyMaskedCells(waterInputIndex_, lakeCodesIndex_, precOnLakes_.get());
    if (!IsActive()) return;
    if (!omp_in_parallel()) teilmodellklasse::RunStep(date);
    const int Z = arrays_.zones, I = arrays_.inflows;

    if (withdrawals != nullptr)
    {
        for (int z = 0; z <= Z; ++z)
        {
            for (auto& row : maxirrig_) row[z] = 0.0;
            ZoneRecord& w = withdrawals[z];
            // The records are changed in place, so they must be filled anew for each step. With
            // v[1] = 12, v[4] = 4 and 1 from the reservoirs, v[1] becomes 12 / 4 - 1 = 2; it does
            // not fall below 0, and v[4] = 0 gives 0 instead of a division by zero.
            w.v[1] = w.v[4] > 0.0 ? w.v[1] / w.v[4] : 0.0;
            w.v[1] = std::max(0.0, w.v[1] - maxirrigReservoir_[0][z]);
        }
        // The subbasins were given pointers to served_ and given_ in SetIrrigationWithdrawals;
        // filling keeps the vectors in place and starts this step's amounts at 0.
        std::fill(served_.begin(), served_.end(), 0);
        std::fill(given_.begin(), given_.end(), 0.0);
    }
    CopyRunoff();
    for (int k = 1; k <= SubbasinCount(); ++k) subbasins_[k]->ReadExternalInflows(date);
    arrays_.CopyToSubsteps(1, Z + I);
    for (int k = 1; k <= SubbasinCount(); ++k)
    {
        subbasins_[k]->RouteStep(date);
        if (riverflow != nullptr) subbasins_[k]->UpdateRiverflowTable();
        // Checked after each subbasin, so a value that is not finite is caught before the next
        // subbasin is routed.
        ThrowIfNotFinite(k, date);
    }
    if (withdrawals != nullptr) ChannelWaterForIrrigation();
    // The comparison comes before the window moves on, as row 10 has to match the step just
    // routed. Once the end of the file was met ten times, comparing stops, while the window goes
    // on shifting.
    if (observedOpen_ && observedEndCount_ < 10) CompareWithObserved();
    if (observedOpen_) AdvanceObservedWindow(date);
    WriteTables(date);
}

void abflussmodellklasse::ChannelWaterForIrrigation()
{
    const int Z = arrays_.zones;
    for (int i = 1; i <= Z && i < static_cast<int>(tributaryZones_.size()); ++i)
    {
        const int u = tributaryZones_[i];
        if (u == 0 || subbasinOfZone_[u] == 0) continue;
        // a tributary zone that is no routing subbasin adds nothing; what
        // its stream gave flows on below it in the zones downstream
        const double D = given_[u];
        // Follows the stream down until a zone without a successor; the chain must not close on
        // itself, or the loop would not end. Dividing by the receiving zone's v[3] keeps the
        // product of v[3] and amount the same: 10 * 2 / 40 adds 0.5.
        for (int dz = downstreamZone_[u]; dz > 0; dz = downstreamZone_[dz])
            if (withdrawals[dz].v[3] != 0.0)
                maxirrig_[0][dz] += withdrawals[u].v[3] * D / withdrawals[dz].v[3];
    }
}

void abflussmodellklasse::CompareWithObserved()
{
    ++fitStep_;
    const int Z = arrays_.zones;
    const int kind = routedTable_ ? routedTable_->Kind() : 0;
    std::vector<double>& observedValues = routedTable_->ObservedValues();
    for (int z = 1; z <= Z; ++z)
    {
        const int j = arrays_.observedColumn[z];
        const double sim = SimulatedValue(z);
        // the table shows the observation of the step after the one compared at shift 0
        const double next = j > 0 ? arrays_.observedWindow[11][j] : -9999.0;
        // Kinds 2 and 4 have a slot per zone; kinds 5 and 6 show just the first zone of the output
        // list, in slot 1.
        if ((kind == 2 || kind == 4) && z < static_cast<int>(observedValues.size())) observedValues[z] = next;
        if ((kind == 5 || kind == 6) && Setup().outputListCount > 0 && Setup().outputList != nullptr &&
            Setup().outputList[1] == z && observedValues.size() > 1)
            observedValues[1] = next;
        if (j <= 0 || fitStep_ <= fitOffset) continue;
        for (int r = 0; r < kWindowRows; ++r)
        {
            const double obs = arrays_.observedWindow[r][j];
            // Gaps such as -9999, zeros and NaN all fail this test. It also keeps the logarithm of
            // the observation below defined.
            if (!(obs > 0.0)) continue;
            FitSums& lin = fitLin_[r][z];
            // Running sums stand in for the whole series: f(1) and f(4) count, f(2) and f(3) sum
            // the error and its square, f(5) and f(6) the observation and its square. For sim = 3
            // and obs = 2, the first four grow by 1 each, f(5) by 2 and f(6) by 4.
            lin.f(1) += 1;
            lin.f(4) += 1;
            lin.f(2) += sim - obs;
            lin.f(3) += (sim - obs) * (sim - obs);
            lin.f(5) += obs;
            lin.f(6) += obs * obs;
            // A simulated 0 has no logarithm and is skipped here, so the logarithmic sums keep
            // their own count, which may be smaller than the linear one.
            if (sim > 0.0)
            {
                const double L = std::log(obs), dl = std::log(sim) - L;
                FitSums& lg = fitLog_[r][z];
                lg.f(1) += 1;
                lg.f(4) += 1;
                lg.f(5) += L;
                lg.f(6) += L * L;
                lg.f(2) += dl;
                lg.f(3) += dl * dl;
            }
        }
    }
}

void abflussmodellklasse::AdvanceObservedWindow(const StepDate& date)
{
    if (observedEndCount_ > 9)
        LogMessage(*log, "INFO: observed runoff: actual date ", date.day, ".", date.month, ".", date.year,
                   " ", date.hour, "h not found (end of discharge file at ", observedDate_[2], ".",
                   observedDate_[1], ".", observedDate_[0], ", ", observedDate_[3], "h)");
    auto& w = arrays_.observedWindow;
    // The oldest row moves to the end and is overwritten below, so no row is allocated anew; last
    // has to be taken after this rotation.
    std::rotate(w.begin(), w.begin() + 1, w.end());
    std::vector<double>& last = w[kWindowRows - 1];
    // The reader stands on the row to be used next: its values are taken first, and NextRow then
    // moves on to the following one. Once the end of the file was met ten times, the reader is
    // left alone and the new row is filled with 0.
    if (observedEndCount_ < 10)
    {
        for (std::size_t j = 1; j < last.size(); ++j) last[j] = observed_->GetValue(static_cast<int>(j) - 1);
        observed_->NextRow();
        if (observed_->Status() == TimeSeriesFile::kReadError)
            ThrowFatal(*log, 203, "error analysing or reading ", observedFile, " at ",
                       observed_->ErrorPlace());
        if (observed_->Status() == TimeSeriesFile::kPastEnd)
        {
            LogMessage(*log, "INFO: end of discharge file reached!");
            ++observedEndCount_;
        }
        else
        {
            observed_->GetDate(observedDate_[0], observedDate_[1], observedDate_[2], observedDate_[3]);
            // Years written with two digits count from 1900, so 95 becomes 1995.
            if (observedDate_[0] < 1000) observedDate_[0] += 1900;
        }
    }
    else
        std::fill(last.begin(), last.end(), 0.0);
}

void abflussmodellklasse::WriteTables(const StepDate& date)
{
    const int Z = arrays_.zones;
    routedTable_->ResetZoneSums();
    for (int z = 1; z <= Z; ++z) routedTable_->AddZoneValue(1, 1, z, SimulatedValue(z), 1.0);
    routedTable_->EndRoutStatStep(date);
    for (int i = 1; i <= tracerCount; ++i)
    {
        ZoneStatisticsTable& t = tracerTables_[i];
        t.Reset();
        for (int z = 1; z <= Z; ++z) t.AddInOrder(1, 1, z, arrays_.qgRouting[i][z], 1.0);
        t.End(date);
    }
}

std::vector<int> abflussmodellklasse::ReservoirLakeNumbers() const
{
    std::vector<int> numbers;
    for (int k = 1; k <= SubbasinCount(); ++k)
        for (const routing::Reservoir& r : subbasins_[k]->Reservoirs())
            if (r.IsLake()) numbers.push_back(r.Number());
    return numbers;
}

// ---- storage section, statistics and release ------------------------------

void abflussmodellklasse::ReadRoutingStorage(const char* name, int flag)
{
    if (!IsActive()) return;
    if (name == nullptr || name[0] == 0)
    {
        // Without a name, WriteRoutingStorage falls back to storage.ftz in the output directory.
        hasStorageName_ = false;
        storageName_.clear();
        return;
    }
    hasStorageName_ = true;
    storageName_ = name;
    // With these flags nothing is read; the name is still kept for writing at the release.
    if (flag == 0 || flag == 2 || flag == 4) return;
    std::string path = storageName_;
    PrependDirectory(Setup().inputDirectory, path);
    FilePtr f(textscan::OpenNamed(path, "r"));
    if (!f) ThrowFatal(*log, 64, "error opening storage content file ", path, FileAccessReason(path, errno));
    // the section starts at its own line
    const bool found = storagefile::FindSection(f.get(), "[routing_model]");
    if (!found) ThrowFatal(*log, 71, "error looking for the section ", "routing_model", " in ", path);
    routing::StateReadNotes notes;
    // the first records tell the file's layout; every later one must match it
    routing::RecordLayout layout;
    // The subbasins are read in the order in which WriteRoutingStorage writes them, so both loops
    // have to change together.
    for (int k = 1; k <= SubbasinCount(); ++k)
    {
        const routing::StateReadNotes n = subbasins_[k]->ReadSubbasinState(f.get(), path, &layout);
        // Notes are merged over the subbasins so that each message below is logged once at most.
        notes.totalOnly |= n.totalOnly;
        notes.riverflowMissing |= n.riverflowMissing;
        notes.riverflowSkipped |= n.riverflowSkipped;
    }
    if (notes.totalOnly)
        LogMessage(*log, "INFO: storage content file ", path,
                   " holds the channel storages without their flood-plain part (earlier format): each "
                   "storage outflow is split between main channel and flood plain by its stored "
                   "flood-plain share, and the channels of the inflows start from their steady storages");
    if (notes.riverflowMissing)
        LogMessage(*log, "INFO: storage content file ", path,
                   " holds no riverflow table values (written by a run without groundwater, such as a "
                   "SpinUp): the river records of the channels start as at a set-up without storage file");
    if (notes.riverflowSkipped)
        LogMessage(*log, "INFO: storage content file ", path,
                   " holds riverflow table values (written by a run with groundwater): this run has no "
                   "riverflow table and reads past them");
    // what the channels and reservoirs offered to irrigation in the last step,
    // which irrigation's first step takes its surface water from
    routing::IrrigationSupply supply{maxirrig_, maxirrigReservoir_};
    // what the read volume of each zone's last reservoir offers to this
    // run's irrigation (a run without it reads the offers past)
    std::vector<double> reservoirOffer;
    if (withdrawals != nullptr) reservoirOffer.assign(static_cast<std::size_t>(arrays_.zones) + 1, 0.0);
    for (int k = 1; k <= SubbasinCount() && withdrawals != nullptr; ++k)
    {
        const int z = subbasins_[k]->OwnZoneIndex();
        if (z >= 1 && z < static_cast<int>(reservoirOffer.size()))
            reservoirOffer[z] = subbasins_[k]->ReservoirOffer();
    }
    // the subbasin codes of the zones, which the messages name
    std::vector<int> zoneCodes(static_cast<std::size_t>(arrays_.zones) + 1, 0);
    // Inverts codeToIndex. Where several codes lead to the same zone, the highest one stays, as
    // the loop runs upwards.
    for (std::size_t code = 0; code < arrays_.codeToIndex.size(); ++code)
    {
        const int z = arrays_.codeToIndex[code];
        if (z >= 1 && z <= arrays_.zones) zoneCodes[static_cast<std::size_t>(z)] = static_cast<int>(code);
    }
    // The read stands first in the condition so that it runs without irrigation too; stored supply
    // values have to be passed before ExpectSectionEnd looks for the end.
    if (!routing::ReadIrrigationSupply(*log, f.get(), path, supply, reservoirOffer, zoneCodes) &&
        withdrawals != nullptr)
        LogMessage(*log, "INFO: storage content file ", path,
                   " holds no irrigation supply of the channels and reservoirs (written by a run without "
                   "irrigation or an earlier version): irrigation's first step finds none");
    routing::ExpectSectionEnd(*log, f.get(), path);
}

void abflussmodellklasse::WriteRoutingStorage()
{
    std::string path = hasStorageName_ ? storageName_ : std::string("storage.ftz");
    PrependDirectory(Setup().outputDirectory, path);
    const auto body = [&](std::FILE* f)
    {
        for (int k = 1; k <= SubbasinCount(); ++k) subbasins_[k]->WriteSubbasinState(f);
        if (withdrawals != nullptr)
            routing::WriteIrrigationSupply(f, routing::IrrigationSupply{maxirrig_, maxirrigReservoir_});
        std::fputs("\n", f);
    };
    bool opened = false;
    if (storagefile::WriteSection(Setup().stateSet, path, false, "[routing_model]", body, &opened)) return;
    // errno is kept at once, because later calls may overwrite it before the reason is reported.
    const int reason = errno;
    if (opened)
        storagefile::ReportUnsaved(Setup().stateSet, *log, path, "[routing_model]", reason,
                                   "ERROR: the storage content file ", path,
                                   " cannot be written: the section [routing_model] is not saved");
    else if (hasStorageName_)
        storagefile::ReportUnsaved(
            Setup().stateSet, *log, path, "[routing_model]", reason, "WARNING: couldn\xB4t open file \"",
            path, "\" \n(model version doesn\xB4t support this feature or write access error)");
    else
        storagefile::ReportUnsaved(Setup().stateSet, *log, path, "[routing_model]", reason,
                                   "WARNING: couldn\xB4t open file ", path,
                                   " \n(no filename was given or model version \ndoesn\xB4t support this "
                                   "feature or the current user has no write access)");
}

void abflussmodellklasse::FlushStatistics()
{
    if (!IsActive()) return;
    if (routedTable_) routedTable_->FlushStatBuffer();
    for (std::size_t i = 1; i < tracerTables_.size(); ++i) tracerTables_[i].Flush();
    for (int k = 1; k <= SubbasinCount(); ++k) subbasins_[k]->FlushBuffers();
}

void abflussmodellklasse::FreeTracers()
{
    for (std::size_t i = 1; i < tracerTables_.size(); ++i) tracerTables_[i].Finish();
    tracerTables_.clear();
    // Slot 0 is put back after clearing, because the loops over the tracer tables start at 1.
    tracerTables_.resize(1);
}

void abflussmodellklasse::WarnShortfalls() const
{
    std::string lines;
    for (int k = 1; k <= SubbasinCount(); ++k)
        for (const routing::RiverShortfall& s : subbasins_[k]->Shortfalls())
            lines += "\n  subbasin " + std::to_string(subbasins_[k]->Code()) + ", " + s.source + ": " +
                     FormatText("%.6g", s.volume) + " m3 asked and not given, from the step of " +
                     StepText(s.first) + " on";
    if (lines.empty()) return;
    LogMessage(*log, "WARNING: in modul ", moduleName,
               ": the river could not give all the water its records asked (a negative inflow beyond the "
               "water at the subbasin's outlet, an abstraction beyond the water of a routing sub-step, "
               "irrigation and abstractions beyond a reservoir's water); "
               "it gave what it carried, and the rest was neither taken nor routed (a term of the river "
               "network's balance):",
               lines);
}

void abflussmodellklasse::Release()
{
    if (IsActive())
    {
        // The warning and the storage section both need the subbasins, which are released further
        // down. When the module was not initialised, no storage file is written.
        if (initialised) WarnShortfalls();
        if (initialised) WriteRoutingStorage();
        storageName_.clear();
        hasStorageName_ = false;
        FreeTracers();
        if (initialised && observedOpen_ && routedTable_)
        {
            // WriteFitTables takes arrays of row pointers, which point into fitLin_ and fitLog_,
            // so those must keep their rows during the call. It has to come before routedTable_ is
            // finished and reset.
            std::vector<FitSums*> lin(kWindowRows), lg(kWindowRows);
            for (int r = 0; r < kWindowRows; ++r)
            {
                lin[r] = fitLin_[r].data();
                lg[r] = fitLog_[r].data();
            }
            routedTable_->WriteFitTables(lin.data(), lg.data());
        }
        observed_.reset();
        observedOpen_ = false;
        if (routedTable_) routedTable_->FinishStatistics();
        routedTable_.reset();
        for (int k = 1; k <= SubbasinCount(); ++k) subbasins_[k]->Release();
        subbasins_.clear();
    }
    // Stands outside the activity test because RunStep fills this grid before testing for
    // activity, so it may exist without active routing.
    if (precOnLakesIndex_ > 0)
    {
        ReleaseGrid(precOnLakesIndex_);
        precOnLakesIndex_ = 0;
        precOnLakes_ = OwnedMatrix();
    }
    // The view and both pointers refer to memory owned elsewhere; clearing them keeps a later call
    // from using it after it is gone.
    runoff_ = SubbasinRunoffView();
    withdrawals = nullptr;
    riverflow = nullptr;
    teilmodellklasse::Release();
}
