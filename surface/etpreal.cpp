// Evapotranspiration model: evaporation from the snow cover and real
// evapotranspiration of the step, with their statistics.
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "kernel/cellloop.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "surface/etpetr.h"

// ---------------------------------------------------------------------------
// snow evaporation

void verdunstungsmodellklasse::SnowEvaporation(const StepDate& date)
{
    // Without a solid snow storage the snow evaporation keeps the zero that PotentialCell wrote,
    // and the demand passes on unreduced.
    if (!IsActive() || !solidSnowStorage) return;
    const int n = layerCount;
    SetDate(date);
    Progress("snow_evaporation", date.hour);

    // Must come before the list below is built, because the list takes the pointers as they are at
    // that moment. The two glacier entries can still be null afterwards.
    FindGlacierSnowGrids();
    snowStat.Reset();

    // For these snow methods no evaporation is taken from the storage here. Where snow lies, the
    // demand of layers and soil is simply cancelled, and the snow evaporation grid is left
    // untouched.
    const bool energyBalance = snowMethod == 5 || snowMethod == 6 || snowMethod == 7 || snowMethod == 11;
    std::vector<double**> copied;
    if (hruGrid)
    {
        copied.insert(copied.end(), potTranspiration.begin(), potTranspiration.end());
        copied.insert(copied.end(), potInterception.begin(), potInterception.end());
        copied.push_back(potEvaporation);
        copied.push_back(snowEvaporation);
        copied.push_back(glacierSnowEvaporation);
        copied.push_back(solidSnowStorage);
        copied.push_back(glacierSolidSnow);
    }
    // (represented cells first take their unit's values, so with response
    // units the statistics follow in a loop of their own)
    const auto statisticsOfRow = [&](int r, ColumnSpan span)
    {
        for (int c = span.first; c <= span.last; ++c)
        {
            if (!cells_.IsComputed(r, c)) continue;
            // The list includes the reduced demands and the snow storages, so a represented cell
            // ends the step with the same remaining demand and snow as its unit's cell.
            if (IsRepresented(r, c)) CopyFromRepresentative(r, c, copied);
            snowStat.Add(r, c, surface::ZoneNumberOf(*this, zoneGrid[r][c]), snowEvaporation[r][c], 1.0);
        }
    };
    // what the snow cover serves of the demands of a row
    const auto snowOfRow = [&](int r, ColumnSpan span)
    {
        for (int c = span.first; c <= span.last; ++c)
        {
            if (!cells_.IsComputed(r, c)) continue;
            // A reference, so that each served demand lowers the storage at once and the next
            // layer finds only what is left.
            double& snow = solidSnowStorage[r][c];
            if (energyBalance)
            {
                if (snow > 0.0)
                {
                    for (int k = 1; k <= n; ++k)
                        if (landuseLayer[k][r][c] > Setup().nodata) potTranspiration[k][r][c] = 0.0;
                    potEvaporation[r][c] = 0.0;
                }
                continue;
            }
            snowEvaporation[r][c] = 0.0;
            if (glacierSnowEvaporation) glacierSnowEvaporation[r][c] = 0.0;
            const double g = GlacierFraction(r, c);
            // Layers are served from the first to the last and the soil after them. With 0.5 mm of
            // snow and demands of 0.3 and 0.4 mm, the first layer gets 0.3, the second 0.2 and the
            // soil nothing; the second keeps a demand of 0.2 mm for the soil model.
            if (g < 1.0 && snow > 0.0)
            {
                for (int k = 1; k <= n; ++k)
                    if (landuseLayer[k][r][c] > Setup().nodata)
                        snowEvaporation[r][c] += evap::ServeDemand(potTranspiration[k][r][c], snow);
                snowEvaporation[r][c] += evap::ServeDemand(potEvaporation[r][c], snow);
            }
            if (g > 0.0 && glacierSnowEvaporation && glacierSolidSnow)
            {
                // The glacier part has a snow storage of its own. Because it serves copies, the
                // demand left for the ice-free part is not lowered by what evaporates on the ice.
                double& glacierSnow = glacierSolidSnow[r][c];
                for (int k = 1; k <= n; ++k)
                {
                    // the glacier's snow serves a copy of the demand
                    double demand = potTranspiration[k][r][c];
                    if (landuseLayer[k][r][c] > Setup().nodata)
                        glacierSnowEvaporation[r][c] += evap::ServeDemand(demand, glacierSnow);
                }
                double soil = potEvaporation[r][c];
                glacierSnowEvaporation[r][c] += evap::ServeDemand(soil, glacierSnow);
            }
        }
    };
    CellLoop loop(CellDomainOf(*this));
    RunInTeam(loop,
              [&]
              {
                  loop.ForEachRowInTeam(
                      [&](int r, ColumnSpan span)
                      {
                          // The statistics may follow at once without response units, since each
                          // cell of the row is final by then.
                          snowOfRow(r, span);
                          if (!hruGrid) statisticsOfRow(r, span);
                      });
                  if (hruGrid) loop.ForEachRowInTeam(statisticsOfRow);
              });
    snowStat.End(Date());
    UpdateStatisticGrids(snowIndex, true, false);
}

