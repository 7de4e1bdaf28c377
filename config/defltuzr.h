// Configuration of a run: the configuration object `defaultini` and the
// tracer table `tracer_ini_class`.
//
// `defaultini` turns the control file into its preprocessed copy (symbols
// substituted, comments removed) and reads the general sections: output
// interval and output list, site coordinates, meteorological inputs, model
// time, and the grid table (zone grid, elevation model, standard grids). The
// application driver creates one per control file, lets it set itself up and
// copies the settings it needs from the public fields below.
//
// `tracer_ini_class` reads "[substance_transport]": the solutes carried with
// the water.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/tracerinfo.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"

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

// Settings of one grid of the grid table ("[zone_grid]", "[elevation_model]",
// "[standard_grids]"), kept per grid-store index. The store entry itself gets
// the file name, the label, the output name (first file name) and the
// statistics file and code.
struct GridTableEntry
{
    std::string fileName;   // as written in the control file (no directory)
    std::string label;      // label in the grid store
    bool keyStyle = false;  // the line used "key = value" settings, not a positional fill code

    int fillCode = 0;           // hole-filling code for the grid reader
    int readCode = 1;           // > 0: read from the file at set-up; else created from defaultValue
    double defaultValue = 0.0;  // value of a created grid inside the zone area
    int writeCode = 0;          // grid write code (0: not written)
    std::string outName;        // name the grid is written under (empty: the file name)
    std::string statFile;       // zone statistics file (empty: none)
    int statCode = 0;           // statistics code of that table

    // periodic re-reading: the grid is periodic when periodN > 0
    int periodN = -1;        // number of units between re-reads
    std::string periodUnit;  // unit word; its letters H, D, M, Y choose the watched calendar value
    int periodM = -1;        // sub-unit at which the re-read happens
    bool persistent = true;  // re-read values stay; otherwise they stay persistDuration steps
    int persistDuration = 0;

    // counters of the periodic re-reading
    int unitCount = 0;
    int subUnitCount = 0;
    std::int64_t lastWatched = 9999;
    std::int64_t lastWatchedSecond = 9999;
    bool temporary = false;  // re-read values shown for a limited number of steps
    int stepCount = 0;
    std::string periodicFileName;  // name of the last date-stamped file

    bool IsPeriodic() const { return periodN > 0; }
};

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

    // ---- fields ----------------------------------------------------------------
    int modelKind = 2;                              // 2: torvi-richards, 1: torvi-topmodel
    int setupStage = 0;                             // next stage of the staged set-up
    int setupDone = 0;                              // 1 once the last stage has run
    std::string copyName;                           // name of the preprocessed control file
    StatisticsRecord* statisticsRecords = nullptr;  // the driver's table (borrowed)
    int statisticsRecordCount = 0;
    int subStepCount = 1;
    int couplingWaitInterval = 100;  // clock ticks between scans for the synchronisation file
    char couplingInterval = 'I';     // every step

    OutputSettings outputSettings;  // filled in the first set-up stage

    // model time: start here, end in modelobject::endHour .. endYear
    std::int64_t startHour = 0, startDay = 0, startMonth = 0, startYear = 0;

    // grid table: S standard grids in store entries 3 .. S + 2 (the later
    // set-up raises the count by the grids it adds)
    int standardGridCount = 0;
    std::vector<GridTableEntry> gridTable;  // indexed by grid-store index, kGridStoreSize entries

    // preprocessor symbol tables (1-based, index 0 unused), alive during CompileSymbols
    std::vector<std::string> symbolNames;
    std::vector<std::string> symbolValues;
};

class tracer_ini_class : public modelobject
{
public:
    // Reads "[substance_transport]" from the (preprocessed) control file. On
    // success errorOut is 0 and count and table describe the tracers (table
    // null when there are none); on failure errorOut holds the code (28, 17,
    // 56, 58, 59, 11; 103 for anything that is not an integer code) and the
    // count is 0.
    tracer_ini_class(int& errorOut, DiagnosticsLog* log, const std::string& controlFile, int ignored,
                     bool writeAscii, bool writeDouble, const std::string& inputDir,
                     const std::string& outputDir, double** mpiRegions, double** mpiHelper, double** mpiHalo,
                     int spinUpMode, SpinUpTable* spinUpTable, int& count, tracer_info*& table);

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
