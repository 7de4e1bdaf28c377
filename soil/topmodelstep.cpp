// The step of the TOPMODEL soil model: flow-time queues, the sequential cell
// loop through the cell relations of soil/topcell.h, the zone step that forms
// direct runoff, interflow, baseflow and the new mean deficit, the statistics
// rows and the grid output.
#include <cmath>
#include <cstdio>

#include "kernel/cellloop.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "kernel/statistic.h"
#include "soil/bodenmod.h"
#include "tables/soiltab.h"

// Carries one time step from the cell grids to the runoff of the zones. The flow-time queues move
// up first, because the cell loop adds this step's direct runoff to the moved records and the zone
// step then takes record 1 as what arrives now. The cell loop works with the mean deficits left by
// the step before; the zone step turns the sums in the accumulators into fluxes and into the mean
// deficit for the next step. Statistics and grids follow once both are final. Another order would
// mix values of two steps.
void bodenmodellklasse::RunStep(const StepDate& date)
{
    if (!IsActive()) return;
    teilmodellklasse::RunStep(date);
    ClearAccumulators();
    AdvanceQueues();
    CellLoop();
    ZoneStep();
    WriteStatisticsRows();
    for (OwnGrid g : {kSUZ, kSIF, kSSP, kSD, kQD, kQI, kSBia, kNFKia})
        UpdateStatisticGrids(gridIndex[static_cast<std::size_t>(g)], true, false);
}

// Zeroes the three fields that AddTo writes: count, weighted sum and weight sum. Without this the
// zone means would run on over the steps before.
void bodenmodellklasse::ClearAccumulators()
{
    for (std::vector<ZoneRecord>* t : {&soilZones.table, &accSD, &accQI, &accQBB})
        for (ZoneRecord& r : *t) r.f(1) = r.f(2) = r.f(5) = 0.0;
}

// Brings the runoff still under way one step closer to arrival. With m = 3, record 2 goes to 1,
// record 3 goes to 2, and 3 is emptied for new runoff. The old record 1 was used by the last
// ZoneStep and may be overwritten; zonenwert and rel stay with their place in the queue.
void bodenmodellklasse::AdvanceQueues()
{
    for (int z = 1; z <= Setup().numZones; ++z)
    {
        std::vector<FlowTimeRecord>& recs = zoneFZT[static_cast<std::size_t>(z)];
        const int m = static_cast<int>(maxzeit[static_cast<std::size_t>(z)]);
        // Ascending order reads a record before it is overwritten; descending, the content of the
        // last one would be copied into all the others.
        for (int j = 2; j <= m; ++j)
        {
            FlowTimeRecord& to = recs[static_cast<std::size_t>(j) - 1];
            const FlowTimeRecord& from = recs[static_cast<std::size_t>(j)];
            to.n = from.n;
            to.relCellSum = from.relCellSum;
            to.sx = from.sx;
        }
        // With m = 1 the loop above does nothing and record 1 is just cleared, so no runoff
        // carries over. With m = 0 the zone is left alone.
        if (m >= 1)
        {
            FlowTimeRecord& last = recs[static_cast<std::size_t>(m)];
            last.n = last.sx = last.relCellSum = 0.0;
        }
    }
}

namespace
{
// Adds one cell's value to a zone accumulator: value sum by w x, count by 1, weight sum by w.
void AddTo(ZoneRecord& rec, double x, double w)
{
    rec.f(2) += w * x;
    rec.f(1) += 1.0;
    rec.f(5) += w;
}
}  // namespace

