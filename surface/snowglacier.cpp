// Glacier and permafrost component of the snow model: "[ice_firn]" and
// "[permafrost]" - their sections, grids and statistics, the glacier cells
// of the snow step, the glacier runoff of each subbasin and the permafrost
// thaw depth.
#include "surface/snowglacier.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "kernel/textreaders.h"
#include "surface/snowphys.h"

using namespace snowphys;

namespace
{
// Holds the glacier and permafrost state of the snow model and advances it cell by cell. The
// glacier section is read first, because its method number decides which grids, control file lines
// and statistics exist; the grids are registered after that, from the names and firn levels it
// gave. In a step the row sums are reset, each glacier cell turns its forcing into snow, firn and
// ice melt kept in grids, and the statistics pass weights these melts by glacier share and
// collects them per row and subbasin. The rows are then merged, and the runoff step feeds the
// subbasin means to three storages. Permafrost is a separate branch that becomes active only when
// its two input grids are present.
constexpr int kGlacierSetupCode = 80;
constexpr int kNoFreeGridCode = 12;

const char* const kGlacierMethodMessage =
    "\n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for dynamic "
    "model; "
    "t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction by radiation) or 13 (dynamic "
    "glaciers with T-Index for ice and firn and the melt method used for snow as in the snow model)";

// A grid's name and write code, each on its own line.
void ReadOutputName(teilmodellklasse& m, const char* nameKey, const char* codeKey, snowgrids::OutputName& g)
{
    g.file = m.ReadWord(nameKey);
    g.code = m.ReadInt(codeKey);
}
}  // namespace

// Glacierized share of the cell as 0 to 1. Without a glacier grid the share is 0, and the clamp
// turns a negative entry such as -9999 into 0 and 1.2 into 1, so callers can use f and 1 - f as
// weights.
double GlacierPermafrost::GlacierFraction(int row, int column) const
{
    if (!glacierGrid) return 0.0;
    return std::clamp(glacierGrid[row][column], 0.0, 1.0);
}

// Replaces the day and month that ReadDynamicGlacierLines takes from the control file. A call made
// before ReadSection is therefore overwritten when the method is dynamic.
void GlacierPermafrost::SetEvaluationDate(int evaluationDay, int evaluationMonth)
{
    GMBEvalDay = evaluationDay;
    GMBEvalMonth = evaluationMonth;
}

// Resizes the three storages as well as filling them. RunoffStep indexes them by subbasin from 1,
// so count has to be the number of subbasins plus one for the unused entry 0.
void GlacierPermafrost::SetRunoffStorages(std::size_t count, double value)
{
    for (auto* storage : {&Qice_slr, &Qfirn_slr, &Qsnow_slr}) storage->assign(count, value);
}

// Turns the zone code of a cell into the running subbasin index, 1 and up. The result 0 means the
// cell belongs to no subbasin, and callers skip such cells.
int GlacierPermafrost::SubbasinIndexOf(const GlacierContext& context, int row, int column)
{
    const RankedZones& subbasins = context.subbasins;
    const double code = subbasins.grid[row][column];
    // Written as a negated comparison so that a NaN code is turned away together with nodata.
    if (!(code > context.module.Setup().nodata)) return 0;
    const long k = std::lround(code);
    // Keeps the lookup below inside indexByCode, which is addressed directly by code and must
    // reach up to highestCode.
    if (k < 0 || k > context.subbasins.highestCode) return 0;
    // A negative table entry is reported as 0 too, so callers need just one test, i < 1.
    return std::max(0, context.subbasins.indexByCode[static_cast<std::size_t>(k)]);
}

double GlacierPermafrost::SeasonalSnowRadiationFactor(int stepDay, int stepMonth) const
{
    return SeasonalFactor(Asnow_min, Asnow_max, stepDay, stepMonth);
}

double GlacierPermafrost::SeasonalIceRadiationFactor(int stepDay, int stepMonth) const
{
    return SeasonalFactor(Aice_min, Aice_max, stepDay, stepMonth);
}

void GlacierPermafrost::SumSubbasinShares(const GlacierContext& context, bool activeColumnsOnly)
{
    const teilmodellklasse& m = context.module;
    // Only the two sums are cleared. hasGlacier stays set, so a subbasin that has lost its ice
    // still passes through its storages in RunoffStep until the vector is assigned anew.
    for (SubbasinGlacier& s : SubbasinGlacierShare) s.glacierSum = s.otherSum = 0.0;
    for (int r = 1; r <= m.Setup().nrows; ++r)
    {
        // Without the active-column table, or when the caller wants the full grid, a row runs over
        // its whole width; the loop bounds then cut each span to columns 1 to ncols.
        const ColumnRange span = activeColumnsOnly && m.Setup().activeColumns
                                     ? m.Setup().activeColumns[r]
                                     : ColumnRange{1, m.Setup().ncols};
        for (int c = std::max(1, span.first); c <= std::min(m.Setup().ncols, span.last); ++c)
        {
            const int i = SubbasinIndexOf(context, r, c);
            if (i < 1) continue;
            SubbasinGlacier& s = SubbasinGlacierShare[static_cast<std::size_t>(i)];
            const double fraction = GlacierFraction(r, c);
            s.glacierSum += fraction;
            s.otherSum += 1.0 - fraction;
            if (glacierGrid[r][c] > 0.0) s.hasGlacier = true;
        }
    }
}

// ---------------------------------------------------------------------------
// set-up

