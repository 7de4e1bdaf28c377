/*
 * Reads a submodel's control-file section at construction and gives derived submodels their common
 * services: step date and progress line, solar geometry, tracer storage and zone ranking. An
 * active module's constructor leaves the control file open, so that the derived constructor reads
 * on from there. RunStep stores the date on which DaylightFraction later relies. InitTracers
 * builds the grids and statistics that FreeTracers winds up, and the destructor frees the matrices
 * still held. RankZoneGrid needs no object; RankZones feeds it from the grid store, and
 * UseRankedZones makes the result the module's zone set.
 */
#include "kernel/teilmod.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <new>
#include <utility>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "kernel/signals.h"
#include "kernel/statistic.h"
#include "kernel/stringformat.h"
#include "kernel/valuerange.h"

namespace
{
// Also sizes the code-indexed lookup tables in RankZoneGrid, which hold one entry more because
// code 0 is valid.
constexpr int kHighestZoneCode = 32767;
constexpr int kMaxZones = 16000;
// Stricter than kMaxZones and tested only after the ranking: 10001 to 16000 zones pass the first
// limit and stop at this one.
constexpr int kMaxSubbasins = 10000;
constexpr int kTracerStatisticsPrecision = 99;  // six significant digits
}  // namespace

// ---------------------------------------------------------------------------
// construction: the module's section header

teilmodellklasse::teilmodellklasse(const CommonSetup& setup, const std::string& name, int* errorOut,
                                   int defaultSubSteps, bool required, int initialError)
try : modelobject(setup.log, setup), subSteps(defaultSubSteps)
{
    // Without a zone set the object stays empty and switched off.
    if (!setup.zoneIndexByCode) return;

    // The early return above comes before this, so without a zone set the caller's error variable
    // is left untouched.
    errorCode = initialError;
    errorSlot = errorOut;
    if (errorOut) *errorOut = initialError;

    TakeSetup(setup);
    if (Setup().gridStore)
    {
        // Entries 1 and 2 have fixed meanings here, while the relative cell area is looked up by
        // its label and may be absent; relCellArea is then null.
        zoneGrid = Setup().gridStore[1].data;
        elevationGrid = Setup().gridStore[2].data;
        const int area = FindGrid(label::kRelCellArea, true);
        relCellArea = area > 0 ? Setup().gridStore[area].data : nullptr;
    }

    // The count of 14 has to match the length of the member array equationOfTimeTable.
    std::copy(solar::kEquationOfTimeTable, solar::kEquationOfTimeTable + 14, equationOfTimeTable);
    moduleName = name;

    LogMessage(*log, "DEBUG: initializing module ", name);

    if (!OpenControlFile()) ThrowFatal(*log, 28, "error opening ", Setup().controlFile);

    const std::string section = "[" + name + "]";
    if (!required)
    {
        // An optional section that is missing switches the module off
        // without a report.
        if (!SeekSection(section, false))
        {
            // On this path timeInterval and stepsPerDay keep their 0, so code that divides by them
            // has to test IsOn first.
            flowControl = 0;
            CloseControlFile();
            return;
        }
    }
    else
    {
        SeekSection(section, true);  // missing: report and 17
    }

    // [<module>]: flow control parameter, 0 = module off, otherwise its method
    ReadControlValue(controlFile, "%d", &flowControl, "flow control parameter for " + section, restBuffer);
    // [<module>]: time interval of the module's step, minutes
    ReadControlValue(controlFile, "%lf", &timeInterval, "time interval for " + section, restBuffer);
    // a step of no length never ends the loops sized by it (routing's
    // sub-channels, the sub-time steps of surface flow), and a longer one
    // than the modules size their sub-steps for leaves the range of int
    CheckControlValue(log, name, "time interval (minutes) for " + section, timeInterval,
                      ValueRange{kShortestTimeInterval, kLongestTimeInterval});

    // Both sides are compared in hours, with 1e-5 h of tolerance so that equal values do not fail
    // through rounding. With a 60-minute interval, a shift of 60 passes (1.0 against 1.00001) and
    // a shift of 1440 stops the run (24.0 against 1.00001).
    if (Setup().shiftMinutes / 60.0 > 1e-5 + timeInterval / 60.0)
    {
        ThrowFatal(
            *log, 63, "\n-------- error --------\n\nthe time step ", timeInterval,
            " minutes as given in the section for the module ", name,
            " \nis shorter than the parameter min_to_int_end with ", Setup().shiftMinutes,
            " minutes\nfrom the [program_output]-section which gives the shift from \nthe hour entry of "
            "meteo-data to the time step end\nthis parameter (the 4-th in the section [program_output])\n"
            "should be set to 0 if the hour markes the end of the time step\ne.g. like in ",
            "\"1984 01 01 24\"",
            " for daily time steps -> parameter set to 0\nand it should set to the variable $time, if the "
            "hour marks the time step start\ne.g. like in ",
            "\"1984 01 01 00\"",
            " for daily time steps -> parameter set to 1440 or $time\n\n-------- error --------");
    }

    // An interval of 60 minutes gives 24 steps per day. The range check above has already ruled
    // out a division by 0.
    stepsPerDay = 1440.0 / timeInterval;

    // During construction the virtual IsActive behind IsOn resolves to this class's version, so
    // the decision rests on flowControl alone, even if a derived class overrides it.
    if (!IsOn()) CloseControlFileChecked();
}
catch (const ModelError& error)
{
    // A handler of a constructor's function try block rethrows on reaching its end, so the caller
    // gets both the code and the exception. Members and base are already destroyed here; only the
    // parameters may be used.
    if (errorOut) *errorOut = error.code;
}
catch (...)
{
    if (errorOut) *errorOut = kNonIntegerExceptionCode;
    // Turns a foreign exception into a ModelError, so that callers have a single type to catch.
    throw ModelError{kNonIntegerExceptionCode};
}

