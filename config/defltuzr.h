// Configuration of a run: the configuration object `defaultini` and the
// tracer table `tracer_ini_class`.
//
// `defaultini` turns the control file into its preprocessed copy (symbols
// substituted, comments removed) and reads the general sections: output
// interval and output list, site coordinates, meteorological inputs, model
// time, and the grid table (zone grid, elevation model, standard grids). The
// application driver creates one per control file, lets it set itself up and
// takes the settings it needs through HandOverSettings; the fields are the
// configuration's own.
//
// `tracer_ini_class` reads "[substance_transport]": the solutes carried with
// the water.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/gridtable.h"
#include "config/tracerinfo.h"
#include "config/zoning.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/statecheck.h"
#include "kernel/teilmod.h"

struct StatisticsRecord;  // the driver's table of statistics records (kernel)
struct TracerSettings;    // the tracer record of the submodel base (kernel/teilmod.h)

// Values of "[output_interval]", "[output_list]", "[coordinates]",
// "[meteo_data_count]" and "[meteo_names]". The two grid-format flags and the
// two directories of "[output_interval]" go into the modelobject fields
// writeAsciiGrids, writeDoubleGrids, inputDirectory and outputDirectory.
struct OutputSettings
{
    int progressInterval = 0;     // hours between progress lines, at least 1
    int searchRadiusWarning = 0;  // 0/1: interpolators warn about their search radius
    int thirdSwitch = 0;          // 0/1: handed to the driver with the others
    double shiftMinutes = 0.0;    // data hour stamp to end of step, minutes, not negative

    int outputListCount = 0;           // zones written by statistics codes 5 and 6
    std::vector<int> outputListCodes;  // 1 .. outputListCount, strictly ascending; [0] unused

    double latitude = 0.0;           // geographic latitude, degrees
    double longitude = 0.0;          // geographic longitude, degrees
    double referenceMeridian = 0.0;  // degrees
    double localTimeShift = 0.0;     // time shift of the data time to local time

    int meteoCount = 0;                   // number of meteorological inputs
    std::vector<std::string> meteoNames;  // 1 .. meteoCount; [0] unused; unread names empty
};

// ---- staged set-up, zones, regions and derived grids ---------------------------
// (config/setup.cpp, config/zones.cpp, config/derived.cpp, config/regions.cpp)

class landuse_entry;              // tables/landuse.h
class soil_entry;                 // tables/soiltab.h
struct multilayer_landuse_entry;  // multilayer land-use table
struct irrigation_entry;          // irrigation table

// What the configuration hands to the application driver after the set-up,
// in the order HandOverSettings fills it (numbers in the comments). The
// settings every submodel shares go straight into `common`, the one set-up
// record the driver keeps and hands to every submodel; the rest are the
// driver's own. The driver adds what it owns itself to `common` (log, grid
// store, statistics records, active-cell arrays, SpinUp). Tables are
// references: the configuration owns them until its Release.
// `common.outputList` points into `outputListCodes`, so the settings are
// filled in place and never copied.
struct ConfigSettings
{
    ConfigSettings() = default;
    ConfigSettings(const ConfigSettings&) = delete;
    ConfigSettings& operator=(const ConfigSettings&) = delete;

    CommonSetup common;  // the shared settings (see kernel/teilmod.h)

