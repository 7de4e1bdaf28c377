// Grid and stack files: the raster input and output of every model object.
//
// Formats (all describe the object's grid geometry; rows run from the
// northernmost row 1 to the last, columns from 1 to the last):
// - text grid: six "word value" header lines, then one line of tab-separated
//   values per row;
// - binary grid: twelve header values (geometry and the statistics of the
//   written cells) and the rows, all as little-endian doubles or floats;
// - stacks (several levels per cell): a twelve-value header whose last value is
//   the number of levels, then levels 0 .. n of every cell, as text lines or
//   binary doubles or floats;
// - GIF images (input only).
// Readers recognise the format by the first bytes of the file. SIGINT is
// ignored while a file is open; afterwards a writer installs the Ctrl-C handler
// again and a reader restores the default action.
//
// This file reads them; gridwrite.cpp writes them, gridtextcells.cpp reads the
// cell values of a plain text grid in parallel.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/gifread.h"
#include "kernel/gridfileparts.h"
#include "kernel/gridheader.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/nodata.h"
#include "kernel/signals.h"
#include "kernel/stringformat.h"
#include "kernel/textreaders.h"

using namespace gridfile;

namespace
{
constexpr int kOpenRetries = 5;
constexpr int kRetryWaitMs = 200;
constexpr std::size_t kInputChunk = 1 << 20;  // bytes read at once by the text scanner

// The last 35 characters of a file name, as the geometry report shows them.
std::string Last35(const std::string& s) { return s.size() > 35 ? s.substr(s.size() - 35) : s; }

std::string ZoneGridFileName(const modelobject& obj)
{
    return obj.Setup().gridStore ? obj.Setup().gridStore[1].fileName : std::string();
}

// Reads white-space separated words and numbers from a file in large chunks
// (the numbers as scanf's "%lf" takes them), so that grids of millions of
// cells read at disk speed.
class TextScanner
{
public:
    explicit TextScanner(std::FILE* f) : f_(f), buf_(kInputChunk) {}

    bool ReadWord(std::string& word)
    {
        if (!SkipSpace()) return false;
        std::size_t end = TokenEnd();
        word.assign(buf_.data() + pos_, end - pos_);
        pos_ = end;
        return true;
    }

    bool ReadNumber(double& v)
    {
        if (!SkipSpace()) return false;
        std::size_t end = TokenEnd();
        const char* first = buf_.data() + pos_;
        const char* last = buf_.data() + end;
        auto res = std::from_chars(first, last, v);
        if (res.ec == std::errc() && res.ptr == last)
        {
            pos_ = end;
            return true;
        }
        // Forms from_chars leaves to strtod: a leading '+', hexadecimal
        // numbers, values beyond the range of a double; and a number directly
        // followed by other characters, of which only the number is taken.
        std::string token(first, last);
        char* stop = nullptr;
        errno = 0;
        double w = std::strtod(token.c_str(), &stop);
        std::size_t used = static_cast<std::size_t>(stop - token.c_str());
        if (used == 0) return false;
        v = w;
        pos_ += used;
        return true;
    }

    // Number of the white-space separated words left in the file.
    std::int64_t CountWords()
    {
        std::int64_t n = 0;
        while (SkipSpace())
        {
            pos_ = TokenEnd();
            ++n;
        }
        return n;
    }

    // Offset in the file of the next character the scanner has not consumed.
    long Tell() const { return std::ftell(f_) - static_cast<long>(end_ - pos_); }

    void Seek(long offset)
    {
        if (offset == Tell()) return;  // nothing consumed (and a pipe cannot seek)
        std::fseek(f_, offset, SEEK_SET);
        pos_ = end_ = 0;
        eof_ = false;
    }

private:
    // Moves the unread text to the front and reads more behind it.
    bool Refill()
    {
        if (eof_) return false;
        if (pos_ > 0)
        {
            std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
        std::size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - end_, f_);
        end_ += got;
        if (got == 0) eof_ = true;
        return got > 0;
    }

    bool SkipSpace()
    {
        while (true)
        {
            while (pos_ < end_ && IsBlank(buf_[pos_])) ++pos_;
            if (pos_ < end_) return true;
            if (!Refill()) return false;
        }
    }