teilmodellklasse::~teilmodellklasse()
{
    // The handler holds the address of fpeFlag, so the registration has to end before the member
    // disappears.
    if (fpeRegistered_) UnregisterFloatingPointErrorFlag(&fpeFlag);
    ReleaseTracerMemory();
}

void teilmodellklasse::CloseControlFileChecked()
{
    if (!controlFile) return;
    std::FILE* f = controlFile;
    // Cleared before fclose, because the stream is gone even when closing fails; a later call then
    // finds null and does not close it twice.
    controlFile = nullptr;
    if (std::fclose(f) != 0) ThrowFatal(*log, 11, "error closing ", Setup().controlFile);
}

// ---------------------------------------------------------------------------
// per step

bool teilmodellklasse::ProgressDue(std::int64_t stepHour) const
{
    // A progress interval of 0 switches the progress lines off; a negative
    // one counts like its absolute value.
    const int interval = std::abs(Setup().progressInterval);
    if (interval == 0) return false;
    if (interval == 1) return true;
    // Truncated towards zero to whole hours. With an interval of 24 and a shift of 1 h, the line
    // is due at hour 23, since (23 + 1) % 24 is 0.
    const long shiftWholeHours = static_cast<long>(std::trunc(TimeShiftHours()));
    return (stepHour + shiftWholeHours) % interval == 0;
}

void teilmodellklasse::StartStep(const StepDate& date, const std::string& note)
{
    // The date is kept even when no progress line is due, since later calculations of the step
    // read it through Date().
    SetDate(date);
    if (ProgressDue(date.hour))
        *log << std::setw(20) << moduleName << " " << date.day << "." << date.month << "." << date.year << " "
             << date.hour << ". h "
             << "(time of meteo data)" << note << "[end-entry]";
}

void teilmodellklasse::RunStep(const StepDate& date)
{
    // A module that is off also keeps its old date. Overrides get no result from this call, so
    // they have to test IsOn themselves before doing their work.
    if (!IsOn()) return;
    StartStep(date);
}

void teilmodellklasse::ReportFpe(int i1, int i2, int i3, int i4, double a1, double a2, double a3, double a4,
                                 double a5)
{
    // A raised flag (1) is logged once and becomes 2; the next call sets it back to 0. If the flag
    // is raised again in between, it is 1 once more and gets its own report.
    if (fpeFlag == 1)
    {
        LogMessage(*log, "INFO: fpe in i1: ", i1, ", i2: ", i2, ", i3: ", i3, ", i4: ", i4, "\na1: ", a1,
                   " a2: ", a2, " a3: ", a3, " a4: ", a4, " a5: ", a5, " ");
        fpeFlag = 2;
    }
    else
    {
        fpeFlag = 0;
    }
}

