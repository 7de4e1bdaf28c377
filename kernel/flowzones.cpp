// Flow-time zones and linear storages of the subbasin runoff (pure).
#include "kernel/flowzones.h"

#include <algorithm>
#include <cmath>

#include "kernel/errors.h"
#include "kernel/nodata.h"

int FlowZoneOfValue(double zone, double nodata)
{
    // The comparison is negated so that nan, for which every ordering test is false, also lands in
    // zone 1.
    if (IsMissing(zone, nodata) || !(zone >= 1.0)) return 1;  // 0 or less, or not a number
    // The cap comes before the cast, since converting a double beyond the range of int is
    // undefined. A zone of 2.9 becomes 2.
    return zone > 1e6 ? 1000000 : static_cast<int>(zone);
}

int FlowTimeZoneOf(double seconds, double stepMinutes, double nodata)
{
    if (IsMissing(seconds, nodata) || !(stepMinutes > 0.0)) return 1;
    // Rounding up puts a partly used step into the later zone: with a step of 60 minutes, 3600 s
    // gives zone 1 and 3601 s zone 2.
    return FlowZoneOfValue(std::ceil(seconds / 60.0 / stepMinutes), nodata);
}

int BuildFlowTimeZones(DiagnosticsLog& log, const std::string& module, const std::string& file, double** grid,
                       int rows, int columns, const std::function<bool(int, int)>& isCell, double stepMinutes,
                       double nodata)
{
    int zoneOne = 0;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
        {
            if (!isCell(r, c)) continue;
            double& v = grid[r][c];
            // Counted before the next line overwrites the cell. A ready zone value of 0.5 also
            // ends in zone 1 but is not counted, as it is above 0.
            if (IsMissing(v, nodata) || !(v > 0.0)) ++zoneOne;
            v = stepMinutes > 0.0 ? FlowTimeZoneOf(v, stepMinutes, nodata) : FlowZoneOfValue(v, nodata);
        }
    if (zoneOne > 0)
        LogMessage(
            log, "WARNING: ", module, ": ", zoneOne, " cells of flow time grid ", file,
            " have no travel time above 0: their runoff reaches the subbasin outlet in flow-time zone 1");
    return zoneOne;
}

void RunoffArray::Allocate(int tracers, int subbasins)
{
    // One extra row and column make room for index 0, the water row, and for subbasins numbered
    // from 1.
    const std::size_t rows = static_cast<std::size_t>(std::max(tracers, 0)) + 1;
    const std::size_t cols = static_cast<std::size_t>(std::max(subbasins, 0)) + 1;
    data_.assign(rows, std::vector<double>(cols, 0.0));
    rows_.resize(rows);
    // The pointers refer to the buffers of data_, so they are taken after it has its final size,
    // and those handed out earlier must be fetched again after another Allocate.
    for (std::size_t t = 0; t < rows; ++t) rows_[t] = data_[t].data();
}

void ShiftFlowZones(std::vector<FlowZoneRecord>& zones, int maxzeit)
{
    // Record maxzeit must exist, which takes maxzeit + 1 records because record 0 is not used as a
    // zone.
    if (maxzeit < 1 || static_cast<int>(zones.size()) <= maxzeit) return;
    // Going upward reads each record before it is overwritten. The former content of zone 1 is
    // lost, so it must have been used by then.
    for (int k = 2; k <= maxzeit; ++k)
    {
        FlowZoneRecord& to = zones[static_cast<std::size_t>(k - 1)];
        const FlowZoneRecord& from = zones[static_cast<std::size_t>(k)];
        to.n = from.n;
        to.sx = from.sx;
        to.relCellSum = from.relCellSum;
    }
    FlowZoneRecord& last = zones[static_cast<std::size_t>(maxzeit)];
    last.n = last.sx = last.relCellSum = 0.0;
}

double ZoneWeightSum(const std::vector<FlowZoneRecord>& zones, int maxzeit)
{
    double sum = 0.0;
    for (int k = 1; k <= maxzeit && k < static_cast<int>(zones.size()); ++k)
        sum += zones[static_cast<std::size_t>(k)].n;
    return sum;
}

