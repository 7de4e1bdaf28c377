// Routing descriptions: the block of "[routing_model]" that describes the
// river network, one description per routing subbasin.
//
// A description starts with a line holding "TG" and goes on with every
// following line holding "OL", "SUMTRIB", "ZL", "AL" or "SP" (and no "TG");
// the block ends at the first line with none of the six keywords, which must
// exist. Keywords are found anywhere in a line, also inside longer words, so
// file names and labels must not contain them. The lines of a description
// are joined without separator and read as one text:
//
//   TG code = area [km2] = area factor
//   OL code = ten channel values
//   SUMTRIB code&code&... = ten channel values   (the list ends at a blank, "(" or "k")
//   ZL n = constant Q [m3/s] | extern file startRow column | intern,  = ten channel values
//   AL n ...   (read by the abstraction)
//   SP n ...   (read by the reservoir)
//
// Each value follows the next "="; the text between values is free. The
// ten channel values are: storage coefficients of main channel and flood
// plain [h], widths of main channel and flood plain [m], depth of the main
// channel [m], Manning-Strickler coefficients of main channel and flood
// plain, slope [m/m], channel length [m] and the channel's catchment area
// [km2] (routing/stagedischarge.h takes the defaults of values not above 0).
//
// Elements are numbered e = 1, 2, ... within a description: OL first, then
// SUMTRIB, ZL, AL and SP, each kind in its order of writing.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "routing/stagedischarge.h"

class DiagnosticsLog;

namespace routing
{

// Occurrences of `pattern` in `text`, overlapping ones included.
int CountSubstring(const std::string& text, const std::string& pattern);

// Keyword counts of a text.
struct ElementCounts
{
    int ol = 0, sumtrib = 0, amp = 0, zl = 0, al = 0, sp = 0;
    ElementCounts& operator+=(const ElementCounts& o);
};
ElementCounts CountElements(const std::string& text);

// The joined texts of the block and its totals.
struct DescriptionBlock
{
    std::vector<std::string> texts;  // one per description, in the order of writing
    ElementCounts totals;
    // The lines of the block: "number inbetween areas (routings) ..." and the
    // seven lines after it, as the log shows them.
    void LogCounts(DiagnosticsLog& log) const;
};

// Reads the block from the current position of `file` (the line after
// "Zeitoffset"). Code 38 when the file ends inside the block or right after
// its last description line.
DescriptionBlock ReadDescriptionBlock(std::FILE* file, DiagnosticsLog& log);

struct ChannelElement
{
    int e = 0;
    int code = 0;                   // OL, SUMTRIB: tributary zone code; ZL: inflow number
    std::vector<int> furtherCodes;  // SUMTRIB: the codes after the first
    ChannelParameters parameters;
};

struct InflowElement
{
    ChannelElement channel;
    int mode = 0;  // 1 constant, 3 intern, 4 extern
    std::string file;
    int startRow = 0;
    int column = 0;
    double Q = 0.0;  // m3/s
};

struct TextElement
{
    int e = 0;
    std::string text;  // the description from the element's keyword on
};

struct RoutingDescription
{
    int code = 0;
    double area = 0.0;    // km2, with all upstream zones
    double factor = 1.0;  // area factor
    ElementCounts counts;
    std::vector<ChannelElement> ol, sumtrib;
    std::vector<InflowElement> zl;
    std::vector<TextElement> al, sp;
};

// What a description is checked against: the zone table (code -> zone index
// 1..Z, 0 for none; codes 0..maxCode), and I, the inflows of the block.
struct DescriptionLimits
{
    const std::vector<int>* codeToIndex = nullptr;
    int zones = 0;
    int inflows = 0;
};

// Parses one joined description. Codes: 38 a missing "=", 41 an unknown
// subbasin or tributary code, a tributary equal to its subbasin, a SUMTRIB
// list longer than ten codes; 42 an inflow number outside 1..I or an
// unknown inflow mode.
RoutingDescription ParseDescription(const std::string& text, const DescriptionLimits& limits,
                                    DiagnosticsLog& log, const std::string& moduleName);

}  // namespace routing
