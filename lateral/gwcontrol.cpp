// The groundwater control point (heads of a cell and its four neighbours in
// every layer, with the cell's baseflow, every sub-step), its buffer and file,
// flush and release of the module.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/signals.h"
#include "kernel/stringformat.h"
#include "lateral/gwflow.h"

namespace gw
{
// Integer division drops the partial record: two layers take 2 * 48 + 40 = 136 bytes, so 2097152 /
// 136 gives 15420 records. A quotient of 0, for a record larger than the buffer, becomes 1, since
// RecordControlPoint stores a record before it tests for a full buffer.
std::uint64_t ControlPointCapacity(int layers)
{
    const std::uint64_t capacity = kControlBufferBytes / ControlRecordBytes(layers);
    return capacity < 1 ? 1 : capacity;
}

std::string ControlPointHeader(int row, int col, int layers)
{
    // No tab follows the cell's brackets, so the first layer title shares their field: for cell
    // 12, 7 the fifth field reads control_point_fluxes[12][7][lr: 1, 1]. This keeps the titles in
    // step with ControlPointLine, which writes four date fields and then six values per layer.
    std::string text =
        "YY\tMM\tDD\tHH\tcontrol_point_fluxes[" + std::to_string(row) + "][" + std::to_string(col) + "]";
    for (int k = 1; k <= layers; ++k)
    {
        const std::string lr = "[lr: " + std::to_string(k) + ", ";
        text += lr + "1]\t" + lr + "2]\t" + lr + "3]\t" + lr + "4]\t" + lr + "up]\t" + lr + "down]\t";
    }
    return text + "\n";
}

std::string ControlPointLine(const ControlRecord& record, int layers)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64, record.year,
                  record.month, record.day, record.hour);
    std::string line = buffer;
    // Each value brings its own leading tab, and %g keeps six significant digits: a head of
    // 1234.5678 is written as 1234.57.
    for (int i = 1; i <= 6 * layers; ++i)
    {
        std::snprintf(buffer, sizeof buffer, "\t%g", record.values[static_cast<std::size_t>(i)]);
        line += buffer;
    }
    return line + "\n";
}
}  // namespace gw

void gwflowclass::SetUpControlPoint()
{
    gw::GwflowState& s = state_;
    if (s.controlRow <= 0) return;
    const int regions = FindGrid(label::kMpiRegions);
    double** mpi =
        Setup().mpiRegions ? Setup().mpiRegions : (regions > 0 ? Setup().gridStore[regions].data : nullptr);
    // Without a region map every process goes on; with one, only the process whose number stands
    // at the control cell. The others keep controlActive false and controlFill 0, so recording and
    // writing do nothing there.
    if (mpi && mpi[s.controlRow][s.controlCol] != processNumber) return;
    s.controlActive = true;
    s.controlCapacity = gw::ControlPointCapacity(s.layers);
    s.controlFill = 0;
    // One slot more than the capacity, because records count from 1. The values are sized here
    // once, so recording a sub-step need not allocate.
    s.controlRecords.assign(static_cast<std::size_t>(s.controlCapacity) + 1, gw::ControlRecord{});
    for (std::size_t i = 1; i < s.controlRecords.size(); ++i)
        s.controlRecords[i].values.assign(static_cast<std::size_t>(6 * s.layers) + 1, 0.0);
    // Mode "w" drops the rows of an earlier run; the later buffer writes append below this header.
    FilePtr file(std::fopen(s.controlFile.c_str(), "w"));
    if (!file)
        ThrowFatal(*log, 62, "error opening file for gw-fluxes (single point) \n",
                   "-> check disk space or user rights\n");
    const std::string header = gw::ControlPointHeader(s.controlRow, s.controlCol, s.layers);
    std::fputs(header.c_str(), file.get());
    // Buffered output may fail only when it is closed, so the result is tested here. release()
    // gives up ownership first, or FilePtr would close the file a second time.
    if (!CloseWrittenFile(file.release()))
        ThrowFatal(*log, 62, "error writing file for gw-fluxes (single point) ", s.controlFile,
                   "\n-> check disk space or user rights", FileAccessReason(s.controlFile, errno));
}