void teilmodellklasse::EnableFpeReports(bool isGuard)
{
    // Once registered, further calls do nothing, and the isGuard value of the first successful
    // call stays in force.
    if (!fpeRegistered_) fpeRegistered_ = RegisterFloatingPointErrorFlag(&fpeFlag, isGuard);
}

// ---------------------------------------------------------------------------
// solar geometry

double teilmodellklasse::SolarDeclination(int stepDay, int stepMonth) const
{
    return solar::SolarDeclination(stepDay, stepMonth);
}

double teilmodellklasse::EquationOfTime(int stepDay, int stepMonth) const
{
    return solar::EquationOfTime(stepDay, stepMonth);
}

double teilmodellklasse::SolarElevation(int stepDay, int stepMonth, double lat, double lon,
                                        double atHour) const
{
    // The meridian comes from the set-up, whereas latitude and longitude are the caller's, so one
    // object can serve several places.
    return solar::SolarElevation(stepDay, stepMonth, lat, lon, Setup().referenceMeridian, atHour);
}

void teilmodellklasse::SolarAzimuth(int stepDay, int stepMonth, double& azimuth, double& elevation,
                                    double lat, double lon, double atHour) const
{
    solar::SolarAzimuth(stepDay, stepMonth, lat, lon, Setup().referenceMeridian, atHour, azimuth, elevation);
}

double teilmodellklasse::IlluminationCosine(double sunAzimuth, double sunZenith, double slopeAzimuth,
                                            double slopeAngle) const
{
    return solar::IlluminationCosine(sunAzimuth, sunZenith, slopeAzimuth, slopeAngle);
}

solar::DayKind teilmodellklasse::SunriseSunset(int stepDay, int stepMonth, double& rise, double& set,
                                               double lat, double lon) const
{
    return solar::SunriseSunset(stepDay, stepMonth, lat, lon, Setup().referenceMeridian, rise, set);
}

void teilmodellklasse::DaylightFraction()
{
    // SunriseSunset writes the members sunrise and sunset, which the split below reads, so this
    // call has to come first. The kind travels along because the two hours alone do not tell a
    // polar day from a polar night.
    const solar::DayKind kind =
        SunriseSunset(Date().day, Date().month, sunrise, sunset, Setup().latitude, Setup().longitude);
    const solar::DaylightSplit split = solar::DaylightFraction(
        static_cast<double>(Date().hour), TimeShiftHours(), timeInterval, sunrise, sunset, kind);
    nightBeforeSunrise = split.nightBeforeSunrise;
    nightAfterSunset = split.nightAfterSunset;
    nightFraction = split.nightFraction;
    daylightFraction = split.daylightFraction;
    nightFlag = split.nightFlag;
}

// ---------------------------------------------------------------------------
// tracers