// ---------------------------------------------------------------------------
// real evapotranspiration

void verdunstungsmodellklasse::FindInterceptionGrid()
{
    // The search is repeated at each call until the grid exists, so the interception module may be
    // created after this one. Once found, the pointer is kept.
    if (interceptionFound) return;
    // Layer 0 is the cell total over all layers, which is what the total evapotranspiration needs.
    const int index = FindGrid(surface::LayerLabel(label::kInterceptionEvaporation, 0));
    if (index > 0)
    {
        interceptionEvaporation = Setup().gridStore[index].data;
        interceptionFound = true;
    }
}

// Opens the statistics that EndRealStatistics closes. It has to run once before
// TotalEvapotranspiration in each step; RealET calls it itself.
void verdunstungsmodellklasse::BeginRealET(const StepDate& date)
{
    if (!IsActive()) return;
    SetDate(date);
    // The call can come from inside a parallel region, and the progress output is then left out.
    if (!omp_in_parallel()) Progress("real evapotranspir.", date.hour);
    FindInterceptionGrid();
    for (int k = 0; k <= layerCount; ++k) realStat[k].Reset();
    evarStat.Reset();
}

void verdunstungsmodellklasse::RunSubStep(const StepDate& /*date*/) {}

// Shared ending of both ways to the real evapotranspiration. It uses Date(), so the caller must
// have set the step's date before.
void verdunstungsmodellklasse::EndRealStatistics()
{
    for (int k = 0; k <= layerCount; ++k)
    {
        realStat[k].End(Date());
        UpdateStatisticGrids(realIndex[k], true, false);
    }
    evarStat.End(Date());
    UpdateStatisticGrids(evarIndex, true, false);
}

// Used where the soil model has already written the real transpiration of the layers: it adds up
// the cell total and fills the tables, but takes no water itself.
void verdunstungsmodellklasse::TotalEvapotranspiration(const StepDate& date)
{
    if (!IsActive()) return;
    const int n = layerCount;
    SetDate(date);
    CellLoop loop(CellDomainOf(*this));
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!cells_.IsComputed(r, c)) continue;
                const int zone = surface::ZoneNumberOf(*this, zoneGrid[r][c]);
                const double g = GlacierFraction(r, c);
                const double w = 1.0 - g;
                double layers = 0.0;
                for (int k = 1; k <= n; ++k)
                {
                    const bool present = landuseLayer[k][r][c] > Setup().nodata;
                    // Ice-free and glacier shares enter separately, and their weights add up to 1.
                    // With a glacier share of 0.25, a transpiration of 2 mm counts as 0.75 * 2 +
                    // 0.25 * 0 = 1.5 mm for the cell.
                    realStat[k].Add(r, c, zone, present ? realTranspiration[k][r][c] : 0.0, w);
                    realStat[k].Add(r, c, zone, 0.0, g);
                    layers += realTranspiration[k][r][c];
                }
                double& total = realTranspiration[0][r][c];
                // With the interception grid the total is built anew from its parts. Without it
                // the snow evaporation is added to what layer 0 already holds, so a second call in
                // the same step would count it twice.
                if (interceptionFound)
                    total = interceptionEvaporation[r][c] + snowEvaporation[r][c] + realEvaporation[r][c] +
                            layers;
                else
                    total += snowEvaporation[r][c];
                // Without separate glacier snow the evaporation of the ordinary snow cover stands
                // in for it.
                const double onGlacier =
                    glacierSnowEvaporation ? glacierSnowEvaporation[r][c] : snowEvaporation[r][c];
                // Only the table gets the mixture with the glacier share; the grid keeps the total
                // of the ice-free part. A total of 2 mm, 0.4 mm on the ice and a share of 0.25
                // give 1.5 + 0.1 = 1.6 mm.
                realStat[0].Add(r, c, zone, w * total + g * onGlacier, 1.0);
                evarStat.Add(r, c, zone, realEvaporation[r][c], w);
                evarStat.Add(r, c, zone, 0.0, g);
            }
        });
    EndRealStatistics();
}

