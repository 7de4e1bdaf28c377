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
const char* const kDescription = "Name des GWSTANDstatfiles fuer ";
}  // namespace

irrigationclass::irrigationclass(int* errorOut, const CommonSetup& setup, irrigation_entry* table,
                                 const std::string& section)
    : teilmodellklasse(setup, section, errorOut, 1, true), irrigationTable(table)
{
    ConstructGuarded(errorOut,
                     [&]
                     {
                         if (!IsActive()) return;
                         if (Setup().spinUpMode == 1)
                         {
                             CloseControlFileChecked();
                             return;
                         }
                         const std::string where = kDescription;
                         // [irrigation] file and statistics code of the groundwater irrigation table
                         const NameAndCode gw = ReadNameAndCodeOnOneLine(*this, where);
                         // [irrigation] file and statistics code of the surface-water irrigation table
                         const NameAndCode sw = ReadNameAndCodeOnOneLine(*this, where);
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

                         groundwaterTable_.Open(*this, groundwaterStat, groundwaterStatCode,
                                                kStatisticsPrecision,
                                                "irrigation water amount from groundwater [mm]", moduleName,
                                                Setup().statisticsRecords, Setup().statisticsRecordCount);
                         surfaceTable_.Open(*this, surfaceStat, surfaceStatCode, kStatisticsPrecision,
                                            "irrigation water amount from  surface water [mm]", moduleName,
                                            Setup().statisticsRecords, Setup().statisticsRecordCount);

                         PrepareZoneRecords();
                         demandRows_ = std::make_unique<ZoneRowSums>(1, Setup().nrows, Setup().numZones);
                         withdrawalRows_ = std::make_unique<ZoneRowSums>(1, Setup().nrows, Setup().numZones);
                         applied_.assign(withdrawals_.size(), 1.0);
                     });
}

void irrigationclass::PrepareZoneRecords()
{
    // the withdrawal records keep the zone codes and shares; record 0 the
    // catchment area in km2
    withdrawals_.assign(static_cast<std::size_t>(std::max(Setup().numZones, 0)) + 1, ZoneRecord{});
    for (int z = 0; z <= Setup().numZones && Setup().zoneTable; ++z)
    {
        withdrawals_[z].f(3) = Setup().zoneTable[z].f(3);
        withdrawals_[z].f(4) = Setup().zoneTable[z].f(4);
    }
    owed_.assign(withdrawals_.size(), 0.0);
    asked_.assign(withdrawals_.size(), 0.0);
    inProgress_.assign(CellIndex(Setup().nrows, Setup().ncols) + 1, 0.0);
}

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
    plan_ = irrig::ServingPlanOf(arrays.targets[0], arrays.targets[1], Setup().numZones);
    abfrel = arrays.areaShares;
    if (Running()) given_ = arrays.given;
}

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

void irrigationclass::LinkSoilTracerStorage()
{
    if (!Running()) return;
    soilTracerStorage_.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
    for (int i = 1; i <= tracerCount; ++i)
        soilTracerStorage_[static_cast<std::size_t>(i)] =
            Setup().gridStore[RequireGrid(label::TracerStorageLabelOf(i, label::kTracerOfSoil))].data;
}

void irrigationclass::FreeTracers()
{
    if (!Running()) return;
    teilmodellklasse::FreeTracers();
    soilTracerStorage_.clear();
    tracerRows_.clear();
}

int irrigationclass::EntryOf(int r, int c) const
{
    const double value = codes_[r][c];
    if (!(value >= 1.0)) return 0;  // also nodata and NaN
    const int entries = irrigationTable ? irrigationTable[0].code : 0;
    if (value >= static_cast<double>(entries) + 1.0) return -1;  // beyond the table
    return static_cast<int>(value);
}

int irrigationclass::ZoneOf(int r, int c) const
{
    const int code = static_cast<int>(zoneGrid[r][c]);
    if (!Setup().zoneIndexByCode || code < 0 || code > Setup().maxZoneCode) return 0;
    return Setup().zoneIndexByCode[code];
}

double irrigationclass::RelativeArea(int r, int c) const
{
    return relCellArea && relCellArea[r][c] > Setup().nodata ? relCellArea[r][c] : 1.0;
}

