// Derived grids: the grid geometry from the zone grid's header, cell sizes and
// relative cell areas, cell coordinates, the maximum elevation, slope and
// aspect of the terrain, and the look-up of the ice/firn grid.
//
// Every derived grid goes into the grid store under a fixed label, is written
// once to a file named after its source grid (".$csx", ".$csy", ".$rca",
// ".$cx", ".$cy", ".$sl", ".$ex") and is then kept with write code 0, so that
// the per-step output never writes it again. A cell-size, relative-area, slope
// or aspect grid that the store already holds (given as a standard grid) is
// used as it is.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/defltuzr.h"
#include "kernel/cellloop.h"
#include "kernel/gridheader.h"
#include "kernel/gridlabels.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "kernel/signals.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"

namespace
{
constexpr double kDegreesPerRadian = 57.29577951307855;

// SIGINT does not interrupt the reading of the header (a press is kept) and
// gets its default action afterwards, as after every grid read.
class SigintIgnoredWhileReading
{
public:
    SigintIgnoredWhileReading() { IgnoreSigint(); }
    ~SigintIgnoredWhileReading() { RestoreDefaultSigint(); }
    SigintIgnoredWhileReading(const SigintIgnoredWhileReading&) = delete;
    SigintIgnoredWhileReading& operator=(const SigintIgnoredWhileReading&) = delete;
};
}  // namespace

std::string DerivedGridFileName(const std::string& source, const std::string& extension)
{
    const std::size_t dot = source.rfind('.');
    const std::size_t slash = source.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return source + extension;
    return source.substr(0, dot) + extension;
}

SlopeAspect SlopeAndAspectOf(double north, double south, double west, double east, double cellSize)
{
    const double d = 2.0 * cellSize;
    const double dx = (east - west) / d;
    const double dy = (north - south) / d;
    SlopeAspect result;
    if (dx == 0.0 && dy == 0.0)
        result.slope = 0.0;
    else
        result.slope = std::atan(std::sqrt(dx * dx + dy * dy)) * kDegreesPerRadian;
    if (dx != 0.0)
        result.aspect = 180.0 - std::atan(dy / dx) * kDegreesPerRadian + 90.0 * (dx > 0 ? 1.0 : -1.0);
    else
        result.aspect = dy > 0 ? 180.0 : 0.0;
    return result;
}

// ---------------------------------------------------------------------------
// geometry

namespace
{
long long FileSizeOf(std::FILE* f)
{
    const long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return size;
}

// A header value as written, with the digits that bring it back unchanged.
std::string RoundTrip(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}
}  // namespace