void GlacierPermafrost::ReadSection(const GlacierContext& context)
{
    // The control file stays open from here to the fclose below, and ReadDynamicGlacierLines
    // continues on the same stream. The order of the reads is therefore part of the file format.
    teilmodellklasse& m = context.module;
    SnowModelServices& services = context.services;
    if (!m.OpenControlFile()) ThrowFatal(*m.log, 28, "error opening ", m.Setup().controlFile);
    m.SeekSection("[ice_firn]", true);
    glacierMethod = m.ReadInt("Glacier-Method for ");
    if (!glacier::IsGlacierMethod(glacierMethod))
    {
        // The member goes back to 0 before the throw, so an unsupported number does not stay
        // behind as the active method.
        glacierMethod = 0;
        ThrowFatal(*m.log, kGlacierSetupCode, kGlacierMethodMessage);
    }
    const bool dynamic = glacier::IsDynamicGlacierMethod(glacierMethod);
    // FindGrid gives 0 for an absent grid, so the debris pointer stays untouched then and CellStep
    // passes on a null debris value.
    if (const int i = m.FindGrid(label::kDebrisOnGlaciers)) debris = m.Setup().gridStore[i].data;
    if (dynamic)
    {
        // A dynamic method cannot run without both the share grid and the code grid, hence
        // RequireGrid for the two; their contents are checked before further parameters are read.
        glacierGrid = m.Setup().gridStore[m.RequireGrid(label::kGlacierizedCells)].data;
        glacierCodes = m.Setup().gridStore[m.RequireGrid(label::kGlacierCodes)].data;
        CheckDynamicGrids(context);
    }
    else
    {
        // static glaciers keep their codes too when the grid is there
        glacierGrid = m.Setup().gridStore[m.RequireGrid(label::kIceFirn)].data;
        if (const int i = m.FindGrid(label::kGlacierCodes)) glacierCodes = m.Setup().gridStore[i].data;
    }

    using namespace snowlimits;
    const char* const kSection = "[ice_firn]";  // names the section in a refusal
    // degree-day factors of ice, firn and snow on the glacier and the melt
    // factor of the radiation methods, mm/degC/day
    glacierParams.DDFice = m.ReadDouble(std::string("DDFice  for ") + kSection, 0.0, kLargestMeltFactor);
    glacierParams.DDFfirn = m.ReadDouble(std::string("DDFfirn for ") + kSection, 0.0, kLargestMeltFactor);
    glacierParams.DDFsnow = m.ReadDouble(std::string("DDFsnow for ") + kSection, 0.0, kLargestMeltFactor);
    glacierParams.MF = m.ReadDouble(std::string("MF  for ") + kSection, 0.0, kLargestMeltFactor);
    // radiation factors of ice and of snow and firn
    Aice_min = m.ReadDouble(std::string("Aice_min for ") + kSection, 0.0, kLargestRadiationFactor);
    Aice_max = m.ReadDouble(std::string("Aice_max for ") + kSection, 0.0, kLargestRadiationFactor);
    Asnow_min = m.ReadDouble(std::string("Asnow_min for ") + kSection, 0.0, kLargestRadiationFactor);
    Asnow_max = m.ReadDouble(std::string("Asnow_max for ") + kSection, 0.0, kLargestRadiationFactor);
    // recession constants of the three runoff storages, steps: below 0 a
    // storage would give more than it holds
    kice_els = m.ReadDouble(std::string("kice_els for ") + kSection, 0.0, kLongestRecession);
    kfirn_els = m.ReadDouble(std::string("kfirn_els ") + kSection, 0.0, kLongestRecession);
    ksnow_els = m.ReadDouble(std::string("ksnow_els for ") + kSection, 0.0, kLongestRecession);
    // their outflows at the start, mm per step
    Qice_els = m.ReadDouble(std::string("initial Qice_els for ") + kSection, 0.0, kLargestInitialOutflow);
    Qfirn_els = m.ReadDouble(std::string("initial Qfirn_els ") + kSection, 0.0, kLargestInitialOutflow);
    Qsnow_els = m.ReadDouble(std::string("initial Qsnow_els for ") + kSection, 0.0, kLargestInitialOutflow);
    ReadOutputName(m, "name of the firn grid for ", "write code for firn grid for ", firnMeltGrid);
    services.ReadStatisticsLine("name of the qfirn-statistic-file for ", firnMeltStat.name);
    ReadOutputName(m, "name of the ice grid for ", "write code for ice grid for ", iceMeltGrid);
    services.ReadStatisticsLine("name of the qice-statistic-file for ", iceMeltStat.name);
    services.ReadStatisticsLine("name of the qglac-statistic-file for ", glacierTotalStat.name);
    if (!dynamic)
    {
        // A static method has no line for this table: its file name is derived from the total
        // glacier table, and it is written with the same code.
        snowOnGlacierStat.name.file = glacier::SnowOnGlacierStatisticsName(glacierTotalStat.name.file);
        snowOnGlacierStat.name.code = glacierTotalStat.name.code;
    }
    else
    {
        ReadDynamicGlacierLines(context);
    }
    std::FILE* f = m.controlFile;
    // The member is cleared before closing, so that a failed fclose, which throws, does not leave
    // the module holding a stream that is already closed.
    m.controlFile = nullptr;
    if (std::fclose(f) != 0) ThrowFatal(*m.log, 11, "cannot close ", m.Setup().controlFile);

    // Comes last because the tables need the names just read and the storages start from the
    // outflows just read.
    OpenTablesAndStorages(context);
}

