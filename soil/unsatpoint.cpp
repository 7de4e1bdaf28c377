/*
 * Records the state of one control cell of the soil model and writes it as tab-separated text
 * files. CreateFiles must come first: it checks that the cell belongs to this process, sizes the
 * buffers and starts each file anew with its header. Append then adds one record per call to the
 * buffers in memory, and Write appends a buffer's lines to its file once it is full. Records in
 * partly filled buffers reach the disk only through a Write with `all` set. The headings, the
 * buffer widths and the order in which Append fills a record describe the same columns and have to
 * change together.
 */
#include "soil/unsatpoint.h"

#include <algorithm>
#include <cerrno>

#include "kernel/errors.h"
#include "kernel/gridbind.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/modelobj.h"
#include "kernel/signals.h"
#include "kernel/stringformat.h"
#include "soil/unsathandles.h"

namespace
{
// No tab follows the cell, so its name shares a column with the first value: for row 5, column 7
// the first head column reads "hhyd[5][7][1]". This keeps the headings aligned with the four date
// fields and the values of a line.
std::string Cell(const char* what, int row, int column)
{
    return "YY\tMM\tDD\tHH\t" + std::string(what) + "[" + std::to_string(row) + "][" +
           std::to_string(column) + "]";
}

// Each number brings its own tab, the last one included, so the heading line ends with a tab. A
// `last` below `first` gives an empty string.
std::string LayerColumns(int first, int last)
{
    std::string s;
    for (int k = first; k <= last; ++k) s += "[" + std::to_string(k) + "]\t";
    return s;
}
}  // namespace

std::string PointFileHeader(PointFileKind kind, int row, int column, int nl, int landuseLayers)
{
    switch (kind)
    {
        case PointFileKind::HydraulicHead:
            return Cell("hhyd", row, column) + LayerColumns(1, nl) + "\n";
        case PointFileKind::Theta:
            return Cell("theta", row, column) + LayerColumns(1, nl) + "\n";
        case PointFileKind::QBottom:
            return Cell("q_bottom", row, column) + LayerColumns(1, nl) + "\n";
        case PointFileKind::EtrDetail:
            return Cell("etr", row, column) + "(etr[0] is evaporation from first layer)" +
                   LayerColumns(0, nl) + "\n";
        case PointFileKind::Interflow:
            return Cell("interflow_per_layer", row, column) + LayerColumns(1, nl) + "\n";
        case PointFileKind::Temperature:
            return Cell("temper", row, column) + LayerColumns(1, nl) + "\n";
        // The only kind that leaves the switch; its longer heading is put together below.
        case PointFileKind::OtherData:
            break;
    }
    // 18 fixed headings. QINF stands fourth because Append inserts the infiltration after the
    // first three grids.
    std::string s =
        Cell("otherdata", row, column) +
        "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND\tINFEX\tGWST\t"
        "GWLEVEL\tROOT" +
        "\tAlbedo\tRSE";
    // Six headings per land-use layer, in the order in which Append binds the layer's grids.
    for (int k = 1; k <= landuseLayers; ++k)
    {
        const std::string n = std::to_string(k);
        s += "\tLAI_" + n + "\tVCF_" + n + "\tRSC_" + n + "\tRSI_" + n + "\tROOT_" + n + "\tZ0_" + n;
    }
    return s + "\n";
}

// Rows and columns count from 1, so zero or a negative number means no control point. That test
// comes first and keeps such numbers from indexing the region grid. Without a region grid the
// process number plays no part.
bool ControlPointInProcess(int row, int column, double** mpiRegions, int processNumber)
{
    return row > 0 && column > 0 && (!mpiRegions || mpiRegions[row][column] == processNumber);
}

long PointBufferRecords(int values)
{
    // Records that fit into 2097152 bytes, at 8 bytes per value and 32 more per record. With 21
    // values a record takes 21 * 8 + 32 = 200 bytes, which gives 10485 records.
    const long records = 2097152L / (static_cast<long>(values) * 8 + 32);
    // A record larger than the whole budget still gets room for one.
    return std::max(records, 1L);
}

std::string ConfigurationString(bool flowTimes, bool irrigation, int surfaceWaterInteraction, bool drainage,
                                bool clay, bool ponding)
{
    std::string s;
    if (flowTimes) s += "+ft,";
    if (irrigation) s += "+ir,";
    // 1 gives "+srf1", larger values "+srf2,", and zero or less adds nothing.
    if (surfaceWaterInteraction == 1)
        s += "+srf1";
    else if (surfaceWaterInteraction > 1)
        s += "+srf2,";
    if (drainage) s += "+dr,";
    if (clay) s += "+cl,";
    if (ponding) s += "+po,";
    // With all parts present the text is "+ft,+ir,+srf2,+dr,+cl,+po,", 26 characters, so nothing
    // is lost today. Further parts could push it past 30, and its end would then be cut off.
    return s.substr(0, 30);
}

