// Meteorological interpolation: the step's value of every cell -- scenario
// changes, inverse distance, regression, nearest station, mesh and spline
// methods, limits and scaling -- with the zone statistics and the copies to
// the hydrologic response units.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>

#include "kernel/cellloop.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "kernel/responseunits.h"
#include "kernel/signals.h"
#include "kernel/spinuptable.h"
#include "meteo/altituderegression.h"
#include "meteo/idw.h"
#include "meteo/meteoint.h"
#include "meteo/scenario.h"

// ---------------------------------------------------------------------------
// per-step interpolation

void meteointerpol::UpdateScenarioDayValues(int stepDay, int stepMonth)
{
    // A row holds its two coordinates in columns 0 and 1, the monthly values in 2 to 13 (January
    // in 2) and the day's value in 14. Column 14 is rewritten from the months on each call, so
    // repeated calls do not accumulate, but a call for the day must come before ScenarioValue or
    // ScenarioWithoutPosition reads it.
    for (auto& row : scenarioTable)
    {
        double monthly[13];
        for (int m = 1; m <= 12; ++m) monthly[m] = row[static_cast<std::size_t>(m + 1)];
        row[14] = ScenarioDayValue(monthly, stepDay, stepMonth);
    }
}

// Methods 5 and 6 read the cell of the monthly grid and ignore x and y; the others ignore the cell
// and take the day's value of the table row nearest to x, y.
double meteointerpol::ScenarioValue(int row, int column, double x, double y) const
{
    if (scenarioMethod == 5 || scenarioMethod == 6) return scenarioGrid ? scenarioGrid[row][column] : 0.0;
    if (scenarioCount < 1) return 0.0;
    double best = 1e15;
    double value = 0.0;
    for (const auto& r : scenarioTable)
    {
        const double d2 = (r[0] - x) * (r[0] - x) + (r[1] - y) * (r[1] - y);
        // Squared distances are enough to rank the rows, so no root is taken. With <= the later of
        // two equally distant rows wins, which makes the order of the table matter.
        if (d2 <= best)
        {
            best = d2;
            value = r[14];
        }
    }
    return value;
}

// The replacements are separate settings and need not equal the limits. A value exactly on a limit
// stays as it is.
double meteointerpol::Limited(double value) const
{
    if (value < lowerLimit) return lowerReplacement;
    if (value > upperLimit) return upperReplacement;
    return value;
}

// The order matters: the limits act on the scaled value, before the scenario and the scaling grid,
// so the final value may lie beyond them. With factor 2, upper limit and replacement 50 and a
// scenario factor of 1.1, a value of 30 becomes 60, then 50, then 55.
double meteointerpol::PostProcess(double value, int row, int column, double x, double y) const
{
    value = Limited(value * scalingFactor);
    if (scenarioUse == 1) value = WithScenario(value, ScenarioValue(row, column, x, y));
    if (scalingGrid) value *= scalingGrid[row][column];
    return value;
}

// Below a ratio of 1 the distances are taken from the station coordinates xr and yr, so x and y
// must be given in that same rotated frame.
double meteointerpol::InverseDistance(const StationDataFile& f, double* work, double x, double y) const
{
    if (anisotropyRatio < 1.0)
        return AnisotropicIdwValue(f.View(), f.xr.data(), f.yr.data(), work, x, y, anisotropyRatio, idw);
    return IdwValue(f.View(), work, x, y, idw);
}

double meteointerpol::LapseValue(double x, double y, double z) const
{
    // An upper lapse rate of -9998 or less counts as not given. The inversion height is then
    // withheld too, so the two reach the lapse calculation either both set or both as -9999.
    const bool fixedUpper = upperLapseRate > -9998.0;
    return NearestStationLapseValue(files[0].View(), x, y, z, lapseRate,
                                    fixedUpper ? inversionHeight : -9999.0,
                                    fixedUpper ? upperLapseRate : -9999.0, precipitationType, bound);
}