    // 1: common.controlFile, the preprocessed control file
    // 2: common.progressInterval, hours between progress lines
    int searchRadiusWarning = 0;  // 3: interpolators warn about their search radius
    int thirdSwitch = 0;          // 4: unit switch of the routed-discharge table
    // 5: common.shiftMinutes, data hour stamp to end of step, minutes
    int meteoCount = 0;  // 6: number of meteorological inputs
    // 7. to 10.: common.latitude, longitude, referenceMeridian (degrees), localTimeShift
    std::vector<std::string> meteoNames;  // 11: 1 .. meteoCount
    // 12: common.outputListCount
    std::vector<int> outputListCodes;  // 13: 1 .. outputListCount; common.outputList points here
    int registeredGridCount = 0;       // 14: the last store entry of the configuration is this + 2
    // 15. to 23.: common.zoneIndexByCode, zoneTable, activeColumns, numZones, maxZoneCode,
    //     regionTable (fields RegionField), numRegions, maxRegionCode, regionIndexByCode
    // 24. to 31.: common.ncols, nrows, firstRow, lastRow, xllcorner, yllcorner, cellsize, nodata
    // 32. to 39.: common.start and common.end (hour, day, month, year)
    // 40. and 41.: common.landuseTable, common.soilTable (records 0 .. N)
    irrigation_entry* irrigationTable = nullptr;  // 42: model kind 2 only, else null
    // 43. to 47.: common.multilayerTable (null without the table), writeAsciiGrids,
    //     writeDoubleGrids, inputDirectory ("InitialStateDirectory"),
    //     outputDirectory ("DefaultOutputDirectory")
    const std::vector<long>* cellsPerProcess = nullptr;  // 48: [0] catchment cells of process 0
    const std::vector<long>* processList1 = nullptr;     // 49: empty
    const std::vector<long>* processList2 = nullptr;     // 50: empty
};

// Name of a grid derived from a source grid: the source's file name up to
// its last '.' (within the last path part) followed by the extension, or the
// name with the extension appended when it has no '.'.
std::string DerivedGridFileName(const std::string& source, const std::string& extension);

// Slope (degrees, 0 flat) and aspect (azimuth of the downslope direction,
// degrees clockwise from north; 0 for a flat cell) of a cell from its four
// direct neighbours' elevations.
struct SlopeAspect
{
    double slope = 0.0;
    double aspect = 0.0;
};
SlopeAspect SlopeAndAspectOf(double north, double south, double west, double east, double cellSize);

// ---- end of the set-up declarations before the class ----------------------------

// ---- variable and periodic grids, SpinUp, external coupling: types ------------
// (config/variablegrids.cpp, config/spinup.cpp, config/coupling.cpp)
#include "config/coupling.h"
#include "config/spinup.h"
#include "config/variablegrids.h"
// ---- end of the variable-grid, SpinUp and coupling types ------------------------

// ---- parameter tables, land-use layers, land-use parameter grids, dynamic ----------
// phenology and TOPMODEL soil grids: types
// (config/paramtables.cpp, config/landuseparams.cpp, config/topsoil.cpp)
#include "config/landuseparams.h"
#include "tables/irrigtab.h"
#include "tables/landuse.h"
#include "tables/multilay.h"
#include "tables/soiltab.h"

// The storages of one cell of the TOPMODEL soil model around a change of its
// largest root depth.
struct SoilStorageShift
{
    double availableSoilMoisture = 0.0;  // A, "available_soil_moisture"
    double soilStorage = 0.0;            // S, "soil_storage"
    double inactiveFieldCapacity = 0.0;  // IC
    double inactiveSoilMoisture = 0.0;   // IM
    double saturatedPartition = 0.0;     // P, saturated soil partition
};
// Sets the available soil moisture of the root zone to its new value A'
// and moves water, never capacity, between the root zone and the inactive
// storage below it: a growing root zone takes the inactive storage's water
// along (soil beyond it enters without water), a shrinking one leaves its
// share of water in the inactive storage; S A + IM IC stays the same. The
// saturated partition keeps its unsaturated depth (1 - P) A. A cell without
// available soil moisture before or after (A <= 0 or A' <= 0), or with an
// inactive storage of negative capacity, keeps everything as it is.
SoilStorageShift ShiftSoilStorage(const SoilStorageShift& before, double newAvailableSoilMoisture);

