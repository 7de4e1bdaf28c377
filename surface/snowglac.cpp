// Snow model: glaciers ("[ice_firn]") and permafrost ("[permafrost]") - their
// sections, grids and statistics, the glacier cells of the snow step, the
// glacier runoff of each subbasin and the permafrost thaw depth.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/textscan.h"
#include "surface/snowmod.h"

using namespace snowphys;

namespace
{
// One code covers the faults found in the "[ice_firn]" and "[permafrost]" sections: a wrong
// method, unreadable parameter lines and glacier grids that do not fit a dynamic model.
constexpr int kGlacierSetupCode = 80;
constexpr int kNoFreeGridCode = 12;

const char* const kGlacierMethodMessage =
    "FATAL: \n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for dynamic "
    "model; "
    "t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction by radiation) or 13 (dynamic "
    "glaciers with T-Index for ice and firn and the melt method used for snow as in the snow model)";
}  // namespace

// Without a glacier grid the cell counts as free of ice. The clamp makes a negative nodata value 0
// and holds rounding above 1 at 1, so the weights f and 1 - f that the statistics use are not
// negative and add up to 1.
double GlacierPermafrost::GlacierFraction(int row, int column) const
{
    if (!glacierGrid) return 0.0;
    return std::clamp(glacierGrid[row][column], 0.0, 1.0);
}

// Replaces the day and month that ReadGlacierSection takes from the control file for a dynamic
// method; a date set before that section is read is therefore overwritten by it.
void schneemodellklasse::SetGlacierEvaluationDate(int evaluationDay, int evaluationMonth)
{
    glacier_.GMBEvalDay = evaluationDay;
    glacier_.GMBEvalMonth = evaluationMonth;
}

// Resizes the ice, firn and snow storages as well as filling them. GlacierRunoffStep indexes them
// from 1 to the number of subbasins, so count has to be that number plus one; entry 0 is filled
// too but belongs to no subbasin.
void schneemodellklasse::SetGlacierRunoffStorages(std::size_t count, double value)
{
    for (auto* storage : {&glacier_.Qice_slr, &glacier_.Qfirn_slr, &glacier_.Qsnow_slr})
        storage->assign(count, value);
}

// Turns the code a cell holds in the subbasin grid into the running index used by the glacier
// vectors and statistics. Indexes start at 1, so 0 stands for "no subbasin" and callers test for i
// < 1.
int schneemodellklasse::SubbasinIndexOf(int row, int column) const
{
    const double code = subbasins.grid[row][column];
    // Written as a negated comparison so that a NaN, too, ends here and does not reach the
    // rounding.
    if (!(code > nodata)) return 0;
    const long k = std::lround(code);
    // The lookup table is indexed by the rounded code, so it must hold highestCode + 1 entries; a
    // code outside 0 .. highestCode has no entry to look up.
    if (k < 0 || k > subbasins.highestCode) return 0;
    // A negative table entry is turned into 0 as well, which leaves callers a single value to test
    // for.
    return std::max(0, subbasins.indexByCode[static_cast<std::size_t>(k)]);
}

// The two limits come from the "[ice_firn]" section, so the result means something once
// ReadGlacierSection has run. The same curve serves ice below, with its own limits.
double schneemodellklasse::SeasonalSnowRadiationFactor(int stepDay, int stepMonth) const
{
    return SeasonalFactor(glacier_.Asnow_min, glacier_.Asnow_max, stepDay, stepMonth);
}

double schneemodellklasse::SeasonalIceRadiationFactor(int stepDay, int stepMonth) const
{
    return SeasonalFactor(glacier_.Aice_min, glacier_.Aice_max, stepDay, stepMonth);
}

// ---------------------------------------------------------------------------
// set-up