// Copies a cell's grids into plain structs, lets topmodel::CellStep change them, writes the state
// back and adds the fluxes, weighted, to the zone's accumulators and flow-time record. SDmean is
// read here and not changed, so the result does not depend on the order of the cells within a
// zone.
void bodenmodellklasse::CellLoop()
{
    double** SD = Grid(kSD);
    double** SUZ = Grid(kSUZ);
    double** SIF = Grid(kSIF);
    double** SBia = Grid(kSBia);
    double** nFKia = Grid(kNFKia);
    double** SSP = Grid(kSSP);
    double** SBold = Grid(kSBold);
    double** QDgrid = Grid(kQD);
    double** QIgrid = Grid(kQI);
    double** peak = Grid(kPeak);
    std::vector<ZoneRecord>& zones = soilZones.table;

    for (int r = 1; r <= Setup().nrows; ++r)
    {
        const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
        for (int c = span.first; c <= span.last; ++c)
        {
            if (IsMissing(zoneGrid[r][c], Setup().nodata)) continue;
            const double w = WeightOf(r, c);
            const int z = ZoneOf(r, c);
            const std::size_t uz = static_cast<std::size_t>(z);
            // Zone 0 means no zone. The test has to come before the flow-time record is fetched
            // and before anything is added to the accumulators.
            if (z == 0) continue;
            FlowTimeRecord& rec = zoneFZT[uz][static_cast<std::size_t>(FlowRecordOf(r, c))];

            if (IsGlacierOrLake(r, c))
            {
                // Written as a negated comparison, so a NaN would be skipped as well.
                if (!(zoneGrid[r][c] > Setup().nodata)) continue;
                if (infiltrationExcess) infiltrationExcess[r][c] = 0.0;
                QDgrid[r][c] = peak[r][c] = QIgrid[r][c] = 0.0;
                SB[r][c] = 1.0;
                SUZ[r][c] = 0.0;
                SD[r][c] = 0.0;
                nFKia[r][c] = 1.0;
                SBia[r][c] = 1.0;
                SBold[r][c] = 1.0;
                SIF[r][c] = 0.0;
                SSP[r][c] = 1.0;
                if (slopeStability) stabilityIndex[r][c] = 0.0;
                // no drainage or interflow from the cell, over the whole zone;
                // a glacier cell has no deficit: the soil's mean leaves it out
                AddTo(zones[uz], 0.0, w);
                AddTo(accQI[uz], 0.0, w);
                if (!IsGlacierCell(r, c))
                {
                    AddTo(accSD[uz], 0.0, w);
                    AddTo(accQBB[uz], 0.0, w);
                }
                // The cell counts in the record's weight but adds nothing to sx, which lowers the
                // mean. A soil cell with 6 mm and a lake cell of equal weight arriving together
                // give 6 / 2 = 3 mm.
                rec.n += 1.0;
                rec.relCellSum += w;
                continue;
            }

            topmodel::ZoneValues zv;
            zv.m = params.At(topmodel::kRowM, z);
            zv.Kkorr = params.At(topmodel::kRowKkorr, z);
            zv.SHmax = params.At(topmodel::kRowSHmax, z);
            zv.kQI = params.At(topmodel::kRowKQI, z);
            zv.alpha = params.At(topmodel::kRowAlpha, z);
            zv.Pgrenz = params.At(topmodel::kRowPgrenz, z);
            zv.Rrueck = params.At(topmodel::kRowRrueck, z);
            zv.QDsnow = params.At(topmodel::kRowQDsnow, z);
            // Still the mean deficit of the previous step; ZoneStep replaces it after the whole
            // loop.
            zv.sdMean = SDmean[uz];
            zv.delayedBaseflow = method == 2;

            topmodel::CellInput in;
            in.nFK = nFK[r][c];
            in.K = K[r][c];
            in.topo = topo[r][c];
            in.fillablePorosity = FillablePorosityOf(r, c);
            in.rootDepth = RootDepthOf(r, c);
            // Grids the model runs without are null pointers: water input and infiltration excess
            // then count as 0, and hasSnow tells CellStep whether snowSolid means anything.
            in.P = waterInput ? waterInput[r][c] : 0.0;
            in.hasSnow = snowSolid != nullptr;
            in.snowSolid = snowSolid ? snowSolid[r][c] : 0.0;
            in.infiltrationExcess = infiltrationExcess ? infiltrationExcess[r][c] : 0.0;

            topmodel::CellState s;
            s.SB = SB[r][c];
            s.SD = SD[r][c];
            s.SUZ = SUZ[r][c];
            s.SIF = SIF[r][c];
            s.SBia = SBia[r][c];
            s.nFKia = nFKia[r][c];
            s.SSP = SSP[r][c];
            s.SBold = SBold[r][c];

            topmodel::CellFlux f;
            topmodel::CellStep(zv, in, s, f);
            // Checked before the state is copied back, so the dump shows what CellStep left in s.
            if (f.capillaryFault) CapillaryFault(r, c, s, in.nFK, f);

            SB[r][c] = s.SB;
            SD[r][c] = s.SD;
            SUZ[r][c] = s.SUZ;
            SIF[r][c] = s.SIF;
            SBia[r][c] = s.SBia;
            nFKia[r][c] = s.nFKia;
            SSP[r][c] = s.SSP;
            SBold[r][c] = s.SBold;
            // The input grid is overwritten with the precipitation as CellStep returned it, so
            // whatever reads this grid later in the step gets the changed amount.
            if (waterInput) waterInput[r][c] = f.P;

            // The zone mean takes the deficit after capillary rise, not the final s.SD of the
            // cell, because ZoneStep books the drainage QBc on the mean itself. Using s.SD here
            // could count that water twice.
            AddTo(accSD[uz], f.sdAfterCapillary, w);
            QIgrid[r][c] = f.QI;
            AddTo(accQI[uz], f.QI, w);
            // Direct runoff goes into the record of the cell's flow time: record 1 is read by this
            // step's ZoneStep, record 3 two steps later.
            rec.sx += w * f.QDc;
            rec.n += 1.0;
            rec.relCellSum += w;
            QDgrid[r][c] = f.QDc;
            // A maximum over the steps so far; ClearAccumulators leaves it alone and Release
            // writes the grid.
            if (f.QDc > peak[r][c]) peak[r][c] = f.QDc;
            AddTo(zones[uz], f.QBc, w);
            if (method == 2) AddTo(accQBB[uz], f.QBBc, w);

            if (slopeStability)
                stabilityIndex[r][c] = topmodel::SlopeStabilityIndex(
                    soilDepth[r][c], wetDensity[r][c], slopeAngle[r][c], frictionAngle[r][c],
                    rootCohesion[r][c] + soilCohesion[r][c], s.SD, in.fillablePorosity);
        }
    }
}

