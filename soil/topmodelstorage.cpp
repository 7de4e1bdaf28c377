// The section "[soil_model]" of the storage content file (the subbasin
// parameters for checking, the flow-time queues and the direct-runoff linear
// storages, the subbasins' mean saturation deficits and delayed baseflows),
// flushing of the statistics tables and the release of the module. The cell
// states travel in the state grids, the available soil moisture of the root
// zone with them.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "kernel/statecheck.h"
#include "kernel/stateset.h"
#include "kernel/statistic.h"
#include "kernel/storagefile.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "soil/bodenmod.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

namespace
{
// The parameter rows of the section, in order, with their labels.
struct StorageRow
{
    // Row index into params; the same index serves writing and checking.
    int row;
    const char* label;  // label of the mismatch message
    const char* text;   // label line ending of the section
};
// The order is the file format: WriteSoilStorage prints the rows in this order and ReadSoilStorage
// checks them in the same order. The reader skips the text of a line without comparing it, so a
// moved row shows up merely as a mismatch of values, or not at all where the values are equal.
const StorageRow kStorageRows[] = {
    {topmodel::kRowM, "m", "(m:\trecession constant)\n"},
    {topmodel::kRowTkorr, "Tkorr", "(Tkorr:\ttransmissivity scaling for saturated zone)\n"},
    {topmodel::kRowKkorr, "Kkorr", "(Kkorr:\ttransmissivity scaling for unsaturated zone)\n"},
    {topmodel::kRowKQD, "k_ELS_QD", "(k_ELS_QD:\trecession constant surface flow)\n"},
    {topmodel::kRowSHmax, "SD_QI_lim", "(SD_QI_lim:\tmaximum interflow storage capacity)\n"},
    {topmodel::kRowKQI, "k_ELS_QI", "(k_ELS_QI:\trecession constant interflow)\n"},
    {topmodel::kRowSUZini, "anffuell", "(anffuell:\tinitial interflow storage content)\n"},
    {topmodel::kRowSDini, "anfdefi", "(anfdefi:\tinitial saturation deficit)\n"},
    {topmodel::kRowPgrenz, "Pgrenz",
     "(Pgrenz:\tthreshold precipitation intensity for starting macropore flow)\n"},
    {topmodel::kRowRrueck, "rueck", "(rueck:\treinfiltrating fraction of infiltration excess)\n"},
    {topmodel::kRowQDsnow, "SR_Anteil", "(SR_Anteil:\tsurface runoff fraction of snowmelt)\n"},
};

// Both labels are written to the file and searched for on reading. TagOf cuts them at the tab, so
// the words behind it may change, while the part before it has to stay as it is for older files to
// be found.
constexpr const char* kSDmeanLabel = "(SDmean:\tmean saturation deficit)\n";
constexpr const char* kQBBLabel = "(QBB:\tdelayed baseflow)\n";

// The label of a line without its explanation: "(SDmean:".
std::string TagOf(const char* label)
{
    const std::string text(label);
    // The colon stays in the tag. Without a tab, find gives npos and the whole text is returned.
    return text.substr(0, text.find('\t'));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A line that ends the section: empty or blank, or the next section's header.
bool EndsSection(const std::string& line)
{
    const std::size_t first = line.find_first_not_of(" \t\r\n");
    return first == std::string::npos || line[first] == '[';
}

// The per-zone values v[1..n] of the line "v1 v2 ... vn (label...)"; every
// value a number within the range of the quantity. A value that is missing,
// not a number or outside the range, and a line with more values than
// subbasins, stop the set-up with code 71 naming the file, the label and the
// subbasin.
std::vector<double> ZoneValuesOfLine(DiagnosticsLog& log, const std::string& module, const std::string& file,
                                     const std::string& line, const char* label, int n, StateRange range)
{
    const std::string tag = TagOf(label);
    const std::string name = tag.substr(1, tag.size() - 2);  // "SDmean"
    // Callers have made sure that the tag is in the line. What stands before it may be numbers and
    // blanks only.
    const std::string numbers = line.substr(0, line.find(tag));
    auto fail = [&](int z, const auto&... detail)
    {
        ThrowFatal(log, 71, "(", module, ") error in storage file content reading ", name, " of subbasin ", z,
                   " in ", file, ": ", detail...);
    };
    // One element more than there are zones, because zones count from 1; element 0 stays 0 and
    // unused.
    std::vector<double> values(static_cast<std::size_t>(n) + 1, 0.0);
    std::size_t at = 0;
    for (int z = 1; z <= n; ++z)
    {
        while (at < numbers.size() && IsBlank(numbers[at])) ++at;
        if (at == numbers.size()) fail(z, "the line holds no value for it");
        std::size_t end = at;
        while (end < numbers.size() && !IsBlank(numbers[end])) ++end;
        const std::string word = numbers.substr(at, end - at);
        char* stop = nullptr;
        const double v = std::strtod(word.c_str(), &stop);
        // strtod has to use up the whole word: "3.5x" stops at the x and is refused rather than
        // taken as 3.5.
        if (stop != word.c_str() + word.size()) fail(z, "\"", word, "\" is not a number");
        if (!range.Holds(v)) fail(z, ExactText(v), " is outside ", range.Text());  // NaN fails
        values[static_cast<std::size_t>(z)] = v;
        at = end;
    }
    while (at < numbers.size() && IsBlank(numbers[at])) ++at;
    // After n values only blanks may be left. With two subbasins, "1.5 2.5 3.5 (SDmean:" ends
    // here, as the file belongs to another set of zones or is damaged.
    if (at != numbers.size())
        ThrowFatal(log, 71, "(", module, ") error in storage file content reading ", name, " in ", file,
                   ": the line holds more values than the ", n, " subbasins");
    return values;
}
}  // namespace

// Writes the section that ReadSoilStorage reads back: number of zones, zone codes, parameter rows,
// then per zone its queue and direct runoff, and last the lines of mean deficits and delayed
// baseflows. The reader goes by position, so a change in one method needs the same change in the
// other. It has to run while parameters, queues and file name still exist.
void bodenmodellklasse::WriteSoilStorage()
{
    if (!IsActive()) return;
    std::string name = storageFileName;
    PrependDirectory(Setup().outputDirectory, name);
    // behind the sections of the modules released before in this teardown;
    // the first section of the teardown creates the file
    const auto body = [&](std::FILE* f)
    {
        const int n = Setup().numZones;
        std::fprintf(f, "%d (number of subasins)\n", n);
        for (int z = 1; z <= n; ++z) std::fprintf(f, "%.0f\t", Setup().zoneTable[z].f(3));
        std::fputs("(code)\n", f);
        for (const StorageRow& row : kStorageRows)
        {
            // %g keeps six significant digits, so 0.12345678 is stored as 0.123457. These values
            // serve for comparison alone and are not loaded on a warm start.
            for (int z = 1; z <= n; ++z) std::fprintf(f, "%g\t", params.At(row.row, z));
            std::fputs(row.text, f);
        }
        for (int z = 1; z <= n; ++z)
        {
            const std::size_t uz = static_cast<std::size_t>(z);
            const int m = static_cast<int>(maxzeit[uz]);
            // The queue length goes in front of the records, so that the reader can compare it
            // with maxzeit before it fills any of them.
            std::fprintf(f, "%d %d (zone %d and maxzeit)\n", z, m, z);
            // 17 significant digits: a warm start continues with the same numbers
            for (int j = 1; j <= m; ++j)
            {
                const FlowTimeRecord& r = zoneFZT[uz][static_cast<std::size_t>(j)];
                std::fprintf(
                    f, "%.17lg %.17lg %.17lg %.17lg %.17lg (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                    r.n, r.sx, r.zonenwert, r.rel, r.relCellSum);
            }
            std::fprintf(f, "%.17lg (QD[%d])\n", QDzone[uz], z);
        }
        // the mean deficits after the last step's zone update: the cells'
        // deficits of the state grid are those before it
        for (int z = 1; z <= n; ++z) std::fprintf(f, "%.17lg\t", SDmean[static_cast<std::size_t>(z)]);
        std::fputs(kSDmeanLabel, f);
        for (int z = 1; z <= n; ++z) std::fprintf(f, "%.17lg\t", QBB[static_cast<std::size_t>(z)]);
        std::fputs(kQBBLabel, f);
        // The empty line closes the section; EndsSection recognises it.
        std::fputs("\n", f);
    };
    // Tells the two failures apart for the warning below: the file could not be opened, or it was
    // opened and writing failed.
    bool opened = false;
    if (storagefile::WriteSection(Setup().stateSet, name, storageFileStarted, "[soil_model]", body, &opened))
        return;
    storagefile::ReportUnsaved(
        Setup().stateSet, *log, name, "[soil_model]", errno, "WARNING: the storage content file ", name,
        opened ? " cannot be written: the section [soil_model] is not saved"
               : " cannot be opened for appending: the section [soil_model] is not saved");
}

// Stops with code 71 and shows both values. Callers pass NAN as the stored value when nothing
// could be read from the file.
void bodenmodellklasse::StorageMismatchError(const std::string& label, double controlValue,
                                             double storedValue)
{
    ThrowFatal(*log, 71, "error in storage file content reading ", label,
               ":\nvalue in actual control is:   ", controlValue,
               "\nbut value in storage file is: ", storedValue, "\nTorvi throws...");
}

// Reads the next number of the file and compares it with the parameter in use. The label behind
// the last number stays unread, so the caller has to skip the rest of the line after a row.
void bodenmodellklasse::CheckStorageValue(std::FILE* file, const double* controlValue,
                                          const std::string& label)
{
    const double v = *controlValue;
    double s = 0.0;
    // a value that cannot be read is a mismatch
    if (std::fscanf(file, "%lf", &s) != 1) StorageMismatchError(label, v, NAN);
    // SameValue is used instead of ==, because the stored number was rounded when it was printed.
    if (!storagefile::SameValue(s, v)) StorageMismatchError(label, v, s);
}

// Reads the section in the order in which it was written. Zone count, codes, parameters and queue
// lengths must agree with the current set-up; queues, direct runoff, mean deficits and delayed
// baseflows are taken over from the file. A disagreement or an unreadable value stops with code
// 71. The zone tables must have been set up before, as they are compared with and filled here.
void bodenmodellklasse::ReadSoilStorage()
{
    std::string name = storageFileName;
    PrependDirectory(Setup().inputDirectory, name);
    FilePtr file(textscan::OpenNamed(name, "rt"));
    if (!file)
        ThrowFatal(*log, 64, "error opening storage content file ", name, FileAccessReason(name, errno));
    std::FILE* f = file.get();
    std::string line;
    bool found = false;
    // Looks for the header line, leaving the sections of other modules unread. Blanks and a
    // carriage return at the end are cut off, so files with Windows line ends match too; blanks in
    // front of the header are not.
    while (textscan::ReadLine(f, line))
    {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line == "[soil_model]")
        {
            found = true;
            break;
        }
    }
    if (!found) ThrowFatal(*log, 71, "error locking for the section soil_model in ", storageFileName);

    const int n = Setup().numZones;
    int count = 0;
    const bool countRead = storagefile::ReadInt(f, count);
    textscan::SkipRestOfLine(f);
    // An unreadable count is reported as NAN, to tell it from a count that was read and differs.
    if (!countRead || count != n) StorageMismatchError("number of subbasins", n, countRead ? count : NAN);
    for (int z = 1; z <= n; ++z)
    {
        int code = 0;
        // The code is kept as a double and was written without decimals, so it is compared as a
        // whole number.
        const int expected = static_cast<int>(Setup().zoneTable[z].f(3));
        if (!storagefile::ReadInt(f, code)) StorageMismatchError("subbasin code", expected, NAN);
        if (code != expected) StorageMismatchError("subbasin code", expected, code);
    }
    // Passes over "(code)"; otherwise the first parameter would be read from that text and fail.
    textscan::SkipRestOfLine(f);
    for (const StorageRow& row : kStorageRows)
    {
        for (int z = 1; z <= n; ++z)
            CheckStorageValue(f, &params[row.row][static_cast<std::size_t>(z)], row.label);
        textscan::SkipRestOfLine(f);
    }
    for (int z = 1; z <= n; ++z)
    {
        const std::size_t uz = static_cast<std::size_t>(z);
        int zone = 0, m = 0;
        // Counts the numbers read: 0, 1 or 2. Thus a wrong zone number and a missing queue length
        // are reported separately, and m is not used unless it was read.
        const int got = !storagefile::ReadInt(f, zone) ? 0 : storagefile::ReadInt(f, m) ? 2 : 1;
        textscan::SkipRestOfLine(f);
        if (got < 1 || zone != z) StorageMismatchError("actual zone", z, got < 1 ? NAN : zone);
        // Must hold before the loop below: m then equals the queue length of the set-up, and j
        // cannot run past the records that AdvanceQueues and ZoneStep work on.
        if (got < 2 || m != static_cast<int>(maxzeit[uz]))
            StorageMismatchError("maxzeit of actual subbasin", maxzeit[uz], got < 2 ? NAN : m);
        for (int j = 1; j <= m; ++j)
        {
            FlowTimeRecord& r = zoneFZT[uz][static_cast<std::size_t>(j)];
            const int fields =
                std::fscanf(f, "%lf %lf %lf %lf %lf", &r.n, &r.sx, &r.zonenwert, &r.rel, &r.relCellSum);
            // At the end of the file fscanf returns EOF, a negative number, which is reported as 0
            // fields.
            if (fields < 5)
                StorageMismatchError("number of fields for zonal statistics QD", 5, fields < 0 ? 0 : fields);
            // Names the record in the message, for example zoneFZT[2][5] for the fifth record of
            // zone 2.
            const std::string label = "zoneFZT[" + std::to_string(z) + "][" + std::to_string(j) + "]";
            for (double v : {r.n, r.sx, r.zonenwert, r.rel, r.relCellSum})
                CheckStorageFileValue(*log, moduleName, name, label, v);
            textscan::SkipRestOfLine(f);
        }
        double qd = 0.0;
        if (std::fscanf(f, "%lf", &qd) != 1) StorageMismatchError("QD", QDzone[uz], NAN);
        // Checked while still in a local variable, so QDzone does not take over a value that is
        // refused.
        CheckStorageFileValue(*log, moduleName, name, "QD[" + std::to_string(z) + "]", qd);
        QDzone[uz] = qd;
        textscan::SkipRestOfLine(f);
    }

    // the mean deficits and delayed baseflows; a section of an earlier version
    // ends after the flow-time zones
    const std::string sdTag = TagOf(kSDmeanLabel), qbbTag = TagOf(kQBBLabel);
    if (!textscan::ReadLine(f, line) || EndsSection(line))
    {
        LogMessage(*log, "INFO: the section soil_model of ", storageFileName,
                   " holds no mean saturation deficits of the subbasins: they are taken as the mean of the "
                   "cells' deficits");
        // Queues and direct runoff are restored by now. SDmean, QB and QBB stay as the set-up left
        // them, because RestoreZoneStates is not called.
        return;
    }
    auto missing = [&](const std::string& tag, const char* what)
    {
        ThrowFatal(*log, 71, "(", moduleName, ") error in storage file content reading ",
                   tag.substr(1, tag.size() - 2), " in ", name, ": the line of the ", what,
                   " is missing after the flow-time zones");
    };
    // A line that neither ends the section nor carries the tag is an error, not an older file:
    // text follows the zones, but not the expected one.
    if (line.find(sdTag) == std::string::npos) missing(sdTag, "mean saturation deficits");
    // the deficits as the state grid holds them; the delayed baseflow a store
    // of water like the queues
    const std::vector<double> sdMeans = ZoneValuesOfLine(*log, moduleName, name, line, kSDmeanLabel, n,
                                                         StateRange{-kWaterDepthLimit, kWaterDepthLimit});
    if (!textscan::ReadLine(f, line) || line.find(qbbTag) == std::string::npos)
        missing(qbbTag, "delayed baseflows");
    const std::vector<double> delayed =
        ZoneValuesOfLine(*log, moduleName, name, line, kQBBLabel, n, StateRange{0.0, kStorageValueLimit});
    // Called after both lines have been read and checked in full, so a fault in the second does
    // not leave the deficits of the first in use.
    RestoreZoneStates(sdMeans, delayed, name);
}

// Puts the stored mean deficits in place and brings what depends on them into line: baseflow,
// total runoff and the cells' deficits. An empty delayedBaseflow leaves QBB as it is.
void bodenmodellklasse::RestoreZoneStates(const std::vector<double>& sdMeans,
                                          const std::vector<double>& delayedBaseflow, const std::string& file)
{
    double** SD = Grid(kSD);
    for (int z = 1; z <= Setup().numZones; ++z)
    {
        const std::size_t uz = static_cast<std::size_t>(z);
        // Kept because the new baseflow replaces it in Qg below.
        const double qbBefore = QB[uz];
        // A trial value from the stored deficit, formed before any state of the zone changes. The
        // negated test that follows also refuses a NaN.
        const double qb = topmodel::ZoneBaseflow(Q0[uz], sdMeans[uz], params.At(topmodel::kRowM, z));
        // an oversaturated subbasin drains by its baseflow, which grows
        // exponentially with the excess: one beyond any store would overflow
        if (!(qb <= kStorageValueLimit))
            ThrowFatal(*log, 71, "(", moduleName,
                       ") error in storage file content reading SDmean of subbasin ", z, " in ", file,
                       ": the mean saturation deficit ", sdMeans[uz], " mm gives a baseflow of ", qb,
                       " mm per step, above ", kStorageValueLimit);
        SDmean[uz] = sdMeans[uz];
        // BaseflowOfZone is given just the zone number, so the restored deficit has to be in
        // SDmean before this call.
        QB[uz] = BaseflowOfZone(z);
        if (!delayedBaseflow.empty()) QBB[uz] = delayedBaseflow[uz];
        // Exchanges the old baseflow in the total for the new one and keeps the other parts. With
        // a total of 5 that holds a baseflow of 2, a new baseflow of 3 gives 6.
        Qg[0][z] += QB[uz] - qbBefore;
    }
    for (int r = 1; r <= Setup().nrows; ++r)
    {
        const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
        for (int c = span.first; c <= span.last; ++c)
        {
            const int z = ZoneOf(r, c);
            if (IsMissing(zoneGrid[r][c], Setup().nodata) || z == 0) continue;
            // Position in a row-by-row copy of the grid that also has the unused row 0 and column
            // 0. With 9 columns, row 2, column 3 is 2 * 10 + 3 = 23.
            const std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(Setup().ncols + 1) +
                                  static_cast<std::size_t>(c);
            // Deficits read from the state grid take precedence. Without them the cell's deficit
            // follows from the zone mean and its topo value: a mean of 30 and topo 4 give 26. A
            // topo value above the mean gives a negative deficit, which is kept.
            SD[r][c] = i < sdAsRead.size() ? sdAsRead[i] : SDmean[static_cast<std::size_t>(z)] - topo[r][c];
        }
    }
}

// Replaces the set-up values of nFK with those of the state grid, if there is one, and checks them
// against what each root zone can hold. Without a grid entry or nFK nothing happens; without a
// file there is a note in the log and the set-up values stay.
void bodenmodellklasse::ReadAvailableSoilMoistureState()
{
    const int index = FindGrid(label::kAvailableSoilMoisture);
    if (index <= 0 || !nFK) return;
    const std::string fileName = Setup().gridStore[index].fileName;
    std::string path = fileName;
    PrependDirectory(Setup().inputDirectory, path);
    // Opens the file just to see whether it is there; the temporary FilePtr lets go of it at once,
    // and ReadGrid opens it again by name.
    if (fileName.empty() || !FilePtr(std::fopen(path.c_str(), "rb")))
    {
        LogMessage(*log, "INFO: no state of the available soil moisture (", path,
                   "): the root zone's capacity is taken from the root depth of the start day");
        return;
    }
    // the set-up values, which tell what each root zone can hold
    const int rows = Setup().nrows, cols = Setup().ncols;
    // Copied before ReadGrid writes over nFK, since the upper limit of a cell is derived from its
    // set-up value. Rows and columns count from 1, hence the extra row and column.
    std::vector<double> setUp(static_cast<std::size_t>(rows + 1) * static_cast<std::size_t>(cols + 1));
    auto at = [&](int r, int c) {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(cols + 1) + static_cast<std::size_t>(c);
    };
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) setUp[at(r, c)] = nFK[r][c];
    const double deepestTabulated = DeepestRootDepth(Setup().landuseTable);

