#include "kernel/statistic.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>

#include "kernel/cellloop.h"
#include "kernel/errors.h"
#include "kernel/modelobj.h"
#include "kernel/signals.h"
#include "kernel/stringformat.h"

namespace
{
// Separator line of the goodness-of-fit blocks (22 dashes).
const char* const kFitSeparator = "----------------------\n";

// Rows of the buffer for tables that write the total only.
constexpr long kTotalOnlyCapacity = 43690;

// Zeroes the step sums (fields 1, 2 and 5) of zones 0 .. numZones.
void ClearZoneStepSums(ZoneRecord* zones, int numZones)
{
    for (int z = 0; z <= numZones && zones; ++z)
    {
        zones[z].f(1) = 0.0;
        zones[z].f(2) = 0.0;
        zones[z].f(5) = 0.0;
    }
}
}  // namespace

// ---------------------------------------------------------------------------
// construction and release

zonalstatistic::zonalstatistic(int* errorOut, DiagnosticsLog* log, double** areaGrid, int rows, int columns,
                               ZoneRecord** zoneRecords, int numZones, int code, int precision,
                               std::string& fileName, const std::string& outputDirectory, int listLength,
                               const int* outputList)
    : log_(log)
{
    if (code <= 1000)
    {
        // switched off: no file, every operation does nothing
        constructed_ = true;
        return;
    }
    areaGrid_ = areaGrid;
    rows_ = rows;
    columns_ = columns;
    kind_ = code / 1000;
    interval_ = code % 1000;
    precision_ = precision;
    zoneRecords_ = zoneRecords;
    numZones_ = std::max(numZones, 0);

    // a relative name lies in the output directory
    if (!outputDirectory.empty() && (fileName.empty() || (fileName[0] != '/' && fileName[0] != '~')))
        fileName = outputDirectory + fileName;
    fileName_ = fileName;

    auto fail = [&]()
    {
        if (errorOut) *errorOut = 1;
        constructed_ = false;
        active_ = false;
    };

    // Output list: each listed code is looked up from its own position on,
    // so the list must name its zones in the order of the zone numbers.
    ZoneRecord* zones = Zones();
    listLength_ = std::max(0, std::min(listLength, numZones_));
    if (!outputList) listLength_ = 0;
    listZone_.assign(listLength_ + 1, 0);
    for (int j = 1; j <= listLength_; ++j)
    {
        const double listed = outputList[j];
        int found = 0;
        for (int z = j; z <= numZones_ && zones; ++z)
        {
            if (zones[z].f(3) == listed)
            {
                found = z;
                break;
            }
        }
        if (found == 0)
        {
            if (log_)
                LogMessage(*log_,
                           "\n\n ------ error ------\n\n there is a code in the output list which no zone "
                           "exists for (",
                           outputList[j], ")");
            fail();
            return;
        }
        listZone_[j] = found;
    }

    if (kind_ == 1 || kind_ == 3)
        valuesPerRow_ = 2;
    else if (kind_ == 2 || kind_ == 4)
        valuesPerRow_ = numZones_ + 1;
    else
        valuesPerRow_ = listLength_ + 1;
    if (kind_ == 1 || kind_ == 3)
        capacity_ = kTotalOnlyCapacity;
    else
        capacity_ = std::max(1L, kStatBufferBytes / (8L * valuesPerRow_ + 32L));

    try
    {
        rowDates_.assign(static_cast<std::size_t>(capacity_) * 4, 0);
        rowValues_.assign(static_cast<std::size_t>(capacity_) * valuesPerRow_, 0.0);
        current_.assign(valuesPerRow_ + 1, 0.0);
        accumulator_.assign(valuesPerRow_ + 1, 0.0);
        areaShares_.assign(valuesPerRow_ + 1, 0.0);
        codes_.assign(valuesPerRow_ + 1, 0);
        if (interval_ >= 2)
        {
            intervalWeight_.assign(numZones_ + 1, 0.0);
            intervalValue_.assign(numZones_ + 1, 0.0);
            intervalArea_.assign(numZones_ + 1, 0.0);
        }
    }
    catch (const std::bad_alloc&)
    {
        if (log_) LogMessage(*log_, "FATAL: no free memory in zonalstatistik::zonalstatistik ");
        ReleaseBuffers();
        fail();
        return;
    }

    ClearZoneStepSums(zones, numZones_);
    active_ = true;
    constructed_ = true;
}