// The soil grids of torvi-topmodel.
struct TopmodelSoilGrids
{
    GridRef availableSoilMoisture;  // "available_soil_moisture": root depth x FCap x 10
    GridRef hydraulicConductivity;  // "hydraulic_conductivity": ksat_topmodel
    GridRef fillablePorosity;       // "fillable_porosity": mSB x 0.01
    // Available soil moisture per metre of the largest root depth of every
    // cell at set-up (rows 0..nrows x columns 0..ncols, 0 where unknown): the
    // land-use update keeps the capacity proportional to the root depth.
    std::vector<double> capacityPerRootDepth;
    int capacityColumns = 0;
};
// ---- end of the parameter-table and land-use grid types ----------------------------

class defaultini : public modelobject
{
public:
    // errorOut receives 0, or the code of a failure during construction (81
    // for memory, 103 for anything that is not an integer code).
    defaultini(int& errorOut, DiagnosticsLog* log, const std::string& controlFile,
               StatisticsRecord* statisticsRecords, int statisticsRecordCount, int modelKind,
               GridStoreEntry* gridStore);

    // ---- control-file preprocessor (config/preproc.cpp) ---------------------
    // Releases the preprocessor's symbol tables and work lines.
    virtual void FreeSymbolBuffers();
    // Writes the preprocessed copy of sourcePath under sourcePath + ".$$$" and
    // puts that name into copyPath. Throws ModelError 28, 11 or 17.
    virtual void CompileSymbols(const std::string& sourcePath, std::string& copyPath);

    // ---- output settings (config/modtime.cpp) --------------------------------
    // Opens controlPath itself, reads the five general sections into `out` and
    // the grid-format flags and directories into this object, closes the file.
    virtual void ReadOutputSettings(const std::string& controlPath, OutputSettings& out);

    // Preprocesses one line in place with the symbols 1 .. count of the
    // tables (index 0 unused) and returns it. lineNumber is shown in messages.
    virtual std::string& SubstituteSymbols(std::string& line, long lineNumber,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::string>& values, std::size_t count);

    // Reads "[model_time]" from the open control file into startHour ..
    // startYear and endHour .. endYear and brings them into range. The end
    // key is left to the caller.
    virtual void ReadModelTime();
    // Reads "[zone_grid]", "[elevation_model]" and "[standard_grids]" from
    // the open control file into grid-store entries 1, 2, 3 .. S + 2 and the
    // grid table.
    virtual void ReadGridTable();

protected:
    // ---- fields ----------------------------------------------------------------
    int modelKind = 2;                              // 2: torvi-richards, 1: torvi-topmodel
    int setupStage = 0;                             // next stage of the staged set-up
    int setupDone = 0;                              // 1 once the last stage has run
    std::string copyName;                           // name of the preprocessed control file
    StatisticsRecord* statisticsRecords = nullptr;  // the driver's table (borrowed)
    int statisticsRecordCount = 0;
    int subStepCount = 1;

    OutputSettings outputSettings;  // filled in the first set-up stage

    // model time: start here, end in modelobject::endHour .. endYear
    std::int64_t startHour = 0, startDay = 0, startMonth = 0, startYear = 0;

    // S standard grids in store entries 3 .. S + 2 (the later set-up raises
    // the count by the grids it adds), and their grid table
    int standardGridCount = 0;
    GridTable gridTable;

    // preprocessor symbol tables (1-based, index 0 unused), alive during CompileSymbols
    std::vector<std::string> symbolNames;
    std::vector<std::string> symbolValues;

public:
    // ---- staged set-up, zones, regions and derived grids --------------------------
    // (config/setup.cpp, config/zones.cpp, config/derived.cpp, config/regions.cpp)