    // End of the token that starts at pos_; reads on until the token is whole.
    std::size_t TokenEnd()
    {
        std::size_t e = pos_;
        while (true)
        {
            while (e < end_ && !IsBlank(buf_[e])) ++e;
            if (e < end_ || eof_) return e;
            std::size_t offset = e - pos_;
            if (!Refill()) return end_;
            e = pos_ + offset;
        }
    }

    std::FILE* f_;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

// Closes a file that was read; a failing close ends the run with 23.
void CloseRead(modelobject& obj, FilePtr& f, const char* what, const std::string& path)
{
    std::FILE* raw = f.release();
    if (std::fclose(raw) != 0) Fail(obj, 23, what, path);
}

// ---- reading ------------------------------------------------------------------

enum class GridFormat
{
    Text,
    Double,
    Float,
    Gif
};

// Opens a grid for reading; a file that is not there (yet) is tried again
// every 200 ms, six tries in all, before the run ends with 21.
FilePtr OpenWithRetries(modelobject& obj, const std::string& path)
{
    FilePtr f(std::fopen(path.c_str(), "rb"));
    int openError = f ? 0 : errno;
    int retries = kOpenRetries;
    while (!f && retries > 0)
    {
        Say(obj, "FATAL: error opening ", path, ". Will try again in ", kRetryWaitMs,
            " ms... (retriesleft = ", retries, ")");
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryWaitMs));
        --retries;
        f.reset(std::fopen(path.c_str(), "rb"));
        openError = f ? 0 : errno;
    }
    if (!f)
        Fail(obj, 21, "FATAL: still error opening ", path, " - no retry.", FileAccessReason(path, openError));
    return f;
}

// The first bytes of a binary file, enough for a double header.
struct FileStart
{
    unsigned char bytes[96];
    std::size_t size = 0;

    double DoubleAt(int i) const
    {
        double v;
        std::memcpy(&v, bytes + 8 * i, 8);
        return v;
    }
    float FloatAt(int i) const
    {
        float v;
        std::memcpy(&v, bytes + 4 * i, 4);
        return v;
    }
    bool StartsWith(const char* text) const
    {
        std::size_t n = std::strlen(text);
        return size >= n && std::memcmp(bytes, text, n) == 0;
    }
    // The first six values are a binary grid's or stack's header (its nodata
    // value -9999, or a lower one the model accepts as the zone grid's and
    // writes into every grid under it).
    bool HasDoubleHeader() const
    {
        if (size < 48) return false;
        double h[6];
        for (int i = 0; i < 6; ++i) h[i] = DoubleAt(i);
        return IsBinaryGridHeader(h);
    }
    bool HasFloatHeader() const
    {
        if (size < 24) return false;
        double h[6];
        for (int i = 0; i < 6; ++i) h[i] = FloatAt(i);
        return IsBinaryGridHeader(h);
    }
};

FileStart ReadFileStart(std::FILE* f)
{
    FileStart s;
    s.size = std::fread(s.bytes, 1, sizeof s.bytes, f);
    return s;
}

std::int64_t FileSize(std::FILE* f)
{
    long here = std::ftell(f);
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    long size = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return size;
}

// A header value of the file equals the model's value; a float file holds the
// model's value rounded to float.
bool SameValue(double fileValue, double modelValue, bool inFloat)
{
    return inFloat ? fileValue == static_cast<double>(static_cast<float>(modelValue))
                   : fileValue == modelValue;
}

// Every cell that is missing by the model's one rule (at or below the
// model's nodata value, or that value in float precision: IsMissing) becomes
// exactly the model's nodata value, in text and binary files alike; a
// declared nan (float rasters of Python programs) makes every nan cell
// nodata. So a nodata cell of a file never enters the model as data (a fixed
// head of -10000 m written where the file means "no value", a conductivity
// of -3.4e38 m/s), and every module finds a missing cell by one test.
// A GIF image's cells are missing at or below -9999, the GIF reader's own
// nodata value (`missingAt`, the model's nodata value for every other file).
void MapMissingCells(double* values, std::size_t n, double declared, double missingAt, double modelNodata)
{
    const bool nanDeclared = std::isnan(declared);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double v = values[i];
        if (IsMissing(v, missingAt) || (nanDeclared && std::isnan(v))) values[i] = modelNodata;
    }
}

