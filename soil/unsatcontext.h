// What the parts of the soil model reach of the module (SoilModelContext):
// the run's set-up record, the log, the module's name and process, the
// grid store and the grid and stack files, the module's zone and elevation
// grids, its time step and sub-steps, its tracer records, and the reader of
// the lake section. Not the step date, the error code or the control-file
// cursor: a part that needs the date is handed it, the module's own
// sections are read by the module (soil/unsatsections.h).
//
// The context is a small value: it holds the module by pointer and may be
// copied into every part that keeps it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/gridbind.h"
#include "kernel/lakesection.h"
#include "kernel/zonetable.h"

class teilmodellklasse;
class memory_handling;
class DiagnosticsLog;
struct CommonSetup;
struct TracerSettings;
struct TracerStore;

class SoilModelContext
{
public:
    explicit SoilModelContext(teilmodellklasse& module) : module_(&module) {}

    // ---- the run and the module ----------------------------------------------
    const CommonSetup& Setup() const;
    DiagnosticsLog& Log() const;
    const std::string& ModuleName() const;
    bool IsActive() const;
    // Time interval of the module in minutes, and its sub-steps per step.
    double TimeInterval() const;
    int SubSteps() const;
    // Shift from the hour stamp of the meteorological data to the step end, hours.
    double TimeShiftHours() const;
    // The cell lies in this process's region (always without "MPIRegions").
    bool InThisProcess(int r, int c) const;
    int ProcessNumber() const;
    // The module's zone grid (its ranking of "zonegrid_soilmodel") and the elevation.
    double** ZoneGrid() const;
    double** ElevationGrid() const;
    // The rows and active columns of the run (kernel/cellloop.h).
    CellDomain Domain() const;
    // The zone set, grid and output directory the module's zone tables follow.
    ZoneTableSource ZoneTables() const;

    // ---- the grid store ---------------------------------------------------------
    int FindGrid(const std::string& label) const;
    int RequireGrid(const std::string& label) const;
    int RequireOneOf4Grids(const std::string& n1, const std::string& n2, const std::string& n3,
                           const std::string& n4) const;
    int FindFreeGridEntry() const;
    void RegisterGrid(int index, const std::string& fileName, double** data, double*** levelData, long levels,
                      const std::string& shortName, int writeCode, long firstRow, long lastRow) const;
    void ReleaseGrid(int index) const;
    void WriteRegisteredGrid(int index) const;
    // The statistics grids (mean, sum, ...) of a registered entry, this process's cells.
    void UpdateStatisticGrids(int index) const;
    // A grid of another module when the store holds it; empty otherwise.
    BoundGrid BindOptionalGrid(const std::string& label) const;
    // A grid the module registered itself, at its store index (kernel/gridbind.h).
    BoundGrid BindOwnEntry(int index, const std::string& label, bool required) const;
    // A look-up by label of the module's own, journalled for the wiring checks.
    void NoteLookUp(const std::string& label, int index) const;
    // After the module changed a grid of the store in place.
    void SyncGridAfterWrite(int index, double** grid) const;

    // ---- grid and stack files, allocation -------------------------------------------
    long ReadStack(const std::string& fileName, double**** stack, bool wholeGrid) const;
    void ReadGrid(const std::string& fileName, double*** grid, int holeMode, bool allocate, bool verbose,
                  double fillValue, bool strict, bool wholeGrid) const;
    void WriteGrid(const std::string& fileName, double** grid, bool text, bool dbl) const;
    void WriteStack(const std::string& fileName, double*** stack, long levels, bool text, bool dbl) const;
    // The allocator of the module's grids and stacks.
    memory_handling& Memory() const;

    // ---- tracers (records 1 .. TracerCount(); record 0 unused) ------------------------
    int TracerCount() const;
    // 1: the tracers' storage grids are read from their files (warm start).
    int TracerReadFlag() const;
    TracerSettings& Tracer(int t) const;
    TracerStore& TracerStoreOf(int t) const;
    // Every tracer store of the module (null entries possible), for flushing.
    const std::vector<std::unique_ptr<TracerStore>>& TracerStores() const;

    // ---- the lake section -----------------------------------------------------------
    // "[lake_model]" of the control file, read by the module's reader (kernel/lakesection.h).
    LakeModelSettings ReadLakeSection(const std::string& section, LakeValues upTo, bool switchedOff) const;

private:
    teilmodellklasse* module_;
};