// Puts "_immo" before the last dot, so "theta.stat" becomes "theta_immo.stat". A name without a
// dot gives an empty string, which the caller has to expect.
std::string ImmobilisedStatisticsName(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::string();
    return name.substr(0, dot) + "_immo" + name.substr(dot);
}

// Allocates the full capacity at once, so Append never moves the arrays. Calling it again discards
// records not yet written. A negative value count becomes 0, and there is room for at least one
// record.
void PointBuffer::Reserve(const std::string& name, int valueCount, long records)
{
    fileName = name;
    width = valueCount < 0 ? 0 : valueCount;
    capacity = std::max(records, 1L);
    count = 0;
    dates.assign(static_cast<std::size_t>(capacity) * 4, 0);
    values.assign(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(width), 0.0);
}

// Returns the place for the record's values, or null when the buffer is full or was never
// reserved. The record counts as taken as soon as the date is stored. Slots are reused after a
// write and not cleared, so the caller must fill all `width` values or old ones will be written.
double* PointBuffer::Append(const StepDate& date)
{
    if (count >= capacity || dates.empty()) return nullptr;
    const std::size_t slot = static_cast<std::size_t>(count);
    long* d = &dates[slot * 4];
    d[0] = static_cast<long>(date.year);
    d[1] = static_cast<long>(date.month);
    d[2] = static_cast<long>(date.day);
    d[3] = static_cast<long>(date.hour);
    ++count;
    return values.data() + slot * static_cast<std::size_t>(width);
}

// Writes the records in the order they were appended, with the same strides as Append. "%g" keeps
// six significant digits, so 0.123456789 appears as 0.123457.
void WritePointLines(std::FILE* file, const PointBuffer& buffer)
{
    for (long r = 0; r < buffer.count; ++r)
    {
        const std::size_t slot = static_cast<std::size_t>(r);
        const long* d = &buffer.dates[slot * 4];
        std::fprintf(file, "%ld\t%ld\t%ld\t%ld", d[0], d[1], d[2], d[3]);
        const double* v = buffer.values.data() + slot * static_cast<std::size_t>(buffer.width);
        for (int k = 0; k < buffer.width; ++k) std::fprintf(file, "\t%g", v[k]);
        std::fputc('\n', file);
    }
}

// ---------------------------------------------------------------------------
// the control point of the soil model: records of every sub-step

void WritePointBuffer(PointBuffer& b, int nl, DiagnosticsLog& log)
{
    // An empty buffer returns before its file is opened or a message logged.
    if (b.count == 0) return;
    // Held until the function returns or throws, so it spans opening, writing and closing the
    // file.
    SigintIgnoreGuard guard(SigintIgnoreGuard::After::InstallHandler);
    LogMessage(log, "write ", b.fileName);
    // Opened for appending, because the header and the earlier blocks are already in the file.
    FilePtr f(std::fopen(b.fileName.c_str(), "a+"));
    if (!f) ThrowFatal(log, 65, "\nerror opening file ", b.fileName, FileAccessReason(b.fileName, errno));
    WritePointLines(f.get(), b);
    // `release` gives up ownership, so that FilePtr does not close the handle a second time.
    if (!CloseWrittenFile(f.release()))
        ThrowFatal(log, 65, "\nerror writing file ", b.fileName, FileAccessReason(b.fileName, errno));
    LogMessage(log, "(", (static_cast<long>(nl) * 8 + 32) * b.count, " of ", 2097152, " buffer-bytes)");
    // Reset only after the file was closed without error; the next record then starts again at
    // slot 0.
    b.count = 0;
}

