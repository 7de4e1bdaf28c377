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
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/statistic.h"
#include "soil/unsatzon.h"
#include "tables/irrigtab.h"
#include "tables/soiltab.h"

// ---------------------------------------------------------------------------
// records and arrays

void SubbasinRunoffState::AllocateArrays(int tracerCount, int subbasinCount)
{
    tracers = std::max(tracerCount, 0);
    subbasins = std::max(subbasinCount, 0);
    for (RunoffArray* a : {&QD, &QI, &QDd, &QIi, &QBb, &Qg}) a->Allocate(tracers, subbasins);
    baseflowSum.assign(static_cast<std::size_t>(subbasins) + 1, 0.0);
    baseflowWeight.assign(static_cast<std::size_t>(subbasins) + 1, 0.0);
    maxzeit.assign(static_cast<std::size_t>(subbasins) + 1, 0);
}

void SubbasinRunoffState::AllocateZones()
{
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

// ---------------------------------------------------------------------------
// getters

namespace
{
double** Checked(const unsatzonmodellklasse& m, RunoffArray& array, const char* name)
{
    if (!m.IsActive()) return nullptr;
    double** rows = array.Rows();
    if (!rows)
        ThrowFatal(*m.log, 57, name,
                   " not initialized (may be, tracer module not linked? -> programmers error!)");
    if (!rows[0])
        ThrowFatal(*m.log, 57, name,
                   "[0] not initialized (may be, tracer module not linked? -> programmers error!)");
    return rows;
}
}  // namespace

double** unsatzonmodellklasse::GetQg() { return Checked(*this, runoff.Qg, "Qg"); }
SubbasinRunoffView unsatzonmodellklasse::GetRunoff()
{
    return SubbasinRunoffView(GetQg(), runoff.tracers, runoff.subbasins, Setup().zoneTable);
}
double** unsatzonmodellklasse::GetQD() { return Checked(*this, runoff.QD, "QD"); }
double** unsatzonmodellklasse::GetQI() { return Checked(*this, runoff.QI, "QI"); }
SubbasinRunoffView unsatzonmodellklasse::GetBaseflow()
{
    return SubbasinRunoffView(Checked(*this, runoff.QBb, "QBb"), runoff.tracers, runoff.subbasins,
                              Setup().zoneTable);
}

// ---------------------------------------------------------------------------
// set-up

double unsatzonmodellklasse::RelativeArea(int r, int c) const
{
    if (!relCellArea) return 1.0;
    const double a = relCellArea[r][c];
    return a > Setup().nodata ? a : 1.0;
}

void unsatzonmodellklasse::InitTracers(int* error, int count, const TracerSettings* table,
                                       StatisticsRecord* records, int recordCount)
{
    if (error) *error = 0;
    if (!IsActive()) return;
    try
    {
        // the base makes the tracers' statistics and 2-D grids; the soil's
        // stores are stacks, read back by SoilSolutes::Init on a warm start
        tracerReadFlag = 0;
        teilmodellklasse::InitTracers(error, count, table, records, recordCount);
        if (error && *error != 0) return;
        tracerReadFlag = storageReadFlag == 1 ? 1 : 0;
        runoff.AllocateArrays(tracerCount, Setup().numZones);
        FlowTravelTimeZones();
        solutes_.Init(SoluteView(), settings);
        InitialRunoff();
        solutes_.InitialRunoff(SoluteView(), runoff, [this](int r, int c) { return RelativeArea(r, c); });
        if (storageReadFlag == 1) ReadUnsatzonStorage();
        groundwater_.SetUpWithModel(*this, settings, statistics_, registry_, cells_, grids_, count);
        // a warm start of the groundwater model continues with the top
        // layer's concentrations it read; a cold one starts from the soil's
        if (!groundwater_.TracersRead()) solutes_.SetAquiferStores(SoluteView(), groundwater_);
        // the first step's readers (the wells' water) see the grid as every
        // later step does
        solutes_.TopLayerConcentrations(SoluteView());
    }
    catch (const ModelError& e)
    {
        if (error) *error = e.code;
        throw;
    }
}

void unsatzonmodellklasse::FlowTravelTimeZones()
{
    LogMessage(*log, "looking for longest flow travel time");
    SubbasinRunoffState& s = runoff;
    const int zones = s.subbasins;
    std::fill(s.maxzeit.begin(), s.maxzeit.end(), 0);
    const double nSub = std::max(subSteps, 1);
    auto zoneOf = [&](int r, int c)
    { return Setup().zoneIndexByCode[static_cast<int>(std::lround(zoneGrid[r][c]))]; };

    if (!inputs_.flowTimes)
    {
        for (int i = 1; i <= zones; ++i) s.maxzeit[static_cast<std::size_t>(i)] = 1;
    }
    else
    {
        BuildFlowTimeZones(
            *log, moduleName, Setup().gridStore[StoreIndexOf(label::kFlowTimes)].fileName, inputs_.flowTimes,
            Setup().nrows, Setup().ncols, [&](int r, int c) { return IsActiveCell(r, c); }, timeInterval,
            Setup().nodata);
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = 1; c <= Setup().ncols; ++c)
            {
                if (!IsActiveCell(r, c)) continue;
                int& m = s.maxzeit[static_cast<std::size_t>(zoneOf(r, c))];
                m = std::max(m, static_cast<int>(inputs_.flowTimes[r][c]));
            }
    }
    s.AllocateZones();

    const std::string logName = "modell_" + std::to_string(processNumber) + ".log";
    if (!inputs_.flowTimes)
    {
        for (int t = 0; t <= s.tracers; ++t)
            for (int i = 1; i <= zones; ++i)
            {
                s.zonesQD[t][i][1].rel = 1.0;
                s.zonesQI[t][i][1].rel = 1.0;
            }
        if (processNumber == 0)
        {
            FilePtr f(std::fopen(logName.c_str(), "a"));
            if (!f)
                LogMessage(*log, "WARNING: log file ", logName, " could not be opened");
            else
                std::fputs(
                    "flow time distribution will not be calculated since no flow time grid was provided\n",
                    f.get());
        }
    }
    else
    {
        std::string dots;
        for (int r = 1; r <= Setup().nrows; ++r)
        {
            for (int c = 1; c <= Setup().ncols; ++c)
            {
                if (!IsActiveCell(r, c)) continue;
                const int i = zoneOf(r, c);
                const int z = static_cast<int>(inputs_.flowTimes[r][c]);
                // the cells' area counted once per sub-step, as the cells add it in every sub-step
                const double a = RelativeArea(r, c) * nSub;
                for (auto* zonesOf : {&s.zonesQD, &s.zonesQI})
                {
                    FlowZoneRecord& rec =
                        (*zonesOf)[0][static_cast<std::size_t>(i)][static_cast<std::size_t>(z)];
                    rec.n += a;
                    rec.relCellSum += a;
                }
            }
            dots += '.';
        }
        LogMessage(*log, dots);

        FilePtr f;
        if (processNumber == 0)
        {
            f.reset(std::fopen(logName.c_str(), "a"));
            if (!f)
                LogMessage(*log, "WARNING: error opening log-file ", logName);
            else
                std::fputs("flow time distribution:\n", f.get());
        }
        const std::string& flowFile = Setup().gridStore[StoreIndexOf(label::kFlowTimes)].fileName;
        for (int i = 1; i <= zones; ++i)
        {
            const std::size_t u = static_cast<std::size_t>(i);
            const int code = static_cast<int>(Setup().zoneTable[i].f(3));
            const int m = s.maxzeit[u];
            if (f) std::fprintf(f.get(), "TG\t%4d\t(%3d\tZonen):", code, m);
            const double sum = ZoneWeightSum(s.zonesQD[0][u], m);
            if (m < 1 || sum == 0.0)
                ThrowFatal(*log, 6, "all cells in ", flowFile, ", subbasin ", code, " are NODATA!");
            SetZoneShares(s.zonesQD, s.zonesQI, s.tracers, i, m, sum);
            for (int k = 1; k <= m; ++k)
                if (f) std::fprintf(f.get(), "\t%5.3f", s.zonesQD[0][u][static_cast<std::size_t>(k)].rel);
            if (!(s.zonesQD[0][u][1].rel > 0.0))
                ThrowFatal(*log, 61, "in flow-travel-time grid: the first time zone of subbasin ", i,
                           " has no cells!");
            for (int k = 1; k <= m; ++k) s.zonesQD[0][u][static_cast<std::size_t>(k)].n = 0.0;
            if (f) std::fputs("\n", f.get());
        }
    }

    // each zone starts as if the farther zones had delivered nothing before
    for (int i = 1; i <= zones; ++i)
    {
        const std::size_t u = static_cast<std::size_t>(i);
        CumulateTowardOutlet(s.zonesQD[0][u], s.maxzeit[u]);
        CumulateTowardOutlet(s.zonesQI[0][u], s.maxzeit[u]);
    }
}

