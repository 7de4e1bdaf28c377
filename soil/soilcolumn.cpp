/*
 * Sets up and loads a thread's working column and holds the small per-cell calculations around it.
 * The constructor carves one block into all per-index arrays, and the pool hands each worker its
 * own column. For a cell, the soil tables are loaded first and the snow tables second, since both
 * write the conductivity ratio at index 0. Looked-up conductivities then feed the dynamic sub-step
 * count, which can be reconciled with the heat sub-steps. The moisture average and the log line
 * use only their arguments, apart from the lock around the log file.
 */
#include "soil/soilcolumn.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

#include "kernel/nodata.h"
#include "tables/soiltab.h"

namespace
{

// Closes the log file when its unique_ptr goes out of scope. unique_ptr skips the deleter for a
// null pointer, so a failed fopen never reaches fclose.
struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

SoilColumn::SoilColumn(int maxSnowLevels, int maxLayers)
    : maxSnow_(std::max(0, maxSnowLevels)), maxLayers_(std::max(1, maxLayers))
{
    // one range for all quantities: the top snow level at 1 - NS, one spare
    // element on either side
    const int lowest = -maxSnow_ - 1;
    const int highest = maxLayers_ + 1;
    // Every ColumnArray member has to be listed here: one left out keeps a null origin, and its
    // first element access is undefined. The block size follows from the length of this list.
    ColumnArray* const all[] = {&d,
                                &thetaSat,
                                &thetaRes,
                                &theta,
                                &theta0,
                                &thetaIt,
                                &thetaF,
                                &thetaFc,
                                &psi0,
                                &h,
                                &z,
                                &q,
                                &interflow,
                                &riverSource,
                                &riverSink,
                                &transpiration,
                                &evaporation,
                                &frozenFactor,
                                &liquidFraction,
                                &ks,
                                &maxRatio,
                                &krMean,
                                &macroporeInflow,
                                &rootWeight,
                                &thetaStep,
                                &thetaPiece,
                                &qSum,
                                &interflowSum,
                                &riverSourceSum,
                                &riverSinkSum,
                                &temperature,
                                &temperatureWork,
                                &liquidSlope,
                                &heatCapacity,
                                &conductivity,
                                &heatFlux,
                                &temperatureChange,
                                &heatLower,
                                &heatDiagonal,
                                &heatUpper,
                                &heatRhs,
                                &conductivityMemo,
                                &memoPorosity,
                                &memoDry,
                                &memoTheta,
                                &memoLiquid};
    // one block, every quantity starting on a cache line of its own, so that
    // the arrays a sub-step touches lie together in the thread's memory
    constexpr std::size_t kLine = 64 / sizeof(double);
    const int count = highest - lowest + 1;
    // Rounds the element count up to whole cache lines of 8 doubles. With no snow levels and 30
    // layers the indices run from -1 to 31, so count is 33 and stride is 40.
    const std::size_t stride = (static_cast<std::size_t>(count) + kLine - 1) / kLine * kLine;
    const std::size_t quantities = sizeof all / sizeof all[0];
    // The extra line of doubles leaves room for the shift below, which moves the start by at most
    // 7 elements.
    storage_.assign(stride * quantities + kLine, 0.0);
    double* block = storage_.data();
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(block) % 64 / sizeof(double);
    // If the block starts 2 doubles past a 64-byte boundary, 6 more are skipped to reach the next
    // one.
    if (misalignment != 0) block += kLine - misalignment;
    for (std::size_t i = 0; i < quantities; ++i) all[i]->Attach(block + i * stride, lowest, count);
    // NaN compares unequal to every value, so a fresh column cannot match a remembered
    // conductivity by accident.
    memoPorosity.Fill(lowest, highest, std::numeric_limits<double>::quiet_NaN());
    // Covers the same index range as the arrays; Slot maps the lowest index to element 0.
    tables_.assign(static_cast<std::size_t>(highest - lowest + 1), LayerTables{});
}

namespace
{
// The suction rows of a layer, none when the entry has no tables for it.
LayerSuction SuctionRowOf(const soil_entry& entry, int layer)
{
    const std::size_t u = static_cast<std::size_t>(layer);
    // The bounds check comes first because a row is taken by reference to the entry's vectors; an
    // empty LayerSuction leaves its thetas unset, which also turns off the remembered bracket.
    return u < entry.suction_points.size() && u < entry.theta_suction_table.size() ? entry.SuctionRow(layer)
                                                                                   : LayerSuction{};
}
}  // namespace

// Collects the table rows of one layer as borrowed pointers, so the entry must outlive their use
// and its vectors must not be resized meanwhile. Missing conductivity rows leave thetas null, and
// RelativeConductivity then goes through the entry instead.
SoilColumn::LayerTables SoilColumn::TablesOf(const soil_entry& entry, int layer)
{
    LayerTables t{&entry, layer, SuctionRowOf(entry, layer), LayerConductivity{}};
    // the conductivity rows (without them the entry's own look-up is taken)
    const std::size_t u = static_cast<std::size_t>(layer);
    constexpr std::size_t K = soil_entry::kTableSize;
    // Rows are read at elements 1 to K, so a usable one needs more than K elements.
    if (u < entry.theta_k_table.size() && u < entry.k_rel_table.size() && entry.theta_k_table[u].size() > K &&
        entry.k_rel_table[u].size() > K)
    {
        t.conductivity.thetas = entry.theta_k_table[u].data();
        t.conductivity.relative = entry.k_rel_table[u].data();
        t.conductivity.index = u < entry.k_index.size() ? &entry.k_index[u] : nullptr;
        t.conductivity.remember = t.conductivity.index && t.conductivity.index->ordered;
    }
    // The last bracket may be reused only in an ordered row, where a value has a single bracket;
    // otherwise the shortcut could give a different answer from the full search.
    t.rememberSuction = t.suction.thetas && t.suction.index && t.suction.index->ordered;
    return t;
}

void SoilColumn::UseSoilTables(const soil_entry& soil, int soilLayers)
{
    // every cell takes its rows: when the entry holds all rows of its layers
    // (the rule), their pointers are written in place, else layer by layer
    const std::size_t n = static_cast<std::size_t>(std::max(0, soilLayers));
    constexpr std::size_t K = soil_entry::kTableSize;
    // Layers count from 1, so layer n exists only when each table has more than n rows.
    bool complete = n < soil.suction_points.size() && n < soil.theta_suction_table.size() &&
                    n < soil.suction_index.size() && n < soil.theta_k_table.size() &&
                    n < soil.k_rel_table.size() && n < soil.k_index.size();
    for (std::size_t u = 1; complete && u <= n; ++u)
        complete = soil.theta_k_table[u].size() > K && soil.k_rel_table[u].size() > K;
    for (int k = 1; k <= soilLayers; ++k)
    {
        LayerTables& t = tables_[Slot(k)];
        if (complete)
        {
            const std::size_t u = static_cast<std::size_t>(k);
            t.entry = &soil;
            t.layer = k;
            t.suction.points = soil.suction_points[u].data();
            t.suction.thetas = soil.theta_suction_table[u].data();
            t.suction.index = &soil.suction_index[u];
            t.conductivity.thetas = soil.theta_k_table[u].data();
            t.conductivity.relative = soil.k_rel_table[u].data();
            t.conductivity.index = &soil.k_index[u];
            t.conductivity.remember = soil.k_index[u].ordered;
            // Restarts at a valid bracket. The remembered value is just a first guess, checked
            // against the row before use, so it affects speed and not the result.
            t.conductivity.last = 1;
            t.rememberSuction = soil.suction_index[u].ordered;
            t.lastSuction = 1;
        }
        else
            t = TablesOf(soil, k);
        maxRatio[k] = soil.maxratio;
    }
    // Overwrites whatever the previous cell left here. Calling this after UseSnowTables would lose
    // the snow entry's contribution.
    maxRatio[0] = soil.maxratio;  // the snow-soil boundary, raised by the snow entry's value
}

void SoilColumn::UseSnowTables(const soil_entry& snow, int snowLevels)
{
    for (int l = 0; l <= snowLevels; ++l)
    {
        // Aligns the deepest snow level with index 0: with 3 levels, l = 0..3 lands on k = -3..0.
        // The snow levels must fit the size given to the constructor, or Slot leaves the table
        // range.
        const int k = l - snowLevels;
        tables_[Slot(k)] = TablesOf(snow, l);
        if (k < 0) maxRatio[k] = snow.maxratio;
    }
    // The boundary between snow and soil takes the larger of the two ratios, so the soil value
    // must already be in place.
    maxRatio[0] = std::max(maxRatio[0], snow.maxratio);
}

int AppendIterationLog(const ColumnSettings& s, int row, int col, int iterations, double err)
{
    // The result is carried in a variable because a return may not jump out of an OpenMP critical
    // block.
    int code = 0;
#pragma omp critical(torvi_soil_column_log)
    {
        // The handle lives inside the critical block, so the line is flushed and the file closed
        // before another thread can open it.
        std::unique_ptr<std::FILE, FileCloser> f(std::fopen(s.iterationLogPath.c_str(), "a"));
        if (!f)
            code = 5;
        else
            std::fprintf(f.get(), "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n",
                         s.stepDate.day, s.stepDate.month, s.stepDate.hour, row, col, iterations, err);
    }
    return code;
}

// Growing the vector moves only the pointers, so existing columns keep their addresses. It must
// not run while workers are reading their slots.
void SoilColumnPool::Reserve()
{
    const std::size_t threads = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
    if (columns_.size() < threads) columns_.resize(threads);
}

void SoilColumn::EnsureVegetationLayers(int vegetationLayers)
{
    const std::size_t size = static_cast<std::size_t>(std::max(0, vegetationLayers) + 2);
    // With enough room the old values stay as they are, while growth resets all four arrays, so
    // nothing here may be relied on to carry over or to be cleared between cells.
    if (vegetationPresent.size() >= size) return;
    vegetationPresent.assign(size, 0);
    vegetationReal.assign(size, 0.0);
    vegetationDemand.assign(size, 0.0);
    vegetationServed.assign(size, 0.0);
}

// Builds the column on the thread's first call and returns the same one afterwards. Reserve must
// have run for a team of this size; otherwise at() throws.
SoilColumn& SoilColumnPool::ForThisThread()
{
    // each thread touches only its own slot
    std::unique_ptr<SoilColumn>& slot = columns_.at(static_cast<std::size_t>(omp_get_thread_num()));
    if (!slot) slot = std::make_unique<SoilColumn>(maxSnow_, maxLayers_);
    return *slot;
}

SubStepCounts ReconcileSubSteps(int soilSteps, int heatSteps)
{
    SubStepCounts r;
    int n = std::max(1, soilSteps);
    int h = std::max(1, heatSteps);
    if (h > 2 * n)
    {
        // The integer division always moves up to the next multiple: n = 4 and h = 10 give 12, or
        // 3 heat steps per soil step, while an exact h = 12 becomes 16, or 4 per step.
        h = (h / n + 1) * n;
        r.heatPerSoil = h / n;
    }
    else if (h > n)
    {
        // For n = 4 and h = 6 the soil takes 6 steps too, so both run one to one.
        n = h;
        r.heatPerSoil = 1;
    }
    else
    {
        h = n;
        r.heatPerSoil = 1;
    }
    r.soil = n;
    r.heat = h;
    return r;
}

int DynamicSubStepCount(const SoilColumn& c, double externalStep, double minStep, bool hasWaterInput,
                        double groundwaterLevel)
{
    // Starting from the whole step means layers can only shorten it, and a column where no layer
    // counts gives a single sub-step.
    double stable = externalStep;
    for (int k = c.top + 1; k <= c.layers && (k == c.top + 1 || k < groundwaterLevel); ++k)
    {
        double kr = 1.0;
        if (!hasWaterInput)
        {
            // The water content is cut to this cap before the look-up, so ice lowers the
            // conductivity; a liquid fraction of 0.3 gives a cap of 0.5, and an unfrozen layer
            // gets 1.
            const double cap = c.liquidFraction[k] < 1.0 ? std::max(0.5, c.liquidFraction[k]) : 1.0;
            kr = c.RelativeConductivity(k, cap, c.theta[k]);
        }
        // A layer that conducts nothing sets no limit, and skipping it avoids a division by zero.
        if (kr <= 0.0 || c.ks[k] <= 0.0) continue;
        stable = std::min(stable, c.d[k] / (c.ks[k] * kr));
    }
    // A 0.1 m layer with ks * kr = 5e-5 m/s allows 2000 s, so a 3600 s step needs ceil(1.8) = 2
    // sub-steps. If the stable step were 10 s, a minStep of 60 s would hold the count at 60.
    return static_cast<int>(std::ceil(externalStep / std::max(minStep, stable)));
}

double SoilMoistureBetweenDepths(double z1, double z2, int nl, const double* d, const double* theta,
                                 const double* thetaSat, int mode)
{
    // The negated test also rejects NaN depths.
    if (!(z2 > 0.0 && z1 >= -1e-4)) return kNodata;
    double profile = -1e-8;
    for (int k = 1; k <= nl; ++k) profile += d[k];
    const double lower = (z2 <= profile && z2 != 9999.0) ? z2 : profile;
    // Returns 1 in both modes, also when z1 lies below the profile, and keeps the final division
    // away from zero.
    if (lower - z1 <= 1e-8) return 1.0;
    double sum = 0.0, upper = 0.0;
    for (int k = 1; k <= nl && upper < lower; ++k)
    {
        const double bottom = upper + d[k];
        // Overlap of the layer with the interval, negative for layers wholly above z1. Two 0.2 m
        // layers between 0.1 and 0.3 m give 0.1 m each; contents of 0.2 and 0.3 make 0.05 m of
        // water, or with thetaSat 0.4 a mean saturation of 0.625.
        const double part = std::min(bottom, lower) - std::max(upper, z1);
        if (part > 0.0) sum += (mode == 1 ? theta[k] : theta[k] / thetaSat[k]) * part;
        upper = bottom;
    }
    return mode == 1 ? sum : sum / (lower - z1);
}