double irrigationclass::CellArea(int r, int c) const
{
    return RelativeArea(r, c) * Setup().cellsize * Setup().cellsize;
}

void irrigationclass::DemandPass(CellLoop& loop, const StepDate& date)
{
    const CellDomain& domain = loop.Domain();
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                if (zoneGrid[r][c] <= Setup().nodata)
                {
                    amounts_[r][c] = Setup().nodata;
                    continue;
                }
                if (!domain.IsComputed(r, c)) continue;
                const int zone = ZoneOf(r, c);
                const int t = EntryOf(r, c);
                const irrigation_entry* e = t >= 1 ? &irrigationTable[t] : nullptr;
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
                const bool applies = zoneGrid[r][c] > 0.0 && t >= 0 && t <= entries;
                double amount = e && applies ? amounts_[r][c] : 0.0;
                if (origin == 2 && shortage_) amount *= applied_[static_cast<std::size_t>(zone)];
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
                    double cOut = P > 0.0 ? cIn : 0.0;
                    if (amount > 0.0)
                    {
                        double** soil = soilTracerStorage_.size() > static_cast<std::size_t>(i)
                                            ? soilTracerStorage_[static_cast<std::size_t>(i)]
                                            : nullptr;
                        if (origin == 1 && soil)
                            cOut = MixWeightedMean(cIn, soil[r][c], P, amount);
                        else if (origin == 2 && maxIrrig)
                            cOut = MixWeightedMean(cIn, maxIrrig[i][zone], P, amount);
                        else
                            cOut = cIn;
                    }
                    if (tr.flux) tr.flux[r][c] = cOut;
                    if (tr.statistics && zone > 0)
                        tr.statistics->AddZoneValueToRow(*tracerRows_[static_cast<std::size_t>(i)], r, c,
                                                         zone, cOut, P + amount);
                }
                precipitation_[r][c] += amount;
            }
        });
    // the amounts of the step go on as irrigation in progress
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
                if (domain.IsComputed(r, c))
                    inProgress_[CellIndex(r, c)] = amounts_[r][c] > Setup().nodata ? amounts_[r][c] : 0.0;
        });
}

double irrigationclass::Owed(int z) const
{
    if (z < 1 || z >= static_cast<int>(owed_.size())) return 0.0;
    return given_ != nullptr ? std::max(0.0, asked_[z] - std::max(0.0, given_[z])) : owed_[z];
}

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
        if (w.f(5) > 0.0) w.f(2) += owed_[z] * w.f(5);
        const double fromReservoir = maxIrrigFromReservoirs ? maxIrrigFromReservoirs[0][z] : 0.0;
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
        w.f(1) = w.f(5) = 1.0;
        w.f(2) = owed_[z];
        asked_[z] = owed_[z];
        if (maxIrrigFromReservoirs) maxIrrigFromReservoirs[0][z] = 0.0;
    }
}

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
    demandRows_->MergeInto(demandSums.data());
    irrig::SupplyInput in;
    in.zones = Setup().numZones;
    in.demand.assign(withdrawals_.size(), 0.0);
    in.share.assign(withdrawals_.size(), 0.0);
    for (int z = 1; z <= Setup().numZones; ++z)
    {
        const ZoneRecord& s = demandSums[static_cast<std::size_t>(z)];
        in.demand[static_cast<std::size_t>(z)] = s.f(5) > 0.0 ? s.f(2) / s.f(5) : 0.0;
        in.share[static_cast<std::size_t>(z)] = withdrawals_[static_cast<std::size_t>(z)].f(4);
    }
    in.catchmentArea = withdrawals_.empty() ? 0.0 : withdrawals_[0].f(4);
    in.dtMinutes = timeInterval;
    view_ = StepView{};
    view_.demand = in.demand;
    SettleChannelWater();
    if (maxIrrig && maxIrrigFromReservoirs)
    {
        // the stream first gives what it owes
        for (int z = 1; z <= Setup().numZones; ++z) maxIrrig[0][z] = std::max(0.0, maxIrrig[0][z] - owed_[z]);
        view_.supply =
            irrig::SurfaceWaterSupply(in, plan_, maxIrrig[0], maxIrrigFromReservoirs[0], riverflow);
        applied_ = view_.supply.applied;
        shortage_ = view_.supply.shortage;
    }
    else
    {
        // no routing arrays (a module test without routing): nothing to supply from
        std::fill(applied_.begin(), applied_.end(), 0.0);
        shortage_ = true;
    }

    CellLoop applicationLoop(CellDomainOf(*this));
    ApplicationPass(applicationLoop);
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
            const double v = amounts_[r][c] / 1000.0 * CellArea(r, c);
            const int origin = irrigationTable[t].origin;
            (origin == 2   ? view_.surfaceVolume
             : origin == 1 ? view_.groundwaterVolume
                           : view_.otherVolume) += v;
        }
    }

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
    for (std::size_t i = 1; i < tracers.size(); ++i)
        if (tracers[i] && tracers[i]->statistics) tracers[i]->statistics->FlushStatBuffer();
}