// A grid file's nodata value fits the model when it is not above the
// model's (the same value printed with other digits of one float included):
// its nodata cells become the model's, and no cell of the file that the
// model reads as data can be one it means as nodata. A declared nan lies
// neither above nor below: like a declared -inf, it fits, and only the
// file's nan cells are nodata. A stack carries the model's own value.
bool NodataFits(double fileNodata, double modelNodata, bool exact)
{
    if (exact) return fileNodata == modelNodata;
    return std::isnan(fileNodata) || IsMissing(fileNodata, modelNodata);
}

// The line of a geometry refusal that names the file's nodata value when it
// is what does not fit (empty when it fits).
std::string NodataNote(const double* h, double modelNodata, bool exact)
{
    if (NodataFits(h[5], modelNodata, exact)) return std::string();
    return "\nnodata value: the file declares " + RoundTripText(h[5]) + ", the model " +
           RoundTripText(modelNodata) +
           (exact ? "; a stack carries the model's own nodata value"
                  : "; a file's nodata value must not lie above the model's, or its nodata cells would be "
                    "read as data");
}

[[noreturn]] void GeometryMismatch(modelobject& obj, FilePtr& f, const std::string& path, const double* h,
                                   const char* afterModule, const char* closeMessage, bool exactNodata)
{
    if (closeMessage)
        CloseRead(obj, f, closeMessage, path);
    else
        f.reset();
    Fail(obj, 24, "FATAL: ", path, " has not the specified grid measures (in ", obj.moduleName, afterModule,
         Last35(ZoneGridFileName(obj)), " ", Last35(path), "\n", obj.Setup().ncols, " ", RoundTripText(h[0]),
         "\n", obj.Setup().nrows, " ", RoundTripText(h[1]), "\n", RoundTripText(obj.Setup().xllcorner), " ",
         RoundTripText(h[2]), "\n", RoundTripText(obj.Setup().yllcorner), " ", RoundTripText(h[3]), "\n",
         RoundTripText(obj.Setup().cellsize), " ", RoundTripText(h[4]), "\n",
         RoundTripText(obj.Setup().nodata), " ", RoundTripText(h[5]),
         NodataNote(h, obj.Setup().nodata, exactNodata), TextGridHeaderLines(path));
}

