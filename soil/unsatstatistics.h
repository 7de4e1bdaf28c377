// Zone statistics of the unsaturated zone: the tables of the section's
// statistics lines (groundwater level, recharge, soil moisture, runoff
// components, ...) by their keys, the sums they gather over a step, the
// sub-steps the column solver repeated in halves, the soil water figures
// of the start-up report, and the cells' sub-step values of the glacier
// resizing and thaw-depth tables (GlacierThawStatistics).
//
// The tables open at the module's set-up from the section's statistics lines
// (OpenFirst, OpenDrainageAndPonding, OpenGlacierResizing, OpenLine); the
// module walks its cells, and this collaborator keeps the tables and their
// step: the cell loop hands it each
// cell's grid values (Feeds, AddCell), the runoff pass sets the subbasins'
// values (SetZoneMean), and the step's end writes a row per table (EndStep).
// Tables whose line is switched off, or that were never opened, take nothing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kernel/zonetable.h"
#include "soil/unsatcfg.h"

class SoilModelContext;

// What the tables of the set-up read of the module: its zone set, grid and
// output directory, its name and the run's statistics records.
struct ZoneTableOwner
{
    ZoneTableSource source;
    std::string moduleName;
    StatisticsRecord* records = nullptr;
    int recordCount = 0;

    static ZoneTableOwner Of(const SoilModelContext& module);
};

class UnsatZoneStatistics
{
public:
    // Opens the table of `key` from a statistics line (file name and code)
    // and writes its header.
    void Open(const ZoneTableSource& source, const std::string& key, const std::string& fileName, int code,
              int precision, const std::string& title, const std::string& moduleName,
              StatisticsRecord* records, int recordCount);
    // The open table of `key`, null when it was not opened.
    ZoneStatisticsTable* Table(const std::string& key);
    // A table of `key` exists (opened at the set-up, also when its code switches it off).
    bool Has(const std::string& key) const { return tables_.count(key) != 0; }

    // ---- the tables of the set-up ---------------------------------------------
    // Opens the table of `key` for a statistics line of the module `owner`
    // (its zone set and name, the run's statistics records).
    void OpenLine(const ZoneTableOwner& owner, const std::string& key, const StatisticsLine& line,
                  const std::string& title, int precision);
    // The tables of every switched-on run: groundwater level and recharge,
    // soil moisture, root depth, infiltration excess, the runoff components,
    // macropore and total infiltration; the sub-steps with the dynamic
    // sub-step method (3), the thaw depth with heat transfer.
    void OpenFirst(const ZoneTableOwner& owner, const UnsatModelSettings& settings,
                   const HeatTransferSettings& heat);
    // Drainage discharge and ponding storage, each when its grid is present.
    void OpenDrainageAndPonding(const ZoneTableOwner& owner, const UnsatModelSettings& settings,
                                bool drainage, bool ponding);
    // The soil water immobilised or mobilised by glacier resizing, in a file
    // named after the SB_2 line with "_immo" before its extension; an SB_2
    // name without extension stops the set-up (103).
    void OpenGlacierResizing(const ZoneTableOwner& owner, const UnsatModelSettings& settings);

    // ---- the step -----------------------------------------------------------
    // Start of a step: every table's sums start again.
    void BeginStep();
    // End of a step: every table writes its row for the date.
    void EndStep(const StepDate& date);
    // The subbasin value `value` of zone `zone` into the table of `key`, if any.
    void SetZoneMean(const std::string& key, int zone, double value);
    // Buffered rows to their files; at the end of the run the tables close.
    void Flush();
    void Finish();

    // ---- sub-step feeds of the cell loop -------------------------------------
    // A grid whose cell values (times `factor`) a table sums every sub-step;
    // a water store (`storage`) is taken after the step's last sub-step only,
    // as its content at the step's end.
    struct FeedSpec
    {
        const char* key;
        double** grid;
        double factor;
        bool storage = false;
    };
    struct Feed
    {
        ZoneStatisticsTable* table;
        double** grid;
        double factor;
    };
    // The feeds of the open tables with a grid; stores only at the last sub-step.
    std::vector<Feed> Feeds(const std::vector<FeedSpec>& specs, bool lastSubStep);
    // One cell of zone `zone` with glacier share `glacier` (0 .. 1): the
    // unglacierized share takes the grid values, the glacierized share adds
    // zero with its weight. Safe from the worker of row `row`.
    static void AddCell(const std::vector<Feed>& feeds, int row, int column, int zone, double glacier)
    {
        for (const Feed& t : feeds)
        {
            if (glacier < 1.0) t.table->Add(row, column, zone, t.factor * t.grid[row][column], 1.0 - glacier);
            if (glacier > 0.0) t.table->Add(row, column, zone, 0.0, glacier);
        }
    }

    // ---- solver repetitions --------------------------------------------------
    // Sub-steps of the step repeated in halves and pieces left unconverged at
    // the finest halving; added by the cell loop's workers (atomic), taken
    // (and started again) once per step by the control thread.
    struct Repetitions
    {
        long halved = 0;
        long unconverged = 0;
    };
    void AddRepetitions(long halved, long unconverged);
    Repetitions TakeRepetitions();

    // ---- start-up report ----------------------------------------------------
    // Soil water at the run's start: the control point's column, mm, and the
    // means over the unglacierized and glacierized shares of the cells, m3/m2.
    struct StartWater
    {
        double controlPoint = 0.0;
        double free = 0.0;
        double glacier = 0.0;
    };
    void SetStartControlPointWater(double mm) { start_.controlPoint = mm; }
    void SetStartMeans(double free, double glacier)
    {
        start_.free = free;
        start_.glacier = glacier;
    }
    const StartWater& Start() const { return start_; }

private:
    std::map<std::string, ZoneStatisticsTable> tables_;  // by statistics line (e.g. "GWSTAND")
    Repetitions repetitions_;
    StartWater start_;
};

// Sub-step values of the glacier-resizing and thaw-depth statistics: the
// open tables with the grids they sum (a table is null when off).
struct GlacierThawStatistics
{
    ZoneStatisticsTable* immobilised = nullptr;  // "SB_2_immo"
    ZoneStatisticsTable* thaw = nullptr;         // "THAWDEPTH"
    double** glacier = nullptr;                  // glacierized share now and before the update
    double** glacierOld = nullptr;
    double** profileWater = nullptr;  // "SB_2_grid"
    double** thawDepth = nullptr;

    // The tables that are open and have their grids (thaw depth only with heat transfer).
    static GlacierThawStatistics Open(UnsatZoneStatistics& statistics, double** glacier, double** glacierOld,
                                      double** profileWater, double** thawDepth, bool heatTransfer);
    bool Any() const { return immobilised || thaw; }
    // A cell of subbasin `zone` with glacierized share g: the soil water
    // immobilised (positive) or set free by the glacier's change of area,
    // per share, and the thaw depth.
    void AddCell(int r, int c, int zone, double g) const;
};
