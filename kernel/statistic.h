// Per-zone statistics tables.
//
// A zonalstatistic turns per-cell results into per-zone time series: every
// step the owning module adds each counted cell's value to the step sums of
// the cell's zone (AddZoneValue), and EndStatStep forms the area-weighted zone
// means, collects them over an output interval of several steps and keeps the
// finished rows in a 2 MiB memory buffer. The buffer is appended to a
// tab-separated text file when it is full, on request (FlushStatBuffer) and at
// the end of the run (FinishStatistics).
//
// Statistics code: code = kind * 1000 + interval (steps per row). A code of
// 1000 or less switches the table off: every operation does nothing and no
// file is created.
//
//   kind | columns after the date            | interval value of a zone
//   1    | the total only                    | mean over the interval
//   2    | every zone, then the total        | mean over the interval
//   3    | the total only                    | sum over the interval
//   4    | every zone, then the total        | sum over the interval
//   5    | zones of the output list, total   | mean over the interval
//   6    | zones of the output list, total   | sum over the interval
//   >6   | the total only                    | sum over the interval
//
// The file starts with three header lines: the column labels ("YY MM DD HH",
// the zone codes in double quotes, "tot_average"), the quantity and module
// ("%s_submodel:%s") and the zones' area shares ("--" for the date columns,
// 1.0000 for the total). Each row holds the date and the interval values.
//
// routstatistic is the table of routed discharge: no total column, the
// routing's own per-zone values in the third header line, a second published
// record for observed discharge, and goodness-of-fit tables against observed
// discharge appended at the end of the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kernel/diaglog.h"
#include "kernel/modelobj.h"

// Published view of a statistics table, kept in the driver's table of 200
// records. The external-coupling output finds tables here by name and reads
// the newest row through `values`. An entry is free while `values` is null.
struct StatisticsRecord
{
    std::int64_t year = 0;  // date of the newest row (0 while no row exists)
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t count = 0;             // V: value entries 1 .. V (entry 1 only for kinds 1 and 3)
    double* values = nullptr;           // current values, entries 1 .. V (borrowed from the table)
    double* accumulator = nullptr;      // cleared by the header, used by the coupling output only
    double* areaShares = nullptr;       // zone share of the catchment area, 1.0 for the total
    const std::string* name = nullptr;  // "<quantity>_submodel:<module>"
    int* codes = nullptr;               // zone code of each column, 0 for the total

    bool IsFree() const { return values == nullptr; }
};

// Goodness-of-fit sums of one zone at one time shift, filled by discharge
// routing: f(1) number of pairs, f(2) sum of d = simulated - observed,
// f(3) sum of d^2, f(4) number of observed values, f(5) sum of observed
// values, f(6) sum of their squares (the logarithmic sums hold the same for
// the natural logarithms).
struct FitSums
{
    double v[6] = {0, 0, 0, 0, 0, 0};
    double& f(int field) { return v[field - 1]; }
    double f(int field) const { return v[field - 1]; }
};

// Number of time shifts of the fit tables: -10 .. +10, index 10 is no shift.
constexpr int kFitShifts = 21;

// Size of the row buffer of a table in bytes.
constexpr long kStatBufferBytes = 2097152;

class ZoneRowSums;

class zonalstatistic
{
public:
    // errorOut: set to 1 when construction fails (a listed zone code without
    //   a zone, no memory); construction itself never throws.
    // areaGrid: relative cell areas ("RelCellArea", rows x columns, 1-based)
    //   or null; borrowed.
    // zoneRecords: address of the caller's pointer to its records 0 .. n;
    //   the table uses fields 1, 2 and 5 as its step sums and reads 3 and 4.
    // fileName: the caller's file name; the output directory is put in front
    //   of a relative name, and the full path is written back into it.
    // outputList: zone codes in entries 1 .. listLength (entry 0 unused), in
    //   the order of the zone numbers; may be null when listLength is 0.
    zonalstatistic(int* errorOut, DiagnosticsLog* log, double** areaGrid, int rows, int columns,
                   ZoneRecord** zoneRecords, int numZones, int code, int precision, std::string& fileName,
                   const std::string& outputDirectory, int listLength, const int* outputList);
    virtual ~zonalstatistic();
    zonalstatistic(const zonalstatistic&) = delete;
    zonalstatistic& operator=(const zonalstatistic&) = delete;

