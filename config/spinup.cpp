// "[SpinUp]": the SpinUp settings handed to the application driver and the
// hydrologic response units with their grids.
//
// Section layout (values in order, the rest of each line is free text):
//   SpinUp switch (0: no SpinUp, nothing else is read)
//   doTemperaturePreSpinUp and repeatCnt (on one line or on two)
//   numGrids
//   numGrids lines: grid label, class width, method word
// With numGrids 0 the units come from the standard grid
// "HydrologicResponseUnits", whose values are renumbered 1, 2, ...
#include "config/spinup.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "config/defltuzr.h"
#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/nodata.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"

namespace
{
// Adds a unit for a key met for the first time at (row, column), or finds
// the unit of a known key; returns the unit's id.
std::uint64_t UnitOf(SpinUpTable& table, std::unordered_map<std::string, std::uint64_t>& known,
                     const std::string& key, int row, int column, bool& isNew)
{
    const auto found = known.find(key);
    if (found != known.end())
    {
        isNew = false;
        return found->second;
    }
    HydrologicResponseUnit unit;
    unit.id = static_cast<std::uint64_t>(table.UnitCount() + 1);
    unit.key = key;
    unit.row = row;
    unit.column = column;
    table.units.push_back(unit);
    known.emplace(key, unit.id);
    isNew = true;
    return unit.id;
}

// A new grid of the configuration's geometry, nodata in every cell, registered
// at `index` (write code 0, all rows); freed again when the registration is
// refused. Cells that no unit claims stay nodata, outside the catchment too.
double** RegisterUnitGrid(defaultini& config, int index, const std::string& fileName,
                          const std::string& label)
{
    double** grid = config.matrix(1, config.Setup().nrows, 1, config.Setup().ncols, 0);
    for (int r = 1; r <= config.Setup().nrows; ++r)
        for (int c = 0; c <= config.Setup().ncols; ++c) grid[r][c] = config.Setup().nodata;
    config.RegisterOwnedGrid(index, fileName, grid, label, 0, 1, config.Setup().nrows);
    return grid;
}
}  // namespace

double HruClassOf(double value, const HruDefinition& definition)
{
    const double v = definition.UsesSquareRoot() ? std::sqrt(std::fabs(value)) : value;
    return std::floor(v / definition.classWidth);
}

std::string HruKeyPart(double hruClass) { return FormatText("%04.0lf'", hruClass); }

std::string HruGivenKey(double value) { return FormatText("%0.lf", value); }

namespace
{
// Units of the classified grids: each catchment cell's key joins the classes
// of its values in the grids (up to the first grid without a value there);
// cells of one key form one unit. Makes and registers the unit grid
// "HydrologicResponseUnits" and the grid of each unit's first cell,
// "MasterHydrologicResponseUnits", at the first free store entries.
void ClassifyUnits(defaultini& config, const std::vector<HruDefinition>& definitions,
                   const std::vector<double**>& grids, SpinUpTable& table, int& unitGrid, int& masterGrid)
{
    const int nrows = config.Setup().nrows, ncols = config.Setup().ncols;
    const double nodata = config.Setup().nodata;
    double** zone = config.Setup().gridStore[1].data;
    std::unordered_map<std::string, std::uint64_t> known;
    unitGrid = config.FindFreeGridEntry();
    if (unitGrid == 0)
        ThrowFatal(*config.log, 12,
                   "when trying to create HRU grid: no free grid found in memory (max position ",
                   kGridStoreLimit, ")");
    double** hru =
        RegisterUnitGrid(config, unitGrid, "All_HydrologicResponseUnits", "HydrologicResponseUnits");
    masterGrid = unitGrid + 1;
    double** master = RegisterUnitGrid(config, masterGrid, "Master_HydrologicResponseUnits",
                                       "MasterHydrologicResponseUnits");

    const std::size_t n = definitions.size();
    std::string key;
    for (int r = 1; r <= nrows; ++r)
    {
        const ColumnSpan range = RowColumns(config.Setup().activeColumns, r, ncols);
        for (int c = range.first; c <= range.last; ++c)
        {
            hru[r][c] = nodata;
            master[r][c] = nodata;
            key.clear();
            bool classified = false;
            const auto valueAt = [&](std::size_t k) { return grids[k] ? grids[k][r][c] : nodata; };
            if (n >= 1 && !IsMissing(valueAt(0), nodata))
            {
                for (std::size_t k = 0; k < n; ++k)
                {
                    if (!zone || IsMissing(zone[r][c], nodata) ||
                        (config.Setup().mpiRegions &&
                         config.Setup().mpiRegions[r][c] != config.processNumber))
                        break;
                    classified = true;
                    const double hruClass = HruClassOf(valueAt(k), definitions[k]);
                    if (!(hruClass <= 9999.0))
                        ThrowFatal(*config.log, 1031, "Creating HRUs resulted in a re-classify result of ",
                                   hruClass, " for grid ", definitions[k].label, " at row=", r,
                                   " and col=", c,
                                   ". Only 10'000 Classes are allowed for each grid. Choose a larger "
                                   "class width or use lg2 spacing to reduce the amount of HRUs.");
                    key += HruKeyPart(hruClass);
                    if (k + 1 < n && IsMissing(valueAt(k + 1), nodata)) break;
                }
            }
            if (!classified) continue;
            bool isNew = false;
            const double id = static_cast<double>(UnitOf(table, known, key, r, c, isNew));
            hru[r][c] = id;
            if (isNew) master[r][c] = id;
        }
    }
}

// Units of the standard grid "HydrologicResponseUnits": one per value,
// renumbered 1, 2, ... in the order met; the grid of each unit's first cell
// is made and registered at the first free store entry.
void UnitsOfGivenGrid(defaultini& config, SpinUpTable& table, int& unitGrid, int& masterGrid)
{
    const int nrows = config.Setup().nrows, ncols = config.Setup().ncols;
    const double nodata = config.Setup().nodata;
    std::unordered_map<std::string, std::uint64_t> known;
    unitGrid = config.FindGrid(label::kResponseUnits);
    if (unitGrid == 0)
        ThrowFatal(*config.log, 1030, "standard grid with identifier ", "HydrologicResponseUnits",
                   " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)");
    masterGrid = config.FindFreeGridEntry();
    if (masterGrid == 0)
        ThrowFatal(*config.log, 12,
                   "when trying to create HRUMaster grid: no free grid found in memory (max "
                   "position ",
                   kGridStoreLimit, ")");
    double** hru = config.Setup().gridStore[unitGrid].data;
    double** master = RegisterUnitGrid(config, masterGrid, "MasterHydrologicResponseUnits",
                                       "MasterHydrologicResponseUnits");
    for (int r = 1; r <= nrows; ++r)
    {
        const ColumnSpan range = RowColumns(config.Setup().activeColumns, r, ncols);
        for (int c = range.first; c <= range.last; ++c)
        {
            master[r][c] = nodata;
            bool isNew = false;
            const double id = static_cast<double>(UnitOf(table, known, HruGivenKey(hru[r][c]), r, c, isNew));
            hru[r][c] = id;
            if (isNew) master[r][c] = id;
        }
    }
}
}  // namespace

