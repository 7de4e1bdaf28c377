// Snow model: the statistics tables of the step and the grid output.
#include <algorithm>
#include <cmath>
#include <memory>

#include "kernel/cellloop.h"
#include "kernel/gridstore.h"
#include "surface/snowmod.h"

using namespace snowphys;

// ---------------------------------------------------------------------------
// statistics

void schneemodellklasse::CreateStatTable(StatTable& stat, int precision, const std::string& header)
{
    // Takes file name and code from the table's own output name; the records shared by the whole
    // setup are passed on unchanged. Later code asks IsOpen before it ends or flushes a table.
    stat.table.Open(*this, stat.name.file, stat.name.code, precision, header, moduleName,
                    Setup().statisticsRecords, Setup().statisticsRecordCount);
}

// The snow method decides which tables exist: method 1 gets the first eight, method 11 adds the
// two temperatures, and method 7, with energy balance and slides, gets all thirteen.
void schneemodellklasse::CreateStatistics()
{
    CreateStatTable(outflowStat, 3, "snow_melt_(effective_outflow_from_snow_cover)___");
    CreateStatTable(meltOnlyStat, 3, "snow_melt_only(effective_outflow_from_snow_cover)___");
    CreateStatTable(totalStat, 2, "snow_storage_in_mm___");
    CreateStatTable(snowDaysStat, 2, "snow_days____");
    CreateStatTable(snowAgeStat, 2, "snow_age____");
    CreateStatTable(snowStat, 2, "p_snow____");
    CreateStatTable(rainStat, 2, "p_rain____");
    CreateStatTable(albedoStat, 2, "albedo____");
    if (IsEnergyBalanceMethod(method))
    {
        CreateStatTable(snowTempStat, 2, "snowtemp____");
        CreateStatTable(surfTempStat, 2, "surftemp____");
    }
    // Having a deposition index is not enough here: methods 10, 11 and 13 use one but have no
    // slides, so they get no mass tables.
    if (HasSlides(method))
    {
        CreateStatTable(inputMassStat, 2, "input_mass____");
        CreateStatTable(mobileMassStat, 2, "mobile_mass____");
        CreateStatTable(depositionStat, 2, "deposition____");
    }
}

const std::vector<schneemodellklasse::StatTable*>& schneemodellklasse::StatTablesInOrder()
{
    std::vector<StatTable*>& list = openTables_;
    // Clearing keeps the capacity. The returned reference points to this same member, so the next
    // call rewrites a list that a caller still holds.
    list.clear();
    for (StatTable* s :
         {&totalStat, &outflowStat, &meltOnlyStat, &snowDaysStat, &snowAgeStat, &snowStat, &rainStat,
          &albedoStat, &snowTempStat, &surfTempStat, &inputMassStat, &mobileMassStat, &depositionStat,
          // glaciers and permafrost; the total glacier melt ends its step last
          &glacier_.snowWithoutGlacierStat, &glacier_.firnMeltStat, &glacier_.iceMeltStat,
          &glacier_.snowOnGlacierStat, &glacier_.firnStat, &glacier_.massBalanceStat,
          &glacier_.massBalanceGlacierStat, &glacier_.thawDepthStat, &glacier_.glacierTotalStat})
        if (s->table.IsOpen()) list.push_back(s);
    return list;
}

