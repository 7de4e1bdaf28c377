// Set-up of the silting-up model: the section, the state grids, the
// statistics and the tracers; release.
#include <algorithm>
#include <climits>
#include <set>

#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "kernel/subbasinblock.h"
#include "kernel/textreaders.h"
#include "lateral/siltingup.h"
#include "tables/landuse.h"
#include "tables/multilay.h"
#include "tables/soiltab.h"

namespace
{
// Only quoted in the error text of CreateGrids; changing it does not resize the grid store.
constexpr int kStoreEntries = 1000;
constexpr int kStatisticsPrecision = 4;
}  // namespace

// An inactive model returns before anything is read, so its grid pointers stay null and its
// indices 0. The glacier check comes before ReadSection so that a forbidden combination stops
// before any grid is created or statistics file opened.
siltingupclass::siltingupclass(int* errorOut, const CommonSetup& setup, const std::string& section)
    : teilmodellklasse(setup, section, errorOut, 1, true)
{
    ConstructGuarded(errorOut,
                     [&]
                     {
                         method = 0;
                         if (!IsActive()) return;
                         LogMessage(*log, "file siltingup, compiled at ", __DATE__, ", ", __TIME__);
                         if (FindGrid(label::kGlacierizedCells) > 0 || FindGrid(label::kGlacierCodes) > 0)
                             ThrowFatal(*log, 2,
                                        "error: Silting-Up module cannot be used when glacier model is "
                                        "active. Remove grids for glacier codes and glaciated cell fractions "
                                        "from the grid list");
                         ReadSection();
                     });
}

// After Release the pointers are already null and this frees nothing; it matters when an object is
// destroyed without having been released.
siltingupclass::~siltingupclass() { FreeGrids(); }