// Besides the value there are two signals. With keep set, the returned 0 is meaningless and the
// cell must retain its former content; warn tells that an interpolation found no valid value. A
// result below -bound means missing. The function changes no member, so rows can be worked on in
// parallel, given a separate work buffer per thread.
double meteointerpol::CellValue(const StepShared& shared, int r, int c, double* work, bool& keep,
                                bool& warn) const
{
    const int method = interpolationMethod;
    const double z = elevation[r][c];
    if (method == 2 || method == 10)
    {
        if (!shared.regressionValid)
        {
            keep = true;
            return 0.0;
        }
        return RegressionValue(regression, coordX[r][c], coordY[r][c], z, bound);
    }
    // BeginInterpolation has already read the record's grid into result. Handing the cell's own
    // value back sends it through PostProcess like that of the other methods.
    if (method == 9) return result[r][c];
    // Equal station values need no search or weighting. Methods 3 and 11 also end here, with the
    // common value and without their regression part.
    if (shared.allEqual)
    {
        if (!shared.hasEqualValue)
        {
            keep = true;
            return 0.0;
        }
        // Equal readings do not give equal cells here, because the lapse rate still acts on the
        // differences in elevation.
        if (method == 12) return LapseValue(coordX[r][c], coordY[r][c], z);
        // The gradient methods take the common value as the residual field
        // and still add their gradient times the elevation.
        if (method == 6 || method == 8)
        {
            // The gradients come from the second file, whose values may differ even though those
            // of the first are equal. A missing gradient makes the whole cell missing, since the
            // common value alone would lack its elevation part.
            const double gradient = method == 6
                                        ? MeshValue(files[1], work, r, c)
                                        : SplineCellValue(files[1], secondSplineGrid.get(), work, r, c);
            warn = gradient < -bound;
            if (warn) return -bound - 1.0;
            return gradient * z + shared.equalValue;
        }
        return shared.equalValue;
    }
    const StationDataFile& f = files[0];
    switch (method)
    {
        case 1:
        {
            const double v = InverseDistance(f, work, interpX[r][c], interpY[r][c]);
            warn = v < -bound;
            return v;
        }
        case 3:
        case 11:
        {
            // The warning is set as soon as the inverse distance part is missing, even where the
            // regression then supplies the value. With idwFraction 0.25, a regression of 12 and an
            // inverse distance value of 8, the cell gets 0.75 * 12 + 0.25 * 8 = 11.
            const double l = InverseDistance(f, work, interpX[r][c], interpY[r][c]);
            warn = l < -bound;
            if (!shared.regressionValid) return l;
            const double reg = RegressionValue(regression, coordX[r][c], coordY[r][c], z, bound);
            // Without a station in reach the regression stands alone.
            if (l < -bound) return reg;
            return (1.0 - idwFraction) * reg + idwFraction * l;
        }
        case 5:
        {
            const double v = MeshValue(f, work, r, c);
            warn = v < -bound;
            return v;
        }
        case 6:
        {
            // Gradient field times the elevation plus the residual field.
            const double first = MeshValue(f, work, r, c);
            // The first file carries the residuals and the second the gradients per unit of
            // elevation: a residual of 10 and a gradient of -0.006 at elevation 500 give 7. Both
            // must be valid, otherwise a missing marker multiplied by z would pass for a number.
            const double second = MeshValue(files[1], work, r, c);
            warn = first < -bound || second < -bound;
            if (warn) return -bound - 1.0;
            return second * z + first;
        }
        case 7:
        {
            // BeginInterpolation let EvaluateSplines put the spline field on the result grid, so
            // this reads the cell before InterpolateRow overwrites it with the final value.
            const double v = SplineCellValue(f, result, work, r, c);
            warn = v < -bound;
            return v;
        }
        case 8:
        {
            // As method 6, from the two spline fields.
            const double first = SplineCellValue(f, result, work, r, c);
            const double second = SplineCellValue(files[1], secondSplineGrid.get(), work, r, c);
            warn = first < -bound || second < -bound;
            if (warn) return -bound - 1.0;
            return second * z + first;
        }
        case 4:
            return NearestStationValue(f.View(), work, coordX[r][c], coordY[r][c], bound);
        case 12:
            return LapseValue(coordX[r][c], coordY[r][c], z);
        // An unknown method number leaves the cells as they were.
        default:
            keep = true;
            return 0.0;
    }
}