void schneemodellklasse::ReadGlacierSection()
{
    // The section is read by position: the calls below follow the order of its lines, and some of
    // them take lines straight from the file with ReadLine. Moving, adding or dropping a read
    // shifts what the later ones get.
    if (!OpenControlFile()) ThrowFatal(*log, 28, "FATAL: error opening ", controlFilePath);
    SeekSection("[ice_firn]", true);
    glacier_.glacierMethod = ReadInt("Glacier-Method for ");
    if (!glacier::IsGlacierMethod(glacier_.glacierMethod))
    {
        // The refused number is cleared before the throw, so that no later test of the method
        // takes it for a glacier model in use.
        glacier_.glacierMethod = 0;
        ThrowFatal(*log, kGlacierSetupCode, kGlacierMethodMessage);
    }
    const bool dynamic = glacier::IsDynamicGlacierMethod(glacier_.glacierMethod);
    // FindGrid gives 0 for a label it does not know, so the debris grid is optional;
    // GlacierCellStep hands on a null pointer when it is not set.
    if (const int i = FindGrid(label::kDebrisOnGlaciers)) glacier_.debris = gridStore[i].data;
    if (dynamic)
    {
        // A dynamic model needs both the glacierized fraction and the code of the glacier in a
        // cell, so both grids are required here and checked against each other before the rest of
        // the section is read.
        glacier_.glacierGrid = gridStore[RequireGrid(label::kGlacierizedCells)].data;
        glacier_.glacierCodes = gridStore[RequireGrid(label::kGlacierCodes)].data;
        CheckDynamicGlacierGrids();
    }
    else
    {
        // static glaciers keep their codes too when the grid is there
        glacier_.glacierGrid = gridStore[RequireGrid(label::kIceFirn)].data;
        if (const int i = FindGrid(label::kGlacierCodes)) glacier_.glacierCodes = gridStore[i].data;
    }

    // An output grid takes two entries of the section, first its file name and then its write
    // code. Both are stored now and used when RegisterGlacierGrids makes the grid.
    const auto readOutputName = [&](const char* nameKey, const char* codeKey, OutputName& g)
    {
        g.file = ReadWord(nameKey);
        g.code = ReadInt(codeKey);
    };
    glacier_.glacierParams.DDFice = ReadDouble("DDFice  for ");
    glacier_.glacierParams.DDFfirn = ReadDouble("DDFfirn for ");
    glacier_.glacierParams.DDFsnow = ReadDouble("DDFsnow for ");
    glacier_.glacierParams.MF = ReadDouble("MF  for ");
    glacier_.Aice_min = ReadDouble("Aice_min for ");
    glacier_.Aice_max = ReadDouble("Aice_max for ");
    glacier_.Asnow_min = ReadDouble("Asnow_min for ");
    glacier_.Asnow_max = ReadDouble("Asnow_max for ");
    glacier_.kice_els = ReadDouble("kice_els for ");
    glacier_.kfirn_els = ReadDouble("kfirn_els ");
    glacier_.ksnow_els = ReadDouble("ksnow_els for ");
    // These three initial contents are single values for the whole basin; they are copied to the
    // storages of the subbasins at the end of this method.
    glacier_.Qice_els = ReadDouble("initial Qice_els for ");
    glacier_.Qfirn_els = ReadDouble("initial Qfirn_els ");
    glacier_.Qsnow_els = ReadDouble("initial Qsnow_els for ");
    readOutputName("name of the firn grid for ", "write code for firn grid for ", glacier_.firnMeltGrid);
    ReadStatisticsLine("name of the qfirn-statistic-file for ", glacier_.firnMeltStat.name);
    readOutputName("name of the ice grid for ", "write code for ice grid for ", glacier_.iceMeltGrid);
    ReadStatisticsLine("name of the qice-statistic-file for ", glacier_.iceMeltStat.name);
    ReadStatisticsLine("name of the qglac-statistic-file for ", glacier_.glacierTotalStat.name);
    if (!dynamic)
    {
        // The section of a static model has no line for the snow melt statistics, so the file name
        // is derived from that of the total glacier melt and the write code is shared with it.
        glacier_.snowOnGlacierStat.name.file =
            glacier::SnowOnGlacierStatisticsName(glacier_.glacierTotalStat.name.file);
        glacier_.snowOnGlacierStat.name.code = glacier_.glacierTotalStat.name.code;
    }
    else
    {
        ReadStatisticsLine("name of the qSnowOnGlac-statistic-file for ", glacier_.snowOnGlacierStat.name);
        // A value of 1 makes RegisterGlacierGrids read the firn stack, the mass balances and the
        // snow on the glaciers from files instead of starting them anew.
        glacier_.glacierReadGrids = ReadInt("read grid parameter for glacier model ");

        std::string line;
        std::size_t pos = 0;
        // Resets the scan position along with the text, so that the scans after it begin at the
        // first value of the new line. Without this they would go on at the column where the
        // previous line stopped.
        const auto nextLine = [&]
        {
            line.clear();
            pos = 0;
            return textscan::ReadLine(controlFile, line);
        };
        // The conditions are evaluated from left to right and stop at the first failure, so the
        // three values must stand on one line in this order. The same holds for the two lines
        // after it.
        if (!nextLine() || !textscan::ScanInt(line, pos, glacier_.firnLevels) ||
            !textscan::ScanDouble(line, pos, glacier_.firnBase) ||
            !textscan::ScanDouble(line, pos, glacier_.deltafirnper100m))
            ThrowFatal(*log, kGlacierSetupCode,
                       "FATAL: \n------------- Fatal Error: -------------\n"
                       "Could not read the three parameters firn_levels (int),\n"
                       "firn_base (double), and deltafirnper100m (double)  \n"
                       "for dynamic glacier modelling ");
        if (!nextLine() || !textscan::ScanInt(line, pos, glacier_.GMBEvalDay) ||
            !textscan::ScanInt(line, pos, glacier_.GMBEvalMonth))
            ThrowFatal(*log, kGlacierSetupCode,
                       "FATAL: \n------------- Fatal Error: -------------\n"
                       "Could not read the two parameters GMBEvalDay (int 1...31)\n"
                       "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ");
        if (!nextLine() || !textscan::ScanDouble(line, pos, glacier_.VAscaling) ||
            !textscan::ScanDouble(line, pos, glacier_.VAexponent) ||
            !textscan::ScanInt(line, pos, glacier_.numElevBands) ||
            !textscan::ScanInt(line, pos, glacier_.extraWeightFactorBand0))
            ThrowFatal(*log, kGlacierSetupCode,
                       "FATAL: \n------------- Fatal Error: -------------\n"
                       "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
                       "extraWeightFactorBand0\n"
                       "for Volume-Area-Relation in dynamic glacier modelling ");
        // Level 0 of the stack must exist because it holds the firn of the cell and is copied to
        // the plain firn grid. Loops over the stack run from 0 to firnLevels inclusive, so 0 still
        // leaves one level, while a negative number would leave none.
        if (glacier_.firnLevels < 0) glacier_.firnLevels = 0;
        readOutputName("name of the firn stack for ", "write code for the firn stack in ",
                       glacier_.firnStackGrid);
        ReadStatisticsLine("name of the firn-statistic-file for ", glacier_.firnStat.name);
        readOutputName("name of the glacier mass balance grid for ",
                       "write code for glacier mass balance grid in ", glacier_.massBalanceGrid);
        readOutputName("name of the glacier mass balance grid (old reference) for ",
                       "write code for glacier mass balance grid (old reference) in ",
                       glacier_.oldMassBalanceGrid);
        ReadStatisticsLine("name of the glacier mass balance statistics file (1) for ",
                           glacier_.massBalanceStat.name);
        ReadStatisticsLine("name of the glacier mass balance statistics file (2) for ",
                           glacier_.massBalanceGlacierStat.name);
        glacier_.glacierParams.debrisScaling =
            ReadDouble("global debris scaling factor (requirede when using a debris_on_glaciers grid) ");
        ReadStatisticsLine("name of the sow statistics for snow on glacier for ",
                           glacier_.snowWithoutGlacierStat.name);
        readOutputName(
            "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) for ",
            "write code for snow storage grid (solid fraction of WE, glacierized fraction of cell) in ",
            glacier_.glacierSolidGrid);
        readOutputName(
            "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) for ",
            "write code for snow storage grid (liquid fraction of WE, glacierized fraction of cell) in ",
            glacier_.glacierLiquidGrid);
        readOutputName("name of the snow storage grid (total on glacierized fraction of cell) for ",
                       "write code for snow storage grid (total on glacierized fraction of cell) in ",
                       glacier_.glacierTotalGrid);
        readOutputName(
            "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) for ",
            "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in ",
            glacier_.glacierSnowMeltGrid);
        readOutputName(
            "name of the snow surface temperature grid (incl. rain, total on glacierized fraction of cell) "
            "for ",
            "write code for snow surface temperature  (incl. rain, total on glacierized fraction of cell) "
            "in ",
            glacier_.glacierSurfTempGrid);
        readOutputName(
            "name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) for ",
            "write code for snow temperature grid (incl. rain, total on glacierized fraction of cell) in ",
            glacier_.glacierSnowTempGrid);
        readOutputName(
            "name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) for ",
            "write code for snow evaporation grid (incl. rain, total on glacierized fraction of cell) in ",
            glacier_.glacierEvaporationGrid);
        // The two values go to locals first: a line with just one number must not change one
        // parameter and leave the other. Both members are set together or keep what they held.
        double maxPack = 0.0, relSize = 0.0;
        if (nextLine() && textscan::ScanDouble(line, pos, maxPack) &&
            textscan::ScanDouble(line, pos, relSize))
        {
            glacier_.maxSnowPackToCreateGlacier = maxPack;
            glacier_.relSizeNewGlacier = relSize;
        }
        else
        {
            LogMessage(
                *log,
                "WARNING: \n------------- warning: -------------\n"
                "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n"
                "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used for "
                "creating new glaciers\n"
                "Setting default values of 1000 and 0.25, i.e. 1000 mm SWE will rmain on a cell that is "
                "partly glacierized already, the rest is put into the glacier.\n"
                "For cells with no existing glacier, the amount > 1000 will be used to create a glacier "
                "that encompasses 25% of the cell");
        }
    }
    // The member is cleared before the file is closed, so a throw on a failed close does not leave
    // it pointing at a stream that must not be used again.
    std::FILE* f = controlFile;
    controlFile = nullptr;
    if (std::fclose(f) != 0) ThrowFatal(*log, 11, "FATAL: cannot close ", controlFilePath);

    // statistics
    CreateSubbasinStatTable(glacier_.firnMeltStat, 4, "glacier_melt_from_firn_areas__");
    CreateSubbasinStatTable(glacier_.iceMeltStat, 4, "glacier_melt_from_ice_areas__");
    CreateSubbasinStatTable(glacier_.snowOnGlacierStat, 4, "snow_melt_from_ice_areas__");
    CreateSubbasinStatTable(glacier_.glacierTotalStat, 4, "glacier_melt_total(firn+ice)__");
    // This table is made over the zones of the snow model and not over the subbasins;
    // AddGlacierStatistics therefore passes it the zone number, while the subbasin tables get the
    // subbasin index.
    CreateStatTable(glacier_.snowWithoutGlacierStat, 2, "snow_storage_in_mm_WITHOUT_GLACIERS_");
    // These three tables exist for dynamic methods alone. The code that adds values to them has to
    // test the method in the same way, or it would use a table that was not created.
    if (dynamic)
    {
        CreateSubbasinStatTable(glacier_.firnStat, 3, "WE_in_firn_[mm_per_subbasin]");
        CreateSubbasinStatTable(glacier_.massBalanceStat, 4, "glacier_mass_balance_[mm_per_subbasin]");
        CreateSubbasinStatTable(glacier_.massBalanceGlacierStat, 4,
                                "glacier_mass_balance_[mm_GlacierPartOfSubbasin]");
    }

    // radiation of the radiation methods
    if (glacier::UsesRadiationMelt(glacier_.glacierMethod))
        glacier_.glacierRadiation =
            gridStore[RequireOneOf3Grids(label::kGlobalRadiation, label::kIeffMax, label::kGlobalRadiation)]
                .data;

    // melt parameters shared with the snow model
    glacier_.glacierParams.method = glacier_.glacierMethod;

    // glacier share of each subbasin; storages at their initial contents
    const int n = subbasins.count;
    // One entry more than there are subbasins, as indexes start at 1 and entry 0 stays unused. The
    // vectors below are sized alike.
    glacier_.SubbasinGlacierShare.assign(static_cast<std::size_t>(n) + 1, SubbasinGlacier{});
    for (int r = 1; r <= nrows; ++r)
    {
        // Without column ranges the whole row is visited. The loop also cuts a given range to 1 ..
        // ncols, so a range that reaches past the grid is harmless and an empty one visits
        // nothing.
        const ColumnRange span = activeColumns ? activeColumns[r] : ColumnRange{1, ncols};
        for (int c = std::max(1, span.first); c <= std::min(ncols, span.last); ++c)
        {
            const int i = SubbasinIndexOf(r, c);
            if (i < 1) continue;
            SubbasinGlacier& s = glacier_.SubbasinGlacierShare[static_cast<std::size_t>(i)];
            const double fraction = GlacierFraction(r, c);
            // Sums the ice-covered and the ice-free parts in units of cells. Two cells with
            // fractions 1 and 0.25 give a glacier sum of 1.25 and another sum of 0.75, from which
            // GlacierRunoffStep derives a share of 1.25 / 2 = 0.625.
            s.glacierSum += fraction;
            s.otherSum += 1.0 - fraction;
            // One cell with some ice is enough: subbasins without the flag are passed over by the
            // runoff calculation, and their storages stay as they are.
            if (glacier_.glacierGrid[r][c] > 0.0) s.hasGlacier = true;
        }
    }
    glacier_.Qice_slr.assign(static_cast<std::size_t>(n) + 1, glacier_.Qice_els);
    glacier_.Qfirn_slr.assign(static_cast<std::size_t>(n) + 1, glacier_.Qfirn_els);
    glacier_.Qsnow_slr.assign(static_cast<std::size_t>(n) + 1, glacier_.Qsnow_els);
    // Entry 0 stands for "no subbasin", so it must not carry the initial contents that the
    // assignment above gave it too.
    glacier_.Qice_slr[0] = glacier_.Qfirn_slr[0] = glacier_.Qsnow_slr[0] = 0.0;
    glacier_.qiceInput.assign(static_cast<std::size_t>(n) + 1, 0.0);
    glacier_.qfirnInput.assign(static_cast<std::size_t>(n) + 1, 0.0);
    glacier_.qsnowInput.assign(static_cast<std::size_t>(n) + 1, 0.0);
    glacier_.glacierRunoff.assign(static_cast<std::size_t>(n) + 1, 0.0);
    glacier_.glacierSums.assign(static_cast<std::size_t>(n) + 1, GlacierStepSums{});
}