void teilmodellklasse::InitTracers(int* error, int count, const TracerSettings* table,
                                   StatisticsRecord* records, int recordCount)
{
    if (error) *error = 0;
    tracerCount = count;
    // Index 0 gets a placeholder in both vectors, so that tracer i sits at index i.
    tracerTable.assign(1, TracerSettings{});
    tracers.clear();
    tracers.resize(1);
    // Besides an empty or absent table, a switched-off module ends here with a count of 0 and no
    // error.
    if (count < 1 || !table || !IsActive())
    {
        tracerCount = 0;
        return;
    }
    // Copies records 0 to count, so the caller's table must really hold count + 1 of them. The
    // decay factor is set in this copy only.
    tracerTable.assign(table, table + count + 1);

    try
    {
        for (int i = 1; i <= count; ++i)
        {
            // The constant below is close to 1 / ln 2, which makes the factor 0.5 to the power of
            // step length over half-life, both in days. A 1440-minute step with a half-life of 1
            // day gives exp(-1 / 1.4427), or about 0.5. Other tracers keep the factor they came
            // with.
            TracerSettings& tracer = tracerTable[i];
            if (tracer.radioactive == 1)
                tracer.decayFactor =
                    std::exp(-(timeInterval / 60.0 / 24.0) / (1.442695041111 * tracer.halfLife));

            // Stored in the vector before it is filled, so that after a failure further down
            // FreeTracers and the destructor still find the grids made so far.
            tracers.push_back(std::make_unique<TracerStore>());
            TracerStore& store = *tracers.back();

            // zone sums: two sums, the zone's code and share, a further sum
            store.zoneSums.assign(static_cast<std::size_t>(std::max(Setup().numZones, 0)) + 1, ZoneRecord{});
            for (int z = 0; z <= Setup().numZones && Setup().zoneTable; ++z)
            {
                // Only the code and the share are taken over; the sums start from the empty
                // record.
                store.zoneSums[z].f(3) = Setup().zoneTable[z].f(3);
                store.zoneSums[z].f(4) = Setup().zoneTable[z].f(4);
            }
            // The statistics object gets the address of this pointer. The store lives on the heap,
            // so that address stays valid while the vector grows, but resizing zoneSums would
            // require setting the pointer again.
            store.zoneSumsData = store.zoneSums.data();

            // "<path><tracer><module>.<extension>", at most 3 + 5 + 3 characters
            const std::string stem = tracer.path + tracer.name.substr(0, 3) + moduleName.substr(0, 5) + ".";
            // Tracer "oxygen18" in module "soilmodel" with extension "stat" gives "oxysoilm.sta"
            // behind the path. No separator is added, so a directory has to end with its own.
            store.statisticsFileName = stem + tracer.statisticsExtension.substr(0, 3);
            int statError = 0;
            store.statistics = std::make_unique<zonalstatistic>(
                &statError, log, relCellArea, Setup().nrows, Setup().ncols, &store.zoneSumsData,
                Setup().numZones, tracer.statisticsCode, kTracerStatisticsPrecision, store.statisticsFileName,
                Setup().outputDirectory, Setup().outputListCount, Setup().outputList);
            // Thrown so that the handler at the end passes the code on and the remaining tracers
            // are skipped.
            if (statError != 0) throw ModelError{statError};
            // The quantity's name holds the tracer's name whole, however long.
            const std::string title =
                "tracer concentration for tracer " + std::to_string(i) + " (" + tracer.name + ") ";
            store.statistics->WriteStatHeader(title, moduleName, records, recordCount);

            // storage grid
            const int storageEntry = FindFreeGridEntry();
            if (storageEntry == 0)
                ThrowFatal(*log, 12,
                           "no free grid left. Please contact the author to set the number of available "
                           "grids to a larger value ",
                           kGridStoreLimit);
            store.storageFileName = stem + tracer.gridExtension.substr(0, 3);
            // The flag is read here, so a warm start has to set it before InitTracers is called.
            if (tracerReadFlag == 1)
            {
                ReadGrid(store.storageFileName, &store.storage, 0, true, true, Setup().nodata, false, false);
            }
            else
            {
                // On a cold start, cells with a zone begin with concentration 0 and the others are
                // marked nodata, in the rows firstRow to lastRow only. Without a zone grid all
                // cells of those rows become nodata.
                store.storage = matrix(1, Setup().nrows, 1, Setup().ncols, 0);
                for (int r = Setup().firstRow; r <= Setup().lastRow; ++r)
                    for (int c = 1; c <= Setup().ncols; ++c)
                        store.storage[r][c] =
                            (zoneGrid && !IsMissing(zoneGrid[r][c], Setup().nodata)) ? 0.0 : Setup().nodata;
            }
            // Registered before the flux grid looks for its entry, so that the search no longer
            // finds this one free.
            RegisterGrid(storageEntry, store.storageFileName, store.storage, nullptr, 1,
                         "concstor_tracer_" + std::to_string(i) + "_" + moduleName, tracer.gridCode, 1,
                         Setup().nrows);
            store.storageIndex = storageEntry;

            // flux grid: an entry of its own, searched like the first
            const int fluxEntry = FindFreeGridEntry();
            if (fluxEntry == 0)
                ThrowFatal(*log, 12,
                           "no free grid left. Please contact the author to set the number of available "
                           "grids to a larger value ",
                           kGridStoreLimit);
            store.flux = matrix(1, Setup().nrows, 1, Setup().ncols, 0);
            RegisterGrid(fluxEntry, std::string(), store.flux, nullptr, 1,
                         "concflux_tracer_" + std::to_string(i) + "_" + moduleName, 0, 1, Setup().nrows);
            store.fluxIndex = fluxEntry;
        }
    }
    catch (const ModelError& e)
    {
        // The exception ends here and only the code goes out. tracerCount still holds the
        // requested count while tracers may be shorter, so the code has to be checked before
        // indexing by that count.
        if (error) *error = e.code;
    }
    catch (...)
    {
        if (error) *error = kNonIntegerExceptionCode;
    }
}