// Reports a cell whose capillary flow failed, first to the module's log and then to modell.log in
// the working directory, and ends with code 55. If modell.log cannot be opened, code 5 comes
// instead.
void bodenmodellklasse::CapillaryFault(int row, int col, const topmodel::CellState& s, double nfk,
                                       const topmodel::CellFlux& f)
{
    LogMessage(*log, "FATAL: Fehler bei Kapillarflow in Zelle ", row, ",", col, "dump: SSPneu = ", f.M,
               ", kapillarflow = ", f.Kap0, " \n", "      SSP[", row, "][", col, "] = ", s.SSP, ", nFK[", row,
               "][", col, "] = ", nfk, "\n", "      SB[", row, "][", col, "]  = ", s.SB, ", SD[", row, "][",
               col, "] = ", s.SD, "\n");
    FilePtr file(std::fopen("modell.log", "a"));
    if (!file) ThrowFatal(*log, 5, "error opening log file modell.log");
    std::fprintf(file.get(), "\nFehler bei Kapillarflow in Zelle %d, %d\n", row, col);
    std::fprintf(file.get(),
                 "dump: SSPneu = %lf, kapillarflow = %lf \n      SSP[%d][%d] = %lf, nFK[%d][%d] = %lf\n      "
                 "SB[%d][%d]  = %lf, SD[%d][%d] = %lf\n\n",
                 f.M, f.Kap0, row, col, s.SSP, row, col, nfk, row, col, s.SB, row, col, s.SD);
    // Lets go of the file before ThrowCode, so that the dump is written out by then.
    file.reset();
    ThrowCode(55);
}