    // Runs the next stage of the set-up (0 .. 22 in their fixed order); from
    // stage 23 on it closes the control file and sets done (and setupDone) to
    // 1. Returns 0; a failing stage throws its code.
    int InitStep(int& done);
    // Copies the settings to the driver and frees the copy-name buffer.
    int HandOverSettings(ConfigSettings& out);
    // "[soil_surface_groundwater_substeps]": the sub-step count (1 without
    // the section). Throws 28, 17 or 11; a count outside 1 .. kMaxSubStepCount
    // (one sub-step per minute of a daily step) is 17.
    static constexpr int kMaxSubStepCount = 1440;
    int ReadSubStepCount();
    // Frees what the configuration owns, the data of every grid it registered
    // included, and clears those store entries.
    void Release() override;
    // Records a store entry that the configuration registered, so that
    // Release frees it; counted: the count of registered grids grows by 1.
    void NoteRegisteredGrid(int index, bool counted);
    // Registers a grid the configuration made (rows firstRow .. lastRow) at
    // store entry `index` and records it, counted, for Release; a grid the
    // store refuses is freed before the error goes on.
    void RegisterOwnedGrid(int index, const std::string& fileName, double** grid, const std::string& label,
                           int writeCode, long firstRow, long lastRow);
    // A new zero-filled grid of the catchment's geometry registered that way
    // (write code 0, all rows).
    double** RegisterNewGrid(int index, const std::string& fileName, const std::string& label);
    // Writes a grid made at set-up once: write code 1 for one pass through the
    // registered-grid output (under its plain file name), then 0 for the rest
    // of the run.
    void WriteGridOnce(int index);

    // Set-up steps of the parameter tables, the variable grids, the external
    // coupling and the TOPMODEL soil grids (config/paramtables.cpp,
    // config/variablegrids.cpp, config/coupling.cpp, config/topsoil.cpp).
    virtual void ReadMultilayerLanduse(int modelKind);
    virtual void ReadLanduseTable(int modelKind);
    virtual void ReadSoilTable(int modelKind);
    virtual void ReadIrrigationTable(int modelKind);  // sets irrigationSwitch when it reads a table
    virtual int ReadVariableGrids();
    virtual void CheckLanduseCodes(int storeIndex);  // storeIndex 0: no land-use grid
    virtual bool HasMultilayerTable() const;
    virtual int MakeLanduseLayerGrids();  // fills landuseLayers, returns the layer count
    virtual void MakeLanduseParameterGrids(int layerCount);
    virtual void CheckIrrigationCodes(int storeIndex);
    virtual void CheckSoilCodes(int storeIndex);
    virtual void MakeTopmodelSoilGrids();
    // torvi-topmodel: the relative root-zone storage "soil_storage" holds
    // 0 .. 1 on every cell of the catchment. A default value outside
    // (standard or variable grid created from it): "error in control file,
    // [standard_grids] defaultValue of soil_storage (relative root-zone
    // storage): <value> is outside 0 .. 1", code 17; a cell of a grid read from
    // its file: "grid <file> (soil_storage): the cell in row r, column c holds
    // <value>, outside 0 .. 1", code 22. Nothing without the grid.
    void CheckRelativeSoilStorage();
    // The concentrations of the tracers in the precipitation, the grids
    // "concflux_tracer_<i>_input", lie in 0 .. 1e6 on every cell of the
    // catchment; refused as the relative root-zone storage above.
    void CheckTracerInputConcentrations();
    // A grid of the catchment (label, with its meaning for the messages)
    // within a range: its default value (17) or every catchment cell of its
    // file (22). Nothing without the grid.
    void CheckGridWithin(const std::string& gridLabel, const std::string& meaning, const ValueRange& range);
    // Keeps the available soil moisture per metre of every cell's largest
    // root depth as the grids stand (set-up, or the first day-end update).
    void KeepCapacityPerRootDepth(double** available);
    // The available soil moisture of a cell's root zone at the given largest
    // root depth, in proportion as at set-up; 0 where it is not known.
    double AvailableSoilMoistureAt(int row, int col, double rootDepth) const;
    virtual void ReadCouplingSettings();
    virtual void ReleaseCouplingTables();
    virtual void ReleaseParameterTables();  // tables, parameter-grid lists, phenology end stack
    virtual void ReleaseVariableGridList();
    virtual void FinishGridStatistics();  // lets the grid statistics tables finish their output