void irrigationclass::Release()
{
    if (IsActive() && Setup().spinUpMode == 1) return;
    if (IsActive())
    {
        groundwaterTable_.Finish();
        surfaceTable_.Finish();
    }
    if (IsActive() || carriesOwedWater_) WriteIrrigationStorage();
    riverflow = nullptr;
    given_ = nullptr;
    maxIrrig = maxIrrigFromReservoirs = nullptr;
    routingTarget = nullptr;
    abfrel = nullptr;
    teilmodellklasse::Release();
}

namespace
{
const char* const kStorageSection = "[irrigation]";
// relative slack of the checks of values the section stores with 17 digits
constexpr double kStoredRounding = 1e-9;
// the method of a stored cell's rule in a section of an earlier version
constexpr double kUnknownMethod = -1.0;

// The lines of the storage content file, numbered from 1 as an editor shows
// them; blank lines are passed over.
class NumberedLines
{
public:
    explicit NumberedLines(std::FILE* file) : file_(file) {}
    // Moves to the line after the header line; false when there is none.
    bool Find(const std::string& header)
    {
        std::string line;
        while (Read(line))
            if (storagefile::IsSectionLine(line, header)) return true;
        return false;
    }
    // The next line that is not blank; false at the end of the file.
    bool Next(std::string& line)
    {
        while (Read(line))
            if (line.find_first_not_of(" \t\r") != std::string::npos) return true;
        return false;
    }
    long Number() const { return number_; }

private:
    bool Read(std::string& line)
    {
        if (!textscan::ReadLine(file_, line)) return false;
        ++number_;
        return true;
    }
    std::FILE* file_;
    long number_ = 0;
};

bool IsHeaderLine(const std::string& line)
{
    const std::size_t first = line.find_first_not_of(" \t\r");
    return first != std::string::npos && line[first] == '[';
}

// A line's words up to its label, for a message.
std::string ValuesOf(const std::string& line)
{
    const std::string values = line.substr(0, line.find('('));
    const std::size_t last = values.find_last_not_of(" \t\r");
    const std::size_t first = values.find_first_not_of(" \t\r");
    return first == std::string::npos ? std::string() : values.substr(first, last - first + 1);
}

// Irrigation in progress that a warm start does not continue because the
// cell's irrigation type or rule changed between the runs.
struct NotContinued
{
    long cells = 0;
    double volume = 0.0;   // m3
    double largest = 0.0;  // mm on one cell
    void Add(double mm, double area)
    {
        ++cells;
        volume += mm / 1000.0 * area;
        largest = std::max(largest, mm);
    }
};
}  // namespace

// The lines of the "[irrigation]" section of a storage content file, read one
// value after the other; a refusal names the file, the line and what the
// line should hold, and ends the set-up with code 71.
class irrigationclass::StorageSectionReader
{
public:
    StorageSectionReader(std::FILE* file, const std::string& path, DiagnosticsLog& log)
        : lines_(file), path_(path), where_(path + ", line "), log_(log)
    {
    }
    const std::string& Path() const { return path_; }
    // Moves to the line after the section's header line; false when there is none.
    bool Find(const std::string& header) { return lines_.Find(header); }
    // The number of the line read last, as an editor shows it.
    long Number() const { return lines_.Number(); }
    // The words of the line read last up to its label, for a message.
    std::string Values() const { return ValuesOf(line_); }
    // The line read last heads the next section.
    bool AtHeader() const { return IsHeaderLine(line_); }

