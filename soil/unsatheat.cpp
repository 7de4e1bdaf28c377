// Soil temperatures of the soil model (SoilTemperatures): the per-cell heat
// inputs of the column step, the linear first-step profile, and the
// pre-SpinUp that collects degree days from the air temperature and sets a
// permafrost-aware profile from them.
#include "soil/unsatheat.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kernel/cellloop.h"
#include "kernel/gridlabels.h"
#include "kernel/gridstore.h"
#include "kernel/nodata.h"
#include "soil/soilheat.h"
#include "soil/unsatcontext.h"
#include "soil/unsathandles.h"
#include "soil/unsatinputs.h"
#include "soil/unsatregistry.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

namespace
{
// Supplies the heat calculation with its per-cell inputs and its starting temperatures.
// PrepareStep caches freezing temperatures and boundary grids, from which FillCellInput later
// serves single cells, so it has to run first. The starting profile comes from one of two ways:
// InitialProfile draws a line between boundary and air temperature, or CollectDegreeDays sums air
// temperatures over a pre-SpinUp and SetSpinUpProfile turns the sums into temperatures. Both ways
// clear the same pending flag, so a finished pre-SpinUp profile is not overwritten by the linear
// one.
constexpr double kDefaultGeothermalFlux = 0.06;  // W/m2, without "HeatFlux_Lower_Boundary_Condition"
// The order must match DegreeDayGrid, whose values index this table. The strings serve both as
// grid names and as labels in the store.
const char* const kDegreeDayLabels[4] = {label::kFreezingDegreeDays, label::kThawingDegreeDays,
                                         label::kDailyTemperature, label::kAnnualTemperature};
// Indexes the labels and the three degree-day arrays of the class. The loops run from kFreezing to
// kAnnual and the value is also added to a store index, so the values have to stay consecutive
// from 0.
enum DegreeDayGrid
{
    kFreezing,
    kThawing,
    kDaily,
    kAnnual
};
}  // namespace

// The filled table marks the work as done, so later calls return at once and the boundary pointers
// stay those of the first full call. Without a soil table nothing is cached, the boundary
// temperature included.
void SoilTemperatures::PrepareStep(const SoilHeatContext& m)
{
    const CommonSetup& setup = m.context.Setup();
    if (!freezingTemperature_.empty() || !setup.soilTable) return;
    // Entry 0 of the soil table is a header whose code is the number of types. Types count from 1,
    // hence the extra element in the outer vector.
    const int types = setup.soilTable[0].code;
    freezingTemperature_.assign(static_cast<std::size_t>(types) + 1, std::vector<double>());
    for (int t = 1; t <= types; ++t)
    {
        const soil_entry& s = setup.soilTable[t];
        std::vector<double>& tf = freezingTemperature_[static_cast<std::size_t>(t)];
        // Layers count from 1, and the larger of the two layer counts sets the size. With 30
        // layers the vector has 32 elements, 0 .. 31; those outside the type's own layers stay
        // 0.0.
        tf.assign(static_cast<std::size_t>(std::max(m.soilLayers, s.layer_count)) + 2, 0.0);
        for (int k = 1; k <= s.layer_count; ++k)
            tf[static_cast<std::size_t>(k)] = LayerFreezingTemperature(s, k, m.heat.seForStat);
    }
    // The pointer is taken only if a flux grid was read, because FillCellInput takes a non-null
    // pointer as the sign that a flux applies.
    if (!lowerFlux_ && m.inputs.heatFluxLowerBoundary) lowerFlux_ = m.grids.lowerHeatFlux.data;
    lowerTemperature_ = m.grids.lowerTemperature.data;
}

// The two heat-flux fields are set only with a flux grid; otherwise they keep what the caller put
// into h. The cell needs a valid soil type, since its number is cast to an index.
void SoilTemperatures::FillCellInput(const SoilHeatContext& m, int r, int c, HeatCellInput& h) const
{
    const CommonSetup& setup = m.context.Setup();
    const SoilInputGrids& inputs = m.inputs;
    h.settings = &m.heat;
    h.airTemperature = inputs.airTemperature ? inputs.airTemperature[r][c] : 0.0;
    h.lowerTemperature = lowerTemperature_ ? lowerTemperature_[r][c] : 0.0;
    if (lowerFlux_)
    {
        h.lowerHeatFlux = true;
        h.lowerHeatFluxValue = lowerFlux_[r][c];
    }
    // n-factor of the land use of vegetation layer 1 at the step date
    double dated = -9999.9, nfFreezing = -9999.9, nfThawing = -9999.9;
    const int landuses = setup.landuseTable ? setup.landuseTable[0].GetLanduseCode() : 0;
    const double lu =
        inputs.landuseGrid.size() > 1 && inputs.landuseGrid[1] ? inputs.landuseGrid[1][r][c] : setup.nodata;
    // A land use outside the table leaves all three factors at -9999.9, and ResolveNFactor is
    // called with these values. The range test also keeps the cast below within the table.
    if (lu >= 1 && lu <= landuses)
    {
        const landuse_entry& e = setup.landuseTable[static_cast<int>(lu)];
        dated =
            e.NFactorAtDate(m.context.Log(), m.stepDate.day, m.stepDate.month, m.stepDate.year, 1, 0.0, r, c);
        nfFreezing = e.GetNfFreezing();
        nfThawing = e.GetNfThawing();
    }
    h.nFactor = ResolveNFactor(dated, nfFreezing, nfThawing, h.airTemperature, m.heat);
    // A missing snow value counts as no snow. It is tested first because a nodata value may itself
    // be positive.
    h.snowOnGround =
        inputs.snowSolid && !IsMissing(inputs.snowSolid[r][c], setup.nodata) && inputs.snowSolid[r][c] > 0.0;
    const std::size_t type = static_cast<std::size_t>(m.cells.SoilTypes()[r][c]);
    // Points into this object's table, not to a copy, so h must not outlive it. A type beyond the
    // table, or a call before PrepareStep, gives a null pointer.
    h.freezingTemperature = type < freezingTemperature_.size() ? freezingTemperature_[type].data() : nullptr;
    h.groundwaterModel = m.groundwaterModel;
}

