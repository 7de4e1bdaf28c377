// TOPMODEL soil model (`bodenmodellklasse`), section "[soil_model]": the
// saturation deficit of every cell follows from its subbasin's mean deficit
// and its topographic index; per cell a root-zone storage, a drainage storage
// and an interflow storage; per subbasin direct runoff through a flow-time
// queue and a linear storage, interflow, baseflow and an optional delayed
// baseflow, summed into the per-subbasin runoff array Qg that routing routes.
//
// The class is the module's shell: the section and the per-subbasin table,
// zones, grids, the flow-time distribution, statistics tables, lakes and
// slope stability, the step that moves the grid values through the pure cell
// relations of soil/topcell.h, and the storage section. The infiltration
// model (soil/infilt.h) derives from it and is the object the driver holds.
//
// Files of the module:
//   bodenmod.cpp     construction order, "[soil_model]" and the per-subbasin
//                    table, accessors (water input, Qg, storage file name);
//   topmodelsetup.cpp   zones, input and registered grids, the flow-time
//                    distribution ("modell.log"), statistics tables, the
//                    initial deficits and baseflow, glacier zones, lakes,
//                    slope stability;
//   topmodelstep.cpp    the step: flow-time queues, the cell loop, the zone
//                    step, statistics and grid output;
//   topmodelstorage.cpp the section "[soil_model]" of the storage content file,
//                    flushing and release;
//   topcell.*        per-cell and per-zone relations (no module state).
//
// Units: water in mm per step, dt (timeInterval) in minutes, m in mm after
// set-up, "hydraulic_conductivity" in mm per step after set-up.
//
// Switched off (flow control parameter 0) the module reads nothing beyond the
// section header, hands out null for Qg and the storage file name, and its
// step, flush and release do nothing beyond the base behaviour.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kernel/memoryhandling.h"
#include "kernel/statecheck.h"
#include "kernel/teilmod.h"
#include "kernel/zonetable.h"
#include "soil/topcell.h"

// One record of a zone's flow-time queue: index j holds the runoff that
// reaches the subbasin outlet in j steps.
struct FlowTimeRecord
{
    double n = 0;           // number of cells (weights at set-up, cells in the step)
    double sx = 0;          // runoff in transit, sum of weight x mm
    double zonenwert = 0;   // the record's own index
    double rel = 0;         // share of the zone's cells
    double relCellSum = 0;  // summed cell weights
};

// Per-zone parameters as kept after conversion (topmodel::ConvertedZoneParameter),
// rows 1 .. 14 of the table, zones 1 .. n (element 0 unused).
struct TopmodelZoneTable
{
    std::array<std::vector<double>, topmodel::kZoneParameterRows + 1> rows;
    std::vector<double>& operator[](int row) { return rows[static_cast<std::size_t>(row)]; }
    const std::vector<double>& operator[](int row) const { return rows[static_cast<std::size_t>(row)]; }
    double At(int row, int zone) const
    {
        return rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(zone)];
    }
};

// A statistics table of the module: its section line and the table.
struct SoilStatisticsTable
{
    std::string fileName;
    int code = 0;
    ZoneStatisticsTable table;
};

