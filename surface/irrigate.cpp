/*
 * Turns the irrigation demand of each cell into water added to the precipitation grid, step by
 * step. RunStep computes the demand per cell, sums it by zone, has the zones' surface water
 * supplied from streams and reservoirs, scales the surface-water amounts by the share that was
 * supplied, and then sets what routing is to take from the channels. Per-zone arrays carry the
 * stream water that was asked for but not given into the next step, and this debt can be served
 * even with irrigation switched off. Grids are bound in the constructor, while the routing arrays
 * and soil tracer storages arrive through separate calls and are only borrowed.
 */
#include "surface/irrigate.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <utility>

#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/namecode.h"
#include "kernel/statecheck.h"
#include "kernel/storagefile.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "tables/irrigtab.h"
#include "tables/landuse.h"

namespace
{
// irrigation amounts are fluxes: six decimals, as the soil model writes its fluxes
constexpr int kStatisticsPrecision = 6;
}  // namespace

// The two section lines are read in file order, groundwater first, and the control file is closed
// before any grid is bound or table opened. The table pointer is only borrowed; its entry 0
// carries the number of entries in its code.
irrigationclass::irrigationclass(int* errorOut, const CommonSetup& setup, irrigation_entry* table,
                                 const std::string& section)
    : teilmodellklasse(setup, section, errorOut, 1, true), irrigationTable(table)
{
    ConstructGuarded(
        errorOut,
        [&]
        {
            if (!IsActive()) return;
            if (Setup().spinUpMode == 1)
            {
                // In this mode neither the statistics lines nor the grids are touched, so nothing
                // is opened; Release returns early for the same mode to match.
                CloseControlFileChecked();
                return;
            }
            // each line named as what it holds, in a missing value's
            // message and in a refused code's
            // [irrigation] file and statistics code of the groundwater irrigation table
            const NameAndCode gw = ReadNameAndCodeOnOneLine(
                *this, "statistics file and code of the irrigation from groundwater in [irrigation]");
            // [irrigation] file and statistics code of the surface-water irrigation table
            const NameAndCode sw = ReadNameAndCodeOnOneLine(
                *this, "statistics file and code of the irrigation from surface water in [irrigation]");
            CloseControlFileChecked();
            groundwaterStat = gw.name;
            groundwaterStatCode = gw.code;
            surfaceStat = sw.name;
            surfaceStatCode = sw.code;

            precipitation_ = BindGrid(*this, label::kPrecipitation);
            codes_ = BindGrid(*this, label::kIrrigationCodes);
            maxPumping_ = BindGrid(*this, label::kMaxPumping);
            amounts_ = BindGrid(*this, label::kIrrigationAmounts);
            rootWater_ = BindGrid(*this, label::kRootZoneTheta);
            lowWater_ = BindGrid(*this, label::kIrrigationThetaLow);
            highWater_ = BindGrid(*this, label::kIrrigationThetaHigh);
            etrToEtp_ = BindGrid(*this, label::kEtrToEtp);
            rootDepth_ = BindGrid(*this, label::LayerLabelOf(label::kRootDepth, 1));

            groundwaterTable_.Open(*this, groundwaterStat, groundwaterStatCode, kStatisticsPrecision,
                                   "irrigation water amount from groundwater [mm]", moduleName,
                                   Setup().statisticsRecords, Setup().statisticsRecordCount);
            surfaceTable_.Open(*this, surfaceStat, surfaceStatCode, kStatisticsPrecision,
                               "irrigation water amount from  surface water [mm]", moduleName,
                               Setup().statisticsRecords, Setup().statisticsRecordCount);

            // Has to run before applied_ is sized, because that takes its length from
            // withdrawals_.
            PrepareZoneRecords();
            demandRows_ = std::make_unique<ZoneRowSums>(1, Setup().nrows, Setup().numZones);
            withdrawalRows_ = std::make_unique<ZoneRowSums>(1, Setup().nrows, Setup().numZones);
            // A share of 1 means full supply, which holds until the first step computes the real
            // shares.
            applied_.assign(withdrawals_.size(), 1.0);
        });
}