    double** data = nFK;
    ReadGrid(fileName, &data, 1, false, true, 0.0, false, false);
    // Cells outside the active columns, with nodata or in zone 0 return false and set no range.
    // The others must lie between 0 and the capacity of their root zone.
    CheckStateGrid(*log, fileName, label::kAvailableSoilMoisture, nFK, nullptr, 0, 0, rows, cols,
                   [&](int r, int c, StateRange& range)
                   {
                       const ColumnSpan span = RowColumns(Setup().activeColumns, r, cols);
                       if (c < span.first || c > span.last || IsMissing(zoneGrid[r][c], Setup().nodata) ||
                           ZoneOf(r, c) == 0)
                           return false;
                       const double v = setUp[at(r, c)];
                       // a cell without a root zone at set-up keeps nodata
                       range = StateRange{0.0, AvailableMoistureCapacity(r, c, v, deepestTabulated),
                                          IsMissing(v, Setup().nodata)};
                       return true;
                   });
}

// Upper limit in mm for a stored moisture value. Roots may have been deeper at the end of the
// earlier run than on the start day, so the limit uses the deepest root possible. With 0.5 m at
// set-up, 1.5 m in the table, 60 mm at set-up and FCap 15, the rates are 150 and 60 / 0.5 = 120 mm
// per metre; 150 * 1.5 = 225 mm, plus the rounding allowance.
double bodenmodellklasse::AvailableMoistureCapacity(int row, int col, double setUp,
                                                    double deepestTabulated) const
{
    double rooted = 0.0;  // the cell's deepest root at set-up, m
    for (int l = 1; l <= landuseLayers; ++l)
        rooted = std::max(rooted, rootDepth[static_cast<std::size_t>(l)][row][col]);
    const double deepest = std::max(rooted, deepestTabulated);
    double perMetre = 0.0;  // mm of available water per metre of root
    const double soil = soilTypes[row][col];
    // Entry 0 of the soil table holds the highest valid code. A code outside 1 to that number
    // gives no rate from the table, and the set-up value alone decides.
    if (Setup().soilTable && !IsMissing(soil, Setup().nodata) && soil >= 1 &&
        soil <= Setup().soilTable[0].code)
        perMetre = Setup().soilTable[static_cast<int>(soil)].FCap * 10.0;
    // Both must be positive: rooted to avoid dividing by zero, setUp because nodata or 0 says
    // nothing about the soil.
    if (rooted > 0.0 && setUp > 0.0) perMetre = std::max(perMetre, setUp / rooted);
    // the grid file keeps six significant digits
    constexpr double kRounding = 1e-5;
    // The limit is at least the set-up value itself, and a negative set-up value such as nodata
    // counts as 0. The small surcharge lets a full root zone pass although its value was rounded
    // up in the file.
    return std::max(std::max(setUp, 0.0), perMetre * deepest) * (1.0 + kRounding);
}

