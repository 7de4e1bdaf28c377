// Solutes of the soil model: the tracers' stores (levels 0..NL per cell)
// and grids, their initial values, the tracer records the soil columns work
// on, the tracer of the runoff per subbasin, the concentration grids and the
// tracer files of the control point.
//
// A tracer that does not evaporate is kept as an amount (concentration x mm
// of water) per level, an evaporating one as the concentration of the level
// (soil/solute.h). The runoff grids "_CONC_QD_<t>_" and "_CONC_QI_<t>_" hold
// for each cell the tracer of the driver sub-step's direct runoff and
// interflow: the amount summed over the soil sub-steps, or for an evaporating
// tracer the flow-weighted concentration.
#include "soil/unsatsolute.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/riverlinks.h"
#include "kernel/statistic.h"
#include "soil/gwexchange.h"
#include "soil/unsatstate.h"
#include "soil/unsatzon.h"
#include "tables/soiltab.h"

namespace
{
// Layer thickness of a soil type, 0 below its last layer.
double ThicknessOf(const soil_entry& soil, int k)
{
    const std::size_t u = static_cast<std::size_t>(k);
    return k <= soil.layer_count && u < soil.thickness.size() ? soil.thickness[u] : 0.0;
}
}  // namespace

void unsatzonmodellklasse::InitSoilTracers()
{
    solutes_.Create(tracerCount);
    if (tracerCount < 1) return;
    const int nl = soilLayers;
    double*** theta = grids_.theta.levels;
    double** level = grids_.groundwaterLevel.data;
    const int row = settings.controlRow, column = settings.controlColumn;
    const bool pointHere =
        settings.HasControlPoint() && (!mpiRegionsData || mpiRegionsData[row][column] == processNumber);
    const double driverStep = timeInterval * 60.0 / std::max(subSteps, 1);

    for (int t = 1; t <= tracerCount; ++t)
    {
        TracerSettings& ts = tracerTable[static_cast<std::size_t>(t)];
        TracerStore& store = *tracers[static_cast<std::size_t>(t)];
        SoilTracer& x = solutes_[static_cast<std::size_t>(t)];
        x.kind.evaporating = ts.evaporating == 1;
        x.kind.maxConc = ts.maxConcentration;
        x.halfLifeDays = ts.radioactive == 1 ? ts.halfLife : 0.0;
        // the columns decay by their own sub-step; the table keeps that of a driver sub-step
        ts.decayFactor = SoluteDecayFactor(x.halfLifeDays, driverStep);

        x.input =
            Setup()
                .gridStore[RequireOneOf4Grids(label::TracerFluxLabelOf(t, label::kTracerFromInterception),
                                              label::TracerFluxLabelOf(t, label::kTracerFromSnow),
                                              label::TracerFluxLabelOf(t, label::kTracerFromIrrigation),
                                              label::TracerFluxLabelOf(t, label::kTracerFromInput))]
                .data;

        if (pointHere)
        {
            const std::string name =
                Setup().outputDirectory + ts.path + ts.name.substr(0, 3) + "point." + ts.statisticsExtension;
            FilePtr f(std::fopen(name.c_str(), "wt"));
            if (!f) ThrowFatal(*log, 65, "error opening tracer concentration file ", name);
            std::fprintf(
                f.get(), "YY\tMM\tDD\tHH\t%s[%d][%d]",
                ("tracer concentration for tracer " + std::to_string(t) + " (" + ts.name + ") ").c_str(), row,
                column);
            for (int k = 1; k <= nl; ++k) std::fprintf(f.get(), "[%d]\t", k);
            std::fputs("\n", f.get());
            x.point.Reserve(name, nl, PointBufferRecords(nl + 1));
        }

        // the store: read back on a warm start, else from the initial concentrations
        double*** stack = nullptr;
        if (tracerReadFlag == 1)
        {
            long levels = 0;
            stack = registry_.ReadStack(store.storageFileName, levels);
            if (levels != nl)
                ThrowFatal(*log, 13, "wrong number of levels in stack ", store.storageFileName,
                           " (there are ", levels, " levels, it must be ", nl);
            // the stores of the computed cells: finite amounts the model can hold
            CheckStateGrid(*log, store.storageFileName, ts.name, nullptr, stack, 1, nl, Setup().nrows,
                           Setup().ncols,
                           [&](int r, int c, StateRange& cell)
                           {
                               cell = kStorageRange;
                               return IsActiveCell(r, c);
                           });
        }
        else
        {
            stack = registry_.NewStack(nl);
            for (int r = 1; r <= Setup().nrows; ++r)
                for (int c = 1; c <= Setup().ncols; ++c)
                {
                    double* m = stack[r][c];
                    if (!IsActiveCell(r, c))
                    {
                        for (int k = 1; k <= nl; ++k) m[k] = Setup().nodata;
                        continue;
                    }
                    const soil_entry& soil = SoilOf(r, c);
                    // no water table in the column (level 0): soil water throughout
                    int g = level ? static_cast<int>(level[r][c]) : nl;
                    if (g <= 0) g = nl + 1;
                    for (int k = 1; k <= nl; ++k)
                        m[k] = SoluteLayerStore(x.kind, k < g ? ts.soilInitial : ts.groundwaterInitial,
                                                theta[r][c][k], ThicknessOf(soil, k));
                }
        }
        x.store = stack;
        x.concentration = store.storage;
        const std::string storeLabel = label::TracerStorageLabelOf(t, moduleName.c_str());
        RegisterGrid(store.storageIndex, store.storageFileName, store.storage, stack, nl, storeLabel,
                     ts.gridCode, 1, Setup().nrows);
        registry_.Note(storeLabel, store.storageIndex);

        const int silting = FindGrid(label::TracerFluxLabelOf(t, label::kTracerFromSiltingUp));
        x.silting = silting > 0 ? Setup().gridStore[silting].data : nullptr;
        for (double*** grid : {&x.directRunoff, &x.interflow})
        {
            *grid = registry_.NewGrid();
            registry_.Register(
                std::string(), *grid, nullptr, 1,
                label::TracerRunoffLabelOf(grid == &x.directRunoff ? label::kTracerDirectRunoffPrefix
                                                                   : label::kTracerInterflowPrefix,
                                           t),
                0);
            for (int r = 1; r <= Setup().nrows; ++r)
                for (int c = 1; c <= Setup().ncols; ++c)
                    (*grid)[r][c] = IsActiveCell(r, c) ? 0.0 : Setup().nodata;
        }
        x.baseflow.assign(static_cast<std::size_t>(std::max(Setup().numZones, 0)) + 1, SoluteBaseflowSum());

        // the concentration of the groundwater layer
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = 1; c <= Setup().ncols; ++c)
            {
                if (!IsActiveCell(r, c))
                {
                    x.concentration[r][c] = Setup().nodata;
                    continue;
                }
                const int g = std::clamp(level ? static_cast<int>(level[r][c]) : nl, 1, nl);
                double conc = x.store[r][c][g];
                if (!x.kind.evaporating)
                {
                    const double water = theta[r][c][g] * 1000.0 * ThicknessOf(SoilOf(r, c), g);
                    conc = water > 0.0 ? conc / water : 0.0;
                    if (x.kind.maxConc > 0.0) conc = std::min(conc, x.kind.maxConc);
                }
                x.concentration[r][c] = conc;
            }
    }
}