void defaultini::ReadGridHeader(int& columns, int& rows, double& xll, double& yll, double& size,
                                double& nodataValue)
{
    // The header is read from the same file as the grid reader reads the
    // values: a relative name lies in the input directory.
    std::string path = Setup().gridStore[1].fileName;
    PrependDirectory(Setup().inputDirectory, path);

    SigintIgnoredWhileReading sigint;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) ThrowFatal(*log, 21, "error opening ", path, FileAccessReason(path, errno));
    std::FILE* f = file.get();

    double h[12] = {0};
    char start[4] = {0, 0, 0, 0};
    const std::size_t got = std::fread(start, 1, 4, f);
    // Text grids begin with "ncols"; ArcGIS writes the header words in capitals.
    const bool text = got == 4 && (std::memcmp(start, "ncol", 4) == 0 || std::memcmp(start, "NCOL", 4) == 0);
    int headerBytes = 0, valueBytes = 1;  // a text value takes at least one character
    if (text)
    {
        std::rewind(f);
        std::string word;  // the last one read: the sixth, where "nodata_value" stands
        for (int i = 0; i < 6; ++i)
            if (!textscan::ReadWord(f, word) || std::fscanf(f, "%lf", &h[i]) != 1)
                ThrowFatal(*log, 22, "error reading ", path, TextGridHeaderLines(path));
        if (const std::string reason = MissingNodataLineReason(word); !reason.empty())
            ThrowFatal(*log, 22, "error reading ", path, ": ", reason, TextGridHeaderLines(path));
    }
    else
    {
        std::rewind(f);
        double d[12] = {0};
        const std::size_t doubles = std::fread(d, sizeof(double), 12, f);
        if (doubles >= 6 && IsBinaryGridHeader(d))
        {
            headerBytes = 96;
            valueBytes = 8;
            std::rewind(f);
            if (std::fread(h, sizeof(double), 12, f) != 12)
                ThrowFatal(*log, 22, "error reading double value from the header of ", path);
        }
        else
        {
            std::rewind(f);
            float fl[6] = {0, 0, 0, 0, 0, 0};
            const std::size_t floats = std::fread(fl, sizeof(float), 6, f);
            double widened[6];
            for (int i = 0; i < 6; ++i) widened[i] = fl[i];
            if (floats != 6 || !IsBinaryGridHeader(widened))
                ThrowFatal(*log, 22,
                           "could not recognise file format (neither ascii, nor single or double) for ", path,
                           FirstLineOfUnknownFormat(path));
            headerBytes = 48;
            valueBytes = 4;
            std::rewind(f);
            for (int i = 0; i < 12; ++i)
            {
                float v = 0;
                if (std::fread(&v, sizeof(float), 1, f) != 1)
                {
                    ThrowFatal(*log, 22, "error reading double value #", i + 1, " from the header of ", path);
                }
                h[i] = v;
            }
        }
    }
    // The sizes decide every allocation of the run: they must be whole
    // positive numbers that the file can really hold (a text grid needs at
    // least one character per value, a binary grid its header plus one value
    // per cell), checked before anything is allocated.
    const long long fileBytes = FileSizeOf(f);
    const bool sizesAreCounts = std::isfinite(h[0]) && std::isfinite(h[1]) && h[0] >= 1.0 && h[1] >= 1.0 &&
                                h[0] <= kMaxGridSide && h[1] <= kMaxGridSide;
    // fractional sizes count by their whole part
    if (!sizesAreCounts || fileBytes < 0 ||
        std::floor(h[0]) * std::floor(h[1]) * valueBytes > static_cast<double>(fileBytes - headerBytes))
    {
        ThrowFatal(*log, 22, "error reading ", path, ": its header declares ", RoundTrip(h[0]),
                   " columns and ", RoundTrip(h[1]), " rows, more than the file of ", fileBytes,
                   " bytes can hold (or less than one)", TextGridHeaderLines(path));
    }
    // (a nodata value of nan or -inf runs as -9999, one above -9999 is refused
    // by the set-up)
    if (!std::isfinite(h[2]) || !std::isfinite(h[3]) || !std::isfinite(h[4]) || h[4] <= 0.0)
    {
        ThrowFatal(*log, 22, "error reading ", path, ": its header declares the lower-left corner ",
                   RoundTrip(h[2]), " ", RoundTrip(h[3]), " and the cell size ", RoundTrip(h[4]),
                   " (finite values and a positive cell size needed)", TextGridHeaderLines(path));
    }
    if (std::fclose(file.release()) != 0) ThrowFatal(*log, 23, "error closing grid ", path);

    columns = static_cast<int>(std::floor(h[0]));
    rows = static_cast<int>(std::floor(h[1]));
    xll = h[2];
    yll = h[3];
    size = h[4];
    nodataValue = h[5];
}

// ---------------------------------------------------------------------------
// cell sizes and coordinates