    [[noreturn]] void FailAt(long line, const std::string& what) const
    {
        ThrowFatal(log_, 71, "(irrigation) error in storage file content reading ", what, " in ", path_,
                   ", line ", line);
    }
    // The next line that is not blank, read from its first value on; false
    // at the end of the file.
    bool Next()
    {
        pos_ = 0;
        return lines_.Next(line_);
    }
    // The next line of the section; `what` names what it should hold.
    void NextLine(const std::string& what)
    {
        if (!lines_.Next(line_)) FailAt(Number(), what + ": the file ends where it is due");
        if (AtHeader())
            FailAt(Number(),
                   what + ": the section ends where it is due, the line holds \"" + Values() + "\"");
        pos_ = 0;
    }
    // The next value of the line; false when it holds no further number.
    bool ReadNumber(double& v) { return textscan::ScanDouble(line_, pos_, v); }
    // The next value of the line as a finite amount of 0 or more.
    void ReadAmount(const std::string& label, double& v)
    {
        if (!ReadNumber(v)) FailAt(Number(), label + ": no number in \"" + Values() + "\"");
        CheckStorageFileValue(log_, "irrigation", where_ + std::to_string(Number()), label, v);
        if (!(v >= 0.0)) FailAt(Number(), label + ": " + ExactText(v) + ", a negative amount");
    }

private:
    NumberedLines lines_;
    std::string path_;
    std::string where_;  // the file and ", line ", for the value checks
    DiagnosticsLog& log_;
    std::string line_;
    std::size_t pos_ = 0;
};

// The irrigation in progress of the stored cells that the irrigation grid and
// table of this run do not continue as it was, by the reason.
struct irrigationclass::NotContinuedWater
{
    NotContinued withoutRule;     // no irrigation type, or a rule that does not irrigate
    NotContinued aboveDatedRule;  // dated rules: dropped
    NotContinued capped;          // soil-moisture and transpiration rules: capped
    double cappedExcess = 0.0;    // m3 above the caps
    NotContinued fromDatedRule;   // soil-moisture and transpiration rules that were dated: dropped
    NotContinued switchedOff;     // irrigation off in this run: dropped
};

void irrigationclass::ReadIrrigationStorage(const char* storageFile, int readFlag)
{
    // switched off, the module still reads what an earlier run left: the
    // channel water the streams owe its fields is taken from them all the
    // same, and the water in progress is dropped
    const bool switchedOff = IsActive() == 0 && Setup().spinUpMode != 1;
    if (!(Running() || switchedOff) || storageFile == nullptr || *storageFile == '\0' || readFlag == 2 ||
        readFlag == 4)
        return;
    storageFileName_ = storageFile;
    if (readFlag == 0) return;
    std::string path = storageFileName_;
    PrependDirectory(Setup().inputDirectory, path);
    FilePtr file(std::fopen(path.c_str(), "rt"));
    StorageSectionReader section(file.get(), path, *log);
    if (!file || !section.Find(kStorageSection))
    {
        if (switchedOff) return;  // no earlier irrigation: nothing owed, nothing in progress
        LogMessage(*log, "WARNING: irrigation: no section ", kStorageSection, " in storage content file ",
                   path, ": the run starts without irrigation in progress");
        return;
    }
    if (switchedOff) PrepareZoneRecords();
    ReadOwedChannelWater(section);
    NotContinuedWater notContinued;
    ReadWaterInProgress(section, notContinued);
    WarnNotContinued(path, notContinued);
    if (switchedOff)
        carriesOwedWater_ = std::any_of(owed_.begin(), owed_.end(), [](double mm) { return mm > 0.0; });
}

