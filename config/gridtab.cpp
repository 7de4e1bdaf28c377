// Grid table: the zone grid, the elevation model and the standard grids of a
// run ("[zone_grid]", "[elevation_model]", "[standard_grids]").
//
// A standard-grid line names a file and a label. It is either positional
//     landuse.asc  landuse  1
// (the third value is the fill code) or key style
//     soils.asc  soil_types  fillcode = 1 readcode = 1 writecode = 0
// and both may carry further "key = value" settings behind. The grids are read
// or created later in the set-up; here only their names and settings are kept,
// and the counters of their periodic re-reading are advanced step by step.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/defltuzr.h"
#include "config/gridtable.h"
#include "config/variablegrids.h"
#include "kernel/textreaders.h"

namespace
{
using textscan::SkipBlanks;

enum class Key
{
    Absent,   // the key does not occur in the settings
    Found,    // the key occurs; `pos` stands after its first '='
    NoEquals  // the key occurs without a '=' behind it
};

// Looks for a key anywhere in the settings text; its value follows the first
// '=' after the key.
Key FindKey(const std::string& settings, const char* key, std::size_t& pos)
{
    const textscan::KeyMatch m = textscan::FindKey(settings, key, textscan::KeyRule::Anywhere);
    if (m.result == textscan::KeyMatch::Absent) return Key::Absent;
    if (m.result == textscan::KeyMatch::NoEquals) return Key::NoEquals;
    pos = m.valueStart;
    return Key::Found;
}

// An integer "key = n" of the settings: the word after the '=' is a whole
// number, or the set-up stops naming the key and the word; a key without a
// value keeps the default (false).
bool IntSetting(modelobject& reader, const std::string& settings, const char* key, int& value,
                const std::string& where)
{
    std::size_t pos = 0;
    return FindKey(settings, key, pos) == Key::Found &&
           ScanControlInteger(reader, settings, pos, value, std::string(key) + where, false);
}

bool DoubleSetting(const std::string& settings, const char* key, double& value)
{
    std::size_t pos = 0;
    return FindKey(settings, key, pos) == Key::Found && textscan::ScanDouble(settings, pos, value);
}

bool WordSetting(const std::string& settings, const char* key, std::string& value)
{
    std::size_t pos = 0;
    return FindKey(settings, key, pos) == Key::Found && textscan::ScanWord(settings, pos, value);
}

// Next line that holds more than white space; false at the end of the file.
bool ReadGridLine(std::FILE* f, std::string& line)
{
    while (true)
    {
        line.clear();
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        if (SkipBlanks(line, 0) < line.size()) return true;
        if (c == EOF) return false;
    }
}
}  // namespace