void defaultini::CheckCellSizes()
{
    if (FindFreeGridEntry() == 0)
        ThrowFatal(*log, 12, "no free grid found in memory (at position ", kGridStoreLimit, ")");
    const std::string& zoneFile = Setup().gridStore[1].fileName;
    double** zone = Setup().gridStore[1].data;
    const double area = Setup().cellsize * Setup().cellsize;

    // A grid found in the store is "given"; otherwise it is created at the
    // next free entry.
    auto take = [&](const char* label, const char* extension, double**& grid, bool& given, int& index)
    {
        index = FindGrid(label);
        given = index > 0;
        if (given)
        {
            grid = Setup().gridStore[index].data;
            return;
        }
        index = FindFreeGridEntry();
        grid = RegisterNewGrid(index, DerivedGridFileName(zoneFile, extension), label);
    };
    double** sx = nullptr;
    double** sy = nullptr;
    bool givenX = false, givenY = false;
    int indexX = 0, indexY = 0, indexArea = 0;
    take("CellSizeX", ".$csx", sx, givenX, indexX);
    take("CellSizeY", ".$csy", sy, givenY, indexY);

    const bool givenArea = relCellAreaGiven && relCellArea != nullptr;
    double** rca = relCellArea;
    if (givenArea)
    {
        indexArea = FindGrid(label::kRelCellArea);
    }
    else
    {
        bool dummy = false;
        take("RelCellArea", ".$rca", rca, dummy, indexArea);
        relCellArea = rca;
        if (!givenX && !givenY)
        {
            for (int r = 1; r <= Setup().nrows; ++r)
                for (int c = 1; c <= Setup().ncols; ++c)
                    rca[r][c] = !IsMissing(zone[r][c], Setup().nodata) ? 1.0 : Setup().nodata;
        }
    }
    LogMessage(*log, "Checking cell sizes for variable Cells...");

    const std::string fileX = Setup().gridStore[indexX].fileName;
    const std::string fileY = Setup().gridStore[indexY].fileName;
    const std::string fileArea = indexArea > 0 ? Setup().gridStore[indexArea].fileName : std::string();
    for (int r = 1; r <= Setup().nrows; ++r)
    {
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            if (IsMissing(zone[r][c], Setup().nodata))
            {
                sx[r][c] = sy[r][c] = rca[r][c] = Setup().nodata;
                continue;
            }
            if (givenX)
            {
                if (sx[r][c] == 0)
                {
                    ThrowFatal(*log, 66, "cell size in x direction is zero at row ", r, ", column ", c,
                               ",\nread from file ", fileX, "\n");
                }
                if (givenY && givenArea)
                {
                    const double product = sx[r][c] * sy[r][c] / area;
                    if (std::fabs(rca[r][c] - product) > 1e-5)
                    {
                        ThrowFatal(*log, 66, "inconsistent cell sizes at row ", r, ", column ", c,
                                   ":\ncell size in x direction ", sx[r][c], " (read from file ", fileX,
                                   ")\ntimes cell size in y direction ", sy[r][c], " (read from file ", fileY,
                                   ")\ndivided by the square of the cell size gives ", product,
                                   ",\nbut the relative cell area is ", rca[r][c], " (read from file ",
                                   fileArea, "):\nthey differ by more than 0.001 %");
                    }
                }
                else if (givenY)
                {
                    rca[r][c] = sx[r][c] * sy[r][c] / area;
                }
                else if (givenArea)
                {
                    sy[r][c] = rca[r][c] * area / sx[r][c];
                }
                else
                {
                    // Only the width is given: the height is the mean cell size.
                    sy[r][c] = Setup().cellsize;
                    rca[r][c] = sx[r][c] * sy[r][c] / area;
                }
            }
            else if (givenY)
            {
                if (sy[r][c] == 0)
                {
                    ThrowFatal(*log, 66, "cell size in y direction is zero at row ", r, ", column ", c,
                               ",\nread from file ", fileY);
                }
                if (givenArea)
                {
                    sx[r][c] = rca[r][c] * area / sy[r][c];
                }
                else
                {
                    // Only the height is given: the width is the mean cell size.
                    sx[r][c] = Setup().cellsize;
                    rca[r][c] = sx[r][c] * sy[r][c] / area;
                }
            }
            else
            {
                sx[r][c] = sy[r][c] = std::sqrt(area * rca[r][c]);
            }
        }
    }
    if (!givenArea) WriteGridOnce(indexArea);
    if (!givenX) WriteGridOnce(indexX);
    if (!givenY) WriteGridOnce(indexY);
}