// Arrays here are indexed by zone index 1 .. numZones with entry 0 set apart, hence the extra
// element; a negative zone count still gives one record.
void irrigationclass::PrepareZoneRecords()
{
    // the withdrawal records keep the zone codes and shares; record 0 the
    // catchment area in km2
    withdrawals_.assign(static_cast<std::size_t>(std::max(Setup().numZones, 0)) + 1, ZoneRecord{});
    // Fields 3 and 4 are copied only once. RunStep clears fields 1, 2 and 5 alone, so a reset of
    // whole records there would lose them.
    for (int z = 0; z <= Setup().numZones && Setup().zoneTable; ++z)
    {
        withdrawals_[z].f(3) = Setup().zoneTable[z].f(3);
        withdrawals_[z].f(4) = Setup().zoneTable[z].f(4);
    }
    owed_.assign(withdrawals_.size(), 0.0);
    asked_.assign(withdrawals_.size(), 0.0);
    // Sized by the index of the last cell plus one, so that CellIndex can address the whole grid.
    inProgress_.assign(CellIndex(Setup().nrows, Setup().ncols) + 1, 0.0);
}

// A null array is an error only while irrigation is active; otherwise the check passes and the
// caller must not rely on the pointer.
void irrigationclass::RequireRoutingArray(const void* array, const char* detail) const
{
    // Irrigation water from the channels is booked by discharge routing.
    if (IsActive() && array == nullptr)
        ThrowFatal(*log, 60, "if irrigation is modelled, also routing has to be modelled!", detail);
}

void irrigationclass::SetRiverflowTable(riverflow_table* table)
{
    if (IsActive()) riverflow = table;
}

