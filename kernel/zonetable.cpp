#include "kernel/zonetable.h"

#include <algorithm>

#include "kernel/errors.h"

void ZoneStatisticsTable::Open(const teilmodellklasse& owner, std::string fileName, int code, int precision,
                               const std::string& title, const std::string& second, StatisticsRecord* records,
                               int recordCount)
{
    zones_.assign(static_cast<std::size_t>(std::max(owner.numZones, 0)) + 1, ZoneRecord{});
    for (int z = 0; z <= owner.numZones && owner.zoneTable; ++z)
    {
        zones_[z].f(3) = owner.zoneTable[z].f(3);
        zones_[z].f(4) = owner.zoneTable[z].f(4);
    }
    data_ = zones_.data();
    int error = 0;
    table_ = std::make_unique<zonalstatistic>(&error, owner.log, owner.relCellArea, owner.nrows, owner.ncols,
                                              &data_, owner.numZones, code, precision, fileName,
                                              owner.outputDirectory, owner.outputListCount, owner.outputList);
    if (error != 0) throw ModelError{error};
    rows_ = std::make_unique<ZoneRowSums>(1, owner.nrows, owner.numZones);
    table_->WriteStatHeader(title, second, records, recordCount);
}

void ZoneStatisticsTable::Reset()
{
    if (!table_) return;
    table_->ResetZoneSums();
    rows_->Reset();
}

void ZoneStatisticsTable::ClearSums()
{
    if (!table_) return;
    for (ZoneRecord& z : zones_) z.f(1) = z.f(2) = z.f(5) = 0.0;
    rows_->Reset();
}

void ZoneStatisticsTable::Add(int row, int column, int zone, double value, double weight)
{
    if (table_ && zone > 0) table_->AddZoneValueToRow(*rows_, row, column, zone, value, weight);
}

void ZoneStatisticsTable::AddSums(int row, int zone, double count, double valueSum, double weightSum)
{
    if (!table_ || zone <= 0) return;
    ZoneRecord* z = rows_->RowRecord(row, zone);
    if (!z) return;
    z->f(1) += count;
    z->f(2) += valueSum;
    z->f(5) += weightSum;
}

void ZoneStatisticsTable::End(long year, long month, long day, long hour)
{
    if (!table_) return;
    table_->MergeRowSums(*rows_);
    rows_->Reset();
    table_->EndStatStep(year, month, day, hour, 1);
}

void ZoneStatisticsTable::Flush()
{
    if (table_) table_->FlushStatBuffer();
}

void ZoneStatisticsTable::Finish()
{
    if (table_) table_->FinishStatistics();
    table_.reset();
    rows_.reset();
}
