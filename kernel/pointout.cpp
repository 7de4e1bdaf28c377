/*
 * Writes tab-separated time series of grid values at chosen points, as the section
 * [special_output] asks. The module's constructor cuts the section into one brace-balanced block
 * per output file; each file object cuts its entities out of its block, and process 0 creates the
 * file with its header lines. Each entity turns map coordinates into rows and columns once, so a
 * step only looks cells up. Write fills one buffered line over the sub-step calls and closes it
 * with the end-of-step call, and full buffers are appended to the file. The newLine flag links
 * these calls, so the sub-steps of a step must come before its end-of-step call.
 */
#include "kernel/pointout.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/signals.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"

namespace
{
// Compared with == when sub-steps are summed, so a grid cell holding exactly -9999 counts as
// missing there as well.
constexpr double kMissingValue = -9999.0;
constexpr const char* kSectionError = "Error in section [special_output]: ";
// The semicolon is only a separator here, so a list does not end at it: the words run on into the
// following keys until a reader meets one that is no number.
constexpr const char* kListSeparators = " \t\r\n;,";

// Grids whose values the soil, surface-routing and groundwater modules
// produce once per sub-step: their output is the sum over the sub-steps.
constexpr const char* kSubStepQuantities[] = {"baseflow",
                                              "irrigation_amounts",
                                              "macropore_infiltration",
                                              "groundwater_recharge",
                                              "Capillar_Uprise",
                                              "Percolation",
                                              "DirectRunoffSiltingUp",
                                              "directflow",
                                              "interflow",
                                              "infiltration_excess",
                                              "total_infiltration",
                                              "drainage_flow",
                                              "river_infiltration",
                                              "river_exfiltration",
                                              "q_down",
                                              "SurfaceRoutingFluxes",
                                              "SurfaceRoutingHead",
                                              "SurfaceRoutingQIn",
                                              "SurfaceRoutingQOut",
                                              "gw_flow_x_",
                                              "gw_flow_y_",
                                              "gw_leakage_"};

std::string FirstWord(const std::string& text)
{
    // Only blanks, tabs and line ends separate words here, so "a,b" stays one word; a blank text
    // gives an empty string, which the callers take as no value.
    const std::size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    const std::size_t e = text.find_first_of(" \t\r\n", b);
    return text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// Words of the list that follows the last occurrence of `key`.
std::vector<std::string> ListWords(const std::string& text, const std::string& key)
{
    // An absent key, or one without a later "=", gives an empty list, the same as a key without
    // items.
    std::vector<std::string> words;
    const std::size_t pos = text.rfind(key);
    if (pos == std::string::npos) return words;
    const std::size_t eq = text.find('=', pos + key.size());
    if (eq == std::string::npos) return words;
    std::size_t p = eq + 1;
    while (true)
    {
        const std::size_t b = text.find_first_not_of(kListSeparators, p);
        if (b == std::string::npos) break;
        const std::size_t e = text.find_first_of(kListSeparators, b);
        words.push_back(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos) break;
        p = e;
    }
    return words;
}

bool ParseDouble(const std::string& word, double& value)
{
    // The whole word must be a number: "12m" is refused because strtod stops at the "m", and a
    // value out of range for a double is refused through errno, which has to be cleared first
    // because strtod never resets it.
    if (word.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(word.c_str(), &end);
    return end && *end == '\0' && errno == 0;
}

// A word as every integer of the control file ("2.0" is 2). False for a
// word without a number; with `log`, a number with a fraction, running on
// into letters or beyond int stops the set-up naming the key and the word
// (the section's code 104); without, it is no integer either.
bool ParseInt(const std::string& word, int& value, DiagnosticsLog* log = nullptr, const std::string& key = "")
{
    if (word.empty()) return false;
    if (log)
    {
        std::size_t pos = 0;
        int v = 0;
        // A scan that ends before the end of the word is no integer, even if it produced a number.
        if (!ScanWholeInteger(*log, 104, word, pos, v, "[special_output] " + key, true) || pos != word.size())
            return false;
        value = v;
        return true;
    }
    // The quiet path: the limits keep the later cast to int within range, and `value` is left
    // untouched on failure.
    const textscan::IntegerScan s = textscan::WholeWordInteger(word, INT_MIN, INT_MAX);
    if (s.result != textscan::IntegerWord::Read) return false;
    value = static_cast<int>(s.value);
    return true;
}

// Reads one line (without its line feed, up to textscan::kMaxLineLength);
// false at the end.
bool ReadLine(std::FILE* f, std::string& line)
{
    // Cleared first, so that a null file gives an empty line and not the text of the previous one.
    line.clear();
    return f && textscan::ReadLine(f, line);
}

template <class... Items>
[[noreturn]] void SectionFail(DiagnosticsLog& log, int code, const Items&... items)
{
    // Puts the section's name in front of every message; it does not return, so callers go on as
    // if the tested condition holds.
    ThrowFatal(log, code, kSectionError, items...);
}
}  // namespace

// ---------------------------------------------------------------------------
// key reading

int ReadKeyInt(const std::string& text, const std::string& key, bool& found, DiagnosticsLog* log)
{
    // A missing key and a word that is no number both give 0 with `found` false, so a caller for
    // whom 0 is a valid value must look at `found`.
    found = false;
    std::string value;
    std::size_t pos = 0;
    int result = 0;
    if (textscan::NextKeyValueToSemicolon(text, pos, key, value))
        found = ParseInt(FirstWord(value), result, log, key);
    return found ? result : 0;
}

std::string ReadKeyString(const std::string& text, const std::string& key, bool& found)
{
    found = false;
    std::string value;
    std::size_t pos = 0;
    if (!textscan::NextKeyValueToSemicolon(text, pos, key, value)) return std::string();
    std::string word = FirstWord(value);
    // A key with nothing before its semicolon, such as "ID = ;", counts as not found.
    found = !word.empty();
    return word;
}

std::vector<double> ReadKeyDoubles(const std::string& text, const std::string& key)
{
    std::vector<double> values;
    for (const std::string& w : ListWords(text, key))
    {
        double v;
        // The first word that is no number ends the list. In "Xcoords = 3450100, 3451100;  Ycoords
        // = 5530200" the words after the key are 3450100, 3451100, Ycoords and so on, and reading
        // stops at "Ycoords" with two values.
        if (!ParseDouble(w, v)) break;
        values.push_back(v);
    }
    return values;
}

std::vector<int> ReadKeyInts(const std::string& text, const std::string& key, DiagnosticsLog* log)
{
    std::vector<int> values;
    for (const std::string& w : ListWords(text, key))
    {
        int v;
        // Ends the list as in ReadKeyDoubles, but with `log` a word like "2.5" raises error 104
        // instead of silently cutting the list short.
        if (!ParseInt(w, v, log, key)) break;
        values.push_back(v);
    }
    return values;
}

// ---------------------------------------------------------------------------
// entity

SpecialOutputEntity::SpecialOutputEntity(const std::string& block, SpecialOutputClass& owner)
{
    DiagnosticsLog& log = *owner.log;
    bool found = false;
    id = ReadKeyString(block, "ID", found);
    if (!found) SectionFail(log, 104, "an entity has no \"ID = <grid label>;\" entry");
    symbol = ReadKeyString(block, "Symbol", found);
    // Without a symbol the file header shows the grid label.
    if (!found) symbol = id;
    x = ReadKeyDoubles(block, "Xcoords");
    y = ReadKeyDoubles(block, "Ycoords");
    levels = ReadKeyInts(block, "Level", &log);

    // The points are pairs by position, and every later loop runs to x.size() while indexing y,
    // rows and columns, so the counts must agree first.
    if (x.size() != y.size())
        SectionFail(log, 1006, "count of X coordinates dos not match the number of Y coordinates for entity ",
                    id);
    if (!levels.empty() && levels.size() != x.size())
        SectionFail(log, 1007, "number of levels dos not match the number of X and Y coordinates for entity ",
                    id, ". EIther each point has a level or none has.");

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        // Columns count from 1 at the left edge. With xllcorner 3450000 and cellsize 100, x =
        // 3450100 gives ceil(1.0) = 1 and x = 3450101 gives ceil(1.01) = 2: a point on a cell
        // border belongs to the left cell, and one exactly on the grid's left edge gets 0 and is
        // refused.
        const double column = std::ceil((x[i] - owner.Setup().xllcorner) / owner.Setup().cellsize);
        // Written as a negated range so that a nan, for which every comparison is false, is
        // refused too, before the cast to int. The point number in the message counts from 0.
        if (!(column >= 1 && column <= owner.Setup().ncols))
            SectionFail(log, 1008, "x-coordinate ", x[i], ", defined as point ", static_cast<int>(i),
                        " for entity ", id, ", is located outside the actual grid.");
        // Rows count from 1 at the top while y grows upwards. With 50 rows and cellsize 100, y at
        // yllcorner gives 50 - 0 = 50, the bottom row; 100 higher gives 49. A point on the grid's
        // upper edge gets 0 and is refused.
        const double row =
            owner.Setup().nrows - std::floor((y[i] - owner.Setup().yllcorner) / owner.Setup().cellsize);
        if (!(row >= 1 && row <= owner.Setup().nrows))
            SectionFail(log, 1008, "y-coordinate ", y[i], ", defined as point ", static_cast<int>(i),
                        " for entity ", id, ", is located outside the actual grid.");
        columns.push_back(static_cast<int>(column));
        rows.push_back(static_cast<int>(row));
    }

    // An unknown label is no error: the index stays 0 and the entity's columns are written as
    // missing values.
    storeIndex = owner.FindEntry(id);

    // A level must name a level of the stack: below 1 never does, above the
    // stack's level count neither.
    const GridStoreEntry* entry = storeIndex > 0 ? &owner.Setup().gridStore[storeIndex] : nullptr;
    // Only a stack has an upper bound for levels. For a plain grid a level of 1 or more is
    // accepted and printed in the header, but ValueAt does not use it.
    const bool stack = entry && entry->levelData;
    for (std::size_t i = 0; i < levels.size(); ++i)
    {
        if (levels[i] < 1)
            SectionFail(log, 1007, "level ", levels[i], ", defined for point ", static_cast<int>(i),
                        " of entity ", id, ", is below 1.");
        if (stack && levels[i] > entry->levels)
            SectionFail(log, 1007, "level ", levels[i], ", defined for point ", static_cast<int>(i),
                        " of entity ", id, ", is above the ", entry->levels, " levels of the grid.");
    }

    // With a single sub-step nothing is summed and the end-of-step value is taken. The names match
    // as parts of the label, so "gw_flow_x_" covers every label that contains it, whatever
    // follows.
    if (owner.runSubSteps > 1)
        for (const char* quantity : kSubStepQuantities)
            if (id.find(quantity) != std::string::npos) summed = true;
}

// ---------------------------------------------------------------------------
// file

SpecialOutputFile::SpecialOutputFile(const std::string& block, SpecialOutputClass& owner) : owner_(owner)
{
    DiagnosticsLog& log = *owner.log;
    bool found = false;
    // The header is optional, since `found` is overwritten by the file name's result before it is
    // tested; without it the second header line is blank.
    header = ReadKeyString(block, "header", found);
    fileName = ReadKeyString(block, "filename", found);
    if (!found) SectionFail(log, 104, "an output file has no \"filename = <name>;\" entry");
    PrependDirectory(owner.Setup().outputDirectory, fileName);

    // The entities follow the file's own keys; each is the text between the
    // braces after the word "entity".
    std::size_t pos = 0;
    while ((pos = block.find("entity", pos)) != std::string::npos)
    {
        const std::size_t open = block.find('{', pos);
        if (open == std::string::npos)
            SectionFail(log, 104, "the entity block in the block of ", fileName, " has no \"{\"");
        const std::size_t close = block.find('}', open + 1);
        if (close == std::string::npos)
            SectionFail(log, 104, "the entity block in the block of ", fileName, " has no \"}\"");
        entities.push_back(
            std::make_unique<SpecialOutputEntity>(block.substr(open + 1, close - open - 1), owner));
        // Continues behind the closing brace, so the text of this entity is not searched again for
        // the word "entity".
        pos = close + 1;
    }

    columns = 0;
    for (const auto& e : entities) columns += static_cast<int>(e->PointCount());
    // An estimate of 8 bytes per value, one value extra, and 32 per line: 3 columns give 4 * 8 +
    // 32 = 64 bytes and 2097152 / 64 = 32768 lines. The lower bound of 1 keeps very wide files
    // working, written after every step.
    capacity = std::max(1L, kBufferBytes / ((std::max(columns, 0) + 1) * 8L + 32L));

    // Only process 0 touches the file; the others still need the column count and capacity set
    // above, because Write runs on them too.
    if (owner.processNumber != 0) return;
    SigintIgnoreGuard sigint(SigintIgnoreGuard::After::RestoreDefault);
    // Mode "w" empties a file left by an earlier run; WriteBufferedLines later appends behind the
    // header lines written here.
    FilePtr f(std::fopen(fileName.c_str(), "w"));
    if (!f)
        ThrowFatal(log, 1007, "error opening file for special output of file\n", fileName,
                   "\n-> check file name, disk space or user rights", FileAccessReason(fileName, errno));
    // The first and third header lines name the same columns, once by column/row and once by map
    // coordinates, e.g. "GWR/35/12" above "GWR/3.4501e+06/5.5302e+06". Both loops must run in the
    // order in which Write fills the values.
    std::fputs("YY\tMM\tDD\tHH", f.get());
    for (const auto& e : entities)
        for (std::size_t i = 0; i < e->PointCount(); ++i)
        {
            std::fprintf(f.get(), "\t%s/%d/%d", e->symbol.c_str(), e->columns[i], e->rows[i]);
            if (!e->levels.empty()) std::fprintf(f.get(), "/%d", e->levels[i]);
        }
    std::fprintf(f.get(), "\n%s\n", header.c_str());
    std::fputs("YY\tMM\tDD\tHH", f.get());
    for (const auto& e : entities)
        for (std::size_t i = 0; i < e->PointCount(); ++i)
        {
            std::fprintf(f.get(), "\t%s/%lg/%lg", e->symbol.c_str(), e->x[i], e->y[i]);
            if (!e->levels.empty()) std::fprintf(f.get(), "/%d", e->levels[i]);
        }
    std::fputs("\n", f.get());
    // release() hands the file over to the closing function, so that the pointer's destructor does
    // not close it a second time.
    if (!CloseWrittenFile(f.release()))
        ThrowFatal(log, 1007, "error writing file for special output of file\n", fileName,
                   "\n-> check file name, disk space or user rights", FileAccessReason(fileName, errno));
}

double SpecialOutputFile::ValueAt(const SpecialOutputEntity& entity, std::size_t point) const
{
    if (entity.storeIndex == 0) return kMissingValue;
    const int row = entity.rows[point];
    const int col = entity.columns[point];
    // The cell must lie in the row range of this set-up before any grid is indexed with it.
    if (row < owner_.Setup().firstRow || row > owner_.Setup().lastRow || col < 1 ||
        col > owner_.Setup().ncols)
        return kMissingValue;
    // Where the regions grid exists, a process reads only the cells marked with its own number and
    // reports the others as missing.
    if (owner_.mpiRegionsGrid && owner_.mpiRegionsGrid[row][col] != owner_.processNumber)
        return kMissingValue;
    // The entry and its data pointers are looked up at each call, not kept from the set-up.
    const GridStoreEntry& entry = owner_.Setup().gridStore[entity.storeIndex];
    // Rows, columns and levels are all used as indices counting from 1. A stack without levels
    // given for the points falls through to the entry's two-dimensional data, or to the missing
    // value if there is none.
    if (entry.levelData && !entity.levels.empty())
    {
        const int level = entity.levels[point];
        if (level < 1 || level > entry.levels) return kMissingValue;
        return entry.levelData[row][col][level];
    }
    if (!entry.data) return kMissingValue;
    return entry.data[row][col];
}

void SpecialOutputFile::Write(const StepDate& date, bool subStep, int subStepNumber)
{
    // The first call of a step opens the line, so the line carries that call's date; all values
    // start as missing until an entity fills them.
    if (newLine)
    {
        Line line;
        line.date = date;
        line.values.assign(static_cast<std::size_t>(columns), kMissingValue);
        lines.push_back(std::move(line));
        newLine = false;
    }
    std::vector<double>& values = lines.back().values;
    std::size_t column = 0;
    for (const auto& e : entities)
    {
        if (!e->summed && subStep)
        {
            // The position must still move past the skipped points, or the entities after this one
            // would write into the wrong columns.
            column += e->PointCount();  // filled by the end-of-step call
            continue;
        }
        for (std::size_t i = 0; i < e->PointCount(); ++i, ++column)
        {
            if (!e->summed)
            {
                values[column] = ValueAt(*e, i);
            }
            else if (subStep)
            {
                const double v = ValueAt(*e, i);
                // Sub-step 1 replaces the initial missing value, which would otherwise make every
                // sum missing. Values 0.2, 0.3 and 0.5 thus give 0.2, 0.5 and 1.0; if the second
                // were missing, the column would stay at -9999 in spite of the third.
                if (subStepNumber == 1)
                    values[column] = v;
                else if (subStepNumber > 1)
                    // A sub-step without a value leaves the whole sum missing.
                    values[column] = (v == kMissingValue || values[column] == kMissingValue)
                                         ? kMissingValue
                                         : values[column] + v;
            }
            // the end-of-step call keeps the sub-step sum
        }
    }
    if (!subStep)
    {
        // Tested only after the end-of-step call, so a line is never written here while its sums
        // are incomplete.
        if (static_cast<long>(lines.size()) >= capacity) WriteBufferedLines();
        // Needed after a write as well: the buffer is then empty, and the next call must add a
        // line before it uses lines.back().
        newLine = true;
    }
}

void SpecialOutputFile::WriteBufferedLines()
{
    SigintIgnoreGuard sigint(SigintIgnoreGuard::After::InstallHandler);
    // The other processes skip the file and only empty their buffers, which keeps their memory
    // bounded as well.
    if (owner_.processNumber == 0)
    {
        DiagnosticsLog& log = *owner_.log;
        LogMessage(log, "write ", fileName);
        // The append mode keeps the header and the lines of earlier writes.
        FilePtr f(std::fopen(fileName.c_str(), "a+"));
        if (!f) ThrowFatal(log, 65, "\nerror opening file ", fileName, FileAccessReason(fileName, errno));
        for (const Line& line : lines)
        {
            std::fprintf(f.get(), "%ld\t%ld\t%ld\t%ld", static_cast<long>(line.date.year),
                         static_cast<long>(line.date.month), static_cast<long>(line.date.day),
                         static_cast<long>(line.date.hour));
            // %g keeps six significant digits: 1234567 appears as 1.23457e+06.
            for (double v : line.values) std::fprintf(f.get(), "\t%g", v);
            std::fputs("\n", f.get());
        }
        if (!CloseWrittenFile(f.release()))
            ThrowFatal(log, 65, "\nerror writing file ", fileName, FileAccessReason(fileName, errno));
        LogMessage(log, "(", (columns * 8L + 32L) * static_cast<long>(lines.size()), " of ", kBufferBytes,
                   " buffer-bytes)");
    }
    // Reached only when the write succeeded; after an error the lines remain in the buffer.
    lines.clear();
}

// ---------------------------------------------------------------------------
// the module

SpecialOutputClass::SpecialOutputClass(const CommonSetup& setup, int* errorOut, int subStepCount)
    : teilmodellklasse(setup, "special_output", errorOut, 1, false), runSubSteps(subStepCount)
{
    if (errorOut) *errorOut = 0;
    if (flowControl == 0) return;
    // Errors from here on are turned into codes, while those of the base constructor have already
    // left as exceptions. Files created before the failing block remain in `files` and on disk.
    try
    {
        const int regions = FindGrid(label::kMpiRegions, true);
        // A null pointer means there is no regions grid, and ValueAt then leaves out the test of
        // the cell's process.
        mpiRegionsGrid = regions > 0 ? Setup().gridStore[regions].data : nullptr;
        const int helper = FindGrid(label::kMpiHelper, true);
        mpiHelperGrid = helper > 0 ? Setup().gridStore[helper].data : nullptr;
        LogMessage(*log, "file ", "teilmod", ", compiled at ", __DATE__, ", ", __TIME__);

        // [special_output]: "numfiles = <number of output files>;"
        std::string line;
        bool more;
        // Skips blank lines; the first line with text must hold "numfiles", and the end of the
        // file leaves `found` false and ends in the same error.
        while ((more = ReadLine(controlFile, line)) && FirstWord(line).empty())
            ;
        bool found = false;
        const int fileCount = more ? ReadKeyInt(line, "numfiles", found, log) : 0;
        if (!found)
            SectionFail(*log, 104, "need a line \"numfiles = <number of files>;\" after the time interval");

        // A count of 0 or less is accepted and gives no output files.
        for (int i = 1; i <= fileCount; ++i)
        {
            // A file block runs from the line that opens it with "{" to the
            // "}" that closes it; nested entity blocks count.
            std::string block;
            // Lines before the opening brace are skipped, but the whole line that holds the brace
            // becomes part of the block.
            while ((more = ReadLine(controlFile, line)) && line.find('{') == std::string::npos)
                ;
            if (!more)
                SectionFail(*log, 104, "the block of output file ", i, " is missing (numfiles = ", fileCount,
                            ")");
            int level = 0;
            bool closed = false;
            while (true)
            {
                block += line;
                block += '\n';
                for (char c : line)
                {
                    // With the lines "{", "entity {", "}", "}" the level goes 1, 2, 1, 0, and only
                    // the last brace closes the block.
                    if (c == '{')
                        ++level;
                    else if (c == '}' && --level == 0)
                        closed = true;
                }
                // Tested at the end of a line, so text behind the closing brace on the same line
                // is used up with this block; the next file's "{" belongs on a later line.
                if (closed && level <= 0) break;
                if (!ReadLine(controlFile, line))
                    SectionFail(*log, 104, "the block of output file ", i, " is not closed by \"}\"");
            }
            // The constructor creates the output file at once and keeps a reference to this
            // module, which therefore has to outlive its files.
            files.push_back(std::make_unique<SpecialOutputFile>(block, *this));
        }
        CloseControlFileChecked();
    }
    catch (const ModelError& e)
    {
        CloseControlFile();
        if (errorOut) *errorOut = e.code;
        errorCode = e.code;
    }
    catch (...)
    {
        // Any exception other than ModelError carries no code of its own and is reported as 104.
        CloseControlFile();
        if (errorOut) *errorOut = 104;
        errorCode = 104;
    }
}

void SpecialOutputClass::WriteSpecialOutput(const StepDate& date, bool subStep, int subStepNumber)
{
    // Each file keeps its own line state, so every call must reach all of them; without files this
    // does nothing.
    for (auto& f : files) f->Write(date, subStep, subStepNumber);
}

void SpecialOutputClass::FlushSpecialOutput()
{
    for (auto& f : files)
        if (!f->lines.empty()) f->WriteBufferedLines();
}

void SpecialOutputClass::Release()
{
    // Lines still buffered are dropped with the files, so FlushSpecialOutput has to come first if
    // they are wanted.
    files.clear();
    teilmodellklasse::Release();
}