// Fills holes (object nodata inside the catchment) of a grid just read.
void FillHoles(modelobject& obj, double** grid, const std::string& path, int holeMode, bool verbose,
               double fillValue, bool strict)
{
    if (verbose) Say(obj, "... ", path, " checking nodata values and replace");
    char logName[32];
    std::snprintf(logName, sizeof logName, "modell_%d.log", obj.processNumber);
    FilePtr logFile(std::fopen(logName, "a"));
    if (!logFile) Fail(obj, 5, "FATAL: error opening log file ", std::string(logName));

    const int nr = obj.Setup().nrows;
    const int nc = obj.Setup().ncols;
    const double nd = obj.Setup().nodata;
    // Without a zone grid every cell counts as part of the catchment.
    double** zone = obj.Setup().gridStore ? obj.Setup().gridStore[1].data : nullptr;

    // (the file's own nodata cells hold the object's nodata value already)
    OwnedMatrix copy(obj, nr, nc);
    for (int r = 1; r <= nr; ++r) std::copy(grid[r] + 1, grid[r] + nc + 1, copy[r] + 1);

    long count = 0;
    for (int r = 1; r <= nr; ++r)
    {
        for (int c = 1; c <= nc; ++c)
        {
            const bool inside = !zone || !IsMissing(zone[r][c], nd);
            if (!IsMissing(grid[r][c], nd) || !inside)
            {
                if (!inside) copy[r][c] = nd;
                continue;
            }
            ++count;
            if (holeMode == 2 || !strict)
            {
                copy[r][c] = fillValue;
                continue;
            }
            // Nearest valid cell: above the hole at distance d, widening by one
            // column per row on each side down to the row d below.
            bool found = false;
            double value = nd;
            for (int d = 1; d <= 10 && !found; ++d)
            {
                for (int rr = std::max(1, r - d); rr <= std::min(nr, r + d) && !found; ++rr)
                {
                    const int c0 = std::max(1, c + r - d - rr);
                    const int c1 = std::min(nc, c - r + d + rr);
                    for (int cc = c0; cc <= c1; ++cc)
                    {
                        if (!IsMissing(grid[rr][cc], nd))
                        {
                            value = grid[rr][cc];
                            found = true;
                            break;
                        }
                    }
                }
            }
            if (!found)
            {
                std::fprintf(logFile.get(), "In %s is a too big hole at x/y = %d/%d\n!\n", path.c_str(), c,
                             r);
                logFile.reset();
                Fail(obj, 25, "FATAL: In ", path, " is a too big hole at x/y = ", r, "/", c, "!");
            }
            copy[r][c] = value;
            Say(obj, "DEBUG: ", "y: ", r, " x: ", c, "in ", path, ": ", grid[r][c], " replaced by ", value);
            std::fprintf(logFile.get(), "y: %d x: %d  in %s %lf replaced by %lf!\n", r, c, path.c_str(),
                         grid[r][c], value);
        }
    }
    if (count > 0)
    {
        Say(obj, "DEBUG: In ", path, ": ", count, " nodata values replaced!");
        std::fprintf(logFile.get(), "in %s: %ld nodata values replaced!\n\n", path.c_str(), count);
        for (int r = 1; r <= nr; ++r) std::copy(copy[r] + 1, copy[r] + nc + 1, grid[r] + 1);
    }
}

// The format of a grid file, recognised by its first bytes, and its header
// values in the object's file header (the geometry of the object for a GIF
// image). A text grid is read on by `scanner`, which stands behind the
// header.
GridFormat ReadFormatAndHeader(modelobject& obj, FilePtr& f, const std::string& path, bool verbose,
                               std::optional<TextScanner>& scanner)
{
    const FileStart start = ReadFileStart(f.get());
    GridFormat format;
    if (start.StartsWith("ncol") || start.StartsWith("NCOL"))
        format = GridFormat::Text;
    else if (start.HasDoubleHeader())
        format = GridFormat::Double;
    else if (start.HasFloatHeader())
        format = GridFormat::Float;
    else if (start.StartsWith("GIF8"))
        format = GridFormat::Gif;
    else
        Fail(obj, 22,
             "FATAL: could not recognise file format (neither ascii, nor single, double, or GIF) for ", path,
             FirstLineOfUnknownFormat(path));

    if (verbose) Say(obj, "reading ", path, " for ", obj.moduleName, "...");

    double* h = obj.fileHeader;
    std::fill(h, h + 12, 0.0);
    switch (format)
    {
        case GridFormat::Text:
        {
            std::rewind(f.get());
            scanner.emplace(f.get());
            std::string word;
            for (int i = 0; i < 6; ++i)
                if (!scanner->ReadWord(word) || !scanner->ReadNumber(h[i]))
                    Fail(obj, 22, "FATAL: error reading ascii value #", i + 1, " from ", path,
                         TextGridHeaderLines(path));
            // (`word` is the sixth header word, where "nodata_value" stands)
            if (const std::string reason = MissingNodataLineReason(word); !reason.empty())
                Fail(obj, 22, "FATAL: error reading ascii grid ", path, ": ", reason,
                     TextGridHeaderLines(path));
            break;
        }
        case GridFormat::Float:
            for (int i = 0; i < 12; ++i)
            {
                if (start.size < static_cast<std::size_t>(4 * (i + 1)))
                    Fail(obj, 22, "FATAL: error reading double value #", i + 1, " from the header of ", path);
                h[i] = start.FloatAt(i);
            }
            break;
        case GridFormat::Double:
            if (start.size < 96) Fail(obj, 22, "FATAL: error reading double value from the header of ", path);
            for (int i = 0; i < 12; ++i) h[i] = start.DoubleAt(i);
            break;
        case GridFormat::Gif:
            SetGeometryHeader(obj, 0.0);
            break;
    }
    return format;
}

