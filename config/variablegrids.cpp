// Variable grids, periodic standard grids, the per-step output of the
// configuration's grids and their zone statistics.
#include "config/variablegrids.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "config/defltuzr.h"
#include "kernel/cellloop.h"
#include "kernel/nodata.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "tables/multilay.h"

std::string PeriodicGridFileName(const std::string& fileName, const StepDate& date)
{
    const long y = static_cast<long>(date.year), m = static_cast<long>(date.month),
               d = static_cast<long>(date.day), h = static_cast<long>(date.hour);
    return fileName + FormatText("_%04ld%02ld%02ld%02ld", y, m, d, h);
}

bool PeriodicWatchedValue(const std::string& unitWord, const StepDate& date, std::int64_t& watched)
{
    const auto has = [&](char letter) { return unitWord.find(letter) != std::string::npos; };
    if (has('H') || has('D'))
        watched = date.hour;
    else if (has('M'))
        watched = date.day;
    else if (has('Y'))
        watched = date.month;
    else
        return false;
    return true;
}

// ---------------------------------------------------------------------------
// "[variable_grids]"

int defaultini::ReadVariableGrids()
{
    CloseControlFile();
    controlFile = textscan::OpenNamed(Setup().controlFile, "r");
    if (!controlFile) ThrowFatal(*log, 28, "error opening ", Setup().controlFile);
    try
    {
        variableGridCount = 0;
        firstVariableGridEntry = 0;
        variableGrids.assign(1, VariableGrid());
        SeekSection("[variable_grids]", true);
        int count = 0;
        // [variable_grids] number of variable grids; 0: none
        ReadControlValue(controlFile, "%d", &count, " number of variable grids ", restBuffer);
        if (count <= 0)
        {
            CloseControlFile();
            return 0;
        }
        CheckEntryCount(*log, 17, "[variable_grids]", count, 999);
        const int first = FindFreeGridEntry();
        if (first == 0)
            ThrowFatal(*log, 12, "no free grid found in memory (an Position ", kGridStoreLimit, ")\n");
        firstVariableGridEntry = first;
        variableGrids.resize(static_cast<std::size_t>(count) + 1);
        double** zone = Setup().gridStore[1].data;

        for (int g = 1; g <= count; ++g)
        {
            VariableGrid& v = variableGrids[static_cast<std::size_t>(g)];
            // [variable_grids] per grid, one line: file name, label, fill code, default value
            // (the value of a grid that is not read, inside the catchment)
            const bool complete =
                textscan::ReadWord(controlFile, v.fileName) &&
                textscan::ReadWord(controlFile, v.identifier) &&
                ReadIntValueWord(controlFile, v.fillCode,
                                 FormatText("[variable_grids] fill code of grid %d", g)) &&
                ReadFiniteValueWord(controlFile, v.defaultValue,
                                    FormatText("[variable_grids] default value of grid %d", g));
            if (!complete)
                ControlFileError(FormatText("\nfile for vargrid %d or the identifier or the fillcode or the "
                                            "defaultvalue (which is new in version 7.7) in ",
                                            g),
                                 moduleName);
            textscan::SkipRestOfLine(controlFile);
            // [variable_grids] grid write code of the variable grid, own line; 0: not written
            ReadControlValue(controlFile, "%d", &v.writeCode, "Writegrid for a variable grid ", restBuffer);
            // [variable_grids] read flag, own line: 1 read the file at set-up, else fill with the default
            ReadControlValue(controlFile, "%d", &v.readFlag, "Readgrid for a variable grid ", restBuffer);

            v.entry = first + g - 1;
            double** grid = nullptr;
            if (v.readFlag == 1)
            {
                ReadGrid(v.fileName, &grid, v.fillCode, true, true, 0.0, true, true);
            }
            else
            {
                grid = matrix(1, Setup().nrows, 1, Setup().ncols, 0);
                for (int r = 1; r <= Setup().nrows; ++r)
                    for (int c = 1; c <= Setup().ncols; ++c)
                        grid[r][c] = zone && zone[r][c] > Setup().nodata ? v.defaultValue : Setup().nodata;
            }
            RegisterOwnedGrid(v.entry, v.fileName, grid, v.identifier, v.writeCode, 1, Setup().nrows);
            if (v.identifier == "soil_storage") soilStorageGrid = grid;
            variableGridCount = g;
        }
    }
    catch (...)
    {
        CloseControlFile();
        throw;
    }
    CloseControlFile();
    return variableGridCount;
}

