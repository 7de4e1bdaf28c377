/*
 * Combines gridded inputs into one output grid per entity, as a weighted sum whose weights depend
 * on the region or regions a cell belongs to. ReadEntities cuts the control file into blocks; each
 * block is parsed into an EntityText, and the cSuperposition constructor checks it, takes pointers
 * to the input grids and registers its own output grid. In each step RunStep has to come before
 * WriteStepOutput, because the zone statistics and their date come from what ComputeEntity stored.
 * Grid entries belong to the module, so entities must be released while it still exists.
 */
#include "meteo/superposition.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kernel/errors.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "kernel/textreaders.h"

namespace
{
// Zone statistics of an entity: six significant digits.
constexpr int kStatisticsPrecision = 99;
}  // namespace

namespace superpos
{
namespace
{
// Tolerance of the weight sum of a region.
constexpr double kWeightSumTolerance = 1e-4;

std::string FirstWord(const std::string& text)
{
    std::size_t pos = 0;
    std::string word;
    textscan::ScanWord(text, pos, word);
    return word;
}

// Splits at blanks, tabs, line ends, ";" and ","; empty pieces are dropped.
std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> items;
    std::string current;
    for (char ch : text)
    {
        // The comma always separates, so a weight written with a decimal comma, "0,25", becomes
        // the two items "0" and "25" and the group then stops on its weight count.
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == ';' || ch == ',')
        {
            if (!current.empty()) items.push_back(current);
            current.clear();
        }
        else
        {
            current += ch;
        }
    }
    if (!current.empty()) items.push_back(current);
    return items;
}

// The whole word as a finite number; false otherwise.
bool WholeNumber(const std::string& word, double& value)
{
    // Fractions are accepted: "0.25" passes, since only the word has to be used up whole. "0.25x"
    // fails on the end pointer, "nan" and "1e400" on isfinite. value may already be overwritten
    // when the result is false.
    if (word.empty()) return false;
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    return end == word.c_str() + word.size() && std::isfinite(value);
}
}  // namespace

bool ParseEntityCount(const std::string& line, long& count)
{
    const std::size_t key = line.find("NumberOfEntities");
    if (key == std::string::npos) return false;
    std::size_t pos = key;
    std::string value;
    if (!textscan::NextKeyValueToSemicolon(line, pos, "NumberOfEntities", value)) return false;
    std::size_t at = 0;
    if (!textscan::ScanLong(value, at, count)) return false;
    // Only blanks may stand between the number and the semicolon; "3 x;" is refused instead of
    // being taken as 3.
    return textscan::SkipBlanks(value, at) == value.size();
}

EntityText ParseEntityBlock(const std::string& block)
{
    // Never stops by itself: the first key that can't be read is put into missingKey and the
    // constructor raises the error, since only it knows the log and the section. What was parsed
    // up to then stays in the result, so that the constructor can check the earlier groups first.
    EntityText t;
    const std::size_t open = block.find('{');
    if (open == std::string::npos)
    {
        t.missingKey = "{";
        return t;
    }
    t.name = FirstWord(block.substr(0, open));
    const std::size_t close = block.find('}', open + 1);
    if (close == std::string::npos)
    {
        t.missingKey = "}";
        return t;
    }
    const std::string body = block.substr(open + 1, close - open - 1);

    std::size_t pos = 0;
    // End of the last complete group within body. It stays 0 without any group, and the output
    // keys are then searched in the whole body.
    std::size_t afterGroups = 0;
    // Each pass reads one group, with pos moving on through its three keys, so they must stand in
    // the order entityinputgrid, regions, weights. The loop ends when no further entityinputgrid
    // follows.
    while (body.find("entityinputgrid", pos) != std::string::npos)
    {
        InputGroup group;
        std::string value;
        if (!textscan::NextKeyValueToSemicolon(body, pos, "entityinputgrid", value))
        {
            t.missingKey = "entityinputgrid";
            return t;
        }
        group.grid = FirstWord(value);
        if (!textscan::NextKeyValueToSemicolon(body, pos, "regions", value))
        {
            t.missingKey = "regions";
            // The incomplete group is kept as the last one, so its grid name is still checked
            // before the missing key is reported.
            t.inputs.push_back(group);
            return t;
        }
        group.regions = SplitList(value);
        if (!textscan::NextKeyValueToSemicolon(body, pos, "weights", value))
        {
            t.missingKey = "weights";
            t.inputs.push_back(group);
            return t;
        }
        group.weights = SplitList(value);
        t.inputs.push_back(group);
        afterGroups = pos;
    }

    // The output keys are looked for only behind the last weights list; one written before or
    // between the groups counts as missing.
    const std::string rest = body.substr(afterGroups);
    struct Key
    {
        const char* key;
        std::string* target;
    };
    for (const Key& k : {Key{"outputgrid", &t.outputGrid}, Key{"writecode", &t.writeCode},
                         Key{"outputtable", &t.outputTable}, Key{"statcode", &t.statCode}})
    {
        // Every key is searched from the start of rest, so the four may come in any order. If
        // several are absent or empty, the first in the order of this list is reported.
        std::size_t at = 0;
        std::string value;
        if (textscan::NextKeyValueToSemicolon(rest, at, k.key, value)) *k.target = FirstWord(value);
        if (k.target->empty() && t.missingKey.empty()) t.missingKey = k.key;
    }
    return t;
}