// Ends the set-up unless there is some glacierized cell, the active glacierized cells hold a code,
// and at least one positive code lies within a subbasin. Both grids must be set before the call.
void schneemodellklasse::CheckDynamicGlacierGrids()
{
    bool anyGlacier = false;
    bool anyCodeInZones = false;
    for (int r = 1; r <= nrows; ++r)
    {
        const ColumnRange span = activeColumns ? activeColumns[r] : ColumnRange{1, ncols};
        for (int c = std::max(1, span.first); c <= std::min(ncols, span.last); ++c)
        {
            if (glacier_.glacierGrid[r][c] > 0.0)
            {
                if (glacier_.glacierCodes[r][c] == nodata)
                    ThrowFatal(*log, kGlacierSetupCode,
                               "FATAL: \n-----------Fatal Error:----------\nThere is a cell in the "
                               "GlacierizedCells-grid having no valid value in \n",
                               "GlacierCodes", " (must be an integer ID for each separate glacier) at row ",
                               r, " and col ", c);
                anyGlacier = true;
            }
            // This test does not depend on the glacierized fraction: a cell with a code but no ice
            // at present still counts, provided it lies in a subbasin.
            if (subbasins.grid[r][c] != nodata && glacier_.glacierCodes[r][c] > 0.0) anyCodeInZones = true;
        }
    }
    if (!anyGlacier)
        ThrowFatal(*log, kGlacierSetupCode,
                   "FATAL: \n-----------Fatal Error:----------\nThere are no glacierized cells in "
                   "GlacierizedCells-grid (all nodata or equal to 0)!");
    if (!anyCodeInZones)
        ThrowFatal(*log, kGlacierSetupCode, "FATAL: \n----------- Fatal Error: ----------\nThe ",
                   "GlacierCodes", " grid (", gridStore[RequireGrid(label::kGlacierCodes)].fileName,
                   ")contains nodata values only. \n",
                   "Dynamic glacier modelling will not be possible without \n",
                   "distinct glacier codes for each glacier");
}

