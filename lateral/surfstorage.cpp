// Surface routing: the runoff of every subbasin at the end of a step, the
// section "[SurfaceRoutingModel]" of the storage content file, the
// statistics flush and the release.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

#include "kernel/cellloop.h"
#include "kernel/errors.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "kernel/statecheck.h"
#include "kernel/statistic.h"
#include "kernel/storagefile.h"
#include "kernel/stringformat.h"
#include "lateral/surfrout.h"

namespace
{
// Both kinds of contradiction between storage file and model, a wrong value and a wrong tracer
// count, end the run with this code.
constexpr int kStorageMismatchCode = 71;
// Starts with a full stop because it is appended directly to the file path in two warnings, one
// for a file that cannot be opened and one for a missing section.
const char* const kLostZonesText =
    ". This means that the actual model run will not initialize the flow travel time zones for direct runoff "
    "and interflow, as it was before version 9.08.06.";
}  // namespace

// Adds the cells' flows to the record of their subbasin and zone: table 0 takes the water, tables
// 1 to tracerCount the tracers. Nothing is reset or divided here; SubbasinRunoff later forms sx /
// relCellSum for zone 1. Two river cells with weights 1 and 0.5 and direct runoff 2 and 4 give,
// with one sub-step, sx = 4 and relCellSum = 1.5, so a mean of 2.67.
void surfaceroutingclass::AccumulateFlowTimeZones()
{
    if (!IsActive() || st_.zoneFZT_QD.empty()) return;
    // Scales the flows by the number of sub-steps: with 4 sub-steps a flow of 0.5 counts as 2. The
    // lower bound of 1 keeps a count of 0 from wiping out the flows.
    const double m = std::max(subSteps, 1);
    for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
    {
        const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
        for (int c = span.first; c <= span.last; ++c)
        {
            // This test has to come before the subbasin number is turned into an unsigned index.
            if (!IsValidCell(r, c)) continue;
            const std::size_t s = static_cast<std::size_t>(SubbasinOf(r, c));
            // The cast cuts off decimals, so a flow time of 2.9 falls into zone 2. Without a flow
            // time grid the cells go straight to zone 1, the zone that SubbasinRunoff reads.
            const int zone = st_.flowTimes ? static_cast<int>(st_.flowTimes[r][c]) : 1;
            // The lower test comes first because a negative zone cast to an unsigned type would
            // become huge. The size is taken from the water table of direct runoff only, so the
            // interflow and tracer tables need at least as many zones for the same subbasin.
            if (zone < 1 || static_cast<std::size_t>(zone) >= st_.zoneFZT_QD[0][s].size()) continue;
            const std::size_t k = static_cast<std::size_t>(zone);
            // A cell without a relative area, or with a missing one, counts as a full cell.
            const double w =
                relCellArea && !IsMissing(relCellArea[r][c], Setup().nodata) ? relCellArea[r][c] : 1.0;
            const bool river = IsRiverCell(r, c);
            const double qd = st_.directflow[r][c], qi = st_.interflow[r][c];
            FlowZoneRecord& d = st_.zoneFZT_QD[0][s][k];
            d.n += 1.0;
            d.relCellSum += w;
            // Direct runoff counts only where it is in a river cell, but the weight above is added
            // for other cells too. The quotient is therefore a mean over the zone's whole area:
            // one river cell with 5 among ten cells of weight 1 gives 0.5.
            if (river) d.sx += w * qd * m;
            FlowZoneRecord& i = st_.zoneFZT_QI[0][s][k];
            i.n += 1.0;
            i.relCellSum += w;
            // Interflow has no river condition; it is summed from river and other cells alike.
            i.sx += w * qi * m;
            for (int t = 1; t <= tracerCount; ++t)
            {
                const std::size_t u = static_cast<std::size_t>(t);
                // For an evaporating tracer the grid value is multiplied by the flow before it is
                // summed, for the others it is not. The divisor relCellSum holds the weighted flow
                // in both cases.
                const bool evaporating = tracerTable[u].evaporating != 0;
                FlowZoneRecord& td = st_.zoneFZT_QD[u][s][k];
                // In the tracer records n sums the flow, whereas in the water records it counts
                // cells.
                td.n += qd;
                td.relCellSum += w * qd;
                if (river) td.sx += w * st_.concQD[u][r][c] * m * (evaporating ? qd : 1.0);
                FlowZoneRecord& ti = st_.zoneFZT_QI[u][s][k];
                ti.n += qi;
                ti.relCellSum += w * qi;
                ti.sx += w * st_.concQI[u][r][c] * m * (evaporating ? qi : 1.0);
            }
        }
    }
}