zonalstatistic::~zonalstatistic()
{
    if (file_) std::fclose(file_);
}

void zonalstatistic::ReleaseBuffers()
{
    std::vector<std::int64_t>().swap(rowDates_);
    std::vector<double>().swap(rowValues_);
    std::vector<double>().swap(intervalWeight_);
    std::vector<double>().swap(intervalValue_);
    std::vector<double>().swap(intervalArea_);
    rowCount_ = 0;
}

void zonalstatistic::FinishStatistics()
{
    if (!active_) return;
    if (constructed_ && rowCount_ > 0) FlushStatBuffer();
    // The published arrays stay until the table is deleted: the record table
    // still points to them.
    ReleaseBuffers();
    active_ = false;
}

// ---------------------------------------------------------------------------
// file access

void zonalstatistic::OpenStatFile(const char* mode)
{
    if (file_) CloseStatFile();
    file_ = std::fopen(fileName_.c_str(), mode);
    if (!file_) ThrowFatal(*log_, 15, "error opening \n", fileName_, FileAccessReason(fileName_, errno));
}

void zonalstatistic::CloseStatFile()
{
    if (!file_) return;
    // a table whose rows did not all reach the file ends the run
    const bool whole = CloseWrittenFile(file_);
    file_ = nullptr;
    if (!whole) ThrowFatal(*log_, 16, "cannot close ", fileName_, FileAccessReason(fileName_, errno));
}

void zonalstatistic::WriteFormatted(double value, int decimals)
{
    if (precision_ >= 99)
        std::fprintf(file_, "\t%.6g", value);
    else
        std::fprintf(file_, "\t%.*f", decimals, value);
}

void zonalstatistic::FlushStatBuffer()
{
    if (!active_ || rowCount_ == 0) return;
    // The rows leave the buffer whether or not they reach the file: a table
    // that cannot be written ends the run with its code once, and a later
    // flush (the teardown's, the release's) does not fail on them again.
    const long rows = rowCount_;
    rowCount_ = 0;
    {
        SigintIgnoreGuard guard(SigintIgnoreGuard::After::InstallHandler);
        OpenStatFile("a+");
        for (long r = 0; r < rows; ++r)
        {
            const std::int64_t* date = &rowDates_[static_cast<std::size_t>(r) * 4];
            std::fprintf(file_, "%2ld\t%2ld\t%2ld\t%2ld", static_cast<long>(date[0]),
                         static_cast<long>(date[1]), static_cast<long>(date[2]), static_cast<long>(date[3]));
            const double* values = &rowValues_[static_cast<std::size_t>(r) * valuesPerRow_];
            for (int k = 0; k < newestCount_; ++k) WriteFormatted(values[k], precision_);
            std::fputc('\n', file_);
        }
        CloseStatFile();
    }
    const long long bytes = (8LL * valuesPerRow_ + 32LL) * rows;
    if (log_)
        LogMessage(*log_, "write ", fileName_, "(", bytes, " of ", static_cast<long long>(kStatBufferBytes),
                   " buffer-bytes)");
}

// ---------------------------------------------------------------------------
// header and published record

int zonalstatistic::ZoneColumnCount() const
{
    if (IsPositionalZoneKind()) return numZones_;
    if (IsListKind()) return listLength_;
    return 0;
}

int zonalstatistic::ZoneOfColumn(int j) const { return IsListKind() ? listZone_[j] : j; }

