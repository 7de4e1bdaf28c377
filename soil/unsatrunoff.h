// Runoff per subbasin of the soil model. Direct runoff and interflow of the
// cells are translated to the subbasin outlet through flow-time zones
// and single linear storages (kernel/flowzones.h, shared with surface
// routing); e = 0 when surface routing translates the runoff itself.
// Baseflow is the area mean of the cells; the total runoff Qg is the sum of
// the three, in mm per step over the subbasin area.
//
// SubbasinRunoffState holds the zones, storages and runoff arrays of all
// subbasins and computes them on the control thread from what the soil model
// hands it (SubbasinRunoffInputs): the flow-time zones and the initial runoff
// at set-up, the cells' runoff of every sub-step, and the storages and the
// total runoff at the end of the step (soil/unsatrunoff.cpp). It writes and
// reads its part of the storage content file, the section "[unsatzon_model]"
// (soil/unsatstorage.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kernel/flowzones.h"

namespace stateset
{
class StateSet;  // kernel/stateset.h
}

class DiagnosticsLog;
class SoilCells;         // soil/unsatregistry.h
class SoilGlacierZones;  // soil/unsatglacier.h
class SurfaceRunOn;      // soil/unsatrunon.h
class UnsatZoneStatistics;
struct CommonSetup;
struct SubbasinParameters;
struct ZoneRecord;
struct irrigation_entry;

// What the runoff of the subbasins reads of the soil model: the run's set-up,
// the computed cells, their subbasins and relative areas, the step, and the
// cells' grids (borrowed, null when absent). Made anew for every call.
struct SubbasinRunoffInputs
{
    const CommonSetup& setup;
    DiagnosticsLog& log;
    const SoilCells& cells;
    const SubbasinParameters& subbasins;
    const std::string& moduleName;
    int processNumber;           // names the log "modell_<n>.log"
    double** zoneGrid;           // subbasin codes of the soil model's zones
    double** relCellArea;        // "RelCellArea"; null: every cell counts 1
    double stepMinutes;          // time interval of the module
    int subSteps;                // driver sub-steps of the step (below 1 counts as 1)
    bool groundwaterModel;       // baseflow is the river exfiltration of the groundwater model
    double** flowTimes;          // "flow_times" (flow-time zones after the set-up)
    double** glacierFraction;    // glacierized share of the cells
    double** directflow;         // mm per sub-step
    double** interflow;          // mm per sub-step
    double** baseflow;           // mm per sub-step; the initial runoff writes it
    double** riverExfiltration;  // with the groundwater model
    double** groundwaterDistance;
    double** irrigation;  // irrigation amounts, withdrawn from the baseflow of groundwater origin
    double** irrigationCodes;
    const irrigation_entry* irrigationTable;  // records 0 .. [0].code, null without irrigation
    // Whether surface routing translates direct runoff and interflow, and the
    // surface water each column took back from it in the sub-step.
    const SurfaceRunOn& runOn;

    // Subbasin index of a computed cell.
    int SubbasinOf(int r, int c) const;
    double RelativeArea(int r, int c) const;
};

// A cell's water runoff of a sub-step as the tracers follow it: subbasin i,
// flow-time zone z, unglacierized share w, relative area a, direct runoff,
// interflow and baseflow of the cell.
using TracerRunoffOfCell = std::function<void(int r, int c, std::size_t i, std::size_t z, double w, double a,
                                              double direct, double interflow, double baseflow)>;

// The runoff arrays a soil model hands to other modules.
enum class HandedRunoff
{
    Direct,     // QD: direct runoff before its linear storage
    Interflow,  // QI: interflow before its linear storage
    Baseflow,   // QBb
    Total       // Qg
};

// Flow-time zones, linear storages and runoff arrays of all subbasins.
class SubbasinRunoffState
{
public:
    // ---- what the model and its parts read -----------------------------------------
    int TracerCount() const { return tracers; }      // n: tracers 1 .. n, 0 is water
    int SubbasinCount() const { return subbasins; }  // subbasins 1 .. count
    // Flow-time zones of subbasin i.
    int ZoneCount(int i) const { return maxzeit[static_cast<std::size_t>(i)]; }
    // [tracer][subbasin][zone 0 .. zones + 1]
    const FlowZoneTable& DirectZones() const { return zonesQD; }
    const FlowZoneTable& InterflowZones() const { return zonesQI; }
    // [tracer][subbasin]: direct runoff and interflow before and after their
    // linear storages, baseflow and total runoff of the step.
    const RunoffArray& DirectInflow() const { return QD; }
    const RunoffArray& InterflowInflow() const { return QI; }
    const RunoffArray& DirectRunoff() const { return QDd; }
    const RunoffArray& Interflow() const { return QIi; }
    const RunoffArray& Baseflow() const { return QBb; }
    const RunoffArray& Total() const { return Qg; }
    // The rows of an array handed to other modules, which write into some of
    // them (57 when it was never allocated).
    double** HandedRows(HandedRunoff array, DiagnosticsLog& log);