void surfaceroutingclass::SubbasinRunoff(const StepDate& /*date*/)
{
    // The runoff arrays are empty before set-up and after FreeTracers, and there is then nothing
    // to fill.
    if (!IsActive() || st_.Qg.Empty()) return;
    const int N = Setup().numZones;
    const int T = tracerCount;
    // zone 1's water and tracers enter the linear storage of the subbasin
    const auto arrival = [&](FlowZoneTable& zones, RunoffArray& in, int s, const char* what)
    {
        const std::size_t u = static_cast<std::size_t>(s);
        const FlowZoneRecord& z = zones[0][u][1];
        const ZoneQuotient q = QuotientOf(z.sx, z.relCellSum);
        // Only the water gives a warning when its quotient is not finite.
        if (!q.finite)
            LogMessage(*log, "WARNING: ", what, " reaching subbasin ",
                       static_cast<int>(Setup().zoneTable[s].f(3)), " has no weight (", z.sx, " / ",
                       z.relCellSum, "); it is set to 0");
        in.At(0, s) = q.value;
        for (int t = 1; t <= T; ++t)
        {
            const FlowZoneRecord& zt = zones[static_cast<std::size_t>(t)][u][1];
            // Without flow in the zone there is no weight to divide by, and the tracer value is
            // set to 0 without a message.
            in.At(t, s) = zt.relCellSum > 0.0 ? zt.sx / zt.relCellSum : 0.0;
        }
    };
    const auto record = [&](SurfaceStatistics& stat, int s, double value)
    { stat.table.SetZoneMean(s, value); };
    // Only process 0 routes the subbasin flows and records their means.
    if (processNumber == 0)
        for (int s = 1; s <= N; ++s)
        {
            const double kd = st_.kelsqd ? st_.kelsqd[s] : 0.0;
            const double ki = st_.kelsqi ? st_.kelsqi[s] : 0.0;
            // The arrival must be filled in first, for water and tracers, because the storage step
            // on the next line takes QDin as its input and puts the outflow into QDd.
            arrival(st_.zoneFZT_QD, st_.QDin, s, "direct runoff");
            LinearStorageStep(st_.QDin, st_.QDd, T, s, StorageRecession(timeInterval, kd, false));
            arrival(st_.zoneFZT_QI, st_.QIin, s, "interflow");
            LinearStorageStep(st_.QIin, st_.QIi, T, s, StorageRecession(timeInterval, ki, false));
            // Baseflow is added as it stands, without a storage step here; without a baseflow
            // table it counts as 0.
            const double qb = st_.QBb ? st_.QBb[0][s] : 0.0;
            st_.Qg.At(0, s) = st_.QDd.At(0, s) + st_.QIi.At(0, s) + qb;
            // The position in the list fixes the meaning: 0 is direct runoff, 1 interflow, 2
            // baseflow and 3 their sum.
            record(st_.stat[0], s, st_.QDd.At(0, s));
            record(st_.stat[1], s, st_.QIi.At(0, s));
            record(st_.stat[2], s, qb);
            record(st_.stat[3], s, st_.Qg.At(0, s));
        }
    // Closes the step in the tables, so the zone means have to be set before this.
    for (SurfaceStatistics& stat : st_.stat) stat.table.End(Date());

    for (int t = 1; t <= T; ++t)
    {
        TracerStore* store = tracers[static_cast<std::size_t>(t)].get();
        for (int s = 1; s <= N; ++s)
        {
            const double B = st_.QBb ? st_.QBb[0][s] : 0.0, I = st_.QIi.At(0, s), D = st_.QDd.At(0, s);
            const double cb = st_.QBb ? st_.QBb[t][s] : 0.0;
            const double w = B + I + D;
            // Mixes the three components in proportion to their flow. With B = 1, I = 1, D = 2 and
            // the values 10, 20 and 5 the result is (10 + 20 + 10) / 4 = 10. A subbasin without
            // runoff gets 0 instead of a division by zero.
            st_.Qg.At(t, s) = w > 0.0 ? (B * cb + I * st_.QIi.At(t, s) + D * st_.QDd.At(t, s)) / w : 0.0;
            // A tracer may have no store, or one with fewer zones than there are subbasins; the
            // mixed value is then kept in Qg alone.
            if (store && static_cast<std::size_t>(s) < store->zoneSums.size())
            {
                ZoneRecord& z = store->zoneSums[static_cast<std::size_t>(s)];
                z.f(1) = z.f(5) = 1.0;
                z.f(2) = st_.Qg.At(t, s);
            }
        }
        // Comes after the subbasin loop, which has just put this step's values into zoneSums.
        if (store && store->statistics) store->statistics->EndStatStep(Date());
        // An index of 0 or less means that the tracer has no such grid to update.
        const int own = st_.siltingUpStorageIndex[static_cast<std::size_t>(t)];
        if (own > 0) UpdateStatisticGrids(own, true, false);
    }
    // Takes pointers so that the grids themselves are used and not copied. These two are also
    // written, unlike the silting-up grids above, which are only updated.
    for (const SurfaceGrid* g : {&st_.velocity, &st_.fluxes})
    {
        UpdateStatisticGrids(g->index, true, false);
        WriteRegisteredGrid(g->index);
    }
}