    // Zones, regions and active cells (config/zones.cpp).
    // Creates "MPIRegions", "MPIHelper" and "MPIHalo" at the first free
    // entries; throws 12 when there is none.
    void MakeProcessGrids(std::vector<long>& cellsPerProcessOut, std::vector<long>& list1,
                          std::vector<long>& list2, int& firstActiveRow, int& lastActiveRow);
    // Ranks the codes of the zone grid in store[1] (zones 1 .. n by ascending
    // code, areas in cells) and finds each row's active columns. Throws 3, 4, 7.
    virtual void RankZoneGrid(GridStoreEntry* store, int columns, int rows, double nodataValue);
    // Ranks the codes of the region grid at that store entry over the
    // catchment cells. Throws 3, 4.
    virtual void RankRegions(int storeIndex);
    // Forgets the zones and regions and the model object's views of them.
    void ClearZonesAndRegions();

    // Derived grids (config/derived.cpp).
    virtual void ReadGridHeader(int& columns, int& rows, double& xll, double& yll, double& size,
                                double& nodataValue);
    virtual void CheckCellSizes();
    virtual void MakeCoordinates();
    virtual void MakeSlopeAndAspect();
    virtual void FillFromNeighbours(int row, int column, double** grid);
    virtual void CheckIceFirnGrid();
    virtual double ComputeMaxElevation(int storeIndex);
    // Stops with 22 naming the grid and the first cell that is NaN or infinite.
    void RejectNonFiniteElevations(const std::string& fileName, double** grid, const char* kind);
    // Stops with 22 (17 for a missing default value) at the first catchment
    // cell of the elevation model, or of a standard grid whose missing value
    // means nothing of its own, that holds no value; frees the grid first.
    void RejectMissingInCatchment(int index, const std::string& fileName, double** grid, bool fromFile);
    virtual double GetMaxElevation();
    virtual void ReadRadiationCorrectionSwitch();

    // Region weight grids (config/regions.cpp).
    virtual void MakeRegionWeightGrids();

    // stages 6, 8 and 13
    void ReadZoneGridAndProcessGrids();
    void ReadStandardGrids();
    void SetUpLanduseLayers();

protected:
    // grids registered by the configuration, in order of registration
    std::vector<int> registeredEntries;
    double** zoneGrid = nullptr;        // data of entry 1
    double** elevationGrid = nullptr;   // data of entry 2
    bool relCellAreaGiven = false;      // "RelCellArea" was in the store before the cell sizes
    int riverLinksIndex = 0;            // store entry of "river_links", 0 without
    double maxElevation = -9999.0;      // over the active cells of the elevation model
    int radiationCorrectionSwitch = 0;  // first value of "[radiation_correction]"
    int irrigationSwitch = 0;           // an irrigation table was read

    // zone set (modelobject's zoneTable, zoneIndexByCode, activeColumns point into it)
    ZoneSet zoneSet;
    // process layout of the single process 0
    std::vector<long> cellsPerProcess;
    std::vector<long> processList1, processList2;

    // region set (modelobject's regionTable and regionIndexByCode point into it)
    RegionSet regionSet;
    RegionWeighting regionWeighting;

    // land-use layers: [1] .. [count] ([0] repeats layer 1)
    std::vector<double**> landuseLayers = std::vector<double**>(1, nullptr);
    int landuseLayerCount = 0;
    bool landuseFound = false;