// The sequence for a single input: serial preparation, parallel rows, then copies and statistics.
// InterpolateAll follows the same sequence for several inputs in one loop.
void meteointerpol::Interpolate(const StepDate& date)
{
    const CellDomain domain = InterpolationDomain();
    const StepShared shared = BeginInterpolation(date, domain);
    CellLoop loop(domain);
    loop.ForEachRow([&](int r, ColumnSpan span) { InterpolateRow(shared, domain, r, span); });
    EndInterpolation(date);
}

// Runs several inputs in one thread team instead of starting one per input. Only the unbroken run
// of inputs at the front of the list that match the first one's cells is merged: if the third of
// five differs, the first two share the loop and the last three go through Interpolate singly,
// even if the fourth would match again.
void meteointerpol::InterpolateAll(const std::vector<meteointerpol*>& inputs, const StepDate& date)
{
    if (inputs.empty()) return;
    const CellDomain domain = inputs[0]->InterpolationDomain();
    const auto sameCells = [&](const CellDomain& d)
    {
        // One loop built on the first input's domain serves the merged inputs, so whatever decides
        // which cells are visited has to agree. A property newly added to CellDomain that affects
        // this belongs in the comparison too.
        return d.firstRow == domain.firstRow && d.lastRow == domain.lastRow && d.ncols == domain.ncols &&
               d.nodata == domain.nodata && d.activeColumns == domain.activeColumns &&
               d.zone == domain.zone && d.mpiRegions == domain.mpiRegions &&
               d.processNumber == domain.processNumber && d.hruMasters == domain.hruMasters;
    };
    // The leading inputs with the cells of the first share the loop.
    std::size_t shared = 1;
    while (shared < inputs.size() && sameCells(inputs[shared]->InterpolationDomain())) ++shared;
    // The list is a member of the first input, so its memory is reused from step to step. It is
    // filled before the team starts and only read inside it.
    std::vector<StepShared>& steps = inputs[0]->teamSteps_;
    steps.clear();
    for (std::size_t i = 0; i < shared; ++i) steps.push_back(inputs[i]->BeginInterpolation(date, domain));
    // The inputs whose copies to response units or zone sums follow the
    // loop; they read the masters' values of the first pass.
    std::vector<meteointerpol*>& copies = inputs[0]->teamCopies_;
    // This must follow the BeginInterpolation calls above, because CopiesAfterLoop depends on
    // zoneSumsInLoop, which they set for the step.
    copies.clear();
    for (std::size_t i = 0; i < shared; ++i)
        if (inputs[i]->CopiesAfterLoop()) copies.push_back(inputs[i]);
    // every computed cell, masters of response units or not
    const CellDomain cells = inputs[0]->CellDomainOfModel();
    CellLoop loop(domain);
    RunInTeam(loop,
              [&]
              {
                  loop.ForEachPassRowInTeam(static_cast<int>(shared),
                                            [&](int pass, int r, ColumnSpan span)
                                            {
                                                const auto i = static_cast<std::size_t>(pass);
                                                inputs[i]->InterpolateRow(steps[i], domain, r, span);
                                            });
                  // The list was completed before the team started, so the threads of the team
                  // come to the same decision here and either all enter the second loop or none
                  // does.
                  if (copies.empty()) return;
                  loop.ForEachPassRowInTeam(
                      static_cast<int>(copies.size()), [&](int pass, int r, ColumnSpan span)
                      { copies[static_cast<std::size_t>(pass)]->CopyToUnitsRow(loop, cells, r, span); });
              });
    // EndInterpolation is not called for the merged inputs: their copies and zone sums are already
    // done, and a second pass would count the cells twice. Only the closing of the statistics is
    // left.
    for (std::size_t i = 0; i < shared; ++i) inputs[i]->statistics.End(date);
    for (std::size_t i = shared; i < inputs.size(); ++i) inputs[i]->Interpolate(date);
}