// Makes a statistics table that has one record per subbasin instead of per snow model zone. The
// subbasin records are copied, so the sums of one table do not mix with those of another.
void schneemodellklasse::CreateSubbasinStatTable(StatTable& stat, int precision, const std::string& header)
{
    stat.zones = subbasins.table;
    for (ZoneRecord& z : stat.zones)
    {
        // Fields 1, 2 and 5 are the ones that are summed up in a step: GlacierRunoffStep writes
        // the cell count, the value and the area weight there. They start at 0 because the copied
        // records may already hold sums.
        z.f(1) = 0;
        z.f(2) = 0;
        z.f(5) = 0;
    }
    // The pointer refers to the storage of the vector, so the vector must not grow or be
    // reassigned afterwards without renewing it. The table receives the address of this member,
    // which ties it to the place of the StatTable as well.
    stat.zonesData = stat.zones.data();
    int error = 0;
    stat.table = std::make_unique<zonalstatistic>(&error, log, relCellArea, nrows, ncols, &stat.zonesData,
                                                  subbasins.count, stat.name.code, precision, stat.name.file,
                                                  outputDirectory, outputListCount, outputList);
    // A failed creation ends here, before the header is written through the table.
    if (error) ThrowCode(error);
    stat.table->WriteStatHeader(header, moduleName, statisticsRecords, statisticsRecordCount);
}

