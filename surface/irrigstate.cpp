// The "[irrigation]" section of the storage content file: reading it at a
// warm start (what the present irrigation grid and table continue, the
// WARNING on what they do not) and writing it at the end of the run.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <utility>

#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/namecode.h"
#include "kernel/statecheck.h"
#include "kernel/storagefile.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"
#include "surface/irrigate.h"
#include "tables/irrigtab.h"
#include "tables/landuse.h"

namespace
{
const char* const kStorageSection = "[irrigation]";
// relative slack of the checks of values the section stores with 17 digits
constexpr double kStoredRounding = 1e-9;
// the method of a stored cell's rule in a section of an earlier version
constexpr double kUnknownMethod = -1.0;

// The lines of the storage content file, numbered from 1 as an editor shows
// them; blank lines are passed over.
class NumberedLines
{
public:
    explicit NumberedLines(std::FILE* file) : file_(file) {}
    // Moves to the line after the header line; false when there is none.
    bool Find(const std::string& header)
    {
        std::string line;
        while (Read(line))
            if (storagefile::IsSectionLine(line, header)) return true;
        return false;
    }
    // The next line that is not blank; false at the end of the file.
    bool Next(std::string& line)
    {
        while (Read(line))
            if (line.find_first_not_of(" \t\r") != std::string::npos) return true;
        return false;
    }
    long Number() const { return number_; }

private:
    bool Read(std::string& line)
    {
        if (!textscan::ReadLine(file_, line)) return false;
        ++number_;
        return true;
    }
    std::FILE* file_;
    long number_ = 0;
};

bool IsHeaderLine(const std::string& line)
{
    const std::size_t first = line.find_first_not_of(" \t\r");
    return first != std::string::npos && line[first] == '[';
}

// A line's words up to its label, for a message.
std::string ValuesOf(const std::string& line)
{
    const std::string values = line.substr(0, line.find('('));
    const std::size_t last = values.find_last_not_of(" \t\r");
    const std::size_t first = values.find_first_not_of(" \t\r");
    return first == std::string::npos ? std::string() : values.substr(first, last - first + 1);
}

// Irrigation in progress that a warm start does not continue because the
// cell's irrigation type or rule changed between the runs.
struct NotContinued
{
    long cells = 0;
    double volume = 0.0;   // m3
    double largest = 0.0;  // mm on one cell
    void Add(double mm, double area)
    {
        ++cells;
        volume += mm / 1000.0 * area;
        largest = std::max(largest, mm);
    }
};
}  // namespace

// The lines of the "[irrigation]" section of a storage content file, read one
// value after the other; a refusal names the file, the line and what the
// line should hold, and ends the set-up with code 71.
class irrigationclass::StorageSectionReader
{
public:
    StorageSectionReader(std::FILE* file, const std::string& path, DiagnosticsLog& log)
        : lines_(file), path_(path), where_(path + ", line "), log_(log)
    {
    }
    const std::string& Path() const { return path_; }
    // Moves to the line after the section's header line; false when there is none.
    bool Find(const std::string& header) { return lines_.Find(header); }
    // The number of the line read last, as an editor shows it.
    long Number() const { return lines_.Number(); }
    // The words of the line read last up to its label, for a message.
    std::string Values() const { return ValuesOf(line_); }
    // The line read last heads the next section.
    bool AtHeader() const { return IsHeaderLine(line_); }