void gwflowclass::RecordControlPoint()
{
    gw::GwflowState& s = state_;
    if (!s.controlActive) return;
    // Raised before use, as slot 0 stays empty. The test at the end writes out a full buffer at
    // once, which keeps this index within 1 .. controlCapacity.
    ++s.controlFill;
    gw::ControlRecord& rec = s.controlRecords[static_cast<std::size_t>(s.controlFill)];
    rec.year = Date().year;
    rec.month = Date().month;
    rec.day = Date().day;
    rec.hour = Date().hour;
    const int r = s.controlRow;
    const int c = s.controlCol;
    // A cell outside the registered rows or the columns has no head.
    const auto headAt = [&](double** head, int row, int col)
    {
        if (row < s.gridFirstRow || row > s.gridLastRow || col < 1 || col > Setup().ncols)
            return gw::kOutsideGrid;
        return head[row][col];
    };
    const double base = (r >= 1 && r <= Setup().nrows && c >= 1 && c <= Setup().ncols && s.baseflow)
                            ? s.baseflow[r][c]
                            : gw::kOutsideGrid;
    for (int k = 1; k <= s.layers; ++k)
    {
        double** head = s.grids[static_cast<std::size_t>(k)].head;
        // First of the layer's six slots: layer 1 fills 1 to 6, layer 2 starts at 6 * 2 - 5 = 7
        // and fills 7 to 12.
        double* v = rec.values.data() + 6 * k - 5;
        v[0] = headAt(head, r, c);
        v[1] = headAt(head, r - 1, c);
        v[2] = headAt(head, r, c + 1);
        v[3] = headAt(head, r + 1, c);
        v[4] = headAt(head, r, c - 1);
        v[5] = base;
    }
    if (s.controlFill >= s.controlCapacity) WriteControlPointBuffer();
}

void gwflowclass::WriteControlPointBuffer()
{
    gw::GwflowState& s = state_;
    if (s.controlFill == 0) return;
    SigintIgnoreGuard guard(SigintIgnoreGuard::After::InstallHandler);
    *log << "write " << s.controlFile;
    // a failure ends the progress line before its own message
    const auto fail = [&](const char* what, int reason)
    {
        *log << "[end-entry]";
        ThrowFatal(*log, 65, what, s.controlFile, FileAccessReason(s.controlFile, reason));
    };
    {
        FilePtr file(std::fopen(s.controlFile.c_str(), "a+"));
        if (!file) fail("error opening file ", errno);
        for (std::uint64_t i = 1; i <= s.controlFill; ++i)
        {
            const std::string line =
                gw::ControlPointLine(s.controlRecords[static_cast<std::size_t>(i)], s.layers);
            std::fputs(line.c_str(), file.get());
        }
        if (!CloseWrittenFile(file.release())) fail("error writing file ", errno);
    }
    LogMessage(*log, "(", gw::ControlRecordBytes(s.layers) * s.controlFill, " of ", gw::kControlBufferBytes,
               " buffer-bytes)");
    // Reached only after a successful close; the slots stay allocated and the next records
    // overwrite them.
    s.controlFill = 0;
}

void gwflowclass::FlushStatistics()
{
    if (!IsActive()) return;
    for (std::size_t t = 1; t < state_.tracers.size(); ++t)
        for (gw::LayerTracer& lt : state_.tracers[t].layers)
            if (lt.table) lt.table->Flush();
    state_.boundaryTable.Flush();
    if (state_.controlRow > 0) WriteControlPointBuffer();
}

// Runs after a failed construction, in Release and in the destructor, so it must bear repetition:
// zeroed indices and an emptied owned_ leave a second call no layer grid to free.
void gwflowclass::ReleaseLayerGrids()
{
    ReleaseTracers();
    for (gw::LayerIndices& ix : state_.indices)
    {
        for (int* index : {&ix.head, &ix.oldHead, &ix.oldOldHead, &ix.iterationHead, &ix.tx, &ix.ty,
                           &ix.flowX, &ix.flowY, &ix.balance, &ix.leakage, &ix.upperLimit})
        {
            if (*index > 0) ReleaseGrid(*index);
            *index = 0;
        }
    }
    // The store entries are released above, before the memory they refer to goes. Borrowed input
    // grids are not freed here; the reset below merely drops their pointers.
    for (const OwnedGrid& g : owned_) FreeMatrix(g.data, g.first, g.last, 1, Setup().ncols);
    owned_.clear();
    for (gw::LayerGrids& g : state_.grids) g = gw::LayerGrids{};
    state_.asked = nullptr;
    state_.askedKnown = false;
    state_.boundaryVolume = state_.boundaryInflow = nullptr;
}

void gwflowclass::Release()
{
    gw::GwflowState& s = state_;
    if (IsOn())
    {
        WarnUnconverged();
        if (s.controlRow > 0)
        {
            // The records must reach the file before the buffer is cleared.
            if (initialised) WriteControlPointBuffer();
            s.controlRecords.clear();
            s.controlRecords.shrink_to_fit();
            s.controlFill = 0;
            s.controlActive = false;
        }
        s.boundaryTable.Finish();
        ReleaseLayerGrids();
        s.grids.clear();
        s.indices.clear();
        s.files.clear();
    }
    teilmodellklasse::Release();
}