// Makes the grids of the glacier model and fills them for a cold or a warm start. The names, the
// method and the glacier grids come from ReadGlacierSection, which has to run first; the subbasin
// grid decides which cells get values and which nodata.
void schneemodellklasse::RegisterGlacierGrids()
{
    const bool dynamic = glacier::IsDynamicGlacierMethod(glacier_.glacierMethod);
    const bool energy = IsEnergyBalanceMethod(method);
    // Reading glacier grids is a choice of the dynamic section alone. The static model follows the
    // read flag of the snow model further down.
    const bool readGrids = dynamic && glacier_.glacierReadGrids == 1;
    double** zones = subbasins.grid;
    // Without a subbasin grid no cell counts as inside, so new grids are filled with nodata
    // throughout.
    const auto inZones = [&](int r, int c) { return zones && zones[r][c] != nodata; };
    // 0 in the cells of the subbasins, nodata elsewhere
    const auto glacierZoneGrid = [&](const std::string& label, const OutputName& name, bool takeOver)
    {
        // Asked before MakeGrid, which may itself create the label. A grid that was taken over
        // keeps its values; a new one is set to 0 or nodata below.
        const bool existed = takeOver && FindGrid(label) != 0;
        ModuleGrid g = MakeGrid(label, name, 0.0, takeOver, true);
        if (!existed)
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c) g.data[r][c] = inZones(r, c) ? 0.0 : nodata;
        return g;
    };
    // Copies the values and not the pointer, so the copy keeps the state at the set-up when the
    // source grid changes later. Its label doubles as the file name, with write code 0.
    const auto copyOf = [&](const std::string& label, double** source)
    {
        ModuleGrid g = MakeGrid(label, OutputName{label, 0}, 0.0, false, false);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) g.data[r][c] = source[r][c];
        return g;
    };

    glacier_.meltFromFirn = glacierZoneGrid(label::kMeltFromFirn, glacier_.firnMeltGrid, false);
    glacier_.meltFromIce = glacierZoneGrid(label::kMeltFromIce, glacier_.iceMeltGrid, false);
    if (dynamic)
    {
        // the firn stack and its plain grid (level 0: the firn of the cell)
        const int index = FindFreeGridEntry();
        // An entry below 1 or from 1000 on cannot be used. The entry found here is filled by
        // RegisterGrid further down, so making another grid in between could claim it first.
        if (index <= 0 || index >= 1000)
            ThrowFatal(
                *log, kNoFreeGridCode,
                "FATAL: no free grid left. Please contact the author to set the number of available grids "
                "to a larger number ",
                1000);
        if (readGrids)
        {
            double*** stack = nullptr;
            // The number that comes back from the file replaces firnLevels from the control file,
            // so that later loops over the levels fit the stack that was read and not the one that
            // was announced.
            glacier_.firnLevels = static_cast<int>(ReadStack(glacier_.firnStackGrid.file, &stack, false));
            glacier_.firnLayers = stack;
        }
        else
        {
            glacier_.firnLayers = matrix3d(1, nrows, 1, ncols, glacier_.firnLevels, 0);
        }
        // The stack and the plain firn grid are allocated by this module and not borrowed from the
        // grid store, so they are marked as its own.
        glacier_.firnLayersOwned = true;
        glacier_.firnTotal.data = matrix(1, nrows, 1, ncols, 0);
        glacier_.firnTotal.owned = true;
        glacier_.firnTotal.index = index;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
            {
                double* layers = glacier_.firnLayers[r][c];
                // A stack that was read keeps its content; just the plain grid is filled from it.
                // Otherwise glacierized cells within the subbasins get an initial stack from their
                // elevation, the firn base height and the change per 100 m, and other cells get
                // nodata on all levels.
                if (!readGrids)
                {
                    const double z = elevationGrid ? elevationGrid[r][c] : 0.0;
                    if (inZones(r, c) && glacier_.glacierGrid[r][c] > 0.0)
                        glacier::InitialFirnStack(layers, glacier_.firnLevels, z, glacier_.firnBase,
                                                  glacier_.deltafirnper100m);
                    else
                        for (int k = 0; k <= glacier_.firnLevels; ++k) layers[k] = nodata;
                }
                // The plain grid repeats level 0 of the stack. GlacierCellStep renews this copy
                // after the surface melt, and code that changes the stack elsewhere has to do the
                // same.
                glacier_.firnTotal.data[r][c] = layers[0];
            }
        RegisterGrid(index, glacier_.firnStackGrid.file, glacier_.firnTotal.data, glacier_.firnLayers,
                     glacier_.firnLevels, "firn_WE_stack", glacier_.firnStackGrid.code, 1, nrows);
        glacier_.massBalance = glacierZoneGrid(label::kGlacierMassBalance, glacier_.massBalanceGrid, false);
        glacier_.oldMassBalance =
            glacierZoneGrid(label::kOldGlacierMassBalance, glacier_.oldMassBalanceGrid, false);
    }
    // The static glacier names no grids of its own: the snow on its glacierized
    // part goes with the snow storage grids, under their names with
    // "_onGlacier" before the extension, so that a warm start from the storage
    // grids finds the glacier under the snow cover it had.
    const bool staticSnowCover = !dynamic && glacier_.glacierSolidGrid.file.empty();
    if (staticSnowCover)
    {
        // Puts the suffix before the extension and keeps the write code. A dot counts as an
        // extension only after the last slash: "snow/ssto.grd" becomes "snow/ssto_onGlacier.grd",
        // whereas "out.d/ssto" has its dot in the directory and becomes "out.d/ssto_onGlacier".
        const auto onGlacier = [](const OutputName& cell)
        {
            OutputName g = cell;
            // An empty name stays empty, as the suffix alone would name a file nobody asked for.
            // The warm start below tests for it.
            if (g.file.empty()) return g;
            const std::size_t slash = g.file.find_last_of('/');
            const std::size_t dot = g.file.find_last_of('.');
            const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
            g.file.insert(extension ? dot : g.file.size(), "_onGlacier");
            return g;
        };
        glacier_.glacierSolidGrid = onGlacier(solidGrid);
        glacier_.glacierLiquidGrid = onGlacier(liquidGrid);
        glacier_.glacierTotalGrid = onGlacier(totalGrid);
    }
    glacier_.glacierSolid = glacierZoneGrid(label::kSolidSnowOnGlacier, glacier_.glacierSolidGrid, false);
    glacier_.glacierLiquid = glacierZoneGrid(label::kLiquidSnowOnGlacier, glacier_.glacierLiquidGrid, false);
    glacier_.glacierTotal = glacierZoneGrid(label::kTotalSnowOnGlacier, glacier_.glacierTotalGrid, false);
    // The flag tested here is the one of the snow model, since the static section has no read
    // parameter. Without a derived file name there is nothing to read, and the grids keep their 0
    // and nodata cells.
    if (staticSnowCover && readGridFlag == 1 && !glacier_.glacierSolidGrid.file.empty())
    {
        ReadStateGrid(glacier_.glacierSolid, glacier_.glacierSolidGrid, 0.0, true);
        ReadStateGrid(glacier_.glacierLiquid, glacier_.glacierLiquidGrid, 0.0, true);
        ReadStateGrid(glacier_.glacierTotal, glacier_.glacierTotalGrid, 0.0, true);
    }
    if (readGrids)
    {
        ReadStateGrid(glacier_.massBalance, glacier_.massBalanceGrid, 0.0, true);
        ReadStateGrid(glacier_.oldMassBalance, glacier_.oldMassBalanceGrid, 0.0, true);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
            {
                // The two mass balances complete each other: where one is nodata it takes the
                // value of the other, so a present balance of nodata with an old one of -350
                // becomes -350. Cells with nodata in both are left alone.
                double& now = glacier_.massBalance.data[r][c];
                double& old = glacier_.oldMassBalance.data[r][c];
                if (now == nodata && old != nodata) now = old;
                if (old == nodata && now != nodata) old = now;
            }
        ReadStateGrid(glacier_.glacierSolid, glacier_.glacierSolidGrid, 0.0, true);
        ReadStateGrid(glacier_.glacierLiquid, glacier_.glacierLiquidGrid, 0.0, true);
        ReadStateGrid(glacier_.glacierTotal, glacier_.glacierTotalGrid, 0.0, true);
    }
    if (dynamic && energy)
    {
        // When grids are read, existing temperature grids are not taken over, because the values
        // come from the files just below. Otherwise a grid that is already in the store keeps its
        // content.
        glacier_.glacierSurfTemp =
            glacierZoneGrid(label::kSurfaceTemperatureOnGlacier, glacier_.glacierSurfTempGrid, !readGrids);
        glacier_.glacierSnowTemp =
            glacierZoneGrid(label::kSnowTemperatureOnGlacier, glacier_.glacierSnowTempGrid, !readGrids);
        if (readGrids)
        {
            // Temperatures are in kelvin, so the melting point is passed here in place of the 0.0
            // used for the amounts of water.
            ReadStateGrid(glacier_.glacierSurfTemp, glacier_.glacierSurfTempGrid, kMeltingPointK, false);
            ReadStateGrid(glacier_.glacierSnowTemp, glacier_.glacierSnowTempGrid, kMeltingPointK, false);
        }
        glacier_.glacierEnergyBalance =
            glacierZoneGrid(label::kEnergyBalanceOnGlacier, OutputName{"EnergyBalance_onGlacier", 0}, true);
    }
    // Keeps the glacierized fractions and, where there are codes, the glacier codes as they are at
    // the set-up, apart from the grids a dynamic model may change.
    glacier_.glacierizedOld = copyOf("GlacierizedCellsOld", glacier_.glacierGrid);
    if (glacier_.glacierCodes) glacier_.glacierCodesOld = copyOf("GlacierCodesOld", glacier_.glacierCodes);
    // The snow melt and snow evaporation grids are made for static methods too: GlacierCellStep
    // writes the melt whatever the method, and AddGlacierStatistics reads it.
    glacier_.snowMeltOnGlacier =
        glacierZoneGrid(label::kSnowMeltOnGlacier, glacier_.glacierSnowMeltGrid, false);
    glacier_.glacierSnowEvaporation =
        glacierZoneGrid(label::kSnowEvaporationOnGlacier, glacier_.glacierEvaporationGrid, false);
    BuildGlacierList();
}

