// Recognition of a binary grid or stack by its header: the first six values
// (doubles, or floats widened) are the number of columns and rows, the x and y
// of the lower-left corner, the cell size and the nodata value.
#pragma once

#include <cmath>
#include <string>

#include "kernel/nodata.h"

// Longest side of a grid: a row or a column of more cells than this is taken
// for a broken header (about 43000 km at 1 m cells).
constexpr double kMaxGridSide = 2147483647.0 / 50.0;

// The six values are the header of a binary grid or stack: whole counts of
// columns and rows from 1 to kMaxGridSide, finite corners, a positive cell
// size and a nodata value that a grid the model writes carries (-9999 and
// every lower zone nodata). A header whose nodata value is exactly -9999 is
// a binary grid whatever its other values (the geometry check then names
// what does not fit); any other nodata value needs the whole header to be
// sound, so that the bytes of a float grid read as doubles (or of any other
// file) are not taken for a double grid.
inline bool IsBinaryGridHeader(const double* h)
{
    if (h[5] == ::kNodata) return true;
    const auto count = [](double v) { return v >= 1.0 && v <= kMaxGridSide && v == std::floor(v); };
    return IsAcceptedNodataValue(h[5]) && count(h[0]) && count(h[1]) && std::isfinite(h[2]) &&
           std::isfinite(h[3]) && std::isfinite(h[4]) && h[4] > 0.0;
}

// The header of a text grid as its readers take it, by position: the six
// values are the numbers after the file's first six words, whichever lines
// hold them. For a refusal of the header, each value's name with the number
// taken and the line it came from, quoted, when the lines show a line doubled
// or missing: a line that is no header line (one word, then one number), a
// word that repeats an earlier line's, or a file that ends within the header,
// each marked. Empty for a header whose values came from six header lines of
// different words, for a file that does not begin with "ncols" (or "NCOLS")
// and for one that cannot be read. Begins with a line break.
std::string TextGridHeaderLines(const std::string& path);

// For a file whose format is not recognised: its first line, quoted, when it
// reads as text (" (its first line is "nrows 40", and an ascii grid begins
// with its "ncols" line)"); empty otherwise.
std::string FirstLineOfUnknownFormat(const std::string& path);