    [[noreturn]] void FailAt(long line, const std::string& what) const
    {
        ThrowFatal(log_, 71, "(irrigation) error in storage file content reading ", what, " in ", path_,
                   ", line ", line);
    }
    // The next line that is not blank, read from its first value on; false
    // at the end of the file.
    bool Next()
    {
        pos_ = 0;
        return lines_.Next(line_);
    }
    // The next line of the section; `what` names what it should hold.
    void NextLine(const std::string& what)
    {
        if (!lines_.Next(line_)) FailAt(Number(), what + ": the file ends where it is due");
        if (AtHeader())
            FailAt(Number(),
                   what + ": the section ends where it is due, the line holds \"" + Values() + "\"");
        pos_ = 0;
    }
    // The next value of the line; false when it holds no further number.
    bool ReadNumber(double& v) { return textscan::ScanDouble(line_, pos_, v); }
    // The next value of the line as a finite amount of 0 or more.
    void ReadAmount(const std::string& label, double& v)
    {
        if (!ReadNumber(v)) FailAt(Number(), label + ": no number in \"" + Values() + "\"");
        CheckStorageFileValue(log_, "irrigation", where_ + std::to_string(Number()), label, v);
        if (!(v >= 0.0)) FailAt(Number(), label + ": " + ExactText(v) + ", a negative amount");
    }

private:
    NumberedLines lines_;
    std::string path_;
    std::string where_;  // the file and ", line ", for the value checks
    DiagnosticsLog& log_;
    std::string line_;
    std::size_t pos_ = 0;
};

// The irrigation in progress of the stored cells that the irrigation grid and
// table of this run do not continue as it was, by the reason.
struct irrigationclass::NotContinuedWater
{
    NotContinued withoutRule;     // no irrigation type, or a rule that does not irrigate
    NotContinued aboveDatedRule;  // dated rules: dropped
    NotContinued capped;          // soil-moisture and transpiration rules: capped
    double cappedExcess = 0.0;    // m3 above the caps
    NotContinued fromDatedRule;   // soil-moisture and transpiration rules that were dated: dropped
    NotContinued switchedOff;     // irrigation off in this run: dropped
};

void irrigationclass::ReadIrrigationStorage(const char* storageFile, int readFlag)
{
    // switched off, the module still reads what an earlier run left: the
    // channel water the streams owe its fields is taken from them all the
    // same, and the water in progress is dropped
    const bool switchedOff = IsActive() == 0 && Setup().spinUpMode != 1;
    if (!(Running() || switchedOff) || storageFile == nullptr || *storageFile == '\0' || readFlag == 2 ||
        readFlag == 4)
        return;
    storageFileName_ = storageFile;
    if (readFlag == 0) return;
    std::string path = storageFileName_;
    PrependDirectory(Setup().inputDirectory, path);
    FilePtr file(std::fopen(path.c_str(), "rt"));
    StorageSectionReader section(file.get(), path, *log);
    if (!file || !section.Find(kStorageSection))
    {
        if (switchedOff) return;  // no earlier irrigation: nothing owed, nothing in progress
        LogMessage(*log, "WARNING: irrigation: no section ", kStorageSection, " in storage content file ",
                   path, ": the run starts without irrigation in progress");
        return;
    }
    if (switchedOff) PrepareZoneRecords();
    ReadOwedChannelWater(section);
    NotContinuedWater notContinued;
    ReadWaterInProgress(section, notContinued);
    WarnNotContinued(path, notContinued);
    if (switchedOff)
        carriesOwedWater_ = std::any_of(owed_.begin(), owed_.end(), [](double mm) { return mm > 0.0; });
}

void irrigationclass::ReadOwedChannelWater(StorageSectionReader& section)
{
    section.NextLine("number of subbasins");
    double count = 0.0;
    if (!section.ReadNumber(count) || count != Setup().numZones)
        section.FailAt(section.Number(),
                       FormatText("number of subbasins: %d expected (the subbasins of this run), "
                                  "found \"%s\"",
                                  Setup().numZones, section.Values().c_str()));
    for (int z = 1; z <= Setup().numZones; ++z)
    {
        section.NextLine(FormatText("subbasin %d", z));
        double index = 0.0;
        if (!section.ReadNumber(index) || index != z)
            section.FailAt(section.Number(),
                           FormatText("subbasin %d: a line headed %d expected, found \"%s\"", z, z,
                                      section.Values().c_str()));
        section.ReadAmount(FormatText("owed channel water of subbasin %d", z), owed_[z]);
        asked_[z] = owed_[z];  // still owed when routing has given nothing yet
    }
}