// Permafrost is switched on by its input grids: without the thaw coefficient and the thaw depth
// the method returns quietly, the section is not read and the active flag is not set here. It does
// not depend on a glacier model.
void schneemodellklasse::SetUpPermafrost()
{
    if (!FindGrid(label::kThawCoeffPermafrost) || !FindGrid(label::kPermafrostThawDepth)) return;
    const OutputName noFile;
    // The day counters carry no file name, and a counter that already exists in the grid store is
    // taken over instead of starting at 0.
    glacier_.snowFreeDays = MakeGrid(label::kSnowFreeDays, noFile, 0.0, true, true);
    glacier_.snowCoverDays = MakeGrid(label::kSnowCoverDays, noFile, 0.0, true, true);
    glacier_.thawCoefficient = gridStore[RequireGrid(label::kThawCoeffPermafrost)].data;
    // These are pointers into the grid store and no copies. PermafrostCellStep writes the thaw
    // depth and the root depth of the first layer back through them, so other users of the same
    // grids see the changed values.
    glacier_.thawDepth = gridStore[RequireGrid(label::kPermafrostThawDepth)].data;
    glacier_.rootDepth1 = gridStore[RequireGrid(label::LayerLabelOf(label::kRootDepth, 1))].data;

    if (!OpenControlFile()) ThrowFatal(*log, 28, "FATAL: error opening ", controlFilePath);
    SeekSection("[permafrost]", true);
    glacier_.permafrostMethod = ReadInt("Permafrost-Method for ");
    if (glacier_.permafrostMethod != 1)
        ThrowFatal(*log, kGlacierSetupCode, "FATAL: method for permafrost melt must be 1 (alpha*sqrt(time))");
    glacier_.permafrostParams.minSnowAgeRefreeze = ReadDouble("Min_Snow_Age_Refreeze for ");
    glacier_.permafrostParams.maxSweSnowFree = ReadDouble("Max_SWE_SnowFree for ");
    ReadStatisticsLine("name of thaw depth statistics file ", glacier_.thawDepthStat.name);
    glacier_.reducedKsat = ReadDouble("reduced k_sat (in m/s)");
    CreateStatTable(glacier_.thawDepthStat, 3, "thaw_depth_in_m_");
    std::FILE* f = controlFile;
    controlFile = nullptr;
    if (std::fclose(f) != 0) ThrowFatal(*log, 11, "FATAL: cannot close ", controlFilePath);
    // Set last, when grids, parameters and the statistics table are complete. AddGlacierStatistics
    // uses the table without a further test once this flag is true.
    glacier_.permafrostActive = true;
}

// Gathers the glacier and permafrost grids held as ModuleGrid so that they can be handled in one
// loop; a new member of this kind has to be added here. Some entries have no data, depending on
// the method. The firn stack is not among them, and neither are the input grids, which are plain
// pointers.
std::vector<schneemodellklasse::ModuleGrid*> schneemodellklasse::GlacierGridsOwned()
{
    return {&glacier_.meltFromFirn,    &glacier_.meltFromIce,          &glacier_.firnTotal,
            &glacier_.massBalance,     &glacier_.oldMassBalance,       &glacier_.glacierSolid,
            &glacier_.glacierLiquid,   &glacier_.glacierTotal,         &glacier_.glacierSurfTemp,
            &glacier_.glacierSnowTemp, &glacier_.glacierEnergyBalance, &glacier_.glacierizedOld,
            &glacier_.glacierCodesOld, &glacier_.snowMeltOnGlacier,    &glacier_.glacierSnowEvaporation,
            &glacier_.snowFreeDays,    &glacier_.snowCoverDays};
}

// ---------------------------------------------------------------------------
// the step