// Binds the borrowed grids, then reads the section strictly in file order: each read moves
// controlFile on, so swapping two reads would assign the wrong lines. File names and codes wait in
// local variables until the control file is closed, and only then are statistics opened and grids
// created.
void siltingupclass::ReadSection()
{
    const auto data = [&](int index) { return index > 0 ? Setup().gridStore[index].data : nullptr; };
    layerCount = 1;
    // The layer count comes from entry 1 of the table, and only if entry 0 has a code of at least
    // 1. Without a table, or with a count below 1, the model works with one layer, so index 1 of
    // the layer vectors exists.
    if (Setup().multilayerTable && Setup().multilayerTable[0].code >= 1)
        layerCount = std::max(1, Setup().multilayerTable[1].layerCount);
    // One element more than there are layers, because layers are numbered from 1 and element 0
    // stays null.
    landuseLayer.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
    coverLayer.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
    for (int k = 1; k <= layerCount; ++k)
    {
        landuseLayer[static_cast<std::size_t>(k)] =
            data(RequireGrid(label::LayerLabelOf(label::kLanduse, k)));
        coverLayer[static_cast<std::size_t>(k)] =
            data(RequireGrid(label::LayerLabelOf(label::kVegetationCover, k)));
    }
    soilTypes = data(RequireGrid(label::kSoilTypes));
    surfaceStorage = data(RequireGrid(label::kSurfStorSiltingUp));
    // The response unit grids are demanded only for a spin-up run; otherwise both pointers remain
    // null.
    if (Setup().spinUpMode != 0)
    {
        hruGrid = data(RequireGrid(label::kResponseUnits));
        hruMasters = data(RequireGrid(label::kResponseUnitMasters));
    }

    std::string dispositionName, runoffName;
    int dispositionCode = 0, runoffCode = 0;
    ReadMethodAndDispositionStatistics(dispositionName, dispositionCode);
    // [SiltingUpModel] statistics file and code of QDSU
    ReadNameAndCode("name of the statistics for direct runoff from silting up model (QDSU) ", runoffName,
                    runoffCode);
    // grid file names and write codes: SDISP, RAINPAUSE, EKIN, TSBB, QDSU
    std::string names[5];
    int codes[5] = {0, 0, 0, 0, 0};
    const char* const keys[5][2] = {
        {"name of the silting-up-disposition-grid, ", "Writegrid for silting-up-disposition-grid, "},
        {"name of the RAINPAUSE-grid, ", "Writegrid for RAINPAUSE-grid, "},
        {"name of the EKIN-grid, ", "Writegrid for EKIN-grid, "},
        {"name of the TSBB-grid, ", "Writegrid for TSBB-grid, "},
        {"name of the QDSU-grid, ", "Writegrid for QDSU-grid, "}};
    // The order SDISP, RAINPAUSE, EKIN, TSBB, QDSU is shared with the arrays in CreateGrids, which
    // pairs names, codes, labels and targets by index alone. A change here has to be repeated
    // there.
    for (int i = 0; i < 5; ++i)
    {
        names[i] = ReadWord(keys[i][0]);
        codes[i] = ReadInt(keys[i][1]);
    }
    // minimum rain pause per subbasin, days (grouped form)
    ReadMinimumRainPause();
    // 1: SDISP, RAINPAUSE, EKIN and TSBB start from their grid files
    readFlag = ReadInt("read control parameter for storage grids for " + moduleName);
    // Only method 2 replaces the default parameters. The pointers stand in the order of the lines
    // in the section, one value per line from A to H.
    if (method == 2)
    {
        // method 2: I_0 = A; I_inf = B K^C (100 sand)^D; C_v = E (100 sand)^F K^G TSBB^H
        double* targets[8] = {&parameters.A, &parameters.B, &parameters.C, &parameters.D,
                              &parameters.E, &parameters.F, &parameters.G, &parameters.H};
        const char* const texts[8] = {
            "parameter A for method 2 (I_0) ",   "parameter B for method 2 (I_inf) ",
            "parameter C for method 2 (I_inf) ", "parameter D for method 2 (I_inf) ",
            "parameter E for method 2 (C_v) ",   "parameter F for method 2 (C_v) ",
            "parameter G for method 2 (C_v) ",   "parameter H for method 2 (C_v) "};
        for (int i = 0; i < 8; ++i) *targets[i] = ReadDouble(texts[i]);
    }
    if (method == 3) ReadExpressions();
    // This must follow the last read, including the expressions of method 3. The pointer is
    // cleared on failure too, since a stream may not be used again after fclose, whatever it
    // returned.
    if (!controlFile || std::fclose(controlFile) != 0)
    {
        controlFile = nullptr;
        ThrowFatal(*log, 11, "error closing control file \"", Setup().controlFile, "\"");
    }
    controlFile = nullptr;
    // Any other number, such as 0 or 7, falls back to the built-in relations. As this happens
    // after the reads for methods 2 and 3, such a number consumes no extra lines.
    if (method != 2 && method != 3) method = 1;
    // Method 3 gets its capacities from the expressions, so the special case for soils without
    // sand in BuiltInCapacities does not concern it.
    if (method != 3) WarnSoilsWithoutSand();
    OpenStatistics(dispositionName, dispositionCode, runoffName, runoffCode);
    CreateGrids(names, codes);
    // Comes last, so an exception in any step above leaves the model unmarked.
    SetInitialised(1);
}