// Restricts the interpolation to the master cells where response units are in use; CopyToUnitsRow
// fills the represented cells afterwards from the wider domain of CellDomainOfModel.
CellDomain meteointerpol::InterpolationDomain()
{
    CellDomainOptions options;
    options.hruMastersOnly = true;
    return CellDomainOf(*this, options);
}

// Serial preparation of a step, which must be finished before InterpolateRow runs for any row. It
// sets the date, the day's scenario values, the grid or spline fields and the scratch buffers, and
// returns the facts the cells share, so that the rows only have to read them.
meteointerpol::StepShared meteointerpol::BeginInterpolation(const StepDate& date, const CellDomain& domain)
{
    // The record must belong to the step.
    if (date.year != current.year || date.month != current.month || date.day != current.day ||
        date.hour != current.hour)
    {
        ThrowFatal(*log, 52,
                   "-----------------------------------------------------------------------------\nerror in "
                   "date columns of ",
                   name, "\n\nfirst Meteo data set (this is the set from which data is get:\n", date.day, ".",
                   date.month, ".", date.year, " ", date.hour, ". h\n\nbut in ", name, ":\n", current.day,
                   ".", current.month, ".", current.year, " ", current.hour,
                   ". h\n\n-----------------------------------------------------------------------------\n");
    }
    SetDate(date);

    // Progress line.
    if (!omp_in_parallel())
    {
        // The sign of the interval is ignored and 0 switches the line off. With an interval of 6
        // and a time shift of 1 hour, the line appears at hours 5, 11, 17 and 23.
        const int interval = std::abs(Setup().progressInterval);
        const long shift = static_cast<long>(std::trunc(TimeShiftHours()));
        if (interval == 1 || (interval > 1 && (date.hour + shift) % interval == 0))
        {
            *log << std::setw(20) << name << " " << date.day << "." << date.month << "." << date.year << " "
                 << date.hour << ". h ";
            if (scenarioUse == 1) *log << "using scenarios!";
            *log << "[end-entry]";
        }
    }

    // Scenario changes of the day.
    if (scenarioUse == 1)
    {
        if (scenarioMethod == 5 || scenarioMethod == 6)
        {
            // The grid holds for a whole month, so it is read again only when the month changes.
            if (date.month != scenarioMonth)
            {
                // Wraps the number into 1 to 12: 13 becomes 1 and 0 becomes 12.
                scenarioMonth = ((date.month - 1) % 12 + 12) % 12 + 1;
                ReadScenarioGrid(scenarioMonth);
            }
        }
        else
        {
            UpdateScenarioDayValues(date.day, date.month);
        }
    }

    // Method 9: the grid of the record.
    if (interpolationMethod == 9)
    {
        // While a grid is being read, Ctrl-C has its default effect; the program's own handler is
        // put back after the read.
        RestoreDefaultSigint();
        if (gridList.currentName == "-9999")
        {
            if (lastValidGridName.empty())
                ThrowFatal(
                    *log, 1050,
                    "interpolation method 9 (read from grid) no valid grid name was found (-9999 as "
                    "input) and no last valid grid name present (i.e., simulation starts, when input list "
                    "file contains -9999 only)");
            // The last valid grid is read again rather than left in place, because the previous
            // step's cell loop wrote its scaled and limited values over it. Keeping those would
            // apply the scaling once more.
            ReadGrid(lastValidGridName, &result, 0, false, true, Setup().nodata, false, true);
        }
        else
        {
            ReadGrid(gridList.currentName, &result, 0, false, true, Setup().nodata, false, true);
            // Remembered only after the read has returned, so a name whose grid could not be read
            // does not become the fallback.
            lastValidGridName = gridList.currentName;
        }
        InstallCtrlCHandler();
    }

    // What all cells share, computed once.
    StepShared shared;
    // A first intercept below -bound marks a regression that could not be determined for this
    // record.
    shared.regressionValid = regression.a1 >= -bound;
    if (!files.empty() && files[0].allEqual && interpolationMethod != 2 && interpolationMethod != 10)
    {
        shared.allEqual = true;
        StationDataFile& f = files[0];
        // Stations count from 1. The first valid value stands for all of them and is also stored
        // at station 1: with a bound of 9000, the readings -9999, 3.2 and 3.2 give 3.2, and
        // station 1 then holds 3.2 too. If none is valid, hasEqualValue stays false and CellValue
        // keeps the old cell values.
        for (int i = 1; i <= f.n; ++i)
        {
            if (f.values[i] >= -bound)
            {
                shared.hasEqualValue = true;
                shared.equalValue = f.values[i];
                f.values[1] = f.values[i];
                break;
            }
        }
    }
    // Must precede the cell loop, because InterpolateRow may already add to the zone sums.
    statistics.Reset();

    // Methods 7 and 8: the spline fields of the record, on the result grid
    // (and the second grid) before the cell loop reads them. A record without
    // any valid value leaves the cells at their previous values, as with
    // every other method.
    if (splines && !(shared.allEqual && !shared.hasEqualValue)) EvaluateSplines();

    // Per-thread scratch of the cell loop.
    const std::size_t scratchSize = scratch.Size() > 0 ? scratch[0].size() : 1 + 2 * kScratchPad;
    scratch.Reserve([scratchSize] { return std::vector<double>(scratchSize, 0.0); });
    // Without copies to response units the loop visits the cells the zone
    // statistics count, and gathers their sums per row.
    zoneSumsInLoop =
        domain.hruMasters == nullptr && !(Setup().spinUpMode > 0 && masterUnitGrid) && statistics.IsActive();
    return shared;
}