void irrigationclass::ReadWaterInProgress(StorageSectionReader& section, NotContinuedWater& notContinued)
{
    // the cells of an irrigation type in the run that wrote the section, each once
    section.NextLine("number of irrigated cells");
    const long countLine = section.Number();
    double cells = 0.0;
    if (!section.ReadNumber(cells) ||
        !(cells >= 0.0 && cells <= static_cast<double>(Setup().nrows) * Setup().ncols) ||
        cells != std::floor(cells))
        section.FailAt(countLine, FormatText("number of irrigated cells: a count of 0 .. %d cells expected, "
                                             "found \"%s\"",
                                             Setup().nrows * Setup().ncols, section.Values().c_str()));
    std::fill(inProgress_.begin(), inProgress_.end(), 0.0);
    std::vector<char> listed(inProgress_.size(), 0);
    const double deepestTabulated = DeepestRootDepth(Setup().landuseTable);
    for (long i = 1; i <= static_cast<long>(cells); ++i)
    {
        // a count above the cells listed ends the list at the next section
        // or at the end of the file
        if (!section.Next() || section.AtHeader())
        {
            const std::string end = section.AtHeader()
                                        ? FormatText("the next section \"%s\" on line %ld",
                                                     section.Values().c_str(), section.Number())
                                        : std::string("the end of the file");
            section.FailAt(countLine, FormatText("number of irrigated cells: %.0f cells counted, but %ld "
                                                 "cell lines follow before ",
                                                 cells, i - 1) +
                                          end);
        }
        ReadStoredCell(section, i, listed, deepestTabulated, notContinued);
    }
    // the section ends after its cells: a further cell line is a count that
    // left cells out
    if (section.Next() && !section.AtHeader())
        section.FailAt(countLine, FormatText("number of irrigated cells: more cells are listed than the %.0f "
                                             "counted, line %ld holds one more, \"%s\"",
                                             cells, section.Number(), section.Values().c_str()));
}

void irrigationclass::ReadStoredCell(StorageSectionReader& section, long i, std::vector<char>& listed,
                                     double deepestTabulated, NotContinuedWater& notContinued)
{
    double r = 0.0, c = 0.0;
    if (!section.ReadNumber(r) || !section.ReadNumber(c))
        section.FailAt(section.Number(),
                       FormatText("irrigated cell %ld: a row and a column expected, found \"%s\"", i,
                                  section.Values().c_str()));
    if (!(r >= 1 && r <= Setup().nrows && c >= 1 && c <= Setup().ncols) || r != std::floor(r) ||
        c != std::floor(c) || !(zoneGrid[static_cast<int>(r)][static_cast<int>(c)] > Setup().nodata))
        section.FailAt(section.Number(),
                       FormatText("irrigated cell %ld: row %s, column %s is no cell of the catchment", i,
                                  ExactText(r).c_str(), ExactText(c).c_str()));
    const int row = static_cast<int>(r), col = static_cast<int>(c);
    const std::string at = FormatText(" of row %d, column %d", row, col);
    if (listed[CellIndex(row, col)]++)
        section.FailAt(section.Number(), FormatText("irrigated cell %ld", i) + at + ": listed twice");
    double amount = 0.0, water = 0.0, ratio = 0.0;
    section.ReadAmount("irrigation in progress" + at, amount);
    section.ReadAmount("root-zone water content" + at, water);
    section.ReadAmount("ratio of real to potential transpiration" + at, ratio);
    if (water > 1.0)
        section.FailAt(section.Number(),
                       "root-zone water content" + at + ": " + ExactText(water) + ", above 1");
    // real transpiration never exceeds the potential
    if (ratio > 1.0 + kStoredRounding)
        section.FailAt(section.Number(),
                       "ratio of real to potential transpiration" + at + FormatText(": %g, above 1", ratio));
    // the method of the rule that irrigated the cell (sections of earlier
    // versions end before it: unknown)
    double method = kUnknownMethod;
    if (section.ReadNumber(method) && !(std::isfinite(method) && method == std::floor(method)))
        section.FailAt(section.Number(),
                       "method of the irrigation rule" + at + ": " + ExactText(method) + ", no whole number");
    StoredCell cell{row, col, amount, water, ratio, method};
    ContinueStoredCell(cell, deepestTabulated, notContinued);
}