    // Opens the statistics file with the given mode; failure: code 15.
    virtual void OpenStatFile(const char* mode);
    // Closes it; failure: code 16.
    virtual void CloseStatFile();
    // Appends the buffered rows to the file and empties the buffer.
    virtual void FlushStatBuffer();
    // Adds one cell's value to the step sums of `zone` (zone number 1 .. n).
    virtual void AddZoneValue(int row, int column, int zone, double value, double weight);
    // The sums AddZoneValue makes, kept in the row sums of a cell loop: safe
    // from the worker that handles the row. MergeRowSums adds them to the
    // step sums after the loop (control thread), in row order.
    void AddZoneValueToRow(ZoneRowSums& sums, int row, int column, int zone, double value,
                           double weight) const;
    void MergeRowSums(const ZoneRowSums& sums);
    // Starts a step: zeroes the step sums and counts the step.
    virtual void ResetZoneSums();
    // Ends a step: zone means, interval sums and, at the interval's end, a
    // new row. The last argument is accepted for the modules' calls and has
    // no effect.
    virtual void EndStatStep(const StepDate& date, int flag = 1);
    // Creates the file with its three header lines and publishes the record
    // in the first free entry of records[0 .. count-1]. Returns the index of
    // the filled entry; -1 for an inactive table or a full record table.
    virtual int WriteStatHeader(const std::string& quantity, const std::string& module,
                                StatisticsRecord* records, int count);
    // Writes the rows still buffered and releases the buffers.
    virtual void FinishStatistics();

    // ---- inspection --------------------------------------------------------
    bool IsActive() const { return active_; }
    bool ConstructionSucceeded() const { return constructed_; }
    int Kind() const { return kind_; }
    int Interval() const { return interval_; }
    int ValuesPerRow() const { return valuesPerRow_; }
    long Capacity() const { return capacity_; }
    long BufferedRows() const { return rowCount_; }
    const std::string& FileName() const { return fileName_; }
    const std::string& NameText() const { return nameText_; }
    // Published arrays (entries 0 .. V).
    const std::vector<double>& CurrentValues() const { return current_; }

protected:
    bool IsPositionalZoneKind() const { return kind_ == 2 || kind_ == 4; }
    bool IsListKind() const { return kind_ == 5 || kind_ == 6; }
    // Number of zone columns of the header and of the fit tables.
    int ZoneColumnCount() const;
    // Zone number of zone column j (1-based).
    int ZoneOfColumn(int j) const;
    // Kinds whose interval values are means: all three sums carry over.
    bool CarriesAllSums() const { return kind_ == 1 || kind_ == 2 || kind_ == 5; }
    ZoneRecord* Zones() const { return zoneRecords_ ? *zoneRecords_ : nullptr; }
    void AddIntervalSums(int firstZone);
    void StoreIntervalSums();
    void StartRow(const StepDate& date);
    void PutRowValue(double value);
    // Puts the value of zone `zone` into the new row where the kind shows
    // that zone: at its position, or at every list position naming it
    // (listPosition walks the output list along the zone numbers).
    void PutZoneRowValue(int zone, double value, int& listPosition);
    void FinishRow();
    // Header line 1 without its end: the date labels and the quoted code of
    // every zone column (kept in codes_).
    void WriteZoneCodeLabels();
    // Header line 2, "<quantity>_submodel:<module>"; the published current
    // and accumulated values start at zero.
    void WriteNameLine(const std::string& quantity, const std::string& module);
    // Header line 3 without its end: "--" for the date columns and
    // valueOfZone(zone) of every zone column (kept in areaShares_).
    void WriteZoneHeaderValues(const std::function<double(int zone)>& valueOfZone);
    bool RowEndReached() const { return interval_ > 0 && stepsSinceRow_ == interval_; }
    void WriteFormatted(double value, int decimals);
    void ReleaseBuffers();