// The four checks come before any assignment, so a refused array leaves the pointers set earlier
// unchanged. The arrays stay owned by the caller and must outlive the steps that use them.
void irrigationclass::SetRoutingArrays(const RoutingIrrigationView& arrays)
{
    RequireRoutingArray(arrays.fromChannels, "\n(Adress of array maxirrig[] is NULL\n");
    RequireRoutingArray(arrays.fromReservoirs, "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
    RequireRoutingArray(arrays.targets, " \n(Adress of array routing-target is NULL)\n");
    RequireRoutingArray(arrays.areaShares, " \n(Adress of array abfrel is NULL)\n");
    if (!IsActive())
    {
        // switched off, the streams still give what they owe the fields of
        // an earlier run; the reservoirs give nothing
        if (carriesOwedWater_)
        {
            maxIrrigFromReservoirs = arrays.fromReservoirs;
            given_ = arrays.given;
        }
        return;
    }
    maxIrrig = arrays.fromChannels;
    maxIrrigFromReservoirs = arrays.fromReservoirs;
    routingTarget = arrays.targets;
    // The serving plan is derived here from the two target rows and then reused in each step, so
    // changed targets need another call.
    plan_ = irrig::ServingPlanOf(arrays.targets[0], arrays.targets[1], Setup().numZones);
    abfrel = arrays.areaShares;
    // While given_ is null, Owed returns the stored debt instead of comparing request and
    // delivery.
    if (Running()) given_ = arrays.given;
}

// Exceptions do not leave this method: they become a code in *error. It stops as soon as the base
// class reports an error, because the loop below relies on the tracers created there.
void irrigationclass::InitTracers(int* error, int count, const TracerSettings* table,
                                  StatisticsRecord* records, int recordCount)
{
    if (error) *error = 0;
    if (!Running()) return;
    teilmodellklasse::InitTracers(error, count, table, records, recordCount);
    if (error && *error != 0) return;
    try
    {
        tracerRows_.clear();
        // The null entry 0 lets the row sums be indexed by tracer number, as the tracers
        // themselves are.
        tracerRows_.push_back(nullptr);
        for (int i = 1; i <= tracerCount; ++i)
        {
            tracers[static_cast<std::size_t>(i)]->inputConcentration =
                Setup().gridStore[RequireGrid(label::TracerFluxLabelOf(i, label::kTracerFromInput))].data;
            tracerRows_.push_back(std::make_unique<ZoneRowSums>(1, Setup().nrows, Setup().numZones));
        }
    }
    catch (const ModelError& e)
    {
        if (error) *error = e.code;
    }
    catch (...)
    {
        if (error) *error = kNonIntegerExceptionCode;
    }
}

// Needs the tracer count from InitTracers and the soil's tracer storage grids already registered.
// Until it has run the list is empty, and groundwater irrigation takes the concentration of the
// water input.
void irrigationclass::LinkSoilTracerStorage()
{
    if (!Running()) return;
    soilTracerStorage_.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
    for (int i = 1; i <= tracerCount; ++i)
        soilTracerStorage_[static_cast<std::size_t>(i)] =
            Setup().gridStore[RequireGrid(label::TracerStorageLabelOf(i, label::kTracerOfSoil))].data;
}

// Both lists are indexed by tracer number, so they are emptied together with the tracers of the
// base class.
void irrigationclass::FreeTracers()
{
    if (!Running()) return;
    teilmodellklasse::FreeTracers();
    soilTracerStorage_.clear();
    tracerRows_.clear();
}

// Returns the table entry of a cell, 0 for no irrigation and -1 for a code beyond the table.
// Fractions are cut off: with 5 entries, 0.9 gives 0, 5.9 gives 5 and 6.0 gives -1.
int irrigationclass::EntryOf(int r, int c) const
{
    const double value = codes_[r][c];
    if (!(value >= 1.0)) return 0;  // also nodata and NaN
    const int entries = irrigationTable ? irrigationTable[0].code : 0;
    // Compared as double before the cast, since converting a value too large for int is undefined.
    if (value >= static_cast<double>(entries) + 1.0) return -1;  // beyond the table
    return static_cast<int>(value);
}

// Maps the zone code of the cell to its index in the zone arrays. Codes outside 0 .. maxZoneCode,
// and any code without a lookup table, give 0, the entry that the zone loops from 1 upwards leave
// out.
int irrigationclass::ZoneOf(int r, int c) const
{
    const int code = static_cast<int>(zoneGrid[r][c]);
    if (!Setup().zoneIndexByCode || code < 0 || code > Setup().maxZoneCode) return 0;
    return Setup().zoneIndexByCode[code];
}

// Share of a full cell; a missing grid or a nodata value counts as a whole cell.
double irrigationclass::RelativeArea(int r, int c) const
{
    return relCellArea && relCellArea[r][c] > Setup().nodata ? relCellArea[r][c] : 1.0;
}

double irrigationclass::CellArea(int r, int c) const
{
    return RelativeArea(r, c) * Setup().cellsize * Setup().cellsize;
}

// Fills the amounts grid with the full demand, before any limit by the available surface water.
// Zone sums are collected per row and merged later by RunStep.
void irrigationclass::DemandPass(CellLoop& loop, const StepDate& date)
{
    const CellDomain& domain = loop.Domain();
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                // Tested before IsComputed, so nodata cells are marked even where they are not
                // computed; other cells that are not computed keep their old amount.
                if (zoneGrid[r][c] <= Setup().nodata)
                {
                    amounts_[r][c] = Setup().nodata;
                    continue;
                }
                if (!domain.IsComputed(r, c)) continue;
                const int zone = ZoneOf(r, c);
                const int t = EntryOf(r, c);
                const irrigation_entry* e = t >= 1 ? &irrigationTable[t] : nullptr;
                // Takes in cells without a code, codes beyond the table and entries whose method
                // is below 1.
                if (e == nullptr || e->method < 1)
                {
                    // no irrigation: counted with 0 in both tables
                    amounts_[r][c] = 0.0;
                    groundwaterTable_.Add(r, c, zone, 0.0, 1.0);
                    surfaceTable_.Add(r, c, zone, 0.0, 1.0);
                    if (ZoneRecord* z = demandRows_->RowRecord(r, zone))
                        irrig::AddToZone(*z, 0.0, 1.0, RelativeArea(r, c));
                    continue;
                }
                irrig::CellState cell;
                cell.etrToEtp = etrToEtp_[r][c];
                cell.rootWater = rootWater_[r][c];
                cell.lowWater = lowWater_[r][c];
                cell.highWater = highWater_[r][c];
                cell.rootDepth = rootDepth_[r][c];
                cell.maxPumping = maxPumping_[r][c];
                // The amount applied in the previous step, stored at the end of ApplicationPass.
                cell.amountInProgress = inProgress_[CellIndex(r, c)];
                const double amount = irrig::CellDemand(*e, cell, date, timeInterval);
                amounts_[r][c] = amount;
                // each table counts the cell, with 0 when the water comes from
                // the other source (the surface-water amount is booked after the supply)
                if (e->origin == 1)
                {
                    groundwaterTable_.Add(r, c, zone, amount, 1.0);
                    surfaceTable_.Add(r, c, zone, 0.0, 1.0);
                }
                else if (e->origin == 2)
                {
                    // The surface-water table gets this cell in ApplicationPass, once the supplied
                    // share is known; adding it here as well would count the cell twice.
                    groundwaterTable_.Add(r, c, zone, 0.0, 1.0);
                }
                // the zone's surface-water demand counts every cell of the zone
                // (origin 2 with its amount, others with 0), so that its mean is
                // one over the zone's whole area
                if (ZoneRecord* z = demandRows_->RowRecord(r, zone))
                    irrig::AddToZone(*z, e->origin == 2 ? amount : 0.0, 1.0, RelativeArea(r, c));
            }
        });
}