// The copies come first, since CopyToUnitsRow may still add cells to the zone sums that End
// closes.
void meteointerpol::EndInterpolation(const StepDate& date)
{
    // Copies to the cells of hydrologic response units, zone statistics.
    CopyToUnitsAndCount();
    statistics.End(date);
}

// Writes only cells of its own row and uses the scratch buffer of the calling thread, which is
// what allows rows to run in parallel. Cells outside the domain are set to nodata and not counted,
// among them those that CopyToUnitsRow fills later.
void meteointerpol::InterpolateRow(const StepShared& shared, const CellDomain& domain, int r, ColumnSpan span)
{
    // The pointer starts kScratchPad elements into the buffer, which leaves room before index 0 as
    // well as behind the used part.
    double* work = scratch.Local().data() + kScratchPad;
    for (int c = span.first; c <= span.last; ++c)
    {
        if (!domain.IsComputed(r, c))
        {
            result[r][c] = Setup().nodata;
            continue;
        }
        bool keep = false, warn = false;
        const double v = CellValue(shared, r, c, work, keep, warn);
        // A kept cell still holds the final value of an earlier step. It skips PostProcess, which
        // would otherwise scale and change it again at each such step, but it still enters the
        // zone sums below.
        if (!keep)
        {
            if (warn && searchRadiusWarnings)
            {
                // The regression methods with inverse distance write one blank, the
                // inverse-distance fallbacks of every other method two.
                const bool withRegression = interpolationMethod == 3 || interpolationMethod == 11;
                LogFromAnyThread(*log, withRegression ? "WARNING: at x=" : "WARNING:  at x=", interpX[r][c],
                                 ", y=", interpY[r][c], " ",
                                 "no station within the specified search radius!");
            }
            result[r][c] = PostProcess(v, r, c, interpX[r][c], interpY[r][c]);
        }
        if (zoneSumsInLoop) AddToZoneSums(r, c);
    }
}

