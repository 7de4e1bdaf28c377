// Writing grid and stack files: text grids with values that read back
// exactly, binary grids with the statistics of the written cells in their
// header, and stacks as text or binary. SIGINT is ignored while a file is
// open; afterwards the writer installs the Ctrl-C handler again.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/cellloop.h"
#include "kernel/finitecheck.h"
#include "kernel/gridfileparts.h"
#include "kernel/signals.h"
#include "kernel/stateset.h"
#include "kernel/stringformat.h"

using namespace gridfile;

namespace
{
constexpr std::size_t kOutputChunk = 1 << 20;  // bytes collected before one fwrite
// A batch of rows of a text grid with fewer cells (some 160 KB of text) is
// formatted by the calling thread alone: too little work to wake the others.
constexpr long kMinParallelWriteCells = 20000;

// Longest cell value with its separator ("-1.2345678901234567e-308\t").
constexpr std::size_t kMaxValueChars = 26;

// A cell value as text that reads back as the same double: the "%g" form
// (six significant digits) where that is exact, as for -9999, 0.25 or
// counts, otherwise the shortest form that is. A state written as a text
// grid (soil water, heads, snow, storages) thus restarts a run exactly.
char* FormatValue(char* p, char* end, double v) { return ExactChars(p, end, v); }

// One row of a text grid: the values (FormatValue) separated by tabs, a line
// feed at the end; a missing row is written as the model's nodata value
// `nodata` (the one its header declares) in every column. The buffer holds
// ncols * kMaxValueChars + 1 characters; returns the length.
std::size_t FormatRow(char* out, const double* row, int ncols, double nodata)
{
    char* p = out;
    for (int c = 1; c <= ncols; ++c)
    {
        if (c > 1) *p++ = '\t';
        p = FormatValue(p, p + kMaxValueChars - 1, row ? row[c] : nodata);
    }
    *p++ = '\n';
    return static_cast<std::size_t>(p - out);
}

// Collects formatted text and writes it in large pieces.
class TextOutput
{
public:
    TextOutput(modelobject& obj, std::FILE* f, const std::string& name) : obj_(obj), f_(f), name_(name)
    {
        buf_.reserve(kOutputChunk + 64);
    }
    void Append(const char* s, std::size_t n)
    {
        buf_.append(s, n);
        if (buf_.size() >= kOutputChunk) Flush();
    }
    void Append(const std::string& s) { Append(s.data(), s.size()); }
    void Append(char c)
    {
        buf_.push_back(c);
        if (buf_.size() >= kOutputChunk) Flush();
    }
    // A cell value that reads back exactly (FormatValue).
    void AppendValue(double v)
    {
        char tmp[32];
        char* const end = FormatValue(tmp, tmp + sizeof tmp, v);
        Append(tmp, static_cast<std::size_t>(end - tmp));
    }
    void Flush()
    {
        if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size())
            obj_.WriteError(name_, 2);
        buf_.clear();
    }

private:
    modelobject& obj_;
    std::FILE* f_;
    const std::string& name_;
    std::string buf_;
};

// Closes a file that was written; a failing close ends the run with 27.
void CloseWritten(modelobject& obj, FilePtr& f, const std::string& path)
{
    std::FILE* raw = f.release();
    if (std::fclose(raw) != 0)
    {
        const int reason = errno;
        Fail(obj, 27, "FATAL: error closing ", path, FileAccessReason(path, reason));
    }
}

// A state of the run's end (a member of the run's state set, written to its
// temporary rather than to `path`) must read back as finite numbers:
// one that holds a nan or an infinity -- or, in a file of single precision, a
// value beyond the largest float -- is not written. It stays unfinished in
// the set, which then is not put in place, so that the run ends with the code
// of unsaved states and the folder keeps the states it held. True when the
// file may be written; the message names the member and its first such cell.
bool FiniteState(const modelobject& obj, const std::string& path, const NonFiniteCell& bad)
{
    if (!bad.found) return true;
    const bool stack = bad.level >= 0;
    const bool finite = std::isfinite(bad.value);
    Say(obj, "ERROR: the state ", stack ? "stack " : "grid ", path, " of ", obj.moduleName, " holds ",
        ExactText(bad.value), " in the cell in row ", bad.row, ", column ", bad.col,
        stack ? ", level " + std::to_string(bad.level) : std::string(),
        finite ? ", beyond the largest value of a file of single precision" : ", not a finite number",
        ": it is not saved, and none of the states of the run's end is put in place");
    return false;
}