class bodenmodellklasse : public teilmodellklasse
{
public:
    // Grids the module registers, in registration order.
    enum OwnGrid
    {
        kSD = 0,  // "saturation_deficite"
        kSUZ,     // "unsaturated_zone_storage"
        kSIF,     // "interflow_storage"
        kSBia,    // "inaktive_soil_moisture"
        kNFKia,   // "inaktive_field_capacity"
        kSSP,     // "saturated_soil_partition"
        kSBold,   // "soil_storage_old"
        kQD,      // "directflow"
        kQI,      // "interflow"
        kPeak,    // "peakflow"
        kOwnGrids
    };
    // The values a warm start accepts in the state grid of SD, SUZ, SIF,
    // SBia, nFKia or SSP on a cell of the soil zones: deficits of either
    // sign and storages up to kWaterDepthLimit; the inactive soil moisture a
    // share of 0 .. 1; the inactive capacity of either sign (a cell whose
    // contact depth is nil takes -nFK when the inactive storage joins the
    // root zone); the saturated share of the root zone at most 1 and any
    // finite number below (1 - SD / L grows without bound as the contact
    // depth L shrinks).
    static StateRange StoredStateRange(OwnGrid g);
    // Statistics tables in section order.
    enum StatTable
    {
        kStatQD = 0,
        kStatQI,
        kStatQB,
        kStatQBB,
        kStatQg,
        kStatSB,
        kStatSUZ,
        kStatSIF,
        kStatSD,
        kStatTables
    };

    // Reads "[<section>]" and sets the model up. Errors come back through
    // errorOut (the integer code, 103 for anything else) and are thrown on.
    bodenmodellklasse(int* errorOut, const CommonSetup& setup, const std::string& section);
    ~bodenmodellklasse() override;

    void Release() override;
    void InitTracers(int* error, int count, const TracerSettings* table, StatisticsRecord* records,
                     int recordCount) override;
    void FreeTracers() override;
    void RunStep(const StepDate& date) override;

    // Reads one value of the open storage file and compares it with the
    // control value by the shared rule of the storage file
    // (storagefile::SameValue); a mismatch or an unreadable value:
    // StorageMismatchError.
    virtual void CheckStorageValue(std::FILE* file, const double* controlValue, const std::string& label);
    // "FATAL: error in storage file content reading <label>: ..." and 71.
    [[noreturn]] virtual void StorageMismatchError(const std::string& label, double controlValue,
                                                   double storedValue);
    virtual void WriteSoilStorage();
    virtual void ReadSoilStorage();
    // The storage content file name; null while the module is off.
    virtual const std::string* GetStorageFileName() const;
    // The runoff matrix (rows 0..1, columns 0..n+1) for flow control 1, else null.
    virtual double** GetQg();
    void FlushStatistics() override;
    virtual void ReadLakeModel(const std::string& section);
    // Chooses the water-input grid once (interception first: snow outflow,
    // throughfall, precipitation; else throughfall first).
    virtual void SelectWaterInput(int interceptionFirst);
    // The driver tells whether a module released before (routing) created the
    // storage content file in this teardown; otherwise the section creates it.
    virtual void SetStorageFileStarted(bool started) { storageFileStarted = started; }

    // ---- read-only views for the driver and the tests ------------------------
    int ZoneCount() const { return Setup().numZones; }
    int Method() const { return method; }
    int ReadStorageFlag() const { return readStorageFlag; }
    double** WaterInput() const { return waterInput; }
    const TopmodelZoneTable& Parameters() const { return params; }
    double MaxTime(int zone) const { return maxzeit[static_cast<std::size_t>(zone)]; }
    const std::vector<FlowTimeRecord>& FlowTimes(int zone) const
    {
        return zoneFZT[static_cast<std::size_t>(zone)];
    }
    int GridIndex(OwnGrid g) const { return gridIndex[static_cast<std::size_t>(g)]; }
    double** Grid(OwnGrid g) const { return grids[static_cast<std::size_t>(g)].get(); }
    const zonalstatistic* Statistics(StatTable t) const
    {
        return stats[static_cast<std::size_t>(t)].table.Table();
    }