void irrigationclass::ReadOwedChannelWater(StorageSectionReader& section)
{
    section.NextLine("number of subbasins");
    double count = 0.0;
    if (!section.ReadNumber(count) || count != Setup().numZones)
        section.FailAt(section.Number(),
                       FormatText("number of subbasins: %d expected (the subbasins of this run), "
                                  "found \"%s\"",
                                  Setup().numZones, section.Values().c_str()));
    for (int z = 1; z <= Setup().numZones; ++z)
    {
        section.NextLine(FormatText("subbasin %d", z));
        double index = 0.0;
        if (!section.ReadNumber(index) || index != z)
            section.FailAt(section.Number(),
                           FormatText("subbasin %d: a line headed %d expected, found \"%s\"", z, z,
                                      section.Values().c_str()));
        section.ReadAmount(FormatText("owed channel water of subbasin %d", z), owed_[z]);
        asked_[z] = owed_[z];  // still owed when routing has given nothing yet
    }
}

void irrigationclass::ReadWaterInProgress(StorageSectionReader& section, NotContinuedWater& notContinued)
{
    // the cells of an irrigation type in the run that wrote the section, each once
    section.NextLine("number of irrigated cells");
    const long countLine = section.Number();
    double cells = 0.0;
    if (!section.ReadNumber(cells) ||
        !(cells >= 0.0 && cells <= static_cast<double>(Setup().nrows) * Setup().ncols) ||
        cells != std::floor(cells))
        section.FailAt(countLine, FormatText("number of irrigated cells: a count of 0 .. %d cells expected, "
                                             "found \"%s\"",
                                             Setup().nrows * Setup().ncols, section.Values().c_str()));
    std::fill(inProgress_.begin(), inProgress_.end(), 0.0);
    std::vector<char> listed(inProgress_.size(), 0);
    const double deepestTabulated = DeepestRootDepth(Setup().landuseTable);
    for (long i = 1; i <= static_cast<long>(cells); ++i)
    {
        // a count above the cells listed ends the list at the next section
        // or at the end of the file
        if (!section.Next() || section.AtHeader())
        {
            const std::string end = section.AtHeader()
                                        ? FormatText("the next section \"%s\" on line %ld",
                                                     section.Values().c_str(), section.Number())
                                        : std::string("the end of the file");
            section.FailAt(countLine, FormatText("number of irrigated cells: %.0f cells counted, but %ld "
                                                 "cell lines follow before ",
                                                 cells, i - 1) +
                                          end);
        }
        ReadStoredCell(section, i, listed, deepestTabulated, notContinued);
    }
    // the section ends after its cells: a further cell line is a count that
    // left cells out
    if (section.Next() && !section.AtHeader())
        section.FailAt(countLine, FormatText("number of irrigated cells: more cells are listed than the %.0f "
                                             "counted, line %ld holds one more, \"%s\"",
                                             cells, section.Number(), section.Values().c_str()));
}

void irrigationclass::ReadStoredCell(StorageSectionReader& section, long i, std::vector<char>& listed,
                                     double deepestTabulated, NotContinuedWater& notContinued)
{
    double r = 0.0, c = 0.0;
    if (!section.ReadNumber(r) || !section.ReadNumber(c))
        section.FailAt(section.Number(),
                       FormatText("irrigated cell %ld: a row and a column expected, found \"%s\"", i,
                                  section.Values().c_str()));
    if (!(r >= 1 && r <= Setup().nrows && c >= 1 && c <= Setup().ncols) || r != std::floor(r) ||
        c != std::floor(c) || !(zoneGrid[static_cast<int>(r)][static_cast<int>(c)] > Setup().nodata))
        section.FailAt(section.Number(),
                       FormatText("irrigated cell %ld: row %s, column %s is no cell of the catchment", i,
                                  ExactText(r).c_str(), ExactText(c).c_str()));
    const int row = static_cast<int>(r), col = static_cast<int>(c);
    const std::string at = FormatText(" of row %d, column %d", row, col);
    if (listed[CellIndex(row, col)]++)
        section.FailAt(section.Number(), FormatText("irrigated cell %ld", i) + at + ": listed twice");
    double amount = 0.0, water = 0.0, ratio = 0.0;
    section.ReadAmount("irrigation in progress" + at, amount);
    section.ReadAmount("root-zone water content" + at, water);
    section.ReadAmount("ratio of real to potential transpiration" + at, ratio);
    if (water > 1.0)
        section.FailAt(section.Number(),
                       "root-zone water content" + at + ": " + ExactText(water) + ", above 1");
    // real transpiration never exceeds the potential
    if (ratio > 1.0 + kStoredRounding)
        section.FailAt(section.Number(),
                       "ratio of real to potential transpiration" + at + FormatText(": %g, above 1", ratio));
    // the method of the rule that irrigated the cell (sections of earlier
    // versions end before it: unknown)
    double method = kUnknownMethod;
    if (section.ReadNumber(method) && !(std::isfinite(method) && method == std::floor(method)))
        section.FailAt(section.Number(),
                       "method of the irrigation rule" + at + ": " + ExactText(method) + ", no whole number");
    StoredCell cell{row, col, amount, water, ratio, method};
    ContinueStoredCell(cell, deepestTabulated, notContinued);
}