// ---------------------------------------------------------------------------
// regions and weights

int RegionSet::OrderOf(double code) const
{
    // Maps a region code to its order 1 .. count, with 0 for "no region". The negated comparisons
    // also turn away NaN, and the range check has to come before the cast, which would be
    // undefined for huge values. Fractions are cut off: with highestCode 7, a code of 7.9 looks up
    // entry 7, while 8.0 gives 0.
    if (!orderByCode || !(code >= 1.0) || !(code < highestCode + 1.0)) return 0;
    const int order = orderByCode[static_cast<int>(code)];
    return order >= 1 && order <= count ? order : 0;
}

int RegionSet::CodeAt(int order) const
{
    // Inverse of OrderOf by linear search, which is good enough because it only serves an error
    // message. Returns 0 when no code has this order.
    if (!orderByCode) return 0;
    for (int code = 1; code <= highestCode; ++code)
        if (orderByCode[code] == order) return code;
    return 0;
}

std::vector<double> CheckInputGroup(DiagnosticsLog& log, const std::string& module, const std::string& entity,
                                    const InputGroup& group, const RegionSet& regions)
{
    // The list in the control file is a cross-check only: weights are assigned by position, so the
    // codes must name every region in its order. With region codes 2, 5, 9 of orders 1, 2, 3, the
    // list "2 9 5" stops at position 2, because 9 has order 3 where 5 is expected.
    const int n = regions.count;
    const int read = static_cast<int>(group.regions.size());
    if (read != n)
        ThrowFatalWithoutPrefix(log, kRegionListCode, "\nerror reading regions in ", module,
                                " entity: ", entity, ", inputgrid ", group.grid,
                                "\nThe number of regions here (", read, ") does not equal the number of",
                                "\nregions in the regiongrid (", n, ")\n");
    for (int p = 1; p <= n; ++p)
    {
        const std::string& word = group.regions[static_cast<std::size_t>(p - 1)];
        double code = 0.0;
        // A code with a fraction is refused here, although OrderOf would truncate it; "2.0" is
        // accepted as 2.
        const bool number = WholeNumber(word, code) && code == std::trunc(code);
        const int order = number ? regions.OrderOf(code) : 0;
        if (order == p) continue;
        // A positive order means a known region at the wrong place, or a repeated one; order 0
        // means a code the region grid doesn't have. The two cases get different messages.
        if (order > 0)
            ThrowFatalWithoutPrefix(log, kRegionListCode, "\nerror reading regions in ", module,
                                    " entity: ", entity, ", inputgrid ", group.grid, "\nregion on position ",
                                    p, " in the region list should have value ", regions.CodeAt(p),
                                    "\nbut was read as ", word,
                                    "\nAll regions must be listet in ascending order here\n",
                                    "regardless of their actual weight for this superposition instance\n");
        ThrowFatalWithoutPrefix(
            log, kRegionListCode, "\nerror reading regions in ", module, " entity: ", entity, ", inputgrid ",
            group.grid, "\nregion on position ", p, " was read as ", word,
            "\nThere is now region with this code in the region grid\n",
            "\nOnly the region codes from the region grid must be listet in ascending order here\n",
            "regardless of their actual weight for this superposition instance\n");
    }
    const int weightCount = static_cast<int>(group.weights.size());
    if (weightCount != n)
        ThrowFatalWithoutPrefix(log, kWeightCode, "\nerror reading weights for regions in ", module,
                                " entity: ", entity, ", inputgrid ", group.grid, "\nThe number of regions (",
                                n, ") does not equal the number of weights (", weightCount, ")\n");
    // Indexed by region order 1 .. n, as RegionShare::order is; element 0 is unused and stays 0.
    std::vector<double> weights(static_cast<std::size_t>(n) + 1, 0.0);
    for (int p = 1; p <= n; ++p)
    {
        const std::string& word = group.weights[static_cast<std::size_t>(p - 1)];
        if (!WholeNumber(word, weights[static_cast<std::size_t>(p)]))
            ThrowFatalWithoutPrefix(log, kWeightCode, "\nerror reading weights for regions in ", module,
                                    " entity: ", entity, ", inputgrid ", group.grid, "\nweight on position ",
                                    p, " was read as ", word, "\n");
    }
    return weights;
}