void unsatzonmodellklasse::InitialRunoff()
{
    SubbasinRunoffState& s = runoff;
    double** baseflow = grids_.baseflow.data;
    double** distance = grids_.groundwaterDistance.data;
    std::vector<double> sum(static_cast<std::size_t>(s.subbasins) + 1, 0.0);
    std::vector<double> weight(sum.size(), 0.0);
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            if (!IsActiveCell(r, c) || !baseflow) continue;
            const int i = Setup().zoneIndexByCode[static_cast<int>(std::lround(zoneGrid[r][c]))];
            const std::size_t u = static_cast<std::size_t>(i);
            if (!groundwater_.ModelOn() && distance && u < subbasins.qbReduction.size())
                baseflow[r][c] =
                    subbasins.qbReduction[u] * std::exp(distance[r][c] * subbasins.inverseKelsqlat[u]);
            const double a = RelativeArea(r, c);
            sum[u] += baseflow[r][c] * a;
            weight[u] += a;
        }
    for (int i = 1; i <= s.subbasins; ++i)
    {
        const std::size_t u = static_cast<std::size_t>(i);
        const ZoneQuotient q = QuotientOf(sum[u], weight[u]);
        s.Qg.At(0, i) = q.value;
    }
}

// ---------------------------------------------------------------------------
// per step