// Works in a fixed order: reset the sums, gather them per row over the cells, merge the rows, end
// the tables' steps, then run the glacier runoff.
void schneemodellklasse::WriteStatistics()
{
    CellDomain domain = CellDomainOf(*this);
    const bool energy = IsEnergyBalanceMethod(method);
    glacier_.ResetStepSums(Setup().nrows);
    const GlacierContext glacierContext = GlacierContextOf();
    const bool glacierStatistics = glacier_.permafrostActive || HasGlacierModel();
    // Maps a cell's zone code to its 1-based zone index. Rounding absorbs grid noise, so 2.9999
    // counts as code 3. A code outside 0..maxZoneCode, or a missing index table, gives 0, which
    // the loop skips.
    const auto zoneOf = [&](int r, int c)
    {
        const int code = static_cast<int>(std::lround(zoneGrid[r][c]));
        if (code < 0 || code > Setup().maxZoneCode || !Setup().zoneIndexByCode) return 0;
        return Setup().zoneIndexByCode[code];
    };

    // The tables of every cell, those of glaciers and permafrost and the
    // subbasins' glacier sums gather their sums per row in the cell loop.
    // Each table adds its rows in row order at its end, the glacier sums
    // right after the loop.
    StatTable* const plain[] = {&totalStat,     &outflowStat,    &meltOnlyStat,  &snowDaysStat, &snowAgeStat,
                                &snowStat,      &rainStat,       &albedoStat,    &snowTempStat, &surfTempStat,
                                &inputMassStat, &mobileMassStat, &depositionStat};
    const std::size_t tracerTables = static_cast<std::size_t>(std::max(tracerCount, 0));
    // The row sums are allocated again only when the number of tracers changes; otherwise they are
    // reused and just reset. This list counts from 0 while tracers count from 1, hence the index i
    // - 1 below.
    if (statRowSums.size() != tracerTables)
    {
        statRowSums.clear();
        for (std::size_t k = 0; k < tracerTables; ++k)
            statRowSums.push_back(std::make_unique<ZoneRowSums>(1, Setup().nrows, Setup().numZones));
    }
    for (auto& sums : statRowSums) sums->Reset();

    CellLoop loop(domain);
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!domain.IsComputed(r, c)) continue;
                const int zone = zoneOf(r, c);
                if (zone < 1) continue;
                // k walks through plain, so the add calls below must keep exactly the order of
                // that array. A value that does not count still needs its call, because k advances
                // there too; leaving one out would shift all later values into the wrong table.
                std::size_t k = 0;
                const auto add = [&](double value, bool counted = true)
                {
                    if (counted) plain[k]->table.Add(r, c, zone, value, 1.0);
                    ++k;
                };
                add(solid.data[r][c] + liquid.data[r][c]);
                add(outflow.data[r][c]);
                add(meltOnly.data[r][c]);
                add(daysSnow.data[r][c]);
                add(snowAge.data[r][c]);
                add(snowFraction.data[r][c]);
                add(rainFraction.data[r][c]);
                add(albedo[r][c]);
                // The physics sets both temperatures to nodata once a pack is gone, so such cells
                // stay out of the table. The energy test comes first and keeps the grid from being
                // read for other methods.
                add(energy ? snowTemp.data[r][c] : 0.0, energy && snowTemp.data[r][c] > Setup().nodata + 1.0);
                add(energy ? surfTemp.data[r][c] : 0.0, energy && surfTemp.data[r][c] > Setup().nodata + 1.0);
                // The input mass grid stands for all three mass grids, so they must be allocated
                // together.
                const bool mass = inputMass.data != nullptr;
                add(mass ? inputMass.data[r][c] : 0.0, mass);
                add(mass ? mobileMass.data[r][c] : 0.0, mass);
                add(mass ? deposition.data[r][c] : 0.0, mass);
                // Tracer values are gathered only on cells without any glacier share.
                if (GlacierFraction(r, c) <= 0.0)
                    for (int i = 1; i <= tracerCount; ++i)
                    {
                        TracerStore& t = *tracers[static_cast<std::size_t>(i)];
                        if (!t.statistics) continue;
                        const bool evaporating = tracerTable[static_cast<std::size_t>(i)].evaporating == 1;
                        // An evaporating tracer passes the cell's snow water, solid plus liquid,
                        // as its last argument; the others pass 1.
                        t.statistics->AddZoneValueToRow(
                            *statRowSums[static_cast<std::size_t>(i) - 1], r, c, zone, t.storage[r][c],
                            evaporating ? solid.data[r][c] + liquid.data[r][c] : 1.0);
                    }
                if (glacierStatistics) glacier_.AddStatistics(glacierContext, r, c, zone);
            }
        });
    glacier_.MergeStepSums();
    for (int i = 1; i <= tracerCount; ++i)
    {
        TracerStore& t = *tracers[static_cast<std::size_t>(i)];
        // This only merges the rows. The tracer step itself ends in UpdateGridOutput, which
        // therefore has to run after this method.
        if (t.statistics) t.statistics->MergeRowSums(*statRowSums[static_cast<std::size_t>(i) - 1]);
    }

    for (StatTable* s : StatTablesInOrder())
        if (s != &glacier_.glacierTotalStat) s->table.End(Date());
    // Runs after MergeStepSums, so the subbasins' glacier sums are complete. The total glacier
    // melt table was left out of the loop above for this reason.
    if (HasGlacierModel()) glacier_.RunoffStep(glacierContext);
}

void schneemodellklasse::UpdateGridOutput()
{
    // A grid is written only if it is allocated and has a positive index, so grids the method does
    // not use drop out here.
    for (ModuleGrid* g : {&total, &solid, &liquid, &daysSnow, &snowAge, &snowFraction, &rainFraction,
                          &outflow, &meltOnly, &inputMass, &mobileMass, &deposition, &snowTemp, &surfTemp,
                          &glacier_.meltFromFirn, &glacier_.meltFromIce})
        if (g->data && g->index > 0) UpdateStatisticGrids(g->index, true, false);
    // The firn total is written directly, without passing through UpdateStatisticGrids as the
    // other grids do.
    if (glacier_.firnTotal.data && glacier_.firnTotal.index > 0)
        WriteRegisteredGrid(glacier_.firnTotal.index);
    const bool dynamic = glacier::IsDynamicGlacierMethod(glacier_.glacierMethod);
    for (ModuleGrid* g :
         {&glacier_.massBalance, &glacier_.oldMassBalance, &glacier_.glacierSolid, &glacier_.glacierLiquid,
          &glacier_.glacierTotal, &glacier_.snowMeltOnGlacier, &glacier_.glacierSurfTemp,
          &glacier_.glacierSnowTemp, &glacier_.glacierSnowEvaporation})
    {
        // a static glacier writes the snow cover of its glacierized part (for a warm start)
        const bool snowCover =
            g == &glacier_.glacierSolid || g == &glacier_.glacierLiquid || g == &glacier_.glacierTotal;
        // With a static glacier only the solid, liquid and total snow grids pass; mass balance,
        // melt, temperature and evaporation grids need a dynamic method.
        if ((dynamic || snowCover) && g->data && g->index > 0) UpdateStatisticGrids(g->index, true, false);
    }
    for (int i = 1; i <= tracerCount; ++i)
    {
        TracerStore& t = *tracers[static_cast<std::size_t>(i)];
        if (t.statistics) t.statistics->EndStatStep(Date(), 1);
        UpdateStatisticGrids(t.storageIndex, true, false);
    }
}

void schneemodellklasse::FlushStatistics()
{
    if (!IsActive()) return;
    // Unlike the loop that ends the steps, this one includes the total glacier melt table.
    for (StatTable* s : StatTablesInOrder()) s->table.Flush();
    // Goes by the size of the list, not by tracerCount, and tests each pointer, so an empty list
    // or slot is skipped.
    for (std::size_t i = 1; i < tracers.size(); ++i)
        if (tracers[i] && tracers[i]->statistics) tracers[i]->statistics->FlushStatBuffer();
}
