// Discharge routing (`abflussmodellklasse`): the runoff of every zone is
// routed through the network of routing subbasins (routing/subbasin.h), with
// their channels, inflows, abstractions, reservoirs and lakes, to the
// outlets; the routed discharge of every zone goes to a statistics table and
// is compared with observed discharge (goodness-of-fit tables at the end of
// the routed-discharge file).
//
// Section "[routing_model]":
//   line 1  flow control: 0 off, 2 on with observed discharge substituted at
//           the gauged subbasins, otherwise on
//   line 2  time step [min]
//   line 3  qSpecMin qSpecMax [l/s/km2], intervals of the water-level/
//           discharge tables, routing sub-steps per time step
//   line 4  routed-discharge statistics file and its write code
//   line 5  observed-discharge file (a dated table; missing: no comparison)
//   line 6  number of (zone code, column) pairs, then one pair per line
//   next    "Zeitoffset": steps before the goodness-of-fit sums start
//   then    the routing descriptions (routing/descriptions.h), ended by a
//           line without keyword.
//
// Units: runoff is a depth in mm per step over a zone's area; the routed
// table shows mm per subbasin, or m3/s when the third line of
// "[output_interval]" begins with 1 (Q = mm * A * 16.6666667 / dt, A the
// zone's area in km2, divided by a routing subbasin's area factor).
//
// The storage content file begins with routing's section "[routing_model]"
// (one state record per routing subbasin, values that round-trip, and with
// irrigation the water the channels and reservoirs offered to it in the last
// step); routing creates the file anew at release, the other modules append
// their sections.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/memoryhandling.h"
#include "kernel/riverlinks.h"
#include "kernel/runoffview.h"
#include "kernel/statistic.h"
#include "kernel/teilmod.h"
#include "kernel/zonetable.h"
#include "routing/abstraction.h"
#include "routing/channel.h"
#include "routing/descriptions.h"

struct riverflow_table;  // per-zone river record (unsaturated zone)
class TimeSeriesFile;

namespace routing
{
class routingclass;
}

class abflussmodellklasse : public teilmodellklasse
{
public:
    // `setup` carries the soil model's zone set, and the start of the model
    // time in place of its end. Errors are stored in *errorOut (103 for
    // anything that is not an integer code) and thrown.
    abflussmodellklasse(int* errorOut, const CommonSetup& setup, const std::string& section, int tracerCount,
                        const TracerSettings* tracerTable, int storageReadFlag);
    ~abflussmodellklasse() override;

    // Routing's own tracer tables and decay factors (per step and per sub-step).
    void InitTracers(int* error, int count, const TracerSettings* table, StatisticsRecord* records,
                     int recordCount) override;
    void FreeTracers() override;

    // The per-subbasin runoff to route (borrowed); none with routing on: code 43.
    virtual void SetQg(const SubbasinRunoffView& runoff);
    // Lake grids and lake cells ("[lake_model]" read at construction).
    virtual void InitLakeModel(bool interceptionFirst);
    // Connects internal abstractions and inflows (300 to 303), initialises
    // the channels and routes the initialisation discharges.
    virtual void InitialiseNetwork();
    virtual void SetIrrigationWithdrawals(ZoneRecord* withdrawals);
    virtual void SetRiverflowTable(riverflow_table* table);
    virtual void SetStatisticsUnit(int unit) { statisticsUnit = unit; }
    // Reads the "[routing_model]" section of the storage content file (read
    // flags other than 0, 2 and 4). Codes 64, 71.
    virtual void ReadRoutingStorage(const char* storageFile, int readFlag);
    // A SpinUp repetition runs the period again: the subbasins' extern
    // inflows, dated abstraction tables and the observed discharge go back
    // to the start date; the channels and reservoirs keep their water, the
    // goodness-of-fit sums go on over every pass.
    void RewindInput();
    virtual void WriteRoutingStorage();
    // Arrays for irrigation; null when inactive.
    virtual double** GetMaxIrrig() const { return IsActive() ? maxirrigRows_.data() : nullptr; }
    virtual double** GetMaxIrrigFromReservoirs() const
    {
        return IsActive() ? maxirrigReservoirRows_.data() : nullptr;
    }
    // Per zone 0 .. Z: the channel water the streams gave for irrigation in
    // the last step, mm over the zone; null when inactive.
    const double* GetIrrigationGiven() const { return IsActive() ? given_.data() : nullptr; }
    virtual int** GetRoutingTarget() const { return IsActive() ? routingTarget_.data() : nullptr; }
    virtual double** GetAbfrel() const { return IsActive() ? abfrel_.data() : nullptr; }
    // The arrays above, as irrigation takes them.
    RoutingIrrigationView ArraysForIrrigation() const
    {
        return RoutingIrrigationView{GetMaxIrrig(), GetMaxIrrigFromReservoirs(), GetRoutingTarget(),
                                     GetAbfrel(), GetIrrigationGiven()};
    }
    // Routes every subbasin.
    void RunStep(const StepDate& date) override;
    void FlushStatistics() override;
    // Writes the routing section of the storage content file (creating the
    // file), the goodness-of-fit tables, closes files.
    void Release() override;