void unsatzonmodellklasse::InitialTracerRunoff()
{
    SubbasinRunoffState& s = runoff;
    double** baseflow = grids_.baseflow.data;
    if (tracerCount < 1 || !baseflow) return;
    for (int t = 1; t <= tracerCount; ++t)
    {
        const SoilTracer& x = solutes_[static_cast<std::size_t>(t)];
        std::vector<double> sum(static_cast<std::size_t>(s.subbasins) + 1, 0.0);
        std::vector<double> weight(sum.size(), 0.0);
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = 1; c <= Setup().ncols; ++c)
            {
                if (!IsActiveCell(r, c)) continue;
                const std::size_t i = static_cast<std::size_t>(
                    Setup().zoneIndexByCode[static_cast<int>(std::lround(zoneGrid[r][c]))]);
                const double a = RelativeArea(r, c);
                sum[i] += baseflow[r][c] * x.concentration[r][c] * a;
                weight[i] += baseflow[r][c] * a;
            }
        for (int i = 1; i <= s.subbasins; ++i)
        {
            const std::size_t u = static_cast<std::size_t>(i);
            s.Qg.At(t, i) = weight[u] > 0.0 ? sum[u] / weight[u] : 0.0;
        }
    }
}

void unsatzonmodellklasse::SetAquiferTracers()
{
    if (!groundwater_.ModelOn()) return;
    for (int t = 1; t <= tracerCount; ++t)
    {
        const std::size_t u = static_cast<std::size_t>(t);
        double** aquifer = groundwater_.TracerStore(u);
        if (!aquifer) continue;
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = 1; c <= Setup().ncols; ++c)
                if (IsActiveCell(r, c)) aquifer[r][c] = solutes_[u].concentration[r][c];
    }
}