void defaultini::ReleaseVariableGridList()
{
    // The grids themselves belong to the registered entries and go with them.
    variableGrids.clear();
    variableGridCount = 0;
    firstVariableGridEntry = 0;
    soilStorageGrid = nullptr;
}

// ---------------------------------------------------------------------------
// per-step output

void defaultini::WriteStandardGrids(const StepDate& date)
{
    SetDate(date);
    // Without variable grids the derived grids registered after the standard
    // grids are handed on as well.
    const int last = variableGridCount > 0 ? firstVariableGridEntry - 1 : standardGridCount + 2;
    for (int i = 2; i <= last && i < kGridStoreSize; ++i) UpdateStatisticGrids(i, true, false);
}

void defaultini::WriteVariableGrids(const StepDate& date)
{
    SetDate(date);
    for (int g = 0; g < variableGridCount; ++g) UpdateStatisticGrids(firstVariableGridEntry + g, true, false);
}

// ---------------------------------------------------------------------------
// periodic standard grids

namespace
{
enum class CodeGrid
{
    None,
    Landuse,
    Soil,
    Irrigation
};

// Grids whose codes the set-up replaced by table indices, by their label in
// the grid table (the land-use grid may since carry the label landuse1).
CodeGrid CodeGridOf(const GridTableEntry& table)
{
    if (table.label == "landuse") return CodeGrid::Landuse;
    if (table.label == "soil_types") return CodeGrid::Soil;
    if (table.label == "irrigation_codes") return CodeGrid::Irrigation;
    return CodeGrid::None;
}

// Re-read and restored content of the land-use, soil and irrigation grids
// holds the codes of the files, while the modules index their tables with
// the grid values: the codes are replaced by table indices again, as at
// set-up (with the replacement's error for a code missing from its table).
// A grid whose file name is exactly "landuse" also rebuilds the land-use
// layer grids of a multilayer table.
void ReplaceCodesAgain(defaultini& config, int index, const GridTableEntry& table)
{
    switch (CodeGridOf(table))
    {
        case CodeGrid::Landuse:
            config.CheckLanduseCodes(index);
            break;
        case CodeGrid::Soil:
            config.CheckSoilCodes(index);
            break;
        case CodeGrid::Irrigation:
            // the set-up replaced irrigation codes only with an irrigation table
            if (config.IrrigationTableRead()) config.CheckIrrigationCodes(index);
            break;
        case CodeGrid::None:
            break;
    }
    if (table.fileName == "landuse" && config.HasMultilayerTable()) config.RebuildLanduseLayers(index);
}
}  // namespace