// Handles the optional method line by looking at the first word of the next filled line. "2" sets
// the method, and name and code are then read from what follows; "sdisp.txt 2001" means method 1,
// and the same line supplies both. Without a method line the statistics file therefore cannot have
// a whole number as its name.
void siltingupclass::ReadMethodAndDispositionStatistics(std::string& statName, int& statCode)
{
    const std::string key = "name of the statistics for silting disposition SDISP ";
    std::string line;
    bool haveLine = false;
    while (controlFile && textscan::ReadLine(controlFile, line))
        if (line.find_first_not_of(" \t\r") != std::string::npos)
        {
            haveLine = true;
            break;
        }
    // Reached at the end of the file as well as with no open control file, since the loop tests
    // the pointer first.
    if (!haveLine) ControlFileError(key, moduleName);
    std::size_t pos = 0;
    std::string first;
    // pos is left behind the first word, so the later scan for the code continues on the same
    // line.
    textscan::ScanWord(line, pos, first);
    // a whole number is the method ("2.0" is 2); any other word is a file name
    const textscan::IntegerScan methodWord = textscan::WholeWordInteger(first, INT_MIN, INT_MAX);
    if (methodWord.result == textscan::IntegerWord::Read)
    {
        // [SiltingUpModel] method: 1 built-in, 2 A to H from the section, 3 expressions
        method = static_cast<int>(methodWord.value);
        ReadNameAndCode(key, statName, statCode);
        return;
    }
    // no method line: method 1, the line holds the SDISP statistics
    method = 1;
    std::string codeWord;
    if (!textscan::ScanWord(line, pos, codeWord)) ControlFileError(key, moduleName);
    // the code is a whole number ("2001.0" is 2001); "0x7D1" stops naming it
    std::size_t at = 0;
    // The whole word has to be used up: a code followed directly by other characters is rejected
    // instead of being cut short.
    if (!ScanControlInteger(*this, codeWord, at, statCode, key, false) || at != codeWord.size())
        ControlFileError(key, moduleName);
    statName = first;
}

// Gives the block reader the subbasin numbering and lets it read the code row and the row of
// pauses from the shared control file. The code row must be read first, because it tells which
// subbasin each value belongs to.
void siltingupclass::ReadMinimumRainPause()
{
    SubbasinBlockZones zones;
    zones.count = Setup().numZones;
    zones.highestCode = Setup().maxZoneCode;
    zones.indexByCode = Setup().zoneIndexByCode;
    // Sized for numbering from 1; the lower limit of 0 keeps a negative zone count from turning
    // into a huge size. Without a zone table the codes stay 0.
    zones.codeOfZone.assign(static_cast<std::size_t>(std::max(Setup().numZones, 0)) + 1, 0);
    for (int z = 1; z <= Setup().numZones && Setup().zoneTable; ++z)
        zones.codeOfZone[static_cast<std::size_t>(z)] = static_cast<int>(Setup().zoneTable[z].f(3));
    SubbasinBlockReader block(controlFile, zones, moduleName, Setup().controlFile, *log);
    // the list begins with the smallest code and goes up
    block.ReadCodeRow(FirstCodeRule::MustBeSmallest);
    block.ReadRow(minimumRainPause, "RainPause", nullptr, " (minimum rainpause)");
}

// Supplies ReadExpressionBlock with lines from the control file and turns its result into an error
// code or a filled list.
void siltingupclass::ReadExpressions()
{
    std::FILE* file = controlFile;
    const auto next = [file](std::string& line, bool& broken)
    {
        line.clear();
        broken = false;
        // An int, so that EOF stays distinct from every byte value.
        int ch;
        // Separates an empty line from the end of the file: "\n" returns true with an empty
        // string, and a last line without a line break returns true with broken false. Only a call
        // that finds nothing at all returns false.
        bool any = false;
        while ((ch = std::fgetc(file)) != EOF)
        {
            any = true;
            if (ch == '\n')
            {
                broken = true;
                break;
            }
            line.push_back(static_cast<char>(ch));
        }
        return any;
    };
    // The error cases have no break, so they count on ThrowFatal not returning; otherwise one
    // would run into the next.
    switch (sealing::ReadExpressionBlock(next, expressions))
    {
        case sealing::BlockResult::Found:
            break;
        case sealing::BlockResult::NoOpening:
            ThrowFatal(*log, 400,
                       "error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in control "
                       "file \"",
                       Setup().controlFile, "\"");
        case sealing::BlockResult::NoClosing:
            ThrowFatal(*log, 401,
                       "error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control "
                       "file \"",
                       Setup().controlFile, "\"");
        case sealing::BlockResult::NoExpression:
            ThrowFatal(*log, 402,
                       "no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control "
                       "file \"",
                       Setup().controlFile, "\"");
    }
    // If no expression holds "V=", this equals the list size and the capacity group is empty.
    capacityGroup = sealing::CapacityGroupStart(expressions);
}