void defaultini::MakeCoordinates()
{
    const int first = FindFreeGridEntry();
    if (first == 0) ThrowFatal(*log, 12, "no free grid found in memory (at position ", kGridStoreLimit, ")");
    const std::string& zoneFile = Setup().gridStore[1].fileName;
    double** zone = Setup().gridStore[1].data;

    double** x = RegisterNewGrid(first, DerivedGridFileName(zoneFile, ".$cx"), "CoordX");
    const int second = FindFreeGridEntry();
    double** y = RegisterNewGrid(second, DerivedGridFileName(zoneFile, ".$cy"), "CoordY");

    // Lower-left corner of each cell with the mean cell size.
    for (int r = 1; r <= Setup().nrows; ++r)
    {
        for (int c = 1; c <= Setup().ncols; ++c)
        {
            x[r][c] = Setup().xllcorner + (c - 1) * Setup().cellsize;
            y[r][c] = Setup().yllcorner + (Setup().nrows - r) * Setup().cellsize;
        }
    }

    // With varying cell sizes the corners accumulate the widths along each row
    // and the heights up each column, starting in the south-west.
    const int sxIndex = FindGrid(label::kCellSizeX);
    const int syIndex = FindGrid(label::kCellSizeY);
    double** sx = sxIndex > 0 ? Setup().gridStore[sxIndex].data : nullptr;
    double** sy = syIndex > 0 ? Setup().gridStore[syIndex].data : nullptr;
    auto width = [&](int r, int c) { return sx && sx[r][c] > Setup().nodata ? sx[r][c] : Setup().cellsize; };
    auto height = [&](int r, int c) { return sy && sy[r][c] > Setup().nodata ? sy[r][c] : Setup().cellsize; };
    if (Setup().nrows >= 1)
    {
        const int a = RowColumns(Setup().activeColumns, Setup().nrows, Setup().ncols).first;
        for (int c = a + 1; c <= Setup().ncols; ++c)
            x[Setup().nrows][c] = x[Setup().nrows][c - 1] + width(Setup().nrows, c - 1);
    }
    for (int r = Setup().nrows - 1; r >= 1; --r)
    {
        x[r][1] = Setup().xllcorner;
        for (int c = 2; c <= Setup().ncols; ++c)
        {
            x[r][c] = x[r][c - 1] + width(r, c - 1);
            y[r][c] = y[r + 1][c] + height(r + 1, c);
        }
    }

    for (int r = 1; r <= Setup().nrows; ++r)
        for (int c = 1; c <= Setup().ncols; ++c)
            if (IsMissing(zone[r][c], Setup().nodata)) x[r][c] = y[r][c] = Setup().nodata;

    WriteGridOnce(first);
    WriteGridOnce(second);
}

// ---------------------------------------------------------------------------
// elevation

double defaultini::ComputeMaxElevation(int storeIndex)
{
    double maximum = Setup().nodata;
    double** grid = Setup().gridStore[storeIndex].data;
    if (!grid) return maximum;
    for (int r = 1; r <= Setup().nrows; ++r)
    {
        const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
        for (int c = span.first; c <= span.last; ++c) maximum = std::max(maximum, grid[r][c]);
    }
    return maximum;
}

double defaultini::GetMaxElevation() { return maxElevation; }

void defaultini::FillFromNeighbours(int row, int column, double** grid)
{
    double sum = 0.0;
    int count = 0;
    for (int r = row - 1; r <= row + 1; ++r)
    {
        if (r < 1 || r > Setup().nrows) continue;
        for (int c = column - 1; c <= column + 1; ++c)
        {
            if (c < 1 || c > Setup().ncols || (r == row && c == column)) continue;
            if (!IsMissing(grid[r][c], Setup().nodata))
            {
                sum += grid[r][c];
                ++count;
            }
        }
    }
    if (count > 0) grid[row][column] = sum / count;
}