// Zone codes are cut to whole numbers and looked up in the setup's table; a code outside 0 ..
// maxZoneCode goes to zone index 0. With a largest code of 20, code 25 is counted under index 0
// instead of reading past the table.
void meteointerpol::AddToZoneSums(int r, int c)
{
    const int code = static_cast<int>(zoneGrid[r][c]);
    const int zone = (code >= 0 && code <= Setup().maxZoneCode) ? Setup().zoneIndexByCode[code] : 0;
    statistics.Add(r, c, zone, result[r][c], 1.0);
}

// Meaningful only after BeginInterpolation, which sets zoneSumsInLoop for the step. It answers
// true if represented cells need their master's value or if the statistics still have to be
// gathered.
bool meteointerpol::CopiesAfterLoop() const
{
    if (zoneSumsInLoop) return false;  // counted in the cell loop
    const bool copies = Setup().spinUpMode > 0 && masterUnitGrid;
    return copies || statistics.IsActive();  // else nothing to copy or count
}

CellDomain meteointerpol::CellDomainOfModel() { return CellDomainOf(*this); }

// The route for an input interpolated on its own. InterpolateAll calls CopyToUnitsRow from its
// team instead, so for one input and step only one of the two may run.
void meteointerpol::CopyToUnitsAndCount()
{
    if (!CopiesAfterLoop()) return;
    CellLoop loop(CellDomainOf(*this));
    const CellDomain& cells = loop.Domain();
    loop.ForEachRow([&](int r, ColumnSpan span) { CopyToUnitsRow(loop, cells, r, span); });
}

// A missing entry in masterUnitGrid marks a cell represented by another one. Its unit number leads
// to the row and column of the master, which may lie in any row, so the masters must be complete
// before the first call. As masters are only read here, rows do not disturb each other.
void meteointerpol::CopyToUnitsRow(CellLoop& loop, const CellDomain& cells, int r, ColumnSpan span)
{
    const bool copies = Setup().spinUpMode > 0 && masterUnitGrid;
    const std::size_t units =
        (Setup().spinUpMode > 0 && Setup().spinUpTable) ? Setup().spinUpTable->UnitCount() : 0;
    // every computed cell, masters or not: a represented cell takes its
    // master's value (masters are not written here), then its zone sums
    for (int c = span.first; c <= span.last; ++c)
    {
        // Checked per cell so that the row stops soon after a failure in any thread.
        if (loop.Failed()) return;
        if (!cells.IsComputed(r, c)) continue;
        if (copies && IsMissing(masterUnitGrid[r][c], Setup().nodata))
        {
            const double value = unitGrid ? unitGrid[r][c] : Setup().nodata;
            const long u = ResponseUnitOf(value, units);
            if (u == 0)
            {
                // The failure is recorded in the loop instead of thrown here, since an exception
                // must not leave an OpenMP parallel region.
                loop.Fail(*log, kResponseUnitOutOfList, "FATAL: ", name,
                          " interpolation: hydrologic response unit ", value, " of row ", r, ", column ", c,
                          " is not in the list of units (1 .. ", units, ")");
                return;
            }
            const HydrologicResponseUnit& unit = Setup().spinUpTable->units[static_cast<std::size_t>(u)];
            result[r][c] = result[unit.row][unit.column];
        }
        AddToZoneSums(r, c);
    }
}

void meteointerpol::ComputeElevationRegression(int fileIndex)
{
    // Only methods 10 and 11 fit their regression from the station data here; for other methods,
    // or a file index out of range, the call does nothing. Degenerate station positions lead to a
    // warning, not to an error.
    if (interpolationMethod != 10 && interpolationMethod != 11) return;
    if (fileIndex < 0 || fileIndex >= static_cast<int>(files.size())) return;
    const int degenerate = ::ComputeElevationRegression(files[static_cast<std::size_t>(fileIndex)].View(),
                                                        edr, bound, regression);
    if (degenerate > 0)
        LogMessage(*log, "WARNING: elevation dependent regression of ", name, " at ", current.day, ".",
                   current.month, ".", current.year, " ", current.hour,
                   ". h: stations at equal elevations or on one straight line; a horizontal line or no plane "
                   "is used there");
}

double meteointerpol::InterpolateAtPoint(double* work, double x, double y, double z)
{
    return ValueAtPoint(work, x, y, z);
}