// Needs the amounts of DemandPass and the current applied_ and shortage_. It cuts the
// surface-water amounts to the supply, books them, mixes the tracers and adds the water to the
// precipitation.
void irrigationclass::ApplicationPass(CellLoop& loop)
{
    const CellDomain& domain = loop.Domain();
    const int entries = irrigationTable ? irrigationTable[0].code : 0;
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!domain.IsComputed(r, c)) continue;
                const int t = EntryOf(r, c);
                const int zone = ZoneOf(r, c);
                const irrigation_entry* e =
                    t >= 1 && irrigationTable[t].method >= 1 ? &irrigationTable[t] : nullptr;
                const int origin = e ? e->origin : 0;
                // A cell without irrigation (entry 0) still applies, with amount 0, so that its
                // tracer flux is set. A code beyond the table or a zone code not above 0 does not.
                const bool applies = zoneGrid[r][c] > 0.0 && t >= 0 && t <= entries;
                double amount = e && applies ? amounts_[r][c] : 0.0;
                // Only surface water is cut, by the same share throughout the zone: a demand of 4
                // mm with a share of 0.75 leaves 3 mm. Groundwater amounts pass unchanged.
                if (origin == 2 && shortage_) amount *= applied_[static_cast<std::size_t>(zone)];
                // Written back because the statistics, the volumes and the next step's amount in
                // progress must see the applied water, not the demand.
                if (e) amounts_[r][c] = amount;
                if (origin == 2) surfaceTable_.Add(r, c, zone, amount, 1.0);
                // routing's withdrawal records count every cell of the zone
                if (ZoneRecord* z = withdrawalRows_->RowRecord(r, zone))
                    irrig::AddToZone(*z, origin == 2 ? amount : 0.0, 1.0, RelativeArea(r, c));
                if (!applies) continue;

                // tracers: the water input's concentration mixed with that of the source
                const double P = precipitation_[r][c];
                for (int i = 1; i <= tracerCount; ++i)
                {
                    TracerStore& tr = *tracers[static_cast<std::size_t>(i)];
                    const double cIn = tr.inputConcentration ? tr.inputConcentration[r][c] : 0.0;
                    // With neither precipitation nor irrigation there is no water to carry the
                    // tracer, so the concentration is 0.
                    double cOut = P > 0.0 ? cIn : 0.0;
                    if (amount > 0.0)
                    {
                        double** soil = soilTracerStorage_.size() > static_cast<std::size_t>(i)
                                            ? soilTracerStorage_[static_cast<std::size_t>(i)]
                                            : nullptr;
                        // Row 0 of maxIrrig is the water available to the zones, while row i is
                        // read here as the concentration of tracer i. If the source's
                        // concentrations are not at hand, the water input's concentration is kept.
                        if (origin == 1 && soil)
                            cOut = MixWeightedMean(cIn, soil[r][c], P, amount);
                        else if (origin == 2 && maxIrrig)
                            cOut = MixWeightedMean(cIn, maxIrrig[i][zone], P, amount);
                        else
                            cOut = cIn;
                    }
                    if (tr.flux) tr.flux[r][c] = cOut;
                    // Weighted by all water reaching the cell, so that wet cells count more in the
                    // zone mean than dry ones.
                    if (tr.statistics && zone > 0)
                        tr.statistics->AddZoneValueToRow(*tracerRows_[static_cast<std::size_t>(i)], r, c,
                                                         zone, cOut, P + amount);
                }
                // Comes after the tracer loop, which needs the precipitation without the
                // irrigation as its mixing weight.
                precipitation_[r][c] += amount;
            }
        });
    // the amounts of the step go on as irrigation in progress
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        {
            // A separate pass, because the first one leaves some computed cells early and their
            // amount in progress must be renewed too. Nodata is stored as 0, so it cannot enter
            // the next demand as an amount.
            for (int c = span.first; c <= span.last; ++c)
                if (domain.IsComputed(r, c))
                    inProgress_[CellIndex(r, c)] = amounts_[r][c] > Setup().nodata ? amounts_[r][c] : 0.0;
        });
}