void siltingupclass::WarnSoilsWithoutSand()
{
    if (!Setup().soilTable) return;
    // Entry 0 carries the number of soils in its code field, and the soils follow from 1. The sand
    // test has the same form as in BuiltInCapacities, so the warning names the soils that take its
    // special branch.
    for (int s = 1; s <= Setup().soilTable[0].code; ++s)
        if (!(Setup().soilTable[s].grain_fractions[0] > 0.0))
            LogMessage(*log, "WARNING: soil type ", Setup().soilTable[s].code,
                       " has no sand: its surface does not seal ", "in ", moduleName,
                       " (silting disposition 0, infiltration capacity I_0)");
}

void siltingupclass::OpenStatistics(const std::string& dispositionName, int dispositionCode,
                                    const std::string& runoffName, int runoffCode)
{
    dispositionStatistics.Open(*this, dispositionName, dispositionCode, kStatisticsPrecision,
                               "Silting_up_disposition_", moduleName, Setup().statisticsRecords,
                               Setup().statisticsRecordCount);
    runoffStatistics.Open(*this, runoffName, runoffCode, kStatisticsPrecision, "Direct_Discharge_Silting_Up",
                          moduleName, Setup().statisticsRecords, Setup().statisticsRecordCount);
}

// Creates or reads the five grids, keeps them in grids_ as their owner and registers each in the
// grid store. The arrays run in parallel: position i stands for the same grid in all of them.
void siltingupclass::CreateGrids(const std::string names[5], const int codes[5])
{
    // Starts a grid with 0 inside the catchment and nodata where the zone is missing; with no zone
    // grid at all the cells become nodata.
    const auto startGrid = [&]()
    {
        double** grid = matrix(1, Setup().nrows, 1, Setup().ncols, 0);
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = 0; c <= Setup().ncols; ++c)
                grid[r][c] = (zoneGrid && !IsMissing(zoneGrid[r][c], Setup().nodata)) ? 0.0 : Setup().nodata;
        return grid;
    };
    double** grids[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    const char* const labels[5] = {"SiltingUpDisposition", "RainPause", "KineticEnergy",
                                   "TimeSinceLastSoilTillage", "DirectRunoffSiltingUp"};
    int* indices[5] = {&grids_.dispositionIndex, &grids_.rainPauseIndex, &grids_.energyIndex,
                       &grids_.tillageIndex, &grids_.runoffIndex};
    double*** owned[5] = {&grids_.disposition, &grids_.rainPause, &grids_.energy, &grids_.tillage,
                          &grids_.runoff};
    for (int i = 0; i < 5; ++i)
    {
        // Looked up before the matrix is made, so a full store stops the set-up without leaving a
        // new matrix that nobody owns. Index 0 means that nothing is free.
        const int index = FindFreeGridEntry();
        if (index == 0)
            ThrowFatal(*log, 12, "no free grid left, allowed number of grids is (contact the author)",
                       kStoreEntries, "!");
        // the four states from their files on a warm start; QDSU always starts at 0
        if (readFlag == 1 && i < 4)
            ReadGrid(names[i], &grids[i], 0, true, true, Setup().nodata, false, false);
        else
            grids[i] = startGrid();
        *owned[i] = grids[i];
        RegisterGrid(index, names[i], grids[i], nullptr, 1, labels[i], codes[i], Setup().firstRow,
                     Setup().lastRow);
        *indices[i] = index;
    }
}