void ControlPointRecords::CreateFiles(const UnsatModelSettings& settings, const HeatTransferSettings& heat,
                                      int nl, int landuseLayers, const modelobject& model)
{
    const UnsatModelSettings& s = settings;
    // Returning here leaves the buffers unreserved and the files untouched, so of several
    // processes only the one holding the cell writes them.
    if (!ControlPointInProcess(s.controlRow, s.controlColumn, model.mpiRegionsData, model.processNumber))
        return;
    Create(s.pointFiles, heat.IsEnabled() ? &heat.temperaturePointFile : nullptr, nl, landuseLayers);
    row_ = s.controlRow;
    column_ = s.controlColumn;
    // Stricter than the test for creating the file: with heat transfer enabled but a method of 0
    // or less, the temperature file gets its header and no records.
    temperatureRecords_ = heat.IsEnabled() && heat.method > 0;

    const char* headFail =
        "error opening file for hydraulic head (single point) \n-> check disk space or "
        "user rights";
    struct PointFile
    {
        const std::string* name;
        PointFileKind kind;
        const char* failure;
    };
    // Ties each file name to its heading and its error text. The order here decides only the order
    // of creation, not the buffer numbers.
    const PointFile files[] = {
        {&s.pointFiles[kPointHydraulicHead], PointFileKind::HydraulicHead, headFail},
        {&s.pointFiles[kPointOtherData], PointFileKind::OtherData,
         "error opening file for other detail data (single point) \n-> check disk space or user "
         "rights"},
        {&s.pointFiles[kPointTheta], PointFileKind::Theta,
         "error opening file for soil theta (single point) \n-> check disk space or user rights"},
        {&s.pointFiles[kPointQBottom], PointFileKind::QBottom, headFail},
        {&s.pointFiles[kPointEtrDetail], PointFileKind::EtrDetail,
         "error opening file for transpiration/evaporation per layer (single point) \n-> check disk "
         "space "
         "or user rights"},
        {&s.pointFiles[kPointInterflow], PointFileKind::Interflow,
         "error opening file for interflow (single point) \n-> check disk space or user rights"},
        {&heat.temperaturePointFile, PointFileKind::Temperature,
         "error opening file for soil temperatures (single point details) \n-> check disk space or "
         "user "
         "rights"},
    };
    for (const PointFile& p : files)
    {
        if (p.kind == PointFileKind::Temperature && !heat.IsEnabled()) continue;
        // Truncates, so the results an earlier run left under the same name are lost here.
        FilePtr f(std::fopen(p.name->c_str(), "wt"));
        if (!f) ThrowFatal(*model.log, 62, p.failure);
        const std::string header = PointFileHeader(p.kind, s.controlRow, s.controlColumn, nl, landuseLayers);
        std::fputs(header.c_str(), f.get());
        // Closed by hand because the buffered header may reach the disk only now; the destructor
        // could not report a failure.
        if (std::fclose(f.release()) != 0) ThrowFatal(*model.log, 62, p.failure);
    }
}

void ControlPointRecords::Append(modelobject& model, const UnsatGridHandles& grids, const StepDate& stepDate,
                                 DiagnosticsLog& log)
{
    if (!Active()) return;
    const int r = row_;
    const int c = column_;
    const int nl = nl_;
    // the grids of the other-data record, bound at the first record (every
    // module is set up by then); a missing one gives nodata
    std::vector<BoundGrid>& pointGrids = grids_;
    const ColumnPointDetail& detail = detail_;
    // The pointers found at the first record serve the rest of the run, so a grid must keep its
    // address and one added later is not picked up.
    if (pointGrids.empty())
    {
        // These 17 grids and the infiltration fill the 18 fixed headings of PointFileHeader. A
        // label added here also needs a heading there and one more value in Create, or the record
        // would run past its slot.
        const char* const labels[] = {label::kDirectflow,
                                      label::kInterflow,
                                      label::kBaseflow,
                                      label::kRiverInfiltration,
                                      label::kRiverExfiltration,
                                      label::kGroundwaterRecharge,
                                      label::kCapillaryUprise,
                                      label::kPercolation,
                                      label::kMacroporeInfiltration,
                                      label::kDrainageFlow,
                                      label::kPondingStorage,
                                      label::kInfiltrationExcess,
                                      label::kGroundwaterDistance,
                                      label::kGroundwaterLevel,
                                      label::kRootDepthMm,
                                      label::kAlbedo,
                                      label::kEvaporationResistance};
        for (const char* name : labels) pointGrids.push_back(BindOptionalGrid(model, name));
        for (int j = 1; j <= landuseLayers_; ++j)
            for (const char* prefix :
                 {label::kLeafAreaIndex, label::kVegetationCover, label::kCanopyResistance,
                  label::kInterceptionResistance, label::kRootDepth, label::kRoughnessLength})
                pointGrids.push_back(BindOptionalGrid(model, label::LayerLabelOf(prefix, j)));
    }
    const double nodata = model.Setup().nodata;
    auto cell = [&](std::size_t k) { return pointGrids[k] ? pointGrids[k][r][c] : nodata; };
    // the column's records of the last soil sub-step
    if (double* v = Buffer(kPointEtrDetail).Append(stepDate))
        for (int k = 0; k <= nl; ++k)
            v[k] = static_cast<std::size_t>(k) < detail.withdrawal.size()
                       ? detail.withdrawal[static_cast<std::size_t>(k)]
                       : 0.0;
    // Layer 1 goes to value 0; element 0 of the interflow vector is not written. Layers missing
    // from a shorter vector are written as 0.
    if (double* v = Buffer(kPointInterflow).Append(stepDate))
        for (int k = 1; k <= nl; ++k)
            v[k - 1] = static_cast<std::size_t>(k) < detail.interflow.size()
                           ? detail.interflow[static_cast<std::size_t>(k)]
                           : 0.0;
    if (double* v = Buffer(kPointOtherData).Append(stepDate))
    {
        // the record's grids in their order, the infiltration across the surface after the baseflow
        std::size_t g = 0;
        int k = 0;
        // The first three labels: direct flow, interflow and baseflow.
        for (; g < 3; ++g) v[k++] = cell(g);
        v[k++] = detail.infiltration;
        // The other 14 fixed grids, then six per land-use layer. With 3 layers the record holds 3
        // + 1 + 14 + 18 = 36 values, the width set in Create.
        for (; g < pointGrids.size(); ++g) v[k++] = cell(g);
    }
    // the profiles after the sub-step
    struct Profile
    {
        int buffer;
        double*** stack;
    };
    // `kPointCount`, one past the configured files, stands for the temperature buffer.
    const Profile profiles[] = {{kPointQBottom, grids.qDown.levels},
                                {kPointTheta, grids.theta.levels},
                                {kPointHydraulicHead, grids.hydraulicHeads.levels},
                                {kPointCount, grids.temperature.levels}};
    for (const Profile& p : profiles)
    {
        if (p.buffer == kPointCount && !temperatureRecords_) continue;
        double*** stack = p.stack;
        PointBuffer& b = Buffer(p.buffer);
        // Tested before Append, which would otherwise count a record that gets no values.
        if (!stack || b.width == 0) continue;
        if (double* v = b.Append(stepDate))
            for (int k = 1; k <= nl; ++k) v[k - 1] = stack[r][c][k];
    }
    // Done after the records are added, so a buffer that has just filled is emptied before the
    // next call. Left full, it would make Append return null and the following records would be
    // dropped without a message.
    Write(false, log);
}