// Debt of the streams to a zone: what was asked less what routing gave, never below 0. Asked 5 and
// given 3 leaves 2, given 7 leaves 0, and a negative delivery counts as 0. Indices outside the
// zones owe nothing.
double irrigationclass::Owed(int z) const
{
    if (z < 1 || z >= static_cast<int>(owed_.size())) return 0.0;
    return given_ != nullptr ? std::max(0.0, asked_[z] - std::max(0.0, given_[z])) : owed_[z];
}

// Has to run before asked_ is overwritten with the new request, as it compares the last request
// with its delivery. Older debt is not lost, because each request already contains what was owed
// then.
void irrigationclass::SettleChannelWater()
{
    for (int z = 1; z <= Setup().numZones; ++z) owed_[z] = Owed(z);
}

void irrigationclass::AskForChannelWater()
{
    // routing takes the zone's mean surface-water amount less the reservoir's
    // share from the channels; the owed water is added to it
    for (int z = 1; z <= Setup().numZones; ++z)
    {
        ZoneRecord& w = withdrawals_[static_cast<std::size_t>(z)];
        // Field 2 is an area-weighted sum and field 5 its weight, so the debt in mm is multiplied
        // by the weight first. With a sum of 8, a weight of 4 and 1 mm owed, the sum becomes 12
        // and the mean 3 mm.
        if (w.f(5) > 0.0) w.f(2) += owed_[z] * w.f(5);
        const double fromReservoir = maxIrrigFromReservoirs ? maxIrrigFromReservoirs[0][z] : 0.0;
        // Remembers the channel part of the request for the next settlement: a mean of 3 mm with
        // 0.5 mm from the reservoir asks 2.5 mm. The test on the weight avoids a division by zero.
        asked_[z] = w.f(5) > 0.0 ? std::max(0.0, w.f(2) / w.f(5) - fromReservoir) : 0.0;
    }
}

void irrigationclass::AskForOwedChannelWaterOnly()
{
    // routing takes the zone's record (mm over the zone) from the channels,
    // less the reservoir's share, which is none without irrigation
    SettleChannelWater();
    for (int z = 1; z <= Setup().numZones; ++z)
    {
        ZoneRecord& w = withdrawals_[static_cast<std::size_t>(z)];
        // Weights of 1 make field 2 the zone mean itself, so the debt can be stored without
        // scaling.
        w.f(1) = w.f(5) = 1.0;
        w.f(2) = owed_[z];
        asked_[z] = owed_[z];
        if (maxIrrigFromReservoirs) maxIrrigFromReservoirs[0][z] = 0.0;
    }
}