void WriteBinaryValues(modelobject& obj, std::FILE* f, const double* v, std::size_t n, bool dbl,
                       std::vector<float>& scratch, const std::string& path, int what)
{
    std::size_t written;
    if (dbl)
    {
        written = std::fwrite(v, sizeof(double), n, f);
    }
    else
    {
        scratch.resize(n);
        for (std::size_t i = 0; i < n; ++i) scratch[i] = static_cast<float>(v[i]);
        written = std::fwrite(scratch.data(), sizeof(float), n, f);
    }
    if (written != n) obj.WriteError(path, what);
}

// Columns whose cells the statistics of a binary grid take: the active range
// of the row, or every column when the row has no active cells (or the object
// has no zone tables). The weight of a cell of the active range is its
// relative cell area when the object has one.
void AddRowToStatistics(modelobject& obj, const double* row, int r)
{
    const ColumnSpan span = RowColumns(obj.Setup().activeColumns, r, obj.Setup().ncols);
    if (!obj.Setup().activeColumns || span.Empty())
    {
        for (int c = 1; c <= obj.Setup().ncols; ++c) obj.AddToStatistics(row[c], 1.0);
        return;
    }
    const double* area = obj.relCellArea ? obj.relCellArea[r] : nullptr;
    for (int c = span.first; c <= span.last; ++c) obj.AddToStatistics(row[c], area ? area[c] : 1.0);
}

// Why the file of `path` (or the temporary its state is written under)
// could not be created, from errno.
std::string NotCreatedReason(const modelobject& obj, const std::string& path)
{
    const int error = errno;
    return FileAccessReason(path, error, stateset::WhyNotOpened(obj.Setup().stateSet, path, error));
}