void CheckWeightSums(DiagnosticsLog& log, const std::string& module, const std::string& entity,
                     const std::vector<std::vector<double>>& weights, int regionCount)
{
    // For every region the weights of all input groups must add up to 1. Three weights of 0.33333
    // give 0.99999 and pass, three of 0.333 give 0.999 and stop. An entity without input groups
    // has the sum 0 and stops here too.
    for (int r = 1; r <= regionCount; ++r)
    {
        double sum = 0.0;
        for (const std::vector<double>& w : weights)
            if (static_cast<int>(w.size()) > r) sum += w[static_cast<std::size_t>(r)];
        if (std::fabs(sum - 1.0) > kWeightSumTolerance)
            ThrowFatalWithoutPrefix(log, kWeightCode, "\nerror reading weights for regions in ", module,
                                    "\nentity: ", entity, "\nregion ", r,
                                    ": The sum of all weights is not 1.0 but ", sum, " \n");
    }
}

// ---------------------------------------------------------------------------
// the cell

int RegionSharesOf(const RegionGrids& grids, const RegionSet& regions, int r, int c, RegionShare* shares,
                   std::vector<double>* unknown)
{
    // Collects up to three shares of a cell in shares, which must have room for three, and returns
    // how many were filled. A share that is skipped leaves no gap, and the remaining weights are
    // not scaled up to replace it.
    int n = 0;
    for (int s = 1; s <= grids.sets && s <= 3; ++s)
    {
        const double code = std::trunc(grids.region[s][r][c]);
        // Only the second and third grids may say "none" with a code of 0 or less. In the first
        // grid such a code goes on to OrderOf, gets order 0 and is recorded as unknown.
        if (s > 1 && !(code > 0.0)) continue;  // no second or third region here
        const int order = regions.OrderOf(code);
        if (order == 0)
        {
            // Each unknown code is listed once per list, however many cells carry it. unknown may
            // be null when the caller doesn't want them.
            if (unknown && std::find(unknown->begin(), unknown->end(), code) == unknown->end())
                unknown->push_back(code);
            continue;
        }
        shares[n].order = order;
        shares[n].weight = grids.weight[s][r][c];
        ++n;
    }
    return n;
}

double SuperposedValue(const std::vector<WeightedInput>& inputs, const RegionShare* shares, int count, int r,
                       int c, double nodata)
{
    // Sum over regions and inputs of value * region weight of the input * share of the region in
    // the cell. Inputs 10 and 20 with weights 0.25 and 0.75 give 17.5 in one region; with weights
    // 1 and 0 they give 10 in another. Shares of 0.6 and 0.4 then make 17.5 * 0.6 + 10 * 0.4 =
    // 14.5. A cell without shares gets 0, not nodata.
    double out = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const RegionShare& s = shares[i];
        for (const WeightedInput& input : inputs)
        {
            const double w = input.weights[static_cast<std::size_t>(s.order)];
            // Tested before the value is read, so an input may be missing wherever its weight or
            // the region's share is 0. With any other weight a missing value makes the whole cell
            // nodata.
            if (w == 0.0 || s.weight == 0.0) continue;
            const double v = input.grid[r][c];
            if (IsMissing(v, nodata)) return nodata;  // a missing input value is not multiplied into the sum
            out += v * w * s.weight;
        }
    }
    return out;
}
}  // namespace superpos