// The cell values of a grid whose header was read, into rows 1 .. nrows of
// `grid`; a GIF image closes `f` and is read by the GIF reader.
void ReadGridCells(modelobject& obj, FilePtr& f, GridFormat format, std::optional<TextScanner>& scanner,
                   double** grid, const std::string& path)
{
    const int nr = obj.Setup().nrows;
    const int nc = obj.Setup().ncols;
    switch (format)
    {
        case GridFormat::Text:
        {
            const long dataStart = scanner->Tell();
            const std::int64_t total = static_cast<std::int64_t>(nr) * nc;
            std::int64_t found = ReadPlainTextCells(f.get(), dataStart, grid, nc, total);
            if (found < 0)
            {
                scanner->Seek(dataStart);
                for (int r = 1; r <= nr; ++r)
                {
                    double* row = grid[r];
                    for (int c = 1; c <= nc; ++c)
                        if (!scanner->ReadNumber(row[c]))
                            Fail(obj, 22, "FATAL: error reading ascii grid ", path,
                                 " in ASCII-Format in row ", r, ", col ", c,
                                 r == 1 && c == 1 ? TextGridHeaderLines(path) : std::string());
                }
                found = total + scanner->CountWords();
            }
            // values beyond the header's rows shift every row of a damaged
            // file (a row written twice): the file is refused
            if (found != total)
                Fail(obj, 22, "FATAL: error reading ascii grid ", path, ": it holds ", found,
                     " values, but its header declares ", nc, " columns and ", nr, " rows (", total,
                     " values)");
            break;
        }
        case GridFormat::Double:
        case GridFormat::Float:
        {
            const bool dbl = format == GridFormat::Double;
            if (std::fseek(f.get(), dbl ? 96 : 48, SEEK_SET) != 0)
                Fail(obj, 22, "FATAL: error reading double grid ", path);
            std::vector<float> floats(dbl ? 0 : static_cast<std::size_t>(nc));
            for (int r = 1; r <= nr; ++r)
            {
                std::size_t got;
                if (dbl)
                {
                    got = std::fread(grid[r] + 1, sizeof(double), static_cast<std::size_t>(nc), f.get());
                }
                else
                {
                    got = std::fread(floats.data(), sizeof(float), floats.size(), f.get());
                    for (std::size_t c = 0; c < got; ++c) grid[r][c + 1] = floats[c];
                }
                if (got != static_cast<std::size_t>(nc))
                    Fail(obj, 22, "FATAL: error reading double grid ", path);
            }
            break;
        }
        case GridFormat::Gif:
            f.reset();
            ReadGifIntoGrid(obj, path, grid);
            break;
    }
}

// Every value a grid or stack file gives is a finite number (the nodata
// value is one): a nan or an infinity, inside the catchment or outside it,
// would travel into the grids derived from it and into the written outputs.
void RequireFiniteCells(modelobject& obj, double** grid, const std::string& path)
{
    const int nr = obj.Setup().nrows;
    const int nc = obj.Setup().ncols;
    for (int r = 1; r <= nr; ++r)
        for (int c = 1; c <= nc; ++c)
            if (!std::isfinite(grid[r][c]))
                Fail(obj, 22, "FATAL: error reading grid ", path, ": the cell in row ", r, ", column ", c,
                     " holds ", grid[r][c], ", not a finite number");
}

void RequireFiniteLevels(modelobject& obj, double*** stack, std::size_t perCell, const std::string& path)
{
    const int nr = obj.Setup().nrows;
    const int nc = obj.Setup().ncols;
    for (int r = 1; r <= nr; ++r)
        for (int c = 1; c <= nc; ++c)
            for (std::size_t k = 0; k < perCell; ++k)
                if (!std::isfinite(stack[r][c][k]))
                    Fail(obj, 22, "FATAL: error reading stack ", path, ": the cell in row ", r, ", column ",
                         c, ", level ", static_cast<long>(k), " holds ", stack[r][c][k],
                         ", not a finite number");
}