int GridTable::Read(modelobject& reader, GridStoreEntry* store, int& standardGridCount)
{
    std::FILE* const controlFile = reader.controlFile;
    std::string& restBuffer = reader.restBuffer;
    // A grid named by the one file name in its own section: entry `index` of
    // the grid table and the store, labelled with the section name.
    auto readSectionGrid = [&](int index, const char* section)
    {
        reader.SeekSection(section, true);
        std::string name;
        reader.ReadControlWord(controlFile, name, " Name for ", restBuffer);
        entries_[static_cast<std::size_t>(index)] = GridTableEntry();
        entries_[static_cast<std::size_t>(index)].fileName = name;
        entries_[static_cast<std::size_t>(index)].label = section;
        store[index].fileName = name;
        store[index].shortName = section;
    };
    // [zone_grid] file of the subbasin (zone) codes; required
    readSectionGrid(1, "[zone_grid]");
    // [elevation_model] file of the elevation model; required
    readSectionGrid(2, "[elevation_model]");

    // [standard_grids] count S, then one line per grid; required
    reader.SeekSection("[standard_grids]", true);
    int count = 0;
    reader.ReadControlValue(controlFile, "%d", &count, "couner/number of grids ", restBuffer);
    if (count < 0) count = 0;
    if (count > kGridStoreSize - 4)
        ThrowFatal(*reader.log, 12, "no free grid in memory,(max. ", kGridStoreSize - 1, ")!");
    standardGridCount = count;

    std::string line;
    for (int i = 1; i <= count; ++i)
    {
        const int index = i + 2;
        GridTableEntry& grid = entries_[static_cast<std::size_t>(index)];
        grid = GridTableEntry();

        std::size_t pos = 0;
        std::string fileName, label;
        const bool haveLine = ReadGridLine(controlFile, line);
        if (!haveLine || !textscan::ScanWord(line, pos, fileName) || !textscan::ScanWord(line, pos, label))
        {
            reader.ControlFileError(
                "\nerror reading a grid name or identifier " + std::to_string(i) + " in\n",
                reader.moduleName);
        }
        // Positional style: a fill code follows the label.
        const std::string where =
            " of standard grid " + std::to_string(i) + " (" + label + ") in [standard_grids]";
        grid.keyStyle = !ScanControlInteger(reader, line, pos, grid.fillCode, "fill code" + where, true);
        const std::string settings = line.substr(pos);

        grid.fileName = fileName;
        grid.label = label;

        // fillcode = n: hole-filling code of the grid reader; required in the key style
        const bool fillRead = IntSetting(reader, settings, "fillcode", grid.fillCode, where);
        if (grid.keyStyle && !fillRead)
        {
            reader.ControlFileError(
                "\nerror reading the fillcode for standard grid " + std::to_string(i) +
                    " (found neither in old nor in new style standard grid definition) in\n",
                reader.moduleName);
        }
        // readcode = n: > 0 read from the file at set-up, else created; default 1
        IntSetting(reader, settings, "readcode", grid.readCode, where);
        // defaultValue = x: value of a created grid in the zone area; default 0
        DoubleSetting(settings, "defaultValue", grid.defaultValue);
        // writecode = n: grid write code; default 0 (not written)
        IntSetting(reader, settings, "writecode", grid.writeCode, where);
        // outname = name: name the grid is written under; default the file name
        WordSetting(settings, "outname", grid.outName);
        // statfile = name: zone statistics of the grid; default none
        WordSetting(settings, "statfile", grid.statFile);
        // statcode = n: statistics code of that table; default 0
        IntSetting(reader, settings, "statcode", grid.statCode, where);

        // periodicity = n unit m: re-read every n-th unit at sub-unit m; default not periodic
        std::size_t at = 0;
        if (FindKey(settings, "periodicity", at) == Key::Found &&
            ScanControlInteger(reader, settings, at, grid.periodN, "periodicity" + where, false) &&
            textscan::ScanWord(settings, at, grid.periodUnit))
        {
            ScanControlInteger(reader, settings, at, grid.periodM, "periodicity" + where, false);
        }
        // persistent = 0/1 steps: whether re-read values stay, else for how many steps; default 1
        if (FindKey(settings, "periodicity", at) != Key::Absent &&
            FindKey(settings, "persistent", at) == Key::Found)
        {
            int flag = 1;
            if (ScanControlInteger(reader, settings, at, flag, "persistent" + where, false))
            {
                grid.persistent = flag != 0;
                ScanControlInteger(reader, settings, at, grid.persistDuration, "persistent" + where, true);
            }
        }

        grid.unitCount = 0;
        grid.subUnitCount = 0;
        grid.lastWatched = 9999;
        grid.lastWatchedSecond = 9999;

        GridStoreEntry& entry = store[index];
        entry.fileName = fileName;
        entry.shortName = label;
        entry.firstFileName = grid.outName.empty() ? fileName : grid.outName;
        entry.statisticsFileName = grid.statFile;
        entry.statisticsCode = grid.statCode;
    }
    return count;
}

PeriodicAction GridTable::AdvancePeriodic(int index, const StepDate& date)
{
    GridTableEntry& t = entries_[static_cast<std::size_t>(index)];
    if (!t.IsPeriodic()) return PeriodicAction::None;
    std::int64_t watched = 0;
    if (!PeriodicWatchedValue(t.periodUnit, date, watched)) return PeriodicAction::None;
    // A smaller value than last time starts a new unit (day, month or
    // year); the first step always does, the last value starting at 9999.
    if (watched > t.lastWatched)
    {
        ++t.subUnitCount;
    }
    else if (watched < t.lastWatched)
    {
        t.subUnitCount = 1;
        ++t.unitCount;
    }
    t.lastWatched = watched;

    if (t.unitCount == t.periodN && t.subUnitCount == t.periodM)
    {
        t.periodicFileName = PeriodicGridFileName(t.fileName, date);
        t.unitCount = 0;
        t.subUnitCount = 0;
        if (!t.persistent)
        {
            t.stepCount = 0;
            t.temporary = true;
        }
        return PeriodicAction::Reread;
    }
    if (t.temporary)
    {
        ++t.stepCount;
        if (t.stepCount == t.persistDuration)
        {
            t.temporary = false;
            return PeriodicAction::Restore;
        }
    }
    return PeriodicAction::None;
}

// ---------------------------------------------------------------------------
// the configuration's grid table

void defaultini::ReadGridTable()
{
    // the count is known before the lines are read: a release after a failing
    // line clears the store entries of the lines read so far
    gridTable.Read(*this, Setup().gridStore, standardGridCount);
}