void SetZoneShares(FlowZoneTable& direct, FlowZoneTable& inter, int tracers, int s, int maxzeit,
                   double weightSum)
{
    const std::size_t u = static_cast<std::size_t>(s);
    for (int k = 1; k <= maxzeit; ++k)
    {
        const std::size_t uk = static_cast<std::size_t>(k);
        // The weight must not be 0. The shares need the n of the single zones, so they have to be
        // set before CumulateTowardOutlet turns n into sums.
        const double rel = direct[0][u][uk].n / weightSum;
        for (int t = 0; t <= tracers; ++t)
            for (FlowZoneTable* table : {&direct, &inter})
            {
                FlowZoneRecord& rec = (*table)[static_cast<std::size_t>(t)][u][uk];
                rec.rel = rel;
                rec.zonenwert = k;
            }
    }
}

void CumulateTowardOutlet(std::vector<FlowZoneRecord>& zones, int maxzeit)
{
    // Going downward, zone k + 1 already holds its own sum: n of 2, 3, 5 becomes 10, 8, 5. A
    // second call would add up the sums again.
    for (int k = std::min(maxzeit, static_cast<int>(zones.size()) - 1) - 1; k >= 1; --k)
    {
        zones[static_cast<std::size_t>(k)].n += zones[static_cast<std::size_t>(k + 1)].n;
        zones[static_cast<std::size_t>(k)].relCellSum += zones[static_cast<std::size_t>(k + 1)].relCellSum;
    }
}

double StorageRecession(double stepMinutes, double kMinutes, bool surfaceRouting)
{
    // With a factor of 0, LinearStorageOutflow returns the inflow unchanged and keeps nothing of
    // the previous step.
    if (surfaceRouting || !(kMinutes > 0.0)) return 0.0;
    return std::exp(-stepMinutes / kMinutes);
}

double LinearStorageStep(const RunoffArray& arrival, RunoffArray& outflow, int tracers, int s, double e)
{
    const double in = arrival.At(0, s);
    const double previous = outflow.At(0, s);
    const double next = LinearStorageOutflow(in, previous, e);
    // Row t still holds the previous step's concentration when it is read. Inflow 10 at
    // concentration 2, previous outflow 5 at 4 and e = 0.5 give next = 7.5 and (10 + 10) / 7.5 =
    // 2.67.
    for (int t = 1; t <= tracers; ++t)
        outflow.At(t, s) =
            next > 0.0 ? (in * arrival.At(t, s) * (1.0 - e) + previous * outflow.At(t, s) * e) / next : 0.0;
    outflow.At(0, s) = next;
    return next;
}

ZoneQuotient QuotientOf(double sum, double weight)
{
    ZoneQuotient q;
    const double v = sum / weight;
    // A weight of 0 is caught here, after the division, as it yields an infinity or nan.
    if (std::isfinite(v))
        q.value = v;
    else
        q.finite = false;
    return q;
}

void WriteFlowTimeDistribution(DiagnosticsLog& log, std::FILE* file, int subbasins,
                               const std::function<FlowTimeSubbasin(int)>& subbasin,
                               const std::function<void(int, double)>& setShares,
                               const std::function<double(int, int)>& share,
                               const FlowTimeDistributionTexts& texts)
{
    for (int s = 1; s <= subbasins; ++s)
    {
        const FlowTimeSubbasin b = subbasin(s);
        if (file) std::fprintf(file, "TG\t%4d\t(%3d\tZonen):", b.code, b.zones);
        if (b.zones < 1 || b.weight == 0.0)
        {
            // The line is ended before the stop so that the log file does not break off in the
            // middle of it.
            if (file) std::fputs("\n", file);
            ThrowFatal(log, 6, texts.noData, b.code, " are NODATA!");
        }
        // Must come before share is called, which reads what is set here.
        setShares(s, b.weight);
        if (file)
            for (int k = 1; k <= b.zones; ++k) std::fprintf(file, "\t%5.3f", share(s, k));
        if (file) std::fputs("\n", file);
        // Tested on the unrounded share, after the line is written: 0.0004 prints as 0.000 and
        // still passes, while nan stops the run.
        if (!(share(s, 1) > 0.0)) ThrowFatal(log, 61, texts.firstZoneEmpty, s, " has no cells!");
    }
}