    // ---- inspection ---------------------------------------------------------
    // Numbers of the lakes that the lake reservoirs of the network hold (none without the lake model).
    std::vector<int> ReservoirLakeNumbers() const;
    int SubbasinCount() const { return static_cast<int>(subbasins_.size()) - 1; }
    routing::routingclass& Subbasin(int k) { return *subbasins_[k]; }
    const routing::RoutingArrays& Arrays() const { return arrays_; }
    // Simulated value of zone z as the routed table shows it.
    double SimulatedValue(int z) const;
    const FitSums& FitLinear(int shift, int z) const { return fitLin_[shift][z]; }
    int InitialisationPasses() const { return initPasses_; }
    int LakeCells() const { return static_cast<int>(lakeCells_); }

    int storageReadFlag = 0;
    ZoneRecord* withdrawals = nullptr;     // borrowed from irrigation
    riverflow_table* riverflow = nullptr;  // borrowed from the soil model

    // header of "[routing_model]"
    double qSpecMin = 0.0, qSpecMax = 0.0, wqIntervals = 0.0;
    int routingSubSteps = 1;
    int qStatWriteCode = 0, columnCount = 0, fitOffset = 0, statisticsUnit = 0;
    int substituteObserved = 0;

private:
    // Code kNonFiniteStateCode when a state of subbasin k stopped being a
    // finite number in the step of `date`, naming the subbasin's code and
    // the element (checked after each subbasin's step, the upstream ones
    // first, so the first subbasin named is where it began).
    void ThrowIfNotFinite(int k, const StepDate& date);
    std::string qStatFile, observedFile;  // "[routing_model]": discharge statistics, observed discharges
    void ReadHeader();
    void BuildNetwork(const routing::DescriptionBlock& block);
    // Opens the observed discharge and reads its rows from the start date on
    // (at the set-up and at each SpinUp repetition).
    void OpenObserved();
    void ReadLakeModel(const std::string& section);
    void CreatePrecOnLakes();
    void CreateRoutedTable();
    void CopyRunoff();
    void CompareWithObserved();
    void AdvanceObservedWindow(const StepDate& date);
    void WriteTables(const StepDate& date);
    void ChannelWaterForIrrigation();
    // One WARNING for the run, at its end: the water the subbasins' records
    // asked and the river did not carry (routing::RiverShortfall).
    void WarnShortfalls() const;
    void ReleaseAll();

    routing::RoutingArrays arrays_;
    SubbasinRunoffView runoff_;  // the runoff to route: set by SetQg (borrowed array)
    StepDate start_;
    std::vector<std::unique_ptr<routing::routingclass>> subbasins_;  // [1..N]
    std::vector<int> tributaryZones_, downstreamZone_, subbasinOfZone_;
    mutable std::array<int*, 3> routingTarget_{};
    mutable std::array<double*, 2> abfrel_{};
    std::vector<std::vector<double>> maxirrig_, maxirrigReservoir_;  // [tr][zone]
    mutable std::vector<double*> maxirrigRows_, maxirrigReservoirRows_;
    std::vector<char> served_;
    std::vector<double> given_;  // per zone: channel water given for irrigation in the step, mm
    int inflowCount_ = 0, abstractionCount_ = 0;

    // observed discharge
    std::unique_ptr<TimeSeriesFile> observed_;
    bool observedOpen_ = false;
    int observedEndCount_ = 0;
    int observedDate_[4] = {0, 0, 0, 0};  // year, month, day, hour of the file's current row
    int fitStep_ = 0;
    std::vector<std::vector<FitSums>> fitLin_, fitLog_;  // [shift][zone]

    // statistics
    std::vector<ZoneRecord> routedRecords_;
    ZoneRecord* routedRecordsData_ = nullptr;
    std::unique_ptr<routstatistic> routedTable_;
    int observedRecord_ = -1;
    StatisticsRecord* records_ = nullptr;
    int recordCount_ = 0;
    std::vector<ZoneStatisticsTable> tracerTables_;  // [1..T]: routed concentration per subbasin

    // lakes
    int lakeFlowControl_ = 0;
    bool interceptionFirst_ = false;
    int lakeCodesIndex_ = 0, waterInputIndex_ = 0, precOnLakesIndex_ = 0;
    OwnedMatrix precOnLakes_;
    std::int64_t lakeCells_ = 0;

    std::vector<std::pair<int, int>> pendingColumns_;  // (zone index, observed column)
    std::vector<double> subStepDecay_;                 // [1..T] decay per routing sub-step
    int initPasses_ = 0;
    bool hasStorageName_ = false;
    std::string storageName_;
};