// ---------------------------------------------------------------------------
// per step

void unsatzonmodellklasse::PrepareSoluteScratch()
{
    if (tracerCount < 1) return;
    solutes_.PrepareLoop(Setup().nrows, grids_.theta.levels, grids_.groundwaterLevel.data,
                         groundwater_.ModelOn() ? grids_.geodeticHeads.levels : nullptr);
}

void SoilSolutes::PrepareLoop(int rows, double*** theta, double** level, double*** geodetic)
{
    const std::size_t count = tracers_.empty() ? 0 : tracers_.size() - 1;
    scratch_.Reserve(
        [count]
        {
            Scratch scratch;
            scratch.tracers.resize(count);
            return scratch;
        });
    rows_ = rows;
    rowBalance_.assign(count * (static_cast<std::size_t>(rows) + 1), SoluteBalance());
    theta_ = theta;
    level_ = level;
    geodetic_ = geodetic;
}

SoluteCellStep& SoilSolutes::CellStep(std::size_t thread, int count)
{
    Scratch& scratch = scratch_[thread];
    SoluteCellStep& s = scratch.step;
    s.count = count;
    s.tracers = scratch.tracers.data();
    return s;
}

SoluteCellStep* unsatzonmodellklasse::SoluteCellOf(int r, int c, std::size_t thread,
                                                   const GroundwaterCell* gw)
{
    if (tracerCount < 1) return nullptr;
    SoluteCellStep& s = solutes_.CellStep(thread, tracerCount);
    s.groundwaterModel = groundwater_.ModelOn() && gw != nullptr;
    s.aquiferBelow = 0.0;
    double** aquiferThickness = groundwater_.AquiferThickness();
    if (s.groundwaterModel && aquiferThickness && solutes_.Geodetic())
    {
        const double* z = solutes_.Geodetic()[r][c];
        s.aquiferBelow = std::max(0.0, aquiferThickness[r][c] - (z[0] - z[soilLayers]));
    }
    auto value = [&](double** g)
    {
        const double v = g ? g[r][c] : 0.0;
        return v == Setup().nodata ? 0.0 : v;
    };
    for (int t = 1; t <= tracerCount; ++t)
    {
        const std::size_t u = static_cast<std::size_t>(t);
        const SoilTracer& x = solutes_[u];
        SoluteTracerCell& rec = s.tracers[t - 1];
        rec.kind = x.kind;
        rec.halfLifeDays = x.halfLifeDays;
        rec.store = x.store[r][c];
        rec.input = value(x.input);
        rec.hasSilting = x.silting != nullptr && x.silting[r][c] != Setup().nodata;
        rec.silting = value(x.silting);
        rec.river = gw && gw->river.record && t <= 9 ? gw->river.record->flow_mm[t] : 0.0;
        double** aquifer = s.groundwaterModel ? groundwater_.TracerStore(u) : nullptr;
        rec.aquifer = aquifer ? &aquifer[r][c] : nullptr;
    }
    return &s;
}