// ---------------------------------------------------------------------------
// the entity

cSuperposition::cSuperposition(RegionalSuperposition& module, const superpos::EntityText& text,
                               const superpos::RegionSet& regions, const superpos::RegionGrids& grids)
    : owner(module), name(text.name), regionSet(regions), regionGrids(grids)
{
    DiagnosticsLog& log = *owner.log;
    const std::string section = "[" + owner.moduleName + "]";
    auto missing = [&](const std::string& key)
    {
        ThrowFatal(log, superpos::kSectionCode, "could not read \"", key, "\" keyword of entity ", name,
                   " in section ", section, "\n\n");
    };
    // Brace errors come first, because without both braces neither the groups nor the output keys
    // were parsed.
    if (text.missingKey == "{" || text.missingKey == "}") missing(text.missingKey);
    if (name.empty())
        ThrowFatal(log, superpos::kSectionCode, "an entity in section ", section,
                   " has no name before \"{\"\n\n");

    // The input groups, in block order.
    std::vector<std::vector<double>> weights;
    for (const superpos::InputGroup& group : text.inputs)
    {
        const int entry = owner.RequireGrid(group.grid);  // 33
        // Only the last group can be incomplete, as parsing ended there. Its grid has been looked
        // up just above, so an unknown grid name is reported ahead of the missing list.
        if (text.missingKey == "regions" || text.missingKey == "weights")
            if (&group == &text.inputs.back()) missing(text.missingKey);
        superpos::WeightedInput input;
        // The data pointer is taken once and read in every later step, so the input grid must stay
        // allocated at the same place as long as this entity computes.
        input.grid = owner.Setup().gridStore[entry].data;
        input.weights = superpos::CheckInputGroup(log, owner.moduleName, name, group, regionSet);
        // Copied before input is moved from in the next line.
        weights.push_back(input.weights);
        inputs.push_back(std::move(input));
        inputEntries.push_back(entry);
    }
    if (text.missingKey == "entityinputgrid") missing(text.missingKey);
    superpos::CheckWeightSums(log, owner.moduleName, name, weights, regionSet.count);

    // The output keys.
    if (!text.missingKey.empty()) missing(text.missingKey);
    outputFileName = text.outputGrid;
    statisticsFileName = text.outputTable;
    // (a whole number: "1.0" is 1; "1.5", "1x" and a number beyond int are refused naming the word)
    auto code = [&](const std::string& key, const std::string& word, int& value)
    {
        // The scan may end before the end of the word, therefore at is compared with its length;
        // rest left over is treated like an unreadable key.
        std::size_t at = 0;
        if (!ScanWholeInteger(&log, superpos::kSectionCode, std::string(), word, at, value,
                              "\"" + key + "\" keyword of entity " + name + " in section " + section, true) ||
            at != word.size())
            missing(key);
    };
    code("writecode", text.writeCode, writeCode);
    code("statcode", text.statCode, statisticsCode);

    // The output grid: 0 in the catchment, nodata outside.
    double** zone = owner.Setup().gridStore[1].data;
    output.Allocate(owner, owner.Setup().nrows, owner.Setup().ncols);
    for (int r = 1; r <= owner.Setup().nrows; ++r)
        for (int c = 1; c <= owner.Setup().ncols; ++c)
            output[r][c] = zone && !IsMissing(zone[r][c], owner.Setup().nodata) ? 0.0 : owner.Setup().nodata;
    // Entry 0 means that the store is full, which is also why outputEntry 0 can stand for "nothing
    // registered".
    const int entry = owner.FindFreeGridEntry();
    if (entry == 0)
        ThrowFatalWithoutPrefix(log, 12, "no free grid anymore, allowed number of grids is ", kGridStoreLimit,
                                "!");
    // The grid store gets the raw pointer of output, so output must not be reallocated or reset
    // until ReleaseGrid has been called for this entry.
    owner.RegisterGrid(entry, outputFileName, output.get(), nullptr, 0, name, writeCode,
                       owner.Setup().firstRow, owner.Setup().lastRow);
    outputEntry = entry;

    // The statistics table of the zone means.
    statistics.Open(owner, statisticsFileName, statisticsCode, kStatisticsPrecision, name, owner.moduleName,
                    owner.Setup().statisticsRecords, owner.Setup().statisticsRecordCount);

    // One list per row firstRow .. lastRow, so that rows computed at the same time never write to
    // the same list. The max keeps an empty row range from becoming a huge unsigned size.
    unknownByRow.resize(
        static_cast<std::size_t>(std::max(owner.Setup().lastRow - owner.Setup().firstRow + 1, 0)));
}