    // ---- per-zone results and states (zones 1 .. n, element 0 unused) --------
    std::vector<double> meanIndex;           // zone mean topographic index
    std::vector<double> Q0;                  // baseflow at zero deficit, mm
    std::vector<double> SDmean;              // mean saturation deficit, mm
    std::vector<double> QB;                  // baseflow, mm
    std::vector<double> QBB;                 // delayed baseflow, mm
    std::vector<double> QBBin;               // inflow of the delayed-baseflow storage, mm
    std::vector<double> QDin;                // direct runoff arriving at the outlet, mm
    std::vector<double> QDzone;              // outflow of the direct-runoff linear storage, mm
    std::vector<double> QImean;              // zone mean interflow, mm
    std::vector<double> codes;               // zone codes
    std::vector<unsigned char> glacierZone;  // 1: zone with glacier cells (only with "ice_firn")
    // Share of the zone's area that is soil, not glacier (1 without glacier
    // cells). The soil's deficit and delayed-baseflow rate are means over
    // that part; every runoff is a mean over the whole zone.
    std::vector<double> soilShare;

    double** Qg = nullptr;  // runoff matrix, rows 0..1, columns 0..n+1 (rows of qgValues_)

    // zone ranking of "zonegrid_soilmodel"
    RankedZones soilZones;

protected:
    std::vector<double> QBcMean;  // zone mean drainage to baseflow, mm (zones 1 .. n)
    // the zone accumulators of the saturation deficit, interflow and delayed baseflow
    std::vector<ZoneRecord> accSD, accQI, accQBB;

    // ---- set-up (bodenmod.cpp, topmodelsetup.cpp) ------------------------------------
    void ReadSectionHead();
    void ReadZoneTable();
    // Refuses a value of the per-subbasin table beyond its range (17, naming
    // the parameter and the subbasin).
    void CheckZoneParameter(int row, double value, int code) const;
    void LookUpInputGrids();
    void BuildFlowTimeDistribution();
    void CreateStatisticsTables();
    void RegisterOwnGrids();
    void InitialiseZones();
    // A warm start (read flag 1) takes the available soil moisture of the
    // root zone as the run before left it, from the grid's file in the input
    // directory, when that file exists. Every cell of the soil zones must
    // hold 0 .. what its root zone can hold (AvailableMoistureCapacity), else
    // code 22 naming the file, row and column.
    void ReadAvailableSoilMoistureState();
    // The most a cell's root zone can hold, mm: the field capacity of its soil
    // (FCap, % of volume) over the deepest root the land-use table or the
    // cell's root-depth grids give; a cell whose set-up value came without a
    // soil (a grid of the control file) keeps that value per metre of root.
    // `setUp` is the cell's set-up value, `deepestTabulated` the deepest root
    // of the land-use table (m).
    double AvailableMoistureCapacity(int row, int col, double setUp, double deepestTabulated) const;
    // The end state of the available soil moisture, written when the
    // saturation deficit is written at the end of the run.
    void WriteAvailableSoilMoistureState();
    // The subbasins' mean saturation deficits and delayed baseflows of the
    // storage section `file`: the run goes on from them; SD cells as read
    // (flag 1) or from the new means. A deficit whose baseflow overflows any
    // store stops the set-up with code 71.
    void RestoreZoneStates(const std::vector<double>& sdMeans, const std::vector<double>& delayedBaseflow,
                           const std::string& file);
    void SetUpGlacierZones();
    void SetUpSlopeStability();
    // Gives the grid-store entries of the registered grids back (a failed
    // set-up, the destructor): the store must not keep grids of a gone object.
    void DetachOwnGrids();
    // Index of the cell's flow-time record: its travel time in steps, at
    // least 1 (record 0 is never routed); 1 without a flow-time grid.
    int FlowRecordOf(int row, int col) const;
    // Every cell of the soil zones within the range, or code 22 naming the
    // file, row and column.
    void CheckSoilZoneCells(const std::string& file, const std::string& name, double** grid, StateRange range,
                            const char* kind);
    double WeightOf(int row, int col) const { return relCellArea ? relCellArea[row][col] : 1.0; }
    int ZoneOf(int row, int col) const;
    // SD of a cold start, SDini x nFK mm, held to the deficits a stored
    // state may hold (up to kWaterDepthLimit): a larger one stops with 17
    // naming SDini, the subbasin and the cell.
    double InitialDeficit(int row, int col, std::size_t zone) const;
    double RootDepthOf(int row, int col) const;
    double FillablePorosityOf(int row, int col) const;
    // A glacier cell: "ice_firn" above 0 (ice or firn); 0 and nodata are
    // glacier-free ground.
    bool IsGlacierCell(int row, int col) const { return iceFirn && iceFirn[row][col] > 0.0; }
    bool IsGlacierOrLake(int row, int col) const;
    // Baseflow of zone z from its mean deficit, over the whole zone: the
    // soil part's QB = Q0 exp(-SDmean / m) times its share of the zone.
    double BaseflowOfZone(int z) const;