void irrigationclass::ContinueStoredCell(StoredCell cell, double deepestTabulated,
                                         NotContinuedWater& notContinued)
{
    // The irrigation grid or a crop's rule may change between the runs of
    // a chain: an amount the cell's present rule does not continue is
    // dropped, one above what a step of its rule brings is capped there.
    // Cells count where water in progress is dropped.
    const int row = cell.row, col = cell.col;
    double amount = cell.amount;
    if (!Running())
    {
        // irrigation switched off: no rule goes on, the soil model keeps its own state
        if (amount > 0.0) notContinued.switchedOff.Add(amount, CellArea(row, col));
        return;
    }
    const int entry = EntryOf(row, col);
    if (entry < 1)
    {
        // no longer of an irrigation type: its soil state stays as the set-up derived it
        if (amount > 0.0) notContinued.withoutRule.Add(amount, CellArea(row, col));
        return;
    }
    // the soil state the rules decide on at the next step, as the last step left it
    rootWater_[row][col] = cell.water;
    etrToEtp_[row][col] = cell.ratio;
    const irrigation_entry& e = irrigationTable[entry];
    if (e.method < 1)
    {
        if (amount > 0.0) notContinued.withoutRule.Add(amount, CellArea(row, col));
        return;
    }
    // a dated rule's amount of the last step is no irrigation in progress
    // that a soil-moisture or transpiration rule goes on with: the new rule
    // decides anew from the soil state
    const bool wasDated = cell.method == 1.0 || cell.method == 2.0;
    if ((e.method == 3 || e.method == 4) && wasDated && amount > 0.0)
    {
        notContinued.fromDatedRule.Add(amount, CellArea(row, col));
        return;
    }
    // no step brings more than its rule can: a schedule's largest amount,
    // or a root zone filled from dry to saturation
    const double largest =
        irrig::LargestStepAmount(e, std::max(deepestTabulated, rootDepth_[row][col]), timeInterval);
    if (amount > largest * (1.0 + kStoredRounding))
    {
        if (e.method == 3 || e.method == 4)
        {
            notContinued.capped.Add(amount, CellArea(row, col));
            notContinued.cappedExcess += (amount - largest) / 1000.0 * CellArea(row, col);
            amount = largest;
        }
        else
        {
            notContinued.aboveDatedRule.Add(amount, CellArea(row, col));
            amount = 0.0;
        }
    }
    inProgress_[CellIndex(row, col)] = amount;
}

