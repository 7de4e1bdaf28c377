/*
 * Collects cell values into per-zone sums and hands them to a zonalstatistic, which writes the
 * table. Open comes first, since the other calls do nothing without a table. A step then runs from
 * Reset through the adding calls to End. Sums travel either through rows_, which End merges, or
 * straight into the zone records that the table reaches through zones_->data.
 */
#include "kernel/zonetable.h"

#include <algorithm>

#include "kernel/errors.h"

ZoneTableSource ZoneTableSource::Of(const modelobject& owner, int outputListCount, const int* outputList)
{
    ZoneTableSource s;
    s.log = owner.log;
    s.relCellArea = owner.relCellArea;
    s.nrows = owner.Setup().nrows;
    s.ncols = owner.Setup().ncols;
    s.zoneTable = owner.Setup().zoneTable;
    s.numZones = owner.Setup().numZones;
    s.outputDirectory = owner.Setup().outputDirectory;
    s.outputListCount = outputListCount;
    s.outputList = outputList;
    return s;
}

ZoneTableSource ZoneTableSource::Of(const teilmodellklasse& owner)
{
    return Of(owner, owner.Setup().outputListCount, owner.Setup().outputList);
}

void ZoneStatisticsTable::Open(const ZoneTableSource& source, std::string fileName, int code, int precision,
                               const std::string& title, const std::string& second, StatisticsRecord* records,
                               int recordCount)
{
    // The old table goes first, because it holds the address of a pointer inside the zones_
    // replaced below.
    table_.reset();
    rows_.reset();
    zones_ = std::make_unique<Zones>();
    std::vector<ZoneRecord>& own = zones_->records;
    // One record more than there are zones, as zone codes index directly: 3 zones give records 0
    // to 3.
    own.assign(static_cast<std::size_t>(std::max(source.numZones, 0)) + 1, ZoneRecord{});
    for (int z = 0; z <= source.numZones && source.zoneTable; ++z)
    {
        own[z].f(3) = source.zoneTable[z].f(3);
        own[z].f(4) = source.zoneTable[z].f(4);
    }
    // Taken after the assign, which may move the storage; the records must not be resized from
    // here on.
    zones_->data = own.data();
    fileName_ = std::move(fileName);
    int error = 0;
    table_ = std::make_unique<zonalstatistic>(
        &error, source.log, source.relCellArea, source.nrows, source.ncols, &zones_->data, source.numZones,
        code, precision, fileName_, source.outputDirectory, source.outputListCount, source.outputList);
    if (error != 0)
    {
        // Dropped before the throw, so IsOpen is false and later calls do nothing.
        table_.reset();
        throw ModelError{error};
    }
    if (table_->IsActive()) rows_ = std::make_unique<ZoneRowSums>(1, source.nrows, source.numZones);
    table_->WriteStatHeader(title, second, records, recordCount);
}

void ZoneStatisticsTable::Reset()
{
    if (!table_) return;
    table_->ResetZoneSums();
    if (rows_) rows_->Reset();
}

void ZoneStatisticsTable::ClearSums()
{
    if (!table_) return;
    // Fields 3 and 4 stay, since SetZoneMean still needs the share in field 4.
    for (ZoneRecord& z : zones_->records) z.f(1) = z.f(2) = z.f(5) = 0.0;
    if (rows_) rows_->Reset();
}

void ZoneStatisticsTable::Add(int row, int column, int zone, double value, double weight)
{
    if (rows_ && zone > 0) table_->AddZoneValueToRow(*rows_, row, column, zone, value, weight);
}

void ZoneStatisticsTable::AddInOrder(int row, int column, int zone, double value, double weight)
{
    if (table_ && zone > 0) table_->AddZoneValue(row, column, zone, value, weight);
}

void ZoneStatisticsTable::AddSums(int row, int zone, double count, double valueSum, double weightSum)
{
    if (!rows_ || zone <= 0) return;
    ZoneRecord* z = rows_->RowRecord(row, zone);
    if (!z) return;
    z->f(1) += count;
    z->f(2) += valueSum;
    z->f(5) += weightSum;
}

void ZoneStatisticsTable::SetZoneMean(int zone, double value)
{
    if (!table_ || zone <= 0 || zone >= static_cast<int>(zones_->records.size())) return;
    ZoneRecord& z = zones_->records[static_cast<std::size_t>(zone)];
    // Assigns instead of adding, so earlier sums of the zone are replaced. With share 0.25 and
    // value 8, field 2 becomes 2, and 2 / 0.25 gives 8 again.
    z.f(1) = z.f(5) = z.f(4);
    z.f(2) = z.f(4) * value;
}

void ZoneStatisticsTable::End(const StepDate& date)
{
    if (!table_) return;
    if (rows_)
    {
        // Merged before the step ends, or its row would lack these sums; emptied afterwards so
        // that another End cannot add them twice.
        table_->MergeRowSums(*rows_);
        rows_->Reset();
    }
    table_->EndStatStep(date, 1);
}

void ZoneStatisticsTable::Flush()
{
    if (table_) table_->FlushStatBuffer();
}

void ZoneStatisticsTable::Finish()
{
    // the table is gone afterwards even when its last rows fail to reach
    // the file (the failure's code is thrown on)
    const std::unique_ptr<zonalstatistic> table = std::move(table_);
    rows_.reset();
    if (table) table->FinishStatistics();
}