void SubbasinRunoffState::ShiftZones()
{
    if (!HasZones()) return;
    for (int t = 0; t <= tracers; ++t)
        for (int i = 1; i <= subbasins; ++i)
        {
            const int m = maxzeit[static_cast<std::size_t>(i)];
            ShiftFlowZones(zonesQD[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)], m);
            ShiftFlowZones(zonesQI[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)], m);
        }
    std::fill(baseflowSum.begin(), baseflowSum.end(), 0.0);
    std::fill(baseflowWeight.begin(), baseflowWeight.end(), 0.0);
}

void SubbasinRunoffState::AddCell(std::size_t i, std::size_t z, double w, double a, double nSub,
                                  double direct, double interflow, double qb)
{
    FlowZoneRecord& d = zonesQD[0][i][z];
    d.sx += direct * w * nSub * a;
    d.n += w;
    d.relCellSum += w * a;
    FlowZoneRecord& f = zonesQI[0][i][z];
    f.sx += interflow * w * nSub * a;
    f.n += w;
    f.relCellSum += w * a;
    baseflowSum[i] += nSub * qb * w * a;
    baseflowWeight[i] += w * a;
}

void SubbasinRunoffState::AddGlacierShare(std::size_t i, std::size_t z, double g, double a)
{
    for (auto* zonesOf : {&zonesQD, &zonesQI})
    {
        FlowZoneRecord& rec = (*zonesOf)[0][i][z];
        rec.n += g;
        rec.relCellSum += g * a;
    }
    baseflowWeight[i] += g * a;
}

