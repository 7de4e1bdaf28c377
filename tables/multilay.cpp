// Reader of "[multilayer_landuse]": multilayer land-use types with the land
// use of each vegetation layer and their canopy parameters.
#include "tables/multilay.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/textreaders.h"
#include "tables/tabletext.h"

namespace
{
constexpr int kEntryError = 110;
constexpr int kDifferentLayerCounts = 111;
constexpr int kNoLayerKey = 112;
// Entry lines are read in pieces of at most 1199 characters.
constexpr std::size_t kMaxLineChars = 1199;
constexpr std::size_t kMaxNameChars = 199;
const char* const kLayerKey = "Landuse_Layers";

bool LeadingReal(const std::string& piece, double& out)
{
    const char* s = piece.c_str();
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (end == s || !std::isfinite(v)) return false;
    out = v;
    return true;
}

[[noreturn]] void EntryFailure(DiagnosticsLog& log, int code, const std::string& text)
{
    ThrowFatal(log, kEntryError, "multilayer_landuse_table code ", code,
               ": some parameters could not be read\n", text);
}
}  // namespace

void multilayer_landuse_entry::Release()
{
    layerCodes.clear();
    layerCodes.shrink_to_fit();
    writtenLayerCodes.clear();
    writtenLayerCodes.shrink_to_fit();
}

bool ReadLayerCodes(multilayer_landuse_entry& entry, const std::string& text, const std::string& key,
                    DiagnosticsLog* log, const std::string& description)
{
    std::string value;
    if (!tabletext::FirstKeyValue(text, key, value)) return false;
    std::vector<std::string> pieces;
    Tokenize(value, ",;", pieces, false);
    std::vector<int> codes(1, 0);
    for (const std::string& piece : pieces)
    {
        // the first integer of the piece, as every integer word is read ("5.0"
        // is 5; "1.5" and "2x" are not read as their leading digits); a piece
        // that does not begin with a number gives nothing
        int code = 0;
        std::size_t pos = 0;
        const textscan::IntegerScan s = textscan::ScanInteger(piece, 0, INT_MIN, INT_MAX);
        if (s.result == textscan::IntegerWord::Missing || s.result == textscan::IntegerWord::NotANumber)
            continue;
        if (s.result != textscan::IntegerWord::Read && !log) return false;
        ScanWholeInteger(log, kEntryError, std::string(), piece, pos, code, description, true);
        codes.push_back(code);
    }
    entry.layerCount = static_cast<int>(codes.size()) - 1;
    codes[0] = entry.layerCount;
    entry.layerCodes = codes;
    entry.writtenLayerCodes = codes;
    return true;
}

void ParseMultilayerEntry(multilayer_landuse_entry& entry, DiagnosticsLog& log, const std::string& text)
{
    if (text.find(kLayerKey) == std::string::npos)
        ThrowFatal(log, kNoLayerKey, "multiple landuse table: parameter Landuse_Layers not found ", text);

    // code and name from the start of the text (a whole number: "12.0" is
    // 12; "12.5" or "12x" is no code and is named with the word)
    std::size_t codeEnd = 0;
    int code = 0;
    if (!ScanWholeInteger(log, kEntryError, text, codeEnd, code, "[multilayer_landuse] code of an entry",
                          true))
        EntryFailure(log, entry.code, text);
    entry.code = code;
    entry.writtenCode = entry.code;
    const std::size_t p = text.find_first_not_of(" \t\r\n", codeEnd);
    if (p == std::string::npos) EntryFailure(log, entry.code, text);
    const std::size_t nameEnd = text.find_first_of(" \t\r\n", p);
    entry.name = text.substr(p, nameEnd == std::string::npos ? std::string::npos : nameEnd - p);
    if (entry.name.size() > kMaxNameChars) entry.name.resize(kMaxNameChars);

    // A type without any layer code could not say what grows on its cells.
    if (!ReadLayerCodes(entry, text, kLayerKey, &log,
                        "[multilayer_landuse] Landuse_Layers of entry " + std::to_string(entry.code)) ||
        entry.layerCount < 1)
        EntryFailure(log, entry.code, text);

    std::string value;
    entry.k_extinct = 0.3;
    if (text.find("k_extinct") != std::string::npos &&
        !(tabletext::FirstKeyValue(text, "k_extinct", value) && LeadingReal(value, entry.k_extinct)))
        EntryFailure(log, entry.code, text);
    entry.LAI_scale = 10.0;
    if (text.find("LAI_scale") != std::string::npos &&
        !(tabletext::FirstKeyValue(text, "LAI_scale", value) && LeadingReal(value, entry.LAI_scale)))
        EntryFailure(log, entry.code, text);
}

bool ReadMultilayerLanduseTable(modelobject& reader, std::vector<multilayer_landuse_entry>& table)
{
    table.clear();
    DiagnosticsLog& log = *reader.log;
    // [multilayer_landuse]: multilayer land-use types, optional (without it every cell has one layer)
    if (!reader.SeekSection("[multilayer_landuse]", false)) return false;
    std::FILE* file = reader.controlFile;
    // [multilayer_landuse] first line: number of multilayer types N, no default
    int count = 0;
    std::string rest;
    reader.ReadControlValue(file, "%d", &count, "[multilayer_landuse] number of entries", rest);
    if (count < 0)
        ThrowFatal(log, kEntryError, "multilayer_landuse_table: the number of entries must not be negative (",
                   count, ")");
    CheckEntryCount(log, kEntryError, "[multilayer_landuse]", count);

    table.reserve(static_cast<std::size_t>(count) + 1);
    table.emplace_back(count);
    for (int i = 1; i <= count; ++i) table.emplace_back(i);

    std::string line;
    for (int i = 1; i <= count; ++i)
    {
        multilayer_landuse_entry& entry = table[static_cast<std::size_t>(i)];
        if (!tabletext::ReadTableLine(file, line, kMaxLineChars))
            ThrowFatal(log, kEntryError, "multilayer_landuse_table code ", i,
                       ": the section ends before entry ", i, " of ", count);
        // Every entry must name its layers: a line without them would leave
        // the cells of its type without any land use.
        if (line.find(kLayerKey) == std::string::npos) EntryFailure(log, entry.code, line);
        std::string text = line;
        std::string stop;
        if (!tabletext::CompleteTableBlock(file, text, kMaxLineChars, &stop))
            ThrowFatal(log, kEntryError, "multilayer_landuse_table code ", i,
                       stop.empty()
                           ? ": the end of the file comes before the closing \"}\" of the entry\n" + text
                           : tabletext::OpenBlockMessage(text, stop));
        ParseMultilayerEntry(entry, log, text);

        if (i > 1)
        {
            const multilayer_landuse_entry& previous = table[static_cast<std::size_t>(i - 1)];
            if (entry.layerCount != previous.layerCount)
                ThrowFatal(log, kDifferentLayerCounts,
                           "\nThe numbers of landuse layers has to be equal for all multilayer-landuse "
                           "types\n(here: multilayer-landuse type ",
                           entry.code, ": ", entry.layerCount, " layers, but multilayer-landuse type ",
                           previous.code, ": ", previous.layerCount, " layers)\n\n");
        }
    }
    return true;
}
