// Runoff per subbasin of the soil model: flow-time zones, their shift at the
// start of a step, the cells' runoff of every sub-step, the linear storages
// and the total runoff Qg at the end of the step, and the initial runoff of
// the set-up.
#include "soil/unsatrunoff.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "kernel/cellloop.h"
#include "kernel/nodata.h"
#include "kernel/zonetable.h"
#include "soil/unsatcfg.h"
#include "soil/unsatglacier.h"
#include "soil/unsatregistry.h"
#include "soil/unsatrunon.h"
#include "soil/unsatstatistics.h"
#include "tables/irrigtab.h"

// ---------------------------------------------------------------------------
// records and arrays

void SubbasinRunoffState::AllocateArrays(int tracerCount, int subbasinCount)
{
    // Negative counts are treated as 0. Index 0 of the tracer dimension is the water itself and 1
    // to `tracers` are the tracers, so the water row is used even without tracers.
    tracers = std::max(tracerCount, 0);
    subbasins = std::max(subbasinCount, 0);
    for (RunoffArray* a : {&QD, &QI, &QDd, &QIi, &QBb, &Qg}) a->Allocate(tracers, subbasins);
    // Subbasins are counted from 1, hence one slot more than there are subbasins; slot 0 stays
    // unused.
    baseflowSum.assign(static_cast<std::size_t>(subbasins) + 1, 0.0);
    baseflowWeight.assign(static_cast<std::size_t>(subbasins) + 1, 0.0);
    maxzeit.assign(static_cast<std::size_t>(subbasins) + 1, 0);
}

void SubbasinRunoffState::AllocateZones()
{
    // Needs the final `maxzeit`, because it sets the number of records. A subbasin with farthest
    // zone 3 gets five records, 0 to 4; one without cells has maxzeit 0 and still gets records 0
    // and 1, so that zone 1, which the runoff computation reads for every subbasin, exists.
    for (auto* zones : {&zonesQD, &zonesQI})
    {
        zones->assign(static_cast<std::size_t>(tracers) + 1, {});
        for (auto& perTracer : *zones)
        {
            perTracer.assign(static_cast<std::size_t>(subbasins) + 1, {});
            for (int i = 1; i <= subbasins; ++i)
                perTracer[static_cast<std::size_t>(i)].assign(
                    static_cast<std::size_t>(maxzeit[static_cast<std::size_t>(i)]) + 2, FlowZoneRecord());
        }
    }
}

int SubbasinRunoffInputs::SubbasinOf(int r, int c) const
{
    // The zone code is rounded, not cut, so a stored 2.9999 is looked up as 3. A missing code is
    // not caught here, which is why the loops ask IsActive first.
    return setup.zoneIndexByCode[static_cast<int>(std::lround(zoneGrid[r][c]))];
}

double SubbasinRunoffInputs::RelativeArea(int r, int c) const
{
    return RelativeCellArea(relCellArea, setup.nodata, r, c);
}

// ---------------------------------------------------------------------------
// the arrays handed to other modules

double** HandedRunoffRows(RunoffArray& array, const char* name, DiagnosticsLog& log)
{
    double** rows = array.Rows();
    // The row table and its water row are tested separately, so the message tells which of them is
    // absent; either case ends the run with error 57.
    if (!rows)
        ThrowFatal(log, 57, name,
                   " not initialized (may be, tracer module not linked? -> programmers error!)");
    if (!rows[0])
        ThrowFatal(log, 57, name,
                   "[0] not initialized (may be, tracer module not linked? -> programmers error!)");
    return rows;
}

double** SubbasinRunoffState::HandedRows(HandedRunoff array, DiagnosticsLog& log)
{
    switch (array)
    {
        case HandedRunoff::Direct:
            return HandedRunoffRows(QD, "QD", log);
        case HandedRunoff::Interflow:
            return HandedRunoffRows(QI, "QI", log);
        case HandedRunoff::Baseflow:
            return HandedRunoffRows(QBb, "QBb", log);
        case HandedRunoff::Total:
            break;
    }
    // `Total` leaves the switch and ends up here, so Qg is also what a value outside the
    // enumeration would get.
    return HandedRunoffRows(Qg, "Qg", log);
}

// ---------------------------------------------------------------------------
// set-up