void ReadGridFile(modelobject& obj, const std::string& fileName, double*** gridOut, int holeMode,
                  bool allocate, bool verbose, double fillValue, bool strict)
{
    SigintIgnoreGuard sigint(SigintIgnoreGuard::After::RestoreDefault);
    const std::string path = WithDirectory(obj.Setup().inputDirectory, fileName);
    FilePtr f = OpenWithRetries(obj, path);

    std::optional<TextScanner> scanner;
    const GridFormat format = ReadFormatAndHeader(obj, f, path, verbose, scanner);
    double* h = obj.fileHeader;

    // Geometry: corners compared by their whole part (both rounded down, so
    // that negative coordinates compare alike), the cell size exactly (in float
    // precision for a float grid, which cannot carry more), and the file may
    // use a lower nodata value than the model (its nodata cells are mapped to
    // the model's below).
    h[2] = std::floor(h[2]);
    h[3] = std::floor(h[3]);
    const bool matches = std::trunc(h[0]) == obj.Setup().ncols && std::trunc(h[1]) == obj.Setup().nrows &&
                         std::floor(obj.Setup().xllcorner) == h[2] &&
                         std::floor(obj.Setup().yllcorner) == h[3] &&
                         SameValue(h[4], obj.Setup().cellsize, format == GridFormat::Float) &&
                         NodataFits(h[5], obj.Setup().nodata, false);
    if (!matches) GeometryMismatch(obj, f, path, h, ")!\n", nullptr, false);

    const int nr = obj.Setup().nrows;
    const int nc = obj.Setup().ncols;
    // The body must fit the file before anything is allocated: a text grid
    // needs at least one character per value, a binary grid is its header
    // followed by exactly one value per cell.
    if (format != GridFormat::Gif)
    {
        const double cells = static_cast<double>(nr) * nc;
        const std::int64_t size = FileSize(f.get());
        const bool fits = format == GridFormat::Text ? cells <= static_cast<double>(size - scanner->Tell())
                          : format == GridFormat::Double ? 96.0 + 8.0 * cells == static_cast<double>(size)
                                                         : 48.0 + 4.0 * cells == static_cast<double>(size);
        if (size < 0 || !fits)
            Fail(obj, 22, "FATAL: error reading ", path, ": its header declares ", nc, " columns and ", nr,
                 " rows, which do not fit the file of ", size, " bytes");
    }
    std::unique_ptr<OwnedMatrix> fresh;
    double** grid = nullptr;
    if (allocate)
    {
        fresh = std::make_unique<OwnedMatrix>(obj, nr, nc);
        grid = fresh->get();
        for (int r = 1; r <= nr; ++r) std::fill(grid[r], grid[r] + nc + 1, obj.Setup().nodata);
    }
    else
    {
        grid = gridOut ? *gridOut : nullptr;
        bool rowsPresent = grid != nullptr;
        for (int r = 1; rowsPresent && r <= nr; ++r) rowsPresent = grid[r] != nullptr;
        if (!rowsPresent)
            Fail(obj, 22, "FATAL: error reading grid ", path,
                 " no memory allocated (pointer given to function is NULL)");
    }

    ReadGridCells(obj, f, format, scanner, grid, path);
    if (f) CloseRead(obj, f, "FATAL: error closing grid ", path);
    // the missing cells are nodata in every hole mode (an infinite value at
    // or below the nodata value included, before the cells are checked for
    // finite values)
    const double missingAt =
        format == GridFormat::Gif ? std::max(kNodata, obj.Setup().nodata) : obj.Setup().nodata;
    for (int r = 1; r <= nr; ++r)
        MapMissingCells(grid[r] + 1, static_cast<std::size_t>(nc), h[5], missingAt, obj.Setup().nodata);
    RequireFiniteCells(obj, grid, path);

    if (holeMode == 1 || holeMode == 2) FillHoles(obj, grid, path, holeMode, verbose, fillValue, strict);

    if (fresh) *gridOut = fresh->release();
}