cSuperposition::~cSuperposition()
{
    // Does nothing after Release, which sets outputEntry to 0; the entry is thus given back once
    // only.
    if (outputEntry > 0) owner.ReleaseGrid(outputEntry);
}

void cSuperposition::ComputeEntity(const StepDate& stepDate)
{
    // Kept for WriteStepOutput, which closes the statistics record with this date and not with its
    // own argument.
    date = stepDate;
    statistics.Reset();
    for (std::vector<double>& codes : unknownByRow) codes.clear();
    CellLoop loop(CellDomainOf(owner));
    const double nodata = owner.Setup().nodata;
    const int first = owner.Setup().firstRow;
    loop.ForEachCell(
        [&](int r, int c)
        {
            // Local to the cell, so cells computed in parallel share no scratch space.
            superpos::RegionShare shares[3];
            // Row r uses slot r - first; this relies on the loop visiting only rows firstRow ..
            // lastRow, the range the constructor sized the lists for.
            std::vector<double>* unknown = &unknownByRow[static_cast<std::size_t>(r - first)];
            const int n = superpos::RegionSharesOf(regionGrids, regionSet, r, c, shares, unknown);
            output[r][c] = superpos::SuperposedValue(inputs, shares, n, r, c, nodata);
        });
    // Region codes that are no region, reported in row order on this thread.
    for (const std::vector<double>& codes : unknownByRow)
        for (double code : codes) owner.WarnUnknownRegion(code, name);
}

void cSuperposition::WriteStepOutput(const StepDate& /*date*/)
{
    // Comes before the IsOpen test, so it is done for entities without a statistics table as well.
    owner.UpdateStatisticGrids(outputEntry, true, false);
    if (!statistics.IsOpen()) return;
    double** zone = owner.Setup().gridStore[1].data;
    // the cells' values in the table's row sums, merged in row order by End
    CellLoop(CellDomainOf(owner))
        .ForEachCell(
            [&](int r, int c)
            {
                const double code = zone[r][c];
                // Code 0 is a valid zone here, unlike region codes, which start at 1. NaN and
                // nodata values outside 0 .. maxZoneCode fail the comparison and the cell is left
                // out; the check also keeps the index within the table.
                if (!(code >= 0.0 && code <= owner.Setup().maxZoneCode) || !owner.Setup().zoneIndexByCode)
                    return;
                statistics.Add(r, c, owner.Setup().zoneIndexByCode[static_cast<int>(code)], output[r][c],
                               1.0);
            });
    statistics.End(date);
}

void cSuperposition::FlushStatistics() { statistics.Flush(); }

void cSuperposition::Release()
{
    // The entry is given back before output frees its memory, so the store never holds a pointer
    // to freed cells. Setting outputEntry to 0 keeps the destructor from releasing it again.
    if (outputEntry > 0) owner.ReleaseGrid(outputEntry);
    outputEntry = 0;
    output.Reset();
    statistics.Finish();
}

// ---------------------------------------------------------------------------
// the module

RegionalSuperposition::RegionalSuperposition(int* errorOut, const CommonSetup& setup,
                                             const std::string& section)
    : teilmodellklasse(setup, section, nullptr, 1, true)
{
    // Set to 0 at once; errors found while reading the entities are reported through ThrowFatal,
    // not through this value. An inactive module reads nothing and keeps an empty entity list.
    if (errorOut) *errorOut = 0;
    if (!IsActive()) return;
    ReadEntities();
    CloseControlFileChecked();
}

// The destructors of the entities call ReleaseGrid on this module, so they are run here, while all
// its members are still alive.
RegionalSuperposition::~RegionalSuperposition() { entities.clear(); }

