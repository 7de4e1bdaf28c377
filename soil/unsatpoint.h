// Texts of the soil model's start-up: the header lines of the control-point
// files, the size of their line buffers, the configuration string of the
// progress line and the name of the glacier statistics table; the control
// point (`ControlPointRecords`): its files, and the records of the column
// and its profiles after every soil sub-step.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kernel/commonsetup.h"
#include "kernel/gridbind.h"
#include "soil/soilcolumn.h"
#include "soil/unsatcfg.h"

class DiagnosticsLog;
class modelobject;
struct UnsatGridHandles;

enum class PointFileKind
{
    HydraulicHead,
    OtherData,
    Theta,
    QBottom,
    EtrDetail,
    Interflow,
    Temperature
};

// Header line (with its line feed) of a control-point file of the cell at
// row/column, for nl soil layers and `landuseLayers` vegetation layers.
std::string PointFileHeader(PointFileKind kind, int row, int column, int nl, int landuseLayers);

// The control point at row/column (both > 0) lies in this process: no
// region grid, or the point's region is `processNumber`.
bool ControlPointInProcess(int row, int column, double** mpiRegions, int processNumber);

// Records of `values` reals (plus 32 bytes of date) in a 2 MiB buffer, at least 1.
long PointBufferRecords(int values);

// "+ft," "+ir," "+srf1"/"+srf2," "+dr," "+cl," "+po," for the parts present, at most 30 characters.
std::string ConfigurationString(bool flowTimes, bool irrigation, int surfaceWaterInteraction, bool drainage,
                                bool clay, bool ponding);

// The statistics name with "_immo" put in front of its last "."; empty when
// the name has no ".".
std::string ImmobilisedStatisticsName(const std::string& name);

// The records of one control-point file: per record the step date (year,
// month, day, hour) and `width` values, written as one text line
// "%ld\t%ld\t%ld\t%ld" + "\t%g" per value + "\n" each.
struct PointBuffer
{
    std::string fileName;        // output directory in front
    int width = 0;               // values per record
    long capacity = 1;           // records before the buffer must be written
    long count = 0;              // records held
    std::vector<long> dates;     // 4 per record slot
    std::vector<double> values;  // width per record slot

    // Sizes the slots once: `capacity` records of `valueCount` values.
    void Reserve(const std::string& name, int valueCount, long records);
    bool Full() const { return count >= capacity; }
    // Slot of a new record with its date; null when the buffer is full or unsized.
    double* Append(const StepDate& date);
};

// Appends the buffered lines to the open file (no empty-buffer check, no reset).
void WritePointLines(std::FILE* file, const PointBuffer& buffer);

// Appends a buffer's records to its file ("a+") and empties it, with the log
// lines of the writer; nothing for an empty buffer; 65 when the file cannot
// be opened.
void WritePointBuffer(PointBuffer& b, int nl, DiagnosticsLog& log);

// The control point of the soil model: the record buffers of its files (in
// the order of UnsatPointFiles, [kPointCount] the temperature file), the
// grids of its other-data record and the column's values of the last soil
// sub-step. Without a control point (or with the point in another process)
// it holds no buffers and records nothing.
class ControlPointRecords
{
public:
    // With the section's control point in this process: sizes the buffers
    // (Create) and writes the header line of every point file, the
    // temperature file with heat transfer (62 when a file cannot be
    // written). Nothing otherwise.
    void CreateFiles(const UnsatModelSettings& settings, const HeatTransferSettings& heat, int nl,
                     int landuseLayers, const modelobject& model);
    bool Active() const { return !buffers_.empty(); }
    // Records of the buffer of a file ([kPointCount]: temperature file).
    long Capacity(int file) const { return bufferRecords_[file]; }
    PointBuffer& Buffer(int file) { return buffers_[static_cast<std::size_t>(file)]; }
    // The column's values of the last soil sub-step (written by the thread of the control cell).
    ColumnPointDetail& Detail() { return detail_; }
    // After a soil sub-step of the step dated `stepDate`: the column's records of the sub-step, the grids of
    // the other-data record (bound from `model` at the first record, when every module is set up; a missing
    // one gives nodata), the profiles of flux, water content, hydraulic head and, with heat transfer by a
    // method, temperature; then the full buffers to their files. Nothing without buffers.
    void Append(modelobject& model, const UnsatGridHandles& grids, const StepDate& stepDate,
                DiagnosticsLog& log);
    // Writes the full buffers (every buffer with `all`) to their files.
    void Write(bool all, DiagnosticsLog& log);
    // Forgets the buffers (the end of the run).
    void Clear() { buffers_.clear(); }

private:
    // Sizes the buffers for nl soil layers and `landuseLayers` vegetation
    // layers: the files of `fileNames`, and the temperature file when
    // `temperatureFile` is given (heat transfer).
    void Create(const std::array<std::string, kPointCount>& fileNames, const std::string* temperatureFile,
                int nl, int landuseLayers);

    long bufferRecords_[kPointCount + 1] = {};
    std::vector<PointBuffer> buffers_;
    std::vector<BoundGrid> grids_;
    ColumnPointDetail detail_;
    int row_ = 0, column_ = 0;         // the control cell
    int nl_ = 0;                       // soil layers of the profiles
    int landuseLayers_ = 1;            // vegetation layers of the other-data record
    bool temperatureRecords_ = false;  // heat transfer by a method: the temperature profile
};