// ---------------------------------------------------------------------------
// storage section

void surfaceroutingclass::WriteSurfaceRoutingStorage(bool append)
{
    if (!IsActive() || st_.Qg.Empty()) return;
    // Works on a copy because PrependDirectory changes its argument. The member keeps the bare
    // name, to which the reading method adds the input directory instead.
    std::string path = st_.storageFileName;
    PrependDirectory(Setup().outputDirectory, path);
    // round-trip precision: a warm start continues the run exactly
    const auto body = [&](std::FILE* f)
    {
        std::fprintf(f, "%d (number of subasins)\n", Setup().numZones);
        std::fprintf(f, "%d (number of tracers)\n", tracerCount);
        // Index 0 is the water. The order of the lines from here on has to match
        // ReadSurfaceRoutingStorage, which reads by position and skips the texts in brackets.
        for (int t = 0; t <= tracerCount; ++t)
        {
            std::fprintf(f, "%d (0=runoff, 1...9 = tracers)\n", t);
            for (int s = 1; s <= Setup().numZones; ++s)
            {
                const std::size_t u = static_cast<std::size_t>(s);
                const int m = static_cast<int>(st_.maxzeit[u]);
                std::fprintf(f, "%d %d (zone %d and maxzeit)\n", s, m, s);
                // Zone 0 is not saved; the records run from 1 to maxzeit, and the reader insists
                // on the same maxzeit.
                for (int k = 1; k <= m; ++k)
                {
                    const FlowZoneRecord& d =
                        st_.zoneFZT_QD[static_cast<std::size_t>(t)][u][static_cast<std::size_t>(k)];
                    // The five values must stay in this order, since readRecord assigns them by
                    // position.
                    std::fprintf(
                        f, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                        d.n, d.sx, d.zonenwert, d.rel, d.relCellSum);
                    const FlowZoneRecord& i =
                        st_.zoneFZT_QI[static_cast<std::size_t>(t)][u][static_cast<std::size_t>(k)];
                    std::fprintf(
                        f, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                        i.n, i.sx, i.zonenwert, i.rel, i.relCellSum);
                }
                // Only the outflows of the linear storages are saved. The inflows QDin and QIin
                // are filled anew from the zone records in SubbasinRunoff.
                std::fprintf(f, "%.17g (QDd[%d][%d])\n", st_.QDd.At(t, s), t, s);
                std::fprintf(f, "%.17g (QIi[%d][%d])\n", st_.QIi.At(t, s), t, s);
            }
        }
        std::fprintf(f, "\n");
    };
    if (!storagefile::WriteSection(Setup().stateSet, path, append, "[SurfaceRoutingModel]", body))
    {
        storagefile::ReportUnsaved(Setup().stateSet, *log, path, "[SurfaceRoutingModel]", errno,
                                   "ERROR: the storage content file ", path,
                                   " cannot be written: the section [SurfaceRoutingModel] is lost");
    }
}

// Callers go on without a check of their own, so they rely on this call not returning.
void surfaceroutingclass::StorageValueMismatch(const std::string& label, double controlValue,
                                               double storedValue)
{
    ThrowFatal(*log, kStorageMismatchCode, "error in storage file content reading ", label,
               ":\nvalue in actual control is:   ", controlValue,
               "\nbut value in storage file is: ", storedValue, "\nTorvi throws...");
}

