// Zone statistics of the unsaturated zone: tables, step sums, solver repetitions.
#include "soil/unsatstatistics.h"

#include "kernel/errors.h"
#include "soil/unsatcontext.h"
#include "soil/unsatpoint.h"

// Keeps one output table per string key and moves cell values into them step by step. The Open
// functions run at set-up and create the map entries that later lookups rely on. Within a step the
// order is BeginStep, then the cell values through Feeds or GlacierThawStatistics and zone values
// through SetZoneMean, then EndStep. Lookups never create a table, so a key that was not opened is
// skipped. The solver's repetition counters are separate from the tables and are gathered by
// worker threads.
void UnsatZoneStatistics::Open(const ZoneTableSource& source, const std::string& key,
                               const std::string& fileName, int code, int precision, const std::string& title,
                               const std::string& moduleName, StatisticsRecord* records, int recordCount)
{
    // operator[] creates the entry even if the table stays closed afterwards, which is why Has can
    // be true while Table returns null.
    tables_[key].Open(source, fileName, code, precision, title, moduleName, records, recordCount);
}

ZoneTableOwner ZoneTableOwner::Of(const SoilModelContext& module)
{
    // The values follow the member order of ZoneTableOwner; the records pointer is borrowed from
    // the set-up and must stay valid while tables are opened with it.
    return {module.ZoneTables(), module.ModuleName(), module.Setup().statisticsRecords,
            module.Setup().statisticsRecordCount};
}

void UnsatZoneStatistics::OpenLine(const ZoneTableOwner& owner, const std::string& key,
                                   const StatisticsLine& line, const std::string& title, int precision)
{
    Open(owner.source, key, line.name, line.code, precision, title, owner.moduleName, owner.records,
         owner.recordCount);
}

void UnsatZoneStatistics::OpenFirst(const ZoneTableOwner& owner, const UnsatModelSettings& settings,
                                    const HeatTransferSettings& heat)
{
    // the section's lines in the order the tables open
    struct FirstTable
    {
        const char* key;
        int line;
        const char* title;
        int precision;
    };
    // Keys are matched exactly, including case ("Qg" but "QB"), so a key changed here must also
    // change wherever values are fed under it.
    static const FirstTable kTables[] = {
        {"GWSTAND", kStatGwStand, "groundwater level [m below surface] (GWSTAND)", 5},
        {"GWN", kStatGwn, "groundwater recharge per zone [mm] (GWN)", 5},
        {"SB_1", kStatSb1, "rel. soil moisture 0..root depth per zone ", 5},
        {"SB_2", kStatSb2, "abs. soil moisture 0..profile depth per zone ", 5},
        {"ROOT", kStatRoot, "root depth [mm per zone] ", 5},
        {"INFEX", kStatInfex, "Infiltration excess [mm per zone]  ", 5},
        {"QD", kStatQd, "direct discharge [mm per Zone] (QD)", 6},
        {"QI", kStatQi, "Interflow [mm per zone]", 6},
        {"QB", kStatQb, "base flow [mm per Zone]", 6},
        {"Qg", kStatQg, "total runoff [mm per zone] (sum of QB, QI und QD)", 6},
        {"MACRO", kStatMacro, "macropore_infiltration_per_zone_[mm] ", 6},
        {"INFILT", kStatInfilt, "total_infiltration_per_zone_[mm] ", 6},
    };
    for (const FirstTable& t : kTables)
        OpenLine(owner, t.key, settings.statistics[static_cast<std::size_t>(t.line)], t.title, t.precision);
    // Without method 3 the key is absent, so a SUBSTEPS feed is dropped by Feeds without further
    // tests.
    if (settings.method == 3)
        OpenLine(owner, "SUBSTEPS", settings.substepStatistics, "Number_of_Substeps_per_Time_Step[-] ", 6);
    if (heat.IsEnabled()) OpenLine(owner, "THAWDEPTH", heat.thawDepthStatistics, "soil thaw depth [m] ", 5);
}