void irrigationclass::ContinueStoredCell(StoredCell cell, double deepestTabulated,
                                         NotContinuedWater& notContinued)
{
    // The irrigation grid or a crop's rule may change between the runs of
    // a chain: an amount the cell's present rule does not continue is
    // dropped, one above what a step of its rule brings is capped there.
    // Cells count where water in progress is dropped.
    const int row = cell.row, col = cell.col;
    double amount = cell.amount;
    if (!Running())
    {
        // irrigation switched off: no rule goes on, the soil model keeps its own state
        if (amount > 0.0) notContinued.switchedOff.Add(amount, CellArea(row, col));
        return;
    }
    const int entry = EntryOf(row, col);
    if (entry < 1)
    {
        // no longer of an irrigation type: its soil state stays as the set-up derived it
        if (amount > 0.0) notContinued.withoutRule.Add(amount, CellArea(row, col));
        return;
    }
    // the soil state the rules decide on at the next step, as the last step left it
    rootWater_[row][col] = cell.water;
    etrToEtp_[row][col] = cell.ratio;
    const irrigation_entry& e = irrigationTable[entry];
    if (e.method < 1)
    {
        if (amount > 0.0) notContinued.withoutRule.Add(amount, CellArea(row, col));
        return;
    }
    // a dated rule's amount of the last step is no irrigation in progress
    // that a soil-moisture or transpiration rule goes on with: the new rule
    // decides anew from the soil state
    const bool wasDated = cell.method == 1.0 || cell.method == 2.0;
    if ((e.method == 3 || e.method == 4) && wasDated && amount > 0.0)
    {
        notContinued.fromDatedRule.Add(amount, CellArea(row, col));
        return;
    }
    // no step brings more than its rule can: a schedule's largest amount,
    // or a root zone filled from dry to saturation
    const double largest =
        irrig::LargestStepAmount(e, std::max(deepestTabulated, rootDepth_[row][col]), timeInterval);
    if (amount > largest * (1.0 + kStoredRounding))
    {
        if (e.method == 3 || e.method == 4)
        {
            notContinued.capped.Add(amount, CellArea(row, col));
            notContinued.cappedExcess += (amount - largest) / 1000.0 * CellArea(row, col);
            amount = largest;
        }
        else
        {
            notContinued.aboveDatedRule.Add(amount, CellArea(row, col));
            amount = 0.0;
        }
    }
    inProgress_[CellIndex(row, col)] = amount;
}

void irrigationclass::WarnNotContinued(const std::string& path, const NotContinuedWater& notContinued) const
{
    // what the warm start does not continue, and where that water goes
    std::vector<std::string> parts;
    const auto note = [&](const NotContinued& n, const char* which, double dropped, const char* after)
    {
        if (n.cells > 0)
            parts.push_back(
                FormatText("%ld cells %s: %.6g m3 in progress dropped (at most %g mm on a cell)%s", n.cells,
                           which, dropped, n.largest, after));
    };
    const NotContinued& withoutRule = notContinued.withoutRule;
    const NotContinued& aboveDatedRule = notContinued.aboveDatedRule;
    note(withoutRule, "without an irrigation type or with a rule that does not irrigate", withoutRule.volume,
         "");
    note(aboveDatedRule, "of a dated rule with more in progress than a step of their schedule brings",
         aboveDatedRule.volume, ", their schedules go on");
    note(notContinued.capped,
         "of a soil-moisture or transpiration rule with more in progress than a step of their rule brings",
         notContinued.cappedExcess, ", the rest goes on as the most a step of their rule brings");
    note(notContinued.fromDatedRule,
         "of a soil-moisture or transpiration rule that was a dated rule (its amount of the last date)",
         notContinued.fromDatedRule.volume,
         ", their rules decide anew, from the soil moisture (method 3) or from the ratio of real to "
         "potential evapotranspiration (method 4)");
    note(notContinued.switchedOff, "while irrigation is switched off in this run",
         notContinued.switchedOff.volume, "");
    if (parts.empty()) return;
    // without irrigation the run writes no irrigation tables
    const std::string tables = Running() ? "the tables " + groundwaterStat + " and " + surfaceStat
                                         : std::string("any irrigation table");
    std::string list;
    for (const std::string& part : parts) list += (list.empty() ? "" : "; ") + part;
    LogMessage(*log, "WARNING: irrigation: storage content file ", path,
               " holds irrigation in progress that the irrigation grid and table of this run do not "
               "continue as it was: ",
               list,
               ". The dropped water is not applied and not taken from its source (wells, reservoirs or "
               "streams): it enters neither the precipitation nor ",
               tables,
               ", so the water balance still closes; the channel water the streams owe is still taken "
               "from them");
}

