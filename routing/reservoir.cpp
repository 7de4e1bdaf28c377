/*
 * Keeps the water and tracer balance of a reservoir or lake at a subbasin outlet, from the element
 * text to the results file. state[0] is the stored volume and the later slots are concentrations;
 * ReservoirBalance changes them step by step, asks ReservoirRelease for the mean release and
 * leaves the step's terms in terms_, from which BufferRecord fills a memory buffer that
 * FlushBuffer hands on for the file. AttachToSubbasin has to run first, because it sizes state and
 * supplies the log, then ReadReservoirParams, then for a lake BuildLakeTable, and Prepare before
 * the first step.
 */
#include "routing/reservoir.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/signals.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "kernel/valuerange.h"
#include "routing/channel.h"
#include "routing/routunits.h"

namespace routing
{

namespace
{
constexpr long kBufferBytes = 2097152;
// The order is fixed by BufferRecord: four date columns, level, area and volume, then nine terms
// in the order of the ReservoirTerms enum with volume, depth and rate each. That makes 7 + 9 * 3 =
// 34; a change to the enum needs the same change here.
const char* const kColumns[] = {
    "YY",        "MM",         "DD",         "HH",        "W[m]",     "A[m2]",     "V[m3]",
    "Qin[m3]",   "Qin[mm]",    "Qin[m3s]",   "Qout[m3]",  "Qout[mm]", "Qout[m3s]", "Irrig[m3]",
    "Irrig[mm]", "Irrig[m3s]", "QGW[m3]",    "QGW[mm]",   "QGW[m3s]", "ETR[m3]",   "ETR[mm]",
    "ETR[m3s]",  "PREC[m3]",   "PREC[mm]",   "PREC[m3s]", "dV[m3]",   "dV[mm]",    "dV[m3s]",
    "Abstr[m3]", "Abstr[mm]",  "Abstr[m3s]", "Err[m3]",   "Err[mm]",  "Err[m3s]"};
static_assert(sizeof(kColumns) / sizeof(kColumns[0]) == 34, "34 columns");
}  // namespace

Reservoir::Reservoir() = default;
Reservoir::~Reservoir() = default;
Reservoir::Reservoir(Reservoir&&) noexcept = default;
Reservoir& Reservoir::operator=(Reservoir&&) noexcept = default;

void Reservoir::AttachToSubbasin(DiagnosticsLog* log, const std::vector<ReservoirTracer>& tracers,
                                 int subbasinCode, int subbasinIndex, const std::string& outputDirectory)
{
    log_ = log;
    tracers_ = tracers;
    if (tracers_.empty()) tracers_.resize(1);
    T_ = static_cast<int>(tracers_.size()) - 1;
    subbasinCode_ = subbasinCode;
    subbasinIndex_ = subbasinIndex;
    outputDirectory_ = outputDirectory;
    state.assign(T_ + 1, 0.0);
    previous_.assign(T_ + 1, 0.0);
    work_.assign(T_ + 1, 0.0);
}

void Reservoir::AttachLake(const LakeGrids& grids, const LakeGeometry& geometry,
                           const std::vector<int>& codeToIndex)
{
    isLake_ = true;
    lakeGrids_ = grids;
    lakeGeometry_ = geometry;
    codeToIndex_ = codeToIndex;
}

void Reservoir::Fail(int code, const std::string& message) const { ThrowFatal(*log_, code, message); }

void Reservoir::ReadReservoirParams(int number, const std::string& text)
{
    number_ = number;
    const std::string id = "for reservoir " + std::to_string(number) + ": ";
    std::size_t cursor = 0;
    // finds the key in the element's own text and moves past the "=" after it
    auto seek = [&](const std::string& key)
    {
        // The search goes on from the last value read and falls back to the start of the text, so
        // keys given in another order are still found. A hit without a later "=" counts as not
        // found and leaves cursor unchanged.
        std::size_t at = text.find(key, cursor);
        if (at == std::string::npos) at = text.find(key);
        if (at == std::string::npos) return false;
        const std::size_t eq = text.find('=', at + key.size());
        if (eq == std::string::npos) return false;
        cursor = eq + 1;
        return true;
    };
    // a number that is missing or not finite counts as not given
    auto finite = [&](double& v) { return textscan::ScanFinite(text, cursor, v); };

    if (!seek("file")) Fail(35, id + "no \"file =\" found!");
    if (!textscan::ScanWord(text, cursor, outputFile_)) Fail(35, id + "no \"file =\" found!");
    PrependDirectory(outputDirectory_, outputFile_);
    if (!seek("V0")) Fail(35, id + "no \"V0 =\" found!");
    if (!finite(state[0])) Fail(35, id + "no \"V0 =\" found!");
    // the initial volume (m3): a reservoir holds no negative water
    if (!(state[0] >= 0.0))
        ThrowFatal(*log_, 35, id, "V0 = ", state[0], " m3 is not a volume of 0 m3 or more");
    CheckControlValue(log_, "routing_model", id + "V0", state[0],
                      ValueRange{0.0, kLargestReservoirVolume, false, false, "m3"});
    // a lake above its full volume is taken with a WARNING once its table is built
    initialVolume_ = state[0];
    if (!seek("C0")) Fail(35, id + "no \"C0 =\" found!");
    {
        int read = 0;
        double c = 0.0;
        // Scanning stops at the first item that is no finite number, or after nine values. With
        // two tracers and "C0 = 0.1 0.2 0.5" the third value is scanned and dropped; with ten
        // tracers the count check below refuses the text, since read cannot pass 9.
        while (read < 9 && finite(c))
        {
            ++read;
            if (read > T_) continue;  // values beyond the tracers are not used
            // a concentration below 0 puts a negative tracer mass into the lake
            if (!(c >= 0.0))
                ThrowFatal(*log_, 35, id, "C0 = ", c, " of tracer ", read,
                           " is not a concentration of 0 or more");
            state[read] = c;
        }
        if (read < T_)
            Fail(35, id + "\"C0 =\" holds " + std::to_string(read) + " values for " + std::to_string(T_) +
                         " tracers");
    }
    dtMin_ = 60.0;
    // dTmin may be left out, and 60 s then holds. A key with no readable number is set to 0, so
    // that the next check refuses it rather than running on the default.
    if (seek("dTmin"))
    {
        if (!finite(dtMin_)) dtMin_ = 0.0;
        if (!(dtMin_ > 0.0)) Fail(35, "for reservoir " + std::to_string(number) + ": dTmin must be > 0");
    }
    // A record takes T_ + 35 doubles of 8 bytes. Without tracers that is 280 bytes, and 2097152 /
    // 280 gives 7489 records in whole numbers.
    capacity_ = kBufferBytes / (8L * (T_ + 35));
    if (capacity_ == 0) capacity_ = 1;
    count_ = 0;
    buffer_.assign(static_cast<std::size_t>(capacity_) * (T_ + 35), 0.0);
}

double Reservoir::Capacity() const
{
    double largest = initialVolume_;
    if (isLake_)
    {
        // The first table row carries the full volume. It replaces V0 here instead of being
        // compared with it, so a lake filled above its table is still recognised by AboveCapacity.
        if (lake_.Table().Rows() > 0) largest = lake_.Table().volume[0];
    }
    else if (rules_.flowIndex)
    {
        for (int c = 1; c < static_cast<int>(rules_.v.size()); ++c)
            for (int i = 1; i <= rules_.rows && i < static_cast<int>(rules_.v[c].size()); ++i)
                largest = std::max(largest, rules_.v[c][i]);
    }
    else if (rules_.rows >= 1 && static_cast<int>(rules_.x.size()) > rules_.rows)
    {
        largest = std::max(largest, rules_.x[rules_.rows]);
    }
    return largest;
}

void Reservoir::BuildLakeTable()
{
    if (!isLake_) return;
    lake_.Build(*log_, number_, subbasinCode_, subbasinIndex_, codeToIndex_, lakeGrids_, lakeGeometry_);
    if (lake_.Table().Rows() == 0) return;
    // a lake starts from any volume its level holds below the highest land
    const std::string unit = "m3" + LargestStartVolumeText();
    CheckControlValue(log_, "routing_model", "for reservoir " + std::to_string(number_) + ": V0",
                      initialVolume_, ValueRange{0.0, LargestStartVolume(), false, false, unit.c_str()});
    // a lake may start above its full volume, as a run leaves it
    if (AboveCapacity(initialVolume_))
        WarnAboveCapacity("V0 of reservoir " + std::to_string(number_) + " of subbasin " +
                              std::to_string(subbasinCode_) + " in [routing_model]",
                          initialVolume_);
}

double Reservoir::LargestStartVolume() const
{
    if (!isLake_ || lake_.Table().Rows() == 0) return kLargestReservoirVolume;
    const double highest = std::max(lake_.Table().volume[0], lake_.VolumeFromLevel(kHighestLakeLevel));
    return std::min(kLargestReservoirVolume, highest);
}

std::string Reservoir::LargestStartVolumeText() const
{
    if (LargestStartVolume() >= kLargestReservoirVolume) return "";
    return " (the lake at a level of " + ExactText(kHighestLakeLevel) +
           " m, above the highest land, by its table's top segment extended)";
}

bool Reservoir::AboveCapacity(double volume) const
{
    const double capacity = Capacity();
    // The margin grows with the capacity: at 224000 m3 it is 0.000224 m3, far more than the
    // rounding of a sum of cells.
    return volume > capacity + kCapacityRounding * capacity;
}

void Reservoir::WarnAboveCapacity(const std::string& what, double volume) const
{
    // ten digits tell a volume above the capacity by more than its rounding
    // from the capacity, and print the full volume of a table as written
    // (224000, not 223999.99999999977)
    // the level word is taken off the screen copy of a message; this one
    // keeps it there, so that the volume is not read as accepted silently
    LogMessage(*log_, "WARNING: WARNING: ", what, ", ", FormatText("%.10g", volume),
               " m3, lies above what the ", isLake_ ? "lake" : "reservoir", " can hold by its table, ",
               FormatText("%.10g", Capacity()), " m3; the run goes on from it");
}

void Reservoir::WriteReservoirHeader()
{
    std::string header;
    for (int i = 0; i < 34; ++i) header += (i ? "\t" : "") + std::string(kColumns[i]);
    for (int k = 1; k <= T_; ++k) header += "\t" + tracers_[k].name;
    // Mode "w" empties a file left by an earlier run, so the header has to be written before
    // FlushBuffer adds records.
    std::FILE* f = std::fopen(outputFile_.c_str(), "w");
    if (f == nullptr) Fail(37, "error opening " + outputFile_ + " for reservoir " + std::to_string(number_));
    std::fprintf(f, "%s\nreservoir_%d\n%s\n", header.c_str(), number_, header.c_str());
    if (!CloseWrittenFile(f))
        Fail(37, "error writing " + outputFile_ + " for reservoir " + std::to_string(number_) +
                     FileAccessReason(outputFile_, errno));
}

void Reservoir::InitVolumeFromCells()
{
    if (isLake_) lake_.InitVolumeFromCells(state);
}

void Reservoir::DistributeLakeWater(double V)
{
    if (isLake_) lake_.DistributeLakeWater(V, state);
}

void Reservoir::ReadAbstractionRules(std::FILE* controlFile)
{
    rules_ =
        ReadRuleSection(*log_, controlFile, "[abstraction_rule_reservoir_" + std::to_string(number_) + "]");
}

void Reservoir::Prepare(std::FILE* controlFile, const RoutingArrays& arrays, double dt, const StepDate& start)
{
    // the release's sub-steps in a time step, counted in an int
    if (!(ReleaseSubSteps(dt) <= kMostReleaseSubSteps))
        Fail(35, "for reservoir " + std::to_string(number_) + ": dTmin = " + ExactText(dtMin_) + " s makes " +
                     ExactText(ReleaseSubSteps(dt)) + " release sub-steps in the time step of " +
                     ExactText(dt) + " min, more than " + ExactText(kMostReleaseSubSteps) +
                     ": dTmin must be at least " + ExactText(60.0 * dt / kMostReleaseSubSteps) + " s");
    ReadAbstractionRules(controlFile);
    std::vector<Abstraction> none(1);
    outflow = ReservoirRelease(arrays, none, 0.0, dt, start);
    // The reservoir cannot give more than it holds. With 1800 m3, dt = 10 min and a rule rate of 5
    // m3/s, 3000 m3 would be asked, so outflow becomes 1800 / 600 = 3 m3/s.
    if (outflow * 60.0 * dt > state[0]) outflow = state[0] / 60.0 / dt;
}

bool Reservoir::ReleaseWindowOpen(int J, const StepDate& date) const
{
    if (date.month < 1) return false;
    if (rules_.weekDays[J] == -1) return true;  // no weekday list: the hours do not matter either
    return WindowOpen(rules_, J, date);
}

// Takes a working copy of the volume through the sub-steps: add inflow, find the rate, take the
// release, then serve the abstractions in index order. state[0] is left as it was;
// ReservoirBalance books the result and finds the abstracted rates in each abstraction's own
// state[0].
double Reservoir::ReservoirRelease(const RoutingArrays& arrays, std::vector<Abstraction>& abstractions,
                                   double Qin, double dt, const StepDate& date)
{
    const DayColumn dc = FindDayColumn(rules_, date.month, date.day);
    // within int: the set-up (Prepare) holds dTmin to at most kMostReleaseSubSteps
    const double subSteps = ReleaseSubSteps(dt);
    // For dt = 10 min and dtMin_ = 300 s this is 2. A dtMin_ longer than the time step gives 0:
    // the loop is passed over and the method returns 0.
    const int nsub = subSteps <= kMostReleaseSubSteps ? static_cast<int>(subSteps) : 0;
    const bool open = ReleaseWindowOpen(dc.J, date);
    const int R = rules_.rows;
    const std::size_t count = abstractions.size();
    std::vector<double> amount(count, 0.0);
    double Vw = state[0];
    double mean = 0.0;
    for (int i = 1; i <= nsub; ++i)
    {
        const double W = Vw + Qin * dtMin_;
        double r;
        // This test comes before the window test, so water above the table's last row can leave
        // even while the window is shut.
        if (!rules_.flowIndex && W > rules_.x[R])
        {
            if (!isLake_)
                r = Qin;
            else
            {
                r = ColumnValue(rules_, dc, R) + ColumnSlope(rules_, dc, R - 1) * (W - rules_.x[R]);
                // more than half a metre above the overflow level: at least the inflow
                if (lake_.LevelFromVolume(W) > lake_.LevelAtRow(R) + 0.5 && Qin > r) r = Qin;
            }
        }
        else if (!open)
            r = 0.0;
        else if (rules_.flowIndex)
            r = RateLookup(rules_, dc, W);
        else
        {
            bool above = false;
            r = IndexedLookup(rules_, dc, W, above);
        }
        if (rules_.targetCap[dc.J] > 0.0) r = std::min(r, rules_.targetCap[dc.J]);
        Vw = W - r * dtMin_;
        // The rate is cut to what was there: W = 300 m3, r = 2 m3/s and 300 s leave Vw = -300, so
        // r becomes 2 - 1 = 1 m3/s.
        if (Vw < 0.0) r += Vw / dtMin_;  // Vw keeps its negative value into the next sub-step
        mean += std::max(r, 0.0) / nsub;
        for (std::size_t a = 1; a < count; ++a)
        {
            if (abstractions[a].GetMode() != Abstraction::kInternFromReservoir) continue;
            const double rate = abstractions[a].EvaluateRule(arrays, date, Vw);
            double H = rate * dtMin_;
            Vw -= H;
            if (Vw < 0.0) H += Vw;
            amount[a] = amount[a] < 0.0 ? H : amount[a] + H;
        }
    }
    for (std::size_t a = 1; a < count; ++a)
        if (abstractions[a].GetMode() == Abstraction::kInternFromReservoir)
            abstractions[a].state[0] = amount[a] / (60.0 * dt);
    return nsub > 0 ? mean : 0.0;
}

// The order matters: a lake first takes over what its cells exchanged, irrigation and outside
// abstractions are served next, tracers are decayed and mixed, and then the release is found.
// Inflow enters state[0] only after that.
void Reservoir::ReservoirBalance(const RoutingArrays& arrays, const std::vector<double>& inflow,
                                 std::vector<Abstraction>& abstractions, double dt, double irrigation,
                                 double abstracted, const StepDate& date)
{
    const double u = 60.0 * dt;
    const double Q = inflow[0];
    terms_ = ReservoirTerms{};
    auto& vol = terms_.volume;
    vol[ReservoirTerms::kIrrigation] = irrigation;
    vol[ReservoirTerms::kAbstraction] = abstracted;
    vol[ReservoirTerms::kInflow] = Q * u;

    if (isLake_)
    {
        double exchange = 0.0;
        lake_.CellTerms(u, vol[ReservoirTerms::kEvaporation], exchange, vol[ReservoirTerms::kPrecipitation]);
        // Example for the groundwater term below: cells holding 1050 m3 against 1000 before, with
        // 30 m3 of rain and 10 m3 evaporated, give 1050 - 1000 - 30 + 10 = 30 m3 from the ground.
        lake_.CollectLakeWater(work_);
        // the exchange with the ground below the lake (infiltration into the
        // saturated columns, the water they give back, the part of the
        // evapotranspiration drawn from them): what the water on the lake cells
        // changed by besides rain and evaporation, so that the lake's own
        // balance closes
        vol[ReservoirTerms::kGroundwater] =
            work_[0] - state[0] - vol[ReservoirTerms::kPrecipitation] + vol[ReservoirTerms::kEvaporation];
        lake_.DistributeLakeWater(work_[0], work_);
        terms_.area = lake_.WetArea();
        // Kept before state is overwritten, because the error term at the end compares the new
        // volume with this one.
        previous_ = state;
        state = work_;
    }

    // the reservoir gives what it holds; what was asked beyond it is counted
    const double left = state[0] - irrigation - abstracted;
    if (left < 0.0 && date.month > 0)
    {
        // The first short step is recognised by the total still being 0, so its date is taken
        // before the total grows. With 100 m3 stored and 130 m3 asked, left is -30 and the total
        // rises by 30.
        if (shortfall_ == 0.0) shortfallFirst_ = date;
        shortfall_ -= left;
    }
    state[0] = std::max(0.0, left);
    double toAdd = 0.0;
    if (date.year > 0)
    {
        for (int k = 1; k <= T_; ++k)
        {
            const ReservoirTracer& t = tracers_[k];
            // 1.442695041111 is 1 / ln 2, so the exponent is -ln 2 times the elapsed days over the
            // half-life: one day at a half-life of one day halves the concentration. Decay comes
            // before mixing and so leaves the new inflow untouched.
            if (t.radioactive == 1 && t.halfLife > 0.0)
                state[k] *= std::exp(-(dt / 60.0 / 24.0) / (1.442695041111 * t.halfLife));
            const double cin = arrays.qgRouting[k][subbasinIndex_];
            // state[0] must still be the volume without the step's inflow, since the inflow volume
            // is passed beside it.
            state[k] = MixConcentration(state[k], cin, state[0], vol[ReservoirTerms::kInflow]);
        }
        toAdd = vol[ReservoirTerms::kInflow];
    }
    // Q goes in separately because the release adds it sub-step by sub-step; were toAdd already in
    // state[0], the inflow would count twice.
    outflow = ReservoirRelease(arrays, abstractions, Q, dt, date);
    if (date.year > 0)
        for (std::size_t a = 1; a < abstractions.size(); ++a)
            if (abstractions[a].GetMode() == Abstraction::kInternFromReservoir)
            {
                const double taken = u * abstractions[a].state[0];
                state[0] -= taken;
                vol[ReservoirTerms::kAbstraction] += taken;
            }
    state[0] += toAdd;
    if (u * outflow > state[0]) outflow = state[0] / u;
    if (date.year > 0)
    {
        state[0] -= u * outflow;
        if (isLake_) lake_.DistributeLakeWater(state[0], state);
    }
    vol[ReservoirTerms::kRelease] = u * outflow;
    if (isLake_)
    {
        vol[ReservoirTerms::kVolumeChange] =
            vol[ReservoirTerms::kInflow] + vol[ReservoirTerms::kGroundwater] +
            vol[ReservoirTerms::kPrecipitation] - vol[ReservoirTerms::kEvaporation] -
            vol[ReservoirTerms::kIrrigation] - vol[ReservoirTerms::kAbstraction] -
            vol[ReservoirTerms::kRelease];
        // What the real storage change has beyond the sum of the terms. For a reservoir that is no
        // lake, this and the volume change keep the 0 from the reset.
        vol[ReservoirTerms::kError] = state[0] - previous_[0] - vol[ReservoirTerms::kVolumeChange];
    }
    for (int i = 0; i < ReservoirTerms::kCount; ++i)
    {
        // Cubic metres over square metres times 1000 are millimetres: 500 m3 on 250000 m2 are 2
        // mm. Without a lake the area stays 0, and so do the depths.
        terms_.depth[i] = terms_.area > 0.0 ? vol[i] / terms_.area * 1000.0 : 0.0;
        terms_.rate[i] = vol[i] / u;
    }
    terms_.rate[ReservoirTerms::kInflow] = Q;
    terms_.rate[ReservoirTerms::kRelease] = outflow;
}

void Reservoir::BufferRecord(const StepDate& date)
{
    if (count_ < capacity_)
        ++count_;
    else
    {
        FlushBuffer(1);
        count_ = 1;
    }
    double* r = buffer_.data() + static_cast<std::size_t>(count_ - 1) * (T_ + 35);
    r[0] = static_cast<double>(date.year);
    r[1] = static_cast<double>(date.month);
    r[2] = static_cast<double>(date.day);
    r[3] = static_cast<double>(date.hour);
    r[4] = LevelFromVolume(state[0]);
    r[5] = terms_.area;
    r[6] = state[0];
    int p = 7;
    for (int i = 0; i < ReservoirTerms::kCount; ++i)
    {
        r[p++] = terms_.volume[i];
        r[p++] = terms_.depth[i];
        r[p++] = terms_.rate[i];
    }
    for (int k = 1; k <= T_; ++k) r[p++] = state[k];
}

void Reservoir::FlushBuffer(int a)
{
    if (a <= 0 || count_ == 0) return;
    const std::size_t width = static_cast<std::size_t>(T_) + 35;
    // A record has 34 + T_ values, one fewer than its slots, so width - 1 is the number filled by
    // BufferRecord. A last call is needed at the end of a run, or the records since the last full
    // buffer stay in memory.
    AppendElementRecords(*log_, outputFile_, kBufferBytes, buffer_, count_, width, width - 1);
    count_ = 0;
}

}  // namespace routing
