// Multilayer land use: a cell may carry several vegetation layers on top of
// each other. The optional section "[multilayer_landuse]" defines the
// multilayer types; each names the land use (a code of the land-use table) of
// every layer in order and two canopy parameters, k_extinct and LAI_scale.
// With the section, the land-use grid holds multilayer codes.
//
// Layout of the table: records 0 .. N; record 0 holds N in its code field,
// records 1 .. N are the types in file order.
//
// Section syntax, one entry per line (an entry's text runs on over further
// lines until its "}"):
//
//     [multilayer_landuse]
//     1
//     30 mixed_forest { Landuse_Layers = 5, 8, -9999; k_extinct = 0.5; LAI_scale = 8; }
#pragma once

#include <string>
#include <vector>

#include "kernel/diaglog.h"

class modelobject;

struct multilayer_landuse_entry
{
    std::string name;             // at most 199 characters
    int code = 0;                 // multilayer code; record 0: N
    std::vector<int> layerCodes;  // [0] layer count, [1..count] land use of each layer
                                  // (land-use table indices once the codes are replaced)
    int layerCount = 1;
    std::vector<int> writtenLayerCodes;  // the layer codes as written, never changed
    int writtenCode = 0;                 // the code as written
    double k_extinct = 0.3;              // light extinction coefficient of the canopy
    double LAI_scale = 10;               // leaf area index scale of the canopy

    multilayer_landuse_entry() = default;
    explicit multilayer_landuse_entry(int c) : code(c) {}

    // Layer code of layer l (1-based) as used by the grids: -9999 for a layer
    // beyond the type's layers.
    int LayerCode(int l) const
    {
        return l >= 1 && l < static_cast<int>(layerCodes.size()) ? layerCodes[static_cast<std::size_t>(l)]
                                                                 : -9999;
    }
    // Frees the three arrays.
    void Release();
};

// Reads the layer list of `key` from an entry's text: the value between the
// first "=" after the key and the next ";", split at "," and ";"; the first
// integer of each piece counts, pieces without one give nothing. Sets the
// layer codes (element 0 the count), the layer count and the written copy.
// Returns false when the key or its "=" is missing, or a piece begins with a
// number that is no whole number within int ("1.5", "2x"); with a `log`,
// such a piece stops with 110 naming `description` and the word instead.
bool ReadLayerCodes(multilayer_landuse_entry& entry, const std::string& text, const std::string& key,
                    DiagnosticsLog* log = nullptr, const std::string& description = std::string());

// Fills one entry from its text: code and name from its start, then
// "Landuse_Layers", "k_extinct" (default 0.3) and "LAI_scale" (default 10).
// A text without "Landuse_Layers": FATAL, ModelError{112}. Anything that
// cannot be read (no layer code at all included): FATAL, ModelError{110}.
void ParseMultilayerEntry(multilayer_landuse_entry& entry, DiagnosticsLog& log, const std::string& text);

// Reads "[multilayer_landuse]" from the reader's open control file (the
// preprocessed copy). Returns false, and leaves the table empty, when the
// section is missing; otherwise the table holds N + 1 records. Different
// layer counts of consecutive entries: FATAL, ModelError{111}; entries that
// cannot be read (an entry line without "Landuse_Layers" included), a
// negative count or a section that ends early: FATAL, ModelError{110}.
bool ReadMultilayerLanduseTable(modelobject& reader, std::vector<multilayer_landuse_entry>& table);
