// Irrigation (`irrigationclass`, torvi-richards only): per cell and step the
// water applied by the rule of the cell's irrigation type (surface/irrigphys.h),
// taken from groundwater or from the channels and reservoirs of discharge
// routing, and added to the cell's "precipitation" before interception and
// snow; section "[irrigation]".
//
// Section, after the flow control parameter and the time interval:
//   <file> <code>   table "irrigation water amount from groundwater [mm]"
//   <file> <code>   table "irrigation water amount from  surface water [mm]"
//
// Step (control thread; the cell passes run in the kit's cell loop):
//   1. demand of every cell (grid "irrigation_amounts", mm per step); both
//      tables count every cell of a zone, with 0 where the water does not
//      come from their source;
//   2. surface-water supply per zone from the reservoir at the subbasin's
//      outlet and from the channels, upstream zones first; with a shortage the
//      surface-water amounts of a zone are scaled to the water it gets;
//   3. application: precipitation += amount, tracer concentrations mixed.
// The per-zone surface-water withdrawals (GetIrrigationWithdrawals) go to
// discharge routing, which takes the water from its channels and reservoirs
// in its step. Groundwater irrigation is taken from no storage of the model.
//
// The streams give at most what they hold: routing reports per zone the
// channel water it gave (SetRoutingArrays). Irrigation applies the
// water of a step before routing runs, so a stream that falls dry within the
// step can give less than was applied; the rest is owed by the stream, asked
// for again with the zone's next withdrawals and taken before any new
// channel water of the zone is offered to the fields.
//
// State between steps (kept for a warm start in the "[irrigation]" section
// of the storage content file): per cell the amount of the last step, which
// the controlled rules (methods 3 and 4) continue as irrigation in progress,
// with the root-zone water content and the transpiration ratio the last step
// left (what the rules read at the next step; a set-up derives them anew)
// and the method of the rule, and per zone the channel water still owed.
// "irrigation_amounts" holds the amounts of the current step only.
//
// Files: irrigate.cpp (set-up, wiring, step), irrigstate.cpp (the storage
// section), irrigphys.cpp (the per-cell rules and the supply of the zones).
//
// Irrigation needs discharge routing: with irrigation on, a missing routing
// array stops the set-up with code 60. Off with SpinUp mode 1.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/gridbind.h"
#include "kernel/riverlinks.h"
#include "kernel/teilmod.h"
#include "kernel/zonetable.h"
#include "surface/irrigphys.h"

struct irrigation_entry;  // irrigation table record (parameter tables)
struct riverflow_table;   // per-zone river record (unsaturated zone)

class irrigationclass : public teilmodellklasse
{
public:
    // `setup` carries the soil model's zone set. Errors are stored in
    // *errorOut (103 for anything that is not an integer code) and thrown.
    irrigationclass(int* errorOut, const CommonSetup& setup, irrigation_entry* irrigationTable,
                    const std::string& section = "irrigation");

    // On and not in SpinUp mode 1: the module computes.
    bool Running() const { return IsActive() != 0 && Setup().spinUpMode != 1; }

    virtual void SetRiverflowTable(riverflow_table* table);
    // Looks up the soil model's tracer storage grids.
    virtual void LinkSoilTracerStorage();
    // Routing's arrays: the water available for irrigation from the channels
    // and from reservoirs, the network arrays (tributary zones, downstream
    // zone, subbasin of zone), the two per-zone area arrays (kept only); with
    // irrigation on, a null one stops the set-up (60), in that order. The
    // per-zone channel water given for irrigation in routing's last step (mm
    // over the zone); null: none is settled.
    virtual void SetRoutingArrays(const RoutingIrrigationView& arrays);
    // Keeps the storage content file's name (read flags 2 and 4: none; the
    // section is then not written either) and, unless the read flag is 0,
    // reads the "[irrigation]" section: a file or section that is missing
    // starts without irrigation in progress (a WARNING); a section of another
    // zone count, a cell outside the catchment, a cell listed twice, a count
    // that does not match the cells listed or a value that is not a finite
    // amount of 0 or more stops the set-up with code 71, naming the file and
    // the line. The irrigation grid and table may change between the runs of
    // a chain: the amount in progress of a cell that is no longer irrigated
    // is dropped, one above what a step of the cell's present rule brings is
    // dropped (dated rules) or capped there (soil-moisture and transpiration
    // rules), all said in one WARNING; so is the amount of a dated rule that
    // is now a soil-moisture or transpiration rule (dropped: the new rule
    // decides anew). Dropped water is neither applied nor taken from its
    // source, so the water balance stays closed. Switched off (flow control
    // parameter 0), the module reads the section all the same: the water in
    // progress is dropped with that WARNING, and the channel water the
    // streams owe the fields of the earlier run is asked of routing in every
    // step until given (GetIrrigationWithdrawals then holds the records; a
    // file without the section is no earlier irrigation, said by no message).
    // The driver calls it before it hands the withdrawals to routing.
    void ReadIrrigationStorage(const char* storageFile, int readFlag);
    // Appends the "[irrigation]" section to the storage content file.
    void WriteIrrigationStorage() const;
    // Keeps the soil state of the irrigated cells (root-zone water content and
    // ratio of real to potential transpiration) for the storage section: the
    // driver calls it before the soil model releases its grids at the end of
    // the run, and the section written later holds these values.
    void KeepSoilStateForStorage();
    // Channel water owed to zone z by its stream after routing's last step,
    // mm over the zone.
    double Owed(int z) const;
    // Per-zone withdrawals from surface water (five doubles per zone 0 .. Z:
    // weight sum, sum of amount x weight x relative cell area, zone code,
    // zone share, sum of weight x relative cell area); null when not running,
    // unless switched off with channel water owed (then only that water).
    // Routing rewrites field 2 in place every step; irrigation refills it.
    virtual ZoneRecord* GetIrrigationWithdrawals()
    {
        return Running() || carriesOwedWater_ ? withdrawals_.data() : nullptr;
    }