void SubbasinRunoffState::SetUpFlowTimeZones(const SubbasinRunoffInputs& in, const std::string& flowTimeFile)
{
    const CommonSetup& setup = in.setup;
    LogMessage(in.log, "looking for longest flow travel time");
    const int zones = subbasins;
    // The maxima below only grow, so they have to start from 0 when the set-up is run again.
    std::fill(maxzeit.begin(), maxzeit.end(), 0);
    const double nSub = std::max(in.subSteps, 1);
    double** flowTimes = in.flowTimes;

    if (!flowTimes)
    {
        // Without flow times every subbasin has the single zone 1, and its water arrives in the
        // step in which it forms.
        for (int i = 1; i <= zones; ++i) maxzeit[static_cast<std::size_t>(i)] = 1;
    }
    else
    {
        // Has to come before the search for the maxima: from here on the grid values are read as
        // zone numbers and serve as indices into the zone tables.
        BuildFlowTimeZones(
            in.log, in.moduleName, flowTimeFile, flowTimes, setup.nrows, setup.ncols,
            [&](int r, int c) { return in.cells.IsActive(r, c); }, in.stepMinutes, setup.nodata);
        for (int r = 1; r <= setup.nrows; ++r)
            for (int c = 1; c <= setup.ncols; ++c)
            {
                if (!in.cells.IsActive(r, c)) continue;
                // Holds the subbasin's farthest zone so far; cells in zones 1, 3 and 2 leave 3.
                int& m = maxzeit[static_cast<std::size_t>(in.SubbasinOf(r, c))];
                m = std::max(m, static_cast<int>(flowTimes[r][c]));
            }
    }
    // The record counts are known only now, and the shares and areas below are written straight
    // into these records.
    AllocateZones();

    const std::string logName = "modell_" + std::to_string(in.processNumber) + ".log";
    if (!flowTimes)
    {
        for (int t = 0; t <= tracers; ++t)
            for (int i = 1; i <= zones; ++i)
            {
                // All the area lies in zone 1, so its share is 1 for the water and for each
                // tracer.
                zonesQD[t][i][1].rel = 1.0;
                zonesQI[t][i][1].rel = 1.0;
            }
        if (in.processNumber == 0)
        {
            FilePtr f(std::fopen(logName.c_str(), "a"));
            if (!f)
                LogMessage(in.log, "WARNING: log file ", logName, " could not be opened");
            else
                std::fputs(
                    "flow time distribution will not be calculated since no flow time grid was provided\n",
                    f.get());
        }
    }
    else
    {
        std::string dots;
        for (int r = 1; r <= setup.nrows; ++r)
        {
            for (int c = 1; c <= setup.ncols; ++c)
            {
                if (!in.cells.IsActive(r, c)) continue;
                const int i = in.SubbasinOf(r, c);
                const int z = static_cast<int>(flowTimes[r][c]);
                // the cells' area counted once per sub-step, as the cells add it in every sub-step
                const double a = in.RelativeArea(r, c) * nSub;
                // Only the water tables (index 0) collect areas; the shares for the tracers are
                // set further down by SetZoneShares, which is given the number of tracers.
                for (auto* zonesOf : {&zonesQD, &zonesQI})
                {
                    FlowZoneRecord& rec =
                        (*zonesOf)[0][static_cast<std::size_t>(i)][static_cast<std::size_t>(z)];
                    rec.n += a;
                    rec.relCellSum += a;
                }
            }
            dots += '.';
        }
        LogMessage(in.log, dots);

        // Stays null in every process but 0, and also when the log cannot be opened.
        FilePtr f;
        if (in.processNumber == 0)
        {
            f.reset(std::fopen(logName.c_str(), "a"));
            if (!f)
                LogMessage(in.log, "WARNING: error opening log-file ", logName);
            else
                std::fputs("flow time distribution:\n", f.get());
        }
        // Called in every process, not just the one that writes the log, because its second
        // callback sets the zone shares through SetZoneShares.
        WriteFlowTimeDistribution(
            in.log, f.get(), zones,
            [&](int i)
            {
                const std::size_t u = static_cast<std::size_t>(i);
                return FlowTimeSubbasin{static_cast<int>(setup.zoneTable[i].f(3)), maxzeit[u],
                                        ZoneWeightSum(zonesQD[0][u], maxzeit[u])};
            },
            [&](int i, double weight)
            {
                const std::size_t u = static_cast<std::size_t>(i);
                SetZoneShares(zonesQD, zonesQI, tracers, i, maxzeit[u], weight);
                for (int k = 1; k <= maxzeit[u]; ++k) zonesQD[0][u][static_cast<std::size_t>(k)].n = 0.0;
            },
            [&](int i, int k)
            { return zonesQD[0][static_cast<std::size_t>(i)][static_cast<std::size_t>(k)].rel; },
            {"all cells in " + flowTimeFile + ", subbasin ",
             "in flow-travel-time grid: the first time zone of subbasin "});
    }

    // each zone starts as if the farther zones had delivered nothing before
    for (int i = 1; i <= zones; ++i)
    {
        const std::size_t u = static_cast<std::size_t>(i);
        // Done after the shares are set, and only for the water; the tracer tables are left as
        // they are.
        CumulateTowardOutlet(zonesQD[0][u], maxzeit[u]);
        CumulateTowardOutlet(zonesQI[0][u], maxzeit[u]);
    }
}