namespace
{
// Puts the table's view into the first free entry of records[0 .. count-1];
// returns its index or -1 when the table is full.
int PublishRecord(StatisticsRecord* records, int count, std::int64_t valueCount, double* values,
                  double* accumulator, double* areaShares, const std::string* name, int* codes)
{
    if (!records || !values) return -1;
    for (int i = 0; i < count; ++i)
    {
        if (!records[i].IsFree()) continue;
        StatisticsRecord& r = records[i];
        r.year = r.month = r.day = r.hour = 0;
        r.count = valueCount;
        r.values = values;
        r.accumulator = accumulator;
        r.areaShares = areaShares;
        r.name = name;
        r.codes = codes;
        return i;
    }
    return -1;
}
}  // namespace

void zonalstatistic::WriteZoneCodeLabels()
{
    ZoneRecord* zones = Zones();
    std::fputs("YY\tMM\tDD\tHH", file_);
    for (int j = 1; j <= ZoneColumnCount(); ++j)
    {
        const double code = zones[ZoneOfColumn(j)].f(3);
        std::fprintf(file_, "\t\"%.0lf\"", code);
        codes_[j] = static_cast<int>(code);
    }
}

void zonalstatistic::WriteNameLine(const std::string& quantity, const std::string& module)
{
    std::fill(current_.begin(), current_.end(), 0.0);
    std::fill(accumulator_.begin(), accumulator_.end(), 0.0);
    nameText_ = quantity + "_submodel:" + module;
    std::fprintf(file_, "%s\n", nameText_.c_str());
}

void zonalstatistic::WriteZoneHeaderValues(const std::function<double(int zone)>& valueOfZone)
{
    std::fputs("--\t--\t--\t--", file_);
    for (int j = 1; j <= ZoneColumnCount(); ++j)
    {
        const double value = valueOfZone(ZoneOfColumn(j));
        std::fprintf(file_, "\t%.7lf", value);
        areaShares_[j] = value;
    }
}

int zonalstatistic::WriteStatHeader(const std::string& quantity, const std::string& module,
                                    StatisticsRecord* records, int count)
{
    if (!active_) return -1;
    SigintIgnoreGuard guard(SigintIgnoreGuard::After::RestoreDefault);
    OpenStatFile("wt");
    const int index = PublishRecord(records, count, valuesPerRow_, current_.data(), accumulator_.data(),
                                    areaShares_.data(), &nameText_, codes_.data());

    ZoneRecord* zones = Zones();
    const int zoneColumns = ZoneColumnCount();

    // line 1: column labels
    WriteZoneCodeLabels();
    std::fputs("\ttot_average\n", file_);
    codes_[zoneColumns + 1] = 0;

    // line 2: quantity and module
    WriteNameLine(quantity, module);

    // line 3: area shares of the zones
    WriteZoneHeaderValues([zones](int zone) { return zones[zone].f(4); });
    std::fputs("\t1.0000\n", file_);
    areaShares_[zoneColumns + 1] = 1.0;

    CloseStatFile();
    published_ = index >= 0 ? &records[index] : nullptr;
    return index;
}

// ---------------------------------------------------------------------------
// steps

void zonalstatistic::AddZoneValue(int row, int column, int zone, double value, double weight)
{
    if (!active_) return;
    ZoneRecord* zones = Zones();
    if (!zones || zone < 0 || zone > numZones_) return;
    ZoneRecord& z = zones[zone];
    z.f(1) += weight;
    double area = 0.0;
    if (row >= 1 && row <= rows_ && column >= 1 && column <= columns_ && areaGrid_ && areaGrid_[row] &&
        (area = areaGrid_[row][column]) > nodata_)
    {
        z.f(5) += area * weight;
        z.f(2) += value * area * weight;
    }
    else
    {
        // outside the grid or without a cell area: the cell counts with area 1
        z.f(5) += weight;
        z.f(2) += weight * value;
    }
}