    // ---- step (topmodelstep.cpp) ------------------------------------------------------
    void ClearAccumulators();
    void AdvanceQueues();
    void CellLoop();
    void ZoneStep();
    void WriteStatisticsRows();
    [[noreturn]] void CapillaryFault(int row, int col, const topmodel::CellState& s, double nFK,
                                     const topmodel::CellFlux& f);

    // Largest depth of water in a soil store and largest magnitude of a
    // saturation deficit, mm (100 m).
    static constexpr double kWaterDepthLimit = topmodel::kLargestZoneWater;

    // ---- section values --------------------------------------------------------------
    int method = 1;  // 2: delayed baseflow; anything else acts as 1
    std::array<std::string, kOwnGrids> gridFileName;
    std::array<int, kOwnGrids> gridWriteCode{};
    std::array<SoilStatisticsTable, kStatTables> stats;
    TopmodelZoneTable params;
    int readStorageFlag = 0;
    std::string storageFileName;
    bool storageFileStarted = false;

    // ---- grids ---------------------------------------------------------------------
    std::array<OwnedMatrix, kOwnGrids> grids;
    std::array<int, kOwnGrids> gridIndex{};
    double** K = nullptr;          // "hydraulic_conductivity" (borrowed; mm per step after set-up)
    double** topo = nullptr;       // "topographic_faktor" (borrowed; topo' after set-up)
    double** SB = nullptr;         // "soil_storage" (borrowed)
    double** nFK = nullptr;        // "available_soil_moisture" (borrowed)
    double** soilTypes = nullptr;  // "soil_types" (borrowed)
    double** snowSolid = nullptr;  // "snowstorage_solid" or null
    double** flowTimes = nullptr;  // "flow_times" in steps after set-up, or null
    std::string flowTimeFileName;
    double** iceFirn = nullptr;             // "ice_firn" or null
    double** waterInput = nullptr;          // chosen by SelectWaterInput (borrowed)
    double** infiltrationExcess = nullptr;  // "infiltration_excess" of the infiltration model, or null
    std::vector<double**> rootDepth;        // "root_depth1" .. "root_depthN" (borrowed), 1-based
    int landuseLayers = 1;
    int interceptionFirst = 0;

    // flow-time queues, zones 1 .. n
    std::vector<double> maxzeit;
    std::vector<std::vector<FlowTimeRecord>> zoneFZT;

    // lakes
    int lakeFlowControl = 0;
    int lakeMethod = 0;
    double** lakeCodes = nullptr;
    double** pondingTop = nullptr;
    double** maxPonding = nullptr;

    // slope stability: root and soil cohesion, wet density, friction angle,
    // soil depth, the index (written), slope angle
    bool slopeStability = false;
    double** rootCohesion = nullptr;
    double** soilCohesion = nullptr;
    double** wetDensity = nullptr;
    double** frictionAngle = nullptr;
    double** soilDepth = nullptr;
    double** stabilityIndex = nullptr;
    double** slopeAngle = nullptr;

    // the saturation deficits read at a warm start, until the storage section is read
    std::vector<double> sdAsRead;

    int QgColumns = 0;              // n + 1
    std::vector<double> qgValues_;  // the two rows of Qg, back to back
    std::vector<double*> qgRows_;
};