void SubbasinRunoffState::SetInitialRunoff(const SubbasinRunoffInputs& in)
{
    const CommonSetup& setup = in.setup;
    const SubbasinParameters& p = in.subbasins;
    double** baseflow = in.baseflow;
    double** distance = in.groundwaterDistance;
    std::vector<double> sum(static_cast<std::size_t>(subbasins) + 1, 0.0);
    std::vector<double> weight(sum.size(), 0.0);
    for (int r = 1; r <= setup.nrows; ++r)
        for (int c = 1; c <= setup.ncols; ++c)
        {
            // Without a baseflow grid both sums stay 0 for every subbasin.
            if (!in.cells.IsActive(r, c) || !baseflow) continue;
            const int i = in.SubbasinOf(r, c);
            const std::size_t u = static_cast<std::size_t>(i);
            // Without a groundwater model the baseflow grid itself is overwritten with a value
            // that depends exponentially on the groundwater distance: at distance 0 it equals the
            // subbasin's `qbReduction`. With a groundwater model the values already in the grid
            // are averaged. The size test looks at `qbReduction` only, so `inverseKelsqlat` must
            // be as long.
            if (!in.groundwaterModel && distance && u < p.qbReduction.size())
                baseflow[r][c] = p.qbReduction[u] * std::exp(distance[r][c] * p.inverseKelsqlat[u]);
            const double a = in.RelativeArea(r, c);
            // Mean weighted by area: baseflow 2 on area 1 and 4 on area 0.5 give 4 / 1.5, about
            // 2.67.
            sum[u] += baseflow[r][c] * a;
            weight[u] += a;
        }
    for (int i = 1; i <= subbasins; ++i)
    {
        const std::size_t u = static_cast<std::size_t>(i);
        const ZoneQuotient q = QuotientOf(sum[u], weight[u]);
        // Only the water row gets a start value; the tracer rows of Qg are not touched.
        Qg.At(0, i) = q.value;
    }
}

// ---------------------------------------------------------------------------
// per step

void SubbasinRunoffState::ShiftZones()
{
    // Belongs at the start of a step, before the first AccumulateCells. Left out, the sums of the
    // new step would be added to those of the last one; called between sub-steps, it would move
    // the water on too early.
    if (!HasZones()) return;
    for (int t = 0; t <= tracers; ++t)
        for (int i = 1; i <= subbasins; ++i)
        {
            const int m = maxzeit[static_cast<std::size_t>(i)];
            ShiftFlowZones(zonesQD[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)], m);
            ShiftFlowZones(zonesQI[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)], m);
        }
    // Baseflow has no flow-time zones, so nothing is carried over and its sums start again from 0.
    std::fill(baseflowSum.begin(), baseflowSum.end(), 0.0);
    std::fill(baseflowWeight.begin(), baseflowWeight.end(), 0.0);
}

void SubbasinRunoffState::AddCell(std::size_t i, std::size_t z, double w, double a, double nSub,
                                  double direct, double interflow, double qb)
{
    FlowZoneRecord& d = zonesQD[0][i][z];
    // The factor `nSub` turns the later quotient into the sum over the step instead of a mean of
    // the sub-steps. With four sub-steps of 0.5 each, w = 1 and a = 1, `sx` becomes 4 x 0.5 x 4 =
    // 8 and `relCellSum` 4, so the quotient is 2, the runoff of the whole step.
    d.sx += direct * w * nSub * a;
    // Counts the unglacierized share without the area; the divisor of the runoff is `relCellSum`.
    d.n += w;
    d.relCellSum += w * a;
    FlowZoneRecord& f = zonesQI[0][i][z];
    f.sx += interflow * w * nSub * a;
    f.n += w;
    f.relCellSum += w * a;
    // Scaled like the two flows above, but summed per subbasin without a zone.
    baseflowSum[i] += nSub * qb * w * a;
    baseflowWeight[i] += w * a;
}