// The caller chooses the answer for an absent grid or one without valid cells: a value below
// -bound where that means missing, 0 for the scenario change.
double meteointerpol::MeanOverComputedCells(double** grid, double none)
{
    if (!grid) return none;
    const CellDomain cells = CellDomainOf(*this);
    double sum = 0.0;
    long count = 0;
    for (int r = cells.firstRow; r <= cells.lastRow; ++r)
    {
        const ColumnSpan span = cells.Columns(r);
        for (int c = span.first; c <= span.last; ++c)
            if (cells.IsComputed(r, c) && !IsMissing(grid[r][c], Setup().nodata))
            {
                sum += grid[r][c];
                ++count;
            }
    }
    return count > 0 ? sum / static_cast<double>(count) : none;
}

double meteointerpol::InterpolateAtElevation(double* /*work*/, double z)
{
    // A point known by its elevation alone has no position: no distance, no
    // cell and no plane enter. A method with an elevation part answers with
    // it; a purely positional one with the plain mean of its valid stations
    // (of the cells it computed, for grids).
    if (scenarioUse == 1 && scenarioMethod != 5 && scenarioMethod != 6)
        UpdateScenarioDayValues(current.day, current.month);
    const int method = interpolationMethod;
    const StationView first = files.empty() ? StationView{} : files[0].View();
    // Starts as missing, so a branch that finds nothing valid ends at the test below the switch.
    double value = -bound - 1.0;
    switch (method)
    {
        case 2:
        case 10:
            value = RegressionValueAtElevation(regression, z, bound);
            break;
        case 3:
        case 11:
            value = RegressionValueAtElevation(regression, z, bound);
            // There is no blend with idwFraction here as in a cell, because inverse distance needs
            // a position. The station mean only stands in when the regression is missing.
            if (value < -bound) value = MeanOfValidStations(first, bound);
            break;
        case 6:
        case 8:
            value = MeanOfValidStations(first, bound);
            if (value >= -bound && files.size() > 1)
            {
                const double gradient = MeanOfValidStations(files[1].View(), bound);
                // A missing gradient is returned itself, which marks the result as missing. A mean
                // residual of 10 and a mean gradient of -0.006 at z = 500 give 7.
                value = gradient < -bound ? gradient : value + gradient * z;
            }
            break;
        case 9:
            value = MeanOverComputedCells(result, -bound - 1.0);
            break;
        case 12:
        {
            const bool fixedUpper = upperLapseRate > -9998.0;
            value = MeanLapseValue(first, z, lapseRate, fixedUpper ? inversionHeight : -9999.0,
                                   fixedUpper ? upperLapseRate : -9999.0, precipitationType, bound);
            break;
        }
        default:  // 1, 4, 5, 7: positional alone
            value = MeanOfValidStations(first, bound);
            break;
    }
    // A missing value leaves before scaling and limits, as the lower limit would otherwise turn it
    // into an ordinary number.
    if (value < -bound) return value;
    value = Limited(value * scalingFactor);
    if (scenarioUse == 1) value = WithScenario(value, ScenarioWithoutPosition());
    return value;
}

// Rows of the table count equally, wherever their points lie. The day's values in column 14 must
// be current, which InterpolateAtElevation ensures beforehand.
double meteointerpol::ScenarioWithoutPosition()
{
    if (scenarioMethod == 5 || scenarioMethod == 6) return MeanOverComputedCells(scenarioGrid, 0.0);
    if (scenarioCount < 1 || scenarioTable.empty()) return 0.0;
    double sum = 0.0;
    for (const auto& r : scenarioTable) sum += r[14];
    return sum / static_cast<double>(scenarioTable.size());
}

double meteointerpol::WithScenario(double value, double s) const
{
    return (scenarioMethod == 1 || scenarioMethod == 6) ? value + s : value * s;
}