// Compares one number of the file with the model's value and hands back the result of fscanf. If
// no number can be read, nothing is compared and no error is raised: the caller has to look for a
// return value other than 1.
int surfaceroutingclass::CompareStorageValue(std::FILE* file, double value, const std::string& label)
{
    double stored = 0.0;
    const int n = std::fscanf(file, "%lf", &stored);
    if (n == 1 && !storagefile::SameValue(stored, value)) StorageValueMismatch(label, value, stored);
    return n;
}

void surfaceroutingclass::ReadSurfaceRoutingStorage(const char* storageFile, int readFlag)
{
    if (!IsActive() || !storageFile) return;
    // The name is kept before the flag is tested, because WriteSurfaceRoutingStorage needs it at
    // the end of a run that reads nothing.
    st_.storageFileName = storageFile;
    // With these flags the call only notes the name, and the records stay as they were.
    if (readFlag == 0 || readFlag == 2 || readFlag == 4) return;
    std::string path = st_.storageFileName;
    PrependDirectory(Setup().inputDirectory, path);
    FilePtr f(textscan::OpenNamed(path, "rt"));
    if (!f)
    {
        // A file that cannot be opened, like a missing section below, is only a warning, and the
        // run continues with the records unchanged. Once the section is found, any contradiction
        // in it is fatal.
        LogMessage(*log, "WARNING: error opening storage content file ", path, kLostZonesText);
        return;
    }
    if (!storagefile::FindSection(f.get(), "[SurfaceRoutingModel]"))
    {
        LogMessage(*log, "WARNING: error locking for the section [", "SurfaceRoutingModel", "] in ", path,
                   kLostZonesText);
        return;
    }
    const auto skipLine = [&]
    {
        // An int is needed to tell EOF from a character; the loop also ends at EOF, so a last line
        // without a line break is no problem.
        int ch = 0;
        while ((ch = std::fgetc(f.get())) != EOF && ch != '\n')
        {
        }
    };
    // an integer of the section, checked against the module's value
    const auto readInt = [&](int expected, const std::string& label)
    {
        int v = 0;
        // The -9999 appears in the message as the file's value when no number could be read.
        if (!storagefile::ReadInt(f.get(), v)) StorageValueMismatch(label, expected, -9999);
        if (v != expected) StorageValueMismatch(label, expected, v);
    };
    // One buffer serves the successive records. Its values are used from index 1 to 5.
    std::vector<double> row;
    const auto readRecord = [&](FlowZoneRecord& r, const std::string& label)
    {
        // If the row cannot be read, the message shows the expected number of fields, 5, against 0
        // and not the stored values.
        if (!storagefile::ReadLabelledRow(f.get(), 5, row)) StorageValueMismatch(label, 5, 0);
        for (int i = 1; i <= 5; ++i)
            CheckStorageFileValue(*log, moduleName, path, label, row[static_cast<std::size_t>(i)]);
        r.n = row[1];
        r.sx = row[2];
        r.zonenwert = row[3];
        r.rel = row[4];
        r.relCellSum = row[5];
    };
    const auto readValue = [&](double& v, const std::string& label)
    {
        if (std::fscanf(f.get(), "%lf", &v) != 1) StorageValueMismatch(label, 1, 0);
        // The value is checked before the rest of the line with its label is skipped.
        CheckStorageFileValue(*log, moduleName, path, label, v);
        skipLine();
    };
    readInt(Setup().numZones, "number of subbasins");
    skipLine();
    int tracersRead = 0;
    // Read without readInt so that the error can name the section and tell a wrong count from an
    // unreadable one.
    const bool tracerCountRead = storagefile::ReadInt(f.get(), tracersRead);
    if (!tracerCountRead || tracersRead != tracerCount)
        storagefile::TracerCountMismatch(*log, kStorageMismatchCode, path, "[SurfaceRoutingModel]",
                                         tracerCount,
                                         tracerCountRead ? std::to_string(tracersRead) : "no number");
    skipLine();
    for (int t = 0; t <= tracerCount; ++t)
    {
        readInt(t, "actual tracers(0=runoff)");
        skipLine();
        for (int s = 1; s <= Setup().numZones; ++s)
        {
            const std::size_t u = static_cast<std::size_t>(s);
            readInt(s, "actual zone");
            // The subbasin number and maxzeit share a line, hence no skipLine between them. A
            // different maxzeit would shift the lines that follow and does not fit the zone
            // tables, so it stops the run.
            readInt(static_cast<int>(st_.maxzeit[u]), "maxzeit of actual subbasin");
            skipLine();
            for (int k = 1; k <= static_cast<int>(st_.maxzeit[u]); ++k)
            {
                const std::size_t uk = static_cast<std::size_t>(k);
                // Direct runoff and interflow alternate zone by zone, as they were written.
                readRecord(st_.zoneFZT_QD[static_cast<std::size_t>(t)][u][uk],
                           "number of fields for zonal statistics QD");
                readRecord(st_.zoneFZT_QI[static_cast<std::size_t>(t)][u][uk],
                           "number of fields for zonal statistics QI");
            }
            readValue(st_.QDd.At(t, s), "QDd");
            readValue(st_.QIi.At(t, s), "QIi");
        }
    }
}