    // ---- what the tracers of the soil write ----------------------------------------
    // The records of tracer t in flow-time zone z of subbasin i.
    FlowZoneRecord& DirectZone(std::size_t t, std::size_t i, std::size_t z) { return zonesQD[t][i][z]; }
    FlowZoneRecord& InterflowZone(std::size_t t, std::size_t i, std::size_t z) { return zonesQI[t][i][z]; }
    // Concentrations of tracer t in the baseflow and the total runoff of subbasin i.
    void SetTracerBaseflow(int t, int i, double concentration) { QBb.At(t, i) = concentration; }
    void SetTracerTotal(int t, int i, double concentration) { Qg.At(t, i) = concentration; }

    // The runoff arrays (all zero) for `tracerCount` tracers and `subbasinCount` subbasins.
    void AllocateArrays(int tracerCount, int subbasinCount);
    // The zone records for the current maxzeit (all fields zero).
    void AllocateZones();
    bool HasZones() const { return !zonesQD.empty(); }

    // ---- set-up ------------------------------------------------------------------
    // Flow-time zones of the subbasins from "flow_times" (seconds; one zone
    // each without the grid; `flowTimeFile` names its file in the messages),
    // their shares of the subbasins' cells and the log lines of the flow time
    // distribution. A subbasin without cells stops the set-up (6), one whose
    // first zone has none too (61).
    void SetUpFlowTimeZones(const SubbasinRunoffInputs& in, const std::string& flowTimeFile);
    // Initial total runoff: the area mean of the cells' baseflow, which
    // without the groundwater model starts as QB-Red x exp(distance x
    // inverse kelsqlat).
    void SetInitialRunoff(const SubbasinRunoffInputs& in);

    // ---- per step ----------------------------------------------------------------
    // Step start: every zone moves one step toward the outlet, the baseflow sums start again.
    void ShiftZones();
    // A cell's water runoff of one of nSub sub-steps into flow-time zone z of
    // subbasin i: unglacierized share w, relative area a, direct runoff,
    // interflow and baseflow qb of the sub-step (weighted by w x a).
    void AddCell(std::size_t i, std::size_t z, double w, double a, double nSub, double direct,
                 double interflow, double qb);
    // The glacierized share g of a cell counts in zone z and in the baseflow weight, without water.
    void AddGlacierShare(std::size_t i, std::size_t z, double g, double a);
    // Every computed cell's runoff of the sub-step into the zones and the
    // baseflow sums, row by row on the control thread; with tracers each
    // cell's water also goes to `tracerRunoff`.
    void AccumulateCells(const SubbasinRunoffInputs& in, const TracerRunoffOfCell& tracerRunoff);
    // End of the step: arrival of zone 1 at the linear storages, their
    // outflow, the baseflow and the total runoff Qg per subbasin (added to
    // the glacier runoff already in Qg in glacierized subbasins), with
    // their zone statistics.
    void ComputeSubbasinRunoff(const SubbasinRunoffInputs& in, UnsatZoneStatistics& statistics,
                               const SoilGlacierZones& glacierZones);

    // ---- the section "[unsatzon_model]" of the storage content file ----------------
    // Writes the section into `fileName` in `directory` (appended, or a new
    // file) as a member of the run's state set `set` (none: straight to the
    // file); a file that cannot be written is an ERROR of the log, noted in
    // the set, the run has ended.
    void WriteStorageSection(const std::string& directory, const std::string& fileName, bool append,
                             const SubbasinParameters& parameters, const ZoneRecord* zoneTable,
                             DiagnosticsLog& log, stateset::StateSet* set) const;
    // Reads the zones and storages back; a missing file stops with 64, a
    // missing section or a value that differs from the run's with 71.
    void ReadStorageSection(const std::string& directory, const std::string& fileName,
                            const SubbasinParameters& parameters, const ZoneRecord* zoneTable,
                            DiagnosticsLog& log);

private:
    friend class SubbasinRunoffStateTestAccess;  // tests set zones and storages by hand

    int tracers = 0;           // n: tracers 1 .. n, 0 is water
    int subbasins = 0;         // 1 .. subbasins
    std::vector<int> maxzeit;  // zones per subbasin, index 1 .. subbasins
    // [tracer][subbasin][zone 0 .. maxzeit + 1]
    FlowZoneTable zonesQD, zonesQI;
    RunoffArray QD, QI, QDd, QIi, QBb, Qg;
    // baseflow sums of the step per subbasin: value x weight x area, weight x area
    std::vector<double> baseflowSum, baseflowWeight;
};

// The rows of a runoff array handed to other modules; 57 when it was never
// allocated (the set-up of the tracers has not run).
double** HandedRunoffRows(RunoffArray& array, const char* name, DiagnosticsLog& log);