void schneemodellklasse::GlacierCellStep(int r, int c, const SnowForcing* night,
                                         const SnowForcing& dayForcing, LayeredSnowCell* layers,
                                         double snowRadiation, double iceRadiation)
{
    // First treats the snow of the cell, by the snow model for method 13 and by the glacier
    // routine otherwise, and then melts ice and firn below it. The second part needs the snow left
    // on the glacier and the melt of this step, so the order cannot be turned round.
    const double T = dayForcing.T;
    glacier::GlacierForcing gf;
    gf.T = T;
    gf.P = waterInput[r][c];
    // The radiation grid is set for the radiation methods alone; for the others 0 is passed.
    gf.radiation = glacier_.glacierRadiation ? glacier_.glacierRadiation[r][c] : 0.0;
    gf.snowRadiationFactor = snowRadiation;
    gf.iceRadiationFactor = iceRadiation;
    gf.debris = glacier::DebrisFactor(glacier_.debris ? &glacier_.debris[r][c] : nullptr, nodata);

    // Receives the snow melted on the glacier in this step from whichever branch runs.
    // IceAndFirnMelt gets it together with the snow that is left.
    double w = 0.0;
    // This branch changes the snow on the glacierized part alone. The snow on the rest of the cell
    // is not touched here, whereas the other branch updates both parts together.
    if (glacier_.glacierMethod == 13)
    {
        // the snow on the glacier by the snow method, with this step's snow and rain
        SnowCellValues v;
        v.waterInput = waterInput[r][c];
        v.snowFraction = snowFraction.data[r][c];
        v.rainFraction = rainFraction.data[r][c];
        v.solid = glacier_.glacierSolid.data[r][c];
        v.liquid = glacier_.glacierLiquid.data[r][c];
        v.total = glacier_.glacierTotal.data[r][c];
        const bool energy = IsEnergyBalanceMethod(method);
        // The temperature grids are made for energy balance methods alone, so they may be read and
        // written back under this condition only. The energy balance itself also needs active heat
        // transfer.
        if (energy)
        {
            v.snowTemperature = glacier_.glacierSnowTemp.data[r][c];
            v.surfaceTemperature = glacier_.glacierSurfTemp.data[r][c];
            v.sublimation = glacier_.glacierSnowEvaporation.data[r][c];
            if (heatTransferActive) v.energyBalance = glacier_.glacierEnergyBalance.data[r][c];
        }
        // The forcing is copied because the mark for the glacier part must not reach the caller's
        // data, which may still serve the rest of the cell.
        SnowForcing dayOnGlacier = dayForcing;
        dayOnGlacier.glacierPart = true;
        // Without a night part the copy of the day just gives the variable a value; the call below
        // then passes a null pointer, and the copy is not used.
        SnowForcing nightOnGlacier = night ? *night : dayForcing;
        nightOnGlacier.glacierPart = true;
        const PackStepResult step = SnowPackStep(params, night ? &nightOnGlacier : nullptr, dayOnGlacier, v);
        glacier_.glacierSolid.data[r][c] = v.solid;
        glacier_.glacierLiquid.data[r][c] = v.liquid;
        if (energy)
        {
            glacier_.glacierSnowTemp.data[r][c] = v.snowTemperature;
            glacier_.glacierSurfTemp.data[r][c] = v.surfaceTemperature;
            glacier_.glacierSnowEvaporation.data[r][c] = v.sublimation;
            if (heatTransferActive) glacier_.glacierEnergyBalance.data[r][c] = v.energyBalance;
        }
        // Two different amounts: the snow that melted goes to the surface melt below, while the
        // water that left the pack is booked as snow melt on the glacier. They differ when the
        // pack holds back melt water or passes rain through.
        w = step.outflow.melted;
        glacier_.snowMeltOnGlacier.data[r][c] = step.outflow.outflow;
    }
    else
    {
        glacier::GlacierCellState s;
        s.solid = solid.data[r][c];
        s.liquid = liquid.data[r][c];
        s.glacierSolid = glacier_.glacierSolid.data[r][c];
        s.glacierLiquid = glacier_.glacierLiquid.data[r][c];
        const glacier::GlacierSnowResult res = glacier::GlacierCellSnow(
            glacier_.glacierParams, gf, total.data[r][c], glacier_.glacierTotal.data[r][c], s);
        // The glacier routine splits the precipitation itself, so its snow and rain replace what
        // the grids held for this cell. Method 13 takes the split from these grids instead.
        snowFraction.data[r][c] = res.snowFraction;
        rainFraction.data[r][c] = res.rainFraction;
        // The layered pack follows the same amounts: new snow is added as a positive change and
        // melt as a negative one. The melted water is then put into the liquid of layer 0, so with
        // 5 mm of melt the pack change is -5 and liquid[0] gains 5, and the water is not lost.
        if (layers)
        {
            if (res.snowFraction > 0.0) UpdateLayeredSnowPack(*layers, 1.0, res.snowFraction, T);
            if (res.cell.melted > 0.0)
            {
                UpdateLayeredSnowPack(*layers, 1.0, -res.cell.melted, T);
                layers->liquid[0] += res.cell.melted;
            }
        }
        solid.data[r][c] = s.solid;
        liquid.data[r][c] = s.liquid;
        outflow.data[r][c] = layers ? res.rainFraction : res.cell.outflow;  // the pack: see the snow step
        meltOnly.data[r][c] = res.cell.meltOutflow;
        glacier_.glacierSolid.data[r][c] = s.glacierSolid;
        glacier_.glacierLiquid.data[r][c] = s.glacierLiquid;
        glacier_.snowMeltOnGlacier.data[r][c] = res.snowMeltOnGlacier;
        w = res.glacierSnowMelted;
    }

    // the glacier surface below, once its snow is gone
    double* firn = glacier_.firnLayers ? glacier_.firnLayers[r][c] : nullptr;
    const glacier::GlacierSurfaceMelt m =
        glacier::IceAndFirnMelt(glacier_.glacierParams, gf, glacier_.glacierGrid[r][c],
                                glacier_.glacierSolid.data[r][c], w, firn, glacier_.firnLevels, nodata);
    // Ice melt replaces the value of the cell and leaves it as it was when there is none, whereas
    // firn melt is added to what the grid holds. Both grids have to be at 0 before the step if
    // they are to show the melt of this step.
    if (m.ice > 0.0) glacier_.meltFromIce.data[r][c] = m.ice;
    glacier_.meltFromFirn.data[r][c] += m.firn;
    // The melt may have changed level 0 of the stack, and the statistics read the plain grid, so
    // the copy is renewed here.
    if (firn) glacier_.firnTotal.data[r][c] = firn[0];
}

// Works on a local copy of the cell and writes the four values back after the step. The whole
// pack, solid and liquid, decides whether the cell counts as snow-free, so the snow step of the
// cell has to come first.
void schneemodellklasse::PermafrostCellStep(int r, int c)
{
    glacier::PermafrostCell cell;
    cell.snowFreeDays = glacier_.snowFreeDays.data[r][c];
    cell.snowCoverDays = glacier_.snowCoverDays.data[r][c];
    cell.thawDepth = glacier_.thawDepth[r][c];
    cell.rootDepth = glacier_.rootDepth1[r][c];
    glacier::PermafrostStep(glacier_.permafrostParams, solid.data[r][c] + liquid.data[r][c],
                            glacier_.thawCoefficient[r][c], stepsPerDay, cell);
    glacier_.snowFreeDays.data[r][c] = cell.snowFreeDays;
    glacier_.snowCoverDays.data[r][c] = cell.snowCoverDays;
    glacier_.thawDepth[r][c] = cell.thawDepth;
    glacier_.rootDepth1[r][c] = cell.rootDepth;
}