void WriteGridFile(modelobject& obj, const std::string& fileName, double** grid, bool text, bool dbl)
{
    SigintIgnoreGuard sigint(SigintIgnoreGuard::After::InstallHandler);
    const std::string path = WithDirectory(obj.Setup().outputDirectory, fileName);
    const int nc = obj.Setup().ncols;
    const int nr = obj.Setup().nrows;

    // a state for the end of the run goes under a temporary name first
    // (messages name the file by its final name)
    const std::string target = stateset::GridTarget(obj.Setup().stateSet, path);
    const bool asFloat = !text && !dbl;
    if (target != path && !FiniteState(obj, path, FirstNonFiniteCell(grid, nr, nc, asFloat))) return;

    if (text)
    {
        FilePtr f(stateset::OpenTarget(obj.Setup().stateSet, target, "w"));
        if (!f)
            Fail(obj, 26, "FATAL: error creating ", path, " for writing in text mode.",
                 NotCreatedReason(obj, path));
        SetGeometryHeader(obj, 0.0);
        TextOutput out(obj, f.get(), path);
        out.Append("ncols\t" + std::to_string(nc) + "\nnrows\t" + std::to_string(nr) + "\nxllcorner\t" +
                   RoundTripText(obj.Setup().xllcorner) + "\nyllcorner\t" +
                   RoundTripText(obj.Setup().yllcorner) + "\ncellsize\t" +
                   RoundTripText(obj.Setup().cellsize) + "\nnodata_value\t" +
                   RoundTripText(obj.Setup().nodata) + "\n");
        // Rows are formatted in parallel, a batch at a time, and written in order.
        const int batch = 256;
        const std::size_t rowCapacity = static_cast<std::size_t>(nc) * kMaxValueChars + 1;
        std::vector<std::vector<char>> rowText(static_cast<std::size_t>(std::min(batch, std::max(nr, 1))),
                                               std::vector<char>(rowCapacity));
        std::vector<std::size_t> rowLength(rowText.size());
        for (int r0 = 1; r0 <= nr; r0 += batch)
        {
            const int r1 = std::min(nr, r0 + batch - 1);
            const bool shared = static_cast<long>(r1 - r0 + 1) * nc >= kMinParallelWriteCells;
#pragma omp parallel for schedule(dynamic, 4) if (shared)
            for (int r = r0; r <= r1; ++r)
            {
                const std::size_t k = static_cast<std::size_t>(r - r0);
                rowLength[k] = FormatRow(rowText[k].data(), grid ? grid[r] : nullptr, nc, obj.Setup().nodata);
            }
            for (int r = r0; r <= r1; ++r)
            {
                const std::size_t k = static_cast<std::size_t>(r - r0);
                out.Append(rowText[k].data(), rowLength[k]);
            }
        }
        out.Flush();
        CloseWritten(obj, f, path);
        stateset::GridWritten(obj.Setup().stateSet, path);
        return;
    }

    FilePtr f(stateset::OpenTarget(obj.Setup().stateSet, target, "wb"));
    if (!f)
        Fail(obj, 26, "FATAL: error creating ", path, " for writing in binary mode.",
             NotCreatedReason(obj, path));
    std::vector<float> scratch;
    SetGeometryHeader(obj, 0.0);
    WriteBinaryValues(obj, f.get(), obj.fileHeader, 12, dbl, scratch, path, 1);
    obj.ResetStatistics(obj.Setup().nodata);
    std::vector<double> nodataRow(static_cast<std::size_t>(nc) + 1, obj.Setup().nodata);
    for (int r = 1; r <= nr; ++r)
    {
        const double* row = grid ? grid[r] : nullptr;
        if (row)
            AddRowToStatistics(obj, row, r);
        else
            row = nodataRow.data();
        WriteBinaryValues(obj, f.get(), row + 1, static_cast<std::size_t>(nc), dbl, scratch, path, 2);
    }
    double* h = obj.fileHeader;
    obj.GetStatistics(h[6], h[7], h[8], h[9], h[10], h[11]);
    if (std::fseek(f.get(), dbl ? 6 * 8 : 6 * 4, SEEK_SET) != 0) obj.WriteError(path, 3);
    WriteBinaryValues(obj, f.get(), h + 6, 6, dbl, scratch, path, 3);
    CloseWritten(obj, f, path);
    stateset::GridWritten(obj.Setup().stateSet, path);
}