void zonalstatistic::AddZoneValueToRow(ZoneRowSums& sums, int row, int column, int zone, double value,
                                       double weight) const
{
    if (!active_ || !Zones() || zone < 0 || zone > numZones_) return;
    ZoneRecord* z = sums.RowRecord(row, zone);
    if (!z) return;
    z->f(1) += weight;
    double area = 0.0;
    if (row >= 1 && row <= rows_ && column >= 1 && column <= columns_ && areaGrid_ && areaGrid_[row] &&
        (area = areaGrid_[row][column]) > nodata_)
    {
        z->f(5) += area * weight;
        z->f(2) += value * area * weight;
    }
    else
    {
        z->f(5) += weight;
        z->f(2) += weight * value;
    }
}

void zonalstatistic::MergeRowSums(const ZoneRowSums& sums)
{
    if (active_) sums.MergeInto(Zones());
}

void zonalstatistic::ResetZoneSums()
{
    if (!active_) return;
    ++stepsSinceRow_;
    ClearZoneStepSums(Zones(), numZones_);
}

void zonalstatistic::AddIntervalSums(int firstZone)
{
    ZoneRecord* zones = Zones();
    if (!zones) return;
    const bool all = CarriesAllSums();
    for (int z = firstZone; z <= numZones_; ++z)
    {
        if (all)
        {
            zones[z].f(1) += intervalWeight_[z];
            zones[z].f(5) += intervalArea_[z];
        }
        zones[z].f(2) += intervalValue_[z];
    }
}

void zonalstatistic::StoreIntervalSums()
{
    ZoneRecord* zones = Zones();
    if (!zones) return;
    for (int z = 0; z <= numZones_; ++z)
    {
        intervalWeight_[z] = zones[z].f(1);
        intervalValue_[z] = zones[z].f(2);
        intervalArea_[z] = zones[z].f(5);
    }
}

void zonalstatistic::StartRow(const StepDate& date)
{
    std::int64_t* row = &rowDates_[static_cast<std::size_t>(rowCount_) * 4];
    row[0] = date.year;
    row[1] = date.month;
    row[2] = date.day;
    row[3] = date.hour;
    newestCount_ = 0;
}

void zonalstatistic::PutRowValue(double value)
{
    if (newestCount_ >= valuesPerRow_) return;
    rowValues_[static_cast<std::size_t>(rowCount_) * valuesPerRow_ + newestCount_] = value;
    ++newestCount_;
    current_[newestCount_] = value;
}

void zonalstatistic::PutZoneRowValue(int zone, double value, int& listPosition)
{
    if (IsPositionalZoneKind())
    {
        PutRowValue(value);
    }
    else if (IsListKind())
    {
        while (listPosition <= listLength_ && listZone_[listPosition] == zone)
        {
            PutRowValue(value);
            ++listPosition;
        }
    }
}

void zonalstatistic::FinishRow()
{
    if (interval_ >= 2)
    {
        std::fill(intervalWeight_.begin(), intervalWeight_.end(), 0.0);
        std::fill(intervalValue_.begin(), intervalValue_.end(), 0.0);
        std::fill(intervalArea_.begin(), intervalArea_.end(), 0.0);
    }
    stepsSinceRow_ = 0;
    ++rowCount_;
    if (rowCount_ >= capacity_) FlushStatBuffer();
}