// The order is fixed: demand, settlement of the old debt, supply, application, new request.
// Without running irrigation, only the debt of an earlier run is passed on to routing.
void irrigationclass::RunStep(const StepDate& date)
{
    if (!Running())
    {
        if (carriesOwedWater_) AskForOwedChannelWaterOnly();
        return;
    }
    teilmodellklasse::RunStep(date);
    for (int i = 1; i <= tracerCount; ++i)
    {
        TracerStore& tr = *tracers[static_cast<std::size_t>(i)];
        if (tr.statistics) tr.statistics->ResetZoneSums();
        tracerRows_[static_cast<std::size_t>(i)]->Reset();
    }
    groundwaterTable_.Reset();
    surfaceTable_.Reset();
    demandRows_->Reset();
    withdrawalRows_->Reset();
    for (ZoneRecord& z : withdrawals_) z.f(1) = z.f(2) = z.f(5) = 0.0;

    CellLoop demandLoop(CellDomainOf(*this));
    DemandPass(demandLoop, date);

    // surface-water supply of the zones
    std::vector<ZoneRecord> demandSums(withdrawals_.size());
    // Merging the rows gives the zone totals; the means below are taken from these and not from
    // withdrawals_, which is filled only after the application.
    demandRows_->MergeInto(demandSums.data());
    irrig::SupplyInput in;
    in.zones = Setup().numZones;
    in.demand.assign(withdrawals_.size(), 0.0);
    in.share.assign(withdrawals_.size(), 0.0);
    for (int z = 1; z <= Setup().numZones; ++z)
    {
        const ZoneRecord& s = demandSums[static_cast<std::size_t>(z)];
        // Mean demand over the whole zone in mm: a weighted sum of 6 with weight 3 gives 2. A zone
        // without counted cells demands 0.
        in.demand[static_cast<std::size_t>(z)] = s.f(5) > 0.0 ? s.f(2) / s.f(5) : 0.0;
        in.share[static_cast<std::size_t>(z)] = withdrawals_[static_cast<std::size_t>(z)].f(4);
    }
    in.catchmentArea = withdrawals_.empty() ? 0.0 : withdrawals_[0].f(4);
    in.dtMinutes = timeInterval;
    view_ = StepView{};
    view_.demand = in.demand;
    // Placed before the supply, which must see the streams reduced by this debt, and before
    // AskForChannelWater replaces asked_.
    SettleChannelWater();
    if (maxIrrig && maxIrrigFromReservoirs)
    {
        // the stream first gives what it owes
        for (int z = 1; z <= Setup().numZones; ++z) maxIrrig[0][z] = std::max(0.0, maxIrrig[0][z] - owed_[z]);
        // Row 0 of maxIrrig has been lowered in place, so the same stream water cannot serve both
        // the debt and the new demand: 5 available with 2 owed leaves 3, and 1 available with 2
        // owed leaves 0.
        view_.supply =
            irrig::SurfaceWaterSupply(in, plan_, maxIrrig[0], maxIrrigFromReservoirs[0], riverflow);
        applied_ = view_.supply.applied;
        shortage_ = view_.supply.shortage;
    }
    else
    {
        // no routing arrays (a module test without routing): nothing to supply from
        std::fill(applied_.begin(), applied_.end(), 0.0);
        // The flag makes ApplicationPass multiply by the zero shares; without it surface-water
        // irrigation would be applied in full. Groundwater irrigation is not affected.
        shortage_ = true;
    }

    CellLoop applicationLoop(CellDomainOf(*this));
    ApplicationPass(applicationLoop);
    // The request to routing is built from the applied amounts, so the rows must be merged before
    // AskForChannelWater reads the zone records.
    withdrawalRows_->MergeInto(withdrawals_.data());
    AskForChannelWater();

    // volumes of the step, m3
    for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
    {
        const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
        for (int c = span.first; c <= span.last; ++c)
        {
            if (!(zoneGrid[r][c] > 0.0)) continue;
            const int t = EntryOf(r, c);
            if (t < 1 || irrigationTable[t].method < 1 || !(amounts_[r][c] > 0.0)) continue;
            // Millimetres become metres and are multiplied by the cell's area: 5 mm on a full cell
            // of 100 m by 100 m is 50 m3.
            const double v = amounts_[r][c] / 1000.0 * CellArea(r, c);
            const int origin = irrigationTable[t].origin;
            (origin == 2   ? view_.surfaceVolume
             : origin == 1 ? view_.groundwaterVolume
                           : view_.otherVolume) += v;
        }
    }

    // Statistics are closed only now, when the amounts grid holds the applied water and both
    // passes have added their cells.
    UpdateStatisticGrids(amounts_.index, true, false);
    groundwaterTable_.End(date);
    surfaceTable_.End(date);
    for (int i = 1; i <= tracerCount; ++i)
    {
        TracerStore& tr = *tracers[static_cast<std::size_t>(i)];
        if (tr.statistics)
        {
            tr.statistics->MergeRowSums(*tracerRows_[static_cast<std::size_t>(i)]);
            tr.statistics->EndStatStep(date, 1);
        }
        UpdateStatisticGrids(tr.fluxIndex, true, false);
    }
}

DataFlowNotes irrigationclass::DataFlow() const
{
    DataFlowNotes notes;
    notes.writes = {label::kIrrigationAmounts};
    return notes;
}

void irrigationclass::FlushStatistics()
{
    if (!Running()) return;
    groundwaterTable_.Flush();
    surfaceTable_.Flush();
    // Starts at 1 because entry 0 is not a tracer; tracers without statistics are passed over.
    for (std::size_t i = 1; i < tracers.size(); ++i)
        if (tracers[i] && tracers[i]->statistics) tracers[i]->statistics->FlushStatBuffer();
}

void irrigationclass::Release()
{
    // The constructor opened no tables in this mode, so there is nothing to finish, and no
    // irrigation storage is written either.
    if (IsActive() && Setup().spinUpMode == 1) return;
    if (IsActive())
    {
        groundwaterTable_.Finish();
        surfaceTable_.Finish();
    }
    // Written while given_ is still set: once it is null, Owed returns the debt of the last
    // settlement and no longer counts the latest delivery.
    if (IsActive() || carriesOwedWater_) WriteIrrigationStorage();
    riverflow = nullptr;
    given_ = nullptr;
    // These arrays are borrowed from routing, so the pointers are dropped without freeing
    // anything.
    maxIrrig = maxIrrigFromReservoirs = nullptr;
    routingTarget = nullptr;
    abfrel = nullptr;
    teilmodellklasse::Release();
}