    DiagnosticsLog* log_ = nullptr;
    bool active_ = false;
    bool constructed_ = false;
    int kind_ = 0;
    int interval_ = 0;
    int precision_ = 0;
    double nodata_ = -9999.0;

    double** areaGrid_ = nullptr;  // borrowed
    int rows_ = 0;
    int columns_ = 0;
    ZoneRecord** zoneRecords_ = nullptr;  // borrowed: the caller's pointer
    int numZones_ = 0;

    int listLength_ = 0;         // L = min(list length, n)
    std::vector<int> listZone_;  // zone number of list position 1 .. L
    std::string fileName_;
    std::FILE* file_ = nullptr;

    // interval sums (interval >= 2), zones 0 .. n
    std::vector<double> intervalWeight_, intervalValue_, intervalArea_;

    // row buffer
    int valuesPerRow_ = 0;  // V
    long capacity_ = 0;
    long rowCount_ = 0;
    int newestCount_ = 0;                 // values held by the newest row
    std::vector<std::int64_t> rowDates_;  // 4 per row
    std::vector<double> rowValues_;       // V per row, entries 0 .. V-1 hold values 1 .. V
    int stepsSinceRow_ = 0;

    // published arrays, entries 0 .. V
    std::vector<double> current_;
    std::vector<double> accumulator_;
    std::vector<double> areaShares_;
    std::vector<int> codes_;
    std::string nameText_;
    StatisticsRecord* published_ = nullptr;  // the entry filled by the header, or null
};

class routstatistic : public zonalstatistic
{
public:
    // zoneValues: entries 1 .. n shown in the third header line in place of
    // the area shares (borrowed, read when the header is written).
    routstatistic(int* errorOut, DiagnosticsLog* log, double** areaGrid, int rows, int columns,
                  ZoneRecord** zoneRecords, double* zoneValues, int numZones, int code, int precision,
                  std::string& fileName, const std::string& outputDirectory, int listLength,
                  const int* outputList);

    // Also publishes the observed-discharge record right after the routed
    // one; returns the index of the observed record (-1 when unpublished,
    // 0 for an inactive table).
    int WriteStatHeader(const std::string& quantity, const std::string& module, StatisticsRecord* records,
                        int count) override;
    void FinishStatistics() override;
    // Appends the four goodness-of-fit blocks. linearSums[s] and logSums[s]
    // (s = 0 .. 20 for the shifts -10 .. +10) hold the sums of zone k at
    // position k (0 .. n).
    virtual void WriteFitTables(FitSums* const* linearSums, FitSums* const* logSums);
    // Ends a step of the routed-discharge table (no total column).
    virtual void EndRoutStatStep(const StepDate& date);

    // Observed values, entries 1 .. observed count, filled by discharge routing.
    std::vector<double>& ObservedValues() { return observedCurrent_; }
    // Date of the newest observed row: year, month, day, hour.
    const std::int64_t* ObservedDate() const { return observedDate_; }
    int ObservedCount() const { return observedCount_; }

private:
    double* zoneValues_ = nullptr;
    int observedCount_ = 0;
    std::vector<double> observedCurrent_, observedAccumulator_, observedAreaShares_;
    std::vector<int> observedCodes_;
    std::string observedName_;
    std::int64_t observedDate_[4] = {0, 0, 0, 0};
    StatisticsRecord* observedPublished_ = nullptr;
};

// Goodness-of-fit measures of one zone at one shift: R-square and the
// coefficient of determination of the deviations. Both are -9999 when there
// are two pairs or fewer, two observed values or fewer, or the observations
// have no variance.
struct FitMeasures
{
    double rSquare = -9999.0;
    double coefficient = -9999.0;
    bool valid = false;
};
FitMeasures ComputeFitMeasures(const FitSums& sums);