void zonalstatistic::EndStatStep(const StepDate& date, int /*flag*/)
{
    if (!active_) return;
    ZoneRecord* zones = Zones();
    if (interval_ >= 2) AddIntervalSums(0);
    const bool rowEnd = RowEndReached();
    if (rowEnd) StartRow(date);

    double valueSum = 0.0, areaSum = 0.0;
    int listPosition = 1;
    for (int z = 1; z <= numZones_ && zones; ++z)
    {
        const ZoneRecord& r = zones[z];
        const double value = (r.f(1) > 0.0 && r.f(5) != 0.0) ? r.f(2) / r.f(5) : 0.0;
        if (rowEnd) PutZoneRowValue(z, value, listPosition);
        valueSum += r.f(2);
        areaSum += r.f(5);
    }
    // area-weighted mean over all zones, listed or not
    const double total = areaSum > 0.0 ? valueSum / areaSum : 0.0;

    if (interval_ >= 2) StoreIntervalSums();
    if (!rowEnd) return;
    PutRowValue(total);
    FinishRow();
}

// ---------------------------------------------------------------------------
// routed discharge

routstatistic::routstatistic(int* errorOut, DiagnosticsLog* log, double** areaGrid, int rows, int columns,
                             ZoneRecord** zoneRecords, double* zoneValues, int numZones, int code,
                             int precision, std::string& fileName, const std::string& outputDirectory,
                             int listLength, const int* outputList)
    : zonalstatistic(errorOut, log, areaGrid, rows, columns, zoneRecords, numZones, code, precision, fileName,
                     outputDirectory, listLength, outputList),
      zoneValues_(zoneValues)
{
    if (!active_) return;
    // no total column (the capacity stays as computed with it)
    --valuesPerRow_;
    int arraySize = 0;
    if (kind_ == 1 || kind_ == 3)
    {
        arraySize = 2;
        observedCount_ = 1;
    }
    else if (kind_ == 2 || kind_ == 4)
    {
        arraySize = numZones_ + 2;
        observedCount_ = numZones_;
    }
    else
    {
        arraySize = listLength_ + 2;
        observedCount_ = listLength_;
    }
    observedCurrent_.assign(arraySize, 0.0);
    observedAccumulator_.assign(arraySize, 0.0);
    observedAreaShares_.assign(arraySize, 0.0);
    observedCodes_.assign(arraySize, 0);
    observedName_ = "observed Runoff";
}

int routstatistic::WriteStatHeader(const std::string& quantity, const std::string& module,
                                   StatisticsRecord* records, int count)
{
    if (!active_) return 0;
    SigintIgnoreGuard guard(SigintIgnoreGuard::After::RestoreDefault);
    OpenStatFile("wt");
    const int index = PublishRecord(records, count, valuesPerRow_, current_.data(), accumulator_.data(),
                                    areaShares_.data(), &nameText_, codes_.data());
    int observedIndex = -1;
    if (index >= 0 && index + 1 < count && records[index + 1].IsFree())
    {
        observedIndex = index + 1;
        StatisticsRecord& r = records[observedIndex];
        r.year = observedDate_[0];
        r.month = observedDate_[1];
        r.day = observedDate_[2];
        r.hour = observedDate_[3];
        r.count = observedCount_;
        r.values = observedCurrent_.data();
        r.accumulator = observedAccumulator_.data();
        r.areaShares = observedAreaShares_.data();
        r.name = &observedName_;
        r.codes = observedCodes_.data();
    }

    const int zoneColumns = ZoneColumnCount();

    // the observed record shows the routed record's codes and header values
    WriteZoneCodeLabels();
    std::fputs("\n", file_);
    for (int j = 1; j <= zoneColumns && j < static_cast<int>(observedCodes_.size()); ++j)
        observedCodes_[j] = codes_[j];

    WriteNameLine(quantity, module);

    const double* shown = zoneValues_;
    WriteZoneHeaderValues([shown](int zone) { return shown ? shown[zone] : 0.0; });
    std::fputs("\n", file_);
    for (int j = 1; j <= zoneColumns && j < static_cast<int>(observedAreaShares_.size()); ++j)
        observedAreaShares_[j] = areaShares_[j];

    CloseStatFile();
    published_ = index >= 0 ? &records[index] : nullptr;
    observedPublished_ = observedIndex >= 0 ? &records[observedIndex] : nullptr;
    return observedIndex;
}