// Binds the grid once. A later call still changes interceptionFirst but keeps the grid already
// bound, and until the first call on an active model waterInput is null.
void siltingupclass::SelectWaterInput(bool first)
{
    if (!IsActive()) return;
    interceptionFirst = first;
    if (waterInput) return;
    waterInput =
        first ? BindWaterInput(*this,
                               {label::kSnowcoverOutflow, label::kThroughfallGround, label::kPrecipitation})
                    .data
              : BindWaterInput(*this,
                               {label::kThroughfallGround, label::kSnowcoverOutflow, label::kPrecipitation})
                    .data;
}

void siltingupclass::InitTracers(int* error, int count, const TracerSettings* table,
                                 StatisticsRecord* records, int recordCount)
{
    // Cleared before the activity test, so an inactive model reports success.
    if (error) *error = 0;
    if (!IsActive()) return;
    teilmodellklasse::InitTracers(error, count, table, records, recordCount);
    // Stands outside the try block: a failure of the base class leaves as an exception, whereas a
    // missing input grid in the loop below is caught and only stored in *error.
    if (error && *error != 0) throw ModelError{*error};
    try
    {
        for (int i = 1; i <= tracerCount; ++i)
        {
            tracers[static_cast<std::size_t>(i)]->inputConcentration =
                Setup()
                    .gridStore[RequireOneOf4Grids(label::TracerFluxLabelOf(i, label::kTracerFromInterception),
                                                  label::TracerFluxLabelOf(i, label::kTracerFromSnow),
                                                  label::TracerFluxLabelOf(i, label::kTracerFromIrrigation),
                                                  label::TracerFluxLabelOf(i, label::kTracerFromInput))]
                    .data;
        }
    }
    catch (const ModelError& e)
    {
        if (error) *error = e.code;
    }
    catch (...)
    {
        if (error) *error = kNonIntegerExceptionCode;
    }
}

void siltingupclass::FlushStatistics()
{
    if (!IsActive()) return;
    dispositionStatistics.Flush();
    runoffStatistics.Flush();
    // Tracers count from 1. The bound is the vector's size, so the loop does nothing when the
    // vector is empty, and null entries or tracers without statistics are skipped.
    for (std::size_t i = 1; i < tracers.size(); ++i)
        if (tracers[i] && tracers[i]->statistics) tracers[i]->statistics->FlushStatBuffer();
}

// Mirrors InitTracers, which does not reach the base class for an inactive model either.
void siltingupclass::FreeTracers()
{
    if (IsActive()) teilmodellklasse::FreeTracers();
}

// Clears each pointer after freeing, which lets Release and the destructor both call it. The
// bounds must match those given to matrix in CreateGrids, and Setup() must still be valid while a
// grid is left.
void siltingupclass::FreeGrids()
{
    for (double*** g :
         {&grids_.disposition, &grids_.rainPause, &grids_.energy, &grids_.tillage, &grids_.runoff})
    {
        if (*g) FreeMatrix(*g, 1, Setup().nrows, 1, Setup().ncols);
        *g = nullptr;
    }
}

// Finishes the statistics, then gives back the store entries and only then frees the matrices, so
// the store never refers to freed memory. A second call finds indices 0 and null pointers and
// leaves the grids alone.
void siltingupclass::Release()
{
    if (IsActive())
    {
        minimumRainPause.clear();
        dispositionStatistics.Finish();
        runoffStatistics.Finish();
        for (int* index : {&grids_.dispositionIndex, &grids_.rainPauseIndex, &grids_.energyIndex,
                           &grids_.tillageIndex, &grids_.runoffIndex})
        {
            if (*index > 0) ReleaseGrid(*index);
            *index = 0;
        }
        FreeGrids();
        landuseLayer.clear();
        coverLayer.clear();
        expressions.clear();
    }
    // The base class is released once, for an inactive model too. The flag is set before the call,
    // so the release is not repeated even if it throws.
    if (!released_)
    {
        released_ = true;
        teilmodellklasse::Release();
    }
}