// Writes the moisture grid that ReadAvailableSoilMoistureState reads.
void bodenmodellklasse::WriteAvailableSoilMoistureState()
{
    const int index = FindGrid(label::kAvailableSoilMoisture);
    // Tied to the write code of the SD grid, so that both states are saved together: the last
    // digit has to be 3, as in 23, where 23 % 10 = 3.
    if (index <= 0 || gridWriteCode[kSD] % 10 != 3) return;
    GridStoreEntry& e = Setup().gridStore[index];
    const int ones = e.ones;
    // Set to 1 for this one write and put back afterwards, so the entry keeps its own setting.
    e.ones = 1;
    {
        // one of the states a warm start reads
        const stateset::EndOfRunWrite endOfRun(Setup().stateSet);
        UpdateStatisticGrids(index, true, false);
    }
    e.ones = ones;
}

// Passes on what the statistics tables have buffered while the run continues; the tables stay in
// use, unlike after Release.
void bodenmodellklasse::FlushStatistics()
{
    if (!IsActive()) return;
    for (StatTable t : {kStatQD, kStatQI, kStatQB, kStatQBB, kStatQg, kStatSB, kStatSUZ, kStatSIF, kStatSD})
        stats[static_cast<std::size_t>(t)].table.Flush();
}

// Saves the end state and then empties the module. Saving comes first, because the storage section
// needs the file name, parameters, queues and zone values that are cleared below. The base class
// is released in any case, even if the module is not switched on.
void bodenmodellklasse::Release()
{
    if (IsOn())
    {
        if (initialised)
        {
            // The steps keep this grid up to date but do not write it, as the maximum is final
            // only now.
            if (gridIndex[kPeak] > 0) UpdateStatisticGrids(gridIndex[kPeak], true, false);
            WriteAvailableSoilMoistureState();
            if (initialised) WriteSoilStorage();
        }
        storageFileName.clear();
        glacierZone.clear();
        soilShare.clear();
        for (StatTable t :
             {kStatQD, kStatQI, kStatQB, kStatQg, kStatSB, kStatSUZ, kStatSIF, kStatSD, kStatQBB})
        {
            SoilStatisticsTable& s = stats[static_cast<std::size_t>(t)];
            // Finish comes before the file name is cleared, and tables that were not used by the
            // chosen method are handled like the others.
            s.table.Finish();
            s.fileName.clear();
        }
        for (OwnGrid g : {kPeak, kQI, kQD, kSD, kSUZ, kSIF, kSBia, kNFKia, kSSP, kSBold})
        {
            std::size_t ug = static_cast<std::size_t>(g);
            // An index of 0 means that the grid was not registered. Setting it to 0 afterwards
            // keeps a second call from releasing the same grid again.
            if (gridIndex[ug] > 0) ReleaseGrid(gridIndex[ug]);
            gridIndex[ug] = 0;
            grids[ug].Reset();
        }
        for (std::vector<double>* v : {&meanIndex, &Q0, &SDmean, &QB, &QBB, &QBBin, &QDin, &QDzone, &QImean,
                                       &QBcMean, &codes, &maxzeit})
            v->clear();
        for (std::vector<double>& row : params.rows) row.clear();
        // Set to null along with the storage of the runoff rows, so no pointer to emptied rows
        // remains.
        Qg = nullptr;
        qgRows_.clear();
        qgValues_.clear();
        zoneFZT.clear();
        accSD.clear();
        accQI.clear();
        accQBB.clear();
        rootDepth.clear();
        soilZones = RankedZones();
        // Drops the zone set as well, so that the module no longer refers to zones of the finished
        // run.
        UseZoneSet(nullptr, nullptr, 0, 0);
    }
    teilmodellklasse::Release();
}