void SoilSolutes::StoreCell(int r, int c, const SoluteCellStep& s, bool computed)
{
    for (int t = 1; t <= s.count; ++t)
    {
        SoilTracer& x = tracers_[static_cast<std::size_t>(t)];
        if (!computed)
        {
            x.directRunoff[r][c] = x.interflow[r][c] = 0.0;
            continue;
        }
        const SoluteTracerCell& rec = s.tracers[t - 1];
        x.directRunoff[r][c] = rec.direct;
        x.interflow[r][c] = rec.interflow;
        if (x.kind.evaporating) continue;
        // this row belongs to this thread for the whole loop
        SoluteBalance& b = Row(t, r);
        b.input += rec.inputAmount;
        b.river += rec.riverAmount;
        b.direct += rec.direct;
        b.interflow += rec.interflow;
        b.baseflow += rec.baseflowAmount;
        b.exfiltration += rec.exfiltrationAmount;
        b.decayed += rec.decayed;
    }
}

void SoilSolutes::SumBalance()
{
    for (std::size_t t = 1; t < tracers_.size(); ++t)
    {
        SoluteBalance& total = tracers_[t].balance;
        for (int r = 1; r <= rows_; ++r) total += Row(static_cast<int>(t), r);
    }
}

double unsatzonmodellklasse::StoredTracer(int t) const
{
    const SoilTracer& x = solutes_[static_cast<std::size_t>(t)];
    double sum = 0.0;
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            if (!IsActiveCell(r, c)) continue;
            for (int k = 0; k <= soilLayers; ++k) sum += x.store[r][c][k];
        }
    return sum;
}

void unsatzonmodellklasse::BeginTracerStep()
{
    for (int t = 1; t <= tracerCount; ++t)
    {
        SoilTracer& x = solutes_[static_cast<std::size_t>(t)];
        std::fill(x.baseflow.begin(), x.baseflow.end(), SoluteBaseflowSum());
        if (tracers[static_cast<std::size_t>(t)]->statistics)
            tracers[static_cast<std::size_t>(t)]->statistics->ResetZoneSums();
    }
}

void unsatzonmodellklasse::AddTracerRunoff(int r, int c, std::size_t i, std::size_t z, double w, double a,
                                           double directflow, double interflow, double baseflow)
{
    SubbasinRunoffState& s = runoff;
    double*** theta = solutes_.Theta();
    double** level = solutes_.Level();
    const int g = std::clamp(level ? static_cast<int>(level[r][c]) : soilLayers, 1, soilLayers);
    for (int t = 1; t <= tracerCount; ++t)
    {
        const std::size_t u = static_cast<std::size_t>(t);
        SoilTracer& x = solutes_[u];
        const bool evaporating = x.kind.evaporating;
        FlowZoneRecord& d = s.zonesQD[u][i][z];
        d.sx += x.directRunoff[r][c] * (evaporating ? directflow : 1.0) * w * a;
        d.n += directflow * w;
        d.relCellSum += directflow * w * a;
        FlowZoneRecord& f = s.zonesQI[u][i][z];
        f.sx += x.interflow[r][c] * (evaporating ? interflow : 1.0) * w * a;
        f.n += interflow * w;
        f.relCellSum += interflow * w * a;
        // the concentration of the groundwater layer, weighted by the
        // baseflow (evaporating) or the cell (with the groundwater model
        // only cells that give water to the river)
        if (groundwater_.ModelOn() && !(baseflow > 0.0)) continue;
        const double conc =
            SoluteLayerConcentration(x.kind, x.store[r][c][g], theta[r][c][g], ThicknessOf(SoilOf(r, c), g));
        x.baseflow[i].Add(x.kind, conc, baseflow, w, a, 1);
    }
}

