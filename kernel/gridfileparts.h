// Parts of the grid and stack files that the reader (gridfile.cpp), the
// writer (gridwrite.cpp) and the parallel reader of a text grid's cell values
// (gridtextcells.cpp) share. Only these files include it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "kernel/errors.h"
#include "kernel/modelobj.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "grid files are little-endian; this build writes them with the host byte order"
#endif

namespace gridfile
{
// A FATAL message to the object's log, then the code thrown.
template <class... Items>
[[noreturn]] void Fail(const modelobject& obj, int code, const Items&... items)
{
    if (obj.log) LogMessage(*obj.log, items...);
    throw ModelError{code};
}

// A message to the object's log (none without a log).
template <class... Items>
void Say(const modelobject& obj, const Items&... items)
{
    if (obj.log) LogMessage(*obj.log, items...);
}

// The file name with the directory put before it.
inline std::string WithDirectory(const std::string& directory, const std::string& name)
{
    std::string path = name;
    PrependDirectory(directory, path);
    return path;
}

inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A header value with as few digits as give back exactly the same double
// (gridwrite.cpp).
std::string RoundTripText(double v);

// The geometry of the object in its file header; the last value is the
// number of levels of a stack, 0 for a grid (gridwrite.cpp).
void SetGeometryHeader(modelobject& obj, double levelsOrZero);

// Fast path for the cell values of a text grid that starts at `dataStart` of
// the regular file `f`: reads the first `total` numbers into cells 1..ncols of
// rows 1.. in order and gives the count of the numbers the text holds (more
// than `total` when the file holds more values than its header declares).
// The text is cut into sections, all read in ONE parallel region: the threads
// count the numbers of the sections, then each parses whole sections into the
// cells that follow those of the sections before, each thread with a buffer
// of its own. Gives -1 (leaving `f` where it was) for text that is not a
// regular file, that is anything but plain numbers separated by white space
// (a sign "+", a number run into other characters, an unreadable value), or
// that ends early; the caller then reads the values once more one by one,
// which takes every form "%lf" takes and names the cell that fails
// (gridtextcells.cpp).
std::int64_t ReadPlainTextCells(std::FILE* f, std::int64_t dataStart, double** grid, int ncols,
                                std::int64_t total);
}  // namespace gridfile