void unsatzonmodellklasse::AccumulateRunoff()
{
    SubbasinRunoffState& s = runoff;
    if (!s.HasZones()) return;
    const double nSub = std::max(subSteps, 1);
    double** directflow = grids_.directflow.data;
    double** interflow = grids_.interflow.data;
    double** baseflow = groundwater_.ModelOn() ? grids_.riverExfiltration.data : grids_.baseflow.data;
    double** irrigation = grids_.irrigation.data;
    const int irrigationEntries = irrigationTable ? irrigationTable[0].code : 0;
    const bool zonesByFlowTime = inputs_.flowTimes != nullptr && !runOn_.RoutingActive();
    auto value = [&](double** g, int r, int c)
    {
        if (!g) return 0.0;
        const double v = g[r][c];
        return v == Setup().nodata ? 0.0 : v;
    };
    // on the control thread, row by row: the sums do not depend on the thread count
    for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
    {
        const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
        for (int c = span.first; c <= span.last; ++c)
        {
            if (!IsActiveCell(r, c)) continue;
            const std::size_t i = static_cast<std::size_t>(
                Setup().zoneIndexByCode[static_cast<int>(std::lround(zoneGrid[r][c]))]);
            const double g =
                inputs_.glacierFraction ? std::clamp(inputs_.glacierFraction[r][c], 0.0, 1.0) : 0.0;
            const double a = RelativeArea(r, c);
            const std::size_t zone = static_cast<std::size_t>(
                inputs_.flowTimes ? std::max(1, static_cast<int>(inputs_.flowTimes[r][c])) : 1);
            if (g < 1.0)
            {
                const double w = 1.0 - g;
                const std::size_t z = zonesByFlowTime ? zone : 1;
                // with surface routing: the water the column added to the surface
                const double runOn = runOn_.Of(r, c);
                if (tracerCount > 0)
                    solutes_.AddRunoff(s, cells_, r, c, i, z, w, a, value(directflow, r, c),
                                       value(interflow, r, c), value(baseflow, r, c));

                double qb = value(baseflow, r, c);
                if (!groundwater_.ModelOn() && irrigation && inputs_.irrigationCodes)
                {
                    const double code = inputs_.irrigationCodes[r][c];
                    if (code != Setup().nodata && code >= 1 && code <= irrigationEntries &&
                        irrigationTable[static_cast<int>(code)].origin == 1)
                        qb -= value(irrigation, r, c) / (timeInterval * 60000.0 / nSub);
                }
                s.AddCell(i, z, w, a, nSub, value(directflow, r, c) - runOn, value(interflow, r, c), qb);
            }
            if (g > 0.0) s.AddGlacierShare(i, zone, g, a);
        }
    }
}

void unsatzonmodellklasse::ComputeSubbasinRunoff()
{
    SubbasinRunoffState& s = runoff;
    if (!s.HasZones()) return;
    glacierZones_.MarkNew(*this, inputs_.glacierFraction);
    auto finite = [&](double sum, double weight, const char* what, int i)
    {
        const ZoneQuotient q = QuotientOf(sum, weight);
        if (!q.finite)
            LogMessage(*log, "WARNING: ", what, " of subbasin ", static_cast<int>(Setup().zoneTable[i].f(3)),
                       " is not a finite number (", sum, " / ", weight, "); it is set to 0");
        return q.value;
    };
    auto record = [&](const char* key, int i, double value) { statistics_.SetZoneMean(key, i, value); };
    // one linear storage: arrival of zone 1, then the storage outflow (water and tracers)
    auto storage = [&](FlowZoneTable& zones, RunoffArray& arrival, RunoffArray& outflow, double kMinutes,
                       int i, const char* what)
    {
        const std::size_t u = static_cast<std::size_t>(i);
        const FlowZoneRecord& z0 = zones[0][u][1];
        arrival.At(0, i) = finite(z0.sx, z0.relCellSum, what, i);
        for (int t = 1; t <= s.tracers; ++t)
        {
            const FlowZoneRecord& zt = zones[static_cast<std::size_t>(t)][u][1];
            arrival.At(t, i) = zt.relCellSum > 0.0 ? zt.sx / zt.relCellSum : 0.0;
        }
        const double e = StorageRecession(timeInterval, kMinutes, runOn_.RoutingActive());
        return LinearStorageStep(arrival, outflow, s.tracers, i, e);
    };

    for (int i = 1; i <= s.subbasins; ++i)
    {
        const std::size_t u = static_cast<std::size_t>(i);
        const double kd = u < subbasins.kelsqd.size() ? subbasins.kelsqd[u] : 0.0;
        const double ki = u < subbasins.kelsqi.size() ? subbasins.kelsqi[u] : 0.0;
        record("QD", i, storage(s.zonesQD, s.QD, s.QDd, kd, i, "direct runoff"));
        s.QBb.At(0, i) = std::max(0.0, finite(s.baseflowSum[u], s.baseflowWeight[u], "baseflow", i));
        record("QB", i, s.QBb.At(0, i));
        record("QI", i, storage(s.zonesQI, s.QI, s.QIi, ki, i, "interflow"));

        double** qg = s.Qg.Rows();
        if (!qg || !qg[0])
            ThrowFatal(*log, 57, "Qg[", i,
                       "] not initialized (may be, tracer module not linked? -> programmers error!)");
        const bool glacierized = glacierZones_.Glacierized(u);
        const double soil = s.QDd.At(0, i) + s.QIi.At(0, i) + s.QBb.At(0, i);
        qg[0][i] = glacierized ? soil + qg[0][i] : soil;
        record("Qg", i, qg[0][i]);
    }
}

