// Soil temperatures of the soil model: the per-cell heat inputs of the
// column step, the linear first-step profile, and the pre-SpinUp that
// collects degree days from the air temperature and sets a permafrost-aware
// profile from them.
#include <algorithm>
#include <cmath>
#include <string>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "soil/soilheat.h"
#include "soil/unsatzon.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

namespace
{
constexpr double kDefaultGeothermalFlux = 0.06;  // W/m2, without "HeatFlux_Lower_Boundary_Condition"
const char* const kDegreeDayLabels[4] = {label::kFreezingDegreeDays, label::kThawingDegreeDays,
                                         label::kDailyTemperature, label::kAnnualTemperature};
enum DegreeDayGrid
{
    kFreezing,
    kThawing,
    kDaily,
    kAnnual
};
}  // namespace

// ---------------------------------------------------------------------------
// module side

void unsatzonmodellklasse::PrepareHeatStep()
{
    if (!freezingTemperature_.empty() || !Setup().soilTable) return;
    const int types = Setup().soilTable[0].code;
    freezingTemperature_.assign(static_cast<std::size_t>(types) + 1, std::vector<double>());
    for (int t = 1; t <= types; ++t)
    {
        const soil_entry& s = Setup().soilTable[t];
        std::vector<double>& tf = freezingTemperature_[static_cast<std::size_t>(t)];
        tf.assign(static_cast<std::size_t>(std::max(soilLayers, s.layer_count)) + 2, 0.0);
        for (int k = 1; k <= s.layer_count; ++k)
            tf[static_cast<std::size_t>(k)] = LayerFreezingTemperature(s, k, heat.seForStat);
    }
    if (!heatLowerFlux_ && inputs_.heatFluxLowerBoundary) heatLowerFlux_ = grids_.lowerHeatFlux.data;
    heatLowerTemperature_ = grids_.lowerTemperature.data;
}

void unsatzonmodellklasse::FillHeatInput(HeatCellInput& h, int r, int c) const
{
    h.settings = &heat;
    h.airTemperature = inputs_.airTemperature ? inputs_.airTemperature[r][c] : 0.0;
    h.lowerTemperature = heatLowerTemperature_ ? heatLowerTemperature_[r][c] : 0.0;
    if (heatLowerFlux_)
    {
        h.lowerHeatFlux = true;
        h.lowerHeatFluxValue = heatLowerFlux_[r][c];
    }
    // n-factor of the land use of vegetation layer 1 at the step date
    double dated = -9999.9, nfFreezing = -9999.9, nfThawing = -9999.9;
    const int landuses = Setup().landuseTable ? Setup().landuseTable[0].GetLanduseCode() : 0;
    const double lu = inputs_.landuseGrid.size() > 1 && inputs_.landuseGrid[1] ? inputs_.landuseGrid[1][r][c]
                                                                               : Setup().nodata;
    if (lu >= 1 && lu <= landuses)
    {
        const landuse_entry& e = Setup().landuseTable[static_cast<int>(lu)];
        dated = e.NFactorAtDate(*log, stepDate_[1], stepDate_[2], stepDate_[3], 1, 0.0, r, c);
        nfFreezing = e.GetNfFreezing();
        nfThawing = e.GetNfThawing();
    }
    h.nFactor = ResolveNFactor(dated, nfFreezing, nfThawing, h.airTemperature, heat);
    h.snowOnGround =
        inputs_.snowSolid && inputs_.snowSolid[r][c] != Setup().nodata && inputs_.snowSolid[r][c] > 0.0;
    const std::size_t type = static_cast<std::size_t>(cells_.SoilTypes()[r][c]);
    h.freezingTemperature = type < freezingTemperature_.size() ? freezingTemperature_[type].data() : nullptr;
    h.groundwaterModel = groundwater_.ModelOn();
}

void unsatzonmodellklasse::InitialTemperatureProfile()
{
    if (!IsHeatTransferActive() || !firstStepProfile) return;
    double*** temper = grids_.temperature.levels;
    double*** geo = grids_.geodeticHeads.levels;
    double** lower = grids_.lowerTemperature.data;
    if (!temper || !geo || !lower || !inputs_.airTemperature) return;
    const int nl = soilLayers;
    CellLoop loop(CellDomainOf(*this));
    loop.ForEachRow(
        [&](int r, ColumnSpan)
        {
            for (int c = 1; c <= Setup().ncols; ++c)
            {
                if (IsActiveCell(r, c))
                    LinearInitialProfile(geo[r][c], nl, lower[r][c], inputs_.airTemperature[r][c],
                                         temper[r][c]);
                else
                    for (int k = 1; k <= nl; ++k) temper[r][c][k] = Setup().nodata;
            }
        });
    firstStepProfile = 0;
}