// If one of the four grids is not there, the pending flag stays set and a later call tries again.
void SoilTemperatures::InitialProfile(const SoilHeatContext& m)
{
    if (!m.active || !profilePending_) return;
    const CommonSetup& setup = m.context.Setup();
    double*** temper = m.grids.temperature.levels;
    double*** geo = m.grids.geodeticHeads.levels;
    double** lower = m.grids.lowerTemperature.data;
    double** air = m.inputs.airTemperature;
    if (!temper || !geo || !lower || !air) return;
    const int nl = m.soilLayers;
    CellLoop loop(m.context.Domain());
    loop.ForEachRow(
        [&](int r, ColumnSpan)
        {
            // Runs over the whole row and not just the active span, so cells outside the span get
            // nodata too.
            for (int c = 1; c <= setup.ncols; ++c)
            {
                if (m.cells.IsActive(r, c))
                    LinearInitialProfile(geo[r][c], nl, lower[r][c], air[r][c], temper[r][c]);
                else
                    for (int k = 1; k <= nl; ++k) temper[r][c][k] = setup.nodata;
            }
        });
    profilePending_ = false;
}

void SoilTemperatures::CollectDegreeDays(const SoilHeatContext& m, int stepHour)
{
    const SoilModelContext& module = m.context;
    const CommonSetup& setup = module.Setup();
    // The pre-SpinUp drives the soil temperatures; without heat transfer it has nothing to drive.
    if (!m.active || !m.inputs.airTemperature)
        ThrowFatal(module.Log(), 1040,
                   "heat transfer model not active in unsatzon_model. This is required for "
                   "pre-SpinUp!");
    // A null freezing pointer marks the first call. ReleaseDegreeDayGrids sets it back to null, so
    // collecting afterwards would allocate the grids anew.
    if (!degreeDays_[kFreezing])
    {
        const int existing = module.FindGrid(label::kFreezingDegreeDays);
        int first = 0;
        if (existing <= 0)
        {
            // four consecutive free entries
            for (int i = 1; i + 3 < 1000 && first == 0; ++i)
            {
                // Tests entries i .. i + 3. If 1 .. 5 are in use and 6 .. 9 are free, first
                // becomes 6 and the four grids take 6, 7, 8 and 9.
                bool free = true;
                for (int j = i; j <= i + 3 && free; ++j) free = !setup.gridStore[j].InUse();
                if (free) first = i;
            }
            if (first == 0) ThrowFatal(module.Log(), 12, "no more free grids in memory, (max. ", 1000, ")!");
        }
        for (int g = kFreezing; g <= kAnnual; ++g)
        {
            if (g == kFreezing && existing > 0)
            {
                // taken over as it is; the other three are this module's own
                degreeDays_[g] = setup.gridStore[existing].data;
                continue;
            }
            degreeDayOwned_[g].Allocate(module.Memory(), setup.nrows, setup.ncols);
            degreeDays_[g] = degreeDayOwned_[g].get();
            // With a freezing grid taken over no block was searched, so each of the other three
            // takes the next free entry. It is registered before the next search, which therefore
            // finds another one.
            int index = first > 0 ? first + g : module.FindFreeGridEntry();
            if (index == 0) ThrowFatal(module.Log(), 12, "no more free grids in memory, (max. ", 1000, ")!");
            module.RegisterGrid(index, kDegreeDayLabels[g], degreeDays_[g], nullptr, 1, kDegreeDayLabels[g],
                                0, 1, setup.nrows);
            // Stays 0 for a grid taken over, which tells ReleaseDegreeDayGrids to leave that store
            // entry alone.
            degreeDayIndex_[g] = index;
        }
        // The sums start at zero, but a freezing grid taken over keeps its degree days and is
        // added to.
        for (int r = 1; r <= setup.nrows; ++r)
            for (int c = 1; c <= setup.ncols; ++c)
                if (m.cells.IsActive(r, c))
                    for (int g = kFreezing; g <= kAnnual; ++g)
                        if (g != kFreezing || existing <= 0) degreeDays_[g][r][c] = 0.0;
    }
    ++daySteps_;
    ++steps_;
    // The shift is cut to whole hours: with a shift of 1.5 the day ends at step hour 23, with none
    // at 24.
    const bool dayEnd = stepHour + static_cast<long>(std::trunc(module.TimeShiftHours())) == 24;
    const double dayStepCount = static_cast<double>(daySteps_);
    double** fdd = degreeDays_[kFreezing];
    double** tdd = degreeDays_[kThawing];
    double** daily = degreeDays_[kDaily];
    double** annual = degreeDays_[kAnnual];
    CellLoop loop(module.Domain());
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!m.cells.IsActive(r, c)) continue;
                const double t = m.inputs.airTemperature[r][c];
                daily[r][c] += t;
                annual[r][c] += t;
                if (dayEnd)
                {
                    // Four steps of -4, -2, 0 and -2 degrees sum to -8, so the mean is -2 and the
                    // freezing sum grows by 2. Both degree-day sums therefore grow as positive
                    // numbers.
                    const double mean = daily[r][c] / dayStepCount;
                    if (mean >= 0.0)
                        tdd[r][c] += mean;
                    else
                        fdd[r][c] -= mean;
                    daily[r][c] = 0.0;
                }
            }
        });
    // Reset only after the loop, once per day and not per cell, because all cells share the step
    // count.
    if (dayEnd) daySteps_ = 0;
}