void defaultini::InitSpinUp(int& spinUpSwitch, int& doTemperaturePreSpinUp, int& repeatCnt,
                            std::unique_ptr<SpinUpTable>& units)
{
    LogMessage(*log, "DEBUG: Creating HRUs");
    units = std::make_unique<SpinUpTable>();
    SpinUpTable& table = *units;

    CloseControlFile();
    controlFile = textscan::OpenNamed(Setup().controlFile, "r");
    if (!controlFile) ThrowFatal(*log, 28, "Error opening ", Setup().controlFile);

    int unitGrid = 0;  // store entries of the two unit grids, once made
    int masterGrid = 0;
    try
    {
        if (!SeekSection("[SpinUp]", false))
        {
            spinUpSwitch = 0;
            doTemperaturePreSpinUp = 0;
            repeatCnt = 0;
            CloseControlFile();
            return;
        }
        // [SpinUp] SpinUp switch: 0 none, 1 the model period is repeated repeatCnt times
        ReadControlValue(controlFile, "%d", &spinUpSwitch, "SpinUp-switch not found", restBuffer);
        if (spinUpSwitch == 0)
        {
            CloseControlFile();
            return;
        }
        // [SpinUp] doTemperaturePreSpinUp: 1 drive the soil temperatures alone first; same or next line
        // as repeatCnt
        if (!ReadIntValueWord(controlFile, doTemperaturePreSpinUp, "[SpinUp] doTemperaturePreSpinUp"))
            ControlFileError("doTemperaturePreSpinUp not found", moduleName);
        // [SpinUp] repeatCnt: number of runs of the model period
        ReadControlValue(controlFile, "%d", &repeatCnt, "repeatCnt not found", restBuffer);
        int numGrids = 0;
        // [SpinUp] numGrids: classified grids of the units; 0: units from the grid "HydrologicResponseUnits"
        ReadControlValue(controlFile, "%d", &numGrids, "numGrids not found", restBuffer);

        std::vector<HruDefinition> definitions;
        std::vector<double**> grids;
        for (int k = 1; k <= numGrids; ++k)
        {
            HruDefinition d;
            // [SpinUp] per classified grid: label, class width (grid unit), method word ("sqrt": classes
            // of the square root of the absolute value)
            const bool complete =
                textscan::ReadWord(controlFile, d.label) &&
                ReadFiniteValueWord(controlFile, d.classWidth, "[SpinUp] class width of " + d.label) &&
                textscan::ReadWord(controlFile, d.method);
            if (!complete) ControlFileError(" error reading HRU defintions ", moduleName);
            textscan::SkipRestOfLine(controlFile);
            // the label as given, or as a standard grid's bracketed label
            const std::string bracketed = "[" + d.label + "]";
            const int index = RequireOneOf3Grids(d.label, bracketed, d.label);
            definitions.push_back(d);
            grids.push_back(Setup().gridStore[index].data);
        }

        if (numGrids != 0)
        {
            ClassifyUnits(*this, definitions, grids, table, unitGrid, masterGrid);
        }
        else
        {
            UnitsOfGivenGrid(*this, table, unitGrid, masterGrid);
        }
    }
    catch (...)
    {
        CloseControlFile();
        throw;
    }

    std::FILE* file = controlFile;
    controlFile = nullptr;
    if (std::fclose(file) != 0) ThrowFatal(*log, 11, "error closing ", Setup().controlFile);

    WriteGrid(Setup().gridStore[unitGrid].fileName, Setup().gridStore[unitGrid].data, Setup().writeAsciiGrids,
              Setup().writeDoubleGrids);
    WriteGrid(Setup().gridStore[masterGrid].fileName, Setup().gridStore[masterGrid].data,
              Setup().writeAsciiGrids, Setup().writeDoubleGrids);
}