// The counterpart of CellValue for a free point, such as a station of another input. It applies
// scaling, limits and scenario but not the scaling grid, and returns a value below -bound if none
// is found. With scenarios on it rewrites column 14 of the table, so threads must not call it on
// the same object at once.
double meteointerpol::ValueAtPoint(double* work, double x, double y, double z)
{
    if (scenarioUse == 1 && scenarioMethod != 5 && scenarioMethod != 6)
        UpdateScenarioDayValues(current.day, current.month);
    double xr = x, yr = y;
    if (anisotropyRatio < 1.0)
        RotatePoint(x, y, Setup().xllcorner, Setup().yllcorner, anisotropySlope, xr, yr);
    const auto regressionValue = [&] { return RegressionValue(regression, x, y, z, bound); };
    // a point beyond the grid (or far beyond it) takes the nearest border cell;
    // the index is bounded before it becomes a whole number
    const auto borderCell = [](double index, int last) {
        // The negated comparison also sends an index that is not a number to cell 1.
        return !(index >= 1.0) ? 1 : index >= last ? last : static_cast<int>(index);
    };
    // Rows count from the north, but y grows from the lower edge. With 100 rows, a cell size of 50
    // and the corner at 0, y = 120 lies in row 100 - 2 = 98, and x = 120 in column 3.
    const int row =
        borderCell(Setup().nrows - std::trunc((y - Setup().yllcorner) / Setup().cellsize), Setup().nrows);
    const int column =
        borderCell(std::trunc((x - Setup().xllcorner) / Setup().cellsize) + 1.0, Setup().ncols);

    double value = -bound - 1.0;
    const int method = interpolationMethod;
    auto distance = [&]()
    {
        return anisotropyRatio < 1.0 ? InverseDistance(files[0], work, xr, yr)
                                     : IdwValue(files[0].View(), work, x, y, idw);
    };
    switch (method)
    {
        case 1:
            value = distance();
            break;
        case 2:
        case 10:
            value = regressionValue();
            break;
        case 3:
        case 11:
        {
            // Either part stands alone if the other is missing; if both are, the result stays
            // below -bound.
            const double i = distance();
            const double r = regressionValue();
            if (i >= -bound && r >= -bound)
                value = idwFraction * i + (1.0 - idwFraction) * r;
            else if (r >= -bound)
                value = r;
            else
                value = i;
            break;
        }
        case 4:
            value = NearestStationValue(files[0].View(), work, x, y, bound);
            break;
        case 5:
        case 6:
        {
            value = MeshValueAt(files[0], work, row, column, xr, yr);
            if (method == 6 && value >= -bound)
            {
                const double gradient = MeshValueAt(files[1], work, row, column, xr, yr);
                value = gradient < -bound ? gradient : value + gradient * PointElevation(row, column, z);
            }
            break;
        }
        case 7:
        case 8:
        {
            // The station nearest to the point itself, both in the frame of the
            // mesh (a gauge outside the catchment has no interpolation
            // coordinates of its cell).
            const StationDataFile& f = files[0];
            // The view puts the rotated coordinates in the place of the plain ones, so that the
            // nearest station is found in the same frame as xr and yr. It only points into the
            // arrays of f and must not outlive them.
            const StationView rotated{f.n, f.xr.data(), f.yr.data(), f.altitude.data(), f.values.data()};
            value = NearestStationValue(rotated, work, xr, yr, bound);
            if (method == 8 && value >= -bound)
            {
                const StationDataFile& g = files[1];
                const StationView gradients{g.n, g.xr.data(), g.yr.data(), g.altitude.data(),
                                            g.values.data()};
                const double gradient = NearestStationValue(gradients, work, xr, yr, bound);
                value = gradient < -bound ? gradient : value + gradient * PointElevation(row, column, z);
            }
            break;
        }
        case 9:
            value = result[row][column];
            break;
        case 12:
            value = LapseValue(x, y, z);
            break;
        default:
            break;
    }
    if (value < -bound) return value;
    value = Limited(value * scalingFactor);
    if (scenarioUse == 1) value = WithScenario(value, ScenarioValue(row, column, x, y));
    return value;
}