// Turns the sums of the cell loop into zone fluxes in mm. The order matters: baseflow is formed
// while SDmean still holds the old deficit, and only then is SDmean renewed.
void bodenmodellklasse::ZoneStep()
{
    const double dt = timeInterval;
    std::vector<ZoneRecord>& zones = soilZones.table;
    // A zone with no weight gathered gives 0 instead of a division by zero.
    auto mean = [](const ZoneRecord& r) { return r.f(5) != 0.0 ? r.f(2) / r.f(5) : 0.0; };
    for (int z = 1; z <= Setup().numZones; ++z)
    {
        const std::size_t uz = static_cast<std::size_t>(z);
        // Direct runoff, interflow and drainage are means over the whole
        // zone, its glacier cells giving none. Deficit and delayed-baseflow
        // rate are means over the soil, a share s of the zone: the soil's
        // baseflow scaled by s is the zone's, and the zone's fluxes divided
        // by s change the soil's mean deficit.
        const double s = soilShare.empty() ? 1.0 : soilShare[uz];
        const FlowTimeRecord& first = zoneFZT[uz][1];
        // The record has collected weights while moving up, so runoff from several steps shares
        // one mean. Weight 2 with 4 mm from this step and weight 1 with 1 mm from the last give (8
        // + 1) / 3 = 3 mm.
        QDin[uz] = first.relCellSum != 0.0 ? first.sx / first.relCellSum : 0.0;
        const double e = topmodel::LinearStorageRetention(dt, params.At(topmodel::kRowKQD, z));
        // Linear storage: e is the part of the old outflow that remains. With e = 0.75, an inflow
        // of 4 and an old outflow of 8 the result is 1 + 6 = 7.
        QDzone[uz] = (1.0 - e) * QDin[uz] + e * QDzone[uz];
        QImean[uz] = mean(accQI[uz]);
        QBcMean[uz] = mean(zones[uz]);
        // the snow model's glacier runoff of this step, over the whole zone
        const double glacier = !glacierZone.empty() && glacierZone[uz] ? Qg[0][z] : 0.0;
        // A zone without soil has no deficit or baseflow, and the divisions by s below would fail.
        // It passes on glacier runoff, direct runoff and interflow alone.
        if (s <= 0.0)
        {
            QB[uz] = QBB[uz] = QBBin[uz] = SDmean[uz] = 0.0;
            Qg[0][z] = glacier + QDzone[uz] + QImean[uz];
            continue;
        }
        QB[uz] = BaseflowOfZone(z);
        if (method == 2)
        {
            QBBin[uz] = s * mean(accQBB[uz]);
            const double e2 = topmodel::LinearStorageRetention(dt, params.At(topmodel::kRowKQBB, z));
            QBB[uz] = (1.0 - e2) * QBBin[uz] + e2 * QBB[uz];
        }
        else
            QBB[uz] = QBBin[uz] = 0.0;
        // Outflow raises the deficit and drainage from the cells lowers it. The delayed baseflow
        // counts with its inflow QBBin, since that water has left the soil already. With s = 0.5,
        // a cell mean of 20, QB 1, QBcMean 0.5 and QBBin 0.25: 20 + 2 - 1 + 0.5 = 21.5.
        SDmean[uz] = mean(accSD[uz]) + QB[uz] / s - QBcMean[uz] / s + QBBin[uz] / s;
        // Overwrites the entry from which the glacier runoff was read above, so that value has to
        // be fetched first.
        Qg[0][z] = glacier + QDzone[uz] + QImean[uz] + QB[uz] + QBB[uz];
    }
}

// Must follow ZoneStep, whose results the zone rows take. Tables that are not open are passed
// over, and the others get one row for the date of the step.
void bodenmodellklasse::WriteStatisticsRows()
{
    // whole-zone values, weighted with the zones' area shares: the catchment
    // column is the area-weighted mean of the zones, as the header's shares say
    auto perZone = [&](StatTable t, auto&& value)
    {
        ZoneStatisticsTable& table = stats[static_cast<std::size_t>(t)].table;
        if (!table.IsOpen()) return;
        table.Reset();
        for (int z = 1; z <= Setup().numZones; ++z) table.SetZoneMean(z, value(static_cast<std::size_t>(z)));
        table.End(Date());
    };
    auto perCell = [&](StatTable t, double** grid)
    {
        ZoneStatisticsTable& table = stats[static_cast<std::size_t>(t)].table;
        if (!table.IsOpen()) return;
        table.Reset();
        for (int r = 1; r <= Setup().nrows; ++r)
        {
            const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
            for (int c = span.first; c <= span.last; ++c)
                if (!IsMissing(zoneGrid[r][c], Setup().nodata) && ZoneOf(r, c) > 0)
                    table.AddInOrder(r, c, ZoneOf(r, c), grid[r][c], 1);
        }
        table.End(Date());
    };
    perZone(kStatQD, [&](std::size_t z) { return QDzone[z]; });
    // This row contains both baseflows, so it must not be added to the QB row when totals are
    // formed.
    perZone(kStatQI, [&](std::size_t z) { return QImean[z] + QB[z] + QBB[z]; });
    perZone(kStatQB, [&](std::size_t z) { return QB[z] + QBB[z]; });
    if (method == 2) perZone(kStatQBB, [&](std::size_t z) { return QBB[z]; });
    perZone(kStatQg, [&](std::size_t z) { return Qg[0][z]; });
    perCell(kStatSUZ, Grid(kSUZ));
    perCell(kStatSIF, Grid(kSIF));
    // The deficit after the zone update, whereas the SD grid holds the cells' deficits from before
    // it.
    perZone(kStatSD, [&](std::size_t z) { return SDmean[z]; });
    perCell(kStatSB, SB);
}