void teilmodellklasse::FreeTracers()
{
    for (std::size_t i = 1; i < tracers.size(); ++i)
    {
        TracerStore* store = tracers[i].get();
        if (!store) continue;
        // The grid store knows these matrices by pointer, so its entries are released before
        // ReleaseTracerMemory frees the memory.
        if (store->storageIndex > 0) ReleaseGrid(store->storageIndex);
        if (store->fluxIndex > 0) ReleaseGrid(store->fluxIndex);
        store->storageIndex = store->fluxIndex = 0;
        // Has to happen while the store is alive, since the statistics read the zone sums kept in
        // it.
        if (store->statistics) store->statistics->FinishStatistics();
    }
    ReleaseTracerMemory();
}

void teilmodellklasse::ReleaseTracerMemory()
{
    for (auto& store : tracers)
    {
        if (!store) continue;
        // The bounds have to equal those used at allocation. The null test covers stores whose
        // set-up stopped halfway.
        if (store->storage) FreeMatrix(store->storage, 1, Setup().nrows, 1, Setup().ncols);
        if (store->flux) FreeMatrix(store->flux, 1, Setup().nrows, 1, Setup().ncols);
        store->storage = store->flux = nullptr;
    }
    // Destroys the statistics and zone sums too, and makes a second call harmless, as when the
    // destructor runs after FreeTracers.
    tracers.clear();
    tracerCount = 0;
}

// ---------------------------------------------------------------------------
// zone ranking

void teilmodellklasse::UseRankedZones(RankedZones& zones)
{
    zoneGrid = zones.grid;
    // Raw pointers into the vectors of zones are handed over. Ranking into the same object again
    // replaces those vectors, so this method then has to be called anew.
    UseZoneSet(zones.table.data(), zones.indexByCode.data(), zones.count, zones.highestCode);
}