void routstatistic::FinishStatistics() { zonalstatistic::FinishStatistics(); }

void routstatistic::EndRoutStatStep(const StepDate& date)
{
    if (!active_) return;
    ZoneRecord* zones = Zones();
    if (interval_ >= 2) AddIntervalSums(1);
    const bool rowEnd = RowEndReached();
    if (rowEnd)
    {
        StartRow(date);
        observedDate_[0] = date.year;
        observedDate_[1] = date.month;
        observedDate_[2] = date.day;
        observedDate_[3] = date.hour;
    }
    int listPosition = 1;
    for (int z = 1; z <= numZones_ && zones && rowEnd; ++z)
    {
        const ZoneRecord& r = zones[z];
        double value = 0.0;
        if (r.f(1) > 0.0 && r.f(5) != 0.0) value = (r.f(2) / r.f(1)) * (r.f(1) / r.f(5));
        PutZoneRowValue(z, value, listPosition);
    }
    if (interval_ >= 2) StoreIntervalSums();
    if (!rowEnd) return;
    FinishRow();
}

FitMeasures ComputeFitMeasures(const FitSums& sums)
{
    FitMeasures m;
    const double n = sums.f(1), sd = sums.f(2), sdd = sums.f(3);
    const double count = sums.f(4), so = sums.f(5), soo = sums.f(6);
    const double observedVariance = count > 2 ? (soo - so * so / count) / (count - 1) : 0.0;
    // Too few pairs or observations without variance: no meaningful fit.
    if (n <= 2 || observedVariance == 0.0) return m;
    m.rSquare = 1.0 - (sdd / (n - 1)) / observedVariance;
    m.coefficient = 1.0 - ((sdd - sd * sd / n) / (n - 1)) / observedVariance;
    m.valid = true;
    return m;
}

void routstatistic::WriteFitTables(FitSums* const* linearSums, FitSums* const* logSums)
{
    if (!active_) return;
    FlushStatBuffer();
    SigintIgnoreGuard guard(SigintIgnoreGuard::After::RestoreDefault);
    OpenStatFile("a+");

    struct Block
    {
        const char* lower;
        const char* upper;
        FitSums* const* sums;
        bool coefficient;
    };
    const Block blocks[4] = {
        {"lin. R-square", "LIN. R-SQUARE", linearSums, false},
        {"log. R-square", "LOG. R-SQUARE", logSums, false},
        {"coeff.var.lin", "COEFF.VAR.LIN", linearSums, true},
        {"coeff.var.log", "COEFF.VAR.LOG", logSums, true},
    };
    ZoneRecord* zones = Zones();
    const int zoneColumns = ZoneColumnCount();
    const int decimals = precision_ - 1;
    for (int b = 0; b < 4; ++b)
    {
        std::fputs(kFitSeparator, file_);
        for (int s = 0; s < kFitShifts; ++s)
        {
            const int shift = s - 10;
            std::fprintf(file_, "%s\t%d", shift == 0 ? blocks[b].upper : blocks[b].lower, shift);
            for (int j = 1; j <= zoneColumns; ++j)
            {
                const int zone = ZoneOfColumn(j);
                FitMeasures m;
                if (blocks[b].sums && blocks[b].sums[s]) m = ComputeFitMeasures(blocks[b].sums[s][zone]);
                const double value = blocks[b].coefficient ? m.coefficient : m.rSquare;
                std::fprintf(file_, "\t%.*lf", decimals, value);
                // The no-shift linear coefficient goes back into the zone
                // record; a zone without a meaningful fit keeps its record.
                if (b == 2 && shift == 0 && m.valid && zones)
                {
                    zones[zone].f(2) = m.coefficient;
                    zones[zone].f(1) = 1.0;
                }
            }
            std::fputc('\n', file_);
        }
    }
    std::fputs(kFitSeparator, file_);
    CloseStatFile();
}