    // parameter tables (records 0 .. N) as the driver gets them, set by the
    // readers, which own the tables
    landuse_entry* landuseTableRef = nullptr;
    soil_entry* soilTableRef = nullptr;
    irrigation_entry* irrigationTableRef = nullptr;
    multilayer_landuse_entry* multilayerTableRef = nullptr;
    // ---- end of the set-up members ------------------------------------------------

public:
    // ---- variable and periodic grids, grid output and statistics -------------------
    // (config/variablegrids.cpp)
    // Every step before the land-use update: re-reads the periodic standard
    // grids that are due and restores the temporary ones whose time is over.
    // The step length is not used.
    virtual void ReadPeriodicGrids(const StepDate& date, double stepMinutes = 0.0);
    // Every step after routing, in this order: the elevation model and the
    // standard grids, then the variable grids, to the registered-grid output.
    virtual void WriteStandardGrids(const StepDate& date);
    virtual void WriteVariableGrids(const StepDate& date);
    // Zone statistics of the grids with a statistics file: created once after
    // the staged set-up; per step reset, add, end step; flushed on request.
    void InitGridStatistics();
    void ResetGridStatistics();
    void AddGridStatistics();
    void EndGridStatisticsStep(const StepDate& date);
    void FlushGridStatistics();
    // Rebuilds the land-use layer grids from the re-read land-use grid at
    // store entry `landuseIndex` (with a multilayer table).
    virtual void RebuildLanduseLayers(int landuseIndex);

protected:
    int variableGridCount = 0;                // V, 0 without variable grids
    int firstVariableGridEntry = 0;           // F, store entry of the first variable grid
    std::vector<VariableGrid> variableGrids;  // 1 .. V ([0] unused)
    double** soilStorageGrid = nullptr;       // the variable grid "soil_storage", if any
    std::vector<std::unique_ptr<GridStatisticsTable>> gridStatistics;

public:
    // ---- SpinUp and hydrologic response units (config/spinup.cpp) -------------------
    // Reads "[SpinUp]" from the preprocessed control file, builds the unit
    // grids and creates the unit list (owned by the caller from then on).
    void InitSpinUp(int& spinUpSwitch, int& doTemperaturePreSpinUp, int& repeatCnt,
                    std::unique_ptr<SpinUpTable>& units);

    // ---- external coupling (config/coupling.cpp) ------------------------------------
    // The driver's questions and calls, passed on to `coupling`.
    virtual bool IsCouplingActive() const;  // mode 1
    // Reads the external grids after the synchronisation file was found,
    // renames, deletes or keeps them, then deletes the synchronisation file.
    virtual void ReadExternalGrids(const StepDate& date);
    virtual std::string GetSemaphoreFileName() const;  // the synchronisation file to wait for
    virtual std::string GetInformFileName() const;     // the semaphore file to write
    virtual std::string GetInformFileContent() const;
    virtual long GetCouplingWaitInterval() const;  // clock ticks between two looks
    virtual char GetCouplingInterval() const;      // 'I', 'H', 'D', 'M' or 'Y'
    // Binds the external grids to internal grids and the external statistics
    // to published statistics records. Throws 1003, 1004, 1005.
    virtual void BindExternalGrids(StatisticsRecord* records, int count);
    // End of a step at which nothing goes to the external model.
    virtual void AccumulateExternalStats();
    // End of a step at which the coupling interval is over (or the run ends);
    // the day, month and year of `periodDate` name the end-of-period copies.
    virtual void WriteExternalData(const StepDate& periodDate, bool endOfDay, bool endOfMonth,
                                   bool endOfYear);
    virtual int HasExternalGWTable() const;   // 1 when a read grid's entity is "GWTableExtern"
    virtual int GetExternalTimeStep() const;  // minutes

protected:
    ExternalCoupling coupling;  // the exchange; the members above ask it
    // ---- end of the variable-grid, SpinUp and coupling members ----------------------

public:
    // ---- parameter tables, land-use layers, land-use parameter grids, dynamic ---------
    // phenology and TOPMODEL soil grids (config/paramtables.cpp, config/landuseparams.cpp,
    // config/topsoil.cpp)
    // Message of a wrong irrigation rule of the entry at `position`; throws 29.
    [[noreturn]] virtual void ReportIrrigationRuleError(int position);
    // torvi-richards, every step after the periodic grids: the day's mean
    // temperature of dynamic phenology; at the step that ends a day the
    // phenology and the land-use parameter grids; every step the count of the
    // vegetation period. Throws 33 (no "temperature" grid with dynamic
    // phenology) and the interpolation errors 150 .. 154.
    virtual void UpdateLanduseParameters(const StepDate& date, double stepMinutes);
    // torvi-topmodel, in the same place: the same with every parameter from
    // the table and the shift of soil water between the active and inactive
    // storage when the roots deepen or withdraw. The four grids are those of
    // the TOPMODEL soil model ("soil_storage_old", "saturated_soil_partition",
    // "inaktive_field_capacity", "inaktive_soil_moisture"); with any of them
    // null no cell is updated.
    virtual void UpdateLanduseParametersAndSoilStorage(const StepDate& date, double stepMinutes,
                                                       double** soilStorageOld,
                                                       double** saturatedSoilPartition,
                                                       double** inactiveFieldCapacity,
                                                       double** inactiveSoilMoisture);
    // One day of dynamic phenology (day of year, number of layers).
    virtual void DynamicPhenologyStep(int dayOfYear, int layerCount);