void irrigationclass::WarnNotContinued(const std::string& path, const NotContinuedWater& notContinued) const
{
    // what the warm start does not continue, and where that water goes
    std::vector<std::string> parts;
    const auto note = [&](const NotContinued& n, const char* which, double dropped, const char* after)
    {
        if (n.cells > 0)
            parts.push_back(
                FormatText("%ld cells %s: %.6g m3 in progress dropped (at most %g mm on a cell)%s", n.cells,
                           which, dropped, n.largest, after));
    };
    const NotContinued& withoutRule = notContinued.withoutRule;
    const NotContinued& aboveDatedRule = notContinued.aboveDatedRule;
    note(withoutRule, "without an irrigation type or with a rule that does not irrigate", withoutRule.volume,
         "");
    note(aboveDatedRule, "of a dated rule with more in progress than a step of their schedule brings",
         aboveDatedRule.volume, ", their schedules go on");
    note(notContinued.capped,
         "of a soil-moisture or transpiration rule with more in progress than a step of their rule brings",
         notContinued.cappedExcess, ", the rest goes on as the most a step of their rule brings");
    note(notContinued.fromDatedRule,
         "of a soil-moisture or transpiration rule that was a dated rule (its amount of the last date)",
         notContinued.fromDatedRule.volume, ", their rules decide anew from the soil moisture");
    note(notContinued.switchedOff, "while irrigation is switched off in this run",
         notContinued.switchedOff.volume, "");
    if (parts.empty()) return;
    // without irrigation the run writes no irrigation tables
    const std::string tables = Running() ? "the tables " + groundwaterStat + " and " + surfaceStat
                                         : std::string("any irrigation table");
    std::string list;
    for (const std::string& part : parts) list += (list.empty() ? "" : "; ") + part;
    LogMessage(*log, "WARNING: irrigation: storage content file ", path,
               " holds irrigation in progress that the irrigation grid and table of this run do not "
               "continue as it was: ",
               list,
               ". The dropped water is not applied and not taken from its source (wells, reservoirs or "
               "streams): it enters neither the precipitation nor ",
               tables,
               ", so the water balance still closes; the channel water the streams owe is still taken "
               "from them");
}

std::vector<std::pair<int, int>> irrigationclass::IrrigatedCells() const
{
    std::vector<std::pair<int, int>> cells;
    if (!Running()) return cells;  // switched off: no cell has a rule
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
            if (zoneGrid[r][c] > Setup().nodata && EntryOf(r, c) >= 1) cells.emplace_back(r, c);
    return cells;
}

void irrigationclass::KeepSoilStateForStorage()
{
    keptSoilState_.clear();
    if (!Running() || !rootWater_ || !etrToEtp_) return;
    for (const auto& [r, c] : IrrigatedCells())
        keptSoilState_.emplace_back(rootWater_[r][c], etrToEtp_[r][c]);
}

void irrigationclass::WriteIrrigationStorage() const
{
    // switched off, the section carries the channel water still owed, no cell
    if (!(Running() || carriesOwedWater_) || storageFileName_.empty()) return;
    std::string path = storageFileName_;
    PrependDirectory(Setup().outputDirectory, path);
    // 17 significant digits: a warm start continues exactly
    const bool written = storagefile::WriteSection(
        Setup().stateSet, path, true, kStorageSection,
        [&](std::FILE* f)
        {
            std::fprintf(f, "%d (number of subbasins)\n", Setup().numZones);
            // the water owed as the next step settles it: what the last step
            // asked less what routing gave in that step (not the amount
            // settled at the start of the last step, before it asked)
            for (int z = 1; z <= Setup().numZones; ++z)
                std::fprintf(f, "%d\t%.17g(subbasin and channel water owed by its stream [mm])\n", z,
                             Owed(z));
            // every cell of an irrigation type: the amount in progress and the
            // soil state its rule reads at the next step (kept before the soil
            // model released its grids, when the driver did so)
            const std::vector<std::pair<int, int>> cells = IrrigatedCells();
            const bool kept = keptSoilState_.size() == cells.size();
            std::fprintf(f, "%zu (number of irrigated cells)\n", cells.size());
            for (std::size_t i = 0; i < cells.size(); ++i)
            {
                const auto [r, c] = cells[i];
                const double water = kept ? keptSoilState_[i].first : rootWater_[r][c];
                const double ratio = kept ? keptSoilState_[i].second : etrToEtp_[r][c];
                std::fprintf(f,
                             "%d\t%d\t%.17g\t%.17g\t%.17g\t%d(row, column, irrigation in progress [mm], "
                             "root-zone water content, ratio of real to potential transpiration and method "
                             "of the rule)\n",
                             r, c, inProgress_[CellIndex(r, c)], water, ratio,
                             irrigationTable[EntryOf(r, c)].method);
            }
            std::fprintf(f, "\n");
        });
    if (!written)
    {
        storagefile::ReportUnsaved(Setup().stateSet, *log, path, kStorageSection, errno,
                                   "ERROR: irrigation cannot write storage content file ", path);
    }
}