void SubbasinRunoffState::AddGlacierShare(std::size_t i, std::size_t z, double g, double a)
{
    for (auto* zonesOf : {&zonesQD, &zonesQI})
    {
        FlowZoneRecord& rec = (*zonesOf)[0][i][z];
        // Only weights are added, no water, so the mean refers to the whole cell: a cell of area 1
        // with half of it glacier and a direct runoff of 2 on the rest gives 1 / (0.5 + 0.5) = 1.
        rec.n += g;
        rec.relCellSum += g * a;
    }
    baseflowWeight[i] += g * a;
}

void SubbasinRunoffState::AccumulateCells(const SubbasinRunoffInputs& in,
                                          const TracerRunoffOfCell& tracerRunoff)
{
    if (!HasZones()) return;
    const CommonSetup& setup = in.setup;
    const double nSub = std::max(in.subSteps, 1);
    double** directflow = in.directflow;
    double** interflow = in.interflow;
    // With a groundwater model the river exfiltration takes the place of the baseflow.
    double** baseflow = in.groundwaterModel ? in.riverExfiltration : in.baseflow;
    double** irrigation = in.irrigation;
    const irrigation_entry* irrigationTable = in.irrigationTable;
    // Entry 0 of the table carries the number of entries in its `code`; without a table the count
    // is 0 and no irrigation code can match.
    const int irrigationEntries = irrigationTable ? irrigationTable[0].code : 0;
    // With surface routing active the runoff of the cells goes straight to zone 1, so that no
    // delay by flow time is added to that of the routing.
    const bool zonesByFlowTime = in.flowTimes != nullptr && !in.runOn.RoutingActive();
    auto value = [&](double** g, int r, int c)
    {
        // An absent grid and a nodata value both count as 0, so that a value such as -9999 cannot
        // enter the sums.
        if (!g) return 0.0;
        const double v = g[r][c];
        return IsMissing(v, setup.nodata) ? 0.0 : v;
    };
    // on the control thread, row by row: the sums do not depend on the thread count
    for (int r = setup.firstRow; r <= setup.lastRow; ++r)
    {
        const ColumnSpan span = RowColumns(setup.activeColumns, r, setup.ncols);
        for (int c = span.first; c <= span.last; ++c)
        {
            if (!in.cells.IsActive(r, c)) continue;
            const std::size_t i = static_cast<std::size_t>(in.SubbasinOf(r, c));
            const double g = in.glacierFraction ? std::clamp(in.glacierFraction[r][c], 0.0, 1.0) : 0.0;
            const double a = in.RelativeArea(r, c);
            // The lower bound keeps cells with a flow-time value below 1 out of record 0, which
            // the runoff computation does not read.
            const std::size_t zone = static_cast<std::size_t>(
                in.flowTimes ? std::max(1, static_cast<int>(in.flowTimes[r][c])) : 1);
            if (g < 1.0)
            {
                const double w = 1.0 - g;
                const std::size_t z = zonesByFlowTime ? zone : 1;
                // with surface routing: the water the column added to the surface
                const double runOn = in.runOn.Of(r, c);
                // The tracers are given the flows as they stand in the grids, before the run-on
                // and the irrigation are taken off for the water.
                if (tracers > 0)
                    tracerRunoff(r, c, i, z, w, a, value(directflow, r, c), value(interflow, r, c),
                                 value(baseflow, r, c));

                double qb = value(baseflow, r, c);
                if (!in.groundwaterModel && irrigation && in.irrigationCodes)
                {
                    const double code = in.irrigationCodes[r][c];
                    // The code is checked against the table's range before it is used as index,
                    // and only entries with origin 1 reduce the baseflow.
                    if (!IsMissing(code, setup.nodata) && code >= 1 && code <= irrigationEntries &&
                        irrigationTable[static_cast<int>(code)].origin == 1)
                        qb -= value(irrigation, r, c) / (in.stepMinutes * 60000.0 / nSub);
                }
                // The run-on is taken off the direct runoff, as this water was added to the
                // surface by the routing and would otherwise be counted as new runoff.
                AddCell(i, z, w, a, nSub, value(directflow, r, c) - runOn, value(interflow, r, c), qb);
            }
            // A partly glacierized cell goes through both branches: with g = 0.3 it adds weights
            // of 0.7 and 0.3, together one full cell.
            if (g > 0.0) AddGlacierShare(i, zone, g, a);
        }
    }
}