void schneemodellklasse::AddGlacierStatistics(int r, int c, int zone)
{
    // Stands before the test for a glacier model because permafrost can be active without one.
    if (glacier_.permafrostActive)
        glacier_.thawDepthStat.table->AddZoneValue(r, c, zone, glacier_.thawDepth[r][c], 1.0);
    if (!HasGlacierModel()) return;
    const double f = GlacierFraction(r, c);
    const double pack = solid.data[r][c] + liquid.data[r][c];
    // The glacierized part enters with 0 and its own weight, so that the weights of the cell add
    // up to 1 and the mean refers to the whole zone. A pack of 80 mm with a fraction of 0.25
    // contributes 80 * 0.75 = 60 mm.
    glacier_.snowWithoutGlacierStat.table->AddZoneValue(r, c, zone, pack, 1.0 - f);
    glacier_.snowWithoutGlacierStat.table->AddZoneValue(r, c, zone, 0.0, f);

    const int i = SubbasinIndexOf(r, c);
    if (i < 1) return;
    const bool dynamic = glacier::IsDynamicGlacierMethod(glacier_.glacierMethod);
    const auto add = [&](StatTable& s, double value, double weight)
    { s.table->AddZoneValue(r, c, i, value, weight); };
    // Without a relative area, or with nodata in its grid, the cell counts as one of normal size.
    const double area = relCellArea && relCellArea[r][c] > nodata ? relCellArea[r][c] : 1.0;
    GlacierStepSums& sums = glacier_.glacierSums[static_cast<std::size_t>(i)];
    // Two weights are kept, the number of cells and their summed relative area. They are equal as
    // long as the cells have relative area 1, and GlacierRunoffStep needs both.
    sums.weight += 1.0;
    sums.areaWeight += area;
    if (f > 0.0)
    {
        const double firnTotalValue = glacier_.firnTotal.data ? glacier_.firnTotal.data[r][c] : 0.0;
        // Decides where the snow melt on the glacier is booked: with firn in the cell it counts as
        // firn melt, otherwise as snow melt, so it enters one of the two and not both. With 1.5 mm
        // of firn melt and 4 mm of snow melt, a firn cell gives 5.5 and 0, a cell without firn 1.5
        // and 4.
        const double firn = firnTotalValue > 0.0 ? 1.0 : 0.0;
        const double firnMelt =
            glacier_.meltFromFirn.data[r][c] + firn * glacier_.snowMeltOnGlacier.data[r][c];
        const double iceMelt = glacier_.meltFromIce.data[r][c];
        const double snowMelt = (1.0 - firn) * glacier_.snowMeltOnGlacier.data[r][c];
        // The melt is a depth on the glacierized part, so the fraction turns it into a depth on
        // the cell: 12 mm of ice melt with a fraction of 0.5 and relative area 1 adds 6.
        sums.firn += area * f * firnMelt;
        sums.ice += area * f * iceMelt;
        sums.snow += area * f * snowMelt;
        for (auto [stat, value] : {std::pair<StatTable*, double>{&glacier_.firnMeltStat, firnMelt},
                                   {&glacier_.iceMeltStat, iceMelt},
                                   {&glacier_.snowOnGlacierStat, snowMelt}})
        {
            // The value goes in with the glacierized part and a 0 with the rest, which makes the
            // weights add up to 1 and the mean refer to the subbasin, not to its glaciers.
            add(*stat, value, f);
            add(*stat, 0.0, 1.0 - f);
        }
        if (dynamic)
        {
            // A reference, so the balance runs on from step to step in the grid: precipitation is
            // a gain, while the snow outflow and the melt of firn and ice are losses. Adding the
            // cell twice in one step would book them twice.
            double& balance = glacier_.massBalance.data[r][c];
            balance += snowFraction.data[r][c] + rainFraction.data[r][c] -
                       glacier_.snowMeltOnGlacier.data[r][c] - glacier_.meltFromFirn.data[r][c] -
                       glacier_.meltFromIce.data[r][c];
            // Snow transport is part of the balance only when its grids exist; the deposition grid
            // stands for the three of them in this test.
            if (deposition.data)
                balance += deposition.data[r][c] + mobileMass.data[r][c] - inputMass.data[r][c];
            balance -= glacier_.glacierSnowEvaporation.data[r][c];
            add(glacier_.firnStat, firnTotalValue, f);
            add(glacier_.firnStat, 0.0, 1.0 - f);
            add(glacier_.massBalanceStat, balance, f);
            add(glacier_.massBalanceStat, 0.0, 1.0 - f);
            // No 0 is added for the ice-free part here, unlike in the line above, so this table
            // refers to the glacier area. With one fully glacierized cell at -800 mm and an equal
            // one without ice, the weighted means are -400 mm for the subbasin and -800 mm for its
            // glacier.
            add(glacier_.massBalanceGlacierStat, balance, f);
        }
    }
    else
    {
        // Ice-free cells enter with 0 and full weight, as the means refer to the whole subbasin.
        // The statistics of the glacier part get no entry, because such a cell would dilute them.
        for (StatTable* stat : {&glacier_.firnMeltStat, &glacier_.iceMeltStat, &glacier_.snowOnGlacierStat})
            add(*stat, 0.0, 1.0);
        if (dynamic)
        {
            add(glacier_.firnStat, 0.0, 1.0);
            add(glacier_.massBalanceStat, 0.0, 1.0);
        }
    }
}

// Turns the melt sums of the step into runoff through the ice, firn and snow storages of each
// subbasin. It belongs after AddGlacierStatistics has seen the cells of the step, as it reads the
// sums gathered there; it does not reset them.
void schneemodellklasse::GlacierRunoffStep()
{
    const int n = subbasins.count;
    ZoneRecord* totals = glacier_.glacierTotalStat.zonesData;
    for (int i = 1; i <= n; ++i)
    {
        const std::size_t u = static_cast<std::size_t>(i);
        const GlacierStepSums& sums = glacier_.glacierSums[u];
        const SubbasinGlacier& share = glacier_.SubbasinGlacierShare[u];
        double value = 0.0;
        if (share.hasGlacier)
        {
            // The glacier share comes from the sums formed at the set-up. A subbasin without
            // summed cells gives 0 instead of a division by 0.
            const double a = share.glacierSum + share.otherSum > 0.0
                                 ? share.glacierSum / (share.glacierSum + share.otherSum)
                                 : 0.0;
            // The sums already contain area and fraction, so dividing by the area weight gives the
            // melt as a depth over the whole subbasin. Without cells in this step the input is 0,
            // and the storages are still passed through the runoff calculation.
            const auto mean = [&](double sum) { return sums.areaWeight > 0.0 ? sum / sums.areaWeight : 0.0; };
            glacier_.qiceInput[u] = mean(sums.ice);
            glacier_.qfirnInput[u] = mean(sums.firn);
            glacier_.qsnowInput[u] = mean(sums.snow);
            // A local set of the three storages that the runoff function changes; the new contents
            // must be written back, or the next step would start from the old ones.
            glacier::GlacierRunoffStorages s{glacier_.Qice_slr[u], glacier_.Qfirn_slr[u],
                                             glacier_.Qsnow_slr[u]};
            const double runoff = glacier::GlacierRunoffStep(
                s, glacier_.kice_els, glacier_.kfirn_els, glacier_.ksnow_els, glacier_.qiceInput[u],
                glacier_.qfirnInput[u], glacier_.qsnowInput[u], a);
            glacier_.Qice_slr[u] = s.ice;
            glacier_.Qfirn_slr[u] = s.firn;
            glacier_.Qsnow_slr[u] = s.snow;
            // The statistics record holds a sum, so the runoff is multiplied by the number of
            // cells; the runoff depth is this sum divided by the area weight. With a runoff of 2
            // mm, 10 cells and an area weight of 8, the record gets 20 and the subbasin 2.5 mm.
            value = runoff * sums.weight;
            glacier_.glacierRunoff[u] = sums.areaWeight > 0.0 ? value / sums.areaWeight : 0.0;
            if (qg && qg[0]) qg[0][i] = glacier_.glacierRunoff[u];
        }
        if (totals)
        {
            // The total is filled directly into the records and not cell by cell, because the
            // runoff exists per subbasin only. Subbasins without glaciers are written as well,
            // with a value of 0, so that nothing from an earlier step remains.
            totals[i].f(1) = sums.weight;
            totals[i].f(5) = sums.areaWeight;
            totals[i].f(2) = value;
        }
    }
    // Closes the step of this table after the loop, when the records of the subbasins are
    // complete.
    if (glacier_.glacierTotalStat.table)
        glacier_.glacierTotalStat.table->EndStatStep(year, month, day, hour, 1);
}