    void InitTracers(int* error, int count, const TracerSettings* table, StatisticsRecord* records,
                     int recordCount) override;
    void FreeTracers() override;
    void RunStep(const StepDate& date) override;
    void FlushStatistics() override;
    void Release() override;
    // The irrigation amounts are the soil model's grid, written here for the soil model's step.
    DataFlowNotes DataFlow() const override;

    // What the last step did, for tests and reports.
    struct StepView
    {
        irrig::SupplyResult supply;
        std::vector<double> demand;      // d(z), mm over the zone
        double surfaceVolume = 0.0;      // surface water applied, m3
        double groundwaterVolume = 0.0;  // groundwater applied, m3
        double otherVolume = 0.0;        // water of other origins applied, m3
    };
    const StepView& View() const { return view_; }

private:
    irrigation_entry* irrigationTable = nullptr;  // borrowed
    riverflow_table* riverflow = nullptr;         // borrowed
    double** maxIrrig = nullptr;                  // borrowed from routing
    double** maxIrrigFromReservoirs = nullptr;
    int** routingTarget = nullptr;
    double** abfrel = nullptr;

    // [irrigation] the two tables: file names and statistics codes
    std::string groundwaterStat, surfaceStat;
    int groundwaterStatCode = 0, surfaceStatCode = 0;

    void RequireRoutingArray(const void* array, const char* detail) const;
    void DemandPass(CellLoop& loop, const StepDate& date);
    void ApplicationPass(CellLoop& loop);
    // The cell's irrigation entry index (1 .. N), 0 for a cell without one.
    int EntryOf(int r, int c) const;
    int ZoneOf(int r, int c) const;
    double RelativeArea(int r, int c) const;  // relative cell area, 1 without one
    double CellArea(int r, int c) const;      // m2
    std::size_t CellIndex(int r, int c) const
    {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(Setup().ncols + 1) +
               static_cast<std::size_t>(c);
    }
    // The streams' part of the last withdrawals that they did not give.
    void SettleChannelWater();
    // Adds the owed water to routing's withdrawal records and keeps what is asked.
    void AskForChannelWater();
    // Switched off: routing's withdrawal records hold the owed water alone,
    // and the reservoirs are asked for nothing.
    void AskForOwedChannelWaterOnly();
    // The withdrawal records with the zone codes and shares, no water owed
    // and none in progress.
    void PrepareZoneRecords();

    // The steps of reading the "[irrigation]" storage section
    // (ReadIrrigationStorage), in the order of its lines.
    class StorageSectionReader;
    struct NotContinuedWater;
    // The zone count and the channel water each zone's stream still owes.
    void ReadOwedChannelWater(StorageSectionReader& section);
    // The count of irrigated cells and one line for each of them.
    void ReadWaterInProgress(StorageSectionReader& section, NotContinuedWater& notContinued);
    // The stored cell `i`: its row, column, irrigation in progress and soil state.
    void ReadStoredCell(StorageSectionReader& section, long i, std::vector<char>& listed,
                        double deepestTabulated, NotContinuedWater& notContinued);
    // A stored cell's line: irrigation in progress (mm), root-zone water
    // content, transpiration ratio, and the method of the rule that wrote it
    // (-1: a section of an earlier version, which does not hold it).
    struct StoredCell
    {
        int row = 0, col = 0;
        double amount = 0.0, water = 0.0, ratio = 0.0, method = -1.0;
    };
    // Takes on a stored cell's state as far as its present rule continues it.
    void ContinueStoredCell(StoredCell cell, double deepestTabulated, NotContinuedWater& notContinued);
    // The WARNING on the water in progress that this run drops or caps.
    void WarnNotContinued(const std::string& path, const NotContinuedWater& notContinued) const;

    BoundGrid precipitation_, codes_, maxPumping_, amounts_, rootWater_, lowWater_, highWater_, etrToEtp_,
        rootDepth_;
    // The irrigated cells in row order, and their soil state kept for the
    // storage section (empty until KeepSoilStateForStorage).
    std::vector<std::pair<int, int>> IrrigatedCells() const;
    std::vector<std::pair<double, double>> keptSoilState_;
    ZoneStatisticsTable groundwaterTable_, surfaceTable_;
    std::vector<ZoneRecord> withdrawals_;  // handed to routing
    std::unique_ptr<ZoneRowSums> demandRows_, withdrawalRows_;
    std::vector<std::unique_ptr<ZoneRowSums>> tracerRows_;  // tracers 1 .. T
    std::vector<double**> soilTracerStorage_;               // tracers 1 .. T (borrowed)
    std::vector<double> applied_;                           // phi(z) of the step
    bool shortage_ = false;
    irrig::ServingPlan plan_;
    StepView view_;
    std::vector<double> inProgress_;  // per cell: the amount of the last step, mm
    std::vector<double> owed_;        // per zone: channel water owed by the stream, mm
    std::vector<double> asked_;       // per zone: channel water asked of routing in the last step, mm
    const double* given_ = nullptr;   // routing's channel water given per zone (borrowed)
    bool carriesOwedWater_ = false;   // switched off, with channel water owed from an earlier run
    std::string storageFileName_;
};