long ReadStackFile(modelobject& obj, const std::string& fileName, double**** stackOut)
{
    SigintIgnoreGuard sigint(SigintIgnoreGuard::After::RestoreDefault);
    const std::string path = WithDirectory(obj.Setup().inputDirectory, fileName);
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) Fail(obj, 21, "FATAL: error opening ", path, FileAccessReason(path, errno));
    Say(obj, "reading ", path, " for ", obj.moduleName, "...");

    const FileStart start = ReadFileStart(f.get());
    double* h = obj.fileHeader;
    std::fill(h, h + 12, 0.0);
    GridFormat format;
    std::optional<TextScanner> scanner;
    if (start.StartsWith("stack"))
    {
        format = GridFormat::Text;
        std::rewind(f.get());
        scanner.emplace(f.get());
        std::string word;
        for (int i = 0; i < 12; ++i)
            if (!scanner->ReadWord(word) || !scanner->ReadNumber(h[i]))
                Fail(obj, 22, "FATAL: error reading from ", path);
    }
    else if (start.HasDoubleHeader())
    {
        format = GridFormat::Double;
        if (start.size < 96) Fail(obj, 22, "FATAL: error reading from ", path);
        for (int i = 0; i < 12; ++i) h[i] = start.DoubleAt(i);
    }
    else if (start.HasFloatHeader())
    {
        format = GridFormat::Float;
        if (start.size < 48) Fail(obj, 22, "FATAL: error reading from ", path);
        for (int i = 0; i < 12; ++i) h[i] = start.FloatAt(i);
    }
    else
    {
        Fail(obj, 22,
             "FATAL: could not recognise file format (neither ascii, nor single or double) for stack ", path);
    }

    // Stacks must match exactly (a float stack in float precision).
    const bool inFloat = format == GridFormat::Float;
    const bool matches =
        std::trunc(h[0]) == obj.Setup().ncols && std::trunc(h[1]) == obj.Setup().nrows &&
        SameValue(h[2], obj.Setup().xllcorner, inFloat) && SameValue(h[3], obj.Setup().yllcorner, inFloat) &&
        SameValue(h[4], obj.Setup().cellsize, inFloat) && SameValue(h[5], obj.Setup().nodata, inFloat);
    if (!matches) GeometryMismatch(obj, f, path, h, ")\n", "FATAL: error closing stack (1) ", true);

    // The number of levels must fit the file: every value takes at least two
    // bytes as text ("0\n"); a binary stack is its header followed by exactly
    // four (float) or eight (double) bytes per value.
    const int nr = obj.Setup().nrows;
    const int nc = obj.Setup().ncols;
    const double cells = static_cast<double>(nr) * nc;
    const double valueBytes = format == GridFormat::Text ? 2.0 : format == GridFormat::Float ? 4.0 : 8.0;
    const std::int64_t size = FileSize(f.get());
    const double levelValue = std::trunc(h[11]);
    const double bodyBytes = (levelValue + 1) * cells * valueBytes;
    const double headerBytes = format == GridFormat::Double ? 96.0 : 48.0;
    const bool fits = format == GridFormat::Text ? bodyBytes <= static_cast<double>(size)
                                                 : headerBytes + bodyBytes == static_cast<double>(size);
    if (!(levelValue >= 0) || (size >= 0 && cells > 0 && !fits))
        Fail(obj, 22, "FATAL: error reading from ", path, ": the header declares ", h[11],
             " levels, which do not fit the file of ", size, " bytes");
    const long levels = static_cast<long>(levelValue);
    const std::size_t perCell = static_cast<std::size_t>(levels) + 1;

    OwnedStack stack(obj, nr, nc, levels);
    double*** s = stack.get();
    if (format == GridFormat::Text)
    {
        for (int r = 1; r <= nr; ++r)
            for (int c = 1; c <= nc; ++c)
                for (std::size_t k = 0; k < perCell; ++k)
                    if (!scanner->ReadNumber(s[r][c][k]))
                        Fail(obj, 22, "FATAL: error reading ascii stack ", path, "at row ", r, ", column ", c,
                             ", level ", static_cast<long>(k));
        const std::int64_t total = static_cast<std::int64_t>(nr) * nc * static_cast<std::int64_t>(perCell);
        if (const std::int64_t extra = scanner->CountWords(); extra > 0)
            Fail(obj, 22, "FATAL: error reading ascii stack ", path, ": it holds ", total + extra,
                 " values, but its header declares ", nc, " columns, ", nr, " rows and ", levels, " levels (",
                 total, " values)");
    }
    else
    {
        const bool dbl = format == GridFormat::Double;
        if (std::fseek(f.get(), dbl ? 96 : 48, SEEK_SET) != 0)
            Fail(obj, 22, "FATAL: error reading from ", path);
        const std::size_t n = static_cast<std::size_t>(nc) * perCell;
        std::vector<double> doubles(dbl ? n : 0);
        std::vector<float> floats(dbl ? 0 : n);
        for (int r = 1; r <= nr; ++r)
        {
            std::size_t got = dbl ? std::fread(doubles.data(), sizeof(double), n, f.get())
                                  : std::fread(floats.data(), sizeof(float), n, f.get());
            if (got != n)
                Fail(obj, 22,
                     dbl ? "FATAL: error reading double stack " : "FATAL: error reading float stack ", path,
                     "at row ", r, ", column ", static_cast<int>(got / perCell) + 1);
            for (int c = 1; c <= nc; ++c)
            {
                const std::size_t base = static_cast<std::size_t>(c - 1) * perCell;
                double* cell = s[r][c];
                if (dbl)
                    std::copy(doubles.begin() + base, doubles.begin() + base + perCell, cell);
                else
                    for (std::size_t k = 0; k < perCell; ++k) cell[k] = floats[base + k];
            }
        }
    }
    CloseRead(obj, f, "FATAL: error closing stack (3) ", path);
    // A stack carries the model's own nodata value; its levels are states
    // (the matric heads of a dry soil lie far below -9999 m), so only the
    // nodata value printed with the digits of a float is taken as it.
    if (format == GridFormat::Text)
        for (int r = 1; r <= nr; ++r)
            for (int c = 1; c <= nc; ++c)
                for (std::size_t k = 0; k < perCell; ++k)
                    if (nodata::SameInFloat(s[r][c][k], obj.Setup().nodata)) s[r][c][k] = obj.Setup().nodata;
    RequireFiniteLevels(obj, s, perCell, path);
    *stackOut = stack.release();
    return levels;
}
}  // namespace