void defaultini::MakeSlopeAndAspect()
{
    const int demIndex = FindGrid(label::kElevation);
    if (demIndex == 0) return;
    double** z = Setup().gridStore[demIndex].data;
    const std::string demFile = Setup().gridStore[demIndex].fileName;
    const bool computeSlope = FindGrid(label::kSlopeAngle) == 0;
    const bool computeAspect = FindGrid(label::kSlopeAspect) == 0;
    if (!computeSlope && !computeAspect) return;

    double** slope = nullptr;
    double** aspect = nullptr;
    int slopeIndex = 0, aspectIndex = 0;
    if (computeSlope)
    {
        slopeIndex = FindFreeGridEntry();
        if (slopeIndex == 0)
            ThrowFatal(*log, 12, "no free grid found in memeory (at position ", kGridStoreLimit, ")");
        slope = RegisterNewGrid(slopeIndex, DerivedGridFileName(demFile, ".$sl"), "slope_angle");
    }
    if (computeAspect)
    {
        aspectIndex = FindFreeGridEntry();
        if (aspectIndex == 0) ThrowFatal(*log, 12, "no free grid left (at position ", kGridStoreLimit, ")\n");
        aspect = RegisterNewGrid(aspectIndex, DerivedGridFileName(demFile, ".$ex"), "slope_aspect");
    }
    LogMessage(*log, "calculating the lokal topography (aspect, slope ...).. ");

    // Border cells lack a neighbour on one side: they start as nodata.
    for (double** g : {slope, aspect})
    {
        if (!g) continue;
        for (int r = 1; r <= Setup().nrows; ++r)
        {
            const bool borderRow = r == 1 || r == Setup().nrows;
            for (int c = 1; c <= Setup().ncols; ++c)
                if (borderRow || c == 1 || c == Setup().ncols) g[r][c] = Setup().nodata;
        }
    }

    // Central differences over the four direct neighbours.
    // Every inner cell of the grid (no active-column or zone check).
    CellDomain inner;
    inner.firstRow = 2;
    inner.lastRow = Setup().nrows - 1;
    inner.ncols = Setup().ncols - 1;
    inner.nodata = Setup().nodata;
    CellLoop(inner).ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (int c = std::max(span.first, 2); c <= span.last; ++c)
            {
                const double north = z[r - 1][c], south = z[r + 1][c];
                const double west = z[r][c - 1], east = z[r][c + 1];
                if (IsMissing(north, Setup().nodata) || IsMissing(south, Setup().nodata) ||
                    IsMissing(west, Setup().nodata) || IsMissing(east, Setup().nodata))
                {
                    if (slope) slope[r][c] = Setup().nodata;
                    if (aspect) aspect[r][c] = Setup().nodata;
                    continue;
                }
                const SlopeAspect sa = SlopeAndAspectOf(north, south, west, east, Setup().cellsize);
                if (slope) slope[r][c] = sa.slope;
                if (aspect) aspect[r][c] = sa.aspect;
            }
        });

    // Cells with an elevation but no value (borders, cells next to a gap) take
    // the mean of their neighbours; the second pass reaches cells whose
    // neighbours were all empty in the first.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int r = 1; r <= Setup().nrows; ++r)
        {
            for (int c = 1; c <= Setup().ncols; ++c)
            {
                if (IsMissing(z[r][c], Setup().nodata)) continue;
                if (aspect && IsMissing(aspect[r][c], Setup().nodata)) FillFromNeighbours(r, c, aspect);
                if (slope && IsMissing(slope[r][c], Setup().nodata)) FillFromNeighbours(r, c, slope);
            }
        }
    }

    if (aspect) WriteGridOnce(aspectIndex);
    if (slope) WriteGridOnce(slopeIndex);
}

void defaultini::CheckIceFirnGrid()
{
    int i = 1;
    for (; i < kGridStoreLimit && Setup().gridStore[i].InUse(); ++i)
        if (Setup().gridStore[i].shortName == "ice_firn") return;
    LogMessage(*log, "INFO: ice-grid not found in memory (at position ", i, ")");
}

void defaultini::ReadRadiationCorrectionSwitch()
{
    SeekSection("[radiation_correction]", true);
    // [radiation_correction] 1: switch of the radiation correction (read again by its module); required
    ReadControlValue(controlFile, "%d", &radiationCorrectionSwitch, "radiation correction switch ",
                     restBuffer);
}