RankedZones RankZoneGrid(double** grid, int nrows, int ncols, const ColumnRange* activeColumns, double nodata,
                         double** relCellArea, double cellsize, const std::string& fileName,
                         const std::string& moduleName, DiagnosticsLog& log)
{
    RankedZones result;
    // Works in two passes over the same cells: the first collects and checks the codes, the second
    // sums the areas once the final zone numbers are known.
    result.grid = grid;
    result.fileName = fileName;

    // Visits every cell of the active columns that carries a zone value.
    auto forEachZoneCell = [&](auto&& visit)
    {
        // A null grid visits no cell, so it ends in the same error as a grid full of nodata.
        for (int r = 1; grid && r <= nrows; ++r)
        {
            const ColumnSpan span = RowColumns(activeColumns, r, ncols);
            for (int c = span.first; c <= span.last; ++c)
                if (!IsMissing(grid[r][c], nodata)) visit(r, c, grid[r][c]);
        }
    };
    // Zone code of a cell: the value rounded to the nearest integer (ranking
    // and counting use the same code, so a fractional value never lands in a
    // zone other than its own).
    auto codeOf = [](double v) { return std::floor(v + 0.5); };

    std::vector<int> codes(1, 0);  // zone index -> code, index 0 unused
    std::vector<int> lookup(kHighestZoneCode + 1, 0);
    // Keyed by code and not by zone index, so the later sort does not disturb it.
    std::vector<std::pair<int, int>> firstCellOfCode(kHighestZoneCode + 1);  // code -> its first cell
    int highest = 0;
    forEachZoneCell(
        [&](int r, int c, double v)
        {
            const double code = codeOf(v);
            // Tested as a double, before the conversion to int could overflow; the negated form
            // also rejects NaN. A value of -0.4 rounds to 0 and passes, while -0.6 rounds to -1
            // and fails.
            if (!(code >= 0 && code <= kHighestZoneCode))
                ThrowFatal(log, 3, "wrong zone index in ", fileName, "!\n Zones have to range from 0 to ",
                           kHighestZoneCode, "!");
            const int k = static_cast<int>(code);
            if (lookup[k] != 0) return;
            // codes holds the unused entry 0 as well, so a size of 16001 means 16000 zones exist
            // and this cell would add one more.
            if (static_cast<int>(codes.size()) > kMaxZones)
                ThrowFatal(log, 4, "too much zones in ", fileName, ", (max. ", kMaxZones, "!)");
            codes.push_back(k);
            firstCellOfCode[k] = {r, c};
            // A provisional number that marks the code as seen. It starts at 1, so 0 can mean
            // unseen even for zone code 0.
            lookup[k] = static_cast<int>(codes.size()) - 1;
            highest = std::max(highest, k);
        });
    const int n = static_cast<int>(codes.size()) - 1;

    // ascending order of the codes
    std::sort(codes.begin() + 1, codes.end());
    // Replaces the provisional numbers by the final ones. Codes met in the order 7, 3, 12 were
    // numbered 1, 2, 3; after sorting, 3 maps to 1, 7 to 2 and 12 to 3.
    for (int i = 1; i <= n; ++i) lookup[codes[i]] = i;

    result.count = n;
    result.highestCode = highest;
    result.table.assign(static_cast<std::size_t>(n) + 1, ZoneRecord{});
    result.table[0].f(3) = 1;
    result.table[0].f(4) = 1;
    for (int i = 1; i <= n; ++i) result.table[i].f(3) = codes[i];
    result.firstCell.assign(static_cast<std::size_t>(n) + 1, {0, 0});
    for (int i = 1; i <= n; ++i) result.firstCell[i] = firstCellOfCode[static_cast<std::size_t>(codes[i])];
    // Cut off after the highest code in use, so a code has to be compared with highestCode before
    // it is used as an index here.
    result.indexByCode.assign(lookup.begin(), lookup.begin() + highest + 1);

    forEachZoneCell(
        [&](int r, int c, double v)
        {
            // No range check is needed for the index, because the first pass has already stopped
            // on an invalid code in these same cells.
            ZoneRecord& zone = result.table[result.indexByCode[static_cast<int>(codeOf(v))]];
            // A cell without a valid relative area counts with area 1.
            double weight = 1.0;
            if (relCellArea && !IsMissing(relCellArea[r][c], nodata)) weight = relCellArea[r][c];
            zone.f(2) += 1;
            zone.f(1) += weight;
            zone.f(5) += weight;
        });

    // The total is summed in double so that the zone shares add up to 1.
    double total = 0.0;
    for (int i = 1; i <= n; ++i) total += result.table[i].f(1);
    // Also stops when cells exist but their relative areas add up to 0, which would make the
    // division below meaningless.
    if (n == 0 || total == 0.0) ThrowFatal(log, 7, "all cells in ", fileName, " are NODATA!");
    // Two zones with weights 3 and 1 get the shares 0.75 and 0.25.
    for (int i = 1; i <= n; ++i) result.table[i].f(4) = result.table[i].f(1) / total;
    // Overwrites the 1 set earlier, so record 0 holds an area and not a share. A total of 2500
    // cells of 100 m gives 2500 * 100 * 100 / 1000000 = 25 km2.
    result.table[0].f(4) = total * cellsize * cellsize / 1000000.0;

    if (n > kMaxSubbasins)
        ThrowFatal(log, 4, "too much subbasins (", n, ") in ", moduleName, " (max. ", kMaxSubbasins,
                   "). Ende!");
    return result;
}

void teilmodellklasse::RankZones(RankedZones& result)
{
    const int index = RequireGrid("zonegrid_soilmodel");
    const GridStoreEntry& entry = Setup().gridStore[index];
    LogMessage(*log, "ranking zones from ", entry.fileName, " for ", moduleName);
    // The result is assigned only if the ranking succeeds; after an error the caller's object is
    // unchanged. A null relCellArea makes each cell count as 1.
    result = RankZoneGrid(entry.data, Setup().nrows, Setup().ncols, Setup().activeColumns, Setup().nodata,
                          relCellArea, Setup().cellsize, entry.fileName, moduleName, *log);
    // named as read: a relative name lies in the input directory
    PrependDirectory(Setup().inputDirectory, result.fileName);
}

void teilmodellklasse::CopyMaskedCells(int sourceIndex, int maskIndex, double** target)
{
    if (!target || !Setup().gridStore) return;
    double** source = Setup().gridStore[sourceIndex].data;
    double** mask = Setup().gridStore[maskIndex].data;
    // A grid store entry without data makes the call do nothing, without a message.
    if (!source || !mask) return;
    for (int r = 1; r <= Setup().nrows; ++r)
    {
        const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
        // The mask test is a plain "greater than": with a nodata value of -9999, a mask of 0
        // copies the cell and one of -9999 or below leaves the target as it was. The source value
        // is not tested, so its nodata cells are copied too.
        for (int c = span.first; c <= span.last; ++c)
            if (mask[r][c] > Setup().nodata) target[r][c] = source[r][c];
    }
}