void ControlPointRecords::Create(const std::array<std::string, kPointCount>& fileNames,
                                 const std::string* temperatureFile, int nl, int landuseLayers)
{
    const int profileValues = nl + 1;
    // One more than the 18 + 6 per land-use layer actually written, used for sizing only. With 3
    // layers that is 37 values, or 328 bytes, and the buffer holds 6393 records.
    const int otherValues = 6 * landuseLayers + 19;
    // One slot beyond the configured files, for the temperatures.
    buffers_.assign(kPointCount + 1, PointBuffer());
    for (int i = 0; i < kPointCount; ++i)
    {
        const int v = i == kPointOtherData ? otherValues : profileValues;
        bufferRecords_[i] = PointBufferRecords(v);
        // values per line: layers 1 .. NL, 0 .. NL for the etr-detail file
        const int width = i == kPointOtherData ? otherValues - 1 : (i == kPointEtrDetail ? nl + 1 : nl);
        buffers_[static_cast<std::size_t>(i)].Reserve(fileNames[static_cast<std::size_t>(i)], width,
                                                      bufferRecords_[i]);
    }
    nl_ = nl;
    landuseLayers_ = landuseLayers;
    // Sized 0 .. nl, so that layer numbers serve directly as indices.
    detail_.withdrawal.assign(static_cast<std::size_t>(nl) + 1, 0.0);
    detail_.interflow.assign(static_cast<std::size_t>(nl) + 1, 0.0);
    // Without heat transfer the last slot stays unreserved, and Append passes over it.
    if (temperatureFile)
    {
        bufferRecords_[kPointCount] = PointBufferRecords(profileValues);
        buffers_[kPointCount].Reserve(*temperatureFile, nl, bufferRecords_[kPointCount]);
    }
}

// With `all` set, partly filled buffers are written as well, which is needed to bring the last
// records to disk; otherwise only full ones are.
void ControlPointRecords::Write(bool all, DiagnosticsLog& log)
{
    const int order[] = {kPointQBottom,   kPointTheta,     kPointHydraulicHead, kPointCount,
                         kPointOtherData, kPointEtrDetail, kPointInterflow};
    for (int i : order)
    {
        // Before Create the vector is empty, so in a process without the control point the call
        // does nothing.
        if (static_cast<std::size_t>(i) >= buffers_.size()) continue;
        PointBuffer& b = buffers_[static_cast<std::size_t>(i)];
        if (all || b.Full()) WritePointBuffer(b, nl_, log);
    }
}