void unsatzonmodellklasse::PreSpinUpDegreeDays(int stepHour, int /*day*/, int /*month*/, int /*year*/)
{
    // The pre-SpinUp drives the soil temperatures; without heat transfer it has nothing to drive.
    if (!IsHeatTransferActive() || !inputs_.airTemperature)
        ThrowFatal(*log, 1040,
                   "heat transfer model not active in unsatzon_model. This is required for "
                   "pre-SpinUp!");
    if (!degreeDays_[kFreezing])
    {
        const int existing = FindGrid(label::kFreezingDegreeDays);
        int first = 0;
        if (existing <= 0)
        {
            // four consecutive free entries
            for (int i = 1; i + 3 < 1000 && first == 0; ++i)
            {
                bool free = true;
                for (int j = i; j <= i + 3 && free; ++j) free = !Setup().gridStore[j].InUse();
                if (free) first = i;
            }
            if (first == 0) ThrowFatal(*log, 12, "no more free grids in memory, (max. ", 1000, ")!");
        }
        for (int g = kFreezing; g <= kAnnual; ++g)
        {
            if (g == kFreezing && existing > 0)
            {
                // taken over as it is; the other three are this module's own
                degreeDays_[g] = Setup().gridStore[existing].data;
                continue;
            }
            degreeDayOwned_[g].Allocate(*this, Setup().nrows, Setup().ncols);
            degreeDays_[g] = degreeDayOwned_[g].get();
            int index = first > 0 ? first + g : FindFreeGridEntry();
            if (index == 0) ThrowFatal(*log, 12, "no more free grids in memory, (max. ", 1000, ")!");
            RegisterGrid(index, kDegreeDayLabels[g], degreeDays_[g], nullptr, 1, kDegreeDayLabels[g], 0, 1,
                         Setup().nrows);
            degreeDayIndex_[g] = index;
        }
        for (int r = 1; r <= Setup().nrows; ++r)
            for (int c = 1; c <= Setup().ncols; ++c)
                if (IsActiveCell(r, c))
                    for (int g = kFreezing; g <= kAnnual; ++g)
                        if (g != kFreezing || existing <= 0) degreeDays_[g][r][c] = 0.0;
    }
    ++spinUpDaySteps_;
    ++spinUpSteps_;
    const bool dayEnd = stepHour + static_cast<long>(std::trunc(TimeShiftHours())) == 24;
    const double daySteps = static_cast<double>(spinUpDaySteps_);
    double** fdd = degreeDays_[kFreezing];
    double** tdd = degreeDays_[kThawing];
    double** daily = degreeDays_[kDaily];
    double** annual = degreeDays_[kAnnual];
    CellLoop loop(CellDomainOf(*this));
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!IsActiveCell(r, c)) continue;
                const double t = inputs_.airTemperature[r][c];
                daily[r][c] += t;
                annual[r][c] += t;
                if (dayEnd)
                {
                    const double mean = daily[r][c] / daySteps;
                    if (mean >= 0.0)
                        tdd[r][c] += mean;
                    else
                        fdd[r][c] -= mean;
                    daily[r][c] = 0.0;
                }
            }
        });
    if (dayEnd) spinUpDaySteps_ = 0;
}

void unsatzonmodellklasse::SetSpinUpSoilTemperatures()
{
    if (!IsHeatTransferActive() || !degreeDays_[kFreezing]) return;
    double*** temper = grids_.temperature.levels;
    double*** theta = grids_.theta.levels;
    double*** geo = grids_.geodeticHeads.levels;
    const int nl = soilLayers;
    const double steps = static_cast<double>(std::max(1L, spinUpSteps_));
    const double years = steps * timeInterval / 525600.0;
    double** fdd = degreeDays_[kFreezing];
    double** tdd = degreeDays_[kThawing];
    double** annual = degreeDays_[kAnnual];
    double** flux = inputs_.heatFluxLowerBoundary ? grids_.lowerHeatFlux.data : nullptr;
    const int landuses = Setup().landuseTable ? Setup().landuseTable[0].GetLanduseCode() : 0;
    CellLoop loop(CellDomainOf(*this));
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!IsActiveCell(r, c)) continue;
                annual[r][c] /= steps;
                const soil_entry& soil = SoilOf(r, c);
                SpinUpColumn in;
                in.layers = std::min(nl, soil.layer_count);
                in.thickness = soil.thickness.data();
                in.thetaSat = soil.theta_sat.data();
                in.dryConductivity = soil.DryThermalConduct.data();
                in.theta = theta[r][c];
                in.elevation = geo[r][c];
                in.freezingDegreeDays = fdd[r][c];
                in.thawingDegreeDays = tdd[r][c];
                in.annualMean = annual[r][c];
                in.years = years;
                in.geothermalFlux = flux ? flux[r][c] : kDefaultGeothermalFlux;
                const double lu = inputs_.landuseGrid.size() > 1 && inputs_.landuseGrid[1]
                                      ? inputs_.landuseGrid[1][r][c]
                                      : Setup().nodata;
                if (lu >= 1 && lu <= landuses)
                {
                    const landuse_entry& e = Setup().landuseTable[static_cast<int>(lu)];
                    in.nfFreezing = e.GetNfFreezing();
                    in.nfThawing = e.GetNfThawing();
                }
                SpinUpProfile(in, heat, temper[r][c]);
            }
        });
    for (int g = kFreezing; g <= kAnnual; ++g)
        if (g != kDaily)
            WriteGrid(kDegreeDayLabels[g], degreeDays_[g], Setup().writeAsciiGrids, Setup().writeDoubleGrids);
    WriteStack(label::kSoilTemperatureStack, temper, nl, Setup().writeAsciiGrids, Setup().writeDoubleGrids);
    ReleaseDegreeDayGrids();
    firstStepProfile = 0;
}

void unsatzonmodellklasse::ReleaseDegreeDayGrids()
{
    for (int g = kFreezing; g <= kAnnual; ++g)
    {
        if (degreeDayIndex_[g] > 0) ReleaseGrid(degreeDayIndex_[g]);
        degreeDayIndex_[g] = 0;
        degreeDayOwned_[g].Reset();
        degreeDays_[g] = nullptr;
    }
}