// Reads the lines that only a dynamic method has. Keyed reads alternate with raw lines that hold
// several values, all from one stream, so a read added, dropped or moved shifts the meaning of
// those after it.
void GlacierPermafrost::ReadDynamicGlacierLines(const GlacierContext& context)
{
    teilmodellklasse& m = context.module;
    SnowModelServices& services = context.services;
    services.ReadStatisticsLine("name of the qSnowOnGlac-statistic-file for ", snowOnGlacierStat.name);
    // The value 1 makes RegisterGrids load the firn stack, the mass balances and the snow on the
    // glacier from files instead of starting them afresh.
    glacierReadGrids = m.ReadInt("read grid parameter for glacier model ");

    std::string line;
    std::size_t pos = 0;
    const auto nextLine = [&]
    {
        // Line and position are reset together, since the scans below continue from pos within the
        // current line.
        line.clear();
        pos = 0;
        return textscan::ReadLine(m.controlFile, line);
    };
    // an integer of these lines: a whole number ("3.0" is 3); one that is not
    // ("3.5", "3x") stops the set-up naming it, never read as its leading digits
    const auto integer = [&](int& value, const char* name)
    {
        const textscan::IntegerScan scan = textscan::ScanInteger(line, pos, INT_MIN, INT_MAX);
        // A missing or non-numeric word returns false, and the caller then prints the message
        // listing the parameters of the line. Other failures throw here with the name of the
        // single parameter.
        if (scan.result == textscan::IntegerWord::Missing || scan.result == textscan::IntegerWord::NotANumber)
            return false;
        if (scan.result != textscan::IntegerWord::Read)
            ThrowFatal(*m.log, kGlacierSetupCode, "error in control file, ", name,
                       " for dynamic glacier modelling: ", scan.Word(line),
                       " is not a whole number within int");
        // The scan was limited to INT_MIN and INT_MAX, so the cast loses nothing. The position
        // moves on only after a successful read.
        value = static_cast<int>(scan.value);
        pos = scan.end;
        return true;
    };
    // The conditions run left to right and each scan starts where the previous one ended. A line
    // "3 2000 100" gives firnLevels 3, firnBase 2000 and deltafirnper100m 100.
    if (!nextLine() || !integer(firnLevels, "firn_levels") || !textscan::ScanDouble(line, pos, firnBase) ||
        !textscan::ScanDouble(line, pos, deltafirnper100m))
        ThrowFatal(*m.log, kGlacierSetupCode,
                   "\n------------- Fatal Error: -------------\n"
                   "Could not read the three parameters firn_levels (int),\n"
                   "firn_base (double), and deltafirnper100m (double)  \n"
                   "for dynamic glacier modelling ");
    if (!nextLine() || !integer(GMBEvalDay, "GMBEvalDay") || !integer(GMBEvalMonth, "GMBEvalMonth"))
        ThrowFatal(*m.log, kGlacierSetupCode,
                   "\n------------- Fatal Error: -------------\n"
                   "Could not read the two parameters GMBEvalDay (int 1...31)\n"
                   "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ");
    // Two doubles come before two integers on this line; words after the fourth value are not
    // looked at.
    if (!nextLine() || !textscan::ScanDouble(line, pos, VAscaling) ||
        !textscan::ScanDouble(line, pos, VAexponent) || !integer(numElevBands, "numElevBands") ||
        !integer(extraWeightFactorBand0, "extraWeightFactorBand0"))
        ThrowFatal(*m.log, kGlacierSetupCode,
                   "\n------------- Fatal Error: -------------\n"
                   "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
                   "extraWeightFactorBand0\n"
                   "for Volume-Area-Relation in dynamic glacier modelling ");
    // Level 0 must exist, because it stands for the firn of the cell, and the loops over the stack
    // run from 0 to firnLevels inclusive. A value of -2 thus becomes 0 and leaves a stack of one
    // level.
    if (firnLevels < 0) firnLevels = 0;
    ReadOutputName(m, "name of the firn stack for ", "write code for the firn stack in ", firnStackGrid);
    services.ReadStatisticsLine("name of the firn-statistic-file for ", firnStat.name);
    ReadOutputName(m, "name of the glacier mass balance grid for ",
                   "write code for glacier mass balance grid in ", massBalanceGrid);
    ReadOutputName(m, "name of the glacier mass balance grid (old reference) for ",
                   "write code for glacier mass balance grid (old reference) in ", oldMassBalanceGrid);
    services.ReadStatisticsLine("name of the glacier mass balance statistics file (1) for ",
                                massBalanceStat.name);
    services.ReadStatisticsLine("name of the glacier mass balance statistics file (2) for ",
                                massBalanceGlacierStat.name);
    // Read whether or not a debris grid was found, so that the reads after it stay in step with
    // the lines of the section.
    glacierParams.debrisScaling =
        m.ReadDouble("global debris scaling factor (requirede when using a debris_on_glaciers grid) ");
    services.ReadStatisticsLine("name of the sow statistics for snow on glacier for ",
                                snowWithoutGlacierStat.name);
    ReadOutputName(
        m, "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) for ",
        "write code for snow storage grid (solid fraction of WE, glacierized fraction of cell) in ",
        glacierSolidGrid);
    ReadOutputName(
        m, "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) for ",
        "write code for snow storage grid (liquid fraction of WE, glacierized fraction of cell) in ",
        glacierLiquidGrid);
    ReadOutputName(m, "name of the snow storage grid (total on glacierized fraction of cell) for ",
                   "write code for snow storage grid (total on glacierized fraction of cell) in ",
                   glacierTotalGrid);
    ReadOutputName(m,
                   "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) for ",
                   "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in ",
                   glacierSnowMeltGrid);
    ReadOutputName(
        m,
        "name of the snow surface temperature grid (incl. rain, total on glacierized fraction of cell) "
        "for ",
        "write code for snow surface temperature  (incl. rain, total on glacierized fraction of cell) "
        "in ",
        glacierSurfTempGrid);
    ReadOutputName(
        m, "name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) for ",
        "write code for snow temperature grid (incl. rain, total on glacierized fraction of cell) in ",
        glacierSnowTempGrid);
    ReadOutputName(
        m, "name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) for ",
        "write code for snow evaporation grid (incl. rain, total on glacierized fraction of cell) in ",
        glacierEvaporationGrid);
    // Both values go to locals first. If the line holds just one number, neither member changes,
    // so the pair is never half replaced.
    double maxPack = 0.0, relSize = 0.0;
    if (nextLine() && textscan::ScanDouble(line, pos, maxPack) && textscan::ScanDouble(line, pos, relSize))
    {
        maxSnowPackToCreateGlacier = maxPack;
        relSizeNewGlacier = relSize;
    }
    else
    {
        LogMessage(*m.log,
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

// Prepares the output tables and the per-subbasin vectors. It relies on the method, the table
// names and the initial outflows from ReadSection, and on glacierGrid for the shares.
void GlacierPermafrost::OpenTablesAndStorages(const GlacierContext& context)
{
    teilmodellklasse& m = context.module;
    const bool dynamic = glacier::IsDynamicGlacierMethod(glacierMethod);
    // statistics
    OpenTable(context, firnMeltStat, 4, "glacier_melt_from_firn_areas__", true);
    OpenTable(context, iceMeltStat, 4, "glacier_melt_from_ice_areas__", true);
    OpenTable(context, snowOnGlacierStat, 4, "snow_melt_from_ice_areas__", true);
    OpenTable(context, glacierTotalStat, 4, "glacier_melt_total(firn+ice)__", true);
    // Opened on the module's own zones instead of the subbasins; AddStatistics accordingly fills
    // it with its zone argument and not with the subbasin index.
    OpenTable(context, snowWithoutGlacierStat, 2, "snow_storage_in_mm_WITHOUT_GLACIERS_", false);
    if (dynamic)
    {
        // Only dynamic methods carry a firn stack and a mass balance, and AddStatistics feeds
        // these three tables under the same condition.
        OpenTable(context, firnStat, 3, "WE_in_firn_[mm_per_subbasin]", true);
        OpenTable(context, massBalanceStat, 4, "glacier_mass_balance_[mm_per_subbasin]", true);
        OpenTable(context, massBalanceGlacierStat, 4, "glacier_mass_balance_[mm_GlacierPartOfSubbasin]",
                  true);
    }

    // radiation of the radiation methods
    if (glacier::UsesRadiationMelt(glacierMethod))
        glacierRadiation = m.Setup()
                               .gridStore[m.RequireOneOf3Grids(label::kGlobalRadiation, label::kIeffMax,
                                                               label::kGlobalRadiation)]
                               .data;

    // melt parameters shared with the snow model
    glacierParams.method = glacierMethod;

    // glacier share of each subbasin; storages at their initial contents
    const int n = context.subbasins.count;
    // The vectors have n + 1 entries so that subbasin i sits at index i, with entry 0 left over
    // for cells outside. This one must be sized before the shares are summed into it.
    SubbasinGlacierShare.assign(static_cast<std::size_t>(n) + 1, SubbasinGlacier{});
    SumSubbasinShares(context, true);
    // Each subbasin starts with the same outflows, glacierized or not; RunoffStep later uses only
    // those with hasGlacier set.
    Qice_slr.assign(static_cast<std::size_t>(n) + 1, Qice_els);
    Qfirn_slr.assign(static_cast<std::size_t>(n) + 1, Qfirn_els);
    Qsnow_slr.assign(static_cast<std::size_t>(n) + 1, Qsnow_els);
    // Entry 0 belongs to no subbasin and must not carry an initial outflow.
    Qice_slr[0] = Qfirn_slr[0] = Qsnow_slr[0] = 0.0;
    qiceInput.assign(static_cast<std::size_t>(n) + 1, 0.0);
    qfirnInput.assign(static_cast<std::size_t>(n) + 1, 0.0);
    qsnowInput.assign(static_cast<std::size_t>(n) + 1, 0.0);
    glacierRunoff.assign(static_cast<std::size_t>(n) + 1, 0.0);
    // The size of this vector also sets the width of the row sums that ResetStepSums creates.
    glacierSums.assign(static_cast<std::size_t>(n) + 1, GlacierStepSums{});
}

// Refuses a dynamic run that could not work: each glacierized cell needs a glacier code, at least
// one cell must be glacierized, and at least one subbasin cell must have a positive code. Only
// active columns are examined when that table exists.
void GlacierPermafrost::CheckDynamicGrids(const GlacierContext& context)
{
    teilmodellklasse& m = context.module;
    bool anyGlacier = false;
    bool anyCodeInZones = false;
    for (int r = 1; r <= m.Setup().nrows; ++r)
    {
        const ColumnRange span =
            m.Setup().activeColumns ? m.Setup().activeColumns[r] : ColumnRange{1, m.Setup().ncols};
        for (int c = std::max(1, span.first); c <= std::min(m.Setup().ncols, span.last); ++c)
        {
            if (glacierGrid[r][c] > 0.0)
            {
                // The first glacierized cell without a code ends the set-up, so the message can
                // name its row and column.
                if (IsMissing(glacierCodes[r][c], m.Setup().nodata))
                    ThrowFatal(*m.log, kGlacierSetupCode,
                               "\n-----------Fatal Error:----------\nThere is a cell in the "
                               "GlacierizedCells-grid having no valid value in \n",
                               "GlacierCodes", " (must be an integer ID for each separate glacier) at row ",
                               r, " and col ", c);
                anyGlacier = true;
            }
            // Looks at the code alone, independent of the glacier share: a coded cell that is
            // still free of ice is enough here.
            if (!IsMissing(context.subbasins.grid[r][c], m.Setup().nodata) && glacierCodes[r][c] > 0.0)
                anyCodeInZones = true;
        }
    }
    if (!anyGlacier)
        ThrowFatal(*m.log, kGlacierSetupCode,
                   "\n-----------Fatal Error:----------\nThere are no glacierized cells in "
                   "GlacierizedCells-grid (all nodata or equal to 0)!");
    if (!anyCodeInZones)
        ThrowFatal(*m.log, kGlacierSetupCode, "\n----------- Fatal Error: ----------\nThe ", "GlacierCodes",
                   " grid (", m.Setup().gridStore[m.RequireGrid(label::kGlacierCodes)].fileName,
                   ")contains nodata values only. \n",
                   "Dynamic glacier modelling will not be possible without \n",
                   "distinct glacier codes for each glacier");
}

void GlacierPermafrost::OpenTable(const GlacierContext& context, StatTable& stat, int precision,
                                  const std::string& header, bool bySubbasin)
{
    const teilmodellklasse& m = context.module;
    // Starts from the module's own zones. For subbasin tables just the zone table and the zone
    // count are exchanged, and the other fields keep what Of gave them.
    ZoneTableSource source = ZoneTableSource::Of(m);
    if (bySubbasin)
    {
        source.zoneTable = context.subbasins.table.data();
        source.numZones = context.subbasins.count;
    }
    stat.table.Open(source, stat.name.file, stat.name.code, precision, header, m.moduleName,
                    m.Setup().statisticsRecords, m.Setup().statisticsRecordCount);
}

// Creates the glacier's grids and gives them their starting values, either fresh or from files. It
// needs the method, glacierReadGrids, firnLevels and the grid names, so ReadSection has to run
// first.
void GlacierPermafrost::RegisterGrids(const GlacierContext& context)
{
    teilmodellklasse& m = context.module;
    SnowModelServices& services = context.services;
    const bool dynamic = glacier::IsDynamicGlacierMethod(glacierMethod);
    const bool energy = IsEnergyBalanceMethod(context.snowParams.method);
    // Only a dynamic method can ask for its state to be read; glacierReadGrids is not read for a
    // static one.
    const bool readGrids = dynamic && glacierReadGrids == 1;
    double** zones = context.subbasins.grid;
    // Without a subbasin grid no cell counts as inside, and newly made zone grids are then nodata
    // throughout.
    const auto inZones = [&](int r, int c) { return zones && !IsMissing(zones[r][c], m.Setup().nodata); };
    // 0 in the cells of the subbasins, m.nodata elsewhere
    const auto glacierZoneGrid = [&](const std::string& label, const OutputName& name, bool takeOver)
    {
        // Has to be asked before MakeGrid, after which the label would be found in either case. A
        // grid that was taken over keeps its values, and only a new one is filled below.
        const bool existed = takeOver && m.FindGrid(label) != 0;
        ModuleGrid g = services.MakeGrid(label, name, 0.0, takeOver, true);
        if (!existed)
            for (int r = 1; r <= m.Setup().nrows; ++r)
                for (int c = 1; c <= m.Setup().ncols; ++c)
                    g.data[r][c] = inZones(r, c) ? 0.0 : m.Setup().nodata;
        return g;
    };
    // Makes an independent copy of the values, so that later changes in the source grid do not
    // reach it.
    const auto copyOf = [&](const std::string& label, double** source)
    {
        ModuleGrid g = services.MakeGrid(label, OutputName{label, 0}, 0.0, false, false);
        for (int r = 1; r <= m.Setup().nrows; ++r)
            for (int c = 1; c <= m.Setup().ncols; ++c) g.data[r][c] = source[r][c];
        return g;
    };

    meltFromFirn = glacierZoneGrid(label::kMeltFromFirn, firnMeltGrid, false);
    meltFromIce = glacierZoneGrid(label::kMeltFromIce, iceMeltGrid, false);
    if (dynamic)
    {
        // the firn stack and its plain grid (level 0: the firn of the cell)
        const int index = m.FindFreeGridEntry();
        // Usable entries are 1 to 999; 0 or a negative index means that none was free.
        if (index <= 0 || index >= 1000)
            ThrowFatal(*m.log, kNoFreeGridCode,
                       "no free grid left. Please contact the author to set the number of available grids "
                       "to a larger number ",
                       1000);
        if (readGrids)
        {
            double*** stack = nullptr;
            // The level count of the file replaces the one from the control file. Every later
            // loop, and the melt call in CellStep, uses firnLevels as the bound of this stack, so
            // the two must change together.
            firnLevels = static_cast<int>(m.ReadStack(firnStackGrid.file, &stack, false));
            firnLayers = stack;
        }
        else
        {
            // Rows and columns count from 1, like the other grids here, while the levels count
            // from 0 to firnLevels.
            firnLayers = m.matrix3d(1, m.Setup().nrows, 1, m.Setup().ncols, firnLevels, 0);
        }
        firnLayersOwned = true;
        // A plain two-dimensional mirror of level 0 for code that handles ordinary grids. It does
        // not follow the stack by itself: CellStep copies the value again after each melt.
        firnTotal.data = m.matrix(1, m.Setup().nrows, 1, m.Setup().ncols, 0);
        firnTotal.owned = true;
        firnTotal.index = index;
        for (int r = 1; r <= m.Setup().nrows; ++r)
            for (int c = 1; c <= m.Setup().ncols; ++c)
            {
                double* layers = firnLayers[r][c];
                if (!readGrids)
                {
                    // Without an elevation grid each cell is taken to lie at height 0, and that
                    // height goes into the initial stack.
                    const double z = m.elevationGrid ? m.elevationGrid[r][c] : 0.0;
                    // Firn starts only where a cell is both in a subbasin and glacierized.
                    // Elsewhere nodata goes into every level, including level 0, so such a cell is
                    // not mistaken for one with zero firn.
                    if (inZones(r, c) && glacierGrid[r][c] > 0.0)
                        glacier::InitialFirnStack(layers, firnLevels, z, firnBase, deltafirnper100m);
                    else
                        for (int k = 0; k <= firnLevels; ++k) layers[k] = m.Setup().nodata;
                }
                firnTotal.data[r][c] = layers[0];
            }
        // Registers the plain grid and the stack under one entry, using the final firnLevels,
        // which is why it follows the reading of the stack.
        m.RegisterGrid(index, firnStackGrid.file, firnTotal.data, firnLayers, firnLevels, "firn_WE_stack",
                       firnStackGrid.code, 1, m.Setup().nrows);
        massBalance = glacierZoneGrid(label::kGlacierMassBalance, massBalanceGrid, false);
        oldMassBalance = glacierZoneGrid(label::kOldGlacierMassBalance, oldMassBalanceGrid, false);
    }
    // The static glacier names no grids of its own: the snow on its glacierized
    // part goes with the snow storage grids, under their names with
    // "_onGlacier" before the extension, so that a warm start from the storage
    // grids finds the glacier under the snow cover it had.
    const bool staticSnowCover = !dynamic && glacierSolidGrid.file.empty();
    // The flag was taken while glacierSolidGrid still had no name. Testing the name again after
    // this block could give another answer, and the warm start below depends on the flag.
    if (staticSnowCover)
    {
        const auto onGlacier = [](const OutputName& cell)
        {
            OutputName g = cell;
            // A storage grid without a file name gives a glacier grid without one; appending the
            // suffix would turn it into a real file name.
            if (g.file.empty()) return g;
            const std::size_t slash = g.file.find_last_of('/');
            const std::size_t dot = g.file.find_last_of('.');
            // A dot counts as the start of an extension only after the last slash. "out/snow.grd"
            // becomes "out/snow_onGlacier.grd", but "out.d/snow" becomes "out.d/snow_onGlacier".
            const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
            g.file.insert(extension ? dot : g.file.size(), "_onGlacier");
            return g;
        };
        // The entries of snowStorageNames are taken in the order solid, liquid, total; the write
        // code of each is carried over with the name.
        glacierSolidGrid = onGlacier(*context.snowStorageNames[0]);
        glacierLiquidGrid = onGlacier(*context.snowStorageNames[1]);
        glacierTotalGrid = onGlacier(*context.snowStorageNames[2]);
    }
    glacierSolid = glacierZoneGrid(label::kSolidSnowOnGlacier, glacierSolidGrid, false);
    glacierLiquid = glacierZoneGrid(label::kLiquidSnowOnGlacier, glacierLiquidGrid, false);
    glacierTotal = glacierZoneGrid(label::kTotalSnowOnGlacier, glacierTotalGrid, false);
    // The state is read only after the grids were made above, and only if the solid grid ended up
    // with a name.
    if (staticSnowCover && context.readGridFlag == 1 && !glacierSolidGrid.file.empty())
    {
        services.ReadStateGrid(glacierSolid, glacierSolidGrid, 0.0, true);
        services.ReadStateGrid(glacierLiquid, glacierLiquidGrid, 0.0, true);
        services.ReadStateGrid(glacierTotal, glacierTotalGrid, 0.0, true);
    }
    if (readGrids)
    {
        services.ReadStateGrid(massBalance, massBalanceGrid, 0.0, true);
        services.ReadStateGrid(oldMassBalance, oldMassBalanceGrid, 0.0, true);
        for (int r = 1; r <= m.Setup().nrows; ++r)
            for (int c = 1; c <= m.Setup().ncols; ++c)
            {
                double& now = massBalance.data[r][c];
                double& old = oldMassBalance.data[r][c];
                // Where just one of the two balances is known, the other takes its value: nodata
                // now and 350 in the old grid give 350 in both. Cells missing in both stay
                // missing.
                if (IsMissing(now, m.Setup().nodata) && !IsMissing(old, m.Setup().nodata)) now = old;
                if (IsMissing(old, m.Setup().nodata) && !IsMissing(now, m.Setup().nodata)) old = now;
            }
        services.ReadStateGrid(glacierSolid, glacierSolidGrid, 0.0, true);
        services.ReadStateGrid(glacierLiquid, glacierLiquidGrid, 0.0, true);
        services.ReadStateGrid(glacierTotal, glacierTotalGrid, 0.0, true);
    }
    if (dynamic && energy)
    {
        // When the state comes from files the grids are made anew and then filled below; otherwise
        // grids already present under these labels are taken over with their values.
        glacierSurfTemp =
            glacierZoneGrid(label::kSurfaceTemperatureOnGlacier, glacierSurfTempGrid, !readGrids);
        glacierSnowTemp = glacierZoneGrid(label::kSnowTemperatureOnGlacier, glacierSnowTempGrid, !readGrids);
        if (readGrids)
        {
            services.ReadTemperatureGrid(glacierSurfTemp, glacierSurfTempGrid);
            services.ReadTemperatureGrid(glacierSnowTemp, glacierSnowTempGrid);
        }
        glacierEnergyBalance =
            glacierZoneGrid(label::kEnergyBalanceOnGlacier, OutputName{"EnergyBalance_onGlacier", 0}, true);
    }
    // Keeps the glacier shares as they stand at set-up, separate from glacierGrid.
    glacierizedOld = copyOf("GlacierizedCellsOld", glacierGrid);
    // A static glacier may have no code grid, in which case there is nothing to copy.
    if (glacierCodes) glacierCodesOld = copyOf("GlacierCodesOld", glacierCodes);
    snowMeltOnGlacier = glacierZoneGrid(label::kSnowMeltOnGlacier, glacierSnowMeltGrid, false);
    glacierSnowEvaporation = glacierZoneGrid(label::kSnowEvaporationOnGlacier, glacierEvaporationGrid, false);
    BuildList(context);
}

// Sets up the thaw depth model and opens the control file a second time for its own section.
// Without both the thaw coefficient and the thaw depth grid it returns at once and
// permafrostActive is not set.
void GlacierPermafrost::SetUpPermafrost(const GlacierContext& context)
{
    teilmodellklasse& m = context.module;
    SnowModelServices& services = context.services;
    if (!m.FindGrid(label::kThawCoeffPermafrost) || !m.FindGrid(label::kPermafrostThawDepth)) return;
    const OutputName noFile;
    // The day counters take over grids that already exist under these labels, so counts present
    // there go on instead of starting at 0.
    snowFreeDays = services.MakeGrid(label::kSnowFreeDays, noFile, 0.0, true, true);
    snowCoverDays = services.MakeGrid(label::kSnowCoverDays, noFile, 0.0, true, true);
    thawCoefficient = m.Setup().gridStore[m.RequireGrid(label::kThawCoeffPermafrost)].data;
    thawDepth = m.Setup().gridStore[m.RequireGrid(label::kPermafrostThawDepth)].data;
    // This and the two pointers above refer to the arrays in the grid store, not to copies. What
    // PermafrostCellStep writes is therefore seen by whoever else uses the thaw depth or the root
    // depth of layer 1.
    rootDepth1 = m.Setup().gridStore[m.RequireGrid(label::LayerLabelOf(label::kRootDepth, 1))].data;

    if (!m.OpenControlFile()) ThrowFatal(*m.log, 28, "error opening ", m.Setup().controlFile);
    m.SeekSection("[permafrost]", true);
    permafrostMethod = m.ReadInt("Permafrost-Method for ");
    if (permafrostMethod != 1)
        ThrowFatal(*m.log, kGlacierSetupCode, "method for permafrost melt must be 1 (alpha*sqrt(time))");
    permafrostParams.minSnowAgeRefreeze = m.ReadDouble("Min_Snow_Age_Refreeze for ");
    permafrostParams.maxSweSnowFree = m.ReadDouble("Max_SWE_SnowFree for ");
    services.ReadStatisticsLine("name of thaw depth statistics file ", thawDepthStat.name);
    reducedKsat = m.ReadDouble("reduced k_sat (in m/s)");
    OpenTable(context, thawDepthStat, 3, "thaw_depth_in_m_", false);
    std::FILE* f = m.controlFile;
    m.controlFile = nullptr;
    if (std::fclose(f) != 0) ThrowFatal(*m.log, 11, "cannot close ", m.Setup().controlFile);
    // Set last, because AddStatistics goes by this flag when it uses the thaw depth grid and its
    // table.
    permafrostActive = true;
}

// Gives pointers to members, valid as long as this object stays in place. Some entries may never
// have been set up, such as the firn and permafrost grids of a static glacier, so a caller must
// expect empty ones. A new grid member has to be added here as well.
std::vector<GlacierPermafrost::ModuleGrid*> GlacierPermafrost::OwnedGrids()
{
    return {
        &meltFromFirn,         &meltFromIce,    &firnTotal,       &massBalance,       &oldMassBalance,
        &glacierSolid,         &glacierLiquid,  &glacierTotal,    &glacierSurfTemp,   &glacierSnowTemp,
        &glacierEnergyBalance, &glacierizedOld, &glacierCodesOld, &snowMeltOnGlacier, &glacierSnowEvaporation,
        &snowFreeDays,         &snowCoverDays};
}

// ---------------------------------------------------------------------------
// the step

void GlacierPermafrost::CellStep(const GlacierContext& context, int r, int c, const SnowForcing* night,
                                 const SnowForcing& dayForcing, LayeredSnowCell* layers, double snowRadiation,
                                 double iceRadiation)
{
    // Works in two stages: the snow on the glacier first, by one of two branches, then the firn
    // and ice below it. Both branches leave the melted snow in w for the second stage. Method 13
    // reads the snow and rain fractions of the cell, so they must already be set, whereas the
    // other methods write them here.
    const teilmodellklasse& m = context.module;
    const snowgrids::SnowPackGrids& pack = context.pack;
    const double T = dayForcing.T;
    glacier::GlacierForcing gf;
    gf.T = T;
    gf.P = pack.waterInput[r][c];
    // Stays 0 for methods that use no radiation, as OpenTablesAndStorages sets the pointer only
    // for those that do.
    gf.radiation = glacierRadiation ? glacierRadiation[r][c] : 0.0;
    gf.snowRadiationFactor = snowRadiation;
    gf.iceRadiationFactor = iceRadiation;
    gf.debris = glacier::DebrisFactor(debris ? &debris[r][c] : nullptr, m.Setup().nodata);

    double w = 0.0;
    if (glacierMethod == 13)
    {
        // the snow on the glacier by the snow method, with this step's snow and rain
        SnowCellValues v;
        v.waterInput = pack.waterInput[r][c];
        v.snowFraction = pack.snowFraction[r][c];
        v.rainFraction = pack.rainFraction[r][c];
        // The state comes from the glacier's own grids, not from the pack of the cell, so the snow
        // on the ice and the snow beside it develop separately.
        v.solid = glacierSolid.data[r][c];
        v.liquid = glacierLiquid.data[r][c];
        v.total = glacierTotal.data[r][c];
        const bool energy = IsEnergyBalanceMethod(context.snowParams.method);
        if (energy)
        {
            // The temperature grids exist only for a dynamic method combined with an energy
            // balance snow method, which is the combination reached here.
            v.snowTemperature = glacierSnowTemp.data[r][c];
            v.surfaceTemperature = glacierSurfTemp.data[r][c];
            v.sublimation = glacierSnowEvaporation.data[r][c];
            if (context.heatTransferActive) v.energyBalance = glacierEnergyBalance.data[r][c];
        }
        SnowForcing dayOnGlacier = dayForcing;
        dayOnGlacier.glacierPart = true;
        // Without a night forcing this is merely a filled copy of the day: the call below then
        // passes a null pointer and does not use it.
        SnowForcing nightOnGlacier = night ? *night : dayForcing;
        nightOnGlacier.glacierPart = true;
        const PackStepResult step =
            SnowPackStep(context.snowParams, night ? &nightOnGlacier : nullptr, dayOnGlacier, v);
        glacierSolid.data[r][c] = v.solid;
        glacierLiquid.data[r][c] = v.liquid;
        if (energy)
        {
            glacierSnowTemp.data[r][c] = v.snowTemperature;
            glacierSurfTemp.data[r][c] = v.surfaceTemperature;
            glacierSnowEvaporation.data[r][c] = v.sublimation;
            if (context.heatTransferActive) glacierEnergyBalance.data[r][c] = v.energyBalance;
        }
        // Two different amounts are kept: w is the snow that melted and goes into the surface melt
        // below, while the grid receives the water that left the pack.
        w = step.outflow.melted;
        snowMeltOnGlacier.data[r][c] = step.outflow.outflow;
    }
    else
    {
        glacier::GlacierCellState s;
        s.solid = pack.solid[r][c];
        s.liquid = pack.liquid[r][c];
        s.glacierSolid = glacierSolid.data[r][c];
        s.glacierLiquid = glacierLiquid.data[r][c];
        // One call advances both snow covers of the cell, the pack beside the glacier and the one
        // on it; s carries them in and brings the new values back.
        const glacier::GlacierSnowResult res =
            glacier::GlacierCellSnow(glacierParams, gf, pack.total[r][c], glacierTotal.data[r][c], s);
        pack.snowFraction[r][c] = res.snowFraction;
        pack.rainFraction[r][c] = res.rainFraction;
        if (layers)
        {
            // The layered pack repeats the result in this order: new snow is added, melted snow is
            // taken off, and the same amount returns as liquid water in layer 0. With 5 of snow
            // and 2 melted, the calls use +5 and -2 and layer 0 gains 2 of liquid.
            if (res.snowFraction > 0.0) UpdateLayeredSnowPack(*layers, 1.0, res.snowFraction, T);
            if (res.cell.melted > 0.0)
            {
                UpdateLayeredSnowPack(*layers, 1.0, -res.cell.melted, T);
                layers->liquid[0] += res.cell.melted;
            }
        }
        pack.solid[r][c] = s.solid;
        pack.liquid[r][c] = s.liquid;
        // With a layered pack only the rain is handed on, since the melt was just put into the
        // liquid of layer 0 and would otherwise count twice.
        pack.outflow[r][c] = layers ? res.rainFraction : res.cell.outflow;  // the pack: see the snow step
        pack.meltOnly[r][c] = res.cell.meltOutflow;
        glacierSolid.data[r][c] = s.glacierSolid;
        glacierLiquid.data[r][c] = s.glacierLiquid;
        snowMeltOnGlacier.data[r][c] = res.snowMeltOnGlacier;
        w = res.glacierSnowMelted;
    }

    // the glacier surface below, once its snow is gone
    double* firn = firnLayers ? firnLayers[r][c] : nullptr;
    // Must follow the write-back of glacierSolid in both branches, because the melt of firn and
    // ice depends on the snow left after this step. The stack is passed as a pointer and is null
    // for a static glacier.
    const glacier::GlacierSurfaceMelt melt = glacier::IceAndFirnMelt(
        glacierParams, gf, glacierGrid[r][c], glacierSolid.data[r][c], w, firn, firnLevels, m.Setup().nodata);
    // Ice melt replaces the grid value only when there is some, while firn melt is added to it.
    // Both grids therefore have to be at 0 when the step begins for them to hold the melt of this
    // step.
    if (melt.ice > 0.0) meltFromIce.data[r][c] = melt.ice;
    meltFromFirn.data[r][c] += melt.firn;
    // Brings the plain grid back in line with level 0 of the stack; AddStatistics decides from it
    // whether a cell has firn.
    if (firn) firnTotal.data[r][c] = firn[0];
}

// Copies the state of the cell into a struct, advances it and writes it back. The snow water is
// solid plus liquid as the pack holds it at the call, so the snow step of the cell should come
// first.
void GlacierPermafrost::PermafrostCellStep(const GlacierContext& context, int r, int c)
{
    const teilmodellklasse& m = context.module;
    const snowgrids::SnowPackGrids& pack = context.pack;
    glacier::PermafrostCell cell;
    cell.snowFreeDays = snowFreeDays.data[r][c];
    cell.snowCoverDays = snowCoverDays.data[r][c];
    cell.thawDepth = thawDepth[r][c];
    cell.rootDepth = rootDepth1[r][c];
    glacier::PermafrostStep(permafrostParams, pack.solid[r][c] + pack.liquid[r][c], thawCoefficient[r][c],
                            m.stepsPerDay, cell);
    snowFreeDays.data[r][c] = cell.snowFreeDays;
    snowCoverDays.data[r][c] = cell.snowCoverDays;
    thawDepth[r][c] = cell.thawDepth;
    rootDepth1[r][c] = cell.rootDepth;
}

// Has to run before the cells of a step: AddStatistics uses glacierRowSums without testing it, and
// MergeStepSums adds onto whatever glacierSums holds.
void GlacierPermafrost::ResetStepSums(int nrows)
{
    for (GlacierStepSums& s : glacierSums) s = GlacierStepSums{};
    // One entry is the unused index 0. If the vector was never sized this gives -1, which the max
    // below turns into 0.
    const int subbasins = static_cast<int>(glacierSums.size()) - 1;
    // Created on the first call and reused afterwards, so a different nrows in a later call has no
    // effect.
    if (!glacierRowSums) glacierRowSums = std::make_unique<ZoneRowSums>(1, nrows, std::max(subbasins, 0));
    glacierRowSums->Reset();
}

// Folds the row records into one total per subbasin. Going through them in row order keeps the
// floating-point result independent of the order in which the rows were computed. It adds, so it
// must run once per step, after the cells and before RunoffStep.
void GlacierPermafrost::MergeStepSums()
{
    if (!glacierRowSums) return;
    glacierRowSums->ForEachInRowOrder(
        [&](int i, const ZoneRecord& row)
        {
            GlacierStepSums& sums = glacierSums[static_cast<std::size_t>(i)];
            sums.weight += row.f(1);
            sums.areaWeight += row.f(2);
            // The field numbers are an agreement with AddStatistics: 1 cells, 2 area, 3 ice, 4
            // firn, 5 snow. A change there needs the same change here.
            sums.ice += row.f(3);
            sums.firn += row.f(4);
            sums.snow += row.f(5);
        });
}

// Books one cell into the tables and the row sums, and also advances the mass balance grid of a
// dynamic glacier. It must therefore run exactly once per cell and step, after CellStep. zone is
// the module's zone; subbasin tables use the index looked up below.
void GlacierPermafrost::AddStatistics(const GlacierContext& context, int r, int c, int zone)
{
    const teilmodellklasse& m = context.module;
    const snowgrids::SnowPackGrids& pack = context.pack;
    if (permafrostActive) thawDepthStat.table.Add(r, c, zone, thawDepth[r][c], 1.0);
    if (!HasGlacierModel()) return;
    const double f = GlacierFraction(r, c);
    const double snowPack = pack.solid[r][c] + pack.liquid[r][c];
    // The pair of calls always carries a total weight of 1. A pack of 100 with f = 0.25 adds 100 *
    // 0.75 + 0 * 0.25 = 75, so the glacierized part counts as free of snow.
    snowWithoutGlacierStat.table.Add(r, c, zone, snowPack, 1.0 - f);
    snowWithoutGlacierStat.table.Add(r, c, zone, 0.0, f);

    const int i = SubbasinIndexOf(context, r, c);
    if (i < 1) return;
    const bool dynamic = glacier::IsDynamicGlacierMethod(glacierMethod);
    const auto add = [&](StatTable& s, double value, double weight) { s.table.Add(r, c, i, value, weight); };
    // A cell counts with area 1 when there is no area grid or the entry is nodata.
    const double area = m.relCellArea && m.relCellArea[r][c] > m.Setup().nodata ? m.relCellArea[r][c] : 1.0;
    // Each row has its own record per subbasin, so cells of different rows do not write to the
    // same sums.
    ZoneRecord& sums = *glacierRowSums->RowRecord(r, i);
    // Cell count and area grow for glacier-free cells too, so the means in RunoffStep refer to the
    // whole subbasin and not to its ice alone.
    sums.f(1) += 1.0;
    sums.f(2) += area;
    if (f > 0.0)
    {
        const double firnTotalValue = firnTotal.data ? firnTotal.data[r][c] : 0.0;
        // Snowmelt on the glacier is credited to firn where firn is left, and to snow otherwise.
        // With snowmelt 4 and firn melt 2, a cell with firn books 6 as firn and 0 as snow, one
        // without books 2 and 4. A static glacier has no firn grid, so its snowmelt always goes to
        // snow.
        const double firn = firnTotalValue > 0.0 ? 1.0 : 0.0;
        const double firnMelt = meltFromFirn.data[r][c] + firn * snowMeltOnGlacier.data[r][c];
        const double iceMelt = meltFromIce.data[r][c];
        const double snowMelt = (1.0 - firn) * snowMeltOnGlacier.data[r][c];
        // Depths are weighted by area and glacier share: area 1, f = 0.5 and a firn melt of 10 add
        // 5.
        sums.f(4) += area * f * firnMelt;
        sums.f(3) += area * f * iceMelt;
        sums.f(5) += area * f * snowMelt;
        for (auto [stat, value] : {std::pair<StatTable*, double>{&firnMeltStat, firnMelt},
                                   {&iceMeltStat, iceMelt},
                                   {&snowOnGlacierStat, snowMelt}})
        {
            add(*stat, value, f);
            // The rest of the cell enters with 0, which makes the table a mean over the subbasin
            // and not over the glacier.
            add(*stat, 0.0, 1.0 - f);
        }
        if (dynamic)
        {
            double& balance = massBalance.data[r][c];
            // Changes the grid itself, as balance is a reference. Snow 5 and rain 3 less 4 of
            // water leaving the snow and 2 of ice melt raise it by 2.
            balance += pack.snowFraction[r][c] + pack.rainFraction[r][c] - snowMeltOnGlacier.data[r][c] -
                       meltFromFirn.data[r][c] - meltFromIce.data[r][c];
            // The presence of the deposition grid stands for all three transport grids; the other
            // two are not tested separately.
            if (pack.deposition)
                balance += pack.deposition[r][c] + pack.mobileMass[r][c] - pack.inputMass[r][c];
            balance -= glacierSnowEvaporation.data[r][c];
            add(firnStat, firnTotalValue, f);
            add(firnStat, 0.0, 1.0 - f);
            add(massBalanceStat, balance, f);
            add(massBalanceStat, 0.0, 1.0 - f);
            // This table gets no zero part and nothing from glacier-free cells, so it averages
            // over the ice. A single cell with balance -400 and f = 0.25 gives -100 in the
            // subbasin table above but -400 here.
            add(massBalanceGlacierStat, balance, f);
        }
    }
    else
    {
        // A glacier-free cell still enters with 0 at full weight, so that the subbasin means cover
        // its area.
        for (StatTable* stat : {&firnMeltStat, &iceMeltStat, &snowOnGlacierStat}) add(*stat, 0.0, 1.0);
        if (dynamic)
        {
            add(firnStat, 0.0, 1.0);
            add(massBalanceStat, 0.0, 1.0);
        }
    }
}

// Turns the merged sums of the step into the glacier runoff of each subbasin. MergeStepSums must
// have run, and the glacier shares are those of the latest SumSubbasinShares call.
void GlacierPermafrost::RunoffStep(const GlacierContext& context)
{
    const teilmodellklasse& m = context.module;
    const SubbasinRunoffView& runoffArray = context.runoff;
    const int n = context.subbasins.count;
    for (int i = 1; i <= n; ++i)
    {
        const std::size_t u = static_cast<std::size_t>(i);
        const GlacierStepSums& sums = glacierSums[u];
        const SubbasinGlacier& share = SubbasinGlacierShare[u];
        double value = 0.0;
        // A subbasin without glacier keeps value 0 for the table; its entries in glacierRunoff and
        // in the runoff array are left as they are.
        if (share.hasGlacier)
        {
            // Glacierized part of the subbasin: glacierSum 3 and otherSum 9 give 0.25. An empty
            // subbasin gives 0 instead of a division by zero.
            const double a = share.glacierSum + share.otherSum > 0.0
                                 ? share.glacierSum / (share.glacierSum + share.otherSum)
                                 : 0.0;
            // The sums already contain area and glacier share, so dividing by the full area gives
            // a depth over the whole subbasin: 50 over an area of 100 is 0.5.
            const auto mean = [&](double sum) { return sums.areaWeight > 0.0 ? sum / sums.areaWeight : 0.0; };
            qiceInput[u] = mean(sums.ice);
            qfirnInput[u] = mean(sums.firn);
            qsnowInput[u] = mean(sums.snow);
            // Filled by position, in the order ice, firn, snow. The call below advances this copy,
            // and the three write-backs after it carry the state into the next step.
            glacier::GlacierRunoffStorages s{Qice_slr[u], Qfirn_slr[u], Qsnow_slr[u]};
            const double runoff = glacier::GlacierRunoffStep(s, kice_els, kfirn_els, ksnow_els, qiceInput[u],
                                                             qfirnInput[u], qsnowInput[u], a);
            Qice_slr[u] = s.ice;
            Qfirn_slr[u] = s.firn;
            Qsnow_slr[u] = s.snow;
            // The runoff is scaled by the cell count here and divided by the area sum next. With
            // runoff 2, 100 cells and an area sum of 80, value is 200 and the subbasin runoff 2.5.
            value = runoff * sums.weight;
            glacierRunoff[u] = sums.areaWeight > 0.0 ? value / sums.areaWeight : 0.0;
            if (!runoffArray.Empty()) runoffArray.Water(i) = glacierRunoff[u];
        }
        // the subbasin's sums as they are (the table was reset with the step; any row will do)
        glacierTotalStat.table.AddSums(1, i, sums.weight, value, sums.areaWeight);
    }
    // Closes the step of this table only after each subbasin has delivered its sums.
    glacierTotalStat.table.End(m.Date());
}