std::vector<std::pair<int, int>> irrigationclass::IrrigatedCells() const
{
    std::vector<std::pair<int, int>> cells;
    if (!Running()) return cells;  // switched off: no cell has a rule
    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
            if (zoneGrid[r][c] > Setup().nodata && EntryOf(r, c) >= 1) cells.emplace_back(r, c);
    return cells;
}

void irrigationclass::KeepSoilStateForStorage()
{
    keptSoilState_.clear();
    if (!Running() || !rootWater_ || !etrToEtp_) return;
    for (const auto& [r, c] : IrrigatedCells())
        keptSoilState_.emplace_back(rootWater_[r][c], etrToEtp_[r][c]);
}

void irrigationclass::WriteIrrigationStorage() const
{
    // switched off, the section carries the channel water still owed, no cell
    if (!(Running() || carriesOwedWater_) || storageFileName_.empty()) return;
    std::string path = storageFileName_;
    PrependDirectory(Setup().outputDirectory, path);
    // 17 significant digits: a warm start continues exactly
    const bool written = storagefile::WriteSection(
        Setup().stateSet, path, true, kStorageSection,
        [&](std::FILE* f)
        {
            std::fprintf(f, "%d (number of subbasins)\n", Setup().numZones);
            // the water owed as the next step settles it: what the last step
            // asked less what routing gave in that step (not the amount
            // settled at the start of the last step, before it asked)
            for (int z = 1; z <= Setup().numZones; ++z)
                std::fprintf(f, "%d\t%.17g(subbasin and channel water owed by its stream [mm])\n", z,
                             Owed(z));
            // every cell of an irrigation type: the amount in progress and the
            // soil state its rule reads at the next step (kept before the soil
            // model released its grids, when the driver did so)
            const std::vector<std::pair<int, int>> cells = IrrigatedCells();
            const bool kept = keptSoilState_.size() == cells.size();
            std::fprintf(f, "%zu (number of irrigated cells)\n", cells.size());
            for (std::size_t i = 0; i < cells.size(); ++i)
            {
                const auto [r, c] = cells[i];
                const double water = kept ? keptSoilState_[i].first : rootWater_[r][c];
                const double ratio = kept ? keptSoilState_[i].second : etrToEtp_[r][c];
                std::fprintf(f,
                             "%d\t%d\t%.17g\t%.17g\t%.17g\t%d(row, column, irrigation in progress [mm], "
                             "root-zone water content, ratio of real to potential transpiration and method "
                             "of the rule)\n",
                             r, c, inProgress_[CellIndex(r, c)], water, ratio,
                             irrigationTable[EntryOf(r, c)].method);
            }
            std::fprintf(f, "\n");
        });
    if (!written)
    {
        storagefile::ReportUnsaved(Setup().stateSet, *log, path, kStorageSection, errno,
                                   "ERROR: irrigation cannot write storage content file ", path);
    }
}