void SubbasinRunoffState::ComputeSubbasinRunoff(const SubbasinRunoffInputs& in,
                                                UnsatZoneStatistics& statistics,
                                                const SoilGlacierZones& glacierZones)
{
    if (!HasZones()) return;
    const ZoneRecord* zoneTable = in.setup.zoneTable;
    auto finite = [&](double sum, double weight, const char* what, int i)
    {
        // A quotient that is not finite is reported with its sum and weight and replaced, so that
        // it does not spread into the storages and the total runoff.
        const ZoneQuotient q = QuotientOf(sum, weight);
        if (!q.finite)
            LogMessage(in.log, "WARNING: ", what, " of subbasin ", static_cast<int>(zoneTable[i].f(3)),
                       " is not a finite number (", sum, " / ", weight, "); it is set to 0");
        return q.value;
    };
    auto record = [&](const char* key, int i, double value) { statistics.SetZoneMean(key, i, value); };
    // one linear storage: arrival of zone 1, then the storage outflow (water and tracers)
    auto storage = [&](FlowZoneTable& zones, RunoffArray& arrival, RunoffArray& outflow, double kMinutes,
                       int i, const char* what)
    {
        const std::size_t u = static_cast<std::size_t>(i);
        // Only zone 1 is read: its water reaches the outlet in this step, while farther zones wait
        // for later calls of ShiftZones.
        const FlowZoneRecord& z0 = zones[0][u][1];
        arrival.At(0, i) = finite(z0.sx, z0.relCellSum, what, i);
        for (int t = 1; t <= tracers; ++t)
        {
            const FlowZoneRecord& zt = zones[static_cast<std::size_t>(t)][u][1];
            // A tracer without weight in zone 1 gets 0 without the warning that the water would
            // cause.
            arrival.At(t, i) = zt.relCellSum > 0.0 ? zt.sx / zt.relCellSum : 0.0;
        }
        const double e = StorageRecession(in.stepMinutes, kMinutes, in.runOn.RoutingActive());
        return LinearStorageStep(arrival, outflow, tracers, i, e);
    };

    const SubbasinParameters& p = in.subbasins;
    for (int i = 1; i <= subbasins; ++i)
    {
        const std::size_t u = static_cast<std::size_t>(i);
        // A subbasin beyond the end of the parameter list gets the constant 0, not a read outside
        // the vector.
        const double kd = u < p.kelsqd.size() ? p.kelsqd[u] : 0.0;
        const double ki = u < p.kelsqi.size() ? p.kelsqi[u] : 0.0;
        record("QD", i, storage(zonesQD, QD, QDd, kd, i, "direct runoff"));
        // Baseflow passes through no storage. A negative mean, possible when irrigation takes more
        // than the baseflow, is cut off: -0.2 becomes 0.
        QBb.At(0, i) = std::max(0.0, finite(baseflowSum[u], baseflowWeight[u], "baseflow", i));
        record("QB", i, QBb.At(0, i));
        record("QI", i, storage(zonesQI, QI, QIi, ki, i, "interflow"));

        double** qg = Qg.Rows();
        if (!qg || !qg[0])
            ThrowFatal(in.log, 57, "Qg[", i,
                       "] not initialized (may be, tracer module not linked? -> programmers error!)");
        const bool glacierized = glacierZones.Glacierized(u);
        // Uses the outflows of the two storages, not the arrivals QD and QI, so both storage calls
        // above must have run for this subbasin.
        const double soil = QDd.At(0, i) + QIi.At(0, i) + QBb.At(0, i);
        // In a glacierized subbasin the soil runoff is added to what Qg already holds, elsewhere
        // it replaces it: with 3 in Qg and 2 from the soil the results are 5 and 2. Qg must
        // therefore be filled for the step beforehand, and a second call in the same step would
        // add the soil part twice.
        qg[0][i] = glacierized ? soil + qg[0][i] : soil;
        record("Qg", i, qg[0][i]);
    }
}