    // ---- what the land-use parameter grids and the code checks read ----------------
    std::vector<landuse_entry>& LanduseTable() { return landuseTable; }
    std::vector<multilayer_landuse_entry>& MultilayerTable() { return multilayerTable; }
    // land-use layers: [1] .. [count] ([0] repeats layer 1)
    const std::vector<double**>& LanduseLayers() const { return landuseLayers; }
    int ProgressInterval() const { return outputSettings.progressInterval; }
    std::int64_t StartDay() const { return startDay; }
    std::int64_t StartMonth() const { return startMonth; }
    std::int64_t StartYear() const { return startYear; }
    const TopmodelSoilGrids& TopmodelGrids() const { return topmodelGrids; }
    double** SoilStorageGrid() const { return soilStorageGrid; }
    bool IrrigationTableRead() const { return irrigationSwitch != 0; }

protected:
    std::vector<landuse_entry> landuseTable;                // records 0 .. N
    std::vector<soil_entry> soilTable;                      // records 0 .. N
    std::vector<irrigation_entry> irrigationTable;          // records 0 .. N, empty with the switch off
    std::vector<multilayer_landuse_entry> multilayerTable;  // records 0 .. N, empty without the section
    double** soilTypesGrid = nullptr;        // "soil_types", soil table indices after the code check
    double** irrigationCodesGrid = nullptr;  // "irrigation_codes", irrigation table indices
    LanduseParameters landuseParameters;     // the land-use parameter grids and their phenology
    TopmodelSoilGrids topmodelGrids;
    // ---- end of the parameter-table and land-use grid members -------------------------
};

class tracer_ini_class : public modelobject
{
public:
    // Reads "[substance_transport]" from the (preprocessed) control file. On
    // success errorOut is 0 and count and table describe the tracers (table
    // null when there are none); on failure errorOut holds the code (28, 17,
    // 56, 58, 59, 11; 103 for anything that is not an integer code) and the
    // count is 0.
    // The control file, directories and output formats come from `setup`.
    tracer_ini_class(int& errorOut, DiagnosticsLog* log, const CommonSetup& setup, int& count,
                     tracer_info*& table);

    void Release() override;

    int tracerCount = 0;
    std::vector<tracer_info> tracers;  // 0 .. tracerCount, record 0 zero-filled

private:
    void ReadTracerSection();
    void ReadTracerLine(int i, const std::string& line);
};

// Copies the tracer table (records 1 .. count) into the records that the
// submodels' tracer set-up takes; `out` gets count + 1 records, index 0 empty.
void CopyTracerSettings(const tracer_info* table, int count, std::vector<TracerSettings>& out);
