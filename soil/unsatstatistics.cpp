// Zone statistics of the unsaturated zone: tables, step sums, solver repetitions.
#include "soil/unsatstatistics.h"

void UnsatZoneStatistics::Open(const ZoneTableSource& source, const std::string& key,
                               const std::string& fileName, int code, int precision, const std::string& title,
                               const std::string& moduleName, StatisticsRecord* records, int recordCount)
{
    tables_[key].Open(source, fileName, code, precision, title, moduleName, records, recordCount);
}

ZoneStatisticsTable* UnsatZoneStatistics::Table(const std::string& key)
{
    auto it = tables_.find(key);
    return it == tables_.end() || !it->second.IsOpen() ? nullptr : &it->second;
}

void UnsatZoneStatistics::BeginStep()
{
    for (auto& s : tables_) s.second.Reset();
}

void UnsatZoneStatistics::EndStep(int year, int month, int day, int hour)
{
    for (auto& s : tables_) s.second.End(year, month, day, hour);
}

void UnsatZoneStatistics::SetZoneMean(const std::string& key, int zone, double value)
{
    auto it = tables_.find(key);
    if (it != tables_.end()) it->second.SetZoneMean(zone, value);
}

void UnsatZoneStatistics::Flush()
{
    for (auto& s : tables_) s.second.Flush();
}

void UnsatZoneStatistics::Finish()
{
    for (auto& s : tables_) s.second.Finish();
}

std::vector<UnsatZoneStatistics::Feed> UnsatZoneStatistics::Feeds(const std::vector<FeedSpec>& specs,
                                                                  bool lastSubStep)
{
    std::vector<Feed> feeds;
    for (const FeedSpec& f : specs)
    {
        if (f.storage && !lastSubStep) continue;
        ZoneStatisticsTable* table = Table(f.key);
        if (!table || !f.grid) continue;
        feeds.push_back(Feed{table, f.grid, f.factor});
    }
    return feeds;
}

void UnsatZoneStatistics::AddRepetitions(long halved, long unconverged)
{
#pragma omp atomic
    repetitions_.halved += halved;
#pragma omp atomic
    repetitions_.unconverged += unconverged;
}

UnsatZoneStatistics::Repetitions UnsatZoneStatistics::TakeRepetitions()
{
    const Repetitions taken = repetitions_;
    repetitions_ = Repetitions();
    return taken;
}