void defaultini::ReadPeriodicGrids(const StepDate& date, double /*stepMinutes*/)
{
    const int last = std::min<int>(standardGridCount + 2, gridTable.Size() - 1);
    for (int i = 3; i <= last && i < kGridStoreSize; ++i)
    {
        const PeriodicAction action = gridTable.AdvancePeriodic(i, date);
        const GridTableEntry& t = gridTable[i];
        GridStoreEntry& entry = Setup().gridStore[i];
        if (action == PeriodicAction::Reread)
        {
            ReadGrid(t.periodicFileName, &entry.data, t.fillCode, false, true, t.defaultValue, true, true);
            ReplaceCodesAgain(*this, i, t);
        }
        else if (action == PeriodicAction::Restore)
        {
            // Back to the set-up content, in the catchment's active cells.
            double** grid = entry.data;
            double** backup = entry.setupCopy;
            if (grid && backup)
            {
                for (int r = 1; r <= Setup().nrows; ++r)
                {
                    const ColumnSpan range = RowColumns(Setup().activeColumns, r, Setup().ncols);
                    for (int c = range.first; c <= range.last; ++c) grid[r][c] = backup[r][c];
                }
                ReplaceCodesAgain(*this, i, t);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// zone statistics of the grids

void defaultini::InitGridStatistics()
{
    gridStatistics.clear();
    const int last = standardGridCount + 2;
    for (int i = 2; i <= last && i < kGridStoreSize; ++i)
    {
        const GridStoreEntry& entry = Setup().gridStore[i];
        if (entry.statisticsFileName.empty()) continue;
        if (!Setup().zoneTable) ReportAllocationError(1);
        auto t = std::make_unique<GridStatisticsTable>();
        t->entry = i;
        const int* list =
            outputSettings.outputListCodes.empty() ? nullptr : outputSettings.outputListCodes.data();
        const int listLength = list ? outputSettings.outputListCount : 0;
        t->table.Open(ZoneTableSource::Of(*this, listLength, list), entry.statisticsFileName,
                      entry.statisticsCode, 5, entry.shortName, "(default)", statisticsRecords,
                      statisticsRecordCount);
        gridStatistics.push_back(std::move(t));
    }
}

void defaultini::ResetGridStatistics()
{
    for (auto& t : gridStatistics) t->table.Reset();
}

void defaultini::AddGridStatistics()
{
    double** zone = Setup().gridStore[1].data;
    if (!zone || !Setup().zoneIndexByCode) return;
    struct Feed
    {
        ZoneStatisticsTable* table;
        double** grid;
    };
    std::vector<Feed> feeds;
    for (auto& t : gridStatistics)
        if (Setup().gridStore[t->entry].data && t->table.IsActive())
            feeds.push_back(Feed{&t->table, Setup().gridStore[t->entry].data});
    if (feeds.empty()) return;
    // every cell of the zone grid, in the row sums of the tables (merged in
    // row order at the step's end)
    CellDomain cells;
    cells.firstRow = 1;
    cells.lastRow = Setup().nrows;
    cells.ncols = Setup().ncols;
    cells.nodata = Setup().nodata;
    cells.activeColumns = Setup().activeColumns;
    cells.zone = zone;
    CellLoop(cells).ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (const Feed& f : feeds)
                for (int c = span.first; c <= span.last; ++c)
                {
                    const double code = zone[r][c];
                    if (IsMissing(code, Setup().nodata)) continue;
                    f.table->Add(r, c, Setup().zoneIndexByCode[static_cast<int>(code)], f.grid[r][c], 1.0);
                }
        });
}

void defaultini::EndGridStatisticsStep(const StepDate& date)
{
    for (auto& t : gridStatistics) t->table.End(date);
}

void defaultini::FlushGridStatistics()
{
    for (auto& t : gridStatistics) t->table.Flush();
}

void defaultini::FinishGridStatistics()
{
    for (auto& t : gridStatistics) t->table.Finish();
    gridStatistics.clear();
}

// ---------------------------------------------------------------------------
// land-use layers after a re-read

void defaultini::RebuildLanduseLayers(int landuseIndex)
{
    const multilayer_landuse_entry* table = multilayerTableRef;
    if (!table || landuseIndex <= 0 || !Setup().gridStore[landuseIndex].data) return;
    const int entries = table[0].code;  // record 0 holds the number of entries
    const int layers = entries >= 1 ? table[1].layerCount : 0;
    double** landuse = Setup().gridStore[landuseIndex].data;
    double** zone = Setup().gridStore[1].data;
    for (int k = 1; k <= layers && k < static_cast<int>(landuseLayers.size()); ++k)
    {
        double** layer = landuseLayers[static_cast<std::size_t>(k)];
        if (!layer) continue;
        for (int r = 1; r <= Setup().nrows; ++r)
        {
            const ColumnSpan range = RowColumns(Setup().activeColumns, r, Setup().ncols);
            for (int c = range.first; c <= range.last; ++c)
            {
                layer[r][c] = Setup().nodata;
                if (!zone || !(zone[r][c] > Setup().nodata) ||
                    (Setup().mpiRegions && Setup().mpiRegions[r][c] != processNumber))
                    continue;
                // a value that is no entry of the table selects no layer codes
                const double m = std::trunc(landuse[r][c]);
                layer[r][c] =
                    m >= 1 && m <= entries ? table[static_cast<std::size_t>(m)].LayerCode(k) : -9999.0;
            }
        }
    }
}