// ---------------------------------------------------------------------------
// end of the run

void unsatzonmodellklasse::WriteEndReport()
{
    const int nl = soilLayers;
    double*** theta = grids_.theta.levels;
    if (!theta) return;
    const std::string logName = "modell_" + std::to_string(processNumber) + ".log";
    FilePtr f(std::fopen(logName.c_str(), "a+"));
    const int row = settings.controlRow;
    const int column = settings.controlColumn;
    if (settings.HasControlPoint() && (!mpiRegionsData || mpiRegionsData[row][column] == processNumber))
    {
        double sum = 0.0;
        if (zoneGrid[row][column] != Setup().nodata)
        {
            const soil_entry& soil = SoilOf(row, column);
            for (int l = 1; l <= nl; ++l)
                sum += theta[row][column][l] * soil.thickness[static_cast<std::size_t>(l)] * 1000.0;
        }
        if (f)
            std::fprintf(f.get(),
                         "(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: %lf mm\n",
                         processNumber, row, column, sum);
    }
    double s1 = 0.0, s2 = 0.0, w1 = 0.0, w2 = 0.0;
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            if (!IsActiveCell(r, c) || !(zoneGrid[r][c] > 0)) continue;
            const soil_entry& soil = SoilOf(r, c);
            const double g =
                inputs_.glacierFraction ? std::clamp(inputs_.glacierFraction[r][c], 0.0, 1.0) : 0.0;
            const double a = RelativeArea(r, c);
            for (int l = 1; l <= nl; ++l)
            {
                const double d = soil.thickness[static_cast<std::size_t>(l)];
                s1 += theta[r][c][l] * d * (1.0 - g);
                s2 += d * soil.theta_sat[static_cast<std::size_t>(l)] * g;
            }
            w1 += a * (1.0 - g) + g;
            w2 += a * g + (1.0 - g);
        }
    if (processNumber != 0 || !f) return;
    // no qualifying cell: the means are 0 rather than 0/0
    const double m1 = w1 > 0.0 ? s1 / w1 : 0.0;
    const double m2 = w2 > 0.0 ? s2 / w2 : 0.0;
    std::fprintf(f.get(), "mean soil water content for all cells at model-end: %lf m^3/m^2\n", m1 + m2);
    std::fprintf(f.get(),
                 "mean soil water content for unglacierized or only partly unglacierized cells at model-end: "
                 "%lf m^3/m^2\n",
                 m1);
    std::fprintf(f.get(),
                 "mean soil water content for partly or completely glacierized cells at model-end: %lf "
                 "m^3/m^2\n",
                 m2);
}

// ---------------------------------------------------------------------------
// statistics of glacier resizing and thaw depth

unsatzonmodellklasse::GlacierThawTables unsatzonmodellklasse::GlacierAndThawTables()
{
    GlacierThawTables t;
    double** sb2 = grids_.soilWaterRootZone.data;
    double** thawDepth = grids_.thawDepth.data;
    ZoneStatisticsTable* immo = inputs_.glacierFractionOld ? statistics_.Table("SB_2_immo") : nullptr;
    ZoneStatisticsTable* thaw = heat.IsOn() ? statistics_.Table("THAWDEPTH") : nullptr;
    if (immo && sb2) t.immobilised = immo;
    if (thaw && thawDepth) t.thaw = thaw;
    return t;
}

void unsatzonmodellklasse::AddGlacierAndThawOfCell(const GlacierThawTables& t, int r, int c, int k, double g)
{
    if (t.immobilised)
    {
        // soil water immobilised (positive) or set free by the glacier's change of area
        const double now = inputs_.glacierFraction[r][c], old = inputs_.glacierFractionOld[r][c];
        const double v =
            now != old && now >= 0.0 && old >= 0.0 ? (old - now) * grids_.soilWaterRootZone.data[r][c] : 0.0;
        if (g < 1.0) t.immobilised->Add(r, c, k, v, 1.0 - g);
        if (g > 0.0) t.immobilised->Add(r, c, k, v, g);
    }
    if (t.thaw) t.thaw->Add(r, c, k, grids_.thawDepth.data[r][c], 1.0);
}