std::string MissingNodataLineReason(const std::string& sixthWord)
{
    double v = 0.0;
    if (textscan::FiniteWordValue(sixthWord, v) == textscan::NumberWord::NotANumber) return std::string();
    return "its header has no nodata line: its sixth line must give \"nodata_value\" and the grid's nodata "
           "value, but the file has the number " +
           sixthWord +
           " there, so the header ends after the cell size and its first cells would be read as the "
           "nodata value; write the line \"nodata_value -9999\" after the cell size (and -9999 in any "
           "cell without a value)";
}

std::string ModelNodataNote(double value, double modelNodata, const std::string& zoneGridName)
{
    // (a value missing under -9999 that the zone grid's lower nodata leaves data)
    if (!IsMissing(value, kNodata) || IsMissing(value, modelNodata)) return std::string();
    return "; " + RoundTripText(value) + " is data here: the model's nodata value is the zone grid's " +
           RoundTripText(modelNodata) + " (" + zoneGridName +
           "), so a cell without a value (a grid's nodata cells, a \"defaultValue\" meant "
           "as nodata) is written " +
           RoundTripText(modelNodata);
}

void modelobject::ReadGrid(const std::string& fileName, double*** grid, int holeMode, bool allocate,
                           bool verbose, double fillValue, bool strict, bool /*wholeGrid*/, int /*ignored*/,
                           bool /*borderRows*/)
{
    // Every row is read whatever the whole-grid and border-rows flags say, so a
    // grid never keeps cells that the file did not fill.
    ReadGridFile(*this, fileName, grid, holeMode, allocate, verbose, fillValue, strict);
}

long modelobject::ReadStack(const std::string& fileName, double**** stack, bool /*wholeGrid*/)
{
    return ReadStackFile(*this, fileName, stack);
}