void WriteStackFile(modelobject& obj, const std::string& fileName, double*** stack, long levels, bool text,
                    bool dbl)
{
    SigintIgnoreGuard sigint(SigintIgnoreGuard::After::InstallHandler);
    const std::string path = WithDirectory(obj.Setup().outputDirectory, fileName);
    const int nc = obj.Setup().ncols;
    const int nr = obj.Setup().nrows;
    const std::size_t perCell = static_cast<std::size_t>(levels) + 1;
    SetGeometryHeader(obj, static_cast<double>(levels));
    const double* h = obj.fileHeader;
    if (text && obj.processNumber != 0) return;
    const std::string target = stateset::GridTarget(obj.Setup().stateSet, path);
    const bool asFloat = !text && !dbl;
    if (target != path && !FiniteState(obj, path, FirstNonFiniteLevel(stack, nr, nc, levels, asFloat)))
        return;

    if (text)
    {
        FilePtr f(stateset::OpenTarget(obj.Setup().stateSet, target, "w"));
        if (!f) Fail(obj, 26, "FATAL: error opening ", path, NotCreatedReason(obj, path));
        static const char* const kLabels[12] = {"stack_ncols", "nrows", "xll", "yll", "cs",      "nodata",
                                                "cnt",         "min",   "max", "sum", "average", "numlevels"};
        TextOutput out(obj, f.get(), path);
        for (int i = 0; i < 12; ++i) out.Append(std::string(kLabels[i]) + "\t" + RoundTripText(h[i]) + "\n");
        for (int r = 1; r <= nr; ++r)
        {
            for (int c = 1; c <= nc; ++c)
            {
                const double* cell = stack && stack[r] ? stack[r][c] : nullptr;
                for (std::size_t k = 0; k < perCell; ++k)
                {
                    out.AppendValue(cell ? cell[k] : obj.Setup().nodata);
                    out.Append('\n');
                }
            }
        }
        out.Flush();
        CloseWritten(obj, f, path);
        stateset::GridWritten(obj.Setup().stateSet, path);
        return;
    }

    FilePtr f(stateset::OpenTarget(obj.Setup().stateSet, target, "wb"));
    if (!f) Fail(obj, 26, "FATAL: error opening ", path, NotCreatedReason(obj, path));
    std::vector<float> scratch;
    WriteBinaryValues(obj, f.get(), h, 12, dbl, scratch, path, 1);
    // One row of cells at a time; a missing row is written as nodata.
    std::vector<double> row(static_cast<std::size_t>(nc) * perCell);
    for (int r = 1; r <= nr; ++r)
    {
        for (int c = 1; c <= nc; ++c)
        {
            double* dst = row.data() + static_cast<std::size_t>(c - 1) * perCell;
            if (stack && stack[r])
                std::copy(stack[r][c], stack[r][c] + perCell, dst);
            else
                std::fill(dst, dst + perCell, obj.Setup().nodata);
        }
        WriteBinaryValues(obj, f.get(), row.data(), row.size(), dbl, scratch, path, 2);
    }
    CloseWritten(obj, f, path);
    stateset::GridWritten(obj.Setup().stateSet, path);
}
}  // namespace

namespace gridfile
{
// A header value with as few digits as give back exactly the same double, so
// that projected coordinates such as 5312525 or cell sizes such as 0.1 survive
// a write and a read unchanged. Whole numbers and short decimals keep the look
// of "%g".
std::string RoundTripText(double v)
{
    char buf[40];
    for (int digits = 6; digits <= 17; ++digits)
    {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v || std::isnan(v)) break;
    }
    return buf;
}

void SetGeometryHeader(modelobject& obj, double levelsOrZero)
{
    double* h = obj.fileHeader;
    h[0] = obj.Setup().ncols;
    h[1] = obj.Setup().nrows;
    h[2] = obj.Setup().xllcorner;
    h[3] = obj.Setup().yllcorner;
    h[4] = obj.Setup().cellsize;
    h[5] = obj.Setup().nodata;
    for (int i = 6; i < 11; ++i) h[i] = 0.0;
    h[11] = levelsOrZero;
}
}  // namespace gridfile

void modelobject::WriteGrid(const std::string& fileName, double** grid, bool text, bool dbl)
{
    WriteGridFile(*this, fileName, grid, text, dbl);
}

void modelobject::WriteMaskedGrid(const std::string& fileName, double** grid, bool text, bool dbl)
{
    // Cells outside the catchment become nodata in the grid itself.
    if (grid && Setup().activeColumns)
    {
        for (int r = 1; r <= Setup().nrows; ++r)
        {
            double* row = grid[r];
            if (!row) continue;
            const ColumnSpan span = RowColumns(Setup().activeColumns, r, Setup().ncols);
            if (span.Empty())
            {
                std::fill(row + 1, row + Setup().ncols + 1, Setup().nodata);
                continue;
            }
            for (int c = 1; c < span.first; ++c) row[c] = Setup().nodata;
            for (int c = span.last + 1; c <= Setup().ncols; ++c) row[c] = Setup().nodata;
        }
    }
    WriteGridFile(*this, fileName, grid, text, dbl);
}

void modelobject::WriteStack(const std::string& fileName, double*** stack, long levels, bool text, bool dbl)
{
    WriteStackFile(*this, fileName, stack, levels, text, dbl);
}