void SoilTemperatures::SetSpinUpProfile(const SoilHeatContext& m)
{
    if (!m.active || !degreeDays_[kFreezing]) return;
    const SoilModelContext& module = m.context;
    const CommonSetup& setup = module.Setup();
    double*** temper = m.grids.temperature.levels;
    double*** theta = m.grids.theta.levels;
    double*** geo = m.grids.geodeticHeads.levels;
    const int nl = m.soilLayers;
    // At least 1, so that the division of the annual sum below cannot be by zero.
    const double steps = static_cast<double>(std::max(1L, steps_));
    // 525600 is the number of minutes in 365 days: 8760 steps of 60 minutes give exactly 1 year.
    const double years = steps * module.TimeInterval() / 525600.0;
    double** fdd = degreeDays_[kFreezing];
    double** tdd = degreeDays_[kThawing];
    double** annual = degreeDays_[kAnnual];
    double** flux = m.inputs.heatFluxLowerBoundary ? m.grids.lowerHeatFlux.data : nullptr;
    const int landuses = setup.landuseTable ? setup.landuseTable[0].GetLanduseCode() : 0;
    CellLoop loop(module.Domain());
    loop.ForEachRow(
        [&](int r, ColumnSpan span)
        {
            for (int c = span.first; c <= span.last; ++c)
            {
                if (!m.cells.IsActive(r, c)) continue;
                // Turns the sum into a mean in place, so the annual grid written below holds the
                // mean temperature.
                annual[r][c] /= steps;
                const soil_entry& soil = m.cells.SoilOf(r, c);
                SpinUpColumn in;
                // Limits the column to the layers its soil type has, since the pointers set next
                // lead into that type's own arrays.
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
                // The default applies if there is no flux grid at all; it does not replace single
                // missing cells.
                in.geothermalFlux = flux ? flux[r][c] : kDefaultGeothermalFlux;
                const double lu = m.inputs.landuseGrid.size() > 1 && m.inputs.landuseGrid[1]
                                      ? m.inputs.landuseGrid[1][r][c]
                                      : setup.nodata;
                if (lu >= 1 && lu <= landuses)
                {
                    const landuse_entry& e = setup.landuseTable[static_cast<int>(lu)];
                    in.nfFreezing = e.GetNfFreezing();
                    in.nfThawing = e.GetNfThawing();
                }
                SpinUpProfile(in, m.heat, temper[r][c]);
            }
        });
    // The daily grid is only a working sum that is cleared at each day's end, so it is not
    // written.
    for (int g = kFreezing; g <= kAnnual; ++g)
        if (g != kDaily)
            module.WriteGrid(kDegreeDayLabels[g], degreeDays_[g], setup.writeAsciiGrids,
                             setup.writeDoubleGrids);
    module.WriteStack(label::kSoilTemperatureStack, temper, nl, setup.writeAsciiGrids,
                      setup.writeDoubleGrids);
    // Has to follow the writing, because it frees the arrays and clears their pointers.
    ReleaseDegreeDayGrids(module);
    profilePending_ = false;
}

void SoilTemperatures::ReleaseDegreeDayGrids(const SoilModelContext& module)
{
    for (int g = kFreezing; g <= kAnnual; ++g)
    {
        // The store entry goes before the array it refers to is freed. For a freezing grid taken
        // over only the pointer is dropped. With nothing collected the loop has no grid to give
        // back.
        if (degreeDayIndex_[g] > 0) module.ReleaseGrid(degreeDayIndex_[g]);
        degreeDayIndex_[g] = 0;
        degreeDayOwned_[g].Reset();
        degreeDays_[g] = nullptr;
    }
}