// ---------------------------------------------------------------------------
// statistics and release

void surfaceroutingclass::FlushStatistics()
{
    if (!IsActive()) return;
    for (SurfaceStatistics& s : st_.stat) s.table.Flush();
    // The size test guards against a tracer list shorter than tracerCount, and single entries may
    // be null.
    for (int t = 1; t <= tracerCount && static_cast<std::size_t>(t) < tracers.size(); ++t)
        if (tracers[static_cast<std::size_t>(t)] && tracers[static_cast<std::size_t>(t)]->statistics)
            tracers[static_cast<std::size_t>(t)]->statistics->FlushStatBuffer();
}

void surfaceroutingclass::FreeTracers()
{
    st_.concQD.clear();
    st_.concQI.clear();
    st_.siltingUpStorage.clear();
    // Assigning fresh arrays drops the contents. The storage section can no longer be written
    // after this, which is why FinishRun writes it first.
    for (RunoffArray* a : {&st_.Qg, &st_.QDin, &st_.QDd, &st_.QIin, &st_.QIi}) *a = RunoffArray();
    teilmodellklasse::FreeTracers();
}

void surfaceroutingclass::ReleaseOwnGrids()
{
    // Without a grid store there is nothing to release the grids from, and only the lists are
    // cleared.
    if (Setup().gridStore)
        for (int index : registered_) ReleaseGrid(index);
    registered_.clear();
    ownedGrids_.clear();
    ownedStacks_.clear();
    // Resets just the grids marked as owned; the others keep their state, as this class does not
    // hold their data.
    for (SurfaceGrid* g :
         {&st_.velocity, &st_.fluxes, &st_.weights, &st_.head, &st_.headOld, &st_.roughnessX, &st_.roughnessY,
          &st_.manning, &st_.plancurvature, &st_.qIn, &st_.qOut, &st_.criticalShearStress})
        if (g->owned) *g = SurfaceGrid();
}

void surfaceroutingclass::FinishRun(bool storageFileExists)
{
    if (IsActive())
    {
        // The balance and the storage section are written only by a model that was fully
        // initialised, while the release below also covers one that was not.
        if (initialised == 1)
        {
            // the water the flow scheme does not conserve, as catchment means
            double cells = 0.0;
            for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
            {
                const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
                for (int c = span.first; c <= span.last; ++c)
                    if (IsValidCell(r, c)) cells += 1.0;
            }
            // Dividing the sums by the number of valid cells gives a catchment mean: 50 mm summed
            // over 1000 cells is reported as 0.05 mm. Without valid cells the message is left out.
            if (cells > 0.0)
                LogMessage(*log, "INFO: surface routing over the run: ", st_.createdWater / cells,
                           " mm created (cells run below empty, surfaces that gained water), ",
                           st_.heldBackOutflow / cells,
                           " mm of computed outflow held back in cells that held less water, ",
                           st_.droppedWater / cells, " mm dropped where no river cell could take it");
            // Has to run before FreeTracers and the clearing of maxzeit and the zone tables, since
            // it reads them.
            WriteSurfaceRoutingStorage(storageFileExists);
        }
        FreeTracers();
        for (SurfaceStatistics& s : st_.stat) s.table.Finish();
        st_.storageSumBefore.clear();
        st_.storageSumAfter.clear();
        st_.riverInflowSum.clear();
        st_.surfaceLoss.clear();
        st_.maxzeit.clear();
        st_.zoneFZT_QD.clear();
        st_.zoneFZT_QI.clear();
        st_.siltingUpStorageIndex.clear();
        ReleaseOwnGrids();
        st_.landuse.clear();
        st_.vegetationCover.clear();
    }
    // The base class is released for an inactive model too.
    teilmodellklasse::Release();
}