superpos::RegionGrids RegionalSuperposition::FindRegionGrids()
{
    if (Setup().numRegions < 1 || !Setup().regionIndexByCode)
        ThrowFatal(*log, superpos::kSectionCode, moduleName,
                   " needs the region grid \"regression_regions\" of the configuration, but there are no "
                   "regions\n\n");
    superpos::RegionGrids grids;
    // A cell can't lie in more regions than exist, so with two regions only the first two pairs of
    // grids are required; from three regions on all three are.
    grids.sets = std::min(Setup().numRegions, 3);
    // Indexed by set 1 .. 3 like RegionGrids; element 0 is a filler.
    const char* regionLabels[4] = {"", "regression_regions", "regression_regions2", "regression_regions3"};
    const char* weightLabels[4] = {"", "regression_weights1", "regression_weights2", "regression_weights3"};
    auto require = [&](const char* label)
    {
        const int entry = FindGrid(label);
        if (entry == 0)
            ThrowFatal(*log, superpos::kSectionCode, "the region grid \"", label,
                       "\" is missing; it is needed within ", moduleName, "\n\n");
        return Setup().gridStore[entry].data;
    };
    for (int s = 1; s <= grids.sets; ++s)
    {
        grids.region[s] = require(regionLabels[s]);
        grids.weight[s] = require(weightLabels[s]);
    }
    return grids;
}

void RegionalSuperposition::ReadEntities()
{
    // "NumberOfEntities = n;" on the line after the time interval
    std::string line;
    long count = 0;
    // The control file must stand right behind the time interval line, since exactly one line is
    // read for the count. The entity blocks follow from there.
    if (!textscan::ReadLine(controlFile, line) || !superpos::ParseEntityCount(line, count))
        ThrowFatal(*log, superpos::kSectionCode, "could not read \"NumberOfEntities\" keyword in section [",
                   moduleName, "]\n\n");
    CheckEntryCount(*log, superpos::kSectionCode, "[" + moduleName + "]", count, kGridStoreLimit - 1);
    const superpos::RegionGrids grids = FindRegionGrids();
    // This set and grids are locals, while the entities live on; an entity therefore must not keep
    // references to them. The arrays they point to belong to the setup and the grid store.
    superpos::RegionSet regions;
    regions.count = Setup().numRegions;
    regions.highestCode = Setup().maxRegionCode;
    regions.orderByCode = Setup().regionIndexByCode;

    for (long k = 1; k <= count; ++k)
    {
        // one block: up to and including the first line holding "}"
        std::string block;
        while (textscan::ReadLine(controlFile, line))
        {
            block += line;
            // The line end keeps the last word of a line apart from the first word of the next. If
            // the file ends before a "}", the block stays incomplete and the entity's constructor
            // stops on the missing brace.
            block += '\n';
            if (line.find('}') != std::string::npos) break;
        }
        // Entities are built in control file order, and each one has registered its output grid
        // before the next block is read.
        entities.push_back(
            std::make_unique<cSuperposition>(*this, superpos::ParseEntityBlock(block), regions, grids));
    }
}

void RegionalSuperposition::WarnUnknownRegion(double code, const std::string& entity)
{
    // A code is reported once for the whole run of the module, not once per entity or step, so the
    // message names only the first entity that met it.
    if (!warnedCodes.insert(code).second) return;
    LogMessage(*log, "WARNING: region code ", code, " in the region grids of ", moduleName,
               " is not a region of the region grid \"regression_regions\"; its cells get no share of it in "
               "entity ",
               entity);
}

void RegionalSuperposition::RunStep(const StepDate& date)
{
    // The date is set even when the module is inactive.
    SetDate(date);
    if (!IsActive()) return;
    for (auto& entity : entities) entity->ComputeEntity(date);
}

void RegionalSuperposition::WriteStepOutput()
{
    if (!IsActive()) return;
    for (auto& entity : entities) entity->WriteStepOutput(Date());
}

void RegionalSuperposition::FlushStatistics()
{
    if (!IsActive()) return;
    for (auto& entity : entities) entity->FlushStatistics();
}

void RegionalSuperposition::Release()
{
    // Entities give back their grids and finish their tables first, then they are destroyed, and
    // the base class is released last, because both earlier steps still use the module.
    if (IsActive())
        for (auto& entity : entities) entity->Release();
    entities.clear();
    teilmodellklasse::Release();
}