void UnsatZoneStatistics::OpenDrainageAndPonding(const ZoneTableOwner& owner,
                                                 const UnsatModelSettings& settings, bool drainage,
                                                 bool ponding)
{
    const auto& s = settings.statistics;
    if (drainage) OpenLine(owner, "QDRAIN", s[kStatQDrain], "drainage discharge [mm per zone] (QDRAIN)", 5);
    if (ponding) OpenLine(owner, "POND", s[kStatPond], "ponding water storage content [mm per zone]  ", 5);
}

void UnsatZoneStatistics::OpenGlacierResizing(const ZoneTableOwner& owner, const UnsatModelSettings& settings)
{
    const auto& s = settings.statistics;
    // A copy, so that the new file name leaves the SB_2 settings untouched while the statistics
    // code is carried over.
    StatisticsLine immo = s[kStatSb2];
    immo.name = ImmobilisedStatisticsName(immo.name);
    if (immo.name.empty())
    {
        LogMessage(*owner.source.log, "FATAL: the name of the SB_2 statistics (", s[kStatSb2].name,
                   ") has no extension; the statistics of immobilised soil water need one");
        throw ModelError{kNonIntegerExceptionCode};
    }
    OpenLine(owner, "SB_2_immo", immo,
             "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ", 5);
}

// Returns null both for an unknown key and for a table that is not open. The pointer stays valid
// when further tables are opened, because std::map does not move its elements.
ZoneStatisticsTable* UnsatZoneStatistics::Table(const std::string& key)
{
    auto it = tables_.find(key);
    return it == tables_.end() || !it->second.IsOpen() ? nullptr : &it->second;
}

void UnsatZoneStatistics::BeginStep()
{
    for (auto& s : tables_) s.second.Reset();
}

// The map is walked in key order, not in the order the tables were opened.
void UnsatZoneStatistics::EndStep(const StepDate& date)
{
    for (auto& s : tables_) s.second.End(date);
}

// Unlike Table, this tests only that the key exists, not that its table is open.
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
        // With four sub-steps, a store such as SB_1 gets no feed in the first three and one in the
        // fourth, while a flux such as GWN gets one in each.
        if (f.storage && !lastSubStep) continue;
        ZoneStatisticsTable* table = Table(f.key);
        if (!table || !f.grid) continue;
        feeds.push_back(Feed{table, f.grid, f.factor});
    }
    return feeds;
}

// Each counter is updated atomically, but the two are not updated as a pair; TakeRepetitions reads
// them without protection and so must run outside the parallel cell loop.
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

// ---------------------------------------------------------------------------
// statistics of glacier resizing and thaw depth

GlacierThawStatistics GlacierThawStatistics::Open(UnsatZoneStatistics& statistics, double** glacier,
                                                  double** glacierOld, double** profileWater,
                                                  double** thawDepth, bool heatTransfer)
{
    // A table pointer is set only when the table is open and its own value grid exists, so AddCell
    // can use the pointer as its switch.
    GlacierThawStatistics t;
    ZoneStatisticsTable* immo = glacierOld ? statistics.Table("SB_2_immo") : nullptr;
    ZoneStatisticsTable* thaw = heatTransfer ? statistics.Table("THAWDEPTH") : nullptr;
    if (immo && profileWater) t.immobilised = immo;
    if (thaw && thawDepth) t.thaw = thaw;
    t.glacier = glacier;
    t.glacierOld = glacierOld;
    t.profileWater = profileWater;
    t.thawDepth = thawDepth;
    return t;
}

void GlacierThawStatistics::AddCell(int r, int c, int k, double g) const
{
    if (immobilised)
    {
        // soil water immobilised (positive) or set free by the glacier's change of area
        const double now = glacier[r][c], old = glacierOld[r][c];
        // A negative share, now or before, gives 0 instead of a false change; the cell is still
        // added with that 0 and keeps its weight.
        const double v = now != old && now >= 0.0 && old >= 0.0 ? (old - now) * profileWater[r][c] : 0.0;
        // Both shares get the same value and their weights sum to 1: g = 0.3 adds v with 0.7 and
        // again with 0.3. A share of zero is left out.
        if (g < 1.0) immobilised->Add(r, c, k, v, 1.0 - g);
        if (g > 0.0) immobilised->Add(r, c, k, v, g);
    }
    if (thaw) thaw->Add(r, c, k, thawDepth[r][c], 1.0);
}