// Draws the demand left by SnowEvaporation from ponded water or the soil storage and sums the cell
// total in the same pass. PotentialET must have run before in the step, because the layer and soil
// results are added to grids it has zeroed.
void verdunstungsmodellklasse::RealET(const StepDate& date)
{
    if (!IsActive()) return;
    BeginRealET(date);
    const int n = layerCount;
    // every cell takes from its own stores; the statistics gather per row
    CellLoop(CellDomainOf(*this))
        .ForEachRow(
            [&](int r, ColumnSpan span)
            {
                for (int c = span.first; c <= span.last; ++c)
                {
                    if (!cells_.IsComputed(r, c))
                    {
                        for (int k = 0; k <= n; ++k) realTranspiration[k][r][c] = Setup().nodata;
                        continue;
                    }
                    const double gRaw = glacier ? glacier[r][c] : 0.0;
                    const int zone = surface::ZoneNumberOf(*this, zoneGrid[r][c]);
                    // the evaporation of the snow on a cell's glacierized share
                    const double onGlacier =
                        glacierSnowEvaporation ? glacierSnowEvaporation[r][c] : snowEvaporation[r][c];
                    if (gRaw >= 1.0)
                    {
                        // a cell all glacier has no soil: its grids stay as they are,
                        // the tables count its area with no transpiration and no
                        // soil evaporation, and the total with its snow evaporation
                        for (int k = 1; k <= n; ++k) realStat[k].Add(r, c, zone, 0.0, 1.0);
                        evarStat.Add(r, c, zone, 0.0, 1.0);
                        realStat[0].Add(r, c, zone, onGlacier, 1.0);
                        continue;
                    }
                    // A missing glacier value is negative and counts as no glacier.
                    const double g = std::max(0.0, gRaw);
                    const double w = 1.0 - g;
                    // Open water needs the lake control set to 1, a lake code in the cell and more
                    // than 1.0 of ponding; otherwise the cell draws from the soil.
                    const bool lake = lakeFlowControl == 1 && lakeCodes && ponding &&
                                      !IsMissing(lakeCodes[r][c], Setup().nodata) && ponding[r][c] > 1.0;
                    double* storage = soilStorage ? &soilStorage[r][c] : nullptr;
                    const double capacity = availableSoilMoisture ? availableSoilMoisture[r][c] : 0.0;
                    // Read once before the layers, so all of them are reduced by the same factor
                    // even though the storage falls in between. Without a storage or with no
                    // capacity the value 1 means no reduction.
                    const double moisture = capacity > 0.0 && storage ? *storage : 1.0;
                    double& total = realTranspiration[0][r][c];
                    total = 0.0;
                    bool soilDone = false;
                    for (int k = 1; k <= n; ++k)
                    {
                        if (!(landuseLayer[k][r][c] > Setup().nodata))
                        {
                            realTranspiration[k][r][c] = 0.0;
                            realStat[k].Add(r, c, zone, 0.0, 1.0);
                            continue;
                        }
                        double taken = 0.0;
                        // On a lake the demand grid itself is lowered by the amount served. In the
                        // soil case a scaled product is passed, so the potential value stays: a
                        // moisture of 0.3 halves the demand, and from 0.6 upwards it counts in
                        // full.
                        if (lake)
                            taken = evap::ServeDemand(potTranspiration[k][r][c], ponding[r][c]);
                        else
                            taken = evap::TakeFromSoil(
                                potTranspiration[k][r][c] * (moisture < 0.6 ? moisture / 0.6 : 1.0), storage,
                                capacity);
                        realTranspiration[k][r][c] += taken;
                        realStat[k].Add(r, c, zone, realTranspiration[k][r][c], w);
                        realStat[k].Add(r, c, zone, 0.0, g);
                        // The soil evaporates once per cell, after the first layer present has
                        // taken its transpiration and before the deeper-numbered layers take
                        // theirs. It uses the full demand, without the moisture factor.
                        if (!soilDone)
                        {
                            soilDone = true;
                            if (lake)
                                realEvaporation[r][c] = 0.0;
                            else
                                realEvaporation[r][c] +=
                                    evap::TakeFromSoil(potEvaporation[r][c], storage, capacity);
                            evarStat.Add(r, c, zone, realEvaporation[r][c], w);
                            evarStat.Add(r, c, zone, 0.0, g);
                        }
                        total += realTranspiration[k][r][c];
                    }
                    // Interception, snow and soil evaporation belong to the cell and not to a
                    // layer, so they are added once after the loop.
                    total += (interceptionFound ? interceptionEvaporation[r][c] : 0.0) +
                             snowEvaporation[r][c] + realEvaporation[r][c];
                    // The same split by area as for the layers, but here the glacier share carries
                    // its snow evaporation instead of zero.
                    realStat[0].Add(r, c, zone, total, w);
                    realStat[0].Add(r, c, zone, onGlacier, g);
                }
            });
    EndRealStatistics();
}