void unsatzonmodellklasse::TopLayerTracerConcentrations()
{
    double*** theta = grids_.theta.levels;
    for (int t = 1; t <= tracerCount; ++t)
    {
        SoilTracer& x = solutes_[static_cast<std::size_t>(t)];
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = 1; c <= Setup().ncols; ++c)
                if (IsActiveCell(r, c))
                    x.concentration[r][c] = SoluteLayerConcentration(x.kind, x.store[r][c][1], theta[r][c][1],
                                                                     ThicknessOf(SoilOf(r, c), 1));
    }
}

void unsatzonmodellklasse::TracerSubbasinOutput()
{
    if (tracerCount < 1) return;
    SubbasinRunoffState& s = runoff;
    TopLayerTracerConcentrations();
    for (int t = 1; t <= tracerCount; ++t)
    {
        const std::size_t u = static_cast<std::size_t>(t);
        SoilTracer& x = solutes_[u];
        TracerStore& store = *tracers[u];
        WriteRegisteredGrid(store.storageIndex);
        for (int i = 1; i <= s.subbasins; ++i)
        {
            const double cb = x.baseflow[static_cast<std::size_t>(i)].Concentration();
            s.QBb.At(t, i) = cb;
            s.Qg.At(t, i) = SoluteRunoffConcentration(s.QBb.At(0, i), cb, s.QIi.At(0, i), s.QIi.At(t, i),
                                                      s.QDd.At(0, i), s.QDd.At(t, i));
            if (static_cast<std::size_t>(i) < store.zoneSums.size())
            {
                ZoneRecord& z = store.zoneSums[static_cast<std::size_t>(i)];
                z.f(2) = s.Qg.At(t, i);
                z.f(1) = 1.0;
                z.f(5) = 1.0;
            }
        }
        if (store.statistics)
            store.statistics->EndStatStep(stepDate_[3], stepDate_[2], stepDate_[1], stepDate_[0]);
    }
}

// ---------------------------------------------------------------------------
// control point

void unsatzonmodellklasse::AppendTracerPointRecords()
{
    if (tracerCount < 1) return;
    const int r = settings.controlRow, c = settings.controlColumn;
    double*** theta = grids_.theta.levels;
    for (int t = 1; t <= tracerCount; ++t)
    {
        SoilTracer& x = solutes_[static_cast<std::size_t>(t)];
        if (x.point.width == 0 || !IsActiveCell(r, c)) continue;
        if (double* v = x.point.Append(stepDate_[3], stepDate_[2], stepDate_[1], stepDate_[0]))
        {
            const soil_entry& soil = SoilOf(r, c);
            for (int k = 1; k <= soilLayers; ++k)
            {
                const double store = x.store[r][c][k];
                const double water = ThicknessOf(soil, k) * 1000.0 * theta[r][c][k];
                v[k - 1] =
                    x.kind.evaporating ? store : (theta[r][c][k] > 1e-5 ? store / water : 1000000000.0);
            }
        }
        if (x.point.Full()) WritePointBuffer(x.point, soilLayers, *log);
    }
}

void SoilSolutes::WritePointBuffers(int nl, DiagnosticsLog& log)
{
    for (std::size_t t = 1; t < tracers_.size(); ++t)
        if (tracers_[t].point.width > 0) WritePointBuffer(tracers_[t].point, nl, log);
}

void unsatzonmodellklasse::FlushTracerStatistics()
{
    solutes_.WritePointBuffers(soilLayers, *log);
    for (std::size_t t = 1; t < tracers.size(); ++t)
        if (tracers[t] && tracers[t]->statistics) tracers[t]->statistics->FlushStatBuffer();
}
